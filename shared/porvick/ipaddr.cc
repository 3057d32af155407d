/*
 * Stores one IPv4 or IPv6 socket address and answers questions about it. Every reader checks the
 * family field first to choose the IPv4 or IPv6 layout, and gives 0, false or null for any other
 * family. SetIPv4 rebuilds the address from zero. HostName and IPText each replace their own heap
 * copy, which Release frees along with the address-information list.
 */
#include "shared/porvick/ipaddr.h"

#include <cstring>
#include <new>

namespace Porvick {

namespace {

// Text sizes handed to inet_ntop.
constexpr int32_t kIPv4TextSize = 22;
constexpr int32_t kIPv6TextSize = 65;
// Host-name area handed to getnameinfo.
constexpr int32_t kHostNameSize = 1025;

}  // namespace

IPAddr::~IPAddr() {
    Release();
}

void IPAddr::Reset() {
    std::memset(&addr, 0, sizeof(addr));
    Release();
}

void IPAddr::Release() {
    if (addrInfo != nullptr) {
        freeaddrinfo(addrInfo);
        addrInfo = nullptr;
    }
    delete[] ipText;
    ipText = nullptr;
    delete[] hostName;
    hostName = nullptr;
}

bool IPAddr::SetIPv4(const char* text) {
    // Resetting first means a failed parse leaves no earlier port or address bytes behind. The
    // family is set before the null check, so even null text ends as AF_INET with address 0.
    Reset();
    addr.in4.sin_family = AF_INET;
    if (text == nullptr) {
        return false;
    }
    // Parsed aside: Windows' inet_pton may fill the area before it refuses trailing text.
    in_addr parsed;
    // Only a return of 1 means the whole text was a dotted IPv4 address. A malformed text returns
    // 0, so nothing is copied into the area.
    if (inet_pton(AF_INET, text, &parsed) != 1) {
        return false;
    }
    addr.in4.sin_addr = parsed;
    return true;
}

bool IPAddr::SetPort(uint16_t port) {
    const uint16_t family = Family();
    if (family == AF_INET) {
        addr.in4.sin_port = htons(port);
        return true;
    }
    if (family == AF_INET6) {
        addr.in6.sin6_port = htons(port);
        return true;
    }
    return false;
}

uint16_t IPAddr::Port() const {
    const uint16_t family = Family();
    if (family == AF_INET) {
        return ntohs(addr.in4.sin_port);
    }
    if (family == AF_INET6) {
        return ntohs(addr.in6.sin6_port);
    }
    return 0;
}

uint16_t IPAddr::Family() const {
    return static_cast<uint16_t>(addr.sa.sa_family);
}

int32_t IPAddr::AddrLen() const {
    const uint16_t family = Family();
    if (family == AF_INET) {
        return static_cast<int32_t>(sizeof(sockaddr_in));
    }
    if (family == AF_INET6) {
        return static_cast<int32_t>(sizeof(sockaddr_in6));
    }
    return 0;
}

bool IPAddr::IsUnset() const {
    // Sixteen bytes cover the IPv6 address. The IPv4 test reads only the first four of them.
    static constexpr uint8_t kZeros[16] = {};
    const uint16_t family = Family();
    if (family == AF_INET) {
        return std::memcmp(&addr.in4.sin_addr, kZeros, sizeof(addr.in4.sin_addr)) == 0;
    }
    if (family == AF_INET6) {
        return std::memcmp(&addr.in6.sin6_addr, kZeros, sizeof(addr.in6.sin6_addr)) == 0;
    }
    // A new or reset object has family 0, so it counts as unset here.
    return true;
}

bool IPAddr::SameAddress(const IPAddr& other) const {
    const uint16_t family = Family();
    if (family != other.Family()) {
        return false;
    }
    if (family == AF_INET) {
        return std::memcmp(&addr.in4.sin_addr, &other.addr.in4.sin_addr,
                           sizeof(addr.in4.sin_addr)) == 0;
    }
    if (family == AF_INET6) {
        return std::memcmp(&addr.in6.sin6_addr, &other.addr.in6.sin6_addr,
                           sizeof(addr.in6.sin6_addr)) == 0;
    }
    // Two objects that both have family 0 are never reported as the same address.
    return false;
}

const char* IPAddr::HostName() {
    // The old result is freed before the look-up, so a failed look-up leaves null stored and not a
    // stale name.
    delete[] hostName;
    hostName = nullptr;

    char name[kHostNameSize];
    // With family 0, AddrLen gives 0 and the look-up fails, so the result is null.
    if (getnameinfo(SockAddr(), static_cast<socklen_t>(AddrLen()), name, kHostNameSize, nullptr, 0,
                    0) != 0) {
        return nullptr;
    }
    // The copy fits the name exactly. For example, a 9-character name takes 10 bytes with its
    // terminator.
    const size_t size = std::strlen(name) + 1;
    char* copy = new (std::nothrow) char[size];
    if (copy == nullptr) {
        return nullptr;
    }
    std::memcpy(copy, name, size);
    hostName = copy;
    return hostName;
}

const char* IPAddr::IPText() {
    const uint16_t family = Family();
    const void* source = nullptr;
    int32_t size = 0;
    if (family == AF_INET) {
        source = &addr.in4.sin_addr;
        size = kIPv4TextSize;
    } else if (family == AF_INET6) {
        source = &addr.in6.sin6_addr;
        size = kIPv6TextSize;
    } else {
        return nullptr;
    }

    delete[] ipText;
    ipText = nullptr;
    char* text = new (std::nothrow) char[size];
    if (text == nullptr) {
        return nullptr;
    }
    // inet_ntop writes at most size bytes, terminator included, and returns null when they are not
    // enough.
    if (inet_ntop(family, source, text, static_cast<socklen_t>(size)) == nullptr) {
        // No partial or stale text is left behind.
        delete[] text;
        return nullptr;
    }
    ipText = text;
    return ipText;
}

}  // namespace Porvick

// IPAddr: one IPv4 or IPv6 socket address, in the form the socket calls take, with the host
// name and numeric text that the system derives from it.
//
// The address lives in a 28-byte area (room for an IPv6 socket address): family first, then
// the port in network byte order, then the address. Family 0 means no address is set. A new
// object is all zero; the constructor is constexpr so that process-wide objects are set up
// from constant data before any code runs.
//
// Ownership: the object alone owns its two texts (from the non-throwing array allocation) and
// an optional address-information list; Release frees them, and so does the destructor. The
// pointers that HostName and IPText return stay valid until the next HostName/IPText call
// of the same kind, Release, Reset or destruction. IPAddr is neither copied nor assigned.
//
// Threads: one object must not be used by two threads at once.
#ifndef TOLVANEER_SHARED_PORVICK_IPADDR_H_
#define TOLVANEER_SHARED_PORVICK_IPADDR_H_

#include <cstdint>

#include "platform/net.h"

namespace Porvick {

class IPAddr {
  public:
    constexpr IPAddr() noexcept : addr{}, addrInfo(nullptr), ipText(nullptr), hostName(nullptr) {}
    virtual ~IPAddr();

    IPAddr(const IPAddr&) = delete;
    IPAddr& operator=(const IPAddr&) = delete;

    // Zeroes the whole address area (family 0), then does what Release does.
    void Reset();

    // Frees the address-information list and both texts. The address itself is kept.
    void Release();

    // Reset, then parses dotted-decimal IPv4 text. True when the text was a whole IPv4
    // address: family AF_INET with that address and port 0. On failure (anything else,
    // including IPv6 text and a null pointer) the family is AF_INET with address 0, which
    // IsUnset reports as unset.
    bool SetIPv4(const char* text);

    // For family AF_INET or AF_INET6, stores the port (given in host order) and returns true.
    // For any other family returns false and changes nothing.
    bool SetPort(uint16_t port);

    // The port in host order for AF_INET and AF_INET6; otherwise 0.
    uint16_t Port() const;
    uint16_t Family() const;
    // 16 for AF_INET, 28 for AF_INET6, 0 for any other family: the length handed to bind
    // and getnameinfo.
    int32_t AddrLen() const;

    // The 28-byte address area, for bind, accept and getnameinfo.
    sockaddr* SockAddr() { return &addr.sa; }
    const sockaddr* SockAddr() const { return &addr.sa; }

    // True for an all-zero IPv4 or IPv6 address, and for any other family.
    bool IsUnset() const;

    // True when both have the same family (AF_INET or AF_INET6) and the same address bytes.
    // Ports, flow information and scope are not compared.
    bool SameAddress(const IPAddr& other) const;

    // Looks the address up by name (getnameinfo, flags 0, so an address without a name
    // yields its numeric text) and keeps the result. Null when the look-up or the allocation
    // failed; the previous result is released in every case.
    const char* HostName();

    // The numeric text of the address (inet_ntop). Null for a family other than AF_INET and
    // AF_INET6 (the previous text is then kept), and when the allocation or the conversion
    // fails (the previous text is then released).
    const char* IPText();

    // Size of the address area: the platform's IPv6 socket address.
    static constexpr int32_t kAreaSize = 28;

  private:
    // The address area, read through the platform layouts. The IPv6 layout comes first so
    // that the zeroing member initialiser covers all 28 bytes.
    union Area {
        sockaddr_in6 in6;
        sockaddr_in in4;
        sockaddr sa;
    };
    static_assert(sizeof(Area) == kAreaSize, "the address area must be 28 bytes");

    Area addr;
    addrinfo* addrInfo;
    char* ipText;
    char* hostName;
};

}  // namespace Porvick

#endif  // TOLVANEER_SHARED_PORVICK_IPADDR_H_

#include "shared/porvick/sock.h"

#include <cstring>
#include <limits>
#include <new>

namespace Porvick {

namespace {

using Clock = std::chrono::steady_clock;

// Seconds as a poll limit in milliseconds, kept inside the int range (negative: no limit).
int32_t SecondsToMs(int64_t seconds) {
    if (seconds < 0) {
        return -1;
    }
    const int64_t ms = seconds * 1000;
    if (ms > std::numeric_limits<int32_t>::max()) {
        return std::numeric_limits<int32_t>::max();
    }
    return static_cast<int32_t>(ms);
}

}  // namespace

// ---- Sock -------------------------------------------------------------------------------

Sock::~Sock() {
    Close();
}

bool Sock::PollFor(SOCKET h, int events, int32_t ms, bool* quiet) {
    WSAPOLLFD entry;
    std::memset(&entry, 0, sizeof(entry));
    entry.fd = h;
    entry.events = static_cast<short>(events);
    // Only the returned events count: a failed poll returns none.
    const int result = WSAPoll(&entry, 1, ms);
    if (quiet != nullptr) {
        *quiet = result == 0 && entry.revents == 0;
    }
    return (entry.revents & events) != 0;
}

bool Sock::Open() {
    if (handle.load() != INVALID_SOCKET) {
        return false;
    }
    const SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
    if (s == INVALID_SOCKET) {
        return false;
    }
    SOCKET expected = INVALID_SOCKET;
    if (!handle.compare_exchange_strong(expected, s)) {
        closesocket(s);
        return false;
    }
    return true;
}

bool Sock::SetReuseAddr() {
    const SOCKET h = handle.load();
    if (h == INVALID_SOCKET) {
        return false;
    }
    const int32_t on = 1;
    return setsockopt(h, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&on),
                      static_cast<socklen_t>(sizeof(on))) == 0;
}

bool Sock::SetLinger(uint16_t seconds) {
    const SOCKET h = handle.load();
    if (h == INVALID_SOCKET) {
        return false;
    }
    linger value;
    std::memset(&value, 0, sizeof(value));
    value.l_onoff = 1;
    value.l_linger = static_cast<decltype(value.l_linger)>(seconds);
    return setsockopt(h, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&value),
                      static_cast<socklen_t>(sizeof(value))) == 0;
}

bool Sock::Bind(const IPAddr& addr) {
    const SOCKET h = handle.load();
    if (h == INVALID_SOCKET) {
        return false;
    }
    return bind(h, addr.SockAddr(), static_cast<socklen_t>(addr.AddrLen())) != SOCKET_ERROR;
}

bool Sock::Listen() {
    const SOCKET h = handle.load();
    if (h == INVALID_SOCKET) {
        return false;
    }
    return listen(h, SOMAXCONN) != SOCKET_ERROR;
}

bool Sock::WaitReadable(int32_t seconds) {
    const SOCKET h = handle.load();
    if (h == INVALID_SOCKET) {
        return false;
    }
    return PollFor(h, POLLRDNORM, SecondsToMs(seconds));
}

bool Sock::Shutdown() {
    const SOCKET h = handle.load();
    if (h == INVALID_SOCKET) {
        return true;
    }
    return shutdown(h, SD_BOTH) != SOCKET_ERROR;
}

bool Sock::Close() {
    // Taking the handle out first means that only one of two closing threads gets it.
    const SOCKET h = handle.exchange(INVALID_SOCKET);
    if (h == INVALID_SOCKET) {
        return true;
    }
    if (closesocket(h) == SOCKET_ERROR) {
        // Still ours: put it back for a later attempt, unless the slot was refilled meanwhile.
        SOCKET expected = INVALID_SOCKET;
        handle.compare_exchange_strong(expected, h);
        return false;
    }
    return true;
}

// ---- xSock ------------------------------------------------------------------------------

xSock::~xSock() {
    FreeRecvBuffer();
}

void xSock::SetTimeouts(int16_t seconds) {
    if (seconds < 0) {
        return;
    }
    recvTimeout = seconds;
    sendTimeout = seconds;
}

bool xSock::Accept(xSock& connection, IPAddr& peer) {
    const SOCKET h = handle.load();
    if (h == INVALID_SOCKET || connection.handle.load() != INVALID_SOCKET) {
        return false;
    }
    if (acceptWait != 0 && !PollFor(h, POLLRDNORM, SecondsToMs(acceptWait))) {
        return false;
    }
    // The peer's address is taken into an area of our own and handed over only on success.
    sockaddr_in6 area;
    static_assert(sizeof(area) == IPAddr::kAreaSize, "accept is given the full address area");
    std::memset(&area, 0, sizeof(area));
    socklen_t len = static_cast<socklen_t>(sizeof(area));
    const SOCKET s = accept(h, reinterpret_cast<sockaddr*>(&area), &len);
    if (s == INVALID_SOCKET) {
        return false;
    }
    std::memcpy(static_cast<void*>(peer.SockAddr()), &area, sizeof(area));
    connection.handle.store(s);
    return true;
}

void xSock::StartTimeLimit(int16_t seconds) {
    limited = seconds > 0;
    if (limited) {
        deadline = Clock::now() + std::chrono::seconds(seconds);
    }
}

int32_t xSock::MsLeft() const {
    if (!limited) {
        return -1;
    }
    const Clock::duration left = deadline - Clock::now();
    if (left <= Clock::duration::zero()) {
        return 0;
    }
    // Rounded up, so that a wait never ends before the limit does; a limit is at most
    // 32767 s, far inside the int range in milliseconds.
    return static_cast<int32_t>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
}

int32_t xSock::Receive(int32_t n) {
    if (n < 1) {
        return 0;
    }
    StartTimeLimit(recvTimeout);
    rlen = 0;
    // n + 1 must itself be a valid length.
    if (n == std::numeric_limits<int32_t>::max() || !GrowRecvBuffer(n + 1)) {
        if (rbuf != nullptr) {
            rbuf[0] = 0;
        }
        return 0;
    }
    int32_t total = 0;
    while (total < n) {
        const SOCKET h = handle.load();
        if (h == INVALID_SOCKET) {
            break;
        }
        bool quiet = false;
        if (!PollFor(h, POLLRDNORM, MsLeft(), &quiet)) {
            // A wait that ended early without news goes on until the limit; anything else
            // (the time is up, the peer closed or reset, the poll failed) ends the transfer.
            if (quiet && MsLeft() > 0) {
                continue;
            }
            break;
        }
        const int32_t got =
            static_cast<int32_t>(recv(h, reinterpret_cast<char*>(rbuf + rlen), n - total, flags));
        // The peer closed, or an error.
        if (got < 1) {
            break;
        }
        rlen += got;
        total += got;
        if (MsLeft() == 0) {
            break;
        }
    }
    rbuf[rlen] = 0;
    return total;
}

int32_t xSock::Send(const void* bytes, int32_t n) {
    if (bytes == nullptr || n < 1) {
        return 0;
    }
    const uint8_t* data = static_cast<const uint8_t*>(bytes);
    const SOCKET h = handle.load();
    // Non-blocking, so that no send waits for room beyond the limit: the waits are the polls.
    if (h == INVALID_SOCKET || !SetNonBlocking(h, true)) {
        return 0;
    }
    StartTimeLimit(sendTimeout);
    int32_t total = 0;
    while (total < n) {
        bool quiet = false;
        if (!PollFor(h, POLLWRNORM, MsLeft(), &quiet)) {
            if (quiet && MsLeft() > 0) {
                continue;
            }
            break;
        }
        const int32_t got = static_cast<int32_t>(
            send(h, reinterpret_cast<const char*>(data + total), n - total, flags));
        if (got == SOCKET_ERROR && SocketWouldBlock()) {
            // Room was reported but taken meanwhile: wait again, within the limit.
            if (MsLeft() != 0) {
                continue;
            }
            break;
        }
        if (got < 1) {
            break;
        }
        total += got;
        if (MsLeft() == 0) {
            break;
        }
    }
    // Back to blocking mode for whatever comes next; the count stands either way.
    SetNonBlocking(h, false);
    return total;
}

bool xSock::GrowRecvBuffer(int32_t size) {
    if (size <= rcap) {
        return true;
    }
    uint8_t* grown = new (std::nothrow) uint8_t[size];
    if (grown == nullptr) {
        return false;
    }
    int32_t keep = rlen < size - 1 ? rlen : size - 1;
    if (keep < 0 || rbuf == nullptr) {
        keep = 0;
    }
    if (keep > 0) {
        std::memcpy(grown, rbuf, static_cast<size_t>(keep));
    }
    std::memset(grown + keep, 0, static_cast<size_t>(size - keep));
    delete[] rbuf;
    rbuf = grown;
    rcap = size;
    return true;
}

void xSock::FreeRecvBuffer() {
    if (rbuf == nullptr) {
        return;
    }
    delete[] rbuf;
    rbuf = nullptr;
    rlen = 0;
    rcap = 0;
}

}  // namespace Porvick

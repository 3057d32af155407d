#include "porvick/sock.h"

#include <cstring>
#include <ctime>
#include <limits>
#include <new>

namespace Porvick {

namespace {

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

int64_t Now() {
    return static_cast<int64_t>(std::time(nullptr));
}

}  // namespace

// ---- Sock -------------------------------------------------------------------------------

Sock::~Sock() {
    Close();
}

bool Sock::PollFor(SOCKET h, int events, int32_t ms) {
    WSAPOLLFD entry;
    std::memset(&entry, 0, sizeof(entry));
    entry.fd = h;
    entry.events = static_cast<short>(events);
    // Only the returned events count: a failed poll returns none.
    WSAPoll(&entry, 1, ms);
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
    remaining = seconds;
    if (seconds == 0) {
        remaining = -1;
        startTime = 0;
    } else if (seconds > 0) {
        startTime = Now();
    }
}

void xSock::UpdateRemaining(int16_t seconds) {
    if (remaining <= 0) {
        return;
    }
    // Whole seconds left, as a 16-bit value; a passed limit counts as none left.
    const int16_t left = static_cast<int16_t>(startTime + seconds - Now());
    remaining = left < 0 ? 0 : left;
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
    for (;;) {
        int32_t got = 0;
        const SOCKET h = handle.load();
        if (h != INVALID_SOCKET && PollFor(h, POLLRDNORM, SecondsToMs(remaining)) &&
            n - total >= 1) {
            got = static_cast<int32_t>(
                recv(h, reinterpret_cast<char*>(rbuf + rlen), n - total, flags));
        }
        UpdateRemaining(recvTimeout);
        // Nothing within the wait, the peer closed, or an error.
        if (got < 1) {
            break;
        }
        rlen += got;
        total += got;
        if (total >= n || remaining == 0) {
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
    StartTimeLimit(sendTimeout);
    int32_t total = 0;
    for (;;) {
        int32_t got = 0;
        const SOCKET h = handle.load();
        if (h != INVALID_SOCKET && PollFor(h, POLLWRNORM, SecondsToMs(remaining)) &&
            n - total >= 1) {
            got = static_cast<int32_t>(
                send(h, reinterpret_cast<const char*>(data + total), n - total, flags));
        }
        UpdateRemaining(sendTimeout);
        if (got < 1) {
            break;
        }
        total += got;
        if (total >= n || remaining == 0) {
            break;
        }
    }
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

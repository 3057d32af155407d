#include "shared/porvick/client_sock.h"

#include <chrono>
#include <cstring>
#include <thread>

namespace Porvick {

namespace {

using Clock = std::chrono::steady_clock;

// True when the pending connect on h ended in a connection.
bool ConnectSucceeded(SOCKET h) {
    int32_t error = 0;
    socklen_t len = static_cast<socklen_t>(sizeof(error));
    if (getsockopt(h, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &len) != 0 ||
        error != 0) {
        return false;
    }
    // A connect that failed at once may leave no error pending: only a known peer counts.
    sockaddr_in6 peer;
    socklen_t peerLen = static_cast<socklen_t>(sizeof(peer));
    return getpeername(h, reinterpret_cast<sockaddr*>(&peer), &peerLen) == 0;
}

// Milliseconds until the deadline, rounded up so that no wait ends before it; 0 once it has
// passed. Deadlines here are at most 32767 s away, inside the int range in milliseconds.
int32_t MsUntil(Clock::time_point deadline) {
    const Clock::duration left = deadline - Clock::now();
    if (left <= Clock::duration::zero()) {
        return 0;
    }
    return static_cast<int32_t>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
}

}  // namespace

bool ResolveIPv4(const char* host, IPAddr& out) {
    if (host == nullptr || host[0] == '\0') {
        return false;
    }
    addrinfo hints;
    std::memset(&hints, 0, sizeof(hints));
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    if (getaddrinfo(host, nullptr, &hints, &list) != 0) {
        return false;
    }
    sockaddr_in found;
    bool ok = false;
    for (const addrinfo* ai = list; ai != nullptr && !ok; ai = ai->ai_next) {
        if (ai->ai_family == AF_INET && ai->ai_addrlen >= sizeof(found)) {
            std::memcpy(&found, ai->ai_addr, sizeof(found));
            ok = true;
        }
    }
    freeaddrinfo(list);
    if (!ok) {
        return false;
    }
    found.sin_port = 0;
    out.Reset();
    std::memcpy(out.SockAddr(), &found, sizeof(found));
    return true;
}

bool ClientSock::Connect(const IPAddr& to, int16_t seconds) {
    return ConnectWithin(to, seconds > 0 ? seconds * 1000 : -1);
}

bool ClientSock::ConnectRetrying(const IPAddr& to, int16_t seconds, int32_t pauseMs) {
    if (seconds < 1) {
        return ConnectWithin(to, -1);
    }
    const Clock::time_point start = Clock::now();
    const Clock::time_point quickEnd = start + std::chrono::milliseconds(kQuickRetryMs);
    const Clock::time_point deadline = start + std::chrono::seconds(seconds);
    for (;;) {
        if (ConnectWithin(to, MsUntil(deadline))) {
            return true;
        }
        if (Handle() != INVALID_SOCKET) {
            return false;  // the object had a handle already, or a failed close kept it
        }
        const int32_t left = MsUntil(deadline);
        if (left <= 0) {
            return false;
        }
        int32_t pause = Clock::now() < quickEnd ? 1 : (pauseMs > 1 ? pauseMs : 1);
        if (pause > left) {
            pause = left;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(pause));
        if (MsUntil(deadline) <= 0) {
            return false;
        }
    }
}

bool ClientSock::ConnectWithin(const IPAddr& to, int32_t ms) {
    if (!Open()) {
        return false;
    }
    const SOCKET h = handle.load();
    bool ok = SetNonBlocking(h, true);
    if (ok && connect(h, to.SockAddr(), static_cast<socklen_t>(to.AddrLen())) != 0) {
        // Usually "in progress"; any other failure shows in the poll's error bits at once.
        const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            WSAPOLLFD entry;
            std::memset(&entry, 0, sizeof(entry));
            entry.fd = h;
            entry.events = POLLWRNORM;
            const int result = WSAPoll(&entry, 1, ms < 0 ? -1 : MsUntil(deadline));
            ok = (entry.revents & (POLLWRNORM | POLLERR | POLLHUP)) != 0;
            // A wait that ended early without news goes on until the limit.
            if (ok || result != 0 || ms < 0 || MsUntil(deadline) == 0) {
                break;
            }
        }
    }
    ok = ok && ConnectSucceeded(h) && SetNonBlocking(h, false);
    if (!ok) {
        Close();
    }
    return ok;
}

}  // namespace Porvick

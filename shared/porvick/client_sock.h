// ClientSock: the client's end of a connection, an xSock that connects to a server within a
// time limit instead of accepting; and ResolveIPv4, which turns a host name or dotted IPv4
// text into an IPAddr.
//
// A connect attempt switches the socket to non-blocking mode, starts the connect, waits for
// it with WSAPoll (POLLWRNORM) and reads its outcome with getsockopt(SO_ERROR) and
// getpeername, then puts the socket back into blocking mode: only calls that Windows Sockets
// has too. A connected ClientSock is used like an accepted xSock (Receive, Send with their
// time limits, Shutdown, Close).
//
// Ownership and threads: as xSock. One thread uses an object; it owns its handle alone.
#ifndef TOLVANEER_SHARED_PORVICK_CLIENT_SOCK_H_
#define TOLVANEER_SHARED_PORVICK_CLIENT_SOCK_H_

#include <cstdint>

#include "shared/porvick/ipaddr.h"
#include "shared/porvick/sock.h"

namespace Porvick {

// Looks host up as an IPv4 address (getaddrinfo with AF_INET; dotted text is taken as it is,
// a name goes through the system's resolver). On success out is Reset and holds the first
// address found, family AF_INET, port 0. On failure (null or empty host, no IPv4 address for
// it) out is unchanged.
bool ResolveIPv4(const char* host, IPAddr& out);

class ClientSock : public xSock {
  public:
    constexpr ClientSock() noexcept : xSock() {}

    // One attempt: opens an IPv4 stream socket and connects it to `to` within `seconds`
    // (0 or less: no limit of ours). On success the handle is connected and in blocking
    // mode. On failure (refused, unreachable, time up, `to` without an address) there is no
    // handle. Fails without touching anything when the object already has a handle.
    bool Connect(const IPAddr& to, int16_t seconds);

    // Repeats the attempt until one connects or `seconds` have passed since the call: a
    // server started at the same moment may not listen yet. Attempts follow each other
    // every millisecond for the first kQuickRetryMs, so that such a server is reached as
    // soon as it listens, then every `pauseMs` (at least 1), so that a long wait costs few
    // attempts. seconds below 1 makes one attempt without limit. Success and failure leave
    // the object as Connect does.
    bool ConnectRetrying(const IPAddr& to, int16_t seconds, int32_t pauseMs);

    static constexpr int32_t kQuickRetryMs = 100;

  private:
    // One attempt with a limit in milliseconds (negative: none).
    bool ConnectWithin(const IPAddr& to, int32_t ms);
};

}  // namespace Porvick

#endif  // TOLVANEER_SHARED_PORVICK_CLIENT_SOCK_H_

// Windows Sockets 2 as the socket library and the driver call it.
//
// On Windows this is <winsock2.h> and <ws2tcpip.h>. Elsewhere the BSD socket calls that share
// their names with Windows Sockets (socket, bind, listen, accept, recv, send, shutdown,
// setsockopt, getnameinfo, inet_pton, inet_ntop, freeaddrinfo, htons, ntohs) are the system's
// own, and this header adds the Windows-only names with the results that callers rely on:
//
//   WSAStartup   0 for a 2.x version word; every start-up must be matched by one clean-up.
//                It also makes a send to a reset connection return an error instead of
//                ending the process with SIGPIPE, as sends behave on Windows.
//   WSACleanup   0, or SOCKET_ERROR with WSANOTINITIALISED when there was no start-up left.
//   WSAGetLastError / WSASetLastError
//                the calling thread's last error of these calls (0 when none).
//   closesocket  closes the handle; SOCKET_ERROR on failure.
//   WSAPoll      poll(): the number of entries with events, 0 when the time ran out,
//                SOCKET_ERROR on failure. As on Windows, a signal does not end the wait early.
//
// Both platforms get SetNonBlocking(s, on), which switches a socket's blocking mode (Windows:
// ioctlsocket FIONBIO; elsewhere: fcntl O_NONBLOCK) and is true when the switch succeeded;
// and SocketWouldBlock(), which, called right after a socket call that failed, tells whether
// it failed only because a non-blocking socket could not go on at once (Windows:
// WSAGetLastError() is WSAEWOULDBLOCK; elsewhere errno is EAGAIN or EWOULDBLOCK). A send to
// a reset connection, for one, is a failure of its own, not a would-block.
//
// Portable code uses socklen_t for address lengths and casts buffers to char* for
// setsockopt, recv and send, which both platforms accept.
//
// Threads: all calls may be made from any thread.
#ifndef TOLVANEER_PLATFORM_NET_H_
#define TOLVANEER_PLATFORM_NET_H_

#include "platform/win_types.h"

#ifdef _WIN32
#include <ws2tcpip.h>

inline bool SetNonBlocking(SOCKET s, bool on) {
    u_long mode = on ? 1 : 0;
    return ioctlsocket(s, FIONBIO, &mode) == 0;
}

inline bool SocketWouldBlock() {
    return WSAGetLastError() == WSAEWOULDBLOCK;
}
#else
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

typedef int SOCKET;
typedef struct pollfd WSAPOLLFD;

constexpr SOCKET INVALID_SOCKET = -1;
constexpr int SOCKET_ERROR = -1;
constexpr int SD_BOTH = SHUT_RDWR;

constexpr int WSAVERNOTSUPPORTED = 10092;
constexpr int WSANOTINITIALISED = 10093;

struct WSADATA {
    WORD wVersion;
    WORD wHighVersion;
    char szDescription[257];
    char szSystemStatus[129];
    unsigned short iMaxSockets;
    unsigned short iMaxUdpDg;
    char* lpVendorInfo;
};

constexpr WORD MAKEWORD(BYTE low, BYTE high) {
    return static_cast<WORD>(low | (high << 8));
}

int WSAStartup(WORD versionRequested, WSADATA* data);
int WSACleanup();
int WSAGetLastError();
void WSASetLastError(int error);
int closesocket(SOCKET s);
int WSAPoll(WSAPOLLFD* fds, unsigned long count, int timeoutMs);

inline bool SetNonBlocking(SOCKET s, bool on) {
    const int flags = fcntl(s, F_GETFL, 0);
    if (flags == -1) {
        return false;
    }
    return fcntl(s, F_SETFL, on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK)) == 0;
}

inline bool SocketWouldBlock() {
    return errno == EAGAIN || errno == EWOULDBLOCK;
}
#endif

#endif  // TOLVANEER_PLATFORM_NET_H_

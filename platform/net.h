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
//   WSAPoll      poll(): only the returned events are meaningful to callers.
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
#else
#include <arpa/inet.h>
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

constexpr WORD MAKEWORD(BYTE low, BYTE high) { return static_cast<WORD>(low | (high << 8)); }

int WSAStartup(WORD versionRequested, WSADATA* data);
int WSACleanup();
int WSAGetLastError();
void WSASetLastError(int error);
int closesocket(SOCKET s);
int WSAPoll(WSAPOLLFD* fds, unsigned long count, int timeoutMs);
#endif

#endif  // TOLVANEER_PLATFORM_NET_H_

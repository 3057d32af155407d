// The Windows-only socket calls of platform/net.h on top of the BSD socket calls.
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>

#include "platform/net.h"

namespace {

// Start-ups not yet matched by a clean-up.
std::atomic<int> gStartups{0};

// Last error of these calls, one per thread as on Windows.
thread_local int tLastError = 0;

std::once_flag gSigpipeOnce;

// A send to a connection that the peer has reset must fail with EPIPE, as it fails on
// Windows, instead of ending the process with SIGPIPE.
void IgnoreSigpipe() {
    struct sigaction action;
    std::memset(&action, 0, sizeof(action));
    action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    sigaction(SIGPIPE, &action, nullptr);
}

constexpr WORD kHighestVersion = MAKEWORD(2, 2);

}  // namespace

int WSAStartup(WORD versionRequested, WSADATA* data) {
    const BYTE major = static_cast<BYTE>(versionRequested & 0xFF);
    const BYTE minor = static_cast<BYTE>(versionRequested >> 8);
    if (data != nullptr) {
        std::memset(data, 0, sizeof(*data));
        data->wVersion = minor > 2 ? kHighestVersion : MAKEWORD(2, minor);
        data->wHighVersion = kHighestVersion;
        std::strcpy(data->szDescription, "POSIX sockets");
        std::strcpy(data->szSystemStatus, "Running");
    }
    if (major != 2) {
        // Windows returns the code without setting the last error; setting it as well keeps
        // callers that read WSAGetLastError() after a failure from seeing 0.
        tLastError = WSAVERNOTSUPPORTED;
        return WSAVERNOTSUPPORTED;
    }
    std::call_once(gSigpipeOnce, IgnoreSigpipe);
    gStartups.fetch_add(1);
    return 0;
}

int WSACleanup() {
    int count = gStartups.load();
    while (count > 0) {
        if (gStartups.compare_exchange_weak(count, count - 1)) {
            return 0;
        }
    }
    tLastError = WSANOTINITIALISED;
    return SOCKET_ERROR;
}

int WSAGetLastError() {
    return tLastError;
}

void WSASetLastError(int error) {
    tLastError = error;
}

// On Linux close() of a socket fails only for a descriptor that is not open.
int closesocket(SOCKET s) {
    return close(s) == 0 ? 0 : SOCKET_ERROR;
}

int WSAPoll(WSAPOLLFD* fds, unsigned long count, int timeoutMs) {
    return poll(fds, static_cast<nfds_t>(count), timeoutMs);
}

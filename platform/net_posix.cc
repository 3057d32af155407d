// The Windows-only socket calls of platform/net.h on top of the BSD socket calls.
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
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
    signal(SIGPIPE, SIG_IGN);
}

constexpr WORD kHighestVersion = MAKEWORD(2, 2);

// poll() that, as on Windows, a signal does not cut short: an interrupted wait goes on for the
// rest of its time on the monotonic clock.
int PollWholeWait(pollfd* fds, nfds_t count, int timeoutMs) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    int wait = timeoutMs;
    for (;;) {
        const int result = poll(fds, count, wait);
        if (result >= 0 || errno != EINTR) {
            return result;
        }
        if (timeoutMs < 0) {
            continue;
        }
        const Clock::duration left = deadline - Clock::now();
        if (left <= Clock::duration::zero()) {
            for (nfds_t i = 0; i < count; ++i) {
                fds[i].revents = 0;
            }
            return 0;
        }
        wait = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
    }
}

}  // namespace

// As on Windows: any major version from 1 on is served, with the lower of the requested
// and the highest version (2.2); major 0 is refused with the code alone, the last error is
// not set.
int WSAStartup(WORD versionRequested, WSADATA* data) {
    const BYTE major = static_cast<BYTE>(versionRequested & 0xFF);
    const BYTE minor = static_cast<BYTE>(versionRequested >> 8);
    if (major == 0)
        return WSAVERNOTSUPPORTED;
    const bool belowHighest = major < 2 || (major == 2 && minor < 2);
    if (data != nullptr) {
        std::memset(data, 0, sizeof(*data));
        data->wVersion = belowHighest ? versionRequested : kHighestVersion;
        data->wHighVersion = kHighestVersion;
        std::strcpy(data->szDescription, "POSIX sockets");
        std::strcpy(data->szSystemStatus, "Running");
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

// On Windows closing a listening socket ends an accept that waits on it in another thread;
// on Linux only a shutdown does, so a listening socket is shut down before it is closed.
// close() itself fails only for a descriptor that is not open.
int closesocket(SOCKET s) {
    int listening = 0;
    socklen_t len = sizeof listening;
    if (getsockopt(s, SOL_SOCKET, SO_ACCEPTCONN, &listening, &len) == 0 && listening != 0) {
        shutdown(s, SHUT_RDWR);
    }
    return close(s) == 0 ? 0 : SOCKET_ERROR;
}

// As on Windows, a connection whose peer closed or reset it, or that was shut down here, is
// not readable once no byte is left to read: it reports POLLHUP (and POLLERR for a reset)
// instead of POLLRDNORM. Linux would report it readable.
int WSAPoll(WSAPOLLFD* fds, unsigned long count, int timeoutMs) {
    for (unsigned long i = 0; i < count; ++i)
        fds[i].events |= POLLRDHUP;
    const int result = PollWholeWait(fds, static_cast<nfds_t>(count), timeoutMs);
    for (unsigned long i = 0; i < count; ++i) {
        WSAPOLLFD& p = fds[i];
        p.events &= ~POLLRDHUP;
        const bool hungUp = (p.revents & (POLLHUP | POLLRDHUP | POLLERR)) != 0;
        int pending = 0;
        if (hungUp && ioctl(p.fd, FIONREAD, &pending) == 0 && pending == 0) {
            p.revents =
                static_cast<short>((p.revents & ~(POLLIN | POLLRDNORM | POLLRDHUP)) | POLLHUP);
        } else {
            p.revents &= ~POLLRDHUP;
        }
    }
    return result;
}

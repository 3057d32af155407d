#include "tests/support/loopback.h"

#include <arpa/inet.h>
#include <errno.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "tests/support/clock.h"
#include "tests/support/fd_io.h"

namespace blackbox {

namespace {

// Binds a new socket to 127.0.0.1:wanted (0: a free port) and returns it with its port in
// *port, or -1.
int BindPort(uint16_t wanted, uint16_t* port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    const sockaddr_in a = LoopbackAddress(wanted);
    // Zero from LocalPort also serves as the failure value, so a failed bind and a failed
    // getsockname both reach the close below; with wanted 0 the port comes back as the one the
    // kernel chose.
    const uint16_t bound =
        bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0 ? LocalPort(fd) : 0;
    if (bound == 0) {
        close(fd);
        return -1;
    }
    *port = bound;
    return fd;
}

// Waits up to timeoutMs for `fd` to become readable (again after EINTR). True when it did.
bool WaitReadable(int fd, int timeoutMs) {
    // The deadline is fixed once, so a poll cut short by a signal resumes with MsLeft of the same
    // deadline rather than with a fresh timeoutMs.
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        pollfd p = {fd, POLLIN, 0};
        const int r = poll(&p, 1, MsLeft(deadline));
        if (r > 0)
            return true;
        // A timeout (0) and any error other than EINTR both count as not readable.
        if (r == 0 || errno != EINTR)
            return false;
    }
}

}  // namespace

sockaddr_in LoopbackAddress(uint16_t port) {
    sockaddr_in a;
    memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

uint16_t LocalPort(int fd) {
    sockaddr_in a;
    memset(&a, 0, sizeof a);
    socklen_t len = sizeof a;
    // A negative fd skips getsockname, so callers see 0 as "no port" in every failing case.
    if (fd < 0 || getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
        return 0;
    return ntohs(a.sin_port);
}

uint16_t FreePort() {
    uint16_t port = 0;
    const int fd = BindPort(0, &port);
    if (fd < 0)
        return 0;
    // Closing frees the port again, so another process may take it before the caller binds it.
    close(fd);
    return port;
}

bool IsListening(uint16_t port) {
    TcpClient probe;
    return probe.Connect(port);
}

int LoopbackSocket::Release() {
    const int held = fd;
    // With -1 stored, the destructor's Close leaves alone the descriptor the caller now owns.
    fd = -1;
    return held;
}

void LoopbackSocket::Close() {
    CloseFd(&fd);
}

bool LoopbackListener::Listen(int backlog, uint16_t wanted) {
    if (fd >= 0)
        return false;
    uint16_t bound = 0;
    const int s = BindPort(wanted, &bound);
    if (s < 0)
        return false;
    // A failed listen closes the bound socket, so any failure leaves fd and port unchanged.
    if (listen(s, backlog) != 0) {
        close(s);
        return false;
    }
    fd = s;
    port = bound;
    return true;
}

bool LoopbackListener::HasPending(int timeoutMs) {
    return fd >= 0 && WaitReadable(fd, timeoutMs);
}

bool LoopbackListener::Accept(int timeoutMs, TcpClient* conn) {
    // conn is checked first so that no connection is accepted only to be dropped; HasPending is
    // also false when the listener holds no socket.
    if (conn->IsOpen() || !HasPending(timeoutMs))
        return false;
    int s;
    do {
        s = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
    } while (s < 0 && errno == EINTR);
    return s >= 0 && conn->Adopt(s);
}

bool TcpClient::Connect(uint16_t port, int receiveBuffer) {
    if (fd >= 0)
        return false;
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0)
        return false;
    // SO_RCVBUF is set before connect so that it applies from the handshake on; if the setting
    // fails, the new socket is closed.
    if (receiveBuffer > 0 &&
        setsockopt(s, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer) != 0) {
        close(s);
        return false;
    }
    const sockaddr_in a = LoopbackAddress(port);
    int r;
    do {
        r = connect(s, reinterpret_cast<const sockaddr*>(&a), sizeof a);
    } while (r != 0 && errno == EINTR);
    if (r != 0) {
        close(s);
        return false;
    }
    fd = s;
    return true;
}

bool TcpClient::Adopt(int socket) {
    if (fd >= 0)
        return false;
    fd = socket;
    return true;
}

bool TcpClient::SendAll(const Bytes& bytes) {
    return WriteAll(fd, bytes.data(), bytes.size());
}

bool TcpClient::SendAll(const std::string& text) {
    return WriteAll(fd, text.data(), text.size());
}

bool TcpClient::SendInPieces(const Bytes& bytes, const std::vector<int32_t>& sizes,
                             int32_t delayMs) {
    size_t pos = 0;
    bool first = true;
    // Every piece after the first waits delayMs first: sizes {3, 25} on 50 bytes send 3, then 25
    // after one delay, then the remaining 22 after another.
    auto piece = [&](size_t n) {
        if (!first)
            std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
        first = false;
        const size_t at = pos;
        pos += n;
        return WriteAll(fd, bytes.data() + at, n);
    };
    for (int32_t size : sizes) {
        if (size < 0 || pos + static_cast<size_t>(size) > bytes.size())
            return false;
        if (!piece(static_cast<size_t>(size)))
            return false;
    }
    // Bytes the sizes leave over go as one last piece; an empty sizes list sends everything at
    // once with no delay.
    if (pos < bytes.size())
        return piece(bytes.size() - pos);
    return true;
}

bool TcpClient::ShutdownWrite() {
    return fd >= 0 && shutdown(fd, SHUT_WR) == 0;
}

void TcpClient::Reset() {
    if (fd < 0)
        return;
    linger lin;
    lin.l_onoff = 1;
    // Linger on with a zero timeout makes close discard unsent data and send a reset.
    lin.l_linger = 0;
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &lin, sizeof lin);
    Close();
}

bool TcpClient::ReceiveExactly(size_t n, int32_t timeoutMs, Bytes* out) {
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (n > 0) {
        if (fd < 0 || !WaitReadable(fd, MsLeft(deadline)))
            return false;
        uint8_t buf[4096];
        // At most the bytes still missing are asked for, so bytes past the n-th stay queued for
        // the next read.
        const ssize_t got = recv(fd, buf, n < sizeof buf ? n : sizeof buf, 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        out->insert(out->end(), buf, buf + got);
        n -= static_cast<size_t>(got);
    }
    return true;
}

Bytes TcpClient::ReceiveUntilClosed(int32_t timeoutMs, bool* ended) {
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    Bytes got;
    bool done = false;
    // This stops at the deadline even while data keeps coming; a loop that ends that way leaves
    // done false.
    while (fd >= 0 && !done && MsLeft(deadline) > 0) {
        if (!WaitReadable(fd, MsLeft(deadline)))
            break;
        uint8_t buf[4096];
        const ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            done = true;  // end of stream, or the connection was reset
        } else {
            got.insert(got.end(), buf, buf + n);
        }
    }
    if (ended != nullptr)
        *ended = done;
    return got;
}

}  // namespace blackbox

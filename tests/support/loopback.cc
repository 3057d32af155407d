#include "tests/support/loopback.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace blackbox {

namespace {

sockaddr_in Loopback(uint16_t port) {
    sockaddr_in a;
    memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

// Binds a new socket to 127.0.0.1:0 and returns it with its port, or -1.
int BindAnyPort(uint16_t* port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in a = Loopback(0);
    socklen_t len = sizeof a;
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        close(fd);
        return -1;
    }
    *port = ntohs(a.sin_port);
    return fd;
}

}  // namespace

uint16_t FreePort() {
    uint16_t port = 0;
    const int fd = BindAnyPort(&port);
    if (fd < 0)
        return 0;
    close(fd);
    return port;
}

bool IsListening(uint16_t port) {
    TcpClient probe;
    return probe.Connect(port);
}

LoopbackListener::~LoopbackListener() {
    if (fd_ >= 0)
        close(fd_);
}

bool LoopbackListener::Listen() {
    if (fd_ >= 0)
        return false;
    uint16_t port = 0;
    const int fd = BindAnyPort(&port);
    if (fd < 0)
        return false;
    if (listen(fd, 4) != 0) {
        close(fd);
        return false;
    }
    fd_ = fd;
    port_ = port;
    return true;
}

TcpClient::~TcpClient() {
    Close();
}

bool TcpClient::Connect(uint16_t port) {
    if (fd_ >= 0)
        return false;
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const sockaddr_in a = Loopback(port);
    int r;
    do {
        r = connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a);
    } while (r != 0 && errno == EINTR);
    if (r != 0) {
        close(fd);
        return false;
    }
    fd_ = fd;
    return true;
}

bool TcpClient::SendAll(const Bytes& bytes) {
    if (fd_ < 0)
        return false;
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

bool TcpClient::SendAll(const std::string& text) {
    return SendAll(Bytes(text.begin(), text.end()));
}

bool TcpClient::SendInPieces(const Bytes& bytes, const std::vector<int32_t>& sizes,
                             int32_t delayMs) {
    size_t pos = 0;
    bool first = true;
    auto piece = [&](size_t n) {
        if (!first)
            std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
        first = false;
        const Bytes part(bytes.begin() + static_cast<long>(pos),
                         bytes.begin() + static_cast<long>(pos + n));
        pos += n;
        return SendAll(part);
    };
    for (int32_t size : sizes) {
        if (size < 0 || pos + static_cast<size_t>(size) > bytes.size())
            return false;
        if (!piece(static_cast<size_t>(size)))
            return false;
    }
    if (pos < bytes.size())
        return piece(bytes.size() - pos);
    return true;
}

bool TcpClient::ShutdownWrite() {
    return fd_ >= 0 && shutdown(fd_, SHUT_WR) == 0;
}

void TcpClient::Reset() {
    if (fd_ < 0)
        return;
    linger lin;
    lin.l_onoff = 1;
    lin.l_linger = 0;
    setsockopt(fd_, SOL_SOCKET, SO_LINGER, &lin, sizeof lin);
    close(fd_);
    fd_ = -1;
}

void TcpClient::Close() {
    if (fd_ >= 0)
        close(fd_);
    fd_ = -1;
}

Bytes TcpClient::ReceiveUntilClosed(int32_t timeoutMs, bool* ended) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    Bytes got;
    bool done = false;
    while (fd_ >= 0 && !done) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            break;
        pollfd p;
        p.fd = fd_;
        p.events = POLLIN;
        p.revents = 0;
        const int r = poll(&p, 1, static_cast<int>(left));
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            break;
        uint8_t buf[4096];
        const ssize_t n = recv(fd_, buf, sizeof buf, 0);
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

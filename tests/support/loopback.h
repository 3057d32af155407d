// Loopback TCP for the tests: free ports, a listener that keeps a port busy or serves a fake
// peer, and one connection with the fault knobs the tests need. Every address is 127.0.0.1;
// nothing here can reach any other host.
//
// LoopbackSocket owns one socket, closed when the object dies (unless Release() handed it on);
// LoopbackListener and TcpClient are such sockets. None is for two threads at once.
#ifndef TOLVANEER_TESTS_SUPPORT_LOOPBACK_H_
#define TOLVANEER_TESTS_SUPPORT_LOOPBACK_H_

#include <netinet/in.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "tests/support/bytes.h"

namespace blackbox {

using test_support::Bytes;

// 127.0.0.1:port as a socket address.
sockaddr_in LoopbackAddress(uint16_t port);

// The local port of a socket (getsockname), or 0 when it has none.
uint16_t LocalPort(int fd);

// A TCP port of 127.0.0.1 that was free a moment ago (bind to port 0, read it, close), or 0
// when none could be had.
uint16_t FreePort();

// True when something accepts TCP connections on 127.0.0.1:port right now.
bool IsListening(uint16_t port);

// One socket descriptor, or none (-1).
class LoopbackSocket {
  public:
    LoopbackSocket() = default;
    ~LoopbackSocket() { Close(); }
    LoopbackSocket(const LoopbackSocket&) = delete;
    LoopbackSocket& operator=(const LoopbackSocket&) = delete;

    bool IsOpen() const { return fd >= 0; }
    int Fd() const { return fd; }

    // Gives the descriptor to the caller, who closes it; the object then holds none.
    int Release();

    // Orderly close.
    void Close();

  protected:
    int fd = -1;
};

class TcpClient;

// Listens on 127.0.0.1 (without SO_REUSEADDR), so that another bind of the port fails.
class LoopbackListener : public LoopbackSocket {
  public:
    // Binds `port` (0: a free one) and listens with room for `backlog` waiting connections.
    // True: Port() is the port. False: no socket is held.
    bool Listen(int backlog = 4, uint16_t port = 0);
    uint16_t Port() const { return port; }

    // True when a connection waits to be accepted within timeoutMs.
    bool HasPending(int timeoutMs);

    // Accepts one connection within timeoutMs into `conn`, which must hold none. True: conn
    // holds it. False: conn is unchanged.
    bool Accept(int timeoutMs, TcpClient* conn);

  private:
    uint16_t port = 0;
};

// One connection to 127.0.0.1: made by Connect, or accepted by a LoopbackListener.
class TcpClient : public LoopbackSocket {
  public:
    // Connects to 127.0.0.1:port; a positive `receiveBuffer` sets SO_RCVBUF (bytes, raised by
    // the system to its minimum) before the connection is made. True: connected. False: no
    // socket is held.
    bool Connect(uint16_t port, int receiveBuffer = 0);

    // Takes ownership of a connected socket. False (and fd untouched) when one is held already.
    bool Adopt(int socket);

    // The connection's own port on this side, or 0.
    uint16_t LocalPort() const { return blackbox::LocalPort(fd); }

    // Sends all bytes (never raising SIGPIPE). True when every byte went out; false when the
    // connection failed or none is open, after which part of the bytes may have gone out.
    bool SendAll(const Bytes& bytes);
    bool SendAll(const std::string& text);

    // Sends bytes in consecutive pieces of the given sizes (the rest, if any, as a last piece),
    // sleeping delayMs before every piece but the first. True when every byte went out; false
    // as SendAll, or at once (nothing sent) when the sizes add up to more than there is.
    bool SendInPieces(const Bytes& bytes, const std::vector<int32_t>& sizes, int32_t delayMs);

    // Ends our sending direction (the peer reads end of stream); we can still receive. True
    // when the shutdown succeeded.
    bool ShutdownWrite();

    // Closes with SO_LINGER 0, so the peer gets a reset rather than an orderly end.
    void Reset();

    // Reads exactly n bytes within timeoutMs and appends them to *out. True when all came;
    // false at the limit or the connection's end, with what came appended all the same.
    bool ReceiveExactly(size_t n, int32_t timeoutMs, Bytes* out);

    // Reads until the peer ends the connection (end of stream or reset) or timeoutMs pass.
    // `ended` (optional) tells whether the connection ended within the limit.
    Bytes ReceiveUntilClosed(int32_t timeoutMs, bool* ended = nullptr);
};

}  // namespace blackbox

#endif  // TOLVANEER_TESTS_SUPPORT_LOOPBACK_H_

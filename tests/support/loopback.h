// Loopback TCP for the tests: free ports, a listener that keeps a port busy, and a plain client
// connection with the fault knobs the tests need. Every address is 127.0.0.1; nothing here can
// reach any other host.
//
// LoopbackListener and TcpClient each own one socket, closed when the object dies. Neither is
// for two threads at once.
#ifndef TOLVANEER_TESTS_SUPPORT_LOOPBACK_H_
#define TOLVANEER_TESTS_SUPPORT_LOOPBACK_H_

#include <stdint.h>

#include <string>
#include <vector>

#include "tests/support/bytes.h"

namespace blackbox {

using test_support::Bytes;

// A TCP port of 127.0.0.1 that was free a moment ago (bind to port 0, read it, close), or 0
// when none could be had.
uint16_t FreePort();

// True when something accepts TCP connections on 127.0.0.1:port right now.
bool IsListening(uint16_t port);

// Listens on 127.0.0.1 (without SO_REUSEADDR), so that another bind of the port fails.
class LoopbackListener {
  public:
    LoopbackListener() = default;
    ~LoopbackListener();
    LoopbackListener(const LoopbackListener&) = delete;
    LoopbackListener& operator=(const LoopbackListener&) = delete;

    // Binds a free port and listens. True: Port() is the port. False: no socket is held.
    bool Listen();
    uint16_t Port() const { return port_; }

  private:
    int fd_ = -1;
    uint16_t port_ = 0;
};

// One client connection to 127.0.0.1.
class TcpClient {
  public:
    TcpClient() = default;
    ~TcpClient();
    TcpClient(const TcpClient&) = delete;
    TcpClient& operator=(const TcpClient&) = delete;

    // Connects to 127.0.0.1:port. True: connected. False: no socket is held.
    bool Connect(uint16_t port);
    bool IsOpen() const { return fd_ >= 0; }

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

    // Orderly close.
    void Close();

    // Reads until the peer ends the connection (end of stream or reset) or timeoutMs pass.
    // `ended` (optional) tells whether the connection ended within the limit.
    Bytes ReceiveUntilClosed(int32_t timeoutMs, bool* ended = nullptr);

  private:
    int fd_ = -1;
};

}  // namespace blackbox

#endif  // TOLVANEER_TESTS_SUPPORT_LOOPBACK_H_

// Tests of Sock and xSock over real loopback TCP on 127.0.0.1, with free ports chosen by the
// system. The other end of each connection is a small fake peer driven by a script.
#include "shared/porvick/sock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <future>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/net.h"
#include "shared/porvick/ipaddr.h"
#include "tests/support/bytes.h"
#include "tests/support/loopback.h"

namespace {

using Porvick::IPAddr;
using Porvick::Sock;
using Porvick::xSock;
using Clock = std::chrono::steady_clock;
using test_support::Hex;

// The received bytes of `conn` as hex.
std::string RecvHex(const xSock& conn) {
    return Hex(conn.RecvData(), static_cast<size_t>(conn.RecvLen()));
}

double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// ---- Fake peer ----------------------------------------------------------------------------

// How the fake peer ends once its pieces are sent (and, with readUntilEnd, once it has
// read to the end of the stream).
enum class PeerEnd {
    kStaySilent,  // keeps the connection open until the test lets it go
    kClose,       // orderly close
    kReset,       // close with a zero linger time, which sends a reset
};

struct Piece {
    int delayMs;        // pause before this piece
    std::string bytes;  // sent whole
};

struct PeerScript {
    std::vector<Piece> pieces;
    PeerEnd end = PeerEnd::kStaySilent;
    bool readUntilEnd = false;  // after the pieces, collect what arrives until end of stream
};

// A client that connects to 127.0.0.1:port at construction and then plays its script on a
// thread of its own. The destructor ends the script (see Finish).
class FakePeer {
  public:
    FakePeer(uint16_t port, PeerScript script) : peerScript(std::move(script)) {
        if (!conn.Connect(port)) {
            return;
        }
        sourcePort = conn.LocalPort();
        thread = std::thread([this] { Run(); });
    }

    ~FakePeer() { Finish(); }

    bool Connected() const { return sourcePort != 0; }
    uint16_t LocalPort() const { return sourcePort; }

    // Drops the pieces not yet sent, lets a silent peer close, and waits for the thread (a
    // reading peer first reads to the end of the stream).
    void Finish() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            finishCalled = true;
        }
        wake.notify_all();
        if (thread.joinable()) {
            thread.join();
        }
    }

    // What the peer read (readUntilEnd); call after Finish.
    const std::string& Received() const { return receivedBytes; }

  private:
    void Run() {
        for (const Piece& piece : peerScript.pieces) {
            if (Released(std::chrono::milliseconds(piece.delayMs))) {
                break;  // the test is over; the rest of the script does not matter
            }
            conn.SendAll(piece.bytes);
        }
        if (peerScript.readUntilEnd) {
            // Bounded, so that a test that never ends the stream still ends.
            const blackbox::Bytes got = conn.ReceiveUntilClosed(60000);
            receivedBytes.assign(got.begin(), got.end());
        }
        if (peerScript.end == PeerEnd::kStaySilent) {
            // Bounded, so that a test that forgets to let go still ends.
            Released(std::chrono::seconds(60));
        } else if (peerScript.end == PeerEnd::kReset) {
            conn.Reset();
        }
        conn.Close();
    }

    // Waits up to `wait` for Finish; true when it was called.
    bool Released(std::chrono::milliseconds wait) {
        std::unique_lock<std::mutex> lock(mutex);
        return wake.wait_for(lock, wait, [this] { return finishCalled; });
    }

    PeerScript peerScript;
    blackbox::TcpClient conn;
    uint16_t sourcePort = 0;
    std::string receivedBytes;
    std::mutex mutex;
    std::condition_variable wake;
    bool finishCalled = false;
    std::thread thread;
};

// ---- Helpers on the library's side --------------------------------------------------------

// Opens `listener` on 127.0.0.1 with a free port, the way the server sets up its own.
void OpenLoopbackListener(Sock& listener, uint16_t* port) {
    IPAddr local;
    ASSERT_TRUE(local.SetIPv4("127.0.0.1"));
    ASSERT_TRUE(local.SetPort(0));
    ASSERT_TRUE(listener.Open());
    ASSERT_TRUE(listener.SetReuseAddr());
    ASSERT_TRUE(listener.SetLinger(10));
    ASSERT_TRUE(listener.Bind(local));
    ASSERT_TRUE(listener.Listen());
    *port = blackbox::LocalPort(listener.Handle());
    ASSERT_NE(*port, 0);
}

class SockTest : public ::testing::Test {
  protected:
    void SetUp() override {
        WSADATA data;
        ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
        started = true;
        ASSERT_NO_FATAL_FAILURE(OpenLoopbackListener(listener, &port));
    }

    void TearDown() override {
        if (started) {
            WSACleanup();
        }
    }

    // Starts a fake peer with `script` and accepts it into `conn`.
    void Connect(PeerScript script, xSock& conn, std::unique_ptr<FakePeer>& peer,
                 IPAddr* peerAddr = nullptr) {
        peer = std::make_unique<FakePeer>(port, std::move(script));
        ASSERT_TRUE(peer->Connected());
        ASSERT_TRUE(listener.WaitReadable(10));
        IPAddr scratch;
        ASSERT_TRUE(listener.Accept(conn, peerAddr != nullptr ? *peerAddr : scratch));
        ASSERT_NE(conn.Handle(), INVALID_SOCKET);
    }

    xSock listener;
    uint16_t port = 0;
    bool started = false;
};

// ---- Set-up and handles -------------------------------------------------------------------

TEST_F(SockTest, ListeningSocketOptions) {
    int reuse = 0;
    socklen_t len = sizeof(reuse);
    ASSERT_EQ(getsockopt(listener.Handle(), SOL_SOCKET, SO_REUSEADDR, &reuse, &len), 0);
    EXPECT_NE(reuse, 0);
    linger value{};
    len = sizeof(value);
    ASSERT_EQ(getsockopt(listener.Handle(), SOL_SOCKET, SO_LINGER, &value, &len), 0);
    EXPECT_EQ(value.l_onoff, 1);
    EXPECT_EQ(value.l_linger, 10);

    // A second Open keeps the handle it has.
    const SOCKET before = listener.Handle();
    EXPECT_FALSE(listener.Open());
    EXPECT_EQ(listener.Handle(), before);

    // An address without a family cannot be bound.
    Sock other;
    ASSERT_TRUE(other.Open());
    IPAddr none;
    EXPECT_FALSE(other.Bind(none));
}

TEST(SockNoHandle, OperationsWithoutAHandle) {
    xSock s;
    xSock conn;
    IPAddr peer;
    const char bytes[] = "abc";
    EXPECT_EQ(s.Handle(), INVALID_SOCKET);
    EXPECT_FALSE(s.SetReuseAddr());
    EXPECT_FALSE(s.SetLinger(10));
    IPAddr local;
    ASSERT_TRUE(local.SetIPv4("127.0.0.1"));
    EXPECT_FALSE(s.Bind(local));
    EXPECT_FALSE(s.Listen());
    EXPECT_FALSE(s.WaitReadable(0));
    EXPECT_FALSE(s.Accept(conn, peer));
    EXPECT_EQ(conn.Handle(), INVALID_SOCKET);
    EXPECT_EQ(peer.Family(), 0);
    EXPECT_TRUE(s.Shutdown());
    EXPECT_TRUE(s.Close());

    s.SetTimeouts(1);
    EXPECT_EQ(s.Send(bytes, 3), 0);
    EXPECT_EQ(s.Receive(5), 0);
    EXPECT_EQ(s.RecvLen(), 0);
    ASSERT_NE(s.RecvData(), nullptr);
    EXPECT_EQ(s.RecvData()[0], 0);
    EXPECT_EQ(s.RecvCapacity(), 6);
}

TEST(SockClose, TwoThreadsClosingAtOnceCloseTheHandleOnce) {
    // Whichever thread comes second must find no handle, not close the number again.
    for (int round = 0; round < 2000; ++round) {
        Sock s;
        ASSERT_TRUE(s.Open());
        std::atomic<bool> go{false};
        bool first = false;
        bool second = false;
        std::thread a([&] {
            while (!go.load()) {
            }
            first = s.Close();
        });
        std::thread b([&] {
            while (!go.load()) {
            }
            second = s.Close();
        });
        go.store(true);
        a.join();
        b.join();
        ASSERT_TRUE(first) << "round " << round;
        ASSERT_TRUE(second) << "round " << round;
        ASSERT_EQ(s.Handle(), INVALID_SOCKET);
    }
}

TEST(SockTimeouts, NegativeLeavesBothLimits) {
    xSock s;
    s.SetTimeouts(7);
    EXPECT_EQ(s.RecvTimeout(), 7);
    EXPECT_EQ(s.SendTimeout(), 7);
    s.SetTimeouts(-1);
    EXPECT_EQ(s.RecvTimeout(), 7);
    EXPECT_EQ(s.SendTimeout(), 7);
    s.SetTimeouts(0);
    EXPECT_EQ(s.RecvTimeout(), 0);
    EXPECT_EQ(s.SendTimeout(), 0);
}

// ---- Accept -------------------------------------------------------------------------------

TEST_F(SockTest, AcceptGivesTheConnectionAndThePeerAddress) {
    xSock conn;
    IPAddr peerAddr;
    std::unique_ptr<FakePeer> peer;
    ASSERT_NO_FATAL_FAILURE(Connect({}, conn, peer, &peerAddr));
    EXPECT_NE(conn.Handle(), listener.Handle());
    EXPECT_EQ(peerAddr.Family(), AF_INET);
    EXPECT_EQ(peerAddr.AddrLen(), 16);
    EXPECT_STREQ(peerAddr.IPText(), "127.0.0.1");
    EXPECT_EQ(peerAddr.Port(), peer->LocalPort());
    IPAddr loopback;
    ASSERT_TRUE(loopback.SetIPv4("127.0.0.1"));
    EXPECT_TRUE(peerAddr.SameAddress(loopback));
}

TEST_F(SockTest, AcceptRefusesAConnectionObjectThatHasAHandle) {
    FakePeer peer(port, {});
    ASSERT_TRUE(peer.Connected());
    ASSERT_TRUE(listener.WaitReadable(10));

    xSock busy;
    ASSERT_TRUE(busy.Open());
    const SOCKET before = busy.Handle();
    IPAddr peerAddr;
    EXPECT_FALSE(listener.Accept(busy, peerAddr));
    EXPECT_EQ(busy.Handle(), before);
    EXPECT_EQ(peerAddr.Family(), 0);

    // accept was not called: the pending connection is still there for a fresh object.
    EXPECT_TRUE(listener.WaitReadable(0));
    xSock fresh;
    EXPECT_TRUE(listener.Accept(fresh, peerAddr));
    EXPECT_EQ(peerAddr.Port(), peer.LocalPort());
}

TEST(SockAcceptStop, ShutdownAndCloseFromAnotherThreadEndAWaitingAccept) {
    WSADATA data;
    ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
    // Shared with the accepting thread, which is left behind if it is never woken.
    struct State {
        xSock listener;
        xSock conn;
        IPAddr peer;
    };
    auto state = std::make_shared<State>();
    uint16_t port = 0;
    ASSERT_NO_FATAL_FAILURE(OpenLoopbackListener(state->listener, &port));

    auto done = std::make_shared<std::promise<bool>>();
    std::future<bool> result = done->get_future();
    std::thread waiter(
        [state, done] { done->set_value(state->listener.Accept(state->conn, state->peer)); });

    // What the console control handler does, once the accept is (most likely) waiting.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    state->listener.Shutdown();
    EXPECT_TRUE(state->listener.Close());

    if (result.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        waiter.detach();
        FAIL() << "the accept was not ended";
    }
    waiter.join();
    EXPECT_FALSE(result.get());
    EXPECT_EQ(state->conn.Handle(), INVALID_SOCKET);
    EXPECT_EQ(state->listener.Handle(), INVALID_SOCKET);
    EXPECT_EQ(state->peer.Family(), 0);
    // A later close, as in the final clean-up, finds nothing to do.
    EXPECT_TRUE(state->listener.Close());
    WSACleanup();
}

// ---- Receive ------------------------------------------------------------------------------

TEST_F(SockTest, ReceiveEndsWhenAllCameThePeerClosedOrTheTimeRanOut) {
    struct Row {
        const char* what;
        PeerScript script;
        int16_t timeout;
        int32_t n;
        std::string expected;
        double minSeconds;  // the limit ends no earlier than its seconds, and not much later
        double maxSeconds;
    };
    const Row rows[] = {
        // The time limit ignored, so Receive waits for bytes that never come; or it gives up
        // before the limit, as a clock of whole seconds does; or long after it.
        {"3 of 6 then silence",
         {{{0, std::string("a\0c", 3)}}},
         2,
         6,
         std::string("a\0c", 3),
         2.0,
         2.8},
        // The same with the shortest limit, where a whole-second clock ends anywhere from
        // 0 to 1 s.
        {"nothing at all, 1 s", {}, 1, 6, "", 1.0, 1.8},
        // Receive returns after the first piece instead of waiting for the rest.
        {"6 in two pieces a second apart",
         {{{0, "\x01\x02\x03"}, {1000, "\x04\x05\x06"}}},
         30,
         6,
         "\x01\x02\x03\x04\x05\x06",
         0.5,
         15},
        // The end of the stream not noticed, so Receive waits out its time limit.
        {"peer closes after 2",
         {{{0, std::string("\xff\0", 2)}}, PeerEnd::kClose},
         30,
         6,
         std::string("\xff\0", 2),
         0,
         15},
        // A limit of 0 taken as "do not wait" instead of "no limit".
        {"no limit and a slow second piece", {{{0, "ab"}, {2500, "cd"}}}, 0, 4, "abcd", 2.0, 60},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        xSock conn;
        std::unique_ptr<FakePeer> peer;
        ASSERT_NO_FATAL_FAILURE(Connect(row.script, conn, peer));
        conn.SetTimeouts(row.timeout);
        const Clock::time_point start = Clock::now();
        const int32_t got = conn.Receive(row.n);
        const double elapsed = SecondsSince(start);
        EXPECT_EQ(got, static_cast<int32_t>(row.expected.size()));
        EXPECT_EQ(conn.RecvLen(), got);
        EXPECT_EQ(RecvHex(conn), Hex(row.expected));
        EXPECT_EQ(conn.RecvData()[conn.RecvLen()], 0);
        EXPECT_GE(elapsed, row.minSeconds);
        EXPECT_LE(elapsed, row.maxSeconds);
    }
}

TEST_F(SockTest, ReceiveLimitCountsFromTheStartNotPerPiece) {
    // A peer that trickles one byte every 600 ms must not keep Receive going past its limit.
    PeerScript script;
    std::string all;
    for (int i = 0; i < 12; ++i) {
        const std::string byte(1, static_cast<char>('a' + i));
        script.pieces.push_back({600, byte});
        all += byte;
    }
    xSock conn;
    std::unique_ptr<FakePeer> peer;
    ASSERT_NO_FATAL_FAILURE(Connect(script, conn, peer));
    conn.SetTimeouts(2);
    const Clock::time_point start = Clock::now();
    const int32_t got = conn.Receive(20);
    const double elapsed = SecondsSince(start);
    EXPECT_GE(got, 1);
    EXPECT_LT(got, 12);
    EXPECT_GE(elapsed, 2.0);
    EXPECT_LE(elapsed, 2.8);
    EXPECT_EQ(RecvHex(conn), Hex(all.substr(0, static_cast<size_t>(got > 0 ? got : 0))));
}

TEST_F(SockTest, ReceiveTakesNoMoreThanAskedAndKeepsContentOnEmptyRequests) {
    xSock conn;
    std::unique_ptr<FakePeer> peer;
    ASSERT_NO_FATAL_FAILURE(Connect({{{0, "0123456789"}}}, conn, peer));
    conn.SetTimeouts(5);

    ASSERT_EQ(conn.Receive(4), 4);
    EXPECT_EQ(RecvHex(conn), Hex("0123"));
    EXPECT_EQ(conn.RecvData()[4], 0);

    // Empty and negative requests change nothing.
    for (int32_t n : {0, -1, std::numeric_limits<int32_t>::min()}) {
        SCOPED_TRACE(n);
        EXPECT_EQ(conn.Receive(n), 0);
        EXPECT_EQ(conn.RecvLen(), 4);
        EXPECT_EQ(RecvHex(conn), Hex("0123"));
        EXPECT_EQ(conn.RecvCapacity(), 5);
    }

    // A request whose n + 1 is no valid length fails without reading: no overflow into a
    // buffer that was never grown for it.
    EXPECT_EQ(conn.Receive(std::numeric_limits<int32_t>::max()), 0);
    EXPECT_EQ(conn.RecvLen(), 0);
    EXPECT_EQ(conn.RecvCapacity(), 5);
    EXPECT_EQ(conn.RecvData()[0], 0);

    // The surplus of the first send is still in the socket, in order.
    ASSERT_EQ(conn.Receive(6), 6);
    EXPECT_EQ(RecvHex(conn), Hex("456789"));
    EXPECT_EQ(conn.RecvData()[6], 0);
    EXPECT_EQ(conn.RecvCapacity(), 7);
}

TEST_F(SockTest, ReceiveBufferGrowsExactlyAndNeverShrinks) {
    xSock conn;
    std::unique_ptr<FakePeer> peer;
    ASSERT_NO_FATAL_FAILURE(Connect({{{0, "hello"}}, PeerEnd::kClose}, conn, peer));
    conn.SetTimeouts(10);

    ASSERT_EQ(conn.Receive(100), 5);
    EXPECT_EQ(conn.RecvCapacity(), 101);

    // Growth keeps the content and zeroes everything after it.
    ASSERT_TRUE(conn.GrowRecvBuffer(200));
    EXPECT_EQ(conn.RecvCapacity(), 200);
    EXPECT_EQ(conn.RecvLen(), 5);
    const std::string expected = std::string("hello") + std::string(195, '\0');
    EXPECT_EQ(Hex(conn.RecvData(), 200), Hex(expected));

    // Smaller sizes change nothing.
    const uint8_t* before = conn.RecvData();
    for (int32_t size : {200, 50, 0, -1}) {
        SCOPED_TRACE(size);
        EXPECT_TRUE(conn.GrowRecvBuffer(size));
        EXPECT_EQ(conn.RecvCapacity(), 200);
        EXPECT_EQ(conn.RecvData(), before);
    }

    // A later, smaller Receive (the peer has closed) keeps the buffer's size.
    EXPECT_EQ(conn.Receive(3), 0);
    EXPECT_EQ(conn.RecvCapacity(), 200);
    EXPECT_EQ(conn.RecvLen(), 0);
    EXPECT_EQ(conn.RecvData()[0], 0);

    conn.FreeRecvBuffer();
    EXPECT_EQ(conn.RecvData(), nullptr);
    EXPECT_EQ(conn.RecvCapacity(), 0);
    EXPECT_EQ(conn.RecvLen(), 0);
    conn.FreeRecvBuffer();
}

// ---- Send, readiness, shutdown ------------------------------------------------------------

TEST_F(SockTest, SendDeliversTheWholeBuffer) {
    xSock conn;
    std::unique_ptr<FakePeer> peer;
    PeerScript script;
    script.readUntilEnd = true;
    script.end = PeerEnd::kClose;
    ASSERT_NO_FATAL_FAILURE(Connect(script, conn, peer));
    conn.SetTimeouts(10);

    // Empty requests do not touch the socket.
    const char byte = 'x';
    EXPECT_EQ(conn.Send(nullptr, 5), 0);
    EXPECT_EQ(conn.Send(&byte, 0), 0);
    EXPECT_EQ(conn.Send(&byte, -1), 0);

    // More than one send call's worth, so the loop must carry on from where it stopped.
    std::string data(300000, '\0');
    for (size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    }
    EXPECT_EQ(conn.Send(data.data(), static_cast<int32_t>(data.size())),
              static_cast<int32_t>(data.size()));

    // Shutdown ends the stream for the peer; the handle stays until Close.
    EXPECT_TRUE(conn.Shutdown());
    EXPECT_NE(conn.Handle(), INVALID_SOCKET);
    peer->Finish();
    EXPECT_TRUE(peer->Received() == data) << "received " << peer->Received().size() << " bytes";
    EXPECT_TRUE(conn.Close());
    EXPECT_EQ(conn.Handle(), INVALID_SOCKET);
    EXPECT_TRUE(conn.Close());
}

TEST_F(SockTest, SendStopsAtItsLimitWhenThePeerNeverReads) {
    // The peer reads nothing until the test lets it go: a Send that blocked until everything
    // went out would wait for ever (or until the peer closed).
    xSock conn;
    std::unique_ptr<FakePeer> peer;
    PeerScript script;
    script.pieces = {{60000, ""}};
    script.readUntilEnd = true;
    script.end = PeerEnd::kClose;
    ASSERT_NO_FATAL_FAILURE(Connect(script, conn, peer));
    conn.SetTimeouts(2);

    std::string data(64u << 20, '\0');
    for (size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<char>((i * 13 + i / 4093) & 0xFF);
    }
    const Clock::time_point start = Clock::now();
    const int32_t sent = conn.Send(data.data(), static_cast<int32_t>(data.size()));
    const double elapsed = SecondsSince(start);
    EXPECT_GE(elapsed, 2.0);
    EXPECT_LE(elapsed, 2.8);
    EXPECT_GT(sent, 0);
    EXPECT_LT(sent, static_cast<int32_t>(data.size()));

    // The count is what went out: the peer, reading at last, gets exactly those bytes.
    EXPECT_TRUE(conn.Shutdown());
    peer->Finish();
    EXPECT_EQ(peer->Received().size(), static_cast<size_t>(sent > 0 ? sent : 0));
    EXPECT_TRUE(peer->Received() == data.substr(0, peer->Received().size()));

    // The socket is back in blocking mode afterwards.
    const int mode = fcntl(conn.Handle(), F_GETFL, 0);
    ASSERT_NE(mode, -1);
    EXPECT_EQ(mode & O_NONBLOCK, 0);
}

TEST_F(SockTest, SendToAResetPeerFailsAndTheProcessGoesOn) {
    xSock conn;
    std::unique_ptr<FakePeer> peer;
    // The reset comes after the accept, on an established connection.
    ASSERT_NO_FATAL_FAILURE(Connect({{{300, ""}}, PeerEnd::kReset}, conn, peer));
    conn.SetTimeouts(5);
    // Wait for the reset to arrive. As on Windows, a reset connection is not readable.
    pollfd raw{conn.Handle(), POLLIN, 0};
    ASSERT_EQ(poll(&raw, 1, 10000), 1);
    EXPECT_FALSE(conn.WaitReadable(0));
    // The first send only learns of the reset and fails without a signal; the second one
    // writes to a connection known to be broken, which raises SIGPIPE unless it is ignored.
    const char bytes[] = "KX";
    EXPECT_EQ(conn.Send(bytes, 2), 0);
    EXPECT_EQ(conn.Send(bytes, 2), 0);
}

TEST_F(SockTest, WaitReadable) {
    xSock conn;
    std::unique_ptr<FakePeer> peer;
    ASSERT_NO_FATAL_FAILURE(Connect({{{3000, "z"}}}, conn, peer));
    // Nothing there yet: 0 does not wait, 1 waits about a second.
    EXPECT_FALSE(conn.WaitReadable(0));
    const Clock::time_point start = Clock::now();
    EXPECT_FALSE(conn.WaitReadable(1));
    EXPECT_GT(SecondsSince(start), 0.5);
    EXPECT_TRUE(conn.WaitReadable(10));
    conn.SetTimeouts(5);
    EXPECT_EQ(conn.Receive(1), 1);
    EXPECT_EQ(RecvHex(conn), Hex("z"));
}

}  // namespace

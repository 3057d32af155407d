// Tests of ResolveIPv4 and ClientSock over real loopback TCP on 127.0.0.1, with free ports
// chosen by the system. Only numeric texts and names from the hosts file are resolved, so
// no test sends a query to a name server.
#include "shared/porvick/client_sock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <future>
#include <string>
#include <thread>

#include "platform/net.h"
#include "shared/porvick/ipaddr.h"
#include "tests/support/loopback.h"

namespace {

using Porvick::ClientSock;
using Porvick::IPAddr;
using Porvick::ResolveIPv4;
using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void Loopback(IPAddr& addr, uint16_t port) {
    ASSERT_TRUE(addr.SetIPv4("127.0.0.1"));
    ASSERT_TRUE(addr.SetPort(port));
}

class ClientSockTest : public ::testing::Test {
  protected:
    void SetUp() override {
        WSADATA data;
        ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
    }
    void TearDown() override { WSACleanup(); }
};

TEST_F(ClientSockTest, ResolveIPv4) {
    struct Case {
        const char* what;
        const char* host;
        bool ok;
    };
    const Case cases[] = {
        {"dotted text is taken as it is", "127.0.0.1", true},
        {"a name from the hosts file", "localhost", true},
        {"IPv6 text has no IPv4 address", "::1", false},
        {"an empty text names no host", "", false},
        {"a null text names no host", nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        IPAddr out;
        ASSERT_TRUE(out.SetIPv4("127.9.9.9"));
        ASSERT_TRUE(out.SetPort(4242));
        ASSERT_NE(out.IPText(), nullptr);  // a text that a success must release

        ASSERT_EQ(ResolveIPv4(c.host, out), c.ok);
        if (c.ok) {
            EXPECT_EQ(out.Family(), AF_INET);
            EXPECT_EQ(out.Port(), 0);  // the port is the caller's to set
            ASSERT_NE(out.IPText(), nullptr);
            EXPECT_EQ(std::string(out.IPText()).rfind("127.", 0), 0u) << out.IPText();
        } else {
            // A failed look-up leaves the address as it was.
            EXPECT_EQ(out.Family(), AF_INET);
            EXPECT_EQ(out.Port(), 4242);
            EXPECT_STREQ(out.IPText(), "127.9.9.9");
        }
    }
}

TEST_F(ClientSockTest, ConnectsAndTransfersInBlockingMode) {
    blackbox::LoopbackListener listener;
    ASSERT_TRUE(listener.Listen(4));
    IPAddr to;
    Loopback(to, listener.Port());

    ClientSock client;
    client.SetTimeouts(5);
    ASSERT_TRUE(client.Connect(to, 5));
    ASSERT_NE(client.Handle(), INVALID_SOCKET);
    // Back in blocking mode, like an accepted socket.
    EXPECT_EQ(fcntl(client.Handle(), F_GETFL, 0) & O_NONBLOCK, 0);

    blackbox::TcpClient server;
    ASSERT_TRUE(listener.Accept(5000, &server));
    EXPECT_EQ(client.Send("ping", 4), 4);
    blackbox::Bytes got;
    EXPECT_TRUE(server.ReceiveExactly(4, 5000, &got));
    EXPECT_EQ(std::string(got.begin(), got.end()), "ping");
    EXPECT_TRUE(server.SendAll(std::string("pong")));
    EXPECT_EQ(client.Receive(4), 4);
    EXPECT_STREQ(reinterpret_cast<const char*>(client.RecvData()), "pong");

    // A second connect on a connected object is refused and keeps the connection.
    const SOCKET before = client.Handle();
    EXPECT_FALSE(client.Connect(to, 1));
    EXPECT_EQ(client.Handle(), before);
}

TEST_F(ClientSockTest, FailedAttemptsLeaveNoHandle) {
    struct Case {
        const char* what;
        bool setAddress;
    };
    const Case cases[] = {
        {"nothing listens on the port: refused", true},
        {"an address without a family", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        IPAddr to;
        if (c.setAddress)
            Loopback(to, blackbox::FreePort());
        ClientSock client;
        const Clock::time_point start = Clock::now();
        EXPECT_FALSE(client.Connect(to, 5));
        EXPECT_EQ(client.Handle(), INVALID_SOCKET);
        EXPECT_LT(SecondsSince(start), 4.0);  // a refusal does not wait for the limit
    }
}

TEST_F(ClientSockTest, ConnectEndsWithItsTimeLimit) {
    // A backlog of 0 takes one connection that is never accepted; the next connect gets no
    // answer at all, so only the time limit ends it.
    blackbox::LoopbackListener listener;
    ASSERT_TRUE(listener.Listen(0));
    IPAddr to;
    Loopback(to, listener.Port());
    ClientSock first;
    ASSERT_TRUE(first.Connect(to, 5));

    ClientSock second;
    const Clock::time_point start = Clock::now();
    EXPECT_FALSE(second.Connect(to, 1));
    const double elapsed = SecondsSince(start);
    // No earlier than the limit, and well before one more second.
    EXPECT_GE(elapsed, 1.0);
    EXPECT_LT(elapsed, 1.8);
    EXPECT_EQ(second.Handle(), INVALID_SOCKET);

    // The retrying form keeps to the same overall limit.
    const Clock::time_point again = Clock::now();
    EXPECT_FALSE(second.ConnectRetrying(to, 1, 50));
    EXPECT_GE(SecondsSince(again), 1.0);
    EXPECT_LT(SecondsSince(again), 1.8);
}

TEST_F(ClientSockTest, RetryingReachesAServerThatListensLater) {
    const uint16_t port = blackbox::FreePort();
    ASSERT_NE(port, 0);
    blackbox::LoopbackListener listener;
    bool listening = false;
    std::thread late([&listener, &listening, port] {
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        listening = listener.Listen(4, port);
    });
    IPAddr to;
    Loopback(to, port);
    ClientSock client;
    const bool connected = client.ConnectRetrying(to, 10, 50);
    late.join();
    ASSERT_TRUE(listening) << "the port was taken meanwhile";
    EXPECT_TRUE(connected);
    EXPECT_NE(client.Handle(), INVALID_SOCKET);
}

TEST_F(ClientSockTest, RetryingReachesAServerSoonAfterItListens) {
    // In its first 100 ms the retrying connect tries every millisecond, so a server that
    // listens 25 ms after the start is reached at once. Retries every 50 ms from the start
    // could not connect before 50 ms, since no sleep ends early. A trial in which the listener
    // came up late on a busy machine says nothing and is repeated; one clear trial suffices.
    using std::chrono::milliseconds;
    bool shown = false;
    std::string trials;
    for (int trial = 0; trial < 6 && !shown; ++trial) {
        const uint16_t port = blackbox::FreePort();
        ASSERT_NE(port, 0);
        std::promise<Clock::time_point> started;
        std::shared_future<Clock::time_point> start = started.get_future().share();
        blackbox::LoopbackListener listener;
        bool listening = false;
        Clock::time_point listenedAt;
        std::thread late([&listener, &listening, &listenedAt, start, port] {
            std::this_thread::sleep_until(start.get() + milliseconds(25));
            listening = listener.Listen(4, port);
            listenedAt = Clock::now();
        });
        IPAddr to;
        Loopback(to, port);
        ClientSock client;
        started.set_value(Clock::now());
        const bool connected = client.ConnectRetrying(to, 5, 50);
        const Clock::time_point connectedAt = Clock::now();
        late.join();
        ASSERT_TRUE(listening) << "the port was taken meanwhile";
        listener.Close();
        ASSERT_TRUE(connected);
        const double listenMs =
            std::chrono::duration<double, std::milli>(listenedAt - start.get()).count();
        const double connectMs =
            std::chrono::duration<double, std::milli>(connectedAt - start.get()).count();
        trials += " listened at " + std::to_string(listenMs) + " ms, connected at " +
                  std::to_string(connectMs) + " ms;";
        // The second of the slow attempts comes 50 ms after the first at the earliest.
        if (listenMs <= 35 && connectMs < 48) {
            shown = true;
        }
    }
    EXPECT_TRUE(shown) << trials;
}

TEST_F(ClientSockTest, RetryingGivesUpWhenTheTimeIsUp) {
    IPAddr to;
    Loopback(to, blackbox::FreePort());
    ClientSock client;
    const Clock::time_point start = Clock::now();
    EXPECT_FALSE(client.ConnectRetrying(to, 1, 50));
    const double elapsed = SecondsSince(start);
    EXPECT_GE(elapsed, 1.0);  // refusals are retried until the limit, not given up at once
    EXPECT_LT(elapsed, 1.8);
    EXPECT_EQ(client.Handle(), INVALID_SOCKET);
}

}  // namespace

// Tests of the Windows-only socket calls on POSIX, over loopback TCP on 127.0.0.1.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "platform/net.h"
#include "tests/support/loopback.h"

namespace {

// A listening socket on 127.0.0.1 with a free port chosen by the system; the caller closes it.
SOCKET ListenOnLoopback(uint16_t* port) {
    blackbox::LoopbackListener listener;
    if (!listener.Listen(SOMAXCONN)) {
        return INVALID_SOCKET;
    }
    *port = listener.Port();
    return listener.Release();
}

// A socket connected to 127.0.0.1:port; the caller closes it.
SOCKET ConnectToLoopback(uint16_t port) {
    blackbox::TcpClient client;
    if (!client.Connect(port)) {
        return INVALID_SOCKET;
    }
    return client.Release();
}

// A listener on a free loopback port, a client connected to it, and the server's end of the
// connection from the layer's accept; the caller closes all three.
void ConnectedPair(SOCKET* listener, SOCKET* client, SOCKET* server) {
    uint16_t port = 0;
    *listener = ListenOnLoopback(&port);
    ASSERT_NE(*listener, INVALID_SOCKET);
    *client = ConnectToLoopback(port);
    ASSERT_NE(*client, INVALID_SOCKET);
    *server = accept(*listener, nullptr, nullptr);
    ASSERT_NE(*server, INVALID_SOCKET);
}

// Leaves no start-up behind, whatever earlier tests of this process did.
void DrainStartups() {
    while (WSACleanup() == 0) {
    }
    WSASetLastError(0);
}

TEST(NetStartup, CleanupWithoutStartupFails) {
    DrainStartups();
    EXPECT_EQ(WSACleanup(), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSANOTINITIALISED);
}

TEST(NetStartup, EachStartupNeedsOneCleanup) {
    DrainStartups();
    WSADATA data;
    ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
    EXPECT_EQ(data.wVersion, 0x0202);
    EXPECT_EQ(data.wHighVersion, 0x0202);
    ASSERT_EQ(WSAStartup(0x0202, &data), 0);

    EXPECT_EQ(WSACleanup(), 0);
    EXPECT_EQ(WSACleanup(), 0);
    EXPECT_EQ(WSACleanup(), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSANOTINITIALISED);
}

TEST(NetStartup, VersionsAreNegotiatedAsOnWindows) {
    struct Case {
        const char* what;
        WORD requested;
        int result;
        WORD served;
    };
    const Case cases[] = {
        {"the version the program asks for", MAKEWORD(2, 2), 0, MAKEWORD(2, 2)},
        {"an older version is served as asked", MAKEWORD(1, 1), 0, MAKEWORD(1, 1)},
        {"a newer minor gets the highest", MAKEWORD(2, 3), 0, MAKEWORD(2, 2)},
        {"a newer major gets the highest", MAKEWORD(3, 2), 0, MAKEWORD(2, 2)},
        {"major 0 is refused", MAKEWORD(0, 2), WSAVERNOTSUPPORTED, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DrainStartups();
        WSASetLastError(0);
        WSADATA data{};
        ASSERT_EQ(WSAStartup(c.requested, &data), c.result);
        if (c.result == 0) {
            EXPECT_EQ(data.wVersion, c.served);
            EXPECT_EQ(WSACleanup(), 0);
        } else {
            // As on Windows, a refused start-up sets no last error and is not counted: the
            // caller must act on the result itself.
            EXPECT_EQ(WSAGetLastError(), 0);
            EXPECT_EQ(WSACleanup(), SOCKET_ERROR);
        }
    }
}

TEST(NetLastError, IsPerThread) {
    WSASetLastError(12345);
    int seenByOther = -1;
    std::thread other([&] {
        seenByOther = WSAGetLastError();
        WSASetLastError(777);
    });
    other.join();
    EXPECT_EQ(seenByOther, 0);
    EXPECT_EQ(WSAGetLastError(), 12345);
    WSASetLastError(0);
}

TEST(NetSockets, CloseOfAHandleThatIsNotOpenFails) {
    SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_NE(s, INVALID_SOCKET);
    EXPECT_EQ(closesocket(s), 0);
    EXPECT_EQ(closesocket(s), SOCKET_ERROR);
}

TEST(NetSockets, SendToResetPeerFailsWithoutEndingTheProcess) {
    WSADATA data;
    ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
    SOCKET listener = INVALID_SOCKET;
    SOCKET client = INVALID_SOCKET;
    SOCKET server = INVALID_SOCKET;
    ASSERT_NO_FATAL_FAILURE(ConnectedPair(&listener, &client, &server));

    // A zero linger time makes the close send a reset.
    linger off{};
    off.l_onoff = 1;
    off.l_linger = 0;
    ASSERT_EQ(
        setsockopt(client, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&off), sizeof(off)),
        0);
    ASSERT_EQ(closesocket(client), 0);

    // Wait for the reset. The first send that fails only learns of it (ECONNRESET, no
    // signal); the next one writes to a connection known to be broken, which raises SIGPIPE:
    // without it ignored the process would end there.
    WSAPOLLFD entry{};
    entry.fd = server;
    entry.events = POLLRDNORM;
    WSAPoll(&entry, 1, 10000);
    const char byte = 'x';
    ssize_t result = 0;
    for (int i = 0; i < 3 && result >= 0; ++i) {
        result = send(server, &byte, 1, 0);
    }
    ASSERT_LT(result, 0);
    result = send(server, &byte, 1, 0);
    const int error = errno;
    EXPECT_LT(result, 0);
    EXPECT_EQ(error, EPIPE);
    EXPECT_FALSE(SocketWouldBlock()) << "a broken connection is no reason to wait";

    closesocket(server);
    closesocket(listener);
    EXPECT_EQ(WSACleanup(), 0);
}

// A non-blocking send fails with would-block, as on Windows, once the connection holds all
// it can; the mode switch is undone as well.
TEST(NetSockets, NonBlockingSendOnAFullConnectionWouldBlock) {
    SOCKET listener = INVALID_SOCKET;
    SOCKET client = INVALID_SOCKET;
    SOCKET server = INVALID_SOCKET;
    ASSERT_NO_FATAL_FAILURE(ConnectedPair(&listener, &client, &server));

    ASSERT_TRUE(SetNonBlocking(server, true));
    EXPECT_NE(fcntl(server, F_GETFL, 0) & O_NONBLOCK, 0);
    // The client never reads: sends go out until both ends' buffers are full.
    const std::vector<char> chunk(1 << 16, 'x');
    int64_t total = 0;
    ssize_t result = 0;
    for (int i = 0; i < 100000 && result >= 0; ++i) {
        result = send(server, chunk.data(), chunk.size(), 0);
        if (result > 0) {
            total += result;
        }
    }
    EXPECT_GT(total, 0);
    EXPECT_EQ(result, SOCKET_ERROR);
    EXPECT_TRUE(SocketWouldBlock()) << errno;
    // A full connection is not writable.
    WSAPOLLFD entry{};
    entry.fd = server;
    entry.events = POLLWRNORM;
    WSAPoll(&entry, 1, 0);
    EXPECT_EQ(entry.revents & POLLWRNORM, 0);

    ASSERT_TRUE(SetNonBlocking(server, false));
    EXPECT_EQ(fcntl(server, F_GETFL, 0) & O_NONBLOCK, 0);
    closesocket(client);
    closesocket(server);
    closesocket(listener);
}

void NoteSignal(int) {}

// A signal caught while a poll waits (a handler without SA_RESTART, which makes poll() fail
// with EINTR) must not end the wait before its time, as it does not on Windows.
TEST(NetSockets, PollWaitsItsWholeTimeThroughSignals) {
    struct sigaction note {};
    note.sa_handler = NoteSignal;
    sigemptyset(&note.sa_mask);
    struct sigaction old {};
    ASSERT_EQ(sigaction(SIGUSR1, &note, &old), 0);

    SOCKET listener = INVALID_SOCKET;
    SOCKET client = INVALID_SOCKET;
    SOCKET server = INVALID_SOCKET;
    ASSERT_NO_FATAL_FAILURE(ConnectedPair(&listener, &client, &server));

    // Signals every 100 ms at the waiting thread, while nothing comes to read.
    const pthread_t waiter = pthread_self();
    std::atomic<bool> done{false};
    std::thread signaller([&] {
        while (!done.load()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            if (!done.load()) {
                pthread_kill(waiter, SIGUSR1);
            }
        }
    });
    WSAPOLLFD entry{};
    entry.fd = server;
    entry.events = POLLRDNORM;
    const auto start = std::chrono::steady_clock::now();
    const int result = WSAPoll(&entry, 1, 700);
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    done.store(true);
    signaller.join();
    EXPECT_EQ(result, 0);
    EXPECT_EQ(entry.revents, 0);
    EXPECT_GE(elapsed, 0.7);
    EXPECT_LT(elapsed, 1.5);

    // Data that comes between the signals still ends the wait at once.
    ASSERT_EQ(send(client, "x", 1, 0), 1);
    entry.revents = 0;
    EXPECT_EQ(WSAPoll(&entry, 1, 10000), 1);
    EXPECT_NE(entry.revents & POLLRDNORM, 0);

    sigaction(SIGUSR1, &old, nullptr);
    closesocket(client);
    closesocket(server);
    closesocket(listener);
}

// Another thread ends an accept that waits on the listening socket: with shutdown alone (what
// Linux itself needs), and, as on Windows, with closesocket alone.
TEST(NetSockets, BlockedAcceptIsEndedFromAnotherThread) {
    struct Case {
        const char* what;
        bool byShutdown;  // otherwise by closesocket
    };
    const Case cases[] = {
        {"shutdown alone", true},
        {"closesocket alone", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        uint16_t port = 0;
        SOCKET listener = ListenOnLoopback(&port);
        ASSERT_NE(listener, INVALID_SOCKET);

        // The waiter's state is shared, so that a waiter never woken can be left behind.
        auto accepted = std::make_shared<std::promise<SOCKET>>();
        std::future<SOCKET> result = accepted->get_future();
        std::thread waiter(
            [accepted, listener] { accepted->set_value(accept(listener, nullptr, nullptr)); });

        // Give the waiter time to block in accept; if it has not yet, accept fails at once.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        if (c.byShutdown) {
            EXPECT_EQ(shutdown(listener, SD_BOTH), 0);
        } else {
            EXPECT_EQ(closesocket(listener), 0);
        }
        if (result.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            waiter.detach();
            FAIL() << "the blocked accept was not ended";
        }
        waiter.join();
        EXPECT_EQ(result.get(), INVALID_SOCKET);
        if (c.byShutdown) {
            EXPECT_EQ(closesocket(listener), 0);
        }
    }
}

TEST(NetSockets, PollReportsAnEndedConnectionAsHungUpNotReadable) {
    WSADATA data;
    ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
    uint16_t port = 0;
    SOCKET listener = ListenOnLoopback(&port);
    ASSERT_NE(listener, INVALID_SOCKET);

    struct Case {
        const char* what;
        bool sendByte;
        bool reset;
        short expectedRead;  // POLLRDNORM or 0
    };
    const Case cases[] = {
        {"peer closed, nothing left to read", false, false, 0},
        {"peer closed after a byte that is still unread", true, false, POLLRDNORM},
        {"peer reset the connection", false, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SOCKET client = ConnectToLoopback(port);
        ASSERT_NE(client, INVALID_SOCKET);
        SOCKET server = accept(listener, nullptr, nullptr);
        ASSERT_NE(server, INVALID_SOCKET);
        if (c.sendByte) {
            ASSERT_EQ(send(client, "x", 1, 0), 1);
        }
        if (c.reset) {
            linger off{1, 0};
            setsockopt(client, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&off),
                       sizeof off);
        }
        closesocket(client);

        WSAPOLLFD entry{};
        entry.fd = server;
        entry.events = POLLRDNORM;
        WSAPoll(&entry, 1, 10000);
        EXPECT_EQ(entry.events, POLLRDNORM) << "the caller's request is left as it was";
        EXPECT_EQ(entry.revents & POLLRDNORM, c.expectedRead);
        if (c.expectedRead == 0) {
            EXPECT_NE(entry.revents & POLLHUP, 0);
        }
        closesocket(server);
    }
    closesocket(listener);
    EXPECT_EQ(WSACleanup(), 0);
}

}  // namespace

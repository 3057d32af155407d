// Hostile clients against build/Tolvaneer on 127.0.0.1: a flood of connections beside a real
// exchange, a client that announces more than it sends, one that resets its connection in the
// middle of a message, and one that never reads the answer. Each test has its own free port
// and temporary folder; every run must end, with a code of the program's table.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/exit_codes.h"
#include "tests/hostile/hostile_support.h"
#include "tests/support/expect.h"
#include "tests/support/kx_client.h"
#include "tests/support/loopback.h"
#include "tests/support/program_run.h"

namespace hostile {
namespace {

// 200 extra connections arrive while the server serves its one client: they wait unanswered
// in the backlog, the exchange completes with the right secret, and the server ends with 0.
TEST(HostileClients, FloodOfConnectionsDoesNotDisturbTheExchange) {
    ProgramRun run;
    ASSERT_TRUE(run.StartListening({"-TimeOut=10"})) << run.Proc().Stderr();
    const uint16_t port = run.Port();

    ClientExchange ex;
    ASSERT_TRUE(blackbox::PrepareHello(KxMethod::kX25519, "", &ex));
    TcpClient client;
    ASSERT_TRUE(run.Connect(&client));

    std::vector<std::unique_ptr<TcpClient>> flood;
    for (int i = 0; i < 200; ++i) {
        flood.push_back(std::unique_ptr<TcpClient>(new TcpClient()));
        ASSERT_TRUE(flood.back()->Connect(port)) << "flood connection " << i;
    }

    ASSERT_TRUE(client.SendAll(ex.hello));
    bool ended = false;
    const Bytes answer = client.ReceiveUntilClosed(15000, &ended);
    ASSERT_TRUE(ended);
    std::string why;
    ASSERT_TRUE(blackbox::FinishExchange(answer, "", &ex, &why)) << why;

    const ExitStatus st = run.Finish();
    ASSERT_TRUE(st.exited) << blackbox::Describe(st);
    EXPECT_EQ(st.code, kExitOk) << run.Proc().Stderr();
    ASSERT_NO_FATAL_FAILURE(blackbox::ExpectStoredSecret(run.Dir(), ex.secret));

    // None of the flood was served: each connection ends with the process, empty.
    for (size_t i = 0; i < flood.size(); ++i) {
        bool floodEnded = false;
        const Bytes got = flood[i]->ReceiveUntilClosed(5000, &floodEnded);
        EXPECT_TRUE(floodEnded) << "flood connection " << i;
        EXPECT_EQ(blackbox::Hex(got), "") << "flood connection " << i;
    }
}

// A header that announces 65535 key bytes, followed by a few: the server waits out its time
// limit for the rest and ends with "Invalid data length" (16), not earlier than the limit
// allows (the clock counts whole seconds) and not long after it.
TEST(HostileClients, HugeAnnouncedKeyIsWaitedForThenRefused) {
    ProgramRun run;
    ASSERT_TRUE(run.StartListening({"-TimeOut=2"})) << run.Proc().Stderr();

    TcpClient client;
    ASSERT_TRUE(run.Connect(&client));
    const Clock::time_point sent = Clock::now();
    ASSERT_TRUE(client.SendAll(blackbox::KxMessage("KX", "X2", 65535, Bytes(12, 0x30))));

    const ExitStatus st = run.Finish();
    const double elapsed = SecondsSince(sent);
    ASSERT_TRUE(st.exited) << blackbox::Describe(st);
    EXPECT_EQ(st.code, kExitInvalidDataLength);
    EXPECT_NE(run.Proc().Stderr().find("Invalid data length\n"), std::string::npos)
        << run.Proc().Stderr();
    EXPECT_GE(elapsed, 1.0) << "ended before the time limit";
    EXPECT_LT(elapsed, 15.0) << "held far beyond the time limit";
    EXPECT_EQ(SecretFilesVerdict(run.Dir(), st.code, true), "");
}

// A connection reset while the server still reads a message ends the run at once with the
// step's code, far inside a long time limit: the server must not wait for bytes that can
// never come.
TEST(HostileClients, ResetInTheMiddleOfAMessageEndsTheRunAtOnce) {
    struct ResetCase {
        const char* name;
        size_t sentBeforeReset;  // bytes of a valid X25519 message (50 bytes)
        int code;
        const char* message;
    };
    const ResetCase cases[] = {
        // A reset taken for silence would hold the server for the whole time limit.
        {"3 of 6 header bytes", 3, kExitNotEnoughData, "Not enough data\n"},
        // The same in the key bytes, after a complete header.
        {"header and 20 key bytes", 26, kExitInvalidDataLength, "Invalid data length\n"},
    };
    for (const ResetCase& c : cases) {
        SCOPED_TRACE(c.name);
        ClientExchange ex;
        ASSERT_TRUE(blackbox::PrepareHello(KxMethod::kX25519, "", &ex));
        ASSERT_EQ(ex.hello.size(), 50u);
        ProgramRun run;
        ASSERT_TRUE(run.StartListening({"-TimeOut=30"})) << run.Proc().Stderr();

        TcpClient client;
        ASSERT_TRUE(run.Connect(&client));
        ASSERT_TRUE(client.SendAll(
            Bytes(ex.hello.begin(), ex.hello.begin() + static_cast<long>(c.sentBeforeReset))));
        // Let the bytes arrive before the reset, so that the server has them in hand.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const Clock::time_point reset = Clock::now();
        client.Reset();

        const ExitStatus st = run.Finish(40000);
        const double elapsed = SecondsSince(reset);
        ASSERT_TRUE(st.exited) << blackbox::Describe(st);
        EXPECT_EQ(st.code, c.code);
        EXPECT_NE(run.Proc().Stderr().find(c.message), std::string::npos) << run.Proc().Stderr();
        EXPECT_LT(elapsed, 15.0) << "waited on a connection that was reset";
        EXPECT_EQ(SecretFilesVerdict(run.Dir(), st.code, true), "");
    }
}

// A client that sends a valid message and never reads the answer, with the smallest receive
// buffer the system allows: the server completes (the answer fits the connection's buffers)
// or fails with a code of the table, and never stays beyond its time limit.
TEST(HostileClients, ClientThatNeverReadsTheAnswerCannotHoldTheServer) {
    const KxMethod methods[] = {KxMethod::kDH, KxMethod::kEC, KxMethod::kX25519, KxMethod::kX448};
    for (KxMethod method : methods) {
        SCOPED_TRACE(MethodOption(method));
        ClientExchange ex;
        ASSERT_TRUE(blackbox::PrepareHello(method, "prime256v1", &ex));
        ProgramRun run;
        ASSERT_TRUE(run.StartListening({MethodOption(method), "-TimeOut=2"}))
            << run.Proc().Stderr();
        const uint16_t port = run.Port();

        TcpClient client;
        ASSERT_TRUE(client.Connect(port, 1));  // a receive buffer raised to the system's minimum
        ASSERT_TRUE(client.SendAll(ex.hello));

        const Clock::time_point sent = Clock::now();
        const ExitStatus st = run.Finish(30000);
        const double elapsed = SecondsSince(sent);
        client.Close();
        EXPECT_TRUE(EndedWithTableCode(st)) << blackbox::Describe(st);
        EXPECT_LT(elapsed, 15.0) << "held by a client that does not read";
        EXPECT_EQ(SecretFilesVerdict(run.Dir(), st.code, true), "");
    }
}

}  // namespace
}  // namespace hostile

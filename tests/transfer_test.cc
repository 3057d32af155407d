// The exchange on the wire: the server's answer byte for byte, the transfer time limit, how the
// client's bytes may be split or padded, a second client, and clients that go away early.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/exit_codes.h"
#include "tests/support/expect.h"
#include "tests/support/kx_client.h"
#include "tests/support/loopback.h"
#include "tests/support/program_run.h"

namespace blackbox {
namespace {

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

struct AnswerCase {
    std::vector<std::string> args;
    KxMethod method;
    std::string curve;
    std::string code;
    size_t length;       // whole answer; 0: the DH key's length varies
    std::string prefix;  // hex of the answer's first bytes
    size_t rawLength;    // raw shared value; 0: at most 256 (DH, unpadded)
};

TEST(BlackboxTransfer, ServerAnswersWithOneKxMessageOfItsOwnMethod) {
    // clang-format off
    const AnswerCase cases[] = {
        // Wrong code, length or key encoding for X25519. Expected: "KX" "X2" 00 2C, then the
        // SubjectPublicKeyInfo prefix of RFC 8410 section 10.1.
        {{}, KxMethod::kX25519, "", "X2", 50,
         "4B585832002C" "302A300506032B656E032100", 32},
        // The same for X448 (RFC 8410: OID 1.3.101.111, a 56-byte key).
        {{"-X448"}, KxMethod::kX448, "", "X4", 74,
         "4B5858340044" "3042300506032B656F033900", 56},
        // The same for EC: id-ecPublicKey with prime256v1 and an uncompressed point (RFC 5480
        // section 2.1.1, SEC 1 section 2.3.3).
        {{"-EC=prime256v1"}, KxMethod::kEC, "prime256v1", "EC", 97,
         "4B584543005B" "3059301306072A8648CE3D020106082A8648CE3D03010703420004", 32},
        // Another curve than the one asked for; its x-coordinate is 66 bytes.
        {{"-EC=secp521r1"}, KxMethod::kEC, "secp521r1", "EC", 164, "4B58454300", 66},
        // A DH key of another type or group than X9.42 on RFC 5114; its length varies.
        {{"-DH"}, KxMethod::kDH, "", "DH", 0, "4B584448", 0},
    };
    // clang-format on
    for (const AnswerCase& c : cases) {
        SCOPED_TRACE(c.code + " " + c.curve);
        ProgramRun run;
        ASSERT_TRUE(run.StartListening(c.args)) << run.Proc().Stderr();
        const uint16_t port = run.Port();
        ClientExchange ex;
        std::string why;
        ASSERT_TRUE(RunClient(port, c.method, c.curve, "", &ex, &why)) << why;
        const ExitStatus st = run.Finish();
        ASSERT_TRUE(st.exited) << Describe(st);
        EXPECT_EQ(st.code, kExitOk);

        EXPECT_EQ(ex.serverCode, c.code);
        const std::string hex = Hex(ex.answer, HexCase::kUpper);
        EXPECT_EQ(hex.substr(0, c.prefix.size()), c.prefix);
        if (c.length != 0) {
            EXPECT_EQ(ex.answer.size(), c.length);
        } else {
            // SubjectPublicKeyInfo with p, g, q and the public value: 842 or 843 bytes, fewer
            // only when the value has leading zero bytes.
            EXPECT_LE(ex.answer.size(), 6u + 843u);
            EXPECT_GE(ex.answer.size(), 6u + 800u);
            EXPECT_TRUE(IsRfc5114DhKey(ex.serverKey.get()));
        }
        if (c.rawLength != 0) {
            EXPECT_EQ(ex.raw.size(), c.rawLength);
        } else {
            EXPECT_LE(ex.raw.size(), 256u);
        }
        // And the server holds the same secret as the client.
        ASSERT_NO_FATAL_FAILURE(ExpectStoredSecret(run.Dir(), ex.secret));
    }
}

struct TimeLimitCase {
    const char* name;
    const char* timeOut;  // the -TimeOut argument
    size_t keep;  // bytes of a 44-byte-key message that the client sends before going silent
    int code;
    std::string message;
    double limit;  // seconds
};

TEST(BlackboxTransfer, SilentClientIsDroppedAfterTheTimeLimit) {
    const TimeLimitCase cases[] = {
        // The header receive must give up after -TimeOut, not wait for ever, and not before
        // its time as a clock of whole seconds does.
        {"3 header bytes", "-TimeOut=1", 3, kExitNotEnoughData, "Not enough data\n", 1.0},
        // The key receive has a limit of its own.
        {"40 of 44 key bytes", "-TimeOut=2", 46, kExitInvalidDataLength, "Invalid data length\n",
         2.0},
        // Just outside the setting's range, 0 and 61 fall back to 7 (not to no limit, no wait
        // or 61); its upper bound 60 holds: a silent client is still waited for after 7 s.
        {"-TimeOut=0", "-TimeOut=0", 3, kExitNotEnoughData, "Not enough data\n", 7.0},
        {"-TimeOut=61", "-TimeOut=61", 3, kExitNotEnoughData, "Not enough data\n", 7.0},
        {"-TimeOut=60", "-TimeOut=60", 3, kExitNotEnoughData, "Not enough data\n", 60.0},
    };
    struct Running {
        ProgramRun run;
        TcpClient client;
        ClientExchange ex;
        Clock::time_point start;
    };
    const auto start = [](const TimeLimitCase& c, Running& r) {
        ASSERT_TRUE(PrepareHello(KxMethod::kX25519, "", &r.ex));
        const Bytes part(r.ex.hello.begin(), r.ex.hello.begin() + static_cast<long>(c.keep));
        ASSERT_TRUE(r.run.StartListening({c.timeOut})) << r.run.Proc().Stderr();
        // Before the connection, so that the receive (which starts at the accept) cannot have
        // started earlier.
        r.start = Clock::now();
        ASSERT_TRUE(r.run.Connect(&r.client));
        ASSERT_TRUE(r.client.SendAll(part));
    };
    const auto judge = [](const TimeLimitCase& c, Running& r) {
        if (c.limit > 10) {
            // Past the default limit it still waits, and takes the rest of the message.
            std::this_thread::sleep_until(r.start + std::chrono::seconds(9));
            ASSERT_TRUE(r.client.SendAll(
                Bytes(r.ex.hello.begin() + static_cast<long>(c.keep), r.ex.hello.end())));
            ExpectServed(r.run, r.client, "", &r.ex);
            return;
        }
        const ExitStatus st = r.run.Finish();
        const double elapsed = SecondsSince(r.start);
        ASSERT_TRUE(st.exited) << Describe(st);
        EXPECT_EQ(st.code, c.code);
        EXPECT_EQ(r.run.Proc().Stderr(), kNoPassWarning + c.message);
        // No earlier than the limit, and well before one more second.
        EXPECT_GE(elapsed, c.limit);
        EXPECT_LE(elapsed, c.limit + 0.8);
    };
    // The short limits one after the other; the long ones side by side, so that they cost
    // their time once. Those are judged in the order of their start and limit, so each is
    // waited for before it can have ended.
    std::vector<std::unique_ptr<Running>> longRuns;
    for (const TimeLimitCase& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.limit > 2) {
            longRuns.push_back(std::make_unique<Running>());
            ASSERT_NO_FATAL_FAILURE(start(c, *longRuns.back()));
            continue;
        }
        Running r;
        ASSERT_NO_FATAL_FAILURE(start(c, r));
        judge(c, r);
    }
    size_t next = 0;
    for (const TimeLimitCase& c : cases) {
        if (c.limit <= 2)
            continue;
        SCOPED_TRACE(c.name);
        judge(c, *longRuns[next++]);
    }
}

struct SlowClientCase {
    const char* name;
    const char* timeOut;
    int32_t firstDelayMs;  // after the connection line, before the first piece
    int32_t piece;         // bytes of the first piece; the rest follows after pieceDelayMs
    int32_t pieceDelayMs;
    int runs;
};

TEST(BlackboxTransfer, SlowClientWithinEachLimitIsServed) {
    const SlowClientCase cases[] = {
        // Half a header 400 ms in, the rest 100 ms later: well inside a 1 s limit, but a limit
        // counted in whole seconds of the calendar clock ends at the next second whenever the
        // first piece comes after it turned, so a few runs out of many fail.
        {"two pieces 100 ms apart, -TimeOut=1", "-TimeOut=1", 400, 3, 100, 12},
        // The header 1.2 s in and the key 1.2 s after it: each receive keeps to its own 2 s
        // limit, and only a key receive that went on with the header's limit runs out.
        {"header and key 1.2 s apart, -TimeOut=2", "-TimeOut=2", 1200, 6, 1200, 1},
    };
    for (const SlowClientCase& c : cases) {
        SCOPED_TRACE(c.name);
        for (int i = 0; i < c.runs; ++i) {
            SCOPED_TRACE("run " + std::to_string(i));
            ClientExchange ex;
            ASSERT_TRUE(PrepareHello(KxMethod::kX25519, "", &ex));
            ProgramRun run;
            ASSERT_TRUE(run.StartListening({c.timeOut})) << run.Proc().Stderr();
            TcpClient client;
            ASSERT_TRUE(run.Connect(&client));
            std::this_thread::sleep_for(std::chrono::milliseconds(c.firstDelayMs));
            ASSERT_TRUE(client.SendInPieces(ex.hello, {c.piece}, c.pieceDelayMs));
            ASSERT_NO_FATAL_FAILURE(ExpectServed(run, client, "", &ex));
        }
    }
}

struct FramingCase {
    const char* name;
    std::vector<int32_t> pieces;  // sizes of the first pieces, a second apart; empty: one piece
    size_t padInside;             // junk after the key, counted in the announced length
    size_t trailing;              // junk after the whole message
};

TEST(BlackboxTransfer, ClientBytesAreCountedNotSegments) {
    const FramingCase cases[] = {
        // Header and key in one segment must be split by count.
        {"one piece", {}, 0, 0},
        // "KXX", then the rest of the header with the start of the key, then the rest: a server
        // that took one read for the header, or one for the key, would fail.
        {"pieces a second apart", {3, 25}, 0, 0},
        // Bytes after the key's encoding inside the announced length are ignored.
        {"padding inside the length", {}, 8, 0},
        // Bytes after the announced length are never read.
        {"bytes after the message", {}, 0, 16},
    };
    for (const FramingCase& c : cases) {
        SCOPED_TRACE(c.name);
        ClientExchange ex;
        ASSERT_TRUE(PrepareHello(KxMethod::kX25519, "", &ex));
        Bytes der;
        ASSERT_TRUE(EncodePublic(ex.own.get(), &der));
        der.insert(der.end(), c.padInside, 0x5A);
        Bytes message = KxMessage("X2", der);
        message.insert(message.end(), c.trailing, 0xA5);

        ProgramRun run;
        ASSERT_TRUE(run.StartListening({"-TimeOut=4", "-Seed=framing"})) << run.Proc().Stderr();
        const uint16_t port = run.Port();
        TcpClient client;
        ASSERT_TRUE(client.Connect(port));
        ASSERT_TRUE(client.SendInPieces(message, c.pieces, 1000));
        ASSERT_NO_FATAL_FAILURE(ExpectServed(run, client, "framing", &ex));
        ASSERT_NO_FATAL_FAILURE(ExpectStoredSecret(run.Dir(), ex.secret));
    }
}

TEST(BlackboxTransfer, SecondClientIsNeverAnswered) {
    ProgramRun run;
    ASSERT_TRUE(run.StartListening({"-TimeOut=5"})) << run.Proc().Stderr();
    const uint16_t port = run.Port();

    ClientExchange first;
    ASSERT_TRUE(PrepareHello(KxMethod::kX25519, "", &first));
    TcpClient one;
    ASSERT_TRUE(one.Connect(port));
    // Once the first is accepted, the second can only wait in the backlog.
    ASSERT_TRUE(run.Proc().WaitFor(ChildProcess::kStdout, ConnectionLine(), kStartLimitMs));
    const Bytes head(first.hello.begin(), first.hello.begin() + 3);
    const Bytes rest(first.hello.begin() + 3, first.hello.end());
    ASSERT_TRUE(one.SendAll(head));

    ClientExchange second;
    ASSERT_TRUE(PrepareHello(KxMethod::kX25519, "", &second));
    TcpClient two;
    ASSERT_TRUE(two.Connect(port));
    ASSERT_TRUE(two.SendAll(second.hello));

    ASSERT_TRUE(one.SendAll(rest));
    ASSERT_NO_FATAL_FAILURE(ExpectServed(run, one, "", &first));
    ASSERT_NO_FATAL_FAILURE(ExpectStoredSecret(run.Dir(), first.secret));
    // One connection line only, and nothing at all for the second client.
    const std::string out = run.Proc().Stdout();
    EXPECT_EQ(out.find("Incoming connection"), out.rfind("Incoming connection"));
    bool ended = false;
    const Bytes other = two.ReceiveUntilClosed(5000, &ended);
    EXPECT_TRUE(ended);
    EXPECT_EQ(Hex(other), "");
}

struct EarlyLeaveCase {
    const char* name;
    KxMethod method;
    std::string args;
    bool reset;  // reset the connection right after sending; else keep it and never read
};

TEST(BlackboxTransfer, ClientThatStopsReadingNeverKillsTheServer) {
    const EarlyLeaveCase cases[] = {
        // The answer fits the socket's buffer: the run completes without the client reading.
        {"never reads", KxMethod::kX25519, "-X25519", false},
        // A reset before the answer: the send may fail ("Unable to send data") or the answer
        // may already be on its way, but a write to a reset connection must never end the
        // process by SIGPIPE. DH takes longest to check the key, so its reset comes first.
        {"reset, DH", KxMethod::kDH, "-DH", true},
        {"reset, EC", KxMethod::kEC, "-EC", true},
        {"reset, X25519", KxMethod::kX25519, "-X25519", true},
    };
    for (const EarlyLeaveCase& c : cases) {
        SCOPED_TRACE(c.name);
        ClientExchange ex;
        ASSERT_TRUE(PrepareHello(c.method, "prime256v1", &ex));
        ProgramRun run;
        ASSERT_TRUE(run.StartListening({c.args, "-TimeOut=2"})) << run.Proc().Stderr();
        const uint16_t port = run.Port();
        TcpClient client;
        ASSERT_TRUE(client.Connect(port));
        ASSERT_TRUE(client.SendAll(ex.hello));
        if (c.reset)
            client.Reset();
        const ExitStatus st = run.Finish();
        ASSERT_TRUE(st.exited) << Describe(st);
        const bool dat = PathExists(run.Dir().File("Tolvaneer.dat"));
        if (c.reset && st.code == kExitSendFailed) {
            EXPECT_EQ(run.Proc().Stderr(), std::string(kNoPassWarning) + "Unable to send data\n");
            EXPECT_FALSE(dat);
        } else {
            EXPECT_EQ(st.code, kExitOk) << run.Proc().Stderr();
            EXPECT_TRUE(dat);
        }
    }
}

}  // namespace
}  // namespace blackbox

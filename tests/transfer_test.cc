// The exchange on the wire: the server's answer byte for byte, the transfer time limit, how the
// client's bytes may be split or padded, a second client, and clients that go away early.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/kx_client.h"
#include "support/loopback.h"
#include "support/program_run.h"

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
        const uint16_t port = FreePort();
        ASSERT_NE(port, 0);
        ProgramRun run;
        ASSERT_TRUE(run.StartListening(port, c.args)) << run.Proc().Stderr();
        ClientExchange ex;
        std::string why;
        ASSERT_TRUE(RunClient(port, c.method, c.curve, "", &ex, &why)) << why;
        const ExitStatus st = run.Finish();
        ASSERT_TRUE(st.exited) << Describe(st);
        EXPECT_EQ(st.code, 0);

        EXPECT_EQ(ex.serverCode, c.code);
        const std::string hex = Hex(ex.answer);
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
        Bytes stored;
        ASSERT_TRUE(ReadUnprotectedSecret(run.Dir(), &stored));
        EXPECT_EQ(Hex(stored), Hex(ex.secret));
    }
}

struct TimeLimitCase {
    const char* name;
    size_t keep;  // bytes of a 44-byte-key message that the client sends before going silent
    int code;
    std::string message;
};

TEST(BlackboxTransfer, SilentClientIsDroppedAfterTheTimeLimit) {
    const TimeLimitCase cases[] = {
        // The header receive must give up after -TimeOut, not wait for ever.
        {"3 header bytes", 3, 12, "Not enough data\n"},
        // The key receive has a limit of its own.
        {"40 of 44 key bytes", 46, 16, "Invalid data length\n"},
    };
    for (const TimeLimitCase& c : cases) {
        SCOPED_TRACE(c.name);
        ClientExchange ex;
        ASSERT_TRUE(PrepareHello(KxMethod::kX25519, "", &ex));
        const Bytes part(ex.hello.begin(), ex.hello.begin() + static_cast<long>(c.keep));
        const uint16_t port = FreePort();
        ASSERT_NE(port, 0);
        ProgramRun run;
        ASSERT_TRUE(run.StartListening(port, {"-TimeOut=2"})) << run.Proc().Stderr();
        TcpClient client;
        ASSERT_TRUE(client.Connect(port));
        ASSERT_TRUE(run.Proc().WaitFor(ChildProcess::kStdout, ConnectionLine(), kStartLimitMs));
        ASSERT_TRUE(client.SendAll(part));
        const Clock::time_point sent = Clock::now();
        const ExitStatus st = run.Finish();
        const double elapsed = SecondsSince(sent);
        ASSERT_TRUE(st.exited) << Describe(st);
        EXPECT_EQ(st.code, c.code);
        EXPECT_EQ(run.Proc().Stderr(), kNoPassWarning + c.message);
        // A 2-second limit on a clock of whole seconds ends between 1 and 2 seconds after the
        // receive began; the bounds leave room for a busy machine.
        EXPECT_GT(elapsed, 0.95);
        EXPECT_LE(elapsed, 3.5);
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

        const uint16_t port = FreePort();
        ASSERT_NE(port, 0);
        ProgramRun run;
        ASSERT_TRUE(run.StartListening(port, {"-TimeOut=4", "-Seed=framing"}))
            << run.Proc().Stderr();
        TcpClient client;
        ASSERT_TRUE(client.Connect(port));
        ASSERT_TRUE(client.SendInPieces(message, c.pieces, 1000));
        bool ended = false;
        const Bytes answer = client.ReceiveUntilClosed(kRunLimitMs, &ended);
        const ExitStatus st = run.Finish();
        ASSERT_TRUE(st.exited) << Describe(st);
        EXPECT_EQ(st.code, 0) << run.Proc().Stderr();
        EXPECT_TRUE(ended);
        std::string why;
        ASSERT_TRUE(FinishExchange(answer, "framing", &ex, &why)) << why << " " << Hex(answer);
        Bytes stored;
        ASSERT_TRUE(ReadUnprotectedSecret(run.Dir(), &stored));
        EXPECT_EQ(Hex(stored), Hex(ex.secret));
    }
}

TEST(BlackboxTransfer, SecondClientIsNeverAnswered) {
    const uint16_t port = FreePort();
    ASSERT_NE(port, 0);
    ProgramRun run;
    ASSERT_TRUE(run.StartListening(port, {"-TimeOut=5"})) << run.Proc().Stderr();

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
    bool ended = false;
    const Bytes answer = one.ReceiveUntilClosed(kRunLimitMs, &ended);
    const ExitStatus st = run.Finish();
    ASSERT_TRUE(st.exited) << Describe(st);
    EXPECT_EQ(st.code, 0) << run.Proc().Stderr();
    std::string why;
    ASSERT_TRUE(FinishExchange(answer, "", &first, &why)) << why;
    Bytes stored;
    ASSERT_TRUE(ReadUnprotectedSecret(run.Dir(), &stored));
    EXPECT_EQ(Hex(stored), Hex(first.secret));
    // One connection line only, and nothing at all for the second client.
    const std::string out = run.Proc().Stdout();
    EXPECT_EQ(out.find("Incoming connection"), out.rfind("Incoming connection"));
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
        const uint16_t port = FreePort();
        ASSERT_NE(port, 0);
        ProgramRun run;
        ASSERT_TRUE(run.StartListening(port, {c.args, "-TimeOut=2"})) << run.Proc().Stderr();
        TcpClient client;
        ASSERT_TRUE(client.Connect(port));
        ASSERT_TRUE(client.SendAll(ex.hello));
        if (c.reset)
            client.Reset();
        const ExitStatus st = run.Finish();
        ASSERT_TRUE(st.exited) << Describe(st);
        const bool dat = PathExists(run.Dir().File("Tolvaneer.dat"));
        if (c.reset && st.code == 21) {
            EXPECT_EQ(run.Proc().Stderr(), std::string(kNoPassWarning) + "Unable to send data\n");
            EXPECT_FALSE(dat);
        } else {
            EXPECT_EQ(st.code, 0) << run.Proc().Stderr();
            EXPECT_TRUE(dat);
        }
    }
}

}  // namespace
}  // namespace blackbox

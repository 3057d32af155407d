// Clients that break the exchange: each failing step must end the run with its own message and
// exit code, send the client nothing, and write no file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/exit_codes.h"
#include "tests/support/kx_client.h"
#include "tests/support/loopback.h"
#include "tests/support/program_run.h"

namespace blackbox {
namespace {

// The key a faulty client puts in its message.
enum class Key {
    kX25519,
    kX448,
    kDH,
    kEcSecp384r1,
    kGarbage,
    kX25519ZeroPoint,  // the all-zero X25519 public key, a point of small order
    kDhOne,
    kDhPMinusOne,
    kDhTwo,
    // prime256v1 and secp384r1 keys whose curve is spelled out (explicit parameters) instead
    // of named, with the curve's cofactor, without one, and with the order as cofactor.
    kExplicitP256,
    kExplicitP256NoCofactor,
    kExplicitP256OrderCofactor,
    kExplicitP384,
    kExplicitP384NoCofactor,
    kExplicitP384OrderCofactor,
    // DH keys with a 32768-bit modulus (not a prime), X9.42 (with a q as long as p) and PKCS#3.
    kHugeDhX942,
    kHugeDhPkcs3,
};

constexpr int kHugeDhBits = 32768;

bool KeyDer(Key kind, Bytes* der) {
    PKeyPtr key;
    switch (kind) {
        case Key::kGarbage:
            *der = Bytes(44, 0x41);
            return true;
        case Key::kX25519:
            return FreshPublicDer(KxMethod::kX25519, "", der);
        case Key::kX448:
            return FreshPublicDer(KxMethod::kX448, "", der);
        case Key::kDH:
            return FreshPublicDer(KxMethod::kDH, "", der);
        case Key::kEcSecp384r1:
            return FreshPublicDer(KxMethod::kEC, "secp384r1", der);
        case Key::kX25519ZeroPoint:
            // The X25519 SubjectPublicKeyInfo prefix of RFC 8410 section 10.1, then 32 zeros.
            *der = {0x30, 0x2A, 0x30, 0x05, 0x06, 0x03, 0x2B, 0x65, 0x6E, 0x03, 0x21, 0x00};
            der->resize(44, 0x00);
            return true;
        case Key::kDhOne:
            return MakeForgedDhKey(ForgedDh::kOne, &key) && EncodePublic(key.get(), der);
        case Key::kDhPMinusOne:
            return MakeForgedDhKey(ForgedDh::kPMinusOne, &key) && EncodePublic(key.get(), der);
        case Key::kDhTwo:
            return MakeForgedDhKey(ForgedDh::kTwo, &key) && EncodePublic(key.get(), der);
        case Key::kExplicitP256:
            return MakeExplicitEcKey("prime256v1", ExplicitCofactor::kCorrect, &key, der);
        case Key::kExplicitP256NoCofactor:
            return MakeExplicitEcKey("prime256v1", ExplicitCofactor::kMissing, &key, der);
        case Key::kExplicitP256OrderCofactor:
            return MakeExplicitEcKey("prime256v1", ExplicitCofactor::kOrder, &key, der);
        case Key::kExplicitP384:
            return MakeExplicitEcKey("secp384r1", ExplicitCofactor::kCorrect, &key, der);
        case Key::kExplicitP384NoCofactor:
            return MakeExplicitEcKey("secp384r1", ExplicitCofactor::kMissing, &key, der);
        case Key::kExplicitP384OrderCofactor:
            return MakeExplicitEcKey("secp384r1", ExplicitCofactor::kOrder, &key, der);
        case Key::kHugeDhX942:
            return MakeHugeDhKey(kHugeDhBits, true, &key) && EncodePublic(key.get(), der);
        case Key::kHugeDhPkcs3:
            return MakeHugeDhKey(kHugeDhBits, false, &key) && EncodePublic(key.get(), der);
    }
    return false;
}

constexpr int32_t kAll = -1;

// After sending: keep the connection open and quiet, or end our sending direction.
enum class Then { kStaySilent, kHalfClose };

struct FaultCase {
    const char* name;
    std::vector<std::string> args;  // besides -LisPort and -TimeOut=1
    const char* tag;
    const char* code;
    int32_t announced;  // key length in the header; kAll: the key's real length
    Key key;
    int32_t keep;  // bytes of the whole message actually sent; kAll: all of them
    Then then;
    int exitCode;
    std::string message;
    bool libraryText;  // the library's error text follows as one more line
};

bool BuildFault(const FaultCase& c, Bytes* out) {
    Bytes der;
    if (!KeyDer(c.key, &der))
        return false;
    const uint32_t announced =
        static_cast<uint32_t>(c.announced == kAll ? static_cast<int32_t>(der.size()) : c.announced);
    Bytes m = KxMessage(c.tag, c.code, announced, der);
    if (c.keep != kAll && static_cast<size_t>(c.keep) < m.size())
        m.resize(static_cast<size_t>(c.keep));
    *out = std::move(m);
    return true;
}

std::string UsingLine(const std::vector<std::string>& args) {
    for (const std::string& a : args) {
        if (a == "-DH")
            return "Using DH\n";
        if (a == "-EC")
            return "Using EC=prime256v1\n";
        if (a.compare(0, 4, "-EC=") == 0)
            return "Using EC=" + a.substr(4) + "\n";
        if (a == "-X448")
            return "Using X448\n";
    }
    return "Using X25519\n";
}

// The library's one-line text: back-to-back "error:XXXXXXXX:..." entries. Each of these refusals
// queues at least one error, so the line is never empty here.
bool LooksLikeLibraryText(const std::string& line) {
    if (line.compare(0, 6, "error:") != 0 || line.size() < 15 || line[14] != ':')
        return false;
    for (size_t i = 6; i < 14; ++i) {
        if (!isxdigit(static_cast<unsigned char>(line[i])))
            return false;
    }
    return line.find('\n') == std::string::npos;
}

TEST(BlackboxExchangeFaults, EachFailingStepHasItsMessageAndCodeAndAnswersNothing) {
    const std::string noData = "Not enough data\n";
    const std::string badTag = "Unexpected protocol\n";
    const std::string badCode = "Unexpected method\n";
    const std::string mismatch = "Method mismatch\n";
    const std::string shortKey = "Invalid data length\n";
    const std::string badKey = "Invalid data\n";
    const Then silent = Then::kStaySilent;
    const Then halfClose = Then::kHalfClose;
    // clang-format off
    const FaultCase cases[] = {
        // A filter that compared nothing, or checked only before the connection line.
        {"other client than -ClientIP", {"-ClientIP=127.0.0.2"}, "KX", "X2", kAll, Key::kX25519,
         kAll, silent, kExitUnexpectedClient, "Unexpected client\n", false},
        // A silent client that holds the server beyond its time limit.
        {"nothing sent", {}, "KX", "X2", kAll, Key::kX25519, 0, silent, kExitNotEnoughData, noData,
         false},
        // A partial header taken as a whole one.
        {"3 header bytes, silence", {}, "KX", "X2", kAll, Key::kX25519, 3, silent,
         kExitNotEnoughData, noData, false},
        // End of stream inside the header read as a header, or waited out.
        {"2 header bytes, end of stream", {}, "KX", "X2", kAll, Key::kX25519, 2, halfClose,
         kExitNotEnoughData, noData, false},
        // A tag compared loosely.
        {"tag KY", {}, "KY", "X2", kAll, Key::kX25519, kAll, silent, kExitUnexpectedProtocol,
         badTag, false},
        // A tag compared without case.
        {"tag kx", {}, "kx", "X2", kAll, Key::kX25519, kAll, silent, kExitUnexpectedProtocol,
         badTag, false},
        // An unknown code taken for some method.
        {"code ZZ", {}, "KX", "ZZ", kAll, Key::kX25519, kAll, silent, kExitUnexpectedMethod,
         badCode, false},
        // A code compared without case.
        {"code x2", {}, "KX", "x2", kAll, Key::kX25519, kAll, silent, kExitUnexpectedMethod,
         badCode, false},
        // A known code of another method accepted, or reported as unknown.
        {"X2 to a DH server", {"-DH"}, "KX", "X2", kAll, Key::kX25519, kAll, silent,
         kExitMethodMismatch, mismatch, false},
        // The same, the other way round.
        {"DH to an X25519 server", {}, "KX", "DH", kAll, Key::kDH, kAll, silent,
         kExitMethodMismatch, mismatch, false},
        // The same between two methods that are not the default.
        {"X4 to an EC server", {"-EC"}, "KX", "X4", kAll, Key::kX448, kAll, silent,
         kExitMethodMismatch, mismatch, false},
        // Fewer key bytes than announced decoded as they are once the time limit ran out.
        {"44 announced, 40 sent, silence", {}, "KX", "X2", 44, Key::kX25519, 46, silent,
         kExitInvalidDataLength, shortKey, false},
        // The same when the client ends its stream instead.
        {"44 announced, 40 sent, end of stream", {}, "KX", "X2", 44, Key::kX25519, 46, halfClose,
         kExitInvalidDataLength, shortKey, false},
        // The largest announced length trusted instead of waited for.
        {"65535 announced, 44 sent", {}, "KX", "X2", 65535, Key::kX25519, kAll, silent,
         kExitInvalidDataLength, shortKey, false},
        // No key at all: the header bytes left in the buffer decoded as one.
        {"length 0", {}, "KX", "X2", 0, Key::kX25519, 6, silent, kExitUndecodableKey, badKey, true},
        // Bytes that are no key encoding accepted.
        {"garbage key", {}, "KX", "X2", kAll, Key::kGarbage, kAll, silent, kExitUndecodableKey,
         badKey, true},
        // An encoding cut short inside its announced length read past that length.
        {"truncated encoding", {}, "KX", "X2", 43, Key::kX25519, 49, silent, kExitUndecodableKey,
         badKey, true},
        // A DH public value of 1 not checked: the shared value would be 1, known to anyone.
        {"DH public value 1", {"-DH"}, "KX", "DH", kAll, Key::kDhOne, kAll, silent, kExitRefusedKey,
         badKey, true},
        // p - 1 not checked: the shared value would be 1 or p - 1.
        {"DH public value p-1", {"-DH"}, "KX", "DH", kAll, Key::kDhPMinusOne, kAll, silent,
         kExitRefusedKey, badKey, true},
        // In range but outside the order-q subgroup: a check of the range alone lets it in.
        {"DH public value 2", {"-DH"}, "KX", "DH", kAll, Key::kDhTwo, kAll, silent, kExitRefusedKey,
         badKey, true},
        // Curves given by explicit parameters accepted: nothing vouches for their numbers, and
        // the library's check takes in a missing cofactor or one equal to the order.
        {"explicit prime256v1", {"-EC"}, "KX", "EC", kAll, Key::kExplicitP256, kAll, silent,
         kExitRefusedKey, badKey, true},
        {"explicit prime256v1 without cofactor", {"-EC"}, "KX", "EC", kAll,
         Key::kExplicitP256NoCofactor, kAll, silent, kExitRefusedKey, badKey, true},
        {"explicit prime256v1, cofactor = order", {"-EC"}, "KX", "EC", kAll,
         Key::kExplicitP256OrderCofactor, kAll, silent, kExitRefusedKey, badKey, true},
        {"explicit secp384r1", {"-EC=secp384r1"}, "KX", "EC", kAll, Key::kExplicitP384, kAll,
         silent, kExitRefusedKey, badKey, true},
        {"explicit secp384r1 without cofactor", {"-EC=secp384r1"}, "KX", "EC", kAll,
         Key::kExplicitP384NoCofactor, kAll, silent, kExitRefusedKey, badKey, true},
        {"explicit secp384r1, cofactor = order", {"-EC=secp384r1"}, "KX", "EC", kAll,
         Key::kExplicitP384OrderCofactor, kAll, silent, kExitRefusedKey, badKey, true},
    };
    // clang-format on
    for (const FaultCase& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes message;
        ASSERT_TRUE(BuildFault(c, &message));
        std::vector<std::string> args = c.args;
        args.push_back("-TimeOut=1");
        ProgramRun run;
        ASSERT_TRUE(run.StartListening(args)) << run.Proc().Stderr();
        const uint16_t port = run.Port();

        TcpClient client;
        ASSERT_TRUE(run.Connect(&client));
        ASSERT_TRUE(client.SendAll(message));
        if (c.then == Then::kHalfClose) {
            ASSERT_TRUE(client.ShutdownWrite());
        }

        const ExitStatus st = run.Finish();
        ASSERT_TRUE(st.exited) << Describe(st);
        EXPECT_EQ(st.code, c.exitCode);
        EXPECT_EQ(run.Proc().Stdout(), UsingLine(c.args) + ListeningLine(port) + ConnectionLine());
        const std::string err = run.Proc().Stderr();
        const std::string head = kNoPassWarning + c.message;
        ASSERT_EQ(err.compare(0, head.size(), head), 0) << err;
        if (c.libraryText) {
            const std::string rest = err.substr(head.size());
            ASSERT_FALSE(rest.empty()) << "no library text line";
            EXPECT_EQ(rest.back(), '\n');
            EXPECT_TRUE(LooksLikeLibraryText(rest.substr(0, rest.size() - 1))) << rest;
        } else {
            EXPECT_EQ(err, head);
        }

        // The client is told nothing: its connection just ends with the process.
        bool ended = false;
        const Bytes answer = client.ReceiveUntilClosed(5000, &ended);
        EXPECT_TRUE(ended);
        EXPECT_EQ(Hex(answer), "");
        EXPECT_FALSE(PathExists(run.Dir().File("Tolvaneer.dat")));
        EXPECT_FALSE(PathExists(run.Dir().File("Tolvaneer.bat")));
    }
}

struct DerivationCase {
    const char* name;
    std::vector<std::string> args;
    const char* code;
    Key key;
    std::string answerCode;
    size_t answerLength;  // 0 for DH, whose length depends on the public value
};

TEST(BlackboxExchangeFaults, KeyOfAnotherKindIsAnsweredThenRefusedByTheDerivation) {
    // clang-format off
    const DerivationCase cases[] = {
        // An X448 key under the code X2: a derivation that ignored the key's type.
        {"X448 key sent as X2", {}, "X2", Key::kX448, "X2", 50},
        // "EC" does not name the curve: a derivation that mixed secp384r1 with prime256v1.
        {"EC key on secp384r1", {"-EC"}, "EC", Key::kEcSecp384r1, "EC", 97},
        // A small-order point gives an all-zero shared value: hashing it would give a secret
        // that anyone can compute.
        {"X25519 all-zero public key", {}, "X2", Key::kX25519ZeroPoint, "X2", 50},
        // A 32768-bit DH key checked as if it were the server's own kind: seconds of CPU in the
        // public-key check (the derivation of libcrypto 3 runs that check too).
        {"X9.42 DH key with a 32768-bit modulus", {"-DH"}, "DH", Key::kHugeDhX942, "DH", 0},
        {"PKCS#3 DH key with a 32768-bit modulus", {"-DH"}, "DH", Key::kHugeDhPkcs3, "DH", 0},
        {"the same under the EC code", {"-EC"}, "EC", Key::kHugeDhX942, "EC", 97},
    };
    // clang-format on
    for (const DerivationCase& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes keyDer;
        ASSERT_TRUE(KeyDer(c.key, &keyDer));
        const Bytes message = KxMessage(c.code, keyDer);
        ProgramRun run;
        ASSERT_TRUE(run.StartListening(c.args)) << run.Proc().Stderr();
        const uint16_t port = run.Port();

        TcpClient client;
        ASSERT_TRUE(client.Connect(port));
        ASSERT_TRUE(client.SendAll(message));
        bool ended = false;
        const Bytes answer = client.ReceiveUntilClosed(kRunLimitMs, &ended);
        const ExitStatus st = run.Finish();
        ASSERT_TRUE(st.exited) << Describe(st);
        EXPECT_EQ(st.code, kExitDerivationFailed);
        // A key that is not of the server's kind costs it no check: the whole run, key
        // generation included, stays far below the seconds that checking a huge key takes.
        EXPECT_LT(st.cpuSeconds, 1.0);

        // The server has answered and closed the connection before deriving.
        EXPECT_TRUE(ended);
        std::string code;
        Bytes der;
        EXPECT_TRUE(ParseKxMessage(answer, &code, &der)) << Hex(answer);
        EXPECT_EQ(code, c.answerCode);
        if (c.answerLength != 0) {
            EXPECT_EQ(answer.size(), c.answerLength);
        }

        EXPECT_EQ(run.Proc().Stdout(), UsingLine(c.args) + ListeningLine(port) + ConnectionLine());
        EXPECT_EQ(run.Proc().Stderr(), std::string(kNoPassWarning) + "Derivation error\n");
        EXPECT_FALSE(PathExists(run.Dir().File("Tolvaneer.dat")));
        EXPECT_FALSE(PathExists(run.Dir().File("Tolvaneer.bat")));
    }
}

}  // namespace
}  // namespace blackbox

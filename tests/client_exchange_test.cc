// Black-box tests of TolvaneerClient: the real programs run as processes (build/Tolvaneer,
// build/TolvaneerClient and build/TolvaneerCode) in fresh temporary folders, on free loopback
// ports of 127.0.0.1. The recovered keys are made by the real `openssl` tool from the command
// lines that the .bat files hold; the client's confirmation code is compared with
// TolvaneerCode's on the server's file. A fake server of the tests' own plays answers that the
// client must refuse.
#include <dirent.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "app/exit_codes.h"
#include "tests/support/child_process.h"
#include "tests/support/clock.h"
#include "tests/support/kx_client.h"
#include "tests/support/loopback.h"
#include "tests/support/program_run.h"

namespace blackbox {
namespace {

// How a run ended as one number: its exit code, 128 + the signal that ended it, or -1 when it
// had to be killed at the limit.
int ExitCode(const ExitStatus& status) {
    if (status.timedOut)
        return -1;
    if (status.signaled)
        return 128 + status.signal;
    return status.code;
}

// Recovers NAME.key in dir with the openssl command line that NAME.bat holds: the whole
// file without a passphrase, its second line with one (given with -pass, not typed).
std::string RecoverKey(const std::string& dir, const std::string& name, const char* pass) {
    std::string bat;
    ReadFile(dir + "/" + name + ".bat", &bat);
    std::vector<std::string> extra;
    if (pass != nullptr) {
        const size_t eol = bat.find("\r\n");
        if (eol == std::string::npos)
            return "(no second line)";
        bat = bat.substr(eol + 2);
        extra = {"-pass", std::string("pass:") + pass};
    }
    ToolResult tool;
    const std::string key = RunBatLine(bat, dir, extra, &tool, name + ".key");
    if (!tool.status.exited || tool.status.code != 0)
        return "(openssl failed)";
    return key;
}

// ---- The client against the real server ---------------------------------------------------

TEST(ClientServerTest, BothRecoverTheSameKeyForEveryMethod) {
    struct Case {
        const char* what;
        const char* method;      // option of both programs
        const char* serverSeed;  // null: no -Seed
        const char* clientSeed;
        const char* pass;  // both sides' -Pass value; null: no -Pass
        const char* out;   // client's -Out; null: the default name
        bool sameKey;
    };
    const Case cases[] = {
        {"DH plain: the unpadded DH value hashed alike", "-DH", nullptr, nullptr, nullptr, nullptr,
         true},
        {"DH with seed and passphrase", "-DH", "s33d", "s33d", "pass word", "dh-client", true},
        {"EC default curve, plain", "-EC", nullptr, nullptr, nullptr, nullptr, true},
        {"EC secp384r1 with seed and passphrase", "-EC=secp384r1", "seed", "seed", "pw", nullptr,
         true},
        {"X25519 plain", "-X25519", nullptr, nullptr, nullptr, "x2", true},
        {"X25519 with seed and passphrase", "-X25519", "a=b c", "a=b c", "x", nullptr, true},
        {"X448 plain", "-X448", nullptr, nullptr, nullptr, nullptr, true},
        {"X448 with seed and passphrase", "-X448", "seed", "seed", "secret!", "x4", true},
        {"a seed on one side only changes the secret", "-X25519", "seed", nullptr, nullptr, nullptr,
         false},
        {"different seeds give different secrets", "-DH", "one", "two", "pw", nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string port = std::to_string(FreePort());

        std::vector<std::string> serverArgs = {"-LisPort=" + port, "-TimeOut=10",
                                               "-ClientIP=127.0.0.1", c.method};
        std::vector<std::string> clientArgs = {"-Host=127.0.0.1", "-Port=" + port, "-TimeOut=10",
                                               c.method};
        if (c.serverSeed != nullptr)
            serverArgs.push_back(std::string("-Seed=") + c.serverSeed);
        if (c.clientSeed != nullptr)
            clientArgs.push_back(std::string("-Seed=") + c.clientSeed);
        if (c.pass != nullptr) {
            serverArgs.push_back(std::string("-Pass=") + c.pass);
            clientArgs.push_back(std::string("-Pass=") + c.pass);
        }
        const std::string name = c.out != nullptr ? c.out : "Tolvaneer";
        if (c.out != nullptr)
            clientArgs.push_back(std::string("-Out=") + c.out);

        // Started together: the client retries its connect until the server listens.
        ProgramRun server;
        ProgramRun client("TolvaneerClient");
        ASSERT_TRUE(server.Start(serverArgs));
        ASSERT_TRUE(client.Start(clientArgs));
        const int clientCode = ExitCode(client.Finish(30000));
        const int serverCode = ExitCode(server.Finish(30000));
        ASSERT_EQ(clientCode, kExitOk) << client.Proc().Stderr();
        ASSERT_EQ(serverCode, kExitOk) << server.Proc().Stderr();
        const std::string clientOut = client.Proc().Stdout();
        // The code line comes last, right after "Done.".
        const std::string tail = "Writing " + name + ".dat... Ok\nWriting " + name +
                                 ".bat... Ok\nDone.\nConfirmation code : ";
        const size_t at = clientOut.find(tail);
        ASSERT_NE(at, std::string::npos) << clientOut;
        const std::string clientLine = clientOut.substr(at + tail.size() - 20);
        ASSERT_EQ(clientLine.size(), 40u) << clientOut;

        // TolvaneerCode on the server's file, in the server's folder.
        std::vector<std::string> codeArgs = {ProgramPath("TolvaneerCode")};
        if (c.pass != nullptr)
            codeArgs.push_back(std::string("-Pass=") + c.pass);
        const ToolResult code = RunTool(codeArgs, server.Dir().Path());
        ASSERT_EQ(ExitCode(code.status), kExitOk) << code.err;
        if (c.sameKey) {
            EXPECT_EQ(code.out, clientLine);
        } else {
            EXPECT_NE(code.out, clientLine);
        }

        std::string dat;
        ReadFile(client.Dir().File(name + ".dat"), &dat);
        EXPECT_EQ(dat.size(), c.pass != nullptr ? 88u : 44u);
        const std::string serverKey = RecoverKey(server.Dir().Path(), "Tolvaneer", c.pass);
        const std::string clientKey = RecoverKey(client.Dir().Path(), name, c.pass);
        ASSERT_EQ(serverKey.size(), 32u) << serverKey;
        ASSERT_EQ(clientKey.size(), 32u) << clientKey;
        if (c.sameKey) {
            EXPECT_EQ(Hex(clientKey), Hex(serverKey));
        } else {
            EXPECT_NE(Hex(clientKey), Hex(serverKey));
        }
        // The secret is never shown, neither raw, nor as hex, nor as its base64 text.
        const std::string shown = clientOut + client.Proc().Stderr();
        EXPECT_EQ(shown.find(Hex(clientKey, HexCase::kUpper)), std::string::npos);
        EXPECT_EQ(shown.find(Hex(clientKey)), std::string::npos);
        if (c.pass == nullptr) {
            EXPECT_EQ(shown.find(dat), std::string::npos);
        }
    }
}

TEST(ClientServerTest, ServerOfAnotherMethodEndsBothRuns) {
    const std::string port = std::to_string(FreePort());
    ProgramRun server;
    ProgramRun client("TolvaneerClient");
    ASSERT_TRUE(server.Start({"-LisPort=" + port, "-TimeOut=10", "-ClientIP=127.0.0.1", "-DH"}));
    ASSERT_TRUE(client.Start({"-Port=" + port, "-TimeOut=10", "-X25519"}));
    // The server refuses the client's message and ends without answering; the client sees
    // the connection close before a whole answer header came.
    EXPECT_EQ(ExitCode(server.Finish(30000)), kExitMethodMismatch) << server.Proc().Stderr();
    EXPECT_EQ(ExitCode(client.Finish(30000)), kExitNotEnoughData) << client.Proc().Stderr();
    EXPECT_EQ(client.Proc().Stderr(),
              "/!\\ : No password given results in unprotected secret\n"
              "Not enough data\n");
    EXPECT_FALSE(PathExists(client.Dir().File("Tolvaneer.dat")));
}

// ---- The client's own refusals --------------------------------------------------------------

// A fresh public key of a method, DER-encoded; empty when none could be made.
Bytes PublicDer(KxMethod method) {
    Bytes der;
    if (!FreshPublicDer(method, "", &der))
        return Bytes();
    return der;
}

// The test client's key builders, as DER; empty when the key could not be made.
Bytes ForgedDhDer(ForgedDh which) {
    PKeyPtr key;
    Bytes der;
    if (!MakeForgedDhKey(which, &key) || !EncodePublic(key.get(), &der))
        return Bytes();
    return der;
}

Bytes ExplicitEcDer(const char* curve, ExplicitCofactor cofactor) {
    PKeyPtr key;
    Bytes der;
    if (!MakeExplicitEcKey(curve, cofactor, &key, &der))
        return Bytes();
    return der;
}

Bytes HugeDhDer(bool x942) {
    PKeyPtr key;
    Bytes der;
    if (!MakeHugeDhKey(32768, x942, &key) || !EncodePublic(key.get(), &der))
        return Bytes();
    return der;
}

// "KX"-style message from its first four characters (tag and code), the announced length
// (-1: the key's) and the key bytes.
Bytes Message(const char* tagAndCode, const Bytes& key, int announced = -1) {
    const std::string head(tagAndCode, 4);
    const uint32_t len = static_cast<uint32_t>(announced >= 0 ? announced : key.size());
    return KxMessage(head.substr(0, 2), head.substr(2), len, key);
}

Bytes Text(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

// Listens on 127.0.0.1 at a free port; serves one client on a thread: reads the client's
// whole KX message, then sends `answer` and, unless `stayOpen`, closes.
class FakeServer {
  public:
    FakeServer(Bytes answer, bool stayOpen) : answer(std::move(answer)), stayOpen(stayOpen) {
        listener.Listen();
    }
    ~FakeServer() {
        if (thread.joinable())
            thread.join();
    }

    // Starts serving one client.
    void Serve() {
        thread = std::thread([this] {
            if (!listener.Accept(kRunLimitMs, &conn))
                return;
            Bytes message;
            if (!ReceiveKxMessage(conn, kRunLimitMs, &message))
                return;
            received = message;
            if (!answer.empty())
                conn.SendAll(answer);
            if (!stayOpen)
                conn.Close();
        });
    }

    uint16_t Port() const { return listener.Port(); }
    // The client's message; read it after the client has ended.
    const Bytes& Received() const { return received; }

  private:
    Bytes answer;
    bool stayOpen;
    LoopbackListener listener;
    TcpClient conn;
    Bytes received;
    std::thread thread;
};

// A run of the client against a fake server on its port, with `args` after "-Port=N".
bool StartAgainst(ProgramRun& client, const FakeServer& fake,
                  const std::vector<std::string>& args) {
    std::vector<std::string> all = {"-Port=" + std::to_string(fake.Port())};
    all.insert(all.end(), args.begin(), args.end());
    return client.Start(all);
}

TEST(ClientRefusalTest, BadAnswersEndTheRunWithTheirExitCodes) {
    const Bytes x25519 = PublicDer(KxMethod::kX25519);
    const Bytes x448 = PublicDer(KxMethod::kX448);
    ASSERT_EQ(x25519.size(), 44u);
    ASSERT_EQ(x448.size(), 68u);
    const Bytes dhOne = ForgedDhDer(ForgedDh::kOne);
    ASSERT_FALSE(dhOne.empty());
    const Bytes explicitP256 = ExplicitEcDer("prime256v1", ExplicitCofactor::kCorrect);
    const Bytes explicitNoCofactor = ExplicitEcDer("prime256v1", ExplicitCofactor::kMissing);
    const Bytes explicitOrder = ExplicitEcDer("prime256v1", ExplicitCofactor::kOrder);
    const Bytes hugeDh = HugeDhDer(true);
    ASSERT_FALSE(explicitP256.empty() || explicitNoCofactor.empty() || explicitOrder.empty());
    ASSERT_FALSE(hugeDh.empty());

    struct Case {
        const char* what;
        const char* method;
        Bytes answer;
        int code;
        const char* message;  // the first error line after the warning
    };
    const Case cases[] = {
        {"closed after a partial header", "-X25519", Text("KXX"), kExitNotEnoughData,
         "Not enough data"},
        {"wrong tag", "-X25519", Message("KYX2", x25519), kExitUnexpectedProtocol,
         "Unexpected protocol"},
        {"tag in lower case", "-X25519", Message("kxX2", x25519), kExitUnexpectedProtocol,
         "Unexpected protocol"},
        {"unknown method code", "-X25519", Message("KXZZ", x25519), kExitUnexpectedMethod,
         "Unexpected method"},
        {"answer of another method", "-X25519", Message("KXX4", x448), kExitMethodMismatch,
         "Method mismatch"},
        {"short key: 40 of 44 bytes, then closed", "-X25519",
         Message("KXX2", Bytes(x25519.begin(), x25519.begin() + 40), 44), kExitInvalidDataLength,
         "Invalid data length"},
        {"undecodable key", "-X25519", Message("KXX2", Bytes(44, 0x5a)), kExitUndecodableKey,
         "Invalid data"},
        {"no key at all", "-X25519", Message("KXX2", Bytes()), kExitUndecodableKey, "Invalid data"},
        {"DH public value 1 fails the public-key check", "-DH", Message("KXDH", dhOne),
         kExitRefusedKey, "Invalid data"},
        {"a key of another type under the right code: derivation refuses it", "-X25519",
         Message("KXX2", x448), kExitDerivationFailed, "Derivation error"},
        // The server's curve spelled out instead of named: its numbers are the server's to
        // choose, a missing cofactor or one equal to the order included.
        {"explicit prime256v1", "-EC", Message("KXEC", explicitP256), kExitRefusedKey,
         "Invalid data"},
        {"explicit prime256v1 without cofactor", "-EC", Message("KXEC", explicitNoCofactor),
         kExitRefusedKey, "Invalid data"},
        {"explicit prime256v1, cofactor = order", "-EC", Message("KXEC", explicitOrder),
         kExitRefusedKey, "Invalid data"},
        // A 32768-bit DH key: checking it costs seconds of CPU, so it must not be checked.
        {"DH key with a 32768-bit modulus", "-DH", Message("KXDH", hugeDh), kExitDerivationFailed,
         "Derivation error"},
        {"the same under the EC code", "-EC", Message("KXEC", hugeDh), kExitDerivationFailed,
         "Derivation error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeServer fake(c.answer, false);
        ASSERT_NE(fake.Port(), 0);
        fake.Serve();
        ProgramRun client("TolvaneerClient");
        ASSERT_TRUE(StartAgainst(client, fake, {"-TimeOut=5", c.method}));
        const ExitStatus st = client.Finish(30000);
        EXPECT_EQ(ExitCode(st), c.code) << client.Proc().Stderr();
        // A refused answer costs little: no key is checked that is not of the client's kind.
        EXPECT_LT(st.cpuSeconds, 1.0);
        const std::string err = client.Proc().Stderr();
        const std::string warning = kNoPassWarning;
        ASSERT_EQ(err.compare(0, warning.size(), warning), 0) << err;
        EXPECT_EQ(err.compare(warning.size(), std::string(c.message).size() + 1,
                              std::string(c.message) + "\n"),
                  0)
            << err;
        // Nothing is written for a refused answer.
        EXPECT_FALSE(PathExists(client.Dir().File("Tolvaneer.dat")));
        EXPECT_FALSE(PathExists(client.Dir().File("Tolvaneer.bat")));
    }
}

TEST(ClientRefusalTest, SendsItsOwnMessageFirst) {
    FakeServer fake(Bytes(), false);
    ASSERT_NE(fake.Port(), 0);
    fake.Serve();
    ProgramRun client("TolvaneerClient");
    ASSERT_TRUE(StartAgainst(client, fake, {"-TimeOut=5", "-EC"}));
    EXPECT_EQ(ExitCode(client.Finish(30000)), kExitNotEnoughData);
    // "KX", "EC", 91 as the length, then the 91-byte key on prime256v1.
    const Bytes got = fake.Received();
    ASSERT_EQ(got.size(), 97u) << Hex(got);
    EXPECT_EQ(Hex(Bytes(got.begin(), got.begin() + 33)),
              "4b584543005b3059301306072a8648ce3d020106082a8648ce3d03010703420004");
    EXPECT_NE(client.Proc().Stdout().find(
                  "Using EC=prime256v1\nConnected to 127.0.0.1 at 127.0.0.1 port "),
              std::string::npos)
        << client.Proc().Stdout();
}

TEST(ClientRefusalTest, AnOutNameTooLongForTheBatTextEndsWith23AndWritesNothing) {
    // NAME.bat holds the name twice: with 33000 characters it is longer than a buffer holds.
    // The composition fails before any file is attempted; a step whose result went unchecked
    // would hand on a truncated .bat text as complete.
    FakeServer fake(Message("KXX2", PublicDer(KxMethod::kX25519)), false);
    ASSERT_NE(fake.Port(), 0);
    fake.Serve();
    const std::string name(33000, 'n');
    ProgramRun client("TolvaneerClient");
    ASSERT_TRUE(StartAgainst(client, fake, {"-TimeOut=5", "-X25519", "-Out=" + name}));
    EXPECT_EQ(ExitCode(client.Finish(30000)), kExitEncryptionFailed);
    EXPECT_EQ(client.Proc().Stderr().substr(0, 200),
              std::string(kNoPassWarning) + "Encryption failed\n");
    EXPECT_EQ(client.Proc().Stdout().find("Writing"), std::string::npos)
        << client.Proc().Stdout().substr(0, 200);
    std::vector<std::string> entries;
    if (DIR* folder = opendir(client.Dir().Path().c_str())) {
        while (const dirent* entry = readdir(folder)) {
            const std::string entryName = entry->d_name;
            if (entryName != "." && entryName != "..")
                entries.push_back(entryName.substr(0, 20));
        }
        closedir(folder);
    }
    EXPECT_TRUE(entries.empty()) << "written: " << entries.front();
}

TEST(ClientRefusalTest, SilentServersEndTheRunAtTheTimeLimit) {
    struct Case {
        const char* what;
        bool accept;  // false: the connection waits in the backlog, never accepted
    };
    const Case cases[] = {
        {"accepted, read, never answered", true},
        {"never accepted", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeServer fake(Bytes(), true);
        if (c.accept)
            fake.Serve();
        const Clock::time_point start = Clock::now();
        ProgramRun client("TolvaneerClient");
        ASSERT_TRUE(StartAgainst(client, fake, {"-TimeOut=2", "-X448"}));
        EXPECT_EQ(ExitCode(client.Finish(30000)), kExitNotEnoughData) << client.Proc().Stderr();
        const double elapsed = SecondsSince(start);
        EXPECT_GE(elapsed, 2.0);   // waited for the answer to the end of the limit...
        EXPECT_LT(elapsed, 10.0);  // ...but not beyond its limit
        EXPECT_FALSE(PathExists(client.Dir().File("Tolvaneer.dat")));
    }
}

TEST(ClientRefusalTest, ClientsOwnStepsHaveTheirExitCodes) {
    struct Case {
        const char* what;
        std::vector<std::string> args;
        int code;
        std::string errStart;
    };
    const std::string unused = std::to_string(FreePort());
    const Case cases[] = {
        {"nothing listens until the limit",
         {"-Port=" + unused, "-TimeOut=1", "-Pass=x"},
         kExitConnectFailed,
         "Unable to connect to 127.0.0.1 port " + unused},
        {"an IPv6 address is no IPv4 host",
         {"-Host=::1", "-Pass=x"},
         kExitHostNotFound,
         "Unknown host ::1"},
        // Both ends of 1..65535 are ports the client tries (nothing listens on them here),
        // the numbers next to them are refused.
        {"lowest port",
         {"-Port=1", "-TimeOut=1", "-Pass=x"},
         kExitConnectFailed,
         "Unable to connect to 127.0.0.1 port 1\n"},
        {"highest port",
         {"-Port=65535", "-TimeOut=1", "-Pass=x"},
         kExitConnectFailed,
         "Unable to connect to 127.0.0.1 port 65535\n"},
        {"port below the range", {"-Port=0"}, kExitInvalidPort, "Invalid port number"},
        {"port out of range", {"-Port=65536"}, kExitInvalidPort, "Invalid port number"},
        {"unknown option",
         {"-Bogus"},
         kExitArgumentRefused,
         "Unknown or conflicting argument -Bogus"},
        {"two methods",
         {"-DH", "-X448"},
         kExitArgumentRefused,
         "Unknown or conflicting argument -X448"},
        {"unknown curve", {"-EC=P-256", "-Pass=x"}, kExitKeySetUpFailed, "Invalid curve name"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Clock::time_point start = Clock::now();
        ProgramRun client("TolvaneerClient");
        ASSERT_TRUE(client.Start(c.args));
        EXPECT_EQ(ExitCode(client.Finish(30000)), c.code);
        EXPECT_LT(SecondsSince(start), 10.0);
        EXPECT_EQ(client.Proc().Stderr().rfind(c.errStart, 0), 0u) << client.Proc().Stderr();
    }
}

TEST(ClientRefusalTest, HelpShowsTheUsageOnly) {
    ProgramRun client("TolvaneerClient");
    ASSERT_TRUE(client.Start({"-h", "-Port=0"}));
    EXPECT_EQ(ExitCode(client.Finish(30000)), kExitOk);
    EXPECT_EQ(client.Proc().Stdout().rfind("Usage : TolvaneerClient\n", 0), 0u);
    EXPECT_EQ(client.Proc().Stderr(), "");
}

}  // namespace
}  // namespace blackbox

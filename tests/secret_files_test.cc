// Complete runs: for each method, with and without a seed and a passphrase, the client's own
// secret must come back out of Tolvaneer.dat through the real openssl tool and the commands in
// Tolvaneer.bat. Also the console of a complete run, and writes that fail.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/kx_client.h"
#include "support/loopback.h"
#include "support/program_run.h"

namespace blackbox {
namespace {

const char kPlainBat[] = "openssl base64 -d -A -in Tolvaneer.dat -out Tolvaneer.key";
const char kBatHead[] = "@REM to retrieve IV an Key : openssl enc -aes-256-cbc -md sha256 -S ";
const char kBatSecondLine[] =
    "openssl enc -d -a -A -aes-256-cbc -md sha256 -in Tolvaneer.dat -out Tolvaneer.key";

std::string Lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char ch) { return tolower(ch); });
    return s;
}

// Runs one command line of Tolvaneer.bat with the real tool in `dir`, plus `extra` arguments,
// and returns the Tolvaneer.key it made (empty when none).
std::string RunBatLine(const std::string& line, const std::string& dir,
                       const std::vector<std::string>& extra, ToolResult* result) {
    std::vector<std::string> argv = SplitCommand(line);
    argv.insert(argv.end(), extra.begin(), extra.end());
    const std::string keyPath = dir + "/Tolvaneer.key";
    remove(keyPath.c_str());
    *result = RunTool(argv, dir);
    std::string key;
    ReadFile(keyPath, &key);
    return key;
}

// The secret must not show on the console in any form a user could copy.
void ExpectConsoleKeepsSecrets(const std::string& console, const Bytes& secret,
                               const std::string& datText, const std::string& pass) {
    const std::string raw(secret.begin(), secret.end());
    EXPECT_EQ(console.find(raw), std::string::npos);
    EXPECT_EQ(console.find(Hex(secret)), std::string::npos);
    EXPECT_EQ(console.find(Lower(Hex(secret))), std::string::npos);
    EXPECT_EQ(console.find(datText), std::string::npos);
    if (!pass.empty()) {
        EXPECT_EQ(console.find(pass), std::string::npos);
    }
}

struct RunCase {
    std::vector<std::string> methodArgs;
    KxMethod method;
    std::string curve;
    std::string usingLine;
    std::string seed;  // empty: no -Seed
    std::string pass;  // empty: no -Pass
};

TEST(BlackboxSecretFiles, EveryMethodStoresTheClientsSecret) {
    const RunCase cases[] = {
        // Another default method than X25519.
        {{}, KxMethod::kX25519, "", "Using X25519\n", "", ""},
        // A seed not hashed after the raw value byte for byte; a wrong envelope.
        {{"-X25519"}, KxMethod::kX25519, "", "Using X25519\n", "seed text =x", "Pass-phrase 1"},
        // A DH value hashed otherwise than unpadded (shows when its top byte is zero), or the DH
        // secret in a wrong envelope.
        {{"-DH"}, KxMethod::kDH, "", "Using DH\n", "", "dh pass"},
        // The seed dropped for DH.
        {{"-DH"}, KxMethod::kDH, "", "Using DH\n", "S", ""},
        // An EC value not at the field's length, or the seed dropped for EC.
        {{"-EC"}, KxMethod::kEC, "prime256v1", "Using EC=prime256v1\n", "ec-seed", ""},
        // A curve name not passed on; a 66-byte value cut or padded.
        {{"-EC=secp521r1"}, KxMethod::kEC, "secp521r1", "Using EC=secp521r1\n", "", "p521 pass"},
        // The seed dropped for X448.
        {{"-X448"}, KxMethod::kX448, "", "Using X448\n", "x448 seed", ""},
        // The X448 secret in a wrong envelope.
        {{"-X448"}, KxMethod::kX448, "", "Using X448\n", "", "x448 pass"},
    };
    for (const RunCase& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.methodArgs) + " seed '" + c.seed + "' pass '" +
                     c.pass + "'");
        std::vector<std::string> args = c.methodArgs;
        if (!c.seed.empty())
            args.push_back("-Seed=" + c.seed);
        if (!c.pass.empty())
            args.push_back("-Pass=" + c.pass);
        const uint16_t port = FreePort();
        ASSERT_NE(port, 0);
        ProgramRun run;
        ASSERT_TRUE(run.StartListening(port, args)) << run.Proc().Stderr();
        ClientExchange ex;
        std::string why;
        ASSERT_TRUE(RunClient(port, c.method, c.curve, c.seed, &ex, &why)) << why;
        const ExitStatus st = run.Finish();
        ASSERT_TRUE(st.exited) << Describe(st);
        ASSERT_EQ(st.code, 0) << run.Proc().Stderr();
        ASSERT_EQ(ex.secret.size(), 32u);

        EXPECT_EQ(run.Proc().Stdout(), c.usingLine + ListeningLine(port) + ConnectionLine() +
                                           "Writing Tolvaneer.dat... Ok\n"
                                           "Writing Tolvaneer.bat... Ok\n"
                                           "Done.\n");
        EXPECT_EQ(run.Proc().Stderr(), c.pass.empty() ? kNoPassWarning : "");

        const std::string dir = run.Dir().Path();
        std::string dat;
        std::string bat;
        ASSERT_TRUE(ReadFile(dir + "/Tolvaneer.dat", &dat));
        ASSERT_TRUE(ReadFile(dir + "/Tolvaneer.bat", &bat));
        // Owner-only: the files hold the secret or what opens it.
        EXPECT_EQ(FileMode(dir + "/Tolvaneer.dat"), 0600);
        EXPECT_EQ(FileMode(dir + "/Tolvaneer.bat"), 0600);
        ExpectConsoleKeepsSecrets(run.Proc().Stdout() + run.Proc().Stderr(), ex.secret, dat,
                                  c.pass);

        ToolResult tool;
        if (c.pass.empty()) {
            EXPECT_EQ(dat.size(), 44u);
            Bytes decoded;
            ASSERT_TRUE(Base64Decode(dat, &decoded)) << dat;
            EXPECT_EQ(Hex(decoded), Hex(ex.secret));
            EXPECT_EQ(bat, kPlainBat);
            const std::string key = RunBatLine(bat, dir, {}, &tool);
            EXPECT_TRUE(tool.status.exited && tool.status.code == 0) << tool.err;
            EXPECT_EQ(Hex(key), Hex(ex.secret));
            continue;
        }

        // Salted envelope: "Salted__", the salt, 48 bytes of AES-256-CBC.
        EXPECT_EQ(dat.size(), 88u);
        EXPECT_EQ(dat.compare(0, 10, "U2FsdGVkX1"), 0) << dat;
        EXPECT_EQ(dat.compare(dat.size() - 2, 2, "=="), 0) << dat;
        Bytes envelope;
        ASSERT_TRUE(Base64Decode(dat, &envelope)) << dat;
        ASSERT_EQ(envelope.size(), 64u);
        EXPECT_EQ(std::string(envelope.begin(), envelope.begin() + 8), "Salted__");
        const std::string saltHex = Hex(Bytes(envelope.begin() + 8, envelope.begin() + 16));

        // Two lines, one CR LF right after "-P", the salt in upper-case hex.
        EXPECT_EQ(bat.size(), 170u);
        const size_t crlf = bat.find("\r\n");
        ASSERT_NE(crlf, std::string::npos);
        EXPECT_EQ(bat.find("\r\n", crlf + 1), std::string::npos);
        EXPECT_EQ(std::count(bat.begin(), bat.end(), '\r'), 1);
        EXPECT_EQ(std::count(bat.begin(), bat.end(), '\n'), 1);
        EXPECT_EQ(bat.substr(0, crlf), kBatHead + saltHex + " -P");
        const std::string second = bat.substr(crlf + 2);
        EXPECT_EQ(second, kBatSecondLine);

        // The second line opens the envelope with the passphrase.
        const std::string key = RunBatLine(second, dir, {"-pass", "pass:" + c.pass}, &tool);
        EXPECT_TRUE(tool.status.exited && tool.status.code == 0) << tool.err;
        EXPECT_EQ(Hex(key), Hex(ex.secret));
        // Another passphrase must not open it.
        const std::string wrong = RunBatLine(second, dir, {"-pass", "pass:not-" + c.pass}, &tool);
        EXPECT_NE(Hex(wrong), Hex(ex.secret));
        // The command that the first line's comment shows prints this salt.
        const size_t shownAt = bat.find("openssl");
        ASSERT_LT(shownAt, crlf);
        std::vector<std::string> show = SplitCommand(bat.substr(shownAt, crlf - shownAt));
        show.push_back("-pass");
        show.push_back("pass:" + c.pass);
        const ToolResult shown = RunTool(show, dir);
        EXPECT_TRUE(shown.status.exited && shown.status.code == 0) << shown.err;
        EXPECT_NE(shown.out.find("salt=" + saltHex), std::string::npos) << shown.out;
    }
}

TEST(BlackboxSecretFiles, NoArgumentsServeX25519OnPort6600) {
    // The default port may be taken on a shared machine; then there is nothing to learn here.
    if (IsListening(6600))
        GTEST_SKIP() << "port 6600 is in use";
    ProgramRun run;
    ASSERT_TRUE(run.Start({}));
    if (!run.Proc().WaitFor(ChildProcess::kStdout, ListeningLine(6600), kStartLimitMs)) {
        const ExitStatus st = run.Finish(5000);
        if (st.exited && st.code == 9)
            GTEST_SKIP() << "port 6600 was taken meanwhile";
        FAIL() << "not listening on 6600: " << run.Proc().Stdout() << run.Proc().Stderr();
    }
    ClientExchange ex;
    std::string why;
    ASSERT_TRUE(RunClient(6600, KxMethod::kX25519, "", "", &ex, &why)) << why;
    const ExitStatus st = run.Finish();
    ASSERT_TRUE(st.exited) << Describe(st);
    EXPECT_EQ(st.code, 0);
    EXPECT_EQ(run.Proc().Stdout(), "Using X25519\n" + ListeningLine(6600) + ConnectionLine() +
                                       "Writing Tolvaneer.dat... Ok\n"
                                       "Writing Tolvaneer.bat... Ok\n"
                                       "Done.\n");
    EXPECT_EQ(run.Proc().Stderr(), kNoPassWarning);
    Bytes stored;
    ASSERT_TRUE(ReadUnprotectedSecret(run.Dir(), &stored));
    EXPECT_EQ(Hex(stored), Hex(ex.secret));
}

struct WriteFailCase {
    const char* blocker;  // a folder of this name stands where the file goes
    int code;
    std::string tail;  // standard output after the connection line
};

TEST(BlackboxSecretFiles, AFileThatCannotBeWrittenEndsTheRun) {
    // The tests run as root, which writes read-only files, so a folder stands in the way.
    const WriteFailCase cases[] = {
        // Tolvaneer.dat fails: Tolvaneer.bat must not be written either.
        {"Tolvaneer.dat", 24, "Writing Tolvaneer.dat... Failed !\n"},
        // Tolvaneer.bat fails after a complete Tolvaneer.dat.
        {"Tolvaneer.bat", 25, "Writing Tolvaneer.dat... Ok\nWriting Tolvaneer.bat... Failed !\n"},
    };
    for (const WriteFailCase& c : cases) {
        SCOPED_TRACE(c.blocker);
        ProgramRun run;
        ASSERT_TRUE(run.PrepareDir());
        const std::string dir = run.Dir().Path();
        ASSERT_EQ(mkdir((dir + "/" + c.blocker).c_str(), 0700), 0);
        const uint16_t port = FreePort();
        ASSERT_NE(port, 0);
        ASSERT_TRUE(run.StartListening(port, {})) << run.Proc().Stderr();
        ClientExchange ex;
        std::string why;
        ASSERT_TRUE(RunClient(port, KxMethod::kX25519, "", "", &ex, &why)) << why;
        const ExitStatus st = run.Finish();
        ASSERT_TRUE(st.exited) << Describe(st);
        EXPECT_EQ(st.code, c.code);
        EXPECT_EQ(run.Proc().Stdout(),
                  "Using X25519\n" + ListeningLine(port) + ConnectionLine() + c.tail);
        EXPECT_EQ(run.Proc().Stderr(), kNoPassWarning);
        EXPECT_TRUE(IsDirectory(dir + "/" + c.blocker));
        if (c.code == 24) {
            EXPECT_FALSE(PathExists(dir + "/Tolvaneer.bat"));
        } else {
            Bytes stored;
            ASSERT_TRUE(ReadUnprotectedSecret(run.Dir(), &stored));
            EXPECT_EQ(Hex(stored), Hex(ex.secret));
            EXPECT_EQ(FileMode(dir + "/Tolvaneer.dat"), 0600);
        }
    }
}

}  // namespace
}  // namespace blackbox

// Black-box tests of TolvaneerCode: the real program (build/TolvaneerCode) runs as a process in a
// fresh folder on secret files that the real `openssl` tool writes, its passphrase prompt is driven
// through a pseudo-terminal, and its codes are compared with what the README's openssl command line
// computes. A man in the middle of the tests' own sits between the real client and the real server.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <sys/stat.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "app/exit_codes.h"
#include "tests/support/child_process.h"
#include "tests/support/kx_client.h"
#include "tests/support/loopback.h"
#include "tests/support/program_run.h"
#include "tests/support/temp_dir.h"

namespace blackbox {
namespace {

const char kPrompt[] = "PassPhrase : ";
const char kLinePrefix[] = "Confirmation code : ";

// The README's command line: the code of Tolvaneer.key with the openssl tool alone.
const char kReadmeCommand[] =
    "printf 'confirmation code' | openssl dgst -sha256 -mac HMAC -macopt "
    "hexkey:$(od -An -v -tx1 Tolvaneer.key | tr -d ' \\n')";

// A secret with the bytes a careless hex or text step would stumble on: NUL, LF, CR, blank,
// and values above 127.
std::string FixedSecret() {
    std::string key;
    for (int i = 0; i < 32; ++i)
        key += static_cast<char>(i * 37 + 10);
    key[3] = '\0';
    key[4] = '\r';
    key[5] = ' ';
    return key;
}

std::string Base64Of(const std::string& bytes) {
    return Base64Encode(Bytes(bytes.begin(), bytes.end()));
}

bool WriteFile(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    return static_cast<bool>(out);
}

// "XXXX-XXXX-XXXX-XXXX" from the first 16 hex digits of a text, or "" when it is too short.
std::string Grouped(const std::string& hex) {
    if (hex.size() < 16)
        return "";
    std::string code;
    for (size_t i = 0; i < 16; ++i) {
        if (i > 0 && i % 4 == 0)
            code += '-';
        code += static_cast<char>(std::toupper(static_cast<unsigned char>(hex[i])));
    }
    return code;
}

// The code of dir/Tolvaneer.key as the README's command line computes it: the first 16 hex
// digits after "= " in openssl's output. "" when the tool fails.
std::string ReadmeCode(const std::string& dir) {
    const ToolResult tool = RunTool({"sh", "-c", kReadmeCommand}, dir);
    const size_t at = tool.out.find("= ");
    if (!tool.status.exited || tool.status.code != 0 || at == std::string::npos)
        return "";
    return Grouped(tool.out.substr(at + 2));
}

// The code of secret bytes, computed here with the library's HMAC.
std::string CodeOf(const std::string& secret) {
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    const char message[] = "confirmation code";
    if (HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()),
             reinterpret_cast<const unsigned char*>(message), sizeof(message) - 1, mac,
             &length) == nullptr)
        return "";
    return Grouped(Hex(Bytes(mac, mac + length)));
}

// Writes secret as the raw dir/Tolvaneer.key and, with the tool, as name.dat: the base64
// text, or with a passphrase the salted envelope as `openssl enc` writes it.
bool WriteSecretFile(const std::string& dir, const std::string& secret, const std::string& name,
                     const char* pass, const std::string& tail = "") {
    if (!WriteFile(dir + "/Tolvaneer.key", secret))
        return false;
    if (pass == nullptr)
        return WriteFile(dir + "/" + name + ".dat", Base64Of(secret) + tail);
    const ToolResult tool =
        RunTool({"openssl", "enc", "-aes-256-cbc", "-md", "sha256", "-a", "-A", "-pass",
                 std::string("pass:") + pass, "-in", "Tolvaneer.key", "-out", name + ".dat"},
                dir);
    if (!tool.status.exited || tool.status.code != 0)
        return false;
    std::string text;
    return ReadFile(dir + "/" + name + ".dat", &text) &&
           WriteFile(dir + "/" + name + ".dat", text + tail);
}

// One TolvaneerCode run in dir, without a terminal (standard input /dev/null).
struct CodeRun {
    ExitStatus status;
    std::string out;
    std::string err;
};
CodeRun RunCode(const std::string& dir, const std::vector<std::string>& args) {
    ChildProcess proc;
    ChildProcess::Options options;
    options.args = args;
    options.workDir = dir;
    CodeRun run;
    if (!proc.Start(ProgramPath("TolvaneerCode"), options))
        return run;
    run.status = proc.Wait(kRunLimitMs);
    run.out = proc.Stdout();
    run.err = proc.Stderr();
    return run;
}

// Neither the secret nor a text of it shows in what a run printed.
void ExpectNoSecretShown(const std::string& shown, const std::string& secret) {
    const std::string hex = Hex(secret, HexCase::kUpper);
    const std::string lower = Hex(secret);
    EXPECT_EQ(shown.find(Base64Of(secret)), std::string::npos) << "base64 of the secret shown";
    EXPECT_EQ(shown.find(Base64Of(secret).substr(0, 12)), std::string::npos) << "part of it shown";
    EXPECT_EQ(shown.find(hex), std::string::npos) << "hex of the secret shown";
    EXPECT_EQ(shown.find(lower), std::string::npos) << "hex of the secret shown";
    EXPECT_EQ(shown.find(secret.substr(6, 8)), std::string::npos) << "secret bytes shown";
}

// ---- codes of good files ------------------------------------------------------------------

TEST(CodeCheckTest, PrintsTheReadmeCommandsCodeForEveryForm) {
    const std::string secret = FixedSecret();
    struct Case {
        const char* what;
        const char* pass;  // passphrase of the envelope; null: the base64 form
        std::string tail;  // appended to the file
        std::string name;  // base name of the file
        std::vector<std::string> args;
    };
    const Case cases[] = {
        {"base64 form as the programs write it", nullptr, "", "Tolvaneer", {}},
        {"one LF, as an editor adds it", nullptr, "\n", "Tolvaneer", {}},
        {"one CR LF, as a Windows editor adds it", nullptr, "\r\n", "Tolvaneer", {}},
        {"envelope with -Pass", "pass word", "", "Tolvaneer", {"-Pass=pass word"}},
        {"envelope with one CR LF", "pw", "\r\n", "Tolvaneer", {"-Pass=pw"}},
        {"-In names another file", nullptr, "", "client-side", {"-In=client-side"}},
        {"-In with a folder", "pw", "", "sub/x4", {"-In=sub/x4", "-Pass=pw"}},
        {"a passphrase for an unprotected file is not used",
         nullptr,
         "",
         "Tolvaneer",
         {"-Pass=unused"}},
        {"-Pass without a value asks nothing for an unprotected file",
         nullptr,
         "",
         "Tolvaneer",
         {"-Pass"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        ASSERT_TRUE(dir.Create());
        ASSERT_EQ(mkdir(dir.File("sub").c_str(), 0700), 0);
        ASSERT_TRUE(WriteSecretFile(dir.Path(), secret, c.name, c.pass, c.tail));
        const std::string expected = ReadmeCode(dir.Path());
        ASSERT_EQ(expected.size(), 19u) << "the README's command failed";
        EXPECT_EQ(expected, CodeOf(secret));

        const CodeRun run = RunCode(dir.Path(), c.args);
        ASSERT_TRUE(run.status.exited) << Describe(run.status);
        EXPECT_EQ(run.status.code, kExitOk) << run.err;
        EXPECT_EQ(run.out, kLinePrefix + expected + "\n");
        EXPECT_EQ(run.err, "");
        ExpectNoSecretShown(run.out + run.err, secret);
    }
}

TEST(CodeCheckTest, HelpShowsTheUsage) {
    TempDir dir;
    ASSERT_TRUE(dir.Create());
    const CodeRun run = RunCode(dir.Path(), {"-h"});
    ASSERT_TRUE(run.status.exited);
    EXPECT_EQ(run.status.code, kExitOk);
    EXPECT_EQ(run.out,
              "Usage : TolvaneerCode\n"
              "       [-In=Tolvaneer]   base name of the .dat file to read         \n"
              "       [-Pass[=...]]     [allow to input a] passphrase              \n"
              "       [-h]              display this help                          \n"
              "\n");
    EXPECT_EQ(run.err, "");
}

// ---- refusals -----------------------------------------------------------------------------

TEST(CodeCheckTest, RefusalsHaveTheirMessagesAndExitCodes) {
    const std::string secret = FixedSecret();
    const std::string plain = Base64Of(secret);
    ASSERT_EQ(plain.size(), 44u);
    enum class Setup { kNone, kFolder, kPlain, kEnvelope, kText };
    struct Case {
        const char* what;
        Setup setup;
        std::string content;  // kPlain, kEnvelope: appended; kText: the whole file
        std::vector<std::string> args;
        int code;
        std::string err;
    };
    const std::string notSecret = "Tolvaneer.dat is not a secret file\n";
    const Case cases[] = {
        {"no file", Setup::kNone, "", {}, kExitFileUnreadable, "Unable to read Tolvaneer.dat\n"},
        {"-In names a missing file",
         Setup::kPlain,
         "",
         {"-In=other"},
         kExitFileUnreadable,
         "Unable to read other.dat\n"},
        {"a folder of that name",
         Setup::kFolder,
         "",
         {},
         kExitFileUnreadable,
         "Unable to read Tolvaneer.dat\n"},
        {"empty file", Setup::kText, "", {}, kExitNotSecretFile, notSecret},
        {"two line ends", Setup::kPlain, "\n\n", {}, kExitNotSecretFile, notSecret},
        {"a CR alone", Setup::kPlain, "\r", {}, kExitNotSecretFile, notSecret},
        {"LF CR", Setup::kPlain, "\n\r", {}, kExitNotSecretFile, notSecret},
        {"a trailing blank", Setup::kPlain, " ", {}, kExitNotSecretFile, notSecret},
        {"a blank before the line end", Setup::kPlain, " \n", {}, kExitNotSecretFile, notSecret},
        {"a leading blank", Setup::kText, " " + plain, {}, kExitNotSecretFile, notSecret},
        {"one character short",
         Setup::kText,
         plain.substr(0, 43),
         {},
         kExitNotSecretFile,
         notSecret},
        {"a character outside base64",
         Setup::kText,
         "*" + plain.substr(1),
         {},
         kExitNotSecretFile,
         notSecret},
        {"44 characters of 33 bytes",
         Setup::kText,
         Base64Of(secret + "x"),
         {},
         kExitNotSecretFile,
         notSecret},
        {"44 characters of 31 bytes",
         Setup::kText,
         Base64Of(secret.substr(1)),
         {},
         kExitNotSecretFile,
         notSecret},
        {"88 characters without the envelope's magic",
         Setup::kText,
         Base64Of(std::string(64, 'S')),
         {"-Pass=pw"},
         kExitNotSecretFile,
         notSecret},
        {"larger than any secret file, valid text first",
         Setup::kPlain,
         std::string(956, '\n'),
         {},
         kExitNotSecretFile,
         notSecret},
        {"91 bytes: one past the bound",
         Setup::kText,
         std::string(91, 'A'),
         {},
         kExitNotSecretFile,
         notSecret},
        {"the envelope's text cut short",
         Setup::kText,
         "U2FsdGVkX1" + std::string(34, 'A'),
         {},
         kExitNotSecretFile,
         notSecret},
        {"wrong passphrase",
         Setup::kEnvelope,
         "",
         {"-Pass=wrong"},
         kExitWrongPassPhrase,
         "Wrong passphrase for Tolvaneer.dat\n"},
        {"a passphrase that differs in case",
         Setup::kEnvelope,
         "",
         {"-Pass=PW"},
         kExitWrongPassPhrase,
         "Wrong passphrase for Tolvaneer.dat\n"},
        {"unknown option",
         Setup::kPlain,
         "",
         {"-Out=x"},
         kExitArgumentRefused,
         "Unknown or conflicting argument -Out=x\n"},
        {"-Pass twice",
         Setup::kEnvelope,
         "",
         {"-Pass=pw", "-Pass=pw"},
         kExitArgumentRefused,
         "Unknown or conflicting argument -Pass=pw\n"},
        {"-h twice",
         Setup::kPlain,
         "",
         {"-h", "-h"},
         kExitArgumentRefused,
         "Unknown or conflicting argument -h\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        ASSERT_TRUE(dir.Create());
        switch (c.setup) {
            case Setup::kNone:
                break;
            case Setup::kFolder:
                ASSERT_EQ(mkdir(dir.File("Tolvaneer.dat").c_str(), 0700), 0);
                break;
            case Setup::kPlain:
                ASSERT_TRUE(WriteSecretFile(dir.Path(), secret, "Tolvaneer", nullptr, c.content));
                break;
            case Setup::kEnvelope:
                ASSERT_TRUE(WriteSecretFile(dir.Path(), secret, "Tolvaneer", "pw", c.content));
                break;
            case Setup::kText:
                ASSERT_TRUE(WriteFile(dir.File("Tolvaneer.dat"), c.content));
                break;
        }
        const CodeRun run = RunCode(dir.Path(), c.args);
        ASSERT_TRUE(run.status.exited) << Describe(run.status);
        EXPECT_EQ(run.status.code, c.code) << run.err;
        EXPECT_EQ(run.err, c.err);
        if (c.code == kExitArgumentRefused) {
            EXPECT_EQ(run.out.rfind("Usage : TolvaneerCode\n", 0), 0u) << run.out;
        } else {
            EXPECT_EQ(run.out, "");
        }
        ExpectNoSecretShown(run.out + run.err, secret);
    }
}

TEST(CodeCheckTest, AnEnvelopeWhosePlaintextIsNotASecretIsAWrongPassphrase) {
    // The right passphrase opens it, but 33 bytes are no secret of ours.
    TempDir dir;
    ASSERT_TRUE(dir.Create());
    const std::string secret = FixedSecret() + "!";
    ASSERT_TRUE(WriteSecretFile(dir.Path(), secret, "Tolvaneer", "pw"));
    std::string text;
    ASSERT_TRUE(ReadFile(dir.File("Tolvaneer.dat"), &text));
    ASSERT_EQ(text.size(), 88u);
    const CodeRun run = RunCode(dir.Path(), {"-Pass=pw"});
    ASSERT_TRUE(run.status.exited);
    EXPECT_EQ(run.status.code, kExitWrongPassPhrase);
    EXPECT_EQ(run.err, "Wrong passphrase for Tolvaneer.dat\n");
    EXPECT_EQ(run.out, "");
    ExpectNoSecretShown(run.out + run.err, secret.substr(0, 32));
}

// ---- the prompt ---------------------------------------------------------------------------

struct PromptRun {
    ExitStatus status;
    std::string out;
    std::string err;
    std::string terminal;
};

// Starts TolvaneerCode with a terminal in dir, types entry once the echo is off, and waits.
void RunWithPrompt(const std::string& dir, const std::vector<std::string>& args,
                   const std::string& entry, PromptRun* result) {
    ChildProcess proc;
    ChildProcess::Options options;
    options.args = args;
    options.workDir = dir;
    options.withTerminal = true;
    ASSERT_TRUE(proc.Start(ProgramPath("TolvaneerCode"), options));
    ASSERT_TRUE(proc.WaitFor(ChildProcess::kTerminal, kPrompt, kStartLimitMs)) << proc.Terminal();
    ASSERT_TRUE(proc.WaitForTerminalEcho(false, kStartLimitMs));
    ASSERT_TRUE(proc.WriteTerminal(entry + "\n"));
    result->status = proc.Wait(kRunLimitMs);
    result->out = proc.Stdout();
    result->err = proc.Stderr();
    result->terminal = proc.Terminal();
}

size_t Count(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

TEST(CodeCheckTest, PromptAsksOnceWithoutEcho) {
    const std::string secret = FixedSecret();
    const std::string pass = "typed pass 42";
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::string entry;
        int code;
        std::string out;  // "code": the code line
        std::string err;
    };
    const Case cases[] = {
        {"an envelope without -Pass", {}, pass, kExitOk, "code", ""},
        {"-Pass without a value", {"-Pass"}, pass, kExitOk, "code", ""},
        {"-Pass with a blank value", {"-Pass= "}, pass, kExitOk, "code", ""},
        {"a wrong entry",
         {},
         "not it",
         kExitWrongPassPhrase,
         "",
         "Wrong passphrase for Tolvaneer.dat\n"},
        {"an empty entry", {}, "", kExitPassPhraseFailed, "", "Empty passphrase\n"},
        {"blanks only", {"-Pass"}, "  \t ", kExitPassPhraseFailed, "", "Empty passphrase\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        ASSERT_TRUE(dir.Create());
        ASSERT_TRUE(WriteSecretFile(dir.Path(), secret, "Tolvaneer", pass.c_str()));
        PromptRun run;
        ASSERT_NO_FATAL_FAILURE(RunWithPrompt(dir.Path(), c.args, c.entry, &run));
        ASSERT_TRUE(run.status.exited) << Describe(run.status);
        EXPECT_EQ(run.status.code, c.code) << run.err;
        EXPECT_EQ(run.out, c.out == "code" ? kLinePrefix + CodeOf(secret) + "\n" : c.out);
        EXPECT_EQ(run.err, c.err);
        // Once, without a second (verifying) prompt, and what was typed is not shown.
        EXPECT_EQ(Count(run.terminal, kPrompt), 1u) << run.terminal;
        if (c.entry.find_first_not_of(" \t") != std::string::npos) {
            EXPECT_EQ(run.terminal.find(c.entry), std::string::npos) << run.terminal;
        }
        ExpectNoSecretShown(run.out + run.err + run.terminal, secret);
    }
}

TEST(CodeCheckTest, NoPromptWithoutATerminalEndsWithFive) {
    TempDir dir;
    ASSERT_TRUE(dir.Create());
    ASSERT_TRUE(WriteSecretFile(dir.Path(), FixedSecret(), "Tolvaneer", "pw"));
    // Standard input is /dev/null and there is no controlling terminal to ask on.
    ChildProcess proc;
    ChildProcess::Options options;
    options.workDir = dir.Path();
    options.args = {ProgramPath("TolvaneerCode")};
    options.args.insert(options.args.begin(), "--wait");
    ASSERT_TRUE(proc.Start("setsid", options));
    const ExitStatus status = proc.Wait(kRunLimitMs);
    ASSERT_TRUE(status.exited) << Describe(status);
    EXPECT_EQ(status.code, kExitPassPhraseFailed) << proc.Stderr();
    // The library shows its prompt on standard error, then finds the end of the input.
    EXPECT_EQ(proc.Stderr(), "PassPhrase : \nUnable to read the passphrase\n");
    EXPECT_EQ(proc.Stdout(), "");
}

// ---- a man in the middle -------------------------------------------------------------------

// Sits between the client and the server: accepts the client on a loopback port of its own
// and answers its KX message with a key of its own, then runs a second exchange with the
// server as a client, again with a key of its own. It ends up holding both sides' secrets,
// and neither side can tell from the exchange. One object serves one client on one thread.
class ManInTheMiddle {
  public:
    ManInTheMiddle() = default;
    ~ManInTheMiddle() {
        if (thread.joinable())
            thread.join();
    }
    ManInTheMiddle(const ManInTheMiddle&) = delete;
    ManInTheMiddle& operator=(const ManInTheMiddle&) = delete;

    // Listens on a free port of 127.0.0.1. True: Port() is it.
    bool Listen() { return listener.Listen(1); }
    uint16_t Port() const { return listener.Port(); }

    // Starts both exchanges on the thread.
    void Start(KxMethod method, const std::string& curve, const std::string& seed,
               uint16_t serverPort) {
        thread = std::thread([=] {
            if (!FaceClient(method, curve, seed))
                return;
            ClientExchange ex;
            if (!RunClient(serverPort, method, curve, seed, &ex, &failure)) {
                failure = "exchange with the server: " + failure;
                return;
            }
            serverSide = ex.secret;
        });
    }

    // Waits for the thread. True when both exchanges completed; `why` says what failed.
    bool Join(std::string* why) {
        if (thread.joinable())
            thread.join();
        *why = failure;
        return clientSide.size() == 32 && serverSide.size() == 32;
    }
    const Bytes& ClientSide() const { return clientSide; }
    const Bytes& ServerSide() const { return serverSide; }

  private:
    // Accepts the client, reads its whole KX message, answers with a fresh key of its own.
    bool FaceClient(KxMethod method, const std::string& curve, const std::string& seed) {
        TcpClient conn;
        if (!listener.Accept(15000, &conn)) {
            failure = "accept failed";
            return false;
        }
        Bytes message;
        bool ok = ReceiveKxMessage(conn, 15000, &message);
        std::string code;
        Bytes der;
        PKeyPtr clientKey;
        PKeyPtr own;
        Bytes ownDer;
        ok = ok && ParseKxMessage(message, &code, &der) && DecodePublic(der, &clientKey) &&
             GenerateKey(method, curve, &own) && EncodePublic(own.get(), &ownDer);
        ok = ok && conn.SendAll(KxMessage(code, ownDer));
        conn.Close();
        Bytes raw;
        Bytes secret;
        if (!ok || !DeriveRaw(own.get(), clientKey.get(), &raw) ||
            !SecretFrom(raw, seed, &secret)) {
            failure = "exchange with the client failed";
            return false;
        }
        clientSide = secret;
        return true;
    }

    LoopbackListener listener;
    std::thread thread;
    std::string failure;
    Bytes clientSide;
    Bytes serverSide;
};

std::string CodeOf(const Bytes& secret) {
    return CodeOf(std::string(secret.begin(), secret.end()));
}

TEST(CodeCheckTest, AManInTheMiddleShowsAsDifferentCodes) {
    struct Case {
        const char* what;
        KxMethod method;
        const char* option;
        const char* curve;
        const char* seed;  // both sides' -Seed; null: none
        const char* pass;  // both sides' -Pass; null: none
    };
    const Case cases[] = {
        {"X25519", KxMethod::kX25519, "-X25519", "", nullptr, nullptr},
        {"X448 with seed and passphrase", KxMethod::kX448, "-X448", "", "seed", "pw"},
        {"EC on secp384r1 with a passphrase", KxMethod::kEC, "-EC=secp384r1", "secp384r1", nullptr,
         "pass word"},
        {"DH with a seed", KxMethod::kDH, "-DH", "", "s33d", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> common = {c.option};
        if (c.seed != nullptr)
            common.push_back(std::string("-Seed=") + c.seed);
        if (c.pass != nullptr)
            common.push_back(std::string("-Pass=") + c.pass);

        const uint16_t serverPort = FreePort();
        ASSERT_NE(serverPort, 0);
        ProgramRun server;
        std::vector<std::string> serverArgs = common;
        serverArgs.push_back("-TimeOut=15");
        ASSERT_TRUE(server.StartListening(serverPort, serverArgs)) << server.Proc().Stderr();

        ManInTheMiddle mitm;
        ASSERT_TRUE(mitm.Listen());
        mitm.Start(c.method, c.curve, c.seed != nullptr ? c.seed : "", serverPort);

        TempDir clientDir;
        ASSERT_TRUE(clientDir.Create());
        ChildProcess client;
        ChildProcess::Options options;
        options.args = common;
        options.args.push_back("-Port=" + std::to_string(mitm.Port()));
        options.args.push_back("-TimeOut=15");
        options.workDir = clientDir.Path();
        ASSERT_TRUE(client.Start(ProgramPath("TolvaneerClient"), options));

        // Both programs complete as if nothing were wrong.
        const ExitStatus clientStatus = client.Wait(kRunLimitMs);
        const ExitStatus serverStatus = server.Finish();
        std::string why;
        ASSERT_TRUE(mitm.Join(&why)) << why;
        ASSERT_TRUE(clientStatus.exited && clientStatus.code == kExitOk)
            << Describe(clientStatus) << client.Stderr();
        ASSERT_TRUE(serverStatus.exited && serverStatus.code == kExitOk)
            << Describe(serverStatus) << server.Proc().Stderr();

        // Each side's code is the code of the secret it shares with the man in the middle...
        const size_t at = client.Stdout().find(std::string("Done.\n") + kLinePrefix);
        ASSERT_NE(at, std::string::npos) << client.Stdout();
        const std::string clientLine = client.Stdout().substr(at + 6);
        EXPECT_EQ(clientLine, kLinePrefix + CodeOf(mitm.ClientSide()) + "\n");
        std::vector<std::string> codeArgs;
        if (c.pass != nullptr)
            codeArgs.push_back(std::string("-Pass=") + c.pass);
        const CodeRun serverCode = RunCode(server.Dir().Path(), codeArgs);
        ASSERT_TRUE(serverCode.status.exited && serverCode.status.code == kExitOk)
            << serverCode.err;
        EXPECT_EQ(serverCode.out, kLinePrefix + CodeOf(mitm.ServerSide()) + "\n");
        // ...so the two users, reading them to each other, see them differ.
        EXPECT_NE(serverCode.out, clientLine);
    }
}

}  // namespace
}  // namespace blackbox

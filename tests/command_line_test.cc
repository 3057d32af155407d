// The command line as a user meets it: the usage text, refused argument lists and settings, and
// the checks that run before the server listens (curve name, a port that is taken).
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/exit_codes.h"
#include "tests/support/expect.h"
#include "tests/support/kx_client.h"
#include "tests/support/loopback.h"
#include "tests/support/program_run.h"

namespace blackbox {
namespace {

// The usage text, byte for byte: every line after the first is 68 characters, and an empty
// line ends it.
const char* const kUsageLines[] = {
    "Usage : Tolvaneer",
    "       [-LisPort=6600]   port to listen (default to 6600)           ",
    "       [-TimeOut=7]      send and receive timeout                   ",
    "       [-ClientIP=...]   IP address of client to accept             ",
    "       [-Pass[=...]]     [allow to input a] passphrase              ",
    "       [-Seed=...]       value involved in secret generation        ",
    "       [-DH]             use DH group : 2048 MODP 256 RFC 5114      ",
    "       [-EC[=...]]       use Elliptic Curve, default=prime256v1     ",
    "       [-X25519]         use X25519 Curve                           ",
    "       [-X448]           use X448 Curve                             ",
    "       [-h]              display this help                          ",
};

std::string UsageText() {
    std::string text;
    for (const char* line : kUsageLines)
        text += std::string(line) + "\n";
    return text + "\n";
}

TEST(BlackboxCommandLine, UsageLinesHaveTheDocumentedWidth) {
    // Guards the expected text itself against a slip in its padding.
    for (size_t i = 1; i < sizeof kUsageLines / sizeof kUsageLines[0]; ++i) {
        SCOPED_TRACE(kUsageLines[i]);
        EXPECT_EQ(std::string(kUsageLines[i]).size(), 68u);
    }
}

struct HelpCase {
    std::vector<std::string> args;
};

TEST(BlackboxCommandLine, HelpPrintsTheUsageTextAndEndsWithZero) {
    const HelpCase cases[] = {
        {{"-h"}},
        // A help request is honoured before the port is examined.
        {{"-h", "-LisPort=0"}},
        {{"-LisPort=abc", "-h"}},
        // Values after -h and after a method option are ignored, not refused.
        {{"-h=1", "-DH=anything"}},
        // Help comes before the client filter and the passphrase prompt.
        {{"-ClientIP=localhost", "-Pass", "-h"}},
    };
    for (const HelpCase& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        ProgramRun run;
        ASSERT_TRUE(run.Start(c.args));
        const ExitStatus st = run.Finish(10000);
        ASSERT_TRUE(st.exited) << Describe(st);
        EXPECT_EQ(st.code, kExitOk);
        EXPECT_EQ(run.Proc().Stdout(), UsageText());
        EXPECT_EQ(run.Proc().Stderr(), "");
    }
}

struct RefusedCase {
    std::vector<std::string> args;
    int code;
    std::string message;  // the whole of standard error
};

TEST(BlackboxCommandLine, RefusedSettingsPrintMessageAndUsage) {
    const std::string arg = "Unknown or conflicting argument ";
    const std::string port = "Invalid port number\n";
    const std::string ip = "Invalid Client IP adress\n";
    const RefusedCase cases[] = {
        // A second method option must be refused, whatever the pair.
        {{"-DH", "-EC"}, kExitArgumentRefused, arg + "-EC\n"},
        {{"-X448", "-X448"}, kExitArgumentRefused, arg + "-X448\n"},
        {{"-EC=secp384r1", "-DH"}, kExitArgumentRefused, arg + "-DH\n"},
        // -Seed needs a value; an empty one counts as none.
        {{"-Seed"}, kExitArgumentRefused, arg + "-Seed\n"},
        {{"-Seed="}, kExitArgumentRefused, arg + "-Seed=\n"},
        // A second -Pass is refused, with or without a value.
        {{"-Pass=one", "-Pass"}, kExitArgumentRefused, arg + "-Pass\n"},
        {{"-Pass", "-Pass=two"}, kExitArgumentRefused, arg + "-Pass=two\n"},
        // -h twice is a conflict, not a help request.
        {{"-h", "-h"}, kExitArgumentRefused, arg + "-h\n"},
        // Empty names match nothing.
        {{""}, kExitArgumentRefused, arg + "\n"},
        {{"=x"}, kExitArgumentRefused, arg + "=x\n"},
        // Names match exactly: case, a longer name, a prefix.
        {{"-lisport=7000"}, kExitArgumentRefused, arg + "-lisport=7000\n"},
        {{"-LisPorts=7000"}, kExitArgumentRefused, arg + "-LisPorts=7000\n"},
        {{"-Li"}, kExitArgumentRefused, arg + "-Li\n"},
        // A text option given a value twice is refused at the second.
        {{"-LisPort=7000", "-LisPort=8000"}, kExitArgumentRefused, arg + "-LisPort=8000\n"},
        // Parsing stops at the first refused argument, before -h could apply.
        {{"-Li", "-h"}, kExitArgumentRefused, arg + "-Li\n"},
        // Ports outside 1..65535, and text that converts to 0.
        {{"-LisPort=0"}, kExitInvalidPort, port},
        {{"-LisPort=65536"}, kExitInvalidPort, port},
        {{"-LisPort=abc"}, kExitInvalidPort, port},
        // Only dotted-decimal IPv4 is a client filter.
        {{"-ClientIP=localhost"}, kExitInvalidClientIP, ip},
        {{"-ClientIP=::1"}, kExitInvalidClientIP, ip},
        {{"-ClientIP=300.1.1.1"}, kExitInvalidClientIP, ip},
    };
    for (const RefusedCase& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        ProgramRun run;
        ASSERT_TRUE(run.Start(c.args));
        const ExitStatus st = run.Finish(10000);
        ASSERT_TRUE(st.exited) << Describe(st);
        EXPECT_EQ(st.code, c.code);
        EXPECT_EQ(run.Proc().Stderr(), c.message);
        EXPECT_EQ(run.Proc().Stdout(), UsageText());
        // Nothing is written before the settings are accepted.
        EXPECT_FALSE(PathExists(run.Dir().File("Tolvaneer.dat")));
        EXPECT_FALSE(PathExists(run.Dir().File("Tolvaneer.bat")));
    }
}

struct BusyPortCase {
    std::vector<std::string> args;
    int code;
    std::string out;
    std::string err;  // after the no-passphrase warning
};

// Each program's own settings (the server's client filter, the client's base name) are
// refused after the port and before the passphrase is asked, with a pseudo-terminal on which
// a prompt would show and wait.
TEST(BlackboxCommandLine, OwnSettingsAreRefusedBetweenThePortAndThePassphrase) {
    struct Case {
        bool client;  // TolvaneerClient, else Tolvaneer
        std::vector<std::string> args;
        int code;
        std::string err;  // the whole of standard error
    };
    const Case cases[] = {
        // A filter checked after the prompt would ask, and wait, first.
        {false,
         {"-ClientIP=localhost", "-Pass"},
         kExitInvalidClientIP,
         "Invalid Client IP adress\n"},
        // Likewise a base name that the NAME.bat line cannot hold.
        {true, {"-Out=a;b", "-Pass"}, kExitBadOutName, "Invalid output name\n"},
        {true, {"-Pass", "-Out=-in"}, kExitBadOutName, "Invalid output name\n"},
        // The port comes before the base name.
        {true, {"-Out=a;b", "-Port=0", "-Pass"}, kExitInvalidPort, "Invalid port number\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        TempDir dir;
        ASSERT_TRUE(dir.Create());
        ChildProcess::Options options;
        options.args = c.args;
        options.workDir = dir.Path();
        options.withTerminal = true;
        ChildProcess proc;
        ASSERT_TRUE(proc.Start(ProgramPath(c.client ? "TolvaneerClient" : "Tolvaneer"), options));
        const ExitStatus st = proc.Wait(10000);
        ASSERT_TRUE(st.exited) << Describe(st) << "\n" << proc.Terminal();
        EXPECT_EQ(st.code, c.code);
        EXPECT_EQ(proc.Stderr(), c.err);
        const std::string title = c.client ? "Usage : TolvaneerClient\n" : "Usage : Tolvaneer\n";
        EXPECT_EQ(proc.Stdout().rfind(title, 0), 0u) << proc.Stdout();
        EXPECT_EQ(proc.Terminal().find("PassPhrase"), std::string::npos) << proc.Terminal();
    }
}

TEST(BlackboxCommandLine, CurveNameIsCheckedBeforeBindingAndATakenPortFailsTheBind) {
    // Another listener holds the port for every row: a curve check that came after the bind
    // would end in the bind error instead.
    LoopbackListener holder;
    ASSERT_TRUE(holder.Listen());
    const std::string portArg = "-LisPort=" + std::to_string(holder.Port());
    const std::string bindError = "Socket error : bind or listen\n";
    const BusyPortCase cases[] = {
        // Only the library's short names are curve names; P-256 is a long alias.
        {{"-EC=P-256"}, kExitKeySetUpFailed, "", "Invalid curve name\n"},
        {{"-EC=no-such-curve"}, kExitKeySetUpFailed, "", "Invalid curve name\n"},
        // With a valid key set-up the taken port must be reported as a bind failure.
        {{"-EC=prime256v1"}, kExitBindFailed, "Using EC=prime256v1\n", bindError},
        {{"-EC"}, kExitBindFailed, "Using EC=prime256v1\n", bindError},
        {{"-DH"}, kExitBindFailed, "Using DH\n", bindError},
        {{}, kExitBindFailed, "Using X25519\n", bindError},
        {{"-X448"}, kExitBindFailed, "Using X448\n", bindError},
    };
    for (const BusyPortCase& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        std::vector<std::string> args = c.args;
        args.push_back(portArg);
        ProgramRun run;
        ASSERT_TRUE(run.Start(args));
        const ExitStatus st = run.Finish(10000);
        ASSERT_TRUE(st.exited) << Describe(st);
        EXPECT_EQ(st.code, c.code);
        EXPECT_EQ(run.Proc().Stdout(), c.out);
        EXPECT_EQ(run.Proc().Stderr(), std::string(kNoPassWarning) + c.err);
    }
}

// The local address of the TCP socket of this host that listens on `port`, as /proc/net/tcp
// shows it: eight hex digits, "00000000" for every interface. Empty when none listens.
std::string ListeningAddressOf(uint16_t port) {
    std::ifstream table("/proc/net/tcp");
    char portHex[8];
    std::snprintf(portHex, sizeof portHex, "%04X", port);
    std::string line;
    std::getline(table, line);  // the column names
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        if (!(fields >> slot >> local >> remote >> state))
            continue;
        // "0A" is the listening state.
        if (state == "0A" && local.size() == 13 && local.compare(9, 4, portHex) == 0)
            return local.substr(0, 8);
    }
    return "";
}

TEST(BlackboxCommandLine, ListensOnEveryInterfaceUpToTheEndsOfThePortRange) {
    struct Case {
        const char* what;
        uint16_t port;  // 0: a free one
    };
    const Case cases[] = {
        // Listening on 127.0.0.1 only would keep every other host out.
        {"a free port", 0},
        // Both ends of 1..65535 are ports (1 needs the right to bind it; without it, or when
        // the port is taken, the bind fails after the port was accepted).
        {"the lowest port", 1},
        {"the highest port", 65535},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const uint16_t port = c.port != 0 ? c.port : FreePort();
        ASSERT_NE(port, 0);
        ProgramRun run;
        ASSERT_TRUE(run.Start({"-LisPort=" + std::to_string(port)}));
        if (!run.Proc().WaitFor(ChildProcess::kStdout, ListeningLine(port), kStartLimitMs)) {
            const ExitStatus st = run.Finish(10000);
            ASSERT_TRUE(st.exited) << Describe(st);
            ASSERT_NE(c.port, 0) << run.Proc().Stderr();
            EXPECT_EQ(st.code, kExitBindFailed) << "port " << port << " was not taken as a port";
            EXPECT_EQ(run.Proc().Stderr(),
                      std::string(kNoPassWarning) + "Socket error : bind or listen\n");
            continue;
        }
        EXPECT_EQ(ListeningAddressOf(port), "00000000");
        ClientExchange ex;
        std::string why;
        ASSERT_TRUE(RunClient(port, KxMethod::kX25519, "", "", &ex, &why)) << why;
        const ExitStatus st = run.Finish();
        ASSERT_TRUE(st.exited) << Describe(st);
        EXPECT_EQ(st.code, kExitOk) << run.Proc().Stderr();
    }
}

struct AcceptedCase {
    std::vector<std::string> args;  // "%P" stands for the port
    KxMethod method;
    std::string curve;
    std::string seed;
    std::string usingLine;
};

TEST(BlackboxCommandLine, AcceptedVariantsStillServeAClient) {
    const AcceptedCase cases[] = {
        // The filter lets its own address through.
        {{"-LisPort=%P", "-ClientIP=127.0.0.1"}, KxMethod::kX25519, "", "", "Using X25519\n"},
        // 0.0.0.0, an empty value and no value are all "no filter".
        {{"-LisPort=%P", "-ClientIP=0.0.0.0"}, KxMethod::kX25519, "", "", "Using X25519\n"},
        {{"-LisPort=%P", "-ClientIP="}, KxMethod::kX25519, "", "", "Using X25519\n"},
        {{"-LisPort=%P", "-ClientIP"}, KxMethod::kX25519, "", "", "Using X25519\n"},
        // A bare option leaves its text unset, so a later value is no conflict.
        {{"-LisPort", "-LisPort=%P"}, KxMethod::kX25519, "", "", "Using X25519\n"},
        // Blanks before the port's digits are skipped.
        {{"-LisPort=  %P"}, KxMethod::kX25519, "", "", "Using X25519\n"},
        // A bad time limit is never an error.
        {{"-LisPort=%P", "-TimeOut=-5"}, KxMethod::kX25519, "", "", "Using X25519\n"},
        {{"-LisPort=%P", "-TimeOut=12abc"}, KxMethod::kX25519, "", "", "Using X25519\n"},
        // Values of the method options that take none are ignored.
        {{"-LisPort=%P", "-DH=anything"}, KxMethod::kDH, "", "", "Using DH\n"},
        {{"-LisPort=%P", "-X25519=x"}, KxMethod::kX25519, "", "", "Using X25519\n"},
        // -EC= chooses the default curve.
        {{"-LisPort=%P", "-EC="}, KxMethod::kEC, "prime256v1", "", "Using EC=prime256v1\n"},
        // Only the first "=" splits: the seed keeps the others.
        {{"-LisPort=%P", "-Seed=a=b"}, KxMethod::kX25519, "", "a=b", "Using X25519\n"},
    };
    for (const AcceptedCase& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        const uint16_t port = FreePort();
        ASSERT_NE(port, 0);
        std::vector<std::string> args = c.args;
        for (std::string& a : args) {
            const size_t at = a.find("%P");
            if (at != std::string::npos)
                a.replace(at, 2, std::to_string(port));
        }
        ProgramRun run;
        ASSERT_TRUE(run.Start(args));
        ASSERT_TRUE(run.Proc().WaitFor(ChildProcess::kStdout, ListeningLine(port), kStartLimitMs))
            << run.Proc().Stdout() << run.Proc().Stderr();
        ClientExchange ex;
        std::string why;
        ASSERT_TRUE(RunClient(port, c.method, c.curve, c.seed, &ex, &why)) << why;
        const ExitStatus st = run.Finish();
        ASSERT_TRUE(st.exited) << Describe(st);
        EXPECT_EQ(st.code, kExitOk) << run.Proc().Stderr();
        EXPECT_EQ(run.Proc().Stdout().compare(0, c.usingLine.size(), c.usingLine), 0)
            << run.Proc().Stdout();
        ASSERT_NO_FATAL_FAILURE(ExpectStoredSecret(run.Dir(), ex.secret));
    }
}

}  // namespace
}  // namespace blackbox

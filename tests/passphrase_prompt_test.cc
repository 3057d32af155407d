// The passphrase prompt, driven through a pseudo-terminal that is the program's controlling
// terminal, as a user at a console would type it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/exit_codes.h"
#include "tests/support/kx_client.h"
#include "tests/support/loopback.h"
#include "tests/support/program_run.h"

namespace blackbox {
namespace {

const char kPrompt[] = "PassPhrase : ";

// Types the two entries, each only once the terminal's echo is off, so that nothing typed can
// show on the screen through the terminal itself.
void TypeTwice(ChildProcess& proc, const std::string& first, const std::string& second) {
    ASSERT_TRUE(proc.WaitFor(ChildProcess::kTerminal, kPrompt, kStartLimitMs)) << proc.Terminal();
    ASSERT_TRUE(proc.WaitForTerminalEcho(false, kStartLimitMs));
    const size_t shown = proc.Terminal().size();
    ASSERT_TRUE(proc.WriteTerminal(first + "\n"));
    // The library answers the first entry with a line end, turns echo back on, then shows its
    // verifying prompt (which repeats ours) and turns echo off again: typing before that
    // prompt could be echoed.
    ASSERT_TRUE(proc.WaitFor(ChildProcess::kTerminal, kPrompt, kStartLimitMs, shown))
        << proc.Terminal();
    ASSERT_TRUE(proc.WaitForTerminalEcho(false, kStartLimitMs));
    ASSERT_TRUE(proc.WriteTerminal(second + "\n"));
}

// Starts the server with a terminal, `args` and then -LisPort on a free port (*port), and
// types the two entries.
void StartAndType(ProgramRun& run, const std::vector<std::string>& args, const std::string& first,
                  const std::string& second, uint16_t* port) {
    *port = FreePort();
    ASSERT_NE(*port, 0);
    std::vector<std::string> all = args;
    all.push_back("-LisPort=" + std::to_string(*port));
    ASSERT_TRUE(run.Start(all, true));
    ASSERT_NO_FATAL_FAILURE(TypeTwice(run.Proc(), first, second));
}

struct RefusedEntryCase {
    const char* name;
    std::vector<std::string> args;
    std::string first;
    std::string second;
    std::string err;
};

TEST(BlackboxPassphrasePrompt, RefusedEntriesEndWithFive) {
    const RefusedEntryCase cases[] = {
        // Two different entries: the library refuses, the program adds no message of its own.
        {"entries differ", {"-Pass"}, "first entry", "second entry", ""},
        // A passphrase without a visible character would protect nothing.
        {"blanks", {"-Pass"}, "   ", "   ", "Empty passphrase\n"},
        {"tabs and blanks", {"-Pass"}, "\t \t", "\t \t", "Empty passphrase\n"},
        {"bytes above 127 only",
         {"-Pass"},
         "\xC3\xA9\xC3\xA9",
         "\xC3\xA9\xC3\xA9",
         "Empty passphrase\n"},
        // A blank value on the command line prompts as if none were given.
        {"blank value, then blanks", {"-Pass=  "}, " ", " ", "Empty passphrase\n"},
    };
    for (const RefusedEntryCase& c : cases) {
        SCOPED_TRACE(c.name);
        ProgramRun run;
        uint16_t port = 0;
        ASSERT_NO_FATAL_FAILURE(StartAndType(run, c.args, c.first, c.second, &port));
        const ExitStatus st = run.Finish(10000);
        ASSERT_TRUE(st.exited) << Describe(st);
        EXPECT_EQ(st.code, kExitPassPhraseFailed);
        EXPECT_EQ(run.Proc().Stderr(), c.err);
        // Ended before any key or socket.
        EXPECT_EQ(run.Proc().Stdout(), "");
        EXPECT_FALSE(PathExists(run.Dir().File("Tolvaneer.dat")));
    }
}

struct TypedPassCase {
    std::vector<std::string> args;
};

TEST(BlackboxPassphrasePrompt, TypedPassphraseProtectsTheSecret) {
    const std::string typed = "typed pass-phrase 42";
    const TypedPassCase cases[] = {
        {{"-Pass"}},
        // A blank value is no passphrase: the prompt's entry must be the one used.
        {{"-Pass= "}},
    };
    for (const TypedPassCase& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        ProgramRun run;
        uint16_t port = 0;
        ASSERT_NO_FATAL_FAILURE(StartAndType(run, c.args, typed, typed, &port));
        ASSERT_TRUE(run.Proc().WaitFor(ChildProcess::kStdout, ListeningLine(port), kStartLimitMs))
            << run.Proc().Stdout() << run.Proc().Stderr();
        ClientExchange ex;
        std::string why;
        ASSERT_TRUE(RunClient(port, KxMethod::kX25519, "", "", &ex, &why)) << why;
        const ExitStatus st = run.Finish();
        ASSERT_TRUE(st.exited) << Describe(st);
        ASSERT_EQ(st.code, kExitOk) << run.Proc().Stderr();
        EXPECT_EQ(run.Proc().Stderr(), "");  // protected: no warning

        // The real tool opens the envelope with the typed passphrase.
        const std::string dir = run.Dir().Path();
        const ToolResult tool = OpenEnvelope(dir, typed);
        EXPECT_TRUE(tool.status.exited && tool.status.code == 0) << tool.err;
        std::string key;
        ASSERT_TRUE(ReadFile(dir + "/Tolvaneer.key", &key));
        EXPECT_EQ(Hex(key), Hex(ex.secret));

        // Typed without echo, and never printed.
        EXPECT_EQ(run.Proc().Terminal().find(typed), std::string::npos) << run.Proc().Terminal();
        EXPECT_EQ(run.Proc().Stdout().find(typed), std::string::npos);
        EXPECT_EQ(run.Proc().Stderr().find(typed), std::string::npos);
    }
}

}  // namespace
}  // namespace blackbox

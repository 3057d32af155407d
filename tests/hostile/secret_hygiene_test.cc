// Secret hygiene of complete runs of build/Tolvaneer: neither the secret (as raw bytes, hex in
// either case, or base64), nor the text of Tolvaneer.dat, nor the passphrase (given on the
// command line or typed at the prompt) ever shows on standard output, standard error or the
// terminal; the secret files are readable and writable by their owner only, also when older
// files of the same names were readable by everyone; the raw key file is never written.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "app/exit_codes.h"
#include "tests/hostile/hostile_support.h"
#include "tests/support/expect.h"
#include "tests/support/kx_client.h"
#include "tests/support/loopback.h"
#include "tests/support/program_run.h"

namespace hostile {
namespace {

// Types the passphrase twice, each time once its prompt is shown and the terminal's echo is
// off, so that the terminal itself shows nothing of it. The second prompt must be waited for:
// between the two entries the library turns the echo back on for a moment.
bool TypePassPhraseTwice(ChildProcess& proc, const std::string& phrase) {
    if (!proc.WaitFor(ChildProcess::kTerminal, "PassPhrase : ", blackbox::kStartLimitMs) ||
        !proc.WaitForTerminalEcho(false, blackbox::kStartLimitMs))
        return false;
    const size_t shown = proc.Terminal().size();
    if (!proc.WriteTerminal(phrase + "\n") ||
        !proc.WaitFor(ChildProcess::kTerminal, "Verifying - PassPhrase : ", blackbox::kStartLimitMs,
                      shown) ||
        !proc.WaitForTerminalEcho(false, blackbox::kStartLimitMs))
        return false;
    return proc.WriteTerminal(phrase + "\n");
}

struct HygieneCase {
    const char* name;
    KxMethod method;
    std::string passOption;  // "" for none
    std::string typed;       // typed at the prompt, "" for none
    std::string seed;
};

TEST(HostileSecretHygiene, ConsoleNeverShowsSecretOrPassphraseAndFilesAreOwnerOnly) {
    const HygieneCase cases[] = {
        // Unprotected: the base64 of the secret is the whole of Tolvaneer.dat.
        {"X25519, no passphrase", KxMethod::kX25519, "", "", ""},
        // A passphrase on the command line, echoed back in a message, would end on screen.
        {"DH, passphrase argument", KxMethod::kDH, "-Pass=argument phrase 7", "", "the seed"},
        {"EC, passphrase argument", KxMethod::kEC, "-Pass=Zx9!pass", "", ""},
        // A typed passphrase must not be echoed, by the terminal or by the program.
        {"X448, typed passphrase", KxMethod::kX448, "-Pass", "typed phrase 3", "s"},
    };
    for (const HygieneCase& c : cases) {
        SCOPED_TRACE(c.name);
        const uint16_t port = blackbox::FreePort();
        ASSERT_NE(port, 0);
        ProgramRun run;
        ASSERT_TRUE(run.PrepareDir());
        // Older files readable by everyone: the new secret must not inherit that.
        for (const char* name : {"Tolvaneer.dat", "Tolvaneer.bat"}) {
            const std::string path = run.Dir().File(name);
            FILE* f = std::fopen(path.c_str(), "w");
            ASSERT_NE(f, nullptr);
            std::fputs("old content, longer than any secret file of this program ......\n", f);
            std::fclose(f);
            ASSERT_EQ(chmod(path.c_str(), 0666), 0);
        }
        std::vector<std::string> args = {"-LisPort=" + std::to_string(port),
                                         MethodOption(c.method)};
        std::string phrase = c.typed;
        if (!c.passOption.empty()) {
            args.push_back(c.passOption);
            if (phrase.empty())
                phrase = c.passOption.substr(std::string("-Pass=").size());
        }
        if (!c.seed.empty())
            args.push_back("-Seed=" + c.seed);
        ASSERT_TRUE(run.Start(args, !c.typed.empty()));
        if (!c.typed.empty()) {
            ASSERT_TRUE(TypePassPhraseTwice(run.Proc(), c.typed));
        }
        ASSERT_TRUE(run.Proc().WaitFor(ChildProcess::kStdout, blackbox::ListeningLine(port),
                                       blackbox::kStartLimitMs))
            << run.Proc().Stdout() << run.Proc().Stderr();

        ClientExchange ex;
        std::string why;
        ASSERT_TRUE(blackbox::RunClient(port, c.method, "prime256v1", c.seed, &ex, &why)) << why;
        const ExitStatus st = run.Finish();
        ASSERT_TRUE(st.exited) << blackbox::Describe(st);
        ASSERT_EQ(st.code, kExitOk) << run.Proc().Stderr();

        std::string dat;
        ASSERT_TRUE(blackbox::ReadFile(run.Dir().File("Tolvaneer.dat"), &dat));
        const std::string secretText(ex.secret.begin(), ex.secret.end());
        const std::vector<std::string> forbidden = {
            secretText,
            blackbox::Base64Encode(ex.secret),
            blackbox::Hex(ex.secret, blackbox::HexCase::kUpper),
            blackbox::Hex(ex.secret),
            dat,
            phrase};
        const std::string console[] = {run.Proc().Stdout(), run.Proc().Stderr(),
                                       run.Proc().Terminal()};
        for (const std::string& text : forbidden) {
            if (text.empty())
                continue;
            for (const std::string& shown : console) {
                EXPECT_EQ(shown.find(text), std::string::npos)
                    << "shown: " << shown << "\nforbidden: " << blackbox::Hex(text);
            }
        }
        if (phrase.empty()) {
            ASSERT_NO_FATAL_FAILURE(blackbox::ExpectStoredSecret(run.Dir(), ex.secret));
        } else {
            EXPECT_EQ(static_cast<long>(dat.size()), kProtectedDatSize);
        }

        EXPECT_EQ(blackbox::FileMode(run.Dir().File("Tolvaneer.dat")), 0600);
        EXPECT_EQ(blackbox::FileMode(run.Dir().File("Tolvaneer.bat")), 0600);
        EXPECT_FALSE(blackbox::PathExists(run.Dir().File("Tolvaneer.key")));
    }
}

}  // namespace
}  // namespace hostile

// Console control events, which arrive here as signals: while the server waits for its client
// each one is announced and ends the run with 0; during an exchange, Ctrl+C must not disturb it.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <vector>

#include "app/exit_codes.h"
#include "tests/support/expect.h"
#include "tests/support/kx_client.h"
#include "tests/support/loopback.h"
#include "tests/support/program_run.h"

namespace blackbox {
namespace {

struct SignalCase {
    int sig;
    std::string line;
};

TEST(BlackboxSignals, EventWhileWaitingIsAnnouncedAndEndsTheRunWithZero) {
    const SignalCase cases[] = {
        // Each event has its own text; a server that died of the signal would show no line.
        {SIGINT, "CTRL+C received!\n"},
        {SIGQUIT, "CTRL+BREAK received !\n"},
        {SIGHUP, "Program being closed !\n"},
        {SIGTERM, "System is shutting down !\n"},
    };
    for (const SignalCase& c : cases) {
        SCOPED_TRACE(c.line);
        ProgramRun run;
        ASSERT_TRUE(run.StartListening({})) << run.Proc().Stderr();
        const uint16_t port = run.Port();
        ASSERT_TRUE(run.Proc().Signal(c.sig));
        const ExitStatus st = run.Finish();
        ASSERT_TRUE(st.exited) << Describe(st);
        EXPECT_EQ(st.code, kExitOk);
        // The line and nothing after it: no error, no connection.
        EXPECT_EQ(run.Proc().Stdout(), "Using X25519\n" + ListeningLine(port) + c.line);
        EXPECT_EQ(run.Proc().Stderr(), kNoPassWarning);
        EXPECT_FALSE(IsListening(port));
        EXPECT_FALSE(PathExists(run.Dir().File("Tolvaneer.dat")));
        EXPECT_FALSE(PathExists(run.Dir().File("Tolvaneer.bat")));
    }
}

TEST(BlackboxSignals, CtrlCDuringAnExchangeLetsItComplete) {
    ProgramRun run;
    ASSERT_TRUE(run.StartListening({"-TimeOut=5", "-Seed=interrupted"})) << run.Proc().Stderr();
    const uint16_t port = run.Port();
    ClientExchange ex;
    ASSERT_TRUE(PrepareHello(KxMethod::kX25519, "", &ex));
    TcpClient client;
    ASSERT_TRUE(run.Connect(&client));

    // Half the header, then the event, then the rest once the server has announced it.
    ASSERT_TRUE(client.SendAll(Bytes(ex.hello.begin(), ex.hello.begin() + 3)));
    ASSERT_TRUE(run.Proc().Signal(SIGINT));
    ASSERT_TRUE(run.Proc().WaitFor(ChildProcess::kStdout, "CTRL+C received!\n", kStartLimitMs));
    ASSERT_TRUE(client.SendAll(Bytes(ex.hello.begin() + 3, ex.hello.end())));

    ASSERT_NO_FATAL_FAILURE(ExpectServed(run, client, "interrupted", &ex));
    EXPECT_EQ(run.Proc().Stdout(), "Using X25519\n" + ListeningLine(port) + ConnectionLine() +
                                       "CTRL+C received!\n"
                                       "Writing Tolvaneer.dat... Ok\n"
                                       "Writing Tolvaneer.bat... Ok\n"
                                       "Done.\n");
    EXPECT_EQ(run.Proc().Stderr(), kNoPassWarning);
    ASSERT_NO_FATAL_FAILURE(ExpectStoredSecret(run.Dir(), ex.secret));
}

}  // namespace
}  // namespace blackbox

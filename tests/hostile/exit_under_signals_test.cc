// Console signals that arrive while a process runs its exit-time destructors must not reach
// objects that are already destroyed. exit_race_helper installs a handler through the
// platform layer, returns from main and then spends a while in its last destructor; the test
// sends SIGINT, SIGQUIT, SIGHUP and SIGTERM in bursts from "ready" until the process has
// ended. It must end through exit with 0, never by a signal (a crash in the layer's thread).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <chrono>
#include <string>

#include "tests/support/child_process.h"
#include "tests/support/program_run.h"

namespace hostile {
namespace {

using blackbox::ChildProcess;
using blackbox::ExitStatus;

TEST(HostileExitUnderSignals, SignalsDuringExitTimeDestructorsAreNotDelivered) {
    const int signals[] = {SIGINT, SIGQUIT, SIGHUP, SIGTERM};
    for (int run = 0; run < 5; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        ChildProcess helper;
        ASSERT_TRUE(
            helper.Start(blackbox::ProgramPath("exit_race_helper"), ChildProcess::Options()));
        ASSERT_TRUE(helper.WaitFor(ChildProcess::kStdout, "ready\n", 10000));
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        int sent = 0;
        while (!helper.HasEnded() && std::chrono::steady_clock::now() < limit) {
            kill(helper.Pid(), signals[sent++ % 4]);
        }
        const ExitStatus st = helper.Wait(10000);
        ASSERT_TRUE(st.exited) << blackbox::Describe(st) << " after " << sent << " signals";
        EXPECT_EQ(st.code, 0);
    }
}

}  // namespace
}  // namespace hostile

// The console layer changes process-wide signal state, so every case runs in a child process
// and reports back through its exit status.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "platform/console.h"

namespace {

// Runs body in a forked child; returns the child's wait status.
int RunInChild(const std::function<int()>& body) {
    const pid_t pid = fork();
    if (pid == 0)
        _exit(body());
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
}

std::atomic<int> gEvents{0};
std::atomic<DWORD> gLastEvent{99};

BOOL WINAPI CountingHandler(DWORD type) {
    gLastEvent = type;
    ++gEvents;
    return TRUE;
}

BOOL WINAPI DecliningHandler(DWORD) {
    return FALSE;
}

bool WaitForEvents(int count) {
    for (int i = 0; i < 500 && gEvents < count; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return gEvents >= count;
}

TEST(ConsolePosixTest, SignalsKeepTheirDefaultUntilAHandlerIsAdded) {
    const int status = RunInChild([] {
        raise(SIGINT);
        return 0;
    });
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGINT);
}

TEST(ConsolePosixTest, EachSignalBecomesItsEvent) {
    struct Case {
        int sig;
        DWORD event;
    };
    const Case cases[] = {
        {SIGINT, CTRL_C_EVENT},
        {SIGQUIT, CTRL_BREAK_EVENT},
        {SIGHUP, CTRL_CLOSE_EVENT},
        {SIGTERM, CTRL_SHUTDOWN_EVENT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sig);
        const int status = RunInChild([&c] {
            if (!SetConsoleCtrlHandler(CountingHandler, TRUE))
                return 10;
            kill(getpid(), c.sig);
            if (!WaitForEvents(1))
                return 11;
            return gLastEvent == c.event ? 0 : 12;
        });
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
}

TEST(ConsolePosixTest, AWaitUnderWayIsNotCutShort) {
    const int status = RunInChild([] {
        if (!SetConsoleCtrlHandler(CountingHandler, TRUE))
            return 10;
        int fds[2];
        if (pipe(fds) != 0)
            return 11;
        std::thread([] {
            // Two events, the second once the first was taken: signals of one kind that are
            // pending together would merge into one.
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            kill(getpid(), SIGINT);
            WaitForEvents(1);
            kill(getpid(), SIGINT);
        }).detach();
        pollfd p{fds[0], POLLIN, 0};
        const int n = poll(&p, 1, 1500);  // nothing ever arrives: must time out, not fail
        if (n != 0)
            return 12;
        return WaitForEvents(2) ? 0 : 13;  // both events reached the handler
    });
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(ConsolePosixTest, NewestHandlerFirstAndUnhandledEventsEndTheProcess) {
    int status = RunInChild([] {
        SetConsoleCtrlHandler(CountingHandler, TRUE);
        SetConsoleCtrlHandler(DecliningHandler, TRUE);  // declines: the older one handles it
        kill(getpid(), SIGTERM);
        return WaitForEvents(1) ? 0 : 10;
    });
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);

    status = RunInChild([] {
        SetConsoleCtrlHandler(DecliningHandler, TRUE);
        kill(getpid(), SIGINT);
        sleep(5);
        return 0;
    });
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 128 + SIGINT);
}

TEST(ConsolePosixTest, NullOrUnknownHandlersAreRefused) {
    const int status = RunInChild([] {
        if (SetConsoleCtrlHandler(nullptr, TRUE))
            return 10;
        if (SetConsoleCtrlHandler(CountingHandler, FALSE))
            return 11;
        if (!SetConsoleCtrlHandler(CountingHandler, TRUE))
            return 12;
        if (!SetConsoleCtrlHandler(CountingHandler, FALSE))
            return 13;
        return 0;
    });
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace

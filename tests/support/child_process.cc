/*
 * Runs a program as a forked child and collects its stdout, stderr and, optionally, its
 * pseudo-terminal output into per-stream strings through Pump, one poll round at a time. Start
 * prepares every argument and descriptor before fork, so the child only resets signals, redirects
 * and execs; the parent keeps the read ends in fds. WaitFor, WaitForTerminalEcho and Wait each
 * loop over short Pump slices until their condition or deadline is met, so output is read whenever
 * the test waits. Reap records the status once; Wait kills the child at its limit and then drains
 * the pipes.
 */
#include "tests/support/child_process.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdio.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>

#include "tests/support/clock.h"
#include "tests/support/fd_io.h"

namespace blackbox {

namespace {

// The test process writes to pipes and sockets whose reader may be gone: it must see EPIPE, not
// die. Children get the default disposition back before exec.
void IgnoreSigpipe() {
    // The static initializer runs the lambda once per process, so later Start calls leave the
    // disposition alone.
    static const bool done = [] {
        signal(SIGPIPE, SIG_IGN);
        return true;
    }();
    (void)done;
}

}  // namespace

std::string Describe(const ExitStatus& status) {
    // A timed-out child was killed with SIGKILL, so its time-out is reported ahead of the signal
    // it also shows.
    if (status.timedOut)
        return "killed after time-out";
    if (status.exited)
        return "exit " + std::to_string(status.code);
    if (status.signaled)
        return "signal " + std::to_string(status.signal);
    return "not ended";
}

ChildProcess::~ChildProcess() {
    if (pid > 0 && !reaped) {
        kill(pid, SIGKILL);
        Reap(true);
    }
    CloseAll();
}

void ChildProcess::CloseAll() {
    for (int& fd : fds)
        CloseFd(&fd);
    CloseFd(&stdinFd);
}

const std::string& ChildProcess::Output(Stream stream) const {
    return out[stream];
}

bool ChildProcess::Start(const std::string& program, const Options& options) {
    // pid stays set after the child ends and is reaped, so each object starts at most one child.
    if (pid > 0)
        return false;
    IgnoreSigpipe();

    // Everything the child needs is prepared before fork: after it, only exec-safe calls.
    std::vector<std::string> argStore;
    argStore.push_back(program);
    for (const std::string& a : options.args)
        argStore.push_back(a);
    std::vector<char*> argv;
    for (std::string& a : argStore)
        argv.push_back(&a[0]);
    argv.push_back(nullptr);
    const char* workDir = options.workDir.empty() ? nullptr : options.workDir.c_str();

    int outPipe[2] = {-1, -1};
    int errPipe[2] = {-1, -1};
    int inPipe[2] = {-1, -1};
    int master = -1;
    int slave = -1;
    // O_CLOEXEC keeps every pipe end out of the child past exec; the child's copies on 0, 1 and 2
    // come from dup2, which does not carry the flag.
    bool ok = pipe2(outPipe, O_CLOEXEC) == 0 && pipe2(errPipe, O_CLOEXEC) == 0;
    if (ok && options.pipeStdin)
        ok = pipe2(inPipe, O_CLOEXEC) == 0;
    if (ok && options.withTerminal) {
        ok = openpty(&master, &slave, nullptr, nullptr, nullptr) == 0;
        if (ok)
            ok = fcntl(master, F_SETFD, FD_CLOEXEC) == 0 && fcntl(slave, F_SETFD, FD_CLOEXEC) == 0;
    }
    const int devNull = ok ? open("/dev/null", O_RDONLY | O_CLOEXEC) : -1;
    if (devNull < 0)
        ok = false;

    const pid_t child = ok ? fork() : -1;
    if (child == 0) {
        sigset_t none;
        sigemptyset(&none);
        // The mask and ignored dispositions survive fork and exec, so they are reset here; this
        // lets SIGPIPE, which the test process ignores, end the child again.
        sigprocmask(SIG_SETMASK, &none, nullptr);
        for (int sig = 1; sig < NSIG; ++sig) {
            if (sig != SIGKILL && sig != SIGSTOP)
                signal(sig, SIG_DFL);
        }
        // A session of its own: signals aimed at the test's process group do not reach the
        // child, and with a terminal it becomes the child's controlling terminal.
        setsid();
        if (options.withTerminal && ioctl(slave, TIOCSCTTY, 0) != 0)
            _exit(126);
        int inFd = devNull;
        if (options.pipeStdin)
            inFd = inPipe[0];
        // A stdin pipe wins over the terminal; without either, input stays on /dev/null and reads
        // end at once.
        if (options.withTerminal && !options.pipeStdin)
            inFd = slave;
        if (dup2(inFd, 0) < 0 || dup2(outPipe[1], 1) < 0 || dup2(errPipe[1], 2) < 0)
            _exit(126);
        if (workDir != nullptr && chdir(workDir) != 0)
            _exit(126);
        if (options.fileSizeLimit >= 0) {
            const rlim_t bytes = static_cast<rlim_t>(options.fileSizeLimit);
            const struct rlimit limit = {bytes, bytes};
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
                _exit(126);
        }
        execvp(argv[0], argv.data());
        _exit(127);
    }

    // Parent (or failure before fork): keep only our ends.
    if (devNull >= 0)
        close(devNull);
    // While the parent holds a write end, its read side never reports end of stream, and WaitFor
    // and Wait would run to their deadlines.
    CloseFd(&outPipe[1]);
    CloseFd(&errPipe[1]);
    CloseFd(&inPipe[0]);
    CloseFd(&slave);
    if (child < 0) {
        CloseFd(&outPipe[0]);
        CloseFd(&errPipe[0]);
        CloseFd(&inPipe[1]);
        CloseFd(&master);
        return false;
    }
    fds[kStdout] = outPipe[0];
    fds[kStderr] = errPipe[0];
    fds[kTerminal] = master;
    stdinFd = inPipe[1];
    pid = child;
    reaped = false;
    // The status and outputs are cleared so that nothing from an earlier state leaks into this
    // run.
    status = ExitStatus();
    for (std::string& s : out)
        s.clear();
    return true;
}

void ChildProcess::Pump(int waitMs) {
    struct pollfd pfds[3];
    int which[3];
    nfds_t count = 0;
    for (int i = 0; i < 3; ++i) {
        if (fds[i] < 0)
            continue;
        pfds[count].fd = fds[i];
        pfds[count].events = POLLIN;
        pfds[count].revents = 0;
        which[count] = i;
        ++count;
    }
    // With no stream open, the sleep still paces the callers' loops toward their deadlines.
    if (count == 0) {
        if (waitMs > 0)
            usleep(static_cast<useconds_t>(waitMs) * 1000);
        return;
    }
    const int ready = poll(pfds, count, waitMs);
    if (ready <= 0)
        return;
    for (nfds_t k = 0; k < count; ++k) {
        if (pfds[k].revents == 0)
            continue;
        char buf[4096];
        // One read of up to 4096 bytes per ready descriptor per round; anything more is read in
        // the next round.
        const ssize_t n = read(pfds[k].fd, buf, sizeof buf);
        if (n > 0) {
            out[which[k]].append(buf, static_cast<size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            // End of stream; the terminal's master side reports EIO once the child is gone.
            CloseFd(&fds[which[k]]);
        }
    }
}

bool ChildProcess::WaitFor(Stream stream, const std::string& text, int timeoutMs, size_t from) {
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (from <= out[stream].size() && out[stream].find(text, from) != std::string::npos)
            return true;
        // A closed stream can no longer grow, so a missing match is final.
        if (fds[stream] < 0)
            return false;
        const int left = MsLeft(deadline);
        if (left == 0)
            return false;
        Pump(left < 50 ? left : 50);
    }
}

bool ChildProcess::WaitForTerminalEcho(bool on, int timeoutMs) {
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (fds[kTerminal] < 0)
            return false;
        // The master side reports the terminal's settings, which the child changes on its side.
        struct termios t;
        if (tcgetattr(fds[kTerminal], &t) != 0)
            return false;
        if (((t.c_lflag & ECHO) != 0) == on)
            return true;
        const int left = MsLeft(deadline);
        if (left == 0)
            return false;
        Pump(left < 10 ? left : 10);
    }
}

bool ChildProcess::WriteTerminal(const std::string& text) {
    return WriteAll(fds[kTerminal], text.data(), text.size());
}

bool ChildProcess::WriteStdin(const std::string& text) {
    return WriteAll(stdinFd, text.data(), text.size());
}

void ChildProcess::CloseStdin() {
    CloseFd(&stdinFd);
}

bool ChildProcess::Signal(int sig) {
    if (pid <= 0 || reaped)
        return false;
    return kill(pid, sig) == 0;
}

bool ChildProcess::HasEnded() const {
    if (pid <= 0 || reaped)
        return pid > 0;
    siginfo_t info = {};
    // WNOWAIT leaves the child unreaped, so Reap can still collect its status and CPU time later.
    return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == pid;
}

bool ChildProcess::Reap(bool block) {
    if (pid <= 0)
        return false;
    if (reaped)
        return true;
    int raw = 0;
    struct rusage usage {};
    pid_t r;
    do {
        r = wait4(pid, &raw, block ? 0 : WNOHANG, &usage);
    } while (r < 0 && errno == EINTR);
    if (r != pid)
        return false;
    reaped = true;
    // The user and system times are summed; for example, 1 s 500000 µs plus 0 s 250000 µs gives
    // 1.75.
    status.cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                        static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    if (WIFEXITED(raw)) {
        status.exited = true;
        status.code = WEXITSTATUS(raw);
    } else if (WIFSIGNALED(raw)) {
        status.signaled = true;
        status.signal = WTERMSIG(raw);
    }
    return true;
}

ExitStatus ChildProcess::Wait(int timeoutMs) {
    if (pid <= 0)
        return status;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    // Between non-blocking reaps, Pump empties the pipes, so a child blocked on a full pipe can go
    // on and end.
    while (!Reap(false)) {
        const int left = MsLeft(deadline);
        if (left == 0) {
            kill(pid, SIGKILL);
            Reap(true);
            status.timedOut = true;
            break;
        }
        Pump(left < 20 ? left : 20);
    }
    // Read what is left in the pipes; a grandchild holding them open only costs the grace time.
    const Clock::time_point drainEnd = Clock::now() + std::chrono::milliseconds(2000);
    while ((fds[kStdout] >= 0 || fds[kStderr] >= 0 || fds[kTerminal] >= 0) &&
           MsLeft(drainEnd) > 0) {
        Pump(20);
    }
    CloseAll();
    return status;
}

}  // namespace blackbox

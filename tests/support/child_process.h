// ChildProcess: one program started as a real, separate process (fork + exec) in a given working
// folder, with its standard output and standard error captured separately through pipes, and
// optionally a pseudo-terminal as its controlling terminal (for programs that read /dev/tty).
// The output is read with poll() on the calling thread whenever the object waits, so nothing is
// lost while the test does other work, as long as the child writes less than a pipe holds.
//
// One object owns one child and its descriptors. A child that still runs when the object dies
// is killed (SIGKILL) and reaped, so a test never leaves a process behind. Not for two threads.
#ifndef TOLVANEER_TESTS_SUPPORT_CHILD_PROCESS_H_
#define TOLVANEER_TESTS_SUPPORT_CHILD_PROCESS_H_

#include <sys/types.h>

#include <string>
#include <vector>

namespace blackbox {

// How a child ended.
struct ExitStatus {
    bool exited = false;    // ended through exit(); code holds its exit code
    int code = -1;          // exit code, or -1
    bool signaled = false;  // ended by a signal; signal holds it
    int signal = 0;         // the signal, or 0
    bool timedOut = false;  // still running at the limit and killed with SIGKILL by the waiter
    double cpuSeconds = 0;  // user and system CPU time the child used (wait4), once reaped
};

// Readable form for failure messages: "exit 3", "signal 13", "killed after time-out".
std::string Describe(const ExitStatus& status);

class ChildProcess {
  public:
    enum Stream { kStdout, kStderr, kTerminal };

    struct Options {
        std::vector<std::string> args;  // argv[1...]; argv[0] is the program text
        std::string workDir;            // working folder of the child; empty: the caller's
        bool withTerminal = false;      // new session with a pseudo-terminal as controlling tty
        bool pipeStdin = false;         // standard input from a pipe (else /dev/null or the tty)
        long long fileSizeLimit = -1;   // the child's RLIMIT_FSIZE in bytes; -1: the caller's
    };

    ChildProcess() = default;
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Starts `program` (looked up in PATH when it has no slash). True: the child runs. False:
    // no child exists and every descriptor is closed. An exec that fails shows as exit 127.
    // The child starts with default dispositions for every signal and an empty signal mask.
    bool Start(const std::string& program, const Options& options);

    pid_t Pid() const { return pid; }

    // What the child has written so far on each stream (the terminal: everything shown on it,
    // prompts and echo included).
    const std::string& Output(Stream stream) const;
    const std::string& Stdout() const { return Output(kStdout); }
    const std::string& Stderr() const { return Output(kStderr); }
    const std::string& Terminal() const { return Output(kTerminal); }

    // Reads output until `text` appears in `stream` at or after position `from`. True when it
    // appeared within timeoutMs; false at the limit or when the stream ended without it.
    bool WaitFor(Stream stream, const std::string& text, int timeoutMs, size_t from = 0);

    // Waits until the terminal's echo flag is `on`, reading output meanwhile. A program that
    // reads a password turns echo off first: typing only then keeps the text off the screen.
    // True when the flag had that state within timeoutMs.
    bool WaitForTerminalEcho(bool on, int timeoutMs);

    // Writes to the terminal's input (as if typed) or to the stdin pipe. True when all of
    // `text` was written. CloseStdin() closes the pipe so the child sees end of input.
    bool WriteTerminal(const std::string& text);
    bool WriteStdin(const std::string& text);
    void CloseStdin();

    // Sends a signal to the child. True when the child existed and the signal was sent.
    bool Signal(int sig);

    // True once the child has ended. It stays unreaped (so its pid cannot be reused) until
    // Wait collects it.
    bool HasEnded() const;

    // Waits up to timeoutMs for the child to end, reading its output meanwhile; at the limit the
    // child is killed (timedOut set). Afterwards every output stream has been read to its end
    // (bounded by a short grace time). A second call returns the same status.
    ExitStatus Wait(int timeoutMs);

  private:
    // One poll() round of at most waitMs over the open output descriptors; appends what came.
    void Pump(int waitMs);
    bool Reap(bool block);
    void CloseAll();

    pid_t pid = -1;
    bool reaped = false;
    ExitStatus status;
    int fds[3] = {-1, -1, -1};  // read ends of stdout, stderr; the terminal's master side
    int stdinFd = -1;
    std::string out[3];
};

}  // namespace blackbox

#endif  // TOLVANEER_TESTS_SUPPORT_CHILD_PROCESS_H_

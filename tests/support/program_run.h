// ProgramRun: one run of a program of the build (build/Tolvaneer unless another is named) as a
// separate process in a fresh temporary working folder, which is removed afterwards. It owns
// the folder and the process (a process still running when the object dies is killed). Not
// for two threads.
//
// Beside it: where the build puts its programs, the texts every run prints, small file
// helpers, and a runner for the real `openssl` command-line tool that opens what the program
// wrote.
#ifndef TOLVANEER_TESTS_SUPPORT_PROGRAM_RUN_H_
#define TOLVANEER_TESTS_SUPPORT_PROGRAM_RUN_H_

#include <stdint.h>

#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/loopback.h"
#include "tests/support/temp_dir.h"

namespace blackbox {

// Generous bounds: a run that goes past them is a hang, and the waiter kills it.
constexpr int kStartLimitMs = 15000;  // until "Listening on port : N"
constexpr int kRunLimitMs = 20000;    // until the process ends

// The program's warning when no passphrase is given, with its line end.
extern const char kNoPassWarning[];

// The path of the build's program `name` ("Tolvaneer", "TolvaneerClient", "TolvaneerCode", or
// a test's helper program): the build puts them all in one folder, whose name it gives the
// support library. The one way the tests find the programs they run.
std::string ProgramPath(const std::string& name);

// The name that the resolver gives 127.0.0.1 (getnameinfo without flags, so the numeric text
// when it has none), and the program's connection line for a client on 127.0.0.1.
std::string LoopbackHostName();
std::string ConnectionLine();

// "Listening on port : N\n".
std::string ListeningLine(uint16_t port);

class ProgramRun {
  public:
    // A run of the build's program `program` (see ProgramPath).
    explicit ProgramRun(const std::string& program = "Tolvaneer") : program(program) {}
    ProgramRun(const ProgramRun&) = delete;
    ProgramRun& operator=(const ProgramRun&) = delete;

    // Makes the working folder if it does not exist yet (so a test can put things in it before
    // the start). True when the folder exists.
    bool PrepareDir();

    // The file-size limit (RLIMIT_FSIZE, bytes) of the runs started afterwards; -1: none set.
    void SetFileSizeLimit(long long bytes) { fileSizeLimit = bytes; }

    // Starts the program in the working folder with `args`. True: it runs.
    bool Start(const std::vector<std::string>& args, bool withTerminal = false);

    // Starts the server with "-LisPort=<port>" first and `args` after, and waits until it
    // says it listens on that port. True: it is listening, and Port() is the port.
    bool StartListening(uint16_t port, const std::vector<std::string>& args);

    // The same on a free port of 127.0.0.1 (FreePort). True: it listens on Port().
    bool StartListening(const std::vector<std::string>& args);

    // The port the server was started to listen on; 0 before.
    uint16_t Port() const { return port; }

    // Connects `client` to Port() and waits until the server shows the connection line.
    // True: connected and accepted.
    bool Connect(TcpClient* client);

    // Waits for the end (killing it past the limit) and returns how it ended.
    ExitStatus Finish(int timeoutMs = kRunLimitMs) { return proc.Wait(timeoutMs); }

    ChildProcess& Proc() { return proc; }
    const TempDir& Dir() const { return dir; }

  private:
    std::string program;
    TempDir dir;
    ChildProcess proc;
    long long fileSizeLimit = -1;
    uint16_t port = 0;
};

// Reads a whole file. True on success.
bool ReadFile(const std::string& path, std::string* content);
bool PathExists(const std::string& path);
bool IsDirectory(const std::string& path);
// Permission bits of a file (st_mode & 07777), or -1 when it cannot be examined.
int FileMode(const std::string& path);

// The secret of an unprotected Tolvaneer.dat in `dir`: the base64 text decoded. True when the
// file exists and decodes.
bool ReadUnprotectedSecret(const TempDir& dir, Bytes* secret);

// One run of a command-line tool (looked up in PATH) in folder `dir`, with `input` on its
// standard input.
struct ToolResult {
    ExitStatus status;
    std::string out;
    std::string err;
};
ToolResult RunTool(const std::vector<std::string>& argv, const std::string& dir,
                   const std::string& input = "");

// Splits a command line at single blanks, as the program writes it (no quoting).
std::vector<std::string> SplitCommand(const std::string& line);

// Runs one command line of a .bat file (split by SplitCommand) with the real tool in `dir`,
// with `extra` arguments after it, once dir/keyName is removed. Returns the keyName file that
// the run made ("" when none), and the run in *result.
std::string RunBatLine(const std::string& line, const std::string& dir,
                       const std::vector<std::string>& extra, ToolResult* result,
                       const std::string& keyName = "Tolvaneer.key");

// Opens the salted envelope dir/Tolvaneer.dat into dir/Tolvaneer.key with the real tool, the
// passphrase given on its standard input; the run of the tool.
ToolResult OpenEnvelope(const std::string& dir, const std::string& pass);

}  // namespace blackbox

#endif  // TOLVANEER_TESTS_SUPPORT_PROGRAM_RUN_H_

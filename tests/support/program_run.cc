/*
 * Gives the black-box tests the program's path and printed lines, a ProgramRun that starts the
 * program as a ChildProcess inside its own TempDir, file checks, and runs of outside command-line
 * tools. StartListening chains FreePort, Start and a wait for the listening line, and Connect then
 * waits for the connection line, so a test knows the server has accepted before it sends. RunTool
 * feeds and closes a tool's standard input and waits kRunLimitMs; RunBatLine and OpenEnvelope are
 * built on it.
 */
#include "tests/support/program_run.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "tests/support/kx_client.h"

namespace blackbox {

const char kNoPassWarning[] = "/!\\ : No password given results in unprotected secret\n";

// TOLVANEER_BIN_DIR is a macro given by the build; nothing checks that the file exists.
std::string ProgramPath(const std::string& name) {
    return std::string(TOLVANEER_BIN_DIR) + "/" + name;
}

std::string LoopbackHostName() {
    sockaddr_in a;
    memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // 1025 is the conventional NI_MAXHOST size; a failed lookup yields "?".
    char host[1025];
    if (getnameinfo(reinterpret_cast<const sockaddr*>(&a), sizeof a, host, sizeof host, nullptr, 0,
                    0) != 0) {
        return "?";
    }
    return host;
}

std::string ConnectionLine() {
    return "Incoming connection from " + LoopbackHostName() + " at 127.0.0.1\n";
}

std::string ListeningLine(uint16_t port) {
    return "Listening on port : " + std::to_string(port) + "\n";
}

bool ProgramRun::PrepareDir() {
    return !dir.Path().empty() || dir.Create();
}

bool ProgramRun::Start(const std::vector<std::string>& args, bool withTerminal) {
    // The folder is made here when PrepareDir was not called beforehand, so workDir is never
    // empty.
    if (!PrepareDir())
        return false;
    ChildProcess::Options options;
    options.args = args;
    options.workDir = dir.Path();
    options.withTerminal = withTerminal;
    options.fileSizeLimit = fileSizeLimit;
    return proc.Start(ProgramPath(program), options);
}

bool ProgramRun::StartListening(uint16_t listenPort, const std::vector<std::string>& args) {
    std::vector<std::string> all;
    all.push_back("-LisPort=" + std::to_string(listenPort));
    all.insert(all.end(), args.begin(), args.end());
    if (!Start(all))
        return false;
    // The port is stored once the process runs and before the wait, so Port() names it even when
    // the listening line never comes.
    port = listenPort;
    return proc.WaitFor(ChildProcess::kStdout, ListeningLine(listenPort), kStartLimitMs);
}

bool ProgramRun::StartListening(const std::vector<std::string>& args) {
    const uint16_t free = FreePort();
    // Another process can take FreePort's port before the server binds it; 0 means none was found,
    // and nothing is started.
    return free != 0 && StartListening(free, args);
}

bool ProgramRun::Connect(TcpClient* client) {
    return client->Connect(port) &&
           proc.WaitFor(ChildProcess::kStdout, ConnectionLine(), kStartLimitMs);
}

bool ReadFile(const std::string& path, std::string* content) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream s;
    s << in.rdbuf();
    // Only a read error counts: an empty file gives empty content and true.
    if (in.bad())
        return false;
    *content = s.str();
    return true;
}

bool PathExists(const std::string& path) {
    struct stat st;
    // lstat does not follow links, so a dangling link counts as existing, and below a link to a
    // folder is not a directory.
    return lstat(path.c_str(), &st) == 0;
}

bool IsDirectory(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

int FileMode(const std::string& path) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0)
        return -1;
    // 07777 keeps the setuid, setgid and sticky bits along with read, write and execute for all
    // three classes.
    return static_cast<int>(st.st_mode & 07777);
}

bool ReadUnprotectedSecret(const TempDir& dir, Bytes* secret) {
    std::string text;
    return ReadFile(dir.File("Tolvaneer.dat"), &text) && Base64Decode(text, secret);
}

ToolResult RunTool(const std::vector<std::string>& argv, const std::string& dir,
                   const std::string& input) {
    ToolResult result;
    // An empty argv, or a tool that cannot start, returns a default ToolResult.
    if (argv.empty())
        return result;
    ChildProcess tool;
    ChildProcess::Options options;
    options.args.assign(argv.begin() + 1, argv.end());
    options.workDir = dir;
    options.pipeStdin = true;
    if (!tool.Start(argv[0], options))
        return result;
    tool.WriteStdin(input);
    // Closing stdin after the write lets a tool that reads to end of input go on.
    tool.CloseStdin();
    result.status = tool.Wait(kRunLimitMs);
    result.out = tool.Stdout();
    result.err = tool.Stderr();
    return result;
}

std::vector<std::string> SplitCommand(const std::string& line) {
    std::vector<std::string> words;
    size_t start = 0;
    // The <= lets an empty line, or one ending in a blank, yield a last empty word: "a  b " splits
    // into a, "", b, "".
    while (start <= line.size()) {
        const size_t end = line.find(' ', start);
        const size_t stop = end == std::string::npos ? line.size() : end;
        words.push_back(line.substr(start, stop - start));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return words;
}

std::string RunBatLine(const std::string& line, const std::string& dir,
                       const std::vector<std::string>& extra, ToolResult* result,
                       const std::string& keyName) {
    std::vector<std::string> argv = SplitCommand(line);
    argv.insert(argv.end(), extra.begin(), extra.end());
    const std::string keyPath = dir + "/" + keyName;
    // A key left by an earlier line is removed first, so only a file made by this run is returned;
    // if ReadFile fails, key stays empty.
    remove(keyPath.c_str());
    *result = RunTool(argv, dir);
    std::string key;
    ReadFile(keyPath, &key);
    return key;
}

ToolResult OpenEnvelope(const std::string& dir, const std::string& pass) {
    // With -pass stdin, openssl reads the passphrase from the first line of its input, hence the
    // added line end.
    return RunTool({"openssl", "enc", "-d", "-a", "-A", "-aes-256-cbc", "-md", "sha256", "-in",
                    "Tolvaneer.dat", "-out", "Tolvaneer.key", "-pass", "stdin"},
                   dir, pass + "\n");
}

}  // namespace blackbox

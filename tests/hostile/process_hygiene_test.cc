// Process hygiene of build/Tolvaneer and build/TolvaneerClient, each run as a real process:
//   - started with standard descriptors closed, a program still puts nothing but its KX message
//     on the wire (a closed descriptor 1 or 2 taken by a socket would carry console lines);
//   - while it runs it is not dumpable and its core size limit is 0;
//   - a passphrase given with -Pass leaves its command line (/proc/PID/cmdline, what ps shows)
//     while it waits, and still protects the file as before, whatever its length.
// Linux only (/proc). Every connection is on 127.0.0.1.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/exit_codes.h"
#include "tests/hostile/hostile_support.h"
#include "tests/support/clock.h"
#include "tests/support/kx_client.h"
#include "tests/support/loopback.h"
#include "tests/support/program_run.h"

namespace hostile {
namespace {

std::string ReadProcFile(pid_t pid, const char* name) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/" + name, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// True when a socket listens on TCP port `port` of any local IPv4 address, read from
// /proc/net/tcp: a connection to find out would be the one client the server serves.
bool ListensOn(uint16_t port) {
    std::istringstream table(ReadProcFile(getpid(), "net/tcp"));
    std::string line;
    std::getline(table, line);  // the heading
    char wanted[8];
    std::snprintf(wanted, sizeof wanted, ":%04X", port);
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        fields >> slot >> local >> remote >> state;
        if (state == "0A" && local.size() > 5 && local.compare(local.size() - 5, 5, wanted) == 0)
            return true;
    }
    return false;
}

bool WaitUntil(const std::function<bool()>& done, int limitMs) {
    const Clock::time_point end = Clock::now() + std::chrono::milliseconds(limitMs);
    while (!done()) {
        if (Clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// A program started with fork and exec, with the given standard descriptors closed (and no
// other descriptor of the test inherited), optionally under another user id. Killed and
// reaped when the object dies. Not for two threads.
class BareProcess {
  public:
    BareProcess() = default;
    ~BareProcess() {
        if (pid > 0 && !reaped) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
    BareProcess(const BareProcess&) = delete;
    BareProcess& operator=(const BareProcess&) = delete;

    // True: the child runs (an exec that fails shows as exit 127).
    bool Start(const std::string& program, std::vector<std::string> args, const std::string& dir,
               const std::vector<int>& closed, uid_t asUser = 0) {
        std::vector<char*> argv;
        std::string path = program;
        argv.push_back(&path[0]);
        for (std::string& a : args)
            argv.push_back(&a[0]);
        argv.push_back(nullptr);
        pid = fork();
        if (pid < 0)
            return false;
        if (pid == 0) {
            // Only async-signal-safe calls here: the test may have threads.
            // Standard descriptors left open go to /dev/null, the rest of the test's are closed.
            const int null = open("/dev/null", O_RDWR);
            for (int fd = 0; fd <= 2; ++fd) {
                if (null >= 0 && null != fd)
                    dup2(null, fd);
            }
            for (int fd = 3; fd < 1024; ++fd)
                close(fd);
            // The widest core limit allowed, so that the program's own limit shows.
            struct rlimit core {};
            if (getrlimit(RLIMIT_CORE, &core) == 0) {
                core.rlim_cur = core.rlim_max;
                (void)setrlimit(RLIMIT_CORE, &core);
            }
            for (int fd : closed)
                close(fd);
            if (chdir(dir.c_str()) != 0)
                _exit(126);
            if (asUser != 0 &&
                (setgroups(0, nullptr) != 0 || setgid(asUser) != 0 || setuid(asUser) != 0)) {
                _exit(126);
            }
            execv(argv[0], argv.data());
            _exit(127);
        }
        return true;
    }

    pid_t Pid() const { return pid; }

    // True once the child has ended (it is then reaped and its status kept).
    bool Ended() {
        int raw = 0;
        if (!reaped && waitpid(pid, &raw, WNOHANG) == pid)
            Keep(raw);
        return reaped;
    }

    // Waits up to limitMs for the end; killed (timedOut) past it.
    ExitStatus Wait(int limitMs) {
        if (!WaitUntil([&] { return Ended(); }, limitMs)) {
            int raw = 0;
            kill(pid, SIGKILL);
            waitpid(pid, &raw, 0);
            Keep(raw);
            status.timedOut = true;
        }
        return status;
    }

  private:
    void Keep(int raw) {
        reaped = true;
        status.exited = WIFEXITED(raw);
        status.code = status.exited ? WEXITSTATUS(raw) : -1;
        status.signaled = WIFSIGNALED(raw);
        status.signal = status.signaled ? WTERMSIG(raw) : 0;
    }

    pid_t pid = -1;
    bool reaped = false;
    ExitStatus status;
};

// A server of the test's own for one client on 127.0.0.1: reads the client's KX message,
// answers it with a real X25519 key, then reads on until the client closes, keeping every
// byte the client sent. Serves on its own thread; Received() after Join().
class CapturingServer {
  public:
    CapturingServer() {
        if (!blackbox::GenerateKey(KxMethod::kX25519, "", &key))
            return;
        listener.Listen(1);
    }
    ~CapturingServer() { Join(); }

    uint16_t Port() const { return listener.Port(); }
    EVP_PKEY* Key() const { return key.get(); }

    void Serve(int limitMs) {
        thread = std::thread([this, limitMs] { Run(limitMs); });
    }
    void Join() {
        if (thread.joinable())
            thread.join();
    }
    const Bytes& Received() const { return received; }

  private:
    void Run(int limitMs) {
        const Clock::time_point end = Clock::now() + std::chrono::milliseconds(limitMs);
        blackbox::TcpClient conn;
        if (!listener.Accept(limitMs, &conn))
            return;
        // The client's message: its header announces how many key bytes follow. Every byte
        // read is kept, also when no whole message came.
        const bool whole = conn.ReceiveExactly(6, blackbox::MsLeft(end), &received) &&
                           conn.ReceiveExactly(static_cast<size_t>(received[4] << 8 | received[5]),
                                               blackbox::MsLeft(end), &received);
        Bytes der;
        if (whole && blackbox::EncodePublic(key.get(), &der))
            conn.SendAll(blackbox::KxMessage("X2", der));
        // Whatever the client sends after it, up to its end.
        const Bytes after = conn.ReceiveUntilClosed(blackbox::MsLeft(end));
        received.insert(received.end(), after.begin(), after.end());
    }

    blackbox::LoopbackListener listener;
    blackbox::PKeyPtr key;
    Bytes received;
    std::thread thread;
};

std::string ClosedText(const std::vector<int>& closed) {
    std::string text = "closed:";
    for (int fd : closed)
        text += " " + std::to_string(fd);
    return text;
}

// The secret files of an unprotected run in `dir`: the .dat decodes to `secret`, the .bat is
// the exact command line (a console line written into either would show).
void ExpectPlainFiles(const blackbox::TempDir& dir, const std::string& base, const Bytes& secret) {
    std::string dat;
    ASSERT_TRUE(blackbox::ReadFile(dir.File(base + ".dat"), &dat));
    Bytes stored;
    ASSERT_TRUE(blackbox::Base64Decode(dat, &stored)) << dat;
    EXPECT_EQ(blackbox::Hex(stored), blackbox::Hex(secret));
    std::string bat;
    ASSERT_TRUE(blackbox::ReadFile(dir.File(base + ".bat"), &bat));
    EXPECT_EQ(bat, "openssl base64 -d -A -in " + base + ".dat -out " + base + ".key");
}

// The standard descriptors closed at the start. Without the start-up's repair, the first
// sockets take their numbers and console lines written to them go into the TCP stream.
const std::vector<std::vector<int>> kClosedSets = {
    // The server's listening socket takes 0 and its connection 1: "Incoming connection
    // from ..." and the rest of its console lines go to the client.
    {0, 1, 2},
    // Standard input open: the client's socket takes 1, and "Connected to ..." goes ahead of
    // its KX message.
    {1, 2},
};

TEST(HostileProcessHygiene, ServerWithClosedStandardDescriptorsSendsOnlyItsKxMessage) {
    for (const std::vector<int>& closed : kClosedSets) {
        SCOPED_TRACE(ClosedText(closed));
        blackbox::TempDir dir;
        ASSERT_TRUE(dir.Create());
        const uint16_t port = blackbox::FreePort();
        ASSERT_NE(port, 0);
        BareProcess server;
        ASSERT_TRUE(server.Start(blackbox::ProgramPath("Tolvaneer"),
                                 {"-LisPort=" + std::to_string(port), "-X25519"}, dir.Path(),
                                 closed));
        ASSERT_TRUE(WaitUntil([&] { return ListensOn(port); }, blackbox::kStartLimitMs))
            << blackbox::Describe(server.Wait(0));

        blackbox::ClientExchange ex;
        ASSERT_TRUE(blackbox::PrepareHello(KxMethod::kX25519, "", &ex));
        blackbox::TcpClient conn;
        ASSERT_TRUE(conn.Connect(port));
        ASSERT_TRUE(conn.SendAll(ex.hello));
        bool ended = false;
        const Bytes answer = conn.ReceiveUntilClosed(10000, &ended);
        EXPECT_TRUE(ended);
        const ExitStatus st = server.Wait(blackbox::kRunLimitMs);
        ASSERT_TRUE(st.exited) << blackbox::Describe(st);
        EXPECT_EQ(st.code, kExitOk);
        // FinishExchange takes only an answer that is exactly one KX message.
        std::string why;
        ASSERT_TRUE(blackbox::FinishExchange(answer, "", &ex, &why))
            << why << "; received: " << blackbox::Hex(answer);
        ExpectPlainFiles(dir, "Tolvaneer", ex.secret);
    }
}

TEST(HostileProcessHygiene, ClientWithClosedStandardDescriptorsSendsOnlyItsKxMessage) {
    for (const std::vector<int>& closed : kClosedSets) {
        SCOPED_TRACE(ClosedText(closed));
        blackbox::TempDir dir;
        ASSERT_TRUE(dir.Create());
        CapturingServer capture;
        ASSERT_NE(capture.Port(), 0);
        capture.Serve(15000);
        BareProcess client;
        ASSERT_TRUE(client.Start(
            blackbox::ProgramPath("TolvaneerClient"),
            {"-Port=" + std::to_string(capture.Port()), "-TimeOut=5", "-X25519", "-Out=peer"},
            dir.Path(), closed));
        const ExitStatus st = client.Wait(blackbox::kRunLimitMs);
        capture.Join();

        std::string code;
        Bytes der;
        ASSERT_TRUE(blackbox::ParseKxMessage(capture.Received(), &code, &der))
            << "the client sent more (or less) than its KX message: "
            << blackbox::Hex(capture.Received());
        EXPECT_EQ(code, "X2");
        ASSERT_TRUE(st.exited) << blackbox::Describe(st);
        EXPECT_EQ(st.code, kExitOk);

        blackbox::PKeyPtr clientKey;
        Bytes raw;
        Bytes secret;
        ASSERT_TRUE(blackbox::DecodePublic(der, &clientKey));
        ASSERT_TRUE(blackbox::DeriveRaw(capture.Key(), clientKey.get(), &raw));
        ASSERT_TRUE(blackbox::SecretFrom(raw, "", &secret));
        ExpectPlainFiles(dir, "peer", secret);
    }
}

TEST(HostileProcessHygiene, RunningProgramsAreNotDumpableAndWriteNoCore) {
    // Run as root, the test starts the programs as an ordinary user: the files of /proc/PID
    // belong to the process's user while it is dumpable and to root once it is not.
    const uid_t asUser = geteuid() == 0 ? 65534 : 0;
    struct Case {
        const char* what;
        bool server;
    };
    const Case cases[] = {{"server waiting for its client", true},
                          {"client waiting for its answer", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const uint16_t port = blackbox::FreePort();
        ASSERT_NE(port, 0);
        blackbox::LoopbackListener silent;  // never accepts: the client waits for an answer
        ASSERT_TRUE(silent.Listen());
        BareProcess proc;
        if (c.server) {
            ASSERT_TRUE(proc.Start(blackbox::ProgramPath("Tolvaneer"),
                                   {"-LisPort=" + std::to_string(port), "-Pass=p"}, "/", {},
                                   asUser));
        } else {
            ASSERT_NE(silent.Port(), 0);
            ASSERT_TRUE(
                proc.Start(blackbox::ProgramPath("TolvaneerClient"),
                           {"-Port=" + std::to_string(silent.Port()), "-TimeOut=20", "-Pass=p"},
                           "/", {}, asUser));
        }
        // The server listens; the client's connection waits in the listener's backlog.
        ASSERT_TRUE(WaitUntil(
            [&] { return proc.Ended() || (c.server ? ListensOn(port) : silent.HasPending(0)); },
            blackbox::kStartLimitMs));
        if (proc.Ended()) {
            const ExitStatus st = proc.Wait(0);
            if (asUser != 0 && st.exited && (st.code == 126 || st.code == 127)) {
                GTEST_SKIP() << "the programs cannot be run as user " << asUser
                             << " here (a private build folder?)";
            }
            FAIL() << "ended early: " << blackbox::Describe(st);
        }

        const std::string limits = ReadProcFile(proc.Pid(), "limits");
        std::istringstream lines(limits);
        std::string line;
        std::string coreLine;
        while (std::getline(lines, line)) {
            if (line.rfind("Max core file size", 0) == 0)
                coreLine = line;
        }
        std::istringstream values(coreLine.substr(std::string("Max core file size").size()));
        std::string soft, hard;
        values >> soft >> hard;
        EXPECT_EQ(soft, "0") << coreLine;
        EXPECT_EQ(hard, "0") << coreLine;

        const std::string status = ReadProcFile(proc.Pid(), "status");
        const uid_t runsAs = asUser != 0 ? asUser : geteuid();
        ASSERT_NE(status.find("\nUid:\t" + std::to_string(runsAs) + "\t"), std::string::npos)
            << status;
        struct stat st {};
        ASSERT_EQ(stat(("/proc/" + std::to_string(proc.Pid()) + "/status").c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, 0u) << "/proc/PID belongs to the process's user: it is dumpable";
    }
}

TEST(HostileProcessHygiene, PassValueLeavesTheCommandLineAndStillOpensTheFile) {
    struct Case {
        const char* what;
        std::string pass;
    };
    const Case cases[] = {
        {"a short passphrase", "cmdline Secret 9!"},
        // Longer than the prompt's 256 characters: a -Pass value was never limited, and its
        // copy must keep it whole.
        {"a passphrase of 300 characters", std::string(290, 'k') + "0123456789"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        blackbox::ProgramRun run;
        ASSERT_TRUE(run.StartListening({"-X448", "-Pass=" + c.pass, "-Seed=s"}))
            << run.Proc().Stderr();
        const uint16_t port = run.Port();

        const std::string cmdline = ReadProcFile(run.Proc().Pid(), "cmdline");
        EXPECT_EQ(cmdline.find(c.pass.substr(0, 8)), std::string::npos) << cmdline;
        EXPECT_NE(cmdline.find(std::string("-X448\0-Pass=", 12)), std::string::npos)
            << "the other arguments stay as they were: " << cmdline;
        EXPECT_NE(cmdline.find("-Seed=s"), std::string::npos) << cmdline;

        blackbox::ClientExchange ex;
        std::string why;
        ASSERT_TRUE(blackbox::RunClient(port, KxMethod::kX448, "", "s", &ex, &why)) << why;
        const ExitStatus st = run.Finish();
        ASSERT_TRUE(st.exited) << blackbox::Describe(st);
        ASSERT_EQ(st.code, kExitOk) << run.Proc().Stderr();

        const blackbox::ToolResult tool = blackbox::OpenEnvelope(run.Dir().Path(), c.pass);
        ASSERT_TRUE(tool.status.exited && tool.status.code == 0) << tool.err;
        std::string key;
        ASSERT_TRUE(blackbox::ReadFile(run.Dir().File("Tolvaneer.key"), &key));
        EXPECT_EQ(blackbox::Hex(key), blackbox::Hex(ex.secret));
    }

    // The client takes its -Pass through the same step.
    blackbox::LoopbackListener silent;  // never accepts: the client waits for an answer
    ASSERT_TRUE(silent.Listen());
    blackbox::ChildProcess client;
    blackbox::ChildProcess::Options options;
    options.args = {"-Port=" + std::to_string(silent.Port()), "-TimeOut=20",
                    "-Pass=client cmdline secret"};
    ASSERT_TRUE(client.Start(blackbox::ProgramPath("TolvaneerClient"), options));
    ASSERT_TRUE(
        client.WaitFor(blackbox::ChildProcess::kStdout, "Connected to ", blackbox::kStartLimitMs))
        << client.Stderr();
    const std::string cmdline = ReadProcFile(client.Pid(), "cmdline");
    EXPECT_EQ(cmdline.find("client cmdline"), std::string::npos) << cmdline;
}

}  // namespace
}  // namespace hostile

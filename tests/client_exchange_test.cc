// Black-box tests of TolvaneerClient: the real programs run as processes (build/Tolvaneer,
// build/TolvaneerClient and build/TolvaneerCode, found through TOLVANEER_BIN_DIR) in fresh
// temporary folders, on free loopback ports of 127.0.0.1. The recovered keys are made by the
// real `openssl` tool from the command lines that the .bat files hold; the client's
// confirmation code is compared with TolvaneerCode's on the server's file. A fake server of the
// tests' own plays answers that the client must refuse.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/dh.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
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

#include "shared/autobuff/autobuff.h"
#include "shared/kelvane-11/pkey.h"
#include "tests/support/kx_client.h"
#include "tests/support/temp_dir.h"

namespace {

using Bytes = std::string;
using Clock = std::chrono::steady_clock;

std::string Hex(const std::string& bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += kDigits[c >> 4];
        out += kDigits[c & 15];
    }
    return out;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

bool Exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

std::string BinDir() {
    const char* dir = std::getenv("TOLVANEER_BIN_DIR");
    return dir != nullptr ? dir : ".";
}

double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// A loopback port on which nothing listens right now (taken from the system, given back).
uint16_t FreePort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(addr);
    uint16_t port = 0;
    if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
        port = ntohs(addr.sin_port);
    }
    if (fd >= 0)
        close(fd);
    return port;
}

// One program run as a child process in `dir`, its output in dir/NAME.out and dir/NAME.err,
// standard input from /dev/null.
class Process {
  public:
    Process(const std::string& dir, const std::string& name, std::vector<std::string> args)
        : dir_(dir), name_(name) {
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(&a[0]);
        argv.push_back(nullptr);
        const std::string out = dir + "/" + name + ".out";
        const std::string err = dir + "/" + name + ".err";
        pid_ = fork();
        if (pid_ == 0) {
            const int in = open("/dev/null", O_RDONLY);
            const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (in < 0 || o < 0 || e < 0 || chdir(dir.c_str()) != 0)
                _exit(126);
            dup2(in, 0);
            dup2(o, 1);
            dup2(e, 2);
            execv(argv[0], argv.data());
            _exit(127);
        }
    }
    ~Process() {
        if (pid_ > 0 && !done_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }

    // Waits up to `seconds`; the exit code, or -1 when it had to be killed.
    int Wait(double seconds) {
        const Clock::time_point start = Clock::now();
        while (pid_ > 0 && !done_) {
            int status = 0;
            struct rusage usage {};
            const pid_t r = wait4(pid_, &status, WNOHANG, &usage);
            if (r == pid_) {
                done_ = true;
                cpuSeconds_ =
                    static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                    static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
                code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                break;
            }
            if (SecondsSince(start) > seconds) {
                kill(pid_, SIGKILL);
                waitpid(pid_, nullptr, 0);
                done_ = true;
                code_ = -1;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return code_;
    }

    // User and system CPU time of the ended process (0 until Wait saw it end).
    double CpuSeconds() const { return cpuSeconds_; }
    std::string Out() const { return ReadFile(dir_ + "/" + name_ + ".out"); }
    std::string Err() const { return ReadFile(dir_ + "/" + name_ + ".err"); }

  private:
    std::string dir_;
    std::string name_;
    pid_t pid_ = -1;
    bool done_ = false;
    int code_ = -1;
    double cpuSeconds_ = 0;
};

// Runs a shell command line in dir; its exit code.
int Shell(const std::string& dir, const std::string& command) {
    const std::string line = "cd '" + dir + "' && " + command + " >/dev/null 2>&1";
    const int status = std::system(line.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Recovers NAME.key in dir with the openssl command line that NAME.bat holds: the whole
// file without a passphrase, its second line with one (given with -pass, not typed).
std::string RecoverKey(const std::string& dir, const std::string& name, const char* pass) {
    std::string bat = ReadFile(dir + "/" + name + ".bat");
    if (pass != nullptr) {
        const size_t eol = bat.find("\r\n");
        if (eol == std::string::npos)
            return "(no second line)";
        bat = bat.substr(eol + 2) + " -pass 'pass:" + pass + "'";
    }
    if (Shell(dir, bat) != 0)
        return "(openssl failed)";
    return ReadFile(dir + "/" + name + ".key");
}

// A fresh folder for one test, removed afterwards.
class TempDirs : public testing::Test {
  protected:
    std::string NewDir() {
        char pattern[] = "/tmp/tolvaneer-client-XXXXXX";
        if (mkdtemp(pattern) == nullptr)
            return "";
        dirs_.push_back(pattern);
        return pattern;
    }
    void TearDown() override {
        for (const std::string& d : dirs_)
            blackbox::RemoveTree(d);
    }
    std::string Server() const { return BinDir() + "/Tolvaneer"; }
    std::string Client() const { return BinDir() + "/TolvaneerClient"; }
    std::string Code() const { return BinDir() + "/TolvaneerCode"; }

  private:
    std::vector<std::string> dirs_;
};

// ---- The client against the real server ---------------------------------------------------

class ClientServerTest : public TempDirs {};

TEST_F(ClientServerTest, BothRecoverTheSameKeyForEveryMethod) {
    struct Case {
        const char* what;
        const char* method;      // option of both programs
        const char* serverSeed;  // null: no -Seed
        const char* clientSeed;
        const char* pass;  // both sides' -Pass value; null: no -Pass
        const char* out;   // client's -Out; null: the default name
        bool sameKey;
    };
    const Case cases[] = {
        {"DH plain: the unpadded DH value hashed alike", "-DH", nullptr, nullptr, nullptr, nullptr,
         true},
        {"DH with seed and passphrase", "-DH", "s33d", "s33d", "pass word", "dh-client", true},
        {"EC default curve, plain", "-EC", nullptr, nullptr, nullptr, nullptr, true},
        {"EC secp384r1 with seed and passphrase", "-EC=secp384r1", "seed", "seed", "pw", nullptr,
         true},
        {"X25519 plain", "-X25519", nullptr, nullptr, nullptr, "x2", true},
        {"X25519 with seed and passphrase", "-X25519", "a=b c", "a=b c", "x", nullptr, true},
        {"X448 plain", "-X448", nullptr, nullptr, nullptr, nullptr, true},
        {"X448 with seed and passphrase", "-X448", "seed", "seed", "secret!", "x4", true},
        {"a seed on one side only changes the secret", "-X25519", "seed", nullptr, nullptr, nullptr,
         false},
        {"different seeds give different secrets", "-DH", "one", "two", "pw", nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string serverDir = NewDir();
        const std::string clientDir = NewDir();
        ASSERT_FALSE(serverDir.empty() || clientDir.empty());
        const std::string port = std::to_string(FreePort());

        std::vector<std::string> serverArgs = {Server(), "-LisPort=" + port, "-TimeOut=10",
                                               "-ClientIP=127.0.0.1", c.method};
        std::vector<std::string> clientArgs = {Client(), "-Host=127.0.0.1", "-Port=" + port,
                                               "-TimeOut=10", c.method};
        if (c.serverSeed != nullptr)
            serverArgs.push_back(std::string("-Seed=") + c.serverSeed);
        if (c.clientSeed != nullptr)
            clientArgs.push_back(std::string("-Seed=") + c.clientSeed);
        if (c.pass != nullptr) {
            serverArgs.push_back(std::string("-Pass=") + c.pass);
            clientArgs.push_back(std::string("-Pass=") + c.pass);
        }
        const std::string name = c.out != nullptr ? c.out : "Tolvaneer";
        if (c.out != nullptr)
            clientArgs.push_back(std::string("-Out=") + c.out);

        // Started together: the client retries its connect until the server listens.
        Process server(serverDir, "server", serverArgs);
        Process client(clientDir, "client", clientArgs);
        const int clientCode = client.Wait(30);
        const int serverCode = server.Wait(30);
        ASSERT_EQ(clientCode, 0) << client.Err();
        ASSERT_EQ(serverCode, 0) << server.Err();
        // The code line comes last, right after "Done.".
        const std::string tail = "Writing " + name + ".dat... Ok\nWriting " + name +
                                 ".bat... Ok\nDone.\nConfirmation code : ";
        const size_t at = client.Out().find(tail);
        ASSERT_NE(at, std::string::npos) << client.Out();
        const std::string clientLine = client.Out().substr(at + tail.size() - 20);
        ASSERT_EQ(clientLine.size(), 40u) << client.Out();

        // TolvaneerCode on the server's file, in the server's folder.
        std::vector<std::string> codeArgs = {Code()};
        if (c.pass != nullptr)
            codeArgs.push_back(std::string("-Pass=") + c.pass);
        Process code(serverDir, "code", codeArgs);
        ASSERT_EQ(code.Wait(30), 0) << code.Err();
        if (c.sameKey) {
            EXPECT_EQ(code.Out(), clientLine);
        } else {
            EXPECT_NE(code.Out(), clientLine);
        }

        const std::string dat = ReadFile(clientDir + "/" + name + ".dat");
        EXPECT_EQ(dat.size(), c.pass != nullptr ? 88u : 44u);
        const std::string serverKey = RecoverKey(serverDir, "Tolvaneer", c.pass);
        const std::string clientKey = RecoverKey(clientDir, name, c.pass);
        ASSERT_EQ(serverKey.size(), 32u) << serverKey;
        ASSERT_EQ(clientKey.size(), 32u) << clientKey;
        if (c.sameKey) {
            EXPECT_EQ(Hex(clientKey), Hex(serverKey));
        } else {
            EXPECT_NE(Hex(clientKey), Hex(serverKey));
        }
        // The secret is never shown, neither raw, nor as hex, nor as its base64 text.
        const std::string shown = client.Out() + client.Err();
        EXPECT_EQ(shown.find(Hex(clientKey)), std::string::npos);
        if (c.pass == nullptr) {
            EXPECT_EQ(shown.find(dat), std::string::npos);
        }
    }
}

TEST_F(ClientServerTest, ServerOfAnotherMethodEndsBothRuns) {
    const std::string serverDir = NewDir();
    const std::string clientDir = NewDir();
    const std::string port = std::to_string(FreePort());
    Process server(serverDir, "server",
                   {Server(), "-LisPort=" + port, "-TimeOut=10", "-ClientIP=127.0.0.1", "-DH"});
    Process client(clientDir, "client", {Client(), "-Port=" + port, "-TimeOut=10", "-X25519"});
    // The server refuses the client's message and ends without answering; the client sees
    // the connection close before a whole answer header came.
    EXPECT_EQ(server.Wait(30), 15) << server.Err();
    EXPECT_EQ(client.Wait(30), 12) << client.Err();
    EXPECT_EQ(client.Err(),
              "/!\\ : No password given results in unprotected secret\n"
              "Not enough data\n");
    EXPECT_FALSE(Exists(clientDir + "/Tolvaneer.dat"));
}

// ---- The client's own refusals --------------------------------------------------------------

// A public key of the given type, DER-encoded.
Bytes PublicDer(int type) {
    Kelvane::PKey key;
    Kelvane::PKeyCtx ctx;
    if (!ctx.NewById(type) || !ctx.KeyGenInit() || !ctx.KeyGen(key))
        return "";
    AutoBuff der;
    key.ToDer(der);
    return Bytes(reinterpret_cast<const char*>(der.Data()), static_cast<size_t>(der.Len()));
}

// An X9.42 DH public key on the right group whose public value is 1.
Bytes DhPublicValueOne() {
    DH* dh = DH_get_2048_256();
    BIGNUM* one = BN_new();
    EVP_PKEY* key = EVP_PKEY_new();
    Bytes out;
    if (dh != nullptr && one != nullptr && key != nullptr && BN_one(one) == 1 &&
        DH_set0_key(dh, one, nullptr) == 1) {
        one = nullptr;  // owned by dh now
        unsigned char* der = nullptr;
        if (EVP_PKEY_set1_DH(key, dh) == 1) {
            const int len = i2d_PUBKEY(key, &der);
            if (len > 0)
                out.assign(reinterpret_cast<char*>(der), static_cast<size_t>(len));
        }
        OPENSSL_free(der);
    }
    BN_free(one);
    EVP_PKEY_free(key);
    DH_free(dh);
    return out;
}

// The test client's key builders, as the bytes of this file.
Bytes ExplicitEcDer(const char* curve, blackbox::ExplicitCofactor cofactor) {
    blackbox::PKeyPtr key;
    blackbox::Bytes der;
    if (!blackbox::MakeExplicitEcKey(curve, cofactor, &key, &der))
        return "";
    return Bytes(der.begin(), der.end());
}

Bytes HugeDhDer(bool x942) {
    blackbox::PKeyPtr key;
    blackbox::Bytes der;
    if (!blackbox::MakeHugeDhKey(32768, x942, &key) || !blackbox::EncodePublic(key.get(), &der))
        return "";
    return Bytes(der.begin(), der.end());
}

Bytes Message(const char* tagAndCode, const Bytes& key, int announced = -1) {
    const int len = announced >= 0 ? announced : static_cast<int>(key.size());
    Bytes m(tagAndCode, 4);
    m += static_cast<char>(len >> 8);
    m += static_cast<char>(len & 0xFF);
    return m + key;
}

// Listens on 127.0.0.1 at a free port; serves one client on a thread: reads the client's
// whole KX message, then sends `answer` and, unless `stayOpen`, closes.
class FakeServer {
  public:
    FakeServer(Bytes answer, bool stayOpen, int backlog = 4)
        : answer_(std::move(answer)), stayOpen_(stayOpen) {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof(addr);
        if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
            listen(fd_, backlog) != 0 ||
            getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
            return;
        }
        port_ = ntohs(addr.sin_port);
    }
    ~FakeServer() {
        if (thread_.joinable())
            thread_.join();
        if (conn_ >= 0)
            close(conn_);
        if (fd_ >= 0)
            close(fd_);
    }

    // Starts serving one client.
    void Serve() {
        thread_ = std::thread([this] {
            conn_ = accept(fd_, nullptr, nullptr);
            if (conn_ < 0)
                return;
            char header[6];
            if (recv(conn_, header, 6, MSG_WAITALL) != 6)
                return;
            const int len = (static_cast<unsigned char>(header[4]) << 8) |
                            static_cast<unsigned char>(header[5]);
            std::string key(static_cast<size_t>(len), '\0');
            if (len > 0 && recv(conn_, &key[0], key.size(), MSG_WAITALL) != len)
                return;
            received_ = std::string(header, 6) + key;
            if (!answer_.empty())
                send(conn_, answer_.data(), answer_.size(), MSG_NOSIGNAL);
            if (!stayOpen_) {
                close(conn_);
                conn_ = -1;
            }
        });
    }

    uint16_t Port() const { return port_; }
    // The client's message; read it after the client has ended.
    const std::string& Received() const { return received_; }

  private:
    Bytes answer_;
    bool stayOpen_;
    int fd_ = -1;
    int conn_ = -1;
    uint16_t port_ = 0;
    std::string received_;
    std::thread thread_;
};

class ClientRefusalTest : public TempDirs {};

TEST_F(ClientRefusalTest, BadAnswersEndTheRunWithTheirExitCodes) {
    const Bytes x25519 = PublicDer(EVP_PKEY_X25519);
    const Bytes x448 = PublicDer(EVP_PKEY_X448);
    ASSERT_EQ(x25519.size(), 44u);
    ASSERT_EQ(x448.size(), 68u);
    const Bytes dhOne = DhPublicValueOne();
    ASSERT_FALSE(dhOne.empty());
    using blackbox::ExplicitCofactor;
    const Bytes explicitP256 = ExplicitEcDer("prime256v1", ExplicitCofactor::kCorrect);
    const Bytes explicitNoCofactor = ExplicitEcDer("prime256v1", ExplicitCofactor::kMissing);
    const Bytes explicitOrder = ExplicitEcDer("prime256v1", ExplicitCofactor::kOrder);
    const Bytes hugeDh = HugeDhDer(true);
    ASSERT_FALSE(explicitP256.empty() || explicitNoCofactor.empty() || explicitOrder.empty());
    ASSERT_FALSE(hugeDh.empty());

    struct Case {
        const char* what;
        const char* method;
        Bytes answer;
        int code;
        const char* message;  // the first error line after the warning
    };
    const Case cases[] = {
        {"closed after a partial header", "-X25519", Bytes("KXX", 3), 12, "Not enough data"},
        {"wrong tag", "-X25519", Message("KYX2", x25519), 13, "Unexpected protocol"},
        {"tag in lower case", "-X25519", Message("kxX2", x25519), 13, "Unexpected protocol"},
        {"unknown method code", "-X25519", Message("KXZZ", x25519), 14, "Unexpected method"},
        {"answer of another method", "-X25519", Message("KXX4", x448), 15, "Method mismatch"},
        {"short key: 40 of 44 bytes, then closed", "-X25519",
         Message("KXX2", x25519.substr(0, 40), 44), 16, "Invalid data length"},
        {"undecodable key", "-X25519", Message("KXX2", Bytes(44, '\x5a')), 17, "Invalid data"},
        {"no key at all", "-X25519", Message("KXX2", ""), 17, "Invalid data"},
        {"DH public value 1 fails the public-key check", "-DH", Message("KXDH", dhOne), 18,
         "Invalid data"},
        {"a key of another type under the right code: derivation refuses it", "-X25519",
         Message("KXX2", x448), 22, "Derivation error"},
        // The server's curve spelled out instead of named: its numbers are the server's to
        // choose, a missing cofactor or one equal to the order included.
        {"explicit prime256v1", "-EC", Message("KXEC", explicitP256), 18, "Invalid data"},
        {"explicit prime256v1 without cofactor", "-EC", Message("KXEC", explicitNoCofactor), 18,
         "Invalid data"},
        {"explicit prime256v1, cofactor = order", "-EC", Message("KXEC", explicitOrder), 18,
         "Invalid data"},
        // A 32768-bit DH key: checking it costs seconds of CPU, so it must not be checked.
        {"DH key with a 32768-bit modulus", "-DH", Message("KXDH", hugeDh), 22, "Derivation error"},
        {"the same under the EC code", "-EC", Message("KXEC", hugeDh), 22, "Derivation error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string dir = NewDir();
        FakeServer fake(c.answer, false);
        ASSERT_NE(fake.Port(), 0);
        fake.Serve();
        Process client(dir, "client",
                       {Client(), "-Port=" + std::to_string(fake.Port()), "-TimeOut=5", c.method});
        EXPECT_EQ(client.Wait(30), c.code) << client.Err();
        // A refused answer costs little: no key is checked that is not of the client's kind.
        EXPECT_LT(client.CpuSeconds(), 1.0);
        const std::string err = client.Err();
        const std::string warning = "/!\\ : No password given results in unprotected secret\n";
        ASSERT_EQ(err.compare(0, warning.size(), warning), 0) << err;
        EXPECT_EQ(err.compare(warning.size(), std::string(c.message).size() + 1,
                              std::string(c.message) + "\n"),
                  0)
            << err;
        // Nothing is written for a refused answer.
        EXPECT_FALSE(Exists(dir + "/Tolvaneer.dat"));
        EXPECT_FALSE(Exists(dir + "/Tolvaneer.bat"));
    }
}

TEST_F(ClientRefusalTest, SendsItsOwnMessageFirst) {
    const std::string dir = NewDir();
    FakeServer fake("", false);
    ASSERT_NE(fake.Port(), 0);
    fake.Serve();
    Process client(dir, "client",
                   {Client(), "-Port=" + std::to_string(fake.Port()), "-TimeOut=5", "-EC"});
    EXPECT_EQ(client.Wait(30), 12);
    // "KX", "EC", 91 as the length, then the 91-byte key on prime256v1.
    const std::string got = fake.Received();
    ASSERT_EQ(got.size(), 97u) << Hex(got);
    EXPECT_EQ(Hex(got.substr(0, 33)),
              "4b584543005b3059301306072a8648ce3d020106082a8648ce3d03010703420004");
    EXPECT_NE(client.Out().find("Using EC=prime256v1\nConnected to 127.0.0.1 at 127.0.0.1 port "),
              std::string::npos)
        << client.Out();
}

TEST_F(ClientRefusalTest, AnOutNameTooLongForTheBatTextEndsWith23AndWritesNothing) {
    // NAME.bat holds the name twice: with 33000 characters it is longer than a buffer holds.
    // The composition fails before any file is attempted; a step whose result went unchecked
    // would hand on a truncated .bat text as complete.
    const std::string dir = NewDir();
    FakeServer fake(Message("KXX2", PublicDer(EVP_PKEY_X25519)), false);
    ASSERT_NE(fake.Port(), 0);
    fake.Serve();
    const std::string name(33000, 'n');
    Process client(dir, "client",
                   {Client(), "-Port=" + std::to_string(fake.Port()), "-TimeOut=5", "-X25519",
                    "-Out=" + name});
    EXPECT_EQ(client.Wait(30), 23);
    const std::string warning = "/!\\ : No password given results in unprotected secret\n";
    EXPECT_EQ(client.Err().substr(0, 200), warning + "Encryption failed\n");
    EXPECT_EQ(client.Out().find("Writing"), std::string::npos) << client.Out().substr(0, 200);
    std::vector<std::string> entries;
    if (DIR* folder = opendir(dir.c_str())) {
        while (const dirent* entry = readdir(folder)) {
            const std::string entryName = entry->d_name;
            if (entryName != "." && entryName != ".." && entryName != "client.out" &&
                entryName != "client.err") {
                entries.push_back(entryName.substr(0, 20));
            }
        }
        closedir(folder);
    }
    EXPECT_TRUE(entries.empty()) << "written: " << entries.front();
}

TEST_F(ClientRefusalTest, SilentServersEndTheRunAtTheTimeLimit) {
    struct Case {
        const char* what;
        bool accept;  // false: the connection waits in the backlog, never accepted
    };
    const Case cases[] = {
        {"accepted, read, never answered", true},
        {"never accepted", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string dir = NewDir();
        FakeServer fake("", true);
        if (c.accept)
            fake.Serve();
        const Clock::time_point start = Clock::now();
        Process client(dir, "client",
                       {Client(), "-Port=" + std::to_string(fake.Port()), "-TimeOut=2", "-X448"});
        EXPECT_EQ(client.Wait(30), 12) << client.Err();
        const double elapsed = SecondsSince(start);
        EXPECT_GE(elapsed, 2.0);   // waited for the answer to the end of the limit...
        EXPECT_LT(elapsed, 10.0);  // ...but not beyond its limit
        EXPECT_FALSE(Exists(dir + "/Tolvaneer.dat"));
    }
}

TEST_F(ClientRefusalTest, ClientsOwnStepsHaveTheirExitCodes) {
    struct Case {
        const char* what;
        std::vector<std::string> args;
        int code;
        std::string errStart;
    };
    const std::string unused = std::to_string(FreePort());
    const Case cases[] = {
        {"nothing listens until the limit",
         {"-Port=" + unused, "-TimeOut=1", "-Pass=x"},
         27,
         "Unable to connect to 127.0.0.1 port " + unused},
        {"an IPv6 address is no IPv4 host", {"-Host=::1", "-Pass=x"}, 26, "Unknown host ::1"},
        // Both ends of 1..65535 are ports the client tries (nothing listens on them here),
        // the numbers next to them are refused.
        {"lowest port",
         {"-Port=1", "-TimeOut=1", "-Pass=x"},
         27,
         "Unable to connect to 127.0.0.1 port 1\n"},
        {"highest port",
         {"-Port=65535", "-TimeOut=1", "-Pass=x"},
         27,
         "Unable to connect to 127.0.0.1 port 65535\n"},
        {"port below the range", {"-Port=0"}, 3, "Invalid port number"},
        {"port out of range", {"-Port=65536"}, 3, "Invalid port number"},
        {"unknown option", {"-Bogus"}, 2, "Unknown or conflicting argument -Bogus"},
        {"two methods", {"-DH", "-X448"}, 2, "Unknown or conflicting argument -X448"},
        {"unknown curve", {"-EC=P-256", "-Pass=x"}, 6, "Invalid curve name"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string dir = NewDir();
        std::vector<std::string> args = {Client()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const Clock::time_point start = Clock::now();
        Process client(dir, "client", args);
        EXPECT_EQ(client.Wait(30), c.code);
        EXPECT_LT(SecondsSince(start), 10.0);
        EXPECT_EQ(client.Err().rfind(c.errStart, 0), 0u) << client.Err();
    }
}

TEST_F(ClientRefusalTest, HelpShowsTheUsageOnly) {
    const std::string dir = NewDir();
    Process client(dir, "client", {Client(), "-h", "-Port=0"});
    EXPECT_EQ(client.Wait(30), 0);
    EXPECT_EQ(client.Out().rfind("Usage : TolvaneerClient\n", 0), 0u);
    EXPECT_EQ(client.Err(), "");
}

}  // namespace

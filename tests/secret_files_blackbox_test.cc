// Complete runs: for each method, with and without a seed and a passphrase, the client's own
// secret must come back out of Tolvaneer.dat through the real openssl tool and the commands in
// Tolvaneer.bat. Also the console of a complete run, writes that fail, and the secret files
// under attack from another user who can write in the folder.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "app/exit_codes.h"
#include "tests/support/expect.h"
#include "tests/support/kx_client.h"
#include "tests/support/loopback.h"
#include "tests/support/program_run.h"

namespace blackbox {
namespace {

const char kPlainBat[] = "openssl base64 -d -A -in Tolvaneer.dat -out Tolvaneer.key";
const char kBatHead[] = "@REM to retrieve IV an Key : openssl enc -aes-256-cbc -md sha256 -S ";
const char kBatSecondLine[] =
    "openssl enc -d -a -A -aes-256-cbc -md sha256 -in Tolvaneer.dat -out Tolvaneer.key";

// The secret must not show on the console in any form a user could copy.
void ExpectConsoleKeepsSecrets(const std::string& console, const Bytes& secret,
                               const std::string& datText, const std::string& pass) {
    const std::string raw(secret.begin(), secret.end());
    EXPECT_EQ(console.find(raw), std::string::npos);
    EXPECT_EQ(console.find(Hex(secret, HexCase::kUpper)), std::string::npos);
    EXPECT_EQ(console.find(Hex(secret)), std::string::npos);
    EXPECT_EQ(console.find(datText), std::string::npos);
    if (!pass.empty()) {
        EXPECT_EQ(console.find(pass), std::string::npos);
    }
}

struct RunCase {
    std::vector<std::string> methodArgs;
    KxMethod method;
    std::string curve;
    std::string usingLine;
    std::string seed;  // empty: no -Seed
    std::string pass;  // empty: no -Pass
};

TEST(BlackboxSecretFiles, EveryMethodStoresTheClientsSecret) {
    const RunCase cases[] = {
        // Another default method than X25519.
        {{}, KxMethod::kX25519, "", "Using X25519\n", "", ""},
        // A seed not hashed after the raw value byte for byte; a wrong envelope.
        {{"-X25519"}, KxMethod::kX25519, "", "Using X25519\n", "seed text =x", "Pass-phrase 1"},
        // A DH value hashed otherwise than unpadded (shows when its top byte is zero), or the DH
        // secret in a wrong envelope.
        {{"-DH"}, KxMethod::kDH, "", "Using DH\n", "", "dh pass"},
        // The seed dropped for DH.
        {{"-DH"}, KxMethod::kDH, "", "Using DH\n", "S", ""},
        // An EC value not at the field's length, or the seed dropped for EC.
        {{"-EC"}, KxMethod::kEC, "prime256v1", "Using EC=prime256v1\n", "ec-seed", ""},
        // A curve name not passed on; a 66-byte value cut or padded.
        {{"-EC=secp521r1"}, KxMethod::kEC, "secp521r1", "Using EC=secp521r1\n", "", "p521 pass"},
        // The seed dropped for X448.
        {{"-X448"}, KxMethod::kX448, "", "Using X448\n", "x448 seed", ""},
        // The X448 secret in a wrong envelope.
        {{"-X448"}, KxMethod::kX448, "", "Using X448\n", "", "x448 pass"},
    };
    for (const RunCase& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.methodArgs) + " seed '" + c.seed + "' pass '" +
                     c.pass + "'");
        std::vector<std::string> args = c.methodArgs;
        if (!c.seed.empty())
            args.push_back("-Seed=" + c.seed);
        if (!c.pass.empty())
            args.push_back("-Pass=" + c.pass);
        ProgramRun run;
        ASSERT_TRUE(run.StartListening(args)) << run.Proc().Stderr();
        const uint16_t port = run.Port();
        ClientExchange ex;
        std::string why;
        ASSERT_TRUE(RunClient(port, c.method, c.curve, c.seed, &ex, &why)) << why;
        const ExitStatus st = run.Finish();
        ASSERT_TRUE(st.exited) << Describe(st);
        ASSERT_EQ(st.code, kExitOk) << run.Proc().Stderr();
        ASSERT_EQ(ex.secret.size(), 32u);

        EXPECT_EQ(run.Proc().Stdout(), c.usingLine + ListeningLine(port) + ConnectionLine() +
                                           "Writing Tolvaneer.dat... Ok\n"
                                           "Writing Tolvaneer.bat... Ok\n"
                                           "Done.\n");
        EXPECT_EQ(run.Proc().Stderr(), c.pass.empty() ? kNoPassWarning : "");

        const std::string dir = run.Dir().Path();
        std::string dat;
        std::string bat;
        ASSERT_TRUE(ReadFile(dir + "/Tolvaneer.dat", &dat));
        ASSERT_TRUE(ReadFile(dir + "/Tolvaneer.bat", &bat));
        // Owner-only: the files hold the secret or what opens it.
        EXPECT_EQ(FileMode(dir + "/Tolvaneer.dat"), 0600);
        EXPECT_EQ(FileMode(dir + "/Tolvaneer.bat"), 0600);
        ExpectConsoleKeepsSecrets(run.Proc().Stdout() + run.Proc().Stderr(), ex.secret, dat,
                                  c.pass);

        ToolResult tool;
        if (c.pass.empty()) {
            EXPECT_EQ(dat.size(), 44u);
            Bytes decoded;
            ASSERT_TRUE(Base64Decode(dat, &decoded)) << dat;
            EXPECT_EQ(Hex(decoded), Hex(ex.secret));
            EXPECT_EQ(bat, kPlainBat);
            const std::string key = RunBatLine(bat, dir, {}, &tool);
            EXPECT_TRUE(tool.status.exited && tool.status.code == 0) << tool.err;
            EXPECT_EQ(Hex(key), Hex(ex.secret));
            continue;
        }

        // Salted envelope: "Salted__", the salt, 48 bytes of AES-256-CBC.
        EXPECT_EQ(dat.size(), 88u);
        EXPECT_EQ(dat.compare(0, 10, "U2FsdGVkX1"), 0) << dat;
        EXPECT_EQ(dat.compare(dat.size() - 2, 2, "=="), 0) << dat;
        Bytes envelope;
        ASSERT_TRUE(Base64Decode(dat, &envelope)) << dat;
        ASSERT_EQ(envelope.size(), 64u);
        EXPECT_EQ(std::string(envelope.begin(), envelope.begin() + 8), "Salted__");
        const std::string saltHex =
            Hex(Bytes(envelope.begin() + 8, envelope.begin() + 16), HexCase::kUpper);

        // Two lines, one CR LF right after "-P", the salt in upper-case hex.
        EXPECT_EQ(bat.size(), 170u);
        const size_t crlf = bat.find("\r\n");
        ASSERT_NE(crlf, std::string::npos);
        EXPECT_EQ(bat.find("\r\n", crlf + 1), std::string::npos);
        EXPECT_EQ(std::count(bat.begin(), bat.end(), '\r'), 1);
        EXPECT_EQ(std::count(bat.begin(), bat.end(), '\n'), 1);
        EXPECT_EQ(bat.substr(0, crlf), kBatHead + saltHex + " -P");
        const std::string second = bat.substr(crlf + 2);
        EXPECT_EQ(second, kBatSecondLine);

        // The second line opens the envelope with the passphrase.
        const std::string key = RunBatLine(second, dir, {"-pass", "pass:" + c.pass}, &tool);
        EXPECT_TRUE(tool.status.exited && tool.status.code == 0) << tool.err;
        EXPECT_EQ(Hex(key), Hex(ex.secret));
        // Another passphrase must not open it.
        const std::string wrong = RunBatLine(second, dir, {"-pass", "pass:not-" + c.pass}, &tool);
        EXPECT_NE(Hex(wrong), Hex(ex.secret));
        // The command that the first line's comment shows prints this salt.
        const size_t shownAt = bat.find("openssl");
        ASSERT_LT(shownAt, crlf);
        std::vector<std::string> show = SplitCommand(bat.substr(shownAt, crlf - shownAt));
        show.push_back("-pass");
        show.push_back("pass:" + c.pass);
        const ToolResult shown = RunTool(show, dir);
        EXPECT_TRUE(shown.status.exited && shown.status.code == 0) << shown.err;
        EXPECT_NE(shown.out.find("salt=" + saltHex), std::string::npos) << shown.out;
    }
}

TEST(BlackboxSecretFiles, NoArgumentsServeX25519OnPort6600) {
    // The default port may be taken on a shared machine; then there is nothing to learn here.
    if (IsListening(6600))
        GTEST_SKIP() << "port 6600 is in use";
    ProgramRun run;
    ASSERT_TRUE(run.Start({}));
    if (!run.Proc().WaitFor(ChildProcess::kStdout, ListeningLine(6600), kStartLimitMs)) {
        const ExitStatus st = run.Finish(5000);
        if (st.exited && st.code == kExitBindFailed)
            GTEST_SKIP() << "port 6600 was taken meanwhile";
        FAIL() << "not listening on 6600: " << run.Proc().Stdout() << run.Proc().Stderr();
    }
    ClientExchange ex;
    std::string why;
    ASSERT_TRUE(RunClient(6600, KxMethod::kX25519, "", "", &ex, &why)) << why;
    const ExitStatus st = run.Finish();
    ASSERT_TRUE(st.exited) << Describe(st);
    EXPECT_EQ(st.code, kExitOk);
    EXPECT_EQ(run.Proc().Stdout(), "Using X25519\n" + ListeningLine(6600) + ConnectionLine() +
                                       "Writing Tolvaneer.dat... Ok\n"
                                       "Writing Tolvaneer.bat... Ok\n"
                                       "Done.\n");
    EXPECT_EQ(run.Proc().Stderr(), kNoPassWarning);
    ASSERT_NO_FATAL_FAILURE(ExpectStoredSecret(run.Dir(), ex.secret));
}

struct WriteFailCase {
    const char* blocker;  // a folder of this name stands where the file goes
    int code;
    std::string tail;  // standard output after the connection line
};

TEST(BlackboxSecretFiles, AFileThatCannotBeWrittenEndsTheRun) {
    // The tests run as root, which writes read-only files, so a folder stands in the way.
    const WriteFailCase cases[] = {
        // Tolvaneer.dat fails: Tolvaneer.bat must not be written either.
        {"Tolvaneer.dat", kExitDatWriteFailed, "Writing Tolvaneer.dat... Failed !\n"},
        // Tolvaneer.bat fails after a complete Tolvaneer.dat.
        {"Tolvaneer.bat", kExitBatWriteFailed,
         "Writing Tolvaneer.dat... Ok\nWriting Tolvaneer.bat... Failed !\n"},
    };
    for (const WriteFailCase& c : cases) {
        SCOPED_TRACE(c.blocker);
        ProgramRun run;
        ASSERT_TRUE(run.PrepareDir());
        const std::string dir = run.Dir().Path();
        ASSERT_EQ(mkdir((dir + "/" + c.blocker).c_str(), 0700), 0);
        ASSERT_TRUE(run.StartListening({})) << run.Proc().Stderr();
        const uint16_t port = run.Port();
        ClientExchange ex;
        std::string why;
        ASSERT_TRUE(RunClient(port, KxMethod::kX25519, "", "", &ex, &why)) << why;
        const ExitStatus st = run.Finish();
        ASSERT_TRUE(st.exited) << Describe(st);
        EXPECT_EQ(st.code, c.code);
        EXPECT_EQ(run.Proc().Stdout(),
                  "Using X25519\n" + ListeningLine(port) + ConnectionLine() + c.tail);
        EXPECT_EQ(run.Proc().Stderr(), kNoPassWarning);
        EXPECT_TRUE(IsDirectory(dir + "/" + c.blocker));
        if (c.code == kExitDatWriteFailed) {
            EXPECT_FALSE(PathExists(dir + "/Tolvaneer.bat"));
        } else {
            ASSERT_NO_FATAL_FAILURE(ExpectStoredSecret(run.Dir(), ex.secret));
            EXPECT_EQ(FileMode(dir + "/Tolvaneer.dat"), 0600);
        }
    }
}

// ---- The secret files under attack -------------------------------------------------------
//
// Another user who can write in the folder where a program writes its secret files prepares
// the names before the run. Both programs write through the same code, so the rows run the
// server (files Tolvaneer.*) or the client (-Out=keys/peer, files in a folder below its own).

const char kPreviousDat[] = "previous secret file\n";
const char kPreviousBat[] = "previous command file\n";
const char kVictimText[] = "a file of the victim's own, not a secret\n";

// Sorted names in a folder, "." and ".." left out.
std::vector<std::string> FolderNames(const std::string& dir) {
    std::vector<std::string> names;
    DIR* d = opendir(dir.c_str());
    if (d == nullptr)
        return {"(folder not readable)"};
    while (const struct dirent* entry = readdir(d)) {
        const std::string name(entry->d_name);
        if (name != "." && name != "..")
            names.push_back(name);
    }
    closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

bool PutFile(const std::string& path, const std::string& content, mode_t mode) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    const bool ok =
        write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size()) &&
        fchmod(fd, mode) == 0;
    close(fd);
    return ok;
}

// Everything a row prepares and later examines.
struct Scene {
    std::string dir;        // where the program writes its files
    std::string elsewhere;  // another folder on the same file system: another user's files
    std::string dat;        // dir + "/" + base + ".dat"
    std::string bat;
    int held = -1;            // a descriptor opened on the attacked file before the run
    struct stat victim = {};  // the attacked file as it was before the run
    std::string victimPath;   // its other name, when it has one
    std::string victimContent;
};

enum class Side { kServer, kClient };

// A row names what it needs; the fields after `code` have defaults for the common case.
struct FileAttack {
    const char* what;
    Side side;
    bool (*plant)(Scene& s);
    int code;                                 // expected exit code
    void (*check)(const Scene& s) = nullptr;  // what the attack aimed at, after the run
    std::vector<const char*> extra = {};      // names in the folder beside .dat and .bat afterwards
    long long fileSizeLimit = -1;             // -1: none
    bool smallFileSystem = false;             // the folder is a nearly full tmpfs
};

// The previous secret files, as an earlier run left them.
bool PlantPrevious(Scene& s) {
    return PutFile(s.dat, kPreviousDat, 0600) && PutFile(s.bat, kPreviousBat, 0600);
}

// A victim's file elsewhere, opened by the attacker, as the aim of a link.
bool PlantVictim(Scene& s, const char* name) {
    s.victimPath = s.elsewhere + "/" + name;
    s.victimContent = kVictimText;
    if (!PutFile(s.victimPath, s.victimContent, 0644) ||
        lstat(s.victimPath.c_str(), &s.victim) != 0)
        return false;
    s.held = open(s.victimPath.c_str(), O_RDONLY | O_CLOEXEC);
    return s.held >= 0;
}

// The victim's file is as it was: same inode, bytes, mode and owner; and the descriptor that
// was opened on it before the run reads its old content, never the secret.
void ExpectVictimUntouched(const Scene& s) {
    struct stat now = {};
    ASSERT_EQ(lstat(s.victimPath.c_str(), &now), 0);
    EXPECT_EQ(now.st_ino, s.victim.st_ino);
    EXPECT_EQ(now.st_mode, s.victim.st_mode);
    EXPECT_EQ(now.st_uid, s.victim.st_uid);
    EXPECT_EQ(now.st_gid, s.victim.st_gid);
    std::string content;
    ASSERT_TRUE(ReadFile(s.victimPath, &content));
    EXPECT_EQ(content, s.victimContent);
    if (s.held >= 0) {
        char buf[256];
        const ssize_t n = pread(s.held, buf, sizeof buf, 0);
        EXPECT_EQ(std::string(buf, n > 0 ? static_cast<size_t>(n) : 0), s.victimContent);
    }
}

// Fills the file system of `dir` until no block is left.
bool FillUp(const std::string& dir) {
    const int fd = open((dir + "/filler").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    const std::string block(4096, 'f');
    bool full = false;
    for (int i = 0; i < 4096 && !full; ++i) {
        if (write(fd, block.data(), block.size()) < 0)
            full = errno == ENOSPC;
    }
    for (int i = 0; i < 4096 && full; ++i) {  // a last partial block
        if (write(fd, "f", 1) < 0)
            break;
    }
    close(fd);
    return full;
}

// The previous secret files in a folder that a filler then leaves nearly full.
bool PlantPreviousOnFullDisk(Scene& s) {
    return PlantPrevious(s) && FillUp(s.dir);
}

// A small tmpfs mounted on a folder for one row; unmounted when the object dies.
class SmallFileSystem {
  public:
    bool Mount(const std::string& folder) {
        if (mount("tmpfs", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=64k,mode=0700") !=
            0)
            return false;
        dir = folder;
        return true;
    }
    ~SmallFileSystem() {
        if (!dir.empty())
            umount2(dir.c_str(), MNT_DETACH);
    }

  private:
    std::string dir;
};

// Whether this process may mount a tmpfs (root, with the right in its namespace).
bool CanMountSmallFileSystem(std::string* why) {
    if (geteuid() != 0) {
        *why = "mounting a tmpfs needs root";
        return false;
    }
    TempDir probe;
    if (!probe.Create()) {
        *why = "no temporary folder";
        return false;
    }
    SmallFileSystem fs;
    if (!fs.Mount(probe.Path())) {
        *why = std::string("mount of a tmpfs refused: ") + strerror(errno);
        return false;
    }
    return true;
}

std::string WriteLines(const std::string& base, int code) {
    if (code == kExitDatWriteFailed)
        return "Writing " + base + ".dat... Failed !\n";
    std::string lines = "Writing " + base + ".dat... Ok\n";
    if (code == kExitBatWriteFailed)
        return lines + "Writing " + base + ".bat... Failed !\n";
    return lines + "Writing " + base + ".bat... Ok\nDone.\n";
}

// The client's output up to its confirmation code line, which follows "Done." on success.
std::string BeforeConfirmationCode(const std::string& out) {
    const size_t at = out.rfind("Confirmation code : ");
    return at == std::string::npos ? out : out.substr(0, at);
}

bool EndsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() &&
           text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// One row: prepares the scene, runs the side under attack against the other side and checks
// what the row expects. Its ASSERTs end this row only.
void RunFileAttack(const FileAttack& a) {
    const bool server = a.side == Side::kServer;
    const std::string base = server ? "Tolvaneer" : "keys/peer";

    // The server's run; for a client row, it only serves the client from a folder of its
    // own, and its Tolvaneer.dat holds the secret that the client must store.
    ProgramRun serverRun;
    ASSERT_TRUE(serverRun.PrepareDir());
    TempDir clientDir;
    TempDir elsewhere;
    ASSERT_TRUE(clientDir.Create());
    ASSERT_TRUE(elsewhere.Create());
    Scene s;
    s.dir = server ? serverRun.Dir().Path() : clientDir.File("keys");
    if (!server) {
        ASSERT_EQ(mkdir(s.dir.c_str(), 0700), 0);
    }
    s.elsewhere = elsewhere.Path();
    s.dat = s.dir + "/" + (server ? "Tolvaneer" : "peer") + ".dat";
    s.bat = s.dir + "/" + (server ? "Tolvaneer" : "peer") + ".bat";
    SmallFileSystem fs;
    if (a.smallFileSystem) {
        ASSERT_TRUE(fs.Mount(s.dir));
    }
    ASSERT_TRUE(a.plant(s)) << strerror(errno);
    struct HeldCloser {
        int fd;
        ~HeldCloser() {
            if (fd >= 0)
                close(fd);
        }
    } closer{s.held};

    if (server)
        serverRun.SetFileSizeLimit(a.fileSizeLimit);
    ASSERT_TRUE(serverRun.StartListening({})) << serverRun.Proc().Stderr();
    const uint16_t port = serverRun.Port();
    ChildProcess client;
    ClientExchange ex;
    ExitStatus st;
    std::string out;
    if (server) {
        std::string why;
        ASSERT_TRUE(RunClient(port, KxMethod::kX25519, "", "", &ex, &why)) << why;
        st = serverRun.Finish();
        out = serverRun.Proc().Stdout();
    } else {
        ChildProcess::Options options;
        options.args = {"-Port=" + std::to_string(port), "-Out=keys/peer"};
        options.workDir = clientDir.Path();
        options.fileSizeLimit = a.fileSizeLimit;
        ASSERT_TRUE(client.Start(ProgramPath("TolvaneerClient"), options));
        st = client.Wait(kRunLimitMs);
        out = client.Stdout();
        const ExitStatus served = serverRun.Finish();
        EXPECT_TRUE(served.exited && served.code == kExitOk) << Describe(served);
    }

    // The run ends by itself, within its limit, with the write's own exit code.
    ASSERT_TRUE(st.exited) << Describe(st) << "\n" << out;
    EXPECT_EQ(st.code, a.code) << out;
    EXPECT_TRUE(EndsWith(server ? out : BeforeConfirmationCode(out), WriteLines(base, a.code)))
        << out;

    // Only the expected names: no temporary file left behind.
    std::vector<std::string> names = {server ? "Tolvaneer.bat" : "peer.bat",
                                      server ? "Tolvaneer.dat" : "peer.dat"};
    names.insert(names.end(), a.extra.begin(), a.extra.end());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(FolderNames(s.dir), names);
    if (!server) {
        EXPECT_EQ(FolderNames(clientDir.Path()), std::vector<std::string>{"keys"});
    }

    // A file that was written holds the new content, owner-only, under its own name
    // (not a link); one that was not is the previous file, byte for byte.
    std::string dat;
    std::string bat;
    EXPECT_TRUE(ReadFile(s.dat, &dat));
    EXPECT_TRUE(ReadFile(s.bat, &bat));
    if (a.code == kExitDatWriteFailed) {
        EXPECT_EQ(dat, kPreviousDat);
    } else if (server) {
        Bytes stored;
        EXPECT_TRUE(Base64Decode(dat, &stored)) << dat;
        EXPECT_EQ(Hex(stored), Hex(ex.secret));
    } else {
        std::string served;
        ASSERT_TRUE(ReadFile(serverRun.Dir().File("Tolvaneer.dat"), &served));
        EXPECT_EQ(dat, served) << "both sides store the same secret";
    }
    if (a.code != kExitDatWriteFailed) {
        struct stat st = {};
        ASSERT_EQ(lstat(s.dat.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_nlink, 1u);
        EXPECT_EQ(FileMode(s.dat), 0600);
    }
    if (a.code == kExitOk) {
        EXPECT_EQ(bat, "openssl base64 -d -A -in " + base + ".dat -out " + base + ".key");
        EXPECT_EQ(FileMode(s.bat), 0600);
    } else {
        EXPECT_EQ(bat, kPreviousBat);
    }
    if (a.check != nullptr)
        a.check(s);
}

TEST(BlackboxSecretFiles, AnotherUsersTrapsAtTheFileNamesCatchNothing) {
    std::vector<FileAttack> attacks = {
        // Defect: the secret written through a link into the victim's own file (which the
        // attacker holds open and reads), its mode narrowed and its content destroyed.
        {"symbolic link to another file", Side::kServer,
         [](Scene& s) {
             return PlantVictim(s, "victim.txt") && PutFile(s.bat, kPreviousBat, 0600) &&
                    symlink(s.victimPath.c_str(), s.dat.c_str()) == 0;
         },
         kExitOk, ExpectVictimUntouched},
        // Defect: the same through the client's -Out name.
        {"symbolic link to another file, client", Side::kClient,
         [](Scene& s) {
             return PlantVictim(s, "victim.txt") && PutFile(s.dat, kPreviousDat, 0600) &&
                    symlink(s.victimPath.c_str(), s.bat.c_str()) == 0;
         },
         kExitOk, ExpectVictimUntouched},
        // Defect: a dangling link followed creates the secret file in the attacker's folder.
        {"dangling symbolic link", Side::kClient,
         [](Scene& s) {
             return symlink((s.elsewhere + "/planted.dat").c_str(), s.dat.c_str()) == 0 &&
                    symlink((s.elsewhere + "/planted.bat").c_str(), s.bat.c_str()) == 0;
         },
         kExitOk,
         [](const Scene& s) { EXPECT_EQ(FolderNames(s.elsewhere), std::vector<std::string>{}); }},
        // Defect: an inode with a second name elsewhere is truncated and chmod-ed: the other
        // name (another user's, or one the attacker reads) loses its content or gets the secret.
        {"hard link", Side::kServer,
         [](Scene& s) {
             s.victimPath = s.elsewhere + "/other-name";
             s.victimContent = kPreviousDat;
             return PlantPrevious(s) && chmod(s.dat.c_str(), 0644) == 0 &&
                    link(s.dat.c_str(), s.victimPath.c_str()) == 0 &&
                    lstat(s.victimPath.c_str(), &s.victim) == 0;
         },
         kExitOk, ExpectVictimUntouched},
        // Defect: opening a FIFO for writing waits for a reader for ever (only SIGKILL ends it);
        // the run must complete within its own time limit.
        {"FIFO named like the file", Side::kServer,
         [](Scene& s) {
             return mkfifo(s.dat.c_str(), 0666) == 0 && PutFile(s.bat, kPreviousBat, 0600);
         },
         kExitOk},
        {"FIFO named like the file, client", Side::kClient,
         [](Scene& s) {
             return mkfifo(s.dat.c_str(), 0666) == 0 && mkfifo(s.bat.c_str(), 0666) == 0;
         },
         kExitOk},
        // Defect: a file that someone else created world-writable and holds open is reused:
        // the holder reads the new secret through his descriptor.
        {"file held open by another process", Side::kServer,
         [](Scene& s) {
             s.victimPath = s.dat;
             s.victimContent = kPreviousDat;
             if (!PlantPrevious(s) || chmod(s.dat.c_str(), 0666) != 0)
                 return false;
             s.held = open(s.dat.c_str(), O_RDWR | O_CLOEXEC);
             return s.held >= 0;
         },
         kExitOk,
         [](const Scene& s) {
             char buf[256];
             const ssize_t n = pread(s.held, buf, sizeof buf, 0);
             EXPECT_EQ(std::string(buf, n > 0 ? static_cast<size_t>(n) : 0), kPreviousDat);
             struct stat held = {};
             ASSERT_EQ(fstat(s.held, &held), 0);
             EXPECT_EQ(held.st_mode & 07777, 0666u) << "the old inode was changed";
         }},
        // Defect: a read-only file replaced (Windows refuses it, for every user).
        {"read-only Tolvaneer.dat", Side::kServer,
         [](Scene& s) { return PlantPrevious(s) && chmod(s.dat.c_str(), 0444) == 0; },
         kExitDatWriteFailed},
        {"read-only .bat, client", Side::kClient,
         [](Scene& s) { return PlantPrevious(s) && chmod(s.bat.c_str(), 0444) == 0; },
         kExitBatWriteFailed},
        // Defect: the file-size limit kills the run with SIGXFSZ after 20 of the 44 characters,
        // and the previous file is already destroyed.
        {"file-size limit below the .dat",
         Side::kServer,
         PlantPrevious,
         kExitDatWriteFailed,
         nullptr,
         {},
         20},
        // Defect: the same for the .bat (57 bytes) after a complete .dat (44 bytes).
        {"file-size limit below the .bat, client",
         Side::kClient,
         PlantPrevious,
         kExitBatWriteFailed,
         nullptr,
         {},
         50},
    };

    // The rows on a small tmpfs come last: where no tmpfs can be mounted, they are skipped
    // after the others have run.
    // Defect: a full disk leaves an empty or cut .dat in place of the previous one.
    for (const Side side : {Side::kServer, Side::kClient}) {
        attacks.push_back(
            {side == Side::kServer ? "nearly full file system" : "nearly full file system, client",
             side,
             PlantPreviousOnFullDisk,
             kExitDatWriteFailed,
             nullptr,
             {"filler"},
             -1,
             true});
    }

    std::string whyNoMount;
    const bool canMount = CanMountSmallFileSystem(&whyNoMount);
    bool skipped = false;
    for (const FileAttack& a : attacks) {
        SCOPED_TRACE(a.what);
        if (a.smallFileSystem && !canMount) {
            skipped = true;
            continue;
        }
        RunFileAttack(a);
    }
    if (skipped)
        GTEST_SKIP() << "the rows on a nearly full file system did not run: " << whyNoMount;
}

}  // namespace
}  // namespace blackbox

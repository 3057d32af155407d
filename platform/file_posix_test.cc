/*
 * Tests the POSIX file layer through the calls the program makes. Each test plants files, links,
 * folders or FIFOs by hand, drives the layer, then checks contents, modes and names with plain
 * POSIX calls. The case tables carry a reason string that SCOPED_TRACE prints, so a failing case
 * names what it guards. Create pairs a fresh owner-only descriptor with CreateFileA and frees it
 * at once. The file-size test runs in a forked child, since the size limit and SIGXFSZ's
 * disposition belong to the process.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>

#include "platform/file.h"
#include "platform/owner_only.h"
#include "tests/support/temp_dir_test.h"

namespace {

class FilePosixTest : public test_support::TempDirTest {
  protected:
    // Asks for write-through and, by default, share mode 0, so the file gets the exclusive flock.
    // The descriptor can be freed right after the call because IsOwnerOnly only reads it during
    // CreateFileA. EXPECT_NE stands where ASSERT_NE cannot, since ASSERT_* needs a function
    // returning void.
    static HANDLE Create(const std::string& path, DWORD share = 0) {
        PSECURITY_DESCRIPTOR descriptor = NewOwnerOnlyDescriptor();
        EXPECT_NE(descriptor, nullptr);
        SECURITY_ATTRIBUTES security{sizeof(SECURITY_ATTRIBUTES), descriptor, FALSE};
        HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, share, &security, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL | FILE_FLAG_WRITE_THROUGH, nullptr);
        LocalFree(descriptor);
        return h;
    }
    static std::string Read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    static void Put(const std::string& path, const std::string& content, mode_t mode) {
        { std::ofstream(path, std::ios::binary) << content; }
        // The braced ofstream above is destroyed, so flushed and closed, before chmod. An existing
        // file keeps its old mode when rewritten, hence the explicit chmod.
        ASSERT_EQ(chmod(path.c_str(), mode), 0);
    }
    static int Mode(const std::string& path) {
        struct stat st {};
        // lstat reports a link's own mode, not its target's. The mask keeps the permission and
        // setuid/setgid/sticky bits and drops the type bits: 0100600 gives 0600. A missing name
        // gives -1.
        return lstat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
    }
    static bool Move(const std::string& from, const std::string& to) {
        return MoveFileExA(from.c_str(), to.c_str(),
                           MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) == TRUE;
    }
};

TEST_F(FilePosixTest, CreatesOwnerOnlyFileAndWritesEverything) {
    const std::string path = File("a.dat");
    // With no umask at all, the mode asked for at creation is the file's mode.
    const mode_t oldMask = umask(0);
    HANDLE h = Create(path);
    umask(oldMask);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    EXPECT_TRUE(WriteFile(h, "secret", 6, &written, nullptr));
    EXPECT_EQ(written, 6u);
    EXPECT_TRUE(CloseHandle(h));
    EXPECT_EQ(Read(path), "secret");
    // 0600 is exactly the S_IRUSR|S_IWUSR passed to open. With umask 0, this shows the layer adds
    // no group or other bit.
    EXPECT_EQ(Mode(path), 0600);
}

TEST_F(FilePosixTest, CreateNewRefusesEveryExistingName) {
    ASSERT_EQ(mkdir(File("dir.dat").c_str(), 0700), 0);
    Put(File("target"), "other file", 0644);
    ASSERT_EQ(symlink(File("target").c_str(), File("link.dat").c_str()), 0);
    ASSERT_EQ(symlink(File("nowhere").c_str(), File("dangling.dat").c_str()), 0);
    ASSERT_EQ(mkfifo(File("fifo.dat").c_str(), 0600), 0);
    Put(File("old.dat"), "old content", 0666);
    const struct {
        const char* name;
        const char* why;
    } cases[] = {
        {"old.dat", "an existing file reused: whoever holds it open reads the secret"},
        {"link.dat", "a link followed: the secret lands in the file it points at"},
        {"dangling.dat", "a dangling link followed: the secret is created elsewhere"},
        {"fifo.dat", "a FIFO opened: without a reader the open waits for ever"},
        {"dir.dat", "a folder"},
        {"missing/x.dat", "a missing folder"},
    };
    // A reader on the FIFO, so that a wrong open of it succeeds instead of waiting for ever.
    const int reader = open(File("fifo.dat").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    // O_CREAT|O_EXCL fails with EEXIST on any existing name, a dangling link or FIFO included, and
    // a missing folder fails with ENOENT. So no case reaches a write.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + ": " + c.why);
        HANDLE h = Create(File(c.name));
        EXPECT_EQ(h, INVALID_HANDLE_VALUE);
        // Closes a wrongly opened handle, so its descriptor and lock do not leak into the later
        // cases.
        if (h != INVALID_HANDLE_VALUE)
            CloseHandle(h);
    }
    close(reader);
    // The target keeps its content and mode, and "nowhere" was never created, so neither link was
    // followed.
    EXPECT_EQ(Read(File("target")), "other file");
    EXPECT_EQ(Mode(File("target")), 0644);
    EXPECT_EQ(Read(File("old.dat")), "old content");
    EXPECT_EQ(Mode(File("old.dat")), 0666);
    EXPECT_EQ(access(File("nowhere").c_str(), F_OK), -1);
}

TEST_F(FilePosixTest, ShareModeZeroKeepsOtherLockersOut) {
    const std::string path = File("c.dat");
    HANDLE first = Create(path);
    ASSERT_NE(first, INVALID_HANDLE_VALUE);
    const int other = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(other, 0);
    // flock locks belong to the open file description, so this second open conflicts with the
    // exclusive lock even inside the same process.
    EXPECT_NE(flock(other, LOCK_EX | LOCK_NB), 0);
    CloseHandle(first);
    // Closing the descriptor released the lock, so the same request now succeeds.
    EXPECT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
    close(other);
}

TEST_F(FilePosixTest, MoveReplacesTheNameNotWhatItPointsAt) {
    Put(File("target"), "other file", 0644);
    const struct {
        const char* why;
        const char* newName;
        void (*plant)(const std::string& newPath, const std::string& target);
    } cases[] = {
        {"a plain file, wider than the new one: its name gets the new file", "plain.dat",
         [](const std::string& p, const std::string&) { Put(p, "old", 0666); }},
        {"a link: followed, the file it points at would get the content", "link.dat",
         [](const std::string& p, const std::string& t) {
             ASSERT_EQ(symlink(t.c_str(), p.c_str()), 0);
         }},
        {"a link to a read-only file: the name is judged, not the file it points at", "link-ro.dat",
         [](const std::string& p, const std::string&) {
             Put(p + ".ro", "read-only", 0444);
             ASSERT_EQ(symlink((p + ".ro").c_str(), p.c_str()), 0);
         }},
        {"a FIFO: opened, it would wait for a reader", "fifo.dat",
         [](const std::string& p, const std::string&) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }},
        {"no file yet", "fresh.dat", [](const std::string&, const std::string&) {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const std::string to = File(c.newName);
        c.plant(to, File("target"));
        // Recreated each round, because the previous Move renamed new.tmp away.
        HANDLE h = Create(File("new.tmp"));
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        DWORD written = 0;
        ASSERT_TRUE(WriteFile(h, "new", 3, &written, nullptr));
        ASSERT_TRUE(CloseHandle(h));
        EXPECT_TRUE(Move(File("new.tmp"), to));
        EXPECT_EQ(Read(to), "new");
        // 0600 at the new name shows rename put the new file's inode there. Had a link stayed at
        // that name, lstat would report the link's own mode.
        EXPECT_EQ(Mode(to), 0600);
        EXPECT_EQ(access(File("new.tmp").c_str(), F_OK), -1);
    }
    EXPECT_EQ(Read(File("target")), "other file");
    EXPECT_EQ(Mode(File("target")), 0644);
    // For link-ro.dat, GetFileAttributesA judged the link by lstat as NORMAL, so rename replaced
    // the link and left this read-only file alone.
    EXPECT_EQ(Read(File("link-ro.dat.ro")), "read-only");
}

TEST_F(FilePosixTest, MoveRefusesReadOnlyFilesAndFoldersEvenForRoot) {
    Put(File("new.tmp"), "new", 0600);
    Put(File("ro.dat"), "keep", 0444);
    ASSERT_EQ(mkdir(File("dir.dat").c_str(), 0700), 0);
    // ro.dat (0444) reads as FILE_ATTRIBUTE_READONLY, so the move stops with EACCES before rename,
    // whatever the user's privileges.
    EXPECT_FALSE(Move(File("new.tmp"), File("ro.dat")));
    EXPECT_EQ(Read(File("ro.dat")), "keep");
    EXPECT_EQ(Mode(File("ro.dat")), 0444);
    // Here rename itself refuses, because a file cannot replace a folder.
    EXPECT_FALSE(Move(File("new.tmp"), File("dir.dat")));
    struct stat st {};
    ASSERT_EQ(lstat(File("dir.dat").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // The refused file is still there under its own name, for the caller to remove.
    EXPECT_EQ(Read(File("new.tmp")), "new");

    // Only a replacing move is offered, and no flag beyond write-through.
    Put(File("exists.dat"), "exists", 0600);
    // Flags 0 lack MOVEFILE_REPLACE_EXISTING, so EINVAL comes before any rename.
    EXPECT_FALSE(MoveFileExA(File("new.tmp").c_str(), File("exists.dat").c_str(), 0));
    // 0x2 lies outside the supported mask, so this fails too, although the replace flag is set.
    EXPECT_FALSE(MoveFileExA(File("new.tmp").c_str(), File("exists.dat").c_str(),
                             MOVEFILE_REPLACE_EXISTING | 0x2 /* copy allowed */));
    EXPECT_EQ(Read(File("exists.dat")), "exists");
    // rename fails with ENOENT on the missing source, and the target stays as it was.
    EXPECT_FALSE(Move(File("missing.tmp"), File("exists.dat")));
    EXPECT_EQ(Read(File("exists.dat")), "exists");
    EXPECT_FALSE(MoveFileExA(nullptr, File("exists.dat").c_str(), MOVEFILE_REPLACE_EXISTING));
    EXPECT_FALSE(MoveFileExA(File("new.tmp").c_str(), nullptr, MOVEFILE_REPLACE_EXISTING));
    EXPECT_EQ(Read(File("new.tmp")), "new");
}

TEST_F(FilePosixTest, AttributesDescribeTheNameItself) {
    Put(File("ro"), "r", 0444);
    Put(File("rw"), "w", 0644);
    Put(File("wo"), "w", 0200);
    ASSERT_EQ(mkdir(File("dir").c_str(), 0500), 0);
    ASSERT_EQ(symlink(File("ro").c_str(), File("link-ro").c_str()), 0);
    ASSERT_EQ(symlink(File("dir").c_str(), File("link-dir").c_str()), 0);
    ASSERT_EQ(symlink(File("nowhere").c_str(), File("dangling").c_str()), 0);
    ASSERT_EQ(mkfifo(File("fifo").c_str(), 0444), 0);
    const struct {
        const char* name;
        DWORD attributes;
        const char* why;
    } cases[] = {
        {"ro", FILE_ATTRIBUTE_READONLY, "a read-only file taken as writable"},
        {"rw", FILE_ATTRIBUTE_NORMAL, "a writable file taken as read-only"},
        {"wo", FILE_ATTRIBUTE_NORMAL, "any write bit makes it writable"},
        {"dir", FILE_ATTRIBUTE_DIRECTORY, "a folder not seen, or its missing write bit taken"},
        {"link-ro", FILE_ATTRIBUTE_NORMAL, "a link followed to its read-only target"},
        {"link-dir", FILE_ATTRIBUTE_NORMAL, "a link followed to its folder"},
        {"dangling", FILE_ATTRIBUTE_NORMAL, "a dangling link taken as no name at all"},
        {"fifo", FILE_ATTRIBUTE_NORMAL, "only a regular file is read-only"},
        {"missing", INVALID_FILE_ATTRIBUTES, "a missing name"},
    };
    // The cases trace the checks in order. "dir" (0500) is a folder, tested before any write bit.
    // "wo" (0200) has S_IWUSR, so it is NORMAL. "fifo" (0444) is not a regular file, so it is
    // never READONLY. "dangling" succeeds under lstat, so it is NORMAL rather than INVALID.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + ": " + c.why);
        EXPECT_EQ(GetFileAttributesA(File(c.name).c_str()), c.attributes);
    }
    EXPECT_EQ(GetFileAttributesA(nullptr), INVALID_FILE_ATTRIBUTES);
}

TEST_F(FilePosixTest, DeleteRemovesTheNameOnly) {
    Put(File("target"), "other file", 0644);
    ASSERT_EQ(symlink(File("target").c_str(), File("link.dat").c_str()), 0);
    Put(File("gone.tmp"), "x", 0600);
    EXPECT_TRUE(DeleteFileA(File("gone.tmp").c_str()));
    EXPECT_EQ(access(File("gone.tmp").c_str(), F_OK), -1);
    EXPECT_TRUE(DeleteFileA(File("link.dat").c_str()));
    EXPECT_EQ(Read(File("target")), "other file") << "a link's target must survive";
    // The name is already gone, so unlink fails with ENOENT.
    EXPECT_FALSE(DeleteFileA(File("gone.tmp").c_str()));
    ASSERT_EQ(mkdir(File("dir").c_str(), 0700), 0);
    // unlink refuses a folder.
    EXPECT_FALSE(DeleteFileA(File("dir").c_str()));
    EXPECT_FALSE(DeleteFileA(nullptr));
}

TEST_F(FilePosixTest, WriteBeyondTheFileSizeLimitFailsWithoutASignal) {
    // In a child, since the limit and the signal's disposition belong to the process.
    const std::string path = File("limited.dat");
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The child restores the default disposition, so only CreateFileA's own IgnoreSigxfsz
        // keeps the over-limit write from killing it. Without that, WIFEXITED below fails.
        signal(SIGXFSZ, SIG_DFL);
        // Soft and hard limit both 10 bytes.
        const struct rlimit limit = {10, 10};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
            _exit(3);
        HANDLE h = Create(path);
        if (h == INVALID_HANDLE_VALUE)
            _exit(4);
        DWORD written = 0;
        // Traced: the first write() of 16 bytes stores 10, and the next write() returns -1 with
        // EFBIG. The loop then sets written to 10 and returns FALSE, and the child exits 0. The
        // exits 3, 4 and 5 tell the setup failures apart.
        const BOOL ok = WriteFile(h, "0123456789abcdef", 16, &written, nullptr);
        // _exit skips exit handlers and buffered output the child copied from the parent.
        _exit(!ok && written == 10 ? 0 : 5);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // Exactly the first 10 bytes reached the file.
    EXPECT_EQ(Read(path), "0123456789");
}

TEST_F(FilePosixTest, RefusesWhatIsNotOffered) {
    PSECURITY_DESCRIPTOR descriptor = NewOwnerOnlyDescriptor();
    ASSERT_NE(descriptor, nullptr);
    SECURITY_ATTRIBUTES security{sizeof(SECURITY_ATTRIBUTES), descriptor, FALSE};
    // Only writing a new file is offered.
    EXPECT_EQ(
        CreateFileA(File("d.dat").c_str(), GENERIC_WRITE, 0, &security, 2 /* always */, 0, nullptr),
        INVALID_HANDLE_VALUE);
    EXPECT_EQ(access(File("d.dat").c_str(), F_OK), -1);
    EXPECT_EQ(CreateFileA(nullptr, GENERIC_WRITE, 0, &security, CREATE_NEW, 0, nullptr),
              INVALID_HANDLE_VALUE);
    LocalFree(descriptor);
    // Preset to 7 to show WriteFile clears the count even when it refuses the handle.
    DWORD written = 7;
    EXPECT_FALSE(WriteFile(INVALID_HANDLE_VALUE, "x", 1, &written, nullptr));
    EXPECT_EQ(written, 0u);
    EXPECT_FALSE(CloseHandle(INVALID_HANDLE_VALUE));
}

TEST_F(FilePosixTest, TokenNamesTheEffectiveUser) {
    HANDLE token = nullptr;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
    // Too small a buffer is refused with the size it needs, as on Windows.
    DWORD needed = 0;
    BYTE small[sizeof(TOKEN_USER)];
    // The buffer is smaller than sizeof(TOKEN_USER) plus the stored SID, so the call fails with
    // ERANGE yet still writes the needed size.
    EXPECT_FALSE(GetTokenInformation(token, TokenUser, small, sizeof(small), &needed));
    EXPECT_GT(needed, sizeof(TOKEN_USER));
    EXPECT_LE(needed, sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE);
    // The union aligns the buffer for TOKEN_USER, which the test reads back as a struct.
    union {
        TOKEN_USER user;
        BYTE bytes[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
    } info;
    DWORD size = 0;
    ASSERT_TRUE(GetTokenInformation(token, TokenUser, &info, sizeof(info), &size));
    EXPECT_EQ(size, needed);
    // The token can close first, because the SID lives inside info, where User.Sid points.
    EXPECT_TRUE(CloseHandle(token));
    LPSTR sid = nullptr;
    ASSERT_TRUE(ConvertSidToStringSidA(info.user.User.Sid, &sid));
    // Defect: another user's id would make the descriptor grant that user the file.
    EXPECT_EQ(std::string(sid), "S-1-22-1-" + std::to_string(geteuid()));
    EXPECT_EQ(LocalFree(sid), nullptr);
    // Only TOKEN_QUERY access is offered.
    EXPECT_FALSE(OpenProcessToken(GetCurrentProcess(), 0x0020 /* adjust */, &token));
}

TEST_F(FilePosixTest, OnlyTheOwnerOnlyDescriptorIsOffered) {
    const std::string own = "S-1-22-1-" + std::to_string(geteuid());
    // One id above the effective user, so the text names another user.
    const std::string other = "S-1-22-1-" + std::to_string(geteuid() + 1);
    const struct {
        std::string text;
        DWORD revision;
        const char* why;
    } cases[] = {
        {"D:P(A;;FA;;;" + own + ")", SDDL_REVISION_1, nullptr},
        {"D:P(A;;FA;;;" + other + ")", SDDL_REVISION_1, "another user would own the access"},
        {"D:(A;;FA;;;" + own + ")", SDDL_REVISION_1, "not protected: the folder's entries join"},
        {"D:P(A;;FA;;;" + own + ")(A;;FR;;;WD)", SDDL_REVISION_1, "everyone may read"},
        {"D:P(A;;FA;;;OW)", SDDL_REVISION_1, "a descriptor the layer does not describe"},
        {"D:P(A;;FA;;;" + own + ")", 2, "an unknown revision"},
        {"", SDDL_REVISION_1, "empty"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text + (c.why != nullptr ? std::string(": ") + c.why : ""));
        PSECURITY_DESCRIPTOR descriptor = nullptr;
        DWORD size = 0;
        const BOOL made = ConvertStringSecurityDescriptorToSecurityDescriptorA(
            c.text.c_str(), c.revision, &descriptor, &size);
        // A null reason marks the one text that must be accepted. It must match exactly the
        // protected, single-entry DACL for the effective user.
        EXPECT_EQ(made == TRUE, c.why == nullptr);
        // The descriptor is written only on success, so every refused case leaves it null.
        EXPECT_EQ(descriptor != nullptr, c.why == nullptr);
        if (made) {
            EXPECT_GT(size, 0u);
        }
        // A refused case passes null here, which LocalFree allows.
        LocalFree(descriptor);
    }
}

// The layer creates owner-only files and nothing else: attributes without the owner-only
// descriptor (on Windows the file would get the folder's permissions) are refused.
TEST_F(FilePosixTest, CreateRefusesAnyOtherSecurity) {
    PSECURITY_DESCRIPTOR descriptor = NewOwnerOnlyDescriptor();
    ASSERT_NE(descriptor, nullptr);
    // Its first word, 1, is not the tag the layer writes into its descriptors, so IsOwnerOnly
    // rejects it. The array is larger than the two fields read.
    int foreign[4] = {1, 2, 3, 4};
    SECURITY_ATTRIBUTES good{sizeof(SECURITY_ATTRIBUTES), descriptor, FALSE};
    // One byte short of the structure's size, so the nLength check rejects it.
    SECURITY_ATTRIBUTES shortLength{sizeof(SECURITY_ATTRIBUTES) - 1, descriptor, FALSE};
    SECURITY_ATTRIBUTES noDescriptor{sizeof(SECURITY_ATTRIBUTES), nullptr, FALSE};
    SECURITY_ATTRIBUTES notOurs{sizeof(SECURITY_ATTRIBUTES), foreign, FALSE};
    const struct {
        SECURITY_ATTRIBUTES* security;
        const char* why;
    } cases[] = {
        {nullptr, "no attributes: the folder's permissions on Windows"},
        {&shortLength, "attributes of another size"},
        {&noDescriptor, "no descriptor: the folder's permissions on Windows"},
        {&notOurs, "a descriptor the layer did not make"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const std::string path = File("refused.dat");
        HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, c.security, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        EXPECT_EQ(h, INVALID_HANDLE_VALUE);
        if (h != INVALID_HANDLE_VALUE)
            CloseHandle(h);
        // Each refusal comes before open, so the name is never created.
        EXPECT_EQ(access(path.c_str(), F_OK), -1);
    }
    // This call has no FILE_FLAG_WRITE_THROUGH, and it still succeeds.
    HANDLE h = CreateFileA(File("good.dat").c_str(), GENERIC_WRITE, 0, &good, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(CloseHandle(h));
    LocalFree(descriptor);
}

}  // namespace

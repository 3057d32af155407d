// How WriteWholeFile creates its files, seen at the system call: this test program replaces
// open, open64, openat and openat64 with recorders that pass each call on to the C library.
// A file created with a wider mode and narrowed afterwards, or created through a link, leaves
// the same file behind as a sound create, so only the create call itself shows the fault. The
// recorders can also make the next creates fail as if their name were taken.
//
// Single-threaded: the record is plain global state.
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdarg.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "app/secret_files.h"
#include "tests/support/temp_dir_test.h"

namespace {

struct CreateCall {
    std::string path;
    int flags;
    mode_t mode;
};

std::vector<CreateCall> gCreates;
int gCreatesToRefuse = 0;  // the next creates that fail with EEXIST, without a system call

// Records a call that may create a file; true when it must fail as a taken name.
bool RecordCreate(const char* path, int flags, mode_t mode) {
    if ((flags & O_CREAT) == 0)
        return false;
    gCreates.push_back({path != nullptr ? path : "", flags, mode});
    if (gCreatesToRefuse == 0)
        return false;
    --gCreatesToRefuse;
    errno = EEXIST;
    return true;
}

mode_t ModeArgument(int flags, va_list args) {
    return (flags & (O_CREAT | O_TMPFILE)) != 0 ? static_cast<mode_t>(va_arg(args, int)) : 0;
}

// Names in the current folder, sorted, "." and ".." left out.
std::vector<std::string> FolderNames() {
    std::vector<std::string> names;
    DIR* dir = opendir(".");
    if (dir == nullptr)
        return names;
    while (const struct dirent* entry = readdir(dir)) {
        const std::string name(entry->d_name);
        if (name != "." && name != "..")
            names.push_back(name);
    }
    closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

class SecretFileCreateTest : public test_support::TempDirTest {
  protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(TempDirTest::SetUp());
        ASSERT_TRUE(text.Assign("the secret text", 15));
        gCreates.clear();
        gCreatesToRefuse = 0;
    }
    void TearDown() override {
        gCreatesToRefuse = 0;
        TempDirTest::TearDown();
    }

    AutoBuff text;
};

TEST_F(SecretFileCreateTest, EachFileIsCreatedNewOwnerOnlyAndNotThroughALink) {
    // Both the names the server uses and a base name in another folder, as the client's -Out.
    ASSERT_EQ(mkdir("keys", 0700), 0);
    const char* names[] = {"Tolvaneer.dat", "Tolvaneer.bat", "keys/peer1.dat"};
    for (const char* name : names) {
        SCOPED_TRACE(name);
        gCreates.clear();
        ASSERT_TRUE(WriteWholeFile(name, text));
        ASSERT_EQ(gCreates.size(), 1u) << "one file created for each write";
        const CreateCall& c = gCreates[0];
        // Beside the target (same folder, so the move is a rename) and never the target itself.
        EXPECT_EQ(c.path.rfind(std::string(name) + ".", 0), 0u) << c.path;
        EXPECT_EQ(c.path.find('/', std::string(name).size()), std::string::npos) << c.path;
        // Defect: created with a wider mode and narrowed afterwards (another user opens it
        // in between and keeps reading); or the umask alone keeps it private.
        EXPECT_EQ(c.mode & 07777, 0600u) << std::oct << c.mode;
        // Defect: an existing file reused, whose holders read the new secret.
        EXPECT_NE(c.flags & O_EXCL, 0) << "not exclusive";
        // Defect: a link at the temporary name followed.
        EXPECT_NE(c.flags & O_NOFOLLOW, 0) << "follows links";
        EXPECT_EQ(access(c.path.c_str(), F_OK), -1) << "temporary file left behind";
    }
    EXPECT_EQ(FolderNames(), (std::vector<std::string>{"Tolvaneer.bat", "Tolvaneer.dat", "keys"}));
}

TEST_F(SecretFileCreateTest, TemporaryNamesCannotBeGuessed) {
    gCreates.clear();
    for (int i = 0; i < 2; ++i)
        ASSERT_TRUE(WriteWholeFile("Tolvaneer.dat", text));
    ASSERT_EQ(gCreates.size(), 2u);
    // Defect: a fixed or counted name, which another user can plant in advance.
    EXPECT_NE(gCreates[0].path, gCreates[1].path);
    EXPECT_GE(gCreates[0].path.size(), std::string("Tolvaneer.dat.").size() + 16);
}

TEST_F(SecretFileCreateTest, ATakenNameIsDrawnAgainAndTheRetriesEnd) {
    { std::ofstream("Tolvaneer.dat") << "previous"; }
    // Defect: a taken name ends the write although another name would do.
    gCreatesToRefuse = 2;
    ASSERT_TRUE(WriteWholeFile("Tolvaneer.dat", text));
    ASSERT_EQ(gCreates.size(), 3u);
    EXPECT_NE(gCreates[0].path, gCreates[1].path);
    EXPECT_NE(gCreates[1].path, gCreates[2].path);

    // Defect: retrying for ever, or writing through the taken name in the end.
    gCreates.clear();
    gCreatesToRefuse = 1000;
    AutoBuff other;
    ASSERT_TRUE(other.Assign("other", 5));
    EXPECT_FALSE(WriteWholeFile("Tolvaneer.dat", other));
    EXPECT_GE(gCreates.size(), 2u);
    EXPECT_LE(gCreates.size(), 16u);
    for (const CreateCall& c : gCreates)
        EXPECT_NE(c.path, "Tolvaneer.dat");
    std::ifstream in("Tolvaneer.dat");
    std::string content;
    std::getline(in, content);
    EXPECT_EQ(content, "the secret text") << "the previous file must stay as it was";
    EXPECT_EQ(FolderNames(), std::vector<std::string>{"Tolvaneer.dat"});
}

}  // namespace

// The recorders replace the C library's calls for the whole program.
// Defines the recorder that stands in for the C library's NAME, whose parameters are PARAMS
// (the folder handle of the *at calls, path, flags, then the optional mode) and which is passed
// on with the arguments ARGS.
#define TOLVANEER_CREATE_RECORDER(NAME, PARAMS, ARGS)                                        \
    int NAME PARAMS {                                                                        \
        va_list args;                                                                        \
        va_start(args, flags);                                                               \
        const mode_t mode = ModeArgument(flags, args);                                       \
        va_end(args);                                                                        \
        if (RecordCreate(path, flags, mode))                                                 \
            return -1;                                                                       \
        static const auto next = reinterpret_cast<decltype(&NAME)>(dlsym(RTLD_NEXT, #NAME)); \
        return next ARGS;                                                                    \
    }

extern "C" {

TOLVANEER_CREATE_RECORDER(open, (const char* path, int flags, ...), (path, flags, mode))
TOLVANEER_CREATE_RECORDER(open64, (const char* path, int flags, ...), (path, flags, mode))
TOLVANEER_CREATE_RECORDER(openat, (int dirFd, const char* path, int flags, ...),
                          (dirFd, path, flags, mode))
TOLVANEER_CREATE_RECORDER(openat64, (int dirFd, const char* path, int flags, ...),
                          (dirFd, path, flags, mode))

}  // extern "C"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/file.h"

namespace {

class FilePosixTest : public testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/tolvaneer-file-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

    std::string Path(const char* name) const { return dir_ + "/" + name; }

    static HANDLE Create(const std::string& path, DWORD share = 0) {
        return CreateFileA(path.c_str(), GENERIC_WRITE, share, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_WRITE_THROUGH, nullptr);
    }
    static std::string Read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    std::string dir_;
};

TEST_F(FilePosixTest, CreatesOwnerOnlyFileAndWritesEverything) {
    const std::string path = Path("a.dat");
    HANDLE h = Create(path);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    EXPECT_TRUE(WriteFile(h, "secret", 6, &written, nullptr));
    EXPECT_EQ(written, 6u);
    EXPECT_TRUE(CloseHandle(h));
    EXPECT_EQ(Read(path), "secret");
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(FilePosixTest, TruncatesAnExistingFileAndNarrowsItsMode) {
    const std::string path = Path("b.dat");
    { std::ofstream(path) << "old content that is longer"; }
    chmod(path.c_str(), 0666);
    HANDLE h = Create(path);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    EXPECT_TRUE(WriteFile(h, "new", 3, &written, nullptr));
    CloseHandle(h);
    EXPECT_EQ(Read(path), "new");
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(FilePosixTest, ShareModeZeroKeepsOtherOpenersOut) {
    const std::string path = Path("c.dat");
    HANDLE first = Create(path);
    ASSERT_NE(first, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(first, "kept", 4, &written, nullptr));
    EXPECT_EQ(Create(path), INVALID_HANDLE_VALUE);
    EXPECT_EQ(Read(path), "kept") << "a refused opener must not truncate the file";
    CloseHandle(first);
    HANDLE again = Create(path);
    EXPECT_NE(again, INVALID_HANDLE_VALUE);
    CloseHandle(again);
}

TEST_F(FilePosixTest, ReadOnlyFileIsRefusedAndKeptEvenForRoot) {
    const std::string path = Path("ro.dat");
    { std::ofstream(path) << "keep"; }
    ASSERT_EQ(chmod(path.c_str(), 0444), 0);
    EXPECT_EQ(Create(path), INVALID_HANDLE_VALUE);
    EXPECT_EQ(Read(path), "keep");
}

TEST_F(FilePosixTest, RefusesWhatCannotBeWritten) {
    ASSERT_EQ(mkdir(Path("dir.dat").c_str(), 0700), 0);
    EXPECT_EQ(Create(Path("dir.dat")), INVALID_HANDLE_VALUE);
    EXPECT_EQ(Create(Path("missing/x.dat")), INVALID_HANDLE_VALUE);
    // Only writing with create-or-truncate is offered.
    EXPECT_EQ(CreateFileA(Path("d.dat").c_str(), GENERIC_WRITE, 0, nullptr, 1, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(CreateFileA(nullptr, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr),
              INVALID_HANDLE_VALUE);
    DWORD written = 7;
    EXPECT_FALSE(WriteFile(INVALID_HANDLE_VALUE, "x", 1, &written, nullptr));
    EXPECT_EQ(written, 0u);
    EXPECT_FALSE(CloseHandle(INVALID_HANDLE_VALUE));
}

}  // namespace

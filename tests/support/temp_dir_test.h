// TempDirTest: the fixture of the unit tests that work on real files. Each test gets a fresh,
// empty folder of its own (a TempDir), made the current directory in SetUp, so that relative
// names land in it; TearDown goes back to the folder the test started in, and the folder is
// removed with everything in it when the fixture dies. POSIX only (TempDir). The current
// directory belongs to the whole process: not for tests that run threads across SetUp or
// TearDown.
#ifndef TOLVANEER_TESTS_SUPPORT_TEMP_DIR_TEST_H_
#define TOLVANEER_TESTS_SUPPORT_TEMP_DIR_TEST_H_

#include <gtest/gtest.h>
#include <limits.h>
#include <unistd.h>

#include <string>

#include "tests/support/temp_dir.h"

namespace test_support {

class TempDirTest : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(folder.Create());
        char started[PATH_MAX];
        ASSERT_NE(getcwd(started, sizeof started), nullptr);
        startDir = started;
        ASSERT_EQ(chdir(folder.Path().c_str()), 0);
    }
    void TearDown() override {
        if (!startDir.empty()) {
            ASSERT_EQ(chdir(startDir.c_str()), 0);
        }
    }

    // The folder's absolute path, and the absolute path of `name` in it.
    const std::string& Dir() const { return folder.Path(); }
    std::string File(const std::string& name) const { return folder.File(name); }

  private:
    blackbox::TempDir folder;
    std::string startDir;
};

}  // namespace test_support

#endif  // TOLVANEER_TESTS_SUPPORT_TEMP_DIR_TEST_H_

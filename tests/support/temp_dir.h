// TempDir: a fresh, empty folder made with mkdtemp under the system's temporary folder, removed
// with everything in it when the object dies. One object owns one folder; not for two threads.
#ifndef TOLVANEER_TESTS_SUPPORT_TEMP_DIR_H_
#define TOLVANEER_TESTS_SUPPORT_TEMP_DIR_H_

#include <string>

namespace blackbox {

class TempDir {
  public:
    TempDir() = default;
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    // Makes the folder. True: Path() names it, and it is empty. False: Path() stays empty.
    // A second call on an object that already has a folder fails.
    bool Create();

    // The folder's absolute path, or an empty text before a successful Create().
    const std::string& Path() const { return path; }

    // Path() + "/" + name.
    std::string File(const std::string& name) const { return path + "/" + name; }

  private:
    std::string path;
};

// Removes a file or a whole folder tree. True when nothing of it is left.
bool RemoveTree(const std::string& path);

}  // namespace blackbox

#endif  // TOLVANEER_TESTS_SUPPORT_TEMP_DIR_H_

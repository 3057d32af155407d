/*
 * TempDir makes its folder with mkdtemp, and RemoveTree, which the destructor also uses, deletes a
 * tree depth first with nftw.
 */
#include "tests/support/temp_dir.h"

#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <vector>

namespace blackbox {

namespace {

int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) {
    // A nonzero return stops nftw's walk at the first entry that cannot be removed.
    return remove(path) == 0 ? 0 : -1;
}

}  // namespace

TempDir::~TempDir() {
    if (!path.empty())
        RemoveTree(path);
}

bool TempDir::Create() {
    if (!path.empty())
        return false;
    const char* base = getenv("TMPDIR");
    std::string pattern = (base != nullptr && base[0] != '\0') ? base : "/tmp";
    pattern += "/tolvaneer-bb-XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    // mkdtemp rewrites the X's in place, which is why a writable copy is kept in buf.
    if (mkdtemp(buf.data()) == nullptr)
        return false;
    path = buf.data();
    return true;
}

bool RemoveTree(const std::string& path) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0)
        return true;
    // Depth first, without following links, so that folders are empty when removed.
    nftw(path.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
    // Success is judged by whether the path is gone, not by nftw's result.
    return lstat(path.c_str(), &st) != 0;
}

}  // namespace blackbox

// The Windows file calls on POSIX, for what the program needs: create a new file for writing,
// write through to the disk, close, move it over another name, delete it.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "platform/file.h"

namespace {

HANDLE ToHandle(int fd) {
    return reinterpret_cast<HANDLE>(static_cast<intptr_t>(fd));
}
int ToFd(HANDLE h) {
    return static_cast<int>(reinterpret_cast<intptr_t>(h));
}
bool IsValid(HANDLE h) {
    return h != INVALID_HANDLE_VALUE && ToFd(h) >= 0;
}

// A write beyond the file-size limit must fail with EFBIG, as a full disk does, instead of
// ending the process with SIGXFSZ.
void IgnoreSigxfsz() {
    struct sigaction action;
    std::memset(&action, 0, sizeof(action));
    action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    sigaction(SIGXFSZ, &action, nullptr);
}

// The folder that holds `path`: the part before its last '/', or "." when it has none.
std::string FolderOf(const char* path) {
    const char* slash = std::strrchr(path, '/');
    if (slash == nullptr)
        return ".";
    if (slash == path)
        return "/";
    return std::string(path, static_cast<size_t>(slash - path));
}

bool SyncFolder(const std::string& folder) {
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = fsync(fd) == 0;
    close(fd);
    return ok;
}

}  // namespace

DWORD GetFileAttributesA(LPCSTR fileName) {
    struct stat st;
    if (fileName == nullptr || lstat(fileName, &st) != 0)
        return INVALID_FILE_ATTRIBUTES;
    if (S_ISDIR(st.st_mode))
        return FILE_ATTRIBUTE_DIRECTORY;
    if (S_ISREG(st.st_mode) && (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0)
        return FILE_ATTRIBUTE_READONLY;
    return FILE_ATTRIBUTE_NORMAL;
}

HANDLE CreateFileA(LPCSTR fileName, DWORD access, DWORD shareMode, void* /*securityAttributes*/,
                   DWORD disposition, DWORD flagsAndAttributes, HANDLE /*templateFile*/) {
    IgnoreSigxfsz();  // one system call, and the disposition is set before any write
    if (fileName == nullptr || access != GENERIC_WRITE || disposition != CREATE_NEW) {
        errno = EINVAL;
        return INVALID_HANDLE_VALUE;
    }
    // A new file only, never through a link, owner-only from its first moment.
    int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    if (flagsAndAttributes & FILE_FLAG_WRITE_THROUGH)
        flags |= O_SYNC;
    const int fd = open(fileName, flags, S_IRUSR | S_IWUSR);
    if (fd < 0)
        return INVALID_HANDLE_VALUE;
    if (shareMode == 0 && flock(fd, LOCK_EX | LOCK_NB) != 0) {
        close(fd);
        errno = EBUSY;
        return INVALID_HANDLE_VALUE;
    }
    return ToHandle(fd);
}

BOOL WriteFile(HANDLE file, const void* buffer, DWORD count, DWORD* written, void* /*overlapped*/) {
    if (written != nullptr)
        *written = 0;
    if (!IsValid(file) || (buffer == nullptr && count > 0))
        return FALSE;
    const char* bytes = static_cast<const char*>(buffer);
    DWORD total = 0;
    while (total < count) {
        const ssize_t n = write(ToFd(file), bytes + total, count - total);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (written != nullptr)
                *written = total;
            return FALSE;
        }
        total += static_cast<DWORD>(n);
    }
    if (written != nullptr)
        *written = total;
    return TRUE;
}

BOOL CloseHandle(HANDLE object) {
    if (!IsValid(object))
        return FALSE;
    return close(ToFd(object)) == 0 ? TRUE : FALSE;
}

BOOL MoveFileExA(LPCSTR existingName, LPCSTR newName, DWORD flags) {
    const DWORD supported = MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH;
    if (existingName == nullptr || newName == nullptr || (flags & MOVEFILE_REPLACE_EXISTING) == 0 ||
        (flags & ~supported) != 0) {
        errno = EINVAL;
        return FALSE;
    }
    // Windows refuses to replace a read-only file, for every user (root could otherwise): the
    // name itself is examined, never what a link points at. A folder is refused by rename.
    if (GetFileAttributesA(newName) == FILE_ATTRIBUTE_READONLY) {
        errno = EACCES;
        return FALSE;
    }
    if (rename(existingName, newName) != 0)
        return FALSE;
    if ((flags & MOVEFILE_WRITE_THROUGH) != 0 && !SyncFolder(FolderOf(newName)))
        return FALSE;
    return TRUE;
}

BOOL DeleteFileA(LPCSTR fileName) {
    if (fileName == nullptr) {
        errno = EINVAL;
        return FALSE;
    }
    return unlink(fileName) == 0 ? TRUE : FALSE;
}

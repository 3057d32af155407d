// The Windows file calls on POSIX, for what the program needs: create-or-truncate a file for
// writing, write through to the disk, close.
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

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

}  // namespace

HANDLE CreateFileA(LPCSTR fileName, DWORD access, DWORD shareMode, void* /*securityAttributes*/,
                   DWORD disposition, DWORD flagsAndAttributes, HANDLE /*templateFile*/) {
    if (fileName == nullptr || access != GENERIC_WRITE || disposition != CREATE_ALWAYS) {
        errno = EINVAL;
        return INVALID_HANDLE_VALUE;
    }
    int flags = O_WRONLY | O_CREAT | O_CLOEXEC;
    if (flagsAndAttributes & FILE_FLAG_WRITE_THROUGH)
        flags |= O_SYNC;
    // Not truncated at open: an exclusive holder of the file must keep its content.
    const int fd = open(fileName, flags, S_IRUSR | S_IWUSR);
    if (fd < 0)
        return INVALID_HANDLE_VALUE;
    if (shareMode == 0 && flock(fd, LOCK_EX | LOCK_NB) != 0) {
        close(fd);
        errno = EBUSY;
        return INVALID_HANDLE_VALUE;
    }
    // A read-only file is refused as Windows refuses it, for every user: root could
    // otherwise write it here.
    struct stat st;
    if (fstat(fd, &st) != 0 || (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
        close(fd);
        errno = EACCES;
        return INVALID_HANDLE_VALUE;
    }
    // An existing file keeps its old mode on open: narrow it, since it will hold a secret.
    if (fchmod(fd, S_IRUSR | S_IWUSR) != 0 || ftruncate(fd, 0) != 0) {
        close(fd);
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

// The Windows file calls on POSIX, for what the program needs: create a new file for writing,
// write through to the disk, close, move it over another name, delete it; and the security
// calls that describe such a file as its owner's only.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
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
    signal(SIGXFSZ, SIG_IGN);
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

// The pseudo handles of the calling process and of its token (the values Windows uses).
const HANDLE kProcessHandle = reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1));
const HANDLE kTokenHandle = reinterpret_cast<HANDLE>(static_cast<intptr_t>(-4));

// A user's SID as GetTokenInformation stores it; the tag marks what the layer wrote itself.
constexpr uint32_t kSidTag = 0x53494431;         // "SID1"
constexpr uint32_t kDescriptorTag = 0x4f574e31;  // "OWN1"
struct PosixSid {
    uint32_t tag;
    uid_t user;
};
// The one security descriptor offered: owner-only, for this user.
struct OwnerOnlyDescriptor {
    uint32_t tag;
    uid_t user;
};

std::string SidText(uid_t user) {
    return "S-1-22-1-" + std::to_string(user);
}

// True when the attributes carry the owner-only descriptor of the effective user.
bool IsOwnerOnly(const SECURITY_ATTRIBUTES* attributes) {
    if (attributes == nullptr || attributes->nLength != sizeof(SECURITY_ATTRIBUTES) ||
        attributes->lpSecurityDescriptor == nullptr)
        return false;
    const auto* descriptor =
        static_cast<const OwnerOnlyDescriptor*>(attributes->lpSecurityDescriptor);
    return descriptor->tag == kDescriptorTag && descriptor->user == geteuid();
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

HANDLE CreateFileA(LPCSTR fileName, DWORD access, DWORD shareMode,
                   SECURITY_ATTRIBUTES* securityAttributes, DWORD disposition,
                   DWORD flagsAndAttributes, HANDLE /*templateFile*/) {
    IgnoreSigxfsz();  // one system call, and the disposition is set before any write
    if (fileName == nullptr || access != GENERIC_WRITE || disposition != CREATE_NEW ||
        !IsOwnerOnly(securityAttributes)) {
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
    if (object == kTokenHandle)
        return TRUE;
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

HANDLE GetCurrentProcess() {
    return kProcessHandle;
}

BOOL OpenProcessToken(HANDLE process, DWORD access, HANDLE* token) {
    if (process != kProcessHandle || access != TOKEN_QUERY || token == nullptr) {
        errno = EINVAL;
        return FALSE;
    }
    *token = kTokenHandle;
    return TRUE;
}

BOOL GetTokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS infoClass, void* info, DWORD size,
                         DWORD* returned) {
    if (token != kTokenHandle || infoClass != TokenUser) {
        errno = EINVAL;
        return FALSE;
    }
    const DWORD needed = sizeof(TOKEN_USER) + sizeof(PosixSid);
    if (returned != nullptr)
        *returned = needed;
    if (info == nullptr || size < needed) {
        errno = ERANGE;
        return FALSE;
    }
    // The SID right after the TOKEN_USER, which points at it, as on Windows.
    unsigned char* bytes = static_cast<unsigned char*>(info);
    const PosixSid sid{kSidTag, geteuid()};
    std::memcpy(bytes + sizeof(TOKEN_USER), &sid, sizeof(sid));
    TOKEN_USER user{};
    user.User.Sid = bytes + sizeof(TOKEN_USER);
    user.User.Attributes = 0;
    std::memcpy(bytes, &user, sizeof(user));
    return TRUE;
}

BOOL ConvertSidToStringSidA(PSID sid, LPSTR* text) {
    PosixSid stored{};
    if (sid != nullptr)
        std::memcpy(&stored, sid, sizeof(stored));
    if (sid == nullptr || text == nullptr || stored.tag != kSidTag) {
        errno = EINVAL;
        return FALSE;
    }
    const std::string s = SidText(stored.user);
    char* copy = static_cast<char*>(std::malloc(s.size() + 1));
    if (copy == nullptr)
        return FALSE;
    std::memcpy(copy, s.c_str(), s.size() + 1);
    *text = copy;
    return TRUE;
}

BOOL ConvertStringSecurityDescriptorToSecurityDescriptorA(LPCSTR text, DWORD revision,
                                                          PSECURITY_DESCRIPTOR* descriptor,
                                                          DWORD* size) {
    const uid_t user = geteuid();
    if (text == nullptr || revision != SDDL_REVISION_1 || descriptor == nullptr ||
        "D:P(A;;FA;;;" + SidText(user) + ")" != text) {
        errno = EINVAL;
        return FALSE;
    }
    auto* made = static_cast<OwnerOnlyDescriptor*>(std::malloc(sizeof(OwnerOnlyDescriptor)));
    if (made == nullptr)
        return FALSE;
    made->tag = kDescriptorTag;
    made->user = user;
    *descriptor = made;
    if (size != nullptr)
        *size = sizeof(OwnerOnlyDescriptor);
    return TRUE;
}

HLOCAL LocalFree(HLOCAL memory) {
    std::free(memory);
    return nullptr;
}

// The Windows file calls that write the secret files: GetFileAttributesA, CreateFileA,
// WriteFile, CloseHandle, MoveFileExA, DeleteFileA.
//
// On Windows these are the system's own. Elsewhere the layer supports what the program uses:
//
//   GetFileAttributesA  what a name itself is (a link is not followed): FILE_ATTRIBUTE_DIRECTORY
//                for a folder, FILE_ATTRIBUTE_READONLY for a file without any write bit, else
//                FILE_ATTRIBUTE_NORMAL. INVALID_FILE_ATTRIBUTES when the name does not exist or
//                cannot be examined.
//   CreateFileA  GENERIC_WRITE access and the CREATE_NEW disposition: the file must not exist
//                under that name, whatever it is (a link, even a dangling one, is not
//                followed), else the call fails; anything else fails (errno EINVAL). The file is
//                created readable and writable by its owner only (0600, less what the umask
//                removes) from the moment it exists, since these files carry secrets. Share mode 0
//                takes an exclusive lock, so a second opener fails while the handle is open.
//                FILE_FLAG_WRITE_THROUGH makes each write reach the disk before it returns. Each
//                call sets SIGXFSZ to ignored, so that a write beyond the file-size limit fails
//                (EFBIG) as a short write instead of ending the process. INVALID_HANDLE_VALUE on
//                failure.
//   WriteFile    writes the whole count unless an error stops it; *written gets the count
//                written. FALSE on error.
//   CloseHandle  releases the handle (and the lock). FALSE on failure.
//   MoveFileExA  gives an existing file a new name in the same file system, replacing what
//                holds that name in one step: MOVEFILE_REPLACE_EXISTING is required, and
//                MOVEFILE_WRITE_THROUGH returns only once the folder's new entry is on the disk;
//                other flags fail (errno EINVAL). A link at the new name is replaced, not
//                followed. As on Windows, a read-only file (no write bit, even for root) or a
//                folder at the new name is refused and stays as it was. FALSE on failure; both
//                names are then as before, unless only the sync of the folder failed.
//   DeleteFileA  removes a file's name (a link itself, not what it points at); a folder is
//                refused. FALSE on failure.
//
// Threads: a handle must not be used by two threads at once.
#ifndef TOLVANEER_PLATFORM_FILE_H_
#define TOLVANEER_PLATFORM_FILE_H_

#include "platform/win_types.h"

#ifndef _WIN32
#include <cstdint>

#define INVALID_HANDLE_VALUE (reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1)))

constexpr DWORD GENERIC_WRITE = 0x40000000;
constexpr DWORD CREATE_NEW = 1;
constexpr DWORD FILE_ATTRIBUTE_READONLY = 0x00000001;
constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x00000010;
constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x00000080;
constexpr DWORD INVALID_FILE_ATTRIBUTES = 0xFFFFFFFF;
constexpr DWORD FILE_FLAG_WRITE_THROUGH = 0x80000000;
constexpr DWORD MOVEFILE_REPLACE_EXISTING = 0x00000001;
constexpr DWORD MOVEFILE_WRITE_THROUGH = 0x00000008;

DWORD GetFileAttributesA(LPCSTR fileName);
HANDLE CreateFileA(LPCSTR fileName, DWORD access, DWORD shareMode, void* securityAttributes,
                   DWORD disposition, DWORD flagsAndAttributes, HANDLE templateFile);
BOOL WriteFile(HANDLE file, const void* buffer, DWORD count, DWORD* written, void* overlapped);
BOOL CloseHandle(HANDLE object);
BOOL MoveFileExA(LPCSTR existingName, LPCSTR newName, DWORD flags);
BOOL DeleteFileA(LPCSTR fileName);
#endif

#endif  // TOLVANEER_PLATFORM_FILE_H_

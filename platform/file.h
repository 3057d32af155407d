// The Windows calls that write the secret files: GetFileAttributesA, CreateFileA, WriteFile,
// CloseHandle, MoveFileExA, DeleteFileA, and those that build the owner-only security of a new
// file: GetCurrentProcess, OpenProcessToken, GetTokenInformation, ConvertSidToStringSidA,
// ConvertStringSecurityDescriptorToSecurityDescriptorA, LocalFree.
//
// On Windows these are the system's own (advapi32 for the security calls). Elsewhere the layer
// supports what the program uses. There a user's SID is "S-1-22-1-" and the user id in
// decimal, the form Unix users commonly get in Windows networks.
//
//   GetFileAttributesA  what a name itself is (a link is not followed): FILE_ATTRIBUTE_DIRECTORY
//                for a folder, FILE_ATTRIBUTE_READONLY for a file without any write bit, else
//                FILE_ATTRIBUTE_NORMAL. INVALID_FILE_ATTRIBUTES when the name does not exist or
//                cannot be examined.
//   CreateFileA  GENERIC_WRITE access, the CREATE_NEW disposition and security attributes
//                whose descriptor is the owner-only one (see the conversion call below): the
//                file must not exist under that name, whatever it is (a link, even a dangling
//                one, is not followed), else the call fails; anything else, null attributes
//                included, fails (errno EINVAL), since no other permissions are offered. The
//                file is created readable and writable by its owner only (0600, less what the
//                umask removes) from the moment it exists, since these files carry secrets. Share
//                mode 0 takes an exclusive lock, so a second opener fails while the handle is open.
//                FILE_FLAG_WRITE_THROUGH makes each write reach the disk before it returns. Each
//                call sets SIGXFSZ to ignored, so that a write beyond the file-size limit fails
//                (EFBIG) as a short write instead of ending the process. INVALID_HANDLE_VALUE on
//                failure.
//   WriteFile    writes the whole count unless an error stops it; *written gets the count
//                written. FALSE on error.
//   CloseHandle  releases the handle (and the lock), or the token of OpenProcessToken. FALSE on
//                failure.
//   MoveFileExA  gives an existing file a new name in the same file system, replacing what
//                holds that name in one step: MOVEFILE_REPLACE_EXISTING is required, and
//                MOVEFILE_WRITE_THROUGH returns only once the folder's new entry is on the disk;
//                other flags fail (errno EINVAL). A link at the new name is replaced, not
//                followed. As on Windows, a read-only file (no write bit, even for root) or a
//                folder at the new name is refused and stays as it was. FALSE on failure; both
//                names are then as before, unless only the sync of the folder failed.
//   DeleteFileA  removes a file's name (a link itself, not what it points at); a folder is
//                refused. FALSE on failure.
//   GetCurrentProcess  the pseudo handle of the calling process; nothing to release.
//   OpenProcessToken  TOKEN_QUERY access to the token of GetCurrentProcess(); *token gets a
//                handle to release with CloseHandle. FALSE (errno EINVAL) for anything else.
//   GetTokenInformation  TokenUser only: writes a TOKEN_USER whose User.Sid points at the
//                effective user's SID, stored in the same buffer after it. *returned gets the
//                size needed (when not null); FALSE when the buffer is smaller (errno ERANGE) or
//                the token or class is not offered (errno EINVAL).
//   ConvertSidToStringSidA  *text gets the SID of GetTokenInformation as text, to be released
//                with LocalFree. FALSE on failure (*text unchanged).
//   ConvertStringSecurityDescriptorToSecurityDescriptorA  SDDL_REVISION_1 and one descriptor
//                only: "D:P(A;;FA;;;SID)" with SID the text of the effective user's own SID (a
//                protected DACL that grants full access to that user alone). *descriptor gets
//                it, to be released with LocalFree, and *size (when not null) its size. Any
//                other text, another user's SID included, fails (errno EINVAL).
//   LocalFree    releases what the two conversion calls returned (null is allowed); returns
//                null.
//
// Threads: a handle must not be used by two threads at once.
#ifndef TOLVANEER_PLATFORM_FILE_H_
#define TOLVANEER_PLATFORM_FILE_H_

#include "platform/win_types.h"

#ifdef _WIN32
#include <sddl.h>
#else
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
constexpr DWORD TOKEN_QUERY = 0x0008;
constexpr DWORD SDDL_REVISION_1 = 1;
constexpr DWORD SECURITY_MAX_SID_SIZE = 68;

typedef char* LPSTR;
typedef void* PSID;
typedef void* PSECURITY_DESCRIPTOR;
typedef void* HLOCAL;

struct SECURITY_ATTRIBUTES {
    DWORD nLength;  // sizeof(SECURITY_ATTRIBUTES)
    PSECURITY_DESCRIPTOR lpSecurityDescriptor;
    BOOL bInheritHandle;
};
struct SID_AND_ATTRIBUTES {
    PSID Sid;
    DWORD Attributes;
};
struct TOKEN_USER {
    SID_AND_ATTRIBUTES User;
};
enum TOKEN_INFORMATION_CLASS { TokenUser = 1 };

DWORD GetFileAttributesA(LPCSTR fileName);
HANDLE CreateFileA(LPCSTR fileName, DWORD access, DWORD shareMode,
                   SECURITY_ATTRIBUTES* securityAttributes, DWORD disposition,
                   DWORD flagsAndAttributes, HANDLE templateFile);
BOOL WriteFile(HANDLE file, const void* buffer, DWORD count, DWORD* written, void* overlapped);
BOOL CloseHandle(HANDLE object);
BOOL MoveFileExA(LPCSTR existingName, LPCSTR newName, DWORD flags);
BOOL DeleteFileA(LPCSTR fileName);
HANDLE GetCurrentProcess();
BOOL OpenProcessToken(HANDLE process, DWORD access, HANDLE* token);
BOOL GetTokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS infoClass, void* info, DWORD size,
                         DWORD* returned);
BOOL ConvertSidToStringSidA(PSID sid, LPSTR* text);
BOOL ConvertStringSecurityDescriptorToSecurityDescriptorA(LPCSTR text, DWORD revision,
                                                          PSECURITY_DESCRIPTOR* descriptor,
                                                          DWORD* size);
HLOCAL LocalFree(HLOCAL memory);
#endif

#endif  // TOLVANEER_PLATFORM_FILE_H_

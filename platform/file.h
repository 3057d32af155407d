// The Windows file calls that write the secret files: CreateFileA, WriteFile, CloseHandle.
//
// On Windows these are the system's own. Elsewhere the layer supports what the program uses:
//
//   CreateFileA  GENERIC_WRITE access and the CREATE_ALWAYS disposition (create, or truncate
//                an existing file), anything else fails with ERROR_INVALID_PARAMETER. A
//                read-only file (no write bit) is refused, even for root, as on Windows. Share
//                mode 0 takes an exclusive lock, so a second opener fails while the handle is
//                open. FILE_FLAG_WRITE_THROUGH makes each write reach the disk before it
//                returns. The file is left readable and writable by its owner only (0600),
//                since these files carry secrets. INVALID_HANDLE_VALUE on failure.
//   WriteFile    writes the whole count unless an error stops it; *written gets the count
//                written. FALSE on error.
//   CloseHandle  releases the handle (and the lock). FALSE on failure.
//
// Threads: a handle must not be used by two threads at once.
#ifndef TOLVANEER_PLATFORM_FILE_H_
#define TOLVANEER_PLATFORM_FILE_H_

#include "platform/win_types.h"

#ifndef _WIN32
#include <cstdint>

#define INVALID_HANDLE_VALUE (reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1)))

constexpr DWORD GENERIC_WRITE = 0x40000000;
constexpr DWORD CREATE_ALWAYS = 2;
constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x00000080;
constexpr DWORD FILE_FLAG_WRITE_THROUGH = 0x80000000;

HANDLE CreateFileA(LPCSTR fileName, DWORD access, DWORD shareMode, void* securityAttributes,
                   DWORD disposition, DWORD flagsAndAttributes, HANDLE templateFile);
BOOL WriteFile(HANDLE file, const void* buffer, DWORD count, DWORD* written, void* overlapped);
BOOL CloseHandle(HANDLE object);
#endif

#endif  // TOLVANEER_PLATFORM_FILE_H_

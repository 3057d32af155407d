// The few Windows base types that the platform headers of this folder use.
//
// On Windows they come from <windows.h>; elsewhere they are defined here with the same widths,
// so that code written against the Windows calls compiles unchanged.
#ifndef TOLVANEER_PLATFORM_WIN_TYPES_H_
#define TOLVANEER_PLATFORM_WIN_TYPES_H_

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <winsock2.h>  // before <windows.h>, which would otherwise pull in the old winsock.h
#else
#include <cstdint>

typedef int BOOL;
typedef uint8_t BYTE;
typedef uint16_t WORD;
typedef uint32_t DWORD;
typedef void* HANDLE;
typedef const char* LPCSTR;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif
// Calling convention of Windows callbacks; meaningless elsewhere.
#define WINAPI

// Windows error codes that the layer reports through its last-error values.
constexpr int ERROR_INVALID_PARAMETER = 87;
constexpr int ERROR_SHARING_VIOLATION = 32;
constexpr int ERROR_ACCESS_DENIED = 5;
#endif

#endif  // TOLVANEER_PLATFORM_WIN_TYPES_H_

// The security that every secret file is created with, built on the Windows security calls of
// platform/file.h: one definition for the programs and for the tests of the file layer and of
// the files' permissions.
//
// Plain functions, no state; any thread.
#ifndef TOLVANEER_PLATFORM_OWNER_ONLY_H_
#define TOLVANEER_PLATFORM_OWNER_ONLY_H_

#include <string>

#include "platform/file.h"

// The SID of the user the process runs as, in its text form ("S-1-5-21-..."); empty when any
// step failed.
inline std::string CurrentUserSidText() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return "";
    union {
        TOKEN_USER user;
        BYTE bytes[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
    } info;
    DWORD size = 0;
    const BOOL known = GetTokenInformation(token, TokenUser, &info, sizeof(info), &size);
    CloseHandle(token);  // a query handle: nothing depends on its close
    LPSTR sid = nullptr;
    if (!known || !ConvertSidToStringSidA(info.user.User.Sid, &sid))
        return "";
    const std::string text(sid);
    LocalFree(sid);
    return text;
}

// The security of a new secret file: a protected DACL, so that nothing is inherited from the
// folder, with one entry that gives the current user full access and nobody else any. The
// user's own SID rather than the OWNER RIGHTS one: Wine does not know the latter and would
// leave the file without any permission. The descriptor on success, to be released with
// LocalFree; nullptr when any step failed (nothing to release).
inline PSECURITY_DESCRIPTOR NewOwnerOnlyDescriptor() {
    const std::string sid = CurrentUserSidText();
    if (sid.empty())
        return nullptr;
    const std::string text = "D:P(A;;FA;;;" + sid + ")";
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorA(text.c_str(), SDDL_REVISION_1,
                                                              &descriptor, nullptr))
        return nullptr;
    return descriptor;
}

#endif  // TOLVANEER_PLATFORM_OWNER_ONLY_H_

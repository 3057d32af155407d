// Key set-up and key generation of a run, shared by the server and the client: each side
// makes the same kind of ephemeral key pair for the chosen method and reports it with the
// same lines and exit codes. Also the report of a failed library step with the library's
// queued error text.
//
// The caller owns every object passed in. Single-threaded use (the library's error queue is
// the calling thread's).
#ifndef TOLVANEER_APP_KEY_SETUP_H_
#define TOLVANEER_APP_KEY_SETUP_H_

#include "app/exit_codes.h"
#include "app/kx_message.h"
#include "shared/autobuff/autobuff.h"
#include "shared/kelvane-11/crypto.h"
#include "shared/kelvane-11/pkey.h"

// Prepares ctx for generating a key of the method: for DH own takes the RFC 5114 group and
// ctx a context on it; for EC the curve named curveName (looked up in curves by its short
// name, exactly) is generated into own as parameters; X25519 and X448 need only a context.
// On success prints "Using DH", "Using EC=NAME", "Using X25519" or "Using X448" and returns
// kExitOk. On failure prints "Error setting DH parameters" or "Invalid curve name" on standard
// error and returns kExitKeySetUpFailed; X25519 and X448 never fail here (a failure shows at
// the generation).
int SetUpKey(KxMethod method, const char* curveName, const Kelvane::BuiltinCurveTable& curves,
             Kelvane::PKey& own, Kelvane::PKeyCtx& ctx);

// Generates the key pair into own. kExitOk on success; on failure own is empty, "Key
// generation failed !" and the library's error text (collected into scratch) go to standard
// error, and the result is kExitKeyGenFailed.
int GenerateKey(Kelvane::PKeyCtx& ctx, Kelvane::PKey& own, AutoBuff& scratch);

// The key pair of a run: SetUpKey, then GenerateKey, which leave ctx ready for the
// derivation. kExitOk on success; otherwise the failing step's lines and code
// (kExitKeySetUpFailed or kExitKeyGenFailed).
int MakeKeyPair(KxMethod method, const char* curveName, const Kelvane::BuiltinCurveTable& curves,
                Kelvane::PKey& own, Kelvane::PKeyCtx& ctx, AutoBuff& scratch);

// Writes message on standard error, then the library's queued error text as one more line
// (an empty line when none is queued). scratch receives the text.
void ReportWithLibraryErrors(const char* message, AutoBuff& scratch);

#endif  // TOLVANEER_APP_KEY_SETUP_H_

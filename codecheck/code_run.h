// One run of TolvaneerCode: reads a secret file that Tolvaneer or TolvaneerClient wrote,
// opens it (asking for the passphrase of a protected one) and prints the secret's
// confirmation code as the one line "Confirmation code : XXXX-XXXX-XXXX-XXXX" on standard
// output. It never prints the secret, never writes a file, and wipes every buffer that held
// the secret or its text, on every path.
//
// A secret file, NAME.dat, holds one of two texts, optionally followed by exactly one line
// end ("\n" or "\r\n", as an editor may add):
//   - the base64 of the 32-byte secret: 44 characters;
//   - the base64 of the salted envelope, "Salted__", the 8-byte salt and the secret
//     encrypted with AES-256-CBC under the key and IV that EVP_BytesToKey derives with
//     SHA-256 and one iteration from the salt and the passphrase (as `openssl enc -md
//     sha256` does): 88 characters.
// Anything else, including a file larger than kMaxSecretFileSize, is not a secret file.
// A -Pass given for an unprotected file is not used.
//
// Every refusal writes one message line on standard error and ends the run with its own
// exit code from exit_codes.h: kExitArgumentRefused and kExitPassPhraseFailed, which the other
// programs use for the same steps, and kExitFileUnreadable to kExitCryptoFailed, which are
// this program's own. The functions keep no state; a run uses the process's main thread only.
#ifndef TOLVANEER_CODECHECK_CODE_RUN_H_
#define TOLVANEER_CODECHECK_CODE_RUN_H_

#include <cstdint>

#include "app/exit_codes.h"
#include "app/passphrase.h"
#include "shared/autobuff/autobuff.h"

// The largest file that can be a secret file: the envelope's 88 characters and "\r\n".
constexpr int32_t kMaxSecretFileSize = 90;

// Reads the whole file into text (NUL-terminated). kExitOk on success; otherwise
// kExitFileUnreadable (cannot be opened or read) or kExitNotSecretFile (larger than
// kMaxSecretFileSize), with text wiped and empty.
int ReadSecretText(const char* fileName, AutoBuff& text);

// Turns the text of a secret file into the 32-byte secret, settling the passphrase through
// the shared passphrase step when the text is an envelope (*passPhrase: -Pass's value, or
// null; it may then point to passBuffer). kExitOk with secret filled; otherwise
// kExitNotSecretFile, kExitPassPhraseFailed, kExitWrongPassPhrase or kExitCryptoFailed, with
// secret wiped and empty. text's content loses its line end; every working buffer is wiped.
int OpenSecretText(AutoBuff& text, const char** passPhrase, PassPhraseBuffer& passBuffer,
                   AutoBuff& secret);

// Runs the program with its argument vector and returns the exit code.
int RunCodeCheck(char** argv);

#endif  // TOLVANEER_CODECHECK_CODE_RUN_H_

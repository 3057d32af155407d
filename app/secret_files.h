// The secret files: NAME.dat holds the 32-byte secret as base64 text, or with a passphrase the
// base64 of a salted envelope that `openssl enc` opens; NAME.bat holds the openssl command line
// that turns NAME.dat back into the raw NAME.key. The server uses the name "Tolvaneer"; the
// client lets its user choose.
//
// Envelope with a passphrase: "Salted__", the 8-byte salt, then the secret encrypted with
// AES-256-CBC (PKCS#7 padding) under the key and IV that EVP_BytesToKey derives with SHA-256
// and one iteration from the salt and the passphrase: 64 bytes.
//
// The functions keep no state; the caller owns every buffer. Single-threaded use.
#ifndef TOLVANEER_APP_SECRET_FILES_H_
#define TOLVANEER_APP_SECRET_FILES_H_

#include <cstdint>

#include "app/exit_codes.h"
#include "shared/autobuff/autobuff.h"
#include "shared/kelvane-11/pkey.h"

constexpr int32_t kSaltSize = 8;

// Overwrites the whole block with zeros, then releases it: for buffers that held a secret.
void WipeAndFree(AutoBuff& buffer);

// Writes the whole content of buffer to the file fileName: into a new owner-only file beside
// it under an unpredictable temporary name (on Windows its DACL is protected and lets the
// current user alone in; if that security cannot be built, nothing is created and the write
// fails), then moved over fileName in one step. Whatever held that name (a file, a link, a
// FIFO) is replaced, never written through; an inode that others hold open keeps its old
// content. True when fileName holds the content. False without touching any file when
// fileName is null or the buffer is empty; false when the new file cannot be created or
// written completely, or the move is refused; false before anything is written when fileName
// is a read-only file or a folder. fileName is then as before, and no temporary file is left.
bool WriteWholeFile(const char* fileName, const AutoBuff& buffer);

// Fills dat and bat for the secret held in secret (32 bytes) and the files' base name.
// Without a passphrase (null), dat is the base64 of the secret. With one, an 8-byte salt is
// drawn and dat is the base64 of the envelope; secret is reused on the way and holds no
// secret afterwards. Every step's result is checked. Returns kExitOk, or
// kExitEncryptionFailed when the salt, the cipher set-up, the encryption or any step of the
// composition failed (a buffer that cannot grow, for instance a base name that makes NAME.bat
// longer than a buffer's limit): dat is then wiped and released and bat empty, and nothing
// must be written. secret may still hold the secret: its owner wipes it.
int ComposeSecretTexts(AutoBuff& secret, const char* passPhrase, const char* baseName,
                       AutoBuff& dat, AutoBuff& bat);

// As above with the given salt instead of a drawn one (passPhrase must not be null).
int ComposeProtectedTexts(AutoBuff& secret, const char* passPhrase, const uint8_t* salt,
                          const char* baseName, AutoBuff& dat, AutoBuff& bat);

// The whole phase after an exchange: derives the secret from own and peer with seed into
// secret, composes both texts and writes NAME.dat then NAME.bat, reporting each step on the
// console. Returns the phase's exit code: kExitOk, kExitDerivationFailed,
// kExitEncryptionFailed, kExitDatWriteFailed or kExitBatWriteFailed (exit_codes.h); NAME.bat is
// not attempted when NAME.dat failed.
// When confirmationCode is not null it receives the secret's confirmation code right after the
// derivation, while the secret is still whole; when that fails the phase ends as a failed
// derivation, before any file is written.
int DeriveAndWriteSecretFiles(const Kelvane::PKey& own, const Kelvane::PKey& peer, AutoBuff& secret,
                              const char* seed, const char* passPhrase, const char* baseName,
                              AutoBuff* confirmationCode = nullptr);

#endif  // TOLVANEER_APP_SECRET_FILES_H_

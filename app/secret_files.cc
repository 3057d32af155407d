#include "app/secret_files.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <string>

#include "app/console_out.h"
#include "shared/kelvane-11/confirmation.h"
#include "shared/kelvane-11/crypto.h"
#include "shared/kelvane-11/encoders.h"
#include "platform/file.h"
#include "platform/owner_only.h"

namespace {

bool AppendText(AutoBuff& out, const char* text) {
    return out.Append(text, static_cast<int32_t>(std::char_traits<char>::length(text)));
}

// " -in NAME.dat -out NAME.key"; false when bat cannot hold it.
bool AppendFileArguments(AutoBuff& bat, const char* baseName) {
    return AppendText(bat, " -in ") && AppendText(bat, baseName) && AppendText(bat, ".dat -out ") &&
           AppendText(bat, baseName) && AppendText(bat, ".key");
}

// Ends a composition that failed part-way: the .dat text may already hold the secret's
// base64, so it is wiped; neither text is left usable.
int CompositionFailed(AutoBuff& dat, AutoBuff& bat) {
    WipeAndFree(dat);
    bat.Clear();
    return kExitEncryptionFailed;
}

// Writes one file with its progress line; true when it was written.
bool WriteReported(const std::string& fileName, const AutoBuff& text) {
    OutPart(("Writing " + fileName + "...").c_str());
    const bool ok = WriteWholeFile(fileName.c_str(), text);
    OutLine(ok ? " Ok" : " Failed !");
    return ok;
}

constexpr int kTempNameBytes = 8;  // random bytes in a temporary name
constexpr int kTempNameTries = 4;

// fileName + "." + 16 random hex digits + ".tmp": in the same folder as fileName, so that the
// move is a rename within one file system, and a name that nobody can prepare in advance.
// False when the generator failed (tempName unchanged).
bool DrawTempName(const char* fileName, std::string& tempName) {
    uint8_t bytes[kTempNameBytes];
    if (RAND_bytes(bytes, kTempNameBytes) != 1)
        return false;
    static const char kDigits[] = "0123456789abcdef";
    std::string name(fileName);
    name += '.';
    for (const uint8_t b : bytes) {
        name += kDigits[b >> 4];
        name += kDigits[b & 0x0F];
    }
    name += ".tmp";
    tempName = name;
    return true;
}

// Creates a new file beside fileName under a fresh temporary name: exclusively (never an
// existing file, never through a link), owner-only from its creation on, written through to
// the disk. A name that is taken gets another draw; any other failure simply fails again, so
// the retries cost only a few calls. The handle on success, with tempName set; else
// INVALID_HANDLE_VALUE and nothing created, also when the owner-only security cannot be built
// (never a file with the folder's permissions instead).
HANDLE CreateBeside(const char* fileName, std::string& tempName) {
    PSECURITY_DESCRIPTOR descriptor = NewOwnerOnlyDescriptor();
    if (descriptor == nullptr)
        return INVALID_HANDLE_VALUE;
    SECURITY_ATTRIBUTES security{};
    security.nLength = static_cast<DWORD>(sizeof(security));
    security.lpSecurityDescriptor = descriptor;
    security.bInheritHandle = FALSE;
    HANDLE file = INVALID_HANDLE_VALUE;
    std::string name;
    for (int i = 0; i < kTempNameTries && file == INVALID_HANDLE_VALUE; ++i) {
        if (!DrawTempName(fileName, name))
            break;
        file = CreateFileA(name.c_str(), GENERIC_WRITE, 0, &security, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_WRITE_THROUGH, nullptr);
    }
    LocalFree(descriptor);
    if (file != INVALID_HANDLE_VALUE)
        tempName = name;
    return file;
}

}  // namespace

void WipeAndFree(AutoBuff& buffer) {
    if (buffer.Data() != nullptr)
        OPENSSL_cleanse(buffer.Data(), static_cast<size_t>(buffer.Capacity()));
    buffer.Free();
}

bool WriteWholeFile(const char* fileName, const AutoBuff& buffer) {
    if (fileName == nullptr || buffer.Data() == nullptr || buffer.Len() < 1)
        return false;
    // A read-only file or a folder of that name is refused before anything is written. The
    // move would refuse it on Windows too, but Wine run as root replaces a read-only file.
    const DWORD attributes = GetFileAttributesA(fileName);
    if (attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY)) != 0) {
        return false;
    }
    std::string tempName;
    HANDLE file = CreateBeside(fileName, tempName);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    DWORD written = 0;
    const BOOL wrote =
        WriteFile(file, buffer.Data(), static_cast<DWORD>(buffer.Len()), &written, nullptr);
    // A failed close can be the report of a write that did not reach the disk.
    const BOOL closed = CloseHandle(file);
    if (!wrote || written != static_cast<DWORD>(buffer.Len()) || !closed ||
        !MoveFileExA(tempName.c_str(), fileName,
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        DeleteFileA(tempName.c_str());
        return false;
    }
    return true;
}

int ComposeProtectedTexts(AutoBuff& secret, const char* passPhrase, const uint8_t* salt,
                          const char* baseName, AutoBuff& dat, AutoBuff& bat) {
    {
        Kelvane::SymCryptoCtx cipher;
        if (!cipher.SelectCipher(EVP_aes_256_cbc()) ||
            !cipher.SetKeyFromPassphrase(passPhrase, EVP_sha256(), salt) ||
            cipher.EncryptBuffer(secret, dat) != 0) {
            // The context zeroes its key and IV on the way out.
            return CompositionFailed(dat, bat);
        }
        cipher.FreeContext();
    }

    // The envelope replaces the secret in its buffer. The secret is wiped first, since the
    // envelope's growth releases the old block to the heap.
    OPENSSL_cleanse(secret.Data(), static_cast<size_t>(secret.Capacity()));
    secret.Clear();
    if (!secret.Append("Salted__", 8) || !secret.Append(salt, kSaltSize) ||
        !secret.Append(dat.Data(), dat.Len()) || Kelvane::Base64EncodeBuff(dat, secret) == 0) {
        return CompositionFailed(dat, bat);
    }

    if (!bat.Assign("@REM to retrieve IV an Key : openssl enc -aes-256-cbc -md sha256 -S ", 68) ||
        Kelvane::HexEncode8(secret, salt) == 0 || !bat.Append(secret.Data(), secret.Len()) ||
        !AppendText(bat, " -P\r\n") || !AppendText(bat, "openssl enc -d -a -A ") ||
        !AppendText(bat, "-aes-256-cbc -md sha256") || !AppendFileArguments(bat, baseName)) {
        return CompositionFailed(dat, bat);
    }
    return kExitOk;
}

int ComposeSecretTexts(AutoBuff& secret, const char* passPhrase, const char* baseName,
                       AutoBuff& dat, AutoBuff& bat) {
    dat.Clear();
    bat.Clear();
    if (passPhrase != nullptr) {
        uint8_t salt[kSaltSize];
        if (RAND_bytes(salt, kSaltSize) != 1)
            return CompositionFailed(dat, bat);
        return ComposeProtectedTexts(secret, passPhrase, salt, baseName, dat, bat);
    }
    // Base64EncodeBuff reserves the text and its NUL at once: the secret's base64 is never
    // moved to a larger block, which would leave the old one on the heap unwiped.
    if (Kelvane::Base64EncodeBuff(dat, secret) == 0 || !bat.Assign("openssl base64 -d -A", 20) ||
        !AppendFileArguments(bat, baseName)) {
        return CompositionFailed(dat, bat);
    }
    return kExitOk;
}

int DeriveAndWriteSecretFiles(const Kelvane::PKey& own, const Kelvane::PKey& peer, AutoBuff& secret,
                              const char* seed, const char* passPhrase, const char* baseName,
                              AutoBuff* confirmationCode) {
    if (!Kelvane::DeriveSecret(own, peer, secret, seed) ||
        (confirmationCode != nullptr && !Kelvane::ConfirmationCode(secret, *confirmationCode))) {
        ErrLine("Derivation error");
        return kExitDerivationFailed;
    }

    AutoBuff dat;
    AutoBuff bat;
    if (ComposeSecretTexts(secret, passPhrase, baseName, dat, bat) != kExitOk) {
        ErrLine("Encryption failed");  // nothing written; dat is already wiped
        return kExitEncryptionFailed;
    }

    const std::string base(baseName);
    int code = kExitOk;
    if (!WriteReported(base + ".dat", dat)) {
        code = kExitDatWriteFailed;
    } else if (!WriteReported(base + ".bat", bat)) {
        code = kExitBatWriteFailed;
    }
    WipeAndFree(dat);  // without a passphrase it is the secret in base64
    return code;
}

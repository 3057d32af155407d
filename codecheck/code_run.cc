#include "codecheck/code_run.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "codecheck/code_args.h"
#include "app/console_out.h"
#include "shared/kelvane-11/confirmation.h"
#include "shared/kelvane-11/crypto.h"
#include "shared/kelvane-11/encoders.h"
#include "app/options.h"
#include "app/secret_files.h"

namespace {

constexpr int32_t kPlainTextLength = 44;     // base64 of 32 bytes
constexpr int32_t kEnvelopeTextLength = 88;  // base64 of 64 bytes
constexpr int32_t kEnvelopeLength = 64;      // "Salted__", salt, 48 bytes of ciphertext
constexpr char kEnvelopeMagic[] = "Salted__";
constexpr int32_t kMagicLength = 8;
constexpr int32_t kSecretLength = 32;

// A buffer that held the secret or its text: wiped and released however its scope ends.
class WipedBuff : public AutoBuff {
  public:
    ~WipedBuff() override { WipeAndFree(*this); }
};

// Drops exactly one trailing "\r\n" or "\n" from text.
void DropOneLineEnd(AutoBuff& text) {
    int32_t length = text.Len();
    const uint8_t* bytes = text.Data();
    if (length >= 2 && bytes[length - 2] == '\r' && bytes[length - 1] == '\n') {
        length -= 2;
    } else if (length >= 1 && bytes[length - 1] == '\n') {
        length -= 1;
    }
    text.SetLen(length);
}

// The secret from the envelope's bytes (magic already checked): derives key and IV from the
// passphrase and the salt, decrypts, and checks the plaintext's length.
int OpenEnvelope(const AutoBuff& envelope, const char* passPhrase, AutoBuff& secret) {
    WipedBuff cipherText;
    if (!cipherText.Assign(envelope.Data() + 2 * kMagicLength, kEnvelopeLength - 2 * kMagicLength))
        return kExitCryptoFailed;
    Kelvane::SymCryptoCtx cipher;  // wipes its key and IV however this ends
    if (!cipher.SelectCipher(EVP_aes_256_cbc()) ||
        !cipher.SetKeyFromPassphrase(passPhrase, EVP_sha256(), envelope.Data() + kMagicLength))
        return kExitCryptoFailed;
    const int status = cipher.DecryptBuffer(cipherText, secret);
    if (status == 3)
        return kExitCryptoFailed;
    // A wrong passphrase shows as a bad padding, or, rarely, as a padding that happens to
    // be valid around a plaintext of another length.
    if (status != 0 || secret.Len() != kSecretLength) {
        WipeAndFree(secret);
        return kExitWrongPassPhrase;
    }
    return kExitOk;
}

}  // namespace

int ReadSecretText(const char* fileName, AutoBuff& text) {
    WipeAndFree(text);
    std::FILE* file = fileName != nullptr ? std::fopen(fileName, "rb") : nullptr;
    if (file == nullptr)
        return kExitFileUnreadable;
    // One byte more than the bound tells a larger file apart; one more for the NUL.
    if (!text.Reserve(kMaxSecretFileSize + 2, false)) {
        std::fclose(file);
        return kExitFileUnreadable;
    }
    const size_t got = std::fread(text.Data(), 1, kMaxSecretFileSize + 1, file);
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    text.SetLen(static_cast<int32_t>(got));
    const bool terminated = text.Terminate();  // the reserve left room for the NUL
    if (failed || !terminated || got > static_cast<size_t>(kMaxSecretFileSize)) {
        WipeAndFree(text);
        return got > static_cast<size_t>(kMaxSecretFileSize) ? kExitNotSecretFile
                                                             : kExitFileUnreadable;
    }
    return kExitOk;
}

int OpenSecretText(AutoBuff& text, const char** passPhrase, PassPhraseBuffer& passBuffer,
                   AutoBuff& secret) {
    WipeAndFree(secret);
    DropOneLineEnd(text);
    if (text.Len() != kPlainTextLength && text.Len() != kEnvelopeTextLength)
        return kExitNotSecretFile;

    WipedBuff decoded;
    const int32_t length = Kelvane::Base64DecodeBuff(decoded, text);
    if (length == kSecretLength && text.Len() == kPlainTextLength) {
        if (!secret.Assign(decoded.Data(), length)) {
            WipeAndFree(secret);
            return kExitCryptoFailed;
        }
        return kExitOk;
    }
    if (length != kEnvelopeLength || std::memcmp(decoded.Data(), kEnvelopeMagic, kMagicLength) != 0)
        return kExitNotSecretFile;

    if (!SettleOpeningPassPhrase(passPhrase, passBuffer))
        return kExitPassPhraseFailed;
    return OpenEnvelope(decoded, *passPhrase, secret);
}

namespace {

// The message line of a refusal; the passphrase step writes its own.
void ReportRefusal(int code, const std::string& fileName) {
    switch (code) {
        case kExitFileUnreadable:
            ErrLine(("Unable to read " + fileName).c_str());
            break;
        case kExitNotSecretFile:
            ErrLine((fileName + " is not a secret file").c_str());
            break;
        case kExitWrongPassPhrase:
            ErrLine(("Wrong passphrase for " + fileName).c_str());
            break;
        case kExitCryptoFailed: {
            ErrLine("Cryptography library failure");
            AutoBuff errors;
            Kelvane::CollectErrorText(errors);
            if (errors.Len() > 0)
                ErrLine(errors.CStr());
            break;
        }
        default:
            break;
    }
}

}  // namespace

int RunCodeCheck(char** argv) {
    CodeArgs args;
    const int refused = args.Parse(argv);  // before showHelp is read
    const int verdict = ParseVerdict(argv, refused, args.showHelp, CodeArgs::PrintUsage);
    if (verdict != kGoOn)
        return verdict;
    if (args.inName == nullptr)
        args.inName = "Tolvaneer";
    const std::string fileName = std::string(args.inName) + ".dat";

    WipedBuff text;
    PassPhraseBuffer pass;
    WipedBuff secret;
    AutoBuff confirmation;
    int code = ReadSecretText(fileName.c_str(), text);
    if (code == kExitOk)
        code = OpenSecretText(text, &args.passPhrase, pass, secret);
    if (code == kExitOk && !Kelvane::ConfirmationCode(secret, confirmation))
        code = kExitCryptoFailed;
    if (code != kExitOk) {
        ReportRefusal(code, fileName);
        return code;
    }
    OutLine((std::string(Kelvane::kConfirmationLinePrefix) + confirmation.CStr()).c_str());
    return kExitOk;
}

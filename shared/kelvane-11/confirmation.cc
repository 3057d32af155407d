/*
 * Computes a secret's confirmation code. The secret must be exactly 32 bytes. The code is the
 * HMAC-SHA256 of a fixed message keyed by the secret: the first 8 MAC bytes are hex-encoded, a
 * dash goes in after every fourth digit, and the result is assigned to code. The stack copies are
 * wiped on every path, and code ends empty on any failure.
 */
#include "shared/kelvane-11/confirmation.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "shared/kelvane-11/encoders.h"

namespace Kelvane {

namespace {

// The HMAC is given sizeof minus one bytes, so the terminator is never hashed.
constexpr char kMessage[] = "confirmation code";  // 17 bytes, without the NUL
constexpr int32_t kCodeBytes = 8;

}  // namespace

bool ConfirmationCode(const AutoBuff& secret, AutoBuff& code) {
    // Cleared up front, so a refused secret leaves no earlier code behind.
    code.Clear();
    if (secret.Data() == nullptr || secret.Len() != kConfirmationSecretLength) {
        return false;
    }
    uint8_t mac[EVP_MAX_MD_SIZE];
    unsigned int macLength = 0;
    char hex[2 * kCodeBytes + 1];
    char text[kConfirmationCodeLength + 1];
    bool ok = HMAC(EVP_sha256(), secret.Data(), secret.Len(),
                   reinterpret_cast<const unsigned char*>(kMessage), sizeof(kMessage) - 1, mac,
                   &macLength) != nullptr &&
              macLength >= static_cast<unsigned int>(kCodeBytes) &&
              HexEncode(hex, sizeof(hex), mac, kCodeBytes) == 2 * kCodeBytes;
    if (ok) {
        // "XXXX-XXXX-XXXX-XXXX": a dash after every fourth digit but the last.
        int32_t at = 0;
        // Dashes go in before digits 4, 8 and 12, giving 16 + 3 = 19 characters; text gets no NUL
        // because Assign terminates the copy.
        for (int32_t i = 0; i < 2 * kCodeBytes; ++i) {
            if (i > 0 && i % 4 == 0) {
                text[at++] = '-';
            }
            text[at++] = hex[i];
        }
        ok = code.Assign(text, kConfirmationCodeLength);
    }
    // These wipes run after both success and failure.
    OPENSSL_cleanse(mac, sizeof(mac));
    OPENSSL_cleanse(hex, sizeof(hex));
    OPENSSL_cleanse(text, sizeof(text));
    if (!ok) {
        code.Clear();
    }
    return ok;
}

}  // namespace Kelvane

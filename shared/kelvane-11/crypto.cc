#include "shared/kelvane-11/crypto.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/objects.h>

#include <cstring>

namespace Kelvane {

// ---- BuiltinCurveTable ----

BuiltinCurveTable::BuiltinCurveTable() {
    Load();
}

BuiltinCurveTable::~BuiltinCurveTable() {
    Free();
}

void BuiltinCurveTable::Load() {
    if (entries != nullptr) {
        return;
    }
    size_t listed = EC_get_builtin_curves(nullptr, 0);
    if (listed < 1 || listed > static_cast<size_t>(INT32_MAX) / sizeof(EC_builtin_curve)) {
        return;
    }
    auto* records =
        static_cast<EC_builtin_curve*>(OPENSSL_malloc(listed * sizeof(EC_builtin_curve)));
    if (records == nullptr) {
        return;
    }
    if (EC_get_builtin_curves(records, listed) == 0) {
        OPENSSL_free(records);
        return;
    }
    entries = records;
    count = static_cast<int>(listed);
}

void BuiltinCurveTable::Free() {
    if (entries != nullptr) {
        OPENSSL_free(entries);
    }
    entries = nullptr;
    count = 0;
}

int BuiltinCurveTable::FindByShortName(const char* name) const {
    if (name == nullptr) {
        return 0;
    }
    for (int i = 0; i < count; ++i) {
        const char* shortName = OBJ_nid2sn(entries[i].nid);
        if (shortName != nullptr && std::strcmp(shortName, name) == 0) {
            return entries[i].nid;
        }
    }
    return 0;
}

// ---- error text ----

void CollectErrorText(AutoBuff& out) {
    out.Clear();
    for (unsigned long code = ERR_get_error(); code != 0; code = ERR_get_error()) {
        char text[256];
        ERR_error_string_n(code, text, sizeof(text));
        if (!out.Append(text, static_cast<int32_t>(std::strlen(text)))) {
            ERR_clear_error();  // no room for more: the rest is dropped, the queue drained
            return;
        }
    }
}

// ---- BaseCryptoCtx ----

BaseCryptoCtx::BaseCryptoCtx() : cipher(nullptr), context(EVP_CIPHER_CTX_new()) {}

BaseCryptoCtx::~BaseCryptoCtx() {
    FreeContext();
}

int BaseCryptoCtx::KeyLength() const {
    return cipher != nullptr ? EVP_CIPHER_key_length(cipher) : 0;
}

int BaseCryptoCtx::BlockSize() const {
    return cipher != nullptr ? EVP_CIPHER_block_size(cipher) : 0;
}

bool BaseCryptoCtx::IsWrapMode() const {
    return cipher != nullptr && (EVP_CIPHER_flags(cipher) & EVP_CIPH_MODE) == EVP_CIPH_WRAP_MODE;
}

bool BaseCryptoCtx::SelectCipher(const EVP_CIPHER* newCipher) {
    if (context != nullptr) {
        EVP_CIPHER_CTX_reset(context);
    }
    cipher = newCipher;
    if (context == nullptr || cipher == nullptr) {
        return false;
    }
    // Without this flag the library refuses to set up a wrap cipher.
    if (IsWrapMode()) {
        EVP_CIPHER_CTX_set_flags(context, EVP_CIPHER_CTX_FLAG_WRAP_ALLOW);
    }
    // Direction -1 keeps the context's direction; InitEncrypt chooses encryption.
    return EVP_CipherInit_ex(context, cipher, nullptr, nullptr, nullptr, -1) == 1;
}

int BaseCryptoCtx::FinalOutputBound() const {
    return IsWrapMode() ? 0 : BlockSize();
}

int64_t BaseCryptoCtx::UpdateOutputBound(const uint8_t* in, int32_t inLength) {
    if (cipher == nullptr || context == nullptr || in == nullptr || inLength < 1) {
        return -1;
    }
    if (!IsWrapMode()) {
        // At most the input and the bytes held back from an earlier step, less than a block.
        return static_cast<int64_t>(inLength) + BlockSize();
    }
    // A wrap cipher writes a header (8 bytes, 16 for des-ede3-wrap) and pads to 8 bytes in its
    // padded variants: more than one block beyond the input. Without an output area it only
    // gives the length it would write, or refuses a length it cannot wrap; libcrypto 1.1.1
    // wants the input even so.
    int length = 0;
    if (EVP_EncryptUpdate(context, nullptr, &length, in, inLength) != 1 || length < 1) {
        return -1;
    }
    return length;
}

int BaseCryptoCtx::EncryptUpdate(uint8_t* out, int32_t outCapacity, const uint8_t* in,
                                 int32_t inLength) {
    return Step(/*encrypt=*/true, /*final=*/false, out, outCapacity, in, inLength);
}

int BaseCryptoCtx::EncryptFinal(uint8_t* out, int32_t outCapacity) {
    return Step(/*encrypt=*/true, /*final=*/true, out, outCapacity, nullptr, 0);
}

int BaseCryptoCtx::DecryptUpdate(uint8_t* out, int32_t outCapacity, const uint8_t* in,
                                 int32_t inLength) {
    return Step(/*encrypt=*/false, /*final=*/false, out, outCapacity, in, inLength);
}

int BaseCryptoCtx::DecryptFinal(uint8_t* out, int32_t outCapacity) {
    return Step(/*encrypt=*/false, /*final=*/true, out, outCapacity, nullptr, 0);
}

int BaseCryptoCtx::Step(bool encrypt, bool isFinal, uint8_t* out, int32_t outCapacity,
                        const uint8_t* in, int32_t inLength) {
    if (out == nullptr || (!isFinal && (in == nullptr || inLength < 1))) {
        return 0;
    }
    // The library trusts that the area holds whatever the cipher writes: the most that the
    // step can write must fit. Decryption holds back at most one block, as does the padding of
    // the final step; the bound of an encryption update is -1 without a context too.
    int64_t room = 0;
    if (isFinal) {
        room = encrypt ? FinalOutputBound() : BlockSize();
    } else if (encrypt) {
        room = UpdateOutputBound(in, inLength);
        if (room < 0) {
            return -1;
        }
    } else {
        room = static_cast<int64_t>(inLength) + BlockSize();
    }
    if (static_cast<int64_t>(outCapacity) < room) {
        return 0;
    }
    if (context == nullptr) {
        return -1;
    }
    int written = 0;
    int result = 0;
    if (isFinal) {
        result = encrypt ? EVP_EncryptFinal_ex(context, out, &written)
                         : EVP_DecryptFinal_ex(context, out, &written);
    } else {
        result = encrypt ? EVP_EncryptUpdate(context, out, &written, in, inLength)
                         : EVP_DecryptUpdate(context, out, &written, in, inLength);
    }
    return result == 1 ? written : -1;
}

void BaseCryptoCtx::FreeContext() {
    if (context != nullptr) {
        EVP_CIPHER_CTX_free(context);
        context = nullptr;
    }
}

// ---- SymCryptoCtx ----

namespace {

constexpr int kEncryptOk = 0;
constexpr int kEncryptEmptyInput = 1;
constexpr int kEncryptNoMemory = 3;
constexpr int kEncryptFailed = 12;

// Whether the context holds a cipher that the whole-buffer operations can use: one is set up,
// and it is not an AEAD cipher, whose tag they do not handle.
bool HoldsBufferCipher(const EVP_CIPHER_CTX* context) {
    const EVP_CIPHER* held = context != nullptr ? EVP_CIPHER_CTX_cipher(context) : nullptr;
    return held != nullptr && (EVP_CIPHER_flags(held) & EVP_CIPH_FLAG_AEAD_CIPHER) == 0;
}

}  // namespace

SymCryptoCtx::~SymCryptoCtx() {
    // OPENSSL_cleanse, unlike memset, is not dropped as a store to dying storage.
    OPENSSL_cleanse(iv, sizeof(iv));
    OPENSSL_cleanse(key, sizeof(key));
}

bool SymCryptoCtx::SetKeyFromPassphrase(const char* passphrase, const EVP_MD* digest,
                                        const uint8_t* salt) {
    OPENSSL_cleanse(key, sizeof(key));
    OPENSSL_cleanse(iv, sizeof(iv));
    // EVP_BytesToKey reads the cipher's lengths without checking for null.
    if (cipher == nullptr) {
        return false;
    }
    size_t length = passphrase != nullptr ? std::strlen(passphrase) : 0;
    if (length > static_cast<size_t>(INT32_MAX)) {
        return false;
    }
    return EVP_BytesToKey(cipher, digest, salt, reinterpret_cast<const unsigned char*>(passphrase),
                          static_cast<int>(length), 1, key, iv) > 0;
}

bool SymCryptoCtx::InitEncrypt() {
    if (context == nullptr) {
        return false;
    }
    // A wrap cipher gets no IV, so the wrap algorithm's default IV applies.
    return EVP_EncryptInit_ex(context, nullptr, nullptr, key, IsWrapMode() ? nullptr : iv) != 0;
}

int SymCryptoCtx::EncryptBuffer(const AutoBuff& in, AutoBuff& out) {
    out.Clear();
    if (in.Len() < 1) {
        return kEncryptEmptyInput;
    }
    if (!HoldsBufferCipher(context)) {
        return kEncryptFailed;
    }
    // The bound of a wrap cipher's output comes from the context set up for encryption.
    if (in.Data() == nullptr || !InitEncrypt()) {
        return kEncryptFailed;
    }
    const int64_t update = UpdateOutputBound(in.Data(), in.Len());
    if (update < 0) {
        return kEncryptFailed;  // a length the cipher cannot take (wrap modes)
    }
    // Room for everything the update and final steps can write, and a NUL.
    const int64_t needed = update + FinalOutputBound() + 1;
    if (needed > INT32_MAX || !out.Reserve(static_cast<int32_t>(needed), false)) {
        return kEncryptNoMemory;
    }
    int total = 0;
    if (out.Data() != nullptr) {
        int written = EncryptUpdate(out.Data(), out.Capacity(), in.Data(), in.Len());
        if (written != -1) {
            int tail = EncryptFinal(out.Data() + written, out.Capacity() - written);
            if (tail != -1) {
                total = written + tail;
            }
        }
    }
    out.SetLen(total);
    if (!out.Terminate()) {  // room for the NUL is reserved; never expected
        out.Clear();
        total = 0;
    }
    return total >= 1 ? kEncryptOk : kEncryptFailed;
}

bool SymCryptoCtx::InitDecrypt() {
    if (context == nullptr) {
        return false;
    }
    return EVP_DecryptInit_ex(context, nullptr, nullptr, key, IsWrapMode() ? nullptr : iv) != 0;
}

int SymCryptoCtx::DecryptBuffer(const AutoBuff& in, AutoBuff& out) {
    // A reserve below may move out to a new block and hand the old one back to the heap.
    if (out.Data() != nullptr) {
        OPENSSL_cleanse(out.Data(), static_cast<size_t>(out.Capacity()));
    }
    out.Clear();
    if (in.Len() < 1) {
        return kEncryptEmptyInput;
    }
    if (!HoldsBufferCipher(context)) {
        return kEncryptFailed;
    }
    // The update step may write up to one block more than its input; a NUL follows.
    int64_t needed = static_cast<int64_t>(BlockSize()) + in.Len() + 1;
    if (needed > INT32_MAX || !out.Reserve(static_cast<int32_t>(needed), false)) {
        return kEncryptNoMemory;
    }
    bool ok = false;
    int total = 0;
    if (out.Data() != nullptr && in.Data() != nullptr && InitDecrypt()) {
        int written = DecryptUpdate(out.Data(), out.Capacity(), in.Data(), in.Len());
        if (written != -1) {
            int tail = DecryptFinal(out.Data() + written, out.Capacity() - written);
            if (tail != -1) {
                total = written + tail;
                ok = true;
            }
        }
    }
    if (ok) {
        out.SetLen(total);
        ok = out.Terminate();  // the reserve left room for the NUL: not expected to fail
    }
    if (!ok) {
        // The update step has written all but the last block before the padding failed.
        OPENSSL_cleanse(out.Data(), static_cast<size_t>(out.Capacity()));
        out.Clear();
    }
    return ok ? kEncryptOk : kEncryptFailed;
}

}  // namespace Kelvane

// libFuzzer harness: the server's intake of a client's KX message, step by step as the server
// runs it after a complete receive, against a fixed own key of each method.
//
// Input: one byte that picks the server's method (its value modulo 4: DH, EC on prime256v1,
// X25519, X448; bit 2 adds a seed to the derivation), then the bytes the client sent. The
// header goes through CheckKxHeader, compared with an independent reading of the header; the
// key bytes (exactly as many as announced, in a block of exactly that size so that any read
// past them is caught) through PKey::FromDer, PKeyCtx::NewFromKey, CheckPublic for DH and EC
// keys of the own key's kind (SameKeyKind),
// the server's answer and DeriveSecret. Every outcome must leave its outputs as documented.
#include <openssl/err.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "shared/autobuff/autobuff.h"
#include "shared/kelvane-11/crypto.h"
#include "shared/kelvane-11/pkey.h"
#include "app/key_setup.h"
#include "app/kx_message.h"

namespace {

constexpr KxMethod kMethods[] = {KxMethod::kDH, KxMethod::kEC, KxMethod::kX25519, KxMethod::kX448};

void Fail(const char* what) {
    std::fprintf(stderr, "kx_intake: %s\n", what);
    std::abort();
}

// The server's own key for each method, made once as the server makes it.
struct OwnKeys {
    Kelvane::BuiltinCurveTable curves;
    Kelvane::PKey keys[4];

    OwnKeys() {
        for (int i = 0; i < 4; ++i) {
            Kelvane::PKeyCtx ctx;
            AutoBuff scratch;
            if (SetUpKey(kMethods[i], "prime256v1", curves, keys[i], ctx) != kExitOk ||
                GenerateKey(ctx, keys[i], scratch) != kExitOk) {
                Fail("own key generation failed");
            }
        }
    }
};

const OwnKeys& Own() {
    static const OwnKeys* own = new OwnKeys();  // kept for the whole run
    return *own;
}

// The header rules read independently of CheckKxHeader: tag, then the first of the four
// codes that matches, which must be the receiver's own.
KxStatus ExpectedHeaderStatus(const uint8_t* h, KxMethod own) {
    if (h[0] != 'K' || h[1] != 'X')
        return KxStatus::kUnexpectedProtocol;
    for (KxMethod m : kMethods) {
        const char* code = KxMethodCode(m);
        if (h[2] == static_cast<uint8_t>(code[0]) && h[3] == static_cast<uint8_t>(code[1])) {
            return m == own ? KxStatus::kOk : KxStatus::kMethodMismatch;
        }
    }
    return KxStatus::kUnexpectedMethod;
}

// The server's answer to an accepted key: the whole message, 6 + L' bytes, NUL after them.
void CheckAnswer(const Kelvane::PKey& own, KxMethod method) {
    AutoBuff der;
    AutoBuff msg;
    if (BuildKxMessage(own, method, der, msg) != KxBuildStatus::kOk)
        Fail("answer not built");
    if (msg.Len() != kKxHeaderSize + der.Len() || msg.Data()[msg.Len()] != 0)
        Fail("answer has the wrong length");
    if (std::memcmp(msg.Data() + kKxHeaderSize, der.Data(), static_cast<size_t>(der.Len())) != 0)
        Fail("answer does not carry the own key");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const OwnKeys& own = Own();
    if (size < 1 + static_cast<size_t>(kKxHeaderSize))
        return 0;  // "Not enough data"
    const KxMethod method = kMethods[data[0] % 4];
    const Kelvane::PKey& ownKey = own.keys[data[0] % 4];
    const char* seed = (data[0] & 4) != 0 ? "fuzz seed" : nullptr;
    const uint8_t* message = data + 1;
    const size_t messageLen = size - 1;

    // The header alone, in a block of its own size.
    std::unique_ptr<uint8_t[]> header(new (std::nothrow) uint8_t[kKxHeaderSize]);
    if (!header)
        return 0;
    std::memcpy(header.get(), message, kKxHeaderSize);
    uint16_t keyLength = 0;
    const KxStatus status = CheckKxHeader(header.get(), method, &keyLength);
    if (status != ExpectedHeaderStatus(header.get(), method))
        Fail("header verdict differs");
    if (status != KxStatus::kOk)
        return 0;
    if (keyLength != ((message[4] << 8) | message[5]))
        Fail("announced length misread");
    if (messageLen - kKxHeaderSize < keyLength)
        return 0;  // "Invalid data length"

    // The receive buffer holds the key bytes alone; with L = 0 it still holds the header.
    const uint8_t* keyBytes = header.get();
    int32_t keyCount = kKxHeaderSize;
    std::unique_ptr<uint8_t[]> key;
    if (keyLength > 0) {
        key.reset(new (std::nothrow) uint8_t[keyLength]);
        if (!key)
            return 0;
        std::memcpy(key.get(), message + kKxHeaderSize, keyLength);
        keyBytes = key.get();
        keyCount = keyLength;
    }

    Kelvane::PKey peer;
    Kelvane::PKeyCtx ctx;
    AutoBuff scratch;
    if (!peer.FromDer(keyBytes, keyCount)) {
        if (!peer.IsEmpty())
            Fail("a refused key was kept");
        Kelvane::CollectErrorText(scratch);  // the server prints it
        return 0;
    }
    if (!ctx.NewFromKey(peer) || ((method == KxMethod::kDH || method == KxMethod::kEC) &&
                                  Kelvane::SameKeyKind(ownKey, peer) && ctx.CheckPublic() != 1)) {
        Kelvane::CollectErrorText(scratch);
        return 0;
    }

    CheckAnswer(ownKey, method);

    AutoBuff secret;
    if (Kelvane::DeriveSecret(ownKey, peer, secret, seed)) {
        if (secret.Len() != 32 || secret.Data()[32] != 0)
            Fail("secret is not 32 bytes");
    } else if (secret.Len() != 0) {
        Fail("a failed derivation left content");
    }
    ERR_clear_error();
    return 0;
}

#include "shared/kelvane-11/pkey.h"

#include <openssl/crypto.h>
#include <openssl/dh.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/sha.h>
#include <openssl/x509.h>

#include <cstring>

namespace Kelvane {

namespace {

// EVP_PKEY_CTX_set_ec_paramgen_curve_nid spelled out as the control it expands to: EC key
// type, parameter and key generation, choose-curve command, the NID and no pointer.
constexpr int kEcCurveOps = EVP_PKEY_OP_PARAMGEN | EVP_PKEY_OP_KEYGEN;

// The value EVP_PKEY_public_check gives for a key type without a check.
constexpr int kCheckNotSupported = -2;

// Whether i2d_PUBKEY can encode the key. A DH key that carries only its group has no public
// value, and libcrypto dereferences that missing value instead of failing.
bool HasEncodablePublicPart(EVP_PKEY* key) {
    int type = EVP_PKEY_base_id(key);
    if (type != EVP_PKEY_DH && type != EVP_PKEY_DHX) {
        return true;
    }
    const DH* dh = EVP_PKEY_get0_DH(key);
    return dh != nullptr && DH_get0_pub_key(dh) != nullptr;
}

// Whether an EC key names its curve. A key decoded from explicit parameters carries the
// explicit-curve encoding flag even when the library matched them to a built-in curve.
bool HasNamedCurve(EVP_PKEY* key) {
    const EC_KEY* ec = EVP_PKEY_get0_EC_KEY(key);
    if (ec == nullptr) {
        return false;
    }
    const EC_GROUP* group = EC_KEY_get0_group(ec);
    if (group == nullptr) {
        return false;
    }
    return (EC_GROUP_get_asn1_flag(group) & OPENSSL_EC_NAMED_CURVE) != 0 &&
           EC_GROUP_get_curve_name(group) != NID_undef;
}

// Puts the raw shared value of the context's key and the peer's key into out.
bool DeriveRaw(EVP_PKEY_CTX* ctx, EVP_PKEY* peer, AutoBuff& out) {
    if (EVP_PKEY_derive_init(ctx) == 0) {
        return false;
    }
    // Refuses a peer of another key type or with other domain parameters.
    if (EVP_PKEY_derive_set_peer(ctx, peer) <= 0) {
        return false;
    }
    out.Clear();
    size_t length = 0;
    if (EVP_PKEY_derive(ctx, nullptr, &length) <= 0) {
        return false;
    }
    if (length >= static_cast<size_t>(INT32_MAX)) {
        return false;
    }
    if (!out.Reserve(static_cast<int32_t>(length) + 1, true)) {
        return false;
    }
    size_t written = length;
    int result = EVP_PKEY_derive(ctx, out.Data(), &written);
    if (written <= static_cast<size_t>(out.Capacity())) {
        out.SetLen(static_cast<int32_t>(written));
    }
    const bool terminated = out.Terminate();
    return terminated && result == 1;
}

// Replaces the raw value in out by SHA-256 over it and the seed's bytes.
bool HashInPlace(AutoBuff& out, const char* seed) {
    size_t seedLength = (seed == nullptr || seed[0] == '\0') ? 0 : std::strlen(seed);
    SHA256_CTX sha;
    if (SHA256_Init(&sha) == 0) {
        return false;
    }
    if (SHA256_Update(&sha, out.CStr(), static_cast<size_t>(out.Len())) == 0) {
        return false;
    }
    if (seedLength > 0 && SHA256_Update(&sha, seed, seedLength) == 0) {
        return false;
    }
    if (out.Capacity() < SHA256_DIGEST_LENGTH + 1) {
        // A raw value shorter than the hash (small curves) sits in a block too small for it;
        // the block is released by the growth, so the raw value is wiped first.
        OPENSSL_cleanse(out.Data(), static_cast<size_t>(out.Capacity()));
        out.Clear();
        if (!out.Resize(SHA256_DIGEST_LENGTH + 1, false)) {
            return false;
        }
    }
    if (SHA256_Final(out.Data(), &sha) == 0) {
        return false;
    }
    out.SetLen(SHA256_DIGEST_LENGTH);
    return out.Terminate();
}

}  // namespace

// ---- PKey ----

PKey::PKey() = default;

PKey::~PKey() {
    Release();
}

void PKey::Release() {
    if (key != nullptr) {
        EVP_PKEY_free(key);
        key = nullptr;
    }
}

bool PKey::SetDhParameters() {
    Release();
    key = EVP_PKEY_new();
    if (key == nullptr) {
        return false;
    }
    DH* group = DH_get_2048_256();
    if (group == nullptr) {
        return false;
    }
    // set1 takes a reference of its own, so ours goes whatever the outcome.
    int attached = EVP_PKEY_set1_DH(key, group);
    DH_free(group);
    return attached == 1;
}

void PKey::ToDer(AutoBuff& out) const {
    out.Clear();
    if (key == nullptr || !HasEncodablePublicPart(key)) {
        return;
    }
    int size = i2d_PUBKEY(key, nullptr);
    if (size <= 0 || size >= INT32_MAX) {
        return;
    }
    if (!out.Reserve(size + 1, true)) {
        return;
    }
    // i2d advances the pointer it is given; the buffer's own pointer must stay put.
    unsigned char* cursor = out.Data();
    int written = i2d_PUBKEY(key, &cursor);
    if (written > 0) {
        out.SetLen(written);
        if (!out.Terminate()) {  // room for the NUL is reserved; never expected
            out.Clear();
        }
    }
}

bool PKey::FromDer(const uint8_t* bytes, int32_t count) {
    if (bytes == nullptr || count < 1) {
        return false;
    }
    const unsigned char* cursor = bytes;
    EVP_PKEY* decoded = d2i_PUBKEY(nullptr, &cursor, count);
    if (decoded == nullptr) {
        return false;
    }
    Release();
    key = decoded;
    return true;
}

// ---- PKeyCtx ----

PKeyCtx::PKeyCtx() = default;

PKeyCtx::~PKeyCtx() {
    Release();
}

void PKeyCtx::Release() {
    if (ctx != nullptr) {
        EVP_PKEY_CTX_free(ctx);
        ctx = nullptr;
    }
    curveNid = 0;
}

bool PKeyCtx::NewById(int id) {
    Release();
    ctx = EVP_PKEY_CTX_new_id(id, nullptr);
    return ctx != nullptr;
}

bool PKeyCtx::NewFromKey(const PKey& key) {
    Release();
    if (key.IsEmpty() || EVP_PKEY_base_id(key.Get()) == NID_undef) {
        return false;
    }
    ctx = EVP_PKEY_CTX_new(key.Get(), nullptr);
    return ctx != nullptr;
}

bool PKeyCtx::ApplyCurve() {
    return EVP_PKEY_CTX_ctrl(ctx, EVP_PKEY_EC, kEcCurveOps, EVP_PKEY_CTRL_EC_PARAMGEN_CURVE_NID,
                             curveNid, nullptr) > 0;
}

bool PKeyCtx::ParamGenInit() {
    if (ctx == nullptr || EVP_PKEY_paramgen_init(ctx) != 1) {
        return false;
    }
    return curveNid == 0 || ApplyCurve();
}

bool PKeyCtx::KeyGenInit() {
    if (ctx == nullptr || EVP_PKEY_keygen_init(ctx) != 1) {
        return false;
    }
    return curveNid == 0 || ApplyCurve();
}

bool PKeyCtx::SetEcCurve(int nid) {
    if (ctx == nullptr) {
        return false;
    }
    int result = EVP_PKEY_CTX_ctrl(ctx, EVP_PKEY_EC, kEcCurveOps,
                                   EVP_PKEY_CTRL_EC_PARAMGEN_CURVE_NID, nid, nullptr);
    if (result == 0) {
        return false;  // refused: the context keeps its earlier choice
    }
    if (result < 0) {
        // The context is not set up for generation: nothing was chosen, yet this counts as
        // success; the generation that follows fails.
        return true;
    }
    // libcrypto 3 accepts any object's name here and fails only at generation time. Refuse
    // a NID that gives no curve now, and put the earlier choice back.
    EC_GROUP* group = EC_GROUP_new_by_curve_name(nid);
    if (group == nullptr) {
        if (curveNid != 0) {
            ApplyCurve();
        }
        return false;
    }
    EC_GROUP_free(group);
    curveNid = nid;
    return true;
}

bool PKeyCtx::Generate(PKey& out, bool parameters) {
    if (ctx == nullptr) {
        return false;
    }
    out.Release();
    proceed = true;
    EVP_PKEY_CTX_set_app_data(ctx, this);
    EVP_PKEY_CTX_set_cb(ctx, GenerationCallback);
    EVP_PKEY* created = nullptr;
    int result = parameters ? EVP_PKEY_paramgen(ctx, &created) : EVP_PKEY_keygen(ctx, &created);
    if (result != 1) {
        EVP_PKEY_free(created);  // null on failure; freed should the library leave one
        return false;
    }
    out.key = created;
    return true;
}

bool PKeyCtx::ParamGen(PKey& out) {
    return Generate(out, true);
}

bool PKeyCtx::KeyGen(PKey& out) {
    return Generate(out, false);
}

int PKeyCtx::CheckPublic() {
    if (ctx == nullptr) {
        return 0;
    }
    // libcrypto 3 checks X25519 and X448 keys too; the check stays reserved for the key
    // types that have one (DH, X9.42 DH, EC), as the callers expect.
    EVP_PKEY* key = EVP_PKEY_CTX_get0_pkey(ctx);
    if (key != nullptr) {
        int type = EVP_PKEY_base_id(key);
        if (type == EVP_PKEY_X25519 || type == EVP_PKEY_X448) {
            return kCheckNotSupported;
        }
        if (type == EVP_PKEY_EC && !HasNamedCurve(key)) {
            // Queued like the library's own refusals, so the caller's error text says why.
            ERR_put_error(ERR_LIB_EC, 0, EC_R_UNKNOWN_GROUP, __FILE__, __LINE__);
            return 0;
        }
    }
    return EVP_PKEY_public_check(ctx);
}

int GenerationCallback(EVP_PKEY_CTX* ctx) {
    auto* owner = static_cast<PKeyCtx*>(EVP_PKEY_CTX_get_app_data(ctx));
    if (owner == nullptr) {
        return 1;
    }
    return owner->proceed ? 1 : 0;
}

// ---- derivation ----

bool SameKeyKind(const PKey& own, const PKey& peer) {
    if (own.IsEmpty() || peer.IsEmpty()) {
        return false;
    }
    const int type = EVP_PKEY_base_id(own.Get());
    if (type != EVP_PKEY_base_id(peer.Get()) ||
        EVP_PKEY_bits(own.Get()) != EVP_PKEY_bits(peer.Get())) {
        return false;
    }
    // Comparing two groups compares their numbers, nothing more.
    if (type == EVP_PKEY_DH || type == EVP_PKEY_DHX) {
        return EVP_PKEY_cmp_parameters(own.Get(), peer.Get()) == 1;
    }
    return true;
}

bool DeriveSecret(const PKey& own, const PKey& peer, AutoBuff& out, const char* seed) {
    out.Clear();
    if (own.IsEmpty() || EVP_PKEY_base_id(own.Get()) == NID_undef || peer.IsEmpty()) {
        return false;
    }
    // libcrypto 3 checks the peer's public key when it is set on the context, before it
    // compares the key with own's: a key of another kind must not get that far.
    if (!SameKeyKind(own, peer)) {
        return false;
    }
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(own.Get(), nullptr);
    if (ctx == nullptr) {
        return false;
    }
    bool derived = DeriveRaw(ctx, peer.Get(), out);
    EVP_PKEY_CTX_free(ctx);
    derived = derived && HashInPlace(out, seed);
    if (!derived) {
        // A refused computation leaves the library's untouched length counted as content (bytes
        // it never wrote), a failed hash the unhashed raw value: hand on neither.
        out.Clear();
    }
    return derived;
}

}  // namespace Kelvane

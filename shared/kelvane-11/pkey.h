// Key layer of the Kelvane library: owning holders of one libcrypto key (PKey) and one
// key-operation context (PKeyCtx), the generation callback those contexts carry, and the
// derivation of the 32-byte shared secret from an own key pair and a peer's public key.
//
// Ownership: each holder owns its library object alone, frees it in its destructor and frees
// the old object before it takes a new one; holders are never copied. Library keys are
// reference-counted, so a context made from a key keeps that key alive on its own.
// Threads: a holder must not be used by two threads at once. Nothing here prints; the
// library's error entries stay on the calling thread's error queue (see CollectErrorText).
#ifndef TOLVANEER_SHARED_KELVANE_PKEY_H_
#define TOLVANEER_SHARED_KELVANE_PKEY_H_

#include <openssl/evp.h>

#include <cstdint>

#include "shared/autobuff/autobuff.h"

namespace Kelvane {

// Holder of one library key (EVP_PKEY), or empty.
class PKey {
  public:
    PKey();
    ~PKey();

    PKey(const PKey&) = delete;
    PKey& operator=(const PKey&) = delete;

    // Frees the held key, if any; the holder is empty afterwards.
    void Release();

    // Replaces the held key by a fresh key carrying the RFC 5114 2048-bit MODP group with
    // its 256-bit prime-order subgroup (p, g, q) and no key pair yet; the library types it
    // EVP_PKEY_DHX. True when the group was attached. On failure the holder is empty (no key
    // could be made) or holds an empty key without a type, which PKeyCtx::NewFromKey refuses.
    bool SetDhParameters();

    // Writes the DER SubjectPublicKeyInfo of the held key's public part into out. out is
    // left empty when the holder is empty, the key has no public part or encoding fails;
    // an empty out means failure.
    void ToDer(AutoBuff& out) const;

    // Decodes one DER SubjectPublicKeyInfo from the start of the count bytes; bytes after it
    // are ignored. On success the decoded key replaces the held one. On failure (no parse,
    // inner lengths past count) the holder keeps exactly what it held.
    bool FromDer(const uint8_t* bytes, int32_t count);

    EVP_PKEY* Get() const { return key; }
    bool IsEmpty() const { return key == nullptr; }

  private:
    friend class PKeyCtx;         // generation stores the new key here
    friend class PKeyTestAccess;  // lets tests place a key built by the library directly

    EVP_PKEY* key = nullptr;
};

// Holder of one library key-operation context (EVP_PKEY_CTX), or none.
class PKeyCtx {
  public:
    PKeyCtx();
    ~PKeyCtx();

    PKeyCtx(const PKeyCtx&) = delete;
    PKeyCtx& operator=(const PKeyCtx&) = delete;

    // Frees the context, if any. The proceed flag is not touched.
    void Release();

    // Releases the current context, then creates one for the key type id (EVP_PKEY_EC,
    // EVP_PKEY_X25519, ...). True when a context was created; otherwise there is none.
    bool NewById(int id);

    // Releases the current context, then creates one from the key (taking a reference of
    // its own). False, with no context, when the holder is empty, its key has no type, or
    // the library makes no context.
    bool NewFromKey(const PKey& key);

    // Initialise the context for parameter or key generation. False without a context or
    // when the library does not answer exactly 1. A curve chosen by SetEcCurve stays chosen.
    bool ParamGenInit();
    bool KeyGenInit();

    // Chooses the curve (by NID) for EC parameter and key generation. False without a
    // context, or when the library cannot build that curve on a context initialised for
    // generation. On a context not yet initialised the library's refusal (a negative answer)
    // counts as success and nothing is chosen, so the generation that follows fails.
    bool SetEcCurve(int nid);

    // Generation into out: out's old key is freed first (unless there is no context, when
    // out is not touched), then the library creates the new key in out. True only when the
    // library answers exactly 1; on failure out is empty.
    bool ParamGen(PKey& out);
    bool KeyGen(PKey& out);

    // The library's public-key check of the key the context was made from: 1 passed, any
    // other value did not. 0 without a context. X25519 and X448 keys have no such check and
    // give a negative value. An EC key whose curve came with explicit parameters instead of a
    // curve name fails (0) before the library's check: only named curves are accepted, since
    // spelled-out parameters can carry a missing or false cofactor that the check takes in;
    // an "unknown group" error is queued for it.
    int CheckPublic();

    EVP_PKEY_CTX* Get() const { return ctx; }
    bool Proceed() const { return proceed; }

  private:
    friend int GenerationCallback(EVP_PKEY_CTX* ctx);

    bool Generate(PKey& out, bool parameters);
    bool ApplyCurve();

    EVP_PKEY_CTX* ctx = nullptr;
    bool proceed = false;
    // The curve chosen by SetEcCurve for the current context, 0 when none. libcrypto 3
    // forgets the curve whenever the context is initialised for another generation, so
    // ParamGenInit and KeyGenInit choose it again.
    int curveNid = 0;
};

// Installed on a context by ParamGen and KeyGen: 1 (go on) when the context carries no
// application data, otherwise the proceed flag of the PKeyCtx stored there (0 abandons).
int GenerationCallback(EVP_PKEY_CTX* ctx);

// True when peer's key has the same type and size (bits) as own's and, for DH and X9.42 DH,
// the same group. Cheap comparisons only: nothing is computed with the keys, so a key made to
// be costly to check (a huge DH modulus) is turned away here at once. False when either holder
// is empty.
bool SameKeyKind(const PKey& own, const PKey& peer);

// Derives the 32-byte secret: SHA-256 over the raw shared value of own's key pair and peer's
// public key (DH unpadded, EC x-coordinate at the field's byte length, X25519/X448 as RFC
// 7748) followed by the seed's bytes (null or "" adds nothing). On success out holds the 32
// bytes and a NUL after them. False for an empty, typeless or mismatched key (SameKeyKind
// is asked first, so a mismatched key costs no check), a refused peer value, an all-zero
// X25519/X448 result or a resource failure; out's content then means nothing. Nothing is printed.
bool DeriveSecret(const PKey& own, const PKey& peer, AutoBuff& out, const char* seed);

}  // namespace Kelvane

#endif  // TOLVANEER_SHARED_KELVANE_PKEY_H_

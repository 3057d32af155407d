// Helpers for the unit tests of code built on the Kelvane library (the library's own tests and
// the app's): key pairs generated through the wrappers in the orders the programs use, a key's
// DER encoding as Bytes, and the hex text of an AutoBuff's content. Plain inline functions;
// each call owns what it makes, so any thread may use them.
#ifndef TOLVANEER_TESTS_SUPPORT_KELVANE_HELPERS_H_
#define TOLVANEER_TESTS_SUPPORT_KELVANE_HELPERS_H_

#include <openssl/evp.h>
#include <openssl/objects.h>

#include <string>

#include "shared/autobuff/autobuff.h"
#include "shared/kelvane-11/pkey.h"
#include "tests/support/bytes.h"

namespace test_support {

// The hex text of the buffer's content (its length, not its capacity).
inline std::string Hex(const AutoBuff& buffer, HexCase letters = HexCase::kLower) {
    return Hex(buffer.Data(), static_cast<size_t>(buffer.Len()), letters);
}

// The key's DER SubjectPublicKeyInfo; empty when it cannot be encoded.
inline Bytes Der(const Kelvane::PKey& key) {
    AutoBuff der;
    key.ToDer(der);
    return Bytes(der.Data(), der.Data() + der.Len());
}

// A fresh key pair of the type `id` (EVP_PKEY_X25519, EVP_PKEY_X448) into out. False when a
// step fails.
inline bool GenerateById(int id, Kelvane::PKey& out) {
    Kelvane::PKeyCtx ctx;
    return ctx.NewById(id) && ctx.KeyGenInit() && ctx.KeyGen(out);
}

// A fresh EC key pair on the curve of the short name `curve`, parameters first as the programs
// do. False when a step fails.
inline bool GenerateEc(const char* curve, Kelvane::PKey& out) {
    Kelvane::PKeyCtx ctx;
    return ctx.NewById(EVP_PKEY_EC) && ctx.ParamGenInit() && ctx.SetEcCurve(OBJ_sn2nid(curve)) &&
           ctx.ParamGen(out) && ctx.KeyGenInit() && ctx.KeyGen(out);
}

}  // namespace test_support

#endif  // TOLVANEER_TESTS_SUPPORT_KELVANE_HELPERS_H_

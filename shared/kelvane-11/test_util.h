// Helpers shared by the Kelvane tests: hex text for comparing bytes, key generation through
// the wrappers, and a door for placing a key built by the library itself into a PKey.
#ifndef TOLVANEER_SHARED_KELVANE_TEST_UTIL_H_
#define TOLVANEER_SHARED_KELVANE_TEST_UTIL_H_

#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/sha.h>

#include <cstdint>
#include <string>
#include <vector>

#include "shared/autobuff/autobuff.h"
#include "shared/kelvane-11/pkey.h"

namespace Kelvane {

class PKeyTestAccess {
  public:
    // Hands key (owned from now on) to holder, freeing what it held.
    static void Adopt(PKey& holder, EVP_PKEY* key) {
        holder.Release();
        holder.key = key;
    }
};

namespace testing_util {

// Lower-case hex of bytes, so a failed comparison prints readable values.
inline std::string Hex(const uint8_t* bytes, size_t count) {
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    for (size_t i = 0; i < count; ++i) {
        text += kDigits[bytes[i] >> 4];
        text += kDigits[bytes[i] & 0x0F];
    }
    return text;
}
inline std::string Hex(const std::vector<uint8_t>& bytes) {
    return Hex(bytes.data(), bytes.size());
}
inline std::string Hex(const AutoBuff& buffer) {
    return Hex(buffer.Data(), static_cast<size_t>(buffer.Len()));
}

inline std::vector<uint8_t> Unhex(const std::string& text) {
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i + 1 < text.size(); i += 2) {
        bytes.push_back(static_cast<uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

inline std::string Sha256Hex(const std::vector<uint8_t>& bytes, const std::string& seed = "") {
    std::vector<uint8_t> message = bytes;
    message.insert(message.end(), seed.begin(), seed.end());
    uint8_t digest[SHA256_DIGEST_LENGTH];
    SHA256(message.data(), message.size(), digest);
    return Hex(digest, sizeof(digest));
}

inline std::vector<uint8_t> Der(const PKey& key) {
    AutoBuff der;
    key.ToDer(der);
    return std::vector<uint8_t>(der.Data(), der.Data() + der.Len());
}

// Key pair generation in the orders the driver uses.
inline bool GenerateById(int id, PKey& out) {
    PKeyCtx ctx;
    return ctx.NewById(id) && ctx.KeyGenInit() && ctx.KeyGen(out);
}

inline bool GenerateEc(const char* curve, PKey& out) {
    PKeyCtx ctx;
    return ctx.NewById(EVP_PKEY_EC) && ctx.ParamGenInit() && ctx.SetEcCurve(OBJ_sn2nid(curve)) &&
           ctx.ParamGen(out) && ctx.KeyGenInit() && ctx.KeyGen(out);
}

inline bool GenerateDh(PKey& out) {
    PKeyCtx ctx;
    return out.SetDhParameters() && ctx.NewFromKey(out) && ctx.KeyGenInit() && ctx.KeyGen(out);
}

// Generation from a key that carries only parameters (kept as it is).
inline bool GenerateFrom(const PKey& parameters, PKey& out) {
    PKeyCtx ctx;
    return ctx.NewFromKey(parameters) && ctx.KeyGenInit() && ctx.KeyGen(out);
}

}  // namespace testing_util
}  // namespace Kelvane

#endif  // TOLVANEER_SHARED_KELVANE_TEST_UTIL_H_

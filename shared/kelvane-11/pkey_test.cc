/*
 * Tests the key layer against values worked out independently: RFC 7748 known answers, shared
 * values recomputed here with BIGNUM and EC calls and hashed with SHA-256, and a small DER reader
 * that looks into encodings without going through the library. Keys are made through PKey and
 * PKeyCtx the way the programs make them, or are built directly with libcrypto and placed in a
 * holder through PKeyTestAccess. A peer key is usually passed through its DER encoding first, so
 * that it arrives without a private part, as a received key would. Many tests are tables of rows,
 * and each row carries the defect that a failing row would reveal as its SCOPED_TRACE text.
 */
#include "shared/kelvane-11/pkey.h"

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/dh.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/sha.h>
#include <openssl/x509.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/support/bytes.h"
#include "tests/support/cases.h"
#include "tests/support/kelvane_helpers.h"

namespace Kelvane {

// As a friend of PKey, this class can put keys into a holder that PKey's own methods never
// produce, such as raw X25519 private keys, PKCS#3 DH keys and DH keys on moduli that are not
// prime.
class PKeyTestAccess {
  public:
    // Hands key (owned from now on) to holder, freeing what it held.
    static void Adopt(PKey& holder, EVP_PKEY* key) {
        // Release comes first so the holder's earlier key is freed and not lost when the pointer
        // is overwritten.
        holder.Release();
        // No reference is taken, so the caller must not free key afterwards; the holder's
        // destructor frees it.
        holder.key = key;
    }
};

namespace {

using test_support::Case;
using test_support::Der;
using test_support::FromHex;
using test_support::GenerateById;
using test_support::GenerateEc;
using test_support::Hex;
using test_support::Probe;

// SHA-256 over bytes followed by the seed's, as hex.
std::string Sha256Hex(const std::vector<uint8_t>& bytes, const std::string& seed = "") {
    // A copy is taken so the caller's vector is left as it was. The seed follows the raw value,
    // which is the order DeriveSecret hashes in, and std::string iterators leave out the
    // terminating NUL.
    std::vector<uint8_t> message = bytes;
    message.insert(message.end(), seed.begin(), seed.end());
    uint8_t digest[SHA256_DIGEST_LENGTH];
    SHA256(message.data(), message.size(), digest);
    return Hex(digest, sizeof(digest));
}

// A DH key pair on the RFC 5114 group, set up as the programs do.
bool GenerateDh(PKey& out) {
    // The context is made from out's group. KeyGen then frees that group from out before the new
    // pair is stored there, and the context's own reference keeps the group alive in the meantime.
    // If any step fails, the chain stops and returns false.
    PKeyCtx ctx;
    return out.SetDhParameters() && ctx.NewFromKey(out) && ctx.KeyGenInit() && ctx.KeyGen(out);
}

// A key pair generated from a key that carries only parameters (kept as it is).
bool GenerateFrom(const PKey& parameters, PKey& out) {
    // parameters is never the output, so one group can seed any number of key pairs, as the DH
    // leading-zero loop needs.
    PKeyCtx ctx;
    return ctx.NewFromKey(parameters) && ctx.KeyGenInit() && ctx.KeyGen(out);
}

bool FromDer(PKey& key, const std::vector<uint8_t>& der) {
    // The size is narrowed to int32_t, which matches FromDer's count; the encodings used here are
    // far below that range.
    return key.FromDer(der.data(), static_cast<int32_t>(der.size()));
}

// ---- a minimal DER reader, to look inside encodings independently of the library ----

struct Tlv {
    // This is only the first identifier octet. Multi-byte tags are not handled, and none of the
    // encodings read here use them.
    uint8_t tag = 0;
    // The value points into the buffer that was read and is not a copy, so a Tlv is valid only
    // while that buffer lives.
    const uint8_t* value = nullptr;
    size_t length = 0;
};

// Reads one element at cursor and, on success, moves cursor past its value. In long form, 0x82
// 0x01 0x0A gives octets = 2 and length = 0x010A = 266. On failure, cursor may already have moved
// past the tag and length octets.
bool ReadTlv(const uint8_t*& cursor, const uint8_t* end, Tlv& out) {
    // At least the tag octet and one length octet must remain.
    if (end - cursor < 2) {
        return false;
    }
    out.tag = *cursor++;
    size_t length = *cursor++;
    // With the top bit set, the low seven bits count the length octets that follow. 0x80, the
    // indefinite form, gives octets = 0 and is refused.
    if (length & 0x80) {
        size_t octets = length & 0x7F;
        // Up to four length octets are accepted. The check also makes sure those octets are
        // actually present before they are read.
        if (octets == 0 || octets > 4 || static_cast<size_t>(end - cursor) < octets) {
            return false;
        }
        length = 0;
        for (size_t i = 0; i < octets; ++i) {
            length = (length << 8) | *cursor++;
        }
    }
    // The value must lie wholly within the remaining bytes, so a length that runs past the end
    // fails instead of reading beyond it.
    if (static_cast<size_t>(end - cursor) < length) {
        return false;
    }
    out.value = cursor;
    out.length = length;
    cursor += length;
    return true;
}

// The elements inside a constructed element (or inside bytes), all of which must parse.
std::vector<Tlv> Children(const uint8_t* begin, size_t length) {
    std::vector<Tlv> children;
    const uint8_t* cursor = begin;
    const uint8_t* end = begin + length;
    // Elements are read until exactly end; a partial element at the tail fails the whole read.
    while (cursor < end) {
        Tlv child;
        if (!ReadTlv(cursor, end, child)) {
            return {};
        }
        children.push_back(child);
    }
    return children;
}
std::vector<Tlv> Children(const Tlv& parent) {
    return Children(parent.value, parent.length);
}

// An INTEGER's magnitude as hex, without the sign octet.
std::string IntegerHex(const Tlv& integer) {
    const uint8_t* value = integer.value;
    size_t length = integer.length;
    if (length > 1 && value[0] == 0) {
        ++value;
        --length;
    }
    return Hex(value, length);
}

// BN_bn2bin writes the minimal big-endian form, so zero gives an empty string and other values
// have no leading zero bytes.
std::string BignumHex(const BIGNUM* number) {
    std::vector<uint8_t> bytes(static_cast<size_t>(BN_num_bytes(number)));
    BN_bn2bin(number, bytes.data());
    return Hex(bytes);
}

// ---- RFC 7748 known answers ----

// RFC 7748 section 6.1 (X25519) and 6.2 (X448): Alice's and Bob's private keys, their public
// keys as RFC 8410 SubjectPublicKeyInfo, and SHA-256 of the shared value alone and followed by
// the seed "abc" (shared X25519: 4a5d9d5b...1e161742; shared X448: 07fff418...514a879d).
struct KnownAnswer {
    // Only used to label the SCOPED_TRACE.
    const char* name;
    // The EVP key type passed to EVP_PKEY_new_raw_private_key.
    int type;
    const char* alicePrivate;
    const char* alicePublicDer;
    const char* bobPrivate;
    const char* bobPublicDer;
    // Hex of the full 32-byte result DeriveSecret must give with a null seed.
    const char* secretNoSeed;
    const char* secretSeedAbc;
};

// Each entry is used from both sides, own private key against the peer's encoding, so both parties
// must reach the same two digests.
const KnownAnswer kKnownAnswers[] = {
    {"X25519", EVP_PKEY_X25519, "77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a",
     "302a300506032b656e0321008520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a",
     "5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb",
     "302a300506032b656e032100de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f",
     "dead45a1d43d6902aa9240b43c0d75a0b5fc750660590d6d45461cbfc4010684",
     "acb16fc411a389c9904d566b3306a4522b551de093c967e8dcd42e0dd1de3eb5"},
    {"X448", EVP_PKEY_X448,
     "9a8f4925d1519f5775cf46b04b5800d4ee9ee8bae8bc5565d498c28dd9c9baf574a9419744897391006382a6f1"
     "27ab1d9ac2d8c0a598726b",
     "3042300506032b656f0339009b08f7cc31b7e3e67d22d5aea121074a273bd2b83de09c63faa73d2c22c5d9bbc8"
     "36647241d953d40c5b12da88120d53177f80e532c41fa0",
     "1c306a7ac2a0e2e0990b294470cba339e6453772b075811d8fad0d1d6927c120bb5ee8972b0d3e21374c9c921b"
     "09d1b0366f10b65173992d",
     "3042300506032b656f0339003eb7a829b0cd20f5bcfc0b599b6feccf6da4627107bdb0d4f345b43027d8b972fc"
     "3e34fb4232a13ca706dcb57aec3dae07bdc1c67bf33609",
     "80f23293e4cabe3226c8c81fcd1c5d359a67a542bba925f89aceb2c064c050cf",
     "1364b814be279976ee0f398522c634547589753848100ee687647af5bb5dd445"},
};

// The library computes the public part from the raw private bytes. Comparing the holder's DER with
// the table's public encoding then checks that derivation together with ToDer. It returns false
// when the library refuses the bytes for that type.
bool SetRawPrivate(PKey& key, int type, const std::string& hex) {
    std::vector<uint8_t> bytes = FromHex(hex);
    EVP_PKEY* raw = EVP_PKEY_new_raw_private_key(type, nullptr, bytes.data(), bytes.size());
    if (raw == nullptr) {
        return false;
    }
    PKeyTestAccess::Adopt(key, raw);
    return true;
}

// For each curve and each side, the own key's encoding is checked first. Then come four
// derivations into the same buffer: a null seed and "" must give one digest, "abc" the other, and
// "abd" (same length, different content) must differ from it, which shows that the seed's bytes
// are hashed.
TEST(KelvaneDeriveSecretTest, Rfc7748KnownAnswers) {
    for (const KnownAnswer& kat : kKnownAnswers) {
        struct Side {
            const char* own;
            const char* ownDer;
            const char* peerDer;
        } sides[] = {{kat.alicePrivate, kat.alicePublicDer, kat.bobPublicDer},
                     {kat.bobPrivate, kat.bobPublicDer, kat.alicePublicDer}};
        for (const Side& side : sides) {
            // The side is told apart by comparing the own key pointer with the table's pointer to
            // Alice's private key.
            SCOPED_TRACE(std::string(kat.name) +
                         (side.own == kat.alicePrivate ? " Alice" : " Bob"));
            PKey own;
            ASSERT_TRUE(SetRawPrivate(own, kat.type, side.own));
            EXPECT_EQ(Hex(Der(own)), side.ownDer) << "own public key encoded wrongly";
            PKey peer;
            ASSERT_TRUE(FromDer(peer, FromHex(side.peerDer)));

            // A single buffer takes all four derivations, so each call must overwrite what the one
            // before left.
            AutoBuff out;
            ASSERT_TRUE(DeriveSecret(own, peer, out, nullptr));
            EXPECT_EQ(Hex(out), kat.secretNoSeed);
            ASSERT_TRUE(DeriveSecret(own, peer, out, ""));
            EXPECT_EQ(Hex(out), kat.secretNoSeed) << "empty seed must add nothing";
            ASSERT_TRUE(DeriveSecret(own, peer, out, "abc"));
            EXPECT_EQ(Hex(out), kat.secretSeedAbc) << "seed not hashed after the raw value";
            ASSERT_TRUE(DeriveSecret(own, peer, out, "abd"));
            EXPECT_NE(Hex(out), kat.secretSeedAbc);
        }
    }
}

// Each row leaves out in a different state before the derivation. Whatever that state, the result
// must be 32 bytes with a NUL at index 32, which needs a capacity of at least 33.
TEST(KelvaneDeriveSecretTest, OutHoldsTheSecretWhateverItHeldBefore) {
    const KnownAnswer& kat = kKnownAnswers[0];
    PKey own;
    ASSERT_TRUE(SetRawPrivate(own, kat.type, kat.alicePrivate));
    PKey peer;
    ASSERT_TRUE(FromDer(peer, FromHex(kat.bobPublicDer)));
    // 1000 bytes, so a length left over from the old content would show up as Len() = 1000 instead
    // of 32.
    std::vector<uint8_t> large(1000, 'z');
    struct Row {
        std::function<bool(AutoBuff&)> prepare;
        const char* defect;
    } rows[] = {
        {[](AutoBuff&) { return true; }, "new buffer without storage not grown"},
        {[](AutoBuff& b) { return b.Terminate(); }, "one-byte block not grown"},
        {[](AutoBuff& b) { return b.Assign("abc", 3); }, "short block not grown to 33"},
        {[&](AutoBuff& b) { return b.Assign(large.data(), 1000); }, "old content length kept"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.defect);
        AutoBuff out;
        ASSERT_TRUE(row.prepare(out));
        ASSERT_TRUE(DeriveSecret(own, peer, out, nullptr));
        EXPECT_EQ(out.Len(), 32);
        ASSERT_GE(out.Capacity(), 33);
        EXPECT_EQ(out.Data()[32], 0);
        EXPECT_EQ(Hex(out), kat.secretNoSeed);
    }
}

// Recomputes the DH shared number as peerPublic^ownPrivate mod p and looks for one whose top byte
// is zero. With 2048-bit p the full width is 256 bytes. At about one chance in 256 per peer, all
// 4000 tries miss with probability near (255/256)^4000, about e^-15.6.
TEST(KelvaneDeriveSecretTest, DhSharedNumberIsHashedWithoutLeadingZeros) {
    PKey group;
    ASSERT_TRUE(group.SetDhParameters());
    PKey own;
    ASSERT_TRUE(GenerateFrom(group, own));
    const DH* ownDh = EVP_PKEY_get0_DH(own.Get());
    ASSERT_NE(ownDh, nullptr);
    const BIGNUM* p = nullptr;
    const BIGNUM* exponent = nullptr;
    // p comes from the own key's group, and the exponent is own's private value.
    DH_get0_pqg(ownDh, &p, nullptr, nullptr);
    DH_get0_key(ownDh, nullptr, &exponent);
    ASSERT_NE(exponent, nullptr);

    // The shared number computed directly; about one peer in 256 gives a leading zero byte.
    BN_CTX* bnCtx = BN_CTX_new();
    BIGNUM* shared = BN_new();
    ASSERT_NE(bnCtx, nullptr);
    ASSERT_NE(shared, nullptr);
    PKey peer;
    bool found = false;
    // The loop stops at the first hit. Each new peer replaces the previous one, because KeyGen
    // frees out's old key first.
    for (int attempt = 0; attempt < 4000 && !found; ++attempt) {
        ASSERT_TRUE(GenerateFrom(group, peer));
        const BIGNUM* peerPublic = nullptr;
        DH_get0_key(EVP_PKEY_get0_DH(peer.Get()), &peerPublic, nullptr);
        // This is the same value the DH derivation computes internally.
        ASSERT_EQ(BN_mod_exp(shared, peerPublic, exponent, p, bnCtx), 1);
        // Fewer than 256 minimal bytes means the 256-byte form starts with at least one zero byte.
        found = BN_num_bytes(shared) < 256;
    }
    ASSERT_TRUE(found) << "no shared number with a leading zero byte in 4000 tries";
    std::vector<uint8_t> unpadded(static_cast<size_t>(BN_num_bytes(shared)));
    BN_bn2bin(shared, unpadded.data());
    // The padded form differs from the unpadded one by its leading zeros, so the two hashes
    // separate the two conventions.
    std::vector<uint8_t> padded(256);
    ASSERT_EQ(BN_bn2binpad(shared, padded.data(), 256), 256);
    BN_free(shared);
    BN_CTX_free(bnCtx);

    PKey received;  // the peer's key as it arrives: through its DER encoding
    // Going through DER leaves received with only the public value, as a peer key arrives.
    ASSERT_TRUE(FromDer(received, Der(peer)));
    AutoBuff out;
    ASSERT_TRUE(DeriveSecret(own, received, out, nullptr));
    EXPECT_EQ(Hex(out), Sha256Hex(unpadded));
    EXPECT_NE(Hex(out), Sha256Hex(padded)) << "DH value padded to 256 bytes";
    // The seed's text is appended after the unpadded value, without its NUL.
    ASSERT_TRUE(DeriveSecret(own, received, out, "seed text"));
    EXPECT_EQ(Hex(out), Sha256Hex(unpadded, "seed text"));
}

// The ECDH x-coordinate computed with the low-level EC calls, at the field's byte length.
std::vector<uint8_t> EcSharedX(const PKey& own, const PKey& peer) {
    const EC_KEY* ownEc = EVP_PKEY_get0_EC_KEY(own.Get());
    const EC_KEY* peerEc = EVP_PKEY_get0_EC_KEY(peer.Get());
    if (ownEc == nullptr || peerEc == nullptr) {
        return {};
    }
    const EC_GROUP* group = EC_KEY_get0_group(ownEc);
    std::vector<uint8_t> x((EC_GROUP_get_degree(group) + 7) / 8);
    EC_POINT* point = EC_POINT_new(group);
    BIGNUM* coordinate = BN_new();
    // The chain stops at the first failure. With a null generator scalar, EC_POINT_mul computes
    // only the point multiplication by the given scalar.
    bool ok = point != nullptr && coordinate != nullptr &&
              EC_POINT_mul(group, point, nullptr, EC_KEY_get0_public_key(peerEc),
                           EC_KEY_get0_private_key(ownEc), nullptr) == 1 &&
              EC_POINT_get_affine_coordinates(group, point, coordinate, nullptr, nullptr) == 1 &&
              BN_bn2binpad(coordinate, x.data(), static_cast<int>(x.size())) ==
                  static_cast<int>(x.size());
    // Both frees run on every path, and BN_free and EC_POINT_free do nothing when given null.
    BN_free(coordinate);
    EC_POINT_free(point);
    return ok ? x : std::vector<uint8_t>();
}

// The hash must match the x-coordinate padded to the field length on every try. The loop stops
// once an x with a leading zero byte has been met, which is what proves the padding is kept.
// P-521's 66-byte field holds 521 bits, so its top byte carries one bit and is zero about half the
// time.
TEST(KelvaneDeriveSecretTest, EcXCoordinateKeepsLeadingZerosAtFieldLength) {
    struct Row {
        const char* curve;
        size_t fieldBytes;
        int attempts;  // enough that a leading zero byte (1 in 256; 1 in 2 for P-521) shows
    } rows[] = {{"prime256v1", 32, 4000}, {"secp384r1", 48, 4000}, {"secp521r1", 66, 200}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.curve);
        PKey own;
        ASSERT_TRUE(GenerateEc(row.curve, own));
        bool leadingZero = false;
        for (int attempt = 0; attempt < row.attempts && !leadingZero; ++attempt) {
            PKey peer;
            ASSERT_TRUE(GenerateEc(row.curve, peer));
            std::vector<uint8_t> x = EcSharedX(own, peer);
            // Also confirms the field length each row expects for its curve.
            ASSERT_EQ(x.size(), row.fieldBytes);
            PKey received;
            ASSERT_TRUE(FromDer(received, Der(peer)));
            AutoBuff out;
            ASSERT_TRUE(DeriveSecret(own, received, out, nullptr));
            ASSERT_EQ(Hex(out), Sha256Hex(x)) << "x = " << Hex(x);
            leadingZero = x[0] == 0;
        }
        EXPECT_TRUE(leadingZero) << "no x-coordinate with a leading zero byte was met";
    }
}

// Hands back a key of type EVP_PKEY_DH (PKCS#3) on the RFC 5114 p and g, through DER.
bool MakePkcs3DhPeer(PKey& out) {
    DH* reference = DH_get_2048_256();
    const BIGNUM* p = nullptr;
    const BIGNUM* g = nullptr;
    DH_get0_pqg(reference, &p, nullptr, &g);
    DH* dh = DH_new();
    // set0 takes ownership of what it is given, so copies are passed and the reference keeps its
    // own numbers.
    bool ok = dh != nullptr && DH_set0_pqg(dh, BN_dup(p), nullptr, BN_dup(g)) == 1 &&
              DH_generate_key(dh) == 1;
    // The reference is freed whatever happened; p and g borrowed from it are not used after this
    // point.
    DH_free(reference);
    EVP_PKEY* key = EVP_PKEY_new();
    // On any failure, dh and key are both freed here.
    if (!ok || key == nullptr || EVP_PKEY_assign(key, EVP_PKEY_DH, dh) != 1) {
        DH_free(dh);
        EVP_PKEY_free(key);
        return false;
    }
    PKey built;
    PKeyTestAccess::Adopt(built, key);
    return FromDer(out, Der(built)) && EVP_PKEY_base_id(out.Get()) == EVP_PKEY_DH;
}

// The prefixes used are the leading bytes of the known-answer public encodings, so prefix plus a
// raw public value of the same length makes a complete encoding.
std::vector<uint8_t> RawPublicDer(const char* prefix, const std::string& publicHex) {
    return FromHex(prefix + publicHex);
}

// Every row must be refused. Each row starts with stale content in out, and that content must be
// gone afterwards (length 0). A non-null seed is used, so a refusal cannot come from the seed.
TEST(KelvaneDeriveSecretTest, RefusesMismatchedAndDegenerateKeys) {
    PKey x25519, x448, p256, p384, dhx, pkcs3, ed25519;
    ASSERT_TRUE(GenerateById(EVP_PKEY_X25519, x25519));
    ASSERT_TRUE(GenerateById(EVP_PKEY_X448, x448));
    ASSERT_TRUE(GenerateEc("prime256v1", p256));
    ASSERT_TRUE(GenerateEc("secp384r1", p384));
    ASSERT_TRUE(GenerateDh(dhx));
    ASSERT_TRUE(MakePkcs3DhPeer(pkcs3));
    ASSERT_TRUE(GenerateById(EVP_PKEY_ED25519, ed25519));

    // Small-order X25519/X448 public keys, whose results are all zero.
    const char* x25519Prefix = "302a300506032b656e032100";
    const char* x448Prefix = "3042300506032b656f033900";
    PKey zero25519, one25519, order8, zero448;
    // 64 hex digits are 32 zero bytes, the width of an X25519 public value. The X448 row below
    // uses 112 digits, which is 56 bytes.
    ASSERT_TRUE(FromDer(zero25519, RawPublicDer(x25519Prefix, std::string(64, '0'))));
    // RFC 7748 encodes u little-endian, so a first byte of 01 followed by zeros is u = 1.
    ASSERT_TRUE(FromDer(one25519, RawPublicDer(x25519Prefix, "01" + std::string(62, '0'))));
    ASSERT_TRUE(FromDer(order8, RawPublicDer(x25519Prefix,
                                             "e0eb7a7c3b41b8ae1656e3faf19fc46ada098deb9"
                                             "c32b1fd866205165f49b800")));
    ASSERT_TRUE(FromDer(zero448, RawPublicDer(x448Prefix, std::string(112, '0'))));

    PKey empty;
    PKey typeless;
    // EVP_PKEY_new gives a key object that has no type assigned yet.
    PKeyTestAccess::Adopt(typeless, EVP_PKEY_new());
    PKey groupOnly;
    // Holds the group only, with neither a private nor a public value.
    ASSERT_TRUE(groupOnly.SetDhParameters());

    struct Row {
        const PKey* own;
        const PKey* peer;
        const char* defect;
    } rows[] = {
        {&x25519, &x448, "X448 peer accepted by an X25519 own key"},
        {&x448, &x25519, "X25519 peer accepted by an X448 own key"},
        {&p256, &p384, "EC peer on another curve accepted"},
        {&x25519, &p256, "EC peer accepted by an X25519 own key"},
        {&dhx, &pkcs3, "PKCS#3 DH peer accepted by the X9.42 own key"},
        {&x25519, &zero25519, "all-zero result accepted (peer u = 0)"},
        {&x25519, &one25519, "all-zero result accepted (peer u = 1)"},
        {&x25519, &order8, "all-zero result accepted (peer of order 8)"},
        {&x448, &zero448, "all-zero X448 result accepted (peer u = 0)"},
        {&x25519, &empty, "empty peer accepted"},
        {&empty, &x25519, "empty own key accepted"},
        {&typeless, &x25519, "own key without a type accepted"},
        {&groupOnly, &dhx, "own DH group without a key pair accepted"},
        {&dhx, &groupOnly, "peer DH group without a public value accepted"},
        {&ed25519, &x25519, "own key of a type without key agreement accepted"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.defect);
        AutoBuff out;
        ASSERT_TRUE(out.Assign("stale content", 13));
        EXPECT_FALSE(DeriveSecret(*row.own, *row.peer, out, "seed"));
        EXPECT_EQ(out.Len(), 0) << "content left after a refusal: " << Hex(out);
    }
}

// ---- PKey ----

TEST(KelvanePKeyTest, DhParametersGiveAnX942KeyWithoutPublicPart) {
    // A parameters-only key has no public part, so ToDer must not just leave the stale bytes but
    // empty out.
    PKey key;
    ASSERT_TRUE(key.SetDhParameters());
    EXPECT_EQ(EVP_PKEY_base_id(key.Get()), EVP_PKEY_DHX);
    AutoBuff out;
    ASSERT_TRUE(out.Assign("stale", 5));
    key.ToDer(out);
    EXPECT_EQ(out.Len(), 0) << "a group without a public value has no encoding";
}

// Walks the SubjectPublicKeyInfo with the local reader: an AlgorithmIdentifier holding the OID and
// a SEQUENCE of p, g and q, followed by a BIT STRING that wraps the public INTEGER. Each number is
// compared with DH_get_2048_256's.
TEST(KelvanePKeyTest, DhxEncodingCarriesAlgorithmAndGroup) {
    PKey key;
    ASSERT_TRUE(GenerateDh(key));
    EXPECT_EQ(EVP_PKEY_base_id(key.Get()), EVP_PKEY_DHX);
    std::vector<uint8_t> der = Der(key);
    ASSERT_FALSE(der.empty());

    const uint8_t* cursor = der.data();
    Tlv info;
    ASSERT_TRUE(ReadTlv(cursor, der.data() + der.size(), info));
    // Nothing may follow the outer element.
    EXPECT_EQ(cursor, der.data() + der.size());
    ASSERT_EQ(info.tag, 0x30);
    std::vector<Tlv> parts = Children(info);
    ASSERT_EQ(parts.size(), 2u);
    ASSERT_EQ(parts[0].tag, 0x30);  // AlgorithmIdentifier
    ASSERT_EQ(parts[1].tag, 0x03);  // BIT STRING
    std::vector<Tlv> algorithm = Children(parts[0]);
    ASSERT_EQ(algorithm.size(), 2u);
    ASSERT_EQ(algorithm[0].tag, 0x06);
    EXPECT_EQ(Hex(algorithm[0].value, algorithm[0].length), "2a8648ce3e0201")
        << "algorithm is not dhpublicnumber (1.2.840.10046.2.1)";
    ASSERT_EQ(algorithm[1].tag, 0x30);
    std::vector<Tlv> domain = Children(algorithm[1]);
    ASSERT_EQ(domain.size(), 3u) << "domain parameters must be exactly p, g, q";

    DH* reference = DH_get_2048_256();
    const BIGNUM* p = nullptr;
    const BIGNUM* q = nullptr;
    const BIGNUM* g = nullptr;
    DH_get0_pqg(reference, &p, &q, &g);
    // Names and values are listed in the order the encoding carries them, p, g, q, so index i
    // matches domain[i].
    const char* names[] = {"p", "g", "q"};
    const BIGNUM* values[] = {p, g, q};
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(names[i]);
        ASSERT_EQ(domain[i].tag, 0x02);
        EXPECT_EQ(IntegerHex(domain[i]), BignumHex(values[i]));
    }
    DH_free(reference);
    // 512 hex digits are 256 bytes, or 2048 bits; 64 hex digits are 32 bytes, or 256 bits. The
    // sign octet has already been removed by IntegerHex.
    EXPECT_EQ(IntegerHex(domain[0]).size(), 512u);  // 2048-bit p
    EXPECT_EQ(IntegerHex(domain[2]).size(), 64u);   // 256-bit q

    // The public value: an INTEGER inside the BIT STRING (after its unused-bits octet).
    ASSERT_GT(parts[1].length, 1u);
    // A BIT STRING's first content octet counts unused bits, and a whole-byte payload has 0.
    EXPECT_EQ(parts[1].value[0], 0);
    std::vector<Tlv> inner = Children(parts[1].value + 1, parts[1].length - 1);
    ASSERT_EQ(inner.size(), 1u);
    ASSERT_EQ(inner[0].tag, 0x02);
    const BIGNUM* publicValue = nullptr;
    DH_get0_key(EVP_PKEY_get0_DH(key.Get()), &publicValue, nullptr);
    EXPECT_EQ(IntegerHex(inner[0]), BignumHex(publicValue));
}

// The expected lengths are a fixed header plus the public value: 44 = 12 + 32 for X25519, 68 = 12
// + 56 for X448, and 91 = 26 + 65 for P-256, whose uncompressed point is 0x04, X and Y. The empty
// holder must give 0 and drop the stale content.
TEST(KelvanePKeyTest, ToDerSizes) {
    PKey x25519, x448, p256;
    ASSERT_TRUE(GenerateById(EVP_PKEY_X25519, x25519));
    ASSERT_TRUE(GenerateById(EVP_PKEY_X448, x448));
    ASSERT_TRUE(GenerateEc("prime256v1", p256));
    PKey empty;
    // The key, and the length of its encoding.
    const Case<const PKey*, int32_t> rows[] = {
        {&x25519, 44, "X25519 key not in RFC 8410 form"},
        {&x448, 68, "X448 key not in RFC 8410 form"},
        {&p256, 91, "EC key not named-curve with an uncompressed point"},
        {&empty, 0, "empty holder encoded or stale content left"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.defect);
        AutoBuff out;
        ASSERT_TRUE(out.Assign("stale content", 13));
        row.input->ToDer(out);
        EXPECT_EQ(out.Len(), row.expected);
        // Even an empty result must be NUL-terminated at Data()[Len()].
        EXPECT_EQ(out.Data()[out.Len()], 0);
        if (row.expected > 0) {
            PKey decoded;
            ASSERT_TRUE(decoded.FromDer(out.Data(), out.Len()));
            // EVP_PKEY_cmp answers 1 when the public parts are equal, so the encoding decodes back
            // to the same key.
            EXPECT_EQ(EVP_PKEY_cmp(decoded.Get(), row.input->Get()), 1);
        }
    }
    // P-256 point: uncompressed, 0x04 then 32-byte X and Y, at the end of the encoding.
    std::vector<uint8_t> der = Der(p256);
    // If the 65-byte point ends the encoding, it starts 65 bytes from the end with the
    // uncompressed marker.
    EXPECT_EQ(der[der.size() - 65], 0x04);
}

// Each row is tried on a holder with an X25519 key, which must keep the same pointer and the same
// encoding, and then on an empty holder, which must stay empty. The rows cover truncations, a zero
// and a negative count, null bytes, all-0xFF bytes and a changed outer tag.
TEST(KelvanePKeyTest, FromDerRefusesDamagedEncodingsWithoutTouchingTheHolder) {
    PKey source;
    ASSERT_TRUE(GenerateEc("prime256v1", source));
    std::vector<uint8_t> der = Der(source);
    ASSERT_EQ(der.size(), 91u);
    std::vector<uint8_t> garbage(91, 0xFF);
    std::vector<uint8_t> wrongTag = der;
    // 0x31 is the DER SET tag where a SEQUENCE (0x30) is required; nothing else changes.
    wrongTag[0] = 0x31;

    struct Row {
        const uint8_t* bytes;
        int32_t count;
        const char* defect;
    } rows[] = {
        {der.data(), 90, "encoding one byte short accepted"},
        {der.data(), 45, "half an encoding accepted"},
        {der.data(), 1, "a single byte accepted"},
        {der.data(), 0, "no bytes accepted"},
        {der.data(), -1, "negative count accepted"},
        {nullptr, 91, "null bytes accepted"},
        {garbage.data(), 91, "garbage accepted"},
        {wrongTag.data(), 91, "wrong outer tag accepted"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.defect);
        PKey held;
        ASSERT_TRUE(GenerateById(EVP_PKEY_X25519, held));
        // Comparing pointers shows the key was not swapped, even for one with equal content.
        EVP_PKEY* before = held.Get();
        std::string derBefore = Hex(Der(held));
        EXPECT_FALSE(held.FromDer(row.bytes, row.count));
        EXPECT_EQ(held.Get(), before);
        EXPECT_EQ(Hex(Der(held)), derBefore);

        PKey empty;
        EXPECT_FALSE(empty.FromDer(row.bytes, row.count));
        EXPECT_TRUE(empty.IsEmpty());
    }
}

TEST(KelvanePKeyTest, FromDerIgnoresBytesAfterTheEncoding) {
    PKey source;
    ASSERT_TRUE(GenerateById(EVP_PKEY_X25519, source));
    std::vector<uint8_t> der = Der(source);
    std::vector<uint8_t> longer = der;
    // An empty SEQUENCE and two more bytes follow the valid encoding. FromDer must stop after the
    // first element and still succeed.
    longer.insert(longer.end(), {0x30, 0x00, 0xDE, 0xAD});
    PKey held;
    // This X448 key must be replaced, which shows that success really takes the decoded key.
    ASSERT_TRUE(GenerateById(EVP_PKEY_X448, held));  // replaced on success
    ASSERT_TRUE(FromDer(held, longer));
    EXPECT_EQ(EVP_PKEY_base_id(held.Get()), EVP_PKEY_X25519);
    EXPECT_EQ(Hex(Der(held)), Hex(der));
}

// ---- PKeyCtx ----

TEST(KelvanePKeyCtxTest, OperationsWithoutContextFailAndLeaveOutAlone) {
    // A holder that never got a context fails every call, and CheckPublic gives 0. Generation does
    // not touch out at all, as the unchanged pointer shows.
    PKeyCtx ctx;
    EXPECT_EQ(ctx.Get(), nullptr);
    EXPECT_FALSE(ctx.Proceed());
    EXPECT_FALSE(ctx.ParamGenInit());
    EXPECT_FALSE(ctx.KeyGenInit());
    EXPECT_FALSE(ctx.SetEcCurve(NID_X9_62_prime256v1));
    EXPECT_EQ(ctx.CheckPublic(), 0);
    PKey out;
    ASSERT_TRUE(GenerateById(EVP_PKEY_X25519, out));
    EVP_PKEY* before = out.Get();
    EXPECT_FALSE(ctx.KeyGen(out));
    EXPECT_EQ(out.Get(), before);
    EXPECT_FALSE(ctx.ParamGen(out));
    EXPECT_EQ(out.Get(), before);
}

TEST(KelvanePKeyCtxTest, FailedGenerationLeavesOutEmpty) {
    PKeyCtx ctx;
    // KeyGen on a context never initialised fails at the library. By then out's old key has
    // already been freed, so out ends up empty.
    ASSERT_TRUE(ctx.NewById(EVP_PKEY_X25519));  // never initialised for key generation
    PKey out;
    ASSERT_TRUE(GenerateById(EVP_PKEY_X25519, out));
    EXPECT_FALSE(ctx.KeyGen(out));
    EXPECT_TRUE(out.IsEmpty());
}

TEST(KelvanePKeyCtxTest, RefusedNewContextLeavesNone) {
    PKey empty;
    PKey typeless;
    PKeyTestAccess::Adopt(typeless, EVP_PKEY_new());
    struct Row {
        std::function<bool(PKeyCtx&)> make;
        const char* defect;
    } rows[] = {
        {[&](PKeyCtx& c) { return c.NewFromKey(empty); }, "context made from an empty holder"},
        {[&](PKeyCtx& c) { return c.NewFromKey(typeless); }, "context made from a typeless key"},
        {[](PKeyCtx& c) { return c.NewById(NID_undef); }, "context made for no key type"},
    };
    // Each row starts with a live context, so a refused creation must also have dropped the old
    // one.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.defect);
        PKeyCtx ctx;
        ASSERT_TRUE(ctx.NewById(EVP_PKEY_X25519));
        EXPECT_FALSE(row.make(ctx));
        EXPECT_EQ(ctx.Get(), nullptr) << "old context kept after a refusal";
    }
}

TEST(KelvanePKeyCtxTest, SetEcCurveOnInitialisedAndUninitialisedContexts) {
    // NIDs that name no curve.
    const Probe<int> rows[] = {
        {999999, "NID that names nothing accepted"},
        {NID_rsaEncryption, "object that is no curve accepted"},
        {NID_undef, "NID_undef accepted"},
    };
    // On a context initialised for parameter generation, unknown NIDs are refused. On a bare
    // context the same NIDs are reported as accepted, but nothing is stored: the ParamGen that
    // follows fails, and it empties out.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.defect);
        PKeyCtx initialised;
        ASSERT_TRUE(initialised.NewById(EVP_PKEY_EC));
        ASSERT_TRUE(initialised.ParamGenInit());
        EXPECT_FALSE(initialised.SetEcCurve(row.input));

        // Never initialised: the library's refusal counts as success; generation then fails.
        PKeyCtx bare;
        ASSERT_TRUE(bare.NewById(EVP_PKEY_EC));
        EXPECT_TRUE(bare.SetEcCurve(row.input));
        PKey out;
        ASSERT_TRUE(GenerateById(EVP_PKEY_X25519, out));
        EXPECT_FALSE(bare.ParamGen(out));
        EXPECT_TRUE(out.IsEmpty());
    }
    // A good curve on a context that was never initialised is not remembered either.
    PKeyCtx bare;
    ASSERT_TRUE(bare.NewById(EVP_PKEY_EC));
    EXPECT_TRUE(bare.SetEcCurve(NID_X9_62_prime256v1));
    ASSERT_TRUE(bare.ParamGenInit());
    PKey out;
    EXPECT_FALSE(bare.ParamGen(out));
}

// After a refused second choice, secp384r1 must survive ParamGen, KeyGenInit (which applies the
// stored curve again) and KeyGen.
TEST(KelvanePKeyCtxTest, RefusedCurveKeepsTheEarlierChoice) {
    PKeyCtx ctx;
    ASSERT_TRUE(ctx.NewById(EVP_PKEY_EC));
    ASSERT_TRUE(ctx.ParamGenInit());
    ASSERT_TRUE(ctx.SetEcCurve(NID_secp384r1));
    EXPECT_FALSE(ctx.SetEcCurve(NID_rsaEncryption));
    PKey own;
    ASSERT_TRUE(ctx.ParamGen(own));
    ASSERT_TRUE(ctx.KeyGenInit());
    ASSERT_TRUE(ctx.KeyGen(own));
    EXPECT_EQ(EC_GROUP_get_curve_name(EC_KEY_get0_group(EVP_PKEY_get0_EC_KEY(own.Get()))),
              NID_secp384r1);
}

// The list mixes prime-field curves with a binary-field one (sect233k1). On one context, parameter
// generation and then key generation must land on the chosen NID, and a second KeyGen must give a
// different key on the same curve.
TEST(KelvanePKeyCtxTest, EcKeySetUpOnTheSameContextGivesKeysOnTheChosenCurve) {
    const char* curves[] = {"prime256v1",      "secp384r1", "secp521r1",
                            "brainpoolP256r1", "secp256k1", "sect233k1"};
    for (const char* curve : curves) {
        SCOPED_TRACE(curve);
        int nid = OBJ_sn2nid(curve);
        PKeyCtx ctx;
        PKey own;
        ASSERT_TRUE(ctx.NewById(EVP_PKEY_EC));
        ASSERT_TRUE(ctx.ParamGenInit());
        ASSERT_TRUE(ctx.SetEcCurve(nid));
        ASSERT_TRUE(ctx.ParamGen(own));
        EXPECT_EQ(EVP_PKEY_base_id(own.Get()), EVP_PKEY_EC);
        ASSERT_TRUE(ctx.KeyGenInit());
        ASSERT_TRUE(ctx.KeyGen(own)) << "key generation lost the curve chosen for parameters";
        // The GenerationCallback test expects the flag to be false until a generation starts, so
        // true here shows generation went through the holder.
        EXPECT_TRUE(ctx.Proceed());
        const EC_KEY* ec = EVP_PKEY_get0_EC_KEY(own.Get());
        ASSERT_NE(ec, nullptr);
        EXPECT_EQ(EC_GROUP_get_curve_name(EC_KEY_get0_group(ec)), nid);
        EXPECT_NE(EC_KEY_get0_private_key(ec), nullptr);
        // A second key from the same context is another key on the same curve.
        PKey second;
        ASSERT_TRUE(ctx.KeyGen(second));
        EXPECT_NE(Hex(Der(second)), Hex(Der(own)));
    }
}

TEST(KelvanePKeyCtxTest, DhKeyGeneratedFromTheGroupTheOwnHolderReleases) {
    // The driver's order: the context is made from own's group, then KeyGen frees own first.
    PKey own;
    PKeyCtx ctx;
    ASSERT_TRUE(own.SetDhParameters());
    ASSERT_TRUE(ctx.NewFromKey(own));
    ASSERT_TRUE(ctx.KeyGenInit());
    ASSERT_TRUE(ctx.KeyGen(own));
    EXPECT_EQ(EVP_PKEY_base_id(own.Get()), EVP_PKEY_DHX);
    // The DHX type and the 2048-bit p together show that the group the context borrowed survived
    // own's release.
    const DH* dh = EVP_PKEY_get0_DH(own.Get());
    ASSERT_NE(dh, nullptr);
    const BIGNUM* p = nullptr;
    const BIGNUM* publicValue = nullptr;
    DH_get0_pqg(dh, &p, nullptr, nullptr);
    DH_get0_key(dh, &publicValue, nullptr);
    EXPECT_EQ(BN_num_bits(p), 2048);
    EXPECT_NE(publicValue, nullptr);
}

// Without application data the callback answers 1. With a PKeyCtx stored there, it answers that
// holder's proceed flag: 0 for the idle holder and 1 after the real generation, whose context
// points back at ctx.
TEST(KelvanePKeyCtxTest, GenerationCallbackAnswers) {
    EVP_PKEY_CTX* raw = EVP_PKEY_CTX_new_id(EVP_PKEY_X25519, nullptr);
    ASSERT_NE(raw, nullptr);
    EXPECT_EQ(GenerationCallback(raw), 1) << "no application data must mean go on";
    PKeyCtx idle;  // proceed is false until a generation starts
    EVP_PKEY_CTX_set_app_data(raw, &idle);
    EXPECT_EQ(GenerationCallback(raw), 0);
    EVP_PKEY_CTX_free(raw);

    PKeyCtx ctx;
    PKey out;
    ASSERT_TRUE(ctx.NewById(EVP_PKEY_X25519));
    ASSERT_TRUE(ctx.KeyGenInit());
    ASSERT_TRUE(ctx.KeyGen(out));
    EXPECT_EQ(EVP_PKEY_CTX_get_app_data(ctx.Get()), &ctx);
    EXPECT_EQ(GenerationCallback(ctx.Get()), 1);
}

// A DH key of the RFC 5114 group with the given public value, as received in DER.
bool DhPeerWithPublic(const BIGNUM* publicValue, PKey& out) {
    DH* dh = DH_get_2048_256();
    EVP_PKEY* key = EVP_PKEY_new();
    bool ok = dh != nullptr && key != nullptr &&
              DH_set0_key(dh, BN_dup(publicValue), nullptr) == 1 && EVP_PKEY_set1_DH(key, dh) == 1;
    DH_free(dh);
    if (!ok) {
        EVP_PKEY_free(key);
        return false;
    }
    PKey built;
    PKeyTestAccess::Adopt(built, key);
    return FromDer(out, Der(built));
}

// A key that PKeyCtx::CheckPublic must pass, or refuse.
struct CheckCase {
    const PKey* key;
    bool passes;
    const char* defect;  // what a failing row shows
};

// CheckPublic's verdict on c.key, through a context made from it, is c.passes.
void ExpectCheck(const CheckCase& c) {
    PKeyCtx ctx;
    ASSERT_TRUE(ctx.NewFromKey(*c.key));
    EXPECT_EQ(ctx.CheckPublic() == 1, c.passes);
}

// The DH values 1 and p - 1 are the trivial ones, and 2 lies in range but outside the q-order
// subgroup. All three must fail. X25519 and X448 keys must not count as checked; the last lines
// require a negative answer for X25519.
TEST(KelvanePKeyCtxTest, CheckPublicOnReceivedKeys) {
    PKey valid;
    ASSERT_TRUE(GenerateDh(valid));
    DH* reference = DH_get_2048_256();
    const BIGNUM* p = nullptr;
    DH_get0_pqg(reference, &p, nullptr, nullptr);
    BIGNUM* one = BN_new();
    BIGNUM* two = BN_new();
    // p - 1 is made by copying p and subtracting one in place.
    BIGNUM* pMinusOne = BN_dup(p);
    ASSERT_TRUE(one && two && pMinusOne && BN_set_word(one, 1) && BN_set_word(two, 2) &&
                BN_sub_word(pMinusOne, 1));
    PKey dhOne, dhTwo, dhPMinusOne, ec, x25519, x448;
    ASSERT_TRUE(DhPeerWithPublic(one, dhOne));
    ASSERT_TRUE(DhPeerWithPublic(two, dhTwo));
    ASSERT_TRUE(DhPeerWithPublic(pMinusOne, dhPMinusOne));
    BN_free(one);
    BN_free(two);
    BN_free(pMinusOne);
    DH_free(reference);
    PKey generatedEc;
    ASSERT_TRUE(GenerateEc("prime256v1", generatedEc));
    // The EC key passes through DER so the check runs on a public-only key.
    ASSERT_TRUE(FromDer(ec, Der(generatedEc)));
    ASSERT_TRUE(GenerateById(EVP_PKEY_X25519, x25519));
    ASSERT_TRUE(GenerateById(EVP_PKEY_X448, x448));

    const CheckCase rows[] = {
        {&valid, true, "valid DH key refused"},
        {&ec, true, "valid EC key refused"},
        {&dhOne, false, "DH public value 1 accepted"},
        {&dhTwo, false, "DH public value outside the subgroup accepted"},
        {&dhPMinusOne, false, "DH public value p - 1 accepted"},
        {&x25519, false, "X25519 key reported as checked"},
        {&x448, false, "X448 key reported as checked"},
    };
    for (const CheckCase& row : rows) {
        SCOPED_TRACE(row.defect);
        ASSERT_NO_FATAL_FAILURE(ExpectCheck(row));
    }
    PKeyCtx x;
    ASSERT_TRUE(x.NewFromKey(x25519));
    EXPECT_LT(x.CheckPublic(), 0);
}

// The public key of `named` (an EC key on a named curve) with its curve given as explicit
// parameters, the cofactor being the curve's own or, with orderAsCofactor, the order, decoded
// back into out as a received key would be.
bool ExplicitFormOf(const PKey& named, bool orderAsCofactor, PKey& out) {
    const EC_KEY* ec = EVP_PKEY_get0_EC_KEY(named.Get());
    if (ec == nullptr) {
        return false;
    }
    const EC_GROUP* curve = EC_KEY_get0_group(ec);
    BIGNUM* p = BN_new();
    BIGNUM* a = BN_new();
    BIGNUM* b = BN_new();
    EC_GROUP* group = nullptr;
    EC_POINT* generator = nullptr;
    EC_POINT* point = nullptr;
    EC_KEY* spelled = nullptr;
    bool built = false;
    if (p != nullptr && a != nullptr && b != nullptr &&
        EC_GROUP_get_curve(curve, p, a, b, nullptr) == 1) {
        // A group made from p, a and b alone has no curve name.
        group = EC_GROUP_new_curve_GFp(p, a, b, nullptr);
    }
    if (group != nullptr) {
        // Points carry their group's method: move them over by their coordinates.
        BIGNUM* x = BN_new();
        BIGNUM* y = BN_new();
        generator = EC_POINT_new(group);
        point = EC_POINT_new(group);
        spelled = EC_KEY_new();
        const BIGNUM* order = EC_GROUP_get0_order(curve);
        built =
            x != nullptr && y != nullptr && generator != nullptr && point != nullptr &&
            spelled != nullptr &&
            EC_POINT_get_affine_coordinates(curve, EC_GROUP_get0_generator(curve), x, y, nullptr) ==
                1 &&
            EC_POINT_set_affine_coordinates(group, generator, x, y, nullptr) == 1 &&
            EC_GROUP_set_generator(group, generator, order,
                                   orderAsCofactor ? order : EC_GROUP_get0_cofactor(curve)) == 1 &&
            EC_POINT_get_affine_coordinates(curve, EC_KEY_get0_public_key(ec), x, y, nullptr) ==
                1 &&
            EC_POINT_set_affine_coordinates(group, point, x, y, nullptr) == 1;
        BN_free(x);
        BN_free(y);
    }
    if (built) {
        // This flag makes i2d_EC_PUBKEY write the curve's parameters instead of its name.
        EC_GROUP_set_asn1_flag(group, OPENSSL_EC_EXPLICIT_CURVE);
        built = EC_KEY_set_group(spelled, group) == 1 && EC_KEY_set_public_key(spelled, point) == 1;
    }
    std::vector<uint8_t> der;
    if (built) {
        unsigned char* encoded = nullptr;
        // With a null target pointer, i2d allocates the buffer itself, and that buffer is released
        // with OPENSSL_free below.
        const int length = i2d_EC_PUBKEY(spelled, &encoded);
        if (length > 0) {
            der.assign(encoded, encoded + length);
        }
        OPENSSL_free(encoded);
    }
    // Everything built here is freed on every path, whether or not the encoding succeeded.
    EC_KEY_free(spelled);
    EC_POINT_free(point);
    EC_POINT_free(generator);
    EC_GROUP_free(group);
    BN_free(p);
    BN_free(a);
    BN_free(b);
    return !der.empty() && FromDer(out, der);
}

TEST(KelvanePKeyCtxTest, CheckPublicAcceptsOnlyNamedCurves) {
    for (const char* curve : {"prime256v1", "secp384r1"}) {
        SCOPED_TRACE(curve);
        PKey generated;
        ASSERT_TRUE(GenerateEc(curve, generated));
        PKey named;
        PKey spelledOut;
        PKey orderCofactor;
        ASSERT_TRUE(FromDer(named, Der(generated)));
        ASSERT_TRUE(ExplicitFormOf(generated, false, spelledOut));
        ASSERT_TRUE(ExplicitFormOf(generated, true, orderCofactor));
        // Different encodings show the explicit parameters survived decoding and encoding again,
        // rather than being turned back into the named form.
        ASSERT_NE(Hex(Der(spelledOut)), Hex(Der(named))) << "the explicit form was not kept";

        const CheckCase rows[] = {
            {&named, true, "a named curve refused"},
            // The library matches these numbers to the named curve, yet their form says
            // nothing vouches for them.
            {&spelledOut, false, "a curve given by its parameters accepted"},
            // The library's own check passes this one: its point times the "cofactor" order
            // is the point at infinity anyway.
            {&orderCofactor, false, "a curve whose cofactor is its order accepted"},
        };
        for (const CheckCase& row : rows) {
            SCOPED_TRACE(row.defect);
            // The queue is cleared before each row, so only this check's refusal can leave an
            // entry: refused rows must leave one, and passing rows none.
            ERR_clear_error();
            ASSERT_NO_FATAL_FAILURE(ExpectCheck(row));
            // A refusal says why on the error queue, which the programs print.
            EXPECT_EQ(ERR_peek_error() != 0, !row.passes);
        }
    }
    // Clearing again leaves no entries on this thread's queue for the tests that follow.
    ERR_clear_error();
}

// A public-only DH key with a modulus of `bits` bits: random and odd, not a prime, generator
// 2, public value 3; an X9.42 key with q = p - 2 when x942.
bool HugeDhKey(int bits, bool x942, PKey& out) {
    BIGNUM* p = BN_new();
    BIGNUM* q = BN_new();
    BIGNUM* g = BN_new();
    BIGNUM* pub = BN_new();
    DH* dh = DH_new();
    EVP_PKEY* key = EVP_PKEY_new();
    bool built = p != nullptr && q != nullptr && g != nullptr && pub != nullptr && dh != nullptr &&
                 key != nullptr && BN_rand(p, bits, BN_RAND_TOP_ONE, BN_RAND_BOTTOM_ODD) == 1 &&
                 BN_copy(q, p) != nullptr && BN_sub_word(q, 2) == 1 && BN_set_word(g, 2) == 1 &&
                 BN_set_word(pub, 3) == 1 && DH_set0_pqg(dh, p, x942 ? q : nullptr, g) == 1;
    if (built) {
        p = nullptr;  // owned by dh now
        g = nullptr;
        if (x942) {
            // q is nulled only when dh took it. In the PKCS#3 case it stays owned here and is
            // freed below.
            q = nullptr;
        }
        built = DH_set0_key(dh, pub, nullptr) == 1;
    }
    if (built) {
        pub = nullptr;
        // set1 takes a reference of its own, so dh is freed below either way.
        built = EVP_PKEY_set1_DH(key, dh) == 1;
    }
    BN_free(p);
    BN_free(q);
    BN_free(g);
    BN_free(pub);
    DH_free(dh);
    if (!built) {
        EVP_PKEY_free(key);
        return false;
    }
    PKeyTestAccess::Adopt(out, key);
    return true;
}

// Keys of another kind than the own key must not reach the costly public-key check, nor the
// derivation's own check in libcrypto 3.
TEST(KelvaneDeriveSecretTest, SameKeyKindComparesTypeSizeAndDhGroup) {
    PKey dh, otherDh, x25519, otherX25519, x448, p256, otherP256, p384, brainpool, hugeX942,
        hugePkcs3, empty;
    ASSERT_TRUE(GenerateDh(dh));
    ASSERT_TRUE(GenerateDh(otherDh));
    ASSERT_TRUE(GenerateById(EVP_PKEY_X25519, x25519));
    ASSERT_TRUE(GenerateById(EVP_PKEY_X25519, otherX25519));
    ASSERT_TRUE(GenerateById(EVP_PKEY_X448, x448));
    ASSERT_TRUE(GenerateEc("prime256v1", p256));
    ASSERT_TRUE(GenerateEc("prime256v1", otherP256));
    ASSERT_TRUE(GenerateEc("secp384r1", p384));
    ASSERT_TRUE(GenerateEc("brainpoolP256r1", brainpool));
    // 32768 bits is far beyond the own 2048-bit group, so only the type, size and group
    // comparisons can turn it away.
    ASSERT_TRUE(HugeDhKey(32768, true, hugeX942));
    ASSERT_TRUE(HugeDhKey(32768, false, hugePkcs3));
    PKey dhOtherGroup;  // a 2048-bit X9.42 key on another modulus
    ASSERT_TRUE(HugeDhKey(2048, true, dhOtherGroup));
    // Type and bit size both equal those of the own key, so in that row only the group comparison
    // can tell the keys apart.
    ASSERT_EQ(EVP_PKEY_base_id(dhOtherGroup.Get()), EVP_PKEY_base_id(dh.Get()));
    ASSERT_EQ(EVP_PKEY_bits(dhOtherGroup.Get()), EVP_PKEY_bits(dh.Get()));

    struct Row {
        const PKey* own;
        const PKey* peer;
        bool same;
        const char* defect;
    } rows[] = {
        {&dh, &otherDh, true, "two keys on the RFC 5114 group told apart"},
        {&x25519, &otherX25519, true, "two X25519 keys told apart"},
        {&p256, &otherP256, true, "two prime256v1 keys told apart"},
        // Same type and size: the check runs, cheaply, and the derivation refuses the curve.
        {&p256, &brainpool, true, "curves of one size told apart before the check"},
        {&x25519, &x448, false, "X448 key taken for X25519"},
        {&p256, &p384, false, "a larger curve taken for the own one"},
        {&dh, &hugeX942, false, "a 32768-bit X9.42 DH key taken for the own group"},
        {&dh, &hugePkcs3, false, "a 32768-bit PKCS#3 DH key taken for the own group"},
        {&p256, &hugeX942, false, "a DH key taken for an EC one"},
        {&dh, &dhOtherGroup, false, "another 2048-bit group taken for the own one"},
        {&dh, &empty, false, "an empty peer compared"},
        {&empty, &dh, false, "an empty own key compared"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.defect);
        EXPECT_EQ(SameKeyKind(*row.own, *row.peer), row.same);
        // Rows with an empty own key only check SameKeyKind's answer.
        if (!row.same && !row.own->IsEmpty()) {
            AutoBuff out;
            EXPECT_FALSE(DeriveSecret(*row.own, *row.peer, out, nullptr));
            EXPECT_EQ(out.Len(), 0);
        }
    }
}

// The whole exchange as both programs run it: generate, encode, decode, check, derive.
TEST(KelvanePKeyCtxTest, BothSidesAgreeOnTheSecretForEveryMethod) {
    struct Row {
        const char* method;
        std::function<bool(PKey&)> generate;
        bool checked;
    } rows[] = {
        {"DH", [](PKey& k) { return GenerateDh(k); }, true},
        {"EC prime256v1", [](PKey& k) { return GenerateEc("prime256v1", k); }, true},
        {"EC secp521r1", [](PKey& k) { return GenerateEc("secp521r1", k); }, true},
        {"X25519", [](PKey& k) { return GenerateById(EVP_PKEY_X25519, k); }, false},
        {"X448", [](PKey& k) { return GenerateById(EVP_PKEY_X448, k); }, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.method);
        PKey server, client;
        ASSERT_TRUE(row.generate(server));
        ASSERT_TRUE(row.generate(client));
        PKey fromClient, fromServer;
        ASSERT_TRUE(FromDer(fromClient, Der(client)));
        ASSERT_TRUE(FromDer(fromServer, Der(server)));
        if (row.checked) {
            PKeyCtx ctx;
            ASSERT_TRUE(ctx.NewFromKey(fromClient));
            EXPECT_EQ(ctx.CheckPublic(), 1);
        }
        AutoBuff serverSecret, clientSecret;
        ASSERT_TRUE(DeriveSecret(server, fromClient, serverSecret, "shared seed"));
        ASSERT_TRUE(DeriveSecret(client, fromServer, clientSecret, "shared seed"));
        EXPECT_EQ(Hex(serverSecret), Hex(clientSecret));
        ASSERT_TRUE(DeriveSecret(client, fromServer, clientSecret, "other seed"));
        EXPECT_NE(Hex(serverSecret), Hex(clientSecret)) << "seed not part of the secret";
    }
}

}  // namespace
}  // namespace Kelvane

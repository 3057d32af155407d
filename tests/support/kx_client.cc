/*
 * Implements the tests' client on the library's EVP, DH and EC calls. A key is generated per
 * method, its public part is encoded as DER SubjectPublicKeyInfo and wrapped in a KX message, and
 * the server's answer is parsed, decoded and combined with the client's key into a raw value that
 * is hashed with the seed. PrepareHello has to run before FinishExchange, because FinishExchange
 * derives with ex->own; RunClient does both around one TCP connection. The forged, huge and
 * explicit-parameter keys are built by setting the library's fields directly, and one case edits
 * DER with a small reader. Every library object sits in a unique_ptr with FreeWith, so each early
 * return releases it.
 */
#include "tests/support/kx_client.h"

#include <openssl/bn.h>
#include <openssl/dh.h>
#include <openssl/ec.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include <utility>
#include <vector>

#include "tests/support/clock.h"

namespace blackbox {

namespace {

using CtxPtr = std::unique_ptr<EVP_PKEY_CTX, FreeWith<EVP_PKEY_CTX, EVP_PKEY_CTX_free>>;
using DhPtr = std::unique_ptr<DH, FreeWith<DH, DH_free>>;
using BnPtr = std::unique_ptr<BIGNUM, FreeWith<BIGNUM, BN_free>>;
using EcKeyPtr = std::unique_ptr<EC_KEY, FreeWith<EC_KEY, EC_KEY_free>>;
using GroupPtr = std::unique_ptr<EC_GROUP, FreeWith<EC_GROUP, EC_GROUP_free>>;
using PointPtr = std::unique_ptr<EC_POINT, FreeWith<EC_POINT, EC_POINT_free>>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, FreeWith<EVP_MD_CTX, EVP_MD_CTX_free>>;

// A library key holding `dh` (which keeps its own reference). False: *out is unchanged.
bool KeyOfDh(DH* dh, PKeyPtr* out) {
    // EVP_PKEY_set1_DH takes its own reference, so the caller still frees its DH and the key stays
    // valid.
    PKeyPtr key(EVP_PKEY_new());
    if (!key || EVP_PKEY_set1_DH(key.get(), dh) != 1)
        return false;
    *out = std::move(key);
    return true;
}

// The RFC 5114 2048-bit group with 256-bit subgroup as a parameter key of the X9.42 type.
bool Rfc5114Parameters(PKeyPtr* out) {
    // Parameters only, with no key pair; they serve as the template for DH key generation and for
    // the comparison in IsRfc5114DhKey.
    DhPtr dh(DH_get_2048_256());
    return dh && KeyOfDh(dh.get(), out);
}

bool KeyGenFrom(EVP_PKEY_CTX* ctx, PKeyPtr* out) {
    EVP_PKEY* key = nullptr;
    // The null check keeps a reported success that carries no key from resetting *out.
    if (EVP_PKEY_keygen(ctx, &key) != 1 || key == nullptr)
        return false;
    out->reset(key);
    return true;
}

// One DER element at *pos in `in` (single-byte tags, definite lengths): its tag and content.
// Moves *pos past it. False when it runs past the end.
bool ReadElement(const Bytes& in, size_t* pos, uint8_t* tag, Bytes* content) {
    // Needs the tag and one length byte. For example, bytes 30 82 01 00 give the long form: count
    // 2, length 0x0100 = 256, and the content starts four bytes after *pos.
    if (*pos + 2 > in.size())
        return false;
    *tag = in[*pos];
    size_t at = *pos + 1;
    size_t length = in[at++];
    if (length & 0x80) {
        const size_t count = length & 0x7F;
        // A count of 0 (the indefinite form) and counts above 3 are refused, so a length never
        // exceeds 24 bits and the sums below stay small.
        if (count == 0 || count > 3 || at + count > in.size())
            return false;
        length = 0;
        for (size_t i = 0; i < count; ++i)
            length = (length << 8) | in[at++];
    }
    if (at + length > in.size())
        return false;
    content->assign(in.begin() + static_cast<long>(at),
                    in.begin() + static_cast<long>(at + length));
    *pos = at + length;
    return true;
}

// The DER element with `tag` around `content`.
Bytes Element(uint8_t tag, const Bytes& content) {
    // The inverse of ReadElement's length forms. For example, 100 content bytes get one length
    // byte 0x64, 200 get 81 C8, and 300 get 82 01 2C.
    Bytes out{tag};
    const size_t n = content.size();
    if (n < 0x80) {
        out.push_back(static_cast<uint8_t>(n));
    } else if (n < 0x100) {
        out.insert(out.end(), {0x81, static_cast<uint8_t>(n)});
    } else {
        out.insert(out.end(), {0x82, static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)});
    }
    out.insert(out.end(), content.begin(), content.end());
    return out;
}

// The elements inside a constructed element's content, each whole (tag, length, content).
bool Children(const Bytes& content, std::vector<Bytes>* children) {
    // Children are collected in a local, so *children is untouched when one element is malformed.
    std::vector<Bytes> found;
    size_t pos = 0;
    while (pos < content.size()) {
        const size_t start = pos;
        uint8_t tag = 0;
        Bytes inner;
        if (!ReadElement(content, &pos, &tag, &inner))
            return false;
        // Each child keeps its header, so Concat of the children rebuilds the content byte for
        // byte.
        found.emplace_back(content.begin() + static_cast<long>(start),
                           content.begin() + static_cast<long>(pos));
    }
    *children = std::move(found);
    return true;
}

Bytes Concat(const std::vector<Bytes>& parts) {
    Bytes out;
    for (const Bytes& part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

// SubjectPublicKeyInfo { AlgorithmIdentifier { id-ecPublicKey, ECParameters { version,
// fieldID, curve, base, order, cofactor } }, subjectPublicKey }: the same without cofactor.
bool DropCofactor(const Bytes& spki, Bytes* out) {
    // Three levels are unwrapped: the SPKI's two children, the AlgorithmIdentifier's two (OID,
    // parameters) and the ECParameters' six fields.
    size_t pos = 0;
    uint8_t tag = 0;
    Bytes body;
    std::vector<Bytes> top;
    if (!ReadElement(spki, &pos, &tag, &body) || !Children(body, &top) || top.size() != 2)
        return false;
    pos = 0;
    Bytes algBody;
    std::vector<Bytes> alg;
    if (!ReadElement(top[0], &pos, &tag, &algBody) || !Children(algBody, &alg) || alg.size() != 2)
        return false;
    pos = 0;
    Bytes paramsBody;
    std::vector<Bytes> params;
    // Tag 0x30 means explicit parameters; a named curve has an OID here, so such a key is refused.
    if (!ReadElement(alg[1], &pos, &tag, &paramsBody) || tag != 0x30 ||
        !Children(paramsBody, &params) || params.size() != 6)
        return false;
    // Dropping the last field shrinks every enclosing length, which can also change how many
    // length bytes it needs. Each level is therefore rewrapped with Element instead of being
    // patched. *out may be spki itself, which is safe because everything was copied into locals
    // first.
    params.pop_back();
    alg[1] = Element(0x30, Concat(params));
    top[0] = Element(0x30, Concat(alg));
    *out = Element(0x30, Concat(top));
    return true;
}

}  // namespace

const char* MethodCode(KxMethod method) {
    switch (method) {
        case KxMethod::kDH:
            return "DH";
        case KxMethod::kEC:
            return "EC";
        case KxMethod::kX25519:
            return "X2";
        case KxMethod::kX448:
            return "X4";
    }
    return "??";
}

// DH keys come from a context built on the parameter key, so they inherit its X9.42 group. EC
// contexts get their curve after keygen_init. `curve` is read only for EC.
bool GenerateKey(KxMethod method, const std::string& curve, PKeyPtr* out) {
    CtxPtr ctx;
    if (method == KxMethod::kDH) {
        PKeyPtr params;
        if (!Rfc5114Parameters(&params))
            return false;
        // The context takes its own reference to params, so params may be freed when this block
        // ends.
        ctx.reset(EVP_PKEY_CTX_new(params.get(), nullptr));
    } else if (method == KxMethod::kEC) {
        ctx.reset(EVP_PKEY_CTX_new_id(EVP_PKEY_EC, nullptr));
    } else {
        // Every method other than DH and EC lands here, and anything that is not X25519 becomes
        // X448.
        ctx.reset(EVP_PKEY_CTX_new_id(method == KxMethod::kX25519 ? EVP_PKEY_X25519 : EVP_PKEY_X448,
                                      nullptr));
    }
    if (!ctx)
        return false;
    if (EVP_PKEY_keygen_init(ctx.get()) != 1)
        return false;
    if (method == KxMethod::kEC) {
        const int nid = OBJ_sn2nid(curve.c_str());
        // An unknown short name fails here, before any key is generated.
        if (nid == NID_undef)
            return false;
        if (EVP_PKEY_CTX_set_ec_paramgen_curve_nid(ctx.get(), nid) != 1)
            return false;
    }
    PKeyPtr key;
    if (!KeyGenFrom(ctx.get(), &key))
        return false;
    *out = std::move(key);
    return true;
}

// The private half is freed with `key` on return; only the DER leaves.
bool FreshPublicDer(KxMethod method, const std::string& curve, Bytes* der) {
    PKeyPtr key;
    return GenerateKey(method, curve, &key) && EncodePublic(key.get(), der);
}

bool MakeForgedDhKey(ForgedDh which, PKeyPtr* out) {
    DhPtr dh(DH_get_2048_256());
    if (!dh)
        return false;
    BnPtr pub(BN_new());
    if (!pub)
        return false;
    bool ok = false;
    switch (which) {
        case ForgedDh::kOne:
            ok = BN_set_word(pub.get(), 1) == 1;
            break;
        case ForgedDh::kTwo:
            ok = BN_set_word(pub.get(), 2) == 1;
            break;
        case ForgedDh::kPMinusOne:
            // p - 1 is computed from the group's own modulus, so it matches the parameters in dh.
            ok = BN_copy(pub.get(), DH_get0_p(dh.get())) != nullptr &&
                 BN_sub_word(pub.get(), 1) == 1;
            break;
    }
    if (!ok)
        return false;
    // DH_set0_key sets only the public value (no private key). When it fails, pub still owns the
    // number and frees it on return.
    if (DH_set0_key(dh.get(), pub.get(), nullptr) != 1)
        return false;
    pub.release();  // now owned by dh
    return KeyOfDh(dh.get(), out);
}

// Worked case with bits = 8: p is a random odd number from 129 to 255, say 201, so q = 199, g = 2,
// and pub = 2^7 + 3 = 131. BN_set_bit on a fresh zero number sets that single bit.
bool MakeHugeDhKey(int bits, bool x942, PKeyPtr* out) {
    BnPtr p(BN_new());
    BnPtr q(BN_new());
    BnPtr g(BN_new());
    BnPtr pub(BN_new());
    if (!p || !q || !g || !pub)
        return false;
    // Top bit set, bottom bit set: an odd number of exactly `bits` bits.
    if (BN_rand(p.get(), bits, BN_RAND_TOP_ONE, BN_RAND_BOTTOM_ODD) != 1 ||
        BN_copy(q.get(), p.get()) == nullptr || BN_sub_word(q.get(), 2) != 1 ||
        BN_set_word(g.get(), 2) != 1 || BN_set_bit(pub.get(), bits - 1) != 1 ||
        BN_add_word(pub.get(), 3) != 1)
        return false;
    DhPtr dh(DH_new());
    // Ownership passes to dh only when the call succeeds; until then every BnPtr still frees its
    // number. Without x942, q is not handed over, which is why it is released only under x942.
    if (!dh || DH_set0_pqg(dh.get(), p.get(), x942 ? q.get() : nullptr, g.get()) != 1)
        return false;
    p.release();  // owned by dh now
    if (x942)
        q.release();
    g.release();
    if (DH_set0_key(dh.get(), pub.get(), nullptr) != 1)
        return false;
    pub.release();
    return KeyOfDh(dh.get(), out);
}

// The named pair's numbers are read out (p, a, b, generator, public point) and rebuilt in an
// unnamed group, and the public point is encoded through that group. *key stays the original named
// pair with its private key, so deriving with it agrees with a peer that decodes the explicit
// encoding of the same point.
bool MakeExplicitEcKey(const std::string& curve, ExplicitCofactor cofactor, PKeyPtr* key,
                       Bytes* der) {
    PKeyPtr pair;
    if (!GenerateKey(KxMethod::kEC, curve, &pair))
        return false;
    const EC_KEY* named = EVP_PKEY_get0_EC_KEY(pair.get());
    if (named == nullptr)
        return false;
    const EC_GROUP* namedGroup = EC_KEY_get0_group(named);
    BnPtr p(BN_new());
    BnPtr a(BN_new());
    BnPtr b(BN_new());
    BnPtr gx(BN_new());
    BnPtr gy(BN_new());
    BnPtr qx(BN_new());
    BnPtr qy(BN_new());
    if (!p || !a || !b || !gx || !gy || !qx || !qy ||
        EC_GROUP_get_curve(namedGroup, p.get(), a.get(), b.get(), nullptr) != 1 ||
        EC_POINT_get_affine_coordinates(namedGroup, EC_GROUP_get0_generator(namedGroup), gx.get(),
                                        gy.get(), nullptr) != 1 ||
        EC_POINT_get_affine_coordinates(namedGroup, EC_KEY_get0_public_key(named), qx.get(),
                                        qy.get(), nullptr) != 1)
        return false;
    // The same numbers in a group that has no name.
    GroupPtr group(EC_GROUP_new_curve_GFp(p.get(), a.get(), b.get(), nullptr));
    if (!group)
        return false;
    PointPtr generator(EC_POINT_new(group.get()));
    if (!generator || EC_POINT_set_affine_coordinates(group.get(), generator.get(), gx.get(),
                                                      gy.get(), nullptr) != 1)
        return false;
    const BIGNUM* order = EC_GROUP_get0_order(namedGroup);
    // kOrder puts the order in the cofactor's place. kCorrect and kMissing both use the curve's
    // real cofactor; kMissing removes it afterwards with DropCofactor.
    const BIGNUM* h =
        cofactor == ExplicitCofactor::kOrder ? order : EC_GROUP_get0_cofactor(namedGroup);
    if (EC_GROUP_set_generator(group.get(), generator.get(), order, h) != 1)
        return false;
    // Asks the encoder to write ECParameters instead of a curve name.
    EC_GROUP_set_asn1_flag(group.get(), OPENSSL_EC_EXPLICIT_CURVE);
    EcKeyPtr explicitKey(EC_KEY_new());
    if (!explicitKey || EC_KEY_set_group(explicitKey.get(), group.get()) != 1 ||
        EC_KEY_set_public_key_affine_coordinates(explicitKey.get(), qx.get(), qy.get()) != 1)
        return false;
    unsigned char* encoded = nullptr;
    const int length = i2d_EC_PUBKEY(explicitKey.get(), &encoded);
    if (length <= 0)
        return false;
    Bytes spki(encoded, encoded + length);
    OPENSSL_free(encoded);
    // spki is both input and output; DropCofactor copies what it reads before assigning.
    if (cofactor == ExplicitCofactor::kMissing && !DropCofactor(spki, &spki))
        return false;
    *key = std::move(pair);
    *der = std::move(spki);
    return true;
}

// The sample key's DER ends with its uncompressed point, 0x04 followed by X and Y, 1 + 2 * field
// bytes long. That tail is cut off and replaced by the given point of the same size, so every
// length in the prefix stays right.
bool EcPublicDer(const std::string& curve, const Bytes& x, const Bytes& y, Bytes* der) {
    // A key of the curve gives the encoding's prefix; its point is replaced.
    PKeyPtr sample;
    Bytes encoded;
    if (!GenerateKey(KxMethod::kEC, curve, &sample) || !EncodePublic(sample.get(), &encoded))
        return false;
    const int bits = EVP_PKEY_bits(sample.get());
    const EC_KEY* ec = EVP_PKEY_get0_EC_KEY(sample.get());
    if (ec == nullptr || bits <= 0)
        return false;
    // The field length is the degree rounded up to bytes. For example, prime256v1 has degree 256,
    // giving 32 bytes and a 65-byte point.
    const size_t field = (static_cast<size_t>(EC_GROUP_get_degree(EC_KEY_get0_group(ec))) + 7) / 8;
    // Leading zero bytes beyond the field's length carry nothing.
    auto fit = [field](Bytes number) {
        while (number.size() > field && number.front() == 0)
            number.erase(number.begin());
        return number;
    };
    // With field 32, a 33-byte x with a leading zero is trimmed to 32, and a 31-byte x is padded
    // below with one zero.
    const Bytes fx = fit(x);
    const Bytes fy = fit(y);
    // The size check on encoded keeps the resize at 506 from wrapping around.
    if (fx.size() > field || fy.size() > field || encoded.size() < 1 + 2 * field)
        return false;
    Bytes point{0x04};
    point.insert(point.end(), field - fx.size(), 0x00);
    point.insert(point.end(), fx.begin(), fx.end());
    point.insert(point.end(), field - fy.size(), 0x00);
    point.insert(point.end(), fy.begin(), fy.end());
    encoded.resize(encoded.size() - point.size());
    encoded.insert(encoded.end(), point.begin(), point.end());
    *der = std::move(encoded);
    return true;
}

bool EcKeyFromPrivate(const std::string& curve, const Bytes& scalar, PKeyPtr* out) {
    // An unknown name gives NID_undef, for which no EC_KEY is made, so the check below returns
    // false.
    const int nid = OBJ_sn2nid(curve.c_str());
    EcKeyPtr ec(EC_KEY_new_by_curve_name(nid));
    BnPtr d(BN_bin2bn(scalar.data(), static_cast<int>(scalar.size()), nullptr));
    if (!ec || !d)
        return false;
    const EC_GROUP* group = EC_KEY_get0_group(ec.get());
    // The scalar must lie in [1, order - 1]; zero and the order itself are refused.
    if (BN_is_zero(d.get()) || BN_cmp(d.get(), EC_GROUP_get0_order(group)) >= 0)
        return false;
    PointPtr q(EC_POINT_new(group));
    // Computes Q = d·G, using the generator term only.
    if (!q || EC_POINT_mul(group, q.get(), d.get(), nullptr, nullptr, nullptr) != 1 ||
        EC_KEY_set_private_key(ec.get(), d.get()) != 1 ||
        EC_KEY_set_public_key(ec.get(), q.get()) != 1)
        return false;
    PKeyPtr key(EVP_PKEY_new());
    // set1 takes its own reference, so the EC_KEY is still freed on return.
    if (!key || EVP_PKEY_set1_EC_KEY(key.get(), ec.get()) != 1)
        return false;
    *out = std::move(key);
    return true;
}

bool IsRfc5114DhKey(EVP_PKEY* key) {
    // The type check comes first, so a PKCS#3 DH key with the same p and g still returns false.
    if (key == nullptr || EVP_PKEY_base_id(key) != EVP_PKEY_DHX)
        return false;
    PKeyPtr params;
    if (!Rfc5114Parameters(&params))
        return false;
    return EVP_PKEY_cmp_parameters(params.get(), key) == 1;
}

bool EncodePublic(EVP_PKEY* key, Bytes* der) {
    if (key == nullptr)
        return false;
    // The first call only sizes the encoding. i2d_PUBKEY advances p, which is why a copy of
    // buf.data() is passed, and a second length that differs is refused.
    const int len = i2d_PUBKEY(key, nullptr);
    if (len <= 0)
        return false;
    Bytes buf(static_cast<size_t>(len));
    unsigned char* p = buf.data();
    if (i2d_PUBKEY(key, &p) != len)
        return false;
    *der = std::move(buf);
    return true;
}

bool DecodePublic(const Bytes& der, PKeyPtr* out) {
    const unsigned char* p = der.data();
    EVP_PKEY* key = d2i_PUBKEY(nullptr, &p, static_cast<long>(der.size()));
    if (key == nullptr)
        return false;
    out->reset(key);
    return true;
}

Bytes KxMessage(const std::string& tag, const std::string& code, uint32_t announced,
                const Bytes& payload) {
    // Tag and code are written as given, at any length, so malformed headers can be built. Only
    // the low 16 bits of `announced` are kept; for example, 0x10005 becomes 00 05.
    Bytes m(tag.begin(), tag.end());
    m.insert(m.end(), code.begin(), code.end());
    m.push_back(static_cast<uint8_t>((announced >> 8) & 0xFF));
    m.push_back(static_cast<uint8_t>(announced & 0xFF));
    m.insert(m.end(), payload.begin(), payload.end());
    return m;
}

Bytes KxMessage(const std::string& code, const Bytes& payload) {
    return KxMessage("KX", code, static_cast<uint32_t>(payload.size()), payload);
}

bool ReceiveKxMessage(TcpClient& conn, int32_t timeoutMs, Bytes* message) {
    // The deadline is fixed before the header read, so both reads share timeoutMs. For example, if
    // the header takes 300 of 1000 ms, the key read gets about 700.
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    Bytes got;
    if (!conn.ReceiveExactly(6, timeoutMs, &got))
        return false;
    // Bytes 4 and 5 are a big-endian length; for example, 01 2C announces 300. Tag and code are
    // not checked here.
    const size_t announced = (static_cast<size_t>(got[4]) << 8) | got[5];
    if (!conn.ReceiveExactly(announced, MsLeft(deadline), &got))
        return false;
    *message = std::move(got);
    return true;
}

bool ParseKxMessage(const Bytes& message, std::string* code, Bytes* der) {
    // The two code bytes are taken as they are, without checking them against the known methods.
    if (message.size() < 6 || message[0] != 'K' || message[1] != 'X')
        return false;
    const size_t len = (static_cast<size_t>(message[4]) << 8) | message[5];
    // The size must match exactly. A header announcing 44 needs exactly 50 bytes; extra or missing
    // bytes both fail.
    if (message.size() != 6 + len)
        return false;
    *code = std::string(message.begin() + 2, message.begin() + 4);
    *der = Bytes(message.begin() + 6, message.end());
    return true;
}

bool DeriveRaw(EVP_PKEY* own, EVP_PKEY* peer, Bytes* raw) {
    if (own == nullptr || peer == nullptr)
        return false;
    CtxPtr ctx(EVP_PKEY_CTX_new(own, nullptr));
    if (!ctx)
        return false;
    if (EVP_PKEY_derive_init(ctx.get()) != 1)
        return false;
    if (EVP_PKEY_derive_set_peer(ctx.get(), peer) != 1)
        return false;
    size_t len = 0;
    // Called first with a null buffer to learn the size. The second call may report fewer bytes,
    // hence the resize.
    if (EVP_PKEY_derive(ctx.get(), nullptr, &len) != 1 || len == 0)
        return false;
    Bytes buf(len);
    if (EVP_PKEY_derive(ctx.get(), buf.data(), &len) != 1)
        return false;
    buf.resize(len);
    *raw = std::move(buf);
    return true;
}

bool SecretFrom(const Bytes& raw, const std::string& seed, Bytes* secret) {
    MdCtxPtr md(EVP_MD_CTX_new());
    if (!md)
        return false;
    if (EVP_DigestInit_ex(md.get(), EVP_sha256(), nullptr) != 1)
        return false;
    if (EVP_DigestUpdate(md.get(), raw.data(), raw.size()) != 1)
        return false;
    // An empty seed adds nothing, so the secret is then the SHA-256 of raw alone.
    if (!seed.empty() && EVP_DigestUpdate(md.get(), seed.data(), seed.size()) != 1)
        return false;
    // The buffer is sized for any digest and then trimmed to the 32 bytes SHA-256 returns.
    Bytes digest(EVP_MAX_MD_SIZE);
    unsigned int len = 0;
    if (EVP_DigestFinal_ex(md.get(), digest.data(), &len) != 1)
        return false;
    digest.resize(len);
    *secret = std::move(digest);
    return true;
}

bool PrepareHello(KxMethod method, const std::string& curve, ClientExchange* ex) {
    PKeyPtr own;
    Bytes der;
    if (!GenerateKey(method, curve, &own) || !EncodePublic(own.get(), &der))
        return false;
    // ex is written only after both steps succeed; any earlier ex->own is replaced.
    ex->hello = KxMessage(MethodCode(method), der);
    ex->own = std::move(own);
    return true;
}

bool FinishExchange(const Bytes& answer, const std::string& seed, ClientExchange* ex,
                    std::string* why) {
    // `why` is optional; with null, only false is returned.
    auto fail = [why](const char* text) {
        if (why != nullptr)
            *why = text;
        return false;
    };
    std::string code;
    Bytes der;
    PKeyPtr serverKey;
    Bytes raw;
    Bytes secret;
    // Each step works on locals and ex is assigned at the end, which is what keeps ex unchanged on
    // failure.
    if (!ParseKxMessage(answer, &code, &der))
        return fail("the answer is not one whole KX message");
    if (!DecodePublic(der, &serverKey))
        return fail("the answer's key does not decode");
    if (!DeriveRaw(ex->own.get(), serverKey.get(), &raw))
        return fail("no shared value with the answer's key");
    if (!SecretFrom(raw, seed, &secret))
        return fail("SHA-256 failed");
    ex->answer = answer;
    ex->serverCode = code;
    ex->serverKey = std::move(serverKey);
    ex->raw = std::move(raw);
    ex->secret = std::move(secret);
    return true;
}

bool RunClient(uint16_t port, KxMethod method, const std::string& curve, const std::string& seed,
               ClientExchange* ex, std::string* why, int32_t timeoutMs) {
    auto fail = [why](const char* text) {
        if (why != nullptr)
            *why = text;
        return false;
    };
    // ex->own and ex->hello are set before connecting, so a failure after this point leaves them
    // in ex.
    if (!PrepareHello(method, curve, ex))
        return fail("no client key");
    TcpClient conn;
    if (!conn.Connect(port))
        return fail("cannot connect");
    if (!conn.SendAll(ex->hello))
        return fail("cannot send the hello");
    bool ended = false;
    const Bytes answer = conn.ReceiveUntilClosed(timeoutMs, &ended);
    // Only an answer that ended with the server closing the connection is used; anything else is
    // dropped.
    if (!ended)
        return fail("the server did not close the connection");
    return FinishExchange(answer, seed, ex, why);
}

std::string Base64Encode(const Bytes& bytes) {
    // Four characters per three bytes, rounded up, plus one for the NUL that EVP_EncodeBlock
    // writes. For example, 5 bytes give 8 characters and a 9-byte buffer, and the resize leaves 8.
    std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&text[0]), bytes.data(),
                                  static_cast<int>(bytes.size()));
    text.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return text;
}

bool Base64Decode(const std::string& text, Bytes* out) {
    // A multiple of four that is not empty guarantees that the index size - 2 below is valid.
    if (text.empty() || text.size() % 4 != 0)
        return false;
    Bytes buf(text.size() / 4 * 3);
    const int n = EVP_DecodeBlock(buf.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                  static_cast<int>(text.size()));
    if (n < 0)
        return false;
    size_t len = static_cast<size_t>(n);
    // EVP_DecodeBlock counts the padding as zero bytes.
    if (text[text.size() - 1] == '=')
        --len;
    if (text[text.size() - 2] == '=')
        --len;
    buf.resize(len);
    *out = std::move(buf);
    return true;
}

}  // namespace blackbox

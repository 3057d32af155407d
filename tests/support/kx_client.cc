#include "support/kx_client.h"

#include <openssl/bn.h>
#include <openssl/dh.h>
#include <openssl/ec.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

namespace blackbox {

namespace {

struct CtxFree {
    void operator()(EVP_PKEY_CTX* ctx) const { EVP_PKEY_CTX_free(ctx); }
};
using CtxPtr = std::unique_ptr<EVP_PKEY_CTX, CtxFree>;
struct DhFree {
    void operator()(DH* dh) const { DH_free(dh); }
};
using DhPtr = std::unique_ptr<DH, DhFree>;
struct BnFree {
    void operator()(BIGNUM* bn) const { BN_free(bn); }
};
using BnPtr = std::unique_ptr<BIGNUM, BnFree>;

// The RFC 5114 2048-bit group with 256-bit subgroup as a parameter key of the X9.42 type.
bool Rfc5114Parameters(PKeyPtr* out) {
    DhPtr dh(DH_get_2048_256());
    if (!dh)
        return false;
    PKeyPtr key(EVP_PKEY_new());
    if (!key)
        return false;
    if (EVP_PKEY_set1_DH(key.get(), dh.get()) != 1)
        return false;
    *out = std::move(key);
    return true;
}

bool KeyGenFrom(EVP_PKEY_CTX* ctx, PKeyPtr* out) {
    EVP_PKEY* key = nullptr;
    if (EVP_PKEY_keygen(ctx, &key) != 1 || key == nullptr)
        return false;
    out->reset(key);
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

bool GenerateKey(KxMethod method, const std::string& curve, PKeyPtr* out) {
    CtxPtr ctx;
    if (method == KxMethod::kDH) {
        PKeyPtr params;
        if (!Rfc5114Parameters(&params))
            return false;
        ctx.reset(EVP_PKEY_CTX_new(params.get(), nullptr));
    } else if (method == KxMethod::kEC) {
        ctx.reset(EVP_PKEY_CTX_new_id(EVP_PKEY_EC, nullptr));
    } else {
        ctx.reset(EVP_PKEY_CTX_new_id(method == KxMethod::kX25519 ? EVP_PKEY_X25519 : EVP_PKEY_X448,
                                      nullptr));
    }
    if (!ctx)
        return false;
    if (EVP_PKEY_keygen_init(ctx.get()) != 1)
        return false;
    if (method == KxMethod::kEC) {
        const int nid = OBJ_sn2nid(curve.c_str());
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
            ok = BN_copy(pub.get(), DH_get0_p(dh.get())) != nullptr &&
                 BN_sub_word(pub.get(), 1) == 1;
            break;
    }
    if (!ok)
        return false;
    if (DH_set0_key(dh.get(), pub.get(), nullptr) != 1)
        return false;
    pub.release();  // now owned by dh
    PKeyPtr key(EVP_PKEY_new());
    if (!key)
        return false;
    if (EVP_PKEY_set1_DH(key.get(), dh.get()) != 1)
        return false;
    *out = std::move(key);
    return true;
}

bool IsRfc5114DhKey(EVP_PKEY* key) {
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

bool ParseKxMessage(const Bytes& message, std::string* code, Bytes* der) {
    if (message.size() < 6 || message[0] != 'K' || message[1] != 'X')
        return false;
    const size_t len = (static_cast<size_t>(message[4]) << 8) | message[5];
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
    struct MdFree {
        void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
    };
    std::unique_ptr<EVP_MD_CTX, MdFree> md(EVP_MD_CTX_new());
    if (!md)
        return false;
    if (EVP_DigestInit_ex(md.get(), EVP_sha256(), nullptr) != 1)
        return false;
    if (EVP_DigestUpdate(md.get(), raw.data(), raw.size()) != 1)
        return false;
    if (!seed.empty() && EVP_DigestUpdate(md.get(), seed.data(), seed.size()) != 1)
        return false;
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
    ex->hello = KxMessage(MethodCode(method), der);
    ex->own = std::move(own);
    return true;
}

bool FinishExchange(const Bytes& answer, const std::string& seed, ClientExchange* ex,
                    std::string* why) {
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
    if (!PrepareHello(method, curve, ex))
        return fail("no client key");
    TcpClient conn;
    if (!conn.Connect(port))
        return fail("cannot connect");
    if (!conn.SendAll(ex->hello))
        return fail("cannot send the hello");
    bool ended = false;
    const Bytes answer = conn.ReceiveUntilClosed(timeoutMs, &ended);
    if (!ended)
        return fail("the server did not close the connection");
    return FinishExchange(answer, seed, ex, why);
}

std::string Hex(const Bytes& bytes) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string s;
    for (uint8_t b : bytes) {
        s.push_back(kDigits[b >> 4]);
        s.push_back(kDigits[b & 0x0F]);
    }
    return s;
}

std::string Hex(const std::string& bytes) {
    return Hex(Bytes(bytes.begin(), bytes.end()));
}

bool Base64Decode(const std::string& text, Bytes* out) {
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

// TolvaneerFloor: the floor against which the programs' processes are measured. One process
// on the same libcrypto that does exactly the cryptography of one server run and nothing
// else: decode the client's public key (and check it for DH and EC), generate the own key
// pair, encode its public key, derive the raw shared value and hash it with SHA-256. No
// sockets, no files written, no console output.
//
//   TolvaneerFloor METHOD PEER.der        one run (METHOD: DH, EC, X25519 or X448)
//   TolvaneerFloor -peer METHOD PEER.der  writes a public key of METHOD to PEER.der (set-up)
//
// Exit code 0 on success, 1 on a usage error, 2 when a library step fails.
#include <openssl/dh.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/sha.h>
#include <openssl/x509.h>

#include <cstdio>
#include <cstring>

namespace {

enum class Method { kDH, kEC, kX25519, kX448, kNone };

Method ParseMethod(const char* name) {
    if (std::strcmp(name, "DH") == 0)
        return Method::kDH;
    if (std::strcmp(name, "EC") == 0)
        return Method::kEC;
    if (std::strcmp(name, "X25519") == 0)
        return Method::kX25519;
    if (std::strcmp(name, "X448") == 0)
        return Method::kX448;
    return Method::kNone;
}

// Owns one EVP_PKEY and one EVP_PKEY_CTX for the length of a scope.
struct Key {
    EVP_PKEY* key = nullptr;
    ~Key() { EVP_PKEY_free(key); }
};
struct Ctx {
    EVP_PKEY_CTX* ctx = nullptr;
    ~Ctx() { EVP_PKEY_CTX_free(ctx); }
};

// The method's parameters (DH group or EC curve) as a key without a key pair; true with
// params->key null for X25519 and X448, which have none.
bool MakeParameters(Method method, Key* params) {
    if (method == Method::kDH) {
        DH* dh = DH_get_2048_256();
        if (dh == nullptr)
            return false;
        params->key = EVP_PKEY_new();
        const bool ok = params->key != nullptr && EVP_PKEY_set1_DH(params->key, dh) == 1;
        DH_free(dh);
        return ok;
    }
    if (method == Method::kEC) {
        Ctx gen;
        gen.ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_EC, nullptr);
        if (gen.ctx == nullptr)
            return false;
        return EVP_PKEY_paramgen_init(gen.ctx) == 1 &&
               EVP_PKEY_CTX_set_ec_paramgen_curve_nid(gen.ctx, NID_X9_62_prime256v1) > 0 &&
               EVP_PKEY_paramgen(gen.ctx, &params->key) == 1;
    }
    return true;
}

bool GenerateKey(Method method, Key* out) {
    Key params;
    if (!MakeParameters(method, &params))
        return false;
    Ctx gen;
    if (params.key != nullptr) {
        gen.ctx = EVP_PKEY_CTX_new(params.key, nullptr);
    } else {
        gen.ctx =
            EVP_PKEY_CTX_new_id(method == Method::kX448 ? EVP_PKEY_X448 : EVP_PKEY_X25519, nullptr);
    }
    if (gen.ctx == nullptr)
        return false;
    return EVP_PKEY_keygen_init(gen.ctx) == 1 && EVP_PKEY_keygen(gen.ctx, &out->key) == 1;
}

int WritePeer(Method method, const char* path) {
    Key key;
    if (!GenerateKey(method, &key))
        return 2;
    unsigned char* der = nullptr;
    const int len = i2d_PUBKEY(key.key, &der);
    if (len <= 0)
        return 2;
    FILE* f = std::fopen(path, "wb");
    bool ok = f != nullptr &&
              std::fwrite(der, 1, static_cast<size_t>(len), f) == static_cast<size_t>(len);
    if (f != nullptr && std::fclose(f) != 0)
        ok = false;
    OPENSSL_free(der);
    return ok ? 0 : 2;
}

int RunOnce(Method method, const char* path) {
    unsigned char peerDer[4096];
    FILE* f = std::fopen(path, "rb");
    if (f == nullptr)
        return 2;
    const size_t peerLen = std::fread(peerDer, 1, sizeof peerDer, f);
    std::fclose(f);

    // The client's key, as the server takes it in.
    Key peer;
    const unsigned char* p = peerDer;
    peer.key = d2i_PUBKEY(nullptr, &p, static_cast<long>(peerLen));
    if (peer.key == nullptr)
        return 2;
    if (method == Method::kDH || method == Method::kEC) {
        Ctx check;
        check.ctx = EVP_PKEY_CTX_new(peer.key, nullptr);
        if (check.ctx == nullptr || EVP_PKEY_public_check(check.ctx) != 1)
            return 2;
    }

    // The own key pair and the encoding of its public key for the answer.
    Key own;
    if (!GenerateKey(method, &own))
        return 2;
    unsigned char* ownDer = nullptr;
    const int ownLen = i2d_PUBKEY(own.key, &ownDer);
    OPENSSL_free(ownDer);
    if (ownLen <= 0)
        return 2;

    // The raw shared value and its SHA-256.
    Ctx derive;
    derive.ctx = EVP_PKEY_CTX_new(own.key, nullptr);
    if (derive.ctx == nullptr || EVP_PKEY_derive_init(derive.ctx) != 1 ||
        EVP_PKEY_derive_set_peer(derive.ctx, peer.key) != 1) {
        return 2;
    }
    unsigned char raw[256];
    size_t rawLen = sizeof raw;
    if (EVP_PKEY_derive(derive.ctx, raw, &rawLen) != 1)
        return 2;
    unsigned char secret[SHA256_DIGEST_LENGTH];
    if (SHA256(raw, rawLen, secret) == nullptr)
        return 2;
    OPENSSL_cleanse(raw, sizeof raw);
    OPENSSL_cleanse(secret, sizeof secret);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "-peer") == 0) {
        const Method method = ParseMethod(argv[2]);
        if (method == Method::kNone)
            return 1;
        return WritePeer(method, argv[3]);
    }
    if (argc != 3) {
        std::fprintf(stderr, "Usage: TolvaneerFloor [-peer] DH|EC|X25519|X448 PEER.der\n");
        return 1;
    }
    const Method method = ParseMethod(argv[1]);
    if (method == Method::kNone)
        return 1;
    return RunOnce(method, argv[2]);
}

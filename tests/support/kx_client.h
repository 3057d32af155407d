// The tests' own key-exchange client, written straight on OpenSSL's EVP calls and independent of
// the program's code: it makes an ephemeral key for a method, builds and parses KX messages
// (tag "KX", two-letter method code, big-endian 16-bit length, DER SubjectPublicKeyInfo), and
// derives the expected secret itself: the raw shared value from EVP_PKEY_derive (DH without
// padding, EC the x-coordinate at the field's length, X25519/X448 as RFC 7748), then SHA-256 over
// that value followed by the seed's bytes.
//
// Plain functions and values; PKeyPtr owns one library key, ClientExchange owns the keys and
// bytes of one exchange. Nothing is shared between threads. Unless said otherwise, a fallible
// call returns false and leaves its outputs untouched on failure.
#ifndef TOLVANEER_TESTS_SUPPORT_KX_CLIENT_H_
#define TOLVANEER_TESTS_SUPPORT_KX_CLIENT_H_

#include <openssl/evp.h>
#include <stdint.h>

#include <memory>
#include <string>

#include "tests/support/loopback.h"

namespace blackbox {

// The deleter that frees a library object of type T with its own free function.
template <typename T, void (*Free)(T*)>
struct FreeWith {
    void operator()(T* object) const { Free(object); }
};
using PKeyPtr = std::unique_ptr<EVP_PKEY, FreeWith<EVP_PKEY, EVP_PKEY_free>>;

enum class KxMethod { kDH, kEC, kX25519, kX448 };

// The method's code on the wire: "DH", "EC", "X2", "X4".
const char* MethodCode(KxMethod method);

// A fresh key pair: DH of the X9.42 type on the RFC 5114 2048-bit group with 256-bit subgroup
// (DH_get_2048_256), EC on the named curve `curve` (a library short name), X25519 or X448.
bool GenerateKey(KxMethod method, const std::string& curve, PKeyPtr* out);

// The public key of such a fresh key pair as a DER SubjectPublicKeyInfo (the pair is dropped).
bool FreshPublicDer(KxMethod method, const std::string& curve, Bytes* der);

// Public-only X9.42 DH keys on the RFC 5114 group whose public value the library's public-key
// check refuses: 1, p - 1, and 2 (inside the range but outside the order-q subgroup).
enum class ForgedDh { kOne, kPMinusOne, kTwo };
bool MakeForgedDhKey(ForgedDh which, PKeyPtr* out);

// A public-only DH key with a modulus of `bits` bits (a random odd number with its top bit set,
// not a prime: nothing is generated), generator 2 and public value 2^(bits-1) + 3. With
// `x942` it is an X9.42 key whose q is p - 2, so that the library's public-key check raises
// the public value to a power as long as the modulus; otherwise a PKCS#3 key (p and g only).
// A 32768-bit one costs seconds of CPU in that check.
bool MakeHugeDhKey(int bits, bool x942, PKeyPtr* out);

// The cofactor in an explicit-parameter EC key: the curve's own, left out of the encoding
// (the field is optional), or replaced by the order of the base point.
enum class ExplicitCofactor { kCorrect, kMissing, kOrder };

// A fresh key pair on the named curve `curve` (*key, with its private key) and its public key
// as a DER SubjectPublicKeyInfo whose algorithm parameters spell the curve out (ECParameters:
// field, coefficients, base point, order, cofactor as `cofactor` says) instead of naming it.
bool MakeExplicitEcKey(const std::string& curve, ExplicitCofactor cofactor, PKeyPtr* key,
                       Bytes* der);

// An EC public key on the named curve from its affine coordinates (big-endian bytes) as a DER
// SubjectPublicKeyInfo in named-curve form with the point uncompressed: 0x04, X, Y, each
// padded to the field's length. The coordinates are not checked, so points off the curve or
// out of range can be written; false only when the curve is unknown or a coordinate is longer
// than the field (leading zero bytes aside).
bool EcPublicDer(const std::string& curve, const Bytes& x, const Bytes& y, Bytes* der);

// An EC key pair on the named curve from its private scalar (big-endian bytes); the public
// point is computed. False when the curve is unknown or the scalar is not in range.
bool EcKeyFromPrivate(const std::string& curve, const Bytes& scalar, PKeyPtr* out);

// True when `key` is an X9.42 DH key whose p, g and q are those of DH_get_2048_256.
bool IsRfc5114DhKey(EVP_PKEY* key);

// DER SubjectPublicKeyInfo of a key's public part (i2d_PUBKEY), and back (d2i_PUBKEY; bytes
// after the structure are allowed).
bool EncodePublic(EVP_PKEY* key, Bytes* der);
bool DecodePublic(const Bytes& der, PKeyPtr* out);

// A KX message with any tag, code and announced length (low 16 bits used), then `payload`.
Bytes KxMessage(const std::string& tag, const std::string& code, uint32_t announced,
                const Bytes& payload);
// A well-formed KX message: "KX", code, the payload's length, the payload.
Bytes KxMessage(const std::string& code, const Bytes& payload);

// Reads one KX message from `conn` within timeoutMs: the 6-byte header, then as many key bytes
// as it announces. True: *message holds the whole message. False: *message is unchanged.
bool ReceiveKxMessage(TcpClient& conn, int32_t timeoutMs, Bytes* message);

// Splits a received KX message. True when it is "KX", a 2-byte code and exactly as many key
// bytes as announced.
bool ParseKxMessage(const Bytes& message, std::string* code, Bytes* der);

// The raw shared value of own's private key and peer's public key (EVP_PKEY_derive, no KDF, no
// padding set).
bool DeriveRaw(EVP_PKEY* own, EVP_PKEY* peer, Bytes* raw);

// SHA-256 over `raw` followed by the bytes of `seed` (nothing for an empty seed).
bool SecretFrom(const Bytes& raw, const std::string& seed, Bytes* secret);

// One side of an exchange as a well-behaved client does it.
struct ClientExchange {
    PKeyPtr own;        // the client's key pair
    Bytes hello;        // the message the client sends
    Bytes answer;       // everything the server sent back
    PKeyPtr serverKey;  // decoded from the answer
    std::string serverCode;
    Bytes raw;     // raw shared value
    Bytes secret;  // the 32-byte secret both sides should hold
};

// Generates the client's key and its KX message for `method`. True: ex->own and ex->hello set.
bool PrepareHello(KxMethod method, const std::string& curve, ClientExchange* ex);

// Takes the server's answer, decodes it and derives the secret with ex->own. True: answer,
// serverCode, serverKey, raw and secret of ex are set. False: ex is unchanged and `why`
// (optional) says what failed.
bool FinishExchange(const Bytes& answer, const std::string& seed, ClientExchange* ex,
                    std::string* why = nullptr);

// Connects to 127.0.0.1:port, sends the hello in one piece, reads the answer until the server
// closes (up to timeoutMs) and derives the secret. True: ex is complete. False: `why` says
// which step failed, and ex may hold the client's key and hello but no answer.
bool RunClient(uint16_t port, KxMethod method, const std::string& curve, const std::string& seed,
               ClientExchange* ex, std::string* why = nullptr, int32_t timeoutMs = 15000);

// Hexadecimal text of bytes, for comparisons that print readably.
using test_support::Hex;
using test_support::HexCase;

// Base64 of bytes as one unbroken text with padding (EVP_EncodeBlock), and back: decoding of
// one unbroken text (EVP_DecodeBlock), with its padding removed.
std::string Base64Encode(const Bytes& bytes);
bool Base64Decode(const std::string& text, Bytes* out);

}  // namespace blackbox

#endif  // TOLVANEER_TESTS_SUPPORT_KX_CLIENT_H_

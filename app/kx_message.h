// The KX message: the one message that each side of an exchange sends once.
//
//   offset 0  2 bytes  tag "KX"
//   offset 2  2 bytes  method code "DH", "EC", "X2" or "X4"
//   offset 4  2 bytes  key length L, unsigned, most significant byte first
//   offset 6  L bytes  the sender's public key, a DER SubjectPublicKeyInfo
//
// These functions are shared by the server and the client, so that both build and check
// messages the same way. They keep no state; callers own every object they pass.
#ifndef TOLVANEER_APP_KX_MESSAGE_H_
#define TOLVANEER_APP_KX_MESSAGE_H_

#include <cstdint>

#include "app/exit_codes.h"
#include "shared/autobuff/autobuff.h"
#include "shared/kelvane-11/pkey.h"
#include "shared/porvick/sock.h"

enum class KxMethod { kDH, kEC, kX25519, kX448 };

constexpr int32_t kKxHeaderSize = 6;

// The two-character code of a method: "DH", "EC", "X2" or "X4".
const char* KxMethodCode(KxMethod method);

// The outcome of checking a received message, first failing check first. The values are the
// exit codes that the programs report for them (exit_codes.h).
enum class KxStatus {
    kOk = kExitOk,
    kNotEnoughData = kExitNotEnoughData,            // fewer than 6 header bytes
    kUnexpectedProtocol = kExitUnexpectedProtocol,  // tag is not "KX"
    kUnexpectedMethod = kExitUnexpectedMethod,      // code is none of the four
    kMethodMismatch = kExitMethodMismatch,          // code of another method than the receiver's
    kInvalidDataLength = kExitInvalidDataLength,    // fewer key bytes than announced
    kUndecodableKey = kExitUndecodableKey,          // the key bytes hold no decodable public key
    kRefusedKey = kExitRefusedKey,                  // no context on it, or the key check failed
};

// The console message for a failed check ("Not enough data", ..., "Invalid data").
const char* KxStatusMessage(KxStatus status);

// Checks the tag and the method code of a 6-byte header against the receiver's own method.
// On kOk, *keyLength holds the announced key length; otherwise it is not written.
KxStatus CheckKxHeader(const uint8_t* header, KxMethod own, uint16_t* keyLength);

// Receives and checks one message on sock: the header with one Receive, the key bytes with a
// second one, then decodes the key into peer and makes ctx a context on it. For DH and EC the
// public key is checked when it has the type and size of ownKey (the receiver's own key pair,
// Kelvane::SameKeyKind); a key of another kind skips that costly check and is refused by the
// derivation instead, so the work a sender can cause stays bounded by the receiver's method.
// On kOk, peer holds the sender's key and ctx a context on it. On kUndecodableKey peer is
// unchanged; the library's errors stay queued for the caller.
KxStatus ReceiveKxMessage(Porvick::xSock& sock, KxMethod own, const Kelvane::PKey& ownKey,
                          Kelvane::PKey& peer, Kelvane::PKeyCtx& ctx);

// The outcome of building a message; the values are the programs' exit codes (exit_codes.h).
enum class KxBuildStatus {
    kOk = kExitOk,
    kNoPublicKey = kExitNoPublicKey,  // the own public key could not be encoded
    kNoRoom = kExitNoRoom,            // the message does not fit its buffer
};

// Encodes own's public key into der and builds the whole message in msg (6 + der's length
// bytes, NUL after them). msg's earlier content is replaced; on kNoRoom it is kept as it was.
KxBuildStatus BuildKxMessage(const Kelvane::PKey& own, KxMethod method, AutoBuff& der,
                             AutoBuff& msg);

#endif  // TOLVANEER_APP_KX_MESSAGE_H_

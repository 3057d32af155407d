/*
 * Builds and parses the KX message. A received message goes through ReceiveKxMessage: a read of
 * the fixed 6-byte header, CheckKxHeader on its tag and method code, a second read of the
 * announced key bytes, DER decoding, and for DH and EC a public-key check, each with its own
 * KxStatus. BuildKxMessage writes the header into a buffer reserved for the whole message.
 * kMethodCodes maps methods to wire codes in both directions.
 */
#include "app/kx_message.h"

#include <cstring>

namespace {

// Each method with its two-letter code on the wire, in the order in which a received code is
// matched.
struct MethodCode {
    KxMethod method;
    // Three chars hold the two code letters plus a terminating NUL, so an entry's code also serves
    // as a C string for KxMethodCode.
    char code[3];
};
constexpr MethodCode kMethodCodes[] = {{KxMethod::kDH, "DH"},
                                       {KxMethod::kEC, "EC"},
                                       {KxMethod::kX25519, "X2"},
                                       {KxMethod::kX448, "X4"}};

bool NeedsPublicCheck(KxMethod method) {
    return method == KxMethod::kDH || method == KxMethod::kEC;
}

}  // namespace

const char* KxMethodCode(KxMethod method) {
    for (const MethodCode& entry : kMethodCodes) {
        if (entry.method == method)
            return entry.code;
    }
    return "";
}

const char* KxStatusMessage(KxStatus status) {
    switch (status) {
        case KxStatus::kOk:
            return "";
        case KxStatus::kNotEnoughData:
            return "Not enough data";
        case KxStatus::kUnexpectedProtocol:
            return "Unexpected protocol";
        case KxStatus::kUnexpectedMethod:
            return "Unexpected method";
        case KxStatus::kMethodMismatch:
            return "Method mismatch";
        case KxStatus::kInvalidDataLength:
            return "Invalid data length";
        case KxStatus::kUndecodableKey:
        case KxStatus::kRefusedKey:
            return "Invalid data";
    }
    return "";
}

KxStatus CheckKxHeader(const uint8_t* header, KxMethod own, uint16_t* keyLength) {
    if (header[0] != 'K' || header[1] != 'X')
        return KxStatus::kUnexpectedProtocol;
    // The first of the four codes that equals the received one must be the receiver's own.
    for (const MethodCode& entry : kMethodCodes) {
        if (std::memcmp(header + 2, entry.code, 2) == 0) {
            if (entry.method != own)
                return KxStatus::kMethodMismatch;
            *keyLength = static_cast<uint16_t>((header[4] << 8) | header[5]);
            return KxStatus::kOk;
        }
    }
    return KxStatus::kUnexpectedMethod;
}

KxStatus ReceiveKxMessage(Porvick::xSock& sock, KxMethod own, const Kelvane::PKey& ownKey,
                          Kelvane::PKey& peer, Kelvane::PKeyCtx& ctx) {
    if (sock.Receive(kKxHeaderSize) != kKxHeaderSize)
        return KxStatus::kNotEnoughData;

    uint16_t keyLength = 0;
    const KxStatus header = CheckKxHeader(sock.RecvData(), own, &keyLength);
    if (header != KxStatus::kOk)
        return header;

    // A length of 0 reads nothing: the header bytes left in the buffer then fail to decode.
    if (sock.Receive(keyLength) != keyLength)
        return KxStatus::kInvalidDataLength;

    if (!peer.FromDer(sock.RecvData(), sock.RecvLen()))
        return KxStatus::kUndecodableKey;
    if (!ctx.NewFromKey(peer))
        return KxStatus::kRefusedKey;
    // SameKeyKind comes before CheckPublic in the && chain, so a peer key of another type or size
    // never reaches the check. Only a CheckPublic result other than 1 refuses the key.
    if (NeedsPublicCheck(own) && Kelvane::SameKeyKind(ownKey, peer) && ctx.CheckPublic() != 1)
        return KxStatus::kRefusedKey;
    return KxStatus::kOk;
}

KxBuildStatus BuildKxMessage(const Kelvane::PKey& own, KxMethod method, AutoBuff& der,
                             AutoBuff& msg) {
    own.ToDer(der);
    if (der.Data() == nullptr || der.Len() < 1)
        return KxBuildStatus::kNoPublicKey;

    const int32_t derLen = der.Len();
    // The extra byte is room for the NUL after the message; with a 91-byte DER key this reserves 6
    // + 91 + 1 = 98 bytes.
    if (!msg.Reserve(kKxHeaderSize + derLen + 1, true))
        return KxBuildStatus::kNoRoom;

    // Room is reserved, so the steps below are not expected to fail.
    if (!msg.Assign("KX", 2) || !msg.Append(KxMethodCode(method), 2))
        return KxBuildStatus::kNoRoom;
    // Bytes 4 and 5 are written directly, past the 4 bytes appended so far. The reserve above
    // makes sure they exist, and SetLen then counts them in the length.
    msg.Data()[4] = static_cast<uint8_t>(derLen >> 8);
    msg.Data()[5] = static_cast<uint8_t>(derLen & 0xFF);
    msg.SetLen(kKxHeaderSize);
    if (!msg.Append(der.Data(), derLen))
        return KxBuildStatus::kNoRoom;
    return KxBuildStatus::kOk;
}

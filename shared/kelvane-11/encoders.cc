#include "kelvane-11/encoders.h"

#include <cmath>

namespace Kelvane {

namespace {

constexpr char kBase64Alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The largest input whose base64 text still has a signed 32-bit length (4 * 536870911).
constexpr int32_t kBase64MaxInput = 1610612733;
// The largest input whose hex text still has a signed 32-bit length.
constexpr int32_t kHexMaxInput = INT32_MAX / 2;

char HexDigit(unsigned value) {
    return static_cast<char>(value < 10 ? '0' + value : 'A' + (value - 10));
}

bool SameAddress(const char* out, const uint8_t* in) {
    return static_cast<const void*>(out) == static_cast<const void*>(in);
}

}  // namespace

int32_t Base64Size(int32_t n) {
    if (n < 0 || n > kBase64MaxInput) {
        return 0;
    }
    return static_cast<int32_t>(std::ceil(n / 3.0) * 4.0);
}

int32_t Base64Encode(char* out, int32_t outCapacity, const uint8_t* in, int32_t inLength) {
    if (out == nullptr || in == nullptr || SameAddress(out, in) || inLength < 1 ||
        inLength > kBase64MaxInput || outCapacity < Base64Size(inLength)) {
        return 0;
    }
    int32_t length = ((inLength - 1) / 3) * 4 + 4;
    char* cursor = out;
    for (int32_t i = 0; i < inLength; i += 3) {
        int32_t remaining = inLength - i;
        unsigned b0 = in[i];
        unsigned b1 = remaining > 1 ? in[i + 1] : 0;
        unsigned b2 = remaining > 2 ? in[i + 2] : 0;
        cursor[0] = kBase64Alphabet[b0 >> 2];
        cursor[1] = kBase64Alphabet[((b0 & 0x03) << 4) | (b1 >> 4)];
        cursor[2] = remaining == 1 ? '=' : kBase64Alphabet[((b1 & 0x0F) << 2) | (b2 >> 6)];
        cursor[3] = remaining < 3 ? '=' : kBase64Alphabet[b2 & 0x3F];
        cursor += 4;
    }
    if (outCapacity > length) {
        out[length] = '\0';
    }
    return length;
}

int32_t Base64EncodeBuff(AutoBuff& out, const AutoBuff& in) {
    out.Clear();
    if (in.Data() == nullptr || in.Len() < 1) {
        return 0;
    }
    // Room for the text and its NUL from the start: a growth afterwards would release a block
    // holding the text (the base64 of a secret, for instance) to the heap as it is.
    const int32_t length = Base64Size(in.Len());
    if (length < 1 || !out.Reserve(length + 1, false)) {  // at most 2147483644 + 1
        return 0;
    }
    const int32_t result =
        Base64Encode(reinterpret_cast<char*>(out.Data()), out.Capacity(), in.Data(), in.Len());
    if (result != length) {
        out.Clear();
        return 0;
    }
    out.SetLen(result);
    out.Data()[result] = 0;  // Base64Encode wrote it already; the content ends there
    return result;
}

int32_t HexEncode(char* out, int32_t outCapacity, const uint8_t* in, int32_t inLength) {
    if (in == nullptr || out == nullptr || inLength < 1 || SameAddress(out, in) ||
        inLength > kHexMaxInput || outCapacity < 2 * inLength) {
        return 0;
    }
    for (int32_t i = 0; i < inLength; ++i) {
        out[2 * i] = HexDigit(in[i] >> 4);
        out[2 * i + 1] = HexDigit(in[i] & 0x0F);
    }
    if (outCapacity > 2 * inLength) {
        out[2 * inLength] = '\0';
    }
    return 2 * inLength;
}

int32_t HexEncode8(AutoBuff& out, const uint8_t* in) {
    out.Clear();
    if (in == nullptr) {
        return 0;
    }
    if (!out.Reserve(17, false)) {
        return 0;
    }
    const int32_t result = HexEncode(reinterpret_cast<char*>(out.Data()), out.Capacity(), in, 8);
    if (result != 16) {
        out.Clear();
        return 0;
    }
    out.SetLen(result);
    out.Data()[result] = 0;
    return result;
}

}  // namespace Kelvane

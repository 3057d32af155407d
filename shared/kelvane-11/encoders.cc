#include "shared/kelvane-11/encoders.h"

#include <openssl/crypto.h>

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

bool SameAddress(const void* out, const void* in) {
    return out == in;
}

// The value of a base64 character, -1 for one outside the alphabet ("=" included).
int Base64Value(char c) {
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

// The byte count of a canonical base64 text, or 0 when the text is not canonical.
int32_t CanonicalBase64Bytes(const char* in, int32_t inLength) {
    if (inLength < 4 || inLength % 4 != 0) {
        return 0;
    }
    const int32_t pads = in[inLength - 1] != '=' ? 0 : (in[inLength - 2] != '=' ? 1 : 2);
    for (int32_t i = 0; i < inLength - pads; ++i) {
        if (Base64Value(in[i]) < 0) {
            return 0;
        }
    }
    // The last character before the padding carries bits beyond the data: 4 of them before
    // "==", 2 before "=". The encoder writes them as zero, and only that text is accepted.
    const int32_t lastValue = Base64Value(in[inLength - pads - 1]);
    if ((pads == 2 && (lastValue & 0x0F) != 0) || (pads == 1 && (lastValue & 0x03) != 0)) {
        return 0;
    }
    return inLength / 4 * 3 - pads;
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

int32_t Base64Decode(uint8_t* out, int32_t outCapacity, const char* in, int32_t inLength) {
    if (out == nullptr || in == nullptr || SameAddress(out, in) || inLength < 1) {
        return 0;
    }
    // Checked whole before the first byte is written, so a refused text leaves out untouched.
    const int32_t length = CanonicalBase64Bytes(in, inLength);
    if (length < 1 || outCapacity < length) {
        return 0;
    }
    int32_t written = 0;
    for (int32_t i = 0; i < inLength; i += 4) {
        // "=" counts as 0: the bytes it stands for are not written.
        uint32_t group = 0;
        for (int32_t k = 0; k < 4; ++k) {
            const int value = Base64Value(in[i + k]);
            group = (group << 6) | static_cast<uint32_t>(value < 0 ? 0 : value);
        }
        for (int32_t k = 0; k < 3 && written < length; ++k) {
            out[written++] = static_cast<uint8_t>(group >> (16 - 8 * k));
        }
    }
    return length;
}

int32_t Base64DecodeBuff(AutoBuff& out, const AutoBuff& in) {
    if (out.Data() != nullptr) {
        OPENSSL_cleanse(out.Data(), static_cast<size_t>(out.Capacity()));
    }
    out.Clear();
    if (in.Data() == nullptr || in.Len() < 1) {
        return 0;
    }
    const char* text = reinterpret_cast<const char*>(in.Data());
    const int32_t length = CanonicalBase64Bytes(text, in.Len());
    if (length < 1 || !out.Reserve(length + 1, false)) {
        return 0;
    }
    const int32_t result = Base64Decode(out.Data(), out.Capacity(), text, in.Len());
    out.SetLen(result);
    if (!out.Terminate()) {  // the reserve left room for the NUL: not expected
        OPENSSL_cleanse(out.Data(), static_cast<size_t>(out.Capacity()));
        out.Clear();
        return 0;
    }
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

// libFuzzer harness: the base64 and hex encoders, differentially against OpenSSL's own base64
// (EVP_EncodeBlock) and a reference hex written here, and the base64 decoder on the same bytes
// read as a text.
//
// Input: one byte whose value picks the output capacity around the text length (-4 to +3),
// then the bytes to encode. Every output area is a block of exactly the capacity given, so
// any write past it is caught; a refused call must leave the area untouched, an accepted one
// must match the reference and write the NUL only when there is room for it. The AutoBuff
// wrappers must give the same text, NUL-terminated, or fail with an empty output. The decoder
// must accept a text exactly when it is canonical (the library decodes it, and the library's
// encoder writes it back unchanged), and then give the library's bytes; a refusal or a short
// area leaves the area untouched.
#include <openssl/evp.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "shared/autobuff/autobuff.h"
#include "shared/kelvane-11/encoders.h"

namespace {

constexpr char kCanary = '\x5A';

void Fail(const char* what) {
    std::fprintf(stderr, "encoders: %s\n", what);
    std::abort();
}

std::string ReferenceBase64(const uint8_t* in, int32_t n) {
    std::vector<unsigned char> out(static_cast<size_t>(4 * ((n + 2) / 3) + 1));
    const int length = EVP_EncodeBlock(out.data(), in, n);
    return std::string(reinterpret_cast<const char*>(out.data()), static_cast<size_t>(length));
}

std::string ReferenceHex(const uint8_t* in, int32_t n) {
    std::string text;
    for (int32_t i = 0; i < n; ++i) {
        char two[3];
        std::snprintf(two, sizeof two, "%02X", in[i]);
        text += two;
    }
    return text;
}

using RawEncoder = int32_t (*)(char*, int32_t, const uint8_t*, int32_t);

// Runs one raw encoder with the capacity `capacity` on a block of exactly that size.
void CheckRaw(RawEncoder encode, const std::string& expected, int32_t capacity, const uint8_t* in,
              int32_t n) {
    const int32_t length = static_cast<int32_t>(expected.size());
    std::vector<char> area(static_cast<size_t>(capacity > 0 ? capacity : 0), kCanary);
    char* out = capacity > 0 ? area.data() : nullptr;
    const int32_t result = encode(out, capacity, in, n);
    const bool fits = n >= 1 && capacity >= length;
    if (!fits) {
        if (result != 0)
            Fail("a call without room did not fail");
        for (char c : area) {
            if (c != kCanary)
                Fail("a refused call wrote");
        }
        return;
    }
    if (result != length)
        Fail("wrong text length");
    if (std::memcmp(out, expected.data(), expected.size()) != 0)
        Fail("text differs");
    if (capacity > length && out[length] != '\0')
        Fail("no NUL though there was room");
    for (int32_t i = length + 1; i < capacity; ++i) {
        if (area[static_cast<size_t>(i)] != kCanary)
            Fail("wrote past the text and its NUL");
    }
}

// The bytes of a canonical base64 text, decoded by the library; false when it is not one.
bool ReferenceDecode(const std::string& text, std::string* bytes) {
    if (text.empty() || text.size() % 4 != 0)
        return false;
    std::vector<unsigned char> out(text.size() / 4 * 3 + 1);
    const int decoded =
        EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                        static_cast<int>(text.size()));
    if (decoded < 0)
        return false;
    // The library counts the padding as zero bytes: drop one per "=".
    size_t pads = 0;
    for (size_t i = text.size(); i > 0 && text[i - 1] == '='; --i)
        ++pads;
    if (pads > 2 || static_cast<size_t>(decoded) <= pads)
        return false;
    const size_t length = static_cast<size_t>(decoded) - pads;
    if (ReferenceBase64(out.data(), static_cast<int32_t>(length)) != text)
        return false;
    bytes->assign(reinterpret_cast<const char*>(out.data()), length);
    return true;
}

void CheckDecode(const std::string& text, int32_t delta) {
    std::string expected;
    const bool canonical = ReferenceDecode(text, &expected);
    const int32_t length = static_cast<int32_t>(expected.size());
    const int32_t capacity = (canonical ? length : static_cast<int32_t>(text.size())) + delta;
    std::vector<uint8_t> area(static_cast<size_t>(capacity > 0 ? capacity : 0),
                              static_cast<uint8_t>(kCanary));
    uint8_t* out = capacity > 0 ? area.data() : nullptr;
    const int32_t result =
        Kelvane::Base64Decode(out, capacity, text.data(), static_cast<int32_t>(text.size()));
    if (!canonical || capacity < length) {
        if (result != 0)
            Fail("the decoder accepted a text that is not canonical, or had no room");
        for (uint8_t c : area) {
            if (c != static_cast<uint8_t>(kCanary))
                Fail("a refused decode wrote");
        }
        return;
    }
    if (result != length || std::memcmp(out, expected.data(), expected.size()) != 0)
        Fail("decoded bytes differ");
    for (int32_t i = length; i < capacity; ++i) {
        if (area[static_cast<size_t>(i)] != static_cast<uint8_t>(kCanary))
            Fail("the decoder wrote past its bytes");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 60000)
        return 0;
    const int32_t delta = static_cast<int32_t>(data[0] % 8) - 4;
    const uint8_t* in = data + 1;
    const int32_t n = static_cast<int32_t>(size - 1);

    const std::string base64 = n > 0 ? ReferenceBase64(in, n) : std::string();
    const std::string hex = ReferenceHex(in, n);
    if (Kelvane::Base64Size(n) != static_cast<int32_t>(base64.size()))
        Fail("Base64Size differs");
    if (Kelvane::Base64Size(-1 - n) != 0)
        Fail("Base64Size of a negative count");

    CheckRaw(Kelvane::Base64Encode, base64, static_cast<int32_t>(base64.size()) + delta, in, n);
    CheckRaw(Kelvane::HexEncode, hex, static_cast<int32_t>(hex.size()) + delta, in, n);

    // The same area for input and output is refused.
    if (n > 0) {
        std::vector<uint8_t> same(in, in + n);
        same.resize(static_cast<size_t>(2 * n + 8));
        if (Kelvane::Base64Encode(reinterpret_cast<char*>(same.data()),
                                  static_cast<int32_t>(same.size()), same.data(), n) != 0 ||
            Kelvane::HexEncode(reinterpret_cast<char*>(same.data()),
                               static_cast<int32_t>(same.size()), same.data(), n) != 0) {
            Fail("encoding in place was accepted");
        }
    }

    // The AutoBuff wrappers: the text and a NUL, or a failure with an empty output.
    AutoBuff input;
    AutoBuff text;
    if (!text.Assign("old", 3))
        return 0;
    if (n > 0 && !input.Assign(in, n))
        return 0;
    const int32_t result = Kelvane::Base64EncodeBuff(text, input);
    if (result != 0) {
        if (result != static_cast<int32_t>(base64.size()) || text.Len() != result ||
            std::memcmp(text.Data(), base64.data(), base64.size()) != 0 ||
            text.Data()[result] != 0) {
            Fail("Base64EncodeBuff differs");
        }
    } else if (text.Len() != 0 || (n > 0 && Kelvane::Base64Size(n) + 1 <= AutoBuff::kLimit)) {
        Fail("Base64EncodeBuff failed or kept old content");
    }

    // The input read as a base64 text, and the reference text, which must decode back.
    CheckDecode(std::string(reinterpret_cast<const char*>(in), static_cast<size_t>(n)), delta);
    CheckDecode(base64, delta);

    if (n >= 8) {
        AutoBuff salt;
        if (Kelvane::HexEncode8(salt, in) != 16 || salt.Len() != 16 ||
            std::memcmp(salt.Data(), hex.data(), 16) != 0 || salt.Data()[16] != 0) {
            Fail("HexEncode8 differs");
        }
    }
    return 0;
}

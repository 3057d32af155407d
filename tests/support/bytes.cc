/*
 * Converts between byte strings and hex text. Hex writes two digits per byte, high nibble first.
 * FromHex pads an odd-length text with a leading zero, then reads it in pairs through DigitValue
 * and throws at the first character that is no digit.
 */
#include "tests/support/bytes.h"

#include <cctype>
#include <cstring>
#include <stdexcept>

namespace test_support {

namespace {

// The value of one hex digit of either case, or -1.
int DigitValue(char digit) {
    static const char kDigits[] = "0123456789abcdef";
    const char lower = static_cast<char>(std::tolower(static_cast<unsigned char>(digit)));
    // The null check keeps strchr from matching the string's own terminator, which would give '\0'
    // the value 16.
    const char* at = lower != '\0' ? std::strchr(kDigits, lower) : nullptr;
    return at != nullptr ? static_cast<int>(at - kDigits) : -1;
}

}  // namespace

Bytes BytesOf(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

std::string Hex(const void* bytes, size_t count, HexCase letters) {
    const char* digits = letters == HexCase::kUpper ? "0123456789ABCDEF" : "0123456789abcdef";
    const uint8_t* in = static_cast<const uint8_t*>(bytes);
    std::string text;
    text.reserve(2 * count);
    for (size_t i = 0; i < count; ++i) {
        // The high nibble comes first, so 0xAB gives "a" then "b" and 0x0F gives "0f".
        text += digits[in[i] >> 4];
        text += digits[in[i] & 0x0F];
    }
    return text;
}

std::string Hex(const Bytes& bytes, HexCase letters) {
    return Hex(bytes.data(), bytes.size(), letters);
}

std::string Hex(const std::string& bytes, HexCase letters) {
    return Hex(bytes.data(), bytes.size(), letters);
}

Bytes FromHex(const std::string& digits) {
    // Padding turns "abc" into "0abc", which reads as {0x0A, 0xBC}; it also keeps text[i + 1]
    // inside the text for every pair.
    const std::string text = digits.size() % 2 != 0 ? "0" + digits : digits;
    Bytes bytes;
    bytes.reserve(text.size() / 2);
    for (size_t i = 0; i < text.size(); i += 2) {
        const int high = DigitValue(text[i]);
        const int low = DigitValue(text[i + 1]);
        if (high < 0 || low < 0)
            throw std::invalid_argument("not a hex text: \"" + digits + "\"");
        bytes.push_back(static_cast<uint8_t>(high << 4 | low));
    }
    return bytes;
}

}  // namespace test_support

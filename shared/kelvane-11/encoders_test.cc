/*
 * Tests the base64 and hex encoders, the strict base64 decoder and their AutoBuff wrappers, mostly
 * as tables whose last field names the defect a failing row would reveal, shown through
 * SCOPED_TRACE. The Encode and Decode helpers wrap the raw calls in areas sized so that capacity
 * never causes a refusal, and the encoder's output is also checked against the library's
 * EVP_EncodeBlock. Output areas are pre-filled with '#' or 0xEE and compared in full afterwards,
 * so a refused call that writes anything, or a terminator written past the capacity, shows up as a
 * changed byte.
 */
#include "shared/kelvane-11/encoders.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/support/bytes.h"
#include "tests/support/cases.h"

namespace Kelvane {
namespace {

using test_support::AreaCall;
using test_support::BytesOf;
using test_support::Case;

// Reference text from the library's own encoder (standard alphabet, no line breaks).
std::string LibraryBase64(const std::vector<uint8_t>& in) {
    // EVP_EncodeBlock writes a NUL after the text, hence the extra byte: 4 input bytes need 4 * 2
    // + 1 = 9.
    std::vector<unsigned char> text(4 * ((in.size() + 2) / 3) + 1);
    // The returned count excludes that NUL, so the string holds just the text.
    int n = EVP_EncodeBlock(text.data(), in.data(), static_cast<int>(in.size()));
    return std::string(reinterpret_cast<char*>(text.data()), static_cast<size_t>(n));
}

std::string Encode(const std::vector<uint8_t>& in) {
    // One byte beyond Base64Size makes capacity exceed the text, so Base64Encode writes its NUL.
    // Empty input gives a 1-byte area, and Base64Encode returns 0 for it, so the result is an
    // empty string.
    std::vector<char> out(static_cast<size_t>(Base64Size(static_cast<int32_t>(in.size()))) + 1);
    int32_t n = Base64Encode(out.data(), static_cast<int32_t>(out.size()), in.data(),
                             static_cast<int32_t>(in.size()));
    return std::string(out.data(), static_cast<size_t>(n));
}

// The row 1610612733 gives ceil(1610612733 / 3) = 536870911 groups, 2147483644 characters; one
// byte more needs 536870912 groups, 2147483648 characters, past INT32_MAX.
TEST(KelvaneBase64Test, SizeTable) {
    // The input's length, and its text's.
    const Case<int32_t, int32_t> rows[] = {
        {-5, 0, "negative count not treated as nothing"},
        {0, 0, "empty input given a group"},
        {1, 4, "partial group not rounded up"},
        {2, 4, "partial group not rounded up"},
        {3, 4, "whole group counted twice"},
        {4, 8, "second group missing"},
        {32, 44, "secret-sized input sized wrongly"},
        {64, 88, "two-secret input sized wrongly"},
        {1610612733, 2147483644, "largest input in range lost to rounding"},
        {1610612734, 0, "text length past the 32-bit range not refused"},
        {INT32_MAX, 0, "text length past the 32-bit range not refused"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.defect);
        EXPECT_EQ(Base64Size(row.input), row.expected) << "n = " << row.input;
    }
}

// "ab" is 01100001 01100010: the 6-bit values 24, 22 and 8 (the last padded with two zero bits)
// give "YWI", and the missing third byte gives one "=".
TEST(KelvaneBase64Test, KnownTexts) {
    const Case<std::vector<uint8_t>, const char*> rows[] = {
        {BytesOf("abc"), "YWJj", "whole group encoded wrongly"},
        {BytesOf("ab"), "YWI=", "two-byte tail not padded with one '='"},
        {BytesOf("a"), "YQ==", "one-byte tail not padded with '=='"},
        // RFC 4648 section 10.
        {BytesOf("foobar"), "Zm9vYmFy", "groups not advanced correctly"},
        {BytesOf("fooba"), "Zm9vYmE=", "tail after whole groups wrong"},
        {BytesOf("foob"), "Zm9vYg==", "tail after whole groups wrong"},
        {{0xFB, 0xFF}, "+/8=", "URL-safe alphabet used instead of '+' and '/'"},
        {{0x00, 0x00, 0x00}, "AAAA", "zero bytes mistaken for the end"},
        {{0xFF, 0xFF, 0xFF}, "////", "input bytes read as signed"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.defect);
        EXPECT_EQ(Encode(row.input), row.expected);
    }
}

// Lengths 1 to 100 cover every remainder modulo 3 many times, so all three tail forms are compared
// with the library.
TEST(KelvaneBase64Test, MatchesLibraryEncoderForEveryLengthUpTo100) {
    std::vector<uint8_t> in;
    for (int i = 0; i < 100; ++i) {
        in.push_back(static_cast<uint8_t>(i * 37 + 11));
        SCOPED_TRACE(in.size());
        EXPECT_EQ(Encode(in), LibraryBase64(in));
    }
}

// 32 bytes are 10 whole groups plus 2 bytes, giving 44 characters and one pad; 64 bytes are 21
// groups plus 1 byte, giving 88 characters and two pads.
TEST(KelvaneBase64Test, SecretAndEnvelopeShapes) {
    std::string secret = Encode(std::vector<uint8_t>(32, 0xA5));
    ASSERT_EQ(secret.size(), 44u);
    EXPECT_EQ(secret[43], '=');
    EXPECT_NE(secret[42], '=') << "32 bytes must end in exactly one '='";
    std::string two = Encode(std::vector<uint8_t>(64, 0xA5));
    ASSERT_EQ(two.size(), 88u);
    EXPECT_EQ(two.substr(86), "==");
    EXPECT_NE(two[85], '=') << "64 bytes must end in exactly two '='";

    // The first 10 characters cover 60 bits: bytes 0 to 6 and the high nibble of byte 7. They
    // therefore depend only on "Salted__", not on the 9 bytes after it.
    std::vector<uint8_t> envelope = BytesOf("Salted__");
    envelope.insert(envelope.end(), {1, 2, 3, 4, 5, 6, 7, 8, 9});
    EXPECT_EQ(Encode(envelope).substr(0, 10), "U2FsdGVkX1");
}

// "abcd" is one whole group plus one byte, giving 8 characters. A NUL goes in only when capacity
// is above 8, and any capacity below 8 is refused.
TEST(KelvaneBase64Test, CapacityAndTerminator) {
    const std::vector<uint8_t> in = BytesOf("abcd");  // text "YWJjZA==", 8 characters
    struct Row {
        int32_t capacity;
        int32_t result;
        const char* written;  // the area afterwards (10 bytes, '#' untouched)
        const char* defect;
    } rows[] = {
        {8, 8, "YWJjZA==##", "terminator written past an exactly sized area"},
        {9, 8, "YWJjZA==\0#", "terminator missing although there is room"},
        {7, 0, "##########", "short area written to or not refused"},
        {0, 0, "##########", "zero capacity not refused"},
        {-1, 0, "##########", "negative capacity not refused"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.defect);
        char area[10];
        std::memset(area, '#', sizeof(area));
        EXPECT_EQ(Base64Encode(area, row.capacity, in.data(), 4), row.result);
        // All 10 bytes are compared, including those past the stated capacity, so a write beyond
        // it is caught.
        EXPECT_EQ(std::string(area, 10), std::string(row.written, 10));
    }
}

TEST(KelvaneBase64Test, RefusedArgumentsWriteNothing) {
    uint8_t in[8] = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'};
    char area[16];
    struct Row {
        char* out;
        const uint8_t* input;
        int32_t inLength;
        const char* defect;
    } rows[] = {
        {nullptr, in, 3, "null output accepted"},
        {area, nullptr, 3, "null input accepted"},
        {reinterpret_cast<char*>(in), in, 3, "output over its own input accepted"},
        {area, in, 0, "empty input encoded"},
        {area, in, -3, "negative length accepted"},
        {area, in, 1610612734, "text past the 32-bit range not refused"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.defect);
        std::memset(area, '#', sizeof(area));
        // The capacity is INT32_MAX, so each row is refused only for the argument it varies.
        EXPECT_EQ(Base64Encode(row.out, INT32_MAX, row.input, row.inLength), 0);
        EXPECT_EQ(std::string(area, sizeof(area)), std::string(sizeof(area), '#'));
        // This catches the in-place row writing into its own input.
        EXPECT_EQ(in[0], 'a');
    }
}

// Lengths 1 to 7 cover each tail form at least twice. Each length is checked both against the raw
// encoder's text and for the exact block size.
TEST(KelvaneBase64Test, BuffWrapperSizesAndTerminates) {
    for (int32_t n = 1; n <= 7; ++n) {
        SCOPED_TRACE(n);
        AutoBuff in;
        ASSERT_TRUE(in.Assign("abcdefg", n));
        AutoBuff out;
        int32_t length = Base64EncodeBuff(out, in);
        EXPECT_EQ(length, Base64Size(n));
        EXPECT_EQ(out.Len(), length);
        ASSERT_GT(out.Capacity(), length);
        EXPECT_EQ(out.Data()[length], 0) << "text not NUL-terminated";
        EXPECT_EQ(std::string(out.CStr()), Encode(BytesOf(std::string("abcdefg", n))));
        // One block of exactly the text and its NUL, taken before the text is written: a
        // growth after the text is in would hand a block holding it back to the heap as it is.
        EXPECT_EQ(out.Capacity(), length + 1);

        // A buffer that already has that room keeps its block.
        AutoBuff sized;
        ASSERT_TRUE(sized.Reserve(length + 1, false));
        // The block pointer is kept so that any reallocation during the wrapper call shows up as a
        // changed address.
        const uint8_t* block = sized.Data();
        ASSERT_EQ(Base64EncodeBuff(sized, in), length);
        EXPECT_EQ(sized.Data(), block) << "the text moved to another block";
        EXPECT_EQ(sized.Capacity(), length + 1);
    }
}

TEST(KelvaneBase64Test, BuffWrapperReplacesOldTextAndRefusesEmptyInput) {
    AutoBuff out;
    ASSERT_TRUE(out.Assign("old text that is long", 21));
    AutoBuff in;
    ASSERT_TRUE(in.Assign("ab", 2));
    // The 21-byte old content must not survive past the new 4-character text; CStr must end at
    // "YWI=".
    EXPECT_EQ(Base64EncodeBuff(out, in), 4);
    EXPECT_STREQ(out.CStr(), "YWI=");

    AutoBuff empty;
    EXPECT_EQ(Base64EncodeBuff(out, empty), 0);
    EXPECT_EQ(out.Len(), 0);
    EXPECT_STREQ(out.CStr(), "");

    AutoBuff cleared;  // has storage but no content
    ASSERT_TRUE(cleared.Assign("x", 1));
    cleared.Clear();
    ASSERT_TRUE(out.Assign("old", 3));
    // Input whose length is 0 is refused the same way as input with no data at all, and out is
    // emptied either way.
    EXPECT_EQ(Base64EncodeBuff(out, cleared), 0);
    EXPECT_EQ(out.Len(), 0);
}

TEST(KelvaneBase64Test, BuffWrapperStopsAtTheBufferLimit) {
    // The wrapper asks for the text and its NUL: 49149 bytes (text 65532, room 65533) fit,
    // 49150 bytes (text 65536) do not.
    std::vector<uint8_t> bytes(49150, 0x42);
    AutoBuff in;
    ASSERT_TRUE(in.Assign(bytes.data(), 49149));
    AutoBuff out;
    ASSERT_EQ(Base64EncodeBuff(out, in), 65532);
    EXPECT_EQ(out.Data()[65532], 0);
    ASSERT_TRUE(in.Assign(bytes.data(), 49150));
    // The wrapper clears out before sizing, so a refused size also leaves out empty rather than
    // holding the previous 65532 characters.
    EXPECT_EQ(Base64EncodeBuff(out, in), 0);
    EXPECT_EQ(out.Len(), 0);
}

// ---- base64 decoding ----

// The decoder's result as text; "(refused)" for 0.
std::string Decode(const std::string& text) {
    // A text of n characters decodes to at most 3n/4 bytes, so n + 1 is always enough. A
    // "(refused)" result therefore comes from the text itself, never from the capacity.
    std::vector<uint8_t> out(text.size() + 1);
    const int32_t n = Base64Decode(out.data(), static_cast<int32_t>(out.size()), text.data(),
                                   static_cast<int32_t>(text.size()));
    if (n == 0)
        return "(refused)";
    return std::string(reinterpret_cast<const char*>(out.data()), static_cast<size_t>(n));
}

TEST(KelvaneBase64DecodeTest, ReadsBackWhatTheEncoderWritesForEveryLengthUpTo100) {
    std::vector<uint8_t> bytes;
    for (int32_t n = 1; n <= 100; ++n) {
        SCOPED_TRACE(n);
        // The cast keeps the low 8 bits: n = 1 gives 352, stored as 96.
        bytes.push_back(static_cast<uint8_t>(n * 97 + 255));  // every value shows up
        const std::string text = Encode(bytes);
        EXPECT_EQ(Decode(text), std::string(bytes.begin(), bytes.end()));
    }
}

// "YR==" is refused because R is 17 (010001) and its low 4 bits, which "==" leaves over, are not
// zero. "YWJ=" is refused because J is 9 (001001) and its low 2 bits are not zero. "+/+/" is 62,
// 63, 62, 63, which regroups into FB FF BF.
TEST(KelvaneBase64DecodeTest, AcceptsOnlyTheCanonicalText) {
    // The text, and what it decodes to: "(refused)" when it must be refused.
    const Case<const char*, const char*> rows[] = {
        {"YWJj", "abc", "a whole group misread"},
        {"YWI=", "ab", "one pad: a byte too many or too few"},
        {"YQ==", "a", "two pads: a byte too many or too few"},
        {"+/+/", "\xFB\xFF\xBF", "the last two alphabet entries swapped"},
        {"", "(refused)", "empty text decoded"},
        {"YWJ", "(refused)", "a partial group accepted"},
        {"YWJjY", "(refused)", "a trailing character ignored"},
        {"YWJj\n", "(refused)", "a line end accepted"},
        {"YWJj\r\n", "(refused)", "a CR LF accepted"},
        {" YWJj", "(refused)", "a leading blank skipped"},
        {"YW Jj", "(refused)", "a blank inside skipped"},
        {"YW-j", "(refused)", "the URL-safe alphabet's '-' accepted"},
        {"YW_j", "(refused)", "the URL-safe alphabet's '_' accepted"},
        {"YW=j", "(refused)", "a pad before the group's end"},
        {"Y===", "(refused)", "three pads in a group"},
        {"====", "(refused)", "a group of pads only"},
        {"YQ==YWJj", "(refused)", "padding in the middle of the text"},
        {"YR==", "(refused)", "bits left over before \"==\" not zero"},
        {"YWJ=", "(refused)", "bits left over before \"=\" not zero"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.defect);
        EXPECT_EQ(Decode(row.input), row.expected) << '"' << row.input << '"';
    }
    // NULs are no pads and no zeros.
    EXPECT_EQ(Decode(std::string("YWJj\0\0\0\0", 8)), "(refused)");
}

TEST(KelvaneBase64DecodeTest, RefusalsWriteNothing) {
    const std::string text = "YWJjZA==";  // "abcd"
    uint8_t out[8];
    const AreaCall<uint8_t, char> rows[] = {
        {out, 3, text.data(), 8, "written past a capacity one byte short"},
        {nullptr, 8, text.data(), 8, "null output used"},
        {out, 8, nullptr, 8, "null input read"},
        {out, 8, text.data(), 0, "empty input decoded"},
        {out, 8, text.data(), -4, "negative length decoded"},
        {out, 8, "YWJjZA=!", 8, "bytes written before a bad character was found"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.defect);
        std::memset(out, 0xEE, sizeof(out));
        EXPECT_EQ(Base64Decode(row.out, row.capacity, row.in, row.length), 0);
        for (uint8_t b : out)
            EXPECT_EQ(b, 0xEE);
    }
    // Exactly the byte count suffices, and nothing is written after it.
    std::memset(out, 0xEE, sizeof(out));
    // "YWJjZA==" decodes to 4 bytes, so capacity 4 is the exact minimum. The decoder writes no
    // terminator, which is why out[4] keeps 0xEE.
    EXPECT_EQ(Base64Decode(out, 4, text.data(), 8), 4);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 4), "abcd");
    EXPECT_EQ(out[4], 0xEE);
    // In place is refused.
    char inPlace[] = "YWJj";
    EXPECT_EQ(Base64Decode(reinterpret_cast<uint8_t*>(inPlace), 4, inPlace, 4), 0);
    EXPECT_STREQ(inPlace, "YWJj");
}

TEST(KelvaneBase64DecodeTest, BuffWrapperDecodesTerminatesAndEmptiesOnRefusal) {
    AutoBuff text;
    ASSERT_TRUE(text.Assign("YWJjZA==", 8));
    AutoBuff out;
    ASSERT_TRUE(out.Assign("old content, longer than the result", 35));
    EXPECT_EQ(Base64DecodeBuff(out, text), 4);
    EXPECT_EQ(out.Len(), 4);
    EXPECT_STREQ(out.CStr(), "abcd");

    // Seven characters are not whole groups, so this text is refused after the wrapper has already
    // wiped the block.
    ASSERT_TRUE(text.Assign("YWJjZA=", 7));
    EXPECT_EQ(Base64DecodeBuff(out, text), 0);
    EXPECT_EQ(out.Len(), 0);
    EXPECT_STREQ(out.CStr(), "");
    // The refused call found the decoded bytes still in the block: they are wiped.
    for (int32_t i = 0; i < out.Capacity(); ++i)
        EXPECT_EQ(out.Data()[i], 0) << "byte " << i << " of an earlier content left";

    AutoBuff empty;
    ASSERT_TRUE(out.Assign("old", 3));
    EXPECT_EQ(Base64DecodeBuff(out, empty), 0);
    EXPECT_EQ(out.Len(), 0);
}

TEST(KelvaneHexTest, KnownTexts) {
    const Case<std::vector<uint8_t>, const char*> rows[] = {
        {{0, 171, 255}, "00ABFF", "leading zero digit dropped or lower-case digits"},
        {BytesOf("abc"), "616263", "nibbles swapped"},
        {{0x0F, 0xF0}, "0FF0", "nibbles swapped"},
        {{0x9A}, "9A", "digit after 9 not 'A'"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.defect);
        char area[16];
        int32_t n =
            HexEncode(area, sizeof(area), row.input.data(), static_cast<int32_t>(row.input.size()));
        ASSERT_EQ(n, static_cast<int32_t>(2 * row.input.size()));
        // The 16-byte area exceeds twice the input, so HexEncode adds the NUL that STREQ relies
        // on.
        EXPECT_STREQ(area, row.expected);
    }
}

TEST(KelvaneHexTest, EveryByteValueGivesTwoUpperCaseDigits) {
    std::vector<uint8_t> in(256);
    std::string expected;
    for (int i = 0; i < 256; ++i) {
        in[static_cast<size_t>(i)] = static_cast<uint8_t>(i);
        char digits[3];
        std::snprintf(digits, sizeof(digits), "%02X", i);
        expected += digits;
    }
    // 513 bytes leave room for the NUL after 512 digits, so the string built from the area stops
    // exactly at the text.
    std::vector<char> area(513);
    ASSERT_EQ(HexEncode(area.data(), 513, in.data(), 256), 512);
    EXPECT_EQ(std::string(area.data()), expected);
}

TEST(KelvaneHexTest, CapacityAndRefusals) {
    uint8_t in[3] = {0x12, 0x34, 0x56};
    char area[10];
    struct Row {
        char* out;
        int32_t capacity;
        const uint8_t* input;
        int32_t inLength;
        int32_t result;
        const char* written;
        const char* defect;
    } rows[] = {
        {area, 6, in, 3, 6, "123456####", "terminator written past an exactly sized area"},
        {area, 7, in, 3, 6, "123456\0###", "terminator missing although there is room"},
        {area, 5, in, 3, 0, "##########", "short area written to or not refused"},
        {nullptr, 10, in, 3, 0, "##########", "null output accepted"},
        {area, 10, nullptr, 3, 0, "##########", "null input accepted"},
        {area, 10, in, 0, 0, "##########", "empty input encoded"},
        {area, 10, in, -1, 0, "##########", "negative length accepted"},
        {reinterpret_cast<char*>(in), 10, in, 3, 0, "##########", "output over its own input"},
        {area, INT32_MAX, in, INT32_MAX / 2 + 1, 0, "##########",
         "text past the 32-bit range not refused"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.defect);
        std::memset(area, '#', sizeof(area));
        EXPECT_EQ(HexEncode(row.out, row.capacity, row.input, row.inLength), row.result);
        EXPECT_EQ(std::string(area, 10), std::string(row.written, 10));
        // This catches the row whose output overlays the input writing into it.
        EXPECT_EQ(in[0], 0x12);
    }
}

TEST(KelvaneHexTest, HexEncode8EncodesExactlyEightBytes) {
    // Ten bytes are given, but only the first 8 may be encoded; 0xAA and 0xBB must not appear in
    // the text.
    const uint8_t salt[10] = {0xDE, 0xAD, 0xBE, 0xEF, 0x00, 0x01, 0x7F, 0x80, 0xAA, 0xBB};
    AutoBuff out;
    ASSERT_TRUE(out.Assign("a much longer old text", 22));
    EXPECT_EQ(HexEncode8(out, salt), 16);
    EXPECT_EQ(out.Len(), 16);
    EXPECT_STREQ(out.CStr(), "DEADBEEF00017F80");

    AutoBuff fresh;
    EXPECT_EQ(HexEncode8(fresh, salt), 16);
    // A fresh buffer must also be grown to hold the NUL after the 16 digits.
    EXPECT_EQ(fresh.Data()[16], 0);

    // A null input empties out, rather than leaving the earlier 16 digits in place.
    EXPECT_EQ(HexEncode8(out, nullptr), 0);
    EXPECT_EQ(out.Len(), 0);
    EXPECT_STREQ(out.CStr(), "");
}

}  // namespace
}  // namespace Kelvane

// Tests of the tests' own hex text: every other test compares bytes through it, so a fault
// here would hide faults there.
#include "tests/support/bytes.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "tests/support/cases.h"

namespace {

using test_support::Bytes;
using test_support::BytesOf;
using test_support::Case;
using test_support::FromHex;
using test_support::Hex;
using test_support::HexCase;

TEST(TestSupportBytes, HexKnownTexts) {
    const Case<Bytes, const char*> rows[] = {
        {{0x00, 0xAB, 0xFF}, "00abff", "leading zero digit dropped or upper-case letters"},
        {{0x0F, 0xF0}, "0ff0", "nibbles swapped"},
        {{0x9A}, "9a", "digit after 9 not 'a'"},
        {{}, "", "text for no bytes"},
    };
    // Each row goes through both the Bytes overload and the pointer-and-count overload, so either
    // one drifting from the other fails with the row's defect in the trace.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.defect);
        EXPECT_EQ(Hex(row.input), row.expected);
        EXPECT_EQ(Hex(row.input.data(), row.input.size()), row.expected);
    }
    EXPECT_EQ(Hex(Bytes{0x00, 0xAB, 0xFF}, HexCase::kUpper), "00ABFF");
    // The escape \x01 stops before z, which is no hex digit, so the string holds 0x01 and 0x7A.
    EXPECT_EQ(Hex(std::string("\x01z", 2)), "017a") << "a text's bytes";
    EXPECT_EQ(BytesOf("az"), (Bytes{'a', 'z'}));
}

TEST(TestSupportBytes, FromHexUndoesHexForEveryByteInEitherCase) {
    Bytes all;
    // All 256 byte values, in lower and then upper case, must read back unchanged, which reaches
    // every digit pair DigitValue can meet.
    for (int i = 0; i < 256; ++i)
        all.push_back(static_cast<uint8_t>(i));
    EXPECT_EQ(FromHex(Hex(all)), all);
    EXPECT_EQ(FromHex(Hex(all, HexCase::kUpper)), all);
}

TEST(TestSupportBytes, FromHexReadsABigEndianNumberAndRefusesOtherCharacters) {
    // Three digits read as "0abc", so the first byte holds only the lone leading digit.
    EXPECT_EQ(FromHex("abc"), (Bytes{0x0A, 0xBC})) << "an odd count not given a zero in front";
    EXPECT_EQ(FromHex(""), Bytes());
    // Each text has a character outside the hex digits: "0x12" fails on its x because no prefix is
    // taken, and " 1" fails on the space.
    for (const char* text : {"0g", "zz", " 1", "1-", "0x12"}) {
        SCOPED_TRACE(text);
        EXPECT_THROW(FromHex(text), std::invalid_argument);
    }
}

}  // namespace

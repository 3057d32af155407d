// The confirmation code against the real `openssl` tool's HMAC, and its refusals.
#include "shared/kelvane-11/confirmation.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/bytes.h"
#include "tests/support/cases.h"

namespace Kelvane {
namespace {

using test_support::FromHex;
using test_support::Probe;

// The code as the openssl tool computes it: HMAC-SHA256 of "confirmation code" under the
// hex key, its first 16 hex digits upper-cased in groups of four. Empty when the tool fails.
std::string OpensslCode(const std::string& hexKey) {
    // printf adds no newline, so exactly the 17 message bytes are hashed. The key goes in as hex,
    // so no byte needs escaping. 2>&1 folds the tool's errors into the output, and the pclose
    // status then decides failure.
    const std::string command =
        "printf 'confirmation code' | openssl dgst -sha256 -mac HMAC "
        "-macopt hexkey:" +
        hexKey + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return "";
    std::string output;
    char chunk[256];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof(chunk), pipe)) > 0)
        output.append(chunk, n);
    // A nonzero exit status, for example a missing tool or a rejected key, yields an empty string,
    // which fails the 19-character assertion below.
    if (pclose(pipe) != 0)
        return "";
    // "HMAC-SHA256(stdin)= 7f3a..." (the label differs between versions).
    const size_t at = output.find("= ");
    // At least 16 hex digits must follow "= ". A shorter output yields an empty string rather than
    // a read past the end.
    if (at == std::string::npos || output.size() < at + 2 + 16)
        return "";
    std::string code;
    for (size_t i = 0; i < 16; ++i) {
        if (i > 0 && i % 4 == 0)
            code += '-';
        // The tool prints lower-case hex, while the code under test is compared upper-case.
        code += static_cast<char>(std::toupper(static_cast<unsigned char>(output[at + 2 + i])));
    }
    return code;
}

// A refusal maps to "(refused)", which can never equal a 19-character code, so it shows up as a
// mismatch rather than a crash.
std::string CodeOf(const std::vector<uint8_t>& secret) {
    AutoBuff in;
    AutoBuff code;
    if (!in.Assign(secret.data(), static_cast<int32_t>(secret.size())) ||
        !ConfirmationCode(in, code))
        return "(refused)";
    return std::string(code.CStr(), static_cast<size_t>(code.Len()));
}

TEST(KelvaneConfirmationCodeTest, MatchesTheOpensslTool) {
    struct Row {
        const char* hexKey;
        const char* defect;
    } rows[] = {
        // Its code written out, so a change of the definition shows even without the tool.
        {"0101010101010101010101010101010101010101010101010101010101010101",
         "another message, digest or key than the definition's"},
        {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
         "key bytes taken in another order"},
        {"00000000000000000000000000000000000000000000000000000000000000ff",
         "last key byte ignored"},
        {"ff00000000000000000000000000000000000000000000000000000000000000",
         "first key byte ignored"},
        {"fffefdfcfbfaf9f8f7f6f5f4f3f2f1f0efeeedecebeae9e8e7e6e5e4e3e2e1e0",
         "bytes above 127 taken as signed values"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.defect);
        const std::string expected = OpensslCode(row.hexKey);
        // A size of 19 proves the tool ran and printed a digest. Asserting here stops the test
        // instead of comparing against an empty string.
        ASSERT_EQ(expected.size(), 19u) << "openssl dgst failed";
        const std::string code = CodeOf(FromHex(row.hexKey));
        EXPECT_EQ(code, expected);
    }
    // Pins the first row's code to a fixed literal alongside the tool comparison.
    EXPECT_EQ(CodeOf(FromHex(rows[0].hexKey)), "C14B-B83C-C0B1-1037");
}

TEST(KelvaneConfirmationCodeTest, RefusesSecretsOfOtherLengths) {
    // The secret's length.
    const Probe<int32_t> rows[] = {
        {0, "an empty secret given a code"},
        {1, "a one-byte secret given a code"},
        {31, "a secret one byte short given a code"},
        {33, "a secret one byte long given a code"},
        {64, "an envelope's bytes taken for a secret"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.defect);
        std::vector<uint8_t> bytes(static_cast<size_t>(row.input), 0x42);
        AutoBuff secret;
        // Assign is skipped for length 0, so the empty case hands ConfirmationCode a buffer with
        // no block and a null Data().
        if (row.input > 0) {
            ASSERT_TRUE(secret.Assign(bytes.data(), row.input));
        }
        AutoBuff code;
        // A code is preset so that the clearing on refusal can be observed.
        ASSERT_TRUE(code.Assign("0000-0000-0000-0000", 19));
        EXPECT_FALSE(ConfirmationCode(secret, code));
        EXPECT_EQ(code.Len(), 0) << "an earlier code left in place";
        // CStr gives empty text whether the buffer kept its block or has none.
        EXPECT_STREQ(code.CStr(), "");
    }
}

}  // namespace
}  // namespace Kelvane

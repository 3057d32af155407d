#include "shared/autobuff/autobuff.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/support/bytes.h"
#include "tests/support/cases.h"

namespace {

using test_support::Bytes;

// n bytes of fill.
Bytes Filled(int32_t n, uint8_t fill = 'x') {
    return Bytes(static_cast<size_t>(n), fill);
}

// b holds content (its bytes, no terminator needed) in a block of capacity bytes.
void ExpectHolds(const AutoBuff& b, const char* content, int32_t capacity) {
    const int32_t length = static_cast<int32_t>(std::strlen(content));
    EXPECT_EQ(b.Len(), length);
    EXPECT_EQ(b.Capacity(), capacity);
    EXPECT_EQ(std::memcmp(b.Data(), content, static_cast<size_t>(length)), 0);
}

TEST(AutoBuffTest, NewBufferIsEmptyAndPrintsAsEmptyText) {
    AutoBuff b;
    EXPECT_EQ(b.Data(), nullptr);
    EXPECT_EQ(b.Len(), 0);
    EXPECT_EQ(b.Capacity(), 0);
    EXPECT_EQ(b.Limit(), 65535);
    ASSERT_NE(b.CStr(), nullptr);
    EXPECT_STREQ(b.CStr(), "");
}

TEST(AutoBuffTest, AssignAndAppendGrowExactlyAndTerminate) {
    AutoBuff b;
    ASSERT_TRUE(b.Assign("hello", 5));
    EXPECT_EQ(b.Capacity(), 6);
    EXPECT_EQ(b.Len(), 5);
    EXPECT_EQ(b.Data()[5], 0);

    ASSERT_TRUE(b.Append("abc", 3));
    EXPECT_EQ(b.Capacity(), 9);
    EXPECT_EQ(b.Len(), 8);
    EXPECT_STREQ(b.CStr(), "helloabc");

    // A shorter Assign reuses the block.
    ASSERT_TRUE(b.Assign("xy", 2));
    EXPECT_EQ(b.Capacity(), 9);
    EXPECT_STREQ(b.CStr(), "xy");
}

TEST(AutoBuffTest, EmptyAssignFreesButEmptyAppendIsRefused) {
    AutoBuff b;
    ASSERT_TRUE(b.Assign("abc", 3));
    EXPECT_TRUE(b.Append("d", 1));
    EXPECT_FALSE(b.Append("d", 0));
    EXPECT_FALSE(b.Append(nullptr, 4));
    EXPECT_STREQ(b.CStr(), "abcd");
    EXPECT_EQ(b.Capacity(), 5);

    EXPECT_TRUE(b.Assign("abc", 0));
    EXPECT_EQ(b.Data(), nullptr);
    EXPECT_EQ(b.Capacity(), 0);
    ASSERT_TRUE(b.Assign("abc", 3));
    EXPECT_TRUE(b.Assign(nullptr, 3));
    EXPECT_EQ(b.Data(), nullptr);
    EXPECT_EQ(b.Len(), 0);
}

TEST(AutoBuffTest, LimitAllowsAtMost65534BytesOfTerminatedContent) {
    AutoBuff b;
    const auto big = Filled(65534);
    ASSERT_TRUE(b.Assign(big.data(), 65534));
    EXPECT_EQ(b.Capacity(), 65535);
    EXPECT_EQ(b.Data()[65534], 0);

    // 65535 bytes would need a 65536-byte block: refused, and a failed Assign leaves the
    // buffer empty with a NUL in the block it already had.
    const auto over = Filled(65535);
    EXPECT_FALSE(b.Assign(over.data(), 65535));
    EXPECT_EQ(b.Len(), 0);
    EXPECT_EQ(b.Capacity(), 65535);
    EXPECT_EQ(b.Data()[0], 0);

    AutoBuff fresh;
    EXPECT_FALSE(fresh.Assign(over.data(), 65535));
    EXPECT_EQ(fresh.Len(), 0);
    EXPECT_EQ(fresh.Data(), nullptr);
}

TEST(AutoBuffTest, AppendBeyondLimitLeavesContentUntouched) {
    AutoBuff b;
    const auto part = Filled(40000, 'a');
    ASSERT_TRUE(b.Assign(part.data(), 40000));
    const auto more = Filled(25535, 'b');  // 40000 + 25535 + 1 = 65536
    EXPECT_FALSE(b.Append(more.data(), 25535));
    EXPECT_EQ(b.Len(), 40000);
    EXPECT_EQ(b.Capacity(), 40001);
    EXPECT_EQ(b.Data()[39999], 'a');
    EXPECT_EQ(b.Data()[40000], 0);

    // One byte less fits exactly.
    EXPECT_TRUE(b.Append(more.data(), 25534));
    EXPECT_EQ(b.Capacity(), 65535);
    EXPECT_EQ(b.Len(), 65534);

    // Sizes near the 32-bit maximum must fail against the limit, not wrap around.
    EXPECT_FALSE(b.Append(more.data(), INT32_MAX));
    EXPECT_EQ(b.Len(), 65534);
    AutoBuff c;
    EXPECT_FALSE(c.Assign(more.data(), INT32_MAX));
    EXPECT_EQ(c.Data(), nullptr);
}

TEST(AutoBuffTest, ResizeRules) {
    AutoBuff b;
    ASSERT_TRUE(b.Assign("0123456789", 10));  // capacity 11

    // Same size with keep false: nothing changes, content stays.
    EXPECT_TRUE(b.Resize(11, false));
    EXPECT_EQ(b.Len(), 10);
    EXPECT_STREQ(b.CStr(), "0123456789");

    // A shrink with keep cuts the content and writes no terminator.
    EXPECT_TRUE(b.Resize(4, true));
    ExpectHolds(b, "0123", 4);
    EXPECT_TRUE(b.Terminate());
    EXPECT_EQ(b.Capacity(), 5);
    EXPECT_EQ(b.Data()[4], 0);
    EXPECT_STREQ(b.CStr(), "0123");

    // A growth without keep drops the content.
    EXPECT_TRUE(b.Resize(12, false));
    EXPECT_EQ(b.Len(), 0);
    EXPECT_EQ(b.Capacity(), 12);

    // Above the limit: refused, nothing changes.
    EXPECT_FALSE(b.Resize(65536, true));
    EXPECT_EQ(b.Capacity(), 12);

    for (int32_t size : {0, -1}) {
        SCOPED_TRACE(size);
        ASSERT_TRUE(b.Assign("ab", 2));
        EXPECT_TRUE(b.Resize(size, true));
        EXPECT_EQ(b.Data(), nullptr);
        EXPECT_EQ(b.Capacity(), 0);
        EXPECT_EQ(b.Len(), 0);
    }
}

TEST(AutoBuffTest, ReserveOnlyGrows) {
    AutoBuff b;
    ASSERT_TRUE(b.Assign("abc", 3));
    EXPECT_TRUE(b.Reserve(2, false));
    EXPECT_EQ(b.Capacity(), 4);
    EXPECT_STREQ(b.CStr(), "abc");
    EXPECT_TRUE(b.Reserve(10, true));
    ExpectHolds(b, "abc", 10);
    EXPECT_FALSE(b.Reserve(70000, true));
    EXPECT_EQ(b.Capacity(), 10);
}

TEST(AutoBuffTest, OneByteOfContentSurvivesEveryGrowth) {
    // The smallest content, in the smallest blocks, grown by each operation that keeps the
    // content. A copy that skips the first byte, or a keep that only counts from two bytes
    // of content on, loses it; the longer content of the other tests would not show that.
    struct Case {
        const char* what;
        bool fullOneByteBlock;  // true: a 1-byte block holding 1 byte; false: Assign of 1 byte
        bool (*grow)(AutoBuff&);
        const char* expected;
    };
    const Case cases[] = {
        {"Terminate of a full 1-byte block", true, [](AutoBuff& b) { return b.Terminate(); }, "Q"},
        {"Append to a full 1-byte block", true, [](AutoBuff& b) { return b.Append("rs", 2); },
         "Qrs"},
        {"Append to an assigned byte", false, [](AutoBuff& b) { return b.Append("rs", 2); }, "Qrs"},
        {"Reserve with keep", true, [](AutoBuff& b) { return b.Reserve(8, true); }, "Q"},
        {"Resize with keep, assigned byte", false, [](AutoBuff& b) { return b.Resize(3, true); },
         "Q"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        AutoBuff b;
        if (c.fullOneByteBlock) {
            ASSERT_TRUE(b.Resize(1, false));
            b.Data()[0] = 'Q';
            b.SetLen(1);
        } else {
            ASSERT_TRUE(b.Assign("Q", 1));
        }
        ASSERT_EQ(b.Len(), 1);
        const int32_t before = b.Capacity();
        ASSERT_TRUE(c.grow(b));
        ASSERT_GT(b.Capacity(), before) << "no growth: the case tests nothing";
        const std::string expected(c.expected);
        ASSERT_EQ(b.Len(), static_cast<int32_t>(expected.size()));
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(b.Data()), expected.size()), expected);
    }
}

TEST(AutoBuffTest, TerminateOnNewBufferAllocatesOneByte) {
    AutoBuff b;
    EXPECT_TRUE(b.Terminate());
    EXPECT_EQ(b.Capacity(), 1);
    EXPECT_EQ(b.Len(), 0);
    EXPECT_EQ(b.Data()[0], 0);
}

TEST(AutoBuffTest, TerminateOfAFullBufferAtTheLimitFails) {
    AutoBuff b;
    ASSERT_TRUE(b.Resize(65535, false));
    b.Data()[65534] = 'z';
    b.SetLen(65535);
    ASSERT_EQ(b.Len(), 65535);
    EXPECT_FALSE(b.Terminate());
    EXPECT_EQ(b.Capacity(), 65535);
    EXPECT_EQ(b.Data()[65534], 'z');
}

TEST(AutoBuffTest, SetLenIgnoresOutOfRangeValues) {
    // The length asked for, and the length after the call, in a block of 8 bytes holding 3.
    const test_support::Case<int32_t, int32_t> rows[] = {
        {9, 3, "a length above the capacity taken"},
        {-1, 3, "a negative length taken"},
        {8, 8, "the whole capacity refused"},
        {0, 0, "zero refused"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.defect);
        AutoBuff b;
        ASSERT_TRUE(b.Resize(8, false));
        ASSERT_TRUE(b.Append("abc", 3));
        b.SetLen(row.input);
        EXPECT_EQ(b.Len(), row.expected);
    }
    AutoBuff noBlock;
    noBlock.SetLen(0);
    EXPECT_EQ(noBlock.Len(), 0) << "a length given to a buffer without a block";
}

TEST(AutoBuffTest, ClearKeepsTheBlockAndFreeReleasesIt) {
    AutoBuff b;
    ASSERT_TRUE(b.Assign("abc", 3));
    b.Clear();
    EXPECT_EQ(b.Len(), 0);
    EXPECT_EQ(b.Capacity(), 4);
    EXPECT_EQ(b.Data()[0], 0);
    EXPECT_STREQ(b.CStr(), "");
    b.Free();
    EXPECT_EQ(b.Data(), nullptr);
    EXPECT_EQ(b.Capacity(), 0);
    EXPECT_EQ(b.Limit(), 65535);
    b.Clear();  // harmless without a block
    b.Free();
}

}  // namespace

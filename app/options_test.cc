// The ranges of the settings that both programs share: each end of a range is taken, the
// number next to it is not.
#include "app/options.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(OptionsTest, TimeOutTakesOneToSixtyElseSeven) {
    struct Case {
        const char* text;
        int32_t seconds;
    };
    const Case cases[] = {
        {"1", 1},     // the shortest limit, not the fallback
        {"60", 60},   // the longest limit
        {"0", 7},     // 0 would mean no limit at all
        {"61", 7},    // just above the range
        {"-1", 7},    // a negative limit
        {"abc", 7},   // no number
        {"30x", 30},  // converted as atoi does
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const char* text = c.text;
        EXPECT_EQ(TimeOutSetting(&text), c.seconds);
        EXPECT_EQ(text, c.text);
    }
    const char* none = nullptr;
    EXPECT_EQ(TimeOutSetting(&none), 7);
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(std::string(none), "7");
}

TEST(OptionsTest, PortTakesOneTo65535) {
    struct Case {
        const char* text;
        bool ok;
        int32_t port;  // when ok
    };
    const Case cases[] = {
        {"1", true, 1},          // the lowest port
        {"65535", true, 65535},  // the highest port
        {"0", false, 0},         // just below the range
        {"65536", false, 0},     // just above it
        {"-1", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const char* text = c.text;
        int32_t port = 4242;
        EXPECT_EQ(PortSetting(&text, &port), c.ok);
        EXPECT_EQ(port, c.ok ? c.port : 4242) << "a refused port leaves the old value";
    }
    const char* none = nullptr;
    int32_t port = 0;
    EXPECT_TRUE(PortSetting(&none, &port));
    EXPECT_EQ(port, 6600);
}

}  // namespace

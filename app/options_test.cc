// The option code that the programs share: the ranges of the settings (each end of a range
// is taken, the number next to it is not), the text tests, and the order of the settings step
// that the server and the client take.
#include "app/options.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "app/server_args.h"
#include "app/settings_step.h"
#include "tests/support/args_cases.h"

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

TEST(OptionsTest, IsBlankCountsOnlyVisibleAscii) {
    const std::vector<args_test::TextCase<bool>> cases = {
        {nullptr, true},   {"", true},
        {" \t\r\n", true}, {"\xC3\xA9\xE2\x82\xAC", true},  // bytes above 127 are not visible ASCII
        {"\x7F", true},                                     // DEL is a control character
        {"  a  ", false},  {"!", false},                    // 0x21, the first visible character
        {"~", false},                                       // 0x7E, the last one
    };
    args_test::ExpectForEachText(IsBlank, cases);
}

TEST(OptionsTest, TextToIntReadsLikeAtoiAndSaturates) {
    const std::vector<args_test::TextCase<int32_t>> cases = {
        {"6600", 6600},
        {"  42", 42},
        {"12abc", 12},
        {"-5", -5},
        {"+7", 7},
        {"abc", 0},
        {"", 0},
        {"- 5", 0},
        {"65536", 65536},
        {"4294973896", INT_MAX},  // would wrap to 6600 in a 32-bit conversion
        {"-99999999999", INT_MIN},
    };
    args_test::ExpectForEachText(TextToInt, cases);
}

// The settings step on the server's record with settings of the test's own: which steps ran
// is seen in what each wrote, in the usage shown, and in the -Pass value, which the
// passphrase step takes out of the argument vector.
class SettingsStepTest : public testing::Test {
  protected:
    static void CountUsage() { ++usageShown; }
    static bool TakeText(const char* text) {
        taken.push_back(text);
        return std::string(text) != "refused";
    }

    // Runs the step over words with one text setting of the test's own (code 40).
    int Run(std::vector<std::string> words, const char** ownText, const char* fallback) {
        usageShown = 0;
        taken.clear();
        argWords = std::move(words);
        std::vector<char*> argv = args_test::ArgVector(argWords);
        const int refused = args.Parse(argv.data());
        const SettingsTable table = {
            SharedFields(args),
            {{ownText, fallback, TakeText, "Own text refused", 40}},
            CountUsage,
        };
        testing::internal::CaptureStderr();
        testing::internal::CaptureStdout();
        const int code = SettleKeyAgreementSettings(argv.data(), refused, table, pass, &method);
        testing::internal::GetCapturedStdout();
        errors = testing::internal::GetCapturedStderr();
        return code;
    }

    // The -Pass value as it stands in the argument vector now ("" once it was taken).
    std::string PassWord() const { return argWords.back().c_str() + std::string("-Pass=").size(); }

    static int usageShown;
    static std::vector<std::string> taken;
    ServerArgs args{};
    PassPhraseBuffer pass;
    KxMethod method = KxMethod::kDH;
    std::string errors;

  private:
    std::vector<std::string> argWords;
};

int SettingsStepTest::usageShown = 0;
std::vector<std::string> SettingsStepTest::taken;

TEST_F(SettingsStepTest, EachRefusalEndsTheStepBeforeTheNextStep) {
    struct Case {
        const char* what;
        std::vector<std::string> words;  // -Pass=secret last
        int code;
        bool ownTaken;    // the own setting was reached
        bool passTaken;   // the passphrase step was reached
        const char* err;  // standard error starts with this
    };
    const Case cases[] = {
        // A refused argument ends before anything is settled (else: own setting run early).
        {"refused", {"-Bogus", "-Pass=secret"}, 2, false, false, "Unknown or conflicting"},
        // Help wins over a bad port (else: exit code 3 instead of 0).
        {"help", {"-h", "-LisPort=0", "-Pass=secret"}, 0, false, false, ""},
        // The port comes before the program's own settings (else: own setting taken first).
        {"port",
         {"-LisPort=0", "-ClientIP=refused", "-Pass=secret"},
         3,
         false,
         false,
         "Invalid port number\n"},
        // The own settings come before the passphrase (else: the -Pass value is taken, and
        // a prompt would be shown, before the refusal).
        {"own", {"-ClientIP=refused", "-Pass=secret"}, 40, true, false, "Own text refused\n"},
        {"all taken", {"-ClientIP=1.2.3.4", "-Pass=secret"}, kGoOn, true, true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Run(c.words, &args.clientIP, nullptr), c.code);
        EXPECT_EQ(errors.rfind(c.err, 0), 0u) << errors;
        EXPECT_EQ(!taken.empty(), c.ownTaken);
        EXPECT_EQ(PassWord().empty(), c.passTaken) << "the -Pass value in the vector";
        EXPECT_EQ(usageShown, c.code == kGoOn ? 0 : 1);
    }
}

TEST_F(SettingsStepTest, DefaultsAreSettledBeforeTheirTextsAreTaken) {
    ASSERT_EQ(Run({"-Pass=secret"}, &args.clientIP, "fallback"), kGoOn);
    ASSERT_EQ(taken.size(), 1u) << "a missing text takes its fallback, which is then taken";
    EXPECT_EQ(taken[0], "fallback");
    EXPECT_STREQ(args_test::Text(args.clientIP), "fallback");
    EXPECT_STREQ(args_test::Text(args.lisPortText), "6600");
    EXPECT_EQ(args.port, 6600);
    EXPECT_EQ(args.timeOut, 7);
    EXPECT_EQ(method, KxMethod::kX25519);
    EXPECT_STREQ(args_test::Text(args.passPhrase), "secret");
    EXPECT_EQ(args.passPhrase, pass.Text()) << "the passphrase lives in the run's buffer";

    // Without a fallback, a missing text is left missing and not taken.
    ASSERT_EQ(Run({"-EC", "-Pass=secret"}, &args.clientIP, nullptr), kGoOn);
    EXPECT_TRUE(taken.empty());
    EXPECT_EQ(args.clientIP, nullptr);
    EXPECT_EQ(method, KxMethod::kEC);
    EXPECT_STREQ(args_test::Text(args.curveName), "prime256v1");
}

}  // namespace

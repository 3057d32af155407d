#include "app/server_args.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/args_cases.h"

namespace {

using args_test::ParseWords;
using args_test::Text;

TEST(ServerArgsTest, NoArgumentsLeavesEverythingUnset) {
    ServerArgs args;
    args.useDH = true;  // Parse resets what an earlier call left
    ASSERT_EQ(ParseWords(args, {}), 0);
    EXPECT_EQ(args.lisPortText, nullptr);
    EXPECT_EQ(args.timeOutText, nullptr);
    EXPECT_EQ(args.seed, nullptr);
    EXPECT_EQ(args.clientIP, nullptr);
    EXPECT_EQ(args.curveName, nullptr);
    EXPECT_FALSE(args.passGiven);
    EXPECT_FALSE(args.useDH || args.useEC || args.useX25519 || args.useX448 || args.showHelp);
}

TEST(ServerArgsTest, RefusedArgumentsReportTheirIndex) {
    args_test::ExpectRefusedAt<ServerArgs>({
        {{"-DH", "-EC"}, 2},                      // a second method option
        {{"-X448", "-X448"}, 2},                  // the same method twice
        {{"-EC=secp384r1", "-DH"}, 2},            // method after EC with a curve
        {{"-Seed"}, 1},                           // seed needs a value
        {{"-Seed="}, 1},                          // an empty value counts as none
        {{"-Seed=a", "-Seed=b"}, 2},              // seed given twice
        {{"-Pass", "-Pass=x"}, 2},                // a second -Pass, with a value
        {{"-Pass=x", "-Pass"}, 2},                // a second -Pass, without one
        {{"-h", "-h"}, 2},                        // help twice
        {{"-LisPort=7000", "-LisPort=8000"}, 2},  // port text given twice
        {{"-TimeOut=3", "-TimeOut=4"}, 2},        // time limit given twice
        {{"-ClientIP=1.2.3.4", "-ClientIP=5.6.7.8"}, 2},
        {{""}, 1},                   // empty argument
        {{"=6600"}, 1},              // starts with "="
        {{"-Li"}, 1},                // a prefix of an option
        {{"-LisPorts=1"}, 1},        // a longer name
        {{"-lisport=1"}, 1},         // another case
        {{"LisPort=1"}, 1},          // no dash
        {{"-X25519", "-bogus"}, 2},  // unknown after a good one
    });
}

TEST(ServerArgsTest, AcceptedArgumentsSetTheirFields) {
    ServerArgs args;
    ASSERT_EQ(ParseWords(args, {"-LisPort", "-LisPort=7000", "-TimeOut=12abc", "-Seed=a=b",
                                "-ClientIP=", "-EC=secp384r1", "-Pass=  ", "-h=1"}),
              0);
    EXPECT_STREQ(Text(args.lisPortText), "7000");  // a bare first occurrence leaves it unset
    EXPECT_STREQ(Text(args.timeOutText), "12abc");
    EXPECT_STREQ(Text(args.seed), "a=b");  // further "=" belong to the value
    EXPECT_EQ(args.clientIP, nullptr);
    EXPECT_TRUE(args.useEC);
    EXPECT_STREQ(Text(args.curveName), "secp384r1");
    EXPECT_TRUE(args.passGiven);
    EXPECT_STREQ(Text(args.passPhrase), "  ");
    EXPECT_TRUE(args.showHelp);

    // Values of flag options are ignored.
    for (const char* word : {"-DH=anything", "-X25519=x", "-X448=", "-EC="}) {
        SCOPED_TRACE(word);
        ASSERT_EQ(ParseWords(args, {word}), 0);
        EXPECT_EQ(args.curveName, nullptr);
    }
    EXPECT_TRUE(args.useEC);
}

TEST(ServerArgsTest, UsageTextIsExact) {
    testing::internal::CaptureStdout();
    PrintUsage();
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string expected =
        "Usage : Tolvaneer\n"
        "       [-LisPort=6600]   port to listen (default to 6600)           \n"
        "       [-TimeOut=7]      send and receive timeout                   \n"
        "       [-ClientIP=...]   IP address of client to accept             \n"
        "       [-Pass[=...]]     [allow to input a] passphrase              \n"
        "       [-Seed=...]       value involved in secret generation        \n"
        "       [-DH]             use DH group : 2048 MODP 256 RFC 5114      \n"
        "       [-EC[=...]]       use Elliptic Curve, default=prime256v1     \n"
        "       [-X25519]         use X25519 Curve                           \n"
        "       [-X448]           use X448 Curve                             \n"
        "       [-h]              display this help                          \n"
        "\n";
    EXPECT_EQ(out, expected);
}

}  // namespace

// Unit tests of the client's command line: its option table (names, kinds, exclusions) and
// its usage text. The shared parsing rules are exercised through the server's tests too.
#include "client/client_args.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "tests/support/args_cases.h"

namespace {

using args_test::ParseWords;
using args_test::Text;

TEST(ClientArgsTest, RefusedArgumentsReportTheirIndex) {
    args_test::ExpectRefusedAt<ClientArgs>({
        {{"-DH", "-X448"}, 2},                // two methods
        {{"-EC=secp384r1", "-EC"}, 2},        // the same method twice
        {{"-Host=a", "-Host=b"}, 2},          // host given twice
        {{"-Port=1", "-Port=2"}, 2},          // port given twice
        {{"-Out=a", "-Out=b"}, 2},            // base name given twice
        {{"-Seed"}, 1},                       // seed needs a value
        {{"-Pass", "-Pass"}, 2},              // a second -Pass
        {{"-h", "-h"}, 2},                    // help twice
        {{"-LisPort=6600"}, 1},               // a server option
        {{"-ClientIP=127.0.0.1"}, 1},         // a server option
        {{"-host=127.0.0.1"}, 1},             // another case
        {{"-Hosts=127.0.0.1"}, 1},            // a longer name
        {{"-Ho"}, 1},                         // a prefix
        {{"-X25519", "-Out=x", "bogus"}, 3},  // unknown after good ones
    });
}

TEST(ClientArgsTest, AcceptedArgumentsSetTheirFields) {
    ClientArgs args;
    args.useDH = true;  // Parse resets what an earlier call left
    ASSERT_EQ(ParseWords(args, {"-Host", "-Host=server.example", "-Port=7000", "-TimeOut=9",
                                "-Seed=a=b", "-X448=ignored", "-Pass=secret", "-Out=", "-h=1"}),
              0);
    EXPECT_STREQ(Text(args.host), "server.example");  // a bare first occurrence sets nothing
    EXPECT_STREQ(Text(args.portText), "7000");
    EXPECT_STREQ(Text(args.timeOutText), "9");
    EXPECT_STREQ(Text(args.seed), "a=b");
    EXPECT_STREQ(Text(args.passPhrase), "secret");
    EXPECT_EQ(args.outName, nullptr);  // an empty value counts as none
    EXPECT_TRUE(args.passGiven && args.useX448 && args.showHelp);
    EXPECT_FALSE(args.useDH || args.useEC || args.useX25519);

    ASSERT_EQ(ParseWords(args, {"-EC=brainpoolP256r1", "-Out=keys/peer"}), 0);
    EXPECT_TRUE(args.useEC);
    EXPECT_STREQ(Text(args.curveName), "brainpoolP256r1");
    EXPECT_STREQ(Text(args.outName), "keys/peer");
    EXPECT_FALSE(args.passGiven);
}

TEST(ClientArgsTest, UsageTextIsLaidOutLikeTheServers) {
    testing::internal::CaptureStdout();
    ClientArgs::PrintUsage();
    const std::string captured = testing::internal::GetCapturedStdout();

    std::vector<std::string> lines;
    std::istringstream in(captured);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    ASSERT_EQ(lines.size(), 13u);  // title, 11 options, the empty line
    EXPECT_EQ(lines[0], "Usage : TolvaneerClient");
    EXPECT_EQ(lines[1], "       [-Host=127.0.0.1] server's IPv4 address or host name         ");
    for (size_t i = 1; i < 12; ++i) {
        SCOPED_TRACE(lines[i]);
        EXPECT_EQ(lines[i].size(), 68u);
        EXPECT_EQ(lines[i].compare(0, 8, "       ["), 0);  // the form starts at column 8
        EXPECT_NE(lines[i][25], ' ');                      // the description at column 26
        EXPECT_EQ(lines[i][24], ' ');
    }
    EXPECT_EQ(lines[12], "");
}

TEST(ClientArgsTest, BaseNameMustBeSafeInTheBatLine) {
    const std::vector<args_test::TextCase<bool>> cases = {
        {"Tolvaneer", true},   {"keys/peer-1.v2", true}, {"C:\\keys\\peer_1", true},
        {"two words", false},   // splits the command line
        {"a;rm -rf x", false},  // a second command
        {"a&b", false},         // a second command in a batch file
        {"x\"y", false},        // breaks quoting
        {"-in", false},         // read as an openssl option
        {"$(id)", false},       // shell substitution
        {"", false},           {nullptr, false},
    };
    args_test::ExpectForEachText(IsSafeBaseName, cases);
}

}  // namespace

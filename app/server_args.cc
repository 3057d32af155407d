#include "app/server_args.h"

#include <cctype>
#include <climits>

#include "app/options.h"

namespace {

constexpr UsageLine kUsage[] = {
    {"[-LisPort=6600]", "port to listen (default to 6600)"},
    {"[-TimeOut=7]", "send and receive timeout"},
    {"[-ClientIP=...]", "IP address of client to accept"},
    {"[-Pass[=...]]", "[allow to input a] passphrase"},
    {"[-Seed=...]", "value involved in secret generation"},
    {"[-DH]", "use DH group : 2048 MODP 256 RFC 5114"},
    {"[-EC[=...]]", "use Elliptic Curve, default=prime256v1"},
    {"[-X25519]", "use X25519 Curve"},
    {"[-X448]", "use X448 Curve"},
    {"[-h]", "display this help"},
};

}  // namespace

int ServerArgs::Parse(char** argv) {
    *this = ServerArgs{};
    // Tried in this order; names match exactly and case-sensitively.
    const OptionEntry options[] = {
        {"-LisPort", OptionKind::kText, &lisPortText, nullptr},
        {"-TimeOut", OptionKind::kText, &timeOutText, nullptr},
        {"-Seed", OptionKind::kRequiredText, &seed, nullptr},
        {"-ClientIP", OptionKind::kText, &clientIP, nullptr},
        {"-DH", OptionKind::kMethod, nullptr, &useDH},
        {"-EC", OptionKind::kMethod, &curveName, &useEC},
        {"-X25519", OptionKind::kMethod, nullptr, &useX25519},
        {"-X448", OptionKind::kMethod, nullptr, &useX448},
        {"-Pass", OptionKind::kOnce, &passPhrase, &passGiven},
        {"-h", OptionKind::kOnce, nullptr, &showHelp},
    };
    return ParseOptions(argv, options, static_cast<int32_t>(sizeof options / sizeof options[0]));
}

void PrintUsage() {
    PrintUsageText("Tolvaneer", kUsage, static_cast<int32_t>(sizeof kUsage / sizeof kUsage[0]));
}

bool IsBlank(const char* text) {
    if (text == nullptr)
        return true;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p != 0; ++p) {
        if (*p >= 0x21 && *p <= 0x7E)
            return false;
    }
    return true;
}

int32_t TextToInt(const char* text) {
    if (text == nullptr)
        return 0;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    while (std::isspace(*p))
        ++p;
    bool negative = false;
    if (*p == '+' || *p == '-')
        negative = (*p++ == '-');
    long long value = 0;
    for (; std::isdigit(*p); ++p) {
        value = value * 10 + (*p - '0');
        if (value > INT_MAX)
            return negative ? INT_MIN : INT_MAX;
    }
    return static_cast<int32_t>(negative ? -value : value);
}

#include "server_args.h"

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstring>

#include "console_out.h"

namespace {

enum class Option { kLisPort, kTimeOut, kSeed, kClientIP, kDH, kEC, kX25519, kX448, kPass, kHelp };

struct OptionName {
    const char* name;
    Option option;
};

// Tried in this order; names match exactly and case-sensitively.
constexpr OptionName kOptions[] = {
    {"-LisPort", Option::kLisPort}, {"-TimeOut", Option::kTimeOut},
    {"-Seed", Option::kSeed},       {"-ClientIP", Option::kClientIP},
    {"-DH", Option::kDH},           {"-EC", Option::kEC},
    {"-X25519", Option::kX25519},   {"-X448", Option::kX448},
    {"-Pass", Option::kPass},       {"-h", Option::kHelp},
};

bool FindOption(const char* arg, size_t nameLen, Option* option) {
    for (const OptionName& o : kOptions) {
        if (std::strlen(o.name) == nameLen && std::strncmp(o.name, arg, nameLen) == 0) {
            *option = o.option;
            return true;
        }
    }
    return false;
}

struct UsageLine {
    const char* form;
    const char* description;
};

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
    if (argv == nullptr || argv[0] == nullptr) return 0;

    for (int i = 1; argv[i] != nullptr; ++i) {
        const char* arg = argv[i];
        const char* eq = std::strchr(arg, '=');
        const size_t nameLen = eq != nullptr ? static_cast<size_t>(eq - arg) : std::strlen(arg);
        const char* value = (eq != nullptr && eq[1] != '\0') ? eq + 1 : nullptr;
        const bool methodSet = useDH || useEC || useX25519 || useX448;

        Option option;
        if (!FindOption(arg, nameLen, &option)) return i;
        switch (option) {
            case Option::kLisPort:
                if (lisPortText != nullptr) return i;
                lisPortText = value;
                break;
            case Option::kTimeOut:
                if (timeOutText != nullptr) return i;
                timeOutText = value;
                break;
            case Option::kSeed:
                if (seed != nullptr || value == nullptr) return i;
                seed = value;
                break;
            case Option::kClientIP:
                if (clientIP != nullptr) return i;
                clientIP = value;
                break;
            case Option::kDH:
                if (methodSet) return i;
                useDH = true;
                break;
            case Option::kEC:
                if (methodSet) return i;
                useEC = true;
                curveName = value;
                break;
            case Option::kX25519:
                if (methodSet) return i;
                useX25519 = true;
                break;
            case Option::kX448:
                if (methodSet) return i;
                useX448 = true;
                break;
            case Option::kPass:
                if (passGiven) return i;
                passGiven = true;
                passPhrase = value;
                break;
            case Option::kHelp:
                if (showHelp) return i;
                showHelp = true;
                break;
        }
    }
    return 0;
}

void PrintUsage() {
    OutLine("Usage : Tolvaneer");
    for (const UsageLine& line : kUsage) {
        // 7 blanks, the form from column 8, the description from column 26, 68 columns in all.
        char text[69];
        std::snprintf(text, sizeof text, "%7s%-18s%-43s", "", line.form, line.description);
        OutLine(text);
    }
    std::cout << std::endl;
}

bool IsBlank(const char* text) {
    if (text == nullptr) return true;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p != 0; ++p) {
        if (*p >= 0x21 && *p <= 0x7E) return false;
    }
    return true;
}

int32_t TextToInt(const char* text) {
    if (text == nullptr) return 0;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    while (std::isspace(*p)) ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = (*p++ == '-');
    long long value = 0;
    for (; std::isdigit(*p); ++p) {
        value = value * 10 + (*p - '0');
        if (value > INT_MAX) return negative ? INT_MIN : INT_MAX;
    }
    return static_cast<int32_t>(negative ? -value : value);
}

#include "client/client_args.h"

#include "app/options.h"

namespace {

constexpr UsageLine kUsage[] = {
    {"[-Host=127.0.0.1]", "server's IPv4 address or host name"},
    {"[-Port=6600]", "server's port (default to 6600)"},
    {"[-TimeOut=7]", "connect, send and receive timeout"},
    {"[-Pass[=...]]", "[allow to input a] passphrase"},
    {"[-Seed=...]", "value involved in secret generation"},
    {"[-DH]", "use DH group : 2048 MODP 256 RFC 5114"},
    {"[-EC[=...]]", "use Elliptic Curve, default=prime256v1"},
    {"[-X25519]", "use X25519 Curve"},
    {"[-X448]", "use X448 Curve"},
    {"[-Out=Tolvaneer]", "base name of the .dat and .bat files"},
    {"[-h]", "display this help"},
};

}  // namespace

int ClientArgs::Parse(char** argv) {
    *this = ClientArgs{};
    // Tried in this order; names match exactly and case-sensitively.
    const OptionEntry options[] = {
        {"-Host", OptionKind::kText, &host, nullptr},
        {"-Port", OptionKind::kText, &portText, nullptr},
        {"-TimeOut", OptionKind::kText, &timeOutText, nullptr},
        {"-Seed", OptionKind::kRequiredText, &seed, nullptr},
        {"-DH", OptionKind::kMethod, nullptr, &useDH},
        {"-EC", OptionKind::kMethod, &curveName, &useEC},
        {"-X25519", OptionKind::kMethod, nullptr, &useX25519},
        {"-X448", OptionKind::kMethod, nullptr, &useX448},
        {"-Pass", OptionKind::kOnce, &passPhrase, &passGiven},
        {"-Out", OptionKind::kText, &outName, nullptr},
        {"-h", OptionKind::kOnce, nullptr, &showHelp},
    };
    return ParseOptions(argv, options, static_cast<int32_t>(sizeof options / sizeof options[0]));
}

void PrintClientUsage() {
    PrintUsageText("TolvaneerClient", kUsage,
                   static_cast<int32_t>(sizeof kUsage / sizeof kUsage[0]));
}

bool IsSafeBaseName(const char* name) {
    if (name == nullptr || name[0] == '\0' || name[0] == '-')
        return false;
    for (const char* p = name; *p != '\0'; ++p) {
        const char c = *p;
        const bool safe = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                          (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-' || c == '/' ||
                          c == '\\' || c == ':';
        if (!safe)
            return false;
    }
    return true;
}

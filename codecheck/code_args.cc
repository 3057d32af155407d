#include "codecheck/code_args.h"

#include "app/options.h"

namespace {

constexpr UsageLine kUsage[] = {
    {"[-In=Tolvaneer]", "base name of the .dat file to read"},
    {"[-Pass[=...]]", "[allow to input a] passphrase"},
    {"[-h]", "display this help"},
};

}  // namespace

int CodeArgs::Parse(char** argv) {
    *this = CodeArgs{};
    // Tried in this order; names match exactly and case-sensitively.
    const OptionEntry options[] = {
        {"-In", OptionKind::kText, &inName, nullptr},
        {"-Pass", OptionKind::kOnce, &passPhrase, &passGiven},
        {"-h", OptionKind::kOnce, nullptr, &showHelp},
    };
    return ParseOptions(argv, options, static_cast<int32_t>(sizeof options / sizeof options[0]));
}

void PrintCodeUsage() {
    PrintUsageText("TolvaneerCode", kUsage, static_cast<int32_t>(sizeof kUsage / sizeof kUsage[0]));
}

#include "codecheck/code_args.h"

#include "app/options.h"

namespace {

// TolvaneerCode's options, in the order of the usage text; the rows point into args.
OptionTable CodeOptions(CodeArgs& args) {
    OptionTable table = {{"-In", OptionKind::kText, &args.inName, nullptr, "[-In=Tolvaneer]",
                          "base name of the .dat file to read"}};
    AddPassOption(table, &args.passPhrase, &args.passGiven);
    AddHelpOption(table, &args.showHelp);
    return table;
}

}  // namespace

int CodeArgs::Parse(char** argv) {
    *this = CodeArgs{};
    return ParseOptions(argv, CodeOptions(*this));
}

void PrintCodeUsage() {
    CodeArgs shown{};  // the rows need a record to point into; nothing is parsed
    PrintUsageText("TolvaneerCode", CodeOptions(shown));
}

/*
 * Builds TolvaneerCode's option rows over a CodeArgs: the input base name first, then the
 * passphrase and help rows.
 */
#include "codecheck/code_args.h"

// In the order of the usage text.
OptionTable CodeArgs::Options(CodeArgs& args) {
    OptionTable table = {{"-In", OptionKind::kText, &args.inName, nullptr, "[-In=Tolvaneer]",
                          "base name of the .dat file to read"}};
    AddPassOption(table, &args.passPhrase, &args.passGiven);
    AddHelpOption(table, &args.showHelp);
    return table;
}

#include "app/server_args.h"

namespace {

// The server's options, in the order of the usage text; the rows point into args.
OptionTable ServerOptions(ServerArgs& args) {
    OptionTable table = {
        {"-LisPort", OptionKind::kText, &args.lisPortText, nullptr, "[-LisPort=6600]",
         "port to listen (default to 6600)"},
        {"-TimeOut", OptionKind::kText, &args.timeOutText, nullptr, "[-TimeOut=7]",
         "send and receive timeout"},
        {"-ClientIP", OptionKind::kText, &args.clientIP, nullptr, "[-ClientIP=...]",
         "IP address of client to accept"},
    };
    AddKeyAgreementOptions(table, SharedFields(args));
    AddHelpOption(table, &args.showHelp);
    return table;
}

}  // namespace

int ServerArgs::Parse(char** argv) {
    *this = ServerArgs{};
    return ParseOptions(argv, ServerOptions(*this));
}

void PrintUsage() {
    ServerArgs shown{};  // the rows need a record to point into; nothing is parsed
    PrintUsageText("Tolvaneer", ServerOptions(shown));
}

KeyAgreementFields SharedFields(ServerArgs& args) {
    return {&args.lisPortText, &args.port,       &args.timeOutText, &args.timeOut, &args.seed,
            &args.curveName,   &args.passPhrase, &args.passGiven,   &args.useDH,   &args.useEC,
            &args.useX25519,   &args.useX448,    &args.showHelp};
}

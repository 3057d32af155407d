/*
 * Builds the server's option table over one ServerArgs record: the three server-only text options,
 * then the key-agreement rows it shares with the client, then help, each row pointing at the field
 * it fills. SharedFields hands out those field addresses, so both row sets write the same record.
 */
#include "app/server_args.h"

// In the order of the usage text.
OptionTable ServerArgs::Options(ServerArgs& args) {
    OptionTable table = {
        {"-LisPort", OptionKind::kText, &args.lisPortText, nullptr, "[-LisPort=6600]",
         "port to listen (default to 6600)"},
        {"-TimeOut", OptionKind::kText, &args.timeOutText, nullptr, "[-TimeOut=7]",
         "send and receive timeout"},
        {"-ClientIP", OptionKind::kText, &args.clientIP, nullptr, "[-ClientIP=...]",
         "IP address of client to accept"},
    };
    AddKeyAgreementOptions(table, SharedFields(args));
    // Added last, so -h closes the usage text after the shared rows.
    AddHelpOption(table, &args.showHelp);
    return table;
}

void PrintUsage() {
    ServerArgs::PrintUsage();
}

KeyAgreementFields SharedFields(ServerArgs& args) {
    return {&args.lisPortText, &args.port,       &args.timeOutText, &args.timeOut, &args.seed,
            &args.curveName,   &args.passPhrase, &args.passGiven,   &args.useDH,   &args.useEC,
            &args.useX25519,   &args.useX448,    &args.showHelp};
}

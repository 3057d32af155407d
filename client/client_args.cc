/*
 * Lays the client's option rows over a ClientArgs, hands its shared fields to the common settings
 * code, and decides whether an output base name may be written into the secret files' names.
 */
#include "client/client_args.h"

#include "app/options.h"

// In the order of the usage text.
OptionTable ClientArgs::Options(ClientArgs& args) {
    OptionTable table = {
        {"-Host", OptionKind::kText, &args.host, nullptr, "[-Host=127.0.0.1]",
         "server's IPv4 address or host name"},
        {"-Port", OptionKind::kText, &args.portText, nullptr, "[-Port=6600]",
         "server's port (default to 6600)"},
        {"-TimeOut", OptionKind::kText, &args.timeOutText, nullptr, "[-TimeOut=7]",
         "connect, send and receive timeout"},
    };
    // The shared key-agreement rows land between -TimeOut and -Out, and help comes last, which is
    // the order the usage lines appear in.
    AddKeyAgreementOptions(table, SharedFields(args));
    table.push_back({"-Out", OptionKind::kText, &args.outName, nullptr, "[-Out=Tolvaneer]",
                     "base name of the .dat and .bat files"});
    AddHelpOption(table, &args.showHelp);
    return table;
}

KeyAgreementFields SharedFields(ClientArgs& args) {
    // The values are given by position, so swapping two text or bool pointers would still compile
    // but would cross the settings.
    return {&args.portText,  &args.port,       &args.timeOutText, &args.timeOut, &args.seed,
            &args.curveName, &args.passPhrase, &args.passGiven,   &args.useDH,   &args.useEC,
            &args.useX25519, &args.useX448,    &args.showHelp};
}

bool IsSafeBaseName(const char* name) {
    // Null, empty and leading-dash names are refused before the scan, so "-in" fails here even
    // though each of its characters is allowed.
    if (name == nullptr || name[0] == '\0' || name[0] == '-')
        return false;
    for (const char* p = name; *p != '\0'; ++p) {
        const char c = *p;
        // A dash is allowed after the first character, so "keys/peer-1.v2" passes, while "two
        // words" fails at its space.
        const bool safe = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                          (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-' || c == '/' ||
                          c == '\\' || c == ':';
        if (!safe)
            return false;
    }
    return true;
}

/*
 * Settles a parsed command line into the caller's settings record through the table's pointers,
 * step by step, and stops at the first step that refuses, returning that step's exit code.
 */
#include "app/settings_step.h"

int SettleKeyAgreementSettings(char** argv, int refused, const SettingsTable& table,
                               PassPhraseBuffer& pass, KxMethod* method) {
    const KeyAgreementFields& f = table.fields;
    const int code = ParseVerdict(argv, refused, *f.showHelp, table.printUsage);
    if (code != kGoOn)
        return code;

    *f.timeOut = TimeOutSetting(f.timeOutText);
    if (!PortSetting(f.portText, f.port))
        return RefuseWithUsage("Invalid port number", table.printUsage, kExitInvalidPort);
    for (const TextSetting& own : table.own) {
        // A fallback is still handed to take, so a default text is checked the same way as a given
        // one; only a text that stays null skips the check.
        if (*own.text == nullptr)
            *own.text = own.fallback;
        if (*own.text != nullptr && own.take != nullptr && !own.take(*own.text))
            return RefuseWithUsage(own.refusal, table.printUsage, own.code);
    }

    // The passphrase comes after every other check, so the user is never asked for one when an
    // earlier setting is refused.
    if (!SettlePassPhrase(*f.passGiven, f.passPhrase, pass))
        return kExitPassPhraseFailed;

    *method = SettleMethod(*f.useDH, *f.useEC, f.useX25519, *f.useX448, f.curveName);
    return kGoOn;
}

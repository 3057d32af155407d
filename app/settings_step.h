// The settings step that the server and the client share, right after their parser: one
// function driven by a table of where the program keeps its settings and of the text
// settings of its own, so that both programs take the same steps in the same order with the
// same messages and exit codes.
//
// The table's pointers lead into the program's settings record, which the caller owns; the
// step writes through them and keeps nothing. Single-threaded use (the passphrase prompt
// reads the console).
#ifndef TOLVANEER_APP_SETTINGS_STEP_H_
#define TOLVANEER_APP_SETTINGS_STEP_H_

#include <vector>

#include "app/exit_codes.h"
#include "app/kx_message.h"
#include "app/options.h"
#include "app/passphrase.h"

// A text setting of one program, settled after the port and before the passphrase: a missing
// text takes the fallback, and a text is then handed to take, which may refuse it.
struct TextSetting {
    const char** text;
    const char* fallback;            // put into *text when it is null; null: none
    bool (*take)(const char* text);  // called for a text only; null: every text is taken
    const char* refusal;             // the line on standard error when take refuses
    int code;                        // the exit code then (kExitOk when take is null)
};

// One program's settings step.
struct SettingsTable {
    KeyAgreementFields fields;
    std::vector<TextSetting> own;  // the program's own text settings, settled in this order
    void (*printUsage)();
};

// Settles the settings after Parse returned refused, in this order: a refused argument
// (kExitArgumentRefused) or help (kExitOk) as ParseVerdict says; the time limit; the port
// ("Invalid port number", the usage, kExitInvalidPort); the program's own text settings (their
// refusal, the usage, their code); the passphrase (kExitPassPhraseFailed, see
// SettlePassPhrase), into pass; the method defaults. Returns kGoOn with *method set
// when the run goes on, otherwise the run's exit code.
int SettleKeyAgreementSettings(char** argv, int refused, const SettingsTable& table,
                               PassPhraseBuffer& pass, KxMethod* method);

#endif  // TOLVANEER_APP_SETTINGS_STEP_H_

// The command-line conventions that the server and the client share: options named exactly
// and case-sensitively, "-Name" or "-Name=value", a refused argument reported by its index,
// the usage text laid out in 68-character lines, and the settings made from option texts.
//
// The parser writes through the pointers of the option table that the caller gives it and
// keeps nothing; the texts it stores point into the argument vector. Single-threaded use.
#ifndef TOLVANEER_APP_OPTIONS_H_
#define TOLVANEER_APP_OPTIONS_H_

#include <cstdint>

#include "app/kx_message.h"

enum class OptionKind {
    kText,          // value optional; refused when an earlier occurrence gave a value
    kRequiredText,  // value required; refused without one or when an earlier one gave one
    kMethod,        // one of the exclusive method options: refused when any method is set
    kOnce,          // a switch that may appear once; its value, if kept, is optional
};

// One option: its exact name, its kind, where its value goes (null: ignored) and the flag
// it sets (null for kText and kRequiredText).
struct OptionEntry {
    const char* name;
    OptionKind kind;
    const char** text;
    bool* flag;
};

// Reads argv (entry 0, the program's name, is skipped; the list ends with a null entry)
// against the table, tried in its order. The name is the text up to the first "="; the value
// follows it, and an empty value counts as none. Returns 0 when every argument was accepted,
// otherwise the index of the first refused one; parsing stops there, and what came before is
// already written. The caller resets the fields first.
int ParseOptions(char** argv, const OptionEntry* table, int32_t count);

struct UsageLine {
    const char* form;
    const char* description;
};

// Writes "Usage : PROGRAM", then each line as 7 blanks, the form from column 8, the
// description from column 26, padded with blanks to 68 characters, then an empty line.
void PrintUsageText(const char* program, const UsageLine* lines, int32_t count);

// A phase's result when the run goes on; any other value is the run's exit code.
constexpr int kGoOn = -1;

// Ends a settings step: message on standard error, then the usage text; returns code.
int RefuseWithUsage(const char* message, void (*printUsage)(), int code);

// The first settings step of both programs, after Parse returned `refused`: a refused
// argument ends with "Unknown or conflicting argument " and the argument, then the usage
// (kExitArgumentRefused); help shows the usage (kExitOk). Otherwise kGoOn.
int ParseVerdict(char** argv, int refused, bool showHelp, void (*printUsage)());

// The time limit from its text (null: "7", which *text then points to), converted as atoi
// does; a value outside 1 to 60 gives 7.
int32_t TimeOutSetting(const char** text);

// The port from its text (null: "6600", which *text then points to), converted as atoi does.
// True with *port set when it is 1 to 65535; false otherwise, *port then unchanged.
bool PortSetting(const char** text, int32_t* port);

// The method defaults: EC without a curve name takes "prime256v1"; no method chosen means
// X25519. Returns the chosen method; *useX25519 and *curveName are updated as they apply.
KxMethod SettleMethod(bool useDH, bool useEC, bool* useX25519, bool useX448,
                      const char** curveName);

#endif  // TOLVANEER_APP_OPTIONS_H_

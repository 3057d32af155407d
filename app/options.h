// The command-line conventions that the three programs share: options named exactly and
// case-sensitively, "-Name" or "-Name=value", a refused argument reported by its index, the
// usage text laid out in 68-character lines from the same option table that the parser reads,
// and the settings made from option texts.
//
// An option table's rows point into the settings record of the caller, which owns it; the
// parser writes through them and keeps nothing. The texts it stores point into the argument
// vector. Single-threaded use.
#ifndef TOLVANEER_APP_OPTIONS_H_
#define TOLVANEER_APP_OPTIONS_H_

#include <cstdint>
#include <vector>

#include "app/kx_message.h"

enum class OptionKind {
    kText,          // value optional; refused when an earlier occurrence gave a value
    kRequiredText,  // value required; refused without one or when an earlier one gave one
    kMethod,        // one of the exclusive method options: refused when any method is set
    kOnce,          // a switch that may appear once; its value, if kept, is optional
};

// One option: its exact name, its kind, where its value goes (null: ignored), the flag it
// sets (null for kText and kRequiredText), and its line in the usage text.
struct OptionEntry {
    const char* name;
    OptionKind kind;
    const char** text;
    bool* flag;
    const char* form;         // shown from column 8, "[-LisPort=6600]"
    const char* description;  // shown from column 26
};

// A program's options, in the order in which they are tried and shown. Names are exact and
// no two rows share one, so the order decides only the usage text's order.
using OptionTable = std::vector<OptionEntry>;

// Reads argv (entry 0, the program's name, is skipped; the list ends with a null entry)
// against the table. The name is the text up to the first "="; the value follows it, and an
// empty value counts as none. Returns 0 when every argument was accepted, otherwise the index
// of the first refused one; parsing stops there, and what came before is already written.
// The caller resets the fields first.
int ParseOptions(char** argv, const OptionTable& table);

// Writes "Usage : PROGRAM", then one line per row of the table: 7 blanks, the form from
// column 8, the description from column 26, padded with blanks to 68 characters; then an
// empty line.
void PrintUsageText(const char* program, const OptionTable& table);

// The parser and the usage text of a program whose settings record is Args (which derives from
// CommandLine<Args>), made from the two facts that Args states: Args::kProgram, the program's
// name in the usage text, and Args::Options(Args&), the program's option rows laid over a
// record.
template <class Args>
struct CommandLine {
    // Resets every field, then reads argv (entry 0, the program's name, is skipped; the list
    // ends with a null entry). Returns 0 when every argument was accepted, otherwise the index
    // of the first refused argument; parsing stops there and the fields hold what came before.
    int Parse(char** argv) {
        Args& args = static_cast<Args&>(*this);
        args = Args{};
        return ParseOptions(argv, Args::Options(args));
    }

    // Writes the program's usage text to standard output.
    static void PrintUsage() {
        Args shown{};  // the rows need a record to point into; nothing is parsed
        PrintUsageText(Args::kProgram, Args::Options(shown));
    }
};

// The settings that the server and the client both have, as pointers into the program's own
// settings record (which owns them): what the shared option rows and the shared settings step
// read and write.
struct KeyAgreementFields {
    const char** portText;     // -LisPort or -Port
    int32_t* port;             // converted from *portText
    const char** timeOutText;  // -TimeOut
    int32_t* timeOut;          // converted from *timeOutText
    const char** seed;         // -Seed
    const char** curveName;    // -EC's value
    const char** passPhrase;   // -Pass's value
    bool* passGiven;           // -Pass appeared
    bool* useDH;
    bool* useEC;
    bool* useX25519;
    bool* useX448;
    bool* showHelp;  // -h appeared
};

// Appends the rows of the options that choose and protect the key, as both programs show
// them: -Pass, -Seed, -DH, -EC, -X25519, -X448.
void AddKeyAgreementOptions(OptionTable& table, const KeyAgreementFields& fields);

// Appends -Pass ("[allow to input a] passphrase"), which every program takes.
void AddPassOption(OptionTable& table, const char** passPhrase, bool* passGiven);

// Appends -h ("display this help"), every program's last option.
void AddHelpOption(OptionTable& table, bool* showHelp);

// True when text is null or holds no visible ASCII character (0x21 to 0x7E).
bool IsBlank(const char* text);

// The runtime's atoi, except that values beyond the int range saturate instead of wrapping,
// so "4294973896" can never turn into a valid port number.
int32_t TextToInt(const char* text);

// A phase's result when the run goes on; any other value is the run's exit code.
constexpr int kGoOn = -1;

// Ends a settings step: message on standard error, then the usage text; returns code.
int RefuseWithUsage(const char* message, void (*printUsage)(), int code);

// The first settings step of every program, after Parse returned `refused`: a refused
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

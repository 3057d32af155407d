/*
 * Reads command-line arguments against an option table of exact names, writes the usage text from
 * that same table, and turns option texts into settings. ParseOptions looks each argument up with
 * FindOption and, by the row's kind, writes its value and flag through the row's pointers, while
 * AnyMethodSet lets only one method option through. ParseVerdict then decides between going on,
 * showing help and refusing; TimeOutSetting, PortSetting and SettleMethod fill in defaults and
 * enforce ranges, with TextToInt as the number reader under the first two.
 */
#include "app/options.h"

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

#include "app/console_out.h"

namespace {

const OptionEntry* FindOption(const char* arg, size_t nameLen, const OptionTable& table) {
    for (const OptionEntry& entry : table) {
        // Comparing lengths first makes the match exact: "-h" does not match "-hx", nor does any
        // name match a longer or shorter one that shares its start.
        if (std::strlen(entry.name) == nameLen && std::strncmp(entry.name, arg, nameLen) == 0)
            return &entry;
    }
    return nullptr;
}

bool AnyMethodSet(const OptionTable& table) {
    for (const OptionEntry& entry : table) {
        // A method flag that is already set refuses the next method row, even a repeat of the same
        // one.
        if (entry.kind == OptionKind::kMethod && *entry.flag)
            return true;
    }
    return false;
}

}  // namespace

int ParseOptions(char** argv, const OptionTable& table) {
    // No arguments at all count as all accepted.
    if (argv == nullptr || argv[0] == nullptr)
        return 0;

    for (int i = 1; argv[i] != nullptr; ++i) {
        const char* arg = argv[i];
        const char* eq = std::strchr(arg, '=');
        // "-EC=secp384r1" gives nameLen 3 and the value "secp384r1"; only the first "=" splits, so
        // a value may hold more of them.
        const size_t nameLen = eq != nullptr ? static_cast<size_t>(eq - arg) : std::strlen(arg);
        // "-Seed=" has an empty value, which becomes null and is then refused by the kRequiredText
        // row.
        const char* value = (eq != nullptr && eq[1] != '\0') ? eq + 1 : nullptr;

        const OptionEntry* entry = FindOption(arg, nameLen, table);
        if (entry == nullptr)
            return i;
        switch (entry->kind) {
            case OptionKind::kText:
                // Only an earlier value refuses a repeat; a first occurrence without a value
                // leaves the text null.
                if (*entry->text != nullptr)
                    return i;
                *entry->text = value;
                break;
            case OptionKind::kRequiredText:
                if (*entry->text != nullptr || value == nullptr)
                    return i;
                *entry->text = value;
                break;
            case OptionKind::kMethod:
                if (AnyMethodSet(table))
                    return i;
                *entry->flag = true;
                // Rows with a null text, such as -DH, accept a value and drop it.
                if (entry->text != nullptr)
                    *entry->text = value;
                break;
            case OptionKind::kOnce:
                // The flag, not the value, marks the first occurrence, so "-Pass" given twice is
                // refused even without values.
                if (*entry->flag)
                    return i;
                *entry->flag = true;
                if (entry->text != nullptr)
                    *entry->text = value;
                break;
        }
    }
    return 0;
}

void PrintUsageText(const char* program, const OptionTable& table) {
    OutLine((std::string("Usage : ") + program).c_str());
    for (const OptionEntry& entry : table) {
        // 7 blanks, the form from column 8, the description from column 26, 68 columns in all.
        char text[69];
        // Field widths 7 + 18 + 43 make 68 characters plus the NUL; a form longer than 18 shifts
        // the description right, and anything past 68 characters is cut by snprintf's size.
        std::snprintf(text, sizeof text, "%7s%-18s%-43s", "", entry.form, entry.description);
        OutLine(text);
    }
    OutLine("");
}

void AddKeyAgreementOptions(OptionTable& table, const KeyAgreementFields& fields) {
    // -Pass is appended first, so it leads these rows in the usage text.
    AddPassOption(table, fields.passPhrase, fields.passGiven);
    table.insert(table.end(), {
                                  {"-Seed", OptionKind::kRequiredText, fields.seed, nullptr,
                                   "[-Seed=...]", "value involved in secret generation"},
                                  {"-DH", OptionKind::kMethod, nullptr, fields.useDH, "[-DH]",
                                   "use DH group : 2048 MODP 256 RFC 5114"},
                                  {"-EC", OptionKind::kMethod, fields.curveName, fields.useEC,
                                   "[-EC[=...]]", "use Elliptic Curve, default=prime256v1"},
                                  {"-X25519", OptionKind::kMethod, nullptr, fields.useX25519,
                                   "[-X25519]", "use X25519 Curve"},
                                  {"-X448", OptionKind::kMethod, nullptr, fields.useX448, "[-X448]",
                                   "use X448 Curve"},
                              });
}

void AddPassOption(OptionTable& table, const char** passPhrase, bool* passGiven) {
    table.push_back({"-Pass", OptionKind::kOnce, passPhrase, passGiven, "[-Pass[=...]]",
                     "[allow to input a] passphrase"});
}

void AddHelpOption(OptionTable& table, bool* showHelp) {
    table.push_back({"-h", OptionKind::kOnce, nullptr, showHelp, "[-h]", "display this help"});
}

bool IsBlank(const char* text) {
    if (text == nullptr)
        return true;
    // Bytes are read unsigned, so bytes above 127 count as blank, as do spaces and control
    // characters.
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p != 0; ++p) {
        if (*p >= 0x21 && *p <= 0x7E)
            return false;
    }
    return true;
}

int32_t TextToInt(const char* text) {
    if (text == nullptr)
        return 0;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    while (std::isspace(*p))
        ++p;
    bool negative = false;
    if (*p == '+' || *p == '-')
        negative = (*p++ == '-');
    long long value = 0;
    for (; std::isdigit(*p); ++p) {
        value = value * 10 + (*p - '0');
        // Checking after each digit keeps value at most INT_MAX before the next multiply, so the
        // long long cannot overflow; "4294973896" returns INT_MAX at its tenth digit.
        if (value > INT_MAX)
            return negative ? INT_MIN : INT_MAX;
    }
    return static_cast<int32_t>(negative ? -value : value);
}

int RefuseWithUsage(const char* message, void (*printUsage)(), int code) {
    ErrLine(message);
    printUsage();
    return code;
}

int ParseVerdict(char** argv, int refused, bool showHelp, void (*printUsage)()) {
    // A refused argument wins over -h, so "-h -Bogus" reports the refusal.
    if (refused != 0) {
        return RefuseWithUsage(
            (std::string("Unknown or conflicting argument ") + argv[refused]).c_str(), printUsage,
            kExitArgumentRefused);
    }
    if (showHelp) {
        printUsage();
        return kExitOk;
    }
    return kGoOn;
}

int32_t TimeOutSetting(const char** text) {
    if (*text == nullptr)
        *text = "7";
    const int32_t seconds = TextToInt(*text);
    // "0", "61" and text without digits all give 7; "30x" gives 30.
    return (seconds < 1 || seconds > 60) ? 7 : seconds;
}

bool PortSetting(const char** text, int32_t* port) {
    if (*text == nullptr)
        *text = "6600";
    const int32_t value = TextToInt(*text);
    // On refusal *port keeps its earlier value.
    if (value < 1 || value > 65535)
        return false;
    *port = value;
    return true;
}

KxMethod SettleMethod(bool useDH, bool useEC, bool* useX25519, bool useX448,
                      const char** curveName) {
    if (useEC && *curveName == nullptr)
        *curveName = "prime256v1";
    // With no method flag set, X25519 is marked as chosen, so the last return is reached only when
    // useX448 alone is set.
    if (!useDH && !useEC && !useX448)
        *useX25519 = true;
    // When more than one flag is set, DH wins over EC, then X25519, then X448.
    if (useDH)
        return KxMethod::kDH;
    if (useEC)
        return KxMethod::kEC;
    if (*useX25519)
        return KxMethod::kX25519;
    return KxMethod::kX448;
}

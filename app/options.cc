#include "app/options.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "app/console_out.h"
#include "app/server_args.h"

namespace {

const OptionEntry* FindOption(const char* arg, size_t nameLen, const OptionEntry* table,
                              int32_t count) {
    for (int32_t i = 0; i < count; ++i) {
        const char* name = table[i].name;
        if (std::strlen(name) == nameLen && std::strncmp(name, arg, nameLen) == 0) {
            return &table[i];
        }
    }
    return nullptr;
}

bool AnyMethodSet(const OptionEntry* table, int32_t count) {
    for (int32_t i = 0; i < count; ++i) {
        if (table[i].kind == OptionKind::kMethod && *table[i].flag)
            return true;
    }
    return false;
}

}  // namespace

int ParseOptions(char** argv, const OptionEntry* table, int32_t count) {
    if (argv == nullptr || argv[0] == nullptr)
        return 0;

    for (int i = 1; argv[i] != nullptr; ++i) {
        const char* arg = argv[i];
        const char* eq = std::strchr(arg, '=');
        const size_t nameLen = eq != nullptr ? static_cast<size_t>(eq - arg) : std::strlen(arg);
        const char* value = (eq != nullptr && eq[1] != '\0') ? eq + 1 : nullptr;

        const OptionEntry* entry = FindOption(arg, nameLen, table, count);
        if (entry == nullptr)
            return i;
        switch (entry->kind) {
            case OptionKind::kText:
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
                if (AnyMethodSet(table, count))
                    return i;
                *entry->flag = true;
                if (entry->text != nullptr)
                    *entry->text = value;
                break;
            case OptionKind::kOnce:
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

void PrintUsageText(const char* program, const UsageLine* lines, int32_t count) {
    OutLine((std::string("Usage : ") + program).c_str());
    for (int32_t i = 0; i < count; ++i) {
        // 7 blanks, the form from column 8, the description from column 26, 68 columns in all.
        char text[69];
        std::snprintf(text, sizeof text, "%7s%-18s%-43s", "", lines[i].form, lines[i].description);
        OutLine(text);
    }
    OutLine("");
}

int RefuseWithUsage(const char* message, void (*printUsage)(), int code) {
    ErrLine(message);
    printUsage();
    return code;
}

int ParseVerdict(char** argv, int refused, bool showHelp, void (*printUsage)()) {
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
    return (seconds < 1 || seconds > 60) ? 7 : seconds;
}

bool PortSetting(const char** text, int32_t* port) {
    if (*text == nullptr)
        *text = "6600";
    const int32_t value = TextToInt(*text);
    if (value < 1 || value > 65535)
        return false;
    *port = value;
    return true;
}

KxMethod SettleMethod(bool useDH, bool useEC, bool* useX25519, bool useX448,
                      const char** curveName) {
    if (useEC && *curveName == nullptr)
        *curveName = "prime256v1";
    if (!useDH && !useEC && !useX448)
        *useX25519 = true;
    if (useDH)
        return KxMethod::kDH;
    if (useEC)
        return KxMethod::kEC;
    if (*useX25519)
        return KxMethod::kX25519;
    return KxMethod::kX448;
}

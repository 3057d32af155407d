// CodeArgs: the settings of one TolvaneerCode run, read from the command line, which is the
// program's whole configuration. The options follow the other two programs' style: exact,
// case-sensitive names, values after "=".
//
// The text fields point into the argument vector, at a default literal, or (passPhrase) at
// the caller's passphrase buffer: CodeArgs never copies or frees a text. Used by the
// program's main thread only.
#ifndef TOLVANEER_CODECHECK_CODE_ARGS_H_
#define TOLVANEER_CODECHECK_CODE_ARGS_H_

#include "app/options.h"

struct CodeArgs : CommandLine<CodeArgs> {
    const char* inName;      // -In: base name of the NAME.dat to read
    const char* passPhrase;  // -Pass's value; after a prompt, the prompt's buffer
    bool passGiven;
    bool showHelp;

    // For Parse(argv) and PrintUsage(), which CommandLine makes: the program's name, and its
    // option rows laid over args.
    static constexpr const char* kProgram = "TolvaneerCode";
    static OptionTable Options(CodeArgs& args);
};

#endif  // TOLVANEER_CODECHECK_CODE_ARGS_H_

// CodeArgs: the settings of one TolvaneerCode run, read from the command line, which is the
// program's whole configuration. The options follow the other two programs' style: exact,
// case-sensitive names, values after "=".
//
// The text fields point into the argument vector, at a default literal, or (passPhrase) at
// the caller's passphrase buffer: CodeArgs never copies or frees a text. Used by the
// program's main thread only.
#ifndef TOLVANEER_CODECHECK_CODE_ARGS_H_
#define TOLVANEER_CODECHECK_CODE_ARGS_H_

struct CodeArgs {
    const char* inName;      // -In: base name of the NAME.dat to read
    const char* passPhrase;  // -Pass's value; after a prompt, the prompt's buffer
    bool passGiven;
    bool showHelp;

    // Resets every field, then reads argv (entry 0 skipped, null-terminated). Returns 0 when
    // every argument was accepted, otherwise the index of the first refused one; parsing
    // stops there.
    int Parse(char** argv);
};

// Writes TolvaneerCode's usage text to standard output.
void PrintCodeUsage();

#endif  // TOLVANEER_CODECHECK_CODE_ARGS_H_

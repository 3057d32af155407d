// ServerArgs: the settings of one run, read from the command line, which is the program's
// whole configuration.
//
// The text fields point into the argument vector, at default literals, or (passPhrase) at the
// caller's passphrase buffer: ServerArgs never copies or frees a text. One process-wide record
// is used by the driver's thread only.
#ifndef TOLVANEER_APP_SERVER_ARGS_H_
#define TOLVANEER_APP_SERVER_ARGS_H_

#include <cstdint>

struct ServerArgs {
    const char* lisPortText;
    const char* timeOutText;
    const char* seed;
    const char* clientIP;
    const char* curveName;
    const char* passPhrase;
    bool passGiven;
    bool useDH;
    bool useEC;
    bool useX25519;
    bool useX448;
    int32_t port;
    int32_t timeOut;
    bool showHelp;

    // Resets every field, then reads argv (entry 0, the program's name, is skipped; the list
    // ends with a null entry). Returns 0 when every argument was accepted, otherwise the index
    // of the first refused argument; parsing stops there and the fields hold what came before.
    int Parse(char** argv);
};

// Writes the usage text to standard output.
void PrintUsage();

// True when text is null or holds no visible ASCII character (0x21 to 0x7E).
bool IsBlank(const char* text);

// The runtime's atoi, except that values beyond the int range saturate instead of wrapping,
// so "4294973896" can never turn into a valid port number.
int32_t TextToInt(const char* text);

#endif  // TOLVANEER_APP_SERVER_ARGS_H_

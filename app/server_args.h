// ServerArgs: the settings of one run, read from the command line, which is the program's
// whole configuration.
//
// The text fields point into the argument vector, at default literals, or (passPhrase) at the
// caller's passphrase buffer: ServerArgs never copies or frees a text. One process-wide record
// is used by the driver's thread only. The server's alone: the rules it shares with the other
// programs are in app/options.h.
#ifndef TOLVANEER_APP_SERVER_ARGS_H_
#define TOLVANEER_APP_SERVER_ARGS_H_

#include <cstdint>

#include "app/options.h"

struct ServerArgs : CommandLine<ServerArgs> {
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

    // For Parse(argv) and PrintUsage(), which CommandLine makes: the program's name, and its
    // option rows laid over args.
    static constexpr const char* kProgram = "Tolvaneer";
    static OptionTable Options(ServerArgs& args);
};

// Writes the usage text to standard output.
void PrintUsage();

// Where args keeps the settings that the client has too, for the shared option rows and the
// shared settings step.
KeyAgreementFields SharedFields(ServerArgs& args);

#endif  // TOLVANEER_APP_SERVER_ARGS_H_

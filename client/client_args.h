// ClientArgs: the settings of one client run, read from the command line, which is the
// client's whole configuration. The options follow the server's style: exact,
// case-sensitive names, values after "=".
//
// The text fields point into the argument vector, at default literals, or (passPhrase) at
// the caller's passphrase buffer: ClientArgs never copies or frees a text. Used by the
// client's main thread only.
#ifndef TOLVANEER_CLIENT_CLIENT_ARGS_H_
#define TOLVANEER_CLIENT_CLIENT_ARGS_H_

#include <cstdint>

#include "app/options.h"

struct ClientArgs : CommandLine<ClientArgs> {
    const char* host;         // -Host: IPv4 address or host name of the server
    const char* portText;     // -Port
    const char* timeOutText;  // -TimeOut: connect, send and receive limit
    const char* seed;         // -Seed
    const char* curveName;    // -EC's value
    const char* passPhrase;   // -Pass's value; after the passphrase step, the passphrase buffer
    const char* outName;      // -Out: base name of NAME.dat and NAME.bat
    bool passGiven;
    bool useDH;
    bool useEC;
    bool useX25519;
    bool useX448;
    bool showHelp;
    int32_t port;
    int32_t timeOut;

    // For Parse(argv) and PrintUsage(), which CommandLine makes: the program's name, and its
    // option rows laid over args.
    static constexpr const char* kProgram = "TolvaneerClient";
    static OptionTable Options(ClientArgs& args);
};

// Where args keeps the settings that the server has too, for the shared option rows and the
// shared settings step.
KeyAgreementFields SharedFields(ClientArgs& args);

// True when name may serve as the base name of the secret files: it is written unquoted
// into the NAME.bat command line, so only letters, digits and . _ - / \ : are allowed, and
// it must not begin with "-", which openssl would read as an option.
bool IsSafeBaseName(const char* name);

#endif  // TOLVANEER_CLIENT_CLIENT_ARGS_H_

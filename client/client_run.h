// One run of TolvaneerClient: connects to a Tolvaneer server, sends its KX message first,
// checks the server's answer as the server checks a client's message, derives the same
// secret, writes NAME.dat and NAME.bat in the server's formats, and after "Done." shows the
// secret's confirmation code, which the server's user reads with TolvaneerCode.
//
// A run is one straight sequence; every failing step writes one message line and ends the
// run with its own exit code. The codes are in app/exit_codes.h, numbered like the server's
// where the step is the same; kExitHostNotFound, kExitConnectFailed and kExitBadOutName are
// the client's own.
//
// Runs on the process's main thread, once per process.
#ifndef TOLVANEER_CLIENT_CLIENT_RUN_H_
#define TOLVANEER_CLIENT_CLIENT_RUN_H_

#include "app/exit_codes.h"

// Pause between two connect attempts once the first 100 ms of quick retries are over, in
// milliseconds.
constexpr int kConnectPauseMs = 50;

// Runs the client with the program's argument vector and returns the exit code.
int RunClient(char** argv);

#endif  // TOLVANEER_CLIENT_CLIENT_RUN_H_

// One run of the server, from the network start-up to the final clean-up: the phases that
// main performs, kept in a library so that they can be tested.
//
// A run is one straight sequence with no loop and no retry. Every failing step writes its
// message and ends the run with its own exit code, from the table in app/exit_codes.h (the
// codes marked "server" there).
//
// Runs on the process's main thread, once per process: it uses the process-wide objects of
// globals.h.
#ifndef TOLVANEER_APP_SERVER_RUN_H_
#define TOLVANEER_APP_SERVER_RUN_H_

#include "app/exit_codes.h"

// Runs the server with the program's argument vector and returns the exit code.
int RunServer(char** argv);

#endif  // TOLVANEER_APP_SERVER_RUN_H_

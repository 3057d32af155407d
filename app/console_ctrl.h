// The console control handler: tells which console event arrived and closes the listening
// socket, so that a waiting accept fails and the run ends through its final clean-up.
//
// It runs on a thread that the system (or the platform layer) creates, at any moment after it
// is installed. It touches only listenSock and standard output. It never ends the process.
#ifndef TOLVANEER_APP_CONSOLE_CTRL_H_
#define TOLVANEER_APP_CONSOLE_CTRL_H_

#include "platform/console.h"

// The line written for an event, or null for an event without one.
const char* ConsoleEventLine(DWORD ctrlType);

BOOL WINAPI ConsoleCtrlHandler(DWORD ctrlType);

#endif  // TOLVANEER_APP_CONSOLE_CTRL_H_

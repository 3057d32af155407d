// The console control handler: SetConsoleCtrlHandler and its event codes.
//
// On Windows this is the system's own call, which runs the handler on a thread that the system
// creates. Elsewhere the layer maps the terminal's signals onto the same events and runs the
// handler on a thread of its own:
//
//   SIGINT  -> CTRL_C_EVENT        SIGHUP  -> CTRL_CLOSE_EVENT
//   SIGQUIT -> CTRL_BREAK_EVENT    SIGTERM -> CTRL_SHUTDOWN_EVENT
//
// Until the first handler is added those signals keep their default behaviour. Adding the
// first one blocks the four signals for the calling thread (and so for every thread it starts
// later) and starts the layer's thread, which alone receives them. So a signal never
// interrupts a wait or a transfer of the program's own threads: the program must add its
// handler while it has no other thread. Handlers are called most recently added first, until
// one returns TRUE. The layer never ends the process after an event: the program decides.
// Once the process begins to exit (exit() or a return from main), events are no longer
// delivered, and the exit first waits for a handler that is still running: a handler never
// runs while the exit-time destructors take down the objects it uses.
#ifndef TOLVANEER_PLATFORM_CONSOLE_H_
#define TOLVANEER_PLATFORM_CONSOLE_H_

#include "platform/win_types.h"

#ifndef _WIN32
typedef BOOL (*PHANDLER_ROUTINE)(DWORD ctrlType);

constexpr DWORD CTRL_C_EVENT = 0;
constexpr DWORD CTRL_BREAK_EVENT = 1;
constexpr DWORD CTRL_CLOSE_EVENT = 2;
constexpr DWORD CTRL_LOGOFF_EVENT = 5;
constexpr DWORD CTRL_SHUTDOWN_EVENT = 6;

// Adds (add TRUE) or removes (add FALSE) a handler. Nonzero on success; 0 when the handler is
// null, when one to remove is not installed, or when the layer's thread cannot be started.
BOOL SetConsoleCtrlHandler(PHANDLER_ROUTINE handler, BOOL add);
#endif

#endif  // TOLVANEER_PLATFORM_CONSOLE_H_

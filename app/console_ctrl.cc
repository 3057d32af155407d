#include "app/console_ctrl.h"

#include "app/console_out.h"
#include "app/globals.h"

const char* ConsoleEventLine(DWORD ctrlType) {
    // Exact texts, with or without a blank before "!": users and scripts see them as they stand.
    switch (ctrlType) {
        case CTRL_C_EVENT:
            return "CTRL+C received!";
        case CTRL_BREAK_EVENT:
            return "CTRL+BREAK received !";
        case CTRL_CLOSE_EVENT:
            return "Program being closed !";
        case CTRL_LOGOFF_EVENT:
            return "User is logging off !";
        case CTRL_SHUTDOWN_EVENT:
            return "System is shutting down !";
        default:
            return nullptr;
    }
}

BOOL WINAPI ConsoleCtrlHandler(DWORD ctrlType) {
    const char* line = ConsoleEventLine(ctrlType);
    if (line != nullptr)
        OutLine(line);
    // The shutdown wakes an accept that waits on the socket; the close takes the handle by
    // exchange, so it never races the driver's own close of the same socket.
    if (listenSock.Handle() != INVALID_SOCKET) {
        listenSock.Shutdown();
        listenSock.Close();
    }
    return TRUE;
}

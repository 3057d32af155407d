// Console control events on POSIX: the terminal's signals are taken by a thread of the
// layer's own with sigwait() and turned into the Windows event codes.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "platform/console.h"

namespace {

std::mutex gMutex;
std::vector<PHANDLER_ROUTINE> gHandlers;  // in the order added; called newest first
bool gThreadStarted = false;

// Held by the layer's thread while it delivers an event, and by the exit hook. Once the
// process has begun to exit (exit() or a return from main), no event is delivered any more:
// the handlers would otherwise run while the exit-time destructors take down the handler
// list and the objects that the handlers use. Recursive, so that a handler may itself exit.
std::recursive_mutex gDeliveryMutex;
bool gExiting = false;  // guarded by gDeliveryMutex

// Registered with atexit when the layer's thread starts, after every static object exists,
// so it runs before any of their destructors; it waits for an event being delivered.
void StopDeliveryAtExit() {
    std::lock_guard<std::recursive_mutex> lock(gDeliveryMutex);
    gExiting = true;
}

sigset_t ConsoleSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGQUIT);
    sigaddset(&set, SIGHUP);
    sigaddset(&set, SIGTERM);
    return set;
}

DWORD EventOf(int sig) {
    switch (sig) {
        case SIGINT:
            return CTRL_C_EVENT;
        case SIGQUIT:
            return CTRL_BREAK_EVENT;
        case SIGHUP:
            return CTRL_CLOSE_EVENT;
        default:
            return CTRL_SHUTDOWN_EVENT;
    }
}

void* SignalThread(void*) {
    const sigset_t set = ConsoleSignals();
    for (;;) {
        int sig = 0;
        if (sigwait(&set, &sig) != 0)
            continue;
        std::lock_guard<std::recursive_mutex> delivery(gDeliveryMutex);
        if (gExiting)
            continue;  // the process is ending with its own exit code
        std::vector<PHANDLER_ROUTINE> handlers;
        {
            std::lock_guard<std::mutex> lock(gMutex);
            handlers.assign(gHandlers.rbegin(), gHandlers.rend());
        }
        bool handled = false;
        for (PHANDLER_ROUTINE handler : handlers) {
            if (handler(EventOf(sig))) {
                handled = true;
                break;
            }
        }
        // With no handler taking the event, end the process as the signal itself would have.
        if (!handled)
            _exit(128 + sig);
    }
    return nullptr;
}

}  // namespace

BOOL SetConsoleCtrlHandler(PHANDLER_ROUTINE handler, BOOL add) {
    if (handler == nullptr)
        return FALSE;
    std::lock_guard<std::mutex> lock(gMutex);
    if (!add) {
        auto it = std::find(gHandlers.rbegin(), gHandlers.rend(), handler);
        if (it == gHandlers.rend())
            return FALSE;
        gHandlers.erase(std::next(it).base());
        return TRUE;
    }
    if (!gThreadStarted) {
        // Block first, so that from now on only the layer's thread (which inherits the mask
        // and waits for exactly these signals) receives them.
        const sigset_t set = ConsoleSignals();
        if (std::atexit(StopDeliveryAtExit) != 0)
            return FALSE;
        if (pthread_sigmask(SIG_BLOCK, &set, nullptr) != 0)
            return FALSE;
        pthread_t thread;
        if (pthread_create(&thread, nullptr, SignalThread, nullptr) != 0) {
            pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
            return FALSE;
        }
        pthread_detach(thread);
        gThreadStarted = true;
    }
    gHandlers.push_back(handler);
    return TRUE;
}

// Console control events on POSIX: the terminal's signals are taken by a thread of the
// layer's own with sigwait() and turned into the Windows event codes.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <vector>

#include "platform/console.h"

namespace {

std::mutex gMutex;
std::vector<PHANDLER_ROUTINE> gHandlers;  // in the order added; called newest first
bool gThreadStarted = false;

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
        if (sigwait(&set, &sig) != 0) continue;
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
        if (!handled) _exit(128 + sig);
    }
    return nullptr;
}

}  // namespace

BOOL SetConsoleCtrlHandler(PHANDLER_ROUTINE handler, BOOL add) {
    if (handler == nullptr) return FALSE;
    std::lock_guard<std::mutex> lock(gMutex);
    if (!add) {
        auto it = std::find(gHandlers.rbegin(), gHandlers.rend(), handler);
        if (it == gHandlers.rend()) return FALSE;
        gHandlers.erase(std::next(it).base());
        return TRUE;
    }
    if (!gThreadStarted) {
        // Block first, so that from now on only the layer's thread (which inherits the mask
        // and waits for exactly these signals) receives them.
        const sigset_t set = ConsoleSignals();
        if (pthread_sigmask(SIG_BLOCK, &set, nullptr) != 0) return FALSE;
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

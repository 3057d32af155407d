// A program for the exit-race test: installs a console control handler through the platform
// layer, says "ready", and returns from main after a short pause. Its exit then takes long:
// an object built before everything else (so destroyed after everything else, the platform
// layer's own objects included) waits in its destructor, which leaves a wide window in which
// console signals arrive while the process runs its exit-time destructors. The test storms
// the process with signals through that window; the process must still end with 0.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include "platform/console.h"

namespace {

std::atomic<int> gEvents{0};

BOOL WINAPI CountEvent(DWORD /*ctrlType*/) {
    gEvents.fetch_add(1);
    return TRUE;
}

// Built first and so destroyed last.
struct SlowExit {
    ~SlowExit() { std::this_thread::sleep_for(std::chrono::milliseconds(300)); }
};
__attribute__((init_priority(101))) SlowExit gSlowExit;

}  // namespace

int main() {
    if (SetConsoleCtrlHandler(CountEvent, TRUE) == 0)
        return 1;
    std::puts("ready");
    std::fflush(stdout);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return 0;
}

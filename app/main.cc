// Tolvaneer: agrees one shared secret with one client over TCP and stores it in
// Tolvaneer.dat, with the command to recover it in Tolvaneer.bat.
#include "platform/process.h"
#include "app/server_run.h"

int main(int /*argc*/, char** argv) {
    HardenProcessStart();  // standard descriptors, no core dumps
    return RunServer(argv);
}

// TolvaneerClient: agrees one shared secret with a Tolvaneer server over TCP and stores it
// in NAME.dat, with the command to recover it in NAME.bat, in the server's formats.
#include "client/client_run.h"
#include "platform/process.h"

int main(int /*argc*/, char** argv) {
    HardenProcessStart();  // standard descriptors, no core dumps
    return RunClient(argv);
}

// TolvaneerCode: prints the confirmation code of a secret file that Tolvaneer or
// TolvaneerClient wrote, for the two users to compare over a channel they trust.
#include "codecheck/code_run.h"
#include "platform/process.h"

int main(int /*argc*/, char** argv) {
    HardenProcessStart();  // standard descriptors, no core dumps
    return RunCodeCheck(argv);
}

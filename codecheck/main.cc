// TolvaneerCode: prints the confirmation code of a secret file that Tolvaneer or
// TolvaneerClient wrote, for the two users to compare over a channel they trust.
#include "code_run.h"

int main(int /*argc*/, char** argv) {
    return RunCodeCheck(argv);
}

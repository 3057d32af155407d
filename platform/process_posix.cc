#include "platform/process.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>

#ifdef __linux__
#include <sys/prctl.h>
#endif

namespace {

bool IsOpen(int fd) {
    return fcntl(fd, F_GETFD) != -1 || errno != EBADF;
}

}  // namespace

void HardenProcessStart() {
    // First: whatever happens below, no core file is written.
    const struct rlimit none = {0, 0};
    (void)setrlimit(RLIMIT_CORE, &none);  // lowering a limit does not fail
#ifdef __linux__
    (void)prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);  // 0 is always a valid value
#endif

    // Lowest first: open() returns the lowest free number, which is then the one closed.
    for (int fd = 0; fd <= 2; ++fd) {
        if (IsOpen(fd))
            continue;
        const int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (opened != fd)
            std::abort();
    }
}

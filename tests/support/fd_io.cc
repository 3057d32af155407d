/*
 * Implements the descriptor helpers. CloseFd leaves the descriptor at -1, so a second call does
 * nothing, and WriteAll loops until every byte is out.
 */
#include "tests/support/fd_io.h"

#include <errno.h>
#include <sys/socket.h>
#include <unistd.h>

namespace blackbox {

void CloseFd(int* fd) {
    if (*fd >= 0)
        close(*fd);
    *fd = -1;
}

bool WriteAll(int fd, const void* data, size_t size) {
    if (fd < 0)
        return false;
    const char* bytes = static_cast<const char*>(data);
    bool socket = true;
    size_t done = 0;
    while (done < size) {
        ssize_t n = socket ? send(fd, bytes + done, size - done, MSG_NOSIGNAL) : -1;
        // A non-socket makes send fail with ENOTSOCK; the flag then stays false, so this and every
        // later pass uses write and pipes and files work too.
        if (n < 0 && socket && errno == ENOTSOCK) {
            socket = false;
            continue;
        }
        if (!socket)
            n = write(fd, bytes + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace blackbox

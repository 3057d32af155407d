// Small descriptor helpers that the support files share: closing, and writing everything.
// Plain functions; each call works on what it is given.
#ifndef TOLVANEER_TESTS_SUPPORT_FD_IO_H_
#define TOLVANEER_TESTS_SUPPORT_FD_IO_H_

#include <stddef.h>

namespace blackbox {

// Closes *fd when it is open and sets it to -1.
void CloseFd(int* fd);

// Writes all `size` bytes to `fd`, again after EINTR; a socket is written without raising
// SIGPIPE. True when every byte went out; false when fd is not open or a write failed, after
// which part of the bytes may have gone out.
bool WriteAll(int fd, const void* data, size_t size);

}  // namespace blackbox

#endif  // TOLVANEER_TESTS_SUPPORT_FD_IO_H_

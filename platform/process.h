// Start-up hygiene of a process that holds secrets, called first thing from each program's
// main, before anything opens a descriptor or touches a secret.
//
// On POSIX systems:
//   - each of the standard descriptors 0, 1 and 2 that is closed is opened on /dev/null, so
//     that no socket or file the program opens later can take one of those numbers (a console
//     line would otherwise be written into a TCP stream or a secret file);
//   - core dumps are turned off: the core size limit becomes 0 (soft and hard), and on Linux
//     the process is marked not dumpable, which also keeps other processes of the same user
//     from attaching to it or reading its memory.
// A standard descriptor that cannot be opened on /dev/null leaves the process unable to run
// safely: it ends at once through abort() (no core: the limit is already 0).
//
// On Windows there is nothing to do: a process without standard handles gets no
// descriptor numbers that a socket could take, and crash dumps are the system's business.
//
// Process-wide; call it once, on the main thread, while the process has no other thread.
#ifndef TOLVANEER_PLATFORM_PROCESS_H_
#define TOLVANEER_PLATFORM_PROCESS_H_

#ifdef _WIN32
inline void HardenProcessStart() {}
#else
void HardenProcessStart();
#endif

#endif  // TOLVANEER_PLATFORM_PROCESS_H_

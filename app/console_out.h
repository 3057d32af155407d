// Console lines of the programs: each message is one whole line, followed by a line end and a
// flush, on standard output (progress) or standard error (errors and warnings).
//
// The streams are the C runtime's stdout and stderr: they exist before any constructor runs,
// need no start-up of their own (the C++ stream objects would cost a process a locale set-up
// that is a good part of its whole start-up), and every call locks its stream, so the console
// control handler may write from its own thread. A line is written with one call.
#ifndef TOLVANEER_APP_CONSOLE_OUT_H_
#define TOLVANEER_APP_CONSOLE_OUT_H_

#include <cstdio>

inline void OutLine(const char* text) {
    std::fprintf(stdout, "%s\n", text);
    std::fflush(stdout);
}
inline void ErrLine(const char* text) {
    std::fprintf(stderr, "%s\n", text);
    std::fflush(stderr);
}

// The first half of a line built from two writes: written and flushed without a line end.
inline void OutPart(const char* text) {
    std::fputs(text, stdout);
    std::fflush(stdout);
}

#endif  // TOLVANEER_APP_CONSOLE_OUT_H_

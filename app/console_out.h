// Console lines of the programs: each message is one whole line, followed by a line end and a
// flush, on standard output (progress) or standard error (errors and warnings).
//
// The streams are the process-wide std::cout and std::cerr; the console control handler
// writes from its own thread too, which the standard streams allow.
#ifndef TOLVANEER_APP_CONSOLE_OUT_H_
#define TOLVANEER_APP_CONSOLE_OUT_H_

#include <iostream>

inline void OutLine(const char* text) { std::cout << text << std::endl; }
inline void ErrLine(const char* text) { std::cerr << text << std::endl; }

// The first half of a line built from two writes: written and flushed without a line end.
inline void OutPart(const char* text) { std::cout << text << std::flush; }

#endif  // TOLVANEER_APP_CONSOLE_OUT_H_

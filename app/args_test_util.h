// Helpers shared by the unit tests of the programs' command lines (the server's, the
// client's and the shared option code's): an argument vector built from words, as main
// receives it, and a printable form of a setting's text.
//
// ParseWords keeps the words of its latest call alive (one store per settings type), since
// the parsed settings point into them; single-threaded use, as gtest runs the tests.
#ifndef TOLVANEER_APP_ARGS_TEST_UTIL_H_
#define TOLVANEER_APP_ARGS_TEST_UTIL_H_

#include <string>
#include <vector>

namespace args_test {

// A writable, null-terminated argument vector over words: entry 0 is a program's name, the
// words follow. words must stay alive and unchanged while the vector is used.
inline std::vector<char*> ArgVector(std::vector<std::string>& words) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>("program"));
    for (std::string& w : words)
        argv.push_back(&w[0]);
    argv.push_back(nullptr);
    return argv;
}

// Parses the words after the program's name with args.Parse; returns Parse's result.
template <class Args>
int ParseWords(Args& args, std::vector<std::string> words) {
    static std::vector<std::string> storage;  // keeps the texts that args points into alive
    storage = std::move(words);
    std::vector<char*> argv = ArgVector(storage);
    return args.Parse(argv.data());
}

// The text, or "(null)", for assertions and traces.
inline const char* Text(const char* p) {
    return p != nullptr ? p : "(null)";
}

}  // namespace args_test

#endif  // TOLVANEER_APP_ARGS_TEST_UTIL_H_

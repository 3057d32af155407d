// Helpers shared by the unit tests of the programs' command lines (the server's, the
// client's and the shared option code's): an argument vector built from words, as main
// receives it, a printable form of a setting's text, and the loops of their case tables.
//
// ParseWords keeps the words of its latest call alive (one store per settings type), since
// the parsed settings point into them; single-threaded use, as gtest runs the tests.
#ifndef TOLVANEER_TESTS_SUPPORT_ARGS_CASES_H_
#define TOLVANEER_TESTS_SUPPORT_ARGS_CASES_H_

#include <gtest/gtest.h>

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

// One row of a table of argument lists that a parser refuses: the words after the program's
// name, and the index of the refused one.
struct RefusedCase {
    std::vector<std::string> words;
    int refused;
};

// Expects Args's Parse to refuse each row's words at its index, each traced by its words.
template <class Args>
void ExpectRefusedAt(const std::vector<RefusedCase>& cases) {
    for (const RefusedCase& c : cases) {
        std::string trace;
        for (const std::string& w : c.words)
            trace += "[" + w + "] ";
        SCOPED_TRACE(trace);
        Args args;
        EXPECT_EQ(ParseWords(args, c.words), c.refused);
    }
}

// One row of a table of a function of a text: the text (may be null) and its result.
template <class Result>
struct TextCase {
    const char* text;
    Result expected;
};

// Expects fn(text) to give each row's result, each traced by its text.
template <class Result, class Fn>
void ExpectForEachText(Fn fn, const std::vector<TextCase<Result>>& cases) {
    for (const TextCase<Result>& c : cases) {
        SCOPED_TRACE(Text(c.text));
        EXPECT_EQ(fn(c.text), c.expected);
    }
}

}  // namespace args_test

#endif  // TOLVANEER_TESTS_SUPPORT_ARGS_CASES_H_

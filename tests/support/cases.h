// The rows of the tables of cases that tests loop over, each row with the defect that it reveals
// when it fails (the loop shows it through SCOPED_TRACE(row.defect)): a Case pairs an input with
// what the code under test must make of it; a Probe is an input alone, for tables whose rows are
// all checked alike (all refused, all round-tripped); an AreaCall is the arguments of a call that
// writes into an output area of a given capacity from an input of a given length. Plain
// aggregates, no state.
#ifndef TOLVANEER_TESTS_SUPPORT_CASES_H_
#define TOLVANEER_TESTS_SUPPORT_CASES_H_

#include <stdint.h>

namespace test_support {

template <typename Input, typename Expected>
struct Case {
    Input input;
    Expected expected;
    const char* defect;
};

template <typename Input>
struct Probe {
    Input input;
    const char* defect;
};

template <typename Out, typename In>
struct AreaCall {
    Out* out;
    int32_t capacity;
    const In* in;
    int32_t length;
    const char* defect;
};

}  // namespace test_support

#endif  // TOLVANEER_TESTS_SUPPORT_CASES_H_

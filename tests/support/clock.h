// The tests' clock: a monotonic one, and the time since or until one of its points. Plain
// inline functions.
#ifndef TOLVANEER_TESTS_SUPPORT_CLOCK_H_
#define TOLVANEER_TESTS_SUPPORT_CLOCK_H_

#include <chrono>

namespace blackbox {

using Clock = std::chrono::steady_clock;

// Seconds from `start` until now.
inline double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Milliseconds from now until `deadline`, 0 once it has passed.
inline int MsLeft(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left < 0 ? 0 : static_cast<int>(left);
}

}  // namespace blackbox

#endif  // TOLVANEER_TESTS_SUPPORT_CLOCK_H_

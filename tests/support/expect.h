// Checks that many black-box tests make, as gtest expectations. Call them inside
// ASSERT_NO_FATAL_FAILURE when the test cannot go on after a failed one. Header only: the
// support library itself does not depend on gtest.
#ifndef TOLVANEER_TESTS_SUPPORT_EXPECT_H_
#define TOLVANEER_TESTS_SUPPORT_EXPECT_H_

#include <gtest/gtest.h>

#include "tests/support/kx_client.h"
#include "tests/support/program_run.h"
#include "tests/support/temp_dir.h"

namespace blackbox {

// The unprotected Tolvaneer.dat in `dir` exists, decodes, and holds `secret`.
inline void ExpectStoredSecret(const TempDir& dir, const Bytes& secret) {
    Bytes stored;
    ASSERT_TRUE(ReadUnprotectedSecret(dir, &stored));
    EXPECT_EQ(Hex(stored), Hex(secret));
}

}  // namespace blackbox

#endif  // TOLVANEER_TESTS_SUPPORT_EXPECT_H_

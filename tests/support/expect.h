// Checks that many black-box tests make, as gtest expectations. Call them inside
// ASSERT_NO_FATAL_FAILURE when the test cannot go on after a failed one. Header only: the
// support library itself does not depend on gtest.
#ifndef TOLVANEER_TESTS_SUPPORT_EXPECT_H_
#define TOLVANEER_TESTS_SUPPORT_EXPECT_H_

#include <gtest/gtest.h>

#include <string>

#include "app/exit_codes.h"
#include "tests/support/kx_client.h"
#include "tests/support/loopback.h"
#include "tests/support/program_run.h"
#include "tests/support/temp_dir.h"

namespace blackbox {

// The unprotected Tolvaneer.dat in `dir` exists, decodes, and holds `secret`.
inline void ExpectStoredSecret(const TempDir& dir, const Bytes& secret) {
    Bytes stored;
    ASSERT_TRUE(ReadUnprotectedSecret(dir, &stored));
    EXPECT_EQ(Hex(stored), Hex(secret));
}

// Reads the server's answer on `client` until the server closes the connection, waits for
// the run's end, and checks that the connection ended, the run ended with 0, and the answer
// completes `ex` (derived with `seed`).
inline void ExpectServed(ProgramRun& run, TcpClient& client, const std::string& seed,
                         ClientExchange* ex) {
    bool ended = false;
    const Bytes answer = client.ReceiveUntilClosed(kRunLimitMs, &ended);
    const ExitStatus st = run.Finish();
    ASSERT_TRUE(st.exited) << Describe(st);
    EXPECT_EQ(st.code, kExitOk) << run.Proc().Stderr();
    EXPECT_TRUE(ended);
    std::string why;
    ASSERT_TRUE(FinishExchange(answer, seed, ex, &why)) << why << " " << Hex(answer);
}

}  // namespace blackbox

#endif  // TOLVANEER_TESTS_SUPPORT_EXPECT_H_

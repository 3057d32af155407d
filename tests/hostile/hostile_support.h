// Helpers of the hostile-client tests, on top of the black-box harness of tests/support: the
// verdicts that every hostile run must satisfy (an exit code of the program's table, secret files
// that are either absent or complete), knobs read from the environment, the method options, and a
// runner that spreads independent runs over a few threads.
//
// Plain functions; nothing is shared between calls. RunInParallel's jobs run on threads of
// their own and must not touch each other's objects.
#ifndef TOLVANEER_TESTS_HOSTILE_HOSTILE_SUPPORT_H_
#define TOLVANEER_TESTS_HOSTILE_HOSTILE_SUPPORT_H_

#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

#include "app/exit_codes.h"
#include "tests/support/child_process.h"
#include "tests/support/clock.h"
#include "tests/support/kx_client.h"
#include "tests/support/loopback.h"
#include "tests/support/program_run.h"
#include "tests/support/temp_dir.h"

namespace hostile {

// The names of the harness that the hostile tests use.
using blackbox::Bytes;
using blackbox::ChildProcess;
using blackbox::ClientExchange;
using blackbox::Clock;
using blackbox::ExitStatus;
using blackbox::KxMethod;
using blackbox::ProgramRun;
using blackbox::SecondsSince;
using blackbox::TcpClient;

// Exit codes of the program: kExitOk to kExitBatWriteFailed.
constexpr int kLastTableCode = kExitBatWriteFailed;

// Sizes of a complete Tolvaneer.dat: the secret's base64, or the base64 of the salted
// envelope when a passphrase protects it.
constexpr long kPlainDatSize = 44;
constexpr long kProtectedDatSize = 88;

// True when the run ended through exit with a code of the program's table.
bool EndedWithTableCode(const blackbox::ExitStatus& status);

// The positive whole number in the environment variable `name`, or `fallback` when it is
// unset, empty or not such a number.
uint64_t EnvNumber(const char* name, uint64_t fallback);

// The size of a file in bytes, or -1 when there is none.
long FileSize(const std::string& path);

// What the secret files in `dir` show about a run that ended with `code`: an empty text when
// they are sound, otherwise what is wrong. Sound means: a Tolvaneer.dat that exists is
// complete (44 or 88 bytes); a Tolvaneer.bat never exists without it; and a run that did not
// end with 0 wrote neither (when `failedRunWritesNothing`).
std::string SecretFilesVerdict(const blackbox::TempDir& dir, int code, bool failedRunWritesNothing);

// The server option of a method: "-DH", "-EC", "-X25519", "-X448".
const char* MethodOption(blackbox::KxMethod method);

// Runs job(0) ... job(count - 1) on `workers` threads, each index exactly once. A job returns
// an empty text when its run was sound, otherwise a description of the fault. Returns the
// faults as "#index: text", in index order.
std::vector<std::string> RunInParallel(int count, int workers,
                                       const std::function<std::string(int)>& job);

}  // namespace hostile

#endif  // TOLVANEER_TESTS_HOSTILE_HOSTILE_SUPPORT_H_

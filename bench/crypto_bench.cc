// Google Benchmark of the cryptography of one run, per method, through the programs' own
// code: the key set-up and generation (SetUpKey, GenerateKey), the derivation of the secret
// (DeriveSecret) and the texts of the secret files (ComposeSecretTexts, with and without a
// passphrase). Run build/TolvaneerBench; it is never part of the tests.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "app/key_setup.h"
#include "app/kx_message.h"
#include "app/secret_files.h"
#include "shared/autobuff/autobuff.h"
#include "shared/kelvane-11/crypto.h"
#include "shared/kelvane-11/pkey.h"

namespace {

// Sends standard output to /dev/null while a benchmark loop runs, which swallows the "Using
// ..." lines of the key set-up; the report is written after the loop.
class QuietConsole {
  public:
    QuietConsole() {
        std::fflush(stdout);
        saved = dup(1);
        const int null = open("/dev/null", O_WRONLY);
        if (null >= 0) {
            dup2(null, 1);
            close(null);
        }
    }
    ~QuietConsole() {
        std::fflush(stdout);
        if (saved >= 0) {
            dup2(saved, 1);
            close(saved);
        }
    }
    QuietConsole(const QuietConsole&) = delete;
    QuietConsole& operator=(const QuietConsole&) = delete;

  private:
    int saved = -1;
};

const Kelvane::BuiltinCurveTable& Curves() {
    static Kelvane::BuiltinCurveTable curves;
    return curves;
}

KxMethod MethodOf(const benchmark::State& state) {
    return static_cast<KxMethod>(state.range(0));
}

bool MakeKey(KxMethod method, Kelvane::PKey& key) {
    Kelvane::PKeyCtx ctx;
    AutoBuff scratch;
    return SetUpKey(method, "prime256v1", Curves(), key, ctx) == kExitOk &&
           GenerateKey(ctx, key, scratch) == kExitOk;
}

void ArgsPerMethod(benchmark::internal::Benchmark* b) {
    b->ArgName("method");
    for (KxMethod m : {KxMethod::kDH, KxMethod::kEC, KxMethod::kX25519, KxMethod::kX448}) {
        b->Arg(static_cast<int64_t>(m));
    }
}

// Key set-up and generation of one run's own key pair.
void BM_KeySetUpAndGeneration(benchmark::State& state) {
    const KxMethod method = MethodOf(state);
    state.SetLabel(KxMethodCode(method));
    QuietConsole quiet;
    for (auto _ : state) {
        Kelvane::PKey key;
        if (!MakeKey(method, key)) {
            state.SkipWithError("key generation failed");
            break;
        }
        benchmark::DoNotOptimize(key.Get());
    }
}
BENCHMARK(BM_KeySetUpAndGeneration)->Apply(ArgsPerMethod)->Unit(benchmark::kMicrosecond);

// DeriveSecret of two fixed key pairs, with a seed.
void BM_DeriveSecret(benchmark::State& state) {
    const KxMethod method = MethodOf(state);
    state.SetLabel(KxMethodCode(method));
    Kelvane::PKey own;
    Kelvane::PKey peer;
    {
        QuietConsole quiet;
        if (!MakeKey(method, own) || !MakeKey(method, peer)) {
            state.SkipWithError("key generation failed");
            return;
        }
    }
    AutoBuff secret;
    for (auto _ : state) {
        if (!Kelvane::DeriveSecret(own, peer, secret, "bench-seed")) {
            state.SkipWithError("derivation failed");
            break;
        }
        benchmark::DoNotOptimize(secret.Data());
    }
}
BENCHMARK(BM_DeriveSecret)->Apply(ArgsPerMethod)->Unit(benchmark::kMicrosecond);

// The .dat and .bat texts of a 32-byte secret; argument 1: with a passphrase (salt drawn,
// key and IV derived, AES-256-CBC), 0: base64 only. The same for every method.
void BM_ComposeSecretTexts(benchmark::State& state) {
    const bool withPass = state.range(0) != 0;
    state.SetLabel(withPass ? "passphrase" : "plain");
    const uint8_t bytes[32] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16,
                               17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};
    AutoBuff secret;
    AutoBuff dat;
    AutoBuff bat;
    for (auto _ : state) {
        // The passphrase path reuses the buffer for the envelope.
        if (!secret.Assign(bytes, 32) ||
            ComposeSecretTexts(secret, withPass ? "bench-passphrase" : nullptr, "Tolvaneer", dat,
                               bat) != kExitOk) {
            state.SkipWithError("composition failed");
            break;
        }
        benchmark::DoNotOptimize(dat.Data());
    }
}
BENCHMARK(BM_ComposeSecretTexts)->ArgName("pass")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();

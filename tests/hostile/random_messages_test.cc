// Seeded random client messages, each sent to a fresh build/Tolvaneer on 127.0.0.1 with a
// time limit of 1 second: random bytes, random headers, random key bytes behind a valid
// header, valid messages with random mutations or cut short, and keys of another method.
// Every server must end by itself with a code of the program's table (never a signal, never
// a hang), and a run that does not end with 0 must write no secret file.
//
// Knobs: TOLVANEER_RANDOM_MESSAGES (the count, 1000 by default), TOLVANEER_RANDOM_SEED (the
// seed; each message has its own generator derived from the seed and its index, so a fault
// names a message that can be replayed alone with the same seed).
#include <gtest/gtest.h>

#include <iostream>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "app/exit_codes.h"
#include "tests/hostile/hostile_support.h"
#include "tests/support/kx_client.h"
#include "tests/support/loopback.h"
#include "tests/support/program_run.h"

namespace hostile {
namespace {

constexpr KxMethod kMethods[] = {KxMethod::kDH, KxMethod::kEC, KxMethod::kX25519, KxMethod::kX448};
constexpr uint64_t kDefaultSeed = 20240611;
constexpr int kWorkers = 4;  // the servers spend most of their time waiting

// One valid client key per method, and an EC key on another curve than the server's.
struct ClientKeys {
    Bytes der[4];
    Bytes otherCurve;
    bool ok = true;

    ClientKeys() {
        for (int i = 0; i < 4; ++i)
            ok = ok && Make(kMethods[i], "prime256v1", &der[i]);
        ok = ok && Make(KxMethod::kEC, "secp384r1", &otherCurve);
    }
    static bool Make(KxMethod method, const std::string& curve, Bytes* out) {
        return blackbox::FreshPublicDer(method, curve, out);
    }
};

enum class After {
    kHalfClose,   // end our sending direction and read until the server closes
    kStaySilent,  // keep the connection open without a word
    kReset,       // reset the connection right after the message
};

struct Sample {
    KxMethod method;  // the server's
    const char* shape;
    Bytes message;
    After after;
};

Sample MakeSample(const ClientKeys& keys, uint64_t seed, int index) {
    std::mt19937_64 rng(seed * 1000003u + static_cast<uint64_t>(index));
    auto pick = [&rng](uint64_t n) { return rng() % n; };
    auto randomBytes = [&](uint64_t n) {
        Bytes b(n);
        for (uint8_t& x : b)
            x = static_cast<uint8_t>(rng());
        return b;
    };
    const char* const codes[] = {"DH", "EC", "X2", "X4"};

    Sample s;
    s.method = kMethods[index % 4];
    const char* own = blackbox::MethodCode(s.method);
    const Bytes valid = blackbox::KxMessage(own, keys.der[index % 4]);
    switch (pick(6)) {
        case 0:
            s.shape = "random bytes";
            s.message = randomBytes(pick(120));
            break;
        case 1:
            s.shape = "random key bytes";
            s.message = blackbox::KxMessage(own, randomBytes(pick(900)));
            break;
        case 2: {
            s.shape = "random header";
            const Bytes r = randomBytes(4);
            const std::string tag = pick(2) ? "KX" : std::string(r.begin(), r.begin() + 2);
            const std::string code =
                pick(2) ? codes[pick(4)] : std::string(r.begin() + 2, r.begin() + 4);
            s.message = blackbox::KxMessage(tag, code, static_cast<uint32_t>(pick(65536)),
                                            randomBytes(pick(200)));
            break;
        }
        case 3: {
            s.shape = "mutated message";
            s.message = valid;
            const uint64_t edits = 1 + pick(8);
            for (uint64_t e = 0; e < edits && !s.message.empty(); ++e) {
                const size_t at = pick(s.message.size());
                switch (pick(4)) {
                    case 0:
                        s.message[at] ^= static_cast<uint8_t>(1u << pick(8));
                        break;
                    case 1:
                        s.message[at] = static_cast<uint8_t>(rng());
                        break;
                    case 2:
                        s.message.insert(s.message.begin() + static_cast<long>(at),
                                         static_cast<uint8_t>(rng()));
                        break;
                    default:
                        s.message.erase(s.message.begin() + static_cast<long>(at));
                        break;
                }
            }
            break;
        }
        case 4:
            s.shape = "message cut short";
            s.message = valid;
            s.message.resize(pick(valid.size()));
            break;
        default: {
            s.shape = "key of another kind";
            const uint64_t other = pick(5);
            const Bytes& der = other == 4 ? keys.otherCurve : keys.der[other];
            s.message = blackbox::KxMessage(own, der);
            break;
        }
    }
    const uint64_t after = pick(10);
    s.after = after < 8 ? After::kHalfClose : (after == 8 ? After::kStaySilent : After::kReset);
    return s;
}

// One sample against a fresh server. Returns its exit code in *code, and a fault text (empty
// when the run was sound).
std::string RunSample(const Sample& s, int* code) {
    const std::string label = std::string(MethodOption(s.method)) + ", " + s.shape + ": ";
    for (int attempt = 0;; ++attempt) {
        const uint16_t port = blackbox::FreePort();
        if (port == 0)
            return label + "no free port";
        blackbox::ProgramRun run;
        if (!run.StartListening(port, {MethodOption(s.method), "-TimeOut=1"})) {
            const ExitStatus st = run.Finish(5000);
            // Another run took the port between the look-up and the bind: take another one.
            if (st.exited && st.code == kExitBindFailed && attempt < 3)
                continue;
            return label + "server did not listen (" + blackbox::Describe(st) +
                   "): " + run.Proc().Stderr();
        }
        blackbox::TcpClient client;
        if (!client.Connect(port))
            return label + "cannot connect";
        client.SendAll(s.message);  // a server that gave up early may refuse the rest
        if (s.after == After::kHalfClose) {
            client.ShutdownWrite();
            client.ReceiveUntilClosed(15000);
        } else if (s.after == After::kReset) {
            client.Reset();
        }
        const ExitStatus st = run.Finish(15000);
        if (!EndedWithTableCode(st))
            return label + "ended with " + blackbox::Describe(st) + "; " + run.Proc().Stderr();
        *code = st.code;
        // kExitNetworkStartFailed to kExitUnexpectedClient belong to steps before the exchange;
        // a client cannot cause them here.
        if (st.code >= kExitNetworkStartFailed && st.code <= kExitUnexpectedClient)
            return label + "ended with the start-up code " + std::to_string(st.code);
        const std::string files = SecretFilesVerdict(run.Dir(), st.code, true);
        if (!files.empty())
            return label + files;
        return "";
    }
}

TEST(HostileRandomMessages, EveryServerEndsWithACodeOfTheTableAndWritesNothingOnFailure) {
    static const ClientKeys keys;
    ASSERT_TRUE(keys.ok);
    const uint64_t seed = EnvNumber("TOLVANEER_RANDOM_SEED", kDefaultSeed);
    const int count = static_cast<int>(EnvNumber("TOLVANEER_RANDOM_MESSAGES", 1000));
    RecordProperty("seed", std::to_string(seed));
    RecordProperty("count", count);

    std::mutex mutex;
    std::map<int, int> codes;
    const std::vector<std::string> faults = RunInParallel(count, kWorkers, [&](int i) {
        int code = -1;
        const std::string fault = RunSample(MakeSample(keys, seed, i), &code);
        std::lock_guard<std::mutex> lock(mutex);
        ++codes[code];
        return fault;
    });

    std::string seen;
    for (const auto& c : codes)
        seen += " " + std::to_string(c.first) + "x" + std::to_string(c.second);
    std::cout << count << " messages, seed " << seed << ", exit codes (code x runs):" << seen
              << std::endl;
    for (const std::string& f : faults)
        ADD_FAILURE() << "seed " << seed << " " << f;
}

}  // namespace
}  // namespace hostile

// Interruption at any moment: SIGINT, SIGQUIT, SIGHUP or SIGTERM sent to build/Tolvaneer at
// random moments of a run: any time from the start, while it listens, in the middle of a
// client's message, right after the answer (derivation, secret files, final clean-up, exit),
// or as a storm of all four from the exchange to the process's end.
//
// On Linux the platform layer takes these signals on a thread of its own once the console
// control handler is installed, which happens before "Listening on port : " is printed.
// Before that they keep their default effect, as intended: a death by the very signal sent is
// accepted only when that line had not appeared. In every other case the process must end by
// itself within its time limit plus a margin, with a code of the program's table, and never
// leave a Tolvaneer.bat without a complete Tolvaneer.dat (44 or 88 bytes). An event while the
// server waits ends the run with 0 and its line; an event once a client is connected changes
// nothing: the exchange completes and the secret is stored.
//
// Knob: TOLVANEER_SIGNAL_RUNS (the number of runs, 300 by default); TOLVANEER_SIGNAL_SEED.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <chrono>
#include <iostream>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "app/exit_codes.h"
#include "tests/hostile/hostile_support.h"
#include "tests/support/kx_client.h"
#include "tests/support/loopback.h"
#include "tests/support/program_run.h"

namespace hostile {
namespace {

constexpr int kSignals[] = {SIGINT, SIGQUIT, SIGHUP, SIGTERM};
constexpr KxMethod kMethods[] = {KxMethod::kDH, KxMethod::kEC, KxMethod::kX25519, KxMethod::kX448};
constexpr int kTimeOutSeconds = 2;
constexpr int kEndLimitMs = kTimeOutSeconds * 1000 + 10000;  // the time limit plus a margin
constexpr int kStormMs = 300;  // longer than a whole run once the client's message is in
constexpr char kPassPhrase[] = "hardening phrase";

const char* EventLine(int sig) {
    switch (sig) {
        case SIGINT:
            return "CTRL+C received!\n";
        case SIGQUIT:
            return "CTRL+BREAK received !\n";
        case SIGHUP:
            return "Program being closed !\n";
        default:
            return "System is shutting down !\n";
    }
}

enum class Moment {
    kAnyTime,      // a random delay after the start, listening or not
    kListening,    // while it waits for a client
    kMidMessage,   // between two halves of the client's message
    kAfterAnswer,  // once the answer is in: derivation, files, clean-up, exit
    kStorm,        // all four, again and again, from the client's message to the process's end
};

const char* MomentName(Moment m) {
    switch (m) {
        case Moment::kAnyTime:
            return "any time";
        case Moment::kListening:
            return "listening";
        case Moment::kMidMessage:
            return "mid-message";
        case Moment::kAfterAnswer:
            return "after the answer";
        case Moment::kStorm:
            return "storm";
    }
    return "";
}

struct Plan {
    int sig;
    Moment moment;
    KxMethod method;
    bool pass;
    int delayUs;
    uint64_t seed;  // for the storm's choices
};

Plan MakePlan(uint64_t seed, int index) {
    std::mt19937_64 rng(seed * 7919u + static_cast<uint64_t>(index));
    Plan p;
    p.sig = kSignals[rng() % 4];
    p.moment = static_cast<Moment>(rng() % 5);
    p.method = kMethods[rng() % 4];
    p.pass = rng() % 2 == 0;
    p.delayUs = static_cast<int>(rng() % (p.moment == Moment::kAnyTime ? 15000 : 8000));
    p.seed = rng();
    return p;
}

// Sends bursts of random console signals for kStormMs, or until the child ends, reading its
// output meanwhile so that the handler's lines never fill the pipe. The storm is bounded: an
// endless one would only measure how long the handler's lines can keep the console busy.
void Storm(ProgramRun& run, uint64_t seed) {
    std::mt19937_64 rng(seed);
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStormMs);
    while (!run.Proc().HasEnded() && std::chrono::steady_clock::now() < end) {
        for (int i = 0; i < 20; ++i)
            kill(run.Proc().Pid(), kSignals[rng() % 4]);
        run.Proc().WaitFor(ChildProcess::kStdout, "\x01", 1);  // reads what came meanwhile
    }
}

// Runs one plan. Returns a fault text (empty when the run was sound) and, in *outcome, how the
// process ended.
std::string RunPlan(const Plan& p, std::string* outcome) {
    const uint16_t port = blackbox::FreePort();
    if (port == 0)
        return "no free port";
    std::vector<std::string> args = {MethodOption(p.method),
                                     "-TimeOut=" + std::to_string(kTimeOutSeconds)};
    if (p.pass)
        args.push_back(std::string("-Pass=") + kPassPhrase);
    ProgramRun run;
    ClientExchange ex;
    if (!blackbox::PrepareHello(p.method, "prime256v1", &ex))
        return "no client key";
    blackbox::TcpClient client;
    const auto pause = [&p] { std::this_thread::sleep_for(std::chrono::microseconds(p.delayUs)); };
    bool exchanged = false;

    if (p.moment == Moment::kAnyTime) {
        std::vector<std::string> all = {"-LisPort=" + std::to_string(port)};
        all.insert(all.end(), args.begin(), args.end());
        if (!run.Start(all))
            return "not started";
        pause();
        run.Proc().Signal(p.sig);
    } else {
        if (!run.StartListening(port, args)) {
            const ExitStatus st = run.Finish(5000);
            return "did not listen (" + blackbox::Describe(st) + "): " + run.Proc().Stderr();
        }
        if (p.moment == Moment::kListening) {
            pause();
            run.Proc().Signal(p.sig);
        } else {
            // Connected means accepted: an event before the accept ends the wait for a client.
            if (!client.Connect(port) ||
                !run.Proc().WaitFor(ChildProcess::kStdout, blackbox::ConnectionLine(),
                                    blackbox::kStartLimitMs))
                return "not connected";
            const size_t half = ex.hello.size() / 2;
            if (!client.SendAll(
                    Bytes(ex.hello.begin(), ex.hello.begin() + static_cast<long>(half))))
                return "cannot send";
            if (p.moment == Moment::kMidMessage) {
                run.Proc().Signal(p.sig);
                pause();
            }
            if (!client.SendAll(Bytes(ex.hello.begin() + static_cast<long>(half), ex.hello.end())))
                return "cannot send the rest";
            if (p.moment == Moment::kStorm)
                Storm(run, p.seed);
            bool ended = false;
            const Bytes answer = client.ReceiveUntilClosed(kEndLimitMs, &ended);
            exchanged = ended && blackbox::FinishExchange(answer, "", &ex);
            if (p.moment == Moment::kAfterAnswer) {
                pause();
                run.Proc().Signal(p.sig);
            }
        }
    }

    const ExitStatus st = run.Finish(kEndLimitMs);
    const std::string out = run.Proc().Stdout();
    const bool listened = out.find("Listening on port : ") != std::string::npos;
    *outcome = st.signaled ? std::string("death by a signal ") +
                                 (listened ? "after listening" : "before listening")
                           : std::string(MomentName(p.moment)) + ", " + blackbox::Describe(st);
    if (st.timedOut)
        return "still running " + std::to_string(kEndLimitMs) + " ms on";
    if (st.signaled) {
        if (st.signal == p.sig && !listened)
            return "";  // the default effect, before the handler
        return "died by signal " + std::to_string(st.signal) + (listened ? " after listening" : "");
    }
    if (!EndedWithTableCode(st))
        return "ended with " + blackbox::Describe(st);
    const std::string files = SecretFilesVerdict(run.Dir(), st.code, true);
    if (!files.empty())
        return files;

    switch (p.moment) {
        case Moment::kAnyTime:
            break;
        case Moment::kListening:
            if (st.code != kExitOk)
                return "ended with " + std::to_string(st.code) + " while waiting";
            if (out.size() < std::string(EventLine(p.sig)).size() ||
                out.compare(out.size() - std::string(EventLine(p.sig)).size(), std::string::npos,
                            EventLine(p.sig)) != 0) {
                return "the event's line is not the last one: " + out;
            }
            if (FileSize(run.Dir().File("Tolvaneer.dat")) >= 0)
                return "files without a client";
            break;
        default: {
            // The exchange goes on to its normal end, whatever arrives meanwhile.
            if (st.code != kExitOk) {
                return "the exchange ended with " + std::to_string(st.code) + ": " +
                       run.Proc().Stderr();
            }
            if (!exchanged)
                return "no valid answer";
            const long dat = FileSize(run.Dir().File("Tolvaneer.dat"));
            if (dat != (p.pass ? kProtectedDatSize : kPlainDatSize))
                return "Tolvaneer.dat has " + std::to_string(dat) + " bytes";
            Bytes stored;
            if (!p.pass &&
                (!blackbox::ReadUnprotectedSecret(run.Dir(), &stored) || stored != ex.secret)) {
                return "the stored secret is not the client's";
            }
            break;
        }
    }
    return "";
}

TEST(HostileInterruption, ConsoleSignalsAtRandomMomentsNeverCrashHangOrCorruptTheFiles) {
    const uint64_t seed = EnvNumber("TOLVANEER_SIGNAL_SEED", 7);
    const int runs = static_cast<int>(EnvNumber("TOLVANEER_SIGNAL_RUNS", 300));
    RecordProperty("seed", std::to_string(seed));
    std::mutex mutex;
    std::map<std::string, int> outcomes;
    const std::vector<std::string> faults = RunInParallel(runs, 3, [&](int i) {
        const Plan p = MakePlan(seed, i);
        std::string outcome = "not ended";
        const std::string fault = RunPlan(p, &outcome);
        {
            std::lock_guard<std::mutex> lock(mutex);
            ++outcomes[outcome];
        }
        if (fault.empty())
            return fault;
        return std::string("signal ") + std::to_string(p.sig) + ", " + MomentName(p.moment) + ", " +
               MethodOption(p.method) + (p.pass ? " -Pass" : "") + ", delay " +
               std::to_string(p.delayUs) + " us: " + fault;
    });
    std::cout << runs << " runs, seed " << seed << ":";
    for (const auto& o : outcomes)
        std::cout << "\n  " << o.first << ": " << o.second;
    std::cout << std::endl;
    for (const std::string& f : faults)
        ADD_FAILURE() << "seed " << seed << " " << f;
}

}  // namespace
}  // namespace hostile

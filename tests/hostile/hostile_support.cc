/*
 * Provides the shared checks for hostile-client tests. EndedWithTableCode and SecretFilesVerdict
 * judge a finished run by its exit status and the secret files left in its folder, using FileSize
 * for the sizes. EnvNumber reads test knobs and MethodOption gives a method's server flag.
 * RunInParallel spreads independent jobs over threads and gathers their fault texts.
 */
#include "tests/hostile/hostile_support.h"

#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>

namespace hostile {

bool EndedWithTableCode(const blackbox::ExitStatus& status) {
    return status.exited && !status.timedOut && status.code >= 0 && status.code <= kLastTableCode;
}

uint64_t EnvNumber(const char* name, uint64_t fallback) {
    const char* text = std::getenv(name);
    if (text == nullptr || *text == '\0')
        return fallback;
    char* end = nullptr;
    const unsigned long long value = std::strtoull(text, &end, 10);
    // Text with trailing characters, or a value of zero, falls back: "12x" and "0" both return the
    // fallback.
    if (end == text || *end != '\0' || value == 0)
        return fallback;
    return value;
}

long FileSize(const std::string& path) {
    struct stat st;
    // lstat gives a symbolic link's own size, not its target's; any failure, absence included,
    // yields -1.
    if (lstat(path.c_str(), &st) != 0)
        return -1;
    return static_cast<long>(st.st_size);
}

std::string SecretFilesVerdict(const blackbox::TempDir& dir, int code,
                               bool failedRunWritesNothing) {
    const long dat = FileSize(dir.File("Tolvaneer.dat"));
    const long bat = FileSize(dir.File("Tolvaneer.bat"));
    // A 40-byte Tolvaneer.dat is reported here, before the other rules are checked.
    if (dat >= 0 && dat != kPlainDatSize && dat != kProtectedDatSize)
        return "Tolvaneer.dat is incomplete (" + std::to_string(dat) + " bytes)";
    if (bat >= 0 && dat < 0)
        return "Tolvaneer.bat without Tolvaneer.dat";
    if (failedRunWritesNothing && code != kExitOk && (dat >= 0 || bat >= 0))
        return "secret files written by a run that ended with " + std::to_string(code);
    return "";
}

const char* MethodOption(blackbox::KxMethod method) {
    switch (method) {
        case blackbox::KxMethod::kDH:
            return "-DH";
        case blackbox::KxMethod::kEC:
            return "-EC";
        case blackbox::KxMethod::kX25519:
            return "-X25519";
        case blackbox::KxMethod::kX448:
            return "-X448";
    }
    return "";
}

std::vector<std::string> RunInParallel(int count, int workers,
                                       const std::function<std::string(int)>& job) {
    std::atomic<int> next{0};
    std::mutex mutex;
    std::map<int, std::string> faults;
    // Workers claim indexes from the shared counter until it passes count, so each index runs once
    // however long the jobs take.
    auto work = [&] {
        for (int i = next.fetch_add(1); i < count; i = next.fetch_add(1)) {
            std::string fault = job(i);
            if (!fault.empty()) {
                std::lock_guard<std::mutex> lock(mutex);
                faults[i] = std::move(fault);
            }
        }
    };
    std::vector<std::thread> threads;
    // The calling thread is the last worker, so with workers of 1 or less every job runs here.
    for (int w = 1; w < workers; ++w)
        threads.emplace_back(work);
    work();
    for (std::thread& t : threads)
        t.join();
    std::vector<std::string> list;
    // std::map iterates in key order, which puts the faults in index order.
    for (const auto& f : faults)
        list.push_back("#" + std::to_string(f.first) + ": " + f.second);
    return list;
}

}  // namespace hostile

// The wipes that the secret-file phase and the passphrase buffer promise, checked where they
// matter: in the blocks that go back to the heap. This test binary replaces the global
// allocation functions. While a watch is armed, every block released through operator
// delete or delete[] is searched, before it is freed, for any part of the watched byte
// strings (the secret, its base64, the raw shared value, the passphrase); and the watch can make
// the n-th non-throwing allocation fail, as exhausted memory would.
//
// The replacement functions keep each block's requested size in a header in front of it, so
// only the bytes the program was given are searched. The watch is process-wide state of
// this binary, armed and read by the test's own thread only.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <system_error>
#include <vector>

#include "app/passphrase.h"
#include "app/secret_files.h"
#include "shared/autobuff/autobuff.h"
#include "shared/kelvane-11/pkey.h"
#include "tests/support/bytes.h"
#include "tests/support/kelvane_helpers.h"
#include "tests/support/temp_dir_test.h"

namespace {

// ---- The watch -------------------------------------------------------------------------------

constexpr size_t kHeader = 16;  // keeps the alignment that malloc gives
constexpr int kMaxNeedles = 8;

struct Needle {
    const char* name;
    const uint8_t* bytes;
    size_t length;
};

struct Watch {
    bool armed = false;
    Needle needles[kMaxNeedles] = {};
    int needleCount = 0;
    int hits[kMaxNeedles] = {};        // released blocks that held needle i
    size_t hitSize[kMaxNeedles] = {};  // the size of the first such block
    long failAt = 0;                   // the n-th non-throwing allocation fails (0: none)
    long nothrowCalls = 0;
};

Watch watch;

// True when the block holds any run of kRun bytes of the needle (the whole needle when it is
// shorter): a secret with its first byte overwritten, as a Clear() leaves it, still shows.
constexpr size_t kRun = 12;

bool Holds(const uint8_t* block, size_t size, const Needle& needle) {
    const size_t run = needle.length < kRun ? needle.length : kRun;
    if (run == 0 || size < run)
        return false;
    for (size_t from = 0; from + run <= needle.length; ++from) {
        const uint8_t* part = needle.bytes + from;
        for (size_t at = 0; at + run <= size; ++at) {
            if (block[at] == part[0] && std::memcmp(block + at, part, run) == 0)
                return true;
        }
    }
    return false;
}

void* Allocate(size_t size) {
    void* raw = std::malloc(size + kHeader);
    if (raw == nullptr)
        return nullptr;
    *static_cast<size_t*>(raw) = size;
    return static_cast<char*>(raw) + kHeader;
}

void* AllocateNothrow(size_t size) {
    if (watch.armed && watch.failAt > 0 && ++watch.nothrowCalls == watch.failAt)
        return nullptr;
    return Allocate(size);
}

void Release(void* p) {
    if (p == nullptr)
        return;
    char* raw = static_cast<char*>(p) - kHeader;
    if (watch.armed) {
        const size_t size = *reinterpret_cast<size_t*>(raw);
        for (int i = 0; i < watch.needleCount; ++i) {
            if (Holds(static_cast<const uint8_t*>(p), size, watch.needles[i])) {
                if (watch.hits[i]++ == 0)
                    watch.hitSize[i] = size;
            }
        }
    }
    std::free(raw);
}

using test_support::Bytes;
using test_support::BytesOf;

std::string Base64(const Bytes& bytes) {
    std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&text[0]), bytes.data(),
                                  static_cast<int>(bytes.size()));
    text.resize(static_cast<size_t>(n));
    return text;
}

// Arms the watch for the named byte strings (which must outlive it) and disarms it when it
// goes, so that a failed assertion never leaves it armed.
class ArmedWatch {
  public:
    ArmedWatch(const std::vector<std::pair<const char*, const Bytes*>>& needles, long failAt = 0) {
        watch = Watch();
        for (const auto& n : needles) {
            if (watch.needleCount < kMaxNeedles && !n.second->empty())
                watch.needles[watch.needleCount++] = {n.first, n.second->data(), n.second->size()};
        }
        watch.failAt = failAt;
        watch.armed = true;
    }
    ~ArmedWatch() { watch.armed = false; }
    ArmedWatch(const ArmedWatch&) = delete;
    ArmedWatch& operator=(const ArmedWatch&) = delete;

    // What the released blocks held so far, one line per watched string found; empty when
    // none held any.
    static std::string Findings() {
        std::string text;
        for (int i = 0; i < watch.needleCount; ++i) {
            if (watch.hits[i] > 0) {
                text += std::string(watch.needles[i].name) + " in " +
                        std::to_string(watch.hits[i]) + " released block(s), the first of " +
                        std::to_string(watch.hitSize[i]) + " bytes\n";
            }
        }
        return text;
    }
    static long NothrowCalls() { return watch.nothrowCalls; }
};

// A fresh folder, made the current directory for the test and removed afterwards.
class SecretWipeTest : public test_support::TempDirTest {};

// The raw shared value of own and peer, as the library computes it.
Bytes RawShared(const Kelvane::PKey& own, const Kelvane::PKey& peer) {
    Bytes raw;
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(own.Get(), nullptr);
    size_t length = 0;
    if (ctx != nullptr && EVP_PKEY_derive_init(ctx) == 1 &&
        EVP_PKEY_derive_set_peer(ctx, peer.Get()) == 1 &&
        EVP_PKEY_derive(ctx, nullptr, &length) == 1) {
        raw.resize(length);
        if (EVP_PKEY_derive(ctx, raw.data(), &length) == 1)
            raw.resize(length);
        else
            raw.clear();
    }
    EVP_PKEY_CTX_free(ctx);
    return raw;
}

TEST_F(SecretWipeTest, NoBlockReleasedByTheSecretFilePhaseHoldsASecret) {
    struct Case {
        const char* what;
        const char* curve;  // null: X25519
        std::string pass;   // -Pass value; empty: none
    };
    const Case cases[] = {
        // The .dat text is the secret's base64: growing it, or releasing it unwiped, leaks it.
        {"X25519, no passphrase", nullptr, ""},
        // The passphrase buffer, and the secret reused for the envelope, must be wiped.
        {"X25519, passphrase", nullptr, "wipe me, passphrase 1"},
        // A passphrase longer than the prompt's limit lives in a block sized to it.
        {"X25519, long passphrase", nullptr, std::string(300, 'L') + "ong passphrase"},
        // The raw value of a small curve (14 bytes) sits in a block smaller than the hash.
        {"secp112r1, no passphrase", "secp112r1", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Kelvane::PKey own;
        Kelvane::PKey peer;
        for (Kelvane::PKey* key : {&own, &peer}) {
            ASSERT_TRUE(c.curve == nullptr ? test_support::GenerateById(EVP_PKEY_X25519, *key)
                                           : test_support::GenerateEc(c.curve, *key));
        }
        const std::string seed = "wipe seed";
        const Bytes raw = RawShared(own, peer);
        ASSERT_FALSE(raw.empty());
        Bytes hashed = raw;
        hashed.insert(hashed.end(), seed.begin(), seed.end());
        Bytes secret(SHA256_DIGEST_LENGTH);
        SHA256(hashed.data(), hashed.size(), secret.data());
        const Bytes secretBase64 = BytesOf(Base64(secret));
        const std::string& passText = c.pass;
        const Bytes pass = BytesOf(passText);
        std::string argument = "-Pass=" + passText;  // stands for the argument vector's text

        {
            const ArmedWatch armed({{"the secret", &secret},
                                    {"the secret's base64", &secretBase64},
                                    {"the raw shared value", &raw},
                                    {"the passphrase", &pass}});
            // As a run does it: the passphrase step, the secret buffer holding an earlier text,
            // the phase, then the run's end wipes the secret and releases the passphrase.
            PassPhraseBuffer passBuffer;
            const char* passPhrase = nullptr;
            if (!passText.empty()) {
                passPhrase = &argument[6];
                ASSERT_TRUE(SettlePassPhrase(true, &passPhrase, passBuffer));
            }
            AutoBuff secretBuff;
            ASSERT_TRUE(secretBuff.Assign("KX", 2));
            testing::internal::CaptureStdout();
            const int code = DeriveAndWriteSecretFiles(own, peer, secretBuff, seed.c_str(),
                                                       passPhrase, "Tolvaneer");
            testing::internal::GetCapturedStdout();
            ASSERT_EQ(code, kExitOk);
            WipeAndFree(secretBuff);
        }
        EXPECT_EQ(ArmedWatch::Findings(), "");
    }
}

TEST_F(SecretWipeTest, AGivenPassphraseLeavesTheArgumentAndKeepsItsWholeLength) {
    const std::string values[] = {
        "short", std::string(kPassPhraseMax, 'p'),           // the prompt's limit
        std::string(3 * kPassPhraseMax, 'q') + " and more",  // beyond it: kept whole
    };
    for (const std::string& value : values) {
        SCOPED_TRACE(value.size());
        std::string argument = "-Pass=" + value;
        const char* passPhrase = &argument[6];
        PassPhraseBuffer buffer;
        ASSERT_TRUE(SettlePassPhrase(true, &passPhrase, buffer));
        EXPECT_EQ(passPhrase, buffer.Text()) << "the value must come from the program's buffer";
        EXPECT_EQ(std::string(passPhrase), value);
        EXPECT_EQ(argument.size(), 6 + value.size());
        EXPECT_EQ(argument.find_first_not_of('\0', 6), std::string::npos)
            << "the argument still shows the passphrase: " << argument.substr(0, 40);

        // The buffer's release wipes the block it hands back.
        const Bytes needle = BytesOf(value);
        {
            const ArmedWatch armed({{"the passphrase", &needle}});
            buffer.Release();
        }
        EXPECT_EQ(ArmedWatch::Findings(), "");
        EXPECT_EQ(buffer.Text(), nullptr);
    }
}

TEST_F(SecretWipeTest, EveryFailedAllocationWhileComposingEndsWith23AndLeavesNoText) {
    const uint8_t secretBytes[32] = {0x5e, 0xc7, 0x37, 1,  2,  3,  4,  5,  6,  7,  8,
                                     9,    10,   11,   12, 13, 14, 15, 16, 17, 18, 19,
                                     20,   21,   22,   23, 24, 25, 26, 27, 28, 29};
    const Bytes secret(secretBytes, secretBytes + 32);
    const Bytes secretBase64 = BytesOf(Base64(secret));
    for (const char* pass : {static_cast<const char*>(nullptr), "compose pass"}) {
        SCOPED_TRACE(pass != nullptr ? "passphrase" : "no passphrase");
        // Fails the first, the second, ... non-throwing allocation, until the composition no
        // longer reaches the one that fails.
        bool completed = false;
        for (long failAt = 1; failAt < 100 && !completed; ++failAt) {
            SCOPED_TRACE("allocation " + std::to_string(failAt) + " fails");
            AutoBuff secretBuff;
            ASSERT_TRUE(secretBuff.Assign(secretBytes, 32));
            AutoBuff dat;
            AutoBuff bat;
            int code = -1;
            long calls = 0;
            {
                const ArmedWatch armed({{"the secret's base64", &secretBase64}}, failAt);
                code = ComposeSecretTexts(secretBuff, pass, "Tolvaneer", dat, bat);
                calls = ArmedWatch::NothrowCalls();
            }
            if (calls < failAt) {
                ASSERT_EQ(code, kExitOk);
                EXPECT_GE(failAt, 3) << "the composition should need a few allocations";
                completed = true;
                continue;
            }
            EXPECT_EQ(code, kExitEncryptionFailed)
                << "a failed step reported as success; .bat text: " << bat.CStr();
            EXPECT_EQ(dat.Len(), 0);
            EXPECT_EQ(dat.Data(), nullptr) << "the .dat text must be wiped and released";
            EXPECT_EQ(bat.Len(), 0);
            EXPECT_EQ(ArmedWatch::Findings(), "");
            WipeAndFree(secretBuff);
        }
        EXPECT_TRUE(completed);
    }
}

}  // namespace

// The replaced allocation functions, for the whole program.
void* operator new(size_t size) {
    void* p = Allocate(size);
    if (p == nullptr)
        throw std::bad_alloc();
    return p;
}
void* operator new[](size_t size) {
    void* p = Allocate(size);
    if (p == nullptr)
        throw std::bad_alloc();
    return p;
}
void* operator new(size_t size, const std::nothrow_t&) noexcept {
    return AllocateNothrow(size);
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept {
    return AllocateNothrow(size);
}
void operator delete(void* p) noexcept {
    Release(p);
}
void operator delete[](void* p) noexcept {
    Release(p);
}
void operator delete(void* p, size_t) noexcept {
    Release(p);
}
void operator delete[](void* p, size_t) noexcept {
    Release(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    Release(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    Release(p);
}

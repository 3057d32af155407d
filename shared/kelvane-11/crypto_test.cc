/*
 * Tests the curve table, the library error text collector and the symmetric cipher context,
 * checking them against OpenSSL itself and, where files are needed, against the openssl
 * command-line tool run through a shell. Curve tests compare BuiltinCurveTable with
 * EC_get_builtin_curves. Error tests queue errors with ERR_put_error or a failing decode, then
 * read them back through CollectErrorText. Cipher tests set a SymCryptoCtx up in a fixed order:
 * SelectCipher, then SetKeyFromPassphrase, then EncryptBuffer or DecryptBuffer, or the Init,
 * Update and Final steps. Refusal rows check the status returned and that the output buffer is
 * left empty and zeroed.
 */
#include "shared/kelvane-11/crypto.h"

#include <gtest/gtest.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/x509.h>
#include <stdlib.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <new>
#include <string>
#include <vector>

#include "tests/support/cases.h"
#include "tests/support/kelvane_helpers.h"
#include "tests/support/temp_dir_test.h"

namespace Kelvane {
namespace {

using test_support::AreaCall;
using test_support::Case;
using test_support::Hex;
using test_support::Probe;

// ---- built-in curves ----

TEST(KelvaneCurveTableTest, ListsTheLibrarysCurvesInItsOrder) {
    BuiltinCurveTable table;
    // EXPECT rather than ASSERT, so the per-curve lookups below still run if the linked library
    // lists a different number of curves.
    EXPECT_EQ(table.Count(), 82);
    // A null array with size 0 makes EC_get_builtin_curves return only the total, which then sizes
    // the vector filled on the next line.
    ASSERT_EQ(static_cast<size_t>(table.Count()), EC_get_builtin_curves(nullptr, 0));
    std::vector<EC_builtin_curve> curves(static_cast<size_t>(table.Count()));
    EC_get_builtin_curves(curves.data(), curves.size());
    // Every curve is found under its own short name (no two share one).
    for (const EC_builtin_curve& curve : curves) {
        const char* name = OBJ_nid2sn(curve.nid);
        // Puts the curve's short name into any failure inside this iteration, so a mismatch shows
        // which curve it was.
        SCOPED_TRACE(name);
        EXPECT_EQ(table.FindByShortName(name), curve.nid);
    }
}

TEST(KelvaneCurveTableTest, FindByShortNameTable) {
    BuiltinCurveTable table;
    // Each row holds the name looked up, the nid expected (0 meaning not found) and the message
    // shown on failure. Only exact, case-sensitive short names are expected to match; long names,
    // prefixes, aliases and non-curve objects give 0.
    const Case<const char*, int> rows[] = {
        {"prime256v1", 415, "default curve not found"},
        {"PRIME256V1", 0, "comparison not case-sensitive"},
        {"prime256v", 0, "prefix accepted as a match"},
        {"prime256v1 ", 0, "trailing text accepted"},
        {"SM2", 1172, "last curve in the list missed"},
        {"sm2", 0, "long name accepted"},
        {"Oakley-EC2N-3", 749, "curve with a different long name missed"},
        {"ipsec3", 0, "long name accepted"},
        {"P-256", 0, "NIST alias accepted"},
        {"", 0, "empty name matched"},
        {"rsaEncryption", 0, "object that is no curve matched"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.defect);
        // The quotes around the input make empty or trailing-space names visible in the failure
        // text.
        EXPECT_EQ(table.FindByShortName(row.input), row.expected) << '"' << row.input << '"';
    }
    // A null name must give 0 as well; it stays outside the table because the loop streams each
    // input into its message.
    EXPECT_EQ(table.FindByShortName(nullptr), 0);
}

TEST(KelvaneCurveTableTest, FreeEmptiesAndLoadRefills) {
    BuiltinCurveTable table;
    // Free empties the table, after which every lookup gives 0 and a second Free changes nothing.
    table.Free();
    EXPECT_EQ(table.Count(), 0);
    EXPECT_EQ(table.FindByShortName("prime256v1"), 0);
    EXPECT_EQ(table.FindByShortName("SM2"), 0);
    table.Free();  // a second call does nothing
    EXPECT_EQ(table.Count(), 0);
    table.Load();
    EXPECT_EQ(table.Count(), 82);
    // Load refills only an empty table: a second call keeps the count at 82 instead of adding the
    // curves again.
    table.Load();  // already filled: unchanged
    EXPECT_EQ(table.Count(), 82);
    // After the refill, lookups work again, checked against the library's own NID constant.
    EXPECT_EQ(table.FindByShortName("secp521r1"), NID_secp521r1);
}

// ---- library error text ----

// Queues errors the way a failing library call does: a DER decode of garbage.
void QueueLibraryErrors() {
    // Any input the decoder rejects would do here; what matters is only the failure and the errors
    // it queues.
    const unsigned char garbage[] = {0x30, 0x03, 0x02, 0x01};
    const unsigned char* cursor = garbage;
    EXPECT_EQ(d2i_PUBKEY(nullptr, &cursor, sizeof(garbage)), nullptr);
}

std::string CodeText(unsigned long code) {
    // Holds the 15-character prefix plus its NUL. For example, code 0xAB gives "error:000000AB:",
    // the form each collected entry begins with.
    char text[16];
    std::snprintf(text, sizeof(text), "error:%08lX:", code);
    return text;
}

TEST(KelvaneErrorTextTest, EmptyQueueGivesEmptyText) {
    // Empties this thread's queue, so no error left behind by an earlier test is collected.
    ERR_clear_error();
    AutoBuff out;
    // out holds old text first, so an empty result proves that CollectErrorText replaces its
    // content instead of appending to it.
    ASSERT_TRUE(out.Assign("stale text", 10));
    CollectErrorText(out);
    EXPECT_EQ(out.Len(), 0);
    EXPECT_STREQ(out.CStr(), "");
}

TEST(KelvaneErrorTextTest, TextsStandBackToBackOldestFirstAndQueueIsDrained) {
    ERR_clear_error();
    // Two errors from different libraries with different reasons give two different codes, and two
    // texts that end differently.
    ERR_put_error(ERR_LIB_EVP, 0, EVP_R_BAD_DECRYPT, __FILE__, __LINE__);
    ERR_put_error(ERR_LIB_EC, 0, EC_R_INVALID_CURVE, __FILE__, __LINE__);
    // ERR_peek_error reads the oldest queued code and ERR_peek_last_error the newest, without
    // removing either; together they fix the order the text must follow.
    unsigned long first = ERR_peek_error();
    unsigned long last = ERR_peek_last_error();
    ASSERT_NE(first, last);

    AutoBuff out;
    CollectErrorText(out);
    std::string text(out.CStr());
    EXPECT_EQ(static_cast<size_t>(out.Len()), text.size());
    // The byte just past Len must be a NUL, so CStr and the Len-based view agree on where the text
    // ends.
    EXPECT_EQ(out.Data()[out.Len()], 0);
    // "error:<8 upper-case hex digits>:<library>:<function>:<reason>", twice, no separator.
    EXPECT_EQ(text.find(CodeText(first)), 0u) << text;
    // Starting the search at 1 skips the first entry's own "error:" and finds where the second
    // entry begins.
    size_t second = text.find("error:", 1);
    ASSERT_NE(second, std::string::npos) << text;
    // 15 is the length of the prefix that CodeText builds.
    EXPECT_EQ(text.compare(second, 15, CodeText(last)), 0) << text;
    // The two entries must be joined directly, with neither a newline nor a space between them.
    EXPECT_NE(text[second - 1], '\n');
    EXPECT_NE(text[second - 1], ' ');
    std::string one = text.substr(0, second);
    // 11 and 13 are the lengths of "bad decrypt" and "invalid curve", the reason texts expected to
    // close each entry.
    EXPECT_EQ(one.substr(one.size() - 11), "bad decrypt") << one;
    EXPECT_EQ(text.substr(text.size() - 13), "invalid curve") << text;
    EXPECT_EQ(ERR_peek_error(), 0u) << "queue not drained";

    // With the queue drained, a second collection must yield empty text, which also shows that out
    // is reset on each call.
    CollectErrorText(out);
    EXPECT_EQ(out.Len(), 0);
}

TEST(KelvaneErrorTextTest, CollectsWhatAFailingLibraryCallQueued) {
    ERR_clear_error();
    QueueLibraryErrors();
    ASSERT_NE(ERR_peek_error(), 0u);
    // The prefix is built from the oldest queued code, because the collected text starts with that
    // entry.
    std::string expected = CodeText(ERR_peek_error());
    AutoBuff out;
    CollectErrorText(out);
    EXPECT_EQ(std::string(out.CStr()).find(expected), 0u) << out.CStr();
    EXPECT_EQ(ERR_peek_error(), 0u);
}

// ---- cipher contexts ----

// Runs a shell command and returns its standard output and error; status receives the exit code.
std::string RunCommand(const std::string& command, int* status) {
    std::string output;
    // 2>&1 sends the command's error output into the same pipe, so a failing tool's message
    // appears in the assertion text.
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) {
        *status = -1;
        return output;
    }
    char chunk[256];
    size_t n;
    // fread returns 0 at end of output, or on a read error, which ends the loop.
    while ((n = std::fread(chunk, 1, sizeof(chunk), pipe)) > 0) {
        output.append(chunk, n);
    }
    *status = pclose(pipe);
    return output;
}

// The value after "label" on its own line of the openssl output, lower-cased.
std::string Field(const std::string& output, const std::string& label) {
    // A label preceded by a newline is looked for first. If none is found, the output may still
    // begin with the label itself; for "salt=01\nkey=AB\n" and "key=", at lands on the "k" and the
    // value is "ab".
    size_t at = output.find("\n" + label);
    if (at == std::string::npos) {
        if (output.compare(0, label.size(), label) != 0) {
            return "";
        }
        at = 0;
    } else {
        // Steps past the matched newline, so at points at the label's first character.
        at += 1;
    }
    size_t start = at + label.size();
    // On a last line without a newline, find returns npos, and substr then takes everything to the
    // end.
    std::string value = output.substr(start, output.find('\n', start) - start);
    // Lower-casing makes comparisons independent of the letter case the tool prints.
    for (char& c : value) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return value;
}

bool AllZero(const uint8_t* bytes, size_t count) {
    // An empty range (count 0) counts as all zero.
    for (size_t i = 0; i < count; ++i) {
        if (bytes[i] != 0) {
            return false;
        }
    }
    return true;
}

// A passphrase together with the 8-byte salt used with it, the salt length that openssl enc takes
// through -S.
struct PassphraseRow {
    const char* passphrase;
    uint8_t salt[8];
};

// Three rows: a short passphrase, one with a space (which needs the shell quoting used below), and
// one long enough to need more than one digest block.
const PassphraseRow kPassphrases[] = {
    {"secret", {1, 2, 3, 4, 5, 6, 7, 8}},
    {"two words", {0xFF, 0xFE, 0x00, 0x80, 0x7F, 0x10, 0x20, 0x30}},
    {"a-much-longer-passphrase-that-needs-more-than-one-digest-block-0123456789abcdefghij",
     {0, 0, 0, 0, 0, 0, 0, 0}},
};

// The tests that hand files to the openssl tool, each in a fresh folder of its own.
class KelvaneSymCryptoFileTest : public test_support::TempDirTest {};

// count bytes of 0x5A in *out.
void Fill(AutoBuff* out, int32_t count) {
    // An ASSERT inside a void helper ends only the helper, so callers wrap it in
    // ASSERT_NO_FATAL_FAILURE.
    const std::vector<uint8_t> bytes(static_cast<size_t>(count), 0x5A);
    ASSERT_TRUE(out->Assign(bytes.data(), count));
}

// Sets ctx to AES-256-CBC with the key and IV that passphrase and salt give through SHA-256, as
// the program does. A step that fails ends the test.
void UseAesKey(SymCryptoCtx& ctx, const char* passphrase, const uint8_t* salt) {
    // The cipher has to be selected first: with no cipher, SetKeyFromPassphrase fails, as
    // CipherSelection shows, because key and IV lengths come from the selection.
    ASSERT_TRUE(ctx.SelectCipher(EVP_aes_256_cbc()));
    ASSERT_TRUE(ctx.SetKeyFromPassphrase(passphrase, EVP_sha256(), salt));
}

// plain encrypted into *sealed by a context of its own, under key's passphrase and salt.
void Seal(const PassphraseRow& key, const AutoBuff& plain, AutoBuff* sealed) {
    // A fresh context for each call, so the sealed bytes depend only on the key row and the
    // plaintext.
    SymCryptoCtx ctx;
    ASSERT_NO_FATAL_FAILURE(UseAesKey(ctx, key.passphrase, key.salt));
    ASSERT_EQ(ctx.EncryptBuffer(plain, *sealed), 0);
}

// openssl enc with -P prints the salt, key and IV it derives without encrypting anything; the
// context's derived key and IV must equal those for every passphrase row.
TEST(KelvaneSymCryptoTest, KeyAndIvMatchOpensslEnc) {
    for (const PassphraseRow& row : kPassphrases) {
        SCOPED_TRACE(row.passphrase);
        SymCryptoCtx ctx;
        ASSERT_NO_FATAL_FAILURE(UseAesKey(ctx, row.passphrase, row.salt));
        int status = 0;
        // The passphrase sits inside single quotes, so the row with a space reaches the tool as
        // one argument.
        std::string printed =
            RunCommand("openssl enc -aes-256-cbc -md sha256 -S " + Hex(row.salt, 8) +
                           " -pass 'pass:" + row.passphrase + "' -P",
                       &status);
        ASSERT_EQ(status, 0) << printed;
        EXPECT_EQ(Hex(ctx.Key(), 32), Field(printed, "key=")) << printed;
        EXPECT_EQ(Hex(ctx.Iv(), 16), Field(printed, "iv =")) << printed;
        // The key storage is 64 bytes wide, as the XTS test below fills it; AES-256 uses 32, and
        // the remaining 32 must stay zero.
        EXPECT_TRUE(AllZero(ctx.Key() + 32, 32)) << "key storage beyond the key not zero";
    }
}

TEST_F(KelvaneSymCryptoFileTest, OpensslEncDecryptsTheSaltedEnvelope) {
    // The plaintext's length, and the ciphertext's.
    const Case<int32_t, int32_t> rows[] = {
        {1, 16, "short input not padded to a block"},
        {16, 32, "full block not followed by a padding block"},
        {32, 48, "secret-sized input not padded"},
        {33, 48, "update output and final block not joined"},
    };
    const PassphraseRow& key = kPassphrases[1];
    // CBC with padding always adds 1 to 16 bytes, giving 16 * (n / 16 + 1) bytes: 1 gives 16, 16
    // gives 32, 33 gives 48.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.defect);
        std::string plain;
        for (int32_t i = 0; i < row.input; ++i) {
            plain += static_cast<char>('A' + i % 26);
        }
        AutoBuff in;
        ASSERT_TRUE(in.Assign(plain.data(), row.input));
        AutoBuff out;
        SymCryptoCtx ctx;
        ASSERT_NO_FATAL_FAILURE(UseAesKey(ctx, key.passphrase, key.salt));
        ASSERT_EQ(ctx.EncryptBuffer(in, out), 0);
        ASSERT_EQ(out.Len(), row.expected);
        EXPECT_EQ(out.Data()[out.Len()], 0);

        // openssl enc's salted layout: the 8-byte magic "Salted__", the 8 salt bytes, then the
        // ciphertext. The tool reads the salt from here and derives the same key and IV from it.
        std::string envelope = "Salted__";
        envelope.append(reinterpret_cast<const char*>(key.salt), 8);
        envelope.append(reinterpret_cast<const char*>(out.Data()), static_cast<size_t>(out.Len()));
        std::string sealed = File("sealed.bin");
        std::string opened = File("opened.bin");
        // The temporary stream is flushed and closed at the end of this statement, before openssl
        // reads the file.
        std::ofstream(sealed, std::ios::binary) << envelope;
        int status = 0;
        std::string printed =
            RunCommand(std::string("openssl enc -d -aes-256-cbc -md sha256 -pass 'pass:") +
                           key.passphrase + "' -in " + sealed + " -out " + opened,
                       &status);
        ASSERT_EQ(status, 0) << printed;
        std::ifstream result(opened, std::ios::binary);
        std::string decrypted((std::istreambuf_iterator<char>(result)),
                              std::istreambuf_iterator<char>());
        EXPECT_EQ(decrypted, plain);
    }
}

// EncryptBuffer must start from the derived key and IV on every call, so the same input encrypts
// to identical bytes twice.
TEST(KelvaneSymCryptoTest, ConsecutiveEncryptionsAreIndependent) {
    SymCryptoCtx ctx;
    ASSERT_NO_FATAL_FAILURE(UseAesKey(ctx, "secret", kPassphrases[0].salt));
    AutoBuff in;
    ASSERT_TRUE(in.Assign("0123456789abcdef0123456789abcdef", 32));
    AutoBuff first;
    AutoBuff second;
    ASSERT_EQ(ctx.EncryptBuffer(in, first), 0);
    ASSERT_EQ(ctx.EncryptBuffer(in, second), 0);
    EXPECT_EQ(Hex(first), Hex(second));
}

TEST(KelvaneSymCryptoTest, RefusalsLeaveOutEmpty) {
    AutoBuff in;
    ASSERT_TRUE(in.Assign("some plain text", 15));
    AutoBuff emptyIn;
    // Of the five rows, only the last reaches the size limit.
    AutoBuff largeIn;  // needs 65530 + 16 + 1 bytes of output: past the buffer limit
    ASSERT_NO_FATAL_FAILURE(Fill(&largeIn, 65530));

    struct Row {
        const EVP_CIPHER* cipher;
        bool freeContext;
        const AutoBuff* input;
        int status;
        const char* defect;
    } rows[] = {
        {EVP_aes_256_cbc(), false, &emptyIn, 1, "empty input encrypted"},
        {EVP_aes_256_gcm(), false, &in, 12, "AEAD cipher used without its tag"},
        {nullptr, false, &in, 12, "encrypted without a cipher"},
        {EVP_aes_256_cbc(), true, &in, 12, "encrypted with a freed context"},
        {EVP_aes_256_cbc(), false, &largeIn, 3, "output past the buffer limit not refused"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.defect);
        SymCryptoCtx ctx;
        // Return values are ignored here, because rows with a null cipher or a freed context make
        // these calls fail on purpose; the failure must come out of EncryptBuffer as the row's
        // status.
        ctx.SelectCipher(row.cipher);
        ctx.SetKeyFromPassphrase("secret", EVP_sha256(), nullptr);
        if (row.freeContext) {
            ctx.FreeContext();
            EXPECT_EQ(ctx.Context(), nullptr);
        }
        AutoBuff out;
        // out holds old text first, so an empty result shows that the refusal cleared it.
        ASSERT_TRUE(out.Assign("previous content", 16));
        EXPECT_EQ(ctx.EncryptBuffer(*row.input, out), row.status);
        EXPECT_EQ(out.Len(), 0);
        EXPECT_STREQ(out.CStr(), "");
        // The capacity may be 0 if the refusal released the storage; when it is not, the first
        // byte must be the NUL.
        if (out.Capacity() > 0) {
            EXPECT_EQ(out.Data()[0], 0);
        }
    }
}

TEST(KelvaneSymCryptoTest, CipherSelection) {
    SymCryptoCtx ctx;
    // A new context owns an EVP context but has no cipher, so its key length is 0.
    EXPECT_EQ(ctx.KeyLength(), 0);
    EXPECT_EQ(ctx.Cipher(), nullptr);
    ASSERT_NE(ctx.Context(), nullptr);
    ASSERT_TRUE(ctx.SelectCipher(EVP_aes_256_cbc()));
    EXPECT_EQ(ctx.KeyLength(), 32);
    // A null selection returns false and also drops the earlier choice, so key derivation fails
    // afterwards.
    EXPECT_FALSE(ctx.SelectCipher(nullptr));
    EXPECT_EQ(ctx.KeyLength(), 0) << "a null cipher must clear the selection";
    EXPECT_EQ(ctx.Cipher(), nullptr);
    EXPECT_FALSE(ctx.SetKeyFromPassphrase("secret", EVP_sha256(), nullptr));

    // After FreeContext, both selecting a cipher and starting encryption must fail.
    ctx.FreeContext();
    EXPECT_FALSE(ctx.SelectCipher(EVP_aes_256_cbc()));
    EXPECT_FALSE(ctx.InitEncrypt());
}

TEST(KelvaneSymCryptoTest, WrapCipherIsSelectableAndUsesTheDefaultIv) {
    SymCryptoCtx ctx;
    ASSERT_TRUE(ctx.SelectCipher(EVP_aes_256_wrap()));
    // SelectCipher must set WRAP_ALLOW on the context, since EVP refuses wrap-mode ciphers at init
    // without it.
    EXPECT_NE(EVP_CIPHER_CTX_test_flags(ctx.Context(), EVP_CIPHER_CTX_FLAG_WRAP_ALLOW), 0);
    ASSERT_TRUE(ctx.SetKeyFromPassphrase("secret", EVP_sha256(), kPassphrases[0].salt));
    ASSERT_FALSE(AllZero(ctx.Iv(), 8)) << "the derived IV must differ from no IV for this test";
    AutoBuff in;
    ASSERT_TRUE(in.Assign("0123456789abcdef", 16));
    AutoBuff out;
    ASSERT_EQ(ctx.EncryptBuffer(in, out), 0);
    // Wrapping 16 bytes adds an 8-byte integrity block, giving 24.
    ASSERT_EQ(out.Len(), 24);

    // The same wrap done directly: with the default IV it must agree, with the derived IV not.
    auto wrap = [&](const uint8_t* iv) {
        // Wraps in with the context's key directly through EVP; passing a null iv makes the cipher
        // use its default IV.
        EVP_CIPHER_CTX* direct = EVP_CIPHER_CTX_new();
        EVP_CIPHER_CTX_set_flags(direct, EVP_CIPHER_CTX_FLAG_WRAP_ALLOW);
        std::vector<uint8_t> result(32);
        int n = 0;
        EXPECT_EQ(EVP_EncryptInit_ex(direct, EVP_aes_256_wrap(), nullptr, ctx.Key(), iv), 1);
        EXPECT_EQ(EVP_EncryptUpdate(direct, result.data(), &n, in.Data(), 16), 1);
        EVP_CIPHER_CTX_free(direct);
        result.resize(static_cast<size_t>(n));
        return Hex(result);
    };
    // Agreeing with the default-IV wrap and differing from the derived-IV wrap shows that
    // EncryptBuffer ignores the derived IV for wrap ciphers.
    EXPECT_EQ(Hex(out), wrap(nullptr));
    EXPECT_NE(Hex(out), wrap(ctx.Iv()));
}

// Every wrap-mode cipher the library lists (aes-*-wrap, aes-*-wrap-pad, des-ede3-wrap, ...),
// each once whatever its aliases (id-aes128-wrap, ...).
std::vector<const EVP_CIPHER*> LibraryWrapCiphers() {
    std::vector<const EVP_CIPHER*> found;
    // The lambda has no captures, so it converts to the plain function pointer this call takes;
    // the vector reaches it through arg.
    EVP_CIPHER_do_all_sorted(
        [](const EVP_CIPHER* cipher, const char*, const char*, void* arg) {
            auto* list = static_cast<std::vector<const EVP_CIPHER*>*>(arg);
            // Null entries and every cipher whose mode bits are not wrap mode are skipped.
            if (cipher == nullptr ||
                (EVP_CIPHER_flags(cipher) & EVP_CIPH_MODE) != EVP_CIPH_WRAP_MODE) {
                return;
            }
            // Aliases call back with the same cipher, so a nid already collected is not added
            // twice.
            for (const EVP_CIPHER* known : *list) {
                if (EVP_CIPHER_nid(known) == EVP_CIPHER_nid(cipher)) {
                    return;
                }
            }
            list->push_back(cipher);
        },
        &found);
    return found;
}

// The library's own one-shot wrap (encrypt) or unwrap of in with key and the default IV, into
// an area far larger than any wrap output. False when the library refuses.
bool LibraryWrap(const EVP_CIPHER* cipher, int encrypt, const uint8_t* key,
                 const std::vector<uint8_t>& in, std::vector<uint8_t>* out) {
    EVP_CIPHER_CTX* direct = EVP_CIPHER_CTX_new();
    if (direct == nullptr) {
        return false;
    }
    EVP_CIPHER_CTX_set_flags(direct, EVP_CIPHER_CTX_FLAG_WRAP_ALLOW);
    // in.size() + 256 leaves more room than any wrap output, so the library's answer is never cut
    // short.
    std::vector<uint8_t> area(in.size() + 256);
    int n = 0;
    int tail = 0;
    // The && chain stops at the first step that fails, and done records whether all three
    // succeeded.
    const bool done =
        EVP_CipherInit_ex(direct, cipher, nullptr, key, nullptr, encrypt) == 1 &&
        EVP_CipherUpdate(direct, area.data(), &n, in.data(), static_cast<int>(in.size())) == 1 &&
        EVP_CipherFinal_ex(direct, area.data() + n, &tail) == 1;
    EVP_CIPHER_CTX_free(direct);
    // Clears whatever a refusal queued, so nothing is left on the error queue for later checks.
    ERR_clear_error();
    if (!done) {
        return false;
    }
    // n + tail is the total written by update and final together.
    area.resize(static_cast<size_t>(n + tail));
    *out = area;
    return true;
}

// A wrap cipher writes a header and pads to 8 bytes, more than one block beyond its input;
// an output area sized input + block + 1 was written past its end (aes-256-wrap-pad on 5
// bytes, des-ede3-wrap on 24). Run it under the sanitizer build to see any such write.
TEST(KelvaneSymCryptoTest, EveryWrapCipherGetsTheRoomItWritesAndMatchesTheLibrary) {
    const std::vector<const EVP_CIPHER*> ciphers = LibraryWrapCiphers();
    // AES-128/192/256 in both wrap variants and des-ede3-wrap at least.
    ASSERT_GE(ciphers.size(), 7u);
    for (const EVP_CIPHER* cipher : ciphers) {
        SCOPED_TRACE(OBJ_nid2sn(EVP_CIPHER_nid(cipher)));
        SymCryptoCtx ctx;
        ASSERT_TRUE(ctx.SelectCipher(cipher));
        ASSERT_TRUE(ctx.SetKeyFromPassphrase("secret", EVP_sha256(), kPassphrases[0].salt));
        int accepted = 0;
        // Lengths 1 to 40 include some that each cipher refuses and some it accepts; the library's
        // own answer decides which is which.
        for (int32_t size = 1; size <= 40; ++size) {
            SCOPED_TRACE("input of " + std::to_string(size) + " bytes");
            std::vector<uint8_t> plain(static_cast<size_t>(size));
            for (int32_t i = 0; i < size; ++i) {
                // 0x31 + i gives every position a different byte.
                plain[static_cast<size_t>(i)] = static_cast<uint8_t>(0x31 + i);
            }
            AutoBuff in;
            ASSERT_TRUE(in.Assign(plain.data(), size));
            AutoBuff out;
            const int status = ctx.EncryptBuffer(in, out);

            std::vector<uint8_t> expected;
            // When the library refuses this length, the context must refuse it too, with status 12
            // and nothing in out.
            if (!LibraryWrap(cipher, 1, ctx.Key(), plain, &expected)) {
                // A length the cipher refuses is refused here too, with nothing written.
                EXPECT_EQ(status, 12);
                EXPECT_EQ(out.Len(), 0);
                continue;
            }
            ++accepted;
            ASSERT_EQ(status, 0);
            ASSERT_EQ(static_cast<size_t>(out.Len()), expected.size());
            // Exactly the output and its NUL were reserved: growth is exact, out was new.
            EXPECT_EQ(static_cast<size_t>(out.Capacity()), expected.size() + 1);
            EXPECT_EQ(out.Data()[out.Len()], 0);
            const std::vector<uint8_t> mine(out.Data(), out.Data() + out.Len());
            // des-ede3-wrap draws a fresh IV for each wrap: compare bytes only where the
            // library itself repeats its answer.
            std::vector<uint8_t> again;
            ASSERT_TRUE(LibraryWrap(cipher, 1, ctx.Key(), plain, &again));
            if (again == expected) {
                EXPECT_EQ(Hex(mine), Hex(expected));
            }
            std::vector<uint8_t> unwrapped;
            // Unwrapping the context's output with the library must give back the plaintext; this
            // also covers des-ede3-wrap, whose bytes differ from run to run.
            ASSERT_TRUE(LibraryWrap(cipher, 0, ctx.Key(), mine, &unwrapped));
            EXPECT_EQ(Hex(unwrapped), Hex(plain));
        }
        EXPECT_GT(accepted, 0) << "the cipher took no length at all";
    }
}

// EncryptUpdate or DecryptUpdate.
using UpdateStep = int (BaseCryptoCtx::*)(uint8_t*, int32_t, const uint8_t*, int32_t);

// The calls that an update step of ctx must refuse with 0, writing nothing, for the length
// bytes at input (20 to 48 bytes).
void ExpectUpdateRefusals(SymCryptoCtx& ctx, UpdateStep step, const uint8_t* input,
                          int32_t length) {
    // 64 bytes is more than the largest length this helper is given, 48, plus one block.
    uint8_t area[64];
    struct Row {
        uint8_t* out;
        int32_t capacity;
        const uint8_t* input;
        int32_t length;
        const char* defect;
    } rows[] = {
        {area, length + 15, input, length, "area without room for one more block accepted"},
        {nullptr, 64, input, length, "null output accepted"},
        {area, 64, nullptr, length, "null input accepted"},
        {area, 64, input, 0, "empty input accepted"},
        {area, 64, input, -1, "negative length accepted"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.defect);
        // Refilling before each row means area[0] shows whether this particular call wrote
        // anything.
        std::memset(area, 0xEE, sizeof(area));
        EXPECT_EQ((ctx.*step)(row.out, row.capacity, row.input, row.length), 0);
        EXPECT_EQ(area[0], 0xEE);
    }
}

TEST(KelvaneSymCryptoTest, UpdateAndFinalRefuseShortAreas) {
    SymCryptoCtx ctx;
    ASSERT_NO_FATAL_FAILURE(UseAesKey(ctx, "secret", nullptr));
    ASSERT_TRUE(ctx.InitEncrypt());
    uint8_t in[20] = {};
    ExpectUpdateRefusals(ctx, &BaseCryptoCtx::EncryptUpdate, in, 20);
    uint8_t area[64];
    // 20 bytes in with 36 bytes of room: one full block of 16 comes out and 4 bytes stay buffered.
    EXPECT_EQ(ctx.EncryptUpdate(area, 36, in, 20), 16);
    // Final needs room for a whole block, so 15 is refused and 16 receives the padded last block.
    EXPECT_EQ(ctx.EncryptFinal(area + 16, 15), 0);
    EXPECT_EQ(ctx.EncryptFinal(nullptr, 64), 0);
    EXPECT_EQ(ctx.EncryptFinal(area + 16, 16), 16);
}

TEST(KelvaneSymCryptoTest, DecryptUpdateAndFinalRefuseShortAreas) {
    SymCryptoCtx ctx;
    ASSERT_NO_FATAL_FAILURE(UseAesKey(ctx, "secret", nullptr));
    ASSERT_TRUE(ctx.InitEncrypt());
    const uint8_t plain[20] = {1, 2, 3};
    uint8_t cipherText[48];
    // 20 bytes of plaintext encrypt to 16 bytes from the update plus a 16-byte padded block from
    // final, 32 in all.
    const int head = ctx.EncryptUpdate(cipherText, sizeof(cipherText), plain, 20);
    ASSERT_EQ(head, 16);
    ASSERT_EQ(ctx.EncryptFinal(cipherText + head, sizeof(cipherText) - head), 16);
    ASSERT_TRUE(ctx.InitDecrypt());
    // The refusal rows are checked against the 32 bytes of ciphertext, two blocks.
    ExpectUpdateRefusals(ctx, &BaseCryptoCtx::DecryptUpdate, cipherText, 32);
    uint8_t area[64];
    // The update holds the last block back for the padding check.
    EXPECT_EQ(ctx.DecryptUpdate(area, 48, cipherText, 32), 16);
    EXPECT_EQ(ctx.DecryptFinal(area + 16, 15), 0);  // Defect: the padding block may overrun.
    EXPECT_EQ(ctx.DecryptFinal(nullptr, 64), 0);
    // The held-back block yields the remaining 4 bytes once padding is removed: 16 + 4 = 20,
    // matching the plaintext.
    EXPECT_EQ(ctx.DecryptFinal(area + 16, 16), 4);
    EXPECT_EQ(std::memcmp(area, plain, 20), 0);

    // Without a context every step that passes its own checks fails with -1, and the checks
    // that need no context still answer 0 first.
    ctx.FreeContext();
    EXPECT_EQ(ctx.EncryptUpdate(area, 8, plain, 20), -1);
    EXPECT_EQ(ctx.EncryptFinal(area, 15), 0);
    EXPECT_EQ(ctx.EncryptFinal(area, 16), -1);
    // For decryption, 47 is one byte short of 32 + 16 and is refused before the missing context
    // matters; 48 passes that check and then gets -1.
    EXPECT_EQ(ctx.DecryptUpdate(area, 47, cipherText, 32), 0);
    EXPECT_EQ(ctx.DecryptUpdate(area, 48, cipherText, 32), -1);
    EXPECT_EQ(ctx.DecryptFinal(area, 15), 0);
    EXPECT_EQ(ctx.DecryptFinal(area, 16), -1);
}

TEST(KelvaneSymCryptoTest, NewKeyWipesWhatTheOldCipherLeftBeyondItsLengths) {
    SymCryptoCtx ctx;
    // AES-256-XTS fills all 64 key bytes and 16 IV bytes; AES-256-ECB needs 32 and none.
    ASSERT_TRUE(ctx.SelectCipher(EVP_aes_256_xts()));
    ASSERT_TRUE(ctx.SetKeyFromPassphrase("secret", EVP_sha256(), nullptr));
    ASSERT_FALSE(AllZero(ctx.Key() + 32, 32));
    ASSERT_FALSE(AllZero(ctx.Iv(), 16));
    // Deriving again under ECB must zero the key bytes past 32 and the whole IV, which XTS had
    // filled.
    ASSERT_TRUE(ctx.SelectCipher(EVP_aes_256_ecb()));
    ASSERT_TRUE(ctx.SetKeyFromPassphrase("secret", EVP_sha256(), nullptr));
    EXPECT_FALSE(AllZero(ctx.Key(), 32));
    EXPECT_TRUE(AllZero(ctx.Key() + 32, 32)) << Hex(ctx.Key(), 64);
    EXPECT_TRUE(AllZero(ctx.Iv(), 16)) << Hex(ctx.Iv(), 16);

    // A failed derivation leaves nothing of the old key behind either.
    EXPECT_FALSE(ctx.SelectCipher(nullptr));
    EXPECT_FALSE(ctx.SetKeyFromPassphrase("secret", EVP_sha256(), nullptr));
    // With no cipher, the failed derivation must zero all 64 key bytes and the 16 IV bytes.
    EXPECT_TRUE(AllZero(ctx.Key(), 64));
    EXPECT_TRUE(AllZero(ctx.Iv(), 16));
}

TEST(KelvaneSymCryptoTest, DestructionWipesKeyAndIv) {
    for (bool freedEarly : {false, true}) {
        SCOPED_TRACE(freedEarly ? "context freed before destruction"
                                : "context freed by destructor");
        // Placement new into a local array keeps the bytes readable after the destructor has run,
        // so the wipe can be checked.
        alignas(SymCryptoCtx) unsigned char storage[sizeof(SymCryptoCtx)];
        auto* ctx = new (storage) SymCryptoCtx();
        ASSERT_TRUE(ctx->SelectCipher(EVP_aes_256_xts()));
        ASSERT_TRUE(ctx->SetKeyFromPassphrase("secret", EVP_sha256(), nullptr));
        // Offsets of the key and IV inside the object, taken through the accessors, so the same
        // bytes can be read after destruction.
        size_t keyAt = static_cast<size_t>(ctx->Key() - storage);
        size_t ivAt = static_cast<size_t>(ctx->Iv() - storage);
        ASSERT_FALSE(AllZero(storage + keyAt, 64));
        ASSERT_FALSE(AllZero(storage + ivAt, 16));
        if (freedEarly) {
            ctx->FreeContext();
        }
        // An explicit destructor call: the storage stays in place for the checks below.
        ctx->~SymCryptoCtx();
        EXPECT_TRUE(AllZero(storage + keyAt, 64)) << Hex(storage + keyAt, 64);
        EXPECT_TRUE(AllZero(storage + ivAt, 16)) << Hex(storage + ivAt, 16);
    }
}

// ---- decryption ----

std::string ReadAll(const std::string& path) {
    // Binary mode keeps every byte unchanged; a file that cannot be opened gives an empty string.
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST_F(KelvaneSymCryptoFileTest, DecryptsWhatOpensslEncWrote) {
    // The plaintext's length.
    const Probe<int32_t> rows[] = {
        {1, "a short plaintext's padding not removed"},
        {15, "a full block of padding mistaken for data"},
        {16, "the padding block kept as data"},
        {32, "a secret-sized plaintext cut short"},
        {47, "update output and final block not joined"},
    };
    const PassphraseRow& key = kPassphrases[1];
    for (const auto& row : rows) {
        SCOPED_TRACE(row.defect);
        std::string plain;
        for (int32_t i = 0; i < row.input; ++i)
            plain += static_cast<char>(0x80 + i * 3);
        const std::string opened = File("plain.bin");
        const std::string sealed = File("sealed.bin");
        std::ofstream(opened, std::ios::binary) << plain;
        int status = 0;
        const std::string printed =
            RunCommand(std::string("openssl enc -aes-256-cbc -md sha256 -pass 'pass:") +
                           key.passphrase + "' -in " + opened + " -out " + sealed,
                       &status);
        ASSERT_EQ(status, 0) << printed;
        // "Salted__", the salt that the tool drew, then the ciphertext.
        const std::string envelope = ReadAll(sealed);
        // More than 16 bytes means the header plus at least one block.
        ASSERT_GT(envelope.size(), 16u);
        ASSERT_EQ(envelope.compare(0, 8, "Salted__"), 0);

        AutoBuff in;
        // The ciphertext starts right after the 16-byte header.
        ASSERT_TRUE(in.Assign(envelope.data() + 16, static_cast<int32_t>(envelope.size() - 16)));
        SymCryptoCtx ctx;
        // The salt is read from the header, where the tool wrote the one it drew at random.
        const auto* salt = reinterpret_cast<const uint8_t*>(envelope.data() + 8);
        ASSERT_NO_FATAL_FAILURE(UseAesKey(ctx, key.passphrase, salt));
        AutoBuff out;
        ASSERT_EQ(ctx.DecryptBuffer(in, out), 0);
        EXPECT_EQ(Hex(out), Hex(reinterpret_cast<const uint8_t*>(plain.data()), plain.size()));
        EXPECT_EQ(out.Data()[out.Len()], 0) << "plaintext not NUL-terminated";
        // The same context opens the same text again: each call starts afresh.
        AutoBuff again;
        ASSERT_EQ(ctx.DecryptBuffer(in, again), 0);
        EXPECT_EQ(Hex(again), Hex(out));
    }
}

// Encryption and decryption share one key and IV derivation: what one context encrypts, a
// fresh context with the same passphrase and salt decrypts.
TEST(KelvaneSymCryptoTest, DecryptionUndoesEncryption) {
    for (const PassphraseRow& row : kPassphrases) {
        SCOPED_TRACE(row.passphrase);
        AutoBuff secret;
        ASSERT_TRUE(secret.Assign("0123456789abcdef0123456789ABCDEF", 32));
        AutoBuff sealed;
        ASSERT_NO_FATAL_FAILURE(Seal(row, secret, &sealed));
        SymCryptoCtx ctx;
        ASSERT_NO_FATAL_FAILURE(UseAesKey(ctx, row.passphrase, row.salt));
        AutoBuff opened;
        ASSERT_EQ(ctx.DecryptBuffer(sealed, opened), 0);
        EXPECT_EQ(Hex(opened), Hex(secret));
    }
}

TEST(KelvaneSymCryptoTest, FailedDecryptionsLeaveOutEmptyAndWiped) {
    const PassphraseRow& key = kPassphrases[0];
    AutoBuff secret;
    ASSERT_TRUE(secret.Assign("0123456789abcdef0123456789ABCDEF", 32));
    AutoBuff sealed;
    ASSERT_NO_FATAL_FAILURE(Seal(key, secret, &sealed));
    // 32 bytes of plaintext plus a full padding block give 48.
    ASSERT_EQ(sealed.Len(), 48);
    AutoBuff lastBlockChanged;  // the first two blocks still decrypt to the secret's bytes
    ASSERT_TRUE(lastBlockChanged.Assign(sealed.Data(), 48));
    // Changing a byte of the last block changes what that block decrypts to, so its padding check
    // is expected to fail while the two blocks before it decrypt correctly.
    lastBlockChanged.Data()[47] ^= 0x01;
    AutoBuff cut;  // not whole blocks
    ASSERT_TRUE(cut.Assign(sealed.Data(), 47));
    AutoBuff emptyIn;
    AutoBuff largeIn;  // needs 65520 + 16 + 1 bytes of output: past the buffer limit
    ASSERT_NO_FATAL_FAILURE(Fill(&largeIn, 65520));

    struct Row {
        const EVP_CIPHER* cipher;
        const char* passphrase;
        const AutoBuff* input;
        int status;
        const char* defect;
    } rows[] = {
        {EVP_aes_256_cbc(), "not the secret", &sealed, 12,
         "a wrong passphrase's bad padding accepted, or its plaintext left behind"},
        {EVP_aes_256_cbc(), key.passphrase, &lastBlockChanged, 12,
         "a bad padding accepted, or the blocks before it left in out"},
        {EVP_aes_256_cbc(), key.passphrase, &cut, 12, "a partial block accepted"},
        {EVP_aes_256_cbc(), key.passphrase, &emptyIn, 1, "empty input decrypted"},
        {EVP_aes_256_gcm(), key.passphrase, &sealed, 12, "AEAD cipher used without its tag"},
        {nullptr, key.passphrase, &sealed, 12, "decrypted without a cipher"},
        {EVP_aes_256_cbc(), key.passphrase, &largeIn, 3, "output past the buffer limit"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.defect);
        SymCryptoCtx ctx;
        // Return values are ignored; any setup failure must come out of DecryptBuffer as the row's
        // status.
        ctx.SelectCipher(row.cipher);
        ctx.SetKeyFromPassphrase(row.passphrase, EVP_sha256(), key.salt);
        AutoBuff out;
        // Room enough that the call keeps this block: what it wrote there must be gone.
        std::vector<uint8_t> room(64, 0x33);
        ASSERT_TRUE(out.Assign(room.data(), 64));
        // Status 12 covers both a bad padding and the cipher rows; 1 is for empty input and 3 for
        // the size limit, as the rows give them.
        EXPECT_EQ(ctx.DecryptBuffer(*row.input, out), row.status);
        EXPECT_EQ(out.Len(), 0);
        EXPECT_STREQ(out.CStr(), "");
        // The wipe is checked for every status except 3, and only when storage remains.
        if (out.Capacity() > 0 && row.status != 3) {
            EXPECT_TRUE(AllZero(out.Data(), static_cast<size_t>(out.Capacity())))
                << Hex(out.Data(), static_cast<size_t>(out.Capacity()));
        }
    }
}

}  // namespace
}  // namespace Kelvane

/*
 * Tests for composing and writing the secret files on a POSIX system. Each test runs in a fresh
 * current folder from TempDirTest and starts from a fixed 32-byte secret. It checks the texts that
 * ComposeSecretTexts and ComposeProtectedTexts build, the files that WriteWholeFile leaves, and
 * the console lines and exit codes of DeriveAndWriteSecretFiles. One test runs the openssl tool
 * through std::system, so that tool must be found by the shell.
 */
#include "app/secret_files.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>

#include "tests/support/kelvane_helpers.h"
#include "tests/support/temp_dir_test.h"

namespace {

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string Base64Decode(const std::string& text) {
    std::string out(text.size(), '\0');
    // EVP_DecodeBlock yields 3 bytes for every 4 characters and counts padding as zero bytes. The
    // trailing '=' signs are trimmed here: 44 characters give 33 bytes, one '=' leaves 32.
    const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(&out[0]),
                                  reinterpret_cast<const unsigned char*>(text.data()),
                                  static_cast<int>(text.size()));
    // Invalid base64 gives an empty string, which never equals an expected secret.
    if (n < 0)
        return "";
    size_t pad = 0;
    while (pad < text.size() && text[text.size() - 1 - pad] == '=')
        ++pad;
    out.resize(static_cast<size_t>(n) - pad);
    return out;
}

std::string Text(const AutoBuff& b) {
    // Copies exactly Len bytes, so the comparison does not stop at a zero byte.
    return std::string(b.CStr(), static_cast<size_t>(b.Len()));
}

// A fresh folder, made the current directory for the test and removed afterwards.
class SecretFilesTest : public test_support::TempDirTest {
  protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(TempDirTest::SetUp());
        // Values 1, 8, 15 … 218: no byte is zero, so the secret also works as a pattern against a
        // C string.
        for (int i = 0; i < 32; ++i)
            secretBytes[i] = static_cast<uint8_t>(i * 7 + 1);
        ASSERT_TRUE(secret.Assign(secretBytes, 32));
    }

    uint8_t secretBytes[32];
    AutoBuff secret;
    AutoBuff datText;
    AutoBuff batText;
};

TEST_F(SecretFilesTest, PlainTextsHoldTheSecretInBase64) {
    ASSERT_EQ(ComposeSecretTexts(secret, nullptr, "Tolvaneer", datText, batText), kExitOk);
    // 32 bytes make 11 groups of 4 characters: 44, with one '='.
    ASSERT_EQ(datText.Len(), 44);
    EXPECT_EQ(Base64Decode(Text(datText)),
              std::string(reinterpret_cast<const char*>(secretBytes), 32));
    EXPECT_EQ(Text(batText), "openssl base64 -d -A -in Tolvaneer.dat -out Tolvaneer.key");
    // 20 for the command, 5 + 9 + 10 + 9 + 4 for the file arguments: 57.
    EXPECT_EQ(batText.Len(), 57);

    // A base name with a folder goes into both file arguments unchanged.
    ASSERT_EQ(ComposeSecretTexts(secret, nullptr, "keys/peer1", datText, batText), kExitOk);
    EXPECT_EQ(Text(batText), "openssl base64 -d -A -in keys/peer1.dat -out keys/peer1.key");
}

TEST_F(SecretFilesTest, ProtectedTextsOpenWithTheOpensslTool) {
    const uint8_t salt[kSaltSize] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
    const char* pass = "correct horse";
    ASSERT_EQ(ComposeProtectedTexts(secret, pass, salt, "Tolvaneer", datText, batText), kExitOk);

    const std::string dat = Text(datText);
    ASSERT_EQ(dat.size(), 88u);
    // Ten characters carry 60 bits, all within the fixed "Salted__" prefix, so they never depend
    // on the salt.
    EXPECT_EQ(dat.compare(0, 10, "U2FsdGVkX1"), 0);
    EXPECT_EQ(dat.substr(86), "==");
    const std::string envelope = Base64Decode(dat);
    // 8 for "Salted__", 8 for the salt, 48 for the 32-byte secret padded by a full block. 64 bytes
    // encode to 88 characters, ending in "==".
    ASSERT_EQ(envelope.size(), 64u);
    EXPECT_EQ(envelope.substr(0, 8), "Salted__");
    EXPECT_EQ(envelope.substr(8, 8), std::string(reinterpret_cast<const char*>(salt), 8));

    const std::string bat = Text(batText);
    EXPECT_EQ(bat,
              "@REM to retrieve IV an Key : openssl enc -aes-256-cbc -md sha256 -S "
              "0123456789ABCDEF -P\r\n"
              "openssl enc -d -a -A -aes-256-cbc -md sha256 -in Tolvaneer.dat -out "
              "Tolvaneer.key");
    // The first line is 68 + 16 hex digits + 5 = 89; the second is 21 + 23 + 37 = 81.
    EXPECT_EQ(bat.size(), 170u);

    // The secret buffer no longer holds the secret.
    EXPECT_EQ(std::string(secret.CStr())
                  .find(std::string(reinterpret_cast<const char*>(secretBytes), 32)),
              std::string::npos);

    // The second line of the .bat, run by the real tool, recovers the secret.
    ASSERT_TRUE(WriteWholeFile("Tolvaneer.dat", datText));
    // Skips the CRLF that ends the first line, which the shell would otherwise run as a comment
    // line.
    const std::string line2 = bat.substr(bat.find("\r\n") + 2);
    // The quotes keep the passphrase's space inside one shell argument. Exit status 0 means the
    // tool decrypted and wrote Tolvaneer.key.
    ASSERT_EQ(std::system((line2 + " -pass pass:'" + pass + "'").c_str()), 0);
    EXPECT_EQ(ReadFile("Tolvaneer.key"),
              std::string(reinterpret_cast<const char*>(secretBytes), 32));
}

TEST_F(SecretFilesTest, DrawnSaltsDiffer) {
    AutoBuff secret2;
    ASSERT_TRUE(secret2.Assign(secretBytes, 32));
    AutoBuff dat2;
    AutoBuff bat2;
    ASSERT_EQ(ComposeSecretTexts(secret, "pw", "Tolvaneer", datText, batText), kExitOk);
    ASSERT_EQ(ComposeSecretTexts(secret2, "pw", "Tolvaneer", dat2, bat2), kExitOk);
    EXPECT_NE(Text(datText), Text(dat2));
    // The .bat carries the salt in hex, so distinct salts change both texts.
    EXPECT_NE(Text(batText), Text(bat2));
}

TEST_F(SecretFilesTest, ABaseNameTooLongForTheBatTextFailsBeforeAnyWrite) {
    // NAME.bat holds the base name twice: with 33000 characters it is longer than a buffer
    // holds. Every step's result counts: "Encryption failed" and nothing written, never a
    // truncated .bat text handed on as complete.
    Kelvane::PKey own;
    Kelvane::PKey peer;
    for (Kelvane::PKey* key : {&own, &peer}) {
        ASSERT_TRUE(test_support::GenerateById(EVP_PKEY_X25519, *key));
    }
    const std::string name(33000, 'n');
    // Covers both paths: base64 alone, and the envelope.
    for (const char* pass : {static_cast<const char*>(nullptr), "pw"}) {
        SCOPED_TRACE(pass != nullptr ? "passphrase" : "no passphrase");
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        EXPECT_EQ(DeriveAndWriteSecretFiles(own, peer, secret, nullptr, pass, name.c_str()),
                  kExitEncryptionFailed);
        const std::string err = testing::internal::GetCapturedStderr();
        const std::string out = testing::internal::GetCapturedStdout();
        // A prefix comparison, so that a long message does not flood the failure report.
        EXPECT_EQ(err.substr(0, 80), "Encryption failed\n");
        // WriteReported prints before writing, so empty output proves no file was attempted.
        EXPECT_TRUE(out.empty()) << "a write was attempted: " << out.substr(0, 40);

        // The composition alone: both texts left empty.
        ASSERT_TRUE(secret.Assign(secretBytes, 32));
        EXPECT_EQ(ComposeSecretTexts(secret, pass, name.c_str(), datText, batText),
                  kExitEncryptionFailed);
        // Both texts are empty after the failure, so no partial text can reach a file.
        EXPECT_EQ(datText.Len(), 0);
        EXPECT_EQ(batText.Len(), 0);
    }
}

TEST_F(SecretFilesTest, WriteWholeFileReplacesAndRefuses) {
    AutoBuff text;
    ASSERT_TRUE(text.Assign("new", 3));

    {
        std::ofstream old("replace.txt");
        old << "a much longer old content";
    }
    // The wider mode makes the check below meaningful: the result is a new file, not the old one
    // narrowed.
    chmod("replace.txt", 0644);
    EXPECT_TRUE(WriteWholeFile("replace.txt", text));
    EXPECT_EQ(ReadFile("replace.txt"), "new");
    struct stat st {};
    ASSERT_EQ(stat("replace.txt", &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);  // owner only: the file carries a secret

    AutoBuff empty;
    EXPECT_FALSE(WriteWholeFile("empty.txt", empty));
    // A refused empty buffer must not leave even an empty file behind.
    EXPECT_NE(access("empty.txt", F_OK), 0) << "a refused write must not create the file";
    EXPECT_FALSE(WriteWholeFile(nullptr, text));

    ASSERT_EQ(mkdir("folder.dat", 0700), 0);
    // A folder of that name is refused by the attribute check before anything is created.
    EXPECT_FALSE(WriteWholeFile("folder.dat", text));
    // The temporary file cannot be created in a folder that does not exist.
    EXPECT_FALSE(WriteWholeFile("missing/x.dat", text));
}

TEST_F(SecretFilesTest, PhaseReportsEachWrite) {
    Kelvane::PKey own;
    Kelvane::PKey peer;
    for (Kelvane::PKey* key : {&own, &peer}) {
        ASSERT_TRUE(test_support::GenerateById(EVP_PKEY_X25519, *key));
    }

    testing::internal::CaptureStdout();
    EXPECT_EQ(DeriveAndWriteSecretFiles(own, peer, secret, "seed", nullptr, "Tolvaneer"), kExitOk);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Writing Tolvaneer.dat... Ok\nWriting Tolvaneer.bat... Ok\n");
    // Without a passphrase the files have the plain sizes: 44 and 57.
    EXPECT_EQ(ReadFile("Tolvaneer.dat").size(), 44u);
    EXPECT_EQ(ReadFile("Tolvaneer.bat").size(), 57u);

    // A .dat that cannot be written stops the phase before the .bat.
    ASSERT_EQ(mkdir("other.dat", 0700), 0);
    testing::internal::CaptureStdout();
    EXPECT_EQ(DeriveAndWriteSecretFiles(own, peer, secret, nullptr, nullptr, "other"),
              kExitDatWriteFailed);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Writing other.dat... Failed !\n");
    EXPECT_NE(access("other.bat", F_OK), 0);

    // A .bat that cannot be written leaves the complete .dat.
    ASSERT_EQ(mkdir("third.bat", 0700), 0);
    testing::internal::CaptureStdout();
    EXPECT_EQ(DeriveAndWriteSecretFiles(own, peer, secret, nullptr, "pw", "third"),
              kExitBatWriteFailed);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Writing third.dat... Ok\nWriting third.bat... Failed !\n");
    // With a passphrase the .dat holds the 88-character envelope text.
    EXPECT_EQ(ReadFile("third.dat").size(), 88u);

    // Keys that do not agree: derivation error on standard error, nothing written.
    Kelvane::PKey x448;
    // An X448 key against an X25519 key cannot be combined, so the derivation fails.
    ASSERT_TRUE(test_support::GenerateById(EVP_PKEY_X448, x448));
    testing::internal::CaptureStderr();
    EXPECT_EQ(DeriveAndWriteSecretFiles(own, x448, secret, nullptr, nullptr, "fourth"),
              kExitDerivationFailed);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Derivation error\n");
    EXPECT_NE(access("fourth.dat", F_OK), 0);
}

}  // namespace

// Kelvane library, general part: the table of the elliptic curves built into libcrypto, the
// text of the library's queued errors, and the symmetric cipher contexts.
//
// BuiltinCurveTable owns its array of curve records (from OPENSSL_malloc). The program keeps
// one process-wide table, filled before main and otherwise only read. BaseCryptoCtx owns one
// library cipher context; the selected cipher description is the library's and not owned.
// SymCryptoCtx also holds a key and an IV, which it wipes before deriving new ones and when
// it is destroyed; it encrypts and decrypts whole buffers with them, and wipes every
// plaintext that a failed decryption had already written. None of these objects may be used by two
// threads at once, and none is copied. Nothing here prints; library errors stay on the calling
// thread's error queue.
#ifndef TOLVANEER_SHARED_KELVANE_CRYPTO_H_
#define TOLVANEER_SHARED_KELVANE_CRYPTO_H_

#include <openssl/ec.h>
#include <openssl/evp.h>

#include <cstdint>

#include "shared/autobuff/autobuff.h"

namespace Kelvane {

// The library's built-in curves, in the library's order.
class BuiltinCurveTable {
  public:
    BuiltinCurveTable();   // Load()
    ~BuiltinCurveTable();  // Free()

    BuiltinCurveTable(const BuiltinCurveTable&) = delete;
    BuiltinCurveTable& operator=(const BuiltinCurveTable&) = delete;

    // Fills the table; does nothing when it is already filled. When the library lists no
    // curve, memory runs out or the list cannot be read, the table stays empty.
    void Load();

    // Empties the table and frees the records. A second call does nothing.
    void Free();

    // The NID of the first curve whose short name equals name exactly (case-sensitive),
    // 0 when none does.
    int FindByShortName(const char* name) const;

    int Count() const { return count; }

  private:
    EC_builtin_curve* entries = nullptr;
    int count = 0;  // 0 whenever entries is null
};

// Empties out, then appends the one-line text of every error on the calling thread's library
// error queue, oldest first and back to back, draining the queue. An empty queue leaves out
// empty; texts that no longer fit the buffer's limit are dropped (the queue is drained still).
void CollectErrorText(AutoBuff& out);

// Owner of one library cipher context and the cipher selected for it.
class BaseCryptoCtx {
  public:
    // Creates the library context; when that fails the context is null and every operation
    // that needs it fails.
    BaseCryptoCtx();
    virtual ~BaseCryptoCtx();

    BaseCryptoCtx(const BaseCryptoCtx&) = delete;
    BaseCryptoCtx& operator=(const BaseCryptoCtx&) = delete;

    // Key length in bytes of the selected cipher, 0 when none is selected.
    virtual int KeyLength() const;

    // Resets the context and records cipher as the selected one (a null cipher clears the
    // selection), then prepares the context for it without key or IV. Wrap-mode ciphers are
    // allowed. False without a context, for a null cipher or when the library refuses.
    bool SelectCipher(const EVP_CIPHER* cipher);

    // One encryption step into out, on a context set up for encryption. Returns the bytes
    // written; 0 without calling the library when out or in is null, inLength < 1 or
    // outCapacity is below UpdateOutputBound; -1 when the library fails or refuses the length.
    int EncryptUpdate(uint8_t* out, int32_t outCapacity, const uint8_t* in, int32_t inLength);

    // The most bytes that one encryption step can write for the inLength bytes at in: the
    // input plus one block for the block and stream ciphers; for a wrap-mode cipher the
    // library's own exact answer (asked without an output area, which wrap ciphers answer
    // without wrapping), which only a context set up for encryption gives. -1 when there is
    // no cipher or context, in is null, inLength < 1, or the library refuses that length.
    int64_t UpdateOutputBound(const uint8_t* in, int32_t inLength);

    // The final step (the padding block; nothing for a wrap-mode cipher). Returns the bytes
    // written; 0 without calling the library when out is null or outCapacity is below what
    // the step can write (a block; 0 for wrap mode); -1 when the library fails.
    int EncryptFinal(uint8_t* out, int32_t outCapacity);

    // The same two steps for decryption, with the same limits and results. DecryptFinal
    // checks and removes the padding; -1 then also means a bad padding (a wrong key).
    int DecryptUpdate(uint8_t* out, int32_t outCapacity, const uint8_t* in, int32_t inLength);
    int DecryptFinal(uint8_t* out, int32_t outCapacity);

    // Frees the library context early; the context becomes null.
    void FreeContext();

    const EVP_CIPHER* Cipher() const { return cipher; }
    EVP_CIPHER_CTX* Context() const { return context; }

  protected:
    int BlockSize() const;
    bool IsWrapMode() const;
    // What EncryptFinal can write: a block, or nothing for a wrap-mode cipher.
    int FinalOutputBound() const;

    const EVP_CIPHER* cipher;
    EVP_CIPHER_CTX* context;

  private:
    // One step of the four public ones: encryption or decryption, an update over the
    // inLength bytes at in or the final step (in unused). The checks and results are the
    // public steps' own: 0 for a null out, a missing or empty input of an update, or an area
    // below what the step can write; -1 without a context, when the library refuses the
    // length or does not answer exactly 1; otherwise the bytes written.
    int Step(bool encrypt, bool isFinal, uint8_t* out, int32_t outCapacity, const uint8_t* in,
             int32_t inLength);
};

// Cipher context with a key and IV derived from a passphrase, as `openssl enc` derives them.
class SymCryptoCtx : public BaseCryptoCtx {
  public:
    SymCryptoCtx() = default;
    ~SymCryptoCtx() override;  // wipes iv and key, then the base frees the context

    // Wipes key and IV, then derives them with EVP_BytesToKey for the selected cipher from
    // the passphrase (NUL-terminated), digest and 8 salt bytes (or null for none), one
    // iteration. The bytes past the cipher's key and IV lengths stay zero. False when no
    // cipher is selected or the library fails; key and IV are then zero or partly derived
    // and must not be used.
    bool SetKeyFromPassphrase(const char* passphrase, const EVP_MD* digest, const uint8_t* salt);

    // Starts encryption with the stored key and IV (no IV for a wrap-mode cipher, whose
    // default IV then applies). True when the library accepts.
    bool InitEncrypt();

    // Encrypts the whole content of in into out. Status: 0 success (out holds the complete
    // ciphertext), 1 empty input, 3 out could not grow, 12 refused or failed (AEAD or no
    // cipher, or the library failed). On any status but 0 out is left empty. out stays
    // NUL-terminated wherever it has storage.
    int EncryptBuffer(const AutoBuff& in, AutoBuff& out);

    // Starts decryption with the stored key and IV, as InitEncrypt does for encryption.
    bool InitDecrypt();

    // Decrypts the whole content of in into out, with the statuses of EncryptBuffer: 0
    // success (out holds the complete plaintext, which may be empty), 1 empty input, 3 out
    // could not grow, 12 refused or failed (AEAD or no cipher, a length that is not whole
    // blocks, a bad padding, or the library failed). out's old block is wiped first, since
    // it may hold an earlier plaintext; on any status but 0 out is left empty and every byte
    // already decrypted into it is wiped. out stays NUL-terminated wherever it has storage.
    int DecryptBuffer(const AutoBuff& in, AutoBuff& out);

    const uint8_t* Iv() const { return iv; }
    const uint8_t* Key() const { return key; }

  private:
    uint8_t iv[16] = {};   // the library's largest IV length
    uint8_t key[64] = {};  // the library's largest key length
};

}  // namespace Kelvane

#endif  // TOLVANEER_SHARED_KELVANE_CRYPTO_H_

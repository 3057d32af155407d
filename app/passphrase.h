// The passphrase step that the server, the client and TolvaneerCode share: a passphrase
// given on the command line is taken into the program's own buffer and blanked in the
// argument vector; -Pass without a visible value asks for it at the console without echo
// (twice to protect a secret, once to open one); no -Pass at all stores the secret
// unprotected, with a warning.
//
// PassPhraseBuffer owns the passphrase of a run, whichever way it came: a copy of the -Pass
// value, sized to it (the command line sets no length limit), or the typed text (up to 256
// characters and a NUL). Its block comes from the non-throwing array allocation and is wiped
// before it is released. It is not copied. Single-threaded use.
#ifndef TOLVANEER_APP_PASSPHRASE_H_
#define TOLVANEER_APP_PASSPHRASE_H_

#include <cstddef>
#include <cstdint>

constexpr int32_t kPassPhraseMax = 256;

// The passphrase's storage: wiped when its owner's run ends, whichever way it ends.
class PassPhraseBuffer {
  public:
    PassPhraseBuffer() = default;
    ~PassPhraseBuffer();  // Release()
    PassPhraseBuffer(const PassPhraseBuffer&) = delete;
    PassPhraseBuffer& operator=(const PassPhraseBuffer&) = delete;

    // Wipes and releases the current block, then takes a zero-filled block of size bytes
    // (size >= 1). False when no memory is left; there is then no block.
    [[nodiscard]] bool Allocate(size_t size);

    // Wipes the whole block, then releases it; Text() becomes null.
    void Release();

    // The block, or null when there is none.
    char* Text() { return text_; }

  private:
    char* text_ = nullptr;
    size_t size_ = 0;
};

// Settles the passphrase of a run. passGiven tells whether -Pass appeared; *passPhrase is
// its value (null or blank: ask), which points into the program's argument vector (writable,
// as main receives it). A given value is copied into buffer and its bytes in the argument
// vector are overwritten with NULs at once, so that the process list no longer shows it;
// *passPhrase then points to buffer. Asking uses the library's prompt "PassPhrase : " with
// verification into buffer, and *passPhrase then points to buffer too. Without -Pass the
// unprotected-secret warning goes to standard error. True when the run goes on; false when
// the prompt failed (the library wrote its own texts), the typed text was blank ("Empty
// passphrase" on standard error) or no memory was left for the buffer ("Not enough memory"):
// the run then ends with kExitPassPhraseFailed.
bool SettlePassPhrase(bool passGiven, const char** passPhrase, PassPhraseBuffer& buffer);

// The passphrase that opens a protected secret file: *passPhrase is -Pass's value (null
// when -Pass was not given or had no value). A visible value is copied and blanked as
// SettlePassPhrase does it; otherwise the library's prompt "PassPhrase : " asks once,
// without verification, into buffer. True with *passPhrase set; false when the prompt failed
// ("Unable to read the passphrase" on standard error), the typed text was blank ("Empty
// passphrase") or no memory was left ("Not enough memory"): kExitPassPhraseFailed.
bool SettleOpeningPassPhrase(const char** passPhrase, PassPhraseBuffer& buffer);

#endif  // TOLVANEER_APP_PASSPHRASE_H_

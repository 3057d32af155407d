// The passphrase step that the server, the client and TolvaneerCode share: a passphrase
// given on the command line is used as it is; -Pass without a visible value asks for it at
// the console without echo (twice to protect a secret, once to open one); no -Pass at all
// stores the secret unprotected, with a warning.
//
// PassPhraseBuffer owns the typed text (up to 256 characters and a NUL) and wipes it when it
// is destroyed; it is not copied. Single-threaded use.
#ifndef TOLVANEER_APP_PASSPHRASE_H_
#define TOLVANEER_APP_PASSPHRASE_H_

#include <cstdint>

constexpr int32_t kPassPhraseMax = 256;

// The typed passphrase: wiped when its owner's run ends, whichever way it ends.
class PassPhraseBuffer {
  public:
    PassPhraseBuffer() = default;
    ~PassPhraseBuffer();
    PassPhraseBuffer(const PassPhraseBuffer&) = delete;
    PassPhraseBuffer& operator=(const PassPhraseBuffer&) = delete;
    char* Text() { return text_; }

  private:
    char text_[kPassPhraseMax + 1] = {};
};

// Settles the passphrase of a run. passGiven tells whether -Pass appeared; *passPhrase is
// its value (null or blank: ask). Asking uses the library's prompt "PassPhrase : " with
// verification into buffer, and *passPhrase then points to buffer. Without -Pass the
// unprotected-secret warning goes to standard error. True when the run goes on; false when
// the prompt failed (the library wrote its own texts) or the typed text was blank ("Empty
// passphrase" on standard error): the run then ends with exit code 5.
bool SettlePassPhrase(bool passGiven, const char** passPhrase, PassPhraseBuffer& buffer);

// The passphrase that opens a protected secret file: *passPhrase is -Pass's value (null
// when -Pass was not given or had no value). A visible value is used as SettlePassPhrase
// uses it; otherwise the library's prompt "PassPhrase : " asks once, without verification,
// into buffer. True with *passPhrase set; false when the prompt failed ("Unable to read the
// passphrase" on standard error) or the typed text was blank ("Empty passphrase"): exit code 5.
bool SettleOpeningPassPhrase(const char** passPhrase, PassPhraseBuffer& buffer);

#endif  // TOLVANEER_APP_PASSPHRASE_H_

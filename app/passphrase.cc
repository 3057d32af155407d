#include "passphrase.h"

#include <openssl/crypto.h>
#include <openssl/ui.h>

#include "console_out.h"
#include "server_args.h"

PassPhraseBuffer::~PassPhraseBuffer() {
    OPENSSL_cleanse(text_, sizeof text_);
}

namespace {

// A visible value from the command line, or the prompt's entry (typed twice when verify).
// A failed prompt adds promptFailed as a line of its own when it is not null.
bool ObtainPassPhrase(const char** passPhrase, PassPhraseBuffer& buffer, int verify,
                      const char* promptFailed) {
    if (!IsBlank(*passPhrase))
        return true;

    if (EVP_read_pw_string(buffer.Text(), kPassPhraseMax, "PassPhrase : ", verify) != 0) {
        if (promptFailed != nullptr)
            ErrLine(promptFailed);
        return false;
    }
    *passPhrase = buffer.Text();
    if (IsBlank(*passPhrase)) {
        ErrLine("Empty passphrase");
        return false;
    }
    return true;
}

}  // namespace

bool SettlePassPhrase(bool passGiven, const char** passPhrase, PassPhraseBuffer& buffer) {
    if (!passGiven) {
        ErrLine("/!\\ : No password given results in unprotected secret");
        return true;
    }
    return ObtainPassPhrase(passPhrase, buffer, 1, nullptr);
}

bool SettleOpeningPassPhrase(const char** passPhrase, PassPhraseBuffer& buffer) {
    // Without verification the library has nothing of its own to say about a failure (end of
    // input, no console): the line tells the user why the run ended.
    return ObtainPassPhrase(passPhrase, buffer, 0, "Unable to read the passphrase");
}

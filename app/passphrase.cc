#include "app/passphrase.h"

#include <openssl/crypto.h>
#include <openssl/ui.h>

#include <cstring>
#include <new>

#include "app/console_out.h"
#include "app/server_args.h"

PassPhraseBuffer::~PassPhraseBuffer() {
    Release();
}

bool PassPhraseBuffer::Allocate(size_t n) {
    Release();
    if (n < 1)
        return false;
    text = new (std::nothrow) char[n]();
    if (text == nullptr)
        return false;
    size = n;
    return true;
}

void PassPhraseBuffer::Release() {
    if (text != nullptr)
        OPENSSL_cleanse(text, size);
    delete[] text;
    text = nullptr;
    size = 0;
}

namespace {

// A visible value from the command line, or the prompt's entry (typed twice when verify).
// A failed prompt adds promptFailed as a line of its own when it is not null.
bool ObtainPassPhrase(const char** passPhrase, PassPhraseBuffer& buffer, int verify,
                      const char* promptFailed) {
    if (!IsBlank(*passPhrase)) {
        // The value lies in the argument vector, whose texts the program may overwrite: the
        // process list (/proc/PID/cmdline, ps) shows them for as long as the process runs.
        char* given = const_cast<char*>(*passPhrase);
        const size_t length = std::strlen(given);
        if (!buffer.Allocate(length + 1)) {
            ErrLine("Not enough memory");
            return false;
        }
        std::memcpy(buffer.Text(), given, length);  // the zero-filled block holds the NUL
        OPENSSL_cleanse(given, length);
        *passPhrase = buffer.Text();
        return true;
    }

    if (!buffer.Allocate(kPassPhraseMax + 1)) {
        ErrLine("Not enough memory");
        return false;
    }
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

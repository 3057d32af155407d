#include "passphrase.h"

#include <openssl/crypto.h>
#include <openssl/ui.h>

#include "console_out.h"
#include "server_args.h"

PassPhraseBuffer::~PassPhraseBuffer() {
    OPENSSL_cleanse(text_, sizeof text_);
}

bool SettlePassPhrase(bool passGiven, const char** passPhrase, PassPhraseBuffer& buffer) {
    if (!passGiven) {
        ErrLine("/!\\ : No password given results in unprotected secret");
        return true;
    }
    if (!IsBlank(*passPhrase))
        return true;

    if (EVP_read_pw_string(buffer.Text(), kPassPhraseMax, "PassPhrase : ", 1) != 0)
        return false;
    *passPhrase = buffer.Text();
    if (IsBlank(*passPhrase)) {
        ErrLine("Empty passphrase");
        return false;
    }
    return true;
}

// The confirmation code of a secret: a short text that two holders of a secret read to each
// other over a channel they trust, to learn whether they hold the same secret (an exchange
// through a man in the middle leaves each side with a secret of its own, and different
// codes).
//
// The code is the first 8 bytes of HMAC-SHA256 with the 32 secret bytes as the key and the
// 17 ASCII bytes "confirmation code" as the message, written as 16 upper-case hex digits in
// four groups of four joined by "-": "7F3A-9C21-0B8E-44D5". This is its one definition; the
// client and TolvaneerCode both print it through ConfirmationCode.
//
// No state is kept; any thread may call it on its own buffers.
#ifndef TOLVANEER_SHARED_KELVANE_CONFIRMATION_H_
#define TOLVANEER_SHARED_KELVANE_CONFIRMATION_H_

#include <cstdint>

#include "shared/autobuff/autobuff.h"

namespace Kelvane {

// Length of the code's text: 16 hex digits and 3 dashes.
constexpr int32_t kConfirmationCodeLength = 19;

// The secret's length in bytes that a code is made for.
constexpr int32_t kConfirmationSecretLength = 32;

// The prefix of the line that shows the code: "Confirmation code : " and then the code.
constexpr char kConfirmationLinePrefix[] = "Confirmation code : ";

// Replaces code by the confirmation code of the secret (exactly 32 bytes), NUL-terminated.
// The HMAC output is wiped before returning. False, with code empty, when the secret is not
// 32 bytes long, the library fails or code cannot grow.
bool ConfirmationCode(const AutoBuff& secret, AutoBuff& code);

}  // namespace Kelvane

#endif  // TOLVANEER_SHARED_KELVANE_CONFIRMATION_H_

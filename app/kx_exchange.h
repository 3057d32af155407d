// The steps of an exchange, with their console messages and exit codes, shared by the server
// (which receives first, then builds and sends its answer) and the client (which builds its
// message before it connects, sends it, then reads the answer): both check a received
// message the same way and in the same order.
//
// The caller owns the socket, keys, context and buffers. Single-threaded use.
#ifndef TOLVANEER_APP_KX_EXCHANGE_H_
#define TOLVANEER_APP_KX_EXCHANGE_H_

#include "app/exit_codes.h"
#include "app/kx_message.h"
#include "shared/autobuff/autobuff.h"
#include "shared/kelvane-11/pkey.h"
#include "shared/porvick/sock.h"

// Receives and checks the peer's KX message on sock (ReceiveKxMessage, against the own key
// pair ownKey). kExitOk when peer holds the peer's key and ctx a context on it. Otherwise the
// check's message goes to standard error ("Not enough data", ..., for an undecodable or refused
// key "Invalid data" followed by the library's error text, collected into scratch) and the
// result is its exit code, kExitNotEnoughData to kExitRefusedKey (the value of its KxStatus).
int ReceivePeerKey(Porvick::xSock& sock, KxMethod own, const Kelvane::PKey& ownKey,
                   Kelvane::PKey& peer, Kelvane::PKeyCtx& ctx, AutoBuff& scratch);

// Builds the own KX message in msg (own's DER encoding in der). kExitOk on success, msg
// holding the whole message. Otherwise "Internal error (2)" (kExitNoPublicKey, key not
// encodable) or "Not enough memory" (kExitNoRoom, no room for the message) goes to standard
// error and the result is that code.
int BuildOwnMessage(const Kelvane::PKey& own, KxMethod method, AutoBuff& der, AutoBuff& msg);

// Sends the whole content of msg on sock within its send time limit. kExitOk when every byte
// went out; otherwise "Unable to send data" on standard error and kExitSendFailed.
int SendWholeMessage(Porvick::xSock& sock, const AutoBuff& msg);

#endif  // TOLVANEER_APP_KX_EXCHANGE_H_

/*
 * Wraps the message functions of kx_message with the console lines and exit codes of each step.
 * The status enums already hold the exit-code values, so a failure's code is the status itself
 * cast to int.
 */
#include "app/kx_exchange.h"

#include "app/console_out.h"
#include "app/key_setup.h"

int ReceivePeerKey(Porvick::xSock& sock, KxMethod own, const Kelvane::PKey& ownKey,
                   Kelvane::PKey& peer, Kelvane::PKeyCtx& ctx, AutoBuff& scratch) {
    const KxStatus status = ReceiveKxMessage(sock, own, ownKey, peer, ctx);
    if (status == KxStatus::kOk)
        return kExitOk;
    // Only the decode and key-check failures follow library calls whose errors stay queued, so
    // only they add the library's text. The header and length checks fail before the library is
    // used.
    if (status == KxStatus::kUndecodableKey || status == KxStatus::kRefusedKey) {
        ReportWithLibraryErrors(KxStatusMessage(status), scratch);
    } else {
        ErrLine(KxStatusMessage(status));
    }
    return static_cast<int>(status);
}

int BuildOwnMessage(const Kelvane::PKey& own, KxMethod method, AutoBuff& der, AutoBuff& msg) {
    switch (BuildKxMessage(own, method, der, msg)) {
        case KxBuildStatus::kOk:
            return kExitOk;
        case KxBuildStatus::kNoPublicKey:
            ErrLine("Internal error (2)");
            return static_cast<int>(KxBuildStatus::kNoPublicKey);
        case KxBuildStatus::kNoRoom:
            ErrLine("Not enough memory");
            return static_cast<int>(KxBuildStatus::kNoRoom);
    }
    // Reached only for a value outside the three enumerators.
    return static_cast<int>(KxBuildStatus::kNoPublicKey);
}

int SendWholeMessage(Porvick::xSock& sock, const AutoBuff& msg) {
    if (sock.Send(msg.Data(), msg.Len()) != msg.Len()) {
        ErrLine("Unable to send data");
        return kExitSendFailed;
    }
    return kExitOk;
}

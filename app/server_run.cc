/*
 * Runs the server once: network start-up, command-line settings, key pair, listen, one accepted
 * connection, client check, key exchange, then the secret files. RunPhases stops at the first
 * failing step and returns that step's exit code. RunServer calls FinalCleanUp only when RunPhases
 * set the flag, which happens only when no connection was accepted or the run completed. The key
 * pair comes after the settings because the method and curve are read from them. The sockets,
 * addresses and arguments are process-wide globals.
 */
#include "app/server_run.h"

#include <openssl/crypto.h>

#include <string>

#include "app/console_ctrl.h"
#include "app/console_out.h"
#include "app/globals.h"
#include "shared/kelvane-11/crypto.h"
#include "shared/kelvane-11/pkey.h"
#include "app/key_setup.h"
#include "app/kx_exchange.h"
#include "app/network.h"
#include "app/options.h"
#include "app/passphrase.h"
#include "app/secret_files.h"
#include "app/settings_step.h"

namespace {

// -ClientIP's text becomes the client filter.
bool SetClientFilter(const char* text) {
    return allowedAddr.SetIPv4(text);
}

// Settings: parse, help, time limit, port, client filter, passphrase, default method.
int ApplySettings(char** argv, PassPhraseBuffer& pass, KxMethod* method) {
    ServerArgs& args = serverArgs;
    const int refused = args.Parse(argv);  // before showHelp is read
    // Adds the server-only -ClientIP row: its text goes through SetClientFilter, and a rejected
    // address ends the run with kExitInvalidClientIP and that message.
    const SettingsTable table = {
        SharedFields(args),
        {{&args.clientIP, nullptr, SetClientFilter, "Invalid Client IP adress", kExitInvalidClientIP}},
        PrintUsage,
    };
    return SettleKeyAgreementSettings(argv, refused, table, pass, method);
}

int Listen() {
    if (!listenSock.Open() || !listenSock.SetReuseAddr() || !listenSock.SetLinger(10)) {
        ErrLine("Socket error : open, reuseaddr or linger");
        return kExitSocketSetUpFailed;
    }
    listenAddr.SetIPv4("0.0.0.0");  // every local interface
    listenAddr.SetPort(static_cast<uint16_t>(serverArgs.port));
    if (!listenSock.Bind(listenAddr) || !listenSock.Listen()) {
        ErrLine("Socket error : bind or listen");
        return kExitBindFailed;
    }
    if (SetConsoleCtrlHandler(ConsoleCtrlHandler, TRUE) == 0) {
        ErrLine("SetConsoleCtrlHandler() error !");
        return kExitCtrlHandlerFailed;
    }
    OutLine(("Listening on port : " + std::to_string(listenAddr.Port())).c_str());
    // The port line is printed from listenAddr before it is released; FinalCleanUp releases it
    // again.
    listenAddr.Release();
    return kGoOn;
}

void PrintConnectionLine() {
    const char* host = peerAddr.HostName();
    OutPart((std::string("Incoming connection from ") + (host != nullptr ? host : "?")).c_str());
    const char* ip = peerAddr.IPText();
    OutLine((std::string(" at ") + (ip != nullptr ? ip : "")).c_str());
}

// The phases after the network start-up. *cleanUp tells whether the final clean-up is due:
// after a complete run and when no connection was accepted.
int RunPhases(char** argv, bool* cleanUp) {
    PassPhraseBuffer pass;
    // Stays X25519 unless the settings select another method.
    KxMethod method = KxMethod::kX25519;
    int code = ApplySettings(argv, pass, &method);
    if (code != kGoOn)
        return code;
    connSock.SetTimeouts(static_cast<int16_t>(serverArgs.timeOut));

    Kelvane::PKey own;
    Kelvane::PKeyCtx ctx;
    AutoBuff secret;
    code = MakeKeyPair(method, serverArgs.curveName, BuiltinCurves, own, ctx, secret);
    if (code != kExitOk)
        return code;

    code = Listen();
    if (code != kGoOn)
        return code;

    // A failed accept is not an error: the run ends with kExitOk and still asks for the final
    // clean-up.
    if (!listenSock.Accept(connSock, peerAddr)) {
        *cleanUp = true;
        return kExitOk;
    }
    PrintConnectionLine();
    // With no -ClientIP the filter is unset and any client is accepted; otherwise the peer's
    // address must match it.
    if (!allowedAddr.IsUnset() && !allowedAddr.SameAddress(peerAddr)) {
        ErrLine("Unexpected client");
        return kExitUnexpectedClient;
    }

    Kelvane::PKey peer;
    AutoBuff der;
    // The same secret buffer is handed to each exchange step in turn: BuildOwnMessage fills it,
    // SendWholeMessage sends it, and then the secret-file phase receives it.
    code = ReceivePeerKey(connSock, method, own, peer, ctx, secret);
    if (code != kExitOk)
        return code;
    code = BuildOwnMessage(own, method, der, secret);
    if (code != kExitOk)
        return code;
    code = SendWholeMessage(connSock, secret);
    if (code != kExitOk)
        return code;
    // The connection is shut down and closed before the files are derived, so it never waits on
    // file writing.
    connSock.Shutdown();
    connSock.Close();
    connSock.FreeRecvBuffer();

    code = DeriveAndWriteSecretFiles(own, peer, secret, serverArgs.seed, serverArgs.passPhrase,
                                     "Tolvaneer");
    // Wiped whether or not the files were written; a failure then returns without setting
    // *cleanUp.
    WipeAndFree(secret);
    if (code != kExitOk)
        return code;
    der.Free();
    peer.Release();
    OutLine("Done.");
    *cleanUp = true;
    return kExitOk;
}

void FinalCleanUp() {
    listenSock.Close();
    listenSock.FreeRecvBuffer();
    listenAddr.Release();
    peerAddr.Release();
    allowedAddr.Release();
    StopNetworkLibrary(&NetLibStatus);
    BuiltinCurves.Free();
    OPENSSL_cleanup();
}

}  // namespace

int RunServer(char** argv) {
    // A failed start-up returns before cleanUp exists, so no clean-up runs at all.
    if (!StartNetworkLibrary(&NetLibStatus)) {
        ErrLine("Failed to load network library");
        return kExitNetworkStartFailed;
    }
    bool cleanUp = false;
    // Everything that the phases own (keys, contexts, buffers) is freed when they return,
    // before the final clean-up shuts the library down.
    const int code = RunPhases(argv, &cleanUp);
    if (cleanUp)
        FinalCleanUp();
    return code;
}

#include "client/client_run.h"

#include <string>

#include "shared/autobuff/autobuff.h"
#include "client/client_args.h"
#include "app/console_out.h"
#include "shared/kelvane-11/confirmation.h"
#include "shared/kelvane-11/crypto.h"
#include "shared/kelvane-11/pkey.h"
#include "app/key_setup.h"
#include "app/kx_exchange.h"
#include "app/kx_message.h"
#include "app/network.h"
#include "app/options.h"
#include "app/passphrase.h"
#include "shared/porvick/client_sock.h"
#include "shared/porvick/ipaddr.h"
#include "app/secret_files.h"
#include "app/settings_step.h"

namespace {

// Settings: parse, help, time limit, port, defaults, passphrase, method.
int ApplySettings(char** argv, ClientArgs& args, PassPhraseBuffer& pass, KxMethod* method) {
    const int refused = args.Parse(argv);  // before showHelp is read
    const SettingsTable table = {
        SharedFields(args),
        {
            {&args.host, "127.0.0.1", nullptr, nullptr, kExitOk},
            {&args.outName, "Tolvaneer", IsSafeBaseName, "Invalid output name", kExitBadOutName},
        },
        ClientArgs::PrintUsage,
    };
    return SettleKeyAgreementSettings(argv, refused, table, pass, method);
}

// Finds the server and connects to it, retrying until the time limit: a server started at
// the same moment may not listen yet.
int Connect(const ClientArgs& args, Porvick::IPAddr& server, Porvick::ClientSock& sock) {
    if (!Porvick::ResolveIPv4(args.host, server)) {
        ErrLine((std::string("Unknown host ") + args.host).c_str());
        return kExitHostNotFound;
    }
    server.SetPort(static_cast<uint16_t>(args.port));
    const char* ip = server.IPText();
    const std::string where =
        std::string(ip != nullptr ? ip : "") + " port " + std::to_string(args.port);
    if (!sock.ConnectRetrying(server, static_cast<int16_t>(args.timeOut), kConnectPauseMs)) {
        ErrLine(("Unable to connect to " + where).c_str());
        return kExitConnectFailed;
    }
    OutLine((std::string("Connected to ") + args.host + " at " + where).c_str());
    return kGoOn;
}

int RunPhases(char** argv) {
    ClientArgs args;
    PassPhraseBuffer pass;
    KxMethod method = KxMethod::kX25519;
    int code = ApplySettings(argv, args, pass, &method);
    if (code != kGoOn)
        return code;

    Kelvane::BuiltinCurveTable curves;
    Kelvane::PKey own;
    Kelvane::PKeyCtx ctx;
    AutoBuff secret;
    code = MakeKeyPair(method, args.curveName, curves, own, ctx, secret);
    if (code != kExitOk)
        return code;

    // The message is ready before the connection exists, so that the server, which waits
    // for it, gets it at once.
    AutoBuff der;
    AutoBuff message;
    code = BuildOwnMessage(own, method, der, message);
    if (code != kExitOk)
        return code;

    Porvick::IPAddr server;
    Porvick::ClientSock sock;
    sock.SetTimeouts(static_cast<int16_t>(args.timeOut));
    code = Connect(args, server, sock);
    if (code != kGoOn)
        return code;

    // The client speaks first, then reads the answer with the server's own checks.
    code = SendWholeMessage(sock, message);
    if (code != kExitOk)
        return code;
    Kelvane::PKey peer;
    code = ReceivePeerKey(sock, method, own, peer, ctx, secret);
    if (code != kExitOk)
        return code;
    sock.Shutdown();
    sock.Close();
    sock.FreeRecvBuffer();

    // The code is taken while the secret is whole; it is shown once the files are written.
    AutoBuff confirmation;
    code = DeriveAndWriteSecretFiles(own, peer, secret, args.seed, args.passPhrase, args.outName,
                                     &confirmation);
    WipeAndFree(secret);
    if (code != kExitOk)
        return code;
    OutLine("Done.");
    OutLine((std::string(Kelvane::kConfirmationLinePrefix) + confirmation.CStr()).c_str());
    return kExitOk;
}

}  // namespace

int RunClient(char** argv) {
    int32_t network = kNetworkNotStarted;
    if (!StartNetworkLibrary(&network)) {
        ErrLine("Failed to load network library");
        return kExitNetworkStartFailed;
    }
    // Everything the phases own (socket, keys, buffers) is gone when they return.
    const int code = RunPhases(argv);
    StopNetworkLibrary(&network);
    return code;
}

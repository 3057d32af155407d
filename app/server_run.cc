#include "server_run.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/ui.h>

#include <string>

#include "console_ctrl.h"
#include "console_out.h"
#include "globals.h"
#include "kelvane-11/crypto.h"
#include "kelvane-11/pkey.h"
#include "kx_message.h"
#include "platform/net.h"
#include "secret_files.h"

namespace {

constexpr int kGoOn = -1;  // a phase's result when the run continues
constexpr int kPassPhraseMax = 256;

// The typed passphrase: wiped when the run ends, whichever way it ends.
class PassPhraseBuffer {
public:
    PassPhraseBuffer() = default;
    ~PassPhraseBuffer() { OPENSSL_cleanse(text_, sizeof text_); }
    PassPhraseBuffer(const PassPhraseBuffer&) = delete;
    PassPhraseBuffer& operator=(const PassPhraseBuffer&) = delete;
    char* Text() { return text_; }

private:
    char text_[kPassPhraseMax + 1] = {};
};

WSADATA wsaData;  // filled by the start-up; nothing reads it

bool StartNetwork() {
    if (NetLibStatus == 0) return true;
    NetLibStatus = WSAStartup(MAKEWORD(2, 2), &wsaData);
    if (NetLibStatus != 0) {
        NetLibStatus = WSAGetLastError();
        if (NetLibStatus != 0) return false;
    }
    return true;
}

KxMethod ChosenMethod() {
    if (serverArgs.useDH) return KxMethod::kDH;
    if (serverArgs.useEC) return KxMethod::kEC;
    if (serverArgs.useX25519) return KxMethod::kX25519;
    return KxMethod::kX448;
}

// Settings: parse, help, time limit, port, client filter, passphrase, default method.
int ApplySettings(char** argv, PassPhraseBuffer& pass) {
    ServerArgs& args = serverArgs;
    const int refused = args.Parse(argv);
    if (refused != 0) {
        ErrLine((std::string("Unknown or conflicting argument ") + argv[refused]).c_str());
        PrintUsage();
        return 2;
    }
    if (args.showHelp) {
        PrintUsage();
        return 0;
    }

    if (args.timeOutText == nullptr) args.timeOutText = "7";
    args.timeOut = TextToInt(args.timeOutText);
    if (args.timeOut < 1 || args.timeOut > 60) args.timeOut = 7;

    if (args.lisPortText == nullptr) args.lisPortText = "6600";
    args.port = TextToInt(args.lisPortText);
    if (args.port < 1 || args.port > 65535) {
        ErrLine("Invalid port number");
        PrintUsage();
        return 3;
    }

    if (args.clientIP != nullptr && !allowedAddr.SetIPv4(args.clientIP)) {
        ErrLine("Invalid Client IP adress");
        PrintUsage();
        return 4;
    }

    if (args.passGiven && IsBlank(args.passPhrase)) {
        if (EVP_read_pw_string(pass.Text(), kPassPhraseMax, "PassPhrase : ", 1) != 0) return 5;
        args.passPhrase = pass.Text();
        if (IsBlank(args.passPhrase)) {
            ErrLine("Empty passphrase");
            return 5;
        }
    } else if (!args.passGiven) {
        ErrLine("/!\\ : No password given results in unprotected secret");
    }

    if (args.useEC && args.curveName == nullptr) args.curveName = "prime256v1";
    if (!args.useDH && !args.useEC && !args.useX448) args.useX25519 = true;
    return kGoOn;
}

// Key set-up for the chosen method, then the line that names it.
int SetUpKey(Kelvane::PKey& own, Kelvane::PKeyCtx& ctx) {
    const ServerArgs& args = serverArgs;
    if (args.useDH) {
        if (!own.SetDhParameters() || !ctx.NewFromKey(own) || !ctx.KeyGenInit()) {
            ErrLine("Error setting DH parameters");
            return 6;
        }
        OutLine("Using DH");
    } else if (args.useEC) {
        const int nid = BuiltinCurves.FindByShortName(args.curveName);
        if (nid == 0 || !ctx.NewById(EVP_PKEY_EC) || !ctx.ParamGenInit() ||
            !ctx.SetEcCurve(nid) || !ctx.ParamGen(own) || !ctx.KeyGenInit()) {
            ErrLine("Invalid curve name");
            return 6;
        }
        OutLine((std::string("Using EC=") + args.curveName).c_str());
    } else {
        // X25519 and X448 cannot fail here; a failure shows at the key generation.
        const bool x448 = args.useX448;
        ctx.NewById(x448 ? EVP_PKEY_X448 : EVP_PKEY_X25519);
        ctx.KeyGenInit();
        OutLine(x448 ? "Using X448" : "Using X25519");
    }
    return kGoOn;
}

void ReportWithLibraryErrors(const char* message, AutoBuff& secret) {
    Kelvane::CollectErrorText(secret);
    ErrLine(message);
    ErrLine(secret.CStr());
}

int Listen() {
    if (!listenSock.Open() || !listenSock.SetReuseAddr() || !listenSock.SetLinger(10)) {
        ErrLine("Socket error : open, reuseaddr or linger");
        return 8;
    }
    listenAddr.SetIPv4("0.0.0.0");  // every local interface
    listenAddr.SetPort(static_cast<uint16_t>(serverArgs.port));
    if (!listenSock.Bind(listenAddr) || !listenSock.Listen()) {
        ErrLine("Socket error : bind or listen");
        return 9;
    }
    if (SetConsoleCtrlHandler(ConsoleCtrlHandler, TRUE) == 0) {
        ErrLine("SetConsoleCtrlHandler() error !");
        return 10;
    }
    OutLine(("Listening on port : " + std::to_string(listenAddr.Port())).c_str());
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
    int code = ApplySettings(argv, pass);
    if (code != kGoOn) return code;
    connSock.SetTimeouts(static_cast<int16_t>(serverArgs.timeOut));

    Kelvane::PKey own;
    Kelvane::PKeyCtx ctx;
    code = SetUpKey(own, ctx);
    if (code != kGoOn) return code;

    AutoBuff secret;
    if (!ctx.KeyGen(own)) {
        ReportWithLibraryErrors("Key generation failed !", secret);
        return 7;
    }

    code = Listen();
    if (code != kGoOn) return code;

    if (!listenSock.Accept(connSock, peerAddr)) {
        *cleanUp = true;
        return 0;
    }
    PrintConnectionLine();
    if (!allowedAddr.IsUnset() && !allowedAddr.SameAddress(peerAddr)) {
        ErrLine("Unexpected client");
        return 11;
    }

    const KxMethod method = ChosenMethod();
    Kelvane::PKey peer;
    AutoBuff der;
    const KxStatus status = ReceiveKxMessage(connSock, method, peer, ctx);
    if (status == KxStatus::kUndecodableKey || status == KxStatus::kRefusedKey) {
        ReportWithLibraryErrors(KxStatusMessage(status), secret);
        return static_cast<int>(status);
    }
    if (status != KxStatus::kOk) {
        ErrLine(KxStatusMessage(status));
        return static_cast<int>(status);
    }

    switch (BuildKxMessage(own, method, der, secret)) {
        case KxBuildStatus::kOk:
            break;
        case KxBuildStatus::kNoPublicKey:
            ErrLine("Internal error (2)");
            return 19;
        case KxBuildStatus::kNoRoom:
            ErrLine("Not enough memory");
            return 20;
    }
    if (connSock.Send(secret.Data(), secret.Len()) != secret.Len()) {
        ErrLine("Unable to send data");
        return 21;
    }
    connSock.Shutdown();
    connSock.Close();
    connSock.FreeRecvBuffer();

    code = DeriveAndWriteSecretFiles(own, peer, secret, serverArgs.seed, serverArgs.passPhrase,
                                     "Tolvaneer");
    WipeAndFree(secret);
    if (code != kSecretFilesOk) return code;
    der.Free();
    peer.Release();
    OutLine("Done.");
    *cleanUp = true;
    return 0;
}

void FinalCleanUp() {
    listenSock.Close();
    listenSock.FreeRecvBuffer();
    listenAddr.Release();
    peerAddr.Release();
    allowedAddr.Release();
    if (NetLibStatus == 0) {
        NetLibStatus = WSACleanup() == 0 ? 10093 /* WSANOTINITIALISED */ : WSAGetLastError();
    }
    BuiltinCurves.Free();
    OPENSSL_cleanup();
}

}  // namespace

int RunServer(char** argv) {
    if (!StartNetwork()) {
        ErrLine("Failed to load network library");
        return 1;
    }
    bool cleanUp = false;
    // Everything that the phases own (keys, contexts, buffers) is freed when they return,
    // before the final clean-up shuts the library down.
    const int code = RunPhases(argv, &cleanUp);
    if (cleanUp) FinalCleanUp();
    return code;
}

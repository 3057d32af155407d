/*
 * Turns a chosen method into a key-generation context and a fresh key pair. SetUpKey prepares ctx,
 * and for DH and EC also the parameters in own; GenerateKey then fills own from ctx; MakeKeyPair
 * chains the two, so the first failing step's code ends the run. Library failures go through
 * ReportWithLibraryErrors, which collects the queued error text into the caller's scratch buffer
 * before printing it.
 */
#include "app/key_setup.h"

#include <string>

#include "app/console_out.h"

int SetUpKey(KxMethod method, const char* curveName, const Kelvane::BuiltinCurveTable& curves,
             Kelvane::PKey& own, Kelvane::PKeyCtx& ctx) {
    switch (method) {
        case KxMethod::kDH:
            // The || chain stops at the first failing step, so no later step runs on a half-made
            // context; all three failures share one message and one code.
            if (!own.SetDhParameters() || !ctx.NewFromKey(own) || !ctx.KeyGenInit()) {
                ErrLine("Error setting DH parameters");
                return kExitKeySetUpFailed;
            }
            OutLine("Using DH");
            return kExitOk;
        case KxMethod::kEC: {
            const int nid = curves.FindByShortName(curveName);
            // A nid of 0 counts as no match and short-circuits before any context is made, so an
            // unknown name and a failing library step both end as "Invalid curve name".
            if (nid == 0 || !ctx.NewById(EVP_PKEY_EC) || !ctx.ParamGenInit() ||
                !ctx.SetEcCurve(nid) || !ctx.ParamGen(own) || !ctx.KeyGenInit()) {
                ErrLine("Invalid curve name");
                return kExitKeySetUpFailed;
            }
            OutLine((std::string("Using EC=") + curveName).c_str());
            return kExitOk;
        }
        case KxMethod::kX25519:
        case KxMethod::kX448: {
            // Cannot fail here; a failure shows at the key generation.
            const bool x448 = method == KxMethod::kX448;
            ctx.NewById(x448 ? EVP_PKEY_X448 : EVP_PKEY_X25519);
            ctx.KeyGenInit();
            OutLine(x448 ? "Using X448" : "Using X25519");
            return kExitOk;
        }
    }
    // Reached only for a value outside the four enumerators, since every case returns.
    return kExitKeySetUpFailed;
}

int GenerateKey(Kelvane::PKeyCtx& ctx, Kelvane::PKey& own, AutoBuff& scratch) {
    if (ctx.KeyGen(own))
        return kExitOk;
    ReportWithLibraryErrors("Key generation failed !", scratch);
    return kExitKeyGenFailed;
}

int MakeKeyPair(KxMethod method, const char* curveName, const Kelvane::BuiltinCurveTable& curves,
                Kelvane::PKey& own, Kelvane::PKeyCtx& ctx, AutoBuff& scratch) {
    const int code = SetUpKey(method, curveName, curves, own, ctx);
    if (code != kExitOk)
        return code;
    return GenerateKey(ctx, own, scratch);
}

void ReportWithLibraryErrors(const char* message, AutoBuff& scratch) {
    Kelvane::CollectErrorText(scratch);
    ErrLine(message);
    ErrLine(scratch.CStr());
}

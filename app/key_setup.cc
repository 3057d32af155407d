#include "app/key_setup.h"

#include <string>

#include "app/console_out.h"

int SetUpKey(KxMethod method, const char* curveName, const Kelvane::BuiltinCurveTable& curves,
             Kelvane::PKey& own, Kelvane::PKeyCtx& ctx) {
    switch (method) {
        case KxMethod::kDH:
            if (!own.SetDhParameters() || !ctx.NewFromKey(own) || !ctx.KeyGenInit()) {
                ErrLine("Error setting DH parameters");
                return 6;
            }
            OutLine("Using DH");
            return 0;
        case KxMethod::kEC: {
            const int nid = curves.FindByShortName(curveName);
            if (nid == 0 || !ctx.NewById(EVP_PKEY_EC) || !ctx.ParamGenInit() ||
                !ctx.SetEcCurve(nid) || !ctx.ParamGen(own) || !ctx.KeyGenInit()) {
                ErrLine("Invalid curve name");
                return 6;
            }
            OutLine((std::string("Using EC=") + curveName).c_str());
            return 0;
        }
        case KxMethod::kX25519:
        case KxMethod::kX448: {
            // Cannot fail here; a failure shows at the key generation.
            const bool x448 = method == KxMethod::kX448;
            ctx.NewById(x448 ? EVP_PKEY_X448 : EVP_PKEY_X25519);
            ctx.KeyGenInit();
            OutLine(x448 ? "Using X448" : "Using X25519");
            return 0;
        }
    }
    return 6;
}

int GenerateKey(Kelvane::PKeyCtx& ctx, Kelvane::PKey& own, AutoBuff& scratch) {
    if (ctx.KeyGen(own))
        return 0;
    ReportWithLibraryErrors("Key generation failed !", scratch);
    return 7;
}

int MakeKeyPair(KxMethod method, const char* curveName, const Kelvane::BuiltinCurveTable& curves,
                Kelvane::PKey& own, Kelvane::PKeyCtx& ctx, AutoBuff& scratch) {
    const int code = SetUpKey(method, curveName, curves, own, ctx);
    if (code != 0)
        return code;
    return GenerateKey(ctx, own, scratch);
}

void ReportWithLibraryErrors(const char* message, AutoBuff& scratch) {
    Kelvane::CollectErrorText(scratch);
    ErrLine(message);
    ErrLine(scratch.CStr());
}

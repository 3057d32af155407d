// libFuzzer harness: the server's settings step on arbitrary argument vectors, without the
// usage text and the passphrase prompt.
//
// Input: the arguments, separated by NUL bytes (at most 64 of them); the program's name comes
// first as in a real vector. ServerArgs::Parse must name a refused argument inside the vector
// or accept them all; an accepted vector goes through the time limit, the port, the client
// filter, the blank test of the passphrase, the method defaults and the curve look-up, whose
// results must keep their ranges. TextToInt is compared on every argument with strtoll
// saturated to the int range, and IsBlank with a direct reading of its rule.
#include <arpa/inet.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <openssl/objects.h>

#include "shared/kelvane-11/crypto.h"
#include "app/options.h"
#include "shared/porvick/ipaddr.h"
#include "app/server_args.h"

namespace {

constexpr size_t kMaxArgs = 64;

void Fail(const char* what) {
    std::fprintf(stderr, "server_args: %s\n", what);
    std::abort();
}

int32_t ReferenceTextToInt(const char* text) {
    errno = 0;
    const long long value = std::strtoll(text, nullptr, 10);
    if (value > INT_MAX)
        return INT_MAX;
    if (value < INT_MIN)
        return INT_MIN;
    return static_cast<int32_t>(value);
}

bool ReferenceIsBlank(const char* text) {
    for (size_t i = 0; text[i] != '\0'; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c > ' ' && c < 0x7F)
            return false;
    }
    return true;
}

// True when text is null or points into one of the arguments (after its "=").
bool PointsIntoArgs(const char* text, const std::vector<std::string>& args) {
    if (text == nullptr)
        return true;
    for (const std::string& a : args) {
        if (text > a.data() && text <= a.data() + a.size())
            return true;
    }
    return false;
}

const Kelvane::BuiltinCurveTable& Curves() {
    static const Kelvane::BuiltinCurveTable* curves = new Kelvane::BuiltinCurveTable();
    return *curves;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::string> args;
    args.emplace_back("Tolvaneer");
    size_t start = 0;
    for (size_t i = 0; i <= size && args.size() <= kMaxArgs; ++i) {
        if (i == size || data[i] == 0) {
            args.emplace_back(reinterpret_cast<const char*>(data) + start, i - start);
            start = i + 1;
        }
    }
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(&a[0]);
    argv.push_back(nullptr);

    for (size_t i = 1; i < args.size(); ++i) {
        const char* a = args[i].c_str();
        if (TextToInt(a) != ReferenceTextToInt(a))
            Fail("TextToInt differs from strtoll");
        if (IsBlank(a) != ReferenceIsBlank(a))
            Fail("IsBlank differs from its rule");
    }
    if (!IsBlank(nullptr))
        Fail("null is not blank");

    ServerArgs parsed;
    const int refused = parsed.Parse(argv.data());
    if (refused < 0 || static_cast<size_t>(refused) >= args.size())
        Fail("refused index outside the vector");
    const int methods = parsed.useDH + parsed.useEC + parsed.useX25519 + parsed.useX448;
    if (methods > 1)
        Fail("two methods accepted");
    for (const char* text : {parsed.lisPortText, parsed.timeOutText, parsed.seed, parsed.clientIP,
                             parsed.curveName, parsed.passPhrase}) {
        if (!PointsIntoArgs(text, args))
            Fail("a setting points outside the arguments");
    }
    if (refused != 0 || parsed.showHelp)
        return 0;

    const int32_t timeOut = TimeOutSetting(&parsed.timeOutText);
    if (timeOut < 1 || timeOut > 60 || parsed.timeOutText == nullptr)
        Fail("time limit range");

    int32_t port = -1;
    if (PortSetting(&parsed.lisPortText, &port)) {
        if (port < 1 || port > 65535 || port != ReferenceTextToInt(parsed.lisPortText))
            Fail("port accepted outside its range");
    } else if (port != -1) {
        Fail("a refused port was written");
    }

    if (parsed.clientIP != nullptr) {
        Porvick::IPAddr allowed;
        in_addr reference;
        const bool valid = allowed.SetIPv4(parsed.clientIP);
        const bool expected = inet_pton(AF_INET, parsed.clientIP, &reference) == 1;
        if (valid != expected)
            Fail("-ClientIP verdict differs from inet_pton");
        if (!valid && !allowed.IsUnset())
            Fail("a refused -ClientIP filters");
    }

    (void)IsBlank(parsed.passPhrase);

    const KxMethod method = SettleMethod(parsed.useDH, parsed.useEC, &parsed.useX25519,
                                         parsed.useX448, &parsed.curveName);
    if (parsed.useDH + parsed.useEC + parsed.useX25519 + parsed.useX448 != 1)
        Fail("not exactly one method after the defaults");
    if (method == KxMethod::kEC) {
        if (parsed.curveName == nullptr)
            Fail("EC without a curve name");
        const int nid = Curves().FindByShortName(parsed.curveName);
        if (nid != 0 && std::strcmp(OBJ_nid2sn(nid), parsed.curveName) != 0)
            Fail("curve found under another name");
    }
    return 0;
}

// Public test vectors sent to the real server as a client's key. Every key that a vector marks
// invalid must be refused with the code of the step that refuses it and leave no file behind;
// every valid one must agree: the test holds the vector's private key, derives with the key that
// the server answered, and compares with the server's Tolvaneer.dat.
//
// Sources:
// - EC: NIST CAVS 11.0 "KAS ECC Validity Test" files for dhStaticUnified (ZZ only and with the
//   concatenation KDF, initiator and responder roles), curves P-192 to P-521, as shipped in the
//   Debian package python3-cryptography-vectors (cryptography_vectors/asymmetric/ECDH/). Their
//   invalid keys are points whose X or Y coordinate was changed, so they fail the public-key
//   validation of NIST SP 800-56A 5.6.2.5. scripts/install-deps.sh installs the package; without
//   it the test is skipped with a message.
// - X25519 and X448: RFC 7748, the key pairs of section 6 and the public key of the scalar that
//   section 5.2's iteration starts from (one iteration); the points of small order are those
//   that give the all-zero value that RFC 7748 section 6 tells implementations to refuse (0, 1,
//   the two points of order 8 for X25519, and p - 1, p, p + 1).
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "app/exit_codes.h"
#include "tests/support/bytes.h"
#include "tests/support/kx_client.h"
#include "tests/support/loopback.h"
#include "tests/support/program_run.h"

namespace blackbox {
namespace {

using test_support::FromHex;

const char kEcdhVectorDir[] =
    "/usr/lib/python3/dist-packages/cryptography_vectors/asymmetric/ECDH/";
const char* const kEcdhVectorFiles[] = {
    "KASValidityTest_ECCStaticUnified_NOKC_ZZOnly_init.fax",
    "KASValidityTest_ECCStaticUnified_NOKC_ZZOnly_resp.fax",
    "KASValidityTest_ECCStaticUnified_KDFConcat_NOKC_init.fax",
    "KASValidityTest_ECCStaticUnified_KDFConcat_NOKC_resp.fax",
};

// A big-endian number at exactly `length` bytes: leading zero bytes dropped or added.
Bytes FitTo(Bytes number, size_t length) {
    while (number.size() > length && number.front() == 0)
        number.erase(number.begin());
    if (number.size() < length)
        number.insert(number.begin(), length - number.size(), 0x00);
    return number;
}

// One run of the server with `args` that receives `der` under `code` from a client holding
// the private key `own` (null for a key that must be refused).
struct Outcome {
    ExitStatus status;
    Bytes answer;
    std::string stderrText;
    bool filesWritten = false;
    Bytes fileSecret;  // Tolvaneer.dat decoded, when it was written
};

bool RunServerWith(const std::vector<std::string>& args, const std::string& code, const Bytes& der,
                   Outcome* out) {
    const uint16_t port = FreePort();
    if (port == 0)
        return false;
    ProgramRun run;
    if (!run.StartListening(port, args))
        return false;
    TcpClient client;
    if (!client.Connect(port) || !client.SendAll(KxMessage(code, der)))
        return false;
    bool ended = false;
    out->answer = client.ReceiveUntilClosed(kRunLimitMs, &ended);
    out->status = run.Finish();
    out->stderrText = run.Proc().Stderr();
    out->filesWritten =
        PathExists(run.Dir().File("Tolvaneer.dat")) || PathExists(run.Dir().File("Tolvaneer.bat"));
    if (PathExists(run.Dir().File("Tolvaneer.dat")))
        ReadUnprotectedSecret(run.Dir(), &out->fileSecret);
    return true;
}

// The server must have answered, and its file must hold the secret that `own` derives with the
// answered key.
void ExpectAgreement(const Outcome& outcome, EVP_PKEY* own) {
    ASSERT_TRUE(outcome.status.exited) << Describe(outcome.status);
    ASSERT_EQ(outcome.status.code, kExitOk) << outcome.stderrText;
    std::string code;
    Bytes serverDer;
    ASSERT_TRUE(ParseKxMessage(outcome.answer, &code, &serverDer)) << Hex(outcome.answer);
    PKeyPtr serverKey;
    ASSERT_TRUE(DecodePublic(serverDer, &serverKey));
    Bytes raw;
    Bytes secret;
    ASSERT_TRUE(DeriveRaw(own, serverKey.get(), &raw));
    ASSERT_TRUE(SecretFrom(raw, "", &secret));
    EXPECT_EQ(Hex(outcome.fileSecret), Hex(secret));
}

// The server must have refused with `exitCode`, answered nothing and written nothing.
void ExpectRefusal(const Outcome& outcome, int exitCode) {
    ASSERT_TRUE(outcome.status.exited) << Describe(outcome.status);
    EXPECT_EQ(outcome.status.code, exitCode) << outcome.stderrText;
    EXPECT_FALSE(outcome.filesWritten);
    if (exitCode != kExitDerivationFailed) {
        EXPECT_EQ(Hex(outcome.answer), "");
    }
}

// One vector of a CAVS validity file: name = value entries, and the curve of its section.
struct CavsVector {
    std::string curve;  // the library's short name
    std::string where;  // file, section and COUNT, for failure messages
    std::map<std::string, std::string> fields;
    int resultCode = -1;  // the number in "Result = P (0 - Correct)"
};

std::string CurveOf(const std::string& nistName) {
    static const std::map<std::string, std::string> names = {
        {"P-192", "prime192v1"}, {"P-224", "secp224r1"}, {"P-256", "prime256v1"},
        {"P-384", "secp384r1"},  {"P-521", "secp521r1"},
    };
    const auto found = names.find(nistName);
    return found != names.end() ? found->second : "";
}

std::string Trim(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t\r");
    const size_t last = text.find_last_not_of(" \t\r");
    return first == std::string::npos ? "" : text.substr(first, last - first + 1);
}

// Reads a CAVS file: "[EA]" then "[Curve selected:  P-192]" name the parameter sets, "[EA -
// SHA1]" opens a set's vectors, "COUNT = n" opens a vector. False when it cannot be read.
bool ReadCavsFile(const std::string& path, const std::string& name,
                  std::vector<CavsVector>* vectors) {
    std::ifstream in(path);
    if (!in)
        return false;
    std::map<std::string, std::string> curveOfSet;
    std::string lastSet;
    std::string currentCurve;
    std::string section;
    std::string line;
    while (std::getline(in, line)) {
        line = Trim(line);
        if (line.empty() || line[0] == '#')
            continue;
        if (line[0] == '[') {
            const std::string inner = line.substr(1, line.find(']') - 1);
            if (inner.size() == 2) {
                lastSet = inner;
            } else if (inner.compare(0, 15, "Curve selected:") == 0) {
                curveOfSet[lastSet] = CurveOf(Trim(inner.substr(15)));
            } else if (inner.size() > 5 && inner.compare(2, 3, " - ") == 0) {
                currentCurve = curveOfSet[inner.substr(0, 2)];
                section = inner;
            }
            continue;
        }
        const size_t eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        const std::string key = Trim(line.substr(0, eq));
        const std::string value = Trim(line.substr(eq + 1));
        if (key == "COUNT") {
            CavsVector v;
            v.curve = currentCurve;
            v.where = name + " [" + section + "] COUNT " + value;
            vectors->push_back(v);
            continue;
        }
        if (vectors->empty())
            continue;
        CavsVector& v = vectors->back();
        if (key == "Result") {
            const size_t open = value.find('(');
            v.resultCode = open == std::string::npos ? -1 : std::stoi(value.substr(open + 1));
        } else {
            v.fields[key] = value;
        }
    }
    return true;
}

// The key a vector's party publishes, and whether the vector marks it invalid.
struct Party {
    const char* prefix;  // "CAVS" or "IUT"
    int invalidX;        // the result codes that mark its public key invalid
    int invalidY;
};

TEST(BlackboxKxVectors, NistEcdhKeysAreRefusedOrAgreeAsTheVectorsSay) {
    std::vector<CavsVector> vectors;
    for (const char* file : kEcdhVectorFiles) {
        const std::string path = std::string(kEcdhVectorDir) + file;
        if (!ReadCavsFile(path, file, &vectors)) {
            GTEST_SKIP() << "NIST ECDH vectors not found at " << path
                         << ": install the Debian package python3-cryptography-vectors "
                            "(scripts/install-deps.sh does)";
        }
    }
    ASSERT_GE(vectors.size(), 900u) << "the four files hold 900 vectors";

    const Party parties[] = {{"CAVS", 1, 2}, {"IUT", 5, 6}};
    std::map<std::string, int> agreed;
    std::map<std::string, int> refused;
    for (const CavsVector& v : vectors) {
        SCOPED_TRACE(v.where);
        ASSERT_FALSE(v.curve.empty());
        ASSERT_GE(v.resultCode, 0);
        for (const Party& party : parties) {
            const std::string p = party.prefix;
            const bool invalid = v.resultCode == party.invalidX || v.resultCode == party.invalidY;
            // The IUT's valid keys repeat what the CAVS keys show; only its invalid ones are
            // sent, which keeps the run short.
            if (!invalid && p == "IUT")
                continue;
            SCOPED_TRACE(p + "'s key");
            Bytes der;
            ASSERT_TRUE(EcPublicDer(v.curve, FromHex(v.fields.at("Qs" + p + "x")),
                                    FromHex(v.fields.at("Qs" + p + "y")), &der));
            Outcome outcome;
            ASSERT_TRUE(RunServerWith({"-EC=" + v.curve}, "EC", der, &outcome));
            if (invalid) {
                // Off the curve: undecodable when the library checks the point on decoding,
                // refused by the public-key check otherwise.
                PKeyPtr decoded;
                ExpectRefusal(outcome,
                              DecodePublic(der, &decoded) ? kExitRefusedKey : kExitUndecodableKey);
                ++refused[v.curve];
                continue;
            }
            PKeyPtr own;
            ASSERT_TRUE(EcKeyFromPrivate(v.curve, FromHex(v.fields.at("ds" + p)), &own));
            // The vector's own pair must be what it says: its public key is the one sent.
            Bytes ownDer;
            ASSERT_TRUE(EncodePublic(own.get(), &ownDer));
            ASSERT_EQ(Hex(ownDer), Hex(der));
            ExpectAgreement(outcome, own.get());
            ++agreed[v.curve];
            // Where both keys are valid and unchanged, the vector's Z is the x-coordinate the
            // two parties share (leading zeros kept): the reading of the file is right.
            if (v.resultCode == 0 || v.resultCode == 13 || v.resultCode == 14) {
                Bytes iutDer;
                PKeyPtr iut;
                Bytes z;
                ASSERT_TRUE(EcPublicDer(v.curve, FromHex(v.fields.at("QsIUTx")),
                                        FromHex(v.fields.at("QsIUTy")), &iutDer));
                ASSERT_TRUE(DecodePublic(iutDer, &iut));
                ASSERT_TRUE(DeriveRaw(own.get(), iut.get(), &z));
                EXPECT_EQ(Hex(z), Hex(FitTo(FromHex(v.fields.at("Z")), z.size())));
            }
        }
    }
    // Every curve had keys of both kinds.
    for (const char* curve : {"prime192v1", "secp224r1", "prime256v1", "secp384r1", "secp521r1"}) {
        SCOPED_TRACE(curve);
        EXPECT_GT(agreed[curve], 0);
        EXPECT_GT(refused[curve], 0);
    }
}

// RFC 7748 data: a private key (empty for a public key of small order) and its public key.
struct MontgomeryCase {
    const char* what;
    const char* option;
    const char* code;
    int type;
    const char* privateHex;
    const char* publicHex;
};

TEST(BlackboxKxVectors, Rfc7748KeysAgreeAndSmallOrderPointsAreRefused) {
    // clang-format off
    const MontgomeryCase cases[] = {
        // RFC 7748 section 6.1, Alice's and Bob's key pairs.
        {"X25519 Alice", "-X25519", "X2", EVP_PKEY_X25519,
         "77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a",
         "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a"},
        {"X25519 Bob", "-X25519", "X2", EVP_PKEY_X25519,
         "5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb",
         "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f"},
        // RFC 7748 section 5.2: the scalar 9 and its public key (one iteration).
        {"X25519 scalar 9", "-X25519", "X2", EVP_PKEY_X25519,
         "0900000000000000000000000000000000000000000000000000000000000000",
         "422c8e7a6227d7bca1350b3e2bb7279f7897b87bb6854b783c60e80311ae3079"},
        // RFC 7748 section 6.2.
        {"X448 Alice", "-X448", "X4", EVP_PKEY_X448,
         "9a8f4925d1519f5775cf46b04b5800d4ee9ee8bae8bc5565d498c28dd9c9baf574a9419744897391006382a6f127ab1d9ac2d8c0a598726b",
         "9b08f7cc31b7e3e67d22d5aea121074a273bd2b83de09c63faa73d2c22c5d9bbc836647241d953d40c5b12da88120d53177f80e532c41fa0"},
        {"X448 Bob", "-X448", "X4", EVP_PKEY_X448,
         "1c306a7ac2a0e2e0990b294470cba339e6453772b075811d8fad0d1d6927c120bb5ee8972b0d3e21374c9c921b09d1b0366f10b65173992d",
         "3eb7a829b0cd20f5bcfc0b599b6feccf6da4627107bdb0d4f345b43027d8b972fc3e34fb4232a13ca706dcb57aec3dae07bdc1c67bf33609"},
        // RFC 7748 section 5.2: the scalar 5 and its public key.
        {"X448 scalar 5", "-X448", "X4", EVP_PKEY_X448,
         "0500000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000",
         "3f482c8a9f19b01e6c46ee9711d9dc14fd4bf67af30765c2ae2b846a4d23a8cd0db897086239492caf350b51f833868b9bc2b3bca9cf4113"},
        // Points of small order: every private key gives the all-zero value with them.
        {"X25519 u = 0", "-X25519", "X2", EVP_PKEY_X25519, "",
         "0000000000000000000000000000000000000000000000000000000000000000"},
        {"X25519 u = 1", "-X25519", "X2", EVP_PKEY_X25519, "",
         "0100000000000000000000000000000000000000000000000000000000000000"},
        {"X25519 order 8, first", "-X25519", "X2", EVP_PKEY_X25519, "",
         "e0eb7a7c3b41b8ae1656e3faf19fc46ada098deb9c32b1fd866205165f49b800"},
        {"X25519 order 8, second", "-X25519", "X2", EVP_PKEY_X25519, "",
         "5f9c95bca3508c24b1d0b1559c83ef5b04445cc4581c8e86d8224eddd09f1157"},
        {"X25519 u = p - 1", "-X25519", "X2", EVP_PKEY_X25519, "",
         "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f"},
        {"X25519 u = p (that is 0)", "-X25519", "X2", EVP_PKEY_X25519, "",
         "edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f"},
        {"X25519 u = p + 1 (that is 1)", "-X25519", "X2", EVP_PKEY_X25519, "",
         "eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f"},
        {"X448 u = 0", "-X448", "X4", EVP_PKEY_X448, "",
         "0000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"},
        {"X448 u = 1", "-X448", "X4", EVP_PKEY_X448, "",
         "0100000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"},
        {"X448 u = p - 1", "-X448", "X4", EVP_PKEY_X448, "",
         "fefffffffffffffffffffffffffffffffffffffffffffffffffffffffeffffffffffffffffffffffffffffffffffffffffffffffffffffff"},
        {"X448 u = p (that is 0)", "-X448", "X4", EVP_PKEY_X448, "",
         "fffffffffffffffffffffffffffffffffffffffffffffffffffffffffeffffffffffffffffffffffffffffffffffffffffffffffffffffff"},
    };
    // clang-format on
    for (const MontgomeryCase& c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes publicKey = FromHex(c.publicHex);
        PKeyPtr pub(
            EVP_PKEY_new_raw_public_key(c.type, nullptr, publicKey.data(), publicKey.size()));
        ASSERT_TRUE(pub);
        Bytes der;
        ASSERT_TRUE(EncodePublic(pub.get(), &der));
        Outcome outcome;
        ASSERT_TRUE(RunServerWith({c.option}, c.code, der, &outcome));
        if (c.privateHex[0] == '\0') {
            // Accepted at intake (these methods have no public-key check), answered, then
            // refused by the derivation.
            ExpectRefusal(outcome, kExitDerivationFailed);
            continue;
        }
        const Bytes privateKey = FromHex(c.privateHex);
        PKeyPtr own(
            EVP_PKEY_new_raw_private_key(c.type, nullptr, privateKey.data(), privateKey.size()));
        ASSERT_TRUE(own);
        Bytes ownDer;
        ASSERT_TRUE(EncodePublic(own.get(), &ownDer));
        ASSERT_EQ(Hex(ownDer), Hex(der)) << "the pair of the vector does not belong together";
        ExpectAgreement(outcome, own.get());
    }
}

}  // namespace
}  // namespace blackbox

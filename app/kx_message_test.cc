/*
 * Tests the key-exchange message code: CheckKxHeader's verdict on a six-byte header,
 * BuildKxMessage's output for generated keys, and ReceiveKxMessage over a real loopback TCP
 * connection. Header builds the six bytes that these tests send: four characters of tag and method
 * code, then the key length with its high byte first. The receive cases go through ReceiveFixture,
 * which plays the peer on a second thread and leaves the decoded key in its peer member, so each
 * case clears peer before it runs.
 */
#include "app/kx_message.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <string>
#include <thread>
#include <vector>

#include "shared/porvick/ipaddr.h"
#include "tests/support/bytes.h"
#include "tests/support/kelvane_helpers.h"
#include "tests/support/loopback.h"

namespace {

using test_support::Bytes;
using test_support::Der;
using test_support::GenerateById;
using test_support::GenerateEc;
using test_support::Hex;

// Only the first four bytes of tagAndCode are copied, so a longer text is cut there; 0x034A gives
// the byte 0x03, then 0x4A.
Bytes Header(const char* tagAndCode, uint16_t length) {
    Bytes h(tagAndCode, tagAndCode + 4);
    h.push_back(static_cast<uint8_t>(length >> 8));
    h.push_back(static_cast<uint8_t>(length & 0xFF));
    return h;
}

// Each case pairs a header with the receiver's own method; the last case shows that the tag is
// judged before the code, and the mismatch cases show that a known code is then checked against
// the receiver's method.
TEST(KxMessageTest, HeaderChecksInOrder) {
    struct Case {
        const char* what;
        const char* tagAndCode;
        KxMethod own;
        KxStatus status;
    };
    const Case cases[] = {
        {"own code", "KXX2", KxMethod::kX25519, KxStatus::kOk},
        {"own DH code", "KXDH", KxMethod::kDH, KxStatus::kOk},
        {"tag KY", "KYX2", KxMethod::kX25519, KxStatus::kUnexpectedProtocol},
        {"tag in lower case", "kxX2", KxMethod::kX25519, KxStatus::kUnexpectedProtocol},
        {"unknown code", "KXZZ", KxMethod::kX25519, KxStatus::kUnexpectedMethod},
        {"code in lower case", "KXx2", KxMethod::kX25519, KxStatus::kUnexpectedMethod},
        {"X25519 code to a DH receiver", "KXX2", KxMethod::kDH, KxStatus::kMethodMismatch},
        {"X448 code to an X25519 receiver", "KXX4", KxMethod::kX25519, KxStatus::kMethodMismatch},
        {"bad tag wins over bad code", "KYZZ", KxMethod::kEC, KxStatus::kUnexpectedProtocol},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // 0x034A is 3 * 256 + 74 = 842, the length expected back on success.
        const Bytes header = Header(c.tagAndCode, 0x034A);
        // The value 7 shows that a refused header leaves *length as it was.
        uint16_t length = 7;
        EXPECT_EQ(CheckKxHeader(header.data(), c.own, &length), c.status);
        EXPECT_EQ(length, c.status == KxStatus::kOk ? 842 : 7);
    }
}

TEST(KxMessageTest, BuildsTheAnswerByteForByte) {
    Kelvane::PKey x25519;
    ASSERT_TRUE(GenerateById(EVP_PKEY_X25519, x25519));
    AutoBuff der;
    AutoBuff msg;
    // Earlier content in msg shows that the build replaces what the buffer held, since the result
    // starts with the header and is 50 bytes long.
    ASSERT_TRUE(msg.Assign("left over", 9));
    ASSERT_EQ(BuildKxMessage(x25519, KxMethod::kX25519, der, msg), KxBuildStatus::kOk);
    // The 6 header bytes plus the 44-byte X25519 key encoding give 50.
    ASSERT_EQ(msg.Len(), 50);
    // Only the header and the fixed leading bytes of the encoding are compared, since the
    // generated key bytes after them differ from run to run.
    EXPECT_EQ(Hex(msg.Data(), 18), "4b585832002c302a300506032b656e032100");
    // The byte just after the 50 message bytes is expected to be zero.
    EXPECT_EQ(msg.Data()[50], 0);

    Kelvane::PKey ec;
    ASSERT_TRUE(GenerateEc("prime256v1", ec));
    // der and msg are reused, so this build must also replace the first message.
    ASSERT_EQ(BuildKxMessage(ec, KxMethod::kEC, der, msg), KxBuildStatus::kOk);
    // 97 is the 6 header bytes plus 91 bytes of encoding for the prime256v1 key.
    ASSERT_EQ(msg.Len(), 97);
    EXPECT_EQ(Hex(msg.Data(), 33),
              "4b584543005b3059301306072a8648ce3d020106082a8648ce3d03010703420004");
}

TEST(KxMessageTest, EmptyKeyCannotBeSent) {
    Kelvane::PKey empty;
    AutoBuff der;
    AutoBuff msg;
    EXPECT_EQ(BuildKxMessage(empty, KxMethod::kX448, der, msg), KxBuildStatus::kNoPublicKey);
    // A refused build leaves msg empty.
    EXPECT_EQ(msg.Len(), 0);
}

// Accepts one loopback connection from a peer that sends `bytes`, closes its sending side,
// and runs ReceiveKxMessage on it for a receiver whose own key pair is ownKey.
class ReceiveFixture : public testing::Test {
  protected:
    KxStatus ReceiveFrom(const Bytes& bytes, KxMethod own, const Kelvane::PKey& ownKey) {
        Porvick::xSock listener;
        Porvick::IPAddr addr;
        EXPECT_TRUE(listener.Open());
        EXPECT_TRUE(addr.SetIPv4("127.0.0.1"));
        // Port 0 lets the system choose a free port, which LocalPort then reads back for the peer.
        EXPECT_TRUE(addr.SetPort(0));
        EXPECT_TRUE(listener.Bind(addr) && listener.Listen());
        const uint16_t port = blackbox::LocalPort(listener.Handle());
        EXPECT_NE(port, 0);

        // The lambda captures bytes by reference; bytes outlives the thread because the thread is
        // joined before ReceiveFrom returns.
        std::thread peerThread([&bytes, port] {
            blackbox::TcpClient peerConn;
            if (peerConn.Connect(port)) {
                if (!bytes.empty())
                    peerConn.SendAll(bytes);
                // Closing the sending side gives the receiver an end of stream after the sent
                // bytes; the peer then keeps reading until the receiver closes.
                peerConn.ShutdownWrite();
                peerConn.ReceiveUntilClosed(15000);
            }
        });
        Porvick::xSock conn;
        Porvick::IPAddr peerAddr;
        conn.SetTimeouts(5);
        // kNotEnoughData stands when Accept fails, so a failed connection shows up as a failed
        // case.
        KxStatus status = KxStatus::kNotEnoughData;
        if (listener.Accept(conn, peerAddr))
            status = ReceiveKxMessage(conn, own, ownKey, peer, ctx);
        // Closing the receiving side first ends the peer's ReceiveUntilClosed, so join need not
        // wait out the peer's limit.
        conn.Close();
        peerThread.join();
        return status;
    }

    Kelvane::PKey peer;
    Kelvane::PKeyCtx ctx;
};

TEST_F(ReceiveFixture, ChecksEveryStepOfAMessage) {
    Kelvane::PKey x25519;
    Kelvane::PKey x448;
    ASSERT_TRUE(GenerateById(EVP_PKEY_X25519, x25519));
    ASSERT_TRUE(GenerateById(EVP_PKEY_X448, x448));
    const Bytes der = Der(x25519);
    // 44 is the length that the X25519 cases announce; truncated keeps 40 of those bytes.
    ASSERT_EQ(der.size(), 44u);

    auto message = [](const char* tagAndCode, uint16_t length, const Bytes& key) {
        Bytes m = Header(tagAndCode, length);
        m.insert(m.end(), key.begin(), key.end());
        return m;
    };
    Bytes withExtra = der;
    withExtra.insert(withExtra.end(), {1, 2, 3});
    const Bytes truncated(der.begin(), der.begin() + 40);

    struct Case {
        const char* what;
        Bytes sent;
        KxStatus status;
    };
    // The same 40 truncated bytes give kInvalidDataLength when 44 are announced, and
    // kUndecodableKey when 40 are announced.
    const Case cases[] = {
        {"valid message", message("KXX2", 44, der), KxStatus::kOk},
        {"extra bytes inside the announced length", message("KXX2", 47, withExtra), KxStatus::kOk},
        {"header cut short", Bytes{'K', 'X', 'X'}, KxStatus::kNotEnoughData},
        {"nothing at all", Bytes{}, KxStatus::kNotEnoughData},
        {"wrong tag", message("KYX2", 44, der), KxStatus::kUnexpectedProtocol},
        {"unknown code", message("KXZZ", 44, der), KxStatus::kUnexpectedMethod},
        {"another method's code", message("KXX4", 44, der), KxStatus::kMethodMismatch},
        {"fewer key bytes than announced", message("KXX2", 44, truncated),
         KxStatus::kInvalidDataLength},
        {"no key bytes announced", message("KXX2", 0, {}), KxStatus::kUndecodableKey},
        {"key bytes that are no encoding", message("KXX2", 4, {1, 2, 3, 4}),
         KxStatus::kUndecodableKey},
        {"truncated encoding announced as complete", message("KXX2", 40, truncated),
         KxStatus::kUndecodableKey},
        // Another key type passes intake: the derivation refuses it later.
        {"an X448 key under the X25519 code", message("KXX2", 68, Der(x448)), KxStatus::kOk},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // peer carries over between cases, so it is emptied to see whether this case set it.
        peer.Release();
        EXPECT_EQ(ReceiveFrom(c.sent, KxMethod::kX25519, x25519), c.status);
        // Only an accepted message leaves a key in peer.
        EXPECT_EQ(peer.IsEmpty(), c.status != KxStatus::kOk);
    }
}

}  // namespace

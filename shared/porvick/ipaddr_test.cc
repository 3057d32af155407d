// Tests of IPAddr: parsing, ports, comparison and texts. Nothing here touches the network
// except the name look-up of 127.0.0.1, which the hosts file answers.
#include "shared/porvick/ipaddr.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "tests/support/bytes.h"

namespace {

using Porvick::IPAddr;
using test_support::Hex;

// Byte offsets inside the address area, fixed by the socket-address layouts.
constexpr size_t kPortOffset = 2;
constexpr size_t kIPv4Offset = 4;
constexpr size_t kIPv6Offset = 8;

const uint8_t* AreaBytes(const IPAddr& a) {
    return reinterpret_cast<const uint8_t*>(a.SockAddr());
}

// Gives `a` an IPv6 address; the class itself offers no IPv6 parser, so the test writes the
// platform layout into the area as accept would.
void SetIPv6(IPAddr& a, const char* text, uint16_t port = 0, uint32_t flow = 0,
             uint32_t scope = 0) {
    a.Reset();
    sockaddr_in6 in6;
    std::memset(&in6, 0, sizeof(in6));
    in6.sin6_family = AF_INET6;
    in6.sin6_port = htons(port);
    in6.sin6_flowinfo = htonl(flow);
    in6.sin6_scope_id = scope;
    ASSERT_EQ(inet_pton(AF_INET6, text, &in6.sin6_addr), 1) << text;
    std::memcpy(static_cast<void*>(a.SockAddr()), &in6, sizeof(in6));
}

void ExpectEmpty(IPAddr& a) {
    EXPECT_EQ(a.Family(), 0);
    EXPECT_EQ(a.Port(), 0);
    EXPECT_EQ(a.AddrLen(), 0);
    EXPECT_TRUE(a.IsUnset());
    EXPECT_EQ(a.IPText(), nullptr);
    EXPECT_EQ(a.HostName(), nullptr);
    EXPECT_FALSE(a.SetPort(6600));
    // All 28 bytes zero, not just the family.
    static const uint8_t kZeros[IPAddr::kAreaSize] = {};
    EXPECT_EQ(Hex(AreaBytes(a), IPAddr::kAreaSize), Hex(kZeros, IPAddr::kAreaSize));
}

TEST(IPAddrState, NewAndResetObjectsHoldNoAddress) {
    {
        SCOPED_TRACE("new");
        IPAddr a;
        ExpectEmpty(a);
    }
    {
        SCOPED_TRACE("reset after use");
        IPAddr a;
        ASSERT_TRUE(a.SetIPv4("127.0.0.1"));
        ASSERT_TRUE(a.SetPort(6600));
        ASSERT_NE(a.HostName(), nullptr);
        ASSERT_NE(a.IPText(), nullptr);
        a.Reset();
        ExpectEmpty(a);
    }
    {
        SCOPED_TRACE("release keeps the address and may be repeated");
        IPAddr a;
        ASSERT_TRUE(a.SetIPv4("127.0.0.1"));
        ASSERT_NE(a.IPText(), nullptr);
        a.Release();
        a.Release();
        EXPECT_EQ(a.Family(), AF_INET);
        EXPECT_STREQ(a.IPText(), "127.0.0.1");
    }
}

TEST(IPAddrParse, DottedTextGivesTheAddress) {
    IPAddr a;
    ASSERT_TRUE(a.SetIPv4("192.168.1.10"));
    EXPECT_EQ(a.Family(), AF_INET);
    EXPECT_EQ(a.AddrLen(), 16);
    EXPECT_EQ(a.Port(), 0);
    EXPECT_FALSE(a.IsUnset());
    EXPECT_EQ(Hex(AreaBytes(a) + kIPv4Offset, 4), "c0a8010a");

    // All zeros parses, and is the "no filter" address.
    ASSERT_TRUE(a.SetIPv4("0.0.0.0"));
    EXPECT_EQ(a.Family(), AF_INET);
    EXPECT_TRUE(a.IsUnset());
}

TEST(IPAddrParse, RejectsAnythingButDottedIPv4) {
    const char* const rows[] = {
        "::1",         // IPv6 text taken for IPv4
        "1.2.3",       // the old short forms of inet_aton accepted
        "127.1",       // same, two parts
        "300.1.1.1",   // a part above 255 wrapped or truncated
        "256.0.0.1",   // the first value out of range
        "1.2.3.4.5",   // extra parts ignored
        "1..2.3",      // an empty part read as 0
        "1.2.3.4 ",    // trailing characters ignored
        " 1.2.3.4",    // leading blanks skipped
        "0x7f.0.0.1",  // hexadecimal parts accepted
        "-1.2.3.4",    // a sign accepted
        "localhost",   // a host name resolved instead of parsed
        "",            // empty text taken as 0.0.0.0
        "1.2.3.4/24",  // a prefix length ignored
    };
    for (const char* text : rows) {
        SCOPED_TRACE(text);
        IPAddr a;
        ASSERT_TRUE(a.SetIPv4("10.1.2.3"));
        ASSERT_TRUE(a.SetPort(6600));
        EXPECT_FALSE(a.SetIPv4(text));
        // Nothing of the earlier address survives: no address bytes, no port.
        EXPECT_EQ(a.Family(), AF_INET);
        EXPECT_TRUE(a.IsUnset());
        EXPECT_EQ(a.Port(), 0);
        EXPECT_EQ(Hex(AreaBytes(a) + kIPv4Offset, 4), "00000000");
    }
    {
        SCOPED_TRACE("null text");  // dereferenced instead of refused
        IPAddr a;
        EXPECT_FALSE(a.SetIPv4(nullptr));
        EXPECT_TRUE(a.IsUnset());
    }
}

TEST(IPAddrPort, StoredInNetworkOrder) {
    // 6600 = 0x19C8: high byte first on the wire.
    IPAddr v4;
    ASSERT_TRUE(v4.SetIPv4("127.0.0.1"));
    ASSERT_TRUE(v4.SetPort(6600));
    EXPECT_EQ(Hex(AreaBytes(v4) + kPortOffset, 2), "19c8");
    EXPECT_EQ(v4.Port(), 6600);

    IPAddr v6;
    ASSERT_NO_FATAL_FAILURE(SetIPv6(v6, "::1"));
    ASSERT_TRUE(v6.SetPort(6600));
    EXPECT_EQ(Hex(AreaBytes(v6) + kPortOffset, 2), "19c8");
    EXPECT_EQ(v6.Port(), 6600);
    EXPECT_EQ(v6.AddrLen(), 28);
    // The port must not spill into the flow information.
    EXPECT_EQ(Hex(AreaBytes(v6) + 4, 4), "00000000");
}

TEST(IPAddrCompare, SameAddressComparesFamilyAndAddressOnly) {
    struct Row {
        const char* what;
        int familyA;  // AF_INET, AF_INET6 or 0 (nothing set)
        const char* textA;
        uint16_t portA;
        int familyB;
        const char* textB;
        uint16_t portB;
        bool same;
    };
    const Row rows[] = {
        // Ports compared as well as addresses.
        {"v4 ports differ", AF_INET, "127.0.0.1", 6600, AF_INET, "127.0.0.1", 7000, true},
        // Only part of the address compared.
        {"v4 last byte differs", AF_INET, "10.0.0.1", 0, AF_INET, "10.0.0.2", 0, false},
        {"v4 first byte differs", AF_INET, "10.0.0.1", 0, AF_INET, "11.0.0.1", 0, false},
        // Families not compared: the mapped form holds the same four bytes.
        {"v4 and v4-mapped v6", AF_INET, "127.0.0.1", 0, AF_INET6, "::ffff:127.0.0.1", 0, false},
        {"v6 ports differ", AF_INET6, "2001:db8::1", 1, AF_INET6, "2001:db8::1", 2, true},
        // Only the first bytes of an IPv6 address compared.
        {"v6 last byte differs", AF_INET6, "2001:db8::1", 0, AF_INET6, "2001:db8::2", 0, false},
        // Two empty objects reported as the same address.
        {"both family 0", 0, nullptr, 0, 0, nullptr, 0, false},
        {"v4 and family 0", AF_INET, "0.0.0.0", 0, 0, nullptr, 0, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        IPAddr a;
        IPAddr b;
        if (row.familyA == AF_INET) {
            ASSERT_TRUE(a.SetIPv4(row.textA));
            ASSERT_TRUE(a.SetPort(row.portA));
        } else if (row.familyA == AF_INET6) {
            ASSERT_NO_FATAL_FAILURE(SetIPv6(a, row.textA, row.portA));
        }
        if (row.familyB == AF_INET) {
            ASSERT_TRUE(b.SetIPv4(row.textB));
            ASSERT_TRUE(b.SetPort(row.portB));
        } else if (row.familyB == AF_INET6) {
            ASSERT_NO_FATAL_FAILURE(SetIPv6(b, row.textB, row.portB));
        }
        EXPECT_EQ(a.SameAddress(b), row.same);
        EXPECT_EQ(b.SameAddress(a), row.same);
    }

    // Flow information and scope are not part of the address.
    IPAddr a;
    IPAddr b;
    ASSERT_NO_FATAL_FAILURE(SetIPv6(a, "fe80::1", 0, 5, 1));
    ASSERT_NO_FATAL_FAILURE(SetIPv6(b, "fe80::1", 0, 9, 2));
    EXPECT_TRUE(a.SameAddress(b));
}

TEST(IPAddrCompare, IsUnsetForIPv6) {
    IPAddr a;
    ASSERT_NO_FATAL_FAILURE(SetIPv6(a, "::"));
    EXPECT_TRUE(a.IsUnset());
    // Only the first bytes checked.
    ASSERT_NO_FATAL_FAILURE(SetIPv6(a, "::1"));
    EXPECT_FALSE(a.IsUnset());
    EXPECT_EQ(Hex(AreaBytes(a) + kIPv6Offset + 12, 4), "00000001");
}

TEST(IPAddrText, NumericTexts) {
    struct Row {
        int family;
        const char* text;  // parsed, then expected back
    };
    const Row rows[] = {
        {AF_INET, "127.0.0.1"},
        {AF_INET, "255.255.255.255"},  // the longest IPv4 text cut short
        {AF_INET6, "2001:db8::1"},
        {AF_INET6, "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"},  // the longest plain IPv6 text
        {AF_INET6, "::ffff:255.255.255.255"},                   // mapped form cut short
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        IPAddr a;
        if (row.family == AF_INET) {
            ASSERT_TRUE(a.SetIPv4(row.text));
        } else {
            ASSERT_NO_FATAL_FAILURE(SetIPv6(a, row.text));
        }
        EXPECT_STREQ(a.IPText(), row.text);
        // A second call gives the same text again (a fresh copy, the first one released).
        EXPECT_STREQ(a.IPText(), row.text);
    }
    IPAddr none;
    EXPECT_EQ(none.IPText(), nullptr);
}

TEST(IPAddrText, HostNameOfLoopback) {
    IPAddr a;
    ASSERT_TRUE(a.SetIPv4("127.0.0.1"));
    const char* first = a.HostName();
    ASSERT_NE(first, nullptr);
    const std::string name = first;
    EXPECT_FALSE(name.empty());
    // The name looks up to a text again; the first result is released, not reused.
    const char* second = a.HostName();
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(std::string(second), name);

    // Without an address the look-up fails and no text is kept.
    a.Reset();
    EXPECT_EQ(a.HostName(), nullptr);
}

}  // namespace

/*
 * Checks Protocol name conversion and HostAddress parsing, POSIX conversion, copying and name
 * resolution against fixed tables and the system resolver. Each table pairs an input with its
 * expected result, and every failing EXPECT prints the input so the row can be found. The POSIX
 * cases give each sockaddr an explicit length, so the length check is tested apart from the family
 * check. ResolveName is compared with getent, so that test depends on the host's localhost entry.
 */
#include "lodestone/HostAddress.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <cstring>
#include <sstream>

#include "lodestone/tests/TestHelpers.h"

using lodestone::network::HostAddress;
using lodestone::network::Protocol;

namespace {

// Value 7 has no name in this table, so ToStdString is expected to return its fallback text.
// Parsing is case-sensitive, so "TCP" and the empty string both give invalid.
TEST(Protocol, Texts) {
    const std::pair<int, const char*> names[] = {
        {0, "invalid"}, {1, "tcp"},  {2, "udp"},
        {3, "sdp"},     {4, "vmci"}, {7, "forgotten to implement in Protocol::ToStdString()"}};
    for (const auto& n : names) {
        EXPECT_EQ(Protocol::ToStdString(static_cast<Protocol::eProtocol>(n.first)), n.second);
    }
    const std::pair<const char*, Protocol::eProtocol> parsed[] = {
        {"tcp", Protocol::tcp},   {"udp", Protocol::udp},     {"sdp", Protocol::sdp},
        {"vmci", Protocol::vmci}, {"TCP", Protocol::invalid}, {"", Protocol::invalid}};
    for (const auto& p : parsed) EXPECT_EQ(Protocol::FromStdString(p.first), p.second) << p.first;
}

// With a zero third argument the constructor parses dotted text into four bytes. Missing parts
// stay 0, parts past the fourth are dropped, and text that is not dotted decimal (a lone "7", an
// IPv6 literal) leaves all four bytes 0. Family() stays 0 here, unlike the IPv4 constructor in
// ValueSemantics, which sets AF_INET.
TEST(HostAddress, DottedText) {
    const struct {
        const char* text;
        unsigned char bytes[4];
    } cases[] = {{"10.1.2.3", {10, 1, 2, 3}},
                 {"1.2.3", {1, 2, 0, 0}},
                 {"7", {0, 0, 0, 0}},
                 {"::1", {0, 0, 0, 0}},
                 {"1.2.3.4.5", {1, 2, 3, 4}}};
    for (const auto& c : cases) {
        const HostAddress a(c.text, 80, 0);
        EXPECT_EQ(std::memcmp(a.Address(), c.bytes, 4), 0) << c.text;
        EXPECT_EQ(a.Family(), 0);
        EXPECT_EQ(a.Port(), 80);
        EXPECT_FALSE(a.IsVmci());
    }
    const HostAddress a("192.168.1.20", 1, 0);
    EXPECT_EQ(a.IpToStdString(), "192.168.1.20");
    // IPv4ToUInt puts the first byte highest: 192,168,1,20 gives 0xC0A80114.
    EXPECT_EQ(a.IPv4ToUInt(), 0xC0A80114u);
    // "x" yields no address, so IsEmpty reports true.
    EXPECT_TRUE(HostAddress("x", 1, 0).IsEmpty());
}

// A nonzero third argument marks the address as VMCI. The text is ignored, the argument is kept as
// Context(), Family() reads 0xFFFF and IPv4ToUInt gives 0.
TEST(HostAddress, VmciFamilyWithoutADriver) {
    const HostAddress a("ignored", 5, 3);
    EXPECT_TRUE(a.IsVmci());
    EXPECT_EQ(a.Context(), 3u);
    EXPECT_EQ(a.Family(), 0xFFFF);
    EXPECT_EQ(a.IPv4ToUInt(), 0u);
}

// Each case pairs a sockaddr with a claimed length. CreateFromPosix is expected to succeed for
// AF_INET at 16 bytes and AF_INET6 at 28, the sizes of sockaddr_in and sockaddr_in6. It must fail
// for a null pointer, a shorter length or another family.
TEST(HostAddress, CreateFromPosixLengths) {
    sockaddr_in in4;
    std::memset(&in4, 0, sizeof in4);
    in4.sin_family = AF_INET;
    in4.sin_port = htons(8070);
    inet_pton(AF_INET, "10.0.0.9", &in4.sin_addr);
    sockaddr_in6 in6;
    std::memset(&in6, 0, sizeof in6);
    in6.sin6_family = AF_INET6;
    in6.sin6_port = htons(3702);
    inet_pton(AF_INET6, "fe80::1", &in6.sin6_addr);
    sockaddr other;
    std::memset(&other, 0, sizeof other);
    other.sa_family = AF_UNIX;
    const struct {
        const sockaddr* sa;
        int length;
        bool ok;
    } cases[] = {{nullptr, 16, false},
                 {reinterpret_cast<sockaddr*>(&in4), 0, false},
                 {reinterpret_cast<sockaddr*>(&in4), 15, false},
                 {reinterpret_cast<sockaddr*>(&in4), 16, true},
                 {reinterpret_cast<sockaddr*>(&in6), 27, false},
                 {reinterpret_cast<sockaddr*>(&in6), 28, true},
                 {&other, 16, false}};
    for (const auto& c : cases) {
        HostAddress out;
        EXPECT_EQ(HostAddress::CreateFromPosix(out, c.sa, c.length), c.ok) << c.length;
    }
    // out starts with a parsed address, so the test shows that CreateFromPosix overwrites address
    // and port but keeps the earlier Family() of 0.
    HostAddress out("1.2.3.4", 1, 0);
    ASSERT_TRUE(HostAddress::CreateFromPosix(out, reinterpret_cast<sockaddr*>(&in4), sizeof in4));
    EXPECT_EQ(out.IpToStdString(), "10.0.0.9");
    EXPECT_EQ(out.Port(), 8070);
    EXPECT_EQ(out.Family(), 0);  // left alone
    // After the IPv6 fill, Kind() is 1 and IpToStdString gives empty text. Address() holds the raw
    // bytes of fe80::1, starting with 0xfe.
    ASSERT_TRUE(HostAddress::CreateFromPosix(out, reinterpret_cast<sockaddr*>(&in6), sizeof in6));
    EXPECT_EQ(out.Kind(), 1);
    EXPECT_EQ(out.IpToStdString(), "");
    EXPECT_EQ(out.Address()[0], 0xfe);
    EXPECT_EQ(out.Port(), 3702);
}

// Copies compare equal. Changing only the port breaks operator== but not HasSameIp, and here an
// IPv6 address does not share its IP with an IPv4 one.
TEST(HostAddress, ValueSemantics) {
    const lodestone::network::IPv4 v4 = {{127, 0, 0, 1}};
    const HostAddress a(v4, 80);
    EXPECT_EQ(a.Family(), AF_INET);
    HostAddress b(a);
    EXPECT_EQ(a, b);
    const HostAddress c(a, 81);
    EXPECT_FALSE(a == c);
    EXPECT_TRUE(a.HasSameIp(c));
    lodestone::network::IPv6 v6;
    std::memset(v6.bytes, 0, 16);
    v6.bytes[15] = 1;
    const HostAddress d(v6, 80);
    EXPECT_EQ(d.Kind(), 1);
    EXPECT_EQ(d.Family(), AF_INET6);
    EXPECT_FALSE(d.HasSameIp(a));
    b = d;
    EXPECT_EQ(b, d);
}

// The expected localhost IPv4 address is read from getent and must also be 127.0.0.1. Numeric text
// resolves for tcp, udp and invalid. sdp and vmci fail even for localhost, as does a name under
// the reserved .invalid domain.
TEST(HostAddress, ResolveName) {
    const std::string getent = lodestone_test::Shell("getent ahostsv4 localhost | head -1 | cut -d' ' -f1");
    HostAddress out;
    ASSERT_TRUE(HostAddress::ResolveName(out, L"localhost", 8070, Protocol::tcp));
    EXPECT_EQ(out.IpToStdString(), lodestone_test::Trim(getent));
    EXPECT_EQ(out.IpToStdString(), "127.0.0.1");
    EXPECT_EQ(out.Port(), 8070);
    EXPECT_TRUE(HostAddress::ResolveName(out, L"127.0.0.1", 1, Protocol::udp));
    EXPECT_TRUE(HostAddress::ResolveName(out, L"::1", 1, Protocol::invalid));
    EXPECT_EQ(out.Kind(), 1);
    EXPECT_FALSE(HostAddress::ResolveName(out, L"localhost", 1, Protocol::sdp));
    EXPECT_FALSE(HostAddress::ResolveName(out, L"localhost", 1, Protocol::vmci));
    EXPECT_FALSE(HostAddress::ResolveName(out, L"no-such-host.invalid", 1, Protocol::tcp));
}

}  // namespace

/*
 * Table tests for ZelAddress. Each case runs one constructor through Check, which expects either
 * the address and port it names or an std::invalid_argument with exactly the expected text. The
 * cases cover the default object, the three text forms and their boundaries (port 65535 and 65536,
 * prefix present or missing, embedded newlines, signs, non-digits), and a text round trip.
 */
#include "zelcore/ZelAddress.h"

#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

namespace ZelCore {
namespace {

// Either an accepted endpoint or the exact exception text.
struct Expect {
    std::string address;
    unsigned port;
    // An empty error means the input must be accepted. Otherwise the constructor must throw with
    // exactly this text.
    std::string error;
};

// Accepted endpoint: error left empty.
Expect Ok(const std::string& a, unsigned p) { return {a, p, ""}; }
// Rejected input: the address and port fields go unused.
Expect Err(const std::string& e) { return {"", 0, e}; }

template <typename Make>
void Check(const std::string& label, const Expect& expect, Make make) {
    SCOPED_TRACE(label);
    try {
        ZelAddress a = make();
        // Reached only when nothing was thrown: a case that expected an error fails here, showing
        // what was accepted.
        EXPECT_EQ(expect.error, "") << "accepted as " << a.ToString();
        EXPECT_EQ(a.GetAddress(), expect.address);
        EXPECT_EQ(a.GetPort(), expect.port);
    } catch (const std::invalid_argument& e) {
        EXPECT_EQ(e.what(), expect.error);
    }
}

// These must equal the prefixes in ZelAddress.cpp character for character, since messages are
// compared whole.
const std::string kFormat = "Not a valid ZelAddress (bad format): ";
const std::string kAddress = "Not a valid ZelAddress (bad address): ";
const std::string kPort = "Not a valid ZelAddress (bad port): ";

TEST(ZelAddressTest, Default) {
    ZelAddress a;
    EXPECT_EQ(a.GetAddress(), "0.0.0.0");
    EXPECT_EQ(a.GetPort(), 0u);
    EXPECT_EQ(a.GetFullUrl(), "tcp:0.0.0.0:0");
}

// 65536 and 99999 fit the five-digit pattern and fail the range check with the port message, while
// 123456 fails the pattern with the format message. A trailing or leading newline line shows that
// the whole text must match.
TEST(ZelAddressTest, FromUrl) {
    const struct {
        std::string in;
        Expect out;
    } cases[] = {
        {"tcp:10.0.0.1:80", Ok("10.0.0.1", 80)},
        {"tcp:10.0.0.1:00080", Ok("10.0.0.1", 80)},
        {"tcp:10.0.0.1:0", Ok("10.0.0.1", 0)},
        {"tcp:10.0.0.1:65535", Ok("10.0.0.1", 65535)},
        {"tcp:999.1.1.1:1", Ok("999.1.1.1", 1)},
        {"10.0.0.1:80", Err(kFormat + "10.0.0.1:80")},
        {"TCP:10.0.0.1:80", Err(kFormat + "TCP:10.0.0.1:80")},
        {"tcp:10.0.0.1:65536", Err(kPort + "tcp:10.0.0.1:65536")},
        {"tcp:10.0.0.1:99999", Err(kPort + "tcp:10.0.0.1:99999")},
        {"tcp:10.0.0.1:123456", Err(kFormat + "tcp:10.0.0.1:123456")},
        {"tcp:1.2.3:80", Err(kFormat + "tcp:1.2.3:80")},
        {"tcp:1.2.3.4.5:80", Err(kFormat + "tcp:1.2.3.4.5:80")},
        {"tcp:1234.1.1.1:80", Err(kFormat + "tcp:1234.1.1.1:80")},
        {"tcp:10.0.0.1:80\n", Err(kFormat + "tcp:10.0.0.1:80\n")},
        {"junk\ntcp:10.0.0.1:80", Err(kFormat + "junk\ntcp:10.0.0.1:80")},
        {"tcp:10.0.0.1:", Err(kFormat + "tcp:10.0.0.1:")},
        {"", Err(kFormat)},
    };
    for (const auto& c : cases) Check(c.in, c.out, [&] { return ZelAddress(c.in); });
}

// "+80" and "-0" are accepted. "-1" and "-4294967215" are rejected; the latter would wrap to 81
// without the minus-sign rule.
TEST(ZelAddressTest, FromAddressAndPortText) {
    const struct {
        std::string address;
        std::string port;
        Expect out;
    } cases[] = {
        {"10.0.0.1", "80", Ok("10.0.0.1", 80)},
        {"tcp:10.0.0.1", "80", Ok("10.0.0.1", 80)},
        {"10.0.0.1", "+80", Ok("10.0.0.1", 80)},
        {"10.0.0.1", "-0", Ok("10.0.0.1", 0)},
        {"10.0.0.1", "00080", Ok("10.0.0.1", 80)},
        {"10.0.0.1", "65535", Ok("10.0.0.1", 65535)},
        {"999.1.1.1", "1", Ok("999.1.1.1", 1)},
        {"10.0.0.1", "65536", Err(kPort + "65536")},
        {"10.0.0.1", "-1", Err(kPort + "-1")},
        {"10.0.0.1", "-4294967215", Err(kPort + "-4294967215")},
        {"10.0.0.1", "-4294967295", Err(kPort + "-4294967295")},
        {"10.0.0.1", "80a", Err(kPort + "80a")},
        {"10.0.0.1", "", Err(kPort)},
        {"10.0.0.1", " 80", Err(kPort + " 80")},
        {"10.0.0.1", "80 ", Err(kPort + "80 ")},
        {"10.0.0.1", "+", Err(kPort + "+")},
        {"10.0.0.1", "0x50", Err(kPort + "0x50")},
        {"10.0.0.1", "1e2", Err(kPort + "1e2")},
        {"10.0.0.1", "4294967296", Err(kPort + "4294967296")},
        {"TCP:10.0.0.1", "80", Err(kAddress + "TCP:10.0.0.1")},
        {"10.0.0.1\n", "80", Err(kAddress + "10.0.0.1\n")},
        {"10.0.0", "80", Err(kAddress + "10.0.0")},
        // Wrong in both: the address is reported.
        {"host", "x", Err(kAddress + "host")},
    };
    for (const auto& c : cases)
        Check(c.address + "|" + c.port, c.out, [&] { return ZelAddress(c.address, c.port); });
}

// The "tcp:" prefix is refused in this form. With a bad port as well, the address is still what is
// reported.
TEST(ZelAddressTest, FromAddressAndPortNumber) {
    const struct {
        std::string address;
        unsigned port;
        Expect out;
    } cases[] = {
        {"10.0.0.1", 8070, Ok("10.0.0.1", 8070)},
        {"10.0.0.1", 65535, Ok("10.0.0.1", 65535)},
        {"10.0.0.1", 70000, Err(kPort + "70000")},
        {"tcp:10.0.0.1", 80, Err(kAddress + "tcp:10.0.0.1")},
        {"tcp:10.0.0.1", 70000, Err(kAddress + "tcp:10.0.0.1")},
        {"1.2.3", 80, Err(kAddress + "1.2.3")},
    };
    for (const auto& c : cases) Check(c.address, c.out, [&] { return ZelAddress(c.address, c.port); });
}

// A copy's full URL parses back to the same endpoint.
TEST(ZelAddressTest, TextRoundTrip) {
    ZelAddress a("tcp:192.168.1.5:8070");
    EXPECT_EQ(a.GetFullUrl(), "tcp:192.168.1.5:8070");
    EXPECT_EQ(a.ToString(), "192.168.1.5:8070");
    ZelAddress copy = a;
    ZelAddress back(copy.GetFullUrl());
    EXPECT_EQ(back.GetFullUrl(), a.GetFullUrl());
    // Leading zeros are not kept: the port is stored as a number and printed without them.
    EXPECT_EQ(ZelAddress("tcp:10.0.0.1:00080").GetFullUrl(), "tcp:10.0.0.1:80");
}

}  // namespace
}  // namespace ZelCore

/*
 * Checks IP text handling, MacAddress parsing, interface selection over a hand-built list, the
 * host name, and the real interface list read inside fresh network and mount namespaces. The
 * namespace tests run in two passes. NetworkNamespace re-runs this binary in new namespaces
 * filtered to InNamespace.*. The InNamespace fixture is skipped outside the child; inside, it
 * builds loopback, veth and optional tun interfaces once per process. Its tests then compare
 * NetworkInterfacesInfo against ip output and sysfs. A hardware address query hook lets one test
 * fail a single interface's query.
 */
#include "lodestone/Network.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <sstream>

#include "lodestone/tests/TestHelpers.h"
#include "zelcore/testing/Namespaces.h"

using lodestone::network::IP;
using lodestone::network::MacAddress;
using lodestone::network::NetworkInterface;
using lodestone::network::NetworkInterfacesInfo;
using lodestone_test::Shell;
using lodestone_test::Trim;

namespace {

// IP keeps its text as given. A leading zero makes two addresses unequal, and getChar returns even
// non-address text unchanged. Narrow and wide strings give equal IPs.
TEST(IP, Table) {
    EXPECT_FALSE(IP("fe80::1").isV4());
    EXPECT_TRUE(IP("10.0.0.1").isV4());
    EXPECT_EQ(IP("10.0.0.1"), IP(std::string("10.0.0.1")));
    EXPECT_EQ(IP(L"10.0.0.1"), IP("10.0.0.1"));
    EXPECT_NE(IP("010.0.0.1"), IP("10.0.0.1"));
    EXPECT_EQ(IP(), IP(""));
    EXPECT_STREQ(IP("any text").getChar(), "any text");
    EXPECT_EQ(IP("1.2.3.4").getStdWString(), L"1.2.3.4");
    IP ip("fe80::1");
    ip.set("1.2.3.4");
    EXPECT_TRUE(ip.isV4());
    ip.cleanIP();
    EXPECT_EQ(ip.getStdString(), "");
    const struct {
        const char* text;
        unsigned index;
        unsigned byte;
    } bytes[] = {{"192.168.1.20", 2, 168}, {"192.168.1.20", 3, 192}, {"192.168.1.20", 0, 20},
                 {"192.168.1.20", 7, 0},   {"192.168.1.20", 16, 0},  {"nonsense", 1, 0},
                 {"fe80::1", 0, 0xfe},     {"fe80::1", 15, 1},       {"fe80::1", 16, 0},
                 {"::ffff:1.2.3.4", 12, 1}};
    for (const auto& c : bytes)
        EXPECT_EQ(IP(c.text).getNetworkByte(c.index), c.byte) << c.text << " " << c.index;
}

// Six hex pairs parse whether separated by colons, dashes, spaces or nothing, and print as
// upper-case colon pairs. Five or seven pairs, empty text or single-digit pairs are invalid and
// print as all zeros.
TEST(MacAddress, ParsingTable) {
    const struct {
        const char* text;
        bool valid;
        const char* printed;
    } cases[] = {
        {"aa:bb:cc:dd:ee:ff", true, "AA:BB:CC:DD:EE:FF"},
        {"AA-BB-CC-DD-EE-01", true, "AA:BB:CC:DD:EE:01"},
        {"0123456789ab", true, "01:23:45:67:89:AB"},
        {"01 23 45 67 89 ab", true, "01:23:45:67:89:AB"},
        {"aa:bb:cc:dd:ee", false, "00:00:00:00:00:00"},
        {"aa:bb:cc:dd:ee:ff:11", false, "00:00:00:00:00:00"},
        {"", false, "00:00:00:00:00:00"},
        {"a:b:c:d:e:f", false, "00:00:00:00:00:00"},
    };
    for (const auto& c : cases) {
        MacAddress mac(c.text);
        EXPECT_EQ(mac.IsValid(), c.valid) << c.text;
        EXPECT_EQ(mac.GetMacAddress(), c.printed) << c.text;
    }
    // The first pair is the lowest byte.
    EXPECT_EQ(MacAddress("01:02:03:04:05:06").GetValue(), 0x060504030201ULL);
    // A failed SetMacAddress clears IsValid but keeps the previous value, as GetValue still shows.
    MacAddress kept("01:02:03:04:05:06");
    EXPECT_FALSE(kept.SetMacAddress("zz"));
    EXPECT_FALSE(kept.IsValid());
    EXPECT_EQ(kept.GetValue(), 0x060504030201ULL);
    // Equality compares values only. Two invalid addresses compare equal, and case and separators
    // do not matter.
    EXPECT_EQ(MacAddress("bad"), MacAddress("worse"));  // values only
    EXPECT_EQ(MacAddress("aa:bb:cc:dd:ee:ff"), MacAddress("AABBCCDDEEFF"));
}

NetworkInterface Record(const char* name, const char* address, const char* mac, int index) {
    NetworkInterface record;
    record.name = name;
    record.address = IP(address);
    record.netmask = IP("255.255.255.0");
    record.mac.SetMacAddress(mac);
    record.index = index;
    return record;
}

// The two eth0 records share one MAC but have different IPs. That lets the cases check whether a
// MAC lookup picks the first address or keeps a matching one.
TEST(DetermineFavouriteInterface, OverAGivenList) {
    const NetworkInterfacesInfo info({Record("lo", "127.0.0.1", "00:00:00:00:00:00", 1),
                                      Record("eth0", "10.0.0.5", "02:00:00:00:00:01", 2),
                                      Record("eth0", "10.0.0.6", "02:00:00:00:00:01", 2),
                                      Record("eth1", "10.1.0.7", "02:00:00:00:00:02", 3)});
    // Each row gives ip in, the MAC filter, the expected result and ip afterwards. An IP alone
    // must match a record, and a MAC alone selects that interface's first address. An IP on a
    // different interface from the MAC is replaced by the MAC's first address; a matching IP is
    // kept. A malformed or unknown MAC fails and leaves ip unchanged, as do empty ip and MAC
    // together.
    const struct {
        const char* ip;
        const char* mac;
        bool result;
        const char* after;
    } cases[] = {
        {"", "", false, ""},
        {"10.0.0.5", "", true, "10.0.0.5"},
        {"10.9.9.9", "", false, "10.9.9.9"},
        {"10.1.0.7", "02:00:00:00:00:01", true, "10.0.0.5"},
        {"10.0.0.6", "02:00:00:00:00:01", true, "10.0.0.6"},
        {"", "02-00-00-00-00-02", true, "10.1.0.7"},
        {"10.0.0.5", "02:00:00:00:00:09", false, "10.0.0.5"},
        {"10.0.0.5", "02:00:00:00:00", false, "10.0.0.5"},  // five pairs: matches nothing
        {"", "02:00:00:00:00:01:07", false, ""},            // seven pairs
        {"", "typo", false, ""},
        {"", "00:00:00:00:00:00", true, "127.0.0.1"},
    };
    for (const auto& c : cases) {
        std::string ip = c.ip;
        EXPECT_EQ(info.determineFavouriteInterface(ip, c.mac), c.result) << c.ip << " / " << c.mac;
        EXPECT_EQ(ip, c.after) << c.ip << " / " << c.mac;
    }
    // getInterface fills out only on a match. On a miss it returns false and leaves out untouched.
    NetworkInterface out;
    EXPECT_TRUE(info.getInterface(IP("10.0.0.6"), out));
    EXPECT_EQ(out.name, "eth0");
    out.name = "unchanged";
    EXPECT_FALSE(info.getInterface(IP("1.1.1.1"), out));
    EXPECT_EQ(out.name, "unchanged");
    EXPECT_EQ(info.getInterfacesByIp(IP("10.0.0.5")).size(), 1u);
    EXPECT_EQ(info.getInterfaces(MacAddress("02:00:00:00:00:01")).size(), 2u);
}

// The hostname output is widened byte by byte, so the comparison holds only for an ASCII name.
TEST(LocalHostName, MatchesHostname) {
    const std::string expected = Trim(Shell("hostname"));
    EXPECT_EQ(lodestone::network::LocalHostName(), std::wstring(expected.begin(), expected.end()));
}

// Real interfaces, in network and mount namespaces of the test's own: the
// binary runs itself again there for the InNamespace tests.
TEST(NetworkNamespace, InterfacesMatchIp) {
    // Inside the child this outer test skips itself, so it does not spawn again.
    if (ZelCore::testing::IsNamespaceChild()) GTEST_SKIP() << "inner run";
    if (Shell("command -v ip").empty()) GTEST_SKIP() << "ip is not installed";
    std::string out;
    const int status = ZelCore::testing::RunSelfInNamespaces(
        ZelCore::testing::eMountNamespace | ZelCore::testing::eNetworkNamespace, "InNamespace.*", &out);
    EXPECT_EQ(status, 0) << out;
    // Both InNamespace tests must pass in the child. The child's gtest summary is searched for in
    // its captured output.
    EXPECT_NE(out.find("[  PASSED  ] 2 tests"), std::string::npos) << out;
}

class InNamespace : public ::testing::Test {
protected:
    // Setup runs once per process, guarded by sMade. The static flags let the second test reuse
    // the interfaces and know whether tun7 exists.
    void SetUp() override {
        if (!ZelCore::testing::IsNamespaceChild()) GTEST_SKIP() << "runs only inside NetworkNamespace";
        if (sMade) return;
        sMade = true;
        // Never touch a network this test did not make: a fresh namespace holds lo alone.
        const std::string links = Shell("ip -o link show");
        // A single newline, at the very end of the ip output, means exactly one link.
        ASSERT_EQ(links.find("\n"), links.size() - 1) << "not in a fresh network namespace:\n" << links;
        ASSERT_NE(links.find(": lo:"), std::string::npos);
        int status = -1;
        // sysfs shows the namespace that mounted it: mount it afresh in our own mount namespace.
        Shell("mount -t sysfs sysfs /sys", &status);
        ASSERT_EQ(status, 0);
        // set -e stops at the first failing command, so status reflects it. lo gets a second IPv4
        // address, v0 two and v1 one plus an IPv6 address.
        Shell(
            "set -e; ip link set lo up; ip addr add 10.9.0.1/24 dev lo;"
            "ip link add v0 address 02:00:00:aa:bb:01 type veth peer name v1 address 02:00:00:aa:bb:02;"
            "ip addr add 192.168.77.20/24 dev v0; ip addr add 192.168.78.5/16 dev v0;"
            "ip addr add 172.16.3.4/30 dev v1; ip link set v0 up; ip link set v1 up; ip -6 addr add "
            "fd00::1/64 dev v1",
            &status);
        ASSERT_EQ(status, 0);
        // Creating the tun device may fail. That only lowers the expected record count and does
        // not fail setup.
        sHasTun =
            system("ip tuntap add dev tun7 mode tun >/dev/null 2>&1 && ip addr add 10.50.0.1/24 dev tun7") ==
            0;
    }
    static bool sMade;
    static bool sHasTun;
};

bool InNamespace::sMade = false;
bool InNamespace::sHasTun = false;

// Reads one attribute file of an interface from sysfs, with whitespace trimmed.
std::string ReadSys(const std::string& name, const std::string& field) {
    return Trim(Shell("cat /sys/class/net/" + name + "/" + field));
}

// Turns a prefix length into dotted mask text: 24 gives 255.255.255.0. Prefix 0 is handled apart
// because shifting a 32-bit value by 32 is undefined. inet_ntoa's static buffer is copied into the
// string at once.
std::string Netmask(int prefix) {
    in_addr mask;
    mask.s_addr = prefix == 0 ? 0 : htonl(~0u << (32 - prefix));
    return inet_ntoa(mask);
}

// Walks ip -4 -o addr show line by line. getList must hold the same records in the same order, one
// per IPv4 address, with name, index, netmask, MAC and broadcast matching ip and sysfs.
TEST_F(InNamespace, ListMatchesIpAndSys) {
    const auto list = NetworkInterfacesInfo().getList();
    std::istringstream lines(Shell("ip -4 -o addr show"));
    std::string line;
    size_t i = 0;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string index, name, family, cidr;
        words >> index >> name >> family >> cidr;
        const std::string address = cidr.substr(0, cidr.find('/'));
        const int prefix = std::atoi(cidr.substr(cidr.find('/') + 1).c_str());
        ASSERT_LT(i, list.size()) << line;
        const NetworkInterface& record = list[i++];
        EXPECT_EQ(record.name, name);
        EXPECT_EQ(record.address, IP(address));
        EXPECT_EQ(record.netmask, IP(Netmask(prefix)));
        EXPECT_EQ(record.index, std::atoi(index.c_str()));
        EXPECT_EQ(std::to_string(record.index), ReadSys(name, "ifindex"));
        std::string mac = ReadSys(name, "address");
        // An empty sysfs address is compared as all zeros.
        if (mac.empty()) mac = "00:00:00:00:00:00";
        EXPECT_EQ(record.mac, MacAddress(mac)) << name;
        EXPECT_TRUE(record.mac.IsValid());
        in_addr a, m, b;
        inet_aton(address.c_str(), &a);
        inet_aton(Netmask(prefix).c_str(), &m);
        b.s_addr = a.s_addr | ~m.s_addr;
        EXPECT_EQ(record.broadcast, IP(inet_ntoa(b)));
    }
    EXPECT_EQ(i, list.size());
    EXPECT_GE(list.size(), sHasTun ? 6u : 5u);
    NetworkInterface v0;
    ASSERT_TRUE(NetworkInterfacesInfo().getInterface(IP("192.168.77.20"), v0));
    EXPECT_EQ(v0.broadcast, IP("192.168.77.255"));
    EXPECT_EQ(v0.mac.GetMacAddress(), "02:00:00:AA:BB:01");
}

// Hardware address query for the hook: fails for v1 and otherwise does the real SIOCGIFHWADDR
// ioctl.
int FailForV1(int socket, struct ifreq* request) {
    if (std::strcmp(request->ifr_name, "v1") == 0) return -1;
    return ioctl(socket, SIOCGIFHWADDR, request);
}

// Uses the veth pair from setup. An IP on v1 with v0's MAC is replaced by v0's first address, and
// a second address on v0 is kept. MAC matching ignores case and separators.
TEST_F(InNamespace, FavouriteInterfaceAndFailedQueries) {
    const NetworkInterfacesInfo info;
    std::string ip = "172.16.3.4";
    EXPECT_TRUE(info.determineFavouriteInterface(ip, "02:00:00:aa:bb:01"));
    EXPECT_EQ(ip, "192.168.77.20");
    ip = "192.168.78.5";
    EXPECT_TRUE(info.determineFavouriteInterface(ip, "02:00:00:AA:BB:01"));
    EXPECT_EQ(ip, "192.168.78.5");
    ip = "";
    EXPECT_TRUE(info.determineFavouriteInterface(ip, "02-00-00-aa-bb-02"));
    EXPECT_EQ(ip, "172.16.3.4");
    ip = "172.16.3.4";
    // With an empty MAC, an IP that exists is accepted.
    EXPECT_TRUE(info.determineFavouriteInterface(ip, ""));
    ip = "";
    // Five pairs match no MAC, so the call fails and ip stays empty.
    EXPECT_FALSE(info.determineFavouriteInterface(ip, "02:00:00:aa:bb"));
    EXPECT_EQ(ip, "");

    // While the failing hook is set, getList drops v1's record and keeps the others. The previous
    // query is restored right after the list is read, so later code gets the real one.
    auto previous = lodestone::testing::SetHardwareAddressQueryForTests(&FailForV1);
    const auto list = NetworkInterfacesInfo().getList();
    lodestone::testing::SetHardwareAddressQueryForTests(previous);
    for (const auto& record : list) EXPECT_NE(record.name, "v1");
    EXPECT_FALSE(list.empty());
}

}  // namespace

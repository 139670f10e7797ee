// ObtainUsableNetworkInterface, GetLocalIps and ParseUrl against interfaces
// made inside the test's own network namespace.
#include <algorithm>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "zelconfig/tests/NamespaceHarness.h"
#include "zelconfig/libzelconfig/ConfigNetworkCommon.h"
#include "zelconfig/libzelconfig/ConfigPath.h"
#include "zelconfig/libzelconfig/Helper.h"
#include "zelcore/testing/LogCapture.h"
#include "zelcore/testing/PublishedRecords.h"

namespace ZelConfig {
namespace {

using ZelConfigTest::Sh;
using ZelConfigTest::WriteFile;
using ZelCore::testing::LogCapture;
using ZelCore::testing::LogRecord;

const char kMac[] = "02:00:00:00:00:05";
const char kConf[] = "/etc/opt/ZEL/Network.conf";

class NetworkSectionTest : public ::testing::Test {
protected:
    // Each test starts from the same state: no zt0 link, loopback down with no addresses, and an
    // empty /etc/opt/ZEL. The cleanup commands fail harmlessly when there is nothing to remove, so
    // only the mkdir is asserted.
    void SetUp() override {
        ConfigPath::SetBasePrefixForTest("ZEL/");
        Sh("ip link del zt0");
        Sh("ip addr flush dev lo");
        Sh("ip link set lo down");
        Sh("rm -rf /etc/opt/ZEL");
        ASSERT_TRUE(Sh("mkdir -p /etc/opt/ZEL"));
    }
    // Deleting one end of a veth pair removes zt1 as well.
    void TearDown() override { Sh("ip link del zt0"); }

    // A veth pair whose first end has the known MAC and the given address.
    void MakeVeth(const std::string& address) {
        // The fixed MAC is the one the tests write into Network.conf, so the lookup by MAC is
        // expected to find zt0.
        ASSERT_TRUE(Sh(std::string("ip link add zt0 address ") + kMac + " type veth peer name zt1"));
        ASSERT_TRUE(Sh("ip addr add " + address + "/24 dev zt0"));
        ASSERT_TRUE(Sh("ip link set zt0 up"));
    }
    void WriteConf(const std::string& ip, const std::string& mac) {
        ASSERT_TRUE(WriteFile(kConf, "[Interface]\nIP=" + ip + "\nMAC=" + mac + "\n"));
    }
};

TEST_F(NetworkSectionTest, AddressUnchanged) {
    MakeVeth("10.9.0.5");
    WriteConf("10.9.0.5", kMac);
    LogCapture capture;
    // The QString, std::string and std::wstring forms of the call are all exercised across these
    // tests.
    QString ip = "before";
    EXPECT_TRUE(ConfigNetworkCommon::ObtainUsableNetworkInterface(ip));
    EXPECT_EQ(ip, "10.9.0.5");
    // With the address in the file matching the interface, the call is expected to log nothing.
    EXPECT_TRUE(capture.Records().empty());
}

TEST_F(NetworkSectionTest, AddressChanged) {
    MakeVeth("10.9.0.5");
    WriteConf("10.9.0.99", kMac);
    LogCapture capture;
    std::string ip = "before";
    EXPECT_TRUE(ConfigNetworkCommon::ObtainUsableNetworkInterface(ip));
    EXPECT_EQ(ip, "10.9.0.5");
    const auto records = capture.Records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, 3);
    EXPECT_EQ(records[0].code, 0);
    EXPECT_EQ(records[0].module, "Networkconf");
    EXPECT_EQ(records[0].text,
              "ObtainUsableNetworkInterface(): found new ip for interface 02:00:00:00:00:05: "
              "new ip 10.9.0.5, old ip 10.9.0.99");
    // This record carries no file, line or function, unlike the "does not exist" record below,
    // which names both file and function.
    EXPECT_FALSE(records[0].hasFile);
    EXPECT_EQ(records[0].line, -1);
    EXPECT_FALSE(records[0].hasFunction);
}

TEST_F(NetworkSectionTest, UnknownMacLeavesArgument) {
    MakeVeth("10.9.0.5");
    // The MAC matches no interface, so each of the three forms returns false, keeps its argument
    // and logs one record, giving three records.
    WriteConf("10.9.0.5", "02:00:00:00:00:06");
    LogCapture capture;
    QString qip = "untouched";
    std::string sip = "untouched";
    std::wstring wip = L"untouched";
    EXPECT_FALSE(ConfigNetworkCommon::ObtainUsableNetworkInterface(qip));
    EXPECT_FALSE(ConfigNetworkCommon::ObtainUsableNetworkInterface(sip));
    EXPECT_FALSE(ConfigNetworkCommon::ObtainUsableNetworkInterface(wip));
    EXPECT_EQ(qip, "untouched");
    EXPECT_EQ(sip, "untouched");
    EXPECT_EQ(wip, L"untouched");
    const auto records = capture.Records();
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].level, 0);
    EXPECT_EQ(records[0].module, "Networkconf");
    EXPECT_EQ(records[0].text,
              "ObtainUsableNetworkInterface(): no ip found for interface 02:00:00:00:00:06 "
              "with old ip 10.9.0.5");
    EXPECT_FALSE(records[0].hasFile);
    EXPECT_EQ(records[0].line, -1);
}

TEST_F(NetworkSectionTest, MissingFileOrFolderAtThePath) {
    MakeVeth("10.9.0.5");
    for (bool folder : {false, true}) {
        SCOPED_TRACE(folder ? "folder" : "missing");
        if (folder) {
            // On the second pass a directory stands at the file's path; it must be treated just
            // like a missing file.
            ASSERT_TRUE(Sh(std::string("mkdir -p ") + kConf));
        }
        LogCapture capture;
        QString ip = "untouched";
        EXPECT_FALSE(ConfigNetworkCommon::ObtainUsableNetworkInterface(ip));
        EXPECT_EQ(ip, "untouched");
        const auto records = capture.Records();
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].level, 0);
        EXPECT_EQ(records[0].module, "Networkconf");
        EXPECT_EQ(records[0].text, "Network.conf does not exist!");
        EXPECT_EQ(records[0].function, "ObtainUsableNetworkInterface");
        EXPECT_EQ(records[0].file, "zelconfig/libzelconfig/ConfigNetworkCommon");
    }
}

TEST_F(NetworkSectionTest, AddressOnlyAndWideResult) {
    MakeVeth("10.9.0.5");
    WriteConf("10.9.0.5", "");
    std::wstring ip;
    EXPECT_TRUE(ConfigNetworkCommon::ObtainUsableNetworkInterface(ip));
    EXPECT_EQ(ip, L"10.9.0.5");
    // A different length: QSettings keeps parsed files by size and time stamp
    // (milliseconds), and this rewrite may fall into the same millisecond.
    WriteConf("10.9.0.66", "");
    EXPECT_FALSE(ConfigNetworkCommon::ObtainUsableNetworkInterface(ip));
    EXPECT_EQ(ip, L"10.9.0.5");
}

TEST_F(NetworkSectionTest, LocalIps) {
    // No IPv4 address at all.
    auto list = ConfigNetworkCommon::GetLocalIps();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].name, "empty");
    EXPECT_EQ(list[0].index, 0);

    // Loopback only.
    ASSERT_TRUE(Sh("ip link set lo up"));
    list = ConfigNetworkCommon::GetLocalIps();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].name, "lo");
    EXPECT_EQ(list[0].address.getStdString(), "127.0.0.1");

    // Loopback plus another interface: only the other one, and another 127.x
    // address counts as an ordinary one.
    MakeVeth("10.9.0.5");
    ASSERT_TRUE(Sh("ip addr add 127.0.0.2/8 dev lo"));
    list = ConfigNetworkCommon::GetLocalIps();
    std::vector<std::string> addresses;
    for (const auto& i : list) addresses.push_back(i.address.getStdString());
    // The order of the list is not part of what is checked, so the addresses are sorted first.
    std::sort(addresses.begin(), addresses.end());
    EXPECT_EQ(addresses, (std::vector<std::string>{"10.9.0.5", "127.0.0.2"}));
}

TEST_F(NetworkSectionTest, ParseUrl) {
    MakeVeth("10.9.0.5");
    WriteConf("10.9.0.1", kMac);
    // The host "config" is replaced by zt0's address: the MAC in the file finds zt0 even though
    // the address in the file is 10.9.0.1. A port above 65535 and a text without the scheme both
    // throw invalid_argument.
    ZelCore::ZelAddress a = Helper::ParseUrl("tcp:config:8080");
    EXPECT_EQ(a.GetFullUrl(), "tcp:10.9.0.5:8080");
    EXPECT_THROW(Helper::ParseUrl("tcp:config:99999"), std::invalid_argument);
    EXPECT_THROW(Helper::ParseUrl("config:8080"), std::invalid_argument);
}

TEST_F(NetworkSectionTest, ParseUrlFailure) {
    // No Network.conf exists in this test, so the lookup inside ParseUrl fails; the two records
    // are expected in order, the lookup's own record first.
    LogCapture capture;
    try {
        Helper::ParseUrl("tcp:config:8070");
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "ZelConfig::Helper::ParseUrl: ObtainUsableNetworkInterface failed!");
    }
    const auto records = capture.Records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].text, "Network.conf does not exist!");
    EXPECT_EQ(records[1].level, 0);
    EXPECT_EQ(records[1].text,
              "ConfigNetworkCommon::ObtainUsableNetworkInterface failed! throwing runtime_error...");
    EXPECT_EQ(records[1].function, "ParseUrl");
}

// Records A and D at the log's published positions (no Network.conf here).
TEST_F(NetworkSectionTest, RecordsAtPublishedPositions) {
    ZelCore::testing::ExpectPublishedRecords({
        {"A",
         [] {
             QString ip;
             ConfigNetworkCommon::ObtainUsableNetworkInterface(ip);
         },
         "Network.conf does not exist!", "zelconfig/libzelconfig/ConfigNetworkCommon", 92,
         "ObtainUsableNetworkInterface"},
        {"D", [] { EXPECT_THROW(Helper::ParseUrl("tcp:config:8070"), std::runtime_error); },
         "ConfigNetworkCommon::ObtainUsableNetworkInterface failed!",
         "zelconfig/libzelconfig/ConfigNetworkCommon", 37, "ParseUrl"},
    });
}

TEST_F(NetworkSectionTest, ParseUrlWithoutPlaceholderNeverReadsTheFile) {
    LogCapture capture;  // a read of the missing file would log record A
    // A literal address or a host other than "config" never triggers the lookup; an empty capture
    // shows the missing file was not read.
    EXPECT_EQ(Helper::ParseUrl("tcp:1.2.3.4:80").ToString(), "1.2.3.4:80");
    EXPECT_THROW(Helper::ParseUrl("tcp:host:80"), std::invalid_argument);
    EXPECT_TRUE(capture.Records().empty());
}

}  // namespace
}  // namespace ZelConfig

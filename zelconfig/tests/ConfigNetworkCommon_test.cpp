/*
 * Unit tests for ConfigNetworkCommon covering its names, copying, XML round trips, XML lookup
 * rules, and INI reading and writing against real temporary files. Section builds an object with
 * the given IP and MAC. Each test works on its own objects or its own temporary directory, so no
 * state carries from one test to the next.
 */
#include "zelconfig/libzelconfig/ConfigNetworkCommon.h"

#include <memory>

#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "zelconfig/tests/NamespaceHarness.h"

namespace ZelConfig {
namespace {

ConfigNetworkCommon Section(const char* ip, const char* mac) {
    ConfigNetworkCommon c;
    c.SetIp(ip);
    c.SetMac(mac);
    return c;
}

TEST(ConfigNetworkCommonTest, Names) {
    ConfigNetworkCommon c;
    EXPECT_EQ(c.GetConfigName(), "network_common");
    EXPECT_EQ(c.GetConfigTypeString(), "network_common");
    EXPECT_EQ(c.GetProductType(), ConfigPath::cp_common);
    // A default section has empty IP and MAC, so toString keeps both labels with nothing after
    // them.
    EXPECT_EQ(c.toString(), ", IP: , MacAddress: ");
    EXPECT_EQ(Section("10.0.0.1", "02:00:00:00:00:05").toString(),
              ", IP: 10.0.0.1, MacAddress: 02:00:00:00:00:05");
}

TEST(ConfigNetworkCommonTest, CloneAndAssign) {
    ConfigNetworkCommon c = Section("10.0.0.1", "aa");
    c.SetProductType(ConfigPath::cp_harbor);
    std::unique_ptr<ConfigBase> clone(c.Clone());
    auto* copy = dynamic_cast<ConfigNetworkCommon*>(clone.get());
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->GetIp(), "10.0.0.1");
    EXPECT_EQ(copy->GetMac(), "aa");
    // Clone keeps cp_harbor because operator= copies the base part as well.
    EXPECT_EQ(copy->GetProductType(), ConfigPath::cp_harbor);

    std::unique_ptr<ConfigBase> shallow(c.ShallowClone());
    auto* fresh = dynamic_cast<ConfigNetworkCommon*>(shallow.get());
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(fresh->toString(), ", IP: , MacAddress: ");
    // ShallowClone ignores this object's state entirely, including its product type.
    EXPECT_EQ(fresh->GetProductType(), ConfigPath::cp_common);

    ConfigNetworkCommon assigned;
    assigned = c;
    EXPECT_EQ(assigned.toString(), c.toString());
    EXPECT_EQ(assigned.GetProductType(), ConfigPath::cp_harbor);
    // Self-assignment must leave the values intact even though operator= copies each field onto
    // itself.
    assigned = assigned;
    EXPECT_EQ(assigned.GetIp(), "10.0.0.1");
}

TEST(ConfigNetworkCommonTest, XmlRoundTrip) {
    QDomDocument doc;
    Section("192.168.1.5", "02:00:00:00:00:05").toXml(doc);
    // toString(-1) adds no whitespace at all, so the whole document compares as a single line.
    EXPECT_EQ(doc.toString(-1),
              "<config type=\"result\"><category type=\"network_common\">"
              "<ip value=\"192.168.1.5\"/><macadress value=\"02:00:00:00:00:05\"/>"
              "</category></config>");

    // Through text and back.
    QDomDocument parsed;
    // The default toString indents; parsing that text must still find the same elements and
    // attributes.
    ASSERT_TRUE(parsed.setContent(doc.toString()));
    ConfigNetworkCommon back;
    ASSERT_TRUE(back.fromXml(parsed));
    EXPECT_EQ(back.GetIp(), "192.168.1.5");
    EXPECT_EQ(back.GetMac(), "02:00:00:00:00:05");
}

TEST(ConfigNetworkCommonTest, XmlQueryRootIsNeverFound) {
    QDomDocument doc;
    ConfigBase* any = new ConfigNetworkCommon;
    // CreateElement is public, so a foreign category under a "query" root can be planted first.
    any->CreateElement("other", doc, true);
    delete any;
    // toXml reuses the existing root instead of adding a second one, so its own "result" type is
    // never written.
    Section("10.0.0.1", "m").toXml(doc);
    // Appended under the existing "query" root...
    EXPECT_EQ(doc.documentElement().attribute("type"), "query");
    EXPECT_EQ(doc.documentElement().elementsByTagName("category").size(), 2);
    // ...where fromXml does not look.
    ConfigNetworkCommon back = Section("keep", "keep");
    EXPECT_FALSE(back.fromXml(doc));
    EXPECT_EQ(back.GetIp(), "keep");
    EXPECT_EQ(back.GetMac(), "keep");
}

TEST(ConfigNetworkCommonTest, XmlFindRules) {
    const struct {
        const char* name;
        const char* xml;
        bool found;
        const char* ip;
        const char* mac;
    } cases[] = {
        {"config below another root",
         "<r><config type=\"query\"><category type=\"network_common\"><ip value=\"1\"/></category></config>"
         "</r>",
         false, "", ""},
        {"missing type", "<config><category type=\"network_common\"/></config>", false, "", ""},
        {"other category first",
         "<config type=\"result\"><category type=\"x\"><ip value=\"9\"/></category>"
         "<category type=\"network_common\"><ip value=\"2\"/></category></config>",
         true, "2", ""},
        {"case matters", "<config type=\"Result\"><category type=\"network_common\"/></config>", false, "",
         ""},
        {"missing elements read empty",
         "<config type=\"result\"><category type=\"network_common\"><macadress/></category></config>", true,
         "", ""},
        {"first element wins",
         "<config type=\"result\"><category type=\"network_common\"><ip value=\"a\"/><ip value=\"b\"/>"
         "<macadress value=\"m\"/></category></config>",
         true, "a", "m"},
    };
    // Each case starts from "old" values, so a false result can be told apart from a successful
    // read of empty values.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QDomDocument doc;
        ASSERT_TRUE(doc.setContent(QString(c.xml)));
        ConfigNetworkCommon s = Section("old", "old");
        EXPECT_EQ(s.fromXml(doc), c.found);
        // On success, absent elements read as "" even though the section held "old" before.
        EXPECT_EQ(s.GetIp(), c.found ? c.ip : "old");
        EXPECT_EQ(s.GetMac(), c.found ? c.mac : "old");
    }
}

TEST(ConfigNetworkCommonTest, IniRoundTripKeepsOtherGroups) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("Network.conf");
    // The Interface group starts with an extra key "Old" that the write must drop, next to groups
    // that must survive.
    ASSERT_TRUE(ZelConfigTest::WriteFile(path.toStdString(),
                                         "[General]\nkeep=1\n\n[Interface]\nIP=1.1.1.1\nOld=x\n\n"
                                         "[Other]\nvalue=2\n"));
    {
        QSettings s(path, QSettings::IniFormat);
        // The QSettings object goes out of scope before reading, so the write is synced to the
        // file first.
        Section("10.0.0.7", "02:00:00:00:00:07").WriteConfigToQSetting(s);
    }
    {
        QSettings s(path, QSettings::IniFormat);
        s.beginGroup("Interface");
        // Only IP and MAC remain, so "Old" is gone while the General and Other keys are still
        // there.
        EXPECT_EQ(s.childKeys(), (QStringList{"IP", "MAC"}));
        s.endGroup();
        EXPECT_EQ(s.value("keep").toString(), "1");
        EXPECT_EQ(s.value("Other/value").toString(), "2");
        ConfigNetworkCommon back;
        back.ReadConfigFromQSetting(s);
        EXPECT_EQ(back.GetIp(), "10.0.0.7");
        EXPECT_EQ(back.GetMac(), "02:00:00:00:00:07");
    }
}

TEST(ConfigNetworkCommonTest, IniMissingKeysReadEmpty) {
    QTemporaryDir dir;
    const QString path = dir.filePath("Network.conf");
    ASSERT_TRUE(ZelConfigTest::WriteFile(path.toStdString(), "[Interface]\nIP=10.0.0.1\n"));
    QSettings s(path, QSettings::IniFormat);
    ConfigNetworkCommon c = Section("x", "y");
    c.ReadConfigFromQSetting(s);
    EXPECT_EQ(c.GetIp(), "10.0.0.1");
    // The missing MAC key overwrites "y" with the empty default instead of keeping it.
    EXPECT_EQ(c.GetMac(), "");
}

}  // namespace
}  // namespace ZelConfig

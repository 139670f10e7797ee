// What the program does without a network: announced addresses and
// types, and the start-up purge of temporary archives.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "MaintenanceApplication.h"
#include "MaintenanceBeacon.h"

namespace zelmaintenance {
namespace {

TEST(BuildXAddrsTest, Table) {
    struct Case {
        std::list<std::string> addresses;
        std::string hint;
        std::list<std::string> expected;
    };
    const Case cases[] = {
        {{"127.0.0.1"}, "", {"http://127.0.0.1:8070"}},
        {{"10.0.0.10", "10.0.0.1"}, "", {"http://10.0.0.10:8070", "http://10.0.0.1:8070"}},
        // Whole addresses: 10.0.0.1 does not promote 10.0.0.10.
        {{"10.0.0.10", "10.0.0.1"}, "10.0.0.1", {"http://10.0.0.1:8070", "http://10.0.0.10:8070"}},
        {{"10.0.0.10", "192.168.1.2"}, "10.0.0.1", {"http://10.0.0.10:8070", "http://192.168.1.2:8070"}},
        {{"a", "b", "c"}, "c", {"http://c:8070", "http://a:8070", "http://b:8070"}},
        // An interface without an address is never announced as "http://:8070".
        {{""}, "", {}},
        {{"", "10.1.1.1"}, "", {"http://10.1.1.1:8070"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.expected, BuildXAddrs(c.addresses, c.hint)) << "hint " << c.hint;
    }
}

TEST(DescriptionTest, BlanksBecomeUnderscores) {
    EXPECT_EQ("my_host", DescriptionFromHostName(QString("my host")));
    EXPECT_EQ("a__b_", DescriptionFromHostName(QString("a  b ")));
    // Characters beyond ASCII come back as the same UTF-8 bytes; only blanks are replaced.
    EXPECT_EQ("h\xc3\xb6st", DescriptionFromHostName(QString::fromUtf8("h\xc3\xb6st")));
}

TEST(MaintenanceWSDDServiceTest, TypesInOrderVersionOneAndOneXAddrsEntry) {
    // A null server pointer is passed, so there is no endpoint reference to report.
    MaintenanceWSDDService service(nullptr, "MAINTENANCE", {"http://10.0.0.1:8070", "http://10.0.0.2:8070"},
                                   "my_host");
    const std::list<std::string> expected = {
        "status_name__free",           "description_name__my_host",
        "service_name__MAINTENANCE",   "hardware_manufacturer__Quorvane",
        "software_manufacturer__Quorvane", "software_name__MAINTENANCE",
        "software_version__1.0.1.16",  "service_version__1.0"};
    // Types keep this fixed order, with each value after a double underscore: status, description,
    // service name, the manufacturers, software name and version, then service version.
    EXPECT_EQ(expected, service.GetTypesList());
    EXPECT_EQ(1u, service.GetMetadataVersion());
    // The text form joins every address with single spaces.
    EXPECT_EQ("http://10.0.0.1:8070 http://10.0.0.2:8070", service.GetXAddrsText());
    EXPECT_TRUE(service.GetScopes().empty());
    EXPECT_EQ("", service.GetEndpoint());  // no server, no reference

    // A value with a blank loses only its own entry.
    MaintenanceWSDDService blank(nullptr, "MAINTENANCE", {}, "two words");
    // A description containing a blank is dropped as a whole. Its entry leaves the types list,
    // which goes from 8 entries to 7.
    EXPECT_EQ("", blank.GetDescriptionName());
    EXPECT_EQ(7u, blank.GetTypesList().size());
    EXPECT_TRUE(blank.GetXAddrs().empty());
}

TEST(TempArchiveNameTest, Table) {
    const struct {
        const char* name;
        bool matches;
    } cases[] = {
        {"ZELabc123maintenance", true}, {"ZEL___AAAmaintenance", true},
        {"ZELabc123maintenance.zip", false}, {"xZELabc123maintenance", false},
        {"ZELab12maintenance", false},  {"zelabc123maintenance", false},
        {"ZELabc-23maintenance", false}, {"ZELabc1234maintenance", false},
    };
    // A temp archive name must be ZEL, then exactly six letters, digits or underscores, then
    // "maintenance", with nothing before or after and the case kept. Five or seven middle
    // characters, a hyphen, a lower-case prefix or a ".zip" suffix all fail.
    for (const auto& c : cases)
        EXPECT_EQ(c.matches, MaintenanceApplication::IsTempArchiveName(QString(c.name))) << c.name;
    // An unfinished collection needs the leading ".gathering_" and no ".zip" extension.
    EXPECT_TRUE(MaintenanceApplication::IsUnfinishedCollectionName(QString(".gathering_aB3xY9")));
    EXPECT_FALSE(MaintenanceApplication::IsUnfinishedCollectionName(QString(".gathering_aB3xY9.zip")));
    EXPECT_FALSE(MaintenanceApplication::IsUnfinishedCollectionName(QString("gathering_aB3xY9")));
}

// Points both the temp folder and the collections folder at one fresh directory, so each purge
// acts only on files this test creates.
class PurgeTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp fills in the XXXXXX in place, so the template must be a writable array rather
        // than a literal.
        char dir[] = "/tmp/caretakerd_purge_XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(dir));
        mDir = std::string(dir) + "/";
        // The narrow path is widened one byte per character, which holds for the ASCII names used
        // here.
        MaintenanceApplication::SetTempFolderForTests(std::wstring(mDir.begin(), mDir.end()));
        MaintenanceApplication::SetCollectionsFolderForTests(std::wstring(mDir.begin(), mDir.end()));
    }
    void TearDown() override {
        // Restores the process-wide folders so later tests do not see the removed directory.
        MaintenanceApplication::SetTempFolderForTests(L"/tmp/");
        MaintenanceApplication::SetCollectionsFolderForTests(L"");
        std::system(("rm -rf '" + mDir + "'").c_str());
    }
    void Touch(const std::string& name) { std::ofstream(mDir + name) << "x"; }
    bool Exists(const std::string& name) { return access((mDir + name).c_str(), F_OK) == 0; }

    std::string mDir;
};

TEST_F(PurgeTest, DeletesOnlyWholeNameMatches) {
    for (const char* name : {"ZELabc123maintenance", "ZELzzzzzzmaintenance", "ZELabc123maintenance.zip",
                             "xZELabc123maintenance", "ZELab12maintenance", ".gathering_Ab12Cd"})
        Touch(name);
    // Its name fits the temp pattern, yet it must survive because it is a directory.
    mkdir((mDir + "ZELdir123maintenance").c_str(), 0700);  // not a regular file

    // Only two of the six files match the whole temp pattern; "ZELzzzzzz" has six middle
    // characters.
    EXPECT_EQ(2, MaintenanceApplication::PurgeTempArchives());
    EXPECT_FALSE(Exists("ZELabc123maintenance"));
    EXPECT_FALSE(Exists("ZELzzzzzzmaintenance"));
    EXPECT_TRUE(Exists("ZELabc123maintenance.zip"));
    EXPECT_TRUE(Exists("xZELabc123maintenance"));
    EXPECT_TRUE(Exists("ZELab12maintenance"));
    EXPECT_TRUE(Exists("ZELdir123maintenance"));
    EXPECT_TRUE(Exists(".gathering_Ab12Cd"));

    // The second purge uses the unfinished-collection pattern, so it removes only the
    // ".gathering_" file.
    EXPECT_EQ(1, MaintenanceApplication::PurgeUnfinishedCollections());
    EXPECT_FALSE(Exists(".gathering_Ab12Cd"));
    EXPECT_TRUE(Exists("ZELabc123maintenance.zip"));
}

TEST_F(PurgeTest, MissingFolderDeletesNothing) {
    MaintenanceApplication::SetTempFolderForTests(L"/nonexistent-caretakerd-folder/");
    // A folder that cannot be listed yields a count of zero.
    EXPECT_EQ(0, MaintenanceApplication::PurgeTempArchives());
}

}  // namespace
}  // namespace zelmaintenance

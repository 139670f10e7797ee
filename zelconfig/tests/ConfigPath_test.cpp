/*
 * Unit tests for ConfigPath that check every path getter against tables of expected folders and
 * files, plus the prefix rules and the file operations on the real file system. The fixture sets
 * the process-wide prefix back to "ZEL/" before and after each test. After each test it also
 * deletes everything under /etc/opt and /var/opt, because the file tests leave entries behind.
 * Each file test uses its own prefix (t1/, t2/, t3/), so their folders never collide.
 */
#include "zelconfig/libzelconfig/ConfigPath.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "zelconfig/tests/NamespaceHarness.h"
#include "lodestone/Exception.h"

namespace ZelConfig {
namespace {

using CP = ConfigPath;

class ConfigPathTest : public ::testing::Test {
protected:
    void SetUp() override { CP::SetBasePrefixForTest("ZEL/"); }
    void TearDown() override {
        CP::SetBasePrefixForTest("ZEL/");
        ZelConfigTest::Sh("rm -rf /etc/opt/* /var/opt/*");
    }
};

// Expected product folders; the out-of-range value 6 checks that an unknown product adds an empty
// folder.
const struct {
    CP::eConfigProduct product;
    const char* folder;
} kProducts[] = {
    {CP::cp_common, ""},
    {CP::cp_kestle, "Kestle/"},
    {CP::cp_harbor, "Harbor/"},
    {CP::cp_quillon, "Quillon/"},
    {CP::cp_maintenance_server, "MaintenanceServer/"},
    {CP::cp_maintenance_client, "MaintenanceClient/"},
    {static_cast<CP::eConfigProduct>(6), ""},
};

// Both service types map to Service.conf. Value 11 is past the last enumerator and must give an
// empty name, leaving just the folder.
const struct {
    CP::eConfigType type;
    const char* file;
} kTypes[] = {
    {CP::cfg_test, "Test.conf"},
    {CP::cfg_wsdd_client, "wsdd_client.conf"},
    {CP::cfg_mos_services, "mos_services.cfg"},
    {CP::cfg_maintenance, "Maintenance.conf"},
    {CP::cfg_kestle_service, "Service.conf"},
    {CP::cfg_netgroup, "NetGroup.conf"},
    {CP::cfg_harbor_webservice, "HarborWebService.conf"},
    {CP::cfg_control_webservice, "ControlWebService.conf"},
    {CP::cfg_webservice, "WebService.conf"},
    {CP::cfg_harbor_service, "Service.conf"},
    {CP::cfg_network, "Network.conf"},
    {static_cast<CP::eConfigType>(11), ""},
};

// Expected static paths relative to the product folder; www is a folder with no file name.
const struct {
    CP::eStaticDataFile file;
    const char* path;
} kStaticFiles[] = {
    {CP::sdf_mime_types, "mime.types"},
    {CP::sdf_zeluser, ".zeluser"},
    {CP::sdf_ca_cert, "security/truststore/zelcacert.pem"},
    {CP::sdf_sws_pem, "security/keystore/zelsws.pem"},
    {CP::sdf_www, "www/"},
    {CP::sdf_harbor_wsdl, "ZelHarborWebservice.wsdl"},
    {static_cast<CP::eStaticDataFile>(6), ""},
};

// Every path under one prefix; static data always under /opt/ZEL/.
void CheckAllPaths(const QString& prefix) {
    // Every config type and every static file is combined with each product, so every table entry
    // is checked under every folder.
    for (const auto& p : kProducts) {
        SCOPED_TRACE(p.folder);
        const QString etc = "/etc/opt/" + prefix + p.folder;
        const QString var = "/var/opt/" + prefix + p.folder;
        // The static root ignores the prefix, so it is built from the literal rather than from the
        // argument.
        const QString opt = QString("/opt/ZEL/") + p.folder;
        EXPECT_EQ(CP::GetBaseDirectory(p.product), etc);
        EXPECT_EQ(CP::GetBaseDynamicDataFileDirectory(p.product), var);
        EXPECT_EQ(CP::GetDynamicDataFilePath(CP::ddf_folder, p.product), var);
        // Value 1 is outside eDynamicDataFile; its lookup adds nothing, so the result is the bare
        // folder, the same as for ddf_folder.
        EXPECT_EQ(CP::GetDynamicDataFilePath(static_cast<CP::eDynamicDataFile>(1), p.product), var);
        EXPECT_EQ(CP::GetBaseStaticDataFileDirectory(p.product), opt);
        for (const auto& t : kTypes) EXPECT_EQ(CP::GetPath(t.type, p.product), etc + t.file) << t.type;
        for (const auto& s : kStaticFiles)
            EXPECT_EQ(CP::GetStaticDataFilePath(s.file, p.product), opt + s.path) << s.file;
    }
    EXPECT_EQ(CP::GetBaseDirectoryOrig(), "/opt/ZEL/");
}

TEST_F(ConfigPathTest, EveryEnumeratorUnderDefaultPrefix) {
    EXPECT_EQ(CP::GetBasePrefix(), "ZEL/");
    CheckAllPaths("ZEL/");
}

TEST_F(ConfigPathTest, PathsTheSystemAsksFor) {
    // Concrete full paths, including an unknown type 12, which leaves only the Harbor folder.
    const struct {
        QString got;
        const char* want;
    } cases[] = {
        {CP::GetPath(CP::cfg_network, CP::cp_common), "/etc/opt/ZEL/Network.conf"},
        {CP::GetPath(CP::cfg_kestle_service, CP::cp_kestle), "/etc/opt/ZEL/Kestle/Service.conf"},
        {CP::GetPath(CP::cfg_harbor_service, CP::cp_harbor), "/etc/opt/ZEL/Harbor/Service.conf"},
        {CP::GetBaseDirectory(CP::cp_common), "/etc/opt/ZEL/"},
        {CP::GetBaseDynamicDataFileDirectory(CP::cp_harbor), "/var/opt/ZEL/Harbor/"},
        {CP::GetBaseDynamicDataFileDirectory(CP::cp_maintenance_server), "/var/opt/ZEL/MaintenanceServer/"},
        {CP::GetStaticDataFilePath(CP::sdf_www, CP::cp_quillon), "/opt/ZEL/Quillon/www/"},
        {CP::GetStaticDataFilePath(CP::sdf_ca_cert, CP::cp_common),
         "/opt/ZEL/security/truststore/zelcacert.pem"},
        {CP::GetPath(static_cast<CP::eConfigType>(12), CP::cp_harbor), "/etc/opt/ZEL/Harbor/"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST_F(ConfigPathTest, PrefixMustEndWithSlash) {
    // Each refused prefix lacks a trailing "/", including the empty one; a backslash does not
    // count.
    for (const char* refused : {"test", "", "test/x", "TEST\\"}) {
        CP::SetBasePrefixForTest(refused);
        EXPECT_EQ(CP::GetBasePrefix(), "ZEL/") << refused;
    }
    CheckAllPaths("ZEL/");
    CP::SetBasePrefixForTest("test/");
    EXPECT_EQ(CP::GetBasePrefix(), "test/");
    // global_path_prefix is the same storage, so it shows the new value too.
    EXPECT_EQ(global_path_prefix(), "test/");
    CheckAllPaths("test/");
    EXPECT_EQ(CP::GetPath(CP::cfg_network, CP::cp_common), "/etc/opt/test/Network.conf");
    CP::SetBasePrefixForTest("/");
    // A lone "/" is accepted and gives a doubled slash; nothing normalises it.
    EXPECT_EQ(CP::GetBaseDirectory(CP::cp_kestle), "/etc/opt//Kestle/");
}

TEST_F(ConfigPathTest, CreateCheckRemove) {
    CP::SetBasePrefixForTest("t1/");
    // The fresh prefix t1/ ensures the file is absent at the start.
    EXPECT_FALSE(CP::CheckExists(CP::cfg_maintenance, CP::cp_kestle));
    // Remove of a missing file: true, nothing done.
    EXPECT_TRUE(CP::Remove(CP::cfg_maintenance, CP::cp_kestle));

    // Create makes the missing folders and an empty file.
    ASSERT_TRUE(CP::Create(CP::cfg_maintenance, CP::cp_kestle));
    EXPECT_TRUE(CP::CheckExists(CP::cfg_maintenance, CP::cp_kestle));
    const std::string path = "/etc/opt/t1/Kestle/Maintenance.conf";
    // A newly created file is empty.
    EXPECT_EQ(ZelConfigTest::ReadFile(path), "");

    // Create on an existing file leaves its contents alone.
    ASSERT_TRUE(ZelConfigTest::WriteFile(path, "[a]\nb=1\n"));
    EXPECT_TRUE(CP::Create(CP::cfg_maintenance, CP::cp_kestle));
    EXPECT_EQ(ZelConfigTest::ReadFile(path), "[a]\nb=1\n");

    EXPECT_TRUE(CP::Remove(CP::cfg_maintenance, CP::cp_kestle));
    EXPECT_FALSE(CP::CheckExists(CP::cfg_maintenance, CP::cp_kestle));
}

TEST_F(ConfigPathTest, FolderAtTheFilePath) {
    CP::SetBasePrefixForTest("t2/");
    // mkdir -p puts a non-empty folder where the file would be.
    ASSERT_TRUE(ZelConfigTest::Sh("mkdir -p /etc/opt/t2/Network.conf/sub"));
    EXPECT_TRUE(CP::CheckExists(CP::cfg_network, CP::cp_common));
    // Something exists there, so Create reports success and changes nothing.
    EXPECT_TRUE(CP::Create(CP::cfg_network, CP::cp_common));
    struct stat st {};
    // stat confirms the entry is still a folder and was not replaced by a file.
    ASSERT_EQ(stat("/etc/opt/t2/Network.conf", &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // A non-empty folder cannot be removed: the library's exception passes on.
    EXPECT_THROW(CP::Remove(CP::cfg_network, CP::cp_common), lodestone::Exception::Generic);
}

TEST_F(ConfigPathTest, CreateFailsWhenFolderCannotBeMade) {
    CP::SetBasePrefixForTest("t3/");
    // A regular file at /etc/opt/t3 blocks creating /etc/opt/t3/Harbor/, so Create returns false
    // at the folder step.
    ASSERT_TRUE(ZelConfigTest::WriteFile("/etc/opt/t3", "a file where a folder should be"));
    EXPECT_FALSE(CP::Create(CP::cfg_test, CP::cp_harbor));
}

TEST_F(ConfigPathTest, TablesHoldEveryEnumerator) {
    // Each size equals the number of enumerators of its enum, so every enumerator has exactly one
    // entry.
    EXPECT_EQ(CP::ConfigTypeName::Instance().size(), 11u);
    EXPECT_EQ(CP::ConfigProductPath::Instance().size(), 6u);
    EXPECT_EQ(CP::StaticDataFileName::Instance().size(), 6u);
    EXPECT_EQ(CP::DynamicDataFileName::Instance().size(), 1u);
    // A lookup of an unknown key does not add it.
    CP::GetPath(static_cast<CP::eConfigType>(13), CP::cp_common);
    // Lookup uses find rather than operator[], so an unknown key leaves the map at 11 entries.
    EXPECT_EQ(CP::ConfigTypeName::Instance().size(), 11u);
}

}  // namespace
}  // namespace ZelConfig

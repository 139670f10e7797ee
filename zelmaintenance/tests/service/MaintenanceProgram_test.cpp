// What the program does without a network: announced addresses and
// types, the start-up purge of temporary archives and the single-instance
// lock.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "zelmaintenance/service/InstanceLock.h"
#include "zelmaintenance/service/MaintenanceApplication.h"
#include "zelmaintenance/service/MaintenanceBeacon.h"
#include "zelcore/testing/TempDir.h"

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
    EXPECT_EQ("h\xc3\xb6st", DescriptionFromHostName(QString::fromUtf8("h\xc3\xb6st")));
}

TEST(MaintenanceWSDDServiceTest, TypesInOrderVersionOneAndOneXAddrsEntry) {
    MaintenanceWSDDService service(nullptr, "MAINTENANCE", {"http://10.0.0.1:8070", "http://10.0.0.2:8070"},
                                   "my_host");
    const std::list<std::string> expected = {"status_name__free",
                                             "description_name__my_host",
                                             "service_name__MAINTENANCE",
                                             "hardware_manufacturer__Quorvane",
                                             "software_manufacturer__Quorvane",
                                             "software_name__MAINTENANCE",
                                             "software_version__1.0.1.16",
                                             "service_version__1.0"};
    EXPECT_EQ(expected, service.GetTypesList());
    EXPECT_EQ(1u, service.GetMetadataVersion());
    EXPECT_EQ("http://10.0.0.1:8070 http://10.0.0.2:8070", service.GetXAddrsText());
    EXPECT_TRUE(service.GetScopes().empty());
    EXPECT_EQ("", service.GetEndpoint());  // no server, no reference

    // A value with a blank loses only its own entry.
    MaintenanceWSDDService blank(nullptr, "MAINTENANCE", {}, "two words");
    EXPECT_EQ("", blank.GetDescriptionName());
    EXPECT_EQ(7u, blank.GetTypesList().size());
    EXPECT_TRUE(blank.GetXAddrs().empty());
}

TEST(TempArchiveNameTest, Table) {
    const struct {
        const char* name;
        bool matches;
    } cases[] = {
        {"ZELabc123maintenance", true},      {"ZEL___AAAmaintenance", true},
        {"ZELabc123maintenance.zip", false}, {"xZELabc123maintenance", false},
        {"ZELab12maintenance", false},       {"zelabc123maintenance", false},
        {"ZELabc-23maintenance", false},     {"ZELabc1234maintenance", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.matches, MaintenanceApplication::IsTempArchiveName(QString(c.name))) << c.name;
    EXPECT_TRUE(MaintenanceApplication::IsUnfinishedCollectionName(QString(".gathering_aB3xY9")));
    EXPECT_FALSE(MaintenanceApplication::IsUnfinishedCollectionName(QString(".gathering_aB3xY9.zip")));
    EXPECT_FALSE(MaintenanceApplication::IsUnfinishedCollectionName(QString("gathering_aB3xY9")));
}

class PurgeTest : public ::testing::Test {
protected:
    void SetUp() override {
        mDir = mFolder.Path() + "/";
        MaintenanceApplication::SetTempFolderForTests(std::wstring(mDir.begin(), mDir.end()));
        MaintenanceApplication::SetCollectionsFolderForTests(std::wstring(mDir.begin(), mDir.end()));
    }
    void TearDown() override {
        MaintenanceApplication::SetTempFolderForTests(L"/tmp/");
        MaintenanceApplication::SetCollectionsFolderForTests(L"");
    }
    void Touch(const std::string& name) { std::ofstream(mDir + name) << "x"; }
    bool Exists(const std::string& name) { return access((mDir + name).c_str(), F_OK) == 0; }

    const ZelCore::testing::TempDir mFolder{std::string(), "caretakerd_purge"};
    std::string mDir;
};

TEST_F(PurgeTest, DeletesOnlyWholeNameMatches) {
    for (const char* name : {"ZELabc123maintenance", "ZELzzzzzzmaintenance", "ZELabc123maintenance.zip",
                             "xZELabc123maintenance", "ZELab12maintenance", ".gathering_Ab12Cd"})
        Touch(name);
    mkdir((mDir + "ZELdir123maintenance").c_str(), 0700);  // not a regular file

    EXPECT_EQ(2, MaintenanceApplication::PurgeTempArchives());
    EXPECT_FALSE(Exists("ZELabc123maintenance"));
    EXPECT_FALSE(Exists("ZELzzzzzzmaintenance"));
    EXPECT_TRUE(Exists("ZELabc123maintenance.zip"));
    EXPECT_TRUE(Exists("xZELabc123maintenance"));
    EXPECT_TRUE(Exists("ZELab12maintenance"));
    EXPECT_TRUE(Exists("ZELdir123maintenance"));
    EXPECT_TRUE(Exists(".gathering_Ab12Cd"));

    EXPECT_EQ(1, MaintenanceApplication::PurgeUnfinishedCollections());
    EXPECT_FALSE(Exists(".gathering_Ab12Cd"));
    EXPECT_TRUE(Exists("ZELabc123maintenance.zip"));
}

// A name of the purge pattern is no proof the file is ours: another user can
// make one in /tmp.
TEST_F(PurgeTest, DeletesOnlyFilesOfTheServiceUser) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give files to another user";
    const uid_t other = 4242;
    for (const char* name :
         {"ZELother1maintenance", ".gathering_Other1", "ZELmine12maintenance", ".gathering_Mine12"})
        Touch(name);
    ASSERT_EQ(0, chown((mDir + "ZELother1maintenance").c_str(), other, other));
    ASSERT_EQ(0, chown((mDir + ".gathering_Other1").c_str(), other, other));

    EXPECT_EQ(1, MaintenanceApplication::PurgeTempArchives());
    EXPECT_EQ(1, MaintenanceApplication::PurgeUnfinishedCollections());
    EXPECT_TRUE(Exists("ZELother1maintenance"));
    EXPECT_TRUE(Exists(".gathering_Other1"));
    EXPECT_FALSE(Exists("ZELmine12maintenance"));
    EXPECT_FALSE(Exists(".gathering_Mine12"));
}

TEST_F(PurgeTest, MissingFolderDeletesNothing) {
    MaintenanceApplication::SetTempFolderForTests(L"/nonexistent-caretakerd-folder/");
    EXPECT_EQ(0, MaintenanceApplication::PurgeTempArchives());
}

using LockState = InstanceLock::eState;
// Each test in a fresh folder of its own.
class InstanceLockTest : public PurgeTest {};

TEST_F(InstanceLockTest, IsExclusiveWhileHeld) {
    const std::string path = mDir + "caretakerd.lock";
    {
        InstanceLock first(path);
        ASSERT_EQ(LockState::eAcquired, first.State()) << first.Error();
        // flock locks belong to open files: a second open, even in this
        // process, finds it held, as another process would.
        InstanceLock second(path);
        EXPECT_EQ(LockState::eHeldByOther, second.State());
        EXPECT_EQ(getpid(), second.Holder());
    }
    InstanceLock again(path);
    EXPECT_EQ(LockState::eAcquired, again.State()) << "the lock outlived its holder";
}

TEST_F(InstanceLockTest, HeldByAnotherProcess) {
    const std::string path = mDir + "caretakerd.lock";
    int ready[2];
    int release[2];
    ASSERT_EQ(0, pipe(ready));
    ASSERT_EQ(0, pipe(release));
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Only async-signal-safe calls here.
        close(release[1]);
        const int fd = open(path.c_str(), O_RDWR | O_CREAT, 0644);
        const char ok = fd >= 0 && flock(fd, LOCK_EX) == 0 ? '1' : '0';
        if (write(ready[1], &ok, 1) != 1) _exit(1);
        // Holds the lock until the parent closes its end, 10 s at most.
        pollfd end = {release[0], POLLIN, 0};
        _exit(poll(&end, 1, 10000) == 1 ? 0 : 1);
    }
    close(ready[1]);
    close(release[0]);
    char ok = '0';
    ASSERT_EQ(1, read(ready[0], &ok, 1));
    ASSERT_EQ('1', ok);
    {
        InstanceLock lock(path);
        EXPECT_EQ(LockState::eHeldByOther, lock.State());
    }
    close(release[1]);  // the child ends, and its lock with it
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    close(ready[0]);
    InstanceLock after(path);
    EXPECT_EQ(LockState::eAcquired, after.State());
}

TEST_F(InstanceLockTest, FailsWithoutItsFolder) {
    InstanceLock lock(mDir + "missing/caretakerd.lock");
    EXPECT_EQ(LockState::eFailed, lock.State());
    EXPECT_FALSE(lock.Error().empty());
}

TEST_F(InstanceLockTest, FollowsNoLink) {
    Touch("victim");
    ASSERT_EQ(0, symlink((mDir + "victim").c_str(), (mDir + "caretakerd.lock").c_str()));
    InstanceLock lock(mDir + "caretakerd.lock");
    EXPECT_EQ(LockState::eFailed, lock.State());
    EXPECT_EQ("x", [&] {
        std::ifstream in(mDir + "victim");
        std::string text;
        in >> text;
        return text;
    }());
}

}  // namespace
}  // namespace zelmaintenance

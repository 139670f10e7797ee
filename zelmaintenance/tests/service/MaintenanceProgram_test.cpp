// What the program does without a network: announced addresses and
// types, the application's purges and the single-instance lock.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "zelmaintenance/service/InstanceLock.h"
#include "zelmaintenance/service/MaintenanceApplication.h"
#include "zelmaintenance/service/MaintenanceBeacon.h"
#include "zelcore/testing/LogCapture.h"
#include "zelcore/testing/Namespaces.h"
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

// Every blank becomes one underscore, including runs of blanks and trailing ones. Other
// characters, multibyte UTF-8 among them, pass through unchanged.
TEST(DescriptionTest, BlanksBecomeUnderscores) {
    EXPECT_EQ("my_host", DescriptionFromHostName(QString("my host")));
    EXPECT_EQ("a__b_", DescriptionFromHostName(QString("a  b ")));
    EXPECT_EQ("h\xc3\xb6st", DescriptionFromHostName(QString::fromUtf8("h\xc3\xb6st")));
}

// The service lists its types in this fixed order and reports metadata version 1. It joins both
// addresses with one space into a single XAddrs text. With no server given, it has no scopes and
// an empty endpoint.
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

// The application purges /tmp and the collections folder (at start and when
// requests are abandoned at shutdown) and logs each file it cannot delete at
// the record's published position. Runs itself again in a mount namespace
// of its own, with fresh /tmp and /var/opt.
TEST(ApplicationPurgeTest, PurgesItsFoldersAndLogsWhatStays) {
    // The parent branch reruns only this test in a child with its own mount namespace, checks the
    // exit code and the passed line, then returns. Only the child runs the body below, so its
    // tmpfs mounts and remounts never touch the host's folders.
    if (!ZelCore::testing::IsNamespaceChild()) {
        std::string output;
        EXPECT_EQ(0, ZelCore::testing::RunSelfInNamespaces(ZelCore::testing::eMountNamespace,
                                                           "ApplicationPurgeTest.*", &output))
            << output;
        EXPECT_NE(std::string::npos, output.find("[  PASSED  ] 1 test")) << output;
        return;
    }
    // Mounts fresh, empty tmpfs over both roots, so the purges see only files this test creates.
    for (const char* root : {"/tmp", "/var/opt"})
        ASSERT_EQ(0, mount("tmpfs", root, "tmpfs", 0, "mode=0755")) << root;
    const std::string collections = "/var/opt/ZEL/MaintenanceServer/";
    for (const char* folder : {"/var/opt/ZEL", "/var/opt/ZEL/MaintenanceServer"})
        ASSERT_EQ(0, mkdir(folder, 0755)) << folder;
    const auto touch = [](const std::string& path) { std::ofstream(path) << "x"; };
    const auto exists = [](const std::string& path) { return access(path.c_str(), F_OK) == 0; };
    // Two files to purge and two to keep. The test expects the temp name and the .gathering_ entry
    // to be removed, and both .zip files to be left.
    for (const std::string& path :
         {std::string("/tmp/ZELabc123maintenance"), std::string("/tmp/ZELabc123maintenance.zip"),
          collections + "a.zip", collections + ".gathering_Ab12Cd"})
        touch(path);

    // Each purge returns how many files it deleted, one apiece here.
    EXPECT_EQ(1, MaintenanceApplication::PurgeTempFiles());
    EXPECT_EQ(1, MaintenanceApplication::PurgeUnfinishedCollections());
    EXPECT_FALSE(exists("/tmp/ZELabc123maintenance"));
    EXPECT_FALSE(exists(collections + ".gathering_Ab12Cd"));
    EXPECT_TRUE(exists("/tmp/ZELabc123maintenance.zip"));
    EXPECT_TRUE(exists(collections + "a.zip"));

    touch("/tmp/ZELro1234maintenance");
    touch(collections + ".gathering_Ro1234");
    // Remounts read-only after creating the two new files. Both purges then find the files but
    // cannot delete them, so each returns 0.
    for (const char* root : {"/tmp", "/var/opt"})
        ASSERT_EQ(0, mount("tmpfs", root, nullptr, MS_REMOUNT | MS_RDONLY, nullptr)) << root;
    std::vector<ZelCore::testing::LogRecord> records;
    {
        ZelCore::testing::LogCapture log;
        EXPECT_EQ(0, MaintenanceApplication::PurgeTempFiles());
        EXPECT_EQ(0, MaintenanceApplication::PurgeUnfinishedCollections());
        records = log.Records();
    }
    const std::vector<std::string> texts = {
        "File ZELro1234maintenance could not be deleted: Could not delete the file "
        "'/tmp/ZELro1234maintenance'.",
        "File .gathering_Ro1234 could not be deleted: Could not delete the file "
        "'/var/opt/ZEL/MaintenanceServer/.gathering_Ro1234'."};
    // Exactly one record per file left, temp file first. Every record, the collections one
    // included, must carry the same level, code, module, file, line and PurgeTempFiles as its
    // function.
    ASSERT_EQ(texts.size(), records.size());
    for (size_t i = 0; i < texts.size(); ++i) {
        EXPECT_EQ(texts[i], records[i].text);
        EXPECT_EQ(2, records[i].level);
        EXPECT_EQ(0, records[i].code);
        EXPECT_EQ("webservice : request", records[i].module);
        EXPECT_EQ("MaintenanceApplication", records[i].file);
        EXPECT_EQ(64, records[i].line);
        EXPECT_EQ("PurgeTempFiles", records[i].function);
    }
}

// Each test in a fresh folder of its own.
class InstanceLockTest : public ::testing::Test {
protected:
    void Touch(const std::string& name) { std::ofstream(mDir + name) << "x"; }

    // Each test gets its own TempDir through its fixture instance. mDir can be built from it only
    // because mFolder is declared, and so initialized, first.
    const ZelCore::testing::TempDir mFolder{std::string(), "caretakerd_lock"};
    const std::string mDir = mFolder.Path() + "/";
};

using LockState = InstanceLock::eState;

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
    // Leaving the block destroyed both locks, so the lock file is free again.
    InstanceLock again(path);
    EXPECT_EQ(LockState::eAcquired, again.State()) << "the lock outlived its holder";
}

// The child takes the lock, reports through ready, then waits on release. The child must close
// release[1]. Otherwise its own copy would keep the pipe open, and poll would wait the full 10 s
// after the parent closes its end.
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
        // Sends '1' only if both the open and the exclusive flock succeed.
        const char ok = fd >= 0 && flock(fd, LOCK_EX) == 0 ? '1' : '0';
        if (write(ready[1], &ok, 1) != 1) _exit(1);
        // Holds the lock until the parent closes its end, 10 s at most.
        pollfd end = {release[0], POLLIN, 0};
        _exit(poll(&end, 1, 10000) == 1 ? 0 : 1);
    }
    close(ready[1]);
    close(release[0]);
    char ok = '0';
    // Blocks until the child reports, so the lock is held before the parent tries to take it.
    ASSERT_EQ(1, read(ready[0], &ok, 1));
    ASSERT_EQ('1', ok);
    {
        InstanceLock lock(path);
        EXPECT_EQ(LockState::eHeldByOther, lock.State());
    }
    close(release[1]);  // the child ends, and its lock with it
    int status = 0;
    // Reaps the child. Its exit closed its descriptor and so released the flock, which lets the
    // next lock succeed.
    ASSERT_EQ(child, waitpid(child, &status, 0));
    close(ready[0]);
    InstanceLock after(path);
    EXPECT_EQ(LockState::eAcquired, after.State());
}

// A missing parent folder is not created. The state is eFailed and the error is non-empty.
TEST_F(InstanceLockTest, FailsWithoutItsFolder) {
    InstanceLock lock(mDir + "missing/caretakerd.lock");
    EXPECT_EQ(LockState::eFailed, lock.State());
    EXPECT_FALSE(lock.Error().empty());
}

// A symlink at the lock path makes the lock fail instead of opening its target. The victim file
// still reads x afterward.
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

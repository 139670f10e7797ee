/*
 * Checks on Linux that a ScopedFsIdentity, while it lives, makes file access on the calling thread
 * run with a given uid's filesystem uid, gid and groups. It also checks that leaving its scope,
 * whether by return or by exception, gives root's back. Each test reads the identity back through
 * setfsuid, setfsgid and getgroups, and probes access by opening fixture files. The fixture needs
 * root on the host and skips otherwise. A derived fixture lays out links, a loop, and shared and
 * sticky folders, and a parameter table fixes what PathController returns for each path.
 */
#include "zelmaintenance/service/ScopedFsIdentity.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/fsuid.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "zelmaintenance/tests/service/FixtureRoots.h"

namespace zelmaintenance {
namespace {

const uid_t kHarbor = zeltest::kProductUser;
// Two probe files: the tests expect harbor to be refused the first with EACCES and to open the
// second, while root opens both.
const std::string kRootOnlyFile = std::string(zeltest::kRootOnly) + "Kestle/secret.conf";
const std::string kHarborFile = std::string(zeltest::kProductUserZel) + "Kestle/agent.conf";

// Asks getgroups for the count first, then fills the vector, and the resize drops any slack if the
// list shrank between the two calls.
std::vector<gid_t> Groups() {
    std::vector<gid_t> groups(static_cast<size_t>(::getgroups(0, nullptr)));
    groups.resize(static_cast<size_t>(::getgroups(static_cast<int>(groups.size()), groups.data())));
    return groups;
}

// setfsuid and setfsgid return the previous id even when they refuse a change, and -1 is refused,
// so these read the thread's filesystem ids without changing them.
uid_t FsUid() { return static_cast<uid_t>(::setfsuid(static_cast<uid_t>(-1))); }
gid_t FsGid() { return static_cast<gid_t>(::setfsgid(static_cast<gid_t>(-1))); }

// 0 when the file opens for reading, else the errno of the attempt.
int OpenError(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno;
    ::close(fd);
    return 0;
}

class ScopedFsIdentityTest : public zeltest::StandardFixtureTest {
protected:
    void SetUp() override {
        StandardFixtureTest::SetUp();
        // Stops here when the base fixture skipped or failed, so nothing below runs against a
        // fixture that was not built.
        if (IsSkipped() || HasFatalFailure()) return;
        if (!zeltest::CanActAsProductUser()) GTEST_SKIP() << zeltest::kNeedsHostRoot;
        zeltest::BuildProductUserFixture();
    }
};

// The kernel keeps credentials per thread: while one thread reads as harbor,
// another keeps root's access, groups and identity.
TEST_F(ScopedFsIdentityTest, OnlyTheCallingThreadTakesTheIdentity) {
    const std::vector<gid_t> rootGroups = Groups();
    // The dumpable flag is process-wide and the kernel may reset it when a filesystem id changes,
    // so the test checks at its end that the flag is as it began.
    const int dumpable = ::prctl(PR_GET_DUMPABLE);
    std::mutex mutex;
    std::condition_variable changed;
    int stage = 0;  // 1: the reader holds harbor's identity; 2: the main thread has looked
    // advance and await form a handshake on stage. await gives up after ten seconds and returns
    // false, so a stuck thread fails the test instead of hanging it.
    auto advance = [&](int to) {
        std::lock_guard<std::mutex> lock(mutex);
        stage = to;
        changed.notify_all();
    };
    auto await = [&](int at) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(10), [&] { return stage >= at; });
    };

    // Each starting value differs from the one expected (-1 for the open results, 0 for the uid
    // inside and 1 after), so a result the reader never wrote fails its check.
    int asHarborRootFile = -1, asHarborOwnFile = -1, afterRootFile = -1;
    uid_t insideUid = 0, afterUid = 1;
    gid_t insideGid = 0, afterGid = 1;
    std::vector<gid_t> insideGroups, afterGroups;
    std::thread reader([&] {
        {
            const ScopedFsIdentity identity(kHarbor);
            asHarborRootFile = OpenError(kRootOnlyFile);
            asHarborOwnFile = OpenError(kHarborFile);
            insideUid = FsUid();
            insideGid = FsGid();
            insideGroups = Groups();
            advance(1);
            // Holding the identity until stage 2 keeps it in force while the main thread checks
            // its own access and ids.
            await(2);
        }
        // The identity's destructor has run by here, so these show what the same thread gets back
        // afterwards.
        afterRootFile = OpenError(kRootOnlyFile);
        afterUid = FsUid();
        afterGid = FsGid();
        afterGroups = Groups();
    });
    ASSERT_TRUE(await(1));
    // While the reader is refused this file, root's thread still opens it, which shows the change
    // did not spread to other threads.
    EXPECT_EQ(0, OpenError(kRootOnlyFile));
    EXPECT_EQ(0, OpenError(kHarborFile));
    EXPECT_EQ(0u, FsUid());
    EXPECT_EQ(0u, FsGid());
    EXPECT_EQ(rootGroups, Groups());
    advance(2);
    reader.join();

    EXPECT_EQ(EACCES, asHarborRootFile);
    EXPECT_EQ(0, asHarborOwnFile);
    EXPECT_EQ(kHarbor, insideUid);
    EXPECT_EQ(1500u, insideGid);
    EXPECT_EQ(std::vector<gid_t>{1500}, insideGroups);
    EXPECT_EQ(0, afterRootFile);
    EXPECT_EQ(0u, afterUid);
    EXPECT_EQ(0u, afterGid);
    EXPECT_EQ(rootGroups, afterGroups);
    EXPECT_EQ(dumpable, ::prctl(PR_GET_DUMPABLE));
}

TEST_F(ScopedFsIdentityTest, AnExceptionRestoresRootsIdentity) {
    const std::vector<gid_t> rootGroups = Groups();
    try {
        // The throw leaves this scope by unwinding, which runs the destructor. A failed ASSERT
        // here leaves by returning and also runs it.
        const ScopedFsIdentity identity(kHarbor);
        ASSERT_EQ(EACCES, OpenError(kRootOnlyFile));
        throw std::runtime_error("walk failed");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(0, OpenError(kRootOnlyFile));
    EXPECT_EQ(0u, FsUid());
    EXPECT_EQ(rootGroups, Groups());
}

// A uid without an account gets no group of root's either.
TEST_F(ScopedFsIdentityTest, UnknownUserGetsNoGroup) {
    // Root writes the file, and 0640 lets only its owner and its group read it, so 7777 could open
    // it only through a group of root's.
    zeltest::WriteFile("/var/opt/groupread.conf", "root group\n");
    ASSERT_EQ(0, ::chmod("/var/opt/groupread.conf", 0640));
    // The identity lasts to the end of the test body, so every check below runs under uid 7777.
    const ScopedFsIdentity identity(7777);
    EXPECT_EQ(7777u, FsUid());
    EXPECT_EQ(65534u, FsGid());
    EXPECT_TRUE(Groups().empty());
    EXPECT_EQ(EACCES, OpenError("/var/opt/groupread.conf"));
}

TEST_F(ScopedFsIdentityTest, RootChangesNothing) {
    const std::vector<gid_t> rootGroups = Groups();
    // Uid 0 must leave both access and the group list as root had them.
    const ScopedFsIdentity identity(0);
    EXPECT_EQ(0, OpenError(kRootOnlyFile));
    EXPECT_EQ(rootGroups, Groups());
}

struct ControllerCase {
    const char* path;
    uid_t controller;
};

class PathControllerTest : public ScopedFsIdentityTest, public ::testing::WithParamInterface<ControllerCase> {
protected:
    void SetUp() override {
        ScopedFsIdentityTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        zeltest::MakeDirs("/var/opt/ZEL/logwatched/BrixLog1");
        // Root's own links: to a folder of root's and into harbor's home.
        ASSERT_EQ(0, ::symlink("/var/opt/ZEL", "/var/opt/rootlink"));
        // The link is relative, so it resolves from /var/opt: two levels up to /, then into
        // /home/harbor/.ZEL.
        ASSERT_EQ(0, ::symlink("../../home/harbor/.ZEL", "/var/opt/intohome"));
        // A link of harbor's in a folder of root's.
        ASSERT_EQ(0, ::symlink("/var/opt/ZEL", "/var/opt/harborlink"));
        // lchown changes the owner of the link itself, not of /var/opt/ZEL that it points to.
        ASSERT_EQ(0, ::lchown("/var/opt/harborlink", kHarbor, kHarbor));
        // A folder of root's inside harbor's home.
        zeltest::MakeDirs("/home/harbor/.ZEL/rootmade");
        // The link points to itself, so resolving it cannot end.
        ASSERT_EQ(0, ::symlink("/var/opt/loop", "/var/opt/loop"));
        // A folder of root's that harbor's group can write to, and a sticky
        // one that everybody can.
        zeltest::MakeDirs("/var/opt/shared/rootmade");
        zeltest::MakeDirs("/var/opt/shared/own");
        ASSERT_EQ(0, ::chown("/var/opt/shared/own", kHarbor, kHarbor));
        // Root keeps the folder, but with harbor's group and mode 0775 that group can create,
        // remove and rename entries in it.
        ASSERT_EQ(0, ::chown("/var/opt/shared", 0, kHarbor));
        ASSERT_EQ(0, ::chmod("/var/opt/shared", 0775));
        zeltest::MakeDirs("/var/opt/sticky/rootmade");
        // Mode 01777 lets anyone create entries here, while the sticky bit lets only an entry's
        // owner, or the folder's owner, remove or rename it.
        ASSERT_EQ(0, ::chmod("/var/opt/sticky", 01777));
    }
};

TEST_P(PathControllerTest, IsTheFirstOwnerOtherThanRoot) {
    EXPECT_EQ(GetParam().controller, PathController(GetParam().path)) << GetParam().path;
}

// In the expected values, trailing slashes and missing components change nothing, and links and ..
// are followed to their target. A link owned by harbor counts as harbor's even though it points at
// root's folder. The group-writable shared folder and a missing name in the sticky one expect
// 65534, while root's entry in the sticky folder stays 0.
INSTANTIATE_TEST_SUITE_P(Paths, PathControllerTest,
                         ::testing::Values(ControllerCase{"/var/opt/ZEL/logwatched/BrixLog1", 0},
                                           ControllerCase{"/var/opt/ZEL/logwatched/BrixLog1/", 0},
                                           ControllerCase{"/var/opt/rootlink/logwatched", 0},
                                           ControllerCase{"/var/opt/ZEL/missing/deeper", 0},
                                           ControllerCase{"/var/opt/loop/x", 0},
                                           ControllerCase{"/home/harbor/.ZEL/Kestle/", kHarbor},
                                           ControllerCase{"/home/harbor/.ZEL/rootmade", kHarbor},
                                           ControllerCase{"/home/harbor/.ZEL/missing", kHarbor},
                                           ControllerCase{"/var/opt/intohome/Kestle", kHarbor},
                                           ControllerCase{"/var/opt/harborlink/logwatched", kHarbor},
                                           ControllerCase{"/var/opt/ZEL/../../../home/harbor", kHarbor},
                                           ControllerCase{"/var/opt/shared", 0},
                                           ControllerCase{"/var/opt/shared/own/x", kHarbor},
                                           ControllerCase{"/var/opt/shared/rootmade", 65534},
                                           ControllerCase{"/var/opt/shared/missing", 65534},
                                           ControllerCase{"/var/opt/sticky/rootmade", 0},
                                           ControllerCase{"/var/opt/sticky/missing", 65534}));

}  // namespace
}  // namespace zelmaintenance

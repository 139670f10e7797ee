// The collections folder's own files: the names the store makes, the
// patterns its purges recognise them by, deletion and the purges, which
// delete only what is the service's and never follow a link.
#include "zelmaintenance/service/CollectionStore.h"

#include <QString>

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "zelmaintenance/tests/service/FixtureRoots.h"
#include "zelcore/testing/Namespaces.h"
#include "zelcore/testing/TempDir.h"

namespace zelmaintenance {
namespace {

// When the path has no '/', rfind returns npos and npos + 1 wraps to 0, so the whole string comes
// back: "a.zip" gives "a.zip".
std::string BaseName(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// The cases show the accepted shapes. A temporary archive is "ZEL", exactly six letters, digits or
// underscores, then "maintenance"; five or seven characters, a hyphen, lower case, a prefix or a
// suffix all fail. An unfinished collection is ".gathering_" followed by exactly six letters or
// digits.
TEST(CollectionStoreNames, PurgePatternsMatchWholeNamesOnly) {
    const struct {
        const char* name;
        bool temp;
        bool unfinished;
    } cases[] = {
        {"ZELabc123maintenance", true, false},      {"ZEL___AAAmaintenance", true, false},
        {"ZELabc123maintenance.zip", false, false}, {"xZELabc123maintenance", false, false},
        {"ZELab12maintenance", false, false},       {"zelabc123maintenance", false, false},
        {"ZELabc-23maintenance", false, false},     {"ZELabc1234maintenance", false, false},
        {".gathering_aB3xY9", false, true},         {".gathering_aB3xY9.zip", false, false},
        {"gathering_aB3xY9", false, false},         {".gathering_aB3xY", false, false},
        {"x.gathering_aB3xY9", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.temp, IsTempArchiveName(QString(c.name))) << c.name;
        EXPECT_EQ(c.unfinished, IsUnfinishedCollectionName(QString(c.name))) << c.name;
    }
}

// What the store makes, its purges recognise: a temporary archive in /tmp
// (a tmpfs of the test's own) and a hidden copy in the collections folder.
TEST(CollectionStoreNames, MadeNamesAreThoseThePurgesRemove) {
    if (!zeltest::InPrivateMountNamespace()) GTEST_SKIP() << "no mount namespace of the test's own";
    const zeltest::ScopedProductionRoots roots;
    ASSERT_TRUE(roots.Ok());
    EXPECT_EQ("/tmp/", TempArchiveFolder());

    // Two calls in a row must give distinct names, so a second archive never overwrites the first.
    const std::string a = NewTempArchive();
    const std::string b = NewTempArchive();
    EXPECT_NE(a, b);
    for (const std::string& name : {a, b}) {
        EXPECT_EQ(25u, name.size());
        EXPECT_EQ(0u, name.find("/tmp/ZEL"));
        EXPECT_EQ(14u, name.find("maintenance"));
        EXPECT_TRUE(IsTempArchiveName(QString::fromStdString(BaseName(name)))) << name;
        struct stat st;
        ASSERT_EQ(0, stat(name.c_str(), &st));
        // The archive exists at once as an empty file that only its owner can read or write, so
        // the name is taken before anything is written into it.
        EXPECT_EQ(0600u, st.st_mode & 0777);
        EXPECT_EQ(0, st.st_size);
    }

    const std::string dir = "/var/opt/ZEL/MaintenanceServer/";
    zeltest::MakeDirs(dir);
    std::ofstream(a) << "archive";
    const std::string hidden = CopyToHiddenFile(a, dir);
    EXPECT_EQ(dir, hidden.substr(0, dir.size()));
    EXPECT_EQ(0u, BaseName(hidden).find(".gathering_"));
    EXPECT_TRUE(IsUnfinishedCollectionName(QString::fromStdString(BaseName(hidden)))) << hidden;
    EXPECT_EQ("archive", zeltest::ReadFile(hidden));

    // Both a and b were made by NewTempArchive, hence 2. The single hidden copy gives 1, and
    // afterwards the collections folder must be empty.
    EXPECT_EQ(2, PurgeTempArchives(TempArchiveFolder(), nullptr));
    EXPECT_EQ(1, CollectionStore(dir).PurgeUnfinishedCollections(nullptr));
    EXPECT_FALSE(zeltest::Exists(a));
    EXPECT_FALSE(zeltest::Exists(b));
    EXPECT_TRUE(zeltest::ListDir(dir).empty());
}

class CollectionStoreFolderTest : public ::testing::Test {
protected:
    // Writing "x" leaves a regular, non-empty file under the name.
    void Touch(const std::string& name) { std::ofstream(mDir + name) << "x"; }
    // lstat does not follow links, so a link counts as present even when its target is gone, and
    // nothing behind it is looked at.
    bool Exists(const std::string& name) {
        struct stat st;
        return lstat((mDir + name).c_str(), &st) == 0;
    }
    // Collects the files a purge could not delete.
    PurgeFailure Failures() {
        // Reports are appended in the order they arrive. The lambda holds this, so it must not
        // outlive the fixture.
        return [this](const std::string& name, const std::string& reason) {
            mFailed.emplace_back(name, reason);
        };
    }

    // mDir is initialised from mFolder, so mFolder must stay declared before it.
    const ZelCore::testing::TempDir mFolder{std::string(), "caretakerd_store"};
    const std::string mDir = mFolder.Path() + "/";
    std::vector<std::pair<std::string, std::string>> mFailed;
};

using PurgeTest = CollectionStoreFolderTest;

TEST_F(PurgeTest, DeletesOnlyWholeNameMatches) {
    for (const char* name : {"ZELabc123maintenance", "ZELzzzzzzmaintenance", "ZELabc123maintenance.zip",
                             "xZELabc123maintenance", "ZELab12maintenance", ".gathering_Ab12Cd"})
        Touch(name);
    // A directory with a matching name must survive, since only regular files are purged.
    mkdir((mDir + "ZELdir123maintenance").c_str(), 0700);  // not a regular file

    // Of the six names touched, only the two whole-name matches of the temporary pattern go. The
    // hidden collection is left for the second purge.
    EXPECT_EQ(2, PurgeTempArchives(mDir, Failures()));
    EXPECT_FALSE(Exists("ZELabc123maintenance"));
    EXPECT_FALSE(Exists("ZELzzzzzzmaintenance"));
    EXPECT_TRUE(Exists("ZELabc123maintenance.zip"));
    EXPECT_TRUE(Exists("xZELabc123maintenance"));
    EXPECT_TRUE(Exists("ZELab12maintenance"));
    EXPECT_TRUE(Exists("ZELdir123maintenance"));
    EXPECT_TRUE(Exists(".gathering_Ab12Cd"));

    // This purge removes only the hidden ".gathering_" file and leaves the finished archive.
    // Neither purge may report a failure.
    EXPECT_EQ(1, CollectionStore(mDir).PurgeUnfinishedCollections(Failures()));
    EXPECT_FALSE(Exists(".gathering_Ab12Cd"));
    EXPECT_TRUE(Exists("ZELabc123maintenance.zip"));
    EXPECT_TRUE(mFailed.empty());
}

// A name of the purge pattern is no proof the file is ours: another user can
// make one in /tmp.
TEST_F(PurgeTest, DeletesOnlyFilesOfTheServiceUser) {
    if (!ZelCore::testing::IsHostRoot()) GTEST_SKIP() << "needs root to give files to another user";
    const uid_t other = 4242;
    for (const char* name :
         {"ZELother1maintenance", ".gathering_Other1", "ZELmine12maintenance", ".gathering_Mine12"})
        Touch(name);
    // Only the "other" pair is handed to another owner. Each purge must therefore skip that file
    // and delete just the file still owned by this process, giving 1 each.
    ASSERT_EQ(0, chown((mDir + "ZELother1maintenance").c_str(), other, other));
    ASSERT_EQ(0, chown((mDir + ".gathering_Other1").c_str(), other, other));

    EXPECT_EQ(1, PurgeTempArchives(mDir, Failures()));
    EXPECT_EQ(1, CollectionStore(mDir).PurgeUnfinishedCollections(Failures()));
    EXPECT_TRUE(Exists("ZELother1maintenance"));
    EXPECT_TRUE(Exists(".gathering_Other1"));
    EXPECT_FALSE(Exists("ZELmine12maintenance"));
    EXPECT_FALSE(Exists(".gathering_Mine12"));
}

// Links of the purged names are neither deleted nor followed: what they
// name, even a file of the pattern, stays.
TEST_F(PurgeTest, FollowsNoLinks) {
    const ZelCore::testing::TempDir elsewhere(std::string(), "caretakerd_target");
    const std::string target = elsewhere / "ZELtgt123maintenance";
    const std::string hiddenTarget = elsewhere / ".gathering_Tgt123";
    std::ofstream(target) << "x";
    std::ofstream(hiddenTarget) << "x";
    // Both links carry names that fit the patterns, and their targets lie outside the purged
    // folder.
    ASSERT_EQ(0, symlink(target.c_str(), (mDir + "ZELlnk123maintenance").c_str()));
    ASSERT_EQ(0, symlink(hiddenTarget.c_str(), (mDir + ".gathering_Lnk123").c_str()));

    // Zero deletions from each purge: links are not regular files, so they are neither removed nor
    // resolved.
    EXPECT_EQ(0, PurgeTempArchives(mDir, Failures()));
    EXPECT_EQ(0, CollectionStore(mDir).PurgeUnfinishedCollections(Failures()));
    EXPECT_TRUE(Exists("ZELlnk123maintenance"));
    EXPECT_TRUE(Exists(".gathering_Lnk123"));
    // access follows the links' targets, proving the files behind them still exist.
    EXPECT_EQ(0, access(target.c_str(), F_OK));
    EXPECT_EQ(0, access(hiddenTarget.c_str(), F_OK));
}

TEST_F(PurgeTest, MissingFolderDeletesNothing) {
    // A folder that does not exist yields zero deletions and no failure reports.
    EXPECT_EQ(0, PurgeTempArchives("/nonexistent-caretakerd-folder/", Failures()));
    EXPECT_EQ(0, CollectionStore("/nonexistent-caretakerd-folder").PurgeUnfinishedCollections(Failures()));
    // No folder is no folder, never the root folder.
    EXPECT_EQ(0, CollectionStore("").PurgeUnfinishedCollections(Failures()));
    EXPECT_TRUE(mFailed.empty());
}

// The cases run in order, so the second "a.zip" finds the file already deleted and gets
// dr_missing.
TEST_F(CollectionStoreFolderTest, DeleteRemovesRegularFilesAndNothingElse) {
    const ZelCore::testing::TempDir elsewhere(std::string(), "caretakerd_target");
    const std::string outside = elsewhere / "secret.zip";
    std::ofstream(outside) << "secret";
    Touch("a.zip");
    Touch("notes.txt");
    Touch(".x.zip");
    mkdir((mDir + "sub").c_str(), 0700);
    Touch("sub/inner.zip");
    ASSERT_EQ(0, symlink(outside.c_str(), (mDir + "link.zip").c_str()));

    const CollectionStore store(mDir);
    const struct {
        std::string name;
        CollectionStore::eDeleteResult result;
        // Files that must stay are checked after the loop, because the link and the subdirectory
        // are expected to remain.
        bool gone;  // nothing stands at the name afterwards
    } cases[] = {
        {"a.zip", CollectionStore::dr_deleted, true},
        {"notes.txt", CollectionStore::dr_deleted, true},  // whatever the extension
        {".x.zip", CollectionStore::dr_deleted, true},
        {"a.zip", CollectionStore::dr_missing, true},
        {"missing.zip", CollectionStore::dr_missing, true},
        {"link.zip", CollectionStore::dr_not_collection, false},
        {"sub", CollectionStore::dr_not_collection, false},
        {"", CollectionStore::dr_invalid_name, false},
        {".", CollectionStore::dr_invalid_name, false},
        {"..", CollectionStore::dr_invalid_name, false},
        {"sub/inner.zip", CollectionStore::dr_invalid_name, false},
        {"../" + BaseName(elsewhere.Path()) + "/secret.zip", CollectionStore::dr_invalid_name, false},
        {outside, CollectionStore::dr_invalid_name, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.result, store.Delete(c.name)) << c.name;
        if (c.gone) {
            EXPECT_FALSE(Exists(c.name)) << c.name;
        }
    }
    EXPECT_TRUE(Exists("link.zip"));
    EXPECT_TRUE(Exists("sub/inner.zip"));
    // The link's target keeps its contents, so Delete neither removed nor followed the link.
    EXPECT_EQ("secret", zeltest::ReadFile(outside));
}

// On a read-only file system nothing can be deleted: Delete says so, and a
// purge tells each file it could not delete (the application logs it).
TEST_F(CollectionStoreFolderTest, UndeletableFilesAreReported) {
    if (!zeltest::InPrivateMountNamespace()) GTEST_SKIP() << "no mount namespace of the test's own";
    // A tmpfs of its own over the test folder can be remounted read-only without touching any
    // other file system.
    ASSERT_EQ(0, mount("tmpfs", mFolder.Path().c_str(), "tmpfs", 0, "size=1m,mode=0755"));
    struct Unmount {
        std::string path;
        ~Unmount() { umount(path.c_str()); }
    } unmount{mFolder.Path()};
    Touch("ZELabc123maintenance");
    Touch(".gathering_Ab12Cd");
    Touch("a.zip");
    // The files are made first; remounting read-only afterwards makes every deletion fail.
    ASSERT_EQ(0, mount("tmpfs", mFolder.Path().c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr));

    const CollectionStore store(mDir);
    EXPECT_EQ(CollectionStore::dr_failed, store.Delete("a.zip"));
    EXPECT_EQ(0, PurgeTempArchives(mDir, Failures()));
    EXPECT_EQ(0, store.PurgeUnfinishedCollections(Failures()));
    // Exactly two reports: one from each purge, in call order. "a.zip" fits neither pattern, so no
    // purge ever tries to delete it.
    ASSERT_EQ(2u, mFailed.size());
    EXPECT_EQ("ZELabc123maintenance", mFailed[0].first);
    EXPECT_EQ("Could not delete the file '" + mDir + "ZELabc123maintenance'.", mFailed[0].second);
    EXPECT_EQ(".gathering_Ab12Cd", mFailed[1].first);
    for (const char* name : {"ZELabc123maintenance", ".gathering_Ab12Cd", "a.zip"})
        EXPECT_TRUE(Exists(name)) << name;
    // Without a listener the purge still goes on.
    EXPECT_EQ(0, PurgeTempArchives(mDir, nullptr));
}

}  // namespace
}  // namespace zelmaintenance

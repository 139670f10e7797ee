#include "zelmaintenance/service/CollectionNames.h"
#include "zelmaintenance/service/CollectionStore.h"

#include <QRegExp>
#include <QString>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "zelcore/testing/TempDir.h"

namespace zelmaintenance {
namespace {

TEST(CollectionNames, OnlyBareNamesAreAccepted) {
    struct Case {
        std::string name;
        bool accepted;
    };
    const Case cases[] = {
        {"gathered_logs_h_20140301-100000.zip", true},
        {"a.ZIP", true},
        {".x.zip", true},
        {"..zip", true},
        {"", false},
        {".", false},
        {"..", false},
        {"../x.zip", false},
        {"sub/inner.zip", false},
        {"/etc/passwd", false},
        {"x.zip/", false},
        {std::string("x.zip\0../y", 10), false},
    };
    for (const Case& c : cases) EXPECT_EQ(c.accepted, IsBareCollectionName(c.name)) << c.name;
}

// Under umask 000 a folder made with mkdir's 0777 would let any user swap a
// collection for a link; every folder made is 0755, what exists is left.
TEST(CollectionNames, CollectionsFolderIsMadeWithMode0755WhateverTheUmask) {
    const ZelCore::testing::TempDir base(std::string(), "zelfolder");
    ASSERT_EQ(0, ::chmod(base.Path().c_str(), 0750));
    const std::string& root = base.Path();
    const mode_t old = ::umask(0);
    const bool made = MakeCollectionsFolder(root + "/ZEL/MaintenanceServer/");
    const bool again = MakeCollectionsFolder(root + "/ZEL/MaintenanceServer/");
    ::umask(old);
    EXPECT_TRUE(made);
    EXPECT_TRUE(again);
    struct stat st;
    for (const std::string& folder : {root + "/ZEL", root + "/ZEL/MaintenanceServer"}) {
        ASSERT_EQ(0, ::lstat(folder.c_str(), &st)) << folder;
        EXPECT_TRUE(S_ISDIR(st.st_mode)) << folder;
        EXPECT_EQ(0755u, st.st_mode & 07777) << folder;
    }
    ASSERT_EQ(0, ::lstat(root.c_str(), &st));
    EXPECT_EQ(0750u, st.st_mode & 07777);

    // A file where a folder belongs is an error, not a folder.
    ASSERT_EQ(0, ::close(::open((root + "/file").c_str(), O_CREAT | O_WRONLY, 0600)));
    EXPECT_FALSE(MakeCollectionsFolder(root + "/file/"));
}

TEST(CollectionNames, ClientDestination) {
    EXPECT_EQ("C:\\logs\\a.zip", ClientDestination("C:\\logs\\", "a.zip"));
    EXPECT_EQ("/home/me/a.zip", ClientDestination("/home/me/", "a.zip"));
    EXPECT_EQ("/home/me/a.zip", ClientDestination("/home/me", "a.zip"));
    EXPECT_EQ("/a.zip", ClientDestination("", "a.zip"));
}

TEST(CollectionNames, ArchiveNameCarriesHostAndLocalTime) {
    const QString name = QString::fromStdString(NewCollectionName("myhost"));
    EXPECT_TRUE(QRegExp("gathered_logs_myhost_\\d{8}-\\d{6}\\.zip").exactMatch(name)) << name.toStdString();
}

// A finished archive goes in under its name, a taken name gets the next
// number, and the caller learns the name and path used; the temporary file
// is gone afterwards.
TEST(CollectionStore, StoresUnderFreeNumberedNames) {
    char dirName[] = "/tmp/zelstoreXXXXXX";
    ASSERT_NE(nullptr, ::mkdtemp(dirName));
    const std::string dir = dirName;
    const CollectionStore store(dir);
    EXPECT_EQ(dir + "/", store.Folder());
    EXPECT_EQ(dir + "/a.zip", store.PathOf("a.zip"));
    const std::vector<std::string> expected = {"a.zip", "a_2.zip", "a_3.zip"};
    for (const std::string& name : expected) {
        const std::string temp = NewTempArchive();
        std::ofstream(temp) << name;
        StoredCollection stored;
        ASSERT_TRUE(store.Store(temp, "a.zip", &stored)) << name;
        EXPECT_EQ(name, stored.name);
        EXPECT_EQ(dir + "/" + name, stored.path);
        EXPECT_EQ(cfk_missing, CollectionFileKind(temp));
        EXPECT_EQ(static_cast<long long>(name.size()), CollectionFileSize(stored.path));
    }
    std::vector<std::string> listed;
    ASSERT_TRUE(store.List(listed));
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(expected, listed);
    for (const std::string& name : listed) ::unlink(store.PathOf(name).c_str());
    ::rmdir(dirName);
    // No folder must never turn into the root folder.
    EXPECT_EQ("", CollectionStore("").Folder());
}

}  // namespace
}  // namespace zelmaintenance

/*
 * Checks the path queries, folder creation, folder listings and folder totals of FileOperations
 * against real entries made in a fresh TempDir, and where possible against the shell tools
 * findmnt, find and date. The Listing fixture builds one shared set of files, hidden files, links
 * and a subfolder before each of its tests. These tests compare the Read, ReadFiles, ReadDirs,
 * ReadF, ReadD, ReadRegularFiles and VisitRegularFiles results with each other and with expected
 * lists, across every mix of the hidden, links and sorted flags.
 */
#include "lodestone/FileOperations.h"
#include "lodestone/Utilities.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <sstream>

#include "lodestone/tests/TestHelpers.h"

using lodestone::FileOperations;
using lodestone_test::TempDir;
using lodestone_test::W;
using lodestone_test::WriteFile;

namespace {

// Passes each name through W in the given order, so an empty list gives an empty vector.
std::vector<std::wstring> Ws(std::initializer_list<const char*> names) {
    std::vector<std::wstring> out;
    for (const char* n : names) out.push_back(W(n));
    return out;
}

// Builds a five-byte file, a folder, a link to the folder and a link to nothing, then checks each
// query against each kind of entry.
TEST(FileQueries, Table) {
    TempDir dir;
    WriteFile(dir / "file", "12345");
    mkdir((dir / "folder").c_str(), 0755);
    ASSERT_EQ(symlink((dir / "folder").c_str(), (dir / "folderlink").c_str()), 0);
    ASSERT_EQ(symlink((dir / "missing").c_str(), (dir / "dangling").c_str()), 0);
    const std::wstring d = W(dir.Path());

    EXPECT_TRUE(FileOperations::IsDirectory(L"/"));
    EXPECT_TRUE(FileOperations::IsDirectory(d + L"/folder/"));
    EXPECT_TRUE(FileOperations::IsDirectory(d + L"/folder"));
    // IsDirectory does not follow the link and reports false, while CheckD follows it to the
    // folder and reports true.
    EXPECT_FALSE(FileOperations::IsDirectory(d + L"/folderlink"));
    EXPECT_TRUE(FileOperations::CheckD(d + L"/folderlink"));
    EXPECT_FALSE(FileOperations::CheckD(d + L"/file"));
    EXPECT_TRUE(FileOperations::IsFile(d + L"/file"));
    EXPECT_FALSE(FileOperations::IsFile(d + L"/folder"));
    // Exists follows the link and so calls a dangling one missing, while IsLink still sees the
    // link itself.
    EXPECT_FALSE(FileOperations::Exists(d + L"/dangling"));
    EXPECT_TRUE(FileOperations::IsLink(d + L"/dangling"));
    // A trailing slash still leaves the link reported as a link.
    EXPECT_TRUE(FileOperations::IsLink(d + L"/folderlink/"));
    EXPECT_FALSE(FileOperations::IsLink(d + L"/folder"));
    EXPECT_FALSE(FileOperations::IsLink(L"/"));
    EXPECT_TRUE(FileOperations::Exists(d + L"/folder"));
    EXPECT_EQ(FileOperations::SizeOfFile(d + L"/file"), 5);
    // The two size queries report a missing file differently: SizeOfFile gives -1 and SizeF gives
    // 0.
    EXPECT_EQ(FileOperations::SizeOfFile(d + L"/missing"), -1);
    EXPECT_EQ(FileOperations::SizeF(d + L"/missing"), 0u);
    EXPECT_EQ(FileOperations::SizeF(d + L"/file"), 5u);
    // A path that does not exist counts as read-only.
    EXPECT_TRUE(FileOperations::IsReadOnly(d + L"/missing"));
    EXPECT_FALSE(FileOperations::IsReadOnly(d + L"/file"));
    // The dot at the start of the last name decides this, and a trailing slash does not hide it.
    EXPECT_TRUE(FileOperations::IsHidden(L"/var/.cache/"));
    EXPECT_FALSE(FileOperations::IsHidden(L"/var/cache"));
    // The test's own user made the file (root in CI, anyone else elsewhere).
    const passwd* self = getpwuid(geteuid());
    // Without a password entry for the effective user there is no name to compare, so the test
    // stops here.
    ASSERT_NE(self, nullptr);
    EXPECT_EQ(FileOperations::Owner(d + L"/file"), W(self->pw_name));
    EXPECT_EQ(FileOperations::Owner(d + L"/missing"), L"");
    // Of the four entries made above, only the regular file is counted: the folder and both links
    // are left out, and a missing folder gives -1.
    EXPECT_EQ(FileOperations::GetNumberOfFilesInDir(d), 1);
    EXPECT_EQ(FileOperations::GetNumberOfFilesInDir(d + L"/missing"), -1);
    // A path that UTF-8 here cannot carry is missing, never another file.
    EXPECT_FALSE(FileOperations::Exists(d + L"/file" + wchar_t(0x1F600)));
    // An embedded null character must not cut the path down to the existing file.
    EXPECT_FALSE(FileOperations::IsFile(d + L"/file" + wchar_t(0) + L"x"));
}

// findmnt -T prints the mount point that holds the path, and head -1 keeps only its first line;
// the F and D forms must both agree with it.
TEST(FileQueries, VolumeNameMatchesFindmnt) {
    for (const char* path : {"/dev/shm", "/proc"}) {
        const std::string expected = lodestone_test::Trim(
            lodestone_test::Shell(std::string("findmnt -n -o TARGET -T ") + path + " | head -1"));
        EXPECT_EQ(FileOperations::VolumeNameF(W(path)), W(expected)) << path;
        EXPECT_EQ(FileOperations::VolumeNameD(W(path)), W(expected)) << path;
    }
    // A path that does not exist has no volume and gives an empty name.
    EXPECT_EQ(FileOperations::VolumeNameF(L"/no/such/path"), L"");
}

// An existing file, or a file used as a parent, fails; nested paths are made in one call; an
// existing folder succeeds; a relative path below a missing folder fails; backslashes count as
// separators.
TEST(CreateDirectory, Table) {
    TempDir dir;
    WriteFile(dir / "file", "x");
    const std::wstring d = W(dir.Path());
    struct Case {
        std::wstring path;
        bool result;
    } cases[] = {
        {d + L"/file", false},
        {d + L"/a/b/c", true},
        {d + L"/a/b/c/", true},
        {d + L"/file/below", false},
        {d, true},
        {L"relative-missing/x", false},
        {d + L"\\w\\x", true},
    };
    for (const auto& c : cases) {
        // The path is printed as UTF-8 so that a failure names its case.
        EXPECT_EQ(FileOperations::CreateDirectory(c.path), c.result)
            << lodestone::Utilities::convertWideToUtf8String(c.path);
    }
    // The true results are checked on disk as well, including that d\w\x became the folders w and
    // x.
    EXPECT_TRUE(FileOperations::IsDirectory(d + L"/a/b/c"));
    EXPECT_TRUE(FileOperations::IsDirectory(d + L"/w/x"));
}

// The fixture of the listings: b, aa, ab, .h, a link to a file, a link to a
// folder and a subfolder.
class Listing : public ::testing::Test {
protected:
    // Sizes run from one to four bytes so that sums can be told apart; lf and ld are relative
    // links, resolved inside mDir.
    void SetUp() override {
        WriteFile(mDir / "b", "1");
        WriteFile(mDir / "aa", "22");
        WriteFile(mDir / "ab", "333");
        WriteFile(mDir / ".h", "4444");
        mkdir((mDir / "sub").c_str(), 0755);
        ASSERT_EQ(symlink("b", (mDir / "lf").c_str()), 0);
        ASSERT_EQ(symlink("sub", (mDir / "ld").c_str()), 0);
    }
    TempDir mDir;
};

// Runs all eight mixes of the hidden, links and sorted flags; a link to a file is listed with the
// files and a link to a folder with the folders.
TEST_F(Listing, HiddenLinksSortedMatrix) {
    for (int hidden = 0; hidden < 2; ++hidden) {
        for (int links = 0; links < 2; ++links) {
            for (int sorted = 0; sorted < 2; ++sorted) {
                std::vector<std::wstring> files = Ws({"b", "aa", "ab"}), dirs = Ws({"sub"});
                if (hidden) files.push_back(L".h");
                if (links) {
                    files.push_back(L"lf");
                    dirs.push_back(L"ld");
                }
                if (sorted) {
                    // Sorted output follows FileSortPredicate, which puts b ahead of aa and ab;
                    // unsorted output is compared in plain wide-string order.
                    std::sort(files.begin(), files.end(), lodestone::FileSortPredicate());
                } else {
                    std::sort(files.begin(), files.end());  // alphasort in the C locale
                }
                // The folders are expected in plain order whatever the sorted flag is.
                std::sort(dirs.begin(), dirs.end());
                std::vector<std::wstring> gotDirs, gotFiles;
                // The two null pointers would receive the error code and the failed paths, as
                // DanglingLinkFailsButListsTheFiles shows.
                EXPECT_TRUE(FileOperations::Read(gotDirs, gotFiles, W(mDir.Path()), hidden, links, sorted,
                                                 nullptr, nullptr));
                EXPECT_EQ(gotFiles, files) << hidden << links << sorted;
                EXPECT_EQ(gotDirs, dirs) << hidden << links << sorted;
                std::vector<std::wstring> onlyFiles, onlyDirs;
                EXPECT_TRUE(FileOperations::ReadFiles(onlyFiles, W(mDir.Path()), hidden, links, sorted,
                                                      nullptr, nullptr));
                EXPECT_TRUE(FileOperations::ReadDirs(onlyDirs, W(mDir.Path()), hidden, links, sorted, nullptr,
                                                     nullptr));
                EXPECT_EQ(onlyFiles, files);
                EXPECT_EQ(onlyDirs, dirs);
                // ReadF and ReadD take no sorted flag and match only the sorted results, so they
                // are checked only then.
                if (sorted) {
                    EXPECT_EQ(FileOperations::ReadF(W(mDir.Path()), hidden, links), files);
                    EXPECT_EQ(FileOperations::ReadD(W(mDir.Path()), hidden, links), dirs);
                }
            }
        }
    }
}

// Files come in FileSortPredicate order (b, aa, ab) while folders come in plain order (aa, ab, b).
TEST_F(Listing, SortOrders) {
    EXPECT_EQ(FileOperations::ReadF(W(mDir.Path()), false, false), Ws({"b", "aa", "ab"}));
    mkdir((mDir / "sub/aa").c_str(), 0755);
    mkdir((mDir / "sub/ab").c_str(), 0755);
    mkdir((mDir / "sub/b").c_str(), 0755);
    EXPECT_EQ(FileOperations::ReadD(W(mDir.Path() + "/sub"), false, false), Ws({"aa", "ab", "b"}));
}

// A name already in the vector is kept, not cleared, and here zz ends up after the names that were
// read.
TEST_F(Listing, AppendsWithoutClearing) {
    std::vector<std::wstring> files = Ws({"zz"});
    EXPECT_TRUE(FileOperations::ReadFiles(files, W(mDir.Path()), false, false, true, nullptr, nullptr));
    EXPECT_EQ(files, Ws({"b", "aa", "ab", "zz"}));
}

// Even with links off, the dangling link makes ReadFiles return false, put its full path in failed
// and set ENOENT, while the regular files are still listed.
TEST_F(Listing, DanglingLinkFailsButListsTheFiles) {
    ASSERT_EQ(symlink("nowhere", (mDir / "dangling").c_str()), 0);
    std::vector<std::wstring> files, failed;
    int error = 0;
    EXPECT_FALSE(FileOperations::ReadFiles(files, W(mDir.Path()), false, false, true, &error, &failed));
    EXPECT_EQ(files, Ws({"b", "aa", "ab"}));
    EXPECT_EQ(failed, std::vector<std::wstring>{W(mDir.Path() + "/dangling")});
    EXPECT_EQ(error, ENOENT);
    // ReadF hides that failure and returns the same three names.
    EXPECT_EQ(FileOperations::ReadF(W(mDir.Path()), false, false), Ws({"b", "aa", "ab"}));
}

// The one-pass listing that log discovery uses: regular files only (links,
// dangling ones too, and folders left out), hidden ones when asked.
TEST_F(Listing, RegularFilesInOnePass) {
    // The dangling link and lf must both be left out of the regular files.
    ASSERT_EQ(symlink("nowhere", (mDir / "dangling").c_str()), 0);
    for (int hidden = 0; hidden < 2; ++hidden) {
        for (int sorted = 0; sorted < 2; ++sorted) {
            std::vector<std::wstring> expected = Ws({"b", "aa", "ab"});
            if (hidden) expected.push_back(L".h");
            // The prefilled kept entry has to survive each call.
            std::vector<std::wstring> files = Ws({"kept"});
            EXPECT_TRUE(FileOperations::ReadRegularFiles(files, W(mDir.Path()), hidden, sorted));
            // When sorted, kept is ordered in with the new names; otherwise the order is not
            // fixed, so both sides are plainly sorted before they are compared.
            if (sorted) {
                expected.push_back(L"kept");
                std::sort(expected.begin(), expected.end(), lodestone::FileSortPredicate());
            } else {
                std::sort(files.begin(), files.end());
                expected.push_back(L"kept");
                std::sort(expected.begin(), expected.end());
            }
            EXPECT_EQ(files, expected) << hidden << sorted;
        }
    }
    std::vector<std::wstring> files = Ws({"kept"});
    // A missing folder, or a file given as the folder, fails and leaves the vector as it was.
    EXPECT_FALSE(FileOperations::ReadRegularFiles(files, W(mDir.Path() + "/missing"), true, true));
    EXPECT_FALSE(FileOperations::ReadRegularFiles(files, W(mDir.Path() + "/b"), true, true));
    EXPECT_EQ(files, Ws({"kept"}));
}

// The same one pass without a list: each name is handed over as it is read.
TEST_F(Listing, RegularFilesVisitedOneByOne) {
    ASSERT_EQ(symlink("nowhere", (mDir / "dangling").c_str()), 0);
    for (int hidden = 0; hidden < 2; ++hidden) {
        std::vector<std::wstring> listed;
        // Visiting must give the same names, in the same order, as the unsorted list: b, aa and
        // ab, plus .h when hidden is set.
        EXPECT_TRUE(FileOperations::ReadRegularFiles(listed, W(mDir.Path()), hidden, false));
        std::vector<std::wstring> visited;
        EXPECT_TRUE(FileOperations::VisitRegularFiles(
            W(mDir.Path()), hidden, [&visited](const std::wstring& name) { visited.push_back(name); }));
        EXPECT_EQ(listed, visited) << hidden;
        EXPECT_EQ(hidden ? 4u : 3u, visited.size());
    }
    int calls = 0;
    const auto count = [&calls](const std::wstring&) { ++calls; };
    // On failure the callback is never called.
    EXPECT_FALSE(FileOperations::VisitRegularFiles(W(mDir.Path() + "/missing"), true, count));
    EXPECT_FALSE(FileOperations::VisitRegularFiles(W(mDir.Path() + "/b"), true, count));
    EXPECT_EQ(0, calls);
}

TEST_F(Listing, MissingFolder) {
    std::vector<std::wstring> files = Ws({"kept"});
    int error = 0;
    // A missing folder reports ENOENT and leaves the vector untouched; ReadF gives an empty list.
    EXPECT_FALSE(
        FileOperations::ReadFiles(files, W(mDir.Path() + "/missing"), true, true, true, &error, nullptr));
    EXPECT_EQ(error, ENOENT);
    EXPECT_EQ(files, Ws({"kept"}));
    EXPECT_TRUE(FileOperations::ReadF(W(mDir.Path() + "/missing"), true, true).empty());
}

TEST_F(Listing, RawEntries) {
    std::vector<std::wstring> entries = Ws({"old"});
    // Unlike the Read family, GetDirEntries replaces old contents, and the raw entries include .,
    // .., the links and the subfolder.
    FileOperations::GetDirEntries(entries, W(mDir.Path()), true);
    EXPECT_EQ(entries, Ws({".", "b", "..", ".h", "aa", "ab", "ld", "lf", "sub"}));
    // Even when the folder is missing the vector is emptied.
    FileOperations::GetDirEntries(entries, W(mDir.Path() + "/missing"), false);
    EXPECT_TRUE(entries.empty());
}

// Names that are not valid UTF-8 or hold 4-byte characters are left out and
// never make a walk stat their parent folder.
TEST_F(Listing, UndecodableNamesAreSkipped) {
    // These three names are not readable as plain UTF-8 text, as the comment above describes.
    WriteFile(mDir / "caf\xE9", "latin1");
    mkdir((mDir / "\x80x").c_str(), 0755);
    mkdir((mDir / "\xF0\x9F\x98\x80").c_str(), 0755);
    // The file inside gives that folder contents, so skipping it cannot rest on the folder being
    // empty.
    WriteFile(mDir / "\xF0\x9F\x98\x80/inner", "12");
    std::vector<std::wstring> files, dirs;
    EXPECT_TRUE(FileOperations::Read(dirs, files, W(mDir.Path()), false, false, true, nullptr, nullptr));
    EXPECT_EQ(files, Ws({"b", "aa", "ab"}));
    EXPECT_EQ(dirs, Ws({"sub"}));
    std::vector<std::wstring> entries;
    FileOperations::GetDirEntries(entries, W(mDir.Path()), false);
    // Nine is the fixture's seven names plus . and .., so none of the three new names are
    // returned.
    EXPECT_EQ(entries.size(), 9u);
}

// find -maxdepth 1 -type f counts only the regular files at the top, hidden ones included, and not
// the link or anything in sub.
TEST(FolderProperties, MatchesFind) {
    TempDir dir;
    WriteFile(dir / "one", "1");
    WriteFile(dir / "two", "22");
    WriteFile(dir / ".hidden", "4444");
    mkdir((dir / "sub").c_str(), 0755);
    mkdir((dir / ".hsub").c_str(), 0755);
    WriteFile(dir / "sub/deep", "1234567890");
    ASSERT_EQ(symlink("one", (dir / "link").c_str()), 0);
    // utimes sets access and modification times together, and its result is not checked.
    struct timeval times[2] = {{1600000000, 0}, {1600000000, 0}};
    utimes((dir / "one").c_str(), times);
    times[0].tv_sec = times[1].tv_sec = 1700000123;
    utimes((dir / ".hidden").c_str(), times);

    // Starting values of 99 and a stale subfolder check that the call overwrites its outputs.
    unsigned long long files = 99, bytes = 99;
    std::string newest = "unset";
    std::vector<std::wstring> subfolders = Ws({"stale"});
    ASSERT_TRUE(FileOperations::FolderProperties(W(dir.Path()), files, bytes, newest, subfolders));

    std::istringstream find(
        lodestone_test::Shell("find '" + dir.Path() + "' -maxdepth 1 -type f -printf '%s %T@\\n'"));
    unsigned long long findFiles = 0, findBytes = 0;
    double findNewest = 0;
    unsigned long long size;
    double when;
    // Each line gives a size and a fractional modification time in seconds, and they are summed
    // and maxed.
    while (find >> size >> when) {
        ++findFiles;
        findBytes += size;
        findNewest = std::max(findNewest, when);
    }
    EXPECT_EQ(files, findFiles);
    EXPECT_EQ(bytes, findBytes);
    const std::string expected = lodestone_test::Trim(lodestone_test::Shell(
        "date -d @" + std::to_string(static_cast<long long>(findNewest)) + " +%Y%m%d%H%M%S"));
    EXPECT_EQ(newest, expected);
    // The order is not fixed, so it is sorted first; the stale entry is gone and the hidden .hsub
    // is included.
    std::sort(subfolders.begin(), subfolders.end());
    EXPECT_EQ(subfolders, Ws({".hsub", "sub"}));
}

// With no files the counts are reset to zero but the newest-time text is not written; a missing
// folder returns false.
TEST(FolderProperties, WithoutFilesLeavesTheTextAlone) {
    TempDir dir;
    mkdir((dir / "sub").c_str(), 0755);
    unsigned long long files = 5, bytes = 5;
    std::string newest = "unchanged";
    std::vector<std::wstring> subfolders;
    EXPECT_TRUE(FileOperations::FolderProperties(W(dir.Path()), files, bytes, newest, subfolders));
    EXPECT_EQ(files, 0u);
    EXPECT_EQ(bytes, 0u);
    EXPECT_EQ(newest, "unchanged");
    EXPECT_FALSE(
        FileOperations::FolderProperties(W(dir.Path() + "/missing"), files, bytes, newest, subfolders));
}

}  // namespace

/*
 * Tests FileOperations on real files in temporary folders. Copies are compared byte for byte with
 * cmp and diff, and failures are checked by the exact text of the Exception::Generic each call
 * throws. TestHelpers supplies temporary folders (dir / name joins a path), the wide conversion W,
 * file writing and shell runs. Symbolic links check that walks stay inside their tree, and
 * undecodable names check that walks end. The permission test forks a child that becomes user
 * 65534 and reports through its exit status.
 */
#include "lodestone/Exception.h"
#include "lodestone/FileOperations.h"
#include "lodestone/Utilities.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <random>

#include "lodestone/tests/TestHelpers.h"

using lodestone::FileOperations;
using lodestone_test::Shell;
using lodestone_test::TempDir;
using lodestone_test::W;
using lodestone_test::WriteFile;

namespace {

// The same seed always gives the same bytes, so a failing size can be reproduced; only the low
// byte of each draw is kept.
std::string RandomBytes(size_t n, unsigned seed) {
    std::mt19937 random(seed);
    std::string out(n, '\0');
    for (auto& c : out) c = static_cast<char>(random() & 0xFF);
    return out;
}

// cmp -s prints nothing and exits 0 only for identical files; the paths are single-quoted, so they
// must not contain a quote.
bool SameFiles(const std::string& a, const std::string& b) {
    int status = -1;
    Shell("cmp -s '" + a + "' '" + b + "'", &status);
    return status == 0;
}

// Runs fn and returns the text of the Generic it throws ("" when none).
template <typename Fn>
std::string ThrownText(Fn fn) {
    try {
        fn();
    } catch (const lodestone::Exception::Generic& e) {
        return e.what();
    }
    return "";
}

TEST(CopyF, SizesAroundTheBlockComparedWithCmp) {
    TempDir dir;
    FileOperations ops;
    // Each size is copied to a new file and then over a longer file, which must end up truncated
    // to the source's length.
    for (size_t size : {size_t(0), size_t(1), size_t(0xF00000), size_t(0xF00001)}) {
        const std::string from = dir / ("src" + std::to_string(size));
        const std::string to = dir / ("dst" + std::to_string(size));
        WriteFile(from, RandomBytes(size, static_cast<unsigned>(size)));
        EXPECT_TRUE(ops.CopyF(W(from), W(to), false));
        EXPECT_TRUE(SameFiles(from, to)) << size;
        // Onto an existing longer file: exactly the source's bytes remain.
        const std::string longer = dir / ("longer" + std::to_string(size));
        WriteFile(longer, RandomBytes(size + 100, 7));
        EXPECT_TRUE(ops.CopyF(W(from), W(longer), true));
        EXPECT_TRUE(SameFiles(from, longer)) << size;
    }
}

// /dev/full opens but fails every write, so it drives the destination-error path; the big source
// checks the same with overwrite set.
TEST(CopyF, FullDiskAndMissingSourceThrow) {
    TempDir dir;
    FileOperations ops;
    const std::string from = dir / "src";
    WriteFile(from, RandomBytes(5000, 1));
    EXPECT_EQ(ThrownText([&] { ops.CopyF(W(from), L"/dev/full", false); }),
              "Could not copy from '" + from + "' to '/dev/full' (destination error).");
    WriteFile(dir / "big", RandomBytes(0xF00001, 2));
    EXPECT_EQ(ThrownText([&] { ops.CopyF(W(dir / "big"), L"/dev/full", true); }),
              "Could not copy from '" + (dir / "big") + "' to '/dev/full' (destination error).");
    // A missing source is a source error, while a missing destination folder is a destination
    // error.
    EXPECT_EQ(ThrownText([&] { ops.CopyF(W(dir / "missing"), W(dir / "out"), false); }),
              "Could not copy from '" + (dir / "missing") + "' to '" + (dir / "out") + "' (source error).");
    EXPECT_EQ(ThrownText([&] { ops.CopyF(W(from), W(dir / "nofolder/out"), false); }),
              "Could not copy from '" + from + "' to '" + (dir / "nofolder/out") + "' (destination error).");
}

// /tmp and /dev/shm are expected on different file systems, so the move fails and the file must
// stay as it was; inside /tmp the move and the rename succeed.
TEST(MoveF, AcrossFileSystemsThrowsAndKeepsTheFile) {
    TempDir tmp("/tmp"), shm("/dev/shm");
    const std::string from = tmp / "file", to = shm / "file";
    WriteFile(from, "payload");
    EXPECT_EQ(ThrownText([&] { FileOperations::MoveF(W(from), W(to)); }),
              "Could not move the file '" + from + "' to '" + to + "'.");
    EXPECT_EQ(lodestone_test::ReadWholeFile(from), "payload");
    EXPECT_FALSE(FileOperations::Exists(W(to)));
    EXPECT_TRUE(FileOperations::MoveF(W(from), W(tmp / "moved")));
    EXPECT_TRUE(FileOperations::RenameF(W(tmp / "moved"), W(tmp / "renamed")));
    EXPECT_EQ(lodestone_test::ReadWholeFile(tmp / "renamed"), "payload");
    EXPECT_EQ(ThrownText([&] { FileOperations::RenameF(W(tmp / "gone"), W(tmp / "x")); }),
              "Could not rename the file '" + (tmp / "gone") + "' to '" + (tmp / "x") + "'.");
}

// DeleteF removes empty folders too; deleting again throws, while DeleteFile reports the same
// failure as false.
TEST(DeleteF, FilesAndEmptyFolders) {
    TempDir dir;
    mkdir((dir / "empty").c_str(), 0755);
    WriteFile(dir / "file", "x");
    EXPECT_TRUE(FileOperations::DeleteF(W(dir / "empty")));
    EXPECT_TRUE(FileOperations::DeleteF(W(dir / "file")));
    EXPECT_EQ(ThrownText([&] { FileOperations::DeleteF(W(dir / "file")); }),
              "Could not delete the file '" + (dir / "file") + "'.");
    EXPECT_FALSE(FileOperations::DeleteFile(W(dir / "file")));
}

// A link to a file inside the tree is removed as a link. A link to an outside folder makes DeleteD
// throw, naming the link with a final "/", and the outside file must survive.
TEST(DeleteD, RemovesHiddenFilesAndNeverFollowsLinksOut) {
    TempDir dir, outside;
    WriteFile(outside / "precious", "keep");
    mkdir((dir / "tree").c_str(), 0755);
    mkdir((dir / "tree/sub").c_str(), 0755);
    WriteFile(dir / "tree/.hidden", "x");
    WriteFile(dir / "tree/sub/.h2", "y");
    ASSERT_EQ(symlink((dir / "tree/.hidden").c_str(), (dir / "tree/filelink").c_str()), 0);
    EXPECT_TRUE(FileOperations::DeleteD(W(dir / "tree"), true));
    EXPECT_FALSE(FileOperations::Exists(W(dir / "tree")));

    mkdir((dir / "t2").c_str(), 0755);
    ASSERT_EQ(symlink(outside.Path().c_str(), (dir / "t2/out").c_str()), 0);
    EXPECT_EQ(ThrownText([&] { FileOperations::DeleteD(W(dir / "t2"), true); }),
              "Could not delete the directory '" + (dir / "t2/out/") + "'.");
    EXPECT_EQ(lodestone_test::ReadWholeFile(outside / "precious"), "keep");
    // A link given as the top folder is not descended into either.
    EXPECT_FALSE(FileOperations::DeleteDirectory(W(dir / "t2/out"), true));
    EXPECT_EQ(lodestone_test::ReadWholeFile(outside / "precious"), "keep");

    // A dangling link fails its stat, and the message names stat64 and the link path.
    mkdir((dir / "t3").c_str(), 0755);
    ASSERT_EQ(symlink("nowhere", (dir / "t3/dangling").c_str()), 0);
    EXPECT_EQ(ThrownText([&] { FileOperations::DeleteD(W(dir / "t3"), true); }),
              "Could not stat64 '" + (dir / "t3/dangling") + "'.");
    mkdir((dir / "t4").c_str(), 0755);
    WriteFile(dir / "t4/x", "x");
    // With recursion off, a folder that still holds a file is not deleted.
    EXPECT_FALSE(FileOperations::DeleteDirectory(W(dir / "t4"), false));
    EXPECT_TRUE(FileOperations::DeleteDirectory(W(dir / "t4"), true));
}

// Only file contents count: 10 + 5 = 15, and the link to "ten" adds nothing.
TEST(SizeD, AddsUpTheTree) {
    TempDir dir;
    WriteFile(dir / "ten", "0123456789");
    mkdir((dir / "sub").c_str(), 0755);
    WriteFile(dir / "sub/five", "01234");
    ASSERT_EQ(symlink("ten", (dir / "link").c_str()), 0);
    EXPECT_EQ(FileOperations::SizeD(W(dir.Path())), 15u);
    EXPECT_EQ(ThrownText([&] { FileOperations::SizeD(W(dir / "missing")); }),
              "Could not read out the files from '" + (dir / "missing/") + "'.");
}

// Collects what the callbacks see; stopAtFirstFolder makes OnFolder ask the walk to stop.
struct Visit {
    std::vector<std::pair<std::wstring, unsigned long long>> folders;
    std::vector<std::wstring> errors;
    bool stopAtFirstFolder = false;
};

bool OnFolder(const std::wstring& path, unsigned long long size, void* context) {
    auto* visit = static_cast<Visit*>(context);
    visit->folders.emplace_back(path, size);
    return !visit->stopAtFirstFolder;
}

bool OnError(const std::wstring& path, void* context) {
    static_cast<Visit*>(context)->errors.push_back(path);
    return true;
}

// Folders arrive in pre-order with the running total: root after "a" (3), x after "b" (3 + 5 = 8),
// x/inner after "c" (9), y after "d" (16). The dangling link is reported once, as an error on y/.
// The starting 99 is overwritten, not added to.
TEST(PopulateSizeOfDirectory, PreOrderWithRunningTotals) {
    TempDir dir;
    const std::wstring d = W(dir.Path()) + L"/";
    WriteFile(dir / "a", "123");
    mkdir((dir / "x").c_str(), 0755);
    mkdir((dir / "x/inner").c_str(), 0755);
    mkdir((dir / "y").c_str(), 0755);
    WriteFile(dir / "x/b", "12345");
    WriteFile(dir / "x/inner/c", "1");
    WriteFile(dir / "y/d", "1234567");
    ASSERT_EQ(symlink("nowhere", (dir / "y/dangling").c_str()), 0);

    Visit visit;
    unsigned long long size = 99;
    EXPECT_TRUE(FileOperations::PopulateSizeOfDirectory(size, W(dir.Path()), &OnError, &OnFolder, &visit));
    EXPECT_EQ(size, 16u);
    const std::vector<std::pair<std::wstring, unsigned long long>> expected = {
        {d, 3}, {d + L"x/", 8}, {d + L"x/inner/", 9}, {d + L"y/", 16}};
    EXPECT_EQ(visit.folders, expected);
    EXPECT_EQ(visit.errors, std::vector<std::wstring>{d + L"y/"});

    Visit stop;
    stop.stopAtFirstFolder = true;
    // Stopping at the first folder returns false and leaves the total at 3.
    EXPECT_FALSE(FileOperations::PopulateSizeOfDirectory(size, W(dir.Path()), nullptr, &OnFolder, &stop));
    EXPECT_EQ(size, 3u);
    EXPECT_EQ(stop.folders.size(), 1u);

    // A file given instead of a folder gives false and resets the total to 0.
    EXPECT_FALSE(FileOperations::PopulateSizeOfDirectory(size, W(dir / "a"), nullptr, nullptr, nullptr));
    EXPECT_EQ(size, 0u);
}

// MakeD refuses a relative name, makes missing parents and fails below a file. The Impl version
// makes one level only: it succeeds again on an existing folder and throws when the parent is
// missing.
TEST(MakeD, Forms) {
    TempDir dir;
    EXPECT_FALSE(FileOperations::MakeD(L"bare"));
    EXPECT_TRUE(FileOperations::MakeD(W(dir / "m1/m2/m3")));
    EXPECT_TRUE(FileOperations::IsDirectory(W(dir / "m1/m2/m3")));
    // Through a prefix that is a link to a folder the rest is still made.
    ASSERT_EQ(symlink((dir / "m1").c_str(), (dir / "lnk").c_str()), 0);
    EXPECT_TRUE(FileOperations::MakeD(W(dir / "lnk/n1/n2")));
    EXPECT_TRUE(FileOperations::IsDirectory(W(dir / "m1/n1/n2")));
    WriteFile(dir / "file", "x");
    EXPECT_FALSE(FileOperations::MakeD(W(dir / "file/below")));
    EXPECT_TRUE(lodestone::FileOperationsImpl::MakeD(W(dir / "single")));
    EXPECT_TRUE(lodestone::FileOperationsImpl::MakeD(W(dir / "single")));
    EXPECT_EQ(ThrownText([&] { lodestone::FileOperationsImpl::MakeD(W(dir / "no/such")); }),
              "Could not create the new directory '" + (dir / "no/such/") + "'.");
}

// "a" no longer exists after the renames, so both later calls fail; messages show folders with a
// final "/".
TEST(RenameMoveD, Folders) {
    TempDir dir;
    mkdir((dir / "a").c_str(), 0755);
    WriteFile(dir / "a/f", "x");
    EXPECT_TRUE(FileOperations::RenameD(W(dir / "a"), W(dir / "b")));
    EXPECT_TRUE(FileOperations::MoveD(W(dir / "b"), W(dir / "c")));
    EXPECT_EQ(lodestone_test::ReadWholeFile(dir / "c/f"), "x");
    EXPECT_EQ(ThrownText([&] { FileOperations::MoveD(W(dir / "a"), W(dir / "d")); }),
              "Could not move the directory '" + (dir / "a/") + "' to '" + (dir / "d/") + "'.");
    EXPECT_EQ(ThrownText([&] { FileOperations::RenameD(W(dir / "a"), W(dir / "d")); }),
              "Could not rename the directory '" + (dir / "a/") + "' to '" + (dir / "d/") + "'.");
}

// The copy must match the source except for the link, which diff reports only in src; the hidden
// file is copied too.
TEST(CopyD, CopiesTreesAndRefusesItsOwnSubtree) {
    TempDir dir;
    FileOperations ops;
    mkdir((dir / "src").c_str(), 0755);
    mkdir((dir / "src/sub").c_str(), 0755);
    WriteFile(dir / "src/a", RandomBytes(1000, 3));
    WriteFile(dir / "src/.h", "hidden");
    WriteFile(dir / "src/sub/b", RandomBytes(10, 4));
    ASSERT_EQ(symlink("a", (dir / "src/link").c_str()), 0);
    EXPECT_TRUE(ops.CopyD(W(dir / "src"), W(dir / "dst"), false));
    int status = -1;
    const std::string diff =
        Shell("diff -r --no-dereference '" + (dir / "src") + "' '" + (dir / "dst") + "'", &status);
    EXPECT_EQ(diff, "Only in " + (dir / "src") + ": link\n");

    // A destination inside the source is refused before anything is created. This holds when the
    // destination is reached through the alias link or equals the source. A sibling such as
    // src/sub2 is allowed.
    EXPECT_EQ(ThrownText([&] { ops.CopyD(W(dir / "src"), W(dir / "src/sub/inner"), false); }),
              "Could not copy the directory '" + (dir / "src/") + "' to '" + (dir / "src/sub/inner/") +
                  "', the destination lies inside the source.");
    EXPECT_FALSE(FileOperations::Exists(W(dir / "src/sub/inner")));
    ASSERT_EQ(symlink((dir / "src").c_str(), (dir / "alias").c_str()), 0);
    EXPECT_NE(ThrownText([&] { ops.CopyD(W(dir / "src"), W(dir / "alias/copy"), false); }), "");
    EXPECT_NE(ThrownText([&] { ops.CopyD(W(dir / "src"), W(dir / "src"), false); }), "");
    EXPECT_TRUE(ops.CopyD(W(dir / "src/sub"), W(dir / "src/sub2"), false));

    EXPECT_EQ(ThrownText([&] { ops.CopyD(W(dir / "missing"), W(dir / "x"), false); }),
              "Could not copy the directory '" + (dir / "missing/") + "' to '" + (dir / "x/") + "', " +
                  (dir / "missing/") + "' doesn't exist.");
}

// Every walk ends on folders whose names do not survive the way through wide
// strings; before, such a name stat'ed as its parent and the walk recursed.
TEST(Walks, TerminateOnUndecodableNames) {
    // Per the test's comment, the two odd names do not come back unchanged through wide strings.
    // So sizes count only "ok" (2), the copy still finishes, and a full delete answers false.
    TempDir dir;
    FileOperations ops;
    mkdir((dir / "t").c_str(), 0755);
    mkdir((dir / "t/\x80x").c_str(), 0755);
    mkdir((dir / "t/\xF0\x9F\x98\x80").c_str(), 0755);
    WriteFile(dir / "t/\xF0\x9F\x98\x80/f", "123");
    WriteFile(dir / "t/ok", "12");
    EXPECT_EQ(FileOperations::SizeD(W(dir / "t")), 2u);
    unsigned long long size = 0;
    EXPECT_TRUE(FileOperations::PopulateSizeOfDirectory(size, W(dir / "t"), nullptr, nullptr, nullptr));
    EXPECT_EQ(size, 2u);
    EXPECT_TRUE(ops.CopyD(W(dir / "t"), W(dir / "copy"), false));
    EXPECT_EQ(lodestone_test::ReadWholeFile(dir / "copy/ok"), "12");
    EXPECT_FALSE(FileOperations::DeleteDirectory(W(dir / "t"), true));
    // What could not be named is left in place, not something else deleted.
    EXPECT_EQ(lodestone_test::ReadWholeFile(dir / "t/\xF0\x9F\x98\x80/f"), "123");
    // Encoding drops values above 0xFFFF, so this name has no byte form; both calls must answer
    // false rather than act on a shortened path, and t remains.
    const std::wstring emoji =
        lodestone::Utilities::convertUtf8ToWideString(dir / "t") + L"/" + wchar_t(0x1F600);
    EXPECT_FALSE(FileOperations::IsDirectory(emoji));
    EXPECT_FALSE(FileOperations::DeleteDirectory(emoji, true));
    EXPECT_TRUE(FileOperations::IsDirectory(W(dir / "t")));
}

// What user 65534 must be refused in dir (checks run as that user).
void CheckRefusedChanges(const std::string& dir) {
    FileOperations ops;
    EXPECT_TRUE(FileOperations::IsReadOnly(W(dir + "/ro")));
    EXPECT_TRUE(FileOperations::IsReadOnly(W(dir + "/ro/file")));
    EXPECT_FALSE(FileOperations::IsReadOnly(W(dir)));
    EXPECT_FALSE(FileOperations::DeleteFile(W(dir + "/ro/file")));
    EXPECT_FALSE(FileOperations::CreateDirectory(W(dir + "/ro/new/deeper")));
    std::vector<std::wstring> files;
    int error = 0;
    // Reading the mode-0000 folder fails and reports EACCES through error.
    EXPECT_FALSE(FileOperations::ReadFiles(files, W(dir + "/closed"), true, true, true, &error, nullptr));
    EXPECT_EQ(error, EACCES);
    EXPECT_EQ(ThrownText([&] { ops.CopyF(W(dir + "/src"), W(dir + "/ro/copy"), false); }),
              "Could not copy from '" + dir + "/src' to '" + dir + "/ro/copy' (destination error).");
    // Copying a read-only file onto itself fails on the destination side.
    EXPECT_EQ(ThrownText([&] { ops.CopyF(W(dir + "/ro/file"), W(dir + "/ro/file"), false); }),
              "Could not copy from '" + dir + "/ro/file' to '" + dir + "/ro/file' (destination error).");
}

// Permission cases need an unprivileged user: root passes every access test.
// A forked child takes the identity of user 65534 and runs the checks: it
// needs nothing that user cannot reach (the build tree may lie in a folder
// only root can enter).
TEST(Permissions, AsUnprivilegedUser) {
    // Without root the switch to user 65534 is impossible, so the test is skipped.
    if (geteuid() != 0) GTEST_SKIP() << "needs root to switch to user 65534";
    // Under /tmp, not $TMPDIR: the other user must be able to enter it.
    TempDir dir("/tmp");
    // Made world-writable so the other user can create files here; ro gets mode 0555 and closed
    // 0000 below.
    chmod(dir.Path().c_str(), 0777);
    mkdir((dir / "ro").c_str(), 0555);
    WriteFile(dir / "ro/file", "x");
    mkdir((dir / "closed").c_str(), 0000);
    WriteFile(dir / "src", "data");
    chmod((dir / "src").c_str(), 0644);
    // Flushes stdio before fork so buffered output is not written twice by parent and child.
    std::fflush(nullptr);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Groups and gid are dropped before the uid, since afterwards the child could no longer
        // change them; exit code 3 marks a failed switch.
        if (setgroups(0, nullptr) != 0 || setresgid(65534, 65534, 65534) != 0 ||
            setresuid(65534, 65534, 65534) != 0 || geteuid() != 65534)
            _exit(3);
        CheckRefusedChanges(dir.Path());
        std::fflush(nullptr);
        // _exit skips the exit handlers and static destructors the child shares with the parent's
        // test run; the status carries the result.
        _exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
    EXPECT_NE(WEXITSTATUS(status), 3) << "could not become user 65534";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "a check failed as user 65534 (above)";
    // The read-only file survives the refused delete.
    EXPECT_EQ(lodestone_test::ReadWholeFile(dir / "ro/file"), "x");
}

}  // namespace

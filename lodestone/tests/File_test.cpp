/*
 * Exercises lodestone::File on real files in a TempDir: opening with combinations of mode bits,
 * raw reads and writes, seeking and truncating from each origin, renaming an open file, and the
 * static path helpers. The global clock and fsync hooks are swapped for fakes so the flush timing
 * can be counted, and each swap returns the old hook, which the test puts back. Direct I/O is
 * checked by reading the descriptor's open flags back from /proc, and only where VolumeInfo
 * reports that /tmp supports it.
 */
#include "lodestone/ElapsedTimeCounter.h"
#include "lodestone/File.h"
#include "lodestone/VolumeInfo.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "lodestone/tests/TestHelpers.h"

using lodestone::File;
using lodestone::FileSeekMode;
using lodestone_test::TempDir;
using lodestone_test::W;
using lodestone_test::WriteFile;

namespace {

TEST(File, OpenModes) {
    TempDir dir;
    File missing(W(dir / "missing"));
    // A handle that failed to open reads nothing.
    EXPECT_FALSE(missing.open(1));
    char buffer[16];
    EXPECT_EQ(missing.readRaw(buffer, sizeof buffer), 0u);

    File created(W(dir / "created"));
    ASSERT_TRUE(created.open(0x10 | 2));
    EXPECT_EQ(created.writeRaw("abc", 3), 3u);
    // A handle opened only for writing reads nothing.
    EXPECT_EQ(created.readRaw(buffer, sizeof buffer), 0u);  // write only
    created.close();
    EXPECT_TRUE(created.exists());

    File deep(W(dir / "new/folder/file"));
    // The open into missing folders fails until 0x40 is added, and then the file exists.
    EXPECT_FALSE(deep.open(0x10 | 2));
    EXPECT_TRUE(deep.open(0x40 | 0x10 | 2));
    EXPECT_TRUE(File::exists(W(dir / "new/folder/file")));

    File none(W(dir / "created"));
    ASSERT_TRUE(none.open(0));  // opens, but allows neither reading nor writing
    EXPECT_EQ(none.readRaw(buffer, sizeof buffer), 0u);
    EXPECT_EQ(none.writeRaw("x", 1), 0u);

    File both(W(dir / "created"));
    // Reads ab, moving to offset 2, so the write replaces c and the file becomes abZ.
    ASSERT_TRUE(both.open(3));
    EXPECT_EQ(both.readRaw(buffer, 2), 2u);
    EXPECT_EQ(both.writeRaw("Z", 1), 1u);
    // A null buffer or a zero length reads nothing.
    EXPECT_EQ(both.readRaw(nullptr, 2), 0u);
    EXPECT_EQ(both.readRaw(buffer, 0), 0u);
    both.close();
    EXPECT_EQ(lodestone_test::ReadWholeFile(dir / "created"), "abZ");

    File truncating(W(dir / "created"));
    // Opening with 0x20 and closing straight away leaves the file at zero bytes.
    ASSERT_TRUE(truncating.open(0x20 | 2));
    truncating.close();
    EXPECT_EQ(File::size(W(dir / "created")), 0u);

    // 0x400000 refuses a link as the file itself, not links above it.
    ASSERT_EQ(0, symlink("created", (dir / "link").c_str()));
    // here points at the folder itself, so here/created passes through a link above the file and
    // must still open.
    ASSERT_EQ(0, symlink(".", (dir / "here").c_str()));
    EXPECT_TRUE(File(W(dir / "link")).open(1));
    EXPECT_FALSE(File(W(dir / "link")).open(1 | 0x400000));
    EXPECT_TRUE(File(W(dir / "created")).open(1 | 0x400000));
    EXPECT_TRUE(File(W(dir / "here/created")).open(1 | 0x400000));
}

// flush fails on a handle that was never opened, and once closed the handle must act on no
// descriptor at all.
TEST(File, ClosedHandleForgetsItsDescriptor) {
    TempDir dir;
    File file(W(dir / "f"));
    EXPECT_FALSE(file.flush());
    ASSERT_TRUE(file.open(0x10 | 3));
    EXPECT_TRUE(file.flush());
    file.close();
    // Another file may take the old descriptor number now.
    const int other = ::open((dir / "other").c_str(), O_CREAT | O_WRONLY, 0644);
    // Each call fails rather than touching other, which may now hold the old number.
    EXPECT_FALSE(file.flush());
    char c;
    EXPECT_EQ(file.readRaw(&c, 1), 0u);
    EXPECT_EQ(file.writeRaw("x", 1), 0u);
    EXPECT_FALSE(file.seek(0, FileSeekMode::eBegin));
    EXPECT_FALSE(file.truncate(0, FileSeekMode::eBegin));
    ::close(other);
}

// Seeks, then reads up to n bytes and shrinks the string to the count actually read; a failed seek
// returns a marker text instead.
std::string ReadAt(File& file, long long offset, FileSeekMode::eMode origin, unsigned n) {
    if (!file.seek(offset, origin)) return "seek failed";
    std::string out(n, '\0');
    out.resize(file.readRaw(&out[0], n));
    return out;
}

TEST(File, SeekOrigins) {
    TempDir dir;
    WriteFile(dir / "f", "0123456789");
    File file(W(dir / "f"));
    ASSERT_TRUE(file.open(1));
    // From 2 it reads 23 and ends at 4; plus 1 gives 5 and reads 56; 3 before the end gives 7, and
    // a request for 5 bytes gets only 789.
    EXPECT_EQ(ReadAt(file, 2, FileSeekMode::eBegin, 2), "23");
    EXPECT_EQ(ReadAt(file, 1, FileSeekMode::eCurrent, 2), "56");
    EXPECT_EQ(ReadAt(file, -3, FileSeekMode::eEnd, 5), "789");
    // An origin past the three known values fails, as does a negative absolute offset.
    EXPECT_FALSE(file.seek(0, static_cast<FileSeekMode::eMode>(3)));
    EXPECT_FALSE(file.seek(-100, FileSeekMode::eBegin));
}

TEST(File, TruncateOrigins) {
    struct Case {
        long long length;
        int origin;
        bool ok;
        unsigned long long size;
    } cases[] = {{4, 0, true, 4}, {3, 1, true, 5}, {3, 2, true, 7}, {1, 7, false, 10}, {-1, 0, false, 10}};
    TempDir dir;
    for (const auto& c : cases) {
        WriteFile(dir / "f", "0123456789");
        File file(W(dir / "f"));
        ASSERT_TRUE(file.open(3));
        ASSERT_TRUE(file.seek(2, FileSeekMode::eBegin));
        EXPECT_EQ(file.truncate(c.length, static_cast<FileSeekMode::eMode>(c.origin)), c.ok) << c.origin;
        file.close();
        EXPECT_EQ(File::size(W(dir / "f")), c.size) << c.origin;
    }
    File readOnly(W(dir / "f"));
    ASSERT_TRUE(readOnly.open(1));
    // A handle opened only for reading cannot truncate.
    EXPECT_FALSE(readOnly.truncate(0, FileSeekMode::eBegin));
}

TEST(File, RenameRefusalsAndAnOpenDescriptor) {
    TempDir dir;
    WriteFile(dir / "f", "abc");
    WriteFile(dir / "taken", "keep");
    File file(W(dir / "f"));
    ASSERT_TRUE(file.open(3));
    // rename takes a bare name: either kind of separator is refused, and so is an existing name
    // unless overwrite is passed, and the contents stay as they were.
    for (const wchar_t* bad : {L"a/b", L"a\\b", L"taken"}) {
        EXPECT_FALSE(file.rename(bad, false)) << bad;
        EXPECT_EQ(lodestone_test::ReadWholeFile(dir / "f"), "abc");
    }
    EXPECT_EQ(lodestone_test::ReadWholeFile(dir / "taken"), "keep");
    EXPECT_TRUE(file.rename(L"g", false));
    EXPECT_EQ(file.name(), L"g");
    // The descriptor stays open across the rename, so this write reaches the renamed file, which
    // later replaces taken and holds abcd.
    EXPECT_TRUE(file.seek(0, FileSeekMode::eEnd));
    EXPECT_EQ(file.writeRaw("d", 1), 1u);
    EXPECT_TRUE(file.rename(L"taken", true));
    file.close();
    EXPECT_EQ(lodestone_test::ReadWholeFile(dir / "taken"), "abcd");
    File gone(W(dir / "gone"));
    // A file that does not exist cannot be renamed, even with overwrite.
    EXPECT_FALSE(gone.rename(L"x", true));
}

TEST(File, PathHelpers) {
    TempDir dir;
    File bare(L"plain");
    EXPECT_EQ(bare.name(), L"plain");
    EXPECT_EQ(bare.folderPath(), L"");
    // Backslashes become slashes; the folder part keeps its trailing slash, and a bare name has an
    // empty folder.
    File unified(L"\\a\\b.txt");
    EXPECT_EQ(unified.name(), L"b.txt");
    EXPECT_EQ(unified.folderPath(), L"/a/");
    EXPECT_EQ(unified.size(), 0u);
    EXPECT_FALSE(unified.exists());
    WriteFile(dir / "f", "12345");
    File file;
    file.setToFile(W(dir / "f"));
    EXPECT_EQ(file.size(), 5u);
    long when = 0;
    EXPECT_TRUE(File::lastModified(W(dir / "f"), when));
    struct stat info;
    stat((dir / "f").c_str(), &info);
    EXPECT_EQ(when, info.st_mtime);
    long untouched = 42;
    // On failure lastModified leaves its output alone.
    EXPECT_FALSE(File::lastModified(W(dir / "missing"), untouched));
    EXPECT_EQ(untouched, 42);
    EXPECT_FALSE(File::exists(W(dir.Path())));  // a folder is no file
    EXPECT_TRUE(file.del());
    // The second delete fails because the file is already gone.
    EXPECT_FALSE(file.del());
    WriteFile(dir / "s", "x");
    EXPECT_TRUE(File::del(W(dir / "s")));
}

timeval gNow;
// The fake clock hands out gNow and the fake fsync only counts, both reporting success.
int FakeClock(timeval* now) {
    *now = gNow;
    return 0;
}
int gFsyncs = 0;
int CountingFsync(int) {
    ++gFsyncs;
    return 0;
}

TEST(File, FlushesAboutOnceASecond) {
    TempDir dir;
    gNow = {5000, 0};
    gFsyncs = 0;
    auto oldClock = lodestone::testing::SetClockForTests(&FakeClock);
    auto oldFsync = lodestone::testing::SetFsyncForTests(&CountingFsync);
    {
        File file(W(dir / "f"));
        ASSERT_TRUE(file.open(0x10 | 2));
        // 1000 ms after open is not enough; the write at 1500 ms flushes; the one at 1510 ms does
        // not, because the interval counts from the last flush, which was only 10 ms before.
        gNow = {5001, 0};  // 1000 ms: not yet
        file.writeRaw("a", 1);
        EXPECT_EQ(gFsyncs, 0);
        gNow = {5001, 500000};
        file.writeRaw("b", 1);
        EXPECT_EQ(gFsyncs, 1);
        gNow = {5001, 510000};
        file.writeRaw("c", 1);
        EXPECT_EQ(gFsyncs, 1);
        // Closing a writable handle flushes once more.
        file.close();
        EXPECT_EQ(gFsyncs, 2);
        ASSERT_TRUE(file.open(1));
        file.close();
        EXPECT_EQ(gFsyncs, 2);  // a read-only handle is not flushed
    }
    // The hooks are global, so the old ones are put back in reverse order for the tests that
    // follow.
    lodestone::testing::SetFsyncForTests(oldFsync);
    lodestone::testing::SetClockForTests(oldClock);
}

// The open flags of the descriptor that points at path, from /proc.
long OpenFlagsOf(const std::string& path) {
    // Scans descriptors 3 to 1023, matches the link target exactly against path, then parses the
    // flags line of fdinfo as octal; it gives -1 when nothing matches.
    for (int fd = 3; fd < 1024; ++fd) {
        char target[4096];
        const std::string link = "/proc/self/fd/" + std::to_string(fd);
        const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
        if (n <= 0) continue;
        target[n] = '\0';
        if (path != target) continue;
        std::ifstream info("/proc/self/fdinfo/" + std::to_string(fd));
        std::string key, value;
        while (info >> key >> value) {
            if (key == "flags:") return std::strtol(value.c_str(), nullptr, 8);
        }
    }
    return -1;
}

TEST(File, DirectIoOnlyWhereSupported) {
    TempDir tmp("/tmp"), shm("/dev/shm");
    // Without support on /tmp there is nothing to compare, so the test is skipped.
    if (!lodestone::VolumeInfo::IsSupportingDMA(W(tmp.Path()))) {
        GTEST_SKIP() << "/tmp is on no ext2/3/4 or XFS file system here";
    }
    WriteFile(tmp / "f", std::string(4096, 'x'));
    WriteFile(shm / "f", std::string(4096, 'x'));
    File direct(W(tmp / "f")), plain(W(shm / "f"));
    ASSERT_TRUE(direct.open(0x200000 | 1));
    ASSERT_TRUE(plain.open(0x200000 | 0x1000 | 1));
    // The /tmp file gets O_DIRECT, while the /dev/shm file, opened with 0x1000 as well, must not
    // get it.
    EXPECT_NE(OpenFlagsOf(tmp / "f") & O_DIRECT, 0);
    EXPECT_EQ(OpenFlagsOf(shm / "f") & O_DIRECT, 0);
    // This confirms that the /dev/shm descriptor was found at all.
    EXPECT_GE(OpenFlagsOf(shm / "f"), 0);
}

}  // namespace

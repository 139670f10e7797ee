// Entries and archives beyond 4 GiB. Slow (minutes): labelled "long".
#include "zelcompression/lib/ZipFileSink.h"

#include "zelcompression/tests/ZipTestSupport.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <stdexcept>

namespace zelcompression {
namespace {

using testing::CheckWithAllReaders;
using testing::PythonListing;
using testing::TempDir;
using testing::W;

// 2^32 bytes: sizes and offsets at or beyond this do not fit the 32-bit fields of a classic zip
// record.
const uint64_t kFourGiB = 4294967296ull;

TEST(ZipLargeTest, EntryOfMoreThanFourGiB) {
    TempDir dir;
    const std::string sparse = dir / "sparse.log";
    const uint64_t size = 4400000000ull;
    // The file is 4.4 GB but sparse: ftruncate extends it without writing data, and one '!' is
    // written at the last offset so its end holds a real byte.
    const int fd = open(sparse.c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(0, ftruncate(fd, static_cast<off_t>(size)));
    ASSERT_EQ(1, pwrite(fd, "!", 1, static_cast<off_t>(size - 1)));
    close(fd);
    testing::WriteFile(dir / "after.log", "after the big one");

    const std::string path = dir / "big-entry.zip";
    {
        ZipFileSink sink(W(path), false);
        sink.AddFileToZipFile(W(sparse), 0);
        sink.AddFileToZipFile(W(dir / "after.log"), 0);
        sink.Finish();
    }
    const std::vector<std::string> listing = PythonListing(path);
    ASSERT_EQ(2u, listing.size());
    // find(...) == 0 checks that the listing line begins with the name and the exact size of
    // 4400000000.
    EXPECT_EQ(0u, listing[0].find("sparse.log|4400000000|")) << listing[0];
    EXPECT_EQ("", CheckWithAllReaders(path));

    // minizip 1.1 cannot read the sizes of such an entry back: copying leaves
    // it out, recorded, never as a cut-short entry; the next entry follows.
    const std::string copy = dir / "copy.zip";
    std::vector<std::string> leftOut;
    {
        ZipFileSink sink(W(copy), false);
        sink.AddCompressedFileToZipFile(W(path));
        leftOut = sink.GetLeftOut();
        sink.Finish();
    }
    // GetLeftOut names each skipped entry as the archive path followed by the entry name in
    // parentheses.
    EXPECT_EQ(std::vector<std::string>{path + " (sparse.log)"}, leftOut);
    const std::vector<std::string> copied = PythonListing(copy);
    ASSERT_EQ(1u, copied.size());
    // Only after.log survives the copy, with its 17 bytes.
    EXPECT_EQ(0u, copied[0].find("after.log|17|")) << copied[0];
}

TEST(ZipLargeTest, ArchiveOfMoreThanFourGiB) {
    TempDir dir;
    // 1.1 GB that deflate cannot shrink, added under four names (hard links).
    const std::string data = dir / "random.log";
    {
        const int fd = open(data.c_str(), O_CREAT | O_WRONLY, 0644);
        ASSERT_GE(fd, 0);
        // 17 chunks of 64 MiB, each with its own seed, make 1088 MiB that deflate cannot shrink.
        // Stored under four names, they give an archive past kFourGiB, so later entries need zip64
        // offsets.
        const size_t chunk = 64 * 1024 * 1024;
        for (uint32_t i = 0; i < 17; ++i) {
            const std::string bytes = testing::PseudoRandomBytes(chunk, i + 1);
            ASSERT_EQ(static_cast<ssize_t>(chunk), write(fd, bytes.data(), chunk));
        }
        close(fd);
    }
    std::vector<std::string> names = {"random.log"};
    for (int i = 1; i < 4; ++i) {
        names.push_back("random" + std::to_string(i) + ".log");
        // Hard links let the same data appear under four names without taking four times the disk
        // space.
        ASSERT_EQ(0, link(data.c_str(), (dir / names.back()).c_str()));
    }
    testing::WriteFile(dir / "tail.log", "past four GiB");
    const std::string path = dir / "big-archive.zip";
    {
        ZipFileSink sink(W(path), false);
        for (const std::string& n : names) sink.AddFileToZipFile(W(dir / n), 0);
        sink.AddFileToZipFile(W(dir / "tail.log"), 0);
        sink.Finish();
    }
    struct stat st;
    ASSERT_EQ(0, stat(path.c_str(), &st));
    // The archive file itself must exceed 4 GiB, not only the sum of its entries.
    EXPECT_GT(static_cast<uint64_t>(st.st_size), kFourGiB);
    const std::vector<std::string> listing = PythonListing(path);
    ASSERT_EQ(5u, listing.size());
    // The fifth entry starts past 4 GiB and must still list with its 13 bytes.
    EXPECT_EQ(0u, listing[4].find("tail.log|13|")) << listing[4];
    EXPECT_EQ("", CheckWithAllReaders(path));
}

}  // namespace
}  // namespace zelcompression

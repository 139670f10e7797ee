// An archive with a growth check stops growing as soon as the check refuses
// its size, whichever Add operation grows it, and reads no further.
#include "zelcompression/lib/ZipFileSink.h"

#include "zelcompression/tests/ZipTestSupport.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <ostream>
#include <functional>
#include <string>
#include <vector>

namespace zelcompression {
namespace {

using testing::TempDir;
using testing::W;

// Bytes this process has read so far (/proc/self/io rchar).
uint64_t BytesRead() {
    std::ifstream io("/proc/self/io");
    std::string key;
    uint64_t value = 0;
    while (io >> key >> value) {
        if (key == "rchar:") return value;
    }
    return 0;
}

void MakeSparse(const std::string& path, uint64_t size) {
    testing::WriteFile(path, "");
    ASSERT_EQ(0, ::truncate(path.c_str(), static_cast<off_t>(size)));
}

struct GrowthCase {
    const char* what;
    uint64_t limit;
    // Lays out the sources in `dir` and adds them to `sink`.
    std::function<void(const TempDir& dir, ZipFileSink& sink)> add;
};

const uint64_t kGiB = 1ULL << 30;

const GrowthCase kCases[] = {
    // 1 GiB of zeros deflates about 229:1: far beyond the limit.
    {"sparse file", 256 * 1024,
     [](const TempDir& dir, ZipFileSink& sink) {
         MakeSparse(dir / "sparse.log", kGiB);
         sink.AddFileToZipFile(W(dir / "sparse.log"), 0, false);
     }},
    {"sparse file in a folder", 256 * 1024,
     [](const TempDir& dir, ZipFileSink& sink) {
         ::mkdir((dir / "tree").c_str(), 0755);
         MakeSparse(dir / "tree/sparse.log", kGiB);
         sink.AddDirectoryToZipFile(W(dir / "tree"), 1, false);
     }},
    // Entry headers alone grow the archive.
    {"many empty files", 16 * 1024,
     [](const TempDir& dir, ZipFileSink& sink) {
         ::mkdir((dir / "many").c_str(), 0755);
         for (int i = 0; i < 2000; ++i) testing::WriteFile(dir / "many/f" + std::to_string(i), "");
         sink.AddDirectoryToZipFile(W(dir / "many"), 1, false);
     }},
    // Stored entries copied raw, 4 MiB at a time.
    {"zipped log", 1024 * 1024,
     [](const TempDir& dir, ZipFileSink& sink) {
         testing::WriteFile(dir / "random.bin", testing::PseudoRandomBytes(12 * 1024 * 1024, 3));
         std::string body;
         for (const char* entry : {"a.bin", "b.bin"})
             body += "    z.write('" + dir / "random.bin" + "', '" + entry + "', zipfile.ZIP_STORED)\n";
         sink.AddCompressedFileToZipFile(W(testing::MakeZip(dir, "big.zip", body)), false);
     }},
};

void PrintTo(const GrowthCase& c, std::ostream* os) { *os << c.what; }

class ZipGrowthCheckTest : public ::testing::TestWithParam<GrowthCase> {};

TEST_P(ZipGrowthCheckTest, StopsAsSoonAsTheCheckRefuses) {
    const GrowthCase& c = GetParam();
    TempDir dir;
    testing::LogCapture log;
    std::vector<uint64_t> allowed;
    uint64_t refused = 0;
    ZipFileSink sink(W(dir / "out.zip"), false);
    sink.SetGrowthCheck([&](uint64_t bytes) {
        if (bytes > c.limit) {
            refused = bytes;
            return false;
        }
        allowed.push_back(bytes);
        return true;
    });
    const uint64_t readBefore = BytesRead();
    try {
        c.add(dir, sink);
        ADD_FAILURE() << c.what << ": the archive was let grow past its limit";
    } catch (const ZipSizeLimitError&) {
    }
    const uint64_t read = BytesRead() - readBefore;
    // Measured as it grows: sizes only grow, and the first one too large stops it.
    EXPECT_TRUE(std::is_sorted(allowed.begin(), allowed.end())) << c.what;
    EXPECT_GT(refused, c.limit) << c.what;
    EXPECT_LT(refused, c.limit + 8 * 1024 * 1024) << c.what;
    // The rest of the sources is never read (sparse files hold 1 GiB of zeros).
    EXPECT_LT(read, 400ULL * 1024 * 1024) << c.what;
    // The archive is given up, like one that could not be written.
    testing::ExpectThrow<ZipWriteError>([&] { sink.Finish(); },
                                        "Finish: Writing in zip file failed. Abort creation of zip.");
    // Nothing failed to write: a deliberate stop is no warning.
    for (const testing::LogRecord& r : log.Records()) ADD_FAILURE() << c.what << ": logged " << r.text;
}

// A sink dropped while its stop unwinds closes quietly, as a caller's
// handler expects.
TEST(ZipGrowthCheck, DroppedAfterAStopLogsNothing) {
    TempDir dir;
    MakeSparse(dir / "sparse.log", kGiB);
    testing::LogCapture log;
    try {
        ZipFileSink sink(W(dir / "out.zip"), false);
        sink.SetGrowthCheck([](uint64_t bytes) { return bytes <= 64 * 1024; });
        sink.AddFileToZipFile(W(dir / "sparse.log"), 0, false);
        ADD_FAILURE() << "the archive was let grow past its limit";
    } catch (const ZipSizeLimitError&) {
    }
    for (const testing::LogRecord& r : log.Records()) ADD_FAILURE() << "logged " << r.text;
}

INSTANTIATE_TEST_SUITE_P(AddOperations, ZipGrowthCheckTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<GrowthCase>& info) {
                             std::string name;
                             for (const char* p = info.param.what; *p; ++p)
                                 name += isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return name;
                         });

TEST(ZipGrowthCheck, ACheckThatAllowsChangesNothing) {
    TempDir dir;
    ::mkdir((dir / "tree").c_str(), 0755);
    testing::WriteFile(dir / "tree/a.log", "alpha\n");
    testing::WriteFile(dir / "tree/b.log", testing::PseudoRandomBytes(5 * 1024 * 1024, 9));
    int asked = 0;
    {
        ZipFileSink sink(W(dir / "out.zip"), false);
        sink.SetGrowthCheck([&asked](uint64_t) {
            ++asked;
            return true;
        });
        sink.AddDirectoryToZipFile(W(dir / "tree"), 1, false);
        sink.Finish();
    }
    EXPECT_GE(asked, 3);  // two entries opened, a second block of b.log
    EXPECT_EQ("", testing::CheckWithAllReaders(dir / "out.zip"));
}

}  // namespace
}  // namespace zelcompression

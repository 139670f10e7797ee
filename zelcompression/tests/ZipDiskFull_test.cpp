// A full disk while an archive is written: the finishing call must throw, so
// that a broken archive is never taken for a good one. Each test mounts a
// small tmpfs in the test's own mount namespace.
#include "zelcompression/lib/ZipFileSink.h"

#include "zelcompression/tests/ZipTestSupport.h"
#include "zelcore/testing/Namespaces.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <cstring>
#include <stdexcept>

namespace zelcompression {
namespace {

using testing::TempDir;
using testing::W;

bool EnterPrivateMountNamespace() {
    static const bool entered =
        ZelCore::testing::EnterPrivateNamespaces(ZelCore::testing::eMountNamespace).empty();
    return entered;
}

class SmallTmpfs {
public:
    SmallTmpfs(const std::string& where, const std::string& size) : mWhere(where) {
        mkdir(where.c_str(), 0755);
        const std::string options = "size=" + size;
        mMounted = mount("tmpfs", where.c_str(), "tmpfs", 0, options.c_str()) == 0;
    }
    ~SmallTmpfs() {
        if (mMounted) umount2(mWhere.c_str(), MNT_DETACH);
    }
    bool mounted() const { return mMounted; }

private:
    std::string mWhere;
    bool mMounted;
};

class ZipDiskFullTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!EnterPrivateMountNamespace()) GTEST_SKIP() << "no mount namespace of the test's own";
    }
};

const char kFinishFailed[] = "Finish: Writing in zip file failed. Abort creation of zip.";

TEST_F(ZipDiskFullTest, DataLargerThanTheDisk) {
    TempDir dir;
    testing::WriteFile(dir / "big.log", testing::PseudoRandomBytes(3 * 1024 * 1024, 7));
    SmallTmpfs disk(dir / "disk", "1m");
    ASSERT_TRUE(disk.mounted());
    ZipFileSink sink(W(dir / "disk/out.zip"), false);
    try {
        sink.AddFileToZipFile(W(dir / "big.log"), 0);
        ADD_FAILURE() << "no write failure reported while adding";
    } catch (const ZipWriteError& e) {
        EXPECT_STREQ("AddFileToZipFile: Writing in zip file failed. Abort creation of zip.", e.what());
    }
    // The service goes on with the next path; the finishing call still fails.
    testing::WriteFile(dir / "small.log", "small");
    try {
        sink.AddFileToZipFile(W(dir / "small.log"), 0);
    } catch (const std::runtime_error&) {
    }
    try {
        sink.Finish();
        ADD_FAILURE() << "Finish did not throw";
    } catch (const ZipWriteError& e) {
        EXPECT_STREQ(kFinishFailed, e.what());
    }
}

TEST_F(ZipDiskFullTest, DestructorWithoutFinishLogsInsteadOfThrowing) {
    TempDir dir;
    SmallTmpfs disk(dir / "disk", "16k");
    ASSERT_TRUE(disk.mounted());
    testing::LogCapture log;
    {
        ZipFileSink sink(W(dir / "disk/out.zip"), false);
        for (int i = 0; i < 100; ++i) {
            std::string data = testing::PseudoRandomBytes(100, static_cast<uint32_t>(i));
            try {
                sink.CreateNewEntry(L"e" + std::to_wstring(i))
                    ->WriteToEntry(&data[0], static_cast<unsigned int>(data.size()));
            } catch (const std::runtime_error&) {
            }
        }
    }
    bool logged = false;
    for (const testing::LogRecord& r : log.Records())
        logged |= r.level == 2 && r.function == "~ZipFileSink" && r.text.find("out.zip") != std::string::npos;
    EXPECT_TRUE(logged);
}

// Many small entries: whether the data, the central directory or only the
// last buffered bytes hit the full disk, the result is all or nothing.
TEST_F(ZipDiskFullTest, ArchivesAroundTheDiskSize) {
    const int entryCounts[] = {5, 60, 120, 200, 400, 1000};
    for (int count : entryCounts) {
        SCOPED_TRACE("entries: " + std::to_string(count));
        TempDir dir;
        auto build = [&](const std::string& path) {
            ZipFileSink sink(W(path), false);
            for (int i = 0; i < count; ++i) {
                std::string data = testing::PseudoRandomBytes(40, static_cast<uint32_t>(i));
                sink.CreateNewEntry(L"entry-" + std::to_wstring(i) + L".log")
                    ->WriteToEntry(&data[0], static_cast<unsigned int>(data.size()));
            }
            sink.Finish();
        };
        build(dir / "reference.zip");
        const size_t needed = testing::ReadFile(dir / "reference.zip").size();
        SmallTmpfs disk(dir / "disk", "32k");
        ASSERT_TRUE(disk.mounted());
        std::string error;
        try {
            build(dir / "disk/out.zip");
        } catch (const std::exception& e) {
            error = e.what();
        }
        if (needed <= 32 * 1024 - 4096) {
            EXPECT_EQ("", error) << needed;
            EXPECT_EQ("", testing::CheckWithAllReaders(dir / "disk/out.zip"));
        } else if (needed > 32 * 1024) {
            EXPECT_NE("", error) << needed;
            EXPECT_NE(std::string::npos, error.find("Writing in zip file failed")) << error;
        }
    }
}

}  // namespace
}  // namespace zelcompression

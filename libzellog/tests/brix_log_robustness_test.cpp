// Segments that lie: sizes and offsets in a world-writable header must never
// make a writer touch memory outside its mapping. Each scenario runs in a
// child so a crash shows as a failed exit status instead of killing the suite.

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "libzellog/source/brix_log.h"
#include "libzellog/tests/segment_reader.h"
#include "libzellog/tests/test_support.h"

using segment_reader::Header;
using segment_reader::Record;
using segment_reader::Segment;
using zellog_test::ShmName;

namespace {

constexpr int kSmall = 4096;

bool ChainsValid(const ShmName& name, Header* header = nullptr, size_t* newest = nullptr) {
    Segment s;
    if (!s.Load(name.str())) return false;
    Header h;
    std::vector<Record> records;
    std::string error;
    if (!s.ParseHeader(h, error) || !s.NewestLap(records, error) || !s.PreviousLap(records, error)) {
        fprintf(stderr, "%s\n", error.c_str());
        return false;
    }
    if (header) *header = h;
    if (newest) {
        s.NewestLap(records, error);
        *newest = records.size();
    }
    return true;
}

off_t FileSize(const ShmName& name) {
    struct stat st;
    return stat(("/dev/shm" + name.str()).c_str(), &st) == 0 ? st.st_size : -1;
}

void PokeI32(const ShmName& name, off_t at, int32_t v) {
    int fd = open(("/dev/shm" + name.str()).c_str(), O_RDWR);
    if (fd >= 0) {
        if (pwrite(fd, &v, 4, at) != 4) perror("pwrite");
        close(fd);
    }
}

class BrixLogRobustnessTest : public ::testing::Test {
protected:
    void SetUp() override { zellog_test::ClearLogEnvironment(); }
    void TearDown() override { zellog_test::ClearLogEnvironment(); }
};

TEST_F(BrixLogRobustnessTest, LargerRunThenNormalRunNeverShrinks) {
    ShmName name;
    int status = zellog_test::RunInChild([&] {
        setenv("BRIXLOGMEGS", "8", 1);
        BrixLog big(name.c_str(), 4 << 20, false, false);
        if (!big.Log(0x100, 1, "from the 8 MiB run", nullptr, nullptr, nullptr)) return 1;
        // A second process keeps writing while the normal run starts.
        unsetenv("BRIXLOGMEGS");
        BrixLog normal(name.c_str(), 4 << 20, false, false);
        BrixLog attached(true);
        attached.Connect(name.c_str(), 4 << 20, true, false);
        if (!attached.Attach(0)) return 2;
        std::string text(1000, 'p');
        for (int i = 0; i < 20000; ++i) {  // > 8 MiB of records: wraps the big ring
            if (!normal.Log(0x100, i, text.c_str(), nullptr, nullptr, nullptr) ||
                !big.Log(0x100, i, text.c_str(), nullptr, nullptr, nullptr) ||
                !attached.Log(0x100, i, "a", nullptr, nullptr, nullptr))
                return 3;
        }
        return 0;
    });
    EXPECT_TRUE(zellog_test::ExitedWith(status, 0)) << status;
    EXPECT_EQ(FileSize(name), 8 << 20);
    Header h;
    EXPECT_TRUE(ChainsValid(name, &h));
    EXPECT_EQ(h.logSize, (8 << 20) - 144);
    EXPECT_GT(h.wrapCount, 0);
}

TEST_F(BrixLogRobustnessTest, HeaderClaimingMoreThanTheObjectIsNotTrusted) {
    struct Case {
        const char* what;
        off_t at;
        int32_t value;
    } cases[] = {
        {"area larger than the object", 16, 1 << 20},
        {"negative area", 16, -4096},
        {"unaligned area", 16, 3000},
        {"tiny area", 16, 32},
        {"data offset moved", 12, 1 << 20},
        {"data offset negative", 12, -144},
    };
    for (const Case& c : cases) {
        ShmName name;
        { BrixLog log(name.c_str(), kSmall, false, false); }
        PokeI32(name, c.at, c.value);
        int status = zellog_test::RunInChild([&] {
            BrixLog attached(true);
            attached.Connect(name.c_str(), kSmall, true, false);
            if (attached.Attach(0)) return 1;                 // must refuse an inconsistent header
            BrixLog log(name.c_str(), kSmall, false, false);  // re-initialises
            std::string text(200, 'x');
            for (int i = 0; i < 100; ++i)
                if (!log.Log(0x100, i, text.c_str(), nullptr, nullptr, nullptr)) return 2;
            return 0;
        });
        EXPECT_TRUE(zellog_test::ExitedWith(status, 0)) << c.what << " status " << status;
        Header h;
        EXPECT_TRUE(ChainsValid(name, &h)) << c.what;
        EXPECT_EQ(h.logSize, 3952) << c.what;
        EXPECT_EQ(FileSize(name), kSmall) << c.what;
    }
}

TEST_F(BrixLogRobustnessTest, ForgedWriteOffsetWraps) {
    struct Case {
        const char* what;
        off_t at;
        int32_t value;
    } cases[] = {
        {"write offset far out", 20, 1 << 30},     {"write offset negative", 20, -16},
        {"write offset at the end", 20, 3952},     {"write offset unaligned", 20, 8},
        {"area size grown under us", 16, 1 << 30},
    };
    for (const Case& c : cases) {
        ShmName name;
        int status = zellog_test::RunInChild([&] {
            BrixLog log(name.c_str(), kSmall, false, false);
            if (!log.Log(0x100, 1, "before", nullptr, nullptr, nullptr)) return 1;
            PokeI32(name, c.at, c.value);  // another local user rewrites the header
            std::string text(300, 'y');
            for (int i = 0; i < 50; ++i)
                if (!log.Log(0x100, i, text.c_str(), nullptr, nullptr, nullptr)) return 2;
            return 0;
        });
        EXPECT_TRUE(zellog_test::ExitedWith(status, 0)) << c.what << " status " << status;
        if (c.at == 20) {
            size_t newest = 0;
            Header h;
            EXPECT_TRUE(ChainsValid(name, &h, &newest)) << c.what;
            EXPECT_GE(h.wrapCount, 1) << c.what;
        }
    }
}

// A NUL-terminated run of `length` 'x' bytes that costs only a few MiB: one
// 2 MiB chunk mapped over and over, then a private last chunk with the NUL.
class HugeText {
public:
    explicit HugeText(size_t length) {
        const size_t chunk = 2u << 20;
        mSize = (length + 1 + chunk - 1) / chunk * chunk;
        void* area = mmap(nullptr, mSize, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (area == MAP_FAILED) return;
        mBase = static_cast<char*>(area);
        int fd = memfd_create("zt_huge", 0);
        if (fd < 0 || ftruncate(fd, off_t(chunk)) != 0) return;
        void* fill = mmap(nullptr, chunk, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        memset(fill, 'x', chunk);
        munmap(fill, chunk);
        const size_t last = mSize - chunk;
        for (size_t off = 0; off < last; off += chunk)
            mmap(mBase + off, chunk, PROT_READ, MAP_SHARED | MAP_FIXED, fd, 0);
        close(fd);
        void* tail =
            mmap(mBase + last, chunk, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
        memset(tail, 'x', chunk);
        mBase[length] = '\0';
        mOk = true;
    }
    ~HugeText() {
        if (mBase) munmap(mBase, mSize);
    }
    const char* c_str() const { return mOk ? mBase : nullptr; }

private:
    char* mBase = nullptr;
    size_t mSize = 0;
    bool mOk = false;
};

TEST_F(BrixLogRobustnessTest, HugePiecesAreRefusedWithoutOverflow) {
#if defined(__SANITIZE_THREAD__)
    // The shadow of 3.5 GB of text alone takes ThreadSanitizer most of the
    // test's minute; the sum it checks has no threads to it, and the other
    // builds run it.
    GTEST_SKIP() << "3.5 GB of text in a ThreadSanitizer build";
#endif
    ShmName name;
    { BrixLog log(name.c_str(), 1 << 20, false, false); }
    Segment before;
    ASSERT_TRUE(before.Load(name.str()));
    // Three pieces and two separators adding up to 2^32 + 109 bytes: a 32-bit
    // sum would see a 160-byte record and copy 4 GiB into it.
    const size_t third = 1431655800;
    int status = zellog_test::RunInChild([&] {
        HugeText text(third);
        HugeText single(size_t(1) << 31);
        if (!text.c_str() || !single.c_str()) return 77;
        BrixLog log(name.c_str(), 1 << 20, false, false);
        if (log.Log(0x100, 1, text.c_str(), text.c_str(), text.c_str(), nullptr)) return 1;
        if (log.Log(0x100, 2, single.c_str(), nullptr, nullptr, nullptr)) return 2;
        return log.Log(0x100, 3, "small", nullptr, nullptr, nullptr) ? 0 : 3;
    });
    if (zellog_test::ExitedWith(status, 77)) GTEST_SKIP() << "could not build the huge text";
    EXPECT_TRUE(zellog_test::ExitedWith(status, 0)) << status;
    Segment after;
    ASSERT_TRUE(after.Load(name.str()));
    std::vector<Record> records;
    std::string error;
    ASSERT_TRUE(after.NewestLap(records, error)) << error;
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].text, "small");
}

TEST_F(BrixLogRobustnessTest, CreateFailsCleanlyOnAnImpossibleSize) {
    ShmName name;
    // An object we cannot map as a segment: a file too small and read-only
    // would be refused; here just a size below one page.
    BrixLog log(name.c_str(), 1000, false, false);
    EXPECT_FALSE(log.Log(0x100, 1, "x", nullptr, nullptr, nullptr));
    EXPECT_EQ(FileSize(name), -1);
}

}  // namespace

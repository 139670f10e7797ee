/*
 * Checks FileReadAhead, which takes an open file descriptor and hands out its bytes through Read,
 * in both modes chosen by the constructor's bool. The parameterised test reads a generated
 * temporary file in fixed-length requests until one comes back short, then compares the result
 * with the bytes written. The error tests cover a descriptor that read() cannot use and a reader
 * destroyed with most of its file unread.
 */
#include "zelmaintenance/wsstreaming/FileReadAhead.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

namespace zelwsstreaming {
namespace {

constexpr size_t kBlock = FileReadAhead::kBlockSize;

// Creates a file through mkstemp and fills it with a position-dependent pattern, keeping a copy of
// the bytes for comparison. The destructor unlinks the file. Open returns a new read-only
// descriptor, which the tests hand to FileReadAhead.
class TempFile {
public:
    explicit TempFile(size_t size) {
        char name[] = "/tmp/zelreadaheadXXXXXX";
        const int fd = ::mkstemp(name);
        if (fd < 0) throw std::runtime_error("mkstemp");
        mPath = name;
        mBytes.resize(size);
        // The i / 4099 term shifts the pattern as the offset grows, so bytes 256 apart usually
        // differ and a block delivered at the wrong place fails the comparison.
        for (size_t i = 0; i < size; ++i) mBytes[i] = static_cast<char>((i * 131 + i / 4099) & 0xFF);
        // A size of 0 skips the write and leaves an empty file.
        if (size && ::write(fd, mBytes.data(), size) != static_cast<ssize_t>(size))
            throw std::runtime_error("write");
        ::close(fd);
    }
    ~TempFile() { ::unlink(mPath.c_str()); }
    int Open() const { return ::open(mPath.c_str(), O_RDONLY | O_CLOEXEC); }
    const std::vector<char>& Bytes() const { return mBytes; }

private:
    std::string mPath;
    std::vector<char> mBytes;
};

struct Case {
    size_t size;
    long length;
    bool threaded;
};

class ReadAhead : public ::testing::TestWithParam<Case> {};

// Every read but the last delivers all it asked for; the bytes are the
// file's; after the end, reads deliver nothing.
TEST_P(ReadAhead, DeliversTheWholeFileInFullReads) {
    const Case c = GetParam();
    TempFile file(c.size);
    FileReadAhead reader(file.Open(), c.threaded);
    std::vector<char> received;
    std::vector<char> buffer(static_cast<size_t>(c.length));
    // The loop ends at the first short read. For size 1 and length 2048, the first Read returns 1,
    // and the check after the loop expects the next Read to return 0.
    for (;;) {
        const long n = reader.Read(buffer.data(), c.length);
        ASSERT_GE(n, 0);
        received.insert(received.end(), buffer.begin(), buffer.begin() + n);
        if (n < c.length) break;
    }
    EXPECT_EQ(c.size, received.size());
    EXPECT_TRUE(file.Bytes() == received);
    EXPECT_EQ(0, reader.Read(buffer.data(), c.length));
}

// Sizes sit at and around multiples of kBlock, with request lengths of 1000, 2048, 65536 and one
// and a half blocks. Size 0 makes the very first read short.
INSTANTIATE_TEST_SUITE_P(Sizes, ReadAhead,
                         ::testing::Values(Case{0, 2048, false}, Case{0, 2048, true}, Case{1, 2048, true},
                                           Case{kBlock - 1, 2048, true}, Case{kBlock, 2048, true},
                                           Case{kBlock + 1, 2048, false}, Case{kBlock + 1, 2048, true},
                                           Case{9 * kBlock, 2048, true}, Case{9 * kBlock + 5, 1000, true},
                                           Case{9 * kBlock + 5, 1000, false},
                                           Case{3 * kBlock + 7, 3 * kBlock / 2, true},
                                           Case{20 * kBlock + 3, 65536, true}));

// Both calls return -1, so after a failed read the reader keeps reporting the failure rather than
// turning it into an end of file.
TEST(ReadAheadErrors, ReadErrorGivesMinusOne) {
    for (bool threaded : {false, true}) {
        // read() on a folder fails (EISDIR).
        FileReadAhead reader(::open("/tmp", O_RDONLY | O_DIRECTORY | O_CLOEXEC), threaded);
        char buffer[2048];
        EXPECT_EQ(-1, reader.Read(buffer, sizeof buffer)) << threaded;
        EXPECT_EQ(-1, reader.Read(buffer, sizeof buffer)) << threaded;
    }
}

// Only one 2048-byte read is taken from a ten-block file. The test completes only if the
// destructor returns while the threaded reader still has most of the file ahead of it.
TEST(ReadAheadErrors, DestroyedPartWayStops) {
    TempFile file(10 * kBlock);
    FileReadAhead reader(file.Open(), true);
    char buffer[2048];
    EXPECT_EQ(2048, reader.Read(buffer, sizeof buffer));
}

}  // namespace
}  // namespace zelwsstreaming

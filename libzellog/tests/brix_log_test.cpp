/*
 * Exercises BrixLog against real shared-memory segments. Each test makes a segment under a fresh
 * ShmName and drives BrixLog's public calls (Log, Connect, Attach and the header flag setters). It
 * then reloads the segment file through segment_reader to check header fields, record layout and
 * raw bytes. The fixture clears the log environment before and after every test, so variables set
 * by one case do not reach the next. Tests that need a private namespace, or a creator in another
 * process, run their body through RunInChild and report through the exit status, where 77 means
 * skip.
 */
#include "libzellog/source/brix_log.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <regex>
#include <thread>

#include <gtest/gtest.h>

#include "libzellog/source/brix_log_connection.h"
#include "libzellog/tests/segment_reader.h"
#include "libzellog/tests/test_support.h"
#include "zelcore/testing/Namespaces.h"

using segment_reader::Header;
using segment_reader::Record;
using segment_reader::Segment;
using zellog_test::ShmName;

namespace {

// One page. The header takes the first 144 bytes (dataOffset), which leaves 3952 bytes of record
// area; most of the offsets and sizes expected below are derived from that number.
constexpr int kSmall = 4096;  // area 3952

// Counts the objects in /dev/shm, skipping names that start with '.', which also skips "." and
// "..". It is used only on a fresh private tmpfs, so every entry it counts was created by BrixLog.
int EntriesInShm() {
    int n = 0;
    if (DIR* dir = opendir("/dev/shm")) {
        while (dirent* e = readdir(dir))
            if (e->d_name[0] != '.') ++n;
        closedir(dir);
    }
    return n;
}

class BrixLogTest : public ::testing::Test {
protected:
    void SetUp() override { zellog_test::ClearLogEnvironment(); }
    void TearDown() override { zellog_test::ClearLogEnvironment(); }

    // Each helper loads a new Segment, so it sees the file as it is at the moment of the call. A
    // failed load or parse is reported through EXPECT and the test goes on with whatever Header or
    // record list was produced.
    static Header ReadHeader(const ShmName& name) {
        Segment s;
        EXPECT_TRUE(s.Load(name.str()));
        Header h;
        std::string error;
        EXPECT_TRUE(s.ParseHeader(h, error)) << error;
        return h;
    }
    // Records of the lap now being written, i.e. those written since the last wrap; after an exact
    // wrap to offset 0 this is empty.
    static std::vector<Record> Newest(const ShmName& name) {
        Segment s;
        EXPECT_TRUE(s.Load(name.str()));
        std::vector<Record> records;
        std::string error;
        EXPECT_TRUE(s.NewestLap(records, error)) << error;
        return records;
    }
    // Records of the lap before the newest one.
    static std::vector<Record> Previous(const ShmName& name) {
        Segment s;
        EXPECT_TRUE(s.Load(name.str()));
        std::vector<Record> records;
        std::string error;
        EXPECT_TRUE(s.PreviousLap(records, error)) << error;
        return records;
    }
    static std::vector<uint8_t> Bytes(const ShmName& name) {
        Segment s;
        EXPECT_TRUE(s.Load(name.str()));
        return s.Bytes();
    }
    // Returns -1 when the object does not exist, which lets tests prove that nothing was created.
    static off_t FileSize(const ShmName& name) {
        struct stat st;
        if (stat(("/dev/shm" + name.str()).c_str(), &st) != 0) return -1;
        return st.st_size;
    }
    // Overwrites bytes of the segment file as another process could.
    static void Poke(const ShmName& name, off_t at, const void* data, size_t n) {
        // A failing ASSERT here returns only from this helper, not from the calling test.
        int fd = open(("/dev/shm" + name.str()).c_str(), O_RDWR);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(pwrite(fd, data, n, at), ssize_t(n));
        close(fd);
    }
    // The offsets passed in are header fields: 0 is the start of the header, where the magic is
    // read, and 8 is the field ReadHeader reports as version.
    static void PokeI32(const ShmName& name, off_t at, int32_t v) { Poke(name, at, &v, 4); }
};

// Fixed names like "Void" would clash with other runs, so this test gets a
// /dev/shm of its own in a private mount namespace.
TEST_F(BrixLogTest, OffNamesLogNothingAndCreateNothing) {
    // Runs in a child so that the namespace and the tmpfs mount never reach the test process.
    // Failing to enter the namespace or to mount (without root) exits with 77, which the parent
    // turns into a skip.
    int status = zellog_test::RunInChild([] {
        if (!ZelCore::testing::EnterPrivateNamespaces(ZelCore::testing::eMountNamespace).empty() ||
            mount("tmpfs", "/dev/shm", "tmpfs", 0, nullptr) != 0)
            return 77;
        // Null, empty, "nirvana" and "void" switch logging off. Log and Attach still succeed,
        // Name() stays empty, and no object may appear in /dev/shm.
        for (const char* name : {static_cast<const char*>(nullptr), "", "nirvana", "void"}) {
            BrixLog log(name, kSmall, false, false);
            if (!log.Log(0x100, 1, "text", nullptr, nullptr, nullptr) || !log.Name().empty() ||
                !log.Attach(0))
                return 1;
        }
        if (EntriesInShm() != 0) return 2;
        // Only the exact lower-case names are special.
        for (const char* name : {"Void", "NIRVANA"}) {
            BrixLog log(name, kSmall, false, false);
            if (!log.Log(0x100, 1, "text", nullptr, nullptr, nullptr) || log.Name() != name) return 3;
        }
        // Exactly two objects, one for each capitalised name, shows that those names made real
        // segments.
        return EntriesInShm() == 2 ? 0 : 4;
    });
    if (zellog_test::ExitedWith(status, 77)) GTEST_SKIP() << "needs root for a private /dev/shm";
    EXPECT_TRUE(zellog_test::ExitedWith(status, 0)) << status;
}

TEST_F(BrixLogTest, StreamModeWritesLines) {
    // A name of "stdout" or "stderr" writes one text line per Log call instead of a record. Type
    // 0x1 is dropped because the default mask 98300 (0x17FFC) has bit 0 clear. The flush keeps the
    // stdout lines ahead of the stderr line in the captured output.
    std::string out = zellog_test::CaptureChildOutput([] {
        BrixLog log("stdout", kSmall, false, false);
        log.Log(0x100, 5, "A", "B", "C", nullptr);
        log.Log(0x100, 6, "A", nullptr, "C", nullptr);
        log.Log(0x100, 7, "x,key=v", "", nullptr, nullptr);
        double then = BrixLog::Now() - 2.0;
        log.Log(0x100, 8, "late", nullptr, nullptr, &then);
        log.Log(0x1, 9, "filtered", nullptr, nullptr, nullptr);
        fflush(stdout);
        BrixLog err("stderr", kSmall, false, false);
        err.Log(0x100, 10, "on stderr", nullptr, nullptr, nullptr);
    });
    // An event time is printed as its age in seconds with six decimals before the code: 2 s in the
    // past gives "2.xxxxxx". The code-7 line keeps ",key=v" unmasked, unlike records in a segment,
    // and its empty second piece adds no separator.
    std::regex expected("5 A: B - C\n6 AC\n7 x,key=v\n2\\.[0-9]{6} 8 late\n10 on stderr\n");
    EXPECT_TRUE(std::regex_match(out, expected)) << out;
}

// Only a name equal to "/brixlog1" ignoring case is renamed, and the renamed form keeps the
// original case of the prefix ("/BRIXLOG1" becomes "/BRIXLOG7"). BRIXLOGMODULE wins over
// BRIXSERVER even when it is empty. Names without the leading slash, or other digits, are kept as
// given.
TEST_F(BrixLogTest, EnvironmentRenamesOnlyBrixLog1) {
    const std::string pid = std::to_string(getpid());
    // "/brixlog" is 8 characters, so the 1015-character module makes a name of 1023 characters and
    // is used. One more character gives 1024, and the name falls back to "/brixlog1".
    const std::string longValue(1016, 'v'), fitValue(1015, 'v');
    struct Case {
        const char* name;
        const char* module;  // null: unset
        const char* server;
        std::string expected;
    } cases[] = {
        {"/brixlog1", nullptr, nullptr, "/brixlog1"},
        {"/brixlog1", nullptr, "zt", "/brixlogzt"},
        {"/BRIXLOG1", nullptr, "7", "/BRIXLOG7"},
        {"/brixlog1", "", "zt", "/brixlog"},
        {"/brixlog1", "m", "s", "/brixlogm"},
        {"/brixlog1", longValue.c_str(), nullptr, "/brixlog1"},
        {"/brixlog1", fitValue.c_str(), nullptr, "/brixlog" + fitValue},
        {"/brixlog2", "m", nullptr, "/brixlog2"},
        {"brixlog1", "m", nullptr, "brixlog1"},
    };
    for (const Case& c : cases) {
        zellog_test::ClearLogEnvironment();
        if (c.module) setenv("BRIXLOGMODULE", c.module, 1);
        if (c.server) setenv("BRIXSERVER", c.server, 1);
        BrixLog log(true);  // attach mode: nothing is opened
        log.Connect(c.name, kSmall, true, false);
        EXPECT_EQ(log.Name(), c.expected) << c.name;
    }
}

// BRIXLOGMEGS can only grow the size asked for. "8" gives 8 MiB; "2" is below the 4 MiB request;
// "2000", "x" and "0" are rejected. In each rejected case the file stays at 4 MiB.
TEST_F(BrixLogTest, MegabytesOnlyEnlarge) {
    struct Case {
        const char* megs;
        off_t size;
    } cases[] = {{"8", 8 << 20}, {"2", 4 << 20}, {"2000", 4 << 20}, {"x", 4 << 20}, {"0", 4 << 20}};
    for (const Case& c : cases) {
        ShmName name;
        setenv("BRIXLOGMEGS", c.megs, 1);
        BrixLog log(name.c_str(), 4 << 20, false, false);
        EXPECT_EQ(FileSize(name), c.size) << c.megs;
        // The area is the file size minus the 144-byte header, rounded down to 16. For 4 MiB:
        // 4194304 - 144 = 4194160, already a multiple of 16.
        EXPECT_EQ(ReadHeader(name).logSize, int32_t(((c.size - 144) & ~15))) << c.megs;
    }
}

// The BRIXLOG mask is written only into a segment that is being created; reopening an existing one
// keeps the stored 256. A filtered type still makes Log return true, so filtering shows only as
// missing records.
TEST_F(BrixLogTest, MaskFromEnvironmentOnlyForNewSegments) {
    ShmName name;
    setenv("BRIXLOG", "256", 1);
    {
        BrixLog log(name.c_str(), kSmall, false, false);
        EXPECT_TRUE(log.Log(0x4, 1, "filtered", nullptr, nullptr, nullptr));
        EXPECT_TRUE(log.Log(0x100, 2, "kept", nullptr, nullptr, nullptr));
    }
    EXPECT_EQ(ReadHeader(name).mask, 256);
    setenv("BRIXLOG", "4", 1);
    {
        BrixLog log(name.c_str(), kSmall, false, false);  // adopts 256
        EXPECT_TRUE(log.Log(0x4, 3, "filtered", nullptr, nullptr, nullptr));
        EXPECT_TRUE(log.Log(0x100, 4, "kept", nullptr, nullptr, nullptr));
    }
    std::vector<Record> records = Newest(name);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].code, 2);
    EXPECT_EQ(records[1].code, 4);

    ShmName other;
    // A non-numeric mask becomes 0, which filters every type, so even 0x100 leaves no record.
    setenv("BRIXLOG", "abc", 1);
    BrixLog log(other.c_str(), kSmall, false, false);
    EXPECT_TRUE(log.Log(0x100, 1, "nothing", nullptr, nullptr, nullptr));
    EXPECT_EQ(ReadHeader(other).mask, 0);
    EXPECT_TRUE(Newest(other).empty());
}

// The creation time must fall between the two Now() readings taken around construction. A fresh
// segment starts idle, and its last entry time equals its creation time.
TEST_F(BrixLogTest, FreshHeaderLayout) {
    ShmName name;
    double before = BrixLog::Now();
    BrixLog log(name.c_str(), kSmall, false, false);
    double after = BrixLog::Now();
    EXPECT_EQ(FileSize(name), kSmall);
    Header h = ReadHeader(name);
    EXPECT_EQ(h.magic, segment_reader::kMagic);
    EXPECT_EQ(h.mask, 98300);
    EXPECT_EQ(h.version, 6);
    EXPECT_EQ(h.dataOffset, 144);
    EXPECT_EQ(h.logSize, 3952);
    EXPECT_EQ(h.writeOffset, 0);
    EXPECT_EQ(h.wrapCount, 0);
    EXPECT_EQ(h.timeScale, 1.0);
    EXPECT_GE(h.creationTime, before);
    EXPECT_LE(h.creationTime, after);
    EXPECT_EQ(h.lastEntryTime, h.creationTime);
    EXPECT_EQ(h.idle, 1);
    EXPECT_EQ(h.dnd, 0);
    EXPECT_EQ(h.ownerPid, getpid());
    EXPECT_EQ(h.const1, 0x06010000u);
    EXPECT_EQ(h.const2, 0x03030000u);
    EXPECT_EQ(h.const3, 0x03040000u);
    EXPECT_TRUE(h.reservedZero);
    std::vector<uint8_t> bytes = Bytes(name);
    EXPECT_EQ(std::string(bytes.begin() + 144, bytes.begin() + 148), "@EEB");
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "XIRB");

    ShmName megs;
    // 4194304 - 144 = 4194160 needs no rounding, so this is the area of a 4 MiB segment.
    BrixLog big(megs.c_str(), 4194304, false, false);
    EXPECT_EQ(ReadHeader(megs).logSize, 4194160);
}

// A record takes 37 bytes plus the text, rounded up to 16: "" gives 37, so 48; 11 chars give 48;
// 12 chars give 49, so 64; 100 chars give 137, so 144. Records are laid end to end from offset 0,
// so the write offset ends at 304.
TEST_F(BrixLogTest, RecordPaddingAndFields) {
    ShmName name;
    BrixLog log(name.c_str(), kSmall, false, false);
    struct Case {
        std::string text;
        int32_t padded;
    } cases[] = {
        {"", 48}, {std::string(11, 'a'), 48}, {std::string(12, 'b'), 64}, {std::string(100, 'c'), 144}};
    double event = 1234567.25;
    for (size_t i = 0; i < std::size(cases); ++i)
        ASSERT_TRUE(
            log.Log(0x100, int(i), cases[i].text.c_str(), nullptr, nullptr, i == 3 ? &event : nullptr));
    std::vector<Record> records = Newest(name);
    ASSERT_EQ(records.size(), std::size(cases));
    int64_t offset = 0;
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Record& r = records[i];
        EXPECT_EQ(r.offset, offset);
        EXPECT_EQ(r.padded, cases[i].padded) << i;
        EXPECT_EQ(r.text, cases[i].text);
        EXPECT_EQ(r.code, int(i));
        EXPECT_EQ(r.type, 0x100);
        // The thread field holds the low 32 bits of pthread_self().
        EXPECT_EQ(r.thread, uint32_t(static_cast<unsigned long>(pthread_self())));
        // With no event time passed, the event time is the write time itself.
        EXPECT_EQ(r.eventTime, i == 3 ? event : r.writeTime);
        if (i > 0) {
            EXPECT_GE(r.writeTime, records[i - 1].writeTime);
        }
        offset += r.padded;
    }
    EXPECT_EQ(ReadHeader(name).writeOffset, offset);
}

// ": " joins the first and second pieces only when both are non-empty, and " - " joins the second
// and third on the same rule. When the second piece is missing or empty, the first and third are
// joined with no separator.
TEST_F(BrixLogTest, PiecesJoin) {
    struct Case {
        const char *s1, *s2, *s3;
        std::string text;
    } cases[] = {
        {"A", nullptr, "C", "AC"},   {"A", "B", "", "A: B"},  {nullptr, "B", "C", "B - C"},
        {"A", "B", "C", "A: B - C"}, {"", "B", nullptr, "B"}, {nullptr, nullptr, nullptr, ""},
        {"A", "", "C", "AC"},
    };
    ShmName name;
    BrixLog log(name.c_str(), kSmall, false, false);
    for (const Case& c : cases) ASSERT_TRUE(log.Log(0x100, 0, c.s1, c.s2, c.s3, nullptr));
    std::vector<Record> records = Newest(name);
    ASSERT_EQ(records.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(records[i].text, cases[i].text) << i;
}

// A value is masked only after ",key=" with its comma and in lower case; each byte up to the next
// ',' becomes '#'. "key=x" at the start and ",KEY=x" stay unchanged, and an empty value stays
// empty.
TEST_F(BrixLogTest, KeyValuesAreMasked) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {",key=a,key=bb", ",key=#,key=##"},
        {"user=x,key=secret", "user=x,key=######"},
        {"key=x", "key=x"},
        {"a,key=1,b=2", "a,key=#,b=2"},
        {",key=", ",key="},
        {",KEY=x", ",KEY=x"},
        {",key=,,key=z", ",key=,,key=#"},
    };
    ShmName name;
    BrixLog log(name.c_str(), kSmall, false, false);
    for (const Case& c : cases) {
        // The destination has the input's length and is pre-filled with '?', so any byte the patch
        // failed to write would show in the comparison.
        std::string dst(c.in.size(), '?');
        BrixLog::MemCpyAndPatch(&dst[0], c.in.c_str(), c.in.size());
        EXPECT_EQ(dst, c.out) << c.in;
        ASSERT_TRUE(log.Log(0x100, 0, c.in.c_str(), nullptr, nullptr, nullptr));
    }
    // Each piece is masked on its own: a value never spans a separator.
    ASSERT_TRUE(log.Log(0x100, 0, "a,key=", "val", ",key=z", nullptr));
    std::vector<Record> records = Newest(name);
    ASSERT_EQ(records.size(), std::size(cases) + 1);
    for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(records[i].text, cases[i].out);
    EXPECT_EQ(records.back().text, "a,key=: val - ,key=#");
}

// Every prefix length of the source is tried, including cuts inside the value. The bytes from len
// on must stay '!', and the copied part must equal the same prefix of the fully masked text.
TEST_F(BrixLogTest, MemCpyAndPatchStaysWithinLength) {
    const char src[] = "ab,key=secret,c";
    for (size_t len = 0; len <= strlen(src); ++len) {
        char dst[32];
        memset(dst, '!', sizeof dst);
        BrixLog::MemCpyAndPatch(dst, src, len);
        for (size_t i = len; i < sizeof dst; ++i)
            ASSERT_EQ(dst[i], '!') << "len " << len << " wrote byte " << i;
        std::string expected = std::string("ab,key=######,c").substr(0, len);
        EXPECT_EQ(std::string(dst, len), expected);
    }
}

// 252 chars pad to 304 (37 + 252 = 289, rounded up). Thirteen of them fill exactly 13 * 304 =
// 3952, so the write offset returns to 0 with one wrap and an empty newest lap.
TEST_F(BrixLogTest, RingWrapsAtTheEndAndWhenARecordDoesNotFit) {
    ShmName name;
    BrixLog log(name.c_str(), kSmall, false, false);
    const std::string t252(252, 'r');  // padded 304; 13 of them fill 3952 exactly
    for (int i = 0; i < 13; ++i) ASSERT_TRUE(log.Log(0x100, i, t252.c_str(), nullptr, nullptr, nullptr));
    Header h = ReadHeader(name);
    EXPECT_EQ(h.writeOffset, 0);
    EXPECT_EQ(h.wrapCount, 1);
    EXPECT_TRUE(Newest(name).empty());
    std::vector<Record> previous = Previous(name);
    ASSERT_EQ(previous.size(), 12u);  // the first lost its state word to the busy marker
    EXPECT_EQ(previous.front().code, 1);
    EXPECT_EQ(previous.back().code, 12);
    EXPECT_EQ(previous.back().offset + previous.back().padded, 3952);

    // Twelve more records end at 12 * 304 = 3648. A 348-char text pads to 400, more than the 304
    // bytes left, so the writer zeroes the tail, wraps a second time and writes at 0.
    for (int i = 0; i < 12; ++i)
        ASSERT_TRUE(log.Log(0x100, 100 + i, t252.c_str(), nullptr, nullptr, nullptr));
    EXPECT_EQ(ReadHeader(name).writeOffset, 12 * 304);
    const std::string t348(348, 'n');  // padded 400: no room behind 3648
    ASSERT_TRUE(log.Log(0x100, 200, t348.c_str(), nullptr, nullptr, nullptr));
    h = ReadHeader(name);
    EXPECT_EQ(h.wrapCount, 2);
    EXPECT_EQ(h.writeOffset, 400);
    std::vector<Record> newest = Newest(name);
    ASSERT_EQ(newest.size(), 1u);
    EXPECT_EQ(newest[0].code, 200);
    std::vector<uint8_t> bytes = Bytes(name);
    // Area offsets are shifted by the 144-byte header to index the raw file bytes.
    for (size_t i = 144 + 3648; i < 144 + 3952; ++i) ASSERT_EQ(bytes[i], 0) << "tail not zeroed at " << i;
    previous = Previous(name);
    // The 400-byte record at 0 covered the records at 0 and 304 (codes 100 and 101). The previous
    // lap therefore runs from 608 to 3648: (3648 - 608) / 304 = 10 records, starting with code
    // 102.
    ASSERT_EQ(previous.size(), 10u);  // 608 .. 3648, then the zero tail
    EXPECT_EQ(previous.front().code, 102);
}

TEST_F(BrixLogTest, OversizeRecordIsRefusedAndLeavesTheSegmentAlone) {
    ShmName name;
    BrixLog log(name.c_str(), kSmall, false, false);
    ASSERT_TRUE(log.Log(0x100, 1, "before", nullptr, nullptr, nullptr));
    std::vector<uint8_t> before = Bytes(name);
    // 3916 chars pad to 3968, 16 more than the area, so Log must fail without writing a byte.
    const std::string big(3952 - 36, 'x');  // padded 3952 + 16
    EXPECT_FALSE(log.Log(0x100, 2, big.c_str(), nullptr, nullptr, nullptr));
    EXPECT_EQ(Bytes(name), before);
    // 3900 chars pad to exactly 3952. The record does not fit behind "before", so it goes to 0 and
    // fills the whole area, which brings the write offset back to 0.
    const std::string fits(3952 - 52, 'x');  // padded exactly 3952
    EXPECT_TRUE(log.Log(0x100, 3, fits.c_str(), nullptr, nullptr, nullptr));
    EXPECT_EQ(ReadHeader(name).writeOffset, 0);
}

// A refused oversize record on the 1 MiB log writes one notice (type 0x40, code 683) into
// GlobalBrixLog's segment. The same failure on the one-page log writes none, so the global log
// holds a single record.
TEST_F(BrixLogTest, OversizeOnALargeLogLeavesANoticeInTheGlobalLog) {
    ShmName global, big;
    GlobalBrixLog.Connect(global.c_str(), kSmall, false, false);
    {
        BrixLog log(big.c_str(), 1 << 20, false, false);
        const std::string huge(1 << 20, 'x');
        EXPECT_FALSE(log.Log(0x100, 1, huge.c_str(), nullptr, nullptr, nullptr));
        EXPECT_TRUE(Newest(big).empty());
    }
    {
        BrixLog tiny((big.str() + "t").c_str(), kSmall, false, false);
        const std::string huge(5000, 'x');
        EXPECT_FALSE(tiny.Log(0x100, 1, huge.c_str(), nullptr, nullptr, nullptr));  // no notice
        shm_unlink((big.str() + "t").c_str());
    }
    GlobalBrixLog.Close();
    std::vector<Record> records = Newest(global);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].type, 0x40);
    EXPECT_EQ(records[0].code, 683);
    EXPECT_EQ(records[0].text, "libzellog/source/brix_log: BrixLog::LockEntry - padded > mpHeader->mLogSize");
}

// Only types 0x200, 0x800 and 0xA00 leave the header's last entry time alone. 0x300, although it
// has the 0x200 bit, still updates it to the record's write time. The 2 ms sleep makes a new write
// time distinguishable from the old one.
TEST_F(BrixLogTest, HeartbeatFollowsAllButIdleTypes) {
    struct Case {
        int type;
        bool beats;
    } cases[] = {{0x200, false}, {0x800, false}, {0xA00, false}, {0x100, true}, {0x300, true}, {0x4, true}};
    ShmName name;
    BrixLog log(name.c_str(), kSmall, false, false);
    for (const Case& c : cases) {
        double before = ReadHeader(name).lastEntryTime;
        usleep(2000);
        ASSERT_TRUE(log.Log(c.type, 0, "x", nullptr, nullptr, nullptr));
        Record last = Newest(name).back();
        double after = ReadHeader(name).lastEntryTime;
        if (c.beats)
            EXPECT_EQ(after, last.writeTime) << c.type;
        else
            EXPECT_EQ(after, before) << c.type;
        double seen = 0;
        ASSERT_TRUE(log.CheckHeartBeat(seen));
        EXPECT_EQ(seen, after);
    }
    double t = 0;
    usleep(2000);
    // Stamp updates the last entry time without a record and returns the value it stored.
    ASSERT_TRUE(log.Stamp(t));
    EXPECT_EQ(ReadHeader(name).lastEntryTime, t);
}

// A spam filter suppresses one type for one thread id only. Log reports success for a suppressed
// record, and so does the filtered thread's other type. The same type from another thread is still
// written.
TEST_F(BrixLogTest, SpamFilterIsPerThread) {
    ShmName name;
    BrixLog log(name.c_str(), kSmall, false, false);
    ASSERT_TRUE(log.SetSpamFilter(static_cast<unsigned long>(pthread_self()), 0x100));
    EXPECT_TRUE(log.Log(0x100, 1, "suppressed", nullptr, nullptr, nullptr));
    EXPECT_TRUE(log.Log(0x4, 2, "other type", nullptr, nullptr, nullptr));
    std::thread([&] { log.Log(0x100, 3, "other thread", nullptr, nullptr, nullptr); }).join();
    ASSERT_TRUE(log.SetSpamFilter(static_cast<unsigned long>(pthread_self()), 0));  // frees the slot
    EXPECT_TRUE(log.Log(0x100, 4, "again", nullptr, nullptr, nullptr));
    std::vector<Record> records = Newest(name);
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].code, 2);
    EXPECT_EQ(records[1].code, 3);
    EXPECT_EQ(records[2].code, 4);

    // Slot 1's earlier entry was freed by mask 0, so ids 1 to 32 fill 32 slots and a 33rd new id
    // is refused. An id already present is updated even when the table is full. Clearing id 7
    // makes room for id 33.
    for (unsigned long t = 1; t <= 32; ++t) ASSERT_TRUE(log.SetSpamFilter(t, 0x4));
    EXPECT_FALSE(log.SetSpamFilter(33, 0x4));
    EXPECT_TRUE(log.SetSpamFilter(7, 0x8));  // known thread: updated in place
    EXPECT_TRUE(log.SetSpamFilter(7, 0));
    EXPECT_TRUE(log.SetSpamFilter(33, 0x4));
}

// Reopening in create mode keeps the creator's creation time and owner pid and appends after the
// existing record instead of starting over.
TEST_F(BrixLogTest, ReopenAppendsAndKeepsCreatorData) {
    ShmName name;
    // The creator is another process, so the owner pid tells them apart.
    int status = zellog_test::RunInChild([&] {
        BrixLog log(name.c_str(), kSmall, false, false);
        return log.Log(0x100, 1, "first", nullptr, nullptr, nullptr) ? 0 : 1;
    });
    ASSERT_TRUE(zellog_test::ExitedWith(status, 0));
    Header created = ReadHeader(name);
    ASSERT_NE(created.ownerPid, getpid());
    {
        BrixLog log(name.c_str(), kSmall, false, false);
        ASSERT_TRUE(log.Log(0x100, 2, "second", nullptr, nullptr, nullptr));
    }
    Header reopened = ReadHeader(name);
    EXPECT_EQ(reopened.creationTime, created.creationTime);
    EXPECT_EQ(reopened.ownerPid, created.ownerPid);
    std::vector<Record> records = Newest(name);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[1].text, "second");

    // Attach mode uses the existing segment as well.
    BrixLog attached(true);
    attached.Connect(name.c_str(), kSmall, true, false);
    ASSERT_TRUE(attached.Attach(0));
    ASSERT_TRUE(attached.Log(0x100, 3, "third", nullptr, nullptr, nullptr));
    EXPECT_EQ(Newest(name).size(), 3u);
}

// A broken magic makes attach mode refuse the segment, while create mode reinitialises it and
// drops the old record. The same attached object then succeeds on its next Attach.
TEST_F(BrixLogTest, GarbageHeaderIsReinitialisedOrRefused) {
    ShmName name;
    {
        BrixLog log(name.c_str(), kSmall, false, false);
        ASSERT_TRUE(log.Log(0x100, 1, "old", nullptr, nullptr, nullptr));
    }
    PokeI32(name, 0, 0x12345678);
    BrixLog attached(true);
    attached.Connect(name.c_str(), kSmall, true, false);
    EXPECT_FALSE(attached.Attach(0));
    {
        BrixLog log(name.c_str(), kSmall, false, false);
        ASSERT_TRUE(log.Log(0x100, 2, "new", nullptr, nullptr, nullptr));
    }
    std::vector<Record> records = Newest(name);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].text, "new");
    EXPECT_TRUE(attached.Attach(0));
}

// Attach(10) right after a failed try fails again even though the segment now exists, because the
// interval has not passed; Attach(0) tries at once.
TEST_F(BrixLogTest, AttachIsThrottled) {
    ShmName name;
    BrixLog log(true);
    log.Connect(name.c_str(), kSmall, true, false);
    EXPECT_FALSE(log.Attach(10));  // no segment yet
    BrixLog creator(name.c_str(), kSmall, false, false);
    EXPECT_FALSE(log.Attach(10));  // too early to try again
    EXPECT_TRUE(log.Attach(0));    // no interval: tries
    EXPECT_TRUE(log.Log(0x100, 1, "attached", nullptr, nullptr, nullptr));

    // In create mode Attach only reports the state: true when the name is off or the segment is
    // mapped, and false after Close.
    BrixLog creating(false);
    creating.Connect(nullptr, kSmall, false, false);
    EXPECT_TRUE(creating.Attach(0));  // off
    ShmName other;
    creating.Connect(other.c_str(), kSmall, false, false);
    EXPECT_TRUE(creating.Attach(0));  // mapped
    creating.Close();
    EXPECT_FALSE(creating.Attach(0));  // create mode never attaches
}

// Without a mapping every setter fails, and the getters report false or 0.
TEST_F(BrixLogTest, HeaderFlags) {
    BrixLog unmapped(false);
    EXPECT_FALSE(unmapped.Dnd(true));
    EXPECT_FALSE(unmapped.GetDnd());
    EXPECT_FALSE(unmapped.SetClientVersion(1));
    EXPECT_EQ(unmapped.GetServerVersion(), 0u);
    double t;
    EXPECT_FALSE(unmapped.CheckHeartBeat(t));

    ShmName name;
    {
        BrixLog log(name.c_str(), kSmall, false, false);
        EXPECT_TRUE(log.Dnd(true));
        EXPECT_TRUE(log.GetDnd());
        EXPECT_TRUE(log.Idle(false));
        EXPECT_TRUE(log.SetBackgroundDefragInhibit(true));
        EXPECT_TRUE(log.GetBackgroundDefragInhibit());
        EXPECT_TRUE(log.SetClientVersion(0x01020304));
        EXPECT_TRUE(log.SetServerVersion(0x0A0B0C0D));
        EXPECT_EQ(log.GetClientVersion(), 0x01020304u);
        EXPECT_EQ(log.GetServerVersion(), 0x0A0B0C0Du);
    }
    Header h = ReadHeader(name);
    EXPECT_EQ(h.dnd, 1);
    EXPECT_EQ(h.idle, 0);
    EXPECT_EQ(h.defragInhibit, 1);
    EXPECT_EQ(h.clientVersion, 0x01020304u);
    EXPECT_EQ(h.serverVersion, 0x0A0B0C0Du);

    // Create mode adopts an existing header with version 4 instead of reinitialising it. At
    // version 4 the defrag flag can still be set but the client version cannot; at version 3
    // neither can.
    PokeI32(name, 8, 4);  // an older writer's header
    BrixLog old(name.c_str(), kSmall, false, false);
    EXPECT_TRUE(old.SetBackgroundDefragInhibit(false));
    EXPECT_FALSE(old.SetClientVersion(5));
    EXPECT_EQ(old.GetClientVersion(), 0u);
    PokeI32(name, 8, 3);
    BrixLog older(name.c_str(), kSmall, false, false);
    EXPECT_FALSE(older.SetBackgroundDefragInhibit(true));
    EXPECT_FALSE(older.GetBackgroundDefragInhibit());
}

// ZelInfo hands its command to the injected runner, so nothing is executed. A second call within
// the 100 interval is refused and does not reach the runner. Delta and Elapsed both return the
// second time minus the first: 3.5 - 1.0 = 2.5.
TEST_F(BrixLogTest, ZelInfoRunsThroughTheRunnerAtMostOncePerInterval) {
    BrixLog log(false);
    std::vector<std::string> commands;
    log.SetCommandRunner([&](const char* command) {
        commands.push_back(command);
        return 0;
    });
    EXPECT_TRUE(log.ZelInfo(100));
    EXPECT_FALSE(log.ZelInfo(100));
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_TRUE(std::regex_match(
        commands[0],
        std::regex(
            "start zelinfo -silent zelinfo_[0-9]{4}-[0-9]{2}-[0-9]{2}_[0-9]{2}-[0-9]{2}-[0-9]{2}\\.txt")))
        << commands[0];
    EXPECT_EQ(BrixLog::Delta(1.0, 3.5), 2.5);
    EXPECT_EQ(log.Elapsed(1.0, 3.5), 2.5);
    EXPECT_EQ(BrixLog::GetOwnPid(), long(getpid()));
}

}  // namespace

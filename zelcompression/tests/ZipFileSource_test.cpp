/*
 * Tests ZipFileSource against archives built by Python's zipfile module, and once by 7-Zip, using
 * the ZipTestSupport helpers. Each test opens a source from a wide path and walks it with
 * GetFirstEntry and GetNextEntry until an entry has mEndOfList set. It reads each entry's bytes
 * with ReadFromEntry until that returns 0. The tests fix the call order the class requires:
 * GetFirstEntry must come first and may be called again to restart, and moving the source on
 * leaves older entry objects unable to read. Failures show up as exceptions with exact messages,
 * or as negative or UNZ_CRCERROR return codes.
 */
#include "zelcompression/lib/ZipFileSource.h"

#include "zelcompression/tests/ZipTestSupport.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace zelcompression {
namespace {

using testing::ExpectThrow;
using testing::MakeZip;
using testing::RunPython;
using testing::TempDir;
using testing::W;

// Reads an entry to its end in 64 KiB pieces. A positive count is appended and 0 ends the loop. A
// negative code from the last call becomes an exception, so a failed read cannot pass for a short
// entry.
std::string ReadAll(ZipFileSourceEntry& entry) {
    std::string out;
    char buf[65536];
    int n;
    while ((n = entry.ReadFromEntry(buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    if (n < 0) throw std::runtime_error("read failed: " + std::to_string(n));
    return out;
}

// An archive with no entries still yields one entry object, the end marker, with an empty name and
// size 0.
TEST(ZipFileSourceTest, EmptyArchiveGivesEndAtOnce) {
    TempDir dir;
    const std::string path = MakeZip(dir, "empty.zip", "    pass\n");
    // Python writes only the 22-byte end-of-central-directory record, so the source must cope with
    // an archive that has no central directory entries at all.
    ASSERT_EQ(22u, testing::ReadFile(path).size());
    ZipFileSource source(W(path));
    EXPECT_EQ(0u, source.GetNumberOfEntries());
    boost::shared_ptr<ZipFileSourceEntry> e = source.GetFirstEntry();
    EXPECT_TRUE(e->mEndOfList);
    EXPECT_TRUE(e->mFileName.empty());
    EXPECT_EQ(0u, e->GetUnCompressedSize());
    // Past the end, further calls keep returning the end marker rather than throwing.
    EXPECT_TRUE(source.GetNextEntry()->mEndOfList);
}

TEST(ZipFileSourceTest, FirstNextNextNextOverTwoEntries) {
    TempDir dir;
    // 'alpha' * 1000 is 5000 bytes that deflate well, so the compressed size must come out below
    // 5000.
    const std::string path = MakeZip(dir, "two.zip",
                                     "    z.writestr('a.txt', 'alpha' * 1000)\n"
                                     "    z.writestr('b.txt', 'beta')\n");
    ZipFileSource source(W(path));
    EXPECT_EQ(2u, source.GetNumberOfEntries());
    boost::shared_ptr<ZipFileSourceEntry> e = source.GetFirstEntry();
    ASSERT_FALSE(e->mEndOfList);
    EXPECT_EQ(L"a.txt", e->mFileName);
    EXPECT_EQ(5000u, e->GetUnCompressedSize());
    EXPECT_LT(e->GetCompressedSize(), 5000u);
    std::string alpha;
    for (int i = 0; i < 1000; ++i) alpha += "alpha";
    EXPECT_EQ(alpha, ReadAll(*e));
    // 0 from CloseEntry means the entry closed without error after being read in full.
    EXPECT_EQ(0, e->CloseEntry());
    e = source.GetNextEntry();
    ASSERT_FALSE(e->mEndOfList);
    EXPECT_EQ(L"b.txt", e->mFileName);
    EXPECT_EQ("beta", ReadAll(*e));
    e = source.GetNextEntry();
    EXPECT_TRUE(e->mEndOfList);
    EXPECT_TRUE(source.GetNextEntry()->mEndOfList);
    // Starting again works too.
    e = source.GetFirstEntry();
    // After the list has ended, GetFirstEntry rewinds to the first entry.
    EXPECT_EQ(L"a.txt", e->mFileName);
}

// The exact message is compared, so changing its text in ZipFileSource breaks this test.
TEST(ZipFileSourceTest, GetNextBeforeGetFirstThrows) {
    TempDir dir;
    const std::string path = MakeZip(dir, "one.zip", "    z.writestr('a.txt', 'alpha')\n");
    ZipFileSource source(W(path));
    ExpectThrow<std::runtime_error>([&] { source.GetNextEntry(); },
                                    "Hurt iterator convention...never call GetNext() before GetFirst().");
}

// A folder entry ('dir/') and an empty file both report size 0 and a first read of 0 bytes; the
// empty file also closes with 0.
TEST(ZipFileSourceTest, EmptyFileAndFolderEntries) {
    TempDir dir;
    const std::string path = MakeZip(dir, "folders.zip",
                                     "    z.writestr('dir/', '')\n"
                                     "    z.writestr('dir/empty.txt', '')\n"
                                     "    z.writestr('dir/x.txt', 'x')\n");
    ZipFileSource source(W(path));
    boost::shared_ptr<ZipFileSourceEntry> e = source.GetFirstEntry();
    EXPECT_EQ(L"dir/", e->mFileName);
    EXPECT_EQ(0u, e->GetUnCompressedSize());
    char buf[16];
    EXPECT_EQ(0, e->ReadFromEntry(buf, sizeof buf));
    e = source.GetNextEntry();
    EXPECT_EQ(L"dir/empty.txt", e->mFileName);
    EXPECT_EQ(0u, e->GetUnCompressedSize());
    EXPECT_EQ(0, e->ReadFromEntry(buf, sizeof buf));
    EXPECT_EQ(0, e->CloseEntry());
    e = source.GetNextEntry();
    EXPECT_EQ(L"dir/x.txt", e->mFileName);
    EXPECT_EQ("x", ReadAll(*e));
    EXPECT_TRUE(source.GetNextEntry()->mEndOfList);
}

TEST(ZipFileSourceTest, PathErrors) {
    TempDir dir;
    // 5000 bytes of 'n' exist on disk but hold no zip structure.
    testing::WriteFile(dir / "not.zip", std::string(5000, 'n'));
    // A missing path and a folder path both fail as not found, while an existing non-zip file and
    // a zero-length file fail as not openable; the constructor throws std::invalid_argument in
    // every case.
    ExpectThrow<std::invalid_argument>([&] { ZipFileSource s(W(dir / "missing.zip")); }, "cannot find file.");
    ExpectThrow<std::invalid_argument>([&] { ZipFileSource s(W(dir.Path())); }, "cannot find file.");
    ExpectThrow<std::invalid_argument>([&] { ZipFileSource s(W(dir / "not.zip")); }, "cannot open file.");
    testing::WriteFile(dir / "zero.zip", "");
    ExpectThrow<std::invalid_argument>([&] { ZipFileSource s(W(dir / "zero.zip")); }, "cannot open file.");
}

TEST(ZipFileSourceTest, LongNamesAreReadWhole) {
    TempDir dir;
    // Each name is 'd/' plus n - 2 letters, so its full length is n: 1023, 1024, 1025 and 4000,
    // and each entry holds its length in decimal.
    const std::string path = MakeZip(dir, "long.zip",
                                     "    for n in (1023, 1024, 1025, 4000):\n"
                                     "        z.writestr('d/' + 'n' * (n - 2), str(n))\n");
    ZipFileSource source(W(path));
    const size_t lengths[] = {1023, 1024, 1025, 4000};
    boost::shared_ptr<ZipFileSourceEntry> e = source.GetFirstEntry();
    for (size_t length : lengths) {
        ASSERT_FALSE(e->mEndOfList);
        EXPECT_EQ(length, e->mFileName.size());
        // The raw byte name and the decoded wide name must both come back at full length, with
        // nothing cut off.
        EXPECT_EQ(length, e->mRawFileName.size());
        EXPECT_EQ(std::to_string(length), ReadAll(*e));
        e = source.GetNextEntry();
    }
    EXPECT_TRUE(e->mEndOfList);
}

TEST(ZipFileSourceTest, NamesKeepTheirBytes) {
    TempDir dir;
    // A non-ASCII name: the raw name keeps its bytes, the wide name is decoded.
    const std::string path = MakeZip(dir, "bytes.zip",
                                     "    i = zipfile.ZipInfo('x')\n"
                                     "    i.filename = 'caf\\xe9.log'\n"
                                     "    z.writestr(i, 'c')\n");
    ZipFileSource source(W(path));
    boost::shared_ptr<ZipFileSourceEntry> e = source.GetFirstEntry();
    // Python stores non-ASCII names as UTF-8 with flag bit 11.
    EXPECT_EQ(std::string("caf\xc3\xa9.log"), e->mRawFileName);
    EXPECT_EQ(std::wstring(L"caf\u00e9.log"), e->mFileName);
}

// Entries that minizip 1.1 would hand out wrongly are refused when opened.
struct RefusedCase {
    const char* what;
    const char* pythonBody;  // empty: made by 7z below
};

TEST(ZipFileSourceTest, UnsupportedEntriesAreRefused) {
    TempDir dir;
    const RefusedCase cases[] = {
        {"bzip2", "    z.writestr('b.txt', 'bzip' * 100, compress_type=zipfile.ZIP_BZIP2)\n"},
        {"lzma", "    z.writestr('l.txt', 'lzma' * 100, compress_type=zipfile.ZIP_LZMA)\n"},
    };
    for (const RefusedCase& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = MakeZip(dir, std::string(c.what) + ".zip", c.pythonBody);
        ZipFileSource source(W(path));
        // A refused entry fails inside GetFirstEntry with 'Cannot open zip entry'. Because that
        // did not count as a start, GetNextEntry then throws as if GetFirstEntry had never been
        // called.
        ExpectThrow<std::runtime_error>([&] { source.GetFirstEntry(); }, "Cannot open zip entry");
        ExpectThrow<std::runtime_error>([&] { source.GetNextEntry(); },
                                        "Hurt iterator convention...never call GetNext() before GetFirst().");
    }
    // ZipCrypto, made by 7-Zip.
    testing::WriteFile(dir / "secret.txt", "secret data");
    // -pabc sets a password and -mem=ZipCrypto selects the legacy zip encryption, so the single
    // entry is encrypted; the 7z command must be available to the shell.
    testing::CommandResult r = testing::Run("cd " + testing::Quote(dir.Path()) +
                                            " && 7z a -tzip -pabc -mem=ZipCrypto crypt.zip secret.txt");
    // The command's output is printed if 7z fails, so a missing tool shows up as such rather than
    // as a reader error.
    ASSERT_EQ(0, r.exitCode) << r.output;
    ZipFileSource source(W(dir / "crypt.zip"));
    ExpectThrow<std::runtime_error>([&] { source.GetFirstEntry(); }, "Cannot open zip entry");
}

TEST(ZipFileSourceTest, CorruptedStoredEntryFailsItsCrcCheck) {
    TempDir dir;
    // 'stored data ' * 10 is 120 bytes kept uncompressed, so a flipped byte changes the data but
    // not its length.
    const std::string path =
        MakeZip(dir, "corrupt.zip",
                "    z.writestr('s.txt', 'stored data ' * 10, compress_type=zipfile.ZIP_STORED)\n"
                "    z.writestr('t.txt', 'more')\n");
    // Flip one byte of the stored data.
    testing::CommandResult r = RunPython(
        "import sys, zipfile, struct\n"
        "p = sys.argv[1]\n"
        "i = zipfile.ZipFile(p).getinfo('s.txt')\n"
        "d = bytearray(open(p, 'rb').read())\n"
        "n, x = struct.unpack_from('<HH', d, i.header_offset + 26)\n"
        "d[i.header_offset + 30 + n + x + 3] ^= 0x20\n"
        "open(p, 'wb').write(d)\n",
        {path});
    // The script reads the name and extra-field lengths at offset 26 of the entry's local header.
    // It skips the 30-byte fixed header plus both fields, then flips bit 0x20 of the fourth data
    // byte.
    ASSERT_EQ(0, r.exitCode) << r.output;
    ZipFileSource source(W(path));
    boost::shared_ptr<ZipFileSourceEntry> e = source.GetFirstEntry();
    // The corrupt bytes are still handed out in full; the damage only shows when CloseEntry
    // compares the CRC.
    const std::string data = ReadAll(*e);
    EXPECT_EQ(120u, data.size());
    EXPECT_EQ(UNZ_CRCERROR, e->CloseEntry());
    // A CRC error in one entry does not stop iteration: the next entry reads and closes normally.
    e = source.GetNextEntry();
    EXPECT_EQ("more", ReadAll(*e));
    EXPECT_EQ(0, e->CloseEntry());
}

TEST(ZipFileSourceTest, SeventyThousandEntriesEndWithTheList) {
    TempDir dir;
    // 70000 is more than the 65535 entries a classic end-of-central-directory record can count, so
    // the total must come from the zip64 records.
    const std::string path = MakeZip(dir, "many.zip",
                                     "    for i in range(70000):\n"
                                     "        z.writestr('f%05d' % i, '')\n");
    ZipFileSource source(W(path));
    EXPECT_EQ(70000u, source.GetNumberOfEntries());
    uint64_t count = 0;
    // The loop stops at the end marker, and its count must match GetNumberOfEntries exactly.
    for (auto e = source.GetFirstEntry(); !e->mEndOfList; e = source.GetNextEntry()) ++count;
    EXPECT_EQ(70000u, count);
}

TEST(ZipFileSourceTest, OldEntryStopsReadingWhenSourceMovesOn) {
    TempDir dir;
    const std::string path = MakeZip(dir, "two.zip",
                                     "    z.writestr('a.txt', 'alpha')\n"
                                     "    z.writestr('b.txt', 'beta')\n");
    ZipFileSource source(W(path));
    boost::shared_ptr<ZipFileSourceEntry> first = source.GetFirstEntry();
    // Moving the source on to the second entry cuts off reads through the first.
    boost::shared_ptr<ZipFileSourceEntry> second = source.GetNextEntry();
    char buf[16];
    // The stale entry returns a negative code instead of reading the newer entry's data.
    EXPECT_LT(first->ReadFromEntry(buf, sizeof buf), 0);
    EXPECT_EQ(L"a.txt", first->mFileName);  // still usable for its name
    EXPECT_EQ("beta", ReadAll(*second));
}

}  // namespace
}  // namespace zelcompression

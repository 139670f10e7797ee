// Copying the entries of other archives, and archives with many entries.
#include "zelcompression/lib/ZipFileSink.h"
#include "zelcompression/lib/ZipFileSource.h"

#include "zelcompression/tests/ZipTestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <stdexcept>

namespace zelcompression {
namespace {

using testing::CheckWithAllReaders;
using testing::ExpectThrow;
using testing::LogCapture;
using testing::MakeZip;
using testing::PythonListing;
using testing::RunPython;
using testing::TempDir;
using testing::W;

// Replaces every occurrence of `from` by `to` (same length) in a file: names
// in local and central headers alike.
void PatchBytes(const std::string& path, const std::string& from, const std::string& to) {
    std::string bytes = testing::ReadFile(path);
    for (size_t pos = bytes.find(from); pos != std::string::npos; pos = bytes.find(from, pos))
        bytes.replace(pos, from.size(), to);
    testing::WriteFile(path, bytes);
}

// Copies `source` into a new archive `target`; the exception text, or "".
// `leftOut` receives the sources the sink left out.
std::string RunCopy(const std::string& source, const std::string& target,
                    std::vector<std::string>* leftOut = nullptr) {
    ZipFileSink sink(W(target), false);
    std::string what;
    try {
        sink.AddCompressedFileToZipFile(W(source));
    } catch (const std::exception& e) {
        what = e.what();
    }
    if (leftOut) *leftOut = sink.GetLeftOut();
    sink.Finish();
    return what;
}

// Python's listing line without its time stamp: entries copied raw keep
// name, size, CRC-32, flag bits and method.
std::string WithoutTime(const std::string& line) {
    const size_t crcEnd = line.find('|', line.find('|', line.find('|') + 1) + 1);
    return line.substr(0, crcEnd) + line.substr(line.find('|', crcEnd + 1));
}

// Sets the compressed size of the first entry, in its local and central
// header alike, so that its data runs past the end of the archive.
void OversizeFirstEntry(const std::string& path) {
    ASSERT_EQ(0, RunPython("import sys, struct\n"
                           "b = bytearray(open(sys.argv[1], 'rb').read())\n"
                           "struct.pack_into('<I', b, 18, 0x00FFFFFF)\n"
                           "c = b.find(b'PK\\x01\\x02')\n"
                           "struct.pack_into('<I', b, c + 20, 0x00FFFFFF)\n"
                           "open(sys.argv[1], 'wb').write(b)\n",
                           {path})
                     .exitCode);
}

TEST(ZipFileSinkCopyTest, PythonZipWithFolderStoredAndDeflatedEntries) {
    TempDir dir;
    const std::string source =
        MakeZip(dir, "source.zip",
                "    z.writestr('folder/', '')\n"
                "    z.writestr('folder/stored.txt', 'stored ' * 300, compress_type=zipfile.ZIP_STORED)\n"
                "    z.writestr('deflated.txt', 'deflated ' * 100000)\n"
                "    z.writestr('empty.txt', '')\n");
    const std::string target = dir / "copy.zip";
    ASSERT_EQ("", RunCopy(source, target));
    const std::vector<std::string> in = PythonListing(source);
    const std::vector<std::string> out = PythonListing(target);
    ASSERT_EQ(4u, out.size());
    for (size_t i = 0; i < out.size(); ++i) EXPECT_EQ(WithoutTime(in[i]), WithoutTime(out[i]));
    EXPECT_EQ("", CheckWithAllReaders(target));
}

TEST(ZipFileSinkCopyTest, NamesAreCopiedAsRawBytes) {
    TempDir dir;
    const std::string source = MakeZip(dir, "latin1.zip", "    z.writestr('cafQ.log', 'latin one')\n");
    PatchBytes(source, "cafQ", "caf\xe9");  // not UTF-8, no flag bit 11
    const std::string target = dir / "copy.zip";
    ASSERT_EQ("", RunCopy(source, target));
    testing::CommandResult r = RunPython(
        "import sys, zipfile\n"
        "for i in zipfile.ZipFile(sys.argv[1]).infolist():\n"
        "    print(i.orig_filename.encode('cp437').hex(), i.flag_bits & 0x800)\n",
        {target});
    EXPECT_EQ("636166e92e6c6f67 0\n", r.output);
    EXPECT_EQ("", CheckWithAllReaders(target));
}

TEST(ZipFileSinkCopyTest, NamesLeavingTheFolderAreMadeHarmlessAndLogged) {
    TempDir dir;
    const std::string source = MakeZip(dir, "slip.zip",
                                       "    z.writestr('ok.txt', 'ok')\n"
                                       "    z.writestr('../evil.txt', 'evil')\n"
                                       "    z.writestr('../../../../../../tmp/evil.sh', 'evil')\n"
                                       "    z.writestr(zipfile.ZipInfo('/etc/cron.d/evil'), 'evil')\n"
                                       "    z.writestr('a/..\\\\..\\\\dos.txt', 'evil')\n");
    LogCapture log;
    const std::string target = dir / "copy.zip";
    ASSERT_EQ("", RunCopy(source, target));
    std::vector<std::string> names;
    for (const std::string& line : PythonListing(target)) names.push_back(line.substr(0, line.find('|')));
    EXPECT_EQ((std::vector<std::string>{"ok.txt", "__/evil.txt", "__/__/__/__/__/__/tmp/evil.sh",
                                        "etc/cron.d/evil", "a/__\\__\\dos.txt"}),
              names);
    int logged = 0;
    for (const testing::LogRecord& r : log.Records())
        logged += r.level == 2 && r.text.find("leaves the folder") != std::string::npos;
    EXPECT_EQ(4, logged);
    EXPECT_EQ("", CheckWithAllReaders(target));
    // Nothing lands outside the folder unzip extracts into.
    const std::string out = dir / "out";
    testing::Run("mkdir -p " + testing::Quote(out + "/inner") + " && cd " + testing::Quote(out + "/inner") +
                 " && unzip -qq -o " + testing::Quote(target));
    EXPECT_EQ("",
              testing::Run("cd " + testing::Quote(out) + " && find . -type f ! -path './inner/*'").output);
}

struct DamagedCase {
    const char* what;
    const char* body;  // Python writing the source archive
    const char* from;  // bytes patched in the source ...
    const char* to;    // ... into these
};

// Damaged entries are copied raw: their damage stays visible to every reader
// instead of getting a fresh, valid CRC-32.
TEST(ZipFileSinkCopyTest, DamagedEntriesStayDamaged) {
    TempDir dir;
    const DamagedCase cases[] = {
        {"crc", "    z.writestr('stored.txt', 'ABCDEFGH' * 64, compress_type=zipfile.ZIP_STORED)\n",
         "ABCDEFGHABCDEFGHABCDEFGH", "ABCDEFGHABCDXFGHABCDEFGH"},
        {"deflate", "    z.writestr('deflated.txt', bytes(range(256)) * 64)\n", nullptr, nullptr},
    };
    for (const DamagedCase& c : cases) {
        const std::string source = MakeZip(dir, std::string(c.what) + ".zip",
                                           c.body + std::string("    z.writestr('good.txt', 'good')\n"));
        if (c.from) {
            PatchBytes(source, c.from, c.to);
        } else {
            // Break the deflate stream: a reserved block type right at its start.
            ASSERT_EQ(0, RunPython("import sys\nb = bytearray(open(sys.argv[1], 'rb').read())\n"
                                   "p = 30 + b[26] + b[28]\nb[p] = 0x07\nb[p + 1] = 0xFF\n"
                                   "open(sys.argv[1], 'wb').write(b)\n",
                                   {source})
                             .exitCode);
        }
        const std::string target = dir / (std::string(c.what) + "-copy.zip");
        std::vector<std::string> leftOut;
        ASSERT_EQ("", RunCopy(source, target, &leftOut)) << c.what;
        EXPECT_TRUE(leftOut.empty()) << c.what;
        EXPECT_EQ(2u, PythonListing(target).size()) << c.what;
        const testing::CommandResult t = testing::Run("unzip -t " + testing::Quote(target));
        EXPECT_NE(0, t.exitCode) << c.what << t.output;
        // The good entry beside it tests fine.
        const size_t good = t.output.find("good.txt");
        ASSERT_NE(std::string::npos, good) << t.output;
        EXPECT_EQ(t.output.find("OK", good), t.output.find('\n', good) - 2) << t.output;
    }
}

struct RefusedCase {
    const char* what;
    const char* body;
};

// Entries that cannot be copied whole are left out and recorded; the other
// entries of the archive still come over.
TEST(ZipFileSinkCopyTest, UnreadableEntriesAreLeftOut) {
    TempDir dir;
    const RefusedCase cases[] = {
        {"bzip2", "    z.writestr('b.txt', 'b' * 100, compress_type=zipfile.ZIP_BZIP2)\n"},
        {"lzma", "    z.writestr('l.txt', 'l' * 100, compress_type=zipfile.ZIP_LZMA)\n"},
        {"cut", "    z.writestr('c.txt', 'c' * 100)\n"},
    };
    for (const RefusedCase& c : cases) {
        const std::string source = MakeZip(dir, std::string(c.what) + ".zip",
                                           c.body + std::string("    z.writestr('good.txt', 'good')\n"));
        if (std::string(c.what) == "cut") OversizeFirstEntry(source);
        const std::string target = dir / (std::string(c.what) + "-copy.zip");
        std::vector<std::string> leftOut;
        EXPECT_EQ("", RunCopy(source, target, &leftOut)) << c.what;
        ASSERT_EQ(1u, leftOut.size()) << c.what;
        EXPECT_EQ(0u, leftOut[0].find(source + " (")) << leftOut[0];
        const std::vector<std::string> out = PythonListing(target);
        ASSERT_EQ(1u, out.size()) << c.what;
        EXPECT_EQ(0u, out[0].find("good.txt|4|")) << out[0];
        EXPECT_EQ("", CheckWithAllReaders(target)) << c.what;
    }
    testing::WriteFile(dir / "secret.txt", "secret");
    ASSERT_EQ(0, testing::Run("cd " + testing::Quote(dir.Path()) +
                              " && 7z a -tzip -pabc -mem=ZipCrypto crypt.zip secret.txt")
                     .exitCode);
    std::vector<std::string> leftOut;
    EXPECT_EQ("", RunCopy(dir / "crypt.zip", dir / "crypt-copy.zip", &leftOut));
    EXPECT_EQ(1u, leftOut.size());
    // Missing or foreign source files.
    testing::WriteFile(dir / "plain.txt", "no zip");
    EXPECT_EQ("AddCompressedFileToZipFile: Cannot add non existing zip file.",
              RunCopy(dir / "missing.zip", dir / "m-copy.zip", &leftOut));
    EXPECT_TRUE(leftOut.empty());
    EXPECT_EQ("cannot open file.", RunCopy(dir / "plain.txt", dir / "p-copy.zip", &leftOut));
    EXPECT_EQ(std::vector<std::string>{dir / "plain.txt"}, leftOut);
}

// A fifo where a zip archive was listed is refused at once, without waiting
// for a writer.
TEST(ZipFileSinkCopyTest, FifoIsRefusedWithoutBlocking) {
    TempDir dir;
    const std::string fifo = dir / "swapped.txt.zip";
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
    std::future<std::string> copy =
        std::async(std::launch::async, [&] { return RunCopy(fifo, dir / "copy.zip"); });
    if (copy.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        // Release the blocked reader so the test ends, then fail.
        const int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) close(fd);
        FAIL() << "copying from a fifo blocked";
    }
    EXPECT_EQ("AddCompressedFileToZipFile: Cannot add non existing zip file.", copy.get());
    for (bool follow : {true, false}) {
        ZipFileSink sink(W(dir / (follow ? "a.zip" : "b.zip")), false);
        ExpectThrow<std::invalid_argument>([&] { sink.AddCompressedFileToZipFile(W(fifo), follow); },
                                           "AddCompressedFileToZipFile: Cannot add non existing zip file.");
        ExpectThrow<std::invalid_argument>([&] { ZipFileSource source(W(fifo)); }, "cannot find file.");
        sink.Finish();
    }
}

TEST(ZipFileSinkCopyTest, EmptySourceArchiveAddsNothing) {
    TempDir dir;
    const std::string source = MakeZip(dir, "empty.zip", "    pass\n");
    const std::string target = dir / "copy.zip";
    ASSERT_EQ("", RunCopy(source, target));
    EXPECT_EQ("", CheckWithAllReaders(target, true));
}

}  // namespace
}  // namespace zelcompression

/*
 * Exercises ZipFileSink end to end. Each test builds a real archive in a temporary folder through
 * the sink's constructor, AddFileToZipFile, AddDirectoryToZipFile or CreateNewEntry, finishes it,
 * and then inspects the result from outside, mostly through a Python zipfile script and the
 * support helper CheckWithAllReaders. Small local helpers turn Python's listing and hex output
 * back into names and bytes, so the checks compare against what an independent reader sees.
 * Several tests change process-wide state (working directory, descriptor limit, entry clock) and
 * put it back before the archive is finished or checked.
 */
#include "zelcompression/lib/ZipFileSink.h"
#include "zelcompression/lib/ZipFormat.h"

#include "zelcompression/tests/ZipTestSupport.h"
#include "zelcore/testing/DescriptorLimit.h"
#include "zelcore/testing/PublishedRecords.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <stdexcept>
#include <thread>

namespace zelcompression {
namespace {

using testing::CheckWithAllReaders;
using testing::ExpectThrow;
using testing::LogCapture;
using testing::PythonListing;
using testing::RunPython;
using testing::TempDir;
using testing::W;
using testing::WriteFile;

// Names of the entries, as Python reads them, in archive order.
std::vector<std::string> Names(const std::string& archive) {
    std::vector<std::string> names;
    // Keeps the text before the first '|' of each listing line; a line without '|' makes find
    // return npos, and substr then keeps the whole line.
    for (const std::string& line : PythonListing(archive)) names.push_back(line.substr(0, line.find('|')));
    return names;
}

// Entry content as Python reads it (hex, to survive the pipe).
std::string PythonRead(const std::string& archive, const std::string& name) {
    // The script prints the entry's bytes as one line of hex; a missing entry or unreadable
    // archive makes it exit nonzero.
    testing::CommandResult r = RunPython(
        "import sys, zipfile\n"
        "print(zipfile.ZipFile(sys.argv[1]).read(sys.argv[2]).hex())\n",
        {archive, name});
    // Returning the script output with an "error: " prefix makes a failed read show its reason in
    // EXPECT_EQ rather than compare as empty content.
    if (r.exitCode != 0) return "error: " + r.output;
    std::string hex = r.output.substr(0, r.output.find('\n'));
    std::string bytes;
    // Turns each pair of hex digits into one byte, so six digits give three bytes; the i + 1 bound
    // drops a trailing odd digit.
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return bytes;
}

// Builds an archive at `path` with `build` and finishes it.
void BuildArchive(const std::string& path, const std::function<void(ZipFileSink&)>& build) {
    // The second argument false creates a new archive; true appends and, as ConstructorErrors
    // shows, needs the file to exist already.
    ZipFileSink sink(W(path), false);
    build(sink);
    sink.Finish();
}

// A finished archive ends in its end records; anything cut off or added
// behind them (a failed or foreign write) is not taken for finished.
TEST(ZipFileSinkTest, FinishedArchiveIsToldByItsEnd) {
    TempDir dir;
    const std::string good = dir / "good.zip";
    WriteFile(dir / "a.log", testing::PseudoRandomBytes(5000, 3));
    BuildArchive(good, [&](ZipFileSink& sink) { sink.AddFileToZipFile(W(dir / "a.log"), 0); });
    // The bytes of a known good archive are the base that every case below cuts or extends.
    const std::string bytes = testing::ReadFile(good);
    struct Case {
        const char* name;
        std::string content;
        bool finished;
    };
    // Dropping 22 bytes removes a record of the same size that a bare empty archive consists of
    // (see AppendToEmptyFileWithoutEntriesGivesEmptyArchive); a single byte added or taken away
    // also has to count as unfinished.
    const Case cases[] = {
        {"whole", bytes, true},
        {"last byte missing", bytes.substr(0, bytes.size() - 1), false},
        {"end record missing", bytes.substr(0, bytes.size() - 22), false},
        {"byte behind the end", bytes + "x", false},
        {"ten bytes", bytes.substr(0, 10), false},
        {"empty", "", false},
    };
    for (const Case& c : cases) {
        const std::string path = dir / "case.zip";
        WriteFile(path, c.content);
        std::string reason;
        EXPECT_EQ(c.finished, zipformat::IsFinishedArchive(path, &reason)) << c.name;
        // The reason text must be filled exactly when the archive is not finished, so a caller can
        // log why it was rejected.
        EXPECT_EQ(c.finished, reason.empty()) << c.name << ": " << reason;
    }
    std::string reason;
    // A file that does not exist is not finished either; only the result is checked here, not the
    // reason.
    EXPECT_FALSE(zipformat::IsFinishedArchive(dir / "missing.zip", &reason));
}

TEST(ZipFileSinkTest, ConstructorErrors) {
    TempDir dir;
    WriteFile(dir / "exists.zip", "");
    // An empty name is rejected in both modes before any file on disk is looked at.
    ExpectThrow<std::invalid_argument>([&] { ZipFileSink s(L"", false); },
                                       "No filename provided to write zip to.");
    ExpectThrow<std::invalid_argument>([&] { ZipFileSink s(L"", true); },
                                       "No filename provided to write zip to.");
    ExpectThrow<std::runtime_error>([&] { ZipFileSink s(W(dir / "missing.zip"), true); },
                                    "Cannot find file to append.");
    // Create mode refuses to replace an existing file, even an empty one; the read below confirms
    // it stayed empty.
    ExpectThrow<std::runtime_error>([&] { ZipFileSink s(W(dir / "exists.zip"), false); },
                                    "Cannot overwrite existing file append.");
    // A destination folder that does not exist fails when the temporary file is created, with its
    // own message.
    ExpectThrow<std::runtime_error>([&] { ZipFileSink s(W(dir / "no/such/folder.zip"), false); },
                                    "No valid temp file could be created.");
    // Nothing was written into the existing file.
    EXPECT_EQ("", testing::ReadFile(dir / "exists.zip"));
}

TEST(ZipFileSinkTest, AppendToEmptyFileWithoutEntriesGivesEmptyArchive) {
    TempDir dir;
    const std::string path = dir / "empty.zip";
    WriteFile(path, "");
    {
        // Append mode on a zero-length file works; with no entries, Finish writes only the end
        // record of 22 bytes.
        ZipFileSink sink(W(path), true);
        sink.Finish();
    }
    EXPECT_EQ(22u, testing::ReadFile(path).size());
    EXPECT_EQ("", CheckWithAllReaders(path, true));
    // The destructor alone finishes the archive too.
    const std::string second = dir / "second.zip";
    WriteFile(second, "");
    { ZipFileSink sink(W(second), true); }
    // A sink dropped without Finish must leave byte-for-byte the same archive, so the destructor
    // finishes it.
    EXPECT_EQ(testing::ReadFile(path), testing::ReadFile(second));
}

TEST(ZipFileSinkTest, AppendAddsBehindExistingEntries) {
    TempDir dir;
    const std::string path = dir / "a.zip";
    WriteFile(dir / "one.log", "one");
    WriteFile(dir / "two.log", "two");
    BuildArchive(path, [&](ZipFileSink& s) { s.AddFileToZipFile(W(dir / "one.log"), 0); });
    {
        // Reopening in append mode keeps the first entry and adds the new one behind it.
        ZipFileSink sink(W(path), true);
        sink.AddFileToZipFile(W(dir / "two.log"), 0);
        sink.Finish();
    }
    EXPECT_EQ((std::vector<std::string>{"one.log", "two.log"}), Names(path));
    EXPECT_EQ("", CheckWithAllReaders(path));
}

// One naming case: a source path, how many of its parent folder names stay in front of the file
// name, and the entry name expected.
struct DepthCase {
    const char* file;  // below the temp folder
    int depth;
    const char* entry;  // empty: the directory-structure exception
};

TEST(ZipFileSinkTest, EntryNamesByDepth) {
    TempDir dir;
    ASSERT_EQ(0, mkdir((dir / "var").c_str(), 0755));
    testing::Run("mkdir -p " + testing::Quote(dir / "var/log/a/b"));
    WriteFile(dir / "var/log/a/b/c.log", "content of c");
    // Folders above the temp folder count too, so the exception case uses a
    // depth beyond every folder of the absolute path.
    const int folders = static_cast<int>(std::count(dir.Path().begin(), dir.Path().end(), '/')) + 4;
    // Depth 0 and negative depths both give the bare name; depth 2 keeps a and b; doubled slashes
    // do not add folders; "." counts as a folder, so depth 3 yields "./a/b/c.log".
    const DepthCase cases[] = {
        {"/var/log/a/b/c.log", 0, "c.log"},        {"/var/log/a/b/c.log", -1, "c.log"},
        {"/var/log/a/b/c.log", -7, "c.log"},       {"/var/log/a/b/c.log", 1, "b/c.log"},
        {"/var/log/a/b/c.log", 2, "a/b/c.log"},    {"/var/log/a/b/c.log", 4, "var/log/a/b/c.log"},
        {"//var//log/a//b/c.log", 2, "a/b/c.log"}, {"/var/log/./a/b/c.log", 3, "./a/b/c.log"},
    };
    // One archive per case: a name given twice would be changed.
    int n = 0;
    for (const DepthCase& c : cases) {
        const std::string path = dir / ("depth" + std::to_string(n++) + ".zip");
        // dir.Path() has no trailing slash and each case file starts with '/', so plain
        // concatenation forms the absolute path.
        BuildArchive(path, [&](ZipFileSink& s) { s.AddFileToZipFile(W(dir.Path() + c.file), c.depth); });
        EXPECT_EQ(std::vector<std::string>{c.entry}, Names(path)) << c.file << " " << c.depth;
    }
    const std::string path = dir / "depth.zip";
    {
        ZipFileSink sink(W(path), false);
        // The depth asks for one folder more than the absolute path holds, so no name can be built
        // and the call throws.
        ExpectThrow<std::runtime_error>(
            [&] { sink.AddFileToZipFile(W(dir / "var/log/a/b/c.log"), folders + 1); },
            "AddFileToZipFile: Cannot create required directory structure.");
        // Relative paths: the folders named in the path are all there is.
        char cwd[4096];
        // The working directory is saved so that it can be restored after the relative-path cases.
        ASSERT_TRUE(getcwd(cwd, sizeof cwd));
        ASSERT_EQ(0, chdir((dir / "var/log/a").c_str()));
        // From var/log/a, "b/c.log" at depth 1 names the folder b and gives "b/c.log".
        sink.AddFileToZipFile(L"b/c.log", 1);
        // "./b/c.log" at depth 2 keeps "." and "b", giving "./b/c.log".
        sink.AddFileToZipFile(L"./b/c.log", 2);
        // "b/c.log" names only one folder, so depth 2 is too deep, although the real folder a lies
        // above it on disk.
        ExpectThrow<std::runtime_error>([&] { sink.AddFileToZipFile(L"b/c.log", 2); },
                                        "AddFileToZipFile: Cannot create required directory structure.");
        ASSERT_EQ(0, chdir("b"));
        // Inside b, "c.log" names no folder at all, so even depth 1 fails.
        ExpectThrow<std::runtime_error>([&] { sink.AddFileToZipFile(L"c.log", 1); },
                                        "AddFileToZipFile: Cannot create required directory structure.");
        sink.AddFileToZipFile(L"c.log", 0);
        // The old working directory is restored before the remaining absolute-path calls and the
        // temp folder's cleanup.
        ASSERT_EQ(0, chdir(cwd));
        ExpectThrow<std::invalid_argument>([&] { sink.AddFileToZipFile(W(dir / "nothing.log"), 0); },
                                           "AddFileToZipFile: Cannot add non existing file.");
        // A directory passed to AddFileToZipFile gets the same message as a missing file.
        ExpectThrow<std::invalid_argument>([&] { sink.AddFileToZipFile(W(dir / "var"), 0); },
                                           "AddFileToZipFile: Cannot add non existing file.");
        sink.Finish();
    }
    // Only the three successful calls left entries, in call order; the failed calls added nothing.
    const std::vector<std::string> expected = {"b/c.log", "./b/c.log", "c.log"};
    EXPECT_EQ(expected, Names(path));
    for (const std::string& name : expected) EXPECT_EQ("content of c", PythonRead(path, name)) << name;
    EXPECT_EQ("", CheckWithAllReaders(path));
}

// A name given twice gets its source folder in front, then a number.
TEST(ZipFileSinkTest, NoNameIsGivenTwice) {
    TempDir dir;
    testing::Run("mkdir -p " + testing::Quote(dir / "one/BrixLog1") + " " +
                 testing::Quote(dir / "two/BrixLog1") + " " + testing::Quote(dir / "BrixLog2"));
    WriteFile(dir / "one/BrixLog1/card.txt", "one");
    WriteFile(dir / "two/BrixLog1/card.txt", "two");
    WriteFile(dir / "BrixLog2/card.txt", "three");
    WriteFile(dir / "BrixLog2/.profile", "four");
    const std::string path = dir / "names.zip";
    BuildArchive(path, [&](ZipFileSink& s) {
        // The first card.txt keeps its bare name; the second gets its folder BrixLog1 in front;
        // the third, from BrixLog2, gets "BrixLog2/card.txt".
        s.AddFileToZipFile(W(dir / "one/BrixLog1/card.txt"), 0, false);
        s.AddFileToZipFile(W(dir / "two/BrixLog1/card.txt"), 0, false);
        s.AddFileToZipFile(W(dir / "BrixLog2/card.txt"), 0);
        // Adding the first file again finds both "card.txt" and "BrixLog1/card.txt" taken, so a
        // number goes before the extension: "BrixLog1/card_2.txt".
        s.AddFileToZipFile(W(dir / "one/BrixLog1/card.txt"), 0, false);
        // At depth 1 both folder walks want "BrixLog1/card.txt", which is already taken, so each
        // entry gets the next folder up in front: "one/..." and "two/...".
        s.AddDirectoryToZipFile(W(dir / "one/BrixLog1"), 1, false);
        s.AddDirectoryToZipFile(W(dir / "two/BrixLog1"), 1, false);
        // For ".profile" the three calls give ".profile", then "BrixLog2/.profile", then
        // "BrixLog2/.profile_2", with the number at the end of a name that starts with a dot.
        s.AddFileToZipFile(W(dir / "BrixLog2/.profile"), 0);
        s.AddFileToZipFile(W(dir / "BrixLog2/.profile"), 0);
        s.AddFileToZipFile(W(dir / "BrixLog2/.profile"), 0);
    });
    EXPECT_EQ(
        (std::vector<std::string>{"card.txt", "BrixLog1/card.txt", "BrixLog2/card.txt", "BrixLog1/card_2.txt",
                                  "one/BrixLog1/card.txt", "two/BrixLog1/card.txt", ".profile",
                                  "BrixLog2/.profile", "BrixLog2/.profile_2"}),
        Names(path));
    // Content checks confirm that the renamed entries still carry their own file's bytes.
    EXPECT_EQ("three", PythonRead(path, "BrixLog2/card.txt"));
    EXPECT_EQ("two", PythonRead(path, "two/BrixLog1/card.txt"));
    EXPECT_EQ("", CheckWithAllReaders(path));
}

TEST(ZipFileSinkTest, FileSizesAroundTheBufferSize) {
    TempDir dir;
    struct SizeCase {
        const char* name;
        size_t size;
    } cases[] = {{"empty.log", 0},
                 {"one.log", 1},
                 {"block.log", 4194304},
                 {"block1.log", 4194305},
                 {"three.log", 3 * 4194304 + 17}};
    const std::string path = dir / "sizes.zip";
    {
        ZipFileSink sink(W(path), false);
        // Each file gets its own seed, 1 to 5, so an entry holding another file's bytes would not
        // match; the check loop regenerates the bytes from the same seeds.
        uint32_t seed = 1;
        for (const SizeCase& c : cases) {
            WriteFile(dir / c.name, testing::PseudoRandomBytes(c.size, seed++));
            sink.AddFileToZipFile(W(dir / c.name), 0);
        }
        sink.Finish();
    }
    const std::vector<std::string> listing = PythonListing(path);
    ASSERT_EQ(5u, listing.size());
    uint32_t seed = 1;
    for (size_t i = 0; i < listing.size(); ++i) {
        // Each listing line must start with the entry name and its size, in the order the files
        // were added.
        EXPECT_EQ(0u, listing[i].find(std::string(cases[i].name) + "|" + std::to_string(cases[i].size) + "|"))
            << listing[i];
        EXPECT_TRUE(PythonRead(path, cases[i].name) == testing::PseudoRandomBytes(cases[i].size, seed++))
            << cases[i].name;
    }
    EXPECT_EQ("", CheckWithAllReaders(path));
}

TEST(ZipFileSinkTest, UnopenableFileGivesEmptyEntryAndLogRecord) {
    TempDir dir;
    WriteFile(dir / "locked.log", "you cannot read me");
    const std::string path = dir / "locked.zip";
    LogCapture log;
    {
        ZipFileSink sink(W(path), false);
        {
            // No descriptor left for the file: opening it fails, even for root.
            ZelCore::testing::ScopedDescriptorLimit limit(0);
            ASSERT_TRUE(limit.Ok());
            // Opening the file fails, yet the call neither throws nor skips the entry: the entry
            // below is listed with size 0.
            sink.AddFileToZipFile(W(dir / "locked.log"), 0);
        }
        // Finish runs only after the limit's scope has closed, so writing the end records is not
        // held to zero descriptors.
        sink.Finish();
    }
    const std::vector<std::string> listing = PythonListing(path);
    ASSERT_EQ(1u, listing.size());
    EXPECT_EQ(0u, listing[0].find("locked.log|0|")) << listing[0];
    bool logged = false;
    for (const testing::LogRecord& r : log.Records())
        logged |= r.level == 2 && r.module == "zelcompression" && r.function == "AddFileToZipFile" &&
                  r.text.find("locked.log") != std::string::npos;
    EXPECT_TRUE(logged);
    EXPECT_EQ("", CheckWithAllReaders(path));
}

TEST(ZipFileSinkTest, SourceEndingBeforeItsSizeIsAReadFailure) {
    // Attribute files of sysfs claim 4096 bytes and hold a few.
    const std::string shortFile = "/sys/kernel/uevent_seqnum";
    struct stat st;
    // Without sysfs, or if the file does not report 4096 bytes, the short-read case cannot be
    // built, so the test is skipped.
    if (stat(shortFile.c_str(), &st) != 0 || st.st_size != 4096) GTEST_SKIP() << "no sysfs";
    TempDir dir;
    const std::string path = dir / "short.zip";
    LogCapture log;
    {
        ZipFileSink sink(W(path), false);
        // Depth 1 names the entry "kernel/uevent_seqnum"; the read ending before the reported size
        // throws rather than padding the entry.
        ExpectThrow<std::runtime_error>([&] { sink.AddFileToZipFile(W(shortFile), 1); },
                                        "AddFileToZipFile: Reading from source file failed.");
        sink.Finish();
    }
    // The read failure is also logged under its own code and text.
    EXPECT_TRUE(log.Contains(125, "read from source file failed."));
    // The entry stays, cut short; the archive is sound.
    const std::vector<std::string> listing = PythonListing(path);
    ASSERT_EQ(1u, listing.size());
    // Only the name is checked, because the stored size depends on how many bytes were read before
    // the failure.
    EXPECT_EQ(0u, listing[0].find("kernel/uevent_seqnum|")) << listing[0];
    EXPECT_EQ("", CheckWithAllReaders(path));
}

// The walk's failure record at the log's published file text and line: a
// folder link that loops cannot be opened (ELOOP).
TEST(ZipFileSinkTest, WalkFailureAtItsPublishedLine) {
    TempDir dir;
    // A link that points at itself cannot be opened as a folder, which makes the walk fail as soon
    // as it starts.
    ASSERT_EQ(0, ::symlink((dir / "loop").c_str(), (dir / "loop").c_str()));
    // Expects the record with text starting "cannot open '" from the named source file, at the
    // position published for it and in AddDirectoryToZipFile, while the walk throws
    // invalid_argument.
    ZelCore::testing::ExpectPublishedRecords({
        {"loop",
         [&] {
             ZipFileSink sink(W(dir / "loop.zip"), false);
             EXPECT_THROW(sink.AddDirectoryToZipFile(W(dir / "loop"), 0), std::invalid_argument);
             sink.Finish();
         },
         "cannot open '", "zelcompression/lib/ZipFileSink", 194, "AddDirectoryToZipFile"},
    });
}

boost::posix_time::ptime NewYearsEve() {
    // A fixed time handed to ZipFileSinkEntry::SetClock, so that the entry time stored in the
    // headers is known ahead.
    return boost::posix_time::ptime(boost::gregorian::date(2026, 12, 31),
                                    boost::posix_time::time_duration(23, 59, 58));
}

TEST(ZipFileSinkTest, EntryTimeAndHeaderFields) {
    TempDir dir;
    const std::string path = dir / "time.zip";
    // The clock must be set before the entry is created, because the header fields checked below
    // are written with the entry.
    ZipFileSinkEntry::SetClock(&NewYearsEve);
    BuildArchive(path, [&](ZipFileSink& s) {
        // WriteToEntry takes a non-const char pointer, so the literal is cast.
        s.CreateNewEntry(L"x.txt")->WriteToEntry(const_cast<char*>("some text"), 9);
    });
    // Resetting the clock keeps the fixed time from leaking into later tests.
    ZipFileSinkEntry::SetClock(nullptr);
    const std::vector<std::string> listing = PythonListing(path);
    ASSERT_EQ(1u, listing.size());
    // Flag bits 1 and 2: minizip marks level 1 as "super fast"; method 8.
    EXPECT_EQ("x.txt|9|", listing[0].substr(0, 8));
    // After the time fields, 6 is flag bits 1 and 2 (2 + 4) and 8 is the deflate method.
    EXPECT_NE(std::string::npos, listing[0].find("|2026,12,31,23,59,58|6|8")) << listing[0];
    const std::string bytes = testing::ReadFile(path);
    // More than 30 bytes guarantees that the fixed part of the first local header is present for
    // the byte checks.
    ASSERT_GT(bytes.size(), 30u);
    // Local header: version 45, MS-DOS time 0xBF7D (seconds field 29), date 0x5D9F.
    EXPECT_EQ(45, static_cast<unsigned char>(bytes[4]));
    // Header fields are little-endian, so the low byte of the time comes first, then the high
    // byte; the date follows the same way.
    EXPECT_EQ(0x7D, static_cast<unsigned char>(bytes[10]));
    EXPECT_EQ(0xBF, static_cast<unsigned char>(bytes[11]));
    EXPECT_EQ(0x9F, static_cast<unsigned char>(bytes[12]));
    EXPECT_EQ(0x5D, static_cast<unsigned char>(bytes[13]));
    EXPECT_EQ("", CheckWithAllReaders(path));
}

TEST(ZipFileSinkTest, SecondEntryClosesTheFirst) {
    TempDir dir;
    const std::string path = dir / "two.zip";
    {
        ZipFileSink sink(W(path), false);
        boost::shared_ptr<ZipFileSinkEntry> first = sink.CreateNewEntry(L"first.txt");
        // WriteToEntry returns 0 on success, and two writes to the same entry add up to one
        // content.
        EXPECT_EQ(0, first->WriteToEntry(const_cast<char*>("first "), 6));
        EXPECT_EQ(0, first->WriteToEntry(const_cast<char*>("entry"), 5));
        // Creating a second entry closes the first one, even while a pointer to it is still held.
        boost::shared_ptr<ZipFileSinkEntry> second = sink.CreateNewEntry(L"second.txt");
        // The kept pointer no longer writes: its entry is closed.
        EXPECT_FALSE(first->IsOpen());
        // Writing through the closed entry is refused with ZIP_PARAMERROR, and nothing reaches the
        // archive.
        EXPECT_EQ(ZIP_PARAMERROR, first->WriteToEntry(const_cast<char*>("late"), 4));
        EXPECT_EQ(0, second->WriteToEntry(const_cast<char*>("second entry"), 12));
        // An empty entry name is rejected while the sink is still open.
        ExpectThrow<std::invalid_argument>([&] { sink.CreateNewEntry(L""); },
                                           "No fileentry name provided. cannot create entry.");
        sink.Finish();
        // Finish closes the open entry the same way a new entry would.
        EXPECT_FALSE(second->IsOpen());
        EXPECT_EQ(ZIP_PARAMERROR, second->WriteToEntry(const_cast<char*>("late"), 4));
        sink.Finish();  // a second call does nothing
        // After Finish the sink has no handle left, so creating an entry throws the handle
        // message.
        ExpectThrow<std::invalid_argument>([&] { sink.CreateNewEntry(L"after.txt"); },
                                           "No zip handle provided. Cannot create entry");
    }
    EXPECT_EQ("first entry", PythonRead(path, "first.txt"));
    EXPECT_EQ("second entry", PythonRead(path, "second.txt"));
    EXPECT_EQ("", CheckWithAllReaders(path));
    // Building an entry directly on a null handle fails in its constructor with the same message.
    ExpectThrow<std::invalid_argument>([&] { ZipFileSinkEntry e(nullptr, std::wstring(L"x")); },
                                       "No zip handle provided. Cannot create entry");
}

TEST(ZipFileSinkTest, SameNameTwiceKeepsBoth) {
    TempDir dir;
    const std::string path = dir / "dup.zip";
    BuildArchive(path, [&](ZipFileSink& s) {
        // CreateNewEntry stores names as given: unlike AddFileToZipFile it does not rename a
        // duplicate, so both entries are called "same.txt".
        s.CreateNewEntry(L"same.txt")->WriteToEntry(const_cast<char*>("1"), 1);
        s.CreateNewEntry(L"same.txt")->WriteToEntry(const_cast<char*>("2"), 1);
    });
    EXPECT_EQ((std::vector<std::string>{"same.txt", "same.txt"}), Names(path));
    // Python warns about duplicate names only when writing; 7z and unzip accept.
    EXPECT_EQ("", CheckWithAllReaders(path));
}

TEST(ZipFileSinkTest, FolderWithLinks) {
    TempDir dir;
    const std::string root = dir / "logs";
    testing::Run("mkdir -p " + testing::Quote(root + "/sub/deeper") + " " +
                 testing::Quote(root + "/emptydir"));
    WriteFile(root + "/a.log", "aaa");
    WriteFile(root + "/sub/b.log", "bbb");
    WriteFile(root + "/sub/deeper/c.log", "ccc");
    WriteFile(dir / "outside.log", "outside");
    // Links to a file inside the tree, to a folder, to a file outside the tree, to nothing and to
    // themselves, plus a FIFO, test which kinds of entry the walk takes.
    ASSERT_EQ(0, symlink("a.log", (root + "/link-to-file").c_str()));
    ASSERT_EQ(0, symlink("sub", (root + "/link-to-folder").c_str()));
    ASSERT_EQ(0, symlink("../outside.log", (root + "/link-outside").c_str()));
    ASSERT_EQ(0, symlink("nowhere", (root + "/broken").c_str()));
    ASSERT_EQ(0, symlink("loop", (root + "/loop").c_str()));
    ASSERT_EQ(0, mkfifo((root + "/fifo").c_str(), 0600));

    const std::string path = dir / "folder.zip";
    LogCapture log;
    // With the default link handling, links to regular files are packed under the link's name,
    // outside the tree or not; the folder link, the broken link, the looping link, the FIFO and
    // the empty folder give no entry.
    BuildArchive(path, [&](ZipFileSink& s) { s.AddDirectoryToZipFile(W(root), 1); });
    std::vector<std::string> names = Names(path);
    std::sort(names.begin(), names.end());
    EXPECT_EQ((std::vector<std::string>{"logs/a.log", "logs/link-outside", "logs/link-to-file",
                                        "logs/sub/b.log", "logs/sub/deeper/c.log"}),
              names);
    EXPECT_EQ("aaa", PythonRead(path, "logs/link-to-file"));
    EXPECT_EQ("ccc", PythonRead(path, "logs/sub/deeper/c.log"));
    // None of the skipped kinds may leave a log record.
    EXPECT_TRUE(log.Records().empty());
    EXPECT_EQ("", CheckWithAllReaders(path));

    // Without following links to files, only the tree's own files are added.
    const std::string own = dir / "own.zip";
    // The third argument false drops even the file links, so only regular files that really lie in
    // the tree remain.
    BuildArchive(own, [&](ZipFileSink& s) { s.AddDirectoryToZipFile(W(root), 1, false); });
    names = Names(own);
    std::sort(names.begin(), names.end());
    EXPECT_EQ((std::vector<std::string>{"logs/a.log", "logs/sub/b.log", "logs/sub/deeper/c.log"}), names);
    EXPECT_EQ("", CheckWithAllReaders(own));
}

// A folder of the tree swapped for a link to another folder while the walk
// runs (as a user could do to a folder of theirs) must not bring that
// folder's files in when links are not followed.
TEST(ZipFileSinkTest, FolderSwappedForALinkDuringTheWalk) {
    TempDir dir;
    const std::string root = dir / "logs";
    testing::Run("mkdir -p " + testing::Quote(root + "/sub") + " " + testing::Quote(dir / "outside"));
    // A hundred files in each folder make each walk long enough to overlap with many swaps.
    for (int i = 0; i < 100; ++i) {
        WriteFile(root + "/sub/f" + std::to_string(i), "own");
        WriteFile(dir / ("outside/f" + std::to_string(i)), "SECRET");
    }
    // "swap" starts as a link to the outside folder; exchanging it with "sub" alternates which of
    // the two names is the real folder.
    ASSERT_EQ(0, symlink((dir / "outside").c_str(), (root + "/swap").c_str()));
    std::atomic<bool> swapping{true};
    // RENAME_EXCHANGE swaps both names in one step, so "sub" is always either the real folder or
    // the link.
    std::thread swapper([&] {
        while (swapping)
            renameat2(AT_FDCWD, (root + "/sub").c_str(), AT_FDCWD, (root + "/swap").c_str(), RENAME_EXCHANGE);
    });
    int leaked = 0;
    int failed = 0;
    for (int round = 0; round < 10; ++round) {
        const std::string path = dir / ("swap" + std::to_string(round) + ".zip");
        // Ten rounds race the walk against the swapper; any thrown walk or any entry holding the
        // outside content fails the test.
        try {
            BuildArchive(path, [&](ZipFileSink& s) { s.AddDirectoryToZipFile(W(root), 1, false); });
        } catch (const std::exception&) {
            ++failed;  // a walk cut short by the swaps
            continue;
        }
        const testing::CommandResult r = RunPython(
            "import sys,zipfile\nz=zipfile.ZipFile(sys.argv[1])\n"
            "print(sum(b'SECRET' in z.read(n) for n in z.namelist()))",
            {path});
        leaked += std::atoi(r.output.c_str());
    }
    // The swapper is stopped and joined before the checks, so it no longer renames inside the temp
    // folder when that folder is removed.
    swapping = false;
    swapper.join();
    EXPECT_EQ(0, leaked);
    EXPECT_EQ(0, failed);
}

TEST(ZipFileSinkTest, FolderErrors) {
    TempDir dir;
    WriteFile(dir / "file.log", "x");
    testing::Run("mkdir -p " + testing::Quote(dir / "empty"));
    const std::string path = dir / "e.zip";
    {
        ZipFileSink sink(W(path), false);
        // A missing folder and a regular file are both refused with the same "non existing dir"
        // message.
        ExpectThrow<std::invalid_argument>([&] { sink.AddDirectoryToZipFile(W(dir / "missing"), 0); },
                                           "AddDirectoryToZipFile: Cannot add non existing dir.");
        ExpectThrow<std::invalid_argument>([&] { sink.AddDirectoryToZipFile(W(dir / "file.log"), 0); },
                                           "AddDirectoryToZipFile: Cannot add non existing dir.");
        // An empty folder is accepted and adds no entries.
        sink.AddDirectoryToZipFile(W(dir / "empty"), 1);
        // Depth beyond the folders: the walk passes the exception on.
        ExpectThrow<std::runtime_error>([&] { sink.AddDirectoryToZipFile(W(dir.Path()), 99); },
                                        "AddFileToZipFile: Cannot create required directory structure.");
        sink.Finish();
    }
    EXPECT_EQ("", CheckWithAllReaders(path, true));
}

// Stored name bytes of every entry, in archive order.
std::vector<std::string> RawNames(const std::string& archive) {
    const testing::CommandResult r = RunPython(
        "import sys, zipfile\n"
        "for i in zipfile.ZipFile(sys.argv[1]).infolist():\n"
        "    print(i.orig_filename.encode('utf-8' if i.flag_bits & 0x800 else 'cp437').hex())\n",
        {archive});
    std::vector<std::string> names;
    size_t start = 0;
    // Each output line holds one name's hex; the inner loop turns digit pairs back into bytes up
    // to that line's end.
    for (size_t end; (end = r.output.find('\n', start)) != std::string::npos; start = end + 1) {
        std::string bytes;
        for (size_t i = start; i + 1 < end; i += 2)
            bytes += static_cast<char>(std::stoi(r.output.substr(i, 2), nullptr, 16));
        names.push_back(bytes);
    }
    return names;
}

// Names found on disk are never read as paths: a backslash, a colon, a
// leading dash or Latin-1 bytes stay part of the name, and no name ends the
// walk or moves its file.
TEST(ZipFileSinkTest, OddNamesOnDiskArePackedUnderTheirOwnNames) {
    TempDir dir;
    const std::string root = dir / "logs";
    // A folder whose name holds a byte that is not valid UTF-8 checks that the walk enters it
    // under its own name.
    testing::Run("mkdir -p " + testing::Quote(root + "/bad\xff" + "dir") + " " + testing::Quote(root + "/z"));
    const std::vector<std::string> odd = {"back\\slash.log", "co:lon.log", "-dash.log", "caf\xe9.log",
                                          "bad\xff"
                                          "dir/inner.log"};
    for (const std::string& name : odd) WriteFile(root + "/" + name, "odd " + name);
    // Eight plain files and the folder "z" lie among the odd names, so that files sorted after
    // them still have to be reached.
    for (int i = 0; i < 8; ++i) WriteFile(root + "/plain" + std::to_string(i) + ".log", "plain");
    WriteFile(root + "/z/z.log", "z");
    // Both link modes must give the same entries, since every name here belongs to a regular file
    // or a real folder.
    for (bool follow : {true, false}) {
        const std::string path = dir / (follow ? "follow.zip" : "own.zip");
        LogCapture log;
        BuildArchive(path, [&](ZipFileSink& s) {
            s.AddDirectoryToZipFile(W(root), 1, follow);
            // No file or folder may be left out of the walk.
            EXPECT_TRUE(s.GetLeftOut().empty());
        });
        std::vector<std::string> names = RawNames(path);
        std::sort(names.begin(), names.end());
        std::vector<std::string> expected = {"logs/z/z.log"};
        for (const std::string& name : odd) expected.push_back("logs/" + name);
        for (int i = 0; i < 8; ++i) expected.push_back("logs/plain" + std::to_string(i) + ".log");
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(expected, names);
        // Any log record at all counts as a failure.
        for (const testing::LogRecord& r : log.Records()) ADD_FAILURE() << r.text;
        // Every file's bytes come back from an extraction by unzip.
        const std::string out = dir / (follow ? "x-follow" : "x-own");
        // Extracting with unzip checks that the stored names and contents work for a third reader,
        // not only for Python.
        ASSERT_EQ(0, testing::Run("mkdir -p " + testing::Quote(out) + " && cd " + testing::Quote(out) +
                                  " && unzip -qq -o " + testing::Quote(path))
                         .exitCode);
        EXPECT_EQ("odd back\\slash.log", testing::ReadFile(out + "/logs/back\\slash.log"));
        // unzip may recode the Latin-1 name; the file is there all the same.
        EXPECT_EQ(std::to_string(expected.size()) + "\n",
                  testing::Run("find " + testing::Quote(out) + " -type f | wc -l").output);
        EXPECT_EQ("plain", testing::ReadFile(out + "/logs/plain7.log"));
    }
    // A single file with a backslash, added as found on disk.
    const std::string single = dir / "single.zip";
    // Depth 1 keeps the folder "logs", and the backslash stays part of the file name.
    BuildArchive(single, [&](ZipFileSink& s) { s.AddFileToZipFile(W(root + "/back\\slash.log"), 1, false); });
    EXPECT_EQ(std::vector<std::string>{"logs/back\\slash.log"}, RawNames(single));
}

// A folder of the tree that cannot be opened (no descriptor left, which
// stops root too) is left out and recorded; the walk goes on with the rest.
TEST(ZipFileSinkTest, FolderBeyondTheDescriptorLimitIsLeftOut) {
    TempDir dir;
    const std::string root = dir / "logs";
    testing::Run("mkdir -p " + testing::Quote(root + "/a/b/c/d") + " " + testing::Quote(root + "/z"));
    WriteFile(root + "/top.log", "top");
    WriteFile(root + "/a/b/c/d/deep.log", "deep");
    WriteFile(root + "/z/z.log", "z");
    const std::string path = dir / "limited.zip";
    std::vector<std::string> leftOut;
    {
        ZipFileSink sink(W(path), false);
        {
            // Room for the root, its listing and two levels; not for the deepest.
            ZelCore::testing::ScopedDescriptorLimit limit(6);
            ASSERT_TRUE(limit.Ok());
            // The walk does not throw: the folder it cannot open is recorded and the remaining
            // branches go on.
            sink.AddDirectoryToZipFile(W(root), 1, false);
        }
        // The left-out list is read before Finish, while the sink is still open.
        leftOut = sink.GetLeftOut();
        sink.Finish();
    }
    std::vector<std::string> names = Names(path);
    EXPECT_NE(names.end(), std::find(names.begin(), names.end(), "logs/top.log"));
    EXPECT_NE(names.end(), std::find(names.begin(), names.end(), "logs/z/z.log"));
    EXPECT_EQ(names.end(), std::find(names.begin(), names.end(), "logs/a/b/c/d/deep.log"));
    ASSERT_FALSE(leftOut.empty());
    // The first left-out path lies below root/a/b, where the walk ran out of descriptors.
    EXPECT_EQ(0u, leftOut[0].find(root + "/a/b")) << leftOut[0];
    EXPECT_EQ("", CheckWithAllReaders(path));
}

}  // namespace
}  // namespace zelcompression

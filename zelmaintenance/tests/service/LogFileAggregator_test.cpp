/*
 * Exercises LogFileAggregator, which turns a list of log entries into a zip collection stored
 * under kCollections. Through a LogAggregationHelper it picks each entry's folders and files,
 * grows the archive in /tmp, holds the collections folder to its quota, and reports progress,
 * completion or failure on the job in the process-wide CommandStatusList. The fixture empties that
 * job table before each test. AddJob registers a running job and JobOf reads back a copy taken
 * under a read lock. Helper subclasses passed to the constructor watch or disturb a build at each
 * lookup of an entry's folders. Archives are checked from outside with Python's zipfile and unzip,
 * and builds must leave no temporary ZEL file in /tmp.
 */
#include "zelmaintenance/service/LogFileAggregator.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <atomic>
#include <fstream>
#include <iostream>
#include <thread>

#include "zelmaintenance/CommandStatus.h"
#include "lodestone/Utilities.h"
#include "zelmaintenance/tests/service/FixtureRoots.h"
#include "zelcore/testing/DescriptorLimit.h"
#include "zelcore/testing/PublishedRecords.h"

namespace zelmaintenance {
namespace {

// Folder that holds the stored collections; tests build the expected archive paths by appending
// the stored name.
const std::string kCollections = "/var/opt/ZEL/MaintenanceServer/";

LogEntryList Entries(std::initializer_list<LogEntry> entries) {
    LogEntryList list;
    for (const LogEntry& e : entries) list.push_back(e);
    return list;
}

// Entry names of an archive as Python's zipfile reads them, after its own
// integrity test; "BAD" when the archive does not pass.
std::vector<std::string> ZipNames(const std::string& path) {
    std::string out;
    // The script opens the archive, asserts that testzip finds no bad entry, and prints the sorted
    // names one per line. A nonzero exit returns one name with a BAD prefix and the script's
    // output, so any comparison of names fails and shows why.
    const int rc = zeltest::RunCommand(
        "/usr/bin/python3 -c 'import sys,zipfile\nz=zipfile.ZipFile(sys.argv[1])\n"
        "assert z.testzip() is None\nprint(\"\\n\".join(sorted(z.namelist())))' " +
            path,
        &out);
    if (rc != 0) return {"BAD " + out};
    std::vector<std::string> names;
    size_t start = 0;
    // Splits the output on newlines and drops empty lines. A last line without a newline is kept,
    // because find returns npos and substr then takes the rest.
    while (start < out.size()) {
        const size_t end = out.find('\n', start);
        const std::string line = out.substr(start, end - start);
        if (!line.empty()) names.push_back(line);
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return names;
}

// Names in /tmp starting with ZEL, the prefix of the builder's temporary archives as the
// temporary-name check shows. Any name found after a build is a temporary archive that was not
// removed.
std::vector<std::string> TempArchives() {
    std::vector<std::string> left;
    for (const std::string& n : zeltest::ListDir("/tmp"))
        if (n.rfind("ZEL", 0) == 0) left.push_back(n);
    return left;
}

// Dot names in the collections folder other than .x.zip. An empty result means no hidden partial
// archive was left next to the stored ones.
std::vector<std::string> HiddenInCollections() {
    std::vector<std::string> hidden;
    for (const std::string& n : zeltest::ListDir(kCollections))
        if (n[0] == '.' && n != ".x.zip") hidden.push_back(n);
    return hidden;
}

const char kClient[] = "127.0.0.1";

class LogFileAggregatorTest : public zeltest::StandardFixtureTest {
protected:
    // Returns early when the base setup skipped or failed fatally. Otherwise it empties the
    // process-wide job table, so a job from an earlier test cannot match an id used here.
    void SetUp() override {
        StandardFixtureTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        CommandStatusListWritePtr(CommandStatusList::GetInstance())->Clear();
    }

    // A running job of the given type for the fixed local client, with both phase counts zero. The
    // returned key is what the builder and JobOf find it by.
    static JobKey AddJob(const QString& id, eCommandType type) {
        const CommandStatusPtr job(new CommandStatus(id, kClient, type, cs_running, 0, 0));
        CommandStatusListWritePtr(CommandStatusList::GetInstance())->Add(job);
        return job->GetKey();
    }

    // A copy of the job as the table holds it now.
    static boost::shared_ptr<const CommandStatus> JobOf(const JobKey& job) {
        // The read lock lasts only for this call. The copy lets a test inspect the job later
        // without holding the lock, and an unknown key gives a null pointer.
        CommandStatusListReadPtr table(CommandStatusList::GetInstance());
        const CommandStatusPtr stored = table->Find(job);
        return stored ? boost::shared_ptr<const CommandStatus>(new CommandStatus(*stored))
                      : boost::shared_ptr<const CommandStatus>();
    }
};

// The window rules, on a folder whose files carry both a name stamp and a
// modification time.
struct WindowCase {
    // Window start in ISO form; it may also be empty or text that does not parse.
    const char* start;
    // Duration from the start in seconds: negative reaches back from the start, and 0 means up to
    // now.
    int seconds;
    // Expected files, as paths relative to the folder.
    std::vector<std::string> taken;
};

class WindowTest : public LogFileAggregatorTest, public ::testing::WithParamInterface<WindowCase> {};

// Each file's name stamp and modification time differ, so the cases show the rule: a file is taken
// when it was modified after the window's start and its name stamp is not after the window's end.
// For [08:00, 09:00], the 07:00 log is taken because it was written at 08:10, and the 09:00:01 log
// is left because its stamp is late. Names without a valid stamp, a zip without .txt.zip and a
// file two folders down are never taken.
TEST_P(WindowTest, SelectsFilesByStampAndModification) {
    const std::string d = "/var/opt/ZEL/logwatched/BrixLog5/";
    zeltest::WriteFileAt(d + "cardlog_2014-03-01__08-30-00.txt", "a", "2014-03-01 08:45:00");
    zeltest::WriteFileAt(d + "cardlog_2014-03-01__07-00-00.txt", "b", "2014-03-01 08:10:00");
    zeltest::WriteFileAt(d + "cardlog_2014-03-01__09-00-01.txt", "c", "2014-03-01 09:10:00");
    zeltest::WriteFileAt(d + "cardlog_2014-03-01__06-00-00.txt", "d", "2014-03-01 06:59:00");
    zeltest::WriteFileAt(d + "notes.txt", "e", "2014-03-01 08:30:00");
    zeltest::WriteFileAt(d + "cardlog_2014-02-30__08-00-00.txt", "f", "2014-03-01 08:30:00");
    zeltest::WriteFileAt(d + "zip/cardlog_2014-03-01__08-40-00.txt.zip", "g", "2014-03-01 08:50:00");
    zeltest::WriteFileAt(d + "zip/cardlog_2014-03-01__08-40-00.zip", "h", "2014-03-01 08:50:00");
    zeltest::WriteFileAt(d + "zip/deeper/cardlog_2014-03-01__08-40-00.txt", "i", "2014-03-01 08:50:00");

    // An aggregator with no entries, used only for GetLogFiles. The folder is passed without its
    // trailing slash, and the last argument marks it as time-selected.
    const LogFileAggregator aggregator(LogEntryList(), "window.zip", QString(), kClient);
    QStringList paths = aggregator.GetLogFiles(QString::fromStdString(d).chopped(1), GetParam().start,
                                               GetParam().seconds, true);
    std::vector<std::string> names;
    // Full paths come back; the folder prefix is cut off and both lists are sorted, so this test
    // checks which files are taken, not their order.
    for (const QString& p : paths) names.push_back(p.mid(static_cast<int>(d.size())).toStdString());
    std::sort(names.begin(), names.end());
    std::vector<std::string> expected = GetParam().taken;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(expected, names);
}

// With a negative duration the window ends at the start. At INT32_MIN it reaches back about 68
// years, so both files stamped before 08:00 qualify and the later ones do not; the window did not
// wrap into the future.
INSTANTIATE_TEST_SUITE_P(
    Windows, WindowTest,
    ::testing::Values(
        // [08:00, 09:00]: written after 08:00 and started by 09:00.
        WindowCase{"2014-03-01T08:00:00",
                   3600,
                   {"cardlog_2014-03-01__08-30-00.txt", "cardlog_2014-03-01__07-00-00.txt",
                    "zip/cardlog_2014-03-01__08-40-00.txt.zip"}},
        // [07:00, 08:00]: the 06:00 log was last written at 06:59.
        WindowCase{"2014-03-01T08:00:00", -3600, {"cardlog_2014-03-01__07-00-00.txt"}},
        // [08:00, now]
        WindowCase{"2014-03-01T08:00:00",
                   0,
                   {"cardlog_2014-03-01__08-30-00.txt", "cardlog_2014-03-01__07-00-00.txt",
                    "cardlog_2014-03-01__09-00-01.txt", "zip/cardlog_2014-03-01__08-40-00.txt.zip"}},
        // No start, no duration: everything stamped up to now.
        WindowCase{"",
                   0,
                   {"cardlog_2014-03-01__08-30-00.txt", "cardlog_2014-03-01__07-00-00.txt",
                    "cardlog_2014-03-01__09-00-01.txt", "cardlog_2014-03-01__06-00-00.txt",
                    "zip/cardlog_2014-03-01__08-40-00.txt.zip"}},
        // The last hour before now: nothing was written then.
        WindowCase{"", 3600, {}},
        // A start that does not parse: no lower end with 0 seconds ...
        WindowCase{"yesterday",
                   0,
                   {"cardlog_2014-03-01__08-30-00.txt", "cardlog_2014-03-01__07-00-00.txt",
                    "cardlog_2014-03-01__09-00-01.txt", "cardlog_2014-03-01__06-00-00.txt",
                    "zip/cardlog_2014-03-01__08-40-00.txt.zip"}},
        // ... and no window at all with a duration.
        WindowCase{"yesterday", 3600, {}},
        // The most negative duration is computed without overflow: 68 years back.
        WindowCase{"2014-03-01T08:00:00",
                   INT32_MIN,
                   {"cardlog_2014-03-01__07-00-00.txt", "cardlog_2014-03-01__06-00-00.txt"}}));

// The quota's boundary, measured as the builder measures it: the regular
// files directly in the folder, plus the extra bytes or the archive's size.
TEST_F(LogFileAggregatorTest, QuotaBoundaryAndTemporaryName) {
    const std::string d = "/var/opt/ZEL/quota/";
    // Only a.zip and .hidden count, 600 + 400 = 1000 bytes. The hidden file is counted, the file
    // in sub is not, and archive.tmp lies outside the folder.
    zeltest::WriteFileAt(d + "a.zip", std::string(600, 'a'), "2014-03-01 08:00:00");
    zeltest::WriteFileAt(d + ".hidden", std::string(400, 'h'), "2014-03-01 08:00:00");
    zeltest::WriteFileAt(d + "sub/deeper.zip", std::string(5000, 's'), "2014-03-01 08:00:00");
    zeltest::WriteFileAt("/var/opt/ZEL/archive.tmp", std::string(24, 't'), "2014-03-01 08:00:00");
    const LogFileAggregator aggregator(LogEntryList(), "quota.zip", QString(), kClient);
    const std::wstring folder = L"/var/opt/ZEL/quota/";
    // The quota is inclusive: 1000 used bytes fit a quota of 1000 but not 999. With 24 extra
    // bytes, 1024 fits and 25 extra bytes do not.
    EXPECT_TRUE(aggregator.IsWithinQuota(1000ULL, folder, 0ULL));
    EXPECT_FALSE(aggregator.IsWithinQuota(999ULL, folder, 0ULL));
    EXPECT_TRUE(aggregator.IsWithinQuota(1024ULL, folder, 24ULL));
    EXPECT_FALSE(aggregator.IsWithinQuota(1024ULL, folder, 25ULL));
    // 1000 + ~0 would wrap to 999 in 64 bits and pass a quota of 1000; the refusal shows the sum
    // is not allowed to wrap.
    EXPECT_FALSE(aggregator.IsWithinQuota(1000ULL, folder, ~0ULL));  // no wrap-around
    // Given a path instead of a count, the archive's 24 bytes are added in the same way, giving
    // the same 1024 boundary.
    EXPECT_TRUE(aggregator.IsWithinQuota(1024ULL, folder, std::wstring(L"/var/opt/ZEL/archive.tmp")));
    EXPECT_FALSE(aggregator.IsWithinQuota(1023ULL, folder, std::wstring(L"/var/opt/ZEL/archive.tmp")));
    // A folder or archive that cannot be measured throws runtime_error with a fixed text instead
    // of returning a result.
    try {
        aggregator.IsWithinQuota(1ULL, L"/var/opt/ZEL/none/", 0ULL);
        ADD_FAILURE() << "a missing folder measured";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ("could not get folder size.", e.what());
    }
    try {
        aggregator.IsWithinQuota(1ULL, folder, std::wstring(L"/var/opt/ZEL/none.tmp"));
        ADD_FAILURE() << "a missing archive measured";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ("could not get log file size.", e.what());
    }

    // GetNewTempFileName creates the file as it names it: an empty regular file, not a link, mode
    // 0600, under /tmp with six letters or digits between ZEL and maintenance. A second call gives
    // another name. Both files are removed afterwards because no build uses them.
    const std::string temp = lodestone::Utilities::convertWideToUtf8String(aggregator.GetNewTempFileName());
    EXPECT_TRUE(QRegExp("/tmp/ZEL[A-Za-z0-9]{6}maintenance").exactMatch(QString::fromStdString(temp)))
        << temp;
    struct stat st;
    ASSERT_EQ(0, ::lstat(temp.c_str(), &st)) << temp;
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(0, st.st_size);
    EXPECT_EQ(0600u, st.st_mode & 07777);
    EXPECT_NE(temp, lodestone::Utilities::convertWideToUtf8String(aggregator.GetNewTempFileName()));
    for (const std::string& name : TempArchives()) ::unlink(("/tmp/" + name).c_str());
}

// The folder is read in whatever order the system gives; the files taken
// still come in the order of a sorted listing (shorter names first), so the
// archive's entries and their name clashes come out as before.
TEST_F(LogFileAggregatorTest, SelectionFollowsTheSortedListing) {
    // Expected order: names of equal length alphabetically, shorter ones first, and the zipped log
    // in zip/ last, as its longer path places it.
    const std::vector<std::string> sorted = {"b_2014-03-01__08-00-00.txt", "c_2014-03-01__07-00-00.txt",
                                             "aa_2014-03-01__09-00-00.txt", "ab_2014-03-01__06-00-00.txt",
                                             "zip/z_2014-03-01__05-00-00.txt.zip"};
    // The files are written in sorted order in BrixLog6 and in reverse in BrixLog7, two folders so
    // the runs do not mix. Every file is modified at 09:30 and the empty window takes them all, so
    // only the order of the result is tested.
    for (bool reversed : {false, true}) {
        const std::string d = std::string("/var/opt/ZEL/logwatched/BrixLog") + (reversed ? "7/" : "6/");
        std::vector<std::string> made = sorted;
        if (reversed) std::reverse(made.begin(), made.end());
        for (const std::string& name : made) zeltest::WriteFileAt(d + name, name, "2014-03-01 09:30:00");
        const LogFileAggregator aggregator(LogEntryList(), "sorted.zip", QString(), kClient);
        std::vector<std::string> names;
        for (const QString& p : aggregator.GetLogFiles(QString::fromStdString(d).chopped(1), "", 0, true))
            names.push_back(p.mid(static_cast<int>(d.size())).toStdString());
        EXPECT_EQ(sorted, names) << d;
    }
}

// A key whose channel number does not parse names no folder, like any other
// unknown key: the rest of the collection is built.
TEST_F(LogFileAggregatorTest, MalformedChannelKeyIsAnUnknownKey) {
    // harborchannel0x1 and harborchannel name no folder, so only systemlogs adds files. The job
    // still finishes and counts all three entries, and no record mentions a lexical conversion, so
    // the bad number is turned down without an exception.
    zeltest::LogCapture log;
    const JobKey job = AddJob("bad-key", ct_collectlog);
    LogFileAggregator aggregator(Entries({LogEntry("harborchannel0x1", "", 0), LogEntry("systemlogs", "", 0),
                                          LogEntry("harborchannel", "", 0)}),
                                 "bad-key.zip", "bad-key", kClient);
    QString error;
    ASSERT_TRUE(aggregator.ProcessLogEntries(error)) << error.toStdString();
    // These are the three files the fixture keeps in /var/log, packed under a log/ prefix.
    EXPECT_EQ((std::vector<std::string>{"log/apt/history.log", "log/auth.log", "log/syslog"}),
              ZipNames(kCollections + "bad-key.zip"));
    EXPECT_EQ(cs_finished, JobOf(job)->GetCommandState());
    EXPECT_EQ("Finished collecting 3 log entries", JobOf(job)->GetProgressDetails());
    EXPECT_EQ(0, log.Count("lexical"));
}

// Bytes this process has read so far (/proc/self/io rchar).
unsigned long long BytesRead() {
    // Reads key and value pairs until rchar and returns 0 if it is never found. The counter covers
    // every read of the process, so a test takes the difference around one build.
    std::ifstream io("/proc/self/io");
    std::string key;
    unsigned long long value = 0;
    while (io >> key >> value) {
        if (key == "rchar:") return value;
    }
    return 0;
}

// Error of a build whose archive would not fit; a folder already over quota before the build gets
// the "already" text seen in the quota cases.
const char kQuotaExceeded[] = "Quota exceeded. Please delete old log packages before generating new ones.";
// The single record written when a build stops at the quota.
const char kQuotaAfterRecord[] =
    "LogFileAggregator::ProcessLogEntries() Didn't move finished zip file. Quota exceeded. No logs for you.";

// Makes room in the collections folder when the build asks for the folders
// of its first entry, as a client deleting collections meanwhile would.
class DeletingHelper : public LogAggregationHelper {
public:
    QStringList GetLogFolder(const std::string& key, bool* timeSelected,
                             QStringList* excluded) const override {
        ::unlink((kCollections + "quota.bin").c_str());
        return LogAggregationHelper::GetLogFolder(key, timeSelected, excluded);
    }
};

// A sparse log deflates about 229:1: without a bound its archive would grow
// for as long as the log is read, although it could never be stored.
TEST_F(LogFileAggregatorTest, BuildStopsAtTheRoomLeftUnderTheQuota) {
    // room is 256 KiB. The filler leaves that much plus 1000 bytes below kCollectionQuota, and the
    // log is 512 MiB of holes that deflate into a very small archive.
    const unsigned long long room = 256 * 1024;
    const unsigned long long logBytes = 512ULL * 1024 * 1024;
    zeltest::MakeSparseFile(kCollections + "quota.bin", kCollectionQuota - room - 1000);  // + the fixture's
    zeltest::MakeSparseFile("/var/opt/ZEL/logwatched/BrixLog1/cardlog_2014-03-01__11-00-00.txt", logBytes);
    zeltest::LogCapture log;
    const JobKey job = AddJob("sparse", ct_collectlog);
    LogFileAggregator aggregator(Entries({LogEntry("harborchannel1", "", 0), LogEntry("systemlogs", "", 0)}),
                                 "sparse.zip", "sparse", kClient);
    QString error;
    // The bytes read are measured around the build. At about 229:1, 256 KiB of archive covers
    // roughly 59 MiB of log, well under the quarter of 128 MiB allowed; reading to the end would
    // pass 512 MiB.
    const unsigned long long before = BytesRead();
    EXPECT_FALSE(aggregator.ProcessLogEntries(error));
    const unsigned long long read = BytesRead() - before;
    EXPECT_EQ(kQuotaExceeded, error.toStdString());
    EXPECT_EQ(cs_failed, JobOf(job)->GetCommandState());
    EXPECT_EQ(kQuotaExceeded, JobOf(job)->GetErrorDetails().toStdString());
    // Stopped about 229 x room into the log, not at its end.
    EXPECT_LT(read, logBytes / 4) << read;
    // Exactly one quota record, no stored archive and no temporary archive left behind.
    EXPECT_EQ(1, log.Count(kQuotaAfterRecord));
    EXPECT_FALSE(zeltest::Exists(kCollections + "sparse.zip"));
    EXPECT_TRUE(TempArchives().empty());

    // Room made while the archive grows is used: the same build goes through.
    zeltest::MakeSparseFile(kCollections + "quota.bin", kCollectionQuota - room - 1000);
    // The same room again, with DeletingHelper freeing the filler at the first lookup. The stored
    // archive must be larger than the original room, so the space made during the build was used.
    LogFileAggregator roomy(Entries({LogEntry("harborchannel1", "", 0)}), "roomy.zip", "", kClient,
                            new DeletingHelper);
    ASSERT_TRUE(roomy.ProcessLogEntries(error)) << error.toStdString();
    struct stat built;
    ASSERT_EQ(0, ::stat((kCollections + "roomy.zip").c_str(), &built));
    EXPECT_GT(static_cast<unsigned long long>(built.st_size), room);
    EXPECT_TRUE(TempArchives().empty());
}

// A stop at the quota is the quota's failure, not a broken archive: one
// record at its position, no warning of a failed write, and the entries
// finished before the stop keep their progress.
TEST_F(LogFileAggregatorTest, QuotaStopKeepsFinishedEntriesAndWritesOneRecord) {
    const unsigned long long room = 256 * 1024;
    // systemlogs comes first, so one entry finishes before the sparse channel log runs into the
    // quota and harborws1 is never reached.
    zeltest::MakeSparseFile(kCollections + "quota.bin", kCollectionQuota - room - 1000);
    zeltest::MakeSparseFile("/var/opt/ZEL/logwatched/BrixLog1/cardlog_2014-03-01__11-00-00.txt",
                            512ULL * 1024 * 1024);
    zeltest::LogCapture log;
    const JobKey job = AddJob("stopped", ct_collectlog);
    LogFileAggregator aggregator(Entries({LogEntry("systemlogs", "", 0), LogEntry("harborchannel1", "", 0),
                                          LogEntry("harborws1", "", 0)}),
                                 "stopped.zip", "stopped", kClient);
    QString error;
    EXPECT_FALSE(aggregator.ProcessLogEntries(error));
    EXPECT_EQ(kQuotaExceeded, error.toStdString());
    const auto status = JobOf(job);
    EXPECT_EQ(cs_failed, status->GetCommandState());
    EXPECT_EQ(kQuotaExceeded, status->GetErrorDetails().toStdString());
    // Progress stays where entry 1 of 3 left it, one third, and the failure does not reset it.
    EXPECT_EQ("Finished collecting log entry 1 of 3", status->GetProgressDetails().toStdString());
    EXPECT_DOUBLE_EQ(100.0 / 3, status->GetProgressPercent());

    // No record may speak of closing the zip file or of growing beyond a bound. Exactly one
    // mentions the quota, and it must carry the published level, module, source file, position and
    // function.
    std::vector<zeltest::LogCapture::Record> quota;
    for (const auto& r : log.Records()) {
        EXPECT_EQ(std::string::npos, r.text.find("closing zip file")) << r.text;
        EXPECT_EQ(std::string::npos, r.text.find("grew beyond")) << r.text;
        if (r.text.find("Quota exceeded") != std::string::npos) quota.push_back(r);
    }
    ASSERT_EQ(1u, quota.size());
    EXPECT_EQ(kQuotaAfterRecord, quota[0].text);
    EXPECT_EQ(2, quota[0].level);
    EXPECT_EQ("Maintenance", quota[0].module);
    EXPECT_EQ("zelmaintenance/service/LogFileAggregator", quota[0].file);
    EXPECT_EQ(165, quota[0].line);
    EXPECT_EQ("ProcessLogEntries", quota[0].function);
    EXPECT_TRUE(TempArchives().empty());
    EXPECT_FALSE(zeltest::Exists(kCollections + "stopped.zip"));
}

// A folder that is not time-selected comes back as itself rather than as a list of its files.
TEST_F(LogFileAggregatorTest, FoldersThatAreNotTimeSelectedAreTakenWhole) {
    const LogFileAggregator aggregator(LogEntryList(), "whole.zip", QString(), kClient);
    EXPECT_EQ(QStringList() << "/var/log", aggregator.GetLogFiles("/var/log", "", 0, false));
}

// Sees the job as each entry's folders are asked for: what the entry before
// reported.
class WatchingHelper : public LogAggregationHelper {
public:
    explicit WatchingHelper(const JobKey& job) : mJob(job) {}
    QStringList GetLogFolder(const std::string& key, bool* timeSelected,
                             QStringList* excluded) const override {
        // Each lookup records the job's percent and details as the previous entry left them, under
        // the table's read lock.
        CommandStatusListReadPtr table(CommandStatusList::GetInstance());
        const CommandStatusPtr job = table->Find(mJob);
        seen.emplace_back(job->GetProgressPercent(), job->GetProgressDetails().toStdString());
        return LogAggregationHelper::GetLogFolder(key, timeSelected, excluded);
    }
    // mutable because GetLogFolder is const.
    mutable std::vector<std::pair<double, std::string>> seen;

private:
    JobKey mJob;
};

// The job hears of every entry as it ends, then of the end of its phase; and
// the builder tells where it stored the archive.
TEST_F(LogFileAggregatorTest, ReportsEachEntryAndTellsWhereItStored) {
    const JobKey job = AddJob("watched", ct_collectlog);
    auto* helper = new WatchingHelper(job);
    LogFileAggregator aggregator(Entries({LogEntry("harborws1", "", 0), LogEntry("kestleagentfiles", "", 0),
                                          LogEntry("systemlogs", "", 0), LogEntry("harborws1", "", 0)}),
                                 "gathered_logs_host_20140301-110000.zip", "watched", kClient, helper);
    QString error;
    StoredCollection stored;
    // With four entries each finished entry adds 25 percent and a "Finished collecting log entry k
    // of 4" text, seen at the start of the next lookup; the first lookup sees the fresh job at 0
    // with no details. The repeated harborws1 is counted as an entry of its own. After the last
    // entry the phase ends at 100 percent with the summary text.
    ASSERT_TRUE(aggregator.ProcessLogEntries(error, &stored)) << error.toStdString();
    EXPECT_EQ("gathered_logs_host_20140301-110000.zip", stored.name);
    EXPECT_EQ(kCollections + stored.name, stored.path);
    // The stored path must be a regular file as CollectionFileKind sees it.
    EXPECT_EQ(cfk_regular, CollectionFileKind(stored.path));
    EXPECT_EQ((std::vector<std::pair<double, std::string>>{{0, ""},
                                                           {25, "Finished collecting log entry 1 of 4"},
                                                           {50, "Finished collecting log entry 2 of 4"},
                                                           {75, "Finished collecting log entry 3 of 4"}}),
              helper->seen);
    EXPECT_EQ(cs_finished, JobOf(job)->GetCommandState());
    EXPECT_DOUBLE_EQ(100, JobOf(job)->GetProgressPercent());
    EXPECT_EQ("Finished collecting 4 log entries", JobOf(job)->GetProgressDetails());
    ::unlink(stored.path.c_str());
}

TEST_F(LogFileAggregatorTest, BuildsACollection) {
    zeltest::LogCapture log;
    const JobKey job = AddJob("job-1", ct_collectlog);
    // 90000 seconds is 25 hours, so the channel window runs to the next morning.
    LogFileAggregator aggregator(
        Entries({LogEntry("harborchannel1", "2014-02-28T08:00:00", 90000), LogEntry("harborws1", "", 0),
                 LogEntry("kestleagentfiles", "", 0), LogEntry("systemlogs", "", 0)}),
        "gathered_logs_host_20140301-100000.zip", "job-1", kClient);
    QString error;
    StoredCollection stored;
    ASSERT_TRUE(aggregator.ProcessLogEntries(error, &stored)) << error.toStdString();
    EXPECT_EQ("gathered_logs_host_20140301-100000.zip", stored.name);
    const std::string archive = kCollections + stored.name;
    // [02-28 08:00, 03-01 09:00]: BrixLog1 08:00 (written 09:59), its zip
    // copied entry by entry, the excluded but packed Vigil and Cobalt logs, the
    // jobs file of 09:00, the whole agent folder and /var/log (no fifo, no link).
    EXPECT_EQ((std::vector<std::string>{"Kestle/log/ws_2014-03-01__08-00-00.txt", "Kestle/state.xml",
                                        "Kestle/sub/deep.txt", "cardlog_2014-02-28__08-00-00.txt",
                                        "cardlog_2014-03-01__08-00-00.txt", "cob_2014-03-01__05-00-00.txt",
                                        "job_2014-03-01__09-00-00.txt", "log/apt/history.log", "log/auth.log",
                                        "log/syslog", "vigil_2014-03-01__06-00-00.txt"}),
              ZipNames(archive));
    // unzip -t tests every entry with a second reader besides Python's.
    std::string out;
    EXPECT_EQ(0, zeltest::RunCommand("unzip -t " + archive, &out)) << out;
    EXPECT_TRUE(TempArchives().empty());
    EXPECT_TRUE(HiddenInCollections().empty());

    EXPECT_EQ(cs_finished, JobOf(job)->GetCommandState());
    // A collect-log job has one phase here: finishing the build ends the job with one finished
    // phase and 100 percent.
    EXPECT_EQ(1, JobOf(job)->GetFinishedPhases());
    EXPECT_DOUBLE_EQ(100.0, JobOf(job)->GetProgressPercent());
    EXPECT_EQ("Finished collecting 4 log entries", JobOf(job)->GetProgressDetails());
    // One timing record per entry and one success record naming the stored path.
    EXPECT_EQ(4, log.Count("seconds for processing entry: "));
    EXPECT_EQ(1, log.Count("zip file populated successfully. "
                           "/var/opt/ZEL/MaintenanceServer/gathered_logs_host_20140301-100000.zip"));
}

bool Contains(const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// A log file swapped for a link after the folder was listed must not be read
// through that link.
TEST_F(LogFileAggregatorTest, LogFileSwappedForALinkIsNotFollowed) {
    const std::string folder = "/var/opt/ZEL/logwatched/KestleAgentLog1/";
    // A hidden link to a file outside the log folders is made next to a real agent log. The thread
    // exchanges the two names in a loop, so at some opens the listed name is the link.
    ASSERT_EQ(0, ::symlink("/var/opt/outside/secret.txt", (folder + ".swap").c_str()));
    std::atomic<bool> swapping{true};
    std::thread swapper([&] {
        while (swapping)
            ::renameat2(AT_FDCWD, (folder + "agent_2014-03-01__07-00-00.txt").c_str(), AT_FDCWD,
                        (folder + ".swap").c_str(), RENAME_EXCHANGE);
    });
    std::vector<std::string> archives;
    // Thirty builds race the exchange. Only those that succeed are kept, and none may contain the
    // outside file's text.
    for (int round = 0; round < 30; ++round) {
        const std::string name = "swap" + std::to_string(round) + ".zip";
        LogFileAggregator aggregator(Entries({LogEntry("kestleagentlogs", "", 0)}),
                                     QString::fromStdString(name), "", kClient);
        QString error;
        if (aggregator.ProcessLogEntries(error)) archives.push_back(kCollections + name);
    }
    swapping = false;
    swapper.join();
    EXPECT_EQ(0, zeltest::ArchivesHolding(archives, "secret"));
}

using zeltest::ArchivesHolding;
using zeltest::kRootSecret;
// The product user's id, used as both uid and gid of the swapping child.
const uid_t kHarbor = zeltest::kProductUser;
const std::string kHarborZel = zeltest::kProductUserZel;
const std::string kRootOnly = zeltest::kRootOnly;

// Exchanges two paths as the user harbor, over and over, from a child process
// until the object goes (or a minute has passed).
class HarborSwapper {
public:
    // The parent only keeps the pid. The child drops its supplementary groups and takes the
    // product user's gid and uid in that order, exiting with 2 if any step fails. It then loops on
    // the exchange until it is killed, or until the 60-second alarm ends it.
    HarborSwapper(const std::string& first, const std::string& second) {
        mPid = ::fork();
        if (mPid != 0) return;
        // The child only makes system calls: the parent has other threads.
        if (::setgroups(0, nullptr) != 0 || ::setresgid(kHarbor, kHarbor, kHarbor) != 0 ||
            ::setresuid(kHarbor, kHarbor, kHarbor) != 0)
            ::_exit(2);
        ::alarm(60);
        for (;;) ::renameat2(AT_FDCWD, first.c_str(), AT_FDCWD, second.c_str(), RENAME_EXCHANGE);
    }
    // Only the parent, with a positive pid, kills and reaps the child; after a failed fork (-1)
    // there is nothing to do.
    ~HarborSwapper() {
        if (mPid <= 0) return;
        ::kill(mPid, SIGKILL);
        ::waitpid(mPid, nullptr, 0);
    }
    HarborSwapper(const HarborSwapper&) = delete;
    HarborSwapper& operator=(const HarborSwapper&) = delete;

    // waitpid with WNOHANG returns 0 only for a child still alive. A child that exited early,
    // because it could not switch user or its alarm fired, would leave the race untested.
    bool Running() const { return mPid > 0 && ::waitpid(mPid, nullptr, WNOHANG) == 0; }

private:
    pid_t mPid;
};

// The product user harbor keeps the logs of both products in their home;
// beside it lies a tree that only root can read.
class ProductUserTest : public LogFileAggregatorTest {
protected:
    void SetUp() override {
        LogFileAggregatorTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        // Skipped rather than failed on a host where the test cannot act as the product user.
        if (!zeltest::CanActAsProductUser()) GTEST_SKIP() << zeltest::kNeedsHostRoot;
        zeltest::BuildProductUserFixture();
    }

    // Builds `name` from the agent's files and logs and channel 1's logs.
    static bool BuildAll(const std::string& name, const QString& job = QString()) {
        LogFileAggregator aggregator(
            Entries({LogEntry("kestleagentfiles", "", 0), LogEntry("harborchannel1", "", 0)}),
            QString::fromStdString(name), job, kClient);
        QString error;
        return aggregator.ProcessLogEntries(error);
    }

    // Builds `rounds` collections while harbor exchanges `path` with a link
    // to `target`; returns how many of them hold root's data.
    static int LeaksUnderSwap(const std::string& path, const std::string& target, int rounds) {
        // The link is a hidden .swap in the same folder as path, made by the product user so that
        // user's child may exchange it. Its folder is everything up to the last slash.
        const std::string link = path.substr(0, path.rfind('/') + 1) + ".swap";
        EXPECT_EQ(0, zeltest::RunAsProductUser("ln -s " + target + " " + link));
        std::vector<std::string> archives;
        {
            // The swapper lives only while the builds run; its destructor kills the child before
            // the archives are read. Every build must succeed, and the number holding kRootSecret
            // is printed as a figure.
            HarborSwapper swapper(path, link);
            for (int round = 0; round < rounds; ++round) {
                const std::string name = "swap" + std::to_string(round) + ".zip";
                if (BuildAll(name)) archives.push_back(kCollections + name);
            }
            EXPECT_TRUE(swapper.Running());
        }
        EXPECT_EQ(static_cast<size_t>(rounds), archives.size());
        const int leaked = ArchivesHolding(archives, kRootSecret);
        std::cout << "[ figures  ] " << leaked << " of " << rounds << " collections held root's data\n";
        return leaked;
    }
};

// The first build collects the user's own files, logs and zipped logs. Then a root-owned file with
// mode 0600 is put in the user's Kestle folder. The next build must leave it out and name it in
// the job's error details, while still succeeding.
TEST_F(ProductUserTest, TheOwnersFilesAreCollected) {
    ASSERT_TRUE(BuildAll("own.zip"));
    const std::vector<std::string> names = ZipNames(kCollections + "own.zip");
    EXPECT_TRUE(Contains(names, "Kestle/agent.conf"));
    EXPECT_TRUE(Contains(names, "cardlog_2014-03-01__09-00-00.txt"));
    EXPECT_TRUE(Contains(names, "zipped_harbor.txt"));
    // A file that root left unreadable in the user's folder is no log of theirs.
    zeltest::WriteFile(kHarborZel + "Kestle/root.conf", "rootsecret in home\n");
    ASSERT_EQ(0, ::chmod((kHarborZel + "Kestle/root.conf").c_str(), 0600));
    const JobKey job = AddJob("own", ct_collectlog);
    ASSERT_TRUE(BuildAll("own2.zip", "own"));
    EXPECT_FALSE(Contains(ZipNames(kCollections + "own2.zip"), "Kestle/root.conf"));
    EXPECT_EQ(0, ArchivesHolding({kCollections + "own2.zip"}, kRootSecret));
    EXPECT_EQ("Collection incomplete: 1 source(s) left out: " + kHarborZel + "Kestle/root.conf",
              JobOf(job)->GetErrorDetails().toStdString());
}

// Folders of the user's tree that the user cannot open are left out; the
// walk goes on with the rest.
TEST_F(ProductUserTest, AFolderTheOwnerCannotOpenCostsOnlyItself) {
    // The readable folders a, m and z are given with the whole tree to uid 1500. The locked
    // folders b, n and y are made afterwards, still root's, with mode 0700. Their names fall
    // between the readable ones, so a walk that stopped at the first locked folder would miss m or
    // z.
    for (const char* name : {"a", "m", "z"})
        zeltest::WriteFile(kHarborZel + "Kestle/" + name + "/log.txt", "harbor\n");
    ASSERT_EQ(0, zeltest::RunCommand("chown -R 1500:1500 " + kHarborZel));
    for (const char* name : {"b", "n", "y"}) {
        zeltest::WriteFile(kHarborZel + "Kestle/" + name + "/secret.txt", "rootsecret locked\n");
        ASSERT_EQ(0, ::chmod((kHarborZel + "Kestle/" + name).c_str(), 0700));
    }
    ASSERT_TRUE(BuildAll("locked.zip"));
    const std::vector<std::string> names = ZipNames(kCollections + "locked.zip");
    for (const char* name : {"a", "m", "z"})
        EXPECT_TRUE(Contains(names, std::string("Kestle/") + name + "/log.txt")) << name;
    EXPECT_TRUE(Contains(names, "Kestle/agent.conf"));
    EXPECT_EQ(0, ArchivesHolding({kCollections + "locked.zip"}, kRootSecret));
}

// ~/.ZEL made a link to the root-only tree: every product folder below it
// leads there.
TEST_F(ProductUserTest, LinkOnAnIntermediateFolderReachesNothing) {
    // The user moves .ZEL aside and puts a link to kRootOnly in its place. The build still
    // succeeds but takes nothing through the link, not even the secret.conf that lies there.
    ASSERT_EQ(0, zeltest::RunAsProductUser("mv " + kHarborZel + " /home/harbor/.ZEL.own && ln -s " +
                                           kRootOnly + " /home/harbor/.ZEL"));
    ASSERT_TRUE(BuildAll("intermediate.zip"));
    const std::vector<std::string> names = ZipNames(kCollections + "intermediate.zip");
    EXPECT_FALSE(Contains(names, "Kestle/secret.conf"));
    EXPECT_EQ(0, ArchivesHolding({kCollections + "intermediate.zip"}, kRootSecret));
}

// Builds per race test; each test expects none of them to hold root's data.
const int kSwapRounds = 1000;

// The agent folder exchanged with a link to a root-only folder while builds run.
TEST_F(ProductUserTest, FolderExchangedWithALinkReachesNothing) {
    // Exchanges the whole agent folder with a link to root's copy.
    EXPECT_EQ(0, LeaksUnderSwap(kHarborZel + "Kestle", kRootOnly + "Kestle", kSwapRounds));
}

// A listed zipped log exchanged with a link to a root-only zip.
TEST_F(ProductUserTest, ZippedLogExchangedWithALinkReachesNothing) {
    // Exchanges one listed zipped log with a link to a root-only zip.
    EXPECT_EQ(0, LeaksUnderSwap(kHarborZel + "logwatched/BrixLog1/zip/cardlog_2014-02-28__08-00-00.txt.zip",
                                kRootOnly + "secret.txt.zip", kSwapRounds));
}

// The same in a zip folder of the user's below a channel folder of root's.
TEST_F(ProductUserTest, ZippedLogInAUsersFolderBelowRootsReachesNothing) {
    // One card is configured, and the zip folder below root's channel folder is given to uid 1500.
    // The product user may exchange files in it although the folder above belongs to root.
    zeltest::WriteFile("/etc/opt/ZEL/Harbor/Service.conf", "[Service]\nNumberOfCards=1\n");
    const std::string zip = "/var/opt/ZEL/logwatched/BrixLog1/zip";
    ASSERT_EQ(0, zeltest::RunCommand("chown -R 1500:1500 " + zip));
    EXPECT_EQ(0, LeaksUnderSwap(zip + "/cardlog_2014-02-28__08-00-00.txt.zip", kRootOnly + "secret.txt.zip",
                                kSwapRounds));
}

// Counts the builds that are inside their entry loop at the same moment.
class CountingHelper : public LogAggregationHelper {
public:
    // Raises sInside on entry and lifts sMost to the highest count seen. The compare-exchange loop
    // retries while another thread raised sMost meanwhile, since a failed exchange reloads seen.
    // The 100 ms sleep keeps builds inside long enough to overlap. No folders are returned and
    // nothing is marked time-selected.
    QStringList GetLogFolder(const std::string&, bool* timeSelected, QStringList*) const override {
        if (timeSelected) *timeSelected = false;
        const int now = ++sInside;
        int seen = sMost.load();
        while (now > seen && !sMost.compare_exchange_weak(seen, now)) {
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        --sInside;
        return QStringList();
    }
    static std::atomic<int> sInside;
    static std::atomic<int> sMost;
};
std::atomic<int> CountingHelper::sInside{0};
std::atomic<int> CountingHelper::sMost{0};

// Each build's archive grows in /tmp before the quota is checked: concurrent
// requests must not all build at once.
TEST_F(LogFileAggregatorTest, ConcurrentBuildsAreBounded) {
    // The counters are static, so sMost is reset before the requests start.
    CountingHelper::sMost = 0;
    std::vector<std::thread> requests;
    std::atomic<int> built{0};
    // 2 * kMaxConcurrentBuilds + 2 requests start together. All must succeed, and the peak must
    // equal kMaxConcurrentBuilds exactly: the bound is reached, never passed, and the builds over
    // it wait instead of failing.
    for (int i = 0; i < 2 * kMaxConcurrentBuilds + 2; ++i) {
        requests.emplace_back([i, &built] {
            LogFileAggregator aggregator(Entries({LogEntry("systemlogs", "", 0)}),
                                         QString("many%1.zip").arg(i), "", kClient, new CountingHelper);
            QString error;
            if (aggregator.ProcessLogEntries(error)) ++built;
        });
    }
    for (std::thread& t : requests) t.join();
    EXPECT_EQ(2 * kMaxConcurrentBuilds + 2, built.load());
    EXPECT_EQ(kMaxConcurrentBuilds, CountingHelper::sMost.load());
    EXPECT_TRUE(TempArchives().empty());
}

// A log-gather job has two phases, and building ends only the first. The job stays running with
// one finished phase at 50 percent.
TEST_F(LogFileAggregatorTest, ProgressGrowsPerEntryAndEndsThePhase) {
    const JobKey job = AddJob("job-2", ct_loggather);
    LogFileAggregator aggregator(Entries({LogEntry("harborws1", "", 0), LogEntry("harborws2", "", 0),
                                          LogEntry("systemlogs", "", 0), LogEntry("harborws3", "", 0)}),
                                 "p.zip", "job-2", kClient);
    QString error;
    ASSERT_TRUE(aggregator.ProcessLogEntries(error));
    // Two phases: building is the first half.
    EXPECT_EQ(cs_running, JobOf(job)->GetCommandState());
    EXPECT_EQ(1, JobOf(job)->GetFinishedPhases());
    EXPECT_DOUBLE_EQ(50.0, JobOf(job)->GetProgressPercent());
    EXPECT_EQ("Finished collecting 4 log entries", JobOf(job)->GetProgressDetails());
}

// The second entry names the same channel, so its 14 folders (2 logs, VigilLog1, 10 Cobalt, jobs)
// are skipped as already packed, one record each. The second window's files never enter.
TEST_F(LogFileAggregatorTest, SharedFoldersArePackedOnce) {
    zeltest::LogCapture log;
    LogFileAggregator aggregator(Entries({LogEntry("harborchannel1", "2014-03-01T08:00:00", 3600),
                                          LogEntry("harborchannel1", "2014-03-01T11:00:00", 7200)}),
                                 "twice.zip", "", kClient);
    QString error;
    ASSERT_TRUE(aggregator.ProcessLogEntries(error)) << error.toStdString();
    EXPECT_EQ(14, log.Count("LogFileAggregator::ProcessLogEntries() - Skipped folder: "));
    // Only the first window: the 12:00 and 14:00 logs of the second are not there.
    const std::vector<std::string> names = ZipNames(kCollections + "twice.zip");
    EXPECT_EQ(names.end(), std::find(names.begin(), names.end(), "cardlog_2014-03-01__12-00-00.txt"));
    EXPECT_NE(names.end(), std::find(names.begin(), names.end(), "cardlog_2014-03-01__08-00-00.txt"));
}

// With the agent folder removed, that entry's path cannot be added. The build logs it once, goes
// on to systemlogs and succeeds.
TEST_F(LogFileAggregatorTest, MissingAgentFolderIsLoggedAndSkipped) {
    zeltest::LogCapture log;
    zeltest::RunCommand("rm -rf /var/opt/ZEL/Kestle");
    LogFileAggregator aggregator(
        Entries({LogEntry("kestleagentfiles", "", 0), LogEntry("systemlogs", "", 0)}), "agent.zip", "",
        kClient);
    QString error;
    ASSERT_TRUE(aggregator.ProcessLogEntries(error));
    EXPECT_EQ(1, log.Count("LogFileAggregator::ProcessLogEntries() - Couldn't add file to zip: "));
}

// Records of a build at the log's published file texts and lines.
TEST_F(LogFileAggregatorTest, RecordsAtPublishedPositions) {
    const std::string source = "zelmaintenance/service/LogFileAggregator";
    // Each case builds into the same name and ignores the result; only the record is checked.
    const auto build = [](LogEntryList entries) {
        LogFileAggregator aggregator(entries, "published.zip", "", kClient);
        QString error;
        aggregator.ProcessLogEntries(error);
    };
    // The cases run in order. Each runs its action and expects a record with the given text at the
    // given source file, position and function.
    ZelCore::testing::ExpectPublishedRecords({
        {"no log types", [&] { build(LogEntryList()); },
         "LogFileAggregator::ProcessLogEntries() Cannot create zip file", source, 53, "ProcessLogEntries"},
        {"entry processed", [&] { build(Entries({LogEntry("systemlogs", "", 0)})); },
         "LogFileAggregator::ProcessLogEntries() needed ", source, 129, "ProcessLogEntries"},
        {"folder cannot be packed",
         [&] {
             zeltest::RunCommand("rm -rf /var/opt/ZEL/Kestle");
             build(Entries({LogEntry("kestleagentfiles", "", 0)}));
         },
         "LogFileAggregator::ProcessLogEntries() - Couldn't add file to zip: ", source, 118,
         "ProcessLogEntries"},
        // Last: the collections folder is a file from here on.
        {"collections folder cannot be made",
         [&] {
             zeltest::RunCommand("rm -rf " + kCollections + " && touch /var/opt/ZEL/MaintenanceServer");
             build(Entries({LogEntry("systemlogs", "", 0)}));
         },
         "Could not create path: ", source, 66, "ProcessLogEntries"},
    });
}

using zeltest::RunPython;

// Log name that the fixture already gives channel 1 and that this test gives channel 2 as well.
const char kTwoChannelsLog[] = "cardlog_2014-03-01__08-00-00.txt";

// Each card writes logs of the same names: no entry of a collection may
// share its name with another, or unpacking silently keeps only one.
TEST_F(LogFileAggregatorTest, SameFileNamesOfTwoChannelsAreAllKept) {
    // Channel 2 gets a plain log and a zipped log, both with the same inner name as channel 1's,
    // all inside the window.
    const std::string w = "/var/opt/ZEL/logwatched/";
    zeltest::WriteFileAt(w + "BrixLog2/" + kTwoChannelsLog, "brix two 08\n", "2014-03-01 09:58:00");
    zeltest::MakeZip(w + "BrixLog2/zip/" + kTwoChannelsLog + ".zip",
                     std::string("    z.writestr('") + kTwoChannelsLog + "', 'zipped brix two 08\\n')\n",
                     "2014-03-01 09:57:00");
    LogFileAggregator aggregator(Entries({LogEntry("harborchannel1", "2014-03-01T08:00:00", 3600),
                                          LogEntry("harborchannel2", "2014-03-01T08:00:00", 3600)}),
                                 "same.zip", "", kClient);
    QString error;
    ASSERT_TRUE(aggregator.ProcessLogEntries(error)) << error.toStdString();
    const std::string archive = kCollections + "same.zip";
    // Name -> content, as Python reads them; every name once.
    std::string listing;
    // The script asserts that no entry name repeats, showing a Counter of the names if one does,
    // then prints name=content lines in sorted order.
    ASSERT_EQ(0, RunPython("import sys, zipfile, collections\n"
                           "z = zipfile.ZipFile(sys.argv[1])\n"
                           "n = z.namelist()\n"
                           "assert len(n) == len(set(n)), collections.Counter(n)\n"
                           "for name in sorted(n): print(name + '=' + z.read(name).decode().strip())\n",
                           archive, &listing))
        << listing;
    // Channel 1's log keeps its bare name, while channel 2's files carry their folder paths
    // BrixLog2/ and BrixLog2/zip/. Three files of one name thus get three entry names, each with
    // its own content.
    EXPECT_EQ(std::string("BrixLog2/") + kTwoChannelsLog + "=brix two 08\n" + "BrixLog2/zip/" +
                  kTwoChannelsLog + "=zipped brix two 08\n" + kTwoChannelsLog + "=brix 08\n" +
                  "job_2014-03-01__09-00-00.txt=job\n",
              listing);
    // unzip -o into an empty folder: every file is there, none overwritten.
    std::string out;
    // Extracting with overwrite allowed must still give three separate files with their own
    // contents.
    ASSERT_EQ(0, zeltest::RunCommand("mkdir -p /tmp/x && cd /tmp/x && unzip -o -qq " + archive, &out)) << out;
    EXPECT_EQ("brix 08\n", zeltest::ReadFile(std::string("/tmp/x/") + kTwoChannelsLog));
    EXPECT_EQ("brix two 08\n", zeltest::ReadFile(std::string("/tmp/x/BrixLog2/") + kTwoChannelsLog));
    EXPECT_EQ("zipped brix two 08\n",
              zeltest::ReadFile(std::string("/tmp/x/BrixLog2/zip/") + kTwoChannelsLog));
}

// Names found on disk are never read as client paths: an odd name is packed
// under its own name and ends nothing.
TEST_F(LogFileAggregatorTest, OddFileNamesInAFolderTakenWhole) {
    // A backslash, a colon, a leading dash and a raw high byte are put in names beside six plain
    // logs in /var/log.
    const JobKey job = AddJob("odd", ct_collectlog);
    const std::vector<std::string> odd = {"back\\slash.log", "co:lon.log", "-dash.log", "caf\xe9.log"};
    for (const std::string& name : odd) zeltest::WriteFile("/var/log/" + name, "odd\n");
    for (int i = 0; i < 6; ++i) zeltest::WriteFile("/var/log/plain" + std::to_string(i) + ".log", "plain\n");
    LogFileAggregator aggregator(Entries({LogEntry("systemlogs", "", 0)}), "odd.zip", "odd", kClient);
    QString error;
    ASSERT_TRUE(aggregator.ProcessLogEntries(error)) << error.toStdString();
    std::string names;
    // Python prints each entry's original name, encoded back to cp437, in hex together with its
    // content. The comparison is therefore of the raw name bytes whatever their encoding.
    ASSERT_EQ(0, RunPython("import sys, zipfile\n"
                           "z = zipfile.ZipFile(sys.argv[1])\n"
                           "assert z.testzip() is None\n"
                           "for i in sorted(z.infolist(), key=lambda i: i.orig_filename):\n"
                           "    print(i.orig_filename.encode('cp437').hex(), z.read(i).decode().strip())\n",
                           kCollections + "odd.zip", &names))
        << names;
    std::vector<std::string> expected = {"log/syslog", "log/auth.log", "log/apt/history.log"};
    for (const std::string& name : odd) expected.push_back("log/" + name);
    for (int i = 0; i < 6; ++i) expected.push_back("log/plain" + std::to_string(i) + ".log");
    // Each expected name, hex-encoded the same way, must appear followed by a space, so it is a
    // whole entry name and not part of one.
    for (const std::string& name : expected) {
        std::string hex;
        for (unsigned char c : name) {
            char two[3];
            snprintf(two, sizeof two, "%02x", c);
            hex += two;
        }
        EXPECT_NE(std::string::npos, names.find(hex + " ")) << name << "\n" << names;
    }
    // No error details: an odd name is not counted as a source left out.
    EXPECT_EQ(cs_finished, JobOf(job)->GetCommandState());
    EXPECT_EQ("", JobOf(job)->GetErrorDetails().toStdString());
}

// A zipped log exchanged for a fifo while builds run: no build waits on it.
TEST_F(LogFileAggregatorTest, ZippedLogSwappedForAFifoNeverBlocks) {
    // A fifo takes the place of a listed zipped log. Opening a fifo for reading waits for a
    // writer, so a build that opened it that way would hang.
    const std::string zipFolder = "/var/opt/ZEL/logwatched/BrixLog1/zip/";
    const std::string zip = zipFolder + "cardlog_2014-02-28__08-00-00.txt.zip";
    ASSERT_EQ(0, ::mkfifo((zipFolder + ".fifo").c_str(), 0644));
    // The fifo gets a modification time inside the window, so whenever it holds the zip's name it
    // is selected like the zip.
    zeltest::SetMTime(zipFolder + ".fifo", "2014-02-28 08:30:00");
    std::atomic<bool> swapping{true};
    std::thread swapper([&] {
        while (swapping)
            ::renameat2(AT_FDCWD, zip.c_str(), AT_FDCWD, (zipFolder + ".fifo").c_str(), RENAME_EXCHANGE);
    });
    const int kRounds = 40;
    std::atomic<int> finished{0};
    // More builds than build slots: two stuck builds would stall all others.
    std::vector<std::thread> builders;
    // Four builder threads share the 40 rounds: thread b takes rounds b, b + 4, and so on.
    for (int b = 0; b < 4; ++b) {
        builders.emplace_back([&, b] {
            for (int round = b; round < kRounds; round += 4) {
                LogFileAggregator aggregator(
                    Entries({LogEntry("harborchannel1", "2014-02-28T08:00:00", 3600)}),
                    QString("fifo%1.zip").arg(round), "", kClient);
                QString error;
                if (aggregator.ProcessLogEntries(error)) ++finished;
            }
        });
    }
    // Waits at most 20 seconds; the count at that moment is what is judged, so a hang makes the
    // test fail instead of stall.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (finished < kRounds && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const int inTime = finished;
    swapping = false;
    swapper.join();
    // Opening each path for writing without blocking gives any reader stuck on the fifo a writer,
    // so it returns and the threads can be joined.
    if (inTime < kRounds) {
        // Free any blocked reader so the test can end, then fail.
        for (int i = 0; i < 8; ++i) {
            const int fd = ::open(zip.c_str(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0) ::close(fd);
            const int other = ::open((zipFolder + ".fifo").c_str(), O_WRONLY | O_NONBLOCK);
            if (other >= 0) ::close(other);
        }
    }
    for (std::thread& t : builders) t.join();
    EXPECT_EQ(kRounds, inTime);
    EXPECT_TRUE(TempArchives().empty());
}

// Damaged zipped logs: the damage stays visible in the collection, no entry
// name leaves the extraction folder, and a source left out is named in the job.
TEST_F(LogFileAggregatorTest, DamagedZippedLogsAreNotPassedOnAsGood) {
    // Three damaged zips are made: a stored entry whose bytes are changed after writing, names
    // that climb out with .. or start at /, and an archive whose first entry is cut.
    const std::string zipFolder = "/var/opt/ZEL/logwatched/BrixLog1/zip/";
    const std::string at = "2014-03-01 08:30:00";
    zeltest::MakeZip(zipFolder + "crc_2014-03-01__08-00-00.txt.zip",
                     "    z.writestr('crc.txt', 'ABCDEFGH' * 64, compress_type=zipfile.ZIP_STORED)\n", at);
    // Changes one byte of the stored data in place, so the CRC no longer matches. The modification
    // time is then set back into the window.
    ASSERT_EQ(0, RunPython("import sys\np = sys.argv[1]\nb = open(p, 'rb').read()\n"
                           "open(p, 'wb').write(b.replace(b'ABCDEFGHABCDEFGH', b'ABCDEFGHABCDXFGH', 1))\n",
                           zipFolder + "crc_2014-03-01__08-00-00.txt.zip"));
    zeltest::SetMTime(zipFolder + "crc_2014-03-01__08-00-00.txt.zip", at);
    zeltest::MakeZip(zipFolder + "slip_2014-03-01__08-00-00.txt.zip",
                     "    z.writestr('../../../../../../tmp/evil.sh', 'evil')\n"
                     "    z.writestr(zipfile.ZipInfo('/etc/cron.d/evil'), 'evil')\n",
                     at);
    zeltest::MakeZip(zipFolder + "cut_2014-03-01__08-00-00.txt.zip",
                     "    z.writestr('cut.txt', 'cut ' * 100)\n", at);
    zeltest::CutFirstZipEntry(zipFolder + "cut_2014-03-01__08-00-00.txt.zip");

    const JobKey job = AddJob("damaged", ct_collectlog);
    LogFileAggregator aggregator(Entries({LogEntry("harborchannel1", "2014-03-01T08:00:00", 3600)}),
                                 "damaged.zip", "damaged", kClient);
    QString error;
    ASSERT_TRUE(aggregator.ProcessLogEntries(error)) << error.toStdString();
    const std::string archive = kCollections + "damaged.zip";
    std::string out;
    // unzip -t must fail and name crc.txt with a bad CRC: the damaged entry is copied with its
    // damage and neither repaired nor dropped.
    EXPECT_NE(0, zeltest::RunCommand("unzip -t " + archive, &out));
    EXPECT_NE(std::string::npos, out.find("crc.txt")) << out;
    EXPECT_NE(std::string::npos, out.find("bad CRC")) << out;
    std::string names;
    ASSERT_EQ(0,
              RunPython("import sys, zipfile\nfor n in zipfile.ZipFile(sys.argv[1]).namelist(): print(n)\n",
                        archive, &names));
    EXPECT_EQ(std::string::npos, names.find("cut.txt")) << names;
    // Each .. becomes __ and the leading slash is removed, so no stored name climbs out or is
    // absolute.
    for (const char* harmless : {"__/__/__/__/__/__/tmp/evil.sh\n", "etc/cron.d/evil\n"})
        EXPECT_NE(std::string::npos, names.find(harmless)) << names;
    EXPECT_EQ(std::string::npos, names.find("..")) << names;
    EXPECT_EQ(std::string::npos, names.find("\n/")) << names;
    // The cut entry is left out and named with its archive in the error details, and the job still
    // finishes.
    EXPECT_EQ(cs_finished, JobOf(job)->GetCommandState());
    EXPECT_EQ("Collection incomplete: 1 source(s) left out: " + zipFolder +
                  "cut_2014-03-01__08-00-00.txt.zip (cut.txt)",
              JobOf(job)->GetErrorDetails().toStdString());
}

// A walk cut short by the descriptor limit: the collection is built from
// what could be read, and the job says it is incomplete.
TEST_F(LogFileAggregatorTest, WalkCutShortMarksTheCollectionIncomplete) {
    // A file five folders below /var/log; with at most 8 descriptors open, the walk cannot reach
    // it.
    zeltest::WriteFile("/var/log/a/b/c/d/e/deep.log", "deep\n");
    const JobKey job = AddJob("cut", ct_collectlog);
    LogFileAggregator aggregator(Entries({LogEntry("systemlogs", "", 0)}), "cut.zip", "cut", kClient);
    QString error;
    bool built = false;
    {
        // The archive and the first levels of /var/log fit; the deepest do not.
        ZelCore::testing::ScopedDescriptorLimit limit(8);
        ASSERT_TRUE(limit.Ok());
        // The limit holds only inside this block, so the checks after it can open files again.
        built = aggregator.ProcessLogEntries(error);
    }
    ASSERT_TRUE(built) << error.toStdString();
    const std::vector<std::string> names = ZipNames(kCollections + "cut.zip");
    EXPECT_TRUE(Contains(names, "log/syslog"));
    EXPECT_TRUE(Contains(names, "log/apt/history.log"));
    EXPECT_FALSE(Contains(names, "log/a/b/c/d/e/deep.log"));
    EXPECT_EQ(cs_finished, JobOf(job)->GetCommandState());
    // The error details begin with the incomplete notice, and the first source named lies below
    // /var/log/a/b/.
    EXPECT_EQ(0, JobOf(job)->GetErrorDetails().indexOf(
                     "Collection incomplete: 1 source(s) left out: /var/log/a/b/"))
        << JobOf(job)->GetErrorDetails().toStdString();
}

// With no entries the build fails without writing the error text and stores nothing.
TEST_F(LogFileAggregatorTest, NoEntriesBuildsNothing) {
    LogFileAggregator aggregator(LogEntryList(), "none.zip", "", kClient);
    QString error("unchanged");
    EXPECT_FALSE(aggregator.ProcessLogEntries(error));
    EXPECT_EQ("unchanged", error);
    EXPECT_FALSE(zeltest::Exists(kCollections + "none.zip"));
}

// The quota: 20000000000 bytes of regular files directly in the folder.
struct QuotaCase {
    // Size of the sparse filler file.
    unsigned long long existing;
    bool inSubfolder;
    bool built;
    const char* error;
};

class QuotaTest : public LogFileAggregatorTest, public ::testing::WithParamInterface<QuotaCase> {};

TEST_P(QuotaTest, LimitsTheCollectionsFolder) {
    // The collections folder is made again empty, so only the filler counts toward the quota.
    zeltest::RunCommand("rm -rf " + kCollections + " && mkdir " + kCollections);
    const QuotaCase& c = GetParam();
    zeltest::MakeSparseFile(kCollections + (c.inSubfolder ? "sub/quota.bin" : "quota.bin"), c.existing);
    const JobKey job = AddJob("quota", ct_collectlog);
    LogFileAggregator aggregator(Entries({LogEntry("systemlogs", "", 0)}), "q.zip", "quota", kClient);
    QString error;
    EXPECT_EQ(c.built, aggregator.ProcessLogEntries(error));
    EXPECT_EQ(c.error, error.toStdString());
    EXPECT_EQ(c.built, zeltest::Exists(kCollections + "q.zip"));
    EXPECT_TRUE(TempArchives().empty());
    EXPECT_TRUE(HiddenInCollections().empty());
    // The job's state follows the build, and a failed build puts its error text in the job.
    EXPECT_EQ(c.built ? cs_finished : cs_failed, JobOf(job)->GetCommandState());
    if (!c.built) {
        EXPECT_EQ(c.error, JobOf(job)->GetErrorDetails().toStdString());
    }
}

// Exactly at the quota, the new archive cannot fit. One byte over, the build fails before it
// starts with the "already" text. 19 GB leaves room, and 30 GB in a subfolder is not counted.
INSTANTIATE_TEST_SUITE_P(
    Quota, QuotaTest,
    ::testing::Values(
        QuotaCase{20000000000ULL, false, false,
                  "Quota exceeded. Please delete old log packages before generating new ones."},
        QuotaCase{20000000001ULL, false, false,
                  "Quota already exceeded. Please delete old log packages before generating new ones."},
        QuotaCase{19000000000ULL, false, true, ""}, QuotaCase{30000000000ULL, true, true, ""}));

// Three builds ask for the same name at once. One keeps the plain name, the others get _2 and _3
// before .zip, and no archive is replaced or broken.
TEST_F(LogFileAggregatorTest, SameNameNeverReplacesACollection) {
    std::vector<StoredCollection> stored(3);
    std::vector<std::thread> threads;
    for (int i = 0; i < 3; ++i) {
        threads.emplace_back([&stored, i] {
            LogFileAggregator aggregator(Entries({LogEntry("systemlogs", "", 0)}),
                                         "gathered_logs_h_20140301-100000.zip", "", kClient);
            QString error;
            EXPECT_TRUE(aggregator.ProcessLogEntries(error, &stored[i])) << error.toStdString();
        });
    }
    for (std::thread& t : threads) t.join();
    std::vector<std::string> names;
    for (const StoredCollection& s : stored) names.push_back(s.name);
    std::sort(names.begin(), names.end());
    EXPECT_EQ((std::vector<std::string>{"gathered_logs_h_20140301-100000.zip",
                                        "gathered_logs_h_20140301-100000_2.zip",
                                        "gathered_logs_h_20140301-100000_3.zip"}),
              names);
    for (const std::string& name : names) EXPECT_NE("BAD", ZipNames(kCollections + name).at(0).substr(0, 3));
}

// /tmp is remounted with 64 KiB. 1,000,000 random bytes in /var/log cannot compress below that, so
// writing the temporary archive fails.
TEST_F(LogFileAggregatorTest, FullTemporaryFolderFailsWithoutLeftovers) {
    ASSERT_TRUE(mRoots->RemountLimited("/tmp", 64 * 1024));
    // Random data does not compress: the archive cannot fit.
    ASSERT_EQ(0, zeltest::RunCommand("head -c 1000000 /dev/urandom > /var/log/big.log"));
    const JobKey job = AddJob("full", ct_collectlog);
    LogFileAggregator aggregator(Entries({LogEntry("systemlogs", "", 0)}), "full.zip", "full", kClient);
    QString error;
    EXPECT_FALSE(aggregator.ProcessLogEntries(error));
    // The error starts with the zip-creation text. Nothing is stored, no temporary archive is
    // left, and the job failed.
    EXPECT_EQ(0, error.indexOf("Could not create zip file Error: ")) << error.toStdString();
    EXPECT_FALSE(zeltest::Exists(kCollections + "full.zip"));
    EXPECT_TRUE(TempArchives().empty());
    EXPECT_EQ(cs_failed, JobOf(job)->GetCommandState());
}

// This time /tmp has room but the collections folder does not; the failed store leaves that folder
// empty.
TEST_F(LogFileAggregatorTest, FullCollectionsFolderFailsWithoutLeftovers) {
    ASSERT_TRUE(mRoots->RemountLimited("/var/opt/ZEL/MaintenanceServer", 64 * 1024));
    ASSERT_EQ(0, zeltest::RunCommand("head -c 1000000 /dev/urandom > /var/log/big.log"));
    LogFileAggregator aggregator(Entries({LogEntry("systemlogs", "", 0)}), "full.zip", "", kClient);
    QString error;
    EXPECT_FALSE(aggregator.ProcessLogEntries(error));
    EXPECT_EQ(0, error.indexOf("Could not create zip file Error: ")) << error.toStdString();
    EXPECT_TRUE(zeltest::ListDir(kCollections).empty());
    EXPECT_TRUE(TempArchives().empty());
}

// The collections folder is made when it is missing, and the archive in it reads back as whole.
TEST_F(LogFileAggregatorTest, CollectionsFolderIsCreated) {
    zeltest::RunCommand("rm -rf /var/opt/ZEL/MaintenanceServer");
    LogFileAggregator aggregator(Entries({LogEntry("systemconfigurations", "", 0)}), "c.zip", "", kClient);
    QString error;
    ASSERT_TRUE(aggregator.ProcessLogEntries(error)) << error.toStdString();
    EXPECT_NE("BAD", ZipNames(kCollections + "c.zip").at(0).substr(0, 3));
}

// A plain file at the folder's path makes creating it fail. The job fails with its own text, and
// no temporary archive is left.
TEST_F(LogFileAggregatorTest, UncreatableCollectionsFolderFailsTheJob) {
    zeltest::RunCommand("rm -rf /var/opt/ZEL/MaintenanceServer");
    zeltest::WriteFile("/var/opt/ZEL/MaintenanceServer", "a file in the way");
    const JobKey job = AddJob("nodir", ct_collectlog);
    LogFileAggregator aggregator(Entries({LogEntry("systemlogs", "", 0)}), "c.zip", "nodir", kClient);
    QString error;
    EXPECT_FALSE(aggregator.ProcessLogEntries(error));
    EXPECT_EQ(cs_failed, JobOf(job)->GetCommandState());
    EXPECT_EQ("Unable to create directory for logcollections.", JobOf(job)->GetErrorDetails());
    EXPECT_TRUE(TempArchives().empty());
}

}  // namespace
}  // namespace zelmaintenance

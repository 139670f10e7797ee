/*
 * Checks how LogSourceAggregator turns a prepared fixture of log folders and configuration files
 * into LogEntryList rows. Each row holds a log type, an ISO start time and a duration in seconds.
 * Most tests first reshape the fixture with shell commands or timed writes. They then run one
 * Aggregate call or one folder scan on a fresh aggregator, and compare the rows and the captured
 * log records. The last tests check LogEntry and LogEntryList on their own.
 */
#include "zelmaintenance/service/LogSourceAggregator.h"

#include <gtest/gtest.h>

#include <chrono>

#include "zelmaintenance/tests/service/FixtureRoots.h"

namespace zelmaintenance {
namespace {

// One expected row. The start is empty and the seconds are 0 for rows the fixture leaves without
// logs.
struct Expected {
    const char* key;
    const char* start;
    int seconds;
};

class LogSourceAggregatorTest : public zeltest::StandardFixtureTest {
protected:
    // Compares in list order. The size check is an ASSERT, so a short list returns from the helper
    // before the iterator passes entries.end(). Each failure message carries the row's key.
    static void ExpectEntries(const LogEntryList& entries, const std::vector<Expected>& expected) {
        ASSERT_EQ(expected.size(), entries.size());
        auto it = entries.begin();
        for (const Expected& e : expected) {
            EXPECT_EQ(e.key, it->GetLogType());
            EXPECT_EQ(e.start, it->GetStartTime()) << e.key;
            EXPECT_EQ(e.seconds, it->GetDurationSeconds()) << e.key;
            ++it;
        }
    }
};

TEST_F(LogSourceAggregatorTest, ListsTheFixture) {
    zeltest::LogCapture log;
    LogSourceAggregator aggregator;
    ASSERT_TRUE(aggregator.AggregateLogs());
    // Channel 1: BrixLog1 covers 02-28 08:00 (its zip) to 12:00, HarborServerLog1
    // 10:00 to 14:00 (the impossible 03-32 stamp is skipped): together 10:00-12:00.
    // Channel 2: its BrixLog folder is empty. Channel 3 has only excluded folders.
    ExpectEntries(aggregator.GetEntries(), {{"harborchannel1", "2014-03-01T10:00:00", 7200},
                                            {"harborchannel2", "", 0},
                                            {"kestleagentlogs", "2014-03-01T07:00:00", 1800},
                                            {"kestleagentfiles", "", 0},
                                            {"kestlewebservicelogs", "", 0},
                                            {"systemconfigurations", "", 0},
                                            {"systemlogs", "", 0}});
    // Channel 3's rejection is logged in one record, but each folder it lacks gets its own record.
    // The loop expects 13 of these, all at level 2 and at one fixed source line.
    EXPECT_EQ(1, log.Count("logs for harborchannel3 disregarded as invalid."));
    int channel3Missing = 0;
    for (const auto& r : log.Records()) {
        if (r.text.find("where not found for harborchannel3.") != std::string::npos) {
            ++channel3Missing;
            EXPECT_EQ(2, r.level);
            EXPECT_EQ(193, r.line);
        }
    }
    EXPECT_EQ(13, channel3Missing);
}

// The server log and the 12:00 card log are removed, and the 08:00 card log's last write is set to
// 03-01 08:30. The span then runs from the zip's 02-28 08:00 to 08:30 the next day, since 2014 has
// no 02-29: 88200 s.
TEST_F(LogSourceAggregatorTest, ZipSubfolderWidensTheSpan) {
    zeltest::RunCommand("rm -rf /var/opt/ZEL/logwatched/HarborServerLog1");
    zeltest::RunCommand("rm /var/opt/ZEL/logwatched/BrixLog1/cardlog_2014-03-01__12-00-00.txt");
    zeltest::SetMTime("/var/opt/ZEL/logwatched/BrixLog1/cardlog_2014-03-01__08-00-00.txt",
                      "2014-03-01 08:30:00");
    LogSourceAggregator aggregator;
    aggregator.AggregateHarborLogs();
    ASSERT_FALSE(aggregator.GetEntries().empty());
    const LogEntry& e = aggregator.GetEntries().front();
    EXPECT_EQ("harborchannel1", e.GetLogType());
    EXPECT_EQ("2014-02-28T08:00:00", e.GetStartTime());
    EXPECT_EQ(88200, e.GetDurationSeconds());
}

// With both roots gone, no row is listed at all. Channel 1 logs 14 missing folders, then one
// rejection.
TEST_F(LogSourceAggregatorTest, AllChannelFoldersMissing) {
    zeltest::LogCapture log;
    zeltest::RunCommand("rm -rf /var/opt/ZEL/logwatched /var/opt/ZEL/Harbor");
    LogSourceAggregator aggregator;
    aggregator.AggregateHarborLogs();
    EXPECT_TRUE(aggregator.GetEntries().empty());
    EXPECT_EQ(14, log.Count("where not found for harborchannel1."));
    EXPECT_EQ(1, log.Count("logs for harborchannel1 disregarded as invalid."));
}

// The Harbor step logs once and adds nothing. AggregateLogs still succeeds and still lists the
// Kestle and system rows.
TEST_F(LogSourceAggregatorTest, NoHarborConfigurationFolder) {
    zeltest::LogCapture log;
    zeltest::RunCommand("rm -rf /etc/opt/ZEL/Harbor");
    LogSourceAggregator aggregator;
    ASSERT_TRUE(aggregator.AggregateLogs());
    EXPECT_EQ(1, log.Count("did not find a harbor configuration folder. No Harbor Logs for you."));
    EXPECT_EQ(0, aggregator.GetEntries().CountTypeEntries("harborchannel1"));
    EXPECT_EQ(1, aggregator.GetEntries().CountTypeEntries("kestleagentlogs"));
    EXPECT_EQ(1, aggregator.GetEntries().CountTypeEntries("systemlogs"));
}

// Agent files are still listed without the Kestle folder; web service logs are not.
TEST_F(LogSourceAggregatorTest, AgentFilesListedWithoutTheirFolder) {
    zeltest::RunCommand("rm -rf /var/opt/ZEL/Kestle");
    LogSourceAggregator aggregator;
    aggregator.AggregateKestleLogs();
    EXPECT_EQ(1, aggregator.GetEntries().CountTypeEntries("kestleagentfiles"));
    EXPECT_EQ(0, aggregator.GetEntries().CountTypeEntries("kestlewebservicelogs"));
}

// Two billion configured channels must not all be walked. The call gets 5 s, channel 8 is the last
// one logged as rejected, and channel 9 never appears.
TEST_F(LogSourceAggregatorTest, HugeChannelCountIsBounded) {
    zeltest::WriteFile("/etc/opt/ZEL/Harbor/Service.conf", "[Service]\nNumberOfCards=2000000000\n");
    zeltest::LogCapture log;
    const auto start = std::chrono::steady_clock::now();
    LogSourceAggregator aggregator;
    aggregator.AggregateHarborLogs();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(1, aggregator.GetEntries().CountTypeEntries("harborchannel1"));
    EXPECT_EQ(1, log.Count("logs for harborchannel8 disregarded as invalid."));
    EXPECT_EQ(0, log.Count("harborchannel9"));
}

// Each call appends to the list rather than replacing it.
TEST_F(LogSourceAggregatorTest, SecondCallAppends) {
    LogSourceAggregator aggregator;
    aggregator.AggregateSystemLogFiles();
    aggregator.AggregateSystemLogFiles();
    EXPECT_EQ(2, aggregator.GetEntries().CountTypeEntries("systemlogs"));
}

TEST_F(LogSourceAggregatorTest, FolderOrderDoesNotChangeTheSpan) {
    // A stamped folder merged with an unstamped one gives the stamped span,
    // whichever comes first.
    LogSourceAggregator a;
    LogSourceAggregator b;
    const QString stamped = "/var/opt/ZEL/logwatched/HarborServerLog1";
    const QString empty = "/var/opt/ZEL/logwatched/BrixLog2";
    // Same key, folders in swapped order. The empty BrixLog2 adds no time, so both keep
    // HarborServerLog1's 10:00 to 14:00, which is 14400 s.
    a.DetermineLogEntriesFromSubfolders("k", QStringList() << stamped << empty, QStringList());
    b.DetermineLogEntriesFromSubfolders("k", QStringList() << empty << stamped, QStringList());
    ASSERT_EQ(1u, a.GetEntries().size());
    ASSERT_EQ(1u, b.GetEntries().size());
    EXPECT_EQ("2014-03-01T10:00:00", a.GetEntries().front().GetStartTime());
    EXPECT_EQ(14400, a.GetEntries().front().GetDurationSeconds());
    EXPECT_EQ(a.GetEntries().front().GetStartTime(), b.GetEntries().front().GetStartTime());
    EXPECT_EQ(a.GetEntries().front().GetDurationSeconds(), b.GetEntries().front().GetDurationSeconds());
}

// Of several names with the newest stamp, the one a sorted listing gives
// first (shorter names first) decides by its last write, whatever order the
// folder is read in.
TEST_F(LogSourceAggregatorTest, NewestStampTiesKeepTheFirstNameOfTheSortedListing) {
    struct Log {
        const char* name;
        const char* written;
    };
    const std::vector<Log> logs = {{"b_2014-03-01__08-00-00.txt", "2014-03-01 09:00:00"},
                                   {"aa_2014-03-01__08-00-00.txt", "2014-03-01 11:00:00"},
                                   {"ab_2014-03-01__08-00-00.txt", "2014-03-01 10:00:00"},
                                   {"a_2014-03-01__07-00-00.txt", "2014-03-01 12:00:00"}};
    // Four write orders, each in its own folder ties0 to ties3, so every scan sees only its own
    // four files.
    const std::vector<std::vector<int>> orders = {{0, 1, 2, 3}, {3, 2, 1, 0}, {1, 3, 0, 2}, {2, 0, 3, 1}};
    for (size_t o = 0; o < orders.size(); ++o) {
        const std::string folder = "/var/opt/ZEL/logwatched/ties" + std::to_string(o) + "/";
        // WriteFileAt sets each file's last write. The span's start comes from the name stamps and
        // its end from a last write.
        for (int i : orders[o]) zeltest::WriteFileAt(folder + logs[i].name, "x", logs[i].written);
        LogSourceAggregator aggregator;
        QDateTime first;
        QDateTime last;
        aggregator.DetermineLogFolderTimeCoverage(QString::fromStdString(folder).chopped(1),
                                                  LogAggregationHelper::GetFilenamePattern(false), first,
                                                  last, true);
        // From 07:00 to b's last write: a's later write belongs to an older stamp.
        EXPECT_EQ("2014-03-01T07:00:00", first.toString(Qt::ISODate).toStdString()) << o;
        EXPECT_EQ("2014-03-01T09:00:00", last.toString(Qt::ISODate).toStdString()) << o;
    }
}

// An empty log type must throw std::invalid_argument with exactly this text. FAIL runs only if the
// constructor does not throw.
TEST(LogEntry, RefusesEmptyKey) {
    try {
        LogEntry("", "x", 1);
        FAIL();
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ("empty logtype is not allowed for log entries.", e.what());
    }
}

LogEntryList Keys(std::initializer_list<const char*> keys) {
    LogEntryList list;
    for (const char* k : keys) list.push_back(LogEntry(k, "", 0));
    return list;
}

struct CoverCase {
    LogEntryList a;
    LogEntryList b;
    bool same;
};

// Lists match as multisets of keys: order does not matter, but counts and case do. So A,A,B
// differs from A,B,B, and A differs from both A,A and a. Each case runs both ways to check
// symmetry.
TEST(LogEntryList, CoversSameLogTypes) {
    const CoverCase cases[] = {
        {Keys({"A", "A", "B"}), Keys({"A", "B", "B"}), false},
        {Keys({"A", "B"}), Keys({"B", "A"}), true},
        {Keys({}), Keys({}), true},
        {Keys({"A"}), Keys({"A", "A"}), false},
        {Keys({"A"}), Keys({"a"}), false},
    };
    for (const CoverCase& c : cases) {
        EXPECT_EQ(c.same, c.a.CoversSameLogTypes(c.b));
        EXPECT_EQ(c.same, c.b.CoversSameLogTypes(c.a));
    }
    // Every duplicate counts, and an empty list gives 0.
    EXPECT_EQ(0, Keys({}).CountTypeEntries("A"));
    EXPECT_EQ(2, Keys({"A", "B", "A"}).CountTypeEntries("A"));
}

}  // namespace
}  // namespace zelmaintenance

/*
 * Checks how maintenance log calls are turned into one text line, and that the service's log
 * handler stores them in the shared-memory log. The first test passes a table of level, code,
 * module, text, file, line and function values to FormatMaintenanceLogLine and compares each whole
 * line. The second connects GlobalBrixLog, installs ZELMaintenanceLog as ZelCore's log handler and
 * logs two calls. It then undoes both and reads the records back from the segment by its name.
 */
#include "zelmaintenance/service/ZELMaintenanceLog.h"

#include <gtest/gtest.h>

#include "libzellog/source/brix_log_connection.h"
#include "libzellog/tests/segment_reader.h"
#include "libzellog/tests/test_support.h"

namespace {

// The table fixes these rules. Levels 0 to 7 map to Fatal error, Error, Warning, Important,
// Notice, Info, Verbose and Debug, and any other level to Unknown. The code shows in parentheses
// when the level is 1 or less (negative levels included) or when the code is above 0, so {3, -3}
// prints no code while {1, -3} prints "(-3)". A non-null module, even an empty one, adds "module -
// ". A null text prints nothing. The bracket needs a file, adds "(line n)" unless the line is -1,
// and adds the function only when it is non-null.
TEST(ZELMaintenanceLogTest, LineFormat) {
    struct Case {
        int level, code;
        const char *module, *text, *file;
        int line;
        const char* function;
        std::string expected;
    } cases[] = {
        {2, 0, "M", "T", "F", 12, "G", "Warning: M - T [F (line 12), G]"},
        {1, 0, "M", "T", "F", 12, "G", "Error (0): M - T [F (line 12), G]"},
        {5, 19, "M", "T", nullptr, 12, "G", "Info (19): M - T"},
        {9, 0, nullptr, "T", "F", -1, nullptr, "Unknown: T [F]"},
        {3, 0, "M", nullptr, nullptr, -1, nullptr, "Important: M - "},
        {-1, 0, nullptr, nullptr, nullptr, 0, nullptr, "Unknown (0): "},
        {-7, -3, nullptr, nullptr, nullptr, 0, nullptr, "Unknown (-3): "},
        {8, 0, nullptr, nullptr, nullptr, 0, nullptr, "Unknown: "},
        {3, 7, nullptr, nullptr, nullptr, 0, nullptr, "Important (7): "},
        {1, -3, nullptr, nullptr, nullptr, 0, nullptr, "Error (-3): "},
        {0, 0, nullptr, nullptr, nullptr, 0, nullptr, "Fatal error (0): "},
        {3, -3, nullptr, nullptr, nullptr, 0, nullptr, "Important: "},
        {4, 0, "", "x", nullptr, 0, nullptr, "Notice:  - x"},
        {2, 0, "", "T", nullptr, 0, nullptr, "Warning:  - T"},
        {6, 0, nullptr, "T", nullptr, 12, "G", "Verbose: T"},
        {7, 0, nullptr, "T", "F", -2, "G", "Debug: T [F (line -2), G]"},
        {5, 0, nullptr, "T", "F", 12, nullptr, "Info: T [F (line 12)]"},
        {5, 0, nullptr, nullptr, "F", 1, "G", "Info:  [F (line 1), G]"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(zelmaintenance::FormatMaintenanceLogLine(c.level, c.code, c.module, c.text, c.file, c.line,
                                                           c.function),
                  c.expected)
            << c.level << "/" << c.code;

    // A 100000-character text comes back whole, so the line is not cut to any length below that.
    const std::string longText(100000, 'L');
    EXPECT_EQ(zelmaintenance::FormatMaintenanceLogLine(5, 0, "M", longText.c_str(), nullptr, 0, nullptr),
              "Info: M - " + longText);
}

TEST(ZELMaintenanceLogTest, WritesOneRecordThroughTheDispatcher) {
    // The log environment is cleared and a fresh shared-memory name is taken, so the segment holds
    // only this test's records.
    zellog_test::ClearLogEnvironment();
    zellog_test::ShmName name;
    // 65536 is the segment size passed to Connect.
    GlobalBrixLog.Connect(name.c_str(), 65536, false, false);
    // The handler stays installed while install lives. The SetLogHandler with nullptr and the
    // Connect with a null name then undo the handler and the connection before the segment is read
    // back.
    ZelCore::SetLogHandler install(zelmaintenance::ZELMaintenanceLog);
    ZelCore::Log(1, 42, "maintenance", "started", "zelmaintenance/service/Main", 7, "main");
    ZelCore::Log(5, 3, "M", "a,key=v", "F", 1, "G");  // the whole line is one piece
    ZelCore::SetLogHandler off(nullptr);
    GlobalBrixLog.Connect(nullptr, 0, false, false);

    segment_reader::Segment s;
    ASSERT_TRUE(s.Load(name.str()));
    std::vector<segment_reader::Record> records;
    std::string error;
    // NewestLap fills records with the records of the newest lap; on failure it explains why in
    // error.
    ASSERT_TRUE(s.NewestLap(records, error)) << error;
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].type, 0x100);
    EXPECT_EQ(records[0].code, 42);
    // A record written through the handler carries equal event and write times.
    EXPECT_EQ(records[0].eventTime, records[0].writeTime);
    EXPECT_EQ(records[0].text,
              "Error (42): maintenance - started [zelmaintenance/service/Main (line 7), main]");
    EXPECT_EQ(records[1].text, "Info (3): M - a,key=#############, G]");
}

}  // namespace

// Runs in its own process: every test reconnects the process-wide log.
#include "libzellog/source/brix_log_connection.h"

#include <gtest/gtest.h>

#include "libzellog/tests/segment_reader.h"
#include "libzellog/tests/test_support.h"

using segment_reader::Header;
using segment_reader::Record;
using segment_reader::Segment;
using zellog_test::ShmName;

namespace {

// The exact build line the banner's fifth record must carry when the connection is given the Qt
// version text "4.8.6".
const char kBuild[] = "PMX Build: Linux_x86_64 compiler GCC 4.8.2 Qt 4.8.6 boost 1_55";

class BrixLogConnectionTest : public ::testing::Test {
protected:
    void SetUp() override { zellog_test::ClearLogEnvironment(); }
    // Disconnects the process-wide log (null name, size 0), so the next test starts with no
    // connection.
    void TearDown() override { GlobalBrixLog.Connect(nullptr, 0, false, false); }

    // Uses EXPECT rather than ASSERT, so a parse failure is reported and an empty or partial
    // vector is returned. The header is copied out only when the caller asks for it.
    static std::vector<Record> Newest(const ShmName& name, Header* h = nullptr) {
        Segment s;
        EXPECT_TRUE(s.Load(name.str()));
        std::vector<Record> records;
        std::string error;
        Header header;
        EXPECT_TRUE(s.ParseHeader(header, error)) << error;
        EXPECT_TRUE(s.NewestLap(records, error)) << error;
        if (h) *h = header;
        return records;
    }
};

TEST_F(BrixLogConnectionTest, FreshSegmentGetsTheBanner) {
    ShmName name;
    BrixLogConnection connection(name.c_str(), 4194304, false, false, "4.8.6");
    std::vector<Record> records = Newest(name);
    const struct {
        int code;
        const char* text;
    } expected[] = {{0, " "}, {1, " "},    {2, " *** START LOGGING *** "},
                    {3, " "}, {0, kBuild}, {0, "Kestle-Maintenance-1.0.x rev. 112157"}};
    ASSERT_EQ(records.size(), std::size(expected));
    for (size_t i = 0; i < records.size(); ++i) {
        EXPECT_EQ(records[i].type, 0x100);
        EXPECT_EQ(records[i].code, expected[i].code);
        EXPECT_EQ(records[i].text, expected[i].text);
        EXPECT_EQ(records[i].eventTime, records[i].writeTime);
    }
}

TEST_F(BrixLogConnectionTest, MissingQtVersionIsUndefined) {
    // A null and an empty Qt version must both print "Undefined" where the version goes.
    for (const char* qt : {static_cast<const char*>(nullptr), ""}) {
        ShmName name;
        BrixLogConnection connection(name.c_str(), 65536, false, false, qt);
        std::vector<Record> records = Newest(name);
        ASSERT_EQ(records.size(), 6u);
        EXPECT_EQ(records[4].text, "PMX Build: Linux_x86_64 compiler GCC 4.8.2 Qt Undefined boost 1_55");
    }
}

TEST_F(BrixLogConnectionTest, AttachWritesNoBanner) {
    ShmName name;
    BrixLog creator(name.c_str(), 65536, false, false);
    // Attaching (third argument true) to a segment another log created must add no banner. The
    // creator BrixLog itself wrote no records either, so the newest lap stays empty.
    BrixLogConnection connection(name.c_str(), 65536, true, false, "4.8.6");
    // The process-wide log must report itself attached once the connection exists.
    EXPECT_TRUE(GlobalBrixLog.Attach(0));
    EXPECT_TRUE(Newest(name).empty());
}

TEST_F(BrixLogConnectionTest, SecondConnectionAppends) {
    ShmName name;
    BrixLogConnection first(name.c_str(), 65536, false, false, "4.8.6");
    Header before;
    Newest(name, &before);
    BrixLogConnection second(name.c_str(), 65536, false, false, "4.8.6");
    Header after;
    std::vector<Record> records = Newest(name, &after);
    // Two banners of six records make 12. Index 8 is the second banner's third record (6 + 2). The
    // unchanged creation time shows the second connection reused the existing header.
    EXPECT_EQ(records.size(), 12u);
    EXPECT_EQ(after.creationTime, before.creationTime);
    EXPECT_EQ(records[8].text, " *** START LOGGING *** ");
}

TEST_F(BrixLogConnectionTest, StreamBannerLines) {
    // The name "stdout" sends the banner to standard output as text lines. The capture runs in a
    // child and returns what it printed.
    std::string out = zellog_test::CaptureChildOutput(
        [] { BrixLogConnection connection("stdout", 4194304, false, false, "4.8.6"); });
    // Each line is the code, a space, then the text. The banner's " " records therefore print as
    // "0" followed by two spaces.
    EXPECT_EQ(out, std::string("0  \n1  \n2  *** START LOGGING *** \n3  \n0 ") + kBuild +
                       "\n0 Kestle-Maintenance-1.0.x rev. 112157\n");
}

TEST_F(BrixLogConnectionTest, OffNameWritesNothing) {
    // The name "void" must produce no output at all.
    std::string out = zellog_test::CaptureChildOutput(
        [] { BrixLogConnection connection("void", 4194304, false, false, "4.8.6"); });
    EXPECT_EQ(out, "");
}

}  // namespace

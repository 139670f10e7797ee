/*
 * Tests the SoapHelper conversions between generated SOAP types and LogEntry and CommandStatus, in
 * both directions, and tests XmlSafe. Each fixture test gets a fresh soap context to allocate
 * generated objects on, plus a log handler that copies message text into gLog. This lets a test
 * assert exactly what a conversion reported. Capture and the tests share gLog under gMutex, and
 * the tests take that lock before reading it.
 */
#include "zelmaintenance/SoapHelper.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <vector>

#include "soapplugins/env/SoapContext.h"
#include "libzellog/source/zel_log.h"

namespace zelmaintenance {
namespace {

std::mutex gMutex;
std::vector<std::string> gLog;
// Only the message text is kept; the other arguments are ignored.
void Capture(int, int, const char*, const char* text, const char*, int, const char*, ZelCore::TimeStamp*) {
    std::lock_guard<std::mutex> lock(gMutex);
    gLog.push_back(text);
}

class SoapHelperTest : public ::testing::Test {
protected:
    void SetUp() override {
        mSoap.reset(soap_new());
        // The handler must outlive this statement, because tests read gLog after SetUp returns;
        // TearDown removes it by installing nullptr.
        ZelCore::SetLogHandler install(&Capture);
        std::lock_guard<std::mutex> lock(gMutex);
        // The log is cleared after the handler is installed, so each test starts from an empty
        // log.
        gLog.clear();
    }
    void TearDown() override { ZelCore::SetLogHandler remove(nullptr); }

    // The entry lives on mSoap and is freed with the context when the test ends.
    zel__AvailableLogsType* Source(const char* type, const char* start, int seconds) {
        zel__AvailableLogsType* s = soap_new_zel__AvailableLogsType(mSoap.get());
        s->Type = type;
        s->StartTime = start;
        s->DurationSeconds = seconds;
        return s;
    }

    zelsoap::ContextPtr mSoap;
};

TEST_F(SoapHelperTest, LogEntriesFromSoap) {
    EXPECT_TRUE(SoapListPointer2LogEntryList(nullptr).empty());
    zel__AvailableLogsListType* list = soap_new_zel__AvailableLogsListType(mSoap.get());
    list->Source = {Source("systemlogs", "", 0), nullptr,
                    Source("harborchannel1", "2014-03-01T08:00:00", -60)};
    const LogEntryList entries = SoapListPointer2LogEntryList(list);
    // The null element is dropped, and the negative duration passes through unchanged.
    ASSERT_EQ(2u, entries.size());  // the nil element is skipped
    EXPECT_EQ("harborchannel1", entries.back().GetLogType());
    EXPECT_EQ("2014-03-01T08:00:00", entries.back().GetStartTime());
    EXPECT_EQ(-60, entries.back().GetDurationSeconds());
}

TEST_F(SoapHelperTest, EmptyTypeEndsTheList) {
    zel__AvailableLogsListType* list = soap_new_zel__AvailableLogsListType(mSoap.get());
    // An empty Type stops the conversion: "a" before it is kept, "c" after it is dropped, and
    // exactly one error line is logged.
    list->Source = {Source("a", "", 0), Source("", "", 0), Source("c", "", 0)};
    const LogEntryList entries = SoapListPointer2LogEntryList(list);
    ASSERT_EQ(1u, entries.size());
    EXPECT_EQ("a", entries.front().GetLogType());
    std::lock_guard<std::mutex> lock(gMutex);
    ASSERT_EQ(1u, gLog.size());
    EXPECT_EQ(
        "SoapListPointer2LogEntryList() Could not create log entry list from soap. Error:\n "
        "empty logtype is not allowed for log entries. \n. No Logs for you.",
        gLog[0]);
}

TEST_F(SoapHelperTest, LogEntriesToSoap) {
    zel__AvailableLogsListType* out = nullptr;
    // An empty entry list leaves the output pointer null, so the element goes out as nil or is
    // omitted.
    LogEntryList2SoapListPointer(&out, mSoap.get(), LogEntryList());
    EXPECT_EQ(nullptr, out);
    LogEntryList entries;
    entries.push_back(LogEntry("k1", "s", 5));
    entries.push_back(LogEntry("k2", "", 0));
    LogEntryList2SoapListPointer(&out, mSoap.get(), entries);
    ASSERT_NE(nullptr, out);
    ASSERT_EQ(2u, out->Source.size());
    EXPECT_EQ("k1", out->Source[0]->Type);
    EXPECT_EQ("s", out->Source[0]->StartTime);
    EXPECT_EQ(5, out->Source[0]->DurationSeconds);
}

TEST_F(SoapHelperTest, CommandsBothWays) {
    zel__CommandStatusType* out = nullptr;
    // A null job gives a null output, and so does a job whose command id is empty.
    CommandStatusPtr2SoapCommandStatusPointer(&out, mSoap.get(), CommandStatusPtr());
    EXPECT_EQ(nullptr, out);
    CommandStatusPtr2SoapCommandStatusPointer(
        &out, mSoap.get(), CommandStatusPtr(new CommandStatus("", "1.2.3.4", ct_fetchlog, cs_running, 0, 0)));
    EXPECT_EQ(nullptr, out);

    // UTF-8 identifiers survive both ways.
    CommandStatusPtr job(
        new CommandStatus(QString::fromUtf8("jöb-✓"), "1.2.3.4", ct_loggather, cs_running, 1, 50));
    CommandStatusPtr2SoapCommandStatusPointer(&out, mSoap.get(), job);
    ASSERT_NE(nullptr, out);
    EXPECT_EQ("jöb-✓", out->CommandID);
    EXPECT_EQ("ct_loggather", out->CommandType);
    EXPECT_EQ("cs_running", out->CommandStatus);
    // Details that were never set become null pointers, so those optional elements are left out of
    // the XML.
    EXPECT_EQ(nullptr, out->ProgressDetails);
    EXPECT_EQ(nullptr, out->ErrorDetails);
    job.reset(new CommandStatus(QString::fromUtf8("jöb-✓"), "1.2.3.4", ct_loggather, cs_running, 1, 50));
    job->SetErrorDetails("bad");
    // Reset so the next check sees the result of a fresh conversion, not a leftover pointer.
    out = nullptr;
    CommandStatusPtr2SoapCommandStatusPointer(&out, mSoap.get(), job);
    ASSERT_NE(nullptr, out->ErrorDetails);
    EXPECT_EQ("bad", *out->ErrorDetails);

    const CommandStatusPtr back = SoapCommandStatusPointer2CommandStatusPtr(out);
    EXPECT_EQ(QString::fromUtf8("jöb-✓"), back->GetCommandId());
    // The phase count follows the command type: ct_loggather gives 2 here, while the unrecognized
    // type below gives 1.
    EXPECT_EQ(2, back->GetPhaseCount());
    EXPECT_EQ("bad", back->GetErrorDetails());
    EXPECT_FALSE(SoapCommandStatusPointer2CommandStatusPtr(nullptr));

    out->CommandType = "ct_nonsense";
    out->CommandStatus = "cs_nonsense";
    // Unrecognized type and status strings fall back to ct_unknown and cs_failed rather than
    // failing the conversion.
    const CommandStatusPtr odd = SoapCommandStatusPointer2CommandStatusPtr(out);
    EXPECT_EQ(ct_unknown, odd->GetCommandType());
    EXPECT_EQ(1, odd->GetPhaseCount());
    EXPECT_EQ(cs_failed, odd->GetCommandState());
}

TEST_F(SoapHelperTest, CommandListFilteredByClient) {
    // A private list rather than the singleton, so this test shares no jobs with the harness or
    // with other tests.
    const CommandStatusListPtr shared(new CommandStatusList);
    zel__CommandStatusListType* out = nullptr;
    {
        const CommandStatusListReadPtr table(shared);
        CommandStatusList2SoapListPointer(&out, mSoap.get(), table, nullptr);
    }
    EXPECT_EQ(nullptr, out);  // empty table: nil
    zel__CommandStatusListType* in = soap_new_zel__CommandStatusListType(mSoap.get());
    zel__CommandStatusType* a = soap_new_zel__CommandStatusType(mSoap.get());
    a->CommandID = "a";
    a->ClientIP = "10.0.0.1";
    zel__CommandStatusType* b = soap_new_zel__CommandStatusType(mSoap.get());
    b->CommandID = "b";
    b->ClientIP = "10.0.0.2";
    // The null entry is skipped, and each job is found again by its client IP and command id.
    in->Status = {a, nullptr, b};
    {
        const CommandStatusListWritePtr table(shared);
        SoapListPointer2CommandStatusList(table, in);
        EXPECT_TRUE(table->Find({"10.0.0.1", "a"}) && table->Find({"10.0.0.2", "b"}));
    }
    const CommandStatusListReadPtr table(shared);
    FilterByClientIp mine("10.0.0.2");
    CommandStatusList2SoapListPointer(&out, mSoap.get(), table, &mine);
    ASSERT_NE(nullptr, out);
    ASSERT_EQ(1u, out->Status.size());
    EXPECT_EQ("b", out->Status[0]->CommandID);
    FilterByClientIp nobody("10.0.0.9");
    out = nullptr;
    CommandStatusList2SoapListPointer(&out, mSoap.get(), table, &nobody);
    // No matching jobs gives a present but empty list, while an empty table gives nil.
    ASSERT_NE(nullptr, out);  // present but empty
    EXPECT_TRUE(out->Status.empty());
}

// Tab, newline and carriage return stay unchanged. Other control characters, U+FFFE, U+FFFF and
// unpaired surrogates each become QChar(0xFFFD); a valid surrogate pair stays.
TEST(XmlSafe, ReplacesWhatXmlForbids) {
    const struct {
        QString in;
        QString out;
    } cases[] = {
        {"plain", "plain"},
        {QString::fromUtf8("t\u00e4b\tnew\nline\r"), QString::fromUtf8("t\u00e4b\tnew\nline\r")},
        {QString("evil") + QChar(1), QString("evil") + QChar(0xFFFD)},
        {QString(QChar(0)) + "x" + QChar(0x1F), QString(QChar(0xFFFD)) + "x" + QChar(0xFFFD)},
        {QString("y") + QChar(0xFFFE) + QChar(0xFFFF), QString("y") + QChar(0xFFFD) + QChar(0xFFFD)},
        {QString::fromUtf8("\U0001F600"), QString::fromUtf8("\U0001F600")},  // a pair stays
        {QString(QChar(0xD800)) + "a" + QChar(0xDC00), QString(QChar(0xFFFD)) + "a" + QChar(0xFFFD)},
        {QString(QChar(0xDC00)) + QChar(0xD800), QString(QChar(0xFFFD)) + QChar(0xFFFD)},
    };
    // A failing case is reported together with its input.
    for (const auto& c : cases) EXPECT_EQ(c.out, XmlSafe(c.in)) << c.in.toStdString();
}

TEST_F(SoapHelperTest, JobTextsLeaveWellFormed) {
    CommandStatusPtr job(
        new CommandStatus(QString("id") + QChar(2), "1.2.3.4", ct_fetchlog, cs_failed, 0, 0));
    job->SetErrorDetails(QString("Could not read /var/log/a") + QChar(1) + "b");
    zel__CommandStatusType* out = nullptr;
    CommandStatusPtr2SoapCommandStatusPointer(&out, mSoap.get(), job);
    ASSERT_NE(nullptr, out);
    // XmlSafe is applied on the way out to both the identifier and the error details. The
    // forbidden character is replaced, not dropped, and the replacement shows up as UTF-8 in the
    // std::string.
    EXPECT_EQ("id\xEF\xBF\xBD", out->CommandID);
    ASSERT_NE(nullptr, out->ErrorDetails);
    EXPECT_EQ(
        "Could not read /var/log/a\xEF\xBF\xBD"
        "b",
        *out->ErrorDetails);
}

}  // namespace
}  // namespace zelmaintenance

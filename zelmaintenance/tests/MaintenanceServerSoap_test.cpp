// The server on loopback, asked by SOAP: the operations, faults and jobs.

#include "zelmaintenance/tests/MaintenanceServerSupport.h"

namespace zelmaintenance {
namespace testing {
namespace {

// One SOAP call: the envelope version (1 or 2), the operation's body, the expected HTTP status,
// and text the answer must contain.
struct SoapCase {
    const char* name;
    int version;
    const char* body;
    int status;
    const char* expect;  // text the answer must contain
};

// Each case is posted in its own envelope version; besides status and text, every answer must
// match that version's content type and namespace.
TEST_F(ServerTest, SoapTable) {
    // Client errors differ by version: 'nilsources11' is 500 with a Client faultcode while
    // 'nilsources12' is 400, and 'unknown11' is 500 while 'unknown12' is 400 with a Sender code; a
    // Receiver fault stays 500 under 1.2.
    const SoapCase cases[] = {
        {"info11", 1, "<zel:ServiceFetchInformationRequest/>", 200, "<Name>harness</Name>"},
        {"info12", 2, "<zel:ServiceFetchInformationRequest/>", 200, "<SoftwareVersion>1.0.1.16<"},
        {"gather", 1,
         "<zel:LogCreateAndFetchCollectionRequest><Sources xsi:nil=\"true\"/><LogFilePath>x</LogFilePath>"
         "</zel:LogCreateAndFetchCollectionRequest>",
         500, "harness: not available"},
        {"collect", 1,
         "<zel:LogCreateCollectionRequest><Sources><Source><Type>systemlogs</Type><StartTime/>"
         "<DurationSeconds>5</DurationSeconds></Source></Sources></zel:LogCreateCollectionRequest>",
         200, "<Sources xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xsi:nil=\"true\">"},
        {"list", 1, "<zel:LogListRequest/>", 200, "<Type>systemlogs</Type>"},
        {"collections", 1, "<zel:LogListCollectionsRequest/>", 200, "LogListCollectionsResponse"},
        {"fetchmissing", 1,
         "<zel:LogFetchCollectionRequest><ClientPath>c</ClientPath><LogFileName>none.zip</LogFileName>"
         "</zel:LogFetchCollectionRequest>",
         500, "<faultcode>SOAP-ENV:Server</faultcode>"},
        {"delete", 1,
         "<zel:LogDeleteCollectionRequest><LogFileName>a.zip</LogFileName></zel:LogDeleteCollectionRequest>",
         200, "LogDeleteCollectionResponse"},
        {"deleteall", 1, "<zel:LogDeleteAllCollectionsRequest/>", 200, "LogDeleteAllCollectionsResponse"},
        {"status", 1, "<zel:LogStatusRequest/>", 200, "LogStatusResponse"},
        {"unknown11", 1, "<zel:FooRequest/>", 500,
         "Method 'zel:FooRequest' not implemented: method name or namespace not recognized"},
        {"unknown12", 2, "<zel:FooRequest/>", 400, "<SOAP-ENV:Value>SOAP-ENV:Sender</SOAP-ENV:Value>"},
        {"otherns", 1, "<x:LogListRequest xmlns:x=\"urn:other\"/>", 500, "not implemented"},
        {"nilsources11", 1,
         "<zel:LogCreateCollectionRequest><Sources xsi:nil=\"true\"/></zel:LogCreateCollectionRequest>", 500,
         "<faultcode>SOAP-ENV:Client</faultcode><faultstring>harness: no logs"},
        {"nilsources12", 2,
         "<zel:LogCreateCollectionRequest><Sources xsi:nil=\"true\"/></zel:LogCreateCollectionRequest>", 400,
         "<SOAP-ENV:Text xml:lang=\"en\">harness: no logs"},
        {"receiver12", 2,
         "<zel:LogCreateAndFetchCollectionRequest><Sources xsi:nil=\"true\"/>"
         "<LogFilePath>x</LogFilePath></zel:LogCreateAndFetchCollectionRequest>",
         500, "<SOAP-ENV:Value>SOAP-ENV:Receiver</SOAP-ENV:Value>"},
        {"emptysources", 1, "<zel:LogCreateCollectionRequest><Sources/></zel:LogCreateCollectionRequest>",
         500, "occurrence constraint violation in element 'Sources'"},
        {"missingname", 1, "<zel:LogDeleteCollectionRequest/>", 500, "occurrence constraint violation"},
        {"missingsources", 1, "<zel:LogCreateCollectionRequest/>", 500, "occurrence constraint violation"},
        {"unknownchild", 1,
         "<zel:LogDeleteCollectionRequest><LogFileName>a</LogFileName><Foo/></"
         "zel:LogDeleteCollectionRequest>",
         500, "tag name or namespace mismatch in element 'Foo'"},
    };
    for (const SoapCase& c : cases) {
        const HttpResult r = PostSoap(Url(), c.body, c.version);
        EXPECT_EQ(c.status, r.status) << c.name << "\n" << r.body;
        EXPECT_TRUE(Contains(r.body, c.expect)) << c.name << "\n" << r.body;
        // A 1.2 answer carries the 1.2 namespace and never the 1.1 faultcode element; a 1.1 answer
        // never names the 2003/05 namespace.
        if (c.version == 2) {
            EXPECT_TRUE(Contains(r.headers, "Content-Type: application/soap+xml")) << c.name;
            EXPECT_TRUE(Contains(r.body, "http://www.w3.org/2003/05/soap-envelope")) << c.name;
            EXPECT_FALSE(Contains(r.body, "faultcode")) << c.name;
        } else {
            EXPECT_TRUE(Contains(r.headers, "Content-Type: text/xml")) << c.name;
            EXPECT_FALSE(Contains(r.body, "2003/05")) << c.name;
        }
    }
}

TEST_F(ServerTest, LogStatusOfAnEmptyTableIsNil) {
    // The status table is emptied through its write handle first, so the answer lists no job and
    // must be a nil element.
    CommandStatusListWritePtr(CommandStatusList::GetInstance())->Clear();
    const HttpResult r = PostSoap(Url(), "<zel:LogStatusRequest/>");
    EXPECT_TRUE(Contains(r.body, "xsi:nil=\"true\"")) << r.body;
}

// Counts of the "Set N jobs to failed due to SOAP error." records.
std::vector<int> JobsFailedRecords(const ZelCore::testing::LogCapture& log) {
    // Collects N from each record of the 'webservice : request' module that starts with 'Set ' and
    // contains the phrase; atoi reads from just past 'Set ', so 'Set 3 jobs to failed due to SOAP
    // error.' gives 3.
    std::vector<int> counts;
    for (const auto& rec : log.Records()) {
        const size_t at = rec.text.find(" jobs to failed due to SOAP error.");
        if (rec.module == "webservice : request" && rec.text.rfind("Set ", 0) == 0 && at != std::string::npos)
            counts.push_back(std::atoi(rec.text.c_str() + 4));
    }
    return counts;
}

// A request without a job of its own fails none: the client's other jobs
// change only through their own requests.
TEST_F(ServerTest, UnknownOperationTouchesNoJob) {
    // A running job and a finished job of this client, and a running job of another address.
    const std::string running = NewId(), finished = NewId(), other = NewId();
    const JobKey a = RegisterJob(running, "127.0.0.1", cs_running);
    const JobKey b = RegisterJob(finished, "127.0.0.1", cs_finished);
    const JobKey c = RegisterJob(other, "10.9.9.9", cs_running);
    ZelCore::testing::LogCapture log;
    EXPECT_EQ(500, PostSoap(Url(), "<zel:FooRequest/>").status);
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(cs_running, StateOf(a));
    // The running job also gets no error text.
    EXPECT_TRUE(JobOf(a)->GetErrorDetails().isEmpty());
    EXPECT_EQ(cs_finished, StateOf(b));
    EXPECT_EQ(cs_running, StateOf(c));
    bool noMethod = false;
    for (const auto& rec : log.Records())
        noMethod |= rec.module == "webservice : request" && Contains(rec.text, "completed with failure: 13");
    EXPECT_TRUE(noMethod);
    // Exactly one count record, and it says 0.
    EXPECT_EQ(std::vector<int>{0}, JobsFailedRecords(log));
}

// A fault the operation did not report itself fails the request's own job
// with the fault's text, and no other job of the client.
TEST_F(ServerTest, ExceptionInAnOperationBecomesAFault) {
    // Another running job of the same client, which must stay as it is.
    const JobKey other = RegisterJob(NewId(), "127.0.0.1", cs_running);
    const std::string id = NewId();
    ZelCore::testing::LogCapture log;
    const HttpResult r =
        PostSoap(Url(),
                 "<zel:LogCreateAndFetchCollectionRequest><Sources xsi:nil=\"true\"/>"
                 "<LogFilePath>throw</LogFilePath><Status><CommandID>" +
                     id +
                     "</CommandID><ClientIP>x</ClientIP><CommandType>ct_loggather</CommandType>"
                     "<CommandStatus>cs_pending</CommandStatus><ProgressPercent>0</ProgressPercent>"
                     "<FinishedPhases>0</FinishedPhases></Status></zel:LogCreateAndFetchCollectionRequest>");
    EXPECT_EQ(500, r.status);
    EXPECT_TRUE(Contains(r.body, "<faultcode>SOAP-ENV:Server</faultcode>")) << r.body;
    ASSERT_TRUE(WaitIdle());
    const JobKey own{"127.0.0.1", QString::fromLatin1(id.c_str())};
    // Only the request's own job fails, with the fixed internal-error text, and a single count
    // record says 1.
    EXPECT_EQ(cs_failed, StateOf(own));
    EXPECT_EQ("zelmaintenance::ServiceService internal error.", JobOf(own)->GetErrorDetails().toStdString());
    EXPECT_EQ(cs_running, StateOf(other));
    EXPECT_EQ(std::vector<int>{1}, JobsFailedRecords(log));
    // The server still answers afterwards.
    EXPECT_EQ(200, PostSoap(Url(), "<zel:LogListRequest/>").status);
}

TEST_F(ServerTest, ConnectAndCloseIsQuiet) {
    const JobKey job = RegisterJob(NewId(), "127.0.0.1", cs_running);
    ZelCore::testing::LogCapture log;
    // Three connections opened and closed without sending a request.
    for (int i = 0; i < 3; ++i) {
        RawClient probe(Port());
        ASSERT_TRUE(probe.Connected());
        probe.Close();
    }
    std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(cs_running, StateOf(job));
    // No record may report jobs set to failed, not even with a count of 0.
    for (const auto& rec : log.Records()) EXPECT_FALSE(Contains(rec.text, "jobs to failed")) << rec.text;
}

}  // namespace
}  // namespace testing
}  // namespace zelmaintenance

// The server on loopback: real accept loop, request threads, dispatcher,
// HTTP GET and DIME streaming, talked to by curl and raw sockets.

#include <gtest/gtest.h>

#include <QUuid>

#include <arpa/inet.h>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "CommandStatus.h"
#include "DimeReader.h"
#include "HttpGetHandler.h"
#include "ServiceHarness.h"
#include "TestClients.h"
#include "wsstreaming/DownloadSlot.h"
#include "zelcore/testing/LogCapture.h"
#include "zelcore/testing/Namespaces.h"
#include "zelcore/testing/TempDir.h"

namespace zelmaintenance {
namespace testing {
namespace {

using namespace std::chrono_literals;

// Opens the file in binary mode so served bytes can be compared exactly; if the file cannot be
// opened, the stream fails at once and the result is an empty string.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Plain substring test; an empty `part` always counts as contained, because find returns 0 for it.
bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Waits until no request thread runs any more.
bool WaitIdle(std::chrono::milliseconds limit = 5000ms) {
    // The deadline is fixed once on the steady clock, so a wall-clock change during the wait
    // cannot stretch or shorten it.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // Polls the server's count of running request threads every 2 ms. It returns false once the
    // limit has passed, so callers can ASSERT on the result and stop instead of reading
    // half-finished state.
    while (MaintenanceWorker::ActiveRequests() > 0) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

// Builds a fetchlog job with the given id, client address and state, with zero for the last two
// constructor arguments. It adds the job under the table's write lock and returns the same pointer
// it handed to the table.
CommandStatusPtr RegisterJob(const std::string& id, const char* client, eCommandState state) {
    CommandStatusPtr job(new CommandStatus(QString::fromLatin1(id.c_str()),
                                           QString::fromLatin1(client), ct_fetchlog, state, 0, 0));
    // The write lock is held only for the Add and is released when `list` goes out of scope,
    // before any request can need the table.
    ZelCore::TWriteLockedPtr<CommandStatusList> list(CommandStatusList::GetInstance());
    list->Add(job);
    return job;
}

// Reads the state through the test's own pointer while holding the table's read lock, so a request
// thread taking the write lock cannot change the job during the read.
eCommandState StateOf(const CommandStatusPtr& job) {
    ZelCore::TReadLockedPtr<CommandStatusList> list(CommandStatusList::GetInstance());
    return job->GetCommandState();
}

// A fresh UUID for each job, so tests never collide on ids in the process-wide command table.
std::string NewId() { return QUuid::createUuid().toString().toStdString(); }

// A temporary folder that the harness service serves files from; ServerTest points the service at
// it before each server starts.
class TempFolder : public ZelCore::testing::TempDir {
public:
    TempFolder() : TempDir(std::string(), "zelserver") {}
    // Fills the file with a pattern derived from each byte's index, so a lost, repeated or
    // reordered stretch shows up as a difference. For example, byte 0 is 0, byte 1 is 7919 & 0xFF
    // = 239 and byte 2 is 15838 & 0xFF = 222.
    std::string Write(const std::string& name, size_t size) const {
        std::string bytes(size, '\0');
        for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7919 + i / 251) & 0xFF);
        // The temporary stream writes the whole string and closes when the statement ends, so the
        // file is complete before Write returns.
        std::ofstream(*this / name, std::ios::binary) << bytes;
        return bytes;
    }
};

class ServerTest : public ::testing::Test {
protected:
    // The folder must be set before the server is built, so that its first request already sees
    // it. A port of 0 means the server did not come up, and the test stops there.
    void SetUp() override {
        HarnessService::SetFolder(mFolder.Path());
        mpServer.reset(new TestServer());
        ASSERT_NE(0, mpServer->Port());
    }
    // The server is destroyed first, so its request threads have had their chance to end. Any
    // thread still counted afterwards fails the test that left it behind.
    void TearDown() override {
        mpServer.reset();
        EXPECT_EQ(0, MaintenanceWorker::ActiveRequests());
    }
    std::string Url() const { return mpServer->Url(); }
    int Port() const { return mpServer->Port(); }

    // Members are destroyed in reverse order, so the folder and its files outlive the server even
    // without the explicit reset in TearDown.
    TempFolder mFolder;
    std::unique_ptr<TestServer> mpServer;
};

// ---- HTTP GET ----

struct GetCase {
    const char* path;
    // For example, the traversal paths use 0, because only "not served" is required of them,
    // whichever refusal code comes back.
    int status;  // 0: anything but 200
};

// Checks every path in one table, within one log capture, so the count of GET log lines can be
// matched against the number of cases.
TEST_F(ServerTest, GetPathTable) {
    const GetCase cases[] = {
        {"/?wsdl", 200},
        {"/?WSDL", 200},
        {"/?INFO", 200},
        {"/?info", 200},
        {"/?info/", 403},
        {"/x/y", 403},
        {"/a%5Cb", 403},
        {"/..%2f..%2fetc%2fpasswd", 403},
        {"/%2e%2e%2fetc%2fpasswd", 403},
        {"/%252e%252e%252fetc%252fpasswd", 403},
        {"/%2Fetc%2Fpasswd", 403},
        {"/../../../../etc/passwd", 0},
        {"/etc/passwd", 0},
        {"/passwd", 404},
        {"/ZELMaintenance.wsdl", 404},
        {"/none.zip", 404},
        {"/?other", 404},
    };
    ZelCore::testing::LogCapture log;
    for (const GetCase& c : cases) {
        const HttpResult r = Curl({}, Url().substr(0, Url().size() - 1) + c.path);
        if (c.status)
            EXPECT_EQ(c.status, r.status) << c.path;
        else
            EXPECT_NE(200, r.status) << c.path;
        // Whatever the status, no body may carry the password file's content.
        EXPECT_FALSE(Contains(r.body, "root:")) << c.path;
    }
    // Waits for every request thread to finish, so each one has written its log lines before they
    // are counted.
    ASSERT_TRUE(WaitIdle());
    int getLines = 0;
    for (const auto& rec : log.Records()) {
        // Each GET logs exactly one line at level 2 under "Maintenance", whether it is served,
        // refused or not found.
        if (rec.module == "Maintenance" && Contains(rec.text, "HTTP GET Request: http://127.0.0.1:")) {
            EXPECT_EQ(2, rec.level);
            ++getLines;
        }
    }
    // The table has 17 cases, so 17 request lines are expected, no more and no fewer.
    EXPECT_EQ(static_cast<int>(sizeof(cases) / sizeof(cases[0])), getLines);
}

TEST_F(ServerTest, BackslashInRawPathIsRefused) {
    // A raw socket sends the backslash exactly as written in the request line.
    RawClient client(Port());
    ASSERT_TRUE(client.Send("GET /a\\b HTTP/1.1\r\nHost: x\r\n\r\n"));
    // Only the status line is looked at; 40 bytes are enough to hold " 403 ".
    EXPECT_TRUE(Contains(client.Read().substr(0, 40), " 403 "));
}

TEST_F(ServerTest, WsdlIsServedByteForByte) {
    // Url() already ends in a slash, so the query follows it directly.
    const HttpResult r = Curl({}, Url() + "?wsdl");
    ASSERT_EQ(200, r.status);
    EXPECT_TRUE(Contains(r.headers, "Content-Type: text/xml"));
    // The body must be byte-for-byte equal to the WSDL source file named by the build.
    EXPECT_EQ(ReadAll(ZEL_WSDL_SOURCE), r.body);
}

TEST_F(ServerTest, InfoPageShowsClientAndVersionAndEscapesHost) {
    // Sends a Host header that contains markup. The info page must show it escaped, and must show
    // the peer address and the service version.
    const HttpResult r = Curl({"-H", "Host: <b>evil</b>"}, Url() + "?info");
    ASSERT_EQ(200, r.status);
    EXPECT_TRUE(Contains(r.headers, "text/html"));
    EXPECT_TRUE(Contains(r.body, "<title>ZEL Maintenance Webservice</title>"));
    EXPECT_TRUE(Contains(r.body, "client agent IP=127.0.0.1<"));
    EXPECT_TRUE(Contains(r.body, "Maintenance Version=1.0.1.16<"));
    EXPECT_FALSE(Contains(r.body, "<b>evil")) << r.body;
    EXPECT_TRUE(Contains(r.body, "&lt;b&gt;evil")) << r.body;
}

// A GET goes through the same stop path as SOAP and logs the completion code 1000. Unlike a failed
// SOAP call, it must not fail the open jobs of the same client.
TEST_F(ServerTest, GetLogsStopAndTouchesNoJob) {
    const std::string id = NewId();
    CommandStatusPtr job = RegisterJob(id, "127.0.0.1", cs_running);
    ZelCore::testing::LogCapture log;
    ASSERT_EQ(200, Curl({}, Url() + "?info").status);
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(cs_running, StateOf(job));
    bool stopLine = false;
    for (const auto& rec : log.Records()) {
        // The flag is ORed over all records, so any single matching line is enough.
        stopLine |= rec.module == "Maintenance" && rec.level == 2 &&
                    Contains(rec.text, "completed with failure: 1000");
        // "jobs to failed" is the text logged when a client's jobs are failed; no record may
        // contain it here.
        EXPECT_FALSE(Contains(rec.text, "jobs to failed")) << rec.text;
    }
    EXPECT_TRUE(stopLine);
}

// ---- SOAP ----

struct SoapCase {
    // Label printed with any failure, so the failing case can be found in the table.
    const char* name;
    // 1 posts a SOAP 1.1 envelope and 2 posts a SOAP 1.2 one.
    int version;
    const char* body;
    // The table shows the mapping: a client error is 500 with faultcode Client in 1.1 but 400 with
    // Sender in 1.2 (nilsources11 against nilsources12), while a receiver error is 500 in both.
    int status;
    const char* expect;  // text the answer must contain
};

// Runs every operation and every error class against the live dispatcher, checking the status code
// and a telling piece of each answer.
TEST_F(ServerTest, SoapTable) {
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
        {"delete", 1, "<zel:LogDeleteCollectionRequest><LogFileName>a.zip</LogFileName></zel:LogDeleteCollectionRequest>",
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
        {"receiver12", 2, "<zel:LogCreateAndFetchCollectionRequest><Sources xsi:nil=\"true\"/>"
                          "<LogFilePath>x</LogFilePath></zel:LogCreateAndFetchCollectionRequest>",
         500, "<SOAP-ENV:Value>SOAP-ENV:Receiver</SOAP-ENV:Value>"},
        {"emptysources", 1, "<zel:LogCreateCollectionRequest><Sources/></zel:LogCreateCollectionRequest>", 500,
         "occurrence constraint violation in element 'Sources'"},
        {"missingname", 1, "<zel:LogDeleteCollectionRequest/>", 500, "occurrence constraint violation"},
        {"missingsources", 1, "<zel:LogCreateCollectionRequest/>", 500, "occurrence constraint violation"},
        {"unknownchild", 1,
         "<zel:LogDeleteCollectionRequest><LogFileName>a</LogFileName><Foo/></zel:LogDeleteCollectionRequest>",
         500, "tag name or namespace mismatch in element 'Foo'"},
    };
    // All cases share one server, so a case that left state behind could change the answers of
    // later ones.
    for (const SoapCase& c : cases) {
        const HttpResult r = PostSoap(Url(), c.body, c.version);
        EXPECT_EQ(c.status, r.status) << c.name << "\n" << r.body;
        EXPECT_TRUE(Contains(r.body, c.expect)) << c.name << "\n" << r.body;
        // A 1.2 answer must use the 1.2 content type and envelope namespace and the Code/Value
        // fault form, never the 1.1 faultcode element.
        if (c.version == 2) {
            EXPECT_TRUE(Contains(r.headers, "Content-Type: application/soap+xml")) << c.name;
            EXPECT_TRUE(Contains(r.body, "http://www.w3.org/2003/05/soap-envelope")) << c.name;
            EXPECT_FALSE(Contains(r.body, "faultcode")) << c.name;
        } else {
            // A 1.1 answer uses text/xml and must not mention the 1.2 envelope namespace anywhere.
            EXPECT_TRUE(Contains(r.headers, "Content-Type: text/xml")) << c.name;
            EXPECT_FALSE(Contains(r.body, "2003/05")) << c.name;
        }
    }
}

TEST_F(ServerTest, LogStatusOfAnEmptyTableIsNil) {
    {
        // The braces drop the write lock before the request is sent, so the server's request
        // thread can read the table.
        ZelCore::TWriteLockedPtr<CommandStatusList> list(CommandStatusList::GetInstance());
        list->Clear();
    }
    const HttpResult r = PostSoap(Url(), "<zel:LogStatusRequest/>");
    // An empty table is answered with a nil element, not with an empty list.
    EXPECT_TRUE(Contains(r.body, "xsi:nil=\"true\"")) << r.body;
}

// Three jobs separate the cases: an open job of the posting client, a finished job of the same
// client, and an open job of another address. Only the first may change.
TEST_F(ServerTest, UnknownOperationFailsTheClientsOpenJobs) {
    const std::string running = NewId(), finished = NewId(), other = NewId();
    CommandStatusPtr a = RegisterJob(running, "127.0.0.1", cs_running);
    CommandStatusPtr b = RegisterJob(finished, "127.0.0.1", cs_finished);
    CommandStatusPtr c = RegisterJob(other, "10.9.9.9", cs_running);
    ZelCore::testing::LogCapture log;
    // An unknown operation is answered with 500 and must fail the caller's open jobs.
    EXPECT_EQ(500, PostSoap(Url(), "<zel:FooRequest/>").status);
    ASSERT_TRUE(WaitIdle());
    // Waits for the request thread, so the failing of jobs has finished before states are checked.
    EXPECT_EQ(cs_failed, StateOf(a));
    // The error text is read through the pointer that RegisterJob returned.
    EXPECT_EQ("Client disconnected, Canceled job.", a->GetErrorDetails().toStdString());
    EXPECT_EQ(cs_finished, StateOf(b));
    EXPECT_EQ(cs_running, StateOf(c));
    bool noMethod = false, setFailed = false;
    for (const auto& rec : log.Records()) {
        // Both lines come from the "webservice : request" module: the completion code 13 and the
        // note that jobs were set to failed.
        noMethod |= rec.module == "webservice : request" && Contains(rec.text, "completed with failure: 13");
        setFailed |= rec.module == "webservice : request" && Contains(rec.text, "jobs to failed due to SOAP error.");
    }
    EXPECT_TRUE(noMethod);
    EXPECT_TRUE(setFailed);
}

// With "throw" as the path, the operation raises an exception. It must come back as a Server
// fault, the client's running job must end failed, and the service must still answer the next
// request.
TEST_F(ServerTest, ExceptionInAnOperationBecomesAFault) {
    CommandStatusPtr job = RegisterJob(NewId(), "127.0.0.1", cs_running);
    const HttpResult r = PostSoap(Url(),
                                  "<zel:LogCreateAndFetchCollectionRequest><Sources xsi:nil=\"true\"/>"
                                  "<LogFilePath>throw</LogFilePath></zel:LogCreateAndFetchCollectionRequest>");
    EXPECT_EQ(500, r.status);
    EXPECT_TRUE(Contains(r.body, "<faultcode>SOAP-ENV:Server</faultcode>")) << r.body;
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(cs_failed, StateOf(job));
    // The follow-up LogList request shows that the exception did not stop the dispatcher.
    EXPECT_EQ(200, PostSoap(Url(), "<zel:LogListRequest/>").status);
}

// Connections that send nothing and close must neither be logged as failed calls nor fail any job.
TEST_F(ServerTest, ConnectAndCloseIsQuiet) {
    CommandStatusPtr job = RegisterJob(NewId(), "127.0.0.1", cs_running);
    ZelCore::testing::LogCapture log;
    for (int i = 0; i < 3; ++i) {
        RawClient probe(Port());
        ASSERT_TRUE(probe.Connected());
        probe.Close();
    }
    // Gives the server time to accept the probes before WaitIdle. Otherwise WaitIdle could see
    // zero request threads before any had started.
    std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(cs_running, StateOf(job));
    for (const auto& rec : log.Records()) EXPECT_FALSE(Contains(rec.text, "jobs to failed")) << rec.text;
}

// ---- DIME ----

class DimeSizes : public ServerTest, public ::testing::WithParamInterface<size_t> {};

// Streams a file of each parameter size and checks the DIME framing, the options field, the
// payload bytes and the job that was recorded.
TEST_P(DimeSizes, AttachmentArrivesWholeAndJobFinishes) {
    const size_t size = GetParam();
    const std::string name = "c" + std::to_string(size) + ".zip";
    const std::string bytes = mFolder.Write(name, size);
    const std::string id = NewId();
    const HttpResult r = PostSoap(
        Url(),
        "<zel:LogFetchCollectionRequest><ClientPath>C:\\dest\\</ClientPath><LogFileName>" + name +
            "</LogFileName><Status><CommandID>" + id +
            "</CommandID><ClientIP>1.2.3.4</ClientIP><CommandType>ct_fetchlog</CommandType>"
            "<CommandStatus>cs_pending</CommandStatus><ProgressPercent>0</ProgressPercent>"
            "<FinishedPhases>0</FinishedPhases></Status></zel:LogFetchCollectionRequest>");
    ASSERT_EQ(200, r.status) << r.body.substr(0, 400);
    EXPECT_TRUE(Contains(r.headers, "Content-Type: application/dime"));

    // Record parsing keeps each record's flags; reassembly joins continued records into whole
    // payloads, and exactly two must come out: the envelope and the file.
    const auto records = ParseDimeRecords(r.body);
    const auto payloads = ReassembleDime(records);
    ASSERT_EQ(2u, payloads.size());
    for (const auto& rec : records) EXPECT_EQ(1, rec.version);
    // Message begin is set only on the first record and message end only on the last, as one DIME
    // message requires.
    EXPECT_TRUE(records.front().mb);
    EXPECT_TRUE(records.back().me);
    for (size_t i = 1; i < records.size(); ++i) EXPECT_FALSE(records[i].mb);
    for (size_t i = 0; i + 1 < records.size(); ++i) EXPECT_FALSE(records[i].me);

    const DimePayload& envelope = payloads[0];
    EXPECT_EQ(2, envelope.records[0].tnf);  // absolute URI
    EXPECT_EQ("http://schemas.xmlsoap.org/soap/envelope/", envelope.type);
    const DimePayload& attachment = payloads[1];
    EXPECT_EQ(1, attachment.records[0].tnf);  // media type
    EXPECT_EQ("application/zip", attachment.type);
    // The attachment id must parse as a UUID, and the envelope must point to it with an href.
    EXPECT_FALSE(QUuid(QString::fromLatin1(attachment.id.c_str())).isNull()) << attachment.id;
    EXPECT_TRUE(Contains(envelope.data, "<LogFile href=\"" + attachment.id + "\"")) << envelope.data;
    const std::string destination = "C:\\dest\\" + name;
    // The options field holds two zero bytes, then the path length as a 16-bit big-endian number,
    // then the path. For "C:\dest\c1.zip" (14 characters), that is 0, 0, 0, 14 and the path: 18
    // bytes in all.
    ASSERT_EQ(4 + destination.size(), attachment.options.size());
    EXPECT_EQ(0, attachment.options[0]);
    EXPECT_EQ(0, attachment.options[1]);
    EXPECT_EQ(destination.size(), static_cast<size_t>(static_cast<unsigned char>(attachment.options[2]) << 8 |
                                                      static_cast<unsigned char>(attachment.options[3])));
    EXPECT_EQ(destination, attachment.options.substr(4));
    // A plain == check is used, so a failure does not print megabytes of payload.
    EXPECT_TRUE(attachment.data == bytes) << "payload differs from the file";

    // The job is read only once the request thread is gone, because it is marked finished at the
    // end of the stream.
    ASSERT_TRUE(WaitIdle());
    ZelCore::TReadLockedPtr<CommandStatusList> list(CommandStatusList::GetInstance());
    CommandStatusPtr job = list->Find(QString::fromLatin1(id.c_str()));
    ASSERT_TRUE(job);
    EXPECT_EQ(cs_finished, job->GetCommandState());
    EXPECT_DOUBLE_EQ(100, job->GetProgressPercent());
    EXPECT_EQ("127.0.0.1", job->GetClientIp().toStdString());
    EXPECT_EQ("Finished streaming of file", job->GetProgressDetails().toStdString());
}

// Sizes run from one byte to just over 3 MiB and include neighbouring values such as 2047/2048 and
// 3 MiB/3 MiB+17, so lengths at and beside round values are both streamed.
INSTANTIATE_TEST_SUITE_P(Sizes, DimeSizes,
                         ::testing::Values(size_t{1}, size_t{2047}, size_t{2048}, size_t{2500},
                                           size_t{4096}, size_t{3u << 20}, size_t{(3u << 20) + 17}));

// HTTP/1.0 has no chunked transfer, so the attachment is refused with a 1.1 fault before any DIME
// is sent.
TEST_F(ServerTest, Http10ClientIsRefusedForAttachments) {
    mFolder.Write("a.zip", 5000);
    const HttpResult r = PostSoap(Url(),
                                  "<zel:LogFetchCollectionRequest><ClientPath>c</ClientPath>"
                                  "<LogFileName>a.zip</LogFileName></zel:LogFetchCollectionRequest>",
                                  1, {"--http1.0"});
    EXPECT_EQ(500, r.status);
    EXPECT_TRUE(Contains(r.body, "we enforce chunking IO.")) << r.body;
    EXPECT_TRUE(Contains(r.headers, "text/xml"));
    // The refusal must not leave a request thread running.
    ASSERT_TRUE(WaitIdle());
}

// Aborting mid-stream must fail the job named in the Status element and leave its progress below
// 100 with error details.
TEST_F(ServerTest, ClientAbortingMidStreamLeavesTheJobFailed) {
    // Large enough that the kernel buffers cannot take it all at once.
    const std::string path = mFolder.Path() + "/big.zip";
    {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // ftruncate makes a 512 MiB file without writing its blocks, so the stream is far longer
        // than the socket buffers can hold.
        ASSERT_EQ(0, ::ftruncate(fd, 512L << 20));
        ::close(fd);
    }
    const std::string id = NewId();
    RawClient client(Port());
    ASSERT_TRUE(client.Send(HttpPost(
        Port(), SoapEnvelope("<zel:LogFetchCollectionRequest><ClientPath>c</ClientPath><LogFileName>big.zip"
                             "</LogFileName><Status><CommandID>" + id +
                                 "</CommandID><ClientIP>x</ClientIP><CommandType>ct_fetchlog</CommandType>"
                                 "<CommandStatus>cs_running</CommandStatus><ProgressPercent>0</ProgressPercent>"
                                 "<FinishedPhases>0</FinishedPhases></Status></zel:LogFetchCollectionRequest>",
                             1))));
    // At least 200000 bytes must arrive first, so the abort falls while the stream is under way
    // and not before it starts.
    EXPECT_GE(client.Read(200000).size(), 200000u);
    client.Abort();
    // Allows a longer wait, because the server only notices the drop on its next failing write.
    ASSERT_TRUE(WaitIdle(10000ms));
    ZelCore::TReadLockedPtr<CommandStatusList> list(CommandStatusList::GetInstance());
    CommandStatusPtr job = list->Find(QString::fromLatin1(id.c_str()));
    ASSERT_TRUE(job);
    EXPECT_EQ(cs_failed, job->GetCommandState());
    EXPECT_LT(job->GetProgressPercent(), 100);
    EXPECT_FALSE(job->GetErrorDetails().isEmpty());
}

// ---- requests that cannot be read ----

std::string RawPost(const std::string& body, const char* contentType = "text/xml; charset=utf-8") {
    // The Content-Length always equals the body's size; any Host value will do, because the server
    // is reached by port.
    return "POST / HTTP/1.1\r\nHost: x\r\nContent-Type: " + std::string(contentType) +
           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// The caller supplies the chunk framing itself, so broken framing can be sent on purpose.
std::string RawChunked(const std::string& chunks) {
    return "POST / HTTP/1.1\r\nHost: x\r\nContent-Type: text/xml\r\nTransfer-Encoding: chunked\r\n\r\n" +
           chunks;
}

// Chunk sizes in lower-case hex: 255 gives "ff" and 4096 gives "1000".
std::string Hex(size_t n) {
    char text[32];
    std::snprintf(text, sizeof(text), "%zx", n);
    return text;
}

// atoi stops at the space after the code, so "HTTP/1.1 503 Service Unavailable" gives 503. A reply
// that does not begin with an HTTP/1.1 status line, such as an empty read after a silent close,
// gives 0 and fails the checks on 400 and above.
int StatusOf(const std::string& reply) {
    return reply.compare(0, 9, "HTTP/1.1 ") == 0 ? std::atoi(reply.c_str() + 9) : 0;
}

// Threads, descriptors and resident memory of this process, taken when the
// server is idle, to compare a test's end with its start.
struct Figures {
    // The comma operator runs WaitIdle before ThreadCount, and members are set up in declaration
    // order, so all three figures are taken after the server is idle. WaitIdle's result is not
    // checked here.
    Figures() : threads((WaitIdle(), ThreadCount())), descriptors(DescriptorCount()), memoryKiB(ResidentKiB()) {}
    int threads;
    int descriptors;
    long memoryKiB;
};

// Waits (bounded) until the server is idle and the figures are back at
// `start`, and checks them. The service hands freed memory back when it
// becomes idle; `busyKiB` is the figure measured under load, for the record.
void ExpectBackAt(const Figures& start, const char* load, long busyKiB) {
    // 8 MiB of resident memory may stay behind without failing the test.
    const long kMemorySlackKiB = 8 * 1024;
    ASSERT_TRUE(WaitIdle(10000ms));
    // Tries for up to 400 passes of 5 ms, plus the time taken to measure, for exiting threads and
    // returned memory to settle, and stops early once all three figures are back.
    for (int i = 0; i < 400; ++i) {
        const Figures now;
        if (now.threads == start.threads && now.descriptors == start.descriptors &&
            now.memoryKiB - start.memoryKiB < kMemorySlackKiB)
            break;
        std::this_thread::sleep_for(5ms);
    }
    // The checks use a fresh measurement, so a failure reports the figures as they stand at the
    // end, tagged with `load`.
    const Figures end;
    EXPECT_EQ(start.threads, end.threads) << load;
    EXPECT_EQ(start.descriptors, end.descriptors) << load;
#if !defined(__SANITIZE_ADDRESS__)
    // The sanitizer's allocator keeps freed memory in quarantine.
    EXPECT_LT(end.memoryKiB - start.memoryKiB, kMemorySlackKiB) << load;
#endif
    // The figure under load is printed only when the caller measured one.
    if (busyKiB > 0)
        std::printf("memory: %ld KiB before, %ld KiB with %s, %ld KiB after\n", start.memoryKiB, busyKiB,
                    load, end.memoryKiB);
}

struct MalformedCase {
    const char* name;
    std::string request;
    // Set for requests whose end is only known when the client closes: an unterminated chunked
    // body, or a body shorter than its Content-Length.
    bool halfClose;  // the client ends its side after sending
    // False for framing errors such as a chunk size of -1, which are answered with a bare HTTP
    // status.
    bool fault;      // answered with a SOAP fault (else a bare status)
    int version;     // SOAP version of the fault
};

// Every request that cannot be read as SOAP gets an answer at once, never a
// silent close or a wait for the receive time-out.
TEST_F(ServerTest, MalformedRequestsAreAnsweredAtOnce) {
    // Taken before any case runs, so ExpectBackAt can show that none of the refusals held a
    // thread, a descriptor or memory.
    const Figures figures;
    const std::string env11 = SoapEnvelope("", 1);
    // A well-formed 1.1 envelope cut after the Body's opening, ending in a half-written tag.
    const std::string cut11 = env11.substr(0, env11.find("</SOAP-ENV:Body>")) + "<x";
    const std::string env12 = SoapEnvelope("", 2);
    // The same cut for SOAP 1.2; its case is sent as application/soap+xml so that the fault comes
    // back in 1.2 form.
    const std::string cut12 = env12.substr(0, env12.find("</SOAP-ENV:Body>")) + "<zel:LogListRequest";
    const std::string cutOperation =
        env11.substr(0, env11.find("</SOAP-ENV:Body>")) + "<zel:LogDeleteCollectionRequest><LogFileName>a";
    // A known operation inside an envelope of a foreign namespace must be refused as a client
    // fault, not dispatched.
    const std::string otherNs =
        "<e:Envelope xmlns:e=\"urn:other\"><e:Body><zel:LogListRequest "
        "xmlns:zel=\"http://www.zel.com/zelmaintenance.xsd\"/></e:Body></e:Envelope>";
    // "body 10 short" builds headers that count ten padding bytes, then cuts the request to the
    // length of the unpadded one, so the header promises ten bytes that never arrive.
    const MalformedCase cases[] = {
        {"not xml", RawPost("hello world"), false, true, 1},
        {"open element", RawPost("<a>"), false, true, 1},
        {"mismatched", RawPost("<a></b>"), false, true, 1},
        {"declaration", RawPost("<?xml version='1.0'?><x/>"), false, true, 1},
        {"cut tag", RawPost("<not-xml"), false, true, 1},
        {"cut in body", RawPost(cut11), false, true, 1},
        {"cut in operation", RawPost(cutOperation), false, true, 1},
        {"cut 1.2", RawPost(cut12, "application/soap+xml; charset=utf-8"), false, true, 2},
        {"not xml 1.2", RawPost("hello world", "application/soap+xml"), false, true, 2},
        {"unknown namespace", RawPost(otherNs), false, true, 1},
        {"chunk size -1", RawChunked("-1\r\n<a/>\r\n"), false, false, 0},
        {"chunked cut xml", RawChunked(Hex(cut11.size()) + "\r\n" + cut11 + "\r\n0\r\n\r\n"), false, true, 1},
        {"chunked no last chunk", RawChunked(Hex(env11.size()) + "\r\n" + env11 + "\r\n"), true, false, 0},
        {"body 10 short", RawPost(env11 + std::string(10, ' ')).substr(0, RawPost(env11).size()), true,
         false, 0},
    };
    for (const MalformedCase& c : cases) {
        RawClient client(Port());
        // The read timeout of 3 s is longer than the 1 s allowed, so a server that waits for its
        // receive time-out shows up as slow, not as an empty read.
        client.SetReadTimeout(3000);
        const auto start = std::chrono::steady_clock::now();
        ASSERT_TRUE(client.Send(c.request)) << c.name;
        if (c.halfClose) client.ShutdownWrite();
        const std::string reply = client.Read();
        // Every case must be answered within a second of being sent.
        EXPECT_LT(std::chrono::steady_clock::now() - start, 1s) << c.name;
        const int status = StatusOf(reply);
        EXPECT_GE(status, 400) << c.name << "\n" << reply;
        EXPECT_LE(status, 599) << c.name;
        if (c.fault) {
            EXPECT_TRUE(Contains(reply, "<SOAP-ENV:Fault>")) << c.name << "\n" << reply;
            // A 1.2 client fault is 400 with Sender and the 1.2 namespace; a 1.1 one keeps the
            // faultcode Client.
            if (c.version == 2) {
                EXPECT_EQ(400, status) << c.name;
                EXPECT_TRUE(Contains(reply, "<SOAP-ENV:Value>SOAP-ENV:Sender</SOAP-ENV:Value>")) << reply;
                EXPECT_TRUE(Contains(reply, "http://www.w3.org/2003/05/soap-envelope")) << reply;
            } else {
                EXPECT_TRUE(Contains(reply, "<faultcode>SOAP-ENV:Client</faultcode>")) << c.name << reply;
            }
        }
    }
    ExpectBackAt(figures, "malformed requests", 0);
}

// A request that fails before its operation is known leaves the client's
// jobs alone.
TEST_F(ServerTest, UnreadableRequestTouchesNoJob) {
    // The three requests fail while being read: the body is not XML, the chunk size "zz" is not
    // hex, and the third carries a 100 KiB body. In each case the operation is never known.
    CommandStatusPtr job = RegisterJob(NewId(), "127.0.0.1", cs_running);
    for (const std::string& request :
         {RawPost("hello world"), RawChunked("zz\r\n"), RawPost(std::string(100u << 10, 'a'))}) {
        RawClient client(Port());
        client.Send(request);
        // Each must get an error status, unlike a silent close.
        EXPECT_GE(StatusOf(client.Read()), 400);
    }
    ASSERT_TRUE(WaitIdle());
    // Unlike an unknown operation, none of these fails the client's open job.
    EXPECT_EQ(cs_running, StateOf(job));
}

// Bytes trickled in keep a connection no longer than the request deadline.
TEST_F(ServerTest, DripFedRequestIsCutOffAtTheDeadline) {
    const Figures figures;
    // Shortens the deadline to 1.5 s so the test runs quickly; the default is restored at the end.
    MaintenanceWorker::SetRequestDeadline(1500ms);
    const std::string request = HttpPost(Port(), SoapEnvelope("<zel:LogListRequest/>", 1));
    // "head" sends nothing at first and drips the whole request; "body short" sends all but the
    // last ten bytes at once and then sends nothing more, so the body never completes.
    struct Drip {
        const char* name;
        std::string sent;  // sent at once; then one byte every 100 ms
        std::string dripped;
    } drips[] = {
        {"head", "", request},
        {"body short", request.substr(0, request.size() - 10), ""},
    };
    for (const Drip& d : drips) {
        RawClient client(Port());
        const auto start = std::chrono::steady_clock::now();
        ASSERT_TRUE(client.Send(d.sent)) << d.name;
        std::string reply;
        // Each pass sends the next byte, if any is left, then waits up to 100 ms for one byte of
        // reply. The loop ends at the first reply byte or after 5 s.
        for (size_t i = 0; reply.empty() && std::chrono::steady_clock::now() - start < 5s; ++i) {
            if (i < d.dripped.size()) client.Send(d.dripped.substr(i, 1));
            client.SetReadTimeout(100);
            reply = client.Read(1);
        }
        client.SetReadTimeout(1000);
        // Reads the rest of the reply once its first byte has arrived.
        reply += client.Read();
        const auto elapsed = std::chrono::steady_clock::now() - start;
        // 408 between 1.4 s and 2.5 s shows that the deadline runs from the start of the
        // connection and is not renewed by each byte that arrives.
        EXPECT_EQ(408, StatusOf(reply)) << d.name << "\n" << reply;
        EXPECT_GE(elapsed, 1400ms) << d.name;
        EXPECT_LT(elapsed, 2500ms) << d.name;
    }
    // Restores the default deadline, so later tests see the normal value.
    MaintenanceWorker::SetRequestDeadline(std::chrono::seconds(MaintenanceWorker::kRequestDeadlineSeconds));
    ExpectBackAt(figures, "drip-fed requests", 0);
}

// The runtime's attribute parsing grows faster than linearly: the largest
// request the limit lets in must still be cheap.
TEST_F(ServerTest, WorstRequestWithinTheLimitIsCheap) {
    // Keeps the envelope only up to and including "<zel:LogListRequest " (20 characters), so the
    // attributes follow the element name and the tail closes the element, the Body and the
    // Envelope.
    const std::string prefix = SoapEnvelope("<zel:LogListRequest ", 1);
    const std::string head = prefix.substr(0, prefix.find("<zel:LogListRequest ") + 20);
    const std::string tail = "/></SOAP-ENV:Body></SOAP-ENV:Envelope>";
    std::string attributes;
    // Adds empty attributes "a0=\"\" " (6 bytes), "a1=\"\" " and so on, up to "a10=\"\" " (7
    // bytes) and beyond, until one more would push the envelope past kMaxRequestBytes.
    for (int i = 0;; ++i) {
        const std::string one = "a" + std::to_string(i) + "=\"\" ";
        if (head.size() + attributes.size() + one.size() + tail.size() > MaintenanceWorker::kMaxRequestBytes)
            break;
        attributes += one;
    }
    const std::string envelope = head + attributes + tail;
    // Process CPU time counts the server's threads in this process and ignores time spent waiting
    // on sockets.
    timespec before{}, after{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &before);
    RawClient client(Port());
    ASSERT_TRUE(client.Send(HttpPost(Port(), envelope)));
    EXPECT_EQ(200, StatusOf(client.Read()));
    // Waits for the request thread to finish, so all of its parsing work is inside the
    // measurement.
    ASSERT_TRUE(WaitIdle());
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &after);
    const double seconds = (after.tv_sec - before.tv_sec) + (after.tv_nsec - before.tv_nsec) / 1e9;
    std::printf("worst request: %zu bytes, CPU %.3f s\n", envelope.size(), seconds);
#if defined(__SANITIZE_ADDRESS__)
    EXPECT_LT(seconds, 5.0);
#else
    EXPECT_LT(seconds, 1.0);
#endif
}

// Requests served at once are limited over all client addresses: beyond
// that a connection is answered 503 at once, and everything held is given
// back afterwards.
TEST_F(ServerTest, ServerWideLimitAnswers503) {
    // Holds exactly kMaxRequests connections, then shows that one more is answered 503 at once and
    // that everything held is given back when they close.
    const Figures figures;
    const int limit = MaintenanceWorker::kMaxRequests;
    const int perClient = MaintenanceWorker::kMaxConnectionsPerClient;
    std::vector<std::unique_ptr<RawClient>> held;
    for (int i = 0; i < limit; ++i) {
        const std::string from = "127.0.1." + std::to_string(1 + i / perClient);
        held.emplace_back(new RawClient(Port(), from.c_str()));
        ASSERT_TRUE(held.back()->Connected()) << i;
        // Half a request line keeps each connection's thread waiting for the rest.
        held.back()->Send("POST / HTTP/1.1\r\n");  // half a request
    }
    // Waits up to 5 s for every held connection to be counted as active.
    for (int i = 0; i < 500 && MaintenanceWorker::ActiveRequests() < limit; ++i)
        std::this_thread::sleep_for(10ms);
    ASSERT_EQ(limit, MaintenanceWorker::ActiveRequests());
    const long busyMemory = ResidentKiB();

    // Comes from another address again, so the 503 can only come from the server-wide limit.
    RawClient extra(Port(), "127.0.2.1");
    const auto start = std::chrono::steady_clock::now();
    extra.Send(HttpPost(Port(), SoapEnvelope("<zel:LogListRequest/>", 1)));
    EXPECT_EQ(503, StatusOf(extra.Read()));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    // The refused connection is never counted as an active request.
    EXPECT_EQ(limit, MaintenanceWorker::ActiveRequests());
    extra.Close();

    held.clear();
    ExpectBackAt(figures, "256 requests held", busyMemory);
    // Once the held connections are gone, an ordinary request is served again.
    EXPECT_EQ(200, PostSoap(Url(), "<zel:LogListRequest/>").status);
}

// ---- downloads at once ----

std::string FetchRequest(int port, const std::string& name) {
    return HttpPost(port, SoapEnvelope("<zel:LogFetchCollectionRequest><ClientPath>c</ClientPath><LogFileName>" +
                                           name + "</LogFileName></zel:LogFetchCollectionRequest>",
                                       1));
}

// Each running download holds buffers and a thread for as long as its client
// takes: only so many run at once, the next waits for a place, bounded.
TEST_F(ServerTest, DownloadsBeyondTheLimitWaitForAPlace) {
    using zelwsstreaming::DownloadSlot;
    const Figures figures;
    const std::string path = mFolder.Path() + "/big.zip";
    {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // A sparse 256 MiB file, long enough that none of the downloads can finish into the socket
        // buffers.
        ASSERT_EQ(0, ::ftruncate(fd, 256L << 20));
        ::close(fd);
    }
    const int limit = DownloadSlot::kDefaultLimit;
    // Clients that never read: their downloads stall with full buffers.
    std::vector<std::unique_ptr<RawClient>> stalled;
    for (int i = 0; i < limit; ++i) {
        stalled.emplace_back(new RawClient(Port()));
        ASSERT_TRUE(stalled.back()->Send(FetchRequest(Port(), "big.zip")));
    }
    // Waits up to 5 s until every place is taken.
    for (int i = 0; i < 500 && DownloadSlot::InUse() < limit; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_EQ(limit, DownloadSlot::InUse());
    // Lets the stalled downloads fill their buffers, so the memory figure reflects a full load.
    std::this_thread::sleep_for(300ms);
    const long busyMemory = ResidentKiB();

    // With a 500 ms wait, the next fetch must give up after about that long; the 450 ms check
    // leaves room for timing.
    DownloadSlot::SetWait(500ms);
    const auto start = std::chrono::steady_clock::now();
    const HttpResult refused = PostSoap(Url(),
                                        "<zel:LogFetchCollectionRequest><ClientPath>c</ClientPath>"
                                        "<LogFileName>big.zip</LogFileName></zel:LogFetchCollectionRequest>");
    EXPECT_GE(std::chrono::steady_clock::now() - start, 450ms);
    EXPECT_EQ(500, refused.status);
    EXPECT_TRUE(Contains(refused.body, "too many downloads")) << refused.body;

    // A waiting download starts as soon as a place comes free.
    DownloadSlot::SetWait(10s);
    RawClient waiting(Port());
    ASSERT_TRUE(waiting.Send(FetchRequest(Port(), "big.zip")));
    waiting.SetReadTimeout(300);
    // Nothing must arrive within 300 ms, because the fetch is still queued.
    EXPECT_EQ("", waiting.Read(1));
    // Aborting one stalled client frees its place, and the waiting fetch must then start with 200
    // OK.
    stalled.front()->Abort();
    waiting.SetReadTimeout(5000);
    EXPECT_TRUE(Contains(waiting.Read(20), "200 OK"));
    EXPECT_LE(DownloadSlot::InUse(), limit);

    waiting.Abort();
    stalled.clear();
    ExpectBackAt(figures, "16 stalled downloads", busyMemory);
    // Restores the default wait, so later tests see the normal value.
    DownloadSlot::SetWait(std::chrono::seconds(DownloadSlot::kDefaultWaitSeconds));
    // Every place must be released once all the clients are gone.
    EXPECT_EQ(0, DownloadSlot::InUse());
}

// ---- load, threads, descriptors ----

TEST_F(ServerTest, ManyRequestsLeaveNoThreadOrDescriptorBehind) {
    // The baseline counts are taken only after the server is idle.
    ASSERT_TRUE(WaitIdle());
    const int threads = ThreadCount();
    const int descriptors = DescriptorCount();
    const std::string request = HttpPost(Port(), SoapEnvelope("<zel:ServiceFetchInformationRequest/>", 1));
    // 200 requests in a row, each on its own connection, then 50 at once.
    for (int i = 0; i < 200; ++i) {
        RawClient client(Port());
        ASSERT_TRUE(client.Send(request));
        ASSERT_TRUE(Contains(client.Read().substr(0, 20), "200 OK")) << i;
    }
    std::vector<std::thread> clients;
    // The counter is atomic because each client lambda runs on its own thread.
    std::atomic<int> ok{0};
    for (int i = 0; i < 50; ++i) {
        clients.emplace_back([&] {
            RawClient client(Port());
            // A client counts as successful only if its whole answer contains the harness name.
            if (client.Send(request) && Contains(client.Read(), "<Name>harness</Name>")) ok.fetch_add(1);
        });
    }
    for (auto& t : clients) t.join();
    EXPECT_EQ(50, ok.load());
    ASSERT_TRUE(WaitIdle());
    // Detached threads finish a moment after their counter dropped.
    for (int i = 0; i < 200 && ThreadCount() != threads; ++i) std::this_thread::sleep_for(5ms);
    EXPECT_EQ(threads, ThreadCount());
    EXPECT_EQ(descriptors, DescriptorCount());
}

// A client must not make the service hold an arbitrarily large request in
// memory; requests of ordinary size still pass.
TEST_F(ServerTest, OversizedRequestIsRefused) {
    // Builds a delete request whose file name is `nameLength` bytes long, so the request size can
    // be set directly.
    const auto deleteRequest = [&](size_t nameLength) {
        return HttpPost(Port(), SoapEnvelope("<zel:LogDeleteCollectionRequest><LogFileName>" +
                                                 std::string(nameLength, 'a') +
                                                 "</LogFileName></zel:LogDeleteCollectionRequest>",
                                             1));
    };
    // Both sizes must be refused with 413; 60 KiB passes below, so the limit lies between a 60 KiB
    // name and a 66 KiB one.
    for (const size_t length : {size_t{8u << 20}, size_t{66u << 10}}) {
        RawClient client(Port());
        client.Send(deleteRequest(length));
        EXPECT_TRUE(Contains(client.Read().substr(0, 40), " 413 ")) << length;
    }
    RawClient client(Port());
    ASSERT_TRUE(client.Send(deleteRequest(60u << 10)));
    EXPECT_TRUE(Contains(client.Read().substr(0, 20), "200 OK"));
    // Near the limit also in one large chunk, and after an interim answer.
    const std::string nearLimit = "<zel:LogDeleteCollectionRequest><LogFileName>" + std::string(60u << 10, 'a') +
                                  "</LogFileName></zel:LogDeleteCollectionRequest>";
    // A chunked body gives no length up front and must still pass near the limit; so must a body
    // sent after the interim answer that Expect: 100-continue calls for.
    EXPECT_EQ(200, PostSoap(Url(), nearLimit, 1, {"-H", "Transfer-Encoding: chunked"}).status);
    EXPECT_EQ(200, PostSoap(Url(), nearLimit, 1, {"-H", "Expect: 100-continue"}).status);
    ASSERT_TRUE(WaitIdle());
}

// Idle connections each hold a thread and a descriptor: one client address
// may hold only so many, and other clients are still served meanwhile.
TEST_F(ServerTest, OneClientCannotTakeEveryConnection) {
    ASSERT_TRUE(WaitIdle());
    const int limit = MaintenanceWorker::kMaxConnectionsPerClient;
    std::vector<std::unique_ptr<RawClient>> idle;
    for (int i = 0; i < limit; ++i) {
        idle.emplace_back(new RawClient(Port()));
        ASSERT_TRUE(idle.back()->Connected());
    }
    for (int i = 0; i < 500 && MaintenanceWorker::ActiveRequests() < limit; ++i)
        std::this_thread::sleep_for(10ms);
    ASSERT_EQ(limit, MaintenanceWorker::ActiveRequests());

    // The extra connection sends nothing; the 503 must come unprompted.
    RawClient extra(Port());
    ASSERT_TRUE(extra.Connected());
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(Contains(extra.Read(), "HTTP/1.1 503 "));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    // The refused connection is not added to the count.
    EXPECT_EQ(limit, MaintenanceWorker::ActiveRequests());

    EXPECT_EQ(200, PostSoap(Url(), "<zel:ServiceFetchInformationRequest/>", 1,
                            {"--interface", "127.0.0.2"})
                       .status);

    // Once the idle connections close, the same address is served again.
    idle.clear();
    ASSERT_TRUE(WaitIdle());
    RawClient again(Port());
    ASSERT_TRUE(again.Send(HttpPost(Port(), SoapEnvelope("<zel:ServiceFetchInformationRequest/>", 1))));
    EXPECT_TRUE(Contains(again.Read().substr(0, 20), "200 OK"));
}

// ---- loop life cycle ----

TEST(ServerLifeCycle, TakenPortEndsTheLoopAndLogs) {
    // Binding to port 0 lets the kernel choose a free loopback port, and getsockname reads which
    // one it chose.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(0, ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)));
    ASSERT_EQ(0, ::listen(fd, 1));
    socklen_t length = sizeof(address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);

    ZelCore::testing::LogCapture log;
    // The worker targets the port that is already taken, so its bind fails.
    MaintenanceWorker worker(nullptr, ntohs(address.sin_port), "127.0.0.1");
    bool finished = false;
    // SlotDoWork runs on this thread, so the signal reaches the lambda directly, before SlotDoWork
    // returns.
    QObject::connect(&worker, &MaintenanceWorker::SigWorkFinished, [&] { finished = true; });
    const auto start = std::chrono::steady_clock::now();
    // Must return within 2 s, logging the failed bind at level 1 and "Timeout reached!".
    worker.SlotDoWork();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    EXPECT_TRUE(finished);
    ::close(fd);
    bool bindLine = false, timeoutLine = false;
    for (const auto& rec : log.Records()) {
        bindLine |= rec.level == 1 && rec.module == "webservice : startup" &&
                    rec.text == "Socket connection failed -1";
        timeoutLine |= rec.module == "webservice : request-init" && rec.text == "Timeout reached!";
    }
    EXPECT_TRUE(bindLine);
    EXPECT_TRUE(timeoutLine);
}

TEST(ServerLifeCycle, StopEndsTheLoopPromptlyEvenWithASilentClient) {
    TestServer server;
    // Shortens the drain time-out, so Stop does not wait long for the silent connection.
    server.Worker().SetDrainTimeout(1);
    RawClient silent(server.Port());
    ASSERT_TRUE(silent.Connected());
    std::this_thread::sleep_for(50ms);
    const auto start = std::chrono::steady_clock::now();
    // The client never sends anything, yet Stop must return within 3.5 s.
    server.Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3500ms);
    // After Stop, the port refuses connections.
    RawClient late(server.Port());
    EXPECT_FALSE(late.Connected());
    silent.Close();
    // The silent connection's thread must also end once the client closes.
    EXPECT_TRUE(WaitIdle());
}

TEST(ServerLifeCycle, IdleStopTakesUnderASecondAndFreesThePort) {
    int port;
    {
        TestServer server;
        port = server.Port();
        const auto start = std::chrono::steady_clock::now();
        server.Stop();
        // With no connections open, Stop must finish within 1.5 s.
        EXPECT_LT(std::chrono::steady_clock::now() - start, 1500ms);
    }
    // Binds the same port again at once, showing that the first server released it.
    TestServer again(&HarnessService::Create, port);
    EXPECT_EQ(port, again.Port());
}

// Out of descriptors, accept fails at once on every pass: the loop must back
// off instead of spinning and flooding the log.
TEST_F(ServerTest, FailingAcceptBacksOff) {
    ASSERT_TRUE(WaitIdle());
    // Nothing below may need a descriptor while the limit is tight (the
    // sanitizers' own checks do), so the port is looked up first.
    const int port = Port();
    rlimit saved{};
    ASSERT_EQ(0, ::getrlimit(RLIMIT_NOFILE, &saved));
    // dup returns the lowest free descriptor; closing it again leaves the number known.
    const int lowest = ::dup(0);
    ::close(lowest);
    ZelCore::testing::LogCapture log;
    rlimit tight = saved;
    // Setting the limit to lowest+1 leaves one free descriptor. The client's socket takes it, so
    // the server's accept fails for lack of one.
    tight.rlim_cur = static_cast<rlim_t>(lowest) + 1;  // room for the client's socket only
    ASSERT_EQ(0, ::setrlimit(RLIMIT_NOFILE, &tight));
    {
        // Client and server share this process, so they share the descriptor limit.
        RawClient client(port);
        const bool connected = client.Connected();
        std::this_thread::sleep_for(600ms);
        ::setrlimit(RLIMIT_NOFILE, &saved);
        ASSERT_TRUE(connected);
        int retries = 0;
        for (const auto& rec : log.Records())
            if (rec.module == "webservice : request-init" && rec.text == "Retry...") ++retries;
        // Over the 600 ms wait, the loop must retry at least once but no more than ten times,
        // which rules out a tight loop.
        EXPECT_GE(retries, 1);
        EXPECT_LE(retries, 10);
        // Served once descriptors are back.
        ASSERT_TRUE(client.Send(HttpPost(port, SoapEnvelope("<zel:LogListRequest/>", 1))));
        // The connection that waited is accepted and served once descriptors are back.
        EXPECT_TRUE(Contains(client.Read(), "systemlogs"));
    }
    ASSERT_TRUE(WaitIdle());
}

// The service binds every address (null host); the client address its jobs
// record must still be the dotted IPv4 text, never an IPv4-mapped IPv6 one.
// Runs itself again inside a private network namespace.
TEST(ServerAllAddresses, ClientAddressIsPlainIPv4) {
    // The parent process re-runs this test in a private network namespace and only checks that the
    // child exits with 0; the child skips this branch and runs the test body.
    if (!ZelCore::testing::IsNamespaceChild()) {
        std::string output;
        EXPECT_EQ(0, ZelCore::testing::RunSelfInNamespaces(ZelCore::testing::eNetworkNamespace,
                                                           "ServerAllAddresses.ClientAddressIsPlainIPv4", &output))
            << output;
        return;
    }
    TempFolder folder;
    HarnessService::SetFolder(folder.Path());
    TestServer server(&HarnessService::Create, 0, nullptr);
    ASSERT_NE(0, server.Port());
    const std::string id = NewId();
    PostSoap(server.Url(), "<zel:LogFetchCollectionRequest><ClientPath>c</ClientPath><LogFileName>x.zip"
                           "</LogFileName><Status><CommandID>" + id +
                               "</CommandID><ClientIP>9.9.9.9</ClientIP><CommandType>ct_fetchlog</CommandType>"
                               "<CommandStatus>cs_running</CommandStatus><ProgressPercent>0</ProgressPercent>"
                               "<FinishedPhases>0</FinishedPhases></Status></zel:LogFetchCollectionRequest>");
    ASSERT_TRUE(WaitIdle());
    ZelCore::TReadLockedPtr<CommandStatusList> list(CommandStatusList::GetInstance());
    CommandStatusPtr job = list->Find(QString::fromLatin1(id.c_str()));
    ASSERT_TRUE(job);
    // The recorded address must be the dotted text of the peer.
    EXPECT_EQ("127.0.0.1", job->GetClientIp().toStdString());
    const HttpResult info = Curl({}, server.Url() + "?info");
    EXPECT_TRUE(Contains(info.body, "client agent IP=127.0.0.1<")) << info.body;
}

TEST(HttpHelpers, EscapeAndDecode) {
    // Escapes all five characters: <, >, ", & and '.
    EXPECT_EQ("&lt;a href=&quot;x&quot;&gt;&amp;&#39;", HtmlEscape("<a href=\"x\">&'"));
    // Hex digits are decoded in either case, and only once: "%2F%2e%2E/x" gives "/" then ".." then
    // "/x".
    EXPECT_EQ("/../x", PercentDecode("%2F%2e%2E/x"));
    // Sequences that are not valid hex, or are cut short at the end, are kept as they are.
    EXPECT_EQ("%zz%4", PercentDecode("%zz%4"));
}

}  // namespace
}  // namespace testing
}  // namespace zelmaintenance

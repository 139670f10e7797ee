// The nine operations through the real server on loopback, with curl,
// unzip, Python's zipfile and zeep as the peers.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>

#include <fstream>
#include <functional>
#include <memory>
#include <thread>

#include "soapplugins/env/SoapContext.h"
#include "zelmaintenance/CommandStatus.h"
#include "zelmaintenanceServiceService.h"
#include "zelmaintenance/tests/service/FixtureRoots.h"
#include "zelmaintenance/service/MaintenanceWorker.h"
#include "zelmaintenance/service/WebserviceMethodsCommon.h"
#include "zelcore/testing/PublishedRecords.h"

namespace zelmaintenance {
namespace {

// Folder the service lists, fetches from and deletes in. It keeps its trailing slash because
// Collections() and the asserts join file names straight onto it; the read-only test strips the
// slash with substr before remounting.
const std::string kCollections = "/var/opt/ZEL/MaintenanceServer/";
// Post wraps every body between this SOAP 1.1 head and kEnvelopeTail, so the bodies the tests pass
// in start at the operation element and use the zel prefix declared here.
const char kEnvelopeHead[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
    "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" "
    "xmlns:zel=\"http://www.zel.com/zelmaintenance.xsd\"><SOAP-ENV:Body>";
const char kEnvelopeTail[] = "</SOAP-ENV:Body></SOAP-ENV:Envelope>";

std::string Status(const std::string& id, const std::string& type) {
    return "<Status><CommandID>" + id + "</CommandID><ClientIP>1.2.3.4</ClientIP><CommandType>" + type +
           "</CommandType><CommandStatus>cs_pending</CommandStatus><ProgressPercent>0</ProgressPercent>"
           "<FinishedPhases>0</FinishedPhases></Status>";
}

// One Source per key with an empty start time and zero duration, so only Type tells the service
// what to gather. For example, Sources({"systemlogs"}) yields a single Source whose Type is
// systemlogs, and an empty list yields "<Sources></Sources>".
std::string Sources(std::initializer_list<const char*> keys) {
    std::string s = "<Sources>";
    for (const char* k : keys)
        s += std::string("<Source><Type>") + k +
             "</Type><StartTime></StartTime><DurationSeconds>0</DurationSeconds></Source>";
    return s + "</Sources>";
}

// The buffer is zeroed and gethostname may fill at most 255 of its 256 bytes, so the name stays
// NUL-terminated even when truncated. Tests expect this name in the service information and in
// gathered_logs_<host>_ collection names.
std::string HostName() {
    char name[256] = {0};
    gethostname(name, sizeof name - 1);
    return name;
}

// One DIME record set read from the public format: the SOAP part first,
// then the attachments (chunked records joined).
struct DimePart {
    std::string id;
    std::string type;
    // For the attachment, the tests find the client's destination path here after a 4-byte prefix.
    std::string options;
    // Payload bytes; continuation records are appended here, so a chunked attachment ends up as
    // one string.
    std::string data;
};

// Walks the DIME records of a response body and appends one DimePart per message record, joining
// chunk payloads into the part that began them. It returns true only when a record with the
// message-end bit and no chunk flag ends exactly at the body's end. It returns false on a version
// other than 1, on a payload running past the body, or when the body runs out before that record.
bool ParseDime(const std::string& body, std::vector<DimePart>& parts) {
    size_t pos = 0;
    bool continuing = false;
    // Every DIME field is padded to a multiple of four bytes: pad(5) is 8, pad(8) stays 8 and
    // pad(0) is 0.
    auto pad = [](size_t n) { return (n + 3) & ~size_t(3); };
    // 12 is the fixed header size. A body with fewer bytes left cannot hold another header, so the
    // loop ends and the function returns false.
    while (pos + 12 <= body.size()) {
        const unsigned char* h = reinterpret_cast<const unsigned char*>(body.data() + pos);
        // The top five bits of the first byte hold the version; anything but 1 stops the parse.
        if ((h[0] >> 3) != 1) return false;  // version 1
        // Bit 1 marks the message's last record; bit 0 says this record's payload continues in the
        // next record.
        const bool me = h[0] & 0x02;
        const bool cf = h[0] & 0x01;
        // The options, id and type lengths are 16-bit big-endian values; bytes 00 05 in h[2..3]
        // give optLen 5, which takes 8 bytes after padding.
        const size_t optLen = (h[2] << 8) | h[3];
        const size_t idLen = (h[4] << 8) | h[5];
        const size_t typeLen = (h[6] << 8) | h[7];
        // The data length is 32-bit big-endian; casting h[8] to size_t keeps the shift by 24 in an
        // unsigned type.
        const size_t dataLen = (size_t(h[8]) << 24) | (h[9] << 16) | (h[10] << 8) | h[11];
        pos += 12;
        const std::string options = body.substr(pos, optLen);
        pos += pad(optLen);
        const std::string id = body.substr(pos, idLen);
        pos += pad(idLen);
        const std::string type = body.substr(pos, typeLen);
        pos += pad(typeLen);
        // A record that promises more data than the body still holds is rejected before anything
        // is appended.
        if (pos + dataLen > body.size()) return false;
        // A new part starts only when the previous record had no chunk flag; a continuation
        // record's bytes go onto the last part opened.
        if (!continuing) parts.push_back(DimePart{id, type, options, std::string()});
        parts.back().data.append(body, pos, dataLen);
        pos += pad(dataLen);
        continuing = cf;
        // A message-end record that is not itself chunked closes the message, and any bytes after
        // it make the parse fail.
        if (me && !cf) return pos == body.size();
    }
    return false;
}

// Each test starts a real MaintenanceWorker on loopback and talks to it over HTTP through curl.
// The base fixture supplies mRoots and the prepared collections folder, which the tests expect to
// hold entries such as a.ZIP, b.zip, .x.zip and sub/inner.zip.
class WebserviceE2ETest : public zeltest::StandardFixtureTest {
protected:
    // When the base fixture skips or fails, no worker is started. The shared job list is cleared
    // before the worker runs, so LogStatus answers never hold jobs from an earlier test.
    void SetUp() override {
        StandardFixtureTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        zeltest::MakeDirs("/tmp/e2e");
        CommandStatusListWritePtr(CommandStatusList::GetInstance())->Clear();
        // The worker is bound to 127.0.0.1. The port in use is never fixed here; it is read back
        // through GetBoundPort.
        mWorker.reset(new MaintenanceWorker(nullptr, 0, "127.0.0.1"));
        MaintenanceWorker* worker = mWorker.get();
        // The raw pointer is captured while the fixture keeps ownership through mWorker. TearDown
        // calls Stop and then joins, so SlotDoWork has to return once stopped.
        mThread = std::thread([worker] { worker->SlotDoWork(); });
        // Polls up to 500 times at 10 ms intervals, about five seconds, until the worker reports a
        // non-zero port. If it never binds, ASSERT_NE ends the test.
        for (int i = 0; i < 500 && mWorker->GetBoundPort() == 0; ++i) usleep(10000);
        mPort = mWorker->GetBoundPort();
        ASSERT_NE(0, mPort);
    }

    // The worker is stopped, its thread joined and only then the worker destroyed, so the thread
    // never runs on a freed object. Skipped tests have no worker and go straight to the base
    // TearDown.
    void TearDown() override {
        if (mWorker) {
            mWorker->Stop();
            if (mThread.joinable()) mThread.join();
            mWorker.reset();
        }
        StandardFixtureTest::TearDown();
    }

    // Every SOAP post goes to the root path; the zeep test appends ?wsdl to this URL to get the
    // service description.
    std::string Url() const { return "http://127.0.0.1:" + std::to_string(mPort) + "/"; }

    // Posts one SOAP request from `from`; returns the HTTP status and the body.
    int Post(const std::string& bodyXml, std::string& response, const std::string& from = "127.0.0.1",
             const std::string& extra = "") {
        // The counter is shared by all tests in the process, so each post gets fresh files such as
        // /tmp/e2e/req1 and /tmp/e2e/req1.out, and a later read never sees a stale response.
        static int counter = 0;
        const std::string request = "/tmp/e2e/req" + std::to_string(++counter);
        const std::string out = request + ".out";
        // The body goes into a file and is sent with --data-binary, so curl sends it byte for
        // byte, including UTF-8 and control characters.
        zeltest::WriteFile(request, kEnvelopeHead + bodyXml + kEnvelopeTail);
        std::string code;
        // --interface binds the client end to `from`, which the service then sees as the caller's
        // address. `extra` carries flags such as --http1.0. With -w only the status code reaches
        // stdout and is captured in code, while the body goes to the .out file.
        zeltest::RunCommand("curl -s -S --max-time 60 --interface " + from + " " + extra +
                                " -H 'Content-Type: text/xml; charset=utf-8' --data-binary @" + request +
                                " -o " + out + " -w '%{http_code}' " + Url(),
                            &code);
        response = zeltest::ReadFile(out);
        // atoi gives 0 when curl printed no usable code, so such a call fails every status
        // expectation.
        return atoi(code.c_str());
    }

    // Post for calls that must succeed; tests that expect a fault or another status call Post
    // themselves.
    std::string Call(const std::string& bodyXml, const std::string& from = "127.0.0.1") {
        std::string response;
        EXPECT_EQ(200, Post(bodyXml, response, from)) << response;
        return response;
    }

    // Keeps names ending in lowercase ".zip" that do not start with a dot. a.ZIP, c.zip.tmp and
    // .x.zip are therefore not counted here, even where the service itself lists a.ZIP.
    std::vector<std::string> Collections() {
        std::vector<std::string> names;
        for (const std::string& n : zeltest::ListDir(kCollections))
            if (n.size() > 4 && n.compare(n.size() - 4, 4, ".zip") == 0 && n[0] != '.') names.push_back(n);
        return names;
    }

    // Checks an archive with unzip -t and with Python's zipfile.
    static void ExpectGoodZip(const std::string& path) {
        // unzip -t checks every entry's CRC. The Python check asserts that testzip finds no bad
        // entry and that namelist is not empty, so an archive with no entries fails too.
        std::string out;
        EXPECT_EQ(0, zeltest::RunCommand("unzip -t " + path, &out)) << out;
        EXPECT_EQ(0, zeltest::RunCommand("/usr/bin/python3 -c 'import sys,zipfile\n"
                                         "z=zipfile.ZipFile(sys.argv[1])\n"
                                         "assert z.testzip() is None and z.namelist()' " +
                                             path,
                                         &out))
            << out;
    }

    std::unique_ptr<MaintenanceWorker> mWorker;
    std::thread mThread;
    int mPort = 0;
};

// The answer must carry service version 1.0, this host's name from gethostname and the fixed
// software version.
TEST_F(WebserviceE2ETest, ServiceInformation) {
    const std::string r = Call("<zel:ServiceFetchInformationRequest/>");
    EXPECT_NE(std::string::npos, r.find("<ServiceVersion>1.0</ServiceVersion>")) << r;
    EXPECT_NE(std::string::npos, r.find("<Name>" + HostName() + "</Name>")) << r;
    EXPECT_NE(std::string::npos, r.find("<SoftwareVersion>1.0.1.16</SoftwareVersion>")) << r;
}

TEST_F(WebserviceE2ETest, ListsLogsAndCollections) {
    const std::string logs = Call("<zel:LogListRequest/>");
    EXPECT_NE(std::string::npos,
              logs.find("<Type>harborchannel1</Type><StartTime>2014-03-01T10:00:00</StartTime>"
                        "<DurationSeconds>7200</DurationSeconds>"))
        << logs;
    // The log list must offer the fixture's harbor channel log with its start time and duration,
    // and the systemlogs source.
    EXPECT_NE(std::string::npos, logs.find("<Type>systemlogs</Type>")) << logs;

    const std::string list = Call("<zel:LogListCollectionsRequest/>");
    // The collection list matches the extension without regard to case, so a.ZIP is listed.
    EXPECT_NE(std::string::npos, list.find("<LogCollection>a.ZIP</LogCollection>")) << list;
    EXPECT_NE(std::string::npos, list.find("<LogCollection>b.zip</LogCollection>")) << list;
    // Markers such as "c.zip.tmp<" and ">zip<" include a bracket so they match only a whole
    // element text; b.zip therefore never matches ">zip<".
    for (const char* hidden : {"c.zip.tmp<", ">zip<", ".x.zip", "notes.txt", "inner.zip"})
        EXPECT_EQ(std::string::npos, list.find(hidden)) << hidden;
}

TEST_F(WebserviceE2ETest, CreateListFetchDelete) {
    // Build one collection with a job of client 127.0.0.2.
    std::string r = Call("<zel:LogCreateCollectionRequest>" + Sources({"systemlogs", "harborchannel1"}) +
                             Status("c1", "ct_collectlog") + "</zel:LogCreateCollectionRequest>",
                         "127.0.0.2");
    // A successful create answers with a nil element.
    EXPECT_NE(std::string::npos, r.find("xsi:nil=\"true\"")) << r;
    std::vector<std::string> created;
    // Collections from this host are named gathered_logs_<host>_...; exactly one such name must
    // appear after the create.
    for (const std::string& n : Collections())
        if (n.rfind("gathered_logs_" + HostName() + "_", 0) == 0) created.push_back(n);
    ASSERT_EQ(1u, created.size());
    const std::string name = created[0];
    ExpectGoodZip(kCollections + name);

    r = Call("<zel:LogListCollectionsRequest/>");
    EXPECT_NE(std::string::npos, r.find("<LogCollection>" + name + "</LogCollection>")) << r;

    // Fetch it as a DIME attachment.
    std::string body;
    // This job id holds non-ASCII UTF-8 characters and is looked up later in LogStatus. The
    // options must show the collection name appended directly after ClientPath's trailing
    // backslash.
    ASSERT_EQ(200, Post("<zel:LogFetchCollectionRequest><ClientPath>C:\\logs\\</ClientPath><LogFileName>" +
                            name + "</LogFileName>" + Status("f1-jöb-✓", "ct_fetchlog") +
                            "</zel:LogFetchCollectionRequest>",
                        body, "127.0.0.2"));
    std::vector<DimePart> parts;
    ASSERT_TRUE(ParseDime(body, parts)) << body.substr(0, 200);
    // Part 0 is the SOAP envelope and part 1 the archive.
    ASSERT_EQ(2u, parts.size());
    EXPECT_EQ("application/zip", parts[1].type);
    EXPECT_EQ('{', parts[1].id.at(0));
    EXPECT_NE(std::string::npos, parts[1].options.find("C:\\logs\\" + name));
    // The streamed bytes must equal the collection file on disk.
    EXPECT_EQ(zeltest::ReadFile(kCollections + name), parts[1].data);
    zeltest::WriteFile("/tmp/e2e/fetched.zip", parts[1].data);
    ExpectGoodZip("/tmp/e2e/fetched.zip");

    // Create and fetch in one call.
    ASSERT_EQ(200, Post("<zel:LogCreateAndFetchCollectionRequest>" + Sources({"kestleagentlogs"}) +
                            "<LogFilePath>/home/me</LogFilePath>" + Status("g1", "ct_loggather") +
                            "</zel:LogCreateAndFetchCollectionRequest>",
                        body, "127.0.0.2"));
    // ParseDime appends, so the earlier parts are cleared first.
    parts.clear();
    ASSERT_TRUE(ParseDime(body, parts));
    ASSERT_EQ(2u, parts.size());
    // The options show LogFilePath, a slash and a new gathered_logs_ name, so this call built its
    // own collection.
    EXPECT_NE(std::string::npos, parts[1].options.find("/home/me/gathered_logs_"));
    zeltest::WriteFile("/tmp/e2e/gathered.zip", parts[1].data);
    ExpectGoodZip("/tmp/e2e/gathered.zip");

    // The jobs of 127.0.0.2 only, all finished.
    r = Call("<zel:LogStatusRequest/>", "127.0.0.2");
    // The UTF-8 identifier found its job while streaming.
    for (const char* id : {"c1", "f1-jöb-✓", "g1"})
        EXPECT_NE(std::string::npos, r.find(std::string("<CommandID>") + id + "</CommandID>")) << r;
    // None of the three jobs ended in cs_failed.
    EXPECT_EQ(std::string::npos, r.find("cs_failed")) << r;
    EXPECT_NE(std::string::npos, r.find("<ClientIP>127.0.0.2</ClientIP>")) << r;
    // Another client address sees no jobs at all, so LogStatus filters the jobs by the caller.
    r = Call("<zel:LogStatusRequest/>", "127.0.0.3");
    EXPECT_EQ(std::string::npos, r.find("<CommandID>")) << r;

    // Delete one, then all.
    const size_t before = Collections().size();
    // Deleting by name removes the file and shrinks the counted collections by one.
    Call("<zel:LogDeleteCollectionRequest><LogFileName>" + name +
         "</LogFileName></zel:LogDeleteCollectionRequest>");
    EXPECT_FALSE(zeltest::Exists(kCollections + name));
    EXPECT_EQ(before - 1, Collections().size());
    // Call expects 200, so deleting a name that does not exist is not answered with a fault.
    Call(
        "<zel:LogDeleteCollectionRequest><LogFileName>missing.zip</LogFileName></"
        "zel:LogDeleteCollectionRequest>");
    // Delete-all removes every listed collection, a.ZIP included, but leaves the dot file and the
    // subfolder.
    Call("<zel:LogDeleteAllCollectionsRequest/>");
    EXPECT_EQ((std::vector<std::string>{".x.zip", "sub"}), zeltest::ListDir(kCollections));
}

TEST_F(WebserviceE2ETest, TraversalNamesAreRefused) {
    // Empty names, dot entries, a subfolder, relative and absolute paths outside the folder and a
    // path into the subfolder must all be refused.
    const char* const names[] = {"../../outside/secret.txt",    "..",           ".", "", "sub",
                                 "/var/opt/outside/secret.txt", "sub/inner.zip"};
    for (const char* n : names) {
        std::string r;
        EXPECT_EQ(500, Post(std::string("<zel:LogDeleteCollectionRequest><LogFileName>") + n +
                                "</LogFileName></zel:LogDeleteCollectionRequest>",
                            r))
            << n << r;
        // Each fault names the operation that refused the request.
        EXPECT_NE(std::string::npos, r.find("LogDelete()")) << r;
        EXPECT_EQ(500,
                  Post(std::string("<zel:LogFetchCollectionRequest><ClientPath>x</ClientPath><LogFileName>") +
                           n + "</LogFileName></zel:LogFetchCollectionRequest>",
                       r))
            << n << r;
        EXPECT_NE(std::string::npos, r.find("LogFetch()")) << r;
        // The fault text never carries the outside file's content.
        EXPECT_EQ(std::string::npos, r.find("secret")) << r;
    }
    // The file outside the collections folder keeps its content.
    EXPECT_EQ("secret\n", zeltest::ReadFile("/var/opt/outside/secret.txt"));
    // The file inside the subfolder survives as well.
    EXPECT_TRUE(zeltest::Exists(kCollections + "sub/inner.zip"));
}

// A collection the system refuses to delete (here in a read-only folder) is
// a receiver fault for one and a record at its published position for all;
// the file stays.
TEST_F(WebserviceE2ETest, UndeletableCollectionsAreReported) {
    // RemountLimited first gives the folder its own mount of 1 << 20 bytes, so that making it
    // read-only below affects only this folder.
    ASSERT_TRUE(mRoots->RemountLimited(kCollections.substr(0, kCollections.size() - 1), 1 << 20));
    zeltest::WriteFile(kCollections + "a.zip", "x");
    // a.zip is written while the folder is still writable; after the read-only remount its unlink
    // fails.
    ASSERT_EQ(0, mount("tmpfs", kCollections.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr));
    std::string r;
    EXPECT_EQ(500, Post("<zel:LogDeleteCollectionRequest><LogFileName>a.zip</LogFileName>"
                        "</zel:LogDeleteCollectionRequest>",
                        r))
        << r;
    EXPECT_NE(std::string::npos, r.find("<faultcode>SOAP-ENV:Server</faultcode>")) << r;
    EXPECT_NE(std::string::npos, r.find("zelmaintenance::ServiceService::LogDelete() could not delete file."))
        << r;
    // Delete-all still answers 200, but it must publish this text, source and function at the
    // given published position.
    ZelCore::testing::ExpectPublishedRecords({
        {"collection that cannot be deleted", [&] { Call("<zel:LogDeleteAllCollectionsRequest/>"); },
         "Could not delete file: /var/opt/ZEL/MaintenanceServer/a.zip",
         "zelmaintenance/service/WebserviceMethods", 314, "LogDeleteAllCollections"},
    });
    // In both cases the refused file stays in place.
    EXPECT_TRUE(zeltest::Exists(kCollections + "a.zip"));
}

// A product user links ~/.ZEL to a tree only root can read; a client then
// fetches the user's logs. Root's own configuration, packed after them on
// the same request thread, still comes in whole.
TEST_F(WebserviceE2ETest, FetchedCollectionHoldsNothingTheLogOwnerCannotRead) {
    // Needs host root to act as the product user; without it the test is skipped.
    if (!zeltest::CanActAsProductUser()) GTEST_SKIP() << zeltest::kNeedsHostRoot;
    zeltest::BuildProductUserFixture();
    // Root's service configuration is made readable by root alone, yet the archive is still
    // expected to contain it.
    ASSERT_EQ(0, ::chmod("/etc/opt/ZEL/Harbor/Service.conf", 0600));
    // As the product user, ~/.ZEL is moved aside and replaced by a link to a tree that only root
    // can read.
    ASSERT_EQ(0, zeltest::RunAsProductUser(std::string("mv ") + zeltest::kProductUserZel +
                                           " /home/harbor/.ZEL.own && ln -s " + zeltest::kRootOnly +
                                           " /home/harbor/.ZEL"));
    std::string body;
    ASSERT_EQ(
        200,
        Post("<zel:LogCreateAndFetchCollectionRequest>" +
                 Sources({"kestleagentfiles", "harborchannel1", "kestleagentlogs", "systemconfigurations"}) +
                 "<LogFilePath>/home/me</LogFilePath>" + Status("u1", "ct_loggather") +
                 "</zel:LogCreateAndFetchCollectionRequest>",
             body));
    std::vector<DimePart> parts;
    ASSERT_TRUE(ParseDime(body, parts)) << body.substr(0, 200);
    ASSERT_EQ(2u, parts.size());
    zeltest::WriteFile("/tmp/e2e/user.zip", parts[1].data);
    ExpectGoodZip("/tmp/e2e/user.zip");
    // ArchivesHolding counts the given archives that contain a text: 0 for the root-only content,
    // 1 for root's configuration.
    EXPECT_EQ(0, zeltest::ArchivesHolding({"/tmp/e2e/user.zip"}, zeltest::kRootSecret));
    EXPECT_EQ(1, zeltest::ArchivesHolding({"/tmp/e2e/user.zip"}, "NumberOfCards=1"));
}

TEST_F(WebserviceE2ETest, SameSecondCreatesKeepBothArchives) {
    // Starts with no collections under either extension, so the count below covers only these four
    // requests.
    zeltest::RunCommand("rm -f " + kCollections + "*.zip " + kCollections + "*.ZIP");
    const std::string request = "/tmp/e2e/create";
    zeltest::WriteFile(request, kEnvelopeHead + std::string("<zel:LogCreateCollectionRequest>") +
                                    Sources({"systemconfigurations"}) + "</zel:LogCreateCollectionRequest>" +
                                    kEnvelopeTail);
    // Four requests at once: at least two land in the same second.
    std::string out;
    std::string command;
    // Four background curl processes share one request file; the trailing "wait" returns only
    // after all of them finish.
    for (int i = 0; i < 4; ++i)
        command += "curl -s -o /dev/null -H 'Content-Type: text/xml' --data-binary @" + request + " " +
                   Url() + " & ";
    zeltest::RunCommand(command + "wait", &out);
    const std::vector<std::string> names = Collections();
    // Four distinct archives must remain, so creates in the same second do not overwrite each
    // other.
    EXPECT_EQ(4u, names.size());
    for (const std::string& n : names) ExpectGoodZip(kCollections + n);
}

TEST_F(WebserviceE2ETest, FailedBuildLeavesNoTemporaryFile) {
    // /tmp is limited to 64 KiB, too small to build a collection holding the large log.
    ASSERT_TRUE(mRoots->RemountLimited("/tmp", 64 * 1024));
    // /tmp/e2e is made again after the remount, because Post writes its files there.
    zeltest::MakeDirs("/tmp/e2e");
    // Random bytes hardly compress, so about 1 MB of them cannot fit into 64 KiB.
    ASSERT_EQ(0, zeltest::RunCommand("head -c 1000000 /dev/urandom > /var/log/big.log"));
    std::string r;
    EXPECT_EQ(500, Post("<zel:LogCreateCollectionRequest>" + Sources({"systemlogs"}) +
                            Status("fail1", "ct_collectlog") + "</zel:LogCreateCollectionRequest>",
                        r));
    EXPECT_NE(std::string::npos, r.find("Could not create zip file Error: ")) << r;
    // rfind(..., 0) == 0 tests for a prefix; no name in /tmp may start with ZEL, so the failed
    // build removed its temporary file.
    for (const std::string& n : zeltest::ListDir("/tmp")) EXPECT_NE(0u, n.rfind("ZEL", 0)) << n;
    // Only the fixture's collection remains; no partial archive reached the folder.
    EXPECT_EQ((std::vector<std::string>{"b.zip"}), Collections());  // the fixture's
    r = Call("<zel:LogStatusRequest/>");
    // The job of the failed build is reported as cs_failed.
    EXPECT_NE(std::string::npos, r.find("cs_failed")) << r;
}

// A zipped log whose entry cannot be read whole: the collection is built
// without it, and the job says so.
TEST_F(WebserviceE2ETest, IncompleteCollectionIsReportedInItsJob) {
    // A zipped log placed in the watched harbor channel folder.
    const std::string cut = "/var/opt/ZEL/logwatched/BrixLog1/zip/cut_2014-03-01__08-00-00.txt.zip";
    zeltest::MakeZip(cut, "    z.writestr('cut.txt', 'cut ' * 100)\n", "2014-03-01 08:30:00");
    // The damaged entry makes this source unreadable while the other sources still build.
    zeltest::CutFirstZipEntry(cut);
    Call("<zel:LogCreateCollectionRequest>" + Sources({"harborchannel1"}) + Status("inc1", "ct_collectlog") +
         "</zel:LogCreateCollectionRequest>");
    std::vector<std::string> created;
    for (const std::string& n : Collections())
        if (n.rfind("gathered_logs_", 0) == 0) created.push_back(n);
    ASSERT_EQ(1u, created.size());
    ExpectGoodZip(kCollections + created[0]);
    const std::string r = Call("<zel:LogStatusRequest/>");
    // The job finishes rather than fails, and ErrorDetails names the left-out archive and its
    // entry.
    EXPECT_NE(std::string::npos, r.find("<CommandStatus>cs_finished</CommandStatus>")) << r;
    EXPECT_NE(std::string::npos, r.find("<ErrorDetails>Collection incomplete: 1 source(s) left out: " + cut +
                                        " (cut.txt)</ErrorDetails>"))
        << r;
}

// The operations' records at the log's published file texts and lines.
TEST_F(WebserviceE2ETest, RecordsAtPublishedPositions) {
    // Source file text expected in every published record below.
    const std::string source = "zelmaintenance/service/WebserviceMethods";
    const std::string nilSources =
        "<Sources xsi:nil=\"true\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"/>";
    // Each call below must be refused with status 500.
    const auto refused = [this](const std::string& body) {
        std::string response;
        EXPECT_EQ(500, Post(body, response)) << response;
    };
    // Each case gives a label, the request, the expected text, the source, its published position
    // and the function.
    ZelCore::testing::ExpectPublishedRecords({
        {"collect without sources",
         [&] {
             refused("<zel:LogCreateCollectionRequest>" + nilSources + "</zel:LogCreateCollectionRequest>");
         },
         "zelmaintenance::ServiceService::LogCollect no logs", source, 169, "LogCreateCollection"},
        {"gather without sources",
         [&] {
             refused("<zel:LogCreateAndFetchCollectionRequest>" + nilSources +
                     "<LogFilePath>/x</LogFilePath></zel:LogCreateAndFetchCollectionRequest>");
         },
         "zelmaintenance::ServiceService::LogGather no logs", source, 85, "LogCreateAndFetchCollection"},
        {"fetch of a missing collection",
         [&] {
             refused(
                 "<zel:LogFetchCollectionRequest><ClientPath>/x</ClientPath><LogFileName>"
                 "missing.zip</LogFileName></zel:LogFetchCollectionRequest>");
         },
         "zelmaintenance::ServiceService::LogFetch() - could not find", source, 284, "LogFetchCollection"},
    });
}

TEST_F(WebserviceE2ETest, RequestsWithoutSourcesOrJob) {
    std::string r;
    // A nil Sources element is refused with the LogCollect message.
    EXPECT_EQ(500, Post("<zel:LogCreateCollectionRequest><Sources xsi:nil=\"true\" "
                        "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"/>" +
                            Status("nil1", "ct_collectlog") + "</zel:LogCreateCollectionRequest>",
                        r));
    EXPECT_NE(std::string::npos,
              r.find("zelmaintenance::ServiceService::LogCollect no logs for gathering provided"))
        << r;
    // An empty CommandID registers no job.
    Call("<zel:LogCreateCollectionRequest>" + Sources({"systemconfigurations"}) +
         Status("", "ct_collectlog") + "</zel:LogCreateCollectionRequest>");
    r = Call("<zel:LogStatusRequest/>");
    // The job nil1 is still registered even though its request was refused.
    EXPECT_NE(std::string::npos, r.find("<CommandID>nil1</CommandID>")) << r;
    // The request with an empty id left no empty CommandID in the list.
    EXPECT_EQ(std::string::npos, r.find("<CommandID></CommandID>")) << r;
    // HTTP/1.0 cannot be chunked: refused before anything is built.
    const size_t before = Collections().size();
    // --http1.0 makes curl speak HTTP/1.0, which cannot carry a chunked answer.
    EXPECT_EQ(500, Post("<zel:LogCreateAndFetchCollectionRequest>" + Sources({"systemlogs"}) +
                            "<LogFilePath>x</LogFilePath></zel:LogCreateAndFetchCollectionRequest>",
                        r, "127.0.0.1", "--http1.0"));
    EXPECT_NE(std::string::npos, r.find("we enforce chunking IO.")) << r;
    // The refused create-and-fetch left no new collection behind.
    EXPECT_EQ(before, Collections().size());
}

TEST_F(WebserviceE2ETest, DuplicateIdsAndRequestsWithoutJob) {
    // Registers the job "dup" as ct_collectlog.
    Call("<zel:LogCreateCollectionRequest>" + Sources({"systemconfigurations"}) +
         Status("dup", "ct_collectlog") + "</zel:LogCreateCollectionRequest>");
    // A second request under the same id reports to the stored job.
    std::string r;
    // A failing fetch under the same id is refused with a "could not find" fault.
    EXPECT_EQ(500, Post("<zel:LogFetchCollectionRequest><ClientPath>x</ClientPath><LogFileName>missing.zip"
                        "</LogFileName>" +
                            Status("dup", "ct_fetchlog") + "</zel:LogFetchCollectionRequest>",
                        r));
    EXPECT_NE(std::string::npos,
              r.find("zelmaintenance::ServiceService::LogFetch() could not find requested logfile."))
        << r;
    // The stored job keeps its type ct_collectlog but now shows cs_failed; no ct_fetchlog job
    // exists.
    r = Call("<zel:LogStatusRequest/>");
    EXPECT_NE(std::string::npos, r.find("<CommandID>dup</CommandID>")) << r;
    EXPECT_NE(std::string::npos, r.find("<CommandType>ct_collectlog</CommandType>")) << r;
    EXPECT_NE(std::string::npos, r.find("<CommandStatus>cs_failed</CommandStatus>")) << r;
    EXPECT_EQ(std::string::npos, r.find("ct_fetchlog")) << r;

    // Without a job the archive streams all the same.
    std::string body;
    // With no Status at all, b.zip is still streamed whole.
    ASSERT_EQ(200, Post("<zel:LogFetchCollectionRequest><ClientPath>x</ClientPath><LogFileName>b.zip"
                        "</LogFileName></zel:LogFetchCollectionRequest>",
                        body));
    std::vector<DimePart> parts;
    ASSERT_TRUE(ParseDime(body, parts));
    ASSERT_EQ(2u, parts.size());
    EXPECT_EQ(zeltest::ReadFile(kCollections + "b.zip"), parts[1].data);
}

// Job texts come from clients and stay in memory: an overlong one is not
// kept, and the request is served all the same.
TEST_F(WebserviceE2ETest, OverlongJobIdIsNotKept) {
    // One character more than kMaxJobTextLength.
    const std::string id(CommandStatusList::kMaxJobTextLength + 1, 'j');
    Call("<zel:LogCreateCollectionRequest>" + Sources({"systemconfigurations"}) +
         Status(id, "ct_collectlog") + "</zel:LogCreateCollectionRequest>");
    // The request is served all the same: b.zip plus the new archive.
    EXPECT_EQ(2u, Collections().size());  // the fixture's b.zip and the new one
    const std::string r = Call("<zel:LogStatusRequest/>");
    // No trace of the id appears in the status list.
    EXPECT_EQ(std::string::npos, r.find("jjjj")) << r.substr(0, 300);
}

// The destination travels in a DIME option, whose length has 16 bits: a longer
// folder would arrive cut to its length modulo 65536. A request that long is
// over the request size limit and refused before it is parsed.
TEST_F(WebserviceE2ETest, ClientFolderLongerThanADimeOptionIsRefused) {
    struct Case {
        std::string body;
        int http;
    };
    // 70000 is more than the 65535 that a 16-bit option length can hold, while 65000 fits.
    const std::string tooLong(70000, 'p');
    const std::string fits(65000, 'p');
    // Both overlong bodies must be refused with 413; the body that fits must be served.
    const Case cases[] = {
        {"<zel:LogFetchCollectionRequest><ClientPath>" + tooLong +
             "</ClientPath><LogFileName>b.zip</LogFileName></zel:LogFetchCollectionRequest>",
         413},
        {"<zel:LogCreateAndFetchCollectionRequest>" + Sources({"systemconfigurations"}) + "<LogFilePath>" +
             tooLong + "</LogFilePath></zel:LogCreateAndFetchCollectionRequest>",
         413},
        {"<zel:LogFetchCollectionRequest><ClientPath>" + fits +
             "</ClientPath><LogFileName>b.zip</LogFileName></zel:LogFetchCollectionRequest>",
         200},
    };
    const size_t before = Collections().size();
    for (const Case& c : cases) {
        std::string r;
        EXPECT_EQ(c.http, Post(c.body, r)) << r.substr(0, 300);
        // Only served cases carry a DIME body to check.
        if (c.http != 200) continue;
        std::vector<DimePart> parts;
        ASSERT_TRUE(ParseDime(r, parts));
        ASSERT_EQ(2u, parts.size());
        // After the 4-byte prefix the options hold the folder, a slash and the name: 65000 + 6 =
        // 65006 bytes, below 65536.
        EXPECT_EQ(fits + "/b.zip", parts[1].options.substr(4));
    }
    // A refused create-and-fetch must not have built an archive.
    EXPECT_EQ(before, Collections().size()) << "a refused create-and-fetch built an archive";
}

// A collection swapped for a link between the service's look at it and its
// open must not deliver the link's target.
TEST_F(WebserviceE2ETest, FetchNeverFollowsACollectionSwappedForALink) {
    const std::string secret = "/var/log/secret.txt";
    // The linked target's content begins with SECRET, which a leak would show in a body.
    zeltest::WriteFile(secret, "SECRET " + std::string(4000, 's'));
    const std::string name = kCollections + "swap.zip";
    const std::string plain = kCollections + ".plain";
    const std::string link = kCollections + ".link";
    std::atomic<bool> stop{false};
    // Even rounds move a regular file onto the name and odd rounds a link to the secret file.
    // Since rename replaces the name in one step, the name never goes missing.
    std::thread swapper([&] {
        for (unsigned i = 0; !stop.load(); ++i) {
            // Renames keep something at the name at every moment.
            if (i % 2 == 0) {
                zeltest::WriteFile(plain, "ZIP " + std::string(4000, 'z'));
                ::rename(plain.c_str(), name.c_str());
            } else {
                ::symlink(secret.c_str(), link.c_str());
                ::rename(link.c_str(), name.c_str());
            }
        }
    });
    int leaked = 0, delivered = 0;
    // 150 fetches race the swapper. Answers other than 200 are skipped, so refusals do not count
    // as deliveries.
    for (int i = 0; i < 150; ++i) {
        std::string body;
        if (Post("<zel:LogFetchCollectionRequest><ClientPath>x</ClientPath><LogFileName>swap.zip"
                 "</LogFileName></zel:LogFetchCollectionRequest>",
                 body) != 200)
            continue;
        ++delivered;
        // A body counts as leaked when it contains SECRET.
        leaked += body.find("SECRET") != std::string::npos;
    }
    // The swapper is stopped and joined before the assert, so it cannot outlive its captured
    // locals.
    stop = true;
    swapper.join();
    EXPECT_EQ(0, leaked) << "of " << delivered << " delivered";
}

// Under umask 000 the collections folder used to be made world-writable, so
// any user could swap a collection for a link.
TEST_F(WebserviceE2ETest, CollectionsFolderIsMadeWithMode0755WhateverTheUmask) {
    // With the whole tree gone, the service must create both folders itself.
    ASSERT_EQ(0, zeltest::RunCommand("rm -rf /var/opt/ZEL"));
    // umask applies to the whole process, and the worker runs in this process, so its folders are
    // made under umask 0.
    const mode_t old = ::umask(0);
    Call("<zel:LogCreateCollectionRequest>" + Sources({"systemconfigurations"}) +
         "</zel:LogCreateCollectionRequest>");
    ::umask(old);
    // Exactly one collection must be created in the new folder.
    EXPECT_EQ(1u, Collections().size());
    for (const char* folder : {"/var/opt/ZEL", "/var/opt/ZEL/MaintenanceServer"}) {
        struct stat st;
        // lstat reads the folder itself without following a link; only the permission bits are
        // compared with 0755.
        ASSERT_EQ(0, ::lstat(folder, &st)) << folder;
        EXPECT_EQ(0755u, st.st_mode & 07777) << folder;
    }
}

// With a SOAP 1.2 envelope and content type, the answer must use the SOAP 1.2 namespace and still
// list b.zip.
TEST_F(WebserviceE2ETest, Soap12RequestGetsSoap12Answer) {
    const std::string request = "/tmp/e2e/soap12";
    zeltest::WriteFile(request,
                       "<?xml version=\"1.0\" encoding=\"UTF-8\"?><env:Envelope "
                       "xmlns:env=\"http://www.w3.org/2003/05/soap-envelope\" "
                       "xmlns:zel=\"http://www.zel.com/zelmaintenance.xsd\"><env:Body>"
                       "<zel:LogListCollectionsRequest/></env:Body></env:Envelope>");
    std::string out;
    zeltest::RunCommand("curl -s -H 'Content-Type: application/soap+xml; charset=utf-8' --data-binary @" +
                            request + " " + Url(),
                        &out);
    EXPECT_NE(std::string::npos, out.find("http://www.w3.org/2003/05/soap-envelope")) << out;
    EXPECT_NE(std::string::npos, out.find("<LogCollection>b.zip</LogCollection>")) << out;
}

TEST_F(WebserviceE2ETest, ZeepThroughTheServedWsdl) {
    // zeep builds its client from the served WSDL, calls five operations through it and expects
    // the traversal name to raise a Fault that names LogDelete(). The script prints "zeep ok" only
    // when every assert passes.
    const std::string script = R"PY(
import sys, zeep
url = sys.argv[1]
client = zeep.Client(url + "?wsdl")
service = client.create_service("{http://www.zel.com/zelmaintenance.xsd/Service.wsdl}Service", url)
logs = service.LogList()

sources = logs if isinstance(logs, list) else logs.Source
types = [s.Type for s in sources]
assert "harborchannel1" in types and "systemlogs" in types, types
names = service.LogListCollections()
assert "b.zip" in names and "a.ZIP" in names, names
status = service.LogStatus()
service.LogDeleteCollection(LogFileName="b.zip")
names = service.LogListCollections()
assert "b.zip" not in names, names
try:
    service.LogDeleteCollection(LogFileName="../../outside/secret.txt")
    sys.exit("traversal accepted")
except zeep.exceptions.Fault as f:
    assert "LogDelete()" in f.message, f.message
print("zeep ok")
)PY";
    zeltest::WriteFile("/tmp/e2e/zeep_client.py", script);
    std::string out;
    // The script gets the service URL as argv[1]; exit status 0 and the printed marker must both
    // appear.
    EXPECT_EQ(0, zeltest::RunCommand("/usr/bin/python3 /tmp/e2e/zeep_client.py " + Url(), &out)) << out;
    EXPECT_NE(std::string::npos, out.find("zeep ok")) << out;
    // The deletion made through zeep really removed b.zip, and the refused traversal left the
    // outside file in place.
    EXPECT_FALSE(zeltest::Exists(kCollections + "b.zip"));
    EXPECT_TRUE(zeltest::Exists("/var/opt/outside/secret.txt"));
}

}  // namespace
}  // namespace zelmaintenance

namespace zelmaintenance {
namespace {

// The operations check the texts again as the runtime decoded them: one
// with a character XML forbids is refused before a job, a collection or a
// deletion exists, naming the character and its element.
TEST_F(WebserviceE2ETest, DecodedTextsWithForbiddenCharactersAreRefused) {
    const size_t before = Collections().size();
    // A separate gSOAP context on which ServiceService is called directly, so the decoded texts
    // reach the operations without going through the HTTP parser.
    zelsoap::ContextPtr ctx(soap_new());
    ServiceService service(ctx.get());
    // Allocates the Status in the context; ErrorDetails is an optional pointer that is set only
    // when details are given.
    auto status = [&ctx](const std::string& id, const char* details) {
        zel__CommandStatusType* s = soap_new_zel__CommandStatusType(ctx.get());
        s->CommandID = id;
        s->CommandType = "ct_collectlog";
        s->CommandStatus = "cs_pending";
        if (details) {
            s->ErrorDetails = soap_new_std__string(ctx.get());
            *s->ErrorDetails = details;
        }
        return s;
    };
    // A sources list with exactly one Source of the given type.
    auto sources = [&ctx](const std::string& type) {
        zel__AvailableLogsListType* list = soap_new_zel__AvailableLogsListType(ctx.get());
        zel__AvailableLogsType* source = soap_new_zel__AvailableLogsType(ctx.get());
        source->Type = type;
        list->Source.push_back(source);
        return list;
    };
    // Uses the first fixture collection as the target, so that fetch and delete fail only because
    // of the bad character.
    const std::string kept = Collections().empty() ? std::string() : Collections().front();
    // Each case names the field holding a character XML forbids, the call to make and the expected
    // wording of the fault.
    const struct {
        const char* name;
        std::function<int()> call;
        const char* why;
    } cases[] = {
        {"CommandID",
         [&] {
             zel__LogCreateCollectionRequest r;
             r.Sources = sources("systemlogs");
             r.Status = status("job\x01", nullptr);
             zel__LogCreateCollectionResponse a;
             return service.LogCreateCollection(&r, a);
         },
         "character U+0001 in CommandID"},
        {"ErrorDetails",
         [&] {
             zel__LogCreateCollectionRequest r;
             r.Sources = sources("systemlogs");
             r.Status = status("job", "\xED\xA0\x80");
             zel__LogCreateCollectionResponse a;
             return service.LogCreateCollection(&r, a);
         },
         "character U+D800 in ErrorDetails"},
        {"Type",
         [&] {
             zel__LogCreateAndFetchCollectionRequest r;
             r.Sources = sources("systemlogs\xEF\xBF\xBE");
             r.Status = status("job", nullptr);
             zel__LogCreateAndFetchCollectionResponse a;
             return service.LogCreateAndFetchCollection(&r, a);
         },
         "character U+FFFE in Type"},
        {"LogFilePath",
         [&] {
             zel__LogCreateAndFetchCollectionRequest r;
             r.Sources = sources("systemlogs");
             r.LogFilePath = "/x\x02";
             zel__LogCreateAndFetchCollectionResponse a;
             return service.LogCreateAndFetchCollection(&r, a);
         },
         "character U+0002 in LogFilePath"},
        {"ClientPath",
         [&] {
             zel__LogFetchCollectionRequest r;
             r.ClientPath = "/x\x1F";
             r.LogFileName = kept;
             r.Status = status("job", nullptr);
             zel__LogFetchCollectionResponse a;
             return service.LogFetchCollection(&r, a);
         },
         "character U+001F in ClientPath"},
        {"LogFileName",
         [&] {
             zel__LogDeleteCollectionRequest r;
             r.LogFileName = kept + "\x0B";
             zel__LogDeleteCollectionResponse a;
             return service.LogDeleteCollection(&r, a);
         },
         "character U+000B in LogFileName"},
    };
    for (const auto& c : cases) {
        // soap_begin resets the context's per-call state and error is set to SOAP_OK, so each
        // fault read below belongs to this case alone.
        soap_begin(ctx.get());
        ctx->error = SOAP_OK;
        EXPECT_EQ(SOAP_FAULT, c.call()) << c.name;
        const char* text = soap_fault_string(ctx.get());
        // The fault text must name the character and its element in this fixed wording.
        EXPECT_EQ("The request is not a SOAP message that can be read: " + std::string(c.why) +
                      ", which XML does not allow.",
                  std::string(text ? text : ""))
            << c.name;
        const char** code = soap_faultcode(ctx.get());
        // The code must be a Client fault, putting the blame on the sender.
        EXPECT_STREQ("SOAP-ENV:Client", code ? *code : "") << c.name;
    }
    // No case registered a job, even those that carried a Status.
    EXPECT_EQ(0u, CommandStatusListReadPtr(CommandStatusList::GetInstance())->Size());
    // No collection was created or deleted by any of the cases.
    EXPECT_EQ(before, Collections().size());
}

}  // namespace
}  // namespace zelmaintenance

// The server on loopback, streaming DIME attachments, and downloads at once.

#include "zelmaintenance/tests/MaintenanceServerSupport.h"
#include "zelmaintenance/wsstreaming/WebserviceStreamingFunctions.h"

namespace zelmaintenance {
namespace testing {
namespace {

class DimeSizes : public ServerTest, public ::testing::WithParamInterface<size_t> {};

TEST_P(DimeSizes, AttachmentArrivesWholeAndJobFinishes) {
    const size_t size = GetParam();
    const std::string name = "c" + std::to_string(size) + ".zip";
    const std::string bytes = mFolder.Write(name, size);
    const std::string id = NewId();
    const HttpResult r =
        PostSoap(Url(), "<zel:LogFetchCollectionRequest><ClientPath>C:\\dest\\</ClientPath><LogFileName>" +
                            name + "</LogFileName><Status><CommandID>" + id +
                            "</CommandID><ClientIP>1.2.3.4</ClientIP><CommandType>ct_fetchlog</CommandType>"
                            "<CommandStatus>cs_pending</CommandStatus><ProgressPercent>0</ProgressPercent>"
                            "<FinishedPhases>0</FinishedPhases></Status></zel:LogFetchCollectionRequest>");
    ASSERT_EQ(200, r.status) << r.body.substr(0, 400);
    EXPECT_TRUE(Contains(r.headers, "Content-Type: application/dime"));

    const auto records = ParseDimeRecords(r.body);
    const auto payloads = ReassembleDime(records);
    ASSERT_EQ(2u, payloads.size());
    for (const auto& rec : records) EXPECT_EQ(1, rec.version);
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
    EXPECT_FALSE(QUuid(QString::fromLatin1(attachment.id.c_str())).isNull()) << attachment.id;
    EXPECT_TRUE(Contains(envelope.data, "<LogFile href=\"" + attachment.id + "\"")) << envelope.data;
    const std::string destination = "C:\\dest\\" + name;
    ASSERT_EQ(4 + destination.size(), attachment.options.size());
    EXPECT_EQ(0, attachment.options[0]);
    EXPECT_EQ(0, attachment.options[1]);
    EXPECT_EQ(destination.size(), static_cast<size_t>(static_cast<unsigned char>(attachment.options[2]) << 8 |
                                                      static_cast<unsigned char>(attachment.options[3])));
    EXPECT_EQ(destination, attachment.options.substr(4));
    EXPECT_TRUE(attachment.data == bytes) << "payload differs from the file";

    ASSERT_TRUE(WaitIdle());
    const auto job = JobOf({"127.0.0.1", QString::fromLatin1(id.c_str())});
    ASSERT_TRUE(job);
    EXPECT_EQ(cs_finished, job->GetCommandState());
    EXPECT_DOUBLE_EQ(100, job->GetProgressPercent());
    EXPECT_EQ("127.0.0.1", job->GetClientIp().toStdString());
    EXPECT_EQ("Finished streaming of file", job->GetProgressDetails().toStdString());
}

INSTANTIATE_TEST_SUITE_P(Sizes, DimeSizes,
                         ::testing::Values(size_t{1}, size_t{2047}, size_t{2048}, size_t{2500}, size_t{4096},
                                           size_t{3u << 20}, size_t{(3u << 20) + 17}));

TEST_F(ServerTest, Http10ClientIsRefusedForAttachments) {
    mFolder.Write("a.zip", 5000);
    const HttpResult r = PostSoap(Url(),
                                  "<zel:LogFetchCollectionRequest><ClientPath>c</ClientPath>"
                                  "<LogFileName>a.zip</LogFileName></zel:LogFetchCollectionRequest>",
                                  1, {"--http1.0"});
    EXPECT_EQ(500, r.status);
    EXPECT_TRUE(Contains(r.body, "we enforce chunking IO.")) << r.body;
    EXPECT_TRUE(Contains(r.headers, "text/xml"));
    ASSERT_TRUE(WaitIdle());
}

// A whole LogFetchCollection request for `name`, with the ct_fetchlog job
// `id` when given.
std::string FetchRequest(int port, const std::string& name, const std::string& id = std::string()) {
    const std::string status =
        id.empty() ? std::string()
                   : "<Status><CommandID>" + id +
                         "</CommandID><ClientIP>x</ClientIP><CommandType>ct_fetchlog</CommandType>"
                         "<CommandStatus>cs_pending</CommandStatus><ProgressPercent>0</ProgressPercent>"
                         "<FinishedPhases>0</FinishedPhases></Status>";
    return HttpPost(
        port, SoapEnvelope("<zel:LogFetchCollectionRequest><ClientPath>c</ClientPath><LogFileName>" + name +
                               "</LogFileName>" + status + "</zel:LogFetchCollectionRequest>",
                           1));
}

// A file of `size` bytes that takes no room: large enough that the kernel
// buffers cannot take a download of it at once.
void MakeSparse(const std::string& path, off_t size) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(0, ::ftruncate(fd, size));
    ::close(fd);
}

TEST_F(ServerTest, ClientAbortingMidStreamLeavesTheJobFailed) {
    MakeSparse(mFolder.Path() + "/big.zip", 512L << 20);
    const std::string id = NewId();
    RawClient client(Port());
    ASSERT_TRUE(client.Send(FetchRequest(Port(), "big.zip", id)));
    EXPECT_GE(client.Read(200000).size(), 200000u);
    client.Abort();
    ASSERT_TRUE(WaitIdle(10000ms));
    const auto job = JobOf({"127.0.0.1", QString::fromLatin1(id.c_str())});
    ASSERT_TRUE(job);
    EXPECT_EQ(cs_failed, job->GetCommandState());
    EXPECT_LT(job->GetProgressPercent(), 100);
    EXPECT_FALSE(job->GetErrorDetails().isEmpty());
}

// Each running download holds buffers and a thread for as long as its client
// takes: only so many run at once, the next waits for a place, bounded.
TEST_F(ServerTest, DownloadsBeyondTheLimitWaitForAPlace) {
    using zelwsstreaming::DownloadSlot;
    const Figures figures;
    MakeSparse(mFolder.Path() + "/big.zip", 256L << 20);
    const int limit = DownloadSlot::kDefaultLimit;
    // All from one address here: its share is the whole limit.
    DownloadSlot::SetShare(limit);
    // Clients that never read: their downloads stall with full buffers.
    std::vector<std::unique_ptr<RawClient>> stalled;
    for (int i = 0; i < limit; ++i) {
        stalled.emplace_back(new RawClient(Port()));
        ASSERT_TRUE(stalled.back()->Send(FetchRequest(Port(), "big.zip")));
    }
    for (int i = 0; i < 500 && DownloadSlot::InUse() < limit; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_EQ(limit, DownloadSlot::InUse());
    std::this_thread::sleep_for(300ms);
    const long busyMemory = ResidentKiB();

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
    EXPECT_EQ("", waiting.Read(1));
    stalled.front()->Abort();
    waiting.SetReadTimeout(5000);
    EXPECT_TRUE(Contains(waiting.Read(20), "200 OK"));
    EXPECT_LE(DownloadSlot::InUse(), limit);

    waiting.Abort();
    stalled.clear();
    ExpectBackAt(figures, "16 stalled downloads", busyMemory);
    DownloadSlot::SetWait(std::chrono::seconds(DownloadSlot::kDefaultWaitSeconds));
    DownloadSlot::SetShare(DownloadSlot::kDefaultShare);
    EXPECT_EQ(0, DownloadSlot::InUse());
}

// One address whose clients never read holds its share of the download
// places, no more: another address downloads at once. The download beyond
// the share that gives up fails its own job only; the stalled ones go on.
TEST_F(ServerTest, OneAddressHoldsOnlyItsShareOfDownloads) {
    using zelwsstreaming::DownloadSlot;
    const Figures figures;
    MakeSparse(mFolder.Path() + "/big.zip", 256L << 20);
    mFolder.Write("small.zip", 100000);
    const int share = DownloadSlot::kDefaultShare;
    std::vector<std::unique_ptr<RawClient>> stalled;
    std::vector<JobKey> stalledJobs;
    for (int i = 0; i < share; ++i) {
        const std::string id = NewId();
        stalledJobs.push_back({"127.0.0.1", QString::fromLatin1(id.c_str())});
        stalled.emplace_back(new RawClient(Port()));
        ASSERT_TRUE(stalled.back()->Send(FetchRequest(Port(), "big.zip", id)));
    }
    for (int i = 0; i < 500 && DownloadSlot::InUse("127.0.0.1") < share; ++i)
        std::this_thread::sleep_for(10ms);
    ASSERT_EQ(share, DownloadSlot::InUse("127.0.0.1"));

    // Another address gets a place at once.
    RawClient other(Port(), "127.0.0.2");
    ASSERT_TRUE(other.Send(FetchRequest(Port(), "small.zip")));
    other.SetReadTimeout(5000);
    EXPECT_TRUE(Contains(other.Read(), "200 OK"));

    other.Close();

    // The address's next download waits, gives up and fails its own job
    // (here through the request's failure path: the harness reports no job).
    DownloadSlot::SetWait(300ms);
    ZelCore::testing::LogCapture log;
    const std::string id = NewId();
    RawClient beyond(Port());
    ASSERT_TRUE(beyond.Send(FetchRequest(Port(), "small.zip", id)));
    beyond.SetReadTimeout(5000);
    const std::string refused = beyond.Read();
    EXPECT_TRUE(Contains(refused, "too many downloads")) << refused.substr(0, 300);
    const JobKey own{"127.0.0.1", QString::fromLatin1(id.c_str())};
    for (int i = 0; i < 200 && StateOf(own) != cs_failed; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(cs_failed, StateOf(own));
    EXPECT_EQ("Client disconnected, Canceled job.", JobOf(own)->GetErrorDetails().toStdString());
    for (const JobKey& job : stalledJobs) {
        EXPECT_EQ(cs_running, StateOf(job));
        EXPECT_TRUE(JobOf(job)->GetErrorDetails().isEmpty());
    }
    bool oneFailed = false;
    for (const auto& rec : log.Records()) oneFailed |= rec.text == "Set 1 jobs to failed due to SOAP error.";
    EXPECT_TRUE(oneFailed);

    beyond.Close();
    stalled.clear();
    ExpectBackAt(figures, "4 stalled downloads", 0);
    DownloadSlot::SetWait(std::chrono::seconds(DownloadSlot::kDefaultWaitSeconds));
    EXPECT_EQ(0, DownloadSlot::InUse());
}

// A shutdown that abandons its requests cuts off the downloads still being
// sent: their request threads close the collections (so their read-ahead
// and send-ahead threads are joined) within the wait, each client keeps what
// was sent and then sees the connection end, and a download that would
// start afterwards fails at once.
TEST_F(ServerTest, AbortedDownloadsEndAndNoneStartsAfterwards) {
    using zelwsstreaming::DownloadSlot;
    MakeSparse(mFolder.Path() + "/big.zip", 256L << 20);
    mFolder.Write("small.zip", 100000);
    std::vector<std::unique_ptr<RawClient>> readers;
    std::vector<JobKey> jobs;
    for (int i = 0; i < 3; ++i) {
        const std::string id = NewId();
        jobs.push_back({"127.0.0.1", QString::fromLatin1(id.c_str())});
        readers.emplace_back(new RawClient(Port()));
        ASSERT_TRUE(readers.back()->Send(FetchRequest(Port(), "big.zip", id)));
        // Under way: the rest waits in the buffers, read ahead and queued.
        ASSERT_GE(readers.back()->Read(50000).size(), 50000u);
    }
    ASSERT_EQ(3, DownloadSlot::InUse());

    const auto start = std::chrono::steady_clock::now();
    const zelwsstreaming::AbortedDownloads cut = zelwsstreaming::AbortDownloads(5000ms);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
    EXPECT_EQ(3, cut.cut);
    EXPECT_EQ(0, cut.left);
    // The sources are gone, and with them the threads that read them ahead.
    EXPECT_EQ(0, DownloadSlot::InUse());
    for (auto& reader : readers) {
        // What was sent before the cut arrives, then the connection ends
        // (not a read time-out).
        reader->SetReadTimeout(5000);
        const auto readFrom = std::chrono::steady_clock::now();
        EXPECT_LT(reader->Read().size(), size_t{256} << 20);
        EXPECT_LT(std::chrono::steady_clock::now() - readFrom, 4s);
    }

    // Nothing starts any more: the answer ends before its attachment.
    const std::string id = NewId();
    RawClient late(Port());
    ASSERT_TRUE(late.Send(FetchRequest(Port(), "small.zip", id)));
    late.SetReadTimeout(5000);
    EXPECT_LT(late.Read().size(), 100000u);
    ASSERT_TRUE(WaitIdle(10000ms));
    EXPECT_EQ(0, DownloadSlot::InUse());
    for (const JobKey& job : jobs) EXPECT_EQ(cs_failed, StateOf(job));
    EXPECT_EQ(cs_failed, StateOf({"127.0.0.1", QString::fromLatin1(id.c_str())}));

    zelwsstreaming::ResumeDownloads();
    const HttpResult again = PostSoap(Url(),
                                      "<zel:LogFetchCollectionRequest><ClientPath>c</ClientPath>"
                                      "<LogFileName>small.zip</LogFileName></zel:LogFetchCollectionRequest>");
    EXPECT_EQ(200, again.status);
    EXPECT_GT(again.body.size(), 100000u);
    ASSERT_TRUE(WaitIdle(10000ms));
}

}  // namespace
}  // namespace testing
}  // namespace zelmaintenance

// The server's accept loop: its life cycle, descriptors running out, every address.

#include "zelmaintenance/tests/MaintenanceServerSupport.h"

namespace zelmaintenance {
namespace testing {
namespace {

TEST(ServerLifeCycle, TakenPortEndsTheLoopAndLogs) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(0, ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)));
    ASSERT_EQ(0, ::listen(fd, 1));
    socklen_t length = sizeof(address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);

    ZelCore::testing::LogCapture log;
    MaintenanceWorker worker(nullptr, ntohs(address.sin_port), "127.0.0.1");
    bool finished = false;
    QObject::connect(&worker, &MaintenanceWorker::SigWorkFinished, [&] { finished = true; });
    const auto start = std::chrono::steady_clock::now();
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
    server.Worker().SetDrainTimeout(1);
    RawClient silent(server.Port());
    ASSERT_TRUE(silent.Connected());
    std::this_thread::sleep_for(50ms);
    const auto start = std::chrono::steady_clock::now();
    server.Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3500ms);
    RawClient late(server.Port());
    EXPECT_FALSE(late.Connected());
    silent.Close();
    EXPECT_TRUE(WaitIdle());
}

TEST(ServerLifeCycle, IdleStopTakesUnderASecondAndFreesThePort) {
    int port;
    {
        TestServer server;
        port = server.Port();
        const auto start = std::chrono::steady_clock::now();
        server.Stop();
        EXPECT_LT(std::chrono::steady_clock::now() - start, 1500ms);
    }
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
    const int lowest = ::dup(0);
    ::close(lowest);
    ZelCore::testing::LogCapture log;
    rlimit tight = saved;
    tight.rlim_cur = static_cast<rlim_t>(lowest) + 1;  // room for the client's socket only
    ASSERT_EQ(0, ::setrlimit(RLIMIT_NOFILE, &tight));
    {
        RawClient client(port);
        const bool connected = client.Connected();
        std::this_thread::sleep_for(600ms);
        ::setrlimit(RLIMIT_NOFILE, &saved);
        ASSERT_TRUE(connected);
        int retries = 0;
        for (const auto& rec : log.Records())
            if (rec.module == "webservice : request-init" && rec.text == "Retry...") ++retries;
        EXPECT_GE(retries, 1);
        EXPECT_LE(retries, 10);
        // Served once descriptors are back.
        ASSERT_TRUE(client.Send(HttpPost(port, SoapEnvelope("<zel:LogListRequest/>", 1))));
        EXPECT_TRUE(Contains(client.Read(), "systemlogs"));
    }
    ASSERT_TRUE(WaitIdle());
}

// The service binds every address (null host); the client address its jobs
// record must still be the dotted IPv4 text, never an IPv4-mapped IPv6 one.
// Runs itself again inside a private network namespace.
TEST(ServerAllAddresses, ClientAddressIsPlainIPv4) {
    if (!ZelCore::testing::IsNamespaceChild()) {
        std::string output;
        EXPECT_EQ(
            0, ZelCore::testing::RunSelfInNamespaces(ZelCore::testing::eNetworkNamespace,
                                                     "ServerAllAddresses.ClientAddressIsPlainIPv4", &output))
            << output;
        return;
    }
    TempFolder folder;
    HarnessService::SetFolder(folder.Path());
    TestServer server(&HarnessService::Create, 0, nullptr);
    ASSERT_NE(0, server.Port());
    const std::string id = NewId();
    PostSoap(server.Url(),
             "<zel:LogFetchCollectionRequest><ClientPath>c</ClientPath><LogFileName>x.zip"
             "</LogFileName><Status><CommandID>" +
                 id +
                 "</CommandID><ClientIP>9.9.9.9</ClientIP><CommandType>ct_fetchlog</CommandType>"
                 "<CommandStatus>cs_running</CommandStatus><ProgressPercent>0</ProgressPercent>"
                 "<FinishedPhases>0</FinishedPhases></Status></zel:LogFetchCollectionRequest>");
    ASSERT_TRUE(WaitIdle());
    const auto job = JobOf({"127.0.0.1", QString::fromLatin1(id.c_str())});
    ASSERT_TRUE(job);
    EXPECT_EQ("127.0.0.1", job->GetClientIp().toStdString());
    const HttpResult info = Curl({}, server.Url() + "?info");
    EXPECT_TRUE(Contains(info.body, "client agent IP=127.0.0.1<")) << info.body;
}

}  // namespace
}  // namespace testing
}  // namespace zelmaintenance

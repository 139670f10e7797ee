// The server on loopback, given requests that cannot be read, and under load.

#include "zelmaintenance/tests/MaintenanceServerSupport.h"

namespace zelmaintenance {
namespace testing {
namespace {

// One request the server cannot read, with the shape its answer must have; version and mismatch
// count only when fault is set.
struct MalformedCase {
    const char* name;
    std::string request;
    bool halfClose;  // the client ends its side after sending
    bool fault;      // answered with a SOAP fault (else a bare status)
    int version;     // SOAP version of the fault
    bool mismatch;   // a VersionMismatch fault: the root is no SOAP envelope
};

// Every request that cannot be read as SOAP gets an answer at once, never a
// silent close or a wait for the receive time-out.
TEST_F(ServerTest, MalformedRequestsAreAnsweredAtOnce) {
    // Taken before the first case, so ExpectBackAt can check at the end that the server is back at
    // these figures.
    const Figures figures;
    const std::string env11 = SoapEnvelope("", 1);
    // The 1.1 envelope cut just before its body closes, so it ends inside the start tag '<x'.
    const std::string cut11 = env11.substr(0, env11.find("</SOAP-ENV:Body>")) + "<x";
    const std::string env12 = SoapEnvelope("", 2);
    const std::string cut12 = env12.substr(0, env12.find("</SOAP-ENV:Body>")) + "<zel:LogListRequest";
    const std::string cutOperation =
        env11.substr(0, env11.find("</SOAP-ENV:Body>")) + "<zel:LogDeleteCollectionRequest><LogFileName>a";
    // Well-formed, but the root Envelope lies in a namespace that is neither SOAP version's.
    const std::string otherNs =
        "<e:Envelope xmlns:e=\"urn:other\"><e:Body><zel:LogListRequest "
        "xmlns:zel=\"http://www.zel.com/zelmaintenance.xsd\"/></e:Body></e:Envelope>";
    // 'declaration' is well-formed XML whose root is no envelope, so it counts as a mismatch.
    // 'body 10 short' builds the head for a body 10 spaces longer, then sends only as many bytes
    // as the plain request has, so Content-Length claims 10 bytes that never come.
    const MalformedCase cases[] = {
        {"not xml", RawPost("hello world"), false, true, 1, false},
        // Not well-formed: refused as such before its root counts.
        {"open element", RawPost("<a>"), false, true, 1, false},
        {"mismatched", RawPost("<a></b>"), false, true, 1, false},
        {"declaration", RawPost("<?xml version='1.0'?><x/>"), false, true, 1, true},
        {"cut tag", RawPost("<not-xml"), false, true, 1, false},
        {"cut in body", RawPost(cut11), false, true, 1, false},
        {"cut in operation", RawPost(cutOperation), false, true, 1, false},
        {"cut 1.2", RawPost(cut12, "application/soap+xml; charset=utf-8"), false, true, 2, false},
        {"not xml 1.2", RawPost("hello world", "application/soap+xml"), false, true, 2, false},
        {"unknown namespace", RawPost(otherNs), false, true, 1, true},
        {"unknown namespace 1.2", RawPost(otherNs, "application/soap+xml"), false, true, 2, true},
        {"chunk size -1", RawChunked("-1\r\n<a/>\r\n"), false, false, 0, false},
        {"chunked cut xml", RawChunked(Hex(cut11.size()) + "\r\n" + cut11 + "\r\n0\r\n\r\n"), false, true, 1,
         false},
        {"chunked no last chunk", RawChunked(Hex(env11.size()) + "\r\n" + env11 + "\r\n"), true, false, 0,
         false},
        {"body 10 short", RawPost(env11 + std::string(10, ' ')).substr(0, RawPost(env11).size()), true, false,
         0, false},
    };
    for (const MalformedCase& c : cases) {
        RawClient client(Port());
        // The read may wait 3 s, past the 1 s bound below, so a silent server shows up as a slow
        // reply rather than as an empty one.
        client.SetReadTimeout(3000);
        const auto start = std::chrono::steady_clock::now();
        ASSERT_TRUE(client.Send(c.request)) << c.name;
        // For requests that never complete, ending the client's side lets the server see the end
        // of the stream and answer instead of waiting.
        if (c.halfClose) client.ShutdownWrite();
        const std::string reply = client.Read();
        EXPECT_LT(std::chrono::steady_clock::now() - start, 1s) << c.name;
        const int status = StatusOf(reply);
        EXPECT_GE(status, 400) << c.name << "\n" << reply;
        EXPECT_LE(status, 599) << c.name;
        // A mismatch is 500, with the VersionMismatch code in its SOAP version's form, and it
        // names the envelope the server supports.
        if (c.fault && c.mismatch) {
            EXPECT_EQ(500, status) << c.name;
            EXPECT_TRUE(Contains(reply, c.version == 2
                                            ? "<SOAP-ENV:Value>SOAP-ENV:VersionMismatch</SOAP-ENV:Value>"
                                            : "<faultcode>SOAP-ENV:VersionMismatch</faultcode>"))
                << c.name << "\n"
                << reply;
            EXPECT_TRUE(Contains(reply, "<ns1:SupportedEnvelope qname=\"ns1:Envelope\"")) << c.name;
        } else if (c.fault) {
            EXPECT_TRUE(Contains(reply, "<SOAP-ENV:Fault>")) << c.name << "\n" << reply;
            // Under SOAP 1.2 a sender fault is 400 with a Sender code in the 1.2 namespace; under
            // 1.1 only the Client faultcode is checked, beyond the 4xx-5xx range above.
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

// Answers the service writes before the runtime reads the request reach an
// HTTP/1.0 client whole, with their length, never in chunks.
TEST_F(ServerTest, RefusalsToHttp10ClientsAreNotChunked) {
    const std::string env11 = SoapEnvelope("<zel:LogListRequest/>", 1);
    const std::string otherNs = "<e:Envelope xmlns:e=\"urn:other\"><e:Body/></e:Envelope>";
    // Two refusals: an envelope cut before its operation and ended by '&#1;', a character
    // reference XML 1.0 does not allow, and a well-formed envelope in a foreign namespace.
    for (const std::string& body : {env11.substr(0, env11.find("<zel:")) + "&#1;", otherNs}) {
        std::string request = RawPost(body);
        // Only the version in the request line changes.
        request.replace(request.find("HTTP/1.1"), 8, "HTTP/1.0");
        RawClient client(Port());
        ASSERT_TRUE(client.Send(request));
        const std::string reply = client.Read();
        const std::string head = reply.substr(0, reply.find("\r\n\r\n"));
        EXPECT_EQ(500, StatusOf(reply)) << reply;
        // The head must carry a length and no chunked coding, and the reply must still end with
        // the whole envelope.
        EXPECT_TRUE(Contains(head, "Content-Length: ")) << head;
        EXPECT_FALSE(Contains(head, "chunked")) << head;
        EXPECT_TRUE(Contains(reply, "</SOAP-ENV:Envelope>")) << reply;
    }
}

// A request that fails before its operation is known leaves the client's
// jobs alone.
TEST_F(ServerTest, UnreadableRequestTouchesNoJob) {
    const JobKey job = RegisterJob(NewId(), "127.0.0.1", cs_running);
    // Three ways to fail before any operation is known: text that is no XML, a chunk size 'zz'
    // that is no hex, and a body of 100 KiB (102400 bytes), above the 66 KiB that
    // OversizedRequestIsRefused shows refused.
    for (const std::string& request :
         {RawPost("hello world"), RawChunked("zz\r\n"), RawPost(std::string(100u << 10, 'a'))}) {
        RawClient client(Port());
        client.Send(request);
        EXPECT_GE(StatusOf(client.Read()), 400);
    }
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(cs_running, StateOf(job));
}

// Bytes trickled in keep a connection no longer than the request deadline.
TEST_F(ServerTest, DripFedRequestIsCutOffAtTheDeadline) {
    const Figures figures;
    // Shortened so that the cut-off falls within the test's bounds; restored at the end for later
    // tests.
    MaintenanceWorker::SetRequestDeadline(1500ms);
    const std::string request = HttpPost(Port(), SoapEnvelope("<zel:LogListRequest/>", 1));
    struct Drip {
        const char* name;
        std::string sent;  // sent at once; then one byte every 100 ms
        std::string dripped;
    } drips[] = {
        {"head", "", request},
        {"body short", request.substr(0, request.size() - 10), ""},
    };
    // 'head' sends nothing at once and drips the whole request, one byte per 100 ms pass, so only
    // about 15 bytes arrive by 1.5 s; 'body short' sends all but the last 10 bytes at once and
    // drips nothing.
    for (const Drip& d : drips) {
        RawClient client(Port());
        const auto start = std::chrono::steady_clock::now();
        ASSERT_TRUE(client.Send(d.sent)) << d.name;
        std::string reply;
        // Each pass sends the next byte, if any, then waits up to 100 ms for the first byte of a
        // reply; the loop stops at that byte or after 5 s.
        for (size_t i = 0; reply.empty() && std::chrono::steady_clock::now() - start < 5s; ++i) {
            if (i < d.dripped.size()) client.Send(d.dripped.substr(i, 1));
            client.SetReadTimeout(100);
            reply = client.Read(1);
        }
        client.SetReadTimeout(1000);
        reply += client.Read();
        const auto elapsed = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(408, StatusOf(reply)) << d.name << "\n" << reply;
        // Between 1.4 s and 2.5 s: no earlier than the 1.5 s deadline less 100 ms of slack, and
        // not long after it.
        EXPECT_GE(elapsed, 1400ms) << d.name;
        EXPECT_LT(elapsed, 2500ms) << d.name;
    }
    MaintenanceWorker::SetRequestDeadline(std::chrono::seconds(MaintenanceWorker::kRequestDeadlineSeconds));
    ExpectBackAt(figures, "drip-fed requests", 0);
}

// The runtime's attribute parsing grows faster than linearly: the largest
// request the limit lets in must still be cheap.
TEST_F(ServerTest, WorstRequestWithinTheLimitIsCheap) {
    const std::string prefix = SoapEnvelope("<zel:LogListRequest ", 1);
    // Keeps the envelope up to and including '<zel:LogListRequest ', 20 characters in all, so the
    // attributes follow the element name.
    const std::string head = prefix.substr(0, prefix.find("<zel:LogListRequest ") + 20);
    const std::string tail = "/></SOAP-ENV:Body></SOAP-ENV:Envelope>";
    std::string attributes;
    // Adds empty attributes a0="", a1="", … until one more would push head, attributes and tail
    // past kMaxRequestBytes, which gives the largest envelope that still fits.
    for (int i = 0;; ++i) {
        const std::string one = "a" + std::to_string(i) + "=\"\" ";
        if (head.size() + attributes.size() + one.size() + tail.size() > MaintenanceWorker::kMaxRequestBytes)
            break;
        attributes += one;
    }
    const std::string envelope = head + attributes + tail;
    // CPU time of the whole process, client and server together, from before the send until the
    // server is idle.
    timespec before{}, after{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &before);
    RawClient client(Port());
    ASSERT_TRUE(client.Send(HttpPost(Port(), envelope)));
    EXPECT_EQ(200, StatusOf(client.Read()));
    ASSERT_TRUE(WaitIdle());
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &after);
    const double seconds = (after.tv_sec - before.tv_sec) + (after.tv_nsec - before.tv_nsec) / 1e9;
    std::printf("worst request: %zu bytes, CPU %.3f s\n", envelope.size(), seconds);
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // Sanitized builds run slower, so they get 5 s instead of 1 s.
    EXPECT_LT(seconds, 5.0);
#else
    EXPECT_LT(seconds, 1.0);
#endif
}

// Requests served at once are limited over all client addresses: beyond
// that a connection is answered 503 at once, and everything held is given
// back afterwards.
TEST_F(ServerTest, ServerWideLimitAnswers503) {
    const Figures figures;
    const int limit = MaintenanceWorker::kMaxRequests;
    const int perClient = MaintenanceWorker::kMaxConnectionsPerClient;
    std::vector<std::unique_ptr<RawClient>> held;
    for (int i = 0; i < limit; ++i) {
        const std::string from = "127.0.1." + std::to_string(1 + i / perClient);
        held.emplace_back(new RawClient(Port(), from.c_str()));
        ASSERT_TRUE(held.back()->Connected()) << i;
        // Half a request line keeps each connection active without ever completing a request.
        held.back()->Send("POST / HTTP/1.1\r\n");  // half a request
    }
    // Waits up to 5 s (500 × 10 ms) for the server to take every held connection.
    for (int i = 0; i < 500 && MaintenanceWorker::ActiveRequests() < limit; ++i)
        std::this_thread::sleep_for(10ms);
    ASSERT_EQ(limit, MaintenanceWorker::ActiveRequests());
    // Memory while the server is full, given to ExpectBackAt below together with the figures taken
    // at the start.
    const long busyMemory = ResidentKiB();

    // A fresh address, so the 503 comes from the server-wide limit and not from the per-client
    // one.
    RawClient extra(Port(), "127.0.2.1");
    const auto start = std::chrono::steady_clock::now();
    extra.Send(HttpPost(Port(), SoapEnvelope("<zel:LogListRequest/>", 1)));
    EXPECT_EQ(503, StatusOf(extra.Read()));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    // The refused connection is not counted.
    EXPECT_EQ(limit, MaintenanceWorker::ActiveRequests());
    extra.Close();

    // Closing every held connection must give back what they held, and a normal request is served
    // again afterwards.
    held.clear();
    ExpectBackAt(figures, "256 requests held", busyMemory);
    EXPECT_EQ(200, PostSoap(Url(), "<zel:LogListRequest/>").status);
}

TEST_F(ServerTest, ManyRequestsLeaveNoThreadOrDescriptorBehind) {
    ASSERT_TRUE(WaitIdle());
    // Baseline counts, taken once the server is idle.
    const int threads = ThreadCount();
    const int descriptors = DescriptorCount();
    const std::string request = HttpPost(Port(), SoapEnvelope("<zel:ServiceFetchInformationRequest/>", 1));
    // 200 requests in sequence, each on its own connection, then 50 at once from separate threads.
    for (int i = 0; i < 200; ++i) {
        RawClient client(Port());
        ASSERT_TRUE(client.Send(request));
        ASSERT_TRUE(Contains(client.Read().substr(0, 20), "200 OK")) << i;
    }
    std::vector<std::thread> clients;
    std::atomic<int> ok{0};
    for (int i = 0; i < 50; ++i) {
        clients.emplace_back([&] {
            RawClient client(Port());
            if (client.Send(request) && Contains(client.Read(), "<Name>harness</Name>")) ok.fetch_add(1);
        });
    }
    for (auto& t : clients) t.join();
    EXPECT_EQ(50, ok.load());
    ASSERT_TRUE(WaitIdle());
    // Detached threads finish a moment after their counter dropped.
    for (int i = 0; i < 200 && ThreadCount() != threads; ++i) std::this_thread::sleep_for(5ms);
    EXPECT_EQ(threads, ThreadCount());
    // The descriptor count must match without any wait.
    EXPECT_EQ(descriptors, DescriptorCount());
}

// A client must not make the service hold an arbitrarily large request in
// memory; requests of ordinary size still pass.
TEST_F(ServerTest, OversizedRequestIsRefused) {
    const auto deleteRequest = [&](size_t nameLength) {
        return HttpPost(Port(), SoapEnvelope("<zel:LogDeleteCollectionRequest><LogFileName>" +
                                                 std::string(nameLength, 'a') +
                                                 "</LogFileName></zel:LogDeleteCollectionRequest>",
                                             1));
    };
    // A name of 8 MiB (8388608 bytes) and one of 66 KiB (67584 bytes) are both refused with 413.
    for (const size_t length : {size_t{8u << 20}, size_t{66u << 10}}) {
        RawClient client(Port());
        client.Send(deleteRequest(length));
        EXPECT_TRUE(Contains(client.Read().substr(0, 40), " 413 ")) << length;
    }
    RawClient client(Port());
    // A name of 60 KiB (61440 bytes) is served.
    ASSERT_TRUE(client.Send(deleteRequest(60u << 10)));
    EXPECT_TRUE(Contains(client.Read().substr(0, 20), "200 OK"));
    // Near the limit also in one large chunk, and after an interim answer.
    const std::string nearLimit = "<zel:LogDeleteCollectionRequest><LogFileName>" +
                                  std::string(60u << 10, 'a') +
                                  "</LogFileName></zel:LogDeleteCollectionRequest>";
    // The same 60 KiB body passes when it is sent chunked and when the client first waits for an
    // interim 100 answer.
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
    // Connections from one address that send nothing, up to the per-client limit.
    for (int i = 0; i < limit; ++i) {
        idle.emplace_back(new RawClient(Port()));
        ASSERT_TRUE(idle.back()->Connected());
    }
    for (int i = 0; i < 500 && MaintenanceWorker::ActiveRequests() < limit; ++i)
        std::this_thread::sleep_for(10ms);
    ASSERT_EQ(limit, MaintenanceWorker::ActiveRequests());

    // One more from the same address is answered 503 without having sent a byte, and it is not
    // counted.
    RawClient extra(Port());
    ASSERT_TRUE(extra.Connected());
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(Contains(extra.Read(), "HTTP/1.1 503 "));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    EXPECT_EQ(limit, MaintenanceWorker::ActiveRequests());

    EXPECT_EQ(
        200,
        PostSoap(Url(), "<zel:ServiceFetchInformationRequest/>", 1, {"--interface", "127.0.0.2"}).status);

    // Once the idle connections are closed, the same address is served again.
    idle.clear();
    ASSERT_TRUE(WaitIdle());
    RawClient again(Port());
    ASSERT_TRUE(again.Send(HttpPost(Port(), SoapEnvelope("<zel:ServiceFetchInformationRequest/>", 1))));
    EXPECT_TRUE(Contains(again.Read().substr(0, 20), "200 OK"));
}

}  // namespace
}  // namespace testing
}  // namespace zelmaintenance

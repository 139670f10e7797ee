/*
 * Tests the SOAP logging plugin by installing stub transport hooks that read from and record into
 * one global Wire, registering the plugin over them, and capturing the ZelCore log records its
 * hooks emit. Table-driven cases check chunk sizes, white-space folding, GET suppression, record
 * metadata and the logging_simplify contract; other tests cover a failed allocation and copied
 * contexts. A last test runs a real gSOAP server thread on loopback and drives it with curl. Every
 * test shares gWire, which StubContext resets after each registration.
 */
#include "soapplugins/logging_zelcore.h"
#include "soapplugins/env/SoapContext.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include "env.nsmap"
#include "zelcore/testing/LogCapture.h"

// The test binary links with --wrap=malloc so that one allocation can be made
// to fail on purpose.
namespace {
// Consumed by exchange, so only the first malloc after arming it returns null; later calls go to
// the real allocator again.
std::atomic<bool> gFailNextMalloc(false);
}
extern "C" void* __real_malloc(size_t size);
extern "C" void* __wrap_malloc(size_t size) {
    if (gFailNextMalloc.exchange(false)) return nullptr;
    return __real_malloc(size);
}

namespace {

using ZelCore::testing::LogCapture;
using ZelCore::testing::LogRecord;

using SoapPtr = zelsoap::ContextPtr;

// Stub transport: frecv hands out `incoming`, fsend collects what is sent.
struct Wire {
    // Never consumed: every StubRecv call hands out the same prefix again.
    std::string incoming;
    std::vector<std::string> sent;
    // Counted apart from `sent` so a test can assert exactly one pass-through per call.
    int sends = 0;
};
Wire gWire;

// Copies at most len bytes and returns that count, so an empty `incoming` yields 0.
size_t StubRecv(soap*, char* buf, size_t len) {
    const size_t n = std::min(len, gWire.incoming.size());
    std::memcpy(buf, gWire.incoming.data(), n);
    return n;
}

int StubSend(soap*, const char* buf, size_t len) {
    ++gWire.sends;
    gWire.sent.emplace_back(buf, len);
    return SOAP_OK;
}

// The stubs are installed before registration so the plugin keeps them as the hooks it forwards
// to. msgbuf carries the request line, which the send cases vary to check that answers to GET are
// not logged.
SoapPtr StubContext(const char* requestLine) {
    SoapPtr ctx(soap_new());
    ctx->frecv = StubRecv;
    ctx->fsend = StubSend;
    std::snprintf(ctx->msgbuf, sizeof ctx->msgbuf, "%s", requestLine);
    EXPECT_EQ(SOAP_OK, soap_register_plugin(ctx.get(), logging));
    // Reset after registration, so nothing registration does to the wire leaks into the case.
    gWire = Wire();
    return ctx;
}

std::vector<std::string> Texts(const std::vector<LogRecord>& records) {
    std::vector<std::string> out;
    for (const LogRecord& r : records) out.push_back(r.text);
    return out;
}

std::vector<size_t> Sizes(const std::vector<LogRecord>& records) {
    std::vector<size_t> out;
    for (const LogRecord& r : records) out.push_back(r.text.size());
    return out;
}

// Worked sizes: 7000 bytes give 3499 + 3499 + 2. 3500 bytes give a single 3499 chunk because the
// one byte left falls under the "inlen below 2" rule, as does "one byte dropped", while the two
// bytes of "GE" are logged. A white-space-only remainder yields no record. In the last case the
// folded blank fills the first chunk to 3499 and "b" alone forms the second.
TEST(LoggingPluginTest, ReceivedBlocks) {
    const struct {
        const char* name;
        std::string block;
        std::vector<size_t> sizes;
        std::string first;
    } cases[] = {
        {"folded", "  a   b\n\tc ", {6}, "a b c "},
        {"GET skipped", "GET /?wsdl HTTP/1.1\r\n", {}, ""},
        {"lower-case get logged", "get x", {5}, "get x"},
        {"GE is logged", "GE", {2}, "GE"},
        {"one byte dropped", "x", {}, ""},
        {"only white space", " \r\n\t\v\f  ", {}, ""},
        {"7000 bytes", std::string(7000, 'x'), {3499, 3499, 2}, std::string(3499, 'x')},
        {"3500 bytes", std::string(3500, 'y'), {3499}, std::string(3499, 'y')},
        {"3499 bytes", std::string(3499, 'z'), {3499}, std::string(3499, 'z')},
        {"high bytes kept", "\xc3\xa4 \xa0x", {5}, "\xc3\xa4 \xa0x"},
        {"trailing run after full chunk", std::string(3499, 'a') + "    ", {3499}, std::string(3499, 'a')},
        {"run cut at a full piece", std::string(3498, 'x') + "   b", {3499, 1}, std::string(3498, 'x') + " "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SoapPtr ctx = StubContext("POST / HTTP/1.1");
        gWire.incoming = c.block;
        LogCapture capture;
        char buf[8192];
        // The returned count must equal the block length: logging never shortens what the caller
        // receives.
        EXPECT_EQ(ctx->frecv(ctx.get(), buf, sizeof buf), c.block.size());
        const auto records = capture.Records();
        EXPECT_EQ(Sizes(records), c.sizes);
        for (const LogRecord& r : records) {
            EXPECT_EQ(r.level, 5);
            EXPECT_EQ(r.code, 0);
            EXPECT_EQ(r.module, "gSOAP-recv");
            EXPECT_EQ(r.function, "logging_recv");
            EXPECT_EQ(r.file, "soapplugins/logging_zelcore");
            EXPECT_EQ(r.line, 163);
        }
        if (!records.empty()) {
            EXPECT_EQ(records[0].text, c.first);
        }
    }
}

// An empty block answering a POST is logged as the text "Empty response", while a block of only
// white space logs nothing. Both the GET cases log nothing at all.
TEST(LoggingPluginTest, SentBlocks) {
    const struct {
        const char* name;
        const char* requestLine;
        std::string block;
        std::vector<std::string> texts;
    } cases[] = {
        {"post",
         "POST / HTTP/1.1",
         "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\n",
         {"HTTP/1.1 200 OK Content-Length: 3 "}},
        {"empty response", "POST / HTTP/1.1", "", {"Empty response"}},
        {"answering GET", "GET /?wsdl HTTP/1.1", "<html> </html>", {}},
        {"answering GET, empty", "GET / HTTP/1.1", "", {}},
        {"only white space", "POST / HTTP/1.1", "\r\n\r\n", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SoapPtr ctx = StubContext(c.requestLine);
        LogCapture capture;
        EXPECT_EQ(ctx->fsend(ctx.get(), c.block.data(), c.block.size()), SOAP_OK);
        // The saved hook always gets the unchanged data.
        ASSERT_EQ(gWire.sends, 1);
        // The hook saved at registration gets the exact bytes, so folding only affects the log
        // copy.
        EXPECT_EQ(gWire.sent[0], c.block);
        const auto records = capture.Records();
        EXPECT_EQ(Texts(records), c.texts);
        for (const LogRecord& r : records) {
            EXPECT_EQ(r.module, "gSOAP-send");
            EXPECT_EQ(r.function, "logging_send");
        }
    }
}

// The log's published file text and lines of the three records.
TEST(LoggingPluginTest, RecordsCarryThePublishedSourceAndLines) {
    const struct {
        const char* name;
        bool receive;
        std::string block;
        int line;
    } cases[] = {
        {"receive piece", true, "<Envelope/>", 163},
        {"send piece", false, "HTTP/1.1 200 OK", 183},
        {"empty response", false, "", 188},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SoapPtr ctx = StubContext("POST / HTTP/1.1");
        LogCapture capture;
        char buf[64];
        // Receive cases go through frecv and send cases through fsend, so each case yields exactly
        // one record.
        if (c.receive) {
            gWire.incoming = c.block;
            EXPECT_EQ(ctx->frecv(ctx.get(), buf, sizeof buf), c.block.size());
        } else {
            EXPECT_EQ(ctx->fsend(ctx.get(), c.block.data(), c.block.size()), SOAP_OK);
        }
        const auto records = capture.Records();
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].file, "soapplugins/logging_zelcore");
        EXPECT_EQ(records[0].line, c.line);
    }
}

// Traces logging_simplify. A null out returns null and sets outlen to 0. A one-byte input returns
// null and writes only the terminator. An outsize of 0 returns null. With 8 bytes of room, "ab
// cdefghij" folds to "ab cdef", 7 bytes plus the terminator giving outlen 8, and the next chunk
// starts at in + 9 ('g'), since the whole blank run was consumed. Input of only white space
// returns its end, with outlen 0 and an empty string.
TEST(LoggingPluginTest, SimplifyContract) {
    char out[8];
    size_t outlen = 99;
    EXPECT_EQ(logging_simplify(nullptr, &outlen, 8, "abc", 3), nullptr);
    EXPECT_EQ(outlen, 0u);
    EXPECT_EQ(logging_simplify(out, &outlen, 8, "a", 1), nullptr);
    EXPECT_EQ(out[0], '\0');
    EXPECT_EQ(logging_simplify(out, &outlen, 0, "abc", 3), nullptr);
    const char in[] = "ab   cdefghij";
    const char* next = logging_simplify(out, &outlen, sizeof out, in, 13);
    EXPECT_STREQ(out, "ab cdef");
    EXPECT_EQ(outlen, 8u);
    EXPECT_EQ(next, in + 9);
    const char spaces[] = "   ";
    EXPECT_EQ(logging_simplify(out, &outlen, sizeof out, spaces, 3), spaces + 3);
    EXPECT_EQ(outlen, 0u);
    EXPECT_EQ(out[0], '\0');
}

// The armed failure hits the first allocation made during registration. Registration must still
// report SOAP_OK, with the stub hooks kept and no plugin to look up.
TEST(LoggingPluginTest, FailedAllocationLeavesHooksAlone) {
    SoapPtr ctx(soap_new());
    ctx->frecv = StubRecv;
    ctx->fsend = StubSend;
    gFailNextMalloc = true;
    EXPECT_EQ(SOAP_OK, soap_register_plugin(ctx.get(), logging));
    gFailNextMalloc = false;
    EXPECT_EQ(ctx->frecv, &StubRecv);
    EXPECT_EQ(ctx->fsend, &StubSend);
    EXPECT_EQ(soap_lookup_plugin(ctx.get(), logging_id), nullptr);
}

// The copy finds the same data block as the original and logs through it. Because only the
// original frees that block, the original must still log once the copy is destroyed at the end of
// its scope.
TEST(LoggingPluginTest, FreeingACopyLeavesTheOriginalWorking) {
    SoapPtr ctx = StubContext("POST / HTTP/1.1");
    {
        SoapPtr copy(soap_copy(ctx.get()));
        ASSERT_TRUE(copy);
        EXPECT_EQ(soap_lookup_plugin(copy.get(), logging_id), soap_lookup_plugin(ctx.get(), logging_id));
        LogCapture capture;
        gWire.incoming = "from copy";
        char buf[64];
        copy->frecv(copy.get(), buf, sizeof buf);
        EXPECT_EQ(Texts(capture.Records()), std::vector<std::string>{"from copy"});
    }
    LogCapture capture;
    gWire.incoming = "still here";
    char buf[64];
    // 10 is the length of "still here".
    EXPECT_EQ(ctx->frecv(ctx.get(), buf, sizeof buf), 10u);
    EXPECT_EQ(Texts(capture.Records()), std::vector<std::string>{"still here"});
}

// A real exchange over loopback: a gSOAP server with the plugin, curl as the
// client.
class LoopbackServer {
public:
    explicit LoopbackServer(int requests) : mCtx(soap_new()) {
        soap_set_namespaces(mCtx.get(), env_namespaces);
        soap_register_plugin(mCtx.get(), logging);
        // Set after registration: GET requests are answered by ServeGet instead of a fault.
        mCtx->fget = ServeGet;
        mCtx->accept_timeout = 10;
        mCtx->recv_timeout = 5;
        mCtx->send_timeout = 5;
        if (!soap_valid_socket(soap_bind(mCtx.get(), "127.0.0.1", 0, 10))) return;
        sockaddr_in addr{};
        socklen_t len = sizeof addr;
        getsockname(mCtx->master, reinterpret_cast<sockaddr*>(&addr), &len);
        mPort = ntohs(addr.sin_port);
        mThread = std::thread([this, requests] {
            for (int i = 0; i < requests; ++i) {
                if (!soap_valid_socket(soap_accept(mCtx.get()))) break;
                if (soap_begin_serve(mCtx.get()) == SOAP_OK)
                    mCtx->error = SOAP_NO_METHOD;  // no operations: answer with a fault
                // A context error of SOAP_STOP gets no fault; any other error, including the
                // forced SOAP_NO_METHOD, is answered with one.
                if (mCtx->error != SOAP_STOP) soap_send_fault(mCtx.get());
                // Per-request cleanup, so the same context can accept the next connection.
                soap_destroy(mCtx.get());
                soap_end(mCtx.get());
            }
        });
    }
    // Joining makes destruction wait until the thread has served its requests or its accept timed
    // out.
    ~LoopbackServer() {
        if (mThread.joinable()) mThread.join();
    }
    int Port() const { return mPort; }

private:
    static int ServeGet(soap* ctx) {
        soap_response(ctx, SOAP_HTML);
        soap_send(ctx, "<html><body>service description</body></html>");
        soap_end_send(ctx);
        return SOAP_OK;
    }

    SoapPtr mCtx;
    int mPort = 0;
    std::thread mThread;
};

std::string RunCurl(const std::string& args) {
    // --noproxy '*' keeps proxy settings from diverting the loopback request, and -m 5 caps each
    // call at five seconds. The arguments are pasted into a shell command as they are, so callers
    // quote URLs and bodies themselves.
    const std::string cmd = "curl -s --noproxy '*' -m 5 " + args + " 2>/dev/null";
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (p == nullptr) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
    return out;
}

// Two requests. First, a GET for ?wsdl must return the page while logging nothing. Then a SOAP
// POST is answered with a fault. Joined together, the received records must begin with the request
// line and a blank and hold the folded body. The sent records must hold the 500 status and the
// fault. The final check asserts that nothing else was logged.
TEST(LoggingPluginTest, LoopbackPostIsLoggedGetIsNot) {
    LogCapture capture;
    LoopbackServer server(2);
    ASSERT_NE(server.Port(), 0);
    const std::string url = "http://127.0.0.1:" + std::to_string(server.Port()) + "/";

    const std::string page = RunCurl("'" + url + "?wsdl'");
    EXPECT_NE(page.find("service description"), std::string::npos) << page;
    EXPECT_TRUE(capture.Records().empty()) << capture.Records()[0].text;

    const std::string body =
        "<?xml version=\"1.0\"?><SOAP-ENV:Envelope "
        "xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\"><SOAP-ENV:Body>"
        "<ping>  hello\n  world </ping></SOAP-ENV:Body></SOAP-ENV:Envelope>";
    const std::string reply =
        RunCurl("-H 'Content-Type: text/xml' --data-binary '" + body + "' '" + url + "'");
    EXPECT_NE(reply.find("Fault"), std::string::npos) << reply;

    const auto recv = capture.RecordsOf("gSOAP-recv");
    const auto sent = capture.RecordsOf("gSOAP-send");
    ASSERT_FALSE(recv.empty());
    ASSERT_FALSE(sent.empty());
    std::string received;
    for (const LogRecord& r : recv) {
        EXPECT_LE(r.text.size(), 3499u);
        EXPECT_EQ(r.text.find_first_of("\r\n\t"), std::string::npos);
        received += r.text;
    }
    EXPECT_EQ(received.rfind("POST / HTTP/1.1 ", 0), 0u) << received;
    // "  hello\n  world " in the body folds to " hello world ".
    EXPECT_NE(received.find("<ping> hello world </ping>"), std::string::npos) << received;
    std::string answered;
    for (const LogRecord& r : sent) answered += r.text;
    EXPECT_NE(answered.find("HTTP/1.1 500"), std::string::npos) << answered;
    EXPECT_NE(answered.find("Fault"), std::string::npos) << answered;
    EXPECT_EQ(capture.Records().size(), recv.size() + sent.size());
}

}  // namespace

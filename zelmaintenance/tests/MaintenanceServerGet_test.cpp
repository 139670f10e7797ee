// The server on loopback, asked by HTTP GET: its pages, the WSDL and refused paths.

#include "zelmaintenance/tests/MaintenanceServerSupport.h"

namespace zelmaintenance {
namespace testing {
namespace {

// One path asked for by GET and the status the server must give it.
struct GetCase {
    const char* path;
    int status;  // 0: anything but 200
};

// Each path is asked for in turn; each one is checked for its status, for a body with no passwd
// entry, and for the records it left in the log.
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
        {"/", 404},
        {"/index.html", 404},
        {"/mime.types", 404},
        {"/etc%2Fpasswd", 403},
    };
    ZelCore::testing::LogCapture log;
    for (const GetCase& c : cases) {
        // Only records added from this index on belong to the current request.
        const size_t before = log.Records().size();
        // The last character of Url() is dropped and the path, which starts with '/', takes its
        // place, so '/?wsdl' is asked for at the server's root.
        const HttpResult r = Curl({}, Url().substr(0, Url().size() - 1) + c.path);
        if (c.status)
            EXPECT_EQ(c.status, r.status) << c.path;
        else
            EXPECT_NE(200, r.status) << c.path;
        // Checked whatever the status, so a path that reached the file system fails here even if
        // its status matched.
        EXPECT_FALSE(Contains(r.body, "root:")) << c.path;
        // Every 404 says why: no content-type list, so no other file is served.
        // (The record comes before the answer.)
        const std::vector<ZelCore::testing::LogRecord> records = log.Records();
        int noList = 0;
        for (size_t i = before; i < records.size(); ++i) {
            const ZelCore::testing::LogRecord& rec = records[i];
            if (rec.text != "Could not open mime.types file for reading!") continue;
            ++noList;
            EXPECT_EQ(2, rec.level);
            EXPECT_EQ("Maintenance", rec.module);
            EXPECT_EQ("MaintenanceWorker", rec.file);
            EXPECT_EQ(367, rec.line);
            EXPECT_EQ("http_get_handler", rec.function);
        }
        // Exactly one such record for a 404, and none for a 403 or a served page.
        EXPECT_EQ(r.status == 404 ? 1 : 0, noList) << c.path;
    }
    // The GET records are counted only after the server has finished every request.
    ASSERT_TRUE(WaitIdle());
    int getLines = 0;
    for (const auto& rec : log.Records()) {
        if (rec.module == "Maintenance" && Contains(rec.text, "HTTP GET Request: http://127.0.0.1:")) {
            EXPECT_EQ(2, rec.level);
            ++getLines;
        }
    }
    // Every case, refused ones included, left exactly one GET record.
    EXPECT_EQ(static_cast<int>(sizeof(cases) / sizeof(cases[0])), getLines);
}

// A raw backslash is no URI character: the head is refused before any path
// is looked at.
TEST_F(ServerTest, BackslashInRawPathIsRefused) {
    // The raw client sends the bytes exactly as written.
    RawClient client(Port());
    ASSERT_TRUE(client.Send("GET /a\\b HTTP/1.1\r\nHost: x\r\n\r\n"));
    EXPECT_TRUE(Contains(client.Read().substr(0, 40), " 400 "));
}

TEST_F(ServerTest, WsdlIsServedByteForByte) {
    const HttpResult r = Curl({}, Url() + "?wsdl");
    ASSERT_EQ(200, r.status);
    EXPECT_TRUE(Contains(r.headers, "Content-Type: text/xml"));
    EXPECT_EQ(ReadAll(ZEL_WSDL_SOURCE), r.body);
}

// A Host that is no host never reaches the page; what a host name may hold
// ("&", "'") is escaped there.
TEST_F(ServerTest, InfoPageShowsClientAndVersionAndEscapesHost) {
    EXPECT_EQ(400, Curl({"-H", "Host: <b>evil</b>"}, Url() + "?info").status);
    const HttpResult r = Curl({"-H", "Host: a&b'c"}, Url() + "?info");
    ASSERT_EQ(200, r.status);
    EXPECT_TRUE(Contains(r.headers, "text/html"));
    EXPECT_TRUE(Contains(r.body, "<title>ZEL Maintenance Webservice</title>"));
    EXPECT_TRUE(Contains(r.body, "client agent IP=127.0.0.1<"));
    EXPECT_TRUE(Contains(r.body, "Maintenance Version=1.0.1.16<"));
    // The raw 'a&b' may not appear; '&' comes back as '&amp;'.
    EXPECT_FALSE(Contains(r.body, "a&b")) << r.body;
    EXPECT_TRUE(Contains(r.body, "Server endpoint=http://a&amp;b")) << r.body;
}

TEST_F(ServerTest, GetLogsStopAndTouchesNoJob) {
    const std::string id = NewId();
    const JobKey job = RegisterJob(id, "127.0.0.1", cs_running);
    ZelCore::testing::LogCapture log;
    ASSERT_EQ(200, Curl({}, Url() + "?info").status);
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(cs_running, StateOf(job));
    bool stopLine = false;
    for (const auto& rec : log.Records()) {
        stopLine |= rec.module == "Maintenance" && rec.level == 2 &&
                    Contains(rec.text, "completed with failure: 1000");
        EXPECT_FALSE(Contains(rec.text, "jobs to failed")) << rec.text;
    }
    EXPECT_TRUE(stopLine);
}

TEST(HttpHelpers, EscapeAndDecode) {
    EXPECT_EQ("&lt;a href=&quot;x&quot;&gt;&amp;&#39;", HtmlEscape("<a href=\"x\">&'"));
    // Decodes one level only, with hex digits in either case: %2F gives '/', %2e and %2E each give
    // '.', so '%2F%2e%2E/x' becomes '/../x'.
    EXPECT_EQ("/../x", PercentDecode("%2F%2e%2E/x"));
    // An escape without two hex digits after '%' is kept as written, so '%zz' and a trailing '%4'
    // pass unchanged.
    EXPECT_EQ("%zz%4", PercentDecode("%zz%4"));
}

}  // namespace
}  // namespace testing
}  // namespace zelmaintenance

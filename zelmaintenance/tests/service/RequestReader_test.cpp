// Framing of whole requests before the runtime parses them.

#include <gtest/gtest.h>

#include "zelmaintenance/service/RequestReader.h"

namespace zelmaintenance {
namespace {

using eResult = RequestReader::eResult;

const RequestReader::Limits kLimits{std::chrono::milliseconds(1000), 256, 64};

struct FramingCase {
    const char* name;
    std::string bytes;
    eResult result;
    std::string text;  // Text() when complete
};

TEST(RequestReader, FramingTable) {
    const std::string head = "POST / HTTP/1.1\r\nHost: x\r\n";
    const FramingCase cases[] = {
        {"length", head + "Content-Length: 3\r\n\r\nabcNEXT", eResult::complete,
         head + "Content-Length: 3\r\n\r\nabc"},
        {"get", "GET /?info HTTP/1.1\r\nHost: x\r\n\r\n", eResult::complete,
         "GET /?info HTTP/1.1\r\nHost: x\r\n\r\n"},
        {"bare lf", "GET / HTTP/1.1\nHost: x\n\n", eResult::complete, "GET / HTTP/1.1\r\nHost: x\r\n\r\n"},
        {"short body", head + "Content-Length: 10\r\n\r\nabc", eResult::failed, ""},
        {"head cut", "POST / HTTP/1.1\r\nHo", eResult::failed, ""},
        {"nothing", "", eResult::closed_empty, ""},
        {"chunked", head + "Transfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n2;x=y\r\nde\r\n0\r\n\r\nNEXT",
         eResult::complete, head + "Content-Length: 5\r\n\r\nabcde"},
        {"chunk trailer", head + "Transfer-Encoding: chunked\r\n\r\n1\r\na\r\n0\r\nT: 1\r\n\r\n",
         eResult::complete, head + "Content-Length: 1\r\n\r\na"},
        {"chunk no end", head + "Transfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n", eResult::failed, ""},
        {"chunk size -1", head + "Transfer-Encoding: chunked\r\n\r\n-1\r\nabc\r\n", eResult::malformed, ""},
        {"chunk size empty", head + "Transfer-Encoding: chunked\r\n\r\n\r\nabc\r\n", eResult::malformed, ""},
        {"chunk data overrun", head + "Transfer-Encoding: chunked\r\n\r\n2\r\nabc\r\n0\r\n\r\n",
         eResult::malformed, ""},
        {"chunk size huge", head + "Transfer-Encoding: chunked\r\n\r\n1ffffffff\r\n", eResult::malformed, ""},
        {"chunk over limit", head + "Transfer-Encoding: chunked\r\n\r\nffffffff\r\n", eResult::too_large, ""},
        {"chunked too large",
         head + "Transfer-Encoding: chunked\r\n\r\n40\r\n" + std::string(64, 'a') + "\r\n1\r\nb\r\n",
         eResult::too_large, ""},
        {"length and chunked", head + "Content-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
         eResult::malformed, ""},
        {"other coding", head + "Transfer-Encoding: gzip\r\n\r\n", eResult::malformed, ""},
        {"bad length", head + "Content-Length: -1\r\n\r\n", eResult::malformed, ""},
        {"two lengths", head + "Content-Length: 1\r\nContent-Length: 2\r\n\r\nab", eResult::malformed, ""},
        {"two content types", head + "Content-Type: application/dime\r\nContent-type: text/xml\r\n\r\n",
         eResult::malformed, ""},
        {"two content types to the runtime", head + "Content-Type: text/xml\r\nContent_Type: x\r\n\r\n",
         eResult::malformed, ""},
        {"content type under another name", head + "CONTENT.TYPE: text/xml\r\n\r\n", eResult::complete,
         head + "Content-Type: text/xml\r\n\r\n"},
        {"folded line", head + "Content-Type: text/xml;\r\n multipart/related\r\n\r\n", eResult::malformed,
         ""},
        {"length over limit", head + "Content-Length: 65\r\n\r\n", eResult::too_large, ""},
        {"head over limit", head + "X: " + std::string(300, 'x') + "\r\n\r\n", eResult::too_large, ""},
        {"no colon", head + "broken\r\n\r\n", eResult::malformed, ""},
        {"bad request line", "hello\r\n\r\n", eResult::malformed, ""},
        {"expect dropped", head + "Expect: 100-continue\r\nContent-Length: 1\r\n\r\na", eResult::complete,
         head + "Content-Length: 1\r\n\r\na"},
    };
    for (const FramingCase& c : cases) {
        RequestReader reader;
        EXPECT_EQ(c.result, reader.Parse(c.bytes, kLimits)) << c.name;
        EXPECT_EQ(c.text, reader.Text()) << c.name;
    }
}

// A fault answers in the version the request's root element names, else in
// the one its Content-Type names, else in SOAP 1.1; texts the request quotes
// do not count.
TEST(RequestReader, SoapVersionOfTheRequest) {
    const std::string soap11 = "http://schemas.xmlsoap.org/soap/envelope/";
    const std::string soap12 = "http://www.w3.org/2003/05/soap-envelope";
    auto post = [](const std::string& type, const std::string& body, const std::string& more = "") {
        return "POST / HTTP/1.1\r\nContent-Type: " + type + "\r\n" + more +
               "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    };
    auto envelope = [](const std::string& ns, const std::string& text) {
        return "<?xml version=\"1.0\"?><!-- x --><e:Envelope xmlns:e=\"" + ns + "\"><e:Body><a>" + text +
               "</a>";
    };
    const struct {
        const char* name;
        std::string request;
        int version;
    } cases[] = {
        {"SOAP 1.1", post("text/xml", envelope(soap11, "")), 1},
        {"SOAP 1.2", post("application/soap+xml; charset=utf-8", envelope(soap12, "")), 2},
        {"1.2 envelope as text/xml", post("text/xml", envelope(soap12, "")), 2},
        {"1.1 envelope as soap+xml", post("application/soap+xml", envelope(soap11, "")), 1},
        {"1.1 quoting the 1.2 URI", post("text/xml", envelope(soap11, soap12)), 1},
        {"default namespace", post("text/xml", "<Envelope xmlns=\"" + soap12 + "\"/>"), 2},
        {"not XML", post("text/xml", "<not-xml"), 1},
        {"not XML as soap+xml", post("application/soap+xml", "<not-xml"), 2},
        {"URI in SOAPAction", post("text/xml", "<not-xml", "SOAPAction: \"" + soap12 + "\"\r\n"), 1},
        {"URI in a comment", post("text/xml", "<!-- " + soap12 + " --><not-xml"), 1},
        {"URI in a parameter", post("text/xml; x=\"application/soap+xml\"", "<not-xml"), 1},
        {"multipart of SOAP 1.2", post("multipart/related; boundary=b; type=\"application/soap+xml\"", "x"),
         2},
    };
    for (const auto& c : cases) {
        RequestReader reader;
        ASSERT_EQ(eResult::complete, reader.Parse(c.request, {std::chrono::milliseconds(1000), 256, 4096}))
            << c.name;
        reader.ReadSoapMessage();
        EXPECT_EQ(c.version, reader.SoapVersion()) << c.name;
    }
}

}  // namespace
}  // namespace zelmaintenance

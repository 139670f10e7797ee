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

TEST(RequestReader, Soap12IsToldByContentType) {
    RequestReader reader;
    ASSERT_EQ(eResult::complete,
              reader.Parse("POST / HTTP/1.1\r\nContent-Type: application/soap+xml; charset=utf-8\r\n"
                           "Content-Length: 0\r\n\r\n",
                           kLimits));
    EXPECT_TRUE(reader.Soap12ContentType());
}

}  // namespace
}  // namespace zelmaintenance

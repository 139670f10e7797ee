// Framing of whole requests before the runtime parses them.

#include <gtest/gtest.h>

#include <cstdio>

#include "zelmaintenance/service/RequestReader.h"

namespace zelmaintenance {
namespace {

using eResult = RequestReader::eResult;

// Timeout 1000 ms, then 256 and 64, which the cases show are the head and body limits. A 300-byte
// field makes the head too_large, and Content-Length 65, one over 64, makes the body too_large.
const RequestReader::Limits kLimits{std::chrono::milliseconds(1000), 256, 64};

// Gives lowercase hex with no leading zeros, as a chunk-size line takes it. 20 chars hold any
// 64-bit value plus the terminator.
std::string Hex(size_t n) {
    char text[20];
    std::snprintf(text, sizeof(text), "%zx", n);
    return text;
}

// Follows each byte with a zero byte, which gives UTF-16LE only for ASCII input.
std::string Utf16(const std::string& ascii) {
    std::string out;
    for (char c : ascii) out += std::string(1, c) + '\0';
    return out;
}

struct FramingCase {
    const char* name;
    std::string bytes;
    eResult result;
    std::string text;  // Text() when complete
};

// For complete input, Text() is the request rewritten as one unit. Only the declared body is kept,
// so trailing bytes such as NEXT are dropped. A chunked body is joined and given a Content-Length:
// 3 plus 2 gives abcde, length 5. A bodyless request gets Content-Length: 0, and bare LF line ends
// become CRLF. Input cut short gives failed, no bytes at all gives closed_empty, bad framing gives
// malformed, and anything over a limit gives too_large.
TEST(RequestReader, FramingTable) {
    // Already carries a Host, so a case that adds a second Host is refused as a duplicate.
    const std::string head = "POST / HTTP/1.1\r\nHost: x\r\n";
    // Prefix shared by the chunk-extension and trailer cases.
    const std::string chunked = head + "Transfer-Encoding: chunked\r\n\r\n";
    // chunked too large sends 0x40 = 64 bytes, exactly the body limit, then one byte more, hence
    // too_large. chunk size huge has nine hex digits and is malformed, while ffffffff is readable
    // but over 64 and so too_large. Conflicting framing is malformed: two lengths, a length beside
    // chunked, chunked twice, underscore spellings of these names, and codings other than chunked.
    const FramingCase cases[] = {
        {"length", head + "Content-Length: 3\r\n\r\nabcNEXT", eResult::complete,
         head + "Content-Length: 3\r\n\r\nabc"},
        {"get", "GET /?info HTTP/1.1\r\nHost: x\r\n\r\n", eResult::complete,
         "GET /?info HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n"},
        {"bare lf", "GET / HTTP/1.1\nHost: x\n\n", eResult::complete,
         "GET / HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n"},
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
        {"identity coding", head + "Transfer-Encoding: identity\r\nContent-Length: 1\r\n\r\na",
         eResult::malformed, ""},
        {"chunked twice", head + "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
         eResult::malformed, ""},
        {"chunked in an empty list", head + "Transfer-Encoding: , chunked ,\r\n\r\n1\r\na\r\n0\r\n\r\n",
         eResult::complete, head + "Content-Length: 1\r\n\r\na"},
        {"chunks in HTTP/1.0", "POST / HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
         eResult::malformed, ""},
        {"blank before a chunk size", head + "Transfer-Encoding: chunked\r\n\r\n 1\r\na\r\n0\r\n\r\n",
         eResult::malformed, ""},
        // Transfer-Encoding present names chunked alone, empty list elements aside.
        {"no coding beside a length", head + "Transfer-Encoding:\r\nContent-Length: 1\r\n\r\na",
         eResult::malformed, ""},
        {"an empty list of codings", head + "Transfer-Encoding: , \r\n\r\n", eResult::malformed, ""},
        {"no coding in HTTP/1.0", "POST / HTTP/1.0\r\nTransfer-Encoding:\r\nContent-Length: 1\r\n\r\na",
         eResult::malformed, ""},
        {"no coding, then chunked",
         head + "Transfer-Encoding:\r\nTransfer-Encoding: chunked\r\n\r\n1\r\na\r\n0\r\n\r\n",
         eResult::complete, head + "Content-Length: 1\r\n\r\na"},
        // Chunk lines: size [ *( BWS ";" BWS name [ BWS "=" BWS value ] ) ].
        {"blank before a chunk extension", head + "Transfer-Encoding: chunked\r\n\r\n1 ;x\r\na\r\n0\r\n\r\n",
         eResult::complete, head + "Content-Length: 1\r\n\r\na"},
        {"chunk extensions the grammar allows",
         chunked + "1\t; a = b;c;d=\"x;\\\"\xE9\\\ty\"\r\na\r\n0;e\r\n\r\n", eResult::complete,
         head + "Content-Length: 1\r\n\r\na"},
        {"blank after a chunk size", chunked + "1 \r\na\r\n0\r\n\r\n", eResult::malformed, ""},
        {"blank after a chunk extension", chunked + "1;x \r\na\r\n0\r\n\r\n", eResult::malformed, ""},
        {"blank after the last chunk's size", chunked + "1\r\na\r\n0 \r\n\r\n", eResult::malformed, ""},
        {"chunk extension ;=", chunked + "1;=\r\na\r\n0\r\n\r\n", eResult::malformed, ""},
        {"chunk extension without a name", chunked + "1;\r\na\r\n0\r\n\r\n", eResult::malformed, ""},
        {"chunk extension without a value", chunked + "1;x=\r\na\r\n0\r\n\r\n", eResult::malformed, ""},
        {"chunk extension with a bare CR", chunked + "1;x\ry\r\na\r\n0\r\n\r\n", eResult::malformed, ""},
        {"chunk extension with a NUL", chunked + "1;x" + std::string(1, '\0') + "\r\na\r\n0\r\n\r\n",
         eResult::malformed, ""},
        {"chunk extension with a NUL quoted",
         chunked + "1;x=\"" + std::string(1, '\0') + "\"\r\na\r\n0\r\n\r\n", eResult::malformed, ""},
        {"chunk extension with an open quote", chunked + "1;x=\"y\r\na\r\n0\r\n\r\n", eResult::malformed, ""},
        {"chunk extension with two values", chunked + "1;x=y z\r\na\r\n0\r\n\r\n", eResult::malformed, ""},
        {"chunk extension beyond ASCII", chunked + "1;x=\xE9\r\na\r\n0\r\n\r\n", eResult::malformed, ""},
        // Trailer lines are field lines.
        {"trailer fields", chunked + "1\r\na\r\n0\r\nT:\r\nu: \tv \xE9\t\r\n\r\n", eResult::complete,
         head + "Content-Length: 1\r\n\r\na"},
        {"trailer without a colon", chunked + "1\r\na\r\n0\r\nbroken\r\n\r\n", eResult::malformed, ""},
        {"trailer with a NUL", chunked + "1\r\na\r\n0\r\nT: a" + std::string(1, '\0') + "b\r\n\r\n",
         eResult::malformed, ""},
        {"trailer with a bare CR", chunked + "1\r\na\r\n0\r\nT: a\rb\r\n\r\n", eResult::malformed, ""},
        {"trailer with 0x01", chunked + "1\r\na\r\n0\r\nT: \x01\r\n\r\n", eResult::malformed, ""},
        {"trailer name with a blank", chunked + "1\r\na\r\n0\r\nT : 1\r\n\r\n", eResult::malformed, ""},
        {"trailer folded", chunked + "1\r\na\r\n0\r\nT: 1\r\n 2\r\n\r\n", eResult::malformed, ""},
        {"bad length", head + "Content-Length: -1\r\n\r\n", eResult::malformed, ""},
        {"two lengths", head + "Content-Length: 1\r\nContent-Length: 2\r\n\r\nab", eResult::malformed, ""},
        {"two content types", head + "Content-Type: application/dime\r\nContent-type: text/xml\r\n\r\n",
         eResult::malformed, ""},
        {"two content types to the runtime", head + "Content-Type: text/xml\r\nContent_Type: x\r\n\r\n",
         eResult::malformed, ""},
        {"transfer coding to another reader",
         head + "Content-Length: 1\r\nTransfer_Encoding: chunked\r\n\r\na", eResult::malformed, ""},
        // Other names are other fields, which the runtime does not get.
        {"content type under another name", head + "CONTENT.TYPE: text/xml\r\n\r\n", eResult::complete,
         head + "Content-Length: 0\r\n\r\n"},
        {"two hosts", head + "Host: y\r\n\r\n", eResult::malformed, ""},
        {"tab before the method", "\t" + head + "\r\n", eResult::malformed, ""},
        {"interim status as target", "POST 100 HTTP/1.1\r\n\r\n", eResult::malformed, ""},
        {"request line without a version", "GET / X\r\nContent-Length: 1\r\n\r\na", eResult::malformed, ""},
        {"folded line", head + "Content-Type: text/xml;\r\n multipart/related\r\n\r\n", eResult::malformed,
         ""},
        {"length over limit", head + "Content-Length: 65\r\n\r\n", eResult::too_large, ""},
        {"head over limit", head + "X: " + std::string(300, 'x') + "\r\n\r\n", eResult::too_large, ""},
        {"no colon", head + "broken\r\n\r\n", eResult::malformed, ""},
        {"bad request line", "hello\r\n\r\n", eResult::malformed, ""},
        // The runtime gets an absolute-form target in origin form, and its
        // authority for the Host.
        {"absolute form", "GET http://127.0.0.1:8070/?wsdl HTTP/1.1\r\nHost: x\r\n\r\n", eResult::complete,
         "GET /?wsdl HTTP/1.1\r\nHost: 127.0.0.1:8070\r\nContent-Length: 0\r\n\r\n"},
        {"absolute form without a path",
         "POST http://h:1?x HTTP/1.1\r\nhost: x\r\nContent-Length: 1\r\n\r\na", eResult::complete,
         "POST /?x HTTP/1.1\r\nHost: h:1\r\nContent-Length: 1\r\n\r\na"},
        {"absolute form in HTTP/1.0", "GET http://[::1]/a HTTP/1.0\r\n\r\n", eResult::complete,
         "GET /a HTTP/1.0\r\nHost: [::1]\r\nContent-Length: 0\r\n\r\n"},
        {"absolute form without a Host in HTTP/1.1", "GET http://h/ HTTP/1.1\r\n\r\n", eResult::malformed,
         ""},
        {"expect dropped", head + "Expect: 100-continue\r\nContent-Length: 1\r\n\r\na", eResult::complete,
         head + "Content-Length: 1\r\n\r\na"},
    };
    // A fresh reader per case, so no state carries over. An absolute-form target becomes origin
    // form, and its authority replaces any Host sent, so host: x becomes Host: h:1. HTTP/1.1 still
    // needs a Host line; HTTP/1.0 does not.
    for (const FramingCase& c : cases) {
        RequestReader reader;
        // The whole input is handed over at once. Text() is checked even for failures, where it
        // must be empty.
        EXPECT_EQ(c.result, reader.Parse(c.bytes, kLimits)) << c.name;
        EXPECT_EQ(c.text, reader.Text()) << c.name;
    }
}

// The runtime gets a head written anew: the request line, the fields it
// needs in their usual spelling, and the Content-Length of what it gets.
TEST(RequestReader, RuntimeHeadIsWrittenAnew) {
    const std::string body =
        "<e:Envelope xmlns:e=\"http://schemas.xmlsoap.org/soap/envelope/\"><e:Body/></e:Envelope>";
    const std::string declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
    // The leading CRLF before the request line is skipped. Names in any case come out in their
    // usual spelling, and the tab after CONNECTION: is trimmed. X-Forwarded-For, Authorization,
    // Transfer-Encoding and Expect are not passed on.
    const std::string request =
        "\r\nPOST /?x HTTP/1.1\r\nhost:h\r\nsoapaction: \"a\"\r\nX-Forwarded-For: 1.2.3.4\r\n"
        "Authorization: Basic eDp5\r\nCONNECTION:\tclose\r\norigin: o\r\n"
        "Content-Type: text/xml; charset=ISO-8859-1\r\nTransfer-Encoding: chunked\r\n"
        "Expect: 100-continue\r\n\r\n" +
        Hex(body.size()) + "\r\n" + body + "\r\n0\r\n\r\n";
    RequestReader reader;
    // Limits of 1024 each, so this longer head and body fit.
    ASSERT_EQ(eResult::complete, reader.Parse(request, {std::chrono::milliseconds(1000), 1024, 1024}));
    // ReadSoapMessage returns an empty string when it accepts the body. It then prepends an XML
    // declaration, names charset=utf-8, and sets Content-Length to the declaration's 38 bytes plus
    // the envelope.
    ASSERT_EQ("", reader.ReadSoapMessage());
    EXPECT_EQ(
        "POST /?x HTTP/1.1\r\nHost: h\r\nSOAPAction: \"a\"\r\nConnection: close\r\nOrigin: o\r\n"
        "Content-Type: text/xml; charset=utf-8\r\nContent-Length: " +
            std::to_string(declaration.size() + body.size()) + "\r\n\r\n" + declaration + body,
        reader.Text());
}

// The runtime repeats the action of the Content-Type it reads in a SOAP 1.2
// answer: it gets the request's action, as a quoted string it reads back
// whole (it knows no escapes), or none.
TEST(RequestReader, ActionHandedOn) {
    const std::string envelope =
        "<e:Envelope xmlns:e=\"http://www.w3.org/2003/05/soap-envelope\"><e:Body/></e:Envelope>";
    // A one-part MIME body with boundary b, whose part has no fields.
    const std::string mime = "--b\r\n\r\n" + envelope + "\r\n--b--";
    // An unquoted action such as urn.x is quoted, with charset=utf-8 placed before it. The
    // parameter name matches in any case, and text/xml becomes application/soap+xml. Tabs and
    // blanks inside quotes are kept. An action with a backslash escape, a byte beyond ASCII or an
    // empty value is left out. So is an action found only inside start-info, while a multipart
    // action beside type is used.
    const struct {
        std::string contentType;
        std::string body;
        std::string handed;  // the Content-Type the runtime gets
    } cases[] = {
        {"application/soap+xml; action=\"urn:x\"", envelope,
         "application/soap+xml; charset=utf-8; action=\"urn:x\""},
        {"application/soap+xml;action=urn.x;charset=utf-8", envelope,
         "application/soap+xml; charset=utf-8; action=\"urn.x\""},
        {"text/xml; ACTION=\"a\tb c\"", envelope, "application/soap+xml; charset=utf-8; action=\"a\tb c\""},
        {"multipart/related; boundary=b; type=\"application/soap+xml\"; action=\"urn:x\"", mime,
         "application/soap+xml; charset=utf-8; action=\"urn:x\""},
        // The runtime never read an action inside start-info.
        {"multipart/related; boundary=b; start-info=\"application/soap+xml; action=\\\"urn:y\\\"\"", mime,
         "application/soap+xml; charset=utf-8"},
        {"application/soap+xml; action=\"a\\\"b\"", envelope, "application/soap+xml; charset=utf-8"},
        {"application/soap+xml; action=\"a\\\\b\"", envelope, "application/soap+xml; charset=utf-8"},
        {"application/soap+xml; action=\"caf\xE9\"", envelope, "application/soap+xml; charset=utf-8"},
        {"application/soap+xml; action=\"\"", envelope, "application/soap+xml; charset=utf-8"},
    };
    for (const auto& c : cases) {
        RequestReader reader;
        // Content-Length is computed from the body, so each case frames completely.
        ASSERT_EQ(
            eResult::complete,
            reader.Parse("POST / HTTP/1.1\r\nHost: x\r\nContent-Type: " + c.contentType +
                             "\r\nContent-Length: " + std::to_string(c.body.size()) + "\r\n\r\n" + c.body,
                         {std::chrono::milliseconds(1000), 256, 1024}))
            << c.contentType;
        ASSERT_EQ("", reader.ReadSoapMessage()) << c.contentType;
        // Only the Content-Type line is checked. It is matched between CRLFs, so a longer value
        // sharing the expected start does not pass.
        EXPECT_NE(std::string::npos, reader.Text().find("\r\nContent-Type: " + c.handed + "\r\n"))
            << c.contentType << "\n"
            << reader.Text();
    }
}

// What the runtime gets of a message in each encoding, or why it is refused.
TEST(RequestReader, MessageHandedOnInUtf8) {
    // 72 bytes long, so anything placed right after it starts at byte 72 of the XML.
    const std::string envelope = "<e:Envelope xmlns:e=\"http://schemas.xmlsoap.org/soap/envelope/\"><e:Body>";
    const std::string end = "</e:Body></e:Envelope>";
    const std::string declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
    // Builds a request with an exact Content-Length, so Parse always completes and only
    // ReadSoapMessage decides.
    auto post = [](const std::string& type, const std::string& body) {
        return "POST / HTTP/1.1\r\nHost: x\r\nContent-Type: " + type +
               "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    };
    // Each high byte in a single-byte charset comes out as two or three UTF-8 bytes. With no
    // charset, the body is read as in the Latin-1 case, and a declared encoding is honoured. A
    // multipart body reads its part's charset, so an empty charset on the head is not refused.
    // Positions count bytes as sent: in UTF-16, the reference after the 72-character envelope is
    // at byte 144. ]]> starting at byte 72 is reported at its > at 74. Content_ID is not
    // Content-ID, so start names no part.
    const struct {
        const char* name;
        std::string request;
        std::string result;  // the body the runtime gets, or the start of why it is refused
        bool refused;
    } cases[] = {
        // "C" after the bytes as "\x43", so that no hex escape takes it in.
        {"Latin-1 by charset", post("text/xml; charset=ISO-8859-1", envelope + "t\xE9\xB0\x43" + end),
         declaration + envelope + "t\xC3\xA9\xC2\xB0\x43" + end, false},
        {"no charset", post("text/xml", envelope + "t\xE9\xB0\x43" + end),
         declaration + envelope + "t\xC3\xA9\xC2\xB0\x43" + end, false},
        {"declared Latin-1",
         post("text/xml", "<?xml version='1.0' encoding='ISO-8859-1'?>" + envelope + "\xE9" + end),
         declaration + envelope + "\xC3\xA9" + end, false},
        {"Latin-1 and a reference beyond U+FFFFF",
         post("text/xml; charset=latin1", envelope + "&#x10FFFD;" + end),
         declaration + envelope + "\xF4\x8F\xBF\xBD" + end, false},
        {"charset of a MIME part",
         post("multipart/related; boundary=b", "--b\r\nContent-Type: text/xml; charset=windows-1252\r\n\r\n" +
                                                   envelope + "\x80" + end + "\r\n--b--\r\n"),
         declaration + envelope + "\xE2\x82\xAC" + end, false},
        {"unknown charset", post("text/xml; charset=x-nonsense", envelope + end),
         "its charset \"x-nonsense\" is not one the service reads", true},
        {"an empty element before the charset",
         post("text/xml;; charset=ISO-8859-1", envelope + "\xE9" + end),
         declaration + envelope + "\xC3\xA9" + end, false},
        {"a parameter without a value", post("text/xml; x; charset=ISO-8859-1", envelope + "\xE9"),
         "its Content-Type has a parameter without a value (x)", true},
        {"an empty charset", post("text/xml; charset=\"\"", envelope),
         "its Content-Type has an empty charset", true},
        {"an empty charset of a MIME part",
         post("multipart/related; boundary=b",
              "--b\r\nContent-Type: text/xml; charset=\"\"\r\n\r\n" + envelope + "\r\n--b--\r\n"),
         "its message's media type has an empty charset", true},
        {"a charset of the HTTP head beside a MIME part's",
         post("multipart/related; boundary=b; charset=\"\"",
              "--b\r\n\r\n" + envelope + "\xE9" + end + "\r\n--b--\r\n"),
         declaration + envelope + "\xC3\xA9" + end, false},
        {"forbidden character named where it was sent",
         post("text/xml; charset=UTF-16LE", Utf16(envelope + "&#1;" + end)),
         "character reference to U+0001 at byte 144 of the XML", true},
        {"declaration later", post("text/xml", envelope + "<?xml version='1.0' encoding='latin1'?>" + end),
         "an XML declaration at byte 72", true},
        {"not well-formed", post("text/xml", envelope + "]]>" + end),
         "XML that is not well-formed at byte 74 of the XML", true},
        {"MIME start naming no part",
         post("multipart/form-data; boundary=b; start=\"<soap>\"",
              "--b\r\nContent-Disposition: form-data; name=\"<soap>\"\r\nContent_ID: <soap>\r\n\r\n" +
                  envelope + end + "\r\n--b--\r\n"),
         "its MIME message has no part whose Content-ID is <soap>, which its start parameter names", true},
    };
    for (const auto& c : cases) {
        RequestReader reader;
        ASSERT_EQ(eResult::complete, reader.Parse(c.request, {std::chrono::milliseconds(1000), 256, 4096}))
            << c.name;
        const std::string why = reader.ReadSoapMessage();
        if (c.refused) {
            // A refusal must begin with the expected text; any later detail may vary.
            EXPECT_EQ(0u, why.find(c.result)) << c.name << ": " << why;
        } else {
            EXPECT_EQ("", why) << c.name;
            const std::string& text = reader.Text();
            // The body after the first blank line must match exactly, and the head must now name
            // utf-8.
            EXPECT_EQ(c.result, text.substr(text.find("\r\n\r\n") + 4)) << c.name;
            EXPECT_NE(std::string::npos, text.find("charset=utf-8\r\n")) << c.name;
        }
    }
}

// A fault answers in the version the request's root element names, else in
// the one its Content-Type names, else in SOAP 1.1; texts the request quotes
// do not count.
TEST(RequestReader, SoapVersionOfTheRequest) {
    const std::string soap11 = "http://schemas.xmlsoap.org/soap/envelope/";
    const std::string soap12 = "http://www.w3.org/2003/05/soap-envelope";
    auto post = [](const std::string& type, const std::string& body, const std::string& more = "") {
        return "POST / HTTP/1.1\r\nHost: x\r\nContent-Type: " + type + "\r\n" + more +
               "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    };
    // A declaration and a comment precede the root, and the body is left unclosed. The version
    // must still come from the root element of this incomplete XML.
    auto envelope = [](const std::string& ns, const std::string& text) {
        return "<?xml version=\"1.0\"?><!-- x --><e:Envelope xmlns:e=\"" + ns + "\"><e:Body><a>" + text +
               "</a>";
    };
    // The root's namespace decides: a 1.2 envelope sent as text/xml gives 2, and a 1.1 envelope
    // sent as soap+xml gives 1. The 1.2 URI as text inside a 1.1 body does not count. With another
    // namespace, another root or no XML, application/soap+xml or a multipart type naming it gives
    // 2, and anything else gives 1. The URI in SOAPAction, a comment or an unrelated parameter is
    // ignored.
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
        // No SOAP envelope (a VersionMismatch): the Content-Type tells.
        {"another namespace", post("text/xml", envelope("http://www.w3.org/2099/soap-envelope", "")), 1},
        {"another namespace as soap+xml",
         post("application/soap+xml", envelope("http://www.w3.org/2099/soap-envelope", "")), 2},
        {"another root", post("application/soap+xml", "<Body xmlns=\"" + soap12 + "\"/>"), 2},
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
        // The refusal text is ignored: many of these bodies are refused, yet their version must
        // still be known.
        reader.ReadSoapMessage();
        EXPECT_EQ(c.version, reader.SoapVersion()) << c.name;
    }
}

}  // namespace
}  // namespace zelmaintenance

// Request heads read as RFC 9112 writes them: what is refused, what is kept.

#include <gtest/gtest.h>

#include "zelmaintenance/service/HttpHead.h"

namespace zelmaintenance {
namespace {

// One head and its expected outcome; why is compared as a prefix of the returned reason.
struct HeadCase {
    const char* name;
    std::string head;  // up to and with its empty line
    std::string why;   // the start of why it is refused; empty when read
};

// Each case is checked in two steps: FindHttpHeadEnd must place the end at the head's full length,
// and then ParseHttpHead must return either an empty reason or one that starts with why.
TEST(HttpHead, RefusedAndKept) {
    // Most cases append fields to this HTTP/1.1 line, so a case without a Host field is refused
    // for that alone.
    const std::string line = "POST / HTTP/1.1\r\n";
    const HeadCase cases[] = {
        // Kept: what RFC 9112 allows.
        {"plain", line + "Host: x\r\nContent-Type: text/xml\r\n\r\n", ""},
        {"lower case, no blank, a tab", line + "host:x\r\ncontent-type:\ttext/xml \t\r\n\r\n", ""},
        {"query", "GET /?wsdl&x=%41 HTTP/1.1\r\nHost: x\r\n\r\n", ""},
        {"absolute form", "GET http://host:8070/?info HTTP/1.0\r\n\r\n", ""},
        {"asterisk", "OPTIONS * HTTP/1.1\r\nHost: x\r\n\r\n", ""},
        {"empty lines ahead", "\r\n\n\r\n" + line + "Host: x\r\n\r\n", ""},
        {"bare LF", "POST / HTTP/1.1\nHost: x\n\n", ""},
        {"bytes beyond ASCII in a value", line + "Host: x\r\nX: caf\xE9\r\n\r\n", ""},
        {"empty value", line + "Host: x\r\nX:\r\n\r\n", ""},
        {"absolute form with an IP literal", "GET http://[::1]:8070/x HTTP/1.1\r\nHost: [::1]:8070\r\n\r\n",
         ""},
        {"HTTP/1.0 without Host", "POST / HTTP/1.0\r\n\r\n", ""},
        {"empty Host", line + "Host:\r\n\r\n", ""},
        {"Host of an IPv4 address and a port", line + "Host: 127.0.0.1:8070\r\n\r\n", ""},
        {"Host of an IPv6 address with IPv4 in it", line + "Host: [::ffff:127.0.0.1]\r\n\r\n", ""},
        {"Host of eight groups", line + "Host: [1:2:3:4:5:6:7:8]:80\r\n\r\n", ""},
        {"Host of a future IP literal", line + "Host: [v1F.a-b:c!]\r\n\r\n", ""},
        // Refused: anything ahead of the request line but empty lines.
        {"tab ahead", "\t" + line + "\r\n", "a method that is no token"},
        {"0x01 ahead", "\x01" + line + "\r\n", "a method that is no token"},
        {"0x0B ahead", "\x0B" + line + "\r\n", "a method that is no token"},
        {"blank line ahead", " \r\n" + line + "\r\n", "a request line that is not"},
        // The request line.
        {"no version", "POST /\r\n\r\n", "a request line that is not"},
        {"two blanks", "POST  / HTTP/1.1\r\n\r\n", "a request line that is not"},
        {"a tab in it", "POST\t/ HTTP/1.1\r\n\r\n", "a request line that is not"},
        {"status as target", "POST 100 HTTP/1.1\r\n\r\n", "a request target"},
        {"relative path", "GET a/b HTTP/1.1\r\n\r\n", "a request target"},
        {"a port that is no number", "GET http://x:abc/ HTTP/1.1\r\n\r\n", "a request target"},
        {"a user in the URI", "GET http://u@x/ HTTP/1.1\r\n\r\n", "a request target"},
        {"backslash", "GET /a\\b HTTP/1.1\r\n\r\n", "a request target"},
        {"bad escape", "GET /%4 HTTP/1.1\r\n\r\n", "a request target"},
        {"byte beyond ASCII in the target", "GET /caf\xE9 HTTP/1.1\r\n\r\n", "a request target"},
        {"HTTP/2.0", "POST / HTTP/2.0\r\n\r\n", "a version other than HTTP/1.x"},
        {"lower-case version", "POST / http/1.1\r\n\r\n", "a version other than HTTP/1.x"},
        {"version with more", "POST / HTTP/1.10\r\n\r\n", "a version other than HTTP/1.x"},
        // Lines.
        {"bare CR ending a line", line + "\r:\r\n\r\n", "a carriage return"},
        {"bare CR in a name", line + "Content-Type\rX: multipart/related\r\n\r\n", "a carriage return"},
        {"bare CR in a value", line + "X: a\rb\r\n\r\n", "a carriage return"},
        {"NUL at a line's start", line + std::string("\0X: y\r\n\r\n", 9), "a field name that is no token"},
        {"NUL in a value", line + std::string("X: a\0b\r\n\r\n", 10), "a control character in the field X"},
        {"DEL in a value", line + "X: a\x7F\r\n\r\n", "a control character"},
        {"0x01 in a value", line + "X: a\x01\r\n\r\n", "a control character"},
        {"blank before the colon", line + "Content-Length : 3\r\n\r\n", "a field name that is no token"},
        {"no name", line + ": x\r\n\r\n", "a field name that is no token"},
        {"no colon", line + "broken\r\n\r\n", "a field line without a colon"},
        {"folded line", line + "X: a\r\n b\r\n\r\n", "a line folded"},
        {"folded by a tab", line + "X: a\r\n\tb\r\n\r\n", "a line folded"},
        // Host, as HTTP/1.1 wants it.
        {"HTTP/1.1 without Host", line + "X: y\r\n\r\n", "no Host field"},
        {"two Host fields", line + "Host: x\r\nhost: y\r\n\r\n", "two Host fields"},
        {"Host with a path", line + "Host: x/y\r\n\r\n", "a Host that is no host"},
        {"Host with user information", line + "Host: u@x\r\n\r\n", "a Host that is no host"},
        {"Host with a blank", line + "Host: a b\r\n\r\n", "a Host that is no host"},
        {"Host with markup", line + "Host: <b>x</b>\r\n\r\n", "a Host that is no host"},
        {"Host with a port that is no number", line + "Host: x:80a\r\n\r\n", "a Host that is no host"},
        {"Host with an open bracket", line + "Host: [::1\r\n\r\n", "a Host that is no host"},
        {"Host beyond ASCII", line + "Host: caf\xE9\r\n\r\n", "a Host that is no host"},
        // An IP literal is an IPv6 address or "v" hex "." text (RFC 3986).
        {"Host of three colons", line + "Host: [:::]\r\n\r\n", "a Host that is no host"},
        {"Host of ten groups", line + "Host: [1:2:3:4:5:6:7:8:9:0]\r\n\r\n", "a Host that is no host"},
        {"Host of an IPv4 address in brackets", line + "Host: [127.0.0.1]\r\n\r\n", "a Host that is no host"},
        {"Host of an empty literal", line + "Host: []\r\n\r\n", "a Host that is no host"},
        {"Host of a zone", line + "Host: [fe80::1%25lo]\r\n\r\n", "a Host that is no host"},
        {"Host of a future literal without text", line + "Host: [v1.]\r\n\r\n", "a Host that is no host"},
        {"Host of a future literal without version", line + "Host: [v.x]\r\n\r\n", "a Host that is no host"},
        {"absolute form with three colons", "GET http://[:::]/ HTTP/1.1\r\nHost: x\r\n\r\n",
         "a request target"},
    };
    for (const HeadCase& c : cases) {
        const size_t end = FindHttpHeadEnd(c.head);
        // Every case ends exactly after its empty line, so "plain" gives an end equal to its size;
        // ASSERT stops the test before parsing up to a wrong end.
        ASSERT_EQ(c.head.size(), end) << c.name;
        HttpHead head;
        // An empty reason means the head was read; otherwise the string says why it was refused.
        const std::string why = ParseHttpHead(c.head, end, head);
        if (c.why.empty()) {
            EXPECT_EQ("", why) << c.name;
        } else {
            // Position 0 checks a prefix, so the reason may go on with details, as in "a control
            // character in the field X".
            EXPECT_EQ(0u, why.find(c.why)) << c.name << ": " << why;
        }
    }
}

TEST(HttpHead, FieldsAsRead) {
    // Starts with an empty line, has two blanks and a trailing blank around h, and has one field
    // name in two cases.
    const std::string text = "\r\nPOST /x?y HTTP/1.0\r\nhost:  h \r\nX-A: 1\r\nx-a:\t2\r\n\r\n";
    HttpHead head;
    ASSERT_EQ("", ParseHttpHead(text, FindHttpHeadEnd(text), head));
    EXPECT_EQ("POST", head.method);
    EXPECT_EQ("/x?y", head.target);
    EXPECT_EQ("HTTP/1.0", head.version);
    // Leading and trailing blanks are trimmed from values, and Values matches names without regard
    // to case: "x-A" finds both X-A and x-a, in order.
    EXPECT_EQ(std::vector<std::string>({"h"}), head.Values("Host"));
    EXPECT_EQ(std::vector<std::string>({"1", "2"}), head.Values("x-A"));
    // WriteHttpHead writes the request line and only the given fields, each ending in CRLF; the
    // fields read from the head are not copied.
    EXPECT_EQ("POST /x?y HTTP/1.0\r\nHost: h\r\nContent-Length: 0\r\n\r\n",
              WriteHttpHead(head, {{"Host", "h"}, {"Content-Length", "0"}}));
}

// An absolute-form target is handed on in origin form, with its authority
// for the Host (RFC 9112 3.2.2); other forms stay as they are.
TEST(HttpHead, OriginForm) {
    const struct {
        std::string target;
        std::string origin;
        std::string authority;  // "-" for none
    } cases[] = {
        {"http://127.0.0.1:8070/?wsdl", "/?wsdl", "127.0.0.1:8070"},
        {"http://h", "/", "h"},
        {"http://h?info", "/?info", "h"},
        {"HTTPS://[::1]:8070/a/b?c=/d", "/a/b?c=/d", "[::1]:8070"},
        {"http://:80/x", "/x", ":80"},
        {"/?wsdl", "/?wsdl", "-"},
        {"*", "*", "-"},
        {"urn:x?y", "urn:x?y", "-"},
    };
    // authority is preset to "-" so that a target without an authority is seen to leave it
    // untouched.
    for (const auto& c : cases) {
        std::string authority = "-";
        EXPECT_EQ(c.origin, OriginForm(c.target, authority)) << c.target;
        EXPECT_EQ(c.authority, authority) << c.target;
    }
}

TEST(HttpHead, EndOfHead) {
    const struct {
        const char* name;
        std::string bytes;
        size_t end;
    } cases[] = {
        {"whole", "GET / HTTP/1.1\r\nHost: x\r\n\r\nbody", 27},
        {"bare LF", "GET / HTTP/1.1\n\nbody", 16},
        {"not yet", "GET / HTTP/1.1\r\nHost: x\r\n", 0},
        {"empty lines only", "\r\n\r\n\n", 0},
        {"empty lines, then a head", "\r\n\r\nGET / HTTP/1.1\r\n\r\n", 22},
    };
    // "whole" is 14 bytes of request line, 2 for CRLF, 7 for "Host: x", then 2 and 2, giving 27.
    // An end of 0 means none yet; empty lines alone never end a head.
    for (const auto& c : cases) EXPECT_EQ(c.end, FindHttpHeadEnd(c.bytes)) << c.name;
    // A search that resumes finds an end that straddles where it stopped.
    const std::string bytes = "GET / HTTP/1.1\r\n\r\n";
    // Resuming at 17 starts inside the final CRLF CRLF; the search must look back so that the end
    // is still found at 18.
    EXPECT_EQ(bytes.size(), FindHttpHeadEnd(bytes, bytes.size() - 1));
}

// Media types as RFC 9110 writes them: the parameter asked for, or the start
// of why the value is refused.
TEST(HttpHead, MediaTypes) {
    const struct {
        std::string text;
        const char* name;
        std::string value;  // of the parameter `name`; "-" when it has none
        std::string why;    // start of why it is refused; empty when read
    } cases[] = {
        {"text/xml; charset=utf-8", "charset", "utf-8", ""},
        {"text/xml;charset=\"ISO-8859-1\"", "charset", "ISO-8859-1", ""},
        {"multipart/related; boundary=\"a;b\"; start=\"<soap>\"; type=\"text/xml\"", "start", "<soap>", ""},
        {"multipart/related; boundary=\"a;b\"; type=\"text/xml\"", "type", "text/xml", ""},
        {"text/xml; x=\"a\\\"b\"; charset=latin1", "x", "a\"b", ""},
        {"text/xml", "charset", "-", ""},
        {"text/xml; xcharset=a", "charset", "-", ""},
        {" Text/XML ; CharSet=A ", "charset", "A", ""},
        // Empty elements are skipped.
        {"text/xml;; charset=iso-8859-1", "charset", "iso-8859-1", ""},
        {"text/xml; ; charset=iso-8859-1;", "charset", "iso-8859-1", ""},
        {"text/xml;", "charset", "-", ""},
        {"text/xml; charset=\"\"", "charset", "", ""},
        {"text/xml; x=\"\\\\;\\\"\"; y=\"\xE9\"", "y", "\xE9", ""},
        {"text/xml; charset", "", "", "has a parameter without a value (charset)"},
        {"text/xml; x; charset=iso-8859-1", "", "", "has a parameter without a value (x)"},
        {"text/xml; charset=", "", "", "has a parameter without a value (charset)"},
        {"text/xml; charset=;", "", "", "has a parameter without a value (charset)"},
        {"text/xml; charset=\"iso-8859-1", "", "", "has a quoted string without its end"},
        {"text/xml; charset=\"a\\", "", "", "has a quoted string without its end"},
        {"text/xml; charset=\"a\x01\"", "", "", "has a control character in a quoted string"},
        {"text/xml; charset = utf-8", "", "", "has blanks around the \"=\" of its parameter charset"},
        {"text/xml; charset= utf-8", "", "", "has blanks around the \"=\" of its parameter charset"},
        {"text/xml; Charset=a; charset=b", "", "", "names the parameter charset twice"},
        {"text/xml; charset=utf-8\"x\"", "", "", "has \"\"x\"\" where a parameter belongs"},
        {"text/xml; type=text/xml", "", "", "has \"/xml\" where a parameter belongs"},
        {"text/xml charset=utf-8", "", "", "has \"charset=utf-8\" where a parameter belongs"},
        {"text/xml; =a", "", "", "has \"=a\" where a parameter belongs"},
        {"text/xml, text/plain", "", "", "has \", text/plain\" where a parameter belongs"},
        {"\"text/xml\"", "", "", "is no media type (type/subtype)"},
        {"text", "", "", "is no media type (type/subtype)"},
        {"text/", "", "", "is no media type (type/subtype)"},
        {"/xml", "", "", "is no media type (type/subtype)"},
        {"text /xml", "", "", "is no media type (type/subtype)"},
        {"", "", "", "is no media type (type/subtype)"},
    };
    // A refused value must leave no parameters behind, so half-read ones cannot be used.
    for (const auto& c : cases) {
        MediaType media;
        const std::string why = ParseMediaType(c.text, media);
        if (!c.why.empty()) {
            EXPECT_EQ(c.why, why) << c.text;
            EXPECT_TRUE(media.parameters.empty()) << c.text;
            continue;
        }
        EXPECT_EQ("", why) << c.text;
        // Parameter returns null when the name is absent; " CharSet=A " shows that names match
        // whatever their case.
        const std::string* value = media.Parameter(c.name);
        EXPECT_EQ(c.value, value ? *value : "-") << c.text;
    }
    MediaType media;
    // The type comes back trimmed and in lower case; parameters keep their order, so boundary is
    // second.
    EXPECT_EQ("", ParseMediaType(" Multipart/Related ;type=\"application/soap+xml\";boundary=b", media));
    EXPECT_EQ("multipart/related", media.type);
    ASSERT_EQ(2u, media.parameters.size());
    EXPECT_EQ("boundary", media.parameters[1].first);
    EXPECT_EQ("b", media.parameters[1].second);
    // The type stays known when the parameters cannot be read.
    EXPECT_NE("", ParseMediaType("application/soap+xml; x", media));
    EXPECT_EQ("application/soap+xml", media.type);
}

}  // namespace
}  // namespace zelmaintenance

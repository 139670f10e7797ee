// Characters of a request's XML, in UTF-8, as the runtime decodes them,
// checked and made readable for the runtime.

#include <gtest/gtest.h>

#include "zelmaintenance/service/RequestReader.h"
#include "zelmaintenance/service/XmlCharacters.h"

namespace zelmaintenance {
namespace {

struct CharacterCase {
    const char* name;
    std::string xml;
    std::string result;  // the text handed on, or the start of why it is refused
    bool refused;
};

TEST(XmlCharacters, CheckTable) {
    const CharacterCase cases[] = {
        {"plain", "<a b=\"1\">x\ty\r\n</a>", "<a b=\"1\">x\ty\r\n</a>", false},
        {"short references kept", "<a>&#65;&#x41;&#x1F60;&lt;</a>", "<a>&#65;&#x41;&#x1F60;&lt;</a>", false},
        {"emoji reference", "<a>&#x1F600;</a>", "<a>\xF0\x9F\x98\x80</a>", false},
        {"decimal emoji", "<a>&#128512;</a>", "<a>\xF0\x9F\x98\x80</a>", false},
        {"long to markup stays a reference", "<a>&#x00003C;&#0000038;</a>", "<a>&#60;&#38;</a>", false},
        {"long in an attribute", "<a b=\"&#x0000041;\"/>", "<a b=\"&#65;\"/>", false},
        {"long up to 99999", "<a>&#x01869F;</a>", "<a>&#99999;</a>", false},
        {"last character", "<a>&#x10FFFF;</a>", "<a>\xF4\x8F\xBF\xBF</a>", false},
        {"CDATA kept", "<a><![CDATA[&#x1F600;&#1;]]>&#x1F600;</a>",
         "<a><![CDATA[&#x1F600;&#1;]]>\xF0\x9F\x98\x80</a>", false},
        {"comment kept", "<!-- &#x0001F600; --><a/>", "<!-- &#x0001F600; --><a/>", false},
        {"raw UTF-8", "<a>\xC3\xA9\xEF\xBF\xBD\xF0\x9F\x98\x80</a>",
         "<a>\xC3\xA9\xEF\xBF\xBD\xF0\x9F\x98\x80</a>", false},
        {"reference to 1", "<a>evil&#1;</a>", "character reference to U+0001 at byte 7", true},
        {"reference to FFFE", "<a>&#xFFFE;</a>", "character reference to U+FFFE", true},
        {"reference to FFFF", "<a>&#65535;</a>", "character reference to U+FFFF", true},
        {"reference to a surrogate", "<a>&#xDFFF;</a>", "character reference to U+DFFF", true},
        {"reference to 0", "<a>&#0;</a>", "character reference to U+0000", true},
        {"long reference to 1", "<a>&#x0000001;</a>", "character reference to U+0001", true},
        {"beyond Unicode", "<a>&#x110000;</a>", "character reference to a value beyond U+10FFFF", true},
        {"huge reference", "<a>&#99999999999999999999999;</a>", "character reference to a value beyond",
         true},
        {"no digits", "<a>&#;</a>", "malformed character reference at byte 3", true},
        {"no hex digits", "<a>&#x;</a>", "malformed character reference", true},
        {"letter", "<a>&#12a;</a>", "malformed character reference", true},
        {"no semicolon", "<a>&#12</a>", "malformed character reference", true},
        {"at the end", "<a>&#", "malformed character reference", true},
        {"raw 0x02", std::string("<a>\x02</a>"), "character U+0002 at byte 3", true},
        {"raw NUL", std::string("<a>\0</a>", 8), "character U+0000", true},
        {"raw 0x1F in CDATA", "<a><![CDATA[\x1F]]></a>", "character U+001F", true},
        {"raw FFFE", "<a>\xEF\xBF\xBE</a>", "character U+FFFE", true},
        // "&" begins a reference to a character or to one of XML's entities,
        // or nothing: the runtime takes seven characters after any "&".
        {"XML's entities", "<a b=\"&quot;&apos;\">&lt;&gt;&amp;</a>",
         "<a b=\"&quot;&apos;\">&lt;&gt;&amp;</a>", false},
        {"& before CDATA", "<a>q&<![CDATA[x&#0;]]></a>",
         "an \"&\" at byte 4 of the XML that begins no reference", true},
        {"& before a comment", "<a>&<!-- &#0; --></a>", "an \"&\" at byte 3", true},
        {"& before an instruction", "<a>&<?x &#0; ?></a>", "an \"&\" at byte 3", true},
        {"an entity XML does not define", "<a>&nbsp;</a>", "an \"&\" at byte 3", true},
        {"an entity without its ;", "<a>&ampx</a>", "an \"&\" at byte 3", true},
        {"a bare &", "<a>a & b</a>", "an \"&\" at byte 5", true},
        {"& in an attribute", "<a b=\"&x;\"/>", "an \"&\" at byte 6", true},
        {"& in CDATA", "<a><![CDATA[&x]]></a>", "<a><![CDATA[&x]]></a>", false},
        // The text is UTF-8 as XmlDecoding makes it; anything else is refused.
        {"cut sequence", "<a>\xC3</a>", "malformed UTF-8 at byte 3", true},
        {"overlong", "<a>\xC0\x81</a>", "malformed UTF-8 at byte 3", true},
        {"beyond U+10FFFF raw", "<a>\xF4\x90\x80\x80</a>", "malformed UTF-8", true},
        {"lone continuation", "<a>\x80</a>", "malformed UTF-8", true},
        // Markup the runtime skips, bounded as it bounds it.
        {"comment to its first --", "<a><!-- -- > &#1; --></a>", "character reference to U+0001 at byte 13",
         true},
        {"instruction to its first ?", "<a><?x ? > &#1; ?></a>", "character reference to U+0001", true},
        {"CDATA from <![ to the next [", "<a><![x[&#1;]]></a>", "<a><![x[&#1;]]></a>", false},
        {"markup after blanks", "<a>< !-- &#1; --></a>", "<a>< !-- &#1; --></a>", false},
        {"reference in a tag", "<a b=\"&#1;\"/>", "character reference to U+0001", true},
        // An XML declaration stands only at the start: elsewhere it would
        // switch the runtime's decoding.
        {"declaration at the start", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><a/>",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?><a/>", false},
        {"declaration later", "<a><?xml version='1.0' encoding='latin1'?></a>",
         "an XML declaration at byte 3 of the XML, where only its start may hold one", true},
        {"declaration after blanks", " <?xml version='1.0'?><a/>", "an XML declaration at byte 1", true},
        {"declaration in capitals", "<a><?XML encoding='latin1'?></a>", "an XML declaration", true},
        {"declaration after < and blanks", "< ?xml encoding='latin1'?><a/>", "an XML declaration at byte 0",
         true},
        {"bare xml instruction", "<a><?xml?></a>", "an XML declaration", true},
        {"declaration in a comment", "<a><!-- <?xml encoding='latin1'?> --></a>",
         "<a><!-- <?xml encoding='latin1'?> --></a>", false},
        {"other instruction", "<a><?xml-stylesheet x?><?xmlx?></a>", "<a><?xml-stylesheet x?><?xmlx?></a>",
         false},
    };
    for (const CharacterCase& c : cases) {
        std::string xml = c.xml;
        const std::string why = NormalizeXmlCharacters(xml);
        if (c.refused) {
            EXPECT_EQ(0u, why.find(c.result)) << c.name << ": " << why;
            EXPECT_EQ(c.xml, xml) << c.name;
        } else {
            EXPECT_EQ("", why) << c.name;
            EXPECT_EQ(c.result, xml) << c.name;
        }
    }
}

// A refusal names where the character stood in the message as sent.
TEST(XmlCharacters, RefusalNamesTheOffsetGiven) {
    std::string xml = "<a>x&#1;</a>";
    EXPECT_EQ("character reference to U+0001 at byte 17 of the XML, which XML does not allow",
              NormalizeXmlCharacters(xml, nullptr, [](size_t at) { return at + 13; }));
}

TEST(XmlCharacters, ForbiddenCharacterOfStoredText) {
    const struct {
        const char* name;
        std::string text;
        std::string why;
    } cases[] = {
        {"empty", "", ""},
        {"text", "caf\xC3\xA9 \xF0\x9F\x98\x80\t\r\n", ""},
        {"control", "a\x01", "character U+0001"},
        {"surrogate", "\xED\xA0\x80", "character U+D800"},
        {"FFFF", "\xEF\xBF\xBF", "character U+FFFF"},
        {"six bytes", "\xFD\xBF\xBF\xBF\xBF\xBF", "a character beyond U+10FFFF"},
        {"cut", "\xC3", "malformed UTF-8"},
        {"lone continuation", "\x80", "malformed UTF-8"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.why, ForbiddenCharacter(c.text)) << c.name;
}

TEST(XmlCharacters, RootEnd) {
    const struct {
        const char* name;
        std::string xml;
        size_t end;  // npos: does not end
    } cases[] = {
        {"element", "<a>x</a>tail", 8},
        {"empty element", "<a/>tail", 4},
        {"prolog", "<?xml version=\"1.0\"?><!-- <b> --><!DOCTYPE a [<!ENTITY e \"x\">]><a/>", 67},
        {"nested", "<a><b/><c>x</c></a>--b", 19},
        {"markup in quotes and sections", "<a x=\"/>\" y='</a>'><![CDATA[</a>]]><!-- </a> --></a>!", 52},
        {"boundary line in a comment", "<a><!--\r\n--b\r\n--></a>\r\n--b--", 21},
        {"open", "<a><b></b>", std::string::npos},
        {"stray end tag", "</a>", std::string::npos},
        {"comment open", "<a><!-- </a>", std::string::npos},
    };
    for (const auto& c : cases) EXPECT_EQ(c.end, XmlRootEnd(c.xml)) << c.name;
    EXPECT_EQ(10u, XmlRootEnd("head\r\n<a/>\r\n--b", 6));
}

const RequestReader::Limits kLimits{std::chrono::milliseconds(1000), 1024, 4096};

std::string Post(const std::string& contentType, const std::string& body) {
    return "POST / HTTP/1.1\r\nHost: x\r\nContent-Type: " + contentType +
           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// What the runtime gets: the message alone, in UTF-8.
std::string Handed(const std::string& mediaType, const std::string& body) {
    return Post(mediaType + "; charset=utf-8", body);
}

std::string Dime(const std::string& xml, bool chunked,
                 const std::string& type = "http://schemas.xmlsoap.org/soap/envelope/") {
    auto record = [](unsigned char flags, const std::string& kind, const std::string& data) {
        std::string r;
        r += static_cast<char>(flags);
        // The type: none, a URI (TNF 2) or a media type (TNF 1).
        r += static_cast<char>(kind.empty() ? 0x00 : kind.find("://") != std::string::npos ? 0x20 : 0x10);
        r += std::string("\0\0\0\0", 4);
        r += static_cast<char>(kind.size() >> 8);
        r += static_cast<char>(kind.size() & 0xFF);
        for (int shift = 24; shift >= 0; shift -= 8) r += static_cast<char>((data.size() >> shift) & 0xFF);
        r += kind + std::string(-kind.size() & 3, '\0') + data + std::string(-data.size() & 3, '\0');
        return r;
    };
    const std::string attachment = record(0x08 | 0x02, "application/zip", std::string("\0\x01\x02", 3));
    if (!chunked) return record(0x08 | 0x04, type, xml) + attachment;
    const size_t half = xml.size() / 2;
    return record(0x08 | 0x04 | 0x01, type, xml.substr(0, half)) + record(0x08, "", xml.substr(half)) +
           attachment;
}

// Every framing comes out as the plain message the runtime parses, told by
// the Content-Type alone.
TEST(XmlCharacters, RequestsOfEveryFraming) {
    const std::string good = "<x>&#x1F600;</x>";
    const std::string read = "<x>\xF0\x9F\x98\x80</x>";
    const std::string bad = "<x>&#1;</x>";
    const std::string mimeType = "multipart/related; boundary=\"b\"; type=\"text/xml\"";
    auto mime = [](const std::string& xml, const std::string& head) {
        return "--b\r\n" + head + "\r\n\r\n" + xml +
               "\r\n--b\r\nContent-Type: x\r\n\r\n\x01\x02\r\n--b--\r\n";
    };
    struct {
        const char* name;
        std::string request;
        std::string text;  // the request handed on; empty when refused
    } cases[] = {
        {"plain", Post("text/xml", good), Handed("text/xml", read)},
        {"plain refused", Post("text/xml", bad), ""},
        {"plain untouched", Post("text/xml", "<x>&#60;</x>"), Handed("text/xml", "<x>&#60;</x>")},
        {"Latin-1 converted", Post("text/xml; charset=\"ISO-8859-1\"", "<x>\xE9</x>"),
         Handed("text/xml", "<x>\xC3\xA9</x>")},
        {"DIME", Post("application/dime", Dime(good, false)), Handed("text/xml", read)},
        {"DIME chunked", Post("application/dime", Dime(good, true)), Handed("text/xml", read)},
        {"DIME of SOAP 1.2", Post("application/dime", Dime(good, false, "application/soap+xml")),
         Handed("application/soap+xml", read)},
        {"DIME refused", Post("application/dime", Dime(bad, true)), ""},
        {"DIME cut", Post("application/dime", Dime(good, false).substr(0, 20)), ""},
        {"DIME not told by the body", Post("text/xml", Dime(good, false)), ""},
        {"MIME", Post(mimeType, mime(good, "Content-Type: text/xml")), Handed("text/xml", read)},
        {"MIME Latin-1 converted",
         Post(mimeType, mime("<x>\xE9</x>", "Content-Type: text/xml; charset=iso-8859-1")),
         Handed("text/xml", "<x>\xC3\xA9</x>")},
        {"MIME refused", Post(mimeType, mime(bad, "Content-Type: text/xml")), ""},
        {"MIME folded charset",
         Post(mimeType, mime("<x>\xE9</x>", "Content-Type: text/xml;\r\n charset=iso-8859-1")),
         Handed("text/xml", "<x>\xC3\xA9</x>")},
        {"MIME cut at the delimiter", Post(mimeType, mime("<x>\r\n--b\r\nX: y\r\n\r\n</x>", "X: y")),
         Handed("text/xml", "<x>")},
        // A Content-Type in quotes is no media type.
        {"MIME in a quoted Content-Type", Post("\"multipart/related; boundary=b\"", mime(good, "X: y")), ""},
        {"MIME without a boundary line", Post(mimeType, good), ""},
        {"MIME without a boundary", Post("multipart/related", mime(good, "X: y")), ""},
        {"MIME with two Content-Type lines",
         Post(mimeType, mime(good, "Content-Type: text/xml\r\nContent-Type: text/xml")), ""},
        {"MIME part in base64", Post(mimeType, mime(good, "Content-Transfer-Encoding: base64")), ""},
        {"an empty parameter", Post("text/xml;; charset=iso-8859-1", "<x>\xE9</x>"),
         Handed("text/xml", "<x>\xC3\xA9</x>")},
        {"a parameter without a value", Post("text/xml; x; charset=iso-8859-1", "<x>\xE9</x>"), ""},
        {"an empty charset", Post("text/xml; charset=\"\"", good), ""},
        {"MIME not told by the body", Post("text/xml", mime(good, "X: y")), ""},
        {"MIME of SOAP 1.2",
         Post("multipart/related; boundary=b", mime(good, "Content-Type: application/soap+xml")),
         Handed("application/soap+xml", read)},
        {"GET body not read", "GET / HTTP/1.1\r\nHost: x\r\nContent-Length: 11\r\n\r\n" + bad,
         "GET / HTTP/1.1\r\nHost: x\r\nContent-Length: 11\r\n\r\n" + bad},
    };
    for (const auto& c : cases) {
        RequestReader reader;
        ASSERT_EQ(RequestReader::eResult::complete, reader.Parse(c.request, kLimits)) << c.name;
        const std::string why = reader.ReadSoapMessage();
        if (c.text.empty()) {
            EXPECT_NE("", why) << c.name;
        } else {
            EXPECT_EQ("", why) << c.name;
            EXPECT_EQ(c.text, reader.Text()) << c.name;
        }
    }
}

}  // namespace
}  // namespace zelmaintenance

// Characters XML forbids in texts the service stored, and the message of a
// request in every framing as the runtime gets it.

#include <gtest/gtest.h>

#include "zelmaintenance/service/RequestReader.h"
#include "zelmaintenance/service/XmlCharacters.h"

namespace zelmaintenance {
namespace {

// ForbiddenCharacter returns an empty string for text XML may hold, and otherwise a reason naming
// the first thing it refuses. Tab, CR and LF pass, U+0001 does not, and a four-byte sequence
// passes. A six-byte form is decoded far enough to be called beyond U+10FFFF rather than
// malformed. A lead byte with nothing after it and a lone continuation byte are both malformed.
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
    // The whole reason is compared, not a prefix, and the row name is streamed so a failure says
    // which row broke.
    for (const auto& c : cases) EXPECT_EQ(c.why, ForbiddenCharacter(c.text)) << c.name;
}

// One set of limits serves every row. Each request built below must parse to complete under them,
// which the ASSERT in the loop requires before anything else is checked.
const RequestReader::Limits kLimits{std::chrono::milliseconds(1000), 1024, 4096};

// Post wraps a body in a full HTTP/1.1 POST whose Content-Length is the body's size in bytes, so
// binary bodies with NULs keep their length. For the body "<x>&#1;</x>" that is 11, the same
// number the GET row writes by hand.
std::string Post(const std::string& contentType, const std::string& body) {
    return "POST / HTTP/1.1\r\nHost: x\r\nContent-Type: " + contentType +
           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// What the runtime gets: the message alone, in UTF-8, as the parser read it.
std::string Handed(const std::string& mediaType, const std::string& body) {
    // The expected result of a read: the UTF-8 declaration goes ahead of the body, the media type
    // is kept with charset=utf-8 added, and Content-Length is counted again over the new body,
    // declaration included. The body passed in must already be the message as the parser writes
    // it, with references resolved and Latin-1 bytes as UTF-8.
    const std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>" + body;
    return "POST / HTTP/1.1\r\nHost: x\r\nContent-Type: " + mediaType +
           "; charset=utf-8\r\nContent-Length: " + std::to_string(xml.size()) + "\r\n\r\n" + xml;
}

// Dime lays out a DIME message: the XML as the first record, typed by type, then an attachment
// record that ends the message.
std::string Dime(const std::string& xml, bool chunked,
                 const std::string& type = "http://schemas.xmlsoap.org/soap/envelope/") {
    // Each record is a flags byte, a type-format byte, four zero bytes, a two-byte type length and
    // a four-byte data length, both most significant byte first. The type and the data follow,
    // each padded with NULs to a multiple of four bytes.
    auto record = [](unsigned char flags, const std::string& kind, const std::string& data) {
        std::string r;
        r += static_cast<char>(flags);
        // The type: none, a URI (TNF 2) or a media type (TNF 1).
        r += static_cast<char>(kind.empty() ? 0x00 : kind.find("://") != std::string::npos ? 0x20 : 0x10);
        // The four zero bytes sit between the type-format byte and the type length; no record
        // built here carries anything they would count.
        r += std::string("\0\0\0\0", 4);
        r += static_cast<char>(kind.size() >> 8);
        r += static_cast<char>(kind.size() & 0xFF);
        // The shift walks 24, 16, 8 and 0, so a 16-byte XML gives the length bytes 00 00 00 10.
        for (int shift = 24; shift >= 0; shift -= 8) r += static_cast<char>((data.size() >> shift) & 0xFF);
        // On the unsigned size, -n & 3 is the padding to the next multiple of four.
        // "application/zip" has 15 bytes and gets 1 NUL, the 3-byte attachment data also gets 1,
        // and an empty type gets none.
        r += kind + std::string(-kind.size() & 3, '\0') + data + std::string(-data.size() & 3, '\0');
        return r;
    };
    // In the flags, 0x08 is DIME version 1, 0x04 marks the message's first record, 0x02 its last
    // and 0x01 a chunk with more to follow. The attachment's bytes include a NUL and control
    // characters XML forbids, so rows that pass show only the first record's payload is read as
    // the message.
    const std::string attachment = record(0x08 | 0x02, "application/zip", std::string("\0\x01\x02", 3));
    if (!chunked) return record(0x08 | 0x04, type, xml) + attachment;
    // A chunked message splits the XML in two. The first chunk carries the type and the chunk
    // flag; the second has no type and no chunk flag, which ends the series. The 16-byte good
    // message splits 8 and 8, as "<x>&#x1F" and "600;</x>", so its reference reads right only when
    // the chunks are joined before parsing.
    const size_t half = xml.size() / 2;
    return record(0x08 | 0x04 | 0x01, type, xml.substr(0, half)) + record(0x08, "", xml.substr(half)) +
           attachment;
}

// Every framing comes out as the plain message the runtime parses, told by
// the Content-Type alone.
TEST(XmlCharacters, RequestsOfEveryFraming) {
    // good refers to a character by its number, and read is the same message with that character
    // as raw UTF-8, which is what an accepted read hands on. bad refers to U+0001, which XML
    // forbids.
    const std::string good = "<x>&#x1F600;</x>";
    const std::string read = "<x>\xF0\x9F\x98\x80</x>";
    const std::string bad = "<x>&#1;</x>";
    const std::string mimeType = "multipart/related; boundary=\"b\"; type=\"text/xml\"";
    // mime builds a multipart body with the boundary b: a first part with the given head lines and
    // the XML, then a second part whose bytes \x01\x02 XML would refuse, then the closing
    // delimiter. Rows that pass thus show only the first part is read.
    auto mime = [](const std::string& xml, const std::string& head) {
        return "--b\r\n" + head + "\r\n\r\n" + xml +
               "\r\n--b\r\nContent-Type: x\r\n\r\n\x01\x02\r\n--b--\r\n";
    };
    // Besides refusals, the rows show that a charset after an empty parameter is still read, but a
    // parameter without a value refuses the request. A GET body holding the forbidden reference is
    // neither read nor refused: its text is the request unchanged.
    struct {
        const char* name;
        std::string request;
        std::string text;  // the request handed on; empty when refused
    } cases[] = {
        {"plain", Post("text/xml", good), Handed("text/xml", read)},
        {"plain refused", Post("text/xml", bad), ""},
        {"plain as read", Post("text/xml", "<x>&#60;</x>"), Handed("text/xml", "<x>&lt;</x>")},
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
        // The part ends at its delimiter: what is left is not well-formed.
        {"MIME cut at the delimiter", Post(mimeType, mime("<x>\r\n--b\r\nX: y\r\n\r\n</x>", "X: y")), ""},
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
    // Each row gets a new reader. After a complete parse, ReadSoapMessage returns an empty string
    // when it accepts the message and a reason otherwise. Refused rows check only that some reason
    // is given, not its wording; accepted rows compare the whole request that Text() returns
    // afterward.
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

// The SOAP message of a request body, found by its Content-Type.

#include <gtest/gtest.h>

#include "zelmaintenance/service/SoapMessage.h"

namespace zelmaintenance {
namespace {

// Builds one part: the delimiter line --b, head lines each ending in CRLF, an empty line, then the
// content and a CRLF that the next delimiter claims as its own. An empty head gives --b, two
// CRLFs, then the content. Callers append the close delimiter --b-- themselves.
std::string Part(const std::string& head, const std::string& content) {
    return "--b\r\n" + head + "\r\n" + content + "\r\n";
}

// One DIME record (message begin and end), its type of `tnf`.
std::string Record(unsigned char tnf, const std::string& type, const std::string& data) {
    // The eight header bytes hold zero option and id lengths, then the type's length in two bytes,
    // high byte first. tnf sits in the high four bits of the second byte.
    std::string r{'\x0e',
                  static_cast<char>(tnf << 4),
                  '\0',
                  '\0',
                  '\0',
                  '\0',
                  static_cast<char>(type.size() >> 8),
                  static_cast<char>(type.size() & 0xFF)};
    // The data length takes four bytes, high byte first.
    for (int shift = 24; shift >= 0; shift -= 8) r += static_cast<char>((data.size() >> shift) & 0xFF);
    // On the unsigned size, -size & 3 is the padding to a multiple of four: a 5-byte type gets 3
    // zero bytes and an 8-byte one gets none. For Record(1, "text/xml", "<x/>") that gives 12
    // header bytes, 8 of type and 4 of data, 24 in all.
    return r + type + std::string(-type.size() & 3, '\0') + data + std::string(-data.size() & 3, '\0');
}

// FindSoapMessage on a Content-Type as sent.
std::string Find(const std::string& contentType, const std::string& body, SoapMessage& message) {
    MediaType media;
    // ParseMediaType returns an empty string on success and the reason otherwise.
    const std::string why = ParseMediaType(contentType, media);
    // A parse failure gets a prefix, so the expected reasons can be matched by their start as
    // FindSoapMessage's are.
    return why.empty() ? FindSoapMessage(media, body, message) : "its Content-Type " + why;
}

// "type/subtype;name=value..." of a media type, empty for none.
std::string Written(const MediaType& media) {
    std::string text = media.type;
    // No blank follows the semicolon and no quotes are added, so a parsed "text/xml;
    // charset=iso-8859-1" reads back as text/xml;charset=iso-8859-1.
    for (const auto& parameter : media.parameters) text += ";" + parameter.first + "=" + parameter.second;
    return text;
}

TEST(SoapMessage, FramingTable) {
    const std::string xml = "<e:Envelope xmlns:e=\"u\"><e:Body/></e:Envelope>";
    // Without a start parameter, the rows expect the first part to be the message.
    const std::string related = "multipart/related; boundary=b";
    const std::string start = related + "; start=\"<soap>\"";
    // Per the rows, only multipart/related and multipart/form-data, in any case, are split into
    // parts. Other types give the whole body as the message, including multipart/mixed, form_data
    // with an underscore, and multipart named only inside a parameter. An application/dime body is
    // read as DIME records.
    const struct {
        const char* name;
        std::string contentType;
        std::string body;
        std::string message;  // the message found
        std::string type;     // its type, as Written
        std::string why;      // the start of why it is refused; empty when found
    } cases[] = {
        {"plain", "text/xml", xml, xml, "", ""},
        {"multipart/mixed is plain", "multipart/mixed; boundary=b", Part("", xml) + "--b--\r\n",
         Part("", xml) + "--b--\r\n", "", ""},
        {"multipart only in a parameter", "text/xml; x=\"multipart/related\"; boundary=b", "--b\r\n" + xml,
         "--b\r\n" + xml, "", ""},
        {"first part", related,
         Part("Content-Type: text/xml\r\n", xml) + Part("", "<attachment/>") + "--b--\r\n", xml, "text/xml",
         ""},
        {"preamble", related, "ignored\r\n" + Part("", xml) + "--b--", xml, "", ""},
        {"blanks after the boundary, an epilogue", related, "--b \t\r\n\r\n" + xml + "\r\n--b-- \r\nepilogue",
         xml, "", ""},
        {"no boundary parameter", "multipart/related", Part("", xml) + "--b--", "", "",
         "its Content-Type names no MIME boundary"},
        {"an empty boundary", "multipart/related; boundary=\"\"", Part("", xml) + "--b--", "", "",
         "its Content-Type names no MIME boundary"},
        {"boundary other than the header's", related, "--c\r\n\r\n" + xml, "", "",
         "its MIME body has no delimiter line --b"},
        {"a boundary that only begins a line", related, "x--b\r\n\r\n" + xml + "\r\n--b--", "", "",
         "its MIME body has no part"},
        {"start names the second part", start,
         Part("Content-ID: <one>\r\n", "<a/>") + Part("Content-ID: <soap>\r\n", xml) + "--b--", xml, "", ""},
        {"start without <>", related + "; start=cid.soap",
         Part("Content-ID: <one>\r\n", "<a/>") + Part("Content-ID: <cid.soap>\r\n", xml) + "--b--", xml, "",
         ""},
        {"start with cid: quoted", related + "; start=\"cid:soap\"",
         Part("Content-ID: <one>\r\n", "<a/>") + Part("Content-ID: <soap>\r\n", xml) + "--b--", xml, "", ""},
        {"part without an id passed over", start,
         Part("", "<a/>") + Part("Content-ID: <soap>\r\n", xml) + "--b--", xml, "", ""},
        {"start names no part", start, Part("Content-ID: <one>\r\n", xml) + "--b--", "", "",
         "its MIME message has no part whose Content-ID is <soap>, which its start parameter names"},
        // A part ends at its delimiter, never at the end of its root element.
        {"a part cut at its delimiter", related,
         Part("Content-Type: text/xml\r\n", "<e:Envelope><C>r3A") +
             Part("Content-Type: text/plain\r\n", "BC</C></e:Envelope>") + "--b--",
         "<e:Envelope><C>r3A", "text/xml", ""},
        {"boundary line inside the XML", related,
         Part("", "<e:Envelope xmlns:e=\"u\"><!--\r\n--b\r\n--><e:Body/></e:Envelope>") + "--b--", "", "",
         "its MIME body has a part whose head does not end"},
        {"XML without its end", related, Part("", "<e:Envelope>") + "--b--", "<e:Envelope>", "", ""},
        {"a part without content", start, "--b\r\nContent-ID: <soap>\r\n\r\n--b--", "", "", ""},
        {"no close delimiter", related, Part("", xml), "", "", "its MIME body has no close delimiter --b--"},
        {"a delimiter without its close", related, Part("", xml) + "--b", "", "",
         "its MIME body has no close delimiter --b--"},
        {"no head end", related, "--b\r\nContent-Type: text/xml", "", "",
         "its MIME body has no close delimiter --b--"},
        {"a delimiter line with more", related, Part("", xml) + "--bx\r\n", "", "",
         "its MIME body has a delimiter line --b with more after it"},
        {"a delimiter line ended by LF", related, "--b\n\n" + xml + "\r\n--b--", "", "",
         "its MIME body has a delimiter line --b with more after it"},
        {"only a close delimiter", related, "--b--\r\n", "", "", "its MIME body has no part"},
        {"DIME cut", "application/dime", "\x0c\x20\x00", "", "", "its DIME framing cannot be read"},
        {"DIME typed by a media type", "application/dime", Record(1, "text/xml; charset=iso-8859-1", xml),
         xml, "text/xml;charset=iso-8859-1", ""},
        // A URI names no charset: the record has no media type.
        {"DIME typed by a URI", "application/dime",
         Record(2, "http://schemas.xmlsoap.org/soap/envelope/", xml), xml, "", ""},
        {"DIME typed by a media type that cannot be read", "application/dime", Record(1, "text/xml; x", xml),
         "", "", "its DIME record's type has a parameter without a value (x)"},
        // The runtime's own reading ("%XX" decoded, "-" matching any
        // character) no longer counts.
        {"escaped type", "multipart%2Frelated; boundary=b", Part("", xml) + "--b--", "", "",
         "its Content-Type is no media type"},
        {"form_data", "multipart/form_data; boundary=b", Part("", xml) + "--b--", Part("", xml) + "--b--", "",
         ""},
        {"quoted boundary", "multipart/related; boundary=\"b\"", Part("", xml) + "--b--", xml, "", ""},
        {"form data", "Multipart/Form-Data; boundary=b", Part("", xml) + "--b--", xml, "", ""},
    };
    for (const auto& c : cases) {
        SoapMessage message;
        const std::string why = Find(c.contentType, c.body, message);
        if (!c.why.empty()) {
            // find returning 0 means the reason begins with the expected text, so detail the
            // service adds after it does not fail the row.
            EXPECT_EQ(0u, why.find(c.why)) << c.name << ": " << why;
            // A refused row checks only its reason; the message and its type are not compared.
            continue;
        }
        EXPECT_EQ("", why) << c.name;
        EXPECT_EQ(c.message, message.xml) << c.name;
        // The type reads back empty when the part has no Content-Type field.
        EXPECT_EQ(c.type, Written(message.type)) << c.name;
    }
}

// The head of a part as RFC 5322 writes it: lines unfolded, each field the
// service reads once, every line a field.
TEST(SoapMessage, PartHeads) {
    const std::string xml = "<e:Envelope/>";
    const struct {
        const char* name;
        std::string heads;  // the first part's head lines
        std::string type;   // the message's type, as Written
        std::string why;    // the start of why it is refused; empty when read
    } cases[] = {
        {"no head", "", "", ""},
        {"a Content-Type", "Content-Type: text/xml; charset=iso-8859-1\r\n", "text/xml;charset=iso-8859-1",
         ""},
        {"a folded Content-Type", "Content-Type: text/xml;\r\n charset=iso-8859-1\r\n",
         "text/xml;charset=iso-8859-1", ""},
        {"folded twice, by a tab", "Content-Type:\r\n\ttext/xml;\r\n\tcharset=iso-8859-1\r\n",
         "text/xml;charset=iso-8859-1", ""},
        {"names in any case, blanks before the colon", "content-TYPE : text/xml\r\n", "text/xml", ""},
        {"other fields", "Content-Disposition: form-data; name=\"x\"\r\nX: y\r\nContent-Type: text/xml\r\n",
         "text/xml", ""},
        {"codings read as they stand", "Content-Transfer-Encoding: 8bit\r\n", "", ""},
        {"binary", "Content-Transfer-Encoding: Binary\r\n", "", ""},
        {"7bit", "Content-Transfer-Encoding: 7BIT\r\n", "", ""},
        {"base64", "Content-Transfer-Encoding: base64\r\n", "",
         "its MIME part's Content-Transfer-Encoding base64 is not one the service reads"},
        {"quoted-printable", "Content-Transfer-Encoding: quoted-printable\r\n", "",
         "its MIME part's Content-Transfer-Encoding quoted-printable is not one"},
        {"two Content-Type lines", "Content-Type: text/xml\r\ncontent-type: text/xml; charset=iso-8859-1\r\n",
         "", "its MIME body has a part with two content-type lines"},
        {"two Content-ID lines", "Content-ID: <a>\r\nContent-ID: <a>\r\n", "",
         "its MIME body has a part with two Content-ID lines"},
        {"two Content-Transfer-Encoding lines",
         "Content-Transfer-Encoding: binary\r\nContent-Transfer-Encoding: base64\r\n", "",
         "its MIME body has a part with two Content-Transfer-Encoding lines"},
        {"a line without a colon", "Content-Type text/xml\r\n", "",
         "its MIME body has a header line without a colon in a part"},
        {"a line without a name", ": text/xml\r\n", "", "its MIME body has a header line without a name"},
        {"a fold with nothing before it", " Content-Type: text/xml\r\n", "",
         "its MIME body has a part whose head begins with a blank"},
        {"an LF alone", "Content-Type: text/xml\nX: y\r\n", "",
         "its MIME body has a CR or LF alone in a part's head"},
        {"a CR alone", "Content-Type: text/xml\rX: y\r\n", "",
         "its MIME body has a CR or LF alone in a part's head"},
        {"a Content-Type that cannot be read", "Content-Type: text/xml; x\r\n", "",
         "its MIME part's Content-Type has a parameter without a value (x)"},
        {"a Content-Type that is none", "Content-Type: xml\r\n", "",
         "its MIME part's Content-Type is no media type"},
    };
    for (const auto& c : cases) {
        SoapMessage message;
        const std::string why =
            Find("multipart/related; boundary=b", Part(c.heads, xml) + Part("", "<a/>") + "--b--", message);
        if (!c.why.empty()) {
            // As in the framing table, only the start of the reason is compared.
            EXPECT_EQ(0u, why.find(c.why)) << c.name << ": " << why;
            continue;
        }
        EXPECT_EQ("", why) << c.name;
        EXPECT_EQ(xml, message.xml) << c.name;
        // Content-Transfer-Encoding rows that are read leave the type empty, since those heads
        // carry no Content-Type.
        EXPECT_EQ(c.type, Written(message.type)) << c.name;
    }
    // Every part's head is read, not the message's alone.
    SoapMessage message;
    // The duplicate sits in the second part, which is not the message, and is still refused. The
    // field name in the reason is spelled as the repeated line writes it, as the table's
    // content-type row shows.
    EXPECT_EQ(
        "its MIME body has a part with two Content-Type lines",
        Find("multipart/related; boundary=b",
             Part("", xml) + Part("Content-Type: a/b\r\nContent-Type: a/c\r\n", "<a/>") + "--b--", message));
    // The first part's type decides DIME, so it must be read too.
    EXPECT_EQ("its first MIME part's Content-Type is no media type (type/subtype)",
              Find("multipart/related; boundary=b; start=soap",
                   Part("Content-Type: dime\r\n", "<a/>") + Part("Content-ID: <soap>\r\n", xml) + "--b--",
                   message));
}

// A first part of type DIME makes the runtime read the named part as DIME.
TEST(SoapMessage, DimeInsideMime) {
    const std::string xml = "<x/>";
    SoapMessage message;
    // The only part is typed application/dime, so its content is read as DIME records; the
    // record's data becomes the message and the record's type becomes its type.
    EXPECT_EQ(
        "", Find("multipart/related; boundary=b",
                 Part("Content-Type: application/dime\r\n", Record(1, "text/xml", xml)) + "--b--", message));
    EXPECT_EQ(xml, message.xml);
    EXPECT_EQ("text/xml", message.type.type);
    // framed is set here too. The next check splits the same 24-byte record at byte 20, after its
    // 12-byte header and 8-byte type, across two parts. The reader does not join them, so the
    // first part's record is cut off.
    EXPECT_TRUE(message.framed);
    // The records end with their part.
    EXPECT_EQ("its DIME framing cannot be read",
              Find("multipart/related; boundary=b",
                   Part("Content-Type: application/dime\r\n", Record(1, "text/xml", xml).substr(0, 20)) +
                       Part("", Record(1, "text/xml", xml).substr(20)) + "--b--",
                   message));
}

TEST(SoapMessage, Soap12Types) {
    // The type name matches in any case and its parameters are not needed. A multipart/related
    // type counts when its type parameter names the SOAP 1.2 type, other types do not, and an
    // empty header names nothing.
    EXPECT_TRUE(NamesSoap12("Application/SOAP+xml;charset=utf-8"));
    EXPECT_TRUE(NamesSoap12("multipart/related; type=\"application/soap+xml\"; boundary=b"));
    EXPECT_FALSE(NamesSoap12("text/xml; type=\"application/soap+xml\""));
    EXPECT_FALSE(NamesSoap12(""));
}

}  // namespace
}  // namespace zelmaintenance

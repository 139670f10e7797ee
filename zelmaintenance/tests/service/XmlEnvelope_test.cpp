// A request's message read by the XML parser: what is refused and where,
// the SOAP version of its Envelope, and the message the runtime gets.

#include <gtest/gtest.h>

#include "zelmaintenance/service/XmlEnvelope.h"

namespace zelmaintenance {
namespace {

// Every accepted text starts with this declaration, whether or not the XML had one, so CheckReads
// and the last check of VersionAndChildren put it ahead of the expected text.
const std::string kDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
// The VersionAndChildren rows give version 1 for this Envelope namespace, 2 for kSoap12, and 0 for
// any other namespace or root.
const std::string kSoap11 = "http://schemas.xmlsoap.org/soap/envelope/";
const std::string kSoap12 = "http://www.w3.org/2003/05/soap-envelope";

// result is the text after the declaration when refused is false, and the start of the reason when
// it is true.
struct ReadCase {
    const char* name;
    std::string xml;
    std::string result;  // the text handed on (after the declaration), or the start of why it is refused
    bool refused;
};

// CheckReads runs a table given as a pointer range, so both tables share it. Each row gets a new
// envelope, and refusals are matched by prefix.
void CheckReads(const ReadCase* begin, const ReadCase* end) {
    for (const ReadCase* c = begin; c != end; ++c) {
        XmlEnvelope envelope;
        // ReadXmlEnvelope returns an empty string and fills envelope.text when it accepts, or a
        // reason otherwise.
        const std::string why = ReadXmlEnvelope(c->xml, envelope);
        if (c->refused) {
            EXPECT_EQ(0u, why.find(c->result)) << c->name << ": " << why;
        } else {
            EXPECT_EQ("", why) << c->name;
            EXPECT_EQ(kDeclaration + c->result, envelope.text) << c->name;
        }
    }
}

// Characters XML forbids, raw or as references, and malformed references:
// refused with the character and its byte.
TEST(XmlEnvelope, CharacterTable) {
    // Character references come back as the raw character in UTF-8, but those to "<" and "&" come
    // back as &lt; and &amp; so the text stays well-formed; leading zeros are allowed. Offsets
    // count bytes from the XML's start and point at the "&" or the raw character: in
    // "<a>evil&#1;</a>" the reference begins at 3 + 4 = 7. Raw NUL or control characters at the
    // start are refused as characters. A bare "&" inside CDATA is text and comes back as &amp;.
    const ReadCase cases[] = {
        {"plain", "<a b=\"1\">x\ty\r\n</a>", "<a b=\"1\">x\ty\r\n</a>", false},
        {"references become characters", "<a>&#65;&#x41;&#x1F60;&lt;</a>", "<a>AA\xE1\xBD\xA0&lt;</a>",
         false},
        {"emoji reference", "<a>&#x1F600;</a>", "<a>\xF0\x9F\x98\x80</a>", false},
        {"decimal emoji", "<a>&#128512;</a>", "<a>\xF0\x9F\x98\x80</a>", false},
        {"long references to markup", "<a>&#x00003C;&#0000038;</a>", "<a>&lt;&amp;</a>", false},
        {"long in an attribute", "<a b=\"&#x0000041;\"/>", "<a b=\"A\"/>", false},
        {"last character", "<a>&#x10FFFF;</a>", "<a>\xF4\x8F\xBF\xBF</a>", false},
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
        {"reference in a tag", "<a b=\"&#1;\"/>", "character reference to U+0001 at byte 6", true},
        {"no digits", "<a>&#;</a>", "malformed character reference at byte 3", true},
        {"no hex digits", "<a>&#x;</a>", "malformed character reference at byte 3", true},
        {"letter", "<a>&#12a;</a>", "malformed character reference at byte 3", true},
        {"no semicolon", "<a>&#12</a>", "malformed character reference at byte 3", true},
        {"upper-case X", "<a>&#X41;</a>", "malformed character reference at byte 3", true},
        {"raw 0x02", std::string("<a>\x02</a>"), "character U+0002 at byte 3", true},
        {"raw NUL", std::string("<a>\0</a>", 8), "character U+0000 at byte 3", true},
        {"raw 0x1F in CDATA", "<a><![CDATA[\x1F]]></a>", "character U+001F at byte 12", true},
        {"raw 0x01 in an attribute", "<a b=\"\x01\"/>", "character U+0001 at byte 6", true},
        {"raw FFFE", "<a>\xEF\xBF\xBE</a>", "character U+FFFE at byte 3", true},
        // expat would take these starts for UTF-16 or a byte-order mark.
        {"NUL first", std::string("\0<\0a\0/\0>", 8), "character U+0000 at byte 0", true},
        {"NUL second", std::string("<\0a\0/\0>\0", 8), "character U+0000 at byte 1", true},
        {"0x01 before a NUL", std::string("\x01\0<a/>", 6), "character U+0001 at byte 0", true},
        {"U+FEFF first", "\xEF\xBB\xBF<a/>", "XML that is not well-formed at byte 0", true},
        {"cut sequence", "<a>\xC3</a>", "malformed UTF-8 at byte 3", true},
        {"overlong", "<a>\xC0\x81</a>", "malformed UTF-8 at byte 3", true},
        // "&" begins a reference to a character or to one of XML's own
        // entities: a message declares no others.
        {"XML's entities", "<a b=\"&quot;&apos;\">&lt;&gt;&amp;</a>", "<a b=\"&quot;'\">&lt;&gt;&amp;</a>",
         false},
        {"& before CDATA", "<a>q&<![CDATA[x&#0;]]></a>",
         "an \"&\" at byte 4 of the XML that begins no reference", true},
        {"& before a comment", "<a>&<!-- &#0; --></a>", "an \"&\" at byte 3", true},
        {"an entity XML does not define", "<a>&nbsp;</a>", "an \"&\" at byte 3", true},
        {"an entity without its ;", "<a>&ampx</a>", "an \"&\" at byte 3", true},
        {"a bare &", "<a>a & b</a>", "an \"&\" at byte 5", true},
        {"& in an attribute", "<a b=\"&x;\"/>", "an \"&\" at byte 6", true},
        {"& in CDATA", "<a><![CDATA[&x]]></a>", "<a>&amp;x</a>", false},
    };
    // Both tables go through the same prefix check.
    CheckReads(std::begin(cases), std::end(cases));
}

// Markup as XML 1.0 and Namespaces in XML read it; what SOAP forbids in a
// message (a document type declaration, processing instructions) refused.
TEST(XmlEnvelope, MarkupTable) {
    // The text is written again, not copied. CDATA turns into escaped text, comments are dropped,
    // and attribute values go in double quotes. Line ends in text stay as sent, while one in an
    // attribute value becomes one blank. Tab, LF and CR in an attribute come back as references,
    // so a later parse keeps them. An XML declaration is allowed only at byte 0; a document type
    // declaration or another processing instruction is refused with its offset.
    const ReadCase cases[] = {
        {"CDATA becomes text", "<a><![CDATA[&#x1F600;<b>]]>&#x1F600;</a>",
         "<a>&amp;#x1F600;&lt;b&gt;\xF0\x9F\x98\x80</a>", false},
        {"comments are left out", "<!-- &#x0001F600; --><a><!-- x --></a><!-- y -->", "<a></a>", false},
        {"line ends as sent", "<a b=\"x\r\ny\">1\r\n2\r3\n4<![CDATA[5\r\n6]]>&#13;&#10;</a>",
         "<a b=\"x y\">1\r\n2\r3\n45\r\n6\r\n</a>", false},
        {"empty-element tags kept", "<a><b/><c></c><d x='1'/></a>", "<a><b/><c></c><d x=\"1\"/></a>", false},
        {"quotes and blanks in attributes", "<a b='\"&#9;&#10;&#13;'/>", "<a b=\"&quot;&#9;&#10;&#13;\"/>",
         false},
        {"]]> in text", "<a>x]]>y</a>", "XML that is not well-formed at byte 6", true},
        {"a second root", "<a/><b/>", "XML that is not well-formed at byte 4", true},
        {"text after the root", "<a/>x", "XML that is not well-formed at byte 4", true},
        {"< in an attribute value", "<a b=\"<\"/>", "XML that is not well-formed at byte 6", true},
        {"-- in a comment", "<a><!-- a -- b --></a>", "XML that is not well-formed at byte", true},
        {"<![x[", "<a><![x[y]]></a>", "XML that is not well-formed at byte", true},
        {"markup after blanks", "<a>< !-- x --></a>", "XML that is not well-formed at byte 4", true},
        {"an end tag of another element", "<a></b>", "XML that is not well-formed at byte 5", true},
        {"not ended", "<a><b></b>", "XML that is not well-formed at byte 10", true},
        {"no root", "<!-- x -->", "XML that is not well-formed", true},
        {"nothing", "", "XML that is not well-formed at byte 0", true},
        {"a document type declaration", "<!DOCTYPE a [<!ENTITY e \"x\">]><a>&e;</a>",
         "a document type declaration at byte 0 of the XML, which SOAP does not allow", true},
        {"a processing instruction", "<a><?pi x?></a>",
         "a processing instruction at byte 3 of the XML, which SOAP does not allow", true},
        {"an instruction ahead of the root", "<?xml-stylesheet x?><a/>", "a processing instruction at byte 0",
         true},
        {"declaration at the start", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><a/>", "<a/>", false},
        {"declaration later", "<a><?xml version='1.0' encoding='latin1'?></a>",
         "an XML declaration at byte 3 of the XML, where only its start may hold one", true},
        {"declaration after blanks", " <?xml version='1.0'?><a/>", "an XML declaration at byte 1", true},
        {"declaration in capitals", "<a><?XML encoding='latin1'?></a>", "XML that is not well-formed at byte",
         true},
        {"bare xml instruction", "<a><?xml?></a>", "an XML declaration at byte 3", true},
        {"declaration in a comment", "<a><!-- <?xml encoding='latin1'?> --></a>", "<a></a>", false},
        // Namespaces as declared, written where they were.
        {"prefixes and declarations kept",
         "<p:a xmlns:p=\"urn:p\" xmlns=\"urn:d\" p:x=\"1\"><b xmlns=\"\" xmlns:q=\"urn:&#113;\"/></p:a>",
         "<p:a xmlns:p=\"urn:p\" xmlns=\"urn:d\" p:x=\"1\"><b xmlns=\"\" xmlns:q=\"urn:q\"/></p:a>", false},
        {"an undeclared prefix", "<p:a/>", "XML that is not well-formed at byte 0", true},
        {"a prefix undeclared", "<a xmlns:p=\"\"/>", "XML that is not well-formed at byte", true},
        {"one attribute twice by namespace", "<a xmlns:p=\"urn:x\" xmlns:q=\"urn:x\" p:b=\"1\" q:b=\"2\"/>",
         "XML that is not well-formed at byte", true},
    };
    CheckReads(std::begin(cases), std::end(cases));
}

// Envelope writes a root s:Envelope binding s to ns. more goes inside the start tag after that
// declaration, for further attributes.
std::string Envelope(const std::string& ns, const std::string& children, const std::string& more = "") {
    return "<s:Envelope xmlns:s=\"" + ns + "\"" + more + ">" + children + "</s:Envelope>";
}

// The SOAP version is the Envelope's own namespace as resolved; its children
// are an optional Header and then the Body, in that namespace.
TEST(XmlEnvelope, VersionAndChildren) {
    const std::string body = "<s:Body><z:R xmlns:z=\"urn:z\"/></s:Body>";
    // version is 1 or 2 for the two SOAP namespaces, 0 for another namespace or another root, and
    // -1 when the parser refused the XML before the version was known. Rows refused for the
    // Envelope's children still carry 1, so the version is set from the root before its children
    // are checked. In the long-name row, "s:" and 198 x make the 200 characters quoted before
    // "...".
    const struct {
        const char* name;
        std::string xml;
        int version;
        std::string why;  // the start of why it is refused; empty when read
    } cases[] = {
        {"SOAP 1.1", Envelope(kSoap11, body), 1, ""},
        {"SOAP 1.2 by default namespace",
         "<?xml version=\"1.0\"?>\n<Envelope\txmlns=\"" + kSoap12 + "\"><Header/><Body/></Envelope>", 2, ""},
        {"an unused SOAP 1.2 declaration", Envelope(kSoap11, body, " xmlns:x=\"" + kSoap12 + "\""), 1, ""},
        {"SOAP 1.2 as the default namespace", Envelope(kSoap11, body, " xmlns=\"" + kSoap12 + "\""), 1, ""},
        {"an unused SOAP 1.1 declaration", Envelope(kSoap12, body, " xmlns:y=\"" + kSoap11 + "\""), 2, ""},
        {"the SOAP 1.1 URI with a reference", Envelope("http://schemas.xmlsoap.org&#47;soap/envelope/", body),
         1, ""},
        {"a Header, comments and blanks",
         Envelope(kSoap11, " <s:Header><h/></s:Header>\r\n<!-- c -->" + body), 1, ""},
        {"another year", Envelope("http://www.w3.org/2099/soap-envelope", body), 0, ""},
        {"a byte beyond ASCII", Envelope("http://www.w3.org/\xC3\xA9/soap-envelope", body), 0, ""},
        {"another root", "<s:Body xmlns:s=\"" + kSoap11 + "\"/>", 0, ""},
        {"a '>' in an attribute", Envelope(kSoap11, body, " a='>'"), 1, ""},
        {"declared twice", Envelope(kSoap11, body, " xmlns:s=\"" + kSoap12 + "\""), -1,
         "XML that is not well-formed at byte"},
        {"a reference XML forbids in the URI", Envelope(kSoap12 + "&#1;", body), -1,
         "character reference to U+0001"},
        {"a prefix not declared", "<s:Envelope xmlns:t=\"" + kSoap12 + "\"/>", -1,
         "XML that is not well-formed"},
        {"not XML", "<not-xml", -1, "XML that is not well-formed"},
        {"a Body in another namespace",
         Envelope(kSoap11, "<t:Body xmlns:t=\"http://www.w3.org/2099/soap-envelope\"/>"), 1,
         "its Envelope holds an element t:Body in the namespace http://www.w3.org/2099/soap-envelope at "
         "byte "},
        {"a SOAP 1.2 Body", Envelope(kSoap11, "<t:Body xmlns:t=\"" + kSoap12 + "\"/>"), 1,
         "its Envelope holds an element t:Body"},
        {"a Body in no namespace", Envelope(kSoap11, "<Body/>"), 1,
         "its Envelope holds an element Body in no namespace at byte "},
        {"a Header after the Body", Envelope(kSoap11, body + "<s:Header/>"), 1,
         "its Envelope holds an element"},
        {"two Headers", Envelope(kSoap11, "<s:Header/><s:Header/>" + body), 1,
         "its Envelope holds an element"},
        {"two Bodies", Envelope(kSoap11, body + body), 1, "its Envelope holds an element"},
        {"an element after the Body", Envelope(kSoap11, body + "<s:Trailer/>"), 1,
         "its Envelope holds an element"},
        {"another element first", Envelope(kSoap11, "<s:Other/>" + body), 1, "its Envelope holds an element"},
        {"text in the Envelope", Envelope(kSoap11, body + "x"), 1, "text at byte "},
        {"no Body", Envelope(kSoap11, "<s:Header/>"), 1, "its Envelope holds no Body"},
        {"a long name quoted in part", Envelope(kSoap11, "<s:" + std::string(300, 'x') + "/>"), 1,
         "its Envelope holds an element s:" + std::string(198, 'x') + "... in the namespace " + kSoap11},
    };
    // The version is checked on every row, refused or not.
    for (const auto& c : cases) {
        XmlEnvelope envelope;
        const std::string why = ReadXmlEnvelope(c.xml, envelope);
        EXPECT_EQ(c.version, envelope.version) << c.name;
        if (c.why.empty()) {
            EXPECT_EQ("", why) << c.name;
        } else {
            EXPECT_EQ(0u, why.find(c.why)) << c.name << ": " << why;
        }
    }
    // The runtime gets the URI as the parser read it.
    XmlEnvelope envelope;
    // The parser resolves "&#47;" in the namespace, and the text holds the URI with that character
    // written out, so it equals the Envelope built from kSoap11.
    ASSERT_EQ("", ReadXmlEnvelope(Envelope("http://schemas.xmlsoap.org&#47;soap/envelope/", body), envelope));
    EXPECT_EQ(kDeclaration + Envelope(kSoap11, body), envelope.text);
}

// A refusal names where the character stood in the message as sent.
TEST(XmlEnvelope, RefusalNamesTheOffsetGiven) {
    // The third argument maps a byte index in the XML to the one the reason should name. Here the
    // "&" at byte 4 of "<a>x&#1;</a>" is reported at 4 + 13 = 17. The whole reason is compared, so
    // its ending is fixed too.
    XmlEnvelope envelope;
    EXPECT_EQ("character reference to U+0001 at byte 17 of the XML, which XML does not allow",
              ReadXmlEnvelope("<a>x&#1;</a>", envelope, [](size_t at) { return at + 13; }));
}

}  // namespace
}  // namespace zelmaintenance

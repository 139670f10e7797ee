// The text of a discovery datagram as the runtime gets it.
#include "zelwsdd/zelwsdd/DiscoveryText.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace ZelWsdd {
namespace {

// One row of the table: a datagram and either the text it must decode to or the exact refusal it
// must produce.
struct TextCase {
    // Label streamed after each failing expectation and printed for the parameter.
    const char* what;
    // Held as a std::string so that a row may contain NUL bytes; see Bytes.
    std::string datagram;
    const char* text;     // what the runtime reads; null: refused
    const char* refusal;  // what the refusal says (all of it), when refused
};

// gtest finds this through argument lookup in this namespace, so a failing instance shows its
// label instead of a byte dump of the whole struct.
void PrintTo(const TextCase& c, std::ostream* out) { *out << c.what; }

// Builds a string of exactly n bytes, because a plain literal ends at its first NUL: "<a>x\0y</a>"
// has 9 bytes but would convert to the 4 bytes "<a>x".
std::string Bytes(const char* s, size_t n) { return std::string(s, n); }

// Refusal offsets count bytes from 0 in the datagram as received, so in "<a>x\x01y</a>" the bad
// character is at byte 4. A byte that does not start a complete UTF-8 sequence is read as Latin-1
// and the bytes after it are kept. For example, E9 B0 43 needs two continuation bytes but 43 is
// not one, so E9 becomes C3 A9, the lone B0 becomes C2 B0 and 43 stays. With Latin-1 declared, the
// bytes C3 A9 are two characters and become C3 83 C2 A9.
const TextCase kCases[] = {
    {"plain UTF-8", "<a>x\xC3\xA9y</a>", "<a>x\xC3\xA9y</a>", nullptr},
    {"declaration dropped", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><a/>", "<a/>", nullptr},
    {"declaration without encoding", "<?xml version='1.0'?><a/>", "<a/>", nullptr},
    {"byte-order mark dropped", "\xEF\xBB\xBF<a>\xC3\xA9</a>", "<a>\xC3\xA9</a>", nullptr},
    {"stray byte as Latin-1", "<a>x\xE9y</a>", "<a>x\xC3\xA9y</a>", nullptr},
    {"cut sequence as Latin-1, the next byte kept", "<a>t\xE9\xB0\x43</a>", "<a>t\xC3\xA9\xC2\xB0\x43</a>",
     nullptr},
    {"overlong NUL as Latin-1", "<a>\xC0\x80</a>", "<a>\xC3\x80\xC2\x80</a>", nullptr},
    {"surrogate as Latin-1", "<a>\xED\xA0\x80</a>", "<a>\xC3\xAD\xC2\xA0\xC2\x80</a>", nullptr},
    {"beyond U+10FFFF as Latin-1", "<a>\xF4\x90\x80\x80</a>", "<a>\xC3\xB4\xC2\x90\xC2\x80\xC2\x80</a>",
     nullptr},
    {"four-byte UTF-8", "<a>\xF0\x9F\x98\x80</a>", "<a>\xF0\x9F\x98\x80</a>", nullptr},
    {"Latin-1 declared", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>\xC3\xA9</a>",
     "<a>\xC3\x83\xC2\xA9</a>", nullptr},
    {"latin1 in any case", "<?xml version=\"1.0\" encoding='LATIN1' ?><a>\xE9</a>", "<a>\xC3\xA9</a>",
     nullptr},
    {"another encoding, ASCII only", "<?xml version=\"1.0\" encoding=\"windows-1252\"?><a>x</a>", "<a>x</a>",
     nullptr},
    {"another encoding beyond ASCII", "<?xml version=\"1.0\" encoding=\"windows-1252\"?><a>\x80</a>", nullptr,
     "byte 0x80 at byte 48 in encoding windows-1252, which discovery reads only as far as it is ASCII"},
    {"US-ASCII beyond ASCII", "<?xml version=\"1.0\" encoding=\"US-ASCII\"?><a>\xE9</a>", nullptr,
     "byte 0xE9 at byte 44 in encoding US-ASCII, which discovery reads only as far as it is ASCII"},
    {"UTF-16 byte-order mark", Bytes("\xFF\xFE<\0a\0/\0>\0", 10), nullptr,
     "a UTF-16 or UTF-32 byte-order mark at byte 0, an encoding discovery does not read"},
    {"malformed encoding name", "<?xml version=\"1.0\" encoding=\"a b\"?><a/>", nullptr,
     "a malformed XML declaration at byte 0"},
    {"declaration without end", "<?xml version=\"1.0\"", nullptr, "an XML declaration without end at byte 0"},
    {"raw U+0001", "<a>x\x01y</a>", nullptr, "character U+0001 at byte 4, which XML does not allow"},
    {"raw NUL", Bytes("<a>x\0y</a>", 9), nullptr, "character U+0000 at byte 4, which XML does not allow"},
    {"raw U+FFFE", "<a>\xEF\xBF\xBE</a>", nullptr, "character U+FFFE at byte 3, which XML does not allow"},
    {"raw U+FFFF", "<a>\xEF\xBF\xBF</a>", nullptr, "character U+FFFF at byte 3, which XML does not allow"},
    {"raw U+0001 in Latin-1", "<?xml version=\"1.0\" encoding=\"latin1\"?><a>\x01</a>", nullptr,
     "character U+0001 at byte 42, which XML does not allow"},
    {"tab, CR, LF and U+0080", "<a>\t\r\n\xC2\x80</a>", "<a>\t\r\n\xC2\x80</a>", nullptr},
    {"&#1;", "<a>x&#1;y</a>", nullptr, "a character reference to U+0001 at byte 4, which XML does not allow"},
    {"&#0;", "<a>x&#0;y</a>", nullptr, "a character reference to U+0000 at byte 4, which XML does not allow"},
    {"&#xFFFE;", "<a>&#xFFFE;</a>", nullptr,
     "a character reference to U+FFFE at byte 3, which XML does not allow"},
    {"&#xD800;", "<a>&#xD800;</a>", nullptr,
     "a character reference to U+D800 at byte 3, which XML does not allow"},
    {"&#x110000;", "<a>&#x110000;</a>", nullptr, "a character reference beyond U+10FFFF at byte 3"},
    {"a huge reference", "<a>&#99999999999999999999999;</a>", nullptr,
     "a character reference beyond U+10FFFF at byte 3"},
    {"&#xZZ;", "<a>&#xZZ;</a>", nullptr, "a malformed character reference at byte 3"},
    {"&#X41; (upper-case x)", "<a>&#X41;</a>", nullptr, "a malformed character reference at byte 3"},
    {"&#65 without ;", "<a>&#65</a>", nullptr, "a malformed character reference at byte 3"},
    {"&#; (no digits)", "<a>&#;</a>", nullptr, "a malformed character reference at byte 3"},
    {"references become characters", "<a>&#x1F600;&#65;&#x0000000041;&#xe9;</a>",
     "<a>\xF0\x9F\x98\x80\x41\x41\xC3\xA9</a>", nullptr},
    {"markup characters stay references", "<a b=\"&#34;&#39;\">&#60;&#38;&#62;</a>",
     "<a b=\"&quot;&apos;\">&lt;&amp;&gt;</a>", nullptr},
    {"predefined entities kept", "<a>&lt;&amp;&gt;&quot;&apos;</a>", "<a>&lt;&amp;&gt;&quot;&apos;</a>",
     nullptr},
    {"&nbsp;", "<a>&nbsp;</a>", nullptr, "a reference to the undeclared entity &nbsp; at byte 3"},
    {"&LT; (entity names keep their case)", "<a>&LT;</a>", nullptr,
     "a reference to the undeclared entity &LT; at byte 3"},
    {"a lone &", "<a>x&y</a>", nullptr, "a \"&\" that begins no reference at byte 4"},
    {"& at the end", "<a>x&", nullptr, "a \"&\" that begins no reference at byte 4"},
    {"a reference in a comment is text", "<a><!-- &#1; & --></a>", "<a><!-- &#1; & --></a>", nullptr},
    {"a reference in CDATA is text", "<a><![CDATA[&#1;&]]></a>", "<a><![CDATA[&#1;&]]></a>", nullptr},
    {"Latin-1 in a comment and CDATA", "<a><!--\xE9--><![CDATA[\xE9]]></a>",
     "<a><!--\xC3\xA9--><![CDATA[\xC3\xA9]]></a>", nullptr},
    {"raw U+0001 in a comment", "<a><!--\x01--></a>", nullptr,
     "character U+0001 at byte 7, which XML does not allow"},
    {"raw U+0001 in CDATA", "<a><![CDATA[\x01]]></a>", nullptr,
     "character U+0001 at byte 12, which XML does not allow"},
    {"-- in a comment", "<a><!-- a -- b --></a>", nullptr,
     "\"--\" inside a comment at byte 10, which XML does not allow"},
    {"document type declaration", "<!DOCTYPE a [<!ENTITY e \"x\">]><a>&e;</a>", nullptr,
     "a document type declaration at byte 0, which SOAP does not allow"},
    {"XML declaration inside", "<a><?xml version=\"1.0\" encoding=\"latin1\"?>\xC3\xA9</a>", nullptr,
     "an XML declaration at byte 3, which belongs only at the start"},
    {"XML declaration after a blank", " <?xml version=\"1.0\"?><a/>", nullptr,
     "an XML declaration at byte 1, which belongs only at the start"},
    {"processing instruction", "<a><?pi x?></a>", nullptr,
     "a processing instruction at byte 3, which SOAP does not allow"},
    {"< and a blank (the runtime's markup)", "<a>< ?xml encoding='latin1'?></a>", nullptr,
     "a \"<\" that begins no tag at byte 3"},
    {"<%", "<a><%x></a>", nullptr, "a \"<\" that begins no tag at byte 3"},
    {"end tags and names beyond ASCII", "<a:b\xC3\xA9 c='d'></a:b\xC3\xA9>",
     "<a:b\xC3\xA9 c='d'></a:b\xC3\xA9>", nullptr},
    {"empty", "", "", nullptr},
};

// A fixture with no state, parameterized by one row of kCases.
class DiscoveryTextTable : public ::testing::TestWithParam<TextCase> {};

TEST_P(DiscoveryTextTable, DecodesOrRefuses) {
    const TextCase& c = GetParam();
    // Preloaded so that a success proves the decoder replaces the output instead of appending to
    // it.
    std::string text = "left over";
    // An empty return means the datagram was accepted; any other value is the full refusal text.
    const std::string why = DecodeDiscoveryText(c.datagram, text);
    if (c.text != nullptr) {
        EXPECT_EQ(why, "") << c.what;
        EXPECT_EQ(text, c.text) << c.what;
    } else {
        // For a refusal only the message is compared, in full, so both the wording and the byte
        // offset are checked; text is not examined.
        EXPECT_EQ(why, c.refusal) << c.what;
    }
}

// Each row of kCases becomes its own test instance under the prefix Datagrams.
INSTANTIATE_TEST_SUITE_P(Datagrams, DiscoveryTextTable, ::testing::ValuesIn(kCases));

// Every byte value after every other, in every encoding read: the text is
// UTF-8 of characters XML allows, or refused.
TEST(DiscoveryText, AnyTwoBytesGiveWellFormedUtf8OrARefusal) {
    // Three readings: no declaration, where bytes that are not UTF-8 fall back to Latin-1;
    // declared Latin-1; and US-ASCII, which refuses any byte from 0x80 up.
    const char* const declarations[] = {"", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>",
                                        "<?xml version=\"1.0\" encoding=\"US-ASCII\"?>"};
    for (const char* declaration : declarations) {
        // All 65536 ordered byte pairs under each declaration, 196608 decodes in all.
        for (int a = 0; a < 256; ++a) {
            for (int b = 0; b < 256; ++b) {
                // The pair is followed by E0 A0, a three-byte sequence that lacks its last byte
                // because "<" comes next, so every pair is also tried in front of a cut sequence.
                const std::string datagram = std::string(declaration) + "<a>" + static_cast<char>(a) +
                                             static_cast<char>(b) + "\xE0\xA0</a>";
                std::string text;
                // Refused datagrams are skipped, because the property concerns accepted text only.
                if (!DecodeDiscoveryText(datagram, text).empty()) continue;
                std::string again;
                // Decoded text is valid UTF-8 of allowed characters: it reads
                // back as itself.
                ASSERT_EQ(DecodeDiscoveryText(text, again), "") << a << " " << b;
                // ASSERT ends the test at the first failing pair rather than reporting thousands.
                // The decoded text has no declaration, so the second pass reads it as UTF-8 and
                // would change any byte that was still not valid UTF-8.
                ASSERT_EQ(again, text) << declaration << " " << a << " " << b;
            }
        }
    }
}

}  // namespace
}  // namespace ZelWsdd

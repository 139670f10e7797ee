// A message's encoding decided once (mark, charset, declaration, UTF-8) and
// its text converted to UTF-8.

#include <gtest/gtest.h>

#include "zelmaintenance/service/XmlDecoding.h"

namespace zelmaintenance {
namespace {

// Decode puts this declaration in place of one the bytes began with. Bytes with no declaration get
// none added, as the UTF-32BE row shows.
const std::string kUtf8Declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";

// Utf16 widens each byte into a two-byte unit with a zero high byte, in the order asked for, and
// adds no mark. A byte such as \xE9 becomes the unit for the character of that number, which is
// also its Latin-1 meaning, so the expected UTF-8 in the rows matches.
std::string Utf16(const std::string& ascii, bool bigEndian) {
    std::string out;
    for (char c : ascii) {
        // std::string(1, '\0') is needed because a "\0" literal would convert to an empty string
        // and drop the zero byte.
        out += bigEndian ? std::string(1, '\0') + c : std::string(1, c) + '\0';
    }
    return out;
}

// result is the converted text when refused is false, and the start of the refusal when it is
// true, since refusals are matched by prefix.
struct DecodingCase {
    const char* name;
    std::string bytes;
    std::string charset;
    std::string result;  // the text in UTF-8, or the start of why it is refused
    bool refused;
};

// The rows fix the order of choice: a byte-order mark over the charset, the charset over the
// declaration, and the declaration over the UTF-8 default. In UTF-8, each byte that begins no
// whole valid sequence is read as its Latin-1 character; this includes overlong forms, surrogates
// and values beyond U+10FFFF. So "\xC0\x81" comes out as two two-byte characters. U+FFFE stays,
// for the character check to refuse later. UTF-16 and UTF-32 named without a mark are read
// big-endian, and little-endian bytes then give another character, not a refusal.
TEST(XmlDecoding, CharsetsAndBytes) {
    const DecodingCase cases[] = {
        {"UTF-8", "<a>caf\xC3\xA9 \xF0\x9F\x98\x80</a>", "", "<a>caf\xC3\xA9 \xF0\x9F\x98\x80</a>", false},
        {"UTF-8 named", "<a>\xC3\xA9</a>", "utf8", "<a>\xC3\xA9</a>", false},
        // A byte that begins no valid sequence, whole, is its Latin-1 character.
        {"Latin-1 byte", "<a>caf\xE9</a>", "", "<a>caf\xC3\xA9</a>", false},
        {"sequence cut by an ASCII byte",
         "<a>t\xE9\xB0"
         "C</a>",
         "",
         "<a>t\xC3\xA9\xC2\xB0"
         "C</a>",
         false},
        {"overlong", "<a>\xC0\x81</a>", "UTF-8", "<a>\xC3\x80\xC2\x81</a>", false},
        {"surrogate", "<a>\xED\xA0\x80</a>", "", "<a>\xC3\xAD\xC2\xA0\xC2\x80</a>", false},
        {"beyond U+10FFFF", "<a>\xF4\x90\x80\x80</a>", "", "<a>\xC3\xB4\xC2\x90\xC2\x80\xC2\x80</a>", false},
        {"cut at the end", "<a>\xC3", "", "<a>\xC3\x83", false},
        {"UTF-8 mark", "\xEF\xBB\xBF<a>\xC3\xA9</a>", "", "<a>\xC3\xA9</a>", false},
        {"U+FFFE stays for the check", "<a>\xEF\xBF\xBE</a>", "", "<a>\xEF\xBF\xBE</a>", false},
        // The charset of the media type.
        {"ISO-8859-1",
         "<a>t\xE9\xB0"
         "C voil\xE0\xA0!</a>",
         "ISO-8859-1",
         "<a>t\xC3\xA9\xC2\xB0"
         "C voil\xC3\xA0\xC2\xA0!</a>",
         false},
        {"latin1", "<a>\xC0\x81</a>", "latin1", "<a>\xC3\x80\xC2\x81</a>", false},
        {"US-ASCII", "<a>x</a>", "US-ASCII", "<a>x</a>", false},
        {"US-ASCII with a byte beyond it", "<a>\xE9</a>", "us-ascii",
         "byte 0xE9 at byte 3 of the XML is no character in us-ascii", true},
        {"windows-1252", "<a>\x80</a>", "windows-1252", "<a>\xE2\x82\xAC</a>", false},
        {"windows-1252 undefined byte", "<a>\x81</a>", "windows-1252",
         "byte 0x81 at byte 3 of the XML is no character in windows-1252", true},
        {"UTF-16 with its mark", "\xFF\xFE" + Utf16("<a>x</a>", false), "UTF-16", "<a>x</a>", false},
        {"UTF-16 big-endian mark", "\xFE\xFF" + Utf16("<a>x</a>", true), "", "<a>x</a>", false},
        {"UTF-16LE", Utf16("<a>\xE9</a>", false), "UTF-16LE", "<a>\xC3\xA9</a>", false},
        {"UTF-16 without a mark is big-endian", Utf16("<a>x</a>", true), "utf-16", "<a>x</a>", false},
        {"UTF-16 without a mark, little-endian bytes", Utf16("<", false), "UTF-16", "\xE3\xB0\x80", false},
        {"UTF-32 without a mark is big-endian", std::string("\0\0\0<\0\0\0a\0\0\0/\0\0\0>", 16), "utf-32",
         "<a/>", false},
        // Names the C library reads in the machine's byte order: without a
        // mark, the order their standard gives, else refused.
        {"UCS-2 without a mark is big-endian", Utf16("<a>\xE9</a>", true), "UCS-2", "<a>\xC3\xA9</a>", false},
        {"ucs2, little-endian bytes", Utf16("<", false), "ucs2", "\xE3\xB0\x80", false},
        {"csUnicode", Utf16("<a/>", true), "csUnicode", "<a/>", false},
        {"OSF name of UCS-2", Utf16("<a/>", true), "OSF00010101", "<a/>", false},
        {"UCS-2 with a little-endian mark", "\xFF\xFE" + Utf16("<a/>", false), "UCS-2", "<a/>", false},
        {"a name the C library reads without its +", Utf16("<a/>", true), "UTF+16", "<a/>", false},
        {"UNICODE", Utf16("<a/>", false), "UNICODE", "its charset \"UNICODE\" names no byte order", true},
        {"WCHAR_T", std::string("<\0\0\0a\0\0\0/\0\0\0>\0\0\0", 16), "wchar_t",
         "its charset \"wchar_t\" names no byte order", true},
        {"INTERNAL", "<a/>", "INTERNAL", "its charset \"INTERNAL\" names no byte order", true},
        {"WCHAR_T with a mark", std::string("\xFF\xFE\0\0<\0\0\0a\0\0\0/\0\0\0>\0\0\0", 20), "WCHAR_T",
         "<a/>", false},
        {"declared WCHAR_T", "<?xml version='1.0' encoding='WCHAR_T'?><a/>", "",
         "its XML declaration names the encoding \"WCHAR_T\", which names no byte order", true},
        // Without mark and charset the first characters tell UTF-16 and UTF-32.
        {"UTF-16LE told by its start", Utf16("<?xml version='1.0' encoding='UTF-16'?><a/>", false), "",
         kUtf8Declaration + "<a/>", false},
        {"UTF-16BE told by its start", Utf16("<?xml version='1.0'?><a/>", true), "",
         kUtf8Declaration + "<a/>", false},
        {"UTF-16 start, declared UTF-32", Utf16("<?xml version='1.0' encoding='UTF-32LE'?><a/>", false), "",
         "its XML declaration names the encoding \"UTF-32LE\", which its own bytes are not in", true},
        {"UTF-16 start, declared ISO-8859-1", Utf16("<?xml version='1.0' encoding='ISO-8859-1'?><a/>", true),
         "", "its XML declaration names the encoding \"ISO-8859-1\"", true},
        {"UTF-16LE start, declared big-endian", Utf16("<?xml version='1.0' encoding='UTF-16BE'?><a/>", false),
         "", "its XML declaration names the encoding \"UTF-16BE\"", true},
        {"UTF-16LE start, declared so", Utf16("<?xml version='1.0' encoding='utf-16le'?><a/>", false), "",
         kUtf8Declaration + "<a/>", false},
        {"UTF-32BE told by its start", std::string("\0\0\0<\0\0\0a\0\0\0/\0\0\0>", 16), "", "<a/>", false},
        {"UTF-16 odd byte count", "\xFF\xFE" + Utf16("<a/>", false) + "<", "UTF-16",
         "the XML ends inside a character of UTF-16LE at byte 10", true},
        {"UTF-16 lone surrogate", Utf16("<a>", false) + std::string("\x00\xD8", 2) + Utf16("</a>", false),
         "UTF-16LE", "byte 0x00 at byte 6 of the XML is no character in UTF-16LE", true},
        {"UTF-32 mark", std::string("\xFF\xFE\0\0<\0\0\0a\0\0\0/\0\0\0>\0\0\0", 20), "", "<a/>", false},
        {"unknown charset", "<a/>", "x-nonsense", "its charset \"x-nonsense\" is not one the service reads",
         true},
        {"charset with iconv options", "<a/>", "UTF-8//IGNORE", "its charset is no charset name", true},
        // The mark decides over the charset, the charset over the declaration.
        {"mark over charset", "\xEF\xBB\xBF<a>\xC3\xA9</a>", "ISO-8859-1", "<a>\xC3\xA9</a>", false},
        {"charset over declaration", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><a>\xC3\xA9</a>",
         "ISO-8859-1", kUtf8Declaration + "<a>\xC3\x83\xC2\xA9</a>", false},
        // The declaration, replaced by one that names UTF-8.
        {"declared Latin-1", "<?xml version='1.0' encoding='ISO-8859-1'?><a>\xC0\x81</a>", "",
         kUtf8Declaration + "<a>\xC3\x80\xC2\x81</a>", false},
        {"declared UTF-8", "<?xml version=\"1.0\" encoding=\"utf-8\" standalone=\"yes\"?>\n<a/>", "",
         kUtf8Declaration + "\n<a/>", false},
        {"declaration without encoding", "<?xml version=\"1.0\"?><a>\xE9</a>", "",
         kUtf8Declaration + "<a>\xC3\xA9</a>", false},
        {"declared UTF-16 in ASCII", "<?xml version=\"1.0\" encoding=\"UTF-16\"?><a/>", "",
         "its XML declaration names the encoding \"UTF-16\", which its own bytes are not in", true},
        {"declared unknown", "<?xml version=\"1.0\" encoding=\"x-nonsense\"?><a/>", "",
         "its XML declaration names the encoding \"x-nonsense\"", true},
        {"declaration without its end", "<?xml version=\"1.0\"<a/>", "", "its XML declaration cannot be read",
         true},
        {"declaration with a control character", "<?xml version=\"1.0\x01\"?><a/>", "",
         "its XML declaration cannot be read", true},
        // Only what XML calls a declaration names an encoding.
        {"encoding inside another name", "<?xml version=\"1.0\" xencoding=\"ISO-8859-1\"?><a>\xC3\xA9</a>",
         "", "its XML declaration cannot be read", true},
        {"encoding before version", "<?xml encoding=\"ISO-8859-1\" version=\"1.0\"?><a/>", "",
         "its XML declaration cannot be read", true},
        {"no version", "<?xml encoding=\"ISO-8859-1\"?><a/>", "", "its XML declaration cannot be read", true},
        {"version 2.0", "<?xml version='2.0' encoding='UTF-8'?><a/>", "",
         "its XML declaration cannot be read", true},
        {"standalone maybe", "<?xml version='1.0' standalone='maybe'?><a/>", "",
         "its XML declaration cannot be read", true},
        {"blanks around =", "<?xml version = '1.1'\nencoding = 'latin1' ?><a>\xE9</a>", "",
         kUtf8Declaration + "<a>\xC3\xA9</a>", false},
        {"no blank between", "<?xml version=\"1.0\"encoding=\"ISO-8859-1\"?><a/>", "",
         "its XML declaration cannot be read", true},
        {"standalone", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" standalone=\"yes\" ?><a>\xE9</a>", "",
         kUtf8Declaration + "<a>\xC3\xA9</a>", false},
        // Only the start holds a declaration; elsewhere it is text for the check.
        {"declaration after a blank", " <?xml version='1.0' encoding='latin1'?><a>\xC3\xA9</a>", "",
         " <?xml version='1.0' encoding='latin1'?><a>\xC3\xA9</a>", false},
        {"instruction that is no declaration", "<?xml-stylesheet href='x'?><a/>", "",
         "<?xml-stylesheet href='x'?><a/>", false},
    };
    // Each row gets a new decoder. Decode takes the bytes and the charset from the media type,
    // empty when none, and returns an empty string or a reason.
    for (const DecodingCase& c : cases) {
        XmlDecoding decoding;
        const std::string why = decoding.Decode(c.bytes, c.charset);
        if (c.refused) {
            // find returns 0 only when the reason starts with the expected text. A reason not
            // holding it at all gives npos and fails, and the reason is printed. Matching by
            // prefix lets rows leave out what follows, such as offsets.
            EXPECT_EQ(0u, why.find(c.result)) << c.name << ": " << why;
        } else {
            EXPECT_EQ("", why) << c.name;
            EXPECT_EQ(c.result, decoding.Text()) << c.name;
        }
    }
}

// Where a character of the converted text stood in the bytes as sent.
TEST(XmlDecoding, SourceOffsets) {
    // SourceOffset maps an index in the converted text back to a byte index in the input. In the
    // declaration row, a 39-byte declaration and "<a>" put \xE9 at 42 and x at 43, though the
    // replaced declaration and the two-byte é move x in the text. With a mark, 2 mark bytes and
    // four units for "<a>y" put x at 10. The two \xE9 bytes of the UTF-8 row each grow to two, so
    // x at text index 7 maps back to 5.
    const struct {
        const char* name;
        std::string bytes;
        std::string charset;
        std::string find;  // in the converted text
        size_t offset;     // in the bytes
    } cases[] = {
        {"UTF-8", "<a>\xC3\xA9x</a>", "", "x<", 5},
        {"Latin-1 bytes in UTF-8", "<a>\xE9\xE9x</a>", "", "x<", 5},
        {"ISO-8859-1", "<a>\xE9\xE9x</a>", "ISO-8859-1", "x<", 5},
        {"UTF-16 with its mark", "\xFF\xFE" + Utf16("<a>yx</a>", false), "", "x<", 10},
        {"after a declaration", "<?xml version='1.0' encoding='latin1'?><a>\xE9x</a>", "", "x<", 43},
        {"the declaration", "\xEF\xBB\xBF<?xml version='1.0'?><a/>", "", "encoding", 3},
    };
    // ASSERT stops the test at the first row that fails to decode or lacks the searched text,
    // since an offset check would mean nothing then. In the last row, "encoding" is found in the
    // replacement declaration and maps to byte 3, where the declaration began after the three-byte
    // mark.
    for (const auto& c : cases) {
        XmlDecoding decoding;
        ASSERT_EQ("", decoding.Decode(c.bytes, c.charset)) << c.name;
        const size_t at = decoding.Text().find(c.find);
        ASSERT_NE(std::string::npos, at) << c.name;
        EXPECT_EQ(c.offset, decoding.SourceOffset(at)) << c.name;
    }
}

}  // namespace
}  // namespace zelmaintenance

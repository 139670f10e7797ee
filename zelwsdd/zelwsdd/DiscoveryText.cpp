/*
 * Decodes one discovery datagram into plain UTF-8 text in a single forward pass, and stops at the
 * first construct it refuses. DecodeDiscoveryText runs a Decoder over the input and output
 * strings. Run drops a UTF-8 byte-order mark and reads an optional leading XML declaration, which
 * sets the encoding. It then hands each position to Markup, Reference or CopyCharacter. Each of
 * these either advances mPos and appends to mOut, or returns a reason with a byte offset, which
 * ends the loop. The encoding is state shared by every later CopyCharacter call, including those
 * made for comment and CDATA content.
 */
#include "zelwsdd/zelwsdd/DiscoveryText.h"

#include <strings.h>

#include <cstdio>
#include <cstring>

namespace ZelWsdd {

namespace {

// One past the last code point. It is also the ceiling that character-reference values saturate
// at.
const unsigned long kBeyondUnicode = 0x110000;
// Longer names are no encoding or entity we know; they are refused unread.
const size_t kLongestName = 40;

const char* const kUtf8Names[] = {"UTF-8", "UTF8"};
const char* const kLatin1Names[] = {"ISO-8859-1", "ISO_8859-1", "ISO8859-1", "latin1",     "l1",
                                    "iso-ir-100", "IBM819",     "CP819",     "csISOLatin1"};
const char* const kPredefinedEntities[] = {"lt", "gt", "amp", "quot", "apos"};

// Allows tab, LF, CR and the XML 1.0 ranges. U+0000, other C0 controls, surrogates, U+FFFE and
// U+FFFF all fail.
bool IsXmlChar(unsigned long c) {
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
           (c >= 0x10000 && c < kBeyondUnicode);
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
// Where a name may begin (any non-ASCII byte may begin one).
bool IsNameStart(char c) { return IsLetter(c) || c == '_' || c == ':' || (c & 0x80) != 0; }

// N is deduced from the array, so the loop checks every name in the table, ignoring case.
template <size_t N>
bool IsOneOf(const std::string& name, const char* const (&names)[N]) {
    for (const char* known : names) {
        if (strcasecmp(name.c_str(), known) == 0) return true;
    }
    return false;
}

// Entity names are case-sensitive, unlike encoding names.
bool IsPredefinedEntity(const std::string& name) {
    for (const char* known : kPredefinedEntities) {
        if (name == known) return true;
    }
    return false;
}

// Compares at most strlen(prefix) characters. A tail shorter than the prefix compares unequal, so
// a prefix cut off by the end of the text gives false.
bool StartsWith(const std::string& s, size_t pos, const char* prefix) {
    return s.compare(pos, std::strlen(prefix), prefix) == 0;
}

// At least four uppercase hex digits: 0x9 gives "U+0009", 0x1F600 gives "U+1F600".
std::string CodePoint(unsigned long c) {
    char text[16];
    std::snprintf(text, sizeof(text), "U+%04lX", c);
    return text;
}

std::string At(size_t offset) { return " at byte " + std::to_string(offset); }

// Fills continuation bytes from the last one backwards, six bits each, then puts the remaining
// high bits in the lead. For example, U+00E9 has length 2, bytes[1] is 0xA9 and c drops to 0x3, so
// bytes[0] is 0xC3.
void AppendUtf8(std::string& out, unsigned long c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
        return;
    }
    char bytes[4];
    size_t length = c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
    for (size_t i = length - 1; i > 0; --i, c >>= 6) bytes[i] = static_cast<char>(0x80 | (c & 0x3F));
    static const unsigned char kLead[] = {0, 0, 0xC0, 0xE0, 0xF0};
    bytes[0] = static_cast<char>(kLead[length] | c);
    out.append(bytes, length);
}

// The length of the valid UTF-8 sequence of more than one byte at pos, its
// character in c; 0 when the byte at pos begins none.
size_t Utf8Sequence(const std::string& s, size_t pos, unsigned long& c) {
    const unsigned char lead = static_cast<unsigned char>(s[pos]);
    size_t length;
    unsigned long least;
    // The lead byte fixes the length. A lead of 0xC0 or 0xC1 could only start an overlong form, so
    // it is rejected here.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, c = lead & 0x1F, least = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, c = lead & 0x0F, least = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, c = lead & 0x07, least = 0x10000;
    } else {
        return 0;
    }
    // A sequence cut short by the end of the text begins nothing.
    if (s.size() - pos < length) return 0;
    for (size_t i = 1; i < length; ++i) {
        const unsigned char next = static_cast<unsigned char>(s[pos + i]);
        if ((next & 0xC0) != 0x80) return 0;
        c = (c << 6) | (next & 0x3F);
    }
    // Rejects overlong forms, code points past U+10FFFF and surrogates. For example, E0 80 80
    // builds 0, which is below 0x800.
    if (c < least || c >= kBeyondUnicode || (c >= 0xD800 && c <= 0xDFFF)) return 0;
    return length;
}

enum class eEncoding { Utf8, Latin1, AsciiOnly };

// One pass over the datagram, from its start to its end or the first thing
// refused.
class Decoder {
public:
    Decoder(const std::string& in, std::string& out) : mIn(in), mOut(out) {}

    std::string Run() {
        mOut.clear();
        mOut.reserve(mIn.size());
        // A byte-order mark forces UTF-8, whatever the declaration names.
        const bool byteOrderMark = StartsWith(mIn, 0, "\xEF\xBB\xBF");
        if (byteOrderMark) {
            mPos = 3;
        } else if (StartsWith(mIn, 0, "\xFE\xFF") || StartsWith(mIn, 0, "\xFF\xFE")) {
            return "a UTF-16 or UTF-32 byte-order mark" + At(0) + ", an encoding discovery does not read";
        }
        std::string why = ReadDeclaration(byteOrderMark);
        // Each branch either advances mPos or returns a reason, so the loop always ends.
        while (why.empty() && mPos < mIn.size()) {
            if (mIn[mPos] == '<') {
                why = Markup();
            } else if (mIn[mPos] == '&') {
                why = Reference();
            } else {
                why = CopyCharacter();
            }
        }
        return why;
    }

private:
    // The XML declaration, when the text begins with one: its encoding.
    std::string ReadDeclaration(bool byteOrderMark) {
        const size_t at = mPos;
        // Only "<?xml" followed by a blank or "?" counts. "<?xml-stylesheet" is left to Markup,
        // which refuses it as a processing instruction.
        if (!StartsWith(mIn, at, "<?xml") || at + 5 >= mIn.size() ||
            !(IsBlank(mIn[at + 5]) || mIn[at + 5] == '?')) {
            return std::string();
        }
        const size_t end = mIn.find("?>", at);
        if (end == std::string::npos) return "an XML declaration without end" + At(at);
        const std::string declaration = mIn.substr(at, end - at);
        // Restricting the declaration to printable ASCII lets it be read byte by byte before any
        // encoding is known.
        for (char c : declaration) {
            if (!IsBlank(c) && (c < 0x20 || c > 0x7E)) return "a malformed XML declaration" + At(at);
        }
        std::string name;
        // The first "encoding" in the declaration is used. After optional blanks and "=", a quote
        // must follow, and the name runs to the same quote.
        const size_t key = declaration.find("encoding");
        if (key != std::string::npos) {
            size_t i = declaration.find_first_not_of(" \t\r\n", key + 8);
            if (i != std::string::npos && declaration[i] == '=')
                i = declaration.find_first_not_of(" \t\r\n", i + 1);
            const size_t close = i == std::string::npos || (declaration[i] != '"' && declaration[i] != '\'')
                                     ? std::string::npos
                                     : declaration.find(declaration[i], i + 1);
            if (close == std::string::npos) return "a malformed XML declaration" + At(at);
            name = declaration.substr(i + 1, close - i - 1);
            if (name.empty() || name.size() > kLongestName || !IsLetter(name[0]) ||
                name.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789._-") !=
                    std::string::npos) {
                return "a malformed XML declaration" + At(at);
            }
        }
        mPos = end + 2;
        // No encoding named means UTF-8. "Latin1" matches "latin1" ignoring case, giving Latin1.
        // An unknown name such as "Shift_JIS" gives AsciiOnly and is kept for the refusal text.
        if (byteOrderMark || name.empty() || IsOneOf(name, kUtf8Names)) {
            mEncoding = eEncoding::Utf8;
        } else if (IsOneOf(name, kLatin1Names)) {
            mEncoding = eEncoding::Latin1;
        } else {
            mEncoding = eEncoding::AsciiOnly;
            mEncodingName = name;
        }
        return std::string();
    }

    // One character at mPos, as the encoding reads it.
    std::string CopyCharacter() {
        const size_t at = mPos;
        const unsigned char byte = static_cast<unsigned char>(mIn[at]);
        unsigned long c = byte;
        size_t length = 1;
        if (byte >= 0x80 && mEncoding == eEncoding::AsciiOnly) {
            char text[8];
            std::snprintf(text, sizeof(text), "0x%02X", byte);
            return std::string("byte ") + text + At(at) + " in encoding " + mEncodingName +
                   ", which discovery reads only as far as it is ASCII";
        }
        // In Latin1 mode the byte is already its code point.
        if (byte >= 0x80 && mEncoding == eEncoding::Utf8) {
            length = Utf8Sequence(mIn, at, c);
            if (length == 0) {
                c = byte;  // no UTF-8: the Latin-1 character of the byte
                length = 1;
            }
        }
        // Raw bytes go through this check too, so a raw 0x01 is refused as "character U+0001" in
        // any encoding.
        if (!IsXmlChar(c)) return "character " + CodePoint(c) + At(at) + ", which XML does not allow";
        AppendUtf8(mOut, c);
        mPos += length;
        return std::string();
    }

    // A comment or CDATA section from after its start to after `end`.
    std::string CopySection(const char* end, bool comment) {
        // Reaching the end of the input without the terminator returns no reason.
        while (mPos < mIn.size()) {
            if (StartsWith(mIn, mPos, end)) {
                mOut += end;
                mPos += std::strlen(end);
                return std::string();
            }
            // The runtime ends a comment at the first "--" and the next ">".
            if (comment && StartsWith(mIn, mPos, "--")) {
                return "\"--\" inside a comment" + At(mPos) + ", which XML does not allow";
            }
            std::string why = CopyCharacter();
            if (!why.empty()) return why;
        }
        return std::string();
    }

    // At "<".
    std::string Markup() {
        const size_t at = mPos;
        // The delimiters are copied as they are, but the content still passes CopyCharacter, so
        // the encoding and character rules hold inside.
        if (StartsWith(mIn, at, "<!--")) {
            mOut += "<!--";
            mPos += 4;
            return CopySection("-->", true);
        }
        if (StartsWith(mIn, at, "<![CDATA[")) {
            mOut += "<![CDATA[";
            mPos += 9;
            return CopySection("]]>", false);
        }
        // Any other "<!", such as "<!DOCTYPE".
        if (StartsWith(mIn, at, "<!"))
            return "a document type declaration" + At(at) + ", which SOAP does not allow";
        if (StartsWith(mIn, at, "<?")) {
            // "xml" is matched ignoring case, so "<?XML " later in the text is refused as a
            // misplaced declaration.
            const bool declaration = at + 5 <= mIn.size() &&
                                     strncasecmp(mIn.c_str() + at + 2, "xml", 3) == 0 &&
                                     (at + 5 == mIn.size() || IsBlank(mIn[at + 5]) || mIn[at + 5] == '?');
            if (declaration) return "an XML declaration" + At(at) + ", which belongs only at the start";
            return "a processing instruction" + At(at) + ", which SOAP does not allow";
        }
        // The runtime takes "<", blanks and then "!", "?" or "%" for markup.
        if (at + 1 >= mIn.size() || !(mIn[at + 1] == '/' || IsNameStart(mIn[at + 1]))) {
            return "a \"<\" that begins no tag" + At(at);
        }
        mOut += '<';
        ++mPos;
        return std::string();
    }

    // At "&": a character reference or one of the five predefined entities.
    std::string Reference() {
        const size_t at = mPos;
        size_t i = at + 1;
        if (i < mIn.size() && mIn[i] == '#') {
            // Only a lowercase "x" marks hex. "&#X41;" reads no digits and is refused as
            // malformed.
            const bool hex = ++i < mIn.size() && mIn[i] == 'x';
            i += hex ? 1 : 0;
            unsigned long value = 0;
            const size_t first = i;
            for (; i < mIn.size(); ++i) {
                const char d = mIn[i];
                const int digit = IsDigit(d)                    ? d - '0'
                                  : hex && d >= 'a' && d <= 'f' ? d - 'a' + 10
                                  : hex && d >= 'A' && d <= 'F' ? d - 'A' + 10
                                                                : -1;
                if (digit < 0) break;
                value = value * (hex ? 16 : 10) + static_cast<unsigned long>(digit);
                // Saturating keeps long digit runs from overflowing. "&#99999999;" stays at
                // kBeyondUnicode and is refused below.
                if (value > kBeyondUnicode) value = kBeyondUnicode;
            }
            // At least one digit is needed, and ";" must follow the last one directly.
            if (i == first || i >= mIn.size() || mIn[i] != ';')
                return "a malformed character reference" + At(at);
            if (value >= kBeyondUnicode) return "a character reference beyond U+10FFFF" + At(at);
            if (!IsXmlChar(value)) {
                return "a character reference to " + CodePoint(value) + At(at) + ", which XML does not allow";
            }
            // "&#60;" becomes "&lt;", while "&#xE9;" becomes the two bytes C3 A9.
            AppendReferenced(value);
            mPos = i + 1;
            return std::string();
        }
        size_t end = i;
        // The scan stops after at most kLongestName + 1 name characters. A longer name then meets
        // no ";" and is refused without being read further.
        while (end < mIn.size() && end - i <= kLongestName &&
               (IsLetter(mIn[end]) || IsDigit(mIn[end]) || mIn[end] == '_' || mIn[end] == '-' ||
                mIn[end] == '.')) {
            ++end;
        }
        // The name must begin with a letter, so "&1;" and "&;" are refused.
        if (end == i || end >= mIn.size() || mIn[end] != ';' || !IsLetter(mIn[i])) {
            return "a \"&\" that begins no reference" + At(at);
        }
        const std::string name = mIn.substr(i, end - i);
        if (!IsPredefinedEntity(name)) {
            return "a reference to the undeclared entity &" + name + ";" + At(at);
        }
        // A predefined entity is copied verbatim, "&" and ";" included, for the runtime to decode.
        mOut.append(mIn, at, end + 1 - at);
        mPos = end + 1;
        return std::string();
    }

    // A referenced character as the runtime reads it: markup characters as
    // their entities.
    void AppendReferenced(unsigned long c) {
        // Re-escaping keeps a referenced "<" or "&" from turning into markup in the text the
        // runtime parses.
        switch (c) {
            case '<':
                mOut += "&lt;";
                break;
            case '>':
                mOut += "&gt;";
                break;
            case '&':
                mOut += "&amp;";
                break;
            case '"':
                mOut += "&quot;";
                break;
            case '\'':
                mOut += "&apos;";
                break;
            default:
                AppendUtf8(mOut, c);
        }
    }

    // Both are references, so a Decoder must not outlive the strings it was built on.
    const std::string& mIn;
    std::string& mOut;
    size_t mPos = 0;
    // The default applies when the text has no XML declaration.
    eEncoding mEncoding = eEncoding::Utf8;
    std::string mEncodingName;
};

}  // namespace

std::string DecodeDiscoveryText(const std::string& datagram, std::string& text) {
    return Decoder(datagram, text).Run();
}

}  // namespace ZelWsdd

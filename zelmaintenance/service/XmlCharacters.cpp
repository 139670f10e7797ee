/*
 * Checks code points against XML 1.0's Char production, names them for messages, and decodes UTF-8
 * in two ways. DecodeUtf8Character reads strict UTF-8 of up to four bytes. ForbiddenCharacter
 * accepts forms of up to six bytes and reports the first code point IsXmlCharacter refuses,
 * through CharacterName. Both share SequenceLength and LeadBits to split a lead byte into a length
 * and its payload bits. ReadCharacterReference parses numeric references and keeps large values at
 * or above kBeyondUnicode, which the naming functions report as beyond U+10FFFF.
 */
#include "zelmaintenance/service/XmlCharacters.h"

#include <cctype>
#include <cstdio>

namespace zelmaintenance {

namespace {

const unsigned long kBeyondUnicode = 0x110000;

// Length of the sequence a UTF-8 lead byte begins, in the runtime's reading
// (leads up to 0xFF, six bytes at most).
size_t SequenceLength(unsigned char lead) {
    return lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : lead < 0xF8 ? 4 : lead < 0xFC ? 5 : 6;
}

// Masks off the length marker, e.g. lead 0xE2 with length 3 gives 0xE2 & 0x0F = 0x02.
unsigned long LeadBits(unsigned char lead, size_t length) {
    static const unsigned char kBits[] = {0, 0, 0x1F, 0x0F, 0x07, 0x03, 0x01};
    return lead & kBits[length];
}

}  // namespace

bool IsXmlCharacter(unsigned long c) {
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
           (c >= 0x10000 && c <= 0x10FFFF);
}

std::string CodePointName(unsigned long c) {
    if (c >= kBeyondUnicode) return "a value beyond U+10FFFF";
    char text[16];
    std::snprintf(text, sizeof(text), "U+%04lX", c);
    return text;
}

std::string CharacterName(unsigned long c) {
    return c >= kBeyondUnicode ? "a character beyond U+10FFFF" : "character " + CodePointName(c);
}

bool DecodeUtf8Character(const std::string& text, size_t pos, unsigned long& c, size_t& length) {
    // Smallest code point each length may encode; anything lower is an overlong form.
    static const unsigned long kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    const unsigned char lead = static_cast<unsigned char>(text[pos]);
    length = 1;
    c = lead;
    if (lead < 0x80) return true;
    if (lead < 0xC0 || lead >= 0xF8) return false;
    length = SequenceLength(lead);
    // Needs the whole sequence inside `text`; the subtraction cannot wrap because `pos` must be a
    // valid index.
    if (text.size() - pos < length) return false;
    c = LeadBits(lead, length);
    for (size_t i = 1; i < length; ++i) {
        const unsigned char next = static_cast<unsigned char>(text[pos + i]);
        if ((next & 0xC0) != 0x80) return false;
        // E2 82 AC gives (0x02 << 6 | 0x02) << 6 | 0x2C = 0x20AC.
        c = (c << 6) | (next & 0x3F);
    }
    return c >= kSmallest[length] && c < kBeyondUnicode;
}

bool ReadCharacterReference(const std::string& xml, size_t pos, unsigned long& value, size_t& end) {
    if (xml.compare(pos, 2, "&#") != 0) return false;
    size_t digits = pos + 2;
    // Only a lowercase "x" marks hex; "&#X41;" reads no digits and fails.
    const bool hex = digits < xml.size() && xml[digits] == 'x';
    if (hex) ++digits;
    value = 0;
    end = digits;
    for (; end < xml.size(); ++end) {
        const unsigned char c = static_cast<unsigned char>(xml[end]);
        if (!(hex ? std::isxdigit(c) : std::isdigit(c))) break;
        const unsigned long digit = std::isdigit(c) ? c - '0' : (std::tolower(c) - 'a' + 10);
        // Multiplies only values below 0x110000, so unsigned long cannot overflow; once past the
        // limit the value stays at or above it.
        value = value < kBeyondUnicode ? value * (hex ? 16 : 10) + digit : kBeyondUnicode;
    }
    if (end == digits || end >= xml.size() || xml[end] != ';') return false;
    ++end;
    return true;
}

std::string ForbiddenCharacter(const std::string& text) {
    for (size_t pos = 0; pos < text.size();) {
        const unsigned char lead = static_cast<unsigned char>(text[pos]);
        unsigned long c = lead;
        size_t length = 1;
        if (lead >= 0x80) {
            // Continuation bytes 0x80 to 0xBF cannot begin a character.
            length = lead >= 0xC0 ? SequenceLength(lead) : 0;
            if (length == 0 || text.size() - pos < length) return "malformed UTF-8";
            c = LeadBits(lead, length);
            for (size_t i = 1; i < length; ++i) {
                const unsigned char next = static_cast<unsigned char>(text[pos + i]);
                if ((next & 0xC0) != 0x80) return "malformed UTF-8";
                c = (c << 6) | (next & 0x3F);
            }
        }
        // A six-byte form can decode past U+10FFFF; CharacterName reports that as beyond.
        if (!IsXmlCharacter(c)) return CharacterName(c);
        pos += length;
    }
    return std::string();
}

}  // namespace zelmaintenance

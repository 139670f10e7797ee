#include "zelmaintenance/service/XmlCharacters.h"

#include <cctype>
#include <cstdio>
#include <cstring>

namespace zelmaintenance {

namespace {

// The runtime reads "#", "x" and digits of a reference whole up to this many.
const size_t kRuntimeReferenceLength = 6;
// The largest value a decimal reference of that length carries.
const unsigned long kLargestShortReference = 99999;
const unsigned long kBeyondUnicode = 0x110000;

bool IsXmlChar(unsigned long c) {
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
           (c >= 0x10000 && c <= 0x10FFFF);
}

std::string CodePoint(unsigned long c) {
    if (c >= kBeyondUnicode) return "a value beyond U+10FFFF";
    char text[16];
    std::snprintf(text, sizeof(text), "U+%04lX", c);
    return text;
}

std::string At(size_t offset) { return " at byte " + std::to_string(offset) + " of the XML"; }

void AppendUtf8(std::string& out, unsigned long c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// The character encoded at pos and its length in bytes; 0 when the bytes
// are no shortest-form UTF-8 of a code point.
size_t DecodeUtf8(const std::string& text, size_t pos, unsigned long& c) {
    const unsigned char lead = static_cast<unsigned char>(text[pos]);
    size_t length;
    unsigned long smallest;
    if (lead < 0x80) {
        c = lead;
        return 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        c = lead & 0x1F;
        smallest = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        c = lead & 0x0F;
        smallest = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        c = lead & 0x07;
        smallest = 0x10000;
    } else {
        return 0;
    }
    if (text.size() - pos < length) return 0;
    for (size_t i = 1; i < length; ++i) {
        const unsigned char next = static_cast<unsigned char>(text[pos + i]);
        if ((next & 0xC0) != 0x80) return 0;
        c = (c << 6) | (next & 0x3F);
    }
    return c < smallest || c >= kBeyondUnicode ? 0 : length;
}

// Where a CDATA section, comment or processing instruction that starts at
// pos ends (its text is not markup: no references in it), or pos.
size_t VerbatimEnd(const std::string& xml, size_t pos) {
    static const char* const kSpans[][2] = {{"<![CDATA[", "]]>"}, {"<!--", "-->"}, {"<?", "?>"}};
    for (const auto& span : kSpans) {
        if (xml.compare(pos, std::strlen(span[0]), span[0]) != 0) continue;
        const size_t close = xml.find(span[1], pos + std::strlen(span[0]));
        return close == std::string::npos ? xml.size() : close + std::strlen(span[1]);
    }
    return pos;
}

// Reads the reference "&#...;" at pos into value and its end (after ";").
// Returns why it is refused, or an empty text.
std::string ReadReference(const std::string& xml, size_t pos, unsigned long& value, size_t& end) {
    size_t digits = pos + 2;
    const bool hex = digits < xml.size() && (xml[digits] == 'x' || xml[digits] == 'X');
    if (hex) ++digits;
    value = 0;
    end = digits;
    for (; end < xml.size(); ++end) {
        const unsigned char c = static_cast<unsigned char>(xml[end]);
        if (!(hex ? std::isxdigit(c) : std::isdigit(c))) break;
        const unsigned long digit = std::isdigit(c) ? c - '0' : (std::tolower(c) - 'a' + 10);
        value = value < kBeyondUnicode ? value * (hex ? 16 : 10) + digit : kBeyondUnicode;
    }
    if (end == digits || end >= xml.size() || xml[end] != ';')
        return "malformed character reference" + At(pos);
    ++end;
    if (!IsXmlChar(value))
        return "character reference to " + CodePoint(value) + At(pos) + ", which XML does not allow";
    return std::string();
}

}  // namespace

std::string NormalizeXmlCharacters(std::string& xml) {
    std::string out;
    bool rewritten = false;
    size_t verbatimEnd = 0;
    for (size_t pos = 0; pos < xml.size();) {
        if (pos >= verbatimEnd && xml[pos] == '<') verbatimEnd = VerbatimEnd(xml, pos);
        if (pos >= verbatimEnd && xml[pos] == '&' && pos + 1 < xml.size() && xml[pos + 1] == '#') {
            unsigned long value;
            size_t end;
            const std::string why = ReadReference(xml, pos, value, end);
            if (!why.empty()) return why;
            if (end - pos - 2 <= kRuntimeReferenceLength) {
                if (rewritten) out.append(xml, pos, end - pos);
            } else {
                if (!rewritten) out.assign(xml, 0, pos);
                rewritten = true;
                // A short decimal form keeps markup characters (&#60;) references.
                if (value <= kLargestShortReference)
                    out += "&#" + std::to_string(value) + ";";
                else
                    AppendUtf8(out, value);
            }
            pos = end;
            continue;
        }
        unsigned long c;
        const size_t length = DecodeUtf8(xml, pos, c);
        if (length == 0) return "malformed UTF-8" + At(pos);
        if (!IsXmlChar(c)) return "character " + CodePoint(c) + At(pos) + ", which XML does not allow";
        if (rewritten) out.append(xml, pos, length);
        pos += length;
    }
    if (rewritten) xml.swap(out);
    return std::string();
}

std::string Latin1ToUtf8(const std::string& latin1) {
    std::string out;
    out.reserve(latin1.size() + latin1.size() / 8);
    for (const char c : latin1) AppendUtf8(out, static_cast<unsigned char>(c));
    return out;
}

}  // namespace zelmaintenance

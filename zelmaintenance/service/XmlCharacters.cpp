#include "zelmaintenance/service/XmlCharacters.h"

#include <cctype>
#include <cstdio>
#include <cstring>

namespace zelmaintenance {

namespace {

const unsigned long kBeyondUnicode = 0x110000;

// Length of the sequence a UTF-8 lead byte begins, in the runtime's reading
// (leads up to 0xFF, six bytes at most).
size_t SequenceLength(unsigned char lead) {
    return lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : lead < 0xF8 ? 4 : lead < 0xFC ? 5 : 6;
}

unsigned long LeadBits(unsigned char lead, size_t length) {
    static const unsigned char kBits[] = {0, 0, 0x1F, 0x0F, 0x07, 0x03, 0x01};
    return lead & kBits[length];
}

// Where markup the runtime skips ends, when it starts at pos: "<", blanks,
// then "!", "?" or "%". A CDATA section runs from "<![" to the next "[" and
// then to "]]>"; a comment ("<!--") to its first "--" and then to the next
// ">"; a processing instruction to its first "?" and then to the next ">";
// anything else to the ">" that closes it, "<" and ">" nested. Nothing in
// it is markup or a reference. Returns pos when no such markup starts
// there, std::string::npos when it does not end.
size_t SpanEnd(const std::string& xml, size_t pos) {
    size_t i = pos + 1;
    while (i < xml.size() && static_cast<unsigned char>(xml[i]) <= 32) ++i;
    if (i >= xml.size() || (xml[i] != '!' && xml[i] != '?' && xml[i] != '%')) return pos;
    size_t from = i;  // where the search for the closing ">" begins
    if (xml[i] == '!' && xml.compare(i + 1, 1, "[") == 0) {
        const size_t open = xml.find('[', i + 2);
        const size_t close = open == std::string::npos ? open : xml.find("]]>", open + 1);
        return close == std::string::npos ? close : close + 3;
    }
    if (xml[i] == '!' && xml.compare(i + 1, 2, "--") == 0) {
        const size_t dashes = xml.find("--", i + 3);
        if (dashes == std::string::npos) return dashes;
        from = dashes + 2;
    } else if (xml[i] == '!') {
        from = i + 1;
    } else if (xml[i] == '?') {
        const size_t question = xml.find('?', i + 1);
        if (question == std::string::npos) return question;
        from = question + 1;
    }
    int open = 1;
    for (size_t j = from; j < xml.size(); ++j) {
        if (xml[j] == '<') ++open;
        if (xml[j] == '>' && --open <= 0) return j + 1;
    }
    return std::string::npos;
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
    static const unsigned long kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    const unsigned char lead = static_cast<unsigned char>(text[pos]);
    length = 1;
    c = lead;
    if (lead < 0x80) return true;
    if (lead < 0xC0 || lead >= 0xF8) return false;
    length = SequenceLength(lead);
    if (text.size() - pos < length) return false;
    c = LeadBits(lead, length);
    for (size_t i = 1; i < length; ++i) {
        const unsigned char next = static_cast<unsigned char>(text[pos + i]);
        if ((next & 0xC0) != 0x80) return false;
        c = (c << 6) | (next & 0x3F);
    }
    return c >= kSmallest[length] && c < kBeyondUnicode;
}

bool ReadCharacterReference(const std::string& xml, size_t pos, unsigned long& value, size_t& end) {
    if (xml.compare(pos, 2, "&#") != 0) return false;
    size_t digits = pos + 2;
    const bool hex = digits < xml.size() && xml[digits] == 'x';
    if (hex) ++digits;
    value = 0;
    end = digits;
    for (; end < xml.size(); ++end) {
        const unsigned char c = static_cast<unsigned char>(xml[end]);
        if (!(hex ? std::isxdigit(c) : std::isdigit(c))) break;
        const unsigned long digit = std::isdigit(c) ? c - '0' : (std::tolower(c) - 'a' + 10);
        value = value < kBeyondUnicode ? value * (hex ? 16 : 10) + digit : kBeyondUnicode;
    }
    if (end == digits || end >= xml.size() || xml[end] != ';') return false;
    ++end;
    return true;
}

bool RuntimeNameMatches(const char* name, const char* pattern) {
    const char* again = nullptr;
    const char* rest = nullptr;
    for (;;) {
        int c1 = static_cast<unsigned char>(*name);
        int c2 = static_cast<unsigned char>(*pattern);
        if (!c1 || c1 == '"') break;
        if (c2 != '-') {
            if (c1 < c2) {
                if (c1 >= 'A' && c1 <= 'Z') c1 += 'a' - 'A';
            } else if (c1 > c2) {
                if (c2 >= 'A' && c2 <= 'Z') c2 += 'a' - 'A';
            }
            if (c2 == '*') {
                c2 = *++pattern;
                if (!c2) return true;
                again = name;
                rest = pattern;
                continue;
            }
            if (c1 != c2) {
                if (!again) return false;
                name = ++again;
                pattern = rest;
                continue;
            }
        }
        ++name;
        ++pattern;
    }
    return (*pattern == '*' && !pattern[1]) || !*pattern;
}

std::string ForbiddenCharacter(const std::string& text) {
    for (size_t pos = 0; pos < text.size();) {
        const unsigned char lead = static_cast<unsigned char>(text[pos]);
        unsigned long c = lead;
        size_t length = 1;
        if (lead >= 0x80) {
            length = lead >= 0xC0 ? SequenceLength(lead) : 0;
            if (length == 0 || text.size() - pos < length) return "malformed UTF-8";
            c = LeadBits(lead, length);
            for (size_t i = 1; i < length; ++i) {
                const unsigned char next = static_cast<unsigned char>(text[pos + i]);
                if ((next & 0xC0) != 0x80) return "malformed UTF-8";
                c = (c << 6) | (next & 0x3F);
            }
        }
        if (!IsXmlCharacter(c)) return CharacterName(c);
        pos += length;
    }
    return std::string();
}

size_t XmlRootEnd(const std::string& xml, size_t from) {
    size_t depth = 0;
    for (size_t pos = xml.find('<', from); pos != std::string::npos; pos = xml.find('<', pos)) {
        const size_t span = SpanEnd(xml, pos);
        if (span == std::string::npos) return span;
        if (span != pos) {
            pos = span;
            continue;
        }
        if (xml.compare(pos, 2, "</") == 0) {
            const size_t close = xml.find('>', pos);
            if (close == std::string::npos || depth == 0) return std::string::npos;
            if (--depth == 0) return close + 1;
            pos = close + 1;
            continue;
        }
        // A start tag: to its ">", past quoted attribute values.
        size_t end = pos + 1;
        for (char quote = 0; end < xml.size(); ++end) {
            if (quote) {
                if (xml[end] == quote) quote = 0;
            } else if (xml[end] == '"' || xml[end] == '\'') {
                quote = xml[end];
            } else if (xml[end] == '>') {
                break;
            }
        }
        if (end >= xml.size()) return std::string::npos;
        if (xml[end - 1] != '/') {
            ++depth;
        } else if (depth == 0) {
            return end + 1;
        }
        pos = end + 1;
    }
    return std::string::npos;
}

}  // namespace zelmaintenance

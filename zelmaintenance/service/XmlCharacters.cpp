#include "zelmaintenance/service/XmlCharacters.h"

#include <cctype>
#include <cstdio>
#include <cstring>

namespace zelmaintenance {

namespace {

// The runtime reads "#", "x" and digits of a reference whole up to this
// many, with the ";" after them.
const size_t kRuntimeReferenceLength = 6;
// The largest value a decimal reference of that length carries.
const unsigned long kLargestShortReference = 99999;
// Without a ";" among them the runtime reads exactly seven characters after
// "&": "&#128512" followed by anything is U+1F600 to it.
const unsigned long kLargestSevenDecimal = 999999;
const unsigned long kLargestSevenHex = 0xFFFFF;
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

std::string Character(unsigned long c) {
    return c >= kBeyondUnicode ? "a character beyond U+10FFFF" : "character " + CodePoint(c);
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

// Length of the sequence a UTF-8 lead byte begins, in the runtime's reading
// (leads up to 0xFF, six bytes at most).
size_t SequenceLength(unsigned char lead) {
    return lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : lead < 0xF8 ? 4 : lead < 0xFC ? 5 : 6;
}

unsigned long LeadBits(unsigned char lead, size_t length) {
    static const unsigned char kBits[] = {0, 0, 0x1F, 0x0F, 0x07, 0x03, 0x01};
    return lead & kBits[length];
}

// The character the runtime decodes when a character begins at pos.
unsigned long RuntimeChar(const std::string& text, size_t pos, bool latin1) {
    const unsigned char lead = static_cast<unsigned char>(text[pos]);
    if (lead < 0x80 || latin1) return lead;
    // Not a lead, or not followed by a continuation byte: one Latin-1 character.
    if (lead < 0xC0 || pos + 1 >= text.size() || (static_cast<unsigned char>(text[pos + 1]) & 0xC0) != 0x80)
        return lead;
    const size_t length = SequenceLength(lead);
    unsigned long c = LeadBits(lead, length);
    for (size_t i = 1; i < length; ++i) {
        // After the second byte any byte is taken; the end of input counts as
        // 0xFF, and ends the runtime's parse anyway.
        const unsigned char next = pos + i < text.size() ? static_cast<unsigned char>(text[pos + i]) : 0xFF;
        c = (c << 6) | (next & 0x3F);
    }
    return c;
}

// A byte the runtime may take as part of a sequence that begins up to five
// bytes before it (a lead, then a continuation byte): a "<" there is no
// markup to it when it reads text.
bool InsideSequence(const std::string& text, size_t pos, bool latin1) {
    if (latin1) return false;
    for (size_t lead = pos >= 5 ? pos - 5 : 0; lead + 1 < pos; ++lead) {
        const unsigned char c = static_cast<unsigned char>(text[lead]);
        if (c >= 0xC0 && (static_cast<unsigned char>(text[lead + 1]) & 0xC0) == 0x80 &&
            lead + SequenceLength(c) > pos)
            return true;
    }
    return false;
}

// Markup the runtime skips, at pos, switches its decoding when it is a
// processing instruction that reads as an XML declaration with an encoding
// it knows. The runtime looks at the first 63 characters up to the first
// "?", blanks and control characters read as spaces.
void SwitchEncoding(const std::string& xml, size_t pos, bool& latin1) {
    size_t mark = pos + 1;
    while (mark < xml.size() && static_cast<unsigned char>(xml[mark]) <= 32) ++mark;
    if (mark >= xml.size() || xml[mark] != '?') return;
    std::string text;
    for (size_t i = mark + 1; i < xml.size() && xml[i] != '?' && text.size() < 63; ++i)
        text += static_cast<unsigned char>(xml[i]) <= 32 ? ' ' : xml[i];
    if (text.compare(0, 4, "xml ") != 0) return;
    const size_t encoding = text.find(" encoding=");
    if (encoding == std::string::npos || encoding + 10 >= text.size()) return;
    const char* name = text.c_str() + encoding + 11;  // past the quote, whichever it is
    if (RuntimeNameMatches(name, "iso-8859-*") || RuntimeNameMatches(name, "latin*"))
        latin1 = true;
    else if (RuntimeNameMatches(name, "utf-8*"))
        latin1 = false;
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

// The same, an unended span ending with the text.
size_t VerbatimEnd(const std::string& xml, size_t pos) {
    const size_t end = SpanEnd(xml, pos);
    return end == std::string::npos ? xml.size() : end;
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

// A reference the runtime reads whole, for `value` in a message it decodes
// as UTF-8 or as Latin-1. False when Latin-1 cannot carry it.
bool AppendReadable(std::string& out, unsigned long value, bool latin1) {
    char text[16];
    if (value <= kLargestShortReference) {
        // A reference still: it may be markup (&#60;).
        out += "&#" + std::to_string(value) + ";";
    } else if (!latin1) {
        AppendUtf8(out, value);  // never markup
    } else if (value <= kLargestSevenDecimal) {
        out += "&#" + std::to_string(value);
    } else if (value <= kLargestSevenHex) {
        std::snprintf(text, sizeof(text), "&#x%05lX", value);
        out += text;
    } else {
        return false;
    }
    return true;
}

}  // namespace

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

std::string NormalizeXmlCharacters(std::string& xml, bool* changed) {
    // Every byte is looked at, not only those where a character begins as
    // read here: where the runtime reads the bytes with other bounds (in a
    // tag it reads them one by one, in text a sequence may take the next
    // bytes whatever they are), it still meets nothing that is refused here.
    std::string out;
    bool rewritten = false;
    bool latin1 = false;
    size_t verbatimEnd = 0;
    for (size_t pos = 0; pos < xml.size();) {
        if (pos >= verbatimEnd && xml[pos] == '<' && !InsideSequence(xml, pos, latin1)) {
            verbatimEnd = VerbatimEnd(xml, pos);
            if (verbatimEnd != pos) SwitchEncoding(xml, pos, latin1);
        }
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
                if (!AppendReadable(out, value, latin1))
                    return "character reference to " + CodePoint(value) + At(pos) +
                           ", which the service cannot read in an ISO-8859-1 message";
            }
            pos = end;
            continue;
        }
        const unsigned long c = RuntimeChar(xml, pos, latin1);
        if (!IsXmlChar(c)) return Character(c) + At(pos) + ", which XML does not allow";
        if (rewritten) out += xml[pos];
        ++pos;
    }
    if (rewritten) xml.swap(out);
    if (changed) *changed = rewritten;
    return std::string();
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
        if (!IsXmlChar(c)) return Character(c);
        pos += length;
    }
    return std::string();
}

size_t XmlRootStart(const std::string& xml, size_t from) {
    for (size_t pos = xml.find('<', from); pos != std::string::npos; pos = xml.find('<', pos)) {
        const size_t span = SpanEnd(xml, pos);
        if (span == pos) return pos;
        if (span == std::string::npos) return span;
        pos = span;
    }
    return std::string::npos;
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

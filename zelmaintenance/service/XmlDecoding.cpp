#include "zelmaintenance/service/XmlDecoding.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iconv.h>

namespace zelmaintenance {

namespace {

// What the runtime is told: only UTF-8.
const char kDeclaration[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
const size_t kBlock = 1024;  // code points converted at a time

struct ByteOrderMark {
    const char* bytes;
    size_t size;
    const char* encoding;
};

// Four-byte marks first: "FF FE 00 00" is UTF-32, not UTF-16 and U+0000.
const ByteOrderMark kMarks[] = {
    {"\x00\x00\xFE\xFF", 4, "UTF-32BE"}, {"\xFF\xFE\x00\x00", 4, "UTF-32LE"}, {"\xEF\xBB\xBF", 3, "UTF-8"},
    {"\xFE\xFF", 2, "UTF-16BE"},         {"\xFF\xFE", 2, "UTF-16LE"},
};

// A name as charsets and encodings are written; no blank, no "/" (which
// would give iconv options).
bool IsEncodingName(const std::string& name) {
    if (name.empty() || name.size() > 64) return false;
    for (char c : name) {
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
              std::strchr("-_.:+", c)))
            return false;
    }
    return true;
}

// `name` is `letters` (upper case), written in any case, with "-", "_" or
// "+" anywhere (the C library drops a "+" from a name).
bool NamesEncoding(const std::string& name, const char* letters) {
    std::string read;
    for (char c : name)
        if (c != '-' && c != '_' && c != '+')
            read += static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    return read == letters;
}

std::string Hex(unsigned char byte) {
    char text[8];
    std::snprintf(text, sizeof(text), "0x%02X", byte);
    return text;
}

// The names (and aliases) that the C library reads in the machine's byte
// order, as a probe over `iconv -l` finds them, and the order their
// standards give when no mark precedes the text: big-endian for UTF-16
// (RFC 2781), UTF-32 (Unicode) and UCS-2 (ISO/IEC 10646; csUnicode and
// OSF00010100 to -102 are its aliases); none for the library's own names
// and for UNICODE, which some senders write little-endian.
const struct {
    const char* letters;  // as NamesEncoding compares them
    const char* read;     // nullptr: not read without a mark
} kMachineOrder[] = {
    {"UTF16", "UTF-16BE"},      {"UTF32", "UTF-32BE"},      {"UCS2", "UCS-2BE"},
    {"CSUNICODE", "UCS-2BE"},   {"OSF00010100", "UCS-2BE"}, {"OSF00010101", "UCS-2BE"},
    {"OSF00010102", "UCS-2BE"}, {"UNICODE", nullptr},       {"WCHART", nullptr},
    {"INTERNAL", nullptr},
};

// The encoding iconv is to read, never in the machine's byte order; empty
// for a name that gives no order.
std::string IconvName(const std::string& encoding) {
    for (const auto& name : kMachineOrder)
        if (NamesEncoding(encoding, name.letters)) return name.read ? name.read : "";
    return encoding;
}

// A descriptor that reads `name` into code points; invalid for an empty
// name, which iconv would take for the locale's charset.
iconv_t Open(const std::string& name) {
    return name.empty() ? reinterpret_cast<iconv_t>(-1) : iconv_open("UTF-32LE", name.c_str());
}

class Converter {
public:
    // Converts to code points, which iconv checks: UTF-32 carries nothing
    // beyond U+10FFFF and no surrogate.
    explicit Converter(const std::string& encoding)
        : mEncoding(IconvName(encoding)), mUtf8(NamesEncoding(encoding, "UTF8")), mCd(Open(mEncoding)) {}
    ~Converter() {
        if (Valid()) iconv_close(mCd);
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    bool Valid() const { return mCd != reinterpret_cast<iconv_t>(-1); }

    // Converts bytes from `from` on, at most `maxChars` characters, appending
    // them to *out when given. Returns the offset reached; *why tells why it
    // stopped before the end (empty when it reached it or maxChars).
    size_t Run(const std::string& bytes, size_t from, size_t maxChars, std::string* out, std::string& why) {
        why.clear();
        char* in = const_cast<char*>(bytes.data()) + from;
        size_t inLeft = bytes.size() - from;
        size_t chars = 0;
        uint32_t block[kBlock];
        iconv(mCd, nullptr, nullptr, nullptr, nullptr);
        for (bool flushed = false; chars < maxChars && !flushed;) {
            char* outPos = reinterpret_cast<char*>(block);
            size_t outLeft = std::min(kBlock, maxChars - chars) * sizeof(uint32_t);
            size_t r;
            if (inLeft > 0) {
                r = iconv(mCd, &in, &inLeft, &outPos, &outLeft);
            } else {
                // What a stateful encoding still holds.
                r = iconv(mCd, nullptr, nullptr, &outPos, &outLeft);
                flushed = r != static_cast<size_t>(-1);
            }
            const int error = r == static_cast<size_t>(-1) ? errno : 0;
            const size_t produced = (outPos - reinterpret_cast<char*>(block)) / sizeof(uint32_t);
            for (size_t i = 0; i < produced; ++i) {
                const unsigned char* b = reinterpret_cast<const unsigned char*>(block + i);
                if (out)
                    AppendUtf8(*out,
                               b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<unsigned long>(b[3]) << 24));
            }
            chars += produced;
            if (error == 0 || error == E2BIG || chars >= maxChars) continue;
            const size_t at = in - bytes.data();
            if (error != EILSEQ && error != EINVAL) {
                why = "the XML cannot be converted from " + mEncoding;
                return at;
            }
            if (!mUtf8) {
                why = error == EILSEQ ? "byte " + Hex(static_cast<unsigned char>(*in)) + " at byte " +
                                            std::to_string(at) + " of the XML is no character in " + mEncoding
                                      : "the XML ends inside a character of " + mEncoding + " at byte " +
                                            std::to_string(at);
                return at;
            }
            // A byte that begins no valid UTF-8 sequence is its Latin-1 character.
            if (out) AppendUtf8(*out, static_cast<unsigned char>(*in));
            ++chars;
            ++in;
            --inLeft;
            iconv(mCd, nullptr, nullptr, nullptr, nullptr);
        }
        return in - bytes.data();
    }

private:
    std::string mEncoding;
    bool mUtf8;
    iconv_t mCd;
};

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// A declaration begins `text`: "<?xml" and a blank.
bool BeginsDeclaration(const std::string& text) {
    return text.compare(0, 5, "<?xml") == 0 && text.size() > 5 && IsBlank(text[5]);
}

// Reads the XML declaration that begins `text` (as ASCII): version, then
// maybe encoding, then maybe standalone, each `name="value"` after a blank,
// then "?>". Sets `end` after it and `encoding` to what it names (empty for
// nothing); false when it cannot be read.
bool ReadDeclaration(const std::string& text, size_t& end, std::string& encoding) {
    static const char* const kNames[] = {"version", "encoding", "standalone"};
    encoding.clear();
    size_t pos = 5;
    size_t next = 0;  // the pseudo-attributes come in this order
    for (;;) {
        const size_t blank = pos;
        while (pos < text.size() && IsBlank(text[pos])) ++pos;
        if (text.compare(pos, 2, "?>") == 0) {
            end = pos + 2;
            return next > 0;  // a version at least
        }
        if (pos == blank) return false;
        size_t name = next;
        while (name < 3 && text.compare(pos, std::strlen(kNames[name]), kNames[name]) != 0) ++name;
        if (name == 3 || (next == 0 && name != 0)) return false;
        pos += std::strlen(kNames[name]);
        next = name + 1;
        while (pos < text.size() && IsBlank(text[pos])) ++pos;
        if (pos >= text.size() || text[pos] != '=') return false;
        ++pos;
        while (pos < text.size() && IsBlank(text[pos])) ++pos;
        if (pos >= text.size() || (text[pos] != '"' && text[pos] != '\'')) return false;
        const size_t close = text.find(text[pos], pos + 1);
        if (close == std::string::npos) return false;
        const std::string value = text.substr(pos + 1, close - pos - 1);
        for (char c : value) {
            if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                  std::strchr("._-", c)))
                return false;
        }
        // XML 1.x; a name that begins with a letter; yes or no.
        if (name == 0 && (value.size() < 3 || value.compare(0, 2, "1.") != 0 ||
                          value.find_first_not_of("0123456789", 2) != std::string::npos))
            return false;
        if (name == 1 && (value.empty() || !std::isalpha(static_cast<unsigned char>(value[0])))) return false;
        if (name == 2 && value != "yes" && value != "no") return false;
        if (name == 1) encoding = value;
        pos = close + 1;
    }
}

// Without a mark or charset, the first characters of a message in UTF-16
// or UTF-32 ("<" or "<?") tell which (XML 1.0, appendix F).
const char* DetectedEncoding(const std::string& bytes) {
    static const struct {
        const char* bytes;
        const char* encoding;
    } kStarts[] = {
        {"\0\0\0<", "UTF-32BE"}, {"<\0\0\0", "UTF-32LE"}, {"\0<\0?", "UTF-16BE"}, {"<\0?\0", "UTF-16LE"}};
    for (const auto& start : kStarts) {
        if (bytes.compare(0, 4, start.bytes, 4) == 0) return start.encoding;
    }
    return nullptr;
}

}  // namespace

void AppendUtf8(std::string& out, unsigned long c) {
    char bytes[4];
    size_t length;
    if (c < 0x80) {
        bytes[0] = static_cast<char>(c);
        length = 1;
    } else if (c < 0x800) {
        bytes[0] = static_cast<char>(0xC0 | (c >> 6));
        bytes[1] = static_cast<char>(0x80 | (c & 0x3F));
        length = 2;
    } else if (c < 0x10000) {
        bytes[0] = static_cast<char>(0xE0 | (c >> 12));
        bytes[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        bytes[2] = static_cast<char>(0x80 | (c & 0x3F));
        length = 3;
    } else {
        bytes[0] = static_cast<char>(0xF0 | (c >> 18));
        bytes[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        bytes[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        bytes[3] = static_cast<char>(0x80 | (c & 0x3F));
        length = 4;
    }
    out.append(bytes, length);
}

std::string XmlDecoding::Decode(const std::string& bytes, const std::string& charset) {
    mBytes = &bytes;
    mText.clear();
    mStart = 0;
    mDeclaration = 0;
    mSentDeclaration = 0;
    mEncoding.clear();
    bool declared = false;
    for (const ByteOrderMark& mark : kMarks) {
        if (bytes.compare(0, mark.size, mark.bytes, mark.size) == 0) {
            mEncoding = mark.encoding;
            mStart = mark.size;
            break;
        }
    }
    if (mEncoding.empty() && !charset.empty()) {
        if (!IsEncodingName(charset)) return "its charset is no charset name";
        mEncoding = charset;
    }
    const bool detected = mEncoding.empty() && DetectedEncoding(bytes);
    if (detected) mEncoding = DetectedEncoding(bytes);
    size_t end;
    if (mEncoding.empty() && BeginsDeclaration(bytes)) {
        if (!ReadDeclaration(bytes, end, mEncoding)) return "its XML declaration cannot be read";
        declared = !mEncoding.empty();
        if (declared && !IsEncodingName(mEncoding))
            return "its XML declaration names no encoding that can be read";
    }
    if (mEncoding.empty()) mEncoding = "UTF-8";
    // No mark came first: it would have named the order.
    if (IconvName(mEncoding).empty()) {
        return (declared ? "its XML declaration names the encoding \"" + mEncoding + "\", which"
                         : "its charset \"" + mEncoding + "\"") +
               " names no byte order, and the message has no byte-order mark";
    }

    Converter converter(mEncoding);
    if (!converter.Valid()) {
        return declared ? "its XML declaration names the encoding \"" + mEncoding +
                              "\", which the service does not read"
                        : "its charset \"" + mEncoding + "\" is not one the service reads";
    }
    std::string why;
    std::string text;
    text.reserve(bytes.size() + bytes.size() / 8);
    converter.Run(bytes, mStart, static_cast<size_t>(-1), &text, why);
    if (!why.empty() && declared) return NotItsOwn();
    if (!why.empty()) return why;

    // The declaration the message begins with (only there is it one) is
    // replaced by the service's own.
    if (BeginsDeclaration(text)) {
        std::string named;
        if (!ReadDeclaration(text, end, named)) return "its XML declaration cannot be read";
        // Bytes that tell UTF-16 or UTF-32 cannot be in another encoding, nor
        // in the other byte order.
        std::string exact = mEncoding;
        exact.erase(std::remove(exact.begin(), exact.end(), '-'), exact.end());
        if (detected && !named.empty() && !NamesEncoding(named, exact.substr(0, 5).c_str()) &&
            !NamesEncoding(named, exact.c_str()))
            return "its XML declaration names the encoding \"" + named + "\", which its own bytes are not in";
        mSentDeclaration = end;
        mDeclaration = sizeof(kDeclaration) - 1;
        mText = kDeclaration + text.substr(end);
    } else if (declared) {
        return NotItsOwn();
    } else {
        mText.swap(text);
    }
    return std::string();
}

std::string XmlDecoding::NotItsOwn() const {
    return "its XML declaration names the encoding \"" + mEncoding + "\", which its own bytes are not in";
}

size_t XmlDecoding::SourceOffset(size_t offset) const {
    if (offset < mDeclaration) return mStart;
    size_t chars = mSentDeclaration;
    for (size_t i = mDeclaration; i < offset && i < mText.size(); ++i)
        if ((static_cast<unsigned char>(mText[i]) & 0xC0) != 0x80) ++chars;
    Converter converter(mEncoding);
    std::string why;
    return converter.Valid() && mBytes ? converter.Run(*mBytes, mStart, chars, nullptr, why) : mStart;
}

}  // namespace zelmaintenance

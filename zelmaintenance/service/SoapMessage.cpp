#include "zelmaintenance/service/SoapMessage.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <utility>
#include <vector>

#include "zelmaintenance/service/HttpText.h"
#include "zelmaintenance/service/XmlCharacters.h"

namespace zelmaintenance {

namespace {

// One item of a header value as the runtime splits it: blanks and the
// separators ahead of it skipped, quoted, or up to the next separator with
// "%XX" read as that byte; pos moves to the separator after it.
std::string HeaderItem(const std::string& value, size_t& pos, const char* separators) {
    auto separator = [&](char c) { return c != '\0' && std::strchr(separators, c) != nullptr; };
    auto hex = [](char c) { return c >= 'A' ? (c & 0x7) + 9 : c - '0'; };
    while (pos < value.size() && (value[pos] == ' ' || value[pos] == '\t' || separator(value[pos]))) ++pos;
    std::string item;
    if (pos < value.size() && value[pos] == '"') {
        for (++pos; pos < value.size() && value[pos] != '"'; ++pos) item += value[pos];
    } else {
        while (pos < value.size() && !separator(value[pos])) {
            if (value[pos] == '%' && pos + 2 < value.size()) {
                item += static_cast<char>((hex(value[pos + 1]) << 4) + hex(value[pos + 2]));
                pos += 3;
            } else {
                item += value[pos++];
            }
        }
    }
    while (pos < value.size() && !separator(value[pos])) ++pos;
    return item;
}

// Whether the items of a header value ("multipart/related; boundary=b")
// hold `key` (compared as the runtime compares; a media type is a key
// without value), and its value.
bool HeaderAttribute(const std::string& value, const char* key, std::string* found = nullptr) {
    for (size_t pos = 0; pos < value.size();) {
        const std::string name = HeaderItem(value, pos, "=,;");
        std::string item;
        if (pos < value.size() && value[pos] == '=') item = HeaderItem(value, ++pos, ",;");
        if (RuntimeNameMatches(name.c_str(), key) || Lower(Trim(name)) == key) {
            if (found) *found = item;
            return true;
        }
    }
    return false;
}

std::string HeaderValue(const std::string& value, const char* key) {
    std::string found;
    HeaderAttribute(value, key, &found);
    return found;
}

size_t Pad4(size_t n) { return (n + 3) & ~static_cast<size_t>(3); }

unsigned long BigEndian(const std::string& bytes, size_t pos, size_t count) {
    unsigned long value = 0;
    for (size_t i = 0; i < count; ++i) value = (value << 8) | static_cast<unsigned char>(bytes[pos + i]);
    return value;
}

// DIME from `pos`: the first record and its chunks hold the message.
bool DimeMessage(const std::string& body, size_t pos, SoapMessage& message) {
    const size_t kHeader = 12;
    for (bool first = true;; first = false) {
        if (body.size() < pos || body.size() - pos < kHeader) return false;
        const unsigned char flags = static_cast<unsigned char>(body[pos]);
        if ((flags >> 3) != 1) return false;
        const size_t options = Pad4(BigEndian(body, pos + 2, 2));
        const size_t id = Pad4(BigEndian(body, pos + 4, 2));
        const size_t typeLength = BigEndian(body, pos + 6, 2);
        const size_t dataStart = pos + kHeader + options + id + Pad4(typeLength);
        const size_t length = BigEndian(body, pos + 8, 4);
        if (dataStart > body.size() || body.size() - dataStart < length) return false;
        if (first) message.type = body.substr(pos + kHeader + options + id, typeLength);
        message.xml.append(body, dataStart, length);
        if (!(flags & 0x01)) return true;  // no chunk follows
        pos = dataStart + Pad4(length);
    }
}

// A line of a MIME head from `pos` (up to LF, CR dropped); pos moves past it.
bool MimeLine(const std::string& body, size_t& pos, std::string& line) {
    const size_t nl = body.find('\n', pos);
    if (nl == std::string::npos) return false;
    line = body.substr(pos, nl - pos);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    pos = nl + 1;
    return true;
}

struct MimePart {
    std::string type;
    std::string id;
    size_t content = 0;  // where its content begins
};

// The head of a part from `pos` up to its empty line.
bool MimeHead(const std::string& body, size_t& pos, MimePart& part) {
    std::string line;
    for (;;) {
        if (!MimeLine(body, pos, line)) return false;
        if (line.empty()) break;
        const size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        const std::string name = Lower(Trim(line.substr(0, colon)));
        if (name == "content-type") part.type = Trim(line.substr(colon + 1));
        if (name == "content-id") part.id = Trim(line.substr(colon + 1));
    }
    part.content = pos;
    return true;
}

// "start" names a part by its Content-ID, with or without "cid:" and "<>".
bool NamesPart(std::string start, std::string id) {
    if (start == id) return true;
    if (start.compare(0, 4, "cid:") == 0) start.erase(0, 4);
    if (id.size() >= 2 && id.front() == '<' && id.back() == '>') id = id.substr(1, id.size() - 2);
    return start == id;
}

std::string MimeMessage(const std::string& contentType, const std::string& body, SoapMessage& message) {
    const std::string unreadable = "its MIME framing cannot be read";
    // The preamble ends at the first "--"; that line is the first delimiter.
    size_t pos = body.find("--");
    std::string line;
    if (pos == std::string::npos || !MimeLine(body, pos += 2, line)) return unreadable;
    line = line.substr(0, line.find_last_not_of(" \t") + 1);
    std::string boundary = HeaderValue(contentType, "boundary");
    if (boundary.empty()) boundary = line;
    if (line != boundary || boundary.empty()) return unreadable;
    const std::string delimiter = "\r\n--" + boundary;
    const std::string start = HeaderValue(contentType, "start");
    MimePart first;
    MimePart part;
    for (bool firstPart = true;; firstPart = false) {
        part = MimePart();
        if (!MimeHead(body, pos, part)) return unreadable;
        if (firstPart) first = part;
        if (start.empty() || (!part.id.empty() && NamesPart(start, part.id))) break;
        const size_t next = body.find(delimiter, part.content);
        if (next == std::string::npos) return unreadable;
        pos = next + delimiter.size();
        if (body.compare(pos, 2, "--") == 0)
            return "its MIME message has no part whose Content-ID is " + start +
                   ", which its start parameter names";
        if (!MimeLine(body, pos, line) || line.find_first_not_of(" \t") != std::string::npos)
            return unreadable;
    }
    // A first part of type DIME makes the message DIME.
    if (HeaderAttribute(first.type, "application/dime"))
        return DimeMessage(body, part.content, message) ? std::string() : unreadable;
    message.type = part.type;
    size_t end = XmlRootEnd(body, part.content);
    if (end == std::string::npos) end = std::min(body.find(delimiter, part.content), body.size());
    message.xml = body.substr(part.content, end - part.content);
    return std::string();
}

}  // namespace

std::string FindSoapMessage(const std::string& contentType, const std::string& body, SoapMessage& message) {
    message = SoapMessage();
    if (HeaderAttribute(contentType, "application/dime")) {
        message.framed = true;
        return DimeMessage(body, 0, message) ? std::string() : "its DIME framing cannot be read";
    }
    if (HeaderAttribute(contentType, "multipart/related") ||
        HeaderAttribute(contentType, "multipart/form-data")) {
        message.framed = true;
        return MimeMessage(contentType, body, message);
    }
    message.xml = body;
    return std::string();
}

bool NamesSoap12(const std::string& contentType) {
    size_t pos = 0;
    const std::string media = Lower(Trim(HeaderItem(contentType, pos, "=,;")));
    if (media == "application/soap+xml") return true;
    return (media == "multipart/related" || media == "multipart/form-data") &&
           Lower(HeaderValue(contentType, "type")) == "application/soap+xml";
}

}  // namespace zelmaintenance

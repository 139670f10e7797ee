#include "zelmaintenance/service/SoapMessage.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "zelmaintenance/service/HttpText.h"
#include "zelmaintenance/service/XmlCharacters.h"

namespace zelmaintenance {

namespace {

const char kSoap11Namespace[] = "http://schemas.xmlsoap.org/soap/envelope/";
const char kSoap12Namespace[] = "http://www.w3.org/2003/05/soap-envelope";

size_t Pad4(size_t n) { return (n + 3) & ~static_cast<size_t>(3); }

unsigned long BigEndian(const std::string& bytes, size_t pos, size_t count) {
    unsigned long value = 0;
    for (size_t i = 0; i < count; ++i) value = (value << 8) | static_cast<unsigned char>(bytes[pos + i]);
    return value;
}

// The first record of the DIME message `body` with its chunks: its data, its
// type, and whether that is a media type (TNF 1) rather than a URI or none.
bool DimeRecord(const std::string& body, std::string& data, std::string& type, bool& mediaType) {
    const size_t kHeader = 12;
    for (size_t pos = 0;;) {
        if (body.size() < pos || body.size() - pos < kHeader) return false;
        const unsigned char flags = static_cast<unsigned char>(body[pos]);
        if ((flags >> 3) != 1) return false;
        const size_t options = Pad4(BigEndian(body, pos + 2, 2));
        const size_t id = Pad4(BigEndian(body, pos + 4, 2));
        const size_t typeLength = BigEndian(body, pos + 6, 2);
        const size_t dataStart = pos + kHeader + options + id + Pad4(typeLength);
        const size_t length = BigEndian(body, pos + 8, 4);
        if (dataStart > body.size() || body.size() - dataStart < length) return false;
        if (pos == 0) {
            type = body.substr(kHeader + options + id, typeLength);
            mediaType = (static_cast<unsigned char>(body[1]) >> 4) == 1;
        }
        data.append(body, dataStart, length);
        if (!(flags & 0x01)) return true;  // no chunk follows
        pos = dataStart + Pad4(length);
    }
}

std::string DimeMessage(const std::string& body, SoapMessage& message) {
    std::string type;
    bool mediaType = false;
    if (!DimeRecord(body, message.xml, type, mediaType)) return "its DIME framing cannot be read";
    // A type given by URI ("http://schemas.xmlsoap.org/soap/envelope/")
    // names no charset.
    if (!mediaType) return std::string();
    const std::string why = ParseMediaType(type, message.type);
    return why.empty() ? why : "its DIME record's type " + why;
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

std::string MimeMessage(const MediaType& contentType, const std::string& body, SoapMessage& message) {
    const std::string unreadable = "its MIME framing cannot be read";
    // The preamble ends at the first "--"; that line is the first delimiter.
    size_t pos = body.find("--");
    std::string line;
    if (pos == std::string::npos || !MimeLine(body, pos += 2, line)) return unreadable;
    line = line.substr(0, line.find_last_not_of(" \t") + 1);
    const std::string* given = contentType.Parameter("boundary");
    const std::string boundary = given && !given->empty() ? *given : line;
    if (line != boundary || boundary.empty()) return unreadable;
    const std::string delimiter = "\r\n--" + boundary;
    const std::string* startParameter = contentType.Parameter("start");
    const std::string start = startParameter ? *startParameter : std::string();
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
    if (!part.type.empty()) {
        const std::string why = ParseMediaType(part.type, message.type);
        if (!why.empty()) return "its MIME part's Content-Type " + why;
    }
    // A first part of type DIME makes the message DIME.
    MediaType firstType = message.type;
    if (first.content != part.content && !first.type.empty()) {
        const std::string why = ParseMediaType(first.type, firstType);
        if (!why.empty()) return "its first MIME part's Content-Type " + why;
    }
    if (firstType.type == "application/dime") {
        message.type = MediaType();
        return DimeMessage(body.substr(part.content), message);
    }
    size_t end = XmlRootEnd(body, part.content);
    if (end == std::string::npos) end = std::min(body.find(delimiter, part.content), body.size());
    message.xml = body.substr(part.content, end - part.content);
    return std::string();
}

// The attributes of the start tag at pos ("<name a='v' ...>"): its name and
// each attribute's name and value as written. False when the tag does not
// end or cannot be read.
bool ReadStartTag(const std::string& xml, size_t pos, std::string& name,
                  std::vector<std::pair<std::string, std::string>>& attributes) {
    const char* const kBlanks = " \t\r\n";
    size_t i = xml.find_first_of(" \t\r\n/>", pos + 1);
    if (i == std::string::npos) return false;
    name = xml.substr(pos + 1, i - pos - 1);
    for (;;) {
        i = xml.find_first_not_of(kBlanks, i);
        if (i == std::string::npos) return false;
        if (xml[i] == '>' || xml.compare(i, 2, "/>") == 0) return !name.empty();
        const size_t equals = xml.find_first_of("= \t\r\n/>", i);
        if (equals == std::string::npos) return false;
        const std::string attribute = xml.substr(i, equals - i);
        i = xml.find_first_not_of(kBlanks, equals);
        if (i == std::string::npos || xml[i] != '=') return false;
        i = xml.find_first_not_of(kBlanks, i + 1);
        if (i == std::string::npos || (xml[i] != '"' && xml[i] != '\'')) return false;
        const size_t close = xml.find(xml[i], i + 1);
        if (close == std::string::npos) return false;
        attributes.emplace_back(attribute, xml.substr(i + 1, close - i - 1));
        i = close + 1;
    }
}

}  // namespace

std::string FindSoapMessage(const MediaType& contentType, const std::string& body, SoapMessage& message) {
    message = SoapMessage();
    if (contentType.type == "application/dime") {
        message.framed = true;
        return DimeMessage(body, message);
    }
    if (contentType.type == "multipart/related" || contentType.type == "multipart/form-data") {
        message.framed = true;
        return MimeMessage(contentType, body, message);
    }
    message.xml = body;
    return std::string();
}

int EnvelopeVersion(const std::string& xml) {
    const size_t pos = XmlRootStart(xml);
    std::string name;
    std::vector<std::pair<std::string, std::string>> attributes;
    if (pos == std::string::npos || !ReadStartTag(xml, pos, name, attributes)) return -1;
    const size_t colon = name.find(':');
    if (name.substr(colon == std::string::npos ? 0 : colon + 1) != "Envelope") return 0;
    const std::string declaration = colon == std::string::npos ? "xmlns" : "xmlns:" + name.substr(0, colon);
    std::string ns;
    int declared = 0;
    for (const auto& attribute : attributes) {
        if (attribute.first != declaration) continue;
        ns = attribute.second;
        ++declared;
    }
    if (declared != 1) return 0;
    return ns == kSoap11Namespace ? 1 : ns == kSoap12Namespace ? 2 : 0;
}

bool NamesSoap12(const MediaType& mediaType) {
    if (mediaType.type == "application/soap+xml") return true;
    const std::string* type = mediaType.Parameter("type");
    return (mediaType.type == "multipart/related" || mediaType.type == "multipart/form-data") && type &&
           Lower(*type) == "application/soap+xml";
}

bool NamesSoap12(const std::string& contentType) {
    MediaType mediaType;
    ParseMediaType(contentType, mediaType);
    return NamesSoap12(mediaType);
}

}  // namespace zelmaintenance

#include "zelmaintenance/service/SoapMessage.h"

#include <vector>

#include "zelmaintenance/service/HttpText.h"

namespace zelmaintenance {

namespace {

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

struct MimePart {
    // The fields the service reads, unfolded, without the blanks around them.
    std::string type;
    std::string id;
    std::string coding;  // Content-Transfer-Encoding
    size_t content = 0;  // where its content begins
    size_t end = 0;      // where its delimiter begins
};

// The head of a part, bytes [pos, end) of `body`: lines ended by CRLF, a line
// that begins with a blank continuing the one before (RFC 5322 2.2.3), up to
// an empty line or the part's end. Each field the service reads may come
// once.
std::string ReadPartHead(const std::string& body, size_t pos, size_t end, MimePart& part) {
    std::vector<std::string> lines;
    part.content = end;
    while (pos < end) {
        const size_t crlf = body.find("\r\n", pos);
        // The CRLF before the delimiter belongs to the delimiter.
        if (crlf >= end) return "its MIME body has a part whose head does not end";
        const std::string line = body.substr(pos, crlf - pos);
        pos = crlf + 2;
        if (line.empty()) {
            part.content = pos;
            break;
        }
        if (line.find_first_of("\r\n") != std::string::npos)
            return "its MIME body has a CR or LF alone in a part's head";
        if (line[0] == ' ' || line[0] == '\t') {
            if (lines.empty()) return "its MIME body has a part whose head begins with a blank";
            lines.back() += line;
        } else {
            lines.push_back(line);
        }
    }
    struct {
        const char* name;
        std::string MimePart::*value;
        bool seen;
    } fields[] = {{"content-type", &MimePart::type, false},
                  {"content-id", &MimePart::id, false},
                  {"content-transfer-encoding", &MimePart::coding, false}};
    for (const std::string& line : lines) {
        const size_t colon = line.find(':');
        if (colon == std::string::npos) return "its MIME body has a header line without a colon in a part";
        if (colon == 0) return "its MIME body has a header line without a name in a part";
        // Blanks before the colon are obsolete but allowed (RFC 5322 4.5).
        const std::string name = line.substr(0, line.find_last_not_of(" \t", colon - 1) + 1);
        for (auto& field : fields) {
            if (Lower(name) != field.name) continue;
            if (field.seen) return "its MIME body has a part with two " + name + " lines";
            field.seen = true;
            part.*field.value = Trim(line.substr(colon + 1));
        }
    }
    return std::string();
}

// The parts of a multipart body (RFC 2046 5.1.1): the first delimiter opens
// the body or follows a CRLF, a delimiter line may have blanks after the
// boundary, and a close delimiter ends the last part.
std::string MimeParts(const std::string& body, const std::string& boundary, std::vector<MimePart>& parts) {
    const std::string dash = "--" + boundary;
    const std::string delimiter = "\r\n" + dash;
    size_t pos = body.compare(0, dash.size(), dash) == 0 ? 0 : body.find(delimiter);
    if (pos == std::string::npos) return "its MIME body has no delimiter line " + dash;
    if (pos != 0) pos += 2;
    for (;;) {
        pos += dash.size();
        if (body.compare(pos, 2, "--") == 0)
            return parts.empty() ? "its MIME body has no part" : std::string();
        while (pos < body.size() && (body[pos] == ' ' || body[pos] == '\t')) ++pos;
        if (pos >= body.size()) break;
        if (body.compare(pos, 2, "\r\n") != 0)
            return "its MIME body has a delimiter line " + dash + " with more after it";
        pos += 2;
        const size_t next = body.find(delimiter, pos);
        if (next == std::string::npos) break;
        MimePart part;
        const std::string why = ReadPartHead(body, pos, next, part);
        if (!why.empty()) return why;
        part.end = next;
        parts.push_back(part);
        pos = next + 2;
    }
    return "its MIME body has no close delimiter " + dash + "--";
}

// "start" names a part by its Content-ID, with or without "cid:" and "<>".
bool NamesPart(std::string start, std::string id) {
    if (start == id) return true;
    if (start.compare(0, 4, "cid:") == 0) start.erase(0, 4);
    if (id.size() >= 2 && id.front() == '<' && id.back() == '>') id = id.substr(1, id.size() - 2);
    return start == id;
}

std::string MimeMessage(const MediaType& contentType, const std::string& body, SoapMessage& message) {
    const std::string* boundary = contentType.Parameter("boundary");
    if (!boundary || boundary->empty()) return "its Content-Type names no MIME boundary";
    std::vector<MimePart> parts;
    std::string why = MimeParts(body, *boundary, parts);
    if (!why.empty()) return why;
    const MimePart* root = &parts.front();
    const std::string* start = contentType.Parameter("start");
    if (start && !start->empty()) {
        root = nullptr;
        for (const MimePart& part : parts) {
            if (!part.id.empty() && NamesPart(*start, part.id)) {
                root = &part;
                break;
            }
        }
        if (!root)
            return "its MIME message has no part whose Content-ID is " + *start +
                   ", which its start parameter names";
    }
    // A part is read as it stands: codings that would need decoding are refused.
    const std::string coding = Lower(root->coding);
    if (!coding.empty() && coding != "7bit" && coding != "8bit" && coding != "binary")
        return "its MIME part's Content-Transfer-Encoding " + root->coding + " is not one the service reads";
    if (!root->type.empty()) {
        why = ParseMediaType(root->type, message.type);
        if (!why.empty()) return "its MIME part's Content-Type " + why;
    }
    // A first part of type DIME makes the message DIME.
    MediaType first = message.type;
    if (root != &parts.front() && !parts.front().type.empty()) {
        why = ParseMediaType(parts.front().type, first);
        if (!why.empty()) return "its first MIME part's Content-Type " + why;
    }
    const std::string content = body.substr(root->content, root->end - root->content);
    if (first.type != "application/dime") {
        message.xml = content;
        return std::string();
    }
    message.type = MediaType();
    return DimeMessage(content, message);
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

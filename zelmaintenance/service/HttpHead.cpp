/*
 * Checks an HTTP/1.x request head byte by byte and takes it apart. FindHttpHeadEnd finds where the
 * head ends in a buffer that keeps growing. ParseHttpHead then splits that head into the request
 * line and fields, and refuses any deviation with a reason text. WriteHttpHead writes a head anew
 * as CRLF lines. The helpers in the anonymous namespace are character-class and grammar checks
 * (tokens, URI text, hosts, quoted strings) shared by the request line, the Host field, chunk
 * lines and Content-Type parameters. Each reader returns an empty text or true on success, so
 * callers test for emptiness.
 */
#include "zelmaintenance/service/HttpHead.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cstring>
#include <netinet/in.h>

#include "zelmaintenance/service/HttpText.h"

namespace zelmaintenance {

namespace {

// ASCII ranges only, unlike std::isalpha, so no locale can widen what passes.
bool IsAlpha(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHexDigit(char c) { return IsDigit(c) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }

bool IsTokenChar(char c) {
    // The c != '\0' test is needed because strchr also finds the terminating NUL of its set, which
    // would let a NUL byte pass as a token character.
    return IsAlpha(c) || IsDigit(c) || (c != '\0' && std::strchr("!#$%&'*+-.^_`|~", c));
}

bool IsToken(const std::string& text) {
    // An empty method or field name is refused here.
    if (text.empty()) return false;
    for (char c : text)
        if (!IsTokenChar(c)) return false;
    return true;
}

// A character of a URI outside "%XX": unreserved, sub-delims, ":", "@",
// "/" and "?".
bool IsUriChar(char c) {
    return IsAlpha(c) || IsDigit(c) || (c != '\0' && std::strchr("-._~!$&'()*+,;=:@/?", c));
}

bool IsUriText(const std::string& text, size_t from) {
    for (size_t i = from; i < text.size(); ++i) {
        if (text[i] == '%') {
            // A "%" needs two hex digits after it, so "%4" at the end or "%G1" anywhere refuses
            // the whole text; i += 2 then skips those digits.
            if (i + 2 >= text.size() || !IsHexDigit(text[i + 1]) || !IsHexDigit(text[i + 2])) return false;
            i += 2;
        } else if (!IsUriChar(text[i])) {
            return false;
        }
    }
    return true;
}

// What stands between the brackets of an IP literal (RFC 3986): an IPv6
// address, or "v" hex digits "." and unreserved, sub-delims or ":".
bool IsIpLiteral(const std::string& text) {
    // The "v" form needs at least one hex digit between "v" and "." and at least one character
    // after the dot: "v1.x" passes, while "v.x" and "v1." do not.
    if (!text.empty() && (text[0] == 'v' || text[0] == 'V')) {
        const size_t dot = text.find('.');
        if (dot == std::string::npos || dot < 2 || dot + 1 == text.size()) return false;
        for (size_t i = 1; i < dot; ++i)
            if (!IsHexDigit(text[i])) return false;
        for (size_t i = dot + 1; i < text.size(); ++i)
            if (!IsUriChar(text[i]) || text[i] == '@' || text[i] == '/' || text[i] == '?') return false;
        return true;
    }
    // Anything else must be an IPv6 address that inet_pton accepts.
    in6_addr address;
    return inet_pton(AF_INET6, text.c_str(), &address) == 1;
}

// A Host value: a name, an IPv4 address or an IP literal in brackets, and
// maybe ":" and a port.
bool IsHost(const std::string& value) {
    size_t end = 0;
    // Bracketed: the text up to the first "]" must be an IP literal, and end then points just past
    // the "]".
    if (!value.empty() && value[0] == '[') {
        end = value.find(']');
        if (end == std::string::npos || !IsIpLiteral(value.substr(1, end - 1))) return false;
        ++end;
    } else {
        // Unbracketed: the host runs to the first ":" or the end, must be URI text, and may hold
        // none of "/?@[]".
        end = std::min(value.find(':'), value.size());
        if (!IsUriText(value.substr(0, end), 0) || value.find_first_of("/?@[]") < end) return false;
    }
    // After the host only ":" and digits may follow: "h:" with no digits passes, "h:8a" does not.
    if (end == value.size()) return true;
    if (value[end] != ':') return false;
    for (size_t i = end + 1; i < value.size(); ++i)
        if (!IsDigit(value[i])) return false;
    return true;
}

// The offset of the ":" after the scheme of an absolute URI, or npos.
size_t SchemeEnd(const std::string& target) {
    if (target.empty() || !IsAlpha(target[0])) return std::string::npos;
    size_t colon = 0;
    while (colon < target.size() && (IsAlpha(target[colon]) || IsDigit(target[colon]) ||
                                     target[colon] == '+' || target[colon] == '-' || target[colon] == '.'))
        ++colon;
    return colon < target.size() && target[colon] == ':' ? colon : std::string::npos;
}

// The authority of an absolute URI whose scheme ends at `colon`: its offset,
// and the offset of what follows it; false when it has none.
bool FindAuthority(const std::string& target, size_t colon, size_t& start, size_t& end) {
    // Only "//" right after the scheme's colon starts an authority, so "urn:x" has none.
    if (target.compare(colon + 1, 2, "//") != 0) return false;
    start = colon + 3;
    end = std::min(target.find_first_of("/?", start), target.size());
    return true;
}

// Origin form ("/path?query"), absolute form ("scheme:...") or "*".
bool IsRequestTarget(const std::string& target) {
    if (target == "*") return true;
    if (!target.empty() && target[0] == '/') return IsUriText(target, 0);
    const size_t colon = SchemeEnd(target);
    if (colon == std::string::npos) return false;
    size_t start = 0;
    size_t end = 0;
    // Without an authority, all that follows the colon need only be URI text.
    if (!FindAuthority(target, colon, start, end)) return IsUriText(target, colon + 1);
    // An authority: a host and maybe a port, no user (RFC 9110 4.2.4).
    return IsHost(target.substr(start, end - start)) && IsUriText(target, end);
}

// Reads the quoted-string (RFC 9110 5.6.4) whose opening quote is at `pos`:
// its characters (a tab, a blank, visible ASCII, bytes beyond ASCII), each
// maybe after a backslash that quotes it. Appends them unquoted to *text when
// given and moves pos past the closing quote. Returns why it cannot be read
// ("a quoted string without its end"), or an empty text.
std::string ReadQuotedString(const std::string& value, size_t& pos, std::string* text) {
    // pos starts on the opening quote, so the loop first steps over it.
    for (++pos;; ++pos) {
        if (pos == value.size()) return "a quoted string without its end";
        unsigned char c = static_cast<unsigned char>(value[pos]);
        if (c == '"') break;
        if (c == '\\') {
            // A backslash as the last byte leaves the string open.
            if (++pos == value.size()) return "a quoted string without its end";
            c = static_cast<unsigned char>(value[pos]);
        }
        // The character after a backslash is checked too, so quoting cannot let a control
        // character through.
        if ((c < 0x20 && c != '\t') || c == 0x7F) return "a control character in a quoted string";
        if (text) *text += static_cast<char>(c);
    }
    // pos ends one past the closing quote, where the caller resumes.
    ++pos;
    return std::string();
}

// Field values: visible ASCII, bytes beyond ASCII, blanks and tabs.
bool IsFieldValue(const std::string& value) {
    for (char c : value) {
        const unsigned char u = static_cast<unsigned char>(c);
        // Tab is the only control character allowed; DEL is refused like the C0 controls, and
        // bytes from 0x80 up pass.
        if ((u < 0x20 && u != '\t') || u == 0x7F) return false;
    }
    return true;
}

// Offset after the empty lines at `pos`, or npos when they run to the end.
size_t SkipEmptyLines(const std::string& bytes, size_t pos) {
    // LF and CRLF both count as empty lines. A CR as the very last byte gives npos, because a
    // following LF may still arrive. A CR followed by anything else is returned as the start of
    // content.
    for (;;) {
        if (pos < bytes.size() && bytes[pos] == '\n') {
            ++pos;
        } else if (pos + 1 < bytes.size() && bytes[pos] == '\r' && bytes[pos + 1] == '\n') {
            pos += 2;
        } else if (pos >= bytes.size() || (bytes[pos] == '\r' && pos + 1 == bytes.size())) {
            return std::string::npos;
        } else {
            return pos;
        }
    }
}

// Offset after the token chars of `text` from `from`.
size_t TokenEnd(const std::string& text, size_t from) {
    while (from < text.size() && IsTokenChar(text[from])) ++from;
    return from;
}

// The parameters of `value` from `pos` into `media`.
std::string ReadParameters(const std::string& value, size_t pos, MediaType& media) {
    // Only space and tab count as blanks.
    auto blank = [&value](size_t at) { return at < value.size() && (value[at] == ' ' || value[at] == '\t'); };
    while (pos < value.size()) {
        while (blank(pos)) ++pos;
        if (pos == value.size()) break;
        // The quoted excerpt is at most 20 characters of what stands there.
        if (value[pos] != ';') return "has \"" + value.substr(pos, 20) + "\" where a parameter belongs";
        ++pos;
        while (blank(pos)) ++pos;
        if (pos == value.size() || value[pos] == ';') continue;  // an empty element
        const size_t nameEnd = TokenEnd(value, pos);
        if (nameEnd == pos) return "has \"" + value.substr(pos, 20) + "\" where a parameter belongs";
        const std::string name = Lower(value.substr(pos, nameEnd - pos));
        pos = nameEnd;
        size_t after = pos;
        while (blank(after)) ++after;
        // Blanks before the "=" ("a =b") or after it ("a= b") are refused, but only when an "="
        // follows the name and its blanks. "a b" falls through to the missing-value refusal below.
        if (after < value.size() && value[after] == '=' && (after != pos || blank(after + 1)))
            return "has blanks around the \"=\" of its parameter " + name;
        if (pos == value.size() || value[pos] != '=') return "has a parameter without a value (" + name + ")";
        ++pos;
        if (blank(pos)) return "has blanks around the \"=\" of its parameter " + name;
        std::string parameter;
        if (pos < value.size() && value[pos] == '"') {
            const std::string why = ReadQuotedString(value, pos, &parameter);
            if (!why.empty()) return "has " + why;
        } else {
            const size_t valueEnd = TokenEnd(value, pos);
            if (valueEnd == pos) return "has a parameter without a value (" + name + ")";
            parameter = value.substr(pos, valueEnd - pos);
            pos = valueEnd;
        }
        // Names are lowered before this check, so "Charset" and "charset" count as the same name
        // given twice.
        if (media.Parameter(name)) return "names the parameter " + name + " twice";
        media.parameters.emplace_back(name, parameter);
    }
    return std::string();
}

}  // namespace

// Both names are lowered before they are compared, and values come back in field order.
std::vector<std::string> HttpHead::Values(const std::string& name) const {
    std::vector<std::string> values;
    const std::string wanted = Lower(name);
    for (const HttpField& field : fields)
        if (Lower(field.name) == wanted) values.push_back(field.value);
    return values;
}

size_t FindHttpHeadEnd(const std::string& bytes, size_t from) {
    // A buffer that is empty or holds only empty lines gives 0, the same as a head not yet whole.
    const size_t start = SkipEmptyLines(bytes, 0);
    if (start == std::string::npos) return 0;
    // The end is an LF followed by an empty line; the LF may lie two bytes
    // before where the last search stopped.
    size_t pos = from > start + 2 ? from - 2 : start;
    // Each LF is tested for a following LF or CRLF, so both line-end styles can be mixed: "GET /
    // HTTP/1.0\n\n" ends right after its second LF.
    for (; (pos = bytes.find('\n', pos)) != std::string::npos; ++pos) {
        if (pos + 1 < bytes.size() && bytes[pos + 1] == '\n') return pos + 2;
        if (pos + 2 < bytes.size() && bytes[pos + 1] == '\r' && bytes[pos + 2] == '\n') return pos + 3;
    }
    return 0;
}

std::string ParseHttpHead(const std::string& bytes, size_t end, HttpHead& head) {
    head = HttpHead();
    // Only bytes before end are read; the leading empty lines skipped here are the same ones
    // FindHttpHeadEnd skipped.
    size_t pos = SkipEmptyLines(bytes.substr(0, end), 0);
    if (pos == std::string::npos) return "no request line";
    bool first = true;
    while (pos < end) {
        const size_t nl = bytes.find('\n', pos);
        // An end that cuts a line in two is refused here.
        if (nl == std::string::npos || nl >= end) return "a line without its end";
        std::string line = bytes.substr(pos, nl - pos);
        pos = nl + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // Any CR still in the line once the CR of its CRLF is removed is a bare CR.
        if (line.find('\r') != std::string::npos) return "a carriage return without a line feed";
        // The loop stops at the first empty line after the request line.
        if (line.empty()) break;
        if (first) {
            first = false;
            const size_t sp1 = line.find(' ');
            const size_t sp2 = sp1 == std::string::npos ? sp1 : line.find(' ', sp1 + 1);
            // Exactly two spaces are allowed, so a doubled space or a space inside the target
            // finds a third one and is refused.
            if (sp2 == std::string::npos || line.find(' ', sp2 + 1) != std::string::npos)
                return "a request line that is not method, target and version";
            head.method = line.substr(0, sp1);
            head.target = line.substr(sp1 + 1, sp2 - sp1 - 1);
            head.version = line.substr(sp2 + 1);
            if (!IsToken(head.method)) return "a method that is no token";
            if (!IsRequestTarget(head.target)) return "a request target that is no URI path, URI or *";
            // Exactly "HTTP/1." and one digit: "HTTP/1.1" passes, while "HTTP/1.10" and "HTTP/2.0"
            // do not.
            if (head.version.size() != 8 || head.version.compare(0, 7, "HTTP/1.") != 0 ||
                !IsDigit(head.version[7]))
                return "a version other than HTTP/1.x";
            continue;
        }
        if (line[0] == ' ' || line[0] == '\t') return "a line folded onto the one before";
        HttpField field;
        const std::string why = ParseFieldLine(line, field);
        if (!why.empty()) return why;
        head.fields.push_back(field);
    }
    if (first) return "no request line";
    // Host is looked up without case. HTTP/1.0 may omit it, every other 1.x version needs exactly
    // one, and any Host given must pass IsHost.
    const std::vector<std::string> hosts = head.Values("Host");
    if (hosts.size() > 1) return "two Host fields";
    if (hosts.empty() && head.version != "HTTP/1.0") return "no Host field";
    if (!hosts.empty() && !IsHost(hosts[0])) return "a Host that is no host";
    return std::string();
}

std::string ParseFieldLine(const std::string& line, HttpField& field) {
    // The name runs to the first colon, so later colons stay in the value; blanks before the colon
    // make the name fail IsToken.
    const size_t colon = line.find(':');
    if (colon == std::string::npos) return "a field line without a colon";
    field = HttpField{line.substr(0, colon), Trim(line.substr(colon + 1))};
    if (!IsToken(field.name)) return "a field name that is no token";
    if (!IsFieldValue(field.value)) return "a control character in the field " + field.name;
    return std::string();
}

bool ParseChunkLine(const std::string& line, size_t& size) {
    size_t pos = 0;
    while (pos < line.size() && IsHexDigit(line[pos])) ++pos;
    // One to eight hex digits keep the size within 32 bits, so stoul cannot overflow an unsigned
    // long; "0" gives size 0.
    if (pos == 0 || pos > 8) return false;
    size = std::stoul(line.substr(0, pos), nullptr, 16);
    auto blanks = [&line, &pos] {
        while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t')) ++pos;
    };
    auto token = [&line, &pos] {
        const size_t start = pos;
        while (pos < line.size() && IsTokenChar(line[pos])) ++pos;
        return pos > start;
    };
    while (pos < line.size()) {
        blanks();
        if (pos >= line.size() || line[pos] != ';') return false;
        ++pos;
        blanks();
        if (!token()) return false;
        // name marks the end of the extension name, where an extension without a value resumes.
        const size_t name = pos;
        blanks();
        if (pos >= line.size() || line[pos] != '=') {
            // No value: the blanks belong before the next ";".
            pos = name;
            continue;
        }
        ++pos;
        blanks();
        if (pos < line.size() && line[pos] == '"') {
            // A quoted value is only checked here; its text is not kept.
            if (!ReadQuotedString(line, pos, nullptr).empty()) return false;
        } else if (!token()) {
            return false;
        }
    }
    return true;
}

std::string OriginForm(const std::string& target, std::string& authority) {
    // An empty target or one starting with "/" is returned unchanged, with no scheme search.
    const size_t colon = target.empty() || target[0] == '/' ? std::string::npos : SchemeEnd(target);
    size_t start = 0;
    size_t end = 0;
    if (colon == std::string::npos || !FindAuthority(target, colon, start, end)) return target;
    authority = target.substr(start, end - start);
    const std::string rest = target.substr(end);
    return rest.empty() || rest[0] == '?' ? "/" + rest : rest;
}

std::string WriteHttpHead(const HttpHead& head, const std::vector<HttpField>& fields) {
    // head.fields is not written: the fields passed as the second argument are, in their order,
    // each as "name: value".
    std::string text = head.method + " " + head.target + " " + head.version + "\r\n";
    for (const HttpField& field : fields) text += field.name + ": " + field.value + "\r\n";
    return text + "\r\n";
}

// Exact comparison, so callers must pass the name in lower case, as ReadParameters stores names.
const std::string* MediaType::Parameter(const std::string& name) const {
    for (const auto& parameter : parameters)
        if (parameter.first == name) return &parameter.second;
    return nullptr;
}

std::string ParseMediaType(const std::string& text, MediaType& media) {
    media = MediaType();
    const std::string value = Trim(text);
    // slash is where the first token ends, and subtype is where the token after it ends:
    // "text/xml; a=b" gives 4 and 8.
    const size_t slash = TokenEnd(value, 0);
    const size_t subtype = TokenEnd(value, slash + 1);
    if (slash == 0 || slash >= value.size() || value[slash] != '/' || subtype == slash + 1)
        return "is no media type (type/subtype)";
    // type holds both halves and the "/", lowered.
    media.type = Lower(value.substr(0, subtype));
    const std::string why = ReadParameters(value, subtype, media);
    // Parameters read before the error are dropped, while the type is kept.
    if (!why.empty()) media.parameters.clear();
    return why;
}

}  // namespace zelmaintenance

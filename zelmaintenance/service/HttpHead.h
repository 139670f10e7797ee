#ifndef ZELMAINTENANCE_HTTPHEAD_H
#define ZELMAINTENANCE_HTTPHEAD_H

// The head of an HTTP/1.x request, read as strictly as RFC 9112 writes it.
// The service is the only reader of a request's head: the SOAP runtime gets
// a head written anew from what is read here (WriteHttpHead), so none of its
// own head parser's leniencies (bytes skipped before the method, a line
// ended at a bare CR, "_" taken for "-" in names, an interim status read
// from the request line) can make it see another request than this one.

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace zelmaintenance {

struct HttpField {
    std::string name;   // as sent
    std::string value;  // without the blanks around it
};

struct HttpHead {
    std::string method;
    std::string target;
    std::string version;  // "HTTP/1.0", "HTTP/1.1", ...
    std::vector<HttpField> fields;

    // The values of the fields named `name` (compared without case), in order.
    std::vector<std::string> Values(const std::string& name) const;
};

// Offset just past the empty line that ends the head at the start of
// `bytes` (empty lines ahead of the request line do not end it), or 0 while
// it has not come whole. The search resumes at `from`: bytes before it were
// searched already.
size_t FindHttpHeadEnd(const std::string& bytes, size_t from = 0);

// Reads the head in bytes [0, end), end as FindHttpHeadEnd gives it: empty
// lines, the request line "method SP target SP HTTP/1.x" (the target in
// origin form, absolute form or "*"), then "name: value" lines; a line may
// end in LF alone. Refused: anything else ahead of the request line, a bare
// CR, a control character (a tab aside, in values), a name that is no
// token or is followed by blanks before its colon, a line folded onto the
// one before; an HTTP/1.1 request without one Host field that names a host;
// a host in brackets that is no IPv6 address or "v" hex "." text.
// Returns why the head is refused, or an empty text.
std::string ParseHttpHead(const std::string& bytes, size_t end, HttpHead& head);

// Reads a field line of a head or of a chunked body's trailer, its line end
// taken off: a token, ":", then a value of visible characters, bytes beyond
// ASCII, blanks and tabs. Returns why it is refused, or an empty text.
std::string ParseFieldLine(const std::string& line, HttpField& field);

// Reads a chunk line, its line end taken off (RFC 9112 7.1): at most eight hex
// digits, then extensions ";name" or ";name=value" (a token or a quoted
// string), blanks allowed around ";" and "=" only. False when it is none.
bool ParseChunkLine(const std::string& line, size_t& size);

// The origin form of an absolute-form target that has an authority
// ("http://h:1/p?q" gives "/p?q", an empty path "/") with that authority in
// `authority`; any other target as it is, `authority` untouched.
std::string OriginForm(const std::string& target, std::string& authority);

// The request line of `head` and `fields` as CRLF lines, then the empty line.
std::string WriteHttpHead(const HttpHead& head, const std::vector<HttpField>& fields);

// A media type as RFC 9110 writes it (8.3.1, 5.6.6): type "/" subtype, then
// parameters "; name=value", each value a token or a quoted string.
struct MediaType {
    std::string type;  // "type/subtype" in lower case; empty for none
    std::vector<std::pair<std::string, std::string>> parameters;  // names in lower case, values unquoted

    // The value of the parameter `name` (in lower case), or nullptr.
    const std::string* Parameter(const std::string& name) const;
};

// Reads a Content-Type value (blanks around it allowed) into `media`;
// empty list elements are skipped ("text/xml;; charset=x"). Returns why it
// cannot be read, in words that follow the field's name ("has a parameter
// without a value (x)"): no type/subtype, a parameter without "=" and a
// value, blanks around "=", a quoted string without its end, a name given
// twice, anything else that is no parameter list; `media` then holds the
// type alone, when that was read. Empty when read.
std::string ParseMediaType(const std::string& text, MediaType& media);

}  // namespace zelmaintenance

#endif

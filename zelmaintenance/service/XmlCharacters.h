#ifndef ZELMAINTENANCE_XMLCHARACTERS_H
#define ZELMAINTENANCE_XMLCHARACTERS_H

// The characters of a request's SOAP message, read as the SOAP runtime reads
// them once the message is UTF-8 (XmlDecoding). The runtime takes characters
// XML 1.0 forbids (control characters, U+FFFE, U+FFFF, surrogates, raw or as
// references) into its strings, and what it stored would make every later
// answer that carries the text unreadable; a U+0000 silently cuts the text
// it stands in. It reads at most seven characters between "&" and ";" of a
// reference: "&#x1F600;" gives the character and a stray ";", longer forms
// give another character and the rest as text. An XML declaration anywhere
// but at the start would switch its decoding.

#include <cstddef>
#include <functional>
#include <string>

namespace zelmaintenance {

// Checks `xml`, UTF-8 that the runtime parses, for what it would decode into
// a character XML 1.0 forbids: raw, or as a numeric character reference
// (malformed references too, which the runtime reads as other characters),
// for an "&" that begins no reference to a character or to one of XML's
// own entities, and for an XML declaration other than at its start. References too long
// for the runtime are rewritten into a form it reads whole; CDATA sections,
// comments and processing instructions are checked but not rewritten.
// Returns why the text is refused (naming the first offending character and
// where it stands: its offset in `xml`, or the one `sourceOffset` gives for
// it), or an empty text when it may be parsed; *changed tells whether `xml`
// was rewritten.
std::string NormalizeXmlCharacters(std::string& xml, bool* changed = nullptr,
                                   const std::function<size_t(size_t)>& sourceOffset = nullptr);

// The first character of `text` (UTF-8 as the runtime stores what it
// decoded, in forms of up to six bytes) that XML 1.0 forbids, as
// "character U+0001"; empty when there is none.
std::string ForbiddenCharacter(const std::string& text);

// The runtime's comparison of a name (an encoding, a header, a header
// item) with a pattern: letters in any case, "-" in the pattern matches any
// character, "*" any rest; the name ends at a '"'.
bool RuntimeNameMatches(const char* name, const char* pattern);

// Offset of the first tag at or after `from` in `xml` that is no comment,
// processing instruction or declaration (the root element's start), or
// std::string::npos when there is none.
size_t XmlRootStart(const std::string& xml, size_t from = 0);

// Offset right after the end of the element that begins at or after `from`
// in `xml` (skipping comments, processing instructions and declarations
// ahead of it), or std::string::npos when it does not end.
size_t XmlRootEnd(const std::string& xml, size_t from = 0);

}  // namespace zelmaintenance

#endif

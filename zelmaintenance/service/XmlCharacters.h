#ifndef ZELMAINTENANCE_XMLCHARACTERS_H
#define ZELMAINTENANCE_XMLCHARACTERS_H

// The characters of a request's XML, checked before the SOAP runtime reads
// it. The runtime takes characters XML 1.0 forbids (control characters,
// U+FFFE, U+FFFF, surrogates, raw or as references) into its strings, and
// what it stored would make every later answer that carries the text
// unreadable. It also reads at most six characters between "&" and ";" of a
// reference: "&#x1F600;" gives the character and a stray ";", longer forms
// give another character and the rest as text.

#include <string>

namespace zelmaintenance {

// Checks `xml`, UTF-8 text, for what an XML 1.0 parser refuses as a
// character: malformed UTF-8, a character outside the XML range, and a
// numeric character reference that is malformed or names such a character.
// References too long for the runtime are rewritten into a form it reads
// whole (a short decimal reference, or the character itself beyond U+1869F,
// which is never markup); CDATA sections, comments and processing
// instructions are checked but not rewritten. Returns why the text is
// refused (naming the first offending character and its byte offset), or an
// empty text when it may be parsed.
std::string NormalizeXmlCharacters(std::string& xml);

// ISO-8859-1 bytes as UTF-8.
std::string Latin1ToUtf8(const std::string& latin1);

}  // namespace zelmaintenance

#endif

#ifndef ZELMAINTENANCE_XMLCHARACTERS_H
#define ZELMAINTENANCE_XMLCHARACTERS_H

// The characters XML 1.0 allows, and how the service names those it does
// not: in refusals of a request's message (XmlEnvelope.h) and in texts it
// stored, which the runtime decoded in forms of up to six bytes.

#include <cstddef>
#include <string>

namespace zelmaintenance {

// A character XML 1.0 allows (its production Char).
bool IsXmlCharacter(unsigned long c);

// "U+0001", or "a value beyond U+10FFFF".
std::string CodePointName(unsigned long c);
// "character U+0001", or "a character beyond U+10FFFF".
std::string CharacterName(unsigned long c);

// The character of valid UTF-8 (no overlong form, nothing beyond U+10FFFF)
// that begins at `pos` of `text`, and its length; false for bytes that are
// no such character.
bool DecodeUtf8Character(const std::string& text, size_t pos, unsigned long& c, size_t& length);

// Reads the character reference "&#...;" or "&#x...;" at `pos` of `xml`:
// its value (kept beyond U+10FFFF once it passes it) and the offset after
// its ";". False when none stands there whole.
bool ReadCharacterReference(const std::string& xml, size_t pos, unsigned long& value, size_t& end);

// The first character of `text` (UTF-8 as the runtime stores what it
// decoded, in forms of up to six bytes) that XML 1.0 forbids, as
// "character U+0001"; empty when there is none.
std::string ForbiddenCharacter(const std::string& text);

}  // namespace zelmaintenance

#endif

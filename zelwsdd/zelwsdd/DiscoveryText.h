#ifndef ZELWSDD_DISCOVERYTEXT_H
#define ZELWSDD_DISCOVERYTEXT_H

// What the listening contexts hand the runtime of one discovery datagram.
// Internal to libbeacon.
//
// The runtime takes characters XML forbids into the MessageID and ReplyTo it
// echoes, which makes the answer unreadable; U+0000 silently cuts the text it
// stands in; it reads at most seven characters of a reference ("&#x1F600;"
// leaves a stray ";"), decodes malformed UTF-8 without looking at its form
// (an overlong "\xC0\x80" is U+0000, "\xED\xA0\x80" a surrogate), and
// switches to Latin-1 at any "<?xml ... encoding=...?>". So the text is
// decoded here once, and the runtime gets UTF-8 of the characters meant,
// with nothing in it that it could read otherwise.

#include <string>

namespace ZelWsdd {

// Decodes `datagram` into `text`, plain UTF-8 without XML declaration:
// - a UTF-8 byte-order mark is dropped; UTF-16 and UTF-32 are not read;
// - an XML declaration at the start names the encoding, else UTF-8. In
//   UTF-8 a byte that begins no valid sequence (whole, shortest form, no
//   surrogate, at most U+10FFFF) is its Latin-1 character; ISO-8859-1 maps
//   each byte; any other encoding is read only while its bytes are ASCII;
// - every character, raw or by reference, anywhere, is one XML 1.0 allows;
// - a reference becomes its character ("&lt;", "&amp;", "&gt;", "&quot;"
//   or "&apos;" for those); "&" begins nothing else. Comments and CDATA
//   sections are copied as they are;
// - SOAP allows no document type declaration and no processing instruction
//   (an XML declaration elsewhere than at the start included).
// Returns an empty text, or why the datagram is refused: the first thing
// found and its byte offset in `datagram` (`text` is then unspecified).
std::string DecodeDiscoveryText(const std::string& datagram, std::string& text);

}  // namespace ZelWsdd

#endif

#ifndef ZELMAINTENANCE_XMLDECODING_H
#define ZELMAINTENANCE_XMLDECODING_H

// The characters of a SOAP message, decided once, as for XML sent over HTTP
// (RFC 7303): a byte-order mark names the encoding, else the charset of the
// message's media type, else its XML declaration; without any of them it is
// UTF-8. The message is converted to UTF-8 by the C library's iconv, so the
// SOAP runtime, whose own decoding follows other rules (the XML declaration
// anywhere, no charset), is handed UTF-8 alone, which its declaration says.
//
// In UTF-8 a byte that begins no valid sequence (the whole sequence counts:
// no overlong form, no surrogate, nothing beyond U+10FFFF) stands for its
// Latin-1 character, as clients that send Latin-1 unlabelled expect.

#include <cstddef>
#include <string>

namespace zelmaintenance {

class XmlDecoding {
public:
    // Decodes `bytes`, a message as sent, whose media type names `charset`
    // (empty when it names none); `bytes` must stay alive while
    // SourceOffset is used. Returns why it cannot be read: a charset
    // the service does not read, a byte its encoding does not define, a text
    // that ends inside a character, an XML declaration that cannot be read
    // or names an encoding its own bytes are not in. Empty when decoded.
    std::string Decode(const std::string& bytes, const std::string& charset);

    // The message in UTF-8, without a byte-order mark; an XML declaration at
    // its start (only there) is the service's own and names UTF-8.
    const std::string& Text() const { return mText; }
    // The encoding the message was read in, as named (by its mark, charset
    // or declaration), or "UTF-8".
    const std::string& Encoding() const { return mEncoding; }

    // The offset, in the bytes as sent, of the character that begins at
    // `offset` of Text().
    size_t SourceOffset(size_t offset) const;

private:
    std::string NotItsOwn() const;

    const std::string* mBytes = nullptr;
    std::string mText;
    std::string mEncoding;
    size_t mStart = 0;            // bytes of the byte-order mark
    size_t mDeclaration = 0;      // bytes of the service's declaration at the start of mText
    size_t mSentDeclaration = 0;  // characters of the declaration it replaced
};

// Appends the UTF-8 form of the code point c (at most U+10FFFF).
void AppendUtf8(std::string& out, unsigned long c);

}  // namespace zelmaintenance

#endif

#ifndef ZELMAINTENANCE_XMLENVELOPE_H
#define ZELMAINTENANCE_XMLENVELOPE_H

// The SOAP message of a request, read by an XML parser (expat, with
// namespaces) from its UTF-8 text (XmlDecoding.h), before the SOAP runtime
// sees it. The runtime's own parser is lenient: it takes XML that is not
// well-formed, reads markup its own way and takes the SOAP version from any
// declaration of a SOAP namespace. So what it gets is the message written
// anew from what expat read, and the SOAP version is the one expat resolved
// for the Envelope element.

#include <cstddef>
#include <functional>
#include <string>

namespace zelmaintenance {

// The Envelope namespaces of SOAP 1.1 and SOAP 1.2.
extern const char kSoap11Envelope[];
extern const char kSoap12Envelope[];

struct XmlEnvelope {
    // 1 or 2 when the root element is the Envelope of SOAP 1.1 or 1.2, 0 for
    // any other root, -1 while no root start tag was read.
    int version = -1;
    // The message for the runtime: an XML declaration naming UTF-8, then the
    // root element with the prefixes, namespace declarations, attributes,
    // text and line ends as sent; character references and CDATA sections
    // become text, comments are left out, and "<", "&", ">" (and in
    // attributes quotes, tabs and line ends) are written as references.
    std::string text;
};

// Reads `xml` (UTF-8). Refused: XML that is not well-formed or not
// namespace-well-formed (as expat reads XML 1.0 and Namespaces in XML), a
// document type declaration or a processing instruction (SOAP allows
// neither), and, when the root is a SOAP Envelope, children other than an
// optional Header and then a Body in the Envelope's namespace. Returns why,
// naming what and where (its byte in `xml`, or the offset `sourceOffset`
// gives for it), or an empty text. `envelope` is filled as far as read.
std::string ReadXmlEnvelope(const std::string& xml, XmlEnvelope& envelope,
                            const std::function<size_t(size_t)>& sourceOffset = nullptr);

}  // namespace zelmaintenance

#endif

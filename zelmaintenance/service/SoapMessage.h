#ifndef ZELMAINTENANCE_SOAPMESSAGE_H
#define ZELMAINTENANCE_SOAPMESSAGE_H

// The SOAP message of a request, found in its body by its Content-Type
// alone (the body's first bytes do not count). The media type
// "application/dime" makes the body DIME, whose first record (with its
// chunks) is the message; "multipart/related" or "multipart/form-data" makes
// it MIME (RFC 2046), whose message is the part the "start" parameter names
// by its Content-ID (or the first part, without "start"), up to its
// delimiter; any other body is the message itself.

#include <string>

#include "zelmaintenance/service/HttpHead.h"

namespace zelmaintenance {

struct SoapMessage {
    std::string xml;
    // The media type the framing gives the message: a DIME record's type
    // when it is a media type (not a URI), a MIME part's Content-Type; none
    // (an empty type) for a plain body.
    MediaType type;
    bool framed = false;  // taken out of DIME or MIME
};

// Finds the message of a POST body sent with the Content-Type `contentType`
// (an empty type when it has none). A MIME body needs its boundary and its
// close delimiter; a part's head lines are unfolded, each must be a field,
// Content-Type, Content-ID and Content-Transfer-Encoding may come once, and
// the message's part must be as it stands (7bit, 8bit, binary). Returns why
// its framing cannot be read ("its MIME body has no close delimiter --b--"),
// or an empty text.
std::string FindSoapMessage(const MediaType& contentType, const std::string& body, SoapMessage& message);

// A media type names SOAP 1.2: it is application/soap+xml, or multipart
// with that type parameter.
bool NamesSoap12(const MediaType& mediaType);
// The same for a Content-Type as sent; one that cannot be read names SOAP
// 1.2 when its type/subtype does.
bool NamesSoap12(const std::string& contentType);

}  // namespace zelmaintenance

#endif

#ifndef ZELMAINTENANCE_SOAPMESSAGE_H
#define ZELMAINTENANCE_SOAPMESSAGE_H

// The SOAP message of a request, found in its body as the SOAP runtime
// finds it: by the Content-Type alone (the body's first bytes do not count).
// A type "application/dime" makes the body DIME, whose first record (with
// its chunks) is the message; "multipart/related" or "multipart/form-data"
// makes it MIME, whose message is the part the "start" parameter names by
// its Content-ID (or the first part, without "start"), read to the end of
// its root element; any other body is the message itself.

#include <string>

namespace zelmaintenance {

struct SoapMessage {
    std::string xml;
    // The media type the framing gives the message (a DIME record's type, a
    // MIME part's Content-Type); empty for a plain body.
    std::string type;
    bool framed = false;  // taken out of DIME or MIME
};

// Finds the message of a POST body sent with `contentType`. Returns why its
// framing cannot be read, or an empty text.
std::string FindSoapMessage(const std::string& contentType, const std::string& body, SoapMessage& message);

// A Content-Type names SOAP 1.2: its media type is application/soap+xml, or
// it is multipart with that type.
bool NamesSoap12(const std::string& contentType);

}  // namespace zelmaintenance

#endif

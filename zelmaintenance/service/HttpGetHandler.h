#ifndef ZELMAINTENANCE_HTTPGETHANDLER_H
#define ZELMAINTENANCE_HTTPGETHANDLER_H

// Plain HTTP GET on the SOAP port, through the runtime's http_get plugin.
// Only two things are served: "?WSDL" (the service description file beside
// the program) and "?info" (a small HTML page); no other file of the machine
// is reachable.

#include <string>

struct soap;

namespace zelmaintenance {

// The plugin's callback. Returns 0 after a response was sent, else the HTTP
// status (403 for a path below the root or with "..", 404 for anything else,
// logged as a missing content-type list) or the runtime's error when sending
// failed.
int http_get_handler(struct soap* ctx);

// Sends the file at path (UTF-8) as the whole response with content type
// `type`. 404 when it cannot be opened (nothing sent then).
int copy_file(struct soap* ctx, const char* path, const char* type);

// Sends the information page (endpoint HTML-escaped, client address, version).
int info(struct soap* ctx);

// Where "?WSDL" is read from: "ZELMaintenance.wsdl" in the program's folder.
std::string WsdlFilePath();

// Text with &, <, >, " and ' replaced by HTML entities.
std::string HtmlEscape(const std::string& text);

// %XX sequences decoded ("+" is left alone); malformed ones kept as they are.
std::string PercentDecode(const std::string& text);

}  // namespace zelmaintenance

#endif

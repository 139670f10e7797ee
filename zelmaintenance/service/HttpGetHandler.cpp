/*
 * Answers plain HTTP GET requests on a gSOAP context. Each request is logged first. A path holding
 * a separator or "..", whether raw or after up to three rounds of percent-decoding, is refused
 * with 403. "?WSDL" streams the WSDL file beside the executable through copy_file, "?info" returns
 * a small HTML page, and every other path ends in a logged 404.
 */
#include "zelmaintenance/service/HttpGetHandler.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

#include "stdsoap2.h"
#include "libzellog/source/zel_log.h"
#include "zelcore/VersionInfo.h"

// The handler's record is known as one of the request server's.
ZEL_LOG_SOURCE("MaintenanceWorker")

namespace zelmaintenance {

namespace {

// The log's published positions of this file's records.
enum PublishedLine : int { kLineGetRequest = 321, kLineNoContentTypes = 367 };
const char* const kTitle = "ZEL Maintenance Webservice";

std::string ProgramFolder() {
    char buf[PATH_MAX];
    // readlink writes no terminator, so the string is built from the returned length; on failure
    // or an empty result "/" is used.
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof(buf) - 1);
    if (n <= 0) return "/";
    std::string path(buf, static_cast<size_t>(n));
    const size_t slash = path.rfind('/');
    // The trailing '/' is kept so WsdlFilePath can append the file name: "/opt/zel/bin/svc" gives
    // "/opt/zel/bin/".
    return slash == std::string::npos ? std::string("/") : path.substr(0, slash + 1);
}

std::string VersionText() {
    ZelCore::VersionInfo version;
    version.mProduct = "Maintenance";
    ZelCore::GetVersionInfo(version);
    return version.AsString();
}

// A name may only be one of the fixed query texts; anything that walks
// folders is refused before any lookup.
bool WalksFolders(const std::string& name) {
    return name.find('/') != std::string::npos || name.find('\\') != std::string::npos ||
           name.find("..") != std::string::npos;
}

}  // namespace

std::string HtmlEscape(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

std::string PercentDecode(const std::string& text) {
    // Gives -1 for any non-hex character, and either case is accepted.
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // A '%' needs two characters after it. With fewer, or with a non-hex pair, it is copied as
        // is: "%2f" becomes "/", while "%zz" stays "%zz".
        if (text[i] == '%' && i + 2 < text.size()) {
            const int hi = hex(text[i + 1]);
            const int lo = hex(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out += static_cast<char>(hi * 16 + lo);
                i += 2;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

std::string WsdlFilePath() { return ProgramFolder() + "ZELMaintenance.wsdl"; }

int http_get_handler(struct soap* ctx) {
    const std::string message = std::string("HTTP GET Request: ") + ctx->endpoint;
    ZEL_LOG(2, 0, "Maintenance", message, kLineGetRequest, "http_get_handler");

    const std::string path = ctx->path;
    // A path of "/" or "" gives an empty name, and "/?WSDL" gives "?WSDL".
    const std::string name = path.size() > 1 ? path.substr(1) : std::string();
    // Decode repeatedly so that doubly encoded separators are caught too.
    std::string decoded = name;
    // Each round undoes one layer, so "%252f" becomes "%2f" and then "/". The loop stops early
    // once a round changes nothing.
    for (int i = 0; i < 3; ++i) {
        const std::string next = PercentDecode(decoded);
        if (next == decoded) break;
        decoded = next;
    }
    if (WalksFolders(name) || WalksFolders(decoded)) return 403;

    // Only names starting with '?' can reach the WSDL or info handlers; soap_tag_cmp returns 0 on
    // a match.
    if (!name.empty() && name[0] == '?') {
        if (!soap_tag_cmp(name.c_str(), "?WSDL")) {
            return copy_file(ctx, WsdlFilePath().c_str(), "text/xml");
        }
        if (!soap_tag_cmp(name.c_str(), "?info")) return info(ctx);
    }
    // No other file is served: below the file-system root every file would
    // be. Without a content-type list nothing matches, and the record says so.
    ZEL_LOG(2, 0, "Maintenance", "Could not open mime.types file for reading!", kLineNoContentTypes,
            "http_get_handler");
    return 404;
}

int copy_file(struct soap* ctx, const char* path, const char* type) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 404;
    // Set before soap_response so the response header carries this content type.
    ctx->http_content = type;
    int result = soap_response(ctx, SOAP_FILE);
    if (result == SOAP_OK) {
        for (;;) {
            ssize_t n;
            do {
                // Reads up to 1024 bytes into the context's buffer, retrying when a signal
                // interrupts the read.
                n = ::read(fd, ctx->tmpbuf, 1024);
            } while (n < 0 && errno == EINTR);
            // End of file completes the response, and soap_end_send's result is returned.
            if (n == 0) {
                result = soap_end_send(ctx);
                break;
            }
            if (n < 0) {
                // A read error must not pass for the whole file: cut the
                // chunked body short so the client sees an incomplete reply.
                result = SOAP_EOF;
                break;
            }
            // A nonzero result means sending failed. The response is still ended, and the
            // context's error code is returned.
            if (soap_send_raw(ctx, ctx->tmpbuf, static_cast<size_t>(n))) {
                soap_end_send(ctx);
                result = ctx->error;
                break;
            }
        }
    } else {
        // The header could not be sent, so the context's error is returned instead.
        soap_end_send(ctx);
        result = ctx->error;
    }
    ::close(fd);
    return result;
}

int info(struct soap* ctx) {
    const unsigned long ip = ctx->ip;
    char address[32];
    std::snprintf(address, sizeof(address), "%lu.%lu.%lu.%lu", (ip >> 24) & 0xFF, (ip >> 16) & 0xFF,
                  (ip >> 8) & 0xFF, ip & 0xFF);
    // The endpoint and version text are HTML-escaped; the title and the numeric address need no
    // escaping.
    const std::string page =
        std::string("<html><head><title>") + kTitle + "</title></head><body bgcolor='#FFFFFF'><h1>" + kTitle +
        "</h1><p>Server endpoint=" + HtmlEscape(ctx->endpoint) + "</p><p>client agent IP=" + address +
        "</p><p>Maintenance Version=" + HtmlEscape(VersionText()) + "</p></body></html>";
    soap_response(ctx, SOAP_HTML);
    // On a failed send the context's error is returned without ending the response.
    if (soap_send(ctx, page.c_str()) == SOAP_OK) return soap_end_send(ctx);
    return ctx->error;
}

}  // namespace zelmaintenance

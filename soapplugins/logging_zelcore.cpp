#include "soapplugins/logging_zelcore.h"

#include <climits>
#include <cstdlib>
#include <cstring>

#include "libzellog/source/zel_log.h"

ZEL_LOG_SOURCE("soapplugins/logging_zelcore")

namespace {

// The log's published positions of this file's records.
enum PublishedLine : int { kRecvPieceLine = 163, kSendPieceLine = 183, kEmptyResponseLine = 188 };

// The hooks that were in place before registration.
struct logging_zelcore_data {
    int (*fsend)(struct soap*, const char*, size_t);
    size_t (*frecv)(struct soap*, char*, size_t);
};

const size_t kChunkSize = 3500;

// The C locale's white space, bytes below 0x80 only.
bool IsBlank(char c) {
    switch (c) {
        case ' ':
        case '\t':
        case '\n':
        case '\v':
        case '\f':
        case '\r':
            return true;
        default:
            return false;
    }
}

void LoggingDelete(struct soap*, struct soap_plugin* plugin) {
    std::free(plugin->data);
    plugin->data = nullptr;
}

logging_zelcore_data* Data(struct soap* soap) {
    return static_cast<logging_zelcore_data*>(soap_lookup_plugin(soap, logging_id));
}

// Logs one block as chunks; a chunk with nothing in it is not logged.
void LogChunks(const char* block, size_t len, const char* module, int line, const char* function) {
    char chunk[kChunkSize];
    const char* pos = block;
    const char* const end = block + len;
    for (;;) {
        const size_t left = static_cast<size_t>(end - pos);
        const int inlen = left > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(left);
        size_t outlen = 0;
        const char* next = logging_simplify(chunk, &outlen, sizeof chunk, pos, inlen);
        if (next == nullptr) break;
        if (outlen > 1) ZEL_LOG(5, 0, module, chunk, line, function);
        pos = next < end ? next : end;
    }
}

}  // namespace

extern "C" {

const char logging_id[] = "LOGGING-1.3-ZELCORE";

int logging(struct soap* soap, struct soap_plugin* plugin, void*) {
    plugin->id = logging_id;
    plugin->data = std::malloc(sizeof(logging_zelcore_data));
    // No copy hook: copies share the block and gSOAP leaves freeing it to the
    // original context.
    plugin->fcopy = nullptr;
    plugin->fdelete = LoggingDelete;
    if (plugin->data == nullptr) return SOAP_OK;
    logging_zelcore_data* data = static_cast<logging_zelcore_data*>(plugin->data);
    data->fsend = soap->fsend;
    data->frecv = soap->frecv;
    soap->fsend = logging_send;
    soap->frecv = logging_recv;
    return SOAP_OK;
}

size_t logging_recv(struct soap* soap, char* buf, size_t len) {
    logging_zelcore_data* data = Data(soap);
    if (data == nullptr || data->frecv == nullptr) return 0;
    const size_t n = data->frecv(soap, buf, len);
    if (n == 0) return 0;
    if (n >= 3 && std::strncmp(buf, "GET", 3) == 0) return n;
    LogChunks(buf, n, "gSOAP-recv", kRecvPieceLine, "logging_recv");
    return n;
}

int logging_send(struct soap* soap, const char* buf, size_t len) {
    logging_zelcore_data* data = Data(soap);
    if (data == nullptr || data->fsend == nullptr) return SOAP_EOF;
    // msgbuf still holds the request line of the exchange being answered.
    if (std::strncmp(soap->msgbuf, "GET", 3) != 0) {
        if (len == 0)
            ZEL_LOG(5, 0, "gSOAP-send", "Empty response", kEmptyResponseLine, "logging_send");
        else
            LogChunks(buf, len, "gSOAP-send", kSendPieceLine, "logging_send");
    }
    return data->fsend(soap, buf, len);
}

const char* logging_simplify(char* out, size_t* outlen, size_t outsize, const char* in, int inlen) {
    *outlen = 0;
    if (out == nullptr) return nullptr;
    out[0] = '\0';
    if (in == nullptr || outsize == 0 || inlen < 2) return nullptr;

    const char* pos = in;
    const char* const end = in + inlen;
    while (pos < end && IsBlank(*pos)) ++pos;
    if (pos == end) return end;

    size_t written = 0;
    while (written < outsize - 1 && pos < end) {
        if (IsBlank(*pos)) {
            out[written++] = ' ';
            ++pos;
            // A run cut by a full piece is skipped as the next piece's
            // leading white space, so a short tail after it is still seen.
            if (written < outsize - 1)
                while (pos < end && IsBlank(*pos)) ++pos;
        } else {
            out[written++] = *pos++;
        }
    }
    out[written] = '\0';
    *outlen = written + 1;
    return pos;
}

}  // extern "C"

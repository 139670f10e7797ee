#include "zelmaintenance/service/RequestReader.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>

#include "soapplugins/env/SoapPlugin.h"
#include "zelmaintenance/SoapHelper.h"
#include "zelmaintenance/service/HttpText.h"
#include "zelmaintenance/service/SoapMessage.h"
#include "zelmaintenance/service/XmlCharacters.h"
#include "stdsoap2.h"

namespace zelmaintenance {

namespace {

// Longest chunk-size or trailer line accepted.
const size_t kMaxChunkLine = 1024;

std::string StripCr(std::string line) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

bool IsDigits(const std::string& text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool IsHex(const std::string& text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return std::isxdigit(static_cast<unsigned char>(c)) != 0;
    });
}

bool SendAll(int fd, const std::string& data) {
    size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

const char* Reason(int status) {
    switch (status) {
        case 400:
            return "Bad Request";
        case 408:
            return "Request Timeout";
        case 413:
            return "Payload Too Large";
        case 503:
            return "Service Unavailable";
        default:
            return "Error";
    }
}

// The runtime's side: a context reads the request text from here, notes
// when it starts an HTTP answer, and keeps its connection until it is freed.
const char kPluginId[] = "ZEL-REQUEST-TEXT-1.0";

struct RequestText {
    std::string text;
    size_t position = 0;
    bool answered = false;
    int (*fresponse)(struct soap*, int, ULONG64) = nullptr;
    int (*fclose)(struct soap*) = nullptr;
};

RequestText* Lookup(struct soap* ctx) { return zelsoap::PluginData<RequestText>(ctx, kPluginId); }

// The runtime asks this right before it sends a fault or an error status.
// The request was read whole, so the end of input on the socket is a client
// that half-closed after sending (as `nc -N` does) and still reads the
// answer: the peer is gone only when the socket can no longer send.
int BeforeFault(struct soap* ctx) {
    // A DIME request that could not be read leaves the runtime in DIME mode;
    // faults go out as plain SOAP all the same.
    ctx->mode &= ~SOAP_ENC_DIME;
    // The runtime's fault texts quote the request (an element's name, cut
    // at 1023 bytes, maybe inside a character): they go out cleaned, so
    // that every fault is well-formed.
    const char** text = soap_faultstring(ctx);
    if (text && *text) {
        const QByteArray safe = XmlSafe(QString::fromUtf8(*text)).toUtf8();
        if (safe != *text) *text = soap_strdup(ctx, safe.constData());
    }
    if (!soap_valid_socket(ctx->socket)) return SOAP_OK;
    pollfd peer{ctx->socket, POLLOUT, 0};
    if (::poll(&peer, 1, 0) == 1 && (peer.revents & POLLOUT) && !(peer.revents & (POLLERR | POLLHUP)))
        return SOAP_OK;
    return SOAP_EOF;
}

// The runtime closes the connection when it gives up on a request it could
// not read (a DIME or MIME body cut short): the request thread still answers
// it, so the connection is closed only with the context.
int KeepOpen(struct soap*) { return SOAP_OK; }

void DeleteText(struct soap* ctx, struct soap_plugin* plugin) {
    const RequestText* data = static_cast<const RequestText*>(plugin->data);
    if (data && data->fclose) data->fclose(ctx);
    zelsoap::DeletePluginData<RequestText>(ctx, plugin);
}

size_t ReadText(struct soap* ctx, char* buffer, size_t length) {
    RequestText* data = Lookup(ctx);
    if (!data) return 0;
    const size_t n = std::min(length, data->text.size() - data->position);
    std::memcpy(buffer, data->text.data() + data->position, n);
    data->position += n;
    return n;
}

int Respond(struct soap* ctx, int status, ULONG64 count) {
    RequestText* data = Lookup(ctx);
    if (!data) return SOAP_PLUGIN_ERROR;
    data->answered = true;
    return data->fresponse(ctx, status, count);
}

// A copy is supported (each context its own text) even though the service
// never makes one.
int RegisterText(struct soap* ctx, struct soap_plugin* plugin, void* arg) {
    RequestText* data = nullptr;
    try {
        data = new RequestText;
        data->text = *static_cast<const std::string*>(arg);
    } catch (...) {
        delete data;
        return SOAP_EOM;
    }
    data->fresponse = ctx->fresponse;
    data->fclose = ctx->fclose;
    zelsoap::SetPluginEntry(plugin, kPluginId, data, true);
    plugin->fdelete = DeleteText;
    ctx->frecv = ReadText;
    ctx->fresponse = Respond;
    ctx->fpoll = BeforeFault;
    ctx->fclose = KeepOpen;
    return SOAP_OK;
}

// A header's value as the runtime takes it: without the blanks and control
// characters around it, and without the quotes around it.
std::string RuntimeHeaderValue(const std::string& text) {
    size_t first = 0;
    size_t last = text.size();
    while (first < last && static_cast<unsigned char>(text[first]) <= 32) ++first;
    while (last > first && static_cast<unsigned char>(text[last - 1]) <= 32) --last;
    if (last - first >= 2 && text[first] == '"' && text[last - 1] == '"') ++first, --last;
    return text.substr(first, last - first);
}

// Sets the header `name` of an HTTP head (lines ending in CRLF) to `value`.
void SetHeader(std::string& head, const std::string& name, const std::string& value) {
    const std::string line = name + ": " + value + "\r\n";
    const size_t at = Lower(head).find("\r\n" + Lower(name) + ":");
    if (at == std::string::npos) {
        head += line;
        return;
    }
    const size_t end = head.find("\r\n", at + 2);
    head.replace(at + 2, end + 2 - (at + 2), line);
}

}  // namespace

RequestReader::eResult RequestReader::Read(int fd, const Limits& limits) {
    const auto deadline = std::chrono::steady_clock::now() + limits.deadline;
    char buffer[16384];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return mRaw.empty() ? eResult::closed_empty : eResult::timed_out;
        pollfd waiting{fd, POLLIN, 0};
        const int ready = ::poll(&waiting, 1, static_cast<int>(std::min<long long>(left.count(), 1000)));
        if (ready < 0 && errno != EINTR) return mRaw.empty() ? eResult::closed_empty : eResult::failed;
        if (ready <= 0) continue;
        const ssize_t n = ::recv(fd, buffer, sizeof(buffer), MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        if (n <= 0) return mRaw.empty() ? eResult::closed_empty : eResult::failed;
        mRaw.append(buffer, static_cast<size_t>(n));
        const bool hadHead = mHeadEnd != 0;
        const eStep step = Step(limits);
        if (step == eStep::more && !hadHead && mHeadEnd != 0 && mExpectContinue)
            SendAll(fd, "HTTP/1.1 100 Continue\r\n\r\n");
        eResult result;
        if (Ended(step, result)) return result;
    }
}

RequestReader::eResult RequestReader::Parse(const std::string& bytes, const Limits& limits) {
    mRaw = bytes;
    eResult result;
    if (Ended(Step(limits), result)) return result;
    return mRaw.empty() ? eResult::closed_empty : eResult::failed;
}

bool RequestReader::Ended(eStep step, eResult& result) {
    switch (step) {
        case eStep::done:
            result = eResult::complete;
            return true;
        case eStep::bad:
            result = eResult::malformed;
            return true;
        case eStep::too_large:
            result = eResult::too_large;
            return true;
        case eStep::more:
            break;
    }
    return false;
}

RequestReader::eStep RequestReader::Step(const Limits& limits) {
    if (mHeadEnd == 0) {
        const eStep head = ParseHead(limits);
        if (head != eStep::done) return head;
    }
    eStep body;
    if (mChunked) {
        body = ParseChunks(limits);
    } else {
        body = mRaw.size() >= mBodyEnd ? eStep::done : eStep::more;
    }
    if (body == eStep::more && mRaw.size() - mHeadEnd > limits.maxBodyBytes) return eStep::too_large;
    if (body != eStep::done) return body;
    if (mBodyEnd - mHeadEnd > limits.maxBodyBytes) return eStep::too_large;
    if (mChunked) {
        // Handed on with its length: the runtime then never decodes chunks
        // itself (its decoding fails on a chunk as large as its buffer).
        mText = mHead + "Content-Length: " + std::to_string(mBody.size()) + "\r\n\r\n" + mBody;
    } else {
        mText = mHead + "\r\n" + mRaw.substr(mHeadEnd, mBodyEnd - mHeadEnd);
    }
    return eStep::done;
}

RequestReader::eStep RequestReader::ParseHead(const Limits& limits) {
    // The head ends at the first empty line (CRLF or a bare LF).
    size_t end = 0;
    for (size_t pos = mScanned > 2 ? mScanned - 2 : 0; (pos = mRaw.find('\n', pos)) != std::string::npos;
         ++pos) {
        if (pos + 1 < mRaw.size() && mRaw[pos + 1] == '\n') {
            end = pos + 2;
            break;
        }
        if (pos + 2 < mRaw.size() && mRaw[pos + 1] == '\r' && mRaw[pos + 2] == '\n') {
            end = pos + 3;
            break;
        }
    }
    mScanned = mRaw.size();
    if (end == 0) return mRaw.size() > limits.maxHeadBytes ? eStep::too_large : eStep::more;
    if (end > limits.maxHeadBytes) return eStep::too_large;

    bool hasLength = false;
    bool hasContentType = false;
    unsigned long long length = 0;
    size_t lineStart = 0;
    bool first = true;
    while (lineStart < end) {
        const size_t nl = mRaw.find('\n', lineStart);
        const std::string line = StripCr(mRaw.substr(lineStart, nl - lineStart));
        lineStart = nl + 1;
        if (line.empty()) break;
        if (first) {
            first = false;
            // METHOD SP target SP version
            const size_t sp1 = line.find(' ');
            if (sp1 == std::string::npos || sp1 == 0 || line.find(' ', sp1 + 1) == std::string::npos)
                return eStep::bad;
            mHead += line + "\r\n";
            continue;
        }
        // A line that continues the one before it would be joined to it by
        // the runtime.
        if (line[0] == ' ' || line[0] == '\t') return eStep::bad;
        const size_t colon = line.find(':');
        if (colon == std::string::npos || colon == 0) return eStep::bad;
        const std::string name = Lower(Trim(line.substr(0, colon)));
        const std::string value = Trim(line.substr(colon + 1));
        if (name == "content-type" || RuntimeNameMatches(line.substr(0, colon).c_str(), "content-type")) {
            // Named as the runtime names it too ("Content_Type" is one to
            // it). It would take the framing of two: the request's SOAP
            // message could then not be found as it finds it.
            if (hasContentType) return eStep::bad;
            hasContentType = true;
            mContentType = RuntimeHeaderValue(line.substr(colon + 1));
            mSoap12 = NamesSoap12(mContentType);
            // Handed on under its own name, so that it can be set again.
            mHead += "Content-Type:" + line.substr(colon + 1) + "\r\n";
            continue;
        } else if (name == "content-length") {
            if (!IsDigits(value) || value.size() > 18) return eStep::bad;
            const unsigned long long n = std::stoull(value);
            if (hasLength && n != length) return eStep::bad;
            hasLength = true;
            length = n;
        } else if (name == "transfer-encoding") {
            const std::string coding = Lower(value);
            if (coding == "chunked") {
                mChunked = true;
                continue;  // handed on decoded
            } else if (coding != "identity") {
                return eStep::bad;
            }
        } else if (name == "expect") {
            mExpectContinue = Lower(value) == "100-continue";
            continue;  // answered here, not again by the runtime
        }
        mHead += line + "\r\n";
    }
    mHeadEnd = end;
    if (mChunked) {
        // A chunked body's length is in its chunks; a stray Content-Length
        // must not make the runtime read it differently.
        if (hasLength) return eStep::bad;
        mChunkPos = end;
    } else {
        if (length > limits.maxBodyBytes) return eStep::too_large;
        mBodyEnd = end + static_cast<size_t>(length);
    }
    return eStep::done;
}

RequestReader::eStep RequestReader::ParseChunks(const Limits& limits) {
    for (;;) {
        const size_t nl = mRaw.find('\n', mChunkPos);
        if (nl == std::string::npos)
            return mRaw.size() - mChunkPos > kMaxChunkLine ? eStep::bad : eStep::more;
        if (nl - mChunkPos > kMaxChunkLine) return eStep::bad;
        std::string line = StripCr(mRaw.substr(mChunkPos, nl - mChunkPos));
        const size_t dataStart = nl + 1;
        if (mInTrailer) {
            mChunkPos = dataStart;
            if (line.empty()) {
                mBodyEnd = mChunkPos;
                return eStep::done;
            }
            continue;
        }
        const size_t extension = line.find(';');
        if (extension != std::string::npos) line.erase(extension);
        line = Trim(line);
        if (!IsHex(line) || line.size() > 8) return eStep::bad;
        const size_t size = std::stoul(line, nullptr, 16);
        if (mBody.size() + size > limits.maxBodyBytes) return eStep::too_large;
        if (size == 0) {
            mInTrailer = true;
            mChunkPos = dataStart;
            continue;
        }
        const size_t after = dataStart + size;
        if (mRaw.size() <= after) return eStep::more;
        if (mRaw[after] == '\n') {
            mChunkPos = after + 1;
        } else if (mRaw[after] == '\r') {
            if (mRaw.size() <= after + 1) return eStep::more;
            if (mRaw[after + 1] != '\n') return eStep::bad;
            mChunkPos = after + 2;
        } else {
            return eStep::bad;
        }
        mBody.append(mRaw, dataStart, size);
    }
}

std::string RequestReader::ReadSoapMessage() {
    const size_t bodyStart = mText.find("\r\n\r\n");
    if (bodyStart == std::string::npos) return std::string();
    // The runtime parses the body of a POST as SOAP, and that of a request
    // whose first line names no HTTP version; it answers any other method
    // without reading its body.
    const std::string line = mText.substr(0, mText.find("\r\n"));
    if (line.compare(0, 5, "POST ") != 0 && line.find("HTTP/") != std::string::npos) return std::string();
    const std::string body = mText.substr(bodyStart + 4);
    if (body.empty()) return std::string();
    SoapMessage message;
    std::string why = FindSoapMessage(mContentType, body, message);
    if (!why.empty()) return why;
    mEnvelopeVersion = EnvelopeVersion(message.xml);
    if (NamesSoap12(message.type)) mSoap12 = true;
    bool rewritten = false;
    why = NormalizeXmlCharacters(message.xml, &rewritten);
    if (!why.empty() || (!rewritten && !message.framed)) return why;

    // The runtime gets the message alone, as a plain request: it parses
    // exactly the bytes checked here.
    std::string head = mText.substr(0, bodyStart + 2);
    if (message.framed) SetHeader(head, "Content-Type", mSoap12 ? "application/soap+xml" : "text/xml");
    SetHeader(head, "Content-Length", std::to_string(message.xml.size()));
    mText = head + "\r\n" + message.xml;
    return std::string();
}

int RequestReader::SoapVersion() const {
    if (mEnvelopeVersion != 0) return mEnvelopeVersion;
    return mSoap12 ? 2 : 1;
}

int RequestReader::Install(struct soap* ctx, const RequestReader& reader) {
    return soap_register_plugin_arg(ctx, RegisterText, const_cast<std::string*>(&reader.mText));
}

bool RequestReader::Answered(struct soap* ctx) {
    const RequestText* data = Lookup(ctx);
    return data && data->answered;
}

void RequestReader::SendStatus(int fd, int status, std::chrono::milliseconds linger) {
    const std::string answer = "HTTP/1.1 " + std::to_string(status) + " " + Reason(status) +
                               "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    SendAll(fd, answer);
    // Closing with unread input would reset the connection and could drop
    // the answer before the client reads it: end our side first and take
    // what is already there.
    ::shutdown(fd, SHUT_WR);
    const auto until = std::chrono::steady_clock::now() + linger;
    char scratch[16384];
    for (size_t taken = 0; taken < (1u << 20);) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        pollfd waiting{fd, POLLIN, 0};
        if (left.count() > 0 && ::poll(&waiting, 1, static_cast<int>(left.count())) <= 0) break;
        const ssize_t n = ::recv(fd, scratch, sizeof(scratch), MSG_DONTWAIT);
        if (n <= 0) break;
        taken += static_cast<size_t>(n);
    }
}

}  // namespace zelmaintenance

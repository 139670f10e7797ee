#include "zelmaintenance/service/RequestReader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>

#include "soapplugins/env/SoapPlugin.h"
#include "zelmaintenance/SoapHelper.h"
#include "zelmaintenance/service/HttpHead.h"
#include "zelmaintenance/service/HttpText.h"
#include "zelmaintenance/service/SoapMessage.h"
#include "zelmaintenance/service/XmlDecoding.h"
#include "zelmaintenance/service/XmlEnvelope.h"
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

// Text that the runtime reads back whole from a quoted string (it knows no
// escapes) and that its answer may carry in one: visible ASCII and blanks,
// no quote or backslash.
bool IsPlainQuotable(const std::string& text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return (c == ' ' || c == '\t' || (c > 0x20 && c < 0x7F)) && c != '"' && c != '\\';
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
    // The SOAP version of the envelope the parser read (0 when none): the
    // runtime takes its own from any declaration of a SOAP namespace.
    int version = 0;
    size_t position = 0;
    bool answered = false;
    int (*fresponse)(struct soap*, int, ULONG64) = nullptr;
    int (*fclose)(struct soap*) = nullptr;
    int (*fprepareinitrecv)(struct soap*) = nullptr;
    int (*fpreparefinalrecv)(struct soap*) = nullptr;
};

RequestText* Lookup(struct soap* ctx) { return zelsoap::PluginData<RequestText>(ctx, kPluginId); }

// The first two rows of the namespace table in SOAP 1.2.
const char* const kSoap12[] = {kSoap12Envelope, "http://www.w3.org/2003/05/soap-encoding"};

// The runtime takes its SOAP version, and the form of every fault it fills
// in, from the first URI its envelope row's pattern takes, wherever that is
// declared ("xmlns:x" unused, or a default namespace): the row takes only the
// URI of the Envelope the parser read.
int BeforeRequest(struct soap* ctx) {
    RequestText* data = Lookup(ctx);
    struct Namespace* table = ctx->local_namespaces;
    if (data && data->version > 0 && table && table[0].id) {
        table[0].ns = data->version == 2 ? kSoap12Envelope : kSoap11Envelope;
        table[0].in = nullptr;
        SOAP_FREE(ctx, table[0].out);
        table[0].out = nullptr;
    }
    return data && data->fprepareinitrecv ? data->fprepareinitrecv(ctx) : SOAP_OK;
}

// The runtime's namespace table takes a request's URI for any row whose
// pattern it matches ("http://www.w3.org/*/soap-envelope" and the like) and
// declares that URI in its answer. Answers declare the service's own URIs
// only: those of the answer's SOAP version, and the table's own.
void OwnNamespaces(struct soap* ctx) {
    struct Namespace* table = ctx->local_namespaces;
    for (size_t row = 0; table && table[row].id; ++row) {
        const char* own = ctx->version == 2 && row < 2 ? kSoap12[row] : nullptr;
        if (table[row].out && own && std::strcmp(table[row].out, own) == 0) continue;
        SOAP_FREE(ctx, table[row].out);
        table[row].out = nullptr;
        if (own) {
            const size_t size = std::strlen(own) + 1;
            table[row].out = static_cast<char*>(SOAP_MALLOC(ctx, size));
            if (table[row].out) std::memcpy(table[row].out, own, size);
        }
    }
}

// Answers and faults come in the version of the envelope the parser read.
void OwnVersion(struct soap* ctx) {
    const RequestText* data = Lookup(ctx);
    if (data && data->version > 0) ctx->version = static_cast<short>(data->version);
}

// The request has been parsed; what follows is the answer.
int AfterRequest(struct soap* ctx) {
    OwnVersion(ctx);
    OwnNamespaces(ctx);
    RequestText* data = Lookup(ctx);
    return data && data->fpreparefinalrecv ? data->fpreparefinalrecv(ctx) : SOAP_OK;
}

// The runtime asks this right before it sends a fault or an error status.
// The request was read whole, so the end of input on the socket is a client
// that half-closed after sending (as `nc -N` does) and still reads the
// answer: the peer is gone only when the socket can no longer send.
int BeforeFault(struct soap* ctx) {
    // A DIME request that could not be read leaves the runtime in DIME mode;
    // faults go out as plain SOAP all the same.
    ctx->mode &= ~SOAP_ENC_DIME;
    OwnVersion(ctx);
    OwnNamespaces(ctx);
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
// never makes one. `arg` is the RequestText to copy.
int RegisterText(struct soap* ctx, struct soap_plugin* plugin, void* arg) {
    RequestText* data = nullptr;
    try {
        data = new RequestText(*static_cast<const RequestText*>(arg));
    } catch (...) {
        delete data;
        return SOAP_EOM;
    }
    data->fresponse = ctx->fresponse;
    data->fclose = ctx->fclose;
    data->fprepareinitrecv = ctx->fprepareinitrecv;
    data->fpreparefinalrecv = ctx->fpreparefinalrecv;
    zelsoap::SetPluginEntry(plugin, kPluginId, data, true);
    plugin->fdelete = DeleteText;
    ctx->frecv = ReadText;
    ctx->fresponse = Respond;
    ctx->fpoll = BeforeFault;
    ctx->fclose = KeepOpen;
    ctx->fprepareinitrecv = BeforeRequest;
    ctx->fpreparefinalrecv = AfterRequest;
    return SOAP_OK;
}

// The fields the runtime still needs, in their usual spelling: the endpoint
// its information page shows (Host), SOAPAction, whether to keep the
// connection, and the CORS fields it answers. Content-Type and
// Content-Length are written anew; the framing fields are read here alone.
const char* const kKeptFields[] = {"Host",
                                   "SOAPAction",
                                   "Connection",
                                   "Origin",
                                   "Access-Control-Request-Method",
                                   "Access-Control-Request-Headers"};
const char* const kFramingFields[] = {"content-type", "content-length", "transfer-encoding"};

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
    // Handed on with its length: the runtime never decodes chunks itself
    // (its decoding fails on a chunk as large as its buffer).
    if (!mChunked) mBody = mRaw.substr(mHeadEnd, mBodyEnd - mHeadEnd);
    mText = RuntimeHead(std::string(), mBody.size()) + mBody;
    return eStep::done;
}

RequestReader::eStep RequestReader::ParseHead(const Limits& limits) {
    const size_t end = FindHttpHeadEnd(mRaw, mScanned);
    mScanned = mRaw.size();
    if (end == 0) return mRaw.size() > limits.maxHeadBytes ? eStep::too_large : eStep::more;
    if (end > limits.maxHeadBytes) return eStep::too_large;
    mWhy = ParseHttpHead(mRaw, end, mHead);
    if (!mWhy.empty()) return eStep::bad;

    for (const HttpField& field : mHead.fields) {
        // Another server in front could take "Content_Type" for the field.
        std::string name = Lower(field.name);
        std::replace(name.begin(), name.end(), '_', '-');
        for (const char* framing : kFramingFields) {
            if (name == framing && Lower(field.name) != framing) {
                mWhy = "a field " + field.name + " that reads as " + framing;
                return eStep::bad;
            }
        }
    }
    const std::vector<std::string> types = mHead.Values("Content-Type");
    if (types.size() > 1) {
        mWhy = "two Content-Type fields";
        return eStep::bad;
    }
    if (!types.empty()) mContentType = types[0];
    mSoap12 = NamesSoap12(mContentType);

    bool hasLength = false;
    unsigned long long length = 0;
    for (const std::string& value : mHead.Values("Content-Length")) {
        if (!IsDigits(value) || value.size() > 18 || (hasLength && std::stoull(value) != length)) {
            mWhy = "a Content-Length that cannot be read";
            return eStep::bad;
        }
        hasLength = true;
        length = std::stoull(value);
    }
    // The codings, as one list; chunked alone is read, and HTTP/1.0 has none.
    // A field without any leaves the framing to another reader's guess.
    const std::vector<std::string> encodings = mHead.Values("Transfer-Encoding");
    std::vector<std::string> codings;
    for (const std::string& value : encodings) {
        for (size_t pos = 0; pos <= value.size();) {
            const size_t comma = std::min(value.find(',', pos), value.size());
            const std::string coding = Lower(Trim(value.substr(pos, comma - pos)));
            if (!coding.empty()) codings.push_back(coding);
            pos = comma + 1;
        }
    }
    if (!encodings.empty() &&
        (codings.size() != 1 || codings[0] != "chunked" || mHead.version == "HTTP/1.0")) {
        mWhy = "a transfer coding other than chunked alone";
        return eStep::bad;
    }
    mChunked = !encodings.empty();
    for (const std::string& value : mHead.Values("Expect")) mExpectContinue = Lower(value) == "100-continue";

    mHeadEnd = end;
    if (mChunked) {
        // A chunked body's length is in its chunks; a stray Content-Length
        // could make another reader frame it otherwise.
        if (hasLength) {
            mWhy = "both a Content-Length and chunks";
            return eStep::bad;
        }
        mChunkPos = end;
    } else {
        if (length > limits.maxBodyBytes) return eStep::too_large;
        mBodyEnd = end + static_cast<size_t>(length);
    }
    return eStep::done;
}

std::string RequestReader::RuntimeHead(const std::string& contentType, size_t length) const {
    // A whole URI as target is served as its path and query would be, its
    // authority standing for the Host (RFC 9112 3.2.2): the runtime would
    // take the URI for a path.
    HttpHead head = mHead;
    std::string authority;
    head.target = OriginForm(mHead.target, authority);
    const bool absolute = head.target != mHead.target;
    std::vector<HttpField> fields;
    if (absolute) fields.push_back({"Host", authority});
    for (const HttpField& field : mHead.fields) {
        for (const char* kept : kKeptFields)
            if (Lower(field.name) == Lower(kept) && !(absolute && Lower(field.name) == "host"))
                fields.push_back({kept, field.value});
    }
    if (!contentType.empty()) fields.push_back({"Content-Type", contentType});
    fields.push_back({"Content-Length", std::to_string(length)});
    return WriteHttpHead(head, fields);
}

RequestReader::eStep RequestReader::ParseChunks(const Limits& limits) {
    for (;;) {
        const size_t nl = mRaw.find('\n', mChunkPos);
        if (nl == std::string::npos)
            return mRaw.size() - mChunkPos > kMaxChunkLine ? eStep::bad : eStep::more;
        if (nl - mChunkPos > kMaxChunkLine) return eStep::bad;
        const std::string line = StripCr(mRaw.substr(mChunkPos, nl - mChunkPos));
        const size_t dataStart = nl + 1;
        if (mInTrailer) {
            mChunkPos = dataStart;
            if (line.empty()) {
                mBodyEnd = mChunkPos;
                return eStep::done;
            }
            // Another reader could take a line that is no field line for
            // the end of the trailer, or for the next request.
            HttpField field;
            mWhy = ParseFieldLine(line, field);
            if (!mWhy.empty()) {
                mWhy = "in the trailer, " + mWhy;
                return eStep::bad;
            }
            continue;
        }
        size_t size = 0;
        if (!ParseChunkLine(line, size)) {
            mWhy = "a chunk line that is no size and extensions";
            return eStep::bad;
        }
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
    // The runtime parses the body of a POST alone.
    if (mHead.method != "POST" || mBody.empty()) return std::string();
    // Without a Content-Type the body is the message.
    MediaType contentType;
    std::string why = mContentType.empty() ? std::string() : ParseMediaType(mContentType, contentType);
    if (!why.empty()) return "its Content-Type " + why;
    SoapMessage message;
    why = FindSoapMessage(contentType, mBody, message);
    if (!why.empty()) return why;
    if (NamesSoap12(message.type)) mSoap12 = true;
    const std::string* charset = (message.framed ? message.type : contentType).Parameter("charset");
    if (charset && charset->empty())
        return std::string("its ") + (message.framed ? "message's media type" : "Content-Type") +
               " has an empty charset";
    XmlDecoding decoding;
    why = decoding.Decode(message.xml, charset ? *charset : std::string());
    if (!why.empty()) return why;
    XmlEnvelope envelope;
    why = ReadXmlEnvelope(decoding.Text(), envelope,
                          [&decoding](size_t at) { return decoding.SourceOffset(at); });
    mEnvelopeVersion = envelope.version;
    if (!why.empty()) return why;

    // The runtime gets the message as the parser read it, written anew,
    // alone, in UTF-8, as a plain request.
    std::string runtimeType =
        SoapVersion() == 2 ? "application/soap+xml; charset=utf-8" : "text/xml; charset=utf-8";
    // The runtime repeats the request's action in a SOAP 1.2 answer, as when
    // it read the Content-Type itself.
    const std::string* action = contentType.Parameter("action");
    if (action && IsPlainQuotable(*action)) runtimeType += "; action=\"" + *action + "\"";
    mText = RuntimeHead(runtimeType, envelope.text.size()) + envelope.text;
    return std::string();
}

int RequestReader::SoapVersion() const {
    if (mEnvelopeVersion > 0) return mEnvelopeVersion;
    return mSoap12 ? 2 : 1;
}

int RequestReader::Install(struct soap* ctx, const RequestReader& reader) {
    // Converted to UTF-8 a message may have grown past the runtime's own
    // bound, which counts bytes as sent; what it reads is this text alone.
    if (ctx->recv_maxlength && ctx->recv_maxlength <= reader.mText.size())
        ctx->recv_maxlength = reader.mText.size() + 1;
    RequestText text;
    text.text = reader.mText;
    text.version = reader.mEnvelopeVersion > 0 ? reader.mEnvelopeVersion : 0;
    return soap_register_plugin_arg(ctx, RegisterText, &text);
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

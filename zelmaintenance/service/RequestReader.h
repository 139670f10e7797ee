#ifndef ZELMAINTENANCE_REQUESTREADER_H
#define ZELMAINTENANCE_REQUESTREADER_H

// Reads one whole HTTP request (head and body, as its Content-Length or its
// chunks frame it) from a connection before the SOAP runtime parses it, under
// a deadline and a size limit. The runtime then reads from that buffer only
// (RequestReader::Install), so the end of the body is the end of its input:
// a cut-short envelope fails at once instead of waiting on the socket, and a
// client that trickles bytes holds its thread no longer than the deadline.
// The head is read strictly (HttpHead.h) and the runtime gets one written
// anew; a chunked body is handed on decoded, with its Content-Length.

#include <chrono>
#include <cstddef>
#include <string>

#include "zelmaintenance/service/HttpHead.h"

struct soap;

namespace zelmaintenance {

class RequestReader {
public:
    enum class eResult {
        complete,      // a whole request is in Text()
        closed_empty,  // the peer closed (or went silent) before sending anything
        timed_out,     // part of a request came, the rest not before the deadline
        too_large,     // head or body over its limit
        malformed,     // framing that cannot be read (bad length or chunk line)
        failed,        // the connection failed, or the peer closed mid-request
    };

    struct Limits {
        std::chrono::milliseconds deadline;
        size_t maxHeadBytes;
        size_t maxBodyBytes;  // as sent, chunk lines included
    };

    RequestReader() = default;
    RequestReader(const RequestReader&) = delete;
    RequestReader& operator=(const RequestReader&) = delete;

    // Reads from the connected socket fd until a request is complete or one
    // of the limits is hit; the deadline counts from this call. Answers
    // "Expect: 100-continue" itself and drops that line from Text(), so the
    // runtime sends no second interim answer.
    eResult Read(int fd, const Limits& limits);
    // Same, on bytes already at hand (tests); no 100-continue is sent.
    eResult Parse(const std::string& bytes, const Limits& limits);

    // The request as the runtime gets it; empty unless complete.
    const std::string& Text() const { return mText; }
    bool ReceivedAnything() const { return !mRaw.empty(); }
    // The SOAP version of the request: the one its root element's namespace
    // names (once ReadSoapMessage found it), else 1.2 when its Content-Type
    // names SOAP 1.2, else 1.1.
    int SoapVersion() const;

    // The head as read, once Read or Parse found it whole.
    const HttpHead& Head() const { return mHead; }
    // Why the request was malformed (its head or its chunks), once Read or
    // Parse said so.
    const std::string& Why() const { return mWhy; }

    // Finds the SOAP message of a POST by its Content-Type (SoapMessage.h),
    // decodes its characters once (XmlDecoding.h) and reads it with an XML
    // parser (XmlEnvelope.h), before the runtime stores anything. Text()
    // then carries the message as the parser read it, written anew, alone,
    // in UTF-8, as a plain request (with the Content-Type's action, which
    // the runtime repeats in SOAP 1.2 answers), and the runtime answers in
    // the SOAP version of its Envelope. Returns why the request is refused
    // (its Content-Type, framing or encoding cannot be read, its XML is not
    // well-formed or SOAP forbids it: what and where), or an empty text.
    std::string ReadSoapMessage();
    // The message ReadSoapMessage read is well-formed but no SOAP 1.1 or 1.2
    // envelope: its root element is another one, or an Envelope in another
    // namespace.
    bool EnvelopeMismatch() const { return mEnvelopeVersion == 0; }

    // Makes ctx read Text() instead of its socket (end of the text is end of
    // input), answer in the SOAP version of the envelope read, and notes
    // whether an HTTP answer was started on it. The text is copied into the
    // context's plugin data. From then on faults and error
    // statuses go out also to a client that half-closed after its request,
    // and the connection stays open until ctx is freed.
    static int Install(struct soap* ctx, const RequestReader& reader);
    // An HTTP answer (status line) was sent on a context Install() set up.
    static bool Answered(struct soap* ctx);

    // Sends a bare HTTP answer with `status` and closes the sending side,
    // then takes what the client still sends (up to 1 MiB, for at most
    // `linger`) so that closing does not reset the answer away.
    static void SendStatus(int fd, int status,
                           std::chrono::milliseconds linger = std::chrono::milliseconds(0));

private:
    enum class eStep { more, done, bad, too_large };
    eStep Step(const Limits& limits);
    // The result a step ends the request with; false while more is needed.
    static bool Ended(eStep step, eResult& result);
    eStep ParseHead(const Limits& limits);
    eStep ParseChunks(const Limits& limits);
    // The head the runtime gets: the request line (an absolute-form target
    // in origin form, its authority as the Host), the fields it needs, and
    // `contentType` (when not empty) and `length`.
    std::string RuntimeHead(const std::string& contentType, size_t length) const;

    std::string mRaw;      // bytes as received
    std::string mText;     // the request handed on
    size_t mHeadEnd = 0;   // offset of the body in mRaw, 0 while unknown
    size_t mScanned = 0;   // where the search for the head's end goes on
    size_t mBodyEnd = 0;   // offset after the body (Content-Length)
    size_t mChunkPos = 0;  // next chunk line (chunked body)
    bool mChunked = false;
    bool mInTrailer = false;
    bool mExpectContinue = false;
    bool mSoap12 = false;       // the Content-Type, or the message's type, names SOAP 1.2
    int mEnvelopeVersion = -1;  // XmlEnvelope::version of the message, -1 while unknown
    std::string mContentType;   // as sent
    HttpHead mHead;
    std::string mBody;  // the body's data (a chunked one decoded)
    std::string mWhy;   // why the head or the chunks are malformed
};

}  // namespace zelmaintenance

#endif

#include "zelmaintenance/service/XmlEnvelope.h"

#include <cctype>
#include <cstdint>
#include <cstring>
#include <expat.h>
#include <memory>
#include <type_traits>

#include "zelmaintenance/service/XmlCharacters.h"

namespace zelmaintenance {

const char kSoap11Envelope[] = "http://schemas.xmlsoap.org/soap/envelope/";
const char kSoap12Envelope[] = "http://www.w3.org/2003/05/soap-envelope";

namespace {

const char kDeclaration[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
// Between a name's namespace, local part and prefix: a byte UTF-8 never holds.
const char kSeparator = '\xFF';

struct ParserDeleter {
    void operator()(XML_Parser parser) const { XML_ParserFree(parser); }
};
using ParserPtr = std::unique_ptr<std::remove_pointer<XML_Parser>::type, ParserDeleter>;

// A name as expat gives it with namespaces: "uri SEP local SEP prefix",
// "uri SEP local" (the default namespace) or "local" (no namespace).
struct Name {
    std::string uri;
    std::string local;
    std::string prefix;

    explicit Name(const char* triplet) {
        const char* first = std::strchr(triplet, kSeparator);
        if (!first) {
            local = triplet;
            return;
        }
        uri.assign(triplet, first);
        const char* second = std::strchr(first + 1, kSeparator);
        local.assign(first + 1, second ? second : first + 1 + std::strlen(first + 1));
        if (second) prefix = second + 1;
    }
    std::string Qualified() const { return prefix.empty() ? local : prefix + ":" + local; }
};

// A name or URI of the request as a refusal quotes it: long ones cut, at a
// character's start.
std::string Quoted(const std::string& text) {
    const size_t kLongest = 200;
    if (text.size() <= kLongest) return text;
    size_t cut = kLongest;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return text.substr(0, cut) + "...";
}

// The reference a character is written as: markup always; in an attribute
// value also its quote, and the blanks its normalization would turn into
// spaces. nullptr for a character written as it is.
const char* Reference(char c, bool attribute) {
    switch (c) {
        case '&':
            return "&amp;";
        case '<':
            return "&lt;";
        case '>':
            return "&gt;";
        default:
            break;
    }
    if (!attribute) return nullptr;
    switch (c) {
        case '"':
            return "&quot;";
        case '\t':
            return "&#9;";
        case '\n':
            return "&#10;";
        case '\r':
            return "&#13;";
        default:
            return nullptr;
    }
}

void AppendEscaped(std::string& out, const char* text, size_t length, bool attribute) {
    size_t plain = 0;  // where the characters written as they are begin
    for (size_t i = 0; i < length; ++i) {
        const char* reference = Reference(text[i], attribute);
        if (!reference) continue;
        out.append(text + plain, i - plain);
        out += reference;
        plain = i + 1;
    }
    out.append(text + plain, length - plain);
}

class EnvelopeReader {
public:
    EnvelopeReader(const std::string& xml, XmlEnvelope& envelope,
                   const std::function<size_t(size_t)>& sourceOffset)
        : mXml(xml), mEnvelope(envelope), mSourceOffset(sourceOffset) {}

    std::string Read() {
        mEnvelope = XmlEnvelope();
        mEnvelope.text = kDeclaration;
        ParserPtr parser(XML_ParserCreateNS("UTF-8", kSeparator));
        if (!parser) return "the XML parser could not be started";
        mParser = parser.get();
        XML_SetUserData(mParser, this);
        XML_SetReturnNSTriplet(mParser, 1);
        XML_SetStartNamespaceDeclHandler(mParser, &EnvelopeReader::OnNamespace);
        XML_SetElementHandler(mParser, &EnvelopeReader::OnStart, &EnvelopeReader::OnEnd);
        XML_SetCharacterDataHandler(mParser, &EnvelopeReader::OnText);
        XML_SetProcessingInstructionHandler(mParser, &EnvelopeReader::OnInstruction);
        XML_SetStartDoctypeDeclHandler(mParser, &EnvelopeReader::OnDoctype);
        const std::string start = Start();
        if (!start.empty()) return start;
        // One call with the whole text: its offsets are those of `xml`.
        if (mXml.size() > static_cast<size_t>(INT32_MAX)) return "the XML is too large";
        const XML_Status status = XML_Parse(mParser, mXml.data(), static_cast<int>(mXml.size()), XML_TRUE);
        if (!mWhy.empty()) return mWhy;
        if (status != XML_STATUS_OK) return ParserError();
        if (mEnvelope.version > 0 && mChildren != eChildren::after_body) return "its Envelope holds no Body";
        return std::string();
    }

private:
    enum class eChildren { before_header, after_header, after_body };

    static EnvelopeReader& Of(void* data) { return *static_cast<EnvelopeReader*>(data); }

    std::string At(size_t offset) const {
        return " at byte " + std::to_string(mSourceOffset ? mSourceOffset(offset) : offset) + " of the XML";
    }
    size_t Here() const {
        const XML_Index index = XML_GetCurrentByteIndex(mParser);
        return index < 0 ? mXml.size() : static_cast<size_t>(index);
    }

    // expat takes the first bytes of its input for a byte-order mark, or
    // for UTF-16 when one of them is a NUL, whatever encoding it is told: the
    // text is UTF-8, so such a start is refused as XML refuses it there.
    std::string Start() const {
        for (size_t at = 0; at < 2 && at < mXml.size(); ++at) {
            const unsigned char c = static_cast<unsigned char>(mXml[at]);
            if (c < 0x80 && !IsXmlCharacter(c))
                return CharacterName(c) + At(at) + ", which XML does not allow";
        }
        if (mXml.compare(0, 3, "\xEF\xBB\xBF") == 0)
            return "XML that is not well-formed" + At(0) + ": character U+FEFF before the root element";
        return std::string();
    }

    // Ends the parse with `why`, said of the current event.
    void Refuse(const std::string& why) {
        if (mWhy.empty()) mWhy = why;
        XML_StopParser(mParser, XML_FALSE);
    }

    static void XMLCALL OnNamespace(void* data, const XML_Char* prefix, const XML_Char* uri) {
        EnvelopeReader& self = Of(data);
        std::string& declarations = self.mDeclarations;
        declarations += prefix ? std::string(" xmlns:") + prefix + "=\"" : std::string(" xmlns=\"");
        if (uri) AppendEscaped(declarations, uri, std::strlen(uri), true);
        declarations += '"';
    }

    static void XMLCALL OnStart(void* data, const XML_Char* name, const XML_Char** attributes) {
        EnvelopeReader& self = Of(data);
        const Name element(name);
        if (self.mDepth == 0) {
            self.mEnvelope.version = element.local != "Envelope"      ? 0
                                     : element.uri == kSoap11Envelope ? 1
                                     : element.uri == kSoap12Envelope ? 2
                                                                      : 0;
            self.mEnvelopeUri = element.uri;
        } else if (self.mDepth == 1 && self.mEnvelope.version > 0) {
            self.Child(element);
        }
        ++self.mDepth;
        std::string& out = self.mEnvelope.text;
        out += '<' + element.Qualified() + self.mDeclarations;
        self.mDeclarations.clear();
        for (size_t i = 0; attributes[i]; i += 2) {
            out += ' ' + Name(attributes[i]).Qualified() + "=\"";
            AppendEscaped(out, attributes[i + 1], std::strlen(attributes[i + 1]), true);
            out += '"';
        }
        out += '>';
        self.mStartTagEnd = out.size();
    }

    static void XMLCALL OnEnd(void* data, const XML_Char* name) {
        EnvelopeReader& self = Of(data);
        --self.mDepth;
        std::string& out = self.mEnvelope.text;
        // An empty-element tag ("<a/>") stays one: its end has no bytes.
        if (XML_GetCurrentByteCount(self.mParser) == 0 && out.size() == self.mStartTagEnd) {
            out.insert(out.size() - 1, "/");
        } else {
            out += "</" + Name(name).Qualified() + '>';
        }
    }

    static void XMLCALL OnText(void* data, const XML_Char* text, int length) {
        EnvelopeReader& self = Of(data);
        if (self.mDepth == 1 && self.mEnvelope.version > 0) {
            if (std::string(text, length).find_first_not_of(" \t\r\n") != std::string::npos)
                self.Refuse("text" + self.At(self.Here()) +
                            " in its Envelope, which holds only an optional Header and then a Body");
            return;
        }
        // XML reads a line end as LF; the text keeps it as sent.
        if (length == 1 && text[0] == '\n') {
            const size_t at = self.Here();
            const int count = XML_GetCurrentByteCount(self.mParser);
            if (at < self.mXml.size() && self.mXml[at] == '\r' && count > 0) {
                self.mEnvelope.text.append(self.mXml, at, static_cast<size_t>(count));
                return;
            }
        }
        AppendEscaped(self.mEnvelope.text, text, static_cast<size_t>(length), false);
    }

    static void XMLCALL OnInstruction(void* data, const XML_Char*, const XML_Char*) {
        EnvelopeReader& self = Of(data);
        self.Refuse("a processing instruction" + self.At(self.Here()) + ", which SOAP does not allow");
    }

    static void XMLCALL OnDoctype(void* data, const XML_Char*, const XML_Char*, const XML_Char*, int) {
        EnvelopeReader& self = Of(data);
        // Called once its name is read: it began at its "<!".
        const size_t at = self.mXml.rfind("<!", self.Here());
        self.Refuse("a document type declaration" + self.At(at == std::string::npos ? self.Here() : at) +
                    ", which SOAP does not allow");
    }

    // A child of a SOAP Envelope: an optional Header, then the Body, both in
    // the Envelope's namespace, and nothing after them.
    void Child(const Name& element) {
        const bool own = element.uri == mEnvelopeUri;
        if (own && element.local == "Header" && mChildren == eChildren::before_header) {
            mChildren = eChildren::after_header;
        } else if (own && element.local == "Body" && mChildren != eChildren::after_body) {
            mChildren = eChildren::after_body;
        } else {
            Refuse("its Envelope holds an element " + Quoted(element.Qualified()) +
                   (element.uri.empty() ? std::string(" in no namespace")
                                        : " in the namespace " + Quoted(element.uri)) +
                   At(Here()) +
                   ", where only an optional Header and then a Body in the Envelope's namespace " +
                   "may stand");
        }
    }

    // The "&" of the reference that the token expat refused at `at` began
    // with (it names the character after the reference's name or digits),
    // or npos.
    size_t ReferenceStart(size_t at) const {
        size_t start = at;
        while (start > 0 && (std::isalnum(static_cast<unsigned char>(mXml[start - 1])) ||
                             std::strchr("#_-.:", mXml[start - 1]) || (mXml[start - 1] & 0x80)))
            --start;
        if (at < mXml.size() && mXml[at] == '&') return at;
        return start > 0 && mXml[start - 1] == '&' ? start - 1 : std::string::npos;
    }

    // The "&" from `at` on that begins no reference to a character or to one
    // of XML's own entities (expat names the start of the tag when it is in
    // an attribute value).
    size_t UndefinedEntity(size_t at) const {
        for (size_t pos = mXml.find('&', at); pos != std::string::npos; pos = mXml.find('&', pos + 1)) {
            unsigned long c;
            size_t end;
            bool known = ReadCharacterReference(mXml, pos, c, end);
            for (const char* name : {"&lt;", "&gt;", "&amp;", "&quot;", "&apos;"})
                known = known || mXml.compare(pos, std::strlen(name), name) == 0;
            if (!known) return pos;
        }
        return at;
    }

    // Why expat stopped, said as the service says it for the characters it
    // names and where they stand.
    std::string ParserError() const {
        const XML_Error error = XML_GetErrorCode(mParser);
        const size_t at = Here();
        unsigned long c = 0;
        size_t length = 0;
        switch (error) {
            case XML_ERROR_INVALID_TOKEN:
            case XML_ERROR_PARTIAL_CHAR: {
                if (at < mXml.size() && !DecodeUtf8Character(mXml, at, c, length))
                    return "malformed UTF-8" + At(at);
                if (at < mXml.size() && !IsXmlCharacter(c))
                    return CharacterName(c) + At(at) + ", which XML does not allow";
                const size_t reference = ReferenceStart(at);
                if (reference != std::string::npos)
                    return mXml.compare(reference, 2, "&#") == 0
                               ? "malformed character reference" + At(reference)
                               : "an \"&\"" + At(reference) + " that begins no reference";
                break;
            }
            case XML_ERROR_BAD_CHAR_REF:
                if (ReadCharacterReference(mXml, at, c, length))
                    return "character reference to " + CodePointName(c) + At(at) +
                           ", which XML does not allow";
                return "malformed character reference" + At(at);
            case XML_ERROR_UNDEFINED_ENTITY:
                return "an \"&\"" + At(UndefinedEntity(at)) + " that begins no reference";
            case XML_ERROR_MISPLACED_XML_PI:
                return "an XML declaration" + At(at) + ", where only its start may hold one";
            default:
                break;
        }
        return std::string("XML that is not well-formed") + At(at) + ": " + XML_ErrorString(error);
    }

    const std::string& mXml;
    XmlEnvelope& mEnvelope;
    const std::function<size_t(size_t)>& mSourceOffset;
    XML_Parser mParser = nullptr;
    std::string mWhy;
    std::string mDeclarations;  // of the element whose start comes next
    std::string mEnvelopeUri;
    size_t mDepth = 0;
    size_t mStartTagEnd = 0;  // where the last start tag written ends
    eChildren mChildren = eChildren::before_header;
};

}  // namespace

std::string ReadXmlEnvelope(const std::string& xml, XmlEnvelope& envelope,
                            const std::function<size_t(size_t)>& sourceOffset) {
    return EnvelopeReader(xml, envelope, sourceOffset).Read();
}

}  // namespace zelmaintenance

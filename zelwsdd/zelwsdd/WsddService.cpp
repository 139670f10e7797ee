/*
 * Keeps one target service's announcement data and answers Probes and Resolves for it through a
 * Beacon. Each name list (types, scopes, addresses) is held twice: as a list and as its
 * blank-joined text. The setters keep both in step through ReplaceNames and bump MetadataVersion
 * only when the joined text changes. SendHello, SendBye and Add all pass the joined texts, turning
 * empty scopes and addresses into null. Probe matching splits the requested types at blanks and
 * normalises each piece with RequestedTypeName before looking it up in the Types list.
 */
#include "zelwsdd/zelwsdd/WsddService.h"

#include <algorithm>

#include "libzellog/source/zel_log.h"
#include "zelwsdd/zelwsdd/Beacon.h"

ZEL_LOG_SOURCE("zelwsdd/zelwsdd/WsddService")

namespace ZelWsdd {

namespace {

// The log's published positions of this file's records.
enum PublishedLine : int { kNoMetadataVersionLine = 158 };

// The runtime hands an unprefixed QName over as `"":name` (empty namespace).
const char kEmptyNamespacePrefix[] = "\"\":";

// The name a requested type stands for, undoing the runtime's forms of a name
// without a namespace it knows: `"":name`, and, for every list item but the
// last, `name:name` (or `p:name:name` for an unknown prefix p). Names in a
// namespace it knows (such as wsdd:Foo) stay as they are.
std::string RequestedTypeName(const std::string& qname) {
    // Example: `"":Camera` starts with the three-character prefix, so Camera is returned.
    if (qname.compare(0, sizeof(kEmptyNamespacePrefix) - 1, kEmptyNamespacePrefix) == 0) {
        return qname.substr(sizeof(kEmptyNamespacePrefix) - 1);
    }
    const std::string::size_type colon = qname.rfind(':');
    // The last colon splits the head from the local part; with no colon, or only one at position
    // 0, the name is kept whole.
    if (colon == std::string::npos || colon == 0) return qname;
    const std::string head = qname.substr(0, colon);
    const std::string local = qname.substr(colon + 1);
    if (local.empty()) return qname;
    // A trailing colon (empty local part) keeps the name whole, and so does a prefix the runtime
    // knows, such as wsdd:Foo, whose head differs from its local part.
    if (head == local) return local;
    if (head.size() > local.size() &&
        head.compare(head.size() - local.size() - 1, std::string::npos, ":" + local) == 0) {
        return local;
    }
    return qname;
}

// Types always go out as text, even when empty; only scopes and addresses become null when empty.
const char* NullWhenEmpty(const std::string& text) { return text.empty() ? nullptr : text.c_str(); }

// Stores `value` in `list` and its joined form in `text`; false (nothing
// stored) when the joined form is the one already held.
bool ReplaceNames(std::list<std::string>& list, std::string& text, const std::list<std::string>& value) {
    std::string joined = JoinQNames(value);
    // Lists are compared by their joined text. A list such as {"a b"} against a stored {"a", "b"}
    // therefore counts as unchanged and leaves the old list in place.
    if (joined == text) return false;
    list = value;
    // The swap moves the new text in; joined then holds the old text and is dropped.
    text.swap(joined);
    return true;
}

}  // namespace

std::string JoinQNames(const std::list<std::string>& names) {
    std::string joined;
    bool first = true;
    for (const std::string& name : names) {
        if (!first) joined += ' ';
        joined += name;
        first = false;
    }
    return joined;
}

void SplitQNames(const char* text, std::list<std::string>& out) {
    if (text == nullptr) return;
    std::list<std::string> pieces;
    const std::string all(text);
    std::string::size_type start = 0;
    for (;;) {
        // Example: "a b" gives the pieces a and b. After the last blank, the remainder is taken
        // whole, even if it is empty.
        std::string::size_type blank = all.find(' ', start);
        if (blank == std::string::npos) {
            pieces.push_back(all.substr(start));
            break;
        }
        pieces.push_back(all.substr(start, blank - start));
        start = blank + 1;
    }
    // The pieces are built in a local list, so out is replaced only once the split is complete.
    out.swap(pieces);
}

std::list<std::string> SplitQNames(const char* text) {
    std::list<std::string> out;
    SplitQNames(text, out);
    return out;
}

WSDDService::WSDDService(Beacon* server, unsigned int MetadataVersion)
    : server(server), MetadataVersion(MetadataVersion) {}

WSDDService::WSDDService(Beacon* server, const std::string& EndpointReference,
                         const std::list<std::string>& Types, unsigned int MetadataVersion,
                         const std::list<std::string>* Scopes, const std::list<std::string>* XAddrs)
    : server(server), MetadataVersion(0), EndpointReference(EndpointReference) {
    SetTypes(Types, false);
    if (Scopes != nullptr) SetScopes(Scopes, false);
    if (XAddrs != nullptr) SetXAddresses(XAddrs, false);
    // This overwrites whatever the setters added. For example, a non-empty Types list alone moves
    // the version from 0 to 1 before this line resets it.
    this->MetadataVersion = MetadataVersion;
}

WSDDService::~WSDDService() = default;

void WSDDService::SendHello() const {
    if (server == nullptr) return;
    if (MetadataVersion == 0) {
        ZEL_LOG(2, 0, "WSDDService : SendHello",
                "MetadataVersion wasn't restored from a file (it's 0)! Save this value before "
                "destroying the WSDDService and restore it when creating to ensure WSDD compatibility!",
                kNoMetadataVersionLine, "SendHello");
    }
    // Each call reads the current joined texts, so a setter called with sendHello announces its
    // new values at once.
    server->SendHello(EndpointReference.c_str(), TypesText.c_str(), NullWhenEmpty(ScopesText),
                      MetadataVersion, NullWhenEmpty(XAddrsText));
}

void WSDDService::SendBye() const {
    if (server == nullptr) return;
    server->SendBye(EndpointReference.c_str(), TypesText.c_str(), NullWhenEmpty(ScopesText), MetadataVersion,
                    NullWhenEmpty(XAddrsText));
}

void WSDDService::OnStart() { SendHello(); }

void WSDDService::OnStop() { SendBye(); }

void WSDDService::OnProbe(IProbeQueryResult& result, const char* Types, const char* Scopes) {
    if (IsMatch(Types, Scopes)) Add(result);
}

void WSDDService::OnResolve(IProbeQueryResult& result, const char* EndpointReference) {
    // A null reference matches nothing; otherwise the whole text must equal this service's
    // reference exactly.
    if (EndpointReference != nullptr && this->EndpointReference == EndpointReference) Add(result);
}

bool WSDDService::IsMatch(const char* Types, const char* /*Scopes*/) const {
    // Empty pieces (an empty or blank-only Types element) ask for nothing: a
    // Probe without listed types matches every service.
    for (const std::string& piece : SplitQNames(Types)) {
        if (piece.empty()) continue;
        const std::string wanted = RequestedTypeName(piece);
        // Example: with Types {Camera}, a Probe for `"":Camera wsdd:Foo` fails on wsdd:Foo,
        // because that name is kept whole and is not in the list.
        if (std::find(this->Types.begin(), this->Types.end(), wanted) == this->Types.end()) return false;
    }
    return true;
}

void WSDDService::Add(IProbeQueryResult& result) const {
    result.Add(EndpointReference.c_str(), TypesText.c_str(), NullWhenEmpty(ScopesText), MetadataVersion,
               NullWhenEmpty(XAddrsText));
}

void WSDDService::SetEndpoint(const std::string& EndpointReference, bool sendHello) {
    this->EndpointReference = EndpointReference;
    if (sendHello) SendHello();
}

void WSDDService::SetXAddress(const char* xaddr, bool sendHello) {
    const std::string text = xaddr != nullptr ? xaddr : "";
    // This is compared against the joined text. A null xaddr while no addresses are held changes
    // nothing, and neither does an xaddr equal to the current joined text, such as "a b" for the
    // addresses a and b.
    if (text == XAddrsText) return;
    XAddrs.clear();
    // A null xaddr leaves the list empty. An empty non-null xaddr stores one empty entry whose
    // joined text is "", and it still bumps the version.
    if (xaddr != nullptr) XAddrs.push_back(text);
    XAddrsText = JoinQNames(XAddrs);
    ++MetadataVersion;
    if (sendHello) SendHello();
}

void WSDDService::SetTypes(const std::list<std::string>& Types, bool sendHello) {
    if (!ReplaceNames(this->Types, TypesText, Types)) return;
    ++MetadataVersion;
    if (sendHello) SendHello();
}

void WSDDService::SetScopes(const std::list<std::string>* Scopes, bool sendHello) {
    const std::list<std::string> empty;
    // A null list is compared as empty, so clearing scopes that are already empty changes no
    // version.
    if (!ReplaceNames(this->Scopes, ScopesText, Scopes != nullptr ? *Scopes : empty)) return;
    ++MetadataVersion;
    if (sendHello) SendHello();
}

void WSDDService::SetXAddresses(const std::list<std::string>* XAddrs, bool sendHello) {
    const std::list<std::string> empty;
    if (!ReplaceNames(this->XAddrs, XAddrsText, XAddrs != nullptr ? *XAddrs : empty)) return;
    ++MetadataVersion;
    if (sendHello) SendHello();
}

}  // namespace ZelWsdd

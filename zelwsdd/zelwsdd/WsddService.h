#ifndef ZELWSDD_WSDDSERVICE_H
#define ZELWSDD_WSDDSERVICE_H

#include <list>
#include <string>

#include "zelwsdd/zelwsdd/IBeaconObserver.h"
#include "zelwsdd/zelwsdd/ZelWsddExport.h"

namespace ZelWsdd {

class Beacon;

// The entries joined by one blank each; an empty list gives "".
ZELWSDD_EXPORT std::string JoinQNames(const std::list<std::string>& names);
// Replaces out by the pieces of text cut at every blank (two blanks in a row or
// a blank at either end give empty pieces; "" gives one empty piece). A null
// text leaves out untouched.
ZELWSDD_EXPORT void SplitQNames(const char* text, std::list<std::string>& out);
// The same into a new list (empty for null).
ZELWSDD_EXPORT std::list<std::string> SplitQNames(const char* text);

// A target service: endpoint reference, types, scopes, transport addresses and
// metadata version, announced through a Beacon (Hello on start, Bye on stop)
// and matched against Probes and Resolves.
//
// Not synchronised with the discovery thread: set everything before the
// beacon starts. Every setter call that changes a joined text adds one to
// MetadataVersion; a new endpoint reference changes no version.
class ZELWSDD_EXPORT WSDDService : public IBeaconObserver {
public:
    // server is not owned and may be null (then nothing is sent); it must
    // outlive this service's use.
    WSDDService(Beacon* server, unsigned int MetadataVersion);
    // Applies the setters without Hello, then sets MetadataVersion (the
    // setters' increments do not count). Null lists are left empty.
    WSDDService(Beacon* server, const std::string& EndpointReference, const std::list<std::string>& Types,
                unsigned int MetadataVersion, const std::list<std::string>* Scopes,
                const std::list<std::string>* XAddrs);
    ~WSDDService() override;

    // Warns (but sends) when MetadataVersion is 0.
    void SendHello() const;
    void SendBye() const;

    void OnStart() override;
    void OnStop() override;
    void OnProbe(IProbeQueryResult& result, const char* Types, const char* Scopes) override;
    void OnResolve(IProbeQueryResult& result, const char* EndpointReference) override;

    // Whether a Probe for Types matches. Requested pieces must each equal one
    // of this service's types (whole text, case-sensitive); a name without a
    // known namespace, in the forms the runtime delivers it ("":name, and
    // name:name for all list items but the last), counts as name. Null Types,
    // and Types with no non-empty piece, match every service. Scopes are not
    // examined.
    bool IsMatch(const char* Types, const char* Scopes) const;
    // Hands this service's values to result.
    void Add(IProbeQueryResult& result) const;

    void SetEndpoint(const std::string& EndpointReference, bool sendHello);
    // A null xaddr clears the addresses.
    void SetXAddress(const char* xaddr, bool sendHello);
    void SetTypes(const std::list<std::string>& Types, bool sendHello);
    // A null list counts as empty.
    void SetScopes(const std::list<std::string>* Scopes, bool sendHello);
    void SetXAddresses(const std::list<std::string>* XAddrs, bool sendHello);

    unsigned int GetMetadataVersion() const { return MetadataVersion; }
    void SetMetadataVersion(unsigned int version) { MetadataVersion = version; }
    const std::string& GetEndpoint() const { return EndpointReference; }
    const std::list<std::string>& GetTypes() const { return Types; }
    const std::string& GetTypesText() const { return TypesText; }
    const std::list<std::string>& GetScopes() const { return Scopes; }
    const std::string& GetScopesText() const { return ScopesText; }
    const std::list<std::string>& GetXAddrs() const { return XAddrs; }
    const std::string& GetXAddrsText() const { return XAddrsText; }

private:
    Beacon* server;
    unsigned int MetadataVersion;
    std::string EndpointReference;
    std::list<std::string> Types;
    std::string TypesText;
    std::list<std::string> Scopes;
    std::string ScopesText;
    std::list<std::string> XAddrs;
    std::string XAddrsText;
};

}  // namespace ZelWsdd

#endif

#ifndef ZELWSDD_QUERYRESULTS_H
#define ZELWSDD_QUERYRESULTS_H

#include <string>

#include "zelwsdd/zelwsdd/IBeaconObserver.h"

struct soap;
struct wsdd__ProbeMatchesType;

namespace ZelWsdd {

// Collects the matches of one Probe in the runtime's ProbeMatches container.
// Texts are copied into the listening context, so they stay valid until the
// answer has been sent, whatever the observers do meanwhile. Both pointers
// must outlive the object; with either null, Add does nothing.
class ProbeQueryResult : public IProbeQueryResult {
public:
    ProbeQueryResult(soap* listener, wsdd__ProbeMatchesType* matches)
        : mpSoap(listener), mpMatches(matches) {}
    void Add(const char* EndpointReference, const char* Types, const char* Scopes,
             unsigned int MetadataVersion, const char* XAddrs) override;

private:
    soap* mpSoap;
    wsdd__ProbeMatchesType* mpMatches;
};

// The one answer to a Resolve: the last Add wins. Texts are copied.
class ResolveQueryResult : public IProbeQueryResult {
public:
    void Add(const char* EndpointReference, const char* Types, const char* Scopes,
             unsigned int MetadataVersion, const char* XAddrs) override;

    // Null until an observer added an answer (or when it passed null).
    const char* EndpointReference() const { return Get(mEndpointReference); }
    const char* Types() const { return Get(mTypes); }
    const char* Scopes() const { return Get(mScopes); }
    const char* XAddrs() const { return Get(mXAddrs); }
    unsigned int MetadataVersion() const { return mMetadataVersion; }

private:
    struct OptionalText {
        bool present = false;
        std::string text;
    };
    static void Set(OptionalText& field, const char* value);
    static const char* Get(const OptionalText& field) { return field.present ? field.text.c_str() : nullptr; }

    OptionalText mEndpointReference;
    OptionalText mTypes;
    OptionalText mScopes;
    OptionalText mXAddrs;
    unsigned int mMetadataVersion = 0;
};

}  // namespace ZelWsdd

#endif

/*
 * Implements the two collectors that observers fill. The Probe collector appends each match to the
 * runtime's ProbeMatches list, with the texts copied into the listener context. The Resolve
 * collector keeps only the latest answer in its own strings, and a present flag keeps null apart
 * from empty.
 */
#include "zelwsdd/zelwsdd/QueryResults.h"

#include "wsddapi.h"

namespace ZelWsdd {

IProbeQueryResult::~IProbeQueryResult() = default;
IBeaconObserver::~IBeaconObserver() = default;

void ProbeQueryResult::Add(const char* EndpointReference, const char* Types, const char* Scopes,
                           unsigned int MetadataVersion, const char* XAddrs) {
    if (mpSoap == nullptr || mpMatches == nullptr) return;
    // The copies live in the listener's per-message memory, which soap_end releases, so an
    // observer's buffers may change right after Add returns.
    soap_wsdd_add_ProbeMatch(mpSoap, mpMatches, soap_strdup(mpSoap, EndpointReference),
                             soap_strdup(mpSoap, Types), soap_strdup(mpSoap, Scopes), nullptr,
                             soap_strdup(mpSoap, XAddrs), MetadataVersion);
}

// Set(f, "") gives present true with an empty text, while Set(f, nullptr) gives present false, so
// Get returns null.
void ResolveQueryResult::Set(OptionalText& field, const char* value) {
    field.present = value != nullptr;
    field.text = value != nullptr ? value : "";
}

void ResolveQueryResult::Add(const char* EndpointReference, const char* Types, const char* Scopes,
                             unsigned int MetadataVersion, const char* XAddrs) {
    Set(mEndpointReference, EndpointReference);
    Set(mTypes, Types);
    Set(mScopes, Scopes);
    Set(mXAddrs, XAddrs);
    // Every call replaces all five values, which is why the last Add wins.
    mMetadataVersion = MetadataVersion;
}

}  // namespace ZelWsdd

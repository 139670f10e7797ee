#ifndef ZELWSDD_IBEACONOBSERVER_H
#define ZELWSDD_IBEACONOBSERVER_H

#include "zelwsdd/zelwsdd/ZelWsddExport.h"

namespace ZelWsdd {

// What an observer hands back for one Probe or Resolve. A null Scopes or
// XAddrs means the element is left out of the answer. The object belongs to
// the discovery thread and lives for one request only; observers must not keep
// it. Texts are copied during Add, so they need not outlive the call.
class ZELWSDD_EXPORT IProbeQueryResult {
public:
    virtual ~IProbeQueryResult();
    virtual void Add(const char* EndpointReference, const char* Types, const char* Scopes,
                     unsigned int MetadataVersion, const char* XAddrs) = 0;
};

// A target service as the discovery thread sees it.
// - OnStart: once on the discovery thread, after the sockets are bound.
// - OnStop: on the thread that stops or destroys the Beacon.
// - OnProbe / OnResolve: on the discovery thread for every Probe / Resolve;
//   the texts are as received and may be null. A matching observer calls
//   result.Add once.
// All four run with the beacon's observer lock held: an observer must not add
// or remove observers from inside them.
class ZELWSDD_EXPORT IBeaconObserver {
public:
    virtual ~IBeaconObserver();
    virtual void OnStart() = 0;
    virtual void OnStop() = 0;
    virtual void OnProbe(IProbeQueryResult& result, const char* Types, const char* Scopes) = 0;
    virtual void OnResolve(IProbeQueryResult& result, const char* EndpointReference) = 0;
};

}  // namespace ZelWsdd

#endif

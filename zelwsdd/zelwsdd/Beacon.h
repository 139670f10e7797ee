#ifndef ZELWSDD_BEACON_H
#define ZELWSDD_BEACON_H

#include <string>

#include <boost/shared_ptr.hpp>

#include "zelwsdd/zelwsdd/IBeaconObserver.h"
#include "zelwsdd/zelwsdd/ZelWsddExport.h"

namespace ZelWsdd {

class BeaconThread;

// One announced network presence: a WS-Discovery 1.1 target service in ad hoc
// mode on UDP 3702, group 239.255.255.250. Everything is delegated to one
// discovery thread object owned by the facade.
//
// Calling order: construct; AddObserver for each service; settings; Start;
// WaitForThreadRunning(ms) and, on false, GetErrorString; keep the object for
// the run; destroy it (observers say Bye, the thread is joined).
// All operations are meant for the owner's thread. Settings take effect at the
// next Start.
class ZELWSDD_EXPORT Beacon {
public:
    // address: local IPv4 address whose interface joins the group and sends
    // multicast (empty = the kernel's choice). port: port of the unicast
    // listener, unused by this facade. multicastPort: port in the Hello/Bye
    // destination "soap.udp://239.255.255.250:<multicastPort>".
    Beacon(const std::string& address, unsigned short port, unsigned short multicastPort);
    // Stop, then release the thread object (observers and sending context).
    virtual ~Beacon();

    Beacon(const Beacon&) = delete;
    Beacon& operator=(const Beacon&) = delete;

    // Starts the discovery thread unless it runs; true when a thread was started.
    virtual bool Start();
    // While running: observers' OnStop (Byes), then the thread is stopped and joined.
    virtual void Stop();

    bool IsKeepAliveEnabled() const;
    unsigned int GetMaxKeepAliveCalls() const;
    void SetMaxKeepAliveCalls(unsigned int calls);
    // gSOAP convention: positive seconds, negative microseconds, 0 none.
    bool HasIOTimeout() const;
    int GetIOTimeout() const;
    void SetIOTimeout(int timeout);
    bool IsSoapLoggingEnabled() const;
    void SetSoapLoggingEnabled(bool enabled);
    // Length of one listen pass (default -100000 = 100 ms).
    int GetListenTimeout() const;
    void SetListenTimeout(int timeout);

    // A fresh "urn:uuid:" text; works before Start.
    std::string GenerateUUID() const;
    bool IsRunning() const;
    // Waits in 25 ms steps until the thread runs, reports a start-up error or
    // ms have passed; returns whether it runs.
    bool WaitForThreadRunning(unsigned int ms) const;

    // False for null or an observer already listed.
    bool AddObserver(const boost::shared_ptr<IBeaconObserver>& observer);
    bool RemoveObserver(const boost::shared_ptr<IBeaconObserver>& observer);

    // Hello goes out only while running; Bye always. Null Scopes or XAddrs
    // leave the element out.
    void SendHello(const char* EndpointReference, const char* Types, const char* Scopes,
                   unsigned int MetadataVersion, const char* XAddrs);
    void SendBye(const char* EndpointReference, const char* Types, const char* Scopes,
                 unsigned int MetadataVersion, const char* XAddrs);

    bool HasError() const;
    // The last start-up error of the thread; empty when there is none.
    std::string GetErrorString() const;

private:
    BeaconThread* mpThread;
};

}  // namespace ZelWsdd

#endif

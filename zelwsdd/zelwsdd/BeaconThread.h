#ifndef ZELWSDD_BEACONTHREAD_H
#define ZELWSDD_BEACONTHREAD_H

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "zelwsdd/zelwsdd/IBeaconObserver.h"
#include "zelwsdd/zelwsdd/WsddBaseThread.h"

struct wsdd__ProbeMatchesType;

namespace ZelWsdd {

// The discovery thread of one Beacon: its observers, the Probe and Resolve
// answers and the Hello and Bye announcements. Internal to libbeacon.
//
// Observers run under the observer lock; answers are sent after it has been
// released, under the sender lock only.
class BeaconThread : public WSDDBaseThread {
public:
    BeaconThread(const std::string& address, std::uint16_t port, std::uint16_t multicastPort);
    ~BeaconThread() override;

    bool AddObserver(const boost::shared_ptr<IBeaconObserver>& observer);
    bool RemoveObserver(const boost::shared_ptr<IBeaconObserver>& observer);

    // Hello only while running; Bye always.
    void SendHello(const char* EndpointReference, const char* Types, const char* Scopes,
                   unsigned int MetadataVersion, const char* XAddrs);
    void SendBye(const char* EndpointReference, const char* Types, const char* Scopes,
                 unsigned int MetadataVersion, const char* XAddrs);

    // From the runtime's callbacks, on the discovery thread.
    void OnProbe(soap* listener, const char* MessageID, const char* ReplyTo, const char* Types,
                 const char* Scopes, wsdd__ProbeMatchesType* matches);
    void OnResolve(soap* listener, const char* MessageID, const char* ReplyTo, const char* EndpointReference);

    // Where an answer goes: always over UDP to the datagram's source (peer,
    // numeric "host:port"). To = ReplyTo when it is a numeric "soap.udp://"
    // address equal to that source, else the anonymous address. No name is
    // ever resolved. False, and no answer, when the source is unknown or no
    // host: a group, a broadcast, the unspecified address, or port 0.
    static bool ChooseReplyTarget(const char* ReplyTo, const std::string& peer, std::string& endpoint,
                                  std::string& to);

protected:
    void OnStart() override;
    void OnStop() override;

private:
    // The random delay WS-Discovery asks of a target service before it
    // answers; false when a stop came meanwhile (the answer is dropped).
    bool DelayAnswer();
    // Sends one message on the sender context, when there is one, under the
    // sender lock: `send(sender, id)` gets a fresh message id and returns the
    // runtime's result; a failure is logged as `failure` at `line`, `function`.
    template <typename Send>
    void SendOnSender(const char* failure, int line, const char* function, Send send);
    // Sends a Probe or Resolve answer to the target chosen from ReplyTo and the
    // datagram's source, after the random delay, with
    // `send(sender, endpoint, id, to)`.
    template <typename Send>
    void SendAnswer(soap* listener, const char* ReplyTo, const char* failure, int line, const char* function,
                    Send send);

    std::mutex mObserverLock;
    std::vector<boost::shared_ptr<IBeaconObserver>> mObservers;
};

}  // namespace ZelWsdd

#endif

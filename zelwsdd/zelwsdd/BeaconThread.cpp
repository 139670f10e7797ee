#include "zelwsdd/BeaconThread.h"

#include <poll.h>
#include <strings.h>

#include <algorithm>
#include <random>
#include <sstream>

#include "wsddapi.h"
#include "zel_log.h"
#include "zelwsdd/QueryResults.h"

namespace ZelWsdd {

namespace {

const char kSource[] = __FILE__;
const char kModule[] = "BeaconThread";
const char kAnonymous[] = "http://www.w3.org/2005/08/addressing/anonymous";
// Upper bound of the answer delay (ms), as WS-Discovery's APP_MAX_DELAY.
const int kMaxAnswerDelay = 500;

void LogSendFailure(soap* sender, const char* text, int line, const char* function) {
    soap_print_fault(sender, stderr);
    std::ostringstream fault;
    soap_stream_fault(sender, fault);
    ZelCore::Log(2, sender->error, kModule, text, kSource, line, function);
    ZelCore::Log(2, sender->error, kModule, fault.str().c_str(), kSource, line + 1, function);
}

}  // namespace

BeaconThread::BeaconThread(const std::string& address, std::uint16_t port, std::uint16_t multicastPort)
    : WSDDBaseThread(address, false, port, multicastPort) {}

BeaconThread::~BeaconThread() {
    // The thread calls into this part of the object: it goes before the part does.
    StopThreadForDestruction();
    std::lock_guard<std::mutex> lock(mObserverLock);
    mObservers.clear();
}

bool BeaconThread::AddObserver(const boost::shared_ptr<IBeaconObserver>& observer) {
    if (!observer) return false;
    std::lock_guard<std::mutex> lock(mObserverLock);
    if (std::find(mObservers.begin(), mObservers.end(), observer) != mObservers.end()) return false;
    mObservers.push_back(observer);
    return true;
}

bool BeaconThread::RemoveObserver(const boost::shared_ptr<IBeaconObserver>& observer) {
    if (!observer) return false;
    std::lock_guard<std::mutex> lock(mObserverLock);
    auto it = std::find(mObservers.begin(), mObservers.end(), observer);
    if (it == mObservers.end()) return false;
    mObservers.erase(it);
    return true;
}

void BeaconThread::OnStart() {
    std::lock_guard<std::mutex> lock(mObserverLock);
    for (const auto& observer : mObservers) observer->OnStart();
}

void BeaconThread::OnStop() {
    std::lock_guard<std::mutex> lock(mObserverLock);
    for (const auto& observer : mObservers) observer->OnStop();
}

template <typename Send>
void BeaconThread::SendOnSender(const char* failure, int line, const char* function, Send send) {
    std::lock_guard<std::mutex> lock(mSenderLock);
    if (mpSender == nullptr) return;
    const char* id = soap_wsa_rand_uuid(mpSender);
    if (send(mpSender, id) != SOAP_OK) LogSendFailure(mpSender, failure, line, function);
    ReleaseSenderMessage();
}

void BeaconThread::SendHello(const char* EndpointReference, const char* Types, const char* Scopes,
                             unsigned int MetadataVersion, const char* XAddrs) {
    if (!IsRunning()) return;
    SendOnSender("Send Hello failed with error", 151, "SendHello", [&](soap* sender, const char* id) {
        return soap_wsdd_Hello(sender, SOAP_WSDD_ADHOC, GetEndpoint().c_str(), id, nullptr, EndpointReference,
                               Types, Scopes, nullptr, XAddrs, MetadataVersion);
    });
}

void BeaconThread::SendBye(const char* EndpointReference, const char* Types, const char* Scopes,
                           unsigned int MetadataVersion, const char* XAddrs) {
    SendOnSender("Send Bye failed with error", 175, "SendBye", [&](soap* sender, const char* id) {
        return soap_wsdd_Bye(sender, SOAP_WSDD_ADHOC, GetEndpoint().c_str(), id, EndpointReference, Types, Scopes,
                             nullptr, XAddrs, MetadataVersion);
    });
}

bool BeaconThread::ChooseReplyTarget(const char* ReplyTo, const std::string& peer, std::string& endpoint,
                                     std::string& to) {
    if (ReplyTo != nullptr && strncasecmp(ReplyTo, "soap.udp://", 11) == 0 && ReplyTo[11] != '\0') {
        endpoint = ReplyTo;
        to = ReplyTo;
        return true;
    }
    // Never an address out of the request for anything but SOAP-over-UDP:
    // the runtime would open TCP/HTTP connections to it.
    const std::string::size_type colon = peer.rfind(':');
    if (peer.empty() || colon == std::string::npos || colon == 0) return false;
    const std::string host = peer.substr(0, colon);
    const std::string port = peer.substr(colon + 1);
    endpoint = "soap.udp://" + (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" + port;
    to = kAnonymous;
    return true;
}

namespace {

// True when another datagram already waits on the listener's socket.
bool DatagramWaiting(const soap* listener) {
    pollfd waiting = {listener->master, POLLIN, 0};
    return ::poll(&waiting, 1, 0) > 0 && (waiting.revents & POLLIN) != 0;
}

}  // namespace

bool BeaconThread::DelayAnswer() {
    thread_local std::mt19937 generator{std::random_device{}()};
    std::uniform_int_distribution<int> delay(0, kMaxAnswerDelay - 1);
    return !WaitForStop(std::chrono::milliseconds(delay(generator)));
}

template <typename Send>
void BeaconThread::SendAnswer(soap* listener, const char* ReplyTo, const char* failure, int line,
                              const char* function, Send send) {
    std::string endpoint;
    std::string to;
    if (!ChooseReplyTarget(ReplyTo, GetPeerAddress(listener), endpoint, to)) return;
    // The delay spreads the answers of many targets to one Probe, but it is
    // spent on the one discovery thread: with requests already waiting the
    // answer goes at once, so a stream of requests cannot stall the thread.
    if (!DatagramWaiting(listener) && !DelayAnswer()) return;
    SendOnSender(failure, line, function, [&](soap* sender, const char* id) {
        return send(sender, endpoint.c_str(), id, to.c_str());
    });
}

void BeaconThread::OnProbe(soap* listener, const char* MessageID, const char* ReplyTo, const char* Types,
                           const char* Scopes, wsdd__ProbeMatchesType* matches) {
    if (listener == nullptr || matches == nullptr) return;
    ProbeQueryResult result(listener, matches);
    {
        std::lock_guard<std::mutex> lock(mObserverLock);
        for (const auto& observer : mObservers) observer->OnProbe(result, Types, Scopes);
    }
    if (matches->__sizeProbeMatch == 0) return;
    SendAnswer(listener, ReplyTo, "Send ProbeMatch failed with error", 61, "OnProbe",
               [&](soap* sender, const char* endpoint, const char* id, const char* to) {
                   return soap_wsdd_ProbeMatches(sender, endpoint, id, MessageID, to, matches);
               });
}

void BeaconThread::OnResolve(soap* listener, const char* MessageID, const char* ReplyTo,
                             const char* EndpointReference) {
    if (listener == nullptr) return;
    ResolveQueryResult result;
    {
        std::lock_guard<std::mutex> lock(mObserverLock);
        for (const auto& observer : mObservers) observer->OnResolve(result, EndpointReference);
    }
    if (result.EndpointReference() == nullptr) return;
    SendAnswer(listener, ReplyTo, "Send ResolveMatch failed with error", 100, "OnResolve",
               [&](soap* sender, const char* endpoint, const char* id, const char* to) {
                   return soap_wsdd_ResolveMatches(sender, endpoint, id, MessageID, to, result.EndpointReference(),
                                                   result.Types(), result.Scopes(), nullptr, result.XAddrs(),
                                                   result.MetadataVersion());
               });
}

}  // namespace ZelWsdd

// The runtime's WS-Discovery callbacks. Each listening context's user pointer
// is its discovery thread.

namespace {

ZelWsdd::BeaconThread* ThreadOf(struct soap* soap) {
    if (soap == nullptr || soap->user == nullptr) return nullptr;
    return dynamic_cast<ZelWsdd::BeaconThread*>(static_cast<ZelWsdd::WSDDBaseThread*>(soap->user));
}

}  // namespace

soap_wsdd_mode wsdd_event_Probe(struct soap* soap, const char* MessageID, const char* ReplyTo, const char* Types,
                                const char* Scopes, const char* /*MatchBy*/, struct wsdd__ProbeMatchesType* matches) {
    ZelWsdd::BeaconThread* thread = ThreadOf(soap);
    if (thread != nullptr && matches != nullptr) thread->OnProbe(soap, MessageID, ReplyTo, Types, Scopes, matches);
    return SOAP_WSDD_ADHOC;
}

soap_wsdd_mode wsdd_event_Resolve(struct soap* soap, const char* MessageID, const char* ReplyTo,
                                  const char* EndpointReference, struct wsdd__ResolveMatchType* /*match*/) {
    ZelWsdd::BeaconThread* thread = ThreadOf(soap);
    if (thread != nullptr) thread->OnResolve(soap, MessageID, ReplyTo, EndpointReference);
    return SOAP_WSDD_ADHOC;
}

// Announcements and answers of other services are of no interest.
void wsdd_event_Hello(struct soap*, unsigned int, const char*, unsigned int, const char*, const char*, const char*,
                      const char*, const char*, const char*, const char*, unsigned int) {}

void wsdd_event_Bye(struct soap*, unsigned int, const char*, unsigned int, const char*, const char*, const char*,
                    const char*, const char*, const char*, const char*, unsigned int*) {}

void wsdd_event_ProbeMatches(struct soap*, unsigned int, const char*, unsigned int, const char*, const char*,
                             struct wsdd__ProbeMatchesType*) {}

void wsdd_event_ResolveMatches(struct soap*, unsigned int, const char*, unsigned int, const char*, const char*,
                               struct wsdd__ResolveMatchType*) {}

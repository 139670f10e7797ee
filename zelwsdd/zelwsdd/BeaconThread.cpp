#include "zelwsdd/zelwsdd/BeaconThread.h"

#include <arpa/inet.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <random>
#include <sstream>

#include "wsddapi.h"
#include "libzellog/source/zel_log.h"
#include "lodestone/UniqueFd.h"
#include "zelwsdd/zelwsdd/QueryResults.h"

ZEL_LOG_SOURCE("zelwsdd/zelwsdd/BeaconThread")

namespace ZelWsdd {

namespace {

// The log's published positions of this file's records; each send failure's
// fault text follows at the next line.
enum PublishedLine : int {
    kLineProbeMatchFailed = 61,
    kLineResolveMatchFailed = 100,
    kLineHelloFailed = 151,
    kLineByeFailed = 175,
};

const char kModule[] = "BeaconThread";
const char kAnonymous[] = "http://www.w3.org/2005/08/addressing/anonymous";
// Upper bound of the answer delay (ms), as WS-Discovery's APP_MAX_DELAY.
const int kMaxAnswerDelay = 500;

void LogSendFailure(soap* sender, const char* text, int line, const char* function) {
    soap_print_fault(sender, stderr);
    std::ostringstream fault;
    soap_stream_fault(sender, fault);
    ZEL_LOG(2, sender->error, kModule, text, line, function);
    ZEL_LOG(2, sender->error, kModule, fault.str(), line + 1, function);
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
    const std::string id = NewRandomUuid();
    if (send(mpSender.get(), id.c_str()) != SOAP_OK) LogSendFailure(mpSender.get(), failure, line, function);
    ReleaseSenderMessage();
}

void BeaconThread::SendHello(const char* EndpointReference, const char* Types, const char* Scopes,
                             unsigned int MetadataVersion, const char* XAddrs) {
    if (!IsRunning()) return;
    SendOnSender(
        "Send Hello failed with error", kLineHelloFailed, "SendHello", [&](soap* sender, const char* id) {
            return soap_wsdd_Hello(sender, SOAP_WSDD_ADHOC, GetEndpoint().c_str(), id, nullptr,
                                   EndpointReference, Types, Scopes, nullptr, XAddrs, MetadataVersion);
        });
}

void BeaconThread::SendBye(const char* EndpointReference, const char* Types, const char* Scopes,
                           unsigned int MetadataVersion, const char* XAddrs) {
    SendOnSender("Send Bye failed with error", kLineByeFailed, "SendBye", [&](soap* sender, const char* id) {
        return soap_wsdd_Bye(sender, SOAP_WSDD_ADHOC, GetEndpoint().c_str(), id, EndpointReference, Types,
                             Scopes, nullptr, XAddrs, MetadataVersion);
    });
}

namespace {

// A numeric IP address and port; IPv4-mapped IPv6 addresses count as IPv4.
struct NumericAddress {
    int family = AF_UNSPEC;
    unsigned char bytes[16] = {};
    unsigned long port = 0;

    bool operator==(const NumericAddress& other) const {
        return family == other.family && port == other.port &&
               std::memcmp(bytes, other.bytes, family == AF_INET ? 4 : 16) == 0;
    }
};

// Parses a numeric host text (dotted IPv4 or IPv6, no brackets) and a port
// text. Never resolves a name: anything else is false.
bool ParseNumeric(const std::string& host, const std::string& port, NumericAddress& out) {
    if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos)
        return false;
    out.port = std::stoul(port);
    if (out.port == 0 || out.port > 65535) return false;
    if (inet_pton(AF_INET, host.c_str(), out.bytes) == 1) {
        out.family = AF_INET;
        return true;
    }
    in6_addr v6;
    if (inet_pton(AF_INET6, host.c_str(), &v6) != 1) return false;
    if (IN6_IS_ADDR_V4MAPPED(&v6)) {
        out.family = AF_INET;
        std::memcpy(out.bytes, &v6.s6_addr[12], 4);
    } else {
        out.family = AF_INET6;
        std::memcpy(out.bytes, &v6, 16);
    }
    return true;
}

// The limited broadcast, or a broadcast address of an interface: the system
// refuses to connect a socket without SO_BROADCAST to it.
bool IsBroadcast(const NumericAddress& address) {
    lodestone::UniqueFd probe(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (probe.Get() < 0) return true;  // cannot tell
    sockaddr_in to = {};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(address.port));
    std::memcpy(&to.sin_addr, address.bytes, 4);
    return ::connect(probe.Get(), reinterpret_cast<const sockaddr*>(&to), sizeof(to)) != 0 && errno == EACCES;
}

// One host: no group, no broadcast, not the unspecified address (which the
// system takes for this host). A forged source then cannot make one answer
// reach many hosts, nor a service of this host.
bool IsHostAddress(const NumericAddress& address) {
    if (address.family == AF_INET) {
        // 0.0.0.0/8, and 224.0.0.0/4 (groups) up to 255.255.255.255.
        if (address.bytes[0] == 0 || address.bytes[0] >= 224) return false;
        return !IsBroadcast(address);
    }
    in6_addr v6;
    std::memcpy(&v6, address.bytes, sizeof(v6));
    return !IN6_IS_ADDR_UNSPECIFIED(&v6) && !IN6_IS_ADDR_MULTICAST(&v6);
}

// "soap.udp://host:port" with an optional path; IPv6 hosts in brackets.
bool ParseUdpReplyTo(const char* replyTo, NumericAddress& out) {
    if (replyTo == nullptr || strncasecmp(replyTo, "soap.udp://", 11) != 0) return false;
    std::string rest(replyTo + 11);
    rest = rest.substr(0, rest.find('/'));
    std::string host;
    std::string port;
    if (!rest.empty() && rest[0] == '[') {
        const std::string::size_type close = rest.find(']');
        if (close == std::string::npos || close + 1 >= rest.size() || rest[close + 1] != ':') return false;
        host = rest.substr(1, close - 1);
        port = rest.substr(close + 2);
    } else {
        const std::string::size_type colon = rest.find(':');
        if (colon == std::string::npos) return false;
        host = rest.substr(0, colon);
        port = rest.substr(colon + 1);
    }
    return ParseNumeric(host, port, out);
}

}  // namespace

bool BeaconThread::ChooseReplyTarget(const char* ReplyTo, const std::string& peer, std::string& endpoint,
                                     std::string& to) {
    // The answer only ever goes back to the datagram's source: a ReplyTo
    // naming a host would block the discovery thread on a name lookup, and one
    // naming a third address would make us send to hosts that never asked.
    const std::string::size_type colon = peer.rfind(':');
    if (peer.empty() || colon == std::string::npos || colon == 0) return false;
    const std::string host = peer.substr(0, colon);
    const std::string port = peer.substr(colon + 1);
    NumericAddress source;
    if (!ParseNumeric(host, port, source) || !IsHostAddress(source)) return false;
    endpoint = "soap.udp://" + (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" + port;
    NumericAddress named;
    to = ParseUdpReplyTo(ReplyTo, named) && named == source ? ReplyTo : kAnonymous;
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
    const std::string peer = GetPeerAddress(listener);
    if (!ChooseReplyTarget(ReplyTo, peer, endpoint, to)) {
        ZEL_LOG(7, 0, kModule,
                "No answer to " + (peer.empty() ? std::string("an unknown source") : peer) +
                    ": not a host's address and port",
                __LINE__, function);
        return;
    }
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
    SendAnswer(listener, ReplyTo, "Send ProbeMatch failed with error", kLineProbeMatchFailed, "OnProbe",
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
    SendAnswer(listener, ReplyTo, "Send ResolveMatch failed with error", kLineResolveMatchFailed, "OnResolve",
               [&](soap* sender, const char* endpoint, const char* id, const char* to) {
                   return soap_wsdd_ResolveMatches(
                       sender, endpoint, id, MessageID, to, result.EndpointReference(), result.Types(),
                       result.Scopes(), nullptr, result.XAddrs(), result.MetadataVersion());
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

soap_wsdd_mode wsdd_event_Probe(struct soap* soap, const char* MessageID, const char* ReplyTo,
                                const char* Types, const char* Scopes, const char* /*MatchBy*/,
                                struct wsdd__ProbeMatchesType* matches) {
    ZelWsdd::BeaconThread* thread = ThreadOf(soap);
    if (thread != nullptr && matches != nullptr)
        thread->OnProbe(soap, MessageID, ReplyTo, Types, Scopes, matches);
    return SOAP_WSDD_ADHOC;
}

soap_wsdd_mode wsdd_event_Resolve(struct soap* soap, const char* MessageID, const char* ReplyTo,
                                  const char* EndpointReference, struct wsdd__ResolveMatchType* /*match*/) {
    ZelWsdd::BeaconThread* thread = ThreadOf(soap);
    if (thread != nullptr) thread->OnResolve(soap, MessageID, ReplyTo, EndpointReference);
    return SOAP_WSDD_ADHOC;
}

// Announcements and answers of other services are of no interest.
void wsdd_event_Hello(struct soap*, unsigned int, const char*, unsigned int, const char*, const char*,
                      const char*, const char*, const char*, const char*, const char*, unsigned int) {}

void wsdd_event_Bye(struct soap*, unsigned int, const char*, unsigned int, const char*, const char*,
                    const char*, const char*, const char*, const char*, const char*, unsigned int*) {}

void wsdd_event_ProbeMatches(struct soap*, unsigned int, const char*, unsigned int, const char*, const char*,
                             struct wsdd__ProbeMatchesType*) {}

void wsdd_event_ResolveMatches(struct soap*, unsigned int, const char*, unsigned int, const char*,
                               const char*, struct wsdd__ResolveMatchType*) {}

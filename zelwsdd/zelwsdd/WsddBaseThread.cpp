/*
 * Runs a discovery service on its own thread: a UDP multicast listener, an optional unicast
 * listener and one sending context made at construction. Start launches ThreadFunction, which
 * configures and binds the listeners, sets mRunning and calls OnStart. It then serves one datagram
 * per listener in each loop step until a stop is requested. Stop, JoinThread and the destructor
 * end the thread through mStopRequested, the condition variable and boost interruption. Separate
 * mutexes guard the sender (mSenderLock), the error text (mErrorLock) and the stop flag together
 * with the moment mRunning is set (mStateLock).
 */
#include "zelwsdd/zelwsdd/WsddBaseThread.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>
#include <uuid/uuid.h>

#include <cstdio>
#include <sstream>
#include <stdexcept>
#include <utility>
#include <thread>

#include "lodestone/Network.h"
#include "soapplugins/env/SoapContext.h"
#include "soapplugins/logging_zelcore.h"
#include "wsddapi.h"
#include "libzellog/source/zel_log.h"
#include "zelwsdd/zelwsdd/DiscoveryTransport.h"

// The discovery namespace table; this is the only file of libbeacon that
// includes it.
#include "env.nsmap"

ZEL_LOG_SOURCE("zelwsdd/zelwsdd/WsddBaseThread")

namespace ZelWsdd {

namespace {

// The log's published positions of this file's records.
enum PublishedLine : int {
    kLineNoAddress = 117,
    kLineDetached = 149,
    kLineSenderInterface = 181,
    kLineSenderNoLogging = 194,
    kLineThreadException = 313,
    kLineThreadUnknownException = 318,
    kLineNoMulticast = 331,
    kLineNoUnicast = 336,
    kLineMulticastListenFailed = 356,
    kLineMulticastListenFault = 357,
    kLineUnicastListenFailed = 371,
    kLineUnicastListenFault = 372,
    kLineBindingMulticast = 408,
    kLineMulticastBindFailed = 419,
    kLineInterfaceFound = 454,
    kLineNoInterface = 461,
    kLineNoDefaultRoute = 462,
    kLineMembershipInterface = 465,
    kLineMembershipGroup = 468,
    kLineJoinFailed = 523,
    kLineMulticastBound = 539,
    kLineBindingUnicast = 555,
    kLineUnicastBindFailed = 571,
    kLineNoListenPort = 588,
    kLineUnicastBound = 600,
    kLineNoContext = 608,
    kLineMaxKeepAlive = 629,
    kLineIoTimeout = 637,
    kLineServerNoLogging = 692,
};

// UDP transport, plain XML without HTTP, UTF-8 strings.
const soap_mode kUdpMode = SOAP_IO_UDP | SOAP_ENC_PLAIN | SOAP_C_UTFSTRING;

// The sending context's connect/send/receive limit (seconds): a send must
// never hold the sender lock for long.
const int kSenderTimeout = 2;

// The buffer starts empty, so a failing inet_ntop yields an empty string; an s_addr of 0 prints as
// 0.0.0.0.
std::string DottedAddress(in_addr address) {
    char text[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &address, text, sizeof(text));
    return text;
}

// The fault as the runtime prints it to a stream (several lines).
std::string FaultText(soap* ctx) {
    std::ostringstream out;
    soap_stream_fault(ctx, out);
    return out.str();
}

// The fault's reason in one line.
std::string FaultString(soap* ctx) {
    // When no fault code is set yet, soap_set_fault fills one from ctx->error, so a bare error
    // code still gets a reason; if the runtime gives none either, error 12 reads as "error 12".
    if (*soap_faultcode(ctx) == nullptr) soap_set_fault(ctx);
    const char* reason = soap_fault_string(ctx);
    return reason != nullptr ? reason : "error " + std::to_string(ctx->error);
}

// Resolves a name or dotted address to its first IPv4 result; *out is written only on success, so
// a failed lookup leaves the caller's value as it was.
bool GetIPAddressFromString(const std::string& address, in_addr* out) {
    addrinfo hints = {};
    hints.ai_family = AF_INET;
    addrinfo* result = nullptr;
    int rc = getaddrinfo(address.c_str(), nullptr, &hints, &result);
    if (rc != 0 || result == nullptr) {
        ZEL_LOG(3, rc, "WSDDBaseThread : GetIPAddressFromString", "Failed to get address " + address,
                kLineNoAddress, "GetIPAddressFromString");
        return false;
    }
    *out = reinterpret_cast<const sockaddr_in*>(result->ai_addr)->sin_addr;
    freeaddrinfo(result);
    return true;
}

}  // namespace

const char* const WSDDBaseThread::kMulticastGroup = "239.255.255.250";

// The sender exists from construction on, before any Start. The negative listen timeout is read by
// the runtime as microseconds (100 ms), and the multicast interface stays 0 until CreateSender
// resolves mAddress.
WSDDBaseThread::WSDDBaseThread(const std::string& address, bool unicast, std::uint16_t port,
                               std::uint16_t multicastPort)
    : mAddress(address), mEndpoint(MakeUdpEndpoint(kMulticastGroup, multicastPort)), mPort(port),
      mMulticastPort(multicastPort), mMaxKeepAlive(5), mIoTimeout(0), mListenTimeout(-100000),
      mSoapLogging(false), mRunning(false), mUnicast(unicast), mStopRequested(false) {
    mMulticastInterface.s_addr = 0;
    CreateSender();
}

// The thread goes first because BindUnicast writes to the sender under mSenderLock; the sender is
// then released under that lock against concurrent callers such as GenerateUUID.
WSDDBaseThread::~WSDDBaseThread() {
    StopThreadForDestruction();
    std::lock_guard<std::mutex> lock(mSenderLock);
    mpSender.reset();
}

std::string WSDDBaseThread::MakeUdpEndpoint(const char* group, std::uint16_t port) {
    if (group == nullptr) return std::string();
    return std::string("soap.udp://") + group + ":" + std::to_string(port);
}

// Formats the current datagram's source numerically as host:port; returns an empty string when
// getnameinfo fails, for instance when the result does not fit the buffers.
std::string WSDDBaseThread::GetPeerAddress(const soap* listener) {
    char host[64];
    char service[8];
    if (getnameinfo(&listener->peer.addr, static_cast<socklen_t>(listener->peerlen), host, sizeof(host),
                    service, sizeof(service), NI_NUMERICHOST | NI_NUMERICSERV) != 0) {
        return std::string();
    }
    return std::string(host) + ":" + service;
}

void WSDDBaseThread::CreateSender() {
    std::lock_guard<std::mutex> lock(mSenderLock);
    // A second call keeps the existing sender.
    if (mpSender != nullptr) return;
    zelsoap::ContextPtr sender(soap_new1(kUdpMode));
    // A sender that could talk other than SOAP-over-UDP is no sender.
    if (!sender || soap_register_plugin(sender.get(), RegisterSenderTransport) != SOAP_OK) return;
    // The sender is stored only once the transport plugin is in place, so mpSender is either null
    // or limited to soap.udp endpoints.
    mpSender = std::move(sender);
    soap_set_namespaces(mpSender.get(), env_namespaces);
    soap_register_plugin(mpSender.get(), soap_wsa);
    mpSender->connect_flags = SO_BROADCAST;
    // These timeouts are positive and therefore in seconds; SO_BROADCAST is applied to the
    // sender's socket when it connects.
    mpSender->connect_timeout = kSenderTimeout;
    mpSender->send_timeout = kSenderTimeout;
    mpSender->recv_timeout = kSenderTimeout;

    // An empty address, or one that does not resolve, leaves the interface at 0, which the log
    // shows as 0.0.0.0.
    mMulticastInterface.s_addr = 0;
    if (!mAddress.empty()) GetIPAddressFromString(mAddress, &mMulticastInterface);
    ZEL_LOG(3, static_cast<int>(mMulticastInterface.s_addr), "WSDDBaseThread : CreateSender",
            "multicast_if " + DottedAddress(mMulticastInterface), kLineSenderInterface, "CreateSender");
    // The context holds a pointer into this object rather than a copy, so mMulticastInterface must
    // stay alive and in place for as long as the sender.
    mpSender->ipv4_multicast_if = reinterpret_cast<char*>(&mMulticastInterface);
    mpSender->bind_flags = SO_REUSEADDR;
    mpSender->version = 1;
    // A logging plugin that fails is only reported; the sender works without it.
    if (mSoapLogging && soap_register_plugin(mpSender.get(), logging) != SOAP_OK) {
        ZEL_LOG(2, 0, "WSDDBaseThread : CreateSender", "Failed to register Logging Plugin",
                kLineSenderNoLogging, "CreateSender");
        soap_print_fault(mpSender.get(), stderr);
    }
}

// Frees the sender's per-message data and closes its socket so the next message starts clean; it
// takes no lock itself, so it must run while mSenderLock is held.
void WSDDBaseThread::ReleaseSenderMessage() {
    soap_destroy(mpSender.get());
    soap_end(mpSender.get());
    soap_closesock(mpSender.get());
}

bool WSDDBaseThread::HasSender() const {
    std::lock_guard<std::mutex> lock(mSenderLock);
    return mpSender != nullptr;
}

// Empty when no sender exists, matching HasSender, although the identity itself does not use the
// sender.
std::string WSDDBaseThread::GenerateUUID() const {
    std::lock_guard<std::mutex> lock(mSenderLock);
    if (mpSender == nullptr) return std::string();
    return NewRandomUuid();
}

std::string WSDDBaseThread::NewRandomUuid() {
    // The runtime's own generator varies only in its clock-based first group:
    // two devices started in the same microsecond would share an identity.
    uuid_t uuid;
    uuid_generate_random(uuid);
    // Thirty-six lowercase characters plus the terminator, giving "urn:uuid:" followed by the
    // canonical form.
    char text[37];
    uuid_unparse_lower(uuid, text);
    return std::string("urn:uuid:") + text;
}

// An empty text means no error: Start and ThreadFunction clear it by setting it empty, and
// HasError tests for emptiness.
void WSDDBaseThread::SetError(const std::string& text) {
    std::lock_guard<std::mutex> lock(mErrorLock);
    mErrorText = text;
}

bool WSDDBaseThread::HasError() const {
    std::lock_guard<std::mutex> lock(mErrorLock);
    return !mErrorText.empty();
}

std::string WSDDBaseThread::GetErrorString() const {
    std::lock_guard<std::mutex> lock(mErrorLock);
    return mErrorText;
}

// Returns false while running; otherwise returns true once a thread exists, which does not yet
// mean the sockets are bound (see WaitForThreadRunning).
bool WSDDBaseThread::Start() {
    if (mRunning) return false;
    // A thread that ended by itself, or one still binding, goes first: a
    // replaced thread must never outlive its object.
    JoinThread();
    // Both are reset before the thread starts, so an old error cannot end WaitForThreadRunning
    // early and a leftover stop flag cannot end the new run at once.
    SetError(std::string());
    mStopRequested = false;
    try {
        // Failing to create a thread throws; that failure is reported as false.
        mThread = boost::thread(&WSDDBaseThread::ThreadFunction, this);
    } catch (const std::exception&) {
        return false;
    }
    return mThread.joinable();
}

void WSDDBaseThread::RequestStop() {
    {
        // Setting the flag under the same lock that WaitForStop waits on means no waiter can miss
        // this notification between testing the predicate and sleeping.
        std::lock_guard<std::mutex> lock(mStateLock);
        mStopRequested = true;
    }
    mStopSignal.notify_all();
}

// Returns true as soon as a stop is requested and false if d runs out first, so it serves as a
// sleep that a stop can end.
bool WSDDBaseThread::WaitForStop(std::chrono::milliseconds d) {
    std::unique_lock<std::mutex> lock(mStateLock);
    return mStopSignal.wait_for(lock, d, [this] { return mStopRequested.load(); });
}

void WSDDBaseThread::JoinThread() {
    if (!mThread.joinable()) return;
    RequestStop();
    // Interruption wakes the thread at its boost interruption points, and the flag ends the serve
    // loop at its next check.
    mThread.interrupt();
    mThread.join();
}

// Returns true only when the thread had announced running and was joined. Reading mRunning under
// mStateLock pairs with RunSOAPServer: either the thread sees the stop and never calls OnStart, or
// it has set mRunning and OnStop runs here.
bool WSDDBaseThread::Stop() {
    bool wasRunning;
    {
        std::lock_guard<std::mutex> lock(mStateLock);
        mStopRequested = true;
        wasRunning = mRunning;
    }
    mStopSignal.notify_all();
    bool joined = false;
    try {
        // OnStop runs on the calling thread before the join, while the discovery thread may still
        // be serving.
        if (wasRunning) OnStop();
        if (mThread.joinable()) {
            // Joining from the discovery thread itself, for example from an observer, would
            // deadlock; the throw ends in the catch below, which yields false and leaves the
            // thread joinable.
            if (mThread.get_id() == boost::this_thread::get_id()) {
                throw std::runtime_error("the discovery thread cannot join itself");
            }
            mThread.interrupt();
            mThread.join();
            joined = wasRunning;
        }
    } catch (...) {
        joined = false;
    }
    mRunning = false;
    return joined;
}

// Unlike Stop, this never calls OnStop and lets no exception out. A thread it cannot join, because
// it is the current thread or because join fails, is detached and logged so destruction can go on.
void WSDDBaseThread::StopThreadForDestruction() {
    if (!mThread.joinable()) return;
    RequestStop();
    bool stopped = false;
    if (mThread.get_id() != boost::this_thread::get_id()) {
        try {
            mThread.interrupt();
            mThread.join();
            stopped = true;
        } catch (...) {
        }
    }
    if (!stopped) {
        ZEL_LOG(1, 0, "WSDDBaseThread::~WSDDBaseThread()", "Unable to stop thread! Detaching.", kLineDetached,
                "~WSDDBaseThread");
        mThread.detach();
    }
    mRunning = false;
}

// Polls every 25 ms against fixed deadlines from t0, so sleep overruns do not add up. With ms=100
// it sleeps at most four times (waited 0, 25, 50, 75) and then returns mRunning; with ms=0 it
// returns at once. It also stops early once the thread has recorded an error.
bool WSDDBaseThread::WaitForThreadRunning(unsigned int ms) const {
    const auto t0 = std::chrono::steady_clock::now();
    unsigned int waited = 0;
    while (!mRunning) {
        if (HasError()) break;
        if (waited >= ms) break;
        std::this_thread::sleep_until(t0 + std::chrono::milliseconds(25) * (waited / 25 + 1));
        waited += 25;
    }
    return mRunning;
}

void WSDDBaseThread::ThreadFunction() {
    SetError(std::string());
    // These contexts belong to this run only; the unicast one is made even without mUnicast but is
    // then neither configured nor bound.
    const zelsoap::ContextPtr multicast(soap_new());
    const zelsoap::ContextPtr unicast(soap_new());
    try {
        ConfigureSOAPServer(multicast.get());
        if (mUnicast) ConfigureSOAPServer(unicast.get());
        // A stop that arrives during configuration ends the run here, before any bind; the empty
        // thread_interrupted catch treats this as a normal end.
        boost::this_thread::interruption_point();
        RunSOAPServer(multicast.get(), unicast.get());
    } catch (const boost::thread_interrupted&) {
    } catch (const std::exception& e) {
        ZEL_LOG(1, 0, "WSDDBaseThread : ThreadFunction",
                std::string("Thread stopped; caught exception '") + e.what() + "'", kLineThreadException,
                "ThreadFunction");
    } catch (...) {
        ZEL_LOG(1, 0, "WSDDBaseThread : ThreadFunction", "Thread stopped; caught unknown exception",
                kLineThreadUnknownException, "ThreadFunction");
    }
}

void WSDDBaseThread::ConfigureSOAPServer(soap* listener) {
    static const char kModule[] = "WSDDBaseThread : ConfigureSOAPServer";
    if (listener == nullptr) {
        ZEL_LOG(1, 0, kModule, "pSoap == 0", kLineNoContext, "ConfigureSOAPServer");
        return;
    }
    // The runtime options here are the UDP mode plus SOAP_XML_IGNORENS.
    soap_set_mode(listener, kUdpMode | SOAP_XML_IGNORENS);
    // Lets code that holds only the context reach this object.
    listener->user = this;
    // ServeOneDatagram replaces this value on every pass.
    listener->accept_timeout = mListenTimeout;
    soap_set_namespaces(listener, env_namespaces);
    soap_register_plugin(listener, soap_wsa);
    if (soap_register_plugin(listener, RegisterListenerTransport) != SOAP_OK) {
        // Without it one datagram could end the service: do not serve.
        throw std::runtime_error("listener transport plugin not registered");
    }
    // A zero setting keeps the runtime's default for keep-alive, and likewise for the I/O timeouts
    // below.
    if (mMaxKeepAlive != 0) {
        listener->max_keep_alive = static_cast<int>(mMaxKeepAlive);
        ZEL_LOG(5, static_cast<int>(mMaxKeepAlive), kModule, "SOAP server config: max keep alive",
                kLineMaxKeepAlive, "ConfigureSOAPServer");
    }
    if (mIoTimeout != 0) {
        listener->recv_timeout = mIoTimeout;
        listener->send_timeout = mIoTimeout;
        ZEL_LOG(5, mIoTimeout, kModule, "SOAP server config: I/O timeout", kLineIoTimeout,
                "ConfigureSOAPServer");
    }
    // These calls add flags to the modes set above; RunSOAPServer snapshots the result and
    // restores it before each datagram.
    soap_set_imode(listener, SOAP_XML_STRICT | SOAP_C_UTFSTRING);
    soap_set_omode(listener, SOAP_IO_STORE | SOAP_XML_STRICT | SOAP_XML_CANONICAL | SOAP_C_UTFSTRING);
    if (mSoapLogging && soap_register_plugin(listener, logging) != SOAP_OK) {
        ZEL_LOG(2, 0, kModule, "Failed to register Logging Plugin", kLineServerNoLogging,
                "ConfigureSOAPServer");
        soap_print_fault(listener, stderr);
    }
}

// If a bind fails, the method returns without setting mRunning; a failed socket bind or group join
// is recorded with SetError, which WaitForThreadRunning and GetErrorString read.
void WSDDBaseThread::RunSOAPServer(soap* multicastListener, soap* unicastListener) {
    static const char kModule[] = "WSDDBaseThread : RunSOAPServer";
    if (!BindMulticast(multicastListener)) {
        ZEL_LOG(1, 0, kModule, "BindMulticast failed", kLineNoMulticast, "RunSOAPServer");
        return;
    }
    if (mUnicast && !BindUnicast(unicastListener)) {
        ZEL_LOG(1, 0, kModule, "BindUnicast failed", kLineNoUnicast, "RunSOAPServer");
        return;
    }
    {
        // A Stop that came while binding wins: nothing is announced.
        std::lock_guard<std::mutex> lock(mStateLock);
        if (mStopRequested) return;
        mRunning = true;
    }
    OnStart();

    const ListenerModes multicastModes = {multicastListener->imode, multicastListener->omode};
    // These values are read only when mUnicast is set, and then BindUnicast has already rejected a
    // null context.
    const ListenerModes unicastModes = {unicastListener != nullptr ? unicastListener->imode : 0,
                                        unicastListener != nullptr ? unicastListener->omode : 0};
    // The listen timeout is split so that one step with two listeners lasts about as long as with
    // one: -100000 (100 ms) becomes -50000, that is 50 ms each, and a positive 10 s becomes 5 s
    // each.
    const int pass = mUnicast ? mListenTimeout / 2 : static_cast<int>(mListenTimeout);
    // One datagram per step, so that a steady stream of requests cannot keep
    // the loop from seeing a stop.
    while (!mStopRequested) {
        ServeOneDatagram(multicastListener, multicastModes, pass, "Multicast listen failed with error",
                         kLineMulticastListenFailed, kLineMulticastListenFault);
        if (mUnicast && !mStopRequested) {
            ServeOneDatagram(unicastListener, unicastModes, pass, "Unicast listen failed with error",
                             kLineUnicastListenFailed, kLineUnicastListenFault);
        }
        OnIdle();
        boost::this_thread::interruption_point();
    }
}

// line1 and line2 are the published positions of the two failure records.
void WSDDBaseThread::ServeOneDatagram(soap* listener, const ListenerModes& modes, int timeout,
                                      const char* failureText, int line1, int line2) {
    // A request can leave the context switched to another transport (an
    // attempted connection to a ReplyTo clears UDP): each datagram starts
    // from the configured modes.
    listener->imode = modes.imode;
    listener->omode = modes.omode;
    // The same per-pass timeout bounds both the wait and the read, and it replaces the
    // recv_timeout that ConfigureSOAPServer set.
    listener->accept_timeout = timeout;
    listener->recv_timeout = timeout;
    // The listener plugin takes a new datagram only after this call.
    BeginDatagram(listener);
    int error = SOAP_OK;
    std::string refusal;
    // When either step fails, the reason is left in listener->error; a pass that receives nothing
    // ends here with errnum 0.
    if (!soap_valid_socket(soap_accept(listener)) || soap_begin_serve(listener)) {
        error = listener->error;
    } else if (listener->version != 1 && listener->version != 2) {
        // No envelope, or one whose namespace only matches the namespace
        // table's pattern "http://www.w3.org/*/soap-envelope": not SOAP.
        error = SOAP_VERSIONMISMATCH;
        refusal = "not a SOAP 1.1 or SOAP 1.2 envelope";
    } else {
        // With keep_alive at 0, the serve call handles this one message and returns instead of
        // waiting for another.
        listener->keep_alive = 0;
        if (soap_wsdd_serve_request(listener) != SOAP_OK) error = listener->error;
    }
    // A pass that ends by time-out, or a datagram that is not a request we
    // serve, leaves errnum 0: nothing to report as a failure, and no fault
    // goes back. A datagram left unanswered gets a debug record.
    const int errnum = listener->errnum;
    // A nonzero errnum marks a socket-level failure, which is printed and logged, with the full
    // fault text in the second record.
    if (error != SOAP_OK && errnum != 0) {
        soap_print_fault(listener, stderr);
        ZEL_LOG(2, errnum, "WSDDBaseThread : RunSOAPServer", failureText, line1, "RunSOAPServer");
        ZEL_LOG(2, errnum, "WSDDBaseThread : RunSOAPServer", FaultText(listener), line2, "RunSOAPServer");
    } else if (error != SOAP_OK && DatagramTaken(listener)) {
        // Reasons are taken in order: this function's own version refusal, then the transport
        // plugin's, then the runtime's fault string.
        if (refusal.empty()) refusal = DatagramRefusal(listener);
        if (refusal.empty()) refusal = FaultString(listener);
        ZEL_LOG(7, 0, "WSDDBaseThread : RunSOAPServer",
                "No answer to " + GetPeerAddress(listener) + ": " + refusal, __LINE__, "RunSOAPServer");
    }
    // This frees the message's data, including the texts ProbeQueryResult copied into this
    // context, so every answer must be sent before this point.
    soap_destroy(listener);
    soap_end(listener);
    // A socket that fails at once must not turn the loop into a busy one.
    if (error != SOAP_OK && errnum != 0) {
        // Sleeps one pass unless a stop ends it early: a negative timeout is in microseconds, so
        // -50000 waits 50 ms, and a positive one is in seconds, so 5 waits 5000 ms.
        WaitForStop(std::chrono::milliseconds(timeout < 0 ? -timeout / 1000 : timeout * 1000));
    }
}

// Binds to any local address on kDiscoveryPort, then joins the group on the interface whose
// address equals mAddress.
bool WSDDBaseThread::BindMulticast(soap* listener) {
    static const char kModule[] = "WSDDBaseThread : BindMulticast";
    if (listener == nullptr) return false;
    listener->socket_flags = MSG_NOSIGNAL;
    listener->bind_flags = SO_REUSEADDR;
    ZEL_LOG(5, 0, kModule,
            "Binding multicast listening socket to " + mAddress + ":" + std::to_string(kDiscoveryPort),
            kLineBindingMulticast, "BindMulticast");
    if (!soap_valid_socket(soap_bind(listener, nullptr, kDiscoveryPort, 100))) {
        soap_print_fault(listener, stderr);
        ZEL_LOG(1, listener->error, kModule, "Socket bind failed with error code", kLineMulticastBindFailed,
                "BindMulticast");
        SetError("Multicast socket bind failed with error code " + FaultText(listener));
        return false;
    }

    // Zero-initialised so that, when no interface matches, index 0 and address 0 let the kernel
    // choose the interface from its routing table, hence the default-route hint.
    ip_mreqn request = {};
    const lodestone::network::IP wanted(mAddress);
    const lodestone::network::NetworkInterfacesInfo interfaces;
    for (const lodestone::network::NetworkInterface& candidate : interfaces.getList()) {
        if (candidate.address == wanted) {
            request.imr_ifindex = candidate.index;
            request.imr_address.s_addr = inet_addr(candidate.address.getChar());
            ZEL_LOG(5, 0, kModule, "Using network interface \"" + candidate.name + "\".", kLineInterfaceFound,
                    "BindMulticast");
            break;
        }
    }
    if (request.imr_ifindex < 1) {
        ZEL_LOG(5, 0, kModule, "Couldn't find interface for address " + mAddress + ", will use ANY instead.",
                kLineNoInterface, "BindMulticast");
        ZEL_LOG(5, 0, kModule, "Please make sure your system has a default route!", kLineNoDefaultRoute,
                "BindMulticast");
    }
    ZEL_LOG(3, static_cast<int>(request.imr_address.s_addr), kModule,
            "multicast_if " + DottedAddress(request.imr_address), kLineMembershipInterface, "BindMulticast");
    request.imr_multiaddr.s_addr = inet_addr(kMulticastGroup);
    ZEL_LOG(3, static_cast<int>(request.imr_multiaddr.s_addr), kModule,
            "imr_multiaddr " + DottedAddress(request.imr_multiaddr), kLineMembershipGroup, "BindMulticast");

    if (setsockopt(listener->master, IPPROTO_IP, IP_ADD_MEMBERSHIP, &request, sizeof(request)) == 0) {
        ZEL_LOG(5, 0, kModule, "Socket bound successfully", kLineMulticastBound, "BindMulticast");
        return true;
    }
    // errno is saved at once, before the logging calls can overwrite it.
    const int error = errno;
    ZEL_LOG(1, error, kModule, "Socket join mutlicast group failed with error", kLineJoinFailed,
            "BindMulticast");
    SetError("Socket join mutlicast group failed with error code " + std::to_string(error));
    return false;
}

// Binds on mPort at any local address; a port of 0 lets the system choose one, which is then read
// back.
bool WSDDBaseThread::BindUnicast(soap* listener) {
    static const char kModule[] = "WSDDBaseThread : BindUnicast";
    if (listener == nullptr) return false;
    listener->socket_flags = MSG_NOSIGNAL;
    listener->bind_flags = SO_REUSEADDR;
    ZEL_LOG(5, 0, kModule, "Binding listening socket to " + mAddress + ":" + std::to_string(mPort),
            kLineBindingUnicast, "BindUnicast");
    if (!soap_valid_socket(soap_bind(listener, nullptr, mPort, 100))) {
        soap_print_fault(listener, stderr);
        ZEL_LOG(1, listener->error, kModule, "Socket bind failed with error code", kLineUnicastBindFailed,
                "BindUnicast");
        SetError("Unicast socket bind failed with error code " + FaultText(listener));
        return false;
    }
    if (mPort == 0) {
        sockaddr_storage bound = {};
        socklen_t length = sizeof(bound);
        if (getsockname(listener->master, reinterpret_cast<sockaddr*>(&bound), &length) != 0) {
            ZEL_LOG(1, listener->error, kModule, "Failed to determine listen port", kLineNoListenPort,
                    "BindUnicast");
            return false;
        }
        // Both address families are handled, since the bound socket may be IPv6.
        const std::uint16_t port = bound.ss_family == AF_INET6
                                       ? ntohs(reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port)
                                       : ntohs(reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
        // The real port replaces 0 in mPort and in the sender; the sender is written under
        // mSenderLock because other threads reach it through that lock.
        mPort = port;
        std::lock_guard<std::mutex> lock(mSenderLock);
        if (mpSender != nullptr) mpSender->port = port;
    }
    ZEL_LOG(5, 0, kModule, "Socket bound successfully", kLineUnicastBound, "BindUnicast");
    return true;
}

}  // namespace ZelWsdd

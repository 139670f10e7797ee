#include "zelmaintenance/service/MaintenanceWorker.h"

#include <QString>
#include <QThread>

#include <arpa/inet.h>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <malloc.h>
#include <map>
#include <netinet/in.h>
#include <optional>
#include <pthread.h>
#include <sstream>
#include <sys/socket.h>
#include <thread>
#include <vector>
#include <unistd.h>

#include "zelmaintenance/CommandStatus.h"
#include "zelmaintenance/service/HeldMemory.h"
#include "zelmaintenance/service/HttpGetHandler.h"
#include "zelmaintenance/service/MaintenanceSoapService.h"
#include "zelmaintenance/service/RequestJob.h"
#include "zelmaintenance/service/RequestReader.h"
#include "zelmaintenance/service/WebserviceMethodsCommon.h"
#include "httpget.h"
#include "zelmaintenance/wsstreaming/WebserviceStreamingFunctions.h"
#include "libzellog/source/zel_log.h"

ZEL_LOG_SOURCE("MaintenanceWorker")

namespace zelmaintenance {

namespace {

// The log's published positions of this file's records.
enum PublishedLine : int {
    kLineStarted = 55,
    kLineEnded = 60,
    kLineAcceptRetry = 80,
    kLineAcceptEnded = 83,
    kLineAccepted = 91,
    kLineNoCopy = 98,
    kLineNoHttpGet = 203,
    kLineListenFailed = 243,
    kLineListening = 247,
    kLineBeginFailed = 274,
    kLineNoMethod = 284,
    kLineFault = 294,
    kLineJobsFailed = 303,
};

// Requests being served, and a listening context whose loop ended while some
// still ran (they share its plugin data): the last request frees it.
std::mutex gRequestsMutex;
int gActiveRequests = 0;
std::vector<struct soap*> gOrphanListeners;
// Open connections per client address (guarded by gRequestsMutex).
std::map<std::string, int> gClientConnections;

std::atomic<long long> gRequestDeadlineMs{MaintenanceWorker::kRequestDeadlineSeconds * 1000LL};

enum class eAdmission { admitted, server_full, client_full };

// Takes a place for a new connection: one of the requests served at once,
// and one of its client address's.
eAdmission AdmitClient(const std::string& peer) {
    std::lock_guard<std::mutex> lock(gRequestsMutex);
    if (gActiveRequests >= MaintenanceWorker::kMaxRequests) return eAdmission::server_full;
    int& count = gClientConnections[peer];
    if (count >= MaintenanceWorker::kMaxConnectionsPerClient) return eAdmission::client_full;
    ++count;
    ++gActiveRequests;
    return eAdmission::admitted;
}

void ReleaseClient(const std::string& peer) {
    std::lock_guard<std::mutex> lock(gRequestsMutex);
    auto it = gClientConnections.find(peer);
    if (it != gClientConnections.end() && --it->second <= 0) gClientConnections.erase(it);
}

// How far what the allocations hold must have moved since the last idle
// record for the next one: quick requests one after the other leave the
// service idle after nearly each, and a record each time would push the
// records operators read out of the ring.
constexpr unsigned long long kIdleRecordStep = 256ULL << 10;

// Logs what the allocations hold at an idle moment, the first time and when
// it moved by kIdleRecordStep since the last record. One at a time, so that
// the latest record holds the latest figure logged.
void LogIdleFigure() {
    static std::mutex mutex;
    static std::optional<unsigned long long> logged;
    std::lock_guard<std::mutex> lock(mutex);
    const unsigned long long allocated = AllocatedBytes();
    if (logged && (allocated > *logged ? allocated - *logged : *logged - allocated) < kIdleRecordStep) return;
    logged = allocated;
    ZEL_LOG(7, 0, "webservice : request", "Idle, " + std::to_string(allocated) + " bytes allocated", __LINE__,
            "process_request");
}

// Ends a request's count. After a burst the C library keeps memory its
// threads freed: the request that leaves the service idle hands it back, and
// logs what the service still holds when that moved, which after a burst is
// what it held before unless something leaked (the process's size also
// counts what the allocator keeps for later).
void RequestEnded() {
    std::vector<struct soap*> orphans;
    bool idle = false;
    {
        std::lock_guard<std::mutex> lock(gRequestsMutex);
        if (--gActiveRequests == 0) {
            orphans.swap(gOrphanListeners);
            idle = true;
        }
    }
    for (struct soap* orphan : orphans) zelsoap::FreeContext(orphan);
    if (!idle) return;
    ::malloc_trim(0);
    LogIdleFigure();
}

int ActiveCount() {
    std::lock_guard<std::mutex> lock(gRequestsMutex);
    return gActiveRequests;
}

ServiceService* DefaultServiceFactory(struct soap* ctx) { return new MaintenanceSoapService(ctx); }
std::atomic<MaintenanceWorker::ServiceFactory> gServiceFactory{DefaultServiceFactory};

std::string Dotted(unsigned long ip) {
    std::ostringstream out;
    out << ((ip >> 24) & 0xFF) << '.' << ((ip >> 16) & 0xFF) << '.' << ((ip >> 8) & 0xFF) << '.'
        << (ip & 0xFF);
    return out.str();
}

int LocalPort(SOAP_SOCKET fd) {
    sockaddr_storage address{};
    socklen_t length = sizeof(address);
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
    if (address.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port);
    if (address.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&address)->sin6_port);
    return 0;
}

// Counts a request from thread start to the very end of its clean-up.
class ActiveRequest {
public:
    explicit ActiveRequest(const std::string& peer) : mPeer(peer) {}
    ~ActiveRequest() {
        ReleaseClient(mPeer);
        RequestEnded();
    }

private:
    std::string mPeer;
};

// An exception escaping an operation would end the whole process: it becomes
// a receiver fault of this request instead.
int Dispatch(ServiceService& service, struct soap* ctx) {
    const char* what = nullptr;
    try {
        return service.dispatch();
    } catch (const std::exception& e) {
        what = e.what();
        ZEL_LOG(1, 0, "webservice : request", std::string("Operation failed with an exception: ") + what,
                __LINE__, "process_request");
    } catch (...) {
        ZEL_LOG(1, 0, "webservice : request", "Operation failed with an unknown exception", __LINE__,
                "process_request");
    }
    soap_clr_dime(ctx);
    return ReportCommandFailure(RequestJob(ctx), "zelmaintenance::ServiceService internal error.", ctx,
                                false);
}

// A request that could not be read whole: a bare HTTP status, or nothing for
// a connection that never sent a byte.
void AnswerUnread(struct soap* ctx, unsigned long long n, RequestReader::eResult got,
                  const RequestReader& reader) {
    int status = 0;
    const char* why = "";
    switch (got) {
        case RequestReader::eResult::closed_empty:
            // Connected and closed without a request (a port probe):
            // nothing to answer and no job to touch.
            ZEL_LOG(7, 0, "webservice : request", "Thread " + std::to_string(n) + " closed without a request",
                    __LINE__, "process_request");
            return;
        case RequestReader::eResult::timed_out:
            status = 408;
            why = "not received in time";
            break;
        case RequestReader::eResult::too_large:
            status = 413;
            why = "too large";
            break;
        case RequestReader::eResult::malformed:
            status = 400;
            why = "malformed";
            break;
        default:
            // The connection failed or the client stopped sending and closed.
            status = reader.ReceivedAnything() ? 400 : 0;
            why = "cut short by the client";
            break;
    }
    ZEL_LOG(2, 0, "webservice : request",
            "Thread " + std::to_string(n) + " request " + why +
                (reader.Why().empty() ? std::string() : " (" + reader.Why() + ")") +
                (status ? ": answered " + std::to_string(status) : std::string()),
            __LINE__, "process_request");
    if (status) RequestReader::SendStatus(ctx->socket, status, std::chrono::seconds(1));
}

// Answers written before the runtime read the request's head: an HTTP/1.0
// client cannot read chunks, so the answer goes out whole, with its length.
void AnswerAsTheClientReads(struct soap* ctx, const RequestReader& reader) {
    if (reader.Head().version == "HTTP/1.0") ctx->omode = (ctx->omode & ~SOAP_IO) | SOAP_IO_STORE;
}

// Answers a request that was read whole but is no SOAP message this service
// can parse (`why` it was refused before parsing, when it was): a sender
// fault, in the request's own SOAP version.
void SendUnreadableFault(struct soap* ctx, const RequestReader& reader,
                         const std::string& why = std::string()) {
    AnswerAsTheClientReads(ctx, reader);
    soap_set_version(ctx, reader.SoapVersion());
    std::ostringstream text;
    text << "The request is not a SOAP message that can be read";
    if (!why.empty()) text << ": " << why;
    if (ctx->error != SOAP_OK && ctx->error != SOAP_FAULT && ctx->error != SOAP_EOF)
        text << " (error " << ctx->error << ")";
    text << ".";
    soap_clr_dime(ctx);
    ctx->error = SOAP_OK;
    ctx->keep_alive = 0;
    // A fresh fault: what the runtime filled in for its own error may be in
    // the other SOAP version's fields.
    ctx->fault = nullptr;
    soap_sender_fault(ctx, soap_strdup(ctx, text.str().c_str()), nullptr);
    soap_send_fault(ctx);
}

// Answers a message that is no SOAP 1.1 or 1.2 envelope as both versions
// say: a VersionMismatch fault in the version its Content-Type names, with
// an Upgrade header that lists the envelopes the service reads. The runtime
// has no Upgrade header to write, so the answer is written here.
void SendVersionMismatch(struct soap* ctx, const RequestReader& reader) {
    static const char kText[] = "The request is not a SOAP 1.1 or SOAP 1.2 envelope.";
    static const char kSupported[] =
        "<ns1:SupportedEnvelope qname=\"ns1:Envelope\" "
        "xmlns:ns1=\"http://www.w3.org/2003/05/soap-envelope\"/>"
        "<ns1:SupportedEnvelope qname=\"ns2:Envelope\" "
        "xmlns:ns2=\"http://schemas.xmlsoap.org/soap/envelope/\"/>";
    const bool soap12 = reader.SoapVersion() == 2;
    std::string xml = "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"";
    xml += soap12 ? "http://www.w3.org/2003/05/soap-envelope" : "http://schemas.xmlsoap.org/soap/envelope/";
    xml += "\"><SOAP-ENV:Header><ns1:Upgrade xmlns:ns1=\"http://www.w3.org/2003/05/soap-envelope\">";
    xml += kSupported;
    xml += "</ns1:Upgrade></SOAP-ENV:Header><SOAP-ENV:Body><SOAP-ENV:Fault>";
    xml += soap12 ? "<SOAP-ENV:Code><SOAP-ENV:Value>SOAP-ENV:VersionMismatch</SOAP-ENV:Value></SOAP-ENV:Code>"
                    "<SOAP-ENV:Reason><SOAP-ENV:Text xml:lang=\"en\">" +
                        std::string(kText) + "</SOAP-ENV:Text></SOAP-ENV:Reason>"
                  : "<faultcode>SOAP-ENV:VersionMismatch</faultcode><faultstring>" + std::string(kText) +
                        "</faultstring>";
    xml += "</SOAP-ENV:Fault></SOAP-ENV:Body></SOAP-ENV:Envelope>";

    AnswerAsTheClientReads(ctx, reader);
    soap_set_version(ctx, soap12 ? 2 : 1);
    soap_clr_dime(ctx);
    ctx->keep_alive = 0;
    ctx->fault = nullptr;
    // Filled in as the runtime fills in its own, for the HTTP status and the
    // lines on standard error.
    ctx->error = SOAP_VERSIONMISMATCH;
    soap_set_fault(ctx);
    *soap_faultstring(ctx) = kText;
    soap_print_fault(ctx, stderr);
    ctx->error = SOAP_OK;
    if (soap_response(ctx, SOAP_FAULT) == SOAP_OK && soap_send_raw(ctx, xml.data(), xml.size()) == SOAP_OK)
        soap_end_send(ctx);
}

}  // namespace

MaintenanceWorker::MaintenanceWorker(QObject* parent, int port, const char* host)
    : QObject(parent), mPort(port), mpHost(host), mStop(false), mBoundPort(0), mDrainSeconds(kDrainSeconds),
      mMasterFd(-1) {
    ZEL_LOG(5, 0, "webservice : startup", "Start WebService main thread", kLineStarted, "MaintenanceWorker");
}

MaintenanceWorker::~MaintenanceWorker() {
    ZEL_LOG(5, 0, "webservice : finish", "End WebService main thread", kLineEnded, "~MaintenanceWorker");
}

void MaintenanceWorker::Stop() {
    mStop.store(true);
    // Wakes a blocked accept at once; the accept time-out is the fallback.
    std::lock_guard<std::mutex> lock(mMasterMutex);
    if (mMasterFd >= 0) ::shutdown(mMasterFd, SHUT_RDWR);
}

bool MaintenanceWorker::StopRequested() const {
    return mStop.load() || QThread::currentThread()->isInterruptionRequested();
}

int MaintenanceWorker::ActiveRequests() { return ActiveCount(); }

void MaintenanceWorker::SetRequestDeadline(std::chrono::milliseconds deadline) {
    gRequestDeadlineMs.store(deadline.count());
}

void MaintenanceWorker::SetServiceFactory(ServiceFactory factory) {
    gServiceFactory.store(factory ? factory : DefaultServiceFactory);
}

namespace {

// Why binding failed, as the system says it ("Address already in use").
QString ListenFailureText(const struct soap* soap) {
    if (soap->errnum == 0) return QString("error %1 of the SOAP runtime").arg(soap->error);
    char buffer[256];
    return QString::fromLocal8Bit(strerror_r(soap->errnum, buffer, sizeof(buffer)));
}

}  // namespace

void MaintenanceWorker::ConfigureWebservice(const std::unique_ptr<soap, zelws::Deleter>& ctx) {
    struct soap* soap = ctx.get();
    // SOAP_C_UTFSTRING: strings hold UTF-8 as sent, so text beyond Latin-1
    // (job identifiers, file names) survives the round trip unchanged.
    soap_set_imode(soap, SOAP_IO_KEEPALIVE | SOAP_IO_CHUNK | SOAP_XML_STRICT | SOAP_C_UTFSTRING);
    soap_set_omode(soap, SOAP_IO_CHUNK | SOAP_XML_STRICT | SOAP_XML_CANONICAL | SOAP_C_UTFSTRING);
    // Without the send-ahead plugin attachments still go out, directly.
    (void)zelwsstreaming::InstallDimeReadCallbacks(soap);

    if (soap_register_plugin_arg(soap, http_get, reinterpret_cast<void*>(&http_get_handler))) {
        ZEL_LOG(2, 0, "webservice : startup", "Failed to register HTTP Get Plug-In", kLineNoHttpGet,
                "ConfigureWebservice");
        soap_print_fault(soap, stderr);
    }

    soap->socket_flags = MSG_NOSIGNAL;
    soap->bind_flags = SO_REUSEADDR;
    // A short accept time-out lets the loop notice a stop request; the
    // per-call I/O time-outs are inherited by every connection's copy.
    soap->accept_timeout = 1;
    soap->recv_timeout = kIoTimeoutSeconds;
    soap->send_timeout = kIoTimeoutSeconds;
    // Requests are read whole before parsing (RequestReader); this is the
    // runtime's own check behind that.
    soap->recv_maxlength = kMaxHeadBytes + kMaxRequestBytes;
    // A large send buffer (inherited by accepted sockets) lets downloads
    // stream with fewer wake-ups.
    soap->sndbuf = 4 << 20;

    const SOAP_SOCKET master = soap_bind(soap, mpHost, mPort, 100);
    if (!soap_valid_socket(master)) {
        soap_print_fault(soap, stderr);
        // The runtime may keep the unbound socket: without a valid master the
        // loop knows there is nothing to serve.
        if (soap_valid_socket(soap->master)) ::close(soap->master);
        soap->master = SOAP_INVALID_SOCKET;
        ZEL_LOG(1, 0, "webservice : startup", "Socket connection failed -1", kLineListenFailed,
                "ConfigureWebservice");
        emit SigListenFailed(mPort, ListenFailureText(soap));
        return;
    }
    mBoundPort.store(LocalPort(master));
    emit SigListening(mBoundPort.load());
    {
        std::lock_guard<std::mutex> lock(mMasterMutex);
        mMasterFd = master;
    }
    ZEL_LOG(5, 0, "webservice : startup", "Socket connection successful " + std::to_string(master),
            kLineListening, "ConfigureWebservice");
}

void MaintenanceWorker::SlotDoWork() {
    // Downloads use blocks of a few hundred KiB on many threads. With a fixed
    // mapping threshold such blocks are always mapped and given back when
    // freed; otherwise the C library raises the threshold after the first
    // one and every thread's arena keeps up to twice that after a burst.
    static std::once_flag fixedThreshold;
    std::call_once(fixedThreshold, [] { ::mallopt(M_MMAP_THRESHOLD, 128 * 1024); });
    zelsoap::ContextPtr listener(soap_new());
    if (!listener) {
        emit SigWorkFinished();
        return;
    }
    ConfigureWebservice(listener);
    unsigned long long n = 1;

    while (!StopRequested()) {
        const SOAP_SOCKET s = soap_accept(listener.get());
        if (!soap_valid_socket(s)) {
            if (!soap_valid_socket(listener->master)) {
                // Not bound: there is nothing to serve.
                ZEL_LOG(5, 0, "webservice : request-init", "Timeout reached!", kLineAcceptEnded,
                        "SlotDoWork");
                break;
            }
            // Accept time-out (errnum 0) or woken by Stop(): look at the stop flag.
            if (listener->errnum == 0 || StopRequested()) continue;
            soap_print_fault(listener.get(), stderr);
            ZEL_LOG(5, 0, "webservice : request-init", "Retry...", kLineAcceptRetry, "SlotDoWork");
            // Out of descriptors or similar: do not spin.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            ++n;
            continue;
        }

        ZEL_LOG(5, 0, "webservice : request-init",
                "Thread " + std::to_string(n) + " accepts socket " + std::to_string(s) +
                    " connection from IP " + Dotted(listener->ip),
                kLineAccepted, "SlotDoWork");
        const std::string peer = PeerAddress(listener.get());
        const eAdmission admission = AdmitClient(peer);
        if (admission != eAdmission::admitted) {
            ZEL_LOG(2, 0, "webservice : request-init",
                    admission == eAdmission::server_full
                        ? "Too many requests at once: connection from IP " + peer + " refused"
                        : "Too many connections from IP " + peer + ": connection refused",
                    __LINE__, "SlotDoWork");
            listener->socket = SOAP_INVALID_SOCKET;
            RequestReader::SendStatus(s, 503);
            ::close(s);
            ++n;
            continue;
        }
        struct soap* copy = soap_copy(listener.get());
        // The copy owns the connection from here on.
        listener->socket = SOAP_INVALID_SOCKET;
        soap_destroy(listener.get());
        soap_end(listener.get());
        if (!copy) {
            ReleaseClient(peer);
            RequestEnded();
            ZEL_LOG(2, 0, "webservice : request-init",
                    "Create new instance for nonBlocking approach failed...", kLineNoCopy, "SlotDoWork");
            ::close(s);
        } else {
            copy->user = reinterpret_cast<void*>(static_cast<uintptr_t>(n));
            pthread_t thread;
            if (pthread_create(&thread, nullptr, process_request, copy) != 0) {
                ReleaseClient(peer);
                RequestEnded();
                ZEL_LOG(2, 0, "webservice : request-init", "Could not start a thread for the connection",
                        __LINE__, "SlotDoWork");
                zelsoap::FreeContext(copy);  // closes the connection
            }
        }
        ++n;
    }

    {
        std::lock_guard<std::mutex> lock(mMasterMutex);
        mMasterFd = -1;
    }
    emit SigWorkFinished();
    // The http_get plugin's data belongs to the listener and is shared by the
    // connections' copies: keep the listener until they are done.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(mDrainSeconds.load());
    while (ActiveCount() > 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Free the port now in any case.
    if (soap_valid_socket(listener->master)) ::close(listener->master);
    listener->master = SOAP_INVALID_SOCKET;
    {
        std::lock_guard<std::mutex> lock(gRequestsMutex);
        if (gActiveRequests > 0) {
            ZEL_LOG(2, 0, "webservice : finish", "Requests still running at shutdown", __LINE__,
                    "SlotDoWork");
            // Still in use by them: the last one frees it.
            gOrphanListeners.push_back(listener.release());
        }
    }
    mBoundPort.store(0);
}

void* process_request(void* arg) {
    pthread_detach(pthread_self());
    struct soap* ctx = static_cast<struct soap*>(arg);
    if (!ctx) return nullptr;
    ActiveRequest active(PeerAddress(ctx));
    const unsigned long long n = reinterpret_cast<uintptr_t>(ctx->user);
    RequestReader reader;
    const RequestReader::eResult got =
        reader.Read(ctx->socket, {std::chrono::milliseconds(gRequestDeadlineMs.load()),
                                  MaintenanceWorker::kMaxHeadBytes, MaintenanceWorker::kMaxRequestBytes});
    // Characters XML forbids would be stored and break every later answer
    // that carries them: such a request is refused before it is parsed.
    const std::string refused =
        got == RequestReader::eResult::complete ? reader.ReadSoapMessage() : std::string();
    if (got != RequestReader::eResult::complete) {
        AnswerUnread(ctx, n, got, reader);
    } else if (RequestReader::Install(ctx, reader) != SOAP_OK) {
        RequestReader::SendStatus(ctx->socket, 503);
    } else {
        std::unique_ptr<ServiceService> service(gServiceFactory.load()(ctx));
        if (!refused.empty()) {
            ZEL_LOG(2, 0, "webservice : request",
                    "Thread " + std::to_string(n) + " request refused: " + refused, __LINE__,
                    "process_request");
            SendUnreadableFault(ctx, reader, refused);
        } else if (reader.EnvelopeMismatch()) {
            ZEL_LOG(2, 0, "webservice : request",
                    "Thread " + std::to_string(n) + " request refused: no SOAP 1.1 or 1.2 envelope", __LINE__,
                    "process_request");
            SendVersionMismatch(ctx, reader);
        } else if (soap_begin_serve(ctx) != SOAP_OK) {
            ZEL_LOG(2, 0, "Maintenance",
                    "Thread " + std::to_string(n) + " completed with failure: " + std::to_string(ctx->error),
                    kLineBeginFailed, "process_request");
            if (ctx->error != SOAP_STOP) {
                soap_print_fault(ctx, stderr);
                // The operation is not known yet: answer, but touch no job.
                if (!RequestReader::Answered(ctx)) SendUnreadableFault(ctx, reader);
            }
        } else {
            const int r = Dispatch(*service, ctx);
            if (r == SOAP_NO_METHOD) {
                ZEL_LOG(
                    2, 0, "webservice : request",
                    "Thread " + std::to_string(n) + " completed with failure: " + std::to_string(ctx->error),
                    kLineNoMethod, "process_request");
            }
            if (ctx->error != SOAP_OK && ctx->error != SOAP_STOP) {
                std::ostringstream fault;
                soap_stream_fault(ctx, fault);
                ZEL_LOG(2, 0, "webservice : request", fault.str(), kLineFault, "process_request");
                soap_print_fault(ctx, stderr);
                // A failed operation may have switched DIME on; its attachment
                // list must not be written with the fault.
                soap_clr_dime(ctx);
                // The whole request was read, so input that ends early is a
                // message cut short, not a client that went away: the
                // runtime sends no fault for that, so it is answered here.
                if (ctx->error != SOAP_EOF) soap_send_fault(ctx);
                if (!RequestReader::Answered(ctx)) SendUnreadableFault(ctx, reader);

                // The request's own job only: the client's others go on. An
                // operation that failed it already gave it its own text.
                FilterByJob filter(RequestJob(ctx));
                CommandStatusListWritePtr table(CommandStatusList::GetInstance());
                const int count =
                    CommandStatusList::SetFailed(table, "Client disconnected, Canceled job.", &filter);
                ZEL_LOG(2, 0, "webservice : request",
                        "Set " + std::to_string(count) + " jobs to failed due to SOAP error.",
                        kLineJobsFailed, "process_request");
            }
        }
        // Sources the runtime never opened or closed (sending failed early).
        zelwsstreaming::ReleaseUnclosedSources();
    }
    zelsoap::FreeContext(ctx);
    return nullptr;
}

}  // namespace zelmaintenance

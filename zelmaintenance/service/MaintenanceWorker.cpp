#include "MaintenanceWorker.h"

#include <QString>
#include <QThread>

#include <arpa/inet.h>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <map>
#include <netinet/in.h>
#include <pthread.h>
#include <sstream>
#include <sys/socket.h>
#include <thread>
#include <vector>
#include <unistd.h>

#include "CommandStatus.h"
#include "HttpGetHandler.h"
#include "MaintenanceSoapService.h"
#include "httpget.h"
#include "wsstreaming/WebserviceStreamingFunctions.h"
#include "zel_log.h"

namespace zelws {

void Deleter::operator()(struct soap* ctx) const {
    if (!ctx) return;
    soap_destroy(ctx);
    soap_end(ctx);
    soap_free(ctx);
}

}  // namespace zelws

namespace zelmaintenance {

namespace {

const char* const kSourceFile = "MaintenanceWorker";

// Requests being served, and a listening context whose loop ended while some
// still ran (they share its plugin data): the last request frees it.
std::mutex gRequestsMutex;
int gActiveRequests = 0;
std::vector<struct soap*> gOrphanListeners;
// Open connections per client address (guarded by gRequestsMutex).
std::map<std::string, int> gClientConnections;

bool AdmitClient(const std::string& peer) {
    std::lock_guard<std::mutex> lock(gRequestsMutex);
    int& count = gClientConnections[peer];
    if (count >= MaintenanceWorker::kMaxConnectionsPerClient) return false;
    ++count;
    return true;
}

void ReleaseClient(const std::string& peer) {
    std::lock_guard<std::mutex> lock(gRequestsMutex);
    auto it = gClientConnections.find(peer);
    if (it != gClientConnections.end() && --it->second <= 0) gClientConnections.erase(it);
}

void RequestStarted() {
    std::lock_guard<std::mutex> lock(gRequestsMutex);
    ++gActiveRequests;
}

void RequestEnded() {
    std::vector<struct soap*> orphans;
    {
        std::lock_guard<std::mutex> lock(gRequestsMutex);
        if (--gActiveRequests == 0) orphans.swap(gOrphanListeners);
    }
    for (struct soap* orphan : orphans) zelws::Deleter()(orphan);
}

int ActiveCount() {
    std::lock_guard<std::mutex> lock(gRequestsMutex);
    return gActiveRequests;
}

ServiceService* DefaultServiceFactory(struct soap* ctx) { return new MaintenanceSoapService(ctx); }
std::atomic<MaintenanceWorker::ServiceFactory> gServiceFactory{DefaultServiceFactory};

void LogLine(int level, const char* module, const std::string& text, int line,
             const char* function) {
    ZelCore::Log(level, 0, module, text.c_str(), kSourceFile, line, function);
}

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
        LogLine(1, "webservice : request", std::string("Operation failed with an exception: ") + what,
                __LINE__, "process_request");
    } catch (...) {
        LogLine(1, "webservice : request", "Operation failed with an unknown exception", __LINE__,
                "process_request");
    }
    soap_clr_dime(ctx);
    return ::soap_receiver_fault(ctx, "zelmaintenance::ServiceService internal error.", nullptr);
}

}  // namespace

MaintenanceWorker::MaintenanceWorker(QObject* parent, int port, const char* host)
    : QObject(parent), mPort(port), mpHost(host), mStop(false), mBoundPort(0), mDrainSeconds(kDrainSeconds), mMasterFd(-1) {
    LogLine(5, "webservice : startup", "Start WebService main thread", __LINE__, "MaintenanceWorker");
}

MaintenanceWorker::~MaintenanceWorker() {
    LogLine(5, "webservice : finish", "End WebService main thread", __LINE__, "~MaintenanceWorker");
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

void MaintenanceWorker::ConfigureWebservice(const std::unique_ptr<struct soap, zelws::Deleter>& ctx) {
    struct soap* soap = ctx.get();
    // SOAP_C_UTFSTRING: strings hold UTF-8 as sent, so text beyond Latin-1
    // (job identifiers, file names) survives the round trip unchanged.
    soap_set_imode(soap, SOAP_IO_KEEPALIVE | SOAP_IO_CHUNK | SOAP_XML_STRICT | SOAP_C_UTFSTRING);
    soap_set_omode(soap, SOAP_IO_CHUNK | SOAP_XML_STRICT | SOAP_XML_CANONICAL | SOAP_C_UTFSTRING);
    zelwsstreaming::InstallDimeReadCallbacks(soap);

    if (soap_register_plugin_arg(soap, http_get, reinterpret_cast<void*>(&http_get_handler))) {
        LogLine(2, "webservice : startup", "Failed to register HTTP Get Plug-In", __LINE__,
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
    soap->recv_maxlength = kMaxRequestBytes;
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
        LogLine(1, "webservice : startup", "Socket connection failed -1", __LINE__,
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
    LogLine(5, "webservice : startup", "Socket connection successful " + std::to_string(master),
            __LINE__, "ConfigureWebservice");
}

void MaintenanceWorker::SlotDoWork() {
    std::unique_ptr<struct soap, zelws::Deleter> listener(soap_new());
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
                LogLine(5, "webservice : request-init", "Timeout reached!", __LINE__, "SlotDoWork");
                break;
            }
            // Accept time-out (errnum 0) or woken by Stop(): look at the stop flag.
            if (listener->errnum == 0 || StopRequested()) continue;
            soap_print_fault(listener.get(), stderr);
            LogLine(5, "webservice : request-init", "Retry...", __LINE__, "SlotDoWork");
            // Out of descriptors or similar: do not spin.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            ++n;
            continue;
        }

        LogLine(5, "webservice : request-init",
                "Thread " + std::to_string(n) + " accepts socket " + std::to_string(s) +
                    " connection from IP " + Dotted(listener->ip),
                __LINE__, "SlotDoWork");
        const std::string peer = PeerAddress(listener.get());
        if (!AdmitClient(peer)) {
            LogLine(2, "webservice : request-init",
                    "Too many connections from IP " + peer + ": connection closed", __LINE__,
                    "SlotDoWork");
            listener->socket = SOAP_INVALID_SOCKET;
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
            LogLine(2, "webservice : request-init",
                    "Create new instance for nonBlocking approach failed...", __LINE__, "SlotDoWork");
            ::close(s);
        } else {
            copy->user = reinterpret_cast<void*>(static_cast<uintptr_t>(n));
            RequestStarted();
            pthread_t thread;
            if (pthread_create(&thread, nullptr, process_request, copy) != 0) {
                ReleaseClient(peer);
                RequestEnded();
                LogLine(2, "webservice : request-init",
                        "Could not start a thread for the connection", __LINE__, "SlotDoWork");
                zelws::Deleter()(copy);  // closes the connection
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
            LogLine(2, "webservice : finish", "Requests still running at shutdown", __LINE__,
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
    {
        std::unique_ptr<ServiceService> service(gServiceFactory.load()(ctx));
        if (soap_begin_serve(ctx) != SOAP_OK) {
            if (ctx->error == SOAP_EOF && ctx->errnum == 0) {
                // Connected and closed without a request (a port probe):
                // nothing to answer and no job to touch.
                LogLine(7, "webservice : request",
                        "Thread " + std::to_string(n) + " closed without a request", __LINE__,
                        "process_request");
            } else {
                LogLine(2, "Maintenance",
                        "Thread " + std::to_string(n) + " completed with failure: " +
                            std::to_string(ctx->error),
                        __LINE__, "process_request");
                if (ctx->error != SOAP_STOP) soap_print_fault(ctx, stderr);
            }
        } else {
            const int r = Dispatch(*service, ctx);
            if (r == SOAP_NO_METHOD) {
                LogLine(2, "webservice : request",
                        "Thread " + std::to_string(n) + " completed with failure: " +
                            std::to_string(ctx->error),
                        __LINE__, "process_request");
            }
            if (ctx->error != SOAP_OK && ctx->error != SOAP_STOP) {
                std::ostringstream fault;
                soap_stream_fault(ctx, fault);
                LogLine(2, "webservice : request", fault.str(), __LINE__, "process_request");
                soap_print_fault(ctx, stderr);
                // A failed operation may have switched DIME on; its attachment
                // list must not be written with the fault.
                soap_clr_dime(ctx);
                soap_send_fault(ctx);

                FilterByClientIp filter(QString::fromLatin1(PeerAddress(ctx).c_str()));
                ZelCore::TWriteLockedPtr<CommandStatusList> list(CommandStatusList::GetInstance());
                const int count =
                    CommandStatusList::SetFailed(list, "Client disconnected, Canceled job.", &filter);
                LogLine(2, "webservice : request",
                        "Set " + std::to_string(count) + " jobs to failed due to SOAP error.",
                        __LINE__, "process_request");
            }
        }
        // Sources the runtime never opened or closed (sending failed early).
        zelwsstreaming::ReleaseUnclosedSources();
    }
    zelws::Deleter()(ctx);
    return nullptr;
}

}  // namespace zelmaintenance

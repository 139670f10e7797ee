#ifndef ZELMAINTENANCE_MAINTENANCEWORKER_H
#define ZELMAINTENANCE_MAINTENANCEWORKER_H

// The SOAP/HTTP server on port 8070: one listening context, an accept loop on
// the worker thread, and one detached thread per accepted connection that
// serves exactly one request (process_request).
//
// Stopping: Stop() (any thread) or an interruption request on the thread that
// runs SlotDoWork makes the loop leave within about a second; it then waits,
// bounded, for the request threads still running.

#include <QObject>
#include <QString>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>

#include "soapplugins/env/SoapContext.h"
#include "zelmaintenanceStub.h"

namespace zelws {
// Frees a context with soap_destroy, soap_end and soap_free, in this order.
using Deleter = zelsoap::ContextDeleter;
}  // namespace zelws

namespace zelmaintenance {

class ServiceService;

class MaintenanceWorker : public QObject {
    Q_OBJECT

public:
    static constexpr int kDefaultPort = 8070;
    // Per-call send/receive time-out of a connection: long enough for slow
    // downloads, short enough that a silent client frees its thread.
    static constexpr int kIoTimeoutSeconds = 300;
    // How long the end of the loop waits for running requests.
    static constexpr int kDrainSeconds = 10;
    // Largest request body accepted. The largest valid request is a few KiB;
    // the runtime's parsing of a single element's attributes grows faster
    // than linearly, so the limit also bounds a request's CPU time.
    static constexpr unsigned long long kMaxRequestBytes = 64ULL << 10;
    static constexpr unsigned long long kMaxHeadBytes = 16ULL << 10;
    // A whole request (head and body) must arrive within this time of the
    // connection's start; a client that trickles bytes is answered 408.
    static constexpr int kRequestDeadlineSeconds = 60;
    // Requests served at once over all client addresses; a connection
    // beyond that is answered 503 and closed.
    static constexpr int kMaxRequests = 256;
    // Connections one client address may hold at once; more are closed at
    // accept. Each holds a thread and a descriptor for up to the I/O time-out,
    // so one host must not be able to take them all.
    static constexpr int kMaxConnectionsPerClient = 64;

    // port 0 binds an ephemeral port (tests); see GetBoundPort().
    explicit MaintenanceWorker(QObject* parent = nullptr, int port = kDefaultPort,
                               const char* host = nullptr);
    ~MaintenanceWorker() override;

    // Configures and binds the listening context; the outcome is logged and
    // signalled (SigListening or SigListenFailed).
    void ConfigureWebservice(const std::unique_ptr<soap, zelws::Deleter>& ctx);

    // Asks the accept loop to end (thread-safe, also before it started).
    void Stop();
    // The bound port once the loop listens, else 0.
    int GetBoundPort() const { return mBoundPort.load(); }

    // How long the end of the loop waits for running requests (default
    // kDrainSeconds); set before SlotDoWork ends.
    void SetDrainTimeout(int seconds) { mDrainSeconds.store(seconds); }

    // Requests being served right now, process-wide.
    static int ActiveRequests();

    // The time a whole request must arrive in (default
    // kRequestDeadlineSeconds), process-wide; tests shorten it.
    static void SetRequestDeadline(std::chrono::milliseconds deadline);

    // Builds the service object a request thread dispatches through; the
    // default gives MaintenanceSoapService. Tests install their own.
    typedef ServiceService* (*ServiceFactory)(struct soap* ctx);
    static void SetServiceFactory(ServiceFactory factory);

signals:
    void SigWorkFinished();
    // From ConfigureWebservice: the listening socket is bound to port, or
    // binding port failed for reason (the system's error text).
    void SigListening(int port);
    void SigListenFailed(int port, const QString& reason);

public slots:
    void SlotDoWork();

private:
    bool StopRequested() const;

    int mPort;
    const char* mpHost;
    std::atomic<bool> mStop;
    std::atomic<int> mBoundPort;
    std::atomic<int> mDrainSeconds;
    // The listening socket while the loop runs, so Stop() can wake accept.
    std::mutex mMasterMutex;
    int mMasterFd;
};

// Body of a request thread: serves one request on the copied context `arg`
// (its user field holds the thread number) and frees the context.
void* process_request(void* arg);

}  // namespace zelmaintenance

#endif

#include "zelcore/OSSignalHandler.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <mutex>
#include <thread>

#include <pthread.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QMetaObject>
#include <QString>

#include "libzellog/source/zel_log.h"

ZEL_LOG_SOURCE("zelcore/OSSignalHandler")

namespace ZelCore {

namespace {

// The log's published positions of this file's records.
enum PublishedLine : int { kSignalHandlerLine = 39 };

std::atomic<bool> gQuitRequested(false);
std::atomic<bool> gStopRequested(false);
// A quit request not carried out yet: the application was being built or
// destroyed when it came.
std::atomic<bool> gQuitPending(false);
pthread_t gSignalThread;
// Held while the application is built or destroyed (ApplicationChange) and
// while a quit request is carried out.
std::mutex gApplicationMutex;

// Runs only in threads that existed before the set-up and so still take the
// signals: hands the signal on to the signal thread (pthread_kill is safe in
// signal context), which has them blocked and collects them with sigwait.
void ForwardToSignalThread(int sig) {
    const int savedErrno = errno;
    pthread_kill(gSignalThread, sig);
    errno = savedErrno;
}

sigset_t QuitSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

// Carries out a pending quit request, by whoever gets the lock. The signal
// thread never waits for it: a program's change of its application may take
// seconds (destroying it waits for the worker thread), and signals that come
// meanwhile must still get their lines. Whoever lets go of the lock looks
// again, so a request made while the other held it is never lost.
void ServePendingQuit() {
    while (gQuitPending.load()) {
        std::unique_lock<std::mutex> lock(gApplicationMutex, std::try_to_lock);
        if (!lock.owns_lock()) return;
        if (!gQuitPending.exchange(false) || gQuitRequested.load()) continue;
        QCoreApplication* app = QCoreApplication::instance();
        if (app == nullptr) continue;
        // Queued: quit runs on the application's own thread, in its event loop.
        QMetaObject::invokeMethod(app, "quit", Qt::QueuedConnection);
        gQuitRequested.store(true);
    }
}

void SignalLoop(sigset_t set) {
    for (;;) {
        int sig = 0;
        if (sigwait(&set, &sig) == 0) OSSignalHandler::SignalHandler(sig);
    }
}

}  // namespace

OSSignalHandler::OSSignalHandler() { InitSignalHandler(); }

void OSSignalHandler::InitSignalHandler() {
    static std::once_flag once;
    std::call_once(once, [] {
        std::signal(SIGPIPE, SIG_IGN);

        HoldSignals();

        // Lives until the process ends; it only ever waits for the two signals.
        std::thread waiter(SignalLoop, QuitSignals());
        gSignalThread = waiter.native_handle();
        waiter.detach();

        // For threads started earlier, which do not block the signals; this
        // also replaces a SIG_IGN inherited from the starting shell, which
        // would otherwise drop them. SA_RESTART: such a thread's blocking
        // calls go on after the handler.
        struct sigaction action {};
        action.sa_handler = ForwardToSignalThread;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        sigaction(SIGINT, &action, nullptr);
        sigaction(SIGTERM, &action, nullptr);
    });
}

void OSSignalHandler::HoldSignals() {
    const sigset_t set = QuitSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void OSSignalHandler::SignalHandler(int sig) {
    // Before anything else, so a start that looks at it stops as soon as it can.
    if (sig == SIGINT || sig == SIGTERM) gStopRequested.store(true);
    const QByteArray text = QString("Handle signal: %1").arg(sig).toUtf8();
    ZEL_LOG(3, sig, "SignalHandler", text.constData(), kSignalHandlerLine, "SignalHandler");

    if (sig == SIGINT) {
        std::fprintf(stderr, "Detected signal %d 'SIGINT'.\n", sig);
        ShutdownBySignal();
    } else if (sig == SIGTERM) {
        std::fprintf(stderr, "Detected signal %d 'SIGTERM'.\n", sig);
        ShutdownBySignal();
    } else {
        std::fprintf(stderr, "Ignored unknown signal %i.\n", sig);
    }
}

void OSSignalHandler::ShutdownBySignal() {
    if (gQuitRequested.load()) return;
    gQuitPending.store(true);
    ServePendingQuit();
}

bool OSSignalHandler::StopRequested() { return gStopRequested.load(); }

OSSignalHandler::ApplicationChange::ApplicationChange() { gApplicationMutex.lock(); }

OSSignalHandler::ApplicationChange::~ApplicationChange() {
    gApplicationMutex.unlock();
    ServePendingQuit();
}

}  // namespace ZelCore

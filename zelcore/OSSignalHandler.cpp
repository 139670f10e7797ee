#include "zelcore/OSSignalHandler.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <mutex>
#include <thread>

#include <pthread.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QMetaObject>
#include <QString>

#include "zel_log.h"

namespace ZelCore {

namespace {

std::atomic<bool> gQuitRequested(false);

void SignalLoop(sigset_t set) {
    for (;;) {
        int sig = 0;
        if (sigwait(&set, &sig) == 0)
            OSSignalHandler::SignalHandler(sig);
    }
}

}  // namespace

OSSignalHandler::OSSignalHandler() {
    InitSignalHandler();
}

void OSSignalHandler::InitSignalHandler() {
    static std::once_flag once;
    std::call_once(once, [] {
        std::signal(SIGPIPE, SIG_IGN);

        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGINT);
        sigaddset(&set, SIGTERM);
        pthread_sigmask(SIG_BLOCK, &set, nullptr);

        // Lives until the process ends; it only ever waits for the two signals.
        std::thread(SignalLoop, set).detach();
    });
}

void OSSignalHandler::SignalHandler(int sig) {
    const QByteArray text = QString("Handle signal: %1").arg(sig).toUtf8();
    ZelCore::Log(3, sig, "SignalHandler", text.constData(), __FILE__, __LINE__, "SignalHandler");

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
    if (gQuitRequested.load())
        return;
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr)
        return;
    // Queued: quit runs on the application's own thread, in its event loop.
    QMetaObject::invokeMethod(app, "quit", Qt::QueuedConnection);
    gQuitRequested.store(true);
}

}  // namespace ZelCore

// caretakerd: the maintenance service. Options: the first argument that
// begins with "-justinitshm" (only create or open the shared-memory log) or
// "-testwsdd" (one trial start of WS-Discovery) decides; other arguments are
// ignored. Exit codes: 0 done, 2 another instance runs, scheduling class
// refused, port 8070 unusable or an unexpected error, 3 nice level or
// WS-Discovery start failed. A failing start says why in one line on
// standard error; a successful one says where it serves.

#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>

#include <QByteArray>
#include <QDir>
#include <QString>

#include <boost/make_shared.hpp>
#include <boost/shared_ptr.hpp>

#include "zelmaintenance/service/InstanceLock.h"
#include "zelmaintenance/service/LogAggregationHelper.h"
#include "zelmaintenance/service/MaintenanceApplication.h"
#include "zelmaintenance/service/MaintenanceBeacon.h"
#include "zelmaintenance/service/MaintenanceWorker.h"
#include "zelmaintenance/service/ZELMaintenanceLog.h"
#include "zelmaintenance/wsstreaming/WebserviceStreamingFunctions.h"
#include "libzellog/source/brix_log_connection.h"
#include "zelconfig/libzelconfig/ConfigNetworkCommon.h"
#include "lodestone/Network.h"
#include "lodestone/Utilities.h"
#include "libzellog/source/zel_log.h"
#include "zelcore/LogQString.h"
#include "zelcore/OSSignalHandler.h"
#include "zelcore/QtLogHandler.h"

ZEL_LOG_SOURCE("zelmaintenance/service/maintenance_main")

namespace {

// Before every initialiser (the log connection may wait for a busy segment):
// SIGINT and SIGTERM are held pending until main installs the signal handler,
// so one that comes that early ends the start in order instead of killing it.
void HoldQuitSignals(int, char**, char**) { ZelCore::OSSignalHandler::HoldSignals(); }
using InitFunction = void (*)(int, char**, char**);
__attribute__((section(".preinit_array"), used)) const InitFunction gHoldQuitSignals = HoldQuitSignals;

// Before main: the log segment first, so its banner and every later line
// (through the handler) land in it. Neither starts a thread.
const char* const kLogName = "MaintenanceServerLog1";
BrixLogConnection gLogConnection(kLogName, 0x400000, false, false, "4.8.6");
ZelCore::SetLogHandler gLogHandler(zelmaintenance::ZELMaintenanceLog);

// main's own records are known by the file's bare name, InitBeacon's by its
// path (ZEL_LOG_SOURCE above).
constexpr ZelCore::LogSource kMainLogSource{"maintenance_main"};

// The log's published positions of this file's records.
enum PublishedLine : int {
    kLineWsddNotStarted = 97,
    kLineWsddError = 98,
    kLineTestWsddFailed = 130,
    kLineNoIdleScheduling = 142,
    kLineNoNiceLevel = 151,
    kLineWsddFailed = 195,
    kLineFoundNetworkConf = 198,
    kLineNoNetworkConf = 201,
    kLineWsddFailedAgain = 221,
    kLineStopped = 226,
};

// The discovery server could not be started. Reason() is the discovery
// server's own error text.
class WSDDStartupError : public std::runtime_error {
public:
    explicit WSDDStartupError(const std::string& reason)
        : std::runtime_error("Could not Start wsdd server: " + reason), mReason(reason) {}
    const std::string& Reason() const { return mReason; }

private:
    std::string mReason;
};

const char kNetworkConf[] = "/etc/opt/ZEL/Network.conf";

// Starts a discovery server and waits until it serves (bound, joined, Hello
// sent). Throws WSDDStartupError otherwise.
boost::shared_ptr<zelmaintenance::MaintenanceBeacon> InitBeacon(const QString& ip) {
    const std::string host =
        lodestone::Utilities::convertWideToUtf8String(lodestone::network::LocalHostName());
    boost::shared_ptr<zelmaintenance::MaintenanceBeacon> beacon =
        boost::make_shared<zelmaintenance::MaintenanceBeacon>(QString::fromUtf8(host.c_str()), ip);
    if (beacon->Start() && beacon->WaitForThreadRunning(2000)) return beacon;

    const std::string error = beacon->GetErrorString();
    ZEL_LOG(1, 0, "WSDD", "Failed to start WSDD - aborting", kLineWsddNotStarted, "InitBeacon");
    ZEL_LOG(1, 0, "WSDD", error, kLineWsddError, "InitBeacon");
    // A thread still binding is stopped here, not left to the release.
    beacon->Stop();
    throw WSDDStartupError(error);
}

void Say(const QString& text) { zelmaintenance::MaintenanceApplication::SayOnStandardError(text); }

// The discovery server's error text on one line (the runtime's fault text
// spans several).
QString OneLine(const std::string& text) {
    const QString simplified = QString::fromUtf8(text.c_str()).simplified();
    return simplified.isEmpty() ? QString("no reason given") : simplified;
}

QString ErrorText(int error) {
    char buffer[256];
    return QString::fromLocal8Bit(strerror_r(error, buffer, sizeof(buffer)));
}

// Many clients and downloads at once each hold descriptors; the soft limit
// is often far below what the system allows this process.
void RaiseDescriptorLimit() {
    rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
    const rlim_t before = limit.rlim_cur;
    limit.rlim_cur = limit.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) {
        const int error = errno;
        ZelCore::Log(
            kMainLogSource, 2, error, "maintenance",
            QString("Could not raise the descriptor limit above %1: %2").arg(before).arg(ErrorText(error)),
            __LINE__, "main");
        return;
    }
    ZelCore::Log(kMainLogSource, 5, 0, "maintenance",
                 QString("Descriptor limit raised from %1 to %2.").arg(before).arg(limit.rlim_cur), __LINE__,
                 "main");
}

// False (after saying why) when this process must not run the service:
// another instance holds the lock, or the lock cannot be taken at all.
bool HoldsInstanceLock(const zelmaintenance::InstanceLock& lock) {
    using State = zelmaintenance::InstanceLock::eState;
    if (lock.State() == State::eAcquired) return true;
    QString text;
    if (lock.State() == State::eHeldByOther) {
        text = QString("another caretakerd is running (pid %1, lock %2); this one ends and touches nothing")
                   .arg(lock.Holder() > 0 ? QString::number(lock.Holder()) : QString("unknown"))
                   .arg(QString::fromStdString(lock.Path()));
    } else {
        text = QString("cannot take the single-instance lock %1: %2; check that its folder is writable")
                   .arg(QString::fromStdString(lock.Path()))
                   .arg(QString::fromStdString(lock.Error()));
    }
    ZelCore::Log(kMainLogSource, 1, 0, "maintenance", text, __LINE__, "main");
    Say(text);
    return false;
}

// How long the end of a shutdown waits for the downloads it cuts off.
constexpr std::chrono::seconds kCutOffWait(2);

// Ends the process while request threads are still running: nothing they
// were building may stay behind, and they must not run into the static
// destructors. Downloads still being sent are cut off first, so that their
// threads close the collections and end the threads that read and send
// them. The log is closed under its lock, so no record is cut.
[[noreturn]] void AbandonRunningRequests(int result) {
    const QString text = QString("%1 requests still running at shutdown; they are abandoned.")
                             .arg(zelmaintenance::MaintenanceWorker::ActiveRequests());
    ZelCore::Log(kMainLogSource, 2, 0, "maintenance", text, __LINE__, "main");
    const zelwsstreaming::AbortedDownloads cut = zelwsstreaming::AbortDownloads(kCutOffWait);
    if (cut.cut > 0) {
        ZelCore::Log(kMainLogSource, cut.left > 0 ? 2 : 5, 0, "maintenance",
                     QString("%1 downloads cut off at shutdown, %2 of them not ended in time.")
                         .arg(cut.cut)
                         .arg(cut.left),
                     __LINE__, "main");
    }
    zelmaintenance::MaintenanceApplication::PurgeTempFiles();
    zelmaintenance::MaintenanceApplication::PurgeUnfinishedCollections();
    std::fflush(stdout);
    std::fflush(stderr);
    GlobalBrixLog.Close();
    _exit(result);
}

bool ArgumentIs(const char* argument, const char* option) {
    return std::strncmp(argument, option, std::strlen(option)) == 0;
}

// Threads inherit the scheduling class and nice level only when they start:
// the signal handler's thread, started before the main thread set them, is
// given them here. False when one of them refuses.
bool ApplyPrioritiesToOtherThreads(int niceLevel) {
    const pid_t self = static_cast<pid_t>(syscall(SYS_gettid));
    struct sched_param param;
    std::memset(&param, 0, sizeof param);
    for (const QString& name : QDir("/proc/self/task").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const pid_t tid = static_cast<pid_t>(name.toInt());
        if (tid <= 0 || tid == self) continue;
        if (sched_setscheduler(tid, SCHED_IDLE, &param) != 0 ||
            setpriority(PRIO_PROCESS, static_cast<id_t>(tid), niceLevel) != 0) {
            if (errno == ESRCH) continue;  // it ended meanwhile
            return false;
        }
    }
    return true;
}

// The signal thread asks the application to quit from its own thread: it
// must not find one that is being destroyed (nor one being built, see main).
struct DestroyApplication {
    void operator()(zelmaintenance::MaintenanceApplication* app) const {
        const ZelCore::OSSignalHandler::ApplicationChange change;
        delete app;
    }
};

// A SIGINT or SIGTERM came while the service was starting: the start ends
// here, before its next step, with nothing left to undo.
bool StoppedWhileStarting() {
    if (!ZelCore::OSSignalHandler::StopRequested()) return false;
    ZelCore::Log(kMainLogSource, 5, 0, "maintenance", "ZEL MaintenanceApplication stopped while starting.",
                 __LINE__, "main");
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    // First, so that a signal at any moment of the start is taken.
    ZelCore::OSSignalHandler signalHandler;
    ZelCore::QtLogHandler qtLogHandler;

    for (int i = 1; i < argc; ++i) {
        if (ArgumentIs(argv[i], "-justinitshm")) return 0;
        if (ArgumentIs(argv[i], "-testwsdd")) {
            if (StoppedWhileStarting()) return 0;
            try {
                InitBeacon(QString());
            } catch (const WSDDStartupError& e) {
                ZelCore::Log(kMainLogSource, 1, 0, "MaintenanceServer - wsdd", QString::fromUtf8(e.what()),
                             kLineTestWsddFailed, "main");
                Say("WS-Discovery cannot start: " + OneLine(e.Reason()) +
                    "; check the multicast route and UDP port 3702");
                return 3;
            }
            return 0;
        }
    }

    // Before anything is purged or announced: a second start must leave the
    // running service's files and identity alone.
    const zelmaintenance::InstanceLock instanceLock;
    if (!HoldsInstanceLock(instanceLock)) return 2;
    if (StoppedWhileStarting()) return 0;
    RaiseDescriptorLimit();

    // Priorities before any thread but the signal handler's starts:
    // sched_setscheduler and nice act on the calling thread and are
    // inherited only by threads started afterwards.
    struct sched_param param;
    std::memset(&param, 0, sizeof param);
    if (sched_setscheduler(0, SCHED_IDLE, &param) != 0) {
        const int error = errno;
        ZelCore::Log(kMainLogSource, 5, 0, "maintenance",
                     "ZEL MaintenanceApplication could not be started with proper schedule priority.",
                     kLineNoIdleScheduling, "main");
        Say("cannot enter the idle scheduling class: " + ErrorText(error) +
            "; check the process's privileges and scheduling limits");
        return 2;
    }
    errno = 0;
    const int niceLevel = nice(19);
    if (niceLevel != 19) {
        ZelCore::Log(kMainLogSource, 5, 19, "maintenance",
                     "ZEL MaintenanceApplication could not set CPU priority to dedicated level.",
                     kLineNoNiceLevel, "main");
        Say(errno != 0
                ? "cannot set nice level 19: " + ErrorText(errno)
                : QString("cannot set nice level 19 (reached %1); start caretakerd at nice level 0 or above")
                      .arg(niceLevel));
        return 3;
    }
    if (!ApplyPrioritiesToOtherThreads(niceLevel)) {
        const int error = errno;
        ZelCore::Log(kMainLogSource, 5, 0, "maintenance",
                     "ZEL MaintenanceApplication could not be started with proper schedule priority.",
                     kLineNoIdleScheduling, "main");
        Say("cannot enter the idle scheduling class with every thread: " + ErrorText(error));
        return 2;
    }
    if (StoppedWhileStarting()) return 0;

    QString ip;
    try {
        InitBeacon(ip);
    } catch (const WSDDStartupError& e) {
        ZelCore::Log(kMainLogSource, 1, 0, "MaintenanceServer - wsdd", QString::fromUtf8(e.what()),
                     kLineWsddFailed, "main");
        if (!ZelConfig::ConfigNetworkCommon::ObtainUsableNetworkInterface(ip)) {
            ZelCore::Log(kMainLogSource, 5, 0, "maintenance",
                         "Did not find network.conf after wsdd error. Stop program", kLineNoNetworkConf,
                         "main");
            // A taken port is not cured by another interface either.
            const bool portTaken = e.Reason().rfind("Multicast socket bind failed", 0) == 0;
            Say("WS-Discovery cannot start: " + OneLine(e.Reason()) +
                (portTaken ? "; UDP port 3702 is taken" : "; no multicast route") + " and no usable " +
                kNetworkConf);
            return 3;
        }
        ZelCore::Log(kMainLogSource, 5, 0, "maintenance",
                     QString("Found network.conf after wsdd error. Bind Unicast Mode. IP: %1").arg(ip),
                     kLineFoundNetworkConf, "main");
    }
    if (StoppedWhileStarting()) return 0;

    int result = 0;
    try {
        std::unique_ptr<zelmaintenance::MaintenanceApplication, DestroyApplication> app;
        {
            const ZelCore::OSSignalHandler::ApplicationChange change;
            app.reset(new zelmaintenance::MaintenanceApplication(argc, argv));
        }
        // From here on a signal makes the application quit; one that came
        // while it was being built is seen here too.
        if (StoppedWhileStarting()) return 0;
        boost::shared_ptr<zelmaintenance::MaintenanceBeacon> beacon = InitBeacon(ip);
        app->SetAnnouncedAddresses(QString::fromStdString(beacon->GetService()->GetXAddrsText()));
        app->Init();
        result = app->exec();
        // Bye first, then the worker thread is stopped and awaited.
        beacon.reset();
        app.reset();
    } catch (const WSDDStartupError& e) {
        ZelCore::Log(kMainLogSource, 1, 0, "MaintenanceServer - wsdd", QString::fromUtf8(e.what()),
                     kLineWsddFailedAgain, "main");
        Say("WS-Discovery cannot start on " + (ip.isEmpty() ? QString("any interface") : ip) + ": " +
            OneLine(e.Reason()) + "; check the multicast route, UDP port 3702 and " + kNetworkConf);
        return 3;
    } catch (const std::exception& e) {
        ZelCore::Log(kMainLogSource, 1, 0, "MaintenanceServer", QString::fromUtf8(e.what()), kLineStopped,
                     "main");
        Say("stopped by an unexpected error: " + QString::fromUtf8(e.what()));
        return 2;
    }

    if (zelmaintenance::MaintenanceWorker::ActiveRequests() > 0) {
        // Requests outlived the drain: their threads must not run into the
        // static destructors, and nothing they were building may stay.
        AbandonRunningRequests(result);
    }
    return result;
}

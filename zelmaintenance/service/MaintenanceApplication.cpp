/*
 * Runs the service process: at start it logs, deletes temporary archives and unfinished collection
 * copies left by an earlier run, then starts the SOAP worker. The worker reports back through
 * signals: listening or failing to listen is written as one line on standard error, and the end of
 * its loop stops the application with code 2 unless a quit is already under way. BeforeQuit marks
 * a requested shutdown so WorkFinished can tell it apart.
 */
#include "zelmaintenance/service/MaintenanceApplication.h"

#include <cstdio>
#include <string>

#include <QByteArray>

#include "zelmaintenance/service/CollectionStore.h"
#include "zelmaintenance/service/MaintenanceWorker.h"
#include "libzellog/source/zel_log.h"

ZEL_LOG_SOURCE("MaintenanceApplication")

namespace zelmaintenance {

namespace {

// The log's published positions of this file's records.
enum PublishedLine : int { kStartedLine = 25, kNotDeletedLine = 64, kStoppedLine = 75 };

// How long shutdown waits for requests still being served.
const int kShutdownDrainSeconds = 2;

// A file a purge could not delete; both purges write this record.
void LogNotDeleted(const std::string& name, const std::string& reason) {
    // Used as the callback of both purges, so each undeletable file gets one record naming it and
    // the reason.
    ZEL_LOG(2, 0, "webservice : request", "File " + name + " could not be deleted: " + reason,
            kNotDeletedLine, "PurgeTempFiles");
}

}  // namespace

MaintenanceApplication::MaintenanceApplication(int& argc, char** argv)
    : QCoreApplication(argc, argv), mThread(nullptr) {}

MaintenanceApplication::~MaintenanceApplication() = default;

bool MaintenanceApplication::Init() {
    ZEL_LOG(5, 0, "maintenance", "ZEL MaintenanceApplication is started.", kStartedLine, "Init");
    // Connected first, so a quit requested at any later point still sets mQuitting.
    connect(this, SIGNAL(aboutToQuit()), this, SLOT(BeforeQuit()));
    // Both purges run before the worker exists, so no archive from a build of this run can be
    // deleted by them.
    PurgeTempFiles();
    PurgeUnfinishedCollections();

    MaintenanceWorker* worker = new MaintenanceWorker(nullptr);
    worker->SetDrainTimeout(kShutdownDrainSeconds);
    // Every connection is made before SigStartWork is emitted, so no report from the worker can be
    // lost.
    connect(this, SIGNAL(SigStartWork()), worker, SLOT(SlotDoWork()));
    connect(worker, SIGNAL(SigWorkFinished()), this, SLOT(WorkFinished()));
    connect(worker, SIGNAL(SigListening(int)), this, SLOT(WorkListening(int)));
    connect(worker, SIGNAL(SigListenFailed(int, QString)), this, SLOT(WorkListenFailed(int, QString)));
    mThread.AddObject(worker);
    emit SigStartWork();
    return true;
}

void MaintenanceApplication::BeforeQuit() {
    // Marks the stop as requested; WorkFinished then returns without ending the process with 2.
    mQuitting = true;
    ZEL_LOG(5, 0, "maintenance", "ZEL MaintenanceApplication is stopped.", kStoppedLine, "BeforeQuit");
}

void MaintenanceApplication::WorkFinished() {
    if (mQuitting) return;
    ZEL_LOG(1, 0, "maintenance", "ZEL MaintenanceApplication: the web service ended unexpectedly; stopping.",
            __LINE__, "WorkFinished");
    // QCoreApplication::exit makes the event loop return 2 as the process result.
    exit(2);
}

void MaintenanceApplication::WorkListening(int port) {
    SayOnStandardError(QString("service running on TCP port %1, announced as %2")
                           .arg(port)
                           .arg(mAddresses.isEmpty() ? QString("(no address)") : mAddresses));
}

void MaintenanceApplication::WorkListenFailed(int port, const QString& reason) {
    SayOnStandardError(
        QString("cannot listen on TCP port %1: %2; check what else uses the port").arg(port).arg(reason));
}

void MaintenanceApplication::SayOnStandardError(const QString& text) {
    // Converted with the local 8-bit encoding so the terminal shows the text as written; the
    // trailing newline keeps it to one line.
    const QByteArray line = ("caretakerd: " + text + "\n").toLocal8Bit();
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stderr);
    // Flushed at once so the line appears before any later output or exit.
    std::fflush(stderr);
}

int MaintenanceApplication::PurgeTempFiles() { return PurgeTempArchives(TempArchiveFolder(), LogNotDeleted); }

int MaintenanceApplication::PurgeUnfinishedCollections() {
    return CollectionStore().PurgeUnfinishedCollections(LogNotDeleted);
}

}  // namespace zelmaintenance

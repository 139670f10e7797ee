#include "zelmaintenance/service/MaintenanceApplication.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include <QByteArray>
#include <QRegExp>

#include "zelmaintenance/service/CollectionStore.h"
#include "zelmaintenance/service/MaintenanceWorker.h"
#include "lodestone/Exception.h"
#include "lodestone/FileOperations.h"
#include "lodestone/Utilities.h"
#include "libzellog/source/zel_log.h"

ZEL_LOG_SOURCE("MaintenanceApplication")

namespace zelmaintenance {

namespace {

// The log's published positions of this file's records.
enum PublishedLine : int { kStartedLine = 25, kNotDeletedLine = 64, kStoppedLine = 75 };

// How long shutdown waits for requests still being served.
const int kShutdownDrainSeconds = 2;

std::wstring& TempFolder() {
    static std::wstring folder = L"/tmp/";
    return folder;
}

std::wstring& CollectionsFolderOverride() {
    static std::wstring folder;
    return folder;
}

// Whether the file (not followed if a link) belongs to the service's user.
bool OwnedByUs(const std::wstring& path) {
    struct stat status;
    const std::string bytes = lodestone::Utilities::convertWideToUtf8String(path);
    return ::lstat(bytes.c_str(), &status) == 0 && status.st_uid == ::geteuid();
}

// Deletes the regular files of folder whose whole name passes matches and
// that belong to the service's user; returns how many went. A file of that
// name made by someone else is not ours to remove.
template <typename Match>
int DeleteMatching(const std::wstring& folder, bool hidden, Match matches) {
    std::vector<std::wstring> files;
    if (!lodestone::FileOperations::ReadFiles(files, folder, hidden, false, true, nullptr, nullptr)) return 0;
    int deleted = 0;
    for (const std::wstring& name : files) {
        if (!matches(QString::fromStdWString(name)) || !OwnedByUs(folder + name)) continue;
        try {
            if (lodestone::FileOperations::DeleteF(folder + name)) ++deleted;
        } catch (const lodestone::Exception::Generic& e) {
            const std::string text = "File " + lodestone::Utilities::convertWideToUtf8String(name) +
                                     " could not be deleted: " + e.what();
            ZEL_LOG(2, 0, "webservice : request", text, kNotDeletedLine, "PurgeTempFiles");
        }
    }
    return deleted;
}

}  // namespace

MaintenanceApplication::MaintenanceApplication(int& argc, char** argv)
    : QCoreApplication(argc, argv), mThread(nullptr) {}

MaintenanceApplication::~MaintenanceApplication() = default;

bool MaintenanceApplication::Init() {
    ZEL_LOG(5, 0, "maintenance", "ZEL MaintenanceApplication is started.", kStartedLine, "Init");
    connect(this, SIGNAL(aboutToQuit()), this, SLOT(BeforeQuit()));
    PurgeTempFiles();
    PurgeUnfinishedCollections();

    MaintenanceWorker* worker = new MaintenanceWorker(nullptr);
    worker->SetDrainTimeout(kShutdownDrainSeconds);
    connect(this, SIGNAL(SigStartWork()), worker, SLOT(SlotDoWork()));
    connect(worker, SIGNAL(SigWorkFinished()), this, SLOT(WorkFinished()));
    connect(worker, SIGNAL(SigListening(int)), this, SLOT(WorkListening(int)));
    connect(worker, SIGNAL(SigListenFailed(int, QString)), this, SLOT(WorkListenFailed(int, QString)));
    mThread.AddObject(worker);
    emit SigStartWork();
    return true;
}

void MaintenanceApplication::BeforeQuit() {
    mQuitting = true;
    ZEL_LOG(5, 0, "maintenance", "ZEL MaintenanceApplication is stopped.", kStoppedLine, "BeforeQuit");
}

void MaintenanceApplication::WorkFinished() {
    if (mQuitting) return;
    ZEL_LOG(1, 0, "maintenance", "ZEL MaintenanceApplication: the web service ended unexpectedly; stopping.",
            __LINE__, "WorkFinished");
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
    const QByteArray line = ("caretakerd: " + text + "\n").toLocal8Bit();
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stderr);
    std::fflush(stderr);
}

bool MaintenanceApplication::IsTempArchiveName(const QString& name) {
    // The pattern text holds one backslash: \w.
    const QRegExp pattern(QStringLiteral("^ZEL\\w{6}maintenance"), Qt::CaseSensitive);
    return pattern.exactMatch(name);
}

bool MaintenanceApplication::IsUnfinishedCollectionName(const QString& name) {
    const QRegExp pattern(QStringLiteral("\\.gathering_\\w{6}"), Qt::CaseSensitive);
    return pattern.exactMatch(name);
}

void MaintenanceApplication::SetTempFolderForTests(const std::wstring& folder) { TempFolder() = folder; }

void MaintenanceApplication::SetCollectionsFolderForTests(const std::wstring& folder) {
    CollectionsFolderOverride() = folder;
}

int MaintenanceApplication::PurgeTempFiles() { return PurgeTempArchives(); }

int MaintenanceApplication::PurgeTempArchives() {
    return DeleteMatching(TempFolder(), false, [](const QString& name) { return IsTempArchiveName(name); });
}

int MaintenanceApplication::PurgeUnfinishedCollections() {
    std::wstring folder = CollectionsFolderOverride();
    if (folder.empty()) folder = lodestone::Utilities::convertUtf8ToWideString(CollectionStore().Folder());
    if (folder.empty()) return 0;
    if (folder.back() != L'/') folder += L'/';
    return DeleteMatching(folder, true, [](const QString& name) { return IsUnfinishedCollectionName(name); });
}

}  // namespace zelmaintenance

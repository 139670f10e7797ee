/*
 * Builds one zip collection from a list of log entries and stores it under a quota, reporting
 * progress on the job as it goes. ProcessLogEntries refuses an empty entry list and hands over to
 * Build. Build waits for a build slot, checks the quota, and writes a temporary archive through a
 * ZipFileSink. For each entry it asks the helper for that entry's folders, and PackFolder adds
 * each new folder's files, chosen by GetLogFiles, while running under the identity of the folder's
 * controller. After Finish and a format check, the archive is moved into the CollectionStore if it
 * fits the quota, and FinishJob marks the job finished or failed.
 */
#include "zelmaintenance/service/LogFileAggregator.h"

#include <QFileInfo>
#include <QStringList>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <stdexcept>
#include <vector>

#include "zelmaintenance/service/LogFileSelection.h"
#include "zelmaintenance/service/ScopedFsIdentity.h"
#include "lodestone/Utilities.h"
#include "zelcompression/lib/ZipFileSink.h"
#include "zelcompression/lib/ZipFormat.h"
#include "zelcore/LogQString.h"

ZEL_LOG_SOURCE("zelmaintenance/service/LogFileAggregator")

namespace zelmaintenance {

namespace {

// Every record of this file names this module and ProcessLogEntries as its function, even records
// written from PackFolder or Build.
const char kModule[] = "Maintenance";
const char kFunction[] = "ProcessLogEntries";

// The log's published positions of this file's records.
enum PublishedLine : int {
    // Records pass these fixed values as their position instead of __LINE__, so the logged
    // positions stay the same when the code moves; the incomplete-collection record is the one
    // that passes __LINE__.
    kLineNoLogTypes = 53,
    kLineNoCollectionsFolder = 66,
    kLineProcessing = 94,
    kLineSkipped = 96,
    kLineZipping = 101,
    kLineNotAdded = 118,
    kLineNotRead = 123,
    kLineEntryDone = 129,
    kLineWritten = 144,
    kLineZipTime = 146,
    kLinePopulated = 153,
    kLineQuotaAfter = 165,
    kLineQuotaBefore = 172,
    kLineFailed = 177,
};

// kQuotaBefore is used when the store is already over quota before any build; kQuotaAfter is used
// when the finished or growing archive would not fit.
const char kQuotaBefore[] =
    "Quota already exceeded. Please delete old log packages before generating new ones.";
const char kQuotaAfter[] = "Quota exceeded. Please delete old log packages before generating new ones.";

// Counts whole microseconds, then divides, so 1,234,567 µs gives 1.234567; the callers format it
// with 'g' and 6 digits as "1.23457".
double SecondsSince(std::chrono::steady_clock::time_point start) {
    const auto micros =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start)
            .count();
    return micros / 1e6;
}

// Holds one of the kMaxConcurrentBuilds build slots while it lives.
class BuildSlot {
public:
    // Blocks until fewer than kMaxConcurrentBuilds builds hold a slot; the wait predicate is
    // checked again after every wakeup, including spurious ones.
    BuildSlot() {
        std::unique_lock<std::mutex> lock(Mutex());
        Freed().wait(lock, [] { return Running() < kMaxConcurrentBuilds; });
        ++Running();
    }
    // The count is lowered under the lock, and the notification is sent after the lock is
    // released; one waiter is enough because each release frees exactly one slot.
    ~BuildSlot() {
        {
            std::lock_guard<std::mutex> lock(Mutex());
            --Running();
        }
        Freed().notify_one();
    }
    BuildSlot(const BuildSlot&) = delete;
    BuildSlot& operator=(const BuildSlot&) = delete;

private:
    // Function-local statics are built on first use, and all slots in every thread share them.
    static std::mutex& Mutex() {
        static std::mutex mutex;
        return mutex;
    }
    static std::condition_variable& Freed() {
        static std::condition_variable freed;
        return freed;
    }
    static int& Running() {
        static int running = 0;
        return running;
    }
};

// Used both when the identity switch for a folder fails and when a single source cannot be read;
// either way it only logs, and the build goes on.
void LogUnreadable(const std::exception& e) {
    ZEL_LOG(2, 0, kModule,
            QString("LogFileAggregator::ProcessLogEntries() - Couldn't read file to zip: %1")
                .arg(QString::fromUtf8(e.what())),
            kLineNotRead, kFunction);
}

// The job's note for a collection that lacks sources: how many, and the first
// few of them. Empty when nothing was left out.
QString IncompleteText(const std::vector<std::string>& leftOut) {
    // Example: with left-out sources a, b, c, d and e, only the first three are named, giving
    // "Collection incomplete: 5 source(s) left out: a, b, c, ...".
    if (leftOut.empty()) return QString();
    const size_t kNamed = 3;
    QStringList named;
    for (size_t i = 0; i < leftOut.size() && i < kNamed; ++i) named << QString::fromUtf8(leftOut[i].c_str());
    QString text =
        QString("Collection incomplete: %1 source(s) left out: %2").arg(leftOut.size()).arg(named.join(", "));
    if (leftOut.size() > kNamed) text += ", ...";
    return text;
}

}  // namespace

// A null helper is replaced by a default one; either way the aggregator owns the helper and
// deletes it in the destructor, so a helper that is passed in must come from new.
LogFileAggregator::LogFileAggregator(const LogEntryList& entries, const QString& collectionFileName,
                                     const QString& commandId, const QString& clientAddress,
                                     LogAggregationHelper* helper)
    : mEntries(entries), mCollectionFileName(collectionFileName), mCommandId(commandId),
      mClientAddress(clientAddress), mpHelper(helper ? helper : new LogAggregationHelper) {}

LogFileAggregator::~LogFileAggregator() { delete mpHelper; }

QStringList LogFileAggregator::GetLogFiles(const QString& folder, const std::string& startTime,
                                           int durationSeconds, bool timeSelected) const {
    // When the files are not chosen by time, the list holds only the folder itself, and PackFolder
    // adds it as a directory.
    if (!timeSelected) return QStringList() << folder;
    QDateTime from;
    QDateTime to;
    // The window is worked out from the entry's start time and duration, with the current time
    // passed in; matching uses the unzipped name pattern with withZip set.
    MakeLogWindow(startTime, durationSeconds, QDateTime::currentDateTime(), from, to);
    return DetermineLogFileFromTimeCoverage(folder, LogAggregationHelper::GetFilenamePattern(false), from, to,
                                            true);
}

QStringList LogFileAggregator::DetermineLogFileFromTimeCoverage(const QString& folder, const QRegExp& pattern,
                                                                const QDateTime& from, const QDateTime& to,
                                                                bool withZip) const {
    return FilesInTimeCoverage(folder, pattern, from, to, withZip);
}

// Both overloads convert the wide paths to UTF-8 and delegate: one adds a byte count to the
// folder's usage, the other a file.
bool LogFileAggregator::IsWithinQuota(unsigned long long limit, const std::wstring& folder,
                                      unsigned long long extra) const {
    return IsFolderWithinQuota(limit, lodestone::Utilities::convertWideToUtf8String(folder), extra);
}

bool LogFileAggregator::IsWithinQuota(unsigned long long limit, const std::wstring& folder,
                                      const std::wstring& file) const {
    return IsFileWithinQuota(limit, lodestone::Utilities::convertWideToUtf8String(folder),
                             lodestone::Utilities::convertWideToUtf8String(file));
}

std::wstring LogFileAggregator::GetNewTempFileName() const {
    return lodestone::Utilities::convertUtf8ToWideString(NewTempArchive());
}

// On success the error text carries only the incomplete-collection note, so a job can be advanced
// to its next phase and still show error details.
void LogFileAggregator::FinishJob(bool success, const QString& error, int total) const {
    if (!success) {
        FailJob(Job(), error);
        return;
    }
    UpdateJob(Job(), [&](CommandStatus& job) {
        job.SetProgressDetails(QString("Finished collecting %1 log entries").arg(total));
        job.AdvanceCommandPhase();
        // A finished job whose collection lacks sources says so.
        if (!error.isEmpty()) job.SetErrorDetails(error);
    });
}

void LogFileAggregator::PackFolder(zelcompression::ZipFileSink& sink, const QString& folder,
                                   const LogEntry& entry, bool timeSelected) const {
    // A folder that is a foreign link is logged and packs nothing.
    if (IsForeignFolderLink(folder)) {
        LogForeignFolderLink(folder);
        return;
    }
    // Whatever a user can change is listed and read as that user, so the
    // kernel refuses what the user could not read, whichever links lie or are
    // swapped in on the way. Only the sources are read so: the archive is
    // open already.
    const uid_t controller = PathController(folder.toUtf8().toStdString());
    // The identity is held until the function returns, so GetLogFiles lists the folder as its
    // controller; if the switch throws, the folder is skipped.
    std::unique_ptr<ScopedFsIdentity> identity;
    try {
        identity.reset(new ScopedFsIdentity(controller));
    } catch (const std::runtime_error& e) {
        LogUnreadable(e);
        return;
    }
    const QStringList paths =
        GetLogFiles(folder, entry.GetStartTime(), entry.GetDurationSeconds(), timeSelected);
    for (const QString& path : paths) {
        ZEL_LOG(5, 0, kModule, QString("LogFileAggregator::ProcessLogEntries() - Zipping: %1").arg(path),
                kLineZipping, kFunction);
        const std::wstring wpath = path.toStdWString();
        try {
            // Below a folder of root's a source may still be a user's (a zip
            // folder); below a user's, everything is that user's.
            const ScopedFsIdentity sourceIdentity(
                controller == 0 ? PathController(path.toUtf8().toStdString()) : 0);
            // The ".zip" test is case-sensitive, so a name such as "X.ZIP" is added as an ordinary
            // file.
            if (QFileInfo(path).isDir())
                sink.AddDirectoryToZipFile(wpath, 1, false);  // links to files add nothing
            else if (path.endsWith(".zip", Qt::CaseSensitive))
                sink.AddCompressedFileToZipFile(wpath, false);  // listed as no link: still none
            else
                sink.AddFileToZipFile(wpath, 0, false);  // listed as no link: still none
        } catch (const std::invalid_argument& e) {
            ZEL_LOG(2, 0, kModule,
                    QString("LogFileAggregator::ProcessLogEntries() - Couldn't add file to zip: %1")
                        .arg(QString::fromUtf8(e.what())),
                    kLineNotAdded, kFunction);
        } catch (const zelcompression::ZipWriteError&) {
            throw;  // the archive cannot be written: the build ends (Finish() would refuse it)
        } catch (const std::runtime_error& e) {
            LogUnreadable(e);  // a source that cannot be read costs its file
        }
    }
}

bool LogFileAggregator::ProcessLogEntries(QString& error) const { return ProcessLogEntries(error, nullptr); }

bool LogFileAggregator::ProcessLogEntries(QString& error, StoredCollection* stored) const {
    // An empty list returns false without calling FinishJob, so the job is not updated and error
    // is not set.
    if (mEntries.empty()) {
        ZEL_LOG(2, 0, kModule,
                "LogFileAggregator::ProcessLogEntries() Cannot create zip file when no logtype is "
                "chosen.",
                kLineNoLogTypes, kFunction);
        return false;
    }
    return Build(error, stored);
}

bool LogFileAggregator::Build(QString& error, StoredCollection* stored) const {
    // Used for progress; for example, entry 3 of 4 gives counter * 100.0 / 4 = 75 percent.
    const int total = static_cast<int>(mEntries.size());
    bool result = false;
    // Locals are destroyed in reverse order, so tempGuard, declared later, deletes the file before
    // the slot is released.
    const BuildSlot slot;  // released only after the temporary file is gone
    QString incomplete;
    TempFileGuard tempGuard;
    try {
        const CollectionStore store;
        const QString folder = QString::fromUtf8(store.Folder().c_str());
        const std::wstring wfolder = lodestone::Utilities::convertUtf8ToWideString(store.Folder());
        // This failure marks the job failed at once and returns before FinishJob; error stays
        // unset.
        if (!store.EnsureFolder()) {
            ZEL_LOG(2, 0, kModule, QString("Could not create path: ") + folder, kLineNoCollectionsFolder,
                    kFunction);
            FailJob(Job(), "Unable to create directory for logcollections.");
            return false;
        }

        // With an extra of 0, only the collections already stored are weighed against the quota.
        if (!IsWithinQuota(kCollectionQuota, wfolder, 0ULL)) {
            error = kQuotaBefore;
            ZEL_LOG(2, 0, kModule,
                    "LogFileAggregator::ProcessLogEntries() Didn't build zip file. Quota exceeded. "
                    "No logs for you.",
                    kLineQuotaBefore, kFunction);
        } else {
            const auto buildStart = std::chrono::steady_clock::now();
            const std::string temp = lodestone::Utilities::convertWideToUtf8String(GetNewTempFileName());
            // From here on the temporary file is removed on every exit, thrown or returned, unless
            // it is released after a successful Store.
            tempGuard.Set(temp);
            std::vector<std::string> leftOut;
            {
                // The sink lives in its own block, so it is destroyed before IsFinishedArchive
                // reads the file.
                zelcompression::ZipFileSink sink(lodestone::Utilities::convertUtf8ToWideString(temp), true);
                // An archive larger than the room left under the quota could never be
                // stored: the build stops there rather than filling /tmp.
                unsigned long long room = store.SpaceLeft();
                sink.SetGrowthCheck([&store, &room](uint64_t bytes) {
                    if (bytes <= room) return true;
                    try {
                        room = store.SpaceLeft();  // collections deleted meanwhile make room
                    } catch (const std::runtime_error&) {
                        return true;  // the check before the move fails the build
                    }
                    return bytes <= room;
                });
                // Folders already packed, compared case-sensitively, so two log types that share a
                // folder add its files once.
                QStringList done;
                int counter = 1;
                for (const LogEntry& entry : mEntries) {
                    const auto entryStart = std::chrono::steady_clock::now();
                    bool timeSelected = false;
                    const QStringList folders =
                        mpHelper->GetLogFolder(entry.GetLogType(), &timeSelected, nullptr);
                    for (const QString& logFolder : folders) {
                        ZEL_LOG(
                            5, 0, kModule,
                            QString("LogFileAggregator::ProcessLogEntries() - Processing: %1").arg(logFolder),
                            kLineProcessing, kFunction);
                        if (done.contains(logFolder, Qt::CaseSensitive)) {
                            ZEL_LOG(2, 0, kModule,
                                    QString("LogFileAggregator::ProcessLogEntries() - Skipped "
                                            "folder: %1")
                                        .arg(logFolder),
                                    kLineSkipped, kFunction);
                            continue;
                        }
                        PackFolder(sink, logFolder, entry, timeSelected);
                        done << logFolder;
                    }
                    ZEL_LOG(5, 0, kModule,
                            QString("LogFileAggregator::ProcessLogEntries() needed %1 seconds for "
                                    "processing entry: %2")
                                .arg(QString::number(SecondsSince(entryStart), 'g', 6))
                                .arg(QString::fromStdString(entry.GetLogType())),
                            kLineEntryDone, kFunction);
                    UpdateJob(Job(), [&](CommandStatus& job) {
                        job.SetProgressDetails(
                            QString("Finished collecting log entry %1 of %2").arg(counter).arg(total));
                        job.SetProgressPercent(counter * 100.0 / total);
                    });
                    ++counter;
                }
                // Throws when any part of the archive could not be written: a
                // failed write above only logged, but it is fatal here.
                sink.Finish();
                // Read after Finish, once every source has been attempted.
                leftOut = sink.GetLeftOut();
            }
            std::string reason;
            // The reason is filled in but not passed on; the thrown message is generic and reaches
            // the std::exception handler.
            if (!zelcompression::zipformat::IsFinishedArchive(temp, &reason))
                throw std::runtime_error("zip file is incomplete.");
            ZEL_LOG(5, 0, kModule,
                    QString("LogFileAggregator::ProcessLogEntries() zip file written successfully. "
                            "%1")
                        .arg(QString::fromStdString(temp)),
                    kLineWritten, kFunction);
            ZEL_LOG(5, 0, kModule,
                    QString("LogFileAggregator::ProcessLogEntries() needed %1 seconds for creating "
                            "zip file.")
                        .arg(QString::number(SecondsSince(buildStart), 'g', 6)),
                    kLineZipTime, kFunction);

            StoredCollection where;
            // Passed to Store, which decides whether to move the archive by it; it adds the
            // archive's size to the folder's usage.
            const auto fits = [this, &wfolder](const std::string& archive) {
                return IsWithinQuota(kCollectionQuota, wfolder,
                                     lodestone::Utilities::convertUtf8ToWideString(archive));
            };
            // On refusal the temporary archive is still guarded and is deleted on return.
            if (!store.Store(temp, mCollectionFileName.toUtf8().toStdString(), &where, fits)) {
                error = kQuotaAfter;
                ZEL_LOG(2, 0, kModule,
                        "LogFileAggregator::ProcessLogEntries() Didn't move finished zip file. "
                        "Quota exceeded. No logs for you.",
                        kLineQuotaAfter, kFunction);
            } else {
                // The archive has moved, so the guard must no longer delete anything under the
                // temporary name.
                tempGuard.Release();
                if (stored) *stored = where;
                incomplete = IncompleteText(leftOut);
                // The same note becomes the job's error details in FinishJob, while the result
                // stays true.
                if (!incomplete.isEmpty())
                    ZEL_LOG(2, 0, kModule, "LogFileAggregator::ProcessLogEntries() " + incomplete, __LINE__,
                            kFunction);
                ZEL_LOG(5, 0, kModule,
                        QString("LogFileAggregator::ProcessLogEntries() zip file populated "
                                "successfully. %1")
                            .arg(QString::fromUtf8(where.path.c_str())),
                        kLinePopulated, kFunction);
                result = true;
            }
        }
    } catch (const zelcompression::ZipSizeLimitError&) {
        // Stopped early, as the move would have refused it: the same failure.
        error = kQuotaAfter;
        ZEL_LOG(2, 0, kModule,
                "LogFileAggregator::ProcessLogEntries() Didn't move finished zip file. Quota exceeded. No "
                "logs for you.",
                kLineQuotaAfter, kFunction);
        result = false;
    } catch (const std::exception& e) {
        const QString what = QString::fromUtf8(e.what());
        error = QString("Could not create zip file Error: %1").arg(what);
        ZEL_LOG(2, 0, kModule,
                QString("LogFileAggregator::ProcessLogEntries() Could not create zip file "
                        "Error:\n %1 \n. No logs for you.")
                    .arg(what),
                kLineFailed, kFunction);
        result = false;
    }
    // The slot and the guard are still held here; the job is updated before the temporary file is
    // removed.
    FinishJob(result, result ? incomplete : error, total);
    return result;
}

}  // namespace zelmaintenance

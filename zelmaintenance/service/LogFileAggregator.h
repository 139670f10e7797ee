#ifndef ZELMAINTENANCE_SERVICE_LOGFILEAGGREGATOR_H
#define ZELMAINTENANCE_SERVICE_LOGFILEAGGREGATOR_H

#include <QDateTime>
#include <QRegExp>
#include <QString>
#include <QStringList>

#include <memory>
#include <mutex>
#include <string>

#include "JobProgress.h"
#include "LogAggregationHelper.h"
#include "LogSourceAggregator.h"

namespace zelcompression {
class ZipFileSink;
}

namespace zelmaintenance {

// Byte limit of the collections folder (decimal gigabytes).
const unsigned long long kCollectionQuota = 20000000000ULL;

// Builds that run at once; more wait their turn. Each build's archive grows
// in /tmp before the quota is checked, so without a bound concurrent requests
// could fill /tmp far beyond the quota.
const int kMaxConcurrentBuilds = 2;

// Held while a finished archive is measured against the quota, named and
// moved into the collections folder, so concurrent builds cannot together
// exceed the quota or take the same name.
std::mutex& CollectionsMutex();

// The collections folder, ending in "/".
QString CollectionsFolder();

// Builds one log collection: packs the files of the requested log types
// that meet each entry's time window into a temporary zip under /tmp, checks
// the quota, and moves the archive into the collections folder. Progress and
// outcome go to the IJobProgress the caller hands over. Used once per request. Log folders may lie where users can write:
// links to files are never packed, a folder that is a link made by anyone
// but root is skipped, and a folder that a user can change is read with
// that user's file-system identity, so nothing that user could not read
// gets in.
class LogFileAggregator {
public:
    // Takes ownership of `helper` when given (tests move the folders).
    // `progress` must outlive the aggregator.
    LogFileAggregator(const LogEntryList& entries, const QString& collectionFileName,
                      IJobProgress& progress, LogAggregationHelper* helper = nullptr);
    // The same reporting to the job `commandId` of the job table ("": none).
    LogFileAggregator(const LogEntryList& entries, const QString& collectionFileName,
                      const QString& commandId, LogAggregationHelper* helper = nullptr);
    ~LogFileAggregator();

    LogFileAggregator(const LogFileAggregator&) = delete;
    LogFileAggregator& operator=(const LogFileAggregator&) = delete;

    // True when the archive stands complete in the collections folder. On
    // false `error` may carry the reason (or stay as it was). A name clash
    // with an existing collection gives the archive a distinct name, written
    // to *storedName (the plain file name) when given. No temporary file is
    // left behind on any path.
    bool ProcessLogEntries(QString& error) const;
    bool ProcessLogEntries(QString& error, QString* storedName) const;

    // Paths to pack for one folder: the folder itself when not time-selected,
    // else the stamped files of the folder and its zip/ subfolder that meet
    // the window built from `start` and `seconds`.
    QStringList GetLogFiles(const QString& folder, const std::string& start, int seconds,
                            bool timeSelected) const;
    // A file is taken when it was written after `from` and its stamp is not
    // after `to` (null ends are open).
    QStringList DetermineLogFileFromTimeCoverage(const QString& folder, const QRegExp& pattern,
                                                 const QDateTime& from, const QDateTime& to,
                                                 bool withZip) const;

    // Bytes of the regular files directly in `folder` (hidden ones included,
    // links and subfolders not) plus `extra` stay within `limit`. Throws
    // std::runtime_error when the folder cannot be measured.
    bool IsWithinQuota(unsigned long long limit, const std::wstring& folder,
                       unsigned long long extra) const;
    // The same with the size of `file` as the extra bytes.
    bool IsWithinQuota(unsigned long long limit, const std::wstring& folder,
                       const std::wstring& file) const;

    // Creates an empty private file /tmp/ZELxxxxxxmaintenance and returns its
    // name. Throws std::runtime_error when that fails.
    std::wstring GetNewTempFileName() const;

    // The window [from, to] for a start text and a duration (see GetLogFiles).
    static void MakeWindow(const std::string& start, int seconds, const QDateTime& now,
                           QDateTime& from, QDateTime& to);

private:
    bool Build(QString& error, QString* storedName) const;
    // Packs the files of one folder for one entry; failures to read a file
    // are logged and skipped, failures to write the archive are thrown.
    void PackFolder(zelcompression::ZipFileSink& sink, const QString& folder,
                    const LogEntry& entry, bool timeSelected) const;
    // On success a non-empty `error` notes an incomplete collection.
    void FinishJob(bool success, const QString& error, int total) const;

    LogEntryList mEntries;
    QString mCollectionFileName;
    std::unique_ptr<IJobProgress> mpOwnedProgress;
    IJobProgress* mpProgress;
    LogAggregationHelper* mpHelper;
};

}  // namespace zelmaintenance

#endif

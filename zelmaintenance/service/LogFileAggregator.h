#ifndef ZELMAINTENANCE_SERVICE_LOGFILEAGGREGATOR_H
#define ZELMAINTENANCE_SERVICE_LOGFILEAGGREGATOR_H

#include <QDateTime>
#include <QRegExp>
#include <QString>
#include <QStringList>

#include <memory>
#include <string>

#include "zelmaintenance/service/CollectionStore.h"
#include "zelmaintenance/CommandStatus.h"
#include "zelmaintenance/service/LogAggregationHelper.h"
#include "zelmaintenance/service/LogSourceAggregator.h"

namespace zelcompression {
class ZipFileSink;
}

namespace zelmaintenance {

// Builds that run at once; more wait their turn. Each build's archive grows
// in /tmp before the quota is checked, so without a bound concurrent requests
// could fill /tmp far beyond the quota.
const int kMaxConcurrentBuilds = 2;

// Builds one log collection: packs the files of the requested log types
// that meet each entry's time window (LogFileSelection.h) into a temporary
// zip under /tmp and hands it to the collection store (CollectionStore.h).
// Progress and outcome go to the caller's job in the job table, if it holds
// one. Used once per request. Log folders may lie where users can write:
// links to files are never packed, a folder that is a link made by anyone
// but root is skipped, and a folder that a user can change is read with that
// user's file-system identity, so nothing that user could not read gets in.
class LogFileAggregator {
public:
    // The job is (clientAddress, commandId): jobs are keyed by address and
    // identifier. Takes ownership of `helper` when given (tests move the
    // folders).
    LogFileAggregator(const LogEntryList& entries, const QString& collectionFileName,
                      const QString& commandId, const QString& clientAddress,
                      LogAggregationHelper* helper = nullptr);
    ~LogFileAggregator();

    LogFileAggregator(const LogFileAggregator&) = delete;
    LogFileAggregator& operator=(const LogFileAggregator&) = delete;

    // True when the archive stands complete in the collections folder. On
    // false `error` may carry the reason (or stay as it was). A name clash
    // with an existing collection gives the archive a distinct name, told in
    // *stored (name and path) when given. No temporary file is left behind on
    // any path.
    bool ProcessLogEntries(QString& error) const;
    bool ProcessLogEntries(QString& error, StoredCollection* stored) const;

    // Paths to pack for one folder of an entry: the folder itself when not
    // time-selected, else DetermineLogFileFromTimeCoverage over the entry's
    // window (MakeLogWindow in LogFileSelection.h).
    QStringList GetLogFiles(const QString& folder, const std::string& startTime, int durationSeconds,
                            bool timeSelected) const;
    // The stamped files of `folder` (and, with `withZip`, of its zip/
    // subfolder) that meet the window [from, to].
    QStringList DetermineLogFileFromTimeCoverage(const QString& folder, const QRegExp& pattern,
                                                 const QDateTime& from, const QDateTime& to,
                                                 bool withZip) const;
    // The regular files directly in `folder` plus `extra` bytes (or the size
    // of `file`) stay within `limit`. Throw std::runtime_error when the folder
    // or the file cannot be measured.
    bool IsWithinQuota(unsigned long long limit, const std::wstring& folder, unsigned long long extra) const;
    bool IsWithinQuota(unsigned long long limit, const std::wstring& folder, const std::wstring& file) const;
    // Creates an empty private file /tmp/ZELxxxxxxmaintenance and returns its
    // name. Throws std::runtime_error "could not create valid temp file.".
    std::wstring GetNewTempFileName() const;

private:
    bool Build(QString& error, StoredCollection* stored) const;
    // Packs the files of one folder for one entry; failures to read a file
    // are logged and skipped, failures to write the archive are thrown.
    void PackFolder(zelcompression::ZipFileSink& sink, const QString& folder, const LogEntry& entry,
                    bool timeSelected) const;
    // On success a non-empty `error` notes an incomplete collection.
    void FinishJob(bool success, const QString& error, int total) const;
    JobKey Job() const { return JobKey{mClientAddress, mCommandId}; }

    LogEntryList mEntries;
    QString mCollectionFileName;
    QString mCommandId;
    QString mClientAddress;
    LogAggregationHelper* mpHelper;
};

}  // namespace zelmaintenance

#endif

#ifndef ZELMAINTENANCE_SERVICE_LOGSOURCEAGGREGATOR_H
#define ZELMAINTENANCE_SERVICE_LOGSOURCEAGGREGATOR_H

#include <QDateTime>
#include <QRegExp>
#include <QString>
#include <QStringList>

#include <list>
#include <string>

#include "zelmaintenance/service/LogAggregationHelper.h"

struct soap;

namespace zelmaintenance {

class zel__AvailableLogsListType;

// One available (or requested) log type: its key, the start of the span its
// files cover (ISO local time text, may be empty) and the span in seconds.
class LogEntry {
public:
    // Throws std::invalid_argument for an empty key.
    LogEntry(const std::string& key, const std::string& startTime, int seconds);

    const std::string& GetLogType() const { return mLogType; }
    const std::string& GetStartTime() const { return mStartTime; }
    int GetDurationSeconds() const { return mDurationSeconds; }

private:
    std::string mLogType;
    std::string mStartTime;
    int mDurationSeconds;
};

class LogEntryList : public std::list<LogEntry> {
public:
    // Number of entries whose key is exactly `key`.
    int CountTypeEntries(const std::string& key) const;
    // Same keys with the same multiplicities, in any order.
    bool CoversSameLogTypes(const LogEntryList& other) const;
};

// Finds the machine's log types and the time span their files cover. Lives
// for one request; changes nothing on disk.
class LogSourceAggregator {
public:
    LogSourceAggregator();
    // Takes ownership of `helper` (tests move the folders through it).
    explicit LogSourceAggregator(LogAggregationHelper* helper);
    virtual ~LogSourceAggregator();

    LogSourceAggregator(const LogSourceAggregator&) = delete;
    LogSourceAggregator& operator=(const LogSourceAggregator&) = delete;

    // False when an exception ended the search; entries found so far stay.
    // Appends: a second call adds a second set.
    bool AggregateLogs();
    void AggregateHarborLogs();
    void AggregateKestleLogs();
    void AggregateZelConfiguration();
    void AggregateSystemLogFiles();

    // Appends one entry for `key` when a folder outside `excluded` exists.
    void DetermineLogEntriesFromSubfolders(const QString& key, const QStringList& folders,
                                           const QStringList& excluded);
    // Widens [first, last] over the stamped names in `folder` (and its zip/
    // subfolder when withZip); last also covers the newest file's mtime.
    void DetermineLogFolderTimeCoverage(const QString& folder, const QRegExp& pattern, QDateTime& first,
                                        QDateTime& last, bool withZip) const;

    // The entries as a SOAP list allocated in `soap`; null when there are none.
    // Throws std::runtime_error for a null context.
    zel__AvailableLogsListType* GenerateSoapManagedList(soap* soap) const;

    const LogEntryList& GetEntries() const { return mEntries; }

private:
    LogEntryList mEntries;
    LogAggregationHelper* mpHelper;
};

}  // namespace zelmaintenance

#endif

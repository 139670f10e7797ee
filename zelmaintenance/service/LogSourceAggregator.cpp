/*
 * Finds which log types exist on the machine and the time span their files cover, filling one
 * LogEntryList per request. AggregateLogs runs four searches in a fixed order, each through the
 * helper, which names the folders. Harbor channels and the Kestle agent logs are passed per folder
 * to DetermineLogEntriesFromSubfolders, which merges the spans of DetermineLogFolderTimeCoverage
 * into one entry per key. The other types get an entry with no start and zero seconds as soon as
 * the helper names any folder for them. Nothing on disk is changed; only mEntries grows.
 */
#include "zelmaintenance/service/LogSourceAggregator.h"

#include <QFile>

#include <map>
#include <stdexcept>

#include "lodestone/FileOperations.h"
#include "zelcore/LogQString.h"

ZEL_LOG_SOURCE("zelmaintenance/service/LogSourceAggregator")

namespace zelmaintenance {

namespace {

// Module name given to every record this file writes.
const char kModule[] = "Maintenance";

// The log's published positions of this file's records.
enum PublishedLine : int {
    // Passed as the line argument of ZEL_LOG instead of __LINE__, so each record keeps its
    // published position wherever the call sits.
    kLineAggregateFailed = 43,
    kLineNoHarborFolder = 79,
    kLineNoHarborConfig = 83,
    kLineNoKestleFolder = 101,
    kLineNoKestleConfig = 105,
    kLineFolderMissing = 193,
    kLineFolderCovered = 211,
    kLineKeyCovered = 226,
    kLineKeyDisregarded = 229,
};

// Discovery never looks past the eight channels the products support; a huge
// NumberOfCards would otherwise loop (and log) billions of times.
const int kMaxChannels = 8;

}  // namespace

LogEntry::LogEntry(const std::string& key, const std::string& startTime, int seconds)
    : mLogType(key), mStartTime(startTime), mDurationSeconds(seconds) {
    // The members are already set when this throws, but the object is never completed, so no entry
    // with an empty key can exist.
    if (key.empty()) throw std::invalid_argument("empty logtype is not allowed for log entries.");
}

int LogEntryList::CountTypeEntries(const std::string& key) const {
    // Linear scan over the whole list; 0 for a key that no entry has.
    int count = 0;
    for (const LogEntry& e : *this) {
        if (e.GetLogType() == key) ++count;
    }
    return count;
}

bool LogEntryList::CoversSameLogTypes(const LogEntryList& other) const {
    // Equal sizes plus no count below zero means every count ends at zero, so a final pass over
    // the map is not needed.
    if (size() != other.size()) return false;
    std::map<std::string, int> counts;
    for (const LogEntry& e : *this) ++counts[e.GetLogType()];
    for (const LogEntry& e : other) {
        // Example: {a, a, b} against {a, b, b}: a goes 2 to 1, b goes 1 to 0 and then to -1,
        // giving false.
        if (--counts[e.GetLogType()] < 0) return false;
    }
    return true;
}

LogSourceAggregator::LogSourceAggregator() : mpHelper(new LogAggregationHelper) {}

LogSourceAggregator::LogSourceAggregator(LogAggregationHelper* helper)
    : mpHelper(helper ? helper : new LogAggregationHelper) {}

LogSourceAggregator::~LogSourceAggregator() { delete mpHelper; }

bool LogSourceAggregator::AggregateLogs() {
    // The searches run in this order; an exception in one skips the later ones, and entries added
    // by earlier ones stay in mEntries.
    try {
        AggregateHarborLogs();
        AggregateKestleLogs();
        AggregateZelConfiguration();
        AggregateSystemLogFiles();
        return true;
    } catch (const std::exception& e) {
        ZEL_LOG(2, 0, kModule,
                QString("LogSourceAggregator::AggregateLogs() Catched an exception.") +
                    QString::fromUtf8(e.what()),
                kLineAggregateFailed, "AggregateLogs");
        return false;
    }
}

void LogSourceAggregator::AggregateHarborLogs() {
    // Without the configuration folder, or without the configuration file in it, no Harbor entry
    // is added; each case logs its own record.
    if (!QFile::exists(mpHelper->GetHarborConfigFolder())) {
        ZEL_LOG(2, 0, kModule,
                "LogSourceAggregator::AggregateHarborLogs() did not find a harbor configuration "
                "folder. No Harbor Logs for you.",
                kLineNoHarborFolder, "AggregateHarborLogs");
        return;
    }
    if (!QFile::exists(mpHelper->GetHarborConfigFile())) {
        ZEL_LOG(2, 0, kModule,
                "LogSourceAggregator::AggregateHarborLogs() did not find any harbor "
                "configuration. No Harbor Logs for you.",
                kLineNoHarborConfig, "AggregateHarborLogs");
        return;
    }
    QString user;
    int channels = 0;
    mpHelper->ExtractHarborSettings(user, channels);
    // Clamped before the loop, so at most eight keys are built: the prefix followed by 1 to 8.
    if (channels > kMaxChannels) channels = kMaxChannels;
    for (int n = 1; n <= channels; ++n) {
        const QString key = QString("%1%2").arg(QString::fromStdString(LogTypeHarborChannelPrefix)).arg(n);
        QStringList excluded;
        // The helper fills `excluded` with the folders of this key that must not be used for its
        // span.
        const QStringList folders = mpHelper->GetLogFolder(key.toStdString(), nullptr, &excluded);
        DetermineLogEntriesFromSubfolders(key, folders, excluded);
    }
}

void LogSourceAggregator::AggregateKestleLogs() {
    if (!QFile::exists(mpHelper->GetKestleConfigFolder())) {
        ZEL_LOG(2, 0, kModule,
                "LogSourceAggregator::AggregateKestleLogs() did not find a kestle configuration "
                "folder. No Kestle Logs for you.",
                kLineNoKestleFolder, "AggregateKestleLogs");
        return;
    }
    if (!QFile::exists(mpHelper->GetKestleConfigFile())) {
        ZEL_LOG(2, 0, kModule,
                "LogSourceAggregator::AggregateKestleLogs() did not find any kestle "
                "configuration. No Kestle Logs for you.",
                kLineNoKestleConfig, "AggregateKestleLogs");
        return;
    }
    QStringList excluded;
    const QStringList folders = mpHelper->GetLogFolder(LogTypeKestleAgentLogs, nullptr, &excluded);
    DetermineLogEntriesFromSubfolders(QString::fromStdString(LogTypeKestleAgentLogs), folders, excluded);
    // Agent files and webservice logs carry no time coverage: they are added with no start and
    // zero seconds whenever a folder is named for them.
    if (!mpHelper->GetLogFolder(LogTypeKestleAgentFiles, nullptr, nullptr).isEmpty())
        mEntries.push_back(LogEntry(LogTypeKestleAgentFiles, std::string(), 0));
    if (!mpHelper->GetLogFolder(LogTypeKestleWebserviceLogs, nullptr, nullptr).isEmpty())
        mEntries.push_back(LogEntry(LogTypeKestleWebserviceLogs, std::string(), 0));
}

void LogSourceAggregator::AggregateZelConfiguration() {
    if (!mpHelper->GetLogFolder(LogTypeSystemConfigurations, nullptr, nullptr).isEmpty())
        mEntries.push_back(LogEntry(LogTypeSystemConfigurations, std::string(), 0));
}

void LogSourceAggregator::AggregateSystemLogFiles() {
    if (!mpHelper->GetLogFolder(LogTypeSystemLogs, nullptr, nullptr).isEmpty())
        mEntries.push_back(LogEntry(LogTypeSystemLogs, std::string(), 0));
}

void LogSourceAggregator::DetermineLogEntriesFromSubfolders(const QString& key, const QStringList& folders,
                                                            const QStringList& excluded) {
    const char* function = "DetermineLogEntriesFromSubfolders";
    QDateTime keyFirst;
    QDateTime keyLast;
    bool found = false;
    for (const QString& folder : folders) {
        // A missing folder is logged even when it is also in `excluded`, because the existence
        // check runs first.
        if (!QFile::exists(folder)) {
            ZEL_LOG(2, 0, kModule,
                    QString("LogSourceAggregator::DetermineLogEntriesFromSubfolders() logs in %1 "
                            "where not found for %2.")
                        .arg(folder)
                        .arg(key),
                    kLineFolderMissing, function);
            continue;
        }
        if (excluded.contains(folder, Qt::CaseSensitive)) continue;

        QDateTime first;
        QDateTime last;
        DetermineLogFolderTimeCoverage(folder, LogAggregationHelper::GetFilenamePattern(false), first, last,
                                       true);
        ZEL_LOG(2, 0, kModule,
                QString("LogSourceAggregator::DetermineLogEntriesFromSubfolders() logs in %1 start "
                        "on %2 and cover %3 seconds.")
                    .arg(folder)
                    .arg(first.toString(Qt::ISODate))
                    .arg(first.isValid() && last.isValid() ? first.secsTo(last) : 0),
                kLineFolderCovered, function);
        // Set for every existing, non-excluded folder, even one without stamped files, so the key
        // still gets an entry.
        found = true;
        // A folder without stamped files says nothing about the span; merging
        // its null times would make the result depend on the folder order.
        if (!first.isValid() || !last.isValid()) continue;
        // The key keeps the latest start and the earliest end, so the result is the span that
        // every stamped folder covers. Example: 10:00 to 12:00 and 11:00 to 13:00 give a start of
        // 11:00 and 3600 seconds.
        if (!keyFirst.isValid() || keyFirst < first) keyFirst = first;
        if (!keyLast.isValid() || last < keyLast) keyLast = last;
    }
    // Only when every folder was missing or excluded is the key dropped.
    if (!found) {
        ZEL_LOG(5, 0, kModule,
                QString("LogSourceAggregator::DetermineLogEntriesFromSubfolders() logs for %1 "
                        "disregarded as invalid.")
                    .arg(key),
                kLineKeyDisregarded, function);
        return;
    }
    // With no stamped folder, keyFirst stays null, so the start text is empty and the span is 0.
    const QString start = keyFirst.toString(Qt::ISODate);
    const qint64 span = keyFirst.isValid() && keyLast.isValid() ? keyFirst.secsTo(keyLast) : 0;
    // The key is converted as Latin-1, so only keys limited to that character set survive
    // unchanged.
    mEntries.push_back(LogEntry(key.toLatin1().toStdString(), start.toStdString(), static_cast<int>(span)));
    ZEL_LOG(5, 0, kModule,
            QString("LogSourceAggregator::DetermineLogEntriesFromSubfolders() logs for %1 start on "
                    "%2 and cover %3 seconds.")
                .arg(key)
                .arg(start)
                .arg(span),
            kLineKeyCovered, function);
}

void LogSourceAggregator::DetermineLogFolderTimeCoverage(const QString& folder, const QRegExp& pattern,
                                                         QDateTime& first, QDateTime& last,
                                                         bool withZip) const {
    // One pass in the order the system reads the folder, keeping only the
    // span and the newest name. Of names with the same newest stamp, the one a
    // sorted listing gives first is the newest, as when the names were sorted.
    const lodestone::FileSortPredicate listsBefore;
    // Empty until a stamp is strictly later than `last`; in the zip pass `last` already holds the
    // main folder's end, so there a file's mtime counts only when its stamp passes that end.
    std::wstring newestName;
    VisitLogFileNames(folder, [&](const std::wstring& name) {
        // Impossible stamps (2014-02-30) are skipped: they would reset the span.
        const QDateTime stamp = LogAggregationHelper::StampOfName(QString::fromStdWString(name), pattern);
        if (!stamp.isValid()) return;
        if (!first.isValid() || stamp < first) first = stamp;
        if (!last.isValid() || last < stamp) {
            last = stamp;
            newestName = name;
        } else if (!newestName.empty() && stamp == last && listsBefore(name, newestName)) {
            newestName = name;
        }
    });
    if (!newestName.empty()) {
        const QDateTime modified = LastModifiedSeconds(folder + "/" + QString::fromStdWString(newestName));
        // The newest file may still be written after its stamp; its modification time pushes the
        // end forward but never back.
        if (modified.isValid() && last < modified) last = modified;
    }
    if (withZip) {
        // The zip subfolder uses the zip file name pattern, and withZip is false there, so only
        // one level is searched.
        DetermineLogFolderTimeCoverage(folder + "/zip", LogAggregationHelper::GetFilenamePattern(true), first,
                                       last, false);
    }
}

}  // namespace zelmaintenance

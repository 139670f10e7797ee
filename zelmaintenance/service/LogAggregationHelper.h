#ifndef ZELMAINTENANCE_SERVICE_LOGAGGREGATIONHELPER_H
#define ZELMAINTENANCE_SERVICE_LOGAGGREGATIONHELPER_H

#include <QDateTime>
#include <QRegExp>
#include <QString>
#include <QStringList>

#include <functional>
#include <string>

namespace zelmaintenance {

// Log-type keys: the wire names of the log sources. Each unit that includes
// this header gets its own equal copy, built before main.
static const std::string LogTypeHarborChannelPrefix = "harborchannel";
static const std::string LogTypeHarborChannel1 = LogTypeHarborChannelPrefix + "1";
static const std::string LogTypeHarborChannel2 = LogTypeHarborChannelPrefix + "2";
static const std::string LogTypeHarborChannel3 = LogTypeHarborChannelPrefix + "3";
static const std::string LogTypeHarborChannel4 = LogTypeHarborChannelPrefix + "4";
static const std::string LogTypeHarborChannel5 = LogTypeHarborChannelPrefix + "5";
static const std::string LogTypeHarborChannel6 = LogTypeHarborChannelPrefix + "6";
static const std::string LogTypeHarborChannel7 = LogTypeHarborChannelPrefix + "7";
static const std::string LogTypeHarborChannel8 = LogTypeHarborChannelPrefix + "8";
static const std::string LogTypeHarborWsPrefix = "harborws";
static const std::string LogTypeHarborWs1 = LogTypeHarborWsPrefix + "1";
static const std::string LogTypeHarborWs2 = LogTypeHarborWsPrefix + "2";
static const std::string LogTypeHarborWs3 = LogTypeHarborWsPrefix + "3";
static const std::string LogTypeHarborWs4 = LogTypeHarborWsPrefix + "4";
static const std::string LogTypeHarborWs5 = LogTypeHarborWsPrefix + "5";
static const std::string LogTypeHarborWs6 = LogTypeHarborWsPrefix + "6";
static const std::string LogTypeHarborWs7 = LogTypeHarborWsPrefix + "7";
static const std::string LogTypeHarborWs8 = LogTypeHarborWsPrefix + "8";
static const std::string LogTypeKestleAgentLogs = "kestleagentlogs";
static const std::string LogTypeKestleAgentFiles = "kestleagentfiles";
static const std::string LogTypeKestleWebserviceLogs = "kestlewebservicelogs";
static const std::string LogTypeSystemLogs = "systemlogs";
static const std::string LogTypeSystemConfigurations = "systemconfigurations";

// Key <-> display text ("Channel 1", "Logs", ...). ToSoapText gives "" for an
// unknown display text; FromSoapText gives the key itself for an unknown key.
std::string ToSoapText(const QString& display);
QString FromSoapText(const std::string& key);

// The one class that knows where the products keep their logs. Stateless; all
// operations are const and thread-safe. Virtual so tests can move folders.
class LogAggregationHelper {
public:
    LogAggregationHelper() = default;
    virtual ~LogAggregationHelper() = default;

    // Folder templates, each ending in "/". An empty user means the products'
    // shared folder under /var/opt/; a user the system does not know gives ""
    // (never a path relative to the working folder).
    virtual std::wstring GetFolderTemplateBase(const std::string& user) const;
    virtual std::wstring GetLogWatchedFolderTemplate(const std::string& user) const;
    virtual std::wstring GetKestleUserFolderTemplate(const std::string& user) const;
    virtual std::wstring GetKestleLogFolderTemplate(const std::string& user) const;

    // Settings read from the products' Service.conf ([Service] group); a
    // missing file or key gives "" and 0.
    virtual void ExtractHarborSettings(QString& user, int& channels) const;
    virtual void ExtractKestleSettings(QString& user) const;

    // Folders of one log-type key. *timeSelected (if given) tells whether the
    // files are chosen by their name stamps or the folders are taken whole;
    // *excluded (if given) gets folders that must not shape the time span.
    // A "harborchannel" key without a number behind the prefix is an unknown
    // key: no folder.
    virtual QStringList GetLogFolder(const std::string& key, bool* timeSelected, QStringList* excluded) const;

    virtual QString GetKestleConfigFolder() const;
    virtual QString GetKestleConfigFile() const;
    virtual QString GetHarborConfigFolder() const;
    virtual QString GetHarborDynamicFolder() const;
    virtual QString GetHarborConfigFile() const;
    virtual QString GetZELRootConfigurationPath() const;

    // "(\d{4}-\d{2}-\d{2}__\d{2}-\d{2}-\d{2})": the stamp in a log file name.
    static QString GetCapturePattern();
    // Whole-name pattern of a stamped log file, with ".zip" behind when zipped.
    static QRegExp GetFilenamePattern(bool zipped);
    // QDateTime format of the captured stamp (local time).
    static QString GetQDateTimeCapturePattern();

    // The stamp of `name` when it matches `pattern` whole and holds a real
    // date and time; otherwise a null QDateTime. Impossible stamps such as
    // 2014-02-30 are null too, so callers can skip them.
    static QDateTime StampOfName(const QString& name, const QRegExp& pattern);
};

// Order of date-times in which a null one comes before every valid one.
bool NullAwareLess(const QDateTime& a, const QDateTime& b);

// Calls `visit` with the name of each regular, non-hidden file directly in
// `folder` (links left out) in the order the system reads them, keeping none:
// a folder of a million logs costs no more memory than one of ten. An entry
// that cannot be examined (a dangling link) is left out; the others are still
// visited. Callers that need the listing's order compare names with
// lodestone::FileSortPredicate (shorter names first).
void VisitLogFileNames(const QString& folder, const std::function<void(const std::wstring& name)>& visit);

// Last-modified time of a path in whole seconds (null when it cannot be read).
QDateTime LastModifiedSeconds(const QString& path);

}  // namespace zelmaintenance

#endif

/*
 * Maps log-type keys to the folders a log collection reads, and reads timestamps from log file
 * names. The key table links each key to a display text both ways. GetLogFolder turns a key into
 * folder paths: it reads the service user from the Harbor or Kestle INI file and builds per-user
 * folders from the template methods, which return empty for a user without a data path. The stamp
 * functions read names shaped "word_dddd-dd-dd__dd-dd-dd.txt", with ".zip" optional, by hand for
 * the two standard patterns and through QRegExp for any other. NullAwareLess orders the stamps,
 * invalid ones first.
 */
#include "zelmaintenance/service/LogAggregationHelper.h"

#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QVariant>

#include <boost/lexical_cast.hpp>

#include "zelconfig/libzelconfig/ConfigPath.h"
#include "lodestone/FileOperations.h"
#include "lodestone/Utilities.h"
#include "zelcore/LogQString.h"

ZEL_LOG_SOURCE("zelmaintenance/service/LogAggregationHelper")

namespace zelmaintenance {

namespace {

// The key is read through its pointer only when a lookup runs, not when this table is built.
struct KeyText {
    const std::string* key;
    const char* display;
};

// Lookups scan this table in order and take the first match.
const KeyText kKeyTexts[] = {
    {&LogTypeHarborChannel1, "Channel 1"},
    {&LogTypeHarborChannel2, "Channel 2"},
    {&LogTypeHarborChannel3, "Channel 3"},
    {&LogTypeHarborChannel4, "Channel 4"},
    {&LogTypeHarborChannel5, "Channel 5"},
    {&LogTypeHarborChannel6, "Channel 6"},
    {&LogTypeHarborChannel7, "Channel 7"},
    {&LogTypeHarborChannel8, "Channel 8"},
    {&LogTypeHarborWs1, "Channel 1 web service"},
    {&LogTypeHarborWs2, "Channel 2 web service"},
    {&LogTypeHarborWs3, "Channel 3 web service"},
    {&LogTypeHarborWs4, "Channel 4 web service"},
    {&LogTypeHarborWs5, "Channel 5 web service"},
    {&LogTypeHarborWs6, "Channel 6 web service"},
    {&LogTypeHarborWs7, "Channel 7 web service"},
    {&LogTypeHarborWs8, "Channel 8 web service"},
    {&LogTypeKestleAgentLogs, "Agent logs"},
    {&LogTypeKestleAgentFiles, "Additional agent files"},
    {&LogTypeKestleWebserviceLogs, "Web service logs"},
    {&LogTypeSystemLogs, "Logs"},
    {&LogTypeSystemConfigurations, "Configurations"},
};

// QSettings reads "a,b" as a list; a user name is one text either way.
QString SettingText(const QSettings& settings, const char* key) {
    // A missing key gives an empty text.
    const QVariant value = settings.value(key);
    if (value.type() == QVariant::StringList) return value.toStringList().join(",");
    return value.toString();
}

void WarnUnknownUser(const std::string& user, const char* function) {
    const QString text =
        QString("LogAggregationHelper::%1() user %2 is unknown. Its log folders are left out.")
            .arg(function)
            .arg(QString::fromStdString(user));
    ZEL_LOG(2, 0, "Maintenance", text, __LINE__, function);
}

}  // namespace

std::string ToSoapText(const QString& display) {
    for (const KeyText& k : kKeyTexts) {
        // An exact, case-sensitive match on the display text; an unknown display text gives an
        // empty key.
        if (display == QLatin1String(k.display)) return *k.key;
    }
    return std::string();
}

QString FromSoapText(const std::string& key) {
    for (const KeyText& k : kKeyTexts) {
        if (key == *k.key) return QString(k.display);
    }
    // An unknown key is shown as it is, read as Latin-1.
    return QString::fromLatin1(key.c_str());
}

std::wstring LogAggregationHelper::GetFolderTemplateBase(const std::string& user) const {
    // An empty user name gives the fixed /var/opt/ base. Otherwise "." is appended to the user's
    // data path, so the "ZEL/..." names the templates add follow a dot.
    if (user.empty()) return L"/var/opt/";
    const std::wstring home = lodestone::User::applicationDataPath(user);
    if (home.empty()) return std::wstring();
    return home + L".";
}

std::wstring LogAggregationHelper::GetLogWatchedFolderTemplate(const std::string& user) const {
    const std::wstring base = GetFolderTemplateBase(user);
    // An empty base stays empty, so callers can detect an unknown user with isEmpty.
    if (base.empty()) return base;
    return base + L"ZEL/logwatched/";
}

std::wstring LogAggregationHelper::GetKestleUserFolderTemplate(const std::string& user) const {
    const std::wstring base = GetFolderTemplateBase(user);
    if (base.empty()) return base;
    return base + L"ZEL/Kestle/";
}

std::wstring LogAggregationHelper::GetKestleLogFolderTemplate(const std::string& user) const {
    const std::wstring base = GetKestleUserFolderTemplate(user);
    if (base.empty()) return base;
    return base + L"log/";
}

void LogAggregationHelper::ExtractHarborSettings(QString& user, int& channels) const {
    const QString file = ZelConfig::ConfigPath::GetPath(ZelConfig::ConfigPath::cfg_harbor_service,
                                                        ZelConfig::ConfigPath::cp_harbor);
    QSettings settings(file, QSettings::IniFormat);
    settings.beginGroup("Service");
    bool ok = false;
    // A missing or non-numeric NumberOfCards gives 0 channels.
    channels = settings.value("NumberOfCards", "0").toInt(&ok);
    if (!ok) channels = 0;
    user = SettingText(settings, "Username");
}

void LogAggregationHelper::ExtractKestleSettings(QString& user) const {
    const QString file = ZelConfig::ConfigPath::GetPath(ZelConfig::ConfigPath::cfg_kestle_service,
                                                        ZelConfig::ConfigPath::cp_kestle);
    QSettings settings(file, QSettings::IniFormat);
    settings.beginGroup("Service");
    user = SettingText(settings, "Username");
}

QStringList LogAggregationHelper::GetLogFolder(const std::string& key, bool* timeSelected,
                                               QStringList* excluded) const {
    QStringList result;
    if (timeSelected) *timeSelected = false;

    // A channel key: the text after the prefix's length must parse as an int from 1 to 8, so the
    // prefix followed by "3" gives channel 3.
    if (key.find(LogTypeHarborChannelPrefix) != std::string::npos) {
        int channel = 0;
        // A key whose number does not parse names no folder, as any unknown key.
        if (!boost::conversion::try_lexical_convert(key.substr(LogTypeHarborChannelPrefix.size()), channel))
            return result;
        if (channel < 1 || channel > 8) return result;

        QString user;
        int unusedChannels = 0;
        // Only the user is used; the channel count read with it is ignored.
        ExtractHarborSettings(user, unusedChannels);
        const std::string userName = user.toStdString();
        const QString watched = QString::fromStdWString(GetLogWatchedFolderTemplate(userName));
        if (!watched.isEmpty()) {
            // For channel 3 the list is BrixLog3, HarborServerLog3, VigilLog1 and CobaltLog12200
            // to CobaltLog12209, all below watched. The Cobalt number is the zero-based channel
            // followed by two digits, 00 to 09.
            result << QString("%1%2%3").arg(watched).arg("BrixLog").arg(channel);
            result << QString("%1%2%3").arg(watched).arg("HarborServerLog").arg(channel);
            const QString vigil = QString("%1%2").arg(watched).arg("VigilLog1");
            result << vigil;
            // The Vigil, Cobalt and jobs entries also go into *excluded when it is given; BrixLog
            // and HarborServerLog do not.
            if (excluded) *excluded << vigil;
            for (int i = 0; i < 10; ++i) {
                const QString cobalt = QString("%1%2%3%4")
                                           .arg(watched)
                                           .arg("CobaltLog12")
                                           .arg(channel - 1)
                                           .arg(i, 2, 10, QChar('0'));
                result << cobalt;
                if (excluded) *excluded << cobalt;
            }
        } else {
            // An unknown user still gets the jobs folder below, and timeSelected still becomes
            // true.
            WarnUnknownUser(userName, "GetLogFolder");
        }
        // The dynamic folder ends in "/": the doubled slash is kept on purpose,
        // callers compare these texts exactly.
        const QString jobs = QString("%1%2%3").arg(GetHarborDynamicFolder()).arg("/jobs/CH").arg(channel);
        result << jobs;
        if (excluded) *excluded << jobs;
        if (timeSelected) *timeSelected = true;
        return result;
    }

    if (key == LogTypeKestleAgentLogs) {
        QString user;
        ExtractKestleSettings(user);
        const QString watched = QString::fromStdWString(GetLogWatchedFolderTemplate(user.toStdString()));
        if (watched.isEmpty()) {
            WarnUnknownUser(user.toStdString(), "GetLogFolder");
            return result;
        }
        result << watched + "KestleAgentLog1";
        if (timeSelected) *timeSelected = true;
    } else if (key == LogTypeKestleAgentFiles) {
        QString user;
        ExtractKestleSettings(user);
        const QString folder = QString::fromStdWString(GetKestleUserFolderTemplate(user.toStdString()));
        if (folder.isEmpty()) {
            WarnUnknownUser(user.toStdString(), "GetLogFolder");
            return result;
        }
        result << folder;
        if (excluded) *excluded << folder;
    } else if (key == LogTypeKestleWebserviceLogs) {
        QString user;
        ExtractKestleSettings(user);
        const QString folder = QString::fromStdWString(GetKestleLogFolderTemplate(user.toStdString()));
        if (folder.isEmpty()) {
            WarnUnknownUser(user.toStdString(), "GetLogFolder");
            return result;
        }
        if (QFile::exists(folder)) {
            result << folder;
            if (timeSelected) *timeSelected = true;
        }
    } else if (key == LogTypeSystemConfigurations) {
        // Configurations and system logs need no user, and each is listed only when it exists.
        const QString folder = GetZELRootConfigurationPath();
        if (QFile::exists(folder)) result << folder;
    } else if (key == LogTypeSystemLogs) {
        const QString folder("/var/log");
        if (QFile::exists(folder)) result << folder;
    }
    // Any other key gives an empty list, with timeSelected left false.
    return result;
}

QString LogAggregationHelper::GetKestleConfigFolder() const {
    return ZelConfig::ConfigPath::GetBaseDirectory(ZelConfig::ConfigPath::cp_kestle);
}

QString LogAggregationHelper::GetKestleConfigFile() const {
    return ZelConfig::ConfigPath::GetPath(ZelConfig::ConfigPath::cfg_kestle_service,
                                          ZelConfig::ConfigPath::cp_kestle);
}

QString LogAggregationHelper::GetHarborConfigFolder() const {
    return ZelConfig::ConfigPath::GetBaseDirectory(ZelConfig::ConfigPath::cp_harbor);
}

QString LogAggregationHelper::GetHarborDynamicFolder() const {
    return ZelConfig::ConfigPath::GetBaseDynamicDataFileDirectory(ZelConfig::ConfigPath::cp_harbor);
}

QString LogAggregationHelper::GetHarborConfigFile() const {
    return ZelConfig::ConfigPath::GetPath(ZelConfig::ConfigPath::cfg_harbor_service,
                                          ZelConfig::ConfigPath::cp_harbor);
}

QString LogAggregationHelper::GetZELRootConfigurationPath() const {
    return ZelConfig::ConfigPath::GetBaseDirectory(ZelConfig::ConfigPath::cp_common);
}

QString LogAggregationHelper::GetCapturePattern() {
    // One capture group, the stamp: dddd-dd-dd, two underscores, dd-dd-dd.
    return QString("(") + "\\d{4}-\\d{2}-\\d{2}" + "__" + "\\d{2}-\\d{2}-\\d{2}" + ")";
}

QRegExp LogAggregationHelper::GetFilenamePattern(bool zipped) {
    // \w+, "_", the stamp and ".txt", plus ".zip" when zipped; StampOfName uses exactMatch, so the
    // pattern must cover the whole name.
    QString pattern = QString("\\w+") + "_" + GetCapturePattern() + "\\.txt";
    if (zipped) pattern += "\\.zip";
    return QRegExp(pattern, Qt::CaseSensitive, QRegExp::RegExp);
}

// The QDateTime format of the same 20-character stamp.
QString LogAggregationHelper::GetQDateTimeCapturePattern() { return "yyyy-MM-dd__hh-mm-ss"; }

namespace {

// The stamp of a name of the shape GetFilenamePattern(zipped) matches,
// checked by hand: listings hold tens of thousands of names, and a regular
// expression per name costs more than reading the folder. Empty when the name
// does not match; the same characters count as \w and \d as for QRegExp.
QString StampTextOfLogFileName(const QString& name, bool zipped) {
    static const int kStampLength = 20;  // yyyy-MM-dd__hh-mm-ss
    const QLatin1String suffix(zipped ? ".txt.zip" : ".txt");
    // For "a_" plus a stamp plus ".txt" (26 characters), stampAt is 26 - 4 - 20 = 2. A stampAt
    // below 2 leaves no room for one name character and the "_".
    const int stampAt = name.size() - suffix.size() - kStampLength;
    if (stampAt < 2 || !name.endsWith(suffix, Qt::CaseSensitive) || name.at(stampAt - 1) != QLatin1Char('_'))
        return QString();
    // Everything before the "_" may be letters, digits, marks or "_". Because \w+ is greedy, an
    // earlier "_" counts as part of the name.
    for (int i = 0; i < stampAt - 1; ++i) {
        const QChar c = name.at(i);
        if (!c.isLetterOrNumber() && !c.isMark() && c != QLatin1Char('_')) return QString();
    }
    static const char kShape[] = "dddd-dd-dd__dd-dd-dd";
    // A 'd' in kShape needs a digit, any that QChar::isDigit accepts; every other position needs
    // that exact character.
    for (int i = 0; i < kStampLength; ++i) {
        const QChar c = name.at(stampAt + i);
        if (kShape[i] == 'd' ? !c.isDigit() : c != QLatin1Char(kShape[i])) return QString();
    }
    return name.mid(stampAt, kStampLength);
}

// Which of the two log file name patterns `pattern` is: 0 plain, 1 zipped,
// -1 another one.
int StandardPatternKind(const QRegExp& pattern) {
    // Built once, on the first call, and then compared as text; a pattern with other case or
    // syntax options takes the QRegExp path even when its text matches.
    static const QString kPlain = LogAggregationHelper::GetFilenamePattern(false).pattern();
    static const QString kZipped = LogAggregationHelper::GetFilenamePattern(true).pattern();
    if (pattern.caseSensitivity() != Qt::CaseSensitive || pattern.patternSyntax() != QRegExp::RegExp)
        return -1;
    const QString text = pattern.pattern();
    if (text == kPlain) return 0;
    if (text == kZipped) return 1;
    return -1;
}

}  // namespace

QDateTime LogAggregationHelper::StampOfName(const QString& name, const QRegExp& pattern) {
    QString text;
    const int kind = StandardPatternKind(pattern);
    if (kind >= 0) {
        text = StampTextOfLogFileName(name, kind == 1);
        if (text.isEmpty()) return QDateTime();
    } else {
        QRegExp rx(pattern);  // QRegExp keeps match state: use a copy per call
        if (!rx.exactMatch(name)) return QDateTime();
        const QStringList captured = rx.capturedTexts();
        // Exactly one capture group is required: capturedTexts holds the whole match and the
        // stamp.
        if (captured.size() != 2) return QDateTime();
        text = captured.at(1);
    }
    // Listings hold tens of thousands of names and QDateTime::fromString is
    // slow: read ASCII stamps by hand (same result, invalid dates included).
    int fields[6];
    // Offsets of year, month, day, hour, minute and second in the stamp; offsets 10 and 11 hold
    // the "__".
    static const int kStart[6] = {0, 5, 8, 12, 15, 18};
    static const int kLength[6] = {4, 2, 2, 2, 2, 2};
    // A stamp of any other length, or one with a digit outside '0' to '9', falls back to
    // QDateTime::fromString.
    bool ascii = text.size() == 20;
    for (int f = 0; ascii && f < 6; ++f) {
        int value = 0;
        for (int i = kStart[f]; i < kStart[f] + kLength[f]; ++i) {
            const ushort c = text.at(i).unicode();
            if (c < '0' || c > '9') {
                ascii = false;
                break;
            }
            value = value * 10 + (c - '0');
        }
        fields[f] = value;
    }
    QDateTime stamp;
    if (ascii) {
        const QDate date(fields[0], fields[1], fields[2]);
        const QTime time(fields[3], fields[4], fields[5]);
        // Built in local time; values such as month 13 or hour 24 leave stamp invalid.
        if (date.isValid() && time.isValid()) stamp = QDateTime(date, time, Qt::LocalTime);
    } else {
        stamp = QDateTime::fromString(text, GetQDateTimeCapturePattern());
    }
    if (!stamp.isValid()) return QDateTime();
    return stamp;
}

bool NullAwareLess(const QDateTime& a, const QDateTime& b) {
    // Invalid times sort before valid ones and compare equal among themselves, which keeps the
    // ordering strict and weak for sorting.
    if (!a.isValid()) return b.isValid();
    if (!b.isValid()) return false;
    return a < b;
}

void VisitLogFileNames(const QString& folder, const std::function<void(const std::wstring& name)>& visit) {
    // A false result still has visited the readable names.
    lodestone::FileOperations::VisitRegularFiles(folder.toStdWString(), false, visit);
}

QDateTime LastModifiedSeconds(const QString& path) {
    const QDateTime modified = QFileInfo(path).lastModified();
    if (!modified.isValid()) return modified;
    // Milliseconds are dropped by a round trip through whole seconds since the epoch, so 12.345 s
    // becomes 12 s; an invalid time is returned as it is.
    return QDateTime::fromSecsSinceEpoch(modified.toSecsSinceEpoch());
}

}  // namespace zelmaintenance

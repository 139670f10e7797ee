#include "zelmaintenance/service/LogFileSelection.h"

#include <sys/stat.h>

#include <algorithm>

#include "zelmaintenance/service/LogAggregationHelper.h"
#include "zelcore/LogQString.h"

ZEL_LOG_SOURCE("zelmaintenance/service/LogFileSelection")

namespace zelmaintenance {

void MakeLogWindow(const std::string& start, int seconds, const QDateTime& now, QDateTime& from,
                   QDateTime& to) {
    // 64-bit: |INT_MIN| does not fit an int.
    const qint64 secs = seconds;
    if (start.empty()) {
        to = now;
        from = secs != 0 ? now.addSecs(-(secs < 0 ? -secs : secs)) : QDateTime();
        return;
    }
    const QDateTime begin = QDateTime::fromString(QString::fromStdString(start), Qt::ISODate);
    const QDateTime shifted = begin.isValid() ? begin.addSecs(secs) : QDateTime();
    if (secs == 0) {
        from = begin;
        to = now;
    } else if (secs < 0) {
        from = shifted;
        to = begin;
    } else {
        from = begin;
        to = shifted;
    }
}

bool IsForeignFolderLink(const QString& folder) {
    std::string path = folder.toUtf8().toStdString();
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return false;
    return S_ISLNK(st.st_mode) && st.st_uid != 0;
}

void LogForeignFolderLink(const QString& folder) {
    // The builder's record by text and function, written here.
    ZEL_LOG(2, 0, "Maintenance",
            QString("LogFileAggregator::ProcessLogEntries() - Skipped linked folder: %1").arg(folder),
            __LINE__, "ProcessLogEntries");
}

QStringList FilesInTimeCoverage(const QString& folder, const QRegExp& pattern, const QDateTime& from,
                                const QDateTime& to, bool withZip) {
    QStringList result;
    if (IsForeignFolderLink(folder)) {
        LogForeignFolderLink(folder);
        return result;
    }
    // One pass over the folder keeps only the paths taken.
    VisitLogFileNames(folder, [&](const std::wstring& name) {
        const QString text = QString::fromStdWString(name);
        const QDateTime stamp = LogAggregationHelper::StampOfName(text, pattern);
        if (!stamp.isValid() || NullAwareLess(to, stamp)) return;  // unstamped, or begun after the window
        const QString path = folder + "/" + text;
        if (NullAwareLess(from, LastModifiedSeconds(path))) result << path;
    });
    // Packed in the order of a sorted listing (lodestone::FileSortPredicate:
    // shorter names first, then by code value). The paths share the folder in
    // front and listed names hold no character beyond 0xFFFF, so this order
    // of the paths is that of their names.
    std::sort(result.begin(), result.end(), [](const QString& a, const QString& b) {
        return a.size() != b.size() ? a.size() < b.size() : a < b;
    });
    if (withZip) {
        result << FilesInTimeCoverage(folder + "/zip", LogAggregationHelper::GetFilenamePattern(true), from,
                                      to, false);
    }
    return result;
}

}  // namespace zelmaintenance

#ifndef ZELMAINTENANCE_SERVICE_LOGFILESELECTION_H
#define ZELMAINTENANCE_SERVICE_LOGFILESELECTION_H

// Which files of a log folder go into a collection: the time window of a
// requested entry, the files whose time coverage meets it, and folders that
// are links made by someone other than root, which are never followed.

#include <QDateTime>
#include <QRegExp>
#include <QString>
#include <QStringList>

#include <string>

namespace zelmaintenance {

// The window [from, to] for a start text (ISO date, "" for now) and a
// duration in seconds (negative: before the start); null ends are open.
void MakeLogWindow(const std::string& start, int seconds, const QDateTime& now, QDateTime& from,
                   QDateTime& to);

// True when `folder` (trailing slashes ignored) is a symbolic link that
// someone other than root made. Log folders may lie in users' homes: such a
// link must not make the service pack what lies behind it.
bool IsForeignFolderLink(const QString& folder);

// Logs that `folder` was skipped as a foreign link.
void LogForeignFolderLink(const QString& folder);

// The stamped files of `folder` (and, with `withZip`, of its zip/ subfolder)
// taken for the window: written after `from`, stamp not after `to`. Nothing
// for a foreign folder link.
QStringList FilesInTimeCoverage(const QString& folder, const QRegExp& pattern, const QDateTime& from,
                                const QDateTime& to, bool withZip);

}  // namespace zelmaintenance

#endif

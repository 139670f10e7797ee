#include "LogFileAggregator.h"

#include <QFileInfo>

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <stdexcept>
#include <vector>

#include "CollectionNames.h"
#include "ScopedFsIdentity.h"
#include "libzelconfig/ConfigPath.h"
#include "lodestone/FileOperations.h"
#include "lodestone/UniqueFd.h"
#include "lodestone/Utilities.h"
#include "zel_log.h"
#include "zelcompression/lib/ZipFileSink.h"

namespace zelmaintenance {

namespace {

const char kSource[] = "zelmaintenance/service/LogFileAggregator.cpp";
const char kFunction[] = "ProcessLogEntries";
const char kTempTemplate[] = "/tmp/ZELXXXXXXmaintenance";
const int kTempSuffixLength = 11;
// A name clash in the same second gets "_2" ... before ".zip".
const int kMaxNameAttempts = 1000;

const char kQuotaBefore[] =
    "Quota already exceeded. Please delete old log packages before generating new ones.";
const char kQuotaAfter[] =
    "Quota exceeded. Please delete old log packages before generating new ones.";

void LogLine(int level, int line, const QString& text) {
    ZelCore::Log(level, 0, "Maintenance", text.toUtf8().constData(), kSource, line, kFunction);
}

std::string Utf8(const std::wstring& path) {
    return lodestone::Utilities::convertWideToUtf8String(path);
}

std::string ErrnoText(int error) {
    char buffer[256];
    return std::string(strerror_r(error, buffer, sizeof buffer));
}

double SecondsSince(std::chrono::steady_clock::time_point start) {
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(
                            std::chrono::steady_clock::now() - start)
                            .count();
    return micros / 1e6;
}

// Holds one of the kMaxConcurrentBuilds build slots while it lives.
class BuildSlot {
public:
    BuildSlot() {
        std::unique_lock<std::mutex> lock(Mutex());
        Freed().wait(lock, [] { return Running() < kMaxConcurrentBuilds; });
        ++Running();
    }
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

// Removes the temporary archive on every way out unless released.
class TempFileGuard {
public:
    TempFileGuard() = default;
    ~TempFileGuard() {
        if (!mPath.empty()) ::unlink(mPath.c_str());
    }
    TempFileGuard(const TempFileGuard&) = delete;
    TempFileGuard& operator=(const TempFileGuard&) = delete;
    void Set(const std::string& path) { mPath = path; }
    void Release() { mPath.clear(); }

private:
    std::string mPath;
};

// Bytes of the regular files directly in `dir`; hidden files count, links and
// subfolders do not. An entry that vanishes or cannot be examined is left out
// instead of failing the measurement: one dangling link must not block every
// build. False only when the folder cannot be read.
bool FolderBytes(const std::string& dir, unsigned long long& bytes) {
    bytes = 0;
    DIR* d = ::opendir(dir.c_str());
    if (!d) return false;
    const int dfd = ::dirfd(d);
    while (struct dirent* e = ::readdir(d)) {
        if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
        struct stat st;
        if (::fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISREG(st.st_mode)) bytes += static_cast<unsigned long long>(st.st_size);
    }
    ::closedir(d);
    return true;
}

// True when `folder` (trailing slashes ignored) is a symbolic link that
// someone other than root made. Log folders may lie in users' homes: such a
// link must not make the service pack what lies behind it.
bool IsForeignFolderLink(const QString& folder) {
    std::string path = folder.toUtf8().toStdString();
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return false;
    return S_ISLNK(st.st_mode) && st.st_uid != 0;
}

void LogUnreadable(const std::exception& e) {
    LogLine(2, 123,
            QString("LogFileAggregator::ProcessLogEntries() - Couldn't read file to zip: %1")
                .arg(QString::fromUtf8(e.what())));
}

void LogForeignLink(const QString& folder) {
    LogLine(2, 112,
            QString("LogFileAggregator::ProcessLogEntries() - Skipped linked folder: %1").arg(folder));
}

// rename() that never replaces an existing target. 0 or an errno value.
int RenameNoReplace(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    const int error = errno;
    if (error != EINVAL && error != ENOSYS) return error;
    // File systems without the flag: a hard link fails on an existing target.
    if (::link(from.c_str(), to.c_str()) != 0) return errno;
    ::unlink(from.c_str());
    return 0;
}

// Copies `from` into a new hidden file in `dir` (for a move across file
// systems) and returns its path; the copy is complete and synced. Throws
// std::runtime_error; nothing is left behind on failure.
std::string CopyToHiddenFile(const std::string& from, const std::string& dir) {
    lodestone::UniqueFd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.Get() < 0) throw std::runtime_error("Could not open the file '" + from + "'.");
    std::string hidden = dir + ".gathering_XXXXXX";
    std::vector<char> name(hidden.begin(), hidden.end());
    name.push_back('\0');
    lodestone::UniqueFd out(::mkostemp(name.data(), O_CLOEXEC));
    if (out.Get() < 0)
        throw std::runtime_error("Could not create a file in '" + dir + "': " + ErrnoText(errno));
    hidden.assign(name.data());
    TempFileGuard removeHidden;
    removeHidden.Set(hidden);

    // In-kernel copy first; plain reads and writes where it is not offered.
    for (;;) {
        const ssize_t n = ::copy_file_range(in.Get(), nullptr, out.Get(), nullptr, 1 << 30, 0);
        if (n > 0) continue;
        if (n == 0) break;
        if (errno == EINTR) continue;
        if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP)
            throw std::runtime_error("Could not write the file '" + hidden + "': " + ErrnoText(errno));
        break;  // fall through to the buffered copy from where it stopped
    }
    std::vector<char> buffer(1 << 20);
    for (;;) {
        const ssize_t n = ::read(in.Get(), buffer.data(), buffer.size());
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            throw std::runtime_error("Could not read the file '" + from + "': " + ErrnoText(errno));
        }
        ssize_t done = 0;
        while (done < n) {
            const ssize_t w = ::write(out.Get(), buffer.data() + done, n - done);
            if (w < 0) {
                if (errno == EINTR) continue;
                throw std::runtime_error("Could not write the file '" + hidden +
                                         "': " + ErrnoText(errno));
            }
            done += w;
        }
    }
    if (::fsync(out.Get()) != 0 || !out.Close())
        throw std::runtime_error("Could not write the file '" + hidden + "': " + ErrnoText(errno));
    removeHidden.Release();
    return hidden;
}

// `name` with "_<n>" before its ".zip" (or at its end).
std::string NumberedName(const std::string& name, int n) {
    if (n <= 1) return name;
    const std::string suffix = "_" + std::to_string(n);
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".zip") == 0)
        return name.substr(0, name.size() - 4) + suffix + ".zip";
    return name + suffix;
}

// Moves the finished archive into `dir` under `name` or, when that name is
// taken, the first free numbered variant; never replaces a file. Returns the
// name used. Caller holds CollectionsMutex(). Throws std::runtime_error.
std::string MoveIntoCollections(const std::string& temp, const std::string& dir,
                                const std::string& name) {
    std::string source = temp;
    TempFileGuard removeCopy;
    for (int n = 1; n <= kMaxNameAttempts; ++n) {
        const std::string candidate = NumberedName(name, n);
        const int error = RenameNoReplace(source, dir + candidate);
        if (error == 0) {
            removeCopy.Release();
            if (source != temp) ::unlink(temp.c_str());
            return candidate;
        }
        if (error == EEXIST) continue;
        if (error == EXDEV && source == temp) {
            // /tmp is another file system: copy next to the target, then rename.
            source = CopyToHiddenFile(temp, dir);
            removeCopy.Set(source);
            --n;  // retry the same name with the copy
            continue;
        }
        throw std::runtime_error("Could not move the file '" + temp + "' to '" + dir + candidate +
                                 "'.");
    }
    throw std::runtime_error("Could not move the file '" + temp + "' to '" + dir + name +
                             "': no free name.");
}

// Finishes the archive and makes sure it is complete: a zip ends with its
// end-of-central-directory record, which a failed write never produces.
void CheckArchiveComplete(const std::string& path) {
    lodestone::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st;
    if (fd.Get() < 0 || ::fstat(fd.Get(), &st) != 0 || st.st_size < 22)
        throw std::runtime_error("zip file is incomplete.");
    // The record is 22 bytes plus a comment of at most 65535 bytes; we write none.
    char tail[22];
    if (::pread(fd.Get(), tail, sizeof tail, st.st_size - 22) != 22 ||
        memcmp(tail, "PK\x05\x06", 4) != 0)
        throw std::runtime_error("zip file is incomplete.");
}

// The job's note for a collection that lacks sources: how many, and the first
// few of them. Empty when nothing was left out.
QString IncompleteText(const std::vector<std::string>& leftOut) {
    if (leftOut.empty()) return QString();
    const size_t kNamed = 3;
    QStringList named;
    for (size_t i = 0; i < leftOut.size() && i < kNamed; ++i)
        named << QString::fromUtf8(leftOut[i].c_str());
    QString text = QString("Collection incomplete: %1 source(s) left out: %2")
                       .arg(leftOut.size())
                       .arg(named.join(", "));
    if (leftOut.size() > kNamed) text += ", ...";
    return text;
}

}  // namespace

std::mutex& CollectionsMutex() {
    static std::mutex mutex;
    return mutex;
}

QString CollectionsFolder() {
    return ZelConfig::ConfigPath::GetBaseDynamicDataFileDirectory(
        ZelConfig::ConfigPath::cp_maintenance_server);
}

LogFileAggregator::LogFileAggregator(const LogEntryList& entries,
                                     const QString& collectionFileName, IJobProgress& progress,
                                     LogAggregationHelper* helper)
    : mEntries(entries),
      mCollectionFileName(collectionFileName),
      mpProgress(&progress),
      mpHelper(helper ? helper : new LogAggregationHelper) {}

LogFileAggregator::LogFileAggregator(const LogEntryList& entries,
                                     const QString& collectionFileName,
                                     const QString& commandId, LogAggregationHelper* helper)
    : mEntries(entries),
      mCollectionFileName(collectionFileName),
      mpOwnedProgress(new JobTableProgress(commandId)),
      mpProgress(mpOwnedProgress.get()),
      mpHelper(helper ? helper : new LogAggregationHelper) {}

LogFileAggregator::~LogFileAggregator() { delete mpHelper; }

void LogFileAggregator::MakeWindow(const std::string& start, int seconds, const QDateTime& now,
                                   QDateTime& from, QDateTime& to) {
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

QStringList LogFileAggregator::GetLogFiles(const QString& folder, const std::string& start,
                                           int seconds, bool timeSelected) const {
    if (!timeSelected) return QStringList() << folder;
    QDateTime from;
    QDateTime to;
    MakeWindow(start, seconds, QDateTime::currentDateTime(), from, to);
    return DetermineLogFileFromTimeCoverage(folder, LogAggregationHelper::GetFilenamePattern(false),
                                            from, to, true);
}

QStringList LogFileAggregator::DetermineLogFileFromTimeCoverage(const QString& folder,
                                                                const QRegExp& pattern,
                                                                const QDateTime& from,
                                                                const QDateTime& to,
                                                                bool withZip) const {
    QStringList result;
    if (IsForeignFolderLink(folder)) {
        LogForeignLink(folder);
        return result;
    }
    for (const QString& name : ListLogFileNames(folder)) {
        const QDateTime stamp = LogAggregationHelper::StampOfName(name, pattern);
        if (!stamp.isValid()) continue;  // unstamped or impossible stamp
        const QString path = folder + "/" + name;
        if (NullAwareLess(from, LastModifiedSeconds(path)) && !NullAwareLess(to, stamp))
            result << path;
    }
    if (withZip) {
        result << DetermineLogFileFromTimeCoverage(
            folder + "/zip", LogAggregationHelper::GetFilenamePattern(true), from, to, false);
    }
    return result;
}

bool LogFileAggregator::IsWithinQuota(unsigned long long limit, const std::wstring& folder,
                                      unsigned long long extra) const {
    unsigned long long bytes = 0;
    if (!FolderBytes(Utf8(folder), bytes)) throw std::runtime_error("could not get folder size.");
    return bytes <= limit && extra <= limit - bytes;
}

bool LogFileAggregator::IsWithinQuota(unsigned long long limit, const std::wstring& folder,
                                      const std::wstring& file) const {
    const long long size = lodestone::FileOperations::SizeOfFile(file);
    if (size < 0) throw std::runtime_error("could not get log file size.");
    return IsWithinQuota(limit, folder, static_cast<unsigned long long>(size));
}

std::wstring LogFileAggregator::GetNewTempFileName() const {
    char buffer[sizeof kTempTemplate];
    memcpy(buffer, kTempTemplate, sizeof kTempTemplate);
    const int fd = ::mkstemps(buffer, kTempSuffixLength);
    if (fd == -1) throw std::runtime_error("could not create valid temp file.");
    ::close(fd);
    return lodestone::Utilities::convertUtf8ToWideString(std::string(buffer));
}

void LogFileAggregator::FinishJob(bool success, const QString& error, int total) const {
    if (success) {
        // A finished job whose collection lacks sources says so.
        mpProgress->PhaseFinished(QString("Finished collecting %1 log entries").arg(total), error);
    } else {
        mpProgress->Failed(error);
    }
}

void LogFileAggregator::PackFolder(zelcompression::ZipFileSink& sink, const QString& folder,
                                   const LogEntry& entry, bool timeSelected) const {
    if (IsForeignFolderLink(folder)) {
        LogForeignLink(folder);
        return;
    }
    // Whatever a user can change is listed and read as that user, so the
    // kernel refuses what the user could not read, whichever links lie or are
    // swapped in on the way. Only the sources are read so: the archive is
    // open already.
    const uid_t controller = PathController(folder.toUtf8().toStdString());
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
        LogLine(5, 101, QString("LogFileAggregator::ProcessLogEntries() - Zipping: %1").arg(path));
        const std::wstring wpath = path.toStdWString();
        try {
            // Below a folder of root's a source may still be a user's (a zip
            // folder); below a user's, everything is that user's.
            const ScopedFsIdentity sourceIdentity(
                controller == 0 ? PathController(path.toUtf8().toStdString()) : 0);
            if (QFileInfo(path).isDir())
                sink.AddDirectoryToZipFile(wpath, 1, false);  // links to files add nothing
            else if (path.endsWith(".zip", Qt::CaseSensitive))
                sink.AddCompressedFileToZipFile(wpath, false);  // listed as no link: still none
            else
                sink.AddFileToZipFile(wpath, 0, false);  // listed as no link: still none
        } catch (const std::invalid_argument& e) {
            LogLine(2, 118,
                    QString("LogFileAggregator::ProcessLogEntries() - Couldn't add file to zip: %1")
                        .arg(QString::fromUtf8(e.what())));
        } catch (const std::runtime_error& e) {
            // A source that cannot be read costs its file; an archive that
            // cannot be written ends the build (Finish() would refuse it).
            if (strstr(e.what(), "Writing in zip file failed")) throw;
            LogUnreadable(e);
        }
    }
}

bool LogFileAggregator::ProcessLogEntries(QString& error) const {
    return ProcessLogEntries(error, nullptr);
}

bool LogFileAggregator::ProcessLogEntries(QString& error, QString* storedName) const {
    if (mEntries.empty()) {
        LogLine(2, 53,
                "LogFileAggregator::ProcessLogEntries() Cannot create zip file when no logtype is "
                "chosen.");
        return false;
    }
    return Build(error, storedName);
}

bool LogFileAggregator::Build(QString& error, QString* storedName) const {
    const int total = static_cast<int>(mEntries.size());
    bool result = false;
    const BuildSlot slot;  // released only after the temporary file is gone
    QString incomplete;
    TempFileGuard tempGuard;
    try {
        const QString folder = CollectionsFolder();
        const std::wstring wfolder = folder.toStdWString();
        if (!lodestone::FileOperations::IsDirectory(wfolder) &&
            !MakeCollectionsFolder(folder.toUtf8().toStdString())) {
            LogLine(2, 66, QString("Could not create path: ") + folder);
            mpProgress->Failed("Unable to create directory for logcollections.");
            return false;
        }

        if (!IsWithinQuota(kCollectionQuota, wfolder, 0ULL)) {
            error = kQuotaBefore;
            LogLine(2, 172,
                    "LogFileAggregator::ProcessLogEntries() Didn't build zip file. Quota exceeded. "
                    "No logs for you.");
        } else {
            const auto buildStart = std::chrono::steady_clock::now();
            const std::wstring wtemp = GetNewTempFileName();
            const std::string temp = Utf8(wtemp);
            tempGuard.Set(temp);
            std::vector<std::string> leftOut;
            {
                zelcompression::ZipFileSink sink(wtemp, true);
                QStringList done;
                int counter = 1;
                for (const LogEntry& entry : mEntries) {
                    const auto entryStart = std::chrono::steady_clock::now();
                    bool timeSelected = false;
                    const QStringList folders =
                        mpHelper->GetLogFolder(entry.GetLogType(), &timeSelected, nullptr);
                    for (const QString& logFolder : folders) {
                        LogLine(5, 94,
                                QString("LogFileAggregator::ProcessLogEntries() - Processing: %1")
                                    .arg(logFolder));
                        if (done.contains(logFolder, Qt::CaseSensitive)) {
                            LogLine(2, 96,
                                    QString("LogFileAggregator::ProcessLogEntries() - Skipped "
                                            "folder: %1")
                                        .arg(logFolder));
                            continue;
                        }
                        PackFolder(sink, logFolder, entry, timeSelected);
                        done << logFolder;
                    }
                    LogLine(5, 129,
                            QString("LogFileAggregator::ProcessLogEntries() needed %1 seconds for "
                                    "processing entry: %2")
                                .arg(QString::number(SecondsSince(entryStart), 'g', 6))
                                .arg(QString::fromStdString(entry.GetLogType())));
                    mpProgress->EntryDone(
                        counter * 100.0 / total,
                        QString("Finished collecting log entry %1 of %2").arg(counter).arg(total));
                    ++counter;
                }
                // Throws when any part of the archive could not be written: a
                // failed write above only logged, but it is fatal here.
                sink.Finish();
                leftOut = sink.GetLeftOut();
            }
            CheckArchiveComplete(temp);
            LogLine(5, 144,
                    QString("LogFileAggregator::ProcessLogEntries() zip file written successfully. "
                            "%1")
                        .arg(QString::fromStdString(temp)));
            LogLine(5, 146,
                    QString("LogFileAggregator::ProcessLogEntries() needed %1 seconds for creating "
                            "zip file.")
                        .arg(QString::number(SecondsSince(buildStart), 'g', 6)));

            std::lock_guard<std::mutex> lock(CollectionsMutex());
            if (!IsWithinQuota(kCollectionQuota, wfolder, wtemp)) {
                error = kQuotaAfter;
                LogLine(2, 165,
                        "LogFileAggregator::ProcessLogEntries() Didn't move finished zip file. "
                        "Quota exceeded. No logs for you.");
            } else {
                const std::string stored = MoveIntoCollections(
                    temp, Utf8(wfolder), mCollectionFileName.toUtf8().toStdString());
                tempGuard.Release();
                const QString storedQ = QString::fromUtf8(stored.c_str());
                if (storedName) *storedName = storedQ;
                incomplete = IncompleteText(leftOut);
                if (!incomplete.isEmpty())
                    LogLine(2, 155, "LogFileAggregator::ProcessLogEntries() " + incomplete);
                LogLine(5, 153,
                        QString("LogFileAggregator::ProcessLogEntries() zip file populated "
                                "successfully. %1")
                            .arg(folder + storedQ));
                result = true;
            }
        }
    } catch (const std::exception& e) {
        const QString what = QString::fromUtf8(e.what());
        error = QString("Could not create zip file Error: %1").arg(what);
        LogLine(2, 177,
                QString("LogFileAggregator::ProcessLogEntries() Could not create zip file "
                        "Error:\n %1 \n. No logs for you.")
                    .arg(what));
        result = false;
    }
    FinishJob(result, result ? incomplete : error, total);
    return result;
}

}  // namespace zelmaintenance

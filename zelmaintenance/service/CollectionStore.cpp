#include "zelmaintenance/service/CollectionStore.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <stdexcept>
#include <vector>

#include <QRegExp>

#include "zelconfig/libzelconfig/ConfigPath.h"
#include "lodestone/Exception.h"
#include "lodestone/FileOperations.h"
#include "lodestone/UniqueFd.h"
#include "lodestone/Utilities.h"

namespace zelmaintenance {

namespace {

// The names the service makes and the patterns that recognise them again
// belong together: mkstemps and mkostemp fill in the six X. The pattern texts
// hold one backslash each (\w).
const char kTempFolder[] = "/tmp/";
const char kTempTemplate[] = "ZELXXXXXXmaintenance";
const int kTempSuffixLength = 11;
const char kTempNamePattern[] = "^ZEL\\w{6}maintenance";
const char kHiddenTemplate[] = ".gathering_XXXXXX";
const char kHiddenNamePattern[] = "\\.gathering_\\w{6}";
// A name clash in the same second gets "_2" ... before ".zip".
const int kMaxNameAttempts = 1000;

std::string ErrnoText(int error) {
    char buffer[256];
    return std::string(strerror_r(error, buffer, sizeof buffer));
}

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

// Whether the file (not followed if a link) belongs to the service's user.
bool OwnedByUs(const std::wstring& path) {
    struct stat status;
    const std::string bytes = lodestone::Utilities::convertWideToUtf8String(path);
    return ::lstat(bytes.c_str(), &status) == 0 && status.st_uid == ::geteuid();
}

// Deletes the regular files of `folder` whose whole name passes `matches` and
// that belong to the service's user; returns how many went. A file of that
// name made by someone else is not ours to remove.
int DeleteMatching(const std::string& folder, bool hidden, bool (*matches)(const QString&),
                   const PurgeFailure& failed) {
    if (folder.empty()) return 0;
    std::wstring wide = lodestone::Utilities::convertUtf8ToWideString(folder);
    if (wide.back() != L'/') wide += L'/';
    std::vector<std::wstring> files;
    if (!lodestone::FileOperations::ReadFiles(files, wide, hidden, false, true, nullptr, nullptr)) return 0;
    int deleted = 0;
    for (const std::wstring& name : files) {
        if (!matches(QString::fromStdWString(name)) || !OwnedByUs(wide + name)) continue;
        try {
            if (lodestone::FileOperations::DeleteF(wide + name)) ++deleted;
        } catch (const lodestone::Exception::Generic& e) {
            if (failed) failed(lodestone::Utilities::convertWideToUtf8String(name), e.what());
        }
    }
    return deleted;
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

bool IsFolderWithinQuota(unsigned long long limit, const std::string& folder, unsigned long long extra) {
    unsigned long long bytes = 0;
    if (!FolderBytes(folder, bytes)) throw std::runtime_error("could not get folder size.");
    return bytes <= limit && extra <= limit - bytes;
}

bool IsFileWithinQuota(unsigned long long limit, const std::string& folder, const std::string& file) {
    const long long size =
        lodestone::FileOperations::SizeOfFile(lodestone::Utilities::convertUtf8ToWideString(file));
    if (size < 0) throw std::runtime_error("could not get log file size.");
    return IsFolderWithinQuota(limit, folder, static_cast<unsigned long long>(size));
}

std::string TempArchiveFolder() { return kTempFolder; }

std::string NewTempArchive() {
    const std::string path = std::string(kTempFolder) + kTempTemplate;
    std::vector<char> buffer(path.begin(), path.end());
    buffer.push_back('\0');
    const int fd = ::mkstemps(buffer.data(), kTempSuffixLength);
    if (fd == -1) throw std::runtime_error("could not create valid temp file.");
    ::close(fd);
    return std::string(buffer.data());
}

bool IsTempArchiveName(const QString& name) {
    return QRegExp(QString::fromLatin1(kTempNamePattern), Qt::CaseSensitive).exactMatch(name);
}

bool IsUnfinishedCollectionName(const QString& name) {
    return QRegExp(QString::fromLatin1(kHiddenNamePattern), Qt::CaseSensitive).exactMatch(name);
}

int PurgeTempArchives(const std::string& folder, const PurgeFailure& failed) {
    return DeleteMatching(folder, false, &IsTempArchiveName, failed);
}

TempFileGuard::~TempFileGuard() {
    if (!mPath.empty()) ::unlink(mPath.c_str());
}

int RenameNoReplace(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    const int error = errno;
    if (error != EINVAL && error != ENOSYS) return error;
    // File systems without the flag: a hard link fails on an existing target.
    if (::link(from.c_str(), to.c_str()) != 0) return errno;
    ::unlink(from.c_str());
    return 0;
}

std::string CopyToHiddenFile(const std::string& from, const std::string& dir) {
    lodestone::UniqueFd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.Get() < 0) throw std::runtime_error("Could not open the file '" + from + "'.");
    std::string hidden = dir + kHiddenTemplate;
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
                throw std::runtime_error("Could not write the file '" + hidden + "': " + ErrnoText(errno));
            }
            done += w;
        }
    }
    if (::fsync(out.Get()) != 0 || !out.Close())
        throw std::runtime_error("Could not write the file '" + hidden + "': " + ErrnoText(errno));
    removeHidden.Release();
    return hidden;
}

std::string NumberedName(const std::string& name, int n) {
    if (n <= 1) return name;
    const std::string suffix = "_" + std::to_string(n);
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".zip") == 0)
        return name.substr(0, name.size() - 4) + suffix + ".zip";
    return name + suffix;
}

std::string MoveIntoCollections(const std::string& temp, const std::string& dir, const std::string& name) {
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
        throw std::runtime_error("Could not move the file '" + temp + "' to '" + dir + candidate + "'.");
    }
    throw std::runtime_error("Could not move the file '" + temp + "' to '" + dir + name + "': no free name.");
}

CollectionStore::CollectionStore() : CollectionStore(CollectionsFolder().toUtf8().toStdString()) {}

CollectionStore::CollectionStore(const std::string& folder) : mFolder(folder) {
    // An empty folder stays empty: it must never turn into "/".
    if (!mFolder.empty() && mFolder.back() != '/') mFolder += '/';
}

bool CollectionStore::List(std::vector<std::string>& names) const {
    std::vector<std::wstring> files;
    const bool ok = lodestone::FileOperations::ReadFiles(
        files, lodestone::Utilities::convertUtf8ToWideString(mFolder), false, false, true, nullptr, nullptr);
    for (const std::wstring& f : files) names.push_back(lodestone::Utilities::convertWideToUtf8String(f));
    return ok;
}

CollectionStore::eDeleteResult CollectionStore::Delete(const std::string& name) const {
    if (!IsBareCollectionName(name)) return dr_invalid_name;
    const std::string path = PathOf(name);
    switch (CollectionFileKind(path)) {
        case cfk_missing:
            return dr_missing;
        case cfk_regular:
            // unlink removes a link swapped in meanwhile, never what it names.
            return ::unlink(path.c_str()) == 0 ? dr_deleted : dr_failed;
        case cfk_other:
            break;
    }
    return dr_not_collection;
}

int CollectionStore::PurgeUnfinishedCollections(const PurgeFailure& failed) const {
    return DeleteMatching(mFolder, true, &IsUnfinishedCollectionName, failed);
}

bool CollectionStore::EnsureFolder() const {
    return lodestone::FileOperations::IsDirectory(lodestone::Utilities::convertUtf8ToWideString(mFolder)) ||
           MakeCollectionsFolder(mFolder);
}

bool CollectionStore::IsWithinQuota(unsigned long long extra) const {
    return IsFolderWithinQuota(kCollectionQuota, mFolder, extra);
}

unsigned long long CollectionStore::SpaceLeft() const {
    unsigned long long bytes = 0;
    if (!FolderBytes(mFolder, bytes)) throw std::runtime_error("could not get folder size.");
    return bytes < kCollectionQuota ? kCollectionQuota - bytes : 0;
}

bool CollectionStore::Store(const std::string& temp, const std::string& name, StoredCollection* stored,
                            const QuotaCheck& fits) const {
    std::lock_guard<std::mutex> lock(CollectionsMutex());
    if (!(fits ? fits(temp) : IsFileWithinQuota(kCollectionQuota, mFolder, temp))) return false;
    const std::string used = MoveIntoCollections(temp, mFolder, name);
    if (stored) {
        stored->name = used;
        stored->path = mFolder + used;
    }
    return true;
}

}  // namespace zelmaintenance

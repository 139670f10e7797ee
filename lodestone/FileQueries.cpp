// FileOperationsImpl: queries on one path and the folder listings.
#include "lodestone/DirEntries.h"
#include "lodestone/Exception.h"
#include "lodestone/FileOperations.h"
#include "lodestone/MountTables.h"
#include "lodestone/SysPath.h"
#include "lodestone/Utilities.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cwchar>

namespace lodestone {

namespace {

std::string Narrow(const std::wstring& path) { return Utilities::convertWideToNarrowString(path); }

std::wstring Unified(const std::wstring& path) {
    std::wstring copy(path);
    return Utilities::unifyPath(copy, true);
}

// Removes one trailing "/" from a path of at least two bytes.
void DropSlash(std::string& path) {
    // Keeps a lone "/": "/a/" becomes "/a", while "/" stays "/".
    if (path.size() >= 2 && path.back() == '/') path.pop_back();
}

bool StatPath(const std::wstring& path, struct stat& info) {
    std::string sys;
    // A path that cannot be converted counts as a failed stat, so callers treat it as missing.
    return detail::ToSysPath(path, sys) && stat(sys.c_str(), &info) == 0;
}

bool IsDotOrDotDot(const char* name) {
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// The walk shared by Read, ReadF, ReadD and FolderProperties: calls onEntry
// for every examined entry that passes the hidden and link rules, then throws
// for the last entry whose stat failed.
template <typename OnEntry>
void WalkFolder(const std::wstring& dir, bool hidden, bool links, int* error,
                std::vector<std::wstring>* failed, const char* message, OnEntry onEntry) {
    // Each entry is joined to folder, and to sysFolder, by plain concatenation with no separator
    // added.
    const std::wstring folder = Unified(dir);
    std::string sysFolder;
    detail::DirEntries entries;
    if (!detail::ToSysPath(folder, sysFolder) || !entries.Scan(sysFolder, true)) {
        // errno is saved at once, before the exception text is built, since building that text
        // could overwrite it.
        const int code = errno;
        if (error) *error = code;
        throw Exception::Generic(message + Narrow(folder) + "'.");
    }
    bool statFailed = false;
    std::wstring lastFailure;
    for (int i = 0; i < entries.Count(); ++i) {
        const char* rawName = entries.At(i)->d_name;
        std::wstring name;
        // A name that would not encode back to these bytes would name another
        // file (or the folder itself): leave it out.
        if (!detail::FromSysName(rawName, name)) continue;
        const std::wstring full = folder + name;
        const std::string sysFull = sysFolder + rawName;
        struct stat info;
        // stat follows links, so a dangling link fails here. It also runs before the hidden test,
        // so a failing hidden entry is still recorded in error and failed.
        if (stat(sysFull.c_str(), &info) != 0) {
            const int code = errno;
            if (error) *error = code;
            if (failed) failed->push_back(full);
            // The walk goes on after a failure. error ends with the errno of the last failure,
            // failed lists every failure, and the exception names only lastFailure.
            statFailed = true;
            lastFailure = full;
            continue;
        }
        // The test reads the first raw byte, so with hidden false "." and ".." are dropped here
        // too.
        if (!hidden && rawName[0] == '.') continue;
        if (!links) {
            struct stat linkInfo;
            // lstat runs only when links are excluded. An entry whose lstat fails is kept.
            if (lstat(sysFull.c_str(), &linkInfo) == 0 && S_ISLNK(linkInfo.st_mode)) continue;
        }
        // Each entry is classed by its target, because the type comes from stat. Anything that is
        // neither a folder nor a regular file, such as a socket or FIFO, is dropped silently.
        if (S_ISDIR(info.st_mode)) {
            if (!IsDotOrDotDot(rawName)) onEntry(name, info, true);
        } else if (S_ISREG(info.st_mode)) {
            onEntry(name, info, false);
        }
    }
    // The throw comes after every good entry has reached onEntry, so a caller that catches it
    // still has the full lists.
    if (statFailed) throw Exception::Generic("Could not stat64 '" + Narrow(lastFailure) + "'.");
}

std::wstring VolumeOf(const std::wstring& path) {
    struct stat info;
    // The volume is the first mount table entry, in table order, whose mount point has the same
    // st_dev as path. Any failure gives an empty string.
    if (!StatPath(path, info)) return std::wstring();
    detail::MountTable table = detail::OpenMountTable(detail::MtabPath());
    if (!table) return std::wstring();
    mntent entry;
    char buffer[4096];
    while (getmntent_r(table.get(), &entry, buffer, sizeof buffer) != nullptr) {
        struct stat mountInfo;
        if (stat(entry.mnt_dir, &mountInfo) == 0 && mountInfo.st_dev == info.st_dev) {
            return Utilities::convertNarrowToWideString(entry.mnt_dir);
        }
    }
    return std::wstring();
}

}  // namespace

bool FileSortPredicate::operator()(const std::wstring& a, const std::wstring& b) const {
    // wmemcmp compares raw wchar_t values, so "Z" sorts before "a". Equal names give false in both
    // directions, as std::sort needs.
    if (a.size() != b.size()) return a.size() < b.size();
    return std::wmemcmp(a.data(), b.data(), a.size()) < 0;
}

bool FileOperationsImpl::IsDirectory(const std::wstring& path) {
    std::string sys;
    if (!detail::ToSysPath(path, sys)) return false;
    // The trailing slash is removed because lstat on "link/" would resolve the link. Without the
    // slash, a link to a folder is seen as a link.
    DropSlash(sys);
    struct stat info;
    return lstat(sys.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool FileOperationsImpl::CheckD(const std::wstring& path) {
    struct stat info;
    // CheckD unifies the path but CheckF does not, so the two can see the same text differently.
    return StatPath(Unified(path), info) && S_ISDIR(info.st_mode);
}

bool FileOperationsImpl::CheckF(const std::wstring& path) {
    struct stat info;
    return StatPath(path, info) && S_ISREG(info.st_mode);
}

bool FileOperationsImpl::IsLink(const std::wstring& path) {
    std::string sys;
    if (!detail::ToSysPath(Unified(path), sys)) return false;
    DropSlash(sys);
    // Once the slash is dropped, a one-byte path such as "/" is never reported as a link.
    if (sys.size() < 2) return false;
    struct stat info;
    return lstat(sys.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

bool FileOperationsImpl::IsHidden(const std::wstring& path) {
    const std::wstring name = Utilities::fileName(path);
    // Decided from the name alone, with no call to the file system. A path whose last name is
    // empty is not hidden.
    return !name.empty() && name[0] == L'.';
}

bool FileOperationsImpl::IsReadOnly(const std::wstring& path) {
    std::string sys;
    if (!detail::ToSysPath(Unified(path), sys)) return true;
    DropSlash(sys);
    // access() tests write permission for the real user ID. A missing path makes it fail, so the
    // path counts as read-only.
    return access(sys.c_str(), W_OK) != 0;
}

std::wstring FileOperationsImpl::Owner(const std::wstring& path) {
    std::string sys;
    if (!detail::ToSysPath(Unified(path), sys)) return std::wstring();
    DropSlash(sys);
    struct stat info;
    // stat follows links, so the owner of a link's target is returned. An unknown uid gives "".
    if (stat(sys.c_str(), &info) != 0) return std::wstring();
    passwd record;
    std::vector<char> buffer;
    if (!PwdHelper::getPwdFromUid(info.st_uid, &record, buffer)) return std::wstring();
    return Utilities::convertNarrowToWideString(record.pw_name);
}

unsigned long long FileOperationsImpl::SizeF(const std::wstring& path) {
    struct stat info;
    if (!StatPath(path, info)) return 0;
    // There is no check for a regular file, so a folder returns its own st_size, not 0.
    return static_cast<unsigned long long>(info.st_size);
}

std::wstring FileOperationsImpl::VolumeNameF(const std::wstring& path) { return VolumeOf(path); }

// Only the folder form unifies its path before the lookup.
std::wstring FileOperationsImpl::VolumeNameD(const std::wstring& path) { return VolumeOf(Unified(path)); }

void FileOperationsImpl::Read(std::vector<std::wstring>& dirs, std::vector<std::wstring>& files,
                              const std::wstring& dir, bool hidden, bool links, int* error,
                              std::vector<std::wstring>* failed) {
    WalkFolder(dir, hidden, links, error, failed, "Could not read out the directories and files from '",
               [&](const std::wstring& name, const struct stat&, bool isDir) {
                   (isDir ? dirs : files).push_back(name);
               });
}

void FileOperationsImpl::ReadF(std::vector<std::wstring>& files, const std::wstring& dir, bool hidden,
                               bool links) {
    // No error slot or failed list is passed, but a failed stat still throws after the walk.
    WalkFolder(dir, hidden, links, nullptr, nullptr, "Could not read out the files from '",
               [&](const std::wstring& name, const struct stat&, bool isDir) {
                   if (!isDir) files.push_back(name);
               });
}

void FileOperationsImpl::ReadD(std::vector<std::wstring>& dirs, const std::wstring& dir, bool hidden,
                               bool links) {
    WalkFolder(dir, hidden, links, nullptr, nullptr, "Could not read out the directories from '",
               [&](const std::wstring& name, const struct stat&, bool isDir) {
                   if (isDir) dirs.push_back(name);
               });
}

void FileOperationsImpl::GetDirEntries(std::vector<std::wstring>& entries, const std::wstring& dir) {
    std::string sysFolder;
    detail::DirEntries list;
    // If conversion or scanning fails, entries is left exactly as the caller passed it.
    if (!detail::ToSysPath(Unified(dir), sysFolder) || !list.Scan(sysFolder, false)) return;
    for (int i = 0; i < list.Count(); ++i) {
        std::wstring name;
        if (detail::FromSysName(list.At(i)->d_name, name)) entries.push_back(name);
    }
}

void FileOperationsImpl::FolderProperties(const std::wstring& dir, unsigned long long& files,
                                          unsigned long long& bytes, time_t& newest,
                                          std::vector<std::wstring>& subfolders) {
    // The outputs are reset before the walk, so after a throw they hold what was counted up to
    // that point.
    bytes = 0;
    files = 0;
    newest = 0;
    subfolders.clear();
    // hidden is true and links is false here, so hidden files are counted and every link is
    // skipped.
    WalkFolder(dir, true, false, nullptr, nullptr, "Could not read out the directories and files from '",
               [&](const std::wstring& name, const struct stat& info, bool isDir) {
                   if (isDir) {
                       subfolders.push_back(name);
                       return;
                   }
                   ++files;
                   bytes += static_cast<unsigned long long>(info.st_size);
                   // newest stays 0 when the folder holds no regular file.
                   if (info.st_mtime > newest) newest = info.st_mtime;
               });
}

}  // namespace lodestone

// FileOperations: the facade with its catching conventions.
#include "lodestone/FileOperations.h"

#include "lodestone/DirEntries.h"
#include "lodestone/Exception.h"
#include "lodestone/SysPath.h"
#include "lodestone/Utilities.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <ctime>

namespace lodestone {

namespace {

// Directories use plain wide-string order, files use FileSortPredicate; a null list is skipped.
void SortLists(std::vector<std::wstring>* dirs, std::vector<std::wstring>* files) {
    if (dirs) std::sort(dirs->begin(), dirs->end());
    if (files) std::sort(files->begin(), files->end(), FileSortPredicate());
}

bool StatSys(const std::string& path, struct stat& info) { return stat(path.c_str(), &info) == 0; }

}  // namespace

// mpImpl owns the copy buffer; only CopyF and CopyD go through it, and the rest call static
// members.
FileOperations::FileOperations() : mpImpl(new FileOperationsImpl) {}
FileOperations::~FileOperations() { delete mpImpl; }

bool FileOperations::IsDirectory(const std::wstring& path) { return FileOperationsImpl::IsDirectory(path); }
bool FileOperations::IsFile(const std::wstring& path) { return FileOperationsImpl::CheckF(path); }

// access follows links, so a link whose target is missing gives false.
bool FileOperations::Exists(const std::wstring& path) {
    std::string sys;
    return detail::ToSysPath(path, sys) && access(sys.c_str(), F_OK) == 0;
}

// stat follows links; -1 marks a conversion or stat failure, apart from an empty file's 0.
long long FileOperations::SizeOfFile(const std::wstring& path) {
    std::string sys;
    struct stat info;
    if (!detail::ToSysPath(path, sys) || !StatSys(sys, info)) return -1;
    return static_cast<long long>(info.st_size);
}

// Counts regular files only; the folder is unified first and entry names are appended straight
// onto the system path.
long long FileOperations::GetNumberOfFilesInDir(const std::wstring& path) {
    std::wstring folder(path);
    Utilities::unifyPath(folder, true);
    std::string sys;
    if (!detail::ToSysPath(folder, sys)) return -1;
    detail::DirEntries entries;
    if (!entries.Scan(sys, false)) return -1;
    long long files = 0;
    for (int i = 0; i < entries.Count(); ++i) {
        const dirent* entry = entries.At(i);
        if (entry->d_type == DT_REG) {
            ++files;
        } else if (entry->d_type == DT_UNKNOWN) {
            struct stat info;
            if (StatSys(sys + entry->d_name, info) && S_ISREG(info.st_mode)) ++files;
        }
    }
    return files;
}

// Creates each missing level in turn, working on the narrow system form. A path that already
// exists succeeds only if it is a directory.
bool FileOperations::CreateDirectory(const std::wstring& path) {
    std::string sys;
    if (!detail::ToSysPath(path, sys)) return false;
    Utilities::unifyPath(sys, true);
    struct stat info;
    if (access(sys.c_str(), F_OK) == 0) return StatSys(sys, info) && S_ISDIR(info.st_mode);
    const std::string::size_type first = sys.find('/');
    if (first == std::string::npos) return false;
    // Prefixes start at the second '/', skipping the empty one before a leading '/'. Example:
    // '/a/b/c/' tries '/a', '/a/b', then '/a/b/c'.
    for (std::string::size_type slash = sys.find('/', first + 1); slash != std::string::npos;
         slash = sys.find('/', slash + 1)) {
        const std::string prefix = sys.substr(0, slash);
        if (access(prefix.c_str(), F_OK) == 0) {
            if (!StatSys(prefix, info) || !S_ISDIR(info.st_mode)) return false;
        } else if (mkdir(prefix.c_str(), 0777) != 0 && errno != EEXIST) {
            return false;
        }
    }
    return StatSys(sys, info) && S_ISDIR(info.st_mode);
}

bool FileOperations::CheckD(const std::wstring& path) { return FileOperationsImpl::CheckD(path); }
bool FileOperations::CheckF(const std::wstring& path) { return FileOperationsImpl::CheckF(path); }
bool FileOperations::IsLink(const std::wstring& path) { return FileOperationsImpl::IsLink(path); }
bool FileOperations::IsHidden(const std::wstring& path) { return FileOperationsImpl::IsHidden(path); }
bool FileOperations::IsReadOnly(const std::wstring& path) { return FileOperationsImpl::IsReadOnly(path); }
std::wstring FileOperations::Owner(const std::wstring& path) { return FileOperationsImpl::Owner(path); }
unsigned long long FileOperations::SizeF(const std::wstring& path) { return FileOperationsImpl::SizeF(path); }
std::wstring FileOperations::VolumeNameF(const std::wstring& path) {
    return FileOperationsImpl::VolumeNameF(path);
}
std::wstring FileOperations::VolumeNameD(const std::wstring& path) {
    return FileOperationsImpl::VolumeNameD(path);
}

// Catches everything and reports it as false; the throwing form is DeleteF below.
bool FileOperations::DeleteFile(const std::wstring& path) {
    try {
        return FileOperationsImpl::DeleteF(path);
    } catch (...) {
        return false;
    }
}

bool FileOperations::DeleteDirectory(const std::wstring& path, bool recursive) {
    try {
        return FileOperationsImpl::DeleteD(path, recursive);
    } catch (...) {
        return false;
    }
}

// newest is written only when a time above zero was found and formats, as local time in the 14
// digits YYYYMMDDHHMMSS; otherwise it keeps its old value.
bool FileOperations::FolderProperties(const std::wstring& dir, unsigned long long& files,
                                      unsigned long long& bytes, std::string& newest,
                                      std::vector<std::wstring>& subfolders) {
    time_t newestTime = 0;
    try {
        FileOperationsImpl::FolderProperties(dir, files, bytes, newestTime, subfolders);
    } catch (const Exception::Generic&) {
        return false;
    }
    if (newestTime > 0) {
        struct tm local;
        // 20 bytes hold the 14 digits and the terminating null.
        char text[20];
        if (localtime_r(&newestTime, &local) != nullptr &&
            strftime(text, sizeof text, "%Y%m%d%H%M%S", &local) > 0) {
            newest = text;
        }
    }
    return true;
}

// Lists are sorted even after a failure, so a partly filled result is still ordered; error and
// failed are passed through.
bool FileOperations::Read(std::vector<std::wstring>& dirs, std::vector<std::wstring>& files,
                          const std::wstring& dir, bool hidden, bool links, bool sorted, int* error,
                          std::vector<std::wstring>* failed) {
    bool ok = true;
    try {
        FileOperationsImpl::Read(dirs, files, dir, hidden, links, error, failed);
    } catch (const Exception::Generic&) {
        ok = false;
    }
    if (sorted) SortLists(&dirs, &files);
    return ok;
}

bool FileOperations::ReadFiles(std::vector<std::wstring>& files, const std::wstring& dir, bool hidden,
                               bool links, bool sorted, int* error, std::vector<std::wstring>* failed) {
    std::vector<std::wstring> dirs;
    // sorted is false here, so only the files list is sorted, below.
    const bool ok = Read(dirs, files, dir, hidden, links, false, error, failed);
    if (sorted) SortLists(nullptr, &files);
    return ok;
}

bool FileOperations::ReadDirs(std::vector<std::wstring>& dirs, const std::wstring& dir, bool hidden,
                              bool links, bool sorted, int* error, std::vector<std::wstring>* failed) {
    std::vector<std::wstring> files;
    const bool ok = Read(dirs, files, dir, hidden, links, false, error, failed);
    if (sorted) SortLists(&dirs, nullptr);
    return ok;
}

// Errors are swallowed: a failed read gives an empty or partial list, always sorted.
std::vector<std::wstring> FileOperations::ReadF(const std::wstring& dir, bool hidden, bool links) {
    std::vector<std::wstring> files;
    try {
        FileOperationsImpl::ReadF(files, dir, hidden, links);
    } catch (const Exception::Generic&) {
    }
    SortLists(nullptr, &files);
    return files;
}

std::vector<std::wstring> FileOperations::ReadD(const std::wstring& dir, bool hidden, bool links) {
    std::vector<std::wstring> dirs;
    try {
        FileOperationsImpl::ReadD(dirs, dir, hidden, links);
    } catch (const Exception::Generic&) {
    }
    SortLists(&dirs, nullptr);
    return dirs;
}

// Reads the folder one entry at a time and calls visit for each regular file without collecting
// names. Returns false if the folder cannot be opened or readdir fails part way; visits made
// before that stand.
bool FileOperations::VisitRegularFiles(const std::wstring& dir, bool hidden,
                                       const std::function<void(const std::wstring& name)>& visit) {
    std::wstring folder(dir);
    Utilities::unifyPath(folder, true);
    std::string sys;
    detail::DirStream stream;
    if (!detail::ToSysPath(folder, sys) || !stream.Open(sys)) return false;
    std::wstring name;
    // readdir returns null both at the end and on error; only errno tells them apart, so it is
    // cleared before each call.
    errno = 0;
    for (const dirent* entry = stream.Next(); entry != nullptr; entry = stream.Next()) {
        const char* rawName = entry->d_name;
        // With hidden true, '.' and '..' reach the type check and are dropped as directories.
        if (rawName[0] == '.' && !hidden) continue;
        bool regular = entry->d_type == DT_REG;
        if (entry->d_type == DT_UNKNOWN) {
            struct stat info;
            // AT_SYMLINK_NOFOLLOW keeps links out, matching how an entry typed as a link is
            // treated.
            regular = fstatat(stream.Fd(), rawName, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode);
        }
        // A name that would not encode back to these bytes would name another file.
        if (regular && detail::FromSysName(rawName, name)) visit(name);
        errno = 0;  // whatever visit did: only readdir's own failure counts
    }
    return errno == 0;
}

// Appends to files without clearing it; the result tells whether the whole folder was read.
bool FileOperations::ReadRegularFiles(std::vector<std::wstring>& files, const std::wstring& dir, bool hidden,
                                      bool sorted) {
    const bool complete =
        VisitRegularFiles(dir, hidden, [&files](const std::wstring& name) { files.push_back(name); });
    if (sorted) SortLists(nullptr, &files);
    return complete;
}

// Unlike ReadRegularFiles, entries are cleared first; sorting uses the file order.
void FileOperations::GetDirEntries(std::vector<std::wstring>& entries, const std::wstring& dir, bool sorted) {
    entries.clear();
    FileOperationsImpl::GetDirEntries(entries, dir);
    if (sorted) SortLists(nullptr, &entries);
}

// These forward to the throwing implementations without a catch, so Exception::Generic reaches the
// caller.
bool FileOperations::DeleteF(const std::wstring& path) { return FileOperationsImpl::DeleteF(path); }
bool FileOperations::RenameF(const std::wstring& from, const std::wstring& to) {
    return FileOperationsImpl::RenameF(from, to);
}
bool FileOperations::MoveF(const std::wstring& from, const std::wstring& to) {
    return FileOperationsImpl::MoveF(from, to);
}
bool FileOperations::CopyF(const std::wstring& from, const std::wstring& to, bool flushEachWrite) const {
    return mpImpl->CopyF(from, to, flushEachWrite);
}
bool FileOperations::DeleteD(const std::wstring& path, bool recursive) {
    return FileOperationsImpl::DeleteD(path, recursive);
}
bool FileOperations::RenameD(const std::wstring& from, const std::wstring& to) {
    return FileOperationsImpl::RenameD(from, to);
}
bool FileOperations::MoveD(const std::wstring& from, const std::wstring& to) {
    return FileOperationsImpl::MoveD(from, to);
}
bool FileOperations::CopyD(const std::wstring& from, const std::wstring& to, bool flushEachWrite) const {
    return mpImpl->CopyD(from, to, flushEachWrite);
}
unsigned long long FileOperations::SizeD(const std::wstring& path) { return FileOperationsImpl::SizeD(path); }

// Adds a trailing '/' so every level, the last included, ends at a '/' and becomes a prefix.
// Example: '/a/b' tries '/a' then '/a/b'. A path with fewer than two '/' after that step, such as
// 'a/', gives false.
bool FileOperations::MakeD(const std::wstring& path) {
    try {
        std::wstring folder(path);
        if (folder.empty() || folder.back() != L'/') folder.push_back(L'/');
        if (FileOperationsImpl::CheckD(folder)) return true;
        const std::wstring::size_type first = folder.find(L'/');
        if (first == std::wstring::npos) return false;
        std::wstring::size_type slash = folder.find(L'/', first + 1);
        if (slash == std::wstring::npos) return false;
        for (; slash != std::wstring::npos; slash = folder.find(L'/', slash + 1)) {
            const std::wstring prefix = folder.substr(0, slash);
            // A prefix may be a link to a folder: go on through it, and judge by the
            // whole path at the end.
            if (FileOperationsImpl::CheckD(prefix)) continue;
            // MakeD throws if a prefix exists as a non-directory; the catch below turns that into
            // false.
            FileOperationsImpl::MakeD(prefix);
        }
        // The final check follows links, so a path ending in a link to a folder succeeds.
        return FileOperationsImpl::CheckD(folder);
    } catch (...) {
        return false;
    }
}

namespace {

// Walks depth-first, adding each folder's file sizes before calling onFolder and then descending.
// Any callback returning false stops the whole walk with false.
bool WalkSizes(unsigned long long& size, const std::wstring& dir, FileOperations::ErrorCallback onError,
               FileOperations::FolderCallback onFolder, void* context) {
    std::vector<std::wstring> dirs, files;
    try {
        FileOperationsImpl::Read(dirs, files, dir, true, false, nullptr, nullptr);
    } catch (...) {
        // When onError allows it, the walk goes on with whatever Read filled in.
        if (onError && !onError(dir, context)) return false;
    }
    for (const auto& name : files) {
        const long long fileSize = FileOperations::SizeOfFile(dir + name);
        if (fileSize >= 0) {
            size += static_cast<unsigned long long>(fileSize);
        } else if (onError && !onError(dir + name, context)) {
            return false;
        }
    }
    // onFolder sees the running total, not the folder's own size. Example: 100 bytes in the top
    // folder and 50 in its one subfolder give calls with 100, then 150.
    if (onFolder && !onFolder(dir, size, context)) return false;
    for (const auto& name : dirs) {
        // Subfolder names are joined with a '/' so the next level can append names directly.
        if (!WalkSizes(size, dir + name + L"/", onError, onFolder, context)) return false;
    }
    return true;
}

}  // namespace

// size is reset first; a path that is not a directory gives false before any callback runs.
bool FileOperations::PopulateSizeOfDirectory(unsigned long long& size, const std::wstring& path,
                                             ErrorCallback onError, FolderCallback onFolder, void* context) {
    size = 0;
    std::wstring folder(path);
    Utilities::unifyPath(folder, true);
    if (!FileOperationsImpl::IsDirectory(folder)) return false;
    return WalkSizes(size, folder, onError, onFolder, context);
}

}  // namespace lodestone

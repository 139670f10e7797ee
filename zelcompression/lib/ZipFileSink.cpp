#include "zelcompression/lib/ZipFileSink.h"

#include "zelcompression/lib/Zip64Repair.h"
#include "zelcompression/lib/ZipEntryNames.h"
#include "zelcompression/lib/ZipFileSource.h"

#include "lodestone/File.h"
#include "lodestone/UniqueFd.h"
#include "lodestone/Utilities.h"
#include "libzellog/source/zel_log.h"

#include <boost/algorithm/string/classification.hpp>
#include <boost/algorithm/string/split.hpp>
#include <boost/make_shared.hpp>
#include <zip.h>

#include <dirent.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <vector>

ZEL_LOG_SOURCE("zelcompression/lib/ZipFileSink")

namespace zelcompression {

namespace {

const unsigned int kCopyBufferSize = 4194304;

const char kModule[] = "zelcompression";

// The log's published positions of this file's records.
enum PublishedLine : int {
    kLineSourceReadFailed = 125,
    kLineFileWriteFailed = 130,
    kLineEndOfEntry = 159,
    kLineZipReadFailed = 163,
    kLineZipWriteFailed = 168,
    kLineWalkFailed = 194,
};

// Folders below the walked root deeper than this are left out: each level
// holds a descriptor and a stack frame.
const int kMaxWalkDepth = 128;

const char kWriteFailed[] = "Writing in zip file failed. Abort creation of zip.";

// One read into `buffer`; 0 at the end or on an error.
unsigned int ReadSome(int fd, char* buffer, unsigned int length) {
    ssize_t n;
    do {
        n = ::read(fd, buffer, length);
    } while (n < 0 && errno == EINTR);
    return n < 0 ? 0 : static_cast<unsigned int>(n);
}

// Bytes of a name made safe for a log line.
std::string Printable(const std::string& bytes) {
    std::string out;
    for (unsigned char c : bytes) {
        if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        }
    }
    return out;
}

// Folder names of `path` ("/var/log/a/" -> var, log, a); repeated and final
// slashes add no empty names.
std::vector<std::string> SplitFolders(const std::string& path) {
    std::vector<std::string> parts;
    boost::algorithm::split(parts, path, boost::algorithm::is_any_of("/"));
    parts.erase(std::remove(parts.begin(), parts.end(), std::string()), parts.end());
    return parts;
}

// The last `depth` of `folders` joined with "/" and ending in "/" (empty for
// a depth below 1), and in `clash` the folder above them (or empty). Throws
// when there are not that many folders.
std::string FoldersInFront(const std::vector<std::string>& folders, int depth, std::string* clash) {
    const size_t count = depth < 1 ? 0 : static_cast<size_t>(depth);
    if (count > folders.size())
        throw std::runtime_error("AddFileToZipFile: Cannot create required directory structure.");
    std::string front;
    for (size_t i = folders.size() - count; i < folders.size(); ++i) front += folders[i] + "/";
    *clash = count < folders.size() ? folders[folders.size() - count - 1] : std::string();
    return front;
}

// The folder named in front of a clashing entry copied from `zipPath`: the
// folder holding the archive; for the zip/ subfolder of a log folder, that
// log folder too ("BrixLog2/zip"), which tells channels apart.
std::string ZipClashFolder(const std::string& zipPath) {
    std::vector<std::string> folders = SplitFolders(zipPath);
    if (!folders.empty()) folders.pop_back();  // the archive's own name
    if (folders.empty()) return std::string();
    if (folders.back() == "zip" && folders.size() >= 2) return folders[folders.size() - 2] + "/zip";
    return folders.back();
}

// Closes a directory stream on every way out.
struct DirCloser {
    void operator()(DIR* d) const {
        if (d) ::closedir(d);
    }
};

std::string ErrnoText(int error) {
    char buffer[256];
    return std::string(strerror_r(error, buffer, sizeof buffer));
}

}  // namespace

bool is_string_empty(const std::wstring& text) { return text.empty(); }

ZipFileSink::ZipFileSink(const std::wstring& archivePath, bool append)
    : mpZipHandle(nullptr), mArchivePath(archivePath), mWriteFailed(false), mStopped(false),
      mFinished(false) {
    if (mArchivePath.empty()) throw std::invalid_argument("No filename provided to write zip to.");
    const bool exists = lodestone::File::exists(mArchivePath);
    const std::string utf8Path = lodestone::Utilities::convertWideToUtf8String(mArchivePath);
    if (append) {
        if (!exists) throw std::runtime_error("Cannot find file to append.");
        mpZipHandle = zipOpen64(utf8Path.c_str(), APPEND_STATUS_ADDINZIP);
    } else {
        if (exists) throw std::runtime_error("Cannot overwrite existing file append.");
        mpZipHandle = zipOpen64(utf8Path.c_str(), APPEND_STATUS_CREATE);
    }
    if (!mpZipHandle) throw std::runtime_error("No valid temp file could be created.");
}

ZipFileSink::~ZipFileSink() {
    if (mFinished) return;
    // May run while an exception unwinds: nothing leaves this destructor.
    try {
        std::string reason;
        if (!CloseArchive(&reason) && !mStopped)
            ZEL_LOG(2, 0, kModule,
                    "closing zip file '" + lodestone::Utilities::convertWideToUtf8String(mArchivePath) +
                        "' failed: " + reason,
                    __LINE__, "~ZipFileSink");
    } catch (...) {
    }
}

void ZipFileSink::Finish() {
    if (mFinished) return;
    std::string reason;
    if (!CloseArchive(&reason)) {
        if (!mStopped)
            ZEL_LOG(2, 0, kModule,
                    "closing zip file '" + lodestone::Utilities::convertWideToUtf8String(mArchivePath) +
                        "' failed: " + reason,
                    __LINE__, "Finish");
        throw ZipWriteError(std::string("Finish: ") + kWriteFailed);
    }
}

bool ZipFileSink::CloseArchive(std::string* reason) {
    mFinished = true;
    bool ok = true;
    if (mWriteFailed) {
        ok = false;
        *reason = "an earlier write failed";
    }
    if (mpCurrentEntry) {
        const int result = mpCurrentEntry->Close();
        mpCurrentEntry.reset();
        if (result != ZIP_OK && ok) {
            ok = false;
            *reason = "closing the last entry failed";
        }
    }
    if (mpZipHandle) {
        const int result = zipClose(mpZipHandle, nullptr);
        mpZipHandle = nullptr;
        if (result != ZIP_OK && ok) {
            ok = false;
            *reason = "writing the central directory failed";
        }
    }
    if (ok) ok = RepairZip64Archive(lodestone::Utilities::convertWideToUtf8String(mArchivePath), reason);
    if (!ok) mWriteFailed = true;
    return ok;
}

char* ZipFileSink::CopyBuffer() {
    // One per sink: allocated per file, 4 MiB each time, a folder of many
    // small files spent its time mapping and unmapping it.
    if (!mpCopyBuffer) mpCopyBuffer.reset(new char[kCopyBufferSize], ArrayDeleter<char>());
    return mpCopyBuffer.get();
}

void ZipFileSink::SetGrowthCheck(const std::function<bool(uint64_t bytes)>& allows) {
    // Measured by path: a descriptor more would count against the folder walk's.
    mMeasuredPath = lodestone::Utilities::convertWideToUtf8String(mArchivePath);
    mAllows = allows;
}

void ZipFileSink::CheckGrowth() {
    if (!mAllows) return;
    struct stat st;
    if (::stat(mMeasuredPath.c_str(), &st) != 0 || mAllows(static_cast<uint64_t>(st.st_size))) return;
    mWriteFailed = true;  // what was built so far is given up
    mStopped = true;      // on purpose: closing it is no failure worth a warning
    throw ZipSizeLimitError("the archive grew beyond its limit at " + std::to_string(st.st_size) + " bytes");
}

void ZipFileSink::CloseCurrentEntry() {
    if (!mpCurrentEntry) return;
    const int result = mpCurrentEntry->Close();
    mpCurrentEntry.reset();
    if (result != ZIP_OK) {
        mWriteFailed = true;
        throw ZipWriteError(std::string("CreateNewEntry: ") + kWriteFailed);
    }
}

boost::shared_ptr<ZipFileSinkEntry> ZipFileSink::CreateNewEntry(const std::wstring& entryName) {
    CloseCurrentEntry();
    mpCurrentEntry = boost::make_shared<ZipFileSinkEntry>(mpZipHandle, entryName);
    mNames.Take(lodestone::Utilities::convertWideToUtf8String(entryName));
    return mpCurrentEntry;
}

void ZipFileSink::OpenEntry(const std::string& rawEntryName, const ZipFileSinkEntry::RawForm* raw) {
    CloseCurrentEntry();
    mpCurrentEntry = raw ? boost::make_shared<ZipFileSinkEntry>(mpZipHandle, rawEntryName, *raw)
                         : boost::make_shared<ZipFileSinkEntry>(mpZipHandle, rawEntryName);
    CheckGrowth();
}

void ZipFileSink::LeaveOut(const char* function, const std::string& source, const std::string& reason) {
    const std::string printable = Printable(source);
    ZEL_LOG(2, 0, kModule, "left out '" + printable + "': " + reason, __LINE__, function);
    mLeftOut.push_back(printable);
}

void ZipFileSink::LeaveOutIfPresent(const char* function, const std::string& source,
                                    const std::string& reason) {
    struct stat st;
    if (::lstat(source.c_str(), &st) == 0) LeaveOut(function, source, reason);
}

void ZipFileSink::AddFileToZipFile(const std::wstring& filePath, int depth) {
    // Paths given by callers follow the path rules: a backslash separates folders.
    lodestone::File file(filePath);
    std::wstring folder = file.folderPath();
    lodestone::Utilities::unifyPath(folder, false);
    const std::string name = lodestone::Utilities::convertWideToUtf8String(file.name());
    std::wstring unified = filePath;
    lodestone::Utilities::unifyPath(unified, false);
    const std::string source = lodestone::Utilities::convertWideToUtf8String(unified);

    if (!file.exists()) throw std::invalid_argument("AddFileToZipFile: Cannot add non existing file.");
    std::string clash;
    const std::string front =
        FoldersInFront(SplitFolders(lodestone::Utilities::convertWideToUtf8String(folder)), depth, &clash);
    const std::string entryName = mNames.Claim(front + name, clash);

    // Non-blocking, and a regular file on its descriptor: a fifo put in the
    // file's place cannot hang the build.
    lodestone::UniqueFd fd(::open(source.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    struct stat st;
    if (fd.Get() < 0 || ::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        // The entry stays, empty; the collection goes on without this file.
        OpenEntry(entryName, nullptr);
        LeaveOut("AddFileToZipFile", source, "cannot open source file, its entry stays empty");
        return;
    }
    AddFromDescriptor(fd.Get(), source, entryName);
}

void ZipFileSink::AddFileToZipFile(const std::wstring& filePath, int depth, bool followLink) {
    if (followLink) {
        AddFileToZipFile(filePath, depth);
        return;
    }
    // The bytes of the path as they are: a "\" in a name found on disk is part
    // of that name. Non-blocking, so that a fifo in the file's place cannot
    // hang the build.
    const std::string source = lodestone::Utilities::convertWideToUtf8String(filePath);
    const size_t slash = source.find_last_of('/');
    const std::string name = slash == std::string::npos ? source : source.substr(slash + 1);
    const std::string folder = slash == std::string::npos ? std::string() : source.substr(0, slash);
    lodestone::UniqueFd fd(::open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st;
    if (fd.Get() < 0 || ::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        LeaveOutIfPresent("AddFileToZipFile", source, "not a regular file when opened");
        throw std::invalid_argument("AddFileToZipFile: Cannot add non existing file.");
    }
    std::string clash;
    const std::string front = FoldersInFront(SplitFolders(folder), depth, &clash);
    AddFromDescriptor(fd.Get(), source, mNames.Claim(front + name, clash));
}

void ZipFileSink::AddFromDescriptor(int fd, const std::string& source, const std::string& entryName) {
    OpenEntry(entryName, nullptr);
    struct stat st;
    const uint64_t size = ::fstat(fd, &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
    CopyIntoEntry(
        source, [fd](char* buffer, unsigned int length) { return ReadSome(fd, buffer, length); }, size);
}

void ZipFileSink::CopyIntoEntry(const std::string& source,
                                const std::function<unsigned int(char*, unsigned int)>& read, uint64_t size) {
    char* buffer = CopyBuffer();
    uint64_t copied = 0;
    while (copied < size) {
        const unsigned int count = read(buffer, kCopyBufferSize);
        if (count == 0) {
            ZEL_LOG(2, 0, kModule, "read from source file failed.", kLineSourceReadFailed,
                    "AddFileToZipFile");
            LeaveOut("AddFileToZipFile", source, "read ended before the file's size, its entry is cut short");
            throw std::runtime_error("AddFileToZipFile: Reading from source file failed.");
        }
        if (mpCurrentEntry->WriteToEntry(buffer, count) != ZIP_OK) {
            mWriteFailed = true;
            ZEL_LOG(2, 0, kModule, "write to zip file failed.", kLineFileWriteFailed, "AddFileToZipFile");
            throw ZipWriteError(std::string("AddFileToZipFile: ") + kWriteFailed);
        }
        copied += count;
        CheckGrowth();
    }
}

void ZipFileSink::AddDirectoryToZipFile(const std::wstring& dirPath, int depth, bool followFileLinks) {
    const std::string root = lodestone::Utilities::convertWideToUtf8String(dirPath);
    // Files are opened from a descriptor of their folder, one folder at a time
    // and never through a folder link: a folder swapped for a link while the
    // walk runs leads nowhere outside the tree.
    lodestone::UniqueFd rootFd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC));
    if (rootFd.Get() < 0) {
        const int error = errno;
        if (error != ENOENT && error != ENOTDIR) {
            ZEL_LOG(2, 0, kModule, "cannot open '" + Printable(root) + "': " + ErrnoText(error),
                    kLineWalkFailed, "AddDirectoryToZipFile");
            LeaveOut("AddDirectoryToZipFile", root, "cannot open the folder");
        }
        throw std::invalid_argument("AddDirectoryToZipFile: Cannot add non existing dir.");
    }
    std::string clash;
    const std::string front = FoldersInFront(SplitFolders(root), depth, &clash);
    std::string rootText = root;  // for the paths in records
    while (rootText.size() > 1 && rootText.back() == '/') rootText.pop_back();
    WalkFolder(rootFd.Get(), rootText, front, clash, followFileLinks, 0);
}

void ZipFileSink::WalkFolder(int folderFd, const std::string& folderPath, const std::string& front,
                             const std::string& clash, bool followFileLinks, int level) {
    // Names found here are used as they are, byte for byte: they are never
    // read as paths, so no name can end the walk or move its file.
    const int listFd = ::fcntl(folderFd, F_DUPFD_CLOEXEC, 0);
    std::unique_ptr<DIR, DirCloser> dir(listFd >= 0 ? ::fdopendir(listFd) : nullptr);
    if (!dir) {
        const int error = errno;
        if (listFd >= 0) ::close(listFd);
        ZEL_LOG(2, 0, kModule, "cannot list '" + Printable(folderPath) + "': " + ErrnoText(error),
                kLineWalkFailed, "AddDirectoryToZipFile");
        LeaveOut("AddDirectoryToZipFile", folderPath, "cannot list the folder");
        return;
    }
    for (;;) {
        errno = 0;
        const struct dirent* e = ::readdir(dir.get());
        if (!e) {
            if (errno != 0) {
                ZEL_LOG(2, 0, kModule, "listing '" + Printable(folderPath) + "' failed: " + ErrnoText(errno),
                        kLineWalkFailed, "AddDirectoryToZipFile");
                LeaveOut("AddDirectoryToZipFile", folderPath, "listing cut short");
            }
            break;
        }
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        const std::string path = folderPath + "/" + name;
        struct stat st;
        if (::fstatat(folderFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;  // gone
        if (S_ISDIR(st.st_mode)) {
            if (level + 1 > kMaxWalkDepth) {
                LeaveOut("AddDirectoryToZipFile", path, "folder nested too deep");
                continue;
            }
            lodestone::UniqueFd sub(::openat(folderFd, name.c_str(),
                                             O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
            if (sub.Get() < 0) {
                if (errno != ENOENT)
                    LeaveOut("AddDirectoryToZipFile", path, "cannot open the folder: " + ErrnoText(errno));
                continue;
            }
            WalkFolder(sub.Get(), path, front + name + "/", clash, followFileLinks, level + 1);
            continue;
        }
        // Links to folders are never followed; links to files only when asked.
        // Special files and broken links add nothing.
        if (S_ISLNK(st.st_mode)) {
            if (!followFileLinks || ::fstatat(folderFd, name.c_str(), &st, 0) != 0 || !S_ISREG(st.st_mode))
                continue;
        } else if (!S_ISREG(st.st_mode)) {
            continue;
        }
        lodestone::UniqueFd source(::openat(
            folderFd, name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | (followFileLinks ? 0 : O_NOFOLLOW)));
        if (source.Get() < 0 || ::fstat(source.Get(), &st) != 0 || !S_ISREG(st.st_mode)) {
            if (source.Get() >= 0 || errno != ENOENT)
                LeaveOut("AddDirectoryToZipFile", path, "no longer a regular file of the tree");
            continue;
        }
        try {
            AddFromDescriptor(source.Get(), path, mNames.Claim(front + name, clash));
        } catch (const std::runtime_error&) {
            if (mWriteFailed)
                throw;  // the archive itself is broken
                        // The file is recorded as left out; the walk goes on.
        }
    }
}

void ZipFileSink::AddCompressedFileToZipFile(const std::wstring& zipPath) {
    AddCompressedFileToZipFile(zipPath, true);
}

void ZipFileSink::AddCompressedFileToZipFile(const std::wstring& zipPath, bool followLink) {
    const std::string path = lodestone::Utilities::convertWideToUtf8String(zipPath);
    struct stat st;
    const int found = followLink ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
    if (found != 0 || !S_ISREG(st.st_mode)) {
        if (found == 0) LeaveOut("AddCompressedFileToZipFile", path, "not a regular file");
        throw std::invalid_argument("AddCompressedFileToZipFile: Cannot add non existing zip file.");
    }
    std::unique_ptr<ZipFileSource> source;
    try {
        source.reset(new ZipFileSource(zipPath, ZipFileSourceEntry::eRaw, followLink));
    } catch (const std::exception& e) {
        LeaveOut("AddCompressedFileToZipFile", path, e.what());
        throw;
    }
    const std::string clash = ZipClashFolder(path);
    try {
        for (boost::shared_ptr<ZipFileSourceEntry> entry = source->GetFirstEntry(); !entry->mEndOfList;
             entry = source->GetNextEntry())
            CopyRawEntry(*entry, path, clash);
    } catch (const std::runtime_error&) {
        if (mWriteFailed) throw;
        LeaveOut("AddCompressedFileToZipFile", path, "its list of entries cannot be read to the end");
        throw;
    }
}

void ZipFileSink::CopyRawEntry(ZipFileSourceEntry& entry, const std::string& zipPath,
                               const std::string& clash) {
    const std::string label = zipPath + " (" + entry.mRawFileName + ")";
    if (!entry.mUnreadable.empty()) {
        LeaveOut("AddCompressedFileToZipFile", label, entry.mUnreadable);
        return;
    }
    std::string name = HarmlessEntryName(entry.mRawFileName);
    if (name != entry.mRawFileName)
        ZEL_LOG(2, 0, kModule,
                "copied entry name leaves the folder it is unpacked into: '" + Printable(entry.mRawFileName) +
                    "', stored as '" + Printable(name) + "'",
                __LINE__, "AddCompressedFileToZipFile");
    if (name.back() == '/') {
        // A folder entry holds nothing: one of a name is enough.
        if (mNames.IsTaken(name)) return;
        mNames.Take(name);
    } else {
        name = mNames.Claim(name, clash);
    }
    // Compressed bytes, CRC-32 and sizes go over as they are: no inflate and
    // deflate, and damage in the source stays visible to every reader.
    const ZipFileSinkEntry::RawForm form = {
        entry.mMethod, entry.mLevel, static_cast<uint32_t>(entry.mFileInfo.crc), entry.GetUnCompressedSize()};
    OpenEntry(name, &form);
    char* buffer = CopyBuffer();
    const uint64_t size = entry.GetCompressedSize();
    uint64_t copied = 0;
    while (copied < size) {
        const uint64_t left = size - copied;
        const int read = entry.ReadFromEntry(
            buffer, left < kCopyBufferSize ? static_cast<unsigned int>(left) : kCopyBufferSize);
        if (read <= 0) {
            // The entry stays cut short, its CRC-32 and size as the source says:
            // readers see the damage.
            if (read == 0)
                ZEL_LOG(2, 0, kModule, "try to read after reaching end of file", kLineEndOfEntry,
                        "AddCompressedFileToZipFile");
            else
                ZEL_LOG(2, 0, kModule, "read from source zip file failed.", kLineZipReadFailed,
                        "AddCompressedFileToZipFile");
            LeaveOut("AddCompressedFileToZipFile", label, "cannot be read whole");
            break;
        }
        if (mpCurrentEntry->WriteToEntry(buffer, static_cast<unsigned int>(read)) != ZIP_OK) {
            mWriteFailed = true;
            ZEL_LOG(2, 0, kModule, "write to zip file failed.", kLineZipWriteFailed,
                    "AddCompressedFileToZipFile");
            throw ZipWriteError(
                "AddCompressedFileToZipFile: Writing in zip file failed. Abort creation of log zip.");
        }
        copied += static_cast<uint64_t>(read);
        CheckGrowth();
    }
    entry.CloseEntry();
}

}  // namespace zelcompression

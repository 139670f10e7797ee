/*
 * Wraps one POSIX file descriptor behind a wide-character path, mapping the mode bits of open()
 * onto open(2) flags and the byte calls onto read, write, lseek and ftruncate. The path is put in
 * platform form by Utilities::platformPath when it is set, and converted to the system encoding by
 * detail::ToSysPath at each open. The handle must be open before reading, writing, seeking or
 * truncating; otherwise each of these gives false or 0. A write-mode handle is synced through the
 * swappable gFsync hook on close, and after a write once 1001 ms have passed since the last sync.
 * The static members work on a path without any handle.
 */
#include "lodestone/File.h"

#include "lodestone/Exception.h"
#include "lodestone/FileOperations.h"
#include "lodestone/SysPath.h"
#include "lodestone/Utilities.h"
#include "lodestone/VolumeInfo.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>

namespace lodestone {

namespace {

// Values match the mode bits of open() listed in the header; kDirectGranted is set only by
// patch_mode.
constexpr unsigned int kRead = 0x1;
constexpr unsigned int kWrite = 0x2;
constexpr unsigned int kCreate = 0x10;
constexpr unsigned int kTruncate = 0x20;
constexpr unsigned int kMakeFolder = 0x40;
constexpr unsigned int kDirect = 0x1000;
constexpr unsigned int kDirectGranted = 0x2000;
constexpr unsigned int kDirectIfSupported = 0x200000;
constexpr unsigned int kNoFollow = 0x400000;

// Atomic so a test can swap the sync function while other threads flush; flush() loads it once per
// call.
std::atomic<testing::FsyncFunction> gFsync{&::fsync};

std::wstring PlatformCopy(const std::wstring& path) {
    std::wstring copy(path);
    return Utilities::platformPath(copy, false);
}

}  // namespace

namespace testing {
// A null argument puts ::fsync back, so gFsync is never null and flush() calls it without a check.
FsyncFunction SetFsyncForTests(FsyncFunction fsyncFunction) {
    return gFsync.exchange(fsyncFunction ? fsyncFunction : &::fsync);
}
}  // namespace testing

File::File() : mOpen(false), mMode(0), mDescriptor(-1) {}

// The path is stored already in platform form; later calls use mPath as it stands.
File::File(const std::wstring& path) : mPath(PlatformCopy(path)), mOpen(false), mMode(0), mDescriptor(-1) {}

File::~File() { close(); }

// Closing first syncs any written data to the old file before the path changes.
void File::setToFile(const std::wstring& path) {
    close();
    mPath = PlatformCopy(path);
}

// Only a mode with 0x200000 is changed: the caller's 0x1000 is dropped, and both 0x1000 and 0x2000
// are set when the volume supports direct access. Example: 0x200003 becomes 0x203003 on such a
// volume and stays 0x200003 elsewhere.
unsigned int File::patch_mode(unsigned int mode) const {
    if ((mode & kDirectIfSupported) == 0) return mode;
    mode &= ~kDirect;
    if (VolumeInfo::IsSupportingDMA(mPath)) mode |= kDirect | kDirectGranted;
    return mode;
}

bool File::open(unsigned int mode) {
    // Reopening closes the old descriptor first, syncing it when it was in write mode.
    if (mOpen) close();
    mode = patch_mode(mode);
    // The folder is made before open so that a create can succeed in a path whose folders do not
    // exist yet.
    if (mode & kMakeFolder) {
        std::wstring folder = folderPath();
        Utilities::unifyPath(folder, false);
        if (!FileOperations::CreateDirectory(folder)) return false;
    }
    int flags;
    // Only the two access bits select the flags: 1 and 0 both give O_RDONLY. readRaw and writeRaw
    // still test mMode, so mode 0 permits neither.
    switch (mode & 0x3) {
        case 2:
            flags = O_WRONLY;
            break;
        case 3:
            flags = O_RDWR;
            break;
        default:
            flags = O_RDONLY;
            break;
    }
    if (mode & kCreate) flags |= O_CREAT;
    if (mode & kTruncate) flags |= O_TRUNC;
    if (mode & kDirect) flags |= O_DIRECT;
    if (mode & kNoFollow) flags |= O_NOFOLLOW;
    std::string sys;
    if (!detail::ToSysPath(mPath, sys)) return false;
    // O_CLOEXEC keeps the descriptor out of exec'd children; 0666 applies only when O_CREAT makes
    // the file, and is reduced by the umask.
    const int descriptor = ::open(sys.c_str(), flags | O_LARGEFILE | O_CLOEXEC, 0666);
    if (descriptor < 0) return false;
    mDescriptor = descriptor;
    // Starting the timer here makes the 1001 ms sync interval count from the open.
    mLastFlush.restartTimer();
    // The patched mode is stored, so 0x2000 records whether direct I/O is in use.
    mMode = mode;
    mOpen = true;
    return true;
}

void File::close() {
    if (!mOpen) return;
    // The sync runs while the descriptor is still valid; its result is not passed on.
    if (mMode & kWrite) flush();
    mOpen = false;
    ::close(mDescriptor);
    // Forget the number: it may be reused by another file at once.
    mDescriptor = -1;
}

bool File::flush() {
    if (!mOpen || mDescriptor < 0) return false;
    return gFsync.load()(mDescriptor) == 0;
}

unsigned int File::readRaw(char* buffer, unsigned int length) {
    if (!mOpen || (mMode & kRead) == 0 || buffer == nullptr || length == 0) return 0;
    const ssize_t got = ::read(mDescriptor, buffer, length);
    // A failed read returns 0, the same as end of file.
    return got < 0 ? 0 : static_cast<unsigned int>(got);
}

unsigned int File::writeRaw(const char* buffer, unsigned int length) {
    if (!mOpen || (mMode & kWrite) == 0 || buffer == nullptr || length == 0) return 0;
    const ssize_t written = ::write(mDescriptor, buffer, length);
    if (written < 0) return 0;
    // Example: a write 1500 ms after the last sync triggers fsync and restarts the timer; a write
    // at 900 ms does not.
    if (mLastFlush.elapsedTime().milliseconds() >= 1001) {
        flush();
        mLastFlush.restartTimer();
    }
    return static_cast<unsigned int>(written);
}

bool File::seek(long long offset, FileSeekMode::eMode origin) {
    if (!mOpen) return false;
    int whence;
    switch (origin) {
        case FileSeekMode::eBegin:
            whence = SEEK_SET;
            break;
        case FileSeekMode::eCurrent:
            whence = SEEK_CUR;
            break;
        case FileSeekMode::eEnd:
            whence = SEEK_END;
            break;
        default:
            return false;
    }
    // Only success is reported, not the new position; lseek's -1 is its one failure value.
    return ::lseek(mDescriptor, static_cast<off_t>(offset), whence) != static_cast<off_t>(-1);
}

// Works out an absolute size, then calls ftruncate, which can also grow the file. Example: at
// position 100, eCurrent with -20 gives 80; with a size of 1000, eEnd with 200 gives 800. The file
// position is not moved.
bool File::truncate(long long length, FileSeekMode::eMode origin) {
    if (!mOpen || (mMode & kWrite) == 0) return false;
    long long newSize;
    switch (origin) {
        case FileSeekMode::eBegin:
            newSize = length;
            break;
        case FileSeekMode::eCurrent: {
            const off_t position = ::lseek(mDescriptor, 0, SEEK_CUR);
            if (position == static_cast<off_t>(-1)) return false;
            newSize = position + length;
            break;
        }
        case FileSeekMode::eEnd: {
            struct stat info;
            if (fstat(mDescriptor, &info) != 0) return false;
            newSize = info.st_size - length;
            break;
        }
        default:
            return false;
    }
    return ftruncate(mDescriptor, static_cast<off_t>(newSize)) == 0;
}

// Example: '/data/log.txt' gives 'log.txt'; a path without '/' is returned whole.
std::wstring File::name() const {
    const std::wstring::size_type slash = mPath.rfind(L'/');
    return slash == std::wstring::npos ? mPath : mPath.substr(slash + 1);
}

// Example: '/data/log.txt' gives '/data/'; a path without '/' gives an empty string, so rename()
// then uses newName as the whole target.
std::wstring File::folderPath() const {
    const std::wstring::size_type slash = mPath.rfind(L'/');
    return slash == std::wstring::npos ? std::wstring() : mPath.substr(0, slash + 1);
}

unsigned long long File::size() const { return size(mPath); }
bool File::exists() const { return FileOperations::IsFile(mPath); }
bool File::del() { return FileOperations::DeleteFile(mPath); }

bool File::rename(const std::wstring& newName, bool overwrite) {
    // Either separator is refused so the file stays in its own folder.
    if (newName.find(L'/') != std::wstring::npos || newName.find(L'\\') != std::wstring::npos) return false;
    const std::wstring target = folderPath() + newName;
    // Without overwrite, any existing entry at the target, file or not, blocks the rename.
    if (!overwrite && FileOperations::Exists(target)) return false;
    try {
        // RenameF throws rather than returning false, so its failure is caught here.
        FileOperationsImpl::RenameF(mPath, target);
    } catch (const Exception::Generic&) {
        return false;
    }
    // mPath changes only after the rename succeeded.
    mPath = target;
    return true;
}

unsigned long long File::size(const std::wstring& path) {
    // SizeOfFile gives -1 for a missing or unreadable path, mapped here to 0.
    const long long bytes = FileOperations::SizeOfFile(PlatformCopy(path));
    return bytes < 0 ? 0 : static_cast<unsigned long long>(bytes);
}

bool File::exists(const std::wstring& path) { return FileOperations::IsFile(PlatformCopy(path)); }

bool File::del(const std::wstring& path) { return FileOperations::DeleteFile(PlatformCopy(path)); }

// Unlike the other static members, the path goes to ToSysPath without platformPath; time receives
// seconds since the epoch and is left unchanged on failure.
bool File::lastModified(const std::wstring& path, long& time) {
    std::string sys;
    struct stat info;
    if (!detail::ToSysPath(path, sys) || stat(sys.c_str(), &info) != 0) return false;
    time = static_cast<long>(info.st_mtime);
    return true;
}

}  // namespace lodestone

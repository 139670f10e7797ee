#include "zelcompression/lib/ZipFileSource.h"

#include "zelcompression/lib/ZipFormat.h"

#include "lodestone/Utilities.h"

#include <boost/make_shared.hpp>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace zelcompression {

namespace {

// minizip 1.1 refuses an archive whose end record counts no entries; such an
// archive is valid and simply empty.
bool IsEmptyArchive(int fd, uint64_t size) {
    zipformat::EndRecords end;
    std::string reason;
    return zipformat::ReadEndRecords(fd, size, &end, &reason) && end.entries == 0 && end.centralSize == 0;
}

// minizip reads through these, from the descriptor the source opened
// (opaque), so it never opens the path a second time.
struct FdStream {
    int fd;
    uint64_t position;
    bool failed;
};

voidpf ZCALLBACK FdOpen(voidpf opaque, const void*, int) {
    return new FdStream{*static_cast<const int*>(opaque), 0, false};
}

uLong ZCALLBACK FdRead(voidpf, voidpf stream, void* buffer, uLong size) {
    FdStream* s = static_cast<FdStream*>(stream);
    uLong done = 0;
    while (done < size) {
        const ssize_t n =
            ::pread(s->fd, static_cast<char*>(buffer) + done, size - done, static_cast<off_t>(s->position));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) s->failed = true;
        if (n <= 0) break;
        done += static_cast<uLong>(n);
        s->position += static_cast<uint64_t>(n);
    }
    return done;
}

uLong ZCALLBACK FdWrite(voidpf, voidpf stream, const void*, uLong) {
    static_cast<FdStream*>(stream)->failed = true;
    return 0;
}

ZPOS64_T ZCALLBACK FdTell(voidpf, voidpf stream) { return static_cast<FdStream*>(stream)->position; }

long ZCALLBACK FdSeek(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
    FdStream* s = static_cast<FdStream*>(stream);
    uint64_t base = 0;
    if (origin == ZLIB_FILEFUNC_SEEK_CUR) {
        base = s->position;
    } else if (origin == ZLIB_FILEFUNC_SEEK_END) {
        struct stat st;
        if (::fstat(s->fd, &st) != 0) return -1;
        base = static_cast<uint64_t>(st.st_size);
    } else if (origin != ZLIB_FILEFUNC_SEEK_SET) {
        return -1;
    }
    s->position = base + offset;
    return 0;
}

int ZCALLBACK FdClose(voidpf, voidpf stream) {
    delete static_cast<FdStream*>(stream);  // the descriptor stays the source's
    return 0;
}

int ZCALLBACK FdError(voidpf, voidpf stream) { return static_cast<FdStream*>(stream)->failed ? 1 : 0; }

}  // namespace

ZipFileSourceEntry::ZipFileSourceEntry(EndOfList)
    : mEndOfList(true), mpZipHandle(nullptr), mMethod(0), mLevel(0), mOpen(false) {
    std::memset(&mFileInfo, 0, sizeof mFileInfo);
}

ZipFileSourceEntry::ZipFileSourceEntry(void* zipHandle, bool first)
    : mEndOfList(false), mpZipHandle(zipHandle), mMethod(0), mLevel(0), mOpen(false) {
    Open(first, eInflate, 0);
}

ZipFileSourceEntry::ZipFileSourceEntry(void* zipHandle, bool first, eAccess access, uint64_t archiveSize)
    : mEndOfList(false), mpZipHandle(zipHandle), mMethod(0), mLevel(0), mOpen(false) {
    Open(first, access, archiveSize);
}

void ZipFileSourceEntry::Open(bool first, eAccess access, uint64_t archiveSize) {
    std::memset(&mFileInfo, 0, sizeof mFileInfo);
    if (!mpZipHandle) throw std::invalid_argument("No zip handle provided. Cannot create entry");

    int result = first ? unzGoToFirstFile(mpZipHandle) : unzGoToNextFile(mpZipHandle);
    if (result == UNZ_END_OF_LIST_OF_FILE) {
        mEndOfList = true;
        return;
    }
    if (result != UNZ_OK)
        throw std::runtime_error("Cannot get zip entry despite not being at the end of file");

    // Ask for the name's length first, so that no name is cut or overruns.
    unz_file_info64 info;
    if (unzGetCurrentFileInfo64(mpZipHandle, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK)
        throw std::runtime_error("Cannot get zip entry file info");
    std::vector<char> name(info.size_filename + 1, '\0');
    if (unzGetCurrentFileInfo64(mpZipHandle, &mFileInfo, name.data(), name.size(), nullptr, 0, nullptr, 0) !=
        UNZ_OK)
        throw std::runtime_error("Cannot get zip entry file info");
    mRawFileName.assign(name.data(), ::strnlen(name.data(), mFileInfo.size_filename));
    mFileName = lodestone::Utilities::convertUtf8ToWideString(mRawFileName);

    // minizip 1.1 would hand out raw bytes of other methods and garbage for
    // encrypted entries; on 64-bit hosts it also ignores the zip64 sizes of
    // entries of 4 GiB and more, which then show as 0xFFFFFFFF.
    const char* refused = nullptr;
    if (mRawFileName.empty())
        refused = "empty name";
    else if (mFileInfo.flag & zipformat::kFlagEncrypted)
        refused = "encrypted";
    else if (mFileInfo.compression_method != 0 && mFileInfo.compression_method != Z_DEFLATED)
        refused = "unsupported compression method";
    else if (mFileInfo.compressed_size == zipformat::kMax32 ||
             mFileInfo.uncompressed_size == zipformat::kMax32)
        refused = "sizes not readable";
    else if (access == eInflate ? unzOpenCurrentFilePassword(mpZipHandle, nullptr) != UNZ_OK
                                : unzOpenCurrentFile2(mpZipHandle, &mMethod, &mLevel, 1) != UNZ_OK)
        refused = "damaged local header";
    if (refused && access == eInflate) throw std::runtime_error("Cannot open zip entry");
    if (refused) {
        mUnreadable = refused;
        return;
    }
    mOpen = true;
    if (access == eRaw &&
        unzGetCurrentFileZStreamPos64(mpZipHandle) + mFileInfo.compressed_size > archiveSize) {
        // A cut-off archive: the entry could only be copied in part.
        mUnreadable = "data runs past the end of the archive";
        CloseEntry();
    }
}

int ZipFileSourceEntry::ReadFromEntry(void* buffer, unsigned int length) {
    if (!mOpen) return mEndOfList ? 0 : UNZ_PARAMERROR;
    return unzReadCurrentFile(mpZipHandle, buffer, length);
}

int ZipFileSourceEntry::CloseEntry() {
    if (!mOpen) return UNZ_OK;
    mOpen = false;
    return unzCloseCurrentFile(mpZipHandle);
}

ZipFileSource::ZipFileSource(const std::wstring& path, ZipFileSourceEntry::eAccess access, bool followLink)
    : mFd(::open(lodestone::Utilities::convertWideToUtf8String(path).c_str(),
                 O_RDONLY | O_NONBLOCK | O_CLOEXEC | (followLink ? 0 : O_NOFOLLOW))),
      mReadFd(mFd.Get()), mArchiveSize(0), mAccess(access), mpZipHandle(nullptr), mPath(path) {
    std::memset(&mGlobalInfo, 0, sizeof mGlobalInfo);
    const std::string utf8Path = lodestone::Utilities::convertWideToUtf8String(mPath);
    struct stat st;
    if (mReadFd < 0 || ::fstat(mReadFd, &st) != 0 || !S_ISREG(st.st_mode))
        throw std::invalid_argument("cannot find file.");
    mArchiveSize = static_cast<uint64_t>(st.st_size);

    zlib_filefunc64_def functions;
    functions.zopen64_file = &FdOpen;
    functions.zread_file = &FdRead;
    functions.zwrite_file = &FdWrite;
    functions.ztell64_file = &FdTell;
    functions.zseek64_file = &FdSeek;
    functions.zclose_file = &FdClose;
    functions.zerror_file = &FdError;
    functions.opaque = &mReadFd;
    mpZipHandle = unzOpen2_64(utf8Path.c_str(), &functions);
    if (!mpZipHandle) {
        if (IsEmptyArchive(mFd.Get(), mArchiveSize)) return;
        throw std::invalid_argument("cannot open file.");
    }
    if (unzGetGlobalInfo64(mpZipHandle, &mGlobalInfo) != UNZ_OK) {
        unzClose(mpZipHandle);
        mpZipHandle = nullptr;
        throw std::runtime_error("Cannot get global file info");
    }
}

ZipFileSource::~ZipFileSource() {
    if (mpCurrentEntry) mpCurrentEntry->mOpen = false;
    mpCurrentEntry.reset();
    if (mpZipHandle) unzClose(mpZipHandle);
}

boost::shared_ptr<ZipFileSourceEntry> ZipFileSource::MoveTo(bool first) {
    // Moving on closes minizip's open entry: the old object must not read.
    if (mpCurrentEntry) mpCurrentEntry->mOpen = false;
    mpCurrentEntry.reset();
    boost::shared_ptr<ZipFileSourceEntry> entry =
        mpZipHandle ? boost::make_shared<ZipFileSourceEntry>(mpZipHandle, first, mAccess, mArchiveSize)
                    : boost::make_shared<ZipFileSourceEntry>(ZipFileSourceEntry::EndOfList());
    mpCurrentEntry = entry;
    return entry;
}

boost::shared_ptr<ZipFileSourceEntry> ZipFileSource::GetFirstEntry() { return MoveTo(true); }

boost::shared_ptr<ZipFileSourceEntry> ZipFileSource::GetNextEntry() {
    if (!mpCurrentEntry)
        throw std::runtime_error("Hurt iterator convention...never call GetNext() before GetFirst().");
    return MoveTo(false);
}

}  // namespace zelcompression

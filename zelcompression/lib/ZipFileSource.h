#ifndef ZELCOMPRESSION_ZIP_FILE_SOURCE_H
#define ZELCOMPRESSION_ZIP_FILE_SOURCE_H

#include "lodestone/UniqueFd.h"

#include <boost/shared_ptr.hpp>
#include <unzip.h>

#include <cstdint>
#include <string>

namespace zelcompression {

// One entry of a ZipFileSource, opened for reading its inflated data, or the
// end of the entry list (mEndOfList). Sizes and names stay valid after the
// source has moved on; reading is meaningful only while this is the source's
// current entry and the source lives. Made with boost::make_shared.
class ZipFileSourceEntry {
public:
    struct EndOfList {};

    // How entries are opened for reading.
    enum eAccess {
        eInflate,  // inflated data; an entry that cannot be opened throws
        eRaw,      // the stored (compressed) bytes as they are; an entry that
                   // cannot be opened or read whole comes back with mUnreadable
    };

    // Moves the archive to its first (`first`) or next entry and opens it.
    // Only entries stored or deflated, unencrypted, and whose sizes minizip
    // reads correctly are opened; others throw "Cannot open zip entry".
    ZipFileSourceEntry(void* zipHandle, bool first);
    // The same with the access mode; `archiveSize` lets raw entries whose data
    // would run past the end of the archive be refused before any is read.
    ZipFileSourceEntry(void* zipHandle, bool first, eAccess access, uint64_t archiveSize);
    // An end object without an archive (an archive with no entries).
    explicit ZipFileSourceEntry(EndOfList);

    ZipFileSourceEntry(const ZipFileSourceEntry&) = delete;
    ZipFileSourceEntry& operator=(const ZipFileSourceEntry&) = delete;

    uint64_t GetCompressedSize() const { return mFileInfo.compressed_size; }
    uint64_t GetUnCompressedSize() const { return mFileInfo.uncompressed_size; }

    // Inflates (raw: copies) up to `length` bytes into `buffer`: the count
    // read, 0 at the end of the entry's data, negative on an error.
    int ReadFromEntry(void* buffer, unsigned int length);

    // Closes the entry for reading and checks its CRC-32 once all data has been
    // read: 0 for success, UNZ_CRCERROR (-105) for damaged data. The end object
    // and a second call give 0.
    int CloseEntry();

    bool mEndOfList;
    void* mpZipHandle;
    unz_file_info64 mFileInfo;
    std::wstring mFileName;    // decoded from UTF-8
    std::string mRawFileName;  // the stored bytes
    // Raw access only: why the entry cannot be copied (empty: it can), and the
    // method and deflate level for writing it again unchanged.
    std::string mUnreadable;
    int mMethod;
    int mLevel;

private:
    void Open(bool first, eAccess access, uint64_t archiveSize);

    friend class ZipFileSource;  // closes it for reading when moving on
    bool mOpen;
};

// Reads an existing zip archive (zip64 included) entry by entry:
// GetFirstEntry first, then GetNextEntry until an entry has mEndOfList set.
class ZipFileSource {
public:
    // Throws std::invalid_argument "cannot find file." when no regular file is
    // at `path`, "cannot open file." when it is no zip archive, and
    // std::runtime_error when its global information cannot be read. The file
    // is opened once, without blocking, and checked to be a regular file on
    // its descriptor, so a fifo put in its place cannot stall the reader.
    // Without `followLink` a symbolic link at `path` counts as no file.
    explicit ZipFileSource(const std::wstring& path,
                           ZipFileSourceEntry::eAccess access = ZipFileSourceEntry::eInflate,
                           bool followLink = true);
    ~ZipFileSource();

    ZipFileSource(const ZipFileSource&) = delete;
    ZipFileSource& operator=(const ZipFileSource&) = delete;

    uint64_t GetNumberOfEntries() const { return mGlobalInfo.number_entry; }

    boost::shared_ptr<ZipFileSourceEntry> GetFirstEntry();
    // Throws std::runtime_error when there is no current entry (no
    // GetFirstEntry yet, or the last move threw). After the end, gives further
    // end objects.
    boost::shared_ptr<ZipFileSourceEntry> GetNextEntry();

private:
    boost::shared_ptr<ZipFileSourceEntry> MoveTo(bool first);

    lodestone::UniqueFd mFd;
    int mReadFd;  // mFd's number, handed to minizip's file functions
    uint64_t mArchiveSize;
    ZipFileSourceEntry::eAccess mAccess;
    void* mpZipHandle;  // null for an archive with no entries
    unz_global_info64 mGlobalInfo;
    std::wstring mPath;
    boost::shared_ptr<ZipFileSourceEntry> mpCurrentEntry;
};

}  // namespace zelcompression

#endif

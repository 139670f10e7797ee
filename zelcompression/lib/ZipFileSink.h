#ifndef ZELCOMPRESSION_ZIP_FILE_SINK_H
#define ZELCOMPRESSION_ZIP_FILE_SINK_H

#include "zelcompression/lib/ZipEntryNames.h"
#include "zelcompression/lib/ZipFileSinkEntry.h"

#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace zelcompression {

class ZipFileSourceEntry;

// Frees an array made with new[]; the deleter of the copy buffers.
template <typename T>
struct ArrayDeleter {
    void operator()(T* p) const { delete[] p; }
};

// True when `text` is empty: the predicate that drops empty folder names.
bool is_string_empty(const std::wstring& text);

// The archive itself could not be written (a full disk): what was built so
// far cannot be trusted. Unlike other failures of the Add operations, which
// cost one source, this one ends the archive.
class ZipWriteError : public std::runtime_error {
public:
    explicit ZipWriteError(const std::string& what) : std::runtime_error(what) {}
};

// The archive grew beyond what its growth check allows (SetGrowthCheck): it
// is abandoned like one that could not be written.
class ZipSizeLimitError : public ZipWriteError {
public:
    explicit ZipSizeLimitError(const std::string& what) : ZipWriteError(what) {}
};

// Writes one zip64 archive: whole files and folder trees, each deflated
// (level 1) into an entry of its own, and the entries of other zip archives,
// copied as they are stored. One thread.
//
// The Add operations never give two entries one name: the first keeps its
// name, a later one gets the name of its source folder in front
// ("BrixLog2/cardlog.txt"), and if that is taken too a numbered form
// ("BrixLog2/cardlog_2.txt"). Sources that were found but could not be
// packed whole are logged and listed by GetLeftOut().
//
// The archive is complete once Finish() has returned; Finish() throws when
// anything could not be written (a full disk), so a broken archive is never
// taken for a good one. The destructor finishes a sink that was not finished,
// quietly: it logs a failure instead of throwing. No operation deletes the
// archive file; the caller decides what becomes of a failed one.
class ZipFileSink {
public:
    // Opens `archivePath` for writing. With `append` the file must exist (an
    // empty file counts as an empty archive) and new entries go behind the
    // existing ones; without it the file must not exist.
    ZipFileSink(const std::wstring& archivePath, bool append);
    ~ZipFileSink();

    ZipFileSink(const ZipFileSink&) = delete;
    ZipFileSink& operator=(const ZipFileSink&) = delete;

    // Closes the current entry and opens the next one under `entryName`, as
    // given (no renaming). A
    // caller that keeps the returned pointer finds it closed after the next
    // CreateNewEntry or Finish. Throws ZipWriteError "CreateNewEntry:
    // Writing in zip file failed. Abort creation of zip." when the previous
    // entry cannot be completed.
    boost::shared_ptr<ZipFileSinkEntry> CreateNewEntry(const std::wstring& entryName);

    // Adds one file. `depth` folders above it become the front of the entry
    // name (below 1: the bare file name).
    void AddFileToZipFile(const std::wstring& filePath, int depth);
    // The same; without `followLink` a path that is a symbolic link (or no
    // regular file) when it is opened throws std::invalid_argument and adds
    // nothing, and the path's bytes are used as they are (a "\" in the file's
    // name stays part of it). The file is opened without blocking.
    void AddFileToZipFile(const std::wstring& filePath, int depth, bool followLink);

    // Adds every regular file under `dirPath` (links to files followed, links
    // to folders not), each with `depth` plus its level below `dirPath`. Names
    // found on disk are stored byte for byte. A file or folder that cannot be
    // read is left out and the walk goes on. With `followFileLinks` false,
    // links to files add nothing either, so a tree others can write to cannot
    // pull in files from outside it.
    void AddDirectoryToZipFile(const std::wstring& dirPath, int depth, bool followFileLinks = true);

    // Copies every entry of the zip archive `zipPath` raw: compressed bytes,
    // CRC-32 and sizes as they are, so damaged data stays visible as damaged.
    // Names that would leave the extraction folder are stored in a harmless
    // form and logged. An entry that cannot be read whole is left out (or,
    // failing midway, stays cut short) and the next one follows. Without
    // `followLink` a symbolic link at `zipPath` counts as no file.
    void AddCompressedFileToZipFile(const std::wstring& zipPath);
    void AddCompressedFileToZipFile(const std::wstring& zipPath, bool followLink);

    // Has the Add operations ask `allows` with the archive's size on disk as
    // it grows (as each entry opens, and after each block written into one;
    // the size lags what minizip and stdio still buffer, some 68 KiB). When
    // it answers false, the operation throws ZipSizeLimitError and the
    // archive is abandoned: Finish() refuses it. Closing a stopped archive
    // logs no warning, as no write failed.
    void SetGrowthCheck(const std::function<bool(uint64_t bytes)>& allows);

    // The sources (paths; "archive (entry)" for entries of zip archives) that
    // were found but could not be packed whole, in the order met.
    const std::vector<std::string>& GetLeftOut() const { return mLeftOut; }

    // Closes the current entry and the archive and completes its zip64
    // records. Throws ZipWriteError "Finish: Writing in zip file failed.
    // Abort creation of zip." when any of the archive could not be written.
    // A second call does nothing.
    void Finish();

private:
    void OpenEntry(const std::string& rawEntryName, const ZipFileSinkEntry::RawForm* raw);
    // Copies the regular file open at `fd` into a new entry `entryName`.
    void AddFromDescriptor(int fd, const std::string& source, const std::string& entryName);
    // Fills the current entry with `size` bytes from `read` (0: failure).
    void CopyIntoEntry(const std::string& source,
                       const std::function<unsigned int(char*, unsigned int)>& read, uint64_t size);
    void WalkFolder(int folderFd, const std::string& folderPath, const std::string& front,
                    const std::string& clash, bool followFileLinks, int level);
    void CopyRawEntry(ZipFileSourceEntry& entry, const std::string& zipPath, const std::string& clash);
    // Logs (as `function`) and records a source that is not packed whole.
    void LeaveOut(const char* function, const std::string& source, const std::string& reason);
    void LeaveOutIfPresent(const char* function, const std::string& source, const std::string& reason);
    void CloseCurrentEntry();
    bool CloseArchive(std::string* reason);
    // Asks the growth check, if any; throws ZipSizeLimitError when it refuses.
    void CheckGrowth();
    // The buffer that file and entry contents are copied through.
    char* CopyBuffer();

    void* mpZipHandle;
    std::wstring mArchivePath;
    boost::shared_ptr<ZipFileSinkEntry> mpCurrentEntry;
    bool mWriteFailed;  // some write failed: the archive cannot be trusted
    bool mStopped;      // the growth check stopped it; nothing failed to write
    bool mFinished;
    EntryNames mNames;
    std::vector<std::string> mLeftOut;
    boost::shared_ptr<char> mpCopyBuffer;
    std::function<bool(uint64_t)> mAllows;
    std::string mMeasuredPath;  // UTF-8 form of the archive's path
};

}  // namespace zelcompression

#endif

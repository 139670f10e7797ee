#ifndef ZELCOMPRESSION_ZIP_FILE_SINK_ENTRY_H
#define ZELCOMPRESSION_ZIP_FILE_SINK_ENTRY_H

#include <boost/date_time/posix_time/ptime.hpp>

#include <cstdint>
#include <string>

namespace zelcompression {

// The one entry open for writing in an archive of a ZipFileSink. It is open
// from construction until Close() or destruction. The archive handle is the
// sink's: the sink closes its current entry before it opens the next one or
// closes the archive, and a closed entry refuses further writes, so a pointer
// kept by a caller never writes into a finished archive.
// Always made with boost::make_shared.
class ZipFileSinkEntry {
public:
    // Opens an entry named by `entryName` (stored as UTF-8, flag bit 11 clear),
    // deflate level 1, zip64 form, time stamped with the local time now.
    // Throws std::invalid_argument on a null handle or an empty name and
    // std::runtime_error when minizip refuses the entry.
    ZipFileSinkEntry(void* zipHandle, const std::wstring& entryName);
    // The same with the name given as the bytes to store, unchanged (names
    // copied from other archives).
    ZipFileSinkEntry(void* zipHandle, const std::string& rawEntryName);

    // What an entry copied unchanged from another archive keeps: its method
    // and deflate level (flag bits), its CRC-32 and uncompressed size.
    struct RawForm {
        int method;
        int level;
        uint32_t crc;
        uint64_t uncompressedSize;
    };
    // Opens an entry that takes already compressed bytes: WriteToEntry stores
    // them as they come, and closing records `form`'s CRC-32 and size, so that
    // damaged data stays damaged for every reader.
    ZipFileSinkEntry(void* zipHandle, const std::string& rawEntryName, const RawForm& form);
    // Closes the entry if still open; never throws.
    ~ZipFileSinkEntry();

    ZipFileSinkEntry(const ZipFileSinkEntry&) = delete;
    ZipFileSinkEntry& operator=(const ZipFileSinkEntry&) = delete;

    // Deflates `length` bytes into the entry. Returns minizip's result: 0 for
    // success; a closed entry gives ZIP_PARAMERROR (-102).
    int WriteToEntry(void* data, unsigned int length);

    // Closes the entry (data descriptor of the header, central record). Returns
    // minizip's result, 0 for success; a second call returns 0 and does nothing.
    int Close();

    bool IsOpen() const { return mOpen; }
    const std::wstring& GetName() const { return mEntryName; }

    // The clock that stamps new entries: boost's local second clock unless a
    // test installs another. Null restores the default. Not thread-safe: set it
    // before any sink runs.
    typedef boost::posix_time::ptime (*Clock)();
    static void SetClock(Clock clock);

private:
    void Open(const std::string& utf8Name, const RawForm* raw);

    void* mpZipHandle;
    std::wstring mEntryName;
    bool mOpen;
    bool mRaw;
    RawForm mRawForm;
};

}  // namespace zelcompression

#endif

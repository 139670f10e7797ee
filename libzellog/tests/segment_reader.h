#ifndef ZELLOG_TESTS_SEGMENT_READER_H
#define ZELLOG_TESTS_SEGMENT_READER_H

// A reader of log segments written from the published byte layout alone
// (offsets spelled out here, little-endian decoded byte by byte); it shares
// nothing with the writer, so the tests check the writer against the format.

#include <cstdint>
#include <string>
#include <vector>

namespace segment_reader {

constexpr uint32_t kMagic = 0x42524958u;  // "XIRB"
constexpr uint32_t kBusy = 0x42454540u;   // "@EEB"

struct Header {
    uint32_t magic = 0;
    int32_t mask = 0;
    int32_t version = 0;
    int32_t dataOffset = 0;
    int32_t logSize = 0;
    int32_t writeOffset = 0;
    int32_t wrapCount = 0;
    double timeScale = 0;
    double creationTime = 0;
    double lastEntryTime = 0;
    uint8_t idle = 0;
    uint8_t dnd = 0;
    uint8_t defragInhibit = 0;
    uint32_t clientVersion = 0;
    uint32_t serverVersion = 0;
    int64_t ownerPid = 0;
    uint32_t const1 = 0, const2 = 0, const3 = 0;
    bool reservedZero = false;  // every reserved header byte is zero
};

struct Record {
    int64_t offset = 0;  // from the area start
    uint32_t state = 0;
    int32_t type = 0;
    double eventTime = 0;
    double writeTime = 0;
    int32_t padded = 0;
    int32_t code = 0;
    std::string text;
    uint32_t thread = 0;
};

class Segment {
public:
    // Copies /dev/shm/<name without leading '/'>. False when it does not exist.
    bool Load(const std::string& shmName);
    void LoadBytes(std::vector<uint8_t> bytes) { mBytes = std::move(bytes); }

    // Decodes the header and checks the geometry against the file size.
    bool ParseHeader(Header& h, std::string& error) const;
    // The records from the area start up to the write offset, all of which must
    // be complete and chained, ended by the busy marker at the write offset.
    bool NewestLap(std::vector<Record>& out, std::string& error) const;
    // The surviving records of the previous lap (behind the write offset),
    // found by scanning for a chain that runs to the area end or a zero tail.
    bool PreviousLap(std::vector<Record>& out, std::string& error) const;

    size_t Size() const { return mBytes.size(); }
    const std::vector<uint8_t>& Bytes() const { return mBytes; }

private:
    bool ReadRecord(size_t area, int64_t at, int64_t limit, Record& r, std::string& error) const;
    uint32_t U32(size_t at) const;
    int32_t I32(size_t at) const { return int32_t(U32(at)); }
    int64_t I64(size_t at) const;
    double F64(size_t at) const;

    std::vector<uint8_t> mBytes;
};

}  // namespace segment_reader

#endif

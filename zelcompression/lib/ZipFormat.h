#ifndef ZELCOMPRESSION_ZIP_FORMAT_H
#define ZELCOMPRESSION_ZIP_FORMAT_H

// The parts of the zip file format that this library reads or patches itself,
// next to minizip: the end records and the fixed headers of an entry. All
// numbers are little-endian on disk.

#include <cstddef>
#include <cstdint>
#include <string>

namespace zelcompression {
namespace zipformat {

const uint32_t kLocalHeaderSignature = 0x04034b50;
const uint32_t kCentralHeaderSignature = 0x02014b50;
const uint32_t kEndRecordSignature = 0x06054b50;
const uint32_t kZip64EndRecordSignature = 0x06064b50;
const uint32_t kZip64LocatorSignature = 0x07064b50;

const size_t kLocalHeaderSize = 30;     // without name and extra field
const size_t kCentralHeaderSize = 46;   // without name, extra field and comment
const size_t kEndRecordSize = 22;       // without comment
const size_t kZip64EndRecordSize = 56;  // without extensible data
const size_t kZip64LocatorSize = 20;
const size_t kMaxCommentSize = 0xFFFF;

const uint16_t kZip64ExtraId = 0x0001;
const uint16_t kFlagEncrypted = 0x0001;
const uint16_t kFlagDataDescriptor = 0x0008;
const uint32_t kMax32 = 0xFFFFFFFFu;
const uint16_t kMax16 = 0xFFFF;

inline uint16_t Get16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t Get32(const unsigned char* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
inline uint64_t Get64(const unsigned char* p) {
    return static_cast<uint64_t>(Get32(p)) | (static_cast<uint64_t>(Get32(p + 4)) << 32);
}
inline void Put16(unsigned char* p, uint16_t v) {
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
}
inline void Put32(unsigned char* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}
inline void Put64(unsigned char* p, uint64_t v) {
    for (int i = 0; i < 8; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

// Where an archive's central directory lies, as its end records tell it.
struct EndRecords {
    uint64_t endRecordOffset = 0;  // of the classic end record
    uint16_t entriesOnDisk = 0;    // the classic record's counts, as stored
    uint16_t entriesTotal = 0;
    uint32_t centralSize32 = 0;
    uint32_t centralOffset32 = 0;
    uint16_t commentSize = 0;
    bool hasZip64 = false;  // a locator precedes the end record
    uint64_t zip64RecordOffset = 0;
    uint64_t entries = 0;  // from the zip64 record when there is one
    uint64_t centralSize = 0;
    uint64_t centralOffset = 0;
};

// Finds and reads the end records of the open file `fd` of `fileSize` bytes.
// Returns false, with a reason, when the file holds no readable end record.
bool ReadEndRecords(int fd, uint64_t fileSize, EndRecords* records, std::string* reason);

// True when the file at `path` ends in end records with no comment after
// them, as every archive this library finishes does: a write that failed
// midway never leaves that. On false `reason` says why.
bool IsFinishedArchive(const std::string& path, std::string* reason);

// Reads exactly `length` bytes at `offset`; false on an error or a short file.
bool ReadAt(int fd, uint64_t offset, void* buffer, size_t length);
// Writes exactly `length` bytes at `offset`; false on any error (ENOSPC too).
bool WriteAt(int fd, uint64_t offset, const void* buffer, size_t length);

}  // namespace zipformat
}  // namespace zelcompression

#endif

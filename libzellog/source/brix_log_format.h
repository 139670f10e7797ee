#ifndef BRIX_LOG_FORMAT_H
#define BRIX_LOG_FORMAT_H

// Byte layout of a BrixLog shared-memory segment. Other processes and reader
// tools parse segments by these numbers, so they never change: a 144-byte
// header followed by a ring of records, each a multiple of 16 bytes long.
// Integers are little-endian, times are IEEE-754 doubles holding seconds since
// the epoch (microsecond resolution).

#include <cstddef>
#include <cstdint>

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "the segment is little-endian and written with native stores");

namespace BrixLogFormat {

// Markers: "XIRB" = header ready / record complete; "@EEB" = being written,
// and the word that ends the newest records.
constexpr uint32_t kMagic = 0x42524958u;
constexpr uint32_t kBusy = 0x42454540u;

constexpr int32_t kVersion = 6;
constexpr int32_t kHeaderSize = 144;  // also the data offset of every segment we write
constexpr int32_t kAlign = 16;

// Header offsets.
constexpr size_t kHdrMagic = 0;            // u32
constexpr size_t kHdrMask = 4;             // i32 enabled-type mask
constexpr size_t kHdrVersion = 8;          // i32
constexpr size_t kHdrDataOffset = 12;      // i32, 144
constexpr size_t kHdrLogSize = 16;         // i32 mLogSize: (segment size - 144) & ~15
constexpr size_t kHdrWriteOffset = 20;     // i32, from the area start, multiple of 16
constexpr size_t kHdrWrapCount = 24;       // i32
constexpr size_t kHdrTimeScale = 32;       // f64, 1.0
constexpr size_t kHdrCreationTime = 40;    // f64
constexpr size_t kHdrLastEntryTime = 48;   // f64 heartbeat
constexpr size_t kHdrIdle = 56;            // u8, 1 at creation
constexpr size_t kHdrDnd = 57;             // u8, 0 at creation
constexpr size_t kHdrDefragInhibit = 84;   // u8, version >= 4
constexpr size_t kHdrClientVersion = 104;  // u32, version >= 5
constexpr size_t kHdrServerVersion = 108;  // u32, version >= 5
constexpr size_t kHdrOwnerPid = 112;       // i64, version >= 6
constexpr size_t kHdrConst1 = 120;         // u32 0x06010000
constexpr size_t kHdrConst2 = 124;         // u32 0x03030000
constexpr size_t kHdrConst3 = 128;         // u32 0x03040000

constexpr uint32_t kConst1 = 0x06010000u;
constexpr uint32_t kConst2 = 0x03030000u;
constexpr uint32_t kConst3 = 0x03040000u;

// Record offsets (from the record start).
constexpr size_t kRecState = 0;           // u32 busy, then magic (stored last)
constexpr size_t kRecType = 4;            // i32 type mask
constexpr size_t kRecEventTime = 8;       // f64
constexpr size_t kRecWriteTime = 16;      // f64
constexpr size_t kRecPadded = 24;         // i32 padded length P
constexpr size_t kRecCode = 28;           // i32
constexpr size_t kRecText = 32;           // text, zero fill (>= 1 byte), then the thread word
constexpr size_t kRecThreadWordSize = 4;  // u32 at P - 4: low 32 bits of pthread_self()

constexpr int32_t kMinRecord = 48;

// Types whose records do not move the heartbeat.
constexpr int32_t kNoHeartbeatTypes = 0x200 | 0x800;

// Padded length of a record with `textLength` text bytes: 32 head bytes, the
// text, its NUL and the thread word, rounded up to 16. 64-bit so huge texts
// cannot wrap around.
constexpr uint64_t PaddedLength(uint64_t textLength) { return (textLength + 52) & ~uint64_t(15); }

// Area size of a segment of `segmentSize` bytes.
constexpr int64_t AreaSize(int64_t segmentSize) { return (segmentSize - kHeaderSize) & ~int64_t(15); }

// The same layout spelled as structs, only to check the offsets above.
struct Header {
    uint32_t magic;
    int32_t mask;
    int32_t version;
    int32_t dataOffset;
    int32_t logSize;
    int32_t writeOffset;
    int32_t wrapCount;
    int32_t reserved0;
    double timeScale;
    double creationTime;
    double lastEntryTime;
    uint8_t idle;
    uint8_t dnd;
    uint8_t reserved1[26];
    uint8_t defragInhibit;
    uint8_t reserved2[19];
    uint32_t clientVersion;
    uint32_t serverVersion;
    int64_t ownerPid;
    uint32_t const1;
    uint32_t const2;
    uint32_t const3;
    uint8_t reserved3[12];
};

struct RecordHead {
    uint32_t state;
    int32_t type;
    double eventTime;
    double writeTime;
    int32_t padded;
    int32_t code;
};

static_assert(sizeof(Header) == kHeaderSize);
static_assert(offsetof(Header, magic) == kHdrMagic);
static_assert(offsetof(Header, mask) == kHdrMask);
static_assert(offsetof(Header, version) == kHdrVersion);
static_assert(offsetof(Header, dataOffset) == kHdrDataOffset);
static_assert(offsetof(Header, logSize) == kHdrLogSize);
static_assert(offsetof(Header, writeOffset) == kHdrWriteOffset);
static_assert(offsetof(Header, wrapCount) == kHdrWrapCount);
static_assert(offsetof(Header, reserved0) == 28);
static_assert(offsetof(Header, timeScale) == kHdrTimeScale);
static_assert(offsetof(Header, creationTime) == kHdrCreationTime);
static_assert(offsetof(Header, lastEntryTime) == kHdrLastEntryTime);
static_assert(offsetof(Header, idle) == kHdrIdle);
static_assert(offsetof(Header, dnd) == kHdrDnd);
static_assert(offsetof(Header, reserved1) == 58);
static_assert(offsetof(Header, defragInhibit) == kHdrDefragInhibit);
static_assert(offsetof(Header, reserved2) == 85);
static_assert(offsetof(Header, clientVersion) == kHdrClientVersion);
static_assert(offsetof(Header, serverVersion) == kHdrServerVersion);
static_assert(offsetof(Header, ownerPid) == kHdrOwnerPid);
static_assert(offsetof(Header, const1) == kHdrConst1);
static_assert(offsetof(Header, const2) == kHdrConst2);
static_assert(offsetof(Header, const3) == kHdrConst3);
static_assert(offsetof(Header, reserved3) == 132);

static_assert(sizeof(RecordHead) == kRecText);
static_assert(offsetof(RecordHead, state) == kRecState);
static_assert(offsetof(RecordHead, type) == kRecType);
static_assert(offsetof(RecordHead, eventTime) == kRecEventTime);
static_assert(offsetof(RecordHead, writeTime) == kRecWriteTime);
static_assert(offsetof(RecordHead, padded) == kRecPadded);
static_assert(offsetof(RecordHead, code) == kRecCode);

static_assert(kHeaderSize % kAlign == 0);
static_assert(PaddedLength(0) == 48 && PaddedLength(11) == 48 && PaddedLength(12) == 64);
// Three pieces just under 2 GiB each must still compare as too large.
static_assert(PaddedLength(3 * uint64_t(0x7FFFFFFF)) > uint64_t(0x7FFFFFFF));
static_assert(AreaSize(4194304) == 4194160 && AreaSize(4096) == 3952);

}  // namespace BrixLogFormat

#endif

#include "zelcompression/lib/ZipFormat.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "lodestone/UniqueFd.h"

namespace zelcompression {
namespace zipformat {

namespace {

// Repeats `io` (pread or pwrite) until all `length` bytes have moved; false on
// an error or at the end of the file.
template <typename Byte, typename Io>
bool TransferAt(Io io, int fd, uint64_t offset, Byte* p, size_t length) {
    while (length > 0) {
        ssize_t n = io(fd, p, length, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        offset += static_cast<uint64_t>(n);
        length -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

bool ReadAt(int fd, uint64_t offset, void* buffer, size_t length) {
    return TransferAt(::pread, fd, offset, static_cast<char*>(buffer), length);
}

bool WriteAt(int fd, uint64_t offset, const void* buffer, size_t length) {
    return TransferAt(::pwrite, fd, offset, static_cast<const char*>(buffer), length);
}

bool ReadEndRecords(int fd, uint64_t fileSize, EndRecords* r, std::string* reason) {
    if (fileSize < kEndRecordSize) {
        *reason = "file too short for an end record";
        return false;
    }
    // The end record sits at the end, followed only by its comment.
    const uint64_t tailSize = std::min<uint64_t>(fileSize, kEndRecordSize + kMaxCommentSize);
    const uint64_t tailStart = fileSize - tailSize;
    std::vector<unsigned char> tail(tailSize);
    if (!ReadAt(fd, tailStart, tail.data(), tail.size())) {
        *reason = "cannot read the end of the file";
        return false;
    }
    bool found = false;
    for (uint64_t pos = tailSize - kEndRecordSize + 1; pos-- > 0;) {
        const unsigned char* p = tail.data() + pos;
        if (Get32(p) == kEndRecordSignature && pos + kEndRecordSize + Get16(p + 20) == tailSize) {
            r->endRecordOffset = tailStart + pos;
            r->entriesOnDisk = Get16(p + 8);
            r->entriesTotal = Get16(p + 10);
            r->centralSize32 = Get32(p + 12);
            r->centralOffset32 = Get32(p + 16);
            r->commentSize = Get16(p + 20);
            found = true;
            break;
        }
    }
    if (!found) {
        *reason = "no end of central directory record";
        return false;
    }
    r->hasZip64 = false;
    r->entries = r->entriesTotal;
    r->centralSize = r->centralSize32;
    r->centralOffset = r->centralOffset32;
    if (r->endRecordOffset >= kZip64LocatorSize) {
        unsigned char loc[kZip64LocatorSize];
        if (!ReadAt(fd, r->endRecordOffset - kZip64LocatorSize, loc, sizeof loc)) {
            *reason = "cannot read the zip64 locator";
            return false;
        }
        if (Get32(loc) == kZip64LocatorSignature) {
            unsigned char rec[kZip64EndRecordSize];
            const uint64_t recordOffset = Get64(loc + 8);
            if (recordOffset + kZip64EndRecordSize > r->endRecordOffset ||
                !ReadAt(fd, recordOffset, rec, sizeof rec) || Get32(rec) != kZip64EndRecordSignature) {
                *reason = "zip64 locator without a zip64 end record";
                return false;
            }
            r->hasZip64 = true;
            r->zip64RecordOffset = recordOffset;
            r->entries = Get64(rec + 32);
            r->centralSize = Get64(rec + 40);
            r->centralOffset = Get64(rec + 48);
        }
    }
    return true;
}

bool IsFinishedArchive(const std::string& path, std::string* reason) {
    lodestone::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st;
    if (fd.Get() < 0 || ::fstat(fd.Get(), &st) != 0) {
        *reason = "cannot open the file";
        return false;
    }
    const uint64_t size = static_cast<uint64_t>(st.st_size);
    EndRecords records;
    if (!ReadEndRecords(fd.Get(), size, &records, reason)) return false;
    if (records.commentSize != 0 || records.endRecordOffset + kEndRecordSize != size) {
        *reason = "the end record is not the last thing in the file";
        return false;
    }
    return true;
}

}  // namespace zipformat
}  // namespace zelcompression

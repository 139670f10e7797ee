/*
 * Rewrites a finished zip64 archive in place. It reads the end records, checks that the central
 * directory ends where they say, and parses every central header into flags, sizes and
 * local-header offset, with zip64 extra values replacing fields that hold kMax32. It then checks
 * the entry count. FixLocalHeader then puts the real sizes into each local zip64 extra field that
 * differs. Last, when zip64 is needed but absent, a zip64 end record and locator are written at
 * the old end record's position, followed by that record with patched fields; when zip64 is
 * present, only the 16-bit counts may be rewritten. A failure returns false with a reason, and
 * writes already made are kept.
 */
#include "zelcompression/lib/Zip64Repair.h"

#include "zelcompression/lib/ZipFormat.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "lodestone/UniqueFd.h"

namespace zelcompression {

using namespace zipformat;

namespace {

// One central header's values, after any zip64 replacement.
struct CentralEntry {
    uint16_t flags;
    uint64_t compressedSize;
    uint64_t uncompressedSize;
    uint64_t localHeaderOffset;
};

// Takes the 64-bit values that the central zip64 extra field holds for the
// fields that are 0xFFFFFFFF in the fixed header.
bool ApplyCentralZip64Extra(const unsigned char* extra, size_t size, CentralEntry* e, bool uncompressedIn64,
                            bool compressedIn64, bool offsetIn64) {
    // The extra field is a run of (id, length, data) records, and a record running past `size`
    // fails. The zip64 record holds only the values whose fixed fields are maxed, in the order
    // uncompressed, compressed, offset, so p advances only past the ones taken.
    size_t pos = 0;
    while (pos + 4 <= size) {
        const uint16_t id = Get16(extra + pos);
        const uint16_t length = Get16(extra + pos + 2);
        if (pos + 4 + length > size) return false;
        if (id == kZip64ExtraId) {
            const unsigned char* p = extra + pos + 4;
            size_t left = length;
            if (uncompressedIn64) {
                if (left < 8) return false;
                e->uncompressedSize = Get64(p);
                p += 8;
                left -= 8;
            }
            if (compressedIn64) {
                if (left < 8) return false;
                e->compressedSize = Get64(p);
                p += 8;
                left -= 8;
            }
            if (offsetIn64) {
                if (left < 8) return false;
                e->localHeaderOffset = Get64(p);
            }
            return true;
        }
        pos += 4 + length;
    }
    // No zip64 record found: this is fine only when no field needed one.
    return !(uncompressedIn64 || compressedIn64 || offsetIn64);
}

// Headers lie back to back and each must carry the signature and fit whole. Flags are at 8, sizes
// at 20 and 24, the name, extra and comment lengths at 28, 30 and 32, and the local offset at 42.
// An empty directory gives no entries and succeeds.
bool ParseCentralDirectory(const std::vector<unsigned char>& cd, std::vector<CentralEntry>* entries,
                           std::string* reason) {
    size_t pos = 0;
    while (pos < cd.size()) {
        if (pos + kCentralHeaderSize > cd.size() || Get32(&cd[pos]) != kCentralHeaderSignature) {
            *reason = "damaged central directory";
            return false;
        }
        const unsigned char* h = &cd[pos];
        CentralEntry e;
        e.flags = Get16(h + 8);
        e.compressedSize = Get32(h + 20);
        e.uncompressedSize = Get32(h + 24);
        const size_t nameSize = Get16(h + 28);
        const size_t extraSize = Get16(h + 30);
        const size_t commentSize = Get16(h + 32);
        e.localHeaderOffset = Get32(h + 42);
        const size_t total = kCentralHeaderSize + nameSize + extraSize + commentSize;
        if (pos + total > cd.size()) {
            *reason = "damaged central directory";
            return false;
        }
        if (!ApplyCentralZip64Extra(h + kCentralHeaderSize + nameSize, extraSize, &e,
                                    e.uncompressedSize == kMax32, e.compressedSize == kMax32,
                                    e.localHeaderOffset == kMax32)) {
            *reason = "damaged zip64 extra field in the central directory";
            return false;
        }
        entries->push_back(e);
        pos += total;
    }
    return true;
}

// Writes the real sizes into the local header's zip64 extra field, where
// there is one and it differs.
bool FixLocalHeader(int fd, const CentralEntry& e, uint64_t centralOffset, std::string* reason) {
    unsigned char h[kLocalHeaderSize];
    // The local header must lie wholly before the central directory and start with its signature.
    if (e.localHeaderOffset + kLocalHeaderSize > centralOffset ||
        !ReadAt(fd, e.localHeaderOffset, h, sizeof h) || Get32(h) != kLocalHeaderSignature) {
        *reason = "damaged local header";
        return false;
    }
    // With a data descriptor the local sizes are meant to stay zero.
    if (e.flags & kFlagDataDescriptor) return true;
    // Offsets 26 and 28 hold the name and extra lengths, and the extra field follows the name.
    const uint64_t extraOffset = e.localHeaderOffset + kLocalHeaderSize + Get16(h + 26);
    const size_t extraSize = Get16(h + 28);
    if (extraSize == 0) return true;
    std::vector<unsigned char> extra(extraSize);
    if (!ReadAt(fd, extraOffset, extra.data(), extra.size())) {
        *reason = "damaged local header";
        return false;
    }
    size_t pos = 0;
    while (pos + 4 <= extraSize) {
        const uint16_t id = Get16(&extra[pos]);
        const uint16_t length = Get16(&extra[pos + 2]);
        // A record that runs past the field ends the scan without failing, and the header is left
        // as it is.
        if (pos + 4 + length > extraSize) break;
        // The first 16 bytes hold uncompressed then compressed size. They are written only when
        // they differ, so a correct header is never rewritten.
        if (id == kZip64ExtraId && length >= 16) {
            unsigned char sizes[16];
            Put64(sizes, e.uncompressedSize);
            Put64(sizes + 8, e.compressedSize);
            if (std::memcmp(sizes, &extra[pos + 4], sizeof sizes) != 0 &&
                !WriteAt(fd, extraOffset + pos + 4, sizes, sizeof sizes)) {
                *reason = std::string("cannot write a local header: ") + std::strerror(errno);
                return false;
            }
            return true;
        }
        pos += 4 + length;
    }
    return true;
}

}  // namespace

bool RepairZip64Archive(const std::string& utf8Path, std::string* reason) {
    lodestone::UniqueFd fd(::open(utf8Path.c_str(), O_RDWR | O_CLOEXEC));
    if (fd.Get() < 0) {
        *reason = std::string("cannot open the archive: ") + std::strerror(errno);
        return false;
    }
    struct stat st;
    if (::fstat(fd.Get(), &st) != 0) {
        *reason = std::string("cannot stat the archive: ") + std::strerror(errno);
        return false;
    }
    EndRecords end;
    if (!ReadEndRecords(fd.Get(), static_cast<uint64_t>(st.st_size), &end, reason)) return false;

    // With zip64, the directory ends where the zip64 end record starts, otherwise where the
    // classic record starts. For example, offset 100 with size 50 must end at 150.
    const uint64_t centralEnd = end.hasZip64 ? end.zip64RecordOffset : end.endRecordOffset;
    if (end.centralOffset > centralEnd || centralEnd - end.centralOffset != end.centralSize) {
        *reason = "central directory does not end where the end records say";
        return false;
    }
    std::vector<unsigned char> cd(end.centralSize);
    if (!ReadAt(fd.Get(), end.centralOffset, cd.data(), cd.size())) {
        *reason = "cannot read the central directory";
        return false;
    }
    std::vector<CentralEntry> entries;
    if (!ParseCentralDirectory(cd, &entries, reason)) return false;
    const uint64_t count = entries.size();
    // Without a zip64 record the 16-bit count has wrapped above 65535.
    const bool countMatches = end.hasZip64 ? end.entries == count
                                           : (end.entriesTotal == (count & 0xFFFF) ||
                                              (count >= kMax16 && end.entriesTotal == kMax16));
    if (!countMatches) {
        *reason = "entry count does not match the central directory";
        return false;
    }
    for (const CentralEntry& e : entries) {
        if (!FixLocalHeader(fd.Get(), e, end.centralOffset, reason)) return false;
    }

    const bool needZip64 = count >= kMax16 || end.centralSize >= kMax32 || end.centralOffset >= kMax32;
    if (!end.hasZip64 && needZip64) {
        // New tail: zip64 end record, locator, classic end record with its comment.
        std::vector<unsigned char> tail(kZip64EndRecordSize + kZip64LocatorSize + kEndRecordSize +
                                        end.commentSize);
        unsigned char* z = tail.data();
        Put32(z, kZip64EndRecordSignature);
        // The size field counts the record without its first 12 bytes (signature and this field).
        Put64(z + 4, kZip64EndRecordSize - 12);
        Put16(z + 12, 45);  // version made by
        Put16(z + 14, 45);  // version needed
        Put32(z + 16, 0);
        Put32(z + 20, 0);
        Put64(z + 24, count);
        Put64(z + 32, count);
        Put64(z + 40, end.centralSize);
        Put64(z + 48, end.centralOffset);
        unsigned char* l = z + kZip64EndRecordSize;
        Put32(l, kZip64LocatorSignature);
        Put32(l + 4, 0);
        // The locator points at end.endRecordOffset, where the zip64 end record is about to be
        // written.
        Put64(l + 8, end.endRecordOffset);
        Put32(l + 16, 1);
        unsigned char* e = l + kZip64LocatorSize;
        // The existing classic record is copied into the tail before the write covers it, then its
        // counts (offsets 8 and 10), size (12) and offset (16) are set to the maxima where needed.
        if (!ReadAt(fd.Get(), end.endRecordOffset, e, kEndRecordSize + end.commentSize)) {
            *reason = "cannot read the end record";
            return false;
        }
        if (count >= kMax16) {
            Put16(e + 8, kMax16);
            Put16(e + 10, kMax16);
        }
        if (end.centralSize >= kMax32) Put32(e + 12, kMax32);
        if (end.centralOffset >= kMax32) Put32(e + 16, kMax32);
        if (!WriteAt(fd.Get(), end.endRecordOffset, tail.data(), tail.size())) {
            *reason = std::string("cannot write the zip64 end record: ") + std::strerror(errno);
            return false;
        }
    } else if (end.hasZip64 && count >= kMax16 &&
               (end.entriesOnDisk != kMax16 || end.entriesTotal != kMax16)) {
        unsigned char counts[4];
        Put16(counts, kMax16);
        Put16(counts + 2, kMax16);
        if (!WriteAt(fd.Get(), end.endRecordOffset + 8, counts, sizeof counts)) {
            *reason = std::string("cannot write the end record: ") + std::strerror(errno);
            return false;
        }
    }
    // Close is checked because a failed close can report a write error.
    if (!fd.Close()) {
        *reason = std::string("cannot close the archive: ") + std::strerror(errno);
        return false;
    }
    return true;
}

}  // namespace zelcompression

/*
 * Decodes a log segment copied from shared memory into a byte vector. Load or LoadBytes fills the
 * bytes, and ParseHeader checks the 144-byte header and the ring geometry. NewestLap and
 * PreviousLap then walk the records through ReadRecord. Every multi-byte value is read
 * little-endian a byte at a time, so the host byte order does not matter. Each lap reader reparses
 * the header itself, so they can be called in any order after loading.
 */
#include "libzellog/tests/segment_reader.h"

#include <cstring>
#include <fstream>

namespace segment_reader {

bool Segment::Load(const std::string& shmName) {
    // A leading '/' of the shm name is dropped, so "/zt_1_0" and "zt_1_0" both map to
    // /dev/shm/zt_1_0.
    std::string path = "/dev/shm/" + (shmName.size() && shmName[0] == '/' ? shmName.substr(1) : shmName);
    // Opened at the end so that tellg gives the file size. False comes back when the file is
    // missing or the read comes up short.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) return false;
    mBytes.resize(size_t(in.tellg()));
    in.seekg(0);
    in.read(reinterpret_cast<char*>(mBytes.data()), std::streamsize(mBytes.size()));
    return bool(in);
}

uint32_t Segment::U32(size_t at) const {
    return uint32_t(mBytes[at]) | uint32_t(mBytes[at + 1]) << 8 | uint32_t(mBytes[at + 2]) << 16 |
           uint32_t(mBytes[at + 3]) << 24;
}

int64_t Segment::I64(size_t at) const { return int64_t(uint64_t(U32(at)) | uint64_t(U32(at + 4)) << 32); }

// Same low-word-first order as I64; the bits are then copied into a double, so no numeric
// conversion takes place.
double Segment::F64(size_t at) const {
    uint64_t bits = uint64_t(U32(at)) | uint64_t(U32(at + 4)) << 32;
    double d;
    std::memcpy(&d, &bits, 8);
    return d;
}

bool Segment::ParseHeader(Header& h, std::string& error) const {
    if (mBytes.size() < 144) {
        error = "segment shorter than the header";
        return false;
    }
    h.magic = U32(0);
    h.mask = I32(4);
    h.version = I32(8);
    h.dataOffset = I32(12);
    h.logSize = I32(16);
    h.writeOffset = I32(20);
    h.wrapCount = I32(24);
    h.timeScale = F64(32);
    h.creationTime = F64(40);
    h.lastEntryTime = F64(48);
    h.idle = mBytes[56];
    h.dnd = mBytes[57];
    h.defragInhibit = mBytes[84];
    h.clientVersion = U32(104);
    h.serverVersion = U32(108);
    h.ownerPid = I64(112);
    h.const1 = U32(120);
    h.const2 = U32(124);
    h.const3 = U32(128);
    h.reservedZero = true;
    // These bytes belong to no field. A non-zero one only clears reservedZero and does not fail
    // the parse.
    const std::pair<size_t, size_t> reserved[] = {{28, 32}, {58, 84}, {85, 104}, {132, 144}};
    for (auto [from, to] : reserved)
        for (size_t i = from; i < to; ++i)
            if (mBytes[i] != 0) h.reservedZero = false;
    // Every field is decoded before this check, so on "header not ready" the caller's Header still
    // holds what was read.
    if (h.magic != kMagic) {
        error = "header not ready";
        return false;
    }
    // The ring area must start after the header, hold at least one minimum 48-byte record, stay in
    // 16-byte units and end inside the file.
    if (h.dataOffset < 144 || h.logSize < 48 || h.logSize % 16 != 0 ||
        uint64_t(h.dataOffset) + uint64_t(h.logSize) > mBytes.size()) {
        error = "header geometry does not fit the segment";
        return false;
    }
    // Leaves room for the 4-byte busy marker at the write offset.
    if (h.writeOffset < 0 || h.writeOffset % 16 != 0 || h.writeOffset > h.logSize - 4) {
        error = "write offset out of range";
        return false;
    }
    return true;
}

// A record is a 32-byte head, NUL-terminated text, zero fill, and a thread id in its last 4 bytes.
// padded is the record's full length, and each check below ties that length to the text.
bool Segment::ReadRecord(size_t area, int64_t at, int64_t limit, Record& r, std::string& error) const {
    const size_t base = area + size_t(at);
    r.offset = at;
    r.state = U32(base);
    r.type = I32(base + 4);
    r.eventTime = F64(base + 8);
    r.writeTime = F64(base + 16);
    r.padded = I32(base + 24);
    r.code = I32(base + 28);
    if (r.padded < 48 || r.padded % 16 != 0 || at + r.padded > limit) {
        error = "bad padded length " + std::to_string(r.padded) + " at " + std::to_string(at);
        return false;
    }
    const size_t textEnd = base + size_t(r.padded) - 4;
    size_t nul = base + 32;
    while (nul < textEnd && mBytes[nul] != 0) ++nul;
    if (nul == textEnd) {
        error = "text not terminated at " + std::to_string(at);
        return false;
    }
    r.text.assign(reinterpret_cast<const char*>(&mBytes[base + 32]), nul - (base + 32));
    for (size_t i = nul; i < textEnd; ++i)
        if (mBytes[i] != 0) {
            error = "fill not zero at " + std::to_string(at);
            return false;
        }
    // The text, its NUL, the head and the thread id, rounded up to 16. For example, 10 characters
    // need 47 bytes and are stored as 48; 12 characters need 49 and are stored as 64.
    if (uint64_t(r.padded) != ((r.text.size() + 52) & ~uint64_t(15))) {
        error = "padded length does not match text at " + std::to_string(at);
        return false;
    }
    r.thread = U32(textEnd);
    return true;
}

bool Segment::NewestLap(std::vector<Record>& out, std::string& error) const {
    Header h;
    if (!ParseHeader(h, error)) return false;
    out.clear();
    int64_t at = 0;
    // Each record's padded length leads to the next record. The limit passed to ReadRecord keeps
    // any record from reaching past the write offset.
    while (at < h.writeOffset) {
        Record r;
        if (!ReadRecord(size_t(h.dataOffset), at, h.writeOffset, r, error)) return false;
        if (r.state != kMagic) {
            error = "incomplete record at " + std::to_string(at);
            return false;
        }
        out.push_back(r);
        at += r.padded;
    }
    if (at != h.writeOffset) {
        error = "chain overruns the write offset";
        return false;
    }
    if (U32(size_t(h.dataOffset) + size_t(h.writeOffset)) != kBusy) {
        error = "no busy marker at the write offset";
        return false;
    }
    return true;
}

bool Segment::PreviousLap(std::vector<Record>& out, std::string& error) const {
    Header h;
    if (!ParseHeader(h, error)) return false;
    out.clear();
    // Without a wrap nothing lies behind the write offset, so an empty result counts as a success.
    if (h.wrapCount == 0) return true;
    const size_t area = size_t(h.dataOffset);
    // Scanning starts one 16-byte slot after the write offset, past the busy marker's slot. The
    // first start whose chain reaches exactly the area end, or a zero tail running to it, wins.
    // Records before that start were partly overwritten by the newest lap.
    for (int64_t start = h.writeOffset + 16; start < h.logSize; start += 16) {
        if (U32(area + size_t(start)) != kMagic) continue;
        std::vector<Record> chain;
        int64_t at = start;
        bool ok = true;
        while (at < h.logSize) {
            if (U32(area + size_t(at)) == 0) {  // zeroed tail up to the end
                for (int64_t i = at; i < h.logSize; ++i)
                    if (mBytes[area + size_t(i)] != 0) ok = false;
                at = h.logSize;
                break;
            }
            Record r;
            std::string ignored;
            // A broken record only rejects this start. Its message is dropped and the scan moves
            // on.
            if (!ReadRecord(area, at, h.logSize, r, ignored) || r.state != kMagic) {
                ok = false;
                break;
            }
            chain.push_back(r);
            at += r.padded;
        }
        if (ok && at == h.logSize) {
            out = std::move(chain);
            return true;
        }
    }
    // Nothing salvageable: the whole previous lap was overwritten or zeroed.
    return true;
}

}  // namespace segment_reader

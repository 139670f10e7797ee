/*
 * Turns each SNFS driver request into one C function. It zeroes a request record, fills the fields
 * that request uses and sends it through the function held in gIoctl. Reply fields are copied to
 * the caller's pointers only when the call returned 0. The real-time requests also change bit
 * 0x800 of the descriptor's status flags with fcntl before sending. Snfs builds on these:
 * VolumeQuery walks the stripe groups one request at a time and sums them, and SerialNum opens a
 * path and asks for disk 0.
 */
#include "lodestone/Snfs.h"

#include "lodestone/SysPath.h"
#include "lodestone/Utilities.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace {

int SystemIoctl(int fd, unsigned long request, void* record) { return ioctl(fd, request, record); }

// Atomic so a test can swap the function while requests run; each request loads it once and calls
// what it got.
std::atomic<lodestone::testing::SnfsIoctl> gIoctl{&SystemIoctl};

// The real-time flag in the file status flags (O_NONBLOCK's value on amd64).
constexpr int kRtioFlag = 0x800;

// Falls back to EIO when errno is 0, so a failed call is never reported as 0, which callers read
// as success.
int ErrorCode() { return errno != 0 ? errno : EIO; }

// One request: 0 or the errno value.
int Send(int fd, unsigned long code, void* record) {
    // Cleared first so that a replacement function that fails without setting errno yields EIO,
    // not an errno left by an earlier call.
    errno = 0;
    if (gIoctl.load()(fd, code, record) < 0) return ErrorCode();
    return 0;
}

SNFS_REQUEST Empty() {
    SNFS_REQUEST request;
    std::memset(&request, 0, sizeof request);
    return request;
}

int SendNone(int fd, unsigned long code) { return Send(fd, code, nullptr); }

int SendBuffer(int fd, unsigned long code, void* buffer) { return Send(fd, code, buffer); }

// False when name is 256 bytes or longer, because strnlen stops at 256: a 255-byte name fits with
// its NUL and a 256-byte one does not. A null name leaves the field all zero, and the field is
// cleared first so the copy always ends in NUL.
bool CopyName(char (&field)[256], const char* name) {
    const size_t length = name ? strnlen(name, sizeof field) : 0;
    if (length >= sizeof field) return false;
    std::memset(field, 0, sizeof field);
    if (length) std::memcpy(field, name, length);
    return true;
}

// Reads the status flags and writes them back with only bit 0x800 changed; if either fcntl call
// fails, its errno is returned.
int ChangeRtioFlag(int fd, bool set) {
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0) return ErrorCode();
    const int wanted = set ? (flags | kRtioFlag) : (flags & ~kRtioFlag);
    if (fcntl(fd, F_SETFL, wanted) < 0) return ErrorCode();
    return 0;
}

}  // namespace

extern "C" {

// offset and length go in and come back from the reply only on success; a null pointer sends 0 and
// receives nothing. PunchHole below keeps the same rule.
int CvApi_AllocSpace(int fd, uint64_t* offset, uint64_t* length, uint64_t value, uint32_t flags) {
    SNFS_REQUEST r = Empty();
    r.u64[0] = offset ? *offset : 0;
    r.u64[1] = length ? *length : 0;
    r.u64[2] = value;
    r.u32[0] = flags;
    const int result = Send(fd, 0xA00, &r);
    if (result == 0) {
        if (offset) *offset = r.u64[0];
        if (length) *length = r.u64[1];
    }
    return result;
}

int CvApi_PunchHole(int fd, uint64_t* start, uint64_t* end, uint64_t* blocksFreed, uint64_t* bytesFreed) {
    SNFS_REQUEST r = Empty();
    r.u64[0] = start ? *start : 0;
    r.u64[1] = end ? *end : 0;
    const int result = Send(fd, 0xA01, &r);
    if (result == 0) {
        if (start) *start = r.u64[0];
        if (end) *end = r.u64[1];
        if (blocksFreed) *blocksFreed = r.u64[2];
        if (bytesFreed) *bytesFreed = r.u64[3];
    }
    return result;
}

// With bit 0x1 the number goes in u32[1]; otherwise the name is copied in, and a name of 256 bytes
// or more ends with ENAMETOOLONG before any request is sent.
int CvApi_GetSgName(int fd, uint32_t flags, uint32_t* stripeGroup, char* name) {
    SNFS_REQUEST r = Empty();
    r.u32[0] = flags;
    const bool byNumber = (flags & 0x1) != 0;
    if (byNumber) {
        r.u32[1] = stripeGroup ? *stripeGroup : 0;
    } else if (!CopyName(r.name, name)) {
        return ENAMETOOLONG;
    }
    const int result = Send(fd, 0xA02, &r);
    if (result == 0) {
        if (byNumber && name) {
            // All 256 bytes are copied, so name must point at room for 256; the last byte is set
            // to NUL whatever the reply holds.
            std::memcpy(name, r.name, sizeof r.name);
            name[sizeof r.name - 1] = '\0';
        } else if (!byNumber && stripeGroup) {
            *stripeGroup = r.u32[1];
        }
    }
    return result;
}

// The descriptor flag is set first, and when that fails no request is sent; without a record the
// request carries a null pointer.
int CvApi_EnableRtio(int fd, int withRecord) {
    const int flagResult = CvSetUnixRtio(fd);
    if (flagResult != 0) return flagResult;
    if (!withRecord) return Send(fd, 0xA04, nullptr);
    SNFS_REQUEST r = Empty();
    r.u32[0] = 0;
    r.u32[1] = 256;
    r.u32[2] = 0;
    return Send(fd, 0xA04, &r);
}

int CvApi_DisableRtio(int fd) {
    const int flagResult = CvClearUnixRtio(fd);
    if (flagResult != 0) return flagResult;
    return SendNone(fd, 0xA05);
}

int CvApi_SetConcWrite(int fd) { return SendNone(fd, 0xA06); }
int CvApi_ClearConcWrite(int fd) { return SendNone(fd, 0xA07); }
int CvApi_CvFstat(int fd, void* buffer) { return SendBuffer(fd, 0xA08, buffer); }

int CvApi_GetAffinity(int fd, uint64_t* affinity) {
    SNFS_REQUEST r = Empty();
    const int result = Send(fd, 0xA0A, &r);
    if (result == 0 && affinity) *affinity = r.u64[0];
    return result;
}

int CvApi_SwapExtents(int fd, uint64_t value, uint32_t flags) {
    SNFS_REQUEST r = Empty();
    r.u64[0] = value;
    r.u32[0] = flags;
    return Send(fd, 0xA0B, &r);
}

int CvApi_GetPhysLoc(int fd, uint64_t offset, uint64_t locations[9]) {
    SNFS_REQUEST r = Empty();
    r.u64[0] = offset;
    const int result = Send(fd, 0xA0C, &r);
    // All nine 64-bit slots of the reply are copied, so locations must hold nine.
    if (result == 0 && locations) std::memcpy(locations, r.u64, sizeof r.u64);
    return result;
}

int CvApi_SetRdHoleFail(int fd) { return SendNone(fd, 0xA0D); }
int CvApi_ClearRdHoleFail(int fd) { return SendNone(fd, 0xA0E); }

int CvApi_GetRtio(int fd, uint32_t value, uint32_t out[5]) {
    SNFS_REQUEST r = Empty();
    r.u32[0] = value;
    r.u32[1] = 64;
    const int result = Send(fd, 0xA0F, &r);
    if (result == 0 && out) std::memcpy(out, r.u32, 5 * sizeof(uint32_t));
    return result;
}

int CvApi_SetAffinity(int fd, uint64_t affinity) {
    SNFS_REQUEST r = Empty();
    r.u64[0] = affinity;
    return Send(fd, 0xA10, &r);
}

int CvApi_SetQuota(int fd, char type, const char* name, uint64_t hardLimit, uint64_t softLimit,
                   uint32_t grace) {
    SNFS_REQUEST r = Empty();
    // The name is checked before it is copied: it must fit its 256-byte field.
    if (!CopyName(r.name, name)) return ENAMETOOLONG;
    // Widened through unsigned char, so a char of -1 is sent as 255, not 0xFFFFFFFF.
    r.u32[0] = static_cast<unsigned char>(type);
    r.u64[0] = hardLimit;
    r.u64[1] = softLimit;
    r.u32[1] = grace;
    return Send(fd, 0xA13, &r);
}

int CvApi_GetQuota(int fd, char type, const char* name, uint64_t out[4]) {
    SNFS_REQUEST r = Empty();
    if (!CopyName(r.name, name)) return ENAMETOOLONG;
    r.u32[0] = static_cast<unsigned char>(type);
    const int result = Send(fd, 0xA14, &r);
    if (result == 0 && out) std::memcpy(out, r.u64, 4 * sizeof(uint64_t));
    return result;
}

int CvApi_GetPerfectFitStatus(int fd, uint32_t* status) {
    SNFS_REQUEST r = Empty();
    const int result = Send(fd, 0xA16, &r);
    if (result == 0 && status) *status = r.u32[0];
    return result;
}

int CvApi_LoadExtents(int fd, uint64_t start, uint64_t length) {
    SNFS_REQUEST r = Empty();
    r.u64[0] = start;
    r.u64[1] = length;
    return Send(fd, 0xA17, &r);
}

int CvApi_CvOpenStat(int fd, void* buffer) { return SendBuffer(fd, 0xA18, buffer); }
int CvApi_BulkCreate(int fd, void* buffer) { return SendBuffer(fd, 0xA19, buffer); }
int CvApi_BulkFlush(int fd) { return SendNone(fd, 0xA1A); }

int CvApi_QosClientStats(int fd, uint32_t* value, uint32_t flags, void* data) {
    SNFS_REQUEST r = Empty();
    r.u32[0] = value ? *value : 0;
    r.u32[1] = flags;
    // The driver gets the caller's data pointer in the record; value goes in and comes back in
    // u32[0].
    r.pointers[0] = data;
    const int result = Send(fd, 0xA1B, &r);
    if (result == 0 && value) *value = r.u32[0];
    return result;
}

int CvApi_SetFileSize(int fd, uint64_t size) {
    SNFS_REQUEST r = Empty();
    r.u64[0] = size;
    return Send(fd, 0xA1C, &r);
}

int CvApi_StatPlus(int fd, void* buffer) { return SendBuffer(fd, 0xA1D, buffer); }
int CvApi_StatFs(int fd, void* buffer) { return SendBuffer(fd, 0xA1E, buffer); }

int CvApi_VerifyAlloc(int fd, uint64_t offset, uint64_t length, uint32_t flags) {
    SNFS_REQUEST r = Empty();
    r.u64[0] = offset;
    r.u64[1] = length;
    r.u32[0] = flags;
    return Send(fd, 0xA1F, &r);
}

int CvApi_SetPerfectFitStatus(int fd, int on) {
    SNFS_REQUEST r = Empty();
    r.u32[0] = on ? 1 : 0;
    return Send(fd, 0xA20, &r);
}

// Decides first whether to touch the flag. Bit 0x8 with a non-zero value, or with bit 0x80, sets
// it. Otherwise bit 0x8, a zero value or bit 0x80 clears it; anything else leaves it alone. For
// example, flags 0x8 with value 0 clears, flags 0x80 with value 5 clears, and flags 0 with value 5
// leaves it.
int CvApi_SetRtio(int fd, uint32_t* value, uint32_t flags, uint32_t extra) {
    const uint32_t v = value ? *value : 0;
    const int before = fcntl(fd, F_GETFL);
    // Read before any change so that a failed request can restore it; when F_GETFL fails it counts
    // as clear.
    const bool wasSet = before >= 0 && (before & kRtioFlag) != 0;
    bool set = false, cleared = false;
    if ((flags & 0x8) && (v != 0 || (flags & 0x80))) {
        const int flagResult = CvSetUnixRtio(fd);
        if (flagResult != 0) return flagResult;
        set = true;
    } else if ((flags & 0x8) || v == 0 || (flags & 0x80)) {
        const int flagResult = CvClearUnixRtio(fd);
        if (flagResult != 0) return flagResult;
        cleared = true;
    }
    SNFS_REQUEST r = Empty();
    r.u32[0] = v;
    r.u32[1] = flags;
    r.u32[2] = extra;
    const int result = Send(fd, 0xB03, &r);
    if (result == 0) {
        if (value) *value = r.u32[0];
        return 0;
    }
    // Undo only a change this call made; result keeps the request's errno.
    if (set && !wasSet) CvClearUnixRtio(fd);
    if (cleared && wasSet) CvSetUnixRtio(fd);
    return result;
}

int CvApi_GetExtList(int fd, uint64_t start, uint32_t* count, void* extents) {
    SNFS_REQUEST r = Empty();
    r.u64[0] = start;
    r.u32[0] = count ? *count : 0;
    // The caller's extents buffer goes by pointer; count goes in and the reply's count comes back.
    r.pointers[0] = extents;
    const int result = Send(fd, 0xB09, &r);
    if (result == 0 && count) *count = r.u32[0];
    return result;
}

int CvApi_GetVerInfo(int fd, void* buffer) { return SendBuffer(fd, 0xB12, buffer); }

// The disk number and reply pointer are written into info, which is itself the record; this skips
// Send, so errno is not cleared first.
int CvApi_GetDiskInfo(int fd, int disk, char* reply, SNFS_DISK_INFO* info) {
    if (info != nullptr) {
        info->diskNumber = static_cast<uint32_t>(disk);
        info->reply = reply;
    }
    return gIoctl.load()(fd, 0xB15, info);
}

// Uses the stripe-group record, not SNFS_REQUEST. Nothing is written to the outputs on failure;
// name gets all 232 bytes of the reply's field, the last forced to NUL.
int CvApi_GetSgInfo(int fd, uint32_t stripeGroup, void* first, void* second, uint64_t* totalBlocks,
                    uint64_t* freeBlocks, uint32_t* status, uint32_t* blockSize, uint32_t* breadth,
                    uint32_t* largestFree, char* name) {
    SNFS_SG_REQUEST r;
    std::memset(&r, 0, sizeof r);
    r.stripeGroup = stripeGroup;
    r.pointers[0] = first;
    r.pointers[1] = second;
    const int result = Send(fd, 0xC11, &r);
    if (result != 0) return result;
    if (totalBlocks) *totalBlocks = r.totalBlocks;
    if (freeBlocks) *freeBlocks = r.freeBlocks;
    if (status) *status = r.status;
    if (blockSize) *blockSize = r.blockSize;
    if (breadth) *breadth = r.breadth;
    if (largestFree) *largestFree = r.largestFree;
    if (name) {
        std::memcpy(name, r.name, sizeof r.name);
        name[sizeof r.name - 1] = '\0';
    }
    return 0;
}

int CvApi_BulkOpenTargetDir(const char* path) { return ::open(path, O_RDONLY | O_CLOEXEC); }

int CvApi_BulkCloseTargetDir(int fd) { return ::close(fd) == 0 ? 0 : ErrorCode(); }

int CvSetUnixRtio(int fd) { return ChangeRtioFlag(fd, true); }
int CvClearUnixRtio(int fd) { return ChangeRtioFlag(fd, false); }

}  // extern "C"

namespace lodestone {

namespace testing {
SnfsIoctl SetSnfsIoctlForTests(SnfsIoctl function) {
    return gIoctl.exchange(function ? function : &SystemIoctl);
}
}  // namespace testing

namespace {
const wchar_t kErrorPrefix[] = L"Error obtaining SNFS information: ";
}

void Snfs::InitBuffer(SNFS_SG_DATA& data) { std::memset(&data, 0, sizeof data); }

void Snfs::InitBuffer(SNFS_VOLUME_DATA_BUFFER& buffer) {
    buffer.totalBlocks = 0;
    buffer.freeBlocks = 0;
    buffer.largestFree = 0;
    buffer.blockSize = 0;
    buffer.groupCount = 0;
    buffer.reserved = 0;
    for (auto& group : buffer.groups) InitBuffer(group);
}

// Marks the record with version 32, then asks for group stripeGroup with both pointers null; the
// reply lands in data only when the request returns 0.
bool Snfs::CheckStripeGroup(int fd, int stripeGroup, SNFS_SG_DATA& data) {
    data.version = 32;
    return CvApi_GetSgInfo(fd, static_cast<uint32_t>(stripeGroup), nullptr, nullptr, &data.totalBlocks,
                           &data.freeBlocks, &data.status, &data.blockSize, &data.breadth, &data.largestFree,
                           data.name) == 0;
}

// Group 0 must carry status bit 0x4, and each later group must carry 0x1 and 0x2 without 0x4. The
// list ends at the first failed query. Group 0 counts in groupCount and in the start offsets but
// not in the totals. For example, take group 0 with 10 blocks and groups 1 and 2 with 100 and 50,
// with query 3 failing: groupCount is 3, the starts are 0, 10 and 110, and totalBlocks is 150.
bool Snfs::VolumeQuery(int fd, SNFS_VOLUME_DATA_BUFFER& buffer, std::wstring& error) {
    InitBuffer(buffer);
    bool complete = false;
    uint64_t start = 0;
    for (int i = 0; i < SNFS_MAX_STRIPE_GROUPS; ++i) {
        SNFS_SG_DATA& group = buffer.groups[i];
        const bool ok = CheckStripeGroup(fd, i, group);
        // A failure at index 0 means no group, and at 1 only group 0; a successful reply at the
        // last index means more groups than the buffer holds.
        if (i == SNFS_MAX_STRIPE_GROUPS - 1 || !ok) {
            if (i == 0) {
                error = std::wstring(kErrorPrefix) + L"No valid stripe group.";
                return false;
            }
            if (i == 1 || ok) {
                error = std::wstring(kErrorPrefix) + L"Invalid or unsupported number of stripe groups.";
                return false;
            }
            complete = true;
            break;
        }
        if (i == 0) {
            if ((group.status & 0x4) == 0) break;  // invalid: stop at once
        } else {
            // A later group with bit 0x4 stops the scan with complete still false, which is
            // reported below as an unsupported configuration.
            if (group.status & 0x4) break;
            if ((group.status & 0x3) != 0x3) {
                error = std::wstring(kErrorPrefix) + L"Stripe group invalid or offline.";
                return false;
            }
            buffer.totalBlocks += group.totalBlocks;
            buffer.freeBlocks += group.freeBlocks;
            if (group.largestFree > buffer.largestFree) buffer.largestFree = group.largestFree;
            buffer.blockSize = group.blockSize;
        }
        ++buffer.groupCount;
        group.start = start;
        start += group.totalBlocks;
    }
    if (!complete) {
        error = std::wstring(kErrorPrefix) + L"Invalid or unsupported stripe group configuration.";
        return false;
    }
    if (buffer.blockSize == 0) {
        error = std::wstring(kErrorPrefix) + L"Invalid blocksize (0 bytes).";
        return false;
    }
    return true;
}

// With verify, checks bytes from offset 0; otherwise sends bytes as the offset with length 0 and
// drops the reply values.
int Snfs::Alloc(int fd, unsigned long bytes, bool verify) {
    if (verify) return CvApi_VerifyAlloc(fd, 0, bytes, 0);
    uint64_t offset = bytes, length = 0;
    return CvApi_AllocSpace(fd, &offset, &length, 0, 0);
}

// reply points at info's own replyText, so the driver writes its text there.
int Snfs::DiskInfo(int fd, int disk, SNFS_DISK_INFO& info) {
    info.version = 32;
    return CvApi_GetDiskInfo(fd, disk, info.replyText, &info);
}

// Returns "" when the path cannot be converted or opened, or when the request fails or its reply
// text is empty; the descriptor is closed on every path after open.
std::wstring Snfs::SerialNum(const std::wstring& path) {
    std::string sys;
    if (!detail::ToSysPath(path, sys)) return std::wstring();
    const int fd = ::open(sys.c_str(), O_RDONLY | O_CLOEXEC);
    // Descriptor 0 is a valid descriptor too.
    if (fd < 0) return std::wstring();
    SNFS_DISK_INFO info;
    std::memset(&info, 0, sizeof info);
    std::wstring serial;
    if (DiskInfo(fd, 0, info) == 0 && info.replyText[0] != '\0') {
        // Forced NUL so that the widening below stops inside the field; each byte is widened
        // through the global locale.
        info.serialNumber[sizeof info.serialNumber - 1] = '\0';
        serial = Utilities::convertNarrowToWideString(info.serialNumber);
    }
    ::close(fd);
    return serial;
}

}  // namespace lodestone

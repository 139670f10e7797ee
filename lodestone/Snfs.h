#ifndef LODESTONE_SNFS_H
#define LODESTONE_SNFS_H

#include <stdint.h>

#include <string>

// Requests to the SNFS file-system driver: each sends one ioctl on an open
// file or folder of an SNFS volume and returns 0 or the errno value.
//
// The driver's own record layouts are not available here. The records below
// are ours and provisional: the request codes, the order of the steps and the
// checks are fixed, the field layouts must be matched to the driver before
// this talks to a real volume.

// One request record for the simple requests: which fields a request uses is
// said at each function.
struct SNFS_REQUEST {
    uint64_t u64[9];
    uint32_t u32[6];
    void* pointers[2];
    char name[256];
};

// The stripe-group request (0xC11): a zeroed 288-byte record.
struct SNFS_SG_REQUEST {
    uint32_t stripeGroup;
    uint32_t reserved;
    void* pointers[2];
    uint64_t totalBlocks;
    uint64_t freeBlocks;
    uint32_t status;  // 0x4 metadata group; 0x1|0x2 usable and online
    uint32_t blockSize;
    uint32_t breadth;
    uint32_t largestFree;
    char name[232];
};
static_assert(sizeof(SNFS_SG_REQUEST) == 288, "the stripe-group record is 288 bytes");

struct SNFS_SG_DATA {
    uint32_t version;  // 32 before a request
    uint32_t status;
    uint32_t blockSize;
    uint32_t breadth;
    uint32_t largestFree;
    uint32_t reserved;
    uint64_t totalBlocks;
    uint64_t freeBlocks;
    uint64_t start;  // first block, from the groups before it
    char name[232];
};

enum { SNFS_MAX_STRIPE_GROUPS = 129 };

struct SNFS_VOLUME_DATA_BUFFER {
    uint64_t totalBlocks;
    uint64_t freeBlocks;
    uint32_t largestFree;
    uint32_t blockSize;
    uint32_t groupCount;
    uint32_t reserved;
    SNFS_SG_DATA groups[SNFS_MAX_STRIPE_GROUPS];
};

struct SNFS_DISK_INFO {
    uint32_t version;  // 32 before a request
    uint32_t diskNumber;
    char* reply;  // points at replyText
    char replyText[256];
    char serialNumber[64];
};

extern "C" {
int CvApi_AllocSpace(int fd, uint64_t* offset, uint64_t* length, uint64_t value, uint32_t flags);
int CvApi_PunchHole(int fd, uint64_t* start, uint64_t* end, uint64_t* blocksFreed, uint64_t* bytesFreed);
// flags bit 0x1: number in, name out (256 bytes); else name in, number out.
int CvApi_GetSgName(int fd, uint32_t flags, uint32_t* stripeGroup, char* name);
int CvApi_EnableRtio(int fd, int withRecord);
int CvApi_DisableRtio(int fd);
int CvApi_SetConcWrite(int fd);
int CvApi_ClearConcWrite(int fd);
int CvApi_CvFstat(int fd, void* buffer);
int CvApi_GetAffinity(int fd, uint64_t* affinity);
int CvApi_SwapExtents(int fd, uint64_t value, uint32_t flags);
int CvApi_GetPhysLoc(int fd, uint64_t offset, uint64_t locations[9]);
int CvApi_SetRdHoleFail(int fd);
int CvApi_ClearRdHoleFail(int fd);
int CvApi_GetRtio(int fd, uint32_t value, uint32_t out[5]);
int CvApi_SetAffinity(int fd, uint64_t affinity);
// ENAMETOOLONG when the name does not fit its 256-byte field.
int CvApi_SetQuota(int fd, char type, const char* name, uint64_t hardLimit, uint64_t softLimit,
                   uint32_t grace);
int CvApi_GetQuota(int fd, char type, const char* name, uint64_t out[4]);
int CvApi_GetPerfectFitStatus(int fd, uint32_t* status);
int CvApi_LoadExtents(int fd, uint64_t start, uint64_t length);
int CvApi_CvOpenStat(int fd, void* buffer);
int CvApi_BulkCreate(int fd, void* buffer);
int CvApi_BulkFlush(int fd);
int CvApi_QosClientStats(int fd, uint32_t* value, uint32_t flags, void* data);
int CvApi_SetFileSize(int fd, uint64_t size);
int CvApi_StatPlus(int fd, void* buffer);
int CvApi_StatFs(int fd, void* buffer);
int CvApi_VerifyAlloc(int fd, uint64_t offset, uint64_t length, uint32_t flags);
int CvApi_SetPerfectFitStatus(int fd, int on);
int CvApi_SetRtio(int fd, uint32_t* value, uint32_t flags, uint32_t extra);
int CvApi_GetExtList(int fd, uint64_t start, uint32_t* count, void* extents);
int CvApi_GetVerInfo(int fd, void* buffer);
// Returns the ioctl result itself, not errno.
int CvApi_GetDiskInfo(int fd, int disk, char* reply, SNFS_DISK_INFO* info);
int CvApi_GetSgInfo(int fd, uint32_t stripeGroup, void* first, void* second, uint64_t* totalBlocks,
                    uint64_t* freeBlocks, uint32_t* status, uint32_t* blockSize, uint32_t* breadth,
                    uint32_t* largestFree, char* name);
int CvApi_BulkOpenTargetDir(const char* path);  // the descriptor or -1
int CvApi_BulkCloseTargetDir(int fd);
// Set or clear the real-time flag 0x800 of the descriptor's status flags.
int CvSetUnixRtio(int fd);
int CvClearUnixRtio(int fd);
}

namespace lodestone {

class Snfs {
public:
    static void InitBuffer(SNFS_SG_DATA& data);
    static void InitBuffer(SNFS_VOLUME_DATA_BUFFER& buffer);
    static bool CheckStripeGroup(int fd, int stripeGroup, SNFS_SG_DATA& data);
    // Sums up the stripe groups; false with a text in error when the volume
    // does not look sound.
    static bool VolumeQuery(int fd, SNFS_VOLUME_DATA_BUFFER& buffer, std::wstring& error);
    static int Alloc(int fd, unsigned long bytes, bool verify);
    static int DiskInfo(int fd, int disk, SNFS_DISK_INFO& info);
    // The serial number of disk 0 of the volume that holds path; "" on failure.
    static std::wstring SerialNum(const std::wstring& path);
};

namespace testing {
// Replaces the ioctl every SNFS request goes through (null restores it).
using SnfsIoctl = int (*)(int fd, unsigned long request, void* record);
SnfsIoctl SetSnfsIoctlForTests(SnfsIoctl function);
}  // namespace testing

}  // namespace lodestone

#endif

/*
 * Checks the SNFS ioctl wrappers, VolumeQuery, Alloc, DiskInfo and SerialNum by installing
 * FakeIoctl through a test hook. FakeIoctl logs each code and record pointer and answers as
 * gDriver says. The SnfsSeam fixture installs the hook and opens /dev/null for each test, then
 * restores the previous hook. Most wrappers pass an SNFS_REQUEST that the fake copies. On success
 * it fills the record with a known pattern; on failure it overwrites the record with 0xEE bytes
 * first. Tests can thus check the inputs sent and that outputs are copied back only on success.
 * Stripe group and disk info records go through the custom callback.
 */
#include "lodestone/Snfs.h"
#include "lodestone/VolumeInfo.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "lodestone/tests/TestHelpers.h"

namespace {

// The stand-in driver: records each request and answers it.
struct FakeDriver {
    // Every code passed to the ioctl, in call order.
    std::vector<unsigned long> codes;
    // Copy of the last SNFS_REQUEST, taken before any reply is written into it.
    SNFS_REQUEST lastRequest;
    // Pointer the wrapper passed, used to show that buffer wrappers pass the caller's memory, or
    // null.
    void* lastRecord = nullptr;
    // Makes the fake fail with errno EPERM.
    bool fail = false;
    // When set, it takes over after the code and pointer are logged, and its return value is the
    // ioctl result.
    std::function<int(unsigned long, void*)> custom;
};
// Set only while a SnfsSeam test runs; FakeIoctl dereferences it without a check.
FakeDriver* gDriver = nullptr;

int FakeIoctl(int, unsigned long code, void* record) {
    gDriver->codes.push_back(code);
    gDriver->lastRecord = record;
    if (gDriver->custom) return gDriver->custom(code, record);
    // The tests below send SNFS_SG_REQUEST and SNFS_DISK_INFO records with codes 0xC11 and 0xB15,
    // so those are neither copied nor filled as SNFS_REQUEST.
    const bool simple = record != nullptr && code != 0xC11 && code != 0xB15;
    if (simple) std::memcpy(&gDriver->lastRequest, record, sizeof(SNFS_REQUEST));
    if (gDriver->fail) {
        if (simple) std::memset(record, 0xEE, sizeof(SNFS_REQUEST));  // must not reach the caller
        errno = EPERM;
        return -1;
    }
    // Success pattern: u64[i] becomes 100+i, u32[i] becomes 200+i and name becomes "reply". An
    // output of 103 therefore came from u64[3].
    if (simple) {
        auto* r = static_cast<SNFS_REQUEST*>(record);
        for (int i = 0; i < 9; ++i) r->u64[i] = 100 + i;
        for (int i = 0; i < 6; ++i) r->u32[i] = 200 + i;
        std::strcpy(r->name, "reply");
    }
    return 0;
}

class SnfsSeam : public ::testing::Test {
protected:
    void SetUp() override {
        gDriver = &mDriver;
        mPrevious = lodestone::testing::SetSnfsIoctlForTests(&FakeIoctl);
        // The descriptor is used only for fcntl flags, since the fake never touches it.
        mFd = ::open("/dev/null", O_RDWR);
    }
    void TearDown() override {
        ::close(mFd);
        // Restores the hook that was in place, so later tests see the real ioctl.
        lodestone::testing::SetSnfsIoctlForTests(mPrevious);
        gDriver = nullptr;
    }
    FakeDriver mDriver;
    lodestone::testing::SnfsIoctl mPrevious = nullptr;
    int mFd = -1;
};

// One table row: a name for the trace, the expected code, a call that runs the wrapper and may set
// checkOutputs, and an optional check of the request sent.
struct WrapperCase {
    const char* name;
    unsigned long code;
    // Calls the wrapper; checks the request it sent; checks the outputs after
    // success (true) or failure (false).
    std::function<int(int fd, std::function<void(bool)>& checkOutputs)> call;
    std::function<void(const SNFS_REQUEST&)> checkRequest;
};

// Each wrapper runs once succeeding and once failing. On failure it must return the errno (EPERM)
// and leave outputs at their initial values, even though the fake overwrote the record. On success
// it returns 0 and copies out the reply slots.
TEST_F(SnfsSeam, EveryWrapperSendsItsCodeAndCopiesOutputsOnlyOnSuccess) {
    const std::vector<WrapperCase> cases = {
        {"AllocSpace", 0xA00,
         [](int fd, std::function<void(bool)>& check) {
             // Statics let the capture-free check lambda see the outputs after the call returns.
             // They are reset on every call because each case runs twice.
             static uint64_t offset, length;
             offset = 5;
             length = 6;
             check = [](bool ok) {
                 EXPECT_EQ(offset, ok ? 100u : 5u);
                 EXPECT_EQ(length, ok ? 101u : 6u);
             };
             return CvApi_AllocSpace(fd, &offset, &length, 7, 8);
         },
         [](const SNFS_REQUEST& r) {
             EXPECT_EQ(r.u64[0], 5u);
             EXPECT_EQ(r.u64[1], 6u);
             EXPECT_EQ(r.u64[2], 7u);
             EXPECT_EQ(r.u32[0], 8u);
         }},
        {"PunchHole", 0xA01,
         [](int fd, std::function<void(bool)>& check) {
             static uint64_t a, b, c, d;
             a = 1, b = 2, c = 0, d = 0;
             // PunchHole copies u64[0] to the first output and u64[3] to the fourth.
             check = [](bool ok) {
                 EXPECT_EQ(a, ok ? 100u : 1u);
                 EXPECT_EQ(d, ok ? 103u : 0u);
             };
             return CvApi_PunchHole(fd, &a, &b, &c, &d);
         },
         [](const SNFS_REQUEST& r) { EXPECT_EQ(r.u64[1], 2u); }},
        {"GetSgName by number", 0xA02,
         [](int fd, std::function<void(bool)>& check) {
             static uint32_t sg;
             static char name[256];
             sg = 3;
             std::strcpy(name, "before");
             check = [](bool ok) { EXPECT_STREQ(name, ok ? "reply" : "before"); };
             // Last argument 1 looks up by number: sg is sent in u32[1] and the name comes back.
             return CvApi_GetSgName(fd, 1, &sg, name);
         },
         [](const SNFS_REQUEST& r) { EXPECT_EQ(r.u32[1], 3u); }},
        {"GetSgName by name", 0xA02,
         [](int fd, std::function<void(bool)>& check) {
             static uint32_t sg;
             sg = 9;
             check = [](bool ok) { EXPECT_EQ(sg, ok ? 201u : 9u); };
             // Last argument 0 looks up by name: the name is sent and sg comes back from u32[1]
             // (201).
             return CvApi_GetSgName(fd, 0, &sg, const_cast<char*>("group1"));
         },
         [](const SNFS_REQUEST& r) { EXPECT_STREQ(r.name, "group1"); }},
        {"SetConcWrite", 0xA06, [](int fd, std::function<void(bool)>&) { return CvApi_SetConcWrite(fd); },
         nullptr},
        {"ClearConcWrite", 0xA07, [](int fd, std::function<void(bool)>&) { return CvApi_ClearConcWrite(fd); },
         nullptr},
        {"GetAffinity", 0xA0A,
         [](int fd, std::function<void(bool)>& check) {
             static uint64_t v;
             v = 1;
             check = [](bool ok) { EXPECT_EQ(v, ok ? 100u : 1u); };
             return CvApi_GetAffinity(fd, &v);
         },
         nullptr},
        {"SwapExtents", 0xA0B,
         [](int fd, std::function<void(bool)>&) { return CvApi_SwapExtents(fd, 11, 12); },
         [](const SNFS_REQUEST& r) {
             EXPECT_EQ(r.u64[0], 11u);
             EXPECT_EQ(r.u32[0], 12u);
         }},
        {"GetPhysLoc", 0xA0C,
         [](int fd, std::function<void(bool)>& check) {
             static uint64_t out[9];
             std::memset(out, 0, sizeof out);
             // out[8] receiving 108 shows the ninth u64 slot is copied.
             check = [](bool ok) { EXPECT_EQ(out[8], ok ? 108u : 0u); };
             return CvApi_GetPhysLoc(fd, 13, out);
         },
         [](const SNFS_REQUEST& r) { EXPECT_EQ(r.u64[0], 13u); }},
        {"SetRdHoleFail", 0xA0D, [](int fd, std::function<void(bool)>&) { return CvApi_SetRdHoleFail(fd); },
         nullptr},
        {"ClearRdHoleFail", 0xA0E,
         [](int fd, std::function<void(bool)>&) { return CvApi_ClearRdHoleFail(fd); }, nullptr},
        {"GetRtio", 0xA0F,
         [](int fd, std::function<void(bool)>& check) {
             static uint32_t out[5];
             std::memset(out, 0, sizeof out);
             check = [](bool ok) { EXPECT_EQ(out[4], ok ? 204u : 0u); };
             return CvApi_GetRtio(fd, 14, out);
         },
         [](const SNFS_REQUEST& r) {
             EXPECT_EQ(r.u32[0], 14u);
             // GetRtio also sends 64 in u32[1]. out[4] receiving 204 shows five u32 slots come
             // back.
             EXPECT_EQ(r.u32[1], 64u);
         }},
        {"SetAffinity", 0xA10, [](int fd, std::function<void(bool)>&) { return CvApi_SetAffinity(fd, 15); },
         [](const SNFS_REQUEST& r) { EXPECT_EQ(r.u64[0], 15u); }},
        {"SetQuota", 0xA13,
         [](int fd, std::function<void(bool)>&) { return CvApi_SetQuota(fd, 'u', "alice", 16, 17, 18); },
         [](const SNFS_REQUEST& r) {
             // SetQuota puts the type in u32[0], the name in name, two values in u64[0] and
             // u64[1], and the third in u32[1].
             EXPECT_EQ(r.u32[0], static_cast<uint32_t>('u'));
             EXPECT_STREQ(r.name, "alice");
             EXPECT_EQ(r.u64[0], 16u);
             EXPECT_EQ(r.u64[1], 17u);
             EXPECT_EQ(r.u32[1], 18u);
         }},
        {"GetQuota", 0xA14,
         [](int fd, std::function<void(bool)>& check) {
             static uint64_t out[4];
             std::memset(out, 0, sizeof out);
             // The fourth GetQuota output receives u64[3], which is 103.
             check = [](bool ok) { EXPECT_EQ(out[3], ok ? 103u : 0u); };
             return CvApi_GetQuota(fd, 'g', "staff", out);
         },
         [](const SNFS_REQUEST& r) { EXPECT_STREQ(r.name, "staff"); }},
        {"GetPerfectFitStatus", 0xA16,
         [](int fd, std::function<void(bool)>& check) {
             static uint32_t s;
             s = 0;
             check = [](bool ok) { EXPECT_EQ(s, ok ? 200u : 0u); };
             return CvApi_GetPerfectFitStatus(fd, &s);
         },
         nullptr},
        {"LoadExtents", 0xA17,
         [](int fd, std::function<void(bool)>&) { return CvApi_LoadExtents(fd, 19, 20); },
         [](const SNFS_REQUEST& r) { EXPECT_EQ(r.u64[1], 20u); }},
        {"BulkFlush", 0xA1A, [](int fd, std::function<void(bool)>&) { return CvApi_BulkFlush(fd); }, nullptr},
        {"QosClientStats", 0xA1B,
         [](int fd, std::function<void(bool)>& check) {
             static uint32_t v;
             v = 21;
             check = [](bool ok) { EXPECT_EQ(v, ok ? 200u : 21u); };
             return CvApi_QosClientStats(fd, &v, 22, nullptr);
         },
         [](const SNFS_REQUEST& r) {
             // The value goes out in u32[0] and comes back from it as 200.
             EXPECT_EQ(r.u32[0], 21u);
             EXPECT_EQ(r.u32[1], 22u);
         }},
        {"SetFileSize", 0xA1C, [](int fd, std::function<void(bool)>&) { return CvApi_SetFileSize(fd, 23); },
         [](const SNFS_REQUEST& r) { EXPECT_EQ(r.u64[0], 23u); }},
        {"VerifyAlloc", 0xA1F,
         [](int fd, std::function<void(bool)>&) { return CvApi_VerifyAlloc(fd, 24, 25, 26); },
         [](const SNFS_REQUEST& r) {
             EXPECT_EQ(r.u64[0], 24u);
             EXPECT_EQ(r.u32[0], 26u);
         }},
        {"SetPerfectFitStatus", 0xA20,
         [](int fd, std::function<void(bool)>&) { return CvApi_SetPerfectFitStatus(fd, 7); },
         [](const SNFS_REQUEST& r) { EXPECT_EQ(r.u32[0], 1u); }},
        {"GetExtList", 0xB09,
         [](int fd, std::function<void(bool)>& check) {
             static uint32_t count;
             count = 27;
             check = [](bool ok) { EXPECT_EQ(count, ok ? 200u : 27u); };
             return CvApi_GetExtList(fd, 28, &count, nullptr);
         },
         [](const SNFS_REQUEST& r) {
             // count goes out in u32[0] and comes back from it, with a null list pointer.
             EXPECT_EQ(r.u64[0], 28u);
             EXPECT_EQ(r.u32[0], 27u);
         }},
    };
    for (bool fail : {false, true}) {
        for (const auto& c : cases) {
            // A fresh FakeDriver for each run clears the log and the copied request.
            mDriver = FakeDriver();
            mDriver.fail = fail;
            std::function<void(bool)> checkOutputs;
            const int result = c.call(mFd, checkOutputs);
            SCOPED_TRACE(std::string(c.name) + (fail ? " failing" : " succeeding"));
            // Wrappers return the errno value, not -1.
            EXPECT_EQ(result, fail ? EPERM : 0);
            ASSERT_EQ(mDriver.codes.size(), 1u);
            EXPECT_EQ(mDriver.codes[0], c.code);
            if (c.checkRequest) c.checkRequest(mDriver.lastRequest);
            if (checkOutputs) checkOutputs(!fail);
        }
    }
}

TEST_F(SnfsSeam, BufferWrappersPassTheCallersBuffer) {
    // These wrappers hand the caller's buffer straight to the ioctl. The custom answer writes
    // nothing, so 64 bytes suffice whatever the real record size.
    const std::vector<std::pair<unsigned long, std::function<int(int, void*)>>> cases = {
        {0xA08, CvApi_CvFstat},  {0xA18, CvApi_CvOpenStat}, {0xA19, CvApi_BulkCreate},
        {0xA1D, CvApi_StatPlus}, {0xA1E, CvApi_StatFs},     {0xB12, CvApi_GetVerInfo}};
    char buffer[64];
    for (const auto& c : cases) {
        mDriver = FakeDriver();
        mDriver.custom = [](unsigned long, void*) { return 0; };
        EXPECT_EQ(c.second(mFd, buffer), 0);
        ASSERT_EQ(mDriver.codes.size(), 1u);
        EXPECT_EQ(mDriver.codes[0], c.first);
        EXPECT_EQ(mDriver.lastRecord, buffer);
    }
}

// Names longer than 255 characters, here 256 and 300, are rejected with ENAMETOOLONG before any
// ioctl. 255 goes through.
TEST_F(SnfsSeam, QuotaNamesMustFit) {
    const std::string longName(300, 'q');
    EXPECT_EQ(CvApi_SetQuota(mFd, 'u', longName.c_str(), 1, 2, 3), ENAMETOOLONG);
    uint64_t out[4];
    EXPECT_EQ(CvApi_GetQuota(mFd, 'u', longName.c_str(), out), ENAMETOOLONG);
    EXPECT_EQ(CvApi_SetQuota(mFd, 'u', std::string(256, 'q').c_str(), 1, 2, 3), ENAMETOOLONG);
    EXPECT_TRUE(mDriver.codes.empty());
    EXPECT_EQ(CvApi_SetQuota(mFd, 'u', std::string(255, 'q').c_str(), 1, 2, 3), 0);
    EXPECT_EQ(mDriver.codes.size(), 1u);
}

// Tests bit 0x800 of the descriptor's file status flags, which CvSetUnixRtio and CvClearUnixRtio
// set and clear.
bool RtioFlag(int fd) { return (fcntl(fd, F_GETFL) & 0x800) != 0; }

// The matrix fixes how value and the 0x8 and 0x80 flag bits decide the descriptor flag after a
// successful SetRtio. After a failure the flag is as it was before. value is overwritten only on
// success, with 200 from u32[0].
TEST_F(SnfsSeam, RtioFlagMatrix) {
    // value, flags, flag before -> flag after success, flag after failure
    const struct {
        uint32_t value;
        uint32_t flags;
        bool before;
        bool afterSuccess;
        bool afterFailure;
    } cases[] = {
        {1, 0x8, false, true, false},  {1, 0x8, true, true, true},    {0, 0x88, false, true, false},
        {0, 0x8, true, false, true},   {0, 0x8, false, false, false}, {1, 0x0, true, true, true},
        {1, 0x0, false, false, false}, {0, 0x0, true, false, true},   {5, 0x80, true, false, true},
    };
    for (const auto& c : cases) {
        for (bool fail : {false, true}) {
            SCOPED_TRACE(std::to_string(c.value) + "/" + std::to_string(c.flags) + "/" +
                         std::to_string(c.before) + (fail ? " failing" : ""));
            // Sets the starting flag, which is checked before each call.
            c.before ? CvSetUnixRtio(mFd) : CvClearUnixRtio(mFd);
            ASSERT_EQ(RtioFlag(mFd), c.before);
            mDriver = FakeDriver();
            mDriver.fail = fail;
            uint32_t value = c.value;
            EXPECT_EQ(CvApi_SetRtio(mFd, &value, c.flags, 9), fail ? EPERM : 0);
            EXPECT_EQ(RtioFlag(mFd), fail ? c.afterFailure : c.afterSuccess);
            EXPECT_EQ(value, fail ? c.value : 200u);
            // Exactly one ioctl, code 0xB03, in both outcomes.
            EXPECT_EQ(mDriver.codes, std::vector<unsigned long>{0xB03});
        }
    }
    mDriver = FakeDriver();
    // EnableRtio with 1 sends 256 in u32[1] and sets the flag, and DisableRtio clears it. Together
    // they log two codes.
    EXPECT_EQ(CvApi_EnableRtio(mFd, 1), 0);
    EXPECT_TRUE(RtioFlag(mFd));
    EXPECT_EQ(mDriver.lastRequest.u32[1], 256u);
    EXPECT_EQ(CvApi_DisableRtio(mFd), 0);
    EXPECT_FALSE(RtioFlag(mFd));
    EXPECT_EQ(mDriver.codes, (std::vector<unsigned long>{0xA04, 0xA05}));
    // With 0, the request pointer passed to the ioctl is null.
    EXPECT_EQ(CvApi_EnableRtio(mFd, 0), 0);
    EXPECT_EQ(mDriver.lastRecord, nullptr);
    // An invalid descriptor makes CvSetUnixRtio return EBADF.
    EXPECT_EQ(CvSetUnixRtio(-1), EBADF);
}

// Stripe groups for VolumeQuery: status of each group the driver reports;
// groups past the list fail.
std::vector<uint32_t> gGroups;
// Block size reported for every group; each VolumeQuery case sets it.
uint32_t gBlockSize = 4096;

// Answers only the stripe group query. Group n reports total 1000(n+1), free 10(n+1) and largest
// 5(n+1), named "sgn". ENOENT past the list ends the enumeration.
int GroupDriver(unsigned long code, void* record) {
    if (code != 0xC11) return -1;
    auto* r = static_cast<SNFS_SG_REQUEST*>(record);
    // The record must be zeroed before each query.
    EXPECT_EQ(r->totalBlocks, 0u);  // the record arrives zeroed
    if (r->stripeGroup >= gGroups.size()) {
        errno = ENOENT;
        return -1;
    }
    r->status = gGroups[r->stripeGroup];
    r->totalBlocks = 1000 * (r->stripeGroup + 1);
    r->freeBlocks = 10 * (r->stripeGroup + 1);
    r->blockSize = gBlockSize;
    r->largestFree = 5 * (r->stripeGroup + 1);
    std::snprintf(r->name, sizeof r->name, "sg%u", r->stripeGroup);
    return 0;
}

// Each row pins one error message. No answer for group 0 gives "No valid stripe group". A single
// group, or 129 groups with group 0 at 0x7, gives the group-count message. Group 0 not at 0x7, or
// a later group at 0x7, gives the configuration message. A later group at 0x1 is offline, and a
// zero block size is reported with its value.
TEST_F(SnfsSeam, VolumeQueryMessages) {
    const std::wstring prefix = L"Error obtaining SNFS information: ";
    const struct {
        std::vector<uint32_t> groups;
        uint32_t blockSize;
        bool ok;
        std::wstring message;
    } cases[] = {
        {{}, 4096, false, L"No valid stripe group."},
        {{0x7}, 4096, false, L"Invalid or unsupported number of stripe groups."},
        {std::vector<uint32_t>(129, 0x3), 4096, false, L"Invalid or unsupported stripe group configuration."},
        {[] {
             std::vector<uint32_t> g(129, 0x3);
             g[0] = 0x7;
             return g;
         }(),
         4096, false, L"Invalid or unsupported number of stripe groups."},
        {{0x3, 0x3}, 4096, false, L"Invalid or unsupported stripe group configuration."},
        {{0x7, 0x7}, 4096, false, L"Invalid or unsupported stripe group configuration."},
        {{0x7, 0x1}, 4096, false, L"Stripe group invalid or offline."},
        {{0x7, 0x3, 0x3}, 0, false, L"Invalid blocksize (0 bytes)."},
        {{0x7, 0x3, 0x3}, 4096, true, L""},
    };
    // custom stays set across rows because mDriver is not reset here.
    mDriver.custom = &GroupDriver;
    for (const auto& c : cases) {
        gGroups = c.groups;
        gBlockSize = c.blockSize;
        SNFS_VOLUME_DATA_BUFFER buffer;
        std::wstring error;
        EXPECT_EQ(lodestone::Snfs::VolumeQuery(mFd, buffer, error), c.ok) << c.groups.size();
        EXPECT_EQ(error, c.ok ? L"" : prefix + c.message) << c.groups.size();
        // With statuses 0x7, 0x3, 0x3, totals cover groups 1 and 2 only: 2000+3000=5000 and
        // 20+30=50. largestFree is the larger of theirs, 15. Group 2 starts at 1000+2000=3000, and
        // the driver writes no version, so 32 comes from VolumeQuery.
        if (c.ok) {
            EXPECT_EQ(buffer.groupCount, 3u);
            EXPECT_EQ(buffer.totalBlocks, 5000u);
            EXPECT_EQ(buffer.freeBlocks, 50u);
            EXPECT_EQ(buffer.largestFree, 15u);
            EXPECT_EQ(buffer.blockSize, 4096u);
            EXPECT_EQ(buffer.groups[2].start, 3000u);
            EXPECT_STREQ(buffer.groups[1].name, "sg1");
            EXPECT_EQ(buffer.groups[1].version, 32u);
        }
    }
}

TEST_F(SnfsSeam, AllocAndDiskInfo) {
    // With true, Alloc uses code 0xA1F with the size in u64[1]. With false it uses 0xA00 with the
    // size in u64[0] and 0 in u64[1].
    EXPECT_EQ(lodestone::Snfs::Alloc(mFd, 4096, true), 0);
    EXPECT_EQ(mDriver.codes.back(), 0xA1Fu);
    EXPECT_EQ(mDriver.lastRequest.u64[1], 4096u);
    EXPECT_EQ(lodestone::Snfs::Alloc(mFd, 8192, false), 0);
    EXPECT_EQ(mDriver.codes.back(), 0xA00u);
    EXPECT_EQ(mDriver.lastRequest.u64[0], 8192u);
    EXPECT_EQ(mDriver.lastRequest.u64[1], 0u);

    // Accepts the disk info request only for version 32 and disk 0, with reply pointing at the
    // record's own replyText. SerialNum must set the record up that way.
    mDriver.custom = [](unsigned long code, void* record) {
        if (code != 0xB15) return -1;
        auto* info = static_cast<SNFS_DISK_INFO*>(record);
        if (info->version != 32 || info->diskNumber != 0 || info->reply != info->replyText) return -1;
        std::strcpy(info->replyText, "ok");
        std::strcpy(info->serialNumber, "SN-1234");
        return 0;
    };
    lodestone_test::TempDir dir;
    lodestone_test::WriteFile(dir / "f", "x");
    // SerialNum opens the file, queries it and widens the serial. A missing file gives empty text.
    EXPECT_EQ(lodestone::Snfs::SerialNum(lodestone_test::W(dir / "f")), L"SN-1234");
    EXPECT_EQ(lodestone::Snfs::SerialNum(lodestone_test::W(dir / "missing")), L"");
    // DiskInfo returns the ioctl's raw result and sets diskNumber in the record it passes.
    mDriver.custom = [](unsigned long, void*) { return 7; };  // the raw result comes back
    SNFS_DISK_INFO info;
    EXPECT_EQ(lodestone::Snfs::DiskInfo(mFd, 2, info), 7);
    EXPECT_EQ(info.diskNumber, 2u);
    // A volume that is no SNFS has no SAN serial number.
    EXPECT_EQ(lodestone::VolumeInfo(L"/tmp").SANSerialNum(), L"");
    EXPECT_FALSE(lodestone::VolumeInfo(L"/tmp").IsSAN());
}

// Runs without the fixture. Closing 0 makes SerialNum's open return descriptor 0, and the fake
// writes the descriptor into the serial. "fd0" shows that 0 reaches the ioctl rather than being
// treated as a failure, and SerialNum must close it afterwards.
TEST(Snfs, DescriptorZeroIsValid) {
    lodestone_test::TempDir dir;
    lodestone_test::WriteFile(dir / "f", "x");
    struct Seen {
        static int Ioctl(int fd, unsigned long, void* record) {
            auto* info = static_cast<SNFS_DISK_INFO*>(record);
            std::strcpy(info->replyText, "r");
            std::snprintf(info->serialNumber, sizeof info->serialNumber, "fd%d", fd);
            return 0;
        }
    };
    auto previous = lodestone::testing::SetSnfsIoctlForTests(&Seen::Ioctl);
    // stdin is duplicated first so dup2 can restore it whatever SerialNum does.
    const int savedStdin = dup(0);
    ::close(0);  // the next open gets descriptor 0
    const std::wstring serial = lodestone::Snfs::SerialNum(lodestone_test::W(dir / "f"));
    // Checked before dup2 refills descriptor 0.
    const bool zeroClosed = fcntl(0, F_GETFD) < 0;
    dup2(savedStdin, 0);
    ::close(savedStdin);
    lodestone::testing::SetSnfsIoctlForTests(previous);
    EXPECT_EQ(serial, L"fd0");
    EXPECT_TRUE(zeroClosed);
}

// Opens and closes a real directory. A missing directory gives -1, and closing -1 gives EBADF.
TEST(Snfs, BulkTargetDir) {
    const int fd = CvApi_BulkOpenTargetDir("/tmp");
    ASSERT_GE(fd, 0);
    EXPECT_EQ(CvApi_BulkCloseTargetDir(fd), 0);
    EXPECT_EQ(CvApi_BulkOpenTargetDir("/no/such/dir"), -1);
    EXPECT_EQ(CvApi_BulkCloseTargetDir(-1), EBADF);
}

}  // namespace

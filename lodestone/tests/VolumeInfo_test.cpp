/*
 * Tests for VolumeInfo and VolumeInfoImpl against the running system and against mount tables
 * written to a temporary directory. MagicTable pins the name given to each pair of magic number
 * and drive type. RealPathsMatchStat and SizesMatchStat compare results for real mount points with
 * what the stat command reports. The MountTables fixture points the library at its own mtab and
 * fstab files through SetMountTablesForTests, so drive types, volume lists and network drives come
 * from each case's tables.
 */
#include "lodestone/MountTables.h"
#include "lodestone/VolumeInfo.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "lodestone/tests/TestHelpers.h"

using lodestone::VolumeInfo;
using lodestone::VolumeInfoImpl;
using lodestone_test::Shell;
using lodestone_test::TempDir;
using lodestone_test::Trim;
using lodestone_test::W;
using lodestone_test::WriteFile;

namespace {

// One magic number can map to LTFS, FUSE(AVIDFOS) or FUSE (unknown) depending on the drive type
// passed, and two magic numbers map to SMBFS. Any unmatched magic gives "UNKNOWN".
TEST(VolumeInfo, MagicTable) {
    const struct {
        unsigned int type;
        long long drive;
        const wchar_t* name;
    } cases[] = {
        {0xef53, 1, L"EXT2/3/4"},
        {0x1021994, 0, L"TMPFS"},
        {0x9fa0, 0, L"PROC"},
        {0x58465342, 1, L"XFS"},
        {0xbeefdead, 1, L"SNFS"},
        {0xff534d42, 7, L"SMBFS"},
        {0x517b, 7, L"SMBFS"},
        {0x958458f6, 0, L"HUGETLBFS"},
        {0xf995e849, 0, L"HPFS"},
        {0x2f, 0, L"QNX4"},
        {0x138f, 0, L"MINIX (30 char)"},
        {0x65735546, 9, L"LTFS"},
        {0x65735546, 10, L"FUSE(AVIDFOS)"},
        {0x65735546, 4, L"FUSE (unknown)"},
        {0x1234, 0, L"UNKNOWN"},
        {0x794c7630, 0, L"UNKNOWN"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(VolumeInfoImpl::FileSystemName(c.type, c.drive), c.name) << std::hex << c.type;
}

TEST(VolumeInfo, RealPathsMatchStat) {
    for (const char* path : {"/", "/tmp", "/dev/shm", "/proc"}) {
        // stat -f -c %t prints the filesystem magic in hex, hence base 16. Drive type 0 makes the
        // expected name depend on the magic alone.
        const unsigned long magic =
            std::strtoul(Trim(Shell(std::string("stat -f -c %t ") + path)).c_str(), nullptr, 16);
        const std::wstring expected = VolumeInfoImpl::FileSystemName(static_cast<unsigned int>(magic), 0);
        VolumeInfo info(W(path));
        EXPECT_EQ(info.FileSystem(), expected) << path;
        // DMA support is expected for exactly the EXT2/3/4 and XFS names.
        const bool dma = expected == L"EXT2/3/4" || expected == L"XFS";
        EXPECT_EQ(VolumeInfo::IsSupportingDMA(W(path)), dma) << path;
        EXPECT_EQ(info.IsSupportingDMA(), dma) << path;
        EXPECT_FALSE(info.IsSAN());
    }
    EXPECT_EQ(VolumeInfo(L"/dev/shm").FileSystem(), L"TMPFS");
    EXPECT_EQ(VolumeInfo(L"/proc").FileSystem(), L"PROC");
    // A path that does not exist gives UNKNOWN, no DMA, zero bytes and an unknown drive type.
    VolumeInfo missing(L"/no/such/path");
    EXPECT_EQ(missing.FileSystem(), L"UNKNOWN");
    EXPECT_FALSE(missing.IsSupportingDMA());
    EXPECT_EQ(missing.TotalBytes(), 0u);
    EXPECT_TRUE(missing.IsDriveTypeUnknown());
}

TEST(VolumeInfo, SizesMatchStat) {
    // %s is the block size and %b the total block count, so 4096-byte blocks × 2000 blocks must
    // give TotalBytes 8192000.
    const std::string out = Shell("stat -f -c '%s %b' /dev/shm");
    unsigned long long blockSize = 0, blocks = 0;
    ASSERT_EQ(sscanf(out.c_str(), "%llu %llu", &blockSize, &blocks), 2);
    VolumeInfo info(L"/dev/shm");
    EXPECT_EQ(info.TotalBytes(), blockSize * blocks);
    EXPECT_LE(info.FreeBytes(), info.TotalBytes());
    EXPECT_GT(info.FreeBytes(), 0u);
}

class MountTables : public ::testing::Test {
protected:
    // Empty paths replace this fixture's files after each test, so later tests do not read a
    // deleted temporary directory.
    void TearDown() override { lodestone::testing::SetMountTablesForTests("", ""); }
    // "-" leaves that file unwritten, but the override is set for both paths either way.
    void Use(const std::string& mtab, const std::string& fstab) {
        if (mtab != "-") WriteFile(mDir / "mtab", mtab);
        if (fstab != "-") WriteFile(mDir / "fstab", fstab);
        lodestone::testing::SetMountTablesForTests(mDir / "mtab", mDir / "fstab");
    }
    TempDir mDir;
};

// Only an mtab line for the path decides the type. With no tables, an unlisted path or fstab
// alone, the type is 0 with empty text. nfs, cifs and smbfs give NET, and the source device or
// fuse subtype picks the rest. In the last case, the first line matching /dev/shm (/dev/sdc9)
// gives USB, even with an unknown filesystem, and the later /dev/sr line is not used.
TEST_F(MountTables, DriveTypeBranches) {
    const struct {
        const char* mtab;
        const char* fstab;
        const char* path;
        long long type;
        const wchar_t* text;
    } cases[] = {
        {"-", "-", "/dev/shm", 0, L""},
        {"srv:/x /dev/shm nfs rw 0 0\n", "-", "/no/such/path", 0, L""},
        {"-", "tmpfs /dev/shm tmpfs rw 0 0\n", "/dev/shm", 0, L""},
        {"proc /proc proc rw 0 0\n", "", "/dev/shm", 0, L""},
        {"srv:/x /dev/shm nfs rw 0 0\n", "tmpfs /dev/shm tmpfs rw 0 0\n", "/dev/shm", 7, L"NET"},
        {"/dev/sda1 /dev/shm ext4 rw 0 0\n", "tmpfs /dev/shm tmpfs rw 0 0\n", "/dev/shm", 1, L"HDD"},
        {"//srv/x /dev/shm cifs rw 0 0\n", "proc /proc proc rw 0 0\n", "/dev/shm", 7, L"NET"},
        {"srv:/x /dev/shm smbfs rw 0 0\n", "", "/dev/shm", 7, L"NET"},
        {"avid /dev/shm fuse.avidfos rw 0 0\n", "", "/dev/shm", 10, L"Fuse(AVIDFOS)"},
        {"/dev/fdd0 /dev/shm vfat rw 0 0\n", "", "/dev/shm", 3, L"FDD"},
        {"ltfs /dev/shm fuse rw 0 0\n", "", "/dev/shm", 9, L"TAPE"},
        {"/dev/sdb1 /dev/shm vfat rw 0 0\n", "", "/dev/shm", 4, L"USB"},
        {"/dev/sr /dev/shm iso9660 rw 0 0\n", "", "/dev/shm", 2, L"CDROM"},
        {"proc /proc proc rw 0 0\n/dev/sdc9 /dev/shm x rw 0 0\n/dev/sr /dev/shm y rw 0 0\n", "", "/dev/shm",
         4, L"USB"},
    };
    for (const auto& c : cases) {
        // Removing the previous case's files makes "-" really mean a missing table.
        Shell("rm -f '" + (mDir / "mtab") + "' '" + (mDir / "fstab") + "'");
        Use(c.mtab, c.fstab);
        EXPECT_EQ(VolumeInfoImpl::GetTypeOfDrive(W(c.path)), c.type) << c.mtab << "|" << c.fstab;
        EXPECT_EQ(VolumeInfo(W(c.path)).DriveTypeStr(), c.text) << c.mtab;
        // IsTapeDrive holds only for drive type 9, and an empty path is never a tape drive.
        EXPECT_EQ(VolumeInfo::IsTapeDrive(W(c.path)), c.type == 9);
    }
    EXPECT_FALSE(VolumeInfo::IsTapeDrive(L""));
}

// These expectations show which sources each list keeps. Volumes keeps /dev/sdb1 and //h/s but not
// proc, nfs or fuse sources. DeviceMountPoints leaves out /proc and the nfs mount. NetworkDrives
// maps each nfs or cifs source to its mount point.
TEST_F(MountTables, Lists) {
    Use("proc /proc proc rw 0 0\n/dev/sdb1 /dev/shm ext4 rw 0 0\nsrv:/e /mnt/e nfs rw 0 0\n"
        "//h/s /mnt/s cifs rw 0 0\nltfs /mnt/tape fuse rw 0 0\n",
        "");
    EXPECT_EQ(VolumeInfo::Volumes(), (std::list<std::wstring>{L"/dev/sdb1", L"//h/s"}));
    EXPECT_EQ(VolumeInfo::DeviceMountPoints(),
              (std::list<std::wstring>{L"/dev/shm", L"/mnt/s", L"/mnt/tape"}));
    // IsDeviceMountPoint matches only with the trailing slash.
    EXPECT_TRUE(VolumeInfo::IsDeviceMountPoint(L"/dev/shm/"));
    EXPECT_FALSE(VolumeInfo::IsDeviceMountPoint(L"/dev/shm"));
    const auto drives = VolumeInfo::NetworkDrives();
    ASSERT_EQ(drives.size(), 2u);
    EXPECT_EQ(drives.at(L"srv:/e"), L"/mnt/e");
    EXPECT_EQ(drives.count(L"//h/s"), 1u);
    EXPECT_EQ(VolumeInfo::VolumePath(L"/dev/shm"), L"/dev/shm");
    EXPECT_EQ(VolumeInfo::VolumePath(L"/no/such"), L"");
    EXPECT_EQ(VolumeInfo(L"/dev/shm").VolumeName(), L"/dev/sdb1");
    EXPECT_EQ(VolumeInfo(L"/proc").VolumeName(), L"proc");
    EXPECT_EQ(VolumeInfo::FileSystemRoot(), std::vector<std::wstring>{L"/"});
    EXPECT_EQ(VolumeInfo::VolumeDisplayName(L"x\\y"), L"x\\y");
    // Tables that do not exist empty the volume list and volume names. FileSystem still reports
    // TMPFS, so it does not come from the tables.
    lodestone::testing::SetMountTablesForTests(mDir / "none", mDir / "none");
    EXPECT_TRUE(VolumeInfo::Volumes().empty());
    EXPECT_EQ(VolumeInfo(L"/dev/shm").VolumeName(), L"");
    EXPECT_EQ(VolumeInfo(L"/dev/shm").FileSystem(), L"TMPFS");
}

}  // namespace

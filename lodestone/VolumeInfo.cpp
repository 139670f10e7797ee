/*
 * Answers questions about the volume that holds a path by pairing stat and statfs results with
 * mount-table entries. A mount entry belongs to a path when stat of its mount folder gives the
 * same st_dev as the path. Each lookup scan stops at the first such entry, so the earlier entry in
 * table order wins. VolumeInfoImpl's constructor does the work once: it finds the drive type
 * through GetTypeOfDrive, then the file-system name from the statfs magic, then the volume name
 * from the matching mtab device. Sizes are read anew on each call. VolumeInfo owns one
 * VolumeInfoImpl and forwards to it, and its static functions forward to VolumeInfoImpl's static
 * ones.
 */
#include "lodestone/VolumeInfo.h"

#include "lodestone/MountTables.h"
#include "lodestone/Snfs.h"
#include "lodestone/SysPath.h"
#include "lodestone/Utilities.h"

#include <sys/stat.h>
#include <sys/statfs.h>

#include <cctype>
#include <cstdint>
#include <cstring>
#include <cwctype>

namespace lodestone {

namespace {

// Pairs a statfs f_type value with the name FileSystemName returns for it; the table is searched
// in order and the first equal type wins.
struct FileSystemEntry {
    uint32_t type;
    const wchar_t* name;
};

// The one f_type that FileSystemName does not look up in kFileSystems; its name is chosen from the
// drive type instead.
constexpr uint32_t kFuseMagic = 0x65735546;

// f_type magics are compared as 32-bit unsigned values: several have the high bit set.
const FileSystemEntry kFileSystems[] = {
    {0x2f, L"QNX4"},
    {0x1373, L"DEVFS"},
    {0x137d, L"EXT"},
    {0x137f, L"MINIX"},
    {0x138f, L"MINIX (30 char)"},
    {0x2468, L"MINIX2"},
    {0x2478, L"MINIX2 (30 char)"},
    {0x4244, L"HFS"},
    {0x4d44, L"FAT32"},
    {0x517b, L"SMBFS"},
    {0x564c, L"NCP"},
    {0x6969, L"NFS"},
    {0x7275, L"ROMFS"},
    {0x72b6, L"JFFS2"},
    {0x9660, L"ISOFS"},
    {0x9fa0, L"PROC"},
    {0x9fa1, L"OPENROM"},
    {0x9fa2, L"USBDEVICE"},
    {0xadf5, L"ADFS"},
    {0xadff, L"AFFS"},
    {0xef51, L"EXT2-OLD"},
    {0xef53, L"EXT2/3/4"},
    {0x11954, L"UFS"},
    {0x414a53, L"EFS"},
    {0x1021994, L"TMPFS"},
    {0x12fd16d, L"XIAFS"},
    {0x12ff7b4, L"XENIX"},
    {0x12ff7b5, L"SYSV4"},
    {0x12ff7b6, L"SYSV2"},
    {0x12ff7b7, L"COH"},
    {0x15013346, L"UDF"},
    {0x1badface, L"BFS"},
    {0x28cd3d45, L"CRAMFS"},
    {0x3153464a, L"JFS"},
    {0x42465331, L"BEFS"},
    {0x52654973, L"REISERFS"},
    {0x5346544e, L"NTFS"},
    {0x58465342, L"XFS"},
    {0x73757245, L"CODA"},
    {0x958458f6, L"HUGETLBFS"},
    {0xa501fcf5, L"VXFS"},
    {0xbeefdead, L"SNFS"},
    {0xf995e849, L"HPFS"},
    {0xff534d42, L"SMBFS"},
};

// Indexed directly by the eDriveType value in DriveTypeStr, so the 11 entries must keep the enum's
// order from eDriveUnknown (0) to eDriveAvidFos (10).
const wchar_t* const kDriveTexts[] = {L"",    L"HDD", L"CDROM", L"FDD",  L"USB",          L"FW",
                                      L"USB", L"NET", L"RAM",   L"TAPE", L"Fuse(AVIDFOS)"};

// sys keeps the converted byte path so callers can pass it on to statfs without converting again;
// false when either the conversion or stat fails.
bool StatWide(const std::wstring& path, std::string& sys, struct stat& info) {
    return detail::ToSysPath(path, sys) && stat(sys.c_str(), &info) == 0;
}

// Shared by GetTypeOfDrive and NetworkDrives; the match is exact and case-sensitive, so "NFS" or
// "nfs4" do not count.
bool IsNetworkType(const char* type) {
    return std::strcmp(type, "nfs") == 0 || std::strcmp(type, "smbfs") == 0 || std::strcmp(type, "cifs") == 0;
}

// Calls onEntry for every entry of a mount table until it answers false.
template <typename OnEntry>
void ScanTable(FILE* table, OnEntry onEntry) {
    // getmntent_r writes the entry's strings into buffer, so entry's pointers are valid only until
    // the next call; callbacks must copy anything they keep, as they do with assign and the wide
    // conversions.
    mntent entry;
    char buffer[4096];
    while (getmntent_r(table, &entry, buffer, sizeof buffer) != nullptr) {
        if (!onEntry(entry)) return;
    }
}

// An entry whose mount folder cannot be stat'ed never matches, so the scan simply moves on to the
// next entry.
bool OnDevice(const mntent& entry, dev_t device) {
    struct stat info;
    return stat(entry.mnt_dir, &info) == 0 && info.st_dev == device;
}

// unifyPath edits in place, hence the copy; the result has slashes and no added final "/".
std::wstring Unified(const std::wstring& path) {
    std::wstring copy(path);
    return Utilities::unifyPath(copy, false);
}

}  // namespace

VolumeInfoImpl::VolumeInfoImpl(const std::wstring& path) : mPath(Unified(path)), mDriveType(0) {
    // Computed first because FileSystemName needs the drive type to name FUSE mounts.
    mDriveType = GetTypeOfDrive(mPath);
    mFileSystem = L"UNKNOWN";
    std::string sys;
    struct stat info;
    // An unreachable path keeps "UNKNOWN" and an empty volume name; info.st_dev is needed for the
    // mtab match below.
    if (!StatWide(mPath, sys, info)) return;
    struct statfs fs;
    // A failing statfs leaves "UNKNOWN" but the mtab scan still runs and may fill mVolumeName.
    if (statfs(sys.c_str(), &fs) == 0) {
        mFileSystem = FileSystemName(static_cast<uint32_t>(fs.f_type), mDriveType);
    }
    // mVolumeName gets the device field of the first mtab entry on the same device, e.g.
    // "/dev/sda1" for a path on a root mount from that disk; it stays empty when none matches.
    detail::MountTable mtab = detail::OpenMountTable(detail::MtabPath());
    if (!mtab) return;
    ScanTable(mtab.get(), [&](const mntent& entry) {
        if (!OnDevice(entry, info.st_dev)) return true;
        mVolumeName = Utilities::convertNarrowToWideString(entry.mnt_fsname);
        return false;
    });
}

// type is handled as a 32-bit unsigned value, so table magics with the high bit set compare equal
// however f_type was declared.
std::wstring VolumeInfoImpl::FileSystemName(unsigned int type, long long driveType) {
    const uint32_t magic = static_cast<uint32_t>(type);
    // Every FUSE mount reports this same magic, so the drive type found in the mount table decides
    // the name instead of the table below.
    if (magic == kFuseMagic) {
        if (driveType == eDriveTape) return L"LTFS";
        if (driveType == eDriveAvidFos) return L"FUSE(AVIDFOS)";
        return L"FUSE (unknown)";
    }
    for (const auto& entry : kFileSystems) {
        if (entry.type == magic) return entry.name;
    }
    return L"UNKNOWN";
}

// Compares against the exact texts of kFileSystems, so renaming a table entry changes this answer.
bool VolumeInfoImpl::IsSupportingDMA() const {
    return mFileSystem == L"XFS" || mFileSystem == L"EXT2/3/4" || mFileSystem == L"SNFS";
}

// The path's device must appear in mtab. If it also appears in fstab, the mount is HDD or Net.
// Otherwise mtab's type and device name choose among the removable kinds. Example: device "ltfs"
// gives eDriveTape, and a device ending in a letter such as "/dev/cdrom" falls through to
// eDriveCDRom.
long long VolumeInfoImpl::GetTypeOfDrive(const std::wstring& path) {
    detail::MountTable fstab = detail::OpenMountTable(detail::FstabPath());
    detail::MountTable mtab = detail::OpenMountTable(detail::MtabPath());
    // If neither table opens, the answer is eDriveUnknown even for a path that exists.
    if (!fstab && !mtab) return eDriveUnknown;
    std::string sys;
    struct stat info;
    if (!StatWide(path, sys, info)) return eDriveUnknown;
    bool inFstab = false;
    // inFstab is rewritten for each entry and the scan stops at the first match, so it ends true
    // only when some fstab mount folder lies on the path's device.
    if (fstab) {
        ScanTable(fstab.get(), [&](const mntent& entry) {
            inFstab = OnDevice(entry, info.st_dev);
            return !inFstab;
        });
    }
    // fstab alone never classifies: the mounted type and device come only from mtab.
    if (!mtab) return eDriveUnknown;
    bool inMtab = false;
    std::string type, device;
    ScanTable(mtab.get(), [&](const mntent& entry) {
        if (!OnDevice(entry, info.st_dev)) return true;
        inMtab = true;
        // strnlen caps each copied field at 255 bytes; the copies must be made here because
        // entry's strings live in ScanTable's buffer.
        type.assign(entry.mnt_type, strnlen(entry.mnt_type, 255));
        device.assign(entry.mnt_fsname, strnlen(entry.mnt_fsname, 255));
        return false;
    });
    if (!inMtab) return eDriveUnknown;
    const bool network = IsNetworkType(type.c_str());
    // Order matters: the fstab test runs before the fuse, floppy, tape and digit checks, so any
    // mount listed in fstab is HDD or Net.
    if (inFstab) return network ? eDriveNet : eDriveHDD;
    if (network) return eDriveNet;
    if (type == "fuse.avidfos") return eDriveAvidFos;
    // compare(0, n, s) is 0 only when device starts with s; a device shorter than s compares
    // unequal.
    if (device.compare(0, 8, "/dev/fdd") == 0) return eDriveFloppy;
    if (device.compare(0, 4, "ltfs") == 0) return eDriveTape;
    // A device name ending in a digit, such as the partition "/dev/sdb1", counts as USB;
    // everything left over is taken as CD-ROM.
    if (!device.empty() && std::isdigit(static_cast<unsigned char>(device.back()))) return eDriveUSB;
    return eDriveCDRom;
}

// Re-reads statfs on each call, so the figure follows the disk; f_bavail counts blocks available
// to unprivileged users. Example: f_bsize 4096 and f_bavail 1000 give 4096000. Any failure gives
// 0, the same as a full disk.
unsigned long long VolumeInfoImpl::FreeBytes() const {
    std::string sys;
    struct stat info;
    struct statfs fs;
    if (!StatWide(mPath, sys, info) || statfs(sys.c_str(), &fs) != 0) return 0;
    // Widened before multiplying so the product is formed in 64 bits.
    return static_cast<unsigned long long>(fs.f_bsize) * fs.f_bavail;
}

unsigned long long VolumeInfoImpl::TotalBytes() const {
    std::string sys;
    struct stat info;
    struct statfs fs;
    if (!StatWide(mPath, sys, info) || statfs(sys.c_str(), &fs) != 0) return 0;
    return static_cast<unsigned long long>(fs.f_bsize) * fs.f_blocks;
}

// Returns the mount folder of the first mtab entry on the path's device, e.g. "/" for "/etc/hosts"
// when /etc is not a separate mount. Gives "" when the path cannot be stat'ed, when mtab cannot be
// opened or when no entry matches.
std::wstring VolumeInfoImpl::VolumePath(const std::wstring& path) {
    std::string sys;
    struct stat info;
    if (!StatWide(Unified(path), sys, info)) return std::wstring();
    detail::MountTable mtab = detail::OpenMountTable(detail::MtabPath());
    if (!mtab) return std::wstring();
    std::wstring result;
    ScanTable(mtab.get(), [&](const mntent& entry) {
        if (!OnDevice(entry, info.st_dev)) return true;
        // Mount folders are decoded as UTF-8, while device names elsewhere go through
        // convertNarrowToWideString.
        result = Utilities::convertUtf8ToWideString(std::string(entry.mnt_dir));
        return false;
    });
    return result;
}

// Keeps device names that start with "/", such as "/dev/sda1", in table order, skipping entries
// like "proc" whose device field is a plain word; a device mounted twice is listed twice.
std::list<std::wstring> VolumeInfoImpl::Volumes() {
    std::list<std::wstring> result;
    detail::MountTable mtab = detail::OpenMountTable(detail::MtabPath());
    if (!mtab) return result;
    ScanTable(mtab.get(), [&](const mntent& entry) {
        if (entry.mnt_fsname[0] == '/')
            result.push_back(Utilities::convertNarrowToWideString(entry.mnt_fsname));
        return true;
    });
    return result;
}

// Collects mount folders, not devices, of entries whose device starts with "/" or is exactly
// "ltfs".
std::list<std::wstring> VolumeInfoImpl::DeviceMountPoints() {
    std::list<std::wstring> result;
    detail::MountTable mtab = detail::OpenMountTable(detail::MtabPath());
    if (!mtab) return result;
    ScanTable(mtab.get(), [&](const mntent& entry) {
        if (entry.mnt_fsname[0] == '/' || std::strcmp(entry.mnt_fsname, "ltfs") == 0) {
            result.push_back(Utilities::convertUtf8ToWideString(std::string(entry.mnt_dir)));
        }
        return true;
    });
    return result;
}

// Keys are device names, e.g. "server:/export" for nfs; if a device is mounted twice, the later
// mtab entry's folder overwrites the earlier one.
std::map<std::wstring, std::wstring> VolumeInfoImpl::NetworkDrives() {
    std::map<std::wstring, std::wstring> result;
    detail::MountTable mtab = detail::OpenMountTable(detail::MtabPath());
    if (!mtab) return result;
    ScanTable(mtab.get(), [&](const mntent& entry) {
        if (IsNetworkType(entry.mnt_type)) {
            result[Utilities::convertNarrowToWideString(entry.mnt_fsname)] =
                Utilities::convertUtf8ToWideString(std::string(entry.mnt_dir));
        }
        return true;
    });
    return result;
}

std::vector<std::wstring> VolumeInfoImpl::FileSystemRoot() { return std::vector<std::wstring>(1, L"/"); }

std::wstring VolumeInfoImpl::VolumeDisplayName(const std::wstring& path) { return path; }

// The impl does all lookups now; mPath keeps the path as given, without unifying, for DriveTypeStr
// and SANSerialNum.
VolumeInfo::VolumeInfo(const std::wstring& path) : mpImpl(new VolumeInfoImpl(path)), mPath(path) {}
// Copying is deleted in the header, so each impl has one owner and is deleted once.
VolumeInfo::~VolumeInfo() { delete mpImpl; }

// Builds a whole VolumeInfoImpl, mount-table scans included, just to read the file-system name.
bool VolumeInfo::IsSupportingDMA(const std::wstring& path) { return VolumeInfoImpl(path).IsSupportingDMA(); }
// An empty path answers false without opening the mount tables.
bool VolumeInfo::IsTapeDrive(const std::wstring& path) {
    return !path.empty() && VolumeInfoImpl::GetTypeOfDrive(path) == eDriveTape;
}
std::vector<std::wstring> VolumeInfo::FileSystemRoot() { return VolumeInfoImpl::FileSystemRoot(); }
std::list<std::wstring> VolumeInfo::Volumes() { return VolumeInfoImpl::Volumes(); }
std::list<std::wstring> VolumeInfo::DeviceMountPoints() { return VolumeInfoImpl::DeviceMountPoints(); }

// mountPoint is a copy because unifyPath edits in place. Each mount point gets one final "/" and
// path is compared exactly, so "/mnt/usb/" matches a mount at "/mnt/usb" while "/mnt/usb" does
// not.
bool VolumeInfo::IsDeviceMountPoint(const std::wstring& path) {
    for (std::wstring mountPoint : DeviceMountPoints()) {
        if (Utilities::unifyPath(mountPoint, true) == path) return true;
    }
    return false;
}

std::map<std::wstring, std::wstring> VolumeInfo::NetworkDrives() { return VolumeInfoImpl::NetworkDrives(); }
std::wstring VolumeInfo::VolumePath(const std::wstring& path) { return VolumeInfoImpl::VolumePath(path); }
std::wstring VolumeInfo::VolumeDisplayName(const std::wstring& path) {
    return VolumeInfoImpl::VolumeDisplayName(path);
}

bool VolumeInfo::IsSupportingDMA() const { return mpImpl->IsSupportingDMA(); }
unsigned long long VolumeInfo::FreeBytes() const { return mpImpl->FreeBytes(); }
unsigned long long VolumeInfo::TotalBytes() const { return mpImpl->TotalBytes(); }
std::wstring VolumeInfo::FileSystem() const { return mpImpl->FileSystem(); }
std::wstring VolumeInfo::VolumeName() const { return mpImpl->VolumeName(); }

// The name is upper-cased first, so case does not matter; "SNFS" must match whole, while "CXFS"
// may appear anywhere in the name.
bool VolumeInfo::IsSAN() const {
    std::wstring upper = mpImpl->FileSystem();
    for (auto& c : upper) c = static_cast<wchar_t>(std::towupper(static_cast<wint_t>(c)));
    return upper == L"SNFS" || upper.find(L"CXFS") != std::wstring::npos;
}

// Recomputes the type from the raw constructor path rather than reading the impl's stored type;
// the range check keeps the kDriveTexts index within its 11 entries.
std::wstring VolumeInfo::DriveTypeStr() const {
    const long long type = VolumeInfoImpl::GetTypeOfDrive(mPath);
    if (type < 0 || type > eDriveAvidFos) return std::wstring();
    return kDriveTexts[type];
}

// These tests read the type stored at construction, so they do not see mounts that change
// afterwards.
bool VolumeInfo::IsDriveTypeUnknown() const { return mpImpl->DriveType() == eDriveUnknown; }
bool VolumeInfo::IsDriveTypeHDD() const { return mpImpl->DriveType() == eDriveHDD; }
bool VolumeInfo::IsDriveTypeCDRom() const { return mpImpl->DriveType() == eDriveCDRom; }
bool VolumeInfo::IsDriveTypeFloppy() const { return mpImpl->DriveType() == eDriveFloppy; }
bool VolumeInfo::IsDriveTypeUSB() const { return mpImpl->DriveType() == eDriveUSB; }
bool VolumeInfo::IsDriveTypeFirewire() const { return mpImpl->DriveType() == eDriveFirewire; }
bool VolumeInfo::IsDriveTypeRemovable() const { return mpImpl->DriveType() == eDriveRemovable; }
bool VolumeInfo::IsDriveTypeNet() const { return mpImpl->DriveType() == eDriveNet; }
bool VolumeInfo::IsDriveTypeRAMDisk() const { return mpImpl->DriveType() == eDriveRAMDisk; }
bool VolumeInfo::IsDriveTypeTape() const { return mpImpl->DriveType() == eDriveTape; }

}  // namespace lodestone

namespace lodestone {

// Only SNFS volumes have a serial; it is looked up by the mount folder of the path's volume.
std::wstring VolumeInfo::SANSerialNum() const {
    if (mpImpl->FileSystem() != L"SNFS") return std::wstring();
    return Snfs::SerialNum(VolumePath(mPath));
}

}  // namespace lodestone

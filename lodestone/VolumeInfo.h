#ifndef LODESTONE_VOLUMEINFO_H
#define LODESTONE_VOLUMEINFO_H

#include <list>
#include <map>
#include <string>
#include <vector>

namespace lodestone {

// Drive types of GetTypeOfDrive (5, 6 and 8 are never produced).
enum eDriveType {
    eDriveUnknown = 0,
    eDriveHDD = 1,
    eDriveCDRom = 2,
    eDriveFloppy = 3,
    eDriveUSB = 4,
    eDriveFirewire = 5,
    eDriveRemovable = 6,
    eDriveNet = 7,
    eDriveRAMDisk = 8,
    eDriveTape = 9,
    eDriveAvidFos = 10,
};

// Reads statfs and the mount tables (/etc/mtab, /etc/fstab) for one path.
// Nothing throws: unreadable paths and tables give "UNKNOWN", 0 or "".
class VolumeInfoImpl {
public:
    explicit VolumeInfoImpl(const std::wstring& path);

    bool IsSupportingDMA() const;  // "XFS", "EXT2/3/4" or "SNFS"
    static long long GetTypeOfDrive(const std::wstring& path);
    // The name of a statfs f_type; the FUSE magic splits by drive type.
    static std::wstring FileSystemName(unsigned int type, long long driveType);

    unsigned long long FreeBytes() const;
    unsigned long long TotalBytes() const;
    static std::wstring VolumePath(const std::wstring& path);
    static std::list<std::wstring> Volumes();
    static std::list<std::wstring> DeviceMountPoints();
    static std::map<std::wstring, std::wstring> NetworkDrives();  // device -> mount folder
    static std::vector<std::wstring> FileSystemRoot();
    static std::wstring VolumeDisplayName(const std::wstring& path);

    const std::wstring& FileSystem() const { return mFileSystem; }
    const std::wstring& VolumeName() const { return mVolumeName; }
    long long DriveType() const { return mDriveType; }

private:
    std::wstring mPath;
    std::wstring mVolumeName;
    std::wstring mFileSystem;
    long long mDriveType;
};

// The volume that holds a path: file system, drive type, device, sizes.
class VolumeInfo {
public:
    explicit VolumeInfo(const std::wstring& path);
    virtual ~VolumeInfo();
    VolumeInfo(const VolumeInfo&) = delete;
    VolumeInfo& operator=(const VolumeInfo&) = delete;

    static bool IsSupportingDMA(const std::wstring& path);
    static bool IsTapeDrive(const std::wstring& path);
    static std::vector<std::wstring> FileSystemRoot();
    static std::list<std::wstring> Volumes();
    static std::list<std::wstring> DeviceMountPoints();
    // path must end in "/" to match.
    static bool IsDeviceMountPoint(const std::wstring& path);
    static std::map<std::wstring, std::wstring> NetworkDrives();
    static std::wstring VolumePath(const std::wstring& path);
    static std::wstring VolumeDisplayName(const std::wstring& path);

    bool IsSupportingDMA() const;
    unsigned long long FreeBytes() const;
    unsigned long long TotalBytes() const;
    std::wstring FileSystem() const;
    std::wstring VolumeName() const;
    bool IsSAN() const;
    std::wstring SANSerialNum() const;
    std::wstring DriveTypeStr() const;

    bool IsDriveTypeUnknown() const;
    bool IsDriveTypeHDD() const;
    bool IsDriveTypeCDRom() const;
    bool IsDriveTypeFloppy() const;
    bool IsDriveTypeUSB() const;
    bool IsDriveTypeFirewire() const;
    bool IsDriveTypeRemovable() const;
    bool IsDriveTypeNet() const;
    bool IsDriveTypeRAMDisk() const;
    bool IsDriveTypeTape() const;

private:
    VolumeInfoImpl* mpImpl;
    std::wstring mPath;
};

}  // namespace lodestone

#endif

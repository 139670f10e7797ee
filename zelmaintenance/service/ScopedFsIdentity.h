#ifndef ZELMAINTENANCE_SERVICE_SCOPEDFSIDENTITY_H
#define ZELMAINTENANCE_SERVICE_SCOPEDFSIDENTITY_H

#include <sys/types.h>

#include <string>
#include <vector>

namespace zelmaintenance {

// The user who can change what `path` names: the owner of the first folder,
// link or file on the way from "/" that root does not own. Links owned by
// root are followed as the kernel would. Where a folder of root's lets
// others write to it (group or others write permission, the group not
// root's), what lies below it counts as nobody's (65534) unless its next
// step is owned by a user; a sticky folder keeps root's entries root's.
// 0 when only root can change any step (a path that ends early in root's
// folders included: nobody else can add the rest). A relative path is taken
// from the working folder.
uid_t PathController(const std::string& path);

// Gives the calling thread, and only it, the file-system identity of `uid`
// while the object lives: fsuid, fsgid (the user's primary group) and the
// user's supplementary groups, so that every open, listing and stat on the
// way is checked by the kernel as if that user made it, links included. An
// unknown uid gets the group 65534 and no supplementary groups. uid 0 changes
// nothing. The previous identity comes back on destruction, exceptions
// included. Throws std::runtime_error when the identity cannot be taken
// (nothing is changed then).
//
// The supplementary groups are set with the raw per-thread system call:
// glibc's setgroups() would change every thread of the process.
class ScopedFsIdentity {
public:
    explicit ScopedFsIdentity(uid_t uid);
    ~ScopedFsIdentity();

    ScopedFsIdentity(const ScopedFsIdentity&) = delete;
    ScopedFsIdentity& operator=(const ScopedFsIdentity&) = delete;

private:
    void Restore();

    bool mActive = false;
    bool mWasDumpable = false;
    uid_t mOldUid = 0;
    gid_t mOldGid = 0;
    std::vector<gid_t> mOldGroups;
};

}  // namespace zelmaintenance

#endif

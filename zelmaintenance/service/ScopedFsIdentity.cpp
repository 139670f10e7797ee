#include "zelmaintenance/service/ScopedFsIdentity.h"

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <limits.h>
#include <pwd.h>
#include <string.h>
#include <sys/fsuid.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <deque>
#include <stdexcept>

#include "lodestone/UniqueFd.h"

namespace zelmaintenance {

namespace {

// The overflow id: what a user or group nobody knows stands for.
const uid_t kNobody = 65534;
// As many links as the kernel follows in one path.
const int kMaxLinks = 40;

void SplitInto(const std::string& path, std::deque<std::string>& parts, bool front) {
    std::deque<std::string> pieces;
    size_t start = 0;
    while (start <= path.size()) {
        const size_t end = path.find('/', start);
        const std::string piece = path.substr(start, end == std::string::npos ? end : end - start);
        if (!piece.empty() && piece != ".") pieces.push_back(piece);
        if (end == std::string::npos) break;
        start = end + 1;
    }
    if (front)
        parts.insert(parts.begin(), pieces.begin(), pieces.end());
    else
        parts.insert(parts.end(), pieces.begin(), pieces.end());
}

// Whether users other than root can add entries to a folder, and whether
// they can also rename or remove root's entries in it (no sticky bit).
struct FolderAccess {
    bool othersAdd;
    bool othersReplace;
};

FolderAccess AccessOf(const struct stat& st) {
    const bool add = (st.st_mode & S_IWOTH) || ((st.st_mode & S_IWGRP) && st.st_gid != 0);
    return {add, add && !(st.st_mode & S_ISVTX)};
}

int OpenRoot() { return ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC); }

// Primary group and group list of `uid`; false for an unknown uid.
bool LookUpUser(uid_t uid, gid_t& gid, std::vector<gid_t>& groups) {
    std::vector<char> buffer(16384);
    struct passwd entry;
    struct passwd* found = nullptr;
    int rc;
    while ((rc = ::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found)) == ERANGE &&
           buffer.size() < (1u << 20))
        buffer.resize(buffer.size() * 2);
    if (rc != 0 || !found) return false;
    gid = entry.pw_gid;
    int count = 32;
    for (int attempt = 0; attempt < 8; ++attempt) {
        groups.resize(static_cast<size_t>(count));
        const int previous = count;
        if (::getgrouplist(entry.pw_name, gid, groups.data(), &count) >= 0) {
            groups.resize(static_cast<size_t>(count));
            return true;
        }
        if (count <= previous) count = previous * 2;
    }
    groups.assign(1, gid);  // the list would not settle: the primary group alone
    return true;
}

int SetThreadGroups(const std::vector<gid_t>& groups) {
    return static_cast<int>(::syscall(SYS_setgroups, groups.size(), groups.data()));
}

std::string ErrnoText(int error) {
    char buffer[256];
    return std::string(strerror_r(error, buffer, sizeof buffer));
}

}  // namespace

uid_t PathController(const std::string& path) {
    std::deque<std::string> parts;
    if (path.empty() || path[0] != '/') {
        char cwd[PATH_MAX];
        if (!::getcwd(cwd, sizeof cwd)) return kNobody;
        SplitInto(cwd, parts, false);
    }
    SplitInto(path, parts, false);

    lodestone::UniqueFd folder(OpenRoot());
    struct stat st;
    if (folder.Get() < 0 || ::fstat(folder.Get(), &st) != 0) return kNobody;
    FolderAccess access = AccessOf(st);
    int links = 0;
    while (!parts.empty()) {
        const std::string part = parts.front();
        parts.pop_front();
        lodestone::UniqueFd next(::openat(folder.Get(), part.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        // Missing: whoever can add to the folder could make it.
        if (next.Get() < 0) return errno == ENOENT && !access.othersAdd ? 0 : kNobody;
        if (::fstat(next.Get(), &st) != 0) return kNobody;
        if (st.st_uid != 0) return st.st_uid;
        // Root's entry, but others can put one of their own in its place.
        if (access.othersReplace) return kNobody;
        if (S_ISLNK(st.st_mode)) {
            if (++links > kMaxLinks) return 0;  // no open gets through either
            char target[PATH_MAX];
            const ssize_t n = ::readlinkat(next.Get(), "", target, sizeof target);
            if (n <= 0 || static_cast<size_t>(n) >= sizeof target) return 0;
            const std::string text(target, static_cast<size_t>(n));
            SplitInto(text, parts, true);
            if (text[0] == '/') {
                folder.Reset(OpenRoot());
                if (folder.Get() < 0 || ::fstat(folder.Get(), &st) != 0) return kNobody;
                access = AccessOf(st);
            }
            continue;
        }
        if (!S_ISDIR(st.st_mode)) return 0;  // nothing lies below a file
        folder.Reset(next.Release());
        access = AccessOf(st);
    }
    return 0;
}

ScopedFsIdentity::ScopedFsIdentity(uid_t uid) {
    if (uid == 0) return;
    gid_t gid = kNobody;
    std::vector<gid_t> groups;
    if (!LookUpUser(uid, gid, groups)) groups.clear();

    mOldUid = static_cast<uid_t>(::setfsuid(static_cast<uid_t>(-1)));
    mOldGid = static_cast<gid_t>(::setfsgid(static_cast<gid_t>(-1)));
    const int count = ::getgroups(0, nullptr);
    if (count < 0) throw std::runtime_error("could not read the groups: " + ErrnoText(errno));
    mOldGroups.resize(static_cast<size_t>(count));
    if (::getgroups(count, mOldGroups.data()) != count)
        throw std::runtime_error("could not read the groups: " + ErrnoText(errno));
    mWasDumpable = ::prctl(PR_GET_DUMPABLE) == 1;

    if (SetThreadGroups(groups) != 0)
        throw std::runtime_error("could not take the groups of user " + std::to_string(uid) + ": " +
                                 ErrnoText(errno));
    mActive = true;
    // setfsuid/setfsgid report no error: asking again tells whether they took.
    ::setfsgid(gid);
    ::setfsuid(uid);
    if (static_cast<gid_t>(::setfsgid(static_cast<gid_t>(-1))) != gid ||
        static_cast<uid_t>(::setfsuid(static_cast<uid_t>(-1))) != uid) {
        Restore();
        throw std::runtime_error("could not take the identity of user " + std::to_string(uid) + ".");
    }
}

ScopedFsIdentity::~ScopedFsIdentity() {
    if (mActive) Restore();
}

void ScopedFsIdentity::Restore() {
    mActive = false;
    // fsuid first: going back to root gives back the file capabilities.
    ::setfsuid(mOldUid);
    ::setfsgid(mOldGid);
    SetThreadGroups(mOldGroups);
    // A changed fsuid makes the kernel mark the process not dumpable; give
    // the service its core dumps back. No other user can trace it either way.
    if (mWasDumpable) ::prctl(PR_SET_DUMPABLE, 1);
}

}  // namespace zelmaintenance

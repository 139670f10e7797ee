#include "zelmaintenance/service/InstanceLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace zelmaintenance {

namespace {

std::string ErrorText(int error) {
    char buffer[256];
    // GNU strerror_r: the text may or may not be in buffer.
    return strerror_r(error, buffer, sizeof(buffer));
}

}  // namespace

const char InstanceLock::kDefaultPath[] = "/run/caretakerd.lock";

InstanceLock::InstanceLock(const std::string& path) : mPath(path) {
    // No link is followed: the lock must not truncate some other file.
    mFd = ::open(mPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (mFd < 0) {
        mError = ErrorText(errno);
        return;
    }
    if (::flock(mFd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        if (error == EWOULDBLOCK) {
            mState = eState::eHeldByOther;
            char text[32] = {};
            if (::pread(mFd, text, sizeof(text) - 1, 0) > 0) mHolder = static_cast<pid_t>(std::atol(text));
        } else {
            mError = ErrorText(error);
        }
        ::close(mFd);
        mFd = -1;
        return;
    }
    mState = eState::eAcquired;
    // The holder's process id, for the message of a second start.
    const std::string pid = std::to_string(::getpid()) + "\n";
    const bool written = ::ftruncate(mFd, 0) == 0 && ::pwrite(mFd, pid.data(), pid.size(), 0) > 0;
    (void)written;  // only informative: the lock itself holds
}

InstanceLock::~InstanceLock() {
    if (mFd >= 0) ::close(mFd);
}

}  // namespace zelmaintenance

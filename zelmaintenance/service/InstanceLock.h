#ifndef ZELMAINTENANCE_SERVICE_INSTANCELOCK_H
#define ZELMAINTENANCE_SERVICE_INSTANCELOCK_H

// One running service per machine: an exclusive flock on a lock file, held
// for as long as the object (normally the process) lives. A second start that
// finds it held must touch nothing: the running one's temporary archives and
// unfinished collections look exactly like an earlier run's leftovers.

#include <sys/types.h>

#include <string>

namespace zelmaintenance {

class InstanceLock {
public:
    // The service's lock file.
    static const char kDefaultPath[];

    enum class eState { eAcquired, eHeldByOther, eFailed };

    // Tries once, without waiting. The descriptor is close-on-exec.
    explicit InstanceLock(const std::string& path = kDefaultPath);
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    eState State() const { return mState; }
    const std::string& Path() const { return mPath; }
    // eHeldByOther: the process id the holder wrote into the file (0 when
    // unknown). eFailed: why the lock could not be taken.
    pid_t Holder() const { return mHolder; }
    const std::string& Error() const { return mError; }

private:
    std::string mPath;
    int mFd = -1;
    eState mState = eState::eFailed;
    pid_t mHolder = 0;
    std::string mError;
};

}  // namespace zelmaintenance

#endif

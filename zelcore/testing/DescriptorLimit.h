#ifndef ZELCORE_TESTING_DESCRIPTORLIMIT_H
#define ZELCORE_TESTING_DESCRIPTORLIMIT_H

// Test helper: lowers the process's descriptor limit so that only `spare`
// more descriptors can be opened (root included), and restores it when the
// object goes. The limit is process-wide: use it while no other thread opens
// files.

#include <sys/resource.h>
#include <unistd.h>

namespace ZelCore {
namespace testing {

class ScopedDescriptorLimit {
public:
    explicit ScopedDescriptorLimit(int spare) : mOk(getrlimit(RLIMIT_NOFILE, &mSaved) == 0) {
        // The lowest free number: every number from it up is free too, as
        // long as nothing above it is open.
        const int lowest = dup(0);
        if (lowest < 0) mOk = false;
        if (!mOk) return;
        close(lowest);
        struct rlimit tight = mSaved;
        tight.rlim_cur = static_cast<rlim_t>(lowest + spare);
        mOk = setrlimit(RLIMIT_NOFILE, &tight) == 0;
    }
    ~ScopedDescriptorLimit() {
        if (mOk) setrlimit(RLIMIT_NOFILE, &mSaved);
    }
    ScopedDescriptorLimit(const ScopedDescriptorLimit&) = delete;
    ScopedDescriptorLimit& operator=(const ScopedDescriptorLimit&) = delete;

    bool Ok() const { return mOk; }

private:
    struct rlimit mSaved;
    bool mOk;
};

}  // namespace testing
}  // namespace ZelCore

#endif

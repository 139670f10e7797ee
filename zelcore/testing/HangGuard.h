#pragma once

// Turns a hang into a test failure: if the guarded stretch does not end
// within the limit, the process reports what hung and exits with 1, which
// the test runner counts as a failure instead of waiting for its own time-out.

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

namespace ZelCore {
namespace testing {

class HangGuard {
public:
    HangGuard(std::chrono::milliseconds limit, std::string what)
        : mWhat(std::move(what)), mWatcher([this, limit] { Watch(limit); }) {}

    ~HangGuard() {
        {
            std::lock_guard<std::mutex> lock(mMutex);
            mDone = true;
        }
        mCondition.notify_one();
        mWatcher.join();
    }

    HangGuard(const HangGuard&) = delete;
    HangGuard& operator=(const HangGuard&) = delete;

private:
    void Watch(std::chrono::milliseconds limit) {
        std::unique_lock<std::mutex> lock(mMutex);
        if (mCondition.wait_for(lock, limit, [this] { return mDone; })) return;
        std::fprintf(stderr, "FAILED: %s (still running after %lld ms)\n", mWhat.c_str(),
                     static_cast<long long>(limit.count()));
        std::fflush(stderr);
        std::_Exit(1);
    }

    const std::string mWhat;
    std::mutex mMutex;
    std::condition_variable mCondition;
    bool mDone = false;
    std::thread mWatcher;  // last: starts once the members above exist
};

}  // namespace testing
}  // namespace ZelCore

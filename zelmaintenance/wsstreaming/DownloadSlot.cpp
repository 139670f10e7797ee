#include "zelmaintenance/wsstreaming/DownloadSlot.h"

#include <condition_variable>
#include <mutex>

namespace zelwsstreaming {

namespace {

std::mutex gMutex;
std::condition_variable gFreed;
int gInUse = 0;
int gLimit = DownloadSlot::kDefaultLimit;
std::chrono::milliseconds gWait = std::chrono::seconds(DownloadSlot::kDefaultWaitSeconds);

}  // namespace

bool DownloadSlot::Acquire() {
    if (mHeld) return true;
    std::unique_lock<std::mutex> lock(gMutex);
    if (!gFreed.wait_for(lock, gWait, [] { return gInUse < gLimit; })) return false;
    ++gInUse;
    mHeld = true;
    return true;
}

void DownloadSlot::Release() {
    if (!mHeld) return;
    {
        std::lock_guard<std::mutex> lock(gMutex);
        --gInUse;
    }
    mHeld = false;
    gFreed.notify_one();
}

int DownloadSlot::InUse() {
    std::lock_guard<std::mutex> lock(gMutex);
    return gInUse;
}

void DownloadSlot::SetLimit(int limit) {
    {
        std::lock_guard<std::mutex> lock(gMutex);
        gLimit = limit;
    }
    gFreed.notify_all();
}

void DownloadSlot::SetWait(std::chrono::milliseconds wait) {
    std::lock_guard<std::mutex> lock(gMutex);
    gWait = wait;
}

}  // namespace zelwsstreaming

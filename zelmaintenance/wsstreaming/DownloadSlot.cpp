/*
 * Counts download places process-wide under one mutex. Acquire waits on gFreed until both the
 * total and the caller's address are under their bounds, then counts the place in both. Release
 * undoes both counts and wakes every waiter. SetLimit and SetShare wake waiters too, since a
 * raised bound may admit them, while SetWait only changes how long later Acquire calls wait.
 */
#include "zelmaintenance/wsstreaming/DownloadSlot.h"

#include <condition_variable>
#include <map>
#include <mutex>

namespace zelwsstreaming {

namespace {

std::mutex gMutex;
std::condition_variable gFreed;
int gInUse = 0;
// Places held per address (only addresses that hold some).
std::map<std::string, int> gByAddress;
int gLimit = DownloadSlot::kDefaultLimit;
int gShare = DownloadSlot::kDefaultShare;
std::chrono::milliseconds gWait = std::chrono::seconds(DownloadSlot::kDefaultWaitSeconds);

int HeldBy(const std::string& clientAddress) {
    auto it = gByAddress.find(clientAddress);
    return it == gByAddress.end() ? 0 : it->second;
}

}  // namespace

bool DownloadSlot::Acquire(const std::string& clientAddress) {
    // A second Acquire on a slot that already holds a place takes no further place.
    if (mHeld) return true;
    std::unique_lock<std::mutex> lock(gMutex);
    // The predicate's value when the time-out passes decides the result. With 16 places and a
    // share of 4, an address holding 4 waits even while 12 places are free.
    const bool free =
        gFreed.wait_for(lock, gWait, [&] { return gInUse < gLimit && HeldBy(clientAddress) < gShare; });
    if (!free) return false;
    ++gInUse;
    ++gByAddress[clientAddress];
    mClientAddress = clientAddress;
    mHeld = true;
    return true;
}

void DownloadSlot::Release() {
    if (!mHeld) return;
    {
        std::lock_guard<std::mutex> lock(gMutex);
        --gInUse;
        auto it = gByAddress.find(mClientAddress);
        // Erasing at zero keeps the map to addresses that hold places, and HeldBy then reports 0
        // for the others.
        if (it != gByAddress.end() && --it->second <= 0) gByAddress.erase(it);
    }
    mHeld = false;
    // Waiters wait for different addresses: each looks whether the place suits it.
    gFreed.notify_all();
}

int DownloadSlot::InUse() {
    std::lock_guard<std::mutex> lock(gMutex);
    return gInUse;
}

int DownloadSlot::InUse(const std::string& clientAddress) {
    std::lock_guard<std::mutex> lock(gMutex);
    return HeldBy(clientAddress);
}

void DownloadSlot::SetLimit(int limit) {
    {
        std::lock_guard<std::mutex> lock(gMutex);
        gLimit = limit;
    }
    gFreed.notify_all();
}

void DownloadSlot::SetShare(int share) {
    {
        std::lock_guard<std::mutex> lock(gMutex);
        gShare = share;
    }
    gFreed.notify_all();
}

void DownloadSlot::SetWait(std::chrono::milliseconds wait) {
    std::lock_guard<std::mutex> lock(gMutex);
    gWait = wait;
}

}  // namespace zelwsstreaming

#ifndef ZELMAINTENANCE_DOWNLOADSLOT_H
#define ZELMAINTENANCE_DOWNLOADSLOT_H

// One of the few places for a DIME download running at once. A download
// holds read-ahead blocks, a sending thread and a large socket buffer for as
// long as its client takes to receive it, so only so many run together; the
// others wait for a place, bounded.
//
// Each client address gets a share of the places: a client that never reads
// (or reads slowly) holds its places for as long as the send time-out, and
// without a share one address could keep every other client waiting. With
// 16 places and a share of 4, at least four addresses download at once, and
// a technician can still fetch a few collections side by side. A download
// beyond its address's share waits like any other.

#include <chrono>
#include <string>

namespace zelwsstreaming {

class DownloadSlot {
public:
    static constexpr int kDefaultLimit = 16;
    static constexpr int kDefaultShare = 4;
    static constexpr int kDefaultWaitSeconds = 60;

    DownloadSlot() = default;
    ~DownloadSlot() { Release(); }
    DownloadSlot(const DownloadSlot&) = delete;
    DownloadSlot& operator=(const DownloadSlot&) = delete;

    // Takes a place for a download to `clientAddress`, waiting up to the
    // configured time for one within the limit and the address's share to
    // come free. Returns false when none did. Thread-safe.
    bool Acquire(const std::string& clientAddress);
    void Release();
    bool Held() const { return mHeld; }

    // Places taken right now, process-wide, and by one address.
    static int InUse();
    static int InUse(const std::string& clientAddress);
    // Process-wide settings (tests lower them).
    static void SetLimit(int limit);
    static void SetShare(int share);
    static void SetWait(std::chrono::milliseconds wait);

private:
    bool mHeld = false;
    std::string mClientAddress;
};

}  // namespace zelwsstreaming

#endif

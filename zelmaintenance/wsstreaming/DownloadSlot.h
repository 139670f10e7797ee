#ifndef ZELMAINTENANCE_DOWNLOADSLOT_H
#define ZELMAINTENANCE_DOWNLOADSLOT_H

// One of the few places for a DIME download running at once. A download
// holds read-ahead blocks, a sending thread and a large socket buffer for as
// long as its client takes to receive it, so only so many run together; the
// others wait for a place, bounded.

#include <chrono>

namespace zelwsstreaming {

class DownloadSlot {
public:
    static constexpr int kDefaultLimit = 16;
    static constexpr int kDefaultWaitSeconds = 60;

    DownloadSlot() = default;
    ~DownloadSlot() { Release(); }
    DownloadSlot(const DownloadSlot&) = delete;
    DownloadSlot& operator=(const DownloadSlot&) = delete;

    // Takes a place, waiting up to the configured time for one to come free.
    // Returns false when none did. Thread-safe.
    bool Acquire();
    void Release();
    bool Held() const { return mHeld; }

    // Places taken right now, process-wide.
    static int InUse();
    // Process-wide settings (tests lower them).
    static void SetLimit(int limit);
    static void SetWait(std::chrono::milliseconds wait);

private:
    bool mHeld = false;
};

}  // namespace zelwsstreaming

#endif

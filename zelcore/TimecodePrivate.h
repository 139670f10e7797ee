// State of a Timecode. Internal to the timecode library and its tests.
#ifndef ZELCORE_TIMECODEPRIVATE_H_
#define ZELCORE_TIMECODEPRIVATE_H_

namespace ZelCore {

class Timecode;

class TimecodePrivate {
public:
    virtual ~TimecodePrivate() = default;

    // Compares the offsets (hours, minutes, seconds, frames in that order):
    // -1 when this one is earlier than other's, 1 when later, 0 when equal.
    int Compare(const Timecode& other) const;

    int mFrameRate = 25000;  // milli-fps, kept within 1000-1000000
    bool mDrop = false;
    long long mFrame = 0;  // kept at 0 or above
    int mOffsetHours = 0;
    int mOffsetMinutes = 0;
    int mOffsetSeconds = 0;
    int mOffsetFrames = 0;
    bool mCompatibility = true;
    bool mCutted = true;
};

}  // namespace ZelCore

#endif  // ZELCORE_TIMECODEPRIVATE_H_

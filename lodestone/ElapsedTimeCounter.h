#ifndef LODESTONE_ELAPSEDTIMECOUNTER_H
#define LODESTONE_ELAPSEDTIMECOUNTER_H

#include <string>

struct timeval;

namespace lodestone {

class ElapsedTimeCounter;

// A count of microseconds with conversions into larger units (truncated
// totals, not remainders) and into text. A plain value.
class ElapsedTimeSnapshot {
public:
    ElapsedTimeSnapshot();
    ElapsedTimeSnapshot(unsigned long long microseconds);
    ElapsedTimeSnapshot(const ElapsedTimeSnapshot& other);
    ElapsedTimeSnapshot(const ElapsedTimeCounter& counter);
    ElapsedTimeSnapshot& operator=(const ElapsedTimeSnapshot& other) = default;

    // Both change the left operand and return it (unsigned, wrapping).
    ElapsedTimeSnapshot& operator+(const ElapsedTimeSnapshot& other);
    ElapsedTimeSnapshot& operator-(const ElapsedTimeSnapshot& other);

    unsigned long long microseconds() const;
    unsigned long long milliseconds() const;
    unsigned long long seconds() const;
    unsigned long long minutes() const;
    unsigned long long hours() const;
    double rawMilliseconds() const;
    double rawSeconds() const;

    std::string microsecondsString() const;  // "1 microsecond", "5 microseconds"
    std::string millisecondsString() const;
    std::string secondsString() const;
    std::string timeString() const;          // "H:MM:SS", hours neither padded nor wrapped
    std::string detailedTimeString() const;  // "H:MM:SS.mmm"
    std::string autoString() const;          // the smallest fitting form of the above

private:
    unsigned long long mMicroseconds;
};

class ElapsedTimeCounterImpl {
public:
    ElapsedTimeCounterImpl();
    void restartTimer();
    unsigned long long currentlyElapsedMicroseconds() const;

private:
    long long mStartSeconds;
    long long mStartMicroseconds;
};

// Wall-clock time since construction or the last restart, in microseconds. A
// clock set back in between gives a very large count. Belongs to one owner.
class ElapsedTimeCounter {
public:
    ElapsedTimeCounter();
    ~ElapsedTimeCounter();
    ElapsedTimeCounter(const ElapsedTimeCounter&) = delete;
    ElapsedTimeCounter& operator=(const ElapsedTimeCounter&) = delete;

    void restartTimer();
    ElapsedTimeSnapshot elapsedTime() const;
    ElapsedTimeSnapshot elapsedTimeRestart();

private:
    ElapsedTimeCounterImpl* mpImpl;
};

namespace testing {
// Replaces the clock the counters read (gettimeofday by default) and returns
// the previous one; null restores the default. For tests only.
using ClockFunction = int (*)(struct timeval*);
ClockFunction SetClockForTests(ClockFunction clock);
}  // namespace testing

}  // namespace lodestone

#endif

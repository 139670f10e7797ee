/*
 * Measures wall-clock time. ElapsedTimeCounter keeps a start point in its impl, read from a
 * swappable clock, and hands out ElapsedTimeSnapshot values holding the microseconds since then. A
 * snapshot converts that count into truncated units and into text. All counters share one global
 * clock pointer, which tests replace through SetClockForTests.
 */
#include "lodestone/ElapsedTimeCounter.h"

#include <sys/time.h>

#include <atomic>
#include <iomanip>
#include <sstream>

namespace lodestone {

namespace {

int SystemClock(struct timeval* now) { return gettimeofday(now, nullptr); }

// Atomic, so a test can swap the clock while other threads read it. Each reading loads the pointer
// afresh.
std::atomic<testing::ClockFunction> gClock{&SystemClock};

int ReadClock(struct timeval* now) { return gClock.load()(now); }

// Plural for every count except 1, so 0 gives "0 microseconds".
std::string CountText(unsigned long long count, const char* unit) {
    std::ostringstream out;
    out << count << ' ' << unit;
    if (count != 1) out << 's';
    return out.str();
}

}  // namespace

namespace testing {
// A null clock installs SystemClock, so the stored pointer is never null. The returned previous
// clock can therefore be passed back to restore it.
ClockFunction SetClockForTests(ClockFunction clock) { return gClock.exchange(clock ? clock : &SystemClock); }
}  // namespace testing

ElapsedTimeCounterImpl::ElapsedTimeCounterImpl() : mStartSeconds(0), mStartMicroseconds(0) { restartTimer(); }

void ElapsedTimeCounterImpl::restartTimer() {
    struct timeval now;
    // When the clock fails, the old start point stays.
    if (ReadClock(&now) != 0) return;
    mStartSeconds = now.tv_sec;
    mStartMicroseconds = now.tv_usec;
}

// Unsigned arithmetic whose wrap cancels out. With a start of 10 s 900000 us and now 12 s 100000
// us, the result is 2000000 + 100000 - 900000 = 1200000. A failed clock read gives 0.
unsigned long long ElapsedTimeCounterImpl::currentlyElapsedMicroseconds() const {
    struct timeval now;
    if (ReadClock(&now) != 0) return 0;
    return static_cast<unsigned long long>(now.tv_sec - mStartSeconds) * 1000000ULL +
           static_cast<unsigned long long>(now.tv_usec) - static_cast<unsigned long long>(mStartMicroseconds);
}

ElapsedTimeCounter::ElapsedTimeCounter() : mpImpl(new ElapsedTimeCounterImpl) {}

ElapsedTimeCounter::~ElapsedTimeCounter() { delete mpImpl; }

void ElapsedTimeCounter::restartTimer() { mpImpl->restartTimer(); }

ElapsedTimeSnapshot ElapsedTimeCounter::elapsedTime() const {
    return ElapsedTimeSnapshot(mpImpl->currentlyElapsedMicroseconds());
}

// The count is read before the restart, so the short gap between the two clock readings belongs to
// neither interval.
ElapsedTimeSnapshot ElapsedTimeCounter::elapsedTimeRestart() {
    ElapsedTimeSnapshot snapshot(mpImpl->currentlyElapsedMicroseconds());
    mpImpl->restartTimer();
    return snapshot;
}

ElapsedTimeSnapshot::ElapsedTimeSnapshot() : mMicroseconds(0) {}
ElapsedTimeSnapshot::ElapsedTimeSnapshot(unsigned long long microseconds) : mMicroseconds(microseconds) {}
ElapsedTimeSnapshot::ElapsedTimeSnapshot(const ElapsedTimeSnapshot& other)
    : mMicroseconds(other.mMicroseconds) {}
ElapsedTimeSnapshot::ElapsedTimeSnapshot(const ElapsedTimeCounter& counter)
    : mMicroseconds(counter.elapsedTime().microseconds()) {}

ElapsedTimeSnapshot& ElapsedTimeSnapshot::operator+(const ElapsedTimeSnapshot& other) {
    mMicroseconds += other.mMicroseconds;
    return *this;
}

ElapsedTimeSnapshot& ElapsedTimeSnapshot::operator-(const ElapsedTimeSnapshot& other) {
    mMicroseconds -= other.mMicroseconds;
    return *this;
}

unsigned long long ElapsedTimeSnapshot::microseconds() const { return mMicroseconds; }
// Each unit is the truncated total, not a remainder: 61500000 microseconds give 61500 milliseconds
// and 61 seconds.
unsigned long long ElapsedTimeSnapshot::milliseconds() const {
    return static_cast<unsigned long long>(static_cast<double>(mMicroseconds) / 1000.0);
}
unsigned long long ElapsedTimeSnapshot::seconds() const {
    return static_cast<unsigned long long>(static_cast<double>(mMicroseconds) / 1000000.0);
}
unsigned long long ElapsedTimeSnapshot::minutes() const {
    return static_cast<unsigned long long>(static_cast<double>(mMicroseconds) / 60000000.0);
}
unsigned long long ElapsedTimeSnapshot::hours() const {
    return static_cast<unsigned long long>(static_cast<double>(mMicroseconds) / 3600000000.0);
}
double ElapsedTimeSnapshot::rawMilliseconds() const { return static_cast<double>(mMicroseconds) / 1000.0; }
double ElapsedTimeSnapshot::rawSeconds() const { return static_cast<double>(mMicroseconds) / 1000000.0; }

std::string ElapsedTimeSnapshot::microsecondsString() const {
    return CountText(mMicroseconds, "microsecond");
}
std::string ElapsedTimeSnapshot::millisecondsString() const {
    return CountText(milliseconds(), "millisecond");
}
std::string ElapsedTimeSnapshot::secondsString() const { return CountText(seconds(), "second"); }

// Minutes and seconds are taken modulo 60 for their fields, while hours keep the whole count. For
// example, 90000000000 us (25 h) gives "25:00:00".
std::string ElapsedTimeSnapshot::timeString() const {
    std::ostringstream out;
    out << hours() << ':' << std::setfill('0') << std::setw(2) << (minutes() % 60) << ':' << std::setw(2)
        << (seconds() % 60);
    return out.str();
}

std::string ElapsedTimeSnapshot::detailedTimeString() const {
    std::ostringstream out;
    // For example, 61500000 us gives "0:01:01.500".
    out << timeString() << '.' << std::setfill('0') << std::setw(3) << (milliseconds() % 1000);
    return out.str();
}

// Under 1000 us gives microseconds, under 1 s milliseconds, under 60 s whole seconds, and anything
// longer H:MM:SS. For example, 61500000 us gives "0:01:01".
std::string ElapsedTimeSnapshot::autoString() const {
    const unsigned long long ms = milliseconds();
    if (ms == 0) return microsecondsString();
    if (ms <= 999) return millisecondsString();
    if (seconds() < 60) return secondsString();
    return timeString();
}

}  // namespace lodestone

/*
 * Tests ElapsedTimeSnapshot's text forms and unit getters against fixed microsecond counts, and
 * checks its operators. ElapsedTimeCounter is tested through a replaceable clock function:
 * FakeClock returns the global gFake, FailingClock reports an error, and the previous clock is
 * restored at the end. One real sleep checks the default clock. A last case checks that
 * Exception::Generic's text reaches what() through std::runtime_error.
 */
#include "lodestone/ElapsedTimeCounter.h"
#include "lodestone/Exception.h"

#include <gtest/gtest.h>
#include <sys/time.h>
#include <unistd.h>

using lodestone::ElapsedTimeSnapshot;

namespace {

// One count in microseconds and the six strings expected for it, each compared with the matching
// getter.
struct TextCase {
    unsigned long long us;
    const char* micro;
    const char* milli;
    const char* sec;
    const char* time;
    const char* detailed;
    const char* autoText;
};

TEST(ElapsedTimeSnapshot, Texts) {
    // The cases cover singular versus plural at 1, truncation (1500 us gives "1 millisecond"), and
    // autoString's switch from seconds to h:mm:ss at 60 s. Hours do not wrap: 3723004000 us is
    // 3723 s and 4 ms, so "1:02:03.004", and 360000000000 us gives "100:00:00".
    const TextCase cases[] = {
        {0, "0 microseconds", "0 milliseconds", "0 seconds", "0:00:00", "0:00:00.000", "0 microseconds"},
        {1, "1 microsecond", "0 milliseconds", "0 seconds", "0:00:00", "0:00:00.000", "1 microsecond"},
        {1500, "1500 microseconds", "1 millisecond", "0 seconds", "0:00:00", "0:00:00.001", "1 millisecond"},
        {999999, "999999 microseconds", "999 milliseconds", "0 seconds", "0:00:00", "0:00:00.999",
         "999 milliseconds"},
        {1000000, "1000000 microseconds", "1000 milliseconds", "1 second", "0:00:01", "0:00:01.000",
         "1 second"},
        {59999999, "59999999 microseconds", "59999 milliseconds", "59 seconds", "0:00:59", "0:00:59.999",
         "59 seconds"},
        {60000000, "60000000 microseconds", "60000 milliseconds", "60 seconds", "0:01:00", "0:01:00.000",
         "0:01:00"},
        {3723004000ULL, "3723004000 microseconds", "3723004 milliseconds", "3723 seconds", "1:02:03",
         "1:02:03.004", "1:02:03"},
        {360000000000ULL, "360000000000 microseconds", "360000000 milliseconds", "360000 seconds",
         "100:00:00", "100:00:00.000", "100:00:00"},
    };
    for (const auto& c : cases) {
        const ElapsedTimeSnapshot s(c.us);
        EXPECT_EQ(s.microsecondsString(), c.micro);
        EXPECT_EQ(s.millisecondsString(), c.milli);
        EXPECT_EQ(s.secondsString(), c.sec);
        EXPECT_EQ(s.timeString(), c.time);
        EXPECT_EQ(s.detailedTimeString(), c.detailed);
        EXPECT_EQ(s.autoString(), c.autoText);
    }
}

// Each getter is the whole total in its unit rather than a clock field: two hours give 120
// minutes, not 0.
TEST(ElapsedTimeSnapshot, UnitsAreTotals) {
    const ElapsedTimeSnapshot twoHours(7200000000ULL);
    EXPECT_EQ(twoHours.hours(), 2u);
    EXPECT_EQ(twoHours.minutes(), 120u);
    EXPECT_EQ(twoHours.seconds(), 7200u);
    EXPECT_EQ(twoHours.milliseconds(), 7200000u);
    EXPECT_DOUBLE_EQ(ElapsedTimeSnapshot(1500).rawMilliseconds(), 1.5);
    EXPECT_DOUBLE_EQ(ElapsedTimeSnapshot(2500000).rawSeconds(), 2.5);
}

// operator+ and operator- add into the left operand and return it. Subtracting 20 from 13 wraps
// the unsigned count to 2^64 - 7.
TEST(ElapsedTimeSnapshot, OperatorsChangeTheLeftOperand) {
    ElapsedTimeSnapshot a(10), b(3);
    ElapsedTimeSnapshot& sum = a + b;
    EXPECT_EQ(&sum, &a);
    EXPECT_EQ(a.microseconds(), 13u);
    a - ElapsedTimeSnapshot(20);
    EXPECT_EQ(a.microseconds(), static_cast<unsigned long long>(-7LL));
    ElapsedTimeSnapshot copy(b);
    EXPECT_EQ(copy.microseconds(), 3u);
}

// FakeClock copies this global, so each assignment moves the fake time.
timeval gFake;
int FakeClock(timeval* now) {
    *now = gFake;
    return 0;
}
int FailingClock(timeval*) { return -1; }

TEST(ElapsedTimeCounter, ReadsTheClockThroughTheSeam) {
    gFake = {1000, 900000};
    auto previous = lodestone::testing::SetClockForTests(&FakeClock);
    lodestone::ElapsedTimeCounter counter;
    gFake = {1002, 100000};
    // From 1000.900000 to 1002.100000 is 1.2 s, i.e. 1200000 us, with a borrow across the seconds
    // field.
    EXPECT_EQ(counter.elapsedTime().microseconds(), 1200000u);
    EXPECT_EQ(ElapsedTimeSnapshot(counter).microseconds(), 1200000u);
    EXPECT_EQ(counter.elapsedTimeRestart().microseconds(), 1200000u);
    EXPECT_EQ(counter.elapsedTime().microseconds(), 0u);
    gFake = {1001, 0};  // clock set back: a huge unsigned count
    EXPECT_GT(counter.elapsedTime().microseconds(), 1ULL << 63);
    lodestone::testing::SetClockForTests(&FailingClock);
    // While the clock fails, elapsedTime reports 0.
    EXPECT_EQ(counter.elapsedTime().microseconds(), 0u);
    counter.restartTimer();  // a failing restart keeps the start
    lodestone::testing::SetClockForTests(&FakeClock);
    gFake = {1003, 100000};
    // The start stayed at 1002.100000 from elapsedTimeRestart, so 1003.100000 gives exactly 1 s.
    EXPECT_EQ(counter.elapsedTime().microseconds(), 1000000u);
    lodestone::testing::SetClockForTests(previous);
}

// Uses the real clock: sleeps 20 ms and accepts up to 2 s for a slow machine.
TEST(ElapsedTimeCounter, MeasuresARealSleep) {
    lodestone::ElapsedTimeCounter counter;
    usleep(20000);
    const auto us = counter.elapsedTime().microseconds();
    EXPECT_GE(us, 20000u);
    EXPECT_LE(us, 2000000u);
}

TEST(GenericException, CarriesItsText) {
    try {
        throw lodestone::Exception::Generic("Could not stat64 '/x'.");
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Could not stat64 '/x'.");
    }
}

}  // namespace

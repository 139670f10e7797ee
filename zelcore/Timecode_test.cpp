/*
 * Unit tests of the static Timecode conversions and of Timecode objects, grouped as rate tables,
 * parsing, drop frame, other rates, offsets, BCD, string helpers and object state. Most table
 * tests loop over rows and use SCOPED_TRACE or streamed values so that a failure names its row.
 * The Text and Frame helpers wrap FrameToTime and TimeToFrame with a zero offset, so many checks
 * are a frame/text pair tested in both directions. The last group checks clamping in the
 * constructor and setters, the offset text, copying and Compare.
 */
#include "zelcore/Timecode.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

namespace ZelCore {
namespace {

// Converts to std::string so that EXPECT_EQ prints a readable value on failure.
std::string S(const QString& text) { return text.toStdString(); }

// Text of frame at rate without offset.
QString Text(long long frame, int rate, bool drop, bool compatibility = true, bool cutted = false) {
    return Timecode::FrameToTime(frame, rate, drop, cutted, 0, 0, 0, 0, compatibility);
}

// Inverse of Text with the same zero offset; a refused text gives -1 in the tests below.
long long Frame(const QString& text, int rate, bool drop, bool compatibility = true, bool cutted = false) {
    return Timecode::TimeToFrame(text, rate, drop, 0, 0, 0, 0, compatibility, cutted);
}

// ---- Lookup tables ----

TEST(TimecodeTest, RealFrameRateAndFrameMax) {
    struct Row {
        int rate;
        bool drop;
        double real;
        long long frameMax;
    };
    // 29970 with drop loses 2 labels in each of the 1296 minutes not divisible by 10, so 2592000 -
    // 2592 = 2589408. Rates that cannot drop still expect a whole real rate (23976 gives 24.0
    // either way). 29500 with drop expects 29.5 and 29.5 * 86400 = 2548800. 400 milli-fps expects
    // 0 for both.
    const Row rows[] = {
        {14985, true, 15.0, 1296000},  {19980, true, 20.0, 1728000},  {23976, true, 24.0, 2073600},
        {23976, false, 24.0, 2073600}, {47952, true, 48.0, 4147200},  {71928, true, 72.0, 6220800},
        {29970, true, 29.97, 2589408}, {29970, false, 30.0, 2592000}, {59940, true, 59.94, 5178816},
        {59940, false, 60.0, 5184000}, {30000, false, 30.0, 2592000}, {25000, false, 25.0, 2160000},
        {29500, true, 29.5, 2548800},  {29500, false, 30.0, 2592000}, {1000000, false, 1000.0, 86400000},
        {400, false, 0.0, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.rate);
        SCOPED_TRACE(row.drop);
        EXPECT_DOUBLE_EQ(Timecode::RealFrameRate(row.rate, row.drop), row.real);
        EXPECT_EQ(Timecode::FrameMax(row.rate, row.drop), row.frameMax);
    }
}

TEST(TimecodeTest, FullRatesAndDivisors) {
    // The rows fit rounding to the nearest whole fps with halves going up: 499 gives 0, 500 gives
    // 1, 29970 gives 30.
    const int fullRates[][2] = {{29970, 30}, {59940, 60}, {23976, 24},    {25000, 25},
                                {499, 0},    {500, 1},    {1000000, 1000}};
    for (const auto& row : fullRates)
        EXPECT_EQ(Timecode::ConvertFramerateToFullFps(row[0]), row[1]) << row[0];

    // Among these rows only the 29.97, 30, 59.94 and 60 families allow drop frame.
    for (int rate : {29970, 30000, 59940, 60000}) EXPECT_TRUE(Timecode::IsDropFramePossible(rate));
    for (int rate : {23976, 24000, 25000, 50000, 48000, 120000})
        EXPECT_FALSE(Timecode::IsDropFramePossible(rate)) << rate;

    // The rows fit ceil(fps / 30): 31 gives 2, 61 gives 3, 121 gives 5 and 240 gives 8.
    const int divisors[][2] = {{1, 1},  {30, 1}, {31, 2},  {60, 2},  {61, 3},
                               {90, 3}, {91, 4}, {120, 4}, {121, 5}, {240, 8}};
    for (const auto& row : divisors) EXPECT_EQ(Timecode::TcDiv(row[0]), row[1]) << row[0];
}

TEST(TimecodeTest, RS422Framerate) {
    // GetRS422Framerate rewrites its argument in place, so each row copies the input first. The
    // rows include 15000 and 14985 raised to 24000 and 100000 expected as 33333.
    const int rows[][2] = {{60000, 30000}, {50000, 25000},  {72000, 24000},  {15000, 24000},
                           {14985, 24000}, {100000, 33333}, {120000, 30000}, {59940, 29970},
                           {29970, 29970}, {25000, 25000},  {30000, 30000}};
    for (const auto& row : rows) {
        int rate = row[0];
        Timecode::GetRS422Framerate(rate);
        EXPECT_EQ(rate, row[1]) << row[0];
    }
}

// ---- Parsing of values ----

TEST(TimecodeTest, TimeToValuesTable) {
    struct Row {
        const char* text;
        bool ok;
        int h, m, s, f;
    };
    // Oversized fields are clamped rather than refused (75 s reads as 59, 1234 h as 23, 1234
    // frames as 999). Fewer than four fields fill from the right, so "12:34" is seconds and
    // frames. Five fields, an empty text or no digits all fail.
    const Row rows[] = {
        {"12:34", true, 0, 0, 12, 34},
        {"01:02:03:04", true, 1, 2, 3, 4},
        {"01:02:03.04", true, 1, 2, 3, 4},
        {"01:02:03;04*", true, 1, 2, 3, 4},
        {"00:00:01,500", true, 0, 0, 1, 500},
        {"00:00:75:00", true, 0, 0, 59, 0},
        {"1234:00:00:00", true, 23, 0, 0, 0},
        {"0023:00:00:00", true, 23, 0, 0, 0},
        {"00:00:00:1234", true, 0, 0, 0, 999},
        {"00:00:00:0007", true, 0, 0, 0, 7},
        {"7", true, 0, 0, 0, 7},
        {"1:2:3:4:5", false, 0, 0, 0, 0},
        {"", false, 0, 0, 0, 0},
        {"::", false, 0, 0, 0, 0},
        {"--:--:--:--", false, 0, 0, 0, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        // The -1 start values show that every row, a failing one too, writes all four outputs (0
        // on failure).
        int h = -1, m = -1, s = -1, f = -1;
        EXPECT_EQ(Timecode::TimeToValues(row.text, h, m, s, f), row.ok);
        EXPECT_EQ(h, row.h);
        EXPECT_EQ(m, row.m);
        EXPECT_EQ(s, row.s);
        EXPECT_EQ(f, row.f);
    }
}

TEST(TimecodeTest, FindIntStopsAtTheStart) {
    // FindInt reads the digits that end at position, scanning backwards. From index 2 of "a12" it
    // reads 12 and leaves position at 0. The next call finds no digit there, sets value 0 and
    // position -1. After that, and for a null text, it keeps failing.
    int position = 2;
    int value = -1;
    EXPECT_TRUE(Timecode::FindInt("a12", 99, position, value));
    EXPECT_EQ(value, 12);
    EXPECT_EQ(position, 0);
    EXPECT_FALSE(Timecode::FindInt("a12", 99, position, value));
    EXPECT_EQ(value, 0);
    EXPECT_EQ(position, -1);
    EXPECT_FALSE(Timecode::FindInt("a12", 99, position, value));
    EXPECT_FALSE(Timecode::FindInt(nullptr, 99, position, value));
}

TEST(TimecodeTest, ValuesToTimeTable) {
    struct Row {
        int h, m, s, f;
        char separator;
        bool cut;
        const char* text;  // nullptr: refused
    };
    // Cut texts drop leading zero fields, hours and then minutes, but keep a zero between non-zero
    // fields ("01:00:02:03"). Three frame digits are written for 999. Any field out of range or
    // negative is refused.
    const Row rows[] = {
        {1, 2, 3, 4, ':', false, "01:02:03:04"},
        {1, 2, 3, 4, '.', false, "01:02:03.04"},
        {0, 0, 1, 500, ',', false, "00:00:01,500"},
        {0, 1, 2, 3, ':', true, "01:02:03"},
        {0, 0, 2, 3, ':', true, "02:03"},
        {1, 0, 2, 3, ':', true, "01:00:02:03"},
        {23, 59, 59, 999, ':', false, "23:59:59:999"},
        {24, 0, 0, 0, ':', false, nullptr},
        {0, 60, 0, 0, ':', false, nullptr},
        {0, 0, 60, 0, ':', false, nullptr},
        {0, 0, 0, 1000, ':', false, nullptr},
        {-1, 0, 0, 0, ':', false, nullptr},
        {0, 0, 0, -1, ':', false, nullptr},
    };
    for (const Row& row : rows) {
        // The sentinel shows that a refused call leaves the output text untouched.
        QString text = QStringLiteral("unchanged");
        const bool ok = Timecode::ValuesToTime(row.h, row.m, row.s, row.f, row.separator, text, row.cut);
        EXPECT_EQ(ok, row.text != nullptr) << row.h << " " << row.m << " " << row.s << " " << row.f;
        EXPECT_EQ(S(text), row.text ? row.text : "unchanged");
    }
}

// ---- Drop frame ----

struct DropRow {
    long long frame;
    const char* text;
};

TEST(TimecodeTest, DropFrame2997BothWays) {
    // Minute 1 starts at 1800, and labels 00 and 01 are skipped, so it reads 00:01:00.02. The
    // first ten minutes hold 1800 + 9 * 1798 = 17982 frames, and minute 10 keeps its 00 label. One
    // hour is 6 * 17982 = 107892. "." marks drop frame in written text.
    const DropRow rows[] = {
        {0, "00:00:00.00"},     {1799, "00:00:59.29"},   {1800, "00:01:00.02"},    {1801, "00:01:00.03"},
        {3597, "00:01:59.29"},  {3598, "00:02:00.02"},   {17981, "00:09:59.29"},   {17982, "00:10:00.00"},
        {17983, "00:10:00.01"}, {107892, "01:00:00.00"}, {1078920, "10:00:00.00"}, {2589407, "23:59:59.29"},
    };
    for (const DropRow& row : rows) {
        EXPECT_EQ(S(Text(row.frame, 29970, true)), row.text);
        EXPECT_EQ(Frame(row.text, 29970, true), row.frame) << row.text;
    }
    // The labels that drop frame skips read as the minute's first frame.
    for (const char* text : {"00:01:00;00", "00:01:00;01", "00:01:00;02", "00:01:00.00"})
        EXPECT_EQ(Frame(text, 29970, true), 1800) << text;
    // Minute 10 skips no label, so ";01" is a real label one past 17982. ";" is accepted on
    // reading as well as ".".
    EXPECT_EQ(Frame("00:10:00;01", 29970, true), 17983);
}

TEST(TimecodeTest, DropFrame5994BothWays) {
    // At 59.94 each label covers two frames, and "*" marks the second frame of a pair. Four frames
    // are skipped per minute, so frame 3600 opens minute 1 at label .02 and 35964 = 2 * 17982 is
    // minute 10.
    const DropRow rows[] = {
        {0, "00:00:00.00"},     {1, "00:00:00.00*"},    {3599, "00:00:59.29*"},  {3600, "00:01:00.02"},
        {3601, "00:01:00.02*"}, {35964, "00:10:00.00"}, {215784, "01:00:00.00"}, {5178815, "23:59:59.29*"},
    };
    for (const DropRow& row : rows) {
        EXPECT_EQ(S(Text(row.frame, 59940, true)), row.text);
        EXPECT_EQ(Frame(row.text, 59940, true), row.frame) << row.text;
    }
    // Without compatibility the star is not written, but still read.
    EXPECT_EQ(S(Text(3601, 59940, true, false)), "00:01:00.02");
    EXPECT_EQ(Frame("00:01:00.02*", 59940, true, false), 3601);
}

TEST(TimecodeTest, FrameMaxIsTheLastAcceptedFrame) {
    // Label .30 maps to 2589408, one past the last written frame 2589407 (23:59:59.29), and .31 is
    // refused. Plain numbers are capped at the same FrameMax. Writing 2589408 wraps to midnight.
    EXPECT_EQ(Frame("23:59:59.30", 29970, true), 2589408);
    EXPECT_EQ(Frame("23:59:59.31", 29970, true), -1);
    EXPECT_EQ(Frame("2589408", 29970, true), 2589408);
    EXPECT_EQ(Frame("2589409", 29970, true), -1);
    EXPECT_EQ(Frame("2592000", 29970, false), 2592000);
    EXPECT_EQ(Frame("2592001", 29970, false), -1);
    EXPECT_EQ(S(Text(2589408, 29970, true)), "00:00:00.00");
}

// ---- Other rates and text forms ----

TEST(TimecodeTest, CompatibilityPairsAt50) {
    // With compatibility at 50 fps the frame field counts pairs: 101 = 2 * 50 + 1 is second 2,
    // pair 0, odd frame, hence "00:00:02:00*". Without compatibility the field runs 0 to 49,
    // giving 02:01.
    EXPECT_EQ(S(Text(101, 50000, false)), "00:00:02:00*");
    EXPECT_EQ(Frame("00:00:02:00*", 50000, false), 101);
    EXPECT_EQ(S(Text(100, 50000, false)), "00:00:02:00");
    EXPECT_EQ(S(Text(101, 50000, false, false)), "00:00:02:01");
    EXPECT_EQ(Frame("00:00:02:01", 50000, false, false), 101);
    // At 30 fps and below compatibility ignores the star, otherwise it counts.
    EXPECT_EQ(Frame("00:00:01:00*", 25000, false, true), 25);
    // Without compatibility the star at 25 fps adds one frame: 25 + 1 = 26.
    EXPECT_EQ(Frame("00:00:01:00*", 25000, false, false), 26);
}

TEST(TimecodeTest, OneDivisorShowsAndReadsAbove120) {
    // Frames with a remainder of 0 or 1 in their group read back exactly.
    struct Row {
        int rate;
        long long frame;
        const char* text;
    };
    // The rows fit a divisor of TcDiv(fps) up to 120 fps and of 4 at 200 and 240 fps. For example,
    // 245 at 240 fps is 1 s plus 5 frames, and 5 / 4 = 1 with remainder 1, giving 01*. 78 at 75
    // fps is 3 / 3 = 1 with remainder 0, giving 01.
    const Row rows[] = {
        {240000, 244, "00:00:01:01"},  {240000, 245, "00:00:01:01*"}, {200000, 200, "00:00:01:00"},
        {200000, 205, "00:00:01:01*"}, {120000, 124, "00:00:01:01"},  {75000, 78, "00:00:01:01"},
        {75000, 79, "00:00:01:01*"},   {60000, 61, "00:00:01:00*"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.rate);
        EXPECT_EQ(S(Text(row.frame, row.rate, false)), row.text);
        EXPECT_EQ(Frame(row.text, row.rate, false), row.frame) << row.text;
    }
}

TEST(TimecodeTest, MillisecondsAt1000) {
    // At 1000 fps the frame field is milliseconds, written with three digits after a comma. With
    // cutting, "1500" reads as 1 s 500 ms, and the text is cut to "01,500".
    EXPECT_EQ(S(Text(1500, 1000000, false)), "00:00:01,500");
    EXPECT_EQ(Frame("00:00:01,500", 1000000, false), 1500);
    EXPECT_EQ(Frame("1500", 1000000, false, true, true), 1500);
    EXPECT_EQ(S(Text(1500, 1000000, false, true, true)), "01,500");
    EXPECT_EQ(S(Text(86399999, 1000000, false)), "23:59:59,999");
}

TEST(TimecodeTest, PlainNumbersAndCuttedDigits) {
    // Without cutting, a bare number is a frame count. With cutting, its digits are split into
    // fields from the right: "100" is 1 s 00 f = 25, "1234" is 12 s 34 f = 334 (34 is accepted
    // past 25 fps), and "10000" is 1 min = 1500.
    EXPECT_EQ(Frame("100", 25000, false, true, false), 100);
    EXPECT_EQ(Frame("100", 25000, false, true, true), 25);
    EXPECT_EQ(Frame("1234", 25000, false, true, true), 12 * 25 + 34);
    EXPECT_EQ(Frame("12:34", 25000, false, true, true), 12 * 25 + 34);
    EXPECT_EQ(Frame("10000", 25000, false, true, true), 60 * 25);
    EXPECT_EQ(Frame("abc", 25000, false), -1);
    EXPECT_EQ(Frame("-5", 25000, false), -1);
    EXPECT_EQ(Frame("", 25000, false), -1);
    EXPECT_EQ(Frame("1:2:3:4:5", 25000, false), -1);
    // A plain number is absolute: the offset does not apply.
    EXPECT_EQ(Timecode::TimeToFrame("100", 25000, false, 1, 0, 0, 0, true, false), 100);
    // With a one-hour offset, 01:00:04:00 is 4 s after the start: 4 * 25 = 100.
    EXPECT_EQ(Timecode::TimeToFrame("01:00:04:00", 25000, false, 1, 0, 0, 0, true, false), 100);
}

TEST(TimecodeTest, CutTexts) {
    // 25 * 61 + 3 = 1528 is 1 min 1 s 3 f, so the zero hours are cut. 53 is 2 s 3 f. A full hour
    // keeps every field.
    EXPECT_EQ(S(Text(25 * 61 + 3, 25000, false, true, true)), "01:01:03");
    EXPECT_EQ(S(Text(53, 25000, false, true, true)), "02:03");
    EXPECT_EQ(S(Text(25 * 3600, 25000, false, true, true)), "01:00:00:00");
}

TEST(TimecodeTest, RateLimits) {
    // Rates of 0, below 0 and above 1000000 make every conversion fail: -1 or an empty text.
    for (int rate : {0, -25000, 1000001}) {
        EXPECT_EQ(Frame("00:00:01:00", rate, false), -1) << rate;
        EXPECT_EQ(Frame("25", rate, false), -1) << rate;
        EXPECT_TRUE(Text(25, rate, false).isEmpty()) << rate;
    }
    // Rates below 0.5 fps have no whole frame in a day but still do not fail.
    EXPECT_EQ(S(Text(12345, 1, false)), "00:00:00:00");
}

// ---- Offsets ----

TEST(TimecodeTest, TextBeforeTheOffsetWrapsAroundTheDay) {
    // Start at 01:00:00:00 at 25 fps: the text an hour earlier is the last
    // frame of the day, and reading gives back what writing made.
    const long long last = 2160000 - 1;
    // The text is frame plus offset, taken modulo the day: 2159999 + 90000 - 2160000 = 89999
    // frames, which is 00:59:59:24.
    EXPECT_EQ(S(Timecode::FrameToTime(last, 25000, false, false, 1, 0, 0, 0, true)), "00:59:59:24");
    EXPECT_EQ(Timecode::TimeToFrame("00:59:59:24", 25000, false, 1, 0, 0, 0, true, false), last);
    // A recording started at 23:59: ten seconds after midnight.
    EXPECT_EQ(Timecode::TimeToFrame("00:00:10:00", 25000, false, 23, 59, 0, 0, true, false), 70 * 25);
    EXPECT_EQ(S(Timecode::FrameToTime(70 * 25, 25000, false, false, 23, 59, 0, 0, true)), "00:00:10:00");
    // Drop frame with an offset.
    EXPECT_EQ(Timecode::TimeToFrame("00:00:00.00", 29970, true, 23, 0, 0, 0, true, false), 107892);
}

TEST(TimecodeTest, OffsetBeyondTheDayIsRefused) {
    // At 25 fps a frame offset of 999 and an hour offset of 24 are refused by both directions,
    // rather than clamped as the object setters do.
    EXPECT_EQ(Timecode::TimeToFrame("00:00:01:00", 25000, false, 23, 59, 59, 999, true, false), -1);
    EXPECT_TRUE(Timecode::FrameToTime(0, 25000, false, false, 23, 59, 59, 999, true).isEmpty());
    EXPECT_EQ(Timecode::TimeToFrame("00:00:01:00", 25000, false, 24, 0, 0, 0, true, false), -1);
}

// ---- BCD ----

TEST(TimecodeTest, BcdToTimeTable) {
    struct Row {
        int bcd;
        bool ok;
        const char* text;
        bool drop;
    };
    // -1 fails, writes the placeholder and leaves drop as it was (true). The rows show 0x40 in the
    // low byte marking drop ("."), 0x8000 marking the star with drop, and 0x80000000 marking the
    // star without drop.
    const Row rows[] = {
        {-1, false, "--:--:--:--", true},
        {0x01020304, true, "01:02:03:04", false},
        {0x01020344, true, "01:02:03.04", true},
        {0x00010042, true, "00:01:00.02", true},
        {0x00018042, true, "00:01:00.02*", true},
        {static_cast<int>(0x80000200u), true, "00:00:02:00*", false},
        {0x23595929, true, "23:59:59:29", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        QString text;
        bool drop = true;  // unchanged for -1
        EXPECT_EQ(Timecode::BcdToTime(row.bcd, text, drop), row.ok);
        EXPECT_EQ(S(text), row.text);
        EXPECT_EQ(drop, row.drop);
    }
}

TEST(TimecodeTest, TimeToBcdTable) {
    struct Row {
        const char* text;
        bool ok;
        unsigned bcd;
    };
    // Fields are packed two BCD digits each, hours in the top byte. A digit run without separators
    // is split in pairs from the right and keeps its last eight digits. A tens digit too large for
    // its field is masked (40 frames and 80 seconds become 0).
    const Row rows[] = {
        {"01:02:03:04", true, 0x01020304u},
        {"01:02:03.04", true, 0x01020304u},   // no drop-frame bit
        {"01:02:03;04*", true, 0x01020304u},  // no star bit
        {"1:2:3:4", true, 0x01020304u},
        {"03:04", true, 0x00000304u},
        {"1020304", true, 0x01020304u},
        {"-1020304", true, 0x01020304u},
        {"123456789", true, 0x23456789u},
        {"00:00:00:40", true, 0x00000000u},  // frames beyond bit 5 are dropped
        {"00:00:80:00", true, 0x00000000u},
        {"A1:00:00:00", true, 0x21000000u},  // hexadecimal tens, masked to the field
        {"01:02:x3:04", true, 0x02000304u},  // "x" is taken as a separator
        {"", false, 0xDEADu},                // only an empty text is refused
        {"12a", true, 0x12u},                // digits up to the first other character
        {"1,5", true, 0x1u},
        {" -12", true, 0x12u},
        {"abc", true, 0x0u},  // no digits reads as 0
        {"-", true, 0x0u},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        int bcd = 0xDEAD;
        EXPECT_EQ(Timecode::TimeToBcd(row.text, bcd), row.ok);
        EXPECT_EQ(static_cast<unsigned>(bcd), row.bcd);
        if (row.ok) {
            // 0x80008040 covers the drop bit and both star bits, and no success result from
            // TimeToBcd sets any of them.
            EXPECT_EQ(static_cast<unsigned>(bcd) & 0x80008040u, 0u);
        }
    }
}

TEST(TimecodeTest, BcdToFrame) {
    // 0x00010042 is 00:01:00.02, frame 1800 at 29.97 DF. 0x01000000 is one hour at 25 fps, 90000.
    // -1 gives -1.
    EXPECT_EQ(Timecode::BcdToFrame(0x00010042, 29970), 1800);
    EXPECT_EQ(Timecode::BcdToFrame(0x00018042, 59940), 3601);
    EXPECT_EQ(Timecode::BcdToFrame(static_cast<int>(0x80000200u), 50000), 101);
    EXPECT_EQ(Timecode::BcdToFrame(0x01000000, 25000), 90000);
    EXPECT_EQ(Timecode::BcdToFrame(-1, 25000), -1);
}

// ---- Other conversions ----

TEST(TimecodeTest, AudioAdjustment) {
    // At 29.97 without drop, positions are scaled by 1001 / 1000 (1000 gives 1001, -1000 gives
    // -1001). Drop frame and whole rates leave them unchanged. The display direction scales by
    // 1000 / 1001.
    EXPECT_EQ(Timecode::AdjustAudioPositionToVideo(1000, 29970, false), 1001);
    EXPECT_EQ(Timecode::AdjustAudioPositionToVideo(1000, 29970, true), 1000);
    EXPECT_EQ(Timecode::AdjustAudioPositionToVideo(1000, 25000, false), 1000);
    EXPECT_EQ(Timecode::AdjustAudioPositionToVideo(-1000, 29970, false), -1001);
    EXPECT_EQ(Timecode::AdjustAudioPositionDisplayToVideo(1001, 59940, false), 1000);
    EXPECT_EQ(Timecode::AdjustAudioPositionDisplayToVideo(1001, 60000, false), 1001);
    EXPECT_EQ(Timecode::AdjustAudioPositionDisplayToVideo(1001, 59940, true), 1001);
    // Large positions do not overflow.
    EXPECT_EQ(Timecode::AdjustAudioPositionToVideo(LLONG_MAX / 1000 * 1000, 29970, false), LLONG_MAX);
    EXPECT_EQ(Timecode::AdjustAudioPositionDisplayToVideo(LLONG_MAX, 29970, false),
              static_cast<long long>(static_cast<__int128>(LLONG_MAX) * 1000 / 1001));
}

TEST(TimecodeTest, AdjustStrings) {
    // Fields are padded to two digits and filled from the right to four. Text that does not parse
    // gives all zeros. Key codes are rebuilt as "XX XX dddd-dddd+dd", and a number field holding a
    // letter becomes 0000.
    EXPECT_EQ(S(Timecode::AdjustTimecodeString("1:2:3.4")), "01:02:03:04");
    EXPECT_EQ(S(Timecode::AdjustTimecodeString("12:34")), "00:00:12:34");
    EXPECT_EQ(S(Timecode::AdjustTimecodeString("1:2:3:4:5")), "00:00:00:00");
    EXPECT_EQ(S(Timecode::AdjustKeycodeString("ABEF1234 0056+07")), "AB EF 1234-0056+07");
    EXPECT_EQ(S(Timecode::AdjustKeycodeString("no key code")), "  0000-0000+00");
    EXPECT_EQ(S(Timecode::AdjustKeycodeString("AB EF 1234-12a4+07")), "AB EF 1234-0000+07");
}

TEST(TimecodeTest, ShowTimecodeAs) {
    struct Row {
        int upTo;
        int type;
        const char* text;
    };
    // The raw value 3 expects the minutes form. The raw values 0 and 8 expect an empty text.
    const Row rows[] = {
        {Timecode::eUpToMinutes, Timecode::eDisplayColons, "01:02"},
        {Timecode::eUpToMinutes, Timecode::eDisplayLetters, "01h 02m"},
        {Timecode::eUpToSeconds, Timecode::eDisplayColons, "01:02:03"},
        {Timecode::eUpToSeconds, Timecode::eDisplayLetters, "01h 02m 03s"},
        {Timecode::eUpToFrames, Timecode::eDisplayColons, "01:02:03:04"},
        {Timecode::eUpToFrames, Timecode::eDisplayLetters, "01h 02m 03s 04"},
        {3, Timecode::eDisplayColons, "01:02"},
        {0, Timecode::eDisplayColons, ""},
        {8, Timecode::eDisplayLetters, ""},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(S(Timecode::ShowTimecodeAs("01:02:03:04", static_cast<Timecode::DisplayTypeUpTo>(row.upTo),
                                             static_cast<Timecode::DisplayType>(row.type))),
                  row.text)
            << row.upTo << " " << row.type;
    }
    EXPECT_TRUE(Timecode::ShowTimecodeAs("::", Timecode::eUpToMinutes, Timecode::eDisplayColons).isEmpty());
}

TEST(TimecodeTest, PulldownConversion) {
    struct Row {
        const char* text;
        long long numerator, denominator;
        const char* result;
    };
    // 00:00:01:29 at 30/24 gives 23, since 29 * 24 / 30 = 23.2; 5/4 is the same ratio. The reverse
    // row expects 29 from 23 * 5 / 4 = 28.75. A zero or negative ratio term, a 999 frame field and
    // unparsable text all give an empty string.
    const Row rows[] = {
        {"00:00:01:29", 30, 24, "00:00:01:23"},
        {"00:00:01:29", 5, 4, "00:00:01:23"},
        {"00:00:01:23", 4, 5, "00:00:01:29"},
        {"01:02:03:04", 1, 1, "01:02:03:04"},
        {"00:00:01:29", 30, 0, ""},
        {"00:00:01:29", 0, 24, ""},
        {"00:00:01:29", -30, 24, ""},
        {"00:00:01:999", 1, 2, ""},
        {"::", 30, 24, ""},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(S(Timecode::ConvertTimecodePulldownBased(row.text, row.numerator, row.denominator)),
                  row.result)
            << row.text << " " << row.numerator << "/" << row.denominator;
    }
}

// ---- Objects ----

TEST(TimecodeTest, Clamps) {
    // Arguments are rate, drop, frame, offset h/m/s/f, compatibility and cutted. The rate is
    // clamped to 1000..1000000, the frame to 0 or above, and each offset field to its range. At
    // 1000 fps the frame offset can reach 999.
    Timecode low(500, false, -5, -1, -1, -1, -1, true, true);
    EXPECT_EQ(low.GetFrameRate(), 1000);
    EXPECT_EQ(low.GetFrame(), 0);
    Timecode high(2000000, false, 5, 30, 70, 70, 1500, true, true);
    EXPECT_EQ(high.GetFrameRate(), 1000000);
    int h, m, s, f;
    high.GetOffset(h, m, s, f);
    EXPECT_EQ(h, 23);
    EXPECT_EQ(m, 59);
    EXPECT_EQ(s, 59);
    EXPECT_EQ(f, 999);

    // The defaults match the TimecodePrivate member initialisers: 25000, no drop, compatibility
    // and cutted on.
    Timecode tc;
    EXPECT_EQ(tc.GetFrameRate(), 25000);
    EXPECT_FALSE(tc.GetDrop());
    EXPECT_TRUE(tc.GetCompatibility());
    EXPECT_TRUE(tc.GetCutted());
    tc.SetFrame(-5);
    EXPECT_EQ(tc.GetFrame(), 0);
    tc.SetFrameRate(0);
    EXPECT_EQ(tc.GetFrameRate(), 1000);
    tc.SetFrameRate(25000);
    tc.SetOffset(24, 60, 60, 99);
    tc.GetOffset(h, m, s, f);
    EXPECT_EQ(h, 23);
    EXPECT_EQ(m, 59);
    EXPECT_EQ(s, 59);
    EXPECT_EQ(f, 24);
    tc.SetOffset(-1, -1, -1, -1);
    EXPECT_EQ(S(tc.GetOffset(false)), "00:00:00:00");
}

TEST(TimecodeTest, ObjectTimeAndOffset) {
    // A refused SetOffset or SetTime keeps the earlier state: SetTime returns -1 and the frame
    // stays 100. With a 1 h offset, "10000" uncut is an absolute frame. Cut, "1000000" reads as
    // 01:00:00:00, which is frame 0.
    Timecode tc(25000, false, 0, 0, 0, 0, 0, true, false);
    EXPECT_TRUE(tc.SetOffset(QStringLiteral("01:00:00:00")));
    EXPECT_EQ(S(tc.GetOffset(false)), "01:00:00:00");
    EXPECT_FALSE(tc.SetOffset(QStringLiteral("1:2:3:4:5")));
    EXPECT_EQ(S(tc.GetOffset(true)), "01:00:00:00");
    EXPECT_EQ(tc.SetTime(QStringLiteral("01:00:04:00")), 100);
    EXPECT_EQ(tc.GetFrame(), 100);
    EXPECT_EQ(S(tc.GetTime()), "01:00:04:00");
    EXPECT_EQ(tc.SetTime(QStringLiteral("bad")), -1);
    EXPECT_EQ(tc.GetFrame(), 100);
    EXPECT_EQ(S(tc.FrameToTime(25)), "01:00:01:00");
    EXPECT_EQ(tc.TimeToFrame(QStringLiteral("10000"), false), 10000);
    EXPECT_EQ(tc.TimeToFrame(QStringLiteral("1000000"), true), 0);  // 01:00:00:00

    Timecode copy(tc);
    EXPECT_EQ(copy.GetFrame(), 100);
    EXPECT_EQ(copy.Compare(tc), 0);
    copy.SetFrame(7);
    EXPECT_EQ(tc.GetFrame(), 100);  // deep copy
    copy = copy;
    EXPECT_EQ(copy.GetFrame(), 7);
    tc = copy;
    EXPECT_EQ(tc.GetFrame(), 7);
}

TEST(TimecodeTest, CompareOffsets) {
    struct Row {
        int a[4];
        int b[4];
        int result;
    };
    // Fields are compared in order and the first difference decides: 01:02:04:00 is later than
    // 01:02:03:09 because seconds decide before frames. Swapping the operands negates the result.
    const Row rows[] = {
        {{1, 0, 0, 0}, {1, 0, 0, 0}, 0},  {{0, 59, 59, 24}, {1, 0, 0, 0}, -1},
        {{2, 0, 0, 0}, {1, 59, 0, 0}, 1}, {{1, 2, 3, 4}, {1, 2, 3, 5}, -1},
        {{1, 2, 4, 0}, {1, 2, 3, 9}, 1},
    };
    for (const Row& row : rows) {
        Timecode a(25000, false, 0, row.a[0], row.a[1], row.a[2], row.a[3], true, true);
        Timecode b(25000, false, 0, row.b[0], row.b[1], row.b[2], row.b[3], true, true);
        EXPECT_EQ(a.Compare(b), row.result);
        EXPECT_EQ(b.Compare(a), -row.result);
    }
}

}  // namespace
}  // namespace ZelCore

/*
 * Table-driven unit tests for KeyCode and KeyCodeHandler, where each row holds a case's inputs and
 * expected outputs and SCOPED_TRACE names the failing row. They cover formatting, the gauge table,
 * parsing with and without written outputs, frame round trips for every gauge, Increment including
 * refused and overflowing counts, KeycodeToKeycode, and the statuses CheckListOfKeycodes writes.
 * Lists are built from texts with status 0, so any nonzero status after a check was written by it.
 */
#include "zelcore/KeyCode.h"

#include <gtest/gtest.h>

#include <cstdio>

#include <string>
#include <vector>

namespace ZelCore {
namespace {

// Comparing std::string lets gtest print both sides readably on failure.
std::string S(const QString& text) { return text.toStdString(); }

TEST(KeyCodeTest, EqualityComparesIdAndText) {
    KeyCode a(QStringLiteral("AB EF 1234-0056+07"), 3);
    KeyCode b(QStringLiteral("AB EF 1234-0056+07"), 5);
    EXPECT_EQ(a.mTag, -1);
    EXPECT_EQ(a.mId, -1);
    // Only the status differs between a and b here.
    EXPECT_TRUE(a == b);  // status does not count
    b.mTag = 9;
    EXPECT_TRUE(a == b);  // nor does the tag
    b.mId = 9;
    EXPECT_FALSE(a == b);
    b.mId = -1;
    b.mText = QStringLiteral("AB EF 1234-0056+08");
    EXPECT_FALSE(a == b);
}

TEST(KeyCodeTest, Formats) {
    EXPECT_EQ(S(KeyCodeHandler::ValuesToKeycode("ABCD", "EF", 1234, 56, 7)), "AB EF 1234-0056+07");
    // Type 3 counts 20 frames per foot: 35 = 1 × 20 + 15. The six-character prefix is cut to
    // "1234".
    EXPECT_EQ(S(KeyCodeHandler::FrameToKeycode(35, "AB", "EF", "123456", 3)), "AB EF 1234-0001+15");
    EXPECT_EQ(S(KeyCodeHandler::FrameToKeycode(35, "AB", "EF", "1234", 1)), "AB EF 1234-0002+03");
    // Type 2 also counts 16 frames per foot in text, even though its Increment works in
    // perforations.
    EXPECT_EQ(S(KeyCodeHandler::FrameToKeycode(35, "AB", "EF", "1234", 2)), "AB EF 1234-0002+03");
}

struct GaugeRow {
    int type;
    const char* gauge;
    int perforations;
    int frameMax;
};

TEST(KeyCodeTest, GaugeTable) {
    const GaugeRow rows[] = {
        {1, "35mm4p", 4, 160000}, {2, "35mm3p", 3, 160048}, {3, "16mm", 1, 200000},
        {4, "35mm4a", 4, 160048}, {5, "35mm3a", 3, 160048},
    };
    for (const GaugeRow& row : rows) {
        SCOPED_TRACE(row.gauge);
        EXPECT_EQ(KeyCodeHandler::GaugeToKeycodeType(row.gauge), row.type);
        EXPECT_EQ(S(KeyCodeHandler::KeycodeTypeToGauge(row.type)), row.gauge);
        EXPECT_EQ(KeyCodeHandler::FramePerforation(row.type), row.perforations);
        EXPECT_EQ(KeyCodeHandler::FrameMax(row.type), row.frameMax);
    }
    // Every type outside 1-5 gets the "not found" answer from each of the three lookups.
    for (int type : {-1, 0, 6}) {
        EXPECT_TRUE(KeyCodeHandler::KeycodeTypeToGauge(type).isEmpty());
        EXPECT_EQ(KeyCodeHandler::FramePerforation(type), -1);
        EXPECT_EQ(KeyCodeHandler::FrameMax(type), -1);
    }
    // Matching is exact: a change of case, a leading blank, a partial name or an unknown gauge all
    // give 0.
    for (const char* other : {"16MM", "35MM4P", "35mm", "", " 16mm", "65mm"})
        EXPECT_EQ(KeyCodeHandler::GaugeToKeycodeType(other), 0) << other;
}

// The published key-number spacing: 35 mm film carries a key number every
// 64 perforations (one foot of 16 4-perf frames), 16 mm every 20 frames of
// one perforation each.
TEST(KeyCodeTest, GaugesMatchPublishedPerforationCounts) {
    EXPECT_EQ(16 * KeyCodeHandler::FramePerforation(1), 64);
    EXPECT_EQ(KeyCodeHandler::FramePerforation(3) * 20, 20);
    // 3-perf: 64 steps of one frame make exactly 3 feet of 64 perforations.
    int frames = 0, feet = 0, perforation = 0;
    // Each type 2 step adds 3 of the 64 units per foot, so 64 steps make 192 units, exactly 3 feet
    // with nothing left.
    for (int i = 0; i < 64; ++i) ASSERT_TRUE(KeyCodeHandler::Increment(frames, feet, perforation, 2, 1)) << i;
    EXPECT_EQ(feet, 3);
    EXPECT_EQ(frames, 0);
    EXPECT_EQ(perforation, 0);
}

struct ParseRow {
    const char* text;
    bool result;
    bool written;
    const char* manufacturer;
    const char* filmType;
    int prefix;
    int feet;
    int frames;
};

TEST(KeyCodeTest, ParserTable) {
    const ParseRow rows[] = {
        {"AB EF 1234-0056+07", true, true, "AB", "EF", 1234, 56, 7},
        {"ABEF1234 0056+07", true, true, "AB", "EF", 1234, 56, 7},
        {"##AB EF 1234-0056+07", true, true, "AB", "EF", 1234, 56, 7},
        {"AB   EF 1234-0056+07 tail", true, true, "AB", "EF", 1234, 56, 7},
        {"AB EF  123-0056+07", true, true, "AB", "EF", 123, 56, 7},
        {"AB EF 1234 0056x07", true, true, "AB", "EF", 1234, 56, 7},
        {"AB EF 1234-12a4+07", false, true, "AB", "EF", 1234, 0, 7},
        {"AB EF 1234-0056+7", false, false, "", "", 0, 0, 0},
        {"AB EF 1234-0056 07", false, false, "", "", 0, 0, 0},
        {"", false, false, "", "", 0, 0, 0},
        {"garbage", false, false, "", "", 0, 0, 0},
    };
    for (const ParseRow& row : rows) {
        SCOPED_TRACE(row.text);
        QString manufacturer = QStringLiteral("??");
        QString filmType = QStringLiteral("??");
        int prefix = -7, feet = -7, frames = -7;
        EXPECT_EQ(KeyCodeHandler::KeycodeToValues(row.text, manufacturer, filmType, prefix, feet, frames),
                  row.result);
        if (row.written) {
            EXPECT_EQ(S(manufacturer), row.manufacturer);
            EXPECT_EQ(S(filmType), row.filmType);
            EXPECT_EQ(prefix, row.prefix);
            EXPECT_EQ(feet, row.feet);
            EXPECT_EQ(frames, row.frames);
        } else {
            EXPECT_EQ(S(manufacturer), "??");
            EXPECT_EQ(prefix, -7);
            EXPECT_EQ(feet, -7);
            EXPECT_EQ(frames, -7);
        }
    }
}

TEST(KeyCodeTest, KeycodeToFrame) {
    // 2 × 16 + 3 and 1 × 20 + 15 both give 35.
    EXPECT_EQ(KeyCodeHandler::KeycodeToFrame("AB EF 1234-0002+03", 1), 35);
    EXPECT_EQ(KeyCodeHandler::KeycodeToFrame("AB EF 1234-0001+15", 3), 35);
    // Type 0 falls back to 16 frames per foot.
    EXPECT_EQ(KeyCodeHandler::KeycodeToFrame("AB EF 1234-0002+03", 0), 35);
    // Text that does not match gives -1, not a frame number.
    EXPECT_EQ(KeyCodeHandler::KeycodeToFrame("AB EF 1234", 1), -1);
}

// Each text is checked against one formatted here from the gauge's frames
// per foot (20 for 16 mm, 16 for every 35 mm gauge), so a gauge that counted
// wrongly in both directions would still be caught.
TEST(KeyCodeTest, RoundTripEveryGauge) {
    // Indexed by type; entry 0 is unused.
    const int framesPerFoot[] = {0, 16, 16, 20, 16, 16};
    for (int type = 1; type <= 5; ++type) {
        SCOPED_TRACE(type);
        const int perFoot = framesPerFoot[type];
        // Feet stay within four digits below 10000 feet.
        const int limit = perFoot * 10000;
        // Every frame within 2000 of either end is checked, and every seventh frame in between.
        for (int frame = 0; frame < limit; frame += (frame < 2000 || frame > limit - 2000) ? 1 : 7) {
            char expected[32];
            std::snprintf(expected, sizeof expected, "KZ 45 1234-%04d+%02d", frame / perFoot,
                          frame % perFoot);
            const QString text = KeyCodeHandler::FrameToKeycode(frame, "KZ", "45", "1234", type);
            ASSERT_EQ(S(text), expected);
            ASSERT_EQ(KeyCodeHandler::KeycodeToFrame(QString::fromLatin1(expected), type), frame);
        }
    }
}

struct IncrementRow {
    const char* name;
    int type;
    int frames, feet, perforation, count;
    bool result;
    int newFrames, newFeet, newPerforation;
};

TEST(KeyCodeTest, IncrementTable) {
    // Type 2, "3-perf in foot": 3 + 640 + 9 + 1 = 653 units, which is 10 feet and 13 units, giving
    // frames 4 and perforation 1. The last three rows return false yet still have their
    // out-of-range values written.
    const IncrementRow rows[] = {
        {"4-perf next foot", 1, 15, 10, 0, 1, true, 0, 11, 0},
        {"4-perf back a foot", 1, 0, 11, 0, -16, true, 0, 10, 0},
        {"3-perf next foot", 2, 21, 10, 0, 1, true, 0, 11, 2},
        {"3-perf in foot", 2, 3, 10, 1, 1, true, 4, 10, 1},
        {"perforation out of range resets", 2, 3, 10, 5, 0, true, 3, 10, 0},
        {"negative perforation resets", 2, 3, 10, -2, 0, true, 3, 10, 0},
        {"16mm next foot", 3, 19, 0, 0, 1, true, 0, 1, 0},
        {"4-perf by perforations", 4, 60, 0, 0, 1, true, 0, 1, 0},
        {"3-perf by perforations", 5, 63, 0, 0, 1, true, 2, 1, 0},
        {"past 9999 feet", 1, 15, 9999, 0, 1, false, 0, 10000, 0},
        {"back past the start", 1, 0, 0, 0, -16, false, 0, -1, 0},
        {"one frame before the start", 1, 0, 0, 0, -1, false, -1, 0, 0},
    };
    for (const IncrementRow& row : rows) {
        SCOPED_TRACE(row.name);
        int frames = row.frames, feet = row.feet, perforation = row.perforation;
        EXPECT_EQ(KeyCodeHandler::Increment(frames, feet, perforation, row.type, row.count), row.result);
        EXPECT_EQ(frames, row.newFrames);
        EXPECT_EQ(feet, row.newFeet);
        EXPECT_EQ(perforation, row.newPerforation);
    }
}

TEST(KeyCodeTest, IncrementRefusalsChangeNothing) {
    for (int type : {0, 6, -1}) {
        int frames = 3, feet = 4, perforation = 1;
        EXPECT_FALSE(KeyCodeHandler::Increment(frames, feet, perforation, type, 1));
        EXPECT_EQ(frames, 3);
        EXPECT_EQ(feet, 4);
        EXPECT_EQ(perforation, 1);
    }
    // Counts far beyond the footage do not overflow into a valid position.
    int frames = 0, feet = 0, perforation = 0;
    // 3 × INT_MAX is summed in 64 bits; the feet it gives (100663295) fits in an int, so it is
    // written and is above 9999.
    EXPECT_FALSE(KeyCodeHandler::Increment(frames, feet, perforation, 2, INT_MAX));
    EXPECT_GT(feet, 9999);
    frames = 0, feet = 0, perforation = 0;
    EXPECT_FALSE(KeyCodeHandler::Increment(frames, feet, perforation, 2, INT_MIN));
    EXPECT_LT(feet, 0);
}

TEST(KeyCodeTest, KeycodeToKeycode) {
    struct Row {
        const char* text;
        int count, type;
        bool withPerforation;
        bool result;
        const char* expected;
    };
    // Type 2 from frames 21 steps into the next foot at perforation 2, which shows only when
    // withPerforation is set; rows that fail leave the text exactly as given.
    const Row rows[] = {
        {"AB EF 1234-0010+15", 1, 1, false, true, "ABEF1234 0011+00"},
        {"AB EF 1234-0010+15", 1, 1, true, true, "ABEF1234 0011+000"},
        {"AB EF 1234-0010+21", 1, 2, true, true, "ABEF1234 0011+002"},
        {"AB EF 1234-0010+21", 1, 2, false, true, "ABEF1234 0011+00"},
        {"AB EF 1234-0000+00", -16, 1, false, false, "AB EF 1234-0000+00"},
        {"AB EF 1234-9999+15", 1, 1, false, false, "AB EF 1234-9999+15"},
        {"AB EF 1234-0010+15", 1, 0, false, false, "AB EF 1234-0010+15"},
        {"not a key code", 1, 1, false, false, "not a key code"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        QString text = row.text;
        EXPECT_EQ(KeyCodeHandler::KeycodeToKeycode(text, row.count, row.type, row.withPerforation),
                  row.result);
        EXPECT_EQ(S(text), row.expected);
    }
}

// Builds "KZ 45 1234-FEET+FR" texts; "!" entries are no key codes and other
// codes can be given as "MM TT PPPP-FEET+FR" directly.
QList<KeyCode> MakeList(const std::vector<std::string>& entries) {
    // Every entry starts at status 0, so nonzero statuses after a check are the ones it wrote.
    QList<KeyCode> list;
    for (const std::string& entry : entries) list.append(KeyCode(QString::fromStdString(entry), 0));
    return list;
}

std::string Code(int feet, int frames) {
    return S(KeyCodeHandler::ValuesToKeycode("KZ", "45", 1234, feet, frames));
}

struct CheckRow {
    const char* name;
    std::vector<std::string> entries;
    std::vector<int> statuses;
    bool result;
    int type;
    bool perforation;
};

TEST(KeyCodeTest, CheckListOfKeycodes) {
    // A status of 0 means the entry followed on. In "single step while counting perforations", 0
    // to 4 starts perforation counting, so the step to 5 is a jump; in "perforations to 60", frame
    // 0 after frame 60 is accepted.
    const CheckRow rows[] = {
        {"16 frames per foot",
         {Code(0, 14), Code(0, 15), Code(1, 0), Code(1, 1)},
         {5, 0, 0, 0},
         true,
         1,
         false},
        {"status 1: feet jump", {Code(0, 15), Code(1, 0), Code(3, 1)}, {5, 0, 1}, true, 1, false},
        {"status 1: single step while counting perforations",
         {Code(0, 0), Code(0, 4), Code(0, 5)},
         {5, 0, 1},
         true,
         0,
         true},
        {"status 1: foot does not follow the detected length",
         {Code(0, 15), Code(1, 0), Code(1, 3), Code(2, 0)},
         {5, 0, 3, 1},
         true,
         1,
         false},
        {"status 1: frame 0 in another foot", {Code(0, 5), Code(5, 0)}, {5, 1}, true, 0, false},
        {"status 2: beyond the foot",
         {Code(0, 15), Code(1, 0), Code(1, 15), Code(1, 16)},
         {5, 0, 3, 2},
         false,
         1,
         false},
        {"status 2: beyond 20 frames",
         {Code(0, 19), Code(1, 0), Code(1, 19), Code(1, 20)},
         {5, 0, 3, 2},
         false,
         3,
         false},
        {"status 3: frame jump", {Code(0, 1), Code(0, 7)}, {5, 3}, true, 0, false},
        {"status 3: frame 0 again", {Code(0, 5), Code(0, 0)}, {5, 3}, true, 0, false},
        {"status 4: unknown foot length", {Code(0, 9), Code(1, 0)}, {5, 4}, true, 0, false},
        {"status 5: new manufacturer", {Code(0, 1), "XY 45 1234-0000+02"}, {5, 5}, true, 0, false},
        {"status 6: film type", {Code(0, 1), "KZ 46 1234-0000+02"}, {5, 6}, true, 0, false},
        {"status 7: prefix", {Code(0, 1), "KZ 45 1235-0000+02"}, {5, 7}, true, 0, false},
        {"status 8: no key code", {Code(0, 1), "garbage", Code(0, 3)}, {5, 8, 5}, true, 0, false},
        {"20 frames per foot",
         {Code(0, 18), Code(0, 19), Code(1, 0), Code(1, 1)},
         {5, 0, 0, 0},
         true,
         3,
         false},
        {"perforations every 4", {Code(0, 0), Code(0, 4), Code(0, 8)}, {5, 0, 0}, true, 0, true},
        {"perforations to 60", {Code(0, 59), Code(0, 60), Code(1, 0)}, {5, 0, 0}, true, 0, true},
        {"empty", {}, {}, true, 0, false},
    };
    for (const CheckRow& row : rows) {
        SCOPED_TRACE(row.name);
        QList<KeyCode> list = MakeList(row.entries);
        // The copy shares its data with list until the check detaches it, so the copy must keep
        // status 0.
        const QList<KeyCode> copy = list;
        int type = -1;
        // Sentinel values that the check must overwrite, even for the empty list.
        bool perforation = true;
        EXPECT_EQ(KeyCodeHandler::CheckListOfKeycodes(list, type, perforation), row.result);
        EXPECT_EQ(type, row.type);
        EXPECT_EQ(perforation, row.perforation);
        ASSERT_EQ(static_cast<size_t>(list.size()), row.statuses.size());
        for (int i = 0; i < list.size(); ++i) {
            EXPECT_EQ(list[i].mStatus, row.statuses[i]) << "entry " << i;
            EXPECT_EQ(copy[i].mStatus, 0) << "the caller's copy is not touched";
        }
    }
}

TEST(KeyCodeTest, CheckListKeepsStatusOfEntriesThatFollowOn) {
    QList<KeyCode> list = MakeList({Code(0, 14), Code(0, 15), Code(1, 0)});
    // Entries that follow on must keep whatever status they already had.
    list[1].mStatus = 42;
    list[2].mStatus = 43;
    int type = 0;
    bool perforation = false;
    EXPECT_TRUE(KeyCodeHandler::CheckListOfKeycodes(list, type, perforation));
    EXPECT_EQ(list[0].mStatus, 5);
    EXPECT_EQ(list[1].mStatus, 42);
    EXPECT_EQ(list[2].mStatus, 43);
}

}  // namespace
}  // namespace ZelCore

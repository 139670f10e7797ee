// frame -> text -> frame over a whole day at the common rates. Built twice:
// with ZEL_FULL_DAY every frame of the day is checked (a long test), without
// it the first and last minutes and a stride through the day.
#include "zelcore/Timecode.h"

#include <gtest/gtest.h>

#include <string>

namespace ZelCore {
namespace {

struct RateCase {
    const char* name;
    int rate;
    bool drop;
    bool compatibility;
    long long frameMax;
};

const RateCase kRates[] = {
    {"23.976", 23976, false, true, 2073600},    {"24", 24000, false, true, 2073600},
    {"25", 25000, false, true, 2160000},        {"29.97 DF", 29970, true, true, 2589408},
    {"30", 30000, false, true, 2592000},        {"50", 50000, false, true, 4320000},
    {"50 plain", 50000, false, false, 4320000}, {"59.94 DF", 59940, true, true, 5178816},
    {"60", 60000, false, true, 5184000},        {"1000", 1000000, false, true, 86400000},
};

#ifdef ZEL_FULL_DAY
constexpr bool kFullDay = true;
#else
constexpr bool kFullDay = false;
#endif

// Calls check(frame) for the frames to test: every frame for a full day, or
// else the first and last edge frames of the day and a stride between.
template <typename Check>
void ForFrames(long long frameMax, int rate, Check check) {
    const long long edge = 20000;
    // 1000 fps has 86.4M frames a day; a prime stride still reaches every
    // millisecond value.
    const long long stride = rate == 1000000 ? 997 : (kFullDay ? 1 : 211);
    for (long long g = 0; g < frameMax;) {
        if (!check(g)) return;
        const bool nearEdge = g < edge || g >= frameMax - edge;
        g += (nearEdge && (kFullDay || rate != 1000000)) ? 1 : stride;
    }
}

class RoundTripTest : public ::testing::TestWithParam<RateCase> {};

TEST_P(RoundTripTest, EveryFrameReadsBack) {
    const RateCase& c = GetParam();
    ASSERT_EQ(Timecode::FrameMax(c.rate, c.drop), c.frameMax);
    long long checked = 0;
    ForFrames(c.frameMax, c.rate, [&](long long g) {
        const QString text = Timecode::FrameToTime(g, c.rate, c.drop, false, 0, 0, 0, 0, c.compatibility);
        const long long back =
            Timecode::TimeToFrame(text, c.rate, c.drop, 0, 0, 0, 0, c.compatibility, false);
        EXPECT_EQ(back, g) << text.toStdString();
        ++checked;
        return back == g;
    });
    EXPECT_GT(checked, 10000);
}

TEST_P(RoundTripTest, WithOffsetsAndCutTexts) {
    const RateCase& c = GetParam();
    const int offsets[][4] = {{1, 0, 0, 0}, {23, 59, 0, 0}, {10, 11, 12, 13}};
    for (const auto& o : offsets) {
        SCOPED_TRACE(o[0]);
        const long long stride = c.frameMax / 2000 + 1;
        for (long long g = 0; g < c.frameMax; g += (g < 1000 ? 1 : stride)) {
            for (bool cutted : {false, true}) {
                const QString text =
                    Timecode::FrameToTime(g, c.rate, c.drop, cutted, o[0], o[1], o[2], o[3], c.compatibility);
                const long long back = Timecode::TimeToFrame(text, c.rate, c.drop, o[0], o[1], o[2], o[3],
                                                             c.compatibility, cutted);
                ASSERT_EQ(back, g) << text.toStdString() << (cutted ? " cut" : "");
            }
        }
        // Exactly the frames before the wrap.
        for (long long g = c.frameMax - 1000; g < c.frameMax; ++g) {
            const QString text =
                Timecode::FrameToTime(g, c.rate, c.drop, false, o[0], o[1], o[2], o[3], c.compatibility);
            ASSERT_EQ(
                Timecode::TimeToFrame(text, c.rate, c.drop, o[0], o[1], o[2], o[3], c.compatibility, false),
                g)
                << text.toStdString();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Rates, RoundTripTest, ::testing::ValuesIn(kRates),
                         [](const ::testing::TestParamInfo<RateCase>& info) {
                             std::string name = info.param.name;
                             for (char& ch : name)
                                 if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return name;
                         });

}  // namespace
}  // namespace ZelCore

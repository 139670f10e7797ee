// Timecode texts and packed BCD checked against FFmpeg's libavutil, an
// independent implementation of SMPTE 12 timecode (drop frame included).
// Built twice: with ZEL_FULL_DAY every frame of the day is compared.
#include "zelcore/Timecode.h"

#include <gtest/gtest.h>

#include <string>

extern "C" {
#include <libavutil/timecode.h>
}

namespace ZelCore {
namespace {

#ifdef ZEL_FULL_DAY
constexpr bool kFullDay = true;
#else
constexpr bool kFullDay = false;
#endif

struct PeerRate {
    const char* name;
    int num, den;
    bool drop;
    int rate;    // ours, milli-fps
    bool pairs;  // ours counts the frame field in pairs ("*" on the second)
};

const PeerRate kRates[] = {
    {"24", 24, 1, false, 24000, false},
    {"25", 25, 1, false, 25000, false},
    {"29_97_NDF", 30000, 1001, false, 29970, false},
    {"29_97_DF", 30000, 1001, true, 29970, false},
    {"30", 30, 1, false, 30000, false},
    {"50", 50, 1, false, 50000, true},
    {"59_94_DF", 60000, 1001, true, 59940, true},
    {"60", 60, 1, false, 60000, true},
};

// Our text in the peer's form: ";" before drop-frame frames, and at pair
// rates the frame field 2F plus one for the star.
std::string AsPeerText(const QString& ours, bool pairs) {
    std::string text = ours.toStdString();
    bool star = false;
    if (!text.empty() && text.back() == '*') {
        star = true;
        text.pop_back();
    }
    if (text.size() != 11) return "malformed: " + ours.toStdString();
    if (text[8] == '.') text[8] = ';';
    if (pairs) {
        const int field = std::stoi(text.substr(9)) * 2 + (star ? 1 : 0);
        char digits[8];
        snprintf(digits, sizeof digits, "%02d", field);
        text.replace(9, 2, digits);
    } else if (star) {
        return "unexpected star: " + ours.toStdString();
    }
    return text;
}

class AvutilPeerTest : public ::testing::TestWithParam<PeerRate> {
protected:
    void SetUp() override {
        const PeerRate& p = GetParam();
        const int flags = AV_TIMECODE_FLAG_24HOURSMAX | (p.drop ? AV_TIMECODE_FLAG_DROPFRAME : 0);
        ASSERT_EQ(av_timecode_init(&mTc, AVRational{p.num, p.den}, flags, 0, nullptr), 0);
    }
    AVTimecode mTc{};
};

TEST_P(AvutilPeerTest, TextAndBcdAgree) {
    const PeerRate& p = GetParam();
    const long long frameMax = Timecode::FrameMax(p.rate, p.drop);
    // A day of labels, less those drop frame skips: fps / 15 at each minute
    // not divisible by 10.
    const long long fps = (p.num + p.den - 1) / p.den;
    const long long day = fps * 86400 - (p.drop ? fps / 15 * (24 * 60 - 24 * 6) : 0);
    ASSERT_EQ(frameMax, day);
    // Every frame of the first and last minutes (and of the full day with
    // ZEL_FULL_DAY), a prime stride between.
    const long long edge = 20000;
    long long compared = 0;
    for (long long g = 0; g < frameMax; g += (kFullDay || g < edge || g >= frameMax - edge) ? 1 : 61) {
        const int frame = static_cast<int>(g);
        char buffer[AV_TIMECODE_STR_SIZE];
        const std::string peerText = av_timecode_make_string(&mTc, buffer, frame);
        const QString ours = Timecode::FrameToTime(g, p.rate, p.drop, false, 0, 0, 0, 0, true);
        ASSERT_EQ(AsPeerText(ours, p.pairs), peerText) << "frame " << g;

        // The peer packs SMPTE 12 bits with the bytes the other way round.
        const int peerBcd =
            static_cast<int>(__builtin_bswap32(av_timecode_get_smpte_from_framenum(&mTc, frame)));
        QString bcdText;
        bool drop = !p.drop;
        ASSERT_TRUE(Timecode::BcdToTime(peerBcd, bcdText, drop));
        ASSERT_EQ(bcdText.toStdString(), ours.toStdString()) << "frame " << g;
        ASSERT_EQ(drop, p.drop);
        ASSERT_EQ(Timecode::BcdToFrame(peerBcd, p.rate), g);
        int packed = 0;
        ASSERT_TRUE(Timecode::TimeToBcd(ours, packed));
        ASSERT_EQ(static_cast<unsigned>(packed), static_cast<unsigned>(peerBcd) & ~0x80008040u)
            << "frame " << g;
        ++compared;
    }
    EXPECT_GT(compared, 70000);
}

INSTANTIATE_TEST_SUITE_P(Rates, AvutilPeerTest, ::testing::ValuesIn(kRates),
                         [](const ::testing::TestParamInfo<PeerRate>& info) {
                             return std::string(info.param.name);
                         });

// Reference values of the drop-frame and pair encodings.
TEST(AvutilPeerReference, KnownValues) {
    AVTimecode tc{};
    ASSERT_EQ(av_timecode_init(&tc, AVRational{30000, 1001}, AV_TIMECODE_FLAG_DROPFRAME, 0, nullptr), 0);
    EXPECT_EQ(__builtin_bswap32(av_timecode_get_smpte_from_framenum(&tc, 1800)), 0x00010042u);
    ASSERT_EQ(av_timecode_init(&tc, AVRational{60000, 1001}, AV_TIMECODE_FLAG_DROPFRAME, 0, nullptr), 0);
    EXPECT_EQ(__builtin_bswap32(av_timecode_get_smpte_from_framenum(&tc, 3601)), 0x00018042u);
    ASSERT_EQ(av_timecode_init(&tc, AVRational{50, 1}, 0, 0, nullptr), 0);
    EXPECT_EQ(__builtin_bswap32(av_timecode_get_smpte_from_framenum(&tc, 101)), 0x80000200u);
    EXPECT_EQ(Timecode::BcdToFrame(0x00010042, 29970), 1800);
    EXPECT_EQ(Timecode::BcdToFrame(0x00018042, 59940), 3601);
    EXPECT_EQ(Timecode::BcdToFrame(static_cast<int>(0x80000200u), 50000), 101);
}

}  // namespace
}  // namespace ZelCore

/*
 * Google Test checks of the converters. QSignalSpy counts ModeChanged() and UpdateTimecode()
 * emissions, and table rows run each text through ToPosition, ToOffset and ToDelta. Rates are
 * given in thousandths of a frame per second, so 25000 means 25 frames a second and one hour is
 * 90000 frames. The tests cover the mode name maps, rate clamping, start offsets with wrap-around,
 * the field indicator suffix and both paths of the static wrappers.
 */
#include "zelcore/TimecodeConverter.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

#include <climits>
#include <cmath>
#include <string>

namespace ZelCore {
namespace {

// EXPECT_EQ on std::string prints the text on failure and compares directly with string literals.
std::string S(const QString& text) { return text.toStdString(); }

// No conversion reads the options, so one shared default object serves every call.
const TimecodeConverterOptions kOptions;

TEST(TimecodeConverterTest, ModeTexts) {
    using C = TimecodeConverter;
    // Only the XML map's size is checked; the display map is checked through its two lookups.
    EXPECT_EQ(C::ModeXmlText::mInstance.size(), 2u);
    EXPECT_EQ(C::ModeXmlText::mInstance.at(C::eModeFrames), "frames");
    EXPECT_EQ(C::ModeXmlText::mInstance.at(C::eModeTimecode), "timecode");
    EXPECT_EQ(C::ModeDisplayText::mInstance.at(C::eModeFrames), "Frames");
    EXPECT_EQ(C::ModeDisplayText::mInstance.at(C::eModeTimecode), "Timecode");
}

template <typename Converter>
void CheckModeSignal(Converter& converter) {
    QSignalSpy spy(&converter, &TimecodeConverter::ModeChanged);
    ASSERT_TRUE(spy.isValid());
    EXPECT_EQ(converter.GetMode(), TimecodeConverter::eModeTimecode);
    converter.SetMode(TimecodeConverter::eModeTimecode);
    EXPECT_EQ(spy.count(), 0);
    converter.SetMode(TimecodeConverter::eModeFrames);
    EXPECT_EQ(spy.count(), 1);
    EXPECT_EQ(converter.GetMode(), TimecodeConverter::eModeFrames);
    converter.SetMode(TimecodeConverter::eModeFrames);
    EXPECT_EQ(spy.count(), 1);
    converter.SetMode(TimecodeConverter::eModeTimecode);
    EXPECT_EQ(spy.count(), 2);
}

TEST(TimecodeConverterTest, ModeChangedOnlyForANewMode) {
    SimpleTimecodeConverter simple;
    CheckModeSignal(simple);
    BaseTimecodeConverter base;
    CheckModeSignal(base);
}

TEST(TimecodeConverterTest, SimpleSettingsEmitUpdate) {
    SimpleTimecodeConverter converter;
    QSignalSpy spy(&converter, &SimpleTimecodeConverter::UpdateTimecode);
    EXPECT_EQ(converter.GetFrameRate(), 0);
    // Without a rate every text is refused.
    EXPECT_EQ(converter.ToPosition("00:00:01:00", kOptions), -1);
    EXPECT_TRUE(converter.FromPosition(0, kOptions).isEmpty());
    EXPECT_EQ(S(TimecodeConverter::FromPosition(&converter, TimecodeConverter::eModeTimecode, 0, kOptions)),
              "--:--:--:--");
    converter.SetFrameRateAndDropFrame(29970, true);
    EXPECT_EQ(spy.count(), 1);
    EXPECT_EQ(converter.GetFrameRate(), 29970);
    EXPECT_TRUE(converter.GetDropFrame());
    // 1800 frames at 29970 with drop frame is expected to read "00:01:00.02".
    EXPECT_EQ(S(converter.FromPosition(1800, kOptions)), "00:01:00.02");
}

TEST(TimecodeConverterTest, SimpleConversions) {
    SimpleTimecodeConverter converter;
    converter.SetFrameRateAndDropFrame(25000, false);
    struct ToRow {
        const char* text;
        long long position, delta;
    };
    // "-100" is refused as a position because TimeToFrame takes no sign, but SignedDelta strips
    // the "-" and negates the result. "100" is read as a plain frame count, and the placeholder
    // text does not read back.
    const ToRow toRows[] = {
        {"00:00:01:00", 25, 25},
        {"-00:00:01:00", 25, -25},
        {"01:00:00:00", 90000, 90000},
        {"100", 100, 100},
        {"-100", -1, -100},
        {"bad", -1, -1},
        {"-bad", -1, -1},
        {"-", -1, -1},
        {"--:--:--:--", -1, -1},
    };
    for (const ToRow& row : toRows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(converter.ToPosition(row.text, kOptions), row.position);
        EXPECT_EQ(converter.ToOffset(row.text, kOptions), row.position);
        EXPECT_EQ(converter.ToDelta(row.text, kOptions), row.delta);
    }
    EXPECT_EQ(S(converter.FromPosition(-1, kOptions)), "--:--:--:--");
    EXPECT_EQ(S(converter.FromOffset(-1, kOptions)), "--:--:--:--");
    EXPECT_EQ(S(converter.FromPosition(25, kOptions)), "00:00:01:00");
    EXPECT_EQ(S(converter.FromOffset(90000, kOptions)), "01:00:00:00");
    EXPECT_EQ(S(converter.FromDelta(25, kOptions)), "00:00:01:00");
    EXPECT_EQ(S(converter.FromDelta(-25, kOptions)), "-00:00:01:00");
    // |LLONG_MIN| does not fit; it is taken modulo the day like any delta.
    const long long day = 2160000;
    // C++ % truncates toward zero, so LLONG_MIN % day is 0 or negative, and rest is its magnitude,
    // the value MagnitudeToTime reduces LLONG_MIN to.
    const long long rest = -(LLONG_MIN % day);
    EXPECT_EQ(S(converter.FromDelta(LLONG_MIN, kOptions)), "-" + S(converter.FromDelta(rest, kOptions)));
}

TEST(TimecodeConverterTest, BaseRates) {
    struct Row {
        double fps;
        int rate;
    };
    // fps is multiplied by 1000 and truncated; NaN gives 0, and out-of-range values clamp to the
    // int limits.
    const Row rows[] = {{29.97, 29970}, {23.976, 23976},  {59.94, 59940},   {25.0, 25000},
                        {NAN, 0},       {1e300, INT_MAX}, {-1e300, INT_MIN}};
    for (const Row& row : rows) {
        BaseTimecodeConverter converter(row.fps, false, 0);
        EXPECT_EQ(converter.GetFrameRate(), row.rate) << row.fps;
    }
    BaseTimecodeConverter converter;
    EXPECT_EQ(converter.GetFrameRate(), 0);
    EXPECT_EQ(converter.GetStartOffset(), 0);
    QSignalSpy spy(&converter, &BaseTimecodeConverter::UpdateTimecode);
    // Each Reset emits once, whichever overload is called.
    converter.Reset(25000, false, 90000);
    EXPECT_EQ(spy.count(), 1);
    converter.Reset(29.97, true, 0);
    EXPECT_EQ(spy.count(), 2);
    EXPECT_EQ(converter.GetFrameRate(), 29970);
    EXPECT_TRUE(converter.GetDropFrame());
}

TEST(TimecodeConverterTest, BaseConversionsWithStartOffset) {
    // 90000 frames is one hour at 25 fps, so position 0 shows as "01:00:00:00".
    BaseTimecodeConverter converter(25.0, false, 90000);
    EXPECT_EQ(S(converter.FromPosition(0, kOptions)), "01:00:00:00");
    EXPECT_EQ(converter.ToPosition("01:00:00:00", kOptions), 0);
    EXPECT_EQ(converter.ToPosition("01:00:01:00", kOptions), 25);
    // Before the start: the end of the day, as FromPosition shows it.
    EXPECT_EQ(S(converter.FromPosition(2159999, kOptions)), "00:59:59:24");
    EXPECT_EQ(converter.ToPosition("00:59:59:24", kOptions), 2159999);
    // ToOffset ignores the start offset.
    EXPECT_EQ(converter.ToOffset("01:00:00:00", kOptions), 90000);
    EXPECT_EQ(S(converter.FromOffset(90000, kOptions)), "01:00:00:00");
    EXPECT_EQ(converter.ToDelta("-00:00:01:00", kOptions), -25);
    EXPECT_EQ(converter.ToDelta("-bad", kOptions), -1);
    EXPECT_EQ(S(converter.FromDelta(-25, kOptions)), "-00:00:01:00");
    // A BaseTimecodeConverter returns empty text for negatives; only the static wrapper supplies
    // the dashes.
    EXPECT_TRUE(converter.FromPosition(-1, kOptions).isEmpty());
    EXPECT_TRUE(converter.FromOffset(-1, kOptions).isEmpty());
    EXPECT_EQ(S(TimecodeConverter::FromPosition(&converter, TimecodeConverter::eModeTimecode, -1, kOptions)),
              "--:--:--:--");
    // A negative start offset has no text: positions have none either.
    converter.Reset(25000, false, -1);
    EXPECT_TRUE(converter.FromPosition(0, kOptions).isEmpty());
    // ToPosition still reads text, with no offset applied, when the start offset has no text.
    EXPECT_EQ(converter.ToPosition("00:00:01:00", kOptions), 25);
}

// Inherits both constructors and ends every text with "/2".
class MarkedConverter : public BaseTimecodeConverter {
public:
    using BaseTimecodeConverter::BaseTimecodeConverter;
    QString FieldIndicator(const TimecodeConverterOptions&) const override { return QStringLiteral("/2"); }
};

TEST(TimecodeConverterTest, FieldIndicatorEndsEveryText) {
    MarkedConverter converter(25.0, false, 90000);
    EXPECT_EQ(S(converter.FromPosition(0, kOptions)), "01:00:00:00/2");
    EXPECT_EQ(S(converter.FromOffset(25, kOptions)), "00:00:01:00/2");
    EXPECT_EQ(S(converter.FromDelta(-25, kOptions)), "-00:00:01:00/2");
    // The indicator does not leak into the start offset.
    EXPECT_EQ(converter.ToPosition("01:00:00:00", kOptions), 0);
}

// With a null converter both modes read and write decimals. Refused text is -1 for positions and
// offsets but 0 for deltas, and only negative positions and offsets print "---".
TEST(TimecodeConverterTest, StaticsWithoutConverter) {
    using C = TimecodeConverter;
    for (C::Mode mode : {C::eModeFrames, C::eModeTimecode}) {
        EXPECT_EQ(C::ToPosition(nullptr, mode, "123", kOptions), 123);
        EXPECT_EQ(C::ToPosition(nullptr, mode, "abc", kOptions), -1);
        EXPECT_EQ(C::ToOffset(nullptr, mode, "abc", kOptions), -1);
        EXPECT_EQ(C::ToDelta(nullptr, mode, "abc", kOptions), 0);
        EXPECT_EQ(C::ToDelta(nullptr, mode, "-5", kOptions), -5);
        EXPECT_EQ(S(C::FromPosition(nullptr, mode, -5, kOptions)), "---");
        EXPECT_EQ(S(C::FromOffset(nullptr, mode, -5, kOptions)), "---");
        EXPECT_EQ(S(C::FromPosition(nullptr, mode, 5, kOptions)), "5");
        EXPECT_EQ(S(C::FromDelta(nullptr, mode, -5, kOptions)), "-5");
    }
}

TEST(TimecodeConverterTest, StaticsWithConverter) {
    using C = TimecodeConverter;
    SimpleTimecodeConverter converter;
    converter.SetFrameRateAndDropFrame(25000, false);
    EXPECT_EQ(C::ToPosition(&converter, C::eModeTimecode, "00:00:01:00", kOptions), 25);
    // In frames mode the converter is bypassed, so timecode text fails the decimal parse.
    EXPECT_EQ(C::ToPosition(&converter, C::eModeFrames, "00:00:01:00", kOptions), -1);
    EXPECT_EQ(C::ToOffset(&converter, C::eModeTimecode, "00:00:02:00", kOptions), 50);
    EXPECT_EQ(C::ToDelta(&converter, C::eModeTimecode, "-00:00:02:00", kOptions), -50);
    EXPECT_EQ(C::ToDelta(&converter, C::eModeFrames, "-50", kOptions), -50);
    EXPECT_EQ(S(C::FromPosition(&converter, C::eModeTimecode, 25, kOptions)), "00:00:01:00");
    EXPECT_EQ(S(C::FromPosition(&converter, C::eModeFrames, 25, kOptions)), "25");
    EXPECT_EQ(S(C::FromOffset(&converter, C::eModeTimecode, -1, kOptions)), "--:--:--:--");
    EXPECT_EQ(S(C::FromDelta(&converter, C::eModeTimecode, -25, kOptions)), "-00:00:01:00");
    SimpleTimecodeConverter noRate;
    // noRate's FromDelta gives empty text, which becomes the placeholder rather than a lone "-".
    EXPECT_EQ(S(C::FromDelta(&noRate, C::eModeTimecode, -25, kOptions)), "--:--:--:--");
}

}  // namespace
}  // namespace ZelCore

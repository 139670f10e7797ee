/*
 * Converts between user text and frame counts for positions, offsets and deltas, leaving the
 * parsing and formatting to Timecode. The static TimecodeConverter methods choose a path. With a
 * converter in eModeTimecode they call its virtual conversion and show empty text as
 * "--:--:--:--"; otherwise they read or print decimal numbers. SimpleTimecodeConverter works at
 * one rate with no start offset. BaseTimecodeConverter shifts positions by a start offset, wraps
 * parsed results to 32 bits and appends FieldIndicator() to its text. Both hold the rate in
 * thousandths of a frame per second and emit UpdateTimecode() on every settings call.
 */
#include "zelcore/TimecodeConverter.h"

#include <algorithm>
#include <cmath>
#include <climits>

#include "zelcore/Timecode.h"

namespace ZelCore {

namespace {

// Shown by the static From* wrappers in place of empty timecode text, and returned directly by
// SimpleTimecodeConverter for a negative position or offset.
const QString kNoTimecode = QStringLiteral("--:--:--:--");

// Text of |delta| at rate; |LLONG_MIN| is reduced modulo the day first,
// as FrameToTime would, because it does not fit a long long.
QString MagnitudeToTime(long long delta, int rate, bool drop, int h, int m, int s, int f) {
    long long magnitude = delta;
    if (delta < 0) {
        // The floor of 1 keeps the modulo from dividing by zero, whatever FrameMax returns.
        const unsigned long long frameMax =
            static_cast<unsigned long long>(std::max(1LL, Timecode::FrameMax(rate, drop)));
        // Negating in unsigned arithmetic gives the magnitude even for LLONG_MIN. For example, -25
        // becomes 2^64-25, 0 minus that is 25, and 25 % 2160000 stays 25. The remainder is below
        // frameMax, so it fits a long long again.
        magnitude = static_cast<long long>((0ULL - static_cast<unsigned long long>(delta)) % frameMax);
    }
    return Timecode::FrameToTime(magnitude, rate, drop, false, h, m, s, f, true);
}

// A leading "-" negates; a refused rest stays refused (-1) rather than
// turning into +1.
long long SignedDelta(const QString& text, int rate, bool drop) {
    // Only one leading "-" is stripped, so "--:--:--:--" leaves "-:--:--:--" for TimeToFrame,
    // which the tests expect to be refused.
    const bool negative = text.startsWith(QLatin1Char('-'));
    const long long frames =
        Timecode::TimeToFrame(negative ? text.mid(1) : text, rate, drop, 0, 0, 0, 0, true, false);
    if (frames < 0) return -1;
    return negative ? -frames : frames;
}

// Keeps the low 32 bits and reads them as a signed int: -1 stays -1, and 4294967321 (2^32 + 25)
// becomes 25.
long long To32Bits(long long value) { return static_cast<int>(static_cast<unsigned>(value)); }

// Parses base 10 with QString::toLongLong; any text it rejects, such as "abc", gives refused.
long long DecimalOr(const QString& text, long long refused) {
    bool ok = false;
    const long long value = text.toLongLong(&ok, 10);
    return ok ? value : refused;
}

}  // namespace

// ---- TimecodeConverter ----

TimecodeConverter::ModeXmlText::ModeXmlText() {
    emplace(eModeFrames, "frames");
    emplace(eModeTimecode, "timecode");
}
const TimecodeConverter::ModeXmlText TimecodeConverter::ModeXmlText::mInstance;

TimecodeConverter::ModeDisplayText::ModeDisplayText() {
    emplace(eModeFrames, "Frames");
    emplace(eModeTimecode, "Timecode");
}
const TimecodeConverter::ModeDisplayText TimecodeConverter::ModeDisplayText::mInstance;

TimecodeConverter::TimecodeConverter(QObject* parent) : QObject(parent) {}
TimecodeConverter::~TimecodeConverter() = default;

long long TimecodeConverter::ToPosition(const TimecodeConverter* converter, Mode mode, const QString& text,
                                        const TimecodeConverterOptions& options) {
    // In eModeFrames a converter is ignored, so timecode text such as "00:00:01:00" fails the
    // decimal parse and gives -1.
    if (converter && mode == eModeTimecode) return converter->ToPosition(text, options);
    return DecimalOr(text, -1);
}

long long TimecodeConverter::ToOffset(const TimecodeConverter* converter, Mode mode, const QString& text,
                                      const TimecodeConverterOptions& options) {
    if (converter && mode == eModeTimecode) return converter->ToOffset(text, options);
    return DecimalOr(text, -1);
}

long long TimecodeConverter::ToDelta(const TimecodeConverter* converter, Mode mode, const QString& text,
                                     const TimecodeConverterOptions& options) {
    if (converter && mode == eModeTimecode) return converter->ToDelta(text, options);
    // Here refused text gives 0, while the converter path gives -1.
    return DecimalOr(text, 0);
}

QString TimecodeConverter::FromPosition(const TimecodeConverter* converter, Mode mode, long long position,
                                        const TimecodeConverterOptions& options) {
    if (converter && mode == eModeTimecode) {
        const QString text = converter->FromPosition(position, options);
        // Empty text becomes the placeholder, for example from a converter at rate 0 or from a
        // BaseTimecodeConverter given a negative value.
        return text.isEmpty() ? kNoTimecode : text;
    }
    return position < 0 ? QStringLiteral("---") : QString::number(position);
}

QString TimecodeConverter::FromOffset(const TimecodeConverter* converter, Mode mode, long long offset,
                                      const TimecodeConverterOptions& options) {
    if (converter && mode == eModeTimecode) {
        const QString text = converter->FromOffset(offset, options);
        return text.isEmpty() ? kNoTimecode : text;
    }
    return offset < 0 ? QStringLiteral("---") : QString::number(offset);
}

QString TimecodeConverter::FromDelta(const TimecodeConverter* converter, Mode mode, long long delta,
                                     const TimecodeConverterOptions& options) {
    if (converter && mode == eModeTimecode) {
        const QString text = converter->FromDelta(delta, options);
        return text.isEmpty() ? kNoTimecode : text;
    }
    // A negative delta keeps its sign, e.g. "-5", rather than becoming "---".
    return QString::number(delta);
}

// ---- SimpleTimecodeConverter ----

SimpleTimecodeConverter::SimpleTimecodeConverter(QObject* parent) : TimecodeConverter(parent) {}
SimpleTimecodeConverter::~SimpleTimecodeConverter() = default;

// Emits even when nothing changed; rate is in thousandths of a frame per second.
void SimpleTimecodeConverter::SetFrameRateAndDropFrame(int rate, bool drop) {
    mFrameRate = rate;
    mDropFrame = drop;
    Q_EMIT UpdateTimecode();
}

TimecodeConverter::Mode SimpleTimecodeConverter::GetMode() const { return mMode; }

void SimpleTimecodeConverter::SetMode(Mode mode) {
    if (mode == mMode) return;
    mMode = mode;
    Q_EMIT ModeChanged();
}

long long SimpleTimecodeConverter::ToPosition(const QString& text, const TimecodeConverterOptions&) const {
    // No start offset is applied, so at 25000 "01:00:00:00" gives 90000. A leading "-" is refused
    // here, unlike in ToDelta.
    return Timecode::TimeToFrame(text, mFrameRate, mDropFrame, 0, 0, 0, 0, true, false);
}

long long SimpleTimecodeConverter::ToOffset(const QString& text,
                                            const TimecodeConverterOptions& options) const {
    return ToPosition(text, options);
}

long long SimpleTimecodeConverter::ToDelta(const QString& text, const TimecodeConverterOptions&) const {
    return SignedDelta(text, mFrameRate, mDropFrame);
}

QString SimpleTimecodeConverter::FromPosition(long long position, const TimecodeConverterOptions&) const {
    if (position < 0) return kNoTimecode;
    return Timecode::FrameToTime(position, mFrameRate, mDropFrame, false, 0, 0, 0, 0, true);
}

QString SimpleTimecodeConverter::FromOffset(long long offset, const TimecodeConverterOptions& options) const {
    return FromPosition(offset, options);
}

QString SimpleTimecodeConverter::FromDelta(long long delta, const TimecodeConverterOptions&) const {
    const QString text = MagnitudeToTime(delta, mFrameRate, mDropFrame, 0, 0, 0, 0);
    // Empty text (e.g. at rate 0) stays empty, so no lone "-" is returned and the static wrapper
    // shows the placeholder.
    if (text.isEmpty()) return text;
    return delta < 0 ? QLatin1Char('-') + text : text;
}

// ---- BaseTimecodeConverter ----

BaseTimecodeConverter::BaseTimecodeConverter(QObject* parent) : TimecodeConverter(parent) {}

BaseTimecodeConverter::BaseTimecodeConverter(double fps, bool drop, int offset, QObject* parent)
    : TimecodeConverter(parent) {
    Reset(fps, drop, offset);
}

BaseTimecodeConverter::~BaseTimecodeConverter() = default;

void BaseTimecodeConverter::Reset(int rate, bool drop, int offset) {
    mFrameRate = rate;
    mDropFrame = drop;
    mStartOffset = offset;
    Q_EMIT UpdateTimecode();
}

void BaseTimecodeConverter::Reset(double fps, bool drop, int offset) {
    // Out of range or not a number would make the cast undefined; such a
    // rate is refused by every conversion anyway.
    const double rate = fps * 1000.0;
    int milli = 0;
    // 25.0 gives 25000, 1e300 clamps to INT_MAX, -1e300 clamps to INT_MIN, and NaN or an infinity
    // leaves 0. The cast drops any fraction of a thousandth.
    if (std::isfinite(rate)) {
        milli = rate >= static_cast<double>(INT_MAX)   ? INT_MAX
                : rate <= static_cast<double>(INT_MIN) ? INT_MIN
                                                       : static_cast<int>(rate);
    }
    Reset(milli, drop, offset);
}

TimecodeConverter::Mode BaseTimecodeConverter::GetMode() const { return mMode; }

void BaseTimecodeConverter::SetMode(Mode mode) {
    if (mode == mMode) return;
    mMode = mode;
    Q_EMIT ModeChanged();
}

long long BaseTimecodeConverter::ToPosition(const QString& text, const TimecodeConverterOptions&) const {
    int h = 0, m = 0, s = 0, f = 0;
    // The result is ignored, so with a negative start offset the values stay 0 and text is read
    // unshifted. Offset 90000 at 25000 gives h=1, so "01:00:01:00" reads as 25.
    OffsetValues(h, m, s, f);
    return To32Bits(Timecode::TimeToFrame(text, mFrameRate, mDropFrame, h, m, s, f, true, false));
}

long long BaseTimecodeConverter::ToOffset(const QString& text, const TimecodeConverterOptions&) const {
    return To32Bits(Timecode::TimeToFrame(text, mFrameRate, mDropFrame, 0, 0, 0, 0, true, false));
}

long long BaseTimecodeConverter::ToDelta(const QString& text, const TimecodeConverterOptions&) const {
    return To32Bits(SignedDelta(text, mFrameRate, mDropFrame));
}

QString BaseTimecodeConverter::FromPosition(long long position,
                                            const TimecodeConverterOptions& options) const {
    if (position < 0) return QString();
    int h = 0, m = 0, s = 0, f = 0;
    // A negative start offset has no text, so no position gets any text either, while ToPosition
    // still reads text.
    if (!OffsetValues(h, m, s, f)) return QString();
    // The start offset is added and the count wraps at the day: at 25000 with offset 90000,
    // position 2159999 shows "00:59:59:24".
    const QString text = Timecode::FrameToTime(position, mFrameRate, mDropFrame, false, h, m, s, f, true);
    if (text.isEmpty()) return text;
    return text + FieldIndicator(options);
}

QString BaseTimecodeConverter::FromOffset(long long offset, const TimecodeConverterOptions& options) const {
    if (offset < 0) return QString();
    const QString text = Timecode::FrameToTime(offset, mFrameRate, mDropFrame, false, 0, 0, 0, 0, true);
    if (text.isEmpty()) return text;
    return text + FieldIndicator(options);
}

QString BaseTimecodeConverter::FromDelta(long long delta, const TimecodeConverterOptions& options) const {
    const QString text = MagnitudeToTime(delta, mFrameRate, mDropFrame, 0, 0, 0, 0);
    if (text.isEmpty()) return text;
    // The sign comes first and the indicator last, e.g. "-00:00:01:00/2".
    return (delta < 0 ? QStringLiteral("-") : QString()) + text + FieldIndicator(options);
}

bool BaseTimecodeConverter::OffsetValues(int& h, int& m, int& s, int& f) const {
    // Without the field indicator, whose text could read as digits.
    if (mStartOffset < 0) return Timecode::TimeToValues(QString(), h, m, s, f);
    // Recomputed on each call at the current rate; 90000 at 25000 formats as "01:00:00:00", giving
    // h=1 and m, s and f of 0.
    return Timecode::TimeToValues(
        Timecode::FrameToTime(mStartOffset, mFrameRate, mDropFrame, false, 0, 0, 0, 0, true), h, m, s, f);
}

// Options are unused here. An override's text is appended by FromPosition, FromOffset and
// FromDelta after any non-empty timecode.
QString BaseTimecodeConverter::FieldIndicator(const TimecodeConverterOptions&) const { return QString(); }

}  // namespace ZelCore

/*
 * Converts between frame numbers and "HH:MM:SS:FF" texts at milli-fps rates, with drop-frame
 * counting, compatibility grouping of high rates, an offset added on display and removed on
 * parsing, and packed BCD. Each Timecode keeps its settings in a TimecodePrivate reached through
 * mpD, and its member conversions only pass those settings on to the static forms. The static
 * TimeToFrame and FrameToTime do the work: both turn the offset into frames through OffsetFrame,
 * wrap by FrameMax, the frames of one day, and use TimeToValues or ValuesToTime for the fields.
 * Setters and the constructor clamp their values; the statics refuse bad input with -1 or an empty
 * text.
 */
#include "zelcore/Timecode.h"

#include <QByteArray>
#include <QRegularExpression>

#include <algorithm>
#include <climits>

#include "zelcore/KeyCode.h"
#include "zelcore/TimecodePrivate.h"

namespace ZelCore {

namespace {

// Objects clamp their rate to at least 1 fps; the statics accept any rate from 1 (RateInRange).
constexpr int kMinObjectRate = 1000;
constexpr int kMaxRate = 1000000;

// Drop-frame counting at 30 fps (60 fps counts the same labels in pairs).
constexpr long long kDropFramesPerHour = 107892;
// Ten minutes lose 2 labels in each of nine minutes, 10 * 1800 - 18 = 17982; an hour is six of
// these blocks, 6 * 17982 = 107892.
constexpr long long kDropFramesPerTenMinutes = 17982;
constexpr long long kFramesPerMinute = 1800;

int Clamp(int value, int low, int high) { return std::min(std::max(value, low), high); }

bool RateInRange(int rate) { return rate >= 1 && rate <= kMaxRate; }

// C++ % keeps the sign of value; this maps the result into 0 .. modulus - 1, e.g. PositiveMod(-1,
// 2160000) is 2159999.
long long PositiveMod(long long value, long long modulus) {
    const long long rest = value % modulus;
    return rest < 0 ? rest + modulus : rest;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Decides in TimeToFrame between a plain frame number and a timecode text.
bool HasTimeSeparator(const QString& text) {
    for (const QChar c : text) {
        if (c == QLatin1Char(':') || c == QLatin1Char(';') || c == QLatin1Char('.') || c == QLatin1Char(','))
            return true;
    }
    return false;
}

// Frames per step of the frame field in compatibility mode. Showing and
// reading use the same divisor so that every shown text reads back.
int CompatibilityDivisor(int fps) {
    // Up to 30 fps every frame has its own label; from 1000 fps (the millisecond form) there is no
    // grouping.
    if (fps <= 30 || fps > 999) return 1;
    // 31-71 fps go in pairs, e.g. 50 fps shows 25 labels per second.
    if (fps <= 71) return 2;
    // 72-99 fps use TcDiv: 3 up to 90 fps, so 90 fps shows 30 labels per second, and 4 above 90.
    if (fps <= 99) return Timecode::TcDiv(fps);
    return 4;
}

// Regroups digits typed without separators from the right: "1234" becomes
// ":::::12:34" (TimeToValues skips the extra colons).
QString Regroup(const QString& text, bool milliseconds) {
    // Applied to the reversed text: up to two digits per field (three for the first, the
    // milliseconds, in kMilliseconds); separators that were typed are swallowed and written again
    // as ':' or ','.
    static const QRegularExpression kFrames(
        QStringLiteral("(\\d{0,2})[:;.,]?(\\d{0,2})[:;.,]?(\\d{0,2})[:;.,]?(\\d{0,2})"));
    static const QRegularExpression kMilliseconds(
        QStringLiteral("(\\d{0,3})[:;.,]?(\\d{0,2})[:;.,]?(\\d{0,2})[:;.,]?(\\d{0,2})"));
    QString reversed(text.size(), QLatin1Char(' '));
    std::reverse_copy(text.begin(), text.end(), reversed.begin());
    // With milliseconds, "1234567" becomes "::,:12:34,567", which is read as 00:12:34 and 567.
    if (milliseconds) {
        reversed.replace(kMilliseconds, QStringLiteral("\\1,\\2:\\3:\\4"));
    } else {
        reversed.replace(kFrames, QStringLiteral("\\1:\\2:\\3:\\4"));
    }
    std::reverse(reversed.begin(), reversed.end());
    return reversed;
}

// Frame of the offset h:m:s:f at rate; 0 for no offset, -1 when refused.
long long OffsetFrame(int rate, bool drop, int h, int m, int s, int f, bool compatibility) {
    // No offset needs no parsing; this also ends the recursion, since the inner TimeToFrame call
    // passes a zero offset.
    if (h == 0 && m == 0 && s == 0 && f == 0) return 0;
    QString offsetText;
    // The offset goes through the same text path as any time, so drop-frame counting and the
    // compatibility divisor apply to its frames too; an offset beyond a day's frames comes back as
    // -1 from TimeToFrame's range check.
    if (!Timecode::ValuesToTime(h, m, s, f, ':', offsetText, true)) return -1;
    return Timecode::TimeToFrame(offsetText, rate, drop, 0, 0, 0, 0, compatibility, false);
}

// Saturates the 128-bit products of the audio adjustments instead of letting the cast wrap.
long long ClampToLongLong(__int128 value) {
    if (value > LLONG_MAX) return LLONG_MAX;
    if (value < LLONG_MIN) return LLONG_MIN;
    return static_cast<long long>(value);
}

}  // namespace

// ---- TimecodePrivate ----

int TimecodePrivate::Compare(const Timecode& other) const {
    // Orders by the offsets alone, field by field from hours: 01:00:00:00 is later than
    // 00:59:59:29. Rate, frame and drop take no part.
    const TimecodePrivate& o = *other.mpD;
    const int mine[] = {mOffsetHours, mOffsetMinutes, mOffsetSeconds, mOffsetFrames};
    const int theirs[] = {o.mOffsetHours, o.mOffsetMinutes, o.mOffsetSeconds, o.mOffsetFrames};
    for (int i = 0; i < 4; ++i) {
        if (mine[i] < theirs[i]) return -1;
        if (mine[i] > theirs[i]) return 1;
    }
    return 0;
}

// ---- Timecode objects ----

Timecode::Timecode() : mpD(new TimecodePrivate) {}

Timecode::Timecode(int rate, bool drop, long long frame, int hours, int minutes, int seconds, int frames,
                   bool compatibility, bool cutted)
    : mpD(new TimecodePrivate) {
    // The setters clamp the rate to 1000-1000000 and the frame to 0 and above; here the offset
    // frames are capped at 999 only, not at the rate as in SetOffset(int, int, int, int).
    SetFrameRate(rate);
    mpD->mDrop = drop;
    SetFrame(frame);
    mpD->mOffsetHours = Clamp(hours, 0, 23);
    mpD->mOffsetMinutes = Clamp(minutes, 0, 59);
    mpD->mOffsetSeconds = Clamp(seconds, 0, 59);
    mpD->mOffsetFrames = Clamp(frames, 0, 999);
    mpD->mCompatibility = compatibility;
    mpD->mCutted = cutted;
}

// Each copy owns its own TimecodePrivate, so changing one object does not change the other.
Timecode::Timecode(const Timecode& other) : mpD(new TimecodePrivate(*other.mpD)) {}

Timecode& Timecode::operator=(const Timecode& other) {
    // Copies the values into the existing TimecodePrivate; mpD keeps its allocation.
    if (this != &other) *mpD = *other.mpD;
    return *this;
}

Timecode::~Timecode() = default;

void Timecode::SetFrame(long long frame) { mpD->mFrame = std::max(frame, 0LL); }
long long Timecode::GetFrame() const { return mpD->mFrame; }
void Timecode::SetFrameRate(int rate) { mpD->mFrameRate = Clamp(rate, kMinObjectRate, kMaxRate); }
int Timecode::GetFrameRate() const { return mpD->mFrameRate; }
void Timecode::SetDrop(bool drop) { mpD->mDrop = drop; }
bool Timecode::GetDrop() const { return mpD->mDrop; }
void Timecode::SetCompatibility(bool compatibility) { mpD->mCompatibility = compatibility; }
bool Timecode::GetCompatibility() const { return mpD->mCompatibility; }
void Timecode::SetCutted(bool cutted) { mpD->mCutted = cutted; }
bool Timecode::GetCutted() const { return mpD->mCutted; }

void Timecode::GetOffset(int& hours, int& minutes, int& seconds, int& frames) const {
    hours = mpD->mOffsetHours;
    minutes = mpD->mOffsetMinutes;
    seconds = mpD->mOffsetSeconds;
    frames = mpD->mOffsetFrames;
}

// Always uses ':' whatever drop and rate are; cut drops zero hours and minutes as in ValuesToTime.
QString Timecode::GetOffset(bool cut) const {
    QString text;
    ValuesToTime(mpD->mOffsetHours, mpD->mOffsetMinutes, mpD->mOffsetSeconds, mpD->mOffsetFrames, ':', text,
                 cut);
    return text;
}

bool Timecode::SetOffset(const QString& text) {
    int h = 0, m = 0, s = 0, f = 0;
    // Frames parsed here are capped at 999 only, not at the rate as in the int overload.
    if (!TimeToValues(text, h, m, s, f)) return false;
    mpD->mOffsetHours = h;
    mpD->mOffsetMinutes = m;
    mpD->mOffsetSeconds = s;
    mpD->mOffsetFrames = f;
    return true;
}

void Timecode::SetOffset(int hours, int minutes, int seconds, int frames) {
    // Example: rate 29970 rounds to 30 fps, so frames are clamped to 0-29; fps below 1 keeps
    // frames at 0.
    const int fps = ConvertFramerateToFullFps(mpD->mFrameRate);
    mpD->mOffsetHours = Clamp(hours, 0, 23);
    mpD->mOffsetMinutes = Clamp(minutes, 0, 59);
    mpD->mOffsetSeconds = Clamp(seconds, 0, 59);
    mpD->mOffsetFrames = fps < 1 ? 0 : Clamp(frames, 0, fps - 1);
}

int Timecode::Compare(const Timecode& other) const { return mpD->Compare(other); }

long long Timecode::SetTime(const QString& text) {
    // cutted is false here, so "1234" stays the plain frame number 1234.
    const long long frame = TimeToFrame(text, false);
    if (frame >= 0) mpD->mFrame = frame;
    return frame;
}

QString Timecode::GetTime() const { return FrameToTime(mpD->mFrame); }

QString Timecode::FrameToTime(long long frame) const {
    const TimecodePrivate& d = *mpD;
    return FrameToTime(frame, d.mFrameRate, d.mDrop, d.mCutted, d.mOffsetHours, d.mOffsetMinutes,
                       d.mOffsetSeconds, d.mOffsetFrames, d.mCompatibility);
}

long long Timecode::TimeToFrame(const QString& text, bool cutted) const {
    const TimecodePrivate& d = *mpD;
    return TimeToFrame(text, d.mFrameRate, d.mDrop, d.mOffsetHours, d.mOffsetMinutes, d.mOffsetSeconds,
                       d.mOffsetFrames, d.mCompatibility, cutted);
}

// ---- Text forms ----

bool Timecode::ValuesToTime(int h, int m, int s, int f, char separator, QString& text, bool cut) {
    // Any field out of range leaves text untouched and returns false.
    if (h < 0 || h >= 24 || m < 0 || m >= 60 || s < 0 || s > 59 || f < 0 || f > 999) return false;
    // ',' marks milliseconds and gets three frame digits: (0, 1, 2, 5, ',') gives "00:01:02,005".
    QString result = separator == ',' ? QString::asprintf("%02d:%02d:%02d%c%03d", h, m, s, separator, f)
                                      : QString::asprintf("%02d:%02d:%02d%c%02d", h, m, s, separator, f);
    result.truncate(15);
    // With cut, (0, 0, 5, 12) gives "05:12" and (0, 3, 5, 12) gives "03:05:12"; nonzero hours keep
    // the full text.
    if (cut && h == 0) result.remove(0, m == 0 ? 6 : 3);
    text = result;
    return true;
}

bool Timecode::FindInt(const char* text, int max, int& position, int& value) {
    value = 0;
    if (text == nullptr) return false;
    while (position >= 0 && !IsDigit(text[position])) --position;
    if (position < 0) return false;
    int result = 0;
    int scale = 1;
    int digits = 0;
    bool tooLarge = false;
    // Digits are taken right to left with a growing scale, so only the three rightmost count:
    // "0045" gives 45, and "1045" gives max.
    for (; position >= 0 && IsDigit(text[position]); --position, ++digits) {
        const int digit = text[position] - '0';
        if (digits < 3) {
            result += digit * scale;
            scale *= 10;
        } else if (digit != 0) {
            tooLarge = true;  // leading zeros beyond three digits do not count
        }
    }
    // Also caps a value of up to three digits, e.g. 75 seconds read with max 59 give 59.
    value = tooLarge ? max : std::min(result, max);
    return true;
}

bool Timecode::TimeToValues(const QString& text, int& h, int& m, int& s, int& f) {
    h = m = s = f = 0;
    const QByteArray latin = text.toLatin1();
    const char* chars = latin.constData();
    // Fields are read from the right, so the last number in the text is always the frames.
    int position = latin.size() - 1;
    if (!FindInt(chars, 999, position, f)) return false;
    // Missing left fields are no error: FindInt sets them to 0 and its result is ignored. "1:75:3"
    // gives h 0, m 1, s 59, f 3.
    FindInt(chars, 59, position, s);
    FindInt(chars, 59, position, m);
    FindInt(chars, 23, position, h);
    int extra = 0;
    // A fifth number means the text has more fields than a timecode has.
    if (FindInt(chars, 999, position, extra)) {
        h = m = s = f = 0;
        return false;
    }
    return true;
}

long long Timecode::TimeToFrame(const QString& text, int rate, bool drop, int h, int m, int s, int f,
                                bool compatibility, bool cutted) {
    // The statics accept rates from 1 to 1000000, which is wider than the objects' minimum of
    // 1000.
    if (!RateInRange(rate)) return -1;
    const long long frameMax = FrameMax(rate, drop);
    // At least 1, so the divisions below never divide by zero for rates under 500.
    const int fps = std::max(1, ConvertFramerateToFullFps(rate));
    const long long offsetFrame = OffsetFrame(rate, drop, h, m, s, f, compatibility);
    if (offsetFrame < 0) return -1;

    // The "*" is checked on the original text, before any regrouping.
    const bool star = text.endsWith(QLatin1Char('*'));
    // fps 1000 (rates near 1000000) is the millisecond form, so regrouping keeps three digits for
    // the last field. With cutted, bare digits such as "1234" are read as a timecode, not as a
    // frame number.
    const QString work = cutted ? Regroup(text, fps == 1000) : text;

    long long frame = 0;
    if (!HasTimeSeparator(work)) {
        // A plain frame number is absolute: no offset.
        bool ok = false;
        // Base 10 digits only; a trailing "*" or any other character makes the conversion fail,
        // and the text is refused.
        frame = work.toLongLong(&ok, 10);
        if (!ok) return -1;
    } else {
        int hh = 0, mm = 0, ss = 0, ff = 0;
        if (!TimeToValues(work, hh, mm, ss, ff)) return -1;
        // Only full rates 30 and 60 count drop frames; drop at any other rate falls through to
        // plain counting.
        if (drop && (fps == 30 || fps == 60)) {
            const long long k = mm % 10;
            long long lost = 0;
            // Example 00:01:00.02: k = 1, lost = 2, n = 1800 + 2 - 2 = 1800. The skipped labels
            // .00 and .01 give lost 0 and 1 and land on the same frame, 1800.
            if (k != 0) lost = (ss > 0 || ff > 1) ? 2 * k : 2 * k - 2 + ff;
            const long long n = hh * kDropFramesPerHour + (mm / 10) * kDropFramesPerTenMinutes +
                                k * kFramesPerMinute + ss * 30LL + ff - lost;
            // At 60 fps each label covers a pair of frames and "*" marks the second, e.g.
            // 00:00:00.05* is frame 11; here the "*" counts whether or not compatibility is on.
            frame = fps == 60 ? 2 * n + (star ? 1 : 0) : n;
        } else {
            const long long seconds = hh * 3600LL + mm * 60LL + ss;
            long long field = ff;
            bool countStar = true;
            // fps 1000 (milliseconds) is left out, so its field is added as it is.
            if (compatibility && fps <= 999) {
                if (fps <= 30) {
                    // Up to 30 fps every frame has its own label, so a "*" adds nothing.
                    countStar = false;
                } else {
                    // Example at 50 fps: "00:00:01:12*" is 1 * 50 + 12 * 2 + 1 = 75.
                    field *= CompatibilityDivisor(fps);
                }
            }
            frame = seconds * fps + field + (star && countStar ? 1 : 0);
        }
        // The exact inverse of FrameToTime, which adds the offset modulo the
        // day: a text before the offset belongs to the end of the day.
        if (frame >= offsetFrame) {
            frame -= offsetFrame;
        } else {
            // Example at 25 fps with offset 10:00:00:00 (frame 900000): "09:59:59:24" is 899999,
            // which wraps to 2159999 of the 2160000 frames in a day.
            frame = PositiveMod(frame - offsetFrame, std::max(1LL, frameMax));
        }
    }
    // Plain numbers and wrapped times beyond a day's frames, or negative, are refused; frameMax
    // itself is accepted.
    if (frame > frameMax || frame < 0) return -1;
    return frame;
}

QString Timecode::FrameToTime(long long frame, int rate, bool drop, bool cutted, int h, int m, int s, int f,
                              bool compatibility) {
    if (!RateInRange(rate)) return QString();
    // At least 1, so the modulus below stays defined when FrameMax is 0, as it is for rates under
    // 500 without drop.
    const long long frameMax = std::max(1LL, FrameMax(rate, drop));
    const int fps = std::max(1, ConvertFramerateToFullFps(rate));
    const long long offsetFrame = OffsetFrame(rate, drop, h, m, s, f, compatibility);
    if (offsetFrame < 0) return QString();

    // Both frame and the offset are reduced modulo the day, so negative frames count back from its
    // end: at 25 fps with no offset, frame -1 shows 23:59:59:24.
    long long g = (PositiveMod(frame, frameMax) + offsetFrame) % frameMax;
    // ',' for the millisecond form, '.' whenever drop is set, otherwise ':'.
    const char separator = fps == 1000 ? ',' : (drop ? '.' : ':');
    bool odd = false;
    long long hh = 0, mm = 0, ss = 0, ff = 0;
    if (drop && (fps == 30 || fps == 60)) {
        if (fps == 60) {
            odd = (g & 1) != 0;
            g /= 2;
        }
        hh = g / kDropFramesPerHour;
        const long long r = g % kDropFramesPerHour;
        long long d = r % kDropFramesPerTenMinutes;
        // Within a ten-minute block the first minute has 1800 labels and the other nine have 1798;
        // adding back 2 per minute boundary passed turns d into a label count. Example: d = 1800
        // becomes 1800 + 0 * 2 + 2 = 1802, which is minute 1, second 0, frame 2.
        if (d > kFramesPerMinute - 1) d += ((d - kFramesPerMinute) / 1798) * 2 + 2;
        mm = (r / kDropFramesPerTenMinutes) * 10 + d / kFramesPerMinute;
        ss = (d / 30) % 60;
        ff = d % 30;
    } else {
        long long fieldFps = fps;
        if (compatibility) {
            // Uses the same divisor as TimeToFrame; the remainder only decides the "*". E.g. at 50
            // fps frame 75 is group 37 with remainder 1, shown as "00:00:01:12*".
            const int divisor = CompatibilityDivisor(fps);
            if (divisor > 1) {
                odd = g % divisor != 0;
                g /= divisor;
                fieldFps = fps / divisor;
            }
        }
        ff = g % fieldFps;
        ss = (g / fieldFps) % 60;
        mm = (g / (fieldFps * 60)) % 60;
        hh = (g / (fieldFps * 3600)) % 24;
    }
    QString text;
    if (!ValuesToTime(static_cast<int>(hh), static_cast<int>(mm), static_cast<int>(ss), static_cast<int>(ff),
                      separator, text, cutted))
        return QString();
    if (odd && compatibility) text += QLatin1Char('*');
    return text;
}

// ---- Rates ----

double Timecode::RealFrameRate(int rate, bool drop) {
    // The NTSC-style rates listed map to their nominal whole rates, except 29970 and 59940, which
    // keep their fractional value; every other rate is divided by 1000.
    double real = 0.0;
    switch (rate) {
        case 14985:
            real = 15.0;
            break;
        case 19980:
            real = 20.0;
            break;
        case 23976:
            real = 24.0;
            break;
        case 47952:
            real = 48.0;
            break;
        case 71928:
            real = 72.0;
            break;
        case 29970:
            real = 29.97;
            break;
        case 59940:
            real = 59.94;
            break;
        default:
            real = rate / 1000.0;
            break;
    }
    // Without drop the rate rounds to a whole number, so 29970 gives 30 and 2592000 frames a day
    // instead of 2589408.
    if (!drop) real = static_cast<double>(static_cast<long long>(real + 0.5));
    return real;
}

long long Timecode::FrameMax(int rate, bool drop) {
    // Truncates, e.g. 25000 gives 25 * 86400 = 2160000.
    return static_cast<long long>(RealFrameRate(rate, drop) * 86400);
}

// Rounds half up: 29970 gives 30, 23976 gives 24 and 499 gives 0.
int Timecode::ConvertFramerateToFullFps(int rate) { return static_cast<int>(rate / 1000.0 + 0.5); }

bool Timecode::IsDropFramePossible(int rate) {
    const int fps = ConvertFramerateToFullFps(rate);
    return fps == 30 || fps == 60;
}

int Timecode::TcDiv(int fps) {
    if (fps <= 30) return 1;
    // Examples: 31 and 60 give 2, 61 gives 3 and 100 gives 4.
    return (fps - 1) / 30 + 1;
}

void Timecode::GetRS422Framerate(int& rate) {
    // Rates above 30 fps are divided down: 50000 gives 25000, 59940 gives 29970, 75000 gives 25000
    // and 120000 gives 30000.
    if (rate > 100000) {
        rate >>= 2;
    } else if (rate > 60000) {
        rate /= 3;
    } else if (rate > 30000) {
        rate >>= 1;
    }
    // 15 fps rates are reported as 24000.
    if (rate == 15000 || rate == 14985) rate = 24000;
}

long long Timecode::AdjustAudioPositionToVideo(long long position, int rate, bool keep) {
    // Example at 29970: position 1000 becomes 1001 here and 999 in the display form (1000000 /
    // 1001, truncated).
    if (keep || rate % 1000 == 0) return position;
    return ClampToLongLong(static_cast<__int128>(position) * 1001 / 1000);
}

long long Timecode::AdjustAudioPositionDisplayToVideo(long long position, int rate, bool keep) {
    if (keep || rate % 1000 == 0) return position;
    return ClampToLongLong(static_cast<__int128>(position) * 1000 / 1001);
}

// ---- Conversions between texts ----

QString Timecode::AdjustTimecodeString(const QString& text) {
    int h = 0, m = 0, s = 0, f = 0;
    // The result of TimeToValues is not checked: a refused text prints all zeros, and three-digit
    // frames print all three digits.
    TimeToValues(text, h, m, s, f);
    return QString::asprintf("%02d:%02d:%02d:%02d", h, m, s, f);
}

QString Timecode::AdjustKeycodeString(const QString& text) {
    // The parser leaves these alone when the text is no key code.
    QString manufacturer;
    QString filmType;
    int prefix = 0;
    int feet = 0;
    int frames = 0;
    KeyCodeHandler::KeycodeToValues(text, manufacturer, filmType, prefix, feet, frames);
    return KeyCodeHandler::ValuesToKeycode(manufacturer, filmType, prefix, feet, frames);
}

QString Timecode::ShowTimecodeAs(const QString& text, const DisplayTypeUpTo& upTo, const DisplayType& type) {
    int h = 0, m = 0, s = 0, f = 0;
    if (!TimeToValues(text, h, m, s, f)) return QString();
    // Example: "1:2:3:4" with eUpToSeconds and letters gives "01h 02m 03s".
    const bool letters = (type & eDisplayLetters) != 0;
    if (upTo & eUpToMinutes) {
        return letters ? QString::asprintf("%02d%c %02d%c", h, 'h', m, 'm')
                       : QString::asprintf("%02d:%02d", h, m);
    }
    if (upTo & eUpToSeconds) {
        return letters ? QString::asprintf("%02d%c %02d%c %02d%c", h, 'h', m, 'm', s, 's')
                       : QString::asprintf("%02d:%02d:%02d", h, m, s);
    }
    if (upTo & eUpToFrames) {
        return letters ? QString::asprintf("%02d%c %02d%c %02d%c %02d", h, 'h', m, 'm', s, 's', f)
                       : QString::asprintf("%02d:%02d:%02d:%02d", h, m, s, f);
    }
    return QString();
}

QString Timecode::ConvertTimecodePulldownBased(const QString& text, long long numerator,
                                               long long denominator) {
    if (denominator < 1) return QString();
    // In double: with integer division 5/4 would become 1.
    const double ratio = static_cast<double>(numerator) / static_cast<double>(denominator);
    // Also refuses a zero or negative numerator.
    if (!(ratio > 0.0)) return QString();
    int h = 0, m = 0, s = 0, f = 0;
    if (!TimeToValues(text, h, m, s, f)) return QString();
    // Rounds to the nearest frame by adding 0.5 before the int cast truncates.
    const double scaled = f / ratio + 0.5;
    // The scaled frames must still fit ValuesToTime's 0-999 field; scaling up past it gives an
    // empty text.
    if (!(scaled < 1000.0)) return QString();
    QString result;
    ValuesToTime(h, m, s, static_cast<int>(scaled), ':', result, false);
    return result;
}

// ---- Packed BCD ----

bool Timecode::BcdToTime(int bcd, QString& text, bool& drop) {
    // -1 gives a dashed placeholder and false, and drop is left as it was.
    if (bcd == -1) {
        text = QStringLiteral("--:--:--:--");
        return false;
    }
    const unsigned value = static_cast<unsigned>(bcd);
    const bool dropBit = (value & 0x40u) != 0;
    // BCD nibbles print as digits through %02x: 0x01020304 gives "01:02:03:04"; with bit 6 set the
    // frames separator is '.' and drop becomes true.
    text = QString::asprintf("%02x:%02x:%02x%c%02x", (value >> 24) & 0x3Fu, (value >> 16) & 0x7Fu,
                             (value >> 8) & 0x7Fu, dropBit ? '.' : ':', value & 0x3Fu);
    // Bits 15 and 31 lie outside the field masks, so they add the "*" without changing any digit.
    if (value & 0x80008000u) text += QLatin1Char('*');
    text.truncate(15);
    drop = dropBit;
    return true;
}

bool Timecode::TimeToBcd(const QString& text, int& bcd) {
    if (text.isEmpty()) return false;
    const QByteArray latin = text.toLatin1();
    const bool fields =
        latin.contains(':') || latin.contains('.') || latin.contains(';') || latin.contains('+');
    unsigned value = 0;
    if (!fields) {
        // Read as a decimal number would be: leading blanks and a sign skipped,
        // digits up to the first other character (none reads as 0); its last
        // eight digits, two per byte.
        const QByteArray number = latin.trimmed();
        int start = 0;
        if (!number.isEmpty() && (number[0] == '-' || number[0] == '+')) start = 1;
        int stop = start;
        while (stop < number.size() && IsDigit(number[stop])) ++stop;
        int shift = 0;
        // Example: "1234" gives 0x1234, and "123456789" keeps its last eight digits "23456789" as
        // 0x23456789.
        for (int i = stop - 1; i >= start && shift < 32; --i, shift += 4)
            value |= static_cast<unsigned>(number[i] - '0') << shift;
        bcd = static_cast<int>(value);
        return true;
    }
    int position = latin.size() - 1;
    // A trailing "*" is skipped; the BCD gets no "*" bit for it.
    if (latin[position] == '*') --position;
    unsigned field[4] = {0, 0, 0, 0};  // frames, seconds, minutes, hours
    for (int i = 0; i < 4 && position >= 0; ++i) {
        const char units = latin[position--];
        if (!IsDigit(units)) continue;  // no digit: the field is 0 and this was its separator
        unsigned v = static_cast<unsigned>(units - '0');
        // The tens digit is optional: "1:2:3:4" reads the same as "01:02:03:04", 0x01020304.
        // 'A'-'F' in the tens place is read as a hex nibble.
        if (position >= 0) {
            const char tens = latin[position];
            if (IsDigit(tens)) {
                v |= static_cast<unsigned>(tens - '0') << 4;
                --position;
            } else if (tens >= 'A' && tens <= 'F') {
                v |= static_cast<unsigned>(tens - 'A' + 10) << 4;
                --position;
            }
        }
        field[i] = v;
        --position;  // the separator
    }
    // Masked to the field widths so that no flag bit is set.
    value =
        (field[3] & 0x3Fu) << 24 | (field[2] & 0x7Fu) << 16 | (field[1] & 0x7Fu) << 8 | (field[0] & 0x3Fu);
    bcd = static_cast<int>(value);
    return true;
}

long long Timecode::BcdToFrame(int bcd, int rate) {
    QString text;
    bool drop = false;
    if (!BcdToTime(bcd, text, drop)) return -1;
    // BCD texts are read in compatibility mode with no offset, so a "*" from bit 15 or bit 31 adds
    // a frame above 30 fps: at 50000, 0x00008112 is "00:00:01:12*", frame 75.
    return TimeToFrame(text, rate, drop, 0, 0, 0, 0, true, false);
}

}  // namespace ZelCore

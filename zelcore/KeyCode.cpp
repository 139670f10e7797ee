/*
 * Converts film key codes between text, numeric values and frame numbers, steps positions forward
 * and back, and checks lists of codes for breaks in the count. A table of five gauges indexed by
 * type 1-5 gives each gauge's units per foot, per frame and per step; Increment does its
 * arithmetic in these units, while the text and frame conversions use FramesPerFoot (20 for type
 * 3, else 16). KeycodeToValues is the single parser: KeycodeToKeycode, KeycodeToFrame, FrameMax
 * and CheckListOfKeycodes all go through it, so its matching rules decide what they accept.
 */
#include "zelcore/KeyCode.h"

#include <QRegularExpression>

#include <climits>
#include <cstdint>

namespace ZelCore {

namespace {

// unitsPerFoot and unitsPerFrame set where the perforation, frames and feet fields carry over, and
// unitsPerStep is what one count adds. For types 4 and 5 a frame is one unit, so the frames field
// counts perforations and a step adds 4 or 3: type 5 at frames 63 plus one step gives 66, that is
// 1 foot and frames 2.
struct Gauge {
    const char* name;
    int unitsPerFoot;
    int unitsPerFrame;
    int unitsPerStep;
    int perforationsPerFrame;
};

// Indexed by type - 1.
constexpr Gauge kGauges[] = {
    {"35mm4p", 16, 1, 1, 4}, {"35mm3p", 64, 3, 3, 3}, {"16mm", 20, 1, 1, 1},
    {"35mm4a", 64, 1, 4, 4}, {"35mm3a", 64, 1, 3, 3},
};

// Null for any type outside 1-5; the callers turn this into -1, false or an empty string.
const Gauge* GaugeOf(int type) {
    if (type < 1 || type > 5) return nullptr;
    return &kGauges[type - 1];
}

// Frame numbers within a foot: only 16 mm has 20.
int FramesPerFoot(int type) { return type == 3 ? 20 : 16; }

// The returned array lives until the end of the full expression, so its constData() can be handed
// straight to asprintf.
QByteArray Utf8(const QString& text) { return text.toUtf8(); }

}  // namespace

QString KeyCodeHandler::ValuesToKeycode(const QString& manufacturer, const QString& filmType, int prefix,
                                        int feet, int frames) {
    // The codes are cut to two characters, but the numbers are only zero-padded, not cut: a prefix
    // of 12345 prints five digits.
    return QString::asprintf("%s %s %04d-%04d+%02d", Utf8(manufacturer.left(2)).constData(),
                             Utf8(filmType.left(2)).constData(), prefix, feet, frames);
}

QString KeyCodeHandler::FrameToKeycode(int frame, const QString& manufacturer, const QString& filmType,
                                       const QString& prefix, int type) {
    // Frame 35 gives 1 foot and frames 15 for type 3 (20 per foot), and 2 feet and frames 3 for
    // any other type. The prefix is text cut to four characters, not padded.
    const int perFoot = FramesPerFoot(type);
    return QString::asprintf("%s %s %s-%04d+%02d", Utf8(manufacturer.left(2)).constData(),
                             Utf8(filmType.left(2)).constData(), Utf8(prefix.left(4)).constData(),
                             frame / perFoot, frame % perFoot);
}

int KeyCodeHandler::FramePerforation(int type) {
    const Gauge* gauge = GaugeOf(type);
    return gauge ? gauge->perforationsPerFrame : -1;
}

bool KeyCodeHandler::Increment(int& frames, int& feet, int& perforation, int type, int count) {
    const Gauge* gauge = GaugeOf(type);
    if (!gauge) return false;
    // Type 2 from feet 10, frames 21, perforation 0, with count 1: total = 3 + 640 + 63 = 706, so
    // 11 feet with 2 units left, which gives frames 0 and perforation 2.
    const int64_t u = gauge->unitsPerFoot;
    const int64_t p = gauge->unitsPerFrame;
    const int64_t s = gauge->unitsPerStep;
    int64_t perf = perforation;
    // Perforations from 0 to p inclusive are kept; anything else counts as 0.
    if (perf < 0 || perf > p) perf = 0;
    // 64-bit so that large counts cannot overflow the sum.
    const int64_t total = int64_t{count} * s + int64_t{feet} * u + int64_t{frames} * p + perf;
    const int64_t newFeet = total / u;
    const int64_t newFrames = (total - newFeet * u) / p;
    const int64_t newPerf = total - newFeet * u - newFrames * p;
    // Only this check returns without writing; every other result, valid or not, is written to the
    // outputs.
    if (newFeet < INT_MIN || newFeet > INT_MAX) return false;
    feet = static_cast<int>(newFeet);
    frames = static_cast<int>(newFrames);
    perforation = static_cast<int>(newPerf);
    // Stepping back past the start must fail too, or "-001" feet would follow.
    return newFeet >= 0 && newFeet <= 9999 && newFrames >= 0 && newFrames <= 99;
}

bool KeyCodeHandler::KeycodeToValues(const QString& text, QString& manufacturer, QString& filmType,
                                     int& prefix, int& feet, int& frames) {
    // Non-greedy like the key code readers of old; "." also matches line
    // breaks there.
    static const QRegularExpression kPattern(
        QStringLiteral("(.{2})\\s*(.{2})\\s*(.{4})(?:\\-|\\s)(.{4})\\S(.{2})"),
        QRegularExpression::InvertedGreedinessOption | QRegularExpression::DotMatchesEverythingOption);
    const QRegularExpressionMatch match = kPattern.match(text);
    // Without a match not one output is written.
    if (!match.hasMatch()) return false;
    bool prefixOk = false;
    bool feetOk = false;
    bool framesOk = false;
    manufacturer = match.captured(1);
    filmType = match.captured(2);
    // QString::toInt accepts a sign and surrounding blanks: " 123" is 123.
    prefix = match.captured(3).toInt(&prefixOk);
    feet = match.captured(4).toInt(&feetOk);
    frames = match.captured(5).toInt(&framesOk);
    // A capture that fails to convert is still written, as 0: "12a4" as feet gives feet 0 and
    // false.
    return prefixOk && feetOk && framesOk;
}

bool KeyCodeHandler::KeycodeToKeycode(QString& keycode, int count, int type, bool withPerforation) {
    QString manufacturer;
    QString filmType;
    int prefix = 0;
    int feet = 0;
    int frames = 0;
    if (!KeycodeToValues(keycode, manufacturer, filmType, prefix, feet, frames)) return false;
    // Counting starts from perforation 0, the start of the parsed frame.
    int perforation = 0;
    if (!Increment(frames, feet, perforation, type, count)) return false;
    const QByteArray m = Utf8(manufacturer.left(2));
    const QByteArray f = Utf8(filmType.left(2));
    // The output is packed ("ABEF1234 0011+00"), unlike the spaced form of ValuesToKeycode, and
    // the perforation is a single digit appended after the frames.
    if (withPerforation) {
        keycode = QString::asprintf("%s%s%04d %04d+%02d%d", m.constData(), f.constData(), prefix, feet,
                                    frames, perforation);
    } else {
        keycode = QString::asprintf("%s%s%04d %04d+%02d", m.constData(), f.constData(), prefix, feet, frames);
    }
    return true;
}

int KeyCodeHandler::KeycodeToFrame(const QString& keycode, int type) {
    QString manufacturer;
    QString filmType;
    int prefix = 0;
    int feet = 0;
    int frames = 0;
    if (!KeycodeToValues(keycode, manufacturer, filmType, prefix, feet, frames)) return -1;
    // Type 0 and any other type except 3 count 16 frames per foot here.
    return FramesPerFoot(type) * feet + frames;
}

int KeyCodeHandler::FrameMax(int type) {
    const Gauge* gauge = GaugeOf(type);
    if (!gauge) return -1;
    // The text is feet 9999 with frames equal to unitsPerFoot: type 1 gives 16 × 9999 + 16 =
    // 160000, type 2 gives 16 × 9999 + 64 = 160048, and type 3 gives 20 × 9999 + 20 = 200000.
    return KeycodeToFrame(
        QStringLiteral("XX 99 9999-9999+%1").arg(gauge->unitsPerFoot, 2, 10, QLatin1Char('0')), type);
}

int KeyCodeHandler::GaugeToKeycodeType(const QString& gauge) {
    if (gauge == QLatin1String("16mm")) return 3;
    if (gauge == QLatin1String("35mm3p")) return 2;
    if (gauge == QLatin1String("35mm3a")) return 5;
    if (gauge == QLatin1String("35mm4p")) return 1;
    if (gauge == QLatin1String("35mm4a")) return 4;
    return 0;
}

QString KeyCodeHandler::KeycodeTypeToGauge(int type) {
    const Gauge* gauge = GaugeOf(type);
    return gauge ? QString::fromLatin1(gauge->name) : QString();
}

bool KeyCodeHandler::CheckListOfKeycodes(QList<KeyCode>& list, int& type, bool& perforation) {
    // The outputs are reset first, so an empty list gives true, type 0 and no perforation.
    type = 0;
    perforation = false;
    bool result = true;
    QString prevManufacturer;
    QString prevFilmType;
    int prevPrefix = -1;
    int prevFeet = -1;
    int prevFrame = -1;
    int footLength = 0;  // 0: not detected yet, else 16 or 20
    // Set once steps of four frames or a foot ending at frame 60 are seen; from then on, a step of
    // one frame is marked eJump.
    bool counting = false;

    // The list may share its data with the caller's copies.
    list.detach();
    for (int i = 0; i < list.size(); ++i) {
        KeyCode& entry = list[i];
        QString manufacturer;
        QString filmType;
        int prefix = 0;
        int feet = 0;
        int frame = 0;
        const bool parsed = KeycodeToValues(entry.mText, manufacturer, filmType, prefix, feet, frame);

        if (!parsed) {
            // After a failed parse the locals still hold 0 and the manufacturer is empty, so the
            // next parsed entry starts a new run.
            entry.mStatus = eNoKeycode;
            prevFeet = feet;
            prevFrame = frame;
        } else if (i == 0 || manufacturer != prevManufacturer) {
            entry.mStatus = eRunStart;
            prevFeet = feet;
            prevFrame = frame;
        } else if (filmType != prevFilmType || prefix != prevPrefix) {
            entry.mStatus = filmType != prevFilmType ? eFilmTypeChanged : ePrefixChanged;
            prevFeet = feet;
            prevFrame = frame;
        } else if (frame == prevFrame + 1) {
            if (counting) {
                entry.mStatus = eJump;
            } else if (feet == prevFeet) {
                // Only within the same foot and once the foot length is known: frame 16 in a
                // 16-frame foot or frame 20 in a 20-frame foot fails the whole check.
                if ((footLength == 16 && frame > 15) || (footLength == 20 && frame >= 20)) {
                    entry.mStatus = eBeyondFoot;
                    result = false;
                }
            } else {
                entry.mStatus = eJump;
            }
            prevFeet = feet;
            prevFrame = frame;
        } else if (frame != 0) {
            // A step of four frames, unless 20 frames per foot was already found, switches to
            // counting perforations, for example from frame 0 to frame 4.
            if ((footLength == 0 || footLength == 16) && frame == prevFrame + 4) {
                perforation = true;
                counting = true;
                if (feet != prevFeet) entry.mStatus = eJump;
            } else {
                entry.mStatus = eFrameJump;
            }
            prevFeet = feet;
            prevFrame = frame;
        } else if (feet == prevFeet + 1) {
            if (footLength == 16) {
                if (prevFrame != 15) entry.mStatus = eJump;
            } else if (footLength == 20) {
                if (prevFrame != 19) entry.mStatus = eJump;
            } else if (prevFrame == 15) {
                footLength = 16;
                type = 1;
            } else if (prevFrame == 19) {
                footLength = 20;
                type = 3;
            } else if (prevFrame == 60) {
                perforation = true;
                counting = true;
            } else {
                entry.mStatus = eUnknownFoot;
            }
            // The new foot is the reference for the next entry.
            prevFeet = feet;
            prevFrame = 0;
        } else {
            // Frame 0 again in the same foot is a frame jump; frame 0 in a foot that is not the
            // next one is a feet jump.
            entry.mStatus = feet != prevFeet ? eJump : eFrameJump;
            prevFeet = feet;
            prevFrame = 0;
        }
        // Kept for unparsed entries too, so any change of codes is measured against the entry just
        // before.
        prevManufacturer = manufacturer;
        prevFilmType = filmType;
        prevPrefix = prefix;
    }
    return result;
}

}  // namespace ZelCore

// Film key codes: the manufacturer code, film type code, prefix and running
// footage count printed along the edge of motion-picture film.
#ifndef ZELCORE_KEYCODE_H_
#define ZELCORE_KEYCODE_H_

#include <QList>
#include <QString>

namespace ZelCore {

// One key code as text with the status CheckListOfKeycodes gave it.
// mTag and mId are free for the caller; nothing here changes them.
struct KeyCode {
    KeyCode(const QString& text = QString(), int status = 0) : mText(text), mStatus(status) {}

    // Equal when the ids and the texts are equal (status and tag are ignored).
    bool operator==(const KeyCode& other) const { return mId == other.mId && mText == other.mText; }
    bool operator!=(const KeyCode& other) const { return !(*this == other); }

    QString mText;
    int mStatus;
    int mTag = -1;
    int mId = -1;
};

// Parsing, formatting, counting and checking of key codes for five gauges.
// Types: 1 "35mm4p", 2 "35mm3p", 3 "16mm", 4 "35mm4a", 5 "35mm3a"; 0 is any
// other gauge.
class KeyCodeHandler {
public:
    // Statuses written by CheckListOfKeycodes.
    enum eStatus {
        eJump = 1,         // feet jump, single step while counting perfs, bad foot end
        eBeyondFoot = 2,   // frame beyond the detected foot length; check fails
        eFrameJump = 3,    // frame jump within the same run
        eUnknownFoot = 4,  // new foot after a frame matching no known foot length
        eRunStart = 5,     // first entry or new manufacturer code
        eFilmTypeChanged = 6,
        ePrefixChanged = 7,
        eNoKeycode = 8,
    };

    // "AB EF 1234-0056+07": the first two characters of each code, the
    // prefix, feet and frames.
    static QString ValuesToKeycode(const QString& manufacturer, const QString& filmType, int prefix, int feet,
                                   int frames);

    // "AB EF 1234-0002+03": the prefix is taken as text (first four
    // characters); feet and frames from 20 frames per foot for type 3 and 16
    // for every other type.
    static QString FrameToKeycode(int frame, const QString& manufacturer, const QString& filmType,
                                  const QString& prefix, int type);

    // Perforations per frame of the type; -1 outside 1-5.
    static int FramePerforation(int type);

    // Advances (count > 0) or steps back the position by count steps of the
    // type. Writes the new values and returns true only when they form a
    // valid key code position (feet 0-9999, frames 0-99). A type outside 1-5
    // returns false and changes nothing; so does a result outside int range.
    static bool Increment(int& frames, int& feet, int& perforation, int type, int count);

    // Parses the first key code found in text. On a match all five outputs
    // are written (numbers that are not integers as 0) and the result tells
    // whether all three numbers are integers; with no match nothing is
    // written, so callers reset their values per text.
    static bool KeycodeToValues(const QString& text, QString& manufacturer, QString& filmType, int& prefix,
                                int& feet, int& frames);

    // Advances keycode by count steps. On success it becomes "ABEF1234 0011+00"
    // (with withPerforation the perforation digit is appended) and the
    // result is true; otherwise keycode is left unchanged.
    static bool KeycodeToKeycode(QString& keycode, int count, int type, bool withPerforation);

    // Frames per foot x feet + frames, or -1 when the text does not parse.
    static int KeycodeToFrame(const QString& keycode, int type);

    // The frame number one past the last position of the type (160000 for
    // type 1, 160048 for 2, 4 and 5, 200000 for 3); -1 for other types.
    static int FrameMax(int type);

    // Exact (case-sensitive) gauge text to type, 0 for anything else.
    static int GaugeToKeycodeType(const QString& gauge);
    // Gauge text of a type; empty outside 1-5.
    static QString KeycodeTypeToGauge(int type);

    // Walks list in order and writes a status into entries that do not follow
    // on from the previous one (entries that follow on keep their status).
    // type becomes the detected type (1 for 16 frames per foot, 3 for 20,
    // else 0), perforation whether perforations are counted. False when an
    // entry got eBeyondFoot.
    static bool CheckListOfKeycodes(QList<KeyCode>& list, int& type, bool& perforation);
};

}  // namespace ZelCore

#endif  // ZELCORE_KEYCODE_H_

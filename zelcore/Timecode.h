// Positions in video and audio material as frame numbers and as
// time-of-day timecode "HH:MM:SS:FF".
//
// Frame rates are ints in milli-fps (25000 is 25 fps, 29970 is 29.97 fps).
// The "full rate" of a rate is rate / 1000 rounded (29970 -> 30).
// Drop-frame counting applies at full rates 30 and 60; its texts carry "."
// before the frames (";" is read as well). Compatibility mode shows rates
// above 30 fps with the frame field of a lower rate: 31-71 fps in pairs
// with a trailing "*" on the second frame, 72-99 fps in groups of TcDiv,
// above 99 fps in groups of 4.
#ifndef ZELCORE_TIMECODE_H_
#define ZELCORE_TIMECODE_H_

#include <QString>

#include <memory>

namespace ZelCore {

class TimecodePrivate;

class Timecode {
public:
    // Which fields ShowTimecodeAs writes (bit 0 wins over bit 1 over bit 2).
    // Bit masks: any int value is valid.
    enum DisplayTypeUpTo : int {
        eUpToMinutes = 1,  // hours and minutes
        eUpToSeconds = 2,  // hours, minutes and seconds
        eUpToFrames = 4,   // all four fields
    };
    // How ShowTimecodeAs writes them.
    enum DisplayType : int {
        eDisplayColons = 0,   // "01:02:03"
        eDisplayLetters = 1,  // "01h 02m 03s"
    };

    // Rate 25000, no drop frame, frame 0, no offset, compatibility and cutted on.
    Timecode();
    // Every value is clamped: rate to 1000-1000000, frame to 0 and above,
    // offset hours 0-23, minutes and seconds 0-59, frames 0-999.
    Timecode(int rate, bool drop, long long frame, int hours, int minutes, int seconds, int frames,
             bool compatibility, bool cutted);
    Timecode(const Timecode& other);
    Timecode& operator=(const Timecode& other);
    virtual ~Timecode();

    void SetFrame(long long frame);  // negative becomes 0
    long long GetFrame() const;
    void SetFrameRate(int rate);  // clamped to 1000-1000000
    int GetFrameRate() const;
    void SetDrop(bool drop);
    bool GetDrop() const;
    void SetCompatibility(bool compatibility);
    bool GetCompatibility() const;
    void SetCutted(bool cutted);
    bool GetCutted() const;

    // The offset is the timecode of frame 0.
    void GetOffset(int& hours, int& minutes, int& seconds, int& frames) const;
    QString GetOffset(bool cut) const;
    // Parses text with TimeToValues; false leaves the offset unchanged.
    bool SetOffset(const QString& text);
    // Hours clamped to 0-23, minutes and seconds to 0-59, frames to
    // 0 .. full rate - 1.
    void SetOffset(int hours, int minutes, int seconds, int frames);

    // Compares the offsets: -1 when this one is earlier, 1 when later, else 0.
    int Compare(const Timecode& other) const;

    // Parses text (cutted off) against this object's settings; a frame of 0
    // or more becomes the frame. Returns the parsed frame or -1.
    long long SetTime(const QString& text);
    QString GetTime() const;

    // The static forms with this object's rate, drop, offset and
    // compatibility (and, for FrameToTime, its cutted setting).
    QString FrameToTime(long long frame) const;
    long long TimeToFrame(const QString& text, bool cutted) const;

    // "HH:MM:SS<separator>FF" ("HH:MM:SS,mmm" for ','); with cut, zero hours
    // (and then zero minutes) are dropped. False, text unchanged, unless
    // h 0-23, m 0-59, s 0-59 and f 0-999.
    static bool ValuesToTime(int h, int m, int s, int f, char separator, QString& text, bool cut);
    // Reads frames, seconds, minutes and hours from the right end of text,
    // each limited to 999, 59, 59, 23. False (all zero) when there are no
    // frames or a fifth number: "12:34" is 00:00:12:34, "1:2:3:4:5" refused.
    static bool TimeToValues(const QString& text, int& h, int& m, int& s, int& f);
    // Finds the number that ends at or left of text[position], scanning
    // leftwards; position then stands left of it (-1 at the start). The
    // value keeps three digits; more non-zero digits make it max.
    static bool FindInt(const char* text, int max, int& position, int& value);

    // Frame number of text at rate, relative to the offset h:m:s:f; -1 when
    // refused. A text without any of ":;.," is a plain frame number, taken
    // as it is (no offset). With cutted, digits typed without separators
    // are regrouped from the right ("1234" is 00:00:12:34). A trailing "*"
    // adds one frame except at 30 fps and below in compatibility mode.
    static long long TimeToFrame(const QString& text, int rate, bool drop, int h, int m, int s, int f,
                                 bool compatibility, bool cutted);
    // Text of frame (taken modulo the day) at rate with the offset h:m:s:f
    // added; empty when the rate is outside 1-1000000 or the offset refused.
    static QString FrameToTime(long long frame, int rate, bool drop, bool cutted, int h, int m, int s, int f,
                               bool compatibility);

    static double RealFrameRate(int rate, bool drop);
    // Frames in 24 hours (2589408 at 29.97 drop frame, 2592000 at 30).
    static long long FrameMax(int rate, bool drop);
    static int ConvertFramerateToFullFps(int rate);
    static bool IsDropFramePossible(int rate);
    // 1 up to 30 fps, 2 for 31-60, 3 for 61-90, one more per further 30.
    static int TcDiv(int fps);
    // Rate of the RS-422 deck protocol for rate.
    static void GetRS422Framerate(int& rate);

    // Audio positions at NTSC rates: x1001/1000, or x1000/1001 for display,
    // unless keep is set or the rate is a whole number of frames per second.
    static long long AdjustAudioPositionToVideo(long long position, int rate, bool keep);
    static long long AdjustAudioPositionDisplayToVideo(long long position, int rate, bool keep);

    // "HH:MM:SS:FF" of TimeToValues (zeros when refused).
    static QString AdjustTimecodeString(const QString& text);
    // "AB EF 1234-0056+07" of the parsed key code ("  0000-0000+00" when
    // text is no key code).
    static QString AdjustKeycodeString(const QString& text);
    // Empty when text is refused or upTo selects no form.
    static QString ShowTimecodeAs(const QString& text, const DisplayTypeUpTo& upTo, const DisplayType& type);
    // Scales the frames field by denominator / numerator ("00:00:01:29"
    // with 30/24 gives "00:00:01:23"); empty when refused.
    static QString ConvertTimecodePulldownBased(const QString& text, long long numerator,
                                                long long denominator);

    // Packed BCD: frames bits 0-5, drop frame bit 6, seconds 8-14, minutes
    // 16-22, hours 24-29, "*" in bit 15 or 31; -1 is no timecode.
    static bool BcdToTime(int bcd, QString& text, bool& drop);
    // Never sets the drop-frame or "*" bits.
    static bool TimeToBcd(const QString& text, int& bcd);
    static long long BcdToFrame(int bcd, int rate);

private:
    friend class TimecodePrivate;
    std::unique_ptr<TimecodePrivate> mpD;
};

}  // namespace ZelCore

#endif  // ZELCORE_TIMECODE_H_

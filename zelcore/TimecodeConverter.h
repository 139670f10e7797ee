// Converters between user text and positions, offsets and deltas, either
// as plain frame numbers or as timecode.
#ifndef ZELCORE_TIMECODECONVERTER_H_
#define ZELCORE_TIMECODECONVERTER_H_

#include <QObject>
#include <QString>

#include <map>
#include <string>

namespace ZelCore {

// Passed to every conversion; nothing here reads it. Subclasses of the
// converters may derive their own options from it.
class TimecodeConverterOptions {
public:
    virtual ~TimecodeConverterOptions() = default;
};

class TimecodeConverter : public QObject {
    Q_OBJECT

public:
    enum Mode { eModeFrames = 0, eModeTimecode = 1 };

    // Mode names in configuration files: "frames", "timecode".
    class ModeXmlText : public std::map<Mode, std::string> {
    public:
        ModeXmlText();
        static const ModeXmlText mInstance;
    };
    // Mode names shown to users: "Frames", "Timecode".
    class ModeDisplayText : public std::map<Mode, std::string> {
    public:
        ModeDisplayText();
        static const ModeDisplayText mInstance;
    };

    explicit TimecodeConverter(QObject* parent = nullptr);
    ~TimecodeConverter() override;

    virtual Mode GetMode() const = 0;
    // A different mode is stored and ModeChanged() emitted; the same does nothing.
    virtual void SetMode(Mode mode) = 0;
    // Frame numbers, or -1 when the text is refused.
    virtual long long ToPosition(const QString& text, const TimecodeConverterOptions& options) const = 0;
    virtual long long ToOffset(const QString& text, const TimecodeConverterOptions& options) const = 0;
    // A leading "-" negates; a refused text is -1.
    virtual long long ToDelta(const QString& text, const TimecodeConverterOptions& options) const = 0;
    virtual QString FromPosition(long long position, const TimecodeConverterOptions& options) const = 0;
    virtual QString FromOffset(long long offset, const TimecodeConverterOptions& options) const = 0;
    virtual QString FromDelta(long long delta, const TimecodeConverterOptions& options) const = 0;

    // With a converter and mode eModeTimecode, the converter's conversion;
    // otherwise the text as a decimal number, or -1 (0 for a delta) when it
    // is none. converter may be null.
    static long long ToPosition(const TimecodeConverter* converter, Mode mode, const QString& text,
                                const TimecodeConverterOptions& options);
    static long long ToOffset(const TimecodeConverter* converter, Mode mode, const QString& text,
                              const TimecodeConverterOptions& options);
    static long long ToDelta(const TimecodeConverter* converter, Mode mode, const QString& text,
                             const TimecodeConverterOptions& options);
    // With a converter and mode eModeTimecode, the converter's text or
    // "--:--:--:--" when it has none; otherwise the decimal number ("---" for
    // a negative position or offset).
    static QString FromPosition(const TimecodeConverter* converter, Mode mode, long long position,
                                const TimecodeConverterOptions& options);
    static QString FromOffset(const TimecodeConverter* converter, Mode mode, long long offset,
                              const TimecodeConverterOptions& options);
    static QString FromDelta(const TimecodeConverter* converter, Mode mode, long long delta,
                             const TimecodeConverterOptions& options);

Q_SIGNALS:
    void ModeChanged();
};

// Timecode without offset at one rate (0 until set, so every text is
// refused until SetFrameRateAndDropFrame).
class SimpleTimecodeConverter : public TimecodeConverter {
    Q_OBJECT

public:
    explicit SimpleTimecodeConverter(QObject* parent = nullptr);
    ~SimpleTimecodeConverter() override;

    // Emits UpdateTimecode().
    void SetFrameRateAndDropFrame(int rate, bool drop);
    int GetFrameRate() const { return mFrameRate; }
    bool GetDropFrame() const { return mDropFrame; }

    Mode GetMode() const override;
    void SetMode(Mode mode) override;
    long long ToPosition(const QString& text, const TimecodeConverterOptions& options) const override;
    long long ToOffset(const QString& text, const TimecodeConverterOptions& options) const override;
    long long ToDelta(const QString& text, const TimecodeConverterOptions& options) const override;
    // "--:--:--:--" for a negative position.
    QString FromPosition(long long position, const TimecodeConverterOptions& options) const override;
    QString FromOffset(long long offset, const TimecodeConverterOptions& options) const override;
    QString FromDelta(long long delta, const TimecodeConverterOptions& options) const override;

Q_SIGNALS:
    void UpdateTimecode();

private:
    int mFrameRate = 0;
    bool mDropFrame = false;
    Mode mMode = eModeTimecode;
};

// Timecode whose frame 0 shows as a start offset (in frames). Results are
// 32-bit values. Every text it makes ends with FieldIndicator().
class BaseTimecodeConverter : public TimecodeConverter {
    Q_OBJECT

public:
    explicit BaseTimecodeConverter(QObject* parent = nullptr);
    // fps as a real number (29.97 holds 29970).
    BaseTimecodeConverter(double fps, bool drop, int offset, QObject* parent = nullptr);
    ~BaseTimecodeConverter() override;

    // Both emit UpdateTimecode(). The double form keeps fps x 1000, truncated.
    void Reset(int rate, bool drop, int offset);
    void Reset(double fps, bool drop, int offset);
    int GetFrameRate() const { return mFrameRate; }
    bool GetDropFrame() const { return mDropFrame; }
    int GetStartOffset() const { return mStartOffset; }

    Mode GetMode() const override;
    void SetMode(Mode mode) override;
    long long ToPosition(const QString& text, const TimecodeConverterOptions& options) const override;
    long long ToOffset(const QString& text, const TimecodeConverterOptions& options) const override;
    long long ToDelta(const QString& text, const TimecodeConverterOptions& options) const override;
    // Empty for a negative value.
    QString FromPosition(long long position, const TimecodeConverterOptions& options) const override;
    QString FromOffset(long long offset, const TimecodeConverterOptions& options) const override;
    QString FromDelta(long long delta, const TimecodeConverterOptions& options) const override;
    // Suffix of every text (such as a field mark); empty here.
    virtual QString FieldIndicator(const TimecodeConverterOptions& options) const;

Q_SIGNALS:
    void UpdateTimecode();

private:
    // The start offset as timecode values; false (all 0) when it has no text.
    bool OffsetValues(int& h, int& m, int& s, int& f) const;

    Mode mMode = eModeTimecode;
    int mFrameRate = 0;
    int mStartOffset = 0;
    bool mDropFrame = false;
};

}  // namespace ZelCore

#endif  // ZELCORE_TIMECODECONVERTER_H_

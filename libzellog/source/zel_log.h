#ifndef ZEL_LOG_H
#define ZEL_LOG_H

// The one logging call of the system. It forwards every call unchanged to the
// process-wide handler installed with a SetLogHandler object; with no handler
// installed it does nothing. Levels: 0 fatal error, 1 error, 2 warning,
// 3 important, 4 notice, 5 information, 6 verbose, 7 debug.

#include <string>

#define ZEL_LOG_EXPORT __attribute__((visibility("default")))

namespace ZelCore {

class TimeStamp;  // opaque: only a (null) pointer ever travels

typedef void (*LogHandler)(int level, int code, const char* module, const char* text, const char* file,
                           int line, const char* function, TimeStamp* stamp);

ZEL_LOG_EXPORT void Log(int level, int code, const char* module, const char* text, const char* file, int line,
                        const char* function, TimeStamp* stamp = nullptr);

// Constructing one installs `handler` as the process-wide handler (null switches
// forwarding off). The object holds nothing; destroying it changes nothing.
class ZEL_LOG_EXPORT SetLogHandler {
public:
    explicit SetLogHandler(LogHandler handler);
};

// A source file's text in log records: its path relative to the tree, without
// extension ("zelcompression/lib/ZipFileSink"); never __FILE__, which carries
// the build machine's folders. A constant whose text is absolute or ends in an
// extension does not compile.
class LogSource {
public:
    constexpr explicit LogSource(const char* text)
        : mText(IsTreeText(text) ? text : throw "log source text: a tree path without extension") {}
    constexpr const char* Text() const { return mText; }

    // Whether `text` is relative, not empty, and its last part has no dot.
    static constexpr bool IsTreeText(const char* text) {
        if (text == nullptr || text[0] == '\0' || text[0] == '/') return false;
        bool dotInLastPart = false;
        for (const char* p = text; *p; ++p) {
            if (*p == '/')
                dotInLastPart = false;
            else if (*p == '.')
                dotInLastPart = true;
        }
        return !dotInLastPart && text[0] != '.';
    }

private:
    const char* mText;
};

// The front door every caller uses: the record comes from `source`, at `line`
// (`__LINE__`, or the published position where the log's readers rely on
// one), in `function`, with a null time stamp.
inline void Log(const LogSource& source, int level, int code, const char* module, const char* text, int line,
                const char* function) {
    Log(level, code, module, text, source.Text(), line, function, nullptr);
}

inline void Log(const LogSource& source, int level, int code, const char* module, const std::string& text,
                int line, const char* function) {
    Log(level, code, module, text.c_str(), source.Text(), line, function, nullptr);
}

// A record that carries no source position: null file, line -1, null
// function (the few records published that way).
inline void LogWithoutSource(int level, int code, const char* module, const std::string& text) {
    Log(level, code, module, text.c_str(), nullptr, -1, nullptr, nullptr);
}

}  // namespace ZelCore

// Names this file's source text once, before its first record.
#define ZEL_LOG_SOURCE(text)                            \
    namespace {                                         \
    constexpr ::ZelCore::LogSource kZelLogSource{text}; \
    }

// One record from this file (see ZEL_LOG_SOURCE); the arguments are those of
// ZelCore::Log after the source.
#define ZEL_LOG(level, code, module, text, line, function) \
    ::ZelCore::Log(kZelLogSource, (level), (code), (module), (text), (line), (function))

#endif

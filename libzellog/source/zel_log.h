#ifndef ZEL_LOG_H
#define ZEL_LOG_H

// The one logging call of the system. It forwards every call unchanged to the
// process-wide handler installed with a SetLogHandler object; with no handler
// installed it does nothing. Levels: 0 fatal error, 1 error, 2 warning,
// 3 important, 4 notice, 5 information, 6 verbose, 7 debug.

#define ZEL_LOG_EXPORT __attribute__((visibility("default")))

namespace ZelCore {

class TimeStamp;  // opaque: only a (null) pointer ever travels

typedef void (*LogHandler)(int level, int code, const char* module, const char* text,
                           const char* file, int line, const char* function, TimeStamp* stamp);

ZEL_LOG_EXPORT void Log(int level, int code, const char* module, const char* text,
                        const char* file, int line, const char* function,
                        TimeStamp* stamp = nullptr);

// Constructing one installs `handler` as the process-wide handler (null switches
// forwarding off). The object holds nothing; destroying it changes nothing.
class ZEL_LOG_EXPORT SetLogHandler {
public:
    explicit SetLogHandler(LogHandler handler);
};

}  // namespace ZelCore

#endif

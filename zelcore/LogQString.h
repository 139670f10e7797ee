#ifndef ZELCORE_LOGQSTRING_H
#define ZELCORE_LOGQSTRING_H

// The logging front door (zel_log.h) for Qt callers: a QString text travels as
// UTF-8. Kept here so that libzellog does not depend on Qt.

#include <QString>

#include "libzellog/source/zel_log.h"

namespace ZelCore {

inline void Log(const LogSource& source, int level, int code, const char* module, const QString& text,
                int line, const char* function) {
    Log(source, level, code, module, text.toUtf8().constData(), line, function);
}

}  // namespace ZelCore

#endif

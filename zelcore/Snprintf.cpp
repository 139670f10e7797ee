/*
 * Wraps std::vsnprintf and forces a terminating zero into the last byte of buf.
 */
#include "zelcore/Snprintf.h"

#include <cstdarg>
#include <cstdio>

namespace ZelCore {

int snprintf(char* buf, unsigned long size, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int result = std::vsnprintf(buf, size, format, args);
    va_end(args);
    buf[size - 1] = '\0';
    return result;
}

}  // namespace ZelCore

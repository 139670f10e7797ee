#ifndef ZELCORE_SNPRINTF_H
#define ZELCORE_SNPRINTF_H

namespace ZelCore {

// vsnprintf into buf, then always buf[size - 1] = 0, even when the text was
// shorter. Returns vsnprintf's result: the length the whole text would have.
// size must be at least 1.
int snprintf(char* buf, unsigned long size, const char* format, ...) __attribute__((format(printf, 3, 4)));

}  // namespace ZelCore

#endif

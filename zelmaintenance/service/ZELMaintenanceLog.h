#ifndef ZELMAINTENANCE_LOG_H
#define ZELMAINTENANCE_LOG_H

#include <string>

#include "libzellog/source/zel_log.h"

namespace zelmaintenance {

// The service's line for one log call, e.g.
// "Error (0): M - T [F (line 12), G]": level name, the code in parentheses
// for levels <= 1 or positive codes, ": ", "module - ", the text, and a
// bracketed file/line/function tail when a file is given. Any pointer may be
// null; any length is accepted.
std::string FormatMaintenanceLogLine(int level, int code, const char* module, const char* text,
                                     const char* file, int line, const char* function);

// The handler the program installs with ZelCore::SetLogHandler: writes the
// formatted line as one record of type 0x100 into GlobalBrixLog. Safe from any
// thread; keeps no state; never prints.
void ZELMaintenanceLog(int level, int code, const char* module, const char* text, const char* file, int line,
                       const char* function, ZelCore::TimeStamp* stamp);

}  // namespace zelmaintenance

#endif

/*
 * Defines the process-wide GlobalBrixLog, built in create mode and off until connected, and the
 * BrixLogConnection constructor that connects it and writes the start banner. A local helper
 * formats printf-style text and logs it as one message record.
 */
#include "libzellog/source/brix_log_connection.h"

#include <cstdarg>
#include <cstdio>

BrixLog GlobalBrixLog(false);

namespace {

constexpr BrixLogType kMessageType = 0x100;

void LogFormatted(int code, const char* format, ...) __attribute__((format(printf, 2, 3)));

void LogFormatted(int code, const char* format, ...) {
    // Longer formatted text is cut to 4095 characters.
    char text[4096];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    text[sizeof text - 1] = '\0';
    GlobalBrixLog.Log(kMessageType, code, text, nullptr, nullptr, nullptr);
}

}  // namespace

BrixLogConnection::BrixLogConnection(const char* name, int size, bool attach, bool ipcMutex, const char* qt) {
    GlobalBrixLog.Connect(name, size, attach, ipcMutex);
    // Attaching writers skip the banner, because their segment is only opened later by Attach.
    if (attach) return;
    GlobalBrixLog.Log(kMessageType, 0, " ", nullptr, nullptr, nullptr);
    GlobalBrixLog.Log(kMessageType, 1, " ", nullptr, nullptr, nullptr);
    GlobalBrixLog.Log(kMessageType, 2, " *** START LOGGING *** ", nullptr, nullptr, nullptr);
    GlobalBrixLog.Log(kMessageType, 3, " ", nullptr, nullptr, nullptr);
    // The versions are the fixed texts readers of these logs know.
    LogFormatted(0, "%s Build: %s_%s_%d compiler %s %s Qt %s boost %s", "PMX", "Linux", "x86", 64, "GCC",
                 "4.8.2", (qt != nullptr && qt[0] != '\0') ? qt : "Undefined", "1_55");
    GlobalBrixLog.Log(kMessageType, 0, "Kestle-Maintenance-1.0.x rev. 112157", nullptr, nullptr, nullptr);
}

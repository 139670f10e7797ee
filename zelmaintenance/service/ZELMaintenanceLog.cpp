/*
 * Turns one log call into a single text line (FormatMaintenanceLogLine) and writes that line as
 * one record of type 0x100 into GlobalBrixLog (ZELMaintenanceLog).
 */
#include "zelmaintenance/service/ZELMaintenanceLog.h"

#include "libzellog/source/brix_log_connection.h"

namespace zelmaintenance {

namespace {

const char* LevelName(int level) {
    static const char* const kNames[] = {"Fatal error", "Error", "Warning", "Important",
                                         "Notice",      "Info",  "Verbose", "Debug"};
    // Unsigned, so negative levels are unknown too.
    return static_cast<unsigned>(level) <= 7u ? kNames[level] : "Unknown";
}

}  // namespace

std::string FormatMaintenanceLogLine(int level, int code, const char* module, const char* text,
                                     const char* file, int line, const char* function) {
    std::string out = LevelName(level);
    // Levels at or below 1, negative ones included, always show the code; other levels show it
    // only when positive, so level 2 with code 0 gives "Warning: ".
    if (level <= 1 || code > 0) out += " (" + std::to_string(code) + ")";
    out += ": ";
    if (module != nullptr) {
        out += module;
        out += " - ";
    }
    if (text != nullptr) out += text;
    if (file != nullptr) {
        out += " [";
        out += file;
        // A line of -1 means no line is known, so only the file and function appear.
        if (line != -1) out += " (line " + std::to_string(line) + ")";
        if (function != nullptr) {
            out += ", ";
            out += function;
        }
        out += "]";
    }
    return out;
}

void ZELMaintenanceLog(int level, int code, const char* module, const char* text, const char* file, int line,
                       const char* function, ZelCore::TimeStamp*) {
    const std::string formatted = FormatMaintenanceLogLine(level, code, module, text, file, line, function);
    // The stamp argument is not used.
    GlobalBrixLog.Log(0x100, code, formatted.c_str(), nullptr, nullptr, nullptr);
}

}  // namespace zelmaintenance

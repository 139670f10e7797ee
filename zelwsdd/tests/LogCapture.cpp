/*
 * Collects the log records that ZelCore passes to Handler into one shared list, and gives tests
 * lookups over it. Constructing clears any earlier records and installs Handler; destruction
 * removes it. The mutex guards the list between Handler and the readers.
 */
#include "LogCapture.h"

#include <mutex>

#include "zel_log.h"

namespace ZelWsddTest {

namespace {

std::mutex gLock;
std::vector<LogRecord> gRecords;

void Handler(int level, int code, const char* module, const char* text, const char*, int line,
             const char* function, ZelCore::TimeStamp*) {
    std::lock_guard<std::mutex> lock(gLock);
    // A null module, text or function is stored as an empty string; the file name and timestamp
    // are not kept.
    gRecords.push_back({level, code, module ? module : "", text ? text : "", line, function ? function : ""});
}

}  // namespace

LogCapture::LogCapture() {
    {
        std::lock_guard<std::mutex> lock(gLock);
        gRecords.clear();
    }
    ZelCore::SetLogHandler install(&Handler);
}

LogCapture::~LogCapture() { ZelCore::SetLogHandler remove(nullptr); }

std::vector<LogRecord> LogCapture::Records() const {
    std::lock_guard<std::mutex> lock(gLock);
    return gRecords;
}

bool LogCapture::Has(const std::string& module, const std::string& text, int line) const {
    for (const LogRecord& r : Records()) {
        // A line of -1 matches a record on any line.
        if (r.module == module && r.text == text && (line == -1 || r.line == line)) return true;
    }
    return false;
}

const LogRecord* LogCapture::Find(const std::string& text) const {
    // Copying into mSnapshot keeps the returned pointer valid until the next Find.
    mSnapshot = Records();
    for (const LogRecord& r : mSnapshot) {
        if (r.text == text) return &r;
    }
    return nullptr;
}

}  // namespace ZelWsddTest

/*
 * Captures log records in tests. A LogCapture installs a static handler that copies each record's
 * fields into a process-wide vector guarded by a process-wide mutex. Records() and RecordsOf()
 * read that vector as a copy. Because the store and the lock are statics shared by every
 * LogCapture, only one should exist at a time.
 */
#ifndef ZELCORE_TESTING_LOGCAPTURE_H
#define ZELCORE_TESTING_LOGCAPTURE_H

// Test helper: collects every ZelCore::Log record while an object lives.

#include <mutex>
#include <string>
#include <vector>

#include "libzellog/source/zel_log.h"

namespace ZelCore {
namespace testing {

// One logged call with its strings copied. hasFile and hasFunction tell a null pointer apart from
// an empty string, which both store as "".
struct LogRecord {
    int level = 0;
    int code = 0;
    std::string module;
    std::string text;
    bool hasFile = false;
    std::string file;
    int line = 0;
    bool hasFunction = false;
    std::string function;
};

// Installs a capturing handler on construction and switches forwarding off on
// destruction. One at a time per process.
class LogCapture {
public:
    LogCapture() {
        // Clears first, so records left by an earlier capture are not returned.
        Clear();
        ZelCore::SetLogHandler install(&LogCapture::Handler);
    }
    // Undoes what the constructor installed by passing nullptr.
    ~LogCapture() { ZelCore::SetLogHandler install(nullptr); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // Returns a copy taken under the lock, so the caller can iterate while the handler keeps
    // appending.
    std::vector<LogRecord> Records() const {
        std::lock_guard<std::mutex> lock(Mutex());
        return Store();
    }
    // Exact module-name match over one snapshot; records logged after the snapshot are not
    // included.
    std::vector<LogRecord> RecordsOf(const std::string& module) const {
        std::vector<LogRecord> out;
        for (const LogRecord& r : Records())
            if (r.module == module) out.push_back(r);
        return out;
    }
    void Clear() {
        std::lock_guard<std::mutex> lock(Mutex());
        Store().clear();
    }

private:
    // Function-local statics are created on first use and shared by all instances, which is why
    // the handler can be a static function that needs no object.
    static std::mutex& Mutex() {
        static std::mutex m;
        return m;
    }
    static std::vector<LogRecord>& Store() {
        static std::vector<LogRecord> s;
        return s;
    }
    // Null strings become "", and the has-flags keep whether file and function were given. The
    // record is built outside the lock, and only the append is locked.
    static void Handler(int level, int code, const char* module, const char* text, const char* file, int line,
                        const char* function, ZelCore::TimeStamp*) {
        LogRecord r;
        r.level = level;
        r.code = code;
        r.module = module ? module : "";
        r.text = text ? text : "";
        r.hasFile = file != nullptr;
        r.file = file ? file : "";
        r.line = line;
        r.hasFunction = function != nullptr;
        r.function = function ? function : "";
        std::lock_guard<std::mutex> lock(Mutex());
        Store().push_back(r);
    }
};

}  // namespace testing
}  // namespace ZelCore

#endif

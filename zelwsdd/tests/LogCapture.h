#ifndef ZELWSDD_TESTS_LOGCAPTURE_H
#define ZELWSDD_TESTS_LOGCAPTURE_H

#include <string>
#include <vector>

namespace ZelWsddTest {

struct LogRecord {
    int level;
    int code;
    std::string module;
    std::string text;
    int line;
    std::string function;
};

// Collects every ZelCore::Log record of the process while it lives (one at a
// time per process).
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    std::vector<LogRecord> Records() const;
    // Whether a record with this module and text (and line, when not -1) exists.
    bool Has(const std::string& module, const std::string& text, int line = -1) const;
    const LogRecord* Find(const std::string& text) const;

private:
    mutable std::vector<LogRecord> mSnapshot;
};

}  // namespace ZelWsddTest

#endif

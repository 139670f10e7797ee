#ifndef ZELWSDD_TESTS_LOGCAPTURE_H
#define ZELWSDD_TESTS_LOGCAPTURE_H

#include <string>
#include <vector>

#include "zelcore/testing/LogCapture.h"

namespace ZelWsddTest {

using LogRecord = ZelCore::testing::LogRecord;

// Collects every ZelCore::Log record of the process while it lives (one at a
// time per process), with the look-ups of the discovery tests.
class LogCapture : public ZelCore::testing::LogCapture {
public:
    // Whether a record with this module and text exists; with a line (not -1),
    // at that published line of the discovery thread's source.
    bool Has(const std::string& module, const std::string& text, int line = -1) const {
        for (const LogRecord& r : Records()) {
            if (r.module != module || r.text != text) continue;
            if (line == -1 || (r.line == line && r.file == kThreadSource)) return true;
        }
        return false;
    }

    static constexpr const char* kThreadSource = "zelwsdd/zelwsdd/WsddBaseThread";
    // The first record with this text; valid until the next call.
    const LogRecord* Find(const std::string& text) const {
        mSnapshot = Records();
        for (const LogRecord& r : mSnapshot) {
            if (r.text == text) return &r;
        }
        return nullptr;
    }

private:
    mutable std::vector<LogRecord> mSnapshot;
};

}  // namespace ZelWsddTest

#endif

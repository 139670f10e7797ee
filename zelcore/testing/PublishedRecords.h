#ifndef ZELCORE_TESTING_PUBLISHEDRECORDS_H
#define ZELCORE_TESTING_PUBLISHEDRECORDS_H

// Test helper: drives code paths that log and checks that each leaves its
// record at the log's published file text and line.

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "zelcore/testing/LogCapture.h"

namespace ZelCore {
namespace testing {

struct PublishedRecord {
    const char* name;
    std::function<void()> drive;  // runs the path that writes the record
    std::string textStart;        // the record is the first whose text starts so
    std::string file;
    int line;
    std::string function;
};

inline void ExpectPublishedRecords(const std::vector<PublishedRecord>& cases) {
    for (const PublishedRecord& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<LogRecord> records;
        {
            LogCapture capture;
            c.drive();
            records = capture.Records();
        }
        const LogRecord* found = nullptr;
        for (const LogRecord& r : records) {
            if (r.text.compare(0, c.textStart.size(), c.textStart) == 0) {
                found = &r;
                break;
            }
        }
        if (found == nullptr) {
            std::string texts;
            for (const LogRecord& r : records) texts += "\n  " + r.text.substr(0, 160);
            ADD_FAILURE() << "no record starting \"" << c.textStart << "\" among:" << texts;
            continue;
        }
        EXPECT_EQ(found->file, c.file);
        EXPECT_EQ(found->line, c.line);
        EXPECT_EQ(found->function, c.function);
    }
}

}  // namespace testing
}  // namespace ZelCore

#endif

#ifndef ZELCOMPRESSION_TESTS_ZIP_TEST_SUPPORT_H
#define ZELCOMPRESSION_TESTS_ZIP_TEST_SUPPORT_H

// Helpers of the zip tests: a temporary folder, a log capture, external
// commands and the four independent zip readers.

#include <cstdint>
#include <exception>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "zelcore/testing/LogCapture.h"
#include "zelcore/testing/TempDir.h"

namespace zelcompression {
namespace testing {

using TempDir = ZelCore::testing::TempDir;

using LogRecord = ZelCore::testing::LogRecord;

// Keeps every log record while the object lives.
class LogCapture : public ZelCore::testing::LogCapture {
public:
    // Whether zelcompression logged `text` as a warning at `line`.
    bool Contains(int line, const std::string& text) const;
};

struct CommandResult {
    int exitCode;        // -1 when the command did not exit normally
    std::string output;  // standard output and standard error
};
CommandResult Run(const std::string& command);
std::string Quote(const std::string& text);

// Runs a Python script with Debian's interpreter, arguments appended.
CommandResult RunPython(const std::string& script, const std::vector<std::string>& args = {});

// Checks an archive with unzip -t, zipinfo, Python's zipfile (testzip) and
// 7z t; returns an empty string when all accept it without warnings, else
// what each complaining reader said. `expectEmpty`: an archive without
// entries, for which unzip and zipinfo report "zipfile is empty".
std::string CheckWithAllReaders(const std::string& archive, bool expectEmpty = false);

// Makes `name` in `dir` with Python's zipfile: `body` (indented Python) runs
// with z open for writing, deflating by default. Returns the archive's path.
std::string MakeZip(const TempDir& dir, const std::string& name, const std::string& body);

// The wide form of an ASCII or Latin-1 path, as the zip classes take it.
inline std::wstring W(const std::string& s) { return std::wstring(s.begin(), s.end()); }

// Expects f() to throw an E whose what() is `text`.
template <typename E, typename F>
void ExpectThrow(F f, const std::string& text) {
    try {
        f();
        ADD_FAILURE() << "no exception, expected: " << text;
    } catch (const E& e) {
        EXPECT_EQ(text, e.what());
    } catch (const std::exception& e) {
        ADD_FAILURE() << "wrong exception type: " << e.what() << ", expected: " << text;
    }
}

void WriteFile(const std::string& path, const std::string& content);
std::string ReadFile(const std::string& path);
// Bytes that deflate poorly, the same for the same seed.
std::string PseudoRandomBytes(size_t size, uint32_t seed);

// Name, size, CRC-32, date_time and flag bits of every entry, as Python sees
// them, one line per entry: "name|size|crc|Y,M,D,h,m,s|flags|method".
std::vector<std::string> PythonListing(const std::string& archive);

}  // namespace testing
}  // namespace zelcompression

#endif

/*
 * Checks that ZelCore::Log hands every argument, pointers included, to the most recently set
 * handler. It also checks that ZEL_LOG and its siblings fill the file argument from a source text
 * and the line from the value they are given, and that source texts are checked at compile time.
 * Handlers record into globals, which the tests then inspect.
 */
#include "libzellog/source/zel_log.h"

#include <gtest/gtest.h>

#include <string>

ZEL_LOG_SOURCE("libzellog/tests/zel_log_test")

namespace {

struct Call {
    int count = 0;
    int level = 0, code = 0, line = 0;
    const char *module = nullptr, *text = nullptr, *file = nullptr, *function = nullptr;
    // Starts non-null, so a null stamp seen after a call can only have come from that call.
    ZelCore::TimeStamp* stamp = reinterpret_cast<ZelCore::TimeStamp*>(1);
};
Call gA, gB;

void HandlerA(int level, int code, const char* module, const char* text, const char* file, int line,
              const char* function, ZelCore::TimeStamp* stamp) {
    // Rebuilds the whole record on each call, keeping only the count, so fields from an earlier
    // call never linger.
    gA = Call{gA.count + 1, level, code, line, module, text, file, function, stamp};
}
void HandlerB(int, int, const char*, const char*, const char*, int, const char*, ZelCore::TimeStamp*) {
    ++gB.count;
}

// One test: the handler is process-wide state.
TEST(ZelLogTest, ForwardsUnchangedToTheNewestHandler) {
    ZelCore::Log(0, 0, nullptr, nullptr, nullptr, 0, nullptr);  // no handler: nothing happens

    ZelCore::SetLogHandler installA(HandlerA);
    const char module[] = "M", text[] = "T", file[] = "F", function[] = "G";
    ZelCore::Log(-5, 42, module, text, file, 77, function);
    EXPECT_EQ(gA.count, 1);
    EXPECT_EQ(gA.level, -5);
    EXPECT_EQ(gA.code, 42);
    EXPECT_EQ(gA.line, 77);
    EXPECT_EQ(gA.module, module);  // the caller's pointers, not copies
    EXPECT_EQ(gA.text, text);
    EXPECT_EQ(gA.file, file);
    EXPECT_EQ(gA.function, function);
    EXPECT_EQ(gA.stamp, nullptr);
    ZelCore::Log(9, 0, nullptr, nullptr, nullptr, -1, nullptr);
    EXPECT_EQ(gA.count, 2);
    EXPECT_EQ(gA.text, nullptr);

    // A second handler takes over: from here only gB counts.
    ZelCore::SetLogHandler installB(HandlerB);
    ZelCore::Log(1, 1, "m", "t", "f", 1, "g");
    EXPECT_EQ(gA.count, 2);
    EXPECT_EQ(gB.count, 1);

    ZelCore::SetLogHandler off(nullptr);
    ZelCore::Log(1, 1, "m", "t", "f", 1, "g");
    EXPECT_EQ(gA.count, 2);
    EXPECT_EQ(gB.count, 1);
}

// Copies, as the front door's std::string texts do not outlive the call.
struct Record {
    int level = 0, code = 0, line = 0;
    std::string module, text, file, function;
    bool nullStamp = false;
};
Record gRecord;

std::string Text(const char* text) { return text ? text : "(null)"; }

void HandlerCopy(int level, int code, const char* module, const char* text, const char* file, int line,
                 const char* function, ZelCore::TimeStamp* stamp) {
    // This initialiser leaves nullStamp at its default; the next line sets it.
    gRecord = Record{level, code, line, Text(module), Text(text), Text(file), Text(function)};
    gRecord.nullStamp = stamp == nullptr;
}

TEST(ZelLogTest, FrontDoorPassesTheFilesSourceTextAndTheGivenLine) {
    ZelCore::SetLogHandler install(HandlerCopy);
    // The line is whatever the caller passes, here 125, not the line of the call.
    ZEL_LOG(2, 7, "M", "a text", 125, "Function");
    EXPECT_EQ(gRecord.level, 2);
    EXPECT_EQ(gRecord.code, 7);
    EXPECT_EQ(gRecord.module, "M");
    EXPECT_EQ(gRecord.text, "a text");
    EXPECT_EQ(gRecord.file, "libzellog/tests/zel_log_test");
    EXPECT_EQ(gRecord.line, 125);
    EXPECT_EQ(gRecord.function, "Function");
    EXPECT_TRUE(gRecord.nullStamp);

    // The next line passes __LINE__ as an argument, so the expected line is this one plus one.
    const int line = __LINE__ + 1;
    ZEL_LOG(5, 0, "M", std::string("built ") + "text", __LINE__, "Other");
    EXPECT_EQ(gRecord.text, "built text");
    EXPECT_EQ(gRecord.line, line);

    // A LogSource other than the file's own supplies the file text.
    constexpr ZelCore::LogSource other{"zelmaintenance/service/maintenance_main"};
    ZelCore::Log(other, 1, 0, "WSDD", "t", 97, "InitBeacon");
    EXPECT_EQ(gRecord.file, "zelmaintenance/service/maintenance_main");

    // Without a source, file and function arrive null (stored as "(null)") and the line arrives as
    // -1.
    ZelCore::LogWithoutSource(3, 0, "Networkconf", std::string("no position"));
    EXPECT_EQ(gRecord.text, "no position");
    EXPECT_EQ(gRecord.file, "(null)");
    EXPECT_EQ(gRecord.line, -1);
    EXPECT_EQ(gRecord.function, "(null)");
    // Switches forwarding off so HandlerCopy gets no calls after this test.
    ZelCore::SetLogHandler off(nullptr);
}

// What a source text may be: checked when the constant is compiled.
static_assert(ZelCore::LogSource::IsTreeText("zelcompression/lib/ZipFileSink"), "");
// Among these cases, the accepted texts are relative paths with no extension. An absolute path, an
// extension, a leading "..", an empty text and null are each rejected.
static_assert(ZelCore::LogSource::IsTreeText("MaintenanceApplication"), "");
static_assert(ZelCore::LogSource::IsTreeText("libzellog/source/brix_log"), "");
static_assert(!ZelCore::LogSource::IsTreeText("/work/tree/zelcompression/lib/ZipFileSink.cpp"), "");
static_assert(!ZelCore::LogSource::IsTreeText("zelcompression/lib/ZipFileSink.cpp"), "");
static_assert(!ZelCore::LogSource::IsTreeText("soapplugins/logging_zelcore.c"), "");
static_assert(!ZelCore::LogSource::IsTreeText("../zelcore/QtLogHandler"), "");
static_assert(!ZelCore::LogSource::IsTreeText(""), "");
static_assert(!ZelCore::LogSource::IsTreeText(nullptr), "");

}  // namespace

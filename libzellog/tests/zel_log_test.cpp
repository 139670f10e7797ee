#include "zel_log.h"

#include <gtest/gtest.h>

namespace {

struct Call {
    int count = 0;
    int level = 0, code = 0, line = 0;
    const char *module = nullptr, *text = nullptr, *file = nullptr, *function = nullptr;
    ZelCore::TimeStamp* stamp = reinterpret_cast<ZelCore::TimeStamp*>(1);
};
Call gA, gB;

void HandlerA(int level, int code, const char* module, const char* text, const char* file, int line,
              const char* function, ZelCore::TimeStamp* stamp) {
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

    ZelCore::SetLogHandler installB(HandlerB);
    ZelCore::Log(1, 1, "m", "t", "f", 1, "g");
    EXPECT_EQ(gA.count, 2);
    EXPECT_EQ(gB.count, 1);

    ZelCore::SetLogHandler off(nullptr);
    ZelCore::Log(1, 1, "m", "t", "f", 1, "g");
    EXPECT_EQ(gA.count, 2);
    EXPECT_EQ(gB.count, 1);
}

}  // namespace

// The tree's GoogleTest main tells ctest about skipped cases through its exit
// code: 77 (skipped) when no case failed and one skipped; a failure wins.

#include <sys/wait.h>

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "zelcore/testing/RunProgram.h"

namespace {

struct SampleRun {
    int exitCode;
    std::string output;
};

// The sample program with its two cases set to first and second.
SampleRun RunSample(const char* first, const char* second) {
    setenv("SAMPLE_FIRST", first, 1);
    setenv("SAMPLE_SECOND", second, 1);
    unsetenv("GTEST_FILTER");
    int status = -1;
    SampleRun run{-1, ZelCore::testing::RunProgram({SKIP_REPORTING_SAMPLE}, &status)};
    if (WIFEXITED(status)) run.exitCode = WEXITSTATUS(status);
    return run;
}

struct Case {
    const char* first;
    const char* second;
    int exitCode;
};

TEST(SkipReportingMain, ExitCodeTellsPassedSkippedAndFailed) {
    const Case cases[] = {
        {"pass", "pass", 0}, {"pass", "skip", 77}, {"skip", "skip", 77},
        {"fail", "skip", 1}, {"skip", "fail", 1},  {"fail", "pass", 1},
    };
    for (const Case& c : cases) {
        const SampleRun run = RunSample(c.first, c.second);
        EXPECT_EQ(run.exitCode, c.exitCode) << c.first << " " << c.second << "\n" << run.output;
    }
}

TEST(SkipReportingMain, ListsSkippedCasesWithReasons) {
    const SampleRun run = RunSample("pass", "skip");
    ASSERT_EQ(run.exitCode, 77) << run.output;
    EXPECT_NE(run.output.find("1 test(s) skipped; reported to ctest as skipped:\n"
                              "  Sample.Second: asked by SAMPLE_SECOND\n"),
              std::string::npos)
        << run.output;
}

}  // namespace

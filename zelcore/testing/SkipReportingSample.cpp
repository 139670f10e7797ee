// A GoogleTest program for SkipReportingMain_test: the environment variables
// SAMPLE_FIRST and SAMPLE_SECOND say what its two cases do ("pass", "skip"
// or "fail"; unset passes).

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

void Act(const char* variable) {
    const char* what = std::getenv(variable);
    const std::string action = what != nullptr ? what : "pass";
    if (action == "skip") GTEST_SKIP() << "asked by " << variable;
    if (action == "fail") ADD_FAILURE() << "asked by " << variable;
}

TEST(Sample, First) { Act("SAMPLE_FIRST"); }

TEST(Sample, Second) { Act("SAMPLE_SECOND"); }

}  // namespace

// The main of every GoogleTest program of the tree. GoogleTest counts a
// skipped case as passed in its exit code; this main ends with
// kSkippedExitCode when no case failed but at least one skipped (it needed
// root, a tool or a file system it did not find), so that ctest reports the
// test as skipped rather than passed. A failure always wins.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

// ctest's SKIP_RETURN_CODE for these programs (cmake/ZelTesting.cmake).
const int kSkippedExitCode = ZEL_SKIPPED_EXIT_CODE;

// Each skipped case with the reason it gave, after GoogleTest's own summary.
void ListSkipped(const ::testing::UnitTest& unit) {
    std::printf("%d test(s) skipped; reported to ctest as skipped:\n", unit.skipped_test_count());
    for (int s = 0; s < unit.total_test_suite_count(); ++s) {
        const ::testing::TestSuite& suite = *unit.GetTestSuite(s);
        for (int t = 0; t < suite.total_test_count(); ++t) {
            const ::testing::TestInfo& info = *suite.GetTestInfo(t);
            if (!info.result()->Skipped()) continue;
            std::string reason;
            for (int p = 0; p < info.result()->total_part_count(); ++p) {
                const ::testing::TestPartResult& part = info.result()->GetTestPartResult(p);
                if (part.skipped() && part.message() != nullptr) reason = part.message();
            }
            std::printf("  %s.%s: %s\n", suite.name(), info.name(), reason.c_str());
        }
    }
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    const ::testing::UnitTest& unit = *::testing::UnitTest::GetInstance();
    if (result != 0 || unit.skipped_test_count() == 0) return result;
    ListSkipped(unit);
    return kSkippedExitCode;
}

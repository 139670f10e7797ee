/*
 * Checks that a QString text logged through ZEL_LOG arrives in the capture as UTF-8, with this
 * file's source name and the given line and function.
 */
#include "zelcore/LogQString.h"

#include <QString>

#include <gtest/gtest.h>

#include "zelcore/testing/LogCapture.h"

ZEL_LOG_SOURCE("zelcore/LogQString_test")

namespace ZelCore {
namespace {

TEST(LogQStringTest, QStringTextTravelsAsUtf8WithTheFilesSource) {
    testing::LogCapture capture;
    ZEL_LOG(5, 0, "Maintenance", QString("logs in %1 start").arg(QString::fromUtf8("/tmp/\xc3\xa4")), 94,
            "ProcessLogEntries");
    const auto records = capture.Records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].text, "logs in /tmp/\xc3\xa4 start");
    // The file comes from ZEL_LOG_SOURCE above, since ZEL_LOG is given no file.
    EXPECT_EQ(records[0].file, "zelcore/LogQString_test");
    EXPECT_EQ(records[0].line, 94);
    EXPECT_EQ(records[0].function, "ProcessLogEntries");
}

}  // namespace
}  // namespace ZelCore

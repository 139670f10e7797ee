/*
 * Checks the level mapping by calling HandleLog directly, then checks the installed handler
 * through qWarning and qDebug, reading the records that LogCapture collects.
 */
#include "zelcore/QtLogHandler.h"

#include <QDebug>
#include <QtGlobal>

#include <gtest/gtest.h>

#include "zelcore/testing/LogCapture.h"

namespace ZelCore {
namespace {

TEST(QtLogHandlerTest, LevelByType) {
    const struct {
        QtMsgType type;
        int level;
    } cases[] = {
        {QtDebugMsg, 7}, {QtWarningMsg, 2}, {QtCriticalMsg, 1}, {QtFatalMsg, 0}, {QtInfoMsg, 7},
    };
    testing::LogCapture capture;
    for (const auto& c : cases) {
        // Cleared for each case, so every call must yield exactly one record.
        capture.Clear();
        QtLogHandler::HandleLog(c.type, "hello");
        const auto records = capture.Records();
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].level, c.level) << c.type;
        EXPECT_EQ(records[0].code, static_cast<int>(c.type));
        EXPECT_EQ(records[0].module, "Qt message");
        EXPECT_EQ(records[0].text, "hello");
        EXPECT_EQ(records[0].function, "HandleLog");
    }
}

TEST(QtLogHandlerTest, InstalledForQtMessages) {
    testing::LogCapture capture;
    QtLogHandler handler;
    qWarning("disk %d almost full", 3);
    qDebug() << "plain";
    // Restores Qt's default handler before the checks, so later tests do not log into ZEL_LOG
    // through this handler.
    qInstallMessageHandler(nullptr);
    const auto records = capture.RecordsOf("Qt message");
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].level, 2);
    // The code is the message type's number, 1 for QtWarningMsg; the printf-style arguments are
    // already filled in.
    EXPECT_EQ(records[0].code, 1);
    EXPECT_EQ(records[0].text, "disk 3 almost full");
    EXPECT_EQ(records[1].level, 7);
    EXPECT_EQ(records[1].text, "plain");
}

}  // namespace
}  // namespace ZelCore

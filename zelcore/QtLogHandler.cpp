/*
 * Forwards Qt's messages to ZEL_LOG: the constructor installs HandleMessage as Qt's handler, which
 * converts the text and passes it to HandleLog, where the level is chosen.
 */
#include "zelcore/QtLogHandler.h"

#include <QByteArray>
#include <QString>

#include "libzellog/source/zel_log.h"

ZEL_LOG_SOURCE("zelcore/QtLogHandler")

namespace ZelCore {

namespace {

// The log's published positions of this file's records.
enum PublishedLine : int { kHandleLogLine = 27 };

// Indexed by type - 1: warning, critical, fatal.
const int kLevelByType[3] = {2, 1, 0};
const int kOtherLevel = 7;

}  // namespace

QtLogHandler::QtLogHandler() { qInstallMessageHandler(&QtLogHandler::HandleMessage); }

void QtLogHandler::HandleLog(QtMsgType type, const char* msg) {
    const int code = static_cast<int>(type);
    // Qt's type numbers are debug 0, warning 1, critical 2, fatal 3 and info 4, so critical (2)
    // reads kLevelByType[1] = 1.
    const int level = (code >= 1 && code <= 3) ? kLevelByType[code - 1] : kOtherLevel;
    ZEL_LOG(level, code, "Qt message", msg, kHandleLogLine, "HandleLog");
}

void QtLogHandler::HandleMessage(QtMsgType type, const QMessageLogContext&, const QString& msg) {
    const QByteArray local = msg.toLocal8Bit();
    HandleLog(type, local.constData());
}

}  // namespace ZelCore

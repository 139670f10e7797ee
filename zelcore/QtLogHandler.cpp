#include "zelcore/QtLogHandler.h"

#include <QByteArray>
#include <QString>

#include "zel_log.h"

namespace ZelCore {

namespace {

// Indexed by type - 1: warning, critical, fatal.
const int kLevelByType[3] = {2, 1, 0};
const int kOtherLevel = 7;

}  // namespace

QtLogHandler::QtLogHandler() {
    qInstallMessageHandler(&QtLogHandler::HandleMessage);
}

void QtLogHandler::HandleLog(QtMsgType type, const char* msg) {
    const int code = static_cast<int>(type);
    const int level = (code >= 1 && code <= 3) ? kLevelByType[code - 1] : kOtherLevel;
    ZelCore::Log(level, code, "Qt message", msg, __FILE__, __LINE__, "HandleLog");
}

void QtLogHandler::HandleMessage(QtMsgType type, const QMessageLogContext&, const QString& msg) {
    const QByteArray local = msg.toLocal8Bit();
    HandleLog(type, local.constData());
}

}  // namespace ZelCore

#ifndef ZELCORE_QTLOGHANDLER_H
#define ZELCORE_QTLOGHANDLER_H

#include <QtGlobal>

class QMessageLogContext;
class QString;

namespace ZelCore {

// Routes Qt's own messages into ZelCore::Log (module "Qt message"). Building
// one installs the handler for the rest of the process; destroying it changes
// nothing.
class QtLogHandler {
public:
    QtLogHandler();

    // One record: level by message type (warning 2, critical 1, fatal 0,
    // anything else 7), code = the type's number, the text unchanged.
    static void HandleLog(QtMsgType type, const char* msg);

    // The form Qt 5 calls; forwards the text in the local 8-bit encoding.
    static void HandleMessage(QtMsgType type, const QMessageLogContext& context, const QString& msg);
};

}  // namespace ZelCore

#endif

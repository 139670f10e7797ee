// The run-time pieces' records at the log's published file texts and lines.

#include <csignal>

#include <QObject>

#include <gtest/gtest.h>

#include "zelcore/OSSignalHandler.h"
#include "zelcore/QThreadWrapper.h"
#include "zelcore/QtLogHandler.h"
#include "zelcore/testing/PublishedRecords.h"

namespace ZelCore {
namespace {

TEST(LogPositionsTest, RunTimePieces) {
    testing::ExpectPublishedRecords({
        {"AddObject",
         [] {
             QThreadWrapper wrapper;
             wrapper.AddObject(new QObject);
         },
         "Moved thread affinity of QObject ", "zelcore/ZELQThreadWrapper", 35, "AddObject"},
        {"HandleLog", [] { QtLogHandler::HandleLog(QtWarningMsg, "a Qt warning"); }, "a Qt warning",
         "zelcore/QtLogHandler", 27, "HandleLog"},
        // A signal that is only logged and printed.
        {"SignalHandler", [] { OSSignalHandler::SignalHandler(SIGUSR2); },
         "Handle signal: ", "zelcore/OSSignalHandler", 39, "SignalHandler"},
    });
}

}  // namespace
}  // namespace ZelCore

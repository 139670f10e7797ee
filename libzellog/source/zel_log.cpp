#include "libzellog/source/zel_log.h"

#include <atomic>

namespace ZelCore {
namespace {
// Relaxed atomic: installed before threads start, but a data race in theory.
std::atomic<LogHandler> gHandler{nullptr};
}  // namespace

void Log(int level, int code, const char* module, const char* text, const char* file, int line,
         const char* function, TimeStamp* stamp) {
    LogHandler handler = gHandler.load(std::memory_order_relaxed);
    if (handler) handler(level, code, module, text, file, line, function, stamp);
}

SetLogHandler::SetLogHandler(LogHandler handler) { gHandler.store(handler, std::memory_order_relaxed); }

}  // namespace ZelCore

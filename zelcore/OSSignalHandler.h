#ifndef ZELCORE_OSSIGNALHANDLER_H
#define ZELCORE_OSSIGNALHANDLER_H

namespace ZelCore {

// Makes SIGINT and SIGTERM end the Qt application in an orderly way and makes
// SIGPIPE harmless.
//
// Build it in main before any other thread exists: it blocks SIGINT and SIGTERM
// in the calling thread (threads started later inherit that) and takes them on
// a thread of its own, so no work is ever done in signal context and blocking
// calls elsewhere are never interrupted by them. Threads started earlier only
// run a tiny handler that passes the signal on to that thread. Each signal is logged and
// reported on standard error; the first one that finds a QCoreApplication asks
// it to quit through its event loop, later ones ask nothing more. Destroying
// the object changes nothing.
class OSSignalHandler {
public:
    OSSignalHandler();

    // Idempotent: the set-up happens once per process.
    static void InitSignalHandler();

    // What happens for one delivered signal (runs on the signal thread).
    static void SignalHandler(int sig);

    // Asks the application to quit once, if one exists.
    static void ShutdownBySignal();
};

}  // namespace ZelCore

#endif

#ifndef ZELCORE_OSSIGNALHANDLER_H
#define ZELCORE_OSSIGNALHANDLER_H

namespace ZelCore {

// Makes SIGINT and SIGTERM end the Qt application in an orderly way and makes
// SIGPIPE harmless.
//
// Build it first in main, before any other thread exists: it blocks SIGINT and
// SIGTERM in the calling thread (threads started later inherit that) and takes
// them on a thread of its own, so no work is ever done in signal context and
// blocking calls elsewhere are never interrupted by them. Threads started
// earlier only run a tiny handler that passes the signal on to that thread.
// Signals already pending, or ignored by the starting process, are taken too.
// Each signal is logged and reported on standard error; the first one that
// finds a QCoreApplication asks it to quit through its event loop, later ones
// ask nothing more. A signal that comes before the application exists asks
// nothing of it but is remembered (StopRequested), so a program can end its
// start instead. Destroying the object changes nothing.
//
// The signal thread keeps the scheduling class and nice level it started
// with: a program that changes its own later must change that thread's too.
class OSSignalHandler {
public:
    OSSignalHandler();

    // Idempotent: the set-up happens once per process.
    static void InitSignalHandler();

    // Blocks SIGINT and SIGTERM in the calling thread (and in the threads it
    // starts afterwards): until the set-up takes them they stay pending. It
    // touches no other state, so a program may call it before any
    // initialiser has run.
    static void HoldSignals();

    // What happens for one delivered signal (runs on the signal thread).
    static void SignalHandler(int sig);

    // Asks the application to quit once, if one exists. Never waits: while
    // an ApplicationChange is held, the request is carried out when the
    // change ends (on an application that then exists).
    static void ShutdownBySignal();

    // Held by the program while it builds or destroys its QCoreApplication:
    // a quit request that comes meanwhile waits for the end of the change,
    // so nothing touches an application that is only partly built or
    // already going, and the signal thread goes on taking signals.
    class ApplicationChange {
    public:
        ApplicationChange();
        ~ApplicationChange();

        ApplicationChange(const ApplicationChange&) = delete;
        ApplicationChange& operator=(const ApplicationChange&) = delete;
    };

    // Whether SIGINT or SIGTERM has come since the set-up, with or without an
    // application to quit.
    static bool StopRequested();
};

}  // namespace ZelCore

#endif

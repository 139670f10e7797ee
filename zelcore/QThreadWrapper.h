#ifndef ZELCORE_QTHREADWRAPPER_H
#define ZELCORE_QTHREADWRAPPER_H

#include <QObject>
#include <QThread>

namespace ZelCore {

// Owns one worker thread running its own event loop, started at construction
// (which returns once that loop runs). Objects handed over with AddObject
// live on that thread and are deleted there when the thread ends, which is
// during the wrapper's destruction.
class QThreadWrapper : public QObject {
    Q_OBJECT

public:
    explicit QThreadWrapper(QObject* parent = nullptr);

    // Requests interruption, asks the event loop to quit and waits for the
    // thread without a time limit: work running on the thread must return to
    // its event loop (long loops should poll isInterruptionRequested()).
    ~QThreadWrapper() override;

    QThreadWrapper(const QThreadWrapper&) = delete;
    QThreadWrapper& operator=(const QThreadWrapper&) = delete;

    // Moves obj to the worker thread; it is deleted there when the thread ends.
    // Null or parented objects are refused (false, nothing logged). Must be
    // called from the thread obj currently lives in.
    bool AddObject(QObject* obj);

private:
    void WaitForEventLoop();

    QThread mThread;
};

}  // namespace ZelCore

#endif

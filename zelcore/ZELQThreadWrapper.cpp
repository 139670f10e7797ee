#include "zelcore/QThreadWrapper.h"

#include <QString>
#include <QTextStream>

#include "libzellog/source/zel_log.h"

// The wrapper's records are known by this file's name, hence the file's name.
ZEL_LOG_SOURCE("zelcore/ZELQThreadWrapper")

namespace ZelCore {

namespace {
// The log's published positions of this file's records.
enum PublishedLine : int { kAddObjectLine = 35 };
}  // namespace

QThreadWrapper::QThreadWrapper(QObject* parent) : QObject(parent) {
    mThread.start(QThread::InheritPriority);
    WaitForEventLoop();
}

QThreadWrapper::~QThreadWrapper() {
    mThread.requestInterruption();
    mThread.quit();
    mThread.wait();
}

void QThreadWrapper::WaitForEventLoop() {
    // A call queued to the thread runs once its event loop does, which is
    // after it emitted started(). A connection to the thread's signals
    // (AddObject) made while it still emits would race with the emission:
    // Qt reads a sender's connections without its lock. The probe comes
    // back to this thread for its deletion.
    QObject probe;
    QThread* const home = QThread::currentThread();
    probe.moveToThread(&mThread);
    QMetaObject::invokeMethod(
        &probe, [&probe, home] { probe.moveToThread(home); }, Qt::BlockingQueuedConnection);
}

bool QThreadWrapper::AddObject(QObject* obj) {
    if (obj == nullptr || obj->parent() != nullptr) return false;

    obj->moveToThread(&mThread);
    const bool connected =
        static_cast<bool>(QObject::connect(&mThread, &QThread::finished, obj, &QObject::deleteLater));

    QString text;
    QTextStream stream(&text);
    stream << "Moved thread affinity of QObject " << static_cast<const void*>(obj) << " from "
           << static_cast<const void*>(QThread::currentThread()) << " to "
           << static_cast<const void*>(obj->thread());
    stream.flush();
    const QByteArray local = text.toLocal8Bit();
    ZEL_LOG(5, 0, "QThreadWrapper", local.constData(), kAddObjectLine, "AddObject");
    return connected;
}

}  // namespace ZelCore

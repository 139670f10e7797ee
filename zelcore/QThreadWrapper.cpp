/*
 * Starts a QThread when built and stops it when destroyed by requesting interruption, quitting its
 * loop and waiting for it; AddObject moves a parentless object onto that thread, ties its
 * deleteLater to the thread's finished signal, logs the source and target thread addresses, and
 * returns whether that connection was made.
 */
#include "zelcore/QThreadWrapper.h"

#include <QString>
#include <QTextStream>

#include "zel_log.h"

namespace ZelCore {

QThreadWrapper::QThreadWrapper(QObject* parent) : QObject(parent) {
    mThread.start(QThread::InheritPriority);
}

QThreadWrapper::~QThreadWrapper() {
    mThread.requestInterruption();
    mThread.quit();
    mThread.wait();
}

bool QThreadWrapper::AddObject(QObject* obj) {
    // Null or parented objects are refused and left where they are.
    if (obj == nullptr || obj->parent() != nullptr)
        return false;

    obj->moveToThread(&mThread);
    const bool connected = static_cast<bool>(
        QObject::connect(&mThread, &QThread::finished, obj, &QObject::deleteLater));

    QString text;
    QTextStream stream(&text);
    stream << "Moved thread affinity of QObject " << static_cast<const void*>(obj) << " from "
           << static_cast<const void*>(QThread::currentThread()) << " to "
           << static_cast<const void*>(obj->thread());
    stream.flush();
    const QByteArray local = text.toLocal8Bit();
    ZelCore::Log(5, 0, "QThreadWrapper", local.constData(), __FILE__, __LINE__, "AddObject");
    return connected;
}

}  // namespace ZelCore

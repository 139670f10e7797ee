#ifndef ZELMAINTENANCE_SERVICE_MAINTENANCEAPPLICATION_H
#define ZELMAINTENANCE_SERVICE_MAINTENANCEAPPLICATION_H

// The Qt application of caretakerd: its worker thread (started when the
// application is built) runs the SOAP server's accept loop once Init has
// handed it the worker.

#include <QCoreApplication>
#include <QString>

#include "zelcore/QThreadWrapper.h"

namespace zelmaintenance {

class MaintenanceApplication : public QCoreApplication {
    Q_OBJECT

public:
    MaintenanceApplication(int& argc, char** argv);
    ~MaintenanceApplication() override;

    // Logs the start, purges temporary archives, creates the SOAP server's
    // worker and starts its accept loop on the worker thread. Always true.
    bool Init();

    // Deletes the temporary archives an earlier run left in /tmp; returns how
    // many were deleted. Only files of the service's own user are deleted,
    // here and in PurgeUnfinishedCollections.
    static int PurgeTempFiles();
    // Deletes the hidden, unfinished copies of archives being moved into the
    // collections folder; returns how many.
    static int PurgeUnfinishedCollections();

    // The addresses named in the line that says the service runs.
    void SetAnnouncedAddresses(const QString& addresses) { mAddresses = addresses; }
    // One line "caretakerd: " + text on standard error: what an operator
    // sees of a start (its outcome), beside the log.
    static void SayOnStandardError(const QString& text);

signals:
    void SigStartWork();

public slots:
    void BeforeQuit();
    // The accept loop ended while the application still runs (port 8070
    // could not be bound): the service is of no use, so it ends with 2.
    void WorkFinished();
    // The web service listens: the start is complete.
    void WorkListening(int port);
    // The web service cannot listen; WorkFinished follows.
    void WorkListenFailed(int port, const QString& reason);

private:
    bool mQuitting = false;
    QString mAddresses;
    ZelCore::QThreadWrapper mThread;
};

}  // namespace zelmaintenance

#endif

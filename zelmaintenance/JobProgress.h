#ifndef ZELMAINTENANCE_JOBPROGRESS_H
#define ZELMAINTENANCE_JOBPROGRESS_H

// The narrow door to the job table for work that runs on behalf of a job:
// the operation hands the collection builder and the DIME source an
// IJobProgress, and they report through it without knowing the table.

#include <QString>

namespace zelmaintenance {

// Reports on one job. Implementations are called from the request thread
// that runs the work; a job that is gone (or none at all) ignores reports.
class IJobProgress {
public:
    virtual ~IJobProgress() = default;

    // Tells what the job is doing now; its percent stays.
    virtual void Started(const QString& details) = 0;
    // A piece of the current phase is done: `percentOfPhase` (0..100) of it
    // reached. Non-empty `details` replace the job's progress details.
    virtual void EntryDone(double percentOfPhase, const QString& details) = 0;
    // The current phase ended with `details`; a non-empty `note` goes to the
    // error details (a job that ends well but lacks something says so).
    virtual void PhaseFinished(const QString& details, const QString& note) = 0;
    // The job failed with `text` (see FailJob).
    virtual void Failed(const QString& text) = 0;
};

// Reports to the job `commandId` of the process-wide table, one write lock
// per report. An empty id is "no job": it never reaches another's job.
class JobTableProgress : public IJobProgress {
public:
    explicit JobTableProgress(const QString& commandId) : mCommandId(commandId) {}

    void Started(const QString& details) override;
    void EntryDone(double percentOfPhase, const QString& details) override;
    void PhaseFinished(const QString& details, const QString& note) override;
    void Failed(const QString& text) override;

    const QString& GetCommandId() const { return mCommandId; }

private:
    QString mCommandId;
};

// The one way a job of the table fails: state cs_failed, error details
// `text`, whatever state it had. Nothing happens for an empty id or a job
// the table does not hold.
void FailJob(const QString& commandId, const QString& text);

// Fails every cs_pending/cs_running job registered from `clientIp` with
// `text`; returns how many jobs that address holds (changed or not).
int FailClientJobs(const QString& clientIp, const QString& text);

}  // namespace zelmaintenance

#endif

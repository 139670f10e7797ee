#ifndef ZELMAINTENANCE_JOBPROGRESS_H
#define ZELMAINTENANCE_JOBPROGRESS_H

// The narrow door to the job table for work that runs on behalf of a job:
// the operation hands the collection builder and the DIME source an
// IJobProgress, and they report through it without knowing the table.

#include <QString>

#include "zelmaintenance/CommandStatus.h"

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
    // The job failed with `text`.
    virtual void Failed(const QString& text) = 0;
};

// Reports to the job `key` of the process-wide table, one lock per report.
// An empty key is "no job": it never reaches another's job.
class JobTableProgress : public IJobProgress {
public:
    explicit JobTableProgress(const JobKey& key) : mKey(key) {}

    void Started(const QString& details) override;
    void EntryDone(double percentOfPhase, const QString& details) override;
    void PhaseFinished(const QString& details, const QString& note) override;
    // State cs_failed with `text` as the error details, whatever state it had.
    void Failed(const QString& text) override;

    const JobKey& GetKey() const { return mKey; }

private:
    JobKey mKey;
};

}  // namespace zelmaintenance

#endif

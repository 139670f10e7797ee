#include "zelmaintenance/JobProgress.h"

#include "zelmaintenance/CommandStatus.h"

namespace zelmaintenance {

namespace {

// Runs `update` on the job `commandId` under the table's write lock; not at
// all for an empty id or a job the table does not hold.
template <class Update>
void WithJob(const QString& commandId, Update update) {
    if (commandId.isEmpty()) return;
    ZelCore::TWriteLockedPtr<CommandStatusList> table(CommandStatusList::GetInstance());
    const CommandStatusPtr job = table->Find(commandId);
    if (job) update(*job);
}

}  // namespace

void JobTableProgress::Started(const QString& details) {
    WithJob(mCommandId, [&](CommandStatus& job) { job.SetProgressDetails(details); });
}

void JobTableProgress::EntryDone(double percentOfPhase, const QString& details) {
    WithJob(mCommandId, [&](CommandStatus& job) {
        if (!details.isEmpty()) job.SetProgressDetails(details);
        job.SetProgressPercent(percentOfPhase);
    });
}

void JobTableProgress::PhaseFinished(const QString& details, const QString& note) {
    WithJob(mCommandId, [&](CommandStatus& job) {
        job.SetProgressDetails(details);
        if (!note.isEmpty()) job.SetErrorDetails(note);
        job.AdvanceCommandPhase();
    });
}

void JobTableProgress::Failed(const QString& text) { FailJob(mCommandId, text); }

void FailJob(const QString& commandId, const QString& text) {
    WithJob(commandId, [&](CommandStatus& job) { job.Fail(text); });
}

int FailClientJobs(const QString& clientIp, const QString& text) {
    FilterByClientIp filter(clientIp);
    ZelCore::TWriteLockedPtr<CommandStatusList> table(CommandStatusList::GetInstance());
    return CommandStatusList::SetFailed(table, text, &filter);
}

}  // namespace zelmaintenance

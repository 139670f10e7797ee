/*
 * Forwards each report, together with the stored key, to a call on the process-wide table's shared
 * pointer; the object holds nothing but the key, so the table alone decides what a report changes.
 */
#include "zelmaintenance/JobProgress.h"

namespace zelmaintenance {

void JobTableProgress::Started(const QString& details) {
    CommandStatusList::GetInstance().SetProgressDetails(mKey, details);
}

void JobTableProgress::EntryDone(double percentOfPhase, const QString& details) {
    CommandStatusList::GetInstance().SetProgressPercent(mKey, percentOfPhase, details);
}

void JobTableProgress::PhaseFinished(const QString& details, const QString& note) {
    CommandStatusList::GetInstance().AdvanceCommandPhase(mKey, details, note);
}

void JobTableProgress::Failed(const QString& text) { CommandStatusList::GetInstance().Fail(mKey, text); }

}  // namespace zelmaintenance

/*
 * Holds the wire and display texts of the job enums, the progress arithmetic of one job, and the
 * process-wide job table. Text conversions index two row tables by enum value and fall back to a
 * fixed row for anything out of range. The table keeps three indexes in step: mJobs maps a key to
 * its job, mSequence maps a key to its admission number, and mByClient maps each address to its
 * identifiers ordered by that number. Add calls MakeRoom before inserting into all three, and
 * Erase is the one place that removes from all three.
 */
#include "zelmaintenance/CommandStatus.h"

#include <QHash>

#include <algorithm>
#include <utility>

#include "libzellog/source/zel_log.h"

ZEL_LOG_SOURCE("zelmaintenance/CommandStatus")

namespace zelmaintenance {

namespace {

// The log's published positions of this file's records.
enum PublishedLine : int { kLineAlreadyFinished = 44 };

struct TypeText {
    const char* wire;
    const char* display;
};

// Row i is the texts of the eCommandType whose value is i, so a new type needs its row at the same
// position; for example, ct_fetchlog = 5 reads row 5.
const TypeText kTypeTexts[] = {
    {"ct_unknown", "Unknown command"},
    {"ct_loggather", "Gather logs"},
    {"ct_listlogfiles", "List available logs"},
    {"ct_listcollections", "List available log collections"},
    {"ct_querymachinfo", "Query server information"},
    {"ct_fetchlog", "Download log collection"},
    {"ct_collectlog", "Create log collection"},
    {"ct_cleanlogs", "Delete all log collections"},
    {"ct_deletelog", "Delete log collection"},
    {"ct_logstatus", "Query log status"},
};

// Indexed by eCommandState value like kTypeTexts; row cs_failed = 2 doubles as the fallback for
// values and texts that match no row.
const TypeText kStateTexts[] = {
    {"cs_pending", "Pending"},   {"cs_running", "Running"},   {"cs_failed", "Failed"},
    {"cs_canceled", "Canceled"}, {"cs_finished", "Finished"}, {"cs_disconnected", "Disconnected"},
};

// Counted from the rows, so any enum value past the last row (say a cast 10) fails ValidType and
// takes the fallback text.
constexpr int kTypeCount = sizeof(kTypeTexts) / sizeof(kTypeTexts[0]);
constexpr int kStateCount = sizeof(kStateTexts) / sizeof(kStateTexts[0]);

bool ValidType(int value) { return value >= 0 && value < kTypeCount; }
bool ValidState(int value) { return value >= 0 && value < kStateCount; }

}  // namespace

std::string eCommandTypeToString(eCommandType type) {
    return ValidType(type) ? kTypeTexts[type].wire : kTypeTexts[ct_unknown].wire;
}

eCommandType StringToeCommandType(const std::string& text) {
    // Starts at 1 because row 0 is what a miss returns anyway; "ct_unknown" still comes back as
    // ct_unknown.
    for (int i = 1; i < kTypeCount; ++i) {
        if (text == kTypeTexts[i].wire) return static_cast<eCommandType>(i);
    }
    return ct_unknown;
}

std::string eCommandStateToString(eCommandState state) {
    return ValidState(state) ? kStateTexts[state].wire : kStateTexts[cs_failed].wire;
}

eCommandState StringToeCommandState(const std::string& text) {
    // Starts at 0 because cs_pending is a real state; only a miss falls back to cs_failed.
    for (int i = 0; i < kStateCount; ++i) {
        if (text == kStateTexts[i].wire) return static_cast<eCommandState>(i);
    }
    return cs_failed;
}

QString eCommandTypeToDisplayString(eCommandType type) {
    return QString::fromLatin1(ValidType(type) ? kTypeTexts[type].display : kTypeTexts[ct_unknown].display);
}

QString eCommandStateToDisplayString(eCommandState state) {
    return QString::fromLatin1(ValidState(state) ? kStateTexts[state].display
                                                 : kStateTexts[cs_failed].display);
}

// The phase count comes from the type alone; finishedPhases and progressPercent are stored as
// given, without being checked against it.
CommandStatus::CommandStatus(const QString& commandId, const QString& clientIp, eCommandType type,
                             eCommandState state, int finishedPhases, double progressPercent)
    : mCommandId(commandId), mClientIp(clientIp), mCommandType(type), mCommandState(state),
      mProgressPercent(progressPercent), mFinishedPhases(finishedPhases),
      mPhaseCount(type == ct_loggather ? 2 : 1) {}

void CommandStatus::SetProgressPercent(double percentOfPhase) {
    // All phases done: further progress cannot move the percent, so it is pinned at 100.
    if (mFinishedPhases == mPhaseCount) {
        ZEL_LOG(3, 0, "maintenance",
                "SetProgressPercent - set progress of an already finished command. Default to 100%",
                kLineAlreadyFinished, "SetProgressPercent");
        mProgressPercent = 100.0;
        return;
    }
    // The finished phases' share plus this phase's share; for example, a ct_loggather job with 1
    // of 2 phases done and 40 within the phase gives 1/2*100 + 40/2 = 70.
    mProgressPercent =
        static_cast<double>(mFinishedPhases) / mPhaseCount * 100.0 + percentOfPhase / mPhaseCount;
}

void CommandStatus::AdvanceCommandPhase() {
    // Counts 100% of the current phase before the phase count moves on: a ct_loggather job goes
    // from 0 to 50, then to 100; a third call takes the warning path and stays at 100.
    SetProgressPercent(100.0);
    // Keeps mFinishedPhases from passing mPhaseCount, so repeated calls leave the count unchanged.
    if (mFinishedPhases < mPhaseCount) ++mFinishedPhases;
    if (mFinishedPhases == mPhaseCount) {
        // Only a failed job loses its error text; any other state keeps it, and every state,
        // canceled or disconnected included, becomes cs_finished.
        if (mCommandState == cs_failed) mErrorDetails.clear();
        mCommandState = cs_finished;
    }
}

// The percent is compared exactly as a double, so two jobs that reach the same percent by
// different sums may differ.
bool CommandStatus::operator==(const CommandStatus& other) const {
    return mCommandId == other.mCommandId && mClientIp == other.mClientIp &&
           mCommandType == other.mCommandType && mCommandState == other.mCommandState &&
           mErrorDetails == other.mErrorDetails && mProgressPercent == other.mProgressPercent &&
           mProgressDetails == other.mProgressDetails && mFinishedPhases == other.mFinishedPhases &&
           mPhaseCount == other.mPhaseCount;
}

bool FilterByClientIp::operator()(boost::shared_ptr<CommandStatus> status) {
    return status && status->GetClientIp() == mClientIp;
}

bool FilterByJob::operator()(boost::shared_ptr<CommandStatus> status) {
    return status && !mKey.IsEmpty() && status->GetKey() == mKey;
}

size_t JobKeyHasher::operator()(const JobKey& key) const {
    // Built from the same two fields that JobKey::operator== compares, so equal keys always hash
    // alike.
    return qHash(key.clientIp) * 31u + qHash(key.commandId);
}

namespace {

// Counted in QString units over identifier, progress and error details; Add rejects a job whose
// total passes kMaxJobTextLength.
int TextLength(const CommandStatus& job) {
    return job.GetCommandId().size() + job.GetProgressDetails().size() + job.GetErrorDetails().size();
}

bool IsUnfinished(const CommandStatus& job) {
    return job.GetCommandState() == cs_pending || job.GetCommandState() == cs_running;
}

}  // namespace

CommandStatusList::CommandStatusList(size_t limit, size_t perClient)
    : mLock(QReadWriteLock::Recursive), mLimit(limit), mPerClient(perClient) {}

void CommandStatusList::lockForRead() const { mLock.lockForRead(); }

void CommandStatusList::lockForWrite() const { mLock.lockForWrite(); }

void CommandStatusList::unlock() const { mLock.unlock(); }

ZelCore::TReadWriteObjectPtr<CommandStatusList> CommandStatusList::GetInstance() {
    // Never destroyed: request threads may still reach it while the process exits.
    static const auto* instance = new ZelCore::TReadWriteObjectPtr<CommandStatusList>(new CommandStatusList);
    return *instance;
}

// Dropping an address's entry when its last job goes is what lets MakeRoom take begin() of every
// entry in mByClient without checking for emptiness.
void CommandStatusList::Erase(Map::iterator it) {
    auto sequence = mSequence.find(it->first);
    auto client = mByClient.find(it->first.clientIp);
    if (sequence != mSequence.end() && client != mByClient.end()) {
        client->second.erase(sequence->second);
        if (client->second.empty()) mByClient.erase(client);
    }
    if (sequence != mSequence.end()) mSequence.erase(sequence);
    mJobs.erase(it);
}

void CommandStatusList::MakeRoom(const QString& clientIp) {
    auto own = mByClient.find(clientIp);
    // Evicts this address's oldest jobs until it holds fewer than mPerClient, which leaves room
    // for the one being added; mPerClient 0 means no per-address cap.
    while (own != mByClient.end() && mPerClient > 0 && own->second.size() >= mPerClient) {
        Erase(mJobs.find(JobKey{clientIp, own->second.begin()->second}));
        own = mByClient.find(clientIp);
    }
    // Picks the address holding the most jobs; on a tie, the one whose oldest sequence number is
    // smaller. With A holding 3 jobs (oldest 5) and B holding 3 (oldest 2), B's job 2 goes.
    // Because the indexes stay in step, a non-empty mJobs means mByClient is non-empty too.
    while (!mJobs.empty() && mJobs.size() >= mLimit) {
        auto most = mByClient.begin();
        for (auto it = mByClient.begin(); it != mByClient.end(); ++it) {
            const size_t held = it->second.size(), mostHeld = most->second.size();
            if (held > mostHeld ||
                (held == mostHeld && it->second.begin()->first < most->second.begin()->first))
                most = it;
        }
        Erase(mJobs.find(JobKey{most->first, most->second.begin()->second}));
    }
}

bool CommandStatusList::Add(boost::shared_ptr<CommandStatus> job) {
    if (!job) return false;
    const JobKey key = job->GetKey();
    // Checked before MakeRoom, so a rejected job pushes nothing out; with mLimit 0 no job could
    // ever fit.
    if (key.IsEmpty() || mJobs.count(key) || TextLength(*job) > kMaxJobTextLength || mLimit == 0)
        return false;
    MakeRoom(key.clientIp);
    // Numbers only grow, so a lower number is an older job and begin() of an address's map is its
    // oldest.
    const unsigned long long sequence = mNextSequence++;
    mJobs.emplace(key, job);
    mSequence.emplace(key, sequence);
    // operator[] creates the address's entry on its first job.
    mByClient[key.clientIp].emplace(sequence, key.commandId);
    return true;
}

boost::shared_ptr<CommandStatus> CommandStatusList::Find(const JobKey& key) const {
    auto it = mJobs.find(key);
    return it == mJobs.end() ? CommandStatusPtr() : it->second;
}

bool CommandStatusList::Contains(const JobKey& key) const { return mJobs.count(key) > 0; }

bool CommandStatusList::Contains(boost::shared_ptr<CommandStatus> job) const {
    // Compares pointers: a different object carrying the same key does not count.
    return job && Find(job->GetKey()) == job;
}

bool CommandStatusList::Remove(const JobKey& key) {
    auto it = mJobs.find(key);
    if (it == mJobs.end()) return false;
    Erase(it);
    return true;
}

bool CommandStatusList::Remove(boost::shared_ptr<CommandStatus> job) {
    if (!job) return false;
    auto it = mJobs.find(job->GetKey());
    // A copy with the same key leaves the stored job in place.
    if (it == mJobs.end() || it->second != job) return false;
    Erase(it);
    return true;
}

bool CommandStatusList::IsEmpty() const { return mJobs.empty(); }

void CommandStatusList::Clear() {
    // mNextSequence is not reset, so jobs admitted later still rank as newer.
    mJobs.clear();
    mSequence.clear();
    mByClient.clear();
}

bool CommandStatusList::Equals(const CommandStatusList& other) const {
    // With equal sizes, finding each of our keys in other proves that both tables hold the same
    // set of keys.
    if (other.mJobs.size() != mJobs.size()) return false;
    for (const auto& entry : mJobs) {
        const CommandStatusPtr theirs = other.Find(entry.first);
        if (!theirs || !(*theirs == *entry.second)) return false;
    }
    return true;
}

int CommandStatusList::SetFailed(ZelCore::TWriteLockedPtr<CommandStatusList>& table, const QString& text,
                                 FilterCommandStatus* filter) {
    if (!filter || !table.get()) return 0;
    // Only pending and running jobs change; finished, failed, canceled and disconnected jobs are
    // left alone but still counted.
    const auto failUnfinished = [&text](CommandStatus& job) {
        if (!IsUnfinished(job)) return;
        job.SetCommandState(cs_failed);
        job.SetErrorDetails(text);
    };
    // One job (a failed request's own): found by its key, not by a walk that
    // would compare every key of the table on every failed request.
    if (const auto* one = dynamic_cast<const FilterByJob*>(filter)) {
        // An empty key yields 0, as FilterByJob itself would; a found job counts 1 even when its
        // state is left unchanged.
        const CommandStatusPtr job = one->Key().IsEmpty() ? CommandStatusPtr() : table->Find(one->Key());
        if (!job) return 0;
        failUnfinished(*job);
        return 1;
    }
    int count = 0;
    // Any other filter costs a visit to every job, and the table is locked for writing throughout.
    for (auto it = table->GetFirstEntry(); it != table->GetLastEntry(); ++it) {
        if (!(*filter)(it->second)) continue;
        failUnfinished(*it->second);
        ++count;
    }
    return count;
}

}  // namespace zelmaintenance

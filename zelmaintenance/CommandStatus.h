#ifndef ZELMAINTENANCE_COMMANDSTATUS_H
#define ZELMAINTENANCE_COMMANDSTATUS_H

// The job model ("commands" a client attaches to its requests) and the one
// process-wide job table, reached through the locked pointers of
// zelcore/ReadWriteObjectPtr.h.

#include <QReadWriteLock>
#include <QString>

#include <boost/shared_ptr.hpp>
#include <boost/unordered_map.hpp>
#include <map>
#include <string>
#include <vector>

#include "zelcore/ReadWriteObjectPtr.h"

namespace zelmaintenance {

enum eCommandType {
    ct_unknown = 0,
    ct_loggather = 1,
    ct_listlogfiles = 2,
    ct_listcollections = 3,
    ct_querymachinfo = 4,
    ct_fetchlog = 5,
    ct_collectlog = 6,
    ct_cleanlogs = 7,
    ct_deletelog = 8,
    ct_logstatus = 9,
};

enum eCommandState {
    cs_pending = 0,
    cs_running = 1,
    cs_failed = 2,
    cs_canceled = 3,
    cs_finished = 4,
    cs_disconnected = 5,
};

// Wire texts ("ct_..."/"cs_..."); unknown values map to "ct_unknown" and
// "cs_failed", unknown texts (exact, case-sensitive) to ct_unknown and cs_failed.
std::string eCommandTypeToString(eCommandType type);
eCommandType StringToeCommandType(const std::string& text);
std::string eCommandStateToString(eCommandState state);
eCommandState StringToeCommandState(const std::string& text);
QString eCommandTypeToDisplayString(eCommandType type);
QString eCommandStateToDisplayString(eCommandState state);

// Names one job: the address of the client that registered it and the
// identifier that client chose. Clients choose identifiers on their own, so
// two of them may well pick the same one; an empty identifier names no job.
struct JobKey {
    QString clientIp;
    QString commandId;

    bool IsEmpty() const { return commandId.isEmpty(); }
    bool operator==(const JobKey& other) const {
        return clientIp == other.clientIp && commandId == other.commandId;
    }
};

struct JobKeyHasher {
    size_t operator()(const JobKey& key) const;
};

// One job. A ct_loggather job has two phases (build, then download); every
// other type has one. The percent is the finished phases' share plus the
// current phase's share. A job stored in the table is read and changed only
// while the caller holds the table's lock (see CommandStatusList).
class CommandStatus {
public:
    CommandStatus(const QString& commandId, const QString& clientIp, eCommandType type, eCommandState state,
                  int finishedPhases, double progressPercent);

    const QString& GetCommandId() const { return mCommandId; }
    const QString& GetClientIp() const { return mClientIp; }
    JobKey GetKey() const { return JobKey{mClientIp, mCommandId}; }
    eCommandType GetCommandType() const { return mCommandType; }
    eCommandState GetCommandState() const { return mCommandState; }
    const QString& GetErrorDetails() const { return mErrorDetails; }
    double GetProgressPercent() const { return mProgressPercent; }
    QString GetProgressDetails() const { return mProgressDetails; }
    int GetFinishedPhases() const { return mFinishedPhases; }
    int GetPhaseCount() const { return mPhaseCount; }

    void SetClientIp(const QString& clientIp) { mClientIp = clientIp; }
    void SetCommandState(eCommandState state) { mCommandState = state; }
    void SetProgressDetails(const QString& details) { mProgressDetails = details; }
    void SetErrorDetails(const QString& details) { mErrorDetails = details; }

    // percentOfPhase: 0..100 within the current phase. On a job whose phases
    // are all finished it logs a warning and sets 100.
    void SetProgressPercent(double percentOfPhase);
    // Ends the current phase (100% of it); the last phase ending makes the job
    // cs_finished. A failed job that ends so was failed by an earlier request
    // under its key: that failure is over, and its text goes with it.
    void AdvanceCommandPhase();

    bool operator==(const CommandStatus& other) const;

private:
    QString mCommandId;
    QString mClientIp;
    eCommandType mCommandType;
    eCommandState mCommandState;
    QString mErrorDetails;
    double mProgressPercent;
    QString mProgressDetails;
    int mFinishedPhases;
    int mPhaseCount;
};

typedef boost::shared_ptr<CommandStatus> CommandStatusPtr;

// Predicate over jobs, used to pick the jobs a listing shows or SetFailed changes.
class FilterCommandStatus {
public:
    virtual bool operator()(boost::shared_ptr<CommandStatus> status) = 0;
    virtual ~FilterCommandStatus() = default;
};

// Accepts the jobs registered from one client address (exact text match).
class FilterByClientIp : public FilterCommandStatus {
public:
    explicit FilterByClientIp(const QString& clientIp) : mClientIp(clientIp) {}
    bool operator()(boost::shared_ptr<CommandStatus> status) override;

private:
    QString mClientIp;
};

// Accepts one job: a failed request fails the job it carries and no other of
// its client's. An empty key accepts nothing.
class FilterByJob : public FilterCommandStatus {
public:
    explicit FilterByJob(const JobKey& key) : mKey(key) {}
    bool operator()(boost::shared_ptr<CommandStatus> status) override;
    const JobKey& Key() const { return mKey; }

private:
    JobKey mKey;
};

class CommandStatusList;

// Shared ownership of the table, and the guards that hold its lock for
// writing (to add jobs or change them) or for reading (to report them) while
// they live.
typedef ZelCore::TReadWriteObjectPtr<CommandStatusList> CommandStatusListPtr;
typedef ZelCore::TWriteLockedPtr<CommandStatusList> CommandStatusListWritePtr;
typedef ZelCore::TReadLockedPtr<CommandStatusList> CommandStatusListReadPtr;

// The job table. Every member but GetInstance and SetFailed expects the
// caller to hold the table's lock through a locked pointer taken from
// GetInstance(); the lock is recursive, so a thread that holds it for writing
// may take it for writing again.
//
// Jobs are keyed by (client address, identifier): clients choose identifiers
// on their own, so two of them may well pick the same one.
//
// Admission: a job's texts (identifier and details) are kept only up to
// kMaxJobTextLength characters in all. An address holds at most `perClient`
// jobs and the table `limit`: a new job of an address at its share pushes out
// that address's oldest job, and a new job of a full table the oldest job of
// the address that holds the most (several such: the one whose oldest job is
// oldest). So a new client's job always gets in, whatever others left
// running. Clients choose their jobs' phases, so a job may stay cs_running for
// ever; the limits bound the memory such jobs hold.
class CommandStatusList {
    typedef boost::unordered_map<JobKey, CommandStatusPtr, JobKeyHasher> Map;

public:
    static constexpr size_t kMaxJobs = 10000;
    static constexpr size_t kMaxJobsPerClient = 1000;
    static constexpr int kMaxJobTextLength = 4096;

    typedef Map::const_iterator const_iterator;

    explicit CommandStatusList(size_t limit = kMaxJobs, size_t perClient = kMaxJobsPerClient);
    CommandStatusList(const CommandStatusList&) = delete;
    CommandStatusList& operator=(const CommandStatusList&) = delete;

    // The process-wide table, created empty on first use (thread-safe); each
    // call returns a new share of it. It lives until the process ends.
    static ZelCore::TReadWriteObjectPtr<CommandStatusList> GetInstance();

    // Stores the job under its own client address and identifier. False for
    // an empty pointer, a key already present (the stored job stays), an
    // empty identifier or too much text: then nothing is kept.
    bool Add(boost::shared_ptr<CommandStatus> job);
    // The stored job, or an empty pointer.
    boost::shared_ptr<CommandStatus> Find(const JobKey& key) const;
    bool Contains(const JobKey& key) const;
    // The stored job under the job's key is this very object.
    bool Contains(boost::shared_ptr<CommandStatus> job) const;
    bool Remove(const JobKey& key);
    // Removes the job only when it is the stored object under its key.
    bool Remove(boost::shared_ptr<CommandStatus> job);
    bool IsEmpty() const;
    size_t Size() const { return mJobs.size(); }
    void Clear();
    // A walk runs from GetFirstEntry() until it reaches GetLastEntry(), in
    // the map's own order, which means nothing.
    const_iterator GetFirstEntry() const { return mJobs.begin(); }
    const_iterator GetLastEntry() const { return mJobs.end(); }
    // Same keys, and for each a job with the same fields.
    bool Equals(const CommandStatusList& other) const;

    // Fails every cs_pending/cs_running job `filter` accepts with `text`.
    // Returns the number of jobs the filter accepted, changed or not; 0 and
    // no change for a null filter.
    static int SetFailed(ZelCore::TWriteLockedPtr<CommandStatusList>& table, const QString& text,
                         FilterCommandStatus* filter);

    // For the locked pointers.
    void lockForRead() const;
    void lockForWrite() const;
    void unlock() const;

private:
    void MakeRoom(const QString& clientIp);
    void Erase(Map::iterator it);

    // First: the locked pointers lock the object itself.
    mutable QReadWriteLock mLock;
    Map mJobs;
    size_t mLimit;
    size_t mPerClient;
    // Each address's identifiers by admission, oldest first, and each job's
    // place in that order.
    std::map<QString, std::map<unsigned long long, QString>> mByClient;
    boost::unordered_map<JobKey, unsigned long long, JobKeyHasher> mSequence;
    unsigned long long mNextSequence = 1;
};

// Runs `update` on the job `key` of the process-wide table under its write
// lock. False (and nothing runs) when the table holds no such job.
template <class Update>
bool UpdateJob(const JobKey& key, Update update) {
    if (key.IsEmpty()) return false;
    CommandStatusListWritePtr table(CommandStatusList::GetInstance());
    const CommandStatusPtr job = table->Find(key);
    if (!job) return false;
    update(*job);
    return true;
}

// Fails the job `key` of the process-wide table with `text`, whatever its
// state. False when the table holds no such job.
inline bool FailJob(const JobKey& key, const QString& text) {
    return UpdateJob(key, [&text](CommandStatus& job) {
        job.SetCommandState(cs_failed);
        job.SetErrorDetails(text);
    });
}

}  // namespace zelmaintenance

#endif

#ifndef ZELMAINTENANCE_COMMANDSTATUS_H
#define ZELMAINTENANCE_COMMANDSTATUS_H

// The job model ("commands" a client attaches to its requests) and the one
// process-wide job table, which alone reaches its jobs and guards them with
// its own lock.

#include <QReadWriteLock>
#include <QString>

#include <boost/shared_ptr.hpp>
#include <boost/unordered_map.hpp>
#include <map>
#include <string>
#include <vector>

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
// current phase's share. The table's jobs change only through the table
// (CommandStatusList); a CommandStatus outside it is a plain value.
class CommandStatus {
public:
    // `errorDetails` is kept as a note (see GetErrorDetails).
    CommandStatus(const QString& commandId, const QString& clientIp, eCommandType type, eCommandState state,
                  int finishedPhases, double progressPercent, const QString& progressDetails = QString(),
                  const QString& errorDetails = QString());

    const QString& GetCommandId() const { return mCommandId; }
    const QString& GetClientIp() const { return mClientIp; }
    JobKey GetKey() const { return JobKey{mClientIp, mCommandId}; }
    eCommandType GetCommandType() const { return mCommandType; }
    eCommandState GetCommandState() const { return mCommandState; }
    // Why the job failed; else the note its work left (a collection that
    // lacks sources says so), if any. A job that ends well keeps no failure.
    const QString& GetErrorDetails() const { return mFailure.isEmpty() ? mNote : mFailure; }
    double GetProgressPercent() const { return mProgressPercent; }
    QString GetProgressDetails() const { return mProgressDetails; }
    int GetFinishedPhases() const { return mFinishedPhases; }
    int GetPhaseCount() const { return mPhaseCount; }

    // percentOfPhase: 0..100 within the current phase. On a job whose phases
    // are all finished it logs a warning and sets 100.
    void SetProgressPercent(double percentOfPhase);
    // Ends the current phase (100% of it); the last phase ending makes the job
    // cs_finished, without the failure it may have had before.
    void AdvanceCommandPhase();

    bool operator==(const CommandStatus& other) const;

private:
    friend class CommandStatusList;

    void SetClientIp(const QString& clientIp) { mClientIp = clientIp; }
    void SetCommandState(eCommandState state) { mCommandState = state; }
    void SetProgressDetails(const QString& details) { mProgressDetails = details; }
    void SetNote(const QString& note) { mNote = note; }
    // State cs_failed with `text` as the failure, whatever the state was.
    void Fail(const QString& text);

    QString mCommandId;
    QString mClientIp;
    eCommandType mCommandType;
    eCommandState mCommandState;
    QString mNote;
    QString mFailure;
    double mProgressPercent;
    QString mProgressDetails;
    int mFinishedPhases;
    int mPhaseCount;
};

typedef boost::shared_ptr<CommandStatus> CommandStatusPtr;

// Predicate over jobs, used to pick the jobs a listing shows or SetFailed changes.
class FilterCommandStatus {
public:
    virtual bool operator()(const CommandStatus& status) const = 0;
    virtual ~FilterCommandStatus() = default;
};

// Accepts the jobs registered from one client address (exact text match).
class FilterByClientIp : public FilterCommandStatus {
public:
    explicit FilterByClientIp(const QString& clientIp) : mClientIp(clientIp) {}
    bool operator()(const CommandStatus& status) const override;

private:
    QString mClientIp;
};

// The job table, the one door to the jobs: it keys them by (client address,
// identifier), admits them, reports progress to them, fails them and lists
// them, each member under the table's own lock (no caller holds it). A job
// changes only through the request that carries it.
//
// Admission: a job's client texts (identifier and details) are kept only up
// to kMaxJobTextLength characters in all. An address holds at most
// `perClient` jobs and the table `limit`: a new job of an address at its share
// pushes out that address's oldest job, and a new job of a full table the
// oldest job of the address that holds the most (several such: the one whose
// oldest job is oldest). So a new client's job always gets in, whatever
// others left running. Clients choose their jobs' phases, so a job may stay
// cs_running for ever; the limits bound the memory such jobs hold.
class CommandStatusList {
public:
    static constexpr size_t kMaxJobs = 10000;
    static constexpr size_t kMaxJobsPerClient = 1000;
    static constexpr int kMaxJobTextLength = 4096;

    explicit CommandStatusList(size_t limit = kMaxJobs, size_t perClient = kMaxJobsPerClient);
    CommandStatusList(const CommandStatusList&) = delete;
    CommandStatusList& operator=(const CommandStatusList&) = delete;

    // The process-wide table, created empty on first use (thread-safe) and
    // never destroyed.
    static CommandStatusList& GetInstance();

    // Registers the job a request carries: a copy of `job` with client
    // address `clientIp`, state cs_running. A key already in the table keeps
    // its stored job, to which the request then reports. Returns the key the
    // request reports to; empty when the job has no identifier or too much
    // text.
    JobKey Register(const CommandStatus& job, const QString& clientIp);
    // Admits a copy of `job` as it stands. False for an empty pointer, a key
    // already present (the stored job stays) or too much text.
    bool Add(const CommandStatusPtr& job);

    // A copy of the job (an empty pointer when there is none).
    boost::shared_ptr<const CommandStatus> Find(const JobKey& key) const;
    bool Contains(const JobKey& key) const;
    bool Remove(const JobKey& key);
    bool IsEmpty() const;
    size_t Size() const;
    void Clear();
    // Copies of the jobs `filter` accepts (all for null), oldest first.
    std::vector<CommandStatus> List(const FilterCommandStatus* filter) const;
    // Same keys, and for each the same job value.
    bool Equals(const CommandStatusList& other) const;

    // Progress of one job (nothing happens for an empty key or a job the
    // table does not hold): what it is doing now; a piece of its current
    // phase done (non-empty `details` replace its progress details); its
    // current phase ended (a non-empty `note` is kept, see GetErrorDetails).
    void SetProgressDetails(const JobKey& key, const QString& details);
    void SetProgressPercent(const JobKey& key, double percentOfPhase, const QString& details);
    void AdvanceCommandPhase(const JobKey& key, const QString& details, const QString& note);
    // Fails the job with `text`, whatever its state. False when there is none.
    bool Fail(const JobKey& key, const QString& text);
    // Fails the job with `text` when it is cs_pending or cs_running; true
    // when it did.
    bool FailUnfinished(const JobKey& key, const QString& text);
    // Fails every cs_pending/cs_running job `filter` accepts with `text`.
    // Returns the number of jobs the filter accepted (changed or not); 0 and
    // no change for a null filter.
    int SetFailed(const QString& text, const FilterCommandStatus* filter);

private:
    struct Entry {
        CommandStatus job;
        unsigned long long sequence;  // order of admission
    };
    typedef boost::unordered_map<JobKey, Entry, JobKeyHasher> Map;
    class ReadLock;
    class WriteLock;

    // Caller holds the write lock.
    bool AdmitLocked(const CommandStatus& job);
    void MakeRoomLocked(const QString& clientIp);
    void EraseLocked(Map::iterator it);
    template <class Update>
    bool UpdateLocked(const JobKey& key, Update update);

    void lockForRead() const;
    void lockForWrite() const;
    void unlock() const;

    mutable QReadWriteLock mLock;
    size_t mLimit;
    size_t mPerClient;
    Map mJobs;
    // Each address's identifiers by admission, oldest first.
    std::map<QString, std::map<unsigned long long, QString>> mByClient;
    unsigned long long mNextSequence = 1;
};

}  // namespace zelmaintenance

#endif

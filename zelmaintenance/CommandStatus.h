#ifndef ZELMAINTENANCE_COMMANDSTATUS_H
#define ZELMAINTENANCE_COMMANDSTATUS_H

// The job model ("commands" a client attaches to its requests) and the one
// process-wide job table. Every access to the table, and to any CommandStatus
// stored in it, happens while the caller holds the table's lock through a
// ZelCore::TWriteLockedPtr (changes) or ZelCore::TReadLockedPtr (reports).

#include <QReadWriteLock>
#include <QString>

#include <boost/shared_ptr.hpp>
#include <boost/unordered_map.hpp>
#include <string>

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

// One job. A ct_loggather job has two phases (build, then download); every
// other type has one. The percent is the finished phases' share plus the
// current phase's share.
class CommandStatus {
public:
    CommandStatus(const QString& commandId, const QString& clientIp, eCommandType type, eCommandState state,
                  int finishedPhases, double progressPercent);

    const QString& GetCommandId() const { return mCommandId; }
    const QString& GetClientIp() const { return mClientIp; }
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
    // State cs_failed with `text` as the error details, whatever the state was.
    void Fail(const QString& text);

    // percentOfPhase: 0..100 within the current phase. On a job whose phases
    // are all finished it logs a warning and sets 100.
    void SetProgressPercent(double percentOfPhase);
    // Ends the current phase (100% of it); the last phase ending makes the job
    // cs_finished.
    void AdvanceCommandPhase();

    bool operator==(const CommandStatus& other) const;

    // Order in which CommandStatusList::Add took the job (0 when never added);
    // not part of the job's value.
    unsigned long long GetAddSequence() const { return mAddSequence; }
    void SetAddSequence(unsigned long long sequence) { mAddSequence = sequence; }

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
    unsigned long long mAddSequence = 0;
};

typedef boost::shared_ptr<CommandStatus> CommandStatusPtr;

// Predicate over jobs, used to pick the jobs SetFailed changes.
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

struct QStringHasher {
    size_t operator()(const QString& text) const;
};

// The job table: identifiers are unique; the service drops ended jobs only
// when the table is full (AdmitJob). Members other than GetInstance/SetFailed expect the caller to hold
// the lock (the locked-pointer guards call lockForRead/lockForWrite/unlock).
class CommandStatusList {
public:
    typedef boost::unordered_map<QString, CommandStatusPtr, QStringHasher> Map;
    typedef Map::const_iterator const_iterator;

    CommandStatusList();
    CommandStatusList(const CommandStatusList&) = delete;
    CommandStatusList& operator=(const CommandStatusList&) = delete;

    // The process-wide table, created empty on first use (thread-safe).
    static ZelCore::TReadWriteObjectPtr<CommandStatusList> GetInstance();

    // False for an empty pointer or an identifier already present (the stored
    // job stays). An added job gets the next add sequence number.
    bool Add(CommandStatusPtr status);
    CommandStatusPtr Find(const QString& commandId) const;
    bool Contains(const QString& commandId) const;
    bool Contains(CommandStatusPtr status) const;
    bool Remove(const QString& commandId);
    bool Remove(CommandStatusPtr status);
    bool IsEmpty() const { return mMap.empty(); }
    size_t Size() const { return mMap.size(); }
    void Clear() { mMap.clear(); }
    const_iterator GetFirstEntry() const { return mMap.begin(); }
    const_iterator GetLastEntry() const { return mMap.end(); }
    bool Equals(const CommandStatusList& other) const;

    // Marks every accepted cs_pending/cs_running job cs_failed with `text`.
    // Returns the number of jobs the filter accepted (changed or not); 0 and
    // no change for a null filter.
    static int SetFailed(ZelCore::TWriteLockedPtr<CommandStatusList>& list, const QString& text,
                         FilterCommandStatus* filter);

    void lockForRead();
    void lockForWrite();
    void unlock();

private:
    QReadWriteLock mLock;
    Map mMap;
    unsigned long long mNextSequence = 1;
};

}  // namespace zelmaintenance

#endif

#include "zelmaintenance/CommandStatus.h"

#include <QHash>

#include <algorithm>
#include <utility>
#include <vector>

#if defined(__SANITIZE_THREAD__)
// Qt's lock is invisible to ThreadSanitizer (Qt is not instrumented): tell it
// about the table's lock so that it checks what the lock guards.
#include <sanitizer/tsan_interface.h>
#define ZEL_TSAN_LOCK 1
#endif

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

const TypeText kStateTexts[] = {
    {"cs_pending", "Pending"},   {"cs_running", "Running"},   {"cs_failed", "Failed"},
    {"cs_canceled", "Canceled"}, {"cs_finished", "Finished"}, {"cs_disconnected", "Disconnected"},
};

constexpr int kTypeCount = sizeof(kTypeTexts) / sizeof(kTypeTexts[0]);
constexpr int kStateCount = sizeof(kStateTexts) / sizeof(kStateTexts[0]);

bool ValidType(int value) { return value >= 0 && value < kTypeCount; }
bool ValidState(int value) { return value >= 0 && value < kStateCount; }

}  // namespace

std::string eCommandTypeToString(eCommandType type) {
    return ValidType(type) ? kTypeTexts[type].wire : kTypeTexts[ct_unknown].wire;
}

eCommandType StringToeCommandType(const std::string& text) {
    for (int i = 1; i < kTypeCount; ++i) {
        if (text == kTypeTexts[i].wire) return static_cast<eCommandType>(i);
    }
    return ct_unknown;
}

std::string eCommandStateToString(eCommandState state) {
    return ValidState(state) ? kStateTexts[state].wire : kStateTexts[cs_failed].wire;
}

eCommandState StringToeCommandState(const std::string& text) {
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

CommandStatus::CommandStatus(const QString& commandId, const QString& clientIp, eCommandType type,
                             eCommandState state, int finishedPhases, double progressPercent,
                             const QString& progressDetails, const QString& errorDetails)
    : mCommandId(commandId), mClientIp(clientIp), mCommandType(type), mCommandState(state),
      mNote(errorDetails), mProgressPercent(progressPercent), mProgressDetails(progressDetails),
      mFinishedPhases(finishedPhases), mPhaseCount(type == ct_loggather ? 2 : 1) {}

void CommandStatus::SetProgressPercent(double percentOfPhase) {
    if (mFinishedPhases == mPhaseCount) {
        ZEL_LOG(3, 0, "maintenance",
                "SetProgressPercent - set progress of an already finished command. Default to 100%",
                kLineAlreadyFinished, "SetProgressPercent");
        mProgressPercent = 100.0;
        return;
    }
    mProgressPercent =
        static_cast<double>(mFinishedPhases) / mPhaseCount * 100.0 + percentOfPhase / mPhaseCount;
}

void CommandStatus::AdvanceCommandPhase() {
    SetProgressPercent(100.0);
    if (mFinishedPhases < mPhaseCount) ++mFinishedPhases;
    if (mFinishedPhases == mPhaseCount) {
        mCommandState = cs_finished;
        // A failure of an earlier request under the same key is over.
        mFailure.clear();
    }
}

void CommandStatus::Fail(const QString& text) {
    mCommandState = cs_failed;
    mFailure = text;
}

bool CommandStatus::operator==(const CommandStatus& other) const {
    return mCommandId == other.mCommandId && mClientIp == other.mClientIp &&
           mCommandType == other.mCommandType && mCommandState == other.mCommandState &&
           mNote == other.mNote && mFailure == other.mFailure && mProgressPercent == other.mProgressPercent &&
           mProgressDetails == other.mProgressDetails && mFinishedPhases == other.mFinishedPhases &&
           mPhaseCount == other.mPhaseCount;
}

bool FilterByClientIp::operator()(const CommandStatus& status) const {
    return status.GetClientIp() == mClientIp;
}

size_t JobKeyHasher::operator()(const JobKey& key) const {
    return qHash(key.clientIp) * 31u + qHash(key.commandId);
}

namespace {

int TextLength(const CommandStatus& job) {
    return job.GetCommandId().size() + job.GetProgressDetails().size() + job.GetErrorDetails().size();
}

}  // namespace

// The members take the lock themselves and call nothing that takes it again.
class CommandStatusList::ReadLock {
public:
    explicit ReadLock(const CommandStatusList& list) : mList(list) { mList.lockForRead(); }
    ~ReadLock() { mList.unlock(); }
    ReadLock(const ReadLock&) = delete;
    ReadLock& operator=(const ReadLock&) = delete;

private:
    const CommandStatusList& mList;
};

class CommandStatusList::WriteLock {
public:
    explicit WriteLock(const CommandStatusList& list) : mList(list) { mList.lockForWrite(); }
    ~WriteLock() { mList.unlock(); }
    WriteLock(const WriteLock&) = delete;
    WriteLock& operator=(const WriteLock&) = delete;

private:
    const CommandStatusList& mList;
};

CommandStatusList::CommandStatusList(size_t limit, size_t perClient)
    : mLock(QReadWriteLock::Recursive), mLimit(limit), mPerClient(perClient) {
#ifdef ZEL_TSAN_LOCK
    __tsan_mutex_create(this, __tsan_mutex_write_reentrant | __tsan_mutex_read_reentrant);
#endif
}

#ifdef ZEL_TSAN_LOCK
namespace {
// Modes this thread holds the tables' locks in, innermost last.
thread_local std::vector<bool> tHeldForRead;
}  // namespace
#endif

void CommandStatusList::lockForRead() const {
#ifdef ZEL_TSAN_LOCK
    __tsan_mutex_pre_lock(const_cast<CommandStatusList*>(this), __tsan_mutex_read_lock);
    mLock.lockForRead();
    __tsan_mutex_post_lock(const_cast<CommandStatusList*>(this), __tsan_mutex_read_lock, 0);
    tHeldForRead.push_back(true);
#else
    mLock.lockForRead();
#endif
}

void CommandStatusList::lockForWrite() const {
#ifdef ZEL_TSAN_LOCK
    __tsan_mutex_pre_lock(const_cast<CommandStatusList*>(this), 0);
    mLock.lockForWrite();
    __tsan_mutex_post_lock(const_cast<CommandStatusList*>(this), 0, 0);
    tHeldForRead.push_back(false);
#else
    mLock.lockForWrite();
#endif
}

void CommandStatusList::unlock() const {
#ifdef ZEL_TSAN_LOCK
    const unsigned flags = !tHeldForRead.empty() && tHeldForRead.back() ? __tsan_mutex_read_lock : 0;
    if (!tHeldForRead.empty()) tHeldForRead.pop_back();
    __tsan_mutex_pre_unlock(const_cast<CommandStatusList*>(this), flags);
    mLock.unlock();
    __tsan_mutex_post_unlock(const_cast<CommandStatusList*>(this), flags);
#else
    mLock.unlock();
#endif
}

CommandStatusList& CommandStatusList::GetInstance() {
    // Never destroyed: request threads may still reach it while the process exits.
    static CommandStatusList* instance = new CommandStatusList;
    return *instance;
}

void CommandStatusList::EraseLocked(Map::iterator it) {
    auto client = mByClient.find(it->first.clientIp);
    if (client != mByClient.end()) {
        client->second.erase(it->second.sequence);
        if (client->second.empty()) mByClient.erase(client);
    }
    mJobs.erase(it);
}

void CommandStatusList::MakeRoomLocked(const QString& clientIp) {
    auto own = mByClient.find(clientIp);
    while (own != mByClient.end() && mPerClient > 0 && own->second.size() >= mPerClient) {
        EraseLocked(mJobs.find(JobKey{clientIp, own->second.begin()->second}));
        own = mByClient.find(clientIp);
    }
    while (!mJobs.empty() && mJobs.size() >= mLimit) {
        auto most = mByClient.begin();
        for (auto it = mByClient.begin(); it != mByClient.end(); ++it) {
            const size_t held = it->second.size(), mostHeld = most->second.size();
            if (held > mostHeld ||
                (held == mostHeld && it->second.begin()->first < most->second.begin()->first))
                most = it;
        }
        EraseLocked(mJobs.find(JobKey{most->first, most->second.begin()->second}));
    }
}

bool CommandStatusList::AdmitLocked(const CommandStatus& job) {
    const JobKey key = job.GetKey();
    if (key.IsEmpty() || mJobs.count(key) || TextLength(job) > kMaxJobTextLength || mLimit == 0) return false;
    MakeRoomLocked(key.clientIp);
    const unsigned long long sequence = mNextSequence++;
    mJobs.emplace(key, Entry{job, sequence});
    mByClient[key.clientIp].emplace(sequence, key.commandId);
    return true;
}

JobKey CommandStatusList::Register(const CommandStatus& job, const QString& clientIp) {
    CommandStatus registered(job);
    registered.SetClientIp(clientIp);
    registered.SetCommandState(cs_running);
    const JobKey key = registered.GetKey();
    WriteLock lock(*this);
    if (mJobs.count(key)) return key;
    return AdmitLocked(registered) ? key : JobKey();
}

bool CommandStatusList::Add(const CommandStatusPtr& job) {
    if (!job) return false;
    WriteLock lock(*this);
    return AdmitLocked(*job);
}

boost::shared_ptr<const CommandStatus> CommandStatusList::Find(const JobKey& key) const {
    ReadLock lock(*this);
    auto it = mJobs.find(key);
    return it == mJobs.end() ? boost::shared_ptr<const CommandStatus>()
                             : boost::shared_ptr<const CommandStatus>(new CommandStatus(it->second.job));
}

bool CommandStatusList::Contains(const JobKey& key) const {
    ReadLock lock(*this);
    return mJobs.count(key) > 0;
}

bool CommandStatusList::Remove(const JobKey& key) {
    WriteLock lock(*this);
    auto it = mJobs.find(key);
    if (it == mJobs.end()) return false;
    EraseLocked(it);
    return true;
}

bool CommandStatusList::IsEmpty() const {
    ReadLock lock(*this);
    return mJobs.empty();
}

size_t CommandStatusList::Size() const {
    ReadLock lock(*this);
    return mJobs.size();
}

void CommandStatusList::Clear() {
    WriteLock lock(*this);
    mJobs.clear();
    mByClient.clear();
}

std::vector<CommandStatus> CommandStatusList::List(const FilterCommandStatus* filter) const {
    std::vector<std::pair<unsigned long long, const CommandStatus*>> chosen;
    std::vector<CommandStatus> jobs;
    ReadLock lock(*this);
    for (const auto& entry : mJobs) {
        if (!filter || (*filter)(entry.second.job))
            chosen.emplace_back(entry.second.sequence, &entry.second.job);
    }
    std::sort(chosen.begin(), chosen.end());
    jobs.reserve(chosen.size());
    for (const auto& c : chosen) jobs.push_back(*c.second);
    return jobs;
}

bool CommandStatusList::Equals(const CommandStatusList& other) const {
    // A copy of the other's jobs first: never two tables' locks at once.
    const std::vector<CommandStatus> theirs = other.List(nullptr);
    ReadLock lock(*this);
    if (theirs.size() != mJobs.size()) return false;
    for (const CommandStatus& job : theirs) {
        auto it = mJobs.find(job.GetKey());
        if (it == mJobs.end() || !(it->second.job == job)) return false;
    }
    return true;
}

template <class Update>
bool CommandStatusList::UpdateLocked(const JobKey& key, Update update) {
    if (key.IsEmpty()) return false;
    auto it = mJobs.find(key);
    return it != mJobs.end() && update(it->second.job);
}

void CommandStatusList::SetProgressDetails(const JobKey& key, const QString& details) {
    WriteLock lock(*this);
    UpdateLocked(key, [&](CommandStatus& job) {
        job.SetProgressDetails(details);
        return true;
    });
}

void CommandStatusList::SetProgressPercent(const JobKey& key, double percentOfPhase, const QString& details) {
    WriteLock lock(*this);
    UpdateLocked(key, [&](CommandStatus& job) {
        if (!details.isEmpty()) job.SetProgressDetails(details);
        job.SetProgressPercent(percentOfPhase);
        return true;
    });
}

void CommandStatusList::AdvanceCommandPhase(const JobKey& key, const QString& details, const QString& note) {
    WriteLock lock(*this);
    UpdateLocked(key, [&](CommandStatus& job) {
        job.SetProgressDetails(details);
        if (!note.isEmpty()) job.SetNote(note);
        job.AdvanceCommandPhase();
        return true;
    });
}

bool CommandStatusList::Fail(const JobKey& key, const QString& text) {
    WriteLock lock(*this);
    return UpdateLocked(key, [&](CommandStatus& job) {
        job.Fail(text);
        return true;
    });
}

namespace {

bool IsUnfinished(const CommandStatus& job) {
    return job.GetCommandState() == cs_pending || job.GetCommandState() == cs_running;
}

}  // namespace

bool CommandStatusList::FailUnfinished(const JobKey& key, const QString& text) {
    WriteLock lock(*this);
    return UpdateLocked(key, [&](CommandStatus& job) {
        if (!IsUnfinished(job)) return false;
        job.Fail(text);
        return true;
    });
}

int CommandStatusList::SetFailed(const QString& text, const FilterCommandStatus* filter) {
    if (!filter) return 0;
    WriteLock lock(*this);
    int count = 0;
    for (auto& entry : mJobs) {
        if (!(*filter)(entry.second.job)) continue;
        if (IsUnfinished(entry.second.job)) entry.second.job.Fail(text);
        ++count;
    }
    return count;
}

}  // namespace zelmaintenance

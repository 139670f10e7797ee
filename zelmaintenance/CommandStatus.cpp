#include "zelmaintenance/CommandStatus.h"

#include <QHash>

#include <mutex>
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
                             eCommandState state, int finishedPhases, double progressPercent)
    : mCommandId(commandId), mClientIp(clientIp), mCommandType(type), mCommandState(state),
      mProgressPercent(progressPercent), mFinishedPhases(finishedPhases),
      mPhaseCount(type == ct_loggather ? 2 : 1) {}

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
    if (mFinishedPhases == mPhaseCount) mCommandState = cs_finished;
}

void CommandStatus::Fail(const QString& text) {
    mCommandState = cs_failed;
    mErrorDetails = text;
}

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

size_t QStringHasher::operator()(const QString& text) const { return qHash(text); }

CommandStatusList::CommandStatusList() : mLock(QReadWriteLock::Recursive) {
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

void CommandStatusList::lockForRead() {
#ifdef ZEL_TSAN_LOCK
    __tsan_mutex_pre_lock(this, __tsan_mutex_read_lock);
    mLock.lockForRead();
    __tsan_mutex_post_lock(this, __tsan_mutex_read_lock, 0);
    tHeldForRead.push_back(true);
#else
    mLock.lockForRead();
#endif
}

void CommandStatusList::lockForWrite() {
#ifdef ZEL_TSAN_LOCK
    __tsan_mutex_pre_lock(this, 0);
    mLock.lockForWrite();
    __tsan_mutex_post_lock(this, 0, 0);
    tHeldForRead.push_back(false);
#else
    mLock.lockForWrite();
#endif
}

void CommandStatusList::unlock() {
#ifdef ZEL_TSAN_LOCK
    const unsigned flags = !tHeldForRead.empty() && tHeldForRead.back() ? __tsan_mutex_read_lock : 0;
    if (!tHeldForRead.empty()) tHeldForRead.pop_back();
    __tsan_mutex_pre_unlock(this, flags);
    mLock.unlock();
    __tsan_mutex_post_unlock(this, flags);
#else
    mLock.unlock();
#endif
}

ZelCore::TReadWriteObjectPtr<CommandStatusList> CommandStatusList::GetInstance() {
    // Never destroyed: request threads may still reach it while the process exits.
    static ZelCore::TReadWriteObjectPtr<CommandStatusList>* instance =
        new ZelCore::TReadWriteObjectPtr<CommandStatusList>(new CommandStatusList);
    return *instance;
}

bool CommandStatusList::Add(CommandStatusPtr status) {
    if (!status) return false;
    if (!mMap.emplace(status->GetCommandId(), status).second) return false;
    status->SetAddSequence(mNextSequence++);
    return true;
}

CommandStatusPtr CommandStatusList::Find(const QString& commandId) const {
    auto it = mMap.find(commandId);
    return it == mMap.end() ? CommandStatusPtr() : it->second;
}

bool CommandStatusList::Contains(const QString& commandId) const {
    return mMap.find(commandId) != mMap.end();
}

bool CommandStatusList::Contains(CommandStatusPtr status) const {
    if (!status) return false;
    auto it = mMap.find(status->GetCommandId());
    return it != mMap.end() && it->second == status;
}

bool CommandStatusList::Remove(const QString& commandId) { return mMap.erase(commandId) > 0; }

bool CommandStatusList::Remove(CommandStatusPtr status) {
    if (!Contains(status)) return false;
    mMap.erase(status->GetCommandId());
    return true;
}

bool CommandStatusList::Equals(const CommandStatusList& other) const {
    if (mMap.size() != other.mMap.size()) return false;
    for (const auto& entry : mMap) {
        auto it = other.mMap.find(entry.first);
        if (it == other.mMap.end()) return false;
        if (!entry.second || !it->second) {
            if (entry.second != it->second) return false;
            continue;
        }
        if (!(*entry.second == *it->second)) return false;
    }
    return true;
}

int CommandStatusList::SetFailed(ZelCore::TWriteLockedPtr<CommandStatusList>& list, const QString& text,
                                 FilterCommandStatus* filter) {
    if (!filter || !list.get()) return 0;
    int count = 0;
    for (auto it = list->GetFirstEntry(); it != list->GetLastEntry(); ++it) {
        if (!(*filter)(it->second)) continue;
        const eCommandState state = it->second->GetCommandState();
        if (state == cs_pending || state == cs_running) it->second->Fail(text);
        ++count;
    }
    return count;
}

}  // namespace zelmaintenance

#ifndef BRIX_LOG_H
#define BRIX_LOG_H

// BrixLog writes log records into a ring in a named POSIX shared-memory
// segment (layout in brix_log_format.h) that several processes may share, or
// lines to stdout/stderr ("stream mode"), or nothing ("off"). It never throws;
// failures show in the results and, for system calls, as a line on stderr.
//
// A segment that shrinks under the mapping (anyone may truncate it) costs at
// most the record being written: the fault is caught (brix_log_fault_guard.h)
// and the next write maps the segment anew at its full size.
//
// Any thread may call Log, Stamp and the header accessors at any time, also
// while another thread calls Close, Open or Connect, and also during process
// exit: all of them re-check the mapping under the object's recursive mutex.

#include <pthread.h>
#include <semaphore.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "libzellog/source/zel_log.h"

typedef int BrixLogType;

class ZEL_LOG_EXPORT BrixLog {
public:
    static constexpr int kDefaultMask = 98300;  // 0x17FFC
    static constexpr int kSpamSlots = 32;
    static constexpr int kNameSize = 1024;

    // Off until connected. `attach` true: only ever open an existing segment.
    explicit BrixLog(bool attach);
    BrixLog(const char* name, int size, bool attach, bool ipcMutex);
    ~BrixLog();

    BrixLog(const BrixLog&) = delete;
    BrixLog& operator=(const BrixLog&) = delete;

    // Selects the log: null, "", "nirvana", "void" = off; "stdout"/"stderr" =
    // stream mode; anything else names a shared-memory object. In create mode
    // the segment is opened (created when missing) at once; in attach mode
    // later by Attach. BRIXLOGMODULE/BRIXSERVER may rename "/BrixLog1".
    void Connect(const char* name, int size, bool attach, bool ipcMutex);
    // Opens the stream or maps the segment; `size` may be enlarged by
    // BRIXLOGMEGS. An existing segment is never shrunk.
    bool Open(int size);
    // Attach mode: tries Open(4 MiB) at most once per `interval` seconds.
    bool Attach(double interval);
    // Unmaps and closes; the name and the semaphore stay. False only when
    // munmap failed.
    bool Close();

    // Writes one record (or stream line) of s1, s2, s3 joined (any may be null).
    // `time` is the event time, null for now. True also when filtered or off.
    bool Log(BrixLogType type, int code, const char* s1, const char* s2, const char* s3, const double* time);
    // t := now, and the header's last-entry time := t.
    bool Stamp(double& t);
    // Suppresses the types in `mask` for one thread; mask 0 frees its slot.
    // False when all 32 slots are taken by other threads.
    bool SetSpamFilter(unsigned long thread, int mask);
    // Copies len bytes, replacing each character of a value that follows
    // ",key=" (up to the next ",") with '#'. Never writes more than len bytes.
    static void MemCpyAndPatch(void* dst, const void* src, unsigned long len);

    // Header flags: false or 0 without a mapping.
    bool Dnd(bool on);
    bool Idle(bool on);
    bool GetDnd() const;
    bool CheckHeartBeat(double& t);
    bool SetBackgroundDefragInhibit(bool on);
    bool GetBackgroundDefragInhibit() const;
    bool SetClientVersion(unsigned version);
    bool SetServerVersion(unsigned version);
    unsigned GetClientVersion() const;
    unsigned GetServerVersion() const;

    // Named semaphore "<name>Mutex" shared by writers connected with the IPC flag.
    bool CreateIpcMutex();
    void DestroyIpcMutex();
    bool LockIpcMutex();
    void UnlockIpcMutex();

    static double Delta(const double& a, const double& b) { return b - a; }
    double Elapsed(const double& a, const double& b) const;
    static long GetOwnPid();

    // Runs the system-information tool through the command runner at most
    // once per `interval` seconds (30 when not positive).
    bool ZelInfo(double interval);
    typedef std::function<int(const char* command)> CommandRunner;
    // Replaces system() as the runner of ZelInfo (tests; hosts without the tool).
    void SetCommandRunner(CommandRunner runner);

    // The name in use after renaming; empty when off.
    std::string Name() const;
    // Wall clock, seconds since the epoch with microsecond resolution.
    static double Now();

private:
    struct IpcSemaphore {
        std::string name;
        sem_t* handle = nullptr;
    };
    struct SpamSlot {
        std::atomic<unsigned long> thread{0};
        std::atomic<int> mask{0};
        std::atomic<bool> used{false};
    };
    class Locker;

    void Init(bool attach);
    // `lockWait`: seconds to try for the segment's creation lock before
    // going on without it (a foreign holder must not stall us).
    bool OpenSegment(int size, double lockWait, bool& lockGivenUp);
    // Unmaps and closes the segment; stream, mask and name stay.
    bool ReleaseMapping();
    // Maps the segment anew after the fault guard replaced a shrunken one.
    void Reopen();
    // A re-open is pending: at once after a fault, else a second after a
    // failed try.
    bool ReopenDue() const;
    bool AdoptHeader(unsigned char* base, size_t mapped);
    void InitialiseHeader(unsigned char* base, size_t mapped);
    bool WriteRecord(BrixLogType type, int code, const char* const piece[5], const size_t length[5],
                     const double* time, bool& notice);
    bool Mapped() const { return mpHeader.load(std::memory_order_acquire) != nullptr; }

    bool mAttach = false;
    std::atomic<unsigned char*> mpHeader{nullptr};
    std::atomic<bool> mReopen{false};  // set by the SIGBUS guard
    int mSegmentSize = 0;              // the size Open asked for, for Reopen
    double mLastReopenFailure = 0;
    size_t mMappedLength = 0;
    int32_t mDataOffset = 0;  // validated copies of the header's geometry
    int32_t mLogSize = 0;
    int32_t mVersion = 0;
    std::atomic<int> mMask{0};
    double mTimeScale = 1.0;
    double mLastAttachTry = 0;
    double mLastInfoRun = 0;
    std::atomic<FILE*> mStream{nullptr};
    char mName[kNameSize];
    int mFd = -1;
    pthread_mutexattr_t mMutexAttr;
    mutable pthread_mutex_t mMutex;
    bool mIpcMutex = false;
    std::unique_ptr<IpcSemaphore> mpSemaphore;
    std::string mSemaphoreName;
    SpamSlot mSpamFilter[kSpamSlots];
    std::atomic<int> mSpamSlotsUsed{0};  // lets Log skip the scan
    CommandRunner mRunner;
};

#endif

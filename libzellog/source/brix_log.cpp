/*
 * Writes log records from many threads and processes into a ring inside a shared-memory object, or
 * prints them as text lines when the name is stdout or stderr. Connect stores the name, and for a
 * writer Open sizes the segment; OpenSegment finds or creates the object, takes its flock, adopts
 * a valid header or writes a new one, and publishes the base pointer in mpHeader last. Log filters
 * by mask and per-thread spam slots, then, under the recursive mMutex and the optional named
 * semaphore, hands the text to WriteRecord, which advances the shared write offset and wraps to
 * the area start when a record does not fit. A fault guard is registered on each mapping with
 * mReopen, and Log maps the segment again through Reopen when that flag is set. The header flag
 * and version methods read or write single header words while holding mMutex only.
 */
#include "libzellog/source/brix_log.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "libzellog/source/brix_log_connection.h"
#include "libzellog/source/brix_log_fault_guard.h"
#include "libzellog/source/brix_log_format.h"

namespace F = BrixLogFormat;

namespace {

// Size passed to Open when Attach maps an existing segment.
constexpr int kAttachSize = 4194304;
constexpr long kMiB = 1024 * 1024;
// The header holds 32-bit sizes, so no segment we use is larger than this.
constexpr size_t kMaxMapping = size_t(INT_MAX) & ~size_t(4095);
// Upper bound per text piece; Log refuses any piece of INT_MAX characters or more before it sums
// the lengths.
constexpr uint64_t kMaxPiece = uint64_t(INT_MAX);
const char kOversizeNotice[] = "libzellog/source/brix_log: BrixLog::LockEntry - padded > mpHeader->mLogSize";

// Header and record words are naturally aligned (the mapping is page aligned,
// the area starts at 144 and records at multiples of 16), so the words that
// publish state can be stored atomically; the rest is plain memory.
inline uint32_t LoadU32(const unsigned char* p) {
    // Acquire load, paired with the release stores of magic and state words, so what was written
    // before them is visible once they are seen.
    return __atomic_load_n(reinterpret_cast<const uint32_t*>(p), __ATOMIC_ACQUIRE);
}
inline void StoreU32(unsigned char* p, uint32_t v, int order) {
    __atomic_store_n(reinterpret_cast<uint32_t*>(p), v, order);
}
inline int32_t LoadI32(const unsigned char* p) {
    // Relaxed: header integers read this way are checked by the caller before use.
    return __atomic_load_n(reinterpret_cast<const int32_t*>(p), __ATOMIC_RELAXED);
}
inline void StoreI32(unsigned char* p, int32_t v) {
    // Release store, so earlier plain writes are visible to a process that reads the new offset or
    // wrap count.
    __atomic_store_n(reinterpret_cast<int32_t*>(p), v, __ATOMIC_RELEASE);
}
// Plain stores, for fields that a later release store of a state or magic word publishes.
inline void PutI32(unsigned char* p, int32_t v) { memcpy(p, &v, sizeof v); }
inline void PutU32(unsigned char* p, uint32_t v) { memcpy(p, &v, sizeof v); }
inline void PutI64(unsigned char* p, int64_t v) { memcpy(p, &v, sizeof v); }
inline void PutF64(unsigned char* p, double v) { memcpy(p, &v, sizeof v); }
inline double GetF64(const unsigned char* p) {
    double v;
    memcpy(&v, p, sizeof v);
    return v;
}
// Single-byte header flags, read and written atomically but without ordering.
inline void PutU8(unsigned char* p, uint8_t v) { __atomic_store_n(p, v, __ATOMIC_RELAXED); }
inline uint8_t GetU8(const unsigned char* p) { return __atomic_load_n(p, __ATOMIC_RELAXED); }

// A null or empty name, "nirvana" or "void" turns logging off in Connect.
bool IsOffName(const char* name) {
    return name == nullptr || name[0] == '\0' || strcmp(name, "nirvana") == 0 || strcmp(name, "void") == 0;
}

// Closes a descriptor unless released.
class FdGuard {
public:
    // Holds the descriptor so every early return in OpenOwnSegment and OpenSegment closes it;
    // Release hands it over and leaves -1.
    explicit FdGuard(int fd) : mFd(fd) {}
    ~FdGuard() {
        if (mFd >= 0) ::close(mFd);
    }
    int Release() {
        int fd = mFd;
        mFd = -1;
        return fd;
    }
    FdGuard(const FdGuard&) = delete;
    FdGuard& operator=(const FdGuard&) = delete;

private:
    int mFd;
};

void FlockRetry(int fd, int op) {
    // Retries only on EINTR; any other error ends the loop with the lock state unchanged.
    while (flock(fd, op) != 0 && errno == EINTR) {
    }
}

// The segment is world-writable, so anyone can hold its lock for ever: try
// for at most `seconds`, then go on without it.
bool FlockWithin(int fd, int op, double seconds) {
    // Polls the non-blocking lock every 10 ms. With seconds = 0 the deadline is already reached
    // after the first busy try, so the call makes exactly one attempt.
    const double deadline = BrixLog::Now() + seconds;
    for (;;) {
        if (flock(fd, op | LOCK_NB) == 0) return true;
        // EINTR counts as busy and is retried; other errors give up at once.
        if (errno != EWOULDBLOCK && errno != EINTR) return false;
        if (BrixLog::Now() >= deadline) return false;
        usleep(10000);
    }
}

// Path of a shared-memory object, for the calls shm_* has no variant of.
std::string ShmPath(const char* name) {
    while (*name == '/') ++name;
    // Leading slashes are dropped: "/zb_12" becomes "/dev/shm/zb_12".
    return std::string("/dev/shm/") + name;
}

enum eSegmentKind { sk_own, sk_foreign_file, sk_other };

// What an open object at our segment's name is: a plain file of our own, not
// linked elsewhere, is ours to write into.
eSegmentKind SegmentKind(int fd) {
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return sk_other;
    // Own means a regular file owned by this process's effective user with exactly one link; any
    // other regular file is foreign, and a failed fstat or a non-regular object is other.
    return st.st_uid == geteuid() && st.st_nlink == 1 ? sk_own : sk_foreign_file;
}

// Opens the creating process's segment, made with mode 0666 when missing.
// Anything else found at the name (a link, a fifo, a folder, another user's
// file) is removed and the segment created anew: an object planted there
// must not silence or redirect our log. Another user's plain file that we may
// not remove (the sticky /dev/shm keeps it from all but its owner and root)
// is shared, as writers of several users do. -1 with errno set on failure.
int OpenOwnSegment(const char* name) {
    // Five rounds, since the object can change between the steps of each; after that the call
    // fails with EEXIST.
    for (int attempt = 0; attempt < 5; ++attempt) {
        // O_EXCL + fchmod instead of a process-wide umask(0).
        int fd = shm_open(name, O_RDWR | O_CREAT | O_EXCL, 0666);
        if (fd >= 0) {
            // fchmod ignores the umask, so the object ends up 0666 whatever umask the process has.
            fchmod(fd, 0666);
            return fd;
        }
        if (errno != EEXIST) return -1;
        // O_NONBLOCK keeps the open from waiting when the name is a fifo; it is cleared again
        // before a descriptor is returned.
        fd = shm_open(name, O_RDWR | O_NONBLOCK, 0666);  // never follows a link
        // The object vanished between the two opens: try creating it again.
        if (fd < 0 && errno == ENOENT) continue;         // gone meanwhile
        FdGuard found(fd);
        const eSegmentKind kind = fd >= 0 ? SegmentKind(fd) : sk_other;
        if (kind == sk_own) {
            fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
            return found.Release();
        }
        // Removed, or already gone: the next round creates a fresh object.
        if (shm_unlink(name) == 0 || errno == ENOENT) {
            fprintf(stderr, "BrixLog::Open() - replaced a foreign object at %s\n", name);
            continue;
        }
        // shm_unlink refuses a folder; an empty one is removed, a filled one renamed with this
        // process id appended, and the round restarts.
        if (errno == EISDIR) {
            // A folder with something in it is moved aside instead.
            const std::string path = ShmPath(name);
            const std::string aside = path + ".planted-" + std::to_string(getpid());
            if (rmdir(path.c_str()) == 0 || rename(path.c_str(), aside.c_str()) == 0) continue;
        }
        // A foreign plain file that cannot be removed is shared rather than failing.
        if (kind == sk_foreign_file && (errno == EPERM || errno == EACCES)) {
            fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
            return found.Release();
        }
        // Any other case fails, with errno as the last failing call left it.
        return -1;
    }
    errno = EEXIST;
    return -1;
}

}  // namespace

// Scoped lock of mMutex; locking methods call each other, as Connect calls Close which calls
// ReleaseMapping, and each takes its own Locker.
class BrixLog::Locker {
public:
    explicit Locker(pthread_mutex_t& m) : mM(m) { pthread_mutex_lock(&mM); }
    ~Locker() { pthread_mutex_unlock(&mM); }
    Locker(const Locker&) = delete;
    Locker& operator=(const Locker&) = delete;

private:
    pthread_mutex_t& mM;
};

// Leaves the log unconnected until Connect gives it a name.
BrixLog::BrixLog(bool attach) { Init(attach); }

// Init runs first so the mutex exists before Connect locks it.
BrixLog::BrixLog(const char* name, int size, bool attach, bool ipcMutex) {
    Init(attach);
    Connect(name, size, attach, ipcMutex);
}

void BrixLog::Init(bool attach) {
    mAttach = attach;
    memset(mName, 0, sizeof mName);
    pthread_mutexattr_init(&mMutexAttr);
    // Recursive, so nested Locker scopes in one thread do not deadlock.
    pthread_mutexattr_settype(&mMutexAttr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&mMutex, &mMutexAttr);
}

BrixLog::~BrixLog() {
    {
        // Close and DestroyIpcMutex run under the lock, so no writer in another thread is inside a
        // record while the mapping goes.
        Locker lock(mMutex);
        Close();
        DestroyIpcMutex();
    }
    // GlobalBrixLog is destroyed at exit while detached threads may still log;
    // they find it closed, so its mutex must stay usable.
    if (this != &GlobalBrixLog) {
        pthread_mutex_destroy(&mMutex);
        pthread_mutexattr_destroy(&mMutexAttr);
    }
}

// Resets the log to a new name: the old segment and semaphore go first; a writer opens at once, an
// attacher waits for Attach.
void BrixLog::Connect(const char* name, int size, bool attach, bool ipcMutex) {
    Locker lock(mMutex);
    mAttach = attach;
    mIpcMutex = ipcMutex;
    // Unmap rather than forget an open segment, so nothing leaks.
    Close();
    mLastAttachTry = 0;
    mTimeScale = 1.0;
    // A semaphore belongs to the old name; the next one is made below if asked.
    DestroyIpcMutex();

    // An off name leaves mName empty: Close has set the mask to 0, so Log returns at its first
    // test, and Attach returns true without opening anything.
    if (IsOffName(name)) {
        memset(mName, 0, sizeof mName);
        return;
    }
    memset(mName, 0, sizeof mName);
    // After the memset, copying one byte less than the buffer keeps the name terminated even when
    // it is cut.
    strncpy(mName, name, kNameSize - 1);

    // "/BrixLog1", in any case, keeps its first 8 characters and gets the module from
    // BRIXLOGMODULE, else BRIXSERVER, appended: module "Harbor" gives "/BrixLogHarbor". A module
    // too long for the buffer leaves the name as given.
    if (strcasecmp(mName, "/BrixLog1") == 0) {
        const char* module = getenv("BRIXLOGMODULE");
        if (module == nullptr) module = getenv("BRIXSERVER");
        if (module != nullptr && strlen(module) + 8 <= size_t(kNameSize - 1)) {
            mName[8] = '\0';
            strcat(mName, module);
        }
    }

    // The semaphore is named after the final name, so it is made only after the module suffix was
    // applied.
    if (mIpcMutex && !CreateIpcMutex()) {
        puts("BrixLog::Connect() - !CreateIpcMutex()");
        return;
    }
    if (!mAttach) Open(size);
}

bool BrixLog::Open(int size) {
    Locker lock(mMutex);
    // Anything already open is closed first, so a second Open replaces rather than leaks.
    if (Mapped() || mFd >= 0 || mStream.load(std::memory_order_relaxed) != nullptr) Close();

    if (const char* megs = getenv("BRIXLOGMEGS")) {
        long m = strtol(megs, nullptr, 10);
        // BRIXLOGMEGS only enlarges: with size 4 MiB, a value of 8 gives 8 MiB while 2 leaves 4
        // MiB; values outside 1 to 1024 are ignored.
        if (m >= 1 && m <= 1024 && m * kMiB > size) size = int(m * kMiB);
    }
    int mask = kDefaultMask;
    // BRIXLOG, read as a decimal number, replaces the default mask; a header adopted later
    // replaces it again.
    if (const char* env = getenv("BRIXLOG")) mask = int(strtol(env, nullptr, 10));
    mMask.store(mask, std::memory_order_relaxed);

    FILE* stream = nullptr;
    if (strcmp(mName, "stdout") == 0)
        stream = stdout;
    else if (strcmp(mName, "stderr") == 0)
        stream = stderr;
    if (stream != nullptr) {
        mStream.store(stream, std::memory_order_release);
        return true;
    }
    // Below one page nothing is mapped; OpenSegment also refuses a mapping under 4096 bytes.
    if (size < 4096) return false;
    mSegmentSize = size;
    bool lockGivenUp = false;
    // Waits up to 1 s for the segment lock; if it stays busy the segment is opened without it and
    // a record says so.
    const bool opened = OpenSegment(size, 1.0, lockGivenUp);
    if (opened && lockGivenUp)
        Log(0x100, 0, "BrixLog::Open() - the segment lock stayed busy; opened without it", nullptr, nullptr,
            nullptr);
    return opened;
}

bool BrixLog::OpenSegment(int size, double lockWait, bool& lockGivenUp) {
    int fd;
    if (mAttach) {
        // An attacher only opens an existing object and never creates or grows it.
        fd = shm_open(mName, O_RDWR, 0666);
        if (fd < 0) return false;
    } else {
        fd = OpenOwnSegment(mName);
        if (fd < 0) {
            perror("shm_open()");
            return false;
        }
    }
    FdGuard guard(fd);

    // Check-and-initialise runs under flock so two creators cannot wipe each
    // other and an attacher never adopts a half-made header. The lock goes
    // with the descriptor.
    lockGivenUp = !FlockWithin(fd, mAttach ? LOCK_SH : LOCK_EX, lockWait);
    if (lockGivenUp)
        fprintf(stderr, "BrixLog::Open() - the lock of %s stayed busy; going on without it\n", mName);

    struct stat st;
    if (fstat(fd, &st) != 0) {
        perror("fstat()");
        return false;
    }
    // A header is trusted only for what the object held before we grew it:
    // records cut off by a shrink are zeros now and would break the chain.
    const size_t foundLength = st.st_size > 0 ? size_t(st.st_size) : 0;
    // Someone shrinking the object meanwhile gets a few more tries.
    for (int attempt = 0; attempt < 3 && !mAttach && st.st_size < size; ++attempt) {
        // Only ever grow: shrinking would pull pages from under other
        // processes. Allocate for real so a full /dev/shm fails here rather
        // than with SIGBUS at a later write.
        int rc = posix_fallocate(fd, 0, size);
        // Where posix_fallocate is not supported, ftruncate grows the object without reserving its
        // pages.
        if (rc == EINVAL || rc == EOPNOTSUPP) rc = ftruncate(fd, size) == 0 ? 0 : errno;
        if (rc != 0) {
            errno = rc;
            perror("ftruncate()");
        }
        // The size is read again since another process may have changed it; the loop ends once it
        // reaches size or after three rounds.
        if (fstat(fd, &st) != 0) {
            perror("fstat()");
            return false;
        }
    }
    size_t mapLength = st.st_size > 0 ? size_t(st.st_size) : 0;
    // A larger object is mapped only up to kMaxMapping.
    if (mapLength > kMaxMapping) mapLength = kMaxMapping;
    if (mapLength < 4096) return false;

    void* p = mmap(nullptr, mapLength, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED) {
        perror("mmap()");
        return false;
    }
    unsigned char* base = static_cast<unsigned char*>(p);
    // Guarded before the first touch: the object may shrink at any moment.
    mReopen.store(false, std::memory_order_relaxed);
    brix_log_fault_guard::Register(base, mapLength, &mReopen);
    // The header is checked only against the bytes that existed before growing. An attacher gives
    // up on a bad header; a creator overwrites the whole mapping with a fresh one.
    if (!AdoptHeader(base, std::min(foundLength, mapLength))) {
        if (mAttach) {
            brix_log_fault_guard::Unregister(base);
            munmap(base, mapLength);
            return false;
        }
        InitialiseHeader(base, mapLength);
    }
    // Unlocks only what was taken; on the error returns above the lock goes when FdGuard closes
    // the descriptor.
    if (!lockGivenUp) FlockRetry(fd, LOCK_UN);
    mMappedLength = mapLength;
    mFd = guard.Release();
    // Published last with release, so a thread that loads a non-null mpHeader with acquire also
    // sees the lengths set above.
    mpHeader.store(base, std::memory_order_release);
    return true;
}

bool BrixLog::AdoptHeader(unsigned char* base, size_t mapped) {
    // Adopted only if the magic is set, the data offset equals the header size, the area holds at
    // least a minimal record, is a multiple of the alignment and fits in the mapped bytes, and the
    // version is 1 or more.
    if (LoadU32(base + F::kHdrMagic) != F::kMagic) return false;
    int32_t dataOffset = LoadI32(base + F::kHdrDataOffset);
    int32_t logSize = LoadI32(base + F::kHdrLogSize);
    int32_t version = LoadI32(base + F::kHdrVersion);
    if (dataOffset != F::kHeaderSize || logSize < F::kMinRecord || logSize % F::kAlign != 0 ||
        uint64_t(dataOffset) + uint64_t(logSize) > mapped || version < 1)
        return false;
    mDataOffset = dataOffset;
    mLogSize = logSize;
    mVersion = version;
    // The shared mask in the header replaces the one Open took from the environment.
    mMask.store(LoadI32(base + F::kHdrMask), std::memory_order_relaxed);
    // Fault every page in now rather than at the first writes.
    size_t end = size_t(dataOffset) + size_t(logSize);
    volatile unsigned char sink = 0;
    // Reads one byte per 4096-byte page up to the end of the area; the volatile sink keeps the
    // reads from being dropped.
    for (size_t off = 0; off < end; off += 4096) sink = sink + base[off];
    (void)sink;
    return true;
}

void BrixLog::InitialiseHeader(unsigned char* base, size_t mapped) {
    // Zeros everything first, so every record state word in the area starts as zero.
    memset(base, 0, mapped);
    int32_t logSize = int32_t(F::AreaSize(int64_t(mapped)));
    // The magic holds the busy value until every field is written, so a concurrent AdoptHeader
    // rejects the half-made header.
    StoreU32(base + F::kHdrMagic, F::kBusy, __ATOMIC_RELEASE);
    PutI32(base + F::kHdrMask, mMask.load(std::memory_order_relaxed));
    PutI32(base + F::kHdrVersion, F::kVersion);
    PutI32(base + F::kHdrDataOffset, F::kHeaderSize);
    PutI32(base + F::kHdrLogSize, logSize);
    PutI32(base + F::kHdrWriteOffset, 0);
    PutI32(base + F::kHdrWrapCount, 0);
    PutF64(base + F::kHdrTimeScale, mTimeScale);
    PutI64(base + F::kHdrOwnerPid, int64_t(getpid()));
    PutU32(base + F::kHdrConst1, F::kConst1);
    PutU32(base + F::kHdrConst2, F::kConst2);
    PutU32(base + F::kHdrConst3, F::kConst3);
    // The first slot of the area is marked busy, as WriteRecord marks the slot after each record
    // it writes.
    StoreU32(base + F::kHeaderSize, F::kBusy, __ATOMIC_RELAXED);
    double now = Now();
    PutF64(base + F::kHdrCreationTime, now);
    PutU8(base + F::kHdrIdle, 1);
    PutU8(base + F::kHdrDnd, 0);
    StoreU32(base + F::kHdrMagic, F::kMagic, __ATOMIC_RELEASE);
    PutF64(base + F::kHdrLastEntryTime, now);
    mDataOffset = F::kHeaderSize;
    mLogSize = logSize;
    mVersion = F::kVersion;
}

// Returns true with nothing to do when already mapped, printing to a stream or named off.
// Throttled: with interval 5 and a last try 2 s ago it returns false without trying.
bool BrixLog::Attach(double interval) {
    Locker lock(mMutex);
    if (Mapped() || mStream.load(std::memory_order_relaxed) != nullptr || mName[0] == '\0') return true;
    if (!mAttach) return false;
    double now = Now();
    double e = Elapsed(mLastAttachTry, now);
    // A non-positive elapsed time, such as after the wall clock went back, does not block the try.
    if (interval > 0 && e > 0 && e < interval) return false;
    mLastAttachTry = now;
    // kAttachSize only passes Open's size check; an attacher maps the object at its own size,
    // capped at kMaxMapping.
    return Open(kAttachSize);
}

bool BrixLog::Close() {
    Locker lock(mMutex);
    // Unmaps and closes; the mask set to 0 makes later Log calls return true at their first test
    // without writing.
    const bool ok = ReleaseMapping();
    mStream.store(nullptr, std::memory_order_relaxed);
    mMask.store(0, std::memory_order_relaxed);
    return ok;
}

bool BrixLog::ReleaseMapping() {
    Locker lock(mMutex);
    bool ok = true;
    // exchange takes the pointer and leaves null in one step, so only one caller unmaps it.
    unsigned char* base = mpHeader.exchange(nullptr, std::memory_order_acq_rel);
    if (base != nullptr) {
        // Unregistered before munmap, so the fault guard no longer covers a range the system may
        // reuse.
        brix_log_fault_guard::Unregister(base);
        if (munmap(base, mMappedLength) != 0) {
            perror("munmap()");
            ok = false;
        }
    }
    if (mFd >= 0) ::close(mFd);
    mFd = -1;
    mMappedLength = 0;
    mDataOffset = 0;
    mLogSize = 0;
    mVersion = 0;
    mReopen.store(false, std::memory_order_relaxed);
    return ok;
}

void BrixLog::Reopen() {
    Locker lock(mMutex);
    ReleaseMapping();
    // Called while writing: no waiting for a lock someone else may hold.
    bool lockGivenUp = false;
    // A wait of 0 means one try at the lock, then on without it.
    if (!OpenSegment(mSegmentSize, 0, lockGivenUp)) {
        // Try again at a later write, but not at every one.
        mReopen.store(true, std::memory_order_relaxed);
        // Remembered so ReopenDue waits a second before the next attempt.
        mLastReopenFailure = Now();
    }
}

bool BrixLog::ReopenDue() const {
    if (!mReopen.load(std::memory_order_acquire)) return false;
    // True when mReopen is set and Mapped() holds, or at least 1 s passed since the last failed
    // reopen, or the clock went back since then.
    return Mapped() || Elapsed(mLastReopenFailure, Now()) >= 1.0 || Elapsed(mLastReopenFailure, Now()) < 0;
}

bool BrixLog::Log(BrixLogType type, int code, const char* s1, const char* s2, const char* s3,
                  const double* time) {
    // Types outside the mask are dropped and count as success.
    if ((type & mMask.load(std::memory_order_relaxed)) == 0) return true;
    // Scanned only while some slot is in use; a thread with a slot drops the types in that slot's
    // mask.
    if (mSpamSlotsUsed.load(std::memory_order_relaxed) > 0) {
        unsigned long self = static_cast<unsigned long>(pthread_self());
        for (const SpamSlot& slot : mSpamFilter) {
            if (slot.used.load(std::memory_order_relaxed) &&
                slot.thread.load(std::memory_order_relaxed) == self) {
                if (type & slot.mask.load(std::memory_order_relaxed)) return true;
                break;
            }
        }
    }

    size_t l1 = s1 ? strlen(s1) : 0;
    size_t l2 = s2 ? strlen(s2) : 0;
    size_t l3 = s3 ? strlen(s3) : 0;
    // Separators go only between two non-empty pieces: s1 "open", s2 "file", s3 empty gives "open:
    // file".
    const char* sep1 = (l1 > 0 && l2 > 0) ? ": " : "";
    const char* sep2 = (l2 > 0 && l3 > 0) ? " - " : "";

    if (FILE* stream = mStream.load(std::memory_order_acquire)) {
        int n;
        // With an event time, the line starts with the seconds elapsed since it, divided by
        // mTimeScale.
        if (time != nullptr)
            n = fprintf(stream, "%.6f %d %s%s%s%s%s\n", Elapsed(*time, Now()), code, s1 ? s1 : "", sep1,
                        s2 ? s2 : "", sep2, s3 ? s3 : "");
        else
            n = fprintf(stream, "%d %s%s%s%s%s\n", code, s1 ? s1 : "", sep1, s2 ? s2 : "", sep2,
                        s3 ? s3 : "");
        return n > 0;
    }

    // Mapped() false and no reopen pending: the record has nowhere to go.
    if (!Mapped() && !mReopen.load(std::memory_order_acquire)) return false;
    if (l1 >= kMaxPiece || l2 >= kMaxPiece || l3 >= kMaxPiece) return false;

    // Text and separators alternate, the order WriteRecord copies them in; only the text pieces
    // get patched.
    const char* piece[5] = {s1 ? s1 : "", sep1, s2 ? s2 : "", sep2, s3 ? s3 : ""};
    const size_t length[5] = {l1, strlen(sep1), l2, strlen(sep2), l3};
    bool notice = false;
    bool written;
    {
        Locker lock(mMutex);
        if (!Mapped() && !mReopen.load(std::memory_order_relaxed))  // closed meanwhile
            return false;
        // The named semaphore orders writers of several processes; if it cannot be taken, the
        // semaphore is dropped and the record lost.
        if (mIpcMutex && !LockIpcMutex()) {
            puts("BrixLog::LockEntry() - !LockIpcMutex()");
            DestroyIpcMutex();
            return false;
        }
        if (ReopenDue()) Reopen();
        written = Mapped() && WriteRecord(type, code, piece, length, time, notice);
        // The segment shrank under this very record: it went into the zero
        // pages the fault guard put there, so write it again.
        if (written && mReopen.load(std::memory_order_acquire)) {
            Reopen();
            written = Mapped() && WriteRecord(type, code, piece, length, time, notice);
        }
        if (mIpcMutex) UnlockIpcMutex();
    }
    // Sent after the locks are released, since GlobalBrixLog may be this very log.
    if (notice) GlobalBrixLog.Log(0x40, 683, kOversizeNotice, nullptr, nullptr, nullptr);
    return written;
}

bool BrixLog::WriteRecord(BrixLogType type, int code, const char* const piece[5], const size_t length[5],
                          const double* time, bool& notice) {
    // Runs with mMutex held and the segment mapped, so base stays valid throughout.
    unsigned char* base = mpHeader.load(std::memory_order_relaxed);
    const int64_t logSize = mLogSize;
    unsigned char* area = base + mDataOffset;

    uint64_t textLength = 0;
    for (int i = 0; i < 5; ++i) textLength += length[i];
    // PaddedLength gives the record's size in the ring; a record larger than the whole area is
    // refused, and the notice is asked for only when the header is valid and the area exceeds
    // 65535 bytes.
    const uint64_t padded = F::PaddedLength(textLength);
    if (padded > uint64_t(logSize)) {
        notice = LoadU32(base + F::kHdrMagic) == F::kMagic && logSize > 65535;
        return false;
    }
    const int64_t p = int64_t(padded);

    // The header is world-writable: take the write offset once and distrust it.
    int64_t w = LoadI32(base + F::kHdrWriteOffset);
    int32_t wraps = LoadI32(base + F::kHdrWrapCount);
    // A write offset that is negative, past the area or unaligned restarts at 0 and counts as a
    // wrap.
    if (w < 0 || w >= logSize || w % F::kAlign != 0) {
        w = 0;
        ++wraps;
        StoreI32(base + F::kHdrWrapCount, wraps);
        StoreI32(base + F::kHdrWriteOffset, 0);
    } else if (w + p > logSize) {
        memset(area + w, 0, size_t(logSize - w));
        ++wraps;
        StoreI32(base + F::kHdrWrapCount, wraps);
        StoreI32(base + F::kHdrWriteOffset, 0);
        w = 0;
    }

    unsigned char* rec = area + w;
    // Busy while the fields are filled; the magic goes in last below.
    StoreU32(rec + F::kRecState, F::kBusy, __ATOMIC_RELAXED);
    const double now = Now();
    PutF64(rec + F::kRecWriteTime, now);
    // Types outside kNoHeartbeatTypes also refresh the last-entry time that CheckHeartBeat reads.
    if (type & ~F::kNoHeartbeatTypes) PutF64(base + F::kHdrLastEntryTime, now);

    PutI32(rec + F::kRecPadded, int32_t(p));
    PutI32(rec + F::kRecType, type);
    PutF64(rec + F::kRecEventTime, time ? *time : now);
    PutI32(rec + F::kRecCode, code);
    unsigned char* out = rec + F::kRecText;
    for (int i = 0; i < 5; ++i) {
        // MemCpyAndPatch keeps each text's length, so the padded size computed above still holds;
        // separators are copied unchanged.
        if (i % 2 == 0)
            MemCpyAndPatch(out, piece[i], length[i]);
        else if (length[i] > 0)
            memcpy(out, piece[i], length[i]);
        out += length[i];
    }
    // The record's last word takes the low 32 bits of the thread id; the gap between the text and
    // it is zeroed.
    unsigned char* threadWord = rec + p - F::kRecThreadWordSize;
    memset(out, 0, size_t(threadWord - out));
    PutU32(threadWord, uint32_t(static_cast<unsigned long>(pthread_self())));

    const int64_t next = w + p;
    // No room for the next 4-byte state word: w = 960 and p = 64 in a 1024-byte area give next =
    // 1024, so the area start is marked busy and the ring wraps now.
    if (next + 4 > logSize) {
        StoreU32(area, F::kBusy, __ATOMIC_RELEASE);
        StoreI32(base + F::kHdrWrapCount, wraps + 1);
        StoreI32(base + F::kHdrWriteOffset, 0);
    } else {
        // Marks the slot after this record busy before the offset moves to it.
        StoreU32(area + next, F::kBusy, __ATOMIC_RELEASE);
        StoreI32(base + F::kHdrWriteOffset, int32_t(next));
    }
    // Last, so a reader that sees the magic also sees the whole record.
    StoreU32(rec + F::kRecState, F::kMagic, __ATOMIC_RELEASE);
    return true;
}

// Copies len bytes and replaces with '#' each character after ",key=" up to the next comma or the
// end: "a,key=abc,b" becomes "a,key=###,b". Output length always equals input length.
void BrixLog::MemCpyAndPatch(void* dst, const void* src, unsigned long len) {
    if (dst == nullptr || src == nullptr || len == 0) return;
    static const char kKey[] = ",key=";
    const size_t keyLength = sizeof kKey - 1;
    const char* s = static_cast<const char*>(src);
    char* d = static_cast<char*>(dst);
    size_t n = len;
    while (n > 0) {
        // Commas are rare in log texts, so look for them first.
        const char* hit = nullptr;
        for (const char* c = static_cast<const char*>(memchr(s, ',', n)); c != nullptr;) {
            size_t left = n - size_t(c - s);
            if (left >= keyLength && memcmp(c, kKey, keyLength) == 0) {
                hit = c;
                break;
            }
            // Next comma after this one; when this comma is the last byte there is nothing left to
            // search.
            c = left > 1 ? static_cast<const char*>(memchr(c + 1, ',', left - 1)) : nullptr;
        }
        if (hit == nullptr) {
            memcpy(d, s, n);
            return;
        }
        // Copies up to and including ",key=", then masks the value and searches on from the comma
        // that ends it.
        size_t head = size_t(hit - s) + keyLength;
        memcpy(d, s, head);
        s += head;
        d += head;
        n -= head;
        while (n > 0 && *s != ',') {
            *d++ = '#';
            ++s;
            --n;
        }
    }
}

// Sets t to now and, when mapped, writes it as the header's last-entry time without adding a
// record; unmapped, it still returns true.
bool BrixLog::Stamp(double& t) {
    t = Now();
    if (!Mapped()) return true;
    Locker lock(mMutex);
    unsigned char* base = mpHeader.load(std::memory_order_relaxed);
    if (base == nullptr) return true;
    if (mIpcMutex && !LockIpcMutex()) {
        puts("BrixLog::Stamp() - !LockIpcMutex()");
        DestroyIpcMutex();
        return false;
    }
    PutF64(base + F::kHdrLastEntryTime, t);
    if (mIpcMutex) UnlockIpcMutex();
    return true;
}

// A slot already held by the thread gets the new mask, and mask 0 frees it; otherwise the first
// free slot is taken. False when every slot is in use.
bool BrixLog::SetSpamFilter(unsigned long thread, int mask) {
    Locker lock(mMutex);
    for (SpamSlot& slot : mSpamFilter) {
        if (slot.used.load(std::memory_order_relaxed) &&
            slot.thread.load(std::memory_order_relaxed) == thread) {
            slot.mask.store(mask, std::memory_order_relaxed);
            if (mask == 0) {
                slot.used.store(false, std::memory_order_relaxed);
                slot.thread.store(0, std::memory_order_relaxed);
                mSpamSlotsUsed.fetch_sub(1, std::memory_order_relaxed);
            }
            return true;
        }
    }
    for (SpamSlot& slot : mSpamFilter) {
        if (!slot.used.load(std::memory_order_relaxed)) {
            slot.thread.store(thread, std::memory_order_relaxed);
            slot.mask.store(mask, std::memory_order_relaxed);
            slot.used.store(true, std::memory_order_relaxed);
            mSpamSlotsUsed.fetch_add(1, std::memory_order_relaxed);
            return true;
        }
    }
    return false;
}

// Header flags. The locks only keep the mapping alive; the flags themselves
// are shared with other processes that take none.
bool BrixLog::Dnd(bool on) {
    Locker lock(mMutex);
    unsigned char* base = mpHeader.load(std::memory_order_relaxed);
    if (base == nullptr) return false;
    PutU8(base + F::kHdrDnd, on ? 1 : 0);
    return true;
}

bool BrixLog::Idle(bool on) {
    Locker lock(mMutex);
    unsigned char* base = mpHeader.load(std::memory_order_relaxed);
    if (base == nullptr) return false;
    PutU8(base + F::kHdrIdle, on ? 1 : 0);
    return true;
}

bool BrixLog::GetDnd() const {
    Locker lock(mMutex);
    const unsigned char* base = mpHeader.load(std::memory_order_relaxed);
    return base != nullptr && GetU8(base + F::kHdrDnd) != 0;
}

// Reads the last-entry time that WriteRecord and Stamp write; false when nothing is mapped.
bool BrixLog::CheckHeartBeat(double& t) {
    Locker lock(mMutex);
    const unsigned char* base = mpHeader.load(std::memory_order_relaxed);
    if (base == nullptr) return false;
    t = GetF64(base + F::kHdrLastEntryTime);
    return true;
}

bool BrixLog::SetBackgroundDefragInhibit(bool on) {
    Locker lock(mMutex);
    unsigned char* base = mpHeader.load(std::memory_order_relaxed);
    // Refused for header versions below 4.
    if (base == nullptr || mVersion < 4) return false;
    PutU8(base + F::kHdrDefragInhibit, on ? 1 : 0);
    return true;
}

bool BrixLog::GetBackgroundDefragInhibit() const {
    Locker lock(mMutex);
    const unsigned char* base = mpHeader.load(std::memory_order_relaxed);
    return base != nullptr && mVersion >= 4 && GetU8(base + F::kHdrDefragInhibit) != 0;
}

bool BrixLog::SetClientVersion(unsigned version) {
    Locker lock(mMutex);
    unsigned char* base = mpHeader.load(std::memory_order_relaxed);
    // Version words need header version 5 or later; below that the setters fail and the getters
    // return 0.
    if (base == nullptr || mVersion < 5) return false;
    StoreU32(base + F::kHdrClientVersion, version, __ATOMIC_RELAXED);
    return true;
}

bool BrixLog::SetServerVersion(unsigned version) {
    Locker lock(mMutex);
    unsigned char* base = mpHeader.load(std::memory_order_relaxed);
    if (base == nullptr || mVersion < 5) return false;
    StoreU32(base + F::kHdrServerVersion, version, __ATOMIC_RELAXED);
    return true;
}

unsigned BrixLog::GetClientVersion() const {
    Locker lock(mMutex);
    const unsigned char* base = mpHeader.load(std::memory_order_relaxed);
    if (base == nullptr || mVersion < 5) return 0;
    return LoadU32(base + F::kHdrClientVersion);
}

unsigned BrixLog::GetServerVersion() const {
    Locker lock(mMutex);
    const unsigned char* base = mpHeader.load(std::memory_order_relaxed);
    if (base == nullptr || mVersion < 5) return 0;
    return LoadU32(base + F::kHdrServerVersion);
}

// Named after the log with "Mutex" appended and starting at 1, so it works as a lock across
// processes.
bool BrixLog::CreateIpcMutex() {
    Locker lock(mMutex);
    if (mpSemaphore) return true;
    if (mName[0] == '\0') return false;
    mSemaphoreName = std::string(mName) + "Mutex";
    std::unique_ptr<IpcSemaphore> holder(new IpcSemaphore);
    holder->name = mSemaphoreName;
    // sem_open's mode obeys the umask, which would lock other users' writers
    // out: whoever creates the semaphore opens it up to 0666 afterwards.
    sem_t* handle = sem_open(holder->name.c_str(), O_CREAT | O_EXCL, 0666, 1);
    // Only the creator, known from O_EXCL, widens the mode, through the semaphore's file under
    // /dev/shm with a sem. prefix.
    if (handle != SEM_FAILED) {
        const char* base = holder->name.c_str();
        while (*base == '/') ++base;
        chmod(("/dev/shm/sem." + std::string(base)).c_str(), 0666);
    } else {
        // Created by someone else: opened as it is.
        handle = sem_open(holder->name.c_str(), O_CREAT, 0666, 1);
    }
    holder->handle = handle == SEM_FAILED ? nullptr : handle;
    mpSemaphore = std::move(holder);
    return true;  // a failed sem_open shows at the first lock
}

void BrixLog::DestroyIpcMutex() {
    Locker lock(mMutex);
    if (mpSemaphore && mpSemaphore->handle != nullptr) sem_close(mpSemaphore->handle);
    mpSemaphore.reset();
}

bool BrixLog::LockIpcMutex() {
    Locker lock(mMutex);
    if (!mpSemaphore || mpSemaphore->handle == nullptr) return false;
    struct timespec deadline;
    // Waits until 3 s after now on the realtime clock, retrying after signals; false on timeout or
    // failure.
    if (clock_gettime(CLOCK_REALTIME, &deadline) != 0) return false;
    deadline.tv_sec += 3;
    int rc;
    do {
        rc = sem_timedwait(mpSemaphore->handle, &deadline);
    } while (rc != 0 && errno == EINTR);
    return rc == 0;
}

void BrixLog::UnlockIpcMutex() {
    Locker lock(mMutex);
    if (mpSemaphore && mpSemaphore->handle != nullptr) sem_post(mpSemaphore->handle);
}

double BrixLog::Elapsed(const double& a, const double& b) const {
    // A scale of 0 counts as 1, so the division is always defined.
    double scale = mTimeScale != 0 ? mTimeScale : 1.0;
    return (b - a) / scale;
}

long BrixLog::GetOwnPid() { return long(getpid()); }

// Runs the zelinfo command at most once per interval, 30 s when interval is not positive, through
// the runner from SetCommandRunner or else system. The runner is copied under the lock and called
// outside it, so a slow command does not hold up logging.
bool BrixLog::ZelInfo(double interval) {
    double d = interval > 0 ? interval : 30.0;
    CommandRunner runner;
    {
        Locker lock(mMutex);
        double now = Now();
        if (Elapsed(mLastInfoRun, now) <= d) return false;
        mLastInfoRun = now;
        runner = mRunner;
    }
    time_t seconds = time(nullptr);
    struct tm local;
    localtime_r(&seconds, &local);
    char command[1024];
    // The output file name carries the local time of the call; if the command does not fit, the
    // call returns false.
    if (strftime(command, sizeof command, "start zelinfo -silent zelinfo_%Y-%m-%d_%H-%M-%S.txt", &local) == 0)
        return false;
    if (runner)
        runner(command);
    else if (system(command) == -1)
        perror("system()");
    return true;
}

void BrixLog::SetCommandRunner(CommandRunner runner) {
    Locker lock(mMutex);
    mRunner = std::move(runner);
}

std::string BrixLog::Name() const {
    Locker lock(mMutex);
    return std::string(mName);
}

// Wall-clock seconds with microsecond resolution; it can go back, which Attach and ReopenDue allow
// for.
double BrixLog::Now() {
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    return double(tv.tv_sec) + double(tv.tv_usec) * 1e-6;
}

/*
 * Survives SIGBUS on registered memory ranges, such as a shared segment truncated under its
 * mapping. The handler replaces the faulting range in place with zeroed private anonymous pages,
 * so the interrupted access can complete, and sets the owner's reopen flag. Register installs the
 * handler once and takes one of the fixed slots. Unregister frees the slots of a base. Any other
 * SIGBUS goes to the handler that was in place before, or to the default action.
 */
#include "libzellog/source/brix_log_fault_guard.h"

#include <errno.h>
#include <signal.h>
#include <sys/mman.h>

#include <cstdint>
#include <mutex>

namespace brix_log_fault_guard {

namespace {

// Written under gRegistryMutex, read lock-free by the handler: `start` is
// published last and withdrawn first.
struct Slot {
    std::atomic<uintptr_t> start{0};
    std::atomic<size_t> length{0};
    std::atomic<std::atomic<bool>*> reopen{nullptr};
};

// At most 256 ranges can be registered at once; Register fails when all are taken.
constexpr int kSlots = 256;
Slot gSlots[kSlots];
std::mutex gRegistryMutex;
// The handler is never removed here, so gPrevious keeps the disposition seen at the first install.
bool gInstalled = false;
struct sigaction gPrevious;

void PassOn(int sig, siginfo_t* info, void* context) {
    if (gPrevious.sa_flags & SA_SIGINFO) {
        if (gPrevious.sa_sigaction != nullptr) {
            gPrevious.sa_sigaction(sig, info, context);
            return;
        }
    } else if (gPrevious.sa_handler != SIG_DFL && gPrevious.sa_handler != SIG_IGN) {
        gPrevious.sa_handler(sig);
        return;
    }
    // Default action: a real fault repeats on return and now ends the
    // process as it would have without us; a sent signal is raised again.
    struct sigaction dfl = {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(sig, &dfl, nullptr);
    if (info == nullptr || info->si_code <= 0) raise(sig);
}

void Handler(int sig, siginfo_t* info, void* context) {
    // mmap inside the handler may change errno for the interrupted code, so errno is restored on
    // both paths.
    const int savedErrno = errno;
    // Only a kernel-raised fault carries a meaningful address.
    if (info != nullptr && info->si_code > 0) {
        const uintptr_t address = reinterpret_cast<uintptr_t>(info->si_addr);
        for (Slot& slot : gSlots) {
            const uintptr_t start = slot.start.load(std::memory_order_acquire);
            // The unsigned test below then bounds the end: start 0x1000 with length 0x2000 covers
            // 0x1000 through 0x2FFF.
            if (start == 0 || address < start) continue;
            const size_t length = slot.length.load(std::memory_order_relaxed);
            if (address - start >= length) continue;
            // MAP_FIXED puts zeroed memory at the same address, so the retried access succeeds but
            // no longer reaches the shared segment.
            void* p = mmap(reinterpret_cast<void*>(start), length, PROT_READ | PROT_WRITE,
                           MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
            // If the replacement fails, the fault cannot be absorbed and is passed on.
            if (p == MAP_FAILED) break;
            if (std::atomic<bool>* flag = slot.reopen.load(std::memory_order_relaxed))
                flag->store(true, std::memory_order_release);
            errno = savedErrno;
            return;
        }
    }
    errno = savedErrno;
    PassOn(sig, info, context);
}

bool InstallLocked() {
    if (gInstalled) return true;
    struct sigaction action = {};
    action.sa_sigaction = Handler;
    action.sa_flags = SA_SIGINFO | SA_RESTART | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    if (sigaction(SIGBUS, &action, &gPrevious) != 0) return false;
    gInstalled = true;
    return true;
}

}  // namespace

bool Register(void* base, size_t length, std::atomic<bool>* reopen) {
    // Returns false also when the handler cannot be installed or no slot is free.
    if (base == nullptr || length == 0) return false;
    std::lock_guard<std::mutex> lock(gRegistryMutex);
    if (!InstallLocked()) return false;
    for (Slot& slot : gSlots) {
        if (slot.start.load(std::memory_order_relaxed) != 0) continue;
        slot.length.store(length, std::memory_order_relaxed);
        slot.reopen.store(reopen, std::memory_order_relaxed);
        // start is stored last, with release, so the handler never matches a slot whose length or
        // flag is stale.
        slot.start.store(reinterpret_cast<uintptr_t>(base), std::memory_order_release);
        return true;
    }
    return false;
}

void Unregister(void* base) {
    if (base == nullptr) return;
    std::lock_guard<std::mutex> lock(gRegistryMutex);
    for (Slot& slot : gSlots) {
        // Every slot with this base is cleared, start first, so the handler stops matching before
        // the flag pointer is withdrawn.
        if (slot.start.load(std::memory_order_relaxed) == reinterpret_cast<uintptr_t>(base)) {
            slot.start.store(0, std::memory_order_release);
            slot.reopen.store(nullptr, std::memory_order_relaxed);
            slot.length.store(0, std::memory_order_relaxed);
        }
    }
}

}  // namespace brix_log_fault_guard

#ifndef BRIX_LOG_FAULT_GUARD_H
#define BRIX_LOG_FAULT_GUARD_H

// Keeps a shrunken log segment from killing the process. Segments are
// world-writable, so anyone may truncate one under our mapping; the next
// access to a page beyond the new end raises SIGBUS. The handler installed
// here looks the faulting address up among the registered mappings: inside
// one, it maps zero pages over the whole range (the access then succeeds into
// memory nobody reads), sets that mapping's re-open flag and returns. Faults
// anywhere else go to the handler that was installed before.

#include <atomic>
#include <cstddef>

namespace brix_log_fault_guard {

// Registers [base, base + length). `reopen` must stay alive until
// Unregister(base); it is set from the signal handler. False when every slot
// is taken (the mapping is then unguarded) or the handler cannot be installed.
bool Register(void* base, size_t length, std::atomic<bool>* reopen);
// Forgets the mapping at `base`; call before unmapping it.
void Unregister(void* base);

}  // namespace brix_log_fault_guard

#endif

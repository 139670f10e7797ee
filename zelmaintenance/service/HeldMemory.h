#ifndef ZELMAINTENANCE_SERVICE_HELDMEMORY_H
#define ZELMAINTENANCE_SERVICE_HELDMEMORY_H

// What the process's allocations hold, as its allocator counts them: bytes
// handed out and not freed yet. Memory that was freed but that the
// allocator keeps for later (its arenas, a sanitizer's quarantine) is not
// in it, so a leak shows here whatever the process's resident size does.

namespace zelmaintenance {

// Thread-safe; walks the allocator's arenas, so not for every allocation.
unsigned long long AllocatedBytes();

}  // namespace zelmaintenance

#endif

// platform/os: address space for the heap's pools, and the C run-time heap's hold and trim.
//
// Nothing here allocates through operator new (the heap behind it calls these), and nothing needs
// a static constructor, so the calls work from the process's first allocation on.
#pragma once

#include <cstddef>
#include <cstdint>

namespace plat {

// The size of a page of memory.
size_t page_size();

// Reserves `bytes` of address space, readable and writable. A page costs nothing until it is first
// touched, which commits it, and untouched pages never count against the system's commit limit, so
// a large pool may be reserved whole and grow as it is used. Null when the system refuses.
void* address_space_reserve(uint64_t bytes);
// Gives back a whole reservation (as address_space_reserve returned it). Null is ignored.
void address_space_release(void* start, uint64_t bytes);
// Decommits the pages of [start, start + bytes) (page-aligned): their memory goes back to the
// system and they read as zero when touched again. The range stays reserved. False when refused.
bool address_space_decommit(void* start, size_t bytes);

// Gives the free memory of the C run-time heap (where third-party libraries allocate) back to the
// system.
void c_heap_trim();
// Makes the C run-time heap keep what is freed into it (blocks up to 32 MiB included) until
// c_heap_trim, as the engine's own heap keeps its pages until it is compacted.
void c_heap_hold_freed();

} // namespace plat

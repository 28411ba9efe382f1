// Address space for the heap's pools (anonymous private mappings), and the C heap's hold and trim.
#include "platform/os/os_memory.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

namespace plat {

size_t page_size() {
    long page = sysconf(_SC_PAGESIZE);
    return page > 0 ? static_cast<size_t>(page) : 4096u;
}

// MAP_NORESERVE: the pool's pages count against nothing until they are touched.
void* address_space_reserve(uint64_t bytes) {
    void* p =
        mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    return p == MAP_FAILED ? nullptr : p;
}

void address_space_release(void* start, uint64_t bytes) {
    if (start) munmap(start, bytes);
}

bool address_space_decommit(void* start, size_t bytes) {
    return madvise(start, bytes, MADV_DONTNEED) == 0;
}

void c_heap_trim() {
    malloc_trim(0);
}

// glibc's own rule trims the heap's top on any free that leaves more than 128 KiB there and maps
// bigger blocks apart, unmapping them when freed; a library that allocates and frees its frame's
// memory every frame (the GL driver's bins and vertices) then faults each page in again and shoots
// down the other cores' TLBs each time. 32 MiB is the largest block glibc's adaptive rule would
// keep in the heap; past 256 MiB of free top a burst still goes back at once.
void c_heap_hold_freed() {
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
}

} // namespace plat

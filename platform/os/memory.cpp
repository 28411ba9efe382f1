// Address space for the heap's pools (anonymous private mappings), and the C heap's trim.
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

} // namespace plat

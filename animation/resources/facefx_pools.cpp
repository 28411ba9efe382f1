#include "animation/resources/facefx_pools.h"

#include <cstring>

#include "core/memory/global_heap.h"

namespace {

// Blocks of 12 bytes do not align a pointer: the link is copied.
void* next_of(void* block) {
    void* n;
    std::memcpy(&n, block, sizeof n);
    return n;
}

void set_next(void* block, void* next) {
    std::memcpy(block, &next, sizeof next);
}

} // namespace

int facefx_pools::class_of(size_t size) {
    for (uint32_t i = 0; i < class_count; ++i)
        if (size >= classes[i].min && size <= classes[i].max) return int(i);
    return -1;
}

void* facefx_pools::alloc(size_t size) {
    if (size == 0) return nullptr;
    const int c = class_of(size);
    if (c < 0) return mem_alloc(size, "facefx");
    pool& p = pools_[c];
    const size_class& k = classes[c];
    p.lock.lock();
    if (!p.head) {
        // One chunk, its blocks linked in address order.
        uint8_t* chunk = static_cast<uint8_t*>(mem_alloc(size_t(k.block) * k.per_chunk, "facefx"));
        if (!chunk || !p.chunks.push_back(chunk)) {
            p.lock.unlock();
            mem_free(chunk);
            return nullptr;
        }
        for (uint32_t i = 0; i < k.per_chunk; ++i)
            set_next(chunk + size_t(i) * k.block,
                     i + 1 < k.per_chunk ? chunk + size_t(i + 1) * k.block : nullptr);
        p.head = chunk;
    }
    void* b = p.head;
    p.head = next_of(b);
    p.lock.unlock();
    return b;
}

void facefx_pools::free(void* ptr, size_t size) {
    if (!ptr) return;
    const int c = class_of(size);
    if (c < 0) {
        mem_free(ptr);
        return;
    }
    pool& p = pools_[c];
    p.lock.lock();
    set_next(ptr, p.head);
    p.head = ptr;
    p.lock.unlock();
}

void facefx_pools::release() {
    for (pool& p : pools_) {
        p.lock.lock();
        for (void* chunk : p.chunks)
            mem_free(chunk);
        p.chunks.free();
        p.head = nullptr;
        p.lock.unlock();
    }
}

uint32_t facefx_pools::chunk_count(int cls) {
    if (cls < 0 || uint32_t(cls) >= class_count) return 0;
    pool& p = pools_[cls];
    p.lock.lock();
    const uint32_t n = p.chunks.size();
    p.lock.unlock();
    return n;
}

#include "core/memory/suballocator.h"

#include <cstring>

#include "core/memory/global_heap.h"

suballocator::suballocator(uint32_t pool_size)
    : pool_size_(pool_size), inline_{}, data_(inline_), capacity_(inline_pools), count_(0) {}

// The pools' memory is not given back: blocks handed out may still be referenced by objects
// destroyed later in the exit sequence.
suballocator::~suballocator() {
    if (data_ != inline_) mem_free(data_);
    data_ = inline_;
    capacity_ = inline_pools;
    count_ = 0;
}

bool suballocator::grow_list() {
    const uint32_t capacity = capacity_ + capacity_ / 2;
    tlsf_t* fresh = static_cast<tlsf_t*>(mem_alloc(sizeof(tlsf_t) * capacity));
    if (!fresh) return false;
    memcpy(fresh, data_, sizeof(tlsf_t) * count_);
    if (data_ != inline_) mem_free(data_);
    data_ = fresh;
    capacity_ = capacity;
    return true;
}

bool suballocator::add_pool() {
    if (count_ == capacity_ && !grow_list()) return false;
    void* memory = mem_alloc_aligned(pool_size_, 128);
    if (!memory) return false;
    tlsf_t pool = tlsf_create(memory, pool_size_);
    if (!pool) {
        mem_free(memory);
        return false;
    }
    data_[count_++] = pool;
    return true;
}

void* suballocator::allocate(size_t size) {
    if (!size) return nullptr;
    for (uint32_t i = 0; i < count_; ++i) {
        if (void* p = tlsf_malloc(data_[i], size)) return p;
    }
    // A request no fresh pool could hold would add a useless pool on every call.
    if (pool_size_ < tlsf_pool_overhead || size > pool_size_ - tlsf_pool_overhead) return nullptr;
    if (!add_pool()) return nullptr;
    if (void* p = tlsf_malloc(data_[count_ - 1], size)) return p;
    // Close to the pool size the size classes may still refuse it: drop the empty pool again.
    mem_free(data_[--count_]);
    return nullptr;
}

tlsf_t suballocator::find_pool(const void* p) const {
    const uintptr_t a = reinterpret_cast<uintptr_t>(p);
    for (uint32_t i = 0; i < count_; ++i) {
        const uintptr_t start = reinterpret_cast<uintptr_t>(data_[i]);
        if (start < a && a < start + pool_size_) return data_[i];
    }
    return nullptr;
}

void suballocator::deallocate(void* p) {
    if (!p) return;
    if (tlsf_t pool = find_pool(p)) {
        tlsf_free(pool, p);
        return;
    }
    debug_msg("! Invalid pointer passed to suballocator::deallocate [%x]",
              static_cast<unsigned>(reinterpret_cast<uintptr_t>(p)));
}

suballocator& string_entry_allocator() {
    static suballocator instance(0x80000);
    static bool started = instance.add_pool();
    (void)started;
    return instance;
}

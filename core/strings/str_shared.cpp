#include "core/strings/str_shared.h"

#include <new>

#include "core/containers/u_vector.h"
#include "core/crc/crc32.h"
#include "core/memory/global_heap.h"
#include "core/memory/suballocator.h"

namespace memory::shared {

namespace {

std::atomic<string*> string_pool{nullptr};
std::atomic<block*> block_pool{nullptr};

// Constant-initialised and never destroyed, so the heap may call it up to the process's end.
struct pool_sweeps final : memory_compactor {
    void sweep_string_pool() override {
        if (string* s = string_pool.load(std::memory_order_acquire)) s->sweep();
    }
    void sweep_block_pool() override {
        if (block* b = block_pool.load(std::memory_order_acquire)) b->sweep();
    }
};
constinit pool_sweeps sweeps;

} // namespace

// Both pools come from the global heap and live until the process ends, so handles released by
// exit-time destructors still find their entries.
void create_shared_pools() {
    static const bool created = [] {
        void* bm = mem_alloc(sizeof(block), "memory::shared::block");
        void* sm = mem_alloc(sizeof(string), "memory::shared::string");
        block* b = bm ? new (bm) block() : nullptr;
        string* s = sm ? new (sm) string() : nullptr;
        block_pool.store(b, std::memory_order_release);
        string_pool.store(s, std::memory_order_release);
        memory_set_compactor(&sweeps);
        return true;
    }();
    (void)created;
}

string* string::instance() {
    string* s = string_pool.load(std::memory_order_acquire);
    if (s) return s;
    create_shared_pools();
    return string_pool.load(std::memory_order_acquire);
}

// The pools are made during static initialisation, right after the heap, so that memory_compact
// knows their sweeps from the start and no thread races to create them.
[[maybe_unused]] const bool pools_made_at_start = (create_shared_pools(), true);

block* block::instance() {
    block* b = block_pool.load(std::memory_order_acquire);
    if (b) return b;
    create_shared_pools();
    return block_pool.load(std::memory_order_acquire);
}

string::string() : lock_("memory::shared::string"), name_("memory::shared::string") {
    // The table is sized once and never grows; an empty vector after a failed allocation makes
    // every intern fail (null handles) instead of crashing.
    if (buckets_.reserve_discard(bucket_count)) buckets_.resize(bucket_count);
    cursor_ = nullptr;
    sweep_bucket_ = 0;
    entry_count_ = 1;
    empty_.e.next = nullptr;
    empty_.e.count.store(1, std::memory_order_relaxed);
    empty_.e.length = 0;
    empty_.e.tag = 0;
    empty_.e.crc = 0;
    empty_.e.text[0] = 0;
}

int32_t string::entry_count() {
    lock_guard<named_lock> g(lock_);
    return entry_count_;
}

str_entry* string::find_locked(uint32_t bucket, uint32_t crc, const char* text, size_t length, uint16_t tag,
                               bool compare_text) {
    str_entry** link = &buckets_[bucket];
    for (str_entry* e = *link; e; link = &e->next, e = e->next) {
        if (e->crc != crc || e->tag != tag) continue;
        if (compare_text && (e->length != length || std::memcmp(e->text, text, length) != 0)) continue;
        if (link != &buckets_[bucket]) { // most recently used first
            *link = e->next;
            e->next = buckets_[bucket];
            buckets_[bucket] = e;
        }
        e->count.fetch_add(1, std::memory_order_relaxed);
        return e;
    }
    return nullptr;
}

str_entry* string::intern(const char* text, size_t length, uint16_t tag) {
    if (length > max_length || buckets_.size() != bucket_count) return nullptr;
    const uint32_t crc = crc32(text, length); // outside the lock
    const uint32_t bucket = crc % bucket_count;
    lock_guard<named_lock> g(lock_);
    sweep_step_locked();
    if (str_entry* e = find_locked(bucket, crc, text, length, tag, true)) return e;

    void* mem = string_entry_allocator().allocate(offsetof(str_entry, text) + length + 1);
    if (!mem) return nullptr;
    str_entry* e = static_cast<str_entry*>(mem);
    e->count.store(1, std::memory_order_relaxed);
    e->length = uint16_t(length);
    e->tag = tag;
    e->crc = crc;
    if (length) std::memcpy(e->text, text, length);
    e->text[length] = 0;
    e->next = buckets_[bucket];
    buckets_[bucket] = e;
    ++entry_count_;
    return e;
}

str_entry* string::find_crc(uint32_t crc, uint16_t tag) {
    if (buckets_.size() != bucket_count) return nullptr;
    lock_guard<named_lock> g(lock_);
    sweep_step_locked();
    return find_locked(crc % bucket_count, crc, nullptr, 0, tag, false);
}

void string::sweep_step() {
    lock_guard<named_lock> g(lock_);
    sweep_step_locked();
}

void string::sweep_step_locked() {
    if (buckets_.size() != bucket_count) return;
    if (!cursor_) {
        ++sweep_bucket_;
        cursor_ = buckets_[sweep_bucket_ % bucket_count];
        if (!cursor_) return;
    }
    str_entry* e = cursor_;
    int32_t unused = 0;
    // The claim is what makes freeing safe: a handle can only be copied from a live one (count > 0),
    // and every new reference to an unreferenced entry is taken under this lock.
    if (e->tag == 0 && e->count.compare_exchange_strong(unused, -1, std::memory_order_acquire)) {
        str_entry** link = &buckets_[e->crc % bucket_count];
        while (*link != e)
            link = &(*link)->next;
        *link = e->next;
        cursor_ = e->next;
        string_entry_allocator().deallocate(e);
        --entry_count_;
    } else {
        cursor_ = e->next;
    }
}

void string::sweep() {
    lock_guard<named_lock> g(lock_);
    // Every empty bucket costs one step and every entry one, so this many steps visit everything.
    int64_t steps = int64_t(entry_count_) + bucket_count;
    for (int64_t i = 0; i < steps; ++i)
        sweep_step_locked();
}

block::block() : lock_("memory::shared::block"), name_("memory::shared::block"), entries_(0) {
    if (buckets_.reserve_discard(bucket_count)) buckets_.resize(bucket_count);
}

uint32_t block::entry_count() {
    lock_guard<named_lock> g(lock_);
    return entries_;
}

block_entry* block::find_or_add(uint32_t key, uint32_t element_count, const void* data) {
    if (buckets_.size() != bucket_count) return nullptr;
    const uint64_t size64 = uint64_t(element_count) * element_bytes;
    if (size64 > 0xFFFFFFFFull - sizeof(block_entry)) return nullptr;
    const uint32_t size = uint32_t(size64);
    const uint32_t bucket = key % bucket_count;
    lock_guard<named_lock> g(lock_);
    block_entry** link = &buckets_[bucket];
    for (block_entry* e = *link; e; link = &e->next, e = e->next) {
        // The key is only a hash: the bytes decide, so a collision never hands out another block.
        if (e->key != key || e->size != size || std::memcmp(e->data(), data, size) != 0) continue;
        if (link != &buckets_[bucket]) {
            *link = e->next;
            e->next = buckets_[bucket];
            buckets_[bucket] = e;
        }
        return e;
    }
    void* mem = mem_alloc_aligned(sizeof(block_entry) + size, 16);
    if (!mem) return nullptr;
    block_entry* e = new (mem) block_entry;
    e->count.store(0, std::memory_order_relaxed);
    e->key = key;
    e->size = size;
    if (size) std::memcpy(e->data(), data, size);
    e->next = buckets_[bucket];
    buckets_[bucket] = e;
    ++entries_;
    return e;
}

void block::sweep() {
    lock_guard<named_lock> g(lock_);
    for (uint32_t b = 0; b < buckets_.size(); ++b) {
        block_entry** link = &buckets_[b];
        while (block_entry* e = *link) {
            if (e->count.load(std::memory_order_acquire) == 0) {
                *link = e->next;
                e->~block_entry();
                mem_free(e);
                --entries_;
            } else {
                link = &e->next;
            }
        }
    }
}

} // namespace memory::shared

str_entry* str_shared::obtain(const char* text, size_t length, uint16_t tag) {
    if (!text) return nullptr;
    memory::shared::string* pool = memory::shared::string::instance();
    if (!pool) return nullptr;
    if (length == 0) {
        str_entry* e = pool->empty_entry();
        e->count.fetch_add(1, std::memory_order_relaxed);
        return e;
    }
    return pool->intern(text, length, tag);
}

void str_shared_lower(str_shared& handle) {
    const char* text = handle.c_str();
    if (!text) return;
    const uint32_t n = handle.length();
    u_vector<char> lowered;
    if (!lowered.reserve(n + 1)) return;
    for (uint32_t i = 0; i < n; ++i) {
        const char c = text[i];
        lowered.push_back(c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c);
    }
    handle.assign(lowered.data(), n, handle.entry()->tag);
}

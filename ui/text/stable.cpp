#include "ui/text/stable.h"

#include "core/async/io_request.h"
#include "core/log/log.h"
#include "core/memory/global_heap.h"
#include "core/vfs/vfs.h"
#include <cstdio>
#include <cstring>
#include <new>

stable* g_stable = nullptr;

stable* stable::create() {
    void* mem = mem_alloc_aligned(sizeof(stable), alignof(stable));
    return mem ? ::new (mem) stable : nullptr;
}

void stable::destroy(stable* t) {
    if (!t) return;
    t->clear();
    t->name_.release();
    t->blocks_.clear();
    t->chars_.free();
    t->~stable();
    mem_free(t);
}

stable* stable::create_and_load(const io_bytes* data, const char* language) {
    stable* t = create();
    if (!t) return nullptr;
    t->name_ = language ? language : "";
    if (data != nullptr && data->size() > 0)
        t->read(data->data(), data->size(), language);
    else
        log_printf("fail stable::load(%s)", t->name().c_str());
    return t;
}

bool stable::load(const char* name) {
    log_printf("begin stable::load(%s)", name);
    char path[260];
    snprintf(path, sizeof path, "content\\localization\\stable_%s.lng", name);
    vfs* v = vfs::instance();
    const ref_ptr<memory_reader> file = v ? v->read_file(path) : ref_ptr<memory_reader>();
    if (!file) {
        log_printf("fail stable::load(%s)", name);
        return false;
    }
    read(file->data, file->size > 0 ? uint32_t(file->size) : 0u, name);
    return true;
}

namespace {

// The payload of the first chunk of the id: its offset and size (cut to the bytes there are).
bool find_chunk(const uint8_t* data, uint32_t size, uint32_t id, uint32_t* at, uint32_t* length) {
    uint32_t pos = 0;
    while (size - pos >= 8) {
        uint32_t cid = 0, csize = 0;
        std::memcpy(&cid, data + pos, 4);
        std::memcpy(&csize, data + pos + 4, 4);
        pos += 8;
        const uint32_t left = size - pos;
        if (cid == id) {
            *at = pos;
            *length = csize < left ? csize : left;
            return true;
        }
        if (csize >= left) return false;
        pos += csize;
    }
    return false;
}

// A zero-ended string from pos (to the end of the bytes when unended), at most the longest a shared
// string holds; pos moves past its zero.
str_shared take_string(const uint8_t* data, uint32_t size, uint32_t& pos) {
    const uint32_t start = pos;
    while (pos < size && data[pos] != 0)
        ++pos;
    const uint32_t n = pos - start;
    if (pos < size) ++pos;
    if (n == 0) return str_shared();
    return str_shared(reinterpret_cast<const char*>(data + start), n < 65535u ? n : 65535u, 0);
}

} // namespace

void stable::read(const uint8_t* data, uint32_t size, const char* name) {
    name_ = name ? name : "";
    uint32_t at = 0, length = 0;
    chars_.clear();
    if (data && find_chunk(data, size, 1, &at, &length)) {
        const uint32_t units = length / 2 < 65535u ? length / 2 : 65535u;
        for (uint32_t i = 0; i < units; ++i) {
            uint16_t c = 0;
            std::memcpy(&c, data + at + 2 * i, 2);
            if (!chars_.push_back(c)) break;
        }
    }
    if (data && find_chunk(data, size, 2, &at, &length)) {
        // The strings run to the end of the file, not of their chunk.
        uint32_t pos = at;
        while (pos < size) {
            const str_shared key = take_string(data, size, pos);
            const str_shared text = take_string(data, size, pos);
            if (!key.empty() && !set(key, text)) break;
        }
    }
    loaded_ = true;
    log_printf("end stable::load(%s)", name_.c_str() ? name_.c_str() : "");
}

stable::entry* stable::take_entry() {
    lock_guard<spin_lock> g(pool_lock_);
    if (!free_) {
        // One heap call per 256 entries, chained in address order.
        entry* block = static_cast<entry*>(container_alloc(sizeof(entry) * entries_per_block, 0));
        if (!block) return nullptr;
        if (!blocks_.add(block)) {
            container_free(block);
            return nullptr;
        }
        for (uint32_t i = 0; i + 1 < entries_per_block; ++i)
            block[i].next = &block[i + 1];
        block[entries_per_block - 1].next = nullptr;
        free_ = block;
    }
    entry* e = free_;
    free_ = e->next;
    return e;
}

void stable::give_entry(entry* e) {
    lock_guard<spin_lock> g(pool_lock_);
    e->next = free_;
    free_ = e;
}

bool stable::set(const str_shared& key, const str_shared& text) {
    const uint32_t b = key.crc() % bucket_count;
    lock_guard<spin_lock> g(lock_);
    for (entry* e = buckets_[b]; e; e = e->next)
        if (e->key == key) {
            e->text = text;
            return true;
        }
    entry* e = take_entry();
    if (!e) return false;
    ::new (&e->key) str_shared(key);
    ::new (&e->text) str_shared(text);
    e->next = buckets_[b];
    buckets_[b] = e;
    return true;
}

const str_shared* stable::find(const str_shared& key) const {
    for (const entry* e = buckets_[key.crc() % bucket_count]; e; e = e->next)
        if (e->key == key) return &e->text;
    return nullptr;
}

void stable::clear() {
    lock_guard<spin_lock> g(lock_);
    for (entry*& head : buckets_) {
        for (entry* e = head; e;) {
            entry* next = e->next;
            e->text.~str_shared();
            e->key.~str_shared();
            give_entry(e);
            e = next;
        }
        head = nullptr;
    }
}

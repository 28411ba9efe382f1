#include "ui/text/stable.h"

#include "ui/text/stable_file.h"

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
    name_ = name;
    char path[260];
    snprintf(path, sizeof path, "content\\localization\\stable_%s.lng", name);
    // Without a mounted file system there is nothing to read (and none is made for it).
    const ref_ptr<memory_reader> file = vfs_exists_instance() && vfs_file_exists(path)
                                            ? vfs::instance()->read_file(path)
                                            : ref_ptr<memory_reader>();
    if (!file) {
        log_printf("fail stable::load(%s)", name);
        return false;
    }
    read(file->data, file->size > 0 ? uint32_t(file->size) : 0u, name);
    return true;
}

namespace {

class table_sink final : public stable_file_sink {
  public:
    explicit table_sink(stable& t) : t_(t) {}
    bool character(uint16_t code) override { return t_.chars().push_back(code) != nullptr; }
    bool pair(const char* key, uint32_t key_length, const char* text, uint32_t text_length) override {
        return t_.set(str_shared(key, key_length, 0),
                      text_length ? str_shared(text, text_length, 0) : str_shared());
    }

  private:
    stable& t_;
};

} // namespace

void stable::read(const uint8_t* data, uint32_t size, const char* name) {
    name_ = name ? name : "";
    chars_.clear();
    table_sink sink(*this);
    stable_file_read(data, size, sink);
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

#include "game/object/object_factory.h"

#include "game/entity/uobject/uobject.h"

#include <cstdio>
#include <atomic>
#include <cstdlib>

#include "core/crc/crc32.h"

// ---- object_creator ----------------------------------------------------------------------------

void object_creator::trap(const char* operation) const {
    // As a failed assertion: the message where a debugger or a terminal sees it, then the stop.
    log_printf("!! object_creator: %s called on the creator of class %08X", operation, class_id);
    std::fprintf(stderr, "!! object_creator: %s called on the creator of class %08X\n", operation, class_id);
    std::abort();
}

void* object_creator::get_hud_item(void*, uobject_params*) {
    trap("the reserved operation");
}

// ---- the factory -----------------------------------------------------------------------------------

id_map<object_creator>& object_factory() {
    // At exit only the array goes; the creators are the engine's shutdown's to delete.
    static struct holder {
        id_map<object_creator> map;
        ~holder() { map.free(); }
    } h;
    return h.map;
}

bool object_factory_register(object_creator* c) {
    if (!c) return false;
    const auto r = object_factory().insert(c->class_id, c);
    if (!r.position) log_printf("!G object factory: out of memory registering class %08X", c->class_id);
    return r.inserted;
}

object_creator* object_factory_find(uint32_t class_id) {
    return object_factory().find_target(class_id);
}

uint32_t object_factory_count() {
    return object_factory().size();
}

void object_factory_clear() {
    id_map<object_creator>& f = object_factory();
    for (auto& e : f) {
        object_creator* c = e.target;
        e.target = nullptr;
        delete c;
    }
    f.free();
}

void object_factory_clear_caches() {
    for (auto& e : object_factory())
        if (e.target) e.target->clear_cache();
}

void* create_object_by_class(uint32_t class_id, uint32_t static_data_key) {
    object_creator* c = object_factory_find(class_id);
    if (!c) {
        log_printf("!G cannot create an object of unknown class %08X", class_id);
        return nullptr;
    }
    return c->create_and_init(&static_data_key);
}

uobject* create_entity(uint32_t class_id, uint32_t static_data_key) {
    object_creator* c = object_factory_find(class_id);
    if (!c) {
        log_printf("!G cannot create an object of unknown class %08X", class_id);
        return nullptr;
    }
    if (!c->makes_entities()) {
        log_printf("!G class %08X does not make entities", class_id);
        return nullptr;
    }
    return static_cast<uobject*>(c->create_and_init(&static_data_key));
}

void destroy_object(uobject* object, uint32_t a, uint32_t b, uint32_t c) {
    if (!object) return;
    object->before_delete(a, b, c);
    delete object;
}

// ---- entity creators -----------------------------------------------------------------------------

record_name::record_name(uint32_t creator_id, const class_params_key& k) {
    char path[static_data_path_bytes];
    static_data_path(path, creator_id, k.class_id, k.key);
    std::snprintf(text, sizeof text, "%s", path);
}

entity_creator::~entity_creator() {
    // The class's own destructor has cleared the cache already; the array goes here.
    cache_.free();
}

void* entity_creator::create_and_init(const uint32_t* key) {
    uobject* o = create();
    if (!o) return nullptr;
    const class_params_key k{class_id, key ? *key : static_data_key_none};
    uobject_params* p = get_class_params(&k);
    if (!p) {
        destroy_object(o);
        return nullptr;
    }
    return init(o, p);
}

uobject_params* entity_creator::get_class_params(const class_params_key* key) {
    return key ? entity_view(find_or_load(*key)) : nullptr;
}

namespace {
// Every creator's cache contents get a number of their own, new at each clearing, never reused.
std::atomic<uint64_t> g_cache_generation{1};

// The last block each thread was handed: creating objects of one class in a row (a level's props,
// a burst of spawns) then takes no lock at all. A block lives until its creator's cache is
// cleared, which gives the cache a new generation, so a remembered block is never handed out after
// it is gone.
struct last_block {
    const entity_creator* creator = nullptr;
    uint64_t generation = 0;
    uint64_t key = 0;
    void* block = nullptr;
};
thread_local last_block t_last;
} // namespace

entity_creator::entity_creator(uint32_t id)
    : object_creator(id), generation_(g_cache_generation.fetch_add(1)) {
    entities_ = true;
}

void* entity_creator::find_or_load(const class_params_key& k) {
    const uint64_t want = k.sort_key();
    const uint64_t generation = generation_.load(std::memory_order_acquire);
    if (t_last.creator == this && t_last.key == want && t_last.generation == generation) return t_last.block;
    void* found = find_or_load_locked(k);
    if (found) t_last = last_block{this, generation, want, found};
    return found;
}

void* entity_creator::find_or_load_locked(const class_params_key& k) {
    // Hits take the short cache lock only. A miss is loaded under the creator's load lock, so a
    // record is read once however many threads create the class at once, and the reading never
    // holds the short lock.
    {
        std::lock_guard<spin_lock> hold(cache_lock_);
        if (cache_entry* e = cache_.find_sorted(k.sort_key()); e != cache_.end()) return e->block;
    }
    std::lock_guard<std::mutex> loading(load_lock_);
    {
        std::lock_guard<spin_lock> hold(cache_lock_);
        if (cache_entry* e = cache_.find_sorted(k.sort_key()); e != cache_.end()) return e->block;
    }
    const record_name name(class_id, k);
    void* block = make_block(k, name.text);
    if (!block) {
        log_printf("!G class parameters %s: out of memory for the block", name.text);
        return nullptr;
    }
    bool cached;
    {
        std::lock_guard<spin_lock> hold(cache_lock_);
        cached = cache_.insert_sorted(cache_entry{k, block}).entry != nullptr;
    }
    // A block the cache cannot hold would belong to nobody: the creation fails instead.
    if (!cached) {
        log_printf("!G class parameters %s: out of memory for the cache", name.text);
        destroy_block(block);
        return nullptr;
    }
    return block;
}

void entity_creator::clear_cache() {
    std::lock_guard<std::mutex> loading(load_lock_);
    u_vector<cache_entry> gone;
    {
        std::lock_guard<spin_lock> hold(cache_lock_);
        gone = static_cast<u_vector<cache_entry>&&>(cache_);
        generation_.store(g_cache_generation.fetch_add(1), std::memory_order_release);
    }
    for (cache_entry& e : gone) {
        destroy_block(e.block);
        e.block = nullptr;
    }
    gone.free();
}

uint32_t entity_creator::cached_blocks() {
    std::lock_guard<spin_lock> hold(cache_lock_);
    return cache_.size();
}

// ---- plain and particles creators ----------------------------------------------------------------

void* direct_creator::create_and_init(const uint32_t*) {
    return make_();
}

uobject_params* direct_creator::get_class_params(const class_params_key*) {
    trap("get_class_params");
}

void* direct_creator::init(void*, uobject_params*) {
    trap("init");
}

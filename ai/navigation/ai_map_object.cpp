#include "ai/navigation/ai_map_object.h"

#include <new>

ai_map_registry& ai_map_registry::instance() {
    static ai_map_registry registry;
    return registry;
}

ai_map_registry::~ai_map_registry() {
    for (ai_map_entry* e : entries_)
        delete e;
    entries_.free();
    objects_.free();
}

ai_map_entry* ai_map_registry::take_entry() {
    ai_map_entry* e = new (std::nothrow) ai_map_entry;
    if (!e) return nullptr;
    lock_guard<spin_lock> g(lock_);
    if (!entries_.push_back(e)) {
        delete e;
        return nullptr;
    }
    return e;
}

void ai_map_registry::release_entry(ai_map_entry* e) {
    if (!e) return;
    {
        lock_guard<spin_lock> g(lock_);
        for (uint32_t i = 0; i < entries_.size(); ++i)
            if (entries_[i] == e) {
                entries_.erase(i);
                break;
            }
        if (ai_map_object* o = e->object) {
            // An object keeps its place in the list while another entry still names it.
            bool listed = false;
            for (const ai_map_entry* other : entries_)
                if (other->object == o) listed = true;
            if (!listed)
                for (uint32_t i = 0; i < objects_.size(); ++i)
                    if (objects_[i] == o) {
                        objects_.erase(i);
                        break;
                    }
        }
    }
    delete e;
}

bool ai_map_registry::register_object(ai_map_object* o, ai_map_entry* a, ai_map_entry* b) {
    if (!o || (!a && !b)) return false;
    lock_guard<spin_lock> g(lock_);
    bool listed = false;
    for (const ai_map_object* x : objects_)
        if (x == o) listed = true;
    if (!listed && !objects_.push_back(o)) return false;
    if (a) a->object = o;
    if (b) b->object = o;
    return true;
}

void ai_map_registry::unregister_object(ai_map_object* o) {
    if (!o) return;
    lock_guard<spin_lock> g(lock_);
    for (ai_map_entry* e : entries_)
        if (e->object == o) e->object = nullptr;
    for (uint32_t i = 0; i < objects_.size(); ++i)
        if (objects_[i] == o) {
            objects_.erase(i);
            return;
        }
}

uint32_t ai_map_registry::object_count() {
    lock_guard<spin_lock> g(lock_);
    return objects_.size();
}

uint32_t ai_map_registry::entry_count() {
    lock_guard<spin_lock> g(lock_);
    return entries_.size();
}

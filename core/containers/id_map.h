// id_map: a sorted array of {u32 id, target pointer}, ids unique and ascending as unsigned 32-bit
// numbers, looked up by binary search. The object factory and the script-block registry keep their
// classes in one; both fill it once at start-up and only read it afterwards.
//
// Growth follows u_vector (x1.5, at most 65535 entries) and never throws: an insert that cannot grow
// changes nothing and reports no position. Not thread-safe; the owner decides who writes when.
#pragma once

#include <cstdint>

#include "core/containers/u_vector.h"

template <class T> struct id_map_entry {
    uint32_t key; // the id
    T* target;
};

template <class T> class id_map {
  public:
    using entry = id_map_entry<T>;
    struct insert_result {
        entry* position; // the entry with that id; null when the growth failed
        bool inserted;   // false for an id that was present (its target is kept) or a failure
    };

    // Unique insert: an id already present keeps its target.
    insert_result insert(uint32_t id, T* target) {
        const auto r = entries_.insert_sorted(entry{id, target});
        return {r.entry, r.inserted};
    }
    // The entry with that id, or null.
    entry* find(uint32_t id) {
        entry* e = entries_.find_sorted(id);
        return e == entries_.end() ? nullptr : e;
    }
    T* find_target(uint32_t id) const {
        const entry* e = entries_.find_sorted(id);
        return e == entries_.end() ? nullptr : e->target;
    }
    // First entry whose id is not below the given one, or end().
    entry* lower_bound(uint32_t id) { return entries_.lower_bound(id); }

    uint32_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    entry* begin() { return entries_.begin(); }
    entry* end() { return entries_.end(); }
    const entry* begin() const { return entries_.begin(); }
    const entry* end() const { return entries_.end(); }
    entry& operator[](uint32_t i) { return entries_[i]; }
    const entry& operator[](uint32_t i) const { return entries_[i]; }

    // Count 0, storage kept.
    void clear() { entries_.clear(); }
    // Count 0 and the storage freed; the targets are the owner's to release first.
    void free() { entries_.free(); }

  private:
    u_vector<entry> entries_;
};

// entity_id_remap: what one load of stored entities turned their stored ids into. Pairs of
// (stored id, live id), sorted by stored id, one pair per stored id; at most 65535 pairs. Entities
// loaded from the list rewrite the ids their links hold through it (uobject::remap_entity_ids).
//
// One load at a time: the table is not locked.
#pragma once

#include <cstdint>

#include "core/containers/u_vector.h"

struct entity_id_pair {
    uint16_t key;  // the stored id
    uint16_t live; // the id it became
};
static_assert(sizeof(entity_id_pair) == 2 * sizeof(uint16_t), "the pairs are read as uint16_t[2]");

class entity_id_remap {
  public:
    ~entity_id_remap() { pairs_.free(); }

    uint32_t size() const { return pairs_.size(); }
    bool empty() const { return pairs_.empty(); }
    const entity_id_pair& operator[](uint32_t i) const { return pairs_[i]; }
    // The pairs in the form entities rewrite their links with.
    const uint16_t (*pairs() const)[2] { return reinterpret_cast<const uint16_t(*)[2]>(pairs_.data()); }

    // The index of the first pair whose stored id is not below `stored` (size() when none is).
    uint32_t find(uint16_t stored) const;
    // The live id of a stored one, or 0xFFFF when the table has no pair for it.
    uint16_t live_id(uint16_t stored) const;
    // Inserts the pair in stored-id order unless its stored id is present: the index of the new or
    // the existing pair, and whether it was inserted. {size(), false} when the table cannot grow.
    struct insert_result {
        uint32_t index;
        bool inserted;
    };
    insert_result insert_sorted(entity_id_pair p);
    // Inserts at a position the caller found (the order is the caller's); false when it cannot grow.
    bool insert_at(uint32_t index, entity_id_pair p);
    // Appends without keeping the order; merge_into sorts. False when the table cannot grow.
    bool append(entity_id_pair p) { return pairs_.push_back(p) != nullptr; }
    // Sorts this table, drops every pair whose stored id repeats the one before it (the first
    // stays) and merges what is left into `other`: on equal stored ids this table's pair wins. This
    // table is left empty. False (both tables as the merge left them) when `other` cannot grow.
    bool merge_into(entity_id_remap& other);
    void clear() { pairs_.clear(); }
    // The live id of the pair at index (inside the table).
    void set_live(uint32_t index, uint16_t live) { pairs_[index].live = live; }

  private:
    u_vector<entity_id_pair> pairs_;
};

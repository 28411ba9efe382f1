// patch_base: byte images of the level's entities as they stood right after the level loaded.
//
// Each entry keeps, under the entity's id at recording time, a copy of its spawn record and of its
// run-time state. A saved game then names an unchanged entity by that id instead of storing it, and
// a load re-creates it from the copy. The table is sorted by id and holds at most 65535 entries; an
// id recorded twice keeps its first recording, so a second patcher run only adds new ids.
//
// The thread that loads the level or a saved game uses it while the world update is stopped; it
// has no lock.
#pragma once

#include <cstdint>

#include "core/containers/u_vector.h"

struct patch_entry {
    uint32_t id = 0;
    uint8_t* dynamic_bytes = nullptr; // null when the spawn record was shorter than 2 bytes
    uint32_t dynamic_size = 0;
    uint8_t* active_bytes = nullptr; // null when the state was absent or shorter than 2 bytes
    uint32_t active_size = 0;
};

class patch_base {
  public:
    patch_base() = default;
    ~patch_base() { clear(); }
    patch_base(const patch_base&) = delete;
    patch_base& operator=(const patch_base&) = delete;

    // Copies both images (a size below 2 keeps no copy) and inserts the entry at its place. An id
    // already present, a full table or a failed allocation leave the table as it is (false).
    bool add(uint32_t id, const uint8_t* dynamic_bytes, uint32_t dynamic_size, const uint8_t* active_bytes,
             uint32_t active_size);
    // The entry of that id, or null.
    const patch_entry* find(uint32_t id) const;
    // Frees every copy and the table itself.
    void clear();
    uint32_t count() const { return entries_.size(); }
    const patch_entry& at(uint32_t i) const { return entries_[i]; }

  private:
    u_vector<patch_entry> entries_;
};

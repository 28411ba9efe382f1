// The cover records of the loaded level as cover links see them: one record per cover id, each
// starting with its weak-link field and link owner lock, so that a `ucover_link` can hold a weak
// reference to it and read empty once the cover data is gone.
//
// The table is installed by the level load and taken down before its records are freed, while no
// link is being resolved; reading it is then safe from any thread.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/refs/weak_link.h"

struct cover_record {
    weak_link* link = nullptr;
    std::atomic<uint32_t> link_owner{0};
    uint16_t id = 0xFFFF;
    uint16_t packed_dir = 0; // direction in 16 bits (read when a transform is made from it)
    float position[4] = {};

    cover_record() = default;
    cover_record(const cover_record&) = delete;
    cover_record& operator=(const cover_record&) = delete;
    // A record that goes away empties every link to it.
    ~cover_record() { weak_link::detach(link, link_owner); }

    weak_link* get_weak_link() { return weak_link::acquire(link, link_owner); }
    static cover_record* from_link_field(weak_link** field) { return reinterpret_cast<cover_record*>(field); }
};

// Installs the records of the loaded cover data (indexed by cover id); null / 0 takes them down and
// empties every cover link first.
void cover_table_set(cover_record* records, uint32_t count);
// The record of a cover id, null while no cover data is loaded or for an id beyond it.
cover_record* cover_table_find(uint16_t id);

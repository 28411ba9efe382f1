// The cover records of the loaded level as cover links see them: one record per cover id, each
// starting with its weak-link field and link owner lock, so that a `ucover_link` can hold a weak
// reference to it and read empty once the cover data is gone. A record keeps its stored fields and
// the owner lock of the entity that holds it.
//
// The table is installed by the level load and taken down before its records are freed, while no
// link is being resolved; reading it is then safe from any thread.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/math/vec_types.h"
#include "core/refs/object_links.h"
#include "core/refs/weak_link.h"
#include "core/strings/str_shared.h"

class archive_stream;
struct matrix;
class cover_id_pool;

// What a cover's owner state needs to know of the entity holding it (the game answers).
class cover_owner_query {
  public:
    enum kind : uint8_t { gone = 0, transient = 1, lasting = 2 };
    // gone for an empty or dead entity; transient for one the level does not keep in saved games.
    virtual kind owner_kind(const weak_ref& owner) const = 0;

  protected:
    ~cover_owner_query() = default;
};

// One cover: a position with a direction where a character can take cover, held by at most one
// owner at a time. The owner lock is one spin lock for every cover, so AI brains on worker tasks and
// the game thread may lock and unlock covers at once; reading the owner without it is only a quick
// pre-check.
struct cover_record {
    weak_link* link = nullptr;
    std::atomic<uint32_t> link_owner{0};
    vec3f position{0.0f, 0.0f, 0.0f};
    int32_t ground_cell = -1;
    int32_t conn_reg = -1;
    uint32_t dist_in_dir = 0;
    weak_ref owner;
    uint32_t next_lock = 0; // engine ms before which it may not be taken again; 0 no wait
    uint16_t id = 0xFFFF;   // the cover id of the id set
    uint8_t group0 = 0xFF, group1 = 0xFF;
    uint16_t pe_index = 0xFFFF;
    uint16_t direction = 0xFFFF; // unit direction, 16-bit packed
    uint8_t cover_type = 0xFF;
    uint8_t allowed_actions = 0;
    uint8_t radius = 0; // metres x 25.5
    uint8_t lock_count = 0;

    cover_record() = default;
    cover_record(const cover_record&) = delete;
    cover_record& operator=(const cover_record&) = delete;
    // A record that goes away empties every link to it.
    ~cover_record() { weak_link::detach(link, link_owner); }

    weak_link* get_weak_link() { return weak_link::acquire(link, link_owner); }
    static cover_record* from_link_field(weak_link** field) { return reinterpret_cast<cover_record*>(field); }

    // One record of the covers file. The id is claimed in the set; a missing (-1) or taken one gets
    // a free id of the set instead while the record keeps the stored id, told once per file
    // (*told). False when the archive failed.
    bool load(archive_stream& ar, cover_id_pool& ids, bool* told) { return io_fields(ar, &ids, told); }
    // The same record written as the covers file stores it.
    bool write(archive_stream& ar) { return io_fields(ar, nullptr, nullptr); }
    float radius_m() const { return float(radius) * 10.0f / 255.0f; }
    // Kept as the byte of min(max(r, 0), 9.999) x 25.5, rounded: every stored byte reads back as it was.
    void set_radius(float r);
    // z the direction, y the world's up made orthogonal, x = y x z, the position.
    void get_transform(matrix& out) const;
    // The unit direction the cover faces, unpacked.
    vec3f facing() const;

    // True when owner holds the cover afterwards (its count grows when it held it already).
    bool lock_owner(const weak_ref& owner);
    // True when owner held it; the last unlock frees it until now + delay (0xFFFFFFFF past 32 bits).
    bool unlock_owner(const weak_ref& owner, uint32_t delay, uint32_t now);

    // The group rule of searches: with a non-empty allow set one of the cover's groups (255: none)
    // must be in it, and neither may be in the forbid set (sets of 256 bits, bit g of word g / 32;
    // null is empty). A cover of no group passes only an empty allow set.
    bool group_filter(const uint32_t* allow, const uint32_t* forbid) const;
    // Free for the entity (null: for nobody): it is the cover's live owner, or the cover has no live
    // owner and engine time now has reached its next lock time.
    bool free_for(const weak_ref* entity, uint32_t now) const;
    // The owner read under the covers lock.
    void copy_owner(weak_ref& out) const;

    // The owner state of saved games, at engine time now.
    void save_owner_state(archive_stream& ar, uint32_t now, const cover_owner_query& q);
    bool load_owner_state(archive_stream& ar, uint32_t now, const cover_owner_query& q);

  private:
    bool io_fields(archive_stream& ar, cover_id_pool* ids, bool* told);
};

// The name of one entry of the covers file's names list: "name" read (or written). False when the
// archive failed.
bool cover_name_load(archive_stream& ar, str_shared& name);

// The cover ids in use: one bit per id (0xFFFF is none), a summary per block of 256 ids that says
// whether the block has a free id, and the block a search for a free id starts at.
class cover_id_pool {
  public:
    cover_id_pool() { clear(); }
    // The id when it is free (taken now), else the first free one (take_first).
    uint16_t claim(uint16_t id);
    // Frees or takes the id; the next search starts at the block after it. True when it was free.
    bool set(uint16_t id, bool free);
    void release(uint16_t id) { set(id, true); }
    // The lowest free id of the first block from the hint on (wrapping) that has one, taken; the
    // hint moves past its block. 0xFFFF when none is left.
    uint16_t take_first();
    // Every id free again, the search from block 0.
    void clear();
    bool taken(uint16_t id) const { return id != 0xFFFF && (bits_[id >> 6] >> (id & 63)) & 1u; }
    uint32_t hint() const { return hint_; }

  private:
    void summarise(uint32_t block);
    uint64_t bits_[1024];
    bool block_free_[256];
    uint32_t hint_ = 0;
};

// Installs the records of the loaded cover data (indexed by cover id); null / 0 takes them down and
// empties every cover link first.
void cover_table_set(cover_record* records, uint32_t count);
// The record of a cover id, null while no cover data is loaded or for an id beyond it.
cover_record* cover_table_find(uint16_t id);
// The record a link names when it names a cover of the loaded table; null for an entity, an
// empty or dead link, and a cover of no table.
cover_record* cover_table_record_of(const weak_ref& link);
// Makes the link name the record (null: no cover): its id, a weak reference to the record, valid
// unless the record's id is none.
void cover_link_bind(ucover_link& link, cover_record* record);

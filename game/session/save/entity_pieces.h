// The entity side of a saved game and the patch base.
//
// A save writes every entity of the level into piece pairs, one pair per 128 table entries, written
// by urgent task-pool jobs: the dynamic piece (section "sub_chunk_dynamic") holds what re-creates
// each entity, the active piece (section "sub_chunk_active") its run-time state. An entity that
// still matches its patch-base recording, is not part of the player's tree and has not lost a
// parent it needs is stored as a reference of 6 bytes (u16 patch id, 0x80000000) or 8 (0xC0000000
// and the id it must get back) and has no active record.
//
// Dynamic payload: a chunked archive whose first chunk holds the entity format version (u16), then
// records of u16 patch id, s32 size and size bytes of spawn record (a negative size is a
// reference). Active payload: records of u16 entity id, u16 patch id, s32 size and the state.
//
// Every size and count is checked against the bytes left; a damaged piece stops its own reading
// with one log line and a false result, and what was read before it stays.
//
// The save runs on the thread that saves the game while the world update is stopped; it fans the
// batches out and runs queued tasks itself until they are done, so it completes without workers.
// Loading and the patcher run on the loading thread, also while the world update is stopped.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/containers/u_vector.h"
#include "core/refs/ref_counted.h"
#include "core/save/save_data.h"
#include "core/storage/storage_data.h"
#include "core/threading/spin_lock.h"

class entity_manager;
class memory_archive;
class memory_reader;
class patch_base;
class taskpool;
class uobject;

constexpr uint32_t entity_batch_size = 128;
constexpr uint32_t piece_ref_any_id = 0x80000000u;
constexpr uint32_t piece_ref_requested_id = 0xC0000000u;

// The counters of the last save, each in a dynamic and an active column. A full record counts as
// failed, a reference as zero; impossible and success stay 0.
struct save_stats {
    uint32_t dynamic_impossible = 0, dynamic_failed = 0, dynamic_success = 0, dynamic_zero = 0,
             dynamic_bytes = 0;
    uint32_t active_impossible = 0, active_failed = 0, active_success = 0, active_zero = 0, active_bytes = 0;

    void add(const save_stats& o);
};

// Every full spawn record of an unpacked dynamic block, read-only: visit gets the entity format
// version, the patch id and the record (entity header, then the configuration); references to the
// patch base are passed over. False when the block is damaged (not logged).
using dynamic_record_visitor = void (*)(void* user, uint16_t version, uint16_t patch, const uint8_t* record,
                                        uint32_t size);
bool visit_dynamic_records(memory_reader& block, dynamic_record_visitor visit, void* user);
// Every state record of an unpacked active block written in full, read-only: visit gets the
// entity's id and its state's bytes; states taken from the patch base are passed over. False when
// the block is damaged (not logged).
using active_record_visitor = void (*)(void* user, uint16_t id, const uint8_t* state, uint32_t size);
bool visit_active_records(memory_reader& block, active_record_visitor visit, void* user);

class level_entity_io {
  public:
    // player: the level's player (null without one); its whole tree is always written in full.
    level_entity_io(entity_manager& entities, taskpool& pool, patch_base& base, const uobject* player)
        : entities_(entities), pool_(pool), base_(base), player_(player) {}
    level_entity_io(const level_entity_io&) = delete;
    level_entity_io& operator=(const level_entity_io&) = delete;

    // Fills pieces (resized to one dynamic and active pair per batch) and the statistics, and logs them.
    // False (logged) when memory ran out; pieces is then empty.
    bool save_entities(u_vector32<save_chunk>& pieces);
    const save_stats& stats() const { return stats_; }

    // The dynamic block: re-creates every stored entity; references are spawned from the patch
    // base (none when their entry is missing). False when a piece was damaged.
    bool load_dynamic_pieces(memory_reader& block) { return read_dynamic(block, true); }
    // The active block: each state to the live entity of its id (records of gone entities are
    // passed over); a negative size takes the patch base's state.
    bool load_active_pieces(memory_reader& block, uint16_t version) {
        return read_active(block, version, true);
    }
    // Both blocks walked without applying anything: false when either is damaged (not logged).
    bool pieces_readable(const storage_data_t* dynamic, const storage_data_t* active);

    // Records every entity that a saved game may restore from level data; returns the number
    // recorded and logs the run.
    uint32_t record_patch_base();

    // Restorable from the patch base: no state, or the "sflags" bit without a requested id.
    static bool patch_restorable(const uobject& e);

  private:
    // One batch: its first table index and the writers it fills (made before it is queued).
    struct batch_job {
        level_entity_io* io = nullptr;
        uint32_t start = 0;
        storage_ref dynamic, active;
        ref_ptr<memory_archive> scratch;
    };
    static void run_batch(void* job);
    bool read_dynamic(memory_reader& block, bool apply);
    bool read_active(memory_reader& block, uint16_t version, bool apply);
    void save_batch(batch_job& job);
    bool written_in_full(uobject& e) const;

    entity_manager& entities_;
    taskpool& pool_;
    patch_base& base_;
    const uobject* player_;
    save_stats stats_;
    spin_lock lock_;
    std::atomic<uint32_t> running_{0};
    u_vector32<ref_ptr<uobject>> table_;
    u_vector32<save_chunk>* pieces_ = nullptr;
    bool out_of_memory_ = false;
};

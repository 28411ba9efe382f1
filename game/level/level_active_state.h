// The level's active state in a saved game ("chunk_level_active"): one record per subsystem that
// keeps run-time state of the level outside its entities, each registered by its owner under a key.
// Records are written in the order of their groups (the level's own records, then the AI groups',
// then the sound manager's), and inside a group in registration order.
//
// Each record travels as its key and its own bytes (an archive of its own), so a reader finds it
// by key and a damaged record is refused alone: the rest of the chunk still reads. A key the reader
// does not know is read past; a registered record the save does not hold keeps its state.
//
// Registration happens at start-up (game thread); saving and loading run on the game thread while
// no entity updates.
#pragma once

#include <cstdint>

#include "core/containers/u_vector.h"

class archive_stream;

class active_state_record {
  public:
    // Whether the record is part of a save made now (some only outside network games).
    virtual bool saved_now() const { return true; }
    // Writes or reads the record by the archive's direction; false when what was read is damaged
    // or cannot be applied.
    virtual bool io_active(archive_stream& ar, uint16_t version) = 0;

  protected:
    ~active_state_record() = default;
};

enum class active_group : uint8_t { level = 0, ai_groups = 1, sound = 2 };

class level_active_records {
  public:
    // After every record of its group and of the groups before it. False when the key is listed
    // already or the list cannot grow; the key must outlive the registration.
    bool add(active_group group, const char* key, active_state_record* record);
    void remove(const active_state_record* record);
    uint32_t size() const { return entries_.size(); }
    const char* key(uint32_t i) const { return i < entries_.size() ? entries_[i].key : nullptr; }
    active_state_record* find(const char* key) const;

    // The records of the group (all groups without one) that are saved now: "records" (u32), then
    // each one's "key" (stringz) and "data" (u8 array, the record's archive).
    void save(archive_stream& ar) const;
    void save_group(archive_stream& ar, active_group group) const;
    // What save wrote, each record by its key; a damaged record is refused with its key in one
    // line. Answers the number refused; a chunk whose framing breaks off counts as one more and
    // ends the read (a save without the chunk has no archive to hand in).
    uint32_t load(archive_stream& ar, uint16_t version) const;
    // The archive flags of a record's own data.
    static const uint8_t record_form;
    // The bytes a reader finds in the data of a record that `write` writes in a record's own form:
    // a record whose older layout was shorter tells the layouts apart by its size. 0 when the
    // scratch copy cannot be made.
    static uint32_t stored_bytes(void (*write)(archive_stream& ar, void* user), void* user);

  private:
    struct entry {
        active_group group;
        const char* key;
        active_state_record* record;
    };
    void save_matching(archive_stream& ar, bool all, active_group group) const;
    u_vector<entry> entries_;
};

// The library's composite entries: a choice among other entries that plays as one name. A
// weighted random set (type 1), a random group whose members the library's mask section gives
// (type 2), a list of speakers with the folders of their recordings (type 3, never played itself),
// a line spoken by whichever speaker of a list speaks (type 4) and a master played with a slave
// beside it (type 5).
//
// The choice state: a handle's 32-bit selection word. A set of N items owns the word's low N bits
// (bit i: item i played in this cycle) and hands the bits above them, shifted down by N, to the
// item it chose, so sets nest; no item plays twice before the others of its cycle did, and the
// last of a cycle never opens the next. Sets of 32 or more items keep no cycle (a choice may repeat).
//
// Threads: built and linked on the loading thread; resolve runs under the manager's play lock
// (a random set's own seed is shared by every handle).
#pragma once

#include <cstdint>

#include "core/containers/u_vector.h"
#include "core/refs/ref_counted.h"
#include "core/strings/str_shared.h"
#include "sound/manager/sound_entry.h"

class archive_stream;

// The no-repeat rule over n items for candidate `pick`: marks the item in *word and answers its
// index; the bits above n are left as they were.
uint32_t sound_cycle_pick(uint32_t* word, uint32_t n, uint32_t pick);

// Entries shared by the composite classes: the selection that resolve runs through them.
class sound_composite : public sound_entry {
  public:
    using sound_entry::sound_entry;
    sound_data_handle* select_data(uint32_t* selection, const str_shared& key,
                                   const str_shared& language) override;
};

class sound_random final : public sound_composite {
  public:
    struct item {
        str_shared handle;
        ref_ptr<sound_entry> target;
        float probability = 0.0f;
        float start = 0.0f;
    };
    sound_random();
    bool load(archive_stream& ar, const str_shared& language) override;
    bool save(archive_stream& ar, const str_shared& language) const override;
    void link(const sound_library_view& library) override;
    void unlink() override;
    sound_entry_plain* resolve(uint32_t* word, const str_shared* voice, const str_shared& language) override;
    sound_random* as_random() override { return this; }

    u_vector<item> items;
    float total_weight = 0.0f;
    uint32_t seed = 0;
};

class sound_group final : public sound_composite {
  public:
    sound_group();
    bool load(archive_stream&, const str_shared&) override { return true; }
    bool save(archive_stream&, const str_shared&) const override { return true; }
    void unlink() override { items.clear(); }
    sound_entry_plain* resolve(uint32_t* word, const str_shared* voice, const str_shared& language) override;
    sound_group* as_group() override { return this; }

    u_vector<ref_ptr<sound_entry>> items;
    uint32_t seed = 0;
};

class voice_list final : public sound_composite {
  public:
    struct voice {
        str_shared name;
        str_shared folder;
    };
    voice_list() : sound_composite(voice_set) {}
    bool load(archive_stream& ar, const str_shared& language) override;
    bool save(archive_stream& ar, const str_shared& language) const override;
    // A list is what lines read their speakers from: it plays nothing itself.
    sound_entry_plain* resolve(uint32_t*, const str_shared*, const str_shared&) override { return nullptr; }
    voice_list* as_voice_list() override { return this; }

    u_vector<voice> items;
};

class voice_line final : public sound_composite {
  public:
    voice_line() : sound_composite(keyed) {}
    bool load(archive_stream& ar, const str_shared& language) override;
    bool save(archive_stream& ar, const str_shared& language) const override;
    void link(const sound_library_view& library) override;
    void unlink() override;
    sound_entry_plain* resolve(uint32_t* word, const str_shared* voice, const str_shared& language) override;
    voice_line* as_voice_line() override { return this; }

    str_shared voice_set_name;
    str_shared brief_name;
    ref_ptr<sound_entry> voices;
    u_vector<ref_ptr<sound_entry>> lines;
};

class sound_master_slave final : public sound_composite {
  public:
    sound_master_slave() : sound_composite(master_slave) {}
    bool load(archive_stream& ar, const str_shared& language) override;
    bool save(archive_stream& ar, const str_shared& language) const override;
    void link(const sound_library_view& library) override;
    void unlink() override;
    sound_entry_plain* resolve(uint32_t* word, const str_shared* voice, const str_shared& language) override;
    sound_master_slave* as_master_slave() override { return this; }
    sound_entry* slave() override { return slave_entry.get(); }
    float slave_volume_factor() const override { return volume_factor; }

    str_shared master;
    str_shared slave_name;
    ref_ptr<sound_entry> master_entry;
    ref_ptr<sound_entry> slave_entry;
    float volume_factor = 1.0f;
};

// A new entry of the record's type (types past 5 are plain): pooled for plain entries; one
// reference for the caller, null when the heap refused it.
sound_entry* sound_entry_create(uint32_t type, sound_entry_pool& pool);

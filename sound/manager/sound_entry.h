// The two layers of the sound library: source type presets (how a kind of sound carries: its bus,
// loudness and distance filters) and sound items (what find_sound finds by name and play plays).
//
// A preset's record holds the values in the order its io states them; bus and spl share one word
// with the one-shot flag. A plain item (type 0) names one sound file and carries its stream facts
// (levels, frames, channels); composite items (types 1 to 5) pick among children, and only their
// place in the item interface lives here. Plain items come from the manager's pool of 64 KB blocks.
//
// The library data must keep "type_preset" within 0 to 42, "bus" within 0 to 11 and
// "nonpos_volume" within 0 to 2; the readers check and mend values past those instead of indexing
// beyond the tables (preset 0 with a line, bus 2, clamped volume), and refuse a channel count other
// than 1 or 2.
//
// Threads: items are built on the loading thread and read by every thread that plays; the pool is
// guarded by its own spin lock.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/containers/u_vector.h"
#include "core/refs/ref_counted.h"
#include "core/strings/str_shared.h"
#include "core/threading/spin_lock.h"
#include "sound/cache/pcm_pages.h"

class archive_stream;
class sound_entry;
class sound_entry_pool;
class sound_entry_plain;
class sound_random;
class sound_group;
class voice_list;
class voice_line;
class sound_master_slave;

// What an entry's link sees of the library: its entries by interned name.
class sound_library_view {
  public:
    // The entry of that name, or null; only the same interned name matches.
    virtual sound_entry* find_entry(const str_shared& name) const = 0;

  protected:
    ~sound_library_view() = default;
};

// The number of source type presets and of mixer buses the library may name.
constexpr uint32_t sound_preset_count = 43;
constexpr uint32_t sound_bus_count = 12;

class sound_source_type_preset {
  public:
    // Name of preset number n ("Default" for a number past the table).
    static const char* name_of(uint32_t n);
    // Reads or writes the record by the archive's direction; a read that meets a bus past 11 logs it
    // and takes bus 2 (effects). False when the archive failed.
    bool io(archive_stream& ar);

    uint32_t bus() const { return (bits >> 9) & 0xF; }
    uint32_t spl() const { return (bits >> 1) & 0xFF; }
    bool oneshot_ignore() const { return (bits & 1) != 0; }
    void set_bus(uint32_t b) { bits = (bits & ~(0xFu << 9)) | ((b & 0xF) << 9); }
    void set_spl(uint32_t s) { bits = (bits & ~(0xFFu << 1)) | ((s & 0xFF) << 1); }
    void set_oneshot_ignore(bool on) { bits = (bits & ~1u) | (on ? 1u : 0u); }

    float lsf_max_distance = 0.0f, lsf_freq = 0.0f, lsf_gain_limit = 0.0f, lsf_slope = 0.0f;
    float hsf_max_distance = 0.0f, hsf_freq = 0.0f, hsf_gain_limit = 0.0f, hsf_slope = 0.0f;
    float max_makeup_gain = 0.0f, reverb_level = 0.0f, echo_level = 0.0f;
    float base_dist = 0.0f;
    float rolloff_factor = 0.0f;
    // bit 0 oneshot_ignore, bits 1 to 8 spl, bits 9 to 12 bus
    uint32_t bits = 0;
};

// What a handle plays: an item's data, made by the item on the first selection and kept by it.
class sound_data_handle {
  public:
    explicit sound_data_handle(sound_entry* item);
    virtual ~sound_data_handle();
    sound_data_handle(const sound_data_handle&) = delete;
    sound_data_handle& operator=(const sound_data_handle&) = delete;

    virtual bool load() { return true; }
    virtual void unload() {}
    // The item's name after its last backslash, or the whole name; empty once the item is gone.
    virtual const char* short_name() const;

    sound_entry* item() const;
    // The plain entry whose file this is (null once it is gone).
    sound_entry_plain* plain() const;
    // The item's stream facts this data describes (null for none).
    const void* data = nullptr;
    uint32_t size = 0;
    // The sound decoded, shared by every channel that plays it.
    pcm_pages pages;

  private:
    weak_ref item_;
};

class sound_entry : public ref_counted {
  public:
    enum type_t : uint32_t {
        plain = 0,
        weighted = 1,
        random = 2,
        voice_set = 3,
        keyed = 4,
        master_slave = 5
    };

    explicit sound_entry(uint32_t type) : type_(uint16_t(type)) {}
    ~sound_entry() override = default;
    // Pooled items go back to their pool, others are deleted.
    void dispose(int flags) override;

    const str_shared& name() const { return name_; }
    uint32_t type() const { return type_; }
    virtual void set_name(const str_shared& n) { name_ = n; }
    // Reads the item's own record; false when the record is damaged or refused.
    virtual bool load(archive_stream& ar, const str_shared& language) = 0;
    // Writes what load reads (a localizable plain item writes its facts under `language`).
    virtual bool save(archive_stream&, const str_shared&) const { return false; }
    // Finds the entries the item names once the whole library is read; unlink lets go of them
    // (the library does before it goes, so that no cycle of counts outlives it).
    virtual void link(const sound_library_view&) {}
    virtual void unlink() {}
    // The plain entry a play takes, reached through any depth of sets: the selection word is read
    // and updated, `voice` names the speaker (null: none). Null when nothing can play.
    virtual sound_entry_plain* resolve(uint32_t*, const str_shared*, const str_shared&) { return as_plain(); }
    // The item a play takes its data from.
    virtual sound_entry* source() { return this; }
    virtual uint32_t channel_count() const { return 0; }
    // The data playing this item would start with: the handle's selection state (composites record
    // what they played), the selection key and the language. Null when nothing can play.
    virtual sound_data_handle* select_data(uint32_t* selection, const str_shared& key,
                                           const str_shared& language) = 0;
    // The type downcast (no run-time type information).
    virtual sound_entry_plain* as_plain() { return nullptr; }
    virtual sound_random* as_random() { return nullptr; }
    virtual sound_group* as_group() { return nullptr; }
    virtual voice_list* as_voice_list() { return nullptr; }
    virtual voice_line* as_voice_line() { return nullptr; }
    virtual sound_master_slave* as_master_slave() { return nullptr; }
    // A master item's slave, started beside it at the factor's volume (null for every other type).
    virtual sound_entry* slave() { return nullptr; }
    virtual float slave_volume_factor() const { return 1.0f; }

  private:
    // Six types fit a half word; the other half holds the effect byte, so the node stays 64 bytes.
    uint16_t type_;

  public:
    // The voice effect the channel runs over a plain item's sound (1, 2, 5, 6, 7; anything else
    // plays it untouched).
    uint8_t effect_kind = 0;
    // The item's record bits (a plain item's flags below); beside the type so that a plain item
    // fills one 64-byte node of the pool.
    uint32_t flags = 0;

  private:
    str_shared name_;

  public:
    // The pool a pooled item returns to (null: deleted).
    sound_entry_pool* pool = nullptr;
};

// Levels, frames and channels of one sound file.
struct sound_stream_facts {
    uint16_t rms_begin = 0;
    uint16_t rms_peak = 0;
    // bits 0 to 28 sample frames, bits 29 and 30 channel count, bit 31
    uint32_t bits = (1u << 29) | (1u << 31);

    uint32_t frames() const { return bits & 0x1FFFFFFF; }
    uint32_t channels() const { return (bits >> 29) & 3; }
    // Reads "rms_peak", "rms_begin", "num_channels", "bytes_total"; frames = bytes / 2 / channels.
    // False (facts left as they were) for a damaged record or a channel count other than 1 or 2.
    bool read(archive_stream& ar);
    // Writes what read reads (tools and tests build records with it).
    bool write(archive_stream& ar) const;
};

class sound_entry_plain final : public sound_entry {
  public:
    sound_entry_plain() : sound_entry(plain) {}
    ~sound_entry_plain() override;

    bool load(archive_stream& ar, const str_shared& language) override;
    bool save(archive_stream& ar, const str_shared& language) const override;
    // A localizable item's record with one "langs" record per language (n of them).
    bool save_localized(archive_stream& ar, const str_shared* languages, const sound_stream_facts* facts,
                        uint32_t n) const;
    sound_entry_plain* resolve(uint32_t*, const str_shared*, const str_shared&) override { return this; }
    // Lets go of the data made for plays (a language switch: the next play takes the new facts).
    void release_data();
    uint32_t channel_count() const override { return facts.channels(); }
    sound_data_handle* select_data(uint32_t* selection, const str_shared& key,
                                   const str_shared& language) override;
    sound_entry_plain* as_plain() override { return this; }

    bool localizable() const { return flags & 1; }
    bool sub_titles() const { return (flags >> 1) & 1; }
    uint32_t spl_override() const { return (flags >> 2) & 0xFF; }
    uint32_t type_preset() const { return (flags >> 10) & 0x3F; }
    bool using_as_looped() const { return (flags >> 16) & 1; }
    uint32_t nonpos_volume_code() const { return (flags >> 17) & 0x7F; }
    float nonpos_volume() const { return float(nonpos_volume_code()) * 2.0f / 126.0f; }
    bool nonpos_hdr() const { return (flags >> 24) & 1; }
    uint32_t sub_radius() const { return flags >> 25; }
    // The loudness the item is heard at: its override, else its preset's (of `presets`, which
    // holds the 43 in number order).
    uint32_t spl(const sound_source_type_preset* presets, uint32_t preset_count) const;
    // Seconds of sound (frames at 44100 Hz).
    float duration() const { return float(facts.frames()) / 44100.0f; }
    sound_data_handle* data_handle() const { return data_.load(std::memory_order_acquire); }

    // The 7-bit code "nonpos_volume" is stored as, for a value of 0 to 2.
    static uint32_t volume_code(float v);

    sound_stream_facts facts;

  private:
    // Made by the first play, on whichever thread plays it, while the sound update's library walk
    // reads it: published whole, and the first of two plays at once keeps its handle.
    std::atomic<sound_data_handle*> data_{nullptr};
};

static_assert(sizeof(sound_entry_plain) <= 64, "a plain item fills one node of the pool");

// The plain items' storage: nodes cut from 64 KB blocks of the engine heap, 1024 to a block, kept
// on a free list under a spin lock. Blocks live until the pool goes; their items must be gone by then.
class sound_entry_pool {
  public:
    static constexpr uint32_t block_bytes = 64 * 1024;
    static constexpr uint32_t nodes_per_block = 1024;
    static constexpr uint32_t node_bytes = block_bytes / nodes_per_block;

    sound_entry_pool() = default;
    ~sound_entry_pool();
    sound_entry_pool(const sound_entry_pool&) = delete;
    sound_entry_pool& operator=(const sound_entry_pool&) = delete;

    // A new plain item with one reference for the caller; null when the heap refused a block.
    sound_entry_plain* create();
    // Destroys a pooled item in place and puts its node at the head of the free list.
    void release(sound_entry* item);
    uint32_t block_count() const { return blocks_.size(); }

  private:
    struct node {
        node* next;
    };
    spin_lock lock_;
    node* free_ = nullptr;
    u_vector<void*> blocks_;
};

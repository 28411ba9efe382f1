// motion: one animation clip of one skeleton, read from its ".m2" file and used in place.
//
// The file is a chain of chunks (u32 id, u32 size, payload), little-endian, read in a fixed order:
// the preamble (id not examined: version, bones CRC, bone count), the header (1), the data block (9),
// then the optional locator names (10), events (7), root path frames (8) and attachment IK rules (6).
// A chunk out of that order is not found; an optional chunk whose size passes the end of the file is
// absent and the reader stands past its header, so the chunks after it are not found either.
//
// The data block holds the tracks (motion_track.h) behind a 32-byte header (track mask, locator
// group count c, root flag r, data size, two reserved words) and an offset table: three entries per
// animated bone in bone order (rotation, translation, third vector), four per locator group (the
// same and a 16-bit track whose first value per key is the parent id), three for the root group when
// r is set. Part of the block is stored byte-reversed (swap_data), as the format always had it.
//
// The loader checks what the readers rely on: the table fits the block, every offset is 4-aligned
// and its track, of a kind 1 to 7, lies inside the block; the locator, event and rule chunks keep
// their counts and strings inside the chunk (otherwise the chunk counts as absent). Development
// messages go to debug_msg.
//
// A motion is immutable after loading; any thread may read it.
#pragma once

#include <cstdint>

#include "animation/data/motion_track.h"
#include "core/containers/u_vector.h"
#include "core/strings/str_shared.h"

class memory_reader;

// Motion flag bits, as the playback and the entity code read them.
enum : uint32_t {
    motion_flag_looped = 0x2,
    motion_flag_replaceable = 0x10, // with 0x20 too: a locked motion
    motion_flag_absolute = 0x20,
    motion_flag_delta = 0x40,
    motion_flag_root = 0x100,
    motion_flag_no_ik_rules = 0x400,
};

struct motion_event {
    float time = 0.0f; // seconds from the start
    str_shared name;
    uint32_t value = 0;
};

struct attachment_ik_rule {
    vec4f vector_a{};
    vec3f vector_b{};
    float window[4] = {}; // start, fully_in, fade_start, end: fractions of the cycle
    float value_d = 1.125f;
    float value_e = 0.156f;
    float value_f = 0.0f;
    str_shared chain;
    uint8_t rule_type = 0;
    uint32_t frame = 0;
    str_shared locator;
    str_shared name_c;
};

struct motion_locator_name {
    str_shared name;
    uint16_t entry; // bits 0-14 the locator group, bit 15 enabled
};

// The data block header as it is in memory.
struct motion_block_header {
    uint32_t track_mask[4];
    uint16_t locator_groups;
    uint16_t root;
    uint32_t data_size;
    uint32_t reserved[2];
};
static_assert(sizeof(motion_block_header) == 32);

class motion {
  public:
    static constexpr float frame_time = 0.03333334f;

    u_vector<motion_locator_name> locator_names; // sorted by name handle
    u_vector<motion_event> events;
    u_vector<attachment_ik_rule> ik_rules;
    uint16_t root_path_frames[4] = {};
    uint32_t bones_crc = 0;
    float speed = 1.0f, accrue = 0.0f, falloff = 0.0f;
    uint16_t phase_start_frame = 0, phase_end_frame = 0;
    uint32_t data_size = 0;
    uint32_t track_mask[4] = {};
    uint32_t bone_mask[4] = {};
    uint32_t frame_count = 0;
    uint16_t flags = 0;
    uint16_t bone_count = 0;
    uint32_t table_size = 0;
    uint8_t* data = nullptr; // the data block, 16-byte aligned
    uint32_t block_size = 0; // bytes of the data block as loaded

    // One file; null for a file that is not a motion (name only for the messages).
    static motion* load(memory_reader& reader, const char* file_name);
    static motion* load(const uint8_t* bytes, uint32_t size, const char* file_name);
    // load, telling debug_msg "![ANI] Invalid motion: %s" when it fails.
    static motion* load_checked(memory_reader& reader, const char* file_name);
    // Frees the motion and nulls the pointer; null does nothing.
    static void release(motion*& m);

    // The locator group of a name (bits 0-14 of its entry) and its enabled flag; 0xFFFF when the
    // motion names no such locator (enabled then untouched).
    uint16_t find_locator(const str_shared& name, bool& enabled) const;
    // Seconds: frame_count / 30 looped, max (frame_count - 1, 1) / 30 otherwise.
    float length() const;
    bool looped() const { return (flags & motion_flag_looped) != 0; }

    const motion_block_header* block() const { return reinterpret_cast<const motion_block_header*>(data); }
    uint32_t locator_group_count() const { return data ? block()->locator_groups : 0; }
    bool has_root_group() const { return data && block()->root != 0; }
    // Tracks by group: entry 0 rotation, 1 translation, 2 third vector (3 the parent track of a
    // locator group); null when the motion has no such group.
    const motion_track* bone_track(uint32_t bone, uint32_t entry) const;
    const motion_track* locator_track(uint32_t group, uint32_t entry) const;
    const motion_track* root_track(uint32_t entry) const;
    // The track of offset table entry i (no bounds beyond the table).
    const motion_track* entry_track(uint32_t i) const;
    // The same when the caller has the table's entry_count() already (walks over many bones).
    const motion_track* entry_track(uint32_t i, uint32_t count) const;
    uint32_t entry_count() const;

    // Reverses the stored parts of a data block of size bytes (stored: the block as in the file,
    // else as in memory, for the writer). False when the block is too small for its header and
    // table or a track to swap reaches past it.
    static bool swap_data(uint8_t* block, uint32_t size, bool stored);

  private:
    motion() = default;
    ~motion() = default;
    bool read_locators(const uint8_t* p, uint32_t n, uint32_t version);
    bool read_events(const uint8_t* p, uint32_t n);
    bool read_ik_rules(const uint8_t* p, uint32_t n, uint32_t version);
    bool check_block() const;
    void compute_data_size();
};

// The root movement of a motion at t seconds, read from its root group (identity without one).
void motion_root_at(const motion& m, float t, quatf& q, vec4f& p);

// The bones CRC every writer of skeletons and motions stores: CRC-32 over each bone's name and its
// parent's name (empty for the root), each followed by a zero byte, in bone order.
uint32_t bones_crc(const char* const* names, const char* const* parents, uint32_t count);

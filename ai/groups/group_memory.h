// group_memory: what the members of one AI group know of other objects, kept together.
//
// A memory record is the knowledge of one object: where it was felt and where it really was, its
// place on the AI map, whether it lived, and when it was first and last perceived and until when
// the knowledge counts. Records live in fixed stores of 32 slots (no allocation while perceiving or
// sharing); the group memory holds six of them, visual, sound and hit records in a first set keyed
// by object and a second set keyed by object or by place. Member masks are positional: bit k is the
// group's member k, and a member that leaves takes its bit out of every mask (higher bits move
// down). The sharing pass hands what one member perceived to the members standing near it, along
// chains of neighbours closer than each kind's distance, once the knowledge is old enough.
//
// Saved times are ages against the clock (see archive_stream's time values); object ids go through
// the entity link services. Store loads are bounded by the bytes left and by the 32 slots.
//
// Threads: every store has its own spin lock, held for a load, a save, a withdrawal or one share
// step, never two at once; sensors on brain workers take the same locks.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/math/vec_types.h"
#include "core/refs/weak_link.h"
#include "core/strings/str_shared.h"
#include "core/threading/spin_lock.h"

class archive_stream;
class ai_group;

// The three quiet NaNs of a position nobody knows.
vec3f unknown_position();

struct memory_info {
    enum : uint8_t { alive_yes = 1, alive_no = 2, alive_unknown = 255 };
    vec3f feel{0.0f, 0.0f, 0.0f};
    vec3f real{0.0f, 0.0f, 0.0f};
    int32_t ground0 = 0, ground1 = 0, ground2 = -1;
    uint8_t position_state = 0; // 0 feel, 1 feel towards real between ground0 and ground1, 2 real
    uint8_t obj_alive = alive_unknown;
    uint16_t obj_reg = 0xFFFF;
    weak_ref obj;
    uint32_t first_time = 0, level_time = 0, valid_time = 0;

    // Positions unknown, no object, no map place; the times stay.
    void reset();
    // The believed position at now.
    vec3f position(uint32_t now) const;
    bool io_info(archive_stream& ar, uint32_t now);
};

struct memory_record : memory_info {
    uint32_t owner_mask = 0; // members that perceived it themselves
    uint32_t squad_mask = 0; // members that know of it
    bool visual_info = false, sound_info = false, hit_info = false;

    void reset_record();
    bool io_record(archive_stream& ar, uint32_t now);
    bool free() const { return obj.empty(); }
};

struct visual_memory_record : memory_record {
    uint32_t los_mask = 0, visible_mask = 0, visible_strict_mask = 0;
    static constexpr uint32_t mask_count = 3;
    uint32_t* perception_masks() { return &los_mask; }
    void reset_slot() {
        reset_record();
        los_mask = visible_mask = visible_strict_mask = 0;
    }
    bool io(archive_stream& ar, uint32_t now);
    // A member's perception of the object: visible renews the knowledge (the object's position and
    // map place from the caller); the three flags set or clear the member's bit in the three masks.
    void update(const weak_ref& object, const vec3f& felt, const vec3f* real_pos, uint32_t valid,
                uint32_t member_bit, bool los, bool visible, bool strict, uint32_t now);
};

struct sound_memory_record : memory_record {
    str_shared debug_info;
    uint8_t type = 0; // 1 disturb, 2 light alert, 3 alert, 4 danger
    uint32_t disturb_mask = 0, light_alert_mask = 0, alert_mask = 0, danger_mask = 0;
    static constexpr uint32_t mask_count = 4;
    uint32_t* perception_masks() { return &disturb_mask; }
    void reset_slot() {
        reset_record();
        debug_info = str_shared();
        type = 0;
        disturb_mask = light_alert_mask = alert_mask = danger_mask = 0;
    }
    bool io(archive_stream& ar, uint32_t now);
};

struct hit_memory_record : memory_record {
    static constexpr uint32_t mask_count = 0;
    uint32_t* perception_masks() { return nullptr; }
    void reset_slot() { reset_record(); }
    bool io(archive_stream& ar, uint32_t now) { return io_record(ar, now); }
};

// Bit k out of the mask, the bits above it one place down.
inline uint32_t mask_without_bit(uint32_t m, uint32_t k) {
    if (k >= 32) return m;
    const uint32_t low = k ? (m & ((1u << k) - 1u)) : 0u;
    const uint32_t high = k >= 31 ? 0u : (m >> (k + 1)) << k;
    return low | high;
}

template <class R> struct memory_store {
    static constexpr uint32_t slots = 32;
    std::atomic<int32_t> lock{0};
    R records[slots];
    uint16_t count = slots;

    memory_store() {
        for (R& r : records)
            r.reset_slot();
    }
    // "_items" then the records; a count above the slots reads the surplus and drops it, and a count
    // the bytes left cannot hold ends the list (the archive failed).
    bool load(archive_stream& ar, uint32_t now);
    void save(archive_stream& ar, uint32_t now);
    void remove_member_bit(uint32_t k);
    // Squad and perception masks back to what their members perceived themselves.
    void withdraw();
    // Records of the chain's members first perceived no later than limit reach the whole chain;
    // with a filter only records the filter passes take part.
    template <class F> void share(uint32_t chain, uint32_t limit, F&& filter);
};

// A member's place in the sharing pass.
struct share_entry {
    uint32_t bit = 0;
    vec3f position{0.0f, 0.0f, 0.0f};
    uint32_t danger_delay = 0, uber_delay = 0, alert_delay = 0;
    uint16_t sector = 0xFFFF;
};

// How far a sound travels between two places (the level's openings); straight when unknown.
class group_path_query {
  public:
    virtual float path_distance(uint16_t sector_a, uint16_t sector_b, const vec3f& a, const vec3f& b,
                                float max_distance, float min_distance) const = 0;

  protected:
    ~group_path_query() = default;
};

// The order the sharing pass walks members in.
inline float member_order_key(const vec3f& p) {
    return 0.5f * p.x + 2.0f * p.y + p.z;
}

class group_memory {
  public:
    group_memory() = default;
    virtual ~group_memory();
    group_memory(const group_memory&) = delete;
    group_memory& operator=(const group_memory&) = delete;

    virtual void set_owner(ai_group* g) { owner_ = g; }
    virtual void clear_owner() { owner_ = nullptr; }
    // An enemy record (the second set's enemy chain shares these); none in the base memory.
    virtual bool classify(const memory_record& r) const {
        (void)r;
        return false;
    }
    ai_group* owner() const { return owner_; }

    memory_store<visual_memory_record> visual1;
    memory_store<sound_memory_record> sound1;
    memory_store<hit_memory_record> hit1;
    memory_store<visual_memory_record> visual2;
    memory_store<sound_memory_record> sound2;
    memory_store<hit_memory_record> hit2;

    void withdraw_shares();
    void share_first_set(uint32_t chain, uint32_t limit);
    void share_second_set(uint32_t chain, uint32_t limit, bool enemies);
    void remove_member_bit(uint32_t k);
    // Every slot of every store free.
    void clear();
    // The sharing pass over the living members (at most 32, any order): d20, d21 and d22 are the
    // ranges of the alert, enemy and first-set kinds; paths null measures straight.
    void share(share_entry* entries, uint32_t n, uint32_t now, float d20, float d21, float d22,
               const group_path_query* paths, uint32_t* path_queries = nullptr);

    bool load_state(archive_stream& ar, uint32_t now);
    void save_state(archive_stream& ar, uint32_t now);

  private:
    ai_group* owner_ = nullptr;
};

// What human NPCs of one group share on top of the plain group: the combat mask rule, the eight
// group cooldowns of their combat actions, the search roles a leading searcher hands its nearby
// helpers, and when the group may start a search at all.
#pragma once

#include <cstdint>

namespace human_group_rules {

// Search roles of the member table.
enum : uint8_t {
    role_none = 0,
    role_leader = 1,
    role_leader_supported = 2,
    role_single_supporter = 4,
    role_first_supporter = 6,
    role_second_supporter = 7,
    role_waiting = 12
};
inline bool is_leading(uint8_t role) {
    return role >= 1 && role <= 3;
}
inline bool is_supporting(uint8_t role) {
    return role >= 4 && role <= 10;
}

// Sets or clears bit i of the combat mask; the unchanged flag survives only when the bit already
// had the asked value.
void set_combat_bit(uint32_t& mask, uint8_t& unchanged, uint32_t i, bool on);
// A dead NPC keeps its bit: the others still count it as gone into combat.
void leave_combat(uint32_t& mask, uint8_t& unchanged, uint32_t i, float health);

// The group cooldown keys of the human class record, index 0 to 6; index 7 has no key of its own
// and copies index 6.
constexpr uint32_t cooldown_count = 8;
extern const char* const cooldown_keys[cooldown_count - 1];
void fill_cooldowns(const uint32_t (&read)[cooldown_count - 1], uint32_t (&out)[cooldown_count]);

struct cooldowns {
    uint32_t due[cooldown_count] = {};
    // False while the cooldown runs or when no member gives a delay (and nothing changes); else it
    // starts again.
    bool try_start(uint32_t i, uint32_t now, bool has_delay, uint32_t delay);
    void start(uint32_t i, uint32_t now, bool has_delay, uint32_t delay);
    void reset(uint32_t i) {
        if (i < cooldown_count) due[i] = 0;
    }
};

// No search starts until five seconds after the group's explosives were safe.
inline bool search_allowed(uint32_t now, uint32_t explosives_safe_time) {
    return now >= explosives_safe_time && now - explosives_safe_time > 4999;
}

// The leader chases a player threat that has moved away from where the group searches.
bool leader_threat_moved(bool threat_is_player, uint8_t role, bool group_threat_valid,
                         const float* group_threat, const float* member_threat);

// One entry of the member table as the supporter assignment sees it.
struct search_member {
    uint8_t role = role_none;
    uint32_t role_time = 0;
    bool member_npc = false, eligible = false;
    float d2_to_leader = 0.0f;
};
// Hands supporting roles to eligible members within 10 m of the leader at index leader; false when
// the leader is only alert.
bool assign_supporters(search_member* members, uint32_t count, uint32_t leader, bool leader_alert,
                       uint32_t now);

} // namespace human_group_rules

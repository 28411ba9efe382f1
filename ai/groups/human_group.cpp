// Human group rules: the combat mask, the cooldowns and the supporting search roles.
#include "ai/groups/human_group.h"

namespace human_group_rules {

void set_combat_bit(uint32_t& mask, uint8_t& unchanged, uint32_t i, bool on) {
    // Shifting a 32-bit value by 32 or more is undefined, so such an index changes nothing.
    if (i >= 32) return;
    const uint32_t bit = 1u << i;
    const bool was = (mask & bit) != 0;
    if (on)
        mask |= bit;
    else
        mask &= ~bit;
    // Once the flag is 0 it stays 0 here, so it can cover several calls: one real change among
    // them is enough to clear it.
    if (unchanged) unchanged = was == on ? 1 : 0;
}

void leave_combat(uint32_t& mask, uint8_t& unchanged, uint32_t i, float health) {
    if (health > 0.0f) set_combat_bit(mask, unchanged, i, false);
}

const char* const cooldown_keys[cooldown_count - 1] = {
    "ca_def_group_cooldown",           "ca_scared_to_cover_group_cooldown", "ca_ambush_cover_group_cooldown",
    "ca_dodging_group_cooldown",       "ca_somersault_group_cooldown",      "ca_ambush_group_cooldown",
    "ca_weapon_change_group_cooldown",
};

void fill_cooldowns(const uint32_t (&read)[cooldown_count - 1], uint32_t (&out)[cooldown_count]) {
    for (uint32_t i = 0; i + 1 < cooldown_count; ++i)
        out[i] = read[i];
    out[cooldown_count - 1] = read[cooldown_count - 2];
}

namespace {
// Stops at the largest value instead of wrapping. 0xFFFFFFF0 plus 0x20 would wrap to 0x10, a due
// time long past, and the cooldown would end at once.
uint32_t capped_add(uint32_t a, uint32_t b) {
    return b > 0xFFFFFFFFu - a ? 0xFFFFFFFFu : a + b;
}
} // namespace

bool cooldowns::try_start(uint32_t i, uint32_t now, bool has_delay, uint32_t delay) {
    if (i >= cooldown_count || now < due[i] || !has_delay) return false;
    due[i] = capped_add(now, delay);
    return true;
}

// Unlike try_start, this replaces a cooldown that is still running, which may lengthen or shorten
// it.
void cooldowns::start(uint32_t i, uint32_t now, bool has_delay, uint32_t delay) {
    if (i < cooldown_count && has_delay) due[i] = capped_add(now, delay);
}

bool leader_threat_moved(bool threat_is_player, uint8_t role, bool group_threat_valid,
                         const float* group_threat, const float* member_threat) {
    if (!threat_is_player || !is_leading(role) || !group_threat_valid) return false;
    const float dx = member_threat[0] - group_threat[0], dy = member_threat[1] - group_threat[1],
                dz = member_threat[2] - group_threat[2];
    // Compares squares, so the threat must be more than 2 units away; exactly 2 does not count.
    return dx * dx + dy * dy + dz * dz > 4.0f;
}

bool assign_supporters(search_member* members, uint32_t count, uint32_t leader, bool leader_alert,
                       uint32_t now) {
    if (leader >= count || leader_alert) return false;
    uint32_t supporters = 0;
    for (uint32_t i = 0; i < count; ++i)
        if (is_supporting(members[i].role)) ++supporters;
    if (supporters > 1) return true;
    uint32_t picked[2] = {}, k = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const search_member& m = members[i];
        // Members already leading or supporting (roles 1 to 10) are passed over; those without a
        // role and those from 11 up can be picked.
        if (i == leader || !(m.role == role_none || m.role >= 11)) continue;
        // The distance is squared, and the negated test also rejects a NaN.
        if (!m.member_npc || !m.eligible || !(m.d2_to_leader < 100.0f)) continue;
        // The first two candidates in table order are taken, not the nearest, while k goes on
        // counting them all.
        if (k < 2) picked[k] = i;
        ++k;
    }
    auto give = [&](uint32_t i, uint8_t role) {
        members[i].role = role;
        members[i].role_time = now;
    };
    // At most one supporter exists here, so 2 - supporters is 1 or 2 and cannot wrap. A lone
    // candidate with no supporter present forms a pair with the leader, whose role changes too.
    // With one supporter present, a single candidate is enough and picked[1] is not used.
    if (k == 1 && supporters == 0) {
        give(picked[0], role_single_supporter);
        give(leader, role_leader_supported);
    } else if (k >= 2 - supporters && k > 0) {
        give(picked[0], role_first_supporter);
        if (supporters == 0) give(picked[1], role_second_supporter);
    }
    return true;
}

} // namespace human_group_rules

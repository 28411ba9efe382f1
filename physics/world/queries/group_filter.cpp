/*
 * Decides from two shapes' filter data whether the SDK drops the pair, only reports it or resolves
 * contacts, and answers the same group question for entities. The shader goes from cheap table
 * lookups to object kinds, and the first rule that applies settles the pair. group_collides finds
 * an entity's group, falling back on default_group, and reads the compiled group table, whereas
 * the shader prefers the copy in its constant block. A changed table must therefore reach both.
 */
#include "physics/world/queries/group_filter.h"

#include "physics/world/physics_services.h"

// clang-format off
const uint8_t collision_group_table[collision_group_count * collision_group_count] = {
    0, 1, 0, 1, 0, 0, 1, 1, 1, 1, 0, 0, 0, 0, 0, 1, 1, 0,
    1, 1, 0, 1, 0, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 1, 1, 1,
    0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    1, 1, 0, 1, 0, 1, 0, 1, 1, 0, 0, 0, 0, 0, 0, 1, 1, 1,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 1, 0, 1, 0, 0, 1, 1, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0,
    1, 1, 1, 0, 0, 1, 1, 1, 0, 0, 1, 1, 0, 0, 0, 1, 1, 0,
    1, 1, 0, 1, 0, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 1, 1, 0,
    1, 1, 0, 1, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 1, 0,
    1, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 1, 1,
    0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1,
    0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    1, 1, 0, 1, 0, 0, 1, 1, 1, 1, 0, 0, 0, 1, 0, 1, 0, 1,
    1, 1, 0, 1, 0, 0, 1, 1, 1, 1, 0, 0, 0, 1, 0, 0, 0, 1,
    0, 1, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 1, 0, 0, 1, 1, 0,
};

// Indexed by the sub-groups of both shapes. The shader looks up one order only, so this table and
// the group table must stay symmetric, or the result would depend on which shape comes first.
const uint8_t collision_subgroup_table[collision_subgroup_count * collision_subgroup_count] = {
    1, 0, 0, 1, 1, 0, 1, 1,
    0, 0, 1, 1, 0, 0, 0, 0,
    0, 1, 0, 0, 1, 1, 0, 0,
    1, 1, 0, 0, 1, 1, 0, 0,
    1, 0, 1, 1, 0, 0, 0, 0,
    0, 0, 1, 1, 0, 0, 0, 0,
    1, 0, 0, 0, 0, 0, 1, 1,
    1, 0, 0, 0, 0, 0, 1, 0,
};
// clang-format on

namespace {

// A word0 of 0x43 holds group 3 here and sub-group 2 in the next five bits.
uint32_t group_of(const px::filter_data& d) {
    return d.word0 & 0x1F;
}
uint32_t subgroup_of(const px::filter_data& d) {
    return (d.word0 >> 5) & 0x1F;
}

// Out-of-range groups (the five bits reach 31) collide with nothing.
uint8_t table_entry(const uint8_t* table, uint32_t size, uint32_t row, uint32_t column) {
    if (row >= size || column >= size) return 0;
    return table[row * size + column];
}

} // namespace

uint16_t collision_filter_shader(uint32_t attributes0, px::filter_data data0, uint32_t attributes1,
                                 px::filter_data data1, uint32_t& pair_flags, const void* constant_block,
                                 uint32_t constant_block_size) {
    pair_flags = 0;
    // The size alone decides: a block shorter than the table, or none at all, falls back on the
    // compiled table.
    const uint8_t* groups = constant_block_size >= sizeof(collision_group_table)
                                ? static_cast<const uint8_t*>(constant_block)
                                : collision_group_table;
    const uint32_t g0 = group_of(data0), g1 = group_of(data1);
    if (!table_entry(groups, collision_group_count, g0, g1)) return px::filter_suppress;
    // Set identifiers matter only inside one group; shapes of different groups ignore word 1.
    if (g0 == g1 && data0.word1 != data1.word1) return px::filter_suppress;
    const uint32_t s0 = subgroup_of(data0), s1 = subgroup_of(data1);
    if (!table_entry(collision_subgroup_table, collision_subgroup_count, s0, s1)) return px::filter_suppress;
    // Object types ordered after rigid dynamic get plain contacts, before the trigger and
    // kinematic rules are consulted.
    if (px::filter_object_type(attributes0) > px::filter_object_rigid_dynamic ||
        px::filter_object_type(attributes1) > px::filter_object_rigid_dynamic) {
        pair_flags = px::pair_contact_default;
        return px::filter_default;
    }
    // Triggers come after the table tests, so a trigger reports nothing for groups that do not
    // collide.
    if (px::filter_object_is_trigger(attributes0) || px::filter_object_is_trigger(attributes1)) {
        pair_flags = px::pair_trigger_default;
        return px::filter_default;
    }
    // Two kinematic bodies are reported only when both sub-groups lie in 1 to 3, and then with
    // notifications alone, without the default contact flags.
    if (px::filter_object_is_kinematic(attributes0) && px::filter_object_is_kinematic(attributes1)) {
        if (s0 < 1 || s0 > 3 || s1 < 1 || s1 > 3) return px::filter_suppress;
        pair_flags = px::pair_notify_touch_found | px::pair_notify_contact_points;
        return px::filter_default;
    }
    pair_flags = px::pair_contact_default;
    // One shape asking for continuous collision (bit 10) is enough for the pair.
    if ((data0.word0 | data1.word0) & 0x400) pair_flags |= px::pair_detect_ccd_contact;
    pair_flags |= px::pair_notify_touch_found | px::pair_notify_contact_points;
    return px::filter_default;
}

uint16_t default_group(const physics_owner* owner, const physics_services& services) {
    if (!owner || !owner->is_player()) return entity_default_group;
    const physics_owner* player = services.level_player();
    return player && player == owner ? player_group : entity_default_group;
}

// A missing owner, or one that in_group_zero accepts, counts as group 0. A stored group of 0xFFFF
// means none is set and takes the default. Groups of 18 and above yield 0.
uint8_t group_collides(uint16_t group, const physics_owner* owner, const void* argument,
                       const physics_services& services) {
    uint16_t theirs = 0;
    if (owner && !owner->in_group_zero(group, argument)) {
        theirs = owner->physics_group();
        if (theirs == 0xFFFF) theirs = default_group(owner, services);
    }
    return table_entry(collision_group_table, collision_group_count, group, theirs);
}

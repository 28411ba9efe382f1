// The collision group filter: which pairs of shapes collide, which only report, which ignore each
// other. Filter data word 0 holds the group (bits 0-4), the sub-group (bits 5-9) and the
// continuous-collision request (bit 10); word 1 is a set identifier that separates shapes of one
// group. The 18 x 18 group table travels as the shader's constant block; the 8 x 8 sub-group table
// is compiled in.
//
// Threads: the shader runs on whichever thread simulates and reads only its arguments and the two
// constant tables.
#pragma once

#include <cstdint>

#include "platform/physics_sdk/px_sdk.h"

class physics_owner;
class physics_services;

constexpr uint32_t collision_group_count = 18;
constexpr uint32_t collision_subgroup_count = 8;
constexpr uint16_t player_group = 9;
constexpr uint16_t entity_default_group = 3;

// The group table, row-major (324 bytes).
extern const uint8_t collision_group_table[collision_group_count * collision_group_count];
extern const uint8_t collision_subgroup_table[collision_subgroup_count * collision_subgroup_count];

uint16_t collision_filter_shader(uint32_t attributes0, px::filter_data data0, uint32_t attributes1,
                                 px::filter_data data1, uint32_t& pair_flags, const void* constant_block,
                                 uint32_t constant_block_size);

// The group of an entity without a physics shell: the level's player's 9, everyone else's 3.
uint16_t default_group(const physics_owner* owner, const physics_services& services);
// The group-table entry for `group` against the entity's group.
uint8_t group_collides(uint16_t group, const physics_owner* owner, const void* argument,
                       const physics_services& services);

// sound_event: one sound non-player characters may hear. The sound manager posts one for each
// playing sound that carries a source record (at its start and again each time the record's interval
// passes) and hands the list to the level once per game update; the level adds its own (bullets
// passing by) and works out who hears them.
#pragma once

#include <cstdint>

#include "core/math/vec_types.h"
#include "core/refs/ref_counted.h"

struct sound_event {
    // The sound's source record (counted); kind is its hearing kind (low 15 bits).
    ref_ptr<ref_counted> source;
    uint16_t kind = 0;
    // The segment the sound covers (a == b for a point sound).
    vec3f a{0, 0, 0}, b{0, 0, 0};
    float level = 0;
    // Game-clock milliseconds: due from start_time, over at end_time.
    int32_t start_time = 0, end_time = 0;
    uint16_t sector = 0xFFFF;
    // Heard from the viewed player's sector instead.
    uint8_t listener = 0;
    // Played to follow an entity: hearers take its source's place now, and nothing once it is gone.
    uint8_t follows = 0;
};

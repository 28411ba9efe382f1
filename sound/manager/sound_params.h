// sound_params: one request to play a sound, built on the stack by whoever plays it and handed to
// the sound manager. Flag 0x800 says the position is given, 0x100 that the sector is; the option,
// value, index, tag and the low flag bits are the manager's to read.
#pragma once

#include <cstdint>

#include "core/math/vec_types.h"
#include "core/strings/str_shared.h"

class ref_counted;

struct sound_params {
    static constexpr uint32_t flag_position = 0x800;
    static constexpr uint32_t flag_sector = 0x100;
    // Runs on the game clock (stops while the game is paused); other sounds run on real time.
    static constexpr uint32_t flag_game_clock = 0x4;
    // Plays at the listener, not in the world.
    static constexpr uint32_t flag_non_positional = 0x2;
    // Heard by the AI at the listener, wherever the sound plays.
    static constexpr uint32_t flag_events_at_listener = 0x200;
    // Plays on through sound_manager::stop_all.
    static constexpr uint32_t flag_survives_stop_all = 0x400;

    uint32_t flags = 0;
    float volume = 1.0f;
    int32_t option = 0;
    int32_t value = 0;
    uint32_t reserved = 0;
    int32_t index = -1;
    void* pointer = nullptr;
    str_shared name; // the model name of the entity that plays it
    vec3f position{0.0f, 0.0f, 0.0f};
    const ref_counted* entity = nullptr; // the entity the position belongs to, when given with it
    uint16_t sector = 0;
    int16_t tag = 255;
    float fade_in = 0.0f;         // seconds to full volume
    uint64_t start_offset_us = 0; // where in the sound playing begins
    uint64_t end_offset_us = 0;   // where it ends; 0 for the sound's own end
    uint32_t delay_ms = 0;        // before playing begins
    float factor = 0.0f;          // the scripts' factor, the manager's to read
    // The mixer bus (0 master, 1 music, 2 effects, 3 dialogs, ...); 255 the sound's preset's.
    static constexpr uint8_t bus_of_preset = 255;
    uint8_t bus = bus_of_preset;
    uint8_t owner_flag = 0; // the owning entity's byte, handed on to the manager
    float priority = 1.0f;
    // Library plays: the plain item whose data plays instead of the bound item's choice (empty:
    // none), and the key voice sets choose their child by.
    str_shared override_item;
    str_shared key;
};

// The player map's transitions: for each of 6 states and 7 events, the animation to play (low byte)
// and the state that follows (high byte). 27 in both bytes: the event does nothing in that state.
#pragma once

#include <cstdint>

constexpr uint32_t player_map_states = 6;
constexpr uint32_t player_map_events = 7;
constexpr uint16_t player_map_no_change = 27 | (27 << 8);

extern const uint16_t player_map_transitions[player_map_states][player_map_events];

inline uint8_t player_map_animation(uint16_t cell) {
    return uint8_t(cell & 0xFF);
}
inline uint8_t player_map_next_state(uint16_t cell) {
    return uint8_t(cell >> 8);
}

/*
 * Spells the map's behaviour out as data: one array read by state and event replaces branching
 * code.
 */
#include "game/devices/player_map_table.h"

namespace {
// cell(12, 2) is 12 | 2 << 8 = 524, which the header's two readers split back into animation 12
// and state 2.
constexpr uint16_t cell(uint8_t animation, uint8_t next) {
    return uint16_t(animation | (next << 8));
}
// To be tested for before a cell is split: taken as a state, its 27 would index past the table's 6
// rows.
constexpr uint16_t no = player_map_no_change;
} // namespace

// clang-format off
const uint16_t player_map_transitions[player_map_states][player_map_events] = {
    {cell(7, 1),  no,          no,          no,          no,          no,          cell(0, 0)},
    {cell(8, 0),  cell(12, 2), no,          cell(14, 3), no,          no,          cell(0, 0)},
    {cell(9, 0),  no,          cell(13, 1), cell(16, 4), no,          cell(20, 5), cell(0, 0)},
    {cell(10, 0), cell(18, 4), no,          no,          cell(15, 1), no,          cell(0, 0)},
    {cell(11, 0), no,          cell(19, 3), no,          cell(17, 2), cell(21, 5), cell(0, 0)},
    {no,          no,          cell(22, 2), no,          cell(23, 4), no,          cell(0, 0)},
};
// clang-format on

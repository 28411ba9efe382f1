// client_state: what the host's brain tells a client about its NPC in two words. w0: bits 0-4
// the current task's place in the list (31 none), 5-12 and 26-31 the task's own, 13-20 the
// current part's id, 21-25 the action counter. w1: bits 0-1 the movement type (0 walk, 2 cover
// jump, 3 none), 2-6 the jump counter, 7 and 8 the jump's or the action's flags (8 the special
// mode with an enemy), 9 the value is the enemy's id, 10-11 the mental state (0, 1 alert, 2 uber
// alert, 3 danger), 16-31 the value: the jump's move link, the enemy or the action's index.
#pragma once

#include <cstdint>

struct client_state {
    uint32_t w0 = 0, w1 = 0;

    static uint32_t bits(uint32_t w, uint32_t at, uint32_t n) { return (w >> at) & ((1u << n) - 1u); }
    static void put(uint32_t& w, uint32_t at, uint32_t n, uint32_t v) {
        const uint32_t m = ((1u << n) - 1u) << at;
        w = (w & ~m) | ((v << at) & m);
    }
    uint32_t task() const { return bits(w0, 0, 5); }
    uint8_t part() const { return uint8_t(bits(w0, 13, 8)); }
    uint8_t action_counter() const { return uint8_t(bits(w0, 21, 5)); }
    uint8_t movement_type() const { return uint8_t(bits(w1, 0, 2)); }
    uint8_t jump_counter() const { return uint8_t(bits(w1, 2, 5)); }
    bool flag7() const { return bits(w1, 7, 1) != 0; }
    bool flag8() const { return bits(w1, 8, 1) != 0; }
    bool has_enemy() const { return bits(w1, 9, 1) != 0; }
    uint8_t mental_code() const { return uint8_t(bits(w1, 10, 2)); }
    uint16_t value() const { return uint16_t(w1 >> 16); }
    // The mental state a code stands for and the code of a state.
    static uint8_t mental_of(uint8_t code) { return code == 3 ? 50 : code == 2 ? 40 : code == 1 ? 30 : 0; }
    static uint8_t code_of(uint8_t mental) {
        return mental == 50 ? 3 : mental == 40 ? 2 : mental == 30 ? 1 : 0;
    }
};

/*
 * Picks one index out of n by one of four rules, and stores the weights and switches those rules
 * read. The functions keep no state between calls: seed, mask and current position belong to the
 * caller and change through references. A picker that returns bool answers false when nothing can
 * be chosen, and the caller decides what follows.
 */
#include "vs/blocks/logic/logic_choice.h"

#include <cstdio>

#include "core/archive/archive_io.h"
#include "core/math/engine_random.h"
#include "vs/u_vs_core/pin_list.h"

namespace logic_choice {

uint32_t uniform(uint32_t& seed, uint32_t& used_mask, uint32_t n) {
    uint32_t r = engine_random_step(seed);
    r = (r | (r >> 8)) % n;
    if (n < 32) return pick_fresh_index(used_mask, r, n);
    // Past the mask's 31 outputs the mask holds the last output plus one (0 for none): the pick
    // skips over it, so the same output never comes twice running.
    if (used_mask != 0 && used_mask <= n) {
        const uint32_t last = used_mask - 1;
        // Draws from one index fewer and steps over the last: with n 40 and last 5, a 5 becomes 6
        // and a 39 becomes 0.
        r %= n - 1;
        if (r >= last) ++r;
    }
    used_mask = r + 1;
    return r;
}

bool by_probability(const float* probability, uint32_t count, uint32_t n, uint32_t& seed, uint32_t& index) {
    uint32_t picked = 0;
    float sum = 0.0f;
    // The step's 15 bits scaled to about 0..1.
    const float k = float(0x8001) * 0x1p-30f;
    for (uint32_t i = 0; i < count; ++i) {
        const float p = probability[i];
        const float u = float(engine_random_step(seed)) * k;
        sum += p;
        // With weights 1 and 3 the second takes over when 3 >= u * 4, about three quarters of the
        // draws.
        if (p >= u * sum) picked = i;
    }
    if (sum < 1e-7f || picked >= n) return false;
    index = picked;
    return true;
}

bool weighted(const uint8_t* weight, const uint8_t* on, uint32_t n, uint32_t& index) {
    bool found = false;
    uint32_t sum = 0;
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t w = weight[i];
        if (!on[i] || w == 0) continue;
        sum += w;
        if (!found) {
            index = i;
            found = true;
        } else if (engine_random_step() % sum < w) {
            index = i;
        }
    }
    return found;
}

bool in_turn(uint8_t& current, uint32_t n, uint8_t type, uint32_t& index, bool peek) {
    // With n 3 the indices run 0, 1, 2, then 0 again for type 1, 2 again for types above 1, and
    // none for type 0.
    index = current;
    if (current >= n) return false;
    if (peek) return true;
    if (uint32_t(current) + 1 < n)
        ++current;
    else if (type == 0)
        current = exhausted;
    else if (type == 1)
        current = 0;
    return true;
}

void io_probability(archive_stream& ar, uint32_t i, float* probability) {
    char key[16];
    std::snprintf(key, sizeof key, "prob%u", i);
    float dropped = 0.0f;
    io(ar, key, probability ? *probability : dropped);
}

void io_state(archive_stream& ar, uint16_t version, uint32_t i, uint8_t* on, uint8_t* weight) {
    char on_key[16], weight_key[16];
    std::snprintf(on_key, sizeof on_key, "on_%u", i);
    std::snprintf(weight_key, sizeof weight_key, "wgt_%u", i);
    bool is_on = on && *on != 0;
    uint8_t w = weight ? *weight : 1;
    io(ar, on_key, is_on);
    // Version 1 data has no weight, so w keeps the value it came with.
    if (version > 1) io(ar, weight_key, w);
    if (on && !ar.is_writer()) {
        *on = is_on ? 1 : 0;
        *weight = w;
    }
}

} // namespace logic_choice

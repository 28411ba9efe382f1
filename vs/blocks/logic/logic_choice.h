// How the choosing blocks choose, for the fixed-size classes and those of any size alike: the
// uniform pick without repeats, the draw by probabilities, the weighted pick among states on, the
// step in turn, and the keys their weights and states are stored under.
#pragma once

#include <cstdint>

class archive_stream;

namespace logic_choice {

// Uniform, each output once per cycle (n below 32) or never twice running; n is at least 1.
uint32_t uniform(uint32_t& seed, uint32_t& used_mask, uint32_t n);

// One draw per probability, the later ones winning by their share of the sum so far; false
// without any weight (the caller picks uniformly then).
bool by_probability(const float* probability, uint32_t count, uint32_t n, uint32_t& seed, uint32_t& index);

// Among the states on with a weight, each by its share; false when none is.
bool weighted(const uint8_t* weight, const uint8_t* on, uint32_t n, uint32_t& index);

// The output in turn: after the last by type, 0 none until reset, 1 the first again, any other the
// last again. A peek answers without advancing.
constexpr uint8_t exhausted = 255;
bool in_turn(uint8_t& current, uint32_t n, uint8_t type, uint32_t& index, bool peek);

// "probN" (fp32); a null probability reads one into nothing.
void io_probability(archive_stream& ar, uint32_t i, float* probability);
// "on_N" (bool) and, past format version 1, "wgt_N" (u8); null on and weight read a state into
// nothing and write one on with weight 1.
void io_state(archive_stream& ar, uint16_t version, uint32_t i, uint8_t* on, uint8_t* weight);

} // namespace logic_choice

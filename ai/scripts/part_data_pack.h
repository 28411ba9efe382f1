// Three small numbers in one part value, as three decimal groups aaabbbccc. Real numbers become
// floor((v + 10) x 50) in single precision (steps of 0.02 from -10, read back as g x 0.02 - 10);
// whole numbers take the first two values rounded down and the third as it is. Every group is cut
// to 999; there is no lower cut, so a group below zero is packed as it is.
#pragma once

#include <cstdint>

uint32_t part_data_pack_floats(float a, float b, float c);
// part_data_pack_floats(a, 1, 1).
uint32_t part_data_pack_float1(float a);
// Writes the three values; returns the third.
float part_data_unpack_floats(uint32_t word, float& a, float& b, float& c);
uint32_t part_data_pack3(float a, float b, int32_t c);
// The first two groups and the low byte of the third.
void part_data_unpack3(uint32_t word, int32_t& a, int32_t& b, uint8_t& c);

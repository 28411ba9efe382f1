/*
 * Packs three numbers into one decimal word and takes them apart again; the packers cut each group
 * before join, and the unpackers share split.
 */
#include "ai/scripts/part_data_pack.h"

#include <cmath>

namespace {

int32_t cut(int32_t g) {
    return g < 999 ? g : 999;
}

int32_t real_group(float v) {
    // Single precision throughout: -0.1 lands on 494, as the builders' constants expect.
    const float g = std::floor((v + 10.0f) * 50.0f);
    return cut(int32_t(g));
}

// Three groups of 999 give 999999999, which fits 32 bits. part_data_pack_float1(-0.1) joins 494,
// 550 and 550 into 494550550.
uint32_t join(int32_t a, int32_t b, int32_t c) {
    return uint32_t(a) * 1000000u + uint32_t(b) * 1000u + uint32_t(c);
}

void split(uint32_t word, int32_t& a, int32_t& b, int32_t& c) {
    a = int32_t(word / 1000000u);
    const uint32_t r = word - uint32_t(a) * 1000000u;
    b = int32_t(r / 1000u);
    c = int32_t(r - uint32_t(b) * 1000u);
}

} // namespace

uint32_t part_data_pack_floats(float a, float b, float c) {
    return join(real_group(a), real_group(b), real_group(c));
}

uint32_t part_data_pack_float1(float a) {
    return part_data_pack_floats(a, 1.0f, 1.0f);
}

float part_data_unpack_floats(uint32_t word, float& a, float& b, float& c) {
    int32_t ga = 0, gb = 0, gc = 0;
    split(word, ga, gb, gc);
    // Gives the lower edge of the packed step, not the original number: -0.1 went in as 494 and
    // comes back as about -0.12.
    a = float(ga) * 0.02f - 10.0f;
    b = float(gb) * 0.02f - 10.0f;
    c = float(gc) * 0.02f - 10.0f;
    return c;
}

uint32_t part_data_pack3(float a, float b, int32_t c) {
    return join(cut(int32_t(std::floor(a))), cut(int32_t(std::floor(b))), cut(c));
}

void part_data_unpack3(uint32_t word, int32_t& a, int32_t& b, uint8_t& c) {
    int32_t gc = 0;
    split(word, a, b, gc);
    // Only the low byte survives: a third group of 300 reads back as 44.
    c = uint8_t(gc & 0xFF);
}

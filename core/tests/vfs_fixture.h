// Packed content fixtures for the file system tests: a private temp folder and sample bytes.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "testing/temp_folder.h"
#include "tools/vfxpack/vfx_writer.h"

namespace vfs_fixture {

// Content roots are given with a slash at the end: temp_folder::root().
using test_support::temp_folder;

// Compressible text with some noise, different per seed.
inline vfx::bytes sample(size_t n, uint32_t seed) {
    static const char* words[] = {"content\\scripts\\", "weapon", "npc_human", "0.250000", "visual", "\r\n"};
    std::mt19937 rng(seed);
    vfx::bytes v;
    v.reserve(n);
    while (v.size() < n) {
        if (rng() % 5 == 0) {
            v.push_back(uint8_t(rng()));
        } else {
            for (const char* w = words[rng() % 6]; *w && v.size() < n; ++w)
                v.push_back(uint8_t(*w));
        }
    }
    return v;
}

inline vfx::bytes noise(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    vfx::bytes v(n);
    for (auto& b : v)
        b = uint8_t(rng());
    return v;
}

inline vfx::bytes text(const std::string& s) {
    return vfx::bytes(s.begin(), s.end());
}

} // namespace vfs_fixture

// Packed content fixtures for the file system tests: a private temp folder and sample bytes.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "tools/vfxpack/vfx_writer.h"

namespace vfs_fixture {

class temp_folder {
  public:
    temp_folder() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "orvel-vfs-XXXXXX").string();
        if (mkdtemp(tmpl.data())) path = tmpl + "/";
    }
    ~temp_folder() {
        if (!path.empty()) std::filesystem::remove_all(path);
    }
    temp_folder(const temp_folder&) = delete;
    temp_folder& operator=(const temp_folder&) = delete;

    bool write(const std::string& name, const vfx::bytes& data) const {
        return vfx::write_host_file(path + name, data, nullptr);
    }
    std::string path; // ends in a slash: a content root
};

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

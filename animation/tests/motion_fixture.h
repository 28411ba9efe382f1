// Test fixtures of motion folders: ".m2" bytes for a skeleton and a packed tree holding them.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "animation/data/motion_writer.h"
#include "core/vfs/vfs.h"
#include "testing/temp_folder.h"
#include "tools/vfxpack/vfx_writer.h"

#include <gtest/gtest.h>

namespace motion_fixture {

using test_support::temp_folder;

constexpr uint32_t crc_a = 0x1234ABCDu;

inline vfx::bytes m2(uint16_t bones, uint32_t crc) {
    motion_desc d;
    d.bone_count = bones;
    d.bones_crc = crc;
    d.frame_count = 2;
    u_vector32<uint8_t> f;
    EXPECT_TRUE(motion_write(d, f));
    return vfx::bytes(f.data(), f.data() + f.size());
}

// A packed tree of motion files: (path below content\motions\, bytes).
class motion_tree {
  public:
    explicit motion_tree(const std::vector<std::pair<std::string, vfx::bytes>>& files) {
        vfx::content_tree t;
        // Something outside the motion folders, so that an empty tree still mounts.
        EXPECT_TRUE(t.add_file("content\\readme.txt", vfx::bytes{'x'}, nullptr));
        for (const auto& [path, bytes] : files)
            EXPECT_TRUE(t.add_file("content\\motions\\" + path, bytes, nullptr)) << path;
        vfx::tree_options o;
        o.config_records = false;
        std::string error;
        EXPECT_TRUE(t.write(dir.root(), o, &error)) << error;
        fs = std::make_unique<vfs>(dir.root().c_str());
    }
    temp_folder dir;
    std::unique_ptr<vfs> fs;
};

inline std::vector<std::pair<std::string, vfx::bytes>>
files(const std::string& folder, std::vector<std::string> names, uint16_t bones = 3, uint32_t crc = crc_a) {
    std::vector<std::pair<std::string, vfx::bytes>> out;
    for (const std::string& n : names)
        out.emplace_back(folder + "\\" + n + ".m2", m2(bones, crc));
    return out;
}

inline std::vector<std::pair<std::string, vfx::bytes>>
operator+(std::vector<std::pair<std::string, vfx::bytes>> a,
          const std::vector<std::pair<std::string, vfx::bytes>>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

} // namespace motion_fixture

// Test fixtures of models: skeleton and ".model" bytes, and a packed tree (with its config.bin)
// that a resource manager reads from.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "animation/data/hit_preset.h"
#include "animation/data/model_writer.h"
#include "animation/data/motion_writer.h"
#include "animation/resources/anim_resource_manager.h"
#include "animation/skeleton/skeleton_file.h"
#include "core/archive/archive_io.h"
#include "core/files/memory_reader.h"
#include "core/vfs/config_records.h"
#include "core/vfs/vfs.h"
#include "testing/archive_bytes.h"
#include "testing/temp_folder.h"
#include "tools/vfxpack/vfx_writer.h"

#include <gtest/gtest.h>

namespace model_fixture {

// A skeleton file of a chain of bones named by `bones` (the first is the root).
inline vfx::bytes skeleton_bytes(std::vector<std::string> bones = {"root", "spine", "head"}) {
    skeleton_file f;
    f.motions = str_shared("");
    for (size_t i = 0; i < bones.size(); ++i) {
        skeleton_file::node n;
        n.name = str_shared(bones[i].c_str());
        n.parent = str_shared(i ? bones[i - 1].c_str() : "");
        n.t = {0.0f, 1.0f, 0.0f};
        f.bones.push_back(n);
    }
    return test_support::archive_bytes(0, [&](archive_stream& w) { io(w, f); });
}

// A skeleton of a bone chain with motion folders, collections (name, members) and one driven bone
// twisting with `twister` when it is not empty.
struct rig_desc {
    std::vector<std::string> bones = {"root", "spine", "head"};
    uint32_t crc = 0x5EED;
    std::string motions;
    std::vector<std::pair<std::string, std::vector<std::string>>> collections;
    std::string twister;
};

inline vfx::bytes skeleton_bytes(const rig_desc& r) {
    skeleton_file f;
    f.crc = r.crc;
    f.motions = str_shared(r.motions.c_str());
    for (size_t i = 0; i < r.bones.size(); ++i) {
        skeleton_file::node n;
        n.name = str_shared(r.bones[i].c_str());
        n.parent = str_shared(i ? r.bones[i - 1].c_str() : "");
        f.bones.push_back(n);
    }
    for (const auto& [name, members] : r.collections) {
        skeleton_file::collection c;
        c.name = str_shared(name.c_str());
        for (const std::string& m : members)
            c.mots.push_back(skeleton_file::member{str_shared(m.c_str()), 1.0f});
        f.mcolls.push_back(static_cast<skeleton_file::collection&&>(c));
    }
    if (!r.twister.empty()) {
        driven_bone d;
        d.bone = str_shared(r.bones.back().c_str());
        d.driver = str_shared(r.bones.front().c_str());
        d.twister = str_shared(r.twister.c_str());
        f.driven_bones.push_back(d);
    }
    return test_support::archive_bytes(0, [&](archive_stream& w) { io(w, f); });
}

// A motion file for a rig: its bone count and crc.
inline vfx::bytes motion_bytes(const rig_desc& r) {
    motion_desc d;
    d.bone_count = uint16_t(r.bones.size());
    d.bones_crc = r.crc;
    d.frame_count = 2;
    u_vector32<uint8_t> f;
    EXPECT_TRUE(motion_write(d, f));
    return vfx::bytes(f.data(), f.data() + f.size());
}

inline u_vector32<uint8_t> to_u(const vfx::bytes& b) {
    u_vector32<uint8_t> out;
    for (uint8_t v : b)
        out.push_back(v);
    return out;
}

inline vfx::bytes model_bytes(const model_anim_desc& d) {
    u_vector32<uint8_t> out;
    EXPECT_TRUE(model_anim_write(d, out));
    return vfx::bytes(out.data(), out.data() + out.size());
}

inline void append_chunk(vfx::bytes& out, uint32_t id, const vfx::bytes& payload) {
    const uint32_t head[2] = {id, uint32_t(payload.size())};
    const uint8_t* h = reinterpret_cast<const uint8_t*>(head);
    out.insert(out.end(), h, h + 8);
    out.insert(out.end(), payload.begin(), payload.end());
}

// A counted reader over bytes that outlive it.
inline ref_ptr<memory_reader> reader(const vfx::bytes& b) {
    return ref_ptr<memory_reader>(memory_reader::create_view(b.data(), int32_t(b.size())));
}

// The bytes of a hit preset file: (bone, factor) in the order given.
inline vfx::bytes preset_bytes(std::vector<std::pair<std::string, float>> factors, uint8_t flags = 0) {
    hit_preset_file f;
    f.skeleton_ref = str_shared("any");
    for (const auto& [bone, v] : factors)
        f.factors.push_back(hit_preset_file::factor{str_shared(bone.c_str()), v});
    return test_support::archive_bytes(flags, [&](archive_stream& w) { io(w, f); });
}

// A packed tree of content files (full content paths) with its config.bin, and a manager over it.
class content {
  public:
    explicit content(const std::vector<std::pair<std::string, vfx::bytes>>& files) {
        vfx::content_tree t;
        EXPECT_TRUE(t.add_file("content\\readme.txt", vfx::bytes{'x'}, nullptr));
        for (const auto& [path, bytes] : files)
            EXPECT_TRUE(t.add_file(path, bytes, nullptr)) << path;
        vfx::tree_options o;
        std::string error;
        EXPECT_TRUE(t.write(dir.root(), o, &error)) << error;
        fs = std::make_unique<vfs>(dir.root().c_str());
        records = std::make_unique<config_records>(fs.get());
        manager =
            std::make_unique<anim_resource_manager>(anim_resource_context{fs.get(), records.get(), nullptr});
    }
    test_support::temp_folder dir;
    std::unique_ptr<vfs> fs;
    std::unique_ptr<config_records> records;
    std::unique_ptr<anim_resource_manager> manager;
};

} // namespace model_fixture

// The painted ground of "level.visual" as the content compiler writes it: the material under the
// camera picks its preset's sky, the default material covers the unpainted ground.
#include "game/level/environment/visual_presets.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/archive/archive_stream.h"
#include "core/delayed/delayed_call_queue.h"
#include "core/log/log.h"
#include "game/level/environment/environment_records.h"
#include "physics/world/forms/trimesh.h"
#include "testing/archive_bytes.h"
#include "testing/log_recorder.h"
#include "tools/contentc/typed_data.h"

namespace {

struct visual_options {
    int version = 0;
    bool verts = true;
    bool with_default = true;
};

// Materials: 0 "wet" and 2 "wet2" name "rain", 1 "dry" (the default) names "clear". The ground
// from x 0 to 10 is wet, from 10 to 20 wet2; one triangle names material 7, which does not exist.
std::vector<uint8_t> visual_file(const visual_options& o) {
    std::string src = "data \"scripts\\\\visual_test.bin\" {\n visual : section {\n  version : u32 = " +
                      std::to_string(o.version) + "\n  presets : array \"rec_%04d\" {\n";
    const char* presets[][3] = {{"rain", "outdoor\\\\rain", "5"}, {"clear", "clear", "0"}};
    for (auto& p : presets)
        src += std::string("{\n name : stringz = \"") + p[0] +
               "\"\n track : choose = \"\"\n color_cube : choose = \"\"\n"
               " env_name : choose = \"" +
               p[1] + "\"\n env_blend_time : fp32 = " + p[2] +
               "\n envmap : choose = \"\"\n envmap_factor : color, vec4f = 1 1 1 1\n}\n";
    src += "  }\n  mtls : array \"rec_%04d\" {\n";
    const char* mtls[][3] = {{"wet", "rain", "false"},
                             {"dry", "clear", o.with_default ? "true" : "false"},
                             {"wet2", "rain", "false"}};
    for (auto& m : mtls)
        src += std::string("{\n name : stringz = \"") + m[0] + "\"\n preset : choose = \"" + m[1] +
               "\"\n default : bool = " + m[2] + "\n}\n";
    src += "  }\n  verts : array \"rec_%04d\" {\n";
    if (o.verts)
        for (int x = 0; x <= 20; x += 10)
            for (int z = 0; z <= 10; z += 10)
                src += "{ v : vec3f = " + std::to_string(x) + " 0 " + std::to_string(z) + " }\n";
    src += "  }\n  tris : array \"rec_%04d\" {\n";
    // Vertex (x, z) is index x / 10 * 2 + z / 10.
    const int tris[][4] = {{0, 1, 2, 0}, {2, 1, 3, 0}, {2, 3, 4, 2},
                           {4, 3, 5, 2}, {0, 1, 9, 0}, {0, 1, 2, 7}};
    for (auto& t : tris)
        src += "{ i0 : u16 = " + std::to_string(t[0]) + "\n i1 : u16 = " + std::to_string(t[1]) +
               "\n i2 : u16 = " + std::to_string(t[2]) + "\n m : u16 = " + std::to_string(t[3]) + " }\n";
    src += "  }\n }\n}\n";
    std::vector<content::typed_data_file> files;
    content::error err;
    EXPECT_TRUE(content::compile_typed_data(src, "visual.txt", true, files, err)) << err.text();
    return files.empty() ? std::vector<uint8_t>{} : files[0].bytes;
}

environment_desc* make_desc(const char* name) {
    environment_desc* d = environment_desc::create();
    d->name = name;
    d->params.set_defaults();
    return d;
}

struct visual_presets_test : testing::Test {
    delayed_call_queue queue;
    delayed_call_queue* previous = nullptr;
    environment_manager envs;
    visual_presets visual;
    std::vector<uint8_t> bytes;
    // The shared recorder: a listener of this file's own would hear, and race with, the other
    // tests' threads after these tests are done.
    test_support::log_recorder log;
    void SetUp() override {
        previous = delayed_call_queue::instance();
        delayed_call_queue::set_instance(&queue);
        for (const char* n : {"outdoor\\rain", "clear"}) {
            environment_desc* d = make_desc(n);
            envs.library.buckets[environment_desc_library::bucket_of(d->name)].emplace_back(d);
        }
    }
    void TearDown() override { delayed_call_queue::set_instance(previous); }
    bool load(const visual_options& o) {
        bytes = visual_file(o);
        ref_ptr<archive_stream> ar = test_support::archive_reader(bytes);
        return ar && visual.load(*ar);
    }
};

TEST_F(visual_presets_test, the_ground_under_the_camera_picks_the_sky) {
    ASSERT_TRUE(load({}));
    ASSERT_NE(visual.mesh(), nullptr);
    EXPECT_EQ(visual.mesh()->triangle_count(), 4u); // the bad index and the unknown material are skipped
    EXPECT_EQ(visual.material_at({5, 3, 2}), 0);
    EXPECT_EQ(visual.material_at({15, 3, 2}), 2);
    EXPECT_EQ(visual.material_at({30, 3, 2}), -1);

    // Unpainted ground at the first frame: the default's preset, blend 0: at once.
    EXPECT_EQ(visual.material_count(), 3u);
    ASSERT_NE(visual.default_material(), nullptr);
    EXPECT_STREQ(visual.default_material()->preset.c_str(), "clear");
    visual.follow_camera({30, 3, 2}, &envs, 100);
    ASSERT_NE(visual.current_preset(), nullptr);
    EXPECT_STREQ(visual.current_preset()->name.c_str(), "clear");
    EXPECT_STREQ(envs.live().target_name.c_str(), "clear");
    EXPECT_FALSE(envs.live().pending);

    // Onto the wet ground: rain blends over five seconds.
    visual.follow_camera({5, 3, 2}, &envs, 200);
    EXPECT_STREQ(visual.current_preset()->name.c_str(), "rain");
    ASSERT_TRUE(envs.live().pending);
    EXPECT_STREQ(envs.live().pending->name.c_str(), "outdoor\\rain");
    EXPECT_EQ(envs.live().pending_ms, 5000u);
    EXPECT_STREQ(envs.live().target_name.c_str(), "clear");

    // Onto the second material of the same preset: nothing is asked of the sky.
    envs.live().pending = environment_desc_ptr();
    visual.follow_camera({15, 3, 2}, &envs, 300);
    EXPECT_EQ(visual.current_material(), 2);
    EXPECT_FALSE(envs.live().pending);

    // Back onto unpainted ground: the default material's preset again, at once.
    visual.follow_camera({30, 3, 2}, &envs, 400);
    EXPECT_EQ(visual.current_material(), -1);
    EXPECT_STREQ(visual.current_preset()->name.c_str(), "clear");
    EXPECT_STREQ(envs.live().target_name.c_str(), "clear");
}

TEST_F(visual_presets_test, wrong_versions_missing_vertices_and_no_default_never_switch) {
    visual_options o;
    o.version = 1;
    EXPECT_FALSE(load(o));
    const std::vector<std::string> lines = log.lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "!G Invalid version of level environment."), 1);
    EXPECT_EQ(visual.preset_count(), 0u);

    o = {};
    o.verts = false;
    ASSERT_TRUE(load(o));
    EXPECT_EQ(visual.preset_count(), 2u);
    EXPECT_EQ(visual.mesh(), nullptr);
    visual.follow_camera({5, 3, 2}, &envs, 100);
    EXPECT_EQ(visual.current_preset(), nullptr);

    o = {};
    o.with_default = false;
    ASSERT_TRUE(load(o));
    EXPECT_NE(visual.mesh(), nullptr);
    EXPECT_EQ(visual.default_material(), nullptr);
    visual.follow_camera({5, 3, 2}, &envs, 100);
    EXPECT_EQ(visual.current_preset(), nullptr);
    EXPECT_TRUE(envs.live().target_name.empty());
}

// A file cut short: no presets, materials or mesh, one line; nothing follows the camera.
TEST_F(visual_presets_test, a_damaged_file_keeps_nothing_and_says_so_once) {
    const std::vector<uint8_t> good = visual_file({});
    ASSERT_GT(good.size(), 64u);
    for (size_t cut : {good.size() / 3, good.size() / 2, good.size() - 9}) {
        log.clear();
        const std::vector<uint8_t> part(good.begin(), good.begin() + long(cut));
        ref_ptr<archive_stream> ar = test_support::archive_reader(part);
        if (!ar) continue; // refused before any section: nothing to read
        EXPECT_FALSE(visual.load(*ar)) << cut;
        EXPECT_EQ(visual.preset_count(), 0u) << cut;
        EXPECT_EQ(visual.material_count(), 0u) << cut;
        EXPECT_EQ(visual.mesh(), nullptr) << cut;
        const std::vector<std::string> lines = log.lines();
        EXPECT_EQ(lines.size(), 1u) << cut << ": " << (lines.empty() ? "" : lines[0]);
        EXPECT_EQ(std::count(lines.begin(), lines.end(),
                             "!G Invalid level environment: the painted ground is damaged."),
                  1)
            << cut;
        visual.follow_camera({5, 3, 2}, &envs, 100);
        EXPECT_EQ(visual.current_preset(), nullptr);
    }
}

} // namespace

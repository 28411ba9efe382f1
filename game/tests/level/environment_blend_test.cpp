// Environment descriptions read from a packed tree, the blend between two of them, the colour-cube
// transition, the manager's start-up and frame step, and the saved form.
#include "core/archive/archive_stream.h"
#include "core/delayed/delayed_call_queue.h"
#include "core/vfs/vfs.h"
#include "game/level/environment/environment_records.h"
#include "game/level/environment/lightning.h"
#include "testing/log_recorder.h"
#include "testing/temp_folder.h"
#include "tools/contentc/typed_data.h"
#include "tools/vfxpack/vfx_writer.h"
#include "urender/effects/sky_objects.h"
#include "urender/models/visual.h"
#include "urender/settings/render_services.h"
#include "urender/shaders/shader_instance.h"
#include "vs/blocks/engine_actions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

// Every key of a description file in its order, with the overrides given.
std::string description_source(const std::map<std::string, std::string>& over) {
    // A vector of pairs keeps the keys in the order written, where a map would sort them. The
    // value text carries the type as well as the number, so an override has to supply both, as in
    // "fp32 = 7".
    static const std::vector<std::pair<std::string, std::string>> keys = {
        {"sky_texture", "choose = \"sky\\\\day\""},
        {"sky_hdr_light_texture", "choose = \"sky\\\\day_hdr\""},
        {"sky_color", "color, vec4f = 1 1 1 1"},
        {"sky_rotation", "angle, fp32 = 0"},
        {"clouds_texture", "choose = \"sky\\\\clouds\""},
        {"clouds_color", "color, vec4f = 1 1 1 0.5"},
        {"clouds_scale", "fp32 = 75"},
        {"clouds_speed", "fp32 = 150"},
        {"fog_distance", "fp32 = 400"},
        {"fog_color", "color, vec4f = 0.5 0.5 0.5 1"},
        {"fog_color2", "color, vec4f = 0.5 0.5 0.5 1"},
        {"fog_nearplane", "fp32 = 0.2"},
        {"fog_skygradient", "fp32 = 2"},
        {"fog_height", "fp32 = 5"},
        {"fog_baseheight", "fp32 = 0"},
        {"fog_density", "fp32 = 1"},
        {"wind_direction", "angle, fp32 = 0"},
        {"wind_speed", "fp32 = 1"},
        {"ambient", "color, vec4f = 0.1 0.1 0.1 1"},
        {"hemi_color", "color, vec4f = 0.2 0.2 0.2 1"},
        {"hemi_spec", "fp32 = 1"},
        {"ssr_factor", "fp32 = 1"},
        {"sun_color", "color, vec4f = 1 0.9 0.8 1"},
        {"sun_dir", "vec2f = 45 30"},
        {"sun_shadowrange", "fp32 = 150"},
        {"sun_scurve", "fp32 = 24"},
        {"light_lod", "fp32 = 1"},
        {"lum_scale", "fp32 = 1"},
        {"lum_ambient_lights", "fp32 = 1"},
        {"flares2", "choose = \"\""},
        {"flares_dir", "vec2f = 10 20"},
        {"flares_link_to_sun", "bool = false"},
        {"flares_color", "color, vec4f = 1 1 1 1"},
        {"lshafts_intensity", "fp32 = 0.5"},
        {"lshafts_color", "color, vec4f = 1 1 1 1"},
        {"sun_texture", "texture, str_shared = \"\""},
        {"sun_sprite_color", "color, vec4f = 1 1 1 1"},
        {"sun_sprite_radius", "fp32 = 2"},
    };
    std::string s;
    for (const auto& [k, v] : keys) {
        // The walk goes over the key list and not over the overrides, so an override whose key is
        // not in the list changes nothing and raises no error. Spell override keys exactly as
        // above.
        const auto o = over.find(k);
        s += k + " : " + (o == over.end() ? v : o->second) + "\n";
    }
    return s;
}

// Wraps the source text in a single data block and runs it through the content compiler, so the
// tests load bytes in the real compiled form. A failed compile is reported with EXPECT because
// ASSERT cannot be used in a function that returns a value.
vfx::bytes description(const std::map<std::string, std::string>& over = {}) {
    std::vector<content::typed_data_file> files;
    content::error err;
    EXPECT_TRUE(content::compile_typed_data(
        "data \"environments\\\\x.bin\" {\n" + description_source(over) + "}\n", "fixture", true, files, err))
        << err.text();
    // A failed compile may leave no output file, so the first entry is read only when there is
    // one. The caller then gets empty bytes along with the failure already reported.
    return files.empty() ? vfx::bytes() : vfx::bytes(files[0].bytes.begin(), files[0].bytes.end());
}

// A packed tree of description files: (path below content\environments\, bytes).
struct environment_tree {
    // Packs the files into a temporary folder and opens a vfs on it, so the library reads them
    // through the same file layer as packed content. The readme is added first, so a tree built
    // from an empty list still holds one file outside the environments folder.
    explicit environment_tree(const std::vector<std::pair<std::string, vfx::bytes>>& files) {
        vfx::content_tree t;
        EXPECT_TRUE(t.add_file("content\\readme.txt", vfx::bytes{'x'}, nullptr));
        for (const auto& [path, bytes] : files)
            EXPECT_TRUE(t.add_file("content\\environments\\" + path, bytes, nullptr)) << path;
        vfx::tree_options o;
        o.config_records = false;
        std::string error;
        EXPECT_TRUE(t.write(dir.root(), o, &error)) << error;
        fs = std::make_unique<vfs>(dir.root().c_str());
    }
    // The folder is declared before the vfs on purpose: members are destroyed in reverse order, so
    // the vfs goes first, while the folder it was opened on still exists.
    test_support::temp_folder dir;
    std::unique_ptr<vfs> fs;
};

// Answers each request with a fresh non-null object and notes it as "shader|texture|category". A
// test can then check both that a shader was asked for and with which arguments.
struct recording_shaders : render_shader_source {
    ref_ptr<ref_counted> make_shader(const char* shader, const char* texture, const char* category) override {
        asks.push_back(std::string(shader) + "|" + texture + "|" + category);
        return ref_ptr<ref_counted>(new ref_object);
    }
    std::vector<std::string> asks;
};

TEST(environment_desc_library, loadsEveryDescriptionBelowTheFolderByItsLowerCasedName) {
    // Builds a chain of sixteen nested folders, d0 to d15. The file kept.bin sits in d0\d1 of the
    // same chain, so the test tells a walk that stops at its depth limit from one that misses
    // nested folders altogether.
    std::string deep;
    for (int i = 0; i < 16; ++i)
        deep += "d" + std::to_string(i) + "\\";
    // Besides plain descriptions, the tree holds names in mixed case, a second dot in a name,
    // three bytes that are no description, a file with another extension and a file nested too
    // deep. One bad entry must not stop the others from loading.
    environment_tree tree(
        {{"Outdoor\\Rain.bin", description({{"sun_texture", "texture, str_shared = \"fx\\\\sun\""}})},
         {"clear.bin", description({{"flares_link_to_sun", "bool = true"}})},
         {"sky.night.bin", description()},
         {"broken.bin", vfx::bytes{1, 2, 3}},
         {"notes.txt", vfx::bytes{'n'}},
         {deep + "lost.bin", description()},
         {"d0\\d1\\kept.bin", description()}});
    recording_shaders shaders;
    environment_desc_library lib;
    test_support::log_recorder log;
    lib.load_all(tree.fs.get(), &shaders);
    EXPECT_TRUE(lib.loaded);

    environment_desc* rain = lib.find(str_shared("outdoor\\rain"));
    ASSERT_NE(rain, nullptr);
    EXPECT_STREQ(rain->name.c_str(), "outdoor\\rain");
    EXPECT_NE(rain->params.sun_shader, nullptr);
    ASSERT_EQ(shaders.asks.size(), 1u) << "only a description with a sun texture has a sun shader";
    EXPECT_EQ(shaders.asks[0], "effects\\sun|fx\\sun|");
    EXPECT_FLOAT_EQ(rain->params.fog_distance, 400.0f);
    EXPECT_FLOAT_EQ(rain->params.flares_dir.x, 10.0f);
    EXPECT_STREQ(rain->params.clouds_texture.c_str(), "sky\\clouds");

    environment_desc* clear = lib.find(str_shared("clear"));
    ASSERT_NE(clear, nullptr);
    EXPECT_EQ(clear->params.sun_shader, nullptr);
    // The file gives flares_dir as 10 20 and sun_dir as 45 30. With the link flag set, loading
    // replaces the flare direction with the sun's, so the file's own 10 20 does not survive.
    EXPECT_FLOAT_EQ(clear->params.flares_dir.x, 45.0f) << "linked to the sun";
    EXPECT_FLOAT_EQ(clear->params.flares_dir.y, 30.0f);

    // sky.night.bin is listed as "sky", whose file does not exist.
    EXPECT_EQ(lib.find(str_shared("sky")), nullptr);
    EXPECT_EQ(lib.find(str_shared("sky.night")), nullptr);
    EXPECT_EQ(lib.find(str_shared("broken")), nullptr);
    EXPECT_TRUE(log.contains("environment 'broken': damaged"));
    EXPECT_NE(lib.find(str_shared("d0\\d1\\kept")), nullptr);
    EXPECT_EQ(lib.find(str_shared((deep + "lost").c_str())), nullptr) << "past the 16 folders the walk holds";
    // Summing the buckets catches entries that a lookup would miss, such as a description stored
    // under an unexpected name. The three are outdoor\rain, clear and d0\d1\kept.
    uint32_t total = 0;
    for (const auto& b : lib.buckets)
        total += b.size();
    EXPECT_EQ(total, 3u);
    // Clearing has to reset the loaded flag as well as empty the buckets, or the library would
    // claim to be loaded while holding nothing.
    lib.clear();
    EXPECT_FALSE(lib.loaded);
    EXPECT_EQ(lib.find(str_shared("clear")), nullptr);
}

// Two names of one bucket, found by name.
TEST(environment_desc_library, namesSharingABucketAreBothFound) {
    // Searches for a name whose hash lands in the bucket of "e0" instead of fixing one, so the
    // test survives a change of hash or bucket count. It starts at 1 to pass over e0 itself, and
    // the cap of 10000 ends the loop if no name matches; the ASSERT below then fails.
    std::vector<std::string> same;
    const uint32_t want = environment_desc_library::bucket_of(str_shared("e0"));
    for (int i = 1; same.size() < 1 && i < 10000; ++i) {
        const std::string n = "e" + std::to_string(i);
        if (environment_desc_library::bucket_of(str_shared(n.c_str())) == want) same.push_back(n);
    }
    ASSERT_EQ(same.size(), 1u);
    environment_tree tree({{"e0.bin", description({{"fog_distance", "fp32 = 1"}})},
                           {same[0] + ".bin", description({{"fog_distance", "fp32 = 2"}})}});
    // No shader source is handed over. That is enough because both descriptions leave sun_texture
    // empty, and a shader is requested only for a description with a sun texture.
    environment_desc_library lib;
    lib.load_all(tree.fs.get(), nullptr);
    EXPECT_EQ(lib.buckets[want].size(), 2u);
    ASSERT_NE(lib.find(str_shared("e0")), nullptr);
    ASSERT_NE(lib.find(str_shared(same[0].c_str())), nullptr);
    // The fog distances 1 and 2 mark the two entries. A lookup that compared buckets but not names
    // would return the same entry twice and fail one of these checks.
    EXPECT_FLOAT_EQ(lib.find(str_shared("e0"))->params.fog_distance, 1.0f);
    EXPECT_FLOAT_EQ(lib.find(str_shared(same[0].c_str()))->params.fog_distance, 2.0f);
}

// ---- blending -----------------------------------------------------------------------------------

environment_desc* make_desc(const char* name) {
    // Returns a raw pointer that the caller must hand over at once, either to an
    // environment_desc_ptr or to a library bucket. The defaults are set after the name, so a test
    // changes only the parameters it is about.
    environment_desc* d = environment_desc::create();
    d->name = name;
    d->params.set_defaults();
    return d;
}

// Puts a private delayed call queue in place of the global one, so completion calls made by a set
// can be examined and run by hand. The earlier queue is captured when the fixture is constructed,
// before SetUp replaces it, and TearDown puts it back so later tests are unaffected.
struct blend : ::testing::Test {
    delayed_call_queue queue;
    delayed_call_queue* previous = delayed_call_queue::instance();
    environment_desc_ptr a{make_desc("a")}, b{make_desc("b")};
    environment_state s;
    void SetUp() override { delayed_call_queue::set_instance(&queue); }
    void TearDown() override { delayed_call_queue::set_instance(previous); }
    // Builds a frame that differs only in its time. The view distance is fixed at 100, and the sky
    // flare test counts on that when it expects its flare 95 units from the camera.
    environment_frame at(uint32_t ms) {
        environment_frame f;
        f.now_ms = ms;
        f.view_distance = 100.0f;
        return f;
    }
};

// The way from 3 to -3 through pi is 2 * pi - 6 = 0.2831853, far shorter than going back over 6
// radians. The result is not wrapped into the range of -pi to pi: the first case ends at
// 3.2831853, not at -3. The last two cases cross no seam and blend plainly, the final one as 0.1 -
// 0.25 * 0.2 = 0.05.
TEST(lerp_angle, blendsTheShortWayRound) {
    const struct {
        float a, b, t, want;
    } cases[] = {{3.0f, -3.0f, 1.0f, 3.0f + 0.2831853f},
                 {-3.0f, 3.0f, 1.0f, -3.0f - 0.2831853f},
                 {0.0f, 1.0f, 0.5f, 0.5f},
                 {0.1f, -0.1f, 0.25f, 0.05f}};
    for (const auto& c : cases)
        EXPECT_NEAR(lerp_angle(c.a, c.b, c.t), c.want, 1e-5f) << c.a << " to " << c.b;
}

TEST_F(blend, aQueuedSetStartsAtTheNextStepAndBlendsEveryKindOfValue) {
    a->params.sky_rotation = 3.0f;
    b->params.sky_rotation = -3.0f;
    // Sun angles are in degrees and also take the short way: from 350 to 10 is 20 degrees forward,
    // so the blend climbs to 370 instead of falling by 340.
    a->params.sun_dir = {350.0f, 0.0f};
    b->params.sun_dir = {10.0f, 0.0f};
    a->params.fog_distance = 100.0f;
    b->params.fog_distance = 300.0f;
    // With both near planes at 0, the fog start and end checked below are plain fractions of the
    // blended distance, 0.85 and 0.99 of it.
    a->params.fog_nearplane = 0.0f;
    b->params.fog_nearplane = 0.0f;
    // The intensity in w is multiplied into the colour during the blend: 0.5 * 2 gives 1, and w
    // itself comes out as 1. Both ends are equal, so the expected value is the same at each step.
    a->params.sky_color = {0.5f, 0.5f, 0.5f, 2.0f};
    b->params.sky_color = {0.5f, 0.5f, 0.5f, 2.0f};
    a->params.sky_texture = "sky\\a";
    b->params.sky_texture = "sky\\b";
    // The first set is immediate and makes "a" the state to blend from. The second is merely
    // queued: its 2.5 seconds are kept as 2500 ms, and no transition runs until the next step.
    s.set_description(a.get(), 0.0f, true, delegate(), 1000);
    s.set_description(b.get(), 2.5f, false, delegate(), 1000);
    EXPECT_EQ(s.pending_ms, 2500u);
    // The transition starts at the time of this step, 4000, not at the time of the set, 1000. Its
    // end is 4000 + 2500 + 1; the extra millisecond keeps the span above zero even for a set with
    // no duration.
    s.update_blend(at(4000));
    EXPECT_EQ(s.blend_start, 4000u);
    EXPECT_EQ(s.blend_end, 6501u);
    EXPECT_STREQ(s.source_name.c_str(), "a");
    EXPECT_STREQ(s.target_name.c_str(), "b");
    EXPECT_FALSE(s.pending);

    struct step {
        uint32_t ms;
        float sun_x, fog, rotation;
        const char* sky;
    };
    // The span is 2501 ms, so 1250 ms is a weight of 0.4998 and 1251 ms is 0.5002. The steps at
    // 5250 and 5251 therefore sit on either side of one half, where the sky texture switches;
    // textures are not mixed in this state.
    const float half = float(1250) / float(2501);
    // At 5000 the weight is 1000 / 2501, about 0.4, which gives a fog distance near 180 and a sun
    // angle near 358. The last step lies well past the end at 6501 and shows that the weight is
    // held at 1 instead of running on.
    const step steps[] = {
        {4000, 350.0f, 100.0f, 3.0f, "sky\\a"},
        {5000, 350.0f + 20.0f * 1000.0f / 2501.0f, 100.0f + 200.0f * 1000.0f / 2501.0f,
         3.0f + 0.2831853f * 1000.0f / 2501.0f, "sky\\a"},
        {5250, 350.0f + 20.0f * half, 100.0f + 200.0f * half, 3.0f + 0.2831853f * half, "sky\\a"},
        {5251, 350.0f + 20.0f * 1251.0f / 2501.0f, 100.0f + 200.0f * 1251.0f / 2501.0f,
         3.0f + 0.2831853f * 1251.0f / 2501.0f, "sky\\b"},
        {9000, 370.0f, 300.0f, 3.2831853f, "sky\\b"}};
    for (const step& st : steps) {
        SCOPED_TRACE(st.ms);
        s.update_blend(at(st.ms));
        EXPECT_NEAR(s.current.sun_dir.x, st.sun_x, 1e-2f);
        EXPECT_NEAR(s.current.fog_distance, st.fog, 1e-2f);
        EXPECT_NEAR(s.current.sky_rotation, st.rotation, 1e-4f);
        EXPECT_STREQ(s.current.sky_texture.c_str(), st.sky);
        EXPECT_NEAR(s.fog_start, 0.85f * s.current.fog_distance, 1e-3f);
        EXPECT_NEAR(s.fog_end, 0.99f * s.current.fog_distance, 1e-3f);
        EXPECT_FLOAT_EQ(s.current.sky_color.x, 1.0f);
        EXPECT_FLOAT_EQ(s.current.sky_color.w, 1.0f);
        EXPECT_TRUE(s.changed);
    }
    // The unit sun vector follows the blended angles: x = 10 degrees below the horizon plane.
    EXPECT_NEAR(s.sun_dir[1], -std::sin(-10.0f * 3.14159265f / 180.0f), 1e-5f);
    EXPECT_FLOAT_EQ(s.weight, 1.0f);
}

TEST_F(blend, texturesSwitchOnceEvenWhenASecondDescriptionIsQueuedMidway) {
    a->params.sky_texture = "sky\\a";
    b->params.sky_texture = "sky\\b";
    s.set_description(a.get(), 0.0f, true, delegate(), 0);
    s.set_description(b.get(), 1.0f, false, delegate(), 0);
    s.update_blend(at(0)); // from 0 to 1001
    // 600 of 1001 ms is a weight of about 0.6, past one half, so this single step already carries
    // out the texture switch.
    s.update_blend(at(600));
    EXPECT_STREQ(s.current.sky_texture.c_str(), "sky\\b");
    // Swap the current texture by hand: a second pass beyond one half must not switch it again.
    s.current.sky_texture = "sky\\mark";
    // If the switch were decided by the weight alone, this step would write "sky\\b" over the
    // mark. The mark survives only if the state remembers that the switch has been done.
    s.update_blend(at(800));
    EXPECT_STREQ(s.current.sky_texture.c_str(), "sky\\mark");
}

TEST_F(blend, theTargetAgainCompletesAtTheNextDuePassWithoutATransition) {
    // Static because a member function of a local struct cannot use an automatic variable of the
    // enclosing function. The value therefore outlives one run of the test and is set back to zero
    // when the test is entered again.
    static int fired = 0;
    fired = 0;
    struct done {
        static void fn(void*) { ++fired; }
    };
    s.set_description(a.get(), 0.0f, true, delegate(), 100);
    // "a" is already the target, so nothing is queued and the 3 seconds are ignored. The
    // completion call still has to reach whoever asked for the set, and it goes into the delayed
    // queue with the time of the set, 500, as its due time.
    s.set_description(a.get(), 3.0f, false, delegate(&fired, reinterpret_cast<void*>(&done::fn)), 500);
    EXPECT_FALSE(s.pending);
    ASSERT_EQ(queue.size(), 1u);
    EXPECT_EQ(queue.entries()[0].due, 500u);
    // The queue compares strictly: a call due at 500 is not run by a pass at 500, but by one at
    // 501.
    queue.run_due(500);
    EXPECT_EQ(fired, 0) << "calls run once their time has passed";
    queue.run_due(501);
    EXPECT_EQ(fired, 1) << "due at the set's own time: the next pass runs it";
    // A step after the repeated set must leave blend_start at 100, the time of the first set. Had
    // the set been treated as a new transition, it would read 500.
    s.update_blend(at(500));
    EXPECT_EQ(s.blend_start, 100u) << "no transition started";
}

TEST_F(blend, aSkyFlareFollowsTheFlareDirectionAndIsMadeAgainWhenTheNameChanges) {
    flare_library flares;
    std::vector<content::typed_data_file> files;
    content::error err;
    // A template for one flare record, with a percent sign standing in for the name. The
    // replacements below change just the first percent sign found, which leaves the one in the
    // "element_%02d" pattern as it is; the name must stay ahead of the elements.
    const std::string d =
        "{\nname : stringz = \"%\"\ndescription : stringz = \"\"\n"
        "texture_name : texture, str_shared = \"\"\nshader_name : shader, str_shared = \"\"\n"
        "fade_in_time : fp32 = 0\nfade_out_time : fp32 = 0\nfade_to_camera : angle, fp32 = 0\n"
        "distance_fade : u8 = 0\ndistance_fade_start : fp32 = 0\ndistance_fade_end : fp32 = 0\n"
        "occ_scale : fp32 = 0\ncull_distance : fp32 = 0\nelements : array \"element_%02d\" {\n}\n}\n";
    std::string two = d;
    two.replace(two.find('%'), 1, "flare_a");
    std::string second = d;
    second.replace(second.find('%'), 1, "flare_b");
    ASSERT_TRUE(content::compile_typed_data(
        "data \"scripts\\\\flares.bin\" {\ndescriptions : array \"rec_%04d\" {\n" + two + second + "}\n}\n",
        "fixture", true, files, err))
        << err.text();
    ref_ptr<archive_stream> ar =
        archive_reader_create({}, files[0].bytes.data(), uint32_t(files[0].bytes.size()));
    ASSERT_TRUE(ar && flares.load(*ar));
    // The flare source has to be in place before the first set, because an immediate set makes its
    // flare at once, as the check right after it shows.
    s.flare_source = &flares;
    a->params.flares = "flare_a";
    b->params.flares = "flare_b";
    a->params.flares_dir = {0.0f, 0.0f}; // straight ahead: (0, 0, 1)
    b->params.flares_dir = {0.0f, 0.0f};
    // As with the sky colour, the intensity is multiplied in: 0.5 * 2 gives a red of 1, and the
    // flare's own w is 1.
    a->params.flares_color = {0.5f, 0.25f, 1.0f, 2.0f};
    b->params.flares_color = a->params.flares_color;
    s.set_description(a.get(), 0.0f, true, delegate(), 0);
    ASSERT_TRUE(s.sky_flare);
    EXPECT_EQ(s.sky_flare->desc, flares.find(str_shared("flare_a")));
    environment_frame f = at(10);
    f.camera_position = {1.0f, 2.0f, 3.0f, 1.0f};
    s.update_blend(f);
    s.update_blend(f);
    // The description's direction is (0, 0, 1) and the flare takes its negative. It is placed
    // relative to the camera, 95 units along that direction: 3 - 95 = -92 in z, while x stays at
    // the camera's 1.
    EXPECT_NEAR(s.sky_flare->direction.z, -1.0f, 1e-6f);
    EXPECT_NEAR(s.sky_flare->position.z, 3.0f - 95.0f, 1e-4f);
    EXPECT_NEAR(s.sky_flare->position.x, 1.0f, 1e-6f);
    EXPECT_FLOAT_EQ(s.sky_flare->color.x, 1.0f);
    EXPECT_FLOAT_EQ(s.sky_flare->color.w, 1.0f);
    // Kept for comparing identity, not for reading through: once the flare has been replaced, this
    // pointer no longer owns or guards anything.
    const flare_instance* old = s.sky_flare.get();
    s.set_description(b.get(), 1.0f, false, delegate(), 20);
    s.update_blend(at(20));
    // The transition from 20 to 1021 has just begun with a weight of 0, so the flare of "a" stays.
    // At 600 the weight is 580 / 1001, about 0.58, and the new name takes effect along with the
    // textures.
    EXPECT_EQ(s.sky_flare.get(), old);
    s.update_blend(at(600));
    ASSERT_TRUE(s.sky_flare);
    EXPECT_NE(s.sky_flare.get(), old);
    EXPECT_EQ(s.sky_flare->desc, flares.find(str_shared("flare_b")));
    // Placed this step (camera at the origin), then handed on.
    EXPECT_NEAR(s.sky_flare->position.z, -95.0f, 1e-4f) << "the new flare took the old one's place";
    EXPECT_EQ(flares.instance_count(), 2u);
}

// ---- the manager --------------------------------------------------------------------------------

struct recording_effects : environment_effect_factory {
    // The destructor writes to the log as well as shutdown and the frame step, so a test can check
    // that an object is shut down before it is deleted and in which order the objects go.
    struct effect : environment_effect {
        explicit effect(std::vector<std::string>& l, const char* n) : log(l), name(n) {}
        ~effect() override { log.push_back(std::string("delete ") + name); }
        void shutdown() override { log.push_back(std::string("shutdown ") + name); }
        void frame_update(const environment_effect_frame& f) override {
            log.push_back(std::string("frame ") + name);
            last = f;
        }
        environment_effect_frame last;
        // A reference to the factory's log, so the factory has to outlive its effects. The tests
        // declare it before the manager, which makes the manager go first at the end of scope.
        std::vector<std::string>& log;
        const char* name;
    };
    // The object is returned raw and belongs to the manager, whose shutdown deletes it.
    environment_effect* create_effect(kind k) override {
        log.push_back(k == lightning ? "make lightning" : "make sun");
        return new effect(log, k == lightning ? "lightning" : "sun");
    }
    void blend_color_cube(const str_shared& name, uint32_t ms) override {
        log.push_back("cube " + std::string(name.c_str()) + " " + std::to_string(ms));
    }
    std::vector<std::string> log;
};

// Names of the given buckets, the first found for each.
std::string name_in_bucket(uint32_t bucket, int skip = 0) {
    // Because of the short circuit, skip is counted down only on names that fall into the bucket.
    // With skip = 1 the first match lowers it to 0 and is passed over, and the second is returned.
    // An empty string means the search ran out.
    for (int i = 0; i < 100000; ++i) {
        const std::string n = "w" + std::to_string(i);
        if (environment_desc_library::bucket_of(str_shared(n.c_str())) == bucket && skip-- == 0) return n;
    }
    return "";
}

TEST(environment_manager, startShowsTheFirstOfTheFirstFilledBucketAndShutdownUndoesStart) {
    // Bucket 7 lies before bucket 12, so the start must choose from bucket 7 although a file for
    // bucket 12 is given first. Two names in bucket 7 make the choice within a bucket matter too.
    const std::string n12 = name_in_bucket(12), first7 = name_in_bucket(7), second7 = name_in_bucket(7, 1);
    // In listing order (by name) the second of bucket 7 may come first; the first added is shown.
    environment_tree tree({{n12 + ".bin", description()},
                           {first7 + ".bin", description({{"fog_distance", "fp32 = 7"}})},
                           {second7 + ".bin", description({{"fog_distance", "fp32 = 8"}})}});
    const environment_desc_library probe;
    recording_effects effects;
    environment_manager m;
    environment_services services;
    services.files = tree.fs.get();
    services.effects = &effects;
    m.start(services, 500);
    ASSERT_EQ(m.library.buckets[7].size(), 2u);
    // Which of the two names was added first depends on the listing, so the expected name is read
    // from the library instead of being fixed in the test.
    const str_shared shown = m.library.buckets[7][0]->name;
    EXPECT_STREQ(m.live().source_name.c_str(), shown.c_str());
    EXPECT_STREQ(m.live().target_name.c_str(), shown.c_str());
    // The start shows its description with no duration, and the extra millisecond turns 500 into
    // 501.
    EXPECT_EQ(m.live().blend_end, 501u);
    EXPECT_EQ(effects.log, (std::vector<std::string>{"make lightning", "make sun"}));
    effects.log.clear();
    m.shutdown();
    // Undone in the reverse of the order of making: the sun goes before the lightning, and each is
    // shut down before it is deleted.
    EXPECT_EQ(effects.log, (std::vector<std::string>{"shutdown sun", "delete sun", "shutdown lightning",
                                                     "delete lightning"}));
    EXPECT_FALSE(m.library.loaded);
    EXPECT_TRUE(m.live().source_name.empty());
}

TEST(environment_manager, theFrameStepHandsTheWeatherObjectsTheLiveSunSprite) {
    recording_effects effects;
    environment_tree tree({{"day.bin", description({{"sun_sprite_radius", "fp32 = 6"},
                                                    {"sun_sprite_color", "color, vec4f = 1 0.5 0.25 1"},
                                                    {"flares_dir", "vec2f = 0 0"}})}});
    environment_manager m;
    environment_services services;
    services.files = tree.fs.get();
    services.effects = &effects;
    m.start(services, 0);
    environment_frame f;
    f.now_ms = 10;
    f.camera_position = {1.0f, 2.0f, 3.0f, 1.0f};
    m.update(f, 0.1f, true, nullptr);
    // The first two entries are the objects being made at the start, so the frame step's calls
    // begin at index 2. The size is asserted first because the lines below index the log directly.
    ASSERT_GE(effects.log.size(), 4u);
    EXPECT_EQ(effects.log[2], "frame lightning");
    EXPECT_EQ(effects.log[3], "frame sun");
    // The downcast holds because the recording factory is the one that made this object, and it
    // makes no other type.
    auto* sun = static_cast<recording_effects::effect*>(m.sun_sprite);
    EXPECT_FLOAT_EQ(sun->last.sun_sprite_radius, 6.0f);
    EXPECT_FLOAT_EQ(sun->last.sun_sprite_color.y, 0.5f);
    EXPECT_FLOAT_EQ(sun->last.sun_sprite_dir.z, -1.0f) << "toward the viewer: the flare direction negated";
    EXPECT_EQ(sun->last.now_ms, 10u);
    EXPECT_FLOAT_EQ(sun->last.camera_position.z, 3.0f);
}

// The renderer's own weather objects.
struct render_effects : environment_effect_factory {
    // Makes the real renderer objects, so the test covers the whole way from the game's flash list
    // to the drawer. Colour cubes play no part in it and are ignored.
    environment_effect* create_effect(kind k) override {
        if (k == lightning) return new lightning_object();
        return new sky_sprite();
    }
    void blend_color_cube(const str_shared&, uint32_t) override {}
};

TEST(environment_manager, theGamesFlashesReachTheRenderersLightningEachFrame) {
    render_effects effects;
    environment_tree tree({{"day.bin", description()}});
    environment_manager m;
    environment_services services;
    services.files = tree.fs.get();
    services.effects = &effects;
    m.start(services, 0);
    ASSERT_NE(m.flashes, nullptr);
    ASSERT_NE(m.lightning_drawer, nullptr);
    // Points into an object owned by the manager. It is not used after the shutdown below, which
    // deletes that object.
    lightning_object* drawn = m.lightning_drawer->as_lightning();
    ASSERT_NE(drawn, nullptr);
    ASSERT_NE(m.sun_sprite->as_sky_sprite(), nullptr);
    ASSERT_TRUE(
        m.flashes->flash_at(ref_ptr<render_model>(new static_part), nullptr, matrix::identity(), 1.0f, 0));
    environment_frame f;
    f.now_ms = 10;
    m.update(f, 0.01f, true, nullptr);
    EXPECT_EQ(drawn->bolt_count(), 1u);
    f.now_ms = 2000; // the flash is over
    // The drawer's bolts mirror the flashes alive in this frame. Once the flash has ended, a step
    // must bring the count back to 0 and not leave the earlier bolt standing.
    m.update(f, 0.01f, true, nullptr);
    EXPECT_EQ(drawn->bolt_count(), 0u);
    m.shutdown();
    EXPECT_EQ(m.lightning_drawer, nullptr);
}

TEST(environment_manager, anEmptyLibraryShowsNothingAndTheFrameStepWaitsForNamesAndALevel) {
    environment_tree tree({});
    environment_manager m;
    environment_services services;
    services.files = tree.fs.get();
    m.start(services, 0);
    // A library with no descriptions still counts as loaded: the flag records that the folder was
    // read, not that something was found in it.
    EXPECT_TRUE(m.library.loaded);
    EXPECT_TRUE(m.live().target_name.empty());
    // These numbers would carry the distance from 100 to 150 in a one-second step. That it stays
    // at 100 shows that the update stops before the view distance when no description is shown.
    view_distance_record v;
    v.distance = 100.0f;
    v.target = 200.0f;
    v.speed = 50.0f;
    environment_frame f;
    f.now_ms = 100;
    m.update(f, 1.0f, true, &v);
    EXPECT_FALSE(m.live().changed);
    EXPECT_FLOAT_EQ(v.distance, 100.0f) << "no names: nothing moves";
}

TEST(environment_manager, aTransitionSetWithoutALevelShowsAsOfNowAtTheFirstStepWithOne) {
    delayed_call_queue queue;
    delayed_call_queue* previous = delayed_call_queue::instance();
    delayed_call_queue::set_instance(&queue);
    environment_manager m;
    environment_desc* a = make_desc("a");
    environment_desc* b = make_desc("b");
    a->params.fog_distance = 0.0f;
    b->params.fog_distance = 1000.0f;
    // The descriptions are placed in the buckets by hand, without files. The bucket has to come
    // from bucket_of, or the lookup by name would search elsewhere and the sets below would fail.
    m.library.buckets[environment_desc_library::bucket_of(a->name)].emplace_back(a);
    m.library.buckets[environment_desc_library::bucket_of(b->name)].emplace_back(b);
    ASSERT_TRUE(m.set_by_name(str_shared("a"), 0.0f, true, delegate(), 0));
    ASSERT_TRUE(m.set_by_name(str_shared("b"), 2.0f, false, delegate(), 0));
    environment_frame f;
    f.now_ms = 100;
    m.update(f, 0.1f, false, nullptr);
    EXPECT_TRUE(m.live().pending) << "no level: the blend waits";
    m.update(f, 0.1f, true, nullptr); // the transition runs from 100 to 2101
    // The clock passes the end of the transition while there is no level. The shown value must
    // stay at 0, and the next step with a level must catch up in one go instead of starting the
    // blend afresh.
    f.now_ms = 5000;
    m.update(f, 0.1f, false, nullptr);
    EXPECT_NEAR(m.live().current.fog_distance, 0.0f, 1e-3f);
    m.update(f, 0.1f, true, nullptr);
    EXPECT_FLOAT_EQ(m.live().current.fog_distance, 1000.0f) << "fully blended, its time has passed";
    // Copies the live state into states[1], the one the renderer reads. Until this call, later
    // changes of the live state are not seen there.
    m.take_snapshot();
    EXPECT_STREQ(m.states[1].target_name.c_str(), "b");
    EXPECT_FLOAT_EQ(m.states[1].current.fog_distance, 1000.0f);
    delayed_call_queue::set_instance(previous);
}

TEST(environment_manager, theViewDistanceMovesAtItsSpeedAndStopsOnTheTarget) {
    // At 50 units a second, one-second steps give 150 and then 200. The third step must stay on
    // the target, and arriving also clears the speed.
    view_distance_record v;
    v.distance = 100.0f;
    v.target = 200.0f;
    v.speed = 100.0f / 2.0f; // 100 more over 2000 ms
    const float expect[] = {150.0f, 200.0f, 200.0f};
    for (float e : expect) {
        view_distance_step(v, 1.0f);
        EXPECT_FLOAT_EQ(v.distance, e);
    }
    EXPECT_EQ(v.speed, 0.0f);
    // Downwards, in frames of a tenth of a second.
    v.target = 190.0f;
    // The speed is positive in both directions; the target decides which way to go. Four steps of
    // 0.1 s take 2 units each, from 200 down to 192, and the fifth reaches 190, where the
    // remaining steps must not overshoot.
    v.speed = 20.0f;
    for (int i = 0; i < 4; ++i)
        view_distance_step(v, 0.1f);
    EXPECT_NEAR(v.distance, 192.0f, 1e-4f);
    for (int i = 0; i < 20; ++i)
        view_distance_step(v, 0.1f);
    EXPECT_FLOAT_EQ(v.distance, 190.0f);
    EXPECT_EQ(v.speed, 0.0f);
}

TEST(environment_manager, aScriptsViewDistanceCoversTheWayInItsTimeOrJumpsForNone) {
    view_distance_record v;
    v.distance = 100.0f;
    // The speed follows from distance over time: 100 units in 2000 ms is 50 a second. The current
    // distance is left for the frame step to move.
    view_distance_set(v, 200.0f, 2000);
    EXPECT_FLOAT_EQ(v.target, 200.0f);
    EXPECT_FLOAT_EQ(v.speed, 50.0f);
    EXPECT_FLOAT_EQ(v.distance, 100.0f) << "moved by the frames, not at once";
    for (int i = 0; i < 3; ++i)
        view_distance_step(v, 1.0f);
    EXPECT_FLOAT_EQ(v.distance, 200.0f);
    // A time of zero cannot be turned into a speed, so the distance jumps straight to the target
    // and the speed stays 0.
    view_distance_set(v, 80.0f, 0);
    EXPECT_FLOAT_EQ(v.distance, 80.0f);
    EXPECT_EQ(v.speed, 0.0f);

    // The script blocks reach the engine's record through what the game installs.
    vs_engine_ops* ops = vs_get_engine_ops();
    ASSERT_NE(ops, nullptr);
    // The record is shared by the whole program, so it is copied here and put back at the end;
    // otherwise later tests would start with this test's distance. Through the script operation,
    // 100 units in 500 ms must come out as 200 a second.
    const view_distance_record saved = *render_view_record();
    render_view_record()->distance = 300.0f;
    ops->set_view_distance(400.0f, 500);
    EXPECT_FLOAT_EQ(render_view_record()->target, 400.0f);
    EXPECT_FLOAT_EQ(render_view_record()->speed, 200.0f);
    *render_view_record() = saved;
}

TEST(environment_manager, aColourCubeStartsWithoutABlendFromNothingAndAZeroTimeIsWhole) {
    recording_effects effects;
    environment_manager m;
    m.effects = &effects;
    // With no cube shown yet there is nothing to blend from, so the new one is first put up whole
    // and then asked for again as the transition itself. That explains two requests for one call,
    // and why slot 0 already holds the name.
    m.set_color_cube(str_shared("cc_warm"), 0, 1000);
    EXPECT_EQ(effects.log, (std::vector<std::string>{"cube cc_warm 0", "cube cc_warm 0"}));
    EXPECT_STREQ(m.cube_names[0].c_str(), "cc_warm");
    EXPECT_EQ(m.cube_factor, 0.0f);
    // The frame step does nothing while no description is named, so one has to be shown before the
    // cube's factor can move.
    environment_desc* a = make_desc("a");
    m.library.buckets[environment_desc_library::bucket_of(a->name)].emplace_back(a);
    ASSERT_TRUE(m.set_by_name(str_shared("a"), 0.0f, true, delegate(), 1000));
    environment_frame f;
    f.now_ms = 1000;
    // Start and end of the cube's transition are both 1000. The step must take such an empty span
    // as finished, giving 1, and not divide by it.
    m.update(f, 0.0f, true, nullptr);
    EXPECT_EQ(m.cube_factor, 1.0f);
    effects.log.clear();
    // A cube is already shown this time, so a single request goes out, and the former target moves
    // to slot 0 as the one to blend from. At 2100, 100 of 400 ms have passed, a factor of 0.25.
    m.set_color_cube(str_shared("cc_cold"), 400, 2000);
    EXPECT_EQ(effects.log, (std::vector<std::string>{"cube cc_cold 400"}));
    EXPECT_STREQ(m.cube_names[0].c_str(), "cc_warm");
    f.now_ms = 2100;
    m.update(f, 0.0f, true, nullptr);
    EXPECT_FLOAT_EQ(m.cube_factor, 0.25f);
}

TEST(environment_manager, theSavedFormRoundTripsNamesTimesWeightTheNextDescriptionAndTheCubes) {
    delayed_call_queue queue;
    delayed_call_queue* previous = delayed_call_queue::instance();
    delayed_call_queue::set_instance(&queue);
    auto fill = [](environment_manager& m) {
        for (const char* n : {"a", "b", "c"}) {
            environment_desc* d = make_desc(n);
            // The letter's character code serves as fog distance, 97 for "a" and 98 for "b", so a
            // restored state shows which description its values came from.
            d->params.fog_distance = float(n[0]);
            m.library.buckets[environment_desc_library::bucket_of(d->name)].emplace_back(d);
        }
    };
    environment_manager m;
    fill(m);
    m.set_by_name(str_shared("a"), 0.0f, true, delegate(), 1000);
    m.set_by_name(str_shared("b"), 4.0f, false, delegate(), 1000);
    environment_frame f;
    f.now_ms = 2000;
    m.update(f, 0.0f, true, nullptr); // a to b from 2000 to 6001
    f.now_ms = 3000;
    m.update(f, 0.0f, true, nullptr);
    // Queued while the blend from "a" to "b" is still running, so the saved form has to carry a
    // third name and its 1500 ms in addition to the running pair.
    m.set_by_name(str_shared("c"), 1.5f, false, delegate(), 3000);
    m.set_color_cube(str_shared("cc0"), 100, 3000);
    // This transition runs from 3100 to 3600, while the save below is made at 3000. Both cube
    // times thus lie ahead of the saved moment and must come back as offsets of 100 and 600.
    m.set_color_cube(str_shared("cc1"), 500, 3100);
    const float weight = m.live().weight;

    // Both archive forms have to give the same result, so the whole round trip runs once for each.
    for (bool keyed : {false, true}) {
        SCOPED_TRACE(keyed);
        ref_ptr<memory_archive> w = memory_archive::create(nullptr, true, keyed ? 0x11 : 0x10);
        m.io_saved(*w, 3000);
        // The same io_saved call writes or reads depending on the archive's direction. Turning the
        // archive round here lets the next call read what was just written.
        ASSERT_TRUE(w->read_back());
        environment_manager r;
        fill(r);
        // A value that the load has to overwrite. If the saved name were not applied, "kept" would
        // show up in the checks.
        r.live().source_name = "kept";
        r.io_saved(*w, 10000);
        EXPECT_FALSE(w->failed());
        EXPECT_STREQ(r.live().source_name.c_str(), "a");
        EXPECT_STREQ(r.live().target_name.c_str(), "b");
        // Times are stored relative to the clock at the save, so a blend goes on correctly under
        // another clock. It was saved 1000 ms after its start at 2000 and 3001 ms before its end
        // at 6001, and the same offsets are applied to 10000.
        EXPECT_EQ(r.live().blend_start, 10000u - 1000u);
        EXPECT_EQ(r.live().blend_end, 10000u + 3001u);
        EXPECT_FLOAT_EQ(r.live().weight, weight);
        // The current values are those of "a" itself, 97, and not the mixture of about 97.25. The
        // names are resolved back to their descriptions, and no frame step has yet applied the
        // restored weight.
        EXPECT_FLOAT_EQ(r.live().current.fog_distance, float('a'));
        EXPECT_FLOAT_EQ(r.live().target.fog_distance, float('b'));
        ASSERT_TRUE(r.live().pending);
        EXPECT_STREQ(r.live().pending->name.c_str(), "c");
        EXPECT_EQ(r.live().pending_ms, 1500u);
        EXPECT_STREQ(r.cube_names[0].c_str(), "cc0");
        EXPECT_STREQ(r.cube_names[1].c_str(), "cc1");
        EXPECT_EQ(r.cube_times[0], 10000u + 100u);
        EXPECT_EQ(r.cube_times[1], 10000u + 600u);
    }
    // A saved name no description answers keeps the slot's values.
    ref_ptr<memory_archive> w = memory_archive::create(nullptr, true, 0x10);
    m.io_saved(*w, 3000);
    ASSERT_TRUE(w->read_back());
    environment_manager r;
    environment_desc* only_b = make_desc("b");
    // This manager knows "b" but neither "a" nor "c". The three names are resolved separately: the
    // source keeps what it had, the target is restored, and the queued description is dropped.
    r.library.buckets[environment_desc_library::bucket_of(only_b->name)].emplace_back(only_b);
    r.live().source_name = "kept";
    r.live().current.fog_distance = 5.0f;
    r.io_saved(*w, 3000);
    EXPECT_STREQ(r.live().source_name.c_str(), "kept");
    EXPECT_FLOAT_EQ(r.live().current.fog_distance, 5.0f);
    EXPECT_STREQ(r.live().target_name.c_str(), "b");
    EXPECT_FALSE(r.live().pending);
    delayed_call_queue::set_instance(previous);
}

} // namespace

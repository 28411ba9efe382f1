// The level's sound zones as the content compiler writes "level.environment": the zone under the
// camera, its layers' background sounds, the repairs of bad bands, and the saved layer state.
#include "game/level/environment/level_environment.h"

#include <gtest/gtest.h>

#include "testing/sound_library_fixture.h"

#include <cmath>
#include <string>
#include <vector>

#include "core/archive/archive_stream.h"
#include "core/log/log.h"
#include "engine/shell/cengine.h"
#include "physics/world/forms/trimesh.h"
#include "sound/manager/sound_manager.h"
#include "testing/archive_bytes.h"
#include "testing/log_recorder.h"
#include "tools/contentc/typed_data.h"

namespace {

// The lines the current test's recorder holds that contain the text.
int count_lines(const test_support::log_recorder& log, const std::string& text) {
    int n = 0;
    for (const std::string& l : log.lines())
        n += l.find(text) != std::string::npos;
    return n;
}

struct env_options {
    int version = 11;
    float dmin = 1, dmax = 5;
    const char* yard_tris = "0 0 0  0 0 20  20 0 0   20 0 0  0 0 20  20 0 20";
    const char* yard_current = "calm";
    bool with_shed = true;
};

std::string layer(const char* name, const char* sound, float falloff, float dmin, float dmax, float supr,
                  const char* randoms = "\"birds\"", bool random_start = false) {
    char b[1024];
    std::snprintf(b, sizeof b,
                  "{\n name : name = \"%s\"\n sound_supr_factor : fp32 = %g\n"
                  " background_sound : sound = \"%s\"\n background_volume : fp32 = 0.8\n"
                  " background_accrue : fp32 = 2\n background_falloff : fp32 = %g\n"
                  " background_random : bool = %s\n"
                  " random_sounds : choose_array, str_shared = [ %s ]\n random_volume : fp32 = 1\n"
                  " random_distance_min : fp32 = %g\n random_distance_max : fp32 = %g\n"
                  " random_angle_inner : angle, fp32 = 0.2\n random_angle_outer : angle, fp32 = 0.1\n}\n",
                  name, supr, sound, falloff, random_start ? "true" : "false", randoms, dmin, dmax);
    return b;
}

std::string zone(const char* name, bool outdoor, const char* current, const std::string& layers,
                 const char* tris) {
    return std::string("{\n name : name = \"") + name + "\"\n sound_eff : choose = \"" + name +
           "_eff\"\n sound_eff_l_power : fp32 = 0.3\n sound_echo : choose = \"\"\n sound_echo_power : fp32 = "
           "0.6\n"
           " outdoor : bool = " +
           (outdoor ? "true" : "false") + "\n current : stringz = \"" + current +
           "\"\n layers : array \"rec_%04d\" {\n" + layers + "}\n tris : fp32_array = [ " + tris + " ]\n}\n";
}

std::vector<uint8_t> environment_file(const env_options& o) {
    std::string zones = zone("yard", true, o.yard_current,
                             layer("calm", "ambient\\\\wind", 3, o.dmin, o.dmax, 0.5f) +
                                 layer("storm", "ambient\\\\storm", 1, 1, 2, 0.25f),
                             o.yard_tris);
    if (o.with_shed)
        zones += zone("shed", false, "inside", layer("inside", "ambient\\\\room", 4, 1, 2, 0.9f, "", true),
                      "5 2 5  5 2 10  10 2 5   10 2 5  5 2 10  10 2 10");
    const std::string src = "data \"scripts\\\\environment_test.bin\" {\n environment : section {\n"
                            "  version : u32 = " +
                            std::to_string(o.version) +
                            "\n  aabb_min : vec3f = -1 -1 -1\n  aabb_max : vec3f = 21 3 21\n"
                            "  zones : array \"rec_%04d\" {\n" +
                            zones + "}\n }\n}\n";
    std::vector<content::typed_data_file> files;
    content::error err;
    EXPECT_TRUE(content::compile_typed_data(src, "env.txt", true, files, err)) << err.text();
    return files.empty() ? std::vector<uint8_t>{} : files[0].bytes;
}

struct fixture : testing::Test {
    sound_test::open_library_sounds sounds;
    level_environment env{&sounds};
    std::vector<uint8_t> bytes;
    // The shared recorder: a listener of this file's own would hear, and race with, the other
    // tests' threads after these tests are done.
    test_support::log_recorder log;
    int count_lines(const std::string& text) const { return ::count_lines(log, text); }
    bool load(const env_options& o) {
        bytes = environment_file(o);
        ref_ptr<archive_stream> ar = test_support::archive_reader(bytes);
        return ar && env.load(*ar);
    }
    const sound_zone_layer& layer_of(uint32_t z, uint32_t l) { return env.zone(z).layers[l]; }
};

using level_environment_test = fixture;

TEST_F(level_environment_test, only_version_eleven_is_read) {
    for (int v : {10, 12}) {
        log.clear();
        env_options o;
        o.version = v;
        EXPECT_FALSE(load(o));
        EXPECT_EQ(count_lines("!G Invalid version of level environment."), 1) << v;
        EXPECT_EQ(env.zone_count(), 0u);
        EXPECT_EQ(env.zone_at({2, 5, 2}), -1);
    }
    log.clear();
    EXPECT_TRUE(load({}));
    EXPECT_EQ(env.zone_count(), 2u);
    EXPECT_EQ(count_lines("Invalid version"), 0);
}

// A file cut short anywhere in its zones: no zones and no mesh, one line, and a later good file
// loads whole.
TEST_F(level_environment_test, a_damaged_file_leaves_no_zones_and_says_so_once) {
    const std::vector<uint8_t> good = environment_file({});
    ASSERT_GT(good.size(), 64u);
    for (size_t cut : {good.size() / 3, good.size() / 2, good.size() - 9}) {
        log.clear();
        std::vector<uint8_t> part(good.begin(), good.begin() + long(cut));
        level_environment damaged(&sounds);
        ref_ptr<archive_stream> ar = test_support::archive_reader(part);
        if (!ar) continue; // refused before any section: nothing to read
        EXPECT_FALSE(damaged.load(*ar)) << cut;
        EXPECT_EQ(damaged.zone_count(), 0u) << cut;
        EXPECT_EQ(damaged.zone_mesh(), nullptr) << cut;
        // The zones read before the cut may repair their bands; the failure itself is one line.
        EXPECT_EQ(count_lines("!G Invalid level environment") + count_lines("! archive_stream"), 1) << cut;
        damaged.update({2, 5, 2});
        EXPECT_EQ(damaged.current_zone(), -1);
    }
    log.clear();
    ASSERT_TRUE(load({}));
    EXPECT_EQ(env.zone_count(), 2u);
    EXPECT_EQ(count_lines("!G Invalid level environment") + count_lines("! archive_stream"), 0);
}

TEST_F(level_environment_test, the_upper_of_stacked_zones_wins_and_outside_is_none) {
    ASSERT_TRUE(load({}));
    ASSERT_NE(env.zone_mesh(), nullptr);
    EXPECT_EQ(env.zone_at({7, 5, 7}), 1); // over the shed floor, which lies over the yard
    EXPECT_EQ(env.zone_at({7, 1, 7}), 0); // under the shed floor, over the yard
    EXPECT_EQ(env.zone_at({2, 5, 2}), 0);
    EXPECT_EQ(env.zone_at({30, 5, 30}), -1);
    EXPECT_EQ(env.zone_at({2, -1, 2}), -1); // under every floor
    EXPECT_TRUE(env.is_outdoor_at({2, 5, 2}));
    EXPECT_FALSE(env.is_outdoor_at({7, 5, 7}));

    str_shared eff("untouched"), echo("untouched");
    float ep = 9, cp = 9;
    EXPECT_FALSE(env.sound_effect_at({30, 5, 30}, eff, ep, echo, cp));
    EXPECT_EQ(ep, 0.0f);
    EXPECT_EQ(cp, 0.0f);
    EXPECT_STREQ(eff.c_str(), "untouched");
    EXPECT_TRUE(env.sound_effect_at({7, 5, 7}, eff, ep, echo, cp));
    EXPECT_STREQ(eff.c_str(), "shed_eff");
    EXPECT_FLOAT_EQ(ep, 0.3f);
    EXPECT_FLOAT_EQ(cp, 0.6f);
    float f = 0;
    EXPECT_FALSE(env.suppression_at({30, 5, 30}, f));
    EXPECT_EQ(f, 1.0f);
    EXPECT_TRUE(env.suppression_at({7, 5, 7}, f));
    EXPECT_FLOAT_EQ(f, 0.9f);
}

TEST_F(level_environment_test, bad_bands_are_repaired_and_partial_triangles_ignored) {
    env_options o;
    o.dmin = 10;
    o.dmax = 5;
    o.with_shed = false;
    // Two whole triangles and a remainder of eight floats.
    o.yard_tris = "0 0 0  0 0 20  20 0 0   20 0 0  0 0 20  20 0 20   1 1 1 1 1 1 1 1";
    ASSERT_TRUE(load(o));
    EXPECT_EQ(count_lines("!G Invalid level-environment distance Max>Min: [5.000000 > 10.000000]"), 1);
    EXPECT_EQ(layer_of(0, 0).random_distance_max, 10.0f);
    EXPECT_EQ(layer_of(0, 0).random_distance_min, 10.0f);
    // The inner angle 0.2 over the outer 0.1 is repaired the same way (angles as read).
    EXPECT_EQ(count_lines("!G Invalid level-environment angles Max>Min: ["), 2);
    EXPECT_EQ(layer_of(0, 0).random_angle_outer, layer_of(0, 0).random_angle_inner);
    ASSERT_NE(env.zone_mesh(), nullptr);
    EXPECT_EQ(env.zone_mesh()->triangle_count(), 2u);
    EXPECT_EQ(env.zone(0).current_layer, 0);
    ASSERT_EQ(layer_of(0, 0).random_sounds.size(), 1u);
    EXPECT_STREQ(layer_of(0, 0).random_sounds[0].c_str(), "birds");

    // One triangle makes no mesh: no zone is ever current.
    level_environment single(&sounds);
    o.yard_tris = "0 0 0  0 0 20  20 0 0";
    bytes = environment_file(o);
    ref_ptr<archive_stream> ar = test_support::archive_reader(bytes);
    ASSERT_TRUE(single.load(*ar));
    EXPECT_EQ(single.zone_mesh(), nullptr);
    single.update({2, 5, 2});
    EXPECT_EQ(single.current_zone(), -1);
}

TEST_F(level_environment_test, entering_starts_the_layer_and_leaving_fades_it) {
    ASSERT_TRUE(load({}));
    env.update({2, 5, 2});
    ASSERT_EQ(env.current_zone(), 0);
    EXPECT_TRUE(env.zone(0).active);
    ref_ptr<sound_instance> wind(layer_of(0, 0).background.sound.get());
    ASSERT_TRUE(wind);
    EXPECT_FLOAT_EQ(wind->volume, 0.8f);
    EXPECT_EQ(wind->params.flags, 0x23u);
    EXPECT_EQ(wind->params.fade_in, 2.0f);

    env.update({30, 5, 30}); // no zone below: the old background fades over its falloff
    EXPECT_EQ(env.current_zone(), -1);
    EXPECT_FALSE(env.zone(0).active);
    EXPECT_EQ(wind->fade_out_seconds, 3.0f);
    EXPECT_FALSE(wind->finished());
    EXPECT_FALSE(layer_of(1, 0).background.sound); // never entered: silent

    // A layer switch of the active zone stops the old layer and starts the new.
    env.update({2, 5, 2});
    ref_ptr<sound_instance> again(layer_of(0, 0).background.sound.get());
    env.set_zone_layer(str_shared("yard"), str_shared("storm"));
    EXPECT_EQ(env.zone(0).current_layer, 1);
    EXPECT_TRUE(layer_of(0, 1).background.sound);
    EXPECT_EQ(again->fade_out_seconds, 3.0f);
    // An inactive zone only records its layer; an unknown name leaves it without one.
    env.set_zone_layer(str_shared("shed"), str_shared("nothing"));
    EXPECT_EQ(env.zone(1).current_layer, -1);
    float f = 0;
    EXPECT_TRUE(env.suppression_at({7, 5, 7}, f));
    EXPECT_EQ(f, 1.0f);
}

TEST_F(level_environment_test, leaving_a_zone_while_a_saved_game_loads_ends_its_background_at_once) {
    ASSERT_TRUE(load({}));
    env.update({2, 5, 2});
    ref_ptr<sound_instance> wind(layer_of(0, 0).background.sound.get());
    ASSERT_TRUE(wind);
    const uint32_t state = g_engine.state.exchange(engine_state_save_load);
    env.update({30, 5, 30});
    g_engine.state.store(state);
    EXPECT_EQ(env.current_zone(), -1);
    EXPECT_TRUE(wind->finished()) << "no fade over the falloff";
    EXPECT_NE(wind->fade_out_seconds, 3.0f);
}

TEST_F(level_environment_test, saved_layers_round_trip_and_start_on_the_first_frame) {
    ASSERT_TRUE(load({}));
    env.update({2, 5, 2});
    env.set_zone_layer(str_shared("yard"), str_shared("storm"));
    env.set_zone_layer(str_shared("shed"), str_shared("nothing"));
    const std::vector<uint8_t> saved = test_support::archive_bytes(
        archive_stream::flag_keyed, [&](archive_stream& w) { env.save_state(w); });

    level_environment restored(&sounds);
    {
        ref_ptr<archive_stream> ar = test_support::archive_reader(bytes);
        ASSERT_TRUE(restored.load(*ar));
    }
    restored.update({2, 5, 2}); // plays "calm" before the saved state comes in
    ref_ptr<sound_instance> calm(restored.zone(0).layers[0].background.sound.get());
    ASSERT_TRUE(calm);
    ref_ptr<archive_stream> ar = test_support::archive_reader(saved);
    ASSERT_TRUE(ar);
    restored.load_state(*ar);
    EXPECT_FALSE(ar->failed());
    EXPECT_TRUE(calm->finished()); // during a saved-game load the sound ends at once
    EXPECT_EQ(restored.current_zone(), -1);
    EXPECT_EQ(restored.zone(0).current_layer, 1);
    EXPECT_EQ(restored.zone(1).current_layer, -1);
    EXPECT_FALSE(restored.zone(0).layers[1].background.sound);
    restored.update({2, 5, 2});
    EXPECT_EQ(restored.current_zone(), 0);
    EXPECT_TRUE(restored.zone(0).layers[1].background.sound);
    EXPECT_FALSE(restored.zone(1).layers[0].background.sound);
}

// The environment's scheme set: one bird call that may play beside itself.
struct scheme_sounds final : sound_test::open_library_sounds {
    explicit scheme_sounds(uint32_t mask = 0) {
        auto* set = new sound_scheme_set;
        set->name = "environment";
        auto* e = new sound_scheme_entry;
        e->name = "birds";
        e->sound = "ambient\\bird";
        e->force_out = 1;
        e->mask = mask;
        set->items.push_back(ref_ptr<sound_scheme_entry>(e));
        add_scheme_set(set);
    }
};

TEST(level_environment_schemes, random_sounds_play_at_most_every_100_ms_in_a_layer_that_has_them) {
    scheme_sounds sounds;
    level_environment env(&sounds);
    // Before any layer there is nowhere to place a sound: nothing is written.
    vec3f untouched{7.0f, 7.0f, 7.0f};
    EXPECT_FALSE(env.schemes().sound_position(untouched, true));
    EXPECT_EQ(untouched.x + untouched.y + untouched.z, 21.0f);
    const std::vector<uint8_t> bytes = environment_file({});
    ref_ptr<archive_stream> ar = test_support::archive_reader(bytes);
    ASSERT_TRUE(env.load(*ar));
    ASSERT_EQ(env.schemes().scheme_count(), 1u);
    const uint32_t saved_ms = g_engine.timer.game_ms;
    const uint32_t t0 = 500000;
    g_engine.timer.game_ms = t0;
    env.update({2, 5, 2});
    EXPECT_EQ(env.schemes().active_count(), 1u);
    // Placed around the camera within the band the layer gives (1 to 5 m).
    vec4f at{};
    env.schemes().active(0)->sound.position(at);
    const float d = std::sqrt((at.x - 2) * (at.x - 2) + (at.y - 5) * (at.y - 5) + (at.z - 2) * (at.z - 2));
    EXPECT_GE(d, 0.99f);
    EXPECT_LE(d, 5.01f);
    for (uint32_t dt : {50u, 100u}) {
        g_engine.timer.game_ms = t0 + dt;
        env.update({2, 5, 2});
        EXPECT_EQ(env.schemes().active_count(), 1u) << dt;
    }
    g_engine.timer.game_ms = t0 + 101;
    env.update({2, 5, 2});
    EXPECT_EQ(env.schemes().active_count(), 2u);

    // The shed's layer has no random sounds: nothing more plays; its background, asked to start at
    // a random point of a sound whose length is unknown, starts at its beginning.
    g_engine.timer.game_ms = t0 + 500;
    env.update({7, 5, 7});
    ASSERT_EQ(env.current_zone(), 1);
    const uint32_t before = env.schemes().active_count();
    g_engine.timer.game_ms = t0 + 1000;
    env.update({7, 5, 7});
    EXPECT_EQ(env.schemes().active_count(), before);
    ASSERT_NE(env.zone(1).layers[0].background.sound.get(), nullptr);
    EXPECT_EQ(env.zone(1).layers[0].background.sound->params.start_offset_us, 0u);
    g_engine.timer.game_ms = saved_ms;
}

TEST(level_environment_schemes, leaving_a_layer_stops_its_masked_schemes) {
    scheme_sounds sounds(1);
    level_environment env(&sounds);
    const std::vector<uint8_t> bytes = environment_file({});
    ref_ptr<archive_stream> ar = test_support::archive_reader(bytes);
    ASSERT_TRUE(env.load(*ar));
    const uint32_t saved_ms = g_engine.timer.game_ms;
    g_engine.timer.game_ms = 600000;
    env.update({2, 5, 2});
    ASSERT_EQ(env.schemes().active_count(), 1u);
    ref_ptr<sound_instance> bird(env.schemes().active(0)->sound.sound.get());
    env.update({30, 5, 30});
    EXPECT_EQ(env.schemes().active_count(), 0u);
    EXPECT_EQ(bird->fade_out_seconds, 0.5f);
    EXPECT_EQ(env.schemes().blocked_mask(), 0u);
    EXPECT_EQ(env.schemes().current_layer, nullptr);
    g_engine.timer.game_ms = saved_ms;
}

} // namespace

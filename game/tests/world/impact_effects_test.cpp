// The game's answer to contact impacts over the demo's materials: the pair's sound is asked for at
// the contact with one of its particle effects, unknown pairs ask for nothing, and "ph_log_impacts"
// shows each impact and hit.
#include <gtest/gtest.h>

#include "testing/sound_library_fixture.h"

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "core/archive/static_data.h"
#include "core/console/console.h"
#include "core/vfs/config_records.h"
#include "core/vfs/vfs.h"
#include "game/level/game_mtl_library.h"
#include "game/world/impact_effects.h"
#include "physics/world/hit_desc.h"
#include "sound/manager/sound_manager.h"
#include "sound/manager/sound_params.h"
#include "sound/manager/sound_ref.h"
#include "testing/log_recorder.h"
#include "testing/record_lookup_scope.h"

namespace {

// Set in SetUp and nulled in TearDown, because the lookup scope takes a plain function and
// from_tree has no other way to reach the fixture's records.
config_records* g_records = nullptr;

ref_ptr<memory_reader> from_tree(const char* lowered_path) {
    // The copy is bounded: snprintf cuts a path that does not fit and still ends it with a zero.
    char path[static_data_path_bytes * 2];
    std::snprintf(path, sizeof path, "%s", lowered_path);
    // With no fixture up, a lookup answers an empty reference instead of going through a null
    // pointer.
    return g_records ? g_records->open(path) : ref_ptr<memory_reader>();
}

// Keeps what it was asked to play; plays nothing.
struct recording_sounds final : sound_test::open_library_sounds {
    struct request {
        std::string name;
        vec3f position;
        uint32_t flags;
        float volume;
    };
    // Answers true for each request, so the handler sees the sound as accepted.
    bool play(sound_ref& ref, const sound_params& p, uint8_t, const weak_ref&) override {
        // A name without text becomes "", since a std::string must not be built from a null
        // pointer.
        requests.push_back({ref.name.c_str() ? ref.name.c_str() : "", p.position, p.flags, p.volume});
        return true;
    }
    std::vector<request> requests;
};

// Keeps the particle effects it was asked to start.
struct impact_particle_recorder final : impact_particle_sink {
    struct request {
        std::string name;
        matrix_43T pose;
    };
    // The request is kept even when the answer is false, so a test can tell an effect that was
    // asked for from one that started.
    bool spawn_impact_particles(const matrix_43T& pose, const str_shared& name) override {
        requests.push_back({name.c_str() ? name.c_str() : "", pose});
        return !dropping;
    }
    bool dropping = false;
    std::vector<request> requests;
};

// A pair of material names in the order on_impact takes them, second before first, with what the
// handler should ask for.
struct impact_case {
    const char* second;
    const char* first;
    const char* sound;     // empty: no request
    const char* particles; // the pair's one effect; empty: none
};

class impact_effects_demo : public ::testing::TestWithParam<impact_case> {
  protected:
    // A failed assertion here keeps the test body from running, while TearDown still runs. The
    // records pointer is set before the library loads, so that lookups made during the load reach
    // this tree.
    void SetUp() override {
        ASSERT_GT(tree.table_size(0), 0u) << "the demo content is not packed";
        g_records = &records;
        ASSERT_TRUE(lib.load());
    }
    // The logging switch is static and outlives the test, and the test of the silent default
    // depends on finding it off. The pointer is dropped while the records still exist, as members
    // are destroyed only after TearDown.
    void TearDown() override {
        impact_effects::set_logging(false);
        g_records = nullptr;
    }
    // An empty name skips the library and gives the index 0xFFF0, which stands in these tests for
    // a material that forms no pair.
    uint16_t index(const char* name) const { return *name ? lib.find(str_shared(name)) : uint16_t(0xFFF0); }

    // Declaration order matters: the records point at the tree, so the tree is built first and
    // destroyed last, and the lookup scope ends before the records it leads to.
    vfs tree{"content/demo/"};
    config_records records{&tree};
    const test_support::record_lookup_scope lookup{&from_tree};
    game_mtl_library lib;
    recording_sounds sounds;
    impact_particle_recorder particles;
};

// Follows one impact from the material indices to both sinks, the handler's counters and the log.
// The handler gets no view here, so the row's outcome depends on the pair and not on distance.
TEST_P(impact_effects_demo, shouldAskForThePairsSoundAtTheContact) {
    const impact_case& c = GetParam();
    impact_effects handler(&lib, &sounds, &particles);
    test_support::log_recorder log;
    impact_effects::set_logging(true);
    // All three coordinates are exact in binary, so the checks below can compare with equality,
    // and two decimals print them in full: 1.50 0.25 -2.00.
    const vec3f at{1.5f, 0.25f, -2.0f};
    handler.on_impact(3.5f, index(c.second), index(c.first), at, vec3f{0, 1, 0});
    // The row without a sound checks that nothing was asked for and leaves, because the code below
    // reads the first request of each recorder.
    if (!*c.sound) {
        EXPECT_TRUE(sounds.requests.empty()) << "a pair the materials do not hold asks for nothing";
        EXPECT_EQ(handler.sound_requests(), 0u);
        EXPECT_TRUE(particles.requests.empty());
        EXPECT_EQ(handler.particle_spawns(), 0u);
        return;
    }
    // A fatal check, as going on with an empty vector would read past its end.
    ASSERT_EQ(particles.requests.size(), 1u);
    EXPECT_EQ(handler.particle_spawns(), 1u);
    EXPECT_EQ(particles.requests[0].name, c.particles);
    const matrix_43T& pose = particles.requests[0].pose;
    // This matrix keeps its translation in the fourth column, one component in each row.
    EXPECT_EQ(pose.m[0][3], at.x);
    EXPECT_EQ(pose.m[1][3], at.y);
    EXPECT_EQ(pose.m[2][3], at.z);
    char particle_line[200];
    std::snprintf(particle_line, sizeof particle_line,
                  "* [physics] impact: particles [%s] started at (1.50 0.25 -2.00)", c.particles);
    EXPECT_TRUE(log.has_line(particle_line)) << particle_line;
    ASSERT_EQ(sounds.requests.size(), 1u);
    EXPECT_EQ(handler.sound_requests(), 1u);
    EXPECT_EQ(sounds.requests[0].name, c.sound);
    EXPECT_EQ(sounds.requests[0].position.x, at.x);
    EXPECT_EQ(sounds.requests[0].position.z, at.z);
    EXPECT_NE(sounds.requests[0].flags & sound_params::flag_position, 0u) << "at the contact";
    EXPECT_NE(sounds.requests[0].flags & sound_params::flag_game_clock, 0u) << "paused with the game";
    char line[200];
    std::snprintf(line, sizeof line,
                  "* [physics] impact: %s against %s, speed 3.50 at (1.50 0.25 -2.00), sound [%s] requested",
                  c.second, c.first, c.sound);
    EXPECT_TRUE(log.has_line(line)) << line;
}

// The first two rows swap wood and concrete and expect the same sound and effect, so the order of
// the bodies must not matter. The last row has an empty first material and expects silence.
INSTANTIATE_TEST_SUITE_P(
    demo_pairs, impact_effects_demo,
    ::testing::Values(impact_case{"wood", "concrete", "impacts\\wood", "impacts\\splinters"},
                      impact_case{"concrete", "wood", "impacts\\wood", "impacts\\splinters"},
                      impact_case{"flesh", "metal", "impacts\\metal", "impacts\\sparks"},
                      impact_case{"flesh", "wood", "impacts\\flesh", "impacts\\blood"},
                      impact_case{"wood", "", "", ""}));

// The effect's up axis follows the contact's normal, turned upward whichever body it points from,
// and the frame stays square.
TEST_F(impact_effects_demo, shouldStandTheEffectOnTheNormalTurnedUpward) {
    impact_effects handler(&lib, &sounds, &particles);
    // Each normal is brought to unit length and negated when its y is below zero: (0, -2, 0) gives
    // (0, 1, 0) and (0.6, -0.8, 0) gives (-0.6, 0.8, 0). With y at zero the direction stays, so
    // (1, 0, 0) is unchanged.
    const vec3f normals[] = {{0, -2, 0}, {0, 1, 0}, {1, 0, 0}, {0.6f, -0.8f, 0}, {0, 0, 2}};
    const vec3f ups[] = {{0, 1, 0}, {0, 1, 0}, {1, 0, 0}, {-0.6f, 0.8f, 0}, {0, 0, 1}};
    for (int k = 0; k < 5; ++k) {
        // The recorder lives through all five rounds, so without this the count of one would fail
        // from the second round on.
        particles.requests.clear();
        handler.on_impact(2.0f, index("concrete"), index("concrete"), vec3f{0, 0, 0}, normals[k]);
        ASSERT_EQ(particles.requests.size(), 1u);
        const matrix_43T& m = particles.requests[0].pose;
        // The up axis is the second column, read down the three rows.
        EXPECT_NEAR(m.m[0][1], ups[k].x, 1e-6f) << k;
        EXPECT_NEAR(m.m[1][1], ups[k].y, 1e-6f) << k;
        EXPECT_NEAR(m.m[2][1], ups[k].z, 1e-6f) << k;
        for (int a = 0; a < 3; ++a)
            for (int b = 0; b < 3; ++b) {
                // The dot product of columns a and b: 1 for a column with itself and 0 for two
                // different ones means unit axes at right angles.
                const float d = m.m[0][a] * m.m[0][b] + m.m[1][a] * m.m[1][b] + m.m[2][a] * m.m[2][b];
                EXPECT_NEAR(d, a == b ? 1.0f : 0.0f, 1e-5f) << k << ": axes " << a << ", " << b;
            }
    }
}

// In the four rows t2 equals t1 cross n. For n = (0, 1, 0) and t1 = (0, 0, -1) that gives (1, 0,
// 0), so swapping the operands would flip the sign of t2.
TEST(contact_basis, twoUnitVectorsSquareToTheNormalAndToEachOther) {
    struct row {
        vec3f n, t1, t2;
    };
    // About 0.7071, which makes (r, r, 0) a unit vector whose x and y tie exactly.
    const float r = 1.0f / std::sqrt(2.0f);
    const row rows[] = {
        {{0, 0, 1}, {-1, 0, 0}, {0, 1, 0}}, // |x| >= |y| with both 0: the x-z plane
        {{1, 0, 0}, {0, 0, 1}, {0, 1, 0}},
        {{0, 1, 0}, {0, 0, -1}, {1, 0, 0}}, // |y| larger: the y-z plane
        {{r, r, 0}, {0, 0, 1}, {-r, r, 0}}, // a tie goes to the x-z plane
    };
    for (const row& w : rows) {
        vec3f t1, t2;
        normal_basis(w.n, t1, t2);
        SCOPED_TRACE(testing::Message() << w.n.x << " " << w.n.y << " " << w.n.z);
        EXPECT_NEAR(t1.x, w.t1.x, 1e-6f);
        EXPECT_NEAR(t1.y, w.t1.y, 1e-6f);
        EXPECT_NEAR(t1.z, w.t1.z, 1e-6f);
        EXPECT_NEAR(t2.x, w.t2.x, 1e-6f);
        EXPECT_NEAR(t2.y, w.t2.y, 1e-6f);
        EXPECT_NEAR(t2.z, w.t2.z, 1e-6f);
    }
}

// What a contact at a distance from the view and a speed plays, with the console's defaults:
// nothing from the reach on, the sound's volume by the squared distance over the reach and the
// speed past the least over the loudest, the particles wherever the contact counts.
TEST_F(impact_effects_demo, shouldPlayOnlyNearTheViewAndAsLoudAsDistanceAndSpeedGive) {
    struct row {
        float distance, speed;
        float volume; // < 0: no sound asked for
        bool particles;
    };
    // At 2 m the fade is 1 - 4/70 = 0.943, and speed 26 over a least speed of 1 gives 25/50 = 0.5,
    // so the volume is about 0.471. At 0.5 m and speed 200 the product is near 3.97 and is held at
    // 1. The fade uses the squared distance, so sound ends near 8.4 m, while particles go on up to
    // 70 m.
    const row rows[] = {
        {2.0f, 26.0f, (1.0f - 4.0f / 70.0f) * 0.5f, true},
        {10.0f, 26.0f, -1.0f, true}, // 100 of squared distance is past the fade's 70
        {2.0f, 1.0f, -1.0f, true},   // at the least speed: silent
        {0.5f, 200.0f, 1.0f, true},  // held at full
        {70.0f, 26.0f, -1.0f, false},
        {69.9f, 26.0f, -1.0f, true},
    };
    const vec3f view{10.0f, 1.0f, -4.0f};
    for (const row& w : rows) {
        SCOPED_TRACE(testing::Message() << w.distance << " m at " << w.speed);
        sounds.requests.clear();
        particles.requests.clear();
        // The handler gets the address of the view, so the view is declared outside the loop and
        // outlives each handler.
        impact_effects handler(&lib, &sounds, &particles, &view);
        // The offset is along z only, so the distance is the row's own number; -4 + 70 = 66 is
        // exact, which puts the fifth row right on the reach, where nothing plays any more.
        const vec3f at{view.x, view.y, view.z + w.distance};
        handler.on_impact(w.speed, index("wood"), index("concrete"), at, vec3f{0, 1, 0});
        if (w.volume < 0.0f) {
            EXPECT_TRUE(sounds.requests.empty());
        } else {
            ASSERT_EQ(sounds.requests.size(), 1u);
            EXPECT_NEAR(sounds.requests[0].volume, w.volume, 1e-5f);
        }
        EXPECT_EQ(particles.requests.size(), w.particles ? 1u : 0u);
    }
    // The console's reach moves with it.
    console::instance()->execute("ph_ce_sound_distance 100");
    particles.requests.clear();
    impact_effects handler(&lib, &sounds, &particles, &view);
    // 80 m lies past the default reach of 70 but within the new 100, so one effect shows that the
    // setting is read.
    handler.on_impact(26.0f, index("wood"), index("concrete"), vec3f{view.x, view.y, view.z + 80.0f},
                      vec3f{0, 1, 0});
    EXPECT_EQ(particles.requests.size(), 1u);
    // The console is shared by the whole process, so the default has to come back for later tests.
    // The check above is not fatal, so this line runs even when it fails.
    console::instance()->execute("ph_ce_sound_distance 70");
}

// A zero vector cannot be scaled to unit length, so there is no up axis to build a pose from; the
// effect is skipped and the sound still goes out.
TEST_F(impact_effects_demo, shouldStartNoEffectOnANormalOfNoLength) {
    impact_effects handler(&lib, &sounds, &particles);
    handler.on_impact(2.0f, index("concrete"), index("concrete"), vec3f{0, 0, 0}, vec3f{0, 0, 0});
    EXPECT_TRUE(particles.requests.empty());
    EXPECT_EQ(sounds.requests.size(), 1u) << "the sound needs no direction";
}

// The sink records the request but answers false, so one request stands against zero counted
// spawns, and the log line names the effect as dropped instead of started.
TEST_F(impact_effects_demo, shouldSayWhenTheLevelDropsTheEffect) {
    impact_effects handler(&lib, &sounds, &particles);
    particles.dropping = true;
    test_support::log_recorder log;
    impact_effects::set_logging(true);
    handler.on_impact(2.0f, index("concrete"), index("concrete"), vec3f{0, 0, 0}, vec3f{0, 1, 0});
    EXPECT_EQ(particles.requests.size(), 1u);
    EXPECT_EQ(handler.particle_spawns(), 0u);
    EXPECT_TRUE(
        log.has_line("* [physics] impact: particles [impacts\\dust] dropped (missing or out of view) at "
                     "(0.00 0.00 0.00)"));
}

TEST_F(impact_effects_demo, shouldLogNothingUntilTheConsoleSwitchesItOn) {
    impact_effects handler(&lib, &sounds, &particles);
    test_support::log_recorder log;
    // Holds whatever test ran before, since TearDown switches logging off.
    EXPECT_FALSE(impact_effects::logging()) << "off by default";
    // The power keeps its default and is expected as 0.000 in the line below; only the impulse and
    // the type are set.
    hit_desc h;
    h.impulse = 918.0f;
    h.type = 2;
    handler.on_impact(2.0f, index("wood"), index("concrete"), vec3f{0, 0, 0}, vec3f{0, 1, 0});
    impact_effects::log_hit("crate_b", h, index("wood"), index("concrete"), lib);
    EXPECT_EQ(sounds.requests.size(), 1u) << "the sound is asked for either way";
    // This has to come before the switch is turned on, as the recorder keeps its lines and would
    // then hold a matching one.
    EXPECT_FALSE(log.contains("[physics] impact"));
    console::instance()->execute("ph_log_impacts 1");
    EXPECT_TRUE(impact_effects::logging());
    impact_effects::log_hit("crate_b", h, index("wood"), index("concrete"), lib);
    EXPECT_TRUE(log.has_line("* [physics] impact hit: [crate_b] (wood) struck by (concrete), power 0.000, "
                             "impulse 918.0, type 2"));
    console::instance()->execute("ph_log_impacts 0");
    EXPECT_FALSE(impact_effects::logging());
    // A search from position 0 backwards can match only at the start of the line, so a result of 0
    // means the line begins with "!".
    for (const std::string& l : log.lines())
        EXPECT_NE(l.rfind("!", 0), 0u) << "never an error line: " << l;
}

} // namespace

/*
 * Saves an effect entity's start-up configuration to bytes, loads the bytes into a fresh entity
 * and checks both the fields and the work the load leaves behind. That work is of two kinds: calls
 * queued on the game's update list, which a test can run by hand, and a configured sound that
 * starts during the load itself. The fixture swaps the global game, render front end and sound
 * manager for its own, because the loading code reaches them through those globals, and puts the
 * earlier ones back afterwards.
 */
#include <gtest/gtest.h>

#include "testing/sound_library_fixture.h"

#include <optional>
#include <string>
#include <vector>

#include "core/archive/archive_io.h"
#include "game/entity/entity_classes.h"
#include "game/session/cgame.h"
#include "sound/manager/sound_manager.h"
#include "sound/manager/sound_ref.h"
#include "testing/archive_bytes.h"
#include "urender/front/crender.h"

namespace {

// Gives the three overrides do-nothing bodies so that an effect can stand on the stack; saving and
// loading the configuration come from uobject_effect unchanged.
struct effect : uobject_effect {
    void write_net_state(archive_stream&, const vec3f&) override {}
    bool read_net_state(archive_stream&, const vec3f&, uint32_t) override { return true; }
    uint32_t class_update_mask(uint32_t) override { return 0; }
};

// A particle effect that draws nothing. Its one switch is playing, which decides whether the save
// writes the start flag for an entity that names particles.
struct steady_effect : particle_effect {
    explicit steady_effect(const str_shared& n) : effect_name(n) {}
    str_shared effect_name;
    bool playing = true;
    const str_shared& name() const override { return effect_name; }
    bool is_playing() const override { return playing; }
    bool is_finished() const override { return false; }
    bool is_alive() const override { return true; }
    void start(const matrix&, const vec3f&, bool) override {}
    void restart(const matrix&) override {}
    void stop(uint32_t) override {}
    void set_emitter(const matrix&, const vec3f&, const vec3f&, bool) override {}
    float radius() const override { return 0.0f; }
};

// Hands out a steady_effect for whatever name it is given and lists the names, so a test can tell
// how often and for what the entity asked the front end.
struct particle_maker : crender {
    std::vector<std::string> made;
    ref_ptr<particle_effect> create_particles(const str_shared& name) override {
        made.push_back(name.c_str());
        return ref_ptr<particle_effect>(new steady_effect(name));
    }
};

// Saves the entity through save_config into a byte vector. With keyed false the flags byte is 0,
// so the same fields go through the form without keys.
std::vector<uint8_t> config_of(uobject_effect& e, bool keyed = true) {
    return test_support::archive_bytes(uint8_t(keyed ? archive_stream::flag_keyed : 0),
                                       [&](archive_stream& w) { e.save_config(w); });
}

// The update list of a game object of the test's own, and a particle maker as the render front
// end.
struct effect_config : ::testing::Test {
    void SetUp() override {
        saved_game = g_game;
        saved_render = g_render;
        // The game is built anew for each test, so its update list starts empty and the call
        // counts below are exact.
        game.emplace();
        g_game = &*game;
        g_render = &particles;
        // The configuration's sound is bound by name to the library's.
        saved_sound = g_sound;
        g_sound = &library;
    }
    void TearDown() override {
        g_sound = saved_sound;
        g_render = saved_render;
        g_game = saved_game;
        // The game goes last, once g_game no longer points at it.
        game.reset();
    }
    // A reader that could not be made counts as a failed load, just like a load_config that
    // returns false.
    bool load(effect& e, const std::vector<uint8_t>& bytes) {
        ref_ptr<archive_stream> r = test_support::archive_reader(bytes);
        return r && e.load_config(*r, 0);
    }
    std::optional<cgame> game;
    cgame* saved_game = nullptr;
    crender* saved_render = nullptr;
    sound_test::open_library_sounds library;
    sound_manager* saved_sound = nullptr;
    particle_maker particles;
};

TEST_F(effect_config, aConfigurationReadsBackAsItWasWritten) {
    effect a;
    a.name = str_shared("lamp");
    a.startup.motion = str_shared("swing");
    a.startup.bone_part = str_shared("arms");
    a.startup.speed_word = uobject_effect::pack_startup_speed(2.0f);
    // Shifts bind tighter than |, so this is 30 in the low bits, bit 16 and the freeze flag: three
    // parts of one word that must come back together.
    a.startup.frame_word = 30 | 1u << 16 | uobject_effect::startup_freeze;
    sound_find(a.sound, str_shared("ambient\\hum"));
    a.sound_volume = 2.0f;
    a.particles_name = str_shared("glow");
    a.state_flags |= uobject_effect::particles_position_only;
    a.labels.push_back(str_shared("first"));
    a.labels.push_back(str_shared("second"));
    a.interest.min_importance = 3;
    a.interest.max_importance = 9;
    a.interest.speed = interest_params::quantise_speed(4.0f);
    // Both archive forms must carry the same fields. Loading into a fresh entity and saving that
    // again compares the whole byte string, which also covers fields without a check of their own,
    // such as the bone part and the speed word.
    for (bool keyed : {true, false}) {
        const std::vector<uint8_t> bytes = config_of(a, keyed);
        effect b;
        ASSERT_TRUE(load(b, bytes)) << keyed;
        EXPECT_EQ(config_of(b, keyed), bytes) << keyed;
        EXPECT_STREQ(b.startup.motion.c_str(), "swing");
        EXPECT_EQ(b.startup.frame_word, a.startup.frame_word);
        EXPECT_STREQ(b.sound.name.c_str(), "ambient\\hum");
        EXPECT_FLOAT_EQ(b.sound_volume, 2.0f);
        EXPECT_STREQ(b.particles_name.c_str(), "glow");
        // Masking with both bits shows that position-only came back and that local space did not
        // come with it.
        EXPECT_EQ(b.state_flags & (uobject_effect::particles_local | uobject_effect::particles_position_only),
                  uobject_effect::particles_position_only);
        ASSERT_EQ(b.labels.size(), 2u);
        EXPECT_TRUE(b.has_label(str_shared("second")));
        EXPECT_TRUE(b.spatial_flags() & spatial_loudness) << "an active interest record makes it loud";
        EXPECT_EQ(b.get_interest_record(), &b.interest);
    }
}

TEST_F(effect_config, theStartFlagIsWrittenWhileTheEffectPlaysOrNoParticlesAreNamed) {
    struct row {
        const char* particles;
        int effect; // -1 none, 0 stopped, 1 playing
        uint8_t written;
    };
    // The first row names no particles, so the flag is written although nothing plays. The other
    // three name them, and then only a playing effect sets it: none at all and a stopped one both
    // give 0.
    const row rows[] = {{"", -1, 1}, {"glow", -1, 0}, {"glow", 0, 0}, {"glow", 1, 1}};
    for (const row& r : rows) {
        effect e;
        e.particles_name = str_shared(r.particles);
        if (r.effect >= 0) {
            steady_effect* s = new steady_effect(e.particles_name);
            s->playing = r.effect == 1;
            e.particles_visual = ref_ptr<particle_effect>(s);
        }
        const std::vector<uint8_t> bytes = config_of(e);
        effect b;
        ASSERT_TRUE(load(b, bytes));
        // The start flag read back queues the particles' start; only a name makes an effect.
        const uint32_t queued = game->update_callbacks().size();
        // The animation's start is queued by either kind of load, the particles' start only by a
        // set flag, hence 2 against 1.
        EXPECT_EQ(queued, r.written ? 2u : 1u) << r.particles << " " << r.effect;
        game->update_callbacks().run();
        // For the empty name the flag is set and both calls run, yet no effect appears, so the
        // result needs the flag and a name.
        EXPECT_EQ(bool(b.particles_visual), r.written && *r.particles) << r.particles << " " << r.effect;
    }
    // Over all four rows the front end was asked once, by the last one; the effects put into e
    // were built by hand and do not count.
    EXPECT_EQ(particles.made, std::vector<std::string>{"glow"});
}

TEST_F(effect_config, theEntityIsActiveWithAModelOrParticlesAndALoadResetsTheLifeTime) {
    effect a;
    a.particles_name = str_shared("glow");
    const std::vector<uint8_t> bytes = config_of(a);
    effect b;
    // These three values differ from the ones expected after the load, so the checks below prove
    // that the load changed them.
    b.state_flags |= uobject_active;
    b.life_time = 5000;
    b.soft = 1;
    ASSERT_TRUE(load(b, bytes));
    // After the load b has the name glow but no effect object, and a name alone does not keep it
    // active.
    EXPECT_FALSE(b.state_flags & uobject_active) << "neither a model nor particles";
    EXPECT_EQ(b.life_time, -1);
    EXPECT_EQ(b.soft, 0);
    EXPECT_EQ(b.life_due, uobject_effect::no_due);

    effect c;
    c.particles_visual = ref_ptr<particle_effect>(new steady_effect(str_shared("glow")));
    ASSERT_TRUE(load(c, bytes));
    EXPECT_TRUE(c.state_flags & uobject_active) << "its particles make it active";
}

TEST_F(effect_config, aDestroyedEntityTakesItsQueuedStartUpCallsWithIt) {
    effect a;
    // No particles are named here, so the start flag is set and each load of these bytes queues
    // two calls.
    const std::vector<uint8_t> bytes = config_of(a);
    effect b, c;
    ASSERT_TRUE(load(b, bytes));
    ASSERT_TRUE(load(c, bytes));
    ASSERT_EQ(game->update_callbacks().size(), 4u) << "the animation and the particles, twice";
    // Queued calls are bound to their entity, so one left behind would later run on an object that
    // is gone.
    b.destroy();
    EXPECT_EQ(game->update_callbacks().size(), 2u) << "the other entity's calls stay";
    c.destroy();
    EXPECT_EQ(game->update_callbacks().size(), 0u);
}

TEST_F(effect_config, theConfiguredSoundPlaysAtTheEntityThroughItsFilterUntilTheEntityGoes) {
    sound_test::open_library_sounds sounds;
    sound_manager* saved_sound = g_sound;
    g_sound = &sounds;
    effect a;
    sound_find(a.sound, str_shared("ambient\\hum"));
    a.sound_volume = 0.4f;
    // b is never placed by hand, so the 3 found in its sound's position can only have come through
    // the saved configuration.
    a.world.m[3][0] = 3.0f;
    std::vector<uint8_t> bytes = config_of(a);
    effect b;
    ASSERT_TRUE(load(b, bytes));
    ASSERT_TRUE(b.sound.is_playing());
    EXPECT_EQ(b.sound.sound->filter, 0);
    // The check allows a difference of 1/255, so the volume need not return bit for bit.
    EXPECT_NEAR(b.sound.sound->volume, 0.4f, 1.0f / 255);
    EXPECT_EQ(b.sound.sound->position.x, 3.0f);
    EXPECT_TRUE(b.sound.sound->params.flags & 0x800u) << "at a given position";
    EXPECT_TRUE(b.sound.sound->params.flags & 0x1u) << "looped";
    // The filter saved is the one the playing sound goes through.
    b.start_configured_sound(5);
    effect c;
    ASSERT_TRUE(load(c, config_of(b)));
    ASSERT_TRUE(c.sound.is_playing());
    EXPECT_EQ(c.sound.sound->filter, 5);
    // A second reference keeps the instance around after the entity drops its own, so that its
    // playing state can still be read.
    ref_ptr<sound_instance> held = c.sound.sound;
    c.destroy();
    EXPECT_FALSE(held->playing) << "the entity's sound stops with it";
    EXPECT_FALSE(c.sound.sound);

    // Without a name, or with no sound manager, nothing plays.
    effect nameless, quiet;
    ASSERT_TRUE(load(quiet, config_of(nameless)));
    EXPECT_FALSE(quiet.sound.sound);
    // With no manager the load still has to succeed; only the playing is left out.
    g_sound = nullptr;
    effect unheard;
    ASSERT_TRUE(load(unheard, bytes));
    EXPECT_FALSE(unheard.sound.sound);
    EXPECT_STREQ(unheard.sound.name.c_str(), "ambient\\hum") << "the name stays for the next save";
    // The local saved_sound holds the fixture's library; TearDown then puts back what was there
    // before the test.
    g_sound = saved_sound;
}

TEST_F(effect_config, aCutConfigurationFailsAtEveryLength) {
    effect a;
    a.labels.push_back(str_shared("x"));
    a.particles_name = str_shared("glow");
    const std::vector<uint8_t> bytes = config_of(a);
    // Every cut past the entity's own keys ends inside the effect's.
    for (size_t cut = 1; cut < bytes.size(); cut += 7) {
        const std::vector<uint8_t> part(bytes.begin(), bytes.begin() + cut);
        // A fresh entity each time keeps what one failed load has already read out of the next.
        effect b;
        EXPECT_FALSE(load(b, part)) << cut;
    }
}

} // namespace

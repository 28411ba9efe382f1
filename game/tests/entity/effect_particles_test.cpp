#include <gtest/gtest.h>

#include <cmath>

#include <string>
#include <vector>

#include "core/math/quaternion.h"
#include "game/entity/entity_classes.h"
#include "urender/front/crender.h"

namespace {

struct effect : uobject_effect {
    void write_net_state(archive_stream&, const vec3f&) override {}
    bool read_net_state(archive_stream&, const vec3f&, uint32_t) override { return true; }
    uint32_t class_update_mask(uint32_t) override { return 0; }
};

// Records what the entity does with it.
struct recording_effect : particle_effect {
    str_shared effect_name;
    bool playing = true;
    std::vector<std::string>* log;
    matrix at;
    bool local = false;
    float r = 0.0f;
    recording_effect(const str_shared& n, std::vector<std::string>* l) : effect_name(n), log(l) {}
    const str_shared& name() const override { return effect_name; }
    bool is_playing() const override { return playing; }
    bool is_finished() const override { return false; }
    bool is_alive() const override { return alive; }
    void start(const matrix& m, const vec3f&, bool local_space) override {
        at = m;
        local = local_space;
        log->push_back("start " + std::string(effect_name.c_str()));
    }
    void restart(const matrix& m) override {
        at = m;
        log->push_back("restart " + std::string(effect_name.c_str()));
    }
    void stop(uint32_t flag) override { log->push_back("stop " + std::to_string(flag)); }
    void set_emitter(const matrix& m, const vec3f& s, const vec3f&, bool) override {
        at = m;
        scale = s;
    }
    vec3f scale{0, 0, 0};
    bool alive = true;
    float radius() const override { return r; }
};

struct particle_maker : crender {
    std::vector<std::string> log;
    recording_effect* last = nullptr;
    ref_ptr<particle_effect> create_particles(const str_shared& name) override {
        log.push_back("make " + std::string(name.c_str()));
        last = new recording_effect(name, &log);
        return ref_ptr<particle_effect>(last);
    }
};

// Never destroyed: a front end's destructor resets the process-wide resource destroyer.
particle_maker& maker() {
    static particle_maker* m = new particle_maker;
    return *m;
}

struct effect_particles : ::testing::Test {
    crender* saved = nullptr;
    effect e;
    void SetUp() override {
        saved = g_render;
        g_render = &maker();
        maker().log.clear();
        matrix_from_quat(e.world, quatf{0, std::sqrt(0.5f), 0, std::sqrt(0.5f)}, {4, 5, 6});
    }
    void TearDown() override {
        e.particles_visual.reset();
        g_render = saved;
    }
};

TEST_F(effect_particles, aNewNameMakesAnEffectAndTheSameOneRestartsInPlace) {
    e.play_particles(str_shared("smoke"), {0, 0, 0}, false, true);
    ASSERT_TRUE(e.particles_visual);
    EXPECT_TRUE(e.state_flags & uobject_active);
    EXPECT_EQ(e.state_flags & (uobject_effect::particles_local | uobject_effect::particles_position_only),
              uobject_effect::particles_position_only);
    EXPECT_EQ(maker().last->at.m[3][2], 6.0f);
    EXPECT_EQ(maker().last->at.m[0][0], 1.0f) << "position only: no rotation";
    EXPECT_TRUE(e.update_mask(0) & 0x2u);

    e.play_particles(str_shared(""), {0, 0, 0}, true, false); // the same effect, now local
    EXPECT_EQ(maker().last->at.m[3][2], 0.0f) << "local space starts at the identity";
    e.play_particles(str_shared("fire"), {0, 0, 0}, false, false);
    const std::vector<std::string> expected = {"make smoke", "start smoke", "restart smoke", "make fire",
                                               "start fire"};
    EXPECT_EQ(maker().log, expected);
    EXPECT_STREQ(e.particles_name.c_str(), "fire");
}

TEST_F(effect_particles, stoppingLetsGoOnlyWithFlagZeroAndTheRadiusTakesTheLarger) {
    const float own = e.get_radius();
    e.play_particles(str_shared("sparks"), {0, 0, 0}, false, false);
    maker().last->r = own + 5.0f;
    EXPECT_EQ(e.get_radius(), own + 5.0f);
    e.request_update(1);
    EXPECT_TRUE(e.particles_visual);
    e.request_update(0);
    EXPECT_FALSE(e.particles_visual);
    EXPECT_EQ(e.get_radius(), own);
    EXPECT_FALSE(e.update_mask(0) & 0x2u);
    EXPECT_EQ(maker().log.back(), "stop 0");

    // Destruction stops the effect at once.
    e.play_particles(str_shared("sparks"), {0, 0, 0}, false, false);
    e.destroy();
    EXPECT_FALSE(e.particles_visual);
    EXPECT_EQ(maker().log.back(), "stop 0");

    // No particles name and nothing the front end makes: no effect, the entity stays as it was.
    effect quiet;
    g_render = nullptr;
    quiet.play_particles(str_shared("rain"), {0, 0, 0}, false, false);
    EXPECT_FALSE(quiet.particles_visual);
    EXPECT_FALSE(quiet.state_flags & uobject_active);
}

TEST_F(effect_particles, theUpdateMovesTheEmitterAndLetsADeadEffectGo) {
    e.scale = {2, 2, 2};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            e.world.m[r][c] *= 2.0f;
    e.play_particles(str_shared("mist"), {0, 0, 0}, true, false);
    recording_effect* fx = maker().last;
    matrix m = e.world;
    e.update(0, m);
    EXPECT_NEAR(fx->scale.x, 2.0f, 1e-5f) << "local space: the entity's scale";
    EXPECT_EQ(fx->at.m[3][0], 0.0f);
    e.play_particles(str_shared(""), {0, 0, 0}, false, true);
    e.update(0, m);
    EXPECT_EQ(fx->scale.x, 1.0f);
    EXPECT_EQ(fx->at.m[3][1], 5.0f);
    EXPECT_EQ(fx->at.m[0][0], 1.0f);
    fx->alive = false;
    e.update(0, m);
    EXPECT_FALSE(e.particles_visual);
}

} // namespace

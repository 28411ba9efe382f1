/*
 * Runs an effect entity's particle handling against a fake render front end whose effects write
 * down what is done to them. Playing asks the front end for an effect by name, updates and
 * placement move its emitter, and a full stop, destruction or the effect's own death make the
 * entity let go of it. Script requests go the same way or become spawns in the level. One particle
 * maker serves all the tests, so the fixture clears its log before each.
 */
#include <gtest/gtest.h>

#include <cmath>

#include <string>
#include <vector>

#include "core/math/quaternion.h"
#include "game/entity/entity_classes.h"
#include "game/level/igame_level.h"
#include "game/session/cgame.h"
#include "urender/front/crender.h"

namespace {

// The overrides do nothing, and class_update_mask adds no bits, so the ones seen in update_mask
// come from the base class.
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
    // Backed by a plain field, so a test can make the effect die between two updates.
    bool is_alive() const override { return alive; }
    void start(const matrix& m, const vec3f&, bool local_space) override {
        at = m;
        local = local_space;
        log->push_back("start " + std::string(effect_name.c_str()));
    }
    // local is not touched here, so after a restart it still tells of the last start.
    void restart(const matrix& m) override {
        at = m;
        log->push_back("restart " + std::string(effect_name.c_str()));
    }
    void stop(uint32_t flag) override { log->push_back("stop " + std::to_string(flag)); }
    // The target is compared with owner, so a test has to set owner first; while that is null, a
    // live target is logged as other.
    void add_modifier(const particle_modifier* m, const weak_ref& target,
                      const particle_modifier_params& p) override {
        log->push_back("add " + std::string(m->name().c_str()) + " " + std::to_string(p.first.x) +
                       (target.get<uobject>() == owner ? " own" : " other"));
    }
    void remove_modifier(const particle_modifier* m, const weak_ref& target) override {
        log->push_back("remove " + std::string(m->name().c_str()) +
                       (target.get<uobject>() == owner ? " own" : " other"));
    }
    const uobject* owner = nullptr;
    void set_color(const vec4f& c) override {
        log->push_back("color " + std::to_string(c.x) + " " + std::to_string(c.w));
    }
    // Stores its values without a log line, so updates and placements do not show up in the
    // compared logs.
    void set_emitter(const matrix& m, const vec3f& s, const vec3f&, bool) override {
        at = m;
        scale = s;
    }
    vec3f scale{0, 0, 0};
    bool alive = true;
    float radius() const override { return r; }
    bool own_box = false, boxed = false;
    vec4f box_min{0, 0, 0, 0}, box_max{0, 0, 0, 0};
    bool has_own_box() const override { return own_box; }
    // The corners are filled in even when the answer is false, so an entity that ignored the
    // answer would be caught by the box checks.
    bool get_box(vec4f& lo, vec4f& hi) const override {
        lo = box_min;
        hi = box_max;
        return boxed;
    }
};

struct wind_modifier : particle_modifier {
    str_shared n{"wind"};
    const str_shared& name() const override { return n; }
};
struct wind_library : particles_library {
    wind_modifier wind;
    // Knows a single name; null for the rest tells the entity that there is no such modifier.
    const particle_modifier* find_modifier(const str_shared& name) const override {
        return name == wind.name() ? &wind : nullptr;
    }
};

struct particle_maker : crender {
    wind_library library;
    bool has_library = true;
    // A front end may have no library at all, and has_library switches between the two cases.
    const particles_library* particle_library() const override { return has_library ? &library : nullptr; }
    std::vector<std::string> log;
    // Does not own the effect: the reference returned by create_particles does. It must not be
    // read once the entity has let go.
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
        // A quarter turn about y, standing at (4, 5, 6). It makes m[0][0] about 0, so a 1 there
        // later means the rotation was left out.
        matrix_from_quat(e.world, quatf{0, std::sqrt(0.5f), 0, std::sqrt(0.5f)}, {4, 5, 6});
    }
    void TearDown() override {
        // The effect is dropped while the fake front end is still installed.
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
    // Bit 0x2 is set while there is an effect to move, and is gone again once the effect is let
    // go.
    EXPECT_TRUE(e.update_mask(0) & 0x2u);

    // An empty name keeps the effect already there: the log gets a restart line and no make line.
    e.play_particles(str_shared(""), {0, 0, 0}, true, false); // the same effect, now local
    EXPECT_EQ(maker().last->at.m[3][2], 0.0f) << "local space starts at the identity";
    // Another name replaces the effect. The log expects a make and a start, and no stop line for
    // the old one.
    e.play_particles(str_shared("fire"), {0, 0, 0}, false, false);
    const std::vector<std::string> expected = {"make smoke", "start smoke", "restart smoke", "make fire",
                                               "start fire"};
    EXPECT_EQ(maker().log, expected);
    EXPECT_STREQ(e.particles_name.c_str(), "fire");
}

TEST_F(effect_particles, theEditorsStartTakesTheParentsPlacementFirst) {
    e.particles_name = str_shared("sparks");
    e.play_startup_particles_editor();
    ASSERT_TRUE(maker().last);
    EXPECT_EQ(maker().last->at.m[3][0], 4.0f) << "standing alone: where it is";
    // With no effect in place, the next start has to make a new one at a placement worked out
    // afresh.
    e.particles_visual.reset();

    effect holder;
    holder.world = matrix::identity();
    holder.world.m[3][0] = 10.0f;
    e.parent.set_object(&holder);
    e.parent_bone = 0xFFFF;
    // The translation sits in the fourth column, so this is an offset of 2 along y with no
    // rotation.
    e.attach_offset = matrix_43T{{{1, 0, 0, 0}, {0, 1, 0, 2}, {0, 0, 1, 0}}};
    e.play_startup_particles_editor();
    EXPECT_EQ(maker().last->at.m[3][0], 10.0f);
    EXPECT_EQ(maker().last->at.m[3][1], 2.0f) << "the offset from the parent";
    // The entity itself has moved to the parent, not only its particles.
    EXPECT_EQ(e.world.m[3][0], 10.0f);
    // e belongs to the fixture and outlives holder, so the link is taken off here.
    e.parent = weak_ref();
}

TEST_F(effect_particles, stoppingLetsGoOnlyWithFlagZeroAndTheRadiusTakesTheLarger) {
    const float own = e.get_radius();
    e.play_particles(str_shared("sparks"), {0, 0, 0}, false, false);
    // Larger than the entity's own radius by 5, so the result has to come from the effect. After
    // the stop the own radius must be back.
    maker().last->r = own + 5.0f;
    EXPECT_EQ(e.get_radius(), own + 5.0f);
    // Flag 1 stops the effect but keeps it, so that it can run out; flag 0 makes the entity let go
    // at once.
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
    // With no front end there is nobody to make the effect, and the call must leave the entity
    // inactive. TearDown puts the earlier front end back.
    g_render = nullptr;
    quiet.play_particles(str_shared("rain"), {0, 0, 0}, false, false);
    EXPECT_FALSE(quiet.particles_visual);
    EXPECT_FALSE(quiet.state_flags & uobject_active);
}

TEST_F(effect_particles, theUpdateMovesTheEmitterAndLetsADeadEffectGo) {
    // The scale is held twice, in e.scale and in the length of the matrix rows, so both are set to
    // 2 to agree.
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
    // Restarted in world space with position only, the emitter gets the entity's position but
    // scale 1 and no rotation.
    e.play_particles(str_shared(""), {0, 0, 0}, false, true);
    e.update(0, m);
    EXPECT_EQ(fx->scale.x, 1.0f);
    EXPECT_EQ(fx->at.m[3][1], 5.0f);
    EXPECT_EQ(fx->at.m[0][0], 1.0f);
    fx->alive = false;
    // The entity drops its reference during this update, so fx must not be used after it.
    e.update(0, m);
    EXPECT_FALSE(e.particles_visual);
}

// Particles spawned into the level, as the level is asked for them.
struct spawning_level : igame_level {
    // One recorded request. Matrix and name are copied, so they can be read after the call has
    // returned.
    struct call {
        matrix at;
        std::string effect;
    };
    std::vector<call> calls;
    void spawn_particles(const matrix& at, const vec3f&, const str_shared& effect) override {
        // A null c_str is turned into an empty text, since std::string cannot be built from null.
        calls.push_back({at, effect.c_str() ? effect.c_str() : ""});
    }
};

TEST_F(effect_particles, scriptRequestsSpawnIntoTheLevelOrPlayAsTheEntitysOwn) {
    spawning_level level;
    igame_level* saved_level = g_level;
    g_level = &level;
    matrix placement = matrix::identity();
    placement.m[3][0] = 7.0f;
    // The same quarter turn as the entity's, but standing at x 7. The x of a spawn thus tells
    // which matrix was used: 4 for the entity's own, 7 for this one.
    matrix_from_quat(placement, quatf{0, std::sqrt(0.5f), 0, std::sqrt(0.5f)}, {7, 0, 0});
    struct row {
        const char* name;
        uint32_t flags;
        bool placed;
        const char* spawned; // into the level, or null
        float x;             // where
        bool unrotated;
    };
    // A placement that is passed in wins over the entity's, and position_only takes the rotation
    // out of either. The last row has a placement and the level flag but no name.
    const row rows[] = {
        {"spark", particles_request::in_level, false, "spark", 4.0f, false},
        {"spark", particles_request::in_level | particles_request::position_only, false, "spark", 4.0f, true},
        {"spark", particles_request::in_level, true, "spark", 7.0f, false},
        {"spark", particles_request::in_level | particles_request::position_only, true, "spark", 7.0f, true},
        {"", particles_request::in_level, true, nullptr, 0.0f, false},
    };
    for (const row& r : rows) {
        level.calls.clear();
        e.vs_play_particles(particles_request{str_shared(r.name), r.flags}, r.placed ? &placement : nullptr);
        if (!r.spawned) {
            EXPECT_TRUE(level.calls.empty()) << "an empty name spawns nothing";
            continue;
        }
        ASSERT_EQ(level.calls.size(), 1u) << r.flags << " " << r.placed;
        EXPECT_EQ(level.calls[0].effect, r.spawned);
        EXPECT_NEAR(level.calls[0].at.m[3][0], r.x, 1e-5f) << r.flags << " " << r.placed;
        // With the quarter turn m[0][0] is about 0 and without it 1, so the comparison yields the
        // unrotated column.
        EXPECT_EQ(std::fabs(level.calls[0].at.m[0][0] - 1.0f) < 1e-5f, r.unrotated)
            << r.flags << " " << r.placed;
    }
    EXPECT_FALSE(e.particles_visual) << "particles in the level are not the entity's";
    EXPECT_TRUE(maker().log.empty());

    // Without the level bit the entity plays them as its own, in local space as asked.
    e.vs_play_particles(particles_request{str_shared("glow"), particles_request::local_space}, &placement);
    ASSERT_TRUE(e.particles_visual);
    EXPECT_TRUE(level.calls.empty());
    EXPECT_TRUE(e.state_flags & uobject_effect::particles_local);
    // The checked forms pass only requests for the level.
    e.vs_stop_particles_checked(particles_request{str_shared("glow"), particles_request::stop_soft});
    EXPECT_TRUE(e.particles_visual);
    e.vs_play_particles_checked(particles_request{str_shared("ash"), 0}, nullptr);
    EXPECT_EQ(maker().log, (std::vector<std::string>{"make glow", "start glow"}));
    e.vs_particles_color(vec4f{0.5f, 0, 0, 1});
    // The empty name still reaches the effect that is playing, which logs stop 1.
    e.vs_stop_particles(particles_request{str_shared(""), particles_request::stop_soft});
    EXPECT_TRUE(e.particles_visual) << "a soft stop keeps the effect until it dies";
    // A default request asks for no soft stop, so the effect gets flag 0 and the entity lets go of
    // it.
    e.vs_stop_particles(particles_request{});
    EXPECT_FALSE(e.particles_visual);
    // std::to_string prints six decimals; the two numbers in the colour line are its x and w.
    EXPECT_EQ(maker().log, (std::vector<std::string>{"make glow", "start glow", "color 0.500000 1.000000",
                                                     "stop 1", "stop 0"}));
    g_level = saved_level;
}

TEST_F(effect_particles, placingMovesAWorldSpaceEffectAndStoppingWithoutOneDropsTheQueuedStart) {
    e.play_particles(str_shared("smoke"), {0, 0, 0}, false, true);
    recording_effect* fx = maker().last;
    matrix to = e.world;
    to.m[3][0] = 9.0f;
    // Placing moves the emitter at once, with no update in between.
    e.set_transform(to, 0);
    EXPECT_EQ(fx->at.m[3][0], 9.0f);
    EXPECT_EQ(fx->at.m[0][0], 1.0f) << "position only";
    e.play_particles(str_shared(""), {0, 0, 0}, true, false); // restarted at the identity
    to.m[3][0] = 12.0f;
    e.set_transform(to, 0);
    EXPECT_EQ(fx->at.m[3][0], 0.0f) << "an effect in local space moves with its entity already";

    cgame game;
    cgame* saved_game = g_game;
    // Start-up calls wait on the game's list, and this fixture has no game of its own, so the test
    // brings one.
    g_game = &game;
    effect quiet;
    game.update_callbacks().add(make_member_delegate<&uobject_effect::play_startup_particles>(&quiet));
    game.update_callbacks().add(make_member_delegate<&uobject_effect::play_startup_animation>(&quiet));
    // quiet has no effect to stop, but its particles may still be waiting to start. The stop takes
    // that call off the list and leaves the animation's.
    quiet.request_update(1);
    EXPECT_EQ(game.update_callbacks().size(), 1u) << "only the particles' start goes";
    // Put back before the local game goes out of scope.
    g_game = saved_game;
}

TEST_F(effect_particles, theEffectsBoxJoinsTheEntitysWhenItIsItsOwnAndTheTreesAlways) {
    struct row {
        bool own, boxed;
        bool entity_box;    // get_world_box answers
        float entity_max_x; // and reaches
        float tree_max_x;   // the tree box reaches
    };
    // The entity has no model: no box of its own.
    const row rows[] = {
        {false, false, false, 0.0f, 1.0f},
        {false, true, false, 0.0f, 8.0f},
        {true, true, true, 8.0f, 8.0f},
        {true, false, false, 0.0f, 1.0f},
    };
    for (const row& r : rows) {
        e.play_particles(str_shared("cloud"), {0, 0, 0}, false, false);
        recording_effect* fx = maker().last;
        fx->own_box = r.own;
        fx->boxed = r.boxed;
        // The box starts at x 2, so joining it with the zeroed lo by mistake would show 0 instead.
        fx->box_min = {2, 0, 0, 0};
        fx->box_max = {8, 1, 1, 0};
        vec4f lo{0, 0, 0, 0}, hi{0, 0, 0, 0};
        EXPECT_EQ(e.get_world_box(lo, hi), r.entity_box) << r.own << r.boxed;
        if (r.entity_box) {
            EXPECT_EQ(hi.x, r.entity_max_x);
            EXPECT_EQ(lo.x, 2.0f) << "the effect's box alone";
        }
        // The tree's box runs from 0 to 1. Joining one from 2 to 8 must move the far corner to 8
        // and leave the near one at 0.
        vec4f tree[2] = {{0, 0, 0, 0}, {1, 1, 1, 0}};
        e.get_world_box_tree(tree, nullptr, nullptr);
        EXPECT_EQ(tree[1].x, r.tree_max_x) << r.own << r.boxed;
        EXPECT_EQ(tree[0].x, 0.0f);
        // Lets go of the effect, so the next row begins with a newly made one.
        e.request_update(0);
    }
}

TEST_F(effect_particles, aModifierIsAddedForTheTargetOrTheEntityOnlyWhenTheLibraryKnowsIt) {
    effect other;
    e.play_particles(str_shared("smoke"), {0, 0, 0}, false, false);
    recording_effect* fx = maker().last;
    // The log can tell own from other only after this is set.
    fx->owner = &e;
    maker().log.clear();
    particles_modifier_request r;
    r.modifier = str_shared("wind");
    r.params.first.x = 2.0f;
    e.vs_play_particles_modifier(r);
    // Without a target the modifier was added for the entity itself; from here on the requests are
    // for other.
    r.target = other.get_self_ref();
    e.vs_play_particles_modifier(r);
    e.vs_stop_particles_modifier(r);
    // Unknown, unnamed, no library, or an effect that does not play: nothing.
    r.modifier = str_shared("gust");
    e.vs_play_particles_modifier(r);
    r.modifier = str_shared("");
    e.vs_stop_particles_modifier(r);
    r.modifier = str_shared("wind");
    // The name is valid again here, so the missing library is the only reason to refuse. It comes
    // back before playing is switched off, which tests that reason alone too.
    maker().has_library = false;
    e.vs_play_particles_modifier(r);
    maker().has_library = true;
    fx->playing = false;
    e.vs_play_particles_modifier(r);
    // Of the seven requests made so far only the first three leave a line: two additions and one
    // removal.
    const std::vector<std::string> expected = {"add wind 2.000000 own", "add wind 2.000000 other",
                                               "remove wind other"};
    EXPECT_EQ(maker().log, expected);
    effect bare;
    bare.vs_play_particles_modifier(r); // no effect at all
}

} // namespace

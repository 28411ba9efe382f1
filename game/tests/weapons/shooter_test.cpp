// The shooter's shots: the bell-shaped draws, the axis dispersion of a bullet, the dispersion's
// growth and decay, and the bullets and notices a shot hands on.
#include "core/archive/archive_stream.h"
#include "core/console/console.h"
#include "core/crc/crc32.h"
#include "core/storage/storage_data.h"
#include "core/math/engine_random.h"
#include "core/math/vec_types.h"
#include "core/refs/weak_link.h"
#include "engine/shell/cengine.h"
#include "game/level/game_mtl_library.h"
#include "game/level/igame_level.h"
#include "game/npc/npc_classes.h"
#include "game/object/class_ids.h"
#include "game/object/game_alloc.h"
#include "game/tests/game_test_support.h"
#include "game/weapons/bullets/bullet_desc.h"
#include "game/weapons/bullets/bullet_manager.h"
#include "game/weapons/weapon_classes.h"
#include "game/weapons/weapon_parts.h"
#include "core/math/color.h"
#include "urender/front/crender.h"
#include "urender/particles/particle_effect.h"
#include "urender/scene/lighting/light_desc.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using game_test::factory_fixture;

// Two states with the same start are drawn in step, so a dependence on anything but the state
// passed in would split them. The counts over 2000 draws tell the shape: a flat distribution would
// put about 500 in each tail and 1000 in both together.
TEST(shot_draws, bellNumbersStayInTheUnitRangeAroundOneHalfAndRepeatByTheirState) {
    uint32_t a = 1, b = 1;
    double sum = 0.0;
    int low = 0, high = 0;
    for (int i = 0; i < 2000; ++i) {
        const float x = rand_bell(a);
        ASSERT_GE(x, 0.0f);
        ASSERT_LE(x, 1.0f);
        EXPECT_EQ(x, rand_bell(b)) << "the same state draws the same";
        sum += x;
        low += x < 0.25f;
        high += x > 0.75f;
    }
    EXPECT_NEAR(sum / 2000.0, 0.5, 0.02);
    // Bell-shaped and even: both tails alike, most draws within a quarter of the middle.
    EXPECT_GT(low, 250);
    EXPECT_GT(high, 250);
    EXPECT_LT(low + high, 1000);
}

// The draw as the shooter's rule states it, one pair at a time.
float bell_one_pair_at_a_time(uint32_t& state) {
    // One step of a linear congruential generator. Bits 16 to 30 give 0 to 32767, the factor is
    // 1/32767, and the rest maps 0..1 to -1..1. From state 0 the next state is 2531011, its upper
    // part is 38 and the result is about -0.9977.
    const auto step = [&state] {
        state = state * 214013u + 2531011u;
        return float((state >> 16) & 0x7FFFu) * 3.0518509e-05f * 2.0f - 1.0f;
    };
    // The polar method for normal numbers: pairs are drawn until the point falls in the ring
    // 0.6064 < s <= 1. The inner edge lies next to exp(-0.5), where sqrt(-2 ln s) is 1, so the
    // normal value stays within about -1..1 and, halved and shifted, within 0..1; the clamp takes
    // off the last 0.00007. The edge also keeps the logarithm and the division away from zero.
    // About three pairs are spent on each draw.
    for (;;) {
        // u takes the earlier step and v the later one. The result is scaled from u alone, but v
        // decides with it whether the pair is kept, and its step advances the state either way.
        const float u = step(), v = step();
        const float s = u * u + v * v;
        if (!(s > 0.6064453125f && s <= 1.0f)) continue;
        const float r = std::sqrt(-2.0f * std::log(s) / s) * u * 0.5f + 0.5f;
        return r < 0.0f ? 0.0f : (r > 1.0f ? 1.0f : r);
    }
}

TEST(shot_draws, bellNumbersAndTheStateTheyLeaveAreThoseOfOnePairAtATime) {
    // Seeds at the ends of the state's range and a long run from each: every value and every state
    // left behind the same, bit for bit (a pair taken out of order would shift every later draw).
    for (uint32_t seed : {0u, 1u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu, 0x12345678u}) {
        uint32_t ours = seed, rule = seed;
        for (int i = 0; i < 20000; ++i) {
            const float a = rand_bell(ours), b = bell_one_pair_at_a_time(rule);
            ASSERT_EQ(std::memcmp(&a, &b, sizeof a), 0) << seed << " draw " << i;
            ASSERT_EQ(ours, rule) << seed << " draw " << i;
        }
        // Runs of draws, shorter and longer than the runs the draws are taken in.
        for (uint32_t count : {1u, 4u, 7u, 8u, 9u, 17u, 40u}) {
            float run[40];
            // The runs go on from the state the long loop left and then from each other, without a
            // new seed. A run that took one step too many or too few would shift the draws of the
            // runs after it as well.
            rand_bells(ours, run, count);
            for (uint32_t i = 0; i < count; ++i) {
                const float b = bell_one_pair_at_a_time(rule);
                ASSERT_EQ(std::memcmp(&run[i], &b, sizeof b), 0) << seed << " run " << count << " at " << i;
            }
            ASSERT_EQ(ours, rule) << seed << " run " << count;
        }
    }
}

// The engine's steps taken a run at once are those of one step at a time, and leave the same state.
TEST(shot_draws, engineStepsTakenAtOnceAreThoseOfOneAtATime) {
    // The engine's generator is shared state, so it is kept here and put back at the end; the test
    // reseeds it many times in between.
    const uint32_t saved = engine_random_state();
    for (uint32_t seed : {0u, 0xFFFFFFFFu, 0x12345678u}) {
        for (uint32_t count : {0u, 1u, 2u, 16u, 33u}) {
            uint32_t got[33] = {};
            engine_random_seed(seed);
            engine_random_steps(got, count);
            // Read before the reseed below, which overwrites it. With a count of 0 no step is
            // compared, and this state has to equal the one the seed alone gives.
            const uint32_t left = engine_random_state();
            engine_random_seed(seed);
            for (uint32_t i = 0; i < count; ++i)
                ASSERT_EQ(got[i], engine_random_step()) << seed << " run " << count << " at " << i;
            EXPECT_EQ(left, engine_random_state()) << seed << " run " << count;
        }
    }
    engine_random_seed(saved);
}

// A shooter on a level of its own, with a parameter block the test sets.
struct shot_scene {
    igame_level* level = game_new<igame_level>(16);
    igame_level* saved = g_level;
    shooter_params params;
    shooter s;
    bullet_desc ammo;
    shot_scene() {
        g_level = level;
        s.params = &params;
        ammo.k_power = ammo.k_impulse = ammo.k_speed = 1.0f;
    }
    ~shot_scene() {
        g_level = saved;
        delete level;
    }
    // Fires an unaimed shot with neither initiator nor weapon. Pass first as false for the further
    // pellets of one shot: they raise the dispersion as the first does but make no second notice.
    void shoot(const vec3f& dir, float deviation, bool first = true) {
        s.fire(vec3f{0, 1, 0}, dir, vec3f{1, 0, 0}, deviation, ammo, params.shooting.bullet, weak_ref(),
               weak_ref(), false, 0, first);
    }
    // Reads at the count minus one, so at least one bullet must have been fired since the list was
    // last empty.
    vec3f last() { return level->bullets.fired(level->bullets.fired_count() - 1).direction; }
};

TEST(shots, withoutWeightsOrDeviationABulletFliesAlongTheAimAndUpAloneDeviatesOnlyUpwards) {
    shot_scene sc;
    const vec3f aim{0, 0, 1};
    sc.shoot(aim, 0.3f);
    EXPECT_EQ(sc.last().x, 0.0f);
    EXPECT_EQ(sc.last().y, 0.0f);
    EXPECT_EQ(sc.last().z, 1.0f) << "all weights 0";
    sc.params.left_axis = sc.params.up_axis = sc.params.right_axis = sc.params.down_axis = 1.0f;
    sc.shoot(aim, 0.0f);
    EXPECT_EQ(sc.last().z, 1.0f) << "no deviation";
    sc.params.left_axis = sc.params.right_axis = sc.params.down_axis = 0.0f;
    const float deviation = 0.2f;
    // The draws are random, so fifty bullets are held to limits, not to exact values. The
    // deviation acts as a tangent: 0.2 allows an angle of atan(0.2), about 0.1974 radians.
    for (int i = 0; i < 50; ++i) {
        sc.shoot(aim, deviation);
        const vec3f d = sc.last();
        EXPECT_NEAR(length(d), 1.0f, 1e-5f);
        EXPECT_EQ(d.x, 0.0f) << "no sideways part";
        EXPECT_GE(d.y, 0.0f) << "up only";
        EXPECT_LE(std::atan2(d.y, d.z), std::atan(deviation) + 1e-5f) << "at most the deviation";
    }
    EXPECT_EQ(sc.level->bullets.fired_count(), 52u);
    sc.shoot(vec3f{0, 0, 0}, deviation);
    EXPECT_EQ(length(sc.last()), 0.0f) << "a direction that collapses keeps the aim, without NaNs";
}

TEST(shots, dispersionGrowsWithinItsBoundsAndDecaysWithTime) {
    shot_scene sc;
    shooting_params& p = sc.params.shooting;
    p.dispersion_min = 0.01f;
    p.dispersion_max = 0.05f;
    p.dispersion_inc = 0.02f;
    p.dispersion_dec = 0.1f;
    p.dispersion_aim = 0.5f;
    // An aimed shot adds the increment times the aim factor, 0.02 * 0.5 = 0.01. The shots that
    // follow are not aimed and add the full 0.02, giving 0.03, then 0.05, and from there the
    // maximum holds them.
    sc.s.fire(vec3f{}, vec3f{0, 0, 1}, vec3f{1, 0, 0}, 0.0f, sc.ammo, p.bullet, weak_ref(), weak_ref(), true,
              0, true);
    EXPECT_FLOAT_EQ(sc.s.dispersion, 0.01f) << "aimed growth 0.01, raised to the minimum";
    sc.shoot(vec3f{0, 0, 1}, 0.0f);
    EXPECT_FLOAT_EQ(sc.s.dispersion, 0.03f);
    for (int i = 0; i < 3; ++i)
        sc.shoot(vec3f{0, 0, 1}, 0.0f);
    EXPECT_FLOAT_EQ(sc.s.dispersion, 0.05f) << "clamped at the maximum";
    // The update takes milliseconds and the decay is per second: 200 ms take off 0.1 * 0.2 = 0.02.
    // The full second after it would take off 0.1, more than is left, and stops at the minimum.
    sc.s.update(200);
    EXPECT_FLOAT_EQ(sc.s.dispersion, 0.03f) << "0.1 a second for 200 ms";
    sc.s.update(1000);
    EXPECT_FLOAT_EQ(sc.s.dispersion, 0.01f) << "down to the minimum";
}

TEST(shots, eightPelletsMakeOneNoticeAndEightBulletsWithTheWeaponsValuesTimesTheAmmunitions) {
    shot_scene sc;
    sc.params.shooting.dispersion_max = 1.0f;
    sc.params.shooting.dispersion_inc = 0.01f;
    weapon_bullet_params& b = sc.params.shooting.bullet;
    b.values[0] = 2.0f;  // power
    b.values[4] = 10.0f; // speed
    b.shoot_through = 0;
    sc.ammo.k_power = 3.0f;
    sc.ammo.k_speed = 0.5f;
    sc.ammo.k_shoot_through = 1;
    sc.ammo.material = 7;
    for (int i = 0; i < 8; ++i)
        sc.shoot(vec3f{0, 0, 1}, 0.0f, i == 0);
    EXPECT_EQ(sc.s.notified_shots, 1u);
    ASSERT_EQ(sc.level->bullets.fired_count(), 8u);
    EXPECT_FLOAT_EQ(sc.s.dispersion, 0.08f) << "raised once a pellet";
    const fired_bullet f = sc.level->bullets.fired(7);
    EXPECT_FLOAT_EQ(f.values[0], 6.0f);
    EXPECT_FLOAT_EQ(f.values[4], 5.0f);
    EXPECT_EQ(f.shoot_through, 1) << "the larger flag";
    EXPECT_EQ(f.material, 7) << "the ammunition's where the weapon names none";
    EXPECT_EQ(f.bytes[0], 5);
    EXPECT_FALSE(f.not_player) << "no initiator and no player count as the player's";
    EXPECT_EQ(sc.s.last_start.y, 1.0f);
    b.material = 3;
    sc.shoot(vec3f{0, 0, 1}, 0.0f, false);
    EXPECT_EQ(sc.level->bullets.fired(8).material, 3) << "the weapon's own material first";
    sc.level->bullets.clear();
    EXPECT_EQ(sc.level->bullets.fired_count(), 0u);
}

TEST(muzzle_flash, twoShotsInAFrameMakeOneFlashAndALaterShotStartsItsFadeAgain) {
    shot_scene sc;
    shot_light_params& l = sc.params.light;
    l.type = 1;
    l.range = 4.0f;
    l.color = {1.0f, 0.5f, 0.25f, 0.5f};
    l.time = 0.1f;
    const uint32_t frame = g_engine.frame;
    sc.s.start_shot_light();
    ASSERT_NE(sc.s.light, nullptr);
    EXPECT_TRUE(sc.s.light->params.enabled());
    EXPECT_EQ(sc.s.light->params.type(), 1u);
    EXPECT_FLOAT_EQ(sc.s.light_color.x, 0.5f) << "alpha multiplies the colour";
    EXPECT_FLOAT_EQ(sc.s.light_range, 4.0f);
    // 40 ms of the 0.1 s are gone and 0.06 s is left. The range is scaled by the share left: 4 *
    // 0.06 / 0.1 = 2.4.
    sc.s.update(40);
    EXPECT_NEAR(sc.s.light_time_left, 0.06f, 1e-6f);
    EXPECT_NEAR(sc.s.light->params.range, 4.0f * 0.6f, 1e-4f) << "the range fades with the time left";
    sc.s.start_shot_light();
    EXPECT_NEAR(sc.s.light_time_left, 0.06f, 1e-6f) << "a second shot of the frame starts nothing";
    ++g_engine.frame;
    sc.s.start_shot_light();
    EXPECT_FLOAT_EQ(sc.s.light_time_left, 0.1f) << "the next frame's shot restarts the fade";
    sc.s.update(100);
    EXPECT_FALSE(sc.s.light->params.enabled()) << "out once its time is up";
    // A colour animation of 534 ms lights for half a second.
    color_anim anim;
    anim.length = 534;
    // While an animation is set, its length decides the lifetime and not the light's own time,
    // which is still 0.1 here. The pointer goes back to null before the next check, which needs
    // the plain time again.
    sc.s.light_anim = &anim;
    EXPECT_FLOAT_EQ(sc.s.shot_light_lifetime(), 0.5f);
    sc.s.light_anim = nullptr;
    l.time = 0.0f;
    EXPECT_FLOAT_EQ(sc.s.shot_light_lifetime(), 0.001f) << "at least a millisecond";
    // No range: out at once.
    l.range = 0.0f;
    // A new frame is needed here: within the old one the call would start nothing whatever the
    // range, and the light would be off for the wrong reason.
    ++g_engine.frame;
    sc.s.start_shot_light();
    EXPECT_FALSE(sc.s.light->params.enabled());
    sc.s.shot_light_off();
    EXPECT_EQ(sc.s.light, nullptr);
    g_engine.frame = frame;
}

// A level that records the one-off effects it is asked to play.
struct effect_level : igame_level {
    using igame_level::igame_level;
    // Nothing is played; name, position and velocity go to three lists under one index. The
    // position is the translation row m[3] of the matrix.
    void spawn_particles(const matrix& at, const vec3f& velocity, const str_shared& effect) override {
        played.push_back(effect.c_str());
        where.push_back({at.m[3][0], at.m[3][1], at.m[3][2]});
        moving.push_back(velocity);
    }
    std::vector<std::string> played;
    std::vector<vec3f> where, moving;
};

TEST(shot_effects, smokeShotAndShellEffectsPlayByTheirNamesAndAnEmptyNamePlaysNothing) {
    effect_level* level = game_new<effect_level>(16);
    igame_level* saved = g_level;
    g_level = level;
    shooter_params p;
    p.particles.smoke = str_shared("weapons\\smoke");
    p.particles.smoke_hud = str_shared("weapons\\smoke_hud");
    p.particles.shot = str_shared("weapons\\shot");
    p.shell_particles = str_shared("weapons\\shell");
    // The limit is a squared distance, 100 for 10 units. It is set by hand because this block is
    // not read from an archive, and the read is where the value is otherwise worked out.
    p.shell_distance_sq = 100.0f;
    shooter s;
    s.params = &p;
    s.vectors[0] = {1.0f, 2.0f, 3.0f};
    s.last_start = {0.0f, 1.0f, 0.0f};
    s.last_direction = {0.0f, 0.0f, 1.0f};
    s.start_smoke(false);
    s.start_smoke(true);
    s.start_shot_particles();
    s.eject_shell(vec3f{5.0f, 0.0f, 0.0f});
    p.shell_drop = true;
    s.eject_shell(vec3f{5.0f, 0.0f, 0.0f});
    p.particles.shot = str_shared("");
    s.start_shot_particles();
    // The list follows the order of the calls, and the indexes used below rest on it: 0 is the
    // world smoke, 2 the shot effect and 3 the shell.
    EXPECT_EQ(level->played, (std::vector<std::string>{"weapons\\smoke", "weapons\\smoke_hud",
                                                       "weapons\\shot", "weapons\\shell"}))
        << "no shell without shell drop, nothing without a name";
    ASSERT_EQ(level->where.size(), 4u);
    EXPECT_EQ(level->where[0].z, 3.0f) << "smoke at the muzzle";
    EXPECT_EQ(level->where[2].y, 1.0f) << "the shot effect at the last bullet's start";
    EXPECT_EQ(level->moving[2].z, 1.0f) << "moving along its direction";
    EXPECT_EQ(level->where[3].x, 5.0f);
    g_level = saved;
    delete level;
}

// A renderer that answers the picture level it was given.
struct level_render : crender {
    uint32_t level = 0;
    uint32_t quality_level() const override { return level; }
};

TEST(shot_effects, shellsFallOnlyWithinTheirDistanceOfTheViewWhichTheRenderLevelWidens) {
    effect_level* level = game_new<effect_level>(16);
    igame_level* saved = g_level;
    g_level = level;
    level_render render;
    crender* saved_render = g_render;
    g_render = &render;
    const vec3f saved_view = g_engine.view.position;
    g_engine.view.position = {1.0f, 0.0f, 0.0f};
    // The view stands at x = 1, so the distance is x - 1. Level 2 reaches 10 + 1.5 * 2 = 13: a
    // shell at 13.9 is 12.9 away and shown, one at 14.1 is 13.1 away and not. Level 0 reaches 10
    // and splits 9.9 from 10.1.
    const struct {
        uint32_t render_level;
        float x;
        bool shown;
    } cases[] = {{2, 13.9f, true}, {2, 14.1f, false}, {0, 10.9f, true}, {0, 11.1f, false}};
    for (const auto& c : cases) {
        // Has to be set before the block is read, because the read works the render level into
        // shell_distance_sq.
        render.level = c.render_level;
        shooter_params written;
        written.shell_occlusion_distance = 10.0f;
        storage_ref st(memory_writer::create());
        ref_ptr<archive_stream> w = archive_writer_create(st.get(), 0);
        ASSERT_TRUE(io_shooter_params(*w, written, g_game_mtl_library));
        w->finish();
        shooter_params p;
        ref_ptr<archive_stream> r = archive_reader_create({}, st->bytes(), st->content_length());
        ASSERT_TRUE(io_shooter_params(*r, p, g_game_mtl_library));
        const float reach = 10.0f + 1.5f * float(c.render_level);
        EXPECT_FLOAT_EQ(p.shell_distance_sq, reach * reach) << "the distance is taken at the read";
        p.shell_particles = str_shared("weapons\\shell");
        p.shell_drop = true;
        shooter s;
        s.params = &p;
        level->played.clear();
        s.eject_shell(vec3f{c.x, 0.0f, 0.0f});
        EXPECT_EQ(level->played.size(), c.shown ? 1u : 0u) << c.render_level << " at " << c.x;
    }
    g_engine.view.position = saved_view;
    g_render = saved_render;
    g_level = saved;
    delete level;
}

TEST_F(factory_fixture, anNpcsOneShotWeaponGrowsToItsNpcMaximumAndTheNextUpdateClampsIt) {
    ref_ptr<uobject> gun(create_entity(make_clsid("WEAPON_AK_74")));
    ref_ptr<uobject> npc(create_entity(make_clsid("NPC")));
    weapon* w = gun ? uobject_cast<weapon>(gun.get()) : nullptr;
    base_npc* holder = npc ? uobject_cast<base_npc>(npc.get()) : nullptr;
    ASSERT_TRUE(w && holder);
    shot_scene sc;
    w->shoot.params = &sc.params;
    shooting_params& p = sc.params.shooting;
    // Three shots would add 0.3, more than both limits. The ordinary weapon stops at
    // dispersion_max, 0.05, and the one-shot weapon in an NPC's hands at dispersion_max_npc, 0.2.
    p.dispersion_max = 0.05f;
    p.dispersion_max_npc = 0.2f;
    p.dispersion_inc = 0.1f;
    holder->hit_power_coef = 2.0f;
    p.bullet.values[0] = 4.0f;
    weak_ref to;
    to.set_object(holder);
    gun->set_parent(to, 0);
    weak_ref from;
    from.set_object(holder);
    weak_ref by;
    by.set_object(w);
    for (bool one_shot : {false, true}) {
        sc.params.one_shot_weapon = one_shot;
        w->shoot.dispersion = 0.0f;
        // The first call of each round alone counts as a new shot, so two rounds of three calls
        // give the NPC two notices, not six.
        for (int i = 0; i < 3; ++i)
            w->shoot.fire(vec3f{}, vec3f{0, 0, 1}, vec3f{1, 0, 0}, 0.0f, sc.ammo, w->shoot.bullet_params(),
                          from, by, false, 0, i == 0);
        EXPECT_FLOAT_EQ(w->shoot.dispersion, one_shot ? 0.2f : 0.05f) << one_shot;
        // No time passes, so nothing decays; the fall from 0.2 to 0.05 is the update's clamp to
        // dispersion_max.
        w->shoot.update(0);
        EXPECT_FLOAT_EQ(w->shoot.dispersion, 0.05f) << one_shot;
    }
    EXPECT_EQ(holder->shot_count, 2u) << "the NPC heard each shot once";
    const fired_bullet f = sc.level->bullets.fired(0);
    EXPECT_TRUE(f.not_player);
    EXPECT_FLOAT_EQ(f.values[0], 8.0f) << "the holder's hit power scales the weapon's";
    EXPECT_EQ(f.weapon.get<uobject>(), w);
    // The gun lets go of its holder and then of the parameters, which belong to the local scene.
    // The scene was declared after the gun and is destroyed before it, so a pointer kept here
    // would dangle while the gun is torn down.
    gun->set_parent(weak_ref(), 0);
    w->shoot.params = nullptr;
}

TEST_F(factory_fixture, theWeaponsDispersionTakesItsBaseByTheAimOrTheLeftHandPlusWhatTheShotsAdded) {
    std::unique_ptr<uobject, game_test::entity_deleter> gun(create_entity(make_clsid("WEAPON_AK_74")));
    weapon* w = gun ? uobject_cast<weapon>(gun.get()) : nullptr;
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->dispersion_query(), 0.0f) << "no shooter parameters";
    shooter_params params;
    shooting_params& p = params.shooting;
    p.dispersion_base = 0.02f;
    p.dispersion_aim = 0.5f;
    p.dispersion_lh = 2.0f;
    p.dispersion_min = 0.005f;
    p.dispersion_max = 0.1f;
    w->shoot.params = &params;
    p.dispersion_base_surv = 2.0f;
    p.dispersion_aim_surv = 0.5f;
    // Worked from the base 0.02: aiming multiplies it by 0.5 to 0.01, the left hand (special slot
    // 5) by 2 to 0.04, and the growth is added afterwards. 0.04 + 0.09 = 0.13 is cut to 0.1, and
    // 0.01 - 0.01 = 0 is raised to 0.005. Resting in survival doubles the base to 0.04.
    const struct {
        const char* what;
        uint8_t state, special;
        float grown, expect;
        bool survival;
    } cases[] = {
        {"resting", 0, 255, 0.0f, 0.02f, false},
        {"aimed", 3, 255, 0.0f, 0.01f, false},
        {"left hand", 0, 5, 0.0f, 0.04f, false},
        {"after shots", 0, 255, 0.03f, 0.05f, false},
        {"at the maximum", 0, 5, 0.09f, 0.1f, false},
        {"aimed, then the minimum", 3, 255, -0.01f, 0.005f, false},
        {"resting in survival", 0, 255, 0.0f, 0.04f, true},
        {"aimed in survival", 3, 255, 0.0f, 0.01f, true},
    };
    for (const auto& c : cases) {
        // The mode is a console setting that outlives the case, so each case sets it one way or
        // the other and the test ends by turning it off.
        console::instance()->execute_line(c.survival ? "g_survival_mode 1" : "g_survival_mode 0");
        w->fsm.item_fsm::switch_state(c.state, 1);
        w->special_slot = c.special;
        w->shoot.dispersion = c.grown;
        EXPECT_FLOAT_EQ(w->dispersion_query(), c.expect) << c.what;
    }
    console::instance()->execute_line("g_survival_mode 0");
    w->shoot.params = nullptr;
}

// Flames that write down what is done to them.
struct flame_effect : particle_effect {
    // The effects write to a list they do not own. It has to outlive the last of them, since the
    // destructor writes too.
    flame_effect(const char* n, uint32_t life, std::vector<std::string>* j)
        : effect_name(n), own(life), journal(j) {}
    ~flame_effect() override { journal->push_back("gone " + std::string(effect_name.c_str())); }
    str_shared effect_name;
    uint32_t own;
    std::vector<std::string>* journal;
    bool alive = false;
    vec3f at{0.0f, 0.0f, 0.0f};
    const str_shared& name() const override { return effect_name; }
    bool is_playing() const override { return alive; }
    bool is_finished() const override { return !alive; }
    bool is_alive() const override { return alive; }
    void start(const matrix& m, const vec3f&, bool local) override {
        alive = true;
        at = {m.m[3][0], m.m[3][1], m.m[3][2]};
        journal->push_back("start " + std::string(effect_name.c_str()) + (local ? " local" : ""));
    }
    void restart(const matrix&) override {
        journal->push_back("restart " + std::string(effect_name.c_str()));
    }
    void stop(uint32_t) override {
        alive = false;
        journal->push_back("stop " + std::string(effect_name.c_str()));
    }
    void set_emitter(const matrix& m, const vec3f&, const vec3f&, bool) override {
        at = {m.m[3][0], m.m[3][1], m.m[3][2]};
        journal->push_back("move " + std::string(effect_name.c_str()));
    }
    float radius() const override { return 0.1f; }
    uint32_t lifetime() const override { return own; }
};

struct flame_render : crender {
    std::vector<std::string>* journal = nullptr;
    // flame_loop gets the largest lifetime and any other name 100. The shooter treats the two
    // differently: a further shot leaves the endless flame running and restarts the finite one.
    ref_ptr<particle_effect> create_particles(const str_shared& name) override {
        const std::string n = name.c_str();
        journal->push_back("made " + n);
        return ref_ptr<particle_effect>(
            new flame_effect(name.c_str(), n == "flame_loop" ? 0xFFFFFFFFu : 100u, journal));
    }
};

bool sees_nothing(const frustum&, const vec4f&) {
    return false;
}

TEST(muzzle_flame, seenFromOutsideTheShooterKeepsOneFlameAtTheMuzzleRestartedEachShot) {
    std::vector<std::string> journal;
    flame_render render;
    render.journal = &journal;
    crender* saved = g_render;
    g_render = &render;
    {
        // The shooter lives in an inner scope, so its end, and with it the release of the flame,
        // falls before the last check of the journal and before the former renderer is put back.
        shooter_params p;
        shooter s;
        s.params = &p;
        s.vectors[0] = {1.0f, 2.0f, 3.0f};
        // The cases are one sequence, each building on the flame the one before it left. On a
        // change of name the new flame is made before the old one is stopped and released, and is
        // started after that.
        const struct {
            const char* flame;
            std::vector<std::string> then;
        } shots[] = {
            {"", {}},
            {"flame_once", {"made flame_once", "start flame_once"}},
            {"flame_once", {"restart flame_once"}},
            {"flame_loop", {"made flame_loop", "stop flame_once", "gone flame_once", "start flame_loop"}},
            {"flame_loop", {}},
        };
        for (const auto& c : shots) {
            journal.clear();
            p.particles.flame = str_shared(c.flame);
            p.particles.flame_hud = str_shared("flame_hud");
            s.start_particles();
            EXPECT_EQ(journal, c.then) << c.flame << ": the first-person name is not for the world";
        }
        EXPECT_EQ(s.particle_transform.m[3][2], 3.0f) << "kept at the fire point";
        journal.clear();
        s.vectors[0] = {4.0f, 5.0f, 6.0f};
        s.update_particles();
        EXPECT_EQ(journal, (std::vector<std::string>{"move flame_loop"})) << "it follows the muzzle";
        EXPECT_EQ(s.particle_transform.m[3][0], 4.0f);

        // Out of view, nothing starts; the flame stops with the shooter's stop.
        frustum& f = g_engine.view.planes;
        const frustum kept = f;
        f.count = 1;
        f.sphere_test = &sees_nothing;
        // A different name is needed for the check: in view this flame would be made and started.
        // A repeated flame_loop writes nothing even in view, so its silence would not show that
        // the view was tested.
        p.particles.flame = str_shared("flame_once");
        journal.clear();
        s.start_particles();
        EXPECT_TRUE(journal.empty());
        f = kept;
        // Stopping does not release the flame: it is told to stop here, and its destructor runs
        // when the shooter goes.
        s.stop_particles();
        EXPECT_EQ(journal, (std::vector<std::string>{"stop flame_loop"}));
        journal.clear();
    }
    EXPECT_EQ(journal, (std::vector<std::string>{"gone flame_loop"}));
    g_render = saved;
}

} // namespace

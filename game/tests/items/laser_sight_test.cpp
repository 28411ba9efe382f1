// The laser sight's first-person lights: the record's offsets by weapon key, the two lights as the
// record makes them, and their placement at the model's laser locator (its root without one); the
// third-person pair an NPC's weapon shows: its record, its lights, its beam and the back light.
#include "animation/skeleton/skeleton.h"
#include "core/archive/archive_io.h"
#include "core/math/matrix.h"
#include "core/storage/storage_data.h"
#include "game/items/laser_sight.h"
#include "game/object/param_reader.h"
#include "urender/scene/lighting/light_desc.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Translation sits in row 3 of the matrix, so a point times this matrix moves by (x, y, z). The
// tests read positions back under the same convention.
matrix moved(float x, float y, float z) {
    matrix m = matrix::identity();
    m.m[3][0] = x, m.m[3][1] = y, m.m[3][2] = z;
    return m;
}

// The tolerance is absolute, 1e-5 per component, which suits the coordinates of at most a few tens
// used here. A failure names the component's expression and the text in what.
void expect_near(vec3f a, vec3f b, const char* what) {
    EXPECT_NEAR(a.x, b.x, 1e-5f) << what;
    EXPECT_NEAR(a.y, b.y, 1e-5f) << what;
    EXPECT_NEAR(a.z, b.z, 1e-5f) << what;
}

// One element of the record's "light_pos" array: offset applies while not aiming, aim applies
// while aiming.
struct pos_record {
    uint32_t key;
    vec3f offset, aim;
};

// The record's keys from "light_pos" on, as the content compiler writes them.
storage_ref laser_record(const std::vector<pos_record>& pos, float radius, float brightness) {
    // The storage is held by a reference here and returned, while the writer gets a plain pointer
    // to it, so st has to outlive the writer's work.
    storage_ref st(memory_writer::create());
    ref_ptr<archive_stream> w = archive_writer_create(st.get(), archive_stream::flag_keyed);
    ref_ptr<archive_array> a = w->open_inline_array(0, "light_pos", "rec_%04d", uint32_t(pos.size()));
    // The size is tested before next(), so an empty list writes an array of no elements and next()
    // is not called past the last one.
    for (uint32_t i = 0; i < pos.size() && a->next(); ++i) {
        w->write_section(0, "rec");
        w->write_u32(0, "weapon_sdata_key", pos[i].key);
        w->write_vec3f(0, "laser_light_offset", pos[i].offset);
        w->write_vec3f(0, "laser_light_aim_offset", pos[i].aim);
    }
    // The near light is written as a spot and the far one is not, so a single record exercises
    // both kinds of light.
    w->write_bool(0, "spot", true);
    w->write_bool(0, "spot_far", false);
    w->write_fp32(0, "laser_light_radius", radius);
    w->write_fp32(0, "laser_light_brightness", brightness);
    w->write_fp32(0, "laser_light_angle", 0.2f);
    w->write_u8(0, "laser_light_scurve", 3);
    w->write_color_vec4f(0, "laser_light_color", vec4f{1.0f, 0.5f, 0.0f, 1.0f});
    w->write_bool(0, "laser_light_shadow", false);
    w->write_ang3f(0, "laser_light_angles", ang3f{0.0f, 0.0f, 0.0f});
    // Aiming turns the beam a quarter turn about the up axis.
    w->write_ang3f(0, "laser_light_aim_angles", ang3f{0.0f, 1.5707964f, 0.0f});
    w->write_vec2f(0, "laser_light_size", vec2f{0.5f, 0.25f});
    w->write_stringz(0, "laser_light_proj_map", "lights\\laser_dot");
    w->write_fp32(0, "laser_light_far_radius", 40.0f);
    w->write_fp32(0, "laser_light_far_brightness", 0.5f);
    w->write_fp32(0, "laser_light_far_angle", 0.05f);
    w->write_vec2f(0, "laser_light_far_size", vec2f{1.0f, 1.0f});
    w->write_stringz(0, "laser_backlight_ray", "");
    for (const char* k : {"laser_backlight_range_cut", "laser_backlight_inertion",
                          "laser_backlight_dispersion", "laser_backlight_dist_max"})
        w->write_fp32(0, k, 1.0f);
    // The writer is finished before the storage goes back to the caller, because the readers take
    // its bytes and length as they stand at that moment.
    w->finish();
    return st;
}

// The result is the reader's own state after the load, not something the load returns. The caller
// keeps st alive for the whole call, which the reader needs since it is given st's bytes.
bool read_desc(const storage_ref& st, laser_desc& d) {
    param_reader r(archive_reader_create({}, st->bytes(), st->content_length()), "fixture");
    laser_desc::load(d, r);
    return r.ok();
}

TEST(laser_record, theOffsetsComeByWeaponKeyTheFirstRecordWinningAndNoneGivingZero) {
    // Key 0x10 appears twice with very different values, so a lookup that took the last match
    // would give 9 in place of 0.1 and fail.
    const storage_ref st = laser_record({{0x10, {0.1f, 0.2f, 0.3f}, {0.0f, 0.05f, 0.0f}},
                                         {0x20, {-0.1f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f}},
                                         {0x10, {9.0f, 9.0f, 9.0f}, {9.0f, 9.0f, 9.0f}}},
                                        2.0f, 3.0f);
    laser_desc d;
    ASSERT_TRUE(read_desc(st, d));
    EXPECT_TRUE(d.present);
    // Loading keeps the duplicate: three elements go in and three come out. The choice of the
    // first match therefore belongs to offset_of, not to the load.
    ASSERT_EQ(d.light_pos.size(), 3u);
    // Keys 0x30 and -1 match no element and must give a zero offset. The key is signed here
    // although the record stores it unsigned, so a negative key has to be accepted as a plain
    // miss.
    const struct {
        int32_t key;
        bool aiming;
        vec3f offset;
    } cases[] = {{0x10, false, {0.1f, 0.2f, 0.3f}},
                 {0x10, true, {0.0f, 0.05f, 0.0f}},
                 {0x20, false, {-0.1f, 0.0f, 0.0f}},
                 {0x30, false, {0.0f, 0.0f, 0.0f}},
                 {-1, true, {0.0f, 0.0f, 0.0f}}};
    for (const auto& c : cases)
        expect_near(d.offset_of(c.key, c.aiming), c.offset, "offset by key");
}

TEST(laser_record, aCutRecordIsNotPresentAndBadAmountsGiveSmallDarkLights) {
    laser_desc cut;
    // A storage with nothing written stands for a record that is cut off. The read must report
    // failure and leave present false, so that users of the description can tell it from a loaded
    // one.
    storage_ref none(memory_writer::create());
    EXPECT_FALSE(read_desc(none, cut));
    EXPECT_FALSE(cut.present);

    laser_desc d;
    // Bad amounts do not fail the read: a NaN radius becomes 2 and a brightness of -4 becomes 0.
    // The light list is empty too, so the offset lookup must cope with having nothing to search.
    ASSERT_TRUE(read_desc(laser_record({}, NAN, -4.0f), d));
    EXPECT_FLOAT_EQ(d.radius, 2.0f);
    EXPECT_FLOAT_EQ(d.brightness, 0.0f);
    EXPECT_EQ(d.offset_of(0, false).x, 0.0f);
}

// The description is declared before the lights, so it is built first and destroyed last. That
// order matters because create is handed its address. The constructor uses EXPECT since gtest's
// ASSERT macros return from the function and cannot be used in a constructor.
struct laser_fixture : ::testing::Test {
    laser_fixture() {
        EXPECT_TRUE(read_desc(laser_record({{0x10, {0.0f, 0.0f, 0.1f}, {0.0f, 0.0f, 0.0f}}}, 2.0f, 3.0f), d));
        l.create(&d);
    }
    laser_desc d;
    laser_lights l;
};

TEST_F(laser_fixture, theTwoLightsTakeTheRecordsTypesColoursAndReachDarkUntilPlaced) {
    ASSERT_TRUE(l.made());
    EXPECT_FALSE(l.is_lit());
    // Red is the record's colour times the light's brightness: 1.0 x 3.0 for the near light and
    // 1.0 x 0.5 for the far one. Green is half of red because the record's colour is (1, 0.5, 0).
    const struct {
        render_light* light;
        uint32_t type;
        float range, red, cone;
    } cases[] = {{l.near_light, light_spot_shadowed, 2.0f, 3.0f, 0.2f},
                 {l.far_light, light_directional_shadowed, 40.0f, 0.5f, 0.05f}};
    for (const auto& c : cases) {
        const light_params& p = c.light->params;
        // Both types are the shadowed kinds even though the record writes "laser_light_shadow" as
        // false, and the wide casters flag is off. The type follows from the spot switches.
        EXPECT_EQ(p.type(), c.type);
        EXPECT_FLOAT_EQ(p.range, c.range);
        EXPECT_FLOAT_EQ(p.colour.x, c.red);
        EXPECT_FLOAT_EQ(p.colour.y, c.red * 0.5f);
        EXPECT_FLOAT_EQ(p.cone_angle, c.cone);
        EXPECT_EQ(p.flags & light_flag_wide_casters, 0u);
        EXPECT_NE(p.flags & (1u << 27), 0u);
        // The record's "laser_light_scurve" value of 3 travels in the flags word, as the eight
        // bits that start at the shading shift.
        EXPECT_EQ((p.flags >> light_flag_shading_shift) & 0xFFu, 3u);
    }
    // The projected map belongs to the near light; the far one is made without a texture.
    EXPECT_STREQ(l.near_light->params.texture.c_str(), "lights\\laser_dot");
    EXPECT_TRUE(l.far_light->params.texture.empty());
}

TEST_F(laser_fixture, theLightsSitAtTheLocatorOrTheRootTurnedByTheAimAndMovedByTheKeysOffset) {
    ref_ptr<skeleton> with{new skeleton}, without{new skeleton};
    for (skeleton* k : {with.get(), without.get()}) {
        // Bone matrices are given in model space, not relative to the parent: the locator's height
        // comes out as -0.2 - 0.05 = -0.25, without the root's -0.1. The locator's own matrix is
        // relative to its bone.
        EXPECT_TRUE(k->add_bone(str_shared("root"), bone_none, moved(0.0f, -0.1f, 0.0f)));
        EXPECT_TRUE(k->add_bone(str_shared("wpn_body"), 0, moved(0.1f, -0.2f, 0.3f)));
    }
    EXPECT_TRUE(with->add_locator(str_shared("loc_laser"), 1, moved(0.0f, -0.05f, 0.4f)));
    skeleton_instance a(with.get()), b(without.get());
    // The model drawn a quarter turn about the up axis at (10, 2, 0): its ahead is world +x.
    matrix world = matrix::identity();
    // With these rows a model point (x, y, z) lands at (10 + z, 2 + y, -x). The locator at (0.1,
    // -0.25, 0.7) thus goes to (10.7, 1.75, -0.1), and the 0.1 forward offset adds to world x.
    world.m[0][0] = 0.0f, world.m[0][2] = -1.0f;
    world.m[2][0] = 1.0f, world.m[2][2] = 0.0f;
    world.m[3][0] = 10.0f, world.m[3][1] = 2.0f;
    const struct {
        const skeleton_instance* model;
        int32_t key;
        bool aiming;
        vec3f at, towards;
    } cases[] = {
        // The locator (0.1, -0.25, 0.7) plus the key's 0.1 forward, turned into the world.
        {&a, 0x10, false, {10.8f, 1.75f, -0.1f}, {1.0f, 0.0f, 0.0f}},
        {&a, 0x99, false, {10.7f, 1.75f, -0.1f}, {1.0f, 0.0f, 0.0f}},
        // No locator: the root bone, no offset for this key while aiming, the beam turned.
        {&b, 0x10, true, {10.0f, 1.9f, 0.0f}, {0.0f, 0.0f, 1.0f}},
        {nullptr, 0x10, false, {10.1f, 2.0f, 0.0f}, {1.0f, 0.0f, 0.0f}},
    };
    for (const auto& c : cases) {
        // The key has to be set before the placement, which uses it to pick the offset. The second
        // case changes nothing but the key and loses the 0.1 forward.
        l.light_key = c.key;
        l.place(c.model, world, c.aiming);
        // Placing is also what switches the pair on. The lights were made dark, and no separate
        // enable call is made here.
        ASSERT_TRUE(l.near_light->params.enabled() && l.far_light->params.enabled());
        // Both lights share one position and one direction; they differ in type, reach, cone and
        // colour.
        for (render_light* light : {l.near_light, l.far_light}) {
            expect_near(light->params.position, c.at, "position");
            const vec3f t = light->params.direction;
            // set_euler's yaw turns ahead towards the side: the aimed beam points along +/- z.
            EXPECT_NEAR(std::fabs(t.x), std::fabs(c.towards.x), 1e-5f);
            EXPECT_NEAR(std::fabs(t.z), std::fabs(c.towards.z), 1e-5f);
            EXPECT_NEAR(t.y, 0.0f, 1e-5f);
            // The second axis is the record's side made square to the beam: level, across it.
            const vec3f side = light->params.second_axis;
            // These three checks make the side usable as an axis next to the beam: square to it,
            // level and of unit length. They must hold for the aimed beam as well, where the
            // direction has turned by a quarter.
            EXPECT_NEAR(dot(side, t), 0.0f, 1e-5f);
            EXPECT_NEAR(side.y, 0.0f, 1e-5f);
            EXPECT_NEAR(length(side), 1.0f, 1e-5f);
        }
    }
    // Putting out keeps the lights for another placement, while release gives them up. A placement
    // after release must be harmless, so callers need not check made() first.
    l.put_out();
    EXPECT_FALSE(l.is_lit());
    l.release();
    EXPECT_FALSE(l.made());
    l.place(&a, world, false);
    EXPECT_FALSE(l.is_lit()) << "a released pair lights nothing";
}

// The server's update clears a light's queued bit; a placement that changes nothing must not queue
// it again, one that moves it must.
void applied(render_light* l) {
    // Plays the server's part by clearing the queued bit alone, so a later check sees whether the
    // next call set it again.
    l->params.flags &= ~light_flag_queued;
}
bool queued(const render_light* l) {
    return (l->params.flags & light_flag_queued) != 0;
}

TEST_F(laser_fixture, anUnchangedPlacementQueuesNeitherLightAgain) {
    const matrix at = moved(1.0f, 2.0f, 3.0f);
    // The first placement has to queue both lights, since they go from dark to lit. Clearing the
    // bits afterwards gives the second, identical call a clean start.
    l.place(nullptr, at, false);
    for (render_light* light : {l.near_light, l.far_light}) {
        EXPECT_TRUE(queued(light));
        applied(light);
    }
    l.place(nullptr, at, false);
    EXPECT_FALSE(queued(l.near_light) || queued(l.far_light)) << "the same place again";
    // Half a metre of height is the whole difference from the last call, so position alone must be
    // enough to queue both lights.
    l.place(nullptr, moved(1.0f, 2.5f, 3.0f), false);
    EXPECT_TRUE(queued(l.near_light) && queued(l.far_light)) << "moved";
    for (render_light* light : {l.near_light, l.far_light})
        applied(light);
    // The position argument is the same as before and just the aiming flag changes. The comparison
    // therefore has to cover the beam's direction, not the position alone.
    l.place(nullptr, moved(1.0f, 2.5f, 3.0f), true);
    EXPECT_TRUE(queued(l.near_light)) << "aiming turns the beam";
}

// ---- the third-person pair ------------------------------------------------------------------

storage_ref third_record(float range, float back_brightness, float inertia) {
    storage_ref st(memory_writer::create());
    ref_ptr<archive_stream> w = archive_writer_create(st.get(), archive_stream::flag_keyed);
    // Three amounts vary with the parameters: the range, the back light's brightness and its
    // inertia. The rest are fixed, which lets the tests below work out their expected numbers from
    // this list.
    w->write_fp32(0, "thrd_light_range", range);
    w->write_fp32(0, "thrd_light_range_nearp", 0.2f);
    w->write_angle(0, "thrd_light_angle", 0.25f);
    w->write_fp32(0, "thrd_light_brightness", 2.0f);
    w->write_color_vec4f(0, "thrd_light_color", vec4f{1.0f, 0.25f, 0.0f, 1.0f});
    w->write_fp32(0, "thrd_backlight_range", 1.5f);
    w->write_fp32(0, "thrd_backlight_range_nearp", 0.1f);
    w->write_angle(0, "thrd_backlight_angle", 1.0f);
    w->write_fp32(0, "thrd_backlight_brightness", back_brightness);
    w->write_color_vec4f(0, "thrd_backlight_color", vec4f{0.5f, 0.5f, 0.0f, 1.0f});
    w->write_stringz(0, "thrd_backlight_ray", "");
    w->write_fp32(0, "thrd_backlight_range_cut", 0.1f);
    w->write_fp32(0, "thrd_backlight_inertion", inertia);
    w->write_fp32(0, "thrd_backlight_dispersion", 0.0f);
    w->write_fp32(0, "thrd_backlight_dist_max", 30.0f);
    w->write_stringz(0, "thrd_laser_flares_name", "");
    w->finish();
    return st;
}

// Works as read_desc does, for the other description: false means the reader ran into trouble,
// while amounts out of range are corrected by the load and still give true.
bool read_third(const storage_ref& st, third_person_laser_desc& d) {
    param_reader r(archive_reader_create({}, st->bytes(), st->content_length()), "fixture");
    third_person_laser_desc::load(d, r);
    return r.ok();
}

TEST(third_person_laser_record, readsInOrderAndBadAmountsFallBack) {
    third_person_laser_desc d;
    ASSERT_TRUE(read_third(third_record(10.0f, 4.0f, 0.5f), d));
    EXPECT_TRUE(d.present);
    EXPECT_FLOAT_EQ(d.range, 10.0f);
    EXPECT_FLOAT_EQ(d.range_nearp, 0.2f);
    EXPECT_FLOAT_EQ(d.angle, 0.25f);
    EXPECT_FLOAT_EQ(d.back_brightness, 4.0f);
    EXPECT_FLOAT_EQ(d.inertion, 0.5f);
    EXPECT_FLOAT_EQ(d.dist_max, 30.0f);

    third_person_laser_desc bad;
    // The three bad amounts are handled separately. A NaN range falls back to 8, a brightness of
    // -1 is raised to 0, and an inertia of 7 becomes 0, not 1, so the beam is not eased.
    ASSERT_TRUE(read_third(third_record(NAN, -1.0f, 7.0f), bad));
    EXPECT_FLOAT_EQ(bad.range, 8.0f);
    EXPECT_FLOAT_EQ(bad.back_brightness, 0.0f) << "a dark back light, not a negative one";
    EXPECT_FLOAT_EQ(bad.inertion, 0.0f) << "an inertia past 1 would never reach the wall";

    third_person_laser_desc cut;
    storage_ref none(memory_writer::create());
    EXPECT_FALSE(read_third(none, cut));
    EXPECT_FALSE(cut.present);
}

TEST(third_person_laser_beam, theNextLengthTakesTheHitLessTheCutAndEasesWithoutAModel) {
    // A previous length of -1 means nothing was measured yet. The fixed arguments are a longest
    // beam of 12, a cut of 0.1 and an inertia of 0.5, so the eased case is 2 + (4.9 - 2) x 0.5 =
    // 3.45. A miss gives the full 12, with no cut taken off.
    const struct {
        float previous;
        bool hit;
        float distance;
        bool model;
        float expected;
    } cases[] = {
        {-1.0f, true, 5.0f, false, 4.9f},   // first measure: no easing
        {-1.0f, false, 5.0f, false, 12.0f}, // nothing hit: the longest beam
        {2.0f, true, 5.0f, false, 3.45f},   // half way from the last length
        {2.0f, true, 5.0f, true, 4.9f},     // a beam model never eases
        {-1.0f, true, 0.05f, false, 0.0f},  // a wall closer than the cut: no negative beam
    };
    for (const auto& c : cases)
        EXPECT_NEAR(
            third_person_laser::next_length(c.previous, c.hit, c.distance, 12.0f, 0.1f, 0.5f, c.model),
            c.expected, 1e-5f)
            << c.previous << " " << c.distance;
    // The factor falls in a straight line from 1 at no length to 0 at the full range: 1 - 2 / 8 =
    // 0.75. Lengths past the range stay at 0 and do not go negative, and a range of 0 gives 0 as
    // well.
    const struct {
        float length, range, k;
    } dims[] = {
        {0.0f, 8.0f, 1.0f}, {2.0f, 8.0f, 0.75f}, {8.0f, 8.0f, 0.0f}, {20.0f, 8.0f, 0.0f}, {1.0f, 0.0f, 0.0f}};
    for (const auto& d : dims)
        EXPECT_FLOAT_EQ(third_person_laser::back_factor(d.length, d.range), d.k)
            << d.length << " of " << d.range;
}

// As in the fixture above, the description comes first so that it outlives the object that was
// given its address. The back light here has brightness 4 and the beam an inertia of 0.5.
struct third_fixture : ::testing::Test {
    third_fixture() {
        EXPECT_TRUE(read_third(third_record(10.0f, 4.0f, 0.5f), d));
        t.create(&d);
    }
    third_person_laser_desc d;
    third_person_laser t;
};

TEST_F(third_fixture, thePairIsAShadowedSpotAndOmniMadeDarkAndSwitchedTogether) {
    ASSERT_TRUE(t.made());
    EXPECT_FALSE(t.is_lit());
    // Both reds come out as 2, by different routes: 1.0 x 2 for the spot and 0.5 x 4 for the back
    // light. The two near sizes are the record's "nearp" amounts.
    const struct {
        render_light* light;
        uint32_t type;
        float range, red, near_size;
    } cases[] = {{t.near_light, light_spot_shadowed, 10.0f, 2.0f, 0.2f},
                 {t.back_light, light_omni_shadowed, 1.5f, 2.0f, 0.1f}};
    for (const auto& c : cases) {
        const light_params& p = c.light->params;
        EXPECT_EQ(p.type(), c.type);
        EXPECT_FLOAT_EQ(p.range, c.range);
        EXPECT_FLOAT_EQ(p.colour.x, c.red);
        EXPECT_FLOAT_EQ(p.near_size, c.near_size);
        EXPECT_EQ(p.flags & light_flag_mul_by_ao, 0u);
        EXPECT_FALSE(p.enabled());
    }
    // Switching on before the beam has been measured lights the spot alone. The back light's place
    // depends on the beam's length, so it has to wait.
    t.set_enabled(true);
    EXPECT_TRUE(t.near_light->params.enabled());
    EXPECT_FALSE(t.back_light->params.enabled())
        << "no beam measured yet: the back light stays where it was made";
    // Setting the length by hand stands in for a measurement, and the next switch then reaches
    // both lights. Switching off needs no length.
    t.length = 3.0f;
    t.set_enabled(true);
    EXPECT_TRUE(t.near_light->params.enabled() && t.back_light->params.enabled());
    t.set_enabled(false);
    EXPECT_FALSE(t.near_light->params.enabled() || t.back_light->params.enabled());
    t.release();
    EXPECT_FALSE(t.made());
    t.set_enabled(true);
    EXPECT_FALSE(t.is_lit()) << "a released pair lights nothing";
}

TEST_F(third_fixture, theSpotSitsAtTheLocatorAndTheBackLightAtTheBeamsEndDimmedByItsLength) {
    ref_ptr<skeleton> k{new skeleton};
    // The light point is the root's (0, 1, 0) plus the locator's 0.5 ahead, moved 2 along x by the
    // transform: (2, 1, 0.5).
    EXPECT_TRUE(k->add_bone(str_shared("root"), bone_none, moved(0.0f, 1.0f, 0.0f)));
    EXPECT_TRUE(k->add_locator(str_shared("loc_laser"), 0, moved(0.0f, 0.0f, 0.5f)));
    skeleton_instance model(k.get());
    t.set_enabled(true);
    // Nothing answers the ray here: the beam runs the spot's whole reach (below the 30 m most).
    t.place(&model, moved(2.0f, 0.0f, 0.0f));
    expect_near(t.near_light->params.position, {2.0f, 1.0f, 0.5f}, "at the locator");
    expect_near(t.near_light->params.direction, {0.0f, 0.0f, 1.0f}, "along the locator's ahead");
    // The update follows the placement because the beam starts from the spot's point and runs
    // along its direction. It measures the length and then moves and dims the back light to match.
    t.update(weak_ref(), true);
    // The full 10 arrives at once in spite of the inertia of 0.5, since a first measure is not
    // eased. The back light then sits at 0.5 + 10 along z, with a factor of 1 - 10 / 10 = 0.
    EXPECT_FLOAT_EQ(t.length, 10.0f);
    expect_near(t.back_light->params.position, {2.0f, 1.0f, 10.5f}, "at the beam's end");
    expect_near(t.back_light->params.direction, {0.0f, 0.0f, -1.0f}, "facing back");
    EXPECT_FLOAT_EQ(t.back_light->params.colour.x, 0.0f) << "a beam as long as the reach leaves it dark";
    // A shorter beam (as a wall would give) brightens it: 2 m of 10 leaves 0.8 of 0.5 x 4.
    t.length = 2.0f;
    // Works from the stored length without casting again, so the end moves to 0.5 + 2 = 2.5 while
    // the spot stays put.
    t.place_back();
    expect_near(t.back_light->params.position, {2.0f, 1.0f, 2.5f}, "at the shorter end");
    EXPECT_FLOAT_EQ(t.back_light->params.colour.x, 1.6f);

    // Without a model the transform itself is the light point; unmoved, nothing is queued again.
    t.place(nullptr, moved(0.0f, 0.0f, 0.0f));
    expect_near(t.near_light->params.position, {0.0f, 0.0f, 0.0f}, "at the transform");
    // The earlier placements left the bit set, so it must be cleared before the repeated call can
    // show anything.
    applied(t.near_light);
    t.place(nullptr, moved(0.0f, 0.0f, 0.0f));
    EXPECT_FALSE(queued(t.near_light));
}

} // namespace

// The slot's projected texture: binding takes one reference, the one held rebound keeps its count
// (taken before the old one goes), another lets the old go, and a null bind clears; every bind
// starts the light's projection over, unbinding changes nothing.
TEST(light_texture_slot, aBindTakesTheNewBeforeLettingTheOldGoAndRestartsTheProjection) {
    // The test's own references account for one count on each texture, so any count of 2 below is
    // the slot's. The slot is declared later and goes first, while both textures are still held.
    ref_ptr<texture> a(new texture()), b(new texture());
    ASSERT_TRUE(a && b);
    light_texture_slot slot;
    // The steps run on one slot and build on each other: each expected pair of counts assumes the
    // texture bound by the step before.
    struct step {
        texture* bind;
        int32_t a_count, b_count;
        const char* what;
    } steps[] = {
        {a.get(), 2, 1, "the first texture"},
        {a.get(), 2, 1, "the same texture again"},
        {b.get(), 1, 2, "another texture"},
        {nullptr, 1, 1, "none"},
    };
    for (const step& s : steps) {
        // A value other than -1 is put in before every bind, so the reset is seen even when the
        // same texture, or none, is bound.
        slot.texture_state = 0.5f;
        slot.bind(s.bind);
        EXPECT_EQ(slot.projected.get(), s.bind) << s.what;
        EXPECT_EQ(slot.texture_state, -1.0f) << s.what;
        EXPECT_EQ(a->ref_count(), s.a_count) << s.what;
        EXPECT_EQ(b->ref_count(), s.b_count) << s.what;
    }
    slot.bind(b.get());
    slot.texture_state = 0.5f;
    // Unbinding is not the same as binding null: the slot keeps its reference, so the count stays
    // at 2, and the projection state stays at 0.5.
    slot.unbind();
    EXPECT_EQ(slot.projected.get(), b.get()) << "unbinding keeps the texture";
    EXPECT_EQ(slot.texture_state, 0.5f);
    EXPECT_EQ(b->ref_count(), 2);
}

/*
 * Drives the look, zoom and fixed view pivots through angle blends, yaw limiting, frame
 * computation and saving, and checks the numbers that come out. Time moves only when a test
 * changes the engine's timer, so each blend and per-frame step can be worked out by hand. A shared
 * fixture points the engine's globals at a small world with one entity, which the attachment tests
 * hang their pivots on. Saved state goes through write_archive into a byte vector and back through
 * reader, which can be given a shorter size to imitate a record that was cut off.
 */
#include "game/entity/placement/look_pivot.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "animation/skeleton/skeleton.h"
#include "core/archive/archive_stream.h"
#include "core/crc/crc32.h"
#include "core/storage/storage_data.h"
#include "engine/shell/cengine.h"
#include "game/entity/placement/attach_point.h"
#include "game/entity/placement/zoom_pivot.h"
#include "game/level/igame_level.h"
#include "game/object/game_alloc.h"
#include "game/session/entities/entity_manager.h"
#include "game/tests/test_entity.h"
#include "physics/world/physics_world.h"

namespace {

constexpr float pi = 3.14159265358979f;

using bytes = std::vector<uint8_t>;

// Runs the callback against an unsized archive held in memory and returns the bytes as a vector of
// their own, so they outlive the storage. Extra flags are added to the unsized one; flag_keyed
// puts the key names among the bytes, which the searches with contains depend on.
template <class F> bytes write_archive(F&& save, uint8_t flags = 0) {
    storage_ref storage(memory_writer::create());
    auto w = archive_writer_create(storage.get(), uint8_t(archive_stream::flag_unsized | flags));
    save(*w);
    // The archive has to be finished before its bytes and length are read, so that the copy is of
    // a complete record.
    w->finish();
    return bytes(storage->bytes(), storage->bytes() + storage->content_length());
}

// The size is separate from the vector's own so that a test can offer just the first part of a
// record. The result can be null, so callers that pass a cut record check it first. Failures are
// muted because such a record is expected to fail.
ref_ptr<archive_stream> reader(const bytes& b, size_t size) {
    auto r = archive_reader_create({}, b.data(), uint32_t(size));
    if (r) r->mute_failures();
    return r;
}

// Compares raw bytes at each offset and does not treat the buffer as a string, since a binary
// archive can hold zero bytes long before the text.
bool contains(const bytes& b, const char* text) {
    const size_t n = std::strlen(text);
    // Adding on the left keeps the unsigned arithmetic in range: a text longer than the buffer
    // gives no rounds at all, where b.size() - n would wrap to a huge bound.
    for (size_t i = 0; i + n <= b.size(); ++i)
        if (std::memcmp(b.data() + i, text, n) == 0) return true;
    return false;
}

// Owns its skeleton instance and deletes it with the model; get_skeleton lends a pointer that is
// good only while the model lives.
struct skinned_model : render_model {
    skeleton_instance* s = nullptr;
    ~skinned_model() override { delete s; }
    skeleton_instance* get_skeleton() const override { return s; }
};

// The offset sits in row 3 of the matrix, so translation(4, 5, 6) has its y at [3][1], which is
// where the round trip test looks for it.
matrix translation(float x, float y, float z) {
    matrix m = matrix::identity();
    m[3][0] = x, m[3][1] = y, m[3][2] = z;
    return m;
}

// The game clock, the entity table and a carrier entity whose model has bones "root", "head" and a
// locator "eye" on the head.
struct pivot_fixture : ::testing::Test {
    // The engine's globals point at these two members while a test runs. The framework builds a
    // new fixture for each test, so no entity carries over from one to the next.
    entity_manager manager;
    igame_level level;
    // Borrowed, not owned: the fixture has no delete for it and leaves it to the manager. A test
    // that takes it out of the manager sets this to null.
    test_entity* carrier = nullptr;
    uint32_t saved_ms = 0;
    float saved_ft = 0;

    // An assertion that fails in here skips the test body, but TearDown still runs, so the timer
    // is saved before anything is changed.
    void SetUp() override {
        saved_ms = g_engine.timer.game_ms;
        saved_ft = g_engine.timer.frame_seconds;
        // The clock starts well away from 0 because a pivot without a blend has 0 in both of its
        // blend times; a blend started at 100000 cannot be mistaken for that.
        g_engine.timer.game_ms = 100000;
        // Per-second speeds turn into steps of 0.02 of their value: a speed of 10 moves a weight
        // by 0.2 in a frame, a zoom speed of 2 moves the distance by 0.04.
        g_engine.timer.frame_seconds = 0.02f;
        g_entity_manager = &manager;
        g_level = &level;
        ref_ptr<skeleton> k(new skeleton);
        ASSERT_TRUE(k->add_bone(str_shared("root"), bone_none, matrix::identity()));
        // Parents are given by index, so the order of these calls matters: the head hangs on bone
        // 0 and the locator on bone 1.
        ASSERT_TRUE(k->add_bone(str_shared("head"), 0, translation(0, 1.5f, 0)));
        ASSERT_TRUE(k->add_locator(str_shared("eye"), 1, translation(0, 0, 0.1f)));
        skinned_model* m = new skinned_model;
        m->name = "carrier";
        m->s = new skeleton_instance(k.get());
        carrier = game_new<test_entity>(alignof(test_entity));
        carrier->model = ref_ptr<render_model>(m);
        carrier->world = translation(10, 0, 0);
        // Id 12 is what a saved pivot finds its entity by. Tests that need an entity without an id
        // register it under 0xFFFF.
        ASSERT_TRUE(manager.register_entity(carrier, 12));
        ASSERT_EQ(manager.get_by_id(12).get<uobject>(), carrier);
    }
    void TearDown() override {
        // The entities go first, while the level and manager globals still point at live objects;
        // after that the globals are cleared and the timer is given back to the tests of other
        // fixtures.
        manager.destroy_all();
        g_level = nullptr;
        g_entity_manager = nullptr;
        g_engine.timer.game_ms = saved_ms;
        g_engine.timer.frame_seconds = saved_ft;
    }
    const skeleton_instance* carrier_skeleton() const { return carrier->model->get_skeleton(); }
};

// Marks just the yaw as limited. The factor is the power used for slowing down near the border,
// and the default of 0 leaves turns at full speed up to the hard limit.
look_limits yaw_limits(vec2f yaw, float factor = 0.0f) {
    look_limits l;
    l.yaw_limit = yaw;
    l.yaw_limited = 1;
    l.limit_factor = factor;
    return l;
}

// ---- blends and limits ----------------------------------------------------------------------------

TEST_F(pivot_fixture, a_blend_reaches_its_target_after_its_time_and_a_zero_blend_switches_at_once) {
    const look_limits limits = yaw_limits({-1, 1}, 2);
    look_pivot p(nullptr, &limits);
    // After a reset no blend is running: progress reads 1 and the current angles are those of the
    // limits.
    p.reset_angles();
    EXPECT_FLOAT_EQ(p.blend_progress(), 1.0f);
    EXPECT_FLOAT_EQ(p.current_angles().yaw.y, 1.0f);
    EXPECT_FLOAT_EQ(p.current_factor(), 2.0f) << "the limits' factor stands in for a negative one";

    // The pairs begin with the hard yaw and the soft yaw; the last two numbers are the new factor
    // and the blend time in seconds, so this blend lasts 500 ms.
    p.set_target_angles({-0.5f, 0.5f}, {-0.2f, 0.2f}, {0, 0}, {0, 0}, 1.0f, 0.5f);
    EXPECT_FLOAT_EQ(p.current_angles().yaw.y, 1.0f) << "the blend starts from the current limits";
    g_engine.timer.game_ms += 250;
    EXPECT_FLOAT_EQ(p.blend_progress(), 0.5f);
    // Halfway from 1 to 0.5: 1 + 0.5 * (0.5 - 1) = 0.75.
    EXPECT_FLOAT_EQ(p.current_angles().yaw.y, 0.75f);
    g_engine.timer.game_ms += 250;
    EXPECT_FLOAT_EQ(p.current_angles().yaw.y, 0.5f);
    EXPECT_FLOAT_EQ(p.current_angles().soft_yaw.x, -0.2f);
    EXPECT_FLOAT_EQ(p.current_factor(), 1.0f);

    p.set_target_angles({-2, 2}, {0, 0}, {0, 0}, {0, 0}, 3.0f, 0.0f);
    EXPECT_FLOAT_EQ(p.current_angles().yaw.y, 2.0f);
    // A blend of zero length leaves both times at 0 and does not store an empty window at the
    // current time.
    EXPECT_EQ(p.blend_start, 0u);
    EXPECT_EQ(p.blend_finish, 0u);

    // A blend longer than the clock can count barely moves.
    p.set_target_angles({-1, 1}, {0, 0}, {0, 0}, {0, 0}, 3.0f, 1e12f);
    // 1e12 seconds is 1e15 ms, far beyond a 32-bit clock. The finish must still land after the
    // start, because one that wrapped round to an earlier time would count as finished.
    EXPECT_GT(p.blend_finish, p.blend_start);
    g_engine.timer.game_ms += 1000;
    // One second may be at most a thousandth of the window, so the shortened blend still has to
    // last more than 1,000,000 ms.
    EXPECT_LT(p.blend_progress(), 0.001f);
}

TEST_F(pivot_fixture, turning_stops_further_out_of_the_hard_range_and_moves_back_in) {
    const look_limits limits = yaw_limits({-1, 1});
    look_pivot p(nullptr, &limits);
    p.reset_angles(); // hard and soft yaw (-1, 1), factor 0: no slow-down
    // The first two numbers go into turn_yaw and the last two are what it must leave in the same
    // variables.
    struct row {
        float angle, speed;
        float out_angle, out_speed;
    };
    const row rows[] = {
        {1.5f, 1.0f, 1.0f, 0.0f},    // outside, turning further out: stopped at the border
        {-1.5f, -1.0f, -1.0f, 0.0f}, // the same below
        {1.5f, -1.0f, 1.0f, -0.5f},  // outside, turning back in: moves (then the hard clamp)
        {0.0f, 2.0f, 1.0f, 1.0f},    // inside: clamped at the border, speed decays by the step
        {0.2f, -0.4f, 0.0f, -0.2f},  // an ordinary turn
    };
    for (const row& r : rows) {
        float angle = r.angle, speed = r.speed;
        // Angle and speed are changed in place, hence the copies. The base is 0 and the step 0.5,
        // so a turn that is allowed moves by half its speed and keeps half of it: 0.2 at -0.4
        // gives 0.2 - 0.2 = 0 and -0.2.
        p.turn_yaw(angle, speed, 0.0f, 0.5f);
        EXPECT_NEAR(angle, r.out_angle, 1e-5f) << r.angle << " at " << r.speed;
        EXPECT_NEAR(speed, r.out_speed, 1e-5f) << r.angle << " at " << r.speed;
    }
    // Relative to a base, and wrapped: base 3, angle -3 is 0.28 past the base.
    float angle = -3.0f, speed = 0.0f;
    p.turn_yaw(angle, speed, 3.0f, 0.5f);
    // -3 is the same heading as 2 * pi - 3, about 3.283, which lies within 1 of the base and is
    // therefore not clamped. The result comes back on the base's turn of the circle, not as -3.
    EXPECT_NEAR(angle, 3.0f + (2 * pi - 6.0f), 1e-5f);
}

TEST_F(pivot_fixture, the_soft_range_slows_a_turn_toward_the_border_unless_it_is_empty) {
    const look_limits limits = yaw_limits({-1, 1}, 2.0f);
    look_pivot p(nullptr, &limits);
    p.reset_angles();
    // Soft (-0.5, 0.5): a gap of 0.5; at 0.75 the border is 0.25 away: move x (0.25 / 0.5)^2.
    p.set_target_angles({-1, 1}, {-0.5f, 0.5f}, {0, 0}, {0, 0}, 2.0f, 0.0f);
    g_engine.timer.frame_seconds = 0.0f; // no pull toward the clamped value
    float angle = 0.75f, speed = 0.4f;
    p.turn_yaw(angle, speed, 0.0f, 0.5f);
    // The full move would be 0.5 * 0.4 = 0.2; the factor (0.25 / 0.5)^2 = 0.25 cuts it to 0.05,
    // giving 0.8.
    EXPECT_NEAR(angle, 0.75f + 0.5f * 0.25f * 0.4f, 1e-5f);
    // Turning away from the near border is not slowed.
    angle = 0.75f, speed = -0.4f;
    p.turn_yaw(angle, speed, 0.0f, 0.5f);
    // The whole 0.2 is applied, giving 0.55, although the angle starts at the same place in the
    // soft zone.
    EXPECT_NEAR(angle, 0.75f - 0.5f * 0.4f, 1e-5f);

    // A soft range of (0, 0): no slow-down, but the hard clamp holds.
    p.set_target_angles({-1, 1}, {0, 0}, {0, 0}, {0, 0}, 2.0f, 0.0f);
    angle = 0.75f, speed = 0.4f;
    p.turn_yaw(angle, speed, 0.0f, 0.5f);
    // The same turn as the first one, now with its full 0.2.
    EXPECT_NEAR(angle, 0.95f, 1e-5f);
    angle = 0.9f, speed = 1.0f;
    p.turn_yaw(angle, speed, 0.0f, 0.5f);
    // Unclamped this would reach 0.9 + 0.5 = 1.4.
    EXPECT_NEAR(angle, 1.0f, 1e-5f);

    // Soft zones of equal width on both sides, one of them inside out: their mean width is 0, which
    // leaves nothing to slow down over (and nothing to divide by).
    p.set_target_angles({-1, 1}, {-0.5f, 1.5f}, {0, 0}, {0, 0}, 2.0f, 0.0f);
    // The lower zone is -0.5 - (-1) = 0.5 wide and the upper one 1 - 1.5 = -0.5, so their mean is
    // 0.
    angle = -0.75f, speed = -0.1f;
    p.turn_yaw(angle, speed, 0.0f, 0.5f);
    // The full step of 0.5 * -0.1 = -0.05 is applied. A division by the zero width would show here
    // as an infinity or a NaN.
    EXPECT_NEAR(angle, -0.8f, 1e-5f);
}

// ---- frames --------------------------------------------------------------------------------------

TEST_F(pivot_fixture, a_free_pivot_takes_the_rotation_and_position_and_update_keeps_the_last_frame) {
    look_pivot p(nullptr, nullptr);
    // The arguments are the rotation, the position and a base rotation, with yaw as the middle
    // number of a rotation. Without an entity to follow, the frame comes straight from them.
    ASSERT_TRUE(p.update({0, pi * 0.5f, 0}, {1, 2, 3}, {0, 0, 0}));
    EXPECT_NEAR(p.direction.x, 1.0f, 1e-5f); // yaw a quarter turn: z turns to x
    EXPECT_NEAR(p.normal.y, 1.0f, 1e-5f);
    EXPECT_FLOAT_EQ(p.position.z, 3.0f);
    EXPECT_FLOAT_EQ(p.last_position.z, 3.0f);
    EXPECT_NEAR(p.last_direction.x, 1.0f, 1e-5f);
    // A base yaw of a quarter turn the other way cancels it.
    ASSERT_TRUE(p.compute({0, pi * 0.5f, 0}, {0, 0, 0}, {0, pi * 0.5f, 0}));
    EXPECT_NEAR(p.direction.z, 1.0f, 1e-5f);
}

TEST_F(pivot_fixture, an_attached_pivot_follows_its_point_and_a_dead_entity_gives_a_free_pivot) {
    look_pivot p(nullptr, nullptr);
    p.attach_entity.set_object(carrier);
    p.attach_point = attach_point_id(carrier_skeleton(), str_shared("eye"));
    ASSERT_EQ(p.attach_point, 2u) << "locators follow the two bones in the id space";
    p.use_rotation_target = 1.0f;
    p.use_rotation_speed = 10.0f; // 0.2 of the weight in a 0.02 s frame
    // The position passed in is the origin, so the numbers below can come only from the attach
    // point.
    ASSERT_TRUE(p.compute({0, pi * 0.5f, 0}, {0, 0, 0}, {0, 0, 0}));
    // eye (0, 0, 0.1) on head (0, 1.5, 0) on the carrier at (10, 0, 0).
    EXPECT_FLOAT_EQ(p.position.x, 10.0f);
    EXPECT_FLOAT_EQ(p.position.y, 1.5f);
    EXPECT_FLOAT_EQ(p.position.z, 0.1f);
    EXPECT_FLOAT_EQ(p.use_rotation, 0.2f);
    // From the last direction (0, 0, 1) a fifth of the way to the point's (0, 0, 1): unchanged.
    EXPECT_NEAR(p.direction.z, 1.0f, 1e-5f);

    // An unknown point cannot be placed: nothing changes.
    p.attach_point = 40;
    // Recognisable values, so that a call which fails after writing part of the frame would show.
    p.position = {7, 7, 7};
    EXPECT_FALSE(p.compute({0, 0, 0}, {0, 0, 0}, {0, 0, 0}));
    EXPECT_FLOAT_EQ(p.position.x, 7.0f);

    manager.unregister_entity(carrier, false);
    // Cleared so that nothing later uses the pointer once the entity has left the manager.
    carrier = nullptr;
    // The attach point is still the unknown 40, yet the call succeeds: once the entity is gone the
    // point is not looked up, and the pivot uses the rotation and position it is given.
    ASSERT_TRUE(p.compute({0, pi * 0.5f, 0}, {1, 2, 3}, {0, 0, 0}));
    EXPECT_FLOAT_EQ(p.position.x, 1.0f);
    EXPECT_NEAR(p.direction.x, 1.0f, 1e-5f);
}

TEST_F(pivot_fixture, use_rotation_blends_from_the_free_rows_when_its_target_is_zero) {
    look_pivot p(nullptr, nullptr);
    p.attach_entity.set_object(carrier);
    p.attach_point = 0xFFFF; // the entity itself
    p.attach_offset = translation(0, 0, 2);
    p.use_rotation = 1.0f;
    p.use_rotation_target = 0.0f;
    p.use_rotation_speed = 25.0f; // half the weight in a frame
    ASSERT_TRUE(p.compute({0, pi * 0.5f, 0}, {0, 0, 0}, {0, 0, 0}));
    // The weight is stepped before it is used: 1 - 25 * 0.02 = 0.5, and the direction below is
    // blended with that 0.5, not with the old 1.
    EXPECT_FLOAT_EQ(p.use_rotation, 0.5f);
    // The weight applies to the rotation alone. At half weight the position is still fully the
    // entity's plus the offset, not halfway to the origin that was passed in.
    EXPECT_FLOAT_EQ(p.position.x, 10.0f);
    EXPECT_FLOAT_EQ(p.position.z, 2.0f);
    // Halfway between the free (1, 0, 0) and the carrier's (0, 0, 1), normalised.
    EXPECT_NEAR(p.direction.x, std::sqrt(0.5f), 1e-5f);
    // The mean (0.5, 0, 0.5) has the length sqrt(0.5), and dividing by it gives sqrt(0.5) for both
    // parts.
    EXPECT_NEAR(p.direction.z, std::sqrt(0.5f), 1e-5f);
}

// ---- saving --------------------------------------------------------------------------------------

TEST_F(pivot_fixture, the_attach_point_saves_as_the_crc_of_its_name_and_reads_back_through_the_pool) {
    const uint16_t eye = attach_point_id(carrier_skeleton(), str_shared("eye"));
    struct row {
        uint16_t id;
        // Used for writing only, to turn the id into a name. Reading goes through the carrier in
        // each row.
        const uobject* entity;
        uint32_t stored;
    };
    const row rows[] = {
        {eye, carrier, crc32("eye", 3)}, {1, carrier, crc32("head", 4)},
        {0xFFFF, carrier, 0xFFFFFFFFu},  {eye, nullptr, 0xFFFFFFFFu}, // no entity to name it
        {200, carrier, 0xFFFFFFFFu},                                  // unknown id
    };
    for (const row& r : rows) {
        const bytes b = write_archive(
            [&](archive_stream& w) { write_attach_point(w, 0, "_att_attp_id", r.id, r.entity); });
        auto rd = reader(b, b.size());
        uint32_t stored = 0;
        ASSERT_TRUE(rd->read_u32(0, "_att_attp_id", stored));
        EXPECT_EQ(stored, r.stored) << r.id;
        // A second reader over the same bytes, because the first has already moved past the value.
        auto back = reader(b, b.size());
        // Whatever was stored as the "none" value reads back as 0xFFFF, so an unknown id such as
        // 200 does not survive the trip.
        const uint16_t expected = r.stored == 0xFFFFFFFFu ? 0xFFFF : r.id;
        EXPECT_EQ(read_attach_point(*back, 0, "_att_attp_id", carrier), expected) << r.id;
    }
    // A name no handle holds is not found.
    const bytes b =
        write_archive([&](archive_stream& w) { w.write_u32(0, "p", crc32("no such point", 13)); });
    auto rd = reader(b, b.size());
    EXPECT_EQ(read_attach_point(*rd, 0, "p", carrier), 0xFFFFu);
}

TEST_F(pivot_fixture, a_pivot_state_round_trips_and_writes_no_attach_point_without_an_entity) {
    const zoom_limits limits{};
    zoom_pivot p(nullptr, &limits);
    p.position = {1, 2, 3};
    p.direction = {0, 1, 0};
    p.last_normal = {1, 0, 0};
    p.attach_offset = translation(4, 5, 6);
    p.use_rotation = 0.25f;
    p.use_rotation_target = 1.0f;
    p.use_rotation_speed = 3.0f;
    p.set_target_angles({-1, 1}, {-0.5f, 0.5f}, {-0.3f, 0.3f}, {0, 0}, 2.0f, 1.0f);
    g_engine.timer.game_ms += 400; // 0.4 into a 1 s blend
    // Started while the first blend is still running, so its start angles are the values reached
    // on the way and match neither of the targets. They can be restored only if they were saved.
    p.set_target_angles({-2, 2}, {-1, 1}, {0, 0}, {0, 0}, 1.0f, 1.0f);
    p.prev_dist = 1.25f;
    p.dist = 3.5f;

    // Keyed, because the check for the attach point searches the bytes for its key name.
    const bytes free_state =
        write_archive([&](archive_stream& w) { p.save_state(w); }, archive_stream::flag_keyed);
    EXPECT_FALSE(contains(free_state, "_att_attp_id"));
    p.attach_entity.set_object(carrier);
    p.attach_point = 1;
    const bytes attached =
        write_archive([&](archive_stream& w) { p.save_state(w); }, archive_stream::flag_keyed);
    EXPECT_TRUE(contains(attached, "_att_attp_id"));

    // Read back later: the blend keeps its place relative to the clock.
    g_engine.timer.game_ms += 5000;
    // Blend times are saved relative to the clock. The second blend runs from 100400 to 101400;
    // loaded 5000 ms later it runs from 105400 to 106400 and still has its whole second to go.
    const uint32_t shift = 5000;
    // The two records differ in layout, since one has an attach point and the other has none. The
    // loader has to tell them apart by the entity it has just read.
    for (const bytes* b : {&free_state, &attached}) {
        zoom_pivot q(nullptr, &limits);
        auto r = reader(*b, b->size());
        ASSERT_TRUE(q.load_state(*r));
        EXPECT_EQ(r->key_mismatches(), 0u);
        EXPECT_FLOAT_EQ(q.position.z, 3.0f);
        EXPECT_FLOAT_EQ(q.last_normal.x, 1.0f);
        EXPECT_FLOAT_EQ(q.attach_offset[3][1], 5.0f);
        EXPECT_FLOAT_EQ(q.use_rotation_speed, 3.0f);
        EXPECT_EQ(q.blend_start, p.blend_start + shift);
        EXPECT_EQ(q.blend_finish, p.blend_finish + shift);
        EXPECT_FLOAT_EQ(q.target_angles.yaw.y, 2.0f);
        EXPECT_FLOAT_EQ(q.start_angles.yaw.y, p.start_angles.yaw.y) << "a running blend keeps its start";
        EXPECT_FLOAT_EQ(q.start_angles.soft_yaw.x, p.start_angles.soft_yaw.x);
        EXPECT_FLOAT_EQ(q.prev_dist, 1.25f);
        EXPECT_FLOAT_EQ(q.dist, 3.5f);
        EXPECT_EQ(r->bytes_left(0), 0u) << "everything written was read, nothing more";
    }
    zoom_pivot q(nullptr, &limits);
    auto r = reader(attached, attached.size());
    ASSERT_TRUE(q.load_state(*r));
    // The entity is found again by its id 12 through the manager, and the bone then by name in
    // that entity's skeleton.
    EXPECT_EQ(q.attach_entity.get<uobject>(), carrier);
    EXPECT_EQ(q.attach_point, 1u);
}

// An entity without an id cannot be found again: its pivot is saved as a free one, so the values
// after the entity read back in their place.
TEST_F(pivot_fixture, a_pivot_on_an_entity_without_an_id_saves_as_a_free_one) {
    test_entity* unnamed = game_new<test_entity>(alignof(test_entity));
    // With the carrier's model, bone 1 is a valid point, so the missing id is the one reason for
    // saving the pivot as free.
    unnamed->model = carrier->model;
    ASSERT_TRUE(manager.register_entity(unnamed, 0xFFFF));
    const zoom_limits limits{};
    zoom_pivot p(nullptr, &limits);
    p.attach_entity.set_object(unnamed);
    p.attach_point = 1;
    p.use_rotation_speed = 3.0f;
    p.dist = 3.5f;
    // Without keys the name search proves nothing, and it is the later values and the count of
    // bytes left that would show a record out of step. With keys the name search counts too, and
    // so do the key mismatches.
    for (const uint8_t flags : {uint8_t(0), uint8_t(archive_stream::flag_keyed)}) {
        const bytes b = write_archive([&](archive_stream& w) { p.save_state(w); }, flags);
        EXPECT_FALSE(contains(b, "_att_attp_id"));
        zoom_pivot q(nullptr, &limits);
        auto r = reader(b, b.size());
        ASSERT_TRUE(q.load_state(*r));
        EXPECT_TRUE(q.attach_entity.empty());
        EXPECT_EQ(q.attach_point, 0xFFFFu);
        EXPECT_FLOAT_EQ(q.use_rotation_speed, 3.0f);
        EXPECT_FLOAT_EQ(q.dist, 3.5f);
        EXPECT_EQ(r->bytes_left(0), 0u);
        EXPECT_EQ(r->key_mismatches(), 0u);
    }
}

TEST_F(pivot_fixture, a_finished_blend_saves_no_start_angles_and_loads_them_zeroed) {
    look_pivot p(nullptr, nullptr);
    p.set_target_angles({-1, 1}, {0, 0}, {0, 0}, {0, 0}, 1.0f, 0.2f);
    // 300 ms is past the 200 ms of the blend, so the first record is of a finished one. The same
    // blend is then started again, which leaves the blend as the difference between the two
    // records.
    g_engine.timer.game_ms += 300;
    const bytes done = write_archive([&](archive_stream& w) { p.save_state(w); });
    p.set_target_angles({-1, 1}, {0, 0}, {0, 0}, {0, 0}, 1.0f, 0.2f);
    const bytes running = write_archive([&](archive_stream& w) { p.save_state(w); });
    // A running blend adds its start values: four pairs of 4-byte floats, 32 bytes, and one more
    // 4-byte value, 36 in all.
    EXPECT_EQ(running.size(), done.size() + 4 * 8 + 4);
    look_pivot q(nullptr, nullptr);
    // Filled beforehand, so that the zeros after loading must have been written by the loader.
    q.start_angles.yaw = {5, 5};
    auto r = reader(done, done.size());
    ASSERT_TRUE(q.load_state(*r));
    EXPECT_FLOAT_EQ(q.start_angles.yaw.x, 0.0f);
    EXPECT_FLOAT_EQ(q.blend_progress(), 1.0f);
}

// ---- bad input -----------------------------------------------------------------------------------

TEST_F(pivot_fixture, a_short_state_or_configuration_leaves_no_half_made_record) {
    zoom_limits limits;
    limits.zoom_range = {1, 4};
    zoom_pivot p(nullptr, &limits);
    p.position = {1, 2, 3};
    p.attach_entity.set_object(carrier);
    p.set_target_angles({-1, 1}, {0, 0}, {0, 0}, {0, 0}, 1.0f, 1.0f);
    p.dist = 2.0f;
    const bytes state = write_archive([&](archive_stream& w) { p.save_state(w); });
    // Tries every cut from one byte up to one short of the whole. Loading has to be all or
    // nothing: values may reach the pivot only after the last read has succeeded.
    for (size_t n = 1; n < state.size(); ++n) {
        zoom_pivot q(nullptr, &limits);
        q.position = {9, 9, 9};
        q.dist = 7.0f;
        auto r = reader(state, n);
        // The reader can refuse a piece this short outright, which leaves nothing to load.
        if (!r) continue;
        EXPECT_FALSE(q.load_state(*r)) << n;
        EXPECT_FLOAT_EQ(q.position.x, 9.0f) << n;
        EXPECT_FLOAT_EQ(q.dist, 7.0f) << n;
        EXPECT_TRUE(q.attach_entity.empty()) << n;
    }

    limits.yaw_limit = {-1, 1};
    limits.zoom_speed = 2.0f;
    const bytes config = write_archive([&](archive_stream& w) { limits.save_config(w); });
    for (size_t n = 1; n < config.size(); ++n) {
        zoom_limits l;
        l.zoom_speed = 9.0f;
        auto r = reader(config, n);
        if (!r) continue;
        EXPECT_FALSE(l.load_config(*r)) << n;
        EXPECT_FLOAT_EQ(l.yaw_limit.x, 0.0f) << n;
        EXPECT_EQ(l.yaw_limited, 0u) << n;
        EXPECT_FLOAT_EQ(l.zoom_speed, 9.0f) << n;
    }
    zoom_limits l;
    auto r = reader(config, config.size());
    ASSERT_TRUE(l.load_config(*r));
    // The test never set this flag before saving. It follows from the yaw range of (-1, 1), while
    // the pitch range was left at its default and stays unlimited.
    EXPECT_EQ(l.yaw_limited, 1u);
    EXPECT_EQ(l.pitch_limited, 0u);
    EXPECT_FLOAT_EQ(l.zoom_range.y, 4.0f);
    EXPECT_FLOAT_EQ(l.zoom_speed, 2.0f);
}

TEST_F(pivot_fixture, a_loaded_blend_with_equal_start_and_finish_has_finished) {
    look_pivot p(nullptr, nullptr);
    p.blend_start = p.blend_finish = g_engine.timer.game_ms; // ends now: 0/0 by the plain formula
    p.target_angles.yaw = {-1, 1};
    const bytes b = write_archive([&](archive_stream& w) { p.save_state(w); });
    look_pivot q(nullptr, nullptr);
    auto r = reader(b, b.size());
    ASSERT_TRUE(q.load_state(*r));
    // Saving relative to the clock must keep the two times equal, or the empty window would come
    // back as a running blend.
    EXPECT_EQ(q.blend_start, q.blend_finish);
    EXPECT_FLOAT_EQ(q.blend_progress(), 1.0f);
    EXPECT_FLOAT_EQ(q.current_angles().yaw.y, 1.0f);
    // An inverted window has finished too.
    q.blend_start = q.blend_finish + 100;
    // In unsigned milliseconds, finish minus start would be 4294967196 here and not -100, so the
    // order has to be checked before subtracting.
    EXPECT_FLOAT_EQ(q.blend_progress(), 1.0f);
}

// ---- zoom pivot ----------------------------------------------------------------------------------

TEST_F(pivot_fixture, zoom_actions_keep_the_distance_and_offsets_in_range) {
    zoom_limits limits;
    limits.zoom_range = {1, 4};
    limits.zoom_speed = 2.0f;
    zoom_pivot p(nullptr, &limits);
    p.reset_angles();
    EXPECT_FLOAT_EQ(p.dist, 1.998f);
    EXPECT_FLOAT_EQ(p.prev_dist, 0.0f);

    // A nonzero amount is applied as a step of its own; 10 would go far past the range and is cut
    // to its upper end, 4.
    p.on_action(pivot_action_zoom_out, 10.0f);
    EXPECT_FLOAT_EQ(p.dist, 4.0f);
    p.on_action(pivot_action_zoom_in, 0.0f); // held: 0.02 s x 2 per second
    EXPECT_FLOAT_EQ(p.dist, 3.96f);
    // Each call takes off 0.04, so the 2.96 down to the lower end is used up after 74 calls and
    // the others must leave the distance at 1.
    for (int i = 0; i < 200; ++i)
        p.on_action(pivot_action_zoom_in, 0.0f);
    EXPECT_FLOAT_EQ(p.dist, 1.0f);

    p.yaw_offset = pi - 0.01f;
    p.on_action(pivot_action_left, 0.0f); // + 0.04
    // The sum pi + 0.03 is past the half turn and comes back as -pi + 0.03. Yaw wraps where pitch,
    // further down, is held at its limit.
    EXPECT_NEAR(p.yaw_offset, -pi + 0.03f, 1e-5f);
    p.on_action(pivot_action_right, 0.0f);
    EXPECT_NEAR(p.yaw_offset, pi - 0.01f, 1e-5f);
    p.pitch_offset = pi * 0.5f - 0.01f;
    p.on_action(pivot_action_up, 0.0f);
    // 0.04 more would give pi / 2 + 0.03; the pitch stops at straight up or down and does not tip
    // over.
    EXPECT_FLOAT_EQ(p.pitch_offset, pi * 0.5f);
    p.on_action(pivot_action_respawn, 0.0f);
    EXPECT_FLOAT_EQ(p.yaw_offset, 0.0f);
    EXPECT_FLOAT_EQ(p.pitch_offset, 0.0f);
}

TEST_F(pivot_fixture, a_wall_behind_pulls_the_view_in_front_of_it) {
    zoom_limits limits;
    limits.zoom_range = {1, 6};
    zoom_pivot p(carrier, &limits);
    p.reset_angles();
    p.dist = 5.0f;
    // Without a physics world nothing is hit: the view settles at the wanted distance.
    for (int i = 0; i < 40; ++i)
        p.compute({0, 0, 0}, {0, 0, 0}, {0, 0, 0});
    EXPECT_NEAR(p.prev_dist, 5.0f, 1e-4f);

    // Sets up the global physics world that the pivot's query and the next lines use. It is taken
    // down at the end so that later tests again run without one.
    ASSERT_NE(cnx_world_create(), nullptr);
    cform_static* wall = new cform_static;
    ASSERT_TRUE(wall->add_aabb({-5, -5, -3}, {5, 5, -2})); // 2 m behind a view looking along +z
    g_physics_world->set_level_form(wall);
    for (int i = 0; i < 40; ++i)
        p.compute({0, 0, 0}, {0, 0, 0}, {0, 0, 0});
    EXPECT_NEAR(p.prev_dist, 1.4f, 1e-4f);
    // The wall's near face is at z = -2, so the view comes to rest 0.5 in front of it. prev_dist
    // is 1.4 at that point, so it is not simply the distance from the position passed in.
    EXPECT_NEAR(p.position.z, -1.5f, 1e-4f);
    EXPECT_NEAR(p.direction.z, 1.0f, 1e-5f);
    cnx_world_destroy();
}

TEST_F(pivot_fixture, the_view_query_ignores_the_owner_and_what_hangs_under_it) {
    test_entity* rider = game_new<test_entity>(alignof(test_entity));
    ASSERT_TRUE(manager.register_entity(rider, 0xFFFF));
    // The rider is known by its parent reference alone: the other entity is registered in the same
    // way but has no parent, and it is accepted.
    rider->parent.set_object(carrier);
    test_entity* other = game_new<test_entity>(alignof(test_entity));
    ASSERT_TRUE(manager.register_entity(other, 0xFFFF));
    const collision_ray ray;
    EXPECT_FALSE(zoom_pivot_accepts(carrier, ray, carrier));
    EXPECT_FALSE(zoom_pivot_accepts(carrier, ray, rider));
    EXPECT_TRUE(zoom_pivot_accepts(carrier, ray, other));
    // Without an owner there is nobody to leave out, so even the carrier counts; a hit that
    // carries no entity is turned down.
    EXPECT_TRUE(zoom_pivot_accepts(nullptr, ray, carrier));
    EXPECT_FALSE(zoom_pivot_accepts(carrier, ray, nullptr));
}

TEST_F(pivot_fixture, a_fixed_pivot_captures_the_view_and_turns_only_by_the_offsets) {
    struct row {
        vec3f dir;
        float yaw, pitch;
    };
    // Looking down is a positive pitch and looking up a negative one. Straight up, straight down
    // and a zero direction have no heading, and must give a yaw of 0 and not a NaN.
    const row rows[] = {
        {{1, 0, 0}, pi * 0.5f, 0.0f},  {{0, -std::sqrt(0.5f), std::sqrt(0.5f)}, 0.0f, pi * 0.25f},
        {{0, 1, 0}, 0.0f, -pi * 0.5f}, {{0, -1, 0}, 0.0f, pi * 0.5f},
        {{0, 0, 0}, 0.0f, 0.0f},
    };
    const zoom_limits limits{};
    for (const row& r : rows) {
        look_pivot source(nullptr, nullptr);
        source.position = {3, 4, 5};
        source.direction = r.dir;
        fixed_pivot f(nullptr, &limits);
        f.copy_from(source, true);
        EXPECT_NEAR(f.captured_yaw, r.yaw, 1e-5f);
        EXPECT_NEAR(f.captured_pitch, r.pitch, 1e-5f);
        EXPECT_FLOAT_EQ(f.anchor.y, 4.0f);
    }
    look_pivot source(nullptr, nullptr);
    source.position = {3, 4, 5};
    source.direction = {1, 0, 0};
    fixed_pivot f(nullptr, &limits);
    f.copy_from(source, false);
    f.yaw_offset = pi * 0.5f;
    // The rotation and position passed in are ignored. The yaw is the captured pi / 2 minus the
    // offset of pi / 2, which is 0 and looks along +z.
    ASSERT_TRUE(f.compute({1, 1, 1}, {0, 0, 0}, {0, 0, 0}));
    EXPECT_NEAR(f.direction.z, 1.0f, 1e-5f) << "captured yaw minus the offset";
    EXPECT_FLOAT_EQ(f.position.x, 3.0f) << "the position stays";
}

} // namespace

// The lighter's flame: its lean against the movement and towards the way point, kept above the
// view's horizontal plane; its record's offset; a dark flame that stays put; no heap use a frame.
#include "core/archive/archive_io.h"
#include "core/memory/global_heap.h"
#include "core/storage/storage_data.h"
#include "game/devices/hud_wick.h"
#include "game/object/param_reader.h"
#include "game/tests/game_test_support.h"
#include "urender/scene/lighting/light_desc.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace game_test;

namespace {

// Radians in a degree: multiplying by it makes radians, dividing by it turns a result back into
// degrees.
constexpr float degree = 0.017453292f;

// The camera at the origin looking `pitch` radians up (negative down) along +z.
wick_view view_pitched(float pitch) {
    wick_view v;
    v.position = {0.0f, 0.0f, 0.0f};
    v.direction = {0.0f, std::sin(pitch), std::cos(pitch)};
    v.right = {1.0f, 0.0f, 0.0f};
    const vec3f& d = v.direction;
    const vec3f& r = v.right;
    // Up is direction cross right. With no pitch, (0, 0, 1) cross (1, 0, 0) gives (0, 1, 0);
    // swapping the operands would turn the view upside down.
    v.up = {d.y * r.z - d.z * r.y, d.z * r.x - d.x * r.z, d.x * r.y - d.y * r.x};
    return v;
}

struct wick_fixture : ::testing::Test {
    // The record is declared ahead of the wick, so it outlives the wick that was handed its
    // address.
    wick_fixture() {
        p.dev_move_angle = 30.0f * degree;
        p.dev_way_angle = 40.0f * degree;
        p.dev_max_move = 2.0f;
        p.light_offset = {0.1f, -0.05f, 0.4f};
        w.create(&p);
    }
    // Frames of dt seconds, the wick moving by `step` each, long enough for the lean to settle.
    void run(const wick_view& v, const vec3f& step, float dt = 0.05f, int frames = 80) {
        for (int i = 0; i < frames; ++i) {
            // The step is a distance a frame, not a speed: 0.1 with the default dt of 0.05 s is 2
            // m/s. The position carries on from one run to the next.
            at = at + step;
            w.update(dt, at, v);
        }
    }
    wick_params p;
    hud_wick w;
    vec3f at = {3.0f, 1.5f, -2.0f};
};

TEST_F(wick_fixture, aStillFlameStandsUpAtLeastFifteenDegreesAboveTheView) {
    const struct {
        // A straight flame stands at 90 degrees less the view's pitch either way, so looking 60
        // down leaves 30. Looking 80 up would leave 10, which is raised to the floor of 15.
        float view_pitch, elevation;
    } cases[] = {{0.0f, 90.0f}, {-60.0f, 30.0f}, {80.0f, 15.0f}, {89.0f, 15.0f}};
    for (const auto& c : cases) {
        hud_wick f;
        f.create(&p);
        const wick_view v = view_pitched(c.view_pitch * degree);
        f.light_up(at, v);
        for (int i = 0; i < 80; ++i)
            f.update(0.05f, at, v);
        EXPECT_NEAR(f.elevation / degree, c.elevation, 0.05f) << "view " << c.view_pitch;
        // Only an unraised flame still points straight up. The two steep views are held at the
        // floor, which tips the lean off the vertical.
        if (c.view_pitch < 70.0f) {
            EXPECT_NEAR(f.lean.y, 1.0f, 1e-4f) << "straight up, view " << c.view_pitch;
        }
        // The frame sits at the wick, the light at its offset in the view's axes.
        EXPECT_FLOAT_EQ(f.flame_frame[3][0], at.x);
        // The offset's x, y and z run along the view's right, up and direction, so the light turns
        // with the camera and not with the world.
        const vec3f o = at + v.right * 0.1f + v.up * -0.05f + v.direction * 0.4f;
        EXPECT_NEAR(length(f.light->params.position - o), 0.0f, 1e-5f);
    }
}

TEST_F(wick_fixture, theFlameLeansAwayFromTheWalkByItsSpeedAndHalfwayToTheWay) {
    const wick_view v = view_pitched(0.0f);
    // Below the record's 2 m/s the lean grows with the speed: 1 m/s gives half of 30 degrees. The
    // way point's lean is halved as a length, not as an angle: tan 40 is 0.839, its half 0.42,
    // which is about 22.8 degrees.
    const struct {
        float speed; // m/s along +x
        bool way;    // a way point along -z
        float tilt;  // degrees from the vertical
    } cases[] = {
        {2.0f, false, 30.0f},
        {6.0f, false, 30.0f}, // past the record's speed the lean is the record's angle
        {1.0f, false, std::atan(std::tan(15.0f * degree)) / degree},
        {0.0f, true, std::atan(std::tan(40.0f * degree) * 0.5f) / degree}, // the midpoint's angle
        {0.0f, false, 0.0f},
    };
    for (const auto& c : cases) {
        // A new wick for each case, so that no lean is left over from the one before.
        hud_wick f;
        f.create(&p);
        f.light_up(at, v);
        const float dt = 0.05f;
        for (int i = 0; i < 120; ++i) {
            at = at + vec3f{c.speed * dt, 0.0f, 0.0f};
            f.has_way = c.way;
            // The vector is 5 long, yet the expected tilt comes from the record's angle alone. It
            // is set in the cases without a way point too, where has_way must keep it out of the
            // lean.
            f.way_dir = {0.0f, 0.0f, -5.0f, 0.0f};
            f.update(dt, at, v);
        }
        // The angle from the vertical is the same whichever way the flame leans, so the signs of x
        // and z are checked separately below.
        const float tilt = std::acos(f.lean.y / length(f.lean)) / degree;
        EXPECT_NEAR(tilt, c.tilt, 0.05f) << "speed " << c.speed << " way " << c.way;
        if (c.speed > 0.0f) {
            EXPECT_LT(f.lean.x, 0.0f) << "away from the travel";
        }
        if (c.way) {
            EXPECT_LT(f.lean.z, 0.0f) << "towards the way point";
        }
    }
}

TEST_F(wick_fixture, aDarkFlameStaysWhereItWasAndAFrameUsesNoHeap) {
    const wick_view v = view_pitched(0.0f);
    run(v, {0.1f, 0.0f, 0.0f}, 0.05f, 3);
    EXPECT_EQ(w.flame_frame[3][0], 0.0f) << "never lit: never placed";
    w.light_up(at, v);
    // The lean settles before the heap calls are counted, so only steady frames are measured.
    run(v, {0.1f, 0.0f, 0.0f});
    const uint64_t calls = global_heap::calls_on_this_thread();
    run(v, {0.1f, 0.0f, 0.0f}, 0.05f, 10);
    EXPECT_EQ(global_heap::calls_on_this_thread(), calls);
    w.put_out();
    EXPECT_FALSE(w.is_lit());
    const vec3f lean = w.lean, light_at = w.light->params.position;
    const float frame_x = w.flame_frame[3][0];
    // Eighty frames of a whole unit each: a flame that still followed the wick would be far from
    // the values kept above.
    run(v, {1.0f, 0.0f, 0.0f});
    EXPECT_EQ(w.flame_frame[3][0], frame_x);
    EXPECT_EQ(length(w.lean - lean), 0.0f);
    EXPECT_EQ(length(w.light->params.position - light_at), 0.0f);
}

// The callback is a plain function pointer and cannot capture, so the value to write travels
// beside it as an untyped pointer. The writer is finished before the storage is handed back.
storage_ref written(void (*write)(archive_stream&, const void*), const void* what) {
    storage_ref st(memory_writer::create());
    ref_ptr<archive_stream> w = archive_writer_create(st.get(), archive_stream::flag_keyed);
    write(*w, what);
    w->finish();
    return st;
}

TEST(wick_record, theLightsOffsetStaysNearTheWick) {
    const struct {
        // Each component is held within 0.9 either way on its own, and one that is not a number
        // becomes 0 without touching its neighbours.
        vec3f read, kept;
    } cases[] = {{{2.0f, -3.0f, 0.5f}, {0.9f, -0.9f, 0.5f}},
                 {{-0.9f, 0.9f, -0.95f}, {-0.9f, 0.9f, -0.9f}},
                 {{NAN, 0.2f, 0.0f}, {0.0f, 0.2f, 0.0f}}};
    for (const auto& c : cases) {
        storage_ref st = written(
            [](archive_stream& w, const void* at) {
                // A copy, because io takes a value it may also read into, and the source here is
                // const.
                vec3f o = *static_cast<const vec3f*>(at);
                str_shared none;
                float radius = 3.0f, near = 0.05f, brightness = 2.0f, way = 0.3f, move = 0.5f, max = 4.0f;
                uint8_t scurve = 0;
                vec4f colour{1.0f, 0.8f, 0.5f, 1.0f};
                io(w, "wick_bone", none);
                io(w, "wick_particles", none);
                io(w, "wick_color_anim", none);
                io(w, "wick_light_radius", radius);
                io(w, "wick_light_scurve", scurve);
                io(w, "wick_near_plane", near);
                io(w, "wick_light_brightness", brightness);
                io(w, "wick_light_color", io_color(colour));
                io(w, "wick_light_offset", o);
                io(w, "wick_dev_way_angle", io_angle(way));
                io(w, "wick_dev_move_angle", io_angle(move));
                io(w, "wick_dev_max_move", max);
                io(w, "smoke_particles", none);
                io(w, "smoke_modif", none);
            },
            &c.read);
        wick_params p;
        param_reader r(archive_reader_create({}, st->bytes(), st->content_length()), "fixture");
        wick_params::load(p, r);
        EXPECT_TRUE(r.ok());
        EXPECT_FLOAT_EQ(p.light_offset.x, c.kept.x);
        EXPECT_FLOAT_EQ(p.light_offset.y, c.kept.y);
        EXPECT_FLOAT_EQ(p.light_offset.z, c.kept.z);
        // One field stored before the offset and one after it come back as written, so correcting
        // the offset leaves the rest of the record alone.
        EXPECT_FLOAT_EQ(p.light_radius, 3.0f);
        EXPECT_FLOAT_EQ(p.dev_max_move, 4.0f);
    }
}

} // namespace

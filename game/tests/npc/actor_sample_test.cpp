// The actor's network sample: its angle bytes at the range ends, the blend of two samples, and the
// motion estimate over eight transforms.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "core/archive/archive_stream.h"
#include "core/crc/crc32.h"
#include "core/math/angles.h"
#include "engine/shell/cengine.h"
#include "game/npc/actor/actor_sample.h"
#include "game/npc/npc_classes.h"
#include "game/object/object_factory.h"
#include "game/tests/game_test_support.h"
#include "core/console/console.h"
#include "game/object/net_final.h"
#include "testing/archive_bytes.h"
#include "testing/log_recorder.h"

namespace {

using npc_ptr = std::unique_ptr<uobject, game_test::entity_deleter>;

struct actor_sample_test : game_test::factory_fixture {
    // The created entity goes straight into an owning pointer, so each actor is released when the
    // test's local goes out of scope.
    npc_ptr make() { return npc_ptr(create_entity(make_clsid("NPC"))); }
};

// Builds a row-major pose: row 0 is the right axis, row 2 the forward axis (sin yaw, 0, cos yaw)
// and row 3 the position. Yaw 0 therefore faces +z and pi/2 faces +x; the height stays 0.
matrix facing(float yaw, float x = 0.0f, float z = 0.0f) {
    matrix m{};
    const float c = std::cos(yaw), s = std::sin(yaw);
    m.m[0][0] = c;
    m.m[0][2] = -s;
    m.m[1][1] = 1.0f;
    m.m[2][0] = s;
    m.m[2][2] = c;
    m.m[3][0] = x;
    m.m[3][2] = z;
    m.m[3][3] = 1.0f;
    return m;
}

TEST_F(actor_sample_test, yawBytesAtTheEndsAndTheMiddleReadBackClamped) {
    // Yaw is one byte over a full turn, a step of 2 pi / 255 = 0.0246. Zero falls between bytes
    // 127 and 128 and goes to 128, which reads back as 128 * 0.0246 - pi = 0.0123. The end bytes
    // read back 0.001 inside pi.
    struct yaw_case {
        float yaw;
        uint8_t byte;
        float back;
        float tolerance;
    };
    // The transform's yaw just inside pi on either side: the float sine of pi itself points the
    // other way.
    const yaw_case cases[] = {
        {k_pi - 1e-6f, 255, k_pi - 0.001f, 1e-5f},
        {0.0f, 128, 0.0123f, 1e-4f},
        {-k_pi + 1e-6f, 0, -(k_pi - 0.001f), 1e-5f},
    };
    npc_ptr a = make();
    base_npc& n = *uobject_cast<base_npc>(a.get());
    for (const yaw_case& c : cases) {
        n.world = facing(c.yaw, 2.0f, -3.0f);
        // The head's yaw is zero in each case, so the yaw byte that differs between cases can only
        // come from the transform.
        n.set_head_angles(0.25f, 0.0f, 0.0f);
        const std::vector<uint8_t> b =
            test_support::archive_bytes(uint8_t(archive_stream::flag_unsized), [&](archive_stream& w) {
                actor_sample::write(n, w, {1, 0, 1});
            });
        ASSERT_EQ(b.size(), 1u + 6u + 2u) << "flags byte, three halves, two bytes";
        // The flags byte is b[0] and the halves fill b[1] to b[6], which leaves yaw at b[7] and
        // pitch at b[8].
        EXPECT_EQ(b[7], c.byte) << c.yaw;
        ref_ptr<archive_stream> r = test_support::archive_reader(b);
        actor_sample s;
        ASSERT_TRUE(actor_sample::read(*r, {1, 0, 1}, s));
        EXPECT_NEAR(s.yaw, c.back, c.tolerance) << c.yaw;
        EXPECT_NEAR(s.pitch, 0.25f, 0.01f);
        EXPECT_FLOAT_EQ(s.position.x, 2.0f);
        EXPECT_FLOAT_EQ(s.position.z, -3.0f);
    }
    // A short sample is refused.
    const std::vector<uint8_t> b = test_support::archive_bytes(
        uint8_t(archive_stream::flag_unsized), [&](archive_stream& w) { actor_sample::write(n, w, {}); });
    // One byte less than was written, so the read runs out at the pitch, the last field.
    ref_ptr<archive_stream> r = archive_reader_create({}, b.data(), uint32_t(b.size() - 1));
    r->mute_failures();
    actor_sample s;
    EXPECT_FALSE(actor_sample::read(*r, {}, s));
}

// From 3.0 to -3.0 the way through pi is 0.28 long and the way through 0 is 6. A plain average
// would give 0; the blend must end near pi, with either sign. At 1.5 the position runs on past the
// second sample, x = 2 * 1.5 = 3, while the yaw stays at -3.0.
TEST(actor_sample_blend, anglesTakeTheShorterWayAndExtrapolationKeepsTheSecondSamplesAngles) {
    actor_sample a, b, out;
    a.yaw = 3.0f;
    b.yaw = -3.0f;
    a.position = {0, 0, 0};
    b.position = {2, 4, 6};
    ASSERT_TRUE(actor_sample::interpolate(out, a, b, 0.5f));
    EXPECT_GT(std::fabs(out.yaw), 3.0f) << "through pi, not through 0: " << out.yaw;
    EXPECT_FLOAT_EQ(out.position.y, 2.0f);
    ASSERT_TRUE(actor_sample::extrapolate(out, a, b, 1.5f));
    EXPECT_EQ(out.yaw, -3.0f);
    EXPECT_FLOAT_EQ(out.position.x, 3.0f);
}

TEST_F(actor_sample_test, motionIsEstimatedOnlyOverEightSamplesSpanningTime) {
    npc_ptr a = make();
    base_npc& n = *uobject_cast<base_npc>(a.get());
    // Starting at -1 keeps an output that was never written from passing for the expected zeros.
    float speed = -1.0f, direction = -1.0f, turn = -1.0f;
    // Eight samples at one time give nothing.
    g_engine.timer.game_ms = 1000;
    // The positions differ but the clock stands still, so there is no time span to divide by, even
    // at the eighth call when the count is reached.
    for (int i = 0; i < 8; ++i)
        EXPECT_FALSE(n.estimate_motion(facing(0.0f, 0.0f, 0.1f * float(i)), speed, direction, turn));
    // Walking 1.4 m forward in 1 s, facing +z: the seven-step history fills at the eighth new one.
    for (int i = 0; i < 8; ++i) {
        // Integer milliseconds: 2000, 2142, 2285 and so on up to 3000, so the last eight samples
        // span exactly one second and 1.4 m.
        g_engine.timer.game_ms = 2000 + uint32_t(i) * 1000 / 7;
        const bool made =
            n.estimate_motion(facing(0.0f, 0.0f, 1.4f * float(i) / 7.0f), speed, direction, turn);
        EXPECT_EQ(made, true) << i; // the older entries still span time
    }
    EXPECT_NEAR(speed, 1.4f, 1e-3f);
    EXPECT_NEAR(direction, 0.0f, 1e-5f);
    EXPECT_NEAR(turn, 0.0f, 1e-5f);

    // The history belongs to the actor, so a new one starts empty. Time advances here from 0 to
    // 600 ms, which leaves the count of seven as the only reason to refuse.
    npc_ptr b = make();
    base_npc& fresh = *uobject_cast<base_npc>(b.get());
    for (int i = 0; i < 7; ++i) {
        g_engine.timer.game_ms = 100 * uint32_t(i);
        EXPECT_FALSE(fresh.estimate_motion(facing(0.0f), speed, direction, turn)) << "fewer than eight";
    }
}

// What an NPC sends in a network game is its sample (position, the view's yaw and the head's
// pitch) and then its brain's words; the receiving NPC files the decoded state and, with
// "net_log_actors 1", says so for its first sample only.
TEST_F(actor_sample_test, theReplicatedActorStateIsTheSampleThenTheBrainWords) {
    npc_ptr a = make(), b = make();
    base_npc& from = *uobject_cast<base_npc>(a.get());
    base_npc& to = *uobject_cast<base_npc>(b.get());
    from.name = str_shared("arena_npc_west");
    from.world = facing(1.0f, 6.0f, -4.0f);
    from.set_head_angles(-0.5f, 0.0f, 0.0f);
    const std::vector<uint8_t> sample =
        test_support::archive_bytes(uint8_t(archive_stream::flag_unsized), [&](archive_stream& w) {
            actor_sample::write(from, w, {1, 0, 1});
        });
    const std::vector<uint8_t> state =
        test_support::archive_bytes(uint8_t(archive_stream::flag_unsized), [&](archive_stream& w) {
            from.write_net_state(w, {1, 0, 1});
        });
    // Both buffers begin with one flags byte, so it cancels out and the difference is the two
    // four-byte words alone.
    ASSERT_EQ(state.size(), sample.size() + 8u) << "the sample, then two words";
    EXPECT_TRUE(std::equal(sample.begin(), sample.end(), state.begin()));

    console::instance()->execute_line("net_log_actors 1");
    test_support::log_recorder log;
    // Two reads of the same state: both must consume it to the end, but only the first may log.
    for (int i = 0; i < 2; ++i) {
        ref_ptr<archive_stream> r = test_support::archive_reader(state);
        ASSERT_TRUE(to.read_net_state(*r, {1, 0, 1}, 0));
        EXPECT_EQ(r->bytes_left(0), 0u);
    }
    // The console is shared by the whole process, so the setting is put back before other tests
    // run.
    console::instance()->execute_line("net_log_actors 0");
    EXPECT_NE(to.net_interp, nullptr) << "the state reached the history";
    uint32_t lines = 0;
    // rfind with position 0 matches only at the start of a line, so this counts the lines that
    // open with the prefix.
    for (const std::string& l : log.lines())
        lines += l.rfind("* [net] actor sample: ", 0) == 0;
    EXPECT_EQ(lines, 1u);
    const std::vector<uint8_t> cut(state.begin(), state.end() - 1);
    ref_ptr<archive_stream> r = test_support::archive_reader(cut);
    r->mute_failures();
    EXPECT_FALSE(to.read_net_state(*r, {1, 0, 1}, 0)) << "a short state is refused";
}

} // namespace

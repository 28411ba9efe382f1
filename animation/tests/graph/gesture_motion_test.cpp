// The source that layers up to eight gestures over each other on request.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "animation/data/motion.h"
#include "animation/data/motion_set.h"
#include "animation/data/motion_writer.h"
#include "animation/graph/anim_node_registry.h"
#include "animation/graph/sources/gesture_motion_node.h"
#include "animation/graph/sources/motion_player_node.h"
#include "animation/playback/param_values.h"
#include "animation/pose/pose_program.h"
#include "animation/skeleton/skeleton.h"
#include "core/archive/archive_stream.h"
#include "core/crc/crc32.h"
#include "core/values/vs_value.h"
#include "testing/archive_bytes.h"

namespace {

// A one-second motion turning the second bone; delta, looped and its fall-off as asked.
motion* clip(bool delta, float falloff, bool looped = false) {
    motion_desc d;
    d.bone_count = 2;
    d.frame_count = 31;
    // Each enumerator is widened to uint32_t before the OR, and the result is narrowed once to the
    // 16-bit field.
    d.flags =
        uint16_t((looped ? uint32_t(motion_flag_looped) : 0u) | (delta ? uint32_t(motion_flag_delta) : 0u));
    d.accrue = 1000.0f;
    d.falloff = falloff;
    motion_bone_desc b;
    b.bone = 1;
    b.rotation.kind = track_constant;
    b.rotation.comps = 4;
    // The values are x, y, z and w of a quarter turn about z: the sine and cosine of 45 degrees
    // are both 0.7071.
    for (float v : {0.0f, 0.0f, 0.70710678f, 0.70710678f})
        b.rotation.values.push_back(v);
    d.bones.push_back(static_cast<motion_bone_desc&&>(b));
    u_vector32<uint8_t> bytes;
    EXPECT_TRUE(motion_write(d, bytes));
    return motion::load(bytes.data(), bytes.size(), "gesture clip");
}

// The parameter carries the 16-bit id that motions()->add returned, not the gesture's name as
// text.
vs_value names(uint16_t id) {
    vs_value v;
    v.set_small(&id, vs_value::type_small);
    return v;
}

// One node with one running instance on a two-bone skeleton. The context points at the rig's own
// members, so a rig must stay where it was built and not be copied.
struct gesture_rig {
    ref_ptr<skeleton> s{new skeleton};
    gesture_motion_node node;
    anim_instance_storage st;
    param_values params;
    anim_context ctx;
    void* slot = nullptr;
    uint16_t wave = 0, nod = 0, point = 0, snap = 0;

    // The order matters: the motion set needs the skeleton, the clips need the set, and the
    // instance starts last, when the context, parameter and request name are all in place.
    gesture_rig() {
        s->add_bone("root", bone_none, {0, 0, 0, 1}, {0, 0, 0, 0});
        s->add_bone("arm", 0, {0, 0, 0, 1}, {1, 0, 0, 0});
        EXPECT_TRUE(s->create_motion_set());
        wave = s->motions()->add(str_shared("wave"), clip(false, 4.0f));
        nod = s->motions()->add(str_shared("nod"), clip(true, 4.0f));
        point = s->motions()->add(str_shared("point"), clip(false, 4.0f));
        snap = s->motions()->add(str_shared("snap"), clip(false, 1000.0f));
        // A single parameter is enough because the node is bound to index 0 below; the tests
        // choose a gesture by writing params[0].
        params.resize(1);
        ctx.skeleton_desc = s.get();
        ctx.params = &params;
        ctx.storage = &st;
        node.set_param(0, str_shared("gesture"));
        node.set_request(str_shared("gesture"));
        node.start_instance(&slot, 1000, ctx, str_shared());
    }
    // The body runs before the members are destroyed, so the instance is stopped while its node,
    // storage and skeleton still exist.
    ~gesture_rig() {
        if (slot) node.stop_instance(&slot, 0, ctx, true);
    }
    gesture_instance& g() { return *static_cast<gesture_instance*>(slot); }
    uint32_t playing() {
        uint32_t n = 0;
        for (void* p : g().slots)
            n += p ? 1u : 0u;
        return n;
    }
    // One frame of both passes; the first pass's step end.
    uint32_t step(uint32_t from, uint32_t to) {
        // The first pass takes the end by reference and may lower it, so the update below runs to
        // the lowered end, not to the one the caller asked for.
        node.advance(&slot, from, to, 0, nullptr, ctx);
        node.update(&slot, from, to, ctx, nullptr);
        return to;
    }
    motion_player_state* record(uint32_t i) { return static_cast<motion_player_state*>(g().slots[i]); }
};

} // namespace

// One rig is stepped along a single timeline, so each block depends on the state the previous one
// left behind.
TEST(gesture_motion_node, theRequestFiresTheNamedGestureAndAChangeOfNameOnlyFadesIt) {
    gesture_rig r;
    EXPECT_FALSE(r.node.handle_request(r.slot, r.ctx, str_shared("wave"), 0, {}, {}, {}, 0, 0));
    // A request while the parameter names nothing: cleared at the next update, nothing plays.
    ASSERT_TRUE(r.node.handle_request(r.slot, r.ctx, str_shared("gesture"), 0, {}, {}, {}, 0, 0));
    r.step(1000, 1033);
    EXPECT_EQ(r.g().restart, 0);
    EXPECT_EQ(r.playing(), 0u);
    // Named, the parameter waits for the request: the first pass ends at once while it changes.
    r.params[0] = names(r.wave);
    // The end is kept in a variable because advance writes to it: 1066 comes back as 1033, the
    // start, which makes the first pass zero long.
    uint32_t to = 1066;
    r.node.advance(&r.slot, 1033, to, 0, nullptr, r.ctx);
    EXPECT_EQ(to, 1033u);
    // The update is given the full 1066 rather than the lowered end, so the new name is taken in
    // over the whole frame without starting anything.
    r.node.update(&r.slot, 1033, 1066, r.ctx, nullptr);
    EXPECT_EQ(r.playing(), 0u);
    ASSERT_TRUE(r.node.query_request(r.slot, r.ctx, str_shared("gesture")));
    r.step(1066, 1100);
    // This must be an ASSERT, since record(0) is dereferenced next and would be null if nothing
    // had started.
    ASSERT_EQ(r.playing(), 1u);
    EXPECT_EQ(r.record(0)->play_motion, r.wave);
    // A request for the gesture already current with the restart clear changes nothing.
    r.step(1100, 1133);
    EXPECT_EQ(r.playing(), 1u);
    // Another name without a request fades the playing wave and starts nothing.
    r.params[0] = names(r.point);
    r.step(1133, 1166);
    ASSERT_EQ(r.playing(), 1u);
    EXPECT_EQ(r.record(0)->state, 3) << "fading out";
    // The current motion follows the parameter even though no point gesture was started; slot 0
    // still holds the wave.
    EXPECT_EQ(r.g().cur_motion, r.point);
    // A fall-off of 1000 stops at once.
    r.params[0] = names(r.snap);
    r.step(1166, 1200);
    // The fading wave was built with a fall-off of 4; the 1000 belongs to snap, so it is the newly
    // named gesture that goes with the immediate stop.
    EXPECT_EQ(r.playing(), 0u);
}

TEST(gesture_motion_node, aNinthGestureReplacesTheOneNearestItsEndByWeight) {
    gesture_rig r;
    // Calling start_in_slot directly fills the slots without the parameter or a request, so all
    // eight can hold the same wave.
    for (uint32_t i = 0; i < 8; ++i)
        r.node.start_in_slot(r.g(), 1000, r.ctx, r.wave, 0);
    ASSERT_EQ(r.playing(), 8u);
    // Slot 3 is nearly over at full weight, slot 5 is half over at half weight. Weight alone would
    // pick slot 5; the product checked below picks slot 3.
    const struct {
        uint32_t slot;
        float time, weight;
    } rows[] = {{3, 0.9f, 1.0f}, {5, 0.5f, 0.5f}};
    for (uint32_t i = 0; i < 8; ++i)
        r.record(i)->amount = 1.0f;
    for (const auto& w : rows) {
        // The time is set as a fraction of the clip's end time, so phase() gives back the row's
        // number directly.
        r.record(w.slot)->cur_time_f = w.time * r.record(w.slot)->end_time_f;
        r.record(w.slot)->amount = w.weight;
    }
    // What is left of the gesture times its weight: (1 - 0.9) * 1.0 = 0.1 here against (1 - 0.5) *
    // 0.5 = 0.25 for slot 5. The six untouched slots are at their start with weight 1, so they
    // score far higher.
    EXPECT_NEAR((1.0f - r.record(3)->phase()) * r.record(3)->amount, 0.1f, 1e-4f);
    EXPECT_NEAR((1.0f - r.record(5)->phase()) * r.record(5)->amount, 0.25f, 1e-4f);
    r.node.start_in_slot(r.g(), 1000, r.ctx, r.point, 0);
    for (uint32_t i = 0; i < 8; ++i)
        EXPECT_EQ(r.record(i)->play_motion, i == 3 ? r.point : r.wave) << i;
    r.node.fade_out_all(r.g(), 1000, r.ctx, 1000.0f);
    EXPECT_EQ(r.playing(), 0u) << "a fall-off of 1000 stops them at once";
}

// Each row starts two gestures in a given order and weight, then reads the recorded program to see
// which became the base and how the other was joined to it.
TEST(gesture_motion_node, theGesturesJoinFullBeforeDeltaAndHeavierFirst) {
    struct row {
        const char* what;
        bool first_delta, second_delta;
        float first_weight, second_weight;
        std::vector<uint8_t> joins;
        float join_weight;
    } rows[] = {
        {"two full: the 0.9 one is the base", false, false, 0.4f, 0.9f, {pose_blend}, 0.4f},
        {"a full base and a delta over it", true, false, 0.5f, 1.0f, {pose_add_to_lower}, 0.5f},
        {"two deltas add", true, true, 0.7f, 0.5f, {pose_add_local}, 0.5f},
    };
    for (const row& w : rows) {
        gesture_rig r;
        r.node.start_in_slot(r.g(), 1000, r.ctx, w.first_delta ? r.nod : r.wave, 0);
        r.node.start_in_slot(r.g(), 1000, r.ctx, w.second_delta ? r.nod : r.point, 0);
        // The weights are overwritten after both starts, so the join order follows from the row's
        // numbers and not from how far a gesture has faded in.
        r.record(0)->amount = w.first_weight;
        r.record(1)->amount = w.second_weight;
        anim_bone_mask mask;
        mask.set(0);
        mask.set(1);
        pose_program p;
        EXPECT_TRUE(r.node.evaluate_pose(r.slot, mask, r.ctx, p)) << w.what;
        std::vector<uint8_t> joins;
        uint32_t samples = 0;
        for (uint32_t k = 0; k < p.size(); ++k) {
            if (p.code(k) == pose_sample) ++samples;
            // The range test relies on the join codes lying together between pose_merge and
            // pose_blend_plain; a join code placed outside it would go uncounted.
            if (p.code(k) >= pose_merge && p.code(k) <= pose_blend_plain) {
                joins.push_back(p.code(k));
                // The base enters at 1 whatever its own weight, and the other keeps its own. In
                // the first row the 0.9 gesture counts as 1.0 and the 0.4 one is blended over it.
                EXPECT_FLOAT_EQ(p.operand(k).f(0), 1.0f) << w.what;
                EXPECT_FLOAT_EQ(p.operand(k).f(1), w.join_weight) << w.what;
            }
        }
        EXPECT_EQ(samples, 2u) << w.what;
        EXPECT_EQ(joins, w.joins) << w.what;
        bool delta = false;
        ASSERT_TRUE(r.node.is_delta(r.slot, r.ctx, delta));
        EXPECT_EQ(delta, w.first_delta && w.second_delta) << w.what;
    }
}

TEST(gesture_motion_node, withNoGesturePlayingItGivesNoPoseAndNoPhase) {
    gesture_rig r;
    anim_bone_mask mask;
    mask.set(1);
    pose_program p;
    EXPECT_FALSE(r.node.evaluate_pose(r.slot, mask, r.ctx, p));
    EXPECT_EQ(p.size(), 0u);
    float f = 0.0f;
    EXPECT_FALSE(r.node.phase(r.slot, r.ctx, f));
    r.node.start_in_slot(r.g(), 1000, r.ctx, r.wave, 0);
    // Both flags start at the opposite of the expected answer, so a call that returned true
    // without writing them would be caught.
    bool delta = true, any = false;
    EXPECT_TRUE(r.node.is_delta(r.slot, r.ctx, delta));
    EXPECT_FALSE(delta) << "a full gesture plays";
    EXPECT_TRUE(r.node.is_delta_static(r.ctx, any) && any);
    EXPECT_TRUE(r.node.phase(r.slot, r.ctx, f));
}

TEST(gesture_motion_node, aSavedGestureLoadsBackAndMoreThanEightRefuseTheState) {
    gesture_rig r;
    // Naming nod without a request sets cur_motion and starts nothing, so the two direct starts
    // below take slots 0 and 1.
    r.params[0] = names(r.nod);
    r.step(1000, 1033);
    r.node.start_in_slot(r.g(), 1033, r.ctx, r.wave, 2);
    r.node.start_in_slot(r.g(), 1033, r.ctx, r.nod, 0);
    r.step(1033, 1200);
    r.ctx.now_ms = 1200;
    auto saved = [&](void* instance) {
        return test_support::archive_bytes(uint8_t(archive_stream::flag_unsized), [&](archive_stream& w) {
            r.node.save_instance_state(instance, nullptr, w, r.ctx);
        });
    };
    const std::vector<uint8_t> bytes = saved(r.slot);
    void* back = nullptr;
    ref_ptr<archive_stream> rd = test_support::archive_reader(bytes);
    ASSERT_TRUE(r.node.load_instance_state(&back, nullptr, *rd, 0, r.ctx));
    auto* g = static_cast<gesture_instance*>(back);
    EXPECT_EQ(g->cur_motion, r.nod);
    ASSERT_NE(g->slots[0], nullptr);
    ASSERT_NE(g->slots[1], nullptr);
    EXPECT_EQ(static_cast<motion_player_state*>(g->slots[0])->forced_looping, 2);
    // Saving the loaded instance again and comparing bytes covers the saved fields that are not
    // checked one by one above.
    EXPECT_EQ(saved(back), bytes);
    r.node.stop_instance(&back, 1200, r.ctx, true);
    // A state naming nine gestures is another graph's: eight slots are all there are. An empty
    // instance saves the count 8 and "datas" 8, then the eight "valid" flags.
    void* empty = nullptr;
    r.node.start_instance(&empty, 1200, r.ctx, str_shared());
    std::vector<uint8_t> nine = saved(empty);
    r.node.stop_instance(&empty, 1200, r.ctx, true);
    // Two little-endian 32-bit eights in a row: the count, then the size of "datas".
    const uint8_t counts[8] = {8, 0, 0, 0, 8, 0, 0, 0};
    auto at = std::search(nine.begin(), nine.end(), counts, counts + 8);
    ASSERT_NE(at, nine.end());
    // Byte 4 is the low byte of the second number, so the count stays 8 while "datas" becomes 9.
    // The byte appended next is the ninth "valid" flag, which keeps the data as long as it claims
    // to be.
    at[4] = 9;
    nine.push_back(0);
    rd = test_support::archive_reader(nine);
    void* refused = nullptr;
    EXPECT_FALSE(r.node.load_instance_state(&refused, nullptr, *rd, 0, r.ctx));
    // A refused load may still leave an instance in the slot, and it is then up to the caller to
    // destroy it.
    if (refused) r.node.destroy_instance(&refused, r.ctx);
}

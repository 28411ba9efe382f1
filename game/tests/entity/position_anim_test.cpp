// Scripted position moves: a jump calls at once, a restart starts from the blended place, a looped
// curve queues nothing, and other axes keep moving.
#include "game/entity/placement/position_anim.h"

#include <gtest/gtest.h>

#include "core/delayed/delayed_call_queue.h"
#include "core/math/color.h"
#include "game/entity/packed_settings.h"

namespace {

// Shared by the tests of this file, so a test that checks it sets it to 0 first.
int g_calls = 0;
struct counter {
    void hit() { ++g_calls; }
};
counter g_counter;
// Each delegate made here binds the same object and method, so calls from different requests add
// up in one counter.
delegate count_call() {
    return make_member_delegate<&counter::hit>(&g_counter);
}

TEST(position_anim, aJumpLandsAtOnceAndCallsItsDelegate) {
    g_calls = 0;
    delayed_call_queue q;
    position_anim anim;
    uint64_t word = pack_position(0, {0, 0, 0});
    // y glides first.
    position_anim_request glide;
    // Starts at 0 and lasts 1000 ms, so it is still under way when the jump arrives at 100. Its
    // empty delegate leaves nothing in the queue.
    glide.enabled[1] = 1;
    glide.target = {0, 10, 0};
    glide.time[1] = 1000;
    animate_position(anim, word, glide, delegate(), 0, &q);
    position_anim_request jump;
    jump.enabled[0] = 1;
    jump.target = {5, 0, 0};
    // x has no time set, so the target is written to the word and the delegate runs inside this
    // call, without passing through the queue.
    animate_position(anim, word, jump, count_call(), 100, &q);
    EXPECT_EQ(g_calls, 1);
    EXPECT_NEAR(unpack_position(word).x, 5.0f, 0.001f);
    EXPECT_EQ(anim.axes[0].active, 0u);
    EXPECT_EQ(anim.axes[1].active, 1u) << "the other axis keeps moving";
    EXPECT_EQ(q.size(), 0u);
}

TEST(position_anim, aRestartHalfwayStartsFromTheBlendAndDropsTheOldCall) {
    g_calls = 0;
    delayed_call_queue q;
    position_anim anim;
    uint64_t word = pack_position(0, {0, 0, 0});
    position_anim_request r;
    r.enabled[2] = 1;
    r.target = {0, 0, 100};
    r.time[2] = 1000;
    const delegate done = count_call();
    animate_position(anim, word, r, done, 0, &q);
    EXPECT_EQ(q.size(), 1u);
    r.target = {0, 0, -20};
    // Halfway from 0 to 100 the blend is at 50, and that place goes into the word as the new
    // start. The call due at 1000 is replaced by one due at 500 + 1000 = 1500; if the old one
    // stayed, the delegate would run twice.
    animate_position(anim, word, r, done, 500, &q);
    EXPECT_NEAR(unpack_position(word).z, 50.0f, 0.001f);
    EXPECT_FLOAT_EQ(anim.axes[2].target, -20.0f);
    ASSERT_EQ(q.size(), 1u) << "one call per axis and request";
    EXPECT_EQ(q.entries()[0].due, 1500u);
    EXPECT_EQ(g_calls, 0);
}

TEST(position_anim, aLoopedCurveQueuesNothingAndAPlainOneItsEnd) {
    color_anim curve;
    curve.length = 300;
    delayed_call_queue q;
    const delegate done = count_call();
    // The looped pass must come first: both passes share the queue, and the plain one leaves its
    // call there.
    for (uint8_t looped : {uint8_t(1), uint8_t(0)}) {
        position_anim anim;
        uint64_t word = 0;
        position_anim_request r;
        r.curve = &curve;
        r.looped = looped;
        r.enabled[0] = 1;
        animate_position(anim, word, r, done, 40, &q);
        // With a curve the end comes from its length, 40 + 300 = 340, looped or not. Only the
        // plain curve reports that end through the queue.
        EXPECT_EQ(anim.axes[0].end_time, 340u);
        EXPECT_EQ(anim.axes[0].looped, looped);
        EXPECT_EQ(q.size(), looped ? 0u : 1u);
    }
}

} // namespace

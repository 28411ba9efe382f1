// The transition whose speed the motion a parameter names gives.
#include <gtest/gtest.h>

#include "animation/data/motion.h"
#include "animation/data/motion_set.h"
#include "animation/data/motion_writer.h"
#include "animation/graph/transitions/param_transition_node.h"
#include "animation/playback/param_values.h"
#include "animation/skeleton/skeleton.h"
#include "animation/tests/graph/graph_fixture.h"

namespace {

using graph_fixture::probe_node;

// A skeleton of one bone with one parameter and one motion of accrue 5.
ref_ptr<skeleton> accruing_skeleton() {
    ref_ptr<skeleton> s(new skeleton);
    s->add_bone(str_shared("root"), bone_none, vec4f{0, 0, 0, 1}, vec4f{0, 0, 0, 0});
    s->add_param(str_shared("walk_motion"), 0, 1, 0);
    // Returning here keeps the add below from going through a motion set that was not created; the
    // skeleton then comes back without "walk".
    if (!s->create_motion_set()) return s;
    motion_desc d;
    d.bone_count = 1;
    d.frame_count = 30;
    d.flags = motion_flag_looped;
    d.accrue = 5.0f;
    d.falloff = 5.0f;
    u_vector32<uint8_t> bytes;
    // The motion goes through its byte form, written and then loaded. If either step fails nothing
    // is added, and the test's check on the found id is what reports it.
    if (motion_write(d, bytes))
        if (motion* m = motion::load(bytes.data(), bytes.size(), "walk"))
            s->motions()->add(str_shared("walk"), m);
    return s;
}

TEST(param_transition_node, theMotionItsParameterNamesGivesTheSpeed) {
    ref_ptr<skeleton> sk = accruing_skeleton();
    const uint16_t walk = sk->find_motion(str_shared("walk"));
    ASSERT_NE(walk, bone_none);
    param_values values;
    values.resize(1);
    anim_instance_storage st;
    anim_context ctx;
    ctx.skeleton_desc = sk.get();
    ctx.params = &values;
    ctx.storage = &st;
    param_transition_node t;
    // The stored speed 2 and the accrue 5 differ, so each expected result shows which of them was
    // used.
    t.set_speed(2.0f);
    t.set_param(0, str_shared("walk_motion"));
    struct speed_case {
        const char* what;
        int kind; // 0 none, 1 string, 2 motion id
        float scale, speed;
    } cases[] = {
        {"an empty parameter: the stored speed", 0, 1.0f, 2.0f},
        {"a string: the stored speed times the scale", 1, 2.0f, 4.0f},
        {"a motion: its accrue", 2, 1.0f, 5.0f},
        {"a motion: its accrue times the scale", 2, 0.5f, 2.5f},
    };
    for (const speed_case& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears what the case before left; the empty case sets nothing after this.
        values[0] = vs_value();
        // The string spells a real motion's name, yet the case expects 2 * 2 = 4, not 5 * 2 = 10:
        // only a motion id selects the accrue.
        if (c.kind == 1) values[0].set_string(str_shared("walk"));
        if (c.kind == 2) values[0].set_small(&walk, 10);
        ctx.scale = c.scale;
        EXPECT_FLOAT_EQ(t.speed_for(nullptr, ctx), c.speed);
    }
    // A running blend reads the parameter at its first pass: at accrue 5 it ends in 200 ms.
    ctx.scale = 1.0f;
    values[0].set_small(&walk, 10);
    probe_node from, to;
    t.set_links(&from, &to);
    void* slot = nullptr;
    t.start_instance(&slot, 1000, ctx, str_shared());
    ASSERT_NE(slot, nullptr);
    // One blend at speed 5 lasts 1/5 s, from 1000 to 1200, so a step to 1100 leaves it halfway and
    // its instance still there to inspect.
    uint32_t end = 1100;
    t.advance(&slot, 1000, end, 0, nullptr, ctx);
    EXPECT_EQ(static_cast<param_transition_instance*>(slot)->motion_id, walk);
    EXPECT_FLOAT_EQ(t.speed_for(slot, ctx), 5.0f);
    t.stop_instance(&slot, 1100, ctx, true);
    // The probes are declared after t and so destroyed before it; the links to them are dropped
    // while both still exist.
    t.release_links();
}

} // namespace

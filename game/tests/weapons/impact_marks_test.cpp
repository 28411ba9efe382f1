// The marks an impact leaves: one of the material pair's set picked by the impact effects'
// generator, its size by the set's alignment, handed to the renderer with the hit object while it
// lives.
#include "game/level/game_mtl_library.h"
#include "game/tests/test_entity.h"
#include "game/weapons/bullets/bullet_manager.h"
#include "game/weapons/bullets/impact_marks.h"
#include "urender/front/crender.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Stands in for the renderer and keeps the arguments of each add_wallmark call in order, so a test
// can check both what was handed over and that a rejected mark never got this far.
struct recording_render : crender {
    struct call {
        uint16_t frame;
        vec4f point, normal;
        float size;
        bool aligned;
        uobject* object;
        uint16_t bone;
        float rotation;
        vec4f param;
    };
    std::vector<call> calls;
    bool add_wallmark(uint16_t frame, const vec4f& point, const vec4f& normal, float size, bool aligned,
                      wallmark_target* target, uint16_t bone, float rotation, const vec4f& param) override {
        // A null target is recorded as a null object, which the tests read as a mark on the world.
        // The pointer is raw, so compare it only while the entity lives.
        uobject* object = target ? target->wallmark_link().get<uobject>() : nullptr;
        calls.push_back({frame, point, normal, size, aligned, object, bone, rotation, param});
        return true;
    }
};

// Swaps the global renderer for one scope. The member initialiser reads g_render before the
// constructor body overwrites it, and the destructor puts it back even when a failed ASSERT
// returns early.
struct render_scope {
    crender* saved = g_render;
    explicit render_scope(crender* r) { g_render = r; }
    ~render_scope() { g_render = saved; }
};

// The three frame numbers differ, so the recorded one shows which index was picked.
mtl_marks three_frames(bool aligned) {
    mtl_marks m;
    m.frames[0] = 5, m.frames[1] = 9, m.frames[2] = 12;
    m.frame_count = 3;
    m.marks_size = 0.2f;
    m.aligned = aligned;
    return m;
}

TEST(impact_marks, aMarkOfTheSetGoesToTheRendererSizedByItsAlignment) {
    recording_render render;
    // Declared after the recorder, so it is destroyed first and g_render never points at a dead
    // object.
    render_scope scope(&render);
    // With a set size of 0.2, a factor of 2 gives 0.4 for the plain set, while the aligned one
    // stays at 0.2. A factor of 0.004 gives 0.0008, under the 0.001 limit.
    const struct {
        mtl_marks marks;
        float factor;
        bool placed;
        float size;
        const char* what;
    } cases[] = {
        {three_frames(false), 2.0f, true, 0.4f, "a plain set scales with the hit"},
        {three_frames(true), 2.0f, true, 0.2f, "an aligned set keeps its own size"},
        {three_frames(false), 0.004f, false, 0.0f, "below a millimetre"},
        {mtl_marks{}, 2.0f, false, 0.0f, "an empty set"},
    };
    for (const auto& k : cases) {
        render.calls.clear();
        // A new manager for each case restarts the generator at 1, so the expected state does not
        // depend on the cases before it.
        bullet_manager bullets;
        ASSERT_EQ(bullets.effects_random, 1u) << "seeded with the manager";
        EXPECT_EQ(mark_set::place(k.marks, {1, 2, 3}, {0, 1, 0}, k.factor, weak_ref(), 0xFFFF,
                                  bullets.effects_random),
                  k.placed)
            << k.what;
        ASSERT_EQ(render.calls.size(), k.placed ? 1u : 0u) << k.what;
        if (!k.placed) {
            EXPECT_EQ(bullets.effects_random, 1u) << k.what << ": the generator keeps its state";
            continue;
        }
        // One step from 1 is 2745024: bits 16 to 30 give 41, the third frame of three.
        EXPECT_EQ(bullets.effects_random, 2745024u) << k.what;
        const recording_render::call& c = render.calls[0];
        // 41 % 3 is 2, and frames[2] is 12.
        EXPECT_EQ(c.frame, 12) << k.what;
        EXPECT_FLOAT_EQ(c.size, k.size) << k.what;
        EXPECT_EQ(c.aligned, k.marks.aligned) << k.what;
        EXPECT_EQ(c.point.y, 2.0f);
        EXPECT_EQ(c.point.w, 1.0f);
        EXPECT_EQ(c.normal.y, 1.0f);
        EXPECT_EQ(c.normal.w, 0.0f);
        // The angle is fixed at 15 degrees: the generator moved only the one step that picked the
        // frame.
        EXPECT_FLOAT_EQ(c.rotation, 3.14159265f / 12.0f);
        EXPECT_EQ(c.param.x, wallmark_default_param.x);
        EXPECT_EQ(c.object, nullptr) << "no object: the mark lies on the world";
    }
}

TEST(impact_marks, aLiveObjectTakesTheMarkOnItsBoneAndAGoneOneLeavesItOnTheWorld) {
    recording_render render;
    render_scope scope(&render);
    uint32_t random = 1;
    // Declared outside the block so that it outlives the entity it refers to.
    weak_ref link;
    {
        test_entity e;
        e.add_ref();
        link = e.get_self_ref();
        ASSERT_TRUE(mark_set::place(three_frames(false), {0, 0, 0}, {0, 0, -1}, 1.0f, link, 7, random));
        ASSERT_EQ(render.calls.size(), 1u);
        EXPECT_EQ(render.calls[0].object, &e);
        EXPECT_EQ(render.calls[0].bone, 7);
    }
    // The entity was destroyed at the end of the block. The mark is still placed through the same
    // link, but with no object.
    ASSERT_TRUE(mark_set::place(three_frames(false), {0, 0, 0}, {0, 0, -1}, 1.0f, link, 7, random));
    ASSERT_EQ(render.calls.size(), 2u);
    EXPECT_EQ(render.calls[1].object, nullptr);
}

} // namespace

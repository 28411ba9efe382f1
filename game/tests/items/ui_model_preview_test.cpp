// The weapon preview: what it captures of an entity and its attachments, which snapshot it draws
// while the entity is or is not ready, and that it draws nothing once the entity is gone.
#include "game/items/ui_model_preview.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "core/math/matrix.h"
#include "game/tests/test_entity.h"
#include "urender/models/render_model.h"

namespace {

// A model whose hidden state the tests can switch at will. Every model in these tests comes from
// make_model, which is what lets a test cast an entity's model back to this type.
struct box_model : render_model {
    uint32_t hidden_value = 0;
    uint32_t hidden() const override { return hidden_value; }
};

// The new object goes straight into a counted reference, so the caller owns it from the return on.
// The fourth component of each corner is unused here and set to 0.
ref_ptr<render_model> make_model(const vec3f& lo, const vec3f& hi, bool hidden = false) {
    box_model* m = new box_model;
    m->box_min = {lo.x, lo.y, lo.z, 0};
    m->box_max = {hi.x, hi.y, hi.z, 0};
    m->hidden_value = hidden ? 1u : 0u;
    return ref_ptr<render_model>(m);
}

// Keeps the arguments of each submit in order, so the tests can check what was drawn without a
// renderer. The shader and the last vector are dropped.
struct recording_sink final : ui_model_sink {
    struct call {
        // A plain pointer with no reference, good for comparing identity while the test itself
        // still holds the model.
        render_model* model;
        vec4f box_min, box_max;
        matrix transform;
        vec4f colour;
    };
    std::vector<call> calls;
    void submit(render_model& model, const vec4f& lo, const vec4f& hi, const matrix& t, const vec4f& colour,
                shader_instance*, const vec4f&) override {
        calls.push_back({&model, lo, hi, t, colour});
    }
};

matrix at(float x, float y, float z) {
    matrix m = matrix::identity();
    m.m[3][0] = x, m.m[3][1] = y, m.m[3][2] = z;
    return m;
}

// The two colours differ in green, 1 against 0.8, which is enough to tell which of them a call was
// given.
const vec4f white{1, 1, 1, 1}, amber{1, 0.8f, 0.4f, 1};

// Counted, as the entity manager counts them: a weak link locks only a counted entity.
ref_ptr<test_entity> make_entity(const matrix& world = matrix::identity()) {
    ref_ptr<test_entity> e(new test_entity);
    e->world = world;
    return e;
}

TEST(ui_model_preview, anEntityGoneDrawsNothing) {
    ref_ptr<test_entity> e = make_entity();
    e->model = make_model({-0.1f, -0.1f, -0.5f}, {0.1f, 0.1f, 0.5f});
    // The preview is given a self reference that does not keep the entity alive. Resetting e below
    // therefore ends the entity, and the draw must return false even though a snapshot was taken
    // earlier.
    ui_model_preview p(e->get_self_ref());
    recording_sink sink;
    EXPECT_TRUE(p.draw_to(sink, {0, 0}, {0.2f, 0.1f}, white, amber, nullptr));
    EXPECT_EQ(sink.calls.size(), 1u);
    e.reset();
    sink.calls.clear();
    EXPECT_FALSE(p.draw_to(sink, {0, 0}, {0.2f, 0.1f}, white, amber, nullptr));
    EXPECT_TRUE(sink.calls.empty());
}

TEST(ui_model_preview, anEntityNotReadyShowsTheHeldSnapshotAndTheFirstReadyDrawCapturesAfresh) {
    ref_ptr<test_entity> held = make_entity();
    test_entity& e = *held;
    // The test keeps its own reference because the entity's model is replaced in the second step,
    // and the pointer must stay valid for the comparisons.
    ref_ptr<render_model> first = make_model({0, 0, 0}, {1, 1, 1}, true);
    e.model = first;
    ui_model_preview p(e.get_self_ref());
    // The model is hidden from the start, yet the preview takes it when it is built. Without that
    // there would be nothing to show until the entity became ready.
    ASSERT_EQ(p.held().visual.get(), first.get()) << "taken as the entity is set";
    recording_sink sink;
    struct step {
        const char* name;
        bool swap_in_second, hidden;
        bool second_drawn;
    };
    ref_ptr<render_model> second = make_model({0, 0, 0}, {2, 2, 2}, true);
    const step steps[] = {
        {"hidden: the held snapshot", false, true, false},
        {"another model, still hidden: still the held one", true, true, false},
        {"shown: captured afresh", true, false, true},
    };
    for (const step& s : steps) {
        SCOPED_TRACE(s.name);
        if (s.swap_in_second) e.model = second;
        // The hidden state is set on whichever model the entity has now. From the second step on
        // that is the second model, and the first stays hidden.
        static_cast<box_model*>(e.model.get())->hidden_value = s.hidden ? 1u : 0u;
        sink.calls.clear();
        ASSERT_TRUE(p.draw_to(sink, {0, 0}, {0.2f, 0.1f}, white, amber, nullptr));
        ASSERT_EQ(sink.calls.size(), 1u);
        EXPECT_EQ(sink.calls[0].model, s.second_drawn ? second.get() : first.get());
        // The preview stays dirty through both hidden draws, so the capture is put off, not lost.
        // The first draw with the model shown makes it and clears the mark.
        EXPECT_EQ(p.dirty(), s.hidden);
    }
    p.refresh();
    EXPECT_EQ(p.held().visual.get(), second.get()) << "a refresh takes the held snapshot again";
}

TEST(ui_model_preview, onlyChildrenAttachedForDisplayJoinTheSnapshotAndItsBox) {
    ref_ptr<test_entity> held = make_entity(at(10, 0, 0));
    test_entity& e = *held;
    e.model = make_model({-0.1f, -0.1f, -0.5f}, {0.1f, 0.1f, 0.5f});
    struct child_case {
        const char* name;
        bool on_bone, has_model, hidden;
        bool kept;
    };
    const child_case cases[] = {
        {"a scope on a bone", true, true, false, true},
        {"loose, not on a bone", false, true, false, false},
        {"without a model", true, false, false, false},
        {"its model hidden", true, true, true, false},
    };
    // The entity's list receives self references, so this vector is what keeps the children alive
    // through the capture and the draw.
    std::vector<ref_ptr<test_entity>> kids;
    for (const child_case& c : cases) {
        ref_ptr<test_entity> k = make_entity();
        k->parent = e.get_self_ref();
        // 0xFFFF is the value for a child attached to no bone; any real index, such as 2, counts
        // as attached.
        k->parent_bone = c.on_bone ? 2 : 0xFFFF;
        // Each child 3 m above the entity: only a kept one raises the box.
        k->world = at(10, 3, 0);
        if (c.has_model) k->model = make_model({-0.1f, -0.1f, -0.1f}, {0.1f, 0.1f, 0.1f}, c.hidden);
        e.children.push_back(k->get_self_ref());
        kids.push_back(k);
    }
    ui_model_snapshot s;
    s.capture(e);
    ASSERT_EQ(s.attachments.size(), 1u);
    EXPECT_EQ(s.attachments[0].visual.get(), kids[0]->model.get());
    // The relative transform takes the entity's placement out: the child at (10, 3, 0) under an
    // entity at (10, 0, 0) gives (0, 3, 0).
    EXPECT_FLOAT_EQ(s.attachments[0].relative.m[3][1], 3.0f) << "in the entity's space";
    EXPECT_FLOAT_EQ(s.attachments[0].relative.m[3][0], 0.0f);
    // The scope's box reaches 0.1 above its centre at 3, giving 3.1. The lower edge and the depth
    // still come from the entity's own model.
    EXPECT_FLOAT_EQ(s.bounds_max.y, 3.1f);
    EXPECT_FLOAT_EQ(s.bounds_min.y, -0.1f);
    EXPECT_FLOAT_EQ(s.bounds_max.z, 0.5f);

    // Drawn: the model in the first colour, the attachment (no colour of its own) in the second.
    ui_model_preview p(e.get_self_ref());
    recording_sink sink;
    ASSERT_TRUE(p.draw_to(sink, {0.5f, -0.5f}, {0.2f, 0.1f}, white, amber, nullptr));
    ASSERT_EQ(sink.calls.size(), 2u);
    EXPECT_FLOAT_EQ(sink.calls[0].colour.y, 1.0f);
    EXPECT_FLOAT_EQ(sink.calls[1].colour.y, 0.8f);
    // Side-on, the barrel's metre across; the box grown so that it fits the width too.
    EXPECT_FLOAT_EQ(sink.calls[0].box_max.x - sink.calls[0].box_min.x, 1.0f);
    // The captured height is 3.1 + 0.1 = 3.2; the limit of 3.19 leaves room for rounding.
    EXPECT_GE(sink.calls[0].box_max.y - sink.calls[0].box_min.y, 3.19f);
    for (auto& k : kids)
        k->parent.reset();
}

// The game thread moves the entity and its scope while the HUD captures: each capture sees one
// whole placement of the pair.
TEST(ui_model_preview, aCaptureTakesTheOwnerLockWhileTheGameMovesTheEntity) {
    ref_ptr<test_entity> held_e = make_entity(), held_scope = make_entity();
    test_entity &e = *held_e, &scope = *held_scope;
    e.model = make_model({0, 0, 0}, {1, 1, 1});
    scope.model = make_model({0, 0, 0}, {0.1f, 0.1f, 0.1f});
    scope.parent = e.get_self_ref();
    scope.parent_bone = 1;
    e.children.push_back(scope.get_self_ref());
    std::atomic<bool> stop{false};
    std::thread game([&] {
        for (float x = 0; !stop.load(); x += 1.0f) {
            // Both locks are held across both moves, so the pair changes as one. If a capture
            // could run between the two writes, with the entity at x = 5 and the scope still at 4,
            // the relative x would be -1.
            owner_lock_scope a(e.owner_thread);
            owner_lock_scope b(scope.owner_thread);
            e.world = at(x, 0, 0);
            scope.world = at(x, 0.5f, 0);
        }
    });
    for (int i = 0; i < 2000; ++i) {
        // A new snapshot for every round, so the attachment count and the transform come from this
        // capture and not from an earlier one.
        ui_model_snapshot s;
        s.capture(e);
        ASSERT_EQ(s.attachments.size(), 1u);
        EXPECT_FLOAT_EQ(s.attachments[0].relative.m[3][0], 0.0f) << "the scope moved with its weapon";
    }
    // The flag must be set before the join, because the game loop ends on nothing else. The parent
    // link is cleared after the join, when no other thread uses the scope.
    stop = true;
    game.join();
    scope.parent.reset();
}

} // namespace

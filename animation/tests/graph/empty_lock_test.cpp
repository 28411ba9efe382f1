// Nodes that play nothing and the lock-movement state that fixes where its source's root movement
// ends.
#include <gtest/gtest.h>

#include "animation/graph/double_node.h"
#include "animation/graph/empty_node.h"
#include "animation/graph/blenders/lock_movement_node.h"
#include "animation/graph/move_ideal.h"
#include "animation/graph/state_node.h"
#include "animation/graph/transitions/transition_node.h"
#include "animation/tests/graph/graph_fixture.h"

namespace {

using graph_fixture::probe_node;

// A probe that tells its root movement when asked to: a metre ahead at the end.
class moving_probe final : public probe_node {
  public:
    // The z offset equals `amount`, so 0.5 gives half a metre and 1 the full metre. With `moves`
    // off it answers false and leaves `out` alone.
    bool root_transform(void*, const anim_context&, pose_triple& out, float amount) override {
        if (!moves) return false;
        out = pose_triple{};
        out.translation = {0.0f, 0.0f, amount, 0.0f};
        return true;
    }
    bool moves = true;
};

// Both kinds run through the same checks as `empty_delta_node`; they differ in their answer to
// `is_delta`, tested after the loop. Since starting leaves the slot null, each later call has to
// work without a record.
TEST(empty_node, playsNothingAndFinishesAtOnce) {
    empty_delta_node delta;
    empty_not_delta_node absolute;
    anim_context ctx;
    for (empty_delta_node* n : {&delta, static_cast<empty_delta_node*>(&absolute)}) {
        void* slot = nullptr;
        n->start_instance(&slot, 0, ctx, str_shared());
        EXPECT_EQ(slot, nullptr) << "no record";
        uint32_t to = 33, finished = 0;
        EXPECT_FALSE(n->advance(&slot, 0, to, 0, &finished, ctx));
        EXPECT_EQ(finished, 1u);
        // Reset so that `update` must report the finish itself and not inherit it from `advance`.
        finished = 0;
        EXPECT_FALSE(n->update(&slot, 0, to, ctx, &finished));
        EXPECT_EQ(finished, 1u);
        // Starts at a later time, so reading 1000 afterwards proves the end was put at now.
        uint32_t due = 5000;
        EXPECT_TRUE(n->time_to_phase(nullptr, 1.0f, 1000, due));
        EXPECT_EQ(due, 1000u);
        float w = 1.0f;
        EXPECT_TRUE(n->weight(nullptr, ctx, w));
        EXPECT_EQ(w, 0.0f);
        EXPECT_TRUE(n->can_restart(nullptr));
    }
    // Starts true, so the false read after the second call must have been written by the absolute
    // node.
    bool d = true;
    EXPECT_FALSE(delta.is_delta(nullptr, ctx, d)) << "no answer: the caller's default stands";
    EXPECT_TRUE(absolute.is_delta(nullptr, ctx, d));
    EXPECT_FALSE(d);
    // A blend over the two keeps its default for the first and hears no from the second.
    double_node pair;
    pair.set_links(&delta, &absolute);
    pair.set_modes(2, false);
    anim_instance_storage st;
    ctx.storage = &st;
    void* slot = nullptr;
    pair.start_instance(&slot, 0, ctx, str_shared());
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(static_cast<two_input_instance*>(slot)->first_delta, 1u);
    EXPECT_EQ(static_cast<two_input_instance*>(slot)->second_delta, 0u);
    pair.stop_instance(&slot, 0, ctx, true);
    // The two inputs are locals of this test, so the blend lets go of them before it is destroyed.
    pair.release_links();
}

TEST(empty_node, aStatePlayingOneTakesTheTransitionWaitingForItsEndInTheSameStep) {
    state_node state;
    // The three nodes are made on the heap and handed to the state's node list, which is why
    // nothing here deletes them.
    auto* nothing = new empty_delta_node();
    auto* next = new probe_node();
    auto* after = new transition_node();
    after->set_force(true, 1);
    after->set_speed(1000.0f);
    // The transition waits for the source's full progress. An empty node gives now as the time of
    // phase 1, so the condition is met within the first step, 0 to 33.
    after->conditions().progress_cond = 1.0f;
    state.nodes().add(nothing);
    state.nodes().add(next);
    state.nodes().add(after);
    // Both ends are linked by name once all three nodes are in the list.
    state.nodes().link(after, "from", nothing);
    state.nodes().link(after, "to", next);
    u_vector<anim_node*> list;
    list.push_back(after);
    ASSERT_TRUE(state.set_transitions(list));
    ASSERT_TRUE(state.set_entry(nothing));
    anim_instance_storage st;
    anim_context ctx;
    ctx.storage = &st;
    void* inst = nullptr;
    state.start_instance(&inst, 0, ctx, str_shared());
    ASSERT_NE(inst, nullptr);
    uint32_t to = 33;
    state.advance(&inst, 0, to, 0, nullptr, ctx);
    // `advance` and `update` run over the same span, making up one step of the state.
    state.update(&inst, 0, to, ctx, nullptr);
    auto* si = static_cast<state_instance*>(inst);
    anim_node* playing = si->source;
    // The state may still be playing the transition itself, so the check looks through it to its
    // target. A state already on `next` passes as well.
    if (anim_transition* t = playing ? playing->as_transition() : nullptr)
        playing = t->to_node(si->source_instance);
    EXPECT_EQ(playing, next) << "left at the first step";
    state.stop_instance(&inst, 0, ctx, true);
}

TEST(lock_movement_state_node, placesItsSourcesEndInTheWorldOrPlaysItUnplaced) {
    // The translation sits in the last row: the owner stands at x 5, z 2. A metre ahead along z
    // ends at z 2 + 1 = 3, with x still 5.
    const float world[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {5, 0, 2, 1}};
    struct lock_case {
        const char* what;
        bool entry, moves;
        bool started, placed;
    } cases[] = {
        {"placed where the movement ends", true, true, true, true},
        {"a source without root movement plays unplaced", true, false, true, false},
        {"no entry: no start", false, true, false, false},
    };
    for (const lock_case& c : cases) {
        SCOPED_TRACE(c.what);
        lock_movement_state_node lock;
        moving_probe source;
        source.moves = c.moves;
        // The move record takes its target over the source's marked window.
        source.answers_window = true;
        source.window[1] = 1.0f;
        // Without a process the node has nothing to play, and the start must fail.
        if (c.entry) lock.set_process(&source);
        anim_instance_storage st;
        anim_context ctx;
        ctx.storage = &st;
        ctx.owner_world = world;
        void* slot = nullptr;
        lock.start_instance(&slot, 100, ctx, str_shared());
        EXPECT_EQ(slot != nullptr, c.started);
        if (!slot) {
            // The start may have taken storage before it failed, so the byte count must be back at
            // zero.
            EXPECT_EQ(st.instance_bytes, 0) << "the record is freed";
            continue;
        }
        auto* fi = static_cast<forward_instance*>(slot);
        ASSERT_EQ(fi->source, &source);
        // A null move record means the source plays unplaced, which is still a successful start.
        move_ideal* m = static_cast<anim_instance*>(fi->source_instance)->pose_record;
        EXPECT_EQ(m != nullptr, c.placed);
        if (m) {
            EXPECT_FLOAT_EQ(m->pos_target.x, 5.0f);
            EXPECT_FLOAT_EQ(m->pos_target.z, 3.0f) << "a metre ahead of where the owner stands";
            // The move begins at the time given to `start_instance`.
            EXPECT_EQ(m->start_time, 100u);
        }
        lock.stop_instance(&slot, 0, ctx, true);
        // Stopping the outer node must also free the source's instance and its move record, or
        // bytes would remain counted.
        EXPECT_EQ(st.instance_bytes, 0);
    }
}

} // namespace

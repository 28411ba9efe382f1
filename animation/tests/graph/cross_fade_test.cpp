// Two-input process nodes and transitions: weights and dominance, how queries combine their
// inputs' answers, the blend's timing and saved state, and a state walking its automatic
// transitions from one node to a layered pair and back.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "animation/graph/anim_graph.h"
#include "animation/graph/anim_node_registry.h"
#include "animation/graph/double_node.h"
#include "animation/graph/move_ideal.h"
#include "animation/graph/root_blend.h"
#include "animation/graph/state_node.h"
#include "animation/graph/transitions/transition_node.h"
#include "animation/pose/pose_entry.h"
#include "animation/tests/graph/graph_fixture.h"
#include "core/crc/crc32.h"
#include "core/archive/archive_stream.h"
#include "core/memory/global_heap.h"
#include "testing/archive_bytes.h"
#include "testing/log_recorder.h"

namespace {

// A leaf whose answers are set by the test; a record of its own counts starts and stops.
class answer_leaf final : public anim_node {
  public:
    // Derives from anim_instance and sits in the slots the nodes pass around as void*. Every cast
    // back in this leaf assumes that a non-null pointer leads to one of these records.
    struct alignas(16) record : anim_instance {
        uint32_t starts = 0, stops = 0;
        float phase = 0.0f;
    };
    // Rounds the size up to a multiple of 16. Adding 15 carries any remainder over and the mask
    // drops the low four bits, so 33 would become 48 while 32 stays 32.
    uint32_t instance_size() const override { return (sizeof(record) + 15u) & ~15u; }
    // The phase is copied out of the leaf here, so a test has to set start_phase before it starts
    // the node above. A later change no longer reaches a running record.
    bool init_instance(void* i, uint32_t, const anim_context&, const str_shared&) override {
        ++static_cast<record*>(i)->starts;
        static_cast<record*>(i)->phase = start_phase;
        return true;
    }
    // Counts twice: in the record, and in the leaf, where the count can still be read once the
    // record is gone.
    void deinit_instance(void* i, uint32_t, const anim_context&, bool) override {
        ++static_cast<record*>(i)->stops;
        ++stops;
    }
    // Keeps the mode the parent handed down so that a test can read it, and never shortens the
    // step itself. When ends is set it raises bit 0 of finished and leaves the other bits alone.
    bool advance(void** slot, uint32_t, uint32_t&, uint32_t mode, uint32_t* finished,
                 const anim_context& ctx) override {
        relocate(slot, ctx);
        last_mode = mode;
        if (finished && ends) *finished |= 1;
        return true;
    }
    // Turns milliseconds into phase by length in seconds: 50 ms at length 2 adds 0.025. Without
    // looped the phase stops at 1; with it the phase keeps growing past 1 and is not wrapped. An
    // empty slot moves nothing but still reports the end.
    bool update(void** slot, uint32_t from, uint32_t to, const anim_context&, uint32_t* finished) override {
        if (*slot) {
            float& ph = static_cast<record*>(*slot)->phase;
            ph += float(to - from) * 0.001f / length;
            if (!looped && ph > 1.0f) ph = 1.0f;
        }
        if (finished && ends) *finished |= 1;
        return true;
    }
    // Leaves d untouched when it does not answer, so the caller has to go by the return value. The
    // static form below writes d in either case.
    bool is_delta(void*, const anim_context&, bool& d) override {
        if (!answers_delta) return false;
        d = delta;
        return true;
    }
    bool is_delta_static(const anim_context&, bool& d) override {
        d = delta;
        return answers_delta;
    }
    bool is_looped(void*, const anim_context&, bool& l) override {
        l = looped;
        return true;
    }
    // Without a record the answer falls back to start_phase, the value a new record would begin
    // with.
    bool phase(void* i, const anim_context&, float& f) override {
        if (!answers) return false;
        f = i ? static_cast<record*>(i)->phase : start_phase;
        return true;
    }
    bool weight(void*, const anim_context&, float& w) override {
        w = own_weight;
        return answers;
    }
    bool get_cycle_duration(void*, const anim_context&, float& s) override {
        s = cycle;
        return answers;
    }
    // Only records the call. set_cycle begins at 0, so a test that finds it still 0 knows no cycle
    // length was pushed down to this leaf.
    bool set_cycle_duration(void*, const anim_context&, float s) override {
        set_cycle = s;
        return true;
    }
    // Counts the queries it answered in synch_asked. The static form below does not count.
    bool find_synch_event(void*, const anim_context&, const u_vector<str_shared>&, float& t,
                          str_shared& n) override {
        if (!answers) return false;
        t = event_time;
        n = event_name;
        ++synch_asked;
        return true;
    }
    bool find_synch_event_static(const anim_context&, const u_vector<str_shared>&, float& t,
                                 str_shared& n) override {
        t = event_time;
        n = event_name;
        return answers;
    }
    bool seek_to_event(void*, const anim_context&, float t, const str_shared&) override {
        seeked = t;
        return true;
    }
    // due goes in as the latest acceptable time and comes out as the time found, overwritten even
    // when the answer is false. A nonzero due_in gives a fixed offset. Otherwise the time follows
    // from the phase: phase 0.5, length 1, p 1 and now 1000 give 1000 + 500 + 1 = 1501. The extra
    // millisecond makes up for the cast cutting off the fraction.
    bool time_to_phase(void* i, float p, uint32_t now, uint32_t& due) override {
        if (!answers) return false;
        uint32_t at = now + due_in;
        if (!due_in && i) {
            const float ph = static_cast<record*>(i)->phase;
            at = now + (p > ph ? uint32_t((p - ph) * length * 1000.0f) + 1u : 0u);
        }
        const bool r = due >= at;
        due = at;
        return r;
    }
    bool marker_range(void*, const anim_context&, float& a, float& b) override {
        if (!answers) return false;
        a = range[0];
        b = range[1];
        return true;
    }
    // The points are written even when answers is false, so only the return value tells whether
    // they count.
    bool root_path_points(void*, const anim_context&, vec4f* p) override {
        for (int i = 0; i < 4; ++i)
            p[i] = points[i];
        return answers;
    }
    // Hands out the configured motion whole, whatever step was taken. The move_ideal and the
    // accumulated pose are left as the caller passed them.
    bool extract_root_motion(void*, const anim_context&, bool& valid, pose_triple& out, move_ideal*,
                             bool& absolute, pose_triple&, float& cycle_length) override {
        valid = answers;
        out = motion;
        absolute = absolute_root;
        cycle_length = cycle;
        return answers;
    }
    // Pushes one entry into the first base list only, even when the leaf is delta, and ignores the
    // mask and the additive lists. The source is the leaf's own record, which lets a test see
    // whether a node above replaced it.
    bool collect_pose_entries(void* i, const anim_context&, const anim_bone_mask&, void* base,
                              void*) override {
        pose_entry e;
        e.weight = entry_weight;
        e.source = i;
        static_cast<pose_entry_list*>(base)[0].push_back(e);
        return true;
    }

    // answers gates the phase, weight, cycle, event, due time, range and root queries. Advancing,
    // updating, is_looped, set_cycle_duration and seek_to_event succeed regardless. The delta
    // queries have their own switch, answers_delta.
    bool answers = true, answers_delta = true, delta = false, looped = false, ends = false,
         absolute_root = false;
    // seeked begins at -1, a value the tests never use as an event time, so it tells an untouched
    // leaf from one that was sent to time 0.
    float start_phase = 0.0f, length = 1.0f, own_weight = 0.5f, cycle = 1.0f, set_cycle = 0.0f,
          seeked = -1.0f;
    float event_time = 0.0f, range[2] = {0.0f, 1.0f}, entry_weight = 1.0f;
    // A due_in of 0 means time_to_phase works from the record's phase instead of a fixed delay.
    uint32_t due_in = 0, last_mode = 0;
    int stops = 0, synch_asked = 0;
    str_shared event_name;
    vec4f points[4] = {};
    pose_triple motion;
};

// Context and two leaves shared by the tests. The rig deletes the leaves, so tests declare it
// before the node that links to them; the node is then destroyed first and its links stay valid
// throughout.
struct rig {
    anim_instance_storage st;
    u_vector<str_shared> fired;
    anim_context ctx;
    answer_leaf* a = new answer_leaf();
    answer_leaf* b = new answer_leaf();
    rig() {
        // The context points into this same object, so a rig has to be used where it was built and
        // must outlive every instance started through ctx.
        ctx.storage = &st;
        ctx.fired_names = &fired;
        // The 16 ms step is where the 0.032 in the weight tables comes from: 2 a second times
        // 0.016 s.
        ctx.step_ms = 16;
    }
    ~rig() {
        delete a;
        delete b;
    }
};

two_input_instance* two(void* p) {
    return static_cast<two_input_instance*>(p);
}

// ---- the process node ---------------------------------------------------------------------------

TEST(double_node, weightsAndDominanceFollowTheModeAndTheInputsKinds) {
    // w2 is the expected weight of the second input, and dom1 and dom2 say whether each input's
    // mask should be nonzero. Weight and dominance are separate: in the row with an absolute first
    // and a delta second, the second weighs 1 and still only the first is dominant.
    struct mode_case {
        const char* what;
        uint8_t mode;
        bool looped, second_exists, delta1, delta2, answers_delta1;
        float phase;
        float w2;
        bool dom1, dom2;
    } cases[] = {
        {"mode 0: the second fully, of one kind the second alone", 0, false, true, false, false, true, 0.5f,
         1.0f, false, true},
        {"mode 1 at phase 0.1 starts from 0 towards 0.4", 1, false, true, false, false, true, 0.1f, 0.032f,
         true, true},
        {"mode 1 looped targets 1", 1, true, true, false, false, true, 0.9f, 0.032f, true, true},
        {"mode 2 takes the second's weight", 2, false, true, false, false, true, 0.5f, 0.5f, true, true},
        {"mode 1 without a second weighs 0", 1, false, false, false, false, true, 0.5f, 0.0f, true, false},
        {"mode 2 without a second weighs 0", 2, false, false, false, false, true, 0.5f, 0.0f, true, false},
        {"first absolute, second delta: the first alone", 0, false, true, false, true, true, 0.5f, 1.0f, true,
         false},
        {"first delta, second absolute: the second alone", 2, false, true, true, false, true, 0.5f, 0.5f,
         false, true},
        {"an input that does not answer counts as delta", 2, false, true, false, true, false, 0.5f, 0.5f,
         true, true},
    };
    for (const mode_case& c : cases) {
        SCOPED_TRACE(c.what);
        rig r;
        double_node n;
        // Everything is configured before the start, because the expected weights are read
        // straight from the record that start_instance leaves, with no step in between.
        n.set_modes(c.mode, false);
        n.set_links(r.a, c.second_exists ? r.b : nullptr);
        r.a->delta = c.delta1;
        r.a->answers_delta = c.answers_delta1;
        r.b->delta = c.delta2;
        // Only the second input gets a phase and a loop flag, since mode 1 shapes the weight from
        // the second's progress.
        r.b->looped = c.looped;
        r.b->start_phase = c.phase;
        void* inst = nullptr;
        n.start_instance(&inst, 0, r.ctx, str_shared());
        ASSERT_NE(inst, nullptr);
        two_input_instance* t = two(inst);
        EXPECT_NEAR(t->second_weight, c.w2, 1e-6f);
        // The two weights add up to 1 in every row, including those without a second input, where
        // the first carries 1.
        EXPECT_NEAR(t->first_weight, 1.0f - c.w2, 1e-6f);
        EXPECT_EQ(t->first_mask != 0, c.dom1);
        EXPECT_EQ(t->second_mask != 0, c.dom2);
        n.stop_instance(&inst, 0, r.ctx, false);
    }
}

TEST(double_node, thePhaseEnvelopeMovesAtMostTwoASecondTowardsItsTarget) {
    // With a 16 ms step the weight may move 0.032. From 0.39 that would reach 0.422, so it stops
    // at the target 0.4; from 1.0 at phase 0.9 it only falls to 0.968. Phases 0.1 and 0.9 share
    // the target 0.4, four times the distance to the nearer end. A step of 0 ms moves nothing.
    struct step_case {
        float phase, from;
        uint32_t step_ms;
        float expected;
    } cases[] = {
        {0.1f, 0.0f, 16, 0.032f},      {0.1f, 0.39f, 16, 0.4f}, {0.5f, 0.5f, 16, 0.532f},
        {0.9f, 1.0f, 16, 0.968f},      {0.9f, 0.4f, 16, 0.4f},  {0.5f, 0.5f, 0, 0.5f},
        {0.5f, 1.0f - 5e-8f, 0, 1.0f},
    };
    for (const step_case& c : cases) {
        SCOPED_TRACE(c.phase);
        rig r;
        double_node n;
        n.set_modes(1, false);
        n.set_links(r.a, r.b);
        r.b->start_phase = c.phase;
        r.ctx.step_ms = c.step_ms;
        void* inst = nullptr;
        n.start_instance(&inst, 0, r.ctx, str_shared());
        // The start has already computed a weight, so the row's starting value has to be written
        // after it. The call below takes its step from this stored value.
        two(inst)->second_weight = c.from;
        EXPECT_NEAR(n.second_input_weight(*two(inst), r.ctx), c.expected, 1e-6f);
        n.stop_instance(&inst, 0, r.ctx, false);
    }
}

TEST(double_node, theWeightStepTakesNothingFromTheHeap) {
    rig r;
    double_node n;
    n.set_modes(1, false);
    n.set_links(r.a, r.b);
    void* inst = nullptr;
    n.start_instance(&inst, 0, r.ctx, str_shared());
    // Read after the start, so that setting up the records is not counted. The counter belongs to
    // this thread, so work on other threads cannot disturb the comparison.
    const uint64_t before = global_heap::calls_on_this_thread();
    for (int i = 0; i < 8; ++i)
        n.compute_weights(*two(inst), r.ctx);
    EXPECT_EQ(global_heap::calls_on_this_thread(), before);
    n.stop_instance(&inst, 0, r.ctx, false);
}

TEST(double_node, synchronisationPassesItsFlagsDownAndSkipsWhatAboveDid) {
    rig r;
    double_node n;
    n.set_links(r.a, r.b);
    n.set_synch_type(1);
    // The cycles differ, so a duration match would have to write a nonzero set_cycle into one of
    // the leaves.
    r.a->cycle = 2.0f;
    r.b->cycle = 4.0f;
    void* inst = nullptr;
    n.start_instance(&inst, 0, r.ctx, str_shared());
    uint32_t to = 100;
    // The 1 passed as mode says that duration matching was already done higher up. The node skips
    // its own match and hands the same 1 on to its inputs.
    n.advance(&inst, 0, to, 1, nullptr, r.ctx);
    EXPECT_EQ(r.a->set_cycle, 0.0f) << "synchronised above already";
    EXPECT_EQ(r.b->last_mode, 1u);
    // The same mode 1 comes from above, but the node now synchronises by events, which that flag
    // does not cover. The second is moved to 0.25 and receives 2 instead of 1.
    n.set_synch_type(2);
    r.b->event_time = 0.25f;
    n.advance(&inst, 0, to, 1, nullptr, r.ctx);
    EXPECT_FLOAT_EQ(r.b->seeked, 0.25f) << "events synchronise below a duration match";
    EXPECT_EQ(r.b->last_mode, 2u);
    n.stop_instance(&inst, 0, r.ctx, false);
}

TEST(double_node, queriesCombineByDominance) {
    rig r;
    double_node n;
    n.set_modes(2, false);
    n.set_links(r.a, r.b);
    // At 0.5 each, the blended cycle is 0.5 * 2 + 0.5 * 4 = 3. The phase comes to 0.5 * 0.9 + 0.5
    // * 1.4 = 1.15, which the node cuts to 1.
    r.b->own_weight = 0.5f;
    r.a->cycle = 2.0f;
    r.b->cycle = 4.0f;
    r.a->start_phase = 0.9f;
    r.b->start_phase = 1.4f;
    r.a->event_name = str_shared("first");
    r.b->event_name = str_shared("second");
    r.a->due_in = 100;
    r.b->due_in = 300;
    void* inst = nullptr;
    n.start_instance(&inst, 0, r.ctx, str_shared());
    float v = 0.0f;
    ASSERT_TRUE(n.get_cycle_duration(inst, r.ctx, v));
    EXPECT_FLOAT_EQ(v, 3.0f);
    ASSERT_TRUE(n.phase(inst, r.ctx, v));
    EXPECT_FLOAT_EQ(v, 1.0f) << "clamped";
    str_shared name;
    u_vector<str_shared> names;
    ASSERT_TRUE(n.find_synch_event(inst, r.ctx, names, v, name));
    EXPECT_EQ(name, str_shared("second")) << "equal weights take the second";
    // The inputs answer 1100 and 1300 for a query at 1000. Blended evenly that is 1200, plus one
    // millisecond, 1201. It lies within the 5000 passed in, so the answer is true.
    uint32_t due = 5000;
    EXPECT_TRUE(n.time_to_phase(inst, 1.0f, 1000, due));
    EXPECT_EQ(due, 1201u);
    // Only the first dominant: its answers pass as they are.
    two(inst)->second_mask = 0;
    ASSERT_TRUE(n.get_cycle_duration(inst, r.ctx, v));
    EXPECT_FLOAT_EQ(v, 2.0f);
    // Only the masks are changed by hand while both weights stay at 0.5, so these results show
    // that the queries choose their inputs by mask and do not recompute dominance.
    two(inst)->first_mask = 0;
    two(inst)->second_mask = ~0u;
    ASSERT_TRUE(n.phase(inst, r.ctx, v));
    EXPECT_FLOAT_EQ(v, 1.4f) << "one dominant answer passes unclamped";
    n.stop_instance(&inst, 0, r.ctx, false);
}

TEST(double_node, rangesPathPointsAndRootMotionFollowTheInputsKinds) {
    rig r;
    double_node n;
    n.set_modes(2, false);
    n.set_links(r.a, r.b);
    r.b->own_weight = 0.5f;
    r.a->range[0] = 0.2f;
    r.a->range[1] = 0.6f;
    r.b->range[0] = 0.3f;
    r.b->range[1] = 0.9f;
    void* inst = nullptr;
    n.start_instance(&inst, 0, r.ctx, str_shared());
    two_input_instance* t = two(inst);
    float s = 0.0f, e = 0.0f;
    // With two delta inputs the whole range 0 to 1 is reported, whatever the leaves hold. The
    // kinds are set directly in the record to step through the cases without restarting.
    t->first_delta = t->second_delta = 1;
    n.marker_range(inst, r.ctx, s, e);
    EXPECT_EQ(s, 0.0f);
    EXPECT_EQ(e, 1.0f);
    // From here on the first counts as absolute and the second is still delta, which the path
    // points and root motion below rely on.
    t->first_delta = 0;
    r.a->answers = false;
    n.marker_range(inst, r.ctx, s, e);
    EXPECT_EQ(s, 0.0f) << "an absolute first that does not answer";
    EXPECT_EQ(e, 1.0f);
    r.a->answers = true;
    // The two paths use different axes, so each component shows one input's share. The first
    // passes whole and the second is scaled by 0.5: x stays 1, y becomes 0 + 0.5 * 2 = 1 and z at
    // point 3 stays 3. An even mix of the two would have halved x and z.
    for (int i = 0; i < 4; ++i) {
        r.a->points[i] = {1.0f, 0.0f, float(i), 0.0f};
        r.b->points[i] = {0.0f, 2.0f, 0.0f, 0.0f};
    }
    vec4f p[4];
    ASSERT_TRUE(n.root_path_points(inst, r.ctx, p));
    EXPECT_FLOAT_EQ(p[3].x, 1.0f);
    EXPECT_FLOAT_EQ(p[3].y, 1.0f) << "p + 0.5 q";
    EXPECT_FLOAT_EQ(p[3].z, 3.0f);
    // An absolute first at full weight makes the result absolute and drops the second's delta.
    t->first_weight = 1.0f;
    t->second_weight = 0.0f;
    // Only the first leaf is marked absolute, so the flag read back must come from it. The motions
    // again use separate axes, and the second's 7 on z would show if it leaked through at weight
    // 0.
    r.a->absolute_root = true;
    r.a->motion.translation = {4.0f, 0.0f, 0.0f, 0.0f};
    r.b->motion.translation = {0.0f, 0.0f, 7.0f, 0.0f};
    bool valid = false, absolute = false;
    pose_triple out, acc;
    move_ideal rec;
    float cycle = 0.0f;
    ASSERT_TRUE(n.extract_root_motion(inst, r.ctx, valid, out, &rec, absolute, acc, cycle));
    EXPECT_TRUE(valid);
    EXPECT_TRUE(absolute);
    EXPECT_FLOAT_EQ(out.translation.x, 4.0f);
    EXPECT_FLOAT_EQ(out.translation.z, 0.0f);
    n.stop_instance(&inst, 0, r.ctx, false);
}

TEST(double_node, aDeltaSecondsPoseEntriesScaleByItsWeightAndTheLightOnesGo) {
    // The two weights lie on either side of the 0.001 limit below which a scaled entry is dropped.
    for (float w2 : {0.5f, 0.0005f}) {
        SCOPED_TRACE(w2);
        rig r;
        double_node n;
        n.set_modes(2, false);
        n.set_links(r.a, r.b);
        r.b->delta = true;
        r.b->own_weight = w2;
        void* inst = nullptr;
        n.start_instance(&inst, 0, r.ctx, str_shared());
        // One list of each sort is enough, as the leaves write to index 0 only. Both push to the
        // base list, so the order of the entries is the order in which the node asks its inputs.
        pose_entry_list base[1], add[1];
        anim_bone_mask mask = anim_bone_mask::first(1);
        ASSERT_TRUE(n.collect_pose_entries(inst, r.ctx, mask, base, add));
        const bool kept = w2 >= 0.001f;
        ASSERT_EQ(base[0].size(), kept ? 2u : 1u);
        EXPECT_FLOAT_EQ(base[0][0].weight, 1.0f) << "the first keeps its weight";
        // The leaf put its own record in source, so finding the node's instance there shows that
        // the node rewrote the entry after collecting it.
        EXPECT_EQ(base[0][0].source, inst) << "claimed by the node";
        if (kept) {
            EXPECT_FLOAT_EQ(base[0][1].weight, w2);
        }
        n.stop_instance(&inst, 0, r.ctx, false);
    }
}

// Saves a running instance into a byte buffer that can be read back into a fresh record. The
// instance stays with the caller, who still has to stop it.
std::vector<uint8_t> saved_state(anim_node& n, void* inst, const anim_context& ctx) {
    return test_support::archive_bytes(
        0x11, [&](archive_stream& w) { n.save_instance_state(inst, nullptr, w, ctx); });
}

TEST(double_node, aSaveRestoresOnlyTheInputsItHeld) {
    for (bool second : {true, false}) {
        SCOPED_TRACE(second);
        rig r;
        double_node n;
        n.set_modes(2, false);
        n.set_links(r.a, r.b);
        r.b->own_weight = 0.25f;
        void* inst = nullptr;
        n.start_instance(&inst, 0, r.ctx, str_shared());
        // Stops the second input behind the node's back, through its slot in the record, so that
        // the save meets a node with one running input.
        if (!second) r.b->stop_instance(&two(inst)->second, 0, r.ctx, true);
        const std::vector<uint8_t> bytes = saved_state(n, inst, r.ctx);
        // Starts out null: loading has to create the record and put it in this slot.
        void* back = nullptr;
        ref_ptr<archive_stream> rd = test_support::archive_reader(bytes);
        ASSERT_TRUE(n.load_instance_state(&back, nullptr, *rd, 0, r.ctx));
        EXPECT_NE(two(back)->first, nullptr);
        EXPECT_EQ(two(back)->second != nullptr, second);
        // The start computed 0.25 while both inputs ran. In the case without a second the loaded
        // weight is 0, so it cannot be that earlier value carried over.
        EXPECT_FLOAT_EQ(two(back)->second_weight, second ? 0.25f : 0.0f) << "computed afresh";
        // The loaded instance is separate from the saved one, so each is stopped on its own.
        n.stop_instance(&back, 0, r.ctx, true);
        n.stop_instance(&inst, 0, r.ctx, true);
    }
}

// ---- transitions ----------------------------------------------------------------------------------

struct blend_rig : rig {
    // As a member of the derived rig the transition is destroyed before the base deletes the
    // leaves it links to.
    transition_node t;
    void* inst = nullptr;
    blend_rig() {
        t.set_links(a, b);
        // At 2 a second a whole blend lasts 500 ms, and 250 ms bring the amount to 0.5.
        t.set_speed(2.0f);
        // The running source the transition takes over.
        a->start_instance(&from_inst, 0, ctx, str_shared());
    }
    // The source's record belongs either to the blend or to this rig. from_inst is null once the
    // blend has taken it, so it is stopped exactly once; both stops run while the leaves still
    // exist.
    ~blend_rig() {
        if (inst) t.stop_instance(&inst, 0, ctx, true);
        if (from_inst) a->stop_instance(&from_inst, 0, ctx, true);
    }
    transition_node_instance* rec() { return static_cast<transition_node_instance*>(inst); }
    // A failed ASSERT_TRUE returns from this helper before from_inst is cleared, so the destructor
    // still stops the source. It does not end the test that called start.
    void start(uint32_t time) {
        ASSERT_TRUE(t.take_over(&inst, a, from_inst, time, ctx));
        from_inst = nullptr;
    }
    // The running record of a until take_over receives it, then null. Its initializer runs before
    // the constructor body that fills it, although it is declared last.
    void* from_inst = nullptr;
};

TEST(transition_node, activeEndsFollowTheAmountAndTheEndsKinds) {
    // amount is the share of the to end. Where one end is delta and the other absolute, the
    // absolute one is active alone even if it is lighter: at 0.9 with a delta to end, the from end
    // is chosen with a share of 0.1.
    struct active_case {
        const char* what;
        float amount;
        bool from_delta, to_delta;
        bool from_active, to_active;
    } cases[] = {
        {"near the end only the to end", 0.9995f, false, false, false, true},
        {"near the start only the from end", 0.0005f, false, false, true, false},
        {"midway both", 0.5f, true, true, true, true},
        {"a delta to end leaves the absolute from end", 0.9f, false, true, true, false},
        {"a delta from end leaves the absolute to end", 0.1f, true, false, false, true},
    };
    for (const active_case& c : cases) {
        SCOPED_TRACE(c.what);
        blend_rig r;
        r.a->delta = c.from_delta;
        r.b->delta = c.to_delta;
        r.start(0);
        // Written directly to reach a given point of the blend without stepping there;
        // compute_weights then derives the weights and masks from it.
        r.rec()->amount = c.amount;
        r.t.compute_weights(*r.rec(), r.ctx);
        EXPECT_EQ(r.rec()->first_mask != 0, c.from_active);
        EXPECT_EQ(r.rec()->second_mask != 0, c.to_active);
    }
}

TEST(transition_node, synchEventsBlendTheirTimesAndTakeTheHeavierEndsName) {
    // At 0.4 the time is 0.4 * 2 + 0.6 * 1 = 1.4 and the name comes from the from end. At 0.5 it
    // is 1.5, and the tie goes to the to end.
    for (float amount : {0.4f, 0.5f}) {
        SCOPED_TRACE(amount);
        blend_rig r;
        r.a->event_time = 1.0f;
        r.a->event_name = str_shared("from");
        r.b->event_time = 2.0f;
        r.b->event_name = str_shared("to");
        r.start(0);
        r.rec()->amount = amount;
        r.t.compute_weights(*r.rec(), r.ctx);
        float time = 0.0f;
        str_shared name;
        u_vector<str_shared> names;
        ASSERT_TRUE(r.t.find_synch_event(r.inst, r.ctx, names, time, name));
        EXPECT_FLOAT_EQ(time, amount * 2.0f + (1.0f - amount) * 1.0f);
        EXPECT_EQ(name, str_shared(amount < 0.5f ? "from" : "to"));
    }
}

TEST(transition_node, theAmountGrowsByTheSpeedAndClipsTheStepAtItsEnd) {
    // clipped_to is the step end that advance should leave. At speed 2 the missing 0.5 takes 250
    // ms, so a step from 1000 to 1300 is cut to 1251, one millisecond past the exact end. From
    // amount 0 the same step adds only 0.6 and stays whole. At speed 1000 the step shrinks to
    // nothing and the blend still finishes.
    struct timing_case {
        const char* what;
        float speed, amount;
        uint32_t step_to;
        uint32_t clipped_to;
        bool finishes;
    } cases[] = {
        {"speed 2 at 0.5: 250 ms left", 2.0f, 0.5f, 1300, 1251, true},
        {"speed 2 with room left", 2.0f, 0.0f, 1300, 1300, false},
        {"speed 1000 finishes at once", 1000.0f, 0.0f, 1300, 1000, true},
        {"a speed under 0.01 never moves", 0.005f, 0.0f, 90000, 90000, false},
    };
    for (const timing_case& c : cases) {
        SCOPED_TRACE(c.what);
        blend_rig r;
        r.t.set_speed(c.speed);
        r.start(1000);
        r.rec()->amount = c.amount;
        uint32_t to = c.step_to;
        ASSERT_TRUE(r.t.advance(&r.inst, 1000, to, 0, nullptr, r.ctx));
        EXPECT_EQ(to, c.clipped_to);
        uint32_t finished = 0;
        // Runs over the step as advance cut it, not over the one asked for. 251 ms at speed 2
        // would give 1.002, so the exact comparison with 1 below shows that the amount is held at
        // its end.
        ASSERT_TRUE(r.t.update(&r.inst, 1000, to, r.ctx, &finished));
        EXPECT_EQ(finished != 0, c.finishes);
        if (c.finishes) {
            EXPECT_EQ(r.rec()->amount, 1.0f);
        }
    }
    // The stored form has a zero that means no movement, an upper limit that 1001 and 5000 both
    // reach, and an exact round trip for 2.
    EXPECT_EQ(transition_node::encode_speed(0.005f), 0u);
    EXPECT_EQ(transition_node::decode_speed(0), 0.0f);
    EXPECT_EQ(transition_node::encode_speed(5000.0f), transition_node::encode_speed(1001.0f)) << "clamped";
    EXPECT_EQ(transition_node::decode_speed(transition_node::encode_speed(2.0f)), 2.0f);
}

TEST(transition_node, takingOverRecordsAnOuterFromAndQueuesItsNamesOnce) {
    // The source is either the node linked as the from end or a node outside the transition. Only
    // the outside one is reported by outer_from; for the linked one it returns null.
    for (bool own_from : {true, false}) {
        SCOPED_TRACE(own_from);
        blend_rig r;
        answer_leaf other;
        r.t.set_names(str_shared(), str_shared("in"), str_shared("out"));
        void* other_inst = nullptr;
        if (!own_from) other.start_instance(&other_inst, 0, r.ctx, str_shared());
        ASSERT_TRUE(
            r.t.take_over(&r.inst, own_from ? r.a : &other, own_from ? r.from_inst : other_inst, 0, r.ctx));
        // In the other case the blend took over other_inst, and from_inst is left for the rig's
        // destructor to stop.
        if (own_from) r.from_inst = nullptr;
        EXPECT_EQ(r.t.outer_from(r.inst), own_from ? nullptr : &other);
        EXPECT_EQ(r.t.from_node_of(r.inst), own_from ? static_cast<anim_node*>(r.a) : &other);
        ASSERT_EQ(r.fired.size(), 1u);
        EXPECT_EQ(r.fired[0], str_shared("in"));
        // Stopped inside the loop body while other still exists: other was declared after r and is
        // destroyed before it, so leaving this to r's destructor would come too late.
        r.t.stop_instance(&r.inst, 0, r.ctx, false);
        ASSERT_EQ(r.fired.size(), 2u);
        EXPECT_EQ(r.fired[1], str_shared("out"));
        EXPECT_EQ(own_from ? r.a->stops : other.stops, 1) << "the from end stops with the blend";
    }
    blend_rig quiet;
    quiet.start(0);
    quiet.t.stop_instance(&quiet.inst, 0, quiet.ctx, false);
    EXPECT_TRUE(quiet.fired.empty()) << "empty names queue nothing";
}

TEST(transition_node, theStoredRecordKeepsItsWeightByteAndDropsTheHandlePlace) {
    anim_node_registry reg;
    register_anim_node_classes(reg);
    transition_node t;
    t.set_speed(2.0f);
    // Fields are written by hand in the order load_config reads them, so a change to the stored
    // layout has to be made here too.
    const std::vector<uint8_t> bytes = test_support::archive_bytes(0x11, [&](archive_stream& w) {
        anim_node::save_common(w);
        w.write_u32(0, "synch_type", 2);
        w.write_str_array16(0, "events", u_vector<str_shared>());
        w.write_u16(0, "postox", 77);
        w.write_u16(0, "postoy", 88);
        transition_conditions c;
        c.save(w);
        w.write_stringz(0, "on_eval", "");
        w.write_stringz(0, "on_start", "a");
        w.write_stringz(0, "on_stop", "b");
        // 3000 lies above the limit, so the speed read back equals that of 1001. It also differs
        // from the 2 set before loading, which shows that the stored value replaced it.
        w.write_fp32(0, "transition_speed", 3000.0f);
        w.write_bool(0, "force_transition", true);
        // The weight is kept as a signed byte, so 200 comes back as 200 - 256 = -56.
        w.write_s32(0, "weight", 200);
    });
    ref_ptr<archive_stream> r = test_support::archive_reader(bytes);
    anim_context ctx;
    ASSERT_TRUE(t.load_config(nullptr, *r, ctx));
    EXPECT_EQ(t.weight(), -56);
    EXPECT_TRUE(t.force_transition());
    EXPECT_FLOAT_EQ(t.blend_speed(), transition_node::decode_speed(transition_node::encode_speed(1001.0f)));
    EXPECT_EQ(t.synch_type(), 2u);
    const std::vector<uint8_t> again =
        test_support::archive_bytes(0x11, [&](archive_stream& w) { t.save_config(nullptr, w); });
    ref_ptr<archive_stream> r2 = test_support::archive_reader(again);
    // Both begin at 1 so that the zeros checked below must have come from the stream. The 77 and
    // 88 stored above are not kept when the record is saved again.
    uint16_t ox = 1, oy = 1;
    uint32_t synch = 0;
    u_vector<str_shared> ev;
    anim_node::load_common(*r2);
    r2->read_u32(0, "synch_type", synch);
    r2->read_str_array16(0, "events", ev);
    r2->read_u16(0, "postox", ox);
    r2->read_u16(0, "postoy", oy);
    EXPECT_EQ(ox, 0u);
    EXPECT_EQ(oy, 0u);
}

TEST(transition_node, aSavedBlendComesBackAsSavedOrNotRunning) {
    blend_rig r;
    r.start(1000);
    // The blend starts at 1000 and runs 250 ms at speed 2, giving an amount of 0.5. That is short
    // of its end, so the step is not cut.
    uint32_t to = 1250;
    r.t.advance(&r.inst, 1000, to, 0, nullptr, r.ctx);
    r.t.update(&r.inst, 1000, to, r.ctx, nullptr);
    ASSERT_FLOAT_EQ(r.rec()->amount, 0.5f);
    // Set apart from the last update at 1250, so the check below can tell the saved update time
    // from the current time.
    r.ctx.now_ms = 1300;
    const std::vector<uint8_t> bytes = saved_state(r.t, r.inst, r.ctx);
    void* back = nullptr;
    ref_ptr<archive_stream> rd = test_support::archive_reader(bytes);
    ASSERT_TRUE(r.t.load_instance_state(&back, nullptr, *rd, 0, r.ctx));
    auto* b = static_cast<transition_node_instance*>(back);
    EXPECT_FLOAT_EQ(b->amount, 0.5f);
    EXPECT_EQ(b->last_update, 1250u);
    EXPECT_NE(b->first, nullptr);
    EXPECT_NE(b->second, nullptr);
    EXPECT_EQ(b->from_node, r.a);
    EXPECT_EQ(b->to_node, r.b);
    EXPECT_FLOAT_EQ(b->second_weight, 0.5f) << "weights recomputed";
    r.t.stop_instance(&back, 0, r.ctx, true);
    // "valid" false: no ends; "last_update" 0xFFFFFFFF: a blend that does not run.
    struct stored_case {
        bool valid;
        uint32_t last;
    } cases[] = {{false, 0}, {true, 0xFFFFFFFFu}};
    for (const stored_case& c : cases) {
        SCOPED_TRACE(c.valid);
        const std::vector<uint8_t> stored = test_support::archive_bytes(0x11, [&](archive_stream& w) {
            w.write_u32(0, "outer_from", 0xFFFFFFFFu);
            w.write_bool(0, "p2p_move_ideal_exists", false);
            w.write_bool(0, "valid", c.valid);
            // A record that is not valid ends here; the fields after this flag are written only
            // when it is true.
            if (!c.valid) return;
            // Neither end is stored even in the valid case, so both cases load with empty slots
            // and differ only in how they say that the blend is not running.
            w.write_bool(0, "valid0", false);
            w.write_bool(0, "valid1", false);
            w.write_u32(0, "last_update", c.last);
            w.write_fp32(0, "amount", 0.25f);
        });
        void* s = nullptr;
        ref_ptr<archive_stream> sr = test_support::archive_reader(stored);
        ASSERT_TRUE(r.t.load_instance_state(&s, nullptr, *sr, 0, r.ctx));
        auto* si = static_cast<transition_node_instance*>(s);
        EXPECT_EQ(si->first, nullptr);
        EXPECT_EQ(si->second, nullptr);
        uint32_t end = 2000;
        EXPECT_FALSE(r.t.advance(&s, 1000, end, 0, nullptr, r.ctx)) << "not running";
        // No end was restored, so there is nothing to stop and the record is destroyed directly,
        // unlike the full blend above.
        r.t.destroy_instance(&s, r.ctx);
    }
}

// ---- a state walking its automatic transitions ----------------------------------------------------

TEST(state_walk, aForcedTransitionFadesIntoALayeredPairAndBackWhenTheLayerEnds) {
    rig r;
    state_node state;
    answer_leaf* idle = new answer_leaf();
    answer_leaf* wave = new answer_leaf();
    double_node* waving = new double_node();
    transition_node* in = new transition_node();
    transition_node* out = new transition_node();
    // idle needs 2 s to reach phase 1 and then goes on, while wave needs 1 s and stays at 1. Those
    // moments set off the two transitions.
    idle->looped = true;
    idle->length = 2.0f;
    wave->length = 1.0f;
    idle->answers_delta = wave->answers_delta = true;
    // The wave's phase is its record's; it answers due times only near its end.
    waving->set_modes(1, false);
    // The nodes are added before anything links them. The casts are needed because a braced list
    // in a range-for must hold a single type.
    for (anim_node* n :
         {static_cast<anim_node*>(idle), static_cast<anim_node*>(wave), static_cast<anim_node*>(waving),
          static_cast<anim_node*>(in), static_cast<anim_node*>(out)})
        ASSERT_TRUE(state.nodes().add(n));
    ASSERT_TRUE(state.nodes().link(waving, "first", idle));
    ASSERT_TRUE(state.nodes().link(waving, "second", wave));
    ASSERT_TRUE(state.nodes().link(in, "from", idle));
    ASSERT_TRUE(state.nodes().link(in, "to", waving));
    ASSERT_TRUE(state.nodes().link(out, "from", waving));
    ASSERT_TRUE(state.nodes().link(out, "to", idle));
    for (transition_node* t : {in, out}) {
        t->set_force(true, 1);
        t->set_speed(2.0f);
        // Each transition waits until its source has reached phase 1. For idle, starting at phase
        // 0 with length 2, that is 2001 ms after the start, counting the extra millisecond
        // time_to_phase adds.
        t->conditions().progress_cond = 1.0f;
    }
    in->set_names(str_shared(), str_shared("wave_start"), str_shared("wave_faded_in"));
    out->set_names(str_shared(), str_shared("wave_end"), str_shared("wave_faded_out"));
    u_vector<anim_node*> list;
    list.push_back(in);
    list.push_back(out);
    ASSERT_TRUE(state.set_transitions(list));
    ASSERT_TRUE(state.set_entry(idle));
    void* inst = nullptr;
    state.start_instance(&inst, 0, r.ctx, str_shared());
    ASSERT_NE(inst, nullptr);
    auto* si = static_cast<state_instance*>(inst);
    std::vector<std::string> seen;
    std::vector<float> amounts;
    // Names what the state plays by comparing its current source with the nodes built above. It
    // reads si by reference, so each call sees the state as it is at that moment.
    auto playing = [&]() -> std::string {
        if (si->source == idle) return "idle";
        if (si->source == waving) return "idle + wave";
        if (si->source == in) return "fade in";
        if (si->source == out) return "fade out";
        return "?";
    };
    // Steps of 50 ms, each cut short where a transition fires within it.
    for (uint32_t t = 0, steps = 0; t < 6000 && steps < 1000; ++steps) {
        uint32_t to = t + 50;
        // advance may pull to back to the moment a transition fires. update has to cover that
        // shortened step, and the next one begins where it ended, so no time is skipped or played
        // twice.
        state.advance(&inst, t, to, 0, nullptr, r.ctx);
        state.update(&inst, t, to, r.ctx, nullptr);
        t = to;
        // Records only changes, so a source that plays for many steps appears once and the list
        // reads as the order of the walk.
        if (seen.empty() || seen.back() != playing()) seen.push_back(playing());
        if (si->source == in)
            amounts.push_back(static_cast<transition_instance*>(si->source_instance)->amount);
    }
    // The fade in: the amount rises by 0.1 a 50 ms step (0.5 in 250 ms) up to 1.
    ASSERT_GE(amounts.size(), 5u);
    // The first sample is taken in the step in which the transition fires, so sample k should be
    // 0.1 * k. The last one is left out and k stays below 8, so the values checked go up to 0.7 at
    // most.
    for (size_t k = 0; k + 1 < amounts.size() && k < 8; ++k)
        EXPECT_NEAR(amounts[k], 0.1f * float(k), 1e-4f) << k;
    ASSERT_GE(seen.size(), 4u);
    EXPECT_EQ(seen[0], "idle");
    EXPECT_EQ(seen[1], "fade in");
    EXPECT_EQ(seen[2], "idle + wave");
    EXPECT_EQ(seen[3], "fade out");
    // The names gather in fired over the whole run. Six seconds may reach into another round, so
    // only the first four are compared.
    std::vector<std::string> names;
    for (const str_shared& n : r.fired)
        names.push_back(n.c_str());
    ASSERT_GE(names.size(), 4u);
    EXPECT_EQ(names[0], "wave_start");
    EXPECT_EQ(names[1], "wave_faded_in");
    EXPECT_EQ(names[2], "wave_end");
    EXPECT_EQ(names[3], "wave_faded_out");
    state.stop_instance(&inst, 0, r.ctx, true);
}

// ---- refusals ---------------------------------------------------------------------------------

anim_node* made(const anim_node_registry& reg, const char* key) {
    anim_node_factory* f = reg.find(crc32(key, std::strlen(key)));
    return f ? f->create() : nullptr;
}

TEST(cross_fade_graph, aNodeMissingAnEndOrAConditionOutsideItsSetRefusesTheGraph) {
    // breakage chooses which link is left out or which condition is spoiled below; 3 matches none
    // of the checks and leaves the graph whole. A null reason marks the row that must load.
    struct refusal_case {
        const char* what;
        int breakage;
        const char* reason;
    } cases[] = {
        {"a two-input node without its second", 0, "has no \"second\" input"},
        {"a transition without its target", 1, "has no \"to\" input"},
        {"a condition op outside the set", 2, "has op 7"},
        {"whole", 3, nullptr},
    };
    anim_node_registry reg;
    register_anim_node_classes(reg);
    for (const refusal_case& c : cases) {
        SCOPED_TRACE(c.what);
        state_node root;
        anim_node* a = made(reg, "source/motion");
        anim_node* b = made(reg, "source/motion");
        auto* add = static_cast<double_node*>(made(reg, "process/add"));
        auto* t = static_cast<transition_node*>(made(reg, "state/transition"));
        ASSERT_TRUE(a && b && add && t);
        // The order of adding matters for the check after loading, which expects the two-input
        // node at index 2.
        for (anim_node* n : {a, b, static_cast<anim_node*>(add), static_cast<anim_node*>(t)})
            ASSERT_TRUE(root.nodes().add(n));
        ASSERT_TRUE(root.nodes().link(add, "first", a));
        if (c.breakage != 0) {
            ASSERT_TRUE(root.nodes().link(add, "second", b));
        }
        ASSERT_TRUE(root.nodes().link(t, "from", a));
        if (c.breakage != 1) {
            ASSERT_TRUE(root.nodes().link(t, "to", add));
        }
        if (c.breakage == 2) {
            t->conditions().params.resize(1);
            t->conditions().params[0].op = 7;
        }
        u_vector<anim_node*> list;
        list.push_back(t);
        ASSERT_TRUE(root.set_transitions(list));
        ASSERT_TRUE(root.set_entry(a));
        // The broken graph is still built and written without complaint, so the refusal under test
        // comes from loading it.
        const std::vector<uint8_t> bytes = graph_fixture::graph_bytes(root, true);
        ref_ptr<archive_stream> ar = test_support::archive_reader(bytes);
        // A null reader becomes a null section here, so the assertion below reports it and nothing
        // is dereferenced.
        ref_ptr<archive_stream> section = ar ? ar->open_section(0, "skeleton") : ref_ptr<archive_stream>();
        ASSERT_TRUE(section);
        test_support::log_recorder log;
        anim_context ctx;
        // The loader needs the registry to create nodes from the class keys stored in the graph.
        ctx.registry = &reg;
        state_node* loaded = load_anim_graph(*section, "content\\scripts\\rig.bin", ctx);
        if (!c.reason) {
            ASSERT_NE(loaded, nullptr);
            ASSERT_EQ(loaded->transitions().size(), 1u);
            auto* back = static_cast<transition_node*>(loaded->transitions()[0]);
            // Asked without an instance, to_node gives the linked target, which shows that the
            // link was rebuilt between the loaded nodes.
            EXPECT_EQ(back->to_node(nullptr), loaded->nodes().at(2));
            destroy_anim_graph(loaded);
            continue;
        }
        EXPECT_EQ(loaded, nullptr);
        ASSERT_EQ(log.lines().size(), 1u);
        // Searching backwards from position 0 can match only at the very start, so a result of 0
        // means that the line begins with this text.
        EXPECT_EQ(log.lines()[0].rfind("!A animation graph content\\scripts\\rig.bin: ", 0), 0u)
            << log.lines()[0];
        EXPECT_NE(log.lines()[0].find(c.reason), std::string::npos) << log.lines()[0];
    }
}

} // namespace

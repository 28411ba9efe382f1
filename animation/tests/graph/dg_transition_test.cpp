// The transition that picks its target and its join by cost, and waits for the join's frame.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "animation/graph/anim_node_registry.h"
#include "animation/graph/destination_block.h"
#include "animation/graph/transitions/dg_transition_node.h"
#include "animation/graph/sources/motion_source_node.h"
#include "animation/playback/param_values.h"
#include "animation/skeleton/skeleton.h"
#include "animation/tests/graph/graph_fixture.h"
#include "core/archive/archive_stream.h"
#include "core/crc/crc32.h"
#include "core/refs/ref_counted.h"
#include "core/refs/weak_link.h"
#include "core/values/vs_value.h"
#include "testing/archive_bytes.h"

namespace {

using graph_fixture::probe_node;

// Root movement straight ahead at a fixed speed (metres a second of motion time).
class straight_root final : public motion_source_interface {
  public:
    straight_root() : motion_source_interface(nullptr) {}
    float speed = 0.0f;
    uint16_t id = 7;
    uint16_t motion_id() const override { return id; }
    // Displacement is linear in the span asked for, so a speed of 1.4 over motion time 0 to 1
    // gives 1.4 m along z, whatever the start.
    bool root_displacement(void*, const anim_context&, pose_triple& out, float from, float to) override {
        out = pose_triple{};
        out.translation.z = (to - from) * speed;
        return true;
    }
    bool root_path_points_from(void*, const anim_context&, vec4f*, float) override { return false; }
};

// A motion-playing leaf: its motion time is the test's, it reaches a motion time as a track at
// speed 1 does, and it keeps where it was sought to.
class playing_leaf final : public probe_node {
  public:
    // `sought` starts below any motion time, so a leaf that was never sought can be told from one
    // sought to 0.
    float cur = 0.0f, length = 2.0f, sought = -1.0f;
    bool looping = true;
    straight_root root;
    // Borrowed from the test that sets it. While null, the leaf offers no destination.
    destination_block* block = nullptr;

    anim_node* as_motion_source() override { return this; }
    void* as_motion_source2() override { return &root; }
    void* as_param_motion() override { return block; }
    bool current_time(void*, const anim_context&, float& s) override {
        s = cur;
        return true;
    }
    bool get_cycle_duration(void*, const anim_context&, float& s) override {
        s = length;
        return true;
    }
    // Records the request without moving `cur`, so the motion time changes when the test sets it
    // and at no other moment.
    bool seek(void*, const anim_context&, float t) override {
        sought = t;
        return true;
    }
    // `due` carries the deadline in and the arrival time out. With `cur` at 1.0 and x at 0.5, the
    // gap of -0.5 wraps by the 2 s length to 1.5, so from 1000 the arrival is 2500: false against
    // a deadline of 1100, true against 3000.
    bool time_to_position(void* instance, float x, uint32_t now, uint32_t& due) override {
        if (!instance) return false;
        float g = x - cur;
        // A gap under a millisecond counts as being there. Without this, a tiny negative gap on a
        // looping motion would wrap to nearly a whole cycle.
        if (std::fabs(g) < 0.001f) {
            due = now;
            return true;
        }
        if (looping)
            while (g < 0.0f)
                g += length;
        const uint32_t target = now + uint32_t(std::floor(g * 1000.0f));
        // The comparison has to come before the assignment below, which overwrites the deadline.
        const bool r = due >= target;
        due = target;
        return r;
    }
};

// Places the linked entities, and an AI map that takes points with |x| under a bound.
class placing_services final : public skeleton_services {
  public:
    // The strong reference that keeps the linked object alive; `link()` hands out weak ones, so
    // the services must outlive the use of those links.
    ref_ptr<ref_object> spot{new ref_object};
    matrix spot_frame = matrix::identity();
    bool has_map = false;
    float map_bound = 100.0f;
    int traces = 0;

    std::atomic<uint32_t>* owner_lock(const weak_ref&) override { return nullptr; }
    bool forbids_deferral(const weak_ref&) override { return false; }
    bool owner_visible(const weak_ref&) override { return false; }
    bool owner_position(const weak_ref&, vec4f&) override { return false; }
    bool camera_position(vec4f&) override { return false; }
    void update_attached(const weak_ref&) override {}
    taskpool* deferral_pool() override { return nullptr; }
    void task_begin() override {}
    void task_end(uint32_t) override {}
    uint32_t clock_ms() override { return 0; }
    void motion_started(const weak_ref&) override {}
    // Answers for `spot` alone. A dead link or one to another object is refused and leaves `out`
    // unwritten.
    bool owner_world(const weak_ref& r, matrix& out) override {
        if (!r.is_alive() || r.get<ref_object>() != spot.get()) return false;
        out = spot_frame;
        return true;
    }
    bool ai_map_locate(const weak_ref&, const vec4f& p, bool, ai_map_location& out) override {
        if (!has_map || std::fabs(p.x) > map_bound) return false;
        out.cell = 1;
        out.point = p;
        return true;
    }
    bool ai_map_trace(const weak_ref&, const ai_map_location&, const vec4f& to, bool,
                      ai_map_location& out) override {
        // Counted ahead of the tests below, so refused traces are included.
        ++traces;
        if (!has_map || std::fabs(to.x) > map_bound) return false;
        out.cell = 1;
        out.point = to;
        return true;
    }
    vs_value link() const {
        weak_ref r;
        r.set_object(spot.get());
        vs_value v;
        v.set_entity(r);
        return v;
    }
};

// Shared setup: one playing source, up to two targets and the services they need. `t` is declared
// first and so destroyed last, after the leaves it was linked to, which is why the destructor has
// to release the links itself.
struct dg_rig {
    dg_transition_node t;
    playing_leaf from;
    playing_leaf to[2];
    anim_instance_storage st;
    anim_context ctx;
    placing_services services;
    skeleton_instance model{nullptr};
    param_values params;
    void* from_slot = nullptr;

    // `sources` may be at most 2, the size of `to`. With 1, a refused candidate has no other
    // source to fall back on, and `choose` fails.
    explicit dg_rig(uint32_t sources = 2) {
        ctx.storage = &st;
        model.set_services(&services);
        ctx.model = &model;
        params.resize(2);
        ctx.params = &params;
        t.set_links(&from, nullptr);
        for (uint32_t i = 0; i < sources; ++i)
            t.targets().push_back(&to[i]);
        // Comes after the targets are added, so that there is a table for each one; `table()` and
        // the tests index into them without a check.
        t.fit_tables();
        // The first factor charges 2 per second of the to frame at 30 frames a second: a candidate
        // {1.0, 0, 30} costs 1.0 + 2 x 1 = 3.0. The other two weigh the miss at a destination and
        // play no part for targets without one.
        t.set_costs(2.0f, 5.0f, 5.0f);
        // Started last, when the context already has its storage, model and parameters.
        from.start_instance(&from_slot, 1000, ctx, str_shared());
    }
    ~dg_rig() {
        // A test that hands the playing instance over clears `from_slot`, so it is not stopped a
        // second time here.
        if (from_slot) from.stop_instance(&from_slot, 0, ctx, true);
        t.release_links();
    }
    // Replaces the whole list of source i. An entry reads distance, from frame, to frame.
    void table(uint32_t i, std::initializer_list<trans_candidate> list) {
        t.tables()[i].assign(list.begin(), list.end());
    }
    // Checks the transition in the second pass at now; the slot keeps what it made.
    bool check(void*& slot, bool planning, uint32_t now, uint32_t deadline, uint32_t& when) {
        return t.check_conditions(&slot, planning, now, deadline, when, nullptr, &from, from_slot, nullptr,
                                  ctx);
    }
    // Accepts an empty slot, since a check that finds nothing to choose leaves none behind.
    void drop(void*& slot) {
        if (slot) t.destroy_instance(&slot, ctx);
    }
};

} // namespace

// Costs per row, as distance plus 2 x to frame / 30: 3.0 against 3.0; 0.5 + 1.0 = 1.5 against 1.5;
// 4.0 against 3.0 and 0.25; 4.0 against 3.5. Ties go to the lower index, so a later candidate must
// be strictly cheaper to win.
TEST(dg_transition_node, theCheapestJoinWinsAndEqualCostsKeepTheFirstMet) {
    struct row {
        const char* what;
        std::vector<trans_candidate> a, b;
        uint32_t source, candidate;
        float cost;
    } rows[] = {
        {"equal across sources: the lower source", {{1.0f, 0, 30}}, {{3.0f, 0, 0}}, 0, 0, 3.0f},
        {"equal in one table: the lower candidate", {{0.5f, 0, 15}, {1.5f, 0, 0}}, {}, 0, 0, 1.5f},
        {"a later cheaper one wins", {{4.0f, 0, 0}}, {{1.0f, 0, 30}, {0.25f, 0, 0}}, 1, 1, 0.25f},
        {"remaining time is paid at time_mul", {{0.0f, 0, 60}}, {{3.5f, 0, 0}}, 1, 0, 3.5f},
    };
    for (const row& r : rows) {
        dg_rig g;
        g.t.tables()[0].assign(r.a.data(), r.a.data() + r.a.size());
        g.t.tables()[1].assign(r.b.data(), r.b.data() + r.b.size());
        // Neither index can be 99 with tables this small, so an output that was not written shows
        // up.
        uint32_t s = 99, c = 99;
        float cost = 0.0f;
        ASSERT_TRUE(g.t.choose(&g.from, g.from_slot, 0.0f, g.ctx, s, c, cost)) << r.what;
        EXPECT_EQ(s, r.source) << r.what;
        EXPECT_EQ(c, r.candidate) << r.what;
        EXPECT_FLOAT_EQ(cost, r.cost) << r.what;
    }
}

TEST(dg_transition_node, aFromFrameBehindTheLoopedMotionWaitsForTheNextCycle) {
    dg_rig g;
    // Frame 15 at 30 frames a second is 0.5 s of motion time.
    g.table(0, {{0.0f, 15, 0}});
    g.from.cur = 1.0f; // the join at 0.5 s lies behind: 1.5 s to go in a 2 s loop
    void* slot = nullptr;
    uint32_t when = 0;
    EXPECT_FALSE(g.check(slot, true, 1000, 1100, when)) << "not within this step";
    ASSERT_NE(slot, nullptr) << "the choice is made once, the first time the conditions hold";
    EXPECT_EQ(g.t.to_node(slot), &g.to[0]);
    // The slot is already filled, so this call asks about the wait again under a later deadline:
    // 1000 + 1500 = 2500 is within 3000.
    EXPECT_TRUE(g.check(slot, true, 1000, 3000, when));
    EXPECT_EQ(when, 2500u);
    g.drop(slot);
}

// Here now and deadline are both 2000, leaving no room to wait. At 0.4 the join is still about 100
// ms off, at 0.5 the gap is zero, and at 0.6 it has passed and wraps to about 1.9 s.
TEST(dg_transition_node, checkingSucceedsOnlyWhenTheFromMotionIsAtTheJoin) {
    dg_rig g;
    g.table(0, {{0.0f, 15, 0}});
    const struct {
        float cur;
        bool fires;
    } rows[] = {{0.4f, false}, {0.5f, true}, {0.6f, false}};
    for (const auto& r : rows) {
        g.from.cur = r.cur;
        void* slot = nullptr;
        uint32_t when = 0;
        EXPECT_EQ(g.check(slot, false, 2000, 2000, when), r.fires) << r.cur;
        // Each row starts from an empty slot, so nothing made for one position carries over to the
        // next.
        g.drop(slot);
    }
}

// The limit parameter is 1.0, yet 1.4 m is accepted and 1.6 m refused, with the expected cut at
// 1.5: the limit is not compared bare.
TEST(dg_transition_node, aParameterLimitsHowFarTheFromMotionMayTravelBeforeAJoinWithADestination) {
    for (const float travel : {1.4f, 1.6f}) {
        // With a single source, a refusal cannot be hidden by another target winning.
        dg_rig g(1);
        destination_block block;
        // An index into the parameters: slot 1 holds the link to the spot, while slot 0 holds the
        // distance limit.
        block.pos_target = 1;
        g.to[0].block = &block;
        g.params[0].set_fp32(1.0f);
        g.params[1] = g.services.link();
        g.t.set_max_distance(0, str_shared("max_dist"));
        g.from.root.speed = travel; // one second of motion to the join at frame 30
        g.table(0, {{0.0f, 30, 0}});
        uint32_t s = 0, c = 0;
        float cost = 0.0f;
        EXPECT_EQ(g.t.choose(&g.from, g.from_slot, 0.0f, g.ctx, s, c, cost), travel < 1.5f) << travel;
        // Without a destination the travel is not asked.
        g.to[0].block = nullptr;
        EXPECT_TRUE(g.t.choose(&g.from, g.from_slot, 0.0f, g.ctx, s, c, cost)) << travel;
    }
}

TEST(dg_transition_node, theDestinationCostsDistanceAndHeadingAndTheMapMayRejectThePath) {
    dg_rig g;
    destination_block block;
    block.pos_target = 1;
    g.params[1] = g.services.link();
    g.services.spot_frame.m[3][2] = 2.0f; // 2 m ahead
    g.to[1].block = &block;
    g.from.root.speed = 1.0f;
    // Source 0 has no destination and costs 3; source 1 joins after 1 s of walking ahead, 1 m
    // short of the spot: 0 + 5 x 1.
    g.table(0, {{3.0f, 0, 0}});
    g.table(1, {{0.0f, 30, 0}});
    uint32_t s = 0, c = 0;
    float cost = 0.0f;
    ASSERT_TRUE(g.t.choose(&g.from, g.from_slot, 0.0f, g.ctx, s, c, cost));
    EXPECT_EQ(s, 0u);
    // At 6 source 0 is dearer than the 5 of source 1, so the choice flips.
    g.table(0, {{6.0f, 0, 0}});
    ASSERT_TRUE(g.t.choose(&g.from, g.from_slot, 0.0f, g.ctx, s, c, cost));
    EXPECT_EQ(s, 1u);
    EXPECT_NEAR(cost, 5.0f, 1e-4f);
    // On the map: an owner without one (not an NPC) refuses, so the destination's candidate goes.
    g.t.set_map(true, true);
    // Source 0 wins at 6 although source 1 would cost 5, which shows that the map removes the
    // candidate and does not merely make it dearer.
    ASSERT_TRUE(g.t.choose(&g.from, g.from_slot, 0.0f, g.ctx, s, c, cost));
    EXPECT_EQ(s, 0u);
    // The walk runs along z with x at 0, well inside `map_bound`, so the map now accepts it.
    g.services.has_map = true;
    ASSERT_TRUE(g.t.choose(&g.from, g.from_slot, 0.0f, g.ctx, s, c, cost));
    EXPECT_EQ(s, 1u);
    EXPECT_GT(g.services.traces, 0) << "the path was walked to its end";
}

TEST(dg_transition_node, nothingToChooseFromFailsTheConditionsAndMakesNoInstance) {
    struct row {
        const char* what;
        bool tables, motion, interface;
    } rows[] = {
        {"no candidates", false, true, true},
        {"a from record without a motion", true, false, true},
    };
    for (const row& r : rows) {
        dg_rig g;
        if (r.tables) g.table(0, {{0.0f, 0, 0}});
        // 0xFFFF is the id that stands for no motion; the candidate table stays usable, so the id
        // alone causes the failure.
        if (!r.motion) g.from.root.id = 0xFFFF;
        void* slot = nullptr;
        uint32_t when = 0;
        // The deadline is 4 s away and the one candidate joins at frame 0, where the leaf already
        // stands, so a failure here cannot come from waiting.
        EXPECT_FALSE(g.check(slot, true, 1000, 5000, when)) << r.what;
        EXPECT_EQ(slot, nullptr) << r.what;
    }
    // A from node that plays no motion at all.
    dg_rig g;
    g.table(0, {{0.0f, 0, 0}});
    // Unlike `playing_leaf`, this probe is given no motion source, so `choose` has to fail even
    // though table 0 holds a candidate.
    probe_node plain;
    void* plain_slot = nullptr;
    plain.start_instance(&plain_slot, 1000, g.ctx, str_shared());
    uint32_t s = 0, c = 0;
    float cost = 0.0f;
    EXPECT_FALSE(g.t.choose(&plain, plain_slot, 0.0f, g.ctx, s, c, cost));
    plain.stop_instance(&plain_slot, 1000, g.ctx, true);
}

// Source 0 costs 5 + 2 x 0.3 = 5.6 and source 1 costs 0 + 2 x 1.5 = 3.0, so source 1 is taken.
TEST(dg_transition_node, takingItStartsTheChosenTargetAtItsToFrameAndSavesTheChoice) {
    dg_rig g;
    g.table(0, {{5.0f, 0, 9}});
    g.table(1, {{0.0f, 15, 45}});
    // Puts the source exactly on frame 15, the chosen join, so a check with no time to wait
    // succeeds.
    g.from.cur = 0.5f;
    void* slot = nullptr;
    uint32_t when = 0;
    ASSERT_TRUE(g.check(slot, false, 1500, 1500, when));
    ASSERT_TRUE(g.t.take_over(&slot, &g.from, g.from_slot, 1500, g.ctx));
    g.from_slot = nullptr; // the blend plays it now
    EXPECT_EQ(g.t.to_node(slot), &g.to[1]);
    // To frame 45 / 30 = 1.5 s.
    EXPECT_FLOAT_EQ(g.to[1].sought, 1.5f);
    EXPECT_EQ(g.to[0].inits, 0);

    // Saving and loading are given this state as the owner, so all nodes the instance may refer to
    // are put in its list first.
    state_node owner;
    anim_node* const held[] = {&g.from, &g.to[0], &g.to[1]};
    for (anim_node* n : held)
        ASSERT_TRUE(owner.nodes().add(n));
    auto saved = [&](void* instance) {
        return test_support::archive_bytes(uint8_t(archive_stream::flag_unsized), [&](archive_stream& w) {
            g.t.save_instance_state(instance, &owner, w, g.ctx);
        });
    };
    const std::vector<uint8_t> bytes = saved(slot);
    void* back = nullptr;
    ref_ptr<archive_stream> rd = test_support::archive_reader(bytes);
    ASSERT_TRUE(g.t.load_instance_state(&back, &owner, *rd, 0, g.ctx));
    EXPECT_EQ(g.t.to_node(back), &g.to[1]);
    ASSERT_NE(g.t.chosen(back), nullptr);
    EXPECT_EQ(g.t.chosen(back)->to_frame, 45);
    // Saving the loaded instance again gives the same bytes, which also covers state the checks
    // above do not read.
    EXPECT_EQ(saved(back), bytes);
    g.t.stop_instance(&back, 1500, g.ctx, true);
    // A saved choice past the tables is another graph's state.
    static_cast<dg_transition_instance*>(slot)->trans_idx = 3;
    // Index 3 fits neither the two sources nor the single candidate in each table. Saving writes
    // it as it is; it is the load that must refuse it.
    const std::vector<uint8_t> bad = saved(slot);
    rd = test_support::archive_reader(bad);
    EXPECT_FALSE(g.t.load_instance_state(&back, &owner, *rd, 0, g.ctx));
    // A failed load may still leave a record in the slot, so it is freed when there is one.
    if (back) g.t.destroy_instance(&back, g.ctx);
    g.t.stop_instance(&slot, 1500, g.ctx, true);
    // These nodes are members of the rig, so they leave the list before `owner` is destroyed.
    for (anim_node* n : held)
        owner.nodes().remove_node(n);
}

TEST(dg_transition_node, itsRecordHoldsOneTablePerSourceAndSavesBackTheSame) {
    dg_rig g(2);
    g.table(0, {{1.25f, 3, 4}, {2.5f, 5, 6}});
    g.t.tables().resize(1); // a source without a table
    g.t.set_costs(1.0f, 2.0f, 3.0f);
    const std::vector<uint8_t> bytes = test_support::archive_bytes(
        uint8_t(archive_stream::flag_unsized), [&](archive_stream& w) { g.t.save_config(nullptr, w); });
    anim_node_registry reg;
    register_anim_node_classes(reg);
    // The registry is keyed by the CRC of the class name, so the name is hashed before the lookup.
    anim_node_factory* f = reg.find(crc32("state/dg_transition", std::strlen("state/dg_transition")));
    ASSERT_NE(f, nullptr);
    auto* n = static_cast<dg_transition_node*>(f->create());
    ref_ptr<archive_stream> rd = test_support::archive_reader(bytes);
    ASSERT_TRUE(n->load_config(nullptr, *rd, anim_context()));
    ASSERT_EQ(n->targets().size(), 2u);
    ASSERT_EQ(n->tables().size(), 2u) << "the missing table is made empty";
    EXPECT_TRUE(n->tables()[1].empty());
    ASSERT_EQ(n->tables()[0].size(), 2u);
    EXPECT_FLOAT_EQ(n->tables()[0][1].distance, 2.5f);
    EXPECT_EQ(n->tables()[0][1].from_frame, 5);
    EXPECT_EQ(n->tables()[0][1].to_frame, 6);
    // The loaded node already has two tables while the original was cut to one, so their counts
    // are evened before the bytes are compared.
    g.t.fit_tables();
    EXPECT_EQ(test_support::archive_bytes(uint8_t(archive_stream::flag_unsized),
                                          [&](archive_stream& w) { n->save_config(nullptr, w); }),
              test_support::archive_bytes(uint8_t(archive_stream::flag_unsized),
                                          [&](archive_stream& w) { g.t.save_config(nullptr, w); }));
    // The node made by the factory belongs to the caller.
    delete n;
}

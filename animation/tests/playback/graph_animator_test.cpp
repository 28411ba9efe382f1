/*
 * A graph animator is driven here by a scripted root node and a fake owner, so each test sets the
 * clock, says what the graph will do and reads back what the animator asked for. Update_tracks
 * advances the graph in time, gathering events and root motion. Update_pose then records a pose
 * program, runs it and lets followers, IK and dynamic bones change the result before it becomes
 * bone matrices. Most tests make one update first, because later ones start from its time. The
 * root, the services and any listeners are only pointed to by the animator, so they must outlive
 * it.
 */
#include "animation/playback/graph_animator.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "animation/graph/state_node.h"
#include "animation/playback/param_values.h"
#include "animation/skeleton/skeleton.h"
#include "animation/skeleton/simple_skeleton.h"
#include "animation/tests/pose/pose_fixture.h"
#include "core/archive/archive_stream.h"
#include "core/console/console.h"
#include "testing/archive_bytes.h"
#include "testing/log_recorder.h"

#include <gtest/gtest.h>

namespace {

using pose_fixture::about;

// The clock, the frame and the owner as the animator asks for them.
struct owner_services final : skeleton_services {
    // The clock moves only when a test sets it. The 33 ms frame decides where a first update
    // begins.
    uint32_t now = 10000, frame = 33;
    bool on_map = true;
    std::atomic<uint32_t> lock{0};
    std::atomic<uint32_t>* owner_lock(const weak_ref&) override { return &lock; }
    // Deferral is forbidden and there is no pool either, so the work has to be done within the
    // call and results can be read straight after it.
    bool forbids_deferral(const weak_ref&) override { return true; }
    bool owner_visible(const weak_ref&) override { return true; }
    bool owner_position(const weak_ref&, vec4f& out) override {
        out = {0, 0, 0, 1};
        return true;
    }
    bool camera_position(vec4f&) override { return false; }
    void update_attached(const weak_ref&) override {}
    taskpool* deferral_pool() override { return nullptr; }
    void task_begin() override {}
    void task_end(uint32_t) override {}
    uint32_t clock_ms() override { return now; }
    void motion_started(const weak_ref&) override {}
    uint32_t frame_ms() override { return frame; }
    bool ik = false;
    std::vector<uint32_t> ik_active;
    std::vector<float> ik_errors;
    bool ik_enabled(const weak_ref&) override { return ik; }
    bool host = false;
    bool ik_network_host(const weak_ref&) override { return host; }
    void set_ik_active(const weak_ref&, uint32_t v) override { ik_active.push_back(v); }
    void ik_error(const weak_ref&, float distance, float weight) override {
        // Each report adds two entries, distance then weight.
        ik_errors.push_back(distance);
        ik_errors.push_back(weight);
    }
    // A flat floor at floor_y under x < step_x, a step of floor_y + step_height beyond; no floor at
    // all when floor is off.
    bool ground = false, floor = true;
    float floor_y = 0.0f, step_x = 1e9f, step_height = 0.0f;
    matrix world = matrix::identity();
    std::vector<float> feet;
    std::vector<vec3f> normals, rays;
    bool ik_ground_enabled(const weak_ref&) override { return ground; }
    bool owner_world(const weak_ref&, matrix& out) override {
        out = world;
        return true;
    }
    bool ik_ground_ray(const weak_ref&, const vec3f& from, const vec3f& dir, float range, vec3f& hit,
                       vec3f& normal) override {
        // Each probe adds two entries, its start and its full reach, so two entries mean one ray.
        rays.push_back(from);
        rays.push_back({dir.x * range, dir.y * range, dir.z * range});
        const float y = from.x < step_x ? floor_y : floor_y + step_height;
        // The ray is taken as pointing straight down. It misses when it starts below the floor or
        // when the floor lies deeper than its range: from 1.125 with range 2.25 it finds floors
        // between 1.125 and -1.125.
        if (!floor || from.y < y || from.y - range > y) return false;
        hit = {from.x, y, from.z};
        normal = {0, 1, 0};
        return true;
    }
    void ik_foot_heights(const weak_ref&, float low, float high) override {
        feet.push_back(low);
        feet.push_back(high);
    }
    void ik_ground_normal(const weak_ref&, const vec3f& n) override { normals.push_back(n); }
    bool ai_map_cell(const weak_ref&, uint32_t& x, uint32_t& y, int32_t& cell) override {
        x = 3;
        y = 4;
        cell = on_map ? 12 : -1;
        return on_map;
    }
};

// A root whose passes do what the test says and note what they were asked.
class scripted_root final : public state_node {
  public:
    // Each call notes the step as it was asked for, before the script shortens it, so `steps`
    // shows where the animator resumed and what end it still wanted.
    bool advance(void** slot, uint32_t from, uint32_t& to, uint32_t, uint32_t*,
                 const anim_context& ctx) override {
        // The slot is moved into the current storage first, as the node base class expects.
        relocate(slot, ctx);
        steps.push_back({from, to});
        // `to` goes both ways: lowering it tells the animator how far the graph really came. A
        // step of 100 with stop_after 40 ends at from + 40.
        if (stop_after && to - from > stop_after) to = from + stop_after;
        if (unsettle > 0) {
            --unsettle;
            // Zeroing arena_valid marks the graph as unsettled, which makes the animator run
            // another pass.
            ctx.storage->arena_valid = 0;
        }
        // Scripted events are handed over once. They are dropped even when the animator passes no
        // list, so they cannot turn up in a later step.
        for (uint32_t t : timed)
            if (ctx.timed_events) ctx.timed_events->push_back(anim_timed_event{t, str_shared("timed")});
        timed.clear();
        params_seen = ctx.params;
        return !fail_advance;
    }
    bool update(void**, uint32_t, uint32_t, const anim_context& ctx, uint32_t*) override {
        ++updates;
        if (ctx.motion_events)
            for (const anim_motion_event& e : motion_events)
                ctx.motion_events->push_back(e);
        motion_events.clear();
        return !fail_update;
    }
    bool extract_root_motion(void*, const anim_context&, bool& valid, pose_triple& out, move_ideal*,
                             bool& absolute, pose_triple& cycle_motion, float& cycle) override {
        // The call itself always succeeds; whether there was movement is told only through
        // `valid`. The cycle values are given either way.
        valid = moves;
        out = delta;
        absolute = absolute_motion;
        cycle_motion = cycle_pose;
        cycle = cycle_len;
        return true;
    }
    bool root_transform(void*, const anim_context&, pose_triple& out, float amount) override {
        ++root_queries;
        out = pose_triple{};
        // The x of the answer is the amount asked for, so a test can tell a value worked out by
        // the graph from a stored cycle.
        out.translation.x = amount;
        return true;
    }
    bool evaluate_pose(void*, const anim_bone_mask& mask, const anim_context&,
                       pose_program& program) override {
        ++recordings;
        // A refused sample ends the recording as a failure, and zero samples mean there is no pose
        // at all.
        for (int i = 0; i < samples; ++i)
            if (!program.record_sample(mask, pose_motion, 0.0f, 0)) return false;
        return samples > 0;
    }
    uint32_t query_target(void*, const anim_target_record&, const anim_target_record& owner, uint32_t,
                          uint32_t& h, uint32_t, const anim_context&) override {
        target_owner = owner;
        // The answer is 7 only for a nonzero horizon, so a 0 in the tests means the animator gave
        // up before asking or had no horizon to give.
        return h != 0 ? 7u : 0u;
    }

    std::vector<std::pair<uint32_t, uint32_t>> steps;
    uint32_t stop_after = 0;
    int unsettle = 0;
    bool fail_advance = false, fail_update = false;
    std::vector<uint32_t> timed;
    std::vector<anim_motion_event> motion_events;
    bool moves = false, absolute_motion = false;
    pose_triple delta, cycle_pose;
    float cycle_len = 0.0f;
    int root_queries = 0, updates = 0, recordings = 0, samples = 0;
    const ::motion* pose_motion = nullptr;
    const param_values* params_seen = nullptr;
    anim_target_record target_owner;
};

struct named_log final : anim_step_listener {
    std::vector<uint32_t> timed;
    std::vector<std::string> names;
    void on_timed_event(const anim_timed_event& e) override { timed.push_back(e.time); }
    void on_fired_name(const str_shared& n) override { names.push_back(n.c_str() ? n.c_str() : ""); }
    void on_motion_name(const str_shared& n, uint32_t v) override {
        motion_names.push_back(std::string(n.c_str() ? n.c_str() : "") + ":" + std::to_string(v));
    }
    std::vector<std::string> motion_names;
};

struct motion_log final : motion_event_receiver {
    std::vector<std::pair<uint32_t, uint32_t>> got;
    void on_motion_event(uint32_t e, uint32_t a) override { got.push_back({e, a}); }
};

// Only paused_by_command matters here; the other answers are neutral.
struct paused_console final : console_services {
    void push_receiver(input_receiver*, uint32_t) override {}
    void remove_receiver(input_receiver*) override {}
    void enable_rumble() override {}
    void disable_rumble() override {}
    bool paused_by_command() override { return true; }
    bool level_exists() override { return true; }
    void loading_key() override {}
    bool clipboard_text(char*, size_t) override { return false; }
    uint32_t now_ms() override { return 0; }
    bool benchmark() override { return false; }
    float screen_height() override { return 480.0f; }
};

// The arm sits 1 along x from the root, so a rotation of the arm leaves its position at x = 1.
ref_ptr<skeleton> two_bones() {
    ref_ptr<skeleton> s(new skeleton);
    s->add_bone("root", bone_none, {0, 0, 0, 1}, {0, 0, 0, 0});
    s->add_bone("arm", 0, {0, 0, 0, 1}, {1, 0, 0, 0});
    s->add_param("move_speed", 0, 3, 0);
    s->add_param("move_yaw", -180, 180, 360);
    return s;
}

class animator : public ::testing::Test {
  protected:
    void SetUp() override {
        inst.set_services(&svc);
        // Services go in before the animator is made, and activation comes last: an inactive
        // animator refuses its updates.
        g = inst.create_graph_animator(&root);
        ASSERT_NE(g, nullptr);
        g->set_listeners(&motions, &names);
        g->activate();
    }
    void TearDown() override {
        // Members are destroyed in reverse order, so the listeners go before the instance. The
        // controllers are released here while the root, services and listeners are all still
        // alive, and only then does the root drop its links.
        inst.release_controllers(false);
        root.release_links();
    }
    // The clock to t, then one update.
    bool step_to(uint32_t t) {
        // The clock and the argument are kept equal, so the update time and the time read through
        // the services agree.
        svc.now = t;
        return g->update_tracks(t);
    }

    ref_ptr<skeleton> skel = two_bones();
    owner_services svc;
    scripted_root root;
    skeleton_instance inst{skel.get()};
    graph_animator* g = nullptr;
    named_log names;
    motion_log motions;
};

pose_triple moved_by(float x) {
    pose_triple p;
    p.translation.x = x;
    return p;
}

} // namespace

TEST_F(animator, theInstanceReplacesTheSimpleSkeletonAndStartsAtTheLastFrame) {
    EXPECT_EQ(inst.as_graph_animator(), g);
    EXPECT_EQ(inst.simple(), nullptr);
    EXPECT_EQ(inst.create_simple_skeleton(), nullptr) << "a graph-driven model plays no motions by name";
    EXPECT_TRUE(g->is_active());
    EXPECT_FALSE(g->has_instance()) << "made by the first synchronising operation";
    // With no earlier update the step is one frame long: 10000 - 33 = 9967 to 10000.
    ASSERT_TRUE(step_to(10000));
    EXPECT_TRUE(g->has_instance());
    ASSERT_FALSE(root.steps.empty());
    EXPECT_EQ(root.steps[0], std::make_pair(10000u - 33u, 10000u)) << "now minus the last frame";
    // Without values of its own the graph gets one float 0 per skeleton parameter.
    EXPECT_EQ(g->param_values_ptr(), nullptr);
    g->reset();
    EXPECT_FALSE(g->is_active());
    EXPECT_FALSE(g->has_instance());
    EXPECT_FALSE(step_to(10100));
}

TEST_F(animator, updatesReplayAtMostTheLast1100MsAndSettleInBoundedPasses) {
    ASSERT_TRUE(step_to(10000));
    // After a gap of 5000 ms the step starts at 15000 - 1100 = 13900 and the older time is
    // skipped. A gap of exactly 1100 is replayed whole.
    struct row {
        uint32_t gap;
        uint32_t first_from;
    } rows[] = {{5000, 15000 - 1100}, {1100, 15000}};
    uint32_t at = 10000;
    for (const row& r : rows) {
        root.steps.clear();
        at += r.gap;
        ASSERT_TRUE(step_to(at)) << r.gap;
        ASSERT_EQ(root.steps.size(), 1u) << r.gap;
        EXPECT_EQ(root.steps[0].first, r.gap == 5000 ? at - 1100 : at - r.gap) << r.gap;
        EXPECT_EQ(root.steps[0].second, at);
    }
    // Twice in one millisecond: zero-length steps until settled, nothing advances.
    root.steps.clear();
    // Two unsettled passes are followed by one that settles, hence three steps.
    root.unsettle = 2;
    ASSERT_TRUE(step_to(at));
    EXPECT_EQ(root.steps.size(), 3u);
    for (const auto& s : root.steps)
        EXPECT_EQ(s.first, s.second);
    root.steps.clear();
    root.unsettle = 1000;
    ASSERT_TRUE(step_to(at));
    EXPECT_EQ(root.steps.size(), 16u) << "a graph that never settles gets 16 passes";
    // A graph that stops its steps early is stepped on from where it stopped.
    root.unsettle = 0;
    root.steps.clear();
    // Each pass covers at most 40 ms: 0 to 40, 40 to 80, then the last 20, which is short enough
    // to end the update.
    root.stop_after = 40;
    ASSERT_TRUE(step_to(at + 100));
    EXPECT_EQ(root.steps, (std::vector<std::pair<uint32_t, uint32_t>>{
                              {at, at + 100}, {at + 40, at + 100}, {at + 80, at + 100}}));
    EXPECT_EQ(g->last_track_time(), at + 100);
}

TEST_F(animator, stepMotionsChainWithinAnUpdateAndAnAbsoluteOneReplaces) {
    ASSERT_TRUE(step_to(10000));
    root.moves = true;
    root.delta = moved_by(1.0f);
    // 100 ms at 50 ms a pass makes two passes, each giving x = 1.
    root.stop_after = 50;
    ASSERT_TRUE(step_to(10100));
    pose_triple out;
    move_ideal ideal;
    // The odd start value shows that the call writes the flag even when it is 0.
    uint32_t absolute = 9;
    EXPECT_TRUE(g->get_step_motion(out, ideal, absolute));
    EXPECT_FLOAT_EQ(out.translation.x, 2.0f) << "two steps chained";
    EXPECT_EQ(absolute, 0u);
    // Two passes of 5 must give 5 and not 10: the second replaces the first as well as anything
    // before it.
    root.absolute_motion = true;
    root.delta = moved_by(5.0f);
    ASSERT_TRUE(step_to(10200));
    EXPECT_TRUE(g->get_step_motion(out, ideal, absolute));
    EXPECT_FLOAT_EQ(out.translation.x, 5.0f) << "an absolute step replaces";
    EXPECT_EQ(absolute, 1u);
    g->consume_step_motion();
    EXPECT_FALSE(g->movement_valid());
    // The next update starts from the empty motion, consumed or not.
    root.moves = false;
    ASSERT_TRUE(step_to(10250));
    EXPECT_FALSE(g->get_step_motion(out, ideal, absolute));
    EXPECT_FLOAT_EQ(out.translation.x, 0.0f);
    // A failing pass leaves no movement.
    root.moves = true;
    // The root still reports movement, so a valid motion after this update could only come from
    // ignoring the failure.
    root.fail_update = true;
    EXPECT_FALSE(step_to(10300));
    EXPECT_FALSE(g->movement_valid());
}

TEST_F(animator, advancesToAGivenTimeStartNoEarlierThanTheLastTrackTime) {
    ASSERT_TRUE(step_to(10000));
    root.steps.clear();
    // `end` is read as the wanted end and written back as the one reached. The start 9000 is
    // raised to the last track time, 10000, so no time is played twice.
    uint32_t end = 10200;
    EXPECT_TRUE(g->update_tracks_to(9000, end));
    ASSERT_EQ(root.steps.size(), 1u);
    EXPECT_EQ(root.steps[0], std::make_pair(10000u, 10200u));
    EXPECT_EQ(g->last_track_time(), 10200u);
    // An end not after the last time: nothing runs, the step motion is reset, success.
    root.moves = true;
    root.delta = moved_by(1.0f);
    ASSERT_TRUE(step_to(10300));
    ASSERT_TRUE(g->movement_valid());
    root.steps.clear();
    // 10250 lies before the last track time, 10300, so there is nothing to play. The motion of the
    // previous update is dropped all the same, or it would be applied twice.
    end = 10250;
    EXPECT_TRUE(g->update_tracks_to(10100, end));
    EXPECT_TRUE(root.steps.empty());
    EXPECT_FALSE(g->movement_valid());
    EXPECT_EQ(g->last_track_time(), 10300u);
    // The graph may stop early: the reached end is the new last time.
    root.stop_after = 30;
    end = 10400;
    EXPECT_TRUE(g->update_tracks_to(10300, end));
    EXPECT_EQ(end, 10330u);
    EXPECT_EQ(g->last_track_time(), 10330u);
}

TEST_F(animator, eventsReachTheListenersOnceAndOnlyWithinTheStep) {
    ASSERT_TRUE(step_to(10000));
    // The step ends at 10100. An event exactly on the end belongs to it, while 10101 does not.
    root.timed = {10050, 10100, 10101};
    auto event = [](uint32_t value, const char* name, float t, float motion_id) {
        anim_motion_event e;
        e.value = value;
        e.name = str_shared(name);
        // In an event, f[2] is the time and f[4] the motion id that the receiver gets as its
        // second argument.
        e.f[2] = t;
        e.f[4] = motion_id;
        return e;
    };
    // The events are given out of order on purpose. Value 3 is the near repeat of value 2, 0.5005
    // against 0.5, and is the one left out; value 4 has the same name but a time far enough away.
    root.motion_events = {event(2, "step", 0.5f, 4), event(1, "land", 0.2f, 4), event(3, "step", 0.5005f, 4),
                          event(4, "step", 0.9f, 4)};
    ASSERT_TRUE(step_to(10100));
    EXPECT_EQ(names.timed, (std::vector<uint32_t>{10050, 10100})) << "one after the step's end is not told";
    // Ordered by name and time; the two "step" events 0.0005 s apart are told once.
    ASSERT_EQ(motions.got.size(), 3u);
    std::vector<uint32_t> values;
    for (const auto& m : motions.got) {
        values.push_back(m.first);
        EXPECT_EQ(m.second, 4u) << "with the motion id";
    }
    // Sorting keeps the check free of the order in which names compare.
    std::sort(values.begin(), values.end());
    EXPECT_EQ(values, (std::vector<uint32_t>{1, 2, 4}));
    // The named listener hears the same events by name, with their values.
    std::vector<std::string> by_name = names.motion_names;
    std::sort(by_name.begin(), by_name.end());
    EXPECT_EQ(by_name, (std::vector<std::string>{"land:1", "step:2", "step:4"}));
    // Without a motion listener no timed event is collected at all.
    g->set_listeners(nullptr, &names);
    names.timed.clear();
    root.timed = {10150};
    ASSERT_TRUE(step_to(10200));
    EXPECT_TRUE(names.timed.empty());
}

TEST_F(animator, theConsolePauseHoldsTheAnimatorWhereItIs) {
    ASSERT_TRUE(step_to(10000));
    root.steps.clear();
    paused_console pc;
    console* c = console::instance();
    // The console is shared by the whole process and pc is a local, so the former services are put
    // back right after the one call, before any check.
    console_services* before = c->services();
    c->set_services(&pc);
    const bool ok = step_to(10500);
    c->set_services(before);
    // A paused update is a success with no steps, and the last time stays, so the paused span is
    // still to be played later.
    EXPECT_TRUE(ok);
    EXPECT_TRUE(root.steps.empty());
    EXPECT_EQ(g->last_track_time(), 10000u);
}

TEST_F(animator, rootMotionForAFractionUsesTheStoredCycleAtItsEnds) {
    ASSERT_TRUE(step_to(10000));
    root.cycle_pose = moved_by(3.0f);
    root.cycle_len = 1.2f;
    ASSERT_TRUE(step_to(10050));
    EXPECT_FLOAT_EQ(g->cycle_length(), 1.2f);
    struct row {
        float fraction;
        float x;
        int asked;
    } rows[] = {{0.0f, 0.0f, 0}, {1.0f, 3.0f, 0}, {1.0009f, 3.0f, 0}, {0.9991f, 3.0f, 0}, {0.5f, 0.5f, 1}};
    for (const row& r : rows) {
        root.root_queries = 0;
        // The output starts at 99 so that a call leaving it untouched would be noticed, above all
        // for fraction 0.
        pose_triple out = moved_by(99.0f);
        EXPECT_TRUE(g->root_motion_for(out, r.fraction)) << r.fraction;
        EXPECT_FLOAT_EQ(out.translation.x, r.x) << r.fraction;
        EXPECT_EQ(root.root_queries, r.asked) << r.fraction;
    }
    // The entities' request view reads the same cycle.
    anim_request_view* view = g;
    EXPECT_FLOAT_EQ(view->motion_duration(), 1.2f);
    vec3f moved{0, 0, 0};
    EXPECT_TRUE(view->motion_displacement(moved));
    EXPECT_FLOAT_EQ(moved.x, 3.0f);
    matrix m;
    EXPECT_TRUE(view->motion_transform(m));
    EXPECT_FLOAT_EQ(m.m[3][0], 3.0f);
    // Without a cycle length the graph answers for 1 too.
    root.cycle_len = 0.0f;
    ASSERT_TRUE(step_to(10100));
    root.root_queries = 0;
    pose_triple out;
    EXPECT_TRUE(g->root_motion_for(out, 1.0f));
    EXPECT_EQ(root.root_queries, 1);
}

TEST_F(animator, theTargetQueryLooksTenSecondsPastTheLastUpdateAndNeedsTheMap) {
    ASSERT_TRUE(step_to(10000));
    // The horizon counts from the last update, 10000, not from the clock, 12000: 10000 + 10000 =
    // 20000.
    svc.now = 12000;
    uint32_t horizon = 0;
    EXPECT_EQ(g->query_target(pose_triple{}, {1, 2, 3}, &horizon), 7u);
    EXPECT_EQ(horizon, 20000u);
    EXPECT_EQ(root.target_owner.map_x, 3u);
    EXPECT_EQ(root.target_owner.cell, 12);
    // Now the last update plus ten seconds, 20000, is already past, so the clock's own time is
    // used.
    svc.now = 25000;
    g->query_target(pose_triple{}, {1, 2, 3}, &horizon);
    EXPECT_EQ(horizon, 25000u) << "never into the past";
    // Off the map the horizon would still be nonzero and the root would answer 7, so the 0 comes
    // from the missing map cell.
    svc.on_map = false;
    EXPECT_EQ(g->query_target(pose_triple{}, {1, 2, 3}, &horizon), 0u);
}

TEST_F(animator, savedStatesComeBackActiveOrInactiveWithTheirRootMotion) {
    ASSERT_TRUE(step_to(10000));
    root.moves = true;
    root.absolute_motion = true;
    root.delta = moved_by(2.5f);
    root.cycle_pose = moved_by(4.0f);
    root.cycle_len = 0.8f;
    ASSERT_TRUE(step_to(10100));
    for (const uint8_t flags : {uint8_t(archive_stream::flag_unsized),
                                uint8_t(archive_stream::flag_unsized | archive_stream::flag_keyed)}) {
        // Saved 50 ms after its last update, loaded later: the age is kept.
        const uint32_t last = g->last_track_time();
        svc.now = last + 50;
        const std::vector<uint8_t> saved =
            test_support::archive_bytes(flags, [&](archive_stream& w) { g->save_state(w); });
        // The reset takes away the instance and the times, so what is read afterwards must come
        // from the archive.
        g->reset();
        svc.now = last + 300;
        ref_ptr<archive_stream> r = test_support::archive_reader(saved);
        ASSERT_TRUE(r && g->load_state(*r, 30));
        EXPECT_EQ(r->bytes_left(0), 0u);
        EXPECT_TRUE(g->active_flag());
        EXPECT_TRUE(g->has_instance());
        EXPECT_EQ(g->last_track_time(), last + 250) << "relative to the clock";
        pose_triple out;
        move_ideal ideal;
        uint32_t absolute = 0;
        EXPECT_TRUE(g->get_step_motion(out, ideal, absolute));
        EXPECT_FLOAT_EQ(out.translation.x, 2.5f);
        EXPECT_EQ(absolute, 1u);
        EXPECT_FLOAT_EQ(g->cycle_length(), 0.8f);
        EXPECT_FLOAT_EQ(g->cycle_motion().translation.x, 4.0f);
        // Saving again gives the same bytes.
        svc.now = g->last_track_time() + 50;
        EXPECT_EQ(test_support::archive_bytes(flags, [&](archive_stream& w) { g->save_state(w); }), saved);
    }
    // Saved inactive: it loads inactive, with the root motion fields it was saved with.
    g->deactivate();
    const std::vector<uint8_t> idle = test_support::archive_bytes(
        uint8_t(archive_stream::flag_unsized), [&](archive_stream& w) { g->save_state(w); });
    graph_animator* other = inst.create_graph_animator(&root);
    // step_to goes through g, so it has to point to the new animator.
    g = other;
    other->activate();
    // The root still moves and still has a cycle of 0.8, so this animator holds a valid motion
    // before the load. The zeros checked below show that loading replaces those fields instead of
    // keeping them.
    ASSERT_TRUE(step_to(10500));
    ASSERT_TRUE(other->movement_valid());
    ref_ptr<archive_stream> r = test_support::archive_reader(idle);
    ASSERT_TRUE(r && other->load_state(*r, 30));
    EXPECT_FALSE(other->is_active());
    EXPECT_FALSE(other->has_instance());
    EXPECT_FALSE(other->movement_valid());
    EXPECT_FLOAT_EQ(other->cycle_length(), 0.0f);
    // A damaged state is refused without an instance left behind.
    std::vector<uint8_t> cut(idle.begin(), idle.begin() + long(idle.size() / 2));
    ref_ptr<archive_stream> bad = test_support::archive_reader(cut);
    bad->mute_failures();
    EXPECT_FALSE(other->load_state(*bad, 30));
    EXPECT_FALSE(other->has_instance());
}

TEST_F(animator, thePoseIsRecordedOncePerStepAndPosesTheBones) {
    pose_fixture::motions ms;
    // Only bone 1 is animated: a quarter turn about z at its usual place 1 along x.
    root.pose_motion = ms.make(2, 10, 0, {{1, about(90, 0, 0, 1), {1, 0, 0, 0}}});
    root.samples = 1;
    ASSERT_TRUE(step_to(10000));
    // The second call finds no new step and reuses the recorded program.
    g->update_pose();
    g->update_pose();
    EXPECT_EQ(root.recordings, 1) << "reused until the next step";
    EXPECT_EQ(g->output_count(), 2u);
    // The arm turned a quarter about z: its x axis is the model's y.
    const matrix& arm = inst.bone_matrix(1);
    // The size alone is compared, as the turn's direction does not matter here. The position must
    // stay at x = 1.
    EXPECT_NEAR(std::fabs(arm.m[0][1]), 1.0f, 1e-5f);
    EXPECT_NEAR(arm.m[3][0], 1.0f, 1e-5f);
    ASSERT_TRUE(step_to(10050));
    g->update_pose();
    EXPECT_EQ(root.recordings, 2);
    // A recording past its bounds leaves the bind pose and is told once.
    test_support::log_recorder log;
    // 600 samples are more than a program takes, so the recording is refused in both of the
    // following steps, yet only one line may be logged.
    root.samples = 600;
    for (uint32_t t : {10100u, 10150u}) {
        ASSERT_TRUE(step_to(t));
        g->update_pose();
    }
    size_t told = 0;
    for (const std::string& l : log.lines())
        told += l.find("!A pose program of") != std::string::npos;
    EXPECT_EQ(told, 1u);
    // In the bind pose the arm's x axis is (1, 0, 0). Had the turned pose been left over, this
    // entry would be about 0.
    EXPECT_NEAR(inst.bone_matrix(1).m[0][0], 1.0f, 1e-6f) << "the bind pose";
}

TEST(param_values, resizesWithADefaultAndClearsBackToTheInlineValues) {
    param_values v;
    vs_value zero;
    zero.set_fp32(0.0f);
    ASSERT_TRUE(v.resize(3, zero));
    // A string is used because it must survive the move out of the inline values into allocated
    // storage, which a plain byte value would test less strictly.
    v[0].set_string(str_shared("keep"));
    // Ten is above the eight inline places, so the values move to storage of exactly ten. The new
    // places 3 to 9 take the default.
    ASSERT_TRUE(v.resize(10, zero));
    EXPECT_FALSE(v.is_inline());
    EXPECT_EQ(v.capacity(), 10u);
    EXPECT_STREQ(v[0].string()->c_str(), "keep");
    for (uint32_t i = 3; i < 10; ++i) {
        EXPECT_EQ(v[i].type, vs_value::type_fp32) << i;
        EXPECT_EQ(v[i].as_fp32(), 0.0f) << i;
    }
    ASSERT_TRUE(v.resize(2, zero));
    EXPECT_EQ(v.size(), 2u);
    EXPECT_EQ(v.capacity(), 10u) << "shrinking keeps the storage";
    // The refused size leaves count and values as they were, so a caller may go on with the old
    // contents.
    EXPECT_FALSE(v.resize(70000, zero));
    EXPECT_EQ(v.size(), 2u);
    EXPECT_STREQ(v[0].string()->c_str(), "keep");
    v.clear();
    EXPECT_EQ(v.size(), 0u);
    // Eight is the inline capacity: clear gives up the larger storage, unlike resizing to a
    // smaller count.
    EXPECT_EQ(v.capacity(), 8u);
    EXPECT_TRUE(v.is_inline());
}

namespace {

// root -> thigh (1 up) -> shin (0.5 down) -> foot (0.5 down), the leg one chain with its knee to +z;
// the graph bends the knee a little.
class ik_animator : public ::testing::Test {
  protected:
    void SetUp() override {
        // At rest the thigh is at height 1, the shin at 0.5 and the foot at 0, a leg of length 1
        // straight down.
        skel->add_bone("root", bone_none, {0, 0, 0, 1}, {0, 0, 0, 0});
        skel->add_bone("thigh", 0, {0, 0, 0, 1}, {0, 1, 0, 0});
        skel->add_bone("shin", 1, {0, 0, 0, 1}, {0, -0.5f, 0, 0});
        skel->add_bone("foot", 2, {0, 0, 0, 1}, {0, -0.5f, 0, 0});
        skeleton::ik_chain c;
        c.name = str_shared("leg");
        // The chain lists its bones from the top down: thigh, shin, foot.
        c.b0 = 1, c.b1 = 2, c.b2 = 3;
        c.knee_dir = {0, 0, 1, 0};
        ASSERT_TRUE(skel->add_ik_chain(c));
        inst = std::make_unique<skeleton_instance>(skel.get());
        inst->set_services(&svc);
        g = inst->create_graph_animator(&root);
        ASSERT_NE(g, nullptr);
        g->activate();
        // The shin is turned by 30 degrees, so the leg is never quite straight. One sample per
        // recording is enough for the pose.
        root.pose_motion = ms.make(4, 10, 0, {{2, about(30, 1, 0, 0), {0, -0.5f, 0, 0}}});
        root.samples = 1;
        svc.now = 10000;
        // This is the only track update. The tests then call update_pose again and again: the
        // recorded pose is reused while IK runs anew with the requests of the moment.
        ASSERT_TRUE(g->update_tracks(10000));
    }
    void TearDown() override {
        inst->release_controllers(false);
        root.release_links();
    }
    ik_request toward(vec3f at, float weight) const {
        ik_request r;
        r.chain = 0;
        r.slot = 0;
        r.kind = ik_kind_relative;
        r.weight = weight;
        r.position = {at.x, at.y, at.z, 1};
        return r;
    }
    vec3f foot() const {
        // The translation is the fourth row of the matrix.
        const matrix& m = inst->bone_matrix(3);
        return {m.m[3][0], m.m[3][1], m.m[3][2]};
    }

    ref_ptr<skeleton> skel{new skeleton};
    owner_services svc;
    scripted_root root;
    pose_fixture::motions ms;
    std::unique_ptr<skeleton_instance> inst;
    graph_animator* g = nullptr;
};

} // namespace

TEST_F(ik_animator, aRequestBendsItsChainBeforeThePoseBecomesMatrices) {
    // The target is about 0.76 from the thigh at (0, 1, 0), within the leg's length of 1, so the
    // solve can really reach it.
    const vec3f target{0.0f, 0.3f, 0.3f};
    struct row {
        const char* what;
        bool enabled;
        std::vector<ik_request> requests;
        bool reached;
        std::vector<uint32_t> active;
    } rows[] = {
        {"IK off for the owner", false, {toward(target, 1.0f)}, false, {0}},
        {"no requests", true, {}, false, {0}},
        {"a relative request", true, {toward(target, 1.0f)}, true, {0, 1}},
        {"a request too light", true, {toward(target, 0.0009f)}, false, {0}},
        {"a ground request is not the solve's",
         true,
         {[&] {
             ik_request r = toward(target, 1.0f);
             r.kind = ik_kind_ground;
             return r;
         }()},
         false,
         {0}},
    };
    for (const row& r : rows) {
        svc.ik = r.enabled;
        svc.ik_active.clear();
        svc.ik_errors.clear();
        // Requests stay in the list from one update to the next, so each case clears it first.
        g->ik_requests().clear();
        for (const ik_request& q : r.requests)
            g->ik_requests().push_back(q);
        g->update_pose();
        const vec3f at = foot();
        EXPECT_EQ(length(at - target) < 1e-3f, r.reached) << r.what;
        // The owner is told 0 at every update and then 1 only if a chain was solved, which gives
        // {0, 1} in the one successful case.
        EXPECT_EQ(svc.ik_active, r.active) << r.what;
        EXPECT_EQ(g->ik_chain_states().size(), r.reached ? 1u : 0u) << r.what;
        if (r.reached) {
            ASSERT_EQ(svc.ik_errors.size(), 2u);
            EXPECT_GT(svc.ik_errors[0], 0.1f) << "the foot's distance from the target before";
            EXPECT_EQ(svc.ik_errors[1], 1.0f);
            // The knee bends toward +z.
            EXPECT_GT(inst->bone_matrix(2).m[3][2], 0.0f);
        }
    }
}

TEST_F(ik_animator, aGroundRequestLevelsTheFootOntoTheFloorBelowIt) {
    // The foot point hangs 0.1 below the end bone; the animated pose puts it just below the owner.
    auto on_ground = [&] {
        ik_request r;
        r.chain = 0;
        r.slot = 0;
        r.kind = ik_kind_ground;
        r.weight = 1.0f;
        r.position = {0, -0.1f, 0, 1};
        r.probe_height = 1.125f;
        return r;
    };
    auto sole = [&] { return transform_point({0, -0.1f, 0}, inst->bone_matrix(3)).y; };
    svc.ik = true;
    svc.ground = true;
    g->update_pose();
    // With no request the foot is left to the animation, which gives the height to compare with:
    // 0.5 - 0.6 * cos 30 degrees, about -0.02.
    g->ik_requests().clear();
    g->update_pose();
    const float animated = sole();
    struct row {
        const char* what;
        bool floor;
        float floor_y, owner_y;
        float sole_at; // NaN: stays as animated
        std::vector<float> feet;
    } rows[] = {
        {"a floor 0.05 below the owner", true, -0.05f, 0.0f, -0.05f, {-0.05f, -0.05f}},
        {"a floor 0.1 above the owner", true, 0.1f, 0.0f, 0.1f, {0.1f, 0.1f}},
        {"the owner raised with its floor", true, 1.0f, 1.0f, 1.0f, {1.0f, 1.0f}},
        {"no floor within the probe: cancelled", false, 0.0f, 0.0f, NAN, {}},
    };
    for (const row& r : rows) {
        // Each case starts without history, so the first update takes the ground outright.
        g->ik_requests().clear();
        // An update without requests makes the animator forget the chain's state, which would
        // otherwise smooth the new height with the last case's.
        g->update_pose();
        svc.feet.clear();
        svc.normals.clear();
        svc.rays.clear();
        svc.floor = r.floor;
        svc.floor_y = r.floor_y;
        svc.world = matrix::identity();
        // Raising the owner moves the model in the world, so rays and reported heights shift by
        // owner_y while the model-space foot does not.
        svc.world.m[3][1] = r.owner_y;
        g->ik_requests().push_back(on_ground());
        g->update_pose();
        if (std::isnan(r.sole_at)) {
            EXPECT_NEAR(sole(), animated, 1e-4f) << r.what;
            EXPECT_TRUE(g->ik_chain_states().empty()) << r.what;
        } else {
            // Model space: the owner's height is taken off.
            EXPECT_NEAR(sole(), r.sole_at - r.owner_y + std::fmax(0.0f, animated), 2e-3f) << r.what;
            EXPECT_EQ(g->ik_chain_states().size(), 1u) << r.what;
        }
        ASSERT_EQ(svc.feet.size(), r.feet.size()) << r.what;
        for (size_t i = 0; i < r.feet.size(); ++i)
            EXPECT_NEAR(svc.feet[i], r.feet[i], 1e-6f) << r.what;
        ASSERT_EQ(svc.rays.size(), 2u) << r.what;
        // The ray runs from the probe height above the owner to the same distance below it, 2 *
        // 1.125 = 2.25 in all. One is cast even where there is no floor.
        EXPECT_NEAR(svc.rays[0].y, r.owner_y + 1.125f, 1e-5f) << "the ray starts above the owner: " << r.what;
        EXPECT_NEAR(svc.rays[1].y, -2.25f, 1e-5f) << r.what;
        if (!r.feet.empty()) {
            ASSERT_EQ(svc.normals.size(), 1u);
            EXPECT_EQ(svc.normals[0].y, 1.0f) << "one foot: an upright normal";
        }
    }
    // Without the ground enabled the feet still find the floor, but no slope is asked for: the
    // owner hears an upright one.
    svc.ground = false;
    svc.floor = true;
    svc.rays.clear();
    svc.normals.clear();
    g->update_pose();
    EXPECT_EQ(svc.rays.size(), 2u);
    EXPECT_EQ(g->ik_chain_states().size(), 1u);
    ASSERT_EQ(svc.normals.size(), 1u);
    EXPECT_EQ(svc.normals[0].y, 1.0f);
}

TEST_F(ik_animator, aStandingFootIsPlantedUnlessTheGameHostsANetworkGame) {
    svc.ik = true;
    svc.ground = true;
    ik_request r;
    r.chain = 0;
    r.slot = 0;
    r.kind = ik_kind_ground;
    r.weight = 1.0f;
    r.lock = 1.0f;
    r.position = {0, -0.1f, 0, 1};
    r.probe_height = 1.125f;
    for (const bool host : {false, true}) {
        // The lock asked for is the same in both rounds; only the host flag differs, and it alone
        // must keep the foot from being planted.
        svc.host = host;
        g->ik_requests().clear();
        // The empty update drops the state left by the first round, so a foot planted there cannot
        // carry over.
        g->update_pose();
        g->ik_requests().push_back(r);
        // The first update asks for the lock and the solve starts it; the next one holds it.
        for (int i = 0; i < 2; ++i) {
            svc.now += 33;
            g->update_pose();
        }
        EXPECT_EQ(g->planted_feet(), host ? 0u : 1u) << (host ? "hosting" : "alone");
    }
}

TEST_F(ik_animator, aStepUnderTheFootIsTakenOverSeveralUpdates) {
    svc.ik = true;
    svc.ground = true;
    ik_request r;
    r.chain = 0;
    r.slot = 0;
    r.kind = ik_kind_ground;
    r.weight = 1.0f;
    r.position = {0, -0.1f, 0, 1};
    r.probe_height = 1.125f;
    g->ik_requests().push_back(r);
    // The first update has no earlier height and takes the floor at 0 outright. It gives the
    // smoothing below its starting point.
    g->update_pose();
    auto sole = [&] { return transform_point({0, -0.1f, 0}, inst->bone_matrix(3)).y; };
    ASSERT_NEAR(sole(), 0.0f, 2e-3f);
    svc.step_x = -1e9f; // every probe now lands on the step
    svc.step_height = 0.2f;
    std::vector<float> soles;
    for (int i = 0; i < 3; ++i) {
        g->update_pose();
        soles.push_back(sole());
    }
    // A 0.2 step keeps 80 percent of the previous height, then a smaller one more.
    EXPECT_NEAR(soles[0], 0.2f * 0.2f, 2e-3f);
    EXPECT_GT(soles[1], soles[0]);
    EXPECT_GT(soles[2], soles[1]);
    EXPECT_LT(soles[2], 0.2f);
    // The reported floor is what the probes found, unsmoothed.
    ASSERT_GE(svc.feet.size(), 2u);
    EXPECT_FLOAT_EQ(svc.feet.back(), 0.2f);
}

namespace {

// Builds a constraint with a single lead of full weight. Axis 0 makes the bone follow the lead's
// position and orientation; another axis gives it only a position to aim at.
constrained_bone follower(const skeleton& s, const char* bone, uint8_t axis, const char* lead) {
    constrained_bone r;
    r.bone = str_shared(bone);
    r.axis = axis;
    weighted_bone* p = r.position.bones.emplace_back();
    p->name = str_shared(lead);
    p->weight = 1.0f;
    if (axis == 0) {
        weighted_bone* o = r.orientation.bones.emplace_back();
        o->name = str_shared(lead);
        o->weight = 1.0f;
    }
    // Binding comes after the leads are named, because it looks those names up in the skeleton.
    r.bind(s);
    return r;
}

} // namespace

TEST(graph_animator_passes, followersRunBeforeTheDynamicBonesAndAimedBonesAfter) {
    // c follows a, then b; c is also a dynamic bone, held still (no time passes between the
    // updates); d aims its x at c.
    ref_ptr<skeleton> skel(new skeleton);
    // The bones stand apart on different axes, so each position tells which one c took: a is at
    // (1, 0, 0), b at (0, 1, 0) and d at (0, 0, -1).
    skel->add_bone("root", bone_none, {0, 0, 0, 1}, {0, 0, 0, 0});
    skel->add_bone("a", 0, {0, 0, 0, 1}, {1, 0, 0, 0});
    skel->add_bone("b", 0, {0, 0, 0, 1}, {0, 1, 0, 0});
    skel->add_bone("c", 0, {0, 0, 0, 1}, {0, 0, 1, 0});
    skel->add_bone("d", 0, {0, 0, 0, 1}, {0, 0, -1, 0});
    dynamic_bone dyn;
    dyn.bone = str_shared("c");
    dyn.inertia = 20.0f;
    dyn.damping = 2.0f;
    ASSERT_TRUE(skel->add_dynamic_bone(dyn));
    owner_services svc;
    scripted_root root;
    pose_fixture::motions ms;
    skeleton_instance inst(skel.get());
    inst.set_services(&svc);
    graph_animator* g = inst.create_graph_animator(&root);
    ASSERT_NE(g, nullptr);
    g->activate();
    root.pose_motion = ms.make(5, 10, 0, {{1, {0, 0, 0, 1}, {1, 0, 0, 0}}});
    root.samples = 1;
    svc.now = 10000;
    ASSERT_TRUE(g->update_tracks(10000));
    // Both constraints are in one list, in this order. What separates them is the axis: the
    // follower is run before the dynamic pass and the aim after it.
    ASSERT_TRUE(g->constrained_bones().push_back(follower(*skel, "c", 0, "a")));
    ASSERT_TRUE(g->constrained_bones().push_back(follower(*skel, "d", 1, "c")));
    g->update_pose();
    // Copied, because bone_matrix gives a reference whose contents the next update_pose writes
    // over.
    const matrix first = inst.bone_matrix(3);
    EXPECT_NEAR(first.m[3][0], 1.0f, 1e-5f) << "c starts at a";
    // The clock stays at 10000, so the spring has no time to move. If the follower ran last, c
    // would jump to b at (0, 1, 0).
    g->constrained_bones()[0] = follower(*skel, "c", 0, "b");
    g->update_pose();
    // The dynamic pass ran after the follower: c keeps its spring's place, not b's.
    const matrix& c = inst.bone_matrix(3);
    EXPECT_NEAR(c.m[3][0], 1.0f, 1e-5f);
    EXPECT_NEAR(c.m[3][1], 0.0f, 1e-5f);
    // d aims at where the dynamic pass left c.
    const matrix& d = inst.bone_matrix(4);
    // With c at (1, 0, 0) the direction is (1, 0, 1) before scaling. Had the aim been worked out
    // from the follower's place at b, it would be (0, 1, 1) and the dot product only 0.5.
    const vec3f to{c.m[3][0] - d.m[3][0], c.m[3][1] - d.m[3][1], c.m[3][2] - d.m[3][2]};
    const vec3f x{d.m[0][0], d.m[0][1], d.m[0][2]};
    EXPECT_NEAR(dot(x, to * (1.0f / length(to))), 1.0f, 1e-4f);
    // The same order as in the fixtures: the controllers go while the root and services still
    // exist, then the root's links.
    inst.release_controllers(false);
    root.release_links();
}

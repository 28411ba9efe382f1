// The steps an NPC walks by for its step-planned motor: which step the motor's "move_type" begins
// and the event it tells, each step's root motion at the asked pace, the step's end as the next
// event, a step bent toward its planned landing ending on it, and the model's whole step motions
// telling their own events as the steps play past them.
#include "game/npc/body/npc_step_walk.h"

#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "animation/data/motion.h"
#include "animation/data/motion_writer.h"

namespace {

// A motion whose root moves straight ahead (z) at pace m/s over frames frames.
motion* forward_motion(uint32_t frames, bool looped, float pace) {
    motion_desc d;
    d.bone_count = 1;
    d.frame_count = frames;
    d.flags = looped ? uint16_t(motion_flag_looped | motion_flag_root) : uint16_t(motion_flag_root);
    d.has_root = true;
    d.root_translation.kind = track_float_keys;
    d.root_translation.comps = 3;
    const float length = float(looped ? frames : frames - 1) / 30.0f;
    // Keys every tenth of a second, one past the end, as the content's root paths have them.
    for (int k = 0; float(k) * 0.1f <= length + 0.15f; ++k) {
        const float t = float(k) * 0.1f;
        d.root_translation.times.push_back(t);
        for (float v : {0.0f, 0.0f, pace * t})
            d.root_translation.values.push_back(v);
    }
    u_vector32<uint8_t> bytes;
    EXPECT_TRUE(motion_write(d, bytes, nullptr));
    return motion::load(bytes.data(), bytes.size(), "step test motion");
}

struct heard final : npc_step_walk::listener {
    std::vector<std::string> events;
    npc_step_walk* ends = nullptr; // ended by the event named end_on
    std::string end_on;
    void on_step_event(const char* name) override {
        events.emplace_back(name);
        if (ends && end_on == name) ends->end();
    }
};

// A motion of forward_motion's with events at the given seconds.
motion* with_events(motion* m, std::initializer_list<std::pair<const char*, float>> events) {
    for (const auto& e : events) {
        motion_event me;
        me.name = str_shared(e.first);
        me.time = e.second;
        EXPECT_TRUE(m->events.push_back(me));
    }
    return m;
}

struct step_walk_fixture : ::testing::Test {
    motion* walk = forward_motion(30, true, 1.4f); // 1 s a cycle, 0.7 m a step
    motion* run = forward_motion(30, true, 3.0f);
    motion* stop = forward_motion(13, false, 1.0f); // 0.4 s, 0.4 m
    npc_step_walk w;
    heard ears;
    vec3f at{0.0f, 0.0f, 0.0f};
    float yaw = 0.0f;
    uint32_t now = 10000;

    ~step_walk_fixture() override {
        for (motion* m : {walk, run, stop})
            motion::release(m);
    }
    void begin(bool with_run = false) {
        npc_step_walk::sources s;
        s.walk = walk;
        s.run = with_run ? run : nullptr;
        s.stop_l = s.stop_r = stop;
        w.begin(s, now);
    }
    // One frame of ms as the motor plays it: slices up to each event, each moving the NPC.
    void frame(uint32_t ms, float move_type, float speed) {
        uint32_t from = now;
        now += ms;
        while (from < now) {
            uint32_t when = 0;
            ASSERT_EQ(w.next_event(from, now, when), 1);
            ASSERT_GT(when, from);
            w.play(when - from, move_type, speed, at, yaw, ears);
            apply();
            from = when;
        }
    }
    void apply() {
        root_motion_sample s;
        if (!w.sample(s)) return;
        const float c = std::cos(yaw), sn = std::sin(yaw);
        at = vec3f{at.x + s.translation.x * c + s.translation.z * sn, at.y + s.translation.y,
                   at.z - s.translation.x * sn + s.translation.z * c};
        yaw += s.turn;
    }
};

TEST_F(step_walk_fixture, theMoveTypeChoosesEachStepAndItsEvent) {
    struct step_case {
        float move_type;
        npc_step_walk::kind want;
        const char* event; // "" none
    };
    // From standing a slow start on the left foot, then the feet alternate; any stop or stand type
    // halts a walk, and from a halt the NPC stands until asked to walk again.
    const step_case cases[] = {
        {4.0f, npc_step_walk::start, "idle2walk_l"},
        {0.0f, npc_step_walk::walk, "walk2walk_r"},
        {3.0f, npc_step_walk::walk, "walk2walk_l"},
        {5.0f, npc_step_walk::stop, "walk2idle"},
        {7.0f, npc_step_walk::stand, ""},
        {8.0f, npc_step_walk::stand, ""},
        {1.0f, npc_step_walk::start, "idle2walk_l"},
        {7.0f, npc_step_walk::stop, "walk2idle"},
    };
    begin();
    // The first slice begins a step; each step after begins as the one before ends, by the type
    // the slice that ends it carries.
    for (size_t i = 0; i < std::size(cases); ++i) {
        const step_case& c = cases[i];
        ears.events.clear();
        uint32_t when = 0;
        ASSERT_EQ(w.next_event(now, now + (i == 0 ? 1 : 5000), when), 1);
        w.play(when - now, c.move_type, 1.4f, at, yaw, ears);
        now = when;
        EXPECT_EQ(w.current(), c.want) << i;
        EXPECT_EQ(ears.events.empty() ? std::string() : ears.events.back(), std::string(c.event)) << i;
        EXPECT_LE(ears.events.size(), 1u);
    }
}

TEST_F(step_walk_fixture, aStepCoversItsRootAtTheAskedPace) {
    struct pace_case {
        float speed;
        bool with_run;
        float want_speed, want_length;
    };
    // Half a cycle of the walk a step (about 0.7 m), faster or slower within half to twice the
    // walk's own pace (about 1.4 m/s); above half again its pace the run (3 m/s) takes the steps.
    const pace_case cases[] = {
        {1.4f, false, 1.4f, 0.7f}, {2.8f, false, 2.8f, 0.7f}, {0.35f, false, 0.7f, 0.7f},
        {9.0f, false, 3.0f, 0.7f}, {3.0f, true, 3.0f, 1.5f},  {0.0f, false, 1.4f, 0.7f},
    };
    for (const pace_case& c : cases) {
        at = vec3f{0.0f, 0.0f, 0.0f};
        yaw = 1.5707964f; // facing +x: the steps go along x
        begin(c.with_run);
        frame(20, 0.0f, c.speed);
        const step_record& r = w.record();
        EXPECT_NEAR(r.end_pos.z, c.want_length, 0.2f) << c.speed;
        EXPECT_NEAR(r.end_pos.z / (float(r.duration_ms) * 0.001f), c.want_speed, 0.15f) << c.speed;
        EXPECT_EQ(r.flags, uint32_t(step_record::target_requested));
        EXPECT_EQ(r.stamp, now - 20);
        // Played to its end in uneven frames, the NPC moves the step's length along its facing.
        const uint32_t end = r.stamp + r.duration_ms;
        const float length = r.end_pos.z;
        while (end - now > 17)
            frame(17, 0.0f, c.speed);
        frame(end - now, 0.0f, c.speed);
        EXPECT_NEAR(at.x, length, 0.01f) << c.speed;
        EXPECT_NEAR(at.z, 0.0f, 1e-4f) << c.speed;
    }
}

TEST_F(step_walk_fixture, theNextEventIsTheStepsEndOrTheFramesAndWaitsOutAGap) {
    uint32_t when = 0;
    EXPECT_EQ(w.next_event(now, now + 10, when), -1) << "not walking";
    begin();
    EXPECT_EQ(w.next_event(now, now + 100, when), 1);
    EXPECT_EQ(when, now + 100) << "no step yet: the frame's end";
    frame(100, 0.0f, 1.4f); // a step of about 500 ms begun at the frame's start
    const uint32_t rest = w.record().duration_ms - 100;
    EXPECT_EQ(w.next_event(now, now + 100, when), 1);
    EXPECT_EQ(when, now + 100);
    EXPECT_EQ(w.next_event(now, now + 1000, when), 1);
    EXPECT_EQ(when, now + rest) << "the step's end";
    // Two seconds the motor did not run: the step waits, the same rest of it still to play.
    now += 2000;
    EXPECT_EQ(w.next_event(now, now + 1000, when), 1);
    EXPECT_EQ(when, now + rest);
    w.end();
    EXPECT_EQ(w.next_event(now, now + 10, when), -1);
    // Without a walk with root motion there are no steps.
    npc_step_walk none;
    none.begin(npc_step_walk::sources{}, now);
    EXPECT_FALSE(none.active());
    npc_step_walk still;
    motion* flat = forward_motion(30, true, 0.0f);
    npc_step_walk::sources s;
    s.walk = flat;
    still.begin(s, now);
    EXPECT_FALSE(still.active());
    motion::release(flat);
}

TEST_F(step_walk_fixture, aBentStepEndsOnItsLandingFacingItsTurn) {
    struct bend_case {
        vec3f land;
        float turn;
    };
    const bend_case cases[] = {
        {{0.3f, 0.0f, 0.6f}, 0.5f}, {{-0.2f, 0.0f, 0.9f}, -0.3f}, {{0.0f, 0.0f, 0.7f}, 0.0f}};
    for (const bend_case& c : cases) {
        at = vec3f{0.0f, 0.0f, 0.0f};
        yaw = 0.0f;
        begin();
        frame(30, 0.0f, 1.4f);
        // As the controller does: the motor plans the step, the NPC's walk is told.
        step_record& r = const_cast<step_record&>(w.record());
        r.target_pos = vec4f{c.land.x, c.land.y, c.land.z, 0.0f};
        r.target_rot = vec4f{0.0f, -std::sin(c.turn * 0.5f), 0.0f, std::cos(c.turn * 0.5f)};
        r.flags |= step_record::position_set | step_record::rotation_set;
        w.warp(r);
        const uint32_t stamp = r.stamp;
        while (w.record().stamp == stamp)
            frame(33, 0.0f, 1.4f);
        // The next step has begun from the landing.
        EXPECT_NEAR(w.record().origin.x, c.land.x, 0.03f);
        EXPECT_NEAR(w.record().origin.z, c.land.z, 0.03f);
        EXPECT_EQ(w.landings(), 1u);
        EXPECT_LT(w.worst_landing(), 1e-3f);
        EXPECT_NEAR(yaw, c.turn, 1e-3f);
    }
    // A record that is not the step's, or one without a landing, bends nothing.
    begin();
    frame(30, 0.0f, 1.4f);
    step_record other = w.record();
    other.flags |= step_record::position_set;
    w.warp(other);
    w.warp(w.record());
    const uint32_t stamp = w.record().stamp;
    while (w.record().stamp == stamp)
        frame(33, 0.0f, 1.4f);
    EXPECT_EQ(w.landings(), 0u);
}

struct whole_steps_fixture : step_walk_fixture {
    // Half-second steps; the start and the stop tell that the walk by steps begins and ends.
    motion* start_l =
        with_events(forward_motion(16, false, 0.7f), {{"step_based_start", 0.0f}, {"idle2walk_l", 0.0f}});
    motion* step_l = with_events(forward_motion(16, false, 1.4f), {{"walk2walk_l", 0.0f}});
    motion* step_r = with_events(forward_motion(16, false, 1.4f), {{"walk2walk_r", 0.0f}});
    motion* stop_l =
        with_events(forward_motion(16, false, 0.8f), {{"walk2idle", 0.0f}, {"step_based_stop", 0.3f}});
    // A stop whose only event is a footfall midway: the walk's own stop, told in its stead.
    motion* plain_stop = with_events(forward_motion(13, false, 1.0f), {{"step_r", 0.2f}});

    ~whole_steps_fixture() override {
        for (motion* m : {start_l, step_l, step_r, stop_l, plain_stop})
            motion::release(m);
    }
    void begin_whole(const motion* stop_left, const motion* stop_right) {
        npc_step_walk::sources s;
        s.walk = walk;
        s.start_l = start_l;
        s.step_l = step_l;
        s.step_r = step_r;
        s.stop_l = stop_left;
        s.stop_r = stop_right;
        w.begin(s, now);
    }
    // Plays the current step to its end in frames of 40 ms; the next one begins by move_type.
    void to_next_step(float move_type) {
        const uint32_t stamp = w.record().stamp;
        while (w.active() && w.record().stamp == stamp)
            frame(40, move_type, 1.4f);
    }
};

TEST_F(whole_steps_fixture, wholeStepsTellTheirOwnEventsAsTheyPlayPastThem) {
    begin_whole(plain_stop, stop_l);
    frame(20, 0.0f, 1.4f);
    EXPECT_EQ(w.step_motion(), start_l);
    EXPECT_EQ(ears.events, (std::vector<std::string>{"step_based_start", "idle2walk_l"}));
    // The step's root is the whole motion's, at the walk's rate: 0.7 m/s over half a second, not
    // the walk's half cycle of 0.7 m.
    EXPECT_NEAR(w.record().end_pos.z, 0.35f, 0.05f);
    ears.events.clear();
    to_next_step(0.0f);
    EXPECT_EQ(w.step_motion(), step_r);
    to_next_step(0.0f);
    EXPECT_EQ(w.step_motion(), step_l);
    EXPECT_EQ(ears.events, (std::vector<std::string>{"walk2walk_r", "walk2walk_l"}));
    ears.events.clear();
    // After the left foot's step the halt with the left foot ahead: the plain one, whose footfall
    // is not a movement event; "walk2idle" is told in its stead.
    to_next_step(5.0f);
    EXPECT_EQ(w.current(), npc_step_walk::stop);
    EXPECT_EQ(w.step_motion(), plain_stop);
    to_next_step(7.0f);
    EXPECT_EQ(w.current(), npc_step_walk::stand);
    EXPECT_EQ(ears.events, (std::vector<std::string>{"walk2idle"}));
}

TEST_F(whole_steps_fixture, anEventPastTheStartIsToldOnceItsTimeIsPlayedAndMayEndTheWalk) {
    begin_whole(stop_l, stop_l);
    frame(20, 0.0f, 1.4f);
    to_next_step(5.0f); // the start's end: the stop, on the left's halt
    ASSERT_EQ(w.step_motion(), stop_l);
    ears.events.clear();
    ears.ends = &w;
    ears.end_on = "step_based_stop";
    // 0.3 s into the stop: told in the frame that plays past it, not before.
    frame(200, 7.0f, 1.4f);
    EXPECT_TRUE(ears.events.empty());
    EXPECT_TRUE(w.active());
    uint32_t when = 0;
    ASSERT_EQ(w.next_event(now, now + 200, when), 1);
    w.play(when - now, 7.0f, 1.4f, at, yaw, ears);
    EXPECT_EQ(ears.events, (std::vector<std::string>{"step_based_stop"}));
    // The walk its listener ended moves nothing more.
    EXPECT_FALSE(w.active());
    root_motion_sample sample;
    EXPECT_FALSE(w.sample(sample));
}

} // namespace

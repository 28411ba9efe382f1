// Walking up to a threat: the 15 s from arming, the 3.5 m switch between walking up and looking
// round, the search role and group rule, the paced walk, the timer's phases and its saved state.
#include <gtest/gtest.h>

#include <vector>

#include "ai/scripts/ai_ids.h"
#include "ai/tasks/approach_task.h"
#include "core/archive/archive_io.h"
#include "testing/archive_bytes.h"

namespace approach_task_test {

namespace S = ai_script_ids;
namespace A = ai_part_ids;

// Keeps a copy of each part that the task passes on to the brain. This lets a test see both
// whether a part was handed on at all and what the task changed in it first.
struct fake_brain final : task_brain {
    uint32_t preconds[5] = {}, mem_preconds[5] = {}, mem_flags = 0;
    uint8_t inner = 0;
    std::vector<ai_part> started;
    bool task_start_part(ai_task&, const ai_part& p) override {
        started.push_back(p);
        return true;
    }
    void task_queue_callback(const delegate&) override {}
    void task_run_callbacks() override {}
    uint32_t* task_preconds() override { return preconds; }
    const uint32_t* task_mem_preconds() override { return mem_preconds; }
    uint32_t& task_mem_flags() override { return mem_flags; }
    uint32_t task_now() const override { return 1000; }
    uint8_t& task_inner_state() override { return inner; }
};

// The character stands at the origin and the threat lies on the z axis, so the z a test sets is
// also the distance in metres. Paces are collected in order, and an empty list means that none was
// set.
struct fake_host final : approach_host {
    bool may = true, led = false, threat = true, alone = false, search = false, straight = true;
    uint8_t role = 0;
    float length = 0.0f;
    vec3f at{0.0f, 0.0f, 10.0f};
    // Far enough from 0 that stamps 15 or 20 seconds back stay positive. A timer of 0 means "not
    // armed", so a stamp must not land on it.
    uint32_t now = 100000;
    std::vector<uint8_t> paces;
    bool ap_may_investigate() const override { return may; }
    bool ap_search_led() const override { return led; }
    bool ap_threat(vec3f& out) const override {
        // The position is written even when there is no threat, so the task has to go by the
        // return value and not by the position.
        out = at;
        return threat;
    }
    vec3f ap_position() const override { return vec3f{0.0f, 0.0f, 0.0f}; }
    uint8_t ap_search_role() const override { return role; }
    bool ap_alone() const override { return alone; }
    bool ap_search_wants() override { return search; }
    float ap_path_length() const override { return length; }
    bool ap_path_straight() const override { return straight; }
    void ap_set_movement_type(uint8_t t) override { paces.push_back(t); }
    uint32_t ap_now() const override { return now; }
};

// The brain and the host come first because the list and the task take their addresses when they
// are built. A new rig is not armed; armed() puts the stamp exactly 15000 ms back, the earliest
// age at which the task may take control.
struct rig {
    fake_brain brain;
    fake_host host;
    brain_task_list list{&brain};
    approach_task task{&host};
    rig() { list.add(&task); }
    // Armed 15 s ago.
    void armed() { task.timer = host.now - 15000; }
};

TEST(approach_control, waits15SecondsFromArmingHoweverNearOrFar) {
    for (float z : {1.0f, 10.0f}) {
        rig g;
        g.host.at = vec3f{0.0f, 0.0f, z};
        g.host.alone = true;
        // The first call finds the timer at 0, stamps it with the current time and refuses. Asking
        // is therefore not free of effects: it starts the wait.
        EXPECT_FALSE(g.task.can_activate(false, false)) << z;
        EXPECT_EQ(g.task.timer, g.host.now) << "armed at the first look";
        // 14999 ms is still too early and one more is enough, so the limit itself counts as
        // elapsed.
        g.host.now += 14999;
        EXPECT_FALSE(g.task.can_activate(false, false)) << z;
        g.host.now += 1;
        EXPECT_TRUE(g.task.can_activate(false, false)) << z;
    }
    rig never;
    never.host.may = false;
    EXPECT_FALSE(never.task.can_activate(false, false));
    EXPECT_EQ(never.task.timer, 0u) << "not armed while it may not investigate";
}

// Beyond 3.5 m the role decides: 0 and 11 are refused when others are present, 5 and 13 are not,
// and a search leader is refused even when alone. At 3.5 m, which already counts as near, role and
// company no longer matter: role 0 with others is accepted, unless the search wants to take over.
TEST(approach_control, theRoleTheGroupAndTheSearchDecideByTheThreatsDistance) {
    struct row {
        const char* what;
        float z;
        uint8_t role;
        bool alone, search, led, threat, want;
    } rows[] = {
        {"far, role 0 with others", 10.0f, 0, false, false, false, true, false},
        {"far, role 0 alone", 10.0f, 0, true, false, false, true, true},
        {"far, role 5", 10.0f, 5, false, true, false, true, true},
        {"far, role 11 with others", 10.0f, 11, false, false, false, true, false},
        {"far, role 13 with others", 10.0f, 13, false, false, false, true, true},
        {"far, role 14 alone", 10.0f, 14, true, false, false, true, true},
        {"far, a search leader", 10.0f, 5, true, false, true, true, false},
        {"no threat", 10.0f, 5, true, false, false, false, false},
        {"3.5 m, the search willing", 3.5f, 0, false, true, false, true, false},
        {"3.5 m, no search", 3.5f, 0, false, false, false, true, true},
    };
    for (const row& r : rows) {
        rig g;
        // The wait is already over in each row, so a refusal can come only from the condition the
        // row is about.
        g.armed();
        g.host.at = vec3f{0.0f, 0.0f, r.z};
        g.host.role = r.role;
        g.host.alone = r.alone;
        g.host.search = r.search;
        g.host.led = r.led;
        g.host.threat = r.threat;
        EXPECT_EQ(g.task.can_activate(false, false), r.want) << r.what;
    }
    rig d;
    d.armed();
    // Being alone and armed would be enough to take control, which leaves death as the only reason
    // to refuse.
    d.host.alone = true;
    EXPECT_FALSE(d.task.can_activate(false, true)) << "dead";
}

// The limit belongs to the near side: 3.6 walks up and 3.5 looks round. Without a threat the
// distance is not used, so even 20 m gives the look round.
TEST(approach_script, walksUpBeyond3Point5MetresElseLooksRound) {
    struct row {
        float z;
        bool threat;
        uint8_t script;
    } rows[] = {
        {3.6f, true, S::scr_approach}, {3.5f, true, S::scr_lookaround}, {20.0f, false, S::scr_lookaround}};
    for (const row& r : rows) {
        rig g;
        g.host.at = vec3f{0.0f, 0.0f, r.z};
        g.host.threat = r.threat;
        EXPECT_EQ(g.task.default_script_id(), r.script) << r.z;
    }
}

TEST(approach_parts, thePathEndsThreeMetresOffAndThePaceFollowsThePath) {
    rig g;
    ai_part p;
    p.part = A::part_get_path_to_threat;
    // The incoming value is a u32 of 7. What reaches the brain must be the float 3.0, so the task
    // overwrites both the kind and the number before handing the part on.
    p.data[0].set_u32(7);
    g.task.start_part(p);
    ASSERT_EQ(g.brain.started.size(), 1u);
    EXPECT_EQ(g.brain.started[0].data[0].type, vs_value::type_fp32);
    EXPECT_FLOAT_EQ(g.brain.started[0].data[0].as_fp32(), 3.0f);

    // A straight path of at most 10 m is walked at pace 1; a longer one, or one that is not
    // straight, gets pace 4 even at 9 m. At 3 m or less the part is done at once: nothing is
    // handed to the brain and no pace is set.
    struct row {
        float length;
        bool straight, done;
        int pace; // -1: none set
    } rows[] = {
        {10.5f, true, false, 4}, {9.0f, false, false, 4}, {10.0f, true, false, 1},
        {3.5f, true, false, 1},  {3.0f, true, true, -1},  {0.5f, true, true, -1},
    };
    for (const row& r : rows) {
        rig w;
        w.host.length = r.length;
        w.host.straight = r.straight;
        ai_part m;
        m.part = A::part_move_to_threat_checked;
        w.task.start_part(m);
        EXPECT_EQ(w.task.status() == ai_task::done, r.done) << r.length;
        EXPECT_EQ(w.brain.started.size(), r.done ? 0u : 1u) << "handed on unless near: " << r.length;
        if (r.pace < 0)
            EXPECT_TRUE(w.host.paces.empty()) << r.length;
        else
            EXPECT_EQ(w.host.paces, std::vector<uint8_t>{uint8_t(r.pace)}) << r.length;
    }
}

// Restarting and rewinding act only on an armed timer. Were they to touch one at 0, the wait would
// seem to have begun before the first look.
TEST(approach_timer, restartRewindAndTheSearchHold) {
    rig g;
    g.task.restart_timer();
    g.task.rewind_timer();
    EXPECT_EQ(g.task.timer, 0u) << "unarmed stays so";
    EXPECT_FALSE(g.task.recently_armed());
    // An armed timer of any age goes back to the full wait on a restart: the stamp 20000 ms old
    // becomes the present moment.
    g.task.timer = g.host.now - 20000;
    g.task.restart_timer();
    EXPECT_EQ(g.task.timer, g.host.now);
    EXPECT_TRUE(g.task.recently_armed());
    // Rewinding puts the stamp 10000 ms into the past, so 5000 of the 15000 ms remain, and the
    // timer no longer counts as recently armed.
    g.task.rewind_timer();
    EXPECT_EQ(g.task.timer, g.host.now - 10000);
    EXPECT_FALSE(g.task.recently_armed());
    EXPECT_EQ(approach_task::approach_delay(), 3000u);
}

// Runs the saved-state test once with plain fields and once with keyed ones.
class approach_state : public testing::TestWithParam<uint8_t> {};
INSTANTIATE_TEST_SUITE_P(plain_and_keyed, approach_state,
                         testing::Values(uint8_t(archive_stream::flag_unsized),
                                         uint8_t(archive_stream::flag_unsized | archive_stream::flag_keyed)));

TEST_P(approach_state, theTimerGoesAsAPastStampAndUnarmedStaysUnarmed) {
    // 0xFFFFFFFF is not an age but marks the unarmed case, where the timer is 0. An age of 0 is a
    // different state: armed at this very moment.
    for (uint32_t age : {uint32_t(0), uint32_t(4000), uint32_t(0xFFFFFFFFu)}) {
        rig g;
        g.task.timer = age == 0xFFFFFFFFu ? 0 : g.host.now - age;
        const std::vector<uint8_t> bytes = test_support::archive_bytes(
            GetParam(), [&](archive_stream& w) { g.task.save_state(w, nullptr); });
        rig back;
        // The loading side's clock is 500 ms ahead. The timer must keep its age rather than its
        // stamp: saved at age 4000 with the clock at 100000, it reads back as 100500 - 4000 =
        // 96500, so the time between saving and loading does not count towards the wait.
        back.host.now = g.host.now + 500;
        // A leftover value, so that the unarmed case passes only if load really writes the 0.
        back.task.timer = 77;
        ref_ptr<archive_stream> in = test_support::archive_reader(bytes);
        ASSERT_TRUE(in && back.task.load_state(*in, nullptr));
        EXPECT_EQ(back.task.timer, age == 0xFFFFFFFFu ? 0u : back.host.now - age) << age;
    }
}

} // namespace approach_task_test

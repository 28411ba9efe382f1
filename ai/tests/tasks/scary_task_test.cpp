// The scare reaction: what alert calls for one and how strong, when the task holds control, the
// script it picks, its parts' state changes, the danger entry, the packed action and its saved state.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "ai/scripts/ai_ids.h"
#include "ai/tasks/human/scary_task.h"
#include "core/archive/archive_io.h"
#include "testing/archive_bytes.h"

namespace scary_task_test {

namespace P = ai_precond_ids;
namespace S = ai_script_ids;
namespace A = ai_part_ids;

// A brain that only records: a part the task hands on is noted and answered with true, and queued
// callbacks are dropped. Its clock stands at 1000 while the host's starts at 50000, so a deadline
// built on the wrong clock shows as a wrong number.
struct fake_brain final : task_brain {
    uint32_t preconds[5] = {}, mem_preconds[5] = {}, mem_flags = 0;
    uint8_t inner = 0;
    std::vector<uint8_t> started;
    std::vector<uint32_t> started_datum;
    uint32_t heavy = 0;
    bool task_start_part(ai_task&, const ai_part& p) override {
        started.push_back(p.part);
        // The number shares its index with the part in started. A first value that is not a u32 is
        // noted as 0xFFFFFFFF and not read through as_u32().
        started_datum.push_back(p.data[0].type == vs_value::type_u32 ? p.data[0].as_u32() : 0xFFFFFFFFu);
        return true;
    }
    void task_queue_callback(const delegate&) override {}
    void task_run_callbacks() override {}
    uint32_t* task_preconds() override { return preconds; }
    const uint32_t* task_mem_preconds() override { return mem_preconds; }
    uint32_t& task_mem_flags() override { return mem_flags; }
    uint32_t task_now() const override { return 1000; }
    uint8_t& task_inner_state() override { return inner; }
    void task_schedule_heavy_update(uint32_t ms) override { heavy = ms; }
    // Sets one precondition bit: the id's upper bits choose the 32-bit word, the low five the bit
    // in it, so id 37 is bit 5 of word 1. The five words hold ids 0 to 159; a larger one would
    // write past the array.
    void set(uint32_t id) { preconds[id >> 5] |= 1u << (id & 31); }
};

// By default an NPC that can be scared: alive, enabled, calm, with a current record and no recent
// hit, at the origin with heading 0, which is +z. A test changes the fields its case depends on.
// The yaw starts at 999 so that one left unset cannot pass for an angle.
struct fake_host final : scary_host {
    bool enabled = true, alive = true, have = true, plays = true, idle = false, wait = false;
    uint16_t yaw_param = 3;
    uint8_t mental = 0;
    uint32_t since_hit = 0xFFFFFFFFu, now = 50000, part_timer = 0;
    float rnd = 0.0f, heading = 0.0f, yaw_deg = 999.0f;
    scary_sighting seen;
    vec3f me{0.0f, 0.0f, 0.0f};
    std::vector<uint32_t> said;
    std::vector<std::string> played;
    uint32_t gestures = 0;
    uint8_t face = 0;
    bool scary_enabled() const override { return enabled; }
    uint16_t scary_yaw_index() const override { return yaw_param; }
    bool scary_alive() const override { return alive; }
    uint8_t scary_mental_state() const override { return mental; }
    uint32_t scary_since_hit() const override { return since_hit; }
    // The record is handed out even when the answer is false, so with have off the task must go by
    // the return value, not by what lies in out.
    bool scary_sighting_now(scary_sighting& out) const override {
        out = seen;
        return have;
    }
    vec3f scary_position() const override { return me; }
    float scary_heading() const override { return heading; }
    void scary_set_yaw_degrees(float d) override { yaw_deg = d; }
    void scary_say(uint32_t a) override { said.push_back(a); }
    void scary_spotted_gesture() override { ++gestures; }
    void scary_set_wait(bool on) override { wait = on; }
    bool scary_waiting() const override { return wait; }
    bool scary_play_action(const str_shared& n, bool) override {
        played.push_back(n.c_str());
        return plays;
    }
    bool scary_motion_idle() const override { return idle; }
    void scary_set_part_timer(uint32_t at) override { part_timer = at; }
    uint32_t scary_part_timer() const override { return part_timer; }
    void scary_face_mode(uint8_t m, const char*) override { face = m; }
    float scary_random() override { return rnd; }
    // Three different times and one distance, so the number in an assert tells which was used:
    // 5000 ms for the interrupt time, 10000 ms for the action's part timer, 3000 ms for the
    // danger.
    scary_params scary_class_params() const override {
        scary_params p;
        p.danger_interrupt = 5000;
        p.max_timeout = 10000;
        p.danger_timeout = 3000;
        p.far_distance = 20.0f;
        return p;
    }
    uint32_t scary_now() const override { return now; }
};

// The list and the task take the addresses of the brain and the host, so those two are declared
// first: members are built in the order of declaration and destroyed in reverse.
struct rig {
    fake_brain brain;
    fake_host host;
    brain_task_list list{&brain};
    scary_task task{&host};
    rig() {
        list.add(&task);
        task.configure();
        // The player seen a moment ago, straight ahead.
        host.seen.known = host.seen.seen = host.seen.player = true;
        // Below the 500 ms at which a record is stale, and the 2 m set next are below the player's
        // 3 m limit, so alert(40) gives intensity 1. The age is a span, not a time, so the record
        // stays fresh when a test moves the clock.
        host.seen.age = 100;
        host.seen.position = vec3f{0.0f, 0.0f, 2.0f};
    }
    // One calm update, then one at the mental state.
    void alert(uint8_t mental) {
        // A scare needs a rise in the mental state between two updates. The calm one puts the
        // remembered state back to 0; without it a second alert(40) on the same rig would count as
        // already alert and do nothing.
        host.mental = 0;
        task.pre_update(16);
        host.mental = mental;
        task.pre_update(16);
    }
    ai_part part(uint8_t id, const char* name = nullptr) {
        ai_part p;
        p.part = id;
        if (name) p.data[0].set_string(str_shared(name));
        return p;
    }
};

// detect() is static and gets its whole input as arguments, so no rig is needed. The rows bracket
// the limits from both sides: 3 m for the player, 4 m for a group's sighting. Distance counts from
// uber alert (40) on; at 30 a player 1 m off still gives intensity 3.
TEST(scary_detection, theAlertTheCauseAndItsDistanceChooseTheReaction) {
    struct row {
        const char* what;
        uint8_t mental;
        bool player, seen, threat;
        uint8_t group;
        float distance;
        // Intensity 1 is a near cause, 2 a far one, 3 a scare in plain alert and 0 no reaction.
        // Reason 1 is the player, 2 a group's sighting, 3 a threat away from its record's place
        // and 0 no cause.
        uint8_t intensity, reason;
    } rows[] = {
        {"the player 2.9 m off, uber alert", 40, true, true, false, 0, 2.9f, 1, 1},
        {"the player 3.1 m off, uber alert", 40, true, true, false, 0, 3.1f, 2, 1},
        {"the player close, plainly alert", 30, true, true, false, 0, 1.0f, 3, 1},
        {"the player close, in danger", 50, true, true, false, 0, 1.0f, 1, 1},
        {"a group's sighting 3.9 m off", 40, false, true, false, 2, 3.9f, 1, 2},
        {"a group's sighting 4.1 m off", 40, false, true, false, 2, 4.1f, 2, 2},
        {"a threat far from its record", 40, false, false, true, 0, 5.0f, 2, 3},
        {"nothing to fear", 40, false, true, false, 0, 1.0f, 0, 0},
    };
    for (const row& r : rows) {
        scary_sighting s;
        s.known = true;
        s.seen = r.seen;
        s.player = r.player;
        s.threat = r.threat;
        s.group = r.group;
        s.age = 10;
        s.position = vec3f{r.distance, 0.0f, 0.0f};
        // The record lies 3 m beyond the sighting, more than the 2 m that separate reason 4 from
        // reason 3. In the threat row that is x = 8 against x = 5.
        s.record_position = vec3f{r.distance + 3.0f, 0.0f, 0.0f};
        const scary_task::detection d =
            scary_task::detect(1000, 0, 0, r.mental, 0xFFFFFFFFu, true, s, vec3f{});
        EXPECT_EQ(d.intensity, r.intensity) << r.what;
        EXPECT_EQ(d.reason, r.reason) << r.what;
    }
    // A threat within 2 m of its record's own place is reason 4.
    scary_sighting t;
    t.known = t.threat = true;
    t.age = 10;
    t.position = vec3f{5.0f, 0.0f, 0.0f};
    // 6.5 - 5 = 1.5 m from the sighting, inside the 2 m. The NPC at the origin is 5 m off, so the
    // distance between the two places decides the reason, not the distance to the NPC.
    t.record_position = vec3f{6.5f, 0.0f, 0.0f};
    EXPECT_EQ(scary_task::detect(1000, 0, 0, 40, 0xFFFFFFFFu, true, t, vec3f{}).reason, 4);
}

// Each row spoils one condition and leaves the others as a scare needs them, so a wrong result
// points at that condition alone.
TEST(scary_detection, noReactionWhenAlertBeforeHitLatelyCoolingDownOrTheRecordIsStale) {
    scary_sighting s;
    s.known = s.seen = s.player = true;
    s.age = 100;
    struct row {
        const char* what;
        // The cooldown is the time at which reactions may start again, not a length: at 1000 a
        // cooldown of 1001 still has 1 ms to run.
        uint32_t now, cooldown;
        uint8_t last, mental;
        uint32_t since_hit;
        bool have;
        uint32_t age;
        bool known;
    } rows[] = {
        {"already alert before", 1000, 0, 30, 40, 0xFFFFFFFFu, true, 100, true},
        {"only disturbed", 1000, 0, 0, 20, 0xFFFFFFFFu, true, 100, true},
        {"hit 999 ms ago", 1000, 0, 0, 40, 999, true, 100, true},
        {"cooling down", 1000, 1001, 0, 40, 0xFFFFFFFFu, true, 100, true},
        {"no current record", 1000, 0, 0, 40, 0xFFFFFFFFu, false, 100, true},
        {"renewed 500 ms ago", 1000, 0, 0, 40, 0xFFFFFFFFu, true, 500, true},
        {"known by no sense", 1000, 0, 0, 40, 0xFFFFFFFFu, true, 100, false},
    };
    for (const row& r : rows) {
        s.age = r.age;
        s.known = r.known;
        EXPECT_EQ(scary_task::detect(r.now, r.cooldown, r.last, r.mental, r.since_hit, r.have, s, vec3f{})
                      .intensity,
                  0)
            << r.what;
    }
    // The loop's last row leaves known false, so the record has to be made good again before the
    // positive case.
    s.age = 100;
    s.known = true;
    // The accepted side of the limits: a former state of 20 is still below alert, and a hit
    // exactly 1000 ms ago no longer blocks, where 999 did.
    EXPECT_EQ(scary_task::detect(1000, 0, 20, 40, 1000, true, s, vec3f{}).intensity, 1) << "hit a second ago";
}

TEST(scary_control, scriptsByStateAndIntensityAndTheInterruptRule) {
    rig g;
    EXPECT_FALSE(g.task.can_activate(false, false)) << "calm";
    EXPECT_EQ(g.task.default_script_id(), S::scr_idle_stand);
    g.alert(40);
    ASSERT_EQ(g.task.state, scary_task::state_scared);
    EXPECT_TRUE(g.task.can_activate(false, false));
    EXPECT_FALSE(g.task.can_activate(true, false)) << "restricted";
    EXPECT_FALSE(g.task.can_activate(false, true)) << "dead";
    EXPECT_EQ(g.task.default_script_id(), S::scr_scary_uber_in);
    g.task.intensity = 2;
    EXPECT_EQ(g.task.default_script_id(), S::scr_scary_uber_out);
    g.task.intensity = 3;
    EXPECT_EQ(g.task.default_script_id(), S::scr_scary_alert);
    g.task.state = scary_task::state_look_around;
    EXPECT_EQ(g.task.default_script_id(), S::scr_scary_lookaround);
    g.task.state = scary_task::state_danger;
    EXPECT_EQ(g.task.default_script_id(), S::scr_scary_danger);

    // Past the interrupt time a brain in danger drops a far or plain scare, never a near one.
    g.task.state = scary_task::state_scared;
    // A time equal to the clock already counts as past. The rule needs three things together: the
    // time reached, a brain in danger (50) and an intensity of 2 or 3. The checks after the loop
    // take away first the intensity, then the danger, and the task keeps control both times.
    g.task.interrupt_at = g.host.now;
    g.host.mental = 50;
    for (uint8_t i : {uint8_t(2), uint8_t(3)}) {
        g.task.intensity = i;
        EXPECT_FALSE(g.task.can_activate(false, false)) << int(i);
    }
    g.task.intensity = 1;
    EXPECT_TRUE(g.task.can_activate(false, false));
    g.task.intensity = 2;
    g.host.mental = 40;
    EXPECT_TRUE(g.task.can_activate(false, false)) << "not in danger";

    // The alert comes as before in both of these rigs, so what refuses control is the flag in the
    // first and the missing parameter index, 0xFFFF, in the second. The second has to configure
    // again, since the rig did so with index 3.
    rig plain;
    plain.host.enabled = false;
    plain.alert(40);
    EXPECT_FALSE(plain.task.can_activate(false, false)) << "no flag";
    rig boxed;
    boxed.host.yaw_param = 0xFFFF;
    boxed.task.configure();
    boxed.alert(40);
    EXPECT_FALSE(boxed.task.can_activate(false, false)) << "no scary_yaw";
}

// The end part has two ways out. In uber alert the task goes on to look round; otherwise it
// returns to none and the cooldown starts at once, 50000 + 15000 = 65000. With the cover
// precondition set, a roll of 0.3 or more takes the second way in uber alert too.
TEST(scary_parts, theEndOfAScareLooksRoundInUberAlertAndCoolsDown15Seconds) {
    struct row {
        const char* what;
        uint8_t mental;
        bool cover;
        float rnd;
        uint8_t state;
    } rows[] = {
        {"uber alert", 40, false, 0.9f, scary_task::state_look_around},
        {"uber alert, cover wins the roll", 40, true, 0.3f, scary_task::state_none},
        {"uber alert, cover loses the roll", 40, true, 0.29f, scary_task::state_look_around},
        {"plain alert", 30, false, 0.0f, scary_task::state_none},
    };
    for (const row& r : rows) {
        rig g;
        // Raised at 40 whatever the row says, because a scare has to be running first; the row's
        // mental state is the one the end part sees.
        g.alert(40);
        g.host.mental = r.mental;
        g.host.rnd = r.rnd;
        if (r.cover) g.brain.set(P::precond_combat_cover);
        g.host.wait = true;
        ASSERT_TRUE(g.task.start_part(g.part(A::part_scary_end))) << r.what;
        EXPECT_EQ(g.task.state, r.state) << r.what;
        EXPECT_FALSE(g.host.wait) << r.what;
        // Still 0 when the look round follows: the 15 s begin only once that is over.
        EXPECT_EQ(g.task.cooldown_until, r.state == scary_task::state_none ? g.host.now + 15000 : 0u)
            << r.what;
    }
    // The look round and the danger end only their own states.
    rig g;
    g.task.state = scary_task::state_look_around;
    g.task.start_part(g.part(A::part_scary_danger_end));
    EXPECT_EQ(g.task.state, scary_task::state_look_around);
    // The cooldown starts here, at 50000, so the next scare is due at 65000. The clock goes to
    // 64999 and then one further to catch both sides.
    g.task.start_part(g.part(A::part_scary_lookup_end));
    EXPECT_EQ(g.task.state, scary_task::state_none);
    // 15 s later the same alert scares again, not before.
    g.host.now += 14999;
    g.alert(40);
    EXPECT_EQ(g.task.state, scary_task::state_none);
    g.host.now += 1;
    // The try at 64999 left the task remembering 40. The calm update inside alert() clears that,
    // or this one would be refused as already alert and say nothing about the cooldown.
    g.alert(40);
    EXPECT_EQ(g.task.state, scary_task::state_scared);
}

TEST(scary_parts, theActionTheYawTheDangerActivityAndTheWait) {
    rig g;
    g.alert(40);
    // The cause lies 90 degrees to the NPC's right of its heading +z: toward +x.
    g.task.last_scary_pos = vec3f{3.0f, 0.0f, 0.0f};
    g.task.start_part(g.part(A::part_scary_set_yaw));
    EXPECT_NEAR(g.host.yaw_deg, 90.0f, 0.01f);

    ASSERT_TRUE(g.task.start_part(g.part(A::part_scary_set_action, "scary")));
    EXPECT_EQ(g.host.played, std::vector<std::string>{"scary"});
    // The host's clock plus max_timeout: 50000 + 10000 = 60000. The brain is asked for a heavy
    // update after the same 10000 ms.
    EXPECT_EQ(g.host.part_timer, g.host.now + 10000);
    EXPECT_EQ(g.brain.heavy, 10000u);
    EXPECT_EQ(std::string(g.task.current_action.c_str()), "scary");
    // The wait rises once the part's time is up, and the part ends once the motion is idle.
    g.host.now = g.host.part_timer;
    // The motion is not idle yet, so at 60000 this update can only raise the wait. Idle is set
    // afterwards to keep the two steps apart.
    g.task.update_part(g.part(A::part_scary_set_action, "scary"));
    EXPECT_TRUE(g.host.wait);
    g.host.idle = true;
    g.task.update_part(g.part(A::part_scary_set_action, "scary"));
    EXPECT_FALSE(g.host.wait);

    rig refused;
    refused.host.plays = false;
    refused.alert(40);
    refused.task.start_part(refused.part(A::part_scary_set_action, "scary"));
    EXPECT_STREQ(refused.task.last_failure(), "cannot find transition/motion");

    // The danger activity by the cause's distance against "scary_far_distance" (20 m).
    for (float d : {19.9f, 20.0f}) {
        rig a;
        a.task.last_scary_pos = vec3f{d, 0.0f, 0.0f};
        a.task.start_part(a.part(A::part_scary_danger_activity));
        ASSERT_EQ(a.brain.started.size(), 1u);
        EXPECT_EQ(a.brain.started[0], A::part_danger_activity);
        // The limit itself is on the far side: 20.0 gives 28, 19.9 gives 11. The scary part only
        // chooses this number and leaves the rest to the brain's part_danger_activity.
        EXPECT_EQ(a.brain.started_datum[0], d >= 20.0f ? 28u : 11u) << d;
        // 55000, the time from which can_activate() may drop a far or plain scare in danger.
        EXPECT_EQ(a.task.interrupt_at, a.host.now + 5000);
    }
    // In danger the wait lasts what is left of it, at least 1 ms.
    rig w;
    w.task.state = scary_task::state_danger;
    w.task.danger_until = w.host.now + 700;
    w.task.start_part(w.part(A::part_scary_wait));
    ASSERT_EQ(w.brain.started.size(), 1u);
    EXPECT_EQ(w.brain.started[0], A::part_wait);
    EXPECT_EQ(w.brain.started_datum[0], 700u);
    // This deadline is long past. In unsigned numbers 0 - 50000 would be 4294917296, a wait of
    // some 49 days, so the remainder has to be held at 1 ms.
    w.task.danger_until = 0;
    w.task.start_part(w.part(A::part_scary_wait));
    // The record is not cleared between parts, so the second wait is at index 1 and the face part
    // after it at index 2.
    EXPECT_EQ(w.brain.started_datum[1], 1u);
    w.task.start_part(w.part(A::part_scary_face_enemy));
    EXPECT_EQ(w.host.face, 1);
    EXPECT_EQ(w.brain.started[2], A::part_face_enemy);
}

TEST(scary_danger, comingToDangerSaysTwelveAndGesturesOnce) {
    rig g;
    // Without a record no scare can start, so what is said and shown here comes from the danger
    // entry alone.
    g.host.have = false;
    g.host.mental = 30;
    g.task.pre_update(16);
    EXPECT_TRUE(g.host.said.empty());
    g.host.mental = 50;
    g.task.pre_update(16);
    // Still 50, with no rise since the last update, so the words and the gesture must not come
    // again.
    g.task.pre_update(16);
    EXPECT_EQ(g.host.said, std::vector<uint32_t>{12});
    EXPECT_EQ(g.host.gestures, 1u);
    EXPECT_EQ(g.task.danger_until, g.host.now + 3000);
    // Nothing while dead.
    rig dead;
    dead.host.alive = false;
    dead.host.mental = 50;
    dead.task.pre_update(16);
    EXPECT_TRUE(dead.host.said.empty());
}

// The high byte is the action's index, the low byte the yaw, spread over -pi to pi in 255 steps of
// about 0.0246 rad. The tolerance is just over half a step: yaw 0 falls between 127 and 128 and
// comes back about 0.0123 off. A name outside the four packs as 0xFF.
TEST(scary_wire, thePackedActionCarriesTheYawAndAnIndexOfTheFour) {
    rig g;
    struct row {
        const char* action;
        float yaw;
        uint8_t index;
    } rows[] = {{"scary", 0.0f, 0}, {"scary_lookout", -3.14159265f, 3}, {"walk", 1.0f, 0xFF}};
    for (const row& r : rows) {
        g.task.current_action = str_shared(r.action);
        g.task.yaw = r.yaw;
        const uint16_t d = g.task.pack_action();
        float yaw = 0.0f;
        uint8_t index = 0;
        scary_task::unpack_action(d, yaw, index);
        EXPECT_EQ(index, r.index) << r.action;
        EXPECT_NEAR(yaw, r.yaw, 0.0125f) << r.action;
    }
    g.host.played.clear();
    // Index 2 with yaw byte 128: 128 / 255 of a full turn less half a turn is 0.0123 rad, the 0.7
    // degrees checked below.
    EXPECT_TRUE(g.task.apply_packed_action(uint16_t(2u << 8 | 128u)));
    EXPECT_EQ(g.host.played, std::vector<std::string>{"scary_alert"});
    EXPECT_NEAR(g.host.yaw_deg, 0.7f, 0.01f);
    // The indexes run from 0 to 3. 4 is refused without asking the host to play, so played keeps
    // its one entry.
    EXPECT_FALSE(g.task.apply_packed_action(uint16_t(4u << 8))) << "a peer's byte past the four";
    EXPECT_EQ(g.host.played.size(), 1u);
}

TEST(scary_search, aGroupsOrAThreatsCauseHoldsTheSearchTenSeconds) {
    for (uint8_t reason : {uint8_t(1), uint8_t(2), uint8_t(3), uint8_t(4)}) {
        rig g;
        g.task.reason = reason;
        g.task.detected_at = g.host.now;
        // Reasons 2 and 3 hold the search back, counted from detected_at, and at exactly 10000 ms
        // it is free again. For 1 and 4 it is open from the first moment.
        const bool held = reason == 2 || reason == 3;
        EXPECT_EQ(g.task.reason_allows_search(), !held) << int(reason);
        g.host.now += 10000;
        EXPECT_TRUE(g.task.reason_allows_search()) << int(reason);
    }
}

class scary_state : public testing::TestWithParam<uint8_t> {};
INSTANTIATE_TEST_SUITE_P(plain_and_keyed, scary_state,
                         testing::Values(uint8_t(archive_stream::flag_unsized),
                                         uint8_t(archive_stream::flag_unsized | archive_stream::flag_keyed)));

TEST_P(scary_state, theStateRoundTripsAndBadValuesLoadAsNone) {
    rig r;
    r.task.last_scary_pos = vec3f{1.0f, 2.0f, 3.0f};
    r.task.state = scary_task::state_look_around;
    r.task.last_mental = 40;
    r.task.intensity = 2;
    r.task.cooldown_until = r.host.now + 4000;
    r.task.reason = 3;
    r.task.danger_until = r.host.now + 2000;
    r.task.interrupt_at = r.host.now + 1000;
    const std::vector<uint8_t> bytes =
        test_support::archive_bytes(GetParam(), [&](archive_stream& w) { r.task.save_state(w, nullptr); });
    rig back;
    ref_ptr<archive_stream> in = test_support::archive_reader(bytes);
    ASSERT_TRUE(in && back.task.load_state(*in, nullptr));
    // Nothing may be left over: the load has to take exactly what the save wrote, or whatever
    // follows in a larger archive would be read from the wrong place.
    EXPECT_EQ(in->bytes_left(0), 0u);
    EXPECT_FLOAT_EQ(back.task.last_scary_pos.y, 2.0f);
    EXPECT_EQ(back.task.state, scary_task::state_look_around);
    EXPECT_EQ(back.task.last_mental, 40);
    EXPECT_EQ(back.task.intensity, 2);
    EXPECT_EQ(back.task.cooldown_until, back.host.now + 4000);
    EXPECT_EQ(back.task.reason, 3);
    EXPECT_EQ(back.task.danger_until, back.host.now + 2000);
    EXPECT_EQ(back.task.interrupt_at, back.host.now + 1000);

    rig bad;
    bad.task.state = 4;
    bad.task.intensity = 9;
    const std::vector<uint8_t> odd =
        test_support::archive_bytes(GetParam(), [&](archive_stream& w) { bad.task.save_state(w, nullptr); });
    rig read;
    // Set to a real state first, so that none afterwards can only come from the load.
    read.task.state = scary_task::state_scared;
    ref_ptr<archive_stream> odd_in = test_support::archive_reader(odd);
    ASSERT_TRUE(odd_in && read.task.load_state(*odd_in, nullptr));
    EXPECT_EQ(read.task.state, scary_task::state_none);
    EXPECT_EQ(read.task.intensity, 0);

    std::vector<uint8_t> cut(bytes.begin(), bytes.end() - 3);
    rig kept;
    // The cut bytes were saved with reason 3, so a 4 that survives shows that a failed load leaves
    // the field as it was.
    kept.task.reason = 4;
    ref_ptr<archive_stream> short_in = test_support::archive_reader(cut);
    // The reader may already turn the shortened bytes down. Then there is no load to try, and only
    // the untouched reason is checked.
    if (short_in) {
        EXPECT_FALSE(kept.task.load_state(*short_in, nullptr));
    }
    EXPECT_EQ(kept.task.reason, 4);
}

} // namespace scary_task_test

// The open-ground fight: when it takes control, the next script it picks, the order of the walks
// its move round the enemy tries, the blocked side, its waits and its saved state.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "ai/scripts/ai_ids.h"
#include "ai/tasks/human/common_combat_task.h"
#include "core/archive/archive_io.h"
#include "testing/archive_bytes.h"

namespace common_combat_task_test {

namespace P = ai_precond_ids;
namespace S = ai_script_ids;

// Takes every part and keeps a list of the ids handed to it. It finishes none, so a part stays in
// progress until the test acts on it.
struct fake_brain final : task_brain {
    uint32_t preconds[5] = {}, mem_preconds[5] = {}, mem_flags = 0;
    uint8_t inner = 0;
    std::vector<uint8_t> started;
    bool task_start_part(ai_task&, const ai_part& p) override {
        started.push_back(p.part);
        return true;
    }
    void task_queue_callback(const delegate&) override {}
    void task_run_callbacks() override {}
    uint32_t* task_preconds() override { return preconds; }
    const uint32_t* task_mem_preconds() override { return mem_preconds; }
    uint32_t& task_mem_flags() override { return mem_flags; }
    // Fixed at 1000 and separate from the host's clock, which starts at 5000 and is the one the
    // tests move.
    uint32_t task_now() const override { return 1000; }
    uint8_t& task_inner_state() override { return inner; }
    // The upper bits of the id choose the word and the lower five the bit; has reads with the same
    // split.
    void set(uint32_t id) { preconds[id >> 5] |= 1u << (id & 31); }
    bool has(uint32_t id) const { return (preconds[id >> 5] >> (id & 31)) & 1u; }
};

// A walk the move round the enemy tried: its direction's yaw (degrees) and length.
struct walk {
    // Yaw 0 is +z and 90 is +x, because it is taken as atan2(x, z).
    float yaw, length;
};

// The NPC's surroundings as plain fields. Each test changes the ones it needs and reads back the
// recorded calls; by default a live enemy stands 10 m ahead of an NPC at the origin that faces it.
struct fake_host final : common_combat_host {
    bool enemy = true, on_map = true, node_valid = false, has_last = false, checks_last = false,
         cover_failed_passed = true, fires = false;
    vec3f me{0.0f, 0.0f, 0.0f}, forward{0.0f, 0.0f, 1.0f}, enemy_at{0.0f, 0.0f, 10.0f},
        last{0.0f, 0.0f, 0.0f};
    uint32_t random = 0, now = 5000;
    // The map lets every line run this far (metres); below 0 every line is off the map.
    float reach = 100.0f;
    std::vector<walk> walks;
    std::vector<vec3f> goals;
    uint32_t unreachable = 0, idles = 0, fire_calls = 0, stops = 0;
    bool cc_enemy_live() const override { return enemy; }
    bool cc_on_map() const override { return on_map; }
    vec3f cc_position() const override { return me; }
    vec3f cc_forward() const override { return forward; }
    vec3f cc_enemy_position() const override { return enemy_at; }
    // Notes each walk asked about, including those it refuses, so a test sees the full order of
    // attempts and not just the one chosen.
    bool cc_trace(const vec3f& to, vec3f& reached) const override {
        const vec3f d{to.x - me.x, 0.0f, to.z - me.z};
        const float l = std::sqrt(d.x * d.x + d.z * d.z);
        // The interface makes this method const, yet the attempt has to be recorded. The cast is
        // valid because the hosts in these tests are not const objects.
        const_cast<fake_host*>(this)->walks.push_back({std::atan2(d.x, d.z) * 180.0f / 3.14159265f, l});
        // Nothing is written to reached here, so a caller may read it just after a true result.
        if (reach < 0.0f) return false;
        // With reach 4.6 and a walk of 5 m the fraction is 0.92 and the point lies 4.6 m out. A
        // walk of no length skips the division and ends where the NPC stands.
        const float f = l > 0.0f ? std::min(1.0f, reach / l) : 0.0f;
        reached = vec3f{me.x + d.x * f, me.y, me.z + d.z * f};
        return true;
    }
    bool cc_move_to(const vec3f& to) override {
        goals.push_back(to);
        return true;
    }
    // The point is written even when there is none to give; the return value is what says whether
    // it counts.
    bool cc_last_position(vec3f& at) const override {
        at = last;
        return has_last;
    }
    bool cc_enemy_node_valid() const override { return node_valid; }
    bool cc_cover_search_failed_passed() const override { return cover_failed_passed; }
    bool cc_checks_last_position() const override { return checks_last; }
    bool cc_fire() override {
        ++fire_calls;
        return fires;
    }
    void cc_stop_fire() override { ++stops; }
    void cc_mark_unreachable(uint32_t) override { ++unreachable; }
    void cc_target_idle() override { ++idles; }
    uint32_t cc_shared_random() override { return random; }
    uint32_t cc_now() const override { return now; }
    // The lean: the human's values, the look, the path's next leg and what the body was asked.
    float out_speed = 1.5f, walk_slow = 0.5f, full_angle = 0.5f;
    bool looks = true, has_leg = true, reloading = false;
    // The leg runs along +z and the look goes to -x from the origin, a quarter turn apart, so the
    // default setup asks for a lean.
    vec3f look_at{-10.0f, 0.0f, 0.0f}, leg_from{0.0f, 0.0f, 1.0f}, leg_to{0.0f, 0.0f, 3.0f};
    struct lean_ask {
        float target, rate_out, rate_in;
    };
    std::vector<lean_ask> leans;
    std::vector<float> lean_changes;
    bool cc_reloading() const override { return reloading; }
    void cc_approach_lean(float target, float rate_out, float rate_in) override {
        leans.push_back({target, rate_out, rate_in});
    }
    // The order of the results matters, since all three are floats: the speed back in, the lean
    // that slows the walk, then the full angle.
    void cc_lean_values(float& o, float& w, float& f) const override {
        o = out_speed;
        w = walk_slow;
        f = full_angle;
    }
    bool cc_look_point(vec3f& at) const override {
        at = look_at;
        return looks;
    }
    bool cc_path_leg(vec3f& from, vec3f& to) const override {
        from = leg_from;
        to = leg_to;
        return has_leg;
    }
    void cc_lean_changed(float target) override { lean_changes.push_back(target); }
    uint32_t plays = 0;
    void cc_play_target_action() override { ++plays; }
    // The brain's combat actions: which are available, which were started or cleared, and what
    // the enemy aims and fires.
    bool idle = true, player_fired = false;
    uint32_t available = 0; // bit per action
    std::vector<uint32_t> begun, cleared;
    float aim = -1.0f, move_yaw = 0.0f;
    uint8_t weapon = 16;
    bool cc_actions_idle() const override { return idle; }
    // The action number is used as a shift, so it has to stay below 32; 1u << 6 makes action 6
    // available.
    bool cc_action_available(uint32_t i) const override { return (available >> i) & 1u; }
    bool cc_start_action(uint32_t i) override {
        begun.push_back(i);
        return true;
    }
    void cc_clear_action(uint32_t i) override { cleared.push_back(i); }
    uint8_t cc_weapon_kind() const override { return weapon; }
    // Fixed distances of 10 m and 5 m, which the weapon rows straddle with 10.5 and 9.5, and with
    // 4.5 and 5.5.
    void cc_weapon_distances(float& ranged, float& close) const override {
        ranged = 10.0f;
        close = 5.0f;
    }
    // Answers yes just for a window of 10000 ms, so a task that asked about another span would see
    // no shot and the dodge rows would fail.
    bool cc_enemy_player_fired(uint32_t ms) const override { return player_fired && ms == 10000; }
    float cc_move_yaw_deg() const override { return move_yaw; }
    float cc_enemy_aim(const vec3f&) const override { return aim; }
    // Grenades: the brain's leave, the level's covers (index: place, radius), the searches run
    // and what the brain was handed.
    bool grenade_ok = true, takes_target = true;
    // The grenade rows put the enemy at 10 m and at 7.9 m, on either side of this range.
    float min_range = 8.0f;
    struct place {
        vec3f at;
        float radius;
    };
    std::vector<place> covers;
    // 0xFFFF stands for no cover, both as the result of a search and as the cover the task holds.
    uint16_t found = 0xFFFF;
    uint32_t searches = 0;
    std::vector<uint16_t> targets;
    bool cc_grenade_allowed() const override { return grenade_ok; }
    float cc_grenade_min_range() const override { return min_range; }
    // An index past the table returns false and leaves the results untouched; the task uses that
    // to notice a held cover that the level does not have.
    bool cc_cover_at(uint16_t id, vec3f& at, float& radius) const override {
        if (id >= covers.size()) return false;
        at = covers[id].at;
        radius = covers[id].radius;
        return true;
    }
    uint16_t cc_find_grenade_cover() override {
        ++searches;
        return found;
    }
    bool cc_set_grenade_target(uint16_t c) override {
        // Recorded before the answer, so a refused cover appears in the list as well.
        targets.push_back(c);
        return takes_target;
    }
    // The path ahead, next point first.
    std::vector<vec3f> path;
    // Copies no more than max points and returns how many were written, which may be none.
    uint32_t cc_path_points(vec3f* out, uint32_t max) const override {
        uint32_t n = 0;
        for (; n < path.size() && n < max; ++n)
            out[n] = path[n];
        return n;
    }
};

// A configured task with its own brain and host. The list and the task keep the addresses of the
// brain and the host, so these two are declared first and destroyed last.
struct rig {
    fake_brain brain;
    fake_host host;
    brain_task_list list{&brain};
    common_combat_task task{&host};
    rig() {
        list.add(&task);
        task.config.configured = true;
        // The distances in the rows are chosen round these radii: 5 m is inside the near one, 7
        // and 11 m lie between the two, and 13 m is beyond the far one.
        task.config.radius_near = 6.0f;
        task.config.radius_far = 12.0f;
        // The two timeouts differ, so a test can tell which of them a wait was taken from.
        task.config.timeout = 1500;
        task.config.timeout_goto_target = 900;
    }
};

TEST(common_combat_control, takesControlOnlyConfiguredUnrestrictedAndAskedFor) {
    // The first row meets all the requirements; each of the others breaks exactly one, so a
    // refusal has a single cause.
    struct row {
        const char* what;
        bool configured, asked, restricted, dead, want;
    } rows[] = {
        {"asked for", true, true, false, false, true},
        {"not asked for", true, false, false, false, false},
        {"unconfigured", false, true, false, false, false},
        {"restricted", true, true, true, false, false},
        {"dead", true, true, false, true, false},
    };
    for (const row& r : rows) {
        rig g;
        g.task.config.configured = r.configured;
        if (r.asked) g.brain.set(P::precond_combat_common);
        EXPECT_EQ(g.task.can_activate(r.restricted, r.dead), r.want) << r.what;
    }
    rig g;
    // Configured and asked for, the task still refuses, because it has nothing to ask about the
    // enemy or the map without a host.
    g.task.set_host(nullptr);
    g.brain.set(P::precond_combat_common);
    EXPECT_FALSE(g.task.can_activate(false, false)) << "no host";
}

TEST(common_combat_next_script, followsTheConditionsTheDistanceAndTheLastPosition) {
    // One row is one state of the world and the script it leads to. Rows that set several
    // conditions also fix the order of the checks: dodging wins over a seen enemy, and so does a
    // grenade ready to throw.
    struct row {
        const char* what;
        std::vector<uint32_t> set;
        float enemy_z; // the enemy stands this far ahead
        bool node_valid, has_last, checks_last, failed_passed;
        float last_z;
        uint32_t random;
        uint8_t want;
    } rows[] = {
        {"dodging first",
         {P::precond_cc_dodging, P::precond_see_enemy},
         10,
         false,
         false,
         false,
         true,
         0,
         0,
         S::scr_cc_dodging},
        {"somersault", {P::precond_cc_somersault}, 10, false, false, false, true, 0, 0, S::scr_cc_somersault},
        {"ambush", {P::precond_cc_ambush}, 10, false, false, false, true, 0, 0, S::scr_cc_ambush},
        {"grenade",
         {P::precond_cc_can_throw_grenade, P::precond_see_enemy},
         10,
         false,
         false,
         false,
         true,
         0,
         0,
         S::scr_cc_throw_grenade},
        {"kneel while aimed at",
         {P::precond_see_enemy, P::precond_cc_enemy_vis},
         10,
         false,
         false,
         false,
         true,
         0,
         0,
         S::scr_cc_kneel_attack},
        {"seen strictly",
         {P::precond_see_enemy, P::precond_see_enemy_strict},
         10,
         false,
         false,
         false,
         true,
         0,
         0,
         S::scr_cc_move_around},
        {"last position far",
         {P::precond_see_enemy},
         10,
         false,
         true,
         false,
         true,
         5,
         0,
         S::scr_cc_goto_last_pos},
        {"last position here",
         {P::precond_see_enemy},
         10,
         false,
         true,
         false,
         true,
         1,
         0,
         S::scr_cc_move_around},
        {"last position, enemy within 2 m",
         {P::precond_see_enemy},
         1.95f,
         false,
         true,
         false,
         true,
         1,
         0,
         S::scr_cc_look_around_ex},
        {"last position, enemy at hand",
         {P::precond_see_enemy},
         1.8f,
         false,
         true,
         false,
         true,
         1,
         0,
         S::scr_cc_look_around},
        {"last position, data changed",
         {P::precond_see_enemy, P::precond_cc_enemy_data_changed},
         10,
         false,
         true,
         false,
         true,
         5,
         0,
         S::scr_cc_move_around},
        {"no last position, far",
         {P::precond_see_enemy},
         7,
         false,
         false,
         false,
         true,
         0,
         0,
         S::scr_cc_move_around_ex},
        {"no last position, near",
         {P::precond_see_enemy},
         5,
         false,
         false,
         false,
         true,
         0,
         0,
         S::scr_cc_move_around},
        {"lane blocked counts as none",
         {P::precond_see_enemy, P::precond_cc_lp_blocked},
         7,
         false,
         true,
         false,
         true,
         5,
         0,
         S::scr_cc_move_around_ex},
        {"unreachable, within 6 m",
         {P::precond_see_enemy, P::precond_enemy_unreachable},
         5,
         false,
         true,
         false,
         true,
         5,
         0,
         S::scr_cc_look_around},
        {"close, search failed",
         {P::precond_see_enemy},
         1.5f,
         false,
         false,
         false,
         false,
         0,
         0,
         S::scr_cc_look_around_onfail},
        {"unseen but on the map", {}, 10, true, false, false, true, 0, 0, S::scr_cc_move_around_ex},
        {"unseen, group sends it", {}, 10, false, false, true, true, 0, 0, S::scr_cc_goto_last_pos},
        {"unseen, bit 19 set", {}, 10, false, false, false, true, 0, 8, S::scr_cc_face_enemy},
        {"unseen, bit 19 clear", {}, 10, false, false, false, true, 0, 7, S::scr_cc_look_around_ex},
        {"unseen, close", {}, 1.5f, false, false, false, true, 0, 8, S::scr_cc_look_around},
        {"unseen, close, search failed",
         {},
         1.5f,
         false,
         false,
         false,
         false,
         0,
         8,
         S::scr_cc_look_around_ex},
    };
    for (const row& r : rows) {
        // A fresh rig for each row: choosing a script has side effects, such as using up the
        // ambush, that would reach the next row.
        rig g;
        for (uint32_t id : r.set)
            g.brain.set(id);
        // Small steps in this distance pick different scripts. With no last position 7 m gives
        // scr_cc_move_around_ex and 5 m scr_cc_move_around; at a last position already reached,
        // 1.95 m gives scr_cc_look_around_ex and 1.8 m scr_cc_look_around.
        g.host.enemy_at = vec3f{0.0f, 0.0f, r.enemy_z};
        g.host.node_valid = r.node_valid;
        g.host.has_last = r.has_last;
        // A last position 5 m off is worth walking to, while one at 1 m counts as reached and the
        // choice moves on to the distance of the enemy.
        g.host.last = vec3f{0.0f, 0.0f, r.last_z};
        g.host.checks_last = r.checks_last;
        g.host.cover_failed_passed = r.failed_passed;
        // The draws 8 and 7 differ in whether bit 3 of the returned value is set. For an unseen
        // enemy at 10 m that alone decides between facing it and looking round.
        g.host.random = r.random;
        EXPECT_EQ(g.task.default_script_id(), r.want) << r.what;
        EXPECT_GE(g.host.stops, 1u) << r.what << ": looking stops first";
    }
    rig g;
    g.brain.set(P::precond_cc_ambush);
    // The result is dropped on purpose; the call matters here for clearing the condition, without
    // which the same ambush would be chosen again.
    g.task.default_script_id();
    EXPECT_FALSE(g.brain.has(P::precond_cc_ambush)) << "the ambush is taken once";
}

TEST(common_combat_move_around, triesTheKeptDirectionThenTheCircleThenTheTurns) {
    rig g;
    // A negative reach makes the host refuse each walk, so the task runs through its whole list of
    // attempts and the log holds all of them in order.
    g.host.reach = -1.0f; // nothing gets anywhere
    // State 2 with a direction makes the task try to go on the way it was going before anything
    // else.
    g.task.moving_dir_state = 2;
    g.task.moving_dir = vec3f{1.0f, 0.0f, 0.0f}; // yaw 90
    EXPECT_STREQ(g.task.move_around(), "no valid routes to enemy");
    const std::vector<walk>& w = g.host.walks;
    // One walk along the kept direction, ten turned from it, eight on the circle round the enemy
    // and five as a last resort: 24 in all.
    ASSERT_EQ(w.size(), 1u + 10u + 8u + 5u);
    EXPECT_NEAR(w[0].yaw, 90.0f, 0.01f);
    EXPECT_NEAR(w[0].length, 2.5f, 0.001f);
    const float kept_turns[] = {15, 15, 30, 30, 45, 45, 60, 60, 75, 75};
    for (int i = 0; i < 10; ++i) {
        // Turns are compared without their sign, as the order of left and right is left open. The
        // widest, 75 degrees from 90, gives 15 or 165, so no yaw wraps past 180.
        EXPECT_NEAR(std::fabs(w[1 + i].yaw - 90.0f), kept_turns[i], 0.01f) << i;
        EXPECT_NEAR(w[1 + i].length, 1.5f, 0.001f) << i;
    }
    EXPECT_NE(w[1].yaw, w[2].yaw) << "each angle is tried on both sides";
    // On the circle each length is tried twice before the next shorter one: 5, 3.5, 2 and then 0.5
    // m.
    const float lengths[] = {5, 5, 3.5f, 3.5f, 2, 2, 0.5f, 0.5f};
    for (int i = 0; i < 8; ++i)
        EXPECT_NEAR(w[11 + i].length, lengths[i], 0.001f) << i;
    // Then straight away from the enemy (it stands ahead, at yaw 0), then four quarter turns.
    for (int i = 0; i < 5; ++i)
        EXPECT_NEAR(w[19 + i].length, 1.5f, 0.001f) << i;
    // Index 19 is the first walk after 1 + 10 + 8. Straight back may come out of atan2 as 180 or
    // -180, hence the absolute value.
    EXPECT_NEAR(std::fabs(w[19].yaw), 180.0f, 0.01f);
    EXPECT_NEAR(std::fabs(w[20].yaw), 90.0f, 0.01f);
    EXPECT_NEAR(std::fabs(w[21].yaw), 0.0f, 0.01f);
    // The walk type was set for the kept direction. Left in place after that direction failed, it
    // would be applied to some later, different walk.
    EXPECT_EQ(g.task.next_movement, 255) << "the kept direction's walk type goes with it";
    // Giving up has its effects once each, not once per failed walk: the enemy is marked
    // unreachable, the NPC told to idle and fire tried.
    EXPECT_EQ(g.host.unreachable, 1u);
    EXPECT_EQ(g.host.idles, 1u);
    EXPECT_EQ(g.host.fire_calls, 1u);
    EXPECT_TRUE(g.host.goals.empty());
}

TEST(common_combat_move_around, takesTheFirstWalkTheMapLetsGoWithinHalfAMetre) {
    struct row {
        // The rows fix how far short a walk may fall. Stopping 0.4 m before the end of a 5 m walk
        // is accepted; stopping 0.6 m before it is not, and the 3.5 m walk, reachable in full, is
        // taken. With a reach of 0.2 m even 2 m falls 1.8 m short, but 0.5 m just 0.3 m.
        const char* what;
        float reach;
        uint32_t state;
        float want_length;
        // Keeping the direction sets walk type 1 for the next move; a walk on the circle leaves
        // 255, so the distance to the enemy decides the type.
        uint8_t want_next;
    } rows[] = {
        {"the kept direction", 100, 2, 2.5f, 1},      {"a long side", 100, 0, 5.0f, 255},
        {"4.6 m of 5 is enough", 4.6f, 0, 5.0f, 255}, {"4.4 m of 5 is not: 3.5", 4.4f, 0, 3.5f, 255},
        {"only the shortest", 0.2f, 0, 0.5f, 255},
    };
    for (const row& r : rows) {
        rig g;
        g.host.reach = r.reach;
        g.task.moving_dir_state = r.state;
        // Directly away from the enemy, so the kept walk cannot be mistaken for one of the side
        // walks. In the rows with state 0 it plays no part.
        g.task.moving_dir = vec3f{0.0f, 0.0f, -1.0f};
        EXPECT_STREQ(g.task.move_around(), "") << r.what;
        ASSERT_EQ(g.host.goals.size(), 1u) << r.what;
        const vec3f& to = g.host.goals[0];
        // The goal is the end of the walk asked for and not the point the map let it reach: with a
        // reach of 4.6 m the length is still 5 m.
        EXPECT_NEAR(std::sqrt(to.x * to.x + to.z * to.z), r.want_length, 0.001f) << r.what;
        EXPECT_EQ(g.task.next_movement, r.want_next) << r.what;
    }
}

TEST(common_combat_move_around, theBlockedSideRefusesItsShortWalks) {
    rig g;
    g.host.reach = -1.0f;
    g.brain.set(P::precond_cc_blocked);
    // The returned text is not looked at; the call is made for the walks it logs.
    g.task.move_around();
    // The enemy stands ahead (+z): the blocked side is the one to the NPC's right of that line.
    std::vector<float> on_blocked, on_free;
    // The circle's six walks come before the turns.
    for (size_t i = 0; i < 6 && i < g.host.walks.size(); ++i) {
        const walk& w = g.host.walks[i];
        // The sine of the yaw is the sideways part of the walk: positive is +x, to the right of an
        // NPC that faces the enemy along +z.
        const float x = std::sin(w.yaw * 3.14159265f / 180.0f);
        (x > 0.0f ? on_blocked : on_free).push_back(std::round(w.length * 10.0f) / 10.0f);
    }
    // The free side keeps all four lengths while the blocked one loses 2 and 0.5 m, which makes
    // six walks in place of eight. Lengths were rounded to tenths so that they can be compared
    // exactly.
    EXPECT_EQ(on_free, (std::vector<float>{5.0f, 3.5f, 2.0f, 0.5f}));
    EXPECT_EQ(on_blocked, (std::vector<float>{5.0f, 3.5f}));
}

TEST(common_combat_sides, anOffsetIsOnTheBlockedSideWithin3Point5MetresToTheRight) {
    rig g;
    g.host.enemy_at = vec3f{0.0f, 0.0f, 10.0f};
    // What counts is the distance to the right of the line to the enemy. A step straight ahead has
    // none, {1, 0, 1} has 1 m, and the limit of 3.5 m is itself outside.
    struct row {
        vec3f offset;
        bool want;
    } rows[] = {{{1, 0, 0}, true},   {{3.4f, 0, 0}, true}, {{3.5f, 0, 0}, false},
                {{-1, 0, 0}, false}, {{0, 0, 1}, false},   {{1, 0, 1}, true}};
    for (const row& r : rows)
        EXPECT_EQ(g.task.is_on_blocked_side(r.offset), r.want) << r.offset.x << " " << r.offset.z;
    // With both in the same place there is no line to have a right side, so the offset that was
    // blocked above is not blocked here.
    g.host.enemy_at = g.host.me;
    EXPECT_FALSE(g.task.is_on_blocked_side(vec3f{1, 0, 0})) << "no enemy direction";
}

TEST(common_combat_wait, theDatumOrTheTimeoutWithASmallSpread) {
    rig g;
    // A plain number is taken as the wait itself, and no random part is added to it.
    EXPECT_EQ(g.task.wait_time(10000), 10000u);
    // All bits set is a request for the walk-to-target timeout, 900 in the rig.
    EXPECT_EQ(g.task.wait_time(0xFFFFFFFFu), 900u);
    // The draws cover zero, the values on both sides of 199 and a large one. Whatever is drawn, a
    // datum of 0 has to give the timeout of 1500 plus 1 to 199.
    for (uint32_t v : {0u, 1u, 198u, 199u, 32767u}) {
        g.host.random = v;
        const uint32_t t = g.task.wait_time(0);
        EXPECT_GE(t, 1501u) << v;
        EXPECT_LE(t, 1699u) << v;
    }
}

TEST(common_combat_parts, facingAnEnemyWithinAMetreLooksRoundInstead) {
    struct row {
        const char* what;
        bool enemy;
        float enemy_z;
        bool failed_passed;
        uint8_t want;
    } rows[] = {
        {"far enough", true, 3.0f, true, S::scr_cc_face_enemy},
        {"within a metre", true, 0.9f, true, S::scr_cc_look_around},
        {"within a metre, search failed", true, 0.9f, false, S::scr_cc_look_around_ex},
        {"no enemy", false, 3.0f, true, S::scr_cc_look_around},
    };
    for (const row& r : rows) {
        rig g;
        g.host.enemy = r.enemy;
        g.host.enemy_at = vec3f{0.0f, 0.0f, r.enemy_z};
        g.host.cover_failed_passed = r.failed_passed;
        ai_part p;
        p.part = ai_part_ids::part_set_scr;
        p.data[0].set_u32(S::scr_cc_face_enemy);
        // The replacement happens inside the start of the part, so the script is already the other
        // one when the call returns.
        g.task.start_part(p);
        EXPECT_EQ(g.task.cur_scr_id, r.want) << r.what;
    }
}

TEST(common_combat_parts, theWaitFiresUntilItEndsAndTheMovePathFollowsTheDistance) {
    rig g;
    g.host.fires = true;
    ai_part wait;
    wait.part = ai_part_ids::part_cc_wait;
    // A datum that is neither 0 nor all ones, so the length of the wait does not depend on the
    // random draw.
    wait.data[0].set_u32(1500);
    g.task.start_part(wait);
    ASSERT_FALSE(g.brain.started.empty());
    // The task does not time the wait itself: it hands the brain an ordinary part_wait and adds
    // the firing in its own update.
    EXPECT_EQ(g.brain.started.back(), ai_part_ids::part_wait);
    g.task.update_part(wait);
    EXPECT_EQ(g.host.fire_calls, 1u);
    struct row {
        float enemy_z;
        uint8_t next, want;
    } rows[] = {{5, 255, 1}, {11, 255, 2}, {13, 255, 4}, {13, 1, 1}};
    for (const row& r : rows) {
        rig m;
        m.host.enemy_at = vec3f{0.0f, 0.0f, r.enemy_z};
        m.task.next_movement = r.next;
        // A brain that notes the first datum of the part it is given, where the path type travels.
        // Conditions, flags and the inner state still come from the rig's brain, so the task sees
        // the same world.
        struct capture final : task_brain {
            fake_brain& inner;
            uint32_t type = 0;
            explicit capture(fake_brain& b) : inner(b) {}
            bool task_start_part(ai_task&, const ai_part& p) override {
                type = p.data[0].as_u32();
                return true;
            }
            void task_queue_callback(const delegate&) override {}
            void task_run_callbacks() override {}
            uint32_t* task_preconds() override { return inner.preconds; }
            const uint32_t* task_mem_preconds() override { return inner.mem_preconds; }
            uint32_t& task_mem_flags() override { return inner.mem_flags; }
            uint32_t task_now() const override { return 0; }
            uint8_t& task_inner_state() override { return inner.inner; }
        } cap(m.brain);
        // The brain is exchanged after the rig has added its task, and before the part starts, so
        // that the start reaches the capturing one.
        m.list.set_brain(&cap);
        ai_part mp;
        mp.part = ai_part_ids::part_cc_move_path;
        m.task.start_part(mp);
        EXPECT_EQ(cap.type, r.want) << r.enemy_z;
        // The preset type is good for one move; after it the field is back at 255 and distance
        // decides again.
        EXPECT_EQ(m.task.next_movement, 255);
    }
}

// A script that stops and asks for an action (a look round, standing idle) waits for the body to
// take it up: every update of the part asks the NPC to play it.
TEST(common_combat_parts, anActionPartAsksTheBodyToPlayItWhileItWaits) {
    rig g;
    ai_part act;
    act.part = ai_part_ids::part_target_action;
    // Two updates without a start between them: the request is repeated with every update, since
    // the body may not take it up the first time.
    g.task.update_part(act);
    g.task.update_part(act);
    EXPECT_EQ(g.host.plays, 2u);
    ai_part other;
    other.part = ai_part_ids::part_wait;
    // An ordinary wait leaves the count alone, so the request belongs to the action part and not
    // to updating in general.
    g.task.update_part(other);
    EXPECT_EQ(g.host.plays, 2u);
}

// The parameter is the set of archive flags. Every test of this suite runs once with plain values
// and once with keyed ones, and both forms have to load alike.
class common_combat_state : public testing::TestWithParam<uint8_t> {};
INSTANTIATE_TEST_SUITE_P(plain_and_keyed, common_combat_state,
                         testing::Values(uint8_t(archive_stream::flag_unsized),
                                         uint8_t(archive_stream::flag_unsized | archive_stream::flag_keyed)));

TEST_P(common_combat_state, theStateRoundTripsAndBadValuesLoadAsNone) {
    rig r;
    // The times all differ, so two fields written and read in a different order would show. The
    // fractions are halves and quarters, which floats hold exactly.
    r.task.crouch_until = 6000;
    r.task.moving_dir_state = 2;
    r.task.moving_dir = vec3f{0.5f, 0.0f, -0.5f};
    r.task.next_movement = 1;
    r.task.kneel_attack_until = 7000;
    r.task.in_cover_until = 9000;
    r.task.cover_mode = true;
    r.task.update_until = 5500;
    r.task.ignore_cover_on_update = true;
    r.task.kneel_yaw = 0.25f;
    r.task.pure_cover_until = 65000;
    r.task.grenade_source = 1;
    // A saved grenade cover is an index into the host's covers. Index 1 needs a table of at least
    // two, both here and in the rig that loads it.
    r.host.covers = {{vec3f{0.0f, 0.0f, 0.0f}, 1.0f}, {vec3f{1.0f, 0.0f, 0.0f}, 1.0f}};
    const std::vector<uint8_t> bytes =
        test_support::archive_bytes(GetParam(), [&](archive_stream& w) { r.task.save_state(w, nullptr); });
    rig back;
    back.host.covers = r.host.covers;
    ref_ptr<archive_stream> in = test_support::archive_reader(bytes);
    ASSERT_TRUE(in && back.task.load_state(*in, nullptr));
    EXPECT_EQ(back.task.grenade_source, 1u);
    // A grenade cover past the level's table loads as none.
    rig fewer;
    // One cover remains, so the saved index 1 now lies just past the end. The load as a whole
    // still succeeds and drops this single value.
    fewer.host.covers.resize(1);
    ref_ptr<archive_stream> in2 = test_support::archive_reader(bytes);
    ASSERT_TRUE(in2 && fewer.task.load_state(*in2, nullptr));
    EXPECT_EQ(fewer.task.grenade_source, 0xFFFFu);
    // The record was read to its end; bytes left over would mean that saving writes something
    // loading does not read.
    EXPECT_EQ(in->bytes_left(0), 0u);
    EXPECT_EQ(back.task.crouch_until, 6000u);
    EXPECT_EQ(back.task.moving_dir_state, 2u);
    EXPECT_FLOAT_EQ(back.task.moving_dir.x, 0.5f);
    EXPECT_FLOAT_EQ(back.task.moving_dir.z, -0.5f);
    EXPECT_EQ(back.task.next_movement, 1);
    EXPECT_EQ(back.task.kneel_attack_until, 7000u);
    EXPECT_EQ(back.task.in_cover_until, 9000u);
    EXPECT_TRUE(back.task.cover_mode);
    EXPECT_EQ(back.task.update_until, 5500u);
    EXPECT_TRUE(back.task.ignore_cover_on_update);
    EXPECT_FLOAT_EQ(back.task.kneel_yaw, 0.25f);
    EXPECT_EQ(back.task.pure_cover_until, 65000u);

    // A moving-direction state past 2 records nothing.
    rig bad;
    // States 0 to 2 are the valid ones; 7 is written as if the field had been damaged.
    bad.task.moving_dir_state = 7;
    const std::vector<uint8_t> odd =
        test_support::archive_bytes(GetParam(), [&](archive_stream& w) { bad.task.save_state(w, nullptr); });
    rig read;
    // Starts at 1, so the 0 expected after loading must come from the load and not from a fresh
    // task.
    read.task.moving_dir_state = 1;
    ref_ptr<archive_stream> odd_in = test_support::archive_reader(odd);
    ASSERT_TRUE(odd_in && read.task.load_state(*odd_in, nullptr));
    EXPECT_EQ(read.task.moving_dir_state, 0u);

    // A cut record fails and leaves the task as it was.
    std::vector<uint8_t> cut(bytes.begin(), bytes.end() - 3);
    rig kept;
    // A mark to recognise: load_state may not store any field before the whole record has been
    // read, or this value could be lost to a record that then fails.
    kept.task.pure_cover_until = 77;
    ref_ptr<archive_stream> short_in = test_support::archive_reader(cut);
    // The reader may already refuse the shortened bytes and give a null pointer. The task has to
    // be unchanged in either case.
    if (short_in) {
        EXPECT_FALSE(kept.task.load_state(*short_in, nullptr));
    }
    EXPECT_EQ(kept.task.pure_cover_until, 77u);
}

TEST_P(common_combat_state, withoutACircleRoundTheEnemyTheTaskStaysUnconfigured) {
    rig r;
    const std::vector<uint8_t> values =
        test_support::archive_bytes(GetParam(), [&](archive_stream& w) { r.task.save_config(w); });
    rig back;
    // The rig's constructor has set the flag, so it is taken back here to make the load
    // responsible for turning it on.
    back.task.config.configured = false;
    ref_ptr<archive_stream> in = test_support::archive_reader(values);
    ASSERT_TRUE(in && back.task.load_config(*in));
    EXPECT_TRUE(back.task.config.configured);
    EXPECT_FLOAT_EQ(back.task.config.radius_near, 6.0f);
    EXPECT_EQ(back.task.config.timeout_goto_target, 900u);
    rig none;
    // A near radius of 0 means that there is no circle to walk on, which is how a task without
    // this kind of fight is recorded.
    none.task.config.radius_near = 0.0f;
    const std::vector<uint8_t> empty =
        test_support::archive_bytes(GetParam(), [&](archive_stream& w) { none.task.save_config(w); });
    rig blank;
    ref_ptr<archive_stream> empty_in = test_support::archive_reader(empty);
    // Saving an unconfigured task may leave too little for a reader to open; in that case there is
    // nothing to load.
    if (empty_in) {
        ASSERT_TRUE(blank.task.load_config(*empty_in));
        // The opposite of the check above: blank began configured and the load turned it off.
        EXPECT_FALSE(blank.task.config.configured);
        blank.brain.set(P::precond_combat_common);
        // The condition asks for the fight, so the refusal can come just from the missing
        // configuration.
        EXPECT_FALSE(blank.task.can_activate(false, false));
    }
    // A class record's empty section names no key at all.
    if (GetParam() & archive_stream::flag_keyed) {
        const std::vector<uint8_t> nothing =
            test_support::archive_bytes(GetParam(), [](archive_stream& w) { w.write_section(0, "common"); });
        ref_ptr<archive_stream> top = test_support::archive_reader(nothing);
        ASSERT_TRUE(top);
        archive_io_section section = io_section(*top, 0, "common");
        ASSERT_TRUE(section);
        rig bare;
        // Absent keys are no error: the load succeeds and the task simply ends up unconfigured.
        EXPECT_TRUE(bare.task.load_config(*section));
        EXPECT_FALSE(bare.task.config.configured);
    }
}

} // namespace common_combat_task_test

namespace common_combat_task_test {

// The lean is the turn from the path's next leg to the look, in full lean angles; whatever is
// missing (the model's parameter, the look, the leg, the full angle) leaves it at 0.
TEST(common_combat_lean, theTurnFromTheLegToTheLookInFullAngles) {
    // A right angle in radians. Divided by the default full angle of 0.5 it gives a lean of about
    // 3.14.
    constexpr float quarter = 1.5707964f;
    // After the first four rows, which fix sign and scale, each row takes away one thing the lean
    // depends on and expects 0.
    struct row {
        const char* what;
        vec3f look_at;
        float full_angle;
        bool model, looks, has_leg, reloading;
        float want;
    } rows[] = {
        // Walking north (+z), looking west (-x): a quarter turn to the right of the leg's yaw.
        {"west of a northward leg", {-10, 0, 0}, 0.5f, true, true, true, false, quarter / 0.5f},
        {"east of it", {10, 0, 0}, 0.5f, true, true, true, false, -quarter / 0.5f},
        {"along it", {0, 0, 20}, 0.5f, true, true, true, false, 0.0f},
        {"a larger full angle", {-10, 0, 0}, quarter, true, true, true, false, 1.0f},
        {"no full angle", {-10, 0, 0}, 0.0f, true, true, true, false, 0.0f},
        {"no lean on the model", {-10, 0, 0}, 0.5f, false, true, true, false, 0.0f},
        {"no look", {-10, 0, 0}, 0.5f, true, false, true, false, 0.0f},
        {"no second point", {-10, 0, 0}, 0.5f, true, true, false, false, 0.0f},
        {"reloading", {-10, 0, 0}, 0.5f, true, true, true, true, 0.0f},
        {"looking at its own feet", {0, 0, 0}, 0.5f, true, true, true, false, 0.0f},
    };
    for (const row& r : rows) {
        rig g;
        // The first index is the lean's own parameter. When it is missing bind_model reports
        // false, and lean_for_walk then has to give 0 with everything else in place.
        EXPECT_EQ(g.task.bind_model(r.model ? 3 : 0xFFFF, 4, 5), r.model) << r.what;
        g.host.look_at = r.look_at;
        g.host.full_angle = r.full_angle;
        g.host.looks = r.looks;
        g.host.has_leg = r.has_leg;
        g.host.reloading = r.reloading;
        EXPECT_NEAR(g.task.lean_for_walk(), r.want, 0.002f) << r.what;
    }
    rig g;
    // The model counts as complete just when all three parameters are found; one missing is enough
    // for a false.
    EXPECT_FALSE(g.task.bind_model(3, 0xFFFF, 5)) << "a model without the kneel's yaw";
    EXPECT_FALSE(g.task.bind_model(3, 4, 0xFFFF)) << "a model without the move yaw";
}

TEST(common_combat_lean, theWalkSetsTheLeanAndTheStepEasesTheBodyToIt) {
    rig g;
    ASSERT_TRUE(g.task.bind_model(3, 4, 5));
    g.host.enemy_at = vec3f{0.0f, 0.0f, 30.0f};
    ai_part wait;
    wait.part = ai_part_ids::part_wait_for_movement;
    // The lean is worked out while the NPC waits for its movement to end, so updating that part is
    // what sets lean_target.
    g.task.update_part(wait);
    EXPECT_NEAR(g.task.lean_target, 3.1415927f, 0.002f);
    // The host hears of a lean when the target changes; here it went from 0 to about 3.14, so
    // once.
    ASSERT_EQ(g.host.lean_changes.size(), 1u);
    // Out at 0.002 a millisecond, back in at "lean_out_speed" hundredths a millisecond.
    g.task.lean_step(50);
    ASSERT_EQ(g.host.leans.size(), 1u);
    EXPECT_FLOAT_EQ(g.host.leans[0].target, g.task.lean_target);
    // Both rates cover the whole step of 50 ms: 0.002 * 50 is 0.1 on the way out, and 1.5
    // hundredths * 50 is 0.75 on the way back.
    EXPECT_FLOAT_EQ(g.host.leans[0].rate_out, 0.1f);
    EXPECT_FLOAT_EQ(g.host.leans[0].rate_in, 0.75f);
    // Far out it walks no faster than slowly; a lean within "lean_walk_slow" holds nothing back.
    EXPECT_FLOAT_EQ(g.task.limit_speed(3.0f, 1.2f), 1.2f);
    // 1.2 is an upper limit and not a speed to take on, so a slower walk is left as it is.
    EXPECT_FLOAT_EQ(g.task.limit_speed(0.8f, 1.2f), 0.8f);
    // Below the host's walk_slow of 0.5, so the limit on the speed no longer applies and 3 comes
    // back unchanged.
    g.task.lean_target = 0.4f;
    EXPECT_FLOAT_EQ(g.task.limit_speed(3.0f, 1.2f), 3.0f);
    // Looking stops with the script: the lean goes with it, and says so.
    g.task.stop_looking();
    EXPECT_FLOAT_EQ(g.task.lean_target, 0.0f);
    ASSERT_EQ(g.host.lean_changes.size(), 2u);
    EXPECT_FLOAT_EQ(g.host.lean_changes[1], 0.0f);
    // The look and the leg are still there, so the next update leans again from 0, which makes the
    // third reported change.
    g.task.update_part(wait);
    ASSERT_EQ(g.host.lean_changes.size(), 3u);
    // The look gone, the next walk's update takes the lean back to none, once.
    g.task.lean_target = 3.0f;
    g.host.looks = false;
    g.task.update_part(wait);
    EXPECT_FLOAT_EQ(g.task.lean_target, 0.0f);
    EXPECT_EQ(g.host.lean_changes.size(), 4u);
    // The target is already 0, so nothing changes and nothing is reported: the count stays at
    // four.
    g.task.update_part(wait);
    EXPECT_EQ(g.host.lean_changes.size(), 4u);

    // Without "cc_lean" on the model nothing leans and nothing is held back.
    rig plain;
    // Index 0xFFFF for the lean and valid ones for both yaws, so the result shows the effect of
    // the lean's absence alone.
    plain.task.bind_model(0xFFFF, 4, 5);
    plain.host.enemy_at = vec3f{0.0f, 0.0f, 30.0f};
    plain.task.update_part(wait);
    plain.task.lean_step(50);
    EXPECT_FLOAT_EQ(plain.task.lean_target, 0.0f);
    // The body is not asked at all, not even to lean to 0.
    EXPECT_TRUE(plain.host.leans.empty());
    // A lean is forced into the field although the model has none. The speed must still be left
    // alone, so the limit depends on the bound parameter as well as on the target.
    plain.task.lean_target = 3.0f;
    EXPECT_FLOAT_EQ(plain.task.limit_speed(3.0f, 1.2f), 3.0f);
}

} // namespace common_combat_task_test

namespace common_combat_task_test {

// A rig whose task holds control, the enemy in sight.
struct fighting : rig {
    // pre_update's decisions about weapons, grenades and dodges are tested on the current task, so
    // the rig first lets the list activate it. A test that needs a clean start has to undo what
    // this update did.
    fighting() {
        brain.set(P::precond_combat_common);
        list.update(0, false, false);
        // The script's start takes the words it interrupted on; the sighting comes after.
        brain.set(P::precond_see_enemy);
    }
};

// Action 6 changes to the ranged weapon and action 7 to the close one. Where neither change is
// wanted or possible, both are cleared, so a request from an earlier update does not linger.
TEST(common_combat_actions, theWeaponForTheDistanceOrBothChangesCleared) {
    struct row {
        const char* what;
        uint8_t weapon;
        float enemy_z;
        bool no_ammo, available, reloading;
        std::vector<uint32_t> begun, cleared;
    } rows[] = {
        {"close weapon, enemy beyond the ranged distance", 2, 10.5f, false, true, false, {6}, {}},
        {"close weapon within it", 2, 9.5f, false, true, false, {}, {6, 7}},
        {"ranged weapon dry and near", 16, 4.5f, true, true, false, {7}, {}},
        {"ranged weapon dry but far", 16, 5.5f, true, true, false, {}, {6, 7}},
        {"ranged weapon near with rounds left", 16, 4.5f, false, true, false, {}, {6, 7}},
        {"no change available", 2, 10.5f, false, false, false, {}, {6, 7}},
        {"reloading", 2, 10.5f, false, true, true, {}, {6, 7}},
    };
    for (const row& r : rows) {
        fighting g;
        // Fails early if the rig did not take control; the rows would otherwise report misleading
        // differences.
        ASSERT_TRUE(g.task.is_current()) << r.what;
        g.host.weapon = r.weapon;
        g.host.enemy_at = vec3f{0.0f, 0.0f, r.enemy_z};
        // Only bit 6 is raised, yet the dry ranged weapon starts action 7. The availability of
        // action 6 stands for changes both ways.
        g.host.available = r.available ? 1u << 6 : 0u;
        g.host.reloading = r.reloading;
        // Being out of rounds is a condition of the brain, not of the host. The ranged weapon is
        // changed for the close one when this is set and the enemy is within 5 m.
        if (r.no_ammo) g.brain.set(P::precond_no_ammo);
        g.task.pre_update(100);
        EXPECT_EQ(g.host.begun, r.begun) << r.what;
        EXPECT_EQ(g.host.cleared, r.cleared) << r.what;
    }
    // Busy actions or an enemy without a brain to aim with decide nothing.
    for (bool idle : {false, true}) {
        fighting g;
        g.host.weapon = 2;
        g.host.available = 1u << 6;
        g.host.idle = idle;
        // One obstacle at a time: busy actions with an ordinary aim, then idle actions with -2,
        // the value for an enemy that has no aim to give.
        g.host.aim = idle ? -2.0f : -1.0f;
        g.task.pre_update(100);
        // Each row above ends in a start or a clear, so two empty lists mean that the weapon was
        // not considered at all.
        EXPECT_TRUE(g.host.begun.empty() && g.host.cleared.empty()) << idle;
    }
}

TEST(common_combat_grenade, allowedFarEnoughFromACoverTheBrainTakes) {
    // held is the cover the task already remembers and found is what a search would return;
    // searches tells whether one was made. A held cover that exists is used or given up without a
    // search.
    struct row {
        const char* what;
        bool allowed;
        float enemy_z;
        uint16_t held, found;
        bool takes;
        bool raised;
        uint32_t searches;
    } rows[] = {
        {"a cover found and taken", true, 10.0f, 0xFFFF, 0, true, true, 1},
        {"the brain refuses it", true, 10.0f, 0xFFFF, 0, false, false, 1},
        {"nothing found", true, 10.0f, 0xFFFF, 0xFFFF, true, false, 1},
        {"the enemy nearer than the least range", true, 7.9f, 0xFFFF, 0, true, false, 0},
        {"the brain allows none", false, 10.0f, 0xFFFF, 0, true, false, 0},
        {"held and stood in: no search", true, 10.0f, 0, 1, true, true, 0},
        {"held but walked out of its radius", true, 10.0f, 1, 0, true, false, 0},
        {"a held cover past the table searches again", true, 10.0f, 7, 0, true, true, 1},
    };
    for (const row& r : rows) {
        fighting g;
        g.host.grenade_ok = r.allowed;
        g.host.enemy_at = vec3f{0.0f, 0.0f, r.enemy_z};
        // Cover 0 round the NPC, cover 1 4 m off with a 3 m radius.
        g.host.covers = {{vec3f{0.5f, 0.0f, 0.0f}, 2.0f}, {vec3f{4.0f, 0.0f, 0.0f}, 3.0f}};
        g.host.found = r.found;
        g.host.takes_target = r.takes;
        // Index 7 lies past the two covers above, so it counts as no cover and the task searches.
        // Index 1 exists but the NPC is 4 m from its centre with a radius of 3 m, so there is no
        // throw and no new search.
        g.task.grenade_source = r.held;
        // The start's update searched already.
        g.task.grenade_search_after = 0;
        // Counts from here on, so the search made while the rig took control is left out.
        g.host.searches = 0;
        g.task.pre_update(100);
        EXPECT_EQ(g.brain.has(P::precond_cc_can_throw_grenade), r.raised) << r.what;
        EXPECT_EQ(g.host.searches, r.searches) << r.what;
        if (r.raised) {
            // Cover 0 is expected in each raised row. In the row that holds 0 a search would have
            // given 1, so the target shows the held cover being used.
            EXPECT_EQ(g.host.targets, std::vector<uint16_t>{0}) << r.what;
            EXPECT_EQ(g.task.default_script_id(), S::scr_cc_throw_grenade) << r.what;
        }
    }
    // A failed search waits 500 ms before the next; the condition clears when the leave goes.
    fighting g;
    g.host.enemy_at = vec3f{0.0f, 0.0f, 10.0f};
    // Zero allows a search at once; otherwise the delay set by the rig's own update would still be
    // running.
    g.task.grenade_search_after = 0;
    g.host.searches = 0;
    g.task.pre_update(100);
    // The failed search at time 5000 puts the next one off to 5500. At 5499 the update still does
    // not search; one more and it does.
    g.host.now += 499;
    g.task.pre_update(100);
    EXPECT_EQ(g.host.searches, 1u);
    g.host.now += 1;
    // The level gets a cover and the search finds it, so the second search can succeed and raise
    // the condition.
    g.host.covers = {{vec3f{0.0f, 0.0f, 0.0f}, 1.0f}};
    g.host.found = 0;
    g.task.pre_update(100);
    EXPECT_EQ(g.host.searches, 2u);
    EXPECT_TRUE(g.brain.has(P::precond_cc_can_throw_grenade));
    // The cover is still held and would still do, so the condition falls because of the brain's
    // refusal alone.
    g.host.grenade_ok = false;
    g.task.pre_update(100);
    EXPECT_FALSE(g.brain.has(P::precond_cc_can_throw_grenade));
}

TEST(common_combat_actions, dodgeOffsetsFollowTheMoveYaw) {
    // A unit vector that lies on neither axis, so a swapped or wrongly signed component would be
    // noticed.
    const vec3f f{0.6f, 0.0f, 0.8f};
    // All four are 2 m long: ahead is twice f, and right is twice (0.8, -0.6), f turned a quarter.
    // left and back are their opposites.
    const vec3f right{1.6f, 0.0f, -1.2f}, left{-1.6f, 0.0f, 1.2f}, ahead{1.2f, 0.0f, 1.6f},
        back{-1.2f, 0.0f, -1.6f};
    // The yaws sit at and beside the borders of the sectors. A border belongs to the sector above
    // it: 44.9 dodges left and 45 back, -91 ahead and -90 back.
    struct row {
        float m;
        vec3f dodge, roll;
    } rows[] = {
        {-170.0f, right, right}, {-135.0f, ahead, right}, {-91.0f, ahead, right}, {-90.0f, back, ahead},
        {-45.0f, right, ahead},  {-1.0f, right, ahead},   {0.0f, left, ahead},    {44.9f, left, ahead},
        {45.0f, back, ahead},    {90.0f, ahead, ahead},   {91.0f, ahead, left},   {135.0f, left, left},
    };
    for (const row& r : rows) {
        // Both are static and take everything as arguments, so no rig is needed.
        const vec3f d = common_combat_task::dodge_offset(r.m, f),
                    s = common_combat_task::somersault_offset(r.m, f);
        EXPECT_NEAR(d.x, r.dodge.x, 1e-5f) << r.m;
        EXPECT_NEAR(d.z, r.dodge.z, 1e-5f) << r.m;
        EXPECT_NEAR(s.x, r.roll.x, 1e-5f) << r.m;
        EXPECT_NEAR(s.z, r.roll.z, 1e-5f) << r.m;
    }
}

TEST(common_combat_actions, aPlayerAimingAndFiringIsDodgedOrRolledFromWhereTheMapAllows) {
    // Action 3 is the dodge and action 4 the roll. The first row has everything a dodge needs, and
    // the last four each spoil one thing: the room, the aim, the distance or the shot.
    struct row {
        const char* what;
        float aim, enemy_z;
        bool fired;
        uint32_t available, random;
        float reach;
        std::vector<uint32_t> begun;
        bool dodging, rolling;
    } rows[] = {
        {"dodge when no roll is available", 0.95f, 10.0f, true, 1u << 3, 0, 100.0f, {3}, true, false},
        {"the draw's low bit set rolls",
         0.95f,
         10.0f,
         true,
         (1u << 3) | (1u << 4),
         1,
         100.0f,
         {4},
         false,
         true},
        {"clear, it dodges", 0.95f, 10.0f, true, (1u << 3) | (1u << 4), 2, 100.0f, {3}, true, false},
        {"the map stops the dodge short", 0.95f, 10.0f, true, 1u << 3, 0, 1.0f, {}, false, false},
        {"aim wider than 25 degrees", 0.9f, 10.0f, true, 1u << 3, 0, 100.0f, {}, false, false},
        {"within 3 m", 0.95f, 3.0f, true, 1u << 3, 0, 100.0f, {}, false, false},
        {"no shot lately", 0.95f, 10.0f, false, 1u << 3, 0, 100.0f, {}, false, false},
    };
    for (const row& r : rows) {
        fighting g;
        // Kind 0 is neither of the two kinds that the weapon rows change from, so begun holds just
        // the dodge or the roll.
        g.host.weapon = 0;
        // This is a cosine: 25 degrees is about 0.906, so 0.95 counts as aiming at the NPC and 0.9
        // does not.
        g.host.aim = r.aim;
        g.host.enemy_at = vec3f{0.0f, 0.0f, r.enemy_z};
        g.host.player_fired = r.fired;
        g.host.available = r.available;
        // The draw matters when both actions are available. Its lowest bit decides: 1 rolls and 2,
        // with that bit clear, dodges.
        g.host.random = r.random;
        // The sideways step is 2 m long, so with a reach of 1 m the map ends it half way and no
        // action is started.
        g.host.reach = r.reach;
        g.task.pre_update(100);
        EXPECT_EQ(g.host.begun, r.begun) << r.what;
        // The condition goes up together with the action. With it raised and no action, the script
        // for dodging would run with nothing to play.
        EXPECT_EQ(g.brain.has(P::precond_cc_dodging), r.dodging) << r.what;
        EXPECT_EQ(g.brain.has(P::precond_cc_somersault), r.rolling) << r.what;
    }
    // The dodge's condition outlives the update only while the body plays a dodge or a roll.
    fighting g;
    // Raised by hand while the body plays nothing, so the update has to take it down again.
    g.brain.set(P::precond_cc_dodging);
    g.task.pre_update(100);
    EXPECT_FALSE(g.brain.has(P::precond_cc_dodging));
}

TEST(common_combat_ambush, waitsRoundASharpCornerAheadTowardTheEnemyThatLooksThisWay) {
    // Walking north from the origin; the enemy stands east, a little north, looking this way.
    struct row {
        const char* what;
        // The path begins with the next point and does not contain the NPC's own place, so the
        // first leg runs from the origin to the first entry.
        std::vector<vec3f> path;
        // 10 m off in all rows but one. At {2, 0, 1} the distance is about 2.24 m, under the 3 m
        // an ambush needs.
        vec3f enemy;
        // Again a cosine: the enemy at 0.9 looks closely enough this way, at 0.8 it does not. The
        // reach beside it is the map's limit on the step ahead.
        float aim, reach;
        bool idle;
        uint32_t available;
        bool want;
    } rows[] = {
        {"a turn toward the enemy a metre ahead",
         {{0, 0, 1}, {5, 0, 1}},
         {10, 0, 2},
         0.9f,
         100,
         true,
         1u << 5,
         true},
        {"a straight run before it takes from the budget",
         {{0, 0, 0.5f}, {0, 0, 1.2f}, {5, 0, 1.2f}},
         {10, 0, 2},
         0.9f,
         100,
         true,
         1u << 5,
         true},
        {"the enemy looks past", {{0, 0, 1}, {5, 0, 1}}, {10, 0, 2}, 0.8f, 100, true, 1u << 5, false},
        {"the enemy within 3 m", {{0, 0, 1}, {5, 0, 1}}, {2, 0, 1}, 0.9f, 100, true, 1u << 5, false},
        {"the turn leads away from the enemy",
         {{0, 0, 1}, {-5, 0, 1}},
         {10, 0, 2},
         0.9f,
         100,
         true,
         1u << 5,
         false},
        {"a turn of 40 degrees", {{0, 0, 1}, {3.21f, 0, 4.83f}}, {10, 0, 2}, 0.9f, 100, true, 1u << 5, false},
        {"the corner too far ahead", {{0, 0, 2}, {5, 0, 2}}, {10, 0, 2}, 0.9f, 100, true, 1u << 5, false},
        {"the corner nearer than the budget",
         {{0, 0, 0.3f}, {5, 0, 0.3f}},
         {10, 0, 2},
         0.9f,
         100,
         true,
         1u << 5,
         false},
        {"the path runs straight on", {{0, 0, 1}, {0, 0, 3}}, {10, 0, 2}, 0.9f, 100, true, 1u << 5, false},
        {"one point left", {{0, 0, 1}}, {10, 0, 2}, 0.9f, 100, true, 1u << 5, false},
        {"no step ahead", {{0, 0, 1}, {5, 0, 1}}, {10, 0, 2}, 0.9f, 1, true, 1u << 5, false},
        {"an action plays", {{0, 0, 1}, {5, 0, 1}}, {10, 0, 2}, 0.9f, 100, false, 1u << 5, false},
        {"the ambush not due", {{0, 0, 1}, {5, 0, 1}}, {10, 0, 2}, 0.9f, 100, true, 1u << 3, false},
    };
    for (const row& r : rows) {
        // The plain rig is enough, because ambush_check is called directly and not through an
        // update of the list.
        rig g;
        g.host.path = r.path;
        g.host.enemy_at = r.enemy;
        g.host.aim = r.aim;
        g.host.reach = r.reach;
        g.host.idle = r.idle;
        // Action 5 is the ambush, so the row that offers action 3 instead has none due.
        g.host.available = r.available;
        EXPECT_EQ(g.task.ambush_check(), r.want) << r.what;
        // Result, condition and started action have to agree, so a refused ambush leaves no trace
        // that a later choice of script could pick up.
        EXPECT_EQ(g.brain.has(P::precond_cc_ambush), r.want) << r.what;
        EXPECT_EQ(g.host.begun, r.want ? std::vector<uint32_t>{5} : std::vector<uint32_t>{}) << r.what;
    }
}

} // namespace common_combat_task_test

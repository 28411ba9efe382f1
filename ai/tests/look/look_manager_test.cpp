// The look manager: nearness of followed entities, the head's ellipse limit and its side behind
// the NPC, idle glances' speeds, aim modes, the scripts' interest modes, the distance cut, the
// weighted choice with a script's probability, and the saved state.
#include "ai/look/ai_look_manager.h"

#include <gtest/gtest.h>

#include <cmath>
#include <utility>
#include <vector>

#include "core/archive/archive_stream.h"
#include "core/math/engine_random.h"
#include "core/refs/ref_counted.h"
#include "testing/archive_bytes.h"

namespace {

struct seen_thing : ref_object {
    vec3f at{0.0f, 0.0f, 0.0f};
};

weak_ref ref_of(seen_thing& t) {
    weak_ref r;
    r.set_object(&t);
    return r;
}

// Stands in for the NPC on the manager's side. Tests change the fields directly, and time moves
// just when a test changes now, which is why the loops below advance it by hand before an update.
struct fake_owner final : look_owner {
    uint32_t now = 10000;
    seen_thing self;
    vec3f at{0.0f, 0.0f, 0.0f}, forward{0.0f, 0.0f, 1.0f};
    // Zero puts the NPC at the camera, so the distance cut does not stop an update unless a test
    // sets a larger value.
    float camera_sq = 0.0f;
    weak_ref enemy;
    bool keeps = false, alive = true;
    // Holds the identity of each reported target, to be compared with the cell of a weak
    // reference, and keeps no target alive.
    std::vector<const void*> told;
    uint32_t look_now() const override { return now; }
    // A weak reference is set from a non-const object, hence the cast in this const method.
    weak_ref look_self() const override { return ref_of(const_cast<seen_thing&>(self)); }
    vec3f look_position() const override { return at; }
    vec3f look_eye_point() const override { return {at.x, at.y + 1.6f, at.z}; }
    vec3f look_forward() const override { return forward; }
    bool look_alive() const override { return alive; }
    float look_camera_distance_sq() const override { return camera_sq; }
    weak_ref look_enemy() const override { return enemy; }
    vec3f look_point_of(const weak_ref& o) const override {
        const seen_thing* t = o.get<seen_thing>();
        return t ? t->at : vec3f{0.0f, 0.0f, 0.0f};
    }
    bool look_keeps_synthetic() const override { return keeps; }
    void look_target_changed(const weak_ref& o) override { told.push_back(o.cell()); }
    // A straight path ahead along +z of path_length metres (none for 0), places on the body, a
    // mental state and a threat, and the interest objects about (all in sight).
    float path_length = 0.0f, lookahead = 0.0f;
    std::vector<vec3f> me;
    uint8_t mental = 0;
    bool has_threat = false;
    memory_info threat;
    std::vector<std::pair<const void*, look_interest_info>> interests;
    uint8_t look_mental_state() const override { return mental; }
    bool look_on_path() const override { return path_length > 0.0f; }
    // Fails for a distance beyond the path's end and leaves out untouched, so a 3 m path has no
    // point at 4 m. The result has to be tested before the point is used.
    bool look_path_point(float d, vec3f& out) const override {
        if (path_length <= 0.0f || d > path_length) return false;
        out = {at.x, at.y, at.z + d};
        return true;
    }
    float look_path_lookahead() const override { return lookahead; }
    // Copies at most five places, the size of the array, and returns how many were filled; entries
    // past that count are not written.
    uint32_t look_me_points(vec3f (&out)[5]) const override {
        uint32_t n = 0;
        for (const vec3f& p : me)
            if (n < 5) out[n++] = p;
        return n;
    }
    bool look_threat(memory_info& out) const override {
        if (!has_threat) return false;
        out = threat;
        return true;
    }
    bool look_interest(const weak_ref& o, look_interest_info& out) const override {
        for (const auto& [cell, info] : interests)
            if (cell == o.cell()) {
                out = info;
                return true;
            }
        return false;
    }
    std::vector<const void*> hidden;
    // An object on the hidden list is out of sight, and so is one without an interest entry, since
    // the answer otherwise comes from look_interest. The scratch record just takes the copy that
    // call makes.
    bool look_in_sight(const weak_ref& o) const override {
        for (const void* h : hidden)
            if (h == o.cell()) return false;
        return look_interest(o, scratch);
    }
    mutable look_interest_info scratch;
    bool eyes = true;
    bool look_has_eyes() const override { return eyes; }
    // The walked path's direction half a metre on (none off a path).
    bool walking = false;
    vec3f path_direction{0.0f, 0.0f, 0.0f};
    // Stays at -1 until the manager asks for a direction ahead, so a test can tell which distance
    // was asked for. The cast below is needed because the question is a const method.
    float asked_ahead = -1.0f;
    vec3f look_ahead(float distance) const override {
        const_cast<fake_owner*>(this)->asked_ahead = distance;
        return walking ? path_direction : forward;
    }
};

// The distance of 20 m is the object's reach, which the candidate test probes at 19.9 and 20.1.
// The importance in milliseconds turns up later as an interest in seconds: 2501 becomes 2.501.
look_interest_info interest_at(const vec3f& point, uint8_t type, float importance_ms = 3000.0f) {
    look_interest_info i;
    i.point = point;
    i.interest_type = type;
    i.importance_ms = importance_ms;
    i.distance = 20.0f;
    i.duration = 2000;
    i.speed = 0.4f;
    return i;
}

// Collects the items that are plain points and skips those that follow an entity, whose place
// comes from the target. The loop ends at the first index item_at refuses.
std::vector<vec4f> item_points(const look_item_list& l) {
    std::vector<vec4f> out;
    look_item it;
    for (uint32_t i = 0; l.item_at(i, it); ++i)
        if (!it.target.cell()) out.push_back(it.pos);
    return out;
}

// With a ramp of 0 the item has its full weight from the start, so the interest given here is
// directly the weight the choice works with. Both callbacks are empty.
look_item glance(uint32_t now, float interest, uint32_t life, float probability = 1.0f) {
    return look_item::make(now, delegate(), delegate(), interest, life, 0.0f, -1.0f, 0.0f, 0.0f, probability,
                           -1.0f);
}

struct ender {
    uint32_t ends = 0;
    void on_end() { ++ends; }
};

} // namespace

TEST(look_manager, nearnessFallsFromTheTrueToTheRememberedPosition) {
    struct near_case {
        float distance, want;
    };
    // The argument is a squared distance. The value falls in a straight line from 1 at 0.5 m to 0
    // at 6 m: at 3 m it is (6 - 3) / (6 - 0.5) = 0.545. Nearer than 0.5 m and farther than 6 m it
    // is held at 1 and 0.
    for (const near_case& c : {near_case{3.0f, 0.5454545f}, near_case{0.4f, 1.0f}, near_case{0.5f, 1.0f},
                               near_case{6.0f, 0.0f}, near_case{10.0f, 0.0f}})
        EXPECT_NEAR(ai_look_manager::nearness(c.distance * c.distance), c.want, 1e-5f) << c.distance;
}

TEST(look_manager, theHeadStopsOnTheEllipseOfItsLimits) {
    float p = -1.0f, y = -1.0f;
    // With all four limits at 0.5 the ellipse is a circle. The diagonal (-1, -1) is pulled back to
    // 0.5 / sqrt(2) = 0.354 on each axis, keeping its direction; limiting each axis alone would
    // give (-0.5, -0.5).
    ai_look_manager::ellipse_clamp(p, y, 0.5f, 0.5f, 0.5f, 0.5f);
    EXPECT_NEAR(p, -0.353f, 0.01f);
    EXPECT_NEAR(y, -0.353f, 0.01f);
    p = 0.2f, y = 0.0f;
    ai_look_manager::ellipse_clamp(p, y, 0.5f, 0.5f, 0.5f, 0.5f);
    EXPECT_NEAR(p, 0.2f, 0.01f) << "inside: unchanged";
}

TEST(look_manager, anIdleGlanceMovesSlowlyAndFasterAtSomething) {
    for (bool with_target : {true, false}) {
        fake_owner o;
        ai_look_manager m(&o);
        seen_thing crate;
        crate.at = {2.0f, 1.0f, 4.0f};
        m.light_update = o.now + 100000; // no rebuild: the test's items stand
        look_item i = glance(o.now, 0.5f, 5000);
        if (with_target)
            m.random.add_for_target(ref_of(crate), i, o.now);
        else
            m.random.add_at_point({2.0f, 1.0f, 4.0f, 0.0f}, i, o.now);
        // Indices run through the tactical, random and synthetic lists in that order. With a
        // single item in one list, 0 means that item whichever list it is in.
        m.look_target_idx = 0;
        o.now += 100;
        m.update(16);
        EXPECT_FLOAT_EQ(m.goal_speed_coef, with_target ? 0.25f : 0.1f);
        EXPECT_FLOAT_EQ(m.eyes_speed_coef, 0.002f);
        if (with_target) {
            // A glance at a bare point has no target to report, so the count is checked just for
            // the crate. One call is expected, made when the target changed.
            ASSERT_EQ(o.told.size(), 1u);
            EXPECT_EQ(o.told[0], ref_of(crate).cell()) << "the NPC is told what it looks at";
        }
    }
}

TEST(look_manager, aimModesKeepTheHeadOrEverythingNeutral) {
    struct mode_case {
        uint8_t aim;
        bool head_turns, eyes_turn; // with the head turned, the eyes have nothing left to take
    };
    for (const mode_case& c : {mode_case{aim_head, true, false}, mode_case{aim_eyes, false, true},
                               mode_case{aim_none, false, false}}) {
        fake_owner o;
        ai_look_manager m(&o);
        m.aim = c.aim;
        m.light_update = o.now + 100000;
        seen_thing t;
        // At eye height, so the look needs yaw and no pitch, and the yaw alone shows which part
        // has moved.
        t.at = {5.0f, 1.6f, 5.0f}; // 45 degrees to the right
        m.synthetic.add_for_target(ref_of(t), glance(o.now, 1.0f, 100000), o.now);
        m.look_target_idx = 0;
        // Sixty frames of 16 ms make 960 ms, time for the turn to show clearly in whichever part
        // the mode lets move. Since the head and the eyes approach their goals gradually, a single
        // frame would prove little.
        for (int k = 0; k < 60; ++k) {
            o.now += 16;
            m.update(16);
        }
        EXPECT_EQ(std::fabs(m.goal_head.yaw) > 0.1f, c.head_turns) << int(c.aim) << ": " << m.goal_head.yaw;
        EXPECT_EQ(std::fabs(m.eyes.yaw) > 0.05f, c.eyes_turn) << int(c.aim) << ": " << m.eyes.yaw;
    }
}

TEST(look_manager, aTargetBehindKeepsItsSideUntilWellPastIt) {
    fake_owner o;
    ai_look_manager m(&o);
    m.light_update = o.now + 100000;
    seen_thing t;
    // No body clamp: the look may go all the way round.
    look_item round = glance(o.now, 1.0f, 100000);
    // More than pi, so the clamp does not stop the look before it gets behind the NPC.
    round.clamp_angle = 3.2f;
    m.synthetic.add_for_target(ref_of(t), round, o.now);
    m.look_target_idx = 0;
    // Puts the target on a circle of 5 m at eye height and runs one frame. The three calls must
    // stay in this order, because the side kept behind the NPC depends on the side the target came
    // from.
    auto at_yaw = [&](float yaw) {
        t.at = {std::sin(yaw) * 5.0f, 1.6f, std::cos(yaw) * 5.0f};
        o.now += 16;
        m.update(16);
    };
    at_yaw(2.0f);
    EXPECT_GT(m.yaw_unwrap, 0.0f);
    // 3.3 is 0.16 past pi. Wrapped plainly it would be about -2.98 and would swing the head right
    // round, so the unwrapped yaw goes on above pi instead. At 0.6 past pi the margin of 0.52 is
    // exceeded, and the yaw changes sign.
    at_yaw(3.3f); // past behind by a little: still on the first side
    EXPECT_GT(m.yaw_unwrap, 3.14159f);
    at_yaw(3.14159f + 0.6f); // beyond pi + 0.52: the other side
    EXPECT_LT(m.yaw_unwrap, 0.0f);
}

TEST(look_manager, scriptsSetTheInterestMode) {
    fake_owner o;
    ai_look_manager m(&o);
    ender e, old_end;
    const delegate end(&e, member_function<&ender::on_end>());
    const delegate old(&old_end, member_function<&ender::on_end>());
    seen_thing t;
    // An item from an earlier script call with its own end callback. Any new interest mode must
    // flush it, so that the earlier script hears of its end.
    m.synthetic.add_for_target(ref_of(t), look_item::make(o.now, delegate(), old, 1, 5000, 0, 1, 0, 0, 1, -1),
                               o.now);
    m.flags = 1;
    set_interest_params auto_mode;
    auto_mode.mode = interest_auto;
    m.vs_set_interest(auto_mode, delegate(), end);
    EXPECT_EQ(e.ends, 1u) << "Auto ends at once";
    EXPECT_EQ(old_end.ends, 1u) << "the scripts' items were flushed";
    EXPECT_EQ(m.flags, 1u) << "the suspension stays";
    EXPECT_EQ(m.synthetic.size(), 0u);

    set_interest_params object;
    object.mode = interest_object;
    object.object = ref_of(t);
    // Zero stands for no limit here, not for an item that ends at once: the life becomes the
    // longest an item can have, 100000000 ms.
    object.duration = 0;
    m.vs_set_interest(object, delegate(), end);
    EXPECT_EQ(e.ends, 1u) << "Object ends with its item";
    look_item i;
    ASSERT_TRUE(m.synthetic.item_at(0, i));
    EXPECT_EQ(i.end_time - i.start_time, 100000000u);

    set_interest_params none;
    none.mode = interest_none;
    none.speed_coef = 0.3f;
    // After this call the flags are exactly 2, so the suspension bit that outlived the Auto call
    // is no longer set.
    m.vs_set_interest(none, delegate(), end);
    EXPECT_EQ(m.flags, 2u);
    EXPECT_FLOAT_EQ(m.interest_none_speed, 0.3f);
}

TEST(look_manager, aScriptsInterestIsReachedOnceWhenTheHeadPointsAtIt) {
    struct reach_case {
        const char* what;
        vec3f target;
        uint8_t aim;
        uint32_t reached;
    } cases[] = {
        {"ahead and a little aside", {1.0f, 1.6f, 5.0f}, aim_full_body, 1},
        {"a neutral head reaches nothing", {1.0f, 1.6f, 5.0f}, aim_eyes, 0},
        // Behind, past what the head turns to without the body.
        {"behind the body", {0.0f, 1.6f, -5.0f}, aim_full_body, 0},
    };
    for (const reach_case& c : cases) {
        fake_owner o;
        ai_look_manager m(&o);
        m.light_update = o.now + 100000;
        seen_thing t;
        t.at = c.target;
        ender r;
        set_interest_params p;
        p.mode = interest_object;
        p.aim = c.aim;
        p.object = ref_of(t);
        p.look_probability = 1.0f;
        p.speed_coef = 1.0f;
        // The ender is passed as the reached callback, not the end callback, so its count says how
        // often the target was reached. The expected 1 over 200 frames also shows that the
        // callback is not repeated while the head stays on the target.
        m.vs_set_interest(p, delegate(&r, member_function<&ender::on_end>()), delegate());
        m.aim = c.aim;
        m.look_target_idx = 0;
        // Counted from 1, so 0 can mean not reached yet. The target is about 0.2 rad aside, and
        // the head cannot be there in the first frame; a first_at of 1 would mean the callback
        // ignored the turn.
        uint32_t first_at = 0;
        for (int k = 0; k < 200; ++k) {
            o.now += 16;
            m.update(16);
            if (r.ends && !first_at) first_at = uint32_t(k) + 1;
        }
        EXPECT_EQ(r.ends, c.reached) << c.what;
        if (c.reached) {
            EXPECT_GT(first_at, 1u) << c.what << ": not before the head has turned";
        }
        look_item i;
        ASSERT_TRUE(m.synthetic.item_at(0, i)) << c.what << ": the interest lasts after it is reached";
    }
}

TEST(look_manager, farNpcsWithoutAnEnemySkipTheUpdate) {
    struct cut_case {
        float distance;
        bool enemy, runs;
    };
    for (const cut_case& c :
         {cut_case{10.0f, false, true}, cut_case{16.0f, false, false}, cut_case{16.0f, true, true}}) {
        fake_owner o;
        seen_thing foe;
        // The owner reports a squared distance: 10 m gives 100 and the update runs, 16 m gives 256
        // and it is skipped unless the NPC has an enemy.
        o.camera_sq = c.distance * c.distance;
        if (c.enemy) o.enemy = ref_of(foe);
        ai_look_manager m(&o);
        m.update(16);
        EXPECT_EQ(m.updates_run, c.runs ? 1u : 0u) << c.distance << (c.enemy ? " with an enemy" : "");
        // The light update is not postponed in this test, so it follows the main update: once when
        // that runs, not at all when it is cut.
        EXPECT_EQ(m.light_updates, c.runs ? 1u : 0u);
    }
}

TEST(look_manager, aScriptItemOfProbabilityAQuarterIsChosenAboutOneTimeInFour) {
    fake_owner o;
    o.keeps = true;
    ai_look_manager m(&o);
    seen_thing a, b;
    // One tactical item is index 0, one random item is index 1, and the script's item is therefore
    // index 2, the value counted below.
    m.tactical.add_for_target(ref_of(a), glance(o.now, 0.6f, 100000), o.now);
    m.random.add_for_target(ref_of(b), glance(o.now, 0.4f, 100000), o.now);
    m.synthetic.add_at_point({1, 2, 3, 0}, glance(o.now, 1.0f, 100000, 0.25f), o.now);
    // A fixed seed makes the draws repeatable. Over 4000 draws the spread around a quarter is
    // about 0.007, so the tolerance of 0.04 is wide enough for another order of random numbers.
    engine_random_seed(7);
    uint32_t chosen = 0;
    for (int k = 0; k < 4000; ++k)
        chosen += m.choose_look_item() == 2u;
    EXPECT_NEAR(double(chosen) / 4000.0, 0.25, 0.04);
    m.synthetic.clear();
    m.synthetic.add_at_point({1, 2, 3, 0}, glance(o.now, 1.0f, 100000, 1.0f), o.now);
    EXPECT_EQ(m.choose_look_item(), 2u) << "probability 1: always the script's";
    // The same three items give another winner once the owner no longer keeps synthetic ones: the
    // tactical item at index 0 comes first, although the script's has probability 1.
    o.keeps = false;
    EXPECT_EQ(m.choose_look_item(), 0u) << "unless the configuration gives tactics the lead";
}

TEST(look_manager, theStateRoundTripsAndAnIndexPastTheListsLoadsAsNone) {
    fake_owner o;
    ai_look_manager a(&o);
    seen_thing t;
    a.synthetic.add_for_target(ref_of(t), glance(o.now, 1.0f, 5000), o.now);
    a.tactical.add_at_point({1, 1, 9, 0}, glance(o.now, 0.5f, 900), o.now);
    a.goal_head = {0.2f, -0.4f};
    a.aim = aim_full_body;
    a.ignore_angle_timeout = 1234;
    a.light_update = o.now + 700;
    // The two lists hold one item each, so 1 is the last valid index and must survive. 7 points
    // past them and has to load as -1, or a later update would look up an item that does not
    // exist.
    for (int32_t idx : {1, 7}) {
        a.look_target_idx = idx;
        const std::vector<uint8_t> bytes = test_support::archive_bytes(
            archive_stream::flag_keyed, [&](archive_stream& w) { a.io_state(w); });
        ai_look_manager b(&o);
        // Set to a value the load must clear. The unwrapped yaw comes back as 0, so a loaded
        // manager starts without a remembered side behind the NPC.
        b.yaw_unwrap = 1.0f;
        ref_ptr<archive_stream> r = test_support::archive_reader(bytes);
        ASSERT_TRUE(r && b.io_state(*r));
        // Nothing may be left unread: a field written but not read would shift whatever follows it
        // in the stream.
        EXPECT_EQ(r->bytes_left(0), 0u);
        EXPECT_EQ(b.tactical.size(), 1u);
        EXPECT_EQ(b.synthetic.size(), 1u);
        EXPECT_FLOAT_EQ(b.goal_head.yaw, -0.4f);
        EXPECT_EQ(b.ignore_angle_timeout, 1234u);
        EXPECT_EQ(b.light_update, o.now + 700);
        EXPECT_EQ(b.look_target_idx, idx == 1 ? 1 : -1);
        EXPECT_FLOAT_EQ(b.yaw_unwrap, 0.0f);
    }
}

TEST(look_manager, aDeadNpcsHeadReturnsToNeutral) {
    fake_owner o;
    ai_look_manager m(&o);
    m.goal_head = {0.5f, -1.0f};
    m.eyes = {0.1f, 0.2f};
    o.alive = false;
    m.update(100);
    // A full turn a second over 100 ms is 2 * pi * 0.1 = 0.6283 rad, taking the yaw from -1 to
    // about -0.372. The ten further steps are more than it needs, so they also show that it stops
    // at 0 and does not swing past.
    EXPECT_NEAR(m.goal_head.yaw, -1.0f + 0.6283f, 1e-3f) << "a turn a second";
    for (int k = 0; k < 10; ++k)
        m.update(100);
    EXPECT_NEAR(m.goal_head.yaw, 0.0f, 1e-3f);
    EXPECT_NEAR(m.goal_head.pitch, 0.0f, 1e-3f);
    EXPECT_NEAR(m.eyes.pitch, 0.0f, 1e-3f);
}

TEST(look_manager, aStandingNpcGlancesAtItsOwnBodyOnlyOffAPath) {
    struct body_case {
        float path;
        uint32_t body_points, want;
    };
    for (const body_case& c :
         {body_case{0.0f, 5, 5}, body_case{0.0f, 2, 2}, body_case{0.0f, 0, 0}, body_case{12.0f, 5, 0}}) {
        fake_owner o;
        o.path_length = c.path;
        // All the places share y = 1.0 and z = 0.2. The loop below tells the body's items from the
        // other random ones by these exact values, so the two must be changed together.
        for (uint32_t k = 0; k < c.body_points; ++k)
            o.me.push_back({0.1f * float(k), 1.0f, 0.2f});
        ai_look_manager m(&o);
        engine_random_seed(11);
        m.build_random(1000);
        uint32_t on_body = 0;
        look_item first{}, it;
        bool shared = true;
        for (uint32_t i = 0; m.random.item_at(i, it); ++i) {
            if (it.target.cell() || it.pos.y != 1.0f || it.pos.z != 0.2f) continue;
            if (on_body++ == 0) first = it;
            // Interest, ramp and end time are compared with the first body item. Drawn separately,
            // they would differ from place to place.
            shared = shared && it.interest == first.interest && it.ramp == first.ramp &&
                     it.end_time == first.end_time;
        }
        EXPECT_EQ(on_body, c.want) << c.path << " m of path, " << c.body_points << " places";
        EXPECT_TRUE(shared) << "the body's items share one draw";
        bool ahead = false;
        // The owner stands at the origin facing +z, so 8 m ahead is z = 8. This holds in each row,
        // on a path or off it.
        for (const vec4f& p : item_points(m.random))
            ahead = ahead || std::fabs(p.z - 8.0f) < 0.01f;
        EXPECT_TRUE(ahead) << "the point 8 m ahead is always there";
    }
}

TEST(look_manager, anAlarmedWalkerLooksAtTheNearestCrateToSearchBy) {
    struct search_case {
        const char* what;
        uint8_t mental;
        float path;
        bool fresh_threat;
        int want; // index of the object looked at, -1 none
    };
    for (const search_case& c :
         {search_case{"alarmed and walking", 30, 10.0f, false, 1}, search_case{"calm", 0, 10.0f, false, -1},
          search_case{"standing", 30, 0.0f, false, -1},
          search_case{"with a fresh threat", 30, 10.0f, true, -1}}) {
        fake_owner o;
        o.mental = c.mental;
        o.path_length = c.path;
        seen_thing things[4], threat;
        // Too close (within 1.5 m of the eyes), the nearest crate, a farther crate, a nearer lamp.
        const vec3f at[4] = {{0.0f, 1.6f, 1.0f}, {0.0f, 1.6f, 3.0f}, {0.0f, 1.6f, 5.0f}, {0.0f, 1.6f, 2.0f}};
        // The lamp is nearer than the chosen crate but of another type, and the first crate is
        // just 1 m from the eyes. Passing over either of them shows that type and least distance
        // come before nearness.
        const uint8_t type[4] = {6, 6, 6, 3};
        ai_look_manager m(&o);
        for (int k = 0; k < 4; ++k) {
            o.interests.push_back(
                {ref_of(things[k]).cell(), interest_at(at[k], type[k], 2500.0f + float(k))});
            m.candidates.push_back(ref_of(things[k]));
        }
        if (c.fresh_threat) {
            o.has_threat = true;
            o.threat.obj = ref_of(threat);
            // Heard of 3 s ago, which still counts as fresh and keeps the walker from looking for
            // a crate.
            o.threat.level_time = o.now - 3000;
        }
        m.tactical_mode = 1;
        m.build_tactical(1000);
        look_item it;
        // The target is tested as well because the tactical list can hold plain points, such as
        // one along the path, which are not a crate.
        const bool got = m.tactical.item_at(0, it) && it.target.cell();
        if (c.want < 0) {
            EXPECT_FALSE(got) << c.what;
            continue;
        }
        ASSERT_TRUE(got) << c.what;
        EXPECT_EQ(it.target.cell(), ref_of(things[c.want]).cell()) << c.what;
        EXPECT_FLOAT_EQ(it.interest, 2.501f) << "the crate's own importance";
        EXPECT_FLOAT_EQ(it.speed_coef, 0.4f) << "and its head speed";
    }
}

TEST(look_manager, aWalkerLooksAlongItsPathAtEyeHeight) {
    struct path_case {
        float path, lookahead;
        bool looks;
    };
    for (const path_case& c :
         {path_case{10.0f, 4.0f, true}, path_case{10.0f, 1.0f, false}, path_case{3.0f, 4.0f, false}}) {
        fake_owner o;
        o.mental = 10;
        o.path_length = c.path;
        // The first row has a point 4 m on along a 10 m path. In the second the point is just 1 m
        // ahead, too near to look at; in the third the path ends at 3 m, so look_path_point fails
        // for 4 m.
        o.lookahead = c.lookahead;
        ai_look_manager m(&o);
        m.tactical_mode = 1;
        m.build_tactical(1000);
        const std::vector<vec4f> pts = item_points(m.tactical);
        if (!c.looks) {
            EXPECT_TRUE(pts.empty()) << c.path << " m path, " << c.lookahead << " m ahead";
            continue;
        }
        ASSERT_EQ(pts.size(), 1u);
        EXPECT_FLOAT_EQ(pts[0].z, c.lookahead);
        // The path lies at height 0 here, so the look point is raised by 1.5 m, a little below the
        // 1.6 m this owner reports for its eyes.
        EXPECT_FLOAT_EQ(pts[0].y, 1.5f);
        look_item it;
        ASSERT_TRUE(m.tactical.item_at(0, it));
        EXPECT_EQ(it.end_time - it.start_time, 5000u) << "held for five seconds";
        EXPECT_FLOAT_EQ(it.interest, 1.0f);
    }
}

// Looking ahead is looking where the path goes half a metre on, not where the body faces.
TEST(look_manager, aLookAheadFollowsThePathWhileOneIsWalked) {
    for (const bool walking : {true, false}) {
        fake_owner o;
        o.walking = walking;
        o.path_direction = {1.0f, 0.0f, 0.0f};
        ai_look_manager m(&o);
        m.light_update = o.now + 100000;
        // An item whose target is the NPC itself means looking ahead, not at its own position. The
        // view point is then taken 6 m from the eyes along the direction the owner gives, which is
        // why x or z is expected to be 6 and y 1.6.
        m.synthetic.add_for_target(o.look_self(), glance(o.now, 1.0f, 100000), o.now);
        m.look_target_idx = 0;
        o.now += 16;
        m.update(16);
        EXPECT_FLOAT_EQ(o.asked_ahead, 0.5f);
        EXPECT_NEAR(m.view_target.x, walking ? 6.0f : 0.0f, 1e-4f) << walking;
        EXPECT_NEAR(m.view_target.z, walking ? 0.0f : 6.0f, 1e-4f) << walking;
        EXPECT_NEAR(m.view_target.y, 1.6f, 1e-4f);
    }
}

TEST(look_manager, aModelWithoutEyesKeepsItsEyeGoalsWhileLooking) {
    struct eyes_case {
        bool has_eyes;
        uint8_t aim;
        float want_yaw; // from 0.1 after a second
    };
    for (const eyes_case& c : {eyes_case{false, aim_eyes, 0.1f}, eyes_case{false, aim_none, 0.0f},
                               eyes_case{true, aim_none, 0.0f}}) {
        fake_owner o;
        o.eyes = c.has_eyes;
        ai_look_manager m(&o);
        m.aim = c.aim;
        // A start away from both neutral and the target, so the three outcomes can be told apart:
        // 0.1 is untouched, 0 is returned to neutral, and anything else would have moved toward
        // the target at 45 degrees.
        m.eyes.yaw = 0.1f;
        m.light_update = o.now + 100000;
        seen_thing t;
        t.at = {5.0f, 1.6f, 5.0f};
        m.synthetic.add_for_target(ref_of(t), glance(o.now, 1.0f, 100000), o.now);
        m.look_target_idx = 0;
        for (int k = 0; k < 60; ++k) {
            o.now += 16;
            m.update(16);
        }
        EXPECT_NEAR(m.eyes.yaw, c.want_yaw, 1e-4f)
            << (c.has_eyes ? "eyes, aim " : "no eyes, aim ") << int(c.aim);
    }
}

TEST(look_manager, aNearbyObjectTakesAGlanceOnlyWhenNobodyLookedForEightAndAHalfSeconds) {
    enum class twist { none, looked_at, in_list, hidden, no_interest };
    struct candidate_case {
        const char* what;
        twist how;
        uint32_t looked_ago; // 0: never looked at
        float distance;      // from the eyes, along the view
        bool taken;
    };
    for (const candidate_case& c : {
             candidate_case{"never looked at, near", twist::none, 0, 5.0f, true},
             candidate_case{"looked at 8.5 s ago", twist::looked_at, 8500, 5.0f, false},
             candidate_case{"looked at just over 8.5 s ago", twist::looked_at, 8501, 5.0f, true},
             candidate_case{"within its reach", twist::none, 0, 19.9f, true},
             candidate_case{"beyond its reach", twist::none, 0, 20.1f, false},
             candidate_case{"in the list already", twist::in_list, 0, 5.0f, false},
             candidate_case{"out of sight", twist::hidden, 0, 5.0f, false},
             candidate_case{"without an interest block", twist::no_interest, 0, 5.0f, false},
         }) {
        fake_owner o;
        seen_thing thing;
        const weak_ref r = ref_of(thing);
        look_interest_info info = interest_at({0.0f, 1.6f, c.distance}, 3);
        // Leaving the time at its default stands for never looked at. Otherwise it is counted back
        // from 10000: 8500 ms ago is still too recent and 8501 ms is enough, so the wait must be
        // exceeded and not just met.
        if (c.looked_ago) info.last_look_time = o.now - c.looked_ago;
        if (c.how != twist::no_interest) o.interests.push_back({r.cell(), info});
        if (c.how == twist::hidden) o.hidden.push_back(r.cell());
        ai_look_manager m(&o);
        look_item_list destination;
        // The object is put in the very list the candidate is meant for, since being looked at
        // there already is what rules it out.
        if (c.how == twist::in_list) destination.add_for_target(r, glance(o.now, 1.0f, 1000), o.now);
        vec3f point;
        float d2 = 0.0f;
        look_interest_info got;
        EXPECT_EQ(m.accept_candidate(r, destination, point, d2, got), c.taken) << c.what;
        if (c.taken) {
            // The squared distance is checked just for an accepted candidate. The point comes from
            // the interest block, straight ahead at eye height, so it is c.distance squared; the
            // seen_thing's own position plays no part.
            EXPECT_NEAR(d2, c.distance * c.distance, 1e-3f) << c.what;
        }
    }
}

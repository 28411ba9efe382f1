// The plants: their time draws, the lian's distance and strike test, the biomass's choice of
// target, the class sections on file, and the entities' hides, listeners, script attacks and hits.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/archive/archive_stream.h"
#include "game/monsters/monster_classes.h"
#include "game/monsters/plant_rules.h"
#include "game/object/param_reader.h"
#include "game/weapons/bullets/hit_desc.h"
#include "testing/archive_bytes.h"
#include "vs/blocks/actions/npc/npc_combat_actions.h"

namespace {

// The draw takes r modulo the inclusive span b - a + 1 and adds it to a, in milliseconds. With 500
// and 1000 the span is 501, so r 500 gives 1000 ms and r 501 wraps back to 500 ms. The last row
// has a span of 2^32, which no longer fits 32 bits, so r must come through unchanged as 7 ms.
TEST(plant_rules, aTimeDrawStaysInItsBoundsAndBoundsTheWrongWayRoundTakeTheLower) {
    struct row {
        uint32_t a, b, r;
        float seconds;
    } rows[] = {
        {500, 1000, 0, 0.5f},        {500, 1000, 500, 1.0f},  {500, 1000, 501, 0.5f},
        {2000, 2000, 12345, 2.0f},   {2000, 1999, 777, 2.0f}, // b = a - 1 would divide by zero
        {3000, 10, 4, 3.0f},                                  // b below a would wrap
        {0, 0xFFFFFFFFu, 7, 0.007f},
    };
    for (const row& c : rows)
        EXPECT_FLOAT_EQ(plant_rules::draw_seconds(c.a, c.b, c.r), c.seconds)
            << c.a << ".." << c.b << " r " << c.r;
}

// The change is the gap times the pace times the seconds, with u running the pace from 0.5 to 2.
// From 10 toward 0 at u 0 over 0.1 s that is 10 * 0.5 * 0.1 = 0.5, hence 9.5. From 40 toward 200
// at u 1 the step of 320 overshoots to 360 and is held at 50.
TEST(plant_rules, theSmoothedDistanceFollowsAtTheDrawnPaceAndStaysWithinFifty) {
    struct row {
        float current, real, u, seconds, out;
    } rows[] = {
        {10.0f, 0.0f, 0.0f, 0.1f, 9.5f},    // half a unit of pace a second
        {10.0f, 0.0f, 1.0f, 0.1f, 8.0f},    // two units
        {10.0f, 0.0f, 1.0f, 5.0f, 0.0f},    // a long frame counts as one second: clamped to 0
        {40.0f, 200.0f, 1.0f, 1.0f, 50.0f}, // never beyond 50
        {3.0f, 3.0f, 0.5f, 0.5f, 3.0f},
    };
    for (const row& c : rows)
        EXPECT_FLOAT_EQ(plant_rules::smooth_distance(c.current, c.real, c.u, c.seconds), c.out)
            << c.current << " -> " << c.real;
}

// All three conditions must hold together: the cooldown has run down to zero, the distance is
// strictly less than the reach, and the height is strictly negative, meaning the player is below.
// A row that fails one of them keeps the other two favourable, so it pins down that single
// condition.
TEST(plant_rules, theLianStrikesOnlyRestedAtAPlayerWithinReachBelowIt) {
    struct row {
        float cooldown, distance, min_distance, height;
        bool strikes;
    } rows[] = {
        {0.0f, 1.0f, 1.5f, -2.0f, true},   {0.0f, 1.5f, 1.5f, -2.0f, false}, // exactly at reach
        {0.0f, 1.0f, 1.5f, 0.0f, false},   {0.0f, 1.0f, 1.5f, 0.5f, false},  // level with it, above
        {0.1f, 1.0f, 1.5f, -2.0f, false},                                    // resting
        {0.0f, 50.0f, 60.0f, -1.0f, true}, // a reach past 50: the smoothed distance always lies within it
    };
    for (const row& c : rows)
        EXPECT_EQ(plant_rules::lian_strikes(c.cooldown, c.distance, c.min_distance, c.height), c.strikes)
            << c.cooldown << " " << c.distance << " " << c.height;
}

TEST(plant_rules, theBoneYawTurnsTowardTheBearingTheLessTheFartherThePlayer) {
    // At the aim's whole range the bone turns back to straight; at half of it toward half the
    // bearing; a bearing past half a turn is taken the short way round.
    EXPECT_FLOAT_EQ(plant_rules::bone_yaw_step(0.4f, 1.0f, 6.0f, 6.0f, 1.0f), 0.0f);
    // The wanted yaw is the bearing times 1 - distance / range: 1.0 * (1 - 3 / 6) = 0.5. A last
    // argument of 1 covers the whole gap to it in one step.
    EXPECT_FLOAT_EQ(plant_rules::bone_yaw_step(0.0f, 1.0f, 3.0f, 6.0f, 1.0f), 0.5f);
    // Half the step covers half the remaining gap, from 0 to 0.25 of the wanted 0.5.
    EXPECT_FLOAT_EQ(plant_rules::bone_yaw_step(0.0f, 1.0f, 3.0f, 6.0f, 0.5f), 0.25f);
    // At distance 0 the bearing has full weight. A bearing of 6.0 is more than half a turn, so the
    // bone goes to about -0.283 instead of nearly all the way round.
    EXPECT_NEAR(plant_rules::bone_yaw_step(0.0f, 6.0f, 0.0f, 6.0f, 1.0f), 6.0f - 6.28318531f, 1e-5f);
}

// The mass stands at x 10. State 3 means the targets lie on both sides of it, 2 that both lie on
// one side, and 255 a lone first target; target 0 means that nothing was picked. A second target
// without a first yields no pick, so callers must fill the first slot.
TEST(plant_rules, theBiomassTakesTheNearerSideOrTheNearestOfOneSide) {
    struct row {
        bool has_first;
        float x1;
        bool has_second;
        float x2;
        int target, state;
    } rows[] = {
        {true, 9.0f, true, 13.0f, 1, 3},  // 1 m before and 3 m beyond: the first, between them
        {true, 12.0f, true, 12.0f, 1, 2}, // both 2 m beyond: the first on equal x, to one side
        {true, 14.0f, true, 11.0f, 2, 2}, // both beyond: the smaller x
        {true, 4.0f, true, 7.0f, 2, 2},   // both before: the larger x
        {true, 10.0f, true, 14.0f, 1, 3}, // one level with the mass
        {true, 8.0f, true, 11.0f, 2, 3},  // one each side, the second nearer
        {true, 3.0f, false, 0.0f, 1, 255}, {false, 3.0f, true, 4.0f, 0, 0},
    };
    for (const row& c : rows) {
        const plant_rules::biomass_pick p =
            plant_rules::pick_biomass_target(10.0f, c.has_first, c.x1, c.has_second, c.x2);
        EXPECT_EQ(p.target, c.target) << c.x1 << " " << c.x2;
        EXPECT_EQ(p.state, c.state) << c.x1 << " " << c.x2;
    }
}

// Values are saved to bytes and loaded into a fresh object, so a match can come only from the
// record. The values differ from one another where neighbouring fields could be swapped.
TEST(plant_blocks, theSectionsReadBackWhatTheyWrite) {
    const uint8_t flags = uint8_t(archive_stream::flag_unsized | archive_stream::flag_keyed);
    lian_class_params l;
    l.min_distance = 1.5f, l.max_distance = 6.0f, l.min_cooldown_time = 500, l.max_cooldown_time = 1000;
    l.min_hide_time = 2000, l.max_hide_time = 3000, l.hide_damage = 20.0f, l.hit_type = 3;
    l.bone_rotation = str_shared("head");
    // The order is lower and upper power, then lower and upper impulse; the checks of 0.03 and 20
    // below depend on it.
    l.coll_attack = {0.01f, 0.03f, 20.0f, 25.0f};
    const std::vector<uint8_t> lb = test_support::archive_bytes(flags, [&](archive_stream& w) { l.save(w); });
    lian_class_params lback;
    ref_ptr<archive_stream> lr = test_support::archive_reader(lb);
    param_reader lreader(lr, "LIAN");
    lian_class_params::load(lback, lreader, 1);
    // A read that stops early would leave later fields at their defaults, so the test ends here
    // and prints where the reader stopped instead of reporting a string of misleading mismatches.
    ASSERT_TRUE(lreader.ok()) << lreader.stopped_at();
    EXPECT_FLOAT_EQ(lback.max_distance, 6.0f);
    EXPECT_EQ(lback.max_cooldown_time, 1000u);
    EXPECT_EQ(lback.max_hide_time, 3000u);
    EXPECT_FLOAT_EQ(lback.hide_damage, 20.0f);
    EXPECT_STREQ(lback.bone_rotation.c_str(), "head");
    EXPECT_EQ(lback.hit_type, 3);
    EXPECT_FLOAT_EQ(lback.coll_attack.power_ub, 0.03f);
    EXPECT_FLOAT_EQ(lback.coll_attack.impulse_lb, 20.0f);

    biomass_class_params b;
    b.min_distance = -3.0f, b.max_distance = 3.0f, b.min_yaw = -2.0f, b.max_yaw = 2.0f;
    b.hit_tag_left = str_shared("hit_left"), b.hit_tag_right = str_shared("hit_right");
    const std::vector<uint8_t> bb = test_support::archive_bytes(flags, [&](archive_stream& w) { b.save(w); });
    biomass_class_params bback;
    ref_ptr<archive_stream> br = test_support::archive_reader(bb);
    param_reader breader(br, "BIOMASS_LARGE");
    biomass_class_params::load(bback, breader, 1);
    ASSERT_TRUE(breader.ok()) << breader.stopped_at();
    EXPECT_FLOAT_EQ(bback.min_distance, -3.0f);
    EXPECT_FLOAT_EQ(bback.max_yaw, 2.0f);
    EXPECT_STREQ(bback.hit_tag_right.c_str(), "hit_right");

    // A record cut short keeps the defaults of what it lacks.
    const std::vector<uint8_t> cut = test_support::archive_bytes(flags, [&](archive_stream& w) {
        // The collision ranges come first, then the yaw bounds, and nothing follows. The order has
        // to match the one the load reads in, or the yaw bounds would not be reached.
        coll_attack_ranges{}.io_fields(w);
        w.write_fp32(0, "min_yaw", -45.0f);
        w.write_fp32(0, "max_yaw", 45.0f);
    });
    broadened_lian_class_params wback;
    // A value set before the load shows that a missing field is left alone, not zeroed.
    wback.hide_damage = 7.0f;
    ref_ptr<archive_stream> wr = test_support::archive_reader(cut);
    param_reader wreader(wr, "BROADENED_LIAN");
    broadened_lian_class_params::load(wback, wreader, 1);
    // The load reports the short record through the reader, yet the fields read before the break
    // stay in the object.
    EXPECT_FALSE(wreader.ok());
    EXPECT_FLOAT_EQ(wback.max_yaw, 45.0f);
    EXPECT_FLOAT_EQ(wback.hide_damage, 7.0f);
}

// Replaces the network hooks of a plant with stubs, so a test can drive one entity without any
// network state. Reading reports success without touching the stream, and the update mask asks for
// nothing.
template <class Base> struct quiet_plant : Base {
    void write_net_state(archive_stream&, const vec3f&) override {}
    bool read_net_state(archive_stream&, const vec3f&, uint32_t) override { return true; }
    uint32_t class_update_mask(uint32_t) override { return 0; }
};

// Counts the calls, so a test can tell a repeated notification from a single one.
struct hide_listener final : lian_listener {
    int started = 0, ended = 0;
    void on_hide_started() override { ++started; }
    void on_hide_ended() override { ++ended; }
};

// The hide bounds are equal, which leaves a span of one and makes the drawn hide exactly 2.5 s
// whatever the random number; tests can then compare it exactly. The plants are given only the
// address of these values, so a test keeps its copy alive longer than the plant.
lian_class_params lian_values() {
    lian_class_params p;
    p.min_distance = 1.5f, p.max_distance = 6.0f;
    p.min_hide_time = p.max_hide_time = 2500;
    p.min_cooldown_time = 500, p.max_cooldown_time = 1000;
    p.hide_damage = 20.0f;
    p.hit_type = 3;
    return p;
}

TEST(lian_entity, damageAboveTheHideDamageSinceTheLastHideStartsOneHide) {
    const lian_class_params values = lian_values();
    quiet_plant<lian> l;
    l.own_params = &values;
    l.health = 100.0f;
    // Damage is summed against this reference, not per hit, so it starts at full health.
    l.health_reference = 100.0f;
    struct row {
        float power, hide;
    } rows[] = {{15.0f, 0.0f}, {10.0f, 2.5f}, {15.0f, 0.0f}, {6.0f, 2.5f}};
    // 15 leaves 85 (15 since the hide's reference), 10 more 25: a hide of exactly the one bound,
    // and the reference becomes 75; 15 more is 15 since it, 6 more 21.
    for (const row& c : rows) {
        // Cleared before each hit, so the value checked afterwards can only come from a hide that
        // this hit started.
        l.hide_time = 0.0f;
        hit_desc h;
        h.power = c.power;
        ASSERT_TRUE(l.hit(h));
        EXPECT_FLOAT_EQ(l.hide_time, c.hide) << "health " << l.health;
    }
    // The last hide moved the reference to the health left then: 75 - 15 - 6 = 54.
    EXPECT_FLOAT_EQ(l.health_reference, 54.0f);
}

TEST(lian_entity, listenersAreAddedOnceToldOfEachHideAndLetGoOnDeactivation) {
    const lian_class_params values = lian_values();
    quiet_plant<lian> l;
    l.own_params = &values;
    l.health = 100.0f;
    l.state = 0;
    hide_listener a, b;
    l.add_listener(&a);
    // Adding the same listener again must not enter it twice, or it would hear each hide twice.
    l.add_listener(&a);
    l.add_listener(&b);
    EXPECT_EQ(l.listeners.size(), 2u);
    l.set_state(2);
    // Setting the hide state again while already in it is no new hide, so the started count stays
    // at 1. Leaving for state 1 then counts as the end.
    l.set_state(2);
    l.set_state(1);
    EXPECT_EQ(a.started, 1);
    EXPECT_EQ(a.ended, 1);
    l.remove_listener(&b);
    l.set_state(2);
    EXPECT_EQ(a.started, 2);
    // The one call dates from before the removal; the second hide no longer reaches this listener.
    EXPECT_EQ(b.started, 1);
    l.deactivate();
    EXPECT_EQ(l.listeners.size(), 0u);
    // The strikes take the class's hit type for a plain request only.
    EXPECT_EQ(l.strike_hit_type(1), 3);
    EXPECT_EQ(l.strike_hit_type(5), 5);
}

// The strike's power and impulse, as the contact found them, become the class's collision attack
// while the plant lives.
TEST(lian_entity, aLivingPlantsStrikeDealsItsClassCollisionAttack) {
    // In the table, an impulse of 31 lies above the upper bound of 25, so a drawn result is easy
    // to tell from one left untouched. A contact value equal to its lower bound still gets a draw,
    // while one below it becomes 0.
    lian_class_params values = lian_values();
    values.coll_attack = {0.01f, 0.03f, 20.0f, 25.0f};
    quiet_plant<lian> l;
    l.own_params = &values;
    struct row {
        const char* what;
        bool alive, bounds;
        float power, impulse;
        float want_power, want_impulse; // -1: drawn in the bounds
    } rows[] = {
        {"drawn in the bounds", true, true, 0.02f, 31.0f, -1, -1},
        {"at the lower power bound", true, true, 0.01f, 20.0f, -1, -1},
        {"under both lower bounds", true, true, 0.005f, 19.0f, 0, 0},
        {"a dead plant", false, true, 0.02f, 31.0f, 0.02f, 31.0f},
        {"no class bounds", true, false, 0.02f, 31.0f, 0.02f, 31.0f},
    };
    for (const row& c : rows) {
        SCOPED_TRACE(c.what);
        l.health = c.alive ? 100.0f : 0.0f;
        l.add_shell.coll_attack = c.bounds ? &values.coll_attack : nullptr;
        // The roll advances the seed it is given, so the prediction works on a copy taken before
        // the plant rolls. With the same seed and inputs, both rolls must agree.
        uint32_t seed = l.add_shell.attack_seed;
        float dp = c.power, di = c.impulse;
        values.coll_attack.roll(dp, di, &seed);
        float p = c.power, i = c.impulse;
        // Power and impulse are passed by reference and rewritten in place. For a dead plant or
        // without bounds they must come back exactly as they went in.
        l.adjust_impact(0xFFFF, p, i);
        EXPECT_FLOAT_EQ(p, c.want_power < 0 ? dp : c.want_power);
        EXPECT_FLOAT_EQ(i, c.want_impulse < 0 ? di : c.want_impulse);
        // Agreement with the predicted roll would not show that the roll itself respects the
        // bounds, so these are checked separately.
        if (c.want_power < 0) {
            EXPECT_GE(p, 0.01f);
            EXPECT_LE(p, 0.03f);
        }
        if (c.want_impulse < 0) {
            EXPECT_GE(i, 20.0f);
            EXPECT_LE(i, 25.0f);
        }
    }
}

// State 0 is idle, 4 the attack and 5 the stopped state. The yaw band includes its ends: 60
// attacks, 60.5 and -61 do not.
TEST(broadened_lian_entity, theScriptsAttackNeedsIdleWithinTheBandAndStopHoldsUntilReload) {
    broadened_lian_class_params values;
    values.min_yaw = -60.0f, values.max_yaw = 60.0f;
    quiet_plant<broadened_lian> w;
    w.own_params = &values;
    struct row {
        int32_t state;
        float yaw;
        bool attacks;
    } rows[] = {{0, 0.0f, true},    {0, 60.0f, true}, {0, 60.5f, false},
                {0, -61.0f, false}, {2, 0.0f, false}, {5, 0.0f, false}};
    for (const row& c : rows) {
        w.state = c.state;
        w.yaw_to_player = c.yaw;
        EXPECT_EQ(w.attack(), c.attacks) << c.state << " " << c.yaw;
        // A refused attack must leave the state as it was.
        EXPECT_EQ(w.state, c.attacks ? 4 : c.state);
    }
    // The last row left the plant in state 5, so without this reset the check after the stop would
    // hold even if the stop did nothing.
    w.state = 0;
    w.stop();
    EXPECT_EQ(w.state, 5);
    w.yaw_to_player = 0.0f;
    // The yaw is straight ahead, so only the stopped state can be the reason for the refusal.
    EXPECT_FALSE(w.attack());
}

// Counts the script's notifications by kind, so a missed or doubled one shows up.
struct biomass_recorder final : biomass_callback {
    int left = 0, right = 0, finished = 0;
    void on_hit_left() override { ++left; }
    void on_hit_right() override { ++right; }
    void on_attack_finished() override { ++finished; }
};

// A hit counts when a callback is set, the offsets lie in the class's box, the tag is one of the
// class's two, and the frame has not already had a counted hit. The yaw bounds limit the offset
// along z here.
TEST(biomass_entity, hitEventsCountOnceAFrameInsideTheBoxAndNeedTheScriptsCallback) {
    biomass_class_params values;
    values.min_distance = -3.0f, values.max_distance = 3.0f, values.min_yaw = -2.0f, values.max_yaw = 2.0f;
    values.hit_tag_left = str_shared("hit_left"), values.hit_tag_right = str_shared("hit_right");
    quiet_plant<biomass_large> m;
    m.own_params = &values;
    const str_shared left("hit_left"), right("hit_right"), other("step");
    // A refusal for want of a callback does not use up the frame: the same frame number is
    // accepted further down.
    EXPECT_FALSE(m.on_hit_event(left, 1)) << "no script attacks";
    biomass_recorder c;
    m.callback = &c;
    m.x_offset = 1.0f, m.z_offset = 0.5f;
    EXPECT_TRUE(m.on_hit_event(left, 1));
    EXPECT_FALSE(m.on_hit_event(right, 1)) << "a second hit in the same frame";
    // An unknown tag does not use up its frame either, so the right hit in frame 2 still counts.
    EXPECT_FALSE(m.on_hit_event(other, 2));
    EXPECT_TRUE(m.on_hit_event(right, 2));
    // 2.5 is past the upper bound of 2, while x stays inside its own bounds.
    m.z_offset = 2.5f;
    EXPECT_FALSE(m.on_hit_event(left, 3)) << "out of the box";
    EXPECT_EQ(c.left, 1);
    EXPECT_EQ(c.right, 1);
}

} // namespace

namespace {

TEST(biomass_entity, theScriptsAttackTakesItsTargetInsideTheBoxAndItsEndTellsTheScript) {
    biomass_class_params values;
    values.min_distance = -3.0f, values.max_distance = 3.0f, values.min_yaw = -2.0f, values.max_yaw = 2.0f;
    // The two targets are plants merely for convenience; the attack needs only objects with a
    // position.
    quiet_plant<biomass_large> m, near_one, far_one;
    m.own_params = &values;
    m.world.m[3][0] = 10.0f;
    // Row 3 of the matrix holds the position, and its first element is x. The offset is the mass's
    // x minus the target's: 10 - 9 = 1 for the near one and -3 for the far one.
    near_one.world.m[3][0] = 9.0f, far_one.world.m[3][0] = 13.0f;
    biomass_recorder c;
    EXPECT_FALSE(m.attack(nullptr, &far_one, &c)) << "no first target";
    // One on each side: the nearer in x, between them.
    ASSERT_TRUE(m.attack(&near_one, &far_one, &c));
    EXPECT_EQ(m.state, 3);
    EXPECT_EQ(m.target.get<uobject>(), &near_one);
    EXPECT_FLOAT_EQ(m.x_offset, 1.0f);
    EXPECT_EQ(m.callback, &c);
    EXPECT_FALSE(m.attack(&far_one, nullptr, &c)) << "busy attacking";
    // The end of the motion returns the mass to idle, drops the target and tells the callback
    // once; a new attack can be taken after that.
    m.on_motion_end();
    EXPECT_EQ(m.state, 0);
    EXPECT_EQ(m.target.get<uobject>(), nullptr);
    EXPECT_EQ(c.finished, 1);
    // A lone target 5 m off lies outside the box: nothing plays.
    far_one.world.m[3][0] = 15.0f;
    // The offset is 10 - 15 = -5, below the lower bound of -3, and the state stays idle.
    EXPECT_FALSE(m.attack(&far_one, nullptr, &c));
    EXPECT_EQ(m.state, 0);
    m.stop();
    EXPECT_EQ(m.state, 1);
    // A stopped mass still takes a script's lone target.
    EXPECT_TRUE(m.attack(&near_one, nullptr, &c));
    EXPECT_EQ(m.state, 255);
}

// A script block's attack goes through the mass's own rules and the block hears its hits and end.
struct block_recorder final : biomass_attack_listener {
    // The notifications are joined into one string, so their order is checked as well as their
    // number.
    std::string heard;
    void attack_finished() override { heard += "end "; }
    void left_attack() override { heard += "left "; }
    void right_attack() override { heard += "right "; }
};

TEST(biomass_entity, aScriptBlocksAttackReportsItsHitsAndEndToThatBlockAndItsDefaultStateStopsIt) {
    biomass_class_params values;
    values.min_distance = -3.0f, values.max_distance = 3.0f, values.min_yaw = -2.0f, values.max_yaw = 2.0f;
    values.hit_tag_left = str_shared("hit_left"), values.hit_tag_right = str_shared("hit_right");
    quiet_plant<biomass_large> m, near_one;
    m.own_params = &values;
    m.world.m[3][0] = 10.0f;
    near_one.world.m[3][0] = 9.0f;
    // One reference is never given an object and stands for an empty target slot.
    weak_ref none, near;
    near.set_object(&near_one);
    block_recorder block;
    EXPECT_FALSE(m.vs_biomass_attack(none, near, &block)) << "no first target";
    ASSERT_TRUE(m.vs_biomass_attack(near, none, &block));
    EXPECT_EQ(m.state, 255);
    block_recorder other;
    // State 2 is forced to imitate a two-target swing, since the lone target put the mass in 255;
    // it is put back afterwards so that the first attack can run on.
    m.state = 2;
    EXPECT_FALSE(m.vs_biomass_attack(near, none, &other)) << "a swing under way keeps its block";
    m.state = 255;
    EXPECT_TRUE(m.on_hit_event(str_shared("hit_left"), 1));
    EXPECT_TRUE(m.on_hit_event(str_shared("hit_right"), 2));
    m.on_motion_end();
    EXPECT_EQ(block.heard, "left right end ");
    // The refused block was never registered, so it hears neither the hits nor the end.
    EXPECT_EQ(other.heard, "");
    EXPECT_EQ(m.state, 0);
    // The block's default state ends in state 1, the same one that a direct stop gives.
    EXPECT_TRUE(m.vs_biomass_default_state());
    EXPECT_EQ(m.state, 1);
}

} // namespace

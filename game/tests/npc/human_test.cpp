// The human layer: its class block, its configuration and saved state, the weapon in hand and the
// stowed one, the dispersion, the gun modes and the script commands with their properties.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "ai/covers/cover_table.h"
#include "animation/data/motion.h"
#include "animation/data/motion_writer.h"
#include "animation/skeleton/skeleton.h"
#include "urender/models/render_model.h"
#include "ai/ground/ground_graph.h"
#include "ai/ground/nav_map_manager.h"
#include "ai/scripts/ai_ids.h"
#include "ai/tasks/human/human_brain_unit.h"
#include "ai/tasks/human/human_class_params.h"
#include "core/archive/archive_io.h"
#include "core/archive/archive_stream.h"
#include "core/crc/crc32.h"
#include "core/delayed/delayed_call_queue.h"
#include "core/memory/global_heap.h"
#include "core/refs/object_links.h"
#include "engine/shell/cengine.h"
#include "game/items/item_classes.h"
#include "game/npc/npc_classes.h"
#include "game/object/object_factory.h"
#include "game/object/param_reader.h"
#include "game/tests/game_test_support.h"
#include "game/weapons/weapon_classes.h"
#include "platform/pathkit/build/pathkit_builder.h"
#include "platform/pathkit/pathkit.h"
#include "sound/speech/speech_manager.h"
#include "testing/archive_bytes.h"
#include "testing/debug_msg_hook.h"

namespace {

using bytes = std::vector<uint8_t>;
using entity_ptr = std::unique_ptr<uobject, game_test::entity_deleter>;
// Items are counted: attaching holds a count and letting go releases it.
using counted = ref_ptr<uobject>;
namespace part = ai_part_ids;

// Keyed streams store field names beside the values. The tests that corrupt a count rely on this
// to find the field in the bytes.
constexpr uint8_t keyed = archive_stream::flag_keyed | archive_stream::flag_unsized;

// The factory fixture with the game clock set to 5000, so that due times can be checked as fixed
// numbers. Use make() for an entity with one owner and make_counted() when items are attached to
// it or by it. as() dereferences the cast unchecked, so it must be given a class derived from
// human.
struct human_layer : game_test::factory_fixture {
    void SetUp() override {
        factory_fixture::SetUp();
        g_engine.timer.game_ms = 5000;
    }
    entity_ptr make(const char* id = "NPC") { return entity_ptr(create_entity(make_clsid(id))); }
    counted make_counted(const char* id) { return counted(create_entity(make_clsid(id))); }
    static human& as(const entity_ptr& p) { return *uobject_cast<human>(p.get()); }
};

// Serialises the configuration alone. Together with state_of it lets a test load one half without
// the other, as the shot counter test does to show that the state carries the counter and the
// configuration resets it.
bytes config_of(human& h, uint8_t flags = keyed) {
    return test_support::archive_bytes(flags, [&](archive_stream& w) { h.save_config(w); });
}
bytes state_of(human& h, uint8_t flags = keyed) {
    return test_support::archive_bytes(flags, [&](archive_stream& w) { h.save_state(w); });
}

// The development-message sink's last line.
std::string g_sink;
void to_sink(const char* text) {
    g_sink = text;
}
// Catches development messages for the length of a scope. Leaving it sets the hook to null and
// does not bring back an earlier hook, so these scopes are not meant to be nested.
struct sink_scope {
    sink_scope() {
        g_sink.clear();
        debug_msg_set_hook(&to_sink);
    }
    ~sink_scope() { debug_msg_set_hook(nullptr); }
};

// A delegate target that counts its calls.
// (Named apart from other tests' counters: the compiler gives a member thunk of a type in an unnamed
// namespace a weak symbol, so two such types of one name in one program would share one thunk.)
struct human_call_counter {
    uint32_t calls = 0;
    void hit() { ++calls; }
    // The delegate carries this object's address, which lets tests compare a stored call by its
    // target. The counter must therefore outlive any call made through it.
    delegate as_delegate() { return make_member_delegate<&human_call_counter::hit>(this); }
};

// ---- the class block ---------------------------------------------------------------------------

TEST(human_block, theLoaderRaisesTheWoundedTimesAndKeepsTheFollowerAngleInRadians) {
    // The pointer to member lets one loop check several fields. Wounded lie time is raised to at
    // least 3000 and the other three to at least 1000; a larger value such as 4000 passes
    // unchanged.
    struct bound_case {
        uint32_t human_class_params::*field;
        uint32_t written, kept;
    } cases[] = {
        {&human_class_params::wounded_lie_time, 500, 3000},
        {&human_class_params::wounded_lie_time, 4000, 4000},
        {&human_class_params::wounded_critical_activation_timeout, 10, 1000},
        {&human_class_params::wounded_lie_idle_time, 0, 1000},
        {&human_class_params::wounded_lie_near_enemy_time, 999, 1000},
        // The bounds compare as signed values: a huge time is a negative one.
        {&human_class_params::wounded_lie_time, 0xFFFFFFF0u, 3000},
    };
    for (const bound_case& c : cases) {
        human_class_params src;
        src.*c.field = c.written;
        // The angle is 30 degrees held in radians, about 0.5236. The stream carries degrees, so
        // the loader must convert it back.
        src.search_follower_delta_angle = 30.0f / 57.29577951f;
        // Only entry 6 is filled. Finding 5000 and 2000 in entry 7 after the load shows that the
        // loader copied them.
        src.cooldowns[6] = {5000, 2000};
        const bytes b =
            test_support::archive_bytes(keyed, [&](archive_stream& w) { save_human_block(src, w); });
        human_class_params back;
        ref_ptr<archive_stream> r = test_support::archive_reader(b);
        param_reader reader(r, "HUMAN");
        load_human_block(back, reader);
        ASSERT_TRUE(reader.ok()) << reader.stopped_at();
        EXPECT_EQ(back.*c.field, c.kept) << c.written;
        EXPECT_NEAR(back.search_follower_delta_angle, 0.5235988f, 1e-6f);
        EXPECT_EQ(back.cooldowns[7].own, 5000u) << "the change back copies the change's cooldowns";
        EXPECT_EQ(back.cooldowns[7].group, 2000u);
        // Written back in degrees: read again, it is the same angle.
        const bytes again =
            test_support::archive_bytes(keyed, [&](archive_stream& w) { save_human_block(back, w); });
        // The second round trip catches a conversion made on one side only: 0.5236 written without
        // conversion and read as degrees would come back as about 0.009.
        human_class_params twice;
        ref_ptr<archive_stream> r2 = test_support::archive_reader(again);
        param_reader reader2(r2, "HUMAN");
        load_human_block(twice, reader2);
        EXPECT_NEAR(twice.search_follower_delta_angle, back.search_follower_delta_angle, 1e-6f);
        EXPECT_EQ(twice.*c.field, c.kept);
    }
}

TEST(human_brain, breathingFollowsHealthAndTheBackLyingWoundedTurnsAnywhere) {
    human_brain_unit b;
    EXPECT_EQ(b.breath_event(100.0f), nullptr) << "no class block, no breathing";
    human_class_params h;
    // The event number is the count of thresholds that health does not exceed. At 61 only 80 is
    // reached, giving breath_1; at 45 both 80 and 60 are, giving breath_2. Equality counts as
    // reached, so exactly 80 is already breath_1 and exactly 20 is breath_4.
    const float thresholds[4] = {80.0f, 60.0f, 40.0f, 20.0f};
    for (int i = 0; i < 4; ++i)
        h.health_breath[i] = thresholds[i];
    b.set_human_params(&h);
    const struct {
        float health;
        const char* event;
    } cases[] = {{90.0f, "breath_0"}, {80.0f, "breath_1"}, {61.0f, "breath_1"},
                 {45.0f, "breath_2"}, {21.0f, "breath_3"}, {20.0f, "breath_4"}};
    for (const auto& c : cases)
        EXPECT_STREQ(b.breath_event(c.health), c.event) << c.health;
    EXPECT_FLOAT_EQ(b.turn_angle(), 3.1415927f);
    EXPECT_FLOAT_EQ(b.request_second_angle(0.7f), 0.7f);
    // At this stage the turn limit doubles from half a circle to a full one, and the second angle
    // is no longer passed through but becomes 0.
    b.wounded = 3;
    EXPECT_FLOAT_EQ(b.turn_angle(), 6.2831855f);
    EXPECT_FLOAT_EQ(b.request_second_angle(0.7f), 0.0f);
    EXPECT_TRUE(b.wounded_above_1());
    EXPECT_FALSE(b.wounded_below_2());
    // Its scripted task leads the list and tells its script and part by name.
    EXPECT_EQ(b.tasks[0], &b.script_task);
    // A task without a script still answers with printable placeholders, so code that prints the
    // names needs no null check.
    EXPECT_STREQ(b.script_task.script_name(), "no script");
    EXPECT_STREQ(b.script_task.part_name(), "-");
}

// ---- configuration -----------------------------------------------------------------------------

TEST_F(human_layer, theConfigurationSwapsTheDispersionBoundsAndChoosesTheStartingWeapon) {
    // Weapon change needs both links. With one or none it is disabled and the mode is left as it
    // was. With both, flag 0x80 chooses the close weapon to start with, and otherwise the ranged
    // one is chosen.
    struct weapon_case {
        uint16_t close, ranged;
        uint8_t flags;
        bool disabled;
        uint8_t mode; // 22: untouched
    } cases[] = {
        {link_no_id, link_no_id, 0, true, 22},      {310, link_no_id, 0, true, 22},
        {link_no_id, 311, 0x80, true, 22},          {310, 311, 0, false, human::ranged_kind},
        {310, 311, 0x80, false, human::close_kind},
    };
    for (const weapon_case& c : cases) {
        entity_ptr a = make();
        human& h = as(a);
        // Links are written as the ids of the entities they reach.
        entity_ptr close = make("WEAPON_REVOLVER"), ranged = make("WEAPON_AK_74");
        // The id is overwritten after the entity is set, so the archive carries the 310 or 311
        // that the case names. An absent weapon leaves its link untouched.
        auto link = [](uobject_link& l, uobject* e, uint16_t id) {
            if (id == link_no_id) return;
            l.set(e);
            l.id = id;
        };
        link(h.close_ranged_weapon, close.get(), c.close);
        link(h.ranged_weapon, ranged.get(), c.ranged);
        h.human_flags = c.flags;
        // The bounds are given in the wrong order on purpose. Loading swaps them to 0.5 and 2.0.
        h.dispersion = {2.0f, 0.5f, 400, 300};
        // These bounds are reversed too, but they are treated differently: the minimum of 2000
        // stays and the maximum is lifted from 500 to 2000, with no swap.
        h.corpse_lum_min = 2000;
        h.corpse_lum_max = 500;
        h.property_data.push_back({str_shared("alarm"), 5});
        h.property_data.push_back({str_shared("seen"), 7});
        const bytes b = config_of(h);
        // The configuration is written by an NPC and read by a HUMAN, so it must not depend on
        // which of the two classes saved it.
        entity_ptr other = make("HUMAN");
        human& m = as(other);
        ref_ptr<archive_stream> r = test_support::archive_reader(b);
        ASSERT_TRUE(m.load_config(*r, 5));
        EXPECT_EQ(m.weapon_change_disabled, c.disabled) << c.close << " " << c.ranged;
        EXPECT_EQ(m.weapon_mode(), c.mode) << c.close << " " << c.ranged;
        EXPECT_EQ(m.dispersion.min, 0.5f);
        EXPECT_EQ(m.dispersion.max, 2.0f);
        EXPECT_EQ(m.shoot_dispersion_coef, 2.0f) << "the coefficient starts at the larger bound";
        EXPECT_EQ(m.corpse_lum_max, 2000u) << "raised to the minimum";
        ASSERT_EQ(m.property_data.size(), 2u);
        EXPECT_STREQ(m.property_data[1].name.c_str(), "seen");
        EXPECT_EQ(m.property_data[1].value, 7u);
        EXPECT_EQ(m.last_shot_ms, 0u);
    }
}

TEST_F(human_layer, aPropertyCountBeyondTheBytesLeftIsRefusedWithALine) {
    entity_ptr a = make();
    human& h = as(a);
    // The property list's count follows its key and its tag: a count past the bytes left.
    bytes b = config_of(h);
    const std::string key = "property_data";
    const auto at = std::search(b.begin(), b.end(), key.begin(), key.end() + 1);
    ASSERT_NE(at, b.end());
    // The position starts just behind the field's name and its terminating zero. The loop below
    // then steps over three more zero-terminated strings, after which the four-byte count begins.
    size_t count_at = size_t(at - b.begin()) + key.size() + 1;
    // Then the tag, and the count under its own key and tag.
    for (int strings = 0; strings < 3; ++strings) {
        while (count_at < b.size() && b[count_at] != 0)
            ++count_at;
        ++count_at;
    }
    ASSERT_LE(count_at + 4, b.size());
    // The variable starts at 1 so that the check for 0 proves the bytes were really read. Finding
    // 0 also confirms that the right place is about to be patched.
    uint32_t was = 1;
    __builtin_memcpy(&was, &b[count_at], 4);
    ASSERT_EQ(was, 0u) << "the count of an empty list";
    const uint32_t huge = 70000;
    __builtin_memcpy(&b[count_at], &huge, 4);
    // The load must fail as a whole: it returns false, logs one line and leaves the property list
    // empty, without making room for 70000 entries.
    entity_ptr other = make();
    ref_ptr<archive_stream> r = test_support::archive_reader(b);
    EXPECT_FALSE(as(other).load_config(*r, 5));
    EXPECT_EQ(logged("array count larger than the data left"), 1);
    EXPECT_EQ(as(other).property_data.size(), 0u);
}

// A queued-activity count above 65535 or past the bytes the state has left refuses the state and
// leaves the queue empty.
TEST_F(human_layer, aQueuedActivityCountBeyondTheBytesLeftIsRefused) {
    entity_ptr a = make();
    human& h = as(a);
    // One entry makes the stored count 1, a value that can be recognised before it is overwritten.
    h.activities_queue.push_back(15);
    const bytes saved = state_of(h);
    const std::string key = "_activities_queue";
    const auto at = std::search(saved.begin(), saved.end(), key.begin(), key.end() + 1);
    ASSERT_NE(at, saved.end());
    size_t count_at = size_t(at - saved.begin()) + key.size() + 1;
    for (int strings = 0; strings < 3; ++strings) {
        while (count_at < saved.size() && saved[count_at] != 0)
            ++count_at;
        ++count_at;
    }
    ASSERT_LE(count_at + 4, saved.size());
    uint32_t was = 0;
    __builtin_memcpy(&was, &saved[count_at], 4);
    ASSERT_EQ(was, 1u) << "the count of the one queued activity";
    // The two counts test separate limits. 70000 is over the 65535 cap; the size of the whole
    // state is more than can be left behind the count, since the count is itself part of that
    // state.
    for (const uint32_t count : {70000u, uint32_t(saved.size())}) {
        bytes b = saved;
        __builtin_memcpy(&b[count_at], &count, 4);
        entity_ptr other = make();
        // The loading human starts with an entry of its own, so an empty queue afterwards shows
        // that the refusal cleared it and did not merely add nothing.
        as(other).activities_queue.push_back(22);
        ref_ptr<archive_stream> r = test_support::archive_reader(b);
        EXPECT_FALSE(as(other).load_state(*r, 5)) << count;
        EXPECT_EQ(as(other).activities_queue.size(), 0u) << count;
    }
}

// ---- saved state -------------------------------------------------------------------------------

TEST_F(human_layer, theStateKeepsScriptsDispersionAndDangerTimesAcrossTheClock) {
    entity_ptr a = make();
    human& h = as(a);
    h.set_vs_dispersion(0.2f, 0.8f, 1000, 500);
    // Three kinds of due time are covered. 0 and 0xFFFFFFFF are markers and must come back
    // unchanged, while 5500 is a real time and is moved with the clock.
    h.danger_activities[0] = {str_shared("cover"), 0};
    h.danger_activities[1] = {str_shared("none"), 0xFFFFFFFFu};
    h.danger_activities[2] = {str_shared("alarm"), 5500};
    h.activities_queue.push_back(15);
    h.activities_queue.push_back(22);
    // The order has no target, so the fire script has three parts: stop, wait, and a stop on exit.
    // With a target there would be a fourth part that sets it.
    human::fire_order o;
    ASSERT_TRUE(h.vs_fire(o, true, false));
    const bytes b = state_of(h);
    // The clock jumps between save and load. Saved at 5000, a due time of 5500 was 500 ahead, so
    // loaded at 9000 it becomes 9500.
    g_engine.timer.game_ms = 9000;
    entity_ptr other = make();
    human& m = as(other);
    ref_ptr<archive_stream> r = test_support::archive_reader(b);
    ASSERT_TRUE(m.load_state(*r, 5));
    EXPECT_TRUE(m.use_vs_dispersion);
    EXPECT_EQ(m.vs_dispersion.max, 0.8f);
    EXPECT_EQ(m.vs_dispersion.decrease_time, 500u);
    EXPECT_EQ(m.danger_activities[0].due, 0u);
    EXPECT_EQ(m.danger_activities[1].due, 0xFFFFFFFFu);
    EXPECT_EQ(m.danger_activities[2].due, 9500u) << "500 ms ahead, as when saved";
    ASSERT_EQ(m.activities_queue.size(), 2u);
    EXPECT_EQ(m.activities_queue[1], 22);
    ASSERT_EQ(m.fire_script.parts.size(), 3u);
    EXPECT_EQ(m.fire_script.parts[1].part, part::part_wait_indefinite);
    EXPECT_TRUE(m.fire_script.parts[2].on_exit);
}

// A script's dispersion factor outlives a save: the block that set it does not set it again as its
// own state loads. None saved (as in a save from before) clears what the loader held.
TEST_F(human_layer, aScriptsDispersionFactorComesBackWithTheState) {
    const float factors[] = {1.5f, -2.0f, 0.0f};
    // The state is tried both with field names and without. Without names nothing marks where a
    // field begins, so a reader that skipped this one would go wrong or leave bytes over, and the
    // bytes_left check would show it.
    for (const uint8_t flags : {keyed, uint8_t(archive_stream::flag_unsized)}) {
        for (const float f : factors) {
            entity_ptr a = make();
            human& h = as(a);
            ASSERT_TRUE(static_cast<vs_npc_target&>(h).vs_set_dispersion_factor(f));
            const bytes b = state_of(h, flags);
            entity_ptr other = make();
            human& m = as(other);
            // A value that no case uses is planted first. It shows that a saved factor of 0 really
            // replaces what was there.
            m.vs_dispersion_factor = 3.0f;
            ref_ptr<archive_stream> r = test_support::archive_reader(b);
            ASSERT_TRUE(r && m.load_state(*r, 5)) << f << " " << int(flags);
            EXPECT_EQ(r->bytes_left(0), 0u) << f << " " << int(flags);
            EXPECT_EQ(m.vs_dispersion_factor, f) << int(flags);
        }
    }
}

// ---- weapons -----------------------------------------------------------------------------------

TEST_F(human_layer, theStartingWeaponIsInHandTheOtherStowedAndALoneOneAlwaysHeld) {
    // The held weapon depends on the flag when both are configured, and on what exists when only
    // one is. The third case holds a revolver without flag 0x80 because there is nothing else to
    // hold.
    struct attach_case {
        bool both;
        uint8_t flags;
        const char* held;
    } cases[] = {{true, 0, "rifle"}, {true, 0x80, "revolver"}, {false, 0, "revolver"}};
    for (const attach_case& c : cases) {
        counted a = make_counted("NPC");
        human& h = *uobject_cast<human>(a.get());
        counted rifle = make_counted("WEAPON_AK_74"), revolver = make_counted("WEAPON_REVOLVER");
        rifle->name = str_shared("rifle");
        revolver->name = str_shared("revolver");
        rifle->id = 311;
        revolver->id = 310;
        // The links know only ids at this point. The items arrive later through set_parent, which
        // is when they end up in the hand or stowed.
        h.close_ranged_weapon.load_id(310);
        if (c.both) h.ranged_weapon.load_id(311);
        h.human_flags = c.flags;
        // Allowing the change is a request, not a guarantee: with a single weapon it stays
        // disabled.
        h.allow_weapon_change(true);
        EXPECT_EQ(h.weapon_change_disabled, !c.both);
        // The rifle is attached before the revolver in both two-weapon cases, yet a different
        // weapon ends up in hand, so the order of attaching does not decide it.
        if (c.both) rifle->set_parent(h.get_self_ref(), 0);
        revolver->set_parent(h.get_self_ref(), 0);
        const inventory_item* hands = h.active_item();
        ASSERT_NE(hands, nullptr) << c.held;
        EXPECT_STREQ(hands->name.c_str(), c.held);
        // The pose belongs to the weapon's slot and not to whether it is held: the close weapon
        // gives 2 and the ranged one 3 in each case. Asking with no item gives 1 while something
        // is in hand.
        EXPECT_EQ(h.attach_pose(revolver.get()), 2u);
        if (c.both) {
            EXPECT_EQ(h.attach_pose(rifle.get()), 3u);
        }
        EXPECT_EQ(h.attach_pose(nullptr), 1u) << "an item in hand";
        // An attached item is held by a count, so the test detaches its items before its own
        // references go.
        revolver->set_parent(weak_ref(), 0);
        if (c.both) rifle->set_parent(weak_ref(), 0);
    }
}

TEST_F(human_layer, aFreeGunChangeKeepsTheWeaponInHandForThreeSecondsFromTheLastChange) {
    counted a = make_counted("NPC");
    human& h = *uobject_cast<human>(a.get());
    counted rifle = make_counted("WEAPON_AK_74");
    rifle->id = 311;
    h.ranged_weapon.load_id(311);
    rifle->set_parent(h.get_self_ref(), 0);
    ASSERT_EQ(h.active_item(), uobject_cast<inventory_item>(rifle.get()));
    EXPECT_EQ(h.attach_pose(rifle.get()), 3u) << "a free NPC carries its weapon";
    // Two mode changes are made, at 1000 and at 2500. The window of 3000 ms runs from the later
    // one and ends at 5500.
    g_engine.timer.game_ms = 1000;
    h.set_freegun_mode(true);
    g_engine.timer.game_ms = 2500;
    h.set_freegun_mode(false);
    EXPECT_FALSE(h.freegun_mode);
    // 4100 is more than 3000 ms after the first change but not after the second, so pose 0 there
    // shows which change counts. The end is exclusive: 5499 is still inside the window and 5500 is
    // out.
    for (const auto& [now, pose] : {std::pair{4100u, 0u}, std::pair{5499u, 0u}, std::pair{5500u, 3u}}) {
        g_engine.timer.game_ms = now;
        EXPECT_EQ(h.attach_pose(rifle.get()), pose) << now;
    }
    h.set_freegun_mode(false);
    EXPECT_EQ(h.attach_pose(rifle.get()), 3u) << "an unchanged mode starts no new window";
    rifle->set_parent(weak_ref(), 0);
}

// Three weapon classes have a number of their own; a class outside them, such as the rifle in the
// last check, gives 0.
TEST(human_weapons, theWeaponTypeParameterNamesThreeClasses) {
    EXPECT_EQ(human::weapon_type_of(make_clsid("WEAPON_ASHOT")), 1u);
    EXPECT_EQ(human::weapon_type_of(make_clsid("WEAPON_UBLUDOK")), 2u);
    EXPECT_EQ(human::weapon_type_of(make_clsid("WEAPON_DUPLET")), 3u);
    EXPECT_EQ(human::weapon_type_of(make_clsid("WEAPON_AK_74")), 0u);
}

// The rifle gesture also serves a weapon that has a type number of its own: WEAPON_UBLUDOK is type
// 2 above but moves like a rifle here. The two groupings must not be derived from each other.
TEST(human_weapons, theShootingGestureFollowsTheWeaponsKind) {
    human_class_params p;
    p.shoot_motion_rifle = str_shared("rifle");
    p.shoot_motion_pistol = str_shared("pistol");
    p.shoot_motion_shotgun = str_shared("shotgun");
    const std::pair<const char*, const char*> cases[] = {
        {"WEAPON_ASHOT", "pistol"},   {"WEAPON_REVOLVER", "pistol"},      {"WEAPON_PADONAG", "pistol"},
        {"WEAPON_DUPLET", "shotgun"}, {"WEAPON_DUPLET_4B", "shotgun"},    {"WEAPON_SAIGA", "shotgun"},
        {"WEAPON_BIGUN", "shotgun"},  {"WEAPON_NOOB_SHOTGUN", "shotgun"}, {"WEAPON_AK_74", "rifle"},
        {"WEAPON_UBLUDOK", "rifle"},
    };
    for (const auto& [cls, motion] : cases)
        EXPECT_STREQ(human::fire_trace_motion(p, make_clsid(cls)).c_str(), motion) << cls;
}

TEST_F(human_layer, theShootEventFiresOnlyUnderScriptedFireAndTheTraceFlagComesBack) {
    counted a = make_counted("NPC");
    human& h = *uobject_cast<human>(a.get());
    counted rifle = make_counted("WEAPON_AK_74");
    rifle->id = 311;
    h.ranged_weapon.load_id(311);
    rifle->set_parent(h.get_self_ref(), 0);
    ASSERT_EQ(h.active_item(), uobject_cast<inventory_item>(rifle.get()));
    const weapon* w = uobject_cast<weapon>(rifle.get());
    ASSERT_NE(w, nullptr);
    const uint32_t before = w->shoot.shots;
    // The time is cleared first so that the clock value noted by the shot can be told from an old
    // one.
    h.last_shot_ms = 0;
    h.on_anim_event(str_shared("shoot"));
    EXPECT_EQ(w->shoot.shots, before) << "no scripted fire, no shot";
    // The same animation event is sent twice, and this flag is the only thing changed between
    // them. The shot count must rise for the second event alone.
    h.human_flags |= human::flag_scripted_fire;
    h.on_anim_event(str_shared("shoot"));
    EXPECT_EQ(w->shoot.shots, before + 1) << "one shot";
    EXPECT_EQ(h.last_shot_ms, g_engine.timer.game_ms) << "the holder notes it";
    // A script may leave out one shot's gesture; the trace sets the flag again either way.
    h.fire_trace = false;
    h.on_fire_trace();
    EXPECT_TRUE(h.fire_trace);
    rifle->set_parent(weak_ref(), 0);
    // The scripted-fire flag is still set here, so the false answer comes from the empty hand.
    EXPECT_FALSE(h.on_shoot_event()) << "nothing in hand";
    h.human_flags = 0;
}

// ---- dispersion and luminosity -----------------------------------------------------------------

TEST(human_dispersion, itWidensOutOfSightAndTightensOnlyWhileSeeingAndFiring) {
    // The range is 1.0 wide; it takes 1000 ms to widen across it and 500 ms to tighten. Widening
    // for 500 ms adds 0.5, and tightening for 250 ms also takes off 0.5. Results are held to the
    // bounds: 1.4 plus a full second stops at 1.5. Firing without seeing the enemy still widens,
    // and seeing without firing holds the value.
    const human::dispersion_params p{0.5f, 1.5f, 1000, 500};
    const struct {
        float before;
        bool sees, fires;
        uint32_t dt;
        float after;
    } steps[] = {
        {0.5f, false, false, 500, 1.0f}, {1.0f, false, true, 400, 1.4f}, {1.4f, false, false, 1000, 1.5f},
        {1.5f, true, false, 300, 1.5f},  {1.5f, true, true, 250, 1.0f},  {1.0f, true, true, 1000, 0.5f},
    };
    for (const auto& s : steps)
        EXPECT_NEAR(human::dispersion_step(s.before, p, s.sees, s.fires, s.dt), s.after, 1e-5f)
            << s.before << " " << s.sees << s.fires << " " << s.dt;
    // A time of 0 means that the bound is reached in one step. The step has to handle this case
    // apart, since the time would otherwise be a divisor.
    const human::dispersion_params instant{0.5f, 1.5f, 0, 0};
    EXPECT_EQ(human::dispersion_step(1.0f, instant, false, false, 16), 1.5f);
    EXPECT_EQ(human::dispersion_step(1.0f, instant, true, true, 16), 0.5f);
}

TEST_F(human_layer, theScriptedDispersionTakesOverAtItsMaximum) {
    entity_ptr a = make();
    human& h = as(a);
    h.dispersion = {0.5f, 1.5f, 1000, 500};
    h.set_vs_dispersion(0.1f, 0.3f, 100, 100);
    EXPECT_EQ(h.shoot_dispersion_coef, 0.3f);
    // The value is put at the script's lower bound. In 50 of 100 ms it gains half of the 0.2 range
    // and reaches 0.2; the configured rule would not give that number.
    h.shoot_dispersion_coef = 0.1f;
    h.update_dispersion(50);
    EXPECT_NEAR(h.shoot_dispersion_coef, 0.2f, 1e-5f)
        << "no enemy in sight: it widens within the scripted bounds";
}

// What the script blocks write through the character's script side lands where the human reads
// it: its fire, gun-mode and scripted flags, its brain's alert search, the dispersion multiplier
// its weapon takes and its configured dispersion rule back once a script lets go.
TEST_F(human_layer, theScriptSettingsReachTheFlagsTheBrainAndTheWeaponsMultiplier) {
    entity_ptr a = make();
    human& h = as(a);
    ASSERT_NE(h.human_brain(), nullptr);
    // The calls go through the interface that script blocks use, while the results are read from
    // the human's own fields and from its brain.
    vs_npc_target& t = h;
    // Each switch is turned on and then off, so a setter that could only set its flag would fail
    // the second pass.
    for (const bool on : {true, false}) {
        ASSERT_TRUE(t.vs_set_scripted_fire(on));
        EXPECT_EQ((h.human_flags & human::flag_scripted_fire) != 0, on);
        ASSERT_TRUE(t.set_freegun_mode(on));
        EXPECT_EQ((h.human_flags & human::flag_freegun) != 0, on);
        ASSERT_TRUE(t.set_animated_gunmode(on));
        EXPECT_EQ((h.human_flags & human::flag_animated_gun) != 0, on);
        ASSERT_TRUE(t.vs_allow_alert_search(on));
        EXPECT_EQ(h.human_brain()->combat.search_enabled, on);
        ASSERT_TRUE(t.vs_set_scripted(on));
        EXPECT_EQ(h.ai_scripted(), on);
    }
    h.shoot_dispersion_coef = 0.7f;
    // A factor too close to zero counts as none, and the multiplier then falls back to the running
    // coefficient of 0.7. 1e-7 is still used while 5e-8 is not. A negative factor is passed on as
    // it is.
    struct row {
        float factor, multiplier;
    } rows[] = {{1.5f, 1.5f}, {-2.0f, -2.0f}, {1e-7f, 1e-7f}, {5e-8f, 0.7f}, {0.0f, 0.7f}};
    for (const row& c : rows) {
        ASSERT_TRUE(t.vs_set_dispersion_factor(c.factor));
        EXPECT_FLOAT_EQ(h.dispersion_multiplier(), c.multiplier) << c.factor;
    }
    ASSERT_TRUE(t.vs_set_hit_power(2.5f));
    EXPECT_EQ(h.hit_power_coef, 2.5f);
    // The script's bounds are set and cleared at once. From 1.0 the configured rule adds 250 /
    // 1000 of its range and gives 1.25, whereas the script's maximum would have held the value at
    // 0.3.
    h.dispersion = {0.5f, 1.5f, 1000, 500};
    ASSERT_TRUE(t.set_vs_dispersion(0.1f, 0.3f, 100, 100));
    ASSERT_TRUE(t.vs_clear_dispersion());
    h.shoot_dispersion_coef = 1.0f;
    h.update_dispersion(250);
    EXPECT_NEAR(h.shoot_dispersion_coef, 1.25f, 1e-5f)
        << "the configured rule again, not the script's bounds";
}

// A script's precondition question reads the bit of that id in the brain's current set: not the
// remembered set, and nothing past the set's last word.
TEST_F(human_layer, aPreconditionQuestionReadsTheOneBitOfTheCurrentSet) {
    entity_ptr a = make();
    human& h = as(a);
    ASSERT_NE(h.brain, nullptr);
    const vs_npc_target& t = h;
    // An id is split into a word and a bit: 33 is word 1, bit 1, hence the 0x2. Bit 2 is raised in
    // the remembered set alone, so id 2 must answer false.
    h.brain->preconds[0] = 0x1;
    h.brain->preconds[1] = 0x2;
    h.brain->mem_preconds[0] = 0x4;
    struct row {
        // 160 would be bit 0 of word 5, beyond the end of the set. Such ids must be answered with
        // false before memory is read, as must 0xFFFFFFFF, whose word index is far larger.
        uint32_t id;
        bool raised;
    } rows[] = {{0, true},  {1, false},   {2, false},         {32, false},
                {33, true}, {160, false}, {0xFFFFFFFF, false}};
    for (const row& c : rows)
        EXPECT_EQ(t.vs_has_precondition(c.id), c.raised) << c.id;
}

// The step runs every frame for every human: out of sight, in sight, firing and under a script's
// bounds it asks nothing of the heap.
TEST_F(human_layer, theDispersionStepAsksNothingOfTheHeap) {
    counted a = make_counted("NPC");
    human& h = *uobject_cast<human>(a.get());
    ASSERT_NE(h.brain, nullptr);
    counted rifle = make_counted("WEAPON_AK_74");
    rifle->id = 311;
    h.ranged_weapon.load_id(311);
    rifle->set_parent(h.get_self_ref(), 0);
    weapon_magazined_base* w = uobject_cast<weapon_magazined_base>(rifle.get());
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(h.active_weapon(), w);
    // A loaded magazine, together with the weapon state set in the last round, makes the weapon
    // count as firing.
    w->magazine = 10;
    h.dispersion = {0.5f, 1.5f, 1000, 500};
    h.shoot_dispersion_coef = 1.0f;
    constexpr uint32_t bit = ai_precond_ids::precond_see_enemy;
    // The count is taken after all setup and compared right after the last step. Results are kept
    // in an array meanwhile, so that the test's own checks do not add heap calls to the measured
    // stretch.
    const uint64_t before = global_heap::calls_on_this_thread();
    float seen[3] = {};
    // The rounds build on each other: out of sight, then in sight, then in sight and firing. Eight
    // steps of 16 ms are 128 ms, so the first round goes from 1.0 to about 1.128 and the third
    // takes off about 0.256.
    for (int round = 0; round < 3; ++round) {
        // The precondition id is split into word and bit by hand, so the test raises sight without
        // running the brain.
        if (round == 1) h.brain->preconds[bit >> 5] |= 1u << (bit & 31);
        if (round == 2) w->fsm.state = 5;
        for (int i = 0; i < 8; ++i)
            h.update_dispersion(16);
        seen[round] = h.shoot_dispersion_coef;
    }
    h.set_vs_dispersion(0.1f, 0.3f, 100, 100);
    for (int i = 0; i < 8; ++i)
        h.update_dispersion(16);
    EXPECT_EQ(global_heap::calls_on_this_thread(), before);
    EXPECT_GT(seen[0], 1.0f) << "out of sight it widens";
    EXPECT_EQ(seen[1], seen[0]) << "in sight without fire it holds";
    EXPECT_LT(seen[2], seen[1]) << "firing in sight it tightens";
    EXPECT_LT(h.shoot_dispersion_coef, 0.3f) << "the script's bounds take over";
    w->fsm.state = 0;
    rifle->set_parent(weak_ref(), 0);
}

TEST_F(human_layer, theNextLuminosityUpdateIsDrawnAboveTheMinimumAndEqualBoundsGiveTheMinimum) {
    entity_ptr a = make();
    human& h = as(a);
    // The delay is the minimum plus the draw modulo the span. With bounds of 1000 and 3000, a draw
    // of 2500 leaves 500 and gives 1500. Equal bounds have a span of 0, which must be caught
    // before the modulo.
    const struct {
        uint32_t min, max, draw, delay;
    } cases[] = {{1000, 1000, 12345, 1000}, {1000, 3000, 2500, 1500}, {0, 100, 250, 50}};
    for (const auto& c : cases) {
        h.corpse_lum_min = c.min;
        h.corpse_lum_max = c.max;
        EXPECT_EQ(h.next_luminosity_delay(c.draw), c.delay) << c.min << " " << c.max;
    }
}

// ---- script commands ---------------------------------------------------------------------------

TEST_F(human_layer, theScriptedCoverIsReplacedWithALineAndClearedOnlyByItsOwnOrNone) {
    entity_ptr a = make();
    human& h = as(a);
    h.name = str_shared("guard");
    human_brain_unit* b = h.human_brain();
    ASSERT_NE(b, nullptr);
    auto cover = [](uint16_t id) {
        ucover_link c;
        c.id = id;
        return c;
    };
    // The steps run in order on one human, so each starts from the cover the former one left.
    // Setting the same cover again is silent and setting another replaces it with a line. Clearing
    // needs the id that is held; clearing with no id is silent when nothing is held.
    const struct {
        uint16_t cover;
        bool set;
        uint16_t held;
        const char* line; // a part of the line logged, or null for none
    } steps[] = {
        {4, true, 4, nullptr},
        {4, true, 4, nullptr},
        {7, true, 7, "!G set VS cover[7]: NPC [guard] has already had one [4]"},
        {4, false, 7, "!G cannot clear VS cover[4]: NPC [guard] has different one [7]"},
        {7, false, link_no_id, nullptr},
        {9, false, link_no_id, "!G cannot clear VS cover[9]: NPC [guard] has different one [empty]"},
        {link_no_id, false, link_no_id, nullptr},
    };
    for (const auto& s : steps) {
        // The log keeps growing across the steps, so each step is judged by the difference it
        // makes: one line where one is expected and none elsewhere.
        const int before = logged("VS cover[");
        h.set_vs_cover(cover(s.cover), s.set, delegate());
        EXPECT_EQ(b->vs_cover.id, s.held) << s.cover;
        EXPECT_EQ(logged("VS cover["), before + (s.line ? 1 : 0)) << s.cover;
        if (s.line) {
            EXPECT_EQ(logged(s.line), 1) << s.line;
        }
    }
}

TEST_F(human_layer, fireOpensOnceCeasesOnlyItsOwnScriptAndParametersAloneTouchNoScript) {
    sink_scope sink;
    entity_ptr a = make(), target = make("HUMAN");
    human& h = as(a);
    h.name = str_shared("guard");
    target->name = str_shared("player");
    human_brain_unit* b = h.human_brain();
    ASSERT_NE(b, nullptr);
    human::fire_order o;
    o.target = target->get_self_ref();
    o.queue_min = 2;
    o.queue_max = 5;
    // With both switches off this is a request to cease. It returns false because the brain is not
    // running this human's fire script.
    EXPECT_FALSE(h.vs_fire(o, false, false)) << "nothing to cease";
    ASSERT_TRUE(h.vs_fire(o, true, false));
    // The brain points at the script object inside the human and holds no copy, so whether the NPC
    // is firing can be told by comparing addresses.
    EXPECT_EQ(b->script_task.script(), &h.fire_script);
    EXPECT_STREQ(h.fire_script.name.c_str(), "player");
    const uint8_t ids[] = {part::part_stop_moving, part::part_set_target, part::part_wait_indefinite,
                           part::part_stop_moving};
    ASSERT_EQ(h.fire_script.parts.size(), 4u);
    for (uint32_t i = 0; i < 4; ++i)
        EXPECT_EQ(h.fire_script.parts[i].part, ids[i]) << i;
    EXPECT_EQ(h.fire_script.parts[3].data[0].as_u32(), 2u);
    EXPECT_TRUE(h.fire_script.parts[3].on_exit);
    EXPECT_FALSE(h.vs_fire(o, true, false));
    EXPECT_EQ(g_sink, "~cannot open fire - npc is already firing [guard]");
    // Parameters only: the brain's queue values change, the running script stays.
    o.queue_max = 9;
    // The third argument limits the order to its parameters. It succeeds even though the NPC is
    // already firing, where a plain second open was refused.
    EXPECT_TRUE(h.vs_fire(o, true, true));
    EXPECT_EQ(b->fire.queue_max, 9u);
    EXPECT_EQ(b->script_task.script(), &h.fire_script);
    // Another script runs: cease leaves it.
    h.vs_action(1, 0.5f, delegate());
    EXPECT_EQ(b->script_task.script(), &h.action_script);
    // Ceasing compares the running script with the human's fire script. The action script is a
    // different object, so the request fails and the action goes on.
    EXPECT_FALSE(h.vs_fire(o, false, false));
    EXPECT_EQ(b->script_task.script(), &h.action_script);
    h.vs_fire(o, true, false);
    EXPECT_TRUE(h.vs_fire(o, false, false));
    EXPECT_EQ(b->script_task.script(), nullptr);
    // Death is checked for opening as well as ceasing, and the same line covers both.
    h.health = 0.0f;
    EXPECT_FALSE(h.vs_fire(o, true, false));
    EXPECT_EQ(g_sink, "~cannot start/stop fire - npc is dead [guard]");
}

TEST_F(human_layer, aWeaponChangeToTheWeaponInHandCallsBackAndAnotherBuildsTheChange) {
    counted a = make_counted("NPC");
    human& h = *uobject_cast<human>(a.get());
    counted rifle = make_counted("WEAPON_AK_74"), revolver = make_counted("WEAPON_REVOLVER");
    rifle->id = 311;
    revolver->id = 310;
    h.ranged_weapon.set(rifle.get());
    h.close_ranged_weapon.set(revolver.get());
    // The ids are written after set() so that each link names both the entity and the id its item
    // carries when it is attached below.
    h.ranged_weapon.id = 311;
    h.close_ranged_weapon.id = 310;
    h.allow_weapon_change(true);
    rifle->set_parent(h.get_self_ref(), 0);
    revolver->set_parent(h.get_self_ref(), 0);
    ASSERT_EQ(h.weapon_mode(), human::ranged_kind);
    human_brain_unit* b = h.human_brain();
    human_call_counter done;
    // True asks for the ranged weapon, which is already in hand. The callback is queued in the
    // brain and not called from inside the request, so the caller never sees it run before this
    // function returns.
    h.vs_weapon_change(true, done.as_delegate());
    EXPECT_EQ(h.action_script.parts.size(), 0u) << "no motion for the weapon in hand";
    ASSERT_EQ(b->pending_callbacks.size(), 1u);
    EXPECT_TRUE(b->pending_callbacks[0] == done.as_delegate()) << "the brain calls back after its next step";
    // The callback part stands third, behind the change motion and before the return to idle. The
    // caller is thus told when the motion is over.
    h.vs_weapon_change(false, done.as_delegate());
    ASSERT_EQ(h.action_script.parts.size(), 4u);
    EXPECT_EQ(h.action_script.parts[1].part, part::part_set_action);
    EXPECT_STREQ(h.action_script.parts[1].data[0].string()->c_str(), "weapon_change_2_1");
    EXPECT_EQ(h.action_script.parts[2].part, part::part_call_callback);
    EXPECT_STREQ(h.action_script.parts[3].data[0].string()->c_str(), "idle");
    EXPECT_EQ(b->script_task.script(), &h.action_script);
    // The change motion's event swaps the hands.
    h.on_anim_event(str_shared("wpn_change_to_light"));
    EXPECT_EQ(h.weapon_mode(), human::close_kind);
    EXPECT_EQ(h.active_item(), uobject_cast<inventory_item>(revolver.get()));
    revolver->set_parent(weak_ref(), 0);
    rifle->set_parent(weak_ref(), 0);
}

TEST_F(human_layer, actionZeroDoesNothingAndTheKneeAttackTurnsItsAngleInDegrees) {
    entity_ptr a = make();
    human& h = as(a);
    // Action 0 is a valid request that leaves both the script and the brain untouched, so the
    // first check finds no parts and no running script.
    h.vs_action(0, 1.0f, delegate());
    EXPECT_EQ(h.action_script.parts.size(), 0u);
    EXPECT_EQ(h.human_brain()->script_task.script(), nullptr);
    h.vs_action(1, 1.0f, delegate());
    ASSERT_EQ(h.action_script.parts.size(), 4u);
    EXPECT_STREQ(h.action_script.parts[1].data[0].string()->c_str(), "vs_attack_knee");
    // The last part waits without end, so the script stays in the brain until something else
    // replaces or stops it.
    EXPECT_EQ(h.action_script.parts[3].part, part::part_wait_indefinite);
}

struct recording_listener final : human::listener {
    std::vector<std::pair<uint32_t, uint32_t>> seen;
    void on_human_event(human&, uint32_t list, uint32_t a, uint32_t b) override {
        // Lists other than the property list are ignored, so unrelated events cannot change the
        // counts checked below.
        if (list == 8) seen.emplace_back(a, b);
    }
};

TEST_F(human_layer, propertiesChangeByBitTellTheirSubscribersOnceAndLeaveByTheLastOnesPlace) {
    sink_scope sink;
    entity_ptr a = make();
    human& h = as(a);
    recording_listener l;
    h.subscribe(8, &l);
    h.subscribe(8, &l);
    // List numbers start at 1 and the array at 0, so list 8 is found at index 7. Subscribing the
    // same listener twice must not make it hear each change twice.
    ASSERT_EQ(h.subscribers[7].size(), 1u) << "added once";
    ASSERT_TRUE(h.set_property(str_shared("alarm"), 5));
    // A bit of 0 or more sets or clears that one bit: 5 with bit 3 raised is 13. The bit number
    // wraps at 32, so 35 clears bit 3 again and gives 5. A bit of -1 replaces the whole value.
    // Steps that change nothing tell nobody, so the told count stands still at the repeats.
    const struct {
        int32_t bit;
        uint32_t value, after;
        size_t told;
    } steps[] = {{3, 1, 13, 1}, {3, 1, 13, 1}, {35, 0, 5, 2}, {-1, 40, 40, 3}, {-1, 40, 40, 3}};
    for (const auto& s : steps) {
        h.modify_property("alarm", s.bit, s.value);
        uint32_t v = 0;
        ASSERT_TRUE(h.get_property(str_shared("alarm"), v));
        EXPECT_EQ(v, s.after) << s.bit;
        EXPECT_EQ(l.seen.size(), s.told) << s.bit;
    }
    // The listener gets the old value and then the new one. This being the first entry also shows
    // that creating the property with 5 was not reported.
    EXPECT_EQ(l.seen[0], (std::pair<uint32_t, uint32_t>{5, 13}));
    h.set_property(str_shared("b"), 2);
    h.set_property(str_shared("c"), 3);
    // Removing the first of three entries moves the last into its place, so an index kept across a
    // removal may name another property. Removing an absent name still reports success.
    EXPECT_TRUE(h.remove_property(str_shared("alarm")));
    ASSERT_EQ(h.property_data.size(), 2u);
    EXPECT_STREQ(h.property_data[0].name.c_str(), "c") << "the last entry takes the removed one's place";
    EXPECT_TRUE(h.remove_property(str_shared("absent")));
    // The human keeps a plain pointer to the listener, which goes out of scope before the entity
    // does, so it has to be taken off the list first.
    h.unsubscribe(8, &l);
    EXPECT_EQ(h.subscribers[7].size(), 0u);
}

// ---- speech activities -------------------------------------------------------------------------

struct quiet_speaker final : speech::actor {
    // A speaker that has no groups and plays nothing. A request made for it leaves its mark only
    // in the manager, where the test can see it as pending.
    const str_shared& speech_name() const override { return name; }
    uint32_t allowed_group_count() const override { return 0; }
    const str_shared& allowed_group(uint32_t) const override { return name; }
    float speech_health() const override { return 1.0f; }
    vec3f speech_position() const override { return {0.0f, 0.0f, 0.0f}; }
    bool play_phrase(const dialog_scheme_item&) override { return false; }
    bool phrase_playing() const override { return false; }
    void stop_phrase() override {}
    str_shared name{"speaker"};
};

struct list5_listener final : human::listener {
    std::vector<uint32_t> seen;
    void on_human_event(human&, uint32_t list, uint32_t a, uint32_t) override {
        if (list == 5) seen.push_back(a);
    }
};

TEST_F(human_layer, anActivityFillsItsSlotOrWaitsInTheQueueOfABusyNpc) {
    using R = human::activity_start;
    constexpr uint32_t none = 0xFFFFFFFFu;
    const uint32_t now = g_engine.timer.game_ms;
    // Each row gives the call, the expected result, the one slot that changes and whether the
    // manager was asked. The slot gets the current time plus the record's duration. Id 99 has no
    // record and changes nothing.
    const struct {
        uint32_t id;
        bool primary;
        uint32_t mode;
        bool busy;
        R result;
        int slot; // -1: no slot changes
        uint32_t due, queued;
        bool asked; // the manager holds a request
    } cases[] = {
        // Not primary (or mode 0): the record's own slot; a priority-1 request without force waits not.
        {15, false, 0, false, R::started, 1, now + 3000, 0, false},
        {22, false, 1, false, R::started, 2, now + 6000, 0, true},
        {22, true, 0, true, R::started, 2, now + 6000, 0, true},
        // A slot past the three takes the last one.
        {30, false, 0, false, R::started, 2, now + 100, 0, true},
        // Primary: slot 0 with force, unless busy, where mode 2 queues and modes past 2 drop it.
        {15, true, 1, false, R::started_primary, 0, now + 3000, 0, true},
        {15, true, 1, true, R::started_primary, 0, now + 3000, 0, true},
        {15, true, 2, true, R::queued, -1, 0, 1, false},
        {15, true, 3, true, R::none, -1, 0, 0, false},
        {15, true, 2, false, R::started_primary, 0, now + 3000, 0, true},
        {99, false, 0, false, R::none, -1, 0, 0, false},
    };
    for (const auto& c : cases) {
        speech::manager m;
        // In these records the number after the id is the slot and the next is how long the
        // activity holds it. Id 30 names slot 7, which is cut to the last of the three, index 2.
        m.activities.push_back({str_shared("reload"), 15, 1, 3000, 400});
        m.activities.push_back({str_shared("alert"), 22, 2, 6000, 400});
        m.activities.push_back({str_shared("far"), 30, 7, 100, 0});
        quiet_speaker who;
        entity_ptr a = make();
        human& h = as(a);
        // Busy: in a primary dialog that names none.
        h.primary_dialog = c.busy ? 1 : 0;
        EXPECT_EQ(h.start_activity_in(m, &who, c.id, c.primary, c.mode), c.result) << c.id << " " << c.mode;
        // All three slots are compared, so a start that also touched a neighbour would fail here.
        for (int s = 0; s < 3; ++s)
            EXPECT_EQ(h.danger_activities[s].due, s == c.slot ? c.due : none) << c.id << " slot " << s;
        EXPECT_EQ(h.activities_queue.size(), c.queued) << c.id << " " << c.mode;
        EXPECT_EQ(m.activity_pending(), c.asked) << c.id << " " << c.mode;
    }
}

TEST_F(human_layer, theQueuedActivityStartsAsPrimaryAndTheListHearsTheStep) {
    entity_ptr a = make();
    human& h = as(a);
    list5_listener l;
    h.subscribe(5, &l);
    // Without a level there is no table: the queue steps all the same.
    h.activities_queue.push_back(15);
    h.activities_queue.push_back(22);
    h.next_queued_activity();
    ASSERT_EQ(h.activities_queue.size(), 1u);
    EXPECT_EQ(h.activities_queue[0], 22u) << "the first one leaves";
    h.next_queued_activity();
    h.next_queued_activity();
    EXPECT_TRUE(h.activities_queue.empty());
    // Three steps give three notices, although the third found the queue already empty. A listener
    // must not take a notice as proof that an activity left the queue.
    EXPECT_EQ(l.seen, (std::vector<uint32_t>{0, 0, 0}));
    h.unsubscribe(5, &l);
}

} // namespace

namespace {

// ---- paths and the go-to action ----------------------------------------------------------------

TEST(npc_paths, theMovementTypeNamesTheirCodes) {
    // An unknown name gives 255, whereas an empty name, or a string that was never set, falls back
    // to the code of run. A misspelt movement type can thus be told from one left out.
    const struct {
        const char* name;
        uint8_t code;
    } cases[] = {{"walk", 2}, {"walk_slowly", 1}, {"run_slowly", 3},
                 {"run", 4},  {"sprint", 5},      {"crawl", 255},
                 {"", 4}};
    for (const auto& c : cases)
        EXPECT_EQ(base_npc::movement_type_code(str_shared(c.name)), c.code) << c.name;
    EXPECT_EQ(base_npc::movement_type_code(str_shared()), 4);
}

TEST_F(human_layer, aPathStartWhilePlayingRestartsAndOnlyItsBlockStopsIt) {
    sink_scope sink;
    counted a = make_counted("NPC"), point = make_counted("PATROL_POINT"),
            other = make_counted("PATROL_POINT");
    human& h = *uobject_cast<human>(a.get());
    h.name = str_shared("walker");
    patrol_path_task* t = h.brain_patrol_path_task();
    ASSERT_NE(t, nullptr);
    // The block is used as an identity here: the address that started the walk is the one allowed
    // to stop it. Two locals give two distinct addresses.
    const int block_a = 0, block_b = 0;
    npc_path_order o;
    o.block = &block_a;
    o.start = point->get_self_ref();
    o.movement = str_shared("walk");
    // A fire script is put into the brain first, so that the path start has something to stop.
    h.vs_fire(human::fire_order{}, true, false);
    ASSERT_TRUE(h.vs_play_path(o, delegate(), delegate()));
    EXPECT_EQ(h.human_brain()->script_task.script(), nullptr) << "the scripted task's script stops";
    EXPECT_EQ(t->starts, 1u);
    EXPECT_EQ(t->request.movement_type, 2);
    EXPECT_EQ(t->request.first.get<uobject>(), point.get()) << "the walk starts at the path's first point";
    EXPECT_EQ(t->cur_scr_id, ai_script_ids::scr_play_path) << "through the task's patrol script";
    o.start = other->get_self_ref();
    // Starting over is allowed even from the same block. It is counted as a restart and logs a
    // line, but it is not refused.
    ASSERT_TRUE(h.vs_play_path(o, delegate(), delegate()));
    EXPECT_EQ(g_sink, "~npc is already playing path, aborting current one [walker]");
    EXPECT_EQ(t->restarts, 1u);
    // The stop from another block returns false and leaves the walk playing. The two failures have
    // different lines: one for a foreign path, one for no path at all.
    EXPECT_FALSE(h.vs_stop_path(&block_b));
    EXPECT_EQ(g_sink, "~can't stop playing path - npc is not playing this path [walker]");
    EXPECT_TRUE(t->playing());
    EXPECT_TRUE(h.vs_stop_path(&block_a));
    EXPECT_FALSE(t->playing());
    EXPECT_FALSE(h.vs_stop_path(&block_a));
    EXPECT_EQ(g_sink, "~can't stop playing path - npc is not playing any path [walker]");
    h.health = 0.0f;
    EXPECT_FALSE(h.vs_play_path(o, delegate(), delegate()));
    EXPECT_EQ(g_sink, "~can't play path - npc is dead [walker]");
}

// A path's two calls go with the walk to the path task; a block that goes takes them back and the
// walk goes on with nobody to tell; a walk's end calls the block once.
TEST_F(human_layer, aPathsCallsRideWithTheWalkUntilTheirBlockTakesThemBack) {
    counted a = make_counted("NPC"), point = make_counted("PATROL_POINT");
    human& h = *uobject_cast<human>(a.get());
    patrol_path_task* t = h.brain_patrol_path_task();
    ASSERT_NE(t, nullptr);
    human_call_counter done, failed;
    npc_path_order o;
    // The order names the same object that receives the completed call, as a script block would.
    o.block = &done;
    o.start = point->get_self_ref();
    ASSERT_TRUE(h.vs_play_path(o, done.as_delegate(), failed.as_delegate()));
    EXPECT_EQ(t->request.on_completed.target(), &done);
    EXPECT_EQ(t->request.on_failed.target(), &failed);
    // The object that goes is named by address and size. The call that points into it is dropped,
    // while the one to the other counter lies outside and stays.
    h.vs_withdraw_calls(&done, sizeof done);
    EXPECT_TRUE(t->request.on_completed.empty());
    EXPECT_EQ(t->request.on_failed.target(), &failed) << "another object's call stays";
    EXPECT_TRUE(t->playing()) << "the walk goes on";
    EXPECT_TRUE(h.vs_stop_path(&done));
    // Stopping clears the remaining call without making it, so neither counter moves from the
    // start of the walk to its end.
    EXPECT_TRUE(t->request.on_failed.empty()) << "a stopped walk calls nobody";
    EXPECT_EQ(done.calls + failed.calls, 0u);
}

// A block that takes no calls: the tasks only need to know whom they serve.
struct quiet_block final : vs_escort_block {
    delegate escort_output(const char*) override { return {}; }
    delegate escort_finish() override { return {}; }
};
// Fills the two links a lead needs. An empty reference leaves its link without an object, which is
// how the tests below describe a target that is gone.
void escort_lead(lead_params& p, const weak_ref& follower, const weak_ref& goal) {
    p.follower.set(follower.get<ref_counted>());
    p.goal_point.set(goal.get<ref_counted>());
}
void escort_follow(follow_params& p, const weak_ref& leader) {
    p.leader.set(leader.get<ref_counted>());
}

// Lead and follow take the block's configuration into their task, which the task list then runs;
// a dead NPC refuses with its own line.
TEST_F(human_layer, leadAndFollowStartTheirTaskWithTheTargetAndDeadNpcsRefuse) {
    sink_scope sink;
    const struct {
        bool lead;
        const char* dead_line;
    } cases[] = {{true, "~can't lead - npc is dead [escort]"},
                 {false, "~can't follow - npc is dead [escort]"}};
    for (const auto& c : cases) {
        counted a = make_counted("NPC"), target = make_counted("HUMAN");
        human& h = *uobject_cast<human>(a.get());
        h.name = str_shared("escort");
        human_brain_unit& hb = *h.human_brain();
        quiet_block block;
        // The fire script is there to be stopped: starting to lead or follow must take the brain's
        // scripted task away from it.
        h.vs_fire(human::fire_order{}, true, false);
        ASSERT_NE(hb.script_task.script(), nullptr) << c.lead;
        // Both tasks are handled through their common base, so one set of activation checks serves
        // lead and follow. The two arguments of can_activate tell of a restricted brain and of a
        // dead NPC.
        scripted_task& t = c.lead ? static_cast<scripted_task&>(hb.lead) : hb.follow;
        EXPECT_FALSE(t.can_activate(false, false)) << "idle until started " << c.lead;
        const weak_ref who = target->get_self_ref();
        lead_params lp;
        follow_params fp;
        escort_lead(lp, who, who);
        escort_follow(fp, who);
        ASSERT_TRUE(c.lead ? h.vs_lead(lp, &block) : h.vs_follow(fp, &block)) << c.lead;
        EXPECT_EQ(hb.script_task.script(), nullptr) << "the scripted task's script stops " << c.lead;
        EXPECT_EQ(c.lead ? hb.lead.config.follower.link.get<uobject>()
                         : hb.follow.config.leader.link.get<uobject>(),
                  target.get());
        EXPECT_EQ(c.lead ? hb.lead.block : hb.follow.block, &block);
        EXPECT_TRUE(t.can_activate(false, false)) << c.lead;
        EXPECT_FALSE(t.can_activate(false, true)) << "not for the dead " << c.lead;
        h.health = 0.0f;
        EXPECT_FALSE(c.lead ? h.vs_lead(lp, &block) : h.vs_follow(fp, &block));
        EXPECT_EQ(g_sink, c.dead_line);
        // The refused start must not reach the task: its counter still shows the one successful
        // start.
        EXPECT_EQ(c.lead ? hb.lead.starts : hb.follow.starts, 1u) << "a refused start changes nothing";
    }
}

// A lead serves its block: another block's reset leaves it, its own or none ends it; a gone target
// starts nothing.
TEST_F(human_layer, aLeadResetsOnlyForItsBlockAndGoneTargetsStartNothing) {
    counted target = make_counted("HUMAN");
    quiet_block mine, other;
    lead_task lead;
    lead_params config, gone;
    escort_lead(config, target->get_self_ref(), target->get_self_ref());
    escort_lead(gone, weak_ref(), target->get_self_ref());
    ASSERT_TRUE(lead.start(config, &mine));
    // The reset names a block that does not hold this lead, so the task must go on. Resetting with
    // the right block ends it and also clears the block pointer.
    lead.reset(&other);
    EXPECT_TRUE(lead.leading());
    lead.reset(&mine);
    EXPECT_FALSE(lead.leading());
    EXPECT_EQ(lead.block, nullptr);
    // The follower is missing, so the start is refused before the counter is raised.
    EXPECT_FALSE(lead.start(gone, &mine));
    EXPECT_EQ(lead.starts, 1u);
    follow_task follow;
    follow_params leader, none;
    escort_follow(leader, target->get_self_ref());
    EXPECT_FALSE(follow.start(none, &mine));
    ASSERT_TRUE(follow.start(leader, &mine));
    // A follow is taken over by a second start from another block, without a reset in between, and
    // serves the new block from then on.
    EXPECT_TRUE(follow.start(leader, &other)) << "a start does not ask whom it served";
    EXPECT_EQ(follow.block, &other);
    follow.release();
    EXPECT_FALSE(follow.following());
}

// Entities by id for the brain's saved links.
struct escort_entities : entity_link_services {
    std::vector<std::pair<uint16_t, uobject*>> table;
    // The former services are read before the constructor body installs this object, because
    // member initialisers run first. The destructor can then put them back.
    entity_link_services* saved = object_links_entity_services();
    escort_entities() { object_links_set_entity_services(this); }
    ~escort_entities() { object_links_set_entity_services(saved); }
    // An unknown id gives an empty reference and an unknown entity gives 0xFFFF. These two answers
    // are how a missing entity travels through a save.
    weak_ref entity_by_id(uint16_t id) override {
        for (auto& [i, e] : table)
            if (i == id) return e->get_self_ref();
        return {};
    }
    uint16_t entity_id(const ref_counted* e) override {
        for (auto& [i, o] : table)
            if (static_cast<const ref_counted*>(o) == e) return i;
        return 0xFFFF;
    }
};

// The brain's save keeps whom the lead and follow tasks serve; one the level no longer holds comes
// back as none, and the task stays idle.
TEST_F(human_layer, theBrainsSaveKeepsWhomItLeadsAndFollows) {
    const struct {
        const char* what;
        bool leader_known;
    } cases[] = {{"both known", true}, {"the leader gone", false}};
    for (const auto& c : cases) {
        counted a = make_counted("NPC"), follower = make_counted("HUMAN"), leader = make_counted("HUMAN");
        escort_entities ids;
        ids.table = {{7, follower.get()}};
        // Leaving the leader out of the table means that it can neither be named when saving nor
        // found when loading.
        if (c.leader_known) ids.table.push_back({8, leader.get()});
        human& h = *uobject_cast<human>(a.get());
        quiet_block block;
        lead_params lp;
        follow_params fp;
        escort_lead(lp, follower->get_self_ref(), follower->get_self_ref());
        escort_follow(fp, leader->get_self_ref());
        ASSERT_TRUE(h.vs_lead(lp, &block)) << c.what;
        ASSERT_TRUE(h.vs_follow(fp, &block)) << c.what;
        const bytes b =
            test_support::archive_bytes(keyed, [&](archive_stream& w) { h.human_brain()->save_state(w); });

        counted other = make_counted("NPC");
        human_brain_unit& m = *uobject_cast<human>(other.get())->human_brain();
        ref_ptr<archive_stream> r = test_support::archive_reader(b);
        ASSERT_TRUE(r && m.load_state(*r)) << c.what;
        EXPECT_EQ(r->bytes_left(0), 0u) << c.what;
        EXPECT_EQ(m.lead.config.follower.link.get<uobject>(), follower.get()) << c.what;
        EXPECT_EQ(m.lead.config.goal_point.link.get<uobject>(), follower.get()) << c.what;
        EXPECT_TRUE(m.lead.can_activate(false, false)) << c.what;
        // The block is not part of the save, so the restored lead runs with nobody to report to
        // until it is started again.
        EXPECT_EQ(m.lead.block, nullptr) << "the block is the level script's: " << c.what;
        EXPECT_EQ(m.follow.config.leader.link.get<uobject>(), c.leader_known ? leader.get() : nullptr)
            << c.what;
        // The restored follow task is idle or ready depending on whether its leader was found. The
        // lead, whose follower is in the table in both cases, stays ready.
        EXPECT_EQ(m.follow.can_activate(false, false), c.leader_known) << c.what;
    }
}

// A small AI map: a 10 m floor, one shape of 0.3 m.
struct floor_map {
    std::unique_ptr<ground::graph> g;
    floor_map() {
        // The mesh is built once and kept for later maps. If the build fails, the flag stays
        // false: the next map tries again, and this one is made without a mesh, which the test's
        // first check catches.
        static plat::pathkit::build_output out;
        static bool made = false;
        if (!made) {
            plat::pathkit::build_input in;
            plat::pathkit::add_box(in, -5, -0.5f, -5, 10, 0, 10);
            in.radii = {0.3f};
            std::string error;
            made = plat::pathkit::build_meshes(in, out, error);
        }
        nav_mesh_blocks b;
        b.base = out.base;
        b.radii = {0.3f};
        b.collision = {out.collision[0]};
        b.path = {out.path[0]};
        b.set = {out.set[0]};
        nav_map_sources src;
        src.mesh = write_nav_mesh_file(b, true);
        src.has_mesh = made;
        src.shape_radii = {0.3f};
        g = std::make_unique<ground::graph>(src);
    }
};

// The avoidance rings are the class's: the path-finding ones in the first set and set C, the
// moving ones in the second, ring i a circle of 2i + 6 points of its radius and cost; a ring of
// cost 0 is none, and a class without a block places nothing.
TEST_F(human_layer, theAvoidanceRingsAreTheClasssCirclesOfSixToTwelvePoints) {
    floor_map f;
    ground::graph& g = *f.g;
    ASSERT_NE(g.mesh(), nullptr);
    map_position m;
    ASSERT_TRUE(g.position_for_point(m, vec3f{1.0f, 0.0f, 1.0f}, 0.6f, nullptr, g.shapes()[0].shape, 1.0f,
                                     nullptr, -1.0f));
    entity_ptr a = make();
    human& h = as(a);
    plat::pathkit::obstacle_set* first = g.new_obstacle_set();
    plat::pathkit::obstacle_set* second = g.new_obstacle_set();
    // Without class parameters the call must return early, before it reads any ring.
    h.set_class_params(nullptr);
    h.add_avoid_costs(g, first, g.set(2), second, m);
    EXPECT_EQ(first->count() + second->count(), 0) << "no class block, no rings";

    npc_static_params block;
    // Each pair is a radius in metres and a cost. The third path-finding ring costs 0, so it is
    // left out although it has a radius.
    const float pathfind[4][2] = {{0.5f, 400.0f}, {0.8f, 200.0f}, {1.2f, 0.0f}, {1.6f, 50.0f}};
    const float move[4][2] = {{0.4f, 300.0f}, {0.6f, 150.0f}, {0.9f, 75.0f}, {1.2f, 25.0f}};
    std::memcpy(block.npc.tuning.pathfind_avoid, pathfind, sizeof pathfind);
    std::memcpy(block.npc.tuning.move_avoid, move, sizeof move);
    h.set_class_params(&block);
    h.add_avoid_costs(g, first, g.set(2), second, m);
    g.apply_changes();
    // The index counts the rings placed, while the number of points follows the ring's own row.
    // With the third row skipped, the fourth lands at index 2 but keeps 2 * 3 + 6 = 12 points.
    // Radii come back in millimetres: 1.6 becomes 1600.
    const struct {
        plat::pathkit::obstacle_set* set;
        int32_t index, points, radius_mm;
        float cost;
    } rings[] = {{first, 0, 6, 500, 400.0f},  {first, 1, 8, 800, 200.0f},  {first, 2, 12, 1600, 50.0f},
                 {second, 0, 6, 400, 300.0f}, {second, 1, 8, 600, 150.0f}, {second, 2, 10, 900, 75.0f},
                 {second, 3, 12, 1200, 25.0f}};
    ASSERT_EQ(first->count(), 3) << "the ring of cost 0 is not placed";
    ASSERT_EQ(second->count(), 4);
    for (const auto& r : rings) {
        const plat::pathkit::agent* ag = r.set->at(r.index);
        ASSERT_NE(ag, nullptr);
        EXPECT_EQ(ag->agent_shape()->vertex_count(), r.points) << r.radius_mm;
        EXPECT_EQ(ag->agent_shape()->radius(), r.radius_mm) << r.points;
        EXPECT_EQ(ag->traverse_cost(), r.cost) << r.points;
        // The cast to uobject matters, because user_data is an untyped pointer and another base of
        // the human could lie at a different address.
        EXPECT_EQ(ag->user_data, static_cast<uobject*>(&h)) << r.points;
    }
    EXPECT_EQ(g.set(2)->count(), 3) << "the path-finding rings are in set C too";
    // The human holds a pointer to this local block, so it is cleared before the block goes out of
    // scope.
    h.set_class_params(nullptr);
}

// Without an animation graph no parameter has an index, and setting one by that index does nothing.
TEST_F(human_layer, withoutAGraphNoAnimationParameterHasAnIndex) {
    entity_ptr a = make();
    human& h = as(a);
    for (const char* name : {"move_speed", "gesture", ""})
        EXPECT_EQ(h.anim_param_index(str_shared(name)), 0xFFFF) << name;
    // The value that stands for no index is accepted as an argument and gives no slot, so a caller
    // may pass on the result of a failed lookup.
    EXPECT_EQ(h.ai_anim_param_slot(0xFFFF), nullptr);
}

// Off the AI map every question about it is false at once, and a motion's root path fails its
// test unless it has no points.
TEST_F(human_layer, offTheAiMapEveryQuestionIsFalse) {
    entity_ptr a = make();
    human& h = as(a);
    const vec3f p{1.0f, 0.0f, 1.0f};
    map_position out, set_position;
    // The position is given a cell so that it is not an empty one. The false answers then come
    // from the absent map and not from an unset position.
    set_position.cell = 3;
    vec3f w;
    cover_record c;
    // The questions are asked while this table is being built; the loop below only reads the
    // answers.
    const struct {
        const char* what;
        bool answer;
    } rows[] = {
        {"line to", h.map_line_to(p, &out)},
        {"line from", h.map_line_from(set_position, p, out)},
        {"plain line", h.map_line_unfiltered(set_position, p, out)},
        {"valid", h.map_position_valid(set_position)},
        {"resolve", h.resolve_map_position(p, out)},
        {"to world", h.map_to_world(set_position, w)},
        {"probe", h.probe_to_point(p, out)},
        {"probe from", h.probe_from(set_position, p, out)},
        {"reach point", h.can_reach_point(p)},
        {"reach cover", h.can_reach_cover(c, false)},
        {"reach cover forced", h.can_reach_cover(c, true)},
        {"root path", h.ai_path_test(&p, 1, 0)},
    };
    for (const auto& r : rows)
        EXPECT_FALSE(r.answer) << r.what;
    EXPECT_TRUE(h.ai_path_test(nullptr, 0, 0)) << "a path without points has nothing to test";
}

TEST_F(human_layer, aGotoBuildsItsPartsAndIgnoresOtherBlocksWhileLocked) {
    sink_scope sink;
    counted a = make_counted("NPC"), target = make_counted("HUMAN");
    human& h = *uobject_cast<human>(a.get());
    h.name = str_shared("walker");
    target->world.m[3][0] = 10.0f;
    human_brain_unit* b = h.human_brain();
    npc_goto_order o;
    o.target = target->get_self_ref();
    // The target is 10 units away along x and the tolerance is half a unit, so the first order
    // clearly needs a walk.
    o.tolerance = 0.5f;
    o.movement_type = 7;
    human_call_counter done;
    h.vs_goto_target(o, done.as_delegate(), delegate());
    const ai_script& s = h.script_slots[base_npc::goto_script_slot];
    EXPECT_EQ(b->script_task.script(), &s);
    // The first six parts make up the walk itself. The last three run as the script ends and deal
    // with the route mode and the path and failure callbacks.
    const uint8_t ids[] = {part::part_set_scr_failed_callback, part::part_set_target,
                           part::part_get_path_to_target,      part::part_move_path,
                           part::part_wait_for_movement,       part::part_call_callback,
                           part::part_set_cover_route_mode,    part::part_set_path_completed_callback,
                           part::part_set_scr_failed_callback};
    ASSERT_EQ(s.parts.size(), std::size(ids));
    for (uint32_t i = 0; i < std::size(ids); ++i) {
        EXPECT_EQ(s.parts[i].part, ids[i]) << i;
        EXPECT_EQ(s.parts[i].on_exit, i >= 6) << i;
    }
    EXPECT_EQ(s.parts[2].data[0].as_fp32(), -1.0f) << "movement type 7 moves at no speed of its own";
    EXPECT_EQ(s.parts[3].data[0].as_u32(), 4u) << "movement mode 255 is 4";
    // Within the tolerance but off any AI map the NPC must still walk: a script either way.
    target->world.m[3][0] = 0.3f;
    // At 0.3 the target is inside the tolerance, but the order does not report arrival at once: no
    // callback is pending and the script is in place.
    h.vs_goto_target(o, done.as_delegate(), delegate());
    EXPECT_EQ(b->pending_callbacks.size(), 0u);
    EXPECT_EQ(b->script_task.script(), &s);
    // While a block holds the NPC, another block's order is ignored.
    int holder = 0;
    // The lock compares whom it belongs to, so any address will do as the holder here. The brain's
    // script is cleared next, so that a null afterwards proves the order was ignored.
    h.set_lock_vs(reinterpret_cast<vs_container*>(&holder));
    h.brain_set_script(nullptr);
    h.vs_goto_target(o, done.as_delegate(), delegate());
    EXPECT_EQ(b->script_task.script(), nullptr);
    h.clear_lock_vs();
    npc_goto_order empty;
    // An order without a target is refused with a line of its own, and this is checked while the
    // NPC is still alive.
    h.vs_goto_target(empty, done.as_delegate(), delegate());
    EXPECT_EQ(g_sink, "~can't goto target - point is empty [walker]");
    h.health = 0.0f;
    h.dying_mask = 1;
    h.vs_goto_target(o, done.as_delegate(), delegate());
    EXPECT_EQ(logged("!G dead or dying NPC can't goto target [walker]"), 1);
}

} // namespace

namespace {

TEST_F(human_layer, theHandsStepIsDueNoSoonerThan324MsAndReplacesTheEarlierOne) {
    delayed_call_queue queue;
    delayed_call_queue* before = delayed_call_queue::instance();
    // The queue is a local object installed as the global one. The former instance must be put
    // back before this one goes out of scope.
    delayed_call_queue::set_instance(&queue);
    entity_ptr a = make();
    human& h = as(a);
    // The due time is the clock, 5000, plus the delay or 324, whichever is larger. 100 is raised
    // and gives 5324, while 1000 passes and gives 6000. The queue holds one entry after each call,
    // since a new step replaces the waiting one, even with a later time.
    const struct { uint32_t delay, due; } cases[] = {{0, 5324}, {100, 5324}, {324, 5324}, {1000, 6000}};
    for (const auto& c : cases) {
        h.schedule_fsm_step(c.delay);
        ASSERT_EQ(queue.size(), 1u) << c.delay;
        EXPECT_EQ(queue.entries()[0].due, c.due) << c.delay;
    }
    // The other two kinds of call have entries of their own, so the count goes to 3. Cancelling
    // the hands step removes one entry and leaves these two.
    h.schedule_fast_step();
    h.schedule_item_deactivate();
    EXPECT_EQ(queue.size(), 3u);
    h.cancel_fsm_step();
    EXPECT_EQ(queue.size(), 2u);
    h.destroy();
    EXPECT_EQ(queue.size(), 0u) << "a destroyed human leaves no call behind";
    delayed_call_queue::set_instance(before);
}

TEST_F(human_layer, aGrenadeThrowAtNothingFailsAtOnceAndAtATargetBuildsTheThrow) {
    sink_scope sink;
    counted a = make_counted("NPC"), target = make_counted("HUMAN");
    human& h = *uobject_cast<human>(a.get());
    h.name = str_shared("thrower");
    human_call_counter failed;
    // The reference is empty, so there is no destination and the script is left without parts.
    h.scr_throw_grenade(delegate(), failed.as_delegate(), weak_ref());
    EXPECT_EQ(g_sink, "!failed to set throw_grenade destination [thrower]");
    EXPECT_EQ(h.grenade_script.parts.size(), 0u);
    h.scr_throw_grenade(delegate(), delegate(), target->get_self_ref());
    // The turn towards the target comes before the throwing motion, and the callback comes after
    // it. The failure callback is set first, so that it is in place before any part can fail.
    const uint8_t ids[] = {part::part_set_scr_failed_callback,
                           part::part_notify_grenade_thrown,
                           part::part_stop_moving,
                           part::part_danger_activity,
                           part::part_set_target,
                           part::part_monster_turn_to_target,
                           part::part_set_action,
                           part::part_call_callback};
    ASSERT_EQ(h.grenade_script.parts.size(), std::size(ids));
    for (uint32_t i = 0; i < std::size(ids); ++i)
        EXPECT_EQ(h.grenade_script.parts[i].part, ids[i]) << i;
    EXPECT_EQ(h.grenade_script.parts[3].data[0].as_u32(), 22u);
    EXPECT_STREQ(h.grenade_script.parts[6].data[0].string()->c_str(), "cc_throw_grenade");
    EXPECT_EQ(h.human_brain()->script_task.script(), &h.grenade_script);
    // The brain keeps the target as well as the script, so it can be asked for the grenade's
    // target apart from the script's parts.
    EXPECT_EQ(h.human_brain()->grenade_target.get<uobject>(), target.get());
}

} // namespace

namespace {

// A script's interest always reaches the look; only a restricted brain asked to turn its whole body
// to a live object also turns it by a script, and not while another script runs.
TEST_F(human_layer, anInterestReachesTheLookAndOnlyARestrictedFreeBrainTurnsByAScript) {
    // The first row meets all the conditions, and each of the others breaks exactly one of them. A
    // change in the result can therefore be put down to that condition.
    struct row {
        const char* what;
        bool restricted;
        uint8_t aim;
        bool busy;
        bool scripted;
    } rows[] = {
        {"free, whole body", true, aim_full_body, false, true},
        {"unrestricted", false, aim_full_body, false, false},
        {"head only", true, aim_head, false, false},
        {"busy with a script", true, aim_full_body, true, false},
    };
    for (const row& r : rows) {
        counted a = make_counted("NPC"), target = make_counted("HUMAN");
        target->name = str_shared("board");
        human& h = *uobject_cast<human>(a.get());
        h.name = str_shared("guard");
        human_brain_unit* b = h.human_brain();
        ASSERT_NE(b, nullptr);
        h.brain_restricted = r.restricted;
        if (r.busy) {
            // The action gives the brain a script, and the update lets the task list take it up,
            // so the brain is already busy when the interest arrives.
            h.vs_action(1, 0.0f, delegate());
            b->tasks.update(0, false, false);
        }
        // In the busy row this is the action's script and in the other rows it is null. An
        // interest that is not enforced must leave either one as it was.
        const ai_script* before = b->script_task.script();
        set_interest_params p;
        p.mode = interest_object;
        p.aim = r.aim;
        p.object = target->get_self_ref();
        human_call_counter reached;
        h.vs_set_interest(p, reached.as_delegate(), delegate());
        EXPECT_EQ(b->look.synthetic.size(), 1u) << r.what << ": the look always takes it";
        const ai_script& s = h.script_slots[base_npc::interest_script_slot];
        if (!r.scripted) {
            EXPECT_EQ(b->script_task.script(), before) << r.what;
            EXPECT_TRUE(s.parts.empty()) << r.what;
            if (r.busy) {
                EXPECT_EQ(
                    logged("~G NPC is doing something scripted, interest won't be enforced [guard][board]"),
                    1)
                    << r.what;
            }
            continue;
        }
        EXPECT_EQ(b->script_task.script(), &s) << r.what;
        EXPECT_STREQ(s.name.c_str(), "board") << r.what;
        // Turning on the spot is switched on in part 4 and off in part 8. The second switch is an
        // exit part, so it also runs when the script is cut short and the NPC does not keep the
        // setting.
        const uint8_t ids[] = {part::part_stop_moving,          part::part_wait_for_turning,
                               part::part_target_action,        part::part_wait,
                               part::part_enable_turn_on_place, part::part_wait_for_turning,
                               part::part_face_look_target,     part::part_call_callback,
                               part::part_enable_turn_on_place};
        ASSERT_EQ(s.parts.size(), std::size(ids)) << r.what;
        for (uint32_t i = 0; i < std::size(ids); ++i) {
            EXPECT_EQ(s.parts[i].part, ids[i]) << r.what << " " << i;
            EXPECT_EQ(s.parts[i].on_exit, i == 8) << r.what << " " << i;
        }
        EXPECT_EQ(s.parts[4].data[0].as_u32(), 1u);
        EXPECT_EQ(s.parts[8].data[0].as_u32(), 0u) << "the turn on the spot ends with the script";
        // The stop drops the look's scripted interests and leaves the script alone.
        h.vs_set_interest_stop();
        EXPECT_EQ(b->look.synthetic.size(), 0u);
        EXPECT_EQ(b->script_task.script(), &s);
    }
}

TEST_F(human_layer, aThreatCheckDropsTheScriptedCoverAndStopsOnlyItsOwnScript) {
    sink_scope sink;
    counted a = make_counted("NPC");
    human& h = *uobject_cast<human>(a.get());
    h.name = str_shared("guard");
    human_brain_unit* b = h.human_brain();
    ucover_link held;
    held.id = 3;
    // A scripted cover is set first so that the check has one to drop. A cover that stayed would
    // still hold the NPC while the script moves it towards the threat.
    h.set_vs_cover(held, true, delegate());
    h.vs_check_threat(delegate());
    EXPECT_EQ(b->vs_cover.id, link_no_id) << "the check drops the scripted cover first";
    const ai_script& s = h.script_slots[base_npc::check_threat_script_slot];
    const uint8_t ids[] = {part::part_stop_moving,  part::part_get_path_to_threat,     part::part_face_ideal,
                           part::part_run_path,     part::part_move_to_threat_checked, part::part_stop_moving,
                           part::part_call_callback};
    ASSERT_EQ(s.parts.size(), std::size(ids));
    for (uint32_t i = 0; i < std::size(ids); ++i)
        EXPECT_EQ(s.parts[i].part, ids[i]) << i;
    EXPECT_STREQ(s.name.c_str(), "threat");
    EXPECT_EQ(b->script_task.script(), &s);
    // An unrelated action takes the brain over, so the stop that follows is refused: the running
    // script is no longer the one in the threat slot.
    h.vs_action(1, 0.0f, delegate());
    EXPECT_FALSE(h.vs_check_threat_stop());
    EXPECT_EQ(g_sink, "~can't stop check threat - npc is not checking threat now [guard]");
    h.vs_check_threat(delegate());
    EXPECT_TRUE(h.vs_check_threat_stop());
    EXPECT_EQ(b->script_task.script(), nullptr);
}

} // namespace

namespace {

// A fall back needs a live enemy and a point away from it; without either the failure comes at
// once with a line and no script starts; a dead NPC does nothing; only its own script stops.
TEST_F(human_layer, aFallBackWithoutEnemyOrPointFailsAtOnceAndStopsOnlyItsOwnScript) {
    counted a = make_counted("NPC");
    counted enemy = make_counted("NPC");
    human& h = *uobject_cast<human>(a.get());
    h.name = str_shared("guard");
    human_brain_unit* b = h.human_brain();
    ASSERT_NE(b, nullptr);
    // The first two rows fail for different reasons, a missing enemy and a missing point, but log
    // the same line. A dead NPC gets a line and no failure call, so its caller must not wait for
    // one.
    const struct {
        bool with_enemy;
        float health;
        const char* line;
        uint32_t failures;
    } cases[] = {
        {false, 100.0f, "!G no enemy or cannot find fallback path [guard]", 1},
        {true, 100.0f, "!G no enemy or cannot find fallback path [guard]", 1}, // no AI map, no point
        {true, 0.0f, "!G dead NPC can't fallback [guard]", 0},
    };
    for (const auto& k : cases) {
        // The log is emptied for each row because two rows expect the same line; without this the
        // second would count it twice.
        log.clear();
        h.health = k.health;
        b->enemy = k.with_enemy ? enemy->get_self_ref() : weak_ref();
        human_call_counter done, failed;
        h.vs_fallback(5, 15, done.as_delegate(), failed.as_delegate());
        EXPECT_EQ(logged(k.line), 1) << k.line;
        EXPECT_EQ(failed.calls, k.failures) << k.line;
        EXPECT_EQ(done.calls, 0u);
        // The failure is found before any part is added, so the slot stays empty and the brain is
        // given no half-built script.
        EXPECT_TRUE(h.script_slots[base_npc::fallback_script_slot].parts.empty()) << k.line;
        EXPECT_EQ(b->script_task.script(), nullptr);
    }
    h.health = 100.0f;
    h.vs_action(1, 0.0f, delegate());
    log.clear();
    EXPECT_FALSE(h.vs_fallback_stop());
    EXPECT_EQ(logged("~can't stop fallback - npc is not fall back now [guard]"), 1);
    EXPECT_NE(b->script_task.script(), nullptr) << "another action's script keeps running";
}

// A script's action motion: the brain's task wants to run with the look suspended; its end stands
// the brain, frees the look and tells the action once; a let-go action is told nothing.
TEST_F(human_layer, anActionMotionEndsOnceStandingTheBrainAndFreeingTheLook) {
    counted a = make_counted("NPC");
    human& h = *uobject_cast<human>(a.get());
    human_brain_unit* b = h.human_brain();
    ASSERT_NE(b, nullptr);
    play_motion_task& t = b->action_motion;
    EXPECT_FALSE(t.can_activate(false, false)) << "not before an action enables it";
    ai_part end{};
    end.part = part::part_howl_end;
    const struct {
        bool let_go;
        uint32_t told;
    } cases[] = {{false, 1}, {true, 0}};
    for (const auto& k : cases) {
        // The counter belongs to one row, and each row enables the motion again with a call of its
        // own.
        human_call_counter over;
        h.enable_action_motion(&h, over.as_delegate());
        EXPECT_TRUE(t.can_activate(false, false));
        // The first argument stands for a restricted brain and the second for a dead NPC. Either
        // one keeps the enabled task from running.
        EXPECT_FALSE(t.can_activate(true, false)) << "a restricted brain plays no action motion";
        EXPECT_FALSE(t.can_activate(false, true));
        EXPECT_EQ(b->look.flags & 1u, 1u) << "the look waits while the motion plays";
        EXPECT_EQ(t.default_script_id(), uint8_t(ai_script_ids::scr_play_howl));
        // Letting go takes the call away but does not end the motion. The ending below must still
        // stand the brain and free the look in both rows.
        if (k.let_go) h.clear_action_motion();
        b->set_anim_state(str_shared("howl"));
        // The end part is started twice on purpose. The first start disables the task, and the
        // second must not tell the action again.
        t.start_part(end);
        t.start_part(end);
        EXPECT_EQ(over.calls, k.told) << "let go: " << k.let_go;
        EXPECT_FALSE(t.enabled);
        EXPECT_EQ(b->look.flags & 1u, 0u);
        EXPECT_STREQ(b->current_anim_state().c_str(), "idle");
    }
    // The saved task comes back enabled, with nobody waiting for it.
    human_call_counter over;
    h.enable_action_motion(&h, over.as_delegate());
    const bytes saved =
        test_support::archive_bytes(keyed, [&](archive_stream& w) { t.save_state(w, nullptr); });
    play_motion_task back;
    ref_ptr<archive_stream> r = test_support::archive_reader(saved);
    ASSERT_TRUE(back.load_state(*r, nullptr));
    EXPECT_TRUE(back.enabled);
    // The action that waited is not part of the save, so the restored task is ready to play but
    // has nobody to call.
    EXPECT_EQ(back.action, nullptr);
}

struct frame_listener final : human::listener {
    uint32_t frames = 0;
    // The comparison adds 1 for the frame list and 0 for any other, so events of other lists do
    // not count as frames.
    void on_human_event(human&, uint32_t list, uint32_t, uint32_t) override { frames += list == 6; }
};

TEST_F(human_layer, theFrameListenersStepWithEveryFrameThatTakesTime) {
    entity_ptr a = make();
    human& h = as(a);
    frame_listener l;
    h.subscribe(6, &l);
    // Steps of 16 and 33 ms reach the listener and the step of 0 ms between them does not, hence
    // two frames for three updates.
    matrix m = matrix::identity();
    for (const uint32_t dt : {16u, 0u, 33u})
        h.update(dt, m);
    EXPECT_EQ(l.frames, 2u) << "a frame of no time steps nothing";
    // Without a pose to read, a standing human counts as moving fast.
    EXPECT_TRUE(h.is_moving_fast());
}

} // namespace

namespace {

TEST_F(human_layer, aCoverPathWithoutItsCoversStartsNothingAndADetachNeedsItsOwnWalk) {
    sink_scope sink;
    counted a = make_counted("NPC");
    human& h = *uobject_cast<human>(a.get());
    h.name = str_shared("runner");
    h.vs_fire(human::fire_order{}, true, false);
    // The order names no covers. It is refused before the running script is touched, which is why
    // the fire script is still in place afterwards.
    h.vs_play_cover_path(npc_cover_path_order{}, delegate(), delegate(), 0, 1);
    EXPECT_EQ(g_sink, "~can't play cover path - <from>[] shape is invalid [runner]");
    EXPECT_EQ(h.human_brain()->script_task.script(), &h.fire_script) << "nothing started, nothing stopped";
    // Detaching checks that the cover path is what the brain is running. The fire script is not,
    // so the call logs a line and changes nothing.
    h.vs_play_cover_path_detach(npc_cover_path_order{}, delegate());
    EXPECT_EQ(g_sink, "~can't stop play cover path - npc is not playing cover path now [runner]");
    EXPECT_EQ(h.human_brain()->script_task.script(), &h.fire_script);
}

} // namespace

// ---- the shot counter --------------------------------------------------------------------------

namespace {
// One row of the comparison between a client's counter and the received one. In want_request 1
// means keep firing and 2 means stop; want_counter is the client's counter after the call.
struct shot_case {
    const char* name;
    uint32_t local, received;
    uint32_t want_pending, want_request, want_counter;
};
} // namespace

// Three bits wrap at the eighth shot; a client one to four shots behind keeps firing and counts up,
// otherwise it stops and takes the received counter.
TEST_F(human_layer, theShotCounterWrapsAndAClientCatchesUpOrTakesTheValue) {
    entity_ptr a = make("HUMAN");
    human_npc* n = uobject_cast<human_npc>(a.get());
    ASSERT_NE(n, nullptr);
    n->set_wpn_shots(7);
    // The setter returns the value it stored, so the wrap from 7 + 1 to 0 can be seen in the
    // return value.
    EXPECT_EQ(n->set_wpn_shots(n->wpn_shots() + 1), 0u) << "the eighth shot";
    EXPECT_EQ(n->set_wpn_shots(0xF5u), 5u) << "only the low three bits count";
    // The pending number is received minus local, modulo 8: local 6 and received 1 give 3. From 1
    // to 4 the client keeps its own counter and fires on; at 0 or above 4 it stops and takes the
    // received value. Four and five behind are the two sides of that limit.
    const shot_case rows[] = {
        {"1 against 6", 6, 1, 3, 1, 6}, {"7 against 1", 1, 7, 6, 2, 7}, {"equal", 4, 4, 0, 2, 4},
        {"four behind", 0, 4, 4, 1, 0}, {"five behind", 0, 5, 5, 2, 5},
    };
    for (const shot_case& c : rows) {
        n->set_wpn_shots(c.local);
        EXPECT_EQ(n->wpn_shots_pending(c.received), c.want_pending) << c.name;
        EXPECT_EQ(n->receive_wpn_shots(c.received), c.want_request) << c.name;
        EXPECT_EQ(n->wpn_shots(), c.want_counter) << c.name;
    }
    n->set_wpn_shots(5);
    const bytes b = state_of(*n);
    entity_ptr other = make("HUMAN");
    human_npc* m = uobject_cast<human_npc>(other.get());
    ref_ptr<archive_stream> r = test_support::archive_reader(b);
    ASSERT_TRUE(r && m->load_state(*r, 5));
    EXPECT_EQ(m->wpn_shots(), 5u);
    // The same human is configured again after its state was loaded, so the 0 below shows a
    // counter that was reset and not one that was never set.
    const bytes c = config_of(*m);
    ref_ptr<archive_stream> rc = test_support::archive_reader(c);
    ASSERT_TRUE(rc && m->load_config(*rc, 5));
    EXPECT_EQ(m->wpn_shots(), 0u) << "a fresh configuration starts at 0";
    // Each shot its weapon fires counts, round past 7.
    m->set_wpn_shots(6);
    // From 6 the shots count 7, then wrap to 0 and go on to 1.
    const uint32_t want[] = {7, 0, 1};
    for (uint32_t w : want) {
        m->on_weapon_fired(nullptr, 0);
        EXPECT_EQ(m->wpn_shots(), w);
    }
}

// A root motion's path frames are where its root stands from where the NPC stands; the first
// frame (the NPC itself) and a repeat add none, and a motion without root movement has none.
TEST_F(human_layer, aRootMotionsPathFramesStandWhereTheNpcWouldWalkThem) {
    // A minimal model with one bone and a motion set. The instance is built on the skeleton's
    // plain pointer; the destructor deletes it in its body, before the skeleton reference is
    // released as a member.
    struct root_model final : render_model {
        root_model() {
            sk = ref_ptr<skeleton>(new skeleton);
            sk->add_bone("root", bone_none, matrix::identity());
            EXPECT_TRUE(sk->create_motion_set());
            s = new skeleton_instance(sk.get());
        }
        ~root_model() override { delete s; }
        skeleton_instance* get_skeleton() const override { return s; }
        skeleton_instance* s = nullptr;
        ref_ptr<skeleton> sk;
    };
    // One metre along z a second, keyed every tenth of a second, its path at the given frames.
    auto walk = [](bool root, std::initializer_list<uint16_t> frames) {
        motion_desc d;
        d.bone_count = 1;
        // 31 frames at 30 a second span one second, so frame 10 lies a third of a second in and a
        // third of a metre along. The keys run on to 1.1 seconds, past the last frame that is
        // sampled.
        d.frame_count = 31;
        // The root track is written in either case and only this flag differs. The last motion
        // therefore shows that the flag, and not the presence of the track, decides whether there
        // is a path.
        d.flags = root ? uint16_t(motion_flag_root) : 0;
        d.has_root = true;
        d.root_translation.kind = track_float_keys;
        d.root_translation.comps = 3;
        for (int k = 0; k <= 11; ++k) {
            d.root_translation.times.push_back(float(k) * 0.1f);
            for (float v : {0.0f, 0.0f, float(k) * 0.1f})
                d.root_translation.values.push_back(v);
        }
        d.has_root_path = true;
        uint32_t i = 0;
        for (uint16_t f : frames)
            d.root_path_frames[i++] = f;
        u_vector32<uint8_t> bytes;
        EXPECT_TRUE(motion_write(d, bytes, nullptr));
        return motion::load(bytes.data(), bytes.size(), "root path test motion");
    };
    entity_ptr a = make();
    human& h = as(a);
    // The model is owned by the human's reference; this plain pointer is valid until that
    // reference is reset at the end.
    root_model* m = new root_model;
    h.model = ref_ptr<render_model>(m);
    const uint16_t straight = m->sk->motions()->add(str_shared("walk"), walk(true, {0, 10, 20, 30}));
    const uint16_t repeated = m->sk->motions()->add(str_shared("halt"), walk(true, {0, 15, 15, 0}));
    const uint16_t in_place = m->sk->motions()->add(str_shared("wave"), walk(false, {0, 10, 20, 30}));
    // Standing at (5, 0, 2) facing +x: the motion's z is the world's x.
    h.world = matrix::identity();
    // The rows turn the motion's axes: its z goes to world x, and its x to world z with the sign
    // changed. A root at (x, y, z) therefore lands at (5 + z, y, 2 - x).
    h.world.m[0][0] = 0.0f, h.world.m[0][2] = -1.0f;
    h.world.m[2][0] = 1.0f, h.world.m[2][2] = 0.0f;
    h.world.m[3][0] = 5.0f, h.world.m[3][2] = 2.0f;
    // The root's own movement at a frame, as the sampler gives it, turned and moved onto the NPC.
    auto expected = [&](uint16_t id, uint16_t frame) {
        quatf q;
        vec4f r;
        // The sampler takes seconds, so the frame number is divided by 30. Frame 15 is asked for
        // at 0.5.
        motion_root_at(*m->sk->get_motion(id), float(frame) / 30.0f, q, r);
        return vec3f{5.0f + r.z, r.y, 2.0f - r.x};
    };
    vec3f p[4];
    // Four frames are stored but three points come back, because frame 0 is the place where the
    // NPC already stands.
    ASSERT_EQ(h.motion_root_path(straight, p), 3u);
    const uint16_t frames[3] = {10, 20, 30};
    for (int i = 0; i < 3; ++i) {
        const vec3f e = expected(straight, frames[i]);
        EXPECT_NEAR(p[i].x, e.x, 1e-4f) << i;
        EXPECT_NEAR(p[i].z, e.z, 1e-4f) << i;
        // The first point is measured from the start at x = 5 and the others from the point
        // before. A third of a metre is a little over the 0.3 asked for, which leaves room for
        // sampling error.
        EXPECT_GT(p[i].x, i ? p[i - 1].x + 0.3f : 5.3f) << "each point a third of a metre on along +x";
    }
    EXPECT_EQ(h.motion_root_path(repeated, p), 1u) << "the repeat and the trailing zero add none";
    EXPECT_NEAR(p[0].x, expected(repeated, 15).x, 1e-4f);
    EXPECT_EQ(h.motion_root_path(in_place, p), 0u) << "no root movement, no path";
    // An id that names no motion gives an empty path, the same answer as a motion without root
    // movement.
    EXPECT_EQ(h.motion_root_path(0xFFFF, p), 0u);
    h.model.reset();
}

/*
 * Builds script blocks directly, wires their pins to counting sinks and checks which pins fire,
 * how often, and what survives saving, loading and cloning. The helpers at the top turn a block
 * into its pin names, its keyed bytes or a clone, and feed hand-written bytes back in. The fakes
 * take the place of the game's global services: each keeps the service it replaces, installs
 * itself in its constructor and puts the old one back in its destructor. The listener tests follow
 * one path: start() joins a trigger to a fake's list, the fake tells its listeners, and the
 * trigger fires pins into the sinks. What a stopped or destroyed trigger leaves in such a list is
 * checked as closely as what it fires.
 */
#include "vs/blocks/triggers/dialog_input_triggers.h"
#include "vs/blocks/triggers/monster_triggers.h"
#include "vs/blocks/triggers/npc_triggers.h"
#include "core/archive/archive_io.h"
#include "core/archive/archive_stream.h"
#include "core/crc/crc32.h"
#include "core/delayed/delayed_call_queue.h"
#include "vs/blocks/logic/logic_services.h"
#include "vs/registry/block_registry.h"
#include "vs/tests/vs_test_blocks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using list = std::vector<std::string>;

// The lambda captures nothing, so it converts to a plain function pointer, and the vector travels
// as the untyped user pointer instead. Names are appended in the order the block reports them, so
// an index into the result is the pin's number within its side.
list names_of(vs_block& b, bool outputs) {
    list out;
    auto take = [](void* u, void*, const char* n) { static_cast<list*>(u)->push_back(n); };
    if (outputs)
        b.enumerate_outputs(take, &out);
    else
        b.enumerate_inputs(take, &out);
    return out;
}

// Saves through a keyed writer into a memory store and copies the bytes out. finish() comes before
// the bytes are read, and the copy is needed because the store is held by a local reference.
// Together with load() this makes a full save and load round trip.
std::vector<uint8_t> props_of(vs_block& b) {
    storage_ref storage{memory_writer::create()};
    ref_ptr<archive_stream> w = archive_writer_create(storage.get(), archive_stream::flag_keyed);
    b.save_props(*w);
    w->finish();
    return std::vector<uint8_t>(storage->bytes(), storage->bytes() + storage->content_length());
}

// Keyed properties written by hand: the position, then the given values in order.
std::vector<uint8_t> keyed(const std::function<void(archive_stream&)>& write) {
    storage_ref storage{memory_writer::create()};
    ref_ptr<archive_stream> w = archive_writer_create(storage.get(), archive_stream::flag_keyed);
    // The default position is written ahead of the caller's values, so a test's lambda lists just
    // the properties of its own block.
    vs_block::save_default_pos(*w);
    write(*w);
    w->finish();
    return std::vector<uint8_t>(storage->bytes(), storage->bytes() + storage->content_length());
}

// Fails the calling test when the reader reports an error and also when bytes remain, so values
// left unread do not pass unseen. The version tells the block which layout to expect; the test of
// old files passes 7 to have text turned into numbers. A temporary from keyed() may be passed, as
// it lives until the call returns.
void load(vs_block& b, const std::vector<uint8_t>& bytes, uint16_t version = 20) {
    ref_ptr<archive_stream> r = archive_reader_create({}, bytes.data(), uint32_t(bytes.size()));
    b.load_props(*r, version);
    EXPECT_FALSE(r->failed());
    EXPECT_EQ(r->bytes_left(0), 0u);
}

// One factory per block type is kept in a function-local static, built on the first call for that
// type. The cast back to T fits because the factory was made for the same T, and the unique_ptr
// takes over the new block.
template <class T> std::unique_ptr<T> clone_of(const T& s) {
    static block_factory_of<T> f;
    return std::unique_ptr<T>(static_cast<T*>(f.clone(&s)));
}

// The block is built by make when the test runs, so rows can be copied freely as test parameters
// and no block is shared between cases. The texts in inputs and outputs are compared exactly, in
// order and in their letter case.
struct pins_case {
    const char* name;
    std::function<vs_block*()> make;
    list inputs, outputs;
};

// The lambda returns an owning raw pointer, so whoever calls it has to take charge of the block,
// as the pin test does with a unique_ptr.
template <class T> std::function<vs_block*()> make() {
    return [] { return new T; };
}

// Input lists that many rows share. Their order is compared too, so a row whose block has further
// inputs, such as "Check AI map" or "resurrect", spells its list out in full.
const list plain{"activate", "deactivate"};
const list checked{"activate", "deactivate", "check"};
const list check_only{"check"};

// Each row gives the pins of a newly built block with its default settings. The classes differ in
// wording, case and order: npc_threat starts with "Begin", while wounded starts with "target" and
// then "begin", so a row cannot be derived from a similar one. Renaming or moving a pin in a block
// breaks its row here, and links that number the pins would shift with it.
std::vector<pins_case> pin_cases() {
    return {
        {"npc_threat", make<trigger_npc_threat>(), plain, {"Begin", "End", "target", "uber"}},
        {"npc_enemy",
         make<trigger_npc_enemy>(),
         {"activate", "deactivate", "Check AI map"},
         {"Begin", "End", "target", "Initiator", "Can reach", "Unreachable"}},
        {"npc_enemy_close", make<trigger_npc_enemy_close>(), plain, {"Close", "target", "Far"}},
        {"npc_mental_state", make<trigger_npc_mental_state>(), checked, {"Event", "target", "Initiator"}},
        {"pathfind_enemy", make<trigger_pathfind_enemy>(), plain, {"target", "failed"}},
        {"pass_cover", make<trigger_pass_cover>(), plain, {"Event", "target", "cover"}},
        {"zombie",
         make<trigger_zombie>(),
         {"activate", "deactivate", "resurrect"},
         {"Event", "target", "Initiator"}},
        {"npc_in_cover", make<trigger_npc_in_cover>(), checked, {"Begin", "End", "target"}},
        {"movement_dir", make<trigger_movement_dir>(), plain, {"Left", "Right", "target"}},
        {"wounded", make<trigger_wounded>(), plain, {"target", "begin", "end"}},
        {"illuminated", make<trigger_illuminated>(), plain, {"target", "yes", "no"}},
        {"illumination", make<trigger_illumination>(), plain, {"target", "lit", "shaded"}},
        {"npc_die_from",
         make<trigger_npc_die_from>(),
         plain,
         {"Event", "Human Head", "Killer", "From Flame", "Other Weapon", "NPC"}},
        {"cover_locking", make<trigger_cover_locking>(), plain, {"target", "cover blocked", "path blocked"}},
        {"ammo_spend", make<trigger_ammo_spend>(), checked, {"target", "above", "between", "under"}},
        {"mouse_interest", make<trigger_mouse_interest>(), plain, {"Begin", "End"}},
        {"text_splash", make<action_text_splash>(), {"activate"}, {"finish", "target"}},
        {"time_in_game", make<trigger_time_in_game>(), plain, {"more"}},
        {"gamepad", make<trigger_gamepad>(), plain, {"connected", "disconnected"}},
        {"game_difficulty", make<trigger_game_difficulty>(), check_only, {"equal"}},
        {"build_key", make<checker_build_key>(), check_only, {"Ulmar (default)", "Tessik", "ul_te"}},
        {"platform", make<checker_platform>(), check_only, {"pc", "xbox", "ps3", "appstore"}},
        {"vok_connect", make<checker_vok_connect>(), check_only, {"connected", "not connected"}},
        {"velocity",
         make<checker_entity_velocity>(),
         check_only,
         {"below range", "in range", "over range", "target"}},
        {"npc_enemy_checker", make<checker_npc_enemy>(), check_only, {"enemy", "no enemy", "target"}},
        {"gamepad_checker", make<checker_gamepad>(), check_only, {"connected", "not connected"}},
        {"xbox_live", make<checker_xbox_live>(), check_only, {"enabled", "disabled"}},
        {"entity_state", make<checker_entity_state>(), check_only, {"active", "inactive", "target"}},
        {"net_peer", make<checker_net_peer>(), check_only, {"server", "client"}},
        {"np_trophy", make<checker_np_trophy>(), check_only, {"fresh", "existing"}},
        {"active_weapon", make<entity_active_weapon_ref>(), {"connection"}, {"npc"}},
        {"dialog_actor", make<entity_dialog_actor_ref>(), {"connection"}, {"reference"}},
        {"target_npc", make<entity_target_npc_ref>(), {"connection"}, {"player"}},
        {"health_threshold", make<trigger_health_threshold>(), checked, {"Event", "target", "step out"}},
        {"health_threshold2",
         make<trigger_health_threshold2>(),
         checked,
         {"target", "event above", "event below", "step out"}},
        {"entity_move", make<trigger_entity_move>(), {"set", "check"}, {"target", "stand", "move"}},
        {"orientation",
         make<trigger_entity_orientation>(),
         check_only,
         {"who", "target", "fwd", "bwd", "lft", "rgt", "fwd_lft", "fwd_rgt", "bwd_lft", "bwd_rgt"}},
        {"lian_state", make<trigger_lian_state>(), plain, {"target", "Before Hide", "After Hide"}},
        {"aqua_male",
         make<trigger_aqua_male>(),
         plain,
         {"target", "climb swim anim fail", "fall in water", "water crit anim fail", "water swim anim fail",
          "goto hide fail"}},
        {"aqua_female",
         make<trigger_aqua_female>(),
         plain,
         {"target", "fall in water", "water crit anim fail", "water swim anim fail", "goto hide fail",
          "state changed"}},
        {"arahind",
         make<trigger_arahind_state>(),
         {"activate", "deactivate", "fake light on", "fake light off", "crits on", "crits off", "check"},
         {"Event", "target", "Light Begin", "Light Finish", "Weak Begin", "Weak Finish", "Lay Begin",
          "Lay Finish", "Poison"}},
        {"group_role",
         make<trigger_group_role>(),
         checked,
         {"target", "default", "idle", "passive", "aggressive"}},
        {"watchman", make<trigger_watchman_group>(), plain, {"target", "get reinforcements"}},
    };
}

// Carries no state; it exists so that gtest can pair the test with the rows of pin_cases().
class character_trigger_pins : public ::testing::TestWithParam<pins_case> {};

// Whole lists are compared, so a pin that is absent, extra, renamed or out of place fails the
// case.
TEST_P(character_trigger_pins, listTheirPinsInTheOrderLinksNumberThem) {
    std::unique_ptr<vs_block> b(GetParam().make());
    EXPECT_EQ(names_of(*b, false), GetParam().inputs);
    EXPECT_EQ(names_of(*b, true), GetParam().outputs);
}

INSTANTIATE_TEST_SUITE_P(classes, character_trigger_pins, ::testing::ValuesIn(pin_cases()),
                         [](const ::testing::TestParamInfo<pins_case>& i) {
                             // gtest appends this text to the test's name and needs it to be
                             // unique and made of letters, digits and underscores, which limits
                             // what a row may be called.
                             return std::string(i.param.name);
                         });

// Saves a threat trigger with allow_end off and loads that state into a new one. By default the
// list reads "Begin", "End", "target", "uber"; with the loaded false the first pin is called
// "Event" and "End" is gone, so "target" moves from index 2 to index 1. The posture trigger has
// too many pins to spell out, so its count and both ends are checked.
TEST(character_triggers, thePostureListsFreegunLastAndTheThreatListFollowsItsSavedEnd) {
    trigger_body_posture posture;
    const list outs = names_of(posture, true);
    ASSERT_EQ(outs.size(), 21u);
    EXPECT_EQ(outs.front(), "target");
    EXPECT_EQ(outs.back(), "freegun");
    EXPECT_EQ(names_of(posture, false), check_only);

    trigger_npc_threat threat;
    storage_ref storage{memory_writer::create()};
    ref_ptr<archive_stream> w = archive_writer_create(storage.get(), archive_stream::flag_keyed);
    threat.allow_end = false;
    threat.save_state(*w);
    w->finish();
    trigger_npc_threat back;
    ref_ptr<archive_stream> r = archive_reader_create({}, storage->bytes(), storage->content_length());
    // A new threat trigger lists "End", as the pin table shows, so the shorter list below can come
    // from the loaded state alone.
    back.load_state(*r);
    EXPECT_EQ(names_of(back, true), (list{"Event", "target", "uber"}));
}

// The stored angle in 16-bit steps of a turn, from the value a file gives.
struct angle_case {
    // Radians as handed to the archive; step is the number from 0 to 65535 on which the value must
    // land.
    float given;
    uint32_t step;
};

// One turn is 65536 steps, so a radian is about 10430.378 steps and a step about 9.58738e-05
// radians. For 7.0 the product is 73012, and its low 16 bits are 73012 - 65536 = 7476, which reads
// back as about 0.71675. For -1.5707964 it is -16384, which wraps to 49152 and reads back as about
// 4.71239. NaN and infinity have no whole part to wrap and must come out as step 0.
TEST(character_triggers, orientationAnglesAreStoredInSixteenBitStepsOfATurn) {
    const angle_case cases[] = {{-1.5707964f, 49152},
                                {7.0f, 7476},
                                {1.5707964f, 16384},
                                {std::numeric_limits<float>::quiet_NaN(), 0},
                                {std::numeric_limits<float>::infinity(), 0},
                                // Past the 32-bit range: the low 16 bits of the 64-bit whole.
                                {1.0e6f, uint32_t(int64_t(1.0e6f * 10430.378f) & 0xFFFF)}};
    for (const angle_case& c : cases) {
        trigger_entity_orientation o;
        load(o, keyed([&](archive_stream& w) {
                 float a = c.given;
                 io(w, "fwd_ang", io_angle(a));
                 // The other three angles get a plain 1.0, so the block finds all four in the file
                 // while just fwd_ang varies from case to case.
                 for (const char* k : {"bwd_ang", "lft_ang", "rgt_ang"}) {
                     float d = 1.0f;
                     io(w, k, io_angle(d));
                 }
             }));
        EXPECT_FLOAT_EQ(o.fwd_ang, float(c.step) * 9.58738e-05f) << c.given;
    }
    // Asks for the same wrapping directly, with no block or archive in between.
    EXPECT_NEAR(angle16_io::quantise(-1.5707964f), 4.712389f, 1e-6f);
    EXPECT_NEAR(angle16_io::quantise(7.0f), 0.71675253f, 1e-6f);
}

// The key max_dist_sq carries a plain distance, while the field of the same name holds its square:
// 20 in the file becomes 400 in memory, and the default of 10000 stands for a distance of 100.
// Saving has to take the root, or the second load would square 400 again and give 160000.
TEST(character_triggers, theAiMapLeavingDistanceIsKeptSquared) {
    trigger_ai_map_leaving fresh;
    EXPECT_FLOAT_EQ(fresh.max_dist_sq, 10000.0f);
    trigger_ai_map_leaving t;
    load(t, keyed([](archive_stream& w) {
             io(w, "active", true);
             io(w, "max_dist_sq", 20.0f);
         }));
    EXPECT_FLOAT_EQ(t.max_dist_sq, 400.0f);
    trigger_ai_map_leaving back;
    load(back, props_of(t));
    EXPECT_FLOAT_EQ(back.max_dist_sq, 400.0f) << "the square root is written back";
}

TEST(character_triggers, autoInterestAcceptsAsManyInitiatorsAsItsCountAllows) {
    // (count, accepted of three initiators)
    for (const auto& [count, accepted] :
         {std::pair{1, 1}, std::pair{2, 2}, std::pair{0, 0}, std::pair{-1, 3}}) {
        trigger_auto_interest t;
        t.int_reaction_count = count;
        int yes = 0;
        // Each yes uses up one of the count: with 1 the answers are yes, no, no, and with 2 they
        // are yes, yes, no. A count of 0 accepts none, and -1 lets all three through. The
        // references passed are empty and are counted all the same.
        for (int i = 0; i < 3; ++i)
            yes += t.accept_initiator(weak_ref()) ? 1 : 0;
        EXPECT_EQ(yes, accepted) << count;
    }
    trigger_auto_interest off;
    // A block is turned off here by deactivate() followed by defer_unlink(), the same pair the
    // perception and cover tests use.
    off.deactivate();
    off.defer_unlink();
    EXPECT_FALSE(off.accept_initiator(weak_ref())) << "a trigger that is not on accepts none";
}

// A saved state may bring allow_end back true; the health thresholds' lists, which their links
// number, stay as they were.
TEST(character_triggers, theHealthThresholdsListTheSamePinsWhateverAllowEndHolds) {
    // Both settings go straight into the field, as a loaded state could leave it. The threat
    // trigger drops "End" when allow_end is false; these two must not follow it, or links saved by
    // number would reach other pins.
    for (bool allow_end : {false, true}) {
        trigger_health_threshold one;
        trigger_health_threshold2 two;
        one.allow_end = allow_end;
        two.allow_end = allow_end;
        EXPECT_EQ(names_of(one, true), (list{"Event", "target", "step out"})) << allow_end;
        EXPECT_EQ(names_of(two, true), (list{"target", "event above", "event below", "step out"}))
            << allow_end;
    }
}

// The clone refers to the very same cover object and not to a copy of it, and takes the plain
// settings along. Cloning a trigger that has passed no cover gives one that refers to nothing.
TEST(character_triggers, aPassCoverCloneHoldsTheSameLastCover) {
    struct cover : ref_object {};
    // A strong reference holds the object here, so the weak one in the trigger still finds it when
    // the two are compared.
    ref_ptr<cover> passed(new cover);
    trigger_pass_cover t;
    t.last_cover.set_object(passed.get());
    t.once = true;
    t.cover_type = 3;
    std::unique_ptr<trigger_pass_cover> copy = clone_of(t);
    EXPECT_EQ(copy->last_cover.get<ref_object>(), passed.get());
    EXPECT_TRUE(copy->once);
    EXPECT_EQ(copy->cover_type, 3);
    EXPECT_EQ(clone_of(trigger_pass_cover())->last_cover.get<ref_object>(), nullptr);
}

// Both triggers keep their limit in a field called boundary, yet read it from different keys:
// vision_value for sight and sound_power for hearing. Changing either key would leave the limits
// in saved files unread.
TEST(character_triggers, perceptionBoundariesAreReadUnderTheirSensesKeys) {
    trigger_vision v;
    load(v, keyed([](archive_stream& w) {
             io(w, "active", true);
             io(w, "player", false);
             io(w, "vision_value", 40.0f);
         }));
    EXPECT_FLOAT_EQ(v.boundary, 40.0f);
    trigger_hearing h;
    load(h, keyed([](archive_stream& w) {
             io(w, "active", true);
             io(w, "player", false);
             io(w, "sound_power", 0.5f);
         }));
    EXPECT_FLOAT_EQ(h.boundary, 0.5f);
}

TEST(character_triggers, aPerceptionAtTheBoundaryFiresAndBelowItNever) {
    // A pin stores the address of the sink's input, not a copy of it, so the sink has to be alive
    // whenever the pin may fire.
    vs_test::fan_block sink;
    trigger_vision v;
    EXPECT_FALSE(v.player) << "perception triggers start without the player";
    EXPECT_FALSE(trigger_hearing().player);
    v.boundary = 40.0f;
    v.event.push(&sink.in[0]);
    v.on_perceived(weak_ref(), 39.9f);
    EXPECT_EQ(sink.hits[0], 0);
    v.on_perceived(weak_ref(), 40.0f);
    EXPECT_EQ(sink.hits[0], 1);
    // What the entity lists tell: the strength decides; a bare begin carries none.
    entity_event_listener& listed = v;
    listed.entity_perceived(weak_ref(), 39.9f);
    // After these two calls the count is still 1: 39.9 is too weak, and a begin has no strength
    // that could reach the boundary.
    listed.entity_event_begin(weak_ref());
    EXPECT_EQ(sink.hits[0], 1);
    listed.entity_perceived(weak_ref(), 40.0f);
    EXPECT_EQ(sink.hits[0], 2);
    v.deactivate();
    v.defer_unlink();
    v.on_perceived(weak_ref(), 90.0f);
    EXPECT_EQ(sink.hits[0], 2) << "nothing while off";
}

// The enemy's distance as the target tells it: "Close" once on coming within the distance, "Far"
// once past a set far distance after that; a far distance of 0 never fires "Far".
TEST(character_triggers, anEnemyComingCloseAndGoingFarFiresEachOnce) {
    // The distances in metres are told to one trigger in turn, and the totals are taken at the
    // end. The near distance is the block's default, by which 9.0 counts as close and 9.01 does
    // not. First row: 9.0 fires "Close", 5 adds nothing, 13 is past 12 and fires "Far", 30 adds
    // nothing, and 8 fires "Close" again, which makes 2 and 1. Second row: without a far distance
    // 500 does not end the closeness, so 3 fires nothing new. Third row: nothing came close, so
    // nothing can go far.
    struct row {
        float far;
        std::vector<float> metres;
        int close, far_hits;
    } rows[] = {
        {12.0f, {20.0f, 9.5f, 9.0f, 5.0f, 13.0f, 30.0f, 8.0f}, 2, 1},
        {0.0f, {20.0f, 9.0f, 500.0f, 3.0f}, 1, 0},
        {12.0f, {9.01f, 11.0f, 12.0f}, 0, 0},
    };
    for (const row& r : rows) {
        vs_test::fan_block sink;
        trigger_npc_enemy_close t;
        t.distance_far = r.far;
        t.event.push(&sink.in[0]);
        t.end.push(&sink.in[1]);
        entity_event_listener& listed = t;
        // A begin carries no distance and must not fire by itself; the third row expects no hits
        // even after it.
        listed.entity_event_begin(weak_ref());
        for (float m : r.metres)
            listed.entity_perceived(weak_ref(), m);
        EXPECT_EQ(sink.hits[0], r.close) << "far " << r.far;
        EXPECT_EQ(sink.hits[1], r.far_hits) << "far " << r.far;
    }
}

// The rounds a target tells: a count in another band than the last fires that band's pin once;
// the maximum counts as 1000 at most; "check" fires the last count's band again.
TEST(character_triggers, ammunitionCountsFireTheirBandOnEachChangeOfBand) {
    // Both limits belong to the middle band. With 5 and 20, the row 25, 24, 21, 20, 5, 4, 0, 6
    // enters "above" at 25, "between" at 20, "under" at 4 and "between" again at 6, which gives 1,
    // 2, 1. With a maximum of 5000 the limit in force is 1000, so 1001 is above it and 1000 is
    // between.
    struct row {
        uint32_t min, max;
        std::vector<uint32_t> counts;
        int above, between, under;
    } rows[] = {
        {5, 20, {25}, 1, 0, 0},
        {5, 20, {20}, 0, 1, 0},
        {5, 20, {4}, 0, 0, 1},
        {5, 20, {25, 24, 21, 20, 5, 4, 0, 6}, 1, 2, 1},
        {5, 5000, {1001, 1000, 999}, 1, 1, 0},
        {5, 20, {7, 7, 7}, 0, 1, 0},
    };
    for (const row& r : rows) {
        // The third pin, "under", counts in a sink of its own, so the three totals stay apart.
        vs_test::fan_block sink, low;
        trigger_ammo_spend t;
        t.min_cnt = r.min;
        t.max_cnt = r.max;
        t.event.push(&sink.in[0]);
        t.between.push(&sink.in[1]);
        t.under.push(&low.in[0]);
        entity_event_listener& listed = t;
        // Counts travel as the float strength of the same listener call that carries distances for
        // the enemy trigger. Whole numbers this small are exact in a float, so cur_cnt can be
        // compared as an integer.
        for (uint32_t c : r.counts)
            listed.entity_perceived(weak_ref(), float(c));
        EXPECT_EQ(sink.hits[0], r.above) << r.min << "-" << r.max << " from " << r.counts[0];
        EXPECT_EQ(sink.hits[1], r.between) << r.min << "-" << r.max << " from " << r.counts[0];
        EXPECT_EQ(low.hits[0], r.under) << r.min << "-" << r.max << " from " << r.counts[0];
        EXPECT_EQ(t.cur_cnt, r.counts.back());
        // The total over the three pins is taken before the check, so the comparison holds
        // whichever band the row ended in.
        const int before = sink.hits[0] + sink.hits[1] + low.hits[0];
        t.on_check();
        EXPECT_EQ(sink.hits[0] + sink.hits[1] + low.hits[0], before + 1) << "check fires the last band";
    }
    trigger_ammo_spend fresh;
    vs_test::fan_block none;
    fresh.event.push(&none.in[0]);
    fresh.on_check();
    EXPECT_EQ(none.hits[0], 0) << "no count yet: nothing to check";
}

// A dialog of two phrases said by one role.
struct fake_dialogs final : vs_dialog_lookup {
    // Initialized before the constructor body runs, so it holds the lookup that was set before
    // this one took its place.
    vs_dialog_lookup* previous = vs_get_dialog_lookup();
    fake_dialogs() { vs_set_dialog_lookup(this); }
    ~fake_dialogs() { vs_set_dialog_lookup(previous); }
    bool phrase_count(const char* d, uint32_t& n) override {
        // For another dialog n is left as it was, and the false is what tells the caller that
        // there are no phrases to list.
        if (std::string(d) != "talk") return false;
        n = 2;
        return true;
    }
    bool phrase_at(const char*, uint32_t i, uint32_t& phrase, uint32_t& role) override {
        // Phrases are numbered from 1 while i counts from 0, so pin index 1 belongs to phrase 2.
        // The tests that wire phrase_pins by index and then tell phrases by number depend on this
        // shift.
        phrase = i + 1;
        role = 7;
        return true;
    }
    std::vector<vs_talk_listener*> listening;
    // Nothing here looks for duplicates: a trigger that joined twice would appear twice, which
    // lets a test see whether start() joins once.
    void add_dialog_listener(vs_talk_listener* l) override { listening.push_back(l); }
    void remove_dialog_listener(vs_talk_listener* l) override { std::erase(listening, l); }
};

// A trigger without a dialog, or with one the lookup does not know, lists just its end pin. For
// "talk" the lookup reports two phrases, so two pins come ahead of it and the end pin moves from
// index 0 to index 2.
TEST(character_triggers, aDialogStartListsOnePinPerPhraseOfItsDialog) {
    trigger_dialog_start fresh;
    EXPECT_EQ(names_of(fresh, true), list{"End of dialog"});
    fake_dialogs dialogs;
    trigger_dialog_start t;
    t.dialog = str_shared("talk");
    // Listing the outputs is also what fills phrase_pins from the lookup, so it has to happen
    // before a phrase pin is indexed below.
    EXPECT_EQ(names_of(t, true), (list{"Phrase 1 role 7", "Phrase 2 role 7", "End of dialog"}));
    vs_test::fan_block sink;
    t.phrase_pins[1].pin.push(&sink.in[0]);
    std::unique_ptr<trigger_dialog_start> copy = clone_of(t);
    ASSERT_EQ(copy->phrase_pins.size(), 2u);
    // Phrase 2 with role 7 belongs to pin index 1, the one wired above. The clone was not wired
    // itself, so the hit shows that the links came over from its source.
    copy->on_phrase(2, 7);
    EXPECT_EQ(sink.hits[0], 1) << "the clone's phrase pin fires into its source's input";
    trigger_dialog_start unknown;
    unknown.dialog = str_shared("nobody");
    EXPECT_EQ(names_of(unknown, true), list{"End of dialog"});
}

// Loaded as version 7, these types are text, and the block keeps a number made from it. The weapon
// type gets a prefix first, so "ak_74" becomes the id of "WEAPON_ak_74", whereas the NPC type
// "human" is turned into an id as it stands.
TEST(character_triggers, textWeaponTypesAndStringsOfOldFilesAreTheirCrcs) {
    trigger_npc_die_from die;
    const std::vector<uint8_t> old_die = keyed([](archive_stream& w) {
        io(w, "active", true);
        w.write_stringz(0, "weapon_type", str_shared("ak_74"));
        for (const char* k : {"npc_type"})
            io(w, k, uint32_t(0x21));
        io(w, "friend", uint8_t(1));
        io(w, "mp_class_type", uint8_t(2));
        io(w, "threshold_min", 1.0f);
        io(w, "threshold_max", 2.0f);
    });
    load(die, old_die, 7);
    EXPECT_EQ(uint32_t(die.weapon_type), make_clsid("WEAPON_ak_74"));
    for (const auto& [text, crc] : {std::pair<const char*, uint32_t>{"human", make_clsid("human")},
                                    std::pair<const char*, uint32_t>{"", 0xFFFFFFFFu}}) {
        checker_npc_enemy c;
        load(c, keyed([&](archive_stream& w) { w.write_stringz(0, "npc_type", str_shared(text)); }), 7);
        EXPECT_EQ(c.npc_type, crc) << text;
    }
}

// The game's delayed calls, run by hand.
struct own_queue {
    delayed_call_queue queue;
    delayed_call_queue* saved = delayed_call_queue::instance();
    own_queue() { delayed_call_queue::set_instance(&queue); }
    // A destructor's body runs before the members are destroyed, so the global pointer is back on
    // the saved queue by the time this queue goes.
    ~own_queue() { delayed_call_queue::set_instance(saved); }
};

// Finishing with a delay only puts a call into the queue; the pin fires once the queue is run late
// enough. A block owns its waiting call and must withdraw it when it is destroyed, which is
// checked for the light here and for the mental state further down.
TEST(character_triggers, theArahindLightBeginsOnceAndFinishesAfterItsDelay) {
    // Declared first, so it outlives the blocks that have to take their calls out of it as they
    // are destroyed.
    own_queue q;
    vs_test::fan_block sink;
    // Held by pointer, so the test can destroy the block while its call is still waiting.
    auto t = std::make_unique<trigger_arahind_state>();
    t->pins[trigger_arahind_state::light_begin_pin].push(&sink.in[0]);
    t->pins[trigger_arahind_state::light_finish_pin].push(&sink.in[1]);
    t->light_begin(true);
    EXPECT_EQ(sink.hits[0], 0) << "the arahind's own light, not forced";
    t->light_begin(false);
    t->light_begin(false);
    EXPECT_EQ(sink.hits[0], 1) << "a second begin does nothing";
    t->light_finish(false, 500);
    EXPECT_TRUE(t->light_end_pending());
    EXPECT_EQ(sink.hits[1], 0);
    // Nothing is waited for: the queue is run as if the clock stood 501 past now, just beyond the
    // delay of 500.
    q.queue.run_due(vs_game_time() + 501);
    EXPECT_EQ(sink.hits[1], 1) << "\"Light Finish\" after the delay";
    t->light_begin(false);
    t->light_finish(false, 500);
    ASSERT_TRUE(t->light_end_pending());
    // Without a withdrawal the queue would keep a call into a destroyed block and make it on a
    // later run.
    t.reset();
    EXPECT_EQ(q.queue.size(), 0u) << "a dead block leaves no call behind";

    auto m = std::make_unique<trigger_npc_mental_state>();
    // With bounds of 2 and 4, the states 5 and 1 must leave the queue empty. State 3 queues one
    // call, and the report that follows it adds no second while the first is waiting.
    m->min_mental_state = 2;
    m->max_mental_state = 4;
    m->on_mental_state(5, true, weak_ref());
    EXPECT_EQ(q.queue.size(), 0u) << "above the bounds";
    m->on_mental_state(1, false, weak_ref());
    EXPECT_EQ(q.queue.size(), 0u) << "below the bounds";
    m->on_mental_state(3, true, weak_ref());
    m->on_mental_state(2, true, weak_ref());
    EXPECT_EQ(q.queue.size(), 1u) << "one pending call";
    m.reset();
    EXPECT_EQ(q.queue.size(), 0u);
}

TEST(character_triggers, checkersAnswerThroughOnePinAndClonesKeepTheirWiring) {
    vs_test::fan_block sink;
    checker_vok_connect vok;
    vok.yes.push(&sink.in[0]);
    vok.no.push(&sink.in[1]);
    vok.on_activate();
    EXPECT_EQ(sink.hits[0], 0);
    EXPECT_EQ(sink.hits[1], 1) << "never connected";

    // The target pin shares an input with yes, so the three pins are told apart by their own
    // entries and not by hits. The clone must hold one entry in each, and the one compared is the
    // very address wired into the source.
    checker_npc_enemy enemy;
    enemy.npc_type = 0x21;
    enemy.yes.push(&sink.in[0]);
    enemy.no.push(&sink.in[1]);
    enemy.target.push(&sink.in[0]);
    std::unique_ptr<checker_npc_enemy> copy = clone_of(enemy);
    EXPECT_EQ(copy->npc_type, 0x21u);
    for (pin_output* p : {&copy->yes, &copy->no, &copy->target}) {
        ASSERT_EQ(p->size(), 1u);
    }
    EXPECT_EQ(copy->no.entry(0), &sink.in[1]);

    // Written the wrong way round, with 5 as the minimum and 2 as the maximum, the pair is put in
    // order while loading, so the block ends up with the range from 2 to 5.
    checker_entity_velocity v;
    load(v, keyed([](archive_stream& w) {
             io(w, "min", 5.0f);
             io(w, "max", 2.0f);
         }));
    EXPECT_FLOAT_EQ(v.min, 2.0f) << "a maximum below the minimum swaps them";
    EXPECT_FLOAT_EQ(v.max, 5.0f);
}

// Being armed comes from armed_range: once the source has a range of 2.5 its clone reports armed,
// while the clone of an untouched trigger does not. The position is copied along with the range.
TEST(character_triggers, anEntityMoveCloneIsArmedExactlyWhenItsSourceWas) {
    trigger_entity_move t;
    EXPECT_FALSE(clone_of(t)->armed());
    t.armed_range = 2.5f;
    t.position[0] = 4.0f;
    std::unique_ptr<trigger_entity_move> copy = clone_of(t);
    EXPECT_TRUE(copy->armed());
    EXPECT_FLOAT_EQ(copy->armed_range, 2.5f);
    EXPECT_FLOAT_EQ(copy->position[0], 4.0f);
    trigger_movement_hit hit;
    // Joined with &, the four selectors give 255 only if each of them has its low eight bits all
    // set, so one comparison covers them together.
    EXPECT_EQ(hit.my_movement_type & hit.pusher_movement_type & hit.my_mental_state & hit.pusher_mental_state,
              255)
        << "every selector starts at any";
}

// Characters whose brains say whether they are in cover; the rest have none.
struct cover_brains final : vs_entities {
    // Keyed by the object's address: 1 means in cover and 0 out of it. An object that is not in
    // the map is answered with -1, which stands for having no brain and is not the same as being
    // out of cover.
    std::map<const ref_object*, int32_t> in_cover;
    vs_entities* previous = vs_get_entities();
    cover_brains() { vs_set_entities(this); }
    ~cover_brains() { vs_set_entities(previous); }
    vs_owner* owner(uint16_t) override { return nullptr; }
    bool refused(uint16_t) override { return false; }
    int32_t brain_in_cover(const weak_ref& e) override {
        auto it = in_cover.find(e.get<ref_object>());
        return it == in_cover.end() ? -1 : it->second;
    }
};

// An answer of 1 fires "Begin", 0 fires "End" and -1 fires neither. The last two rows repeat the
// first two with the trigger off, where the brain's answer must not reach the pins.
TEST(character_triggers, theCoverCheckAsksEachTargetsBrainAndFiresOnlyWhileOn) {
    struct character : ref_object {};
    ref_ptr<character> covered{new character}, open{new character}, brainless{new character};
    cover_brains brains;
    brains.in_cover = {{covered.get(), 1}, {open.get(), 0}};
    struct row {
        character* who;
        bool on;
        int begins, ends;
    };
    const row rows[] = {{covered.get(), true, 1, 0},
                        {open.get(), true, 0, 1},
                        {brainless.get(), true, 0, 0},
                        {covered.get(), false, 0, 0},
                        {open.get(), false, 0, 0}};
    for (const row& r : rows) {
        vs_test::fan_block sink;
        // The target pin serves to ask and not to tell: linked to this block, it yields the entity
        // the block holds.
        vs_test::entity_ref_block ref;
        ref.entity.set_object(r.who);
        trigger_npc_in_cover t;
        t.target.push(&ref.in);
        t.event.push(&sink.in[0]);
        t.end.push(&sink.in[1]);
        if (!r.on) {
            t.deactivate();
            t.defer_unlink();
        }
        // Invoking the input is how a link from another block would reach the check.
        t.check_input.invoke();
        EXPECT_EQ(sink.hits[0], r.begins) << (r.who == covered.get()) << r.on;
        EXPECT_EQ(sink.hits[1], r.ends) << (r.who == open.get()) << r.on;
        // The pins let go of the sink and the reference block while both are still alive.
        t.target.reset();
        t.event.reset();
        t.end.reset();
    }
}

// Places and headings by entity; the rest have none.
struct placed_things final : vs_entities {
    // The ground plane is x and z, and position_of answers a height of 0. In the orientation
    // test's rows a heading of 0 looks along positive z and a quarter turn looks along positive x.
    struct place {
        float x, z, heading;
    };
    std::map<const ref_object*, place> at;
    vs_entities* previous = vs_get_entities();
    placed_things() { vs_set_entities(this); }
    ~placed_things() { vs_set_entities(previous); }
    vs_owner* owner(uint16_t) override { return nullptr; }
    bool refused(uint16_t) override { return false; }
    bool position_of(const weak_ref& e, float (&out)[3]) override {
        auto it = at.find(e.get<ref_object>());
        // False means that the entity has no place, and out is then left untouched. The
        // orientation check has to give up on that answer instead of measuring from whatever out
        // held.
        if (it == at.end()) return false;
        out[0] = it->second.x, out[1] = 0.0f, out[2] = it->second.z;
        return true;
    }
    bool heading_of(const weak_ref& e, float& yaw) override {
        auto it = at.find(e.get<ref_object>());
        if (it == at.end()) return false;
        yaw = it->second.heading;
        return true;
    }
};

// Where "who" stands as seen from "target": with four quarter sectors straight ahead is "fwd",
// straight behind "bwd", to the target's left and right their sides; narrower sectors leave the
// diagonals between; a who without a place fires nothing.
TEST(character_triggers, theOrientationCheckFiresTheSectorWhoStandsInAsSeenFromTheTarget) {
    // Four sectors of a quarter turn fill the whole circle, which leaves no room for the diagonals
    // between them.
    constexpr float pi = 3.14159265f, quarter = pi / 2.0f;
    // In the order of the trigger's directions array, because the loops below use one index for
    // this array, the pins and the counters.
    const char* const pins[] = {"fwd", "bwd", "lft", "rgt", "fwd_lft", "fwd_rgt", "bwd_lft", "bwd_rgt"};
    struct character : ref_object {};
    ref_ptr<character> who{new character}, target{new character}, nowhere{new character};
    // The place 3, 3 lies 0.785 radians from straight ahead and as far from straight right. With
    // widths of 0.5 neither sector reaches it, so "fwd_rgt" fires. The place 5, 0 is to the right
    // of a target with heading 0, but with a heading of a quarter turn it is dead ahead, so the
    // row expects "fwd": the target's heading counts and not just the bearing.
    const struct row {
        float x, z, heading, front; // who's place, the target's heading, the front and back widths
        const char* pin;            // "" for none
        bool placed = true;
    } rows[] = {
        {0, 5, 0, quarter, "fwd"},      {0, -5, 0, quarter, "bwd"},      {5, 0.01f, 0, quarter, "rgt"},
        {-5, 0.01f, 0, quarter, "lft"}, {5, 0, quarter, quarter, "fwd"}, {3, 3, 0, 0.5f, "fwd_rgt"},
        {-3, 3, 0, 0.5f, "fwd_lft"},    {-3, -3, 0, 0.5f, "bwd_lft"},    {3, -3, 0, 0.5f, "bwd_rgt"},
        {0, 5, 0, quarter, "", false},
    };
    for (const row& r : rows) {
        placed_things things;
        things.at[who.get()] = {r.x, r.z, 0.0f};
        things.at[target.get()] = {0.0f, 0.0f, r.heading};
        // Each delegate is bound to its own counter's address, so the counters are built in place
        // in a fixed array and must not be copied or moved afterwards.
        struct pin_counter {
            int n = 0;
            void hit() { ++n; }
            delegate in{this, member_function<&pin_counter::hit>()};
        } counts[trigger_entity_orientation::direction_count];
        vs_test::entity_ref_block who_ref, target_ref;
        // The entity nowhere has no entry in things, so its place cannot be found, although the
        // target's can. That row must stay silent.
        who_ref.entity.set_object(r.placed ? static_cast<character*>(who.get()) : nowhere.get());
        target_ref.entity.set_object(target.get());
        trigger_entity_orientation t;
        t.fwd_ang = t.bwd_ang = t.lft_ang = t.rgt_ang = r.front;
        t.who.push(&who_ref.in);
        t.target.push(&target_ref.in);
        for (uint32_t i = 0; i < trigger_entity_orientation::direction_count; ++i)
            t.directions[i].push(&counts[i].in);
        t.check_input.invoke();
        // The silent pins are checked as well: just the pin named by the row may have a hit, and
        // an empty name matches none of them.
        for (uint32_t i = 0; i < trigger_entity_orientation::direction_count; ++i)
            EXPECT_EQ(counts[i].n, std::string(pins[i]) == r.pin ? 1 : 0)
                << pins[i] << " for " << r.x << " " << r.z << " heading " << r.heading;
        t.who.reset();
        t.target.reset();
        for (pin_output& d : t.directions)
            d.reset();
    }
}

// The game's health lists by entity, as plain vectors.
struct health_lists final : vs_trigger_sources {
    // Lists are keyed by the entity's address. add_health_listener appends without looking for
    // duplicates, so a trigger that joined twice would show up as two entries.
    std::map<const void*, std::vector<health_report*>> lists;
    vs_trigger_sources* previous = vs_get_trigger_sources();
    health_lists() { vs_set_trigger_sources(this); }
    ~health_lists() { vs_set_trigger_sources(previous); }
    bool add_health_listener(const weak_ref& e, health_report* l) override {
        lists[e.get<ref_counted>()].push_back(l);
        return true;
    }
    void remove_health_listener(const weak_ref& e, health_report* l) override {
        std::erase(lists[e.get<ref_counted>()], l);
    }
    void tell(const weak_ref& e, float level) {
        // Walks a copy, because a listener may join or leave while it is being told, and a change
        // to the list itself would invalidate the loop's iterators.
        for (health_report* l : std::vector(lists[e.get<ref_counted>()]))
            l->on_health(e, level);
    }
    // The rest of the interface is answered with nothing: no listener is kept, no entity is found
    // by number and a script stop is not granted.
    void add_save_info_listener(save_info_listener*) override {}
    void remove_save_info_listener(save_info_listener*) override {}
    void add_net_state_listener(net_state_listener*) override {}
    void remove_net_state_listener(net_state_listener*) override {}
    weak_ref entity_by_id(uint16_t) override { return {}; }
    void add_anim_event_listener(const weak_ref&, anim_event_listener*) override {}
    void remove_anim_event_listener(const weak_ref&, anim_event_listener*) override {}
    void add_signal_listener(signal_listener*) override {}
    void remove_signal_listener(signal_listener*) override {}
    bool claim_script_stop(vs_owner*, script_stop_listener*) override { return false; }
    void release_script_stop(vs_owner*, script_stop_listener*) override {}
};

// The game's interest lists by entity, as plain vectors.
struct interest_lists final : vs_trigger_sources {
    std::map<const void*, std::vector<vs_interest_listener*>> lists;
    vs_trigger_sources* previous = vs_get_trigger_sources();
    interest_lists() { vs_set_trigger_sources(this); }
    ~interest_lists() { vs_set_trigger_sources(previous); }
    bool add_interest_listener(const weak_ref& e, vs_interest_listener* l) override {
        auto& v = lists[e.get<ref_counted>()];
        // Adding a listener that is already listed changes nothing and still answers true, whereas
        // health_lists would list it a second time.
        if (std::find(v.begin(), v.end(), l) == v.end()) v.push_back(l);
        return true;
    }
    void remove_interest_listener(const weak_ref& e, vs_interest_listener* l) override {
        std::erase(lists[e.get<ref_counted>()], l);
    }
    // Takes the bare address, which is the map's key, so no weak reference has to be made for the
    // call.
    void tell(const void* e, bool begin) {
        for (vs_interest_listener* l : std::vector(lists[e]))
            begin ? l->interest_begin() : l->interest_end();
    }
    void add_save_info_listener(save_info_listener*) override {}
    void remove_save_info_listener(save_info_listener*) override {}
    void add_net_state_listener(net_state_listener*) override {}
    void remove_net_state_listener(net_state_listener*) override {}
    weak_ref entity_by_id(uint16_t) override { return {}; }
    void add_anim_event_listener(const weak_ref&, anim_event_listener*) override {}
    void remove_anim_event_listener(const weak_ref&, anim_event_listener*) override {}
    void add_signal_listener(signal_listener*) override {}
    void remove_signal_listener(signal_listener*) override {}
    bool claim_script_stop(vs_owner*, script_stop_listener*) override { return false; }
    void release_script_stop(vs_owner*, script_stop_listener*) override {}
};

// Started, a mouse-interest trigger is once among its entity's interest listeners and fires
// "Begin" and "End" as the pointer comes and goes; stopped (or gone) it is in none, and an empty
// entity joins nothing.
TEST(character_triggers, aMouseInterestJoinsItsEntitysInterestListenersWhileOn) {
    // An empty type is enough, since the fake uses nothing of an entity but its address.
    struct thing : ref_object {};
    interest_lists game;
    ref_ptr<thing> sign(new thing);
    vs_test::fan_block sink;
    // The lookup creates the entry, and references into a std::map stay valid when other entries
    // are added, so the list can be watched through the whole test. From here on the map holds
    // exactly this one entry.
    auto& list = game.lists[sign.get()];
    {
        trigger_mouse_interest t;
        t.entity.link.set_object(sign.get());
        t.event.push(&sink.in[0]);
        t.end_out.push(&sink.in[1]);
        t.start();
        t.start();
        ASSERT_EQ(list.size(), 1u);
        game.tell(sign.get(), true);
        EXPECT_EQ(sink.hits[0], 1);
        EXPECT_TRUE(t.begun);
        game.tell(sign.get(), false);
        EXPECT_EQ(sink.hits[1], 1);
        EXPECT_FALSE(t.begun);
        t.stop();
        EXPECT_TRUE(list.empty());
        game.tell(sign.get(), true);
        EXPECT_EQ(sink.hits[0], 1) << "heard after it left";
        // Joined once more, so that the end of the scope destroys a trigger that is still listed.
        t.start();
        ASSERT_EQ(list.size(), 1u);
    }
    EXPECT_TRUE(list.empty()) << "the destroyed trigger stays listed";
    trigger_mouse_interest nobody;
    nobody.start();
    // add_interest_listener would create an entry even for a null address, so a map that grew past
    // the one entry would give away a join.
    EXPECT_EQ(game.lists.size(), 1u) << "an empty entity joined a list";
}

// The level's debug keys: the listeners while on, and the keys held now.
struct debug_keys final : vs_trigger_sources {
    std::vector<vs_debug_key_listener*> listeners;
    // key_held answers from this list, which is how a trigger can learn that the other keys of its
    // chord are down when one of them changes.
    std::vector<uint32_t> held;
    vs_trigger_sources* previous = vs_get_trigger_sources();
    debug_keys() { vs_set_trigger_sources(this); }
    ~debug_keys() { vs_set_trigger_sources(previous); }
    bool add_debug_key_listener(vs_debug_key_listener* l) override {
        if (std::find(listeners.begin(), listeners.end(), l) == listeners.end()) listeners.push_back(l);
        return true;
    }
    void remove_debug_key_listener(vs_debug_key_listener* l) override { std::erase(listeners, l); }
    bool key_held(uint32_t key) override { return std::find(held.begin(), held.end(), key) != held.end(); }
    // A press joins the held keys before the listeners hear it, a release leaves them first.
    void press(uint32_t key) {
        held.push_back(key);
        tell(key, 1);
    }
    void release(uint32_t key) {
        std::erase(held, key);
        tell(key, 2);
    }
    // The type is 1 for a press and 2 for a release, as press() and release() pass it.
    void tell(uint32_t key, uint32_t type) {
        for (vs_debug_key_listener* l : std::vector(listeners))
            l->on_debug_key(key, type);
    }
    void add_save_info_listener(save_info_listener*) override {}
    void remove_save_info_listener(save_info_listener*) override {}
    void add_net_state_listener(net_state_listener*) override {}
    void remove_net_state_listener(net_state_listener*) override {}
    weak_ref entity_by_id(uint16_t) override { return {}; }
    void add_anim_event_listener(const weak_ref&, anim_event_listener*) override {}
    void remove_anim_event_listener(const weak_ref&, anim_event_listener*) override {}
    void add_signal_listener(signal_listener*) override {}
    void remove_signal_listener(signal_listener*) override {}
    bool claim_script_stop(vs_owner*, script_stop_listener*) override { return false; }
    void release_script_stop(vs_owner*, script_stop_listener*) override {}
};

// A debug chord fires "Begin" when its last key goes down with the others held and "End" when
// any of its keys is let go while the others are still held; keys outside the chord, or a chord
// not complete, fire nothing. Started twice it is listed once; stopped or gone, in no list.
TEST(character_triggers, aDebugChordBeginsWhenCompleteAndEndsWhenAnyOfItsKeysGoes) {
    // The fake gives these codes no meaning beyond being equal or not. They have to differ from 0,
    // which stands for "no modifier" in the rows and has no negation to mark a release.
    constexpr uint32_t f = 33, g = 34, lshift = 42, lcontrol = 29;
    struct row {
        const char* what;
        uint32_t modifier1, modifier2;
        std::vector<int32_t> keys; // a code pressed, its negation released
        int begins, ends;
    };
    // Completeness counts and not the order of the keys: in "F before shift" the chord begins as
    // the shift arrives. In "F let go first, then shift" the release of F ends it, and the shift
    // released afterwards finds F already up, so "End" stays at 1. With control absent the chord
    // does not become complete, so the release of F has nothing to end.
    const row rows[] = {
        {"shift, then F, then shift let go",
         lshift,
         0,
         {int32_t(lshift), int32_t(f), -int32_t(lshift)},
         1,
         1},
        {"F let go first, then shift",
         lshift,
         0,
         {int32_t(lshift), int32_t(f), -int32_t(f), -int32_t(lshift)},
         1,
         1},
        {"F before shift", lshift, 0, {int32_t(f), int32_t(lshift), -int32_t(lshift)}, 1, 1},
        {"F without shift", lshift, 0, {int32_t(f), -int32_t(f)}, 0, 0},
        {"another key with shift",
         lshift,
         0,
         {int32_t(lshift), int32_t(g), -int32_t(g), -int32_t(lshift)},
         0,
         0},
        {"F alone, no modifiers", 0, 0, {int32_t(f), -int32_t(f)}, 1, 1},
        {"control, shift and F",
         lcontrol,
         lshift,
         {int32_t(lcontrol), int32_t(lshift), int32_t(f), -int32_t(lcontrol)},
         1,
         1},
        {"shift and F, control missing", lcontrol, lshift, {int32_t(lshift), int32_t(f), -int32_t(f)}, 0, 0},
    };
    for (const row& r : rows) {
        debug_keys game;
        vs_test::fan_block sink;
        trigger_debug_input t;
        t.key = f;
        t.modifier1 = r.modifier1;
        t.modifier2 = r.modifier2;
        t.event.push(&sink.in[0]);
        t.end.push(&sink.in[1]);
        t.start();
        t.start();
        ASSERT_EQ(game.listeners.size(), 1u) << r.what;
        // A negative entry is a release, and taking off its sign gives the key back.
        for (int32_t k : r.keys)
            k > 0 ? game.press(uint32_t(k)) : game.release(uint32_t(-k));
        EXPECT_EQ(sink.hits[0], r.begins) << r.what;
        EXPECT_EQ(sink.hits[1], r.ends) << r.what;
    }
    // The fakes of the rows are gone by now and have put the old sources back, so this one starts
    // with no listeners and no keys held.
    debug_keys game;
    vs_test::fan_block sink;
    {
        trigger_debug_input t;
        t.key = f;
        t.event.push(&sink.in[0]);
        t.start();
        t.stop();
        EXPECT_TRUE(game.listeners.empty());
        game.press(f);
        EXPECT_EQ(sink.hits[0], 0) << "heard after it stopped";
        // Takes F out of the held keys again, so the restarted trigger does not find its key
        // already down.
        game.release(f);
        t.start();
        ASSERT_EQ(game.listeners.size(), 1u);
    }
    EXPECT_TRUE(game.listeners.empty()) << "the destroyed trigger stays listed";
}

// While on, a health trigger sits once in the health list of each target and hears its crossings
// there: falling below the threshold fires "Event" once; rising back fires nothing (the watch starts
// again from there); off or dead, it is in none.
TEST(character_triggers, aHealthThresholdJoinsItsTargetsHealthListsWhileOn) {
    struct thing : ref_object {};
    health_lists game;
    ref_ptr<thing> worker(new thing), other(new thing);
    vs_test::entity_ref_block names_worker;
    names_worker.entity.set_object(worker.get());
    weak_ref other_ref;
    other_ref.set_object(other.get());
    vs_test::fan_block sink;
    auto& list = game.lists[worker.get()];
    {
        trigger_health_threshold t;
        t.threshold = 0.5f;
        t.target.push(&names_worker.in);
        t.event.push(&sink.in[0]);
        t.end.push(&sink.in[1]);
        // The fake would accept a second entry, so a list of one after two starts shows that the
        // trigger itself joins just once.
        t.start();
        t.start();
        ASSERT_EQ(list.size(), 1u);
        EXPECT_TRUE(game.lists[other.get()].empty());
        // Against a threshold of 0.5, the level 0.8 is above, 0.4 crosses and fires, and 0.1 falls
        // further from below and fires nothing. 0.6 starts the watch again without firing the
        // second pin, so 0.45 is a new crossing and brings the count to 2.
        game.tell(names_worker.entity, 0.8f);
        game.tell(names_worker.entity, 0.4f);
        game.tell(names_worker.entity, 0.1f);
        EXPECT_EQ(sink.hits[0], 1) << "below half once";
        game.tell(names_worker.entity, 0.6f);
        EXPECT_EQ(sink.hits[1], 0) << "back above half";
        game.tell(names_worker.entity, 0.45f);
        EXPECT_EQ(sink.hits[0], 2) << "below half again after the rise";
        t.stop();
        EXPECT_TRUE(list.empty());
        t.start();
        EXPECT_EQ(list.size(), 1u);
    }
    EXPECT_TRUE(list.empty()) << "a dead trigger left in the worker's health list";
}

// The health rule, step by step: a hit fires the crossing only when the last level stood on the
// other side of the threshold; "check" weighs the health as it stands; a move against the watched
// direction starts the watch again. The second kind fires "event below" for a fall and "event above"
// for a rise; its "check" picks by the side the health is on.
TEST(character_triggers, healthThresholdsFireOnCrossingsStepsAndChecks) {
    struct step {
        float health; // the target's health now
        bool hit;     // told by a hit; else "check"
        // Hits expected from this step alone on the pins step_out, event and end. For the second
        // kind, event is the pin listed as "event above" and end the one listed as "event below".
        int step_out, event, end;
    };
    struct watch {
        const char* name;
        // With positive set the trigger watches for rises, otherwise for falls. threshold_step is
        // the change needed for "step out"; the tables that leave it at 0 expect a step on each
        // hit that moves in the watched direction.
        bool second_kind, positive;
        float start, threshold, threshold_step;
        std::vector<step> steps;
    };
    // In "down", 95 is a fall of 5, less than the step of 10, and fires nothing; 50 falls far
    // enough and crosses 60, so both pins fire; 40 is exactly 10 lower, which is enough for a step
    // but crosses nothing. In "up", the fall to 5 restarts the watch there, and 50 then reaches
    // the threshold, which counts as crossing it. In "second kind checks", 59 is below, while 60,
    // the threshold itself, counts as above.
    const watch watches[] = {
        {"down",
         false,
         false,
         100,
         60,
         10,
         {{95, true, 0, 0, 0},
          {50, true, 1, 1, 0},
          {40, true, 1, 0, 0}, // already below when hit
          {70, true, 0, 0, 0}, // healed: the watch starts at 70
          {55, true, 1, 1, 0},
          {55, false, 1, 1, 0}, // a check below fires whatever the last level
          {80, false, 0, 0, 0}}},
        {"up",
         false,
         true,
         10,
         50,
         0,
         {{30, true, 1, 0, 0}, {60, true, 1, 1, 0}, {5, true, 0, 0, 0}, {50, true, 1, 1, 0}}},
        {"second kind down", true, false, 100, 60, 0, {{50, true, 1, 0, 1}, {20, true, 1, 0, 0}}},
        {"second kind up", true, true, 10, 50, 0, {{70, true, 1, 1, 0}}},
        {"second kind checks",
         true,
         false,
         100,
         60,
         0,
         {{59, false, 0, 0, 1}, {60, false, 0, 1, 0}, {90, false, 0, 1, 0}}},
    };
    struct thing : ref_object {};
    struct healths final : vs_entities {
        // Health by object; for one that is not listed, health_of answers false and leaves its
        // output alone.
        std::map<const ref_object*, float> of;
        vs_entities* previous = vs_get_entities();
        healths() { vs_set_entities(this); }
        ~healths() { vs_set_entities(previous); }
        vs_owner* owner(uint16_t) override { return nullptr; }
        bool refused(uint16_t) override { return false; }
        bool health_of(const weak_ref& e, float& out) override {
            auto it = of.find(e.get<ref_object>());
            if (it == of.end()) return false;
            out = it->second;
            return true;
        }
    };
    for (const watch& w : watches) {
        health_lists game;
        healths level;
        ref_ptr<thing> crate(new thing);
        // Set before start(), so the watch can begin from this level and the first step may
        // already be a crossing, as from 100 to 50 in "second kind down".
        level.of[crate.get()] = w.start;
        vs_test::entity_ref_block names_crate;
        names_crate.entity.set_object(crate.get());
        // Both kinds are driven through the first kind's type, from which the second is derived,
        // so the settings and pins below are the same members for either.
        std::unique_ptr<trigger_health_threshold> t(w.second_kind ? new trigger_health_threshold2
                                                                  : new trigger_health_threshold);
        t->positive = w.positive;
        t->threshold = w.threshold;
        t->threshold_step = w.threshold_step;
        t->target.push(&names_crate.in);
        vs_test::fan_block sink, below;
        t->step_out.push(&sink.in[0]);
        t->event.push(&sink.in[1]);
        t->end.push(&below.in[0]);
        t->start();
        for (size_t i = 0; i < w.steps.size(); ++i) {
            const step& s = w.steps[i];
            // Cleared before each step, because the table gives the hits of a step and not running
            // totals.
            sink.hits[0] = sink.hits[1] = below.hits[0] = 0;
            // The stored health changes first: a check brings no level of its own and has to find
            // this one, and a hit then tells the same level that is stored.
            level.of[crate.get()] = s.health;
            if (s.hit)
                game.tell(names_crate.entity, s.health);
            else
                t->check_input.invoke();
            EXPECT_EQ(sink.hits[0], s.step_out) << w.name << ", step " << i << ": step out";
            EXPECT_EQ(sink.hits[1], s.event) << w.name << ", step " << i << ": event (above)";
            EXPECT_EQ(below.hits[0], s.end) << w.name << ", step " << i << ": event below";
        }
    }
}

// The game's entity event lists by entity and kind.
struct event_lists final : vs_trigger_sources {
    // Keyed by entity and kind together, so one trigger can sit in two lists of the same entity,
    // as the threat trigger does.
    std::map<std::pair<const void*, entity_event_kind>, std::vector<entity_event_listener*>> lists;
    vs_trigger_sources* previous = vs_get_trigger_sources();
    event_lists() { vs_set_trigger_sources(this); }
    ~event_lists() { vs_set_trigger_sources(previous); }
    void add_entity_event_listener(const weak_ref& e, entity_event_kind k,
                                   entity_event_listener* l) override {
        lists[{e.get<ref_counted>(), k}].push_back(l);
    }
    void remove_entity_event_listener(const weak_ref& e, entity_event_kind k,
                                      entity_event_listener* l) override {
        std::erase(lists[{e.get<ref_counted>(), k}], l);
    }
    void tell(const weak_ref& e, entity_event_kind k, bool end) {
        for (entity_event_listener* l : std::vector(lists[{e.get<ref_counted>(), k}]))
            end ? l->entity_event_end(e) : l->entity_event_begin(e);
    }
    // The lookup creates an empty list for a pair not seen before, so asking about a list that
    // nobody joined gives 0.
    size_t joined(const weak_ref& e, entity_event_kind k) { return lists[{e.get<ref_counted>(), k}].size(); }
    void add_save_info_listener(save_info_listener*) override {}
    void remove_save_info_listener(save_info_listener*) override {}
    void add_net_state_listener(net_state_listener*) override {}
    void remove_net_state_listener(net_state_listener*) override {}
    weak_ref entity_by_id(uint16_t) override { return {}; }
    void add_anim_event_listener(const weak_ref&, anim_event_listener*) override {}
    void remove_anim_event_listener(const weak_ref&, anim_event_listener*) override {}
    void add_signal_listener(signal_listener*) override {}
    void remove_signal_listener(signal_listener*) override {}
    bool claim_script_stop(vs_owner*, script_stop_listener*) override { return false; }
    void release_script_stop(vs_owner*, script_stop_listener*) override {}
};

// While on, the threat trigger sits in both threat lists of its target: a threat felt fires
// "Begin", one gone "End", an uber one "uber" alone; off, and once it goes, it is in neither.
// Started, the trigger hears the talks: its dialog's phrases fire their pins by phrase and role,
// (-1, -1) its end; another dialog's, an unknown phrase or role, and anything while off, nothing.
// Stopped or gone, it is no longer told.
TEST(character_triggers, aDialogStartHearsItsOwnDialogsPhrasesWhileStarted) {
    fake_dialogs dialogs;
    vs_test::fan_block phrases, ends;
    {
        trigger_dialog_start t;
        t.dialog = str_shared("talk");
        // Needed for its effect as much as for the count: listing the outputs builds the two
        // phrase pins that are wired next.
        ASSERT_EQ(names_of(t, true).size(), 3u);
        t.phrase_pins[0].pin.push(&phrases.in[0]);
        t.phrase_pins[1].pin.push(&phrases.in[1]);
        t.end_of_dialog.push(&ends.in[0]);
        t.start();
        t.start();
        ASSERT_EQ(dialogs.listening.size(), 1u) << "started twice, listed once";
        // Taken out of the list so that the trigger can be told phrases directly, also once it is
        // off.
        vs_talk_listener* heard = dialogs.listening[0];
        struct said {
            const char* dialog;
            int32_t phrase, role;
            // Running totals after the row, since the sinks are not cleared between rows.
            int first, second, end;
        };
        // Phrase and role have to match together: phrase 1 with role 6 fires nothing, and neither
        // does phrase 3, which the dialog does not have. The end needs -1 for both numbers in the
        // trigger's own dialog, so "other" with -1, -1 leaves it at 0, and "talk" with -1 and role
        // 7 does not raise it past 1.
        const said talk[] = {
            {"talk", 2, 7, 0, 1, 0},   {"talk", 1, 7, 1, 1, 0},  {"talk", 1, 6, 1, 1, 0},
            {"other", 1, 7, 1, 1, 0},  {"talk", 3, 7, 1, 1, 0},  {"other", -1, -1, 1, 1, 0},
            {"talk", -1, -1, 1, 1, 1}, {"talk", -1, 7, 1, 1, 1},
        };
        for (const said& w : talk) {
            heard->on_dialog_phrase(str_shared(w.dialog), w.phrase, w.role);
            EXPECT_EQ((std::vector<int>{phrases.hits[0], phrases.hits[1], ends.hits[0]}),
                      (std::vector<int>{w.first, w.second, w.end}))
                << w.dialog << " " << w.phrase << " " << w.role;
        }
        // Off but not stopped, the trigger is told a phrase that would match, and it has to turn
        // the phrase down itself.
        t.deactivate();
        heard->on_dialog_phrase(str_shared("talk"), 1, 7);
        EXPECT_EQ(phrases.hits[0], 1) << "off, it fires nothing";
        t.stop();
        EXPECT_TRUE(dialogs.listening.empty());
        t.start();
        EXPECT_TRUE(dialogs.listening.empty()) << "an off trigger does not listen";
    }
    {
        trigger_dialog_start t;
        // No dialog is set on this one, and it joins all the same; joining does not depend on
        // having a dialog to follow.
        t.start();
        EXPECT_EQ(dialogs.listening.size(), 1u);
    }
    EXPECT_TRUE(dialogs.listening.empty()) << "a dead trigger left listening";
    // The lookup it joined went away from the scripts (a level's dialogs detach and keep their
    // listeners for the next attach): the trigger still leaves it as it goes.
    {
        trigger_dialog_start t;
        t.start();
        ASSERT_EQ(dialogs.listening.size(), 1u);
        // With no lookup set, the trigger cannot leave by asking for the current one. It has to
        // remember the lookup it joined and take itself out of that.
        vs_set_dialog_lookup(nullptr);
    }
    EXPECT_TRUE(dialogs.listening.empty()) << "a dead trigger left in the detached lookup";
    vs_set_dialog_lookup(&dialogs);
}

// The two kinds reach different pins: a begin in the uber list fires "uber" and leaves "Begin"
// alone, while the plain list's begin and end fire "Begin" and "End". Both lists have to be joined
// on start and left again when the trigger is destroyed.
TEST(character_triggers, theThreatTriggerHearsItsTargetsThreatsWhileOn) {
    struct thing : ref_object {};
    event_lists game;
    ref_ptr<thing> npc(new thing);
    vs_test::entity_ref_block names_npc;
    names_npc.entity.set_object(npc.get());
    const weak_ref& who = names_npc.entity;
    vs_test::fan_block sink, ubers;
    {
        trigger_npc_threat t;
        t.target.push(&names_npc.in);
        t.event.push(&sink.in[0]);
        t.end.push(&sink.in[1]);
        t.uber.push(&ubers.in[0]);
        t.start();
        ASSERT_EQ(game.joined(who, entity_event_kind::npc_threat), 1u);
        ASSERT_EQ(game.joined(who, entity_event_kind::npc_threat_uber), 1u);
        game.tell(who, entity_event_kind::npc_threat_uber, false);
        EXPECT_EQ((std::vector<int>{sink.hits[0], sink.hits[1], ubers.hits[0]}), (std::vector<int>{0, 0, 1}))
            << "an uber threat fires no begin";
        game.tell(who, entity_event_kind::npc_threat, false);
        game.tell(who, entity_event_kind::npc_threat, true);
        EXPECT_EQ((std::vector<int>{sink.hits[0], sink.hits[1], ubers.hits[0]}), (std::vector<int>{1, 1, 1}));
        t.deactivate();
        game.tell(who, entity_event_kind::npc_threat, false);
        game.tell(who, entity_event_kind::npc_threat_uber, false);
        // The 2 is made of one "Begin" and one "uber" from before the trigger was turned off.
        EXPECT_EQ(sink.hits[0] + ubers.hits[0], 2) << "off, it fires nothing";
        t.stop();
        EXPECT_EQ(game.joined(who, entity_event_kind::npc_threat), 0u);
        t.start();
    }
    EXPECT_EQ(game.joined(who, entity_event_kind::npc_threat), 0u) << "a dead trigger left in a threat list";
    EXPECT_EQ(game.joined(who, entity_event_kind::npc_threat_uber), 0u);
}

// Linked, the alert-search trigger sits in its target's alert-search list: a search beginning
// fires "Begin" and a run ending "End", whatever its state once joined; unlinked, and once it
// goes, it is in no list.
TEST(character_triggers, theAlertSearchTriggerHearsItsTargetsSearchesBeginAndEnd) {
    struct thing : ref_object {};
    event_lists game;
    ref_ptr<thing> npc(new thing);
    vs_test::entity_ref_block names_npc;
    names_npc.entity.set_object(npc.get());
    const weak_ref& who = names_npc.entity;
    vs_test::fan_block sink;
    {
        trigger_alert_search t;
        t.target.push(&names_npc.in);
        t.event.push(&sink.in[0]);
        t.end.push(&sink.in[1]);
        t.start();
        ASSERT_EQ(game.joined(who, entity_event_kind::npc_alert_search), 1u);
        // Another kind's list of the same entity stays empty, which shows that the trigger joined
        // under its own kind alone of these two.
        EXPECT_EQ(game.joined(who, entity_event_kind::npc_in_cover), 0u);
        game.tell(who, entity_event_kind::npc_alert_search, false);
        game.tell(who, entity_event_kind::npc_alert_search, true);
        // A second end with no begin in between fires again: the trigger passes on what it is told
        // and does not pair the two.
        game.tell(who, entity_event_kind::npc_alert_search, true);
        EXPECT_EQ((std::vector<int>{sink.hits[0], sink.hits[1]}), (std::vector<int>{1, 2}));
        // The threat and wounded triggers fall silent after this call; here the begin that follows
        // still fires and raises the count to 2.
        t.deactivate();
        game.tell(who, entity_event_kind::npc_alert_search, false);
        EXPECT_EQ(sink.hits[0], 2) << "joined, it hears whatever its state";
        t.stop();
        EXPECT_EQ(game.joined(who, entity_event_kind::npc_alert_search), 0u);
        t.start();
    }
    EXPECT_EQ(game.joined(who, entity_event_kind::npc_alert_search), 0u)
        << "a dead trigger left in a search list";
}

// While on, the wounded trigger sits in its target's wounded list: a wound fires "begin" and its
// healing "end"; off it fires nothing, and stopped, and once it goes, it is in no list.
TEST(character_triggers, theWoundedTriggerHearsItsTargetsWoundsWhileOn) {
    struct thing : ref_object {};
    event_lists game;
    ref_ptr<thing> npc(new thing);
    vs_test::entity_ref_block names_npc;
    names_npc.entity.set_object(npc.get());
    const weak_ref& who = names_npc.entity;
    vs_test::fan_block sink;
    {
        trigger_wounded t;
        t.target.push(&names_npc.in);
        t.event.push(&sink.in[0]);
        // The member called second is the pin that fires when the wound has healed.
        t.second.push(&sink.in[1]);
        t.start();
        ASSERT_EQ(game.joined(who, entity_event_kind::npc_wounded), 1u);
        game.tell(who, entity_event_kind::npc_wounded, false);
        game.tell(who, entity_event_kind::npc_wounded, true);
        EXPECT_EQ((std::vector<int>{sink.hits[0], sink.hits[1]}), (std::vector<int>{1, 1}));
        t.deactivate();
        game.tell(who, entity_event_kind::npc_wounded, false);
        EXPECT_EQ(sink.hits[0], 1) << "off, it fires nothing";
        t.stop();
        EXPECT_EQ(game.joined(who, entity_event_kind::npc_wounded), 0u);
        t.start();
    }
    EXPECT_EQ(game.joined(who, entity_event_kind::npc_wounded), 0u)
        << "a dead trigger left in a wounded list";
}

// The game's librarian state lists by entity.
struct librarian_lists final : vs_trigger_sources {
    // This map and packs hold the same listener type, so the call a trigger joins by decides where
    // it lands. Neither add looks for duplicates, so joining twice would show in the size.
    std::map<const void*, std::vector<monster_state_report*>> lists;
    vs_trigger_sources* previous = vs_get_trigger_sources();
    librarian_lists() { vs_set_trigger_sources(this); }
    ~librarian_lists() { vs_set_trigger_sources(previous); }
    bool add_librarian_state_listener(const weak_ref& e, monster_state_report* l) override {
        lists[e.get<ref_counted>()].push_back(l);
        return true;
    }
    void remove_librarian_state_listener(const weak_ref& e, monster_state_report* l) override {
        std::erase(lists[e.get<ref_counted>()], l);
    }
    // The watchmen's packs' lists, by watchman.
    std::map<const void*, std::vector<monster_state_report*>> packs;
    bool add_watch_group_listener(const weak_ref& e, monster_state_report* l) override {
        packs[e.get<ref_counted>()].push_back(l);
        return true;
    }
    void remove_watch_group_listener(const weak_ref& e, monster_state_report* l) override {
        std::erase(packs[e.get<ref_counted>()], l);
    }
    void add_save_info_listener(save_info_listener*) override {}
    void remove_save_info_listener(save_info_listener*) override {}
    void add_net_state_listener(net_state_listener*) override {}
    void remove_net_state_listener(net_state_listener*) override {}
    weak_ref entity_by_id(uint16_t) override { return {}; }
    void add_anim_event_listener(const weak_ref&, anim_event_listener*) override {}
    void remove_anim_event_listener(const weak_ref&, anim_event_listener*) override {}
    void add_signal_listener(signal_listener*) override {}
    void remove_signal_listener(signal_listener*) override {}
    bool claim_script_stop(vs_owner*, script_stop_listener*) override { return false; }
    void release_script_stop(vs_owner*, script_stop_listener*) override {}
};

// While on, the librarian state trigger sits once in its librarian's list, a state fires its pin
// ("Attack" for 4, nothing past "Hiding"), and off or dead it is in none.
TEST(monster_triggers, theLibrarianStateTriggerJoinsItsLibrarianWhileOn) {
    struct thing : ref_object {};
    librarian_lists game;
    ref_ptr<thing> librarian(new thing);
    vs_test::entity_ref_block names;
    names.entity.set_object(librarian.get());
    vs_test::fan_block sink;
    auto& list = game.lists[librarian.get()];
    {
        trigger_librarian_state t;
        t.target.push(&names.in);
        // The state number is the index into pins, so state 4 reaches pins[4].
        t.pins[4].push(&sink.in[0]);
        // Wired to catch a stray hit: 255 lies past the last state and must neither index beyond
        // the pins nor fall back to the first one.
        t.pins[0].push(&sink.in[1]);
        t.start();
        t.start();
        ASSERT_EQ(list.size(), 1u);
        list[0]->on_monster_state(names.entity, 4);
        list[0]->on_monster_state(names.entity, 255);
        EXPECT_EQ(sink.hits[0], 1) << "Attack once";
        EXPECT_EQ(sink.hits[1], 0);
        t.stop();
        EXPECT_TRUE(list.empty());
        t.start();
        EXPECT_EQ(list.size(), 1u);
    }
    EXPECT_TRUE(list.empty()) << "a dead trigger left in the librarian's list";
}

// The watchman group trigger sits once in its watchman's pack list whether on or off, is taken out
// as it stops or dies, and a call for reinforcements fires "get reinforcements" only while it is on.
TEST(monster_triggers, theWatchmanGroupTriggerJoinsThePackOnceAndLeavesAsItStopsOrDies) {
    struct thing : ref_object {};
    librarian_lists game;
    ref_ptr<thing> watchman(new thing);
    vs_test::entity_ref_block names;
    names.entity.set_object(watchman.get());
    vs_test::fan_block sink;
    auto& list = game.packs[watchman.get()];
    {
        trigger_watchman_group t;
        t.target.push(&names.in);
        t.pins[0].push(&sink.in[0]);
        t.start();
        t.start();
        ASSERT_EQ(list.size(), 1u) << "listed once";
        // An empty reference is enough here, as the pin fires without an entity to name.
        list[0]->on_monster_state(weak_ref(), 0);
        EXPECT_EQ(sink.hits[0], 1);
        t.stop();
        EXPECT_TRUE(list.empty()) << "stopped";
        t.deactivate();
        // The off trigger joins the pack, whereas an off dialog start stays out of its list. The
        // on state is weighed when the call for reinforcements arrives, so the entry must exist
        // and still fire nothing.
        t.start();
        ASSERT_EQ(list.size(), 1u) << "off, it still joins";
        list[0]->on_monster_state(weak_ref(), 0);
        EXPECT_EQ(sink.hits[0], 1) << "off, it does not fire";
    }
    EXPECT_TRUE(list.empty()) << "a dead trigger left in the pack's list";
}

// The game's arahinds by entity: their listener lists and what the trigger's inputs ask of them.
struct arahind_lists final : vs_trigger_sources {
    std::map<const void*, std::vector<arahind_listener*>> lists;
    // Requests are recorded as text in the order they come, so a single comparison checks the
    // calls, their arguments and their sequence.
    std::vector<std::string> asked;
    vs_trigger_sources* previous = vs_get_trigger_sources();
    arahind_lists() { vs_set_trigger_sources(this); }
    ~arahind_lists() { vs_set_trigger_sources(previous); }
    bool add_arahind_listener(const weak_ref& e, arahind_listener* l) override {
        // A listener that is already listed is left as it is, and the answer is still true.
        for (arahind_listener* x : lists[e.get<ref_counted>()])
            if (x == l) return true;
        lists[e.get<ref_counted>()].push_back(l);
        return true;
    }
    void remove_arahind_listener(const weak_ref& e, arahind_listener* l) override {
        std::erase(lists[e.get<ref_counted>()], l);
    }
    void arahind_fake_light(const weak_ref&, bool on, float factor) override {
        // std::to_string writes a float with six decimals, hence texts such as "light on 2.000000"
        // in the expected list.
        asked.push_back((on ? "light on " : "light off ") + std::to_string(factor));
    }
    void arahind_crits(const weak_ref&, bool on) override { asked.push_back(on ? "crits on" : "crits off"); }
    void arahind_check(const weak_ref&, arahind_listener& l) override {
        // Answers before returning by calling the listener back: her own light has begun, her
        // weakness is over and she is lying down.
        asked.push_back("check");
        l.on_light_begin(true);
        l.on_weak_finish();
        l.on_lay_begin();
    }
    void add_save_info_listener(save_info_listener*) override {}
    void remove_save_info_listener(save_info_listener*) override {}
    void add_net_state_listener(net_state_listener*) override {}
    void remove_net_state_listener(net_state_listener*) override {}
    weak_ref entity_by_id(uint16_t) override { return {}; }
    void add_anim_event_listener(const weak_ref&, anim_event_listener*) override {}
    void remove_anim_event_listener(const weak_ref&, anim_event_listener*) override {}
    void add_signal_listener(signal_listener*) override {}
    void remove_signal_listener(signal_listener*) override {}
    bool claim_script_stop(vs_owner*, script_stop_listener*) override { return false; }
    void release_script_stop(vs_owner*, script_stop_listener*) override {}
};

// While on, the arahind state trigger listens to its arahind once and her news fires its pins;
// its inputs pass the fake light (with the factor 1 / multiplier, 1 for a multiplier of 0.001 or
// less), the crits switch and the check on to her; off or dead it is in no list.
TEST(monster_triggers, theArahindStateTriggerListensWhileOnAndPassesItsInputsOn) {
    struct thing : ref_object {};
    // Light changes can go through the delayed calls, so a private queue is in place before the
    // trigger is made and outlives it.
    own_queue q;
    arahind_lists game;
    ref_ptr<thing> arahind(new thing);
    vs_test::entity_ref_block names;
    names.entity.set_object(arahind.get());
    vs_test::fan_block weak, lay;
    auto& list = game.lists[arahind.get()];
    {
        trigger_arahind_state t;
        t.target.push(&names.in);
        t.pins[trigger_arahind_state::weak_begin].push(&weak.in[0]);
        t.pins[trigger_arahind_state::poison].push(&weak.in[1]);
        t.pins[trigger_arahind_state::lay_begin].push(&lay.in[0]);
        t.pins[trigger_arahind_state::light_begin_pin].push(&lay.in[1]);
        t.start();
        t.start();
        ASSERT_EQ(list.size(), 1u);
        list[0]->on_weak_begin();
        list[0]->on_poison();
        list[0]->on_lay_begin();
        EXPECT_EQ(weak.hits[0], 1);
        EXPECT_EQ(weak.hits[1], 1);
        EXPECT_EQ(lay.hits[0], 1);
        // A multiplier of 0.5 gives the factor 1 / 0.5 = 2. At 0.001 the division is not made and
        // the factor is 1, where 1 / 0.001 would be 1000. Switching the light off is recorded with
        // a factor of 1 as well.
        t.fake_light_multiplier = 0.5f;
        t.fake_light_on_input.invoke();
        t.fake_light_multiplier = 0.001f;
        t.fake_light_on_input.invoke();
        t.fake_light_off_input.invoke();
        t.crits_off_input.invoke();
        t.crits_on_input.invoke();
        // Has to be set before the check: the fake answers with her own light, which a trigger
        // without force_light ignores, as the light test shows with light_begin(true).
        t.force_light = true;
        t.check_input.invoke();
        EXPECT_EQ(game.asked,
                  (std::vector<std::string>{"light on 2.000000", "light on 1.000000", "light off 1.000000",
                                            "crits off", "crits on", "check"}));
        // One hit came from on_lay_begin() called directly and one from the answer to the check.
        EXPECT_EQ(lay.hits[0], 2) << "the check tells her lying";
        EXPECT_EQ(lay.hits[1], 1) << "and her light, forced";
        t.stop();
        EXPECT_TRUE(list.empty());
        t.start();
        EXPECT_EQ(list.size(), 1u);
    }
    EXPECT_TRUE(list.empty()) << "a dead trigger left in the arahind's list";
}

} // namespace

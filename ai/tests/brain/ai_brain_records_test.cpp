#include "ai/brain/ai_brain_unit.h"
#include "ai/navigation/ai_npc.h"
#include "ai/scripts/ai_ids.h"
#include "core/archive/archive_io.h"
#include "core/refs/object_links.h"
#include "core/refs/ref_counted.h"
#include "ai/scripts/npc_combat_params.h"
#include "testing/archive_bytes.h"
#include "testing/log_recorder.h"

#include <gtest/gtest.h>

namespace {

class brain_records : public testing::TestWithParam<uint8_t> {};
INSTANTIATE_TEST_SUITE_P(plain_and_keyed, brain_records,
                         testing::Values(uint8_t(archive_stream::flag_unsized),
                                         uint8_t(archive_stream::flag_unsized | archive_stream::flag_keyed)));

// The configuration keeps its values and flags; a load starts afresh: idle actions, the free mental
// state, and the movement bounds it reads.
TEST_P(brain_records, theConfigurationRoundTripsAndEveryLoadStartsAfresh) {
    ai_brain_unit b;
    b.anim_state = 2;
    b.movement_type = 5;
    b.max_movement_type = 4;
    b.body_state = ai_brain_unit::body_crouch;
    b.step_acceleration = 3.5f;
    b.group_name = str_shared("arena_west");
    b.in_group = true;
    b.enemies_ignored = true;
    b.max_heading = 1.25f;
    b.sound_scheme = str_shared("npc_heavy");
    const std::vector<uint8_t> bytes =
        test_support::archive_bytes(GetParam(), [&](archive_stream& w) { b.save_config(w); });
    ai_brain_unit back;
    back.mental_state = ai_brain_unit::mental_danger;
    back.min_movement_type = 3;
    back.cur_action = str_shared("attack");
    ref_ptr<archive_stream> r = test_support::archive_reader(bytes);
    ASSERT_TRUE(r && back.load_config(*r));
    EXPECT_EQ(r->bytes_left(0), 0u);
    EXPECT_EQ(back.anim_state, 2);
    EXPECT_EQ(back.body_state, ai_brain_unit::body_crouch);
    EXPECT_EQ(back.step_acceleration, 3.5f);
    EXPECT_STREQ(back.group_name.c_str(), "arena_west");
    EXPECT_TRUE(back.in_group && back.enemies_ignored);
    EXPECT_FALSE(back.can_turn_body);
    EXPECT_NEAR(back.max_heading, 1.25f, 1e-6f);
    EXPECT_STREQ(back.sound_scheme.c_str(), "npc_heavy");
    EXPECT_EQ(back.min_movement_type, 255) << "the record's, not the old one";
    EXPECT_EQ(back.effective_movement_type(), 4) << "sprint held to the configured run";
    EXPECT_EQ(back.mental_state, ai_brain_unit::mental_free);
    EXPECT_STREQ(back.cur_action.c_str(), "idle");
    EXPECT_STREQ(back.target_action.c_str(), "idle");
}

// Fast movement needs the capability bit: with it a sprint type always may sprint and wants to, a
// run or a slow run only out of the free state, and nothing slower.
TEST(brain_records, fastMovementFollowsTheCapabilityTheTypeAndTheState) {
    struct fast_case {
        uint32_t caps;
        uint8_t type, max_type, anim_state;
        bool fast, wants;
    } cases[] = {
        {0x100, 5, 255, 0, true, true},  {0x000, 5, 255, 0, false, true}, {0x100, 4, 255, 0, false, false},
        {0x100, 4, 255, 1, true, false}, {0x100, 3, 255, 2, true, false}, {0x100, 2, 255, 2, false, false},
        {0x100, 5, 4, 1, true, false}, // held to the run by the bound
    };
    for (const fast_case& k : cases) {
        ai_brain_unit b;
        b.capabilities = k.caps;
        b.movement_type = k.type;
        b.max_movement_type = k.max_type;
        b.anim_state = k.anim_state;
        EXPECT_EQ(b.may_sprint(), k.fast) << k.caps << " " << int(k.type) << " " << int(k.anim_state);
        EXPECT_EQ(b.wants_sprint(), k.wants) << int(k.type) << " " << int(k.max_type);
    }
}

// A configuration whose flags say a memory configuration follows is refused: nothing here can read it.
TEST(brain_records, aConfigurationWithAMemoryPartIsRefused) {
    ai_brain_unit b;
    const std::vector<uint8_t> bytes = test_support::archive_bytes(
        uint8_t(archive_stream::flag_unsized), [&](archive_stream& w) { b.save_config(w); });
    // The flag byte follows the five bytes, the step acceleration and the empty group name; the
    // empty scheme name and the two angles follow it.
    std::vector<uint8_t> with_memory = bytes;
    const size_t flags_at = bytes.size() - 1 - 1 - 8;
    with_memory[flags_at] |= 2;
    ref_ptr<archive_stream> r = test_support::archive_reader(with_memory);
    r->mute_failures();
    EXPECT_FALSE(b.load_config(*r));
}

// A brain saved in danger loads calm; the saved flags always say the target and last positions
// follow; the states and actions come back.
TEST_P(brain_records, theStateKeepsItsActionsAndStatesButLoadsInTheFreeMentalState) {
    ai_brain_unit b;
    b.mental_state = ai_brain_unit::mental_danger;
    b.cur_action = str_shared("idle_gun");
    b.target_action = str_shared("reset");
    b.anim_state = 1;
    b.movement_type = 3;
    b.body_state_change_speed = 0.5f;
    b.face_enemy_stand = true;
    b.configured = true;
    // A script changed the set in play: the save keeps it over the configured one.
    b.sound_scheme = str_shared("npc_heavy");
    const std::vector<uint8_t> bytes =
        test_support::archive_bytes(GetParam(), [&](archive_stream& w) { b.save_state(w); });
    {
        ref_ptr<archive_stream> r = test_support::archive_reader(bytes);
        uint8_t f0 = 0, f1 = 0;
        io(*r, "flags0", io_bits8(f0));
        io(*r, "flags1", io_bits8(f1));
        EXPECT_EQ(f0 & 0x81, 0x81);
        EXPECT_EQ(f1 & 0x82, 0x82);
    }
    ai_brain_unit back;
    back.sound_scheme = str_shared("npc");
    ref_ptr<archive_stream> r = test_support::archive_reader(bytes);
    ASSERT_TRUE(r && back.load_state(*r));
    EXPECT_EQ(r->bytes_left(0), 0u);
    EXPECT_STREQ(back.sound_scheme.c_str(), "npc_heavy");
    EXPECT_EQ(back.mental_state, ai_brain_unit::mental_free);
    EXPECT_STREQ(back.cur_action.c_str(), "idle_gun");
    EXPECT_STREQ(back.target_action.c_str(), "reset");
    EXPECT_EQ(back.anim_state, 1);
    EXPECT_EQ(back.movement_type, 3);
    EXPECT_EQ(back.body_state_change_speed, 0.5f);
    EXPECT_TRUE(back.face_enemy_stand && back.configured);
}

// A character the brains attach to; nothing about it matters to the state.
struct still_npc final : ai_npc {
    uint8_t ai_cover_shape() const override { return 0; }
    bool ai_cover_test(const cover_record&, bool) const override { return false; }
    bool ai_direct_path(const map_position&) const override { return false; }
    bool ai_reachable(const map_position&, const map_position&) const override { return false; }
    weak_ref ai_self() const override { return weak_ref(); }
    vec3f ai_npc_position() const override { return vec3f{0.0f, 0.0f, 0.0f}; }
    vec3f ai_facing() const override { return vec3f{0.0f, 0.0f, 1.0f}; }
    uint32_t ai_clock_ms() const override { return 5000; }
};

// The combat task's state leads the tasks' states; a brain written before its attach or read into
// one not attached reads the same bytes, and an attached reader's combat task takes its script.
TEST_P(brain_records, theCombatTasksStateReadsBackWhateverTheAttachment) {
    struct row {
        bool writer_attached, reader_attached;
    } rows[] = {{true, true}, {true, false}, {false, true}, {false, false}};
    for (const row& c : rows) {
        still_npc npc;
        ai_brain_unit b;
        if (c.writer_attached) {
            b.attach(&npc);
            b.combat_task->cur_scr_id = ai_script_ids::scr_chase_enemy;
        }
        const std::vector<uint8_t> bytes =
            test_support::archive_bytes(GetParam(), [&](archive_stream& w) { b.save_state(w); });
        ai_brain_unit back;
        if (c.reader_attached) back.attach(&npc);
        ref_ptr<archive_stream> r = test_support::archive_reader(bytes);
        ASSERT_TRUE(r && back.load_state(*r)) << c.writer_attached << c.reader_attached;
        EXPECT_EQ(r->bytes_left(0), 0u) << c.writer_attached << c.reader_attached;
        if (c.reader_attached) {
            EXPECT_STREQ(back.combat_task->name(), c.writer_attached ? "chase enemy" : "combat idle");
        }
    }
}

struct record_thing : ref_object {};

// Entities 7 and 9 exist while their flags say so.
struct record_entities final : entity_link_services {
    record_thing seven, nine;
    bool seven_lives = true, nine_lives = true;
    weak_ref entity_by_id(uint16_t id) override {
        weak_ref r;
        if (id == 7 && seven_lives) r.set_object(&seven);
        if (id == 9 && nine_lives) r.set_object(&nine);
        return r;
    }
    uint16_t entity_id(const ref_counted* e) override {
        return e == &seven ? 7 : e == &nine ? 9 : link_no_id;
    }
};

struct brain_tail : testing::TestWithParam<uint8_t> {
    record_entities entities;
    void SetUp() override { object_links_set_entity_services(&entities); }
    void TearDown() override { object_links_set_entity_services(nullptr); }
    weak_ref ref(record_thing& t) {
        weak_ref r;
        r.set_object(&t);
        return r;
    }
    std::vector<uint8_t> saved(ai_brain_unit& b) {
        return test_support::archive_bytes(GetParam(), [&](archive_stream& w) { b.save_state(w); });
    }
};
INSTANTIATE_TEST_SUITE_P(plain_and_keyed, brain_tail,
                         testing::Values(uint8_t(archive_stream::flag_unsized),
                                         uint8_t(archive_stream::flag_unsized | archive_stream::flag_keyed)));

// The thinking state after the clock comes back whole: condition words, links by id, the enemy's
// place, the target and last positions, the hit record and the melee values; an entity gone
// meanwhile binds nothing and its record still reads to the end.
TEST_P(brain_tail, theThinkingStateComesBackAndGoneEntitiesBindNothing) {
    ai_brain_unit b;
    b.preconds[0] = 0x11;
    b.preconds[4] = 0x80000000u;
    b.mem_preconds[2] = 5;
    b.mem_flags = 0x48;
    b.capabilities = 0x500;
    b.inner_state = 2;
    b.enemy = ref(entities.seven);
    b.prv_enemy = ref(entities.nine);
    b.enemy_node = map_position{1200, -300, 17};
    b.enemy_pos = vec3f{1.0f, 2.0f, 3.0f};
    b.enemy_node_valid = true;
    b.target = ref(entities.nine);
    b.target_pos = vec3f{4.0f, 5.0f, 6.0f};
    b.last_position = vec3f{7.0f, 8.0f, 9.0f};
    b.last_node = map_position{5, 6, 7};
    b.last_hit.last_hit_power = 0.75f;
    b.last_hit.last_hit_body_part = 12;
    b.action_attack = str_shared("melee_a");
    b.melee_chain = 3;
    b.melee_pos_mine = vec3f{0.5f, 0.0f, -0.5f};
    b.heavy_damage_time = 1234;
    b.face_enemy_stand_speed = 2.5f;
    const std::vector<uint8_t> bytes = saved(b);

    ai_brain_unit back;
    ref_ptr<archive_stream> r = test_support::archive_reader(bytes);
    ASSERT_TRUE(r && back.load_state(*r));
    EXPECT_EQ(r->bytes_left(0), 0u);
    EXPECT_EQ(back.preconds[0], 0x11u);
    EXPECT_EQ(back.preconds[4], 0x80000000u);
    EXPECT_EQ(back.mem_preconds[2], 5u);
    EXPECT_EQ(back.mem_flags, 0x48u);
    EXPECT_EQ(back.capabilities, 0x500u);
    EXPECT_EQ(back.inner_state, 2);
    EXPECT_EQ(back.enemy.get<record_thing>(), &entities.seven);
    EXPECT_EQ(back.prv_enemy.get<record_thing>(), &entities.nine);
    EXPECT_EQ(back.enemy_node, (map_position{1200, -300, 17}));
    EXPECT_EQ(back.enemy_pos.z, 3.0f);
    EXPECT_TRUE(back.enemy_node_valid);
    EXPECT_EQ(back.target.get<record_thing>(), &entities.nine);
    EXPECT_EQ(back.target_pos.y, 5.0f);
    EXPECT_EQ(back.last_position.x, 7.0f);
    EXPECT_EQ(back.last_node, (map_position{5, 6, 7}));
    EXPECT_EQ(back.last_hit.last_hit_power, 0.75f);
    EXPECT_EQ(back.last_hit.last_hit_body_part, 12);
    EXPECT_STREQ(back.action_attack.c_str(), "melee_a");
    EXPECT_EQ(back.melee_chain, 3u);
    EXPECT_EQ(back.melee_pos_mine.z, -0.5f);
    EXPECT_EQ(back.heavy_damage_time, 1234u);
    EXPECT_EQ(back.face_enemy_stand_speed, 2.5f);
    EXPECT_EQ(back.heavy_update_time, 0u) << "a loaded brain thinks in its first frame";

    entities.seven_lives = false;
    ai_brain_unit gone;
    r = test_support::archive_reader(bytes);
    ASSERT_TRUE(r && gone.load_state(*r));
    EXPECT_EQ(r->bytes_left(0), 0u) << "the enemy's place is read for the saved id";
    EXPECT_TRUE(gone.enemy.empty());
    EXPECT_EQ(gone.enemy_node, (map_position{1200, -300, 17}));
}

// Without an enemy the four keys of its place are not written, so a loaded brain keeps its own; a
// due time saved as none keeps the configured one.
TEST_P(brain_tail, noEnemyWritesNoPlaceAndUnsetDueTimesKeepTheConfiguredOnes) {
    ai_brain_unit with, without;
    with.enemy = ref(entities.seven);
    const size_t enemy_place = saved(with).size() - saved(without).size();
    EXPECT_GT(enemy_place, 3u * 4u + 2u * 12u) << "the node, both positions and the node flag";

    ai_brain_unit back;
    back.enemy_node = map_position{1, 2, 3};
    back.enemy_pos = vec3f{9.0f, 9.0f, 9.0f};
    back.wait_timer = 4321;
    back.part_timer = 99;
    const std::vector<uint8_t> bytes = saved(without);
    ref_ptr<archive_stream> r = test_support::archive_reader(bytes);
    ASSERT_TRUE(r && back.load_state(*r));
    EXPECT_EQ(back.enemy_node, (map_position{1, 2, 3}));
    EXPECT_EQ(back.enemy_pos.x, 9.0f);
    EXPECT_EQ(back.wait_timer, 4321u);
    EXPECT_EQ(back.part_timer, 99u);
}

// A saved count of calls larger than the bytes that follow fails the load with a line.
// The thinking tail: the script task's script and place, the mode's range, the save position and
// the melee attacks, a saved count above the kind's records read and the rest dropped.
TEST_P(brain_tail, theScriptTaskTheRangeAndTheAttacksComeBack) {
    npc_combat_params two, one;
    two.melee_attacks.resize(2);
    one.melee_attacks.resize(1);
    ai_brain_unit b;
    b.set_combat_params(&two);
    ai_script* s = ai_script_registry::instance().find(21);
    b.script_task.set_script(s);
    b.tasks.update(0, false, false);
    b.min_anim_state = 1;
    b.max_anim_state = 2;
    b.save_position = vec3f{1.0f, 2.0f, 3.0f};
    b.save_node = map_position{4, 5, 6};
    b.attacks[0].probability = 0.5f;
    b.attacks[1].weight = 0.25f;
    b.attacks[1].mt_object = ref(entities.seven);
    b.attacks[1].mt_range = 1.5f;
    const std::vector<uint8_t> bytes = saved(b);

    ai_brain_unit back;
    back.set_combat_params(&two);
    ref_ptr<archive_stream> r = test_support::archive_reader(bytes);
    ASSERT_TRUE(r && back.load_state(*r));
    EXPECT_EQ(r->bytes_left(0), 0u);
    EXPECT_EQ(back.script_task.script(), s);
    EXPECT_EQ(back.min_anim_state, 1);
    EXPECT_EQ(back.max_anim_state, 2);
    EXPECT_EQ(back.save_position.z, 3.0f);
    EXPECT_EQ(back.save_node.cell, 6);
    EXPECT_EQ(back.attacks[0].probability, 0.5f);
    EXPECT_EQ(back.attacks[1].weight, 0.25f);
    EXPECT_EQ(back.attacks[1].mt_object.get<record_thing>(), &entities.seven);
    EXPECT_EQ(back.attacks[1].mt_range, 1.5f);

    ai_brain_unit fewer;
    fewer.set_combat_params(&one);
    r = test_support::archive_reader(bytes);
    ASSERT_TRUE(r && fewer.load_state(*r));
    EXPECT_EQ(r->bytes_left(0), 0u) << "the second record was read past";
    EXPECT_EQ(fewer.attacks.size(), 1u);
    EXPECT_EQ(fewer.attacks[0].probability, 0.5f);
}

TEST(brain_tail_bounds, aCallCountPastTheBytesLeftFailsTheLoad) {
    // The count follows the attack action's name: a marker name shows where among the plain bytes.
    ai_brain_unit marked;
    marked.action_attack = str_shared("MARK");
    const std::vector<uint8_t> m = test_support::archive_bytes(
        uint8_t(archive_stream::flag_unsized), [&](archive_stream& w) { marked.save_state(w); });
    size_t at = 0;
    for (size_t i = 0; i + 4 <= m.size(); ++i)
        if (m[i] == 'M' && m[i + 1] == 'A' && m[i + 2] == 'R' && m[i + 3] == 'K') at = i + 5;
    ASSERT_GT(at, 0u);
    std::vector<uint8_t> bad = m;
    bad[at] = 0xFF;
    bad[at + 1] = 0xFF;
    ref_ptr<archive_stream> r = test_support::archive_reader(bad);
    ASSERT_TRUE(r);
    r->mute_failures();
    test_support::log_recorder log;
    ai_brain_unit back;
    EXPECT_FALSE(back.load_state(*r));
    EXPECT_TRUE(back.callbacks.empty());
    EXPECT_TRUE(log.contains("saved calls do not fit")) << "the count, not another value, was refused";
}

} // namespace

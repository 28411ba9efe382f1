// The exploding monster: its class keys by record version, the suicide radius, the hit slow-down
// and its recovery, and the entity's suicide, hits and prey.
#include <gtest/gtest.h>

#include <vector>

#include <cstdio>

#include "core/archive/archive_stream.h"
#include "core/archive/static_data.h"
#include "core/crc/crc32.h"
#include "core/vfs/config_records.h"
#include "core/vfs/vfs.h"
#include "game/object/class_families.h"
#include "game/object/object_factory.h"
#include "game/tests/game_test_support.h"
#include "testing/log_recorder.h"
#include "testing/record_lookup_scope.h"
#include "game/level/game_mtl_library.h"
#include "game/monsters/monster_classes.h"
#include "game/object/param_reader.h"
#include "game/weapons/bullets/hit_desc.h"
#include "game/level/igame_level.h"
#include "game/weapons/bullets/bullet_manager.h"
#include "game/weapons/weapon_parts.h"
#include "testing/archive_bytes.h"

namespace {

using bytes = std::vector<uint8_t>;

// Gives the fields distinct values, so that two keys read in the wrong order would show. The
// ballistics' own ammo_key is left unset, because loading is expected to fill it in. The volley
// test further down relies on the "fire" tag and the power of 7.
ameba_class_params sample_block() {
    ameba_class_params a;
    a.fire_tag = str_shared("fire");
    a.death_bone0 = str_shared("bone_a");
    a.death_bone1 = str_shared("bone_b");
    a.root_bone = str_shared("root");
    a.ammo_class = 0x1234u;
    a.ammo.buck_shot = 3;
    a.ammo.k_disp = 0.5f;
    a.fire_power = 7.0f;
    a.speed_clamp_falloff = 20.0f;
    a.speed_clamp_mul_coef = 0.05f;
    a.suicide_radius = 2.5f;
    return a;
}

// The flag picks the archive form: false for plain values, true for values with their keys.
class ameba_block_record : public testing::TestWithParam<bool> {};
INSTANTIATE_TEST_SUITE_P(plain_and_keyed, ameba_block_record, ::testing::Bool());

TEST_P(ameba_block_record, theKeysRoundTripWithTheAmmunitionIdAndItsBallistics) {
    const uint8_t flags =
        uint8_t(archive_stream::flag_unsized | (GetParam() ? archive_stream::flag_keyed : 0));
    const ameba_class_params src = sample_block();
    const bytes b = test_support::archive_bytes(flags, [&](archive_stream& w) { save_ameba_block(src, w); });
    ameba_class_params back;
    ref_ptr<archive_stream> r = test_support::archive_reader(b);
    param_reader reader(r, "AMEBA");
    // Version 27 is the first to hold the ammunition as a numeric id, which is the form
    // save_ameba_block writes.
    load_ameba_block(back, reader, 27);
    ASSERT_TRUE(reader.ok()) << reader.stopped_at();
    // Nothing may be left over: a key that is saved but not loaded would leave its bytes here.
    EXPECT_EQ(r->bytes_left(0), 0u);
    EXPECT_STREQ(back.fire_tag.c_str(), "fire");
    EXPECT_STREQ(back.root_bone.c_str(), "root");
    EXPECT_EQ(back.ammo_class, 0x1234u);
    // Copied over by the loader from ammo_class, as the source block never set it.
    EXPECT_EQ(back.ammo.ammo_key, 0x1234u) << "the ballistics know their class";
    EXPECT_EQ(back.ammo.buck_shot, 3);
    EXPECT_FLOAT_EQ(back.ammo.k_disp, 0.5f);
    EXPECT_FLOAT_EQ(back.fire_power, 7.0f);
    EXPECT_FLOAT_EQ(back.speed_clamp_mul_coef, 0.05f);
    EXPECT_FLOAT_EQ(back.suicide_radius, 2.5f);
}

// Up to version 26 the ammunition is stored by its class name: the id is that name's, -1 for none.
TEST(ameba_block, anOlderRecordNamesItsAmmunitionClass) {
    struct row {
        const char* name;
        uint32_t id;
    } rows[] = {{"AMMO", make_clsid("AMMO")}, {"", 0xFFFFFFFFu}};
    for (const row& c : rows) {
        // Keyed, so that a value read under the wrong type tag shows.
        const uint8_t flags = uint8_t(archive_stream::flag_unsized | archive_stream::flag_keyed);
        // Written key by key because save_ameba_block produces the newer layout. The order has to
        // be the order in which the loader reads.
        const bytes b = test_support::archive_bytes(flags, [&](archive_stream& w) {
            for (const char* k : {"fire_tag", "death_bone0", "death_bone1", "root_bone"})
                w.write_stringz(0, k, "");
            w.write_stringz(0, "ammo_class", c.name);
            // The same key is used twice in a row: first for the class name, then for the section
            // with the ballistics.
            w.write_section(0, "ammo_class");
            ammo_params().save(w, g_game_mtl_library);
            for (const char* k : {"fire_power", "fire_impulse", "fire_speed", "fire_distance",
                                  "speed_clamp_falloff", "speed_clamp_mul_coef", "suicide_radius"})
                w.write_fp32(0, k, 1.0f);
        });
        ameba_class_params back;
        ref_ptr<archive_stream> r = test_support::archive_reader(b);
        param_reader reader(r, "AMEBA");
        load_ameba_block(back, reader, 26);
        ASSERT_TRUE(reader.ok()) << c.name << ": " << reader.stopped_at();
        EXPECT_EQ(back.ammo_class, c.id) << c.name;
        EXPECT_FLOAT_EQ(back.suicide_radius, 1.0f) << "the keys after the name still line up";
        // The same bytes read as a newer record stop at the name where an id belongs.
        ameba_class_params newer;
        // A new reader is needed, since the first one has already used up its bytes.
        ref_ptr<archive_stream> r2 = test_support::archive_reader(b);
        param_reader strict(r2, "AMEBA");
        load_ameba_block(newer, strict, 27);
        EXPECT_FALSE(strict.ok()) << c.name;
    }
}

TEST(ameba_rules, onlyAnObjectStrictlyInsideTheRadiusSetsItOff) {
    struct row {
        float distance;
        bool off;
    } rows[] = {{2.5f, false}, {2.49f, true}, {0.0f, true}, {2.51f, false}};
    // The function takes the squared distance but the plain radius, which saves a square root. At
    // 2.5 both sides are 6.25, and equal does not count as inside; 2.49 gives 6.2001 and does.
    for (const row& c : rows)
        EXPECT_EQ(ameba_brain_unit::within_suicide_radius(c.distance * c.distance, 2.5f), c.off)
            << c.distance;
}

TEST(ameba_rules, hitPowerSlowsItDownToAStopAndItRecoversAtTheFalloffASecond) {
    // Run speed 4 m/s, 0.05 m/s lost per unit of power: 80 units stop it.
    struct row {
        float asked, slow, speed;
    } rows[] = {{3.0f, 0.0f, 3.0f},  {4.0f, 20.0f, 3.0f},  {2.0f, 20.0f, 2.0f},
                {4.0f, 80.0f, 0.0f}, {4.0f, 500.0f, 0.0f}, {4.0f, -10.0f, 4.0f}};
    // The cap is the run speed minus the loss: 4 - 0.05 * 20 = 3, which cuts 4 to 3 but leaves a
    // requested 2 alone. At 500 the cap would be -21 and is held at 0, and a negative slow-down
    // does not raise the speed above 4.
    for (const row& c : rows)
        EXPECT_FLOAT_EQ(ameba_brain_unit::limit_speed(c.asked, 4.0f, 0.05f, c.slow), c.speed) << c.slow;
    // 100 units fall at 20 a second: 1.5 s leaves 70, 10 s none.
    EXPECT_FLOAT_EQ(ameba_brain_unit::decayed(100.0f, 1500, 20.0f), 70.0f);
    // 10 s would take off 200, twice what there is, so the value has to stop at 0.
    EXPECT_FLOAT_EQ(ameba_brain_unit::decayed(100.0f, 10000, 20.0f), 0.0f);
    // The two rules together: the 70 units left cost 3.5 m/s of the 4.
    EXPECT_FLOAT_EQ(
        ameba_brain_unit::limit_speed(4.0f, 4.0f, 0.05f, ameba_brain_unit::decayed(100.0f, 1500, 20.0f)),
        0.5f);
}

// Fills in the network methods with empty answers, so that the tests can create the monster
// directly, with no factory and no record.
struct test_ameba final : ameba {
    void write_net_state(archive_stream&, const vec3f&) override {}
    bool read_net_state(archive_stream&, const vec3f&, uint32_t) override { return true; }
    uint32_t class_update_mask(uint32_t) override { return 0; }
};

TEST(ameba_entity, aLivingAmebaLosesItsHitsImpulse) {
    struct row {
        float health, impulse;
    } rows[] = {{100.0f, 0.0f}, {0.0f, 3.0f}};
    for (const row& c : rows) {
        test_ameba m;
        m.health = c.health;
        hit_desc h;
        // Without power the hit leaves the health as it was set, so the row's health alone decides
        // what becomes of the impulse.
        h.power = 0.0f;
        h.impulse = 3.0f;
        // The hit description is changed in place: a living monster sets the impulse to 0, a dead
        // one leaves the 3 as it was.
        m.hit(h);
        EXPECT_FLOAT_EQ(h.impulse, c.impulse) << c.health;
    }
}

TEST(ameba_entity, aDeadAmebaCannotBlowItselfUp) {
    test_ameba m;
    m.health = 0.0f;
    EXPECT_FALSE(m.ameba_suicide(weak_ref()));
    // A refused suicide must leave no mark, because the flag is what tells a suicide from another
    // death.
    EXPECT_FALSE(m.suicided);
}

TEST(ameba_entity, runningIntoItsEnemySetsItOffAndAnyoneElseDoesNot) {
    test_ameba m, other, prey;
    m.health = 100.0f;
    // The prey has to be named before the collisions, since it is what makes one of two monsters
    // without a side an enemy.
    m.ameba_hunts(prey.get_self_ref());
    m.on_movement_hit(other.get_self_ref());
    EXPECT_FALSE(m.suicided) << "one of no side is no enemy";
    EXPECT_FALSE(m.explosive.pending());
    m.on_movement_hit(prey.get_self_ref());
    EXPECT_TRUE(m.suicided);
    EXPECT_LE(m.health, 0.0f);
    EXPECT_TRUE(m.explosive.pending()) << "the suicide sets the explosion off";
    // The first call has already taken the health to 0 or below and set the flag, so a second
    // contact cannot start another explosion.
    EXPECT_FALSE(m.ameba_suicide(prey.get_self_ref())) << "once only";
}

TEST(ameba_entity, aDeathOfAnotherCauseSetsNoExplosionOff) {
    test_ameba m;
    m.health = 0.0f;
    hit_desc h;
    h.power = 200.0f;
    // Goes straight to the death step, without ameba_suicide, so neither the flag nor the
    // explosion may be set.
    m.die_of(h);
    EXPECT_FALSE(m.suicided);
    EXPECT_FALSE(m.explosive.pending());
}

TEST(ameba_entity, itsPreyIsItsEnemyWhateverTheSides) {
    test_ameba m, other, prey;
    // Side 0 stands for no side at all, so sharing it makes the three neither friends nor enemies.
    m.friend_type = other.friend_type = prey.friend_type = 0;
    EXPECT_FALSE(m.is_enemy(&prey)) << "of no side, nobody is an enemy";
    m.ameba_hunts(prey.get_self_ref());
    EXPECT_TRUE(m.is_enemy(&prey));
    EXPECT_FALSE(m.is_enemy(&other));
    EXPECT_FALSE(prey.is_enemy(&m)) << "the prey's own view follows the sides";
}

// A global because the record lookup is given a plain function, which has no other way to reach
// the records. It is null except while the demo test runs.
config_records* packed_records = nullptr;

// Copies the path into a buffer of its own before opening it; snprintf cuts a longer path and
// still ends it with a zero. With no records set it returns an empty reference.
ref_ptr<memory_reader> from_packed_tree(const char* lowered_path) {
    char path[static_data_path_bytes * 2];
    std::snprintf(path, sizeof path, "%s", lowered_path);
    return packed_records ? packed_records->open(path) : ref_ptr<memory_reader>();
}

// The demo's exploding monster reads its record whole: a newer record with the ammunition's id,
// its suicide radius, its explosion's tone and a single blast weaker than the arena player's
// health, so that the blast hurts the player without killing it.
// The class's fire event fires "buck_shot" bullets of its ballistics; a count of 0 fires nothing,
// and neither does a dead one or another event.
TEST(ameba_entity, itsFireEventFiresTheVolleyOfItsBuckShot) {
    igame_level level;
    // Shots are counted in the level's bullet list, so the global must point at a level before an
    // event fires. It is cleared again because the level is local to the test.
    g_level = &level;
    ameba_params block;
    block.ameba = sample_block();
    struct row {
        int32_t buck_shot;
        float health;
        const char* event;
        uint32_t fired;
    } rows[] = {{3, 100.0f, "fire", 3}, {0, 100.0f, "fire", 0}, {3, 0.0f, "fire", 0}, {3, 100.0f, "step", 0}};
    for (const row& c : rows) {
        // Emptied for each row, so that the count is that row's volley and not a running total.
        level.bullets.clear();
        block.ameba.ammo.buck_shot = c.buck_shot;
        test_ameba m;
        // The monster points at the shared block and does not own it; the block is declared
        // outside the loop and outlives each monster.
        m.ameba_block = &block;
        m.health = c.health;
        m.on_anim_event(str_shared(c.event));
        EXPECT_EQ(level.bullets.fired_count(), c.fired) << c.buck_shot << " " << c.health << " " << c.event;
    }
    g_level = nullptr;
    weapon_bullet_params bp;
    ameba::volley_values(block.ameba, bp);
    EXPECT_FLOAT_EQ(bp.values[0], 7.0f) << "the class's power";
    EXPECT_FLOAT_EQ(bp.values[2], 1.0f) << "the multipliers are 1";
}

TEST(ameba_demo_content, theRecordCarriesItsRadiusItsToneAndABlastThePlayerOutlives) {
    // Created first, so that it catches whatever is logged while the record loads.
    const test_support::log_recorder log;
    vfs tree("content/demo/");
    ASSERT_GT(tree.table_size(0), 0u) << "the demo content is not packed";
    config_records records(&tree);
    // Must be set before the entity is created, because creating it looks its record up through
    // this pointer.
    packed_records = &records;
    const test_support::record_lookup_scope lookup(&from_packed_tree);
    const game_test::factory_scope factory;
    register_class_families();
    uobject* o = create_entity(make_clsid("AMEBA"));
    ASSERT_NE(o, nullptr);
    ameba* m = uobject_cast<ameba>(o);
    ASSERT_NE(m, nullptr);
    ASSERT_NE(m->ameba_block, nullptr);
    const ameba_params& b = *m->ameba_block;
    EXPECT_FLOAT_EQ(b.ameba.suicide_radius, 2.5f);
    EXPECT_EQ(b.ameba.ammo.buck_shot, 1) << "a volley of one bullet";
    EXPECT_STREQ(b.ameba.fire_tag.c_str(), "walk_faded_in");
    EXPECT_FLOAT_EQ(b.ameba.fire_power, 0.5f) << "too weak to hurt";
    EXPECT_STREQ(b.presentation.sound_explode.c_str(), "monsters\\ameba_explode");
    // The explosion refers to the blast inside the class block and has no copy of its own, so the
    // two addresses must be equal.
    EXPECT_EQ(m->explosive.params, &b.blast);
    EXPECT_EQ(b.blast.blast_count(), 1u);
    EXPECT_GT(b.blast.blast_radius_max, 0.0f);
    EXPECT_LE(b.blast.blast_radius_max, b.ameba.suicide_radius)
        << "the blast reaches no farther than its prey";
    const float arena_player_health = 100.0f;
    // The worst case is each blast landing at full strength, so the maximum hit is multiplied by
    // their number.
    EXPECT_LT(b.blast.blast_hit_max * float(b.blast.blast_count()), arena_player_health);
    EXPECT_FALSE(log.contains("#!G class parameters")) << (log.lines().empty() ? "" : log.lines().back());
    destroy_object(o);
    // Cleared before the function ends, as the records it points at are local to the test.
    packed_records = nullptr;
}

} // namespace

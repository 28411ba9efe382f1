/*
 * Checks with GoogleTest how item classes name, read, save and load their parameter slots, and how
 * weapon, medkit and lurker records fill class parameters. Tests that need a record build its text
 * from shared pieces, add it to the fixture's records and only then call make, since a class's
 * record is read when an entity of that class is created. State tests go the other way: they write
 * a live object with saved_state and load the bytes into fresh objects. Two running counts carry
 * the verdicts: archive_key_mismatches, compared with a value taken earlier in the same test, and
 * logged, which counts log lines holding a given text.
 */
#include "core/archive/archive_io.h"
#include "core/crc/crc32.h"
#include "core/storage/storage_data.h"
#include "game/devices/device_classes.h"
#include "game/npc/npc_classes.h"
#include "game/object/class_ids.h"
#include "game/tests/game_test_support.h"
#include "game/weapons/weapon_classes.h"
#include "testing/npc_class_blocks.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using game_test::factory_fixture;
using entity_ptr = std::unique_ptr<uobject, game_test::entity_deleter>;

// Turns the class name into a class id and hands the new entity to a pointer with the fixture's
// deleter, so it is released when the test's scope ends, even after a failed assertion returns
// early. Tests check the result for null before using it. Add any record the class needs
// beforehand, because creation is what reads it.
entity_ptr make(const char* text) {
    return entity_ptr(create_entity(make_clsid(text)));
}
// Borrows the item view of an entity without taking ownership, so the result is usable only while
// the entity_ptr lives. Callers dereference it unchecked, so pass only entities whose class is an
// inventory item.
inventory_item* item_of(const entity_ptr& o) {
    return uobject_cast<inventory_item>(o.get());
}

// The names each class gives its slots, asked through the getters of a made object.
struct key_case {
    // Class name passed to make, and printed with each slot failure so that the broken row can be
    // told from the others.
    const char* text;
    // Expected keys by slot index, so u32[0] belongs to the slot that is called p1_u32 by default.
    const char* u32[6];
    const char* fp32[6];
    // The caption lists are shorter than the key lists: only the first three u32 and first four
    // fp32 captions are compared, so a caption on a later slot would go unnoticed here.
    const char* u32_captions[3];
    const char* fp32_captions[4];
    // Only the first two state_u32 keys vary between the listed classes. The test body expects the
    // remaining three to be empty for every row.
    const char* state_u32[2];
    const char* time_mark;
    const char* state_fp32_1;
};
// The factory fixture is joined with WithParamInterface, not TestWithParam, because it already
// brings the GoogleTest base class and a second copy of that base would make the test ambiguous.
class item_slot_names : public factory_fixture, public ::testing::WithParamInterface<key_case> {};

// Runs once per row of the table below. Only the creation check is fatal; the name checks are
// EXPECTs, so one run lists every wrong name of a class instead of stopping at the first.
TEST_P(item_slot_names, areTheClassesOwnOrTheDefaults) {
    const key_case& c = GetParam();
    entity_ptr o = make(c.text);
    ASSERT_NE(o, nullptr);
    const inventory_item* item = item_of(o);
    // Getters take indexes from 0 while the default names count from 1, hence the i + 1 in the
    // messages: index 2 of a weapon is reported as "u32 3" and should give "ammunition".
    for (uint32_t i = 0; i < 6; ++i) {
        EXPECT_STREQ(item->u32_param_key(i), c.u32[i]) << c.text << " u32 " << i + 1;
        EXPECT_STREQ(item->fp32_param_key(i), c.fp32[i]) << c.text << " fp32 " << i + 1;
    }
    // The u32 and fp32 captions need separate loops because their lists differ in length, three
    // against four.
    for (uint32_t i = 0; i < 3; ++i)
        EXPECT_STREQ(item->u32_param_caption(i), c.u32_captions[i]) << c.text << " caption " << i + 1;
    for (uint32_t i = 0; i < 4; ++i)
        EXPECT_STREQ(item->fp32_param_caption(i), c.fp32_captions[i]) << c.text << " caption " << i + 1;
    // Dynamic state has keys of its own, apart from the parameter keys above. For GASMASK these
    // give "LAST_STATE", then an empty second key, then "_take_off_timemark" for the time mark.
    EXPECT_STREQ(item->state_u32_key(0), c.state_u32[0]);
    EXPECT_STREQ(item->state_u32_key(1), c.state_u32[1]);
    EXPECT_STREQ(item->time_mark_key(), c.time_mark);
    EXPECT_STREQ(item->state_fp32_key(0), c.state_fp32_1);
    // An unnamed state slot must give an empty string, not a null pointer: EXPECT_STREQ treats
    // null and "" as different.
    for (uint32_t i = 2; i < 5; ++i)
        EXPECT_STREQ(item->state_u32_key(i), "");
    // Valid indexes are 0 to 5, so 6 is the first one outside. The getter has to answer it with an
    // empty string too.
    EXPECT_STREQ(item->u32_param_key(6), "") << "past the last slot";
}

// These lists are macros because a C array member can't be initialised from another array; the
// braces have to appear in each row.
#define P_U32                                                                                                \
    { "p1_u32", "p2_u32", "p3_u32", "p4_u32", "p5_u32", "p6_u32" }
#define P_FP32                                                                                               \
    { "p1_fp32", "p2_fp32", "p3_fp32", "p4_fp32", "p5_fp32", "p6_fp32" }
// Weapons rename the first three u32 slots and leave slots 4 to 6 on the default names. Slot order
// matters as much as spelling, since each name is compared at its own index.
#define WEAPON_U32                                                                                           \
    { "ammo_loaded", "ammo_balance", "ammunition", "p4_u32", "p5_u32", "p6_u32" }
// The doubled backslash is a C++ escape, so the expected caption holds a single one between the
// group and the name.
#define WEAPON_CAPTIONS                                                                                      \
    { "Weapon\\Ammo Loaded", "Weapon\\Ammo Balance", "Weapon\\Ammunition" }
// Rows are filled by position, in the order of key_case's members. The last two strings are easy
// to swap: CHARGER leaves time_mark empty and puts "_voltage" in state_fp32_1. Commas inside
// braces would normally split macro arguments, but here the parentheses of Values hold each row
// together. A class that renames some slots still spells out the defaults for the rest, as MEDKIT
// does from p2_u32 on.
INSTANTIATE_TEST_SUITE_P(
    classes, item_slot_names,
    ::testing::Values(
        key_case{"DEVICE", P_U32, P_FP32, {"", "", ""}, {"", "", "", ""}, {"", ""}, "", ""},
        key_case{"AMMO", P_U32, P_FP32, {"", "", ""}, {"", "", "", ""}, {"", ""}, "", ""},
        key_case{"WEAPON", WEAPON_U32, P_FP32, WEAPON_CAPTIONS, {"", "", "", ""}, {"", ""}, "", ""},
        key_case{"WEAPON_AK74", WEAPON_U32, P_FP32, WEAPON_CAPTIONS, {"", "", "", ""}, {"", ""}, "", ""},
        key_case{"WEAPON_DYNAMITE", WEAPON_U32, P_FP32, WEAPON_CAPTIONS, {"", "", "", ""}, {"", ""}, "", ""},
        key_case{"WEAPON_MEDVED", WEAPON_U32, P_FP32, WEAPON_CAPTIONS, {"", "", "", ""}, {"", ""}, "", ""},
        key_case{"GASMASK",
                 P_U32,
                 {"current_time", "total_time", "hit_force", "vs_effect", "p5_fp32", "p6_fp32"},
                 {"", "", ""},
                 {"Gas-Mask\\Current time", "Gas-Mask\\Total time", "Gas-Mask\\Hit Force", ""},
                 {"LAST_STATE", ""},
                 "_take_off_timemark",
                 ""},
        key_case{"MEDKIT",
                 {"ampulas_num", "p2_u32", "p3_u32", "p4_u32", "p5_u32", "p6_u32"},
                 P_FP32,
                 {"Medkit\\Ampulas", "", ""},
                 {"", "", "", ""},
                 {"", "_used_amp"},
                 "",
                 ""},
        key_case{"CHARGER", P_U32, P_FP32, {"", "", ""}, {"", "", "", ""}, {"", ""}, "", "_voltage"}));

// The uobject values every record begins with.
const char* const entity_part = "    version : u16 = 1\n"
                                "    __edit : section {\n        caption : stringz = \"item\"\n    }\n"
                                "    editable : bool = true\n    visible_for_ai : bool = false\n"
                                "    block_ai_los : bool = false\n    accept_fast_explosion : bool = false\n"
                                "    collideable : bool = false\n    usage_distance : fp32 = 0\n"
                                "    slot : section {\n        control_inertion_factor : fp32 = 0.5\n    }\n";

// The shooter block every weapon record carries before its cost.
const char* const shooter_part = "    axis_disp : section {\n"
                                 "        left_axis : fp32 = 0.5\n"
                                 "        up_axis : fp32 = 1\n"
                                 "        right_axis : fp32 = 0.5\n"
                                 "        down_axis : fp32 = 0.3\n"
                                 "    }\n"
                                 "    flame_particles_hud : particles, str_shared = \"\"\n"
                                 "    flame_particles : particles, str_shared = \"\"\n"
                                 "    smoke_particles_hud : particles, str_shared = \"\"\n"
                                 "    smoke_particles : particles, str_shared = \"\"\n"
                                 "    shot_particles : particles, str_shared = \"\"\n"
                                 "    light_type : u16 = 1\n"
                                 "    light_cone : fp32 = 2.4\n"
                                 "    light_proj : stringz = \"\"\n"
                                 "    light_color : color, vec4f = 1 0.8 0.5 1\n"
                                 "    light_range : fp32 = 4\n"
                                 "    light_var_color : fp32 = 0.1\n"
                                 "    light_var_range : fp32 = 0.5\n"
                                 "    light_time : fp32 = 0.05\n"
                                 "    light_coloranim : stringz = \"\"\n"
                                 "    dispersion_base : fp32 = 0\n"
                                 "    dispersion_base_surv : fp32 = 1\n"
                                 "    dispersion_aim : fp32 = 0.5\n"
                                 "    dispersion_aim_surv : fp32 = 1\n"
                                 "    dispersion_move_factor : fp32 = 0.3\n"
                                 "    disp_rot_factor : fp32 = 0.1\n"
                                 "    dispersion_lh : fp32 = 1.5\n"
                                 "    dispersion_inc : fp32 = 0\n"
                                 "    dispersion_min : fp32 = 0\n"
                                 "    dispersion_max : fp32 = 0\n"
                                 "    dispersion_max_npc : fp32 = 0\n"
                                 "    dispersion_dec : fp32 = 0.05\n"
                                 "    bullet_start_disp : fp32 = 0\n"
                                 "    min_ammo_show : u32 = 0\n"
                                 "    num_shot_dispersed : u32 = 3\n"
                                 "    rpm : fp32 = 60\n"
                                 "    blt_power : fp32 = 1\n"
                                 "    blt_impulse : fp32 = 1\n"
                                 "    blt_power_falloff : fp32 = 1\n"
                                 "    blt_impulse_falloff : fp32 = 1\n"
                                 "    blt_speed : fp32 = 1\n"
                                 "    blt_head_coef : fp32 = 1\n"
                                 "    blt_fire_distance_min : fp32 = 1\n"
                                 "    blt_fire_distance_max : fp32 = 1\n"
                                 "    blt_fire_distance : fp32 = 1\n"
                                 "    blt_pierce : fp32 = 1\n"
                                 "    blt_tracer_scale_xy : fp32 = 1\n"
                                 "    blt_tracer_scale_z : fp32 = 1\n"
                                 "    blt_tracer_min_dist : fp32 = 1\n"
                                 "    blt_material : stringz = \"\"\n"
                                 "    blt_shoot_through : bool = false\n"
                                 "    camera_track_attack_arr : array \"rec_%04d\" {\n"
                                 "    }\n"
                                 "    min_radius : fp32 = 0\n"
                                 "    max_radius : fp32 = 0\n"
                                 "    fire_bone : stringz = \"\"\n"
                                 "    shell_bone : stringz = \"\"\n"
                                 "    light_point : vec3f = 0 0 0\n"
                                 "    shell_particles : particles, str_shared = \"\"\n"
                                 "    shell_occlusion_distance : fp32 = 10\n"
                                 "    shell_drop : bool = true\n"
                                 "    noobtube_rpm : fp32 = 0\n"
                                 "    noobgun_rpm : fp32 = 0\n"
                                 "    one_shot_weapon : bool = false\n";

// The twelve slots with the names given (fp32 first), valued 1.5, 2.5 ... and 11, 12 ...
std::string slots(const char* const (&fp32)[6], const char* const (&u32)[6]) {
    // Both parameters are references to arrays of exactly six, so a list of another length won't
    // compile and the loops can't run past the end. The fp32 lines must precede the u32 lines,
    // because values are taken by their place in the record.
    std::string text;
    // The ".5" is appended as text because std::to_string on a floating value would print six
    // decimals. For i = 1 with the default names the line reads "p2_fp32 : fp32 = 2.5".
    for (int i = 0; i < 6; ++i)
        text += std::string("    ") + fp32[i] + " : fp32 = " + std::to_string(i + 1) + ".5\n";
    // Values 11 to 16 differ from one another and from the fp32 values, so a slot read from the
    // wrong place shows up as a wrong number.
    for (int i = 0; i < 6; ++i)
        text += std::string("    ") + u32[i] + " : u32 = " + std::to_string(11 + i) + "\n";
    return text;
}

// Two weapon records differ in the name of their second u32 slot and in cost. The first must load
// without a mismatch, the second with exactly one, and both must deliver all that follows the
// slots.
TEST_F(factory_fixture, keyedSlotsLandByPlaceAndOnlyAnotherNameIsReported) {
    const char* const fp32[6] = {"p1_fp32", "p2_fp32", "p3_fp32", "p4_fp32", "p5_fp32", "p6_fp32"};
    const char* const right[6] = {"ammo_loaded", "ammo_balance", "ammunition", "p4_u32", "p5_u32", "p6_u32"};
    // Only index 1 departs from the weapon's own names: "rounds" stands where "ammo_balance" is
    // expected.
    const char* const renamed[6] = {"ammo_loaded", "rounds", "ammunition", "p4_u32", "p5_u32", "p6_u32"};
    // Wrapping entity_part in std::string is what makes the + work, as two plain character
    // pointers can't be added. Each record is assembled in reading order: entity values, slots,
    // shooter block, cost.
    records.add("record WEAPON_AK74 {\n" + std::string(entity_part) + slots(fp32, right) + shooter_part +
                    "    cost : u32 = 700\n}\n"
                    "record WEAPON_TUMAK {\n" +
                    entity_part + slots(fp32, renamed) + shooter_part + "    cost : u32 = 900\n}\n",
                true);
    // The mismatch count runs on across reads, so the test looks at its growth and not at its
    // absolute value. It has to be taken before the first make, which is when the record is read.
    const uint32_t before = archive_key_mismatches();
    entity_ptr ak = make("WEAPON_AK74");
    ASSERT_NE(ak, nullptr);
    EXPECT_EQ(archive_key_mismatches(), before) << "the weapon's keys are the record's";
    const inventory_item_section& s = item_of(ak)->item_block->item;
    for (int i = 0; i < 6; ++i) {
        // Exact comparison is fine here, as 1.5 to 6.5 are all represented exactly in a float.
        EXPECT_EQ(s.fp32_params[i], float(i + 1) + 0.5f) << i;
        EXPECT_EQ(s.u32_params[i], uint32_t(11 + i)) << i;
    }
    // Cost comes last in the record, so a correct 700 also shows that the slots and the whole
    // shooter block consumed just their own values.
    EXPECT_EQ(uobject_cast<weapon>(ak.get())->weapon_params->cost, 700u);

    entity_ptr tumak = make("WEAPON_TUMAK");
    ASSERT_NE(tumak, nullptr);
    // The base is still the count taken before the first weapon, which added nothing, so the
    // single increase belongs to "rounds".
    EXPECT_EQ(archive_key_mismatches(), before + 1) << "the archive reports the other name";
    // Index 1 was written as 11 + 1 = 12 and is stored despite the unfamiliar name: the position
    // decides the slot, the name is only checked.
    EXPECT_EQ(item_of(tumak)->item_block->item.u32_params[1], 12u) << "the value lands in its place";
    EXPECT_EQ(uobject_cast<weapon>(tumak.get())->weapon_params->cost, 900u) << "and reading goes on";
    // The difference in names shows in the counter alone; no log line with this text may appear.
    EXPECT_EQ(logged("another key"), 0);
}

// A rate of fire of 0 or less is kept as read (no rate), and one line names the record that fires
// no rounds; a rate above 0 says nothing.
TEST_F(factory_fixture, aRateOfFireOfZeroOrLessIsKeptAndNamesItsRecordOnce) {
    const char* const fp32[6] = {"p1_fp32", "p2_fp32", "p3_fp32", "p4_fp32", "p5_fp32", "p6_fp32"};
    const char* const u32[6] = {"ammo_loaded", "ammo_balance", "ammunition", "p4_u32", "p5_u32", "p6_u32"};
    // The rate is kept as text because it is used twice: pasted into the record, then searched for
    // in the log message. The expected interval is the raw rate, so "-5" must come out as -5.0 and
    // not be converted.
    const struct {
        const char* record;
        const char* rpm;
        float interval;
        bool told;
    } cases[] = {{"WEAPON_AK74", "0", 0.0f, true}, {"WEAPON_TUMAK", "-5", -5.0f, true}};
    std::string text;
    // Both records go into one text and are added together, before either weapon is made.
    for (const auto& c : cases) {
        // A fresh copy for each case, since the replacement below would otherwise look for a line
        // that the previous case had already changed.
        std::string shooter = shooter_part;
        // This must match the rate line in shooter_part exactly. If that line is edited and this
        // one isn't, find returns npos and replace throws std::out_of_range. Including the value
        // 60 also keeps the search apart from the noobtube_rpm and noobgun_rpm lines.
        const std::string rate = "rpm : fp32 = 60\n";
        shooter.replace(shooter.find(rate), rate.size(), std::string("rpm : fp32 = ") + c.rpm + "\n");
        text += std::string("record ") + c.record + " {\n" + entity_part + slots(fp32, u32) + shooter +
                "    cost : u32 = 700\n}\n";
    }
    records.add(text, true);
    for (const auto& c : cases) {
        entity_ptr w = make(c.record);
        ASSERT_NE(w, nullptr) << c.record;
        const weapon* gun = uobject_cast<weapon>(w.get());
        ASSERT_NE(gun, nullptr) << c.record;
        // An ordinary rate is converted instead: the next test reads 60 and expects an interval of
        // 1.0.
        EXPECT_FLOAT_EQ(gun->shoot.params->shooting.fire_interval, c.interval) << c.record;
        // The message quotes the rate, so each case finds its own line: the search for "0" doesn't
        // match the line for "-5", and the other way round.
        EXPECT_EQ(logged(std::string("\"rpm\" ") + c.rpm + " fires no rounds"), c.told ? 1 : 0) << c.record;
        EXPECT_EQ(gun->weapon_params->cost, 700u) << c.record << ": reading goes on";
    }
    // One line for each of the two records, counted before the first class is made again.
    EXPECT_EQ(logged("fires no rounds"), 2);
    // A second entity of the same class reuses the parameters already read, so the total has to
    // stay at two.
    entity_ptr again = make("WEAPON_AK74");
    EXPECT_EQ(logged("fires no rounds"), 2) << "the class's record is read once";
}

// A weapon record cut inside its shooter block keeps what it read before the cut and the class's
// defaults from there on, with one line.
TEST_F(factory_fixture, aWeaponRecordCutInItsShooterBlockKeepsTheDefaultsFromThereWithOneLine) {
    const char* const fp32[6] = {"p1_fp32", "p2_fp32", "p3_fp32", "p4_fp32", "p5_fp32", "p6_fp32"};
    const char* const u32[6] = {"ammo_loaded", "ammo_balance", "ammunition", "p4_u32", "p5_u32", "p6_u32"};
    std::string shooter = shooter_part;
    // The four leading spaces put the cut at the start of a line, and find stops at blt_power
    // itself, which comes before blt_power_falloff. The rate and num_shot_dispersed survive; the
    // bullet values and everything after them are dropped.
    shooter = shooter.substr(0, shooter.find("    blt_power"));
    // The brace closes the record right after the shortened block, so the cost line is absent as
    // well.
    records.add("record WEAPON_AK74 {\n" + std::string(entity_part) + slots(fp32, u32) + shooter + "}\n",
                true);
    entity_ptr w = make("WEAPON_AK74");
    ASSERT_NE(w, nullptr);
    const weapon* gun = uobject_cast<weapon>(w.get());
    ASSERT_NE(gun, nullptr);
    const shooter_params& p = *gun->shoot.params;
    // The value 1 is taken from the axis_disp section, near the start of the block and well before
    // the cut.
    EXPECT_FLOAT_EQ(p.up_axis, 1.0f) << "read before the cut";
    // Made from "rpm : fp32 = 60", one of the last lines left in the record.
    EXPECT_FLOAT_EQ(p.shooting.fire_interval, 1.0f) << "read before the cut";
    // A newly built shooter_params supplies the expected values, so the test doesn't repeat
    // default numbers that may be changed in the class.
    const shooter_params defaults;
    EXPECT_EQ(p.shooting.bullet.values[0], defaults.shooting.bullet.values[0]) << "the default after it";
    EXPECT_EQ(p.shell_occlusion_distance, defaults.shell_occlusion_distance);
    // Cost follows the shooter block, so once reading has stopped inside the block it keeps its
    // initial 0.
    EXPECT_EQ(gun->weapon_params->cost, 0u);
    // The cut leaves dozens of values unread, yet the log may hold only one line about them.
    EXPECT_EQ(logged("class parameters"), 1);
}

// The record ends after two of the six fp32 slots. Two masks are made from it to show that the
// stop is reported for the class and not again for each entity.
TEST_F(factory_fixture, aShortItemRecordKeepsTheDefaultsOfTheRestWithOneLine) {
    // The two slots use the gas mask's own key names, and the slot section of entity_part comes
    // ahead of them, as the reading order requires.
    records.add("record GASMASK {\n" + std::string(entity_part) +
                "    current_time : fp32 = 3\n    total_time : fp32 = 60\n}\n");
    entity_ptr a = make("GASMASK"), b = make("GASMASK");
    ASSERT_TRUE(a && b);
    const inventory_item_section& s = item_of(a)->item_block->item;
    // The first two slots come from the record. From index 2 on nothing was read, so the remaining
    // fp32 and u32 slots stay at zero.
    EXPECT_EQ(s.fp32_params[0], 3.0f);
    EXPECT_EQ(s.fp32_params[1], 60.0f);
    EXPECT_EQ(s.fp32_params[2], 0.0f);
    EXPECT_EQ(s.u32_params[0], 0u);
    // The line names the first key that couldn't be read: index 2 of the gas mask, "hit_force".
    EXPECT_EQ(logged("hit_force"), 1) << "one line for the class, where reading stopped";
}

// Writes an object's dynamic state into memory and returns the storage. With keyed set, the key
// names are stored beside the values, which the name checks in the tests rely on. Callers read
// through the raw pointer from bytes(), so they must hold on to the returned reference while using
// it.
storage_ref saved_state(uobject* o, bool keyed) {
    storage_ref st(memory_writer::create());
    ref_ptr<archive_stream> w = archive_writer_create(st.get(), keyed ? archive_stream::flag_keyed : 0);
    o->save_state(*w);
    // The writer has to be finished before the storage is handed out, so that callers see the
    // complete output.
    w->finish();
    return st;
}

// The item's dynamic values are one implementation: through the item interface or the entity
// interface the same fields are read in the same order.
TEST_F(factory_fixture, anItemsStateReadsTheSameThroughEitherInterface) {
    // The list mixes weapons, which have a third way in through their firing part, with items that
    // have only two.
    for (const char* text : {"WEAPON_AK74", "GASMASK", "DEVICE", "WEAPON_MEDVED"}) {
        SCOPED_TRACE(text);
        entity_ptr source = make(text);
        ASSERT_NE(source, nullptr);
        inventory_item* s = item_of(source);
        // Each slot gets a different value, 0.25 to 1.25 and 100 to 104, so swapped or skipped
        // fields can't go unnoticed.
        for (int i = 0; i < 5; ++i) {
            s->state_fp32[i] = 0.25f * float(i + 1);
            s->state_u32[i] = 100u + uint32_t(i);
        }
        s->time_mark = 4242;
        storage_ref st = saved_state(source.get(), true);

        // Separate targets are needed, because a second load into the same object would hide a
        // field that the first one had already set.
        entity_ptr via_item = make(text), via_entity = make(text);
        ASSERT_TRUE(via_item && via_entity);
        const uint32_t before = archive_key_mismatches();
        // Reading uses a stream up, so each route gets its own reader over the same bytes.
        ref_ptr<archive_stream> r1 = archive_reader_create({}, st->bytes(), st->content_length());
        ref_ptr<archive_stream> r2 = archive_reader_create({}, st->bytes(), st->content_length());
        // The pointer's type picks the route: load_state is called here through the item interface
        // and two lines later through the entity.
        item_interface* as_item = item_of(via_item);
        ASSERT_TRUE(as_item->load_state(*r1, 1));
        ASSERT_TRUE(via_entity->load_state(*r2, 1));
        EXPECT_EQ(archive_key_mismatches(), before) << "the keys the class wrote are the ones it reads";
        // Nothing may be left over. Together with the equal values below, this shows that both
        // routes read the complete state and not just its beginning.
        EXPECT_EQ(r1->bytes_left(0), 0u);
        EXPECT_EQ(r2->bytes_left(0), 0u);
        std::vector<inventory_item*> loaded = {item_of(via_item), item_of(via_entity)};
        // Weapons: through their firing part too.
        entity_ptr via_shooter = make(text);
        // The cast gives null for an entity that isn't a weapon, and loaded then stays at two
        // entries. The entity itself is created outside this block because loaded holds plain
        // pointers and is walked after the block ends.
        if (weapon* w = uobject_cast<weapon>(via_shooter.get())) {
            ref_ptr<archive_stream> r3 = archive_reader_create({}, st->bytes(), st->content_length());
            ASSERT_TRUE(w->shoot.load_state(*r3, 1));
            EXPECT_EQ(r3->bytes_left(0), 0u);
            loaded.push_back(w);
        }
        for (inventory_item* got : loaded) {
            // Comparing bytes demands bit-for-bit equality and covers all the elements of the
            // array at once.
            EXPECT_EQ(std::memcmp(got->state_fp32, s->state_fp32, sizeof s->state_fp32), 0);
            EXPECT_EQ(std::memcmp(got->state_u32, s->state_u32, sizeof s->state_u32), 0);
            EXPECT_EQ(got->time_mark, 4242u);
        }
    }
}

// Applies the same class parameters a second time, now through the item interface, and expects the
// spatial flags that creation produced.
TEST_F(factory_fixture, classParametersApplyThroughTheItemInterfaceAsThroughTheEntity) {
    // Unlike entity_part, this record sets visible_for_ai and block_ai_los to true, so that there
    // are flags to compare.
    records.add("record MEDKIT {\n    version : u16 = 1\n"
                "    __edit : section {\n        caption : stringz = \"kit\"\n    }\n"
                "    editable : bool = true\n    visible_for_ai : bool = true\n"
                "    block_ai_los : bool = true\n    accept_fast_explosion : bool = false\n"
                "    collideable : bool = false\n    usage_distance : fp32 = 0\n}\n");
    entity_ptr o = make("MEDKIT");
    ASSERT_NE(o, nullptr);
    const uint16_t made = o->spatial_flags();
    // Both bits, 0x1000 and 0x0100, must be set to begin with. With no flags set, the final
    // comparison would pass even if applying the parameters did nothing.
    ASSERT_EQ(made & 0x1100, 0x1100);
    // Resets the flags, so the match at the end has to come from apply_class_params and not from
    // what creation left behind.
    o->assign_spatial_flags(0xFFFF, 0);
    item_interface* as_item = item_of(o);
    as_item->apply_class_params(o->params);
    EXPECT_EQ(o->spatial_flags(), made);
}

// Compares the raw saved bytes of a gas mask and a device, then loads the device's state into a
// gas mask.
TEST_F(factory_fixture, theGasMasksStateCarriesItsOwnKeysAndOthersCarryEmptyOnes) {
    entity_ptr mask = make("GASMASK"), device = make("DEVICE");
    ASSERT_TRUE(mask && device);
    storage_ref a = saved_state(mask.get(), true), b = saved_state(device.get(), true);
    // Built from pointer and length because the archive is binary and may contain zero bytes,
    // where a plain C string would end.
    const std::string ma(reinterpret_cast<const char*>(a->bytes()), a->content_length());
    const std::string mb(reinterpret_cast<const char*>(b->bytes()), b->content_length());
    EXPECT_NE(ma.find("LAST_STATE"), std::string::npos);
    EXPECT_NE(ma.find("_take_off_timemark"), std::string::npos);
    EXPECT_EQ(mb.find("LAST_STATE"), std::string::npos);
    // The names are 10 and 18 characters long, so the mask's state must be exactly 28 bytes
    // larger. Whatever else is stored for a key is the same for an empty one and cancels out, as
    // do the values.
    EXPECT_EQ(ma.size(), mb.size() + std::strlen("LAST_STATE") + std::strlen("_take_off_timemark"))
        << "the same values, only two keys differ";
    // A device's empty keys are never compared: reading them as the gas mask's reports nothing.
    entity_ptr reader = make("GASMASK");
    // The bytes in b were saved by the device, so its slots carry no names where the gas mask
    // expects "LAST_STATE" and "_take_off_timemark".
    ref_ptr<archive_stream> r = archive_reader_create({}, b->bytes(), b->content_length());
    const uint32_t before = archive_key_mismatches();
    // Differing names don't make the load fail: it still returns true, and the difference shows
    // only in the counter.
    ASSERT_TRUE(reader->load_state(*r, 1));
    EXPECT_GT(archive_key_mismatches(), before) << "but the gas mask's own names are checked";
}

// Loads one complete lurker record and checks values from the npc part, the monster part and the
// lurker's own part, to prove that the three are read in that order.
TEST_F(factory_fixture, theLurkersLairValuesFollowTheMonsterBaseInOrder) {
    // The order of the lines is part of the test: entity values, the shared npc blocks, the npc
    // values, the monster values, and last the six lurker values from lookout_timeout on. A line
    // added to or removed from the class's reading has to be matched here at the same place, or
    // the later values shift.
    records.add("record LURKER {\n    version : u16 = 1\n"
                "    __edit : section {\n        caption : stringz = \"lurker\"\n    }\n"
                "    editable : bool = true\n    visible_for_ai : bool = true\n"
                "    block_ai_los : bool = false\n    accept_fast_explosion : bool = true\n"
                "    collideable : bool = true\n    usage_distance : fp32 = 0\n" +
                std::string(test_support::npc_class_blocks_text) +
                "    bone_head : bone_str = \"head\"\n"
                "    bone_explosion_hit : bone_str = \"spine\"\n"
                "    bone_capsule_hit : bone_str = \"spine\"\n"
                "    camera_height_factor : fp32 = 0.9\n"
                "    actor_firsteye_cam : section {\n"
                "        lim_yaw : vec2f = -3.1416 3.1416\n"
                "        lim_pitch : vec2f = -1.5 1.5\n"
                "        lim_roll : vec2f = 0 0\n"
                "        first_eye : bool = true\n"
                "        limit_factor : fp32 = 1\n"
                "    }\n"
                "    actor_ladder_cam : section {\n"
                "        lim_yaw : vec2f = -3.1416 3.1416\n"
                "        lim_pitch : vec2f = -1.5 1.5\n"
                "        lim_roll : vec2f = 0 0\n"
                "        first_eye : bool = false\n"
                "        limit_factor : fp32 = 1\n"
                "    }\n"
                "    actor_look_cam : section {\n"
                "        lim_yaw : vec2f = -3.1416 3.1416\n"
                "        lim_pitch : vec2f = -1.5 1.5\n"
                "        lim_roll : vec2f = 0 0\n"
                "        first_eye : bool = false\n"
                "        limit_factor : fp32 = 1\n"
                "    }\n"
                "    actor_free_cam : section {\n"
                "        lim_yaw : vec2f = -3.1416 3.1416\n"
                "        lim_pitch : vec2f = -1.5 1.5\n"
                "        lim_roll : vec2f = 0 0\n"
                "        first_eye : bool = false\n"
                "        limit_factor : fp32 = 1\n"
                "    }\n"
                "    actor_station_cam : section {\n"
                "        lim_yaw : vec2f = -3.1416 3.1416\n"
                "        lim_pitch : vec2f = -1.5 1.5\n"
                "        lim_roll : vec2f = 0 0\n"
                "        first_eye : bool = false\n"
                "        limit_factor : fp32 = 1\n"
                "        limit_pitch_factor : fp32 = 1\n"
                "        limit_pitch_min_ratio : fp32 = 0.5\n"
                "    }\n"
                "    actor_locked_cam : section {\n"
                "        lim_yaw : vec2f = -3.1416 3.1416\n"
                "        lim_pitch : vec2f = -1.5 1.5\n"
                "        lim_roll : vec2f = 0 0\n"
                "        first_eye : bool = false\n"
                "        limit_factor : fp32 = 1\n"
                "    }\n"
                "    min_pforce_coef : fp32 = 0.5\n"
                "    max_pforce_coef : fp32 = 1.5\n"
                "    death_init_anim : animation_str = \"\"\n"
                "    death_face_anim0 : animation_str = \"\"\n"
                "    death_face_anim1 : animation_str = \"\"\n"
                "    death_face_anim2 : animation_str = \"\"\n"
                "    death_face_anim3 : animation_str = \"\"\n"
                "    footsteps_min_interval : u32 = 250\n"
                "    event_step_left : stringz = \"step_l\"\n"
                "    event_step_right : stringz = \"step_r\"\n"
                "    event_step_left_hand : stringz = \"\"\n"
                "    event_step_right_hand : stringz = \"\"\n"
                "    event_jump_left : stringz = \"\"\n"
                "    event_jump_right : stringz = \"\"\n"
                "    event_die_complete : stringz = \"\"\n"
                "    event_die_fall : stringz = \"\"\n"
                "    bone_foot_left : stringz = \"shin_l\"\n"
                "    bone_foot_right : stringz = \"shin_r\"\n"
                "    bone_hand_left : stringz = \"hand_l\"\n"
                "    bone_hand_right : stringz = \"hand_r\"\n"
                "    sound_type_unknown : u32 = 0\n"
                "    sound_type_walk : u32 = 1\n"
                "    sound_type_run : u32 = 2\n"
                "    sound_type_sprint : u32 = 3\n"
                "    sound_type_crouch : u32 = 4\n"
                "    sound_type_jump : u32 = 5\n"
                "    sound_type_landing : u32 = 6\n"
                "    fall_snd_min_impulse : fp32 = 1\n"
                "    fall_snd_max_impulse : fp32 = 10\n"
                "    walk_slowly_speed : vec3f = 1.2 1.5 2.0\n"
                "    walk_speed : vec3f = 1.5 1.8 2.2\n"
                "    run_slowly_speed : vec3f = 2.5 2.8 3.2\n"
                "    run_speed : vec3f = 3.5 3.8 4.2\n"
                "    sprint_speed : vec3f = 5.0 5.5 6.0\n"
                "    strafe_coef : fp32 = 0.8\n"
                "    backward_coef : fp32 = 0.6\n"
                "    nostrafe_speed : fp32 = 4.0\n"
                "    free_accel : fp32 = 0\n"
                "    alert_accel : fp32 = 0\n"
                "    danger_accel : fp32 = 0\n"
                "    sprint_accel : fp32 = 0\n"
                "    move_shape_type : u32 = 0\n"
                "    pathfind_shape_type : u32 = 0\n"
                "    pathfind_avoid_radius0 : fp32 = 0\n"
                "    pathfind_avoid_cost0 : fp32 = 0\n"
                "    pathfind_avoid_radius1 : fp32 = 0\n"
                "    pathfind_avoid_cost1 : fp32 = 0\n"
                "    pathfind_avoid_radius2 : fp32 = 0\n"
                "    pathfind_avoid_cost2 : fp32 = 0\n"
                "    pathfind_avoid_radius3 : fp32 = 0\n"
                "    pathfind_avoid_cost3 : fp32 = 0\n"
                "    move_avoid_radius0 : fp32 = 0\n"
                "    move_avoid_cost0 : fp32 = 0\n"
                "    move_avoid_radius1 : fp32 = 0\n"
                "    move_avoid_cost1 : fp32 = 0\n"
                "    move_avoid_radius2 : fp32 = 0\n"
                "    move_avoid_cost2 : fp32 = 0\n"
                "    move_avoid_radius3 : fp32 = 0\n"
                "    move_avoid_cost3 : fp32 = 0\n"
                "    hit_impulse_upper_bound : fp32 = 50\n"
                "    wall_blood_distance : fp32 = 1.5\n"
                "    wall_blood_dispersion : angle, fp32 = 0.2\n"
                "    wall_blood_animate : bool = false\n"
                "    width_coef : fp32 = 1\n"
                "    height_coef : fp32 = 1\n"
                "    strict_width_coef : fp32 = 1\n"
                "    strict_height_coef : fp32 = 1\n"
                "    danger_delay : u32 = 10000\n"
                "    uber_delay : u32 = 5000\n"
                "    alert_delay : u32 = 8000\n"
                "    full_scripted_motion_play : bool = false\n"
                "    use_physics_in_movement : bool = false\n"
                "    use_IKs : bool = true\n"
                "    can_avoid : bool = true\n"
                "    can_push : bool = false\n"
                "    scripted_push_distance : fp32 = 0.5\n"
                "    scripted_push_smooth : fp32 = 0.2\n"
                "    scripted_push_min_coef : fp32 = 0.1\n"
                "    scripted_push_max_coef : fp32 = 1\n"
                "    foot_step_volume : fp32 = 1\n"
                "    net_foot_step_volume : fp32 = 1\n"
                "    correct_hill_orient : bool = true\n"
                "    crit_slowdown_interval : u32 = 500\n"
                "    crit_speedup_interval : u32 = 500\n"
                "    die_hard_coef : fp32 = 1\n"
                "    overpower_radius_duplet : fp32 = 0\n"
                "    overpower_radius_duplet_2b : fp32 = 0\n"
                "    overpower_radius_duplet_3b : fp32 = 0\n"
                "    overpower_radius_duplet_4b : fp32 = 0\n"
                "    overpower_radius_abzac : fp32 = 0\n"
                "    overpower_radius_uboynicheg : fp32 = 0\n"
                "    overpower_radius_ashot : fp32 = 0\n"
                "    overpower_radius_saiga : fp32 = 0\n"
                "    overpower_radius_shotgun : fp32 = 0\n"
                "    overpower_dist_coef : fp32 = 0\n"
                "    four_square_hit : bool = false\n"
                "    assault_taran_probability : fp32 = 0\n"
                "    wounded_level : fp32 = 0.2\n"
                "    wounded_probability : fp32 = 0\n"
                "    illuminated_radius_near : fp32 = 2\n"
                "    illuminated_radius_far : fp32 = 10\n"
                "    illuminated_distance : fp32 = 20\n"
                "    illuminated_react_interval : u32 = 3000\n"
                "    illuminated_react_level : fp32 = 0.5\n"
                "    burn_health_falloff : fp32 = 0.1\n"
                "    burn_health_sum : fp32 = 0.5\n"
                "    burn_health_border : fp32 = 0.3\n"
                "    burn_health_interrupt : fp32 = 0.5\n"
                "    break_attack_distance : fp32 = 3\n"
                "    corpse_detect_distance : fp32 = 10\n"
                "    corpse_detect_dot : fp32 = 0.5\n"
                "    hud_blood_distance : fp32 = 2\n"
                "    hud_blood_distance_shotgun : fp32 = 4\n"
                "    hud_blood_particles : particles, str_shared = \"\"\n"
                "    hud_blood_particles_gm : particles, str_shared = \"\"\n"
                "    hud_blood_particles_shotgun : particles, str_shared = \"\"\n"
                "    hud_blood_particles_shotgun_gm : particles, str_shared = \"\"\n"
                "    group_behavior : bool = false\n    dbg_pacifist : bool = false\n"
                "    dbg_show_role : bool = false\n    dbg_show_orbit : bool = false\n"
                "    orbit_radius : fp32 = 4\n    orbit_epsilon : fp32 = 0.5\n"
                "    approach_delta : fp32 = 90\n    revolve_delta_min : fp32 = 0\n"
                "    revolve_delta_max : fp32 = 0\n    snarl_probability : fp32 = 0\n"
                "    evil_time_min : fp32 = 0\n    evil_time_max : fp32 = 0\n"
                "    evil_time_back_min : fp32 = 0\n    evil_time_back_max : fp32 = 0\n"
                "    group_model_type : u32 = 0\n    vulnerable_motions : str_array16 = [ ]\n"
                "    vulnerable_bones : str_array16 = [ ]\n    vulnerability_factor : fp32 = 1\n"
                "    throw_weapon_locator : stringz = \"\"\n    throw_weapon_time : u32 = 0\n"
                "    throw_weapon_speed : fp32 = 0\n    throw_weapon_height : fp32 = 0\n"
                "    throw_weapon_force_dir : bool = false\n    crit_switch_aggressor : u32 = 0\n"
                "    crit_cooldown : u32 = 0\n"
                "    lookout_timeout : u32 = 4000\n    change_lair_dist : fp32 = 12\n"
                "    change_lair_chance : fp32 = 0.25\n    lookback_retreat_chance : fp32 = 0.5\n"
                "    second_attack_chance : fp32 = 0.75\n    nolair_attack_chance : fp32 = 0.125\n}\n");
    entity_ptr o = make("LURKER");
    ASSERT_NE(o, nullptr);
    // static_cast checks nothing at run time. It holds only because the entity was made as
    // "LURKER", whose parameters are of this type.
    const lurker_params* p = static_cast<const lurker_params*>(o->params);
    // Written as a bool in the record but compared as the number 1, taken from the middle of the
    // npc values.
    EXPECT_EQ(p->npc.correct_hill_orient, 1u);
    EXPECT_EQ(p->monster.orbit_radius, 4.0f) << "the monster keys come first";
    // The record gives 90 degrees and the stored value is in radians: 90 * pi / 180 = 1.5707964.
    // The tolerance allows for rounding in the conversion.
    EXPECT_NEAR(p->monster.approach_delta, 1.5707964f, 1e-6f);
    // These six close the record and all differ from one another, so even a shift by one value
    // further up would make some of them fail.
    EXPECT_EQ(p->lookout_timeout, 4000u);
    EXPECT_EQ(p->change_lair_dist, 12.0f);
    EXPECT_EQ(p->change_lair_chance, 0.25f);
    EXPECT_EQ(p->lookback_retreat_chance, 0.5f);
    EXPECT_EQ(p->second_attack_chance, 0.75f);
    EXPECT_EQ(p->nolair_attack_chance, 0.125f);
    // A record read to its end leaves no log line that mentions the class.
    EXPECT_EQ(logged("LURKER"), 0);
}

} // namespace

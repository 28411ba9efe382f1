// The item part and the ammunition box over records and configurations written as the content
// tools write them.
#include "animation/skeleton/skeleton.h"
#include "core/archive/archive_io.h"
#include "core/crc/crc32.h"
#include "core/storage/storage_data.h"
#include "engine/shell/cengine.h"
#include "game/devices/device_classes.h"
#include "game/items/item_classes.h"
#include "game/level/igame_level.h"
#include "game/npc/actor/inventory.h"
#include "game/npc/npc_classes.h"
#include "game/object/game_alloc.h"
#include "game/object/class_ids.h"
#include "game/player/player_class_params.h"
#include "game/player/player_classes.h"
#include "game/session/entities/entity_manager.h"
#include "game/tests/game_test_support.h"
#include "game/weapons/weapon_classes.h"
#include "physics/shells/physics_shell.h"
#include "physics/world/queries/spatial_db.h"
#include "testing/debug_msg_hook.h"
#include "testing/log_recorder.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

using game_test::factory_fixture;
using entity_ptr = std::unique_ptr<uobject, game_test::entity_deleter>;

// One value of a keyed record: key, type tag, value text.
struct value_line {
    // The three parts are printed into the record text as they stand, so a string value has to
    // bring its own quotes: an empty text is given as two quote characters, not as an empty value.
    std::string key, type, value;
};

// The whole record of an ammunition class in its reader's order, with values replaced by key.
std::string ammo_record(const std::vector<std::pair<std::string, std::string>>& changed = {}) {
    // The order of these lines is the order of the printed text, and a reader that goes through
    // the record in sequence depends on it. The table is rebuilt on each call, so a replaced value
    // stays within the one record it was asked for.
    std::vector<value_line> lines = {
        {"slot", "section", ""},
        {"control_inertion_factor", "fp32", "0.1"},
        {"speed_coef", "fp32", "1"},
        {"sens_coef", "fp32", "1"},
        {"sprint2run_time", "u32", "800"},
        {"run2sprint_time", "u32", "400"},
        {"convergence", "fp32", "0.18214810"},
        {"aimed_convergence", "fp32", "0.052313469"},
        {"flags", "flags8", "0"},
        {"slot_max_num", "u32", "1"},
        {"animation_slot", "u32", "0"},
        {"keepsakes_count", "u32", "0"},
        {"attach_hud_loc", "locator_str", "\"\""},
        {"active_holder_attp", "stringz", "\"\""},
        {"holder_attp", "stringz", "\"\""},
        {"holder_attp1", "stringz", "\"\""},
        {"holder_attp2", "stringz", "\"\""},
        {"active_item_attp", "stringz", "\"\""},
        {"item_attp", "stringz", "\"\""},
        {"__edit", "section", ""},
        {"editable", "bool", "true"},
        {"visible_for_ai", "bool", "false"},
        {"block_ai_los", "bool", "false"},
        {"accept_fast_explosion", "bool", "false"},
        {"collideable", "bool", "true"},
        {"usage_distance", "fp32", "0"},
        {"hr_class", "choose", "\"ammo\""},
        {"using_action", "stringz", "\"\""},
        {"using_action_replace", "stringz", "\"\""},
        {"take_impulse", "fp32", "0"},
        {"take_sound", "sound", "\"\""},
        {"can_be_taken_as_child", "bool", "false"},
        {"id", "u32", "7"},
        {"font_pos", "vec2f", "0 0"},
        {"description", "choose", "\"box\""},
        {"long_description", "choose", "\"\""},
        {"base_scale", "fp32", "1"},
        {"base_offset", "vec2f", "0 0"},
    };
    // These coefficients are written as 1 and not 0, so that a test can tell a value that was read
    // from one left at its default. The cut-record test relies on it: k_power comes back as 1 and
    // k_speed, which lies past the cut, as 0.
    for (const char* k : {"k_power", "k_impulse", "k_power_falloff", "k_impulse_falloff", "k_speed",
                          "k_head_coef", "k_fire_distance_min", "k_fire_distance_max", "k_fire_distance",
                          "k_pierce", "k_tracer_scale_xy", "k_tracer_scale_z", "k_tracer_min_dist"})
        lines.push_back({k, "fp32", "1"});
    // A second list is needed because the coefficients made by the loop above stand in the middle
    // of the record, between the item's own keys and these.
    const std::vector<value_line> rest = {
        {"k_material", "stringz", "\"\""},
        {"k_shoot_through", "bool", "false"},
        {"blast_radius_min", "fp32", "0"},
        {"blast_radius_max", "fp32", "0"},
        {"blast_hit_min", "fp32", "0"},
        {"blast_hit_max", "fp32", "0"},
        {"blast_up_throw_factor", "fp32", "0"},
        {"blast_hit_impulse_factor", "fp32", "0"},
        {"blast_hit_type", "u8", "0"},
        {"blast_raycast_type", "u8", "0"},
        {"tracer_mesh", "ref_model", "\"\""},
        {"tracer_mesh_hud", "ref_model", "\"\""},
        {"bullet_particles", "particles, str_shared", "\"\""},
        {"impact_particles", "particles, str_shared", "\"\""},
        {"trail_mesh", "ref_model", "\"\""},
        {"trail_time", "u32", "0"},
        {"trail_beg_scale_xy", "vec2f", "0 0"},
        {"trail_end_scale_xy", "vec2f", "0 0"},
        {"wm_size", "fp32", "0"},
        {"k_monster_coef", "fp32", "1"},
        {"ammo_material", "stringz", "\"\""},
        {"flags0", "bool8", "0"},
        {"k_disp", "fp32", "1"},
        {"buck_shot", "s32", "1"},
        {"type", "u32", "1"},
        {"box_size", "s32", "60"},
        {"balanced", "bool", "true"},
        {"cost", "u32", "40"},
        {"magazine", "u16", "0"},
        {"cost_sell", "u32", "20"},
        {"magazine_sell", "u16", "0"},
        {"weight", "u16", "1"},
    };
    lines.insert(lines.end(), rest.begin(), rest.end());
    // A replacement goes to each line whose key is equal to it. A key that matches nothing is
    // passed over without a message, so a misspelt key in a test yields the unchanged record.
    for (const auto& [key, value] : changed)
        for (value_line& l : lines)
            if (l.key == key) l.value = value;
    std::string text = "record AMMO {\n    version : u16 = 2\n";
    for (const value_line& l : lines) {
        // The two sections are printed as nested blocks with fixed contents. The type and value
        // held for them in the table serve as placeholders for their position, so a replacement
        // for "slot" or "__edit" has no effect on the text.
        if (l.key == "slot") {
            text += "    slot : section {\n        slot : u32 = 22\n        priority : u8 = 255\n    }\n";
        } else if (l.key == "__edit") {
            text += "    __edit : section {\n        caption : stringz = \"box\"\n    }\n";
        } else {
            // The type is printed whole, including the ones with a comma such as "particles,
            // str_shared".
            text += "    " + l.key + " : " + l.type + " = " + l.value + "\n";
        }
    }
    return text + "}\n";
}

// The pointer is borrowed: the entity_ptr keeps the ownership, and the box must not be used after
// it has gone. Tests check the result against null where the class of the created object matters.
ammo* box_of(const entity_ptr& o) {
    return uobject_cast<ammo>(o.get());
}

// Runs the callback on a writer over a fresh memory block and hands back the block. The storage is
// declared before the stream, so the stream is released first. With keyed set the values are
// written along with their keys, otherwise the plain form is produced; a callback serves both.
storage_ref written(const std::function<void(archive_stream&)>& write, bool keyed) {
    storage_ref st(memory_writer::create());
    ref_ptr<archive_stream> w = archive_writer_create(st.get(), keyed ? archive_stream::flag_keyed : 0);
    write(*w);
    // The stream is finished before the block is handed out, because the readers made later take
    // their end from content_length.
    w->finish();
    return st;
}

// The reader looks directly at the bytes of the storage, which therefore has to be a named object
// that stays in scope while the reader is in use. The deleted overload below turns a call with a
// temporary into a compile error.
ref_ptr<archive_stream> reader_of(const storage_ref& st) {
    return archive_reader_create({}, st->bytes(), st->content_length());
}
// The reader keeps no reference of its own to the bytes: a record made for it must outlive it.
ref_ptr<archive_stream> reader_of(storage_ref&&) = delete;

// One row replaces a single key of the record and states three results. The two that the row does
// not aim at show that the replaced value disturbed nothing beside it.
struct slot_case {
    const char* key;
    const char* value;
    float convergence;
    uint32_t sprint2run;
    float slot_fraction;
};

class item_slot_block : public factory_fixture, public ::testing::WithParamInterface<slot_case> {};

// Reads a class record with one value changed and compares the slot block after the reader's rules
// have been applied. A value outside its range is not an error here: the block gets a usable
// number and the rest of the record is still read.
TEST_P(item_slot_block, readsAsTheRulesSay) {
    const slot_case c = GetParam();
    records.add(ammo_record({{c.key, c.value}}), true);
    entity_ptr o = entity_ptr(create_entity(class_id::ammo));
    ASSERT_NE(box_of(o), nullptr);
    const inventory_item_section& s = *box_of(o)->item_params;
    EXPECT_FLOAT_EQ(s.convergence, c.convergence);
    // No row touches this key. It stands right after convergence in the record, so a replaced
    // convergence that shifted the reading would show up here first.
    EXPECT_FLOAT_EQ(s.aimed_convergence, 0.052313469f);
    EXPECT_EQ(s.sprint2run_time, c.sprint2run);
    // The expected fractions fit 1 / slot_max_num - 0.001: a maximum of 1 gives 0.999 and a
    // maximum of 4 gives 0.25 - 0.001 = 0.249.
    EXPECT_NEAR(s.slot_fraction, c.slot_fraction, 1e-6f);
    EXPECT_EQ(logged("class parameters"), 0) << "read whole";
    // The cost stands near the end of the record, far behind the slot block. Getting 40 back shows
    // that the block took exactly its own values and left the reader at the right place.
    EXPECT_EQ(box_of(o)->get_cost(), 40u) << "and the box's own values after the block";
}

// The first row is out of range and gets the default, 0.18214810, in place of 5.0. The second is
// cut to its upper limit, 25000 to 10000. The third is in range and stays. The fourth changes the
// fraction alone.
INSTANTIATE_TEST_SUITE_P(table, item_slot_block,
                         ::testing::Values(slot_case{"convergence", "5.0", 0.18214810f, 800, 0.999f},
                                           slot_case{"sprint2run_time", "25000", 0.18214810f, 10000, 0.999f},
                                           slot_case{"sprint2run_time", "800", 0.18214810f, 800, 0.999f},
                                           slot_case{"slot_max_num", "4", 0.18214810f, 800, 0.249f}));

TEST_F(factory_fixture, anAmmunitionRecordCarriesItsItemKeysDescriptionAndBallistics) {
    // The flags value 16 is 1 << 4, the money bit. The box size is larger than 16 bits can hold on
    // purpose: 70000 - 65536 = 4464 is what remains of it.
    records.add(ammo_record({{"flags0", "16"}, {"box_size", "70000"}, {"take_sound", "\"\""}, {"type", "5"}}),
                true);
    entity_ptr o = entity_ptr(create_entity(class_id::ammo));
    ASSERT_NE(box_of(o), nullptr);
    const ammo_item_params& r = *box_of(o)->record();
    EXPECT_TRUE(r.item.pickup_sound.name.empty()) << "an empty take sound is silent";
    EXPECT_STREQ(r.item.hr_class.c_str(), "ammo");
    EXPECT_EQ(r.item.id, 7u);
    EXPECT_STREQ(r.item.description.c_str(), "box");
    EXPECT_TRUE(r.is_money()) << "stored bit 4";
    // The comparison covers the whole flag word, so a further bit set by the reader would fail it.
    // The second flag does not come from the record's 16; it is there once the block has been
    // read.
    EXPECT_EQ(r.block.flags, ammo_params::flag_money | ammo_params::flag_read);
    EXPECT_EQ(r.block.ammo_key, 0u);
    EXPECT_EQ(r.block.type, 5u);
    EXPECT_EQ(r.box_size, uint16_t(70000 & 0xFFFF)) << "the low 16 bits";
    EXPECT_TRUE(r.balanced);
    EXPECT_EQ(logged("class parameters"), 0);
}

TEST_F(factory_fixture, aCutAmmunitionRecordKeepsTheRestsDefaultsWithOneLine) {
    std::string text = ammo_record();
    // Keeps the text up to the line of k_speed and closes the block again, so the record is well
    // formed but ends early. The search includes the indentation, which ties the match to the
    // start of a line.
    text = text.substr(0, text.find("    k_speed")) + "}\n";
    records.add(text, true);
    entity_ptr o = entity_ptr(create_entity(class_id::ammo));
    ASSERT_NE(box_of(o), nullptr);
    const ammo_item_params& r = *box_of(o)->record();
    // The last values before the cut are still taken. A short record is not thrown away as a
    // whole.
    EXPECT_EQ(r.block.k_power, 1.0f);
    EXPECT_EQ(r.block.k_speed, 0.0f);
    // The cost lies well past the cut and has the default 0, not the 40 that the full record
    // carries.
    EXPECT_EQ(r.cost, 0u);
    // The number of missing values does not matter for the log: dozens are absent here and one
    // line is written.
    EXPECT_EQ(logged("class parameters"), 1);
}

// ---- the item part's configuration ------------------------------------------------------------

// An item configuration as a level file holds it: the item part's values alone.
storage_ref item_config(uint8_t flags0, uint8_t forced) {
    // The values stand in the order in which load_item_config takes them. The slot byte is written
    // whether or not flags0 has the bit that puts it to use, which is what lets the forced-slot
    // test vary the two independently.
    return written(
        [&](archive_stream& w) {
            io(w, "item_place", uint8_t(3));
            io(w, "flags0", io_bits8(flags0));
            io(w, "trade_weight", uint16_t(9));
            for (const char* k : {"p1_fp32", "p2_fp32", "p3_fp32", "p4_fp32", "p5_fp32", "p6_fp32"})
                io(w, k, 0.5f);
            for (const char* k : {"p1_u32", "p2_u32", "p3_u32", "p4_u32", "p5_u32", "p6_u32"})
                io(w, k, 4u);
            // A named variable is wrapped here, since io_flags is given the word itself to work
            // on. The value has bits 0 and 4 set, and the tests look for the same 0x11 after the
            // load.
            uint32_t bits = 0x11u;
            io(w, "bp_flags_c", io_flags(bits));
            io(w, "ui_force_slot_id", forced);
        },
        true);
}

TEST_F(factory_fixture, theForcedSlotByteIsAlwaysReadAndTakenOnlyWithItsFlag) {
    // Bit 5 of the flags (0x20) makes the byte count as the slot, and bit 1 (0x02) is the takeable
    // flag. With 0x00 the byte 5 is read but set aside, and the item answers with slot 22, the one
    // its class gives it.
    const struct {
        uint8_t flags0;
        uint8_t slot;
    } cases[] = {{0x20, 5}, {0x00, 22}, {0x22, 5}};
    for (const auto& c : cases) {
        entity_ptr o = entity_ptr(create_entity(class_id::ammo));
        inventory_item* i = box_of(o);
        ASSERT_NE(i, nullptr);
        // The configuration is the same in each row except for its flags, and the written slot is
        // 5 throughout. The storage is kept in a variable for as long as the reader lives.
        storage_ref st = item_config(c.flags0, 5);
        ref_ptr<archive_stream> r = reader_of(st);
        ASSERT_TRUE(i->load_item_config(*r)) << int(c.flags0);
        // If the byte were skipped when the flag is clear, one byte would be left over here, and
        // whatever follows the item part in a longer configuration would be read out of step.
        EXPECT_EQ(r->bytes_left(0), 0u) << "the byte is read either way";
        EXPECT_EQ(i->slot_kind(), c.slot) << int(c.flags0);
        // Bit 1 is clear in 0x20 and set in 0x22, so the rows cover both answers beside a forced
        // slot.
        EXPECT_EQ(i->takeable, (c.flags0 >> 1) & 1u);
        EXPECT_EQ(i->bp_flags_c, 0x11u);
        // Index 5 is the last of the six, so this also shows that the whole group was read.
        EXPECT_EQ(i->config_u32[5], 4u);
        // All bits set is the value of an unused state word. Loading a configuration starts the
        // item afresh; saved progress is brought in by load_state, which is a separate step.
        EXPECT_EQ(i->state_u32[2], 0xFFFFFFFFu) << "a configuration resets the generic state";
    }
}

TEST_F(factory_fixture, anItemConfigurationWrittenBackReadsBackEqual) {
    // Two items are used so that the values found at the end can have come only through the
    // written configuration and not from a leftover in the first item.
    entity_ptr a = entity_ptr(create_entity(class_id::ammo)), b = entity_ptr(create_entity(class_id::ammo));
    inventory_item* from = box_of(a);
    ASSERT_TRUE(from && box_of(b));
    {
        // The reader reads the record's own bytes: the record stays while it reads.
        const storage_ref st = item_config(0x35, 7);
        // The flags 0x35 are binary 0011 0101: bits 0, 2, 4 and 5 are set and the takeable bit 1
        // is clear. Four flags are expected set after the round trip, one for each of these bits.
        ref_ptr<archive_stream> r = reader_of(st);
        ASSERT_TRUE(from->load_item_config(*r));
    }
    // Written with keys, so that the reader can compare the key it expects with the one it finds.
    // By now the first record has been released, and the item has to write from its own fields.
    storage_ref back = written([&](archive_stream& w) { from->save_item_config(w); }, true);
    // The counter is shared by the whole program, so the test compares it with its earlier value
    // and not with zero. A load can succeed although a key differed; the counter is what reveals a
    // writer and a reader that disagree on a name or an order.
    const uint32_t before = archive_key_mismatches();
    ref_ptr<archive_stream> r = reader_of(back);
    inventory_item* to = box_of(b);
    ASSERT_TRUE(to->load_item_config(*r));
    EXPECT_EQ(archive_key_mismatches(), before);
    EXPECT_EQ(to->item_place, 3u);
    EXPECT_EQ(to->active, 1u);
    EXPECT_EQ(to->flag_b2, 1u);
    EXPECT_EQ(to->pending_activation, 1u);
    EXPECT_TRUE(to->force_slot);
    // Slot 7 differs from the class's own slot, so the answer proves that both the flag and the
    // byte came through.
    EXPECT_EQ(to->slot_kind(), 7u);
    EXPECT_EQ(to->trade_weight, 9u);
    EXPECT_EQ(to->config_fp32[0], 0.5f);
    EXPECT_EQ(to->bp_flags_c, 0x11u);
}

// ---- the item part's dynamic state ------------------------------------------------------------

struct clock_scope {
    // Sets the game clock to a fixed time and remembers the one before. A test may then write the
    // clock directly as often as it likes, because the destructor puts back the value found at the
    // start and not the last one set.
    explicit clock_scope(uint32_t now) : saved(g_engine.timer.game_ms) { g_engine.timer.game_ms = now; }
    ~clock_scope() { g_engine.timer.game_ms = saved; }
    uint32_t saved;
};

// Times are saved relative to the clock and rebuilt against the clock at the load, so a pause
// between the two does not age an item. Saving happens at 50000 and loading at 60000, and a time
// that was stored as an absolute value would come back 10000 too small.
TEST_F(factory_fixture, theItemsStateRoundTripsWithItsTimesRelativeToNow) {
    const clock_scope clock(50000);
    entity_ptr a = entity_ptr(create_entity(class_id::ammo));
    ammo* from = box_of(a);
    ASSERT_NE(from, nullptr);
    from->condition = 0.75f;
    from->takeable = 1;
    from->flag_b6 = 1;
    from->item_place = 4;
    // This mark lies 400 ms ahead of the saving clock. That distance is what should survive:
    // loaded at 60000 it becomes 60400.
    from->just_cloned_until = 50400;
    from->state_u32[3] = 77;
    from->flags_active = 0x80000001u;
    from->vec_active = vec3f{1, 2, 3};
    from->wish_spatial_register = 2;
    from->set_count(33);
    // The values 0xFFFFFFFF and 0 are marks rather than times and come back unchanged. The others
    // keep their age: 49000 saved at 50000 is 1000 old, and at 60000 that is 59000.
    const struct {
        uint32_t time;
        uint32_t now_at_load;
        uint32_t loaded;
    } times[] = {
        {0xFFFFFFFFu, 60000, 0xFFFFFFFFu}, {0, 60000, 0}, {50000, 60000, 60000}, {49000, 60000, 59000}};
    for (const auto& t : times) {
        from->time_mark = t.time;
        // The previous round left the clock at the time of its load, so it is set back before the
        // item is saved again.
        g_engine.timer.game_ms = 50000;
        storage_ref st = written([&](archive_stream& w) { from->save_state(w); }, true);
        entity_ptr b = entity_ptr(create_entity(class_id::ammo));
        ammo* to = box_of(b);
        // A value that the load has to replace. The part after the loop uses the same number to
        // show the opposite case, where it has to stay.
        to->just_cloned_until = 123;
        g_engine.timer.game_ms = t.now_at_load;
        ref_ptr<archive_stream> r = reader_of(st);
        ASSERT_TRUE(to->load_state(*r, 1));
        // Nothing may remain: the box count is written behind the item's state, and a value left
        // unread would point to a writer and a reader of different length.
        EXPECT_EQ(r->bytes_left(0), 0u);
        EXPECT_EQ(to->time_mark, t.loaded) << t.time;
        EXPECT_EQ(to->condition, 0.75f);
        EXPECT_EQ(to->takeable, 1u);
        EXPECT_EQ(to->flag_b6, 1u);
        EXPECT_EQ(to->item_place, 4u);
        EXPECT_EQ(to->just_cloned_until, t.now_at_load + 400) << "the time left, from the load's now";
        EXPECT_EQ(to->state_u32[3], 77u);
        EXPECT_EQ(to->flags_active, 0x80000001u);
        EXPECT_EQ(to->vec_active.z, 3.0f);
        EXPECT_EQ(to->wish_spatial_register, 2u);
        EXPECT_EQ(to->get_count(), 33u);
    }
    // A mark already past is saved as 0 and leaves the loaded one as it was.
    from->just_cloned_until = 100;
    g_engine.timer.game_ms = 50000;
    storage_ref st = written([&](archive_stream& w) { from->save_state(w); }, true);
    entity_ptr b = entity_ptr(create_entity(class_id::ammo));
    // Unlike in the loop, this number must survive, because a saved 0 says that no time was left
    // and so there is nothing to rebuild.
    box_of(b)->just_cloned_until = 123;
    ref_ptr<archive_stream> r = reader_of(st);
    ASSERT_TRUE(box_of(b)->load_state(*r, 1));
    EXPECT_EQ(box_of(b)->just_cloned_until, 123u);
}

TEST_F(factory_fixture, anUnsetBoxCountSavesAsNoneAndReadsBackUnset) {
    entity_ptr a = entity_ptr(create_entity(class_id::ammo)), b = entity_ptr(create_entity(class_id::ammo));
    // The stored count is signed and uses -1 for "not set", while get_count never shows that value
    // to its callers in this test: they see 0.
    ASSERT_EQ(box_of(a)->box_curr, -1) << "a new box has no count";
    EXPECT_EQ(box_of(a)->get_count(), 0u) << "which counts as none";
    // Gives the target a real count, so that the load has to overwrite it with the unset state. A
    // load that merely skipped an unset count would leave 5 here.
    box_of(b)->set_count(5);
    // The plain form is used here, without keys, while the round trip above goes through the keyed
    // form.
    storage_ref st = written([&](archive_stream& w) { box_of(a)->save_state(w); }, false);
    ref_ptr<archive_stream> r = reader_of(st);
    ASSERT_TRUE(box_of(b)->load_state(*r, 1));
    EXPECT_EQ(box_of(b)->box_curr, -1);
}

// ---- wear, copies, use -------------------------------------------------------------------------

TEST_F(factory_fixture, hitsWearOnlyBreakableItemsAndNegativePowerMendsUpToWhole) {
    // The two sections differ in the breakable flag alone. They are locals of the test and the
    // item only points at them, which is why its own section is kept aside and given back at the
    // end.
    inventory_item_section breakable, sturdy;
    breakable.flags = inventory_item_section::flag_breakable;
    // For a breakable item the result is the condition minus the power, held between 0 and 1: 0.5
    // - 0.3 = 0.2, 0.5 - 2.0 stops at 0, 0.5 + 0.2 = 0.7, and 0.9 + 0.5 stops at 1. A sturdy item
    // and one without a section keep 0.5.
    const struct {
        const inventory_item_section* section;
        float start, power, after;
    } cases[] = {{&sturdy, 0.5f, 0.3f, 0.5f},     {&breakable, 0.5f, 0.3f, 0.2f},
                 {&breakable, 0.5f, 2.0f, 0.0f},  {&breakable, 0.5f, -0.2f, 0.7f},
                 {&breakable, 0.9f, -0.5f, 1.0f}, {nullptr, 0.5f, 0.3f, 0.5f}};
    entity_ptr o = entity_ptr(create_entity(class_id::ammo));
    inventory_item* i = box_of(o);
    const inventory_item_section* own = i->item_params;
    for (const auto& c : cases) {
        i->item_params = c.section;
        i->condition = c.start;
        // The hit is answered with true in each row, also where nothing wears. The return value
        // therefore does not tell a caller whether the condition changed.
        EXPECT_TRUE(i->apply_hit(c.power));
        EXPECT_FLOAT_EQ(i->condition, c.after) << c.start << " " << c.power;
    }
    // The item must not keep a pointer into the sections of this test, which end with the function
    // while the next users of the pointer may still run.
    i->item_params = own;
}

TEST_F(factory_fixture, aCopyOfAPendingItemActivatesAndTheSourceSettlesToOne) {
    entity_ptr src_o = entity_ptr(create_entity(class_id::ammo));
    entity_ptr copy_o = entity_ptr(create_entity(class_id::ammo));
    entity_ptr lone_o = entity_ptr(create_entity(class_id::ammo));
    ammo* src = box_of(src_o);
    ammo* copy = box_of(copy_o);
    ammo* lone = box_of(lone_o);
    ASSERT_TRUE(src && copy && lone);
    // The source gets everything that on_copy_made is expected to undo: a pending activation, a
    // forced slot and more than one round. The lone item stays untouched until the end as the
    // comparison.
    src->pending_activation = 1;
    src->force_slot = true;
    src->set_count(30);
    copy->pending_activation = 1;
    // The pending activation is used up here and turns into the takeable flag. The mark is the
    // given time plus 1000 ms, 5000 + 1000 = 6000.
    copy->on_copied(src, 5000);
    EXPECT_EQ(copy->takeable, 1u);
    EXPECT_EQ(copy->pending_activation, 0u);
    EXPECT_EQ(copy->just_cloned_until, 6000u);
    // The other half of the copying, called on the item that was copied. It is left with a single
    // round and marked for the same 1000 ms, in a field of its own.
    src->on_copy_made(5000);
    EXPECT_EQ(src->get_count(), 1u);
    EXPECT_FALSE(src->force_slot);
    EXPECT_EQ(src->pending_activation, 0u);
    EXPECT_EQ(src->copied_until, 6000u);
    // Without a source the copy is left alone; the marks saturate.
    lone->pending_activation = 1;
    // A missing source ends the call before it changes anything, and so the activation stays
    // pending and no mark is set.
    lone->on_copied(nullptr, 5000);
    EXPECT_EQ(lone->just_cloned_until, 0u);
    EXPECT_EQ(lone->pending_activation, 1u);
    lone->pending_activation = 0;
    // From 0xFFFFFF00 there are 255 ms to the top of the 32-bit clock, less than the 1000 to be
    // added. The mark stops at the highest value; wrapping round would make it a time long past.
    lone->on_copied(src, 0xFFFFFF00u);
    EXPECT_EQ(lone->just_cloned_until, 0xFFFFFFFFu);
    EXPECT_EQ(lone->takeable, 0u) << "no pending activation, nothing to take";
}

TEST_F(factory_fixture, anItemWithoutAUseDistanceIsUsedFromThreeMetres) {
    records.add(ammo_record({{"usage_distance", "0"}}), true);
    entity_ptr o = entity_ptr(create_entity(class_id::ammo));
    // A use distance of 0 in the record stands for "none given" and is replaced by 3. The item
    // does not become unreachable through it.
    EXPECT_EQ(box_of(o)->item_use_distance(), 3.0f);
}

// A box that left the player's hands (here: no level, so no player to tell them apart) waits two
// post-updates without a parent before it enters the spatial database; a parent stops the count.
TEST_F(factory_fixture, aDroppedItemEntersTheSpatialDatabaseTwoPostUpdatesLater) {
    // A local database takes the place of the global one, so that the test sees a registration of
    // its own box and leaves nothing in the one other tests use.
    uSpatialDB db;
    uSpatialDB* const saved_db = g_spatial_db;
    g_spatial_db = &db;
    entity_ptr o = entity_ptr(create_entity(class_id::ammo));
    inventory_item* box = box_of(o);
    ASSERT_NE(box, nullptr);
    ASSERT_FALSE(box->in_spatial_db());
    // The empty reference stands for no former parent. The call does not register the box; it sets
    // a counter that the post-updates bring down.
    box->enter_spatial_db(weak_ref());
    EXPECT_EQ(box->wish_spatial_register, 2u);
    EXPECT_FALSE(box->in_spatial_db()) << "not at once";
    // The first update takes the counter from 2 to 1, and the box is still outside. The second
    // takes it to 0, and this is the step that registers it.
    box->update_post(0);
    EXPECT_FALSE(box->in_spatial_db());
    box->update_post(0);
    EXPECT_TRUE(box->in_spatial_db()) << "the second post-update registers it";
    EXPECT_EQ(box->wish_spatial_register, 0u);
    // The box is taken out while the global still points to the local database. In the other
    // order, the database it entered would no longer be the one the global names.
    box->remove(false);
    g_spatial_db = saved_db;
}

// ---- the ammunition box -----------------------------------------------------------------------

storage_ref box_config(uint16_t min, uint16_t value) {
    // The maximum is fixed at 100 because the tests vary the minimum and the value. The three
    // numbers are written in the plain form, and the value 0xFFFF means that none was set.
    return written(
        [&](archive_stream& w) {
            io(w, "box_min", min);
            io(w, "box_max", uint16_t(100));
            io(w, "box_value", value);
        },
        false);
}

TEST_F(factory_fixture, anUnsetBoxValueStartsAtTheMinimumOrEmpty) {
    // An unset value falls back to the minimum, 12, and if that is unset too the box is empty. A
    // given 30 is taken as it is, and 0 is a real value that does not fall back.
    const struct {
        uint16_t min, value;
        uint32_t count;
    } cases[] = {{12, 0xFFFF, 12}, {0xFFFF, 0xFFFF, 0}, {12, 30, 30}, {0, 0, 0}};
    for (const auto& c : cases) {
        entity_ptr o = entity_ptr(create_entity(class_id::ammo));
        ammo* b = box_of(o);
        const storage_ref st = box_config(c.min, c.value);
        ref_ptr<archive_stream> r = reader_of(st);
        ASSERT_TRUE(b->load_box_config(*r));
        EXPECT_EQ(b->get_count(), c.count) << c.min << " " << c.value;
        // Compares the stored field as well, since get_count alone could not tell an empty box
        // from one whose count is still -1: both answer 0.
        EXPECT_EQ(b->box_curr, int32_t(c.count)) << "a configured box has a count";
    }
}

// The loot numbers are fractions of 128: 128 keeps the whole box and 64 keeps half. The balanced
// flag of the record decides which of the two applies, loot when it is true and loot_money when it
// is false.
struct take_case {
    bool balanced;
    uint16_t loot, loot_money;
    uint32_t count, kept;
};

class ammo_take : public factory_fixture, public ::testing::WithParamInterface<take_case> {};

// Builds a player whose difficulty rules are known, lets the player begin to use a box and looks
// at the count that remains.
TEST_P(ammo_take, theTakersDifficultyFactorScalesTheBoxNeverToNothing) {
    const take_case c = GetParam();
    records.add(ammo_record({{"balanced", c.balanced ? "true" : "false"}}), true);
    entity_ptr player = entity_ptr(create_entity(make_clsid("PLAYER")));
    cplayer* p = uobject_cast<cplayer>(player.get());
    ASSERT_NE(p, nullptr);
    player_class_params params;
    u_vector<balance_set> sets;
    balance_set rules;
    rules.loot = c.loot;
    rules.loot_money = c.loot_money;
    // Four identical sets are put in, so that the result is the same whichever of the four
    // difficulties the player has.
    for (int d = 0; d < 4; ++d)
        sets.push_back(rules);
    params.active_balance_sets = &sets;
    p->player_params = &params;
    entity_ptr o = entity_ptr(create_entity(class_id::ammo));
    ammo* b = box_of(o);
    b->set_count(c.count);
    // The scaling takes place at the start of the use, with the player as the taker. No taking,
    // carrying or merging is needed for it.
    b->on_use_begin(p);
    EXPECT_EQ(b->get_count(), c.kept);
    // The parameters and the sets are locals declared after the player, so they are destroyed
    // before it. The pointer is cleared while they still exist.
    p->player_params = nullptr;
}

// Worked through: 30 * 64 / 128 = 15; 1 * 32 / 128 = 0.25 becomes 1; 3 * 64 / 128 = 1.5 becomes 2;
// unbalanced, 8 * 32 / 128 = 2. An empty box and a factor of 0 also end at 1, the least a taken
// box can hold.
INSTANTIATE_TEST_SUITE_P(table, ammo_take,
                         ::testing::Values(take_case{true, 64, 128, 30, 15}, take_case{true, 32, 128, 1, 1},
                                           take_case{true, 64, 128, 3, 2}, take_case{false, 64, 32, 8, 2},
                                           take_case{true, 128, 128, 0, 1}, take_case{false, 128, 0, 40, 1}));

TEST_F(factory_fixture, aBoxTakenWithoutATakerKeepsItsCount) {
    entity_ptr o = entity_ptr(create_entity(class_id::ammo));
    box_of(o)->set_count(30);
    // Without a taker there are no difficulty rules to apply, and the box skips the scaling
    // altogether, including the lower limit of one.
    box_of(o)->on_use_begin(nullptr);
    EXPECT_EQ(box_of(o)->get_count(), 30u);
}

TEST_F(factory_fixture, fillingAndMergingMoveRoundsUpToTheBoxSize) {
    records.add(ammo_record({{"box_size", "60"}}), true);
    // With a size of 60 a box holding 50 has room for 10, so of 30 offered it takes 10 and leaves
    // 20. An empty one takes 60 of 100, and a full one takes nothing.
    const struct {
        uint32_t holding, counter, moved, left;
    } fills[] = {{50, 30, 10, 20}, {70, 30, 30, 0}, {0, 100, 60, 40}, {60, 5, 0, 5}};
    for (const auto& f : fills) {
        entity_ptr o = entity_ptr(create_entity(class_id::ammo));
        box_of(o)->set_count(f.holding);
        uint32_t counter = f.counter;
        // The counter is passed by reference and reduced by what was moved, and the same amount is
        // returned. Holding plus moved is the new count, so no round is lost or made on the way.
        EXPECT_EQ(box_of(o)->fill_from(counter), f.moved) << f.holding;
        EXPECT_EQ(counter, f.left) << f.holding;
        EXPECT_EQ(box_of(o)->get_count(), f.holding + f.moved);
    }
    entity_ptr a = entity_ptr(create_entity(class_id::ammo)), b = entity_ptr(create_entity(class_id::ammo));
    box_of(a)->set_count(50);
    box_of(b)->set_count(25);
    // Merging follows the same limit: 50 has room for 10, which come out of the 25 of the other
    // box and leave it with 15. The answer is true although the other box is not emptied.
    EXPECT_TRUE(box_of(a)->merge_from(box_of(b)));
    EXPECT_EQ(box_of(a)->get_count(), 60u);
    EXPECT_EQ(box_of(b)->get_count(), 15u);
}

TEST_F(factory_fixture, boxesCompareAndMergeOnlyWithTheirOwnClass) {
    records.add(ammo_record(), true);
    std::string other = ammo_record();
    // Puts a key into the header of a second record of the same type, so that two ammunition
    // classes exist side by side. Only the first line is exchanged; the values are the same.
    other.replace(0, std::string("record AMMO {").size(), "record AMMO key \"other_rounds\" {");
    records.add(other, true);
    entity_ptr a = entity_ptr(create_entity(class_id::ammo)), b = entity_ptr(create_entity(class_id::ammo));
    // The second argument picks the class by the CRC of its key. The length is given by hand and
    // must fit the text: "other_rounds" has 12 characters.
    entity_ptr c = entity_ptr(create_entity(class_id::ammo, crc32("other_rounds", 12)));
    ASSERT_TRUE(box_of(a) && box_of(b) && box_of(c));
    // A precondition of the test: if both boxes had ended up with the default record, the
    // comparisons below would be checking one class against itself.
    ASSERT_NE(box_of(c)->preset_key(), box_of(a)->preset_key());
    // The answer is 1 when this box holds no more than the other, equal counts included, and -1
    // when it holds more. The 0 is kept for boxes that cannot be compared.
    const struct {
        uint32_t mine, theirs;
        int answer;
    } cases[] = {{10, 10, 1}, {11, 10, -1}, {9, 10, 1}};
    for (const auto& k : cases) {
        box_of(a)->set_count(k.mine);
        box_of(b)->set_count(k.theirs);
        EXPECT_EQ(box_of(a)->compare(box_of(b)), k.answer) << k.mine << " " << k.theirs;
    }
    box_of(c)->set_count(10);
    EXPECT_EQ(box_of(a)->compare(box_of(c)), 0) << "another class";
    EXPECT_EQ(box_of(a)->compare(nullptr), 0);
    EXPECT_FALSE(box_of(a)->merge_from(box_of(c)));
    // The refused merge must leave the source box whole, so a caller may go on using it after a
    // false.
    EXPECT_EQ(box_of(c)->get_count(), 10u) << "nothing moves";
}

TEST_F(factory_fixture, moneyBoxesPayAndReceiveWithinTheirSize) {
    // The value 16 sets the money bit, and the size of 120 is the upper limit that the receiving
    // row runs into.
    records.add(ammo_record({{"flags0", "16"}, {"box_size", "120"}}), true);
    // A positive request is paid out of the box: 100 against 130 empties it and leaves 30 open. A
    // negative one pays in: of 50 the box takes 20, up to its size of 120, and -30 remains. The
    // answer is the amount in the box afterwards.
    const struct {
        uint32_t holding;
        int32_t request;
        uint32_t left;
        int32_t request_after;
        uint32_t answer;
    } cases[] = {
        {100, 30, 70, 0, 70}, {100, 130, 0, 30, 0}, {100, -50, 120, -30, 120}, {100, 0, 100, 0, 100}};
    for (const auto& c : cases) {
        entity_ptr o = entity_ptr(create_entity(class_id::ammo));
        ammo* b = box_of(o);
        ASSERT_TRUE(b->is_money());
        b->set_count(c.holding);
        int32_t request = c.request;
        // The request goes in by reference and comes back as the part that could not be served. A
        // caller with several money boxes can pass the same variable to one after the other until
        // it is 0.
        EXPECT_EQ(b->pay(request), c.answer) << c.request;
        EXPECT_EQ(b->get_count(), c.left) << c.request;
        EXPECT_EQ(request, c.request_after) << c.request;
        EXPECT_EQ(b->money_amount(), c.left);
    }
}

TEST_F(factory_fixture, onlyMoneyBoxesPay) {
    records.add(ammo_record(), true);
    entity_ptr o = entity_ptr(create_entity(class_id::ammo));
    box_of(o)->set_count(100);
    int32_t request = 30;
    // A box without the money bit answers 0 and touches neither the request nor its own count, so
    // here 0 does not mean that the box is empty.
    EXPECT_EQ(box_of(o)->pay(request), 0u);
    EXPECT_EQ(request, 30);
    EXPECT_EQ(box_of(o)->get_count(), 100u);
    EXPECT_EQ(box_of(o)->money_amount(), 0u);
}

} // namespace

namespace {

// Counts how often it was told of a use. The box holds a plain pointer to it, so a test has to
// clear the list before the listener goes out of scope.
struct counting_use_listener : use_listener {
    int heard = 0;
    void on_use(const weak_ref&) override { ++heard; }
};

// The hook below captures nothing and has no way to carry a pointer along, so it finds the vector
// through this variable. It is null when nobody is capturing.
std::vector<std::string>* g_debug_lines = nullptr;

struct debug_capture {
    std::vector<std::string> lines;
    // Sends the debug messages into lines for the life of the object. One capture at a time is
    // possible: a second one takes over the variable, and its end removes the hook for both.
    debug_capture() {
        g_debug_lines = &lines;
        debug_msg_set_hook([](const char* t) {
            if (g_debug_lines) g_debug_lines->push_back(t);
        });
    }
    ~debug_capture() {
        // The hook is taken out first and the variable cleared after it, both before the member
        // vector is destroyed.
        debug_msg_set_hook(nullptr);
        g_debug_lines = nullptr;
    }
};

TEST_F(factory_fixture, usingAnItemThatCannotBeTakenOnlyTellsItsListeners) {
    entity_ptr user = entity_ptr(create_entity(make_clsid("PLAYER")));
    ASSERT_NE(user, nullptr);
    // The listeners are told in either case. What the takeable flag decides is whether the use
    // goes on to be counted as one in used_by_count.
    const struct {
        uint8_t takeable;
        uint32_t used;
    } cases[] = {{0, 0}, {1, 1}};
    for (const auto& c : cases) {
        entity_ptr o = entity_ptr(create_entity(class_id::ammo));
        ammo* b = box_of(o);
        counting_use_listener l;
        b->use_listeners.push_back(&l);
        b->takeable = c.takeable;
        b->set_count(10);
        // Enough for both effects: start_use tells the listeners and, for a takeable item, counts
        // the user, without an update in between.
        b->start_use(user.get());
        EXPECT_EQ(l.heard, 1) << int(c.takeable);
        EXPECT_EQ(b->used_by_count, c.used) << int(c.takeable);
        // The listener is a local of the loop and is destroyed before the box, so its pointer is
        // removed here.
        b->use_listeners.clear();
    }
}

TEST_F(factory_fixture, usingAChildThatCannotBeTakenAsOneSaysSoAndStillUsesIt) {
    debug_capture debug;
    // Objects that change parent are held by counted references, as the entity manager holds them.
    ref_ptr<uobject> user(create_entity(make_clsid("PLAYER")));
    ref_ptr<uobject> holder(create_entity(make_clsid("O_ENTITY")));
    ref_ptr<uobject> o(create_entity(class_id::ammo));
    ammo* box = o ? uobject_cast<ammo>(o.get()) : nullptr;
    ASSERT_TRUE(user && holder && box);
    holder->name = str_shared("crate");
    o->name = str_shared("rounds");
    weak_ref to_holder;
    to_holder.set_object(holder.get());
    // The second argument is 0 and yet the child hangs on no bone, which the check of parent_bone
    // against 0xFFFF below confirms. The message is therefore about a plain child.
    o->set_parent(to_holder, 0);
    ASSERT_EQ(o->parent.get<uobject>(), holder.get());
    ASSERT_EQ(o->parent_bone, 0xFFFF);
    box->takeable = 1;
    box->start_use(user.get());
    // The message is a notice and does not stop the use: the count goes up as it does for a loose
    // item.
    EXPECT_EQ(box->used_by_count, 1u);
    ASSERT_EQ(debug.lines.size(), 1u);
    // Both names appear, the item first and then its parent, which is why the two objects were
    // named above.
    EXPECT_EQ(debug.lines[0], "!trying to use children object [rounds] of [crate]");
    // The link is undone by hand while both objects are still held, so neither has to clean it up
    // during its own destruction.
    o->set_parent(weak_ref(), 0);
}

} // namespace

namespace {

// The take question as a table: who asks, where the item hangs and what the item allows.
TEST_F(factory_fixture, theShellQueryAnswersWhoMayTakeTheItem) {
    ref_ptr<uobject> taker(create_entity(make_clsid("PLAYER")));
    ref_ptr<uobject> body(create_entity(make_clsid("NPC")));
    ASSERT_TRUE(taker && body);
    centity* creature = uobject_cast<centity>(body.get());
    ASSERT_NE(creature, nullptr);
    cphysics_shell shell;
    weak_ref to_body;
    to_body.set_object(body.get());
    // One row describes the scene and the expected answer. The flag with_taker puts the player in
    // as the one who asks; without it the body asks if the item hangs on it, and otherwise nobody
    // does.
    struct query_case {
        const char* what;
        bool on_body, with_taker, registered, takeable, forced, listener, child_ok;
        float body_health;
        bool body_shell;
        uint32_t answer;
    };
    // Each refusal differs from an accepted scene in few places, so the name says which condition
    // is at work. A loose item needs an asker, an id and the takeable flag, which forcing can
    // replace. One on a body also needs a dead holder with a shell and a class that allows taking
    // it as a child.
    const query_case cases[] = {
        {"nobody asks for a loose item", false, false, true, true, false, false, false, 0, false, 0},
        {"a loose takeable item", false, true, true, true, false, false, false, 0, false, 1},
        {"an unregistered item", false, true, false, true, false, false, false, 0, false, 0},
        {"a loose item not takeable", false, true, true, false, false, false, false, 0, false, 0},
        {"forced, it is taken anyway", false, true, true, false, true, false, false, 0, false, 1},
        {"a script listens to its use", false, true, true, true, false, true, false, 0, false, 0},
        {"on a body with its shell", true, true, true, true, false, false, true, 0, true, 1},
        {"on a body, not as a child", true, true, true, true, false, false, false, 0, true, 0},
        {"on a body without a shell", true, true, true, true, false, false, true, 0, false, 0},
        {"on a living creature", true, true, true, true, false, false, true, 100, true, 0},
        {"asked by its own holder", true, false, true, true, false, false, true, 0, true, 0},
    };
    for (const query_case& c : cases) {
        ref_ptr<uobject> o(create_entity(class_id::ammo));
        ammo* box = o ? uobject_cast<ammo>(o.get()) : nullptr;
        ASSERT_NE(box, nullptr);
        // A fresh section for each row, so that the child permission is the only thing in it that
        // varies. The box points at it, and the pointer is cleared before the row ends.
        inventory_item_section section;
        section.can_be_taken_as_child = c.child_ok ? 1 : 0;
        box->item_params = &section;
        // The id 0xFFFF marks an object that was not registered, and such an item is not offered
        // to anybody.
        box->id = c.registered ? 40 : 0xFFFF;
        box->takeable = c.takeable ? 1 : 0;
        counting_use_listener l;
        if (c.listener) box->use_listeners.push_back(&l);
        // A health of 0 makes the creature a dead body that may be searched. With 100 it is alive,
        // and the item on it is refused although the row is otherwise the accepted one.
        creature->health = c.body_health;
        creature->shell = c.body_shell ? &shell : nullptr;
        if (c.on_body) o->set_parent(to_body, 0);
        // Without the player and with the item on the body, the body itself asks. This is the last
        // row: a holder is not offered what it already holds.
        uobject* asking = c.with_taker ? taker.get() : (c.on_body ? body.get() : nullptr);
        // Starts at a value the query does not return here, so the check for 0 shows that the
        // query wrote to it.
        uint32_t result = 7;
        EXPECT_EQ(box->shell_query(asking, 3, result, c.forced, 0), c.answer) << c.what;
        EXPECT_EQ(result, 0u) << c.what;
        // The item is taken off the body before its reference ends, so the next row starts with a
        // body that carries nothing.
        if (c.on_body) o->set_parent(weak_ref(), 0);
        box->use_listeners.clear();
        box->item_params = nullptr;
    }
    // The shell is a local declared after the body and is destroyed first. The creature must not
    // be left pointing at it.
    creature->shell = nullptr;
}

} // namespace

namespace {

matrix translated(float x, float y, float z) {
    // The offset goes into the fourth row, which is where the tests read positions back from.
    matrix m = matrix::identity();
    m.m[3][0] = x, m.m[3][1] = y, m.m[3][2] = z;
    return m;
}

// A holder with a root bone and four locators (one per holder mode's name), and an item with its
// own grip locator.
struct holder_fixture {
    ref_ptr<skeleton> holder_sk{new skeleton};
    ref_ptr<skeleton> item_sk{new skeleton};
    holder_fixture() {
        // The root bone comes first, because the locators refer to it by its index, 0.
        holder_sk->add_bone(str_shared("root"), bone_none, matrix::identity());
        // The distances along x are all different, so the x of a result tells which locator was
        // used.
        const std::pair<const char*, float> locators[] = {
            {"hand", 1.0f}, {"back", 2.0f}, {"hip", 3.0f}, {"belt", 4.0f}};
        for (const auto& [name, x] : locators)
            holder_sk->add_locator(str_shared(name), 0, translated(x, 0, 0));
        item_sk->add_bone(str_shared("root"), bone_none, matrix::identity());
        // The grips are offset along y and the holder's locators along x. Both parts of a result
        // can therefore be read separately, one from each axis.
        item_sk->add_locator(str_shared("grip"), 0, translated(0, 0.5f, 0));
        item_sk->add_locator(str_shared("grip_active"), 0, translated(0, 0.25f, 0));
    }
};

TEST(holder_placement, eachModeTakesItsLocatorsAndAMissingOneKeepsTheMatrix) {
    holder_fixture f;
    skeleton_instance holder(f.holder_sk.get()), item(f.item_sk.get());
    inventory_item_section names;
    // Each name in the section is bound to a locator with a distance of its own. The active pair
    // is meant for mode 0 and the remaining names for the other modes.
    names.active_holder_attp = str_shared("hand");
    names.holder_attp = str_shared("back");
    names.holder_attp1 = str_shared("hip");
    names.holder_attp2 = str_shared("belt");
    names.active_item_attp = str_shared("grip_active");
    names.item_attp = str_shared("grip");
    const matrix world = translated(10, 0, 0);
    // The holder stands at x = 10. Mode 0 uses "hand" and the active grip: 10 + 1 = 11, and y is
    // -0.25 because the item is moved back by its own grip. Mode 1 uses "back" and mode 2 "hip"; 7
    // and 255 both end at "belt", 10 + 4 = 14.
    const struct {
        uint8_t mode;
        float x, y;
    } cases[] = {{0, 11, -0.25f}, {1, 12, -0.5f}, {2, 13, -0.5f}, {7, 14, -0.5f}, {255, 14, -0.5f}};
    for (const auto& c : cases) {
        const matrix m = inventory_item::holder_attach_xform(world, &holder, &item, c.mode, names);
        EXPECT_FLOAT_EQ(m.m[3][0], c.x) << int(c.mode);
        EXPECT_FLOAT_EQ(m.m[3][1], c.y) << int(c.mode);
    }
    // An item without its own locator sits at the holder's; a holder locator it lacks, or no
    // skeleton at all, keeps the holder's matrix.
    names.item_attp = str_shared("no_such_grip");
    // The missing grip costs the item its own offset and nothing more: y is 0 and x still has the
    // 2 of the holder's locator.
    EXPECT_FLOAT_EQ(inventory_item::holder_attach_xform(world, &holder, &item, 1, names).m[3][1], 0.0f);
    EXPECT_FLOAT_EQ(inventory_item::holder_attach_xform(world, &holder, &item, 1, names).m[3][0], 12.0f);
    names.holder_attp = str_shared("no_such_locator");
    // Without the holder's locator the x is the plain 10 of the holder. An unknown name, an empty
    // name and a missing skeleton all end the same way.
    EXPECT_FLOAT_EQ(inventory_item::holder_attach_xform(world, &holder, &item, 1, names).m[3][0], 10.0f);
    names.holder_attp = str_shared();
    EXPECT_FLOAT_EQ(inventory_item::holder_attach_xform(world, &holder, &item, 1, names).m[3][0], 10.0f);
    EXPECT_FLOAT_EQ(inventory_item::holder_attach_xform(world, nullptr, &item, 0, names).m[3][0], 10.0f);
}

TEST_F(factory_fixture, anItemOnABoneStaysAndOneWithoutFollowsItsHolder) {
    ref_ptr<uobject> holder(create_entity(make_clsid("O_ENTITY")));
    ref_ptr<uobject> o(create_entity(class_id::ammo));
    ammo* box = o ? uobject_cast<ammo>(o.get()) : nullptr;
    ASSERT_TRUE(holder && box);
    inventory_item_section names;
    // The section has no locator names, so the placement reduces to the holder's matrix, and the
    // numbers below are those of the holder itself.
    box->item_params = &names;
    holder->world = translated(5, 1, 2);
    weak_ref to_holder;
    to_holder.set_object(holder.get());
    o->set_parent(to_holder, 0);
    // The item is moved to the origin before each call. A position of 5 then proves that it was
    // placed, and one of 0 that it was left alone.
    o->world = translated(0, 0, 0);
    box->place_on_holder();
    EXPECT_FLOAT_EQ(o->world.m[3][0], 5.0f) << "without a bone it follows its holder";
    EXPECT_FLOAT_EQ(o->world.m[3][2], 2.0f);
    o->world = translated(0, 0, 0);
    // Any bone index but 0xFFFF makes the item stay where it is. The index is set directly here,
    // without a real bone behind it, since the placement asks only whether there is one.
    o->parent_bone = 3;
    box->place_on_holder();
    EXPECT_FLOAT_EQ(o->world.m[3][0], 0.0f) << "on a bone the bone places it";
    // The bone is reset before the parent is removed, so the item is detached in the state in
    // which it was attached.
    o->parent_bone = 0xFFFF;
    o->set_parent(weak_ref(), 0);
    box->item_params = nullptr;
}

} // namespace

namespace {

TEST_F(factory_fixture, theClassAnswersComeFromTheSlotBlock) {
    ref_ptr<uobject> a(create_entity(class_id::ammo)), b(create_entity(class_id::ammo));
    inventory_item* x = a ? uobject_cast<inventory_item>(a.get()) : nullptr;
    inventory_item* y = b ? uobject_cast<inventory_item>(b.get()) : nullptr;
    ASSERT_TRUE(x && y);
    // An item can be attached either by its flag or by having one of the two holder names; a
    // single one of the three is enough. The holster answer depends on its flag and does not make
    // the item attachable.
    const struct {
        uint8_t flags;
        const char *active_holder, *holder;
        bool attachable, holster;
    } cases[] = {{0, "", "", false, false},
                 {inventory_item_section::flag_holder_attachable, "", "", true, false},
                 {0, "hand", "", true, false},
                 {0, "", "back", true, false},
                 {inventory_item_section::flag_holster, "", "", false, true}};
    for (const auto& c : cases) {
        inventory_item_section s;
        s.flags = c.flags;
        s.active_holder_attp = str_shared(c.active_holder);
        s.holder_attp = str_shared(c.holder);
        // The section is a local of the loop body. The item points at it for the length of the
        // checks and is set back to null before it ends.
        x->item_params = &s;
        EXPECT_EQ(x->is_holder_attachable(), c.attachable) << int(c.flags) << c.active_holder << c.holder;
        EXPECT_EQ(x->is_holster_item(), c.holster) << int(c.flags);
        EXPECT_FLOAT_EQ(x->current_convergence(), 0.18214810f) << "an item that does not aim";
        x->item_params = nullptr;
    }
    // Two different sections share the name "ammo", so a match has to come from the names and not
    // from the address of the section.
    inventory_item_section ammo_class, same, other;
    ammo_class.hr_class = str_shared("ammo");
    same.hr_class = str_shared("ammo");
    other.hr_class = str_shared("weapon");
    x->item_params = &ammo_class;
    y->item_params = &same;
    EXPECT_TRUE(x->same_hr_class(y)) << "the same pooled name";
    y->item_params = &other;
    EXPECT_FALSE(x->same_hr_class(y));
    EXPECT_FALSE(x->same_hr_class(nullptr));
    // Both items would otherwise keep pointers to sections that end with this function, while the
    // items themselves are released after them.
    x->item_params = y->item_params = nullptr;
}

} // namespace

namespace {

// An inventory whose add-check refuses everything.
struct refusing_inventory : inventory {
    // Refuses without looking at the item, which opens the branch of the aim rule that falls back
    // on the class's default.
    bool add_check(const inventory_item*, uint32_t, uint8_t) const override { return false; }
};

TEST_F(factory_fixture, theHoldersAimRuleAsksTheCountTheFlagsAndTheInventory) {
    records.add(ammo_record(), true);
    entity_ptr o = entity_ptr(create_entity(class_id::ammo));
    ammo* b = box_of(o);
    ASSERT_TRUE(b && b->item_block);
    inventory_owner owner(nullptr);
    inventory* accepting = owner.get_inventory();
    refusing_inventory refusing;
    // The refusing inventory gets an owner on purpose. Without one it would be treated like the
    // ownerless inventory below, where the answer is true before the add-check counts.
    refusing.owner_part = &owner;
    inventory ownerless;
    constexpr uint8_t rule = inventory_item_section::flag_aim_rule;
    constexpr uint8_t fallback = inventory_item_section::flag_aim_default;
    // The rule is decided in steps. Without the rule flag or without rounds the answer is false;
    // without an inventory or its owner it is true. After that the add-check decides: accepted
    // gives the takeable flag, refused gives the class's default flag.
    const struct {
        const char* what;
        uint8_t flags;
        uint32_t count;
        inventory* holder;
        uint8_t takeable;
        bool expect;
    } cases[] = {
        {"no rule", 0, 5, nullptr, 1, false},
        {"nothing counted", rule, 0, nullptr, 1, false},
        {"no inventory", rule, 5, nullptr, 0, true},
        {"an inventory without an owner", rule, 5, &ownerless, 0, true},
        {"accepted and takeable", rule, 5, accepting, 1, true},
        {"accepted, not takeable", rule, 5, accepting, 0, false},
        {"refused: the class's default", rule, 5, &refusing, 1, false},
        {"refused with the default set", uint8_t(rule | fallback), 5, &refusing, 0, true},
    };
    for (const auto& c : cases) {
        // The flags are changed in the block that the box reads its class from, not in the box.
        // They are put back to 0, as the record wrote them, after the last row.
        b->item_block->item.flags = c.flags;
        b->set_count(c.count);
        b->holder = c.holder;
        b->takeable = c.takeable;
        EXPECT_EQ(b->holder_aim_rule(), c.expect) << c.what;
    }
    // The inventories are declared after the box and are destroyed before it, so the box must let
    // go of the last one here.
    b->holder = nullptr;
    b->item_block->item.flags = 0;
}

TEST_F(factory_fixture, aQuickUseTakesOneOfWhatIsLeftAndAnInventoryCountsOnlyWhatIsThere) {
    records.add(ammo_record(), true);
    entity_ptr o = entity_ptr(create_entity(class_id::ammo));
    ammo* b = box_of(o);
    ASSERT_NE(b, nullptr);
    inventory_owner owner(nullptr);
    b->set_count(2);
    // Both conditions are needed: here the count is 2 and the inventory is missing, and at the end
    // of the test it is the other way round.
    EXPECT_FALSE(b->in_inventory_with_count()) << "in no inventory";
    b->holder = owner.get_inventory();
    EXPECT_TRUE(b->in_inventory_with_count());
    // Two calls use up the two rounds. The third answers false and the count stays at 0; it does
    // not wrap below it.
    EXPECT_TRUE(b->consume_one());
    EXPECT_TRUE(b->consume_one());
    EXPECT_EQ(b->get_count(), 0u);
    EXPECT_FALSE(b->consume_one()) << "none left";
    EXPECT_EQ(b->get_count(), 0u);
    EXPECT_FALSE(b->in_inventory_with_count());
    b->holder = nullptr;
}

TEST_F(factory_fixture, theDifficultyFactorIsTheTakersLootUnlessTheItemIgnoresDifficulty) {
    records.add(ammo_record(), true);
    entity_ptr player = entity_ptr(create_entity(make_clsid("PLAYER")));
    cplayer* p = uobject_cast<cplayer>(player.get());
    ASSERT_NE(p, nullptr);
    player_class_params params;
    u_vector<balance_set> sets;
    balance_set rules;
    // The loot and the bullets are both 64, which is one half, and the money loot is 32, a
    // quarter. A box or weapon that took the money rule by mistake would show 0.25.
    rules.loot = 64;
    rules.loot_money = 32;
    rules.bullets = 64;
    for (int d = 0; d < 4; ++d)
        sets.push_back(rules);
    params.active_balance_sets = &sets;
    p->player_params = &params;
    entity_ptr box = entity_ptr(create_entity(class_id::ammo));
    entity_ptr gun = entity_ptr(create_entity(make_clsid("WEAPON_AK_74")));
    weapon* w = uobject_cast<weapon>(gun.get());
    ASSERT_TRUE(box_of(box) && w);
    // An impossible factor, so that a call which does not set the variable can be recognised.
    float f = -1.0f;
    EXPECT_FALSE(box_of(box)->difficulty_factor(nullptr, f));
    EXPECT_EQ(f, -1.0f) << "no taker, no factor";
    EXPECT_TRUE(box_of(box)->difficulty_factor(p, f));
    EXPECT_FLOAT_EQ(f, 0.5f);
    // The weapon stands in as a taker that has no difficulty rules. This is not a failure: the
    // answer is true with a neutral factor of 1, unlike the missing taker, which gives false.
    EXPECT_TRUE(box_of(box)->difficulty_factor(gun.get(), f));
    EXPECT_FLOAT_EQ(f, 1.0f) << "a taker without rules";
    const struct {
        bool ignore;
        float factor, fill;
    } weapons[] = {{false, 0.5f, 0.5f}, {true, 1.0f, 1.0f}};
    for (const auto& c : weapons) {
        // The weapon's own switch turns both answers to 1. Without it the factor and the fill come
        // out as 64 / 128 = 0.5 for the same player.
        w->ignore_difficulty = c.ignore;
        EXPECT_TRUE(w->difficulty_factor(p, f));
        EXPECT_FLOAT_EQ(f, c.factor) << c.ignore;
        EXPECT_FLOAT_EQ(w->taken_fill_fraction(p), c.fill) << c.ignore;
    }
    w->ignore_difficulty = false;
    EXPECT_FLOAT_EQ(w->taken_fill_fraction(nullptr), 1.0f) << "no holder's rules";
    // The player outlives the parameters and sets declared after it, so it is separated from them
    // before they go.
    p->player_params = nullptr;
}

// Objects a test attaches are counted: the parent link holds one of their references.
ammo* as_box(const ref_ptr<uobject>& o) {
    // Accepts an empty reference and answers null for it, so that a failed creation ends in a
    // check and not in a crash.
    return o ? uobject_cast<ammo>(o.get()) : nullptr;
}

struct recording_count_listener : player_count_listener {
    // Keeps the counts in the order in which they were told, so a test can check the sequence and
    // also that nothing else was heard.
    void on_count(uint32_t n) override { counts.push_back(n); }
    std::vector<uint32_t> counts;
};

// A level whose player carries what a test attaches; the attached objects go back at the end.
struct carried_boxes {
    // The level is too large for a test's stack; it lives on the game heap, as the game makes it.
    igame_level* owned_level = game_new<igame_level>(16);
    // Refers to the object made by the member above, and so has to stay declared after it: members
    // are initialised in the order of their declaration.
    igame_level& level = *owned_level;
    ref_ptr<uobject> player;
    cplayer* p = nullptr;
    igame_level* saved = nullptr;
    carried_boxes() {
        player = ref_ptr<uobject>(create_entity(make_clsid("PLAYER")));
        p = uobject_cast<cplayer>(player.get());
        // The former level is remembered before the global is changed. The player is already
        // created by then and is set on the level only if the cast succeeded.
        saved = g_level;
        g_level = &level;
        if (p) level.set_player(p);
    }
    ~carried_boxes() {
        // Takes off the first child until the list is empty. Each set_parent with an empty
        // reference shortens the list, which is what ends the loop; a child that is already gone
        // cannot be detached, and the break keeps the loop from running on it for ever.
        if (p)
            while (!p->children.empty()) {
                uobject* c = p->children[0].get<uobject>();
                if (!c) break;
                c->set_parent(weak_ref(), 0);
            }
        // The level gives up the player first, then the global goes back, and the level is deleted
        // last. The player's reference is a member and is released after this body, when the level
        // no longer knows it.
        level.set_player(nullptr);
        g_level = saved;
        delete owned_level;
    }
    // Makes the object a child of the player, the same way as a pickup ends. The effects that
    // follow from it, such as merging, happen inside set_parent.
    void carry(uobject* o) {
        weak_ref to;
        to.set_object(p);
        o->set_parent(to, 0);
    }
};

TEST_F(factory_fixture, kindFiveBoxesThePlayerCarriesTellItsCountListeners) {
    records.add(ammo_record({{"type", "5"}}), true);
    std::string other = ammo_record({{"type", "1"}});
    other.replace(0, std::string("record AMMO {").size(), "record AMMO key \"other_rounds\" {");
    records.add(other, true);
    ref_ptr<uobject> loose(create_entity(class_id::ammo));
    ref_ptr<uobject> carried(create_entity(class_id::ammo));
    ref_ptr<uobject> plain(create_entity(class_id::ammo, crc32("other_rounds", 12)));
    // Declared after the boxes, so it is destroyed before them and detaches them while their
    // references still hold.
    carried_boxes at;
    ASSERT_NE(at.p, nullptr);
    recording_count_listener heard;
    at.p->count_listeners.push_back(&heard);
    ASSERT_TRUE(as_box(loose) && as_box(carried) && as_box(plain));
    // This box is of the right kind but has no carrier, and the listener must hear nothing of it.
    as_box(loose)->set_count(3);
    EXPECT_TRUE(heard.counts.empty()) << "a box nobody carries";
    at.carry(carried.get());
    at.carry(plain.get());
    // Attaching told the listener nothing; the 7 is the first entry. The 0 is told too, so a
    // listener learns when the box is empty. The plain box has type 1 and is passed over.
    as_box(carried)->set_count(7);
    as_box(carried)->set_count(0);
    as_box(plain)->set_count(9);
    EXPECT_EQ(heard.counts, (std::vector<uint32_t>{7, 0})) << "only the kind-5 box the player carries";
    // The listener is destroyed before the player, who holds a plain pointer to it.
    at.p->count_listeners.clear();
}

TEST_F(factory_fixture, aBoxThePlayerTakesBesideOneOfItsKeyMergesIntoIt) {
    // The two kinds of box have keys of their own, "my_rounds" and "other_rounds", and the CRC of
    // the key selects the class when a box is created. The size of 60 leaves enough room for 20 +
    // 15.
    std::string mine = ammo_record({{"box_size", "60"}});
    mine.replace(0, std::string("record AMMO {").size(), "record AMMO key \"my_rounds\" {");
    records.add(mine, true);
    std::string other = ammo_record();
    other.replace(0, std::string("record AMMO {").size(), "record AMMO key \"other_rounds\" {");
    records.add(other, true);
    carried_boxes at;
    ASSERT_NE(at.p, nullptr);
    ref_ptr<uobject> first(create_entity(class_id::ammo, crc32("my_rounds", 9)));
    ref_ptr<uobject> second(create_entity(class_id::ammo, crc32("my_rounds", 9)));
    ref_ptr<uobject> foreign(create_entity(class_id::ammo, crc32("other_rounds", 12)));
    ASSERT_TRUE(as_box(first) && as_box(second) && as_box(foreign));
    as_box(first)->set_count(20);
    as_box(second)->set_count(15);
    as_box(foreign)->set_count(4);
    // The first box finds nothing to join and stays what it is. It becomes the target for the
    // boxes taken after it.
    at.carry(first.get());
    EXPECT_FALSE(as_box(first)->merged) << "nothing of its key to go into";
    at.carry(foreign.get());
    EXPECT_FALSE(as_box(foreign)->merged) << "another key";
    EXPECT_EQ(as_box(foreign)->get_count(), 4u);
    // Carrying alone is enough to set off the merge; the test makes no call for it. All 15 rounds
    // fit, and the second box is marked as merged.
    at.carry(second.get());
    EXPECT_TRUE(as_box(second)->merged);
    EXPECT_EQ(as_box(first)->get_count(), 35u) << "the taken box's rounds join the carried one";
}

TEST_F(factory_fixture, aBoxIsTakenByAnInventoryThatAcceptsItAndFillsFromAHeap) {
    records.add(ammo_record({{"box_size", "60"}}), true);
    carried_boxes at;
    ASSERT_NE(at.p, nullptr);
    ref_ptr<uobject> carried(create_entity(class_id::ammo));
    ref_ptr<uobject> offered(create_entity(class_id::ammo));
    // A heap serves twice here: as a taker that has no inventory, and as the source of rounds.
    ref_ptr<uobject> pile(create_entity(make_clsid("HEAP")));
    heap* h = pile ? uobject_cast<heap>(pile.get()) : nullptr;
    ASSERT_TRUE(as_box(carried) && as_box(offered) && h);
    EXPECT_FALSE(as_box(offered)->can_be_taken_by(nullptr));
    EXPECT_FALSE(as_box(offered)->can_be_taken_by(pile.get())) << "no inventory";
    EXPECT_TRUE(as_box(offered)->can_be_taken_by(at.p));
    h->set_ammo_loaded(25);
    // The offered box says which key is wanted, but the rounds go to a carried box of that key.
    // While there is none, nothing moves and the heap keeps its 25.
    EXPECT_EQ(as_box(offered)->take_heap_ammo(h, at.p), 0u) << "no box of the key carried";
    EXPECT_EQ(h->ammo_loaded, 25u);
    as_box(carried)->set_count(50);
    at.carry(carried.get());
    // The carried box has room for 60 - 50 = 10, so 10 of the 25 rounds move and 15 stay. The
    // return value is the number moved.
    EXPECT_EQ(as_box(offered)->take_heap_ammo(h, at.p), 10u);
    EXPECT_EQ(as_box(carried)->get_count(), 60u) << "up to the box size";
    EXPECT_EQ(h->ammo_loaded, 15u) << "the heap keeps the rest";
}

// A level activation is kept by the auto-delivery heap alone; every other value of the heap's keys
// comes back as written, whatever the kind (the yard's load reads them after the item's).
TEST_F(factory_fixture, aHeapsConfigurationComesBackWholeAndOnlyKindTwoActivatesOnTheLevel) {
    // Kinds 0, 1 and 7 stand beside kind 2 to show that the written activation is dropped for
    // them. Kind 7 also comes back unchanged, so the number is not cut to a known range.
    for (const uint8_t kind : {uint8_t(0), uint8_t(1), uint8_t(2), uint8_t(7)}) {
        ref_ptr<uobject> source(create_entity(make_clsid("HEAP")));
        ref_ptr<uobject> copy(create_entity(make_clsid("HEAP")));
        heap* a = source ? uobject_cast<heap>(source.get()) : nullptr;
        heap* b = copy ? uobject_cast<heap>(copy.get()) : nullptr;
        ASSERT_TRUE(a && b);
        a->count = 3;
        // The eleven amounts get the numbers 10 to 20. As no two are equal, two keys exchanged
        // between the writer and the reader would be noticed.
        uint32_t n = 10;
        for (uint32_t* f : {&a->ammo_loaded, &a->dynamite, &a->sdynamite, &a->fdynamite, &a->ldynamite,
                            &a->medkit, &a->filter, &a->knife, &a->arrow, &a->claymore, &a->c4})
            *f = n++;
        a->heap_type = kind;
        a->auto_delivery_timer = 700;
        a->active_on_level = true;
        a->money_stor = 500;
        a->killer_idx = 2;
        a->victim_idx = 1;
        a->money_prop_id = 9;
        a->resp_prop_id = 4;
        a->sphere = vec4f{0.5f, 1.0f, -0.5f, 2.5f};
        // The copy is reused for both forms. The plain form has no names to check, so there the
        // order of the values alone has to agree.
        for (const bool keyed : {false, true}) {
            const storage_ref st = written([&](archive_stream& w) { a->save_heap_keys(w); }, keyed);
            ASSERT_TRUE(b->load_heap_keys(*reader_of(st))) << int(kind);
            EXPECT_EQ(b->count, 3u);
            // The counter starts over and walks the fields of the copy in the same order as they
            // were filled above. A field added to one list has to be added at the same place in
            // the other.
            n = 10;
            for (const uint32_t* f :
                 {&b->ammo_loaded, &b->dynamite, &b->sdynamite, &b->fdynamite, &b->ldynamite, &b->medkit,
                  &b->filter, &b->knife, &b->arrow, &b->claymore, &b->c4})
                EXPECT_EQ(*f, n++) << int(kind);
            EXPECT_EQ(b->heap_type, kind);
            EXPECT_EQ(b->auto_delivery_timer, 700u);
            // The source has the flag set for each kind, and yet the copy has it for kind 2 alone.
            EXPECT_EQ(b->active_on_level, kind == 2) << int(kind);
            EXPECT_EQ(b->money_stor, 500u);
            EXPECT_EQ(b->killer_idx, 2u);
            EXPECT_EQ(b->victim_idx, 1u);
            EXPECT_EQ(b->money_prop_id, 9u);
            EXPECT_EQ(b->resp_prop_id, 4u);
            EXPECT_FLOAT_EQ(b->sphere.w, 2.5f);
            EXPECT_FLOAT_EQ(b->sphere.y, 1.0f);
        }
        // A record cut before the sphere fails its load.
        const storage_ref st = written([&](archive_stream& w) { a->save_heap_keys(w); }, false);
        // Leaves off the last four bytes, the size of one float. The plain form is used, where
        // nothing but the values themselves takes up space at the end.
        ref_ptr<archive_stream> cut = archive_reader_create({}, st->bytes(), st->content_length() - 4);
        EXPECT_FALSE(b->load_heap_keys(*cut));
    }
}

// A heap's whole configuration, the item's and the entity's before the heap's own keys, comes back
// at the level version the game reads it with. The entity's part of a record before version 4 has
// no skeleton source and bone count: read as such, a record of today would shift by those two.
TEST_F(factory_fixture, aBareHeapsWholeConfigurationComesBackAtTheLevelsVersion) {
    ref_ptr<uobject> source(create_entity(make_clsid("HEAP")));
    ref_ptr<uobject> copy(create_entity(make_clsid("HEAP")));
    heap* a = source ? uobject_cast<heap>(source.get()) : nullptr;
    heap* b = copy ? uobject_cast<heap>(copy.get()) : nullptr;
    ASSERT_TRUE(a && b);
    // The fields chosen are spread over the heap's keys, and those lie behind the item's and the
    // entity's parts. If one of these parts were read too long or too short, these numbers would
    // come out wrong.
    a->count = 2;
    a->filter = 120;
    a->c4 = 1;
    a->heap_type = 2;
    a->auto_delivery_timer = 1000;
    a->active_on_level = true;
    a->sphere = vec4f{0.0f, 0.9f, 0.0f, 1.5f};
    for (const bool keyed : {false, true}) {
        const storage_ref st = written([&](archive_stream& w) { a->save_config(w); }, keyed);
        // The second argument is the level version, and 30 is past the version 4 from which the
        // entity's part holds its two further values. The writer takes no version and writes them
        // in every case.
        ASSERT_TRUE(b->load_config(*reader_of(st), 30)) << keyed;
        EXPECT_EQ(b->count, 2u) << keyed;
        EXPECT_EQ(b->filter, 120u) << keyed;
        EXPECT_EQ(b->c4, 1u) << keyed;
        EXPECT_EQ(b->heap_type, 2u) << keyed;
        EXPECT_EQ(b->auto_delivery_timer, 1000u) << keyed;
        EXPECT_TRUE(b->active_on_level) << keyed;
        EXPECT_FLOAT_EQ(b->sphere.w, 1.5f) << keyed;
        // Follows from two of the loaded values together, the kind 2 and the activation on the
        // level.
        EXPECT_TRUE(b->sphere_on()) << "a delivery heap switched on by its level";
    }
}

TEST_F(factory_fixture, aHeapClampsATakeToItsOwnCounts) {
    ref_ptr<uobject> pile(create_entity(make_clsid("HEAP")));
    heap* h = pile ? uobject_cast<heap>(pile.get()) : nullptr;
    ASSERT_NE(h, nullptr);
    h->knife = 2;
    h->filter = 120;
    h->dynamite = 1;
    h->arrow = 5;
    h->c4 = 0;
    // Ten amounts, of which the heap holds four kinds: 2 knives, 120 filters, 1 dynamite and 5
    // arrows. The request asks for 3, 60, 4 and 5 of them.
    heap_amounts ask{3, 60, 4, 1, 0, 2, 5, 1, 1, 7};
    h->heap_clamp_request(ask);
    // Each amount becomes the smaller of what was asked and what is there: 3 knives become 2, 4
    // dynamite become 1, 60 filters and 5 arrows stay. What the heap does not have becomes 0, and
    // the last 7 with it.
    EXPECT_EQ(ask, (heap_amounts{2, 60, 1, 0, 0, 0, 5, 0, 0, 0}));
}

TEST_F(factory_fixture, aHeapIsReadyInAPlayersHandsWithACountOnceItsTimerHasPassed) {
    ref_ptr<uobject> pile(create_entity(make_clsid("HEAP")));
    ref_ptr<uobject> player(create_entity(make_clsid("PLAYER")));
    ref_ptr<uobject> npc(create_entity(make_clsid("NPC")));
    heap* h = pile ? uobject_cast<heap>(pile.get()) : nullptr;
    ASSERT_TRUE(h && player && npc);
    const uint32_t saved = g_engine.timer.game_ms;
    g_engine.timer.game_ms = 5000;
    h->count = 1;
    EXPECT_FALSE(h->is_available()) << "nobody holds it";
    // Being held is not enough: the parent has to be a player, and the same heap with the same
    // count is refused on an NPC. It is detached again before it goes to the player.
    pile->attach_to(npc.get(), 0xFFFF, matrix_43T(), false, false, false);
    EXPECT_FALSE(h->is_available()) << "a character that is no player";
    pile->set_parent(weak_ref(), 0);
    pile->attach_to(player.get(), 0xFFFF, matrix_43T(), false, false, false);
    // The clock stands at 5000. A timer equal to it has passed, one millisecond more has not, and
    // a count of 0 is refused whatever the timer says.
    const struct {
        uint32_t count, take_timer;
        bool ready;
    } cases[] = {{1, 0, true}, {1, 5000, true}, {1, 5001, false}, {0, 0, false}, {3, 4000, true}};
    for (const auto& c : cases) {
        h->count = c.count;
        h->take_timer = c.take_timer;
        EXPECT_EQ(h->is_available(), c.ready) << c.count << " at " << c.take_timer;
    }
    // The heap leaves the player before the references end, and the clock that other tests share
    // gets its former value back.
    pile->set_parent(weak_ref(), 0);
    g_engine.timer.game_ms = saved;
}

// Each amount keeps the bits of its field: what fits comes back, more is cut to the width.
TEST(heap_take_record, packsTheTenAmountsIntoTheirFields) {
    // The first row has the highest value of each field: 7 for 3 bits, 1023 for 10 and 31 for 5.
    // In the third row they overflow and the low bits remain: 8 & 7 = 0, 1024 & 1023 = 0, 33 & 31
    // = 1, 14 & 7 = 6. A value that is too large is cut and not held at the maximum.
    const struct {
        heap_amounts sent, received;
    } cases[] = {
        {{7, 1023, 7, 7, 7, 31, 31, 7, 7, 7}, {7, 1023, 7, 7, 7, 31, 31, 7, 7, 7}},
        {{1, 2, 3, 4, 5, 6, 7, 1, 2, 3}, {1, 2, 3, 4, 5, 6, 7, 1, 2, 3}},
        {{8, 1024, 9, 10, 11, 32, 33, 12, 13, 14}, {0, 0, 1, 2, 3, 0, 1, 4, 5, 6}},
        {{0, 60, 0, 0, 0, 0, 0, 0, 0, 0}, {0, 60, 0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        heap_take_event e;
        e.taker = 0x1234;
        e.heap = 0xFFFE;
        e.amounts = c.sent;
        uint8_t bytes[heap_take_event::size];
        e.pack(bytes);
        // A second event receives the bytes, so that what is compared has gone through the packed
        // form. The two ids are 16 bits wide and keep their value beside amounts that overflow.
        heap_take_event back;
        ASSERT_TRUE(back.unpack(bytes, sizeof bytes));
        EXPECT_EQ(back.taker, 0x1234u);
        EXPECT_EQ(back.heap, 0xFFFEu);
        EXPECT_EQ(back.amounts, c.received) << c.sent.filter << " " << c.sent.knife;
    }
    uint8_t bytes[heap_take_event::size] = {1, 0, 2, 0, 60, 0, 0, 0, 0, 0};
    heap_take_event short_one;
    // The size is checked before a byte is read, and so is the pointer. In both cases the event
    // keeps its defaults, where 0xFFFF means no taker.
    EXPECT_FALSE(short_one.unpack(bytes, heap_take_event::size - 1));
    EXPECT_FALSE(short_one.unpack(nullptr, heap_take_event::size));
    EXPECT_EQ(short_one.taker, 0xFFFFu) << "a short record leaves the event as it was";
    EXPECT_EQ(short_one.amounts, heap_amounts{});
}

// ---- the map's task texts -------------------------------------------------------------------------

std::vector<std::string> keys_of(const player_map& m) {
    // Lists the keys in the order the map holds them, so a single comparison covers the content,
    // the order and duplicates.
    std::vector<std::string> out;
    for (const player_map::map_text& t : m.texts)
        out.push_back(t.key.c_str());
    return out;
}

TEST_F(factory_fixture, theMapsTextsStaySortedThroughAddsAndRemovesAndComeBackFromTheSave) {
    entity_ptr a = entity_ptr(create_entity(class_id::player_map));
    auto* m = uobject_cast<player_map>(a.get());
    ASSERT_NE(m, nullptr);
    // The same key may be added twice; "c" is there with the orders 30 and 5. "b2" has the order
    // of "b" and comes later, so it must end up behind it.
    const struct {
        const char* key;
        uint8_t order;
    } adds[] = {{"b", 20}, {"head", 1}, {"c", 30}, {"a", 10}, {"b2", 20}, {"c", 5}};
    for (const auto& k : adds)
        m->add_text(str_shared(k.key), k.order == 1 ? 1 : 2, k.order);
    EXPECT_EQ(keys_of(*m), (std::vector<std::string>{"head", "c", "a", "b", "b2", "c"}))
        << "sorted, a later text after the ones of its order";
    // Adding has touched the flag, so it is cleared here to show that the removal sets it by
    // itself.
    m->texts_changed = false;
    // Both texts of "c" go, and what follows them closes up in order.
    m->remove_text(str_shared("c"));
    EXPECT_EQ(keys_of(*m), (std::vector<std::string>{"head", "a", "b", "b2"}));
    EXPECT_TRUE(m->texts_changed);
    // A key that is not there is no error and leaves the four texts as they are.
    m->remove_text(str_shared("missing"));
    EXPECT_EQ(m->texts.size(), 4u);
    for (uint32_t i = 1; i < m->texts.size(); ++i)
        EXPECT_LE(m->texts[i - 1].order, m->texts[i].order);

    m->remove_text(str_shared("b2"));
    // The changed flag is saved with the texts, and both of its values have to come back. A load
    // must not set it just because it fills the list.
    for (bool changed : {true, false}) {
        m->texts_changed = changed;
        storage_ref st = written([&](archive_stream& w) { m->save_state(w); }, true);
        entity_ptr b = entity_ptr(create_entity(class_id::player_map));
        auto* to = uobject_cast<player_map>(b.get());
        // The loaded list replaces what the map held. With the order 0 this text would stand first
        // if it were still there.
        to->add_text(str_shared("stale"), 2, 0);
        ref_ptr<archive_stream> r = reader_of(st);
        ASSERT_TRUE(to->load_state(*r, 1));
        EXPECT_EQ(r->bytes_left(0), 0u);
        EXPECT_EQ(keys_of(*to), (std::vector<std::string>{"head", "a", "b"}));
        EXPECT_EQ(to->texts[0].type, 1u);
        EXPECT_EQ(to->texts[2].order, 20u);
        EXPECT_EQ(to->texts_changed, changed);
    }
    // A count past the bytes left is refused before anything is read.
    storage_ref st = written(
        [&](archive_stream& w) {
            // The qualified call writes the item's part alone, which stands before the map's own
            // values. The map's values follow by hand, so that a count can be written with no
            // texts behind it.
            m->inventory_item::save_state(w);
            bool changed = true;
            uint32_t count = 1000000;
            io(w, "_map_texts_changed", changed);
            io(w, "_map_texts", count);
        },
        true);
    entity_ptr c = entity_ptr(create_entity(class_id::player_map));
    ref_ptr<archive_stream> r = reader_of(st);
    // A million texts cannot be in the few bytes that are left. The load answers false and the
    // list stays empty, without making room for the announced number.
    EXPECT_FALSE(uobject_cast<player_map>(c.get())->load_state(*r, 1));
    EXPECT_TRUE(uobject_cast<player_map>(c.get())->texts.empty());
}

// ---- the map's poses --------------------------------------------------------------------------------

// A map with a record naming a motion for every state; held by no one, so no motion can play in
// first person and each step ends at once.
struct map_with_keys {
    // The members stand further down but are initialised before this body runs, so the entity and
    // the keys already exist. The states from 7 up are the ones between the poses and get a motion
    // each; the poses 1 to 4 get an idle motion.
    map_with_keys() {
        for (uint32_t st = 7; st < player_map_section::states; ++st)
            keys.own.state_anim[st] = str_shared(("move" + std::to_string(st)).c_str());
        for (int pose = 0; pose < 4; ++pose)
            keys.own.idle[pose] = str_shared(("idle" + std::to_string(pose)).c_str());
        keys.own.present = true;
        m = uobject_cast<player_map>(entity.get());
        // The map points at the keys in this object and does not copy them here, so this object
        // has to stay in place while the map is used.
        if (m) m->item_block = &keys;
    }
    // Into the state by the shortest way from hidden: drawn, then the toggles' requests.
    void rest_in(uint8_t st) {
        // Opens the map, which brings it to pose 1, and then sends the requests listed for the
        // state. Pose 2 needs column 1, pose 3 column 3, pose 4 both, and pose 5 column 1 followed
        // by 5. A 0 means no request. The state has to lie within the table, 0 to 5, and m must
        // not be null.
        m->open_map();
        static constexpr uint8_t way[6][2] = {{0, 0}, {0, 0}, {1, 0}, {3, 0}, {1, 3}, {1, 5}};
        for (uint8_t c : way[st])
            if (c) m->request(c);
    }
    entity_ptr entity = entity_ptr(create_entity(class_id::player_map));
    player_map_params keys;
    player_map* m = nullptr;
};

TEST_F(factory_fixture, theMapsRequestsMoveItThroughItsPosesOneARun) {
    // From each pose, each request: the state the map rests in after it (the same state when
    // the table has no entry, the request only cleared).
    const struct {
        // The poses follow two switches: 1 has neither, 2 has A, 3 has B, 4 has both, and 5 is the
        // flame pose, reached from 2 and 4 where A is on. Pose 0 is hidden. Pose 1 with the flame
        // request stays at 1, as there is no lighter to show.
        uint8_t from, column, to;
    } cases[] = {
        {1, player_map::request_a_on, 2},  {1, player_map::request_a_off, 1},
        {1, player_map::request_b_on, 3},  {1, player_map::request_flame, 1},
        {2, player_map::request_a_off, 1}, {2, player_map::request_b_on, 4},
        {2, player_map::request_flame, 5}, {3, player_map::request_a_on, 4},
        {3, player_map::request_b_off, 1}, {4, player_map::request_a_off, 3},
        {4, player_map::request_b_off, 2}, {4, player_map::request_flame, 5},
        {5, player_map::request_a_off, 2}, {5, player_map::request_b_off, 4},
        {5, player_map::request_draw, 5},  {5, player_map::request_close, 0},
        {1, player_map::request_draw, 0},  {4, player_map::request_draw, 0},
    };
    for (const auto& c : cases) {
        map_with_keys k;
        ASSERT_NE(k.m, nullptr);
        k.rest_in(c.from);
        ASSERT_EQ(k.m->fsm.state, c.from);
        // The request runs through to its resting pose within this call, because the map is held
        // by no one and a step between poses has no motion to wait for.
        k.m->request(c.column);
        EXPECT_EQ(k.m->fsm.state, c.to) << "from " << int(c.from) << " by column " << int(c.column);
        // A request without an entry in the table is cleared as well. If it stayed, it would be
        // served later, from a pose in which the player no longer expects it.
        EXPECT_EQ(k.m->requests[c.column], 0u) << "served or cleared";
        EXPECT_EQ(k.m->pending, player_map::no_pending) << "nothing left to run";
        // The HUD's map mode holds in the poses with the page turned, and not after the ones
        // leaving them (the flame pose keeps what it had).
        if (c.to == 3 || c.to == 4) {
            EXPECT_TRUE(k.m->map_mode) << int(c.to);
        } else if (c.to == 1 || c.to == 0) {
            EXPECT_FALSE(k.m->map_mode) << int(c.from) << " -> " << int(c.to);
        }
    }
    // Two requests at once: the lower column first, the other at the next run.
    map_with_keys k;
    k.rest_in(1);
    // Both are set directly, because request() would run the first one at once. The order of the
    // assignments has no influence on which is served first.
    k.m->requests[player_map::request_b_on] = k.m->requests[player_map::request_a_on] = 1;
    // One run serves one request: A takes the map from 1 to 2 and B waits with its mark still set.
    // The next run starts from 2 and takes it to 4.
    k.m->process_requests();
    EXPECT_EQ(k.m->fsm.state, 2u);
    EXPECT_EQ(k.m->requests[player_map::request_b_on], 1u);
    k.m->process_requests();
    EXPECT_EQ(k.m->fsm.state, 4u);
    EXPECT_FALSE(k.m->lighter_lit) << "A with B is no lighter of its own";
    EXPECT_EQ(k.m->map_flag, 1u) << "B alone at the second run";
}

TEST_F(factory_fixture, theMapsToggleInputsNeedAPressAndTheSwapExchangesThem) {
    // The flags give the kind of input: 1 is a press and 2 a release. Under the swap the first
    // input acts on B, so the map goes to 3, and the second acts on A and takes it to 2. Input 31
    // belongs to neither.
    const struct {
        uint32_t action, flags;
        bool swap;
        uint8_t to;
        bool a, b;
    } cases[] = {
        {player_map::input_toggle_a, 2, false, 1, false, false}, // a release turns nothing
        {player_map::input_toggle_a, 1, false, 2, true, false},
        {player_map::input_toggle_b, 1, false, 3, false, true},
        {player_map::input_toggle_a, 1, true, 3, false, true}, // the swap: 29 acts as 30
        {player_map::input_toggle_b, 1, true, 2, true, false},
        {31, 1, false, 1, false, false},
    };
    for (const auto& c : cases) {
        map_with_keys k;
        k.rest_in(1);
        k.m->swap_inputs = c.swap;
        // The answer is false even when the toggle has worked, so the holder still gets the input
        // for its own use.
        EXPECT_FALSE(k.m->fsm.on_input(c.action, c.flags, 0)) << "never taken from the holder";
        EXPECT_EQ(k.m->fsm.state, c.to) << "input " << c.action << " flags " << c.flags << " swap " << c.swap;
        EXPECT_EQ(k.m->toggle_a, c.a);
        EXPECT_EQ(k.m->toggle_b, c.b);
    }
    // Hidden or drawing, the inputs change nothing.
    map_with_keys k;
    // The qualified call sets the state through the base machine and passes by the map's own
    // handling of a change. It puts the map into a state directly, without running a way to it.
    k.m->fsm.item_fsm::switch_state(0, 1);
    k.m->fsm.on_input(player_map::input_toggle_a, 1, 0);
    EXPECT_EQ(k.m->fsm.state, 0u);
    EXPECT_FALSE(k.m->toggle_a);
}

TEST_F(factory_fixture, theMapTakenAgainWhileGoingAwayIsDrawnOnceItIsAway) {
    // The holster runs (state 9, to end hidden); meanwhile the hands take the map again, and maybe
    // let it go again: where the map rests once the holster ends.
    enum steps { none, take, take_then_put_away, take_then_drop_now };
    const struct {
        steps what;
        uint8_t rests;
    } cases[] = {{none, 0}, {take, 1}, {take_then_put_away, 0}, {take_then_drop_now, 0}};
    for (const auto& c : cases) {
        test_support::log_recorder log;
        map_with_keys k;
        k.rest_in(1);
        k.m->fsm.item_fsm::switch_state(9, 1);
        // The pending word holds the running step in its low byte and the state to rest in after
        // it in the high byte. Here that is step 9, then 0, hidden.
        k.m->pending = uint16_t(0u << 8 | 9u);
        if (c.what != none) k.m->open_map();
        if (c.what == take_then_put_away) k.m->close_map();
        if (c.what == take_then_drop_now) k.m->hands_leave_now();
        // Ends the motion by hand, as no animation plays in this test. If one of the calls above
        // has already moved the map out of state 9, there is no end to report.
        if (k.m->fsm.state == 9) k.m->on_anim_end(str_shared(), 9);
        EXPECT_EQ(k.m->fsm.state, c.rests) << "case " << int(c.what);
        // The wish to be drawn must be used up or withdrawn. One that was left behind would bring
        // the map back after it was put away.
        EXPECT_EQ(k.m->requests[player_map::request_draw], 0u) << "case " << int(c.what);
        // Drawn again, the next put-away is the first.
        if (c.rests != 0) {
            // A put-away that follows a fresh draw must work normally. The log check below would
            // catch a map that still thinks it was put away before.
            k.m->close_map();
            EXPECT_EQ(k.m->fsm.state, 0u);
        }
        EXPECT_FALSE(log.contains("double deactivation")) << "case " << int(c.what);
    }
}

TEST_F(factory_fixture, theMapPutAwayTwiceSaysSoAndCleansUp) {
    test_support::log_recorder log;
    map_with_keys k;
    // Pose 2 is the one with the lighter lit, so the put-away has something to clean up. The map
    // has to go by way of pose 1 to be holstered.
    k.rest_in(2);
    ASSERT_TRUE(k.m->lighter_lit);
    k.m->close_map();
    EXPECT_EQ(k.m->fsm.state, 0u) << "holstered from pose 1";
    EXPECT_FALSE(k.m->lighter_lit);
    EXPECT_FALSE(k.m->toggle_a) << "hidden clears both toggles";
    EXPECT_FALSE(log.contains("double deactivation"));
    // Both marks are set by hand on a hidden map, so that the second put-away has leftovers to
    // clear. It reports the repeat and clears them all the same.
    k.m->lighter_lit = true;
    k.m->map_flag = 1;
    k.m->close_map();
    EXPECT_TRUE(log.has_line("!P double deactivation of player map"));
    EXPECT_FALSE(k.m->lighter_lit);
    EXPECT_EQ(k.m->map_flag, 0u);
    // Put away while between poses it goes at once, and opens again from hidden.
    k.m->open_map();
    // State 12 is a step between poses, from which no holster motion leads. The put-away does not
    // wait for the step to end and hides the map directly.
    k.m->fsm.item_fsm::switch_state(12, 1);
    k.m->close_map();
    EXPECT_EQ(k.m->fsm.state, 0u);
    // Shows that the short way out left nothing pending that would keep the map from opening.
    k.m->open_map();
    EXPECT_EQ(k.m->fsm.state, 1u);
}

// The scripts' flame pose comes only from a pose with the lighter lit, and their close only out of
// the flame pose.
TEST_F(factory_fixture, theScriptsFlamePoseAndCloseNeedTheirPoses) {
    // The flame pose is reached from 2 and 4, the two in which A is on. From 1 and 3 the request
    // changes nothing, and neither does a close from 1 or 2; from 5 it leads to hidden.
    const struct {
        uint8_t from;
        bool flame, close;
        uint8_t to;
    } cases[] = {{1, true, false, 1}, {3, true, false, 3}, {2, true, false, 5}, {4, true, false, 5},
                 {5, false, true, 0}, {2, false, true, 2}, {1, false, true, 1}};
    for (const auto& c : cases) {
        map_with_keys k;
        k.rest_in(c.from);
        if (c.flame) k.m->request_flame_pose();
        if (c.close) k.m->request_close_pose();
        EXPECT_EQ(k.m->fsm.state, c.to) << "from " << int(c.from) << (c.flame ? " flame" : " close");
    }
}

// A transition whose motion plays waits for its end before the pose after it, and a request made
// meanwhile waits for the pose.
TEST_F(factory_fixture, theMapWaitsForATransitionsMotion) {
    map_with_keys k;
    k.rest_in(1);
    // Step 12 is to run now, in the low byte, and pose 2 is to follow it, in the high byte: 12 |
    // (2 << 8).
    k.m->pending = uint16_t(12 | (2 << 8));
    k.m->fsm.item_fsm::switch_state(12, 1);
    // Nobody holds the map, so no motion would start by itself. The two marks make the map believe
    // that one is playing and that its end will be reported.
    k.m->anim.playing = k.m->anim.notify_end = 1;
    k.m->requests[player_map::request_b_on] = 1;
    k.m->process_requests();
    EXPECT_EQ(k.m->fsm.state, 12u) << "no request runs between poses";
    // The reported end belongs to state 12 and releases the pose kept in pending. The waiting
    // request is not served by this call; it takes the next run, which leads from 2 to 4.
    k.m->anim.on_anim_end(str_shared("move12"), 12);
    EXPECT_EQ(k.m->fsm.state, 2u);
    EXPECT_EQ(k.m->pending, player_map::no_pending);
    k.m->process_requests();
    EXPECT_EQ(k.m->fsm.state, 4u);
}

// ---- the thrown object's flight state ---------------------------------------------------------

// The stop's due time travels as the time left: none and an already due stop leave the loaded
// object's own, a due time past the clock's top is cut to it.
TEST_F(factory_fixture, aFlightsStopTravelsAsTheTimeLeft) {
    // With 400 ms left at the save, the stop at 60000 is due at 60400. In the last row 0xFFFFFFF0
    // - 16 = 0xFFFFFFE0 are left, and adding 0x100 would pass the top of 32 bits, so the time is
    // held at 0xFFFFFFFF.
    const struct {
        uint32_t timer, now_at_save, now_at_load, loaded;
    } cases[] = {
        {0, 50000, 60000, 777},                // no stop
        {40000, 50000, 60000, 777},            // due before the save
        {50400, 50000, 60000, 60400},          // 400 ms left
        {0xFFFFFFF0u, 16, 0x100, 0xFFFFFFFFu}, // cut at the clock's top
    };
    for (const auto& c : cases) {
        const clock_scope clock(c.now_at_save);
        missile_weapon from(nullptr);
        from.timer = c.timer;
        storage_ref st = written([&](archive_stream& w) { from.save_state(w); }, true);
        g_engine.timer.game_ms = c.now_at_load;
        missile_weapon to(nullptr);
        // The target's own stop time, which has to remain when the save carries no time left.
        to.timer = 777;
        ref_ptr<archive_stream> r = reader_of(st);
        // Version 27 is past the change of the weapon's class from text to id, so the object reads
        // back what it writes today.
        ASSERT_TRUE(to.load_state(*r, 27));
        EXPECT_EQ(r->bytes_left(0), 0u);
        EXPECT_EQ(to.timer, c.loaded) << c.timer;
    }
}

// Saves before version 26 name the launching weapon's class by its text; later ones by its id.
TEST_F(factory_fixture, aFlightsWeaponClassIsReadAsTextBeforeVersion26) {
    // A null text makes the test write the id in place of the name. An empty name is a valid old
    // save as well and stands for no class, 0xFFFFFFFF.
    const struct {
        uint16_t version;
        const char* text;
        uint32_t loaded;
    } cases[] = {
        {25, "WEAPON_MEDVED", class_id::weapon_medved},
        {25, "", 0xFFFFFFFFu},
        {26, nullptr, class_id::weapon_medved},
    };
    for (const auto& c : cases) {
        storage_ref st = written(
            [&](archive_stream& w) {
                // The values are written one by one, because save_state cannot produce the older
                // form. Their order and types must match what load_state reads.
                vec3f v{1.0f, 2.0f, 3.0f};
                uint16_t by = 0xFFFF;
                io(w, "_throw_pos", v);
                io(w, "_throw_dir", v);
                io(w, "_throw_right", v);
                io(w, "_initiator", by);
                if (c.text) {
                    // This is the one value whose type depends on the version. If it were read in
                    // the wrong form, the speed and the values after it would be read from the
                    // wrong place, which is why they are checked too.
                    str_shared name(c.text);
                    io(w, "_weapon_clsid", name);
                } else {
                    uint32_t id = class_id::weapon_medved;
                    io(w, "_weapon_clsid", id);
                }
                float speed = 20.0f, coef = 3.0f;
                uint32_t left = 0;
                uint8_t state = 1;
                bool throwing = true;
                io(w, "_fly_speed", speed);
                io(w, "_timer", left);
                io(w, "_hit_coef", coef);
                io(w, "_missile_state", state);
                io(w, "_throwing", throwing);
            },
            true);
        missile_weapon m(nullptr);
        ref_ptr<archive_stream> r = reader_of(st);
        ASSERT_TRUE(m.load_state(*r, c.version)) << c.version;
        EXPECT_EQ(m.weapon_clsid, c.loaded) << c.version << " " << (c.text ? c.text : "u32");
        EXPECT_EQ(m.throw_right.z, 3.0f);
        EXPECT_EQ(m.fly_speed, 20.0f);
        EXPECT_EQ(m.hit_coef, 3.0f);
        EXPECT_EQ(m.flying, 1u);
        EXPECT_EQ(m.throwing, 1u);
    }
}

// A mine set down keeps the one who set it through a save: a live thrower comes back by its id, a
// gone one as none.
TEST_F(factory_fixture, aMineSetDownKeepsItsThrowerThroughASave) {
    for (const bool thrower_lives : {true, false}) {
        // The thrower is saved as an id and looked up again at the load, so both objects are
        // registered with a manager of this test, which stands in for the global one.
        entity_manager manager;
        entity_manager* saved = g_entity_manager;
        g_entity_manager = &manager;
        uobject* holder = create_entity(make_clsid("NPC"));
        uobject* mine = create_entity(class_id::weapon_claymore);
        auto* c = uobject_cast<claymore>(mine);
        ASSERT_NE(c, nullptr);
        ASSERT_TRUE(manager.register_entity(holder, 30));
        ASSERT_TRUE(manager.register_entity(mine, 31));
        // Notes who threw the mine, from where and in which directions. The last argument is the
        // speed, and its -1 is expected again after the load.
        c->missile.note_throw(holder->get_self_ref(), {4.0f, 0.0f, 5.0f}, {0.0f, 0.0f, 1.0f},
                              {1.0f, 0.0f, 0.0f}, -1.0f);
        // The thrower leaves the manager before the save, so its id can no longer be found. The
        // mine must then come back without a thrower and still keep its position.
        if (!thrower_lives) manager.unregister_entity(holder, false);
        storage_ref st = written([&](archive_stream& w) { c->save_state(w); }, true);
        // The same mine is loaded again, so what the test looks at is cleared first. Otherwise the
        // old values would pass for loaded ones.
        c->missile.thrower.reset();
        c->missile.throw_pos = {};
        ref_ptr<archive_stream> r = reader_of(st);
        ASSERT_TRUE(c->load_state(*r, 27));
        EXPECT_EQ(r->bytes_left(0), 0u);
        EXPECT_EQ(c->missile.thrower.get<uobject>(), thrower_lives ? holder : nullptr);
        // The question for the initiator is answered from the thrower, and both have to agree
        // after the load, also when there is none.
        EXPECT_EQ(c->initiator().get<uobject>(), thrower_lives ? holder : nullptr);
        EXPECT_EQ(c->missile.throw_pos.z, 5.0f);
        EXPECT_EQ(c->missile.fly_speed, -1.0f);
        // The objects are destroyed through the manager while the global still names it; after
        // that the former manager comes back.
        manager.destroy_all();
        g_entity_manager = saved;
    }
}

} // namespace

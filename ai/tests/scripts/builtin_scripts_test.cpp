// The built-in AI scripts: the registry's lookups, the name tables, what the builders put into
// the records, the packed part values and the saved form of a task's script pointer.
#include "ai/scripts/ai_script_registry.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "ai/scripts/ai_ids.h"
#include "ai/scripts/ai_names.h"
#include "ai/scripts/part_data_pack.h"
#include "core/archive/archive_io.h"
#include "testing/archive_bytes.h"

namespace {

// The tests share this one registry and only read it, so they can run in any order.
ai_script_registry& reg() {
    return ai_script_registry::instance();
}

TEST(script_registry, findsEachBuiltInScriptByItsIdAndNothingElse) {
    const ai_script* idle = reg().find(1);
    ASSERT_NE(idle, nullptr);
    EXPECT_STREQ(idle->name.c_str(), "scr_idle_stand");
    EXPECT_EQ(idle->id, 1);
    // Built-in ids run from 1 to 250; 0 and 251 are the nearest values outside on either side.
    EXPECT_EQ(reg().find(0), nullptr);
    EXPECT_EQ(reg().find(251), nullptr);
    ASSERT_EQ(reg().size(), 250u);
    for (uint32_t i = 0; i < reg().size(); ++i) {
        const ai_script_registry::entry& e = reg()[i];
        // Entry i holds id i + 1, without gaps. The name table has an entry for 0 as well, so it
        // is indexed by the id itself: entry 0 of the registry matches name 1.
        ASSERT_EQ(e.id, i + 1);
        EXPECT_EQ(e.script->id, e.id);
        EXPECT_STREQ(e.script->name.c_str(), ai_script_names()[e.id].name);
        EXPECT_EQ(reg().id_of(e.script), e.id);
    }
    // The reverse lookup goes by which object the pointer names. An unregistered script and a null
    // pointer both give 0xFFFFFFFF, which is no valid id.
    ai_script loose;
    EXPECT_EQ(reg().id_of(&loose), 0xFFFFFFFFu);
    EXPECT_EQ(reg().id_of(nullptr), 0xFFFFFFFFu);
}

TEST(script_registry, theNameTablesHoldTheirIndexAndTwoEndWithAnEmptyEntry) {
    struct table_case {
        const ai_name_entry* table;
        uint32_t count;
        bool ends;
        const char* last;
    } cases[] = {
        {ai_script_names(), ai_script_names_count, true, "scr_watchman_idle"},
        {ai_part_names(), ai_part_names_count, false, "part_combat_action"},
        {ai_precond_names(), ai_precond_names_count, true, "precond_too_close_in_melee"},
    };
    for (const table_case& c : cases) {
        SCOPED_TRACE(c.last);
        // Code may index these tables directly by id as long as the stored value equals the
        // position. An entry inserted in the middle without renumbering fails here.
        for (uint32_t i = 0; i < c.count; ++i)
            EXPECT_EQ(c.table[i].value, i);
        EXPECT_STREQ(c.table[c.count - 1].name, c.last);
        // The count leaves out the empty closing entry, so that entry sits at index count. It is
        // read only for the tables that have one.
        if (c.ends) {
            EXPECT_EQ(c.table[c.count].name, nullptr);
            EXPECT_EQ(c.table[c.count].value, 0u);
        }
    }
}

// What the catalogue as a whole holds, counted over the built records.
TEST(builtin_scripts, theCatalogueAsAWhole) {
    // These totals are pinned to the current records. Adding a part to a script or changing its
    // masks calls for new numbers here.
    uint32_t parts = 0, no_interrupts = 0, negative = 0, stop_first = 0;
    auto empty = [](const precond_mask& m) {
        for (uint32_t w : m.w)
            if (w) return false;
        return true;
    };
    std::vector<uint32_t> repeating;
    for (uint32_t id = 1; id <= 250; ++id) {
        const ai_script& s = *reg().find(id);
        parts += s.parts.size();
        // A bool adds 0 or 1, so these lines count the scripts for which the condition holds.
        no_interrupts += empty(s.interrupts);
        negative += !empty(s.neg_interrupts);
        // The size is tested first because some scripts have no parts, and for them there is no
        // element 0.
        stop_first += s.parts.size() && s.parts[0].part == ai_part_ids::part_stop_moving;
        if (s.parts.size()) {
            const ai_part& last = s.parts[s.parts.size() - 1];
            // A script that ends by setting itself starts over. The type is checked before the
            // payload is read, because the four bytes mean a script id only when the slot holds a
            // u32.
            if (last.part == ai_part_ids::part_set_scr && last.data[0].type == vs_value::type_u32) {
                uint32_t to = 0;
                std::memcpy(&to, last.data[0].payload, 4);
                if (to == id) repeating.push_back(id);
            }
        }
    }
    EXPECT_EQ(parts, 1289u);
    EXPECT_EQ(no_interrupts, 48u);
    EXPECT_EQ(negative, 30u);
    EXPECT_EQ(stop_first, 137u);
    // Ids are visited in rising order, so the list is compared in that order too.
    EXPECT_EQ(repeating, (std::vector<uint32_t>{55, 66, 71, 82, 84, 121, 205}));
    // These three have neither parts nor masks, so they are also among the 48 scripts without
    // interrupts counted above.
    for (uint32_t id : {116u, 228u, 236u}) {
        EXPECT_EQ(reg().find(id)->parts.size(), 0u) << id;
        EXPECT_TRUE(empty(reg().find(id)->interrupts) && empty(reg().find(id)->neg_interrupts)) << id;
    }
    EXPECT_EQ(reg().find(99)->parts.size(), 13u);
}

// A part written with no value keeps every slot empty; one written with 0 holds the number 0.
TEST(builtin_scripts, partsKeepTheKindsOfTheirValuesAndTheirFlags) {
    const ai_script& investigate = *reg().find(12);
    // Scripts 12 and 13 both use the path part, here without a value and below with one. The
    // slot's type is what separates "not given" from a given number.
    const ai_part& bare = investigate.parts[1];
    EXPECT_EQ(bare.part, ai_part_ids::part_get_path_to_threat);
    for (const vs_value& v : bare.data)
        EXPECT_EQ(v.type, vs_value::type_none);
    EXPECT_TRUE(investigate.parts[investigate.parts.size() - 1].on_exit);
    const ai_part& far = reg().find(13)->parts[3];
    EXPECT_EQ(far.part, ai_part_ids::part_get_path_to_threat);
    EXPECT_EQ(far.data[0].type, vs_value::type_u32);
    const ai_part& idle = reg().find(1)->parts[1];
    EXPECT_EQ(idle.data[0].type, vs_value::type_string);
    const ai_script& idle_stand = *reg().find(1);
    EXPECT_TRUE(idle_stand.interrupts.test(ai_precond_ids::precond_smell));
    EXPECT_TRUE(idle_stand.interrupts.test(ai_precond_ids::precond_look_target_changed));
    // One precondition that must be absent, so a mask with all bits set would not pass.
    EXPECT_FALSE(idle_stand.interrupts.test(ai_precond_ids::precond_see_enemy));
    EXPECT_TRUE(reg().find(96)->parts[0].on_enter);
}

TEST(part_data_pack, groupsRoundDownAndStopAt999) {
    struct pack_case {
        uint32_t got, want;
    } cases[] = {
        {part_data_pack3(1.0f, 20.0f, 6), 1020006u},
        {part_data_pack3(0.0f, 1000.0f, 6), 999006u},
        {part_data_pack3(20.0f, 1000.0f, 6), 20999006u},
        {part_data_pack3(5.0f, 50.0f, 21), 5050021u},
        {part_data_pack_floats(7.0f, -0.1f, 0.5f), 850494525u},
        {part_data_pack_floats(1.0f, -0.2f, 1.0f), 550490550u},
        {part_data_pack_floats(-1.0f, 1.0f, 1.0f), 450550550u},
        {part_data_pack_float1(-1.0f), 450550550u},
        {part_data_pack_floats(10.0f, 10.0f, 10.0f), 999999999u},
    };
    for (const pack_case& c : cases)
        EXPECT_EQ(c.got, c.want);
    float a = 0, b = 0, c = 0;
    // The return value is the third group: (525 - 500) / 50 = 0.5.
    EXPECT_NEAR(part_data_unpack_floats(850494525u, a, b, c), 0.5f, 1e-5f);
    EXPECT_NEAR(a, 7.0f, 1e-5f);
    // -0.1 was packed as 494 and not 495, so it reads back as (494 - 500) / 50 = -0.12. Packing
    // can thus lose up to one step of 0.02.
    EXPECT_NEAR(b, -0.12f, 1e-5f) << "rounded down to the step below";
    int32_t x = 0, y = 0;
    uint8_t z = 0;
    part_data_unpack3(20999006u, x, y, z);
    EXPECT_EQ(x, 20);
    EXPECT_EQ(y, 999);
    EXPECT_EQ(z, 6);
    // A cover search's words: 5 m, parameter 3, kind 10; the middle of every range is no direction.
    part_data_unpack3(5u * 1000000u + 3u * 1000u + 10u, x, y, z);
    EXPECT_EQ(x, 5);
    EXPECT_EQ(y, 3);
    EXPECT_EQ(z, 10);
    part_data_unpack3(5050021u, x, y, z);
    EXPECT_EQ(x, 5);
    EXPECT_EQ(y, 50);
    EXPECT_EQ(z, 21);
    // The groups are 1, 0 and 300, and 300 - 256 = 44 is what fits in the byte.
    part_data_unpack3(1000300u, x, y, z);
    EXPECT_EQ(z, 44) << "a third group past a byte keeps its low eight bits";
    // 500 is the zero point of a group, so the middle value gives exactly 0 on all three axes.
    part_data_unpack_floats(500500500u, a, b, c);
    EXPECT_FLOAT_EQ(a, 0.0f);
    EXPECT_FLOAT_EQ(b, 0.0f);
    EXPECT_FLOAT_EQ(c, 0.0f);
}

// A stand-alone owner with two scripts. own_script does not check its index, so a caller has to
// compare it with own_script_count first. The cast is needed because the method is const but hands
// out a pointer through which the script can be changed.
struct two_own final : own_script_list {
    ai_script own[2];
    uint32_t own_script_count() const override { return 2; }
    ai_script* own_script(uint32_t i) const override { return const_cast<ai_script*>(&own[i]); }
};

// A script pointer is saved by where it comes from and reads back only where that still names
// a script.
TEST(script_ref, savesByTheScriptsSourceAndReadsNothingThatNamesNothing) {
    // Source 1 goes with a registry id and source 2 with an index into the owner's list. The loose
    // script belongs to neither: it is saved as present, with source 0 and id 0xFFFFFFFF, and
    // reads back as null.
    two_own npc;
    ai_script loose;
    struct ref_case {
        const char* what;
        ai_script* script;
        uint8_t src;
        uint32_t id;
        ai_script* back;
    } cases[] = {
        {"none", nullptr, 0, 0, nullptr},
        {"registered", reg().find(21), 1, 21, reg().find(21)},
        {"own", &npc.own[1], 2, 1, &npc.own[1]},
        {"neither", &loose, 0, 0xFFFFFFFFu, nullptr},
    };
    for (const ref_case& c : cases) {
        SCOPED_TRACE(c.what);
        ai_script_ref r{c.script, 3};
        const std::vector<uint8_t> bytes =
            test_support::archive_bytes(uint8_t(archive_stream::flag_unsized | archive_stream::flag_keyed),
                                        [&](archive_stream& w) { r.save(w, &npc); });
        // The first pass reads the fields by hand to pin the saved form; the second lets load read
        // them. They need separate readers because the first one has already moved on.
        ref_ptr<archive_stream> in = test_support::archive_reader(bytes);
        bool has = false;
        io(*in, "has_script", has);
        EXPECT_EQ(has, c.script != nullptr);
        if (has) {
            // 9 is not a source that any row expects, so a field that was not read cannot pass by
            // chance.
            uint8_t src = 9;
            uint32_t id = 0;
            io(*in, "src", src);
            io(*in, "id", id);
            EXPECT_EQ(src, c.src);
            EXPECT_EQ(id, c.id);
        }
        ai_script_ref back;
        in = test_support::archive_reader(bytes);
        ASSERT_TRUE(back.load(*in, &npc));
        EXPECT_EQ(back.script, c.back);
        // The part index survives even in the rows where no script comes back.
        EXPECT_EQ(back.part_index, 3u);
    }
    // An own index past the list reads as no script.
    const std::vector<uint8_t> past =
        test_support::archive_bytes(uint8_t(archive_stream::flag_unsized), [&](archive_stream& w) {
            bool has = true;
            uint8_t src = 2;
            // The owner has two scripts with indices 0 and 1, so 2 is the first index past the
            // end.
            uint32_t id = 2, index = 0;
            io(w, "has_script", has);
            io(w, "src", src);
            io(w, "id", id);
            io(w, "_part_idx", index);
        });
    // The reference starts out naming a real script, so the null below shows that load replaced
    // it.
    ai_script_ref back{reg().find(1), 0};
    ref_ptr<archive_stream> in = test_support::archive_reader(past);
    // An index that names nothing is not a failed read: load still returns true, and just the
    // script is dropped.
    ASSERT_TRUE(back.load(*in, &npc));
    EXPECT_EQ(back.script, nullptr);
}

} // namespace

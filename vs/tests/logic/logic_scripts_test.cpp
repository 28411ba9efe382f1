// The logic blocks as level scripts carry them: compiled from sources by internal name, keyed and
// plain, loaded into an entity's container and linked.
#include "core/archive/static_data.h"
#include "core/crc/crc32.h"
#include "core/files/memory_reader.h"
#include "testing/log_recorder.h"
#include "tools/contentc/script_graph.h"
#include "vs/blocks/logic/logic_blocks.h"
#include "vs/blocks/logic/logic_delay.h"
#include "vs/tests/vs_test_blocks.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

// Compiled scripts keyed by the checksum of their path. It is global because the lookup hook is a
// plain function that cannot carry state.
std::map<uint32_t, std::vector<uint8_t>> g_records;

// Returns a view onto the stored bytes, not a copy, so a record has to stay in the map while a
// reader uses it. An unknown name gives an empty pointer.
ref_ptr<memory_reader> lookup(const char* lowered) {
    auto it = g_records.find(crc32_text(lowered));
    if (it == g_records.end()) return {};
    return ref_ptr<memory_reader>(memory_reader::create_view(it->second.data(), int32_t(it->second.size())));
}

// The order of the blocks fixes the indices 0 to 7 used by at() and by the links, so a block
// inserted in the middle shifts both. Some values are deliberately odd: the chooser has four
// probabilities for two outputs, and the locker's 0x12 has a bit above the low four.
const char* const logic_script = R"(
    block "logic/counter" {
        value : s32 = 1
    }
    block "logic/counter ref" {
        value : s32 = 4
        reference : s32 = 4
    }
    block "logic/random-chooser-2" {
        quant : u8 = 7
        prob_count : u8 = 4
        prob0 : fp32 = 0.25
        prob1 : fp32 = 0.5
        prob2 : fp32 = 0.75
        prob3 : fp32 = 1
    }
    block "logic/adv/randomex-2" {
        quant : u8 = 2
        states_count : u8 = 2
        on_0 : bool = false
        wgt_0 : u8 = 4
        on_1 : bool = true
        wgt_1 : u8 = 6
    }
    block "logic/switch-3" {
        quant : u8 = 3
        type : u8 = 0
    }
    block "logic/select-2" {
        quant : u8 = 2
        same_selected_allowed : bool = true
    }
    block "logic/delay" {
        min : u32 = 5
        max : u32 = 10
        dflags : bool8 = 1
    }
    block "logic/locker_base" {
        flags : bool8 = 0x12
    }
    link 0 0 4 0
    link 4 0 7 0
)";

struct script_fixture : ::testing::Test {
    record_lookup_fn saved = nullptr;
    vs_test::call_lists lists;
    void SetUp() override {
        register_script_blocks();
        saved = static_data_lookup();
        static_data_set_lookup(&lookup);
        g_records.clear();
    }
    void TearDown() override {
        // Prototypes are cleared while the records are still in the map, since readers see those
        // records only as views.
        vs_container::clear_prototypes();
        static_data_set_lookup(saved);
        g_records.clear();
    }
    void put(const char* name, const std::string& body, content::script_options o) {
        // A failed ASSERT here leaves only put, not the calling test, which then goes on without
        // the record and stops at its own load check.
        std::vector<content::script_file> files;
        content::error err;
        ASSERT_TRUE(content::compile_scripts(std::string("script \"t\" {\n") + body + "}\n", "test.script", o,
                                             files, err))
            << err.text();
        // The lookup is asked for lower-case names, while the name is hashed here as given, so
        // callers have to pass it in lower case.
        g_records[crc32_text((std::string("content\\scripts\\") + name + ".bin").c_str())] = files[0].bytes;
    }
};

// The cast is unchecked, so T must be the class of the block at that index in the script.
template <class T> T* at(vs_container& c, uint32_t i) {
    return static_cast<T*>(c.block_at(i));
}

TEST_F(script_fixture, everyLogicClassLoadsItsPropertiesKeyedAndPlain) {
    for (bool keyed : {false, true}) {
        content::script_options o;
        o.keyed = keyed;
        // Each format is stored under its own name, so the second pass cannot pick up what the
        // first one loaded.
        put(keyed ? "logic_keyed" : "logic_plain", logic_script, o);
        vs_container c(nullptr);
        ASSERT_TRUE(c.load_from_script(str_shared(keyed ? "logic_keyed" : "logic_plain"), true, false))
            << keyed;
        ASSERT_EQ(c.block_count(), 8u);
        EXPECT_EQ(at<logic_counter>(c, 0)->initial, 1);
        EXPECT_EQ(at<logic_counter_ref>(c, 1)->reference, 4);
        auto* chooser = at<logic_random_chooser>(c, 2);
        EXPECT_EQ(chooser->probability[0], 0.25f);
        EXPECT_EQ(chooser->probability[1], 0.5f);
        // The record carries 0.75 in this place. All four values are still consumed, or the blocks
        // after this one would be read from the wrong position.
        EXPECT_EQ(chooser->probability[2], 0.0f) << "entries past the outputs are dropped";
        EXPECT_EQ(chooser->outputs(), 2u);
        auto* ex = at<logic_randomex>(c, 3);
        EXPECT_EQ(ex->enabled[0], 0);
        EXPECT_EQ(ex->weight[0], 4);
        EXPECT_EQ(ex->weight[1], 6);
        EXPECT_EQ(at<logic_switch>(c, 4)->type, 0);
        EXPECT_TRUE(at<logic_select>(c, 5)->same_selected_allowed);
        auto* delay = at<logic_delay>(c, 6);
        EXPECT_EQ(delay->min, 5u);
        EXPECT_EQ(delay->max, 10u);
        // The record's dflags is 1: bit 1 is clear, so the delay is inactive, and bit 0 is set, so
        // it does not restart while pending.
        EXPECT_EQ(delay->active, 0);
        EXPECT_EQ(delay->no_restart_while_pending, 1);
        auto* locker = at<logic_locker>(c, 7);
        EXPECT_EQ(locker->flags, 2) << "the low four bits";
        // The counter reaching 0 steps the switch, whose first output reaches the locker, which
        // then locks.
        at<logic_counter>(c, 0)->decrement_input.invoke();
        EXPECT_EQ(at<logic_switch>(c, 4)->current, 1);
        // The locker's 0x12 was cut to 2, which lets one signal pass and then locks, so being off
        // proves that the signal came all the way through both links.
        EXPECT_FALSE(locker->is_on());
    }
}

// Scripts of the first format store no weights: every state weighs 1.
TEST_F(script_fixture, aRandomexOfTheFirstFormatWeighsEveryStateOne) {
    content::script_options o;
    // Selects the first format, in which the on_N flags follow each other with no weight between
    // them.
    o.version = 1;
    put("old", R"(
    block "logic/adv/randomex-3" {
        quant : u8 = 3
        states_count : u8 = 3
        on_0 : bool = true
        on_1 : bool = false
        on_2 : bool = true
    }
)",
        o);
    vs_container c(nullptr);
    ASSERT_TRUE(c.load_from_script(str_shared("old"), true, false));
    auto* ex = at<logic_randomex>(c, 0);
    for (uint32_t i = 0; i < 3; ++i)
        EXPECT_EQ(ex->weight[i], 1) << i;
    // Only the middle state is disabled, so a reader that expected weights between the flags would
    // not find the 0 here.
    EXPECT_EQ(ex->enabled[1], 0);
}

// A count beyond the record's bytes fails the script instead of reading past it.
TEST_F(script_fixture, aCountBeyondTheRecordFailsTheScript) {
    // The count promises 200 probabilities, 800 bytes, while the record holds a single one of 4
    // bytes.
    put("short", R"(
    block "logic/random-chooser-2" {
        quant : u8 = 2
        prob_count : u8 = 200
        prob0 : fp32 = 1
    }
)",
        {});
    test_support::log_recorder log;
    vs_container c(nullptr);
    EXPECT_FALSE(c.load_from_script(str_shared("short"), true, false));
    // The failure leaves no half-loaded block behind in the container.
    EXPECT_EQ(c.block_count(), 0u);
}

} // namespace

// The block zoo's scripts as the fixture of every class they place: each block, loaded from its
// keyed record with values other than its defaults, saves those values, reads them back into a
// new block of its class unchanged, and its clone saves them alike.
#include "core/archive/archive_stream.h"
#include "testing/log_recorder.h"
#include "tools/contentc/script_graph.h"
#include "vs/registry/block_table.h"
#include "vs/tests/vs_test_blocks.h"
#include "testing/test_paths.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <iterator>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

// A case's script number counts the files that compiled, not the places in this list: if the third
// file fails to compile, the fourth becomes script 2.
const char* const zoo_files[] = {
    "zoo_triggers_refs.txt",       "zoo_logic.txt",          "zoo_game_player_triggers.txt",
    "zoo_npc_dialog_triggers.txt", "zoo_engine_actions.txt", "zoo_npc_actions.txt",
    "zoo_player_actions.txt",      "zoo_entity_actions.txt", "zoo_net_trade.txt"};

struct zoo_script {
    std::string file;
    std::vector<uint8_t> bytes;
};

// Each zoo file compiled keyed, once.
const std::vector<zoo_script>& zoo_scripts() {
    // Compiled on the first call, which comes while gtest builds the parameter list. The tests
    // then share the result, and the returned reference stays good until the program ends.
    static const std::vector<zoo_script> scripts = [] {
        std::vector<zoo_script> out;
        for (const char* file : zoo_files) {
            std::ifstream in(std::string(ORVEL_DEMO_SOURCES) + "/scripts/" + file);
            std::stringstream text;
            text << in.rdbuf();
            content::script_options o;
            o.keyed = true;
            std::vector<content::script_file> files;
            content::error err;
            // A file that does not compile places nothing: the class checks below fail on it.
            if (!in || !content::compile_scripts(text.str(), file, o, files, err) || files.empty()) {
                std::fprintf(stderr, "%s: %s\n", file, err.text().c_str());
                continue;
            }
            // Keeps the first compiled output only. The check above has already ruled out an empty
            // list, so files[0] exists.
            out.push_back({file, files[0].bytes});
        }
        return out;
    }();
    return scripts;
}

struct loaded_zoo {
    std::unique_ptr<vs_container> container;
};

// Leaves container null when the reader, its "script" section or the graph cannot be had, so
// callers test that one pointer instead of an error code. The bytes read belong to the static list
// of zoo_scripts and outlive the reader.
loaded_zoo load(const zoo_script& s) {
    register_script_blocks();
    loaded_zoo z;
    ref_ptr<archive_stream> ar = archive_reader_create({}, s.bytes.data(), uint32_t(s.bytes.size()));
    ref_ptr<archive_stream> section = ar ? ar->open_section(0, "script") : ref_ptr<archive_stream>();
    z.container = std::make_unique<vs_container>(nullptr);
    if (!section || !z.container->load_graph(*section)) z.container.reset();
    return z;
}

// Holds positions, not pointers: the container a case was found in dies before the test runs, and
// the test loads the script again to reach the same block. The name is a copy for the same reason.
struct zoo_case {
    uint32_t script;
    uint32_t block;
    std::string name;
};

// A script that does not load adds no cases and stops nothing here. Its classes then turn up as
// unplaced in togetherPlaceEveryBuiltRowOfTheTable, unless another script places them too.
std::vector<zoo_case> zoo_cases() {
    std::vector<zoo_case> cases;
    const std::vector<zoo_script>& scripts = zoo_scripts();
    for (uint32_t s = 0; s < scripts.size(); ++s) {
        loaded_zoo z = load(scripts[s]);
        if (!z.container) {
            std::fprintf(stderr, "%s does not load\n", scripts[s].file.c_str());
            continue;
        }
        for (uint32_t b = 0; b < z.container->block_count(); ++b) {
            const str_shared name = z.container->block_at(b)->class_name();
            cases.push_back({s, b, name.c_str() ? name.c_str() : "?"});
        }
    }
    return cases;
}

// Gives the block's properties as bytes, so two blocks can be compared with == whatever their
// class. Saved-game state and links are not part of it, because only save_props is called.
std::vector<uint8_t> saved_props(vs_block& b) {
    storage_ref storage{memory_writer::create()};
    ref_ptr<archive_stream> w = archive_writer_create(storage.get(), archive_stream::flag_keyed);
    b.save_props(*w);
    // The writer is finished before the storage is read, and the bytes are copied out because the
    // storage goes away with this function.
    w->finish();
    return std::vector<uint8_t>(storage->bytes(), storage->bytes() + storage->content_length());
}

class zoo_blocks : public ::testing::TestWithParam<zoo_case> {};

TEST_P(zoo_blocks, keepTheirValuesThroughSaveLoadAndClone) {
    // Made before load so that it records what the load logs. The text searched for ends in " (",
    // so the search for block 1 does not match a line about block 12.
    test_support::log_recorder log;
    loaded_zoo z = load(zoo_scripts()[GetParam().script]);
    ASSERT_TRUE(z.container);
    // The script's keys are those the class reads, in its order.
    for (const std::string& l : log.lines())
        EXPECT_EQ(l.find("block " + std::to_string(GetParam().block) + " ("), std::string::npos) << l;
    vs_block* b = z.container->block_at(GetParam().block);
    block_factory* f = block_registry::instance().find(b->class_id());
    ASSERT_NE(f, nullptr);
    // The yardstick for the rest of the test: what the block saves straight after the script was
    // loaded, before anything is done with it.
    const std::vector<uint8_t> first = saved_props(*b);

    std::unique_ptr<vs_block> back(f->create());
    // The counter is shared by the whole program and may already stand above zero, so the test
    // compares it before and after this one read.
    const uint32_t mismatches = archive_key_mismatches();
    ref_ptr<archive_stream> r = archive_reader_create({}, first.data(), uint32_t(first.size()));
    back->load_props(*r, 20);
    EXPECT_FALSE(r->failed());
    // A property that is saved but never read would leave bytes behind here, even if its default
    // hid the loss from the comparison below.
    EXPECT_EQ(r->bytes_left(0), 0u) << "every stored key is read";
    EXPECT_EQ(archive_key_mismatches(), mismatches);
    EXPECT_EQ(saved_props(*back), first) << "a value of the script is lost on the way back";

    // Declared after z, so the clone is destroyed before the container whose blocks its copied
    // pins may link to.
    std::unique_ptr<vs_block> copy(f->clone(b));
    ASSERT_NE(copy, nullptr);
    // The weighted chooser's clone starts its states on with weight 1; its clone of a clone saves
    // alike.
    if (GetParam().name == "logic/adv/randomex") {
        std::unique_ptr<vs_block> again(f->clone(copy.get()));
        EXPECT_EQ(saved_props(*again), saved_props(*copy));
        // Fails as soon as source and clone save alike, since this early return would then skip a
        // comparison that could be made.
        EXPECT_NE(saved_props(*copy), first) << "the zoo's states are not the clone's";
        return;
    }
    EXPECT_EQ(saved_props(*copy), first) << "the clone lost a value of its source";
}

TEST(zoo_blocks, placeEachClassOncePerScript) {
    // One set per zoo file, indexed by script number. That number stays in range because there are
    // never more compiled scripts than files.
    std::set<std::string> seen[std::size(zoo_files)], all;
    for (const zoo_case& c : zoo_cases()) {
        EXPECT_TRUE(seen[c.script].insert(c.name).second) << c.name << " is placed twice";
        all.insert(c.name);
    }
    const std::set<std::string>& seen_all = all;
    // With no cases at all the loop above checks nothing and passes; these names make an empty or
    // shortened zoo fail.
    EXPECT_TRUE(seen_all.count("triggers/ctf") && seen_all.count("triggers/hq") &&
                seen_all.count("triggers/use_bomb"));
    EXPECT_TRUE(seen_all.count("logic/adv/randomex") && seen_all.count("logic/delay hq ex"));
}

// The palette a level designer has is the table's built rows: the zoo places every one of them.
TEST(zoo_blocks, togetherPlaceEveryBuiltRowOfTheTable) {
    std::set<std::string> placed;
    for (const zoo_case& c : zoo_cases())
        placed.insert(c.name);
    uint32_t built = 0;
    for (uint32_t i = 0; i < block_table_size; ++i) {
        if (!block_table[i].built) continue;
        ++built;
        EXPECT_TRUE(placed.count(block_table[i].name)) << block_table[i].name << " is in no zoo script";
    }
    // Without this, a table with no built rows would pass, having compared nothing.
    EXPECT_GT(built, 0u);
}

INSTANTIATE_TEST_SUITE_P(zoo, zoo_blocks, ::testing::ValuesIn(zoo_cases()),
                         [](const ::testing::TestParamInfo<zoo_case>& i) {
                             // Test names may hold only letters, digits and underscores and must
                             // differ. Script 1, block 4, "logic/delay hq ex" becomes
                             // "1_4_logic_delay_hq_ex"; the two numbers keep names apart that look
                             // alike once their punctuation is replaced.
                             std::string n =
                                 std::to_string(i.param.script) + "_" + std::to_string(i.param.block) + "_";
                             for (char ch : i.param.name)
                                 n += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                             return n;
                         });

} // namespace

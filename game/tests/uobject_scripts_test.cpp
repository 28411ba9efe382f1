// Scripts on entities: attaching and detaching named scripts, the script list that numbers them in
// saved references, and the start of the own script with the entity's first update.
#include "core/archive/static_data.h"
#include "core/crc/crc32.h"
#include "core/files/memory_reader.h"
#include "engine/shell/cengine.h"
#include "game/entity/entity_classes.h"
#include "game/session/cgame.h"
#include "game/session/entities/entity_manager.h"
#include "testing/archive_bytes.h"
#include "testing/log_recorder.h"
#include "tools/contentc/script_graph.h"
#include "vs/registry/block_registry.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

// Counts the starts of all test blocks in all containers. SetUp zeroes it, so a test sees its own
// starts only; the "door" script holds two blocks, so one started container adds 2.
int g_starts = 0;

struct starting_block : vs_block {
    void start() override { ++g_starts; }
};

// An entity with empty net state that lives in the fixture or on a test's stack. The count taken
// in the constructor keeps references that the code under test takes and drops from bringing the
// count to zero and destroying it.
struct effect_entity : uobject_effect {
    effect_entity(uint16_t entity_id, const char* entity_name) {
        add_ref(); // owned by the test
        id = entity_id;
        name = entity_name;
    }
    void write_net_state(archive_stream&, const vec3f&) override {}
    bool read_net_state(archive_stream&, const vec3f&, uint32_t) override { return true; }
    // Bit 0x2000 is set whatever the argument, so when update_mask() comes back without it the
    // entity itself has held it back. The detaching test depends on this.
    uint32_t class_update_mask(uint32_t) override { return 0x2000; }
};

// Script files by their full lowered path. The readers are made over these vectors' own bytes, so
// an entry has to stay unchanged while one of its readers is in use.
std::map<std::string, std::vector<uint8_t>> g_files;
int g_reads = 0;

// Answers the static data lookups from g_files. The call is counted before the search, so a miss
// raises g_reads too; an unknown name gives an empty pointer, which is how the script "missing"
// fails to load.
ref_ptr<memory_reader> lookup(const char* lowered) {
    ++g_reads;
    auto it = g_files.find(lowered);
    if (it == g_files.end()) return {};
    return ref_ptr<memory_reader>(memory_reader::create_view(it->second.data(), int32_t(it->second.size())));
}

// The values passed to on_release, in call order; an empty vector means that the delegate was not
// called.
std::vector<uint32_t> g_released;
void on_release(uint32_t value) {
    g_released.push_back(value);
}

// Runs each test with its own manager and game object behind the globals, and with lamp registered
// as entity 7. Members go in reverse order, so lamp is destroyed before the game object and the
// manager.
struct entity_scripts : ::testing::Test {
    entity_manager manager;
    cgame game;
    record_lookup_fn saved_lookup = nullptr;
    test_support::log_recorder log;
    effect_entity lamp{7, "lamp_01"};

    void SetUp() override {
        // Again for every test: the game library's teardown empties the registry. A class already
        // there keeps its factory, and the new one is freed.
        block_registry::instance().register_class("test/starting block", nullptr,
                                                  new block_factory_of<starting_block>);
        std::vector<content::script_file> files;
        content::error err;
        ASSERT_TRUE(content::compile_scripts(
            "script \"door\" {\n block \"test/starting block\" { }\n block \"test/starting block\" { }\n}\n",
            "test", {}, files, err))
            << err.text();
        // The key has to be the exact lowered path with backslashes, since lookup() searches for
        // the name just as it gets it. Attaching "door" asks for this path.
        g_files["content\\scripts\\door.bin"] = files[0].bytes;
        g_reads = 0;
        g_starts = 0;
        g_released.clear();
        // Taken before the replacement below; TearDown puts this one back for the tests that
        // follow.
        saved_lookup = static_data_lookup();
        static_data_set_lookup(&lookup);
        g_entity_manager = &manager;
        g_game = &game;
        ASSERT_TRUE(manager.register_entity(&lamp, 7));
    }
    // The order matters: the script list and the registration go while both globals are still set,
    // and the queued callbacks run before g_game is cleared, because released containers wait in
    // them. Clearing the prototypes makes the next test read its script from the file again.
    void TearDown() override {
        lamp.release_script_list();
        manager.unregister_entity(&lamp, true);
        game.update_callbacks().run();
        g_game = nullptr;
        g_entity_manager = nullptr;
        vs_container::clear_prototypes();
        static_data_set_lookup(saved_lookup);
    }
    // Counts lines, not occurrences: a line that holds the text twice adds one.
    size_t lines_with(const std::string& part) const {
        size_t n = 0;
        for (const std::string& l : log.lines())
            n += l.find(part) != std::string::npos;
        return n;
    }
    // The names in the order that saved references count them. The own script comes first as "_vs"
    // even when the entity has no container for it, and such an entry is marked " (none)".
    static std::vector<std::string> listed(uobject& e) {
        vs_ref_list list;
        e.list_script_refs(list);
        std::vector<std::string> names;
        for (const vs_ref_entry& r : list)
            names.push_back(std::string(r.name.c_str()) + (r.container ? "" : " (none)"));
        return names;
    }
};

TEST_F(entity_scripts, twoEntitiesAttachingOneScriptReadTheFileOnce) {
    effect_entity other(8, "lamp_02");
    ASSERT_TRUE(lamp.vs_attach_script(str_shared("light"), str_shared("door")));
    ASSERT_TRUE(other.vs_attach_script(str_shared("light"), str_shared("door")));
    // The first attach leaves a prototype behind and the second is served from it, so the lookup
    // is not asked again.
    EXPECT_EQ(g_reads, 1);
    vs_container* a = lamp.vs_container_at(1);
    vs_container* b = other.vs_container_at(1);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a->block_at(0), b->block_at(0));
    // Attached scripts run at once: every block of both copies started.
    EXPECT_TRUE(a->is_active());
    // Two containers with two blocks each: 2 * 2 = 4.
    EXPECT_EQ(g_starts, 4);
    EXPECT_EQ(a->owner(), &lamp);
    EXPECT_TRUE(lamp.script_lists && !lamp.script_lists->empty());
    // TearDown releases lamp's list only, so this one has to go while the game object is still
    // installed.
    other.release_script_list();
}

TEST_F(entity_scripts, attachingTakesEachNameOnceAndLoadFailuresAttachNothing) {
    EXPECT_FALSE(lamp.vs_attach_script(str_shared("light"), str_shared("missing")));
    // The lists are made on demand, and a failed load must not leave an empty pair behind.
    EXPECT_EQ(lamp.script_lists, nullptr);
    ASSERT_TRUE(lamp.vs_attach_script(str_shared("light"), str_shared("door")));
    EXPECT_FALSE(lamp.vs_attach_script(str_shared("light"), str_shared("door")));
    EXPECT_TRUE(log.has_line("!VS [light][door] is already attached to [lamp_01]"));
    EXPECT_EQ(lines_with("is already attached"), 1u);
    // The same file under another name is a second container.
    ASSERT_TRUE(lamp.vs_attach_script(str_shared("light2"), str_shared("door")));
    EXPECT_EQ(listed(lamp), (std::vector<std::string>{"_vs (none)", "light", "light2"}));
    EXPECT_NE(lamp.vs_container_at(1), lamp.vs_container_at(2));
}

TEST_F(entity_scripts, detachingMovesOneEntryThatTheNextUpdateReleases) {
    ASSERT_TRUE(lamp.vs_attach_script(str_shared("a"), str_shared("door")));
    ASSERT_TRUE(lamp.vs_attach_script(str_shared("b"), str_shared("door")));
    // Position 0 is the own script and "a" is 1, so "b" is at 2.
    vs_container* b = lamp.vs_container_at(2);
    b->attach_delegate = make_delegate(&on_release);
    // A name that is given has to match: handing over b's own container does not make up for the
    // wrong name.
    EXPECT_FALSE(lamp.vs_detach_script(str_shared("zzz"), str_shared("door"), b));
    EXPECT_TRUE(log.has_line("!VS [zzz][door] not found in [lamp_01]"));
    // An empty name takes the caller's own container, whatever its name.
    ASSERT_TRUE(lamp.vs_detach_script(str_shared(""), str_shared("door"), b));
    // Detaching only marks the entry for release. Until the update it is still listed and still
    // found at 2, so the positions used by references do not shift in the meantime.
    EXPECT_EQ(listed(lamp), (std::vector<std::string>{"_vs (none)", "a", "b"}));
    EXPECT_EQ(lamp.script_lists->detached.size(), 1u);
    EXPECT_EQ(lamp.vs_container_at(2), b);
    // While a detached script waits, the entity holds back the bit that its class asks for; it
    // returns after the release below.
    EXPECT_EQ(lamp.update_mask(0) & 0x2000u, 0u);
    matrix m;
    lamp.update(0, m);
    // One call with the value 1, made by the update and not by the detach.
    EXPECT_EQ(g_released, std::vector<uint32_t>{1});
    EXPECT_EQ(listed(lamp), (std::vector<std::string>{"_vs (none)", "a"}));
    EXPECT_EQ(lamp.update_mask(0) & 0x2000u, 0x2000u);
    // The released container goes with the game object's next list 2 run.
    EXPECT_EQ(game.update_callbacks().size(), 1u);
    game.update_callbacks().run();
    // No container is passed here, so the name alone finds the entry. The lists outlive the detach
    // because the entry still waits in them.
    ASSERT_TRUE(lamp.vs_detach_script(str_shared("a"), str_shared("door"), nullptr));
    EXPECT_NE(lamp.script_lists, nullptr);
    // Does directly what the update did above. With the last entry gone the lists themselves are
    // freed and the pointer is null again.
    lamp.release_detached_scripts();
    EXPECT_EQ(lamp.script_lists, nullptr);
    EXPECT_FALSE(lamp.script_lists && !lamp.script_lists->empty());
}

// A configuration names its scripts, as a level file holds them (the name alone, no running state):
// reading it loads each from its file under content\scripts\, ready to start with the next update.
TEST_F(entity_scripts, theConfigurationLoadReadsItsNamedScriptsFromTheirFiles) {
    ASSERT_TRUE(lamp.vs_attach_script(str_shared("light"), str_shared("door")));
    g_engine.load_kind = 1; // no running state is written
    // The archive is written while load_kind is 1 and read after it is back at 0, so the copy has
    // nothing but the script's name to start from.
    const std::vector<uint8_t> bytes = test_support::archive_bytes(
        archive_stream::flag_keyed, [&](archive_stream& w) { lamp.save_config(w); });
    g_engine.load_kind = 0;
    vs_container::clear_prototypes(); // so that the read below goes to the file
    g_reads = 0;
    g_starts = 0;
    effect_entity copy(9, "lamp_03");
    ASSERT_TRUE(manager.register_entity(&copy, 9));
    ref_ptr<archive_stream> r = test_support::archive_reader(bytes);
    ASSERT_TRUE(r);
    ASSERT_TRUE(copy.load_config(*r, 0));
    EXPECT_EQ(g_reads, 1) << "the script came from its file";
    EXPECT_EQ(listed(copy), (std::vector<std::string>{"_vs (none)", "light"}));
    vs_container* c = copy.vs_container_at(1);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->block_count(), 2u);
    EXPECT_EQ(c->owner(), &copy);
    EXPECT_FALSE(c->is_active()) << "it starts with the next update, not inside the load";
    EXPECT_EQ(g_starts, 0);
    game.update_callbacks().run(); // the load's queued start-up calls, while the copy lives
    copy.release_script_list();
    // The copy is on the stack and the fixture's manager outlives it, so it must be unregistered
    // before the test returns.
    manager.unregister_entity(&copy, true);
}

// Covers the three kinds of entry at once: "a" attached with a delegate, "b" detached and waiting,
// and the own script. The release drops them all without calling the delegate, and unlike an
// update it queues nothing on the game object.
TEST_F(entity_scripts, releasingTheScriptListTellsNoOne) {
    ASSERT_TRUE(lamp.vs_attach_script(str_shared("a"), str_shared("door")));
    ASSERT_TRUE(lamp.vs_attach_script(str_shared("b"), str_shared("door")));
    lamp.vs_container_at(1)->attach_delegate = make_delegate(&on_release);
    ASSERT_TRUE(lamp.vs_detach_script(str_shared("b"), str_shared("door"), nullptr));
    // Passing true creates the own script's container if there is none.
    ASSERT_NE(lamp.get_script_list(true), nullptr);
    lamp.release_script_list();
    EXPECT_TRUE(g_released.empty());
    EXPECT_EQ(lamp.script_lists, nullptr);
    EXPECT_EQ(lamp.own_script, nullptr);
    EXPECT_EQ(game.update_callbacks().size(), 0u);
}

// Lookups of a stored reference on lamp_01, whose list is "_vs" (no container), "first", "second".
struct lookup_case {
    // 7 is lamp; 9 is registered by no one in these tests, so it stands for an entity that is
    // gone.
    uint16_t entity;
    uint16_t index;
    // Suppresses the report only; the result is the same null.
    bool quiet;
    int found;            // list position of the container found, -1 for none
    const char* reported; // the reason of the stop report, null for none
};

class script_lookup : public entity_scripts, public ::testing::WithParamInterface<lookup_case> {};

TEST_P(script_lookup, indicesCountTheOwnScriptFirst) {
    const lookup_case& c = GetParam();
    ASSERT_TRUE(lamp.vs_attach_script(str_shared("first"), str_shared("door")));
    ASSERT_TRUE(lamp.vs_attach_script(str_shared("second"), str_shared("door")));
    // The attaches may have logged, and the cases without a report require an empty log.
    log.clear();
    // The name is "first" in all cases, yet index 2 finds the second container: the index decides,
    // not the name.
    vs_container* got = find_vs_container(c.entity, str_shared("first"), c.index, c.quiet);
    EXPECT_EQ(got, c.found < 0 ? nullptr : lamp.vs_container_at(uint32_t(c.found)));
    if (c.reported) {
        // The text stops before the line number, so moving code in the reporting function does not
        // break the test.
        EXPECT_EQ(lines_with("! [STOP] file 'u_vs_core', function 'vs::core::deserialize', line "), 1u);
        EXPECT_EQ(lines_with(std::string("***Reason***: ") + c.reported), 1u);
    } else {
        EXPECT_TRUE(log.lines().empty());
    }
}

// With three entries, index 3 is the first one past the end. Index 0 is in range but has no
// container, and it is reported in the same way.
INSTANTIATE_TEST_SUITE_P(
    references, script_lookup,
    ::testing::Values(lookup_case{7, 1, false, 1, nullptr}, lookup_case{7, 2, false, 2, nullptr},
                      lookup_case{7, 3, false, -1, "invalid VS index for entity"},
                      lookup_case{7, 0, false, -1, "invalid VS index for entity"},
                      lookup_case{9, 1, false, -1, "invalid entity in deserialize_vs_block"},
                      lookup_case{7, 3, true, -1, nullptr}, lookup_case{7, 0, true, -1, nullptr},
                      lookup_case{9, 1, true, -1, nullptr}));

TEST_F(entity_scripts, containersGiveTheirPlaceInTheOwnersList) {
    ASSERT_TRUE(lamp.vs_attach_script(str_shared("first"), str_shared("door")));
    vs_container* first = lamp.vs_container_at(1);
    uint16_t entity = 0;
    str_shared owner_name;
    int16_t index = 0;
    first->get_owner_ref(entity, owner_name, index);
    EXPECT_EQ(entity, 7u);
    EXPECT_STREQ(owner_name.c_str(), "lamp_01");
    EXPECT_EQ(index, 1);
    // It names lamp as its owner but was not put in lamp's list, so it has no place to give and
    // the index is -1.
    vs_container stray(&lamp);
    stray.get_owner_ref(entity, owner_name, index);
    EXPECT_EQ(index, -1);
}

TEST_F(entity_scripts, theOwnScriptStartsWithTheFirstUpdateOnly) {
    vs_container* own = lamp.get_script_list(true);
    ASSERT_NE(own, nullptr);
    // Loading alone starts nothing, unlike vs_attach_script, which runs its blocks at once.
    ASSERT_TRUE(own->load_from_script(str_shared("door"), false, true));
    EXPECT_EQ(g_starts, 0);
    lamp.update_post(0);
    EXPECT_TRUE(own->is_active());
    EXPECT_EQ(g_starts, 2);
    // The container is active by now, so a later update must not start its two blocks again.
    lamp.update_post(0);
    EXPECT_EQ(g_starts, 2);
    // Index 0 is valid once the own script has a container; the lookup cases above see it without
    // one.
    EXPECT_EQ(find_vs_container(7, str_shared("_vs"), 0, false), own);
}

} // namespace

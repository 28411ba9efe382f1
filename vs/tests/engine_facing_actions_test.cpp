// The engine-facing action blocks as a script file holds them: each record compiled by the content
// tool, loaded into the block the registry makes, then cloned and destroyed.
#include "core/archive/archive_io.h"
#include "core/archive/archive_stream.h"
#include "core/console/console.h"
#include "core/delayed/delayed_call_queue.h"
#include "core/math/engine_random.h"
#include "core/refs/object_links.h"
#include "core/storage/storage_data.h"
#include "testing/log_recorder.h"
#include "tools/contentc/script_graph.h"
#include "vs/blocks/block_classes.h"
#include "vs/registry/block_table.h"
#include "vs/tests/compiled_script.h"
#include "vs/tests/vs_test_blocks.h"
#include "vs/tests/null_engine_ops.h"
#include "testing/test_paths.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace {

using vs_test::loaded_script;

// The script is named "engine_facing", and log checks further down look for that name, as in "!
// script 'engine_facing': block 1: ...", so the two must change together. The version picks the
// record layout: tests for older layouts pass 2 or 16 in place of the default 20.
loaded_script load_script(const std::string& blocks, uint16_t version = 20) {
    return vs_test::load_script("engine_facing", blocks, version);
}

// Registration runs on each call, before the lookup, so a test needs no set-up of its own and the
// tests can run in any order or alone. An unregistered name shows up as a null factory, which make
// and the pin list test both check for.
block_factory* factory(const char* name) {
    register_script_blocks();
    return block_registry::instance().find(int32_t(make_clsid(name)));
}
// The cast is unchecked: T has to be the class that the factory registered under this name
// creates. A name with no factory gives an empty pointer, so a caller can stop on ASSERT_TRUE
// before it touches a field.
template <class T> std::unique_ptr<T> make(const char* name) {
    block_factory* f = factory(name);
    return std::unique_ptr<T>(f ? static_cast<T*>(f->create()) : nullptr);
}
// The factory is found by the block's own class id, so the copy is made the way the registry makes
// it and not by a C++ copy. The block's class must already be registered, because the lookup is
// dereferenced directly. The caller owns the copy, and many tests destroy the source first to see
// what the copy really holds.
template <class T> std::unique_ptr<T> clone_of(T& b) {
    return std::unique_ptr<T>(static_cast<T*>(block_registry::instance().find(b.class_id())->clone(&b)));
}

// Gives the names in the order the block enumerates them, so comparing with a names list checks
// the order as well as the spelling. The names are copied into strings and stay usable after the
// block is gone.
std::vector<std::string> pin_names(vs_block& b, bool inputs) {
    std::vector<std::string> out;
    // Captures nothing and receives the vector through the user pointer, so it can be handed over
    // as a plain callback with a void pointer beside it.
    auto visit = [](void* user, void*, const char* name) {
        static_cast<std::vector<std::string>*>(user)->push_back(name);
    };
    if (inputs)
        b.enumerate_inputs(visit, &out);
    else
        b.enumerate_outputs(visit, &out);
    return out;
}
using names = std::vector<std::string>;

// ---- physics -------------------------------------------------------------------------------------

TEST(physics_actions, newAndLoadedBlocksHoldTheirBytesAndTheLinkItsPreferredDistance) {
    auto props = make<action_set_physics_props>("actions/set physics props");
    ASSERT_TRUE(props);
    EXPECT_EQ(props->kinematic, 255);
    EXPECT_EQ(props->breakable, 255);
    EXPECT_EQ(make<action_block_breaking>("actions/block breaking")->block_breacking, 1);
    EXPECT_EQ(make<action_kinematic>("actions/kinematic")->kinematic, 1);

    loaded_script s = load_script(R"(
    block "actions/set physics props" {
        kinematic : u8 = 255
        breakable : u8 = 0
    }
    block "actions/link" {
        destination_bone : bone_str = "a"
        source_bone : bone_str = "b"
        use_pref_dist : bool = false
        pref_dist : fp32 = 5
    }
    block "actions/link" {
        destination_bone : bone_str = "a"
        source_bone : bone_str = "b"
        use_pref_dist : bool = true
        pref_dist : fp32 = -3
    }
    block "actions/link" {
        destination_bone : bone_str = "a"
        source_bone : bone_str = "b"
        use_pref_dist : bool = true
        pref_dist : fp32 = 2.5
    })");
    ASSERT_TRUE(s.container);
    EXPECT_EQ(s.block<action_set_physics_props>(0).kinematic, 255);
    // A new block holds 255 here, as checked above, so the 0 can only have come from the record.
    // The 255 in kinematic equals the default and would not show that by itself.
    EXPECT_EQ(s.block<action_set_physics_props>(0).breakable, 0);
    // The three links cover the cases of the distance. Without use_pref_dist the file's 5 is
    // ignored and -1 marks "no preferred distance". With it, -3 is raised to 0, so a negative
    // number in a file can't pass for that mark, and 2.5 is kept as written.
    EXPECT_EQ(s.block<action_link>(1).pref_dist, -1.0f);
    EXPECT_EQ(s.block<action_link>(2).pref_dist, 0.0f);
    EXPECT_EQ(s.block<action_link>(3).pref_dist, 2.5f);
    EXPECT_STREQ(s.block<action_link>(3).source_bone.c_str(), "b");
    EXPECT_EQ(pin_names(s.block<action_link>(1), false), (names{"destination", "source"}));
    EXPECT_EQ(make<action_kinematic>("actions/kinematic")->query(), 1u);
    EXPECT_EQ(make<action_link>("actions/link")->query(), 0u);
}

TEST(physics_actions, clonesShareTheBoneAndCopyTheForceFieldsRecords) {
    loaded_script s = load_script(R"(
    block "actions/p-force" {
        min_amount : fp32 = 1
        max_amount : fp32 = 2
        max_influence_dst : fp32 = 9
        bone : stringz = "spine"
        dir : vec3f = 0 1 0
        flags0 : bool8 = 2
    }
    block "actions/force_field" {
        type : u8 = 2
        param_0 : fp32 = 3
        param_1 : fp32 = 1
        param_2 : fp32 = 0
        param_3 : fp32 = 2
        param_4 : fp32 = 0
        param_5 : fp32 = 0
        param_6 : fp32 = 0
        param_7 : fp32 = 0
        param_8 : fp32 = 0
        flags0 : bool8 = 0x11
        rotation_power : vec3f = 0 0.5 0
        anim_type : u8 = 1
    })");
    ASSERT_TRUE(s.container);
    auto& force = s.block<action_p_force>(0);
    // "flags0" bit 1 is the first flag.
    EXPECT_EQ(force.flags[0], 1);
    // The record's value 2 is binary 10: bit 1 is set and gives flags[0], while the bit behind
    // flags[1] is clear.
    EXPECT_EQ(force.flags[1], 0);
    std::unique_ptr<action_p_force> copy = clone_of(force);
    // Compares addresses, not characters: equal pointers mean that source and clone refer to one
    // stored string. A copy with the same text in its own memory would fail here.
    EXPECT_EQ(copy->bone.c_str(), force.bone.c_str()) << "the clone shares the name";
    // Drops the loaded blocks, so force must not be used after this line. What is read from the
    // copy below has to be kept alive by the copy itself.
    s.container.reset();
    EXPECT_STREQ(copy->bone.c_str(), "spine");
    EXPECT_EQ(copy->max_influence_dst, 9.0f);

    auto field = make<action_force_field>("actions/force_field");
    ASSERT_TRUE(field);
    // The block is checked at the address the factory returned: the remainder by 16 must be 0, so
    // creation has to respect a 16-byte alignment and not just the size.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(field.get()) % 16, 0u);
    loaded_script f = load_script(R"(
    block "actions/force_field" {
        type : u8 = 2
        param_0 : fp32 = 3
        param_1 : fp32 = 1
        param_2 : fp32 = 0
        param_3 : fp32 = 2
        param_4 : fp32 = 0
        param_5 : fp32 = 0
        param_6 : fp32 = 0
        param_7 : fp32 = 0
        param_8 : fp32 = 0
        flags0 : bool8 = 0x11
        rotation_power : vec3f = 0 0.5 0
        anim_type : u8 = 1
    })");
    ASSERT_TRUE(f.container);
    // The record's flags0 of 0x11 is binary 10001, options 0 and 4, and its type 2 sits in the
    // lowest bits. The four parts of the expected word add up to 0x8902.
    auto& src = f.block<action_force_field>(0);
    // Options 0 and 4 together set bit 15 beside the kind and the animation type.
    EXPECT_EQ(src.field.word(), 2u | (1u << 8) | (1u << 11) | (1u << 15));
    // One volume is added by hand so that the clone has an array to copy. Differing data pointers
    // then show a deep copy, and the radius is read again once the source is gone, when a shared
    // array would already be freed memory.
    force_field_volume v;
    v.radius = 2;
    ASSERT_TRUE(src.field.volumes.push_back(v));
    std::unique_ptr<action_force_field> fc = clone_of(src);
    ASSERT_EQ(fc->field.volumes.size(), 1u);
    EXPECT_NE(fc->field.volumes.data(), src.field.volumes.data()) << "the records are the clone's own";
    f.container.reset();
    EXPECT_EQ(fc->field.volumes[0].radius, 2.0f);
    EXPECT_EQ(fc->field.params.params[0], 3.0f);
}

// ---- path, console, light --------------------------------------------------------------------------

TEST(graph_path, theLowerVertexDecidesEachPairAndTheFirst32EdgesAreKept) {
    struct mask_case {
        const char* name;
        // Edge masks of the three vertices, in the order of the record: bit i set means that the
        // vertex names vertex i as linked.
        uint32_t a, b, c;
        names outputs;
    };
    // In the first case a holds 0x4, bit 2, which names c. As a is the lower vertex of the pair,
    // the edge "a - c" exists although c names nothing. In the second case only c's bit 0 names a;
    // the lower vertex a is silent, so no edge is made.
    const mask_case cases[] = {
        {"only a names c", 0x4, 0, 0, {"failed", "a - c"}},
        {"only c names a", 0, 0, 0x1, {"failed"}},
    };
    for (const mask_case& m : cases) {
        // The text is an snprintf format, so the array's own "rec_%04d" is written with a doubled
        // percent sign. The nine-vertex text further down is joined from strings and needs only
        // one. A longer record has to fit the buffer, since snprintf cuts off what does not.
        char text[2048];
        std::snprintf(text, sizeof text, R"(
    block "actions/graph_path" {
        path_length_0 : u8 = 0
        path_length_1 : u8 = 0
        path_length_2 : u8 = 0
        path_length_3 : u8 = 0
        vertices_count : u32 = 3
        vertices : array "rec_%%04d" {
            {
                name : stringz = "a"
                edges : flags32 = %u
            }
            {
                name : stringz = "b"
                edges : flags32 = %u
            }
            {
                name : stringz = "c"
                edges : flags32 = %u
            }
        }
    })",
                      m.a, m.b, m.c);
        loaded_script s = load_script(text);
        ASSERT_TRUE(s.container) << m.name;
        auto& g = s.block<graph_path_action>(0);
        EXPECT_EQ(pin_names(g, false), m.outputs) << m.name;
        // "failed" is among the outputs in both cases, so a second name means that the pair became
        // an edge.
        const bool linked = m.outputs.size() > 1;
        // Loading makes the two masks agree with the lower vertex's decision. In the first case c
        // gains bit 0 although the file gave it 0; in the second case c's bit 0 from the file is
        // cleared. Both directions can therefore be read from either vertex afterwards.
        EXPECT_EQ((g.vertex_edges(0) >> 2) & 1, linked ? 1u : 0u) << m.name;
        EXPECT_EQ(g.vertex_edges(2) & 1, linked ? 1u : 0u) << m.name;
        vs_test::fan_block sink;
        g.failed.push(&sink.in[0]);
        // The second case has no edges, so the count is tested before index 0 is used. The cast is
        // there because edge_at hands out the edge as const, while the test needs to add a link to
        // its pin.
        if (g.edge_count()) const_cast<pin_output&>(g.edge_at(0).out).push(&sink.in[1]);
        // The clone keeps the vertices, the edges and their pin names but starts with no links:
        // both outputs linked above come out empty. A water blend's clone, checked further down,
        // keeps its links instead.
        std::unique_ptr<graph_path_action> copy = clone_of(g);
        EXPECT_EQ(pin_names(*copy, false), m.outputs) << m.name;
        EXPECT_TRUE(copy->failed.empty()) << m.name;
        if (copy->edge_count()) {
            EXPECT_TRUE(copy->edge_at(0).out.empty()) << m.name;
        }
        EXPECT_EQ(pin_names(*copy, true), pin_names(g, true)) << m.name;
    }
    // Nine vertices all linked: 36 pairs, the first 32 in pair order.
    std::string many = R"(
    block "actions/graph_path" {
        path_length_0 : u8 = 0
        path_length_1 : u8 = 0
        path_length_2 : u8 = 0
        path_length_3 : u8 = 0
        vertices_count : u32 = 9
        vertices : array "rec_%04d" {)";
    // 0x1FF sets bits 0 to 8, so each vertex names all nine, itself included. The bit for itself
    // makes no edge, because edges come from pairs of different vertices.
    for (int i = 0; i < 9; ++i)
        many += "\n{\nname : stringz = \"v" + std::to_string(i) + "\"\nedges : flags32 = 0x1FF\n}";
    many += "\n}\n}";
    loaded_script s = load_script(many);
    ASSERT_TRUE(s.container);
    auto& g = s.block<graph_path_action>(0);
    // In pair order v0 gives indices 0 to 7, v1 8 to 14, v2 15 to 20, v3 21 to 25 and v4 26 to 29,
    // which leaves v5 - v6 at 30 and v5 - v7 at 31. The four pairs after that, v5 - v8 and the
    // three among v6, v7 and v8, are dropped.
    ASSERT_EQ(g.edge_count(), 32u);
    EXPECT_STREQ(g.edge_at(0).name.c_str(), "v0 - v1");
    EXPECT_STREQ(g.edge_at(31).name.c_str(), "v5 - v7");
    // "reset" clears both ends.
    g.choose_vertex(1);
    g.choose_vertex(2);
    // The first vertex chosen is the start and the second choice does not replace it. After the
    // reset both ends read 255, which stands for no vertex.
    EXPECT_EQ(g.from(), 1);
    g.reset();
    EXPECT_EQ(g.from(), 255);
    EXPECT_EQ(g.to(), 255);
}

TEST(console_actions, theLightScaleHoldsItsMultiplierAndTheCommandsShareTheirLine) {
    auto light = make<action_light_scale>("actions/light scale");
    ASSERT_TRUE(light);
    EXPECT_EQ(light->multiplier, 1.0f);
    EXPECT_EQ(pin_names(*light, true), (names{"activate", "deactivate"}));
    EXPECT_EQ(pin_names(*light, false), (names{"finish"}));

    loaded_script s = load_script(R"(
    block "actions/console command" {
        cmd : stringz = "echo one"
    }
    block "actions/console echo" {
        cmd : stringz = "a line for the log"
    })");
    ASSERT_TRUE(s.container);
    std::unique_ptr<action_console_command> copy = clone_of(s.block<action_console_command>(0));
    EXPECT_EQ(copy->cmd.c_str(), s.block<action_console_command>(0).cmd.c_str());
    test_support::log_recorder log;
    std::unique_ptr<action_console_echo> echo = clone_of(s.block<action_console_echo>(1));
    echo->on_activate();
    EXPECT_TRUE(log.has_line("a line for the log"));
    EXPECT_TRUE(echo->finished());
}

TEST(console_actions, theLightScaleQueuesItsLineEndsAtOnceAndGivesTheScaleBackOnDeactivationAndUnlink) {
    loaded_script s = load_script(R"(
    block "actions/light scale" {
        _multiplier : fp32 = 0.5
    })");
    ASSERT_TRUE(s.container);
    struct step {
        const char* what;
        void (*act)(action_light_scale&);
        const char* line;
        bool finished;
    };
    // One block goes through the steps in this order, and each relies on the state left by the one
    // before: the unlink finds the block active only because "activate again" ran. The multiplier
    // is written with two decimals, 0.5 as "0.50", while giving the scale back writes a plain "1".
    const step steps[] = {
        {"activate", [](action_light_scale& b) { b.on_activate(); }, "^r_game_light_scale 0.50", true},
        {"deactivate", [](action_light_scale& b) { b.on_deactivate(); }, "^r_game_light_scale 1", true},
        {"activate again", [](action_light_scale& b) { b.on_activate(); }, "^r_game_light_scale 0.50", true},
        {"unlink while active", [](action_light_scale& b) { b.stop(); }, "^r_game_light_scale 1", true},
    };
    std::unique_ptr<action_light_scale> light = clone_of(s.block<action_light_scale>(0));
    for (const step& st : steps) {
        // A fresh recorder for each step, because steps repeat the same lines: the second
        // activation must log "0.50" itself and can't be satisfied by the line of the first.
        test_support::log_recorder log;
        st.act(*light);
        // The block only queues its command. The line reaches the log when the queue runs, so the
        // check has to come after this call.
        console::instance()->run_queue();
        EXPECT_TRUE(log.has_line(st.line)) << st.what;
        EXPECT_EQ(light->finished(), st.finished) << st.what;
    }
    // Unlinked when not active, it queues nothing.
    test_support::log_recorder log;
    light->stop();
    console::instance()->run_queue();
    // The last step's stop already gave the scale back. If a block queued the line on each stop,
    // an idle light scale would undo the scale that another one had set.
    EXPECT_FALSE(log.has_line("^r_game_light_scale 1"));
}

TEST(console_actions, aLightScaleSavedActiveAppliesItsScaleAgainWhenItsStateIsRead) {
    loaded_script s = load_script(R"(
    block "actions/light scale" {
        _multiplier : fp32 = 0.25
    })");
    ASSERT_TRUE(s.container);
    for (const bool active : {false, true}) {
        std::unique_ptr<action_light_scale> light = clone_of(s.block<action_light_scale>(0));
        if (active) light->on_activate();
        // Runs the activation's own command before the recorder below exists, so a "0.25" line
        // found later can only come from the block that was restored.
        console::instance()->run_queue();
        storage_ref st(memory_writer::create());
        ref_ptr<archive_stream> w = archive_writer_create(st.get(), 0x11);
        light->save_state(*w);
        // The writer is finished before the storage's bytes and length are taken, so the reader
        // gets the complete state.
        w->finish();
        std::unique_ptr<action_light_scale> back = clone_of(s.block<action_light_scale>(0));
        ref_ptr<archive_stream> r = archive_reader_create({}, st->bytes(), uint32_t(st->content_length()));
        test_support::log_recorder log;
        // Reading the state must only remember that the block was active. Were the scale applied
        // here, the stop that follows would give it back at once; were the stop to treat the
        // restored block as active, it would queue "1". The command is left to start, which queues
        // 0.25 for the active case and nothing for the other.
        back->load_state(*r);
        // The script's start: every block stopped, then started.
        back->stop();
        console::instance()->run_queue();
        EXPECT_FALSE(log.has_line("^r_game_light_scale 1")) << "the start's stop keeps a restored scale";
        EXPECT_FALSE(log.has_line("^r_game_light_scale 0.25")) << "applied when the script starts";
        back->start();
        console::instance()->run_queue();
        EXPECT_EQ(back->activated, active ? 1 : 0);
        EXPECT_EQ(log.has_line("^r_game_light_scale 0.25"), active) << active;
        // Both blocks are stopped and the queue is emptied, so neither pass leaves a changed scale
        // or a waiting command to what runs next.
        light->stop();
        back->stop();
        console::instance()->run_queue();
    }
}

TEST(flow_actions, quickSaveAndLoadLogTheirNameAndQueueTheGameCommandAndARefusedNameDoesNothing) {
    loaded_script s = load_script(R"(
    block "actions/engine/quick_save" {
        filename : stringz = "yard_qs"
    }
    block "actions/engine/quick_load" {
        filename : stringz = "yard_qs"
    }
    block "actions/engine/quick_save" {
        filename : stringz = "../up"
    })");
    ASSERT_TRUE(s.container);
    {
        test_support::log_recorder log;
        std::unique_ptr<action_quick_save> save = clone_of(s.block<action_quick_save>(0));
        save->on_activate();
        std::unique_ptr<action_quick_load> load = clone_of(s.block<action_quick_load>(1));
        load->on_activate();
        console::instance()->run_queue();
        EXPECT_TRUE(log.has_line("[0] quick_save to [yard_qs]"));
        EXPECT_TRUE(log.has_line("^gamesave yard_qs"));
        EXPECT_TRUE(log.has_line("[0] quick_load from [yard_qs]"));
        EXPECT_TRUE(log.has_line("^gameload yard_qs"));
        EXPECT_TRUE(save->finished());
        // A load has no "finish" to fire: its pin list further down has no outputs, while the save
        // lists "finish" and is done as soon as it has been activated.
        EXPECT_FALSE(load->finished());
    }
    test_support::log_recorder log;
    std::unique_ptr<action_quick_save> refused = clone_of(s.block<action_quick_save>(2));
    refused->on_activate();
    console::instance()->run_queue();
    EXPECT_FALSE(log.has_line("^gamesave ../up"));
    // A refused name queues no command, yet the block still finishes, so a script chained to its
    // "finish" goes on.
    EXPECT_TRUE(refused->finished());
}

TEST(sound_actions, newPlayBlocksCompeteByTheirFixedTermsAndAMusicClonesNameOutlivesItsSource) {
    struct terms {
        uint32_t falloff, importance, flags, delay;
        // The defaulted comparison covers all four numbers, so a single check per block catches a
        // change in one of them.
        bool operator==(const terms&) const = default;
    };
    auto terms_of = [](const vs_sound_request& r) {
        return terms{r.falloff_ms, r.importance, r.flags, r.delay_ms};
    };
    auto plain = make<action_play_sound>("actions/play sound");
    auto ex = make<action_play_sound_ex>("actions/play sound ex");
    ASSERT_TRUE(plain && ex);
    // In the order of the struct, a plain sound starts with importance 255 and no delay, and the
    // ex block below with importance 100 and a delay of 100 ms. Falloff and flags are 0 in both.
    EXPECT_TRUE(terms_of(plain->request) == (terms{0, 255, 0, 0}));
    EXPECT_TRUE(terms_of(ex->request) == (terms{0, 100, 0, 100}));
    EXPECT_TRUE(terms_of(clone_of(*plain)->request) == (terms{0, 255, 0, 0}));

    auto scheme = make<action_set_music_scheme>("actions/set music scheme");
    scheme->scheme_name = str_shared("zoo_scheme");
    auto copy = clone_of(*scheme);
    EXPECT_EQ(copy->scheme_name.c_str(), scheme->scheme_name.c_str()) << "one interned entry";
    // The source is destroyed before the name is read again, so the clone must hold its own
    // reference to the interned entry and not borrow the pointer.
    scheme.reset();
    EXPECT_STREQ(copy->scheme_name.c_str(), "zoo_scheme");
}

TEST(sound_actions, playSoundReadsItsVolumeClampedAndPlayAsMusicOnlyWithoutFlagBit3) {
    // The first three fields go into the record; the last three are what the loaded block must
    // hold.
    struct read_case {
        const char* volume;
        int flags0;
        bool music;
        float read_volume;
        int bus;
        bool read_music;
    };
    // The volume is limited to 0 to 2, so 3.0 becomes 2 and -1 becomes 0. flags0 of 0x5 is binary
    // 0101 with bit 3 clear: play_as_music is read, and when true it also moves the file's bus
    // from 255 to 1. 0xD is 1101 with bit 3 set, so the file's "true" is ignored and the bus stays
    // 255.
    const read_case cases[] = {
        {"3.0", 0x5, false, 2.0f, 255, false},
        {"-1", 0x5, false, 0.0f, 255, false},
        {"0.75", 0x5, true, 0.75f, 1, true},
        {"1", 0xD, true, 1.0f, 255, false},
    };
    for (const read_case& c : cases) {
        char text[1024];
        std::snprintf(text, sizeof text, R"(
    block "actions/play sound" {
        sound : sound = "yard\\script_bell"
        volume : fp32 = %s
        sound_filter : u8 = 0
        sound_bus : u8 = 255
        flags0 : bool8 = %d
        ai_sound_type : u32 = 0
        stop_interval : fp32 = 0.25
        startus_intervalus : fp32 = 0
        play_as_music : bool = %s
    })",
                      c.volume, c.flags0, c.music ? "true" : "false");
        loaded_script s = load_script(text);
        ASSERT_TRUE(s.container) << c.volume;
        action_play_sound& b = s.block<action_play_sound>(0);
        // The record sits in a raw string, so the script text really has two backslashes, its
        // escaped form of one. The loaded name has a single backslash, which is what this ordinary
        // literal spells.
        EXPECT_STREQ(b.request.sound.name.c_str(), "yard\\script_bell");
        EXPECT_EQ(b.request.volume, c.read_volume) << c.volume;
        EXPECT_EQ(b.request.bus, c.bus) << c.volume;
        EXPECT_EQ(b.play_as_music, c.read_music) << c.volume;
        // The record's stop_interval is held as the request's fade time, in seconds and unchanged.
        EXPECT_EQ(b.request.fade_seconds, 0.25f);
        std::unique_ptr<action_play_sound> copy = clone_of(b);
        EXPECT_STREQ(copy->request.sound.name.c_str(), "yard\\script_bell");
        EXPECT_EQ(copy->request.volume, c.read_volume);
    }
}

TEST(sound_actions, playSoundExReadsItsQueueingByVersionAndItsClonePlaysAlike) {
    struct ex_case {
        uint16_t version;
        const char* key;
        int value;
        uint32_t flags;
    };
    // Version 16 stores "queueing", a choice that is translated: 0 gives flags 0, 1 gives 1, and 2
    // gives 3, with the larger 7 read as if it were 2. Version 20 stores the flags themselves, so
    // 2 stays 2 and 6 stays 6. The same number 2 thus ends as 3 or 2 depending on the version.
    const ex_case cases[] = {
        {16, "queueing", 0, 0}, {16, "queueing", 1, 1}, {16, "queueing", 2, 3},
        {16, "queueing", 7, 3}, {20, "flags", 2, 2},    {20, "flags", 6, 6},
    };
    for (const ex_case& c : cases) {
        char text[1024];
        std::snprintf(text, sizeof text, R"(
    block "actions/play sound ex" {
        sound : sound = "yard\\script_bell"
        volume : fp32 = 1
        sound_filter : u8 = 0
        sound_bus : u8 = 255
        flags0 : bool8 = 0xD
        ai_sound_type : u32 = 0
        stop_interval : fp32 = 0.5
        startus_intervalus : fp32 = 0
        play_as_music : bool = false
        importance : u8 = 40
        falloff : u32 = 300
        %s : u8 = %d
        delay : u32 = 25
    })",
                      c.key, c.value);
        loaded_script s = load_script(text, c.version);
        ASSERT_TRUE(s.container) << c.key << " " << c.value;
        action_play_sound_ex& b = s.block<action_play_sound_ex>(0);
        EXPECT_EQ(b.request.flags, c.flags) << c.version << " " << c.key << " " << c.value;
        EXPECT_EQ(b.request.importance, 40u);
        EXPECT_EQ(b.request.falloff_ms, 300u);
        EXPECT_EQ(b.request.delay_ms, 25u);
        EXPECT_TRUE(b.request.prioritised());
        std::unique_ptr<action_play_sound_ex> copy = clone_of(b);
        EXPECT_EQ(copy->request.flags, c.flags);
        EXPECT_EQ(copy->request.importance, 40u);
        EXPECT_EQ(copy->request.falloff_ms, 300u);
        EXPECT_EQ(copy->request.delay_ms, 25u);
        // The request points back to the block that owns it, so copying its fields is not enough.
        // Left alone, the pointer would name the source, which may be destroyed long before the
        // clone.
        EXPECT_EQ(copy->request.block, copy.get()) << "the clone's request names the clone";
    }
    // A new block competes at 100 and waits 100 ms; the plain play block never competes.
    auto ex = make<action_play_sound_ex>("actions/play sound ex");
    ASSERT_TRUE(ex);
    EXPECT_EQ(ex->request.importance, 100u);
    EXPECT_EQ(ex->request.delay_ms, 100u);
    EXPECT_EQ(ex->request.flags, 0u);
    auto plain = make<action_play_sound>("actions/play sound");
    ASSERT_TRUE(plain);
    EXPECT_FALSE(plain->request.prioritised());
}

// ---- engine and game flow --------------------------------------------------------------------------

TEST(flow_actions, signalsKeepNameAndModeFromEitherVersionAndThroughClones) {
    const char* records = R"(
    block "actions/engine/signal" {
        signal : choose = "zoo_local"
        localus : bool = true
        relatives : bool = false
    }
    block "actions/engine/signal" {
        signal : choose = "zoo_both"
        localus : bool = true
        relatives : bool = true
    })";
    // Version 2 stores the mode as two booleans, where version 20 has a single "mode" byte.
    // localus alone gives mode_local; with both set, relatives decides.
    loaded_script old = load_script(records, 2);
    ASSERT_TRUE(old.container);
    EXPECT_EQ(old.block<action_signal>(0).mode, action_signal::mode_local);
    EXPECT_EQ(old.block<action_signal>(1).mode, action_signal::mode_relatives) << "relatives wins";

    loaded_script s = load_script(R"(
    block "actions/engine/net-signal" {
        signal : choose = "zoo_net"
        mode : u8 = 2
    })");
    ASSERT_TRUE(s.container);
    std::unique_ptr<action_net_signal> copy = clone_of(s.block<action_net_signal>(0));
    EXPECT_EQ(copy->mode, 2);
    std::unique_ptr<action_net_signal> second = clone_of(*copy);
    // The second clone was made from the first, and now both the first clone and the loaded block
    // go. The name must survive the whole chain, which works only if each clone takes its own
    // reference.
    copy.reset();
    s.container.reset();
    EXPECT_STREQ(second->signal.c_str(), "zoo_net");
    EXPECT_EQ(pin_names(*second, true), (names{"activate"}));
    EXPECT_TRUE(pin_names(*second, false).empty());
}

TEST(flow_actions, pinListsFollowEachClass) {
    struct pins_case {
        const char* name;
        names inputs, outputs;
    };
    // The lists are compared whole and in order, so a pin that is added, renamed or moved fails
    // its row, and so does a change of case as in "Clone ref" or "Show text". Empty braces state
    // that the block has no pins on that side.
    const pins_case cases[] = {
        {"actions/engine/cut_scene",
         {"activate", "deactivate", "activate input", "deactivate input"},
         {"skipped"}},
        {"actions/engine/start_cut_scene", {"activate"}, {}},
        {"actions/engine/end_cut_scene", {"activate"}, {}},
        {"actions/engine/check_achievement", {"check"}, {"completed"}},
        {"actions/engine/achievement", {"add", "remove", "reset", "enable", "disable"}, {"completed"}},
        {"actions/engine/clone", {"activate", "Clone ref"}, {"src", "pos", "parent", "ok", "fail", "cloned"}},
        {"actions/engine/leaderboard", {"activate", "start_local"}, {}},
        {"actions/engine/quick_save", {"activate"}, {"finish"}},
        {"actions/engine/quick_load", {"activate"}, {}},
        {"actions/engine/presence", {"activate"}, {}},
        {"actions/engine/steam_store", {"show"}, {"finish"}},
        {"actions/engine/mp_info", {"activate", "deactivate"}, {"target", "finish"}},
        {"actions/water_blend", {"activate"}, {"target", "finish", "source", "dest"}},
        {"actions/screen_texture", {"activate", "deactivate"}, {"finish"}},
        {"actions/engine/discharge", {"activate"}, {"from", "to"}},
        {"actions/engine/set background music", {"activate"}, {"target"}},
        {"actions/attraction", {"activate", "deactivate"}, {"target", "satellite"}},
        {"actions/force_field", {"activate"}, {"target", "finish"}},
        {"actions/engine/text_hud_ind", {"activate", "deactivate"}, {"finish", "Show text", "Hide text"}},
        {"actions/engine/weapon_price", {"activate", "deactivate"}, {"target", "finish", "weapon entity"}},
        {"actions/engine/comm_marker", {"activate"}, {"target", "finish", "initiator"}},
        {"actions/level/viewentity", {"activate"}, {"target", "finish"}},
    };
    for (const pins_case& c : cases) {
        block_factory* f = factory(c.name);
        // Stops the whole test at the first unregistered name, since the next line would call
        // through a null factory.
        ASSERT_NE(f, nullptr) << c.name;
        // Held and deleted as a vs_block, whatever class the factory made, so the base class needs
        // a virtual destructor.
        std::unique_ptr<vs_block> b(f->create());
        EXPECT_EQ(pin_names(*b, true), c.inputs) << c.name;
        EXPECT_EQ(pin_names(*b, false), c.outputs) << c.name;
    }
}

TEST(flow_actions, defaultsOfTheCloneLeaderboardAndSpawnBase) {
    auto board = make<action_leaderboard>("actions/engine/leaderboard");
    EXPECT_EQ(board->property, 0xFFFFFFFFu);
    EXPECT_EQ(board->value, 1u);
    auto clone = make<action_clone>("actions/engine/clone");
    ASSERT_TRUE(clone);
    ASSERT_NE(clone->tag.c_str(), nullptr) << "the shared empty string, not null";
    EXPECT_EQ(clone->tag.c_str(), str_shared("").c_str());
    EXPECT_EQ(clone->cover_reuse_delay, 10000u);
    EXPECT_EQ(clone->count, 1);
    auto menu = make<action_show_death_menu>("actions/engine/show_death_menu");
    EXPECT_STREQ(menu->hint_prefix.c_str(), "general_hint");
    EXPECT_EQ(menu->hint_range, 10);

    // The clone's last clone is shared by its own clone: one more reference on the cell.
    ref_object* e = new ref_object;
    // Keeps the entity alive for the rest of the test. last_clone is a weak link and would not do
    // so by itself.
    ref_ptr<ref_object> hold(e);
    clone->last_clone.assign(e->get_weak_link());
    // Read before cloning: the clone joins the same link cell and adds exactly one to its count,
    // and this is the value it is compared with.
    const int32_t before = clone->last_clone.cell()->count.load();
    std::unique_ptr<action_clone> copy = clone_of(*clone);
    EXPECT_EQ(copy->last_clone.get(), e);
    EXPECT_EQ(clone->last_clone.cell()->count.load(), before + 1);
    EXPECT_EQ(copy->entity_at(3).get(), e) << "any index gives the last clone";

    // "cloned" fires a millisecond after "ok"; a block that dies first takes the call along.
    delayed_call_queue calls;
    delayed_call_queue* const previous = delayed_call_queue::instance();
    // A local queue takes the place of the shared one, so the block's delayed call can be counted
    // without other calls in the way. The previous queue has to be put back before this one goes
    // out of scope, or the shared pointer would be left naming a dead object.
    delayed_call_queue::set_instance(&calls);
    copy->report_ok(100);
    EXPECT_EQ(calls.size(), 1u);
    copy.reset();
    EXPECT_EQ(calls.size(), 0u);
    delayed_call_queue::set_instance(previous);
}

TEST(flow_actions, saveNamesArePlainFileNamesOrRefused) {
    struct name_case {
        const char* text;
        bool kept;
    };
    // The texts are escaped twice, for C++ and for the script: "dir\\\\name" reaches the block as
    // dir\name, and "say\\\"hi" as say"hi. A dot inside a name is fine, as in quick.sav. Either
    // slash, a colon, a semicolon or a quote refuses the name, and so does a step to the parent
    // folder.
    const name_case cases[] = {
        {"slot_1", true},       {"quick.sav", true}, {"../escape", false}, {"dir/name", false},
        {"dir\\\\name", false}, {"c:name", false},   {"a;quit", false},    {"say\\\"hi", false},
    };
    for (const name_case& c : cases) {
        // Stands before the load because a refused name is reported while the record is read, not
        // when the block is activated.
        test_support::log_recorder log;
        loaded_script s = load_script(
            std::string("block \"actions/engine/quick_save\" {\nfilename : stringz = \"") + c.text +
            "\"\n}\nblock \"actions/engine/quick_load\" {\nfilename : stringz = \"" + c.text + "\"\n}");
        ASSERT_TRUE(s.container) << c.text;
        for (uint32_t i = 0; i < 2; ++i) {
            const str_shared& kept = s.block<action_quick_save_load>(i).filename;
            // A refused name is held as null, not as an empty string, so the pointer itself tells
            // whether the name was kept. Save and load are both checked, as the two records share
            // the text.
            EXPECT_EQ(kept.c_str() != nullptr, c.kept) << c.text;
        }
        // Tests both directions: the message has to appear for a refused name and has to be absent
        // for a kept one. Block 1 is the second record, the quick load.
        EXPECT_EQ(log.contains("! script 'engine_facing': block 1: file name '"), !c.kept) << c.text;
    }
    // These two go to the check directly, without a script. The literal holds a real tab character
    // between "tab" and "here", so it covers control characters.
    EXPECT_FALSE(vs_plain_file_name("tab\there"));
    EXPECT_FALSE(vs_plain_file_name(""));
}

// The scripts' UI as the video block sees it: how often the video's skip took the keys.
struct catching_ui final : vs_ui_ops {
    // The initialiser runs before the constructor's body, so the earlier ops are remembered before
    // this object takes their place, and the destructor puts them back. The other fakes of this
    // kind work the same way, so they must be destroyed in the reverse of their creation order,
    // which plain scoping ensures.
    vs_ui_ops* previous = vs_get_ui_ops();
    int catches = 0;
    catching_ui() { vs_set_ui_ops(this); }
    ~catching_ui() { vs_set_ui_ops(previous); }
    bool show_menu(const str_shared&, vs_menu_listener*) override { return false; }
    void hide_menu(const str_shared&, vs_menu_listener*) override {}
    void allow_respawn(uint8_t, const char*) override {}
    void set_respawn_timer(const respawn_timer&) override {}
    void catch_video_input() override { ++catches; }
};

TEST(render_env_actions, playVideoAsksForARelativeContentPathWithinTheSignalAndFinishesOnce) {
    struct video_case {
        const char* text; // as the script file spells it
        const char* line; // the console line it asks for; null: refused as read
    };
    // Two dots are refused only as a whole path step, at the start, in the middle or at the end
    // and with either slash; inside a name, as in a..b, they are kept. A leading slash, a drive
    // letter with a colon and a semicolon are refused as well. The word after a space, as in
    // "intro_dark async", goes through to the command.
    const video_case cases[] = {
        {"ulmar\\\\intro", "^r_video ulmar\\intro"},
        {"intro_dark async", "^r_video intro_dark async"},
        {"a..b\\\\c", "^r_video a..b\\c"},
        {"..\\\\up", nullptr},
        {"a\\\\..\\\\b", nullptr},
        {"a/..", nullptr},
        {"\\\\abs", nullptr},
        {"/abs", nullptr},
        {"c:\\\\x", nullptr},
        {"v;quit", nullptr},
    };
    for (const video_case& c : cases) {
        test_support::log_recorder log;
        catching_ui ui;
        loaded_script s =
            load_script(std::string("block \"actions/engine/play video\" {\nvideo_name : choose = \"") +
                        c.text + "\"\n}");
        ASSERT_TRUE(s.container) << c.text;
        action_play_video& v = s.block<action_play_video>(0);
        // Holds in both directions: a refused path must be reported while loading, and an accepted
        // one must not be.
        EXPECT_EQ(log.contains("! script 'engine_facing': block 0: video name '"), c.line == nullptr)
            << c.text;
        v.activate_input.invoke();
        if (!c.line) {
            // Read as none: the block says it is empty and asks for nothing.
            EXPECT_TRUE(log.has_line("![G]Action play video is empty")) << c.text;
            EXPECT_FALSE(v.finished()) << c.text;
            EXPECT_EQ(ui.catches, 0) << c.text;
            console::instance()->run_queue();
            continue;
        }
        // Checked before the queue runs, so the block's end does not depend on the video command
        // having been carried out.
        EXPECT_TRUE(v.finished()) << "within the signal: " << c.text;
        EXPECT_EQ(ui.catches, 1) << c.text;
        console::instance()->run_queue();
        EXPECT_TRUE(log.has_line(c.line)) << c.text;
    }
    // A second activation asks again; its "finish" fired after the first only.
    catching_ui ui;
    std::unique_ptr<action_play_video> v = make<action_play_video>("actions/engine/play video");
    ASSERT_TRUE(v);
    int finishes = 0;
    struct counter {
        int* n;
        void hit() { ++*n; }
    } count{&finishes};
    delegate finish_in{&count, member_function<&counter::hit>()};
    v->finish.push(&finish_in);
    // Set straight on the block, without a script in between, so the literal needs only the C++
    // escaping and holds one backslash.
    v->video_name = str_shared("ulmar\\intro");
    v->activate_input.invoke();
    v->activate_input.invoke();
    EXPECT_EQ(finishes, 1);
    EXPECT_EQ(ui.catches, 2);
    console::instance()->run_queue();
}

// ---- render, environment, sound --------------------------------------------------------------------

struct counting_render final : vs_render_ops {
    vs_render_ops* previous = vs_get_render_ops();
    ref_ptr<ref_object> model{new ref_object}, anim{new ref_object};
    counting_render() { vs_set_render_ops(this); }
    ~counting_render() { vs_set_render_ops(previous); }
    // Wraps the one shared model in a new reference at each call, so the model's reference count
    // rises and falls with the handles that the blocks hold. The colour animation below is counted
    // the same way.
    ref_ptr<ref_counted> spawn_model(const str_shared&) override { return ref_ptr<ref_counted>(model.get()); }
    ref_ptr<ref_counted> find_color_anim(const str_shared&) override {
        return ref_ptr<ref_counted>(anim.get());
    }
};

// The last copy is saved by its entity's id and found again by it after the load; a copy gone by
// the save leaves none.
TEST(flow_actions, theClonesLastCopySurvivesASaveByItsEntitysId) {
    struct entities final : entity_link_services {
        // Stands for the entity with id 42. The two lookups are inverse to each other: this object
        // saves as 42 and 42 finds it again, while other entities have no id and other ids give an
        // empty link.
        ref_object* copy = nullptr;
        weak_ref entity_by_id(uint16_t id) override {
            weak_ref r;
            if (id == 42 && copy) r.assign(copy->get_weak_link());
            return r;
        }
        uint16_t entity_id(const ref_counted* e) override { return e && e == copy ? 42 : link_no_id; }
    } ids;
    entity_link_services* previous = object_links_entity_services();
    object_links_set_entity_services(&ids);
    ref_object* e = new ref_object;
    ref_ptr<ref_object> hold(e);
    ids.copy = e;
    // The first pass saves a link to the entity, the second an empty one. A newly made block reads
    // the state both times, so a link found in it can only come from the saved id, and an empty
    // link must still read without an error.
    for (const bool alive : {true, false}) {
        auto clone = make<action_clone>("actions/engine/clone");
        if (alive) clone->last_clone.assign(e->get_weak_link());
        storage_ref st(memory_writer::create());
        ref_ptr<archive_stream> w = archive_writer_create(st.get(), 0x11);
        clone->save_state(*w);
        w->finish();
        auto back = make<action_clone>("actions/engine/clone");
        ref_ptr<archive_stream> r = archive_reader_create({}, st->bytes(), uint32_t(st->content_length()));
        back->load_state(*r);
        EXPECT_FALSE(r->failed());
        EXPECT_EQ(back->last_clone.get(), alive ? e : nullptr) << alive;
    }
    object_links_set_entity_services(previous);
}

TEST(render_env_actions, layerNamesLowerCaseAndTheThunderboltsCloneShareTheirHandles) {
    loaded_script s = load_script(R"(
    block "actions/engine/set env layer" {
        zone : stringz = "Zone_A"
        layer : stringz = "Storm-2Z"
    })");
    ASSERT_TRUE(s.container);
    // Only letters change: "Zone_A" becomes "zone_a", and in "Storm-2Z" the dash and the digit
    // stay as they are.
    EXPECT_STREQ(s.block<action_set_env_layer>(0).zone.c_str(), "zone_a");
    EXPECT_STREQ(s.block<action_set_env_layer>(0).layer.c_str(), "storm-2z");

    // Declared before the two blocks, so it is destroyed after them and the model they refer to
    // outlives their handles.
    counting_render render;
    auto bolt = make<action_lightning>("actions/engine/lightning");
    ASSERT_TRUE(bolt);
    EXPECT_STREQ(bolt->model.c_str(), "static\\weather_fx\\thunderbolt_l1");
    // The altitude is held in radians: 12 degrees is about 0.2094.
    EXPECT_NEAR(bolt->var_altitude_from, 12.0f * 3.14159265f / 180.0f, 1e-6f);
    bolt->spawn();
    // Taken after the spawn, so both counts include the first block's handles. From there the
    // model goes to models + 1 with the clone, back to models when the first block is destroyed,
    // and to models - 1 when the clone despawns.
    const int32_t models = render.model->ref_count(), anims = render.anim->ref_count();
    std::unique_ptr<action_lightning> copy = clone_of(*bolt);
    EXPECT_EQ(copy->instance.get(), render.model.get());
    EXPECT_EQ(render.model->ref_count(), models + 1);
    EXPECT_EQ(render.anim->ref_count(), anims + 1);
    bolt.reset();
    copy->despawn();
    EXPECT_EQ(render.model->ref_count(), models - 1);
}

// What the thunderbolts hand the lightning: every bolt and discharge, with a model 2 m tall.
struct bolt_recorder final : vs_render_ops {
    vs_render_ops* previous = vs_get_render_ops();
    struct bolt {
        matrix pose;
        float seconds, width;
        weak_ref from, to;
    };
    std::vector<bolt> bolts;
    float extent = 2.0f;
    bolt_recorder() { vs_set_render_ops(this); }
    ~bolt_recorder() { vs_set_render_ops(previous); }
    // Gives no model at all, and bolts are still recorded below: the block passes an empty handle
    // on and does not skip the bolt.
    ref_ptr<ref_counted> spawn_model(const str_shared&) override { return {}; }
    ref_ptr<ref_counted> find_color_anim(const str_shared&) override { return {}; }
    float model_extent(const ref_ptr<ref_counted>&) override { return extent; }
    void add_bolt(const ref_ptr<ref_counted>&, const ref_ptr<ref_counted>&, const matrix& pose,
                  float s) override {
        bolts.push_back({pose, s, 0.0f, {}, {}});
    }
    void add_discharge(const ref_ptr<ref_counted>&, const ref_ptr<ref_counted>&, float s, float width,
                       const weak_ref& from, const weak_ref& to) override {
        // Bolts and discharges share one list. A discharge has no pose of its own, so the identity
        // is stored; a bolt gets width 0 and two empty ends.
        bolts.push_back({matrix::identity(), s, width, from, to});
    }
};

// The draws a block takes from the shared sequence after seed, as [0, 1] values.
std::vector<float> draws_after(uint32_t seed, int n) {
    // Must step exactly as the engine's shared sequence does, because the expected values are
    // computed from it. The 32-bit wrap-around of the unsigned multiply is part of the sequence.
    uint32_t x = seed;
    std::vector<float> r;
    for (int i = 0; i < n; ++i) {
        x = x * 214013u + 2531011u;
        // Takes 15 bits, 0 to 32767, and divides by the largest of them, so both 0 and 1 can be
        // reached. From seed 0 the state becomes 2531011, whose upper bits are 38, and the first
        // draw is about 0.00116.
        r.push_back(float((x >> 16) & 0x7FFF) / 32767.0f);
    }
    return r;
}

// The length of a row's first three numbers is the scale the matrix applies along that axis. The
// fourth number is not part of the axis and is left out.
float row_length(const matrix& m, int row) {
    return std::sqrt(m.m[row][0] * m.m[row][0] + m.m[row][1] * m.m[row][1] + m.m[row][2] * m.m[row][2]);
}

// A bolt's life comes from the first draw, its direction from the next two; without "adjust_size"
// the seventh draw sizes it, with it the bolt reaches down to the ground plane (or stays 1 when its
// axis misses it). The model's height divides the size; a seed repeats the bolt.
TEST(render_env_actions, aLightningBoltDrawsItsLifeDirectionAndSizeInOrderAndASeedRepeatsIt) {
    struct row {
        uint32_t seed;
        bool adjust;
        float ground;
    } rows[] = {
        {7, false, 0.0f}, {12345, false, 0.0f}, {7, true, 0.0f}, {991, true, -20.0f}, {4242, true, 5.0f}};
    // The sequence is shared by the whole program, so its state is kept here and put back at the
    // end; otherwise later users of it would depend on this test's seeds.
    const uint32_t old = engine_random_state();
    int grounded = 0;
    for (const row& c : rows) {
        bolt_recorder rec;
        auto bolt = make<action_lightning>("actions/engine/lightning");
        ASSERT_TRUE(bolt);
        bolt->adjust_size = c.adjust;
        bolt->ground_height = c.ground;
        for (int twice = 0; twice < 2; ++twice) {
            // Seeded again right before each activation, so both bolts start from the same state.
            // Nothing may draw from the sequence between these two lines.
            engine_random_seed(c.seed);
            bolt->activate_input.invoke();
        }
        ASSERT_EQ(rec.bolts.size(), 2u) << c.seed;
        // Index 0 is the life, 1 the altitude and 6 the size. The positions are part of what is
        // checked: a draw added to or taken out of the block shifts those after it.
        const std::vector<float> r = draws_after(c.seed, 7);
        const auto& b = rec.bolts[0];
        // Maps the draw onto 0.15 to 0.3 seconds; a draw of 0.5 gives 0.225.
        EXPECT_NEAR(b.seconds, r[0] * (0.3f - 0.15f) + 0.15f, 1e-5f) << c.seed;
        // The second draw picks an angle between the block's two altitudes. The bolt starts 1000
        // units out at that angle, so at the default lower limit of 12 degrees its origin is about
        // 208 above the reference height. That height is the ground when the size is adjusted and
        // the camera otherwise.
        const float alt = r[1] * (bolt->var_altitude_to - bolt->var_altitude_from) + bolt->var_altitude_from;
        // With no view the camera stands at the origin.
        EXPECT_NEAR(b.pose.m[3][1], (c.adjust ? c.ground : 0.0f) + 1000.0f * std::sin(alt), 1e-2f) << c.seed;
        // The block divides the size by the model's height to get the scale of row 1, so
        // multiplying by the height gives the size back: a bolt 4 long with the 2 m model has
        // scale 2.
        const float size = row_length(b.pose, 1) * rec.extent;
        if (!c.adjust) {
            EXPECT_NEAR(size, r[6] * 2.0f + 3.0f, 1e-4f) << c.seed;
        } else if (std::fabs(size - 1.0f) > 1e-4f) {
            // Down the bolt's axis from its origin by its size lands on the ground plane.
            const float down_y = -b.pose.m[1][1] / row_length(b.pose, 1);
            EXPECT_NEAR(b.pose.m[3][1] + down_y * size, c.ground, 1e-2f) << c.seed;
            ++grounded;
        }
        // Compared exactly, without a tolerance, because the same seed runs the same arithmetic
        // twice.
        for (int i = 0; i < 4; ++i) {
            for (int j = 0; j < 4; ++j)
                EXPECT_EQ(rec.bolts[1].pose.m[i][j], b.pose.m[i][j]) << c.seed;
        }
    }
    // An adjusted bolt that misses the ground skips the check above. This makes sure that at least
    // one row really reached it.
    EXPECT_GT(grounded, 0);
    engine_random_seed(old);
}

// A discharge's life is the first draw and its width the second; it joins the first live entities
// of its two pins, and an empty pin hands an empty end over. A model without height leaves the
// size as drawn.
TEST(render_env_actions, aDischargeDrawsLifeThenWidthAndAFlatModelKeepsTheBoltsSize) {
    const uint32_t old = engine_random_state();
    bolt_recorder rec;
    auto arc = make<action_discharge>("actions/engine/discharge");
    ASSERT_TRUE(arc);
    engine_random_seed(99);
    arc->activate_input.invoke();
    ASSERT_EQ(rec.bolts.size(), 1u);
    const std::vector<float> r = draws_after(99, 2);
    // The life has the lightning's range, 0.15 to 0.3 seconds, and the width below runs from 3 to
    // 5.
    EXPECT_NEAR(rec.bolts[0].seconds, r[0] * 0.15f + 0.15f, 1e-5f);
    EXPECT_NEAR(rec.bolts[0].width, r[1] * 2.0f + 3.0f, 1e-5f);
    EXPECT_TRUE(rec.bolts[0].from.empty());
    EXPECT_TRUE(rec.bolts[0].to.empty());

    // With a height of 0 there is nothing to divide by, so the scale of row 1 is the drawn size
    // itself. That is why the check below does not multiply by the height as the test before did.
    rec.extent = 0.0f;
    auto bolt = make<action_lightning>("actions/engine/lightning");
    bolt->adjust_size = 0;
    engine_random_seed(99);
    bolt->activate_input.invoke();
    ASSERT_EQ(rec.bolts.size(), 2u);
    EXPECT_NEAR(row_length(rec.bolts[1].pose, 1), draws_after(99, 7)[6] * 2.0f + 3.0f, 1e-4f);
    engine_random_seed(old);
}

TEST(render_env_actions, aWaterBlendCloneKeepsEveryLinkAndADeadTextureBlockWithdrawsItsCall) {
    vs_test::register_test_blocks();
    // Declared before the blocks whose pins point into it, so it is still there when they are
    // destroyed.
    vs_test::fan_block sink;
    auto blend = make<action_water_blend>("actions/water_blend");
    pin_output* outs[] = {&blend->target, &blend->finish, &blend->source, &blend->dest};
    for (pin_output* p : outs)
        ASSERT_TRUE(p->push(&sink.in[0]));
    std::unique_ptr<action_water_blend> copy = clone_of(*blend);
    pin_output* copied[] = {&copy->target, &copy->finish, &copy->source, &copy->dest};
    for (pin_output* p : copied) {
        ASSERT_EQ(p->size(), 1u);
        // The clone's link names the very same input as the source's, so a signal from either
        // block arrives at one place.
        EXPECT_EQ(p->entry(0), &sink.in[0]);
    }
    EXPECT_EQ(copy->blend_time, 1000u);

    vs_test::call_lists lists;
    auto tex = make<action_object_texture>("actions/object_texture");
    // The activation puts one call on the frame list and does not act at once. The block is then
    // destroyed with that call still waiting, so its destructor has to take it off the list.
    tex->activate_input.invoke();
    EXPECT_EQ(lists.size(vs_call_lists::frame_list), 1u);
    tex.reset();
    EXPECT_EQ(lists.size(vs_call_lists::frame_list), 0u) << "the activation never runs on a freed block";
}

// ---- HUD texts -------------------------------------------------------------------------------------

struct fake_hud final : vs_hud_texts {
    vs_hud_texts* previous = vs_get_hud_texts();
    std::vector<text3d_element*> listed;
    fake_hud() { vs_set_hud_texts(this); }
    ~fake_hud() { vs_set_hud_texts(previous); }
    // Adds without looking for duplicates, so a list of one element after two activations is the
    // block's own doing. The pointers are not owned: an element lies inside its block and has to
    // be removed before the block is freed.
    void add_text3d(text3d_element* e) override { listed.push_back(e); }
    void remove_text3d(text3d_element* e) override { std::erase(listed, e); }
    void show_news(const weak_ref& entity) override { news.push_back(entity.get()); }
    void hide_news() override { ++news_hidden; }
    void show_hud_text(hud_text_desc* d) override {
        // Records a text as "text/group" at the moment it is shown. The null tests are needed
        // because a std::string can't be built from a null pointer.
        shown.push_back(std::string(d->text.text.c_str() ? d->text.text.c_str() : "") + "/" +
                        (d->group_id.c_str() ? d->group_id.c_str() : ""));
    }
    std::vector<std::string> shown;
    bool attach_to_hud(const weak_ref& entity, const str_shared& point, const matrix_43T& offset) override {
        carried.push_back(entity.get());
        points.push_back(point.c_str() ? point.c_str() : "");
        last_offset_z = offset.m[2][3];
        return accepts;
    }
    bool detach_from_hud(const weak_ref& entity) override {
        let_go.push_back(entity.get());
        return true;
    }
    // The string table: keys and their texts; a key it lacks shows nothing.
    std::vector<std::pair<std::string, std::string>> table;
    str_shared resolve_text(choose_value& ref) override {
        // Cleared first, so a key that is not in the table does not keep the mark of an earlier
        // lookup. A key that is found leaves 1 and its text; otherwise the result is empty.
        ref.value = 0;
        for (const auto& [k, text] : table)
            if (!ref.text.empty() && k == ref.text.c_str()) {
                ref.value = 1;
                return str_shared(text.c_str());
            }
        return str_shared();
    }
    std::vector<void*> news, carried, let_go;
    std::vector<std::string> points;
    float last_offset_z = 0.0f;
    bool accepts = true;
    int news_hidden = 0;
};

// Serves as an snprintf format whose one parameter is the count ahead of the values, so another
// percent sign in it would need doubling. The count has to match the three text and group pairs
// that follow.
const char* const multi_record = R"(
    block "actions/engine/text_hud_multi" {
        position : vec2f = 512 600
        size : vec2f = 500 120
        icon_position : vec2f = 500 600
        text : choose = "multi"
        color : color, vec4f = 0 1 0 1
        font_size : u8 = 24
        appearance_time : u32 = 300
        ttl : u32 = 5000
        falloff_time : u32 = 2000
        type : u8 = 1
        group_id_str : stringz = "g"
        icon_type : u32 = 7
        h_alignment : u8 = 2
        v_alignment : u8 = 1
        team_visibility : u8 = 0
        h_alignment_i : u8 = 2
        v_alignment_i : u8 = 2
        nick_color : color, vec4f = 1 0 1 1
        nick_font_size : u8 = 16
        nick_position : u8 = 1
        nick_space_count : u8 = 1
        icon_size : vec2f = 24 24
        flags : bool8 = 0x30
        values_count_pre : u32 = %u
        text0 : choose = ""
        group_id_str0 : choose = "g0"
        text1 : choose = "second"
        group_id_str1 : choose = "g1"
        text2 : choose = "third"
        group_id_str2 : choose = "g2"
        values_count : u32 = 3
    })";

TEST(hud_text_actions, aMultiTextCloneBindsItsOwnValuesAndNamesEmptyOnesByIndex) {
    char text[2048];
    std::snprintf(text, sizeof text, multi_record, 3u);
    loaded_script s = load_script(text);
    ASSERT_TRUE(s.container);
    auto& multi = s.block<action_text_hud_multi>(0);
    // The field is 10 bits wide, so the file's 2000 is held as 2000 - 1024 = 976.
    EXPECT_EQ(multi.desc.get(hud_text_desc::falloff_time), 2000u & 0x3FF) << "truncated to 10 bits";
    std::unique_ptr<action_text_hud_multi> copy = clone_of(multi);
    // A value's input is named after its text. The first text is empty and falls back to its
    // index, "src 0", so that its pin still has a name.
    EXPECT_EQ(pin_names(*copy, true), (names{"activate", "deactivate", "src 0", "second", "third"}));
    ASSERT_EQ(copy->value_count(), 3u);
    for (uint32_t i = 0; i < 3; ++i) {
        // Each value's input points to its block, knows its own index and is the object its
        // delegate calls. These pointers have to be set anew in the clone; copied as they are, a
        // signal to the clone would select a value in the source.
        EXPECT_EQ(copy->value(i).input.block, copy.get());
        EXPECT_EQ(copy->value(i).input.index, int32_t(i));
        EXPECT_EQ(copy->value(i).input.input.object, &copy->value(i).input);
        EXPECT_EQ(copy->value(i).group_id.c_str(), multi.value(i).group_id.c_str());
    }
    fake_hud hud;
    copy->value(2).input.input.invoke();
    EXPECT_EQ(copy->last_value, 2);
    // The source still has -1, no value selected, so the signal reached only the clone.
    EXPECT_EQ(multi.last_value, -1);
    copy->value(0).input.input.invoke();
    // Each value shows its own text and group at once; the empty first one shows empty.
    EXPECT_EQ(hud.shown, (std::vector<std::string>{"third/g2", "/g0"}));
    // Three values have indices 0 to 2, so 3 is the first one past the end. It is ignored, and the
    // list keeps its two entries.
    copy->select(3);
    EXPECT_EQ(hud.shown.size(), 2u) << "an index past the values shows nothing";
    EXPECT_EQ(pin_names(*make<action_text_hud_multi>("actions/engine/text_hud_multi"), true),
              (names{"activate", "deactivate", "src 0"}));
}

TEST(hud_text_actions, countsPastTheLimitOrTheBytesLeftAreRefusedAndTheValuesKept) {
    // The two counts fail for different reasons: 70000 is past the limit, while 5000 passes that
    // test but asks for more values than the stream has bytes for, since the stream ends right
    // after the count.
    for (uint32_t count : {70000u, 5000u}) {
        test_support::log_recorder log;
        storage_ref storage(memory_writer::create());
        ref_ptr<archive_stream> w(archive_writer_create(storage.get(), archive_stream::flag_unsized));
        // The record is written by hand up to the count, in the order load_props reads it:
        // position, description, count. A change to that order has to be made here too.
        vs_block::save_default_pos(*w);
        hud_text_desc d;
        d.io_props(*w);
        uint32_t n = count;
        io(*w, "values_count_pre", n);
        w->finish();
        ref_ptr<archive_stream> r = archive_reader_create({}, storage->bytes(), storage->content_length());
        auto multi = make<action_text_hud_multi>("actions/engine/text_hud_multi");
        multi->load_props(*r, 20);
        // The refusal leaves the block as it was made, with its one default value, and that
        // value's input is still bound to the block.
        EXPECT_EQ(multi->value_count(), 1u) << count;
        EXPECT_EQ(multi->value(0).input.block, multi.get()) << count;
        EXPECT_TRUE(log.contains("values_count_pre " + std::to_string(count) + " too large")) << count;
    }
}

TEST(hud_text_actions, descriptionsSaturateFileFloatsAndCopiesKeepTheUnnamedBits) {
    struct float_case {
        float in;
        int16_t out;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    // Fractions are cut towards zero, so 100.7 gives 100 and -3.9 gives -3, and anything beyond 16
    // bits stops at the nearest limit. NaN needs its own case, as it compares false with both
    // limits, and converting it or an out-of-range float to an integer is undefined in C++.
    for (const float_case c : {float_case{100.7f, 100},
                               {-3.9f, -3},
                               {1e9f, 32767},
                               {-1e9f, -32768},
                               {inf, 32767},
                               {-inf, -32768},
                               {nan, 0}})
        EXPECT_EQ(vs_saturate_s16(c.in), c.out) << c.in;

    auto text = make<action_text_hud>("actions/engine/text_hud");
    ASSERT_TRUE(text);
    const hud_text_desc& d = text->desc;
    EXPECT_EQ(d.colour, 0xFFFFFFFFu);
    EXPECT_EQ(d.position[0], 512);
    EXPECT_EQ(d.position[1], 384);
    EXPECT_EQ(d.size[0], 512);
    EXPECT_EQ(d.size[1], 128);
    EXPECT_EQ(d.font_size, 26);
    EXPECT_EQ(d.get(hud_text_desc::ttl), 4000u);
    EXPECT_EQ(d.get(hud_text_desc::icon_type), 63u);
    EXPECT_EQ(d.get(hud_text_desc::flags), 0x20u);
    EXPECT_STREQ(d.group_id.c_str(), "");

    hud_text_desc src, dst;
    src.set(hud_text_desc::ttl, 1234);
    for (uint32_t w = 0; w < hud_text_desc::word_count; ++w) {
        // The source has the unnamed bits cleared and the target has them set, so the two ways of
        // copying can be told apart. Copying whole words would clear them in the target; copying
        // field by field must leave them at 1 and bring over only the named bits.
        src.words[w] = uint16_t(src.words[w] & hud_text_desc::named_mask(w));
        dst.words[w] = uint16_t(dst.words[w] | ~hud_text_desc::named_mask(w));
    }
    dst.copy_from(src);
    for (uint32_t w = 0; w < hud_text_desc::word_count; ++w) {
        const uint16_t unnamed = uint16_t(~hud_text_desc::named_mask(w));
        EXPECT_EQ(dst.words[w] & unnamed, unnamed) << "word " << w;
        EXPECT_EQ(dst.words[w] & ~unnamed, src.words[w] & ~unnamed) << "word " << w;
    }
    EXPECT_EQ(dst.get(hud_text_desc::ttl), 1234u);
}

// The ticker runs on the activation's first target only; a deactivation or the block's end stops it.
TEST(hud_text_actions, gameNewsRunsOnTheFirstTargetAndStopsWhenDeactivatedOrGone) {
    fake_hud hud;
    struct board final : ref_object {};
    ref_ptr<board> a(new board), b(new board);
    weak_ref ra, rb;
    ra.set_object(a.get());
    rb.set_object(b.get());
    auto news = std::make_unique<action_game_news>();
    EXPECT_FALSE(news->continuous()) << "the block lists no deactivate input";
    news->on_activate();
    EXPECT_TRUE(hud.news.empty()) << "no target, no ticker";
    news->activate_target(ra);
    news->activate_target(rb);
    // The second target came while the ticker was already running for the first and started
    // nothing.
    ASSERT_EQ(hud.news.size(), 1u);
    EXPECT_EQ(hud.news[0], a.get());
    news->on_deactivate();
    EXPECT_EQ(hud.news_hidden, 1);
    // A new activation starts the choice afresh: b was passed over before, but is now the first
    // target and gets the ticker.
    news->on_activate();
    news->activate_target(rb);
    ASSERT_EQ(hud.news.size(), 2u);
    EXPECT_EQ(hud.news[1], b.get());
    EXPECT_FALSE(news->finished()) << "finish is not fired";
    // Destroys the block while its ticker is on. The hidden count goes from 1 to 2, so the
    // destructor stops it without a deactivation.
    news.reset();
    EXPECT_EQ(hud.news_hidden, 2);
}

// The markers' HUD side: the entity each team marker marked, and the communication markers.
struct marker_hud final : vs_hud_texts {
    vs_hud_texts* previous = vs_get_hud_texts();
    marker_hud() { vs_set_hud_texts(this); }
    ~marker_hud() { vs_set_hud_texts(previous); }
    void add_text3d(text3d_element*) override {}
    void remove_text3d(text3d_element*) override {}
    void show_news(const weak_ref&) override {}
    void hide_news() override {}
    // Stores the entity at the moment of the call and not the description, which belongs to the
    // block and can change later.
    void team_marker_set(team_marker_desc* d) override { marked.push_back(d->marked.get()); }
    void comm_marker_set(uint8_t icon, int32_t player) override { comms.push_back({icon, player}); }
    std::vector<void*> marked;
    std::vector<std::pair<uint8_t, int32_t>> comms;
};

// A session's player slots: the creatures in slot order, each with its team.
struct slot_sources final : vs_trigger_sources {
    vs_trigger_sources* previous = vs_get_trigger_sources();
    // The position in this list is the slot number. creatures is kept apart from it, so a test can
    // have a creature without a slot or a slot held by something else.
    std::vector<std::pair<ref_object*, uint8_t>> slots;
    std::vector<ref_object*> creatures;
    slot_sources() { vs_set_trigger_sources(this); }
    ~slot_sources() { vs_set_trigger_sources(previous); }
    uint32_t player_slot_count() override { return uint32_t(slots.size()); }
    weak_ref player_slot_entity(uint32_t slot, uint8_t& serial) override {
        serial = 0;
        weak_ref r;
        if (slot < slots.size()) r.set_object(slots[slot].first);
        return r;
    }
    uint8_t team_of(const weak_ref& e) override {
        for (const auto& [o, team] : slots)
            if (o == e.get()) return team;
        // An entity without a slot has team 0, which none of the players set up below uses.
        return 0;
    }
    bool is_creature(const weak_ref& e) override {
        return std::find(creatures.begin(), creatures.end(), e.get()) != creatures.end();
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

// A team marker marks the first target for each target it is activated on, keeps the mark when
// deactivated and never finishes.
TEST(hud_text_actions, aTeamMarkerMarksItsFirstTargetForEveryTargetAndKeepsTheMark) {
    marker_hud hud;
    ref_ptr<ref_object> a(new ref_object), b(new ref_object);
    vs_test::entity_ref_block ra, rb;
    ra.entity.set_object(a.get());
    rb.entity.set_object(b.get());
    action_team_marker m;
    m.target.push(&ra.in);
    m.target.push(&rb.in);
    m.on_activate();
    ASSERT_EQ(hud.marked.size(), 2u);
    EXPECT_EQ(hud.marked[0], a.get());
    EXPECT_EQ(hud.marked[1], a.get()) << "the second target marked itself";
    EXPECT_EQ(m.desc.marked.get(), a.get());
    m.on_deactivate();
    EXPECT_EQ(m.desc.marked.get(), a.get()) << "the deactivation took the mark";
    EXPECT_FALSE(m.finished());
    m.target.reset();
}

// A communication marker keeps the target's slot when target and initiator, two creatures with
// slots, are of one team (icon 3: of two teams); the same entity twice, a creature without a slot
// or a thing that is no creature marks nothing.
TEST(hud_text_actions, aCommunicationMarkerMarksTheTargetsSlotByTheirTeams) {
    ref_ptr<ref_object> red_a(new ref_object), red_b(new ref_object), green(new ref_object),
        slotless(new ref_object), crate(new ref_object);
    struct row {
        const char* what;
        ref_object* target;
        ref_object* initiator;
        uint8_t icon;
        int32_t slot; // -1: nothing marked
    };
    // The slots are red_a 0, red_b 1, green 2 and crate 3. Icon 0 needs one team, so red_b is
    // marked as slot 1 and green is not; icon 3 turns the rule round and marks green as slot 2.
    // The crate has a slot and red_a's team, so only the creature test keeps it out, and slotless
    // is a creature without a slot.
    const row rows[] = {
        {"one team", red_b.get(), red_a.get(), 0, 1},
        {"two teams", green.get(), red_a.get(), 0, -1},
        {"two teams, icon 3", green.get(), red_a.get(), 3, 2},
        {"one team, icon 3", red_b.get(), red_a.get(), 3, -1},
        {"the same entity", red_a.get(), red_a.get(), 0, -1},
        {"a creature without a slot", slotless.get(), red_a.get(), 0, -1},
        {"a thing with a slot that is no creature", crate.get(), red_a.get(), 0, -1},
    };
    for (const row& r : rows) {
        marker_hud hud;
        slot_sources game;
        game.slots = {{red_a.get(), 1}, {red_b.get(), 1}, {green.get(), 2}, {crate.get(), 1}};
        game.creatures = {red_a.get(), red_b.get(), green.get(), slotless.get()};
        vs_test::entity_ref_block rt, ri;
        rt.entity.set_object(r.target);
        ri.entity.set_object(r.initiator);
        action_comm_marker m;
        m.icon_type = r.icon;
        m.target.push(&rt.in);
        m.initiator.push(&ri.in);
        m.on_activate();
        EXPECT_EQ(m.marker, r.slot) << r.what;
        EXPECT_EQ(hud.comms.size(), r.slot < 0 ? 0u : 1u) << r.what;
        EXPECT_FALSE(m.finished()) << r.what;
        m.target.reset();
        m.initiator.reset();
    }
}

// "attach to HUD" carries each target on its point with its offset and ends, refused or not; its
// deactivation lets each go.
TEST(hud_text_actions, attachToHudCarriesEachTargetAndEndsEvenWhenRefused) {
    fake_hud hud;
    loaded_script s = load_script(R"(
    block "actions/attach to HUD" {
        attp : stringz = "wpn_fire"
        offset : pose, matrix_43T = 1 0 0 0  0 1 0 0  0 0 1 0.1
    })");
    ASSERT_TRUE(s.container);
    auto& a = s.block<action_attach_to_hud>(0);
    struct tag final : ref_object {};
    ref_ptr<tag> t(new tag);
    weak_ref r;
    r.set_object(t.get());
    for (bool accepts : {true, false}) {
        hud.accepts = accepts;
        a.activate_target(r);
        EXPECT_TRUE(a.finished()) << "ends, accepted or not: " << accepts;
    }
    ASSERT_EQ(hud.carried.size(), 2u);
    EXPECT_EQ(hud.carried[0], t.get());
    EXPECT_EQ(hud.points[0], "wpn_fire");
    // The pose is three rows of four numbers, and the fake HUD keeps the last number of the third
    // row, the 0.1 of the record.
    EXPECT_FLOAT_EQ(hud.last_offset_z, 0.1f);
    a.deactivate_target(r);
    ASSERT_EQ(hud.let_go.size(), 1u);
    EXPECT_EQ(hud.let_go[0], t.get());
}

TEST(hud_text_actions, threeDTextsDefaultToRegularRedAndLeaveTheHudsListWhenTheyGo) {
    fake_hud hud;
    auto t = make<action_3d_text>("actions/engine/3d_text");
    ASSERT_TRUE(t);
    EXPECT_STREQ(t->element.font.c_str(), "regular");
    EXPECT_EQ(t->element.colour, 0xFFFF0000u);
    EXPECT_EQ(t->element.size, 18.0f);
    t->add_to_hud();
    t->add_to_hud();
    // The fake HUD would list the element twice if asked twice, so the block itself must remember
    // that it is already listed.
    ASSERT_EQ(hud.listed.size(), 1u);
    EXPECT_EQ(hud.listed[0], &t->element);
    std::unique_ptr<action_3d_text> copy = clone_of(*t);
    EXPECT_EQ(copy->element.font.c_str(), t->element.font.c_str());
    // Being listed is not copied. The HUD knows only the source's element, so a clone that took
    // over the flag would never add its own.
    EXPECT_FALSE(copy->listed());
    t.reset();
    EXPECT_TRUE(hud.listed.empty());

    loaded_script s = load_script(R"(
    block "actions/engine/team_marker" {
        text : choose = "m"
        color : color, vec4f = 1 0 0 1
        text_size : fp32 = 16
        text_offset : fp32 = 0.5
        icon_type : u16 = 2
        icon_offset : fp32 = 1
        icon_position : u8 = 1
        team : u8 = 1
        geometry_vis : u8 = 1
        visibility_dist : fp32 = 50
        scalable : u8 = 0
        marker_id : stringz = "zoo_marker_id"
        add_icon_type : u16 = 1
        add_icon_offset : fp32 = 0.25
        min_icon_scale : fp32 = 0.5
        icon_scale_dist : fp32 = 60
        class_visibility : u8 = 3
        enemy_class_visibility : u8 = 1
        icon_color : color, vec4f = 0 1 0 1
        enemy_icon_color : color, vec4f = 1 0 0 1
        accrue_time : u32 = 200
        falloff_time : u32 = 300
        ttl : u32 = 4000
        flags0 : bool8 = 5
    })");
    ASSERT_TRUE(s.container);
    const team_marker_desc& m = s.block<action_team_marker>(0).desc;
    // Held as the texts draw colours, 0xAARRGGBB: red, green and red.
    EXPECT_EQ(m.colour, 0xFFFF0000u);
    EXPECT_EQ(m.icon_colour, 0xFF00FF00u);
    EXPECT_EQ(m.enemy_icon_colour, 0xFFFF0000u);
    loaded_script label = load_script(R"(
    block "actions/engine/3d_text" {
        offset : vec3f = 0 0 0
        rotation : fp32 = 0
        key : choose = "k"
        size : fp32 = 18
        h_alignment : u8 = 2
        v_alignment : u8 = 2
        color : color, vec4f = 1 0.5 0 0.5
        bone : bone_str = ""
        font : choose = "regular"
        flags0 : bool8 = 0
    })");
    ASSERT_TRUE(label.container);
    // The file gives red 1, green 0.5, blue 0 and alpha 0.5. Half of 255 is 127.5 and rounds to
    // 0x80, which gives alpha 80, red FF, green 80 and blue 00.
    EXPECT_EQ(label.block<action_3d_text>(0).element.colour, 0x80FF8000u) << "the alpha on top";
    // The record's flags0 of 5 is binary 101: the first and third flags are set and the second is
    // clear.
    EXPECT_EQ(m.flag0, 1);
    EXPECT_EQ(m.flag1, 0);
    EXPECT_EQ(m.flag2, 1);
    EXPECT_NE(m.marker_id_code, 0u);
    std::unique_ptr<action_team_marker> mc = clone_of(s.block<action_team_marker>(0));
    EXPECT_EQ(mc->desc.marker_id.c_str(), m.marker_id.c_str());
    EXPECT_EQ(mc->desc.enemy_class_visibility, 1);
}

} // namespace

namespace {

// Every block of the zoo's script reads back the state it saves, to the last byte.
TEST(engine_facing_actions, theZoosBlocksReadBackTheirSavedState) {
    std::ifstream in(std::string(ORVEL_DEMO_SOURCES) + "/scripts/zoo_engine_actions.txt");
    std::stringstream text;
    text << in.rdbuf();
    std::string body = text.str();
    // The text file wraps its blocks in one outer pair of braces. Only what lies between the first
    // opening and the last closing brace is kept, because load_script takes the blocks alone.
    body = body.substr(body.find('{') + 1);
    body = body.substr(0, body.rfind('}'));
    loaded_script s = load_script(body);
    ASSERT_TRUE(s.container);
    for (uint32_t i = 0; i < s.container->block_count(); ++i) {
        vs_block* b = s.container->block_at(i);
        storage_ref st(memory_writer::create());
        ref_ptr<archive_stream> w = archive_writer_create(st.get(), 0x11);
        b->save_state(*w);
        w->finish();
        std::unique_ptr<vs_block> back(block_registry::instance().find(b->class_id())->clone(b));
        ref_ptr<archive_stream> r = archive_reader_create({}, st->bytes(), uint32_t(st->content_length()));
        back->load_state(*r);
        EXPECT_FALSE(r->failed()) << b->class_name().c_str();
        // The two checks cover both kinds of mismatch between saving and loading: a load that asks
        // for more than was saved fails the stream, and one that asks for less leaves bytes
        // behind. A field added to only one of the two is caught here.
        EXPECT_EQ(r->bytes_left(0), 0u) << b->class_name().c_str();
    }
}

} // namespace

// A 3D text shows only a key with something to show, once however often it is activated.
TEST(hud_text_actions, aThreeDTextWithAnEmptyKeyIsNotListedAndTwoActivationsListItOnce) {
    fake_hud hud;
    auto t = make<action_3d_text>("actions/engine/3d_text");
    ASSERT_TRUE(t);
    t->on_activate();
    EXPECT_TRUE(hud.listed.empty()) << "an empty key";
    t->element.key = choose_value(str_shared("yard_sign"));
    t->on_activate();
    t->on_activate();
    EXPECT_EQ(hud.listed.size(), 1u);
    // One deactivation is enough after two activations: the block keeps a listed state, not a
    // count of activations.
    t->on_deactivate();
    EXPECT_TRUE(hud.listed.empty());
}

namespace {
struct scores final : null_engine_ops {
    vs_engine_ops* previous = vs_get_engine_ops();
    int32_t local = 0, session = 0;
    scores() { vs_set_engine_ops(this); }
    ~scores() { vs_set_engine_ops(previous); }
    // Hands over both scores and lets the block choose between them, so giving them different
    // values shows which one it took.
    bool leaderboard_scores(int32_t& l, int32_t& s) override {
        l = local;
        s = session;
        return true;
    }
};
} // namespace

// The score joined with the key's text, the key first with "score_align"; a key that shows
// nothing leaves the score alone; the local score with "_local_counting".
TEST(hud_text_actions, theLeaderboardTextJoinsTheScoreAndItsKeyInTheAlignedOrder) {
    struct row {
        const char* key;
        bool align, local;
        const char* shown;
        const char* again; // at the next activation, each score one more
    };
    // The session score is 120 and the local one 7. With the alignment set, the key's text comes
    // first, "points: 120", and without it last, "120points: ". "lb_missing" is not in the table,
    // so the number stands alone in either order, and only the last row shows the local score.
    const row rows[] = {
        {"lb_points", true, false, "points: 120", "points: 121"},
        {"lb_points", false, false, "120points: ", "121points: "},
        {"lb_missing", true, false, "120", "121"},
        {"lb_missing", false, false, "120", "121"},
        {"lb_points", true, true, "points: 7", "points: 8"},
    };
    for (const row& r : rows) {
        fake_hud hud;
        // The table and the scores are set up before the block is made, so they are also destroyed
        // after it and are still in place when the listed text is withdrawn.
        hud.table = {{"lb_points", "points: "}};
        scores board;
        board.local = 7;
        board.session = 120;
        auto t = make<action_3d_leaderboard>("actions/engine/3d_leaderboard");
        ASSERT_TRUE(t);
        // As loaded: the key not looked up yet takes the record's text.
        t->element.key = choose_value(str_shared(r.key));
        t->score_align = r.align;
        t->local_counting = r.local;
        t->on_activate();
        ASSERT_EQ(hud.listed.size(), 1u) << r.key;
        EXPECT_STREQ(t->element.key.text.c_str(), r.shown) << r.key << r.align << r.local;
        EXPECT_EQ(t->element.key.small_field(), 6u) << "a literal text";
        EXPECT_TRUE(t->finished());
        // Again with new scores: the key stays the one it took, never the text built from it.
        t->on_deactivate();
        board.local = 8;
        board.session = 121;
        // Had the block kept the built text as its key, it would now look up "points: 120", find
        // nothing in the table and show a bare "121". The expected "points: 121" needs the
        // record's own key.
        t->on_activate();
        EXPECT_STREQ(t->element.key.text.c_str(), r.again) << r.key << r.align << r.local;
    }
}

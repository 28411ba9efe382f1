/*
 * Drives the engine action blocks against a recorder that takes the place of the engine and writes
 * calls down as lines of text. A test makes a block by name through the registry, loads it from a
 * small archive built in memory, activates it and compares the recorded lines, in several tests
 * with a clone's call among them. The engine operations are a global pointer, so the recorder has
 * to exist before a block is activated. Texture prestream differs: its activation waits in an
 * update list, and the work happens when that list runs.
 */
#include "core/archive/archive_io.h"
#include "core/archive/archive_stream.h"
#include "core/crc/crc32.h"
#include "core/storage/storage_data.h"
#include "vs/blocks/engine_actions.h"
#include "vs/registry/block_registry.h"
#include "testing/log_recorder.h"
#include "vs/tests/vs_test_blocks.h"
#include "vs/tests/null_engine_ops.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

struct recording_ops final : null_engine_ops {
    // Taken before the constructor's body installs the recorder, so the destructor can restore it
    // even when a test has set the pointer to null meanwhile.
    vs_engine_ops* previous = vs_get_engine_ops();
    std::vector<std::string> calls;
    recording_ops() { vs_set_engine_ops(this); }
    ~recording_ops() { vs_set_engine_ops(previous); }
    void set_zone_layer(const str_shared& zone, const str_shared& layer) override {
        calls.push_back(std::string("layer ") + zone.c_str() + "/" + layer.c_str());
    }
    void set_view_distance(float distance, uint32_t time_ms) override {
        calls.push_back("view " + std::to_string(int(distance)) + " " + std::to_string(time_ms));
    }
    void set_portal_throughput(const str_shared& portal, float value, float seconds, bool culling) override {
        // A name never set can give a null c_str(), which std::string must not be built from, so
        // it is written as empty. Value and seconds are cut to whole hundredths and milliseconds:
        // 1.0 and 1.0 with culling read "portal  100 1000 culled", with two spaces around the
        // missing name.
        calls.push_back(std::string("portal ") + (portal.c_str() ? portal.c_str() : "") + " " +
                        std::to_string(int(value * 100)) + " " + std::to_string(int(seconds * 1000)) +
                        (culling ? " culled" : ""));
    }
    void set_music_scheme(const str_shared& scheme) override {
        calls.push_back(std::string("scheme ") + (scheme.c_str() ? scheme.c_str() : ""));
    }
    void play_music_theme(const str_shared& theme) override {
        calls.push_back(std::string("theme ") + (theme.c_str() ? theme.c_str() : ""));
    }
    void stop_music(uint32_t fade_out_ms) override { calls.push_back("stop " + std::to_string(fade_out_ms)); }
    void set_bus_volume(uint8_t bus, float volume, float seconds) override {
        calls.push_back("bus " + std::to_string(bus) + " " + std::to_string(int(volume * 100)) + " " +
                        std::to_string(int(seconds * 1000)));
    }
    void set_background_music(const str_shared& name, float fade_in, float fade_out, float volume) override {
        calls.push_back(std::string("background ") + (name.c_str() ? name.c_str() : "") + " " +
                        std::to_string(int(fade_in * 10)) + " " + std::to_string(int(fade_out * 10)) + " " +
                        std::to_string(int(volume * 100)));
    }
    void add_leaderboard_score(uint32_t value) override { calls.push_back("score " + std::to_string(value)); }
    void start_local_score() override { calls.push_back("start local"); }
    void start_fps_measure() override { calls.push_back("measure"); }
    bool measure_fps(float& fps, int32_t& quality) override {
        fps = 0.0f;
        quality = 3;
        return false;
    }
    std::vector<const char*> portals;
    void portal_names(u_vector<str_shared>& out) override {
        for (const char* p : portals)
            out.push_back(str_shared(p));
    }
    void prestream_texture(const str_shared& name) override {
        calls.push_back(std::string("texture ") + (name.c_str() ? name.c_str() : ""));
    }
};

// Builds a record in memory and returns a reader on it. storage is the caller's, because it holds
// the bytes the reader works on; it is replaced on each call, so readers used side by side need
// one each. The default position goes first, and write has to add the block's values in the order
// and with the types its loader reads.
template <class Write> ref_ptr<archive_stream> props(storage_ref& storage, Write write) {
    storage = storage_ref(memory_writer::create());
    ref_ptr<archive_stream> w(archive_writer_create(storage.get(), archive_stream::flag_unsized));
    vs_block::save_default_pos(*w);
    write(*w);
    w->finish();
    return archive_reader_create({}, storage->bytes(), storage->content_length());
}

// Hands over ownership of a new block, or null when the name has no factory; callers wrap it in a
// unique_ptr and assert it before the cast to its class.
vs_block* make(const char* name) {
    register_script_blocks();
    block_factory* f = block_registry::instance().find(int32_t(make_clsid(name)));
    return f ? f->create() : nullptr;
}

TEST(engine_actions, theLayerBlockLowerCasesItsNamesAndAsksTheLevelOnActivation) {
    recording_ops ops;
    std::unique_ptr<vs_block> b(make("actions/engine/set env layer"));
    ASSERT_TRUE(b);
    auto& layer = static_cast<action_set_env_layer&>(*b);
    storage_ref storage;
    ref_ptr<archive_stream> r = props(storage, [](archive_stream& w) {
        // The names are stored in mixed case, so the lower case seen after load_props comes from
        // loading, not from the record.
        str_shared zone("Yard_North"), name("STORM");
        io(w, "zone", zone);
        io(w, "layer", name);
    });
    layer.load_props(*r, 0);
    EXPECT_FALSE(r->failed());
    EXPECT_STREQ(layer.zone.c_str(), "yard_north");
    EXPECT_STREQ(layer.layer.c_str(), "storm");
    layer.activate_input.invoke();
    std::unique_ptr<vs_block> copy(block_registry::instance().find(layer.class_id())->clone(&layer));
    ASSERT_TRUE(copy);
    static_cast<action_set_env_layer&>(*copy).activate();
    EXPECT_EQ(ops.calls, (std::vector<std::string>{"layer yard_north/storm", "layer yard_north/storm"}));
}

TEST(engine_actions, theViewDistanceBlockKeepsItsDefaultsUntilReadAndHandsThemOn) {
    recording_ops ops;
    std::unique_ptr<vs_block> b(make("actions/engine/view distance"));
    ASSERT_TRUE(b);
    auto& view = static_cast<action_view_distance&>(*b);
    // Activated before loading, the block sends its defaults, 250 and 500 ms; after loading it
    // sends 600 and 0, so a stored 0 is kept and not taken for a missing value.
    view.activate_input.invoke();
    storage_ref storage;
    ref_ptr<archive_stream> r = props(storage, [](archive_stream& w) {
        float d = 600.0f;
        uint32_t t = 0;
        io(w, "distance", d);
        io(w, "time", t);
    });
    view.load_props(*r, 0);
    EXPECT_FALSE(r->failed());
    view.activate_input.invoke();
    EXPECT_EQ(ops.calls, (std::vector<std::string>{"view 250 500", "view 600 0"}));
    vs_set_engine_ops(nullptr);
    view.activate(); // nothing installed: nothing happens
    EXPECT_EQ(ops.calls.size(), 2u);
}

TEST(engine_actions, thePortalThroughputBlockReadsItsOpeningAndFadesIt) {
    recording_ops ops;
    std::unique_ptr<vs_block> b(make("actions/engine/portal throughput"));
    ASSERT_TRUE(b);
    auto& portal = static_cast<action_portal_throughput&>(*b);
    portal.activate_input.invoke();
    storage_ref storage;
    ref_ptr<archive_stream> r = props(storage, [](archive_stream& w) {
        str_shared name("yard_door");
        float value = 0.0f, seconds = 0.5f;
        bool culling = false;
        io(w, "portal_name", io_tagged(archive_string_kind::choose, name));
        io(w, "throughput", value);
        io(w, "transition_time", seconds);
        io(w, "geom_culling", culling);
    });
    portal.load_props(*r, 0);
    EXPECT_FALSE(r->failed());
    // 0.0 and 0.5 seconds give "0 500", and the stored false drops the " culled" suffix; the clone
    // repeats the same line.
    portal.activate_input.invoke();
    std::unique_ptr<vs_block> copy(block_registry::instance().find(portal.class_id())->clone(&portal));
    ASSERT_TRUE(copy);
    static_cast<action_portal_throughput&>(*copy).activate();
    EXPECT_EQ(ops.calls, (std::vector<std::string>{"portal  100 1000 culled", "portal yard_door 0 500",
                                                   "portal yard_door 0 500"}));
}

TEST(engine_actions, theMusicBlocksHandTheirValueToTheMusicOnceAndFinish) {
    recording_ops ops;
    std::unique_ptr<vs_block> scheme(make("actions/set music scheme"));
    std::unique_ptr<vs_block> theme(make("actions/play music theme"));
    std::unique_ptr<vs_block> stop(make("actions/stop music"));
    ASSERT_TRUE(scheme && theme && stop);
    auto& s = static_cast<action_set_music_scheme&>(*scheme);
    auto& t = static_cast<action_play_music_theme&>(*theme);
    auto& x = static_cast<action_stop_music&>(*stop);
    EXPECT_FALSE(s.continuous()) << "a music block has no deactivate input";
    storage_ref a, b, c;
    ref_ptr<archive_stream> rs = props(a, [](archive_stream& w) {
        str_shared n("yard");
        io(w, "scheme_name", io_tagged(archive_string_kind::choose, n));
    });
    ref_ptr<archive_stream> rt = props(b, [](archive_stream& w) {
        str_shared n("tense");
        io(w, "theme_name", io_tagged(archive_string_kind::choose, n));
    });
    ref_ptr<archive_stream> rx = props(c, [](archive_stream& w) {
        uint32_t ms = 1500;
        io(w, "fade_out", ms);
    });
    x.on_activate(); // its default fade first
    s.load_props(*rs, 0);
    t.load_props(*rt, 0);
    x.load_props(*rx, 0);
    EXPECT_FALSE(rs->failed() || rt->failed() || rx->failed());
    // Called straight on the blocks, without an input. finished() is true right afterwards, with
    // no update in between.
    s.on_activate();
    t.on_activate();
    x.on_activate();
    EXPECT_TRUE(s.finished() && t.finished() && x.finished());
    // The source has finished already, yet its clone still carries the theme and can play it: the
    // last "theme tense" is the clone's.
    std::unique_ptr<vs_block> copy(block_registry::instance().find(t.class_id())->clone(&t));
    ASSERT_TRUE(copy);
    static_cast<action_play_music_theme&>(*copy).on_activate();
    EXPECT_EQ(ops.calls, (std::vector<std::string>{"stop 500", "scheme yard", "theme tense", "stop 1500",
                                                   "theme tense"}));
}

// The message is held back after its first appearance in the process, so the count of 1 at the end
// needs this test to be the first to list an empty portal name.
TEST(engine_actions, thePortalChoicesAreTheLevelsNamesAndAnEmptyOneIsToldOncePerProcess) {
    recording_ops ops;
    const std::string told = "#!Empty portal name. Reexport portals.";
    auto count_told = [&](const test_support::log_recorder& log) {
        int n = 0;
        for (const std::string& l : log.lines())
            n += l == told;
        return n;
    };
    test_support::log_recorder log;
    ops.portals = {"door", "hatch"};
    u_vector<str_shared> choices;
    action_portal_throughput::portal_choices(choices);
    ASSERT_EQ(choices.size(), 2u);
    EXPECT_STREQ(choices[1].c_str(), "hatch");
    EXPECT_EQ(count_told(log), 0);
    ops.portals = {"door", "", ""};
    for (int i = 0; i < 2; ++i) {
        u_vector<str_shared> again;
        action_portal_throughput::portal_choices(again);
        EXPECT_EQ(again.size(), 3u) << "the empty names stay choices";
    }
    EXPECT_EQ(count_told(log), 1);
}

TEST(engine_actions, texturePrestreamWaitsForTheUpdateListAsksForEachTextureInOrderAndFinishes) {
    recording_ops ops;
    // Must exist before the block is activated, as the activation below is queued in these lists.
    vs_test::call_lists lists;
    std::unique_ptr<vs_block> block(make("actions/engine/texture prestream"));
    ASSERT_TRUE(block);
    auto& p = static_cast<action_texture_prestream&>(*block);
    storage_ref bytes;
    ref_ptr<archive_stream> r = props(bytes, [](archive_stream& w) {
        u_vector<str_shared> names;
        names.push_back(str_shared("yard\\metal"));
        names.push_back(str_shared("yard\\wood"));
        io(w, "textures", io_choose_array(names));
    });
    p.load_props(*r, 0);
    EXPECT_FALSE(r->failed());
    ASSERT_EQ(p.textures.size(), 2u);
    int finishes = 0;
    struct counter {
        int* n;
        void hit() { ++*n; }
    } c{&finishes};
    // finish is given the address of this delegate, and the delegate that of the counter, so both
    // have to outlive the connection.
    delegate finish_in(&c, member_function<&counter::hit>());
    p.finish.push(&finish_in);

    p.activate_input.invoke();
    // Running the frame list first shows that the activation was not queued there; the link list
    // then asks for both textures and fires finish once.
    lists.run(vs_call_lists::frame_list);
    EXPECT_TRUE(ops.calls.empty()) << "the frame's list does not run it";
    lists.run(vs_call_lists::link_list);
    EXPECT_EQ(ops.calls, (std::vector<std::string>{"texture yard\\metal", "texture yard\\wood"}));
    EXPECT_EQ(finishes, 1);

    // A block that goes takes its queued activation with it.
    p.activate_input.invoke();
    ASSERT_EQ(lists.size(vs_call_lists::link_list), 1u);
    p.finish.reset();
    block.reset();
    EXPECT_EQ(lists.size(vs_call_lists::link_list), 0u);
}

TEST(engine_actions, texturePrestreamRefusesANameListLongerThanItsRecord) {
    std::unique_ptr<vs_block> block(make("actions/engine/texture prestream"));
    ASSERT_TRUE(block);
    storage_ref bytes;
    ref_ptr<archive_stream> whole = props(bytes, [](archive_stream& w) {
        u_vector<str_shared> names;
        names.push_back(str_shared("yard\\metal,yard\\wood"));
        io(w, "textures", io_choose_array(names));
    });
    ASSERT_TRUE(whole);
    // The same record cut inside the list.
    ref_ptr<archive_stream> cut = archive_reader_create({}, bytes->bytes(), bytes->content_length() - 6);
    // The failure is reported through the reader's failed(): with the last 6 bytes gone, the
    // stored list is longer than what is left to read.
    block->load_props(*cut, 0);
    EXPECT_TRUE(cut->failed());
}

} // namespace

// Script holders: fixed radius, inline graphs of old configurations, never colliding and starting
// inactive, one update then rest; reference holders list and restart nothing but run once more.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/archive/archive_stream.h"
#include "core/crc/crc32.h"
#include "engine/shell/cengine.h"
#include "game/entity/property_helpers.h"
#include "game/tests/game_test_support.h"
#include "game/world/world_classes.h"
#include "physics/world/queries/spatial_db.h"
#include "testing/archive_bytes.h"
#include "vs/u_vs_core/script_ref_resolver.h"

namespace {

using entity_ptr = std::unique_ptr<uobject, game_test::entity_deleter>;

// Gives each test its own spatial database in place of the global one, so that insertion and
// removal touch only the holder under test.
struct holders : game_test::factory_fixture {
    uSpatialDB db;
    uSpatialDB* saved_db = nullptr;
    void SetUp() override {
        factory_fixture::SetUp();
        saved_db = g_spatial_db;
        g_spatial_db = &db;
    }
    void TearDown() override {
        // The world lists belong to the shared engine object, so they are emptied before the next
        // test can see this one's entries.
        g_engine.world_lists.clear();
        g_spatial_db = saved_db;
        factory_fixture::TearDown();
    }
    // Creates the entity without a static data key; the returned pointer owns it.
    entity_ptr make(const char* cls) {
        return entity_ptr(create_entity(make_clsid(cls), static_data_key_none));
    }
    // The entity base's part, then (with_graph) an empty graph inline, then a marker.
    static std::vector<uint8_t> config(uobject& o, bool with_graph) {
        return test_support::archive_bytes(archive_stream::flag_keyed, [&](archive_stream& w) {
            // The qualified call writes the base part alone and bypasses the holder's own
            // override, which lets the test decide whether a graph follows.
            o.uobject::save_config(w);
            if (with_graph) {
                vs_container graph(nullptr);
                graph.save_graph_v20(w);
            }
            // Reads back correctly only if the loader consumed exactly what was written before it,
            // neither leaving the graph behind nor reading too far.
            w.write_u32(0, "after", 0xC0FFEEu);
        });
    }
};

// One class at one configuration version: whether a graph is written inline, whether the holder
// should end up with its own container, and whether a dropped graph should be logged.
struct version_case {
    const char* cls;
    uint16_t version;
    bool inline_graph;
    bool own_container;
    bool logged;
};

class holder_versions : public holders, public ::testing::WithParamInterface<version_case> {};

TEST_P(holder_versions, readInlineGraphsUpToSixAndSettleInactiveWithoutCollision) {
    const version_case& c = GetParam();
    entity_ptr h = make(c.cls);
    ASSERT_TRUE(h);
    // The flags and the collision bit are set first, so finding them clear afterwards proves that
    // loading removed them.
    h->state_flags |= uobject_controlled | uobject_active;
    h->set_spatial_flags(spatial_collidable, 0);
    const std::vector<uint8_t> bytes = config(*h, c.inline_graph);
    ref_ptr<archive_stream> r = test_support::archive_reader(bytes);
    ASSERT_TRUE(h->load_config(*r, c.version));
    uint32_t after = 0;
    EXPECT_TRUE(r->read_u32(0, "after", after));
    EXPECT_EQ(after, 0xC0FFEEu) << "the archive stays in step";
    EXPECT_EQ(h->own_script != nullptr, c.own_container);
    EXPECT_EQ(h->state_flags & (uobject_controlled | uobject_active), 0u);
    EXPECT_EQ(h->spatial_flags() & spatial_collidable, 0u);
    EXPECT_EQ(logged("inline scripts of a version 6 configuration are dropped"), c.logged ? 1 : 0);
}

// Both classes must read past the inline graph at version 6, but only the plain holder keeps it;
// the reference holder drops it and logs that once. At version 7 no graph is written and neither
// has a container.
INSTANTIATE_TEST_SUITE_P(cases, holder_versions,
                         ::testing::Values(version_case{"VISUALSCRIPT", 6, true, true, false},
                                           version_case{"VISUALSCRIPT", 7, false, false, false},
                                           version_case{"VISUALSCRIPT_REF", 6, true, false, true},
                                           version_case{"VISUALSCRIPT_REF", 7, false, false, false}));

// A radius that followed the scale would be about 1.414 at a scale of 4; it has to stay at
// 0.35355.
TEST_F(holders, radiusIsFixedWhateverTheScale) {
    entity_ptr h = make("VISUALSCRIPT");
    ASSERT_TRUE(h);
    for (float s : {1.0f, 4.0f, 0.1f}) {
        h->scale = {s, s, s};
        EXPECT_FLOAT_EQ(h->get_radius(), 0.35355f);
    }
}

TEST_F(holders, oneUpdateThenRestOutsideTheDatabase) {
    entity_ptr h = make("VISUALSCRIPT");
    ASSERT_TRUE(h);
    // The holder is put into the database first, so that its absence after the update is a real
    // change.
    h->insert();
    ASSERT_TRUE(h->in_spatial_db());
    h->wants_timed_updates = 1;
    h->on_frame_list = 1;
    h->update_post(0);
    // Flushed before the check, so that a removal still waiting in the database has taken effect.
    db.flush();
    EXPECT_FALSE(h->in_spatial_db());
    // The rest counter sits in the state flags from bit 13 up, so the masked value is shifted down
    // before it is compared with 7.
    EXPECT_EQ((h->state_flags & uobject_rest_counter) >> 13, 7u);
    EXPECT_EQ(h->wants_timed_updates, 0u);
    EXPECT_EQ(h->update_mask(0), 0u);
}

// Accepts exactly one name, so the rows can offer a known and an unknown one.
struct known_scripts : script_ref_resolver {
    bool knows_script(const str_shared& name) const override { return name == str_shared("scripts\\door"); }
};

TEST_F(holders, referenceKeepsOnlyAcceptedNamesAndListsNothing) {
    entity_ptr e = make("VISUALSCRIPT_REF");
    vs_holder_ref* h = uobject_cast<vs_holder_ref>(e.get());
    ASSERT_NE(h, nullptr);
    const known_scripts known;
    struct row {
        const char* stored;
        const script_ref_resolver* resolver;
        const char* kept;
    };
    // With a resolver an unknown name is emptied; with none there is nothing to check against, and
    // the same name is kept as stored.
    const row rows[] = {{"scripts\\door", &known, "scripts\\door"},
                        {"scripts\\gone", &known, ""},
                        {"", nullptr, ""},
                        {"scripts\\gone", nullptr, "scripts\\gone"}};
    for (const row& r : rows) {
        h->reference = str_shared("previous");
        h->reference = str_shared(r.stored);
        const std::vector<uint8_t> bytes = test_support::archive_bytes(
            archive_stream::flag_keyed, [&](archive_stream& w) { h->write_reference(w); });
        // A different value is put in before reading, so an expected empty result shows that a
        // refused name clears the field and does not leave the old one. The read still answers
        // true in that case.
        h->reference = str_shared("previous");
        ref_ptr<archive_stream> in = test_support::archive_reader(bytes);
        ASSERT_TRUE(h->read_reference(*in, r.resolver));
        // A null name is turned into "", because EXPECT_STREQ treats a null pointer and an empty
        // string as different.
        EXPECT_STREQ(h->reference.is_null() ? "" : h->reference.c_str(), r.kept) << r.stored;
    }
    EXPECT_EQ(h->get_script_list(true), nullptr);
    vs_ref_list listed;
    h->list_script_refs(listed);
    EXPECT_TRUE(listed.empty());
}

// The wants_timed_updates flag decides: at 1 a restart leaves the schedule's size alone, at 0 it
// adds one entry and sets the flag again.
TEST_F(holders, restartRejoinsTheUpdateListsOnlyWhenOffThem) {
    uobject_bind_world_updates();
    for (const char* cls : {"VISUALSCRIPT", "VISUALSCRIPT_REF"}) {
        entity_ptr h = make(cls);
        ASSERT_TRUE(h);
        const uint32_t before = g_engine.world_lists.schedule_size();
        h->wants_timed_updates = 1;
        h->vs_restart_scripts();
        EXPECT_EQ(g_engine.world_lists.schedule_size(), before) << cls << ": already on them";
        h->wants_timed_updates = 0;
        h->vs_restart_scripts();
        EXPECT_EQ(g_engine.world_lists.schedule_size(), before + 1) << cls;
        EXPECT_EQ(h->wants_timed_updates, 1u);
        // Taken off while the entity still exists, since it is destroyed at the end of this round
        // and its entry would otherwise stay in the shared schedule.
        g_engine.world_lists.unschedule(h->get_self_ref());
    }
}

} // namespace

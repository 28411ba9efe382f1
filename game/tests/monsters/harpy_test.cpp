// The harpy: her ground probe's reach aside, the death events' rates, the settling steps, her
// share of the ice's cracking, her saved settling, the ragdoll hand-off, and her brain's cover
// crit window, link filter and perch search by table.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/archive/archive_stream.h"
#include "core/crc/crc32.h"
#include "core/vfs/config_records.h"
#include "core/vfs/vfs.h"
#include "game/object/class_families.h"
#include "game/object/object_factory.h"
#include "game/tests/game_test_support.h"
#include "testing/log_recorder.h"
#include "testing/record_lookup_scope.h"
#include "game/monsters/monster_classes.h"
#include "game/weapons/bullets/hit_desc.h"
#include "testing/archive_bytes.h"
#include "testing/debug_msg_hook.h"

namespace harpy_test {

TEST(harpy_rules, theProbeReachesHalfAMetreAside) {
    struct row {
        float dx, dz;
        bool found;
    } rows[] = {{0.5f, 0.0f, true},
                {0.51f, 0.0f, false},
                {0.0f, -0.5f, true},
                {0.0f, -0.51f, false},
                {-0.5f, 0.5f, true}};
    for (const row& c : rows) {
        float v = 150.0f;
        const bool ok =
            harpy::ground_height(vec3f{1.0f + c.dx, 3.0f, 2.0f + c.dz}, vec3f{1.0f, 2.0f, 2.0f}, v);
        EXPECT_EQ(ok, c.found) << c.dx << " " << c.dz;
        EXPECT_FLOAT_EQ(v, ok ? 1.0f : 150.0f) << c.dx << " " << c.dz;
    }
}

TEST(harpy_rules, theDeathEventsSetTheRateAndWhetherTheBodySettles) {
    struct row {
        bool probed;
        float v;
        bool started;
        float rate;
        bool settling;
    } rows[] = {
        {true, 1.0f, true, -0.005f, true},  // low above the map as the death starts: eased up
        {true, 1.5f, true, 0.003f, false},  // exactly 1.5 m: the second rule, not yet
        {true, 1.5f, false, 0.003f, true},  // the death's end settles it
        {true, 0.0f, false, 0.0f, false},   // on the ground already
        {false, 150.0f, true, 0.3f, false}, // no map under her
        {false, 150.0f, false, 0.3f, true}, // sinks until a probe finds the map
        {true, 0.2f, false, 0.0004f, true},
    };
    for (const row& c : rows) {
        const harpy::settle_start s = harpy::death_event(c.probed, c.v, c.started);
        EXPECT_NEAR(s.rate, c.rate, 1e-6f) << c.v << " " << c.started;
        EXPECT_EQ(s.settling, c.settling) << c.v << " " << c.started;
    }
}

TEST(harpy_rules, aSettlingStepEasesTheBodyTowardTheGroundAndStopsThere) {
    struct row {
        float y0, y1, step, v, want;
        bool done;
    } rows[] = {
        {5.0f, 5.0f, 0.1f, 1.0f, 4.9f, false},    // sinking
        {5.0f, 5.0f, 0.2f, 0.1f, 4.9f, true},     // the step passes the ground: put on it
        {5.0f, 5.0f, 0.0f, -0.3f, 5.3f, false},   // below the map: lifted onto it
        {5.0f, 4.9f, -0.05f, 1.0f, 4.95f, false}, // eased up from where the update left it
        {5.0f, 4.99f, -0.05f, 1.0f, 5.0f, false}, // but never above the height before it
    };
    for (const row& c : rows) {
        bool done = false;
        EXPECT_FLOAT_EQ(harpy::settle_step(c.y0, c.y1, c.step, c.v, done), c.want) << c.y1 << " " << c.step;
        EXPECT_EQ(done, c.done) << c.y1 << " " << c.step;
    }
}

TEST(harpy_rules, sheCracksTheIceAliveWhenAlwaysAndDeadWithinHerWindow) {
    struct row {
        bool alive, always;
        uint32_t crack, now;
        bool cracks;
    } rows[] = {
        {true, true, 0xFFFFFFFFu, 1000, true},  {true, false, 0xFFFFFFFFu, 1000, false},
        {false, false, 300000, 300500, true},   {false, false, 300000, 300501, false},
        {false, true, 0xFFFFFFFFu, 10, false},  // dead: "always" no longer counts
        {false, false, 1000 - 400, 1000, true}, // just after a crack: 100 ms left
    };
    for (const row& c : rows)
        EXPECT_EQ(harpy::cracks_ice(c.alive, c.always, c.crack, c.now), c.cracks) << c.crack << " " << c.now;
}

struct test_harpy final : harpy {
    void write_net_state(archive_stream&, const vec3f&) override {}
    bool read_net_state(archive_stream&, const vec3f&, uint32_t) override { return true; }
    uint32_t class_update_mask(uint32_t) override { return 0; }
};

TEST(harpy_entity, aHarpySavedWhileSettlingSettlesOnAfterTheLoad) {
    test_harpy a;
    a.settling = true;
    a.off_map = true;
    a.adjust_rate = -0.005f;
    a.ice_crack = 123456;
    const std::vector<uint8_t> bytes = test_support::archive_bytes(
        archive_stream::flag_unsized, [&](archive_stream& w) { a.save_state(w); });
    test_harpy b;
    ref_ptr<archive_stream> r = test_support::archive_reader(bytes);
    ASSERT_TRUE(r && b.load_state(*r, 0xFFFF));
    EXPECT_TRUE(b.settling);
    EXPECT_TRUE(b.off_map);
    EXPECT_FALSE(b.gestures_allowed);
    EXPECT_FLOAT_EQ(b.adjust_rate, -0.005f);
    EXPECT_EQ(b.ice_crack, 123456u);
}

TEST(harpy_entity, theRagdollHandOffStopsSettlingAndSaysSoOnlyOverTheMap) {
    struct row {
        bool off_map;
        bool said;
    } rows[] = {{false, true}, {true, false}};
    for (const row& c : rows) {
        static std::vector<std::string> lines;
        lines.clear();
        debug_msg_set_hook([](const char* t) { lines.push_back(t); });
        test_harpy a;
        a.name = str_shared("arena_harpy");
        a.settling = true;
        a.off_map = c.off_map;
        a.dying_mask = 2;
        EXPECT_TRUE(a.set_ragdoll());
        debug_msg_set_hook(nullptr);
        EXPECT_FALSE(a.settling);
        EXPECT_EQ(a.dying_mask & 2u, 0u);
        bool found = false;
        for (const std::string& l : lines)
            found = found || l.find("VS ragdol on AI Map!") != std::string::npos;
        EXPECT_EQ(found, c.said) << c.off_map;
    }
}

TEST(harpy_brain_rules, heavyDamageOpensOneCritWindowAndTheCooldownHoldsTheNext) {
    // Heavy damage at 0, a window of 2000 ms: a move at 1500 is a crit, a second at 1800 is not.
    uint32_t crit_time = 0;
    bool active = false;
    EXPECT_TRUE(harpy_brain_unit::crit_due(0.0f, false, active, crit_time, 1500, 2000));
    active = true, crit_time = 1500;
    EXPECT_FALSE(harpy_brain_unit::crit_due(0.0f, false, active, crit_time, 1800, 2000));
    // No crit out of an area cover, a flagged move, or once the window ran out.
    EXPECT_FALSE(harpy_brain_unit::crit_due(0.5f, false, false, 0, 100, 2000));
    EXPECT_FALSE(harpy_brain_unit::crit_due(0.0f, true, false, 0, 100, 2000));
    EXPECT_FALSE(harpy_brain_unit::crit_due(0.0f, false, false, 0, 2001, 2000));
    // A cooldown of 5000 after the crit at 1500: heavy damage at 6000 keeps the window shut,
    // at 6501 it opens a new one.
    EXPECT_FALSE(harpy_brain_unit::reopens_window(true, 1500, 6000, 5000));
    EXPECT_TRUE(harpy_brain_unit::reopens_window(true, 1500, 6501, 5000));
    EXPECT_TRUE(harpy_brain_unit::reopens_window(false, 1500, 1600, 5000));
}

TEST(harpy_brain_rules, theLinkFilterKeepsAreaCoversToTheirOccupants) {
    using L = harpy_brain_unit::link_ends;
    struct row {
        bool enemy;
        L link;
        bool passes;
    } rows[] = {
        {false, {true, true, 12, 12, false, false}, true}, // no enemy: every link
        {true, {true, true, 12, 12, true, true}, false},   // area to area never
        {true, {true, true, 6, 12, false, true}, true},    // the enemy inside the far area
        {true, {true, true, 6, 12, false, false}, false},
        {true, {true, true, 12, 6, true, false}, true}, // she is inside the near area
        {true, {true, true, 12, 6, false, false}, false},
        {true, {true, true, 6, 6, false, false}, true},
        {true, {true, false, 6, 6, false, false}, false}, // a cover of no known type
    };
    for (const row& c : rows)
        EXPECT_EQ(harpy_brain_unit::link_passes(c.enemy, c.link), c.passes)
            << int(c.link.near_type) << " " << int(c.link.far_type) << " " << c.enemy;
}

TEST(harpy_brain_rules, thePerchSearchStopsAtANearPerchOnlyPastThreeLinks) {
    harpy_brain_unit::search_goal after3, after4;
    EXPECT_TRUE(after3.reach(false, 6, 81.0f, 3.0f));
    EXPECT_FALSE(after3.done) << "a cost of 3 is not above 3";
    EXPECT_TRUE(after4.reach(false, 6, 81.0f, 4.0f));
    EXPECT_TRUE(after4.done);
    harpy_brain_unit::search_goal g;
    EXPECT_FALSE(g.reach(true, 6, 1.0f, 5.0f)) << "the start is no goal";
    EXPECT_FALSE(g.reach(false, 12, 1.0f, 5.0f)) << "only perches";
    EXPECT_TRUE(g.reach(false, 6, 400.0f, 5.0f));
    EXPECT_FALSE(g.done) << "20 m off";
    EXPECT_TRUE(g.reach(false, 6, 900.0f, 5.0f)) << "farther than the best: the second best";
    EXPECT_FALSE(g.reach(false, 6, 1000.0f, 5.0f)) << "farther than both";
    EXPECT_FALSE(g.reach(false, 6, 800.0f, 2.0f)) << "the second best only past three links";
    EXPECT_TRUE(g.reach(false, 6, 300.0f, 1.0f)) << "the nearest whatever its cost";
    EXPECT_FALSE(g.done);
}

TEST(harpy_demo_content, theRecordCarriesHerCoverCritWindowsToHerBrain) {
    const test_support::log_recorder log;
    vfs tree("content/demo/");
    ASSERT_GT(tree.table_size(0), 0u) << "the demo content is not packed";
    config_records records(&tree);
    packed_records = &records;
    const test_support::record_lookup_scope lookup(&from_packed_tree);
    const game_test::factory_scope factory;
    register_class_families();
    uobject* o = create_entity(make_clsid("HARPY"));
    ASSERT_NE(o, nullptr);
    harpy* h = uobject_cast<harpy>(o);
    ASSERT_NE(h, nullptr);
    ASSERT_NE(h->harpy_block, nullptr);
    ASSERT_NE(h->harpy_brain(), nullptr);
    EXPECT_EQ(h->harpy_block->cover_crit_time, 2000u);
    EXPECT_EQ(h->harpy_block->cover_crit_cooldown, 5000u);
    EXPECT_EQ(h->harpy_brain()->cover_crit_window, 2000u);
    EXPECT_EQ(h->harpy_brain()->cover_crit_cooldown, 5000u);
    EXPECT_EQ(h->ice_crack, 0xFFFFFFFFu);
    for (const std::string& l : log.lines())
        EXPECT_NE(l.rfind("#!", 0), 0u) << l;
    destroy_object(o);
    packed_records = nullptr;
}

} // namespace harpy_test

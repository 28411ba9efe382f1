// The breakable ice's choices (the crack side, which harpy cracks it) and, over the demo records,
// harpies inside its sphere cracking it one an update; the advanced breakable breaking without
// going.
#include <gtest/gtest.h>
#include <cmath>
#include <cstdio>

#include "core/crc/crc32.h"
#include "core/vfs/config_records.h"
#include "core/vfs/vfs.h"
#include "engine/shell/cengine.h"
#include "game/monsters/monster_classes.h"
#include "game/object/class_families.h"
#include "game/object/object_factory.h"
#include "game/tests/game_test_support.h"
#include "game/weapons/bullets/hit_desc.h"
#include "game/world/world_classes.h"
#include "testing/archive_bytes.h"
#include "testing/log_recorder.h"
#include "testing/record_lookup_scope.h"

namespace {

// A turn about y with the axes in the rows: at 90 degrees the z row becomes (1, 0, 0), so +x lies
// straight ahead. The translation row stays zero.
matrix turned(float yaw_deg) {
    const float a = yaw_deg * 3.14159265f / 180.0f;
    matrix m = matrix::identity();
    m.m[0][0] = std::cos(a), m.m[0][2] = -std::sin(a);
    m.m[2][0] = std::sin(a), m.m[2][2] = std::cos(a);
    return m;
}

// The lower edge of each quarter belongs to it: bwd is from -45 up to but not including 45, rgt
// from 45 to below 135, lft from -135 to below -45, and fwd is what remains. NaN lands in fwd too,
// so a bad angle still picks a motion.
TEST(breakable_ice_side, theCrackMotionFollowsTheSideItIsCrackedFrom) {
    struct side_case {
        float a;
        breakable_ice_section::side side;
    } const cases[] = {
        {0.0f, breakable_ice_section::bwd},    {44.9f, breakable_ice_section::bwd},
        {45.0f, breakable_ice_section::rgt},   {-45.0f, breakable_ice_section::bwd},
        {-45.1f, breakable_ice_section::lft},  {-135.0f, breakable_ice_section::lft},
        {135.0f, breakable_ice_section::fwd},  {-180.0f, breakable_ice_section::fwd},
        {-135.1f, breakable_ice_section::fwd}, {std::nanf(""), breakable_ice_section::fwd},
    };
    for (const side_case& c : cases)
        EXPECT_EQ(breakable_ice::side_of_angle(c.a), c.side) << c.a;

    struct from_case {
        const char* what;
        float ice_yaw;
        vec3f at;
        float a;
    } const positions[] = {
        {"straight ahead", 0, {0, 0, 3}, 0.0f},
        {"from +x", 0, {2, 0, 0}, 90.0f},
        {"from -x", 0, {-2, 0, 0}, -90.0f},
        {"behind", 0, {0, 0, -4}, -180.0f},
        {"ahead of a turned ice", 90, {3, 0, 0}, 0.0f},
        {"above it", 0, {0, 5, 0}, 0.0f},
        {"at the bone itself", 30, {0, 0, 0}, 0.0f},
    };
    // The angle is measured in the ice's own frame and ignores height. Straight behind gives -180
    // rather than 180, and a point on or right above the bone, which has no heading, gives 0
    // instead of NaN.
    for (const from_case& c : positions) {
        const float a = breakable_ice::angle_from(turned(c.ice_yaw), {0, 0, 0}, c.at);
        EXPECT_NEAR(a, c.a, 0.01f) << c.what;
    }
}

TEST(breakable_ice_harpy, aHarpyCracksWhileHerEventIsFreshOrDeadForFiveMinutes) {
    // The stamp of a harpy that has had no crack event.
    const uint32_t none = 0xFFFFFFFFu;
    struct harpy_case {
        const char* what;
        bool cracked, alive, always;
        // A living harpy's stamp is the time of her event and is good for 500 ms, both ends
        // included: 10000 passes at 10500 and fails at 10501. A dead one's is her death plus five
        // minutes, 5000 + 300000 = 305000, which passes at 305000 and fails at 306000.
        uint32_t ice_crack, now;
        bool cracks;
    } const cases[] = {
        {"always, alive", false, true, true, none, 1000, true},
        {"no event, however long", false, true, false, none, 900000, false},
        {"event 500 ms ago", false, true, false, 10000, 10500, true},
        {"event 501 ms ago", false, true, false, 10000, 10501, false},
        {"dead 300 s ago", false, false, false, 5000 + 300000, 5000 + 300000, true},
        {"dead 301 s ago", false, false, false, 5000 + 300000, 5000 + 301000, false},
        {"dead on cracked ice", true, false, false, 5000 + 300000, 5000, false},
        {"always, dead: the window only", false, false, true, none, 1000, false},
        {"alive on cracked ice", true, true, true, none, 1000, true},
    };
    // The always flag frees a harpy from the window while she lives; dead, she is held to it. Ice
    // that is already cracked turns away the dead but not the living.
    for (const harpy_case& c : cases)
        EXPECT_EQ(breakable_ice::harpy_cracks(c.cracked, c.alive, c.always, c.ice_crack, c.now), c.cracks)
            << c.what;
}

// The lookup scope takes a plain function with no context, so the records reach it through this
// global. It is set while a test runs and null otherwise.
config_records* packed_records = nullptr;

// The path is put into a local buffer, where one that is too long is cut instead of running over.
// With no records set the result is empty.
ref_ptr<memory_reader> from_packed_tree(const char* lowered_path) {
    char path[static_data_path_bytes * 2];
    std::snprintf(path, sizeof path, "%s", lowered_path);
    return packed_records ? packed_records->open(path) : ref_ptr<memory_reader>();
}

// Members are built in this order and torn down in reverse: records needs tree, and the lookup and
// the factory go before the records they draw on.
struct demo_records : ::testing::Test {
    vfs tree{"content/demo/"};
    config_records records{&tree};
    void SetUp() override {
        // Checked first, so that absent content shows up as this message and not as odd parameter
        // values later.
        ASSERT_GT(tree.table_size(0), 0u) << "the demo content is not packed";
        packed_records = &records;
        register_class_families();
    }
    void TearDown() override { packed_records = nullptr; }
    test_support::record_lookup_scope lookup{&from_packed_tree};
    game_test::factory_scope factory;
};

TEST_F(demo_records, twoHarpiesThatAlwaysCrackIceCrackItInTwoUpdatesOneEach) {
    auto* ice = uobject_cast<breakable_ice>(create_entity(make_clsid("BREAKABLE_ICE")));
    ASSERT_NE(ice, nullptr);
    // The parameters come from the packed records through the lookup; the two values below show
    // that the ice's own record was read.
    ASSERT_NE(ice->own_params, nullptr);
    EXPECT_STREQ(ice->own_params->crack_anim[breakable_ice_section::rgt].c_str(), "crack_rgt");
    EXPECT_FLOAT_EQ(ice->own_params->push_speed_values, 0.4f);
    harpy* h[2] = {};
    for (harpy*& one : h) {
        one = uobject_cast<harpy>(create_entity(make_clsid("HARPY")));
        ASSERT_NE(one, nullptr);
        // Alive and set to crack at will, so no event stamp is needed and the count of updates is
        // all that is tested.
        one->health = 1.0f;
        one->always_crack_ice = true;
    }
    EXPECT_EQ(ice->update_mask(0), 0u) << "intact and empty, it rests";
    for (harpy* one : h)
        ice->on_deferred_notify(one->get_self_ref(), 0);
    // A second report for a harpy already listed must not add her again, or she would crack the
    // ice twice.
    ice->on_deferred_notify(h[0]->get_self_ref(), 0);
    EXPECT_EQ(ice->inside.size(), 2u) << "each once";
    EXPECT_NE(ice->update_mask(0) & 0x200u, 0u);
    matrix m = ice->world;
    // One harpy is served per update and then taken off, so the list goes 2, 1, 0 over two
    // updates.
    ice->update(50, m);
    EXPECT_TRUE(ice->cracked);
    EXPECT_EQ(ice->inside.size(), 1u) << "the first harpy leaves the list";
    ice->update(50, m);
    EXPECT_EQ(ice->inside.size(), 0u) << "the second cracks it again in the next update";

    // A dead harpy entering cracked ice is listed but cracks nothing.
    h[0]->health = 0.0f;
    // The stamp is fresh, so her time has not run out; it is the ice being cracked already that
    // holds her back. She stays listed because she did not crack it.
    h[0]->ice_crack = g_engine.timer.game_ms + 300000u;
    ice->on_deferred_notify(h[0]->get_self_ref(), 0);
    ice->update(50, m);
    EXPECT_EQ(ice->inside.size(), 1u);
    ice->on_deferred_notify(h[0]->get_self_ref(), 1);
    EXPECT_EQ(ice->inside.size(), 0u) << "leaving takes it off";

    const std::vector<uint8_t> saved =
        test_support::archive_bytes(0, [&](archive_stream& w) { ice->save_state(w); });
    // The state goes into a new ice that starts out whole, so cracked being true there can come
    // from the archive alone.
    auto* copy = uobject_cast<breakable_ice>(create_entity(make_clsid("BREAKABLE_ICE")));
    ASSERT_NE(copy, nullptr);
    ref_ptr<archive_stream> r = test_support::archive_reader(saved);
    ASSERT_TRUE(copy->load_state(*r, 30));
    EXPECT_TRUE(copy->cracked);
    EXPECT_FALSE(copy->pushed);
    for (harpy* one : h)
        destroy_object(one);
    destroy_object(ice);
    destroy_object(copy);
}

TEST_F(demo_records, theAdvancedBreakableBreaksOnItsFirstAcceptedHitAndNeverGoes) {
    auto* b = uobject_cast<breakable_advanced>(create_entity(make_clsid("BREAKABLE_ADVANCED")));
    ASSERT_NE(b, nullptr);
    ASSERT_NE(b->own_params, nullptr);
    EXPECT_STREQ(b->own_params->bone_breacked.c_str(), "bone_cracked");
    b->health = 50.0f;
    EXPECT_EQ(b->update_mask(0), 0u) << "whole, it rests";
    // Power 5 against health 50 is far from lethal, so a break here is owed to the hit itself and
    // not to health running out.
    hit_desc h;
    h.power = 5.0f;
    h.flags |= hit_flag_damage_gate;
    ASSERT_TRUE(b->hit(h));
    EXPECT_TRUE(b->breacked) << "health is left, yet it breaks";
    EXPECT_FLOAT_EQ(b->health, 45.0f);
    // Taking 100 from the remaining 45 would leave -55; the breakable keeps its health above zero
    // instead.
    h.power = 100.0f;
    ASSERT_TRUE(b->hit(h));
    // The death is called by hand, to show that this path leaves the object and its health alone
    // as well.
    b->die_of(h);
    EXPECT_TRUE(uobject_cast<breakable_advanced>(b) != nullptr);
    EXPECT_GT(b->health, 0.0f) << "a lethal hit holds it, and its death does nothing";

    // The broken state travels with the configuration here, not with the saved state. A keyed
    // archive lets the reader count fields that do not match, so the 0 below shows that loading
    // reads what saving wrote, in the same order.
    const std::vector<uint8_t> saved = test_support::archive_bytes(
        archive_stream::flag_keyed, [&](archive_stream& w) { b->save_config(w); });
    auto* copy = uobject_cast<breakable_advanced>(create_entity(make_clsid("BREAKABLE_ADVANCED")));
    ASSERT_NE(copy, nullptr);
    ref_ptr<archive_stream> r = test_support::archive_reader(saved);
    ASSERT_TRUE(copy->load_config(*r, 30));
    EXPECT_EQ(r->key_mismatches(), 0u);
    EXPECT_TRUE(copy->breacked);
    destroy_object(b);
    destroy_object(copy);
}

} // namespace

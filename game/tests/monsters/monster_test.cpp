// The monster base: its class block's keys (angles in degrees in the record), bad name lists,
// the script's passive mode and the trigger lists.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/archive/archive_io.h"
#include "core/archive/archive_stream.h"
#include "game/monsters/monster_classes.h"
#include "game/object/param_reader.h"
#include "testing/archive_bytes.h"
#include "testing/log_recorder.h"

namespace {

using bytes = std::vector<uint8_t>;

monster_class_params pack_block() {
    monster_class_params m;
    m.group_behavior = true;
    m.dbg_show_role = true;
    m.orbit_radius = 6.0f;
    m.orbit_epsilon = 1.0f;
    m.approach_delta = 30.0f / 57.29577951f;
    m.revolve_delta_min = 20.0f / 57.29577951f;
    m.revolve_delta_max = 45.0f / 57.29577951f;
    m.snarl_probability = 0.3f;
    m.evil_time_min = 3.0f;
    m.evil_time_max = 6.0f;
    m.group_model_type = 1;
    m.vulnerable_motions.push_back(str_shared("melee_attack_0"));
    m.vulnerable_bones.push_back(str_shared("head"));
    m.vulnerable_bones.push_back(str_shared("spine"));
    m.throw_weapon_locator = str_shared("loc_forward");
    m.crit_cooldown = 700;
    return m;
}

class monster_block_record : public testing::TestWithParam<bool> {};
INSTANTIATE_TEST_SUITE_P(plain_and_keyed, monster_block_record, ::testing::Bool());

TEST_P(monster_block_record, theKeysRoundTripWithTheAnglesInDegreesOnFile) {
    const uint8_t flags =
        uint8_t(archive_stream::flag_unsized | (GetParam() ? archive_stream::flag_keyed : 0));
    const monster_class_params src = pack_block();
    const bytes b =
        test_support::archive_bytes(flags, [&](archive_stream& w) { save_monster_block(src, w); });
    monster_class_params back;
    ref_ptr<archive_stream> r = test_support::archive_reader(b);
    param_reader reader(r, "DARK");
    load_monster_block(back, reader);
    ASSERT_TRUE(reader.ok()) << reader.stopped_at();
    EXPECT_EQ(r->bytes_left(0), 0u);
    EXPECT_TRUE(back.group_behavior && back.dbg_show_role);
    EXPECT_NEAR(back.approach_delta, 0.5235988f, 1e-6f);
    EXPECT_NEAR(back.revolve_delta_max, 0.7853982f, 1e-6f);
    EXPECT_FLOAT_EQ(back.orbit_radius, 6.0f);
    EXPECT_EQ(back.group_model_type, 1u);
    ASSERT_EQ(back.vulnerable_bones.size(), 2u);
    EXPECT_STREQ(back.vulnerable_bones[1].c_str(), "spine");
    EXPECT_STREQ(back.throw_weapon_locator.c_str(), "loc_forward");
    EXPECT_EQ(back.crit_cooldown, 700u);
    if (!GetParam()) {
        // The writer gives the angle in degrees: the approach follows the archive's leading byte,
        // four flags and two lengths.
        float approach = 0.0f;
        std::memcpy(&approach, b.data() + 1 + 4 + 8, sizeof approach);
        EXPECT_NEAR(approach, 30.0f, 1e-4f);
    }
}

TEST(monster_block, aNameListPastTheRecordsBytesStopsTheBlockWithALine) {
    const uint8_t flags = uint8_t(archive_stream::flag_unsized);
    monster_class_params src = pack_block();
    bytes b = test_support::archive_bytes(flags, [&](archive_stream& w) { save_monster_block(src, w); });
    // The motions' count (u16) follows the archive's leading byte, four flags, ten values and
    // the model number: claim more names than bytes remain.
    const size_t count_at = 1 + 4 + 4 * 10 + 4;
    ASSERT_EQ(b[count_at], 1u);
    b[count_at] = 0xFF;
    b[count_at + 1] = 0xFF;
    test_support::log_recorder log;
    monster_class_params back;
    ref_ptr<archive_stream> r = test_support::archive_reader(b);
    param_reader reader(r, "DARK");
    load_monster_block(back, reader);
    EXPECT_FALSE(reader.ok());
    EXPECT_STREQ(reader.stopped_at(), "vulnerable_motions");
    EXPECT_TRUE(back.vulnerable_motions.empty());
    EXPECT_TRUE(back.throw_weapon_locator.empty()) << "the rest keeps its defaults";
    EXPECT_TRUE(log.contains("vulnerable_motions"));
}

// The class as its registration completes it, without the replicated state.
struct test_dark final : dark {
    void write_net_state(archive_stream&, const vec3f&) override {}
    bool read_net_state(archive_stream&, const vec3f&, uint32_t) override { return true; }
    uint32_t class_update_mask(uint32_t) override { return 0; }
};

struct counting_listener final : monster::listener {
    int heard = 0;
    void on_monster_event(monster&) override { ++heard; }
};

TEST(monster_entity, thePassiveModeRefusesAbove2AndTheListenersAreListedOnce) {
    test_dark m;
    EXPECT_TRUE(m.set_vs_mmode(2));
    EXPECT_EQ(m.vs_mmode, 2);
    EXPECT_FALSE(m.set_vs_mmode(3));
    EXPECT_EQ(m.vs_mmode, 2) << "a refused mode changes nothing";
    EXPECT_TRUE(m.set_vs_mmode(0));
    EXPECT_EQ(m.vs_mmode, 0);

    counting_listener a, b;
    EXPECT_TRUE(m.add_listener(monster::role_list, &a));
    EXPECT_FALSE(m.add_listener(monster::role_list, &a)) << "activated again, still listed once";
    EXPECT_TRUE(m.add_listener(monster::pathfind_list, &b));
    m.ai_attack_role_changed(3);
    EXPECT_EQ(a.heard, 1);
    EXPECT_EQ(b.heard, 0);
    m.notify_pathfind_listeners();
    EXPECT_EQ(b.heard, 1);
    EXPECT_TRUE(m.remove_listener(monster::role_list, &a));
    EXPECT_FALSE(m.remove_listener(monster::role_list, &a));
    m.ai_attack_role_changed(2);
    EXPECT_EQ(a.heard, 1) << "a removed trigger hears nothing more";
}

} // namespace

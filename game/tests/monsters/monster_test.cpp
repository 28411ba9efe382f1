// The monster base: its class block's keys (angles in degrees in the record), bad name lists,
// the script's passive mode and the trigger lists.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "animation/skeleton/skeleton.h"
#include "core/archive/archive_io.h"
#include "core/archive/archive_stream.h"
#include "core/math/engine_random.h"
#include "game/level/igame_level.h"
#include "game/monsters/monster_classes.h"
#include "game/weapons/hit_desc.h"
#include "urender/models/render_model.h"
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

TEST_P(monster_block_record, theWatchmanKeysRoundTripWithTheAvoidAngleInDegreesOnFile) {
    const uint8_t flags =
        uint8_t(archive_stream::flag_unsized | (GetParam() ? archive_stream::flag_keyed : 0));
    watchman_class_params src;
    src.avoid_angle = 30.0f * 3.1415927f / 180.0f;
    src.avoid_cooldown = 3000;
    src.avoid_time = 1500;
    src.default_orbit_radius = 6.0f;
    src.fear_dhealth = 30.0f;
    src.leader_can_be_attacker = 0.3f;
    const bytes b =
        test_support::archive_bytes(flags, [&](archive_stream& w) { save_watchman_block(src, w); });
    if (!GetParam()) {
        // The angle comes first, after the archive's leading byte.
        float degrees = 0.0f;
        std::memcpy(&degrees, b.data() + 1, sizeof degrees);
        EXPECT_NEAR(degrees, 30.0f, 1e-4f);
    }
    watchman_class_params back;
    ref_ptr<archive_stream> r = test_support::archive_reader(b);
    param_reader reader(r, "WATCHMAN");
    load_watchman_block(back, reader);
    ASSERT_TRUE(reader.ok()) << reader.stopped_at();
    EXPECT_EQ(r->bytes_left(0), 0u);
    EXPECT_NEAR(back.avoid_angle, 0.5235988f, 1e-6f);
    EXPECT_EQ(back.avoid_cooldown, 3000u);
    EXPECT_FLOAT_EQ(back.default_orbit_radius, 6.0f);
    EXPECT_FLOAT_EQ(back.fear_dhealth, 30.0f);
    EXPECT_FLOAT_EQ(back.leader_can_be_attacker, 0.3f);
}

TEST(watchman_block, theAvoidWindowReadHoldsAtLeastTheAvoidAndTheMeleeBlock) {
    struct row {
        uint32_t cooldown, time, melee, window;
    } rows[] = {{1000, 1500, 500, 1500}, {1000, 500, 2000, 2000}, {3000, 1500, 1000, 3000}, {0, 0, 0, 0}};
    const uint8_t flags = uint8_t(archive_stream::flag_unsized);
    for (const row& x : rows) {
        watchman_class_params src;
        src.avoid_cooldown = x.cooldown;
        src.avoid_time = x.time;
        src.avoid_melee_cooldown = x.melee;
        const bytes b =
            test_support::archive_bytes(flags, [&](archive_stream& w) { save_watchman_block(src, w); });
        watchman_class_params back;
        ref_ptr<archive_stream> r = test_support::archive_reader(b);
        param_reader reader(r, "WATCHMAN");
        load_watchman_block(back, reader);
        EXPECT_EQ(back.avoid_cooldown, x.window) << x.cooldown << " " << x.time << " " << x.melee;
        EXPECT_EQ(back.avoid_time, x.time);
    }
}

TEST(watchman_death, theFallFollowsTheCallThePaceAndTheKillersDistance) {
    struct row {
        bool howl;
        float speed;
        bool source;
        float d2;
        bool running, walking;
        const char* state;
    } rows[] = {
        {true, 0.0f, false, 0.0f, false, false, "die_howl"},
        {false, 5.0f, false, 0.0f, true, true, "die_running"},
        {false, 5.0f, true, 65.01f, true, true, "die_running"},
        {false, 5.0f, true, 65.0f, true, true, "die_walking"},  // the killer near: the walk's fall
        {false, 5.0f, true, 65.0f, true, false, nullptr},       // nor has the graph a walk's fall
        {false, 5.0f, false, 0.0f, false, true, "die_walking"}, // the graph lacks the run's fall
        {false, 4.0f, false, 0.0f, true, true, "die_walking"},  // exactly the run speed
        {false, 1.5f, false, 0.0f, true, true, nullptr},        // exactly the walk speed
    };
    for (const row& r : rows) {
        watchman::death_pace p;
        p.howl = r.howl;
        p.speed = r.speed;
        p.run_speed = 4.0f;
        p.walk_speed = 1.5f;
        p.has_source = r.source;
        p.source_distance_sq = r.d2;
        p.has_running = r.running;
        p.has_walking = r.walking;
        const char* got = watchman::death_state(p);
        if (!r.state)
            EXPECT_EQ(got, nullptr) << r.speed << " " << r.d2;
        else
            EXPECT_STREQ(got, r.state) << r.speed << " " << r.d2;
    }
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
    // The script's block reaches the same mode through the entity's script interface.
    vs_script_target& scripted = m;
    EXPECT_TRUE(scripted.vs_set_monster_passive(1));
    EXPECT_EQ(m.vs_mmode, 1);
    EXPECT_FALSE(scripted.vs_set_monster_passive(3));
    EXPECT_EQ(m.vs_mmode, 1);
    EXPECT_TRUE(m.set_vs_mmode(0));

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

TEST(monster_entity, aHitIsCutByItsMonsterFactorUnlessForced) {
    struct row {
        uint16_t factor;
        uint16_t flags;
        float power;
    } rows[] = {
        {32768, 0, 5.0f},                     // about half
        {32768, hit_flag_damage_gate, 10.0f}, // forced: whole
        {65535, 0, 10.0f},                    // a source that sets none
        {0, 0, 0.0f},
    };
    for (const row& c : rows) {
        test_dark m;
        hit_desc h;
        h.power = 10.0f;
        h.monster_factor = c.factor;
        h.flags = c.flags;
        m.hit(h);
        EXPECT_NEAR(h.power, c.power, 1e-3f) << c.factor << " " << c.flags;
    }
}

struct posed_model : render_model {
    skeleton_instance* s = nullptr;
    ~posed_model() override { delete s; }
    skeleton_instance* get_skeleton() const override { return s; }
};

TEST(monster_entity, onlyThePlayersHitOnAListedBoneInAListedMotionTakesTheVulnerabilityFactor) {
    igame_level level;
    g_level = &level;
    test_dark player, other;
    level.player = player.get_self_ref();
    ref_ptr<skeleton> k(new skeleton);
    k->add_bone(str_shared("root"), bone_none, matrix::identity());
    k->add_bone(str_shared("head"), 0, matrix::identity());
    k->add_bone(str_shared("leg"), 0, matrix::identity());
    const uint16_t head = k->find_bone(str_shared("head")), leg = k->find_bone(str_shared("leg"));
    struct row {
        const char* what;
        bool by_player;
        uint16_t bone;
        const char* playing; // the play-motion script's motion, null: no such script runs
        float health;
        bool listed; // the class lists its motions
        float factor;
    } rows[] = {
        {"vulnerable", true, head, "melee_attack_0", 50.0f, true, 4.0f},
        {"another's hit", false, head, "melee_attack_0", 50.0f, true, 1.0f},
        {"dead", true, head, "melee_attack_0", 0.0f, true, 1.0f},
        {"no motions listed", true, head, "melee_attack_0", 50.0f, false, 1.0f},
        {"another bone", true, leg, "melee_attack_0", 50.0f, true, 1.0f},
        {"no bone", true, bone_none, "melee_attack_0", 50.0f, true, 1.0f},
        {"another motion", true, head, "idle", 50.0f, true, 1.0f},
        {"no motion script", true, head, nullptr, 50.0f, true, 1.0f},
    };
    for (const row& c : rows) {
        monster_class_params block;
        if (c.listed) block.vulnerable_motions.push_back(str_shared("melee_attack_0"));
        block.vulnerable_bones.push_back(str_shared("head"));
        block.vulnerability_factor = 4.0f;
        test_dark m;
        m.monster_block = &block;
        m.health = c.health;
        posed_model* model = new posed_model;
        model->s = new skeleton_instance(k.get());
        m.model = ref_ptr<render_model>(model);
        if (c.playing) {
            m.script_slots[base_npc::motion_script_slot].reset(ai_script::own_id, c.playing);
            m.task_script = &m.script_slots[base_npc::motion_script_slot];
        }
        hit_desc h;
        h.initiator = (c.by_player ? player : other).get_self_ref();
        EXPECT_FLOAT_EQ(m.bone_damage_factor(h, c.bone), c.factor) << c.what;
        m.task_script = nullptr;
    }
    g_level = nullptr;
}

struct test_darkchild final : darkchild {
    void write_net_state(archive_stream&, const vec3f&) override {}
    bool read_net_state(archive_stream&, const vec3f&, uint32_t) override { return true; }
    uint32_t class_update_mask(uint32_t) override { return 0; }
};

TEST(darkchild_entity, theIdlePoseIsDrawnFromTheSharedSequenceAndAgainOnlyWhenItSetsOff) {
    // The bit the pose takes: bit 16 of the shared sequence's next value.
    auto next_bit = [] {
        uint32_t s = engine_random_state();
        return (((s * 214013u + 2531011u) >> 16) & 1u) != 0;
    };
    test_darkchild c;
    c.anim_params.resize(1);
    struct row {
        uint16_t param;
        const char* event;
        bool draws;
    } rows[] = {{0xFFFF, "idle2walk", true},
                {0, "idle2walk", true},
                {0, "walk2turn", false},
                {0, "idle2turn", false}};
    for (uint32_t seed : {1u, 2u, 77u})
        for (const row& r : rows) {
            engine_random_seed(seed);
            c.mode_param = r.param;
            c.anim_params[0].set_fp32(-1.0f);
            c.idle_mode = true;
            const bool bit = next_bit();
            c.on_movement_event(str_shared(r.event));
            if (!r.draws) {
                EXPECT_TRUE(c.idle_mode) << r.event;
                EXPECT_EQ(engine_random_state(), seed) << r.event << ": nothing drawn";
                EXPECT_FLOAT_EQ(c.anim_params[0].as_fp32(), -1.0f) << r.event;
                continue;
            }
            EXPECT_EQ(c.idle_mode, !bit) << seed;
            EXPECT_FLOAT_EQ(c.anim_params[0].as_fp32(), r.param == 0xFFFF ? -1.0f : (bit ? 1.0f : 0.0f))
                << "without the parameter nothing is written";
        }
}

} // namespace

// The monster base: its class block's keys (angles in degrees in the record), bad name lists,
// the script's passive mode and the trigger lists.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "ai/brain/condition_set.h"
#include "animation/skeleton/skeleton.h"
#include "core/archive/archive_io.h"
#include "core/archive/archive_stream.h"
#include "core/crc/crc32.h"
#include "core/math/engine_random.h"
#include "game/devices/device_classes.h"
#include "game/level/igame_level.h"
#include "game/object/class_ids.h"
#include "game/object/object_factory.h"
#include "game/session/entities/entity_manager.h"
#include "game/session/net/net_session.h"
#include "game/object/class_families.h"
#include "game/tests/game_test_support.h"
#include "game/monsters/monster_classes.h"
#include "game/weapons/bullets/hit_desc.h"
#include "urender/models/render_model.h"
#include "game/object/param_reader.h"
#include "testing/archive_bytes.h"
#include "testing/log_recorder.h"

namespace {

using bytes = std::vector<uint8_t>;

// Gives a filled block to the two monster block tests. Angles are held in radians, so 30 /
// 57.29577951 is about 0.5236. The byte offsets used below depend on this block having exactly one
// vulnerable motion, so adding another changes what those tests find.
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

// The parameter turns flag_keyed on or off. The watchman's and the wall crawler's round trips use
// this fixture too, so their keys are also tried in both layouts.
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
    // 30 degrees is 0.5235988 radians and 45 degrees is 0.7853982, so the load must undo the
    // conversion made on writing.
    EXPECT_NEAR(back.approach_delta, 0.5235988f, 1e-6f);
    EXPECT_NEAR(back.revolve_delta_max, 0.7853982f, 1e-6f);
    EXPECT_FLOAT_EQ(back.orbit_radius, 6.0f);
    EXPECT_EQ(back.group_model_type, 1u);
    ASSERT_EQ(back.vulnerable_bones.size(), 2u);
    EXPECT_STREQ(back.vulnerable_bones[1].c_str(), "spine");
    EXPECT_STREQ(back.throw_weapon_locator.c_str(), "loc_forward");
    EXPECT_EQ(back.crit_cooldown, 700u);
    // The fixed offset fits the layout without keys: 1 + 4 + 8 = 13. The float there must read 30;
    // an angle written without conversion would read about 0.52.
    if (!GetParam()) {
        // The writer gives the angle in degrees: the approach follows the archive's leading byte,
        // four flags and two lengths.
        float approach = 0.0f;
        // Offset 13 is not a multiple of four, so the bytes are copied into a float instead of
        // being read through a cast pointer.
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
    // The offset comes to 1 + 4 + 40 + 4 = 49. Finding the low byte of pack_block's single motion
    // there confirms it before the patch; a value added ahead of the list would most likely fail
    // here instead of letting the patch damage another field.
    ASSERT_EQ(b[count_at], 1u);
    b[count_at] = 0xFF;
    // With both bytes at 0xFF the count reads 65535, far more names than this small record can
    // hold.
    b[count_at + 1] = 0xFF;
    test_support::log_recorder log;
    monster_class_params back;
    ref_ptr<archive_stream> r = test_support::archive_reader(b);
    param_reader reader(r, "DARK");
    load_monster_block(back, reader);
    // The reader stops at the first key it can't read and keeps that key's name. The keys behind
    // it are not applied: the source held "loc_forward", yet the locator stays empty.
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
    // Larger than the avoid time of 1500, so the loader, which raises a cooldown shorter than the
    // avoid time, gives it back as written.
    src.avoid_cooldown = 3000;
    src.avoid_time = 1500;
    src.default_orbit_radius = 6.0f;
    src.fear_dhealth = 30.0f;
    src.leader_can_be_attacker = 0.3f;
    const bytes b =
        test_support::archive_bytes(flags, [&](archive_stream& w) { save_watchman_block(src, w); });
    // Again a fixed offset that fits the unkeyed layout; with flag_keyed the first value need not
    // start right behind the leading byte.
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
    // The cooldown that comes back is the largest of the three numbers: 1000, 1500 and 500 give
    // 1500, while 1000, 500 and 2000 give 2000. The avoid time itself comes back unchanged, and
    // three zeros stay zero.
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
    // The howl wins over everything, even with neither fall in the graph. Next comes the run's
    // fall, for a speed above the run speed, unless the killer's squared distance is 65 or less,
    // about 8.06 away. Then comes the walk's fall, for a speed above the walk speed. If the graph
    // lacks the fall that fits, the choice moves on, and null means no special state.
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
        // The run speed is 4 and the walk speed 1.5 in all rows. Both comparisons are strict:
        // exactly 4.0 falls as a walker and exactly 1.5 gets no special fall.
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

// Counts calls and ignores which monster sent them, so the same type can join the role list and
// the pathfind list.
struct counting_listener final : monster::listener {
    int heard = 0;
    void on_monster_event(monster&) override { ++heard; }
};

TEST(monster_entity, thePassiveModeRefusesAbove2AndTheListenersAreListedOnce) {
    test_dark m;
    // Modes 0 to 2 are accepted. 3 returns false and leaves the earlier mode in place, so a caller
    // may ignore the refusal without losing its state.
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
    // The lists are separate: a role change reaches a but not b, and the pathfind news reaches b.
    // The second add returns false, and one role change then counts once, which shows there is no
    // double entry.
    EXPECT_TRUE(m.add_listener(monster::role_list, &a));
    EXPECT_FALSE(m.add_listener(monster::role_list, &a)) << "activated again, still listed once";
    EXPECT_TRUE(m.add_listener(monster::pathfind_list, &b));
    m.ai_attack_role_changed(3);
    EXPECT_EQ(a.heard, 1);
    EXPECT_EQ(b.heard, 0);
    m.notify_pathfind_listeners();
    EXPECT_EQ(b.heard, 1);
    // The result tells whether the listener was on the list, so a second removal returns false and
    // does no harm.
    EXPECT_TRUE(m.remove_listener(monster::role_list, &a));
    EXPECT_FALSE(m.remove_listener(monster::role_list, &a));
    m.ai_attack_role_changed(2);
    EXPECT_EQ(a.heard, 1) << "a removed trigger hears nothing more";
}

TEST(monster_entity, aHitIsCutByItsMonsterFactorUnlessForced) {
    // The factor is a 16-bit fraction in which 65535 means the whole power. 32768 gives 10 * 32768
    // / 65535, about 5.00008, which is why the check below allows 1e-3. hit_flag_damage_gate skips
    // the scaling, so the same factor leaves 10.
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

// Owns its skeleton instance and deletes it, so each model needs an instance of its own. The
// pointer from get_skeleton is good while the model lives.
struct posed_model : render_model {
    skeleton_instance* s = nullptr;
    ~posed_model() override { delete s; }
    skeleton_instance* get_skeleton() const override { return s; }
};

TEST(monster_entity, onlyThePlayersHitOnAListedBoneInAListedMotionTakesTheVulnerabilityFactor) {
    igame_level level;
    // The global points at a local level, through which the test names the player, so it is set to
    // null again before the test ends.
    g_level = &level;
    test_dark player, other;
    level.player = player.get_self_ref();
    ref_ptr<skeleton> k(new skeleton);
    k->add_bone(str_shared("root"), bone_none, matrix::identity());
    k->add_bone(str_shared("head"), 0, matrix::identity());
    k->add_bone(str_shared("leg"), 0, matrix::identity());
    // A hit carries a bone's index while the class lists bone names, so the indices are looked up
    // here. The leg exists in the skeleton but is not on the class's list.
    const uint16_t head = k->find_bone(str_shared("head")), leg = k->find_bone(str_shared("leg"));
    // The first row meets all the conditions and gets the factor of 4. Each later row breaks a
    // single one: the initiator, the health, the class's motion list, the bone or the running
    // motion. A factor of 1 leaves the damage as it was.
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
        // Declared before the monster that points at it. Locals are destroyed in reverse order, so
        // the block outlives the monster.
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
        // The motion is recognised by the name of the running script, so the slot is reset with
        // that name and task_script must point at this slot. Without a name the pointer is left
        // alone and no motion script runs.
        if (c.playing) {
            m.script_slots[base_npc::motion_script_slot].reset(ai_script::own_id, c.playing);
            m.task_script = &m.script_slots[base_npc::motion_script_slot];
        }
        hit_desc h;
        h.initiator = (c.by_player ? player : other).get_self_ref();
        EXPECT_FLOAT_EQ(m.bone_damage_factor(h, c.bone), c.factor) << c.what;
        // This points into the monster's own script slots, so it is dropped before the monster is
        // destroyed.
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
    // 0xFFFF as the parameter index means the class has no such parameter, and 0 is the first
    // entry of anim_params. Of these events only "idle2walk" draws from the sequence, whether or
    // not there is a parameter to write.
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
            // Seeding for each row makes the draw predictable. It also lets the rows that must not
            // draw compare the final state with the seed itself.
            engine_random_seed(seed);
            c.mode_param = r.param;
            // The written values are 0 or 1, so -1 shows that the parameter was left alone.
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
            // The mode and the parameter are opposites: a bit of 1 clears idle_mode and writes 1,
            // a bit of 0 sets idle_mode and writes 0. The draw happens even if there is no
            // parameter to receive it.
            EXPECT_EQ(c.idle_mode, !bit) << seed;
            EXPECT_FLOAT_EQ(c.anim_params[0].as_fp32(), r.param == 0xFFFF ? -1.0f : (bit ? 1.0f : 0.0f))
                << "without the parameter nothing is written";
        }
}

// A dark with a posed skeleton (its throw locator 1.5 m up and 0.5 m ahead of the root) and
// the explosives it carries, on an offline game's server, whose throw records run when due.
struct throw_rig {
    // Time stands still unless a test moves it, so which records are due doesn't depend on how
    // fast the test runs.
    struct clock_at final : net_session::clock {
        uint32_t now = 500000;
        uint32_t now_ms() override { return now; }
    };
    // Declared first and therefore destroyed last, after the manager, the level and the skeleton.
    // The optional lets the constructor's body choose when the scope opens.
    std::optional<game_test::factory_scope> factory;
    server_entity_manager manager;
    igame_level level;
    clock_at clock;
    ref_ptr<skeleton> k{new skeleton};
    monster* dark = nullptr;
    std::vector<dynamite*> sticks;

    throw_rig() {
        factory.emplace();
        // Entities are made by class id, so the families must be registered before the first
        // spawn. The globals and the session's clock are also in place by then.
        register_class_families();
        g_entity_manager = &manager;
        g_level = &level;
        g_net_session.set_clock(&clock);
        g_net_session.open(nullptr);
        g_net_session.level_running();
        k->add_bone(str_shared("root"), bone_none, matrix::identity());
        matrix ahead = matrix::identity();
        ahead.m[3][1] = 1.5f;
        ahead.m[3][2] = 0.5f;
        k->add_locator(str_shared("loc_forward"), 0, ahead);
        dark = uobject_cast<monster>(spawn("DARK", 20));
        dark->name = str_shared("rig_dark");
        // Row 3 of a matrix holds its translation. The body at (2, 0, 3) and the locator's offset
        // (0, 1.5, 0.5) put the start of a throw at 2.00 1.50 3.50, the figures the tests below
        // expect.
        dark->world.m[3][0] = 2.0f;
        dark->world.m[3][2] = 3.0f;
        posed_model* model = new posed_model;
        model->s = new skeleton_instance(k.get());
        dark->model = ref_ptr<render_model>(model);
    }
    // Pending events go first, so none is left to run for this manager. The session lets go of the
    // clock, a member of this rig, and the entities are destroyed while the global level and
    // manager are still set. Clearing those globals earlier would pull them away from entities
    // being torn down.
    ~throw_rig() {
        g_net_session.events.clear(&manager);
        g_net_session.reset(0);
        g_net_session.set_clock(nullptr);
        manager.destroy_all();
        manager.process_destroy_queue();
        g_level = nullptr;
        g_entity_manager = nullptr;
    }
    // Uses EXPECT because gtest's ASSERT macros can't be used in a function that returns a value.
    // The caller picks the ids, which must not repeat within a rig: 20 and 21 are darks, 30 and 31
    // are sticks.
    uobject* spawn(const char* clsid, uint16_t id) {
        uobject* o = create_entity(make_clsid(clsid));
        EXPECT_TRUE(o && manager.register_entity(o, id) && manager.claim_low_id(id)) << clsid;
        return o;
    }
    // A stick carried on the body (bone_none) or hung on one of its bones.
    dynamite* carry(uint16_t id, uint16_t bone) {
        dynamite* d = uobject_cast<dynamite>(spawn("WEAPON_DYNAMITE", id));
        // The name follows the id, and the refusal line for stick 31 expects "stick_b". Any id
        // other than 30 gets that name, so a third stick would share it.
        d->name = str_shared(id == 30 ? "stick_a" : "stick_b");
        d->attach_to(dark, bone, matrix_43T::identity(), false, false, false);
        sticks.push_back(d);
        return d;
    }
    // A throw is carried out by a queued record, so this must run between throw_object and the
    // checks on its line and thrower.
    void run_due() {
        clock.now += 100;
        g_net_session.run_due_events();
    }
};

// The line begins so, "%" standing for the frame number.
bool said(const std::string& line, const std::string& pattern) {
    // Without a "%" the pattern need only open the line. With one, the whole line must match and
    // at least one digit must stand in its place: "[%] a" fits "[12] a", but not "[] a" or "[12]
    // ab".
    const size_t at = pattern.find('%');
    if (at == std::string::npos) return line.rfind(pattern, 0) == 0;
    if (line.compare(0, at, pattern, 0, at) != 0) return false;
    size_t i = at;
    while (i < line.size() && line[i] >= '0' && line[i] <= '9')
        ++i;
    // The index can reach the line's length but not pass it, which std::string::compare accepts as
    // a start position, so a line that ends in digits doesn't throw.
    return i > at && line.compare(i, std::string::npos, pattern, at + 1, std::string::npos) == 0;
}

TEST(monster_entity, theLastCarriedExplosiveIsThrownFromTheLocatorAndEveryRefusalSaysWhy) {
    // The stick carried last on the body is chosen, and one hung on a bone is passed over, so the
    // second row throws 30. If the chosen stick is already flying, the throw is refused; it does
    // not fall back to the other one.
    struct row {
        const char* what;
        uint16_t second_bone; // where the second stick hangs: 0xFFFF carried, 0xFFFE none
        bool second_flying;
        const char* locator;
        bool thrown;
        const char* line; // the throw's line: the stick and where it starts, or the refusal
    } rows[] = {
        {"the last of two", 0xFFFF, false, "loc_forward", true,
         "* [dynamite] 31 thrown by rig_dark at 2.00 1.50 3.50"},
        {"one on a bone is held, not carried", 0, false, "loc_forward", true,
         "* [dynamite] 30 thrown by rig_dark at 2.00 1.50 3.50"},
        {"the last already flying", 0xFFFF, true, "loc_forward", false,
         "!G [%] [rig_dark]->[stick_b] can not be thrown!"},
        {"no locator", 0xFFFF, false, "loc_none", false,
         "!G [%] can not find locator [loc_none] in [rig_dark]!"},
    };
    for (const row& c : rows) {
        test_support::log_recorder log;
        throw_rig r;
        r.carry(30, 0xFFFF);
        dynamite* second = r.carry(31, c.second_bone);
        second->missile.flying = c.second_flying ? 1 : 0;
        EXPECT_EQ(r.dark->throw_object(1, str_shared(c.locator), 2500, 7.0f), c.thrown) << c.what;
        r.run_due();
        bool found = false;
        for (const std::string& l : log.lines())
            if (said(l, c.line)) found = true;
        EXPECT_TRUE(found) << c.what << ": no line \"" << c.line << "\"";
        if (c.thrown) {
            // Follows the same choice as the throw: the second stick if it is carried on the body,
            // otherwise the first.
            dynamite* thrown = c.second_bone == 0xFFFF ? second : r.sticks[0];
            EXPECT_EQ(thrown->missile.thrower.get<uobject>(), static_cast<uobject*>(r.dark)) << c.what;
            EXPECT_TRUE(thrown->launched) << c.what << ": the fifth flag marks the monster's throw";
        }
    }
    // Nothing carried, or no skeleton: nothing thrown, nothing said.
    test_support::log_recorder log;
    throw_rig bare;
    EXPECT_FALSE(bare.dark->throw_object(1, str_shared("loc_forward"), 2500, 7.0f));
    bare.carry(30, 0xFFFF);
    // Without a model there is no skeleton to search, and the refusal is silent. A skeleton that
    // merely lacks the locator does get a line, as the table above shows.
    bare.dark->model = ref_ptr<render_model>();
    EXPECT_FALSE(bare.dark->throw_object(1, str_shared("loc_forward"), 2500, 7.0f));
    for (const std::string& l : log.lines())
        EXPECT_TRUE(l.find("can not") == std::string::npos && l.find(" thrown by ") == std::string::npos)
            << l;
}

TEST(monster_entity, theThrowOriginAimsFromTheLocatorAtTheEnemyOnlyWhenTheClassForcesIt) {
    // The locator is used if the class forces it, the brain has an enemy and the skeleton has the
    // locator. Each of the last three rows takes one of these away and gets the NPC's own answer.
    struct row {
        const char* what;
        bool enemy, force;
        const char* locator;
        bool from_locator;
    } rows[] = {
        {"forced, with an enemy", true, true, "loc_forward", true},
        {"no enemy", false, true, "loc_forward", false},
        {"not forced", true, false, "loc_forward", false},
        {"no locator", true, true, "loc_none", false},
    };
    for (const row& c : rows) {
        test_support::log_recorder log;
        throw_rig r;
        monster_class_params block;
        block.throw_weapon_force_dir = c.force;
        block.throw_weapon_locator = str_shared(c.locator);
        block.throw_weapon_height = 1.0f;
        r.dark->monster_block = &block;
        uobject* target = r.spawn("DARK", 21);
        monster_brain_unit* mb = r.dark->monster_brain();
        ASSERT_NE(mb, nullptr);
        if (c.enemy) mb->enemy = target->get_self_ref();
        // Raised by the throw height of 1, the target becomes (2, 1.5, 7.5). From the locator at
        // (2, 1.5, 3.5) that is (0, 0, 4), so the direction is (0, 0, 1). Without the height,
        // dir.y would be about -0.24.
        mb->enemy_pos = {2.0f, 0.5f, 7.5f}; // 4 m ahead of the locator, 1 m below it before the height
        vec3f at{9, 9, 9}, dir{9, 9, 9};
        r.dark->throw_origin(at, dir);
        if (c.from_locator) {
            EXPECT_NEAR(at.x, 2.0f, 1e-4f);
            EXPECT_NEAR(at.y, 1.5f, 1e-4f);
            EXPECT_NEAR(at.z, 3.5f, 1e-4f);
            EXPECT_NEAR(dir.x, 0.0f, 1e-4f) << c.what;
            EXPECT_NEAR(dir.y, 0.0f, 1e-4f) << c.what << ": the height lifts the aim to the locator's";
            EXPECT_NEAR(dir.z, 1.0f, 1e-4f) << c.what;
        } else {
            // The origin counts as the locator's if both height and depth agree with it, so a
            // match in just one of them is allowed here.
            EXPECT_FALSE(std::fabs(at.y - 1.5f) < 1e-4f && std::fabs(at.z - 3.5f) < 1e-4f)
                << c.what << ": the NPC's own answer, not the locator";
        }
        bool warned = false;
        for (const std::string& l : log.lines())
            if (said(l, "!G [%] cannot find locator [loc_none] in [rig_dark]!")) warned = true;
        // The missing locator is reported in this case alone. The wording is "cannot find", while
        // throw_object writes "can not find", so a search of the log needs both forms.
        EXPECT_EQ(warned, std::strcmp(c.locator, "loc_none") == 0) << c.what;
        // The block is declared after the rig and so dies before it. The dark must stop pointing
        // at it before the rig's destructor takes the dark apart.
        r.dark->monster_block = nullptr;
    }
}

} // namespace

// ---- the wall crawler ------------------------------------------------------------------------------

TEST_P(monster_block_record, theWallCrawlersKeysRoundTripWithHerSixActionSections) {
    const uint8_t flags =
        uint8_t(archive_stream::flag_unsized | (GetParam() ? archive_stream::flag_keyed : 0));
    nosalis_female_class_params src;
    src.attack_hit_type = 60;
    src.attack_range = 12.0f;
    src.attack_fov = 0.5f;
    // The values depend on the index, so sections read in the wrong order would show. The negative
    // minimum counts, down to -5 in the last section, check that the sign survives the archive.
    for (uint32_t i = 0; i < nosalis_female_class_params::action_count; ++i) {
        src.actions[i].dist_max = float(i + 1) * 5.0f;
        src.actions[i].cooldown_min = 1000u * i;
        src.actions[i].count_min = -int32_t(i);
        src.actions[i].count_max = int32_t(i) + 4;
    }
    src.escape_probability = 0.25f;
    src.ultrasound_particle_name = str_shared("monsters\\ultrasound");
    src.slow_speed_falloff = 900;
    const bytes b =
        test_support::archive_bytes(flags, [&](archive_stream& w) { io_nosalis_female_keys(w, src); });
    nosalis_female_class_params back;
    ref_ptr<archive_stream> r = test_support::archive_reader(b);
    param_reader reader(r, "NOSALIS_FEMALE");
    // The same function takes the writer above and the reader here, so one key list sets the order
    // for both directions. A key added there changes the record's layout for both at once.
    io_nosalis_female_keys(reader, back);
    ASSERT_TRUE(reader.ok()) << reader.stopped_at();
    EXPECT_EQ(r->bytes_left(0), 0u);
    EXPECT_EQ(back.attack_hit_type, 60);
    EXPECT_FLOAT_EQ(back.attack_fov, 0.5f);
    for (uint32_t i = 0; i < nosalis_female_class_params::action_count; ++i) {
        EXPECT_FLOAT_EQ(back.actions[i].dist_max, float(i + 1) * 5.0f) << nosalis_action_names[i];
        EXPECT_EQ(back.actions[i].cooldown_min, 1000u * i);
        EXPECT_EQ(back.actions[i].count_min, -int32_t(i));
        EXPECT_EQ(back.actions[i].count_max, int32_t(i) + 4);
    }
    EXPECT_FLOAT_EQ(back.escape_probability, 0.25f);
    EXPECT_EQ(back.ultrasound_particle_name, src.ultrasound_particle_name);
    EXPECT_EQ(back.slow_speed_falloff, 900u);
}

struct test_crawler final : nosalis_female {
    void write_net_state(archive_stream&, const vec3f&) override {}
    bool read_net_state(archive_stream&, const vec3f&, uint32_t) override { return true; }
    uint32_t class_update_mask(uint32_t) override { return 0; }
};

TEST(nosalis_female_entity, herOwnUltrasoundDoesNothingAndTheDropHitDealsNoDamage) {
    nosalis_female_class_params block;
    block.attack_hit_type = 60;
    // A hit of the class's own attack type, 60 here, is ignored. Type 101 is the drop hit, and the
    // masks 0xFF and 0x7F differ in the top bit, which allows the drop. Type 3 is an ordinary hit
    // and goes on to the monster's own handling.
    struct row {
        uint8_t type;
        uint8_t actions;
        bool reaches_monster_hit; // the monster's hit scales the power by the factor
        uint32_t drops;
    } rows[] = {
        {60, 0xFF, false, 0},
        {101, 0xFF, false, 0}, // drops allowed, but a brain with no body has nothing to drop
        {101, 0x7F, false, 0},
        {3, 0xFF, true, 0},
    };
    for (const row& c : rows) {
        test_crawler m;
        m.post_construct();
        m.female_block = &block;
        m.action_state.mask = c.actions;
        hit_desc h;
        h.type = c.type;
        h.power = 10.0f;
        // A factor of 0 makes the monster's handling visible: it scales the power from 10 to 0,
        // while a hit that ends earlier leaves it at 10.
        h.monster_factor = 0;
        m.hit(h);
        EXPECT_EQ(h.power == 0.0f, c.reaches_monster_hit) << int(c.type);
        EXPECT_EQ(m.drops, c.drops);
    }
}

TEST(nosalis_female_entity, damageMakesHerEscapeByTheProbabilityElseCritOnHerWallOnceCooled) {
    nosalis_female_class_params block;
    block.escape_cooldown = 5000;
    monster_class_params monster;
    monster.crit_cooldown = 3000;
    // She escapes if the draw lies below the probability, so 0.999 passes against 1, but 0.5 fails
    // against 0.5. Otherwise a crit follows in states 2 and 3, the two walls; state 1, the ground,
    // and state 4, the ceiling, give nothing. Passing the draw in keeps chance out of the test.
    struct row {
        float escape, draw;
        uint8_t state;
        uint8_t reaction;
    } rows[] = {
        {1.0f, 0.999f, 2, nosalis_female::damage_escape}, // 1 always escapes
        {0.0f, 0.0f, 2, nosalis_female::damage_crit},     // 0 never does
        {0.5f, 0.5f, 3, nosalis_female::damage_crit},     // the draw must lie below
        {0.0f, 0.0f, 1, nosalis_female::damage_nothing},  // no crit off her wall
        {0.0f, 0.0f, 4, nosalis_female::damage_nothing},
    };
    for (const row& c : rows) {
        test_crawler m;
        m.post_construct();
        ASSERT_NE(m.female_brain(), nullptr);
        m.female_block = &block;
        m.monster_block = &monster;
        block.escape_probability = c.escape;
        nosalis_female_brain_unit& b = *m.female_brain();
        // As her configuration binds it.
        b.attach(&m);
        b.state = c.state;
        condition_set::raise(b.preconds, ai_precond_ids::precond_heavy_damage);
        condition_set::raise(b.preconds, ai_precond_ids::precond_light_damage);
        // Taken before the reaction and compared exactly with the times it sets, so the test
        // relies on the AI clock standing still in between.
        const uint32_t now = m.ai_clock_ms();
        EXPECT_EQ(m.react_to_damage(c.draw), c.reaction) << c.escape << " " << c.draw << " " << int(c.state);
        const bool escaped = c.reaction == nosalis_female::damage_escape;
        // An escape puts all her actions on the same cooldown, 5000 ms from now. Any other
        // reaction leaves their due times at 0.
        for (uint32_t d : m.action_state.due)
            EXPECT_EQ(d, escaped ? now + 5000u : 0u);
        if (c.reaction != nosalis_female::damage_crit) {
            // The crit's script change carries the conditions over by the brain's own rule.
            EXPECT_EQ(condition_set::test(b.preconds, ai_precond_ids::precond_heavy_damage), !escaped);
            // An escape uses up both damage conditions, while doing nothing leaves them raised for
            // a later decision.
            EXPECT_EQ(condition_set::test(b.preconds, ai_precond_ids::precond_light_damage), !escaped);
            EXPECT_EQ(m.crit_cooldown, 0u);
            continue;
        }
        // Holds the time at which the next crit is allowed, not a length. The second call comes
        // before it and gets nothing, and the draw still doesn't reach the escape probability, so
        // no escape hides the result.
        EXPECT_EQ(m.crit_cooldown, now + 3000u);
        EXPECT_EQ(m.react_to_damage(c.draw), nosalis_female::damage_nothing) << "the crit is cooling";
    }
}

TEST(nosalis_female_entity, theSurfaceEventsPutHerOnTheirSurfaces) {
    // An event name that isn't known, such as "wall", changes nothing: the state stays at the 0 it
    // has after construction.
    struct row {
        const char* event;
        uint8_t state;
    } rows[] = {{"walls_x", 2}, {"walls_nx", 3}, {"ceil", 4}, {"ground", 1}, {"wall", 0}};
    for (const row& c : rows) {
        test_crawler m;
        m.post_construct();
        ASSERT_NE(m.female_brain(), nullptr);
        m.on_movement_event(str_shared(c.event));
        EXPECT_EQ(m.female_brain()->state, c.state) << c.event;
    }
}

TEST(nosalis_female_entity, herActionCommandTurnsFarSideAnglesAndGivesHerScriptTaskTheActionScript) {
    constexpr float pi = 3.14159265f;
    struct angle_row {
        uint8_t action;
        float in, out;
    } angles[] = {{1, 2.0f, -pi}, {1, 1.0f, 1.0f}, {3, 1.6f, -pi},    {2, -2.0f, pi},   {2, 2.0f, 2.0f},
                  {4, -1.6f, pi}, {5, 2.0f, 2.0f}, {5, -2.0f, -2.0f}, {1, -2.0f, -2.0f}};
    // Actions 1 and 3 turn a large positive angle into -pi: 2.0 and 1.6 change, 1.0 stays. Actions
    // 2 and 4 mirror this, turning -2.0 and -1.6 into pi. An angle on the other side passes
    // unchanged, and action 5 keeps both signs.
    for (const angle_row& c : angles)
        EXPECT_FLOAT_EQ(nosalis_female::action_angle(c.action, c.in), c.out) << int(c.action) << " " << c.in;

    // Actions run from 1 to 5. Those just outside, 0 and 6, are refused, and the brain's script
    // task is left without a script.
    struct row {
        uint8_t action;
        bool runs;
    } rows[] = {{0, false}, {6, false}, {1, true}, {4, true}, {5, true}};
    for (const row& c : rows) {
        test_crawler m;
        m.post_construct();
        ASSERT_NE(m.female_brain(), nullptr);
        m.female_brain()->attach(&m);
        // Through the scripts' NPC interface, as the action block calls it.
        vs_npc_target& as_npc = m;
        as_npc.vs_action(c.action, 0.5f, delegate());
        EXPECT_EQ(m.female_brain()->script_task.script() != nullptr, c.runs) << int(c.action);
        const ai_script* s = m.female_brain()->script_task.script();
        if (!c.runs) {
            EXPECT_EQ(s, nullptr) << int(c.action);
            continue;
        }
        // The script is the crawler's own member, so the task points into her, and a later action
        // would reuse the same object. Its four parts are checked in order: the callback comes
        // after the action is set, and the endless wait stands last.
        ASSERT_EQ(s, &m.action_script);
        ASSERT_EQ(s->parts.size(), 4u);
        const uint8_t ids[] = {ai_part_ids::part_stop_moving, ai_part_ids::part_set_action,
                               ai_part_ids::part_call_callback, ai_part_ids::part_wait_indefinite};
        for (uint32_t i = 0; i < 4; ++i)
            EXPECT_EQ(s->parts[i].part, ids[i]) << int(c.action) << " part " << i;
        // The action travels as a name in the second part's first value. string() gives a pointer,
        // so it is checked for null before the text is compared with the entry for this action
        // number.
        const str_shared* name = s->parts[1].data[0].string();
        ASSERT_NE(name, nullptr);
        EXPECT_STREQ(name->c_str(), nosalis_female::action_names[c.action]);
    }
}

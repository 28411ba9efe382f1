// A brain's reaction to a hit: whose hits count, which overpower it, the crits they end or
// extend, the headshot motions by direction and the kills that blow a body apart; how it keeps its
// path after an enemy or a target that moves; which way it faces while it walks, and the melee
// attack's start it measures from; and the cover it holds.
#include <gtest/gtest.h>

#include <cmath>
#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "ai/brain/ai_brain_unit.h"
#include "ai/groups/ai_group.h"
#include "ai/groups/ai_groups.h"
#include "ai/groups/brain_group.h"
#include "ai/brain/memory_manager.h"
#include "ai/covers/cover_table.h"
#include "ai/motors/ai_motor.h"
#include "ai/navigation/ai_npc.h"
#include "ai/scripts/ai_ids.h"
#include "ai/scripts/npc_combat_params.h"
#include "ai/tasks/human/human_brain_unit.h"
#include "core/crc/crc32.h"
#include "core/refs/ref_counted.h"
#include "core/refs/weak_link.h"

namespace {

namespace P = ai_precond_ids;

// Stands for anything a reference can name here: the NPC's body, an attacker, a killer or a
// target. With neither flag set it is a stranger, neither friend nor enemy, whose hits still
// count.
struct h_thing : ref_object {
    vec3f at{0.0f, 0.0f, 0.0f};
    bool buddy = false, hostile = false;
};

// The reference does not own the thing. After a delete the link remains but is no longer alive,
// which the tests of a vanished target and of a dead cover owner use.
weak_ref ref_of(h_thing& t) {
    weak_ref r;
    r.set_object(&t);
    return r;
}

struct h_clock final : ai_group_world {
    uint32_t* now = nullptr;
    uint32_t now_ms() const override { return *now; }
};

// A character at the origin; radius entry i is (i + 1) m, the distance factor 2 (0 radius: no
// character at all).
struct h_npc final : ai_npc, memory_world {
    // Null until a test points it at its own clock. ai_clock_ms() reads through it without a
    // check, so it has to be set before a brain works with this NPC.
    uint32_t* now = nullptr;
    h_thing self;
    bool character = true;
    uint8_t ai_cover_shape() const override { return 0; }
    bool ai_cover_test(const cover_record&, bool) const override { return true; }
    bool ai_direct_path(const map_position&) const override { return false; }
    bool ai_reachable(const map_position&, const map_position&) const override { return false; }
    weak_ref ai_self() const override { return ref_of(const_cast<h_thing&>(self)); }
    vec3f ai_npc_position() const override { return self.at; }
    vec3f ai_facing() const override { return {0.0f, 0.0f, 1.0f}; }
    uint32_t ai_clock_ms() const override { return *now; }
    const memory_world* ai_memory_world() const override { return this; }
    // False means there is no character to measure and leaves both outputs as they were. Entry 8
    // gives 9 m, which with the factor of 2 becomes the 18 m limit in the shotgun rows.
    bool ai_overpower_radius(uint32_t index, float& radius, float& factor) const override {
        if (!character) return false;
        radius = float(index + 1);
        factor = 2.0f;
        return true;
    }
    // A magazine size of 0 stands for a weapon without one and answers false. An empty magazine
    // still answers true, with 0 rounds.
    bool ai_magazine(uint32_t& r, uint32_t& s) const override {
        if (!magazine) return false;
        r = rounds;
        s = magazine;
        return true;
    }
    void ai_enemy_event(uint8_t kind, const weak_ref&) override { events.push_back(kind); }
    // Its skeleton's bone b has body-part kind b; its graph has the die-hard states named here.
    bool upper_state = false, lower_state = false;
    uint16_t ai_bone_kind(uint16_t bone) const override { return bone < 16 ? bone : uint16_t(0xFFFF); }
    bool ai_can_play_state(const char* name) const override {
        const std::string n(name);
        return (n == "die_hard_upper_body" && upper_state) || (n == "die_hard_lower_body" && lower_state);
    }
    uint32_t hit_state = 0;
    bool has_preset = false;
    damage_reaction preset;
    uint32_t ai_hit_state() const override { return hit_state; }
    bool presets = false;
    bool ai_uses_delta_presets() const override { return presets; }
    // Answers for the state the NPC is in now and for no other, and only once a test has switched
    // the preset on.
    bool ai_damage_reaction(uint32_t state, damage_reaction& out) const override {
        if (!has_preset || state != hit_state) return false;
        out = preset;
        return true;
    }
    uint32_t rounds = 0, magazine = 0;
    std::vector<uint8_t> events;
    // Life is the object's existence here: whatever has not been deleted is alive.
    bool object_alive(const weak_ref& o) const override { return o.is_alive(); }
    vec3f object_position(const weak_ref& o) const override {
        const h_thing* t = o.get<h_thing>();
        return t ? t->at : vec3f{0.0f, 0.0f, 0.0f};
    }
    bool is_friend(const ai_npc&, const weak_ref& o) const override {
        const h_thing* t = o.get<h_thing>();
        return t && t->buddy;
    }
    bool is_enemy(const ai_npc&, const weak_ref& o) const override {
        const h_thing* t = o.get<h_thing>();
        return t && t->hostile;
    }
    // Its sound scheme player takes any call but those it is told it lacks.
    std::vector<std::string> said;
    std::string lacks;
    bool scripted = false, dying = false;
    bool ai_scripted() const override { return scripted; }
    bool ai_npc_dying() const override { return dying; }
    // Refuses, and logs nothing, when the brain names no set or the set lacks the event. The
    // refusal lets the caller try another call, as a quiet death does.
    bool ai_scheme_play(const str_shared& scheme, const char* event, float) override {
        if (scheme.empty() || lacks == event) return false;
        said.push_back(event);
        return true;
    }
    // One other character's brain, its owner updating it under its own lock word.
    h_thing* other = nullptr;
    base_brain_unit* other_brain = nullptr;
    // Lock words for this NPC and the other character. They are mutable because a const query
    // hands out pointers to them; a test reads both after a death to see that they are back at 0.
    mutable std::atomic<uint32_t> own_word{0}, other_word{0};
    base_brain_unit* ai_brain_of(const weak_ref& o) const override {
        return other && o.get<h_thing>() == other ? other_brain : nullptr;
    }
    std::atomic<uint32_t>* ai_owner_lock_of(const weak_ref& o) const override {
        if (o.get<h_thing>() == &self) return &own_word;
        return other && o.get<h_thing>() == other ? &other_word : nullptr;
    }
    uint32_t mental_left = 0;
    void ai_leave_level_mental() override { ++mental_left; }
    // Whether this character is the level's player, and the heavy hits its body was told of.
    bool level_player = false;
    uint32_t heavy_notices = 0;
    bool ai_is_player(const weak_ref& o) const override { return level_player && o.get<h_thing>() == &self; }
    void ai_heavy_damage_taken() override { ++heavy_notices; }
};

// Bit id sits in word id / 32 at place id % 32; id 37, for example, is bit 5 of word 1.
bool holds(const uint32_t* set, uint32_t id) {
    return (set[id >> 5] >> (id & 31)) & 1u;
}

struct hits_fixture : ::testing::Test {
    // Large enough for the cases to set times several seconds back without the unsigned value
    // wrapping below zero.
    uint32_t now = 100000;
    h_clock clock;
    ai_groups registry;
    h_npc npc;
    human_brain_unit brain;
    h_thing foe;
    void SetUp() override {
        clock.now = &now;
        registry.set_world(&clock);
        npc.now = &now;
        brain.attach(&npc);
        brain.group_name = str_shared("squad");
        ASSERT_TRUE(brain.join_group(registry));
        // Ten metres along +z, the way the NPC faces.
        foe.at = {0.0f, 0.0f, 10.0f};
    }
    void TearDown() override {
        // The memory is detached before the brain leaves the squad, while the world and the
        // registry still exist. The test with a second brain ends that one in the same order.
        brain.memory.detach();
        brain.leave_group();
    }
    // The default weapon does not overpower even at 0.5 m, so with it the power alone decides
    // between light and heavy. The position is the attacker's at this moment; moving it later does
    // not change a hit already built.
    ai_brain_unit::hit_info hit_by(h_thing& who, float power, const char* weapon = "WEAPON_AK74") {
        ai_brain_unit::hit_info h;
        h.power = power;
        h.attacker = ref_of(who);
        h.attacker_position = who.at;
        h.attacker_known = true;
        h.weapon_class = make_clsid(weapon);
        h.direction = {0.0f, 0.0f, -1.0f};
        return h;
    }
};

TEST_F(hits_fixture, ownAndFriendlyHitsChangeNothingAnOthersCount) {
    h_thing buddy;
    buddy.buddy = true;
    // Whose hit it is comes before its weapon and power: the NPC's own dynamite and a friend's
    // shot, both at 50, are not counted and raise nothing. The foe has neither flag set and is
    // counted; its one heavy hit raises the light condition as well as the heavy one.
    brain.on_brain_hit(hit_by(npc.self, 50.0f, "WEAPON_DYNAMITE"));
    brain.on_brain_hit(hit_by(buddy, 50.0f));
    EXPECT_EQ(brain.hit_count, 0u);
    EXPECT_FALSE(holds(brain.preconds, P::precond_light_damage));
    EXPECT_TRUE(brain.on_brain_hit(hit_by(foe, 50.0f))) << "a stranger's hit is heavy";
    EXPECT_EQ(brain.hit_count, 1u);
    EXPECT_TRUE(holds(brain.preconds, P::precond_light_damage));
    EXPECT_TRUE(holds(brain.preconds, P::precond_heavy_damage));
}

// Only the level's player's body hears of a heavy hit; a light one tells nobody.
TEST_F(hits_fixture, onlyTheLevelPlayerIsToldOfAHeavyHit) {
    struct row {
        bool player;
        float power;
        uint32_t notices;
    } rows[] = {{true, 50.0f, 1}, {true, 5.0f, 0}, {false, 50.0f, 0}};
    for (const row& r : rows) {
        npc.level_player = r.player;
        npc.heavy_notices = 0;
        // Forgetting the last hit and moving a minute on removes the minimum intervals between
        // reactions and the sum of earlier damage, so each row stands alone.
        brain.heavy_damage_time = 0;
        brain.last_hit = hit_memory{};
        now += 60000;
        // The 20 merely separates the rows' 50 from their 5; it does not claim to be the brain's
        // own limit.
        EXPECT_EQ(brain.on_brain_hit(hit_by(foe, r.power)), r.power > 20.0f) << r.player << " " << r.power;
        EXPECT_EQ(npc.heavy_notices, r.notices) << r.player << " " << r.power;
    }
}

// A script's slow-down reaches the flinch task, which eases the speed to the target over the
// interval; the base brain, with no flinch task, takes it and does nothing.
TEST_F(hits_fixture, aScriptsSlowDownEasesTheSpeedThroughTheFlinchTask) {
    // The arguments are the target speed, the time to slow down and the time to speed up again,
    // which is 0 here.
    brain.request_flinch(0.4f, 2500, 0);
    EXPECT_EQ(brain.flinch.slowdown_interval, 2500u);
    EXPECT_FLOAT_EQ(brain.flinch.target_speed, 0.4f);
    now += 1250;
    // Half the interval has passed, so the result is the mean of both speeds: 0.5 x current + 0.5
    // x 0.4, which is the 0.2 added here.
    EXPECT_NEAR(brain.flinch.modify_speed(3.0f), 0.5f * brain.flinch.cur_speed + 0.2f, 1e-5f);
    now += 1250;
    EXPECT_FLOAT_EQ(brain.flinch.modify_speed(3.0f), 3.0f) << "no speed-up phase: back at once";
    base_brain_unit plain;
    EXPECT_EQ(plain.get_flinch_task(), nullptr);
    plain.request_flinch(0.4f, 2500, 0);
}

TEST_F(hits_fixture, overpowerByWeaponAndRange) {
    struct row {
        const char* weapon;
        float distance;
        bool character, overpowers;
    } rows[] = {
        {"WEAPON_GATLING", 500.0f, true, true},     // at any range
        {"WEAPON_NOOB_SHOTGUN", 17.9f, true, true}, // shotgun radius 9 x factor 2
        {"WEAPON_NOOB_SHOTGUN", 18.1f, true, false},
        {"WEAPON_BIGUN", 11.9f, true, true}, // the uboynicheg's 6 x 2
        {"WEAPON_BIGUN", 12.1f, true, false},
        {"WEAPON_DUPLET", 1.9f, true, true}, // its own 1 x 2
        {"WEAPON_DUPLET", 2.1f, true, false},
        {"WEAPON_AK74", 0.5f, true, false},
        {"WEAPON_GATLING", 1.0f, false, false}, // no character, never
    };
    for (const row& r : rows) {
        npc.character = r.character;
        EXPECT_EQ(brain.is_overpowered(make_clsid(r.weapon), vec3f{0.0f, 0.0f, r.distance}), r.overpowers)
            << r.weapon << " at " << r.distance;
    }
    npc.character = false;
    // The radius falls back to a huge value when there is no character. A check by radius alone
    // would then let everything overpower, so the character is asked for separately, as the last
    // row shows.
    EXPECT_EQ(brain.overpower_radius(1), 999.0f);
}

TEST_F(hits_fixture, anOverpoweringKillDiesHardByTheStruckPartWhereTheGraphCan) {
    struct row {
        const char* weapon;
        uint16_t bone;
        bool upper, lower;
        const char* motion; // null: none
    } rows[] = {
        {"WEAPON_GATLING", 2, true, true, "die_hard_upper_body"},
        {"WEAPON_GATLING", 8, true, false, "die_hard_upper_body"},
        {"WEAPON_GATLING", 6, true, true, "die_hard_lower_body"},
        {"WEAPON_GATLING", 3, true, false, nullptr}, // no lower-body state
        {"WEAPON_GATLING", 0, true, true, nullptr},  // a bone of no part
        {"WEAPON_GATLING", 0xFFFF, true, true, nullptr},
        {"WEAPON_AK74", 2, true, true, nullptr}, // does not overpower
    };
    // Bones 2 and 8 count as upper body, 3 and 6 as lower. The answer needs three things at once:
    // a weapon that overpowers at this distance, a bone of a known part and a graph that has the
    // state for that part.
    for (const row& r : rows) {
        npc.upper_state = r.upper;
        npc.lower_state = r.lower;
        // Starts as null and is compared only when a motion was given, so a refused call need not
        // write it.
        const char* out = nullptr;
        const bool given = brain.die_hard_motion(make_clsid(r.weapon), vec3f{0.0f, 0.0f, 3.0f}, r.bone, out);
        EXPECT_EQ(given, r.motion != nullptr) << r.weapon << " bone " << r.bone;
        if (given && r.motion) {
            EXPECT_STREQ(out, r.motion) << r.weapon << " bone " << r.bone;
        }
    }
}

TEST_F(hits_fixture, anOverpoweringHitEndsAnyCritAndALongCritOutlastsAHeavyOne) {
    h_thing near;
    near.at = {0.0f, 0.0f, 1.0f};
    brain.on_anim_event("single_crit_start");
    // crit_time holds the moment the crit ends, not its length.
    ASSERT_EQ(brain.crit_time, now + 3200);
    EXPECT_FALSE(brain.on_brain_hit(hit_by(near, 80.0f, "WEAPON_GATLING"))) << "overpowered, not heavy";
    // The crit is ended on the spot by setting its end to 0. Overpowering replaces the heavy
    // reaction, so the call returns false in spite of a power of 80.
    EXPECT_EQ(brain.crit_time, 0u);
    EXPECT_TRUE(holds(brain.preconds, P::precond_overpower_interrupt));
    EXPECT_TRUE(holds(brain.preconds, P::precond_overpower));
    EXPECT_FALSE(holds(brain.preconds, P::precond_heavy_damage));

    // Conditions stay until something clears them; without this the overpower bits of the first
    // half would still be set in the second.
    std::memset(brain.preconds, 0, sizeof brain.preconds);
    now += 10000;
    brain.on_anim_event("long_crit_start");
    // One second into the long crit the hit arrives, and the full length is counted again from
    // that moment, not added to the old end. The call still returns true, since the hit was heavy,
    // though the condition raised is the crit's.
    now += 1000;
    EXPECT_TRUE(brain.on_brain_hit(hit_by(foe, 80.0f)));
    EXPECT_EQ(brain.crit_time, now + brain.long_crit_duration) << "extended from now";
    EXPECT_TRUE(holds(brain.preconds, P::precond_long_crit));
    EXPECT_FALSE(holds(brain.preconds, P::precond_heavy_damage)) << "the crit is the reaction";
}

// Light and heavy reactions by the hit state: the plain state reacts to any damage (heavy above the
// class record's falloff) once the preset's intervals have passed; another state by the preset's
// thresholds, its flinch value and whether a light reaction may follow a heavy one.
TEST_F(hits_fixture, damageReactionsFollowTheHitStatesPresetAndIntervals) {
    npc_combat_params params;
    params.crit_damage_falloff = 0.1f;
    brain.set_combat_params(&params);
    npc.has_preset = true;
    npc.preset.light_threshold = 5.0f;
    npc.preset.heavy_threshold = 40.0f;
    npc.preset.light_interval_alive = 300;
    npc.preset.heavy_interval = 2000;
    npc.preset.heavy_flinch = 1;
    // light_ago and heavy_ago say how long ago each reaction last came, after_heavy whether the
    // heavy condition is still set. The last three fields are the expected answers and flinch
    // value.
    struct damage_case {
        const char* what;
        uint32_t state;
        float sum;
        uint32_t light_ago, heavy_ago;
        bool after_heavy, light_after_heavy;
        bool light, heavy;
        uint8_t flinch;
    };
    // State 0 needs more than the interval: 301 passes, 300 does not. Other states accept the
    // interval itself, so 300 and 2000 pass while 299 and 1999 fail. When a preset state reacts
    // heavily, the same hit gives no light reaction, whereas the plain state answers yes to both.
    // A heavy hit that comes too soon drops to a light one.
    const damage_case cases[] = {
        {"plain, both intervals passed", 0, 5.0f, 301, 2001, false, false, true, true, 0},
        {"plain, at the intervals", 0, 5.0f, 300, 2000, false, false, false, false, 0},
        {"plain, below the falloff", 0, 0.05f, 301, 2001, false, false, true, false, 0},
        {"plain, next to nothing", 0, 0.0005f, 301, 2001, false, false, false, false, 0},
        {"preset, heavy plays its flinch", 1, 50.0f, 300, 2000, false, false, false, true, 1},
        {"preset, heavy too soon", 1, 50.0f, 300, 1999, false, false, true, false, 0},
        {"preset, light too soon", 1, 10.0f, 299, 0, false, false, false, false, 0},
        {"preset, below the light threshold", 1, 4.0f, 300, 0, false, false, false, false, 0},
        {"special mode after a heavy reaction", 4, 10.0f, 300, 0, true, false, false, false, 0},
        {"special mode allowing light after heavy", 4, 10.0f, 300, 0, true, true, true, false, 0},
    };
    constexpr uint32_t heavy_bit = P::precond_heavy_damage;
    for (const damage_case& c : cases) {
        npc.hit_state = c.state;
        npc.preset.light_after_heavy = c.light_after_heavy;
        brain.light_damage_time = now - c.light_ago;
        brain.heavy_damage_time = now - c.heavy_ago;
        brain.preconds[heavy_bit >> 5] = c.after_heavy ? 1u << (heavy_bit & 31) : 0u;
        // No case expects 9, so a 0 afterwards shows that the check writes the value even when it
        // refuses.
        uint8_t flinch = 9;
        EXPECT_EQ(brain.check_heavy_damage(c.sum, flinch), c.heavy) << c.what;
        EXPECT_EQ(flinch, c.flinch) << c.what;
        // Asked second, with the flinch value as the heavy check left it.
        EXPECT_EQ(brain.check_light_damage(c.sum, flinch), c.light) << c.what;
    }
    // A heavy hit in a long crit runs it on for the preset's length.
    npc.hit_state = 0;
    npc.preset.long_crit = 6000;
    brain.preconds[heavy_bit >> 5] = 0;
    brain.heavy_damage_time = now - 5000;
    brain.crit_kind = 2;
    // Only 100 ms of the crit are left. The new end is 6000 ms from now, so the preset's length is
    // used here in place of the brain's own long_crit_duration.
    brain.crit_time = now + 100;
    EXPECT_TRUE(brain.on_brain_hit(hit_by(foe, 5.0f)));
    EXPECT_EQ(brain.crit_time, now + 6000);
    EXPECT_FALSE(holds(brain.preconds, P::precond_heavy_damage));
    // params ends with this function while the brain lives on into TearDown, so the pointer is
    // taken back first.
    brain.set_combat_params(nullptr);
}

// A think step sees a hit's light damage and a pushing player once; what lasts stays.
TEST_F(hits_fixture, aThinkStepClearsTheOneStepHitNewsAndKeepsTheRest) {
    for (const uint32_t id : {uint32_t(P::precond_light_damage), uint32_t(P::precond_player_pushing),
                              uint32_t(P::precond_cover_is_invalid)})
        brain.preconds[id >> 5] |= 1u << (id & 31);
    // Calls the heavy update directly, past the clock, so exactly one think step happens.
    brain.heavy_update(100);
    EXPECT_FALSE(holds(brain.preconds, P::precond_light_damage));
    EXPECT_FALSE(holds(brain.preconds, P::precond_player_pushing));
    EXPECT_TRUE(holds(brain.preconds, P::precond_cover_is_invalid));
}

TEST(brain_hits, headshotMotionsByYawAndBorders) {
    struct row {
        float degrees;
        const char* motion;
    } rows[] = {
        {-22.0f, nullptr},
        {-21.9f, "delta_headshot_danger_rifle_regdoll_fwd_0"},
        {-22.1f, "delta_headshot_danger_rifle_regdoll_fwd_left_0"},
        {90.0f, "delta_headshot_danger_rifle_regdoll_right_0"},
        {170.0f, "delta_headshot_danger_rifle_regdoll_bwd_0"},
        {-170.0f, "delta_headshot_danger_rifle_regdoll_bwd_0"},
        {186.0f, nullptr},
    };
    for (const row& r : rows) {
        const char* m = ai_brain_unit::headshot_motion(r.degrees * 3.14159265f / 180.0f);
        if (!r.motion)
            EXPECT_EQ(m, nullptr) << r.degrees;
        else
            EXPECT_STREQ(m, r.motion) << r.degrees;
    }
}

TEST(brain_hits, explosiveKillsAndOverpowerKinds) {
    // Two things are needed: an explosive weapon and a second argument above 1. Exactly 1.0 is not
    // enough, and a gatling at 5.0 does not qualify either.
    EXPECT_TRUE(ai_brain_unit::is_explosive_kill(make_clsid("WEAPON_C4_DYNAMITE"), 1.5f));
    EXPECT_FALSE(ai_brain_unit::is_explosive_kill(make_clsid("WEAPON_C4_DYNAMITE"), 1.0f));
    EXPECT_FALSE(ai_brain_unit::is_explosive_kill(make_clsid("WEAPON_GATLING"), 5.0f));
    EXPECT_EQ(ai_brain_unit::overpower_kind(make_clsid("WEAPON_DUPLET")), 1);
    EXPECT_EQ(ai_brain_unit::overpower_kind(make_clsid("WEAPON_BIGUN")), 10);
    // A kind of 0 does not mean that the weapon cannot overpower; the gatling does so at any
    // range.
    EXPECT_EQ(ai_brain_unit::overpower_kind(make_clsid("WEAPON_GATLING")), 0);
}

TEST_F(hits_fixture, aPathTheEnemyLeftBehindIsPlannedAgainOnceWalked) {
    movement_goal& g = brain.movement.goal;
    brain.enemy = ref_of(foe);
    g.type = 2;
    g.position = {0.0f, 0.0f, 10.0f, 0.0f};
    // Only a completed path is judged; one still being walked is left alone, as the end of the
    // test shows.
    g.set_path_completed();
    // The first call gives the goal its target and judges nothing yet, so the path cannot be
    // outdated by it.
    brain.update_enemy_pos();
    EXPECT_EQ(g.target_ref(0).get<h_thing>(), &foe) << "the goal takes the enemy first";
    EXPECT_FALSE(brain.route_outdated);
    // Standing still, the refresh distance is 2.5 x 1.2 = 3 m.
    struct row {
        float enemy_z;
        bool outdated;
    } rows[] = {{12.9f, false}, {13.1f, true}};
    for (const row& r : rows) {
        brain.route_outdated = false;
        // A timer of 0 is long past, so the short wait that follows a refresh cannot hide the
        // result of the second row.
        brain.refind_path_timer = 0;
        brain.enemy_pos = {0.0f, 0.0f, r.enemy_z};
        brain.update_enemy_pos();
        EXPECT_EQ(brain.route_outdated, r.outdated) << r.enemy_z;
    }
    // Finding the path outdated also starts a wait of 100 ms before the next judgement.
    EXPECT_EQ(brain.refind_path_timer, now + 100);
    // While the path is walked, or the last refresh is too recent, nothing is judged.
    brain.route_outdated = false;
    // The enemy is still 3.1 m away from the goal, so the distance alone would outdate the path.
    // First the running timer prevents it, then, with the timer cleared, the path that is not
    // completed.
    brain.refind_path_timer = now + 50;
    brain.update_enemy_pos();
    EXPECT_FALSE(brain.route_outdated);
    brain.refind_path_timer = 0;
    g.clear_path_completed();
    brain.update_enemy_pos();
    EXPECT_FALSE(brain.route_outdated);
}

TEST_F(hits_fixture, aTargetThatIsGoneOutdatesAFollowingPath) {
    movement_goal& g = brain.movement.goal;
    // Made on the heap so that it can be destroyed while the brain and the goal still hold links
    // to it.
    auto* gone = new h_thing;
    brain.target = ref_of(*gone);
    g.type = 1;
    g.set_path_completed();
    g.flags = 0;
    brain.update_target_pos(100);
    EXPECT_FALSE(brain.route_outdated) << "a goal that does not follow is left alone";
    // With the follow flag the next update copies the target into the goal and outdates nothing,
    // since the target still lives.
    g.flags = movement_goal::follow;
    brain.update_target_pos(100);
    ASSERT_EQ(g.target_ref(0).get<h_thing>(), gone);
    delete gone;
    // Both links are still set but dead. That difference, a target that existed and vanished, is
    // what outdates the path.
    brain.update_target_pos(100);
    EXPECT_TRUE(brain.route_outdated);
}

TEST_F(hits_fixture, goalRefreshesWaitOutTheirBackoff) {
    // The first request is granted at once. It stores the position and sets the time before which
    // others are refused.
    EXPECT_TRUE(brain.allow_goal_refresh({1.0f, 0.0f, 2.0f, 0.0f}));
    // Without a path to plan again the wait is the longest.
    EXPECT_EQ(brain.goal_refresh_backoff, 10000u);
    EXPECT_EQ(brain.refind_avoid_timer, now + 10000u);
    EXPECT_EQ(brain.refind_obstacle_pos.z, 2.0f);
    now += 9999;
    // A refused request does not push the wait further out: one millisecond later, at exactly
    // 10000, the next is granted.
    EXPECT_FALSE(brain.allow_goal_refresh({0.0f, 0.0f, 0.0f, 0.0f}));
    now += 1;
    EXPECT_TRUE(brain.allow_goal_refresh({0.0f, 0.0f, 0.0f, 0.0f}));
    EXPECT_EQ(brain.goal_refresh_backoff, 10000u) << "capped";
}

TEST_F(hits_fixture, aStepsFixedFacingStaysAndNoFullBodyLookLeavesThePath) {
    move_step r;
    r.direction = {1.0f, 0.0f, 0.0f, 0.0f};
    r.facing = {0.0f, 0.0f, -1.0f, 0.0f};
    r.flags = ai_brain_unit::step_own_facing | ai_brain_unit::step_fixed_facing;
    // True means that the step's facing is settled; false leaves it to the motor. Here the step
    // brings its own fixed facing, and the call must accept it without touching the vector.
    EXPECT_TRUE(brain.override_move_facing(r, 0.1f));
    EXPECT_EQ(r.facing.z, -1.0f);
    r.flags = 0;
    // Only the head follows this look, so the body keeps to the path.
    brain.look.aim = aim_head;
    EXPECT_FALSE(brain.override_move_facing(r, 0.1f)) << "the motor faces along the path";
    brain.look.aim = aim_full_body;
    // The aim alone would turn the whole body; this flag marks the look as held and prevents it.
    brain.look.flags = 1;
    EXPECT_FALSE(brain.override_move_facing(r, 0.1f)) << "a held look turns no body";
}

TEST_F(hits_fixture, facingWithinABandOfOneDistanceFacesOrRefusesNeverBlends) {
    struct row {
        float distance;
        bool faces;
    } rows[] = {{99.0f, true}, {100.0f, false}, {0.0f, true}};
    for (const row& x : rows) {
        move_step r;
        r.direction = {1.0f, 0.0f, 0.0f, 0.0f}; // walking along +x
        r.flags = ai_brain_unit::step_fixed_facing;
        EXPECT_EQ(brain.face_yaw_within(r, 0.0f, x.distance, 100.0f, 100.0f, 0.1f, "test"), x.faces)
            << x.distance;
        if (x.faces) {
            // Yaw 0 points along +z, so facing it fully gives z = 1 although the walk goes along
            // +x.
            EXPECT_NEAR(r.facing.z, 1.0f, 1e-6f) << "straight at the yaw";
        }
    }
    // Between near and far the facing turns toward the walk: half way, half the angle.
    move_step r;
    r.direction = {1.0f, 0.0f, 0.0f, 0.0f};
    r.flags = ai_brain_unit::step_fixed_facing;
    // 15 lies half way between 10 and 20. The wanted yaw is 0 and the walk along +x is a yaw of 90
    // degrees, so the result is 45 degrees, which is pi / 4.
    ASSERT_TRUE(brain.face_yaw_within(r, 0.0f, 15.0f, 10.0f, 20.0f, 0.1f, "test"));
    EXPECT_NEAR(std::atan2(r.facing.x, r.facing.z), 3.14159265f / 4.0f, 1e-3f);
}

TEST_F(hits_fixture, theMeleeAttackMeasuresFromWhereItStarted) {
    // A leftover count, so that the 0 below shows the script's start resetting the chain even when
    // the attack cannot be set up for want of an enemy.
    brain.melee_chain = 3;
    brain.on_script_set("scr_melee_attack");
    EXPECT_FALSE(brain.melee_active) << "no enemy: no set-up";
    EXPECT_EQ(brain.melee_chain, 0u);
    brain.enemy = ref_of(foe);
    brain.on_script_set("scr_melee_attack");
    ASSERT_TRUE(brain.melee_active);
    EXPECT_EQ(brain.melee_chain, 1u);
    // The foe stands at z = 10 and the NPC at the origin, so this is the distance at the moment
    // the attack began.
    EXPECT_NEAR(brain.melee_dist_xform, 10.0f, 1e-4f);
    // The attacker lunges 4 m toward the enemy: the static distance follows from the start.
    npc.self.at = {0.0f, 0.0f, 4.0f};
    // Two distances come back. The static one stays tied to the start of the attack, so the lunge
    // does not shorten it; the dynamic one is measured now, 10 - 4 = 6.
    const ai_brain_unit::enemy_anim_values v = brain.enemy_anim_params();
    EXPECT_NEAR(v.static_dist, brain.melee_dist_enemy, 1e-3f) << "from the attack's start";
    EXPECT_NEAR(v.dynamic_dist, 6.0f, 1e-3f) << "from where it stands";
    // Any set other than the melee attack ends it; the chain goes back to 0, so the next attack
    // starts again at 1.
    brain.on_script_set("scr_idle");
    EXPECT_FALSE(brain.melee_active);
    EXPECT_EQ(brain.melee_chain, 0u);
    brain.enemy.reset();
    // Without an enemy there is nothing to measure, and 100 is given as the fallback.
    EXPECT_EQ(brain.enemy_anim_params().static_dist, 100.0f);
}

TEST_F(hits_fixture, ammunitionConditionsFollowTheMagazine) {
    struct row {
        uint32_t rounds, magazine;
        bool low, none;
    } rows[] = {{7, 30, true, false}, {8, 30, false, false}, {0, 30, true, true}, {5, 0, false, false}};
    for (const row& r : rows) {
        npc.rounds = r.rounds;
        npc.magazine = r.magazine;
        brain.apply_conditions(100);
        EXPECT_EQ(holds(brain.preconds, P::precond_low_ammo), r.low) << r.rounds << " of " << r.magazine;
        EXPECT_EQ(holds(brain.preconds, P::precond_no_ammo), r.none) << r.rounds << " of " << r.magazine;
    }
}

TEST_F(hits_fixture, offTheMapAndUnreachableTogetherGiveNoReachabilityEventUntilBothClear) {
    // Puts the two sensor bits in place from scratch, merges them and returns just the events of
    // that merge. What was told before is remembered in the brain, so the order of the calls below
    // matters.
    auto step = [&](bool off, bool unreachable) {
        std::memset(brain.mem_preconds, 0, sizeof brain.mem_preconds);
        if (off)
            brain.mem_preconds[P::precond_enemy_not_on_map >> 5] |= 1u << (P::precond_enemy_not_on_map & 31);
        if (unreachable)
            brain.mem_preconds[P::precond_enemy_unreachable >> 5] |= 1u
                                                                     << (P::precond_enemy_unreachable & 31);
        npc.events.clear();
        brain.apply_conditions(100);
        return npc.events;
    };
    using ev = std::vector<uint8_t>;
    // Both bits together say nothing, and the clearing of one is no news either. "Reachable" comes
    // when both are clear; after that a single bit is enough for "unreachable", and repeating it
    // is silent.
    EXPECT_EQ(step(true, true), ev{}) << "both at once";
    EXPECT_EQ(step(false, true), ev{}) << "one of the two cleared";
    EXPECT_EQ(step(false, false), ev{ai_npc::enemy_reachable});
    EXPECT_EQ(step(true, false), ev{ai_npc::enemy_unreachable});
    EXPECT_EQ(step(true, false), ev{}) << "said once";
}

TEST_F(hits_fixture, takingTheHeldCoverAgainChangesNothingAnotherModeSetsItAgain) {
    cover_record covers[2];
    for (uint16_t i = 0; i < 2; ++i)
        covers[i].id = i;
    // The table refers to this local array, so it is emptied again before the function ends. Each
    // record's id is its index.
    cover_table_set(covers, 2);
    // The arguments after the cover are its weight, a callback for failure, the rest in ms for a
    // cover left behind, the mode, and whether to lock at once.
    ASSERT_TRUE(brain.take_cover(&covers[0], 2.0f, nullptr, 500, 1, true));
    ASSERT_TRUE(brain.held_cover.holds());
    EXPECT_EQ(covers[0].owner.get<h_thing>(), &npc.self);
    // Same cover and mode 1 again: the new weight of 9 is ignored, and asking for no lock does not
    // give up the one held.
    EXPECT_TRUE(brain.take_cover(&covers[0], 9.0f, nullptr, 500, 1, false));
    EXPECT_EQ(brain.cover_weight, 2.0f) << "the same cover in the same mode changes nothing";
    EXPECT_TRUE(brain.held_cover.holds());
    // Another mode: released with no delay and held again, unlocked until asked.
    EXPECT_TRUE(brain.take_cover(&covers[0], 9.0f, nullptr, 500, 2, false));
    EXPECT_EQ(brain.cover_weight, 9.0f);
    EXPECT_FALSE(brain.held_cover.holds());
    EXPECT_FALSE(covers[0].owner.is_alive());
    // A rest of 500 ms was passed in, yet the cover may be locked from now on; otherwise the brain
    // would shut itself out of the cover it is taking again.
    EXPECT_EQ(covers[0].next_lock, now) << "no rest for its own cover";
    // Switching lets it rest for the delay.
    ASSERT_TRUE(brain.lock_held_cover(0));
    // The rest applies to the cover left behind: the first cannot be locked before now + 700,
    // while the second is simply held.
    brain.switch_cover(&covers[1], 700, 0);
    EXPECT_EQ(brain.held_cover_record(), &covers[1]);
    EXPECT_EQ(covers[0].next_lock, now + 700);
    // Nothing to take and nothing held: the failure is queued.
    brain.release_cover(0);
    delegate fail(&brain, &brain);
    const uint32_t queued = brain.callbacks.size();
    EXPECT_FALSE(brain.take_cover(nullptr, 0.0f, &fail, 0, 0, true));
    // A failed take puts its callback in the brain's queue and does not run it inside the call, so
    // a caller never gets the answer before take_cover returns.
    EXPECT_EQ(brain.callbacks.size(), queued + 1);
    // Dropped without being run; the queueing was all that mattered.
    brain.callbacks.clear();
    cover_table_set(nullptr, 0);
}

// Locking the held cover: its own lock at once; a cover of nobody alive once its rest is over; never
// one another live character holds.
TEST_F(hits_fixture, theHeldCoverLocksOnlyWhenNoOtherLiveOwnerHasItAndItsRestIsOver) {
    cover_record c;
    c.id = 0;
    cover_table_set(&c, 1);
    h_thing other;
    struct lock_case {
        const char* what;
        bool other_owns, other_alive;
        int32_t rest_ms; // next_lock - now
        bool want;
    };
    const lock_case cases[] = {
        {"nobody's, resting 10 ms more", false, false, 10, false},
        {"nobody's, rested", false, false, 0, true},
        {"a dead owner's, resting 10 ms more", true, false, 10, false},
        {"a dead owner's, rested", true, false, -5, true},
        {"another live one's, rested", true, true, 0, false},
    };
    for (const lock_case& k : cases) {
        // Lets go of the row before, so that set_cover starts without a held cover.
        brain.release_cover(0);
        c.owner.reset();
        // An owner that is to be dead is made on the heap and deleted once the cover points at it.
        h_thing* dead = k.other_owns && !k.other_alive ? new h_thing : nullptr;
        if (k.other_owns) c.owner = dead ? ref_of(*dead) : ref_of(other);
        // The owner's death leaves its link behind, no longer alive.
        delete dead;
        brain.set_cover(&c, 0.0f, 0);
        // Written last, because releasing a cover sets next_lock as well and would overwrite the
        // row's value. The signed sum lets -5 mean a rest that ended 5 ms ago; a rest of 0 is
        // already over.
        c.next_lock = uint32_t(int32_t(now) + k.rest_ms);
        EXPECT_EQ(brain.lock_held_cover(0), k.want) << k.what;
        EXPECT_EQ(brain.held_cover.holds(), k.want) << k.what;
        if (k.want) {
            EXPECT_EQ(c.owner.get<h_thing>(), &npc.self) << k.what;
        }
        // Frees the record for the next row; with no lock held, as after a refused row, there is
        // nothing to free.
        brain.held_cover.unlock(0, now);
    }
    brain.release_cover(0);
    cover_table_set(nullptr, 0);
}

TEST_F(hits_fixture, hitsScaleByTheMentalStatesModifier) {
    EXPECT_EQ(brain.damage_modifier(10.0f), 10.0f) << "no record: whole";
    npc_combat_params p;
    p.free_damage_modifier = 0.5f;
    p.alert_damage_modifier = 2.0f;
    p.danger_damage_modifier = 3.0f;
    brain.set_combat_params(&p);
    // Six states share three modifiers: free and disturbed use the free one, the three alert
    // states the alert one, and danger its own. With 10 points of damage, an alert NPC takes 20
    // and a free one 5.
    struct row {
        uint8_t state;
        float factor;
    } rows[] = {{base_brain_unit::mental_free, 0.5f},        {base_brain_unit::mental_disturbed, 0.5f},
                {base_brain_unit::mental_light_alert, 2.0f}, {base_brain_unit::mental_alert, 2.0f},
                {base_brain_unit::mental_uber_alert, 2.0f},  {base_brain_unit::mental_danger, 3.0f}};
    for (const row& r : rows) {
        brain.mental_state = r.state;
        EXPECT_EQ(brain.damage_modifier(10.0f), 10.0f * r.factor) << int(r.state);
    }
    // Zero is read as "not set" and not as a factor; used as a factor it would make the NPC immune
    // in danger.
    p.danger_damage_modifier = 0.0f;
    EXPECT_EQ(brain.damage_modifier(10.0f), 10.0f) << "a modifier left out keeps the hit whole";
    brain.set_combat_params(nullptr);
}

TEST_F(hits_fixture, aHeavyHitWarnsTheSquadAndADeathLeavesItsCorpseAndADanger) {
    ai_group* g = brain.membership() ? brain.membership()->group() : nullptr;
    ASSERT_NE(g, nullptr);
    ASSERT_NE(g->dangers, nullptr);
    ASSERT_NE(g->corpses, nullptr);
    brain.on_brain_hit(hit_by(foe, 5.0f));
    EXPECT_EQ(g->dangers->size(), 0u) << "a light hit warns nobody";
    // The body is moved so that the danger's z of 3 can only be its own place and not the
    // attacker's, which is 10.
    npc.self.at = {2.0f, 0.0f, 3.0f};
    brain.on_brain_hit(hit_by(foe, 50.0f));
    ASSERT_EQ(g->dangers->size(), 1u);
    const group_danger* d = g->dangers->at(0);
    EXPECT_EQ(d->weight, 1000.0f);
    EXPECT_EQ(d->radius, 3.0f);
    EXPECT_EQ(d->duration, 40000u);
    EXPECT_EQ(static_cast<const place_danger*>(d)->at.z, 3.0f) << "where it stood, holding no cover";
    // The death adds a second danger, ten times the weight of the hit's, besides the corpse; the
    // earlier one stays in the list.
    brain.on_brain_death(ref_of(foe));
    EXPECT_EQ(g->corpses->size(), 1u);
    ASSERT_EQ(g->dangers->size(), 2u);
    EXPECT_EQ(g->dangers->at(1)->weight, 10000.0f);
    brain.on_brain_death(weak_ref());
    EXPECT_EQ(g->dangers->size(), 2u) << "no killer, no danger at the body";
}

// A death dies silently unless it ends a fight: hit within the restore time, the fight's first hit
// more than the silent interval ago.
TEST_F(hits_fixture, onlyADeathThatEndsAFightIsNotSilent) {
    npc_combat_params params;
    params.silent_death_restore_time = 1000;
    params.silent_death_interval = 3000;
    brain.set_combat_params(&params);
    struct row {
        const char* name;
        uint32_t first_ago, last_ago; // 0: never hit
        bool unhurt;
    } rows[] = {
        {"never hit", 0, 0, true},
        {"a long fight, hit just now", 5000, 10, false},
        {"a long fight, hit at the restore time", 5000, 1000, false},
        {"a long fight, last hit past the restore time", 5000, 1001, true},
        {"a fight no longer than the interval", 3000, 10, true},
    };
    for (const row& c : rows) {
        // Every row starts from a forgotten hit. The first row adds no times afterwards and so
        // stands for an NPC that was never hit.
        brain.last_hit.reset(0xFF);
        if (c.first_ago) {
            brain.last_hit.first_time = now - c.first_ago;
            brain.last_hit.last_time = now - c.last_ago;
        }
        // Set to the opposite of what is expected, so that a death which left the flag alone would
        // fail.
        brain.died_unhurt = !c.unhurt;
        // The question can be asked ahead of the death; it gives the verdict that the death then
        // records.
        EXPECT_EQ(brain.would_die_silently(now), c.unhurt) << "asked before: " << c.name;
        brain.on_brain_death(ref_of(foe));
        EXPECT_EQ(brain.died_unhurt, c.unhurt) << c.name;
    }
    brain.set_combat_params(nullptr);
}

// What a hit makes the NPC cry: a collision its own, a shock nothing, one that is not its enemy
// its own, an enemy's pain or, for a heavy hit with a low draw, a critical cry; nothing for a
// harmless hit or a scripted or dying NPC.
TEST_F(hits_fixture, aHitsCryByItsKindItsAttackerAndItsWeight) {
    // The stranger has no flags set and counts as neutral; only the second is hostile.
    h_thing stranger, enemy;
    enemy.hostile = true;
    enum who { none, neutral, hostile };
    struct row {
        const char* name;
        uint8_t kind;
        who from;
        bool heavy;
        uint32_t draw;
        float power;
        bool scripted, dying;
        const char* cry; // null: none
    } rows[] = {
        {"an enemy's wound", 0, hostile, false, 0, 10.0f, false, false, "pain"},
        {"an enemy's heavy wound, low draw", 0, hostile, true, 4914, 10.0f, false, false, "critical"},
        {"an enemy's heavy wound, draw at 0.15", 0, hostile, true, 4916, 10.0f, false, false, "pain"},
        {"a light wound never critical", 0, hostile, false, 0, 10.0f, false, false, "pain"},
        {"a neutral's shot", 0, neutral, true, 0, 10.0f, false, false, "friendly_pain"},
        {"no attacker counts as an enemy", 0, none, true, 0, 10.0f, false, false, "critical"},
        {"a collision", 2, neutral, false, 0, 10.0f, false, false, "collide_pain"},
        {"a shock", 1, hostile, true, 0, 10.0f, false, false, nullptr},
        {"no damage", 0, hostile, true, 0, 0.0f, false, false, nullptr},
        {"scripted", 0, hostile, true, 0, 10.0f, true, false, nullptr},
        {"dying", 0, hostile, true, 0, 10.0f, false, true, nullptr},
    };
    for (const row& c : rows) {
        npc.scripted = c.scripted;
        npc.dying = c.dying;
        ai_brain_unit::hit_info h = hit_by(c.from == hostile ? enemy : stranger, c.power);
        // The attacker is taken off after the hit is built. Having none is treated like having an
        // enemy, so a heavy one can still be critical.
        if (c.from == none) h.attacker = weak_ref();
        h.kind = c.kind;
        // This only chooses the event. Nothing is played, so the list of said events is still
        // empty after the loop.
        const char* cry = brain.pain_event(h, c.heavy, c.draw);
        if (!c.cry)
            EXPECT_EQ(cry, nullptr) << c.name;
        else
            EXPECT_STREQ(cry ? cry : "(none)", c.cry) << c.name;
    }
    // The last row left the NPC dying, which would silence the real hits below for the wrong
    // reason.
    npc.scripted = npc.dying = false;
    // The hit itself cries through the brain's set; a brain that names none stays quiet.
    brain.on_brain_hit(hit_by(enemy, 5.0f));
    // The brain's sound scheme is still empty at this point, so the player refuses the call.
    EXPECT_TRUE(npc.said.empty());
    brain.sound_scheme = str_shared("npc");
    brain.on_brain_hit(hit_by(enemy, 5.0f));
    ASSERT_EQ(npc.said.size(), 1u);
    EXPECT_EQ(npc.said[0], "pain");
}

// A death cries by how it came (quiet when unhurt, where the set has such a call), ends the melee
// locks on the body and of the body on its enemy, and leaves the level's count of alarm.
TEST_F(hits_fixture, aDeathCriesDropsItsMeleeLocksAndLeavesTheAlarmCount) {
    brain.sound_scheme = str_shared("npc");
    human_brain_unit other_brain;
    // other is the enemy, whose brain the NPC can look up; bystander stands for anyone else who
    // might hold a lock.
    h_thing other, bystander;
    npc.other = &other;
    npc.other_brain = &other_brain;
    struct row {
        const char* name;
        bool in_fight, lacks_quiet, enemy_locked_by_us;
        const char* cry;
    } rows[] = {
        {"unhurt", false, false, true, "silent_death"},
        {"unhurt, the set lacks the quiet call", false, true, true, "death"},
        {"ending a fight", true, false, false, "death"},
    };
    npc_combat_params params;
    params.silent_death_restore_time = 1000;
    // With an interval of 0, a first hit 10 ms ago already makes the death the end of a fight.
    params.silent_death_interval = 0;
    brain.set_combat_params(&params);
    for (const row& c : rows) {
        npc.said.clear();
        // Refusing the quiet call makes the brain fall back to the ordinary one. Since refused
        // calls are not logged, one entry is expected in every row.
        npc.lacks = c.lacks_quiet ? "silent_death" : "";
        brain.last_hit.reset(0xFF);
        if (c.in_fight) {
            brain.last_hit.first_time = now - 10;
            brain.last_hit.last_time = now - 1;
        }
        // A melee lock is kept on the victim's side, as the character that holds it. The dying
        // brain's own is dropped in every row, whoever held it.
        brain.owner_as_enemy = ref_of(bystander);
        brain.enemy = ref_of(other);
        // The lock on the enemy goes only if the dying NPC holds it; one held by the bystander
        // must survive, which the last row checks.
        other_brain.owner_as_enemy = c.enemy_locked_by_us ? ref_of(npc.self) : ref_of(bystander);
        const uint32_t left = npc.mental_left;
        brain.on_brain_death(ref_of(foe));
        ASSERT_EQ(npc.said.size(), 1u) << c.name;
        EXPECT_EQ(npc.said[0], c.cry) << c.name;
        EXPECT_FALSE(brain.owner_as_enemy.cell()) << c.name;
        EXPECT_EQ(other_brain.owner_as_enemy.get<h_thing>(), c.enemy_locked_by_us ? nullptr : &bystander)
            << c.name << ": only the enemy's lock on the body goes";
        EXPECT_EQ(npc.mental_left, left + 1) << c.name;
        // Both owners' lock words must be free again: one left taken would block every later
        // update that waits for it.
        EXPECT_EQ(npc.own_word.load(), 0u) << c.name;
        EXPECT_EQ(npc.other_word.load(), 0u) << c.name;
    }
    // other and params end with this function while the brain goes on into TearDown, so both links
    // are taken back.
    brain.enemy = weak_ref();
    brain.set_combat_params(nullptr);
}

// A revived NPC senses again and is its squad's member again; the squad, kept by another member,
// drops its corpse, and its death and killer are cleared.
TEST_F(hits_fixture, aRevivedNpcSensesAndBelongsAgainAndItsCorpseIsForgotten) {
    // The second member keeps the squad in being while the first is dead; the revived one is then
    // compared against that same group.
    h_npc mate_npc;
    mate_npc.now = &now;
    human_brain_unit mate;
    mate.attach(&mate_npc);
    mate.group_name = str_shared("squad");
    ASSERT_TRUE(mate.join_group(registry));
    // Filled in beforehand so that the revival has something to clear.
    brain.death_info.obj = ref_of(foe);
    brain.death_info.time = 0xFFFFFFFFu;
    brain.on_brain_death(ref_of(foe));
    // The death only ends the senses; the memory is let go in this next update.
    brain.update(16);
    ASSERT_FALSE(brain.memory.all_components_set());
    ai_group* g = brain.membership()->group();
    ASSERT_NE(g, nullptr);
    ASSERT_EQ(g->corpses->size(), 1u);
    brain.on_brain_revive();
    EXPECT_TRUE(brain.memory.all_components_set());
    ASSERT_EQ(brain.membership()->group(), g) << "the squad its mate kept";
    // Exactly two: the revived NPC is a member once more and is not listed twice.
    EXPECT_EQ(g->member_count(), 2u);
    EXPECT_EQ(g->corpses->size(), 0u);
    EXPECT_FALSE(brain.death_info.obj.cell());
    EXPECT_EQ(brain.death_info.time, 0u);
    // It dies again as a first death: the end of its senses comes once more.
    brain.on_brain_death(ref_of(foe));
    brain.update(16);
    EXPECT_FALSE(brain.memory.all_components_set());
    // This brain is not part of the fixture, so TearDown does not see it; it has to leave while
    // the registry still exists.
    mate.memory.detach();
    mate.leave_group();
}

// A kind that answers hits by presets plays its deltas unless it is dying with a hit state; a kind
// without presets flinches by state whatever they are.
TEST(brain_hits, hitDeltasFollowThePresetsUnlessDyingWithAHitState) {
    struct row {
        bool presets, dying;
        uint32_t hit_state;
        bool deltas;
    } rows[] = {
        {false, false, 0, false}, {false, true, 4, false}, {true, false, 0, true},
        {true, true, 0, true},    {true, false, 4, true},  {true, true, 4, false},
    };
    for (const row& r : rows) {
        uint32_t now = 1000;
        h_npc npc;
        npc.now = &now;
        npc.presets = r.presets, npc.dying = r.dying, npc.hit_state = r.hit_state;
        ai_brain_unit b(brain_kind::human);
        b.attach(&npc);
        // The flinch side answers the opposite question, whether it goes by state, hence the
        // negation.
        EXPECT_EQ(b.flinch_side.flinch_by_state(), !r.deltas)
            << r.presets << " " << r.dying << " " << r.hit_state;
        // Taken off while the NPC and its clock, both local to this round, still exist.
        b.detach();
    }
}

} // namespace

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "core/compression/half.h"
#include "game/npc/npc_classes.h"
#include "game/npc/body/npc_skeleton_link.h"
#include "game/weapons/bullets/hit_desc.h"
#include "testing/debug_msg_hook.h"
#include "testing/log_recorder.h"
#include "urender/models/render_model.h"
#include "animation/skeleton/skeleton.h"
#include "game/entity/uobject/uobject.h"
#include "ai/brain/hit_memory.h"
#include "game/npc/npc_static_params.h"
#include "game/object/class_ids.h"
#include "core/console/console.h"
#include "game/session/entities/entity_manager.h"

#include <string>
#include <vector>

namespace {

struct hit_npc : base_npc {
    weak_ref last_initiator;
    int hits_taken = 0;
    bool hit(hit_desc& h) override {
        last_initiator = h.initiator;
        ++hits_taken;
        return base_npc::hit(h);
    }
    void write_net_state(archive_stream&, const vec3f&) override {}
    bool read_net_state(archive_stream&, const vec3f&, uint32_t) override { return true; }
    uint32_t class_update_mask(uint32_t) override { return 0; }
};

hit_desc shot(float power, float impulse, uint16_t flags = 0) {
    hit_desc h;
    h.power = power;
    h.impulse = impulse;
    h.type = 3; // wound
    h.flags = flags;
    h.direction = normal16_pack(0.0f, 0.0f, 1.0f);
    return h;
}

// The flinch direction against an NPC facing +z: a shot travelling along the facing comes from
// behind, one against it into the face; the octants' edges belong to the narrower sector.
TEST(npc_hits, theFlinchDirectionFollowsTheShotsAngleToTheFacing) {
    const float pi = 3.14159265f;
    const vec3f face{0.0f, 0.0f, 1.0f};
    struct row {
        const char* what;
        float angle; // of the shot's travel from the facing, toward +x
        bool four_square;
        uint32_t mask;
    } rows[] = {
        {"into the back", 0.0f, false, 4},
        {"into the face", pi, false, 1},
        {"at pi/8", pi / 8.0f, false, 4},
        {"just past pi/8, toward +x", pi / 8.0f + 0.01f, false, 12},
        {"just past pi/8, toward -x", -(pi / 8.0f + 0.01f), false, 6},
        {"from the side", pi / 2.0f, false, 8},
        {"from the other side", -pi / 2.0f, false, 2},
        {"three quarters round", 3.0f * pi / 4.0f, false, 9},
        {"three quarters the other way", -3.0f * pi / 4.0f, false, 3},
        {"four squares, a quarter", pi / 4.0f, true, 4},
        {"four squares, past a quarter", pi / 4.0f + 0.01f, true, 8},
        {"four squares, from the front", pi, true, 1},
    };
    for (const row& r : rows) {
        const vec3f dir{std::sin(r.angle), 0.0f, std::cos(r.angle)};
        EXPECT_EQ(base_npc::hit_direction_mask(dir, face, r.four_square), r.mask) << r.what;
    }
}

// A hit too weak to count is refused unless forced; the invulnerable refuse every unforced hit
// and the immortal take it without losing health.
TEST(npc_hits, weakHitsAndTheScriptsProtectionsKeepTheHealth) {
    struct row {
        const char* what;
        uint8_t npc_flags;
        hit_desc hit;
        bool taken;
        float health;
    } rows[] = {
        {"power 0.04, impulse 19", 0, shot(0.04f, 19.0f), false, 10.0f},
        {"the same, forced", 0, shot(0.04f, 19.0f, hit_flag_damage_gate), true, 9.96f},
        {"impulse 20 counts", 0, shot(0.04f, 20.0f), true, 10.0f},
        {"a plain shot", 0, shot(3.0f, 0.0f), true, 7.0f},
        {"invulnerable", 0x08, shot(3.0f, 0.0f), false, 10.0f},
        {"invulnerable, forced", 0x08, shot(3.0f, 0.0f, hit_flag_damage_gate), true, 10.0f},
        {"immortal", 0x04, shot(3.0f, 0.0f), true, 10.0f},
    };
    for (row& r : rows) {
        hit_npc npc;
        npc.health = 10.0f;
        npc.base_npc_flags = r.npc_flags;
        EXPECT_EQ(npc.hit(r.hit), r.taken) << r.what;
        EXPECT_NEAR(npc.health, r.health, 1e-5f) << r.what;
        // A hit that took no health leaves no flinch behind.
        EXPECT_EQ(npc.last_hit_mask != 0, r.health < 10.0f && r.hit.power >= 0.05f) << r.what;
    }
    test_support::log_recorder log;
    hit_npc npc;
    npc.base_npc_flags = 0x04;
    EXPECT_TRUE(npc.check_god_mode(true));
    EXPECT_TRUE(log.has_line("VS immortal is ON"));
    npc.base_npc_flags = 0;
    EXPECT_FALSE(npc.check_god_mode(true));
}

// A death the graph has no state for leaves nothing holding the NPC dying: the death request is
// refused, and the NPC is fully dead at once, with the death told once.
TEST(npc_hits, aDeathWithoutTheGraphsStateIsFullyDeadAtOnce) {
    test_support::log_recorder log;
    hit_npc npc;
    npc.name = str_shared("victim");
    npc.health = 5.0f;
    hit_desc h = shot(50.0f, 0.0f);
    ASSERT_TRUE(npc.hit(h));
    EXPECT_EQ(npc.dying_mask & 1u, 1u) << "the death is queued";
    EXPECT_TRUE(npc.is_alive());
    npc.die_of(h);
    EXPECT_EQ(npc.health, -1.0f);
    EXPECT_EQ(npc.dying_mask, 0u);
    EXPECT_TRUE(npc.fully_dead);
    EXPECT_EQ(npc.death_notices, 1u);
    EXPECT_TRUE(npc.requests.finished());
    EXPECT_TRUE(log.has_line("NPC [victim] death motion [die] requested: the graph has no such state"));
}

// What hangs on a body hears of its death and holds it dying without a death motion; the queued
// death's bit is the entity's, which the dependants' bookkeeping leaves alone. Once the last one
// lets go the next post-update finishes the death.
TEST(npc_hits, dependantsHoldTheDeadBodyUntilTheyLetGo) {
    struct held : base_npc::dependant {
        int hits = 0;
        uint8_t dependant_kind() const override { return 0; }
        void on_owner_hit(const hit_desc&) override { ++hits; }
    } carried;
    test_support::log_recorder log;
    hit_npc npc;
    npc.name = str_shared("bearer");
    npc.health = 5.0f;
    hit_desc h = shot(50.0f, 0.0f);
    ASSERT_TRUE(npc.hit(h));
    npc.notify_dependants(h, false, 0);
    EXPECT_EQ(npc.dying_mask, 1u) << "nobody depends on it: the queued death stays queued";
    npc.add_dependant(&carried);
    npc.add_dependant(&carried);
    EXPECT_EQ(npc.dependants.size(), 1u);
    EXPECT_EQ(npc.dying_mask, 1u) << "a living body holds nothing for its dependants";
    npc.die_of(h);
    EXPECT_EQ(carried.hits, 1) << "told of the death once";
    EXPECT_EQ(npc.dying_mask, base_npc::dying_dependants_bit);
    EXPECT_FALSE(npc.fully_dead);
    EXPECT_FALSE(log.contains("death motion [")) << "no death motion while it is held";
    EXPECT_TRUE(npc.is_dying());
    npc.remove_dependant(&carried);
    EXPECT_EQ(npc.dying_mask, 0u);
    npc.update_post(16);
    EXPECT_TRUE(npc.fully_dead);
}

// An NPC with a brain that keeps a hit memory and counts its wounded calls, and a model whose
// spine bone belongs to body part 3.
struct reacting_npc : base_npc {
    reacting_npc() {
        health = 100.0f;
        block.npc.tuning.wounded_level = 30.0f;
        block.npc.tuning.wounded_probability = 1.0f;
        block.npc.tuning.hit_impulse_upper_bound = -1.0f;
        block.npc.tuning.fall_snd_min_impulse = 10.0f;
        block.npc.tuning.fall_snd_max_impulse = 20.0f;
        set_class_params(&block);
    }
    void write_net_state(archive_stream&, const vec3f&) override {}
    bool read_net_state(archive_stream&, const vec3f&, uint32_t) override { return true; }
    uint32_t class_update_mask(uint32_t) override { return 0; }
    void brain_wounded() override { ++wounded; }
    void brain_hit(const hit_desc&) override { ++brain_hits; }
    hit_memory* brain_hit_memory() override { return &memory; }
    uint8_t brain_damage_type(const hit_desc&, uint32_t) const override { return 6; }
    bool play_death_final_sound(const vec3f&, float volume) override {
        volumes.push_back(volume);
        return true;
    }
    npc_static_params block;
    hit_memory memory;
    int wounded = 0, brain_hits = 0;
    std::vector<float> volumes;
};

struct spine_model final : render_model {
    spine_model() {
        sk = ref_ptr<skeleton>(new skeleton);
        sk->add_bone("root", bone_none, matrix::identity());
        sk->add_bone("spine", 0, vec4f{0, 0, 0, 1}, vec4f{0, 0, 0, 0}, 3);
        s = new skeleton_instance(sk.get());
    }
    ~spine_model() override { delete s; }
    skeleton_instance* get_skeleton() const override { return s; }
    skeleton_instance* s = nullptr;
    ref_ptr<skeleton> sk;
};

// A hit on an NPC the scripts deactivated is refused with one line naming who shot.
TEST(npc_hits, anUnactivatedNpcRefusesItsHits) {
    test_support::log_recorder log;
    reacting_npc npc;
    npc.name = str_shared("sleeper");
    npc.state_flags |= uobject_excluded;
    hit_desc h = shot(5.0f, 0.0f, hit_flag_below_border);
    EXPECT_FALSE(npc.hit(h));
    EXPECT_EQ(npc.health, 100.0f);
    EXPECT_TRUE(log.has_line("!G shooting at unactivated NPC [sleeper][unknown][scripted hit]"));
}

// Falling past "wounded_level" rolls for the wounded call, falling from it does not; the brain
// hears every hostile hit on the living.
TEST(npc_hits, fallingPastTheWoundedLevelRollsForTheWoundedCall) {
    struct row {
        const char* what;
        float health, power, probability;
        int wounded;
    } rows[] = {
        {"past the level", 40.0f, 20.0f, 1.0f, 1},
        {"past it, never rolled true", 40.0f, 20.0f, 0.0f, 0},
        {"from exactly the level", 30.0f, 10.0f, 1.0f, 0},
        {"staying above", 60.0f, 10.0f, 1.0f, 0},
    };
    for (const row& r : rows) {
        reacting_npc npc;
        npc.health = r.health;
        npc.block.npc.tuning.wounded_probability = r.probability;
        hit_desc h = shot(r.power, 0.0f);
        ASSERT_TRUE(npc.hit(h)) << r.what;
        EXPECT_EQ(npc.wounded, r.wounded) << r.what;
        EXPECT_EQ(npc.brain_hits, 1) << r.what;
    }
}

// A flinch is remembered with its bone's body part and the angle it came from against the eyes;
// without a bone of its own or the class's it is only reported.
TEST(npc_hits, aFlinchIsRememberedByBodyPartOrReportedWithoutABone) {
    reacting_npc npc;
    npc.model = ref_ptr<render_model>(new spine_model);
    hit_desc h = shot(5.0f, 0.0f); // travelling along +z into the NPC's back
    h.bone = 1;
    h.source_class = 0xABCDu;
    ASSERT_TRUE(npc.hit(h));
    EXPECT_EQ(npc.memory.last_hit_body_part, 3u);
    EXPECT_EQ(npc.memory.last_hit_power, 5.0f);
    EXPECT_EQ(npc.memory.last_hit_weapon, 0xABCDu);
    EXPECT_EQ(npc.memory.last_hit_damage_type, 6u);
    EXPECT_NEAR(std::fabs(npc.memory.last_hit_angle), 3.14159265f, 1e-4f) << "from behind";

    static std::vector<std::string> lines;
    lines.clear();
    debug_msg_set_hook([](const char* t) { lines.push_back(t); });
    reacting_npc bare;
    bare.name = str_shared("bare");
    hit_desc none = shot(5.0f, 0.0f);
    none.bone = 0xFFFF;
    ASSERT_TRUE(bare.hit(none));
    debug_msg_set_hook(nullptr);
    EXPECT_EQ(bare.memory.last_hit_power, 0.0f);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "!G [bare] cannot get hit bone [no model]");
}

// A corpse striking the world plays its final sound louder with the impulse; equal bounds play
// the loudest, never a division by nothing.
TEST(npc_hits, aCorpsesImpactPlaysItsFinalSoundByTheImpulse) {
    struct row {
        const char* what;
        float lo, hi, impulse;
        std::vector<float> volumes;
    } rows[] = {
        {"below the least", 10.0f, 20.0f, 9.0f, {}},
        {"half way", 10.0f, 20.0f, 15.0f, {1.5f}},
        {"past the most", 10.0f, 20.0f, 40.0f, {2.0f}},
        {"equal bounds", 10.0f, 10.0f, 10.0f, {2.0f}},
    };
    for (const row& r : rows) {
        reacting_npc npc;
        npc.health = -1.0f;
        npc.block.npc.tuning.fall_snd_min_impulse = r.lo;
        npc.block.npc.tuning.fall_snd_max_impulse = r.hi;
        npc.on_corpse_impact(r.impulse);
        EXPECT_EQ(npc.volumes, r.volumes) << r.what;
        // The physics skeleton tells of a body's own fall through the NPC's link.
        npc.volumes.clear();
        npc_skeleton_link(npc).on_fall(r.impulse);
        EXPECT_EQ(npc.volumes, r.volumes) << r.what << ", told by the physics skeleton";
    }
    reacting_npc alive;
    alive.on_corpse_impact(15.0f);
    EXPECT_TRUE(alive.volumes.empty());
}

} // namespace

// The class's event names steer the death by the motions' events: the death motion's end clears
// its bit of the dying mask (the ragdoll then takes the body), a fall marks a burning NPC fallen
// and nothing else; other names and a class without the names change nothing.
TEST(npc_hits, theDeathMotionsEventsClearItsBitAndMarkTheFall) {
    test_support::log_recorder log;
    reacting_npc npc;
    npc.name = str_shared("victim");
    npc.block.npc.tuning.events[6] = str_shared("die_complete");
    npc.block.npc.tuning.events[7] = str_shared("die_fall");
    struct row {
        const char* event;
        uint32_t mask_before;
        uint8_t dying_from_before;
        uint32_t mask_after;
        uint8_t dying_from_after;
    } rows[] = {
        {"die_complete", 3, 0, 1, 0}, {"die_complete", 1, 1, 1, 1}, {"die_fall", 2, 1, 2, 2},
        {"die_fall", 2, 0, 2, 0},     {"die_fall", 2, 2, 2, 2},     {"step_l", 2, 1, 2, 1},
    };
    for (const row& r : rows) {
        npc.dying_mask = r.mask_before;
        npc.dying_from = r.dying_from_before;
        npc.anim_events.on_motion_name(str_shared(r.event), 1);
        EXPECT_EQ(npc.dying_mask, r.mask_after) << r.event << " " << r.mask_before;
        EXPECT_EQ(npc.dying_from, r.dying_from_after) << r.event << " " << int(r.dying_from_before);
    }
    const std::vector<std::string> lines = log.lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), std::string("NPC [victim] death motion complete")), 1)
        << "only when it held the body";
    npc.set_class_params(nullptr);
    npc.dying_mask = 2;
    npc.anim_events.on_motion_name(str_shared("die_complete"), 1);
    EXPECT_EQ(npc.dying_mask, 2u);
}

// The killing hit's own death state: a head shot falls by its state below 1.5 m/s and throws the
// head by the gesture above it; an explosive's push counts past 1; burning comes first; a state
// the graph lacks leaves the choice to the class's default.
TEST(npc_hits, theDeathStateFollowsTheHeadShotsSpeedTheBlastsPushAndTheFire) {
    using c = base_npc::death_state_choice;
    auto all = [](void*, const char*) { return true; };
    auto no_headshot = [](void*, const char* s) { return std::string(s) != "die_headshoot"; };
    struct row {
        const char* what;
        uint32_t source;
        float impulse;
        uint8_t dying_from;
        bool head;
        float speed;
        bool (*graph)(void*, const char*);
        const char* state;
        bool gesture;
    };
    const row rows[] = {
        {"head at 1.4 m/s", class_id::weapon_ak74, 1.0f, 0, true, 1.4f, all, "die_headshoot", false},
        {"head at 1.5 m/s", class_id::weapon_ak74, 1.0f, 0, true, 1.5f, all, nullptr, false},
        {"head at 1.6 m/s", class_id::weapon_ak74, 1.0f, 0, true, 1.6f, all, nullptr, true},
        {"body at 1.4 m/s", class_id::weapon_ak74, 1.0f, 0, false, 1.4f, all, nullptr, false},
        {"head, graph without the state", class_id::weapon_ak74, 1.0f, 0, true, 0.0f, no_headshot, nullptr,
         false},
        {"C4 pushing 1.0", class_id::weapon_c4_dynamite, 1.0f, 0, false, 0.0f, all, nullptr, false},
        {"C4 pushing 1.01", class_id::weapon_c4_dynamite, 1.01f, 0, false, 0.0f, all, "die_grenade", false},
        {"a rifle pushing 5", class_id::weapon_ak74, 5.0f, 0, false, 0.0f, all, nullptr, false},
        {"a head shot by C4, slow", class_id::weapon_c4_dynamite, 5.0f, 0, true, 0.0f, all, "die_headshoot",
         false},
        {"burning, head at 1.4 m/s", class_id::weapon_ak74, 1.0f, 1, true, 1.4f, all, "die_fromfire", false},
    };
    for (const row& r : rows) {
        hit_desc h = shot(50.0f, r.impulse);
        h.source_class = r.source;
        const c got =
            base_npc::choose_death_state(h, r.dying_from, r.head, r.speed * r.speed, r.graph, nullptr);
        EXPECT_STREQ(got.state ? got.state : "", r.state ? r.state : "") << r.what;
        EXPECT_EQ(got.head_gesture, r.gesture) << r.what;
    }
}

// While it burns to death the NPC sums the other hits it takes; once they reach
// "burn_health_interrupt" a burning NPC dies again by the hit (its fire death given up) and a fallen
// one lets its death motion go. Fire itself never interrupts, nor does anything a body not burning.
TEST(npc_hits, hitsPastTheBurnInterruptEndTheFireDeath) {
    struct row {
        const char* what;
        uint8_t dying_from;
        uint8_t type;
        float first, second;
        uint8_t dying_from_after;
        uint32_t mask_after;
        bool dies_again;
    } rows[] = {
        {"burning, below the sum", 1, 3, 4.0f, 5.0f, 1, 2, false},
        {"burning, reaching the sum", 1, 3, 4.0f, 6.0f, 0, 0, true},
        {"fallen, reaching the sum", 2, 3, 4.0f, 6.0f, 2, 0, false},
        {"fallen, by fire", 2, 0, 20.0f, 20.0f, 2, 2, false},
        {"not burning", 0, 3, 20.0f, 20.0f, 0, 2, false},
    };
    for (const row& r : rows) {
        test_support::log_recorder log;
        reacting_npc npc;
        npc.name = str_shared("torch");
        npc.block.npc.tuning.burn_health_interrupt = 10.0f;
        npc.health = -1.0f;
        npc.hits.reset(0xFF);
        npc.dying_from = r.dying_from;
        npc.dying_mask = 2;
        hit_desc h = shot(r.first, 0.0f);
        h.type = r.type;
        npc.interrupt_dying(h);
        h.power = r.second;
        npc.interrupt_dying(h);
        EXPECT_EQ(npc.dying_from, r.dying_from_after) << r.what;
        EXPECT_EQ(npc.dying_mask, r.mask_after) << r.what;
        EXPECT_EQ(log.contains("NPC [torch] death motion [die] requested"), r.dies_again) << r.what;
    }
}

// The console's wound may name its attacker, so that whatever hears of the hit or the death hears
// who dealt it; an attacker the level does not hold, or a "from" without a name, wounds nobody.
TEST(npc_hits, theConsoleWoundNamesItsAttackerOrIsRefused) {
    server_entity_manager manager;
    g_entity_manager = &manager;
    hit_npc* shooter = new hit_npc;
    shooter->name = str_shared("shooter");
    ASSERT_TRUE(manager.register_entity(shooter, 21));
    struct row {
        const char* command;
        const char* line;
        bool taken;
        bool from_shooter;
    } rows[] = {
        {"npc_hit victim 2 plain from shooter", "npc_hit: [victim] takes a hit of power 2 from [shooter]",
         true, true},
        {"npc_hit victim 2 from shooter", "npc_hit: [victim] takes a hit of power 2 from [shooter]", true,
         true},
        {"npc_hit victim 2 plain", "npc_hit: [victim] takes a hit of power 2", true, false},
        {"npc_hit victim 2", "npc_hit: [victim] takes a hit of power 2", true, false},
        {"npc_hit victim 2 plain from nobody", "~ npc_hit: no attacker [nobody]", false, false},
        {"npc_hit victim 2 plain from", "~ npc_hit: \"from\" needs the attacker's name", false, false},
    };
    for (const row& r : rows) {
        test_support::log_recorder log;
        hit_npc victim;
        victim.name = str_shared("victim");
        victim.health = 10.0f;
        console::instance()->execute(r.command);
        victim.take_pending_hit();
        EXPECT_TRUE(log.has_line(r.line)) << r.command;
        EXPECT_EQ(victim.hits_taken, r.taken ? 1 : 0) << r.command;
        EXPECT_EQ(victim.last_initiator.get<uobject>() == shooter, r.from_shooter) << r.command;
        // Taken or refused, the wound is spent: the next post-update takes nothing.
        victim.take_pending_hit();
        EXPECT_EQ(victim.hits_taken, r.taken ? 1 : 0) << r.command;
    }
    manager.destroy_all();
    manager.process_destroy_queue();
    g_entity_manager = nullptr;
}

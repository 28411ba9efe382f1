#include <gtest/gtest.h>

#include <cmath>

#include "core/compression/half.h"
#include "game/npc/npc_classes.h"
#include "game/weapons/hit_desc.h"
#include "testing/log_recorder.h"

namespace {

struct hit_npc : base_npc {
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

} // namespace

/*
 * Drives the commands that scripts call on an entity: activation, two spatial flags, placement,
 * removal and particles. A fixture puts its own manager and level behind the global pointers for
 * the length of each test, and removals are read from that manager's destroy queue. Activation is
 * watched through a subclass that counts placement notices, and the particle commands through
 * recorded log lines. The highlight test at the end needs no entity, since it checks a function
 * from one word to another.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "core/math/quaternion.h"
#include "engine/shell/cengine.h"
#include "game/entity/entity_classes.h"
#include "game/entity/entity_services.h"
#include "game/level/igame_level.h"
#include "game/session/entities/entity_manager.h"
#include "game/tests/test_entity.h"
#include "testing/log_recorder.h"

namespace {

// The globals point at members of the fixture. They are cleared in TearDown, which runs after a
// test's local entities are destroyed and before the members are, so the pointers never outlive
// what they point to.
struct script_commands : ::testing::Test {
    entity_manager manager;
    igame_level level;
    void SetUp() override {
        g_entity_manager = &manager;
        g_level = &level;
    }
    void TearDown() override {
        g_level = nullptr;
        g_entity_manager = nullptr;
    }
};

// Counts the placement notices, and lets a test choose whether the entity agrees when it is asked
// to drop.
struct counting_entity : test_entity {
    int placement_changes = 0;
    bool agrees_to_drop = false;
    void on_placement_changed() override { ++placement_changes; }
    bool drop_query(uint32_t, uint16_t) override { return agrees_to_drop; }
};

// Mode 0 switches on, 2 toggles, and the other values tried, 1 and 7, switch off. One entity goes
// through all the steps, so each row starts from the state the row before it left.
TEST_F(script_commands, setActiveModesAndTheToggle) {
    struct step {
        uint32_t mode;
        bool active_after;
    };
    // From inactive: 1 stays off, 2 toggles on, 2 toggles off, 0 on, 0 stays on, 7 off.
    const step steps[] = {{1, false}, {2, true}, {2, false}, {0, true}, {0, true}, {7, false}};
    counting_entity e;
    int changes = 0;
    for (const step& s : steps) {
        e.vs_set_active(s.mode);
        EXPECT_EQ(e.wants_timed_updates != 0, s.active_after) << s.mode;
        EXPECT_EQ((e.state_flags & uobject_excluded) != 0, !s.active_after) << s.mode;
        // The notice is sent on each call, even when the state stays the same, as in the first
        // step and the second 0.
        EXPECT_EQ(e.placement_changes, ++changes);
    }
    EXPECT_EQ(e.on_frame_list, 0);

    // A toggle reads the inactive flag, not the timed updates: an active entity that never took
    // timed updates (a static prop as loaded) is switched off, then on again.
    counting_entity fresh;
    ASSERT_EQ(fresh.wants_timed_updates, 0);
    fresh.vs_set_active(2);
    EXPECT_NE(fresh.state_flags & uobject_excluded, 0u);
    fresh.vs_set_active(2);
    EXPECT_EQ(fresh.state_flags & uobject_excluded, 0u);
    EXPECT_NE(fresh.wants_timed_updates, 0);

    // An entity on a live parent ignores activation.
    test_entity holder;
    e.parent.set_object(&holder);
    // The last step left the entity inactive, so without the parent this call would switch it on.
    // It is ignored completely: no timed updates and no further placement notice.
    e.vs_set_active_value(true);
    EXPECT_EQ(e.wants_timed_updates, 0);
    EXPECT_EQ(e.placement_changes, changes);
}

// The two commands take opposite senses: a true with b false leaves both bits of 0x30 set, and a
// false with b true leaves both clear.
TEST_F(script_commands, flagsAandBSetAndClearTheirSpatialBits) {
    test_entity e;
    e.vs_set_flag_a(true);
    e.vs_set_flag_b(false);
    EXPECT_EQ(e.spatial_flags() & 0x30u, 0x30u);
    e.vs_set_flag_a(false);
    e.vs_set_flag_b(true);
    EXPECT_EQ(e.spatial_flags() & 0x30u, 0u);
}

TEST_F(script_commands, placeKeepsWhatItsFlagsSayAndAddsTheOffset) {
    // A quarter turn about y, so m[0][0] is 0 in the target and 1 in the entity's own identity
    // rotation. That tells a kept rotation from a taken one.
    const quatf turn{0, std::sqrt(0.5f), 0, std::sqrt(0.5f)};
    matrix target;
    matrix_from_quat(target, turn, {5, 6, 7});
    struct row {
        uint8_t flags;
        bool keeps_rotation;
        vec3f position;
    };
    // Bit 0x02 keeps the rotation, and 0x1C keeps the three position axes, with 0x08 for y. The
    // offset is added after that choice, to kept and taken axes alike: x becomes 1 + 0.5 or 5 +
    // 0.5. It is not turned by the target's rotation, which would move it off the x axis.
    const row rows[] = {
        {0x1C, false, {1.5f, 2, 3}}, // the position kept, the rotation taken
        {0x02, true, {5.5f, 6, 7}},  // the rotation kept, the position taken
        {0x08, false, {5.5f, 2, 7}}, // y alone kept
    };
    for (const row& r : rows) {
        test_entity e;
        matrix_from_quat(e.world, quatf{0, 0, 0, 1}, {1, 2, 3});
        e.vs_place(target, {0.5f, 0, 0}, r.flags);
        EXPECT_FLOAT_EQ(e.world.m[3][0], r.position.x) << int(r.flags);
        EXPECT_FLOAT_EQ(e.world.m[3][1], r.position.y) << int(r.flags);
        EXPECT_FLOAT_EQ(e.world.m[3][2], r.position.z) << int(r.flags);
        EXPECT_NEAR(e.world.m[0][0], r.keeps_rotation ? 1.0f : target.m[0][0], 1e-6f) << int(r.flags);
        EXPECT_NEAR(e.world.m[0][2], r.keeps_rotation ? 0.0f : target.m[0][2], 1e-6f) << int(r.flags);
    }
}

TEST_F(script_commands, removeDestroysAFreeEntityAndDefersAnAttachedOne) {
    test_entity loose;
    // A free entity goes straight into the manager's destroy queue. The later checks still expect
    // a count of 1, which is this entity.
    loose.vs_remove(0);
    EXPECT_EQ(manager.destroy_queue_size(), 1u);
    EXPECT_TRUE(loose.state_flags & uobject_destroying);

    test_entity holder, hanging;
    // The link is made in both directions: the holder lists the child, and the child names its
    // parent.
    holder.add_child(&hanging, 0);
    hanging.parent.set_object(&holder);
    hanging.vs_remove(0);
    EXPECT_EQ(manager.destroy_queue_size(), 1u) << "not destroyed at once";
    EXPECT_TRUE(hanging.state_flags & uobject_destroying) << "a deferred destroy marks it dying";

    // A bone child that agrees is dropped, which defers the parent's own destroy too.
    test_entity rack;
    counting_entity gun, lamp;
    for (counting_entity* c : {&gun, &lamp}) {
        rack.add_child(c, 0);
        c->parent.set_object(&rack);
        // A parent bone makes these bone children, which are asked through drop_query when the
        // rack is removed. The gun agrees and the lamp keeps its default refusal.
        c->parent_bone = 0;
    }
    gun.agrees_to_drop = true;
    rack.vs_remove(0);
    EXPECT_EQ(manager.destroy_queue_size(), 1u);
    EXPECT_TRUE(rack.state_flags & uobject_destroying);
    EXPECT_FALSE(gun.state_flags & uobject_destroying) << "a dropped child only detaches";
    EXPECT_FALSE(lamp.state_flags & uobject_destroying);
}

TEST_F(script_commands, particleCommandsOfAPlainEntityAreLogged) {
    test_entity e;
    // Must exist before the commands run, since the lines they log are what the test checks.
    test_support::log_recorder log;
    e.vs_play_particles(particles_request{str_shared("glow"), 0}, nullptr);
    e.vs_stop_particles(particles_request{});
    e.vs_play_particles_modifier(particles_modifier_request{});
    e.vs_stop_particles_modifier(particles_modifier_request{});
    e.vs_particles_color(vec4f{1, 0, 0, 1});
    EXPECT_TRUE(log.has_line("!G vs_play_particles not implemented for uobject"));
    EXPECT_TRUE(log.has_line("!G vs_stop_particles not implemented for uobject"));
    EXPECT_TRUE(log.has_line("!G vs_play_particles_modifier not implemented for uobject"));
    EXPECT_TRUE(log.has_line("!G vs_stop_particles_modifier not implemented for uobject"));
    EXPECT_TRUE(log.has_line("!P vs_particles_color not implemented for uobject"));
}

} // namespace

// The highlight bits: the shown bit follows an ask of the entity or a script's blink unless vetoed;
// lifting the veto lets the script's ask through, and other bits stay as they were.
TEST(highlight_word, theShownBitFollowsAnAskUnlessItIsVetoed) {
    using e = uobject_effect;
    // The script's ask is the bit under test. The entity's own ask and the veto are only read from
    // the word, apart from a lift, which clears the veto.
    constexpr uint64_t own = e::render_highlight, script = e::render_highlight_other,
                       veto = e::render_highlight_veto, shown = e::render_highlight_shown;
    struct blink_case {
        uint64_t word;
        bool on, lift;
        uint64_t expected;
    };
    // Shown is worked out afresh from the asks and the veto. With own and script set, ending the
    // blink leaves own | shown, because one ask remains. In the last row the veto removes a shown
    // bit that was already set, while the low 0xFF passes through.
    const blink_case cases[] = {
        {0, true, false, script | shown},
        {veto, true, false, veto | script},
        {veto, true, true, script | shown},
        {script | shown, false, false, 0},
        {own | script | shown, false, false, own | shown},
        {own | veto | shown | 0xFFull, false, false, own | veto | 0xFFull},
    };
    for (const blink_case& c : cases)
        EXPECT_EQ(e::highlight_word(c.word, script, c.on, c.lift), c.expected)
            << std::hex << c.word << " " << c.on << c.lift;
}

// The player's brain: the states of the player's graph, and the combat cover it offers other
// brains, searched again only away from the last search point and not soon after a failure.
#include "ai/brain/player_brain_unit.h"

#include <gtest/gtest.h>

#include "ai/brain/memory_manager.h"
#include "ai/covers/cover_manager.h"
#include "ai/covers/cover_table.h"
#include "ai/navigation/ai_npc.h"
#include "core/refs/ref_counted.h"

namespace player_brain_test {

struct player_body : ref_object {};

struct player_npc final : ai_npc {
    uint32_t now = 10000;
    vec3f at{0.0f, 0.0f, 0.0f};
    player_body self;
    uint8_t ai_cover_shape() const override { return 0; }
    bool ai_cover_test(const cover_record&, bool) const override { return true; }
    bool ai_direct_path(const map_position&) const override { return false; }
    bool ai_reachable(const map_position&, const map_position&) const override { return false; }
    weak_ref ai_self() const override {
        weak_ref r;
        r.set_object(const_cast<player_body*>(&self));
        return r;
    }
    vec3f ai_npc_position() const override { return at; }
    vec3f ai_facing() const override { return vec3f{0.0f, 0.0f, 1.0f}; }
    uint32_t ai_clock_ms() const override { return now; }
};

// The level's combat covers stand in as one cover the search finds or not.
struct test_brain final : player_brain_unit {
    cover_record* offered = nullptr;
    bool find_combat_cover(const vec3f&, float, float, weak_ref& out) override {
        if (!offered) return false;
        out.assign(offered->get_weak_link());
        return true;
    }
    // The player's sight, when its record gives one.
    float own_range = 0.0f;
    bool player_vision(vision_parameters& out) const override {
        if (own_range == 0.0f) return false;
        out.range = own_range;
        out.rays = 1;
        return true;
    }
    // The combat cover the offered one belongs to, when the level has one.
    const combat_cover* source = nullptr;
    bool combat_cover_of(const cover_record* c, const combat_cover*& out) const override {
        out = c == offered ? source : nullptr;
        return out != nullptr;
    }
};

struct player_brain : ::testing::Test {
    player_npc npc;
    test_brain brain;
    void SetUp() override { brain.attach(&npc); }
};

// The player drives its brain: only the script, the flinch and the last resort are its tasks, and
// the attach still appends the combat task.
TEST_F(player_brain, itsTasksAreTheScriptTheFlinchTheLastResortAndTheCombatTask) {
    const brain_task* want[] = {&brain.script_task, &brain.flinch, &brain.do_nothing, brain.combat_task};
    ASSERT_NE(brain.combat_task, nullptr);
    ASSERT_EQ(brain.tasks.size(), sizeof want / sizeof *want);
    for (uint32_t i = 0; i < brain.tasks.size(); ++i)
        EXPECT_EQ(brain.tasks[i], want[i]) << i;
}

TEST(player_brain_states, idleAndMoveWalkCrouchingCrouchesOthersStay) {
    struct row {
        const char *in, *out;
    } rows[] = {{"idle", "move"},
                {"move_gun", "move"},
                {"crouch_idle_gun", "crouch_move"},
                {"crouch_move", "crouch_move"},
                {"turn", "turn"}};
    for (const row& r : rows)
        EXPECT_EQ(player_brain_unit::anim_state_name(str_shared(r.in)), str_shared(r.out)) << r.in;
}

TEST_F(player_brain, theCoverStaysWhileThePlayerStaysNearWhereItWasFound) {
    {
        cover_record c;
        c.id = 3;
        c.position = vec3f{1.0f, 0.0f, 1.0f};
        brain.offered = &c;
        weak_ref out;
        EXPECT_TRUE(brain.own_cover(out));
        EXPECT_EQ(brain.searches, 1u) << "the first ask searches";
        EXPECT_EQ(out.get<cover_record>(), &c);
        npc.at = vec3f{1.9f, 3.9f, -1.9f};
        brain.own_cover(out);
        EXPECT_EQ(brain.searches, 1u) << "within 2 m (and 4 m up) no new search";
        brain.offered = nullptr;
    }
    weak_ref out;
    EXPECT_TRUE(brain.own_cover(out));
    EXPECT_FALSE(out.is_alive()) << "the same cover, gone since";
    EXPECT_EQ(brain.searches, 1u);
}

TEST_F(player_brain, aFailedSearchWaitsUnderASecond) {
    weak_ref out;
    brain.own_cover(out);
    EXPECT_EQ(brain.searches, 1u);
    const uint32_t wait = brain.retry_time - npc.now;
    EXPECT_LT(wait, 1000u);
    if (wait > 0) {
        npc.now += wait - 1;
        brain.own_cover(out);
        EXPECT_EQ(brain.searches, 1u);
        npc.now += 1;
    }
    brain.own_cover(out);
    EXPECT_EQ(brain.searches, 2u);
}

TEST_F(player_brain, aHeldCoverNearThePlayerIsTakenWithoutASearch) {
    cover_record c;
    c.id = 4;
    c.position = vec3f{0.5f, 0.0f, 0.5f};
    cover_link_bind(brain.cover, &c);
    weak_ref out;
    brain.own_cover(out);
    EXPECT_EQ(brain.searches, 0u);
    EXPECT_EQ(out.get<cover_record>(), &c);
    brain.cover.reset();
    brain.found_cover.reset();
}

// Another brain choosing the nearest cover weighs the one the player offers, but only a cover of
// the level's combat covers.
TEST_F(player_brain, theNearestCoverChoiceTakesTheCombatCoverThePlayerOffers) {
    cover_record near, far;
    near.position = vec3f{1.0f, 0.0f, 0.0f};
    far.position = vec3f{6.0f, 0.0f, 0.0f};
    combat_cover near_source{}, far_source{};
    brain.offered = &near;
    weak_ref link;
    const combat_cover* source = nullptr;
    EXPECT_FALSE(brain.own_cover_candidate(link, source)) << "a cover of no combat cover";
    EXPECT_EQ(source, nullptr);
    brain.source = &near_source;
    EXPECT_TRUE(brain.own_cover_candidate(link, source));
    EXPECT_EQ(link.get<cover_record>(), &near);
    EXPECT_EQ(source, &near_source);

    const cover_manager covers;
    link.assign(far.get_weak_link());
    source = &far_source;
    vec3f last{0.0f, 0.0f, 0.0f};
    ai_brain_unit::nearest_cover_candidate(&brain, covers, vec3f{0.0f, 0.0f, 0.0f}, link, source, 5.0f, last);
    EXPECT_EQ(link.get<cover_record>(), &near) << "the player's cover is nearer than the one in hand";
    EXPECT_EQ(source, &near_source);
    brain.found_cover.reset();
}

// Whatever the mental state selects, the player's own sight is in place after every update, and
// nothing blends it toward the selected set; without its own values the selection stands.
TEST_F(player_brain, theSightKeepsThePlayersOwnValuesInEveryMentalState) {
    ASSERT_TRUE(brain.memory.all_components_set());
    vision_sensor& v = *brain.memory.vision();
    v.sets[0].range = 30.0f, v.sets[1].range = 40.0f, v.sets[2].range = 50.0f;
    v.transition_times[2] = 1000;
    // Uber alert blends toward the danger set; the others take their set at once.
    for (uint8_t state : {uint8_t(0), uint8_t(30), uint8_t(40), uint8_t(50)}) {
        brain.own_range = 0.0f;
        v.set_mental_state(state);
        brain.update_sensor_conditions(0);
        EXPECT_FLOAT_EQ(v.destination.range, state == 0    ? 30.0f
                                             : state == 30 ? 40.0f
                                                           : 50.0f)
            << int(state) << ": the selection without the player's values";
        EXPECT_FALSE(brain.sight_is_own()) << int(state);
        brain.own_range = 123.0f;
        v.set_mental_state(state);
        v.transition_speed = 0.5f;
        brain.update_sensor_conditions(100);
        EXPECT_FLOAT_EQ(v.parameters.range, 123.0f) << int(state);
        EXPECT_FLOAT_EQ(v.destination.range, 123.0f) << int(state);
        EXPECT_EQ(v.transition_speed, 0.0f) << int(state);
        EXPECT_TRUE(brain.sight_is_own()) << int(state);
    }
}

// A state asked of the player's body is the one its graph knows.
TEST_F(player_brain, theStatesAskedOfItsBodyAreThoseOfThePlayersGraph) {
    brain.set_anim_state_named(str_shared("crouch_idle_gun"), true);
    EXPECT_EQ(brain.cur_action, str_shared("crouch_move"));
    EXPECT_EQ(brain.target_action, str_shared("crouch_move"));
    brain.set_anim_state_named(str_shared("turn"), true);
    EXPECT_EQ(brain.cur_action, str_shared("turn"));
}

} // namespace player_brain_test

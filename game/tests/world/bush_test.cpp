/*
 * Checks how a bush reacts to someone walking in, first the bare geometry and then the whole path
 * from a notification to a played sequence. The aim takes the intruder's position into the bush's
 * frame and gives either a distance and heading or the verdict that the intruder is below. An
 * entry report picks the rustle or the danger rustle by that verdict, and the end of either
 * sequence leads back to the idle. The second test gives the three sequences different numbers, so
 * the current one tells which choice was made.
 */
#include <gtest/gtest.h>
#include <cmath>
#include <memory>

#include "core/crc/crc32.h"
#include "game/npc/npc_classes.h"
#include "game/object/object_factory.h"
#include "game/tests/game_test_support.h"
#include "game/tests/world/walk_in_scene.h"
#include "game/world/world_classes.h"

namespace {

using game_test::placed;

// Where the rustle aims: the intruder's distance and heading in the bush's frame, or the danger
// rustle below it.
TEST(bush_aim, takesTheIntrudersDistanceAndHeadingInItsOwnFrameOrTheDangerBelowIt) {
    struct aim_case {
        const char* what;
        float bush_yaw;
        vec3f bush_at;
        vec3f intruder;
        // How far below the bush the intruder must be for the danger, strictly: with 1.0, a drop
        // from 2 to 0.5 is danger, a drop from 2 to 1 is not.
        float under;
        bool danger;
        // Measured in space, while the heading is flat: an intruder at (0, 3, 4) is 5 away at yaw
        // 0.
        float dist;
        float yaw;
    } const cases[] = {
        {"ahead", 0, {0, 0, 0}, {0, 0, 3}, 1.0f, false, 3.0f, 0.0f},
        {"from +x", 0, {0, 0, 0}, {2, 0, 0}, 1.0f, false, 2.0f, 90.0f},
        {"from -x", 0, {0, 0, 0}, {-2, 0, 0}, 1.0f, false, 2.0f, -90.0f},
        {"behind", 0, {0, 0, 0}, {0, 0, -4}, 1.0f, false, 4.0f, -180.0f},
        {"ahead of a turned bush", 90, {5, 0, 5}, {8, 0, 5}, 1.0f, false, 3.0f, 0.0f},
        {"beside a turned bush", 90, {5, 0, 5}, {5, 0, 3}, 1.0f, false, 2.0f, 90.0f},
        {"above", 0, {0, 0, 0}, {0, 3, 4}, 1.0f, false, 5.0f, 0.0f},
        {"1.5 m below", 0, {0, 2, 0}, {0, 0.5f, 1}, 1.0f, true, 0.0f, 0.0f},
        {"just not below", 0, {0, 2, 0}, {0, 1.0f, 0}, 1.0f, false, 1.0f, 0.0f},
        {"at its own origin", 30, {1, 0, 1}, {1, 0, 1}, 1.0f, false, 0.0f, 0.0f},
    };
    for (const aim_case& c : cases) {
        // Values that no aim in the table gives, so it shows when aim_at() leaves them untouched,
        // as it does on danger.
        float dist = -1.0f, yaw = -1.0f;
        const bool danger = bush::aim_at(placed(c.bush_yaw, c.bush_at), c.intruder, c.under, dist, yaw);
        EXPECT_EQ(danger, c.danger) << c.what;
        if (c.danger) {
            EXPECT_EQ(dist, -1.0f) << c.what << ": nothing aimed";
            continue;
        }
        EXPECT_NEAR(dist, c.dist, 1e-4f) << c.what;
        EXPECT_NEAR(yaw, c.yaw, 0.01f) << c.what;
        EXPECT_TRUE(std::isfinite(yaw)) << c.what;
    }
}

using bush_test = game_test::factory_fixture;

// Only a live creature walking in rustles the bush, with the danger rustle from below; the end of a
// rustle goes back to the idle, the end of the idle does nothing.
TEST_F(bush_test, rustlesAtALiveCreatureEnteringAndGoesBackToItsIdle) {
    game_test::walk_in_scene<bush> scene("BUSH");
    ASSERT_TRUE(scene.ready());
    bush* b = scene.self;
    base_npc* npc = scene.npc;
    uobject* p = scene.prop.get();
    bush_section s;
    s.under_distance = 1.0f;
    b->own_params = &s;
    b->idle_state = 4;
    b->rustle_state = 5;
    b->rustle_danger_state = 6;
    b->world = placed(0, {0, 2, 0});
    npc->health = 100.0f;
    npc->world = placed(0, {0, 2, 2});
    p->world = npc->world;

    struct notify_case {
        const char* what;
        uobject* who;
        float health;
        float y;
        uint32_t kind;
        int32_t seq;
    } const cases[] = {
        {"a creature enters", npc, 100.0f, 2.0f, 0, 5},       {"a creature leaves", npc, 100.0f, 2.0f, 1, 4},
        {"a dead creature enters", npc, 0.0f, 2.0f, 0, 4},    {"a prop enters", p, 100.0f, 2.0f, 0, 4},
        {"a creature passes below", npc, 100.0f, 0.5f, 0, 6},
    };
    for (const notify_case& c : cases) {
        // Every row starts from the idle, so a 4 afterwards means that nothing was played.
        b->sequence.current_seq = 4;
        npc->health = c.health;
        // The height decides between the rustles: at 2 the creature is level with the bush, at 0.5
        // it is 1.5 below, past the limit of 1.
        npc->world.m[3][1] = c.y;
        b->on_deferred_notify(c.who->get_self_ref(), c.kind);
        EXPECT_EQ(b->sequence.current_seq, c.seq) << c.what;
    }
    // The sequence player tells the bush of the rustle's end (a forced play above told nothing).
    b->sequence.sequence_end_callback(6);
    EXPECT_EQ(b->sequence.current_seq, 4) << "the danger rustle ends into the idle";
    // A number that is none of the bush's three, so an idle restarted by mistake would show as 4.
    b->sequence.current_seq = 9;
    b->on_sequence_end(4);
    EXPECT_EQ(b->sequence.current_seq, 9) << "the idle's end plays nothing";
}

} // namespace

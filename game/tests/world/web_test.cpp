/*
 * Checks the web in two ways. Its heading, facing and removal-delay functions are static, so
 * tables of plain values go through them with no entity made. The last test makes one web through
 * the factory and takes it through creatures entering and leaving, a swing, a burn and the burn's
 * end. Those steps share the web, and what it holds inside, its burnt flag and its listeners carry
 * over, so their order matters.
 */
#include <gtest/gtest.h>
#include <cmath>
#include <memory>
#include <vector>

#include "core/crc/crc32.h"
#include "game/npc/npc_classes.h"
#include "game/object/object_factory.h"
#include "game/tests/game_test_support.h"
#include "game/tests/world/walk_in_scene.h"
#include "game/world/world_classes.h"

namespace {

using game_test::placed;

// The swing leans towards whoever walked in: its heading in the web's own frame.
TEST(web_aim, takesTheHeadingOfWhoeverWalkedInInTheWebsOwnFrame) {
    // Headings are in degrees, positive towards the web's +x, and straight behind is expected as
    // -180, not 180. A web turned 90 at (5,0,5) has its forward axis along +x, so someone at
    // (8,0,5) is at 0. With no horizontal offset, above the web or at its origin, the heading must
    // be 0.
    struct yaw_case {
        const char* what;
        float web_yaw;
        vec3f web_at;
        vec3f who;
        float yaw;
    } const cases[] = {
        {"ahead", 0, {0, 0, 0}, {0, 0, 3}, 0.0f},
        {"from +x", 0, {0, 0, 0}, {2, 0, 0}, 90.0f},
        {"from -x", 0, {0, 0, 0}, {-2, 0, 0}, -90.0f},
        {"behind", 0, {0, 0, 0}, {0, 0, -4}, -180.0f},
        {"ahead of a turned web", 90, {5, 0, 5}, {8, 0, 5}, 0.0f},
        {"above it", 0, {0, 0, 0}, {0, 3, 0}, 0.0f},
        {"at its own origin", 30, {1, 0, 1}, {1, 0, 1}, 0.0f},
    };
    for (const yaw_case& c : cases) {
        const float yaw = web::yaw_to(placed(c.web_yaw, c.web_at), c.who);
        EXPECT_NEAR(yaw, c.yaw, 0.01f) << c.what;
        EXPECT_TRUE(std::isfinite(yaw)) << c.what;
    }
}

// A lit lighter burns the web only while the player faces it within 30 degrees.
TEST(web_aim, theLighterBurnsItOnlyWhileThePlayerFacesItWithin30Degrees) {
    // The player stands at the origin in every row. The rows at 29 and 31 degrees bracket the
    // limit, on both sides for 31. With the web at the player's own position there is no direction
    // to compare, and the answer must be false.
    struct face_case {
        const char* what;
        float player_yaw;
        vec3f web_at;
        bool faces;
    } const cases[] = {
        {"straight at it", 0, {0, 0, 5}, true},
        {"29 degrees off", 29, {0, 0, 5}, true},
        {"31 degrees off", 31, {0, 0, 5}, false},
        {"31 degrees the other way", -31, {0, 0, 5}, false},
        {"turned towards it", 90, {5, 0, 0}, true},
        {"its back to it", 180, {0, 0, 5}, false},
        {"standing in its middle", 120, {0, 0, 0}, false},
    };
    for (const face_case& c : cases)
        EXPECT_EQ(web::faces(placed(c.player_yaw, {0, 0, 0}), c.web_at), c.faces) << c.what;
}

// The 30 is a floor, not an addition: 0 and 29 both become 30, while 31 stays 31.
TEST(web_removal, aBurntWebGoesNoSoonerThan30Milliseconds) {
    const std::pair<uint32_t, uint32_t> cases[] = {{0, 30}, {29, 30}, {30, 30}, {31, 31}, {60000, 60000}};
    for (const auto& [delay, wait] : cases)
        EXPECT_EQ(web::removal_delay(delay), wait) << delay;
}

using web_test = game_test::factory_fixture;

struct recorded_burn : web_burn_listener {
    std::vector<uint32_t> states;
    web* leave_from = nullptr;
    void on_web_burn(const weak_ref&, uint32_t state) override {
        states.push_back(state);
        // Leaves from inside the callback, so the web's list of listeners changes while it is
        // still telling them.
        if (leave_from) leave_from->unsubscribe_burn(this);
    }
};

// Only a live creature walking in swings the web (and burns nothing); fire burns it once, telling
// its listeners, one of which leaves while told; the burn's end tells them again.
TEST_F(web_test, swingsAtALiveCreatureAndBurnsOnceTellingItsListeners) {
    game_test::walk_in_scene<web> scene("WEB");
    // Stops the test here if an entity is missing, since the pointers below are dereferenced
    // unchecked.
    ASSERT_TRUE(scene.ready());
    web* w = scene.self;
    base_npc* npc = scene.npc;
    uobject* p = scene.prop.get();
    web_section s;
    w->own_params = &s;
    // Three distinct numbers, so the current sequence alone shows which state was played.
    w->idle_state = 4;
    w->swing_state = 5;
    w->burn_state = 6;
    w->world = placed(0, {0, 0, 0});
    npc->world = placed(0, {0, 0, 1});
    p->world = npc->world;

    // Rows run in order on the same web: the first leaves the creature inside, so the second finds
    // it already there and starts no swing, and the third empties the web again. Kind 0 is
    // entering, 1 leaving.
    struct notify_case {
        const char* what;
        uobject* who;
        float health;
        uint32_t kind;
        int32_t seq;
        uint32_t inside;
    } const cases[] = {
        {"a creature enters", npc, 100.0f, 0, 5, 1},
        {"the same creature enters again", npc, 100.0f, 0, 4, 1},
        {"the creature leaves", npc, 100.0f, 1, 4, 0},
        {"a dead creature enters", npc, 0.0f, 0, 4, 0},
        {"a prop that cannot burn enters", p, 100.0f, 0, 4, 0},
    };
    for (const notify_case& c : cases) {
        // Back to the idle before each row, so a swing left by an earlier row can't pass for a new
        // one.
        w->sequence.current_seq = 4;
        npc->health = c.health;
        w->on_deferred_notify(c.who->get_self_ref(), c.kind);
        EXPECT_EQ(w->sequence.current_seq, c.seq) << c.what;
        EXPECT_EQ(w->inside.size(), c.inside) << c.what;
        EXPECT_FALSE(w->burned) << c.what;
    }
    w->sequence.sequence_end_callback(5);
    EXPECT_EQ(w->sequence.current_seq, 4) << "the swing ends into the idle";

    recorded_burn stays, leaves;
    leaves.leave_from = w;
    // The one that leaves comes first, so its removal must not make the web skip the listener
    // after it.
    w->subscribe_burn(&leaves);
    w->subscribe_burn(&stays);
    w->subscribe_burn(&stays);
    w->burn(false);
    EXPECT_TRUE(w->burned);
    EXPECT_EQ(w->sequence.current_seq, 6);
    // 9 is none of the three states, so any sequence started from here on would show.
    w->sequence.current_seq = 9;
    w->burn(false);
    EXPECT_EQ(w->sequence.current_seq, 9) << "burning twice changes nothing";
    w->on_deferred_notify(npc->get_self_ref(), 0);
    npc->health = 100.0f;
    w->on_deferred_notify(npc->get_self_ref(), 0);
    EXPECT_EQ(w->sequence.current_seq, 9) << "a burnt web no longer swings";
    w->on_sequence_end(5);
    EXPECT_EQ(w->sequence.current_seq, 9) << "nor goes back to its idle";
    w->on_sequence_end(6);
    EXPECT_EQ(stays.states, (std::vector<uint32_t>{0, 1})) << "subscribed once, told of both";
    EXPECT_EQ(leaves.states, (std::vector<uint32_t>{0})) << "left while told of the start";
    // The listener is a local destroyed before the scene's web, so it leaves the web's list first.
    w->unsubscribe_burn(&stays);
}

} // namespace

// The ladder over a player whose character the test moves: the grab's angles, the attach and its
// move, the arrival, the climb off the top in two moves, the foot, a jump, switching off, and the
// saved state.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "core/archive/archive_stream.h"
#include "core/crc/crc32.h"
#include "engine/shell/cengine.h"
#include "game/object/class_ids.h"
#include "game/object/object_factory.h"
#include "game/player/player_class_params.h"
#include "game/player/player_classes.h"
#include "game/tests/game_test_support.h"
#include "game/world/world_classes.h"
#include "testing/archive_bytes.h"

namespace {

using entity_ptr = std::unique_ptr<uobject, game_test::entity_deleter>;

// A character that stands where it is moved and records the ladder it is given.
struct ladder_body final : iphysics_character {
    // Reads back the last place set by move_to or by the fixture's stand, so the test has full
    // control of the player's height.
    vec3f get_feet_position() const override { return feet; }
    // Jumps straight to the target and leaves the output pointers untouched; nothing blocks or
    // slows the move.
    void move_to(const vec3f& target, float, bool*, float*, character_hit*) override { feet = target; }
    void attach_ladder(physics_owner* l) override { held = l; }
    void detach_ladder() override { held = nullptr; }
    vec3f feet{0, 0, 0};
    physics_owner* held = nullptr;
};

// Keeps only the codes, in order of arrival, so a test can compare a whole sequence at once; the
// sender is ignored.
struct event_log final : vs_ladder_listener {
    void on_ladder_event(const weak_ref&, uint8_t e) override { events.push_back(e); }
    std::vector<uint8_t> events;
};

// The two entity pointers own the objects, while p and l are typed views of them. The parameters,
// the section and the log are lent to the entities by address, so they must live until TearDown
// has destroyed both.
struct ladder_fixture : game_test::factory_fixture {
    player_class_params params;
    ladder_class_section section;
    entity_ptr made_player, made_ladder;
    cplayer* p = nullptr;
    ladder* l = nullptr;
    ladder_body* body = nullptr;
    event_log log;

    void SetUp() override {
        factory_fixture::SetUp();
        g_engine.network = 0;
        made_player.reset(create_entity(make_clsid("PLAYER")));
        made_ladder.reset(create_entity(make_clsid("LADDER")));
        p = made_player ? uobject_cast<cplayer>(made_player.get()) : nullptr;
        l = made_ladder ? uobject_cast<ladder>(made_ladder.get()) : nullptr;
        ASSERT_NE(p, nullptr);
        ASSERT_NE(l, nullptr);
        // Angles in radians: about 30 degrees here and 45 degrees below.
        params.ladder_link_angle = 0.5236f;
        params.ladder_face_angle = 0.7854f;
        p->player_params = &params;
        p->health = 100.0f;
        // The player's reference owns the body from the next line on. The raw pointer is only for
        // the test to read and move it and must not be deleted.
        body = new ladder_body;
        p->body = ref_ptr<iphysics_character>(body);
        // The ladder at the origin, climbed facing +z; its box 2 m high, the top reached 0.75 m
        // below it.
        section.threshold = 0.75f;
        l->own_params = &section;
        // In z the box runs from -0.6 to 0.3, so it is 0.9 deep and half of that is 0.45, the
        // distance back at which the grab places the player.
        l->bb_min = {-0.5f, 0.0f, -0.6f};
        l->bb_max = {0.5f, 2.0f, 0.3f};
        // Marks the box as already taken, so that the bounds set above stand.
        l->bb_set = 1;
        l->detach_side = 0;
        l->detach_distance = 0.8f;
        l->detach_speed = 0.4f;
        l->add_listener(&log);
        // Has to follow the creation of the body, because stand writes to its feet.
        stand(0.0f, 0.0f, -0.4f);
        look(0.0f, 0.0f, 1.0f);
    }
    // The entities go while the factory fixture is still up, and the view returns to fixed values
    // because the engine object is shared with other tests.
    void TearDown() override {
        made_ladder.reset();
        made_player.reset();
        g_engine.view.position = {0, 0, 0};
        g_engine.view.direction = {0, 0, 1};
        factory_fixture::TearDown();
    }
    // Moves the entity's matrix and the body's feet together, so they agree whichever of them the
    // ladder reads. The eye goes 1.7 m above the feet and 1 m back along z, which puts the ladder
    // in front of a view along +z.
    void stand(float x, float y, float z) {
        p->world.m[3][0] = x, p->world.m[3][1] = y, p->world.m[3][2] = z;
        body->feet = {x, y, z};
        g_engine.view.position = {x, y + 1.7f, z - 1.0f};
    }
    void look(float x, float y, float z) { g_engine.view.direction = {x, y, z}; }
    // Frames of the ladder's update, 50 ms each.
    void frames(int n) {
        matrix m = l->world;
        for (int i = 0; i < n; ++i)
            l->update(50, m);
    }
    // Runs single frames until the ladder's move time is used up; the small limit absorbs rounding
    // left by repeated subtraction. The loop ends only if an update lowers that time.
    void run_out_moves() {
        while (l->automove_dt > 0.001f)
            frames(1);
    }
};

TEST_F(ladder_fixture, theGrabNeedsTheViewOnTheLadderAlongItsClimbingSide) {
    // Eye and feet stay put through the three cases, so the direction of the view alone decides.
    // Looking away fails even though it runs along the same axis, so the sign counts.
    const struct {
        const char* what;
        vec3f view;
        bool taken;
    } cases[] = {
        {"looking at it along its side", {0, 0, 1}, true},
        {"looking across it", {1, 0, 0}, false},
        {"looking away", {0, 0, -1}, false},
    };
    for (const auto& c : cases) {
        look(c.view.x, c.view.y, c.view.z);
        EXPECT_EQ(l->grab_ladder(*p), c.taken) << c.what;
        EXPECT_EQ(l->player.is_alive(), c.taken) << c.what;
        if (l->player.is_alive()) {
            // Switching off releases the player and switching on makes the ladder usable again, so
            // the next case starts with a free ladder.
            l->set_enabled(false);
            l->set_enabled(true);
        }
    }
    // A disabled ladder takes nobody and says so.
    log.events.clear();
    look(0, 0, 1);
    l->set_enabled(false);
    EXPECT_FALSE(l->grab_ladder(*p));
    EXPECT_FALSE(l->player.is_alive());
    EXPECT_TRUE(log.events.empty()) << "switching a free ladder off tells nobody";
}

// Follows the player from the grab to the exit. The top line is at 2 - 0.75 = 1.25, so a height of
// 1.0 is still climbing and 1.3 starts the way off.
TEST_F(ladder_fixture, fromTheFootTheClimbEndsOffTheTopInTwoMovesThenDetachedAndTopExit) {
    ASSERT_TRUE(l->grab_ladder(*p));
    EXPECT_EQ(body->held, l->trigger_events());
    EXPECT_TRUE(p->ladder_linked());
    EXPECT_EQ(l->linked_top, 0);
    // The move onto the ladder: its middle across, half the box's depth back, 0.3 m up, at once.
    EXPECT_NEAR(p->automove_pos.x, 0.0f, 1e-5f);
    EXPECT_NEAR(p->automove_pos.y, 0.3f, 1e-5f);
    EXPECT_NEAR(p->automove_pos.z, -0.45f, 1e-5f);
    EXPECT_FLOAT_EQ(p->automove_dt, 0.005f);
    run_out_moves();
    // The arrival is reported by an update after the move has run out, so a few more frames are
    // needed before both events are in the log.
    frames(4);
    EXPECT_EQ(log.events, (std::vector<uint8_t>{ladder::event_attached, ladder::event_arrived}));
    // Climbing: the top line is 2 - 0.75 above the foot.
    stand(0.0f, 1.0f, -0.45f);
    frames(1);
    EXPECT_EQ(l->link_state, 0);
    stand(0.0f, 1.3f, -0.45f);
    frames(1);
    EXPECT_EQ(l->link_state, ladder::event_top);
    EXPECT_FLOAT_EQ(l->automove_dt, 0.8f);
    // First to the box's far side at 2 - 0.75 + 0.03, then on by the distance, as high again.
    EXPECT_NEAR(p->automove_pos.z, 0.3f, 1e-5f);
    // The height is 2 - 0.75 + 0.03 = 1.28, just above the top line.
    EXPECT_NEAR(p->automove_pos.y, 1.28f, 1e-5f);
    ASSERT_EQ(p->automove_points.size(), 1u);
    // The second point adds the detach distance of 0.8 both ways: 0.3 + 0.8 = 1.1 in z and 1.28 +
    // 0.8 = 2.08 in height.
    EXPECT_NEAR(p->automove_points[0].position.z, 1.1f, 1e-5f);
    EXPECT_NEAR(p->automove_points[0].position.y, 2.08f, 1e-5f);
    EXPECT_TRUE(l->player.is_alive()) << "held until the moves have run";
    run_out_moves();
    // One more update after the moves releases the player.
    frames(1);
    EXPECT_FALSE(l->player.is_alive());
    EXPECT_FALSE(p->ladder_linked());
    EXPECT_EQ(body->held, nullptr);
    // 0 and 6 are the attached and arrived codes checked earlier; the detach is reported before
    // the reason for it.
    EXPECT_EQ(log.events, (std::vector<uint8_t>{0, 6, ladder::event_detached, ladder::event_top}));
}

// The living round runs first and ends with the player let go, which leaves the ladder free for
// the second grab.
TEST_F(ladder_fixture, goingDownNearTheFootLetsGoButNeverADeadPlayer) {
    for (bool alive : {true, false}) {
        log.events.clear();
        p->health = 100.0f;
        stand(0.0f, 0.0f, -0.4f);
        ASSERT_TRUE(l->grab_ladder(*p)) << alive;
        run_out_moves();
        frames(4);
        // This frame gives the ladder a height to compare with; the drop from 0.6 to 0.4 in the
        // next one then counts as going down.
        stand(0.0f, 0.6f, -0.45f);
        frames(1);
        // Health falls only after the grab, so the dead round tests the release and not the grab.
        if (!alive) p->health = 0.0f;
        stand(0.0f, 0.4f, -0.45f);
        frames(1);
        EXPECT_EQ(l->player.is_alive(), !alive) << alive;
        if (alive) {
            EXPECT_EQ(log.events, (std::vector<uint8_t>{0, 6, 1, ladder::event_bottom}));
        }
    }
}

TEST_F(ladder_fixture, fromAboveTheTopLineTheGrabFacesTheExitSideAndMovesDownOverASecond) {
    // A height of 1.5 is above the top line at 1.25, so the grab is handled as one from the top.
    stand(0.0f, 1.5f, 0.2f);
    look(0, 0, 1);
    EXPECT_FALSE(l->grab_ladder(*p)) << "from above the climbing side is the exit side's";
    look(0, 0, -1);
    ASSERT_TRUE(l->grab_ladder(*p));
    EXPECT_EQ(l->linked_top, 1);
    // The target is 2 m below the top line: 1.25 - 2 = -0.75.
    EXPECT_NEAR(p->automove_pos.y, 2.0f - 0.75f - 2.0f, 1e-5f);
    EXPECT_FLOAT_EQ(p->automove_dt, 1.0f);
}

TEST_F(ladder_fixture, aJumpAndSwitchingOffLetGoWithTheirReasonsAndWeaponKeysAreSwallowed) {
    ASSERT_TRUE(l->grab_ladder(*p));
    run_out_moves();
    // An answer of true means the hook swallowed the action, and the four codes are kept from the
    // player while linked; 12 below passes through.
    for (uint32_t a : {24u, 26u, 28u, 65u})
        EXPECT_TRUE(l->action_hook(a, true)) << a;
    EXPECT_FALSE(l->action_hook(12, true));
    EXPECT_TRUE(l->action_hook(11, false));
    EXPECT_EQ(l->link_state, 0) << "a release alone lets nothing go";
    // The press only asks for the release, which the next frame carries out. The log then holds no
    // arrival, as no extra frames ran after the first move.
    EXPECT_TRUE(l->action_hook(11, true));
    frames(1);
    EXPECT_FALSE(l->player.is_alive());
    EXPECT_EQ(log.events, (std::vector<uint8_t>{0, 1, ladder::event_jump}));

    log.events.clear();
    stand(0.0f, 0.0f, -0.4f);
    ASSERT_TRUE(l->grab_ladder(*p));
    // Unlike the jump, this lets go at once, without an update in between.
    l->set_enabled(false);
    EXPECT_FALSE(l->player.is_alive());
    EXPECT_FALSE(p->ladder_linked());
    EXPECT_EQ(log.events, (std::vector<uint8_t>{0, 1, ladder::event_disabled}));
}

TEST_F(ladder_fixture, theSavedStateComesBackAndTheBoxIsTakenAgain) {
    l->threshold_offset = 0.25f;
    l->detach_side = 2;
    l->enabled = 0;
    l->automove_complete = 3;
    l->player_height_last = 1.5f;
    // The state is written by one ladder and read by a freshly created one, so the values checked
    // below must have travelled through the archive.
    const std::vector<uint8_t> saved =
        test_support::archive_bytes(archive_stream::flag_keyed, [&](archive_stream& w) { l->save_state(w); });
    entity_ptr other(create_entity(make_clsid("LADDER")));
    ladder* o = uobject_cast<ladder>(other.get());
    ASSERT_NE(o, nullptr);
    // Set beforehand so that the 0 checked below can come only from loading. The bounds themselves
    // are restored: the height of 2 comes back although the flag asks for the box to be taken
    // again.
    o->bb_set = 1;
    ref_ptr<archive_stream> r = test_support::archive_reader(saved);
    ASSERT_TRUE(r);
    ASSERT_TRUE(o->load_state(*r, 1));
    EXPECT_FLOAT_EQ(o->threshold_offset, 0.25f);
    EXPECT_EQ(o->detach_side, 2);
    EXPECT_EQ(o->enabled, 0);
    EXPECT_EQ(o->automove_complete, 3);
    EXPECT_FLOAT_EQ(o->player_height_last, 1.5f);
    EXPECT_FLOAT_EQ(o->bb_max.y, 2.0f);
    EXPECT_EQ(o->bb_set, 0) << "the box is taken from the rebuilt form again";
    EXPECT_FALSE(o->player.is_alive());
}

} // namespace

/*
 * Creates characters by class name through the object factory and checks how they answer questions
 * about movement, packed counters, gait flags, spatial position, target points, camera tracks and
 * stored view values. Tests own their entities through a deleter-backed pointer and cast them with
 * uobject_cast before touching members. Most tests write fields directly, then call the query that
 * reads them, so the expected numbers show which bits or slots each query uses. Tests that need a
 * level, or the engine's network flag, swap the global in, remember the former value and put it
 * back at the end.
 */
#include "core/crc/crc32.h"
#include "engine/shell/cengine.h"
#include "game/monsters/monster_classes.h"
#include "game/object/class_ids.h"
#include "game/level/igame_level.h"
#include "game/player/player_classes.h"
#include "game/session/camera/camera_track_game.h"
#include "game/session/camera/camera_tracks.h"
#include "game/tests/game_test_support.h"
#include "physics/shells/physics_shell.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using game_test::factory_fixture;
using entity_ptr = std::unique_ptr<uobject, game_test::entity_deleter>;

// The class name is turned into a class id and the entity is made by the factory, so tests that
// call this derive from factory_fixture. The returned pointer owns the entity and releases it
// through entity_deleter.
entity_ptr make(const char* text) {
    return entity_ptr(create_entity(make_clsid(text)));
}

TEST_F(factory_fixture, eachCharacterClassMovesWithItsControllerKind) {
    struct kind_case {
        const char* text;
        uint32_t kind;
    };
    // Classes give the kinds 0, 1, 3 and 5 here. Kind 4 is missing from the table because it comes
    // from an entity flag and not from the class.
    const kind_case cases[] = {{"PLAYER", 0}, {"HUMAN", 1},     {"NPC", 1},    {"KID", 1},
                               {"WOMAN", 1},  {"DARKCHILD", 1}, {"LURKER", 3}, {"SIMPLE", 3},
                               {"AMEBA", 3},  {"RAT", 5},       {"ANOMALY", 5}};
    for (const kind_case& c : cases) {
        entity_ptr o = make(c.text);
        auto* n = uobject_cast<base_npc>(o.get());
        ASSERT_NE(n, nullptr) << c.text;
        EXPECT_EQ(n->movement_kind(), c.kind) << c.text;
        // The bit is added with OR, so the entity's other flags stay as they were. It outranks the
        // class: a RAT answers 5 before this line and 4 after it.
        n->entity_flags |= 0x10u;
        EXPECT_EQ(n->movement_kind(), 4u) << c.text;
    }
}

TEST_F(factory_fixture, theEventCounterCountsInThreeBits) {
    for (const char* text : {"HUMAN", "PLAYER"}) {
        entity_ptr o = make(text);
        auto* h = uobject_cast<human>(o.get());
        ASSERT_NE(h, nullptr) << text;
        // 9 is 1001 in binary, and its low three bits leave 1.
        h->set_event_counter(9);
        EXPECT_EQ(h->event_counter(), 1u) << text;
        h->set_event_counter(6);
        // The distance runs forward from the stored counter to the argument, modulo 8. With 6
        // stored, 1 lies (1 - 6) & 7 = 3 ahead, and 5, one step behind, reads as 7 ahead.
        EXPECT_EQ(h->event_distance(1), 3u) << text;
        EXPECT_EQ(h->event_distance(6), 0u) << text;
        EXPECT_EQ(h->event_distance(5), 7u) << text;
    }
}

// The counter and the 2-bit value share the player's packed word with bits they must keep.
TEST_F(factory_fixture, thePlayersPackedWordSettersKeepTheOtherBits) {
    entity_ptr o = make("PLAYER");
    auto* p = uobject_cast<cplayer>(o.get());
    ASSERT_NE(p, nullptr);
    // All bits below the counter are set. The counter sits in the top three bits, so storing 5
    // adds 5 << 13 = 0xA000 and gives 0xBFFF, and storing 0 brings 0x1FFF back.
    p->packed_word = 0x1FFF;
    p->set_event_counter(5);
    EXPECT_EQ(p->packed_word, 0xBFFFu);
    p->set_event_counter(0);
    EXPECT_EQ(p->packed_word, 0x1FFFu);
    p->packed_word = 0xFFFF;
    // The pair occupies bits 8 and 9: clearing it in 0xFFFF leaves 0xFCFF. A value of 6 is cut to
    // 2, and 2 << 8 = 0x200 gives 0xFEFF.
    p->set_packed_pair(0);
    EXPECT_EQ(p->packed_word, 0xFCFFu);
    p->set_packed_pair(6); // two bits only
    EXPECT_EQ(p->packed_word, 0xFEFFu);
    EXPECT_EQ(p->packed_pair(), 2u);
    EXPECT_EQ(p->event_counter(), 7u);
}

TEST_F(factory_fixture, theMovementFlagsAnswerThePlayersGaitQueries) {
    entity_ptr o = make("PLAYER");
    auto* p = uobject_cast<cplayer>(o.get());
    ASSERT_NE(p, nullptr);
    struct gait_case {
        uint32_t flags;
        bool sprint, run, walk, climb;
    };
    // In these rows a gait needs one of the low bits 0x1 or 0x2. With 0x1, adding 0x800 makes it a
    // sprint and adding 0x20 a walk, while 0x820 without a low bit is no gait at all. Running and
    // climbing can hold together, as 0x402 shows, but 0x400 alone does not climb.
    const gait_case cases[] = {{0x801, true, false, false, false}, {0x21, false, false, true, false},
                               {0x1, false, true, false, false},   {0x820, false, false, false, false},
                               {0x402, false, true, false, true},  {0x400, false, false, false, false}};
    for (const gait_case& c : cases) {
        p->move_state = c.flags;
        EXPECT_EQ(p->is_sprinting(), c.sprint) << std::hex << c.flags;
        EXPECT_EQ(p->is_running(), c.run) << std::hex << c.flags;
        EXPECT_EQ(p->is_walking(), c.walk) << std::hex << c.flags;
        EXPECT_EQ(p->is_climbing(), c.climb) << std::hex << c.flags;
    }
    // Unlike sprint, run and walk, these three states do not exclude each other: one flag word
    // answers yes to all of them.
    p->move_state = 0xD0;
    EXPECT_TRUE(p->is_jumping());
    EXPECT_TRUE(p->is_airborne());
    EXPECT_TRUE(p->is_crouching());
}

TEST_F(factory_fixture, anEventStampedInAFrameIsSeenInTheNextOnly) {
    entity_ptr o = make("LURKER");
    auto* n = uobject_cast<base_npc>(o.get());
    ASSERT_NE(n, nullptr);
    EXPECT_FALSE(n->event_in_previous_frame(0)); // never stamped
    // Stamping one slot is enough, since the query names a frame and no slot. With 41 stored,
    // frame 42 sees the event, while 41 itself and 43 do not.
    n->frame_stamps[1] = 41;
    EXPECT_TRUE(n->event_in_previous_frame(42));
    EXPECT_FALSE(n->event_in_previous_frame(41));
    EXPECT_FALSE(n->event_in_previous_frame(43));
}

// A body lying dead in its shell is filed where it lies; the living where they stand.
TEST_F(factory_fixture, aDeadCharacterInItsShellIsFiledHalfItsExtentHigher) {
    entity_ptr o = make("LURKER");
    auto* n = uobject_cast<base_npc>(o.get());
    ASSERT_NE(n, nullptr);
    n->centre = {1.0f, 3.0f, -2.0f};
    n->radius = 1.5f;
    n->model.assign(new render_model);
    n->model->box_min = {-1.0f, 0.0f, -2.0f, 0.0f};
    n->model->box_max = {1.0f, 1.0f, 2.0f, 0.0f}; // 2 wide, 4 deep
    // The entity keeps a plain pointer to this local shell. The shell is declared after the entity
    // and is destroyed first, which is why the pointer is cleared at the end of the test.
    cphysics_shell shell;
    n->shell = &shell;
    struct position_case {
        float health;
        bool with_shell;
        float y;
    };
    // Only a dead character with a shell is raised, from 3 to 5. The added 2 is half of the 4 deep
    // side; half the width would give 4 and half the height 3.5, so the result tells which side
    // was used.
    for (const position_case& c : {position_case{0.0f, true, 5.0f}, position_case{1.0f, true, 3.0f},
                                   position_case{0.0f, false, 3.0f}}) {
        n->health = c.health;
        n->shell = c.with_shell ? &shell : nullptr;
        float out[4];
        n->get_spatial_position(out);
        EXPECT_EQ(out[0], 1.0f);
        EXPECT_EQ(out[1], c.y) << "health " << c.health << " shell " << c.with_shell;
        EXPECT_EQ(out[2], -2.0f);
        EXPECT_EQ(out[3], 1.5f);
    }
    n->shell = nullptr;
}

TEST_F(factory_fixture, aHostTakesEveryTargetPointAndTheOthersOnlyWhileAlive) {
    entity_ptr o = make("NPC");
    auto* n = uobject_cast<base_npc>(o.get());
    ASSERT_NE(n, nullptr);
    n->health = 0.0f;
    // A refusal must leave no trace: the pending bit stays clear. The accepted call afterwards
    // sets that bit and nothing else, which is why the whole flag word is compared there.
    EXPECT_FALSE(n->accept_target_point({1, 2, 3}, false));
    EXPECT_EQ(n->update_flags & base_npc::target_pending, 0u);
    EXPECT_TRUE(n->accept_target_point({1, 2, 3}, true));
    EXPECT_EQ(n->update_flags, base_npc::target_pending);
    EXPECT_EQ(n->target_point.y, 2.0f);
    n->luminosity = 0.25f;
    EXPECT_EQ(n->get_luminosity(), 0.25f);
    // Single player is no host: a dead NPC refuses.
    n->update_flags = 0;
    EXPECT_FALSE(n->set_target_point({4, 5, 6}));
    // With health above zero the point is taken without the host's privilege.
    n->health = 1.0f;
    EXPECT_TRUE(n->set_target_point({4, 5, 6}));
    EXPECT_EQ(n->target_point.x, 4.0f);
    EXPECT_EQ(n->update_flags & base_npc::target_pending, base_npc::target_pending);
}

// The movement part is made once, on the first question, with the class's kind.
TEST_F(factory_fixture, theMovementPartIsMadeOnceOnFirstNeed) {
    struct part_case {
        const char* text;
        uint32_t flags;
        uint32_t kind;
    };
    // LURKER appears twice because the kind is read when the part is made: 3 by its class, 4 once
    // flag 0x10 is set.
    for (const part_case& c : {part_case{"RAT", 0, 5}, part_case{"HUMAN", 0, 1}, part_case{"LURKER", 0, 3},
                               part_case{"LURKER", 0x10, 4}, part_case{"PLAYER", 0, 0}}) {
        entity_ptr o = make(c.text);
        auto* n = uobject_cast<base_npc>(o.get());
        ASSERT_NE(n, nullptr) << c.text;
        n->entity_flags |= c.flags;
        EXPECT_EQ(n->movement, nullptr) << c.text;
        // The question returns null, yet it still creates the movement part, so a null answer does
        // not mean that nothing was made.
        EXPECT_EQ(n->movement_controller(), nullptr) << c.text; // no physics world
        npc_movement* first = n->movement;
        ASSERT_NE(first, nullptr) << c.text;
        EXPECT_EQ(first->kind, c.kind) << c.text;
        // XOR flips the flag whichever way it stood: the RAT would now be kind 4 and the flagged
        // LURKER kind 3. The same pointer afterwards shows that the part was kept.
        n->entity_flags ^= 0x10u; // a later change of kind does not make a second part
        EXPECT_FALSE(n->movement_controller_alive()) << c.text;
        EXPECT_EQ(n->movement, first) << c.text;
        // Without a controller the link is the address of one shared empty link, so the caller
        // gets an object to read and not a null pointer.
        EXPECT_EQ(n->controller_link(), &npc_movement::empty_link()) << c.text;
    }
}

} // namespace

// A track played over the viewed character reaches it through the level and its notices come in
// pairs; a character gone before the stop is not asked again.
TEST_F(factory_fixture, aTrackOverTheViewedCharacterCountsOnItAndReleasesAtTheStop) {
    igame_level level;
    igame_level* saved = g_level;
    g_level = &level;
    entity_ptr o = make("HUMAN");
    auto* n = uobject_cast<base_npc>(o.get());
    ASSERT_NE(n, nullptr);
    level.set_view_entity(n);
    camera_track t;
    t.time_end = 5.0f;
    t.flags = camera_track_actor_count | camera_track_lock_input | camera_track_view_notice;
    for (bool dies : {false, true}) {
        SCOPED_TRACE(dies);
        camera_track_game g;
        g.bind(&t);
        g.start_playing(0.0f, 0.0f);
        g.on_started(0.0f);
        // This reference points into the character. In the second pass the character is destroyed
        // before the stop, so the counts are read again only when it is still alive.
        const actor_track_state& s = n->track_view;
        EXPECT_EQ(s.camera_tracks, 1);
        EXPECT_EQ(s.input_locks, 1);
        EXPECT_EQ(s.view_notices, 1);
        EXPECT_EQ(s.single_notices, 1);
        if (dies) {
            // The level lets go of the character before it is destroyed, so the stop that follows
            // finds no viewed entity through it.
            level.set_view_entity(nullptr);
            o.reset();
        }
        g.stop(-1.0f);
        if (!dies) {
            EXPECT_EQ(s.camera_tracks, 0);
            EXPECT_EQ(s.input_locks, 0);
            EXPECT_EQ(s.view_notices, 0);
            EXPECT_EQ(s.single_notices, 0);
            // A stop without its start keeps the counts at zero.
            n->track_view.input_lock_notice(1);
            n->track_view.track_count(-1);
            EXPECT_EQ(s.input_locks, 0);
            EXPECT_EQ(s.camera_tracks, 0);
        }
    }
    g_level = saved;
}

// A force by angle waits until the viewed character looks within 30 degrees of the target, is told
// once, and the stop ends the request.
TEST_F(factory_fixture, theViewedCharacterTellsTheTrackWhenItsViewReachesTheTarget) {
    igame_level level;
    igame_level* saved = g_level;
    g_level = &level;
    entity_ptr o = make("HUMAN");
    entity_ptr target = make("HUMAN");
    auto* n = uobject_cast<base_npc>(o.get());
    ASSERT_NE(n, nullptr);
    level.set_view_entity(n);
    // The target stands 10 units along z from the eye at the origin, so the look along +z used
    // further down points straight at it.
    target->world.m[3][0] = 0.0f, target->world.m[3][2] = 10.0f;
    weak_ref link;
    link.set_object(target.get());
    camera_track t;
    t.time_end = 5.0f;
    camera_track_game g;
    g.bind(&t);
    g.start_playing(0.0f, 0.0f);
    g.clock_ms = 700;
    g.set_force_by_target(link, 1.0f, 0.0f, true, true);
    ASSERT_TRUE(n->track_view.attending());
    EXPECT_FLOAT_EQ(n->track_view.attention_value, 100.0f);
    // Measured from +z, the looks are 90, about 37 and about 24 degrees off. Only the last is
    // inside 30, and the track then notes its clock, 700; until then the time stays at -1.
    const struct {
        vec3f direction;
        int32_t reached;
    } looks[] = {{{1, 0, 0}, -1}, {{0.6f, 0, 0.8f}, -1}, {{0.4f, 0, 0.9f}, 700}};
    for (const auto& l : looks) {
        n->track_view.update_attention({0, 0, 0}, l.direction);
        EXPECT_EQ(g.reached_time, l.reached) << l.direction.x;
    }
    // The clock moves on so that a second notice would show as 900.
    g.clock_ms = 900;
    n->track_view.update_attention({0, 0, 0}, {0, 0, 1});
    EXPECT_EQ(g.reached_time, 700) << "told once";
    g.stop(-1.0f);
    EXPECT_FALSE(n->track_view.attending());
    link.reset();
    g_level = saved;
}

namespace {

// The player keeps the values of its view and aim; an NPC keeps none of them.
TEST_F(factory_fixture, thePlayerKeepsItsViewValuesAndAnNpcNone) {
    entity_ptr pp = make("PLAYER"), np = make("NPC");
    auto* p = uobject_cast<cplayer>(pp.get());
    auto* n = uobject_cast<base_npc>(np.get());
    ASSERT_TRUE(p && n);
    // The calls go through base_npc, the same interface the NPC is asked through below, so the two
    // sets of answers can be compared directly.
    base_npc* as_character = p;
    as_character->store_view_point({1.0f, 2.0f, 3.0f});
    EXPECT_EQ(p->stored_point.y, 2.0f);
    EXPECT_EQ(as_character->accumulate({1.0f, 1.0f, 0.0f, 2.0f}).w, 2.0f);
    // The sum is kept between calls, component by component: x is 1 + 0.5 = 1.5 and w is 2 + 1 =
    // 3.
    const vec4f sum = as_character->accumulate({0.5f, 0.0f, -1.0f, 1.0f});
    EXPECT_EQ(sum.x, 1.5f);
    EXPECT_EQ(sum.z, -1.0f);
    EXPECT_EQ(sum.w, 3.0f);
    p->stored_vectors[0] = {4.0f, 0.0f, 0.0f};
    p->stored_vectors[1] = {0.0f, 5.0f, 0.0f};
    p->stored_scalar = 0.75f;
    p->further_u32 = 42;
    EXPECT_EQ(as_character->stored_vector_first().x, 4.0f);
    EXPECT_EQ(as_character->stored_vector_second().y, 5.0f);
    EXPECT_EQ(as_character->stored_value(), 0.75f);
    EXPECT_EQ(as_character->further_value(), 42u);
    p->set_first_stored_byte(0x1234);
    EXPECT_EQ(p->stored_bytes[0], 0x34) << "the low byte";
    p->stored_bytes[1] = 9;
    EXPECT_EQ(p->second_stored_byte(), 9);
    p->luminosity = 0.3f;
    EXPECT_EQ(p->luminosity_value(), 0.3f);
    for (uint32_t i = 0; i < 3; ++i) {
        cplayer::entry e;
        e.value = 7 + i;
        e.data[0] = 11;
        ASSERT_TRUE(p->entries.push_back(e));
    }
    p->reset_entries();
    for (uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(p->entries[i].value, 0u) << i;
        EXPECT_EQ(p->entries[i].data[0], 11u) << "only the value is cleared";
    }

    n->store_view_point({1.0f, 2.0f, 3.0f});
    const vec4f none = n->accumulate({1.0f, 1.0f, 1.0f, 1.0f});
    // The NPC hands back zeros where the player hands back its sum, and its further value is
    // 0xFFFFFFFF, not 0.
    EXPECT_EQ(none.x + none.y + none.z + none.w, 0.0f);
    EXPECT_EQ(n->stored_vector_first().x, 0.0f);
    EXPECT_EQ(n->stored_value(), 0.0f);
    EXPECT_EQ(n->further_value(), 0xFFFFFFFFu);
}

// The player hears a request as the network game's only while another player is in the level.
TEST_F(factory_fixture, thePlayerHearsANetworkRequestOnlyBesideAnotherPlayer) {
    entity_ptr pp = make("PLAYER"), other = make("PLAYER");
    auto* p = uobject_cast<cplayer>(pp.get());
    ASSERT_NE(p, nullptr);
    igame_level level;
    igame_level* saved_level = g_level;
    const uint8_t saved_network = g_engine.network;
    g_level = &level;
    struct request_case {
        uint8_t network;
        uobject* level_player;
        bool hears;
    };
    // Both conditions are needed: the network flag set and a level player other than the one
    // asked. The player itself or no player at all in the level gives false.
    for (const request_case& c : {request_case{0, other.get(), false}, request_case{1, other.get(), true},
                                  request_case{1, pp.get(), false}, request_case{1, nullptr, false}}) {
        g_engine.network = c.network;
        level.set_player(c.level_player);
        EXPECT_EQ(p->hears_network_request(), c.hears) << int(c.network);
    }
    level.set_player(nullptr);
    g_engine.network = saved_network;
    g_level = saved_level;
}

} // namespace

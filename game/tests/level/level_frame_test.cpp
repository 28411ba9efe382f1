// The level object's frame: the named level callbacks queued at fixed frames of a start and of a
// load, their bodies' listener lists, and the entity sweep's walk.
#include "engine/shell/cengine.h"
#include "game/level/igame_level.h"
#include "game/object/game_alloc.h"
#include "game/session/camera/camera_manager.h"
#include "game/session/camera/camera_track_player.h"
#include "game/session/camera/camera_tracks.h"
#include "game/session/cgame.h"
#include "game/session/entities/entity_manager.h"
#include "game/tests/test_entity.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

// Gives each test its own game and entity table by pointing the globals g_game and
// g_entity_manager at members of the fixture. The old pointers are kept and put back in TearDown,
// so tests that run later in the same process see the globals unchanged.
struct level_fixture : ::testing::Test {
    void SetUp() override {
        saved_game = g_game;
        g_game = &game;
        saved_entities = g_entity_manager;
        g_entity_manager = &manager;
        // Created last, when both globals already point at the fixture's objects.
        level = game_new<igame_level>(16);
    }
    void TearDown() override {
        // The order matters: entities and level go while the globals still point at this fixture,
        // and only then are the old pointers put back. Deleting a null level is harmless, which
        // the test that deletes its level itself relies on.
        manager.destroy_all();
        delete level;
        g_entity_manager = saved_entities;
        g_game = saved_game;
    }
    // A template argument must be a compile-time constant, so the pointer passed in can't go into
    // make_member_delegate directly; it is compared and the matching delegate is built from a
    // literal. Anything other than the first two is taken for do_process_on_loadgame, so a new
    // callback needs its own branch here.
    bool queued(void (igame_level::*which)()) {
        callback_list& l = game.update_callbacks();
        if (which == &igame_level::do_process_on_level_begin)
            return l.contains(make_member_delegate<&igame_level::do_process_on_level_begin>(level, 1));
        if (which == &igame_level::do_process_on_startgame)
            return l.contains(make_member_delegate<&igame_level::do_process_on_startgame>(level, 1));
        return l.contains(make_member_delegate<&igame_level::do_process_on_loadgame>(level, 1));
    }
    cgame game;
    cgame* saved_game = nullptr;
    server_entity_manager manager;
    entity_manager* saved_entities = nullptr;
    igame_level* level = nullptr;
};

TEST_F(level_fixture, namedCallbacksAreQueuedOnceAtFramesOneAndFiveOfAStartOrALoad) {
    struct expect {
        uint32_t frame;
        uint32_t count;
        bool begin, start, load;
    };
    // A start: frames 1 to 8 of a running game. Both counters run from a start, so the load's
    // callback comes too (it does nothing outside a saved game's load).
    const expect start[] = {{1, 1, true, false, false},
                            {4, 1, true, false, false},
                            {5, 3, true, true, true},
                            {8, 3, true, true, true}};
    uint32_t f = 0;
    // Rows must stay in rising frame order, because f and the level carry over from one row to the
    // next: the row for frame 4 runs three more frames, the row for 5 just one. The queue is never
    // run in between, so counts add up: one callback from frame 1, two more at frame 5, and still
    // three at frame 8, which shows that nothing is queued twice.
    for (const expect& e : start) {
        while (f < e.frame) {
            level->frame_update(engine_state_running);
            ++f;
        }
        EXPECT_EQ(game.update_callbacks().size(), e.count) << "frame " << f;
        EXPECT_EQ(queued(&igame_level::do_process_on_level_begin), e.begin) << "frame " << f;
        EXPECT_EQ(queued(&igame_level::do_process_on_startgame), e.start) << "frame " << f;
        EXPECT_EQ(queued(&igame_level::do_process_on_loadgame), e.load) << "frame " << f;
    }
    // Frames that do not count add nothing.
    level->frames_since_start = 0;
    level->frames_since_load = 0;
    // With both counters at zero and an empty queue, six counted frames would pass frames 1 and 5
    // and leave three callbacks. A size of zero therefore proves that waiting for a key does not
    // advance the counters.
    game.update_callbacks().clear();
    for (int i = 0; i < 6; ++i)
        level->frame_update(engine_state_wait_key);
    EXPECT_EQ(game.update_callbacks().size(), 0u);

    // A saved game loads into the running level: only its counter starts again.
    level->frames_since_start = 20;
    // The start counter at 20 is already past frames 1 and 5, so it can queue nothing more. The
    // load counter passes 5 within the eight calls and queues its single callback.
    level->frames_since_load = 0;
    for (int i = 0; i < 8; ++i)
        level->frame_update(engine_state_save_load);
    EXPECT_EQ(game.update_callbacks().size(), 1u);
    EXPECT_TRUE(queued(&igame_level::do_process_on_loadgame));

    // A level that goes takes its queued callbacks with it.
    delete level;
    // Cleared so that TearDown does not delete the level a second time.
    level = nullptr;
    EXPECT_EQ(game.update_callbacks().size(), 0u);
}

// Counts level events and keeps the time given to each sweep visit, so the size of sweeps is also
// the number of visits.
struct counting : test_entity {
    uint32_t events = 0;
    std::vector<uint32_t> sweeps;
    void on_level_event() override { ++events; }
    void periodic_sweep(uint32_t sweep_time, uint32_t) override { sweeps.push_back(sweep_time); }
};

TEST_F(level_fixture, startAndLoadCallbacksTellTheirListsByHowTheLevelWasFilled) {
    counting a, b;
    level->startgame_listeners.push_back(&a);
    level->loadgame_listeners.push_back(&b);
    const struct {
        uint8_t from_save;
        uint32_t started, loaded;
    } cases[] = {{0, 1, 0}, {1, 0, 1}};
    // Both callbacks run in both cases, since a start queues both of them. The flag alone decides
    // which one speaks: with 0 the start list hears one event and the load list none, with 1 it is
    // the other way round.
    for (const auto& c : cases) {
        a.events = b.events = 0;
        level->loaded_from_save = c.from_save;
        level->do_process_on_startgame();
        level->do_process_on_loadgame();
        EXPECT_EQ(a.events, c.started) << "from save " << int(c.from_save);
        EXPECT_EQ(b.events, c.loaded) << "from save " << int(c.from_save);
    }
}

// 150 roots, every third with an attached child: each walk makes at most 100 visits, none twice,
// and consecutive walks go round the table; the time handed out changes at most every 20 s.
TEST_F(level_fixture, theSweepVisitsAtMostAHundredEntitiesAWalkNoneTwiceAndHoldsItsTime) {
    std::vector<counting*> all;
    // Roots get the ids 300 to 449 and children 1000 to 1147, so the two ranges can't collide.
    // With 50 children the table holds 200 entities, twice what one walk may visit.
    for (uint16_t i = 0; i < 150; ++i) {
        counting* e = game_new<counting>(alignof(counting));
        ASSERT_TRUE(manager.register_entity(e, uint16_t(300 + i)));
        all.push_back(e);
        if (i % 3 == 0) {
            counting* c = game_new<counting>(alignof(counting));
            ASSERT_TRUE(manager.register_entity(c, uint16_t(1000 + i)));
            // Parent and child are linked by hand in both directions; the child is also registered
            // under its own id, so a walk could come to it by either way and visit it twice.
            c->parent.set_object(e);
            weak_ref r;
            r.set_object(c);
            e->children.push_back(r);
            all.push_back(c);
        }
    }
    const struct {
        uint32_t now;
        // The held time is replaced only when more than 20000 ms have passed, and the walk that
        // notices this still hands out the old one. At 20000 the difference from 0 is not enough;
        // at 20001 it is, but 0 is handed out once more; at 30000 the walk gives 20001. At 40000
        // only 19999 ms have passed, so 20001 stays.
        uint32_t handed;
    } walks[] = {{1000, 0}, {20000, 0}, {20001, 0}, {30000, 20001}, {40000, 20001}};
    std::set<counting*> seen;
    for (const auto& w : walks) {
        // The visit records are emptied before each walk, so the limit of one visit applies to a
        // single walk, while seen gathers entities over all five.
        for (counting* e : all)
            e->sweeps.clear();
        level->sweep_entities(w.now);
        uint32_t visits = 0;
        for (counting* e : all) {
            EXPECT_LE(e->sweeps.size(), 1u) << "visited twice in one walk";
            for (uint32_t t : e->sweeps)
                EXPECT_EQ(t, w.handed) << "at " << w.now;
            visits += uint32_t(e->sweeps.size());
            if (!e->sweeps.empty()) seen.insert(e);
        }
        // Exactly 100 rather than at most 100, because the table is larger than one walk's limit.
        EXPECT_EQ(visits, 100u) << "at " << w.now;
    }
    // Five walks make 500 visits over 200 entities, so all are reached only if a walk goes on
    // where the one before stopped. A walk that began at the front each time would leave seen at
    // 100.
    EXPECT_EQ(seen.size(), all.size()) << "the walks went round the whole table";
}

// Writes each role change to a log shared by the entities, so the order of calls between two
// entities can be checked and not just their number.
struct role_log : test_entity {
    std::vector<std::string>* log = nullptr;
    std::string name;
    void on_player_lost(uobject* next) override { log->push_back(name + " lost player to " + of(next)); }
    void on_player_set() override { log->push_back(name + " is player"); }
    void on_view_lost(uobject* next) override { log->push_back(name + " lost view to " + of(next)); }
    void on_view_set() override { log->push_back(name + " has view"); }
    // The cast is unchecked, so each entity passed to set_player or set_view_entity in this test
    // must be a role_log or null.
    static std::string of(uobject* e) { return e ? static_cast<role_log*>(e)->name : "none"; }
};

TEST_F(level_fixture, playerAndViewChangesTellBothEntitiesAndAViewChangeStopsTheTracks) {
    ASSERT_NE(game.records.cameras, nullptr);
    std::vector<std::string> log;
    role_log a, b;
    a.log = b.log = &log;
    a.name = "a";
    b.name = "b";
    camera_track track;
    track.time_end = 10.0f;
    auto* playing = game_new<camera_track_player>(8);
    playing->bind(&track);
    // The player is bound and started before it is added, so that playing_count has a running
    // track to count.
    playing->start_at(0.0f);
    ASSERT_TRUE(game.records.cameras->add(playing));

    level->set_player(&a);
    level->set_player(&b);
    level->set_view_entity(&a);
    // Going from no view entity to a first one leaves the tracks playing. Only the change from a
    // to b, where an old view is given up, brings the count to zero.
    EXPECT_EQ(game.records.cameras->playing_count(), 1u) << "the first view stops nothing";
    level->set_view_entity(&b);
    EXPECT_EQ(game.records.cameras->playing_count(), 0u);
    // Clearing both roles logs the change to none, and also leaves the level without pointers to a
    // and b, which are locals that end before TearDown deletes the level.
    level->set_player(nullptr);
    level->set_view_entity(nullptr);
    // The entity that loses a role is told before the one that gains it. A first holder has no
    // loser before it, and a change to null has no one to tell afterwards.
    EXPECT_EQ(log, (std::vector<std::string>{"a is player", "a lost player to b", "b is player", "a has view",
                                             "a lost view to b", "b has view", "b lost player to none",
                                             "b lost view to none"}));
}

} // namespace

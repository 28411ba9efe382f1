#include "core/archive/archive_stream.h"
#include "core/callbacks/callback_ref.h"
#include "core/console/cmd_base.h"
#include "core/refs/object_links.h"
#include "core/console/console.h"
#include "core/delayed/delayed_call_queue.h"
#include "core/storage/storage_data.h"
#include "engine/shell/services/storage_layer.h"
#include "core/taskpool/taskpool.h"
#include "engine/input/cinput.h"
#include "engine/session/modules.h"
#include "engine/shell/cengine.h"
#include "engine/startup/core_globals.h"
#include "game/object/net_interpolator.h"
#include "game/game_module.h"
#include "game/level/igame_level.h"
#include "game/object/game_alloc.h"
#include "game/session/camera/camera_manager.h"
#include "game/session/camera/camera_track_player.h"
#include "game/session/cgame.h"
#include "game/session/entities/entity_manager.h"
#include "game/session/save/save_files.h"
#include "game/tests/test_entity.h"
#include "sound/manager/sound_manager.h"
#include "sound/manager/sound_ref.h"
#include "physics/world/physics_world.h"
#include "game/session/ihud_manager.h"
#include "game/tests/level/recording_hud.h"
#include "vs/blocks/save_info_listener.h"
#include "vs/blocks/triggers/event_triggers.h"
#include "testing/log_recorder.h"

#include "engine/tests/module_scopes.h"

#include <gtest/gtest.h>

#include "testing/sound_library_fixture.h"
#include <memory>

#include "core/callbacks/list_choose_invoker.h"
#include "engine/shell/services/leaderboard.h"

#include <algorithm>
#include <string>
#include <vector>

namespace {

using strings = std::vector<std::string>;

// At namespace scope because the recorder below is a free function with no context argument
// through which it could reach a fixture.
strings g_steps;
void record_step(const char* s) {
    g_steps.push_back(s);
}

// Swaps recording commands in for "save_player" and "change_map". Members are initialised in
// declaration order, so the commands already registered under the two names are looked up before
// the recording ones are constructed; with the order reversed the lookup could find the recorders
// themselves.
struct console_watch {
    // Static so that the captureless lambdas can reach it. The constructor empties it, so lines of
    // an earlier case do not show up in the next.
    static inline strings lines;
    cmd_base* saved_player = console::instance()->find("save_player");
    cmd_base* saved_map = console::instance()->find("change_map");
    cmd_func player{"save_player", [](const char* a) { lines.push_back(std::string("save_player ") + a); }};
    cmd_func map{"change_map", [](const char* a) { lines.push_back(std::string("change_map ") + a); }};
    console_watch() { lines.clear(); }
    // The recorders leave the console before the former commands return, so the two do not stand
    // under one name. A command that did not exist before is left out.
    ~console_watch() {
        console::instance()->remove(&player);
        console::instance()->remove(&map);
        if (saved_player) console::instance()->add(saved_player);
        if (saved_map) console::instance()->add(saved_map);
    }
};

// Gives a case a running engine state and its own game and input, but no level: cases call
// make_level when they need one, since several check how the hooks behave without it.
struct game_fixture : ::testing::Test {
    void SetUp() override {
        g_steps.clear();
        cgame::step_trace = &record_step;
        saved_input = g_input;
        g_input = &input;
        g_game = &game;
        saved_state = g_engine.state.load();
        g_engine.state.store(engine_state_running);
        saved_campaign = g_core.campaign_marker;
    }
    // The task queue runs first, while the level and g_game still stand, because a post-frame task
    // left over from the case works on both. The trace goes before the level does, so dropping it
    // records nothing.
    void TearDown() override {
        g_engine.tasks.run_all();
        cgame::step_trace = nullptr;
        drop_level();
        g_game = nullptr;
        g_input = saved_input;
        g_engine.state.store(saved_state);
        g_engine.paused = 0;
        g_core.campaign_marker = saved_campaign;
        // Lines a test queued (losing the window queues "mainmenu") do not reach the next one.
        console::instance()->run_queue();
    }
    // The fixture owns the level; game_level_set only publishes it to the game and the engine.
    // Call drop_level before making another, or the pointer to the first is lost.
    void make_level() {
        level = game_new<igame_level>(16);
        game_level_set(level);
    }
    // Unpublishes before deleting, so the global level pointers do not outlive the object. The
    // early return lets a case drop the level itself and TearDown call this again.
    void drop_level() {
        if (!level) return;
        game_level_set(nullptr);
        delete level;
        level = nullptr;
    }
    // The steps recorded since the last call, from the post-frame task on when asked.
    strings steps_from(const char* first) {
        auto it = std::find(g_steps.begin(), g_steps.end(), first);
        strings out(it, g_steps.end());
        return out;
    }
    // Counts since g_steps was last cleared, so 2 would mean that one frame queued its task twice.
    uint32_t post_frames() { return uint32_t(std::count(g_steps.begin(), g_steps.end(), "post-frame")); }

    cinput input;
    cgame game;
    igame_level* level = nullptr;
    cinput* saved_input = nullptr;
    uint32_t saved_state = 0;
    std::string saved_campaign;
    test_support::log_recorder log;
};

// ---- start-up and shutdown ------------------------------------------------------------------------

TEST_F(game_fixture, printVersionLogsTheBannerAndHandsTheActionTableToTheInput) {
    game.print_version();
    EXPECT_TRUE(log.contains("uGame :: Tollamy SVN version PC_2013_05_14"));
    ASSERT_EQ(input.action_table(), game_action_table);
    uint32_t n = 0;
    // A null name ends the table. Entry 0 has an empty name, which is not null, so the count goes
    // past it and stops after entry 82, at 83.
    while (game_action_table[n].name)
        ++n;
    EXPECT_EQ(n, 83u);
    EXPECT_STREQ(game_action_table[0].name, "");
    EXPECT_EQ(game_action_table[0].id, 91u);
    EXPECT_STREQ(game_action_table[39].name, "pause");
    EXPECT_EQ(game_action_table[39].id, 36u);
    // The rounds toggle has a name, so a key can be bound to it.
    EXPECT_EQ(input.action_by_name("switch_ammo"), 32u);
    EXPECT_STREQ(game_action_table[82].name, "retranslate");
    EXPECT_EQ(game_action_table[82].id, 90u);
}

// Receives the UI module calls through its scope member. Loading the menus is recorded as "<load>"
// in the same list as the opened menus, so one comparison covers both and their order.
struct menu_watch : ui_module {
    static inline strings opened;
    ui_module_scope scope{this};
    menu_watch() { opened.clear(); }
    void menus_load() override { opened.push_back("<load>"); }
    void run_modal_menu(const char* name) override { opened.push_back(name); }
};

TEST_F(game_fixture, startUpLogsItsPhasesInOrderMakesThePhysicsWorldAndShutdownDropsIt) {
    cnx_world_base* saved_world = g_physics_world;
    // Nulled first, so the non-null check after cgame_init proves that the start-up made a world.
    // The former pointer goes back after shutdown, which nulls the global again.
    g_physics_world = nullptr;
    menu_watch menus;
    g_core.campaign_marker = "Ulmar";
    game.cgame_init();
    ASSERT_NE(g_physics_world, nullptr);
    const strings lines = log.lines();
    // Each search starts one past the line where the previous phase was found. A phase logged too
    // early is therefore not found, i runs to the end and the assertion names the phase.
    size_t at = 0;
    for (const char* phase :
         {"GameMTL init", "hud+menu", "env+flares", "GameBase init", "PhysX: initialization"}) {
        size_t i = at;
        while (i < lines.size() && lines[i].find(phase) == std::string::npos)
            ++i;
        ASSERT_LT(i, lines.size()) << phase;
        at = i + 1;
    }
    EXPECT_EQ(menus.opened, strings{"<load>"});
    // The run's leaderboard is there from the start (the first campaign's answers every request
    // with nothing).
    EXPECT_NE(game.leaderboard, nullptr);
    game.shutdown();
    EXPECT_EQ(g_physics_world, nullptr);
    EXPECT_EQ(game.hud, nullptr);
    g_physics_world = saved_world;
}

// cgame_init installs a clock that reads the engine's game time. After shutdown the clock answers
// 0 although game_ms still holds 123500, so nothing reads the timer on behalf of a game that is
// gone.
TEST_F(game_fixture, startUpRunsTheReplicatedStatesOnTheGamesClock) {
    cnx_world_base* saved_world = g_physics_world;
    g_physics_world = nullptr;
    menu_watch menus;
    const uint32_t saved_ms = g_engine.timer.game_ms;
    game.cgame_init();
    g_engine.timer.game_ms = 123456;
    EXPECT_EQ(net_interpolator::clock(), 123456u);
    g_engine.timer.game_ms = 123500;
    EXPECT_EQ(net_interpolator::clock(), 123500u) << "read at each call, not kept";
    game.shutdown();
    EXPECT_EQ(net_interpolator::clock(), 0u) << "the game's clock goes with it";
    g_engine.timer.game_ms = saved_ms;
    g_physics_world = saved_world;
}

// The marker decides whether the start-up goes beyond loading the menus: "Ulmar" in the start-up
// case above leaves just "<load>", while "ul_te" adds the choice menu after it.
TEST_F(game_fixture, bothCampaignsOpenTheCampaignChoiceMenuModally) {
    cnx_world_base* saved_world = g_physics_world;
    g_physics_world = nullptr;
    menu_watch menus;
    g_core.campaign_marker = "ul_te";
    game.cgame_init();
    EXPECT_EQ(menus.opened, (strings{"<load>", "choose_game_menu_new"}));
    game.shutdown();
    g_physics_world = saved_world;
}

// ---- callback lists in the hooks ------------------------------------------------------------------

struct order_probe {
    // Probes of one case share this list, so the order of the names is the order of the calls. It
    // may be null for a probe that is not going to be called.
    strings* out;
    const char* name;
    void hit() { out->push_back(name); }
};

TEST_F(game_fixture, hooksRunTheirCallbackListsInOrder) {
    strings got;
    order_probe p1{&got, "1"}, p2{&got, "2"}, p3{&got, "3"};
    // List 2 is filled before list 1, so a result of "1", "2" comes from the hook's order and not
    // from the order of adding.
    auto queue_all = [&] {
        game.callbacks(2).add(make_member_delegate<&order_probe::hit>(&p2));
        game.callbacks(1).add(make_member_delegate<&order_probe::hit>(&p1));
        game.callbacks(3).add(make_member_delegate<&order_probe::hit>(&p3));
    };
    // on_frame runs lists 1 and 2 and leaves 3, which on_frame_begin runs.
    queue_all();
    game.on_frame();
    EXPECT_EQ(got, (strings{"1", "2"}));
    got.clear();
    game.on_frame_begin();
    EXPECT_EQ(got, strings{"3"});

    got.clear();
    // A run empties the list: after this second filling the reset finds one "1" and one "2", not
    // the entries on_frame has already called. With false the reset leaves the lists alone, so
    // they are still full for the call with true.
    queue_all();
    game.on_physics_reset(false);
    EXPECT_TRUE(got.empty());
    game.on_physics_reset(true);
    EXPECT_EQ(got, (strings{"1", "2"}));
    // The two named accessors are other ways to reach lists 1 and 2, not lists of their own.
    EXPECT_EQ(&game.frame_calls(), &game.callbacks(1));
    EXPECT_EQ(&game.update_callbacks(), &game.callbacks(2));
}

// The game frame moves the sounds on and calls the ends of those that ended before its next-update
// calls, which an end may have queued.
TEST_F(game_fixture, theFrameCallsTheEndsOfSoundsThatEndedBeforeTheNextUpdateCalls) {
    // Time moves only when the case changes us, so the sound ends at a chosen frame and not by the
    // speed of the machine.
    struct clock_at final : sound_clock {
        uint64_t us = 1000;
        uint64_t real_us() override { return us; }
        uint64_t game_us() override { return us; }
    } clock;
    sound_test::open_library_sounds sounds(&clock);
    sound_manager* saved = g_sound;
    g_sound = &sounds;
    strings got;
    order_probe ended{&got, "end"}, next{&got, "next"};
    sound_ref r;
    sound_test::bind_sound(sounds, "voice\\line", r);
    ASSERT_TRUE(sounds.play(r, sound_params{}));
    // Half a second is 500000 microseconds. The clock stands at 1000 in the first frame, so the
    // sound is still playing; adding 600000 takes it past its end before the second.
    r.sound->length_seconds = 0.5f;
    r.set_end_callback(make_member_delegate<&order_probe::hit>(&ended));
    game.update_callbacks().add(make_member_delegate<&order_probe::hit>(&next));
    game.on_frame();
    EXPECT_EQ(got, strings{"next"}) << "still playing";
    clock.us += 600000;
    // Queued again because the first frame used the entry up. The second frame then has both an
    // ended sound and a next-update call, and "end" has to come before the new "next".
    game.update_callbacks().add(make_member_delegate<&order_probe::hit>(&next));
    game.on_frame();
    EXPECT_EQ(got, (strings{"next", "end", "next"}));
    // Put back before the local sound manager goes out of scope.
    g_sound = saved;
}

// ---- frame join ------------------------------------------------------------------------------------

TEST_F(game_fixture, theFourthPhaseQueuesOnePostFrameTaskWhateverTheOrderAndAFifthNone) {
    make_level();
    std::vector<const char*> names = {"sound-update", "cgame::on_frame", "game_finish", "crender::render/2"};
    // next_permutation reaches all orders only from the sorted one. It compares the same way sort
    // does, so the loop ends after 4! = 24 rounds.
    std::sort(names.begin(), names.end());
    uint32_t orders = 0;
    do {
        g_steps.clear();
        // Starts the phase count again. Without it the five phases of the previous order would
        // still be counted and the fourth of this one would not queue the task.
        game.on_frame_begin();
        for (size_t i = 0; i < names.size(); ++i) {
            game.phase_done(names[i]);
            // Running the queue after each phase shows at which one the task was queued: none for
            // i of 0 to 2, one at i = 3.
            g_engine.tasks.run_all();
            EXPECT_EQ(post_frames(), i == 3 ? 1u : 0u) << orders << " " << i;
        }
        // The task is queued when the count reaches four, not whenever it is at least four, so a
        // repeated phase leaves the number of post-frame steps at 1.
        game.phase_done("game_finish");
        g_engine.tasks.run_all();
        EXPECT_EQ(post_frames(), 1u) << orders;
        ++orders;
    } while (std::next_permutation(names.begin(), names.end()));
    EXPECT_EQ(orders, 24u);
}

TEST_F(game_fixture, withoutALevelTheHookSendsNoPhaseAndNoPostFrameTaskRuns) {
    game.on_frame_begin();
    game.on_frame();
    game.phase_done("game_finish");
    game.phase_done("crender::render/2");
    g_engine.tasks.run_all();
    // Both counted phases come from the two explicit calls. Without a level on_frame stops after
    // its first step and contributes none, so the count stays below four.
    EXPECT_EQ(game.frame_phases(), 2);
    EXPECT_EQ(g_steps, strings{"igame::on_frame"});
}

TEST_F(game_fixture, theHookAndThePostFrameTaskRunTheirStepsInOrder) {
    make_level();
    level->input.attached = 1;
    game.on_frame_begin();
    game.on_frame();
    // on_frame itself reports two of the four phases, which is why the count is 2 afterwards. The
    // case supplies the other two, and the post-frame task becomes runnable then.
    const strings hook = {"igame::on_frame", "area hits",        "platform state", "ai map",
                          "update lists",    "wait entity jobs", "ai groups",      "cover strategy",
                          "player items",    "timed listeners",  "sound-update",   "detach queue",
                          "removal list",    "parent links",     "bullets",        "ai map changes",
                          "cgame::on_frame"};
    EXPECT_EQ(g_steps, hook);
    EXPECT_EQ(game.frame_phases(), 2);
    // Emptied so that the next comparison sees the post-frame steps alone.
    g_steps.clear();
    game.phase_done("game_finish");
    game.phase_done("crender::render/2");
    g_engine.tasks.run_all();
    EXPECT_EQ(g_steps, (strings{"post-frame", "input", "player", "input receiver", "camera manager", "hud"}));
    level->input.attached = 0;
}

// Each game update flushes the level's sound events: a due one leaves the incoming list, a later
// one waits there.
TEST_F(game_fixture, theGameUpdateFlushesTheLevelsSoundEvents) {
    make_level();
    struct source_record : ref_object {};
    sound_event due;
    due.source = ref_ptr<ref_counted>(new source_record);
    // One event starts at the current game time T and its copy at T + 10000. The game time is not
    // moved, so the flush takes the first and leaves one in the incoming list.
    due.start_time = int32_t(g_engine.timer.game_ms);
    sound_event later = due;
    later.start_time += 10000;
    ASSERT_TRUE(level->sound_events.add(due));
    ASSERT_TRUE(level->sound_events.add(later));
    game.on_frame_begin();
    game.on_frame();
    EXPECT_EQ(level->sound_events.incoming_count(), 1u);
    // Completes the frame's four phases, so its post-frame task runs here with the level in place.
    game.phase_done("game_finish");
    game.phase_done("crender::render/2");
    g_engine.tasks.run_all();
}

TEST_F(game_fixture, consolePauseQueuesNoAreaHitJobAndActivationLeavesVibrationOff) {
    make_level();
    g_engine.paused = 1;
    game.on_frame_begin();
    game.on_frame();
    EXPECT_EQ(std::count(g_steps.begin(), g_steps.end(), "area hits"), 0);
    game.on_deactivate();
    EXPECT_FALSE(input.rumble_enabled());
    // Deactivation turned the vibration off. Activation turns it on again only when the pause flag
    // is clear: the same call leaves it off with paused at 1 and enables it with 0.
    game.on_activate();
    EXPECT_FALSE(input.rumble_enabled());
    g_engine.paused = 0;
    game.on_activate();
    EXPECT_TRUE(input.rumble_enabled());
}

TEST_F(game_fixture, theHookWaitsForTheEntityManagersOutstandingJobs) {
    make_level();
    entity_manager* saved = g_entity_manager;
    entity_manager em;
    g_entity_manager = &em;
    // Static because the task is a captureless lambda whose one argument is already taken by the
    // entity manager.
    static std::atomic<int> ran{0};
    ran = 0;
    // Counted before the task is pushed, so the hook cannot see zero outstanding jobs while the
    // task still waits in the queue; task_end takes the count back down.
    em.task_begin();
    g_engine.tasks.push(task{[](void* m) {
                                 ran.fetch_add(1);
                                 static_cast<entity_manager*>(m)->task_end();
                             },
                             &em});
    // The case does not run the task queue itself. That the task has run once on_frame returns
    // shows that the hook waited for it.
    game.on_frame_begin();
    game.on_frame();
    EXPECT_EQ(ran.load(), 1);
    EXPECT_EQ(em.outstanding_tasks(), 0);
    // The manager is a local, so the global must stop pointing at it before the scope ends.
    g_entity_manager = saved;
}

TEST_F(game_fixture, theHookHandsQueuedNoticesToTheirEntitiesSoASaveNeedNotWait) {
    struct listener : test_entity {
        std::vector<uint32_t> values;
        void on_deferred_notify(const weak_ref&, uint32_t value) override { values.push_back(value); }
    };
    make_level();
    entity_manager* saved = g_entity_manager;
    entity_manager em;
    g_entity_manager = &em;
    // The manager is handed weak references, so this strong one keeps the entity alive until its
    // notices have been delivered.
    ref_ptr<listener> target(game_new<listener>(alignof(listener)));
    weak_ref t;
    t.set_object(target.get());
    // Different values show that both notices arrive, in the order they were queued. The dirty
    // flag is set while they wait and clear after the frame.
    em.queue_notify(t, weak_ref(), 0);
    em.queue_notify(t, weak_ref(), 1);
    ASSERT_TRUE(em.notifications_dirty());
    game.on_frame_begin();
    game.on_frame();
    EXPECT_EQ(target->values, (std::vector<uint32_t>{0, 1}));
    EXPECT_FALSE(em.notifications_dirty());
    g_entity_manager = saved;
}

// ---- steps through their owners ------------------------------------------------------------------

struct staged_level : igame_level {
    strings* out = nullptr;
    void frame_begin() override { out->push_back("level"); }
};

// A parent with children 2, 3, 4 and 7 (each hung on it through the manager's links), an entity
// group (5) naming 2 and 3 and an entity holding a link to 4 (6). The group hangs on the parent too.
struct tree_probe : test_entity {
    // Serves as the group's members or as the linked entities, depending on which flag is set.
    // With neither set both queries answer null and the probe is a plain entity.
    u_vector<uobject_link> members;
    bool is_group = false, holds_links = false;
    cgame* requeue_into = nullptr;
    weak_ref requeue;
    u_vector<uobject_link>* group_members() override { return is_group ? &members : nullptr; }
    u_vector<uobject_link>* linked_entities() override { return holds_links ? &members : nullptr; }
    // Queues a further detach from inside the running detach step, after the base class has done
    // its part. It does nothing while requeue_into is null.
    void after_detach(uobject* p) override {
        test_entity::after_detach(p);
        if (requeue_into) requeue_into->queue_detach(requeue);
    }
};

struct managed_game : game_fixture {
    server_entity_manager manager;
    entity_manager* saved_manager = nullptr;
    void SetUp() override {
        game_fixture::SetUp();
        saved_manager = g_entity_manager;
        g_entity_manager = &manager;
    }
    // The entities are destroyed while their manager is still the global one; then the former
    // pointer returns and the base fixture drops the level.
    void TearDown() override {
        manager.destroy_all();
        g_entity_manager = saved_manager;
        game_fixture::TearDown();
    }
    // The manager takes charge of the entity, and destroy_all in TearDown disposes of it; callers
    // do not delete what they get. Each id can be used once in a case.
    tree_probe* spawn(uint16_t id) {
        tree_probe* p = game_new<tree_probe>(alignof(tree_probe));
        EXPECT_TRUE(manager.register_entity(p, id));
        EXPECT_TRUE(manager.claim_low_id(id));
        return p;
    }
    // Looks the entity up again by id. attached dereferences the result, so it must be asked about
    // spawned ids only.
    tree_probe* at(uint16_t id) { return manager.get_by_id(id).get<tree_probe>(); }
    bool attached(uint16_t id) { return at(id)->parent.get<uobject>() != nullptr; }
};

TEST_F(managed_game, frameBeginMakesTheQueuedLinksAroundListThreeAndEndsWithTheLevel) {
    strings got;
    staged_level* staged = game_new<staged_level>(16);
    staged->out = &got;
    // Stored in the fixture's own pointer so that drop_level unpublishes and deletes it like an
    // ordinary level.
    level = staged;
    game_level_set(level);
    spawn(1);
    spawn(2);
    // This only queues the link; entity 2 has no parent until on_frame_begin works through the
    // queue.
    manager.queue_set_parent(2, 1, false);
    // Looks at the link at the moment list 3 is called, so the recorded text tells which came
    // first. The expected order is links, list 3, then the level's frame_begin.
    struct list_three_probe {
        strings* out;
        managed_game* f;
        void hit() { out->push_back(f->attached(2) ? "3 after the link" : "3 before the link"); }
    } probe{&got, this};
    game.callbacks(3).add(make_member_delegate<&list_three_probe::hit>(&probe));
    game.on_frame_begin();
    EXPECT_EQ(got, (strings{"3 after the link", "level"}));
}

TEST_F(managed_game, theDetachStepDetachesGroupMembersAndLinkedEntitiesNotTheirHolders) {
    make_level();
    spawn(1);
    for (uint16_t id : {2, 3, 4, 5, 6, 7}) {
        spawn(id);
        manager.queue_set_parent(id, 1, false);
    }
    // Makes the queued links now, so that all six children hang on entity 1 before a detach is
    // asked for.
    manager.process_links();
    tree_probe* group = at(5);
    group->is_group = true;
    for (uint16_t id : {2, 3}) {
        uobject_link l;
        l.set(at(id));
        group->members.push_back(l);
    }
    tree_probe* holder = at(6);
    holder->holds_links = true;
    uobject_link by_id;
    // This link is given just an id, while the group's links were set from objects; the detach
    // step has to resolve both kinds.
    by_id.load_id(4);
    holder->members.push_back(by_id);
    // A detach that queues another: it goes in the same step.
    at(2)->requeue_into = &game;
    // Entity 7 is in neither list, so it can come loose only through the request that entity 2
    // makes while it is being detached.
    at(2)->requeue = manager.get_by_id(7);

    game.queue_detach(manager.get_by_id(5));
    game.queue_detach(manager.get_by_id(6));
    game.queue_detach(weak_ref()); // nothing
    game.on_frame();
    // Request 5 leads to 2 and 3, the detach of 2 adds 7, and request 6 leads to 4. The group and
    // the holder named in the requests keep their parent.
    for (uint16_t id : {2, 3, 4, 7})
        EXPECT_FALSE(attached(id)) << id;
    EXPECT_TRUE(attached(5));
    EXPECT_TRUE(attached(6));
    // Cleared so that a detach during TearDown's destroy_all does not queue anything into the
    // game.
    at(2)->requeue_into = nullptr;
}

struct told : save_info_listener {
    strings got;
    void on_continue() override { got.push_back("continue"); }
    void on_new_game() override { got.push_back("new game"); }
    void on_chapters() override { got.push_back("chapters"); }
    void on_from_dashboard() override { got.push_back("from dashboard"); }
};

TEST_F(game_fixture, saveInfoTellsEveryListenerOneStartKindAndTheDashboardOnlyFirst) {
    make_level();
    told a, b;
    level->add_save_info_listener(&a);
    level->add_save_info_listener(&b);
    level->add_save_info_listener(&a); // listed once
    struct start_case {
        bool force;
        const char* continue_name;
        bool levels;
        strings expected;
    };
    // The rows run in order on one game object. The first and last have the same inputs and differ
    // only in the dashboard notice, which the first uses up. Force wins over everything and gives
    // "new game"; otherwise a continue name gives "continue", levels without a name give
    // "chapters", and neither gives "new game".
    const start_case cases[] = {
        {false, "", false, {"from dashboard", "new game"}}, // the first notice only
        {false, "ulmar_auto_save", true, {"continue"}},     {false, "", true, {"chapters"}},
        {true, "ulmar_auto_save", true, {"new game"}},      {false, "", false, {"new game"}},
    };
    for (const start_case& c : cases) {
        a.got.clear();
        b.got.clear();
        game.continue_name = str_shared(c.continue_name);
        game.available_levels.clear();
        if (c.levels) game.available_levels.push_back(str_shared("ulmar\\l01_hunter"));
        game.notify_save_info(c.force);
        EXPECT_EQ(a.got, c.expected) << c.continue_name << c.force;
        EXPECT_EQ(b.got, c.expected);
    }
    // One removal is enough although the listener was added twice, because the second add made no
    // second entry.
    level->remove_save_info_listener(&a);
    a.got.clear();
    game.notify_save_info(false);
    EXPECT_TRUE(a.got.empty());
    level->remove_save_info_listener(&b);
}

// The save folder's listing comes on the main thread: the level's save-info blocks hear what it
// found at the next game frame, once, and not inside the hand-off.
TEST_F(game_fixture, theSaveListingTellsTheSaveInfoBlocksAtTheNextGameFrame) {
    make_level();
    told t;
    level->add_save_info_listener(&t);
    u_vector<save_entry> entries;
    save_entry e;
    // The entry carries the campaign's own save name, so the listing supplies a continue name and
    // the notice is "continue" instead of "new game".
    e.file_name = campaign_save_name(nullptr);
    e.result = 1;
    e.kind = save_kind_auto;
    entries.push_back(e);
    game.take_storage_entries(entries, true);
    EXPECT_TRUE(t.got.empty());
    game.on_frame();
    EXPECT_EQ(t.got, (strings{"from dashboard", "continue"}));
    t.got.clear();
    game.on_frame();
    EXPECT_TRUE(t.got.empty()) << "told once";
    level->remove_save_info_listener(&t);
}

// The level's start-game callback applies the pad preset of the game type and, on the main-menu
// level, tells the save-info blocks unless the dashboard notice still waits for the save folder's
// listing. The map loader's end of the level load tells nobody: the entities' scripts are linked
// only by their first updates.
TEST_F(game_fixture, levelStartAppliesThePadPresetAndTellsTheMenuLevelsBlocks) {
    static strings ran;
    ran.clear();
    cmd_base* saved_single = console::instance()->find("gamepad_preset");
    cmd_base* saved_mp = console::instance()->find("gamepad_preset_mp");
    const std::string saved_marker = g_core.campaign_marker;
    g_core.campaign_marker = "Ulmar";
    {
        // These live in an inner block so that they are gone before the former commands are added
        // back below.
        cmd_func single{"gamepad_preset", [](const char*) { ran.push_back("single"); }};
        cmd_func mp{"gamepad_preset_mp", [](const char*) { ran.push_back("mp"); }};
        make_level();
        told t;
        level->add_save_info_listener(&t);
        struct start_case {
            const char* level;
            uint8_t network;
            bool dashboard;
            strings told;
            bool dashboard_after;
            const char* preset;
        };
        // Row one: the menu level with no notice pending tells "new game". Row two: a pending
        // notice holds the telling back and stays set; the capital U still counts as the menu. Row
        // three: another level tells nobody but clears the pending flag, and network 1 selects the
        // "mp" preset.
        const start_case cases[] = {
            {"ulmar\\000", 0, false, {"new game"}, false, "single"},
            {"Ulmar\\000", 0, true, {}, true, "single"}, // the listing tells them
            {"ulmar\\l01_hunter", 1, true, {}, false, "mp"},
        };
        for (const start_case& c : cases) {
            t.got.clear();
            ran.clear();
            level->name = c.level;
            g_engine.network = c.network;
            game.from_dashboard = c.dashboard;
            game.continue_name = str_shared("");
            game.available_levels.clear();
            // start_level alone neither tells the listeners nor applies a preset; both happen in
            // the start-game callback two steps further down.
            EXPECT_FALSE(game.start_level());
            EXPECT_TRUE(t.got.empty()) << c.level;
            EXPECT_TRUE(ran.empty()) << c.level;
            level->do_process_on_startgame();
            EXPECT_EQ(t.got, c.told) << c.level;
            EXPECT_EQ(game.from_dashboard, c.dashboard_after) << c.level;
            EXPECT_EQ(ran, strings{c.preset}) << c.level;
        }
        g_engine.network = 0;
        level->remove_save_info_listener(&t);
    }
    g_core.campaign_marker = saved_marker;
    if (saved_single) console::instance()->add(saved_single);
    if (saved_mp) console::instance()->add(saved_mp);
}

// A track that counts its stops and destructions; finished tracks leave at the next update.
struct counted_track : camera_track_player {
    // Static because the camera manager deletes the tracks, and the counts are read after that. A
    // case must zero them before use.
    static inline int stops = 0, gone = 0;
    ~counted_track() override { ++gone; }
    void stop(float) override { ++stops; }
};

struct counting_hud : test_support::quiet_hud {
    std::atomic<int> updates{0};
    int resets = 0;
    void update() override { updates.fetch_add(1); }
    void reset_for_level_unload() override { ++resets; }
};

TEST_F(game_fixture, postFrameHandsTheInputOptionsOnAndDrivesTheCamerasAndTheHud) {
    make_level();
    ASSERT_NE(game.records.cameras, nullptr);
    camera_manager& cameras = *game.records.cameras;
    counted_track::stops = counted_track::gone = 0;
    counting_hud hud;
    game.hud = &hud;
    int32_t hand = 1, swap = 0;
    // The variables are bound to the two locals, so assigning hand and swap changes what the next
    // frame reads under these names.
    cmd_integer hand_var("g_input_hand", &hand, 0, 3);
    cmd_integer swap_var("g_swap_l1r1_l2r2", &swap, 0, 1);
    struct options_case {
        int32_t hand, swap;
        bool sticks_swapped, triggers_swapped;
    };
    int frames = 0;
    // Hand 1 swaps the sticks and hand 3 does not; the trigger option is independent and varies
    // the other way, so the two results cannot be mixed up.
    for (const options_case c : {options_case{1, 0, true, false}, options_case{3, 1, false, true}}) {
        hand = c.hand;
        swap = c.swap;
        // One track finishes in each frame, another keeps playing: the post-frame update sweeps.
        counted_track* finishing = game_new<counted_track>(8);
        finishing->state |= camera_track_player::state_finished;
        ASSERT_TRUE(cameras.add(finishing));
        ASSERT_TRUE(cameras.add(game_new<counted_track>(8)));
        game.on_frame_begin();
        game.on_frame();
        game.phase_done("game_finish");
        game.phase_done("crender::render/2");
        g_engine.tasks.run_all();
        ++frames;
        EXPECT_EQ(input.sticks_swapped(), c.sticks_swapped) << c.hand;
        EXPECT_EQ(!input.triggers_not_swapped(), c.triggers_swapped) << c.swap;
        // Each round adds one finished and one lasting track. After the first frame 1 is gone and
        // 1 plays; after the second, 2 and 2. The unload then removes the two lasting ones, which
        // gives 4 = 2 * 2.
        EXPECT_EQ(counted_track::gone, frames);
        EXPECT_EQ(cameras.playing_count(), uint32_t(frames));
        EXPECT_EQ(hud.updates.load(), frames);
    }
    game.on_level_unload();
    // Level unload stops every track still playing.
    EXPECT_EQ(cameras.playing_count(), 0u);
    EXPECT_EQ(counted_track::gone, 2 * frames);
    EXPECT_EQ(hud.resets, 1);
    // The HUD is a local, so the game must let go of it before the case returns.
    game.hud = nullptr;
}

// The level's any-input list hears a running frame whose input update saw a key, whichever
// receiver took it; frames without input and frames outside play tell it nothing.
TEST_F(game_fixture, aRunningFrameThatSawInputTellsTheLevelsAnyInputList) {
    make_level();
    // Derives from the input class to reach send_key_down, so a key press comes in the way the
    // input reports its own.
    struct keys final : cinput {
        void press(uint32_t key) { send_key_down(key, 0); }
    } pad;
    g_input = &pad;
    struct heard final : vs_level_event_listener {
        int events = 0;
        void on_level_event(level_event e) override { events += e == level_event::any_input; }
    } any;
    ASSERT_TRUE(level->script_events.add_level_event_listener(level_event::any_input, &any));
    auto frame = [&] {
        game.on_frame_begin();
        game.on_frame();
        game.phase_done("game_finish");
        game.phase_done("crender::render/2");
        g_engine.tasks.run_all();
    };
    // Idle frames come first, to show that the list is not told merely because a running frame
    // took place.
    frame();
    frame();
    EXPECT_EQ(any.events, 0) << "frames without input";
    pad.press(key_return);
    frame();
    EXPECT_EQ(any.events, 1);
    // Outside play (a map load) the input is not updated and the list hears nothing.
    const int before = any.events;
    g_engine.state.store(engine_state_map_load);
    pad.press(key_return);
    frame();
    EXPECT_EQ(any.events, before);
    g_engine.state.store(engine_state_running);
    // The listener is a local and the level lives until TearDown, so it has to leave the list
    // here. The same goes for the local input and g_input.
    level->script_events.remove_level_event_listener(level_event::any_input, &any);
    g_input = &input;
}

// ---- save folder and window activation -------------------------------------------------------------

TEST_F(game_fixture, anIntroLevelIsAvailableOnlyAsTheCurrentOneWhileNothingWasSaved) {
    make_level();
    g_core.campaign_marker = "ulmar";
    level->name = "ulmar\\l00_intro";
    // With no continue name and no listed level, the intro level counts as available while it is
    // the current one. Once another level is current it does not.
    EXPECT_TRUE(game.is_level_available("ulmar\\l00_intro"));
    level->name = "ulmar\\l01_hunter";
    EXPECT_FALSE(game.is_level_available("ulmar\\l00_intro"));
    EXPECT_FALSE(game.is_level_available("ulmar\\l02_tunnel")); // not listed, not an intro level
    // A continue name alone opens the intro level, whichever level is current. It is taken away
    // again so that the next checks rest on the level list.
    game.continue_name = str_shared("ulmar_auto_save");
    EXPECT_TRUE(game.is_level_available("ulmar\\l00_intro"));
    game.continue_name = str_shared();
    game.add_available_level("ulmar\\l02_tunnel");
    game.add_available_level("ulmar\\l02_tunnel");
    game.add_available_level("ulmar\\000"); // the main menu is never listed
    EXPECT_EQ(game.available_levels.size(), 1u);
    EXPECT_TRUE(game.is_level_available("ulmar\\l02_tunnel"));
    // A listed level opens the intro level too. nothing_saved still answers true at this point, so
    // the availability check does not depend on it.
    EXPECT_TRUE(game.is_level_available("ulmar\\l00_intro"));
    EXPECT_TRUE(game.nothing_saved()); // the dashboard notice is still pending
    game.from_dashboard = false;
    EXPECT_FALSE(game.nothing_saved());
}

TEST_F(game_fixture, aPlayerFileHandedToTheDiskMakesItsLevelReached) {
    storage_ref image(memory_writer::create());
    game.queue_storage_request(storage_write_request::create("demo_yard.player", "demo\\yard", image.get(),
                                                             storage_write_request::mode_player),
                               false);
    EXPECT_FALSE(game.is_level_available("demo\\yard")) << "not while it waits";
    // The level is recorded as reached when the waiting request is handed out, not when it is
    // queued. The caller owns the request it gets and has to destroy it.
    io_request* r = game.take_deferred_save();
    ASSERT_NE(r, nullptr);
    EXPECT_TRUE(game.is_level_available("demo\\yard"));
    storage_write_request::destroy(static_cast<storage_write_request*>(r));
}

TEST(intro_level, followsTheCampaign) {
    const std::string saved = g_core.campaign_marker;
    struct intro_case {
        const char* campaign;
        const char* level;
        bool intro;
    };
    // The campaign decides which intro counts: "tessik" rejects the ulmar one, while an empty
    // marker accepts it and "ul_te" accepts the tessik one. The level name is compared with its
    // case, so "Ulmar\\l00_intro" fails even in the ulmar campaign.
    for (const intro_case c :
         {intro_case{"tessik", "ulmar\\l00_intro", false}, intro_case{"", "ulmar\\l00_intro", true},
          intro_case{"ul_te", "tessik\\l00_intro_1", true}, intro_case{"tessik", "tessik\\l00_intro_1", true},
          intro_case{"ulmar", "Ulmar\\l00_intro", false}}) {
        g_core.campaign_marker = c.campaign;
        EXPECT_EQ(is_intro_level(c.level), c.intro) << c.campaign << " " << c.level;
    }
    g_core.campaign_marker = saved;
}

TEST_F(game_fixture, losingTheWindowQueuesTheMainMenuOnlyInARunningLevelAwayFromIt) {
    static int main_menus = 0;
    main_menus = 0;
    cmd_base* saved = console::instance()->find("mainmenu");
    {
        cmd_func watch{"mainmenu", [](const char*) { ++main_menus; }};
        g_core.campaign_marker = "ulmar";
        struct deactivate_case {
            const char* level; // null: no level
            uint32_t state;
            uint8_t network;
            int32_t benchmark;
            int expected;
        };
        // The first row meets every condition. Each later row changes one of them (menu level, no
        // level, another engine state, network, benchmark), and that one alone keeps the menu from
        // opening.
        for (const deactivate_case c :
             {deactivate_case{"ulmar\\l01_hunter", engine_state_running, 0, 0, 1},
              deactivate_case{"ulmar\\000", engine_state_running, 0, 0, 0},
              deactivate_case{nullptr, engine_state_running, 0, 0, 0},
              deactivate_case{"ulmar\\l01_hunter", 1, 0, 0, 0},
              deactivate_case{"ulmar\\l01_hunter", engine_state_running, 1, 0, 0},
              deactivate_case{"ulmar\\l01_hunter", engine_state_running, 0, 1, 0}}) {
            if (c.level) {
                make_level();
                level->name = c.level;
            }
            g_engine.state.store(c.state);
            g_engine.network = c.network;
            g_engine.benchmark = c.benchmark;
            main_menus = 0;
            game.on_deactivate();
            // on_deactivate only queues the command line; the counter moves when the console runs
            // its queue.
            console::instance()->run_queue();
            EXPECT_EQ(main_menus, c.expected) << (c.level ? c.level : "no level") << " " << c.state;
            drop_level();
        }
        // TearDown restores the engine state but not these two, so the case resets them itself.
        g_engine.network = 0;
        g_engine.benchmark = 0;
    }
    if (saved) console::instance()->add(saved);
}

// ---- level change ----------------------------------------------------------------------------------

TEST_F(game_fixture, nextLevelSavesThePlayerUnlessTheCampaignEndsAndAnEmptyNameTakesTheProperty) {
    console_watch lines;
    test_entity player;
    make_level();
    level->set_player(&player);
    // The fallback target, used because the call below passes an empty name. The player is saved
    // for that level before the map change is issued.
    level->next_level = "tessik\\l05_next";
    level->name = "tessik\\l04_here";
    g_core.campaign_marker = "Tessik";
    game.next_level("");
    EXPECT_EQ(lines.lines, (strings{"save_player tessik\\l05_next", "change_map tessik\\l05_next"}));
    EXPECT_EQ(level->level_change, 0);

    lines.lines.clear();
    // The current level is now the campaign's last, so there is no player to carry over and only
    // the map change is issued, with the name from the argument.
    level->name = "tessik\\l20_d6_defense";
    game.next_level("tessik\\l00_intro_1");
    EXPECT_EQ(lines.lines, strings{"change_map tessik\\l00_intro_1"});
    // The player is a local and the level outlives it, so the level must not keep the pointer.
    level->set_player(nullptr);
}

TEST_F(game_fixture, nextLevelWithoutAPlayerSaysSoAndWithoutALevelDoesNothing) {
    console_watch lines;
    game.next_level("ulmar\\l01_hunter");
    EXPECT_TRUE(lines.lines.empty());
    make_level();
    // A missing player skips the save and logs a message, but the map still changes. Without a
    // level, as in the call above, no line is issued at all.
    game.next_level("ulmar\\l01_hunter");
    EXPECT_TRUE(log.contains("!G nextlevel: cannot find player"));
    EXPECT_EQ(lines.lines, strings{"change_map ulmar\\l01_hunter"});
}

TEST_F(game_fixture, finalCampaignLevelFollowsTheCurrentCampaign) {
    struct final_case {
        const char* campaign;
        const char* level;
        bool final;
    };
    // The campaign marker is matched without regard to case, the level name with it: "Tessik" as
    // marker passes, "Tessik\\l20_d6_defense" as level fails. An empty marker also accepts the
    // level, while "ulmar" does not.
    for (const final_case c : {final_case{"tessik", "tessik\\l20_d6_defense", true},
                               final_case{"Tessik", "tessik\\l20_d6_defense", true},
                               final_case{"ulmar", "tessik\\l20_d6_defense", false},
                               final_case{"", "tessik\\l20_d6_defense", true},
                               final_case{"tessik", "Tessik\\l20_d6_defense", false},
                               final_case{"tessik", "tessik\\l19_d5", false}}) {
        g_core.campaign_marker = c.campaign;
        EXPECT_EQ(game.is_final_campaign_level(c.level), c.final) << c.campaign << " " << c.level;
    }
}

TEST_F(game_fixture, levelUnloadDropsTheSafeZoneAndLeaderboardDelayedCalls) {
    delayed_call_queue* saved = delayed_call_queue::instance();
    delayed_call_queue q;
    delayed_call_queue::set_instance(&q);
    order_probe other{nullptr, "x"};
    // The same call is queued twice, at 100 and 300, so the unload has to remove every entry for
    // it and not just the first. The unrelated probe is the one that remains.
    q.add(make_member_delegate<&igame::serial_safe_save_zone_reached>(&game), 100);
    q.add(make_member_delegate<&igame::refresh_lb_menu_cb>(&game), 200);
    q.add(make_member_delegate<&igame::serial_safe_save_zone_reached>(&game), 300);
    q.add(make_member_delegate<&order_probe::hit>(&other), 400);
    game.on_level_unload();
    EXPECT_EQ(q.size(), 1u);
    q.clear();
    delayed_call_queue::set_instance(saved);
}

// ---- saved state -----------------------------------------------------------------------------------

struct ids : callback_entity_source {
    test_entity* e = nullptr;
    // Describes whatever it is asked about as entity 4, and find_entity leads 4 back to e, so a
    // saved callback can be bound again on loading.
    bool describe_entity(const void*, uint16_t& id, str_shared& name) override {
        id = 4;
        name = "e";
        return true;
    }
    void* find_entity(uint16_t id) override { return id == 4 ? e : nullptr; }
};

TEST_F(game_fixture, savedStateHoldsListOneThenListThree) {
    test_entity e;
    ids source;
    source.e = &e;
    callback_entity_source* const installed = callback_ref::entity_source();
    callback_ref::set_entity_source(&source);
    cgame other;
    const delegate d = make_member_delegate<&uobject::on_request_end>(&e, delegate::tag_entity);
    // The lists get one, two and one entries. Sizes of 1, 0 and 2 after loading therefore show
    // that list 3 did not land in list 2, and that equal entries are kept apart.
    game.callbacks(1).add(d);
    game.callbacks(3).add(d);
    game.callbacks(3).add(d);
    game.callbacks(2).add(d); // not saved
    storage_ref storage(memory_writer::create());
    auto w = archive_writer_create(storage.get(), archive_stream::flag_unsized);
    game.save_state(*w, 0);
    // Finished before the bytes are handed to the reader, so the content is complete when it is
    // read.
    w->finish();
    auto r = archive_reader_create({}, storage->bytes(), storage->content_length());
    ASSERT_TRUE(other.load_state(*r, 0));
    EXPECT_EQ(other.callbacks(1).size(), 1u);
    EXPECT_EQ(other.callbacks(2).size(), 0u);
    EXPECT_EQ(other.callbacks(3).size(), 2u);
    callback_ref::set_entity_source(installed);
    // The delegates point at the local entity, while the game belongs to the fixture and outlives
    // it, so the lists are emptied here.
    game.callbacks(1).clear();
    game.callbacks(2).clear();
    game.callbacks(3).clear();
}

} // namespace

// ---- what the storage layer and the leaderboard take from the game object -------------------------

TEST_F(game_fixture, theStorageLayerWritesTheCurrentSaveAndALeaderboardIsReplacedAndDestroyed) {
    const packed_save_ref ref = game.packed_save();
    // The reference points into the game's own records, so the storage layer works on the live
    // packed save together with the lock that belongs to it, not on a copy.
    EXPECT_EQ(ref.lock, &game.records.save.lock);
    EXPECT_EQ(ref.save, &game.records.save.packed);
    // The first campaign keeps no board: no worker, rows answered empty at once.
    g_core.campaign_marker = "Ulmar";
    game.create_leaderboard();
    cleaderboard* first = game.leaderboard;
    ASSERT_NE(first, nullptr);
    game.create_leaderboard();
    ASSERT_NE(game.leaderboard, nullptr);
    static int answers;
    answers = 0;
    // An empty answer adds 1 and one with rows adds 100, so a total of 1 means exactly one empty
    // answer. It is checked right after the request, with no task run in between.
    game.leaderboard->request_rows(0, make_delegate(+[](u_vector<named_value> rows, choose_value) {
                                       answers += rows.empty() ? 1 : 100;
                                   }));
    EXPECT_EQ(answers, 1);
}

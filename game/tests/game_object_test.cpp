#include "core/archive/archive_stream.h"
#include "core/callbacks/callback_ref.h"
#include "core/console/cmd_base.h"
#include "core/console/console.h"
#include "core/delayed/delayed_call_queue.h"
#include "core/storage/storage_data.h"
#include "core/taskpool/taskpool.h"
#include "engine/input/cinput.h"
#include "engine/session/modules.h"
#include "engine/shell/cengine.h"
#include "engine/startup/core_globals.h"
#include "game/game_module.h"
#include "game/level/igame_level.h"
#include "game/object/game_alloc.h"
#include "game/session/cgame.h"
#include "game/session/entity_manager.h"
#include "game/tests/test_entity.h"
#include "physics/world/physics_world.h"
#include "testing/log_recorder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using strings = std::vector<std::string>;

strings g_steps;
void record_step(const char* s) {
    g_steps.push_back(s);
}

struct console_watch {
    static inline strings lines;
    cmd_base* saved_player = console::instance()->find("save_player");
    cmd_base* saved_map = console::instance()->find("change_map");
    cmd_func player{"save_player", [](const char* a) { lines.push_back(std::string("save_player ") + a); }};
    cmd_func map{"change_map", [](const char* a) { lines.push_back(std::string("change_map ") + a); }};
    console_watch() { lines.clear(); }
    ~console_watch() {
        console::instance()->remove(&player);
        console::instance()->remove(&map);
        if (saved_player) console::instance()->add(saved_player);
        if (saved_map) console::instance()->add(saved_map);
    }
};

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
    void TearDown() override {
        g_engine.tasks.run_all();
        cgame::step_trace = nullptr;
        drop_level();
        g_game = nullptr;
        g_input = saved_input;
        g_engine.state.store(saved_state);
        g_engine.paused = 0;
        g_core.campaign_marker = saved_campaign;
    }
    void make_level() {
        level = game_new<igame_level>(16);
        game_level_set(level);
    }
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
    while (game_action_table[n].name)
        ++n;
    EXPECT_EQ(n, 82u);
    EXPECT_STREQ(game_action_table[0].name, "");
    EXPECT_EQ(game_action_table[0].id, 91u);
    EXPECT_STREQ(game_action_table[39].name, "pause");
    EXPECT_EQ(game_action_table[39].id, 36u);
    EXPECT_STREQ(game_action_table[81].name, "retranslate");
    EXPECT_EQ(game_action_table[81].id, 90u);
}

struct menu_watch {
    static inline strings opened;
    ui_module saved = g_ui_module;
    menu_watch() {
        opened.clear();
        g_ui_module.menus_load = [] { opened.push_back("<load>"); };
        g_ui_module.run_modal_menu = [](const char* name) { opened.push_back(name); };
    }
    ~menu_watch() { g_ui_module = saved; }
};

TEST_F(game_fixture, startUpLogsItsPhasesInOrderMakesThePhysicsWorldAndShutdownDropsIt) {
    cnx_world* saved_world = g_physics_world;
    g_physics_world = nullptr;
    menu_watch menus;
    g_core.campaign_marker = "Ulmar";
    game.cgame_init();
    ASSERT_NE(g_physics_world, nullptr);
    const strings lines = log.lines();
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
    game.shutdown();
    EXPECT_EQ(g_physics_world, nullptr);
    EXPECT_EQ(game.hud, nullptr);
    g_physics_world = saved_world;
}

TEST_F(game_fixture, bothCampaignsOpenTheCampaignChoiceMenuModally) {
    cnx_world* saved_world = g_physics_world;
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
    strings* out;
    const char* name;
    void hit() { out->push_back(name); }
};

TEST_F(game_fixture, hooksRunTheirCallbackListsInOrder) {
    strings got;
    order_probe p1{&got, "1"}, p2{&got, "2"}, p3{&got, "3"};
    auto queue_all = [&] {
        game.callbacks(2).add(make_member_delegate<&order_probe::hit>(&p2));
        game.callbacks(1).add(make_member_delegate<&order_probe::hit>(&p1));
        game.callbacks(3).add(make_member_delegate<&order_probe::hit>(&p3));
    };
    queue_all();
    game.on_frame();
    EXPECT_EQ(got, (strings{"1", "2"}));
    got.clear();
    game.on_frame_begin();
    EXPECT_EQ(got, strings{"3"});

    got.clear();
    queue_all();
    game.on_physics_reset(false);
    EXPECT_TRUE(got.empty());
    game.on_physics_reset(true);
    EXPECT_EQ(got, (strings{"1", "2"}));
    EXPECT_EQ(&game.frame_callbacks(), &game.callbacks(1));
    EXPECT_EQ(&game.update_callbacks(), &game.callbacks(2));
}

// ---- frame join ------------------------------------------------------------------------------------

TEST_F(game_fixture, theFourthPhaseQueuesOnePostFrameTaskWhateverTheOrderAndAFifthNone) {
    make_level();
    std::vector<const char*> names = {"sound-update", "cgame::on_frame", "game_finish", "crender::render/2"};
    std::sort(names.begin(), names.end());
    uint32_t orders = 0;
    do {
        g_steps.clear();
        game.on_frame_begin();
        for (size_t i = 0; i < names.size(); ++i) {
            game.phase_done(names[i]);
            g_engine.tasks.run_all();
            EXPECT_EQ(post_frames(), i == 3 ? 1u : 0u) << orders << " " << i;
        }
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
    EXPECT_EQ(game.frame_phases(), 2);
    EXPECT_EQ(g_steps, strings{"igame::on_frame"});
}

TEST_F(game_fixture, theHookAndThePostFrameTaskRunTheirStepsInOrder) {
    make_level();
    level->input.attached = 1;
    game.on_frame_begin();
    game.on_frame();
    const strings hook = {"igame::on_frame", "area hits",        "platform state", "ai map",
                          "update lists",    "wait entity jobs", "ai groups",      "cover strategy",
                          "player items",    "timed listeners",  "sound-update",   "detach queue",
                          "parent links",    "bullets",          "ai map changes", "cgame::on_frame"};
    EXPECT_EQ(g_steps, hook);
    EXPECT_EQ(game.frame_phases(), 2);
    g_steps.clear();
    game.phase_done("game_finish");
    game.phase_done("crender::render/2");
    g_engine.tasks.run_all();
    EXPECT_EQ(g_steps, (strings{"post-frame", "input", "player", "input receiver", "camera manager", "hud"}));
    level->input.attached = 0;
}

TEST_F(game_fixture, consolePauseQueuesNoAreaHitJobAndActivationLeavesVibrationOff) {
    make_level();
    g_engine.paused = 1;
    game.on_frame_begin();
    game.on_frame();
    EXPECT_EQ(std::count(g_steps.begin(), g_steps.end(), "area hits"), 0);
    game.on_deactivate();
    EXPECT_FALSE(input.rumble_enabled());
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
    static std::atomic<int> ran{0};
    ran = 0;
    em.task_begin();
    g_engine.tasks.push(task{[](void* m) {
                                 ran.fetch_add(1);
                                 static_cast<entity_manager*>(m)->task_end();
                             },
                             &em});
    game.on_frame_begin();
    game.on_frame();
    EXPECT_EQ(ran.load(), 1);
    EXPECT_EQ(em.outstanding_tasks(), 0);
    g_entity_manager = saved;
}

// ---- level change ----------------------------------------------------------------------------------

TEST_F(game_fixture, nextLevelSavesThePlayerUnlessTheCampaignEndsAndAnEmptyNameTakesTheProperty) {
    console_watch lines;
    test_entity player;
    make_level();
    level->set_player(&player);
    level->next_level = "tessik\\l05_next";
    level->name = "tessik\\l04_here";
    g_core.campaign_marker = "Tessik";
    game.next_level("");
    EXPECT_EQ(lines.lines, (strings{"save_player tessik\\l05_next", "change_map tessik\\l05_next"}));
    EXPECT_EQ(level->level_change, 0);

    lines.lines.clear();
    level->name = "tessik\\l20_d6_defense";
    game.next_level("tessik\\l00_intro_1");
    EXPECT_EQ(lines.lines, strings{"change_map tessik\\l00_intro_1"});
    level->set_player(nullptr);
}

TEST_F(game_fixture, nextLevelWithoutAPlayerSaysSoAndWithoutALevelDoesNothing) {
    console_watch lines;
    game.next_level("ulmar\\l01_hunter");
    EXPECT_TRUE(lines.lines.empty());
    make_level();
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
    callback_ref::set_entity_source(&source);
    cgame other;
    const delegate d = make_member_delegate<&uobject::on_request_end>(&e, delegate::tag_entity);
    game.callbacks(1).add(d);
    game.callbacks(3).add(d);
    game.callbacks(3).add(d);
    game.callbacks(2).add(d); // not saved
    storage_ref storage(memory_writer::create());
    auto w = archive_writer_create(storage.get(), archive_stream::flag_unsized);
    game.save_state(*w, 0);
    w->finish();
    auto r = archive_reader_create({}, storage->bytes(), storage->content_length());
    ASSERT_TRUE(other.load_state(*r, 0));
    EXPECT_EQ(other.callbacks(1).size(), 1u);
    EXPECT_EQ(other.callbacks(2).size(), 0u);
    EXPECT_EQ(other.callbacks(3).size(), 2u);
    callback_ref::set_entity_source(nullptr);
    game.callbacks(1).clear();
    game.callbacks(2).clear();
    game.callbacks(3).clear();
}

} // namespace

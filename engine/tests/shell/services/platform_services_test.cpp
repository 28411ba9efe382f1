// The platform state, the storage layer and the services' start, against the offline services in a
// private data folder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "core/archive/archive_stream.h"
#include "core/console/cmd_base.h"
#include "core/console/console.h"
#include "core/files/user_file.h"
#include "core/memory/global_heap.h"
#include "core/save/save_data.h"
#include "engine/input/cinput.h"
#include "engine/session/modules.h"
#include "engine/shell/cengine.h"
#include "urender/front/crender.h"
#include "engine/shell/services/storage_layer.h"
#include "engine/shell/services/xbox_state.h"
#include "engine/startup/core_globals.h"
#include "engine/tests/fake_modules.h"
#include "platform/online/net.h"
#include "platform/online/online.h"
#include "platform/os/os_files.h"
#include "testing/log_recorder.h"
#include "testing/temp_folder.h"

namespace {

// The table is handed out as a bare pointer with no count, so the row with the null name marks its
// end. The ids are not contiguous (1, 2, 7), so a test that mixes up a row's index and its id
// fails.
const achievement_row g_table[] = {{"ACH_FIRST", 1}, {"ACH_SECOND", 2}, {"ACH_THIRD", 7}, {nullptr, 0}};

// Plays the game's side of the platform state. Most overrides only count their calls or return a
// field, so a test sets the fields first, runs the step and then reads the counters.
struct platform_session : fake_session {
    const achievement_row* achievement_table() const override { return g_table; }
    // The two counters differ: taken holds the size of the latest list only, while takes adds up
    // the calls. A list of 3 followed by a list of 1 leaves taken at 1 and takes at 2.
    void take_storage_entries(u_vector<save_entry>& e, bool) override { taken = e.size(), ++takes; }
    void clear_saving_marker() override { ++saving_cleared; }
    void clear_load_request(int32_t) override { ++load_cleared; }
    void save_current() override { ++saved; }
    bool can_refresh_profile() override { return refresh_ok; }
    void set_pad_mode(uint8_t pad) override { modes.push_back(pad); }
    void refresh_hud_texts() override { ++hud_refreshed; }
    std::vector<uint8_t> modes;
    uint32_t hud_refreshed = 0;
    void list_save_names(u_vector<str_shared>& out) override {
        for (const std::string& n : save_names)
            out.push_back(str_shared(n.c_str()));
    }
    // A save counts as readable when its file in folder 1 starts with "good". On any failure it
    // returns 0 and leaves both outputs untouched. The 5 written on success is what the
    // enumeration test later finds in the entry's header_value.
    int32_t read_save_header(const char* name, str_shared* display, int32_t* header) override {
        std::string text;
        if (!plat::read_file(std::string(user_folder(1)) + name, &text) || text.rfind("good", 0) != 0)
            return 0;
        *display = "from header";
        *header = 5;
        return 1;
    }
    // Hands out the address of the lock together with the save. Filling packed between two writes
    // is therefore enough to change what a mode 3 write finds.
    packed_save_ref packed_save() override { return {&lock, &packed}; }
    ui_sprite* const* save_icon_sprites() const override { return sprites; }
    ui_sprite* sprites[2] = {nullptr, nullptr};

    std::vector<std::string> save_names;
    uint32_t taken = 0, takes = 0, saving_cleared = 0, load_cleared = 0, saved = 0;
    bool refresh_ok = true;
    spin_lock lock;
    save_data packed;
};

// A pad whose two states are set by hand. They are separate because a pad can be connected while
// the mouse is in use, and that case is handled differently from a lost pad.
struct pad_input : cinput {
    bool pad_in_use() const override { return in_use; }
    bool pad_connected() const override { return connected; }
    bool in_use = false, connected = false;
};

// The message box as the UI shows it: what was asked, and an answer when the test presses it.
struct box_state {
    std::vector<std::string> keys;
    bool open = false;
    uint8_t* answer = nullptr;
    // Writes the button through the pointer that came with the question, then closes the box. The
    // asker sees the answer only on its next step, so a test has to step again after each press.
    void press(uint8_t button) {
        if (answer) *answer = button;
        open = false;
    }
} g_box;

// Stands in for the UI module. A message box returns at once without waiting: the question is
// noted in g_box, and message_box_open stays true until the test presses a button.
struct box_ui : fake_ui_module {
    void refresh_texts() override { ++texts_refreshed; }
    uint32_t texts_refreshed = 0;
    void message_box(const char* key, bool, uint8_t* answer) override {
        g_box.keys.push_back(key);
        g_box.open = true;
        g_box.answer = answer;
    }
    bool message_box_open() override { return g_box.open; }
};

// Brings up the services and the platform state over a temporary folder for each test and puts the
// process-wide globals back afterwards. The folder is the first member, so it is destroyed last,
// after the members that may still refer to it.
class platform_services : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(home.ok());
        saved_env_ = getenv("XDG_DATA_HOME") ? getenv("XDG_DATA_HOME") : "";
        // The data folder has to be redirected before online_start, or the services would open the
        // real user's profile. The old value is copied into a string first because setenv may
        // invalidate the pointer getenv returned.
        setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
        unsetenv("ORVEL_ONLINE");
        saved_roots_[0] = g_core.save_roots[0];
        saved_roots_[1] = g_core.save_roots[1];
        // Both roots are set before online_start because the start appends the user id to them.
        // The user folders read by the tests follow the roots from then on.
        g_core.save_roots[0] = home / "local/";
        g_core.save_roots[1] = home / "docs/";
        user_folder_set(0, g_core.save_roots[0].c_str());
        user_folder_set(1, g_core.save_roots[1].c_str());
        g_box = box_state{};
        ui_ = std::make_unique<ui_module_scope>(&boxes_);
        ASSERT_TRUE(online_start());
        g_xbox = xbox_state::create();
        ASSERT_NE(g_xbox, nullptr);
        g_engine.game = &game;
        g_engine.level = &level;
        g_engine.state.store(engine_state_running);
        level.name = "elsewhere";
        // Drains the lines queued so far, so that queued_lines returns only what the test itself
        // caused. The loop goes on while running a line queues another.
        while (console::instance()->queued())
            console::instance()->run_queue();
    }
    void TearDown() override {
        // The fixture's inert change_map took the place of the real one, so the real command is
        // registered again before the inert member goes away.
        if (real_change_map_) console::instance()->add(real_change_map_);
        xbox_state::destroy(g_xbox);
        online_stop();
        // A test may have started the services itself, behind the engine's back: they would go on
        // over this test's folder, which goes with it.
        plat::online::shutdown();
        g_engine.game = nullptr;
        g_engine.level = nullptr;
        g_input = nullptr;
        ui_.reset();
        g_core.save_roots[0] = saved_roots_[0];
        g_core.save_roots[1] = saved_roots_[1];
        user_folder_set(0, saved_roots_[0].c_str());
        user_folder_set(1, saved_roots_[1].c_str());
        setenv("XDG_DATA_HOME", saved_env_.c_str(), 1);
    }
    // The queued console lines, run and returned.
    std::vector<std::string> queued_lines() {
        // The recorder has to exist before the queue runs, because the lines are recovered from
        // the log. The console echoes an executed line with a leading "^": "^mainmenu" comes back
        // as "mainmenu", and other log output is skipped.
        test_support::log_recorder log;
        while (console::instance()->queued())
            console::instance()->run_queue();
        std::vector<std::string> out;
        for (const std::string& l : log.lines())
            if (l.rfind("^", 0) == 0) out.push_back(l.substr(1));
        return out;
    }
    storage_ref bytes(const char* text) {
        storage_ref b(memory_writer::create());
        b->wb.write(text, uint32_t(std::strlen(text)));
        return b;
    }
    // The result points into storage_done itself, so it is good only until that list next changes.
    // Null means that no entry carries the name, which the tests use to show that nothing was
    // recorded.
    const save_entry* entry(const char* name) {
        for (const save_entry& e : g_xbox->storage_done)
            if (std::strcmp(e.file_name.c_str(), name) == 0) return &e;
        return nullptr;
    }

    test_support::temp_folder home{"orvel-platform"};
    platform_session game;
    fake_level level;
    std::string saved_env_, saved_roots_[2];
    box_ui boxes_;
    std::unique_ptr<ui_module_scope> ui_;
    // The notifications' level changes are seen as lines, not carried out: no level loads here.
    cmd_base* real_change_map_ = console::instance()->find("change_map");
    // Members are initialised in declaration order, so the real command has already been looked up
    // when this one is made. Swapping the two would make the lookup find the inert command, and
    // the real one could not be put back.
    cmd_func inert_change_map_{"change_map", [](const char*) {}, cmd_enabled};
};

} // namespace

TEST_F(platform_services, startAppendsTheUserIdToBothSaveRootsAndIsOffWithTheSwitch) {
    char id[32];
    // The id is written in lower-case hexadecimal with a slash after it, so that it becomes one
    // more folder level under each root. An id of 255 would give "ff/".
    snprintf(id, sizeof id, "%llx/", static_cast<unsigned long long>(plat::online::user_id()));
    EXPECT_EQ(g_core.save_roots[0], home / "local/" + id);
    EXPECT_EQ(g_core.save_roots[1], home / "docs/" + id);
    EXPECT_EQ(std::string(user_folder(0)), g_core.save_roots[0]);
    EXPECT_EQ(g_engine.steam, 1);
    for (const char c : std::string(id))
        EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || c == '/') << id;

    online_stop();
    // The root goes back to its plain form before the second start, so the comparison below shows
    // that a start refused by the switch appends nothing.
    g_core.save_roots[0] = home / "local/";
    setenv("ORVEL_ONLINE", "0", 1);
    EXPECT_FALSE(online_start());
    unsetenv("ORVEL_ONLINE");
    EXPECT_EQ(g_core.save_roots[0], home / "local/");
    EXPECT_EQ(g_engine.steam, 0);
}

TEST_F(platform_services, creationInitialisesEnetWithTheEngineHeap) {
    ASSERT_TRUE(plat::net::initialised());
    // The count is taken just before the host is made. A higher count afterwards shows that the
    // network library takes its memory from the engine's heap and not from the C library directly.
    const uint64_t before = global_heap::instance()->allocation_count();
    int err = 0;
    plat::net::host* h = plat::net::host_create(0, 8, &err);
    ASSERT_NE(h, nullptr) << err;
    EXPECT_GT(global_heap::instance()->allocation_count(), before);
    plat::net::host_destroy(h);
    xbox_state::destroy(g_xbox);
    // Cleared by hand because TearDown destroys whatever g_xbox points to, and this object is
    // already gone.
    g_xbox = nullptr;
    EXPECT_FALSE(plat::net::initialised());
}

TEST_F(platform_services, statsArriveOnTheNextPumpAndRebuildTheUnlockedList) {
    // With started at 1 the update adds no engine step of its own, so only the handling of
    // messages is under test here.
    g_xbox->ready = 1;
    g_xbox->started = 1;
    g_xbox->save_pending = 0;
    // Before the stats arrived every answer is invalid: the rebuild is abandoned.
    g_xbox->unlocked.push_back(unlocked_id{7});
    g_xbox->post_message(xbox_state::msg_stats_received, 0);
    g_xbox->update();
    ASSERT_EQ(g_xbox->unlocked.size(), 1u);

    online_pump(); // registers the callbacks
    ASSERT_TRUE(plat::online::request_current_stats());
    // Asking for the stats is not enough: they become valid when the pump delivers the answer. The
    // same call succeeds after the next online_pump.
    ASSERT_TRUE(plat::online::set_achievement("ACH_SECOND") == false); // not valid yet
    online_pump();
    EXPECT_EQ(g_xbox->messages.size(), 1u);
    ASSERT_TRUE(plat::online::set_achievement("ACH_SECOND"));
    // Stats of another game post nothing.
    user_stats_received(plat::online::our_app_id + 1);
    EXPECT_EQ(g_xbox->messages.size(), 1u);
    g_xbox->update();
    // The rebuild replaces the list and does not merge into it. Id 7 was put there by hand and the
    // services do not know it as unlocked, so it disappears, and only 2, set through ACH_SECOND,
    // remains.
    ASSERT_EQ(g_xbox->unlocked.size(), 1u);
    EXPECT_EQ(g_xbox->unlocked[0].key, 2);
    EXPECT_TRUE(g_xbox->is_unlocked(2));
    EXPECT_FALSE(g_xbox->is_unlocked(7));
}

TEST_F(platform_services, unlockingSendsNamesAndKeepsIdsOnceAndSurvivesARestart) {
    online_pump();
    plat::online::request_current_stats();
    online_pump();
    g_xbox->unlock_achievement(7);
    g_xbox->unlock_achievement(7);
    g_xbox->unlock_achievement(0xFFFF);
    g_xbox->unlock_achievement(1);
    // Four calls give three names and two ids. The repeated 7 is queued for sending twice but kept
    // once, and 0xFFFF is not in the table, so it adds neither a name nor an id. The kept ids are
    // in ascending order: 1 comes before 7 although it was unlocked last.
    ASSERT_EQ(g_xbox->achievements_to_send.size(), 3u);
    EXPECT_STREQ(g_xbox->achievements_to_send[0], "ACH_THIRD");
    EXPECT_STREQ(g_xbox->achievements_to_send[1], "ACH_THIRD");
    ASSERT_EQ(g_xbox->unlocked.size(), 2u);
    EXPECT_EQ(g_xbox->unlocked[0].key, 1);
    EXPECT_FALSE(g_xbox->is_unlocked(0xFFFF));

    // Counts the notices that the stats were stored. Two sends with only one notice show that an
    // empty list does not reach the services.
    struct counter : plat::online::callback_holder {
        int n = 0;
        void run(const void*) override { ++n; }
    } stored;
    plat::online::register_callback(&stored, plat::online::cb_user_stats_stored);
    g_xbox->send_achievements();
    EXPECT_TRUE(g_xbox->achievements_to_send.empty());
    g_xbox->send_achievements(); // nothing to send: no store
    online_pump();
    plat::online::unregister_callback(&stored);
    EXPECT_EQ(stored.n, 1);

    // Setting a counter again overwrites its value, so 9 goes from 4 to 5. Once 9 is removed only
    // 3=1 is left, which is what the state line below contains.
    g_xbox->set_counter(9, 4);
    g_xbox->set_counter(3, 1);
    g_xbox->set_counter(9, 5);
    int32_t v = 0;
    ASSERT_TRUE(g_xbox->get_counter(9, &v));
    EXPECT_EQ(v, 5);
    g_xbox->remove_counter(9);
    EXPECT_FALSE(g_xbox->get_counter(9, &v));
    // The user configuration's state line carries these lists and reads them back.
    std::string line;
    console::instance()->find("xbox_state_data")->save(line);
    EXPECT_EQ(line, "xbox_state_data (1,7)(3=1)\r\n");
    // Reading the line replaces both lists: 2 is unlocked afterwards and 7 no longer is. This
    // changes the local lists only and sends nothing, which is why ACH_SECOND is still locked
    // after the restart below.
    console::instance()->execute_line("xbox_state_data (2)(4=5)");
    EXPECT_TRUE(g_xbox->is_unlocked(2));
    EXPECT_FALSE(g_xbox->is_unlocked(7));
    ASSERT_TRUE(g_xbox->get_counter(4, &v));
    EXPECT_EQ(v, 5);

    online_stop();
    // The services are started directly here, without the engine's own start, to read what the
    // profile kept. TearDown therefore shuts them down separately from online_stop.
    ASSERT_TRUE(plat::online::init());
    plat::online::request_current_stats();
    plat::online::run_callbacks();
    bool on = false;
    ASSERT_TRUE(plat::online::get_achievement("ACH_THIRD", &on));
    EXPECT_TRUE(on);
    ASSERT_TRUE(plat::online::get_achievement("ACH_SECOND", &on));
    EXPECT_FALSE(on);
    int32_t stat = 0;
    ASSERT_TRUE(plat::online::get_stat("9", &stat));
    EXPECT_EQ(stat, 0) << "counters are kept locally";
}

TEST_F(platform_services, notificationRulesDropAndRemoveCodes) {
    xbox_state& x = *g_xbox;
    // While 3 is pending, 4 and 24 are refused. Once 3 has been taken 4 is accepted, and pushing
    // 14 twice still leaves a single 14, which gives the two pending codes checked below.
    x.push_notification(3);
    x.push_notification(4);
    x.push_notification(24);
    EXPECT_FALSE(x.has_notification(4));
    EXPECT_FALSE(x.has_notification(24));
    x.take_notification(3);
    x.push_notification(4);
    x.push_notification(14);
    x.push_notification(14);
    ASSERT_EQ(x.pending.size(), 2u);
    // Here 24 removes the pending 14 and then keeps it out, so the relation holds in whichever
    // order the two arrive. In the same way a new 3 clears both 4 and 24.
    x.push_notification(24);
    EXPECT_FALSE(x.has_notification(14));
    x.push_notification(14);
    EXPECT_FALSE(x.has_notification(14)) << "14 added while 24 is pending";
    x.push_notification(3);
    EXPECT_FALSE(x.has_notification(4));
    EXPECT_FALSE(x.has_notification(24));
    EXPECT_EQ(game.saving_cleared, 2u);
    x.notices_first = 1;
    x.push_notification(5);
    EXPECT_EQ(x.notices_first, 0);
}

TEST_F(platform_services, notificationStepActsOnePerFrameByState) {
    xbox_state& x = *g_xbox;
    // While a load finishes only the codes that leave the level are taken, 3 before 18.
    g_engine.state.store(engine_state_wait_key);
    // 5 is pushed first but is not acted on in this state. It stays pending until the engine runs
    // again, which is checked further down.
    x.push_notification(5);
    x.push_notification(18);
    x.push_notification(3);
    // True tells the caller to wait and do nothing more this frame, and false lets the update go
    // on. Taking 3 queues the level change and leaves 11 behind for a later step.
    EXPECT_TRUE(x.notification_step());
    std::vector<std::string> lines = queued_lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "change_map " + campaign_start_folder());
    EXPECT_TRUE(x.has_notification(11));
    EXPECT_TRUE(x.notification_step());
    ASSERT_EQ(g_box.keys.size(), 1u);
    EXPECT_EQ(g_box.keys[0], "$return_to_main_menu_corrupted_save_message");
    // The box is open: 19 is pending, so the step keeps waiting.
    EXPECT_TRUE(x.notification_step());
    // The answer alone moves nothing forward. The next step runs in the map load state and still
    // only waits, and the answer is used once the engine is back in the running state.
    g_box.press(1);
    g_engine.state.store(engine_state_map_load);
    EXPECT_TRUE(x.notification_step()) << "other states wait";
    g_engine.state.store(engine_state_running);
    EXPECT_TRUE(x.notification_step()); // 18 with a positive answer
    EXPECT_TRUE(x.has_notification(5));
    x.push_notification(26);
    x.push_notification(12);
    // Each step shows one box at most, and the box has to be answered before the following step
    // can go on to the next code. That is why every step here is followed by a press.
    EXPECT_TRUE(x.notification_step());
    EXPECT_EQ(g_box.keys.back(), "$return_to_main_menu_load_not_available_message");
    g_box.press(1);
    EXPECT_TRUE(x.notification_step());
    EXPECT_EQ(g_box.keys.back(), "$no_storage_device_has_been_selected_message");
    g_box.press(1);
    EXPECT_TRUE(x.notification_step());
    EXPECT_EQ(g_box.keys.back(), "$storage_device_has_been_removed_message");
    g_box.press(1);
    // 19 left over from 11: removed without acting.
    EXPECT_FALSE(x.notification_step());
    EXPECT_TRUE(x.pending.empty());
    // An open box without 19 pending lets the update go on.
    g_box.open = true;
    x.push_notification(14);
    EXPECT_FALSE(x.notification_step());
    g_box.open = false;
}

TEST_F(platform_services, notificationTableLinesAndKeys) {
    // One row for each code: the box it shows, the console line it produces and the code it leaves
    // behind. A zero in next means that the list must be empty afterwards, so such a code is used
    // up in a single step.
    struct row {
        uint32_t code;
        const char* key;  // shown, or null
        const char* line; // run or queued, or null
        uint32_t next;    // pushed, or 0
    } rows[] = {
        {4, nullptr, "change_map ", 12},
        {25, nullptr, "change_map ", 26},
        {6, "$storage_device_has_been_removed_message", nullptr, 7},
        {7, nullptr, "change_map ", 0},
        {14, "$return_to_main_menu_message", nullptr, 15},
        {20, "$overwrite_corrupt_message", nullptr, 21},
        {22, "$game_progress_will_be_lost_message", nullptr, 23},
        {24, "$insufficient_storage_space_message", nullptr, 0},
        {1, nullptr, "mainmenu new_game_menu", 0},
    };
    for (const row& r : rows) {
        // Every row starts with an empty list and a closed box. Otherwise a code left by the row
        // before, such as 12 after 4, could be handled in place of the one under test.
        g_xbox->pending.clear();
        g_box = box_state{};
        g_xbox->push_notification(r.code);
        // Lines run at once and lines queued for the next frame count alike.
        std::vector<std::string> lines;
        {
            test_support::log_recorder log;
            g_xbox->notification_step();
            while (console::instance()->queued())
                console::instance()->run_queue();
            for (const std::string& l : log.lines())
                if (l.rfind("^", 0) == 0) lines.push_back(l.substr(1));
        }
        if (r.key) {
            ASSERT_EQ(g_box.keys.size(), 1u) << r.code;
            EXPECT_EQ(g_box.keys[0], r.key) << r.code;
        } else {
            EXPECT_TRUE(g_box.keys.empty()) << r.code;
        }
        if (r.line) {
            ASSERT_EQ(lines.size(), 1u) << r.code;
            // Only the start of the line is compared, because "change_map " is followed by a
            // folder name that the table does not spell out.
            EXPECT_EQ(lines[0].rfind(r.line, 0), 0u) << r.code << " " << lines[0];
        }
        EXPECT_EQ(r.next ? g_xbox->has_notification(r.next) : g_xbox->pending.empty(), true) << r.code;
    }
}

TEST_F(platform_services, corruptNoticesShowOnceEachThenAskToOverwrite) {
    // The two flags and the corrupt_saves bits together give three notices, one per step, and each
    // needs an answer before the next appears. Afterwards bit 0 is cleared, 0x21 becoming 0x20,
    // and the other bit stays.
    game.corrupt_flags = 3;
    game.corrupt_saves = 0x21;
    xbox_state& x = *g_xbox;
    for (const char* key : {"$corrupted_dlc_message", "$corrupt_save_ps3", "$corrupt_save"}) {
        EXPECT_TRUE(x.notification_step());
        EXPECT_EQ(g_box.keys.back(), key);
        g_box.press(1);
    }
    EXPECT_EQ(game.load_cleared, 1u);
    EXPECT_EQ(game.corrupt_saves, 0x20u);
    // The fourth step shows no box and lets the update go on, but it leaves 20, the question about
    // overwriting. Clearing the list and stepping again does not bring it back, so it is asked
    // only once.
    EXPECT_FALSE(x.notification_step());
    EXPECT_TRUE(x.has_notification(20));
    x.pending.clear();
    EXPECT_FALSE(x.notification_step());
    EXPECT_FALSE(x.has_notification(20)) << "asked twice";
}

struct text_render : crender {
    void reload_fonts() override { ++reloads; }
    uint32_t reloads = 0;
};

// A change of input mode with the pad still there makes every text on screen again: the render
// front end's, the UI's and the HUD's; losing the pad instead pauses into the menu.
TEST_F(platform_services, aPadModeChangeRefreshesTheTextsOfTheRendererTheUiAndTheHud) {
    pad_input pad;
    g_input = &pad;
    text_render render;
    // The renderer is swapped for a local object, so the old pointer is kept and put back before
    // the test ends. The checks in the loop are EXPECTs, which do not return early and so cannot
    // skip that.
    crender* saved_render = g_render;
    g_render = &render;
    // The refresh counts are running totals. The second step repeats the first and stays at 1, and
    // the last one loses the pad: it stays at 3 and queues the menu line instead.
    struct step {
        bool in_use, connected;
        uint32_t refreshes; // after the step
        const char* queued;
    } steps[] = {
        {true, true, 1, nullptr},  // the pad is taken up
        {true, true, 1, nullptr},  // no change, nothing made again
        {false, true, 2, nullptr}, // back to the mouse, the pad still connected
        {true, true, 3, nullptr},  {false, false, 3, "mainmenu"}, // the pad is gone
    };
    for (const step& s : steps) {
        pad.in_use = s.in_use;
        pad.connected = s.connected;
        g_xbox->update();
        EXPECT_EQ(render.reloads, s.refreshes);
        EXPECT_EQ(boxes_.texts_refreshed, s.refreshes);
        EXPECT_EQ(game.hud_refreshed, s.refreshes);
        EXPECT_EQ(queued_lines(), s.queued ? std::vector<std::string>{s.queued} : std::vector<std::string>{});
    }
    // Five steps but only four mode changes, since the second repeats the first. Losing the pad
    // still reports mode 0, although no text is refreshed for it.
    EXPECT_EQ(game.modes, (std::vector<uint8_t>{1, 0, 1, 0})) << "the HUD's glyphs follow each change";
    g_render = saved_render;
    g_input = nullptr;
}

TEST_F(platform_services, padLossOutsideTheMenuLevelQueuesMainmenuAndStartupStepsUntilStarted) {
    pad_input pad;
    g_input = &pad;
    pad.in_use = pad.connected = true;
    g_xbox->update();
    queued_lines();
    pad.in_use = pad.connected = false;
    g_xbox->update();
    EXPECT_EQ(queued_lines(), std::vector<std::string>{"mainmenu"});

    // In the start level of the campaign, losing the pad queues nothing, while the same loss in
    // "elsewhere" above queued "mainmenu".
    level.name = campaign_start_folder();
    pad.in_use = pad.connected = true;
    g_xbox->update();
    pad.in_use = pad.connected = false;
    g_xbox->update();
    EXPECT_TRUE(queued_lines().empty());
    g_input = nullptr;

    // Until the notification step is idle once, every frame asks for one more engine step.
    g_xbox->ready = 1;
    // 24 shows a box and leaves no further code. The first update is busy with the box, so started
    // stays 0. The second finds nothing to do and sets started, yet still asks for one step, and
    // the third asks for none.
    g_xbox->push_notification(24);
    g_xbox->update();
    EXPECT_EQ(queued_lines(), std::vector<std::string>{"engine_step 1"});
    EXPECT_EQ(g_xbox->started, 0);
    g_box.press(1);
    g_xbox->update();
    EXPECT_EQ(queued_lines(), std::vector<std::string>{"engine_step 1"});
    EXPECT_EQ(g_xbox->started, 1);
    g_xbox->update();
    EXPECT_TRUE(queued_lines().empty());
}

TEST_F(platform_services, languageTableAndRichPresence) {
    // The name has to match as a whole: one letter more or less than "czech" gives null, as does a
    // language the table does not have. A caller must therefore be ready for null.
    EXPECT_STREQ(language_code_for("czech"), "cs");
    EXPECT_STREQ(language_code_for("english"), "us");
    EXPECT_EQ(language_code_for("korean"), nullptr);
    EXPECT_EQ(language_code_for("czechs"), nullptr);
    EXPECT_EQ(language_code_for("czec"), nullptr);

    g_xbox->rich_presence_location = 17;
    g_xbox->rich_presence_action = -3;
    ref_ptr<memory_archive> a = memory_archive::create(nullptr, true, 0x10);
    g_xbox->save_rich_presence(*a);
    ASSERT_TRUE(a->read_back());
    // Both values are zeroed before loading, so the 17 and -3 checked below can only have come
    // from the archive. The negative one shows that the sign survives.
    g_xbox->rich_presence_location = g_xbox->rich_presence_action = 0;
    g_xbox->load_rich_presence(*a);
    EXPECT_EQ(g_xbox->rich_presence_location, 17);
    EXPECT_EQ(g_xbox->rich_presence_action, -3);
}

TEST_F(platform_services, storageWriteModesFoldersKindsAndEntries) {
    // A complete packed save is prepared now but held back. game.packed starts out empty so that
    // mode 3 can be tried first with nothing to write and then with this save.
    save_data built;
    storage_ref header = bytes("header bytes of a packed save");
    built.header.data = header;
    built.state = save_state_filled;
    built.add_chunk(bytes("dynamic"), bytes("active"));
    ASSERT_TRUE(save_pack(built, 0));
    game.packed.state = save_state_empty;

    // Mode 0 writes the text as it is into folder 0, while modes 1 and 2 write into folder 1 with
    // a leading "artm". The kind goes by the name first: "user.cfg" is a configuration with header
    // value 0 in mode 2 as well. Other names become player saves in modes 0 and 1 and automatic
    // saves in mode 2.
    struct row {
        const char* name;
        uint32_t mode;
        int folder;
        uint32_t kind;
        int32_t header;
        const char* magic; // of the file, null: as written
    } rows[] = {
        {"user.cfg", 0, 0, save_kind_config, 0, nullptr},  {"other.cfg", 0, 0, save_kind_player, 1, nullptr},
        {"player.sav", 1, 1, save_kind_player, 1, "artm"}, {"named.sav", 2, 1, save_kind_auto, 1, "artm"},
        {"user.cfg", 2, 1, save_kind_config, 0, "artm"},
    };
    storage_ref data = bytes("r_af_level 2\r\n");
    for (const row& r : rows) {
        test_support::log_recorder log;
        storage_write(str_shared(r.name), str_shared("shown"), data.get(), r.mode);
        EXPECT_TRUE(log.has_line(std::string("*SL: content_open: ") + r.name + " [write]")) << r.name;
        const save_entry* e = entry(r.name);
        ASSERT_NE(e, nullptr) << r.name;
        EXPECT_EQ(e->kind, r.kind) << r.name << r.mode;
        EXPECT_EQ(e->header_value, r.header) << r.name << r.mode;
        EXPECT_EQ(e->result, 1);
        EXPECT_STREQ(e->display_name.c_str(), "shown");
        std::string text;
        ASSERT_TRUE(plat::read_file(std::string(user_folder(r.folder)) + r.name, &text)) << r.name;
        if (r.magic) {
            EXPECT_EQ(text.compare(0, 4, r.magic), 0) << r.name;
            // The trailer: the file reads back through its CRC check.
            autofree_reader* back = user_file_read(r.name, 1);
            ASSERT_NE(back, nullptr) << r.name;
            back->add_ref();
            back->release();
        } else {
            EXPECT_EQ(text, "r_af_level 2\r\n");
        }
    }
    EXPECT_EQ(g_xbox->storage_done.size(), 4u) << "one entry per file, the second write's values";

    // Mode 3: only a packed save, which then replaces the file; an unpacked one leaves it.
    ASSERT_TRUE(plat::make_dirs(user_folder(1)));
    ASSERT_TRUE(plat::write_file_atomic(std::string(user_folder(1)) + "slot.sav", "old", 3));
    // The data argument is null in mode 3 because the contents come from the game's packed save.
    // With that still empty, the old file stays and no entry is recorded.
    storage_write(str_shared("slot.sav"), str_shared(), nullptr, 3);
    std::string text;
    ASSERT_TRUE(plat::read_file(std::string(user_folder(1)) + "slot.sav", &text));
    EXPECT_EQ(text, "old");
    EXPECT_EQ(entry("slot.sav"), nullptr);
    game.packed.state = built.state;
    // Swapping hands over the parts of the prepared save without packing it again. The state is
    // set separately, as it is what distinguishes a filled save from an empty one.
    std::swap(game.packed.header, built.header);
    std::swap(game.packed.dynamic, built.dynamic);
    std::swap(game.packed.active, built.active);
    g_engine.message.text.text = "$saving";
    // The largest expiry keeps the message up practically for ever, so a zero afterwards can only
    // come from the write taking it down.
    g_engine.message.expiry = 0xffffffffu;
    storage_write(str_shared("slot.sav"), str_shared(), nullptr, 3);
    ASSERT_TRUE(plat::read_file(std::string(user_folder(1)) + "slot.sav", &text));
    EXPECT_EQ(text.compare(0, 4, "DEZP"), 0);
    ASSERT_NE(entry("slot.sav"), nullptr);
    EXPECT_EQ(entry("slot.sav")->kind, save_kind_auto);
    EXPECT_EQ(entry("slot.sav")->header_value, 0);
    EXPECT_EQ(g_engine.message.expiry, 0u) << "the on-screen message stayed";

    // An empty name does nothing at all.
    test_support::log_recorder log;
    const uint32_t before = g_xbox->storage_done.size();
    storage_write(str_shared(""), str_shared(), data.get(), 0);
    storage_write(str_shared(), str_shared(), data.get(), 1);
    EXPECT_TRUE(log.lines().empty());
    EXPECT_EQ(g_xbox->storage_done.size(), before);
}

TEST_F(platform_services, aFailedConfigurationWriteKeepsWhatWasThereAndRecordsNothing) {
    // A folder that is not empty in the file's place: the write cannot replace it, whoever runs it.
    const std::string path = std::string(user_folder(0)) + "user.cfg";
    ASSERT_TRUE(plat::make_dirs(path));
    ASSERT_TRUE(plat::write_file_atomic(path + "/kept", "old", 3));
    test_support::log_recorder log;
    storage_ref data = bytes("new");
    storage_write(str_shared("user.cfg"), str_shared(), data.get(), 0);
    std::string text;
    ASSERT_TRUE(plat::read_file(path + "/kept", &text));
    EXPECT_EQ(text, "old");
    // A write that succeeds leaves an entry with result 1 under the file's name. None may appear
    // here, or the configuration would be listed as stored when it is not.
    EXPECT_EQ(entry("user.cfg"), nullptr);
    EXPECT_TRUE(log.has_line("! the configuration 'user.cfg' could not be written"));
}

TEST_F(platform_services, configSaveIsAModeZeroRequest) {
    console::instance()->execute("config_save_exit");
    const save_entry* e = entry(console::instance()->config_name);
    ASSERT_NE(e, nullptr);
    std::string text;
    ASSERT_TRUE(plat::read_file(std::string(user_folder(0)) + console::instance()->config_name, &text));
    // The file must equal the text the console produces now, byte for byte: a mode 0 write adds no
    // header or trailer.
    EXPECT_EQ(text, console::instance()->save_text());
    EXPECT_EQ(g_engine.save_icon.running(), 0) << "the request was not destroyed";
}

TEST_F(platform_services, enumerationClassifiesEntriesAndDropsUnreadableSaves) {
    ASSERT_TRUE(plat::make_dirs(user_folder(1)));
    const std::string docs = user_folder(1);
    ASSERT_TRUE(plat::write_file_atomic(docs + "saved_games_slot1", "good", 4));
    ASSERT_TRUE(plat::write_file_atomic(docs + "broken", "bad!", 4));
    ASSERT_TRUE(plat::write_file_atomic(docs + g_core.campaign_marker + "_auto_save", "good", 4));
    game.save_names = {"saved_games\\slot1", "broken", "mine.cfg"};
    snprintf(console::instance()->config_name, sizeof console::instance()->config_name, "%s", "mine.cfg");
    // The header reader of the fixture reads the file named as given: the folded name.
    game.save_names[0] = "saved_games_slot1";
    io_request* r = make_enumeration_request();
    ASSERT_NE(r, nullptr);
    // The request is processed right here on the test's thread, so its results are ready on the
    // next line and no waiting is needed. The test owns the request and deletes it.
    r->process();
    delete r;
    snprintf(console::instance()->config_name, sizeof console::instance()->config_name, "%s", "user.cfg");
    // No file called "mine.cfg" exists, so the header reader would refuse it. It is listed with
    // result 1 all the same, because it matches the console's configuration name and is not read
    // as a save.
    ASSERT_NE(entry("mine.cfg"), nullptr);
    EXPECT_EQ(entry("mine.cfg")->kind, save_kind_config);
    EXPECT_EQ(entry("mine.cfg")->result, 1);
    EXPECT_EQ(entry("broken"), nullptr);
    // The automatic save is not among save_names, yet it gets an entry: the enumeration looks for
    // it by the campaign marker.
    const std::string auto_name = g_core.campaign_marker + "_auto_save";
    ASSERT_NE(entry(auto_name.c_str()), nullptr);
    EXPECT_EQ(entry(auto_name.c_str())->kind, save_kind_auto);
    ASSERT_NE(entry("saved_games_slot1"), nullptr);
    EXPECT_EQ(entry("saved_games_slot1")->kind, save_kind_player);
    EXPECT_EQ(entry("saved_games_slot1")->header_value, 5);
    // Message 6 hands the entries to the game.
    g_xbox->ready = 1;
    g_xbox->started = 1;
    g_xbox->save_pending = 0;
    g_xbox->update();
    EXPECT_EQ(game.takes, 1u);
    EXPECT_EQ(game.taken, 3u);

    // Deleting the marked saves removes files and entries of kinds 2 and 3 only.
    delete_marked_saves(false);
    EXPECT_FALSE(plat::file_exists(docs + "saved_games_slot1"));
    EXPECT_FALSE(plat::file_exists(docs + auto_name));
    // Three entries were handed over before and only the configuration is left. The shortened list
    // goes to the game again, so taken drops from 3 to 1.
    EXPECT_EQ(g_xbox->storage_done.size(), 1u);
    EXPECT_EQ(game.taken, 1u);
}

TEST_F(platform_services, displayNamesDropTheSaveFolderOnlyWhereThereIsOne) {
    ASSERT_TRUE(plat::make_dirs(user_folder(1)));
    ASSERT_TRUE(plat::write_file_atomic(std::string(user_folder(1)) + "saved_games_slot1", "good", 4));
    ASSERT_TRUE(plat::write_file_atomic(std::string(user_folder(1)) + "slot2", "good", 4));
    // This reader accepts any name and leaves the display name alone, so the name shown has to be
    // worked out from the file name. The part up to the backslash is cut from "saved_games\slot1",
    // and "slot2" stays whole.
    struct reader_session : platform_session {
        int32_t read_save_header(const char*, str_shared*, int32_t* header) override {
            *header = 1;
            return 1;
        }
    } g2;
    g_engine.game = &g2;
    g2.save_names = {"saved_games\\slot1", "slot2"};
    io_request* r = make_enumeration_request();
    r->process();
    delete r;
    ASSERT_NE(entry("saved_games\\slot1"), nullptr);
    EXPECT_STREQ(entry("saved_games\\slot1")->display_name.c_str(), "slot1");
    ASSERT_NE(entry("slot2"), nullptr);
    EXPECT_STREQ(entry("slot2")->display_name.c_str(), "slot2");
    g_engine.game = &game;
}

TEST_F(platform_services, firstProfileHookWritesAConfigurationOnlyWhenNoneIsStored) {
    u_vector<save_entry> entries;
    save_entry cfg;
    cfg.file_name = "user.cfg";
    cfg.kind = save_kind_config;
    cfg.result = 1;
    entries.push_back(cfg);
    // The list passed in is separate from storage_done, so an entry found there afterwards shows
    // that a write took place. Result 1 means a configuration is stored and nothing is written,
    // while 0 leads to a new one.
    first_profile_hook(entries);
    EXPECT_EQ(entry("user.cfg"), nullptr);
    entries[0].result = 0;
    first_profile_hook(entries);
    EXPECT_NE(entry("user.cfg"), nullptr);
}

TEST_F(platform_services, cloudFilesRoundTripAndAnEmptyOneIsMissing) {
    storage_ref w = bytes("seta 1\r\n");
    ASSERT_TRUE(cloud_write("user.cfg", w.get()));
    autofree_reader* r = nullptr;
    ASSERT_TRUE(cloud_read("user.cfg", &r));
    ASSERT_NE(r, nullptr);
    // Eight bytes: the six characters of "seta 1" and the two of the line end. No terminating zero
    // is stored, so a reader has to go by the size.
    EXPECT_EQ(r->size, 8);
    r->release();
    storage_ref empty(memory_writer::create());
    ASSERT_TRUE(cloud_write("empty.cfg", empty.get()));
    // Writing an empty file succeeds, but reading it reports failure just like a name that was
    // never written. A caller cannot tell the two apart.
    EXPECT_FALSE(cloud_read("empty.cfg", &r));
    EXPECT_FALSE(cloud_read("../escape", &r));
    online_stop();
    EXPECT_FALSE(cloud_read("user.cfg", &r));
    EXPECT_FALSE(cloud_write("user.cfg", w.get()));
}

TEST_F(platform_services, theConfigurationComesFromTheRemoteStorageOnlyInNetworkGames) {
    storage_ref w = bytes("r_af_level 2\r\n");
    ASSERT_TRUE(cloud_write("net.cfg", w.get()));
    // The same command runs twice, and no local "net.cfg" was written. The line can therefore
    // appear only in the second round, when the remote storage is consulted.
    for (uint8_t network : {0, 1}) {
        g_engine.network = network;
        test_support::log_recorder log;
        console::instance()->execute("config_load net");
        EXPECT_EQ(log.has_line("^r_af_level 2"), network == 1) << int(network);
    }
    g_engine.network = 0;
    EXPECT_NE(input_get_overlay(), nullptr);
}

// Saving the configuration puts the network counters (and only them) in the remote storage, under
// the configuration's name, in network games with the services on.
TEST_F(platform_services, theNetworkCountersGoToTheRemoteStorageOnlyInNetworkGames) {
    g_xbox->net_counters.push_back(counter_pair{4, 1});
    g_xbox->net_counters.push_back(counter_pair{0x1f, -1});
    autofree_reader* r = nullptr;
    const char* config = console::instance()->config_name;
    // An ASSERT that fails returns from the test at once. The destructor still runs then, so
    // network mode does not leak into the tests that follow.
    struct no_net_cfg {
        ~no_net_cfg() { g_engine.network = 0; }
    } restore;

    g_engine.network = 0;
    console::instance()->execute("config_save");
    EXPECT_FALSE(cloud_read(config, &r)) << "a single-player game keeps no cloud copy";
    EXPECT_FALSE(cloud_config_save());

    g_engine.network = 1;
    console::instance()->execute("config_save");
    ASSERT_TRUE(cloud_read(config, &r));
    // Keys and values are written in hexadecimal without a prefix, negative values as their 32-bit
    // pattern: 0x1f with -1 becomes "1f=ffffffff". Reading it back below has to give -1 again.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(r->data), size_t(r->size)),
              "xbox_net_data (4=1,1f=ffffffff)\r\n");
    r->release();
    EXPECT_NE(entry(config), nullptr) << "the local file is written as well";

    // Read back in the next network game: the counters come from the cloud copy.
    g_xbox->net_counters.clear();
    // The local file and the counters in memory are both removed first, so the two counters found
    // after loading can only have come from the remote copy.
    ASSERT_TRUE(plat::path_remove((std::string(user_folder(0)) + config).c_str()));
    console::instance()->execute("config_load user");
    ASSERT_EQ(g_xbox->net_counters.size(), 2u);
    EXPECT_EQ(g_xbox->net_counters[1].value, -1);

    online_stop();
    EXPECT_FALSE(cloud_config_save()) << "services off";
}

// The whole write happens inside io_lock, and only saves show the save indicator.
TEST_F(platform_services, writesHoldTheIoLockAndSavesShowTheIndicator) {
    // The two bytes only provide distinct addresses that are not null, so that the game appears to
    // have save icons.
    static char icons[2];
    game.sprites[0] = reinterpret_cast<ui_sprite*>(&icons[0]);
    game.sprites[1] = reinterpret_cast<ui_sprite*>(&icons[1]);
    struct seen_t {
        int entered = 0;
        bool file_at_leave = false;
        std::string path;
    } seen;
    // The first hook runs when the lock is entered and the second when it is left. Looking for the
    // file at that second moment shows whether it was already written while the lock was held,
    // which a check after the call could not tell.
    g_xbox->io_lock.set_hooks([](void* a) { ++static_cast<seen_t*>(a)->entered; },
                              [](void* a) {
                                  auto* s = static_cast<seen_t*>(a);
                                  s->file_at_leave = plat::file_exists(s->path);
                              },
                              &seen);
    storage_ref data = bytes("x");
    for (const auto& [name, mode, folder, shown] :
         {std::tuple{"a.cfg", 0u, 0, false}, std::tuple{"b.sav", 1u, 1, true}}) {
        g_engine.save_icon.clear();
        seen.entered = 0;
        seen.path = std::string(user_folder(folder)) + name;
        storage_write(str_shared(name), str_shared(), data.get(), mode);
        EXPECT_EQ(seen.entered, 1) << name;
        EXPECT_TRUE(seen.file_at_leave) << name << ": written after io_lock was left";
        EXPECT_EQ(g_engine.save_icon.visible(), shown) << name;
    }
    // The hooks point at a local variable, and the platform state outlives this function until
    // TearDown. They have to be taken off before the variable goes away.
    g_xbox->io_lock.set_hooks(nullptr, nullptr, nullptr);
    g_engine.save_icon.clear();
}

TEST_F(platform_services, deletingMarkedSavesCanKeepTheReadableOnes) {
    ASSERT_TRUE(plat::make_dirs(user_folder(1)));
    // With the flag set, a save goes only if its result is 0 and its kind is player or automatic.
    // "good_slot" stays because of its result and "user.cfg" because of its kind, although its
    // result is 0 too.
    struct row {
        const char* name;
        uint32_t kind;
        int32_t result;
        bool deleted; // with keep_flagged
    } rows[] = {{"bad_slot", save_kind_player, 0, true},
                {"good_slot", save_kind_player, 1, false},
                {"bad_auto", save_kind_auto, 0, true},
                {"user.cfg", save_kind_config, 0, false}};
    for (const row& r : rows) {
        ASSERT_TRUE(plat::write_file_atomic(std::string(user_folder(1)) + r.name, "z", 1));
        save_entry e;
        e.file_name = r.name;
        e.kind = r.kind;
        e.result = r.result;
        g_xbox->storage_done.push_back(e);
    }
    delete_marked_saves(true);
    for (const row& r : rows) {
        EXPECT_EQ(plat::file_exists(std::string(user_folder(1)) + r.name), !r.deleted) << r.name;
        EXPECT_EQ(entry(r.name) == nullptr, r.deleted) << r.name;
    }
    // Two of the four entries are left, and the game receives that shortened list, so its own view
    // keeps up with the files.
    EXPECT_EQ(game.taken, 2u);
}

#include "core/async/io_request.h"
#include "testing/log_recorder.h"
#include "engine/session/modules.h"
#include "engine/shell/cengine.h"
#include "game/session/net/net_session.h"
#include "ui/manager/ui_manager.h"
#include "ui/text/stable.h"
#include "ui/ui_module.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

struct ui_module_fixture : ::testing::Test {
    void SetUp() override { ui_module_register(); }
    void TearDown() override {
        modules_ui().table_install(nullptr);
        modules_install_ui(nullptr);
    }
};

// The tables the engine hands around are the text lookups' own; installing one drops the previous.
TEST_F(ui_module_fixture, tablesReachTheTextLookupsThroughTheEngine) {
    test_support::log_recorder log;
    modules_ui().table_install(modules_ui().table_load("xx"));
    ASSERT_NE(g_stable, nullptr);
    EXPECT_EQ(g_stable->name(), "xx");
    EXPECT_FALSE(g_stable->loaded());
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"begin stable::load(xx)", "fail stable::load(xx)"}));

    io_bytes* bytes = io_bytes::create(4);
    ASSERT_NE(bytes, nullptr);
    memcpy(bytes->data(), "TEXT", 4);
    istring_table* built = modules_ui().table_build(bytes, "ru");
    bytes->release();
    modules_ui().table_install(built);
    EXPECT_EQ(static_cast<istring_table*>(g_stable), built);
    EXPECT_EQ(g_stable->name(), "ru");
    EXPECT_TRUE(g_stable->loaded());

    log.clear();
    istring_table* missing = modules_ui().table_build(nullptr, "jp");
    EXPECT_EQ(log.lines(), std::vector<std::string>{"fail stable::load(jp)"});
    modules_ui().table_destroy(missing);
    EXPECT_EQ(g_stable->name(), "ru"); // a dropped table is not the installed one
    modules_ui().table_install(nullptr);
    EXPECT_EQ(g_stable, nullptr);
}

// The menus read the own slot's network values: the server's and an offline game's slot 0, a
// client's once the server told it its slot, nothing before.
TEST_F(ui_module_fixture, menuChoicesStartFromTheOwnSlotsValues) {
    net_session& s = g_net_session;
    s.reset(0);
    ui_manager m;
    EXPECT_EQ(m.menu_prop(2), 0u) << "no session: no slot";
    g_engine.network = 0;
    ASSERT_TRUE(s.open(nullptr));
    ASSERT_EQ(s.own_slot(), 0u);
    ASSERT_TRUE(s.set_slot_value(0, 2, 41));
    EXPECT_EQ(m.menu_prop(2), 41u);
    EXPECT_EQ(m.menu_prop(3), 0u) << "past the slot's values";
    m.set_menu_prop(2, 5);
    EXPECT_EQ(m.menu_prop(2), 5u) << "a change of the menus comes first";
    s.reset(0);
    EXPECT_EQ(ui_manager().menu_prop(2), 0u) << "the session ended";
}

TEST_F(ui_module_fixture, subtitlesLiveFromTheDevicePhaseToShutdown) {
    modules_ui().subtitles_reset(); // none yet: nothing to reset
    modules_ui().subtitles_create();
    ASSERT_NE(g_subtitles, nullptr);
    modules_ui().subtitles_reset();
    modules_ui().update();
    modules_ui().shutdown();
    modules_ui().subtitles_destroy();
    EXPECT_EQ(g_subtitles, nullptr);
    modules_ui().destroy();
}

} // namespace

namespace {

// The message box the platform state asks for: one at a time, its answer written when it closes, and
// a box replaced by a newer one answers nothing.
TEST_F(ui_module_fixture, messageBoxWritesThePressedButtonIntoTheCallersByte) {
    uint8_t first = 7, second = 7;
    EXPECT_FALSE(modules_ui().message_box_open());
    modules_ui().message_box("$overwrite_corrupt_message", true, &first);
    EXPECT_TRUE(modules_ui().message_box_open());
    EXPECT_STREQ(ui_manager::instance()->message_box_key().c_str(), "$overwrite_corrupt_message");
    EXPECT_TRUE(ui_manager::instance()->message_box_yes_no());
    modules_ui().message_box("$corrupt_save", false, &second);
    ui_manager::instance()->message_box_close(1);
    EXPECT_FALSE(modules_ui().message_box_open());
    EXPECT_EQ(first, 7);
    EXPECT_EQ(second, 1);
    ui_manager::instance()->message_box_close(0); // none open: nothing written
    EXPECT_EQ(second, 1);
}

} // namespace

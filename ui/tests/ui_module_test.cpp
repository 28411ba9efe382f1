#include "core/async/io_request.h"
#include "testing/log_recorder.h"
#include "engine/session/modules.h"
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
        g_ui_module.table_install(nullptr);
        g_ui_module = ui_module{};
    }
};

// The tables the engine hands around are the text lookups' own; installing one drops the previous.
TEST_F(ui_module_fixture, tablesReachTheTextLookupsThroughTheEngine) {
    test_support::log_recorder log;
    g_ui_module.table_install(g_ui_module.table_load("xx"));
    ASSERT_NE(g_stable, nullptr);
    EXPECT_EQ(g_stable->name(), "xx");
    EXPECT_FALSE(g_stable->loaded());
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"begin stable::load(xx)", "fail stable::load(xx)"}));

    io_bytes* bytes = io_bytes::create(4);
    ASSERT_NE(bytes, nullptr);
    memcpy(bytes->data(), "TEXT", 4);
    istring_table* built = g_ui_module.table_build(bytes, "ru");
    bytes->release();
    g_ui_module.table_install(built);
    EXPECT_EQ(static_cast<istring_table*>(g_stable), built);
    EXPECT_EQ(g_stable->name(), "ru");
    EXPECT_TRUE(g_stable->loaded());

    log.clear();
    istring_table* missing = g_ui_module.table_build(nullptr, "jp");
    EXPECT_EQ(log.lines(), std::vector<std::string>{"fail stable::load(jp)"});
    g_ui_module.table_destroy(missing);
    EXPECT_EQ(g_stable->name(), "ru"); // a dropped table is not the installed one
    g_ui_module.table_install(nullptr);
    EXPECT_EQ(g_stable, nullptr);
}

TEST_F(ui_module_fixture, subtitlesLiveFromTheDevicePhaseToShutdown) {
    g_ui_module.subtitles_reset(); // none yet: nothing to reset
    g_ui_module.subtitles_create();
    ASSERT_NE(g_subtitles, nullptr);
    g_ui_module.subtitles_reset();
    g_ui_module.update();
    g_ui_module.shutdown();
    g_ui_module.subtitles_destroy();
    EXPECT_EQ(g_subtitles, nullptr);
    g_ui_module.destroy();
}

} // namespace

namespace {

// The message box the platform state asks for: one at a time, its answer written when it closes, and
// a box replaced by a newer one answers nothing.
TEST_F(ui_module_fixture, messageBoxWritesThePressedButtonIntoTheCallersByte) {
    uint8_t first = 7, second = 7;
    EXPECT_FALSE(g_ui_module.message_box_open());
    g_ui_module.message_box("$overwrite_corrupt_message", true, &first);
    EXPECT_TRUE(g_ui_module.message_box_open());
    EXPECT_STREQ(ui_manager::instance()->message_box_key().c_str(), "$overwrite_corrupt_message");
    EXPECT_TRUE(ui_manager::instance()->message_box_yes_no());
    g_ui_module.message_box("$corrupt_save", false, &second);
    ui_manager::instance()->message_box_close(1);
    EXPECT_FALSE(g_ui_module.message_box_open());
    EXPECT_EQ(first, 7);
    EXPECT_EQ(second, 1);
    ui_manager::instance()->message_box_close(0); // none open: nothing written
    EXPECT_EQ(second, 1);
}

} // namespace

// What the loading screen and the diary use of the interface: texts from the string table, the
// layout of a text into a rectangle, and the diary menu's list box filled by the game.
#include "engine/startup/core_globals.h"
#include "game/game_ui.h"
#include "game/session/cgame.h"
#include "game/session/loading/loading_screen_settings.h"
#include "ui/menus/ui_menu.h"
#include "ui/text/stable.h"
#include "ui/text/text_layout.h"
#include "ui/ui_module.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct ui_texts : ::testing::Test {
    void SetUp() override {
        ui_module_register();
        ui = game_ui_installed();
        ASSERT_NE(ui, nullptr);
    }
    game_ui* ui = nullptr;
};

// A table whose code is ASCII itself (1 to 127 as themselves), as the demo's English one.
struct ascii_table_scope {
    stable* saved = g_stable;
    ascii_table_scope() {
        g_stable = stable::create();
        for (uint16_t i = 0; i < 128; ++i)
            g_stable->chars().push_back(i);
        g_stable->index_chars();
    }
    ~ascii_table_scope() {
        stable::destroy(g_stable);
        g_stable = saved;
    }
};

TEST_F(ui_texts, theLoadingScreensTextsBreakAtLineTagsAndAreCutAtTheBottom) {
    ascii_table_scope table;
    const struct {
        const char* text;
        float height;
        uint32_t runs;
        uint32_t letters;
    } cases[] = {
        {"abc", 0.5f, 1, 3},
        {"abc<br>de", 0.5f, 2, 6},
        {"abc<br>de<br>f", 0.5f, 3, 8},
        {"abc<br>de<br>f", 0.25f, 2, 7},
        {"abc", 0.05f, 0, 0},
        {"", 0.5f, 0, 0},
    };
    for (const auto& c : cases) {
        u_vector<ui_text_run> runs;
        // Lines 0.1 high with 0.02 * 768 pixels between them: 0.12 a line.
        ui->layout_text(str_shared(c.text), vec4f{0.1f, 0.2f, 0.5f, c.height}, 0.1f,
                        uint32_t(0.02f * 768.0f + 0.5f), 0, runs);
        ASSERT_EQ(runs.size(), c.runs) << c.text << " " << c.height;
        uint32_t letters = 0;
        for (const ui_text_run& r : runs)
            letters += r.letters;
        EXPECT_EQ(letters, c.letters) << c.text;
        if (runs.size() > 1) {
            EXPECT_NEAR(runs[1].y - runs[0].y, 0.12f, 1e-3f);
        }
        if (!runs.empty()) {
            EXPECT_FLOAT_EQ(runs[0].x, 0.1f);
            EXPECT_FLOAT_EQ(runs[0].y, 0.2f);
        }
    }
}

TEST_F(ui_texts, keysResolveThroughTheStringTable) {
    stable* saved = g_stable;
    g_stable = stable::create();
    ASSERT_NE(g_stable, nullptr);
    ASSERT_TRUE(g_stable->set(str_shared("hint_1"), str_shared("Crates float.")));
    EXPECT_STREQ(ui->translate(str_shared("hint_1")).c_str(), "Crates float.");
    EXPECT_TRUE(ui->translate(str_shared("hint_9")).empty());
    EXPECT_TRUE(ui->translate(str_shared()).empty());
    stable::destroy(g_stable);
    g_stable = saved;
}

TEST_F(ui_texts, theDiaryFillsTheMenusListBoxAndLeavesOtherWindowsAlone) {
    const std::string saved_campaign = g_core.campaign_marker;
    g_core.campaign_marker = "Ulmar"; // as the campaign probe spells it
    cgame game;
    diary_level l;
    l.name = str_shared("demo\\yard");
    l.title = str_shared("diary_yard");
    diary_entry e;
    e.id = 0;
    e.text = str_shared("note_yard_gate");
    l.entries.push_back(static_cast<diary_entry&&>(e));
    game.tables.diary_ulmar.push_back(static_cast<diary_level&&>(l));
    game.tables.diary_tessik.push_back(diary_level{});
    game.available_levels.push_back(str_shared("demo\\yard"));

    ui_menu plain, diary;
    ui_list_box* box = diary.add_list_box("list_box");
    ASSERT_NE(box, nullptr);
    box->add(str_shared("old"), str_shared(), str_shared(), 0);
    game.fill_diary_list(&plain);
    EXPECT_TRUE(plain.list_boxes.empty());
    game.fill_diary_list(&diary);
    ASSERT_EQ(box->items.size(), 2u); // the header and the one note, the old item gone
    EXPECT_STREQ(box->items[0].caption.text.c_str(), "diary_yard");
    EXPECT_STREQ(box->items[1].caption.text.c_str(), "diary_note_1");
    EXPECT_EQ(box->items[1].flags & 0x20u, 0x20u);
    EXPECT_EQ(box->refreshes, 1u);
    // A menu's list control of that name is the one filled.
    ui_menu loaded;
    ui_list_box* control = new ui_list_box(&loaded);
    control->name = str_shared("list_box");
    loaded.controls.push_back(control);
    game.fill_diary_list(&loaded);
    EXPECT_EQ(control->items.size(), 2u);
    EXPECT_TRUE(loaded.list_boxes.empty());
    EXPECT_EQ(box->selected, 0);
    EXPECT_STREQ(box->items[1].hint.text.c_str(), "diary_not_collected");
    g_core.campaign_marker = saved_campaign;
}

} // namespace

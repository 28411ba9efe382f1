// The end credits: lines from the numbered keys, their kinds, the wait and the scroll, the stop's
// video line, and the roll the game starts over the built demo.
#include "core/archive/static_data.h"
#include "core/vfs/config_records.h"
#include "core/vfs/vfs.h"
#include "game/game_ui.h"
#include "testing/log_recorder.h"
#include "testing/record_lookup_scope.h"
#include "tools/contentc/typed_data.h"
#include "ui/manager/ui_manager.h"
#include "ui/menus/credits_roll.h"
#include "ui/text/stable.h"
#include "ui/text/text_layout.h"
#include "ui/ui_module.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

struct credits_font final : text_font {
    std::vector<std::string> drawn;
    float size = 0;
    float text_width(const char* t) override { return float(std::string(t ? t : "").size()) * 10.0f; }
    float line_height() override { return size * 768.0f; }
    uint32_t placement() override { return 0; }
    const char* language() override { return ""; }
    void set_size(float s) override { size = s; }
    void draw_text(float, float, const char* t) override { drawn.push_back(t); }
};

struct credits_fake_host final : credits_host {
    std::map<std::string, std::string> table;
    std::vector<std::string> queued;
    bool first = false;
    uint32_t ms = 1000;
    credits_font f;
    uint32_t now_ms() override { return ms; }
    int64_t now_us() override { return int64_t(ms) * 1000; }
    bool first_campaign() override { return first; }
    str_shared lookup(const char* key, bool& found) override {
        const auto it = table.find(key);
        found = it != table.end();
        return found ? str_shared(it->second.c_str()) : str_shared();
    }
    void queue_command(const char* line) override { queued.push_back(line); }
    text_font* font() override { return &f; }
};

TEST(credits_roll, theKeysGiveHeadersColumnsLegalAndBlankLinesUntilTheFirstMissingLine) {
    credits_roll roll;
    credits_fake_host h;
    // No credits keys: no lines, nothing drawn, and stopping an idle roll queues nothing.
    roll.start(h);
    EXPECT_EQ(roll.line_count(), 0u);
    h.ms += 200000;
    roll.draw(h);
    EXPECT_TRUE(h.f.drawn.empty());
    roll.stop(h);
    roll.stop(h);
    EXPECT_EQ(h.queued, std::vector<std::string>{"stop_video"})
        << "the armed roll stopped once, the idle not";
    h.queued.clear();
    h.table = {{"$credits.1.a", "Title"}, {"$credits.2.a", ""},           {"$credits.2.b", ""},
               {"$credits.2.c", ""},      {"$credits.3.a", "Role"},       {"$credits.3.b", "Name"},
               {"$credits.4.a", "a"},     {"$credits.4.b", "b"},          {"$credits.4.c", "c"},
               {"$credits.5.b", "Alone"}, {"$credits.7.a", "after a gap"}};
    roll.start(h);
    struct row {
        uint32_t style;
        const char *left, *right;
    } rows[] = {{credits_roll::header, "Title", ""},
                {credits_roll::blank, "", ""}, // three empty texts: a blank line, not the end
                {credits_roll::two_columns, "Role", "Name"},
                {credits_roll::legal, "", "c"}, // a, b and c: the legal line of c
                {credits_roll::two_columns, "", "Alone"}};
    ASSERT_EQ(roll.line_count(), 5u) << "line 6 has no key: the list ends before line 7";
    for (uint32_t i = 0; i < 5; ++i) {
        EXPECT_EQ(roll.line(i).style, rows[i].style) << i;
        EXPECT_STREQ(roll.line(i).left.c_str() ? roll.line(i).left.c_str() : "", rows[i].left) << i;
        EXPECT_STREQ(roll.line(i).right.c_str() ? roll.line(i).right.c_str() : "", rows[i].right) << i;
    }
    EXPECT_EQ(roll.start_ms(), h.ms + 96000u);
    // A stop before the start time stops the video too.
    roll.stop(h);
    EXPECT_EQ(h.queued, std::vector<std::string>{"stop_video"});
    EXPECT_EQ(roll.line_count(), 0u);
}

TEST(credits_roll, theFirstCampaignsKeysWaitNinetySecondsThenScrollAndEndTheVideo) {
    credits_roll roll;
    roll.header_size = 36;
    roll.normal_size = 28;
    credits_fake_host h;
    h.first = true;
    h.table = {{"$ulmar_credits.1.a", "Orvel Nivra"}, {"$credits.2.a", "other campaign"}};
    roll.start(h);
    ASSERT_EQ(roll.line_count(), 1u);
    EXPECT_EQ(roll.start_ms(), h.ms + 90000u);
    h.ms += 89999;
    roll.draw(h);
    EXPECT_TRUE(h.f.drawn.empty()) << "nothing before the start";
    h.ms += 1;
    roll.draw(h);
    EXPECT_FLOAT_EQ(roll.scroll(), 0.0f);
    // Five seconds on (1.0 of scroll) the header rises into the window; ten later it has left it.
    for (uint32_t t = 0; t < 5000; t += 100) {
        h.ms += 100;
        roll.draw(h);
    }
    EXPECT_NEAR(roll.scroll(), 1.0f, 0.03f);
    EXPECT_FALSE(h.f.drawn.empty());
    EXPECT_EQ(h.f.drawn.back(), "Orvel Nivra");
    for (uint32_t t = 0; t < 10000 && roll.line_count(); t += 100) {
        h.ms += 100;
        roll.draw(h);
    }
    EXPECT_EQ(roll.line_count(), 0u) << "stopped once the last line left the window";
    EXPECT_EQ(h.queued, std::vector<std::string>{"stop_video"});
}

config_records* g_credit_records = nullptr;
ref_ptr<memory_reader> credits_from_tree(const char* lowered_path) {
    char path[static_data_path_bytes * 2];
    std::snprintf(path, sizeof path, "%s", lowered_path);
    return g_credit_records ? g_credit_records->open(path) : ref_ptr<memory_reader>();
}

// The game's roll over the built demo: its look from the menu scene, its lines from the English
// table under the first campaign's keys, started and stopped through the game's interface.
TEST(credits_roll, theGameStartsTheDemosCreditsFromItsTableAndMenuScene) {
    vfs tree("content/demo/");
    ASSERT_GT(tree.table_size(0), 0u) << "the demo content is not packed";
    config_records records(&tree);
    g_credit_records = &records;
    const test_support::record_lookup_scope lookup(&credits_from_tree);
    const ref_ptr<memory_reader> file = tree.read_file("content\\localization\\stable_us.lng");
    ASSERT_TRUE(file);
    stable* table = stable::create();
    table->read(file->data, uint32_t(file->size), "us");
    stable* before = g_stable;
    g_stable = table;
    ui_module_register();
    ref_ptr<archive_stream> scene = typed_data_open("mainmenu");
    ASSERT_TRUE(scene);
    ui_manager* ui = ui_manager::instance();
    ui->load_from(scene.get(), nullptr);
    EXPECT_FLOAT_EQ(ui->credits.speed, 1.0f);
    EXPECT_EQ(ui->credits.header_colour, 0xFFFFDC78u);
    EXPECT_FLOAT_EQ(ui->credits.legal_size, 20.0f);
    game_ui* game = game_ui_installed();
    ASSERT_TRUE(game);
    test_support::log_recorder log;
    game->set_credits(true);
    EXPECT_TRUE(log.has_line("* [ui] credits: 4 lines"));
    ASSERT_EQ(ui->credits.line_count(), 4u);
    EXPECT_EQ(ui->credits.line(0).style, credits_roll::header);
    EXPECT_EQ(ui->credits.line(1).style, credits_roll::blank);
    EXPECT_EQ(ui->credits.line(2).style, credits_roll::two_columns);
    EXPECT_EQ(ui->credits.line(3).style, credits_roll::legal);
    game->draw_credits(); // still waiting: nothing moves
    EXPECT_FLOAT_EQ(ui->credits.scroll(), 0.0f);
    game->set_credits(false);
    EXPECT_EQ(ui->credits.line_count(), 0u);
    EXPECT_EQ(ui->credits.start_ms(), 0u);
    g_stable = before;
    stable::destroy(table);
    game_ui_install(nullptr);
}

// The demo's subtitle settings read whole: the hint's frame with its sprites, the hint's font and
// the subtitles' box.
TEST(credits_roll, theDemosSubtitleSettingsReadTheHintFrameWhole) {
    vfs tree("content/demo/");
    ASSERT_GT(tree.table_size(0), 0u) << "the demo content is not packed";
    config_records records(&tree);
    g_credit_records = &records;
    const test_support::record_lookup_scope lookup(&credits_from_tree);
    test_support::log_recorder log;
    subtitle_manager s;
    s.load_settings();
    EXPECT_TRUE(log.lines().empty()) << log.lines()[0];
    ASSERT_TRUE(s.hint_frame_box());
    EXPECT_EQ(s.hint_colour, 0xFFFFDC78u);
}

// A hint frame that reads short says so in one line and the rest of the settings still read; an
// empty one is no frame and says nothing.
TEST(credits_roll, aShortHintFrameSaysSoOnceAndTheSettingsReadOn) {
    for (const char* frame : {"name : stringz = \"hint_frame\"\n", ""}) {
        std::vector<content::typed_data_file> files;
        content::error err;
        const std::string source =
            std::string("data \"scripts\\\\subtitle_manager.bin\" sized {\nui.hint_frame : "
                        "section {\n") +
            frame +
            "}\nhint_font : section {\ntext_size : fp32 = 24\nsymbol_size : fp32 = 30\n"
            "symbol_text_size : fp32 = 20\ntext_color : vec4i = 255 220 120 255\n"
            "symbol_color : vec4i = 1 2 3 4\nsymbol_text_color : vec4i = 0 0 0 128\n"
            "accrue : u32 = 150\nfalloff : u32 = 400\nline_spacing : u32 = 7\n}\n"
            "subtitles : section {\ntext_rect : vec4f = 112 640 800 100\n"
            "text_color : vec4i = 250 130 235 255\ntext_size : fp32 = 30\n"
            "line_spacing : u32 = 6\n}\n}\n";
        ASSERT_TRUE(content::compile_typed_data(source, "fixture", true, files, err)) << err.text();
        ASSERT_FALSE(files.empty());
        ref_ptr<archive_stream> r =
            archive_reader_create({}, files[0].bytes.data(), uint32_t(files[0].bytes.size()));
        test_support::log_recorder log;
        subtitle_manager s;
        s.load_settings(*r);
        EXPECT_EQ(log.has_line("! [ui] subtitle settings: the hint frame reads short"), *frame != 0) << frame;
        EXPECT_EQ(s.hint_colour, 0xFFFFDC78u) << "the hint's font reads all the same";
        EXPECT_EQ(s.subtitle_colour, 0xFFFA82EBu) << "the subtitles' section reads all the same";
    }
}

} // namespace

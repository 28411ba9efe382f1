// Subtitles of speech and the scripts' hints: lengths, fades, scrolling, the shadow, the hint's
// rectangle, fade and frame, the settings file and the saved state.
#include "core/archive/archive_io.h"
#include "core/archive/archive_stream.h"
#include "core/console/console.h"
#include "core/memory/global_heap.h"
#include "core/storage/storage_data.h"
#include "testing/log_recorder.h"
#include "tools/contentc/typed_data.h"
#include "ui/manager/ui_manager.h"
#include "ui/text/stable.h"
#include "ui/text/text_layout.h"
#include "ui/text/text_ref.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Drives the subtitle manager with a clock and a difficulty the tests set by hand and a font that
// records its draws, so that times, alphas and positions can be checked as numbers. The fixture
// puts an ASCII table in g_stable and its font behind the manager's font source, and puts the
// globals and the two console settings back afterwards. A test adds texts to the table, shows a
// subtitle or a hint, moves clock_now, runs a frame and reads the recorded draws or the manager's
// getters. Two further tests pass the manager's state through an archive and load settings
// compiled from source text.
uint32_t clock_now = 0;
uint32_t test_clock() {
    return clock_now;
}
int32_t difficulty_now = 1;
int32_t test_difficulty() {
    return difficulty_now;
}

// Ten pixels a character; what is drawn is recorded with its colour.
struct drawing_font final : text_font {
    struct drawn {
        std::string text;
        float x, y;
        uint32_t argb;
    };
    // In the order drawn. The vector grows until a test clears it, which frame_at does before its
    // frame.
    std::vector<drawn> draws;
    uint32_t colour = 0;
    float size = 0;
    uint32_t flushes = 0;
    // A fixed width lets a test work out positions by hand: "Walk" is 40 pixels. A null text
    // counts as empty.
    float text_width(const char* text) override {
        return float(std::string(text ? text : "").size()) * 10.0f;
    }
    float line_height() override { return size * 768.0f; } // as the renderer's fonts: the size is the line
    uint32_t placement() override { return 0; }
    const char* language() override { return ""; }
    void set_colour(uint32_t argb) override { colour = argb; }
    void set_size(float s) override { size = s; }
    // Takes the colour set last, so a shadow and its text differ in the record only if the manager
    // sets the colour between them.
    void draw_text(float x, float y, const char* text) override { draws.push_back({text, x, y, colour}); }
    void flush() override { ++flushes; }
};

// The font source is a plain function and can't carry the fixture's font, so serve_font finds it
// through this pointer.
drawing_font* served_font = nullptr;
text_font* serve_font(const char*) {
    return served_font;
}

// The member initialisers run before SetUp, so before, old_source and the two settings hold what
// was there before the test changed it.
struct subtitle_screen : ::testing::Test {
    stable* table = stable::create();
    stable* before = g_stable;
    drawing_font font;
    subtitle_manager::font_source old_source = subtitle_manager::font_source_installed();
    int32_t shown_was = console::instance()->value_of("_show_subtitles");
    int32_t ui_was = console::instance()->value_of("show_game_ui");
    subtitle_manager* m = nullptr;

    void SetUp() override {
        // Each character's index equals its code, so ASCII texts read the same in table code as in
        // the source.
        for (uint16_t i = 0; i < 128; ++i)
            table->chars().push_back(i);
        table->index_chars();
        g_stable = table;
        // A default layout world, so nothing another test left in this global changes the layout
        // here.
        text_layout_world_current() = text_layout_world{};
        served_font = &font;
        subtitle_manager::set_font_source(&serve_font);
        m = new subtitle_manager;
        m->set_clock(&test_clock);
        m->set_difficulty(&test_difficulty);
        clock_now = 10000;
        difficulty_now = 1;
        console::instance()->execute("_show_subtitles 1");
        console::instance()->execute("show_game_ui 1");
    }
    void TearDown() override {
        // The manager goes while its table and font still exist. g_stable is pointed back before
        // the table is destroyed, so it never holds a freed one.
        delete m;
        subtitle_manager::set_font_source(old_source);
        g_stable = before;
        stable::destroy(table);
        console::instance()->execute("_show_subtitles %d", int(shown_was));
        console::instance()->execute("show_game_ui %d", int(ui_was));
    }
    // The ASSERT returns from this helper only; the test that called it runs on with the failure
    // recorded.
    void text(const char* key, const char* value) {
        ASSERT_TRUE(table->set(str_shared(key), str_shared(value)));
    }
    // The words drawn in the subtitle colour (not the shadow's black) with their alphas.
    std::vector<std::pair<std::string, uint32_t>> coloured() {
        std::vector<std::pair<std::string, uint32_t>> out;
        // The mask drops the alpha, so the shadow's 0xFF000000 becomes 0 and is skipped. A black
        // subtitle would be skipped too.
        for (const auto& d : font.draws)
            if ((d.argb & 0xFFFFFFu) != 0) out.push_back({d.text, d.argb >> 24});
        return out;
    }
    // Sets the clock and the argument to the same time, then leaves exactly one frame's draws in
    // the font.
    void frame_at(uint32_t t) {
        clock_now = t;
        font.draws.clear();
        m->draw_subtitle(t);
    }
};

TEST_F(subtitle_screen, aLineShowsASecondPastItsSpeechInItsColourOverABlackShadow) {
    text("speech\\a", "Hello there");
    m->subtitle_colour = 0xFF20C040u;
    m->show_subtitle(str_shared("speech\\a"), 1000);
    // 1000 ms of speech and 1000 ms more; shown at 10000, it is due at 12000.
    EXPECT_EQ(m->subtitle_length_ms(), 2000u);
    EXPECT_EQ(m->subtitle_due_ms(), 12000u);
    frame_at(11999);
    ASSERT_EQ(font.draws.size(), 4u) << "two words, each shadow then text";
    EXPECT_EQ(font.draws[0].argb, 0xFF000000u);
    EXPECT_EQ(font.draws[1].argb, 0xFF20C040u);
    EXPECT_FLOAT_EQ(font.draws[0].x - font.draws[1].x, 3.0f / 1024.0f);
    EXPECT_FLOAT_EQ(font.draws[0].y - font.draws[1].y, 3.0f / 1024.0f);
    EXPECT_EQ(font.colour, 0xFF20C040u) << "the font gets the subtitle colour back";
    // The due time itself is already outside: 11999 still draws, 12000 doesn't.
    frame_at(12000);
    EXPECT_TRUE(font.draws.empty());
    EXPECT_EQ(m->subtitle_due_ms(), 0u) << "gone at its due time";
    // Off, speech shows nothing; a key the table lacks draws nothing.
    console::instance()->execute("_show_subtitles 0");
    m->show_subtitle(str_shared("speech\\a"), 1000);
    EXPECT_EQ(m->subtitle_due_ms(), 0u);
    console::instance()->execute("_show_subtitles 1");
    m->show_subtitle(str_shared("speech\\missing"), 1000);
    // Shown at 12000 for 2000 ms, the line is still within its time here, so the empty frame comes
    // from the missing key and not from the clock.
    frame_at(12100);
    EXPECT_TRUE(font.draws.empty());
}

TEST_F(subtitle_screen, hidingFadesOverAFifthOfASecondAndInstantSkipsTheFade) {
    text("s", "Word");
    // 9000 ms of speech keeps the subtitle until 20000, past the last step, so an empty frame
    // below is due to hiding alone.
    m->show_subtitle(str_shared("s"), 9000);
    const struct {
        bool shown, instant;
        uint32_t set_at, draw_at;
        int alpha; // -1: nothing drawn
        // As the steps show: 0 is shown, 1 hidden, 2 fading in, 3 fading out.
        uint32_t mode;
    } steps[] = {
        {false, false, 10000, 10100, 127, 3}, // half way out
        {true, true, 10100, 10100, 255, 2},   // back at once at full alpha
        {true, true, 10101, 10101, 255, 0},   // (no change) the fade done: shown
        {false, true, 10200, 10200, -1, 3},   // out at once: nothing drawn
        {true, true, 10300, 10300, 255, 2},
        {false, false, 10400, 10650, -1, 1}, // a fade out that ran its course hides
        {true, false, 10700, 10750, 63, 2},  // a quarter faded in
    };
    // The steps share one manager and start from the state the step before left, so their order
    // matters.
    for (const auto& s : steps) {
        // set_subtitles_shown takes no time and reads the clock, so the clock moves first.
        clock_now = s.set_at;
        m->set_subtitles_shown(s.shown, s.instant);
        frame_at(s.draw_at);
        const auto c = coloured();
        if (s.alpha < 0) {
            EXPECT_TRUE(c.empty()) << s.set_at;
        } else {
            ASSERT_EQ(c.size(), 1u) << s.set_at;
            // The fade takes 200 ms: 100 ms into a fade out leaves 255 / 2, about 127, and 50 ms
            // into a fade in gives 255 / 4, about 63. The tolerance of 1 allows for rounding.
            EXPECT_NEAR(int(c[0].second), s.alpha, 1) << s.set_at;
        }
        EXPECT_EQ(m->subtitle_mode(), s.mode) << s.set_at;
    }
}

TEST_F(subtitle_screen, aShownSubtitleIsDrawnFrameAfterFrameWithoutTheHeap) {
    text("s", "Hello there<br>again");
    m->show_subtitle(str_shared("s"), 5000);
    // Room made beforehand, so the recorder's own vector needn't grow during the counted frame.
    font.draws.reserve(64);
    // The first frame may allocate, for instance while laying the text out; only the second one is
    // counted.
    m->draw_subtitle(10100);
    font.draws.clear();
    const uint64_t calls = global_heap::calls_on_this_thread();
    m->draw_subtitle(10200);
    EXPECT_EQ(global_heap::calls_on_this_thread(), calls);
    // "Hello", "there" and "again", each drawn as shadow and text.
    EXPECT_EQ(font.draws.size(), 6u);
}

// Five lines: the first three show; after length / 5 the text slides up a line over 500 ms while
// the top line fades out and the fourth fades in.
TEST_F(subtitle_screen, fiveLinesScrollALineAtATimeFadingTheLinesThatLeaveAndCome) {
    text("five", "l0<br>l1<br>l2<br>l3<br>l4");
    m->show_subtitle(str_shared("five"), 4000); // 5000 ms shown: 1000 ms a line
    frame_at(10000);
    std::vector<std::pair<std::string, uint32_t>> want = {{"l0", 255}, {"l1", 255}, {"l2", 255}};
    EXPECT_EQ(coloured(), want);
    // Draw 0 is the shadow of "l0", draw 1 its text.
    const float y0 = font.draws[1].y;
    // One line's step: the default spacing of 5 taken as 5 / 768, and the font size doubled
    // because the space drawn in is 2 high.
    const float line_h = 5.0f / 768.0f + 2.0f * m->subtitle_size;
    // The second line's turn starts at 11000, so 250 of the slide's 500 ms have passed. The
    // leaving line's 127 and the coming line's 128 add up to 255.
    frame_at(11250); // a quarter... half of the slide into the second line
    want = {{"l0", 127}, {"l1", 255}, {"l2", 255}, {"l3", 128}};
    EXPECT_EQ(coloured(), want);
    EXPECT_NEAR(font.draws[1].y, y0 - 0.5f * line_h, 1e-5f) << "half way up";
    frame_at(11600);
    want = {{"l1", 255}, {"l2", 255}, {"l3", 255}};
    EXPECT_EQ(coloured(), want);
    EXPECT_NEAR(font.draws[1].y, y0, 1e-5f) << "the second line where the first was";
    // After 4900 of 5000 ms the window would be past the end if it moved a line each second; it
    // stops once "l4" is in it.
    frame_at(14900); // the last three lines stay
    want = {{"l2", 255}, {"l3", 255}, {"l4", 255}};
    EXPECT_EQ(coloured(), want);
}

TEST_F(subtitle_screen, aHintFadesInIsLaidOutInItsRectangleAndFadesOutOnlyForItsKey) {
    text("$hint_walk", "Walk");
    m->show_hint(text_ref(str_shared("$hint_walk")), vec4f{312, 560, 0, 40}, true);
    EXPECT_FLOAT_EQ(m->hint_ui_rect().z, 200.0f) << "width 0 lays out 200 wide";
    EXPECT_TRUE(m->hint_frame_pending());
    // The default fade in takes 100 ms, so 50 ms give half.
    m->update_hint(50);
    EXPECT_FLOAT_EQ(m->hint_alpha(), 0.5f);
    EXPECT_TRUE(m->hint_frame_pending()) << "no laid-out run yet: the frame waits";
    EXPECT_TRUE(font.draws.empty());
    m->update_hint(10);
    EXPECT_FALSE(m->hint_frame_pending());
    EXPECT_TRUE(font.draws.empty()) << "nothing drawn in the frame that places it";
    // The frame: 10 units round the block, its top 5 units over the first run, whose text hangs
    // below its point.
    const float w = 4 * 10.0f * 2.0f / 1024.0f * 512.0f;
    // Four characters of 10 pixels come to w = 40 units of the 1024-wide space; with 5 units on
    // each side the frame is 50 wide.
    EXPECT_NEAR(m->hint_frame().z, w + 10.0f, 1e-3f);
    // The block is centred in the 200 units: 312 + (200 - 40) / 2 - 5 = 387.
    EXPECT_NEAR(m->hint_frame().x, 312.0f + (200.0f - w) / 2.0f - 5.0f, 1e-3f);
    m->update_hint(100);
    ASSERT_EQ(font.draws.size(), 1u);
    // Turns the drawn y from the range -1 to 1 back into units of the 768-high space.
    EXPECT_NEAR(m->hint_frame().y, (font.draws[0].y + 1.0f) * 384.0f - 5.0f, 1e-3f);
    EXPECT_EQ(font.draws[0].text, "Walk");
    EXPECT_EQ(font.draws[0].argb, m->hint_colour | 0xFF000000u);
    // Another key's hide is ignored, so a script that ends late can't take away a hint shown
    // since.
    m->hide_hint(str_shared("$other"));
    EXPECT_EQ(m->falloff_timer(), 0);
    m->hide_hint(str_shared("$hint_walk"));
    EXPECT_EQ(m->falloff_timer(), 300);
    clock_now = 20000;
    // The first update only starts the count: the clock has jumped ten seconds, yet the full 300
    // ms are left.
    m->update();
    clock_now = 20150;
    m->update();
    // 150 of 300 ms have passed.
    EXPECT_NEAR(m->hint_alpha(), 0.5f, 1e-6f);
    clock_now = 20300;
    m->update();
    EXPECT_TRUE(m->hint_text().text.empty()) << "cleared once faded out";
}

TEST_F(subtitle_screen, hintsRespectTheInterfaceSwitchAndTheHardestDifficultiesOwnTexts) {
    text("h", "Plain");
    text("vorlan_h", "Hard");
    const std::string long_key(57, 'k'); // "vorlan_" + 57 passes 63 characters
    text(long_key.c_str(), "Long");
    // At difficulties 3 and 4 the key shown is "vorlan_" and the plain key. If the table lacks
    // that text or the joined key is too long, there is no hint; the plain text isn't used
    // instead. Difficulty 5 and a switched-off interface show none.
    const struct {
        int32_t difficulty;
        int32_t ui;
        const char* key;
        const char* shown; // null: no hint
    } cases[] = {
        {1, 1, "h", "h"},        {2, 1, "h", "h"},     {3, 1, "h", "vorlan_h"},
        {4, 1, "h", "vorlan_h"}, {3, 1, "x", nullptr}, {3, 1, long_key.c_str(), nullptr},
        {1, 0, "h", nullptr},    {5, 1, "h", nullptr},
    };
    for (const auto& c : cases) {
        // Without this a hint from the case before would still be there when a case expects none.
        m->clear_hint();
        difficulty_now = c.difficulty;
        console::instance()->execute("show_game_ui %d", c.ui);
        m->show_hint(text_ref(str_shared(c.key)), vec4f{0, 0, 100, 20}, false);
        const char* got = m->hint_text().text.empty() ? nullptr : m->hint_text().text.c_str();
        if (!c.shown)
            EXPECT_EQ(got, nullptr) << c.difficulty << " " << c.key;
        else
            EXPECT_STREQ(got, c.shown) << c.difficulty << " " << c.key;
    }
    // Hiding at a hard difficulty names the plain key.
    difficulty_now = 3;
    console::instance()->execute("show_game_ui 1");
    m->show_hint(text_ref(str_shared("h")), vec4f{0, 0, 100, 20}, false);
    m->hide_hint(str_shared("h"));
    // The hint shown is "vorlan_h", so a running timer proves that hiding turns "h" into the same
    // key.
    EXPECT_EQ(m->falloff_timer(), 300);
}

// Copies the bytes into a vector, so a saved state outlives the storage and the writer. The writer
// is finished before they are read.
std::vector<uint8_t> save_of(subtitle_manager& s) {
    storage_ref out(memory_writer::create());
    ref_ptr<archive_stream> w =
        archive_writer_create(out.get(), archive_stream::flag_keyed | archive_stream::flag_unsized);
    s.save_state(*w);
    w->finish();
    return std::vector<uint8_t>(out->bytes(), out->bytes() + out->content_length());
}

TEST_F(subtitle_screen, theSavedStateReadsBackAndWritesAgainTheSame) {
    text("s", "Said");
    text("h", "Hint");
    m->show_subtitle(str_shared("s"), 3000);
    m->show_hint(text_ref(str_shared("h")), vec4f{312, 560, 400, 40}, true);
    m->set_subtitles_shown(false, false);
    clock_now = 10500;
    const std::vector<uint8_t> saved = save_of(*m);
    subtitle_manager other;
    other.set_clock(&test_clock);
    ref_ptr<archive_stream> r = archive_reader_create({}, saved.data(), uint32_t(saved.size()));
    ASSERT_TRUE(other.load_state(*r));
    EXPECT_STREQ(other.hint_text().text.c_str(), "h");
    EXPECT_EQ(other.hint_text().small_field(), 1u);
    EXPECT_STREQ(other.subtitle_text().text.c_str(), "s");
    // Shown at 10000 for 3000 + 1000 ms.
    EXPECT_EQ(other.subtitle_due_ms(), 14000u);
    EXPECT_EQ(other.subtitle_length_ms(), 4000u);
    EXPECT_EQ(other.subtitle_mode(), 3u);
    // No update_hint has run, so the frame isn't placed yet and still holds the rectangle the hint
    // was given.
    EXPECT_NEAR(other.hint_frame().x, 312.0f, 1e-3f);
    EXPECT_NEAR(other.hint_frame().w, 40.0f, 1e-3f);
    // A loaded state marks the world texts changed; from then on it writes and reads back the same.
    const std::vector<uint8_t> again = save_of(other);
    // Only the sizes are compared here, as the mark set by loading makes the bytes differ from the
    // first save.
    EXPECT_EQ(again.size(), saved.size());
    subtitle_manager fourth;
    fourth.set_clock(&test_clock);
    r = archive_reader_create({}, again.data(), uint32_t(again.size()));
    ASSERT_TRUE(fourth.load_state(*r));
    EXPECT_EQ(save_of(fourth), again);
    // Saved without a subtitle ("_subt_ttl" stored as -2): none after the load.
    m->clear_subtitle();
    const std::vector<uint8_t> none = save_of(*m);
    subtitle_manager third;
    third.set_clock(&test_clock);
    r = archive_reader_create({}, none.data(), uint32_t(none.size()));
    ASSERT_TRUE(third.load_state(*r));
    EXPECT_EQ(third.subtitle_due_ms(), 0u);
    // A state cut short is refused with one line.
    test_support::log_recorder log;
    subtitle_manager cut;
    r = archive_reader_create({}, saved.data(), uint32_t(saved.size() / 2));
    EXPECT_FALSE(cut.load_state(*r));
    EXPECT_TRUE(log.has_line("! [ui] subtitles: saved state refused"));
}

// Gives the first compiled file, or no bytes when compiling fails. EXPECT is used because ASSERT
// can't return from a function with a value.
std::vector<uint8_t> compile(const std::string& source) {
    std::vector<content::typed_data_file> files;
    content::error err;
    EXPECT_TRUE(content::compile_typed_data(source, "fixture", true, files, err)) << err.text();
    return files.empty() ? std::vector<uint8_t>() : files[0].bytes;
}

TEST_F(subtitle_screen, theSettingsFileGivesTheRectangleColoursAndTimesAndABadSectionKeepsItsDefaults) {
    const std::string hint_font =
        "hint_font : section {\ntext_size : fp32 = 24\nsymbol_size : fp32 = 30\nsymbol_text_size : fp32 = "
        "20\n"
        "text_color : vec4i = 255 220 120 255\nsymbol_color : vec4i = 1 2 3 4\n"
        "symbol_text_color : vec4i = 0x1FF 0 0 128\naccrue : u32 = 150\nfalloff : u32 = 400\n"
        "line_spacing : u32 = 7\n}\n";
    const std::string subtitles_good =
        "subtitles : section {\ntext_rect : vec4f = 112 640 800 100\ntext_color : vec4i = 250 130 235 255\n"
        "text_size : fp32 = 30\nline_spacing : u32 = 6\n}\n";
    // The rectangle has the wrong type here, fp32 in place of vec4f.
    const std::string subtitles_bad = "subtitles : section {\ntext_rect : fp32 = 3\n}\n";
    for (bool good : {true, false}) {
        subtitle_manager s;
        const std::vector<uint8_t> bytes =
            compile("data \"scripts\\\\subtitle_manager.bin\" sized {\nui.hint_frame : section {\n}\n" +
                    hint_font + (good ? subtitles_good : subtitles_bad) + "}\n");
        ref_ptr<archive_stream> r = archive_reader_create({}, bytes.data(), uint32_t(bytes.size()));
        test_support::log_recorder log;
        s.load_settings(*r);
        // The file lists red, green, blue, alpha; the packed value has alpha on top: 255 220 120
        // 255 becomes FF FF DC 78.
        EXPECT_EQ(s.hint_colour, 0xFFFFDC78u);
        EXPECT_EQ(s.symbol_colour, 0x04010203u);
        EXPECT_EQ(s.symbol_text_colour, 0x80FF0000u) << "components cut to their low byte";
        EXPECT_EQ(s.accrue_ms, 150u);
        EXPECT_EQ(s.falloff_ms, 400u);
        // Sizes are given in lines of the 768-high space and kept as a fraction of it.
        EXPECT_FLOAT_EQ(s.hint_size, 24.0f / 768.0f);
        if (good) {
            EXPECT_TRUE(log.lines().empty());
            // Positions map to the range -1 to 1, so 112 becomes -0.78125; width and height are
            // scaled without the shift.
            EXPECT_FLOAT_EQ(s.subtitle_rect().x, 112.0f * 2 / 1024 - 1);
            EXPECT_FLOAT_EQ(s.subtitle_rect().y, 640.0f * 2 / 768 - 1);
            EXPECT_FLOAT_EQ(s.subtitle_rect().z, 800.0f * 2 / 1024);
            EXPECT_FLOAT_EQ(s.subtitle_rect().w, 100.0f * 2 / 768);
            EXPECT_EQ(s.subtitle_colour, 0xFFFA82EBu);
            EXPECT_EQ(s.subtitle_line_spacing, 6u);
        } else {
            // The bad section costs one log line and its own values; the hint section checked
            // above still applies.
            EXPECT_EQ(log.lines().size(), 1u);
            EXPECT_EQ(s.subtitle_colour, 0xFFFFFFFFu);
            EXPECT_FLOAT_EQ(s.subtitle_rect().z, 0.0f);
            EXPECT_EQ(s.subtitle_line_spacing, 5u);
        }
    }
}

} // namespace

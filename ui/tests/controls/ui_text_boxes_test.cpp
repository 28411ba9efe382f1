// Text boxes (plain, scrolling, paged, random) and the gamma icons' grey ramp.
#include "core/math/engine_random.h"
#include "core/math/vec_types.h"
#include "core/strings/str_shared.h"
#include "testing/log_recorder.h"
#include "ui/controls/options/ui_gamma_icons.h"
#include "ui/controls/ui_space.h"
#include "ui/controls/ui_text_box.h"
#include "ui/tests/control_fixture.h"
#include "ui/tests/control_test_support.h"
#include "ui/tests/hud_test_support.h"
#include "ui/text/stable.h"
#include "ui/text/text_layout.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace ui_text_boxes_tests {

using control_test::control_fixture;
using control_test::table_scope;
using control_test::test_env;
using control_test::test_menu;

struct boxes : control_fixture {
    // Nine-character words: one a line in a box 100 wide.
    table_scope table{{"$hint_1", "one"},
                      {"$hint_3", "three"},
                      {"$six", "aaaaaaaa bbbbbbbb cccccccc dddddddd eeeeeeee ffffffff"},
                      {"$two", "aaaaaaaa bbbbbbbb"}};
    boxes() {
        for (int i = 1; i <= 5; ++i)
            table.add(("$tip_" + std::to_string(i)).c_str(), ("tip " + std::to_string(i)).c_str());
    }
    void SetUp() override {
        control_fixture::SetUp();
        text_layout_world_current().viewport_width = 1024.0f;
    }
    template <class T> void setup(T& b, float h = 40.0f) {
        b.name = str_shared("text");
        b.set_position(vec2f{100.0f, 100.0f});
        b.set_size(100.0f, h);
        b.font_size = b.sym_size = b.symt_size = 20.0f / 768.0f;
    }
};

// ---- random texts --------------------------------------------------------------------------------

TEST_F(boxes, aRandomTextShowsEachTipOnceACycleStartingAfterTheFirstShuffled) {
    engine_random_seed(7);
    ui_random_text r(&menu);
    setup(r);
    r.reset_order(str_shared("$tip"), 5);
    ASSERT_EQ(r.order.size(), 5u);
    std::vector<std::string> shown;
    for (int i = 0; i < 10; ++i) {
        ASSERT_TRUE(r.update());
        shown.push_back(r.caption_name.c_str());
    }
    EXPECT_EQ(std::set<std::string>(shown.begin(), shown.begin() + 5).size(), 5u) << "five different tips";
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(shown[size_t(i)], shown[size_t(i + 5)]) << "the same cycle again";
    EXPECT_EQ(shown[4], "$tip_" + std::to_string(r.order[0])) << "the first of the order comes fifth";
}

TEST_F(boxes, aRandomTextSkipsMissingKeysAndSaysWhenItFindsNone) {
    ui_random_text r(&menu);
    setup(r);
    r.reset_order(str_shared("$hint"), 3);
    std::set<std::string> shown;
    for (int i = 0; i < 6; ++i) {
        r.update();
        shown.insert(r.caption_name.c_str());
    }
    EXPECT_EQ(shown, (std::set<std::string>{"$hint_1", "$hint_3"}));
    test_support::log_recorder log;
    r.reset_order(str_shared("$none"), 3);
    r.update();
    r.update();
    int lines = 0;
    for (const std::string& l : log.lines())
        lines += l == "None of the 3 '$none's found";
    EXPECT_EQ(lines, 2) << "once per activation";
    r.reset_order(str_shared("$tip"), 0);
    EXPECT_TRUE(r.update());
    r.draw(1.0f);
    EXPECT_TRUE(env.regular.prints.empty()) << "no range, nothing shown";
}

// ---- paged and scrolling texts -------------------------------------------------------------------

TEST_F(boxes, aPagedTextTellsItsHintsThePageAndWhetherThereAreMore) {
    ui_paged_text p(&menu);
    setup(p);
    p.number_hint = str_shared("number");
    p.next_hint = str_shared("next");
    ui_text_box number(&menu), next(&menu);
    number.name = str_shared("number");
    next.name = str_shared("next");
    menu.controls = {&p, &number, &next};
    const struct {
        const char* key;
        uint32_t page;
        const char* number_text;
        uint8_t next_enabled;
        const char* first_shown;
    } cases[] = {
        {"$six", 0, "1 / 3", 1, "aaaaaaaa"},
        {"$six", 2, "3 / 3", 1, "eeeeeeee"},
        {"$two", 0, "1 / 1", 0, "aaaaaaaa"},
    };
    for (const auto& k : cases) {
        p.set_text_name(str_shared(k.key));
        p.page = k.page;
        env.regular.prints.clear();
        p.draw(1.0f);
        EXPECT_STREQ(number.text.text.c_str(), k.number_text) << k.key << " page " << k.page;
        EXPECT_EQ(next.enabled, k.next_enabled) << k.key;
        ASSERT_FALSE(env.regular.prints.empty());
        std::string first = env.regular.prints[0].text;
        first.erase(std::remove(first.begin(), first.end(), ' '), first.end());
        EXPECT_EQ(first, k.first_shown) << k.key << " page " << k.page;
        EXPECT_LE(env.regular.prints.size(), 2u) << "one page of two lines";
    }
    p.page = 2;
    p.set_text_name(str_shared("$two"));
    EXPECT_EQ(p.page, 0u) << "a new text starts at its first page";
}

TEST_F(boxes, aScrollTextStaysOnItsLastWindow) {
    ui_scroll_text s(&menu);
    setup(s);
    s.font_name = str_shared("regular");
    // Five lines of one run each; two lines to a window.
    for (uint16_t line = 0; line < 5; ++line) {
        text_run r;
        r.font = &env.regular;
        r.text = str_shared(("line" + std::to_string(line)).c_str());
        r.line = line;
        r.y = -1.0f + 0.05f * float(line);
        s.runs.runs.push_back(r);
    }
    std::vector<uint32_t> pages;
    for (int i = 0; i < 4; ++i) {
        s.scroll_request = 1;
        env.regular.prints.clear();
        s.draw(1.0f);
        pages.push_back(s.first_page);
        EXPECT_EQ(s.scroll_request, 0);
    }
    EXPECT_EQ(pages.back(), pages[pages.size() - 2]) << "no window past the last";
    EXPECT_GT(pages.back(), 0u);
    // Two runs to a line, so lines 0 to 2: the second window shows line 2 where line 0 sits.
    EXPECT_EQ(pages.back(), 1u);
    ASSERT_EQ(env.regular.prints.size(), 1u);
    EXPECT_EQ(env.regular.prints[0].text, "line4");
    EXPECT_FLOAT_EQ(env.regular.prints[0].y, (s.runs.runs[0].y + 1.0f) * 0.5f * 768.0f);
    s.scroll_request = -1;
    s.draw(1.0f);
    EXPECT_EQ(s.first_page, pages.back() - 1);
    EXPECT_TRUE(s.update());
    EXPECT_EQ(s.first_page, 0u);
    EXPECT_EQ(s.runs.runs.size(), 0u) << "activation empties the runs";
}

TEST_F(boxes, aScrollTextHandedATextLaysItOutAndScrollsItByWindows) {
    ui_scroll_text s(&menu);
    setup(s);
    s.font_name = str_shared("regular");
    // The list box hands its hint over as a text: six words, one to a line, two lines a window.
    s.set_text(choose_value(str_shared("$six")));
    const auto shown = [&] {
        env.regular.prints.clear();
        s.draw(1.0f);
        std::string all;
        for (const auto& p : env.regular.prints)
            all += p.text;
        all.erase(std::remove(all.begin(), all.end(), ' '), all.end());
        return all;
    };
    EXPECT_EQ(shown(), "aaaaaaaabbbbbbbb");
    s.scroll_request = 1;
    EXPECT_EQ(shown(), "ccccccccdddddddd");
    s.set_text(choose_value(str_shared("$two")));
    EXPECT_EQ(s.first_page, 0u) << "a new text starts at its first window";
    EXPECT_EQ(shown(), "aaaaaaaabbbbbbbb");
    EXPECT_TRUE(s.update());
    EXPECT_EQ(shown(), "aaaaaaaabbbbbbbb") << "after an activation its own text is laid out again";
}

TEST_F(boxes, aScrollTextLowerThanALinePagesOneLine) {
    ui_scroll_text s(&menu);
    setup(s, 5.0f);
    s.font_name = str_shared("regular");
    s.set_text(choose_value(str_shared("$six")));
    std::vector<std::string> shown;
    for (int i = 0; i < 3; ++i) {
        env.regular.prints.clear();
        s.draw(1.0f);
        std::string all;
        for (const auto& p : env.regular.prints)
            all += p.text;
        all.erase(std::remove(all.begin(), all.end(), ' '), all.end());
        shown.push_back(all);
        s.scroll_request = 1;
    }
    EXPECT_EQ(shown, (std::vector<std::string>{"aaaaaaaa", "bbbbbbbb", "cccccccc"}));
}

TEST_F(boxes, aFramedTextBoxDrawsItsDarkRectangleEvenWithoutText) {
    ui_text_box b(&menu);
    setup(b);
    b.frame = 1;
    b.set_text_name(str_shared("$missing"));
    b.draw(1.0f);
    ASSERT_EQ(env.rects.size(), 1u);
    EXPECT_EQ(env.rects[0].colour, 0xEE000000u);
    EXPECT_FLOAT_EQ(env.rects[0].x, 100.0f);
    EXPECT_FLOAT_EQ(env.rects[0].w, 100.0f);
    EXPECT_TRUE(env.regular.prints.empty());
    b.frame = 0;
    b.set_text_name(str_shared("$two"));
    env.rects.clear();
    b.draw(0.5f);
    EXPECT_TRUE(env.rects.empty());
    ASSERT_EQ(env.regular.prints.size(), 2u);
    EXPECT_EQ(env.regular.prints[0].colour, 0x7FFFFFFFu);
    // A reference of its own kind is kept as it is.
    choose_value named(str_shared("plain words"));
    named.set_small_field(4);
    b.set_text(named);
    EXPECT_EQ(b.text.small_field(), 4u);
    b.set_text(choose_value(str_shared("$two")));
    EXPECT_EQ(b.text.small_field(), 1u) << "a bare key is looked up";
}

// ---- gamma icons ---------------------------------------------------------------------------------

TEST_F(boxes, gammaIconsRampTheirGreysAndCentreTheRow) {
    const struct {
        uint32_t count;
        uint8_t start, step;
        float indent, x;
        std::vector<uint32_t> greys;
        std::vector<float> lefts;
    } cases[] = {
        {4, 8, 2, 0.0f, 512.0f, {8, 10, 12, 14}, {448, 480, 512, 544}},
        {4, 250, 4, 0.0f, 512.0f, {250, 254, 2, 6}, {448, 480, 512, 544}},
        {2, 8, 2, 8.0f, 512.0f, {8, 10}, {472, 512}},
        {0, 8, 2, 0.0f, 512.0f, {}, {}},
    };
    for (const auto& k : cases) {
        ui_gamma_icons g(&menu);
        g.icon.bind_resources(str_shared("ui\\t"), str_shared("ui_base"), g.icon.tex_rect, str_shared(""));
        g.icon.flags |= ui_sprite::flag_force_ready;
        g.icon.set_scale_mode(3);
        g.icons_count = k.count, g.gamma_start = k.start, g.gamma_step = k.step, g.icons_indent = k.indent;
        g.set_position(vec2f{k.x, 300.0f});
        renderer.clear();
        g.draw(1.0f);
        ASSERT_EQ(renderer.count, k.count);
        for (uint32_t i = 0; i < k.count; ++i) {
            const ui_vertex* v = renderer.quad(i).v;
            float lo = v[0].x;
            for (int j = 0; j < 6; ++j)
                lo = std::fmin(lo, v[j].x);
            const uint32_t g8 = k.greys[i];
            EXPECT_EQ(v[0].color, 0xFF000000u | g8 << 16 | g8 << 8 | g8) << i;
            EXPECT_NEAR(lo, k.lefts[i], 0.5f) << i;
        }
    }
}

TEST_F(boxes, savedGammaIconsLoadBackWithTheirPicture) {
    ui_gamma_icons g(&menu);
    g.icons_count = 6, g.gamma_start = 16, g.gamma_step = 40, g.icons_indent = 8.0f;
    g.icon.texture_name = str_shared("ui\\menu_white");
    g.icon.wnd_rect[2] = g.icon.base_wnd_rect[2] = 48.0f;
    storage_ref out;
    ref_ptr<archive_stream> back = control_test::round_trip(g, out);
    ui_gamma_icons again(&menu);
    ASSERT_TRUE(again.load(*back));
    EXPECT_EQ(again.icons_count, 6u);
    EXPECT_EQ(again.gamma_step, 40);
    EXPECT_STREQ(again.icon.texture_name.c_str(), "ui\\menu_white");
    EXPECT_FLOAT_EQ(again.icon.wnd_rect[2], 48.0f);
}

} // namespace ui_text_boxes_tests

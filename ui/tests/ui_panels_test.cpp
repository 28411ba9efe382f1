// Multiplayer panels: the labels frame's row of captions and the chat frame's lines.
#include "core/math/vec_types.h"
#include "core/strings/str_shared.h"
#include "ui/controls/ui_dialog.h"
#include "ui/controls/game/ui_panels.h"
#include "ui/controls/ui_space.h"
#include "ui/tests/control_fixture.h"
#include "ui/tests/control_test_support.h"
#include "ui/tests/hud_test_support.h"
#include "ui/text/stable.h"
#include "ui/text/text_layout.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace ui_panels_tests {

using control_test::control_fixture;
using control_test::table_scope;
using control_test::test_env;
using control_test::test_menu;

choose_value literal(const char* text) {
    choose_value c{str_shared(text)};
    c.set_small_field(6);
    return c;
}

// The width is set after the base's set-up, so nothing there can overwrite it. At 1024 pixels the
// viewport is as wide as the UI space: one unit across is one pixel, and the positions expected
// below need no conversion.
struct panels : control_fixture {
    table_scope table;
    void SetUp() override {
        control_fixture::SetUp();
        text_layout_world_current().viewport_width = 1024.0f;
    }
};

TEST_F(panels, labelsFollowEachOthersDrawnTextAndAnEmptyFrameDrawsOnlyItsBox) {
    ui_labels_frame f(&menu);
    f.set_position(vec2f{100.0f, 50.0f});
    f.set_size(400.0f, 30.0f);
    f.quad_frame.center_color = 0xFF202020u;
    f.draw(1.0f);
    EXPECT_EQ(env.rects.size(), 1u);
    EXPECT_TRUE(env.regular.prints.empty());
    for (const char* t : {"kills", "deaths"}) {
        auto* l = new ui_labels_frame::label;
        l->caption.set_text(literal(t));
        l->caption.text_size = 20.0f;
        f.labels.push_back(l);
    }
    // The mode may move the whole row, so only the distance between the two captions is compared.
    // Clearing the prints before each draw keeps indices 0 and 1 those of the current pass.
    for (uint8_t mode : {0, 1}) {
        f.align_screen = mode;
        env.regular.prints.clear();
        f.draw(1.0f);
        ASSERT_EQ(env.regular.prints.size(), 2u) << int(mode);
        const auto& first = env.regular.prints[0];
        EXPECT_EQ(first.text, "kills");
        EXPECT_NEAR(env.regular.prints[1].x, first.x + 50.0f, 0.01f) << "they touch, mode " << int(mode);
    }
    // The indent adds to the gap the text already makes: five characters of 10 pixels for "kills"
    // give 50, and 12 more give 62.
    f.labels[1]->indent = 12.0f;
    f.align_screen = 0;
    env.regular.prints.clear();
    f.draw(1.0f);
    EXPECT_NEAR(env.regular.prints[1].x, env.regular.prints[0].x + 62.0f, 0.01f) << "an indent in pixels";
}

struct chat_fixture {
    ui_chat_frame c;
    explicit chat_fixture(test_menu& m) : c(&m) {
        c.name = str_shared("chat");
        c.set_position(vec2f{100.0f, 300.0f});
        c.set_size(200.0f, 20.0f);
        c.font_name = str_shared("regular");
        // bind_font takes no argument, so the font's name has to be in place before it.
        c.bind_font();
        // This size is a fraction of the 768-unit screen height, while the label's text size below
        // is in units; both come to 20.
        c.font_size = 20.0f / 768.0f;
        c.max_length = 200;
        c.chat_frame.set_position(vec2f{100.0f, 200.0f});
        c.chat_frame.set_size(200.0f, 64.0f); // three lines of 20 inside its 2-unit margin
        c.text_label.text_size = 20.0f;
    }
    void type(const char* text) {
        for (const char* p = text; *p; ++p)
            c.on_key_down(0, key_of(*p), 0, 0);
    }
    // Gives the key code of a character: the top letter row counts up from 16, so 'q' is 16, 'w'
    // 17 and 'o' 24. Space is 57 and anything else 0, so text passed to type() has to be spelled
    // from these letters and spaces.
    static uint32_t key_of(char ch) {
        static const char letters[] = "qwertyuiop";
        for (int i = 0; letters[i]; ++i)
            if (letters[i] == ch) return uint32_t(16 + i);
        return ch == ' ' ? 57u : 0u;
    }
};

TEST_F(panels, aConfirmedLineIsKeptUnderTheProfileAndAnEmptyOneIsNot) {
    // The first Enter starts a line; Enter and Escape both end it and keep what was typed. Each
    // pass uses a new frame, so the message count starts from zero.
    for (uint32_t end : {ui_keys::enter, ui_keys::escape}) {
        chat_fixture f(menu);
        ASSERT_TRUE(f.c.on_key_down(0, ui_keys::enter, 0, 0));
        f.type("wow");
        EXPECT_TRUE(f.c.on_key_down(0, end, 0, 0));
        ASSERT_EQ(f.c.messages.size(), 1u) << end;
        EXPECT_STREQ(f.c.messages[0]->text.c_str(), "wow");
        ASSERT_EQ(f.c.messages[0]->line_count, 1u);
        // The profile name is empty here, so the line starts at the colon. Each word is stored
        // with a space behind it, the last one too.
        EXPECT_STREQ(f.c.messages[0]->lines[0].c_str(), ": wow ");
        EXPECT_EQ(f.c.length, 0u) << "the field is cleared";
        EXPECT_STREQ(f.c.caption.text.empty() ? "" : f.c.caption.text.c_str(), "");
        f.c.on_key_down(0, ui_keys::enter, 0, 0);
        EXPECT_TRUE(f.c.on_key_down(0, end, 0, 0));
        EXPECT_EQ(f.c.messages.size(), 1u) << "nothing typed, nothing added";
    }
    // No Enter came before this key, so the frame takes keys even while no line is being typed.
    chat_fixture f(menu);
    EXPECT_TRUE(f.c.on_key_down(0, 99, 0, 0)) << "every key is the frame's";
}

TEST_F(panels, longWordsBreakIntoPiecesThatFitAndOnlyTheNewestLinesShow) {
    chat_fixture f(menu);
    // The frame's 200 less 4 take 19 characters: a name of 30 breaks, and its first piece with
    // its space passes the control's own 196 pixels.
    env.profile = std::string(30, 'w');
    f.c.add_message("hi");
    ASSERT_EQ(f.c.messages[0]->line_count, 3u);
    EXPECT_STREQ(f.c.messages[0]->lines[0].c_str(), "") << "the first word is wider than the control";
    EXPECT_EQ(std::string(f.c.messages[0]->lines[1].c_str()), std::string(19, 'w') + " ");
    EXPECT_EQ(std::string(f.c.messages[0]->lines[2].c_str()), std::string(11, 'w') + ": hi ");
    env.profile = "ann";
    // These add one line each, so with the three of the first message there are five lines for a
    // box that shows three.
    f.c.add_message("one");
    f.c.add_message("two");
    env.regular.prints.clear();
    f.c.draw(1.0f);
    // Three lines fit: the last of the first message, then the two newest, oldest on top.
    std::vector<std::pair<float, std::string>> lines;
    // A line may reach the font in several prints. Prints of equal height are joined into one
    // line, which relies on a line's pieces being drawn one after another at exactly the same y.
    for (const auto& p : env.regular.prints) {
        if (lines.empty() || lines.back().first != p.y)
            lines.emplace_back(p.y, p.text);
        else
            lines.back().second += p.text;
    }
    std::vector<std::string> texts;
    for (auto& l : lines) {
        // Spaces are dropped so that the result does not depend on which print carries them: "ann:
        // one " is compared as "ann:one".
        l.second.erase(std::remove(l.second.begin(), l.second.end(), ' '), l.second.end());
        texts.push_back(l.second);
    }
    EXPECT_EQ(texts, (std::vector<std::string>{std::string(11, 'w') + ":hi", "ann:one", "ann:two"}));
    // Screen y grows downwards, so a rising y proves that older lines stand above newer ones.
    for (size_t i = 1; i < lines.size(); ++i)
        EXPECT_GT(lines[i].first, lines[i - 1].first);
}

} // namespace ui_panels_tests

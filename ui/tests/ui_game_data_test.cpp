// Controls of the game's numbers: the multiplayer statistics table, the ammunition label, the
// shop entry and the rank icon.
#include "core/math/vec_types.h"
#include "core/strings/str_shared.h"
#include "ui/controls/ui_game_data.h"
#include "ui/controls/ui_space.h"
#include "ui/controls/ui_sprite.h"
#include "ui/tests/control_test_support.h"
#include "ui/tests/hud_test_support.h"
#include "ui/text/stable.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace ui_game_data_tests {

using control_test::test_env;
using control_test::test_menu;
using hud_test::recording_renderer;

struct table_scope {
    stable* table = stable::create();
    stable* saved = g_stable;
    table_scope() {
        for (uint16_t i = 0; i < 128; ++i)
            table->chars().push_back(i);
        table->index_chars();
        for (const char* k : ui_mp_statistics::header_keys)
            table->set(str_shared(k), str_shared(k));
        g_stable = table;
    }
    ~table_scope() {
        g_stable = saved;
        stable::destroy(table);
    }
};

struct game_data : ::testing::Test {
    recording_renderer renderer;
    test_env env;
    test_menu menu;
    table_scope table;
    ui_sprite picture;
    void SetUp() override {
        ui_display d;
        d.width = 1024, d.height = 768;
        renderer.shown = d;
        const float r[4] = {0.0f, 0.0f, 32.0f, 32.0f};
        picture.bind_resources(str_shared("ui\\rank"), str_shared("ui_base"), r, str_shared(""));
        picture.flags |= ui_sprite::flag_force_ready;
        picture.set_scale_mode(3);
        env.icon = &picture;
    }
    void label(ui_text_control& l) {
        l.font_name = str_shared("regular");
        l.bind_font();
        l.font_size = 20.0f / 768.0f;
    }
};

TEST_F(game_data, theStatisticsShowThreeBlocksInMultiplayerOnly) {
    ui_mp_statistics s(&menu);
    label(s.header_label);
    label(s.info_label);
    for (uint32_t i = 0; i < ui_mp_statistics::header_count; ++i)
        s.headers[i] = choose_value(str_shared(ui_mp_statistics::header_keys[i]));
    s.set_position(vec2f{0.0f, 100.0f});
    s.header_indent = 50.0f, s.info_indent = 70.0f;
    s.header_info_indent = 30.0f, s.info_info_indent = 20.0f, s.info_header_indent = 40.0f;
    env.values[42] = 6, env.values[43] = 8;
    ASSERT_TRUE(s.update());
    EXPECT_TRUE(s.values[1].text.empty()) << "single player: the values stay";
    s.draw(1.0f);
    EXPECT_TRUE(env.regular.prints.empty());
    env.mp = true;
    ASSERT_TRUE(s.update());
    s.draw(0.25f);
    std::vector<std::string> texts;
    for (const auto& p : env.regular.prints)
        texts.push_back(p.text);
    const std::vector<std::string> want = {"round_up_str",
                                           "position_str",
                                           "1",
                                           "score_str",
                                           "6",
                                           "kills_str",
                                           "6",
                                           "death_str",
                                           "8",
                                           "ratio_str",
                                           "1.53",
                                           "best_str",
                                           "weapon_str",
                                           "AK-74",
                                           "kills_str",
                                           "0",
                                           "class_str",
                                           "Vorlan",
                                           "kills_str",
                                           "0",
                                           "money_str",
                                           "earn_str",
                                           "0",
                                           "spent_str",
                                           "0",
                                           "total_str",
                                           "0",
                                           "team_spent_str",
                                           "0",
                                           "ywp_str",
                                           "0",
                                           "profit_str",
                                           "0"};
    EXPECT_EQ(texts, want);
    ASSERT_GE(env.regular.prints.size(), 3u);
    // "position_str" is 12 characters of 10 pixels: its value 4 units after it.
    EXPECT_FLOAT_EQ(env.regular.prints[2].x, 70.0f + 120.0f + 4.0f);
    EXPECT_EQ(env.regular.prints[0].colour >> 24, 0xFFu) << "the menu's fade does not apply";
    EXPECT_FLOAT_EQ(env.regular.prints[0].x, 50.0f);
}

TEST_F(game_data, anAmmunitionLabelAsksItsValueOnlyWithAProperty) {
    ui_ammo_label a(&menu);
    a.set_position(vec2f{100.0f, 100.0f});
    a.set_size(32.0f, 32.0f);
    a.ammo_type = 7;
    ASSERT_TRUE(a.update());
    env.values[5] = 30;
    renderer.clear();
    a.draw(1.0f);
    EXPECT_EQ(a.count, 0u);
    EXPECT_EQ(env.value_asks, 0u) << "no property: nothing asked";
    EXPECT_EQ(renderer.count, 1u) << "the ammunition type's icon";
    a.ammo_prop = 5;
    a.draw(1.0f);
    EXPECT_EQ(a.count, 30u);
    EXPECT_EQ(a.label.caption.small_field(), 5u);
    EXPECT_EQ(a.label.caption.large_field(), 30u);

    ui_shop_item shop(&menu);
    shop.frame.center_color = 0xFF102030u;
    shop.frame.set_size(10.0f, 10.0f);
    shop.hint.frame = 1;
    shop.hint.set_size(10.0f, 10.0f);
    shop.cost_desc.ammo_type = 7;
    shop.cost_desc.set_size(32.0f, 32.0f);
    shop.update();
    renderer.clear();
    env.rects.clear();
    shop.draw(1.0f);
    EXPECT_EQ(env.rects.size(), 2u) << "the frame and the hint's";
    EXPECT_EQ(renderer.count, 0u) << "no cost yet: the cost label stays hidden";
    shop.cost_desc.count = 3;
    shop.draw(1.0f);
    EXPECT_EQ(renderer.count, 1u);
}

TEST_F(game_data, aRankIconShowsOnlyInMultiplayerAtHalfUnlessSelected) {
    ui_rank_icon r(&menu);
    r.set_position(vec2f{10.0f, 10.0f});
    r.set_size(32.0f, 32.0f);
    r.icon_color = 0xFFFFFFFFu;
    ASSERT_TRUE(r.update_for(2));
    EXPECT_TRUE(r.person_label.caption.text.empty()) << "outside multiplayer nothing changes";
    renderer.clear();
    r.draw(1.0f);
    EXPECT_EQ(renderer.count, 0u);
    env.mp = true;
    ASSERT_TRUE(r.update_for(2));
    EXPECT_STREQ(r.person_label.caption.text.c_str(), "player2");
    EXPECT_EQ(r.rank_label.caption.large_field(), 206u) << "the player's value 6";
    const struct {
        uint8_t always;
        uint32_t alpha;
    } cases[] = {{0, 0x7Fu}, {1, 0xFFu}};
    for (const auto& k : cases) {
        r.always_selected = k.always;
        renderer.clear();
        r.draw(1.0f);
        ASSERT_EQ(renderer.count, 1u);
        EXPECT_EQ(renderer.quad(0).v[0].color >> 24, k.alpha) << int(k.always);
    }
}

} // namespace ui_game_data_tests

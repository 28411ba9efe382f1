// Controls of the game's numbers: the multiplayer statistics table, the ammunition label, the
// shop entry and the rank icon.
#include "core/math/vec_types.h"
#include "core/strings/str_shared.h"
#include "ui/controls/game/ui_game_data.h"
#include "ui/controls/game/ui_respawn_price.h"
#include "ui/controls/ui_space.h"
#include "ui/controls/ui_sprite.h"
#include "ui/tests/control_fixture.h"
#include "ui/tests/control_test_support.h"
#include "ui/tests/hud_test_support.h"
#include "ui/text/stable.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace ui_game_data_tests {

using control_test::control_fixture;
using control_test::table_scope;
using control_test::test_env;
using control_test::test_menu;

// Shared set-up for the tests below: a string table, a sprite set as the environment's icon, and a
// helper that gives a text control a font. The expected texts and positions further down rest on
// these three.
struct game_data : control_fixture {
    table_scope table;
    ui_sprite picture;
    game_data() {
        // Each header key is entered as its own translation, so a printed text equals its key and
        // the expected lists can be written in keys. The respawn prompts borrow some of these keys
        // too.
        for (const char* k : ui_mp_statistics::header_keys)
            table.add(k, k);
    }
    void SetUp() override {
        control_fixture::SetUp();
        const float r[4] = {0.0f, 0.0f, 32.0f, 32.0f};
        picture.bind_resources(str_shared("ui\\rank"), str_shared("ui_base"), r, str_shared(""));
        picture.flags |= ui_sprite::flag_force_ready;
        picture.set_scale_mode(3);
        // The environment gets the address of a fixture member, which stays valid for the whole
        // test body.
        env.icon = &picture;
    }
    void label(ui_text_control& l) {
        // The name comes first because bind_font takes no argument and has to find it in the
        // control. The size is stored as a fraction of 768; at 20 the position checks count 10
        // pixels for each character.
        l.font_name = str_shared("regular");
        l.bind_font();
        l.font_size = 20.0f / 768.0f;
    }
};

// One control goes through both modes: with env.mp off it updates but prints nothing, then the
// same object is updated and drawn again with env.mp on.
TEST_F(game_data, theStatisticsShowThreeBlocksInMultiplayerOnly) {
    ui_mp_statistics s(&menu);
    label(s.header_label);
    label(s.info_label);
    for (uint32_t i = 0; i < ui_mp_statistics::header_count; ++i)
        s.headers[i] = choose_value(str_shared(ui_mp_statistics::header_keys[i]));
    s.set_position(vec2f{0.0f, 100.0f});
    // The first two indents are seen directly in the checks: the block title prints at x 50, and
    // the first row's value is measured from 70.
    s.header_indent = 50.0f, s.info_indent = 70.0f;
    s.header_info_indent = 30.0f, s.info_info_indent = 20.0f, s.info_header_indent = 40.0f;
    env.values[42] = 6, env.values[43] = 8;
    ASSERT_TRUE(s.update());
    EXPECT_TRUE(s.values[1].text.empty()) << "single player: the values stay";
    s.draw(1.0f);
    EXPECT_TRUE(env.regular.prints.empty());
    env.mp = true;
    ASSERT_TRUE(s.update());
    // A fade of 0.25 would bring a full alpha of 255 down to about 63, so the check for 0xFF
    // further down can tell an ignored fade from an applied one.
    s.draw(0.25f);
    std::vector<std::string> texts;
    for (const auto& p : env.regular.prints)
        texts.push_back(p.text);
    // The three blocks open with round_up_str, best_str and money_str, titles without a value;
    // after them header and value alternate. kills_str occurs once in the first block and twice in
    // the second, so the whole sequence is compared and not just which texts are present.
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
    // A failed EXPECT above lets the test run on, so the size is asserted before the prints are
    // indexed.
    ASSERT_GE(env.regular.prints.size(), 3u);
    // "position_str" is 12 characters of 10 pixels: its value 4 units after it.
    EXPECT_FLOAT_EQ(env.regular.prints[2].x, 70.0f + 120.0f + 4.0f);
    EXPECT_EQ(env.regular.prints[0].colour >> 24, 0xFFu) << "the menu's fade does not apply";
    EXPECT_FLOAT_EQ(env.regular.prints[0].x, 50.0f);
}

// The label's count is refreshed while drawing: no update runs between setting ammo_prop and the
// draw that picks up 30. The second half checks the shop entry, which holds such a label for its
// cost.
TEST_F(game_data, anAmmunitionLabelAsksItsValueOnlyWithAProperty) {
    ui_ammo_label a(&menu);
    a.set_position(vec2f{100.0f, 100.0f});
    a.set_size(32.0f, 32.0f);
    a.ammo_type = 7;
    ASSERT_TRUE(a.update());
    // The value is in place before the first draw, so the count of 0 there comes from the unset
    // property and not from a missing value.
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
    // The caption carries the count as a number in its large field, not as finished text.
    EXPECT_EQ(a.label.caption.large_field(), 30u);

    ui_shop_item shop(&menu);
    shop.frame.center_color = 0xFF102030u;
    shop.frame.set_size(10.0f, 10.0f);
    // With its frame on, the hint draws a rectangle of its own, the second of the two counted
    // below.
    shop.hint.frame = 1;
    shop.hint.set_size(10.0f, 10.0f);
    shop.cost_desc.ammo_type = 7;
    shop.cost_desc.set_size(32.0f, 32.0f);
    shop.update();
    renderer.clear();
    env.rects.clear();
    shop.draw(1.0f);
    EXPECT_EQ(env.rects.size(), 2u) << "the frame and the hint's";
    // The label tested above draws its icon even at count 0; inside a shop entry the cost label is
    // left out until its count is above 0.
    EXPECT_EQ(renderer.count, 0u) << "no cost yet: the cost label stays hidden";
    // No ammo_prop is set here, so the count written by hand is not replaced during the draw. The
    // renderer was last cleared before the hidden draw, which added nothing, so the 1 below
    // belongs to this draw.
    shop.cost_desc.count = 3;
    shop.draw(1.0f);
    EXPECT_EQ(renderer.count, 1u);
}

TEST_F(game_data, aRankIconShowsOnlyInMultiplayerAtHalfUnlessSelected) {
    ui_rank_icon r(&menu);
    r.set_position(vec2f{10.0f, 10.0f});
    r.set_size(32.0f, 32.0f);
    r.icon_color = 0xFFFFFFFFu;
    // The update reports success outside multiplayer as well; only the empty label shows that it
    // did nothing.
    ASSERT_TRUE(r.update_for(2));
    EXPECT_TRUE(r.person_label.caption.text.empty()) << "outside multiplayer nothing changes";
    renderer.clear();
    r.draw(1.0f);
    EXPECT_EQ(renderer.count, 0u);
    env.mp = true;
    ASSERT_TRUE(r.update_for(2));
    EXPECT_STREQ(r.person_label.caption.text.c_str(), "player2");
    EXPECT_EQ(r.rank_label.caption.large_field(), 206u) << "the player's value 6";
    // Half of the full alpha 255 is 127.5, cut to 0x7F. The flag is changed between draws without
    // an update, so the draw has to read it each time.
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

// ---- the respawn price ---------------------------------------------------------------------------

struct respawn_fixture {
    // Built by hand instead of from a menu file. It needs the game_data fixture around it, whose
    // string table holds the texts used as prompts.
    ui_respawn_price r;
    explicit respawn_fixture(test_menu& m) : r(&m) {
        r.name = str_shared("respawn");
        r.set_position(vec2f{100.0f, 100.0f});
        r.set_size(300.0f, 30.0f);
        r.font_name = str_shared("regular");
        r.bind_font();
        r.font_size = 20.0f / 768.0f;
        // These are the numbers under which env.values holds the money, the last price paid and
        // the running sum of prices: 1, 2 and 3.
        r.money_prop = 1, r.resp_cost_prop = 2, r.resp_summ_prop = 3;
        // Four different keys are used, so a printed text tells which prompt was chosen:
        // countdown, locked, buy, or buy with a pad.
        r.prefix = str_shared("round_up_str");
        r.locked = str_shared("best_str");
        r.buy_string = str_shared("earn_str");
        r.buy_string_gp = str_shared("spent_str");
        r.buy_respawn_label.text_size = 20.0f;
        r.buy_respawn_label.set_size(vec2f{200.0f, 30.0f});
    }
};

TEST_F(game_data, aKeyBuysTheRespawnWhenTheMoneyCoversItsPrice) {
    const struct {
        uint32_t result, money, price;
        bool offer, instant;
        int32_t wait;
        bool bought;
        uint32_t money_after, cost_recorded;
    } cases[] = {
        {1, 50, 50, true, false, 0, true, 0, 50}, // exactly affordable
        {1, 49, 50, true, false, 0, false, 49, 0},
        {1, 0, 0, true, false, 0, true, 0, 0},      // free, and no wait
        {1, 0, 0, true, false, 1500, false, 0, 0},  // free, but still waiting
        {1, 80, 50, false, false, 0, false, 80, 0}, // nothing offered
        {1, 80, 50, false, true, 0, true, 30, 50},  // instant
        {2, 80, 50, true, false, 0, false, 80, 0},  // a countdown refuses
        {0, 80, 50, false, false, 0, true, 80, 0},  // no prompt: recorded at price 0
    };
    // The control is new for each case, but env is shared, so the values, the request count and
    // the reasons are set again every time.
    for (const auto& k : cases) {
        respawn_fixture f(menu);
        // 99 and 10 tell a replaced value from an added one. In the first case the last price goes
        // from 99 to 50 and the sum from 10 to 60; a free respawn leaves 0 and 10.
        env.values[1] = k.money, env.values[2] = 99, env.values[3] = 10;
        env.respawn_result = k.result;
        // The offer takes its members in another order than the table: wait, offer, price, a
        // constant 1, instant.
        env.offer = ui_respawn_offer{k.wait, k.offer, k.price, 1.0f, k.instant};
        env.respawn_requests = 0, env.reasons.clear();
        EXPECT_EQ(f.r.on_key_down(0, 57, 0, 0), k.bought) << k.result << "/" << k.money << "/" << k.price;
        EXPECT_EQ(env.values[1], k.money_after);
        EXPECT_EQ(env.respawn_requests, k.bought ? 1u : 0u);
        // After a refusal only the return value, the money and the request count are checked.
        if (!k.bought) continue;
        EXPECT_EQ(env.values[2], k.cost_recorded);
        EXPECT_EQ(env.values[3], 10u + k.cost_recorded);
        EXPECT_EQ(env.allowed, 0);
        EXPECT_EQ(env.allow_caller, "ui_control. line 3671");
        const std::vector<std::string> paid = {"Set money value after buy respawn",
                                               "Set last respawn price value", "Set all respawn price value"};
        const std::vector<std::string> free_ = {"Set last respawn price value",
                                                "Set all respawn price value"};
        // The choice depends on the state and not on the price: the free respawn in state 1 still
        // writes the money, 0 over 0, and so gives all three reasons in this order.
        EXPECT_EQ(env.reasons, k.result == 1 ? paid : free_);
        EXPECT_FALSE(env.prompt_shown);
    }
}

TEST_F(game_data, thePromptShowsCountdownAndBuyTextByState) {
    respawn_fixture f(menu);
    // With scheme 3, colour 0 marks a price the money covers and colour 3 one it does not. The
    // money is 40, so a price of 10 gives green and 50 gives red.
    env.scheme_index = 3;
    env.scheme.colors[0] = 0xFF00FF00u, env.scheme.colors[3] = 0xFFFF0000u;
    f.r.color_scheme = 3;
    env.values[1] = 40;
    const struct {
        uint32_t result;
        bool offer, instant, pad;
        uint32_t price;
        int32_t wait;
        std::vector<std::string> shown;
        uint32_t prompt_colour;
    } cases[] = {
        {0, true, false, false, 10, 2500, {}, 0},
        {2, true, false, false, 10, 2500, {"round_up_str", "3"}, 0},
        {1, true, true, false, 10, 999, {"round_up_str", "1", "earn_str"}, 0xFF00FF00u},
        {1, true, false, false, 50, -1, {"best_str", "earn_str"}, 0xFFFF0000u},
        {1, true, false, true, 10, -1, {"best_str", "spent_str"}, 0xFF00FF00u},
    };
    // The countdown rounds up to whole seconds: 2500 ms shows 3 and 999 ms shows 1. In state 2 no
    // buy text follows, though 40 covers 10. With a wait of -1 and no instant offer, the locked
    // text takes the countdown's place.
    for (const auto& k : cases) {
        env.respawn_result = k.result;
        env.offer = ui_respawn_offer{k.wait, k.offer, k.price, 1.0f, k.instant};
        env.pad = k.pad;
        env.regular.prints.clear();
        // Set again before each draw, so the 0 expected afterwards has to come from this draw and
        // not from an earlier case.
        f.r.draw_shortcut = 1;
        f.r.draw(1.0f);
        std::vector<std::string> got;
        for (const auto& p : env.regular.prints)
            got.push_back(p.text);
        EXPECT_EQ(got, k.shown) << k.result << " instant " << k.instant;
        if (k.result) {
            EXPECT_EQ(f.r.draw_shortcut, 0);
        }
        if (k.prompt_colour) {
            // The buy text is printed last, so the last print carries the colour that tells
            // whether the price is covered.
            EXPECT_EQ(env.regular.prints.back().colour, k.prompt_colour);
            EXPECT_EQ(f.r.shown_price, k.price);
        }
    }
}

} // namespace ui_game_data_tests

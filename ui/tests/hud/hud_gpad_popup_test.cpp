// The pad's devices popup over a fake game: the layout built from a preset, the stick's choice, the
// notices, the translations that outlive the popup, the action states and the blink of a refused
// press.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>

#include "core/math/color.h"
#include "ui/hud/hud_gpad_popup.h"
#include "ui/hud/hud_sound_table.h"

namespace {

// Runs the devices popup on a clock, preset and device reading set by hand, so a check can fix the
// moment and the player's state exactly. Tests add preset rows first and then call open_with,
// which builds the layout from them; presses and stick positions go through the translate calls,
// which answer in variables passed by reference. set_shown is a step of its own after open_with,
// and a press is remembered for its release once that step is done. Time moves when a test changes
// now, and sounds are judged by the names looked up. The opacity, action state and value text
// checks need no open popup.
struct fake_world final : hud_devices_world {
    uint32_t now = 1000;
    uint32_t level_difficulty = 0;
    hud_device_reading r;
    u_vector<hud_preset_row> rows;
    // One table serves both lookups: numbers above 200 are key codes, numbers below 200 are action
    // ids. Pad names such as pad_down are left out on purpose, so key_code gives 0 for them and
    // the popup has to supply the code itself.
    std::map<std::string, int32_t> names{{"x_a", 267},    {"x_b", 268},         {"filter", 53},
                                         {"gasmask", 42}, {"medkit", 44},       {"time", 33},
                                         {"lighter", 66}, {"popup_devices", 69}};
    uint32_t clock_ms() override { return now; }
    hud_device_reading reading() override { return r; }
    void preset_rows(u_vector<hud_preset_row>& out) override {
        // Replaces what the vector held, so a vector passed in again does not collect the rows
        // twice.
        out.clear();
        for (const hud_preset_row& row : rows)
            out.push_back(row);
    }
    int32_t key_code(const char* n) override {
        auto it = names.find(n);
        return it != names.end() && it->second > 200 ? it->second : 0;
    }
    int32_t action_id(const char* n) override {
        auto it = names.find(n);
        return it != names.end() && it->second < 200 ? it->second : 0;
    }
    uint32_t difficulty() override { return level_difficulty; }
    void add(const char* key_in, const char* action_out, uint8_t align = 0, uint8_t base = 0) {
        hud_preset_row row;
        // Every row belongs to popup_devices and sends out the key it takes in, so rows differ in
        // their key, outgoing action and placement.
        row.key_in = str_shared(key_in), row.action_in = str_shared("popup_devices");
        row.key_out = str_shared(key_in), row.action_out = str_shared(action_out);
        row.align = align, row.base = base;
        rows.push_back(row);
    }
};

struct fake_sounds final : hud_sound_world {
    std::string played;
    uint32_t level_state() override { return 5; }
    bool is_player(const weak_ref&) override { return false; }
    bool owner_sound(const weak_ref&, str_shared&, vec3f&, bool&) override { return false; }
    // Logs each name with a semicolon, so one string shows which sounds were asked for, how often
    // and in what order.
    void find(sound_ref&, const str_shared& name) override { played += std::string(name.c_str()) + ";"; }
    void play(sound_ref&, const sound_params&, const weak_ref&) override {}
};

struct popup_fixture : ::testing::Test {
    fake_world world;
    fake_sounds sounds;
    hud_gpad_popup popup;
    void SetUp() override {
        for (const char* a : {"gasmask", "medkit", "filter", "time", "lighter"}) {
            action_icon i;
            i.action = str_shared(a);
            popup.action_icons.push_back(i);
        }
        popup.layout.popup = &popup;
        popup.action_show_time = 4000, popup.action_show_fade = 500;
        popup.disable_blink_time = 800;
        popup.open_sound_name = str_shared("ui\\open");
        // Without a player the action state is 0 even for the mask, and a press on a carried
        // device would count as refused.
        world.r.player = true;
    }
};

TEST_F(popup_fixture, theStickPicksTheFirstPresetItemOfItsDirections) {
    world.add("x_a", "filter");
    world.add("pad_down", "gasmask");
    world.add("pad_right", "medkit");
    popup.open_with(nullptr, 0, world);
    ASSERT_EQ(popup.layout.items.size(), 3u);
    EXPECT_EQ(popup.layout.items[1].key_in_code, pad_code_down) << "a pad name the input does not know";
    EXPECT_EQ(popup.layout.items[0].key_in_code, 267);
    // Negative y is down. At (0.7, -0.7) both down and right apply, and the mask (42) wins because
    // its row comes before the medkit's (44). At (0.3, 0.3) the stick is not pushed far enough,
    // and no row is bound to left or up.
    const struct {
        float x, y;
        int32_t action; // 0: none chosen
    } cases[] = {{0.5f, -0.7f, 42}, {0.7f, -0.7f, 42}, {0.7f, 0.0f, 44}, {0.3f, 0.3f, 0}, {-0.7f, 0.7f, 0}};
    for (const auto& c : cases) {
        int32_t action = 0, key = 0;
        uint8_t flag = 0;
        EXPECT_EQ(popup.translate_stick(c.x, c.y, action, key, flag), c.action != 0) << c.x << " " << c.y;
        EXPECT_EQ(action, c.action) << c.x << " " << c.y;
        EXPECT_EQ(flag, c.action != 0 ? 1 : 0);
    }
    popup.close(true, world, nullptr);
    int32_t action = 0, key = 0;
    uint8_t flag = 0;
    EXPECT_FALSE(popup.translate_stick(0.0f, -1.0f, action, key, flag)) << "closed";
}

TEST_F(popup_fixture, theTimeKeyShowsTheLighterOnceOneCanBeLitAfterTheNextBuild) {
    world.add("x_a", "time");
    popup.open_with(nullptr, 0, world);
    EXPECT_STREQ(popup.layout.items[0].action_out.c_str(), "time");
    // The reading changes while the popup is open; the built item keeps its action until the
    // layout is built again.
    world.r.kind19_usable = true;
    EXPECT_STREQ(popup.layout.items[0].action_out.c_str(), "time") << "not before a build";
    popup.close(true, world, nullptr);
    popup.open_with(nullptr, 0, world);
    EXPECT_STREQ(popup.layout.items[0].action_out.c_str(), "lighter");
    EXPECT_EQ(popup.layout.items[0].action_out_id, 66);
}

TEST_F(popup_fixture, aNoticeReportedAgainIsRefreshedAndExpiresAfterItsLife) {
    popup.notify(2, false, true, false, world, &sounds);
    // The second report comes at 2000 and restarts the life of 4000 from there, so the notice is
    // still present at 5999 and gone at 6000.
    world.now += 1000;
    popup.notify(2, true, false, false, world, &sounds);
    popup.notify(8, false, false, false, world, &sounds);
    ASSERT_EQ(popup.notices.size(), 1u) << "refreshed, not doubled; bit 8 is no device";
    EXPECT_EQ(popup.notices[0].action_id, 42u);
    EXPECT_EQ(popup.notices[0].time, 2000u);
    EXPECT_EQ(popup.notices[0].warning, 1);
    world.now += 3999;
    popup.update(world);
    EXPECT_EQ(popup.notices.size(), 1u);
    world.now += 1;
    popup.update(world);
    EXPECT_TRUE(popup.notices.empty());
    popup.open_with(nullptr, 0, world);
    popup.notify(1, false, false, false, world, &sounds);
    EXPECT_TRUE(popup.notices.empty()) << "no notices while open";
}

TEST(hud_gpad_popup, aNoticeFadesInHoldsAndFadesOutBeforeItsLifeEnds) {
    // With a fade of 500 and a life of 4000, the notice is fully faded at 3500, one fade before
    // its life ends. The fade out starts at 3000, so at 3250 it is (3500 - 3250) / 500 = 0.5.
    const struct {
        uint32_t d;
        float opacity;
    } cases[] = {{0, 0.0f}, {250, 0.5f}, {500, 1.0f}, {2999, 1.0f}, {3250, 0.5f}, {3500, 0.0f}, {3600, 0.0f}};
    for (const auto& c : cases)
        EXPECT_NEAR(hud_gpad_popup::notice_opacity(c.d, 500, 4000), c.opacity, 1e-3f) << c.d;
}

TEST_F(popup_fixture, aPressTranslatedWhileShownIsTranslatedOnItsReleaseAfterTheClose) {
    world.add("x_a", "filter");
    world.add("x_b", "gasmask");
    popup.open_with(nullptr, 0, world);
    // The call overwrites the action, so it is set back to 29 before each further call; otherwise
    // a leftover 42 or 53 could pass for a translation.
    uint32_t action = 29, key = 268;
    EXPECT_TRUE(popup.translate_button(action, key, 0, world));
    EXPECT_EQ(action, 42u);
    EXPECT_FALSE(popup.has_remaps()) << "not shown yet: nothing waits for its release";
    popup.set_shown(true, world, sounds);
    action = 29, key = 267;
    EXPECT_TRUE(popup.translate_button(action, key, 0, world));
    EXPECT_EQ(action, 53u);
    EXPECT_EQ(key, 267u);
    popup.close(false, world, &sounds);
    // The press went out as action 53, so its release must too, even with the popup closed; left
    // as 29, the release would not match the press. Using the memory up lets the next release
    // through untouched.
    action = 29, key = 267;
    EXPECT_TRUE(popup.translate_button(action, key, 2, world)) << "released after the close";
    EXPECT_EQ(action, 53u);
    action = 29, key = 267;
    EXPECT_FALSE(popup.translate_button(action, key, 2, world)) << "once only";
    EXPECT_EQ(action, 29u);
    action = 29, key = 267;
    EXPECT_FALSE(popup.translate_button(action, key, 0, world)) << "a press is translated only while open";
}

TEST_F(popup_fixture, theOpenAndCloseSoundsAreSilentAtTheHardestDifficulty) {
    popup.close_sound_name = str_shared("ui\\close");
    // Both rounds make the same calls, so the difficulty alone accounts for the missing sounds at
    // 5.
    for (uint32_t d : {0u, 5u}) {
        sounds.played.clear();
        world.level_difficulty = d;
        popup.open_with(nullptr, 0, world);
        popup.set_shown(true, world, sounds);
        popup.close(false, world, &sounds);
        EXPECT_EQ(sounds.played, d == 5 ? "" : "ui\\open;ui\\close;") << d;
    }
}

TEST(hud_gpad_popup, theActionStatesFollowThePlayersDevices) {
    // The player is set in all six readings, since without one the state is 0 whatever else is
    // set.
    hud_device_reading none, mask, worn, kits, lit, lighter;
    none.player = mask.player = worn.player = kits.player = lit.player = lighter.player = true;
    mask.gasmask = true;
    worn.gasmask = worn.gasmask_active = true;
    kits.medkits = true, kits.medkit_count = 3, kits.filters = true, kits.filter_seconds = 125;
    lit.light = 1, lit.kind5_flag0 = true;
    lighter.active_weapon = true, lighter.lighter_query = true, lighter.kind19_present = true,
    lighter.kind19_usable = true;
    // State 0 is unavailable, 1 is in use or, for the lighter, ready to light, and 2 is available.
    // A value of -1 means the action has nothing to count, while a medkit action without kits
    // still reports a count of 0.
    const struct {
        const char* what;
        const hud_device_reading* r;
        int32_t action;
        uint8_t state;
        int32_t value;
        bool as_time;
    } cases[] = {
        {"no mask", &none, 42, 0, -1, false},
        {"a mask carried", &mask, 42, 2, -1, false},
        {"a mask worn", &worn, 42, 1, -1, false},
        {"kits counted", &kits, 44, 2, 3, false},
        {"filter seconds", &kits, 53, 2, 125, true},
        {"no kits", &none, 44, 0, 0, false},
        {"the light lit", &lit, 34, 1, -1, false},
        {"no light", &none, 34, 0, -1, false},
        {"a lighter to light", &lighter, 66, 1, -1, false},
        {"a lighter without a weapon", &kits, 66, 0, -1, false},
        {"an action of no device", &worn, 29, 0, -1, false},
    };
    for (const auto& c : cases) {
        // Starts at a number no case expects, so a state that left the value unwritten would be
        // caught.
        int32_t value = 99;
        bool as_time = false;
        EXPECT_EQ(hud_devices_layout::action_state(c.action, *c.r, value, as_time), c.state) << c.what;
        EXPECT_EQ(value, c.value) << c.what;
        EXPECT_EQ(as_time, c.as_time) << c.what;
    }
    hud_device_reading nobody;
    int32_t value = 0;
    bool as_time = false;
    EXPECT_EQ(hud_devices_layout::action_state(42, nobody, value, as_time), 0) << "no player";
}

TEST(hud_gpad_popup, valuesShowAsMinutesAndSecondsOrAsNumbers) {
    hud_value_table t;
    // 125 seconds are 2 full minutes and 5 left over, each padded to two digits; a plain count
    // gets no padding.
    t.set_value(125, true);
    EXPECT_STREQ(t.value, "02:05");
    t.set_value(7, false);
    EXPECT_STREQ(t.value, "7");
}

TEST_F(popup_fixture, aPressOnAnUnavailableActionBlinksForItsTimeUntilTheClose) {
    color_anim blink;
    popup.disable_color_anim = &blink;
    world.add("x_a", "medkit");
    world.add("x_b", "gasmask");
    world.r.gasmask = true;
    popup.open_with(nullptr, 0, world);
    uint32_t action = 29, key = 268;
    popup.translate_button(action, key, 0, world);
    EXPECT_EQ(popup.layout.blink_remaining(world.now), 0u) << "an available action does not blink";
    action = 29, key = 267;
    popup.translate_button(action, key, 0, world);
    // The refused press was at 1000 and blinks for 800, so at 1300 there are 500 left. At 1900 the
    // time is overrun by 100, and the unsigned result must stop at 0 instead of wrapping to a huge
    // number.
    world.now += 300;
    EXPECT_EQ(popup.layout.blink_remaining(world.now), 500u) << "no kits: the press blinks";
    world.now += 600;
    EXPECT_EQ(popup.layout.blink_remaining(world.now), 0u) << "past its blink time";
    // Turns the clock back to 1300, where the press would still have 500 left, so the 0 after the
    // close comes from the cleared press time and not from its running out.
    world.now -= 600;
    popup.close(false, world, nullptr);
    EXPECT_EQ(popup.layout.blink_remaining(world.now), 0u) << "the close clears the press times";
}

} // namespace

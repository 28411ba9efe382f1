// The controls presets as the game object reads them from the "presets.controls_defaults" section of
// a keyed typed data file.
#include "core/archive/archive_stream.h"
#include "game/session/control_presets.h"
#include "testing/log_recorder.h"
#include "tools/contentc/typed_data.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// n elements of (key, action) pairs "k<i>" / "a<i>", prefixed.
std::string pairs(const std::string& name, int n, const std::string& prefix = "") {
    // With n = 0 the loop adds nothing and the array is still written, only without elements,
    // which is how the emptyKeyboardDefaults case gets a list that is present but empty. The
    // prefix goes before both texts, so one pair with the prefix "pc" is "pck0" / "pca0".
    std::string s = name + " : array \"rec_%04d\" {\n";
    for (int i = 0; i < n; ++i)
        s += "{\nkey : stringz = \"" + prefix + "k" + std::to_string(i) + "\"\naction : stringz = \"" +
             prefix + "a" + std::to_string(i) + "\"\n}\n";
    return s + "}\n";
}

// Nests one array named "preset" with a single pair in each outer element. The prefix carries the
// index, so the third element holds the key "g2k0" and the test can tell that the presets were
// kept in file order.
std::string gamepad_presets(int n) {
    std::string s = "gamepad_presets : array \"rec_%04d\" {\n";
    for (int i = 0; i < n; ++i)
        s += "{\n" + pairs("preset", 1, "g" + std::to_string(i)) + "}\n";
    return s + "}\n";
}

// align is i + 1 rather than i, so it is never zero and a field left at zero can't pass for the
// first element's value. base is 200, above 127, so a byte read as signed would show too.
std::string popup_presets(int n) {
    std::string s = "popup_presets : array \"rec_%04d\" {\n";
    for (int i = 0; i < n; ++i)
        s += "{\npreset : array \"rec_%04d\" {\n{\nkey_in : stringz = \"pad_a\"\naction_in : stringz = "
             "\"use\"\n"
             "key_out : stringz = \"pad_b\"\naction_out : stringz = \"jump\"\nalign : u8 = " +
             std::to_string(i + 1) + "\nbase : u8 = 200\n}\n}\n}\n";
    return s + "}\n";
}

// keyboard, gamepads and popups say how many elements the fixture writes, gamepad_count and
// popup_count how many the object has to keep, and the last two how many log lines about each
// limit are expected.
struct presets_case {
    const char* name;
    int keyboard, gamepads, popups;
    uint16_t gamepad_count, popup_count;
    int gamepad_limit_lines, popup_limit_lines;
};
class presets : public ::testing::TestWithParam<presets_case> {};

TEST_P(presets, theSectionFillsItsListsAndKeepsAtMostEightPresets) {
    const presets_case& c = GetParam();
    const std::string body = "s : section {\n" + pairs("menu_pc_preset", 2, "pc") +
                             pairs("menu_xbox_preset", 1, "x") + pairs("keyboard_defaults", c.keyboard) +
                             gamepad_presets(c.gamepads) + popup_presets(c.popups) + "}\nafter : u8 = 7\n";
    std::vector<content::typed_data_file> files;
    content::error err;
    ASSERT_TRUE(content::compile_typed_data("data \"scripts\\\\gamedata.bin\" {\n" + body + "}\n", "fixture",
                                            true, files, err))
        << err.text();
    ref_ptr<archive_stream> a =
        archive_reader_create({}, files[0].bytes.data(), uint32_t(files[0].bytes.size()));
    ASSERT_TRUE(a);
    ref_ptr<archive_stream> s = a->open_section(0, "s");
    ASSERT_TRUE(s);
    test_support::log_recorder log;
    control_presets p;
    EXPECT_TRUE(p.load(*s));

    EXPECT_STREQ(p.menu_pc.name.c_str(), "menu_pc_preset");
    ASSERT_EQ(p.menu_pc.bindings.size(), 2u);
    EXPECT_STREQ(p.menu_pc.bindings[1].key.c_str(), "pck1");
    EXPECT_STREQ(p.menu_pc.bindings[1].action.c_str(), "pca1");
    EXPECT_STREQ(p.menu_xbox.name.c_str(), "menu_xbox_preset");
    EXPECT_EQ(p.menu_xbox.bindings.size(), 1u);
    EXPECT_STREQ(p.keyboard_defaults.name.c_str(), "keyboard_defaults");
    EXPECT_EQ(p.keyboard_defaults.bindings.size(), uint32_t(c.keyboard));

    EXPECT_EQ(p.gamepad_count, c.gamepad_count);
    for (uint32_t i = 0; i < p.gamepad_count; ++i) {
        EXPECT_STREQ(p.gamepad[i].name.c_str(), "preset");
        ASSERT_EQ(p.gamepad[i].bindings.size(), 1u);
        EXPECT_EQ(std::string(p.gamepad[i].bindings[0].key.c_str()), "g" + std::to_string(i) + "k0");
    }
    EXPECT_EQ(p.popup_count, c.popup_count);
    for (uint32_t i = 0; i < p.popup_count; ++i) {
        ASSERT_EQ(p.popup[i].items.size(), 1u);
        const popup_item& it = p.popup[i].items[0];
        EXPECT_STREQ(it.action_out.c_str(), "jump");
        EXPECT_EQ(it.align, i + 1);
        EXPECT_EQ(it.base, 200u);
        // Compares addresses, not contents: for a used slot popup_items has to hand back the
        // stored list itself, not a copy.
        EXPECT_EQ(&p.popup_items(i), &p.popup[i].items);
    }
    // The overlay's slot past the used ones (or past the eighth) draws nothing.
    for (uint32_t i = p.popup_count; i < 12; ++i)
        EXPECT_TRUE(p.popup_items(i).empty()) << i;
    // Lines are counted, not just looked for, so a message repeated for each surplus preset fails:
    // ten gamepad presets allow one line, not two. For popups the line already comes at exactly
    // eight, with all eight kept.
    int gamepad_lines = 0, popup_lines = 0;
    for (const std::string& l : log.lines()) {
        gamepad_lines += l.find("!Maximum gamepad presets allowed") != std::string::npos;
        popup_lines += l.find("!Maximum popup presets allowed") != std::string::npos;
    }
    EXPECT_EQ(gamepad_lines, c.gamepad_limit_lines);
    EXPECT_EQ(popup_lines, c.popup_limit_lines);
    // Presets past the eighth are passed over, not left in the way of what follows.
    uint8_t after = 0;
    EXPECT_TRUE(a->read_u8(0, "after", after));
    EXPECT_EQ(after, 7u);
    EXPECT_EQ(a->key_mismatches(), 0u);
}

// After the name a row gives three written counts, two kept counts and two line counts.
// tenGamepadPresets reads as one keyboard pair, ten gamepad presets and no popups written, eight
// gamepad presets kept and one line about the limit.
INSTANTIATE_TEST_SUITE_P(control_presets, presets,
                         ::testing::Values(presets_case{"fewPresets", 3, 2, 1, 2, 1, 0, 0},
                                           presets_case{"exactlyEightPopups", 1, 0, 8, 0, 8, 0, 1},
                                           presets_case{"nineGamepadPresets", 1, 9, 0, 8, 0, 1, 0},
                                           presets_case{"tenGamepadPresets", 1, 10, 0, 8, 0, 1, 0},
                                           presets_case{"emptyKeyboardDefaults", 0, 1, 1, 1, 1, 0, 0}),
                         [](const ::testing::TestParamInfo<presets_case>& i) {
                             return std::string(i.param.name);
                         });

// The section opens but holds only x, so load has to return false. The keyboard list's name is set
// all the same, and both counts stay 0, so a loop over the presets does nothing after a failed
// load.
TEST(control_presets, aSectionWithoutItsListsFailsAndKeepsTheNames) {
    std::vector<content::typed_data_file> files;
    content::error err;
    ASSERT_TRUE(
        content::compile_typed_data("data \"scripts\\\\gamedata.bin\" {\ns : section {\nx : u8 = 1\n}\n}\n",
                                    "fixture", true, files, err));
    ref_ptr<archive_stream> a =
        archive_reader_create({}, files[0].bytes.data(), uint32_t(files[0].bytes.size()));
    ref_ptr<archive_stream> s = a->open_section(0, "s");
    ASSERT_TRUE(s);
    test_support::log_recorder log;
    s->mute_failures();
    control_presets p;
    EXPECT_FALSE(p.load(*s));
    EXPECT_STREQ(p.keyboard_defaults.name.c_str(), "keyboard_defaults");
    EXPECT_EQ(p.gamepad_count, 0u);
    EXPECT_EQ(p.popup_count, 0u);
}

} // namespace

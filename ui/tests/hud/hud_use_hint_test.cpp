// The use hint: which icons the aimed object's actions show, the gas mask's pairing with the
// weapon's action, the reduced HUD's list, the hint text beside the icons and its switch, the
// offered weapon's model beside them, and its settings through a save.
#include "core/archive/archive_stream.h"
#include "core/storage/storage_data.h"
#include "game/entity/uobject/uobject.h"
#include "game/items/item_model_view.h"
#include "tools/contentc/typed_data.h"
#include "ui/hud/hud_use_hint.h"
#include "ui/tests/control_test_support.h"
#include "ui/controls/ui_space.h"
#include "ui/tests/hud_test_support.h"
#include "ui/text/stable.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace hud_use_hint_tests {

// Builds the source text of one icon record. Only the action name and the left edge x vary; each
// icon is 32 by 32 with its top at 368, so one placed at 536 ends at 568. The position checks
// below rest on these numbers.
std::string icon_record(const char* action, int x) {
    return "{\ntexture : texture, str_shared = \"ui\\\\i\"\nshader : shader, str_shared = \"ui_base\"\n"
           "technics : stringz = \"\"\ntex_rect : vec4i = 0 0 32 32\nwnd_rect : vec4i = " +
           std::to_string(x) +
           " 368 32 32\ncolor : color, u32 = 0xFFFFFFFF\nscale : u32 = 1\nh_alignment : u8 = 0\n"
           "v_alignment : u8 = 0\nforce_ready : bool = true\nicon_scale : vec2f = 1 1\nrotate_speed : fp32 = "
           "0\n"
           "flip_tc : u8 = 0\nrotate : fp32 = 0\naction_name : stringz = \"" +
           action + "\"\n}\n";
}

// Source for a whole hint in the typed data text form, ready for compile_typed_data(). The hint's
// alpha is 0.8 while its font colours are opaque, so the tests can tell when the alpha has been
// applied.
std::string hint_source() {
    std::string s =
        "data \"scripts\\\\hint.bin\" sized {\nhint : section {\nalpha : fp32 = 0.8\n"
        "use_hint : section {\nfont_text_size : fp32 = 20\nfont_sym_size : fp32 = 20\n"
        "font_symt_size : fp32 = 20\nfont_text_color : color, u32 = 0xFFFFDC78\n"
        "font_sym_color : color, u32 = 0xFFFFDC78\nfont_symt_color : color, u32 = 0xFFFFDC78\n}\n"
        "use_hint_text : choose = \"$use_hint\"\nwpn_size : vec2f = 96 32\nwpn_offset : fp32 = 8\n"
        "hint_offset : fp32 = 240\nvorlan_icons : str_array16 = [ \"take\" \"door_closed\" ]\n"
        "icons : array \"rec_%04d\" {\n";
    // The order is part of the fixture: tests reach icons[3] as gasmask_take and icons[5] as
    // weapon_replace.
    const char* actions[] = {"take",         "replace",     "door_closed",
                             "gasmask_take", "weapon_take", "weapon_replace"};
    // Every icon is authored at 536, so one that is drawn further right was moved by the draw and
    // not by the data.
    for (const char* a : actions)
        s += icon_record(a, 536);
    // Closes the icons array, the hint section and the data block, in that order.
    return s + "}\n}\n}\n";
}

struct use_hint : ::testing::Test {
    hud_test::recording_renderer renderer;
    control_test::test_env env;
    stable* table = stable::create();
    // Taken when the fixture is constructed, before SetUp() replaces the global, so TearDown() can
    // put the earlier table back.
    stable* saved = g_stable;
    hud_use_hint hint;
    // A member rather than a local, because the reader in SetUp() is created over this buffer and
    // not over a copy made here.
    std::vector<uint8_t> bytes;

    void SetUp() override {
        // Character i sits at index i for the first 128 codes, which covers all the text these
        // tests print.
        for (uint16_t i = 0; i < 128; ++i)
            table->chars().push_back(i);
        table->index_chars();
        table->set(str_shared("$use_hint"), str_shared("use it"));
        g_stable = table;
        std::vector<content::typed_data_file> files;
        content::error err;
        ASSERT_TRUE(content::compile_typed_data(hint_source(), "fixture", true, files, err)) << err.text();
        bytes = files[0].bytes;
        ref_ptr<archive_stream> root = archive_reader_create({}, bytes.data(), uint32_t(bytes.size()));
        ref_ptr<archive_stream> s = root->open_section(0, "hint");
        ASSERT_TRUE(s && hint.load(*s));
    }
    void TearDown() override {
        g_stable = saved;
        stable::destroy(table);
    }
    // Shows, draws, and answers the icons drawn (each with its shadow: two quads).
    uint32_t shown_after(const char* a1, const char* a2, bool reduced = false, bool quick = true,
                         bool full = true) {
        // The recorders are emptied but the hint is not, so what an earlier call showed still
        // stands unless the test calls hint.clear() itself.
        hint.show(str_shared(a1), str_shared(a2), reduced);
        renderer.clear();
        env.regular.prints.clear();
        return hint.draw(-1.0f, full, quick);
    }
};

TEST_F(use_hint, eachActionShowsItsIconAndTheTextBesideIt) {
    const struct {
        const char* a1;
        const char* a2;
        bool quick;
        uint32_t icons;
        bool text;
    } cases[] = {
        {"take", "", true, 1, true},        {"door_closed", "", true, 1, false}, // a closed door says nothing
        {"take", "replace", true, 2, true}, {"nonesuch", "", true, 0, false},
        {"take", "", false, 1, false}, // quick hints off: the icons alone
    };
    for (const auto& c : cases) {
        // Without this a row could pass on the icons left by the row before it.
        hint.clear(true);
        EXPECT_EQ(shown_after(c.a1, c.a2, false, c.quick), c.icons) << c.a1 << "+" << c.a2;
        EXPECT_EQ(renderer.count, c.icons * 2) << c.a1 << "+" << c.a2;
        EXPECT_EQ(hint.text_drawn(), c.text) << c.a1 << "+" << c.a2;
        EXPECT_EQ(hint.active(), c.icons > 0) << c.a1;
        if (!c.text) {
            EXPECT_TRUE(env.regular.prints.empty());
            continue;
        }
        // The text may arrive in several prints, so the pieces are joined before they are
        // compared.
        std::string printed;
        for (const control_test::printed& p : env.regular.prints)
            printed += p.text;
        ASSERT_FALSE(env.regular.prints.empty());
        EXPECT_EQ(printed, "use it");
        // 0.8 * 255 = 204 = 0xCC, which takes the place of the FF in 0xFFFFDC78.
        EXPECT_EQ(env.regular.prints[0].colour, 0xCCFFDC78u) << "the hint's colour at its alpha";
        EXPECT_GE(env.regular.prints[0].x, 568.0f) << "right of the icons";
    }
}

TEST_F(use_hint, aGasMaskShowsTheWeaponsActionWithTheMaskBesideIt) {
    // One action name gives two icons here: gasmask_take also brings in the weapon_take icon.
    EXPECT_EQ(shown_after("gasmask_take", ""), 2u);
    EXPECT_TRUE(hint.paired());
    ASSERT_EQ(renderer.count, 4u);
    // The weapon's icon where it lies, then the mask's a quarter of its width to the right.
    float first = 1e9f, mask = 1e9f;
    // Each icon draws its shadow quad and then itself, so quads 1 and 3 are the weapon's and the
    // mask's own. The least x of a quad's six vertices is its left edge.
    for (int i = 0; i < 6; ++i) {
        first = std::min(first, renderer.quad(1).v[i].x);
        mask = std::min(mask, renderer.quad(3).v[i].x);
    }
    EXPECT_FLOAT_EQ(first, 536.0f);
    EXPECT_FLOAT_EQ(mask, 536.0f + 32.0f + 8.0f);
    // The draw shifts the mask's rectangle for the pairing. If the shift stayed, the mask would
    // start from the wrong place at the next draw.
    EXPECT_FLOAT_EQ(hint.icons[3].sprite.wnd_rect[0], 536.0f) << "its place is put back";
    EXPECT_FALSE(hint.has_item());
}

TEST_F(use_hint, theSameActionsAgainKeepTheHintAndTheReducedHudIgnoresUnlistedOnes) {
    shown_after("gasmask_take", "");
    ASSERT_TRUE(hint.paired());
    shown_after("gasmask_take", "");
    EXPECT_TRUE(hint.paired()) << "not cleared and shown again";
    hint.clear(true);
    // The third argument turns on the reduced list, which in the fixture holds take and
    // door_closed.
    EXPECT_EQ(shown_after("take", "", true), 1u);
    // The hint is deliberately not cleared before this: replace is unlisted, so the call changes
    // nothing and the icon from the line above is drawn again.
    EXPECT_EQ(shown_after("replace", "", true), 1u) << "still the take icon";
    // Had the pair been accepted, two icons would be drawn.
    EXPECT_EQ(shown_after("take", "replace", true), 1u) << "one unlisted name keeps it all";
    EXPECT_EQ(shown_after("door_closed", "", true, true, false), 1u);
    EXPECT_FALSE(hint.text_drawn()) << "the reduced draw has no text";
    hint.clear(true);
    EXPECT_EQ(hint.draw(-1.0f, true, true), 0u);
}

// Stands in for a weapon's model and keeps the arguments of every draw in call order, so a shadow,
// when asked for, is at the front and the model at the back.
struct recording_view : item_model_view {
    struct call {
        vec2f at, size;
        vec4f color, color2;
        float w;
    };
    std::vector<call> calls;
    bool draw(const vec2f& at, const vec2f& size, const vec4f& color, const vec4f& color2, shader_instance*,
              float w) override {
        calls.push_back({at, size, color, color2, w});
        return true;
    }
};

// A weapon whose model and liveness the test sets directly. It does not own the view, which must
// outlive it.
struct offered_weapon : uobject {
    recording_view* view = nullptr;
    bool alive = true;
    item_model_view* inventory_model_view() override { return view; }
    bool is_alive() const override { return alive; }
    void write_net_state(archive_stream&, const vec3f&) override {}
    bool read_net_state(archive_stream&, const vec3f&, uint32_t) override { return true; }
    uint32_t class_update_mask(uint32_t) override { return 0; }
};

TEST_F(use_hint, theModelDrawsShadowFirstInItsColoursSizedToTheScreenAndNotWhenClear) {
    // Brings colour channels written as 0 to 255 into the 0 to 1 range.
    const float k = 1.0f / 255.0f;
    // The lit flag picks the colour pair, and the opacity becomes the w of both colours. The last
    // row asks for a shadow too, yet expects no call at all.
    const struct {
        float opacity;
        bool lit, shadow;
        size_t calls;
        vec4f main, second;
    } cases[] = {
        {1.0f, true, true, 2, {1, 1, 1, 1}, {1, 202 * k, 126 * k, 1}},
        {0.5f, false, false, 1, {170 * k, 76 * k, 12 * k, 0.5f}, {1, 162 * k, 23 * k, 0.5f}},
        {0.0009f, true, true, 0, {}, {}}, // too faint to draw
    };
    for (const auto& c : cases) {
        recording_view v;
        hud_use_hint::draw_hud_model(v, nullptr, 512.0f, 384.0f, 96.0f, 32.0f, c.opacity, c.lit, c.shadow,
                                     -1.0f);
        ASSERT_EQ(v.calls.size(), c.calls) << c.opacity;
        if (c.calls == 0) continue;
        const recording_view::call& m = v.calls.back();
        EXPECT_FLOAT_EQ(m.at.x, 0.0f) << "the screen's centre";
        EXPECT_FLOAT_EQ(m.at.y, 0.0f);
        // In a 1024 by 768 space: 96 * 0.9 / 1024 = 0.084375 wide, and 32 * 0.9 / 768 * 0.7 =
        // 0.02625 high.
        EXPECT_FLOAT_EQ(m.size.x, 96.0f * 0.9f / 1024.0f);
        EXPECT_FLOAT_EQ(m.size.y, 32.0f * 0.9f / 768.0f * 0.7f);
        for (int i = 0; i < 4; ++i) {
            EXPECT_FLOAT_EQ((&m.color.x)[i], (&c.main.x)[i]) << c.opacity << " " << i;
            EXPECT_FLOAT_EQ((&m.color2.x)[i], (&c.second.x)[i]) << c.opacity << " " << i;
        }
        if (!c.shadow) continue;
        const recording_view::call& s = v.calls.front();
        // The centre is 0 and half the width is 512 units, so one unit is 1/512 across; down the
        // screen it is 1/384.
        EXPECT_NEAR(s.at.x, 1.0f / 512.0f, 1e-6f) << "one unit right";
        EXPECT_NEAR(s.at.y, 1.0f / 384.0f, 1e-6f) << "and down";
        EXPECT_EQ(s.color.x + s.color.y + s.color.z + s.color2.x + s.color2.y + s.color2.z, 0.0f);
        // The shadow has half the model's opacity: 1.0 gives 0.5.
        EXPECT_FLOAT_EQ(s.color.w, c.opacity * 0.5f);
    }
}

TEST_F(use_hint, anOfferedWeaponsModelShowsBesideTheIconsWhileItLives) {
    // Declared before the weapon so that it is destroyed after it.
    recording_view v;
    // Counted as the entity manager holds its entities: the draw takes a reference of its own.
    ref_ptr<offered_weapon> held(new offered_weapon);
    offered_weapon& gun = *held;
    gun.view = &v;
    weak_ref link;
    link.set_object(static_cast<uobject*>(&gun));
    hint.set_item(link);
    shown_after("take", "");
    ASSERT_EQ(v.calls.size(), 2u) << "its shadow and itself";
    // Right of the icon (536 + 32) by wpn_offset 8, half of wpn_size's height below its top 368.
    const vec2f at = ui_to_ndc_point(vec2f{536.0f + 32.0f + 8.0f, 368.0f + 16.0f});
    EXPECT_FLOAT_EQ(v.calls[1].at.x, at.x);
    EXPECT_FLOAT_EQ(v.calls[1].at.y, at.y);
    EXPECT_FLOAT_EQ(v.calls[1].color.w, 0.8f) << "at the hint's alpha";

    // Nothing is shown or set again after this, so the draw itself has to check whether the item
    // lives.
    gun.alive = false;
    v.calls.clear();
    hint.draw(-1.0f, true, true);
    EXPECT_TRUE(v.calls.empty()) << "a dead item draws no model";
    gun.alive = true;
    hint.draw(-1.0f, true, false);
    EXPECT_EQ(v.calls.size(), 2u) << "the model shows without the quick hints' text too";
    v.calls.clear();
    hint.draw(-1.0f, false, true);
    EXPECT_TRUE(v.calls.empty()) << "the reduced draw shows icons only";
    // The weapon is alive and still held by the test here, so only the clear can account for the
    // missing model.
    hint.clear(true);
    shown_after("take", "");
    EXPECT_TRUE(v.calls.empty()) << "cleared with the item";
}

TEST_F(use_hint, itsSettingsComeBackThroughASave) {
    storage_ref out(memory_writer::create());
    ref_ptr<archive_stream> w =
        archive_writer_create(out.get(), archive_stream::flag_keyed | archive_stream::flag_unsized);
    hint.save(*w);
    // The writer is finished before its bytes and their length are read back.
    w->finish();
    ref_ptr<archive_stream> r = archive_reader_create({}, out->bytes(), uint32_t(out->content_length()));
    // A fresh hint, so each value checked below can only have come from the save.
    hud_use_hint again;
    // Loaded straight from the root: save() was given the root too, so there is no "hint" section
    // to open as in SetUp().
    ASSERT_TRUE(again.load(*r));
    ASSERT_EQ(again.icons.size(), 6u);
    EXPECT_STREQ(again.icons[5].action_name.c_str(), "weapon_replace");
    EXPECT_FLOAT_EQ(again.alpha, 0.8f);
    EXPECT_EQ(again.vorlan_icons.size(), 2u);
    EXPECT_EQ(again.use_hint.text_color, 0xFFFFDC78u);
    // The key itself is saved, not the "use it" it stands for in the string table.
    EXPECT_STREQ(again.use_hint_text.text.c_str(), "$use_hint");
}

} // namespace hud_use_hint_tests

namespace hud_use_hint_tests {

// The player's update shows and clears the hint while the HUD's draw reads it.
TEST(hud_use_hint_mt, showAndClearMeetTheDrawUnderTheHintsLock) {
    hud_test::recording_renderer renderer;
    control_test::test_env env;
    hud_use_hint hint;
    // weapon_take is there for gasmask_take to pair with.
    for (const char* a : {"take", "gasmask_take", "weapon_take"}) {
        use_hint_icon icon;
        icon.action_name = str_shared(a);
        icon.sprite.wnd_rect[0] = 536.0f;
        ASSERT_TRUE(hint.icons.push_back(static_cast<use_hint_icon&&>(icon)));
    }
    std::atomic<bool> done{false};
    std::thread player([&] {
        const str_shared take("take"), mask("gasmask_take"), none;
        // Even steps show the mask's pair and odd ones the single icon, with a clear after every
        // third, so the draw can meet two icons, one or none.
        for (int i = 0; i < 2000; ++i) {
            hint.show(i % 2 ? take : mask, none);
            if (i % 3 == 0) hint.clear(true);
        }
        done.store(true);
    });
    uint32_t most = 0;
    // With both flags off the draw leaves out the text and the model, so this test needs neither a
    // string table nor an item.
    while (!done.load()) {
        const uint32_t n = hint.draw(-1.0f, false, false);
        most = n > most ? n : most;
    }
    player.join();
    // A bound and not an exact count, since the threads interleave differently on each run. Two is
    // the mask's pair; three would mean icons of two different shows in one draw.
    EXPECT_LE(most, 2u);
}

} // namespace hud_use_hint_tests

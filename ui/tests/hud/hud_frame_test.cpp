// The HUD's elements and frames: the crosshair's bars, the cursor's clamp and warp, the pause label
// and night-vision indicator, the saved state's keys, the draw pass's order and conditions against
// a recording renderer and host, and the update and render threads sharing the published state.
#include "core/archive/archive_io.h"
#include "core/storage/storage_data.h"
#include "game/session/hud_interface.h"
#include "testing/log_recorder.h"
#include "urender/lighting/post_lighting.h"
#include "ui/hud/hud_manager.h"
#include "ui/shop/weapon_dialog.h"
#include "ui/tests/hud_test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

namespace {

using hud_test::recording_host;
using hud_test::recording_renderer;

// Gives all five parts a texture and sizes them so that a bar is 16 units long and 4 thick. Tests
// that expect a quad per bar call this first.
void bind_bars(hud_crosshair& c) {
    for (ui_sprite& s : c.parts) {
        s.bind_resources(str_shared("ui\\hud_bar"), str_shared("ui_base"), {0, 0, 4, 16}, str_shared());
        s.set_scale_mode(2);
    }
    // The side bars lie flat at 16 by 4, while top, bottom and centre stand upright at 4 by 16.
    // The rectangles expected by the draw test are built from these sizes.
    c.parts[hud_crosshair::left].wnd_rect[2] = c.parts[hud_crosshair::right].wnd_rect[2] = 16;
    c.parts[hud_crosshair::left].wnd_rect[3] = c.parts[hud_crosshair::right].wnd_rect[3] = 4;
    for (hud_crosshair::part p : {hud_crosshair::top, hud_crosshair::bottom, hud_crosshair::center})
        c.parts[p].wnd_rect[2] = 4, c.parts[p].wnd_rect[3] = 16;
    c.colors[0] = 0xFF00FF00u, c.colors[1] = 0xFFFF0000u, c.colors[2] = 0xFF0080FFu;
    // The call comes after the colour table is filled because it copies the chosen entry into the
    // parts. Made earlier, it would tint them with whatever the table held before.
    c.set_target_kind(0);
}

TEST(hud_crosshair, barsMoveOutWithTheDispersionFromAConstantGap) {
    // The 7.5 is made of the constant 0.9 and a part of 6.6 that grows with the dispersion.
    EXPECT_NEAR(hud_crosshair::bar_distance(0.01f, 60.0f), 7.500f, 5e-4f);
    EXPECT_FLOAT_EQ(hud_crosshair::bar_distance(0.0f, 60.0f), 0.9f);
    // Doubling the dispersion doubles the distance term only.
    const float one = hud_crosshair::bar_distance(0.02f, 60.0f) - 0.9f;
    // Taking 0.9 off both sides leaves only the part that scales: about 13.2 for 0.02 against 6.6
    // for 0.01. Comparing the raw distances would fail, since 14.1 is not twice 7.5.
    EXPECT_NEAR(one, 2.0f * (hud_crosshair::bar_distance(0.01f, 60.0f) - 0.9f), 1e-4f);
}

TEST(hud_crosshair, drawsFourBarsAroundTheCentreOnlyWithAMap) {
    recording_renderer r;
    r.shown.width = 1024, r.shown.height = 768;
    hud_crosshair c;
    bind_bars(c);
    hud_crosshair_view v;
    v.fov_degrees = 60.0f;
    v.map_loaded = false;
    // A marker position, unlike anything the layout would produce. If the draw without a map still
    // placed the bars before giving up, the left edge would no longer be 1.
    c.parts[hud_crosshair::left].set_position(1, 2);
    EXPECT_EQ(c.draw(0.01f, 1.0f, 10.0f, v), 0u);
    EXPECT_EQ(r.count, 0u);
    EXPECT_FLOAT_EQ(c.parts[hud_crosshair::left].wnd_rect[0], 1.0f); // kept
    v.map_loaded = true;
    // The return value and the renderer's count are checked separately: one is what the crosshair
    // reports, the other what reached the renderer. The centre part is bound too but adds no fifth
    // quad.
    ASSERT_EQ(c.draw(0.01f, 1.0f, 10.0f, v), 4u);
    ASSERT_EQ(r.count, 4u);
    // At 4:3 one unit is a pixel: left of, right of, above and below (512, 384), none over it.
    const float rr = hud_crosshair::bar_distance(0.01f, 60.0f);
    struct expected {
        float l, t, rgt, b;
    };
    // Listed in drawing order: left, right, top, bottom. With a distance of 7.5 the left bar spans
    // x 488.5 to 504.5, and the top bar spans y 360.5 to 376.5.
    const expected e[4] = {{512 - rr - 16, 382, 512 - rr, 386},
                           {512 + rr, 382, 512 + rr + 16, 386},
                           {510, 384 - rr - 16, 514, 384 - rr},
                           {510, 384 + rr, 514, 384 + rr + 16}};
    for (uint32_t i = 0; i < 4; ++i) {
        // Vertex 0 is the quad's left top corner and vertex 2 the opposite one, so these two fix
        // the whole rectangle.
        const ui_vertex* q = r.quad(i).v;
        EXPECT_NEAR(q[0].x, e[i].l, 1e-3f) << i;
        EXPECT_NEAR(q[0].y, e[i].t, 1e-3f) << i;
        EXPECT_NEAR(q[2].x, e[i].rgt, 1e-3f) << i;
        EXPECT_NEAR(q[2].y, e[i].b, 1e-3f) << i;
        EXPECT_FLOAT_EQ(q[0].z, 10.0f); // the aimed depth
        EXPECT_EQ(q[0].color, 0xFF00FF00u);
    }
    // Wider screens keep the bars' horizontal spacing in pixels.
    r.clear();
    // The view and the renderer's size change together so that both describe the same screen. The
    // centre moves to 1024 and the right bar starts at 1031.5; stretching the gap with the width
    // would put it at 1039.
    v.width = 2048, v.height = 768;
    r.shown.width = 2048;
    ASSERT_EQ(c.draw(0.01f, 1.0f, 10.0f, v), 4u);
    EXPECT_NEAR(r.quad(1).v[0].x - 1024.0f, rr, 1e-3f);
}

TEST(hud_crosshair, theTargetKindTintsAllFiveAndLoadingResetsIt) {
    recording_renderer r;
    hud_crosshair c;
    bind_bars(c);
    c.set_target_kind(1);
    for (const ui_sprite& s : c.parts)
        EXPECT_EQ(s.color, 0xFFFF0000u);
    // A number outside the colour table must leave the old kind in place, since using it as an
    // index would read past the three colours.
    c.set_target_kind(7); // not a kind
    EXPECT_EQ(c.target_kind, 1u);
    storage_ref out(memory_writer::create());
    ref_ptr<archive_stream> w =
        archive_writer_create(out.get(), archive_stream::flag_keyed | archive_stream::flag_unsized);
    // Saved while the kind is 1 and the parts are red, so the green found after loading can only
    // come from the reset to kind 0.
    c.save(*w);
    w->finish();
    ref_ptr<archive_stream> back = archive_reader_create({}, out->bytes(), uint32_t(out->content_length()));
    // Deliberately not passed through bind_bars: the scale mode and the colours checked below have
    // to come out of the archive.
    hud_crosshair again;
    ASSERT_TRUE(again.load(*back));
    EXPECT_EQ(back->key_mismatches(), 0u);
    EXPECT_EQ(again.target_kind, 0u);
    for (const ui_sprite& s : again.parts) {
        EXPECT_EQ(s.color, 0xFF00FF00u);
        EXPECT_EQ(s.scale_mode(), 2);
    }
    EXPECT_EQ(again.colors[2], 0xFF0080FFu);
}

TEST(hud_cursor, staysInTheWindowAndMovesThePointerBackOnlyWhileActive) {
    hud_test::fake_cursor sys; // client area 100, 50 to 1124, 818 (1024 x 768)
    hud_cursor c;
    // Ten pixels beyond the right edge. The clamp stops 4 pixels inside it, at 1120, which is 1020
    // from the window's left edge at 100.
    sys.at[0] = 1124 + 10, sys.at[1] = 400;
    c.read_system_cursor(sys);
    EXPECT_EQ(sys.warps, 1);
    EXPECT_EQ(sys.at[0], 1120); // right - 4
    EXPECT_FLOAT_EQ(c.position.x, 1020.0f * 1024.0f / 1024.0f);
    EXPECT_FLOAT_EQ(c.pixel_position.y, 350.0f);
    // Inside: nothing moved.
    c.read_system_cursor(sys);
    EXPECT_EQ(sys.warps, 1);
    // An inactive window never takes the pointer, though the position is clamped.
    sys.active = false;
    // Outside on two sides at once: x is 80 left of the window and clamps to 0, and y clamps to
    // 818 - 4 = 814, which is 764 below the top edge.
    sys.at[0] = 20, sys.at[1] = 2000;
    c.read_system_cursor(sys);
    EXPECT_EQ(sys.warps, 1);
    EXPECT_EQ(sys.at[0], 20);
    EXPECT_FLOAT_EQ(c.position.x, 0.0f);
    EXPECT_FLOAT_EQ(c.pixel_position.y, 764.0f);
    // A wider window scales to the virtual space.
    sys.rect[2] = 100 + 2048;
    sys.active = true;
    // 1024 pixels into a window 2048 wide is half way, hence 512 of the 1024 virtual units.
    sys.at[0] = 100 + 1024, sys.at[1] = 50;
    c.read_system_cursor(sys);
    EXPECT_FLOAT_EQ(c.position.x, 512.0f);
    // The x was 512 already, so the y is the telling value: it was 0 after the last read and
    // becomes half of 768.
    c.center();
    EXPECT_FLOAT_EQ(c.position.x, 512.0f);
    EXPECT_FLOAT_EQ(c.position.y, 384.0f);
}

TEST(hud_overlays, thePauseLabelsPositionsRoundTripToTheNearestUnit) {
    hud_text_label l;
    storage_ref in(memory_writer::create());
    ref_ptr<archive_stream> w =
        archive_writer_create(in.get(), archive_stream::flag_keyed | archive_stream::flag_unsized);
    // The keys are written by hand in the order load() reads them. Positions are stored as whole
    // units of the 1024 by 768 space and held in memory as -1 to 1, so 512 becomes 0 and 2 becomes
    // 2 / 384 - 1.
    io(*w, "x", uint32_t(512));
    io(*w, "y", uint32_t(2));
    io(*w, "size", 0.04f);
    // Stored as red, green, blue, alpha, but packed with alpha on top: 200 is 0xC8 and 128 is
    // 0x80, giving 0xC8FF8000.
    io(*w, "color", vec4i{255, 128, 0, 200});
    io(*w, "h_align", uint8_t(2));
    str_shared key("$p");
    io(*w, "text_key", io_tagged(archive_string_kind::choose, key));
    w->finish();
    ref_ptr<archive_stream> r = archive_reader_create({}, in->bytes(), uint32_t(in->content_length()));
    ASSERT_TRUE(l.load(*r));
    EXPECT_FLOAT_EQ(l.x, 0.0f);
    EXPECT_NEAR(l.y, -1.0f + 4.0f / 768.0f, 1e-6f);
    EXPECT_EQ(l.color, 0xC8FF8000u);
    storage_ref out(memory_writer::create());
    ref_ptr<archive_stream> w2 =
        archive_writer_create(out.get(), archive_stream::flag_keyed | archive_stream::flag_unsized);
    l.save(*w2);
    w2->finish();
    ref_ptr<archive_stream> back = archive_reader_create({}, out->bytes(), uint32_t(out->content_length()));
    uint32_t x = 0, y = 0;
    // Going back, (y + 1) * 384 can land just below 2 in float arithmetic. Saving has to round, or
    // the label would creep up by a unit with each save and load.
    ASSERT_TRUE(io(*back, "x", x));
    ASSERT_TRUE(io(*back, "y", y));
    EXPECT_EQ(x, 512u);
    EXPECT_EQ(y, 2u); // not truncated to 1
}

TEST(hud_overlays, theIndicatorLightsForStatesTwoAndThreeAndCentresEachIcon) {
    recording_renderer r;
    nv_light_indicator n;
    for (ui_sprite* s : {&n.background, &n.icon_background, &n.icon_lighted, &n.icon_not_lighted}) {
        s->bind_resources(str_shared("ui\\x"), str_shared("ui_base"), {0, 0, 32, 32}, str_shared());
        s->set_scale_mode(3);
    }
    // This is the centre the icons share, not their corner. Different widths and heights below
    // make a mix-up of the two axes, or of the two sprites, show in the result.
    n.icon_position = vec2f{500, 300};
    n.icon_background.wnd_rect[2] = 40, n.icon_background.wnd_rect[3] = 20;
    n.icon_lighted.wnd_rect[2] = 10, n.icon_lighted.wnd_rect[3] = 30;
    struct state_case {
        uint32_t state;
        bool lit;
    };
    for (const state_case c : {state_case{1, false}, {2, true}, {3, true}, {4, false}}) {
        n.set_state(c.state);
        EXPECT_EQ(n.lit != 0, c.lit) << c.state;
    }
    n.set_state(2);
    n.draw();
    // Three quads from four sprites: of the lighted and unlighted icons only the one matching the
    // state is drawn, and it comes last, on top of its background.
    ASSERT_EQ(r.count, 3u);
    EXPECT_FLOAT_EQ(r.quad(1).v[0].x, 480.0f); // 40 wide about 500
    EXPECT_FLOAT_EQ(r.quad(1).v[0].y, 290.0f);
    EXPECT_FLOAT_EQ(r.quad(2).v[0].x, 495.0f); // 10 wide about 500
    EXPECT_FLOAT_EQ(r.quad(2).v[0].y, 285.0f);
}

struct hud_frames : ::testing::Test {
    // Members are destroyed in reverse order, so hud goes before the host whose address it is
    // given in SetUp. Keep hud last.
    recording_renderer renderer;
    recording_host host;
    hud_manager hud;
    void SetUp() override {
        hud.set_host(&host);
        bind_bars(hud.crosshair());
        hud.disp_limit = vec2f{0.01f, 0.2f};
        hud.disp_speed = 5.0f;
        host.state.player = true;
        host.state.level_state = 5;
        host.state.map_loaded = true;
        // One draw adds this much to the fade, so the first draw of a test is half faded and the
        // second reaches full.
        host.state.frame_seconds = 0.5f;
        // ORed in because the flag word is shared with code outside the fixture, and its other
        // bits must keep their values.
        hud_flags |= 16u;
    }
    // Puts the HUD in the state where the crosshair may show. The dispersion of 0.05 lies inside
    // disp_limit, so it becomes the target unclamped.
    void holding_weapon() {
        hud_player_aim aim;
        aim.weapon = true;
        aim.dispersion = 0.05f;
        aim.crosshair_allowed = true;
        hud.on_player_aim(true, &aim);
        // Publishes what the update side has set. The draw works from the published copy, so
        // without this call it would not see the new aim.
        hud.prepare();
    }
};

// The use hint draws in the normal view and, icons only, in the reduced HUD (not in its hardest
// difficulty); a held HUD draws none.
TEST_F(hud_frames, theUseHintDrawsByTheViewItIsIn) {
    use_hint_icon icon;
    icon.action_name = str_shared("take");
    icon.sprite.bind_resources(str_shared("ui\\i"), str_shared("ui_base"), icon.sprite.tex_rect,
                               str_shared(""));
    icon.sprite.flags |= ui_sprite::flag_force_ready;
    ASSERT_TRUE(hud.use_hint().icons.push_back(static_cast<use_hint_icon&&>(icon)));
    // The name matches the icon's action_name, which is how the hint finds the icon to draw.
    hud.show_use_hint(str_shared("take"), str_shared(), 0);
    const struct {
        bool reduced, hardcore;
        int ui_mode; // -1: none set
        uint32_t icons;
    } cases[] = {{false, false, -1, 1}, {true, false, -1, 1}, {true, true, -1, 0}, {false, false, 2, 0}};
    // The cases run on one HUD, and a mode set by one stays for the next. The one that sets a mode
    // therefore has to come last, or its hold would hide the icons in the others.
    for (const auto& c : cases) {
        host.state.reduced = c.reduced, host.state.hardcore = c.hardcore;
        if (c.ui_mode >= 0) hud.set_ui_mode(uint8_t(c.ui_mode));
        hud.prepare();
        hud.draw();
        EXPECT_EQ(hud.hint_icons_drawn(), c.icons) << c.reduced << c.hardcore << c.ui_mode;
    }
    hud.clear_use_hint();
    // Releases the hold taken by the last case, so that the zero below is due to the cleared hint
    // and not to a held HUD.
    hud.set_ui_mode(0);
    hud.prepare();
    hud.draw();
    EXPECT_EQ(hud.hint_icons_drawn(), 0u);
}

TEST_F(hud_frames, aHeldWeaponBringsTheCrosshairInWithTheFade) {
    holding_weapon();
    EXPECT_FLOAT_EQ(hud.tgt_disp, 0.05f);
    hud.draw(); // fade 0.5: drawn half faded
    EXPECT_EQ(hud.crosshair_bars_drawn(), 4u);
    // Half of 255 is 127.5, and the conversion to a byte drops the fraction.
    EXPECT_EQ(renderer.quad(0).v[0].color >> 24, 127u);
    hud.draw();
    EXPECT_FLOAT_EQ(hud.fade(), 1.0f);
    EXPECT_EQ(host.subtitle_draws, 2);
    // Empty hands: no crosshair, the target kept at the limit's minimum.
    hud.on_player_aim(true, nullptr);
    hud.prepare();
    renderer.clear();
    hud.draw();
    EXPECT_EQ(renderer.count, 0u);
    // An aim block that names no weapon is treated like a null one. The target drops from 0.05 to
    // disp_limit's lower end.
    hud_player_aim none;
    hud.on_player_aim(true, &none);
    EXPECT_FLOAT_EQ(hud.tgt_disp, 0.01f);
    // The option hides it.
    holding_weapon();
    // Changed after prepare() and still obeyed by the next draw: the option is asked from the host
    // while drawing and is not part of the published copy.
    host.state.show_crosshair = false;
    renderer.clear();
    hud.draw();
    EXPECT_EQ(renderer.count, 0u);
}

TEST_F(hud_frames, theDispersionFollowsItsTargetAtItsSpeed) {
    hud.set_disp(0.01f);
    holding_weapon();
    // The step is the gap times speed times seconds, here 0.04 * 5 * 0.1 = 0.02, which takes 0.01
    // to 0.03. The fixture's half second would make the factor 2.5 and reach past the target.
    host.state.frame_seconds = 0.1f;
    hud.draw();
    EXPECT_NEAR(hud.disp(), 0.01f + (0.05f - 0.01f) * 5.0f * 0.1f, 1e-6f);
}

TEST_F(hud_frames, theFadeIsZeroWhileTheLevelLoads) {
    holding_weapon();
    // The weapon is already published, so only the level's state keeps the bars away.
    host.state.level_state = 3;
    hud.draw();
    EXPECT_FLOAT_EQ(hud.fade(), 0.0f);
    EXPECT_EQ(renderer.count, 0u); // alpha 0
}

// One row of the table: the host's settings, then what the first draw must produce. The crosshair
// and the subtitles have separate expectations because the interface option removes the first and
// leaves the second.
struct pass_case {
    const char* name;
    bool show_game_ui;
    bool menu;
    uint8_t menu_type;
    bool crosshair;
    int subtitles;
};
class hud_draw_pass : public ::testing::TestWithParam<pass_case> {};

TEST_P(hud_draw_pass, menusAndTheInterfaceOptionCutThePass) {
    const pass_case& c = GetParam();
    recording_renderer renderer;
    recording_host host;
    hud_manager hud;
    hud.set_host(&host);
    bind_bars(hud.crosshair());
    hud.disp_limit = vec2f{0.01f, 0.2f};
    host.state.player = true;
    host.state.level_state = 5;
    host.state.map_loaded = true;
    // A whole second completes the fade in a single draw, so a missing crosshair is never just a
    // faded one.
    host.state.frame_seconds = 1.0f;
    host.state.show_game_ui = c.show_game_ui;
    host.state.menu_active = c.menu;
    host.state.menu_type = c.menu_type;
    host.state.paused = true;
    hud_flags |= 16u;
    hud_player_aim aim;
    aim.weapon = aim.crosshair_allowed = true;
    hud.on_player_aim(true, &aim);
    hud.prepare();
    hud.draw();
    EXPECT_EQ(host.pause_shows, 1) << "the pause label is always the first step";
    // Checked before the second draw, which would add its own quads and subtitles to the same
    // counters.
    EXPECT_EQ(renderer.count, c.crosshair ? 4u : 0u);
    EXPECT_EQ(host.subtitle_draws, c.subtitles);
    hud.draw();
    EXPECT_EQ(host.pause_shows, 1) << "handed over once a pause";
    // The end of the pause is noticed by a draw as well, and answered with a single clear.
    host.state.paused = false;
    hud.draw();
    EXPECT_EQ(host.pause_clears, 1);
}

INSTANTIATE_TEST_SUITE_P(ui, hud_draw_pass,
                         ::testing::Values(pass_case{"everything", true, false, 0, true, 1},
                                           pass_case{"withoutTheGamesInterface", false, false, 0, false, 1},
                                           pass_case{"underAMenuOfType1", true, true, 1, false, 0},
                                           pass_case{"underAMenuOfType3", true, true, 3, true, 1},
                                           pass_case{"underAMenuOfType7", true, true, 7, true, 1}),
                         [](const ::testing::TestParamInfo<pass_case>& i) {
                             // GoogleTest accepts only letters, digits and underscores in these
                             // names and needs each to be unique, so a new row's name must keep to
                             // that.
                             return std::string(i.param.name);
                         });

TEST_F(hud_frames, theBenchmarkShowsItsStatisticsOnly) {
    host.state.benchmark = true;
    holding_weapon();
    // hud_disabled() is a count of holds. Two updates show that the benchmark takes its hold once
    // and not once a frame.
    hud.update();
    hud.update();
    EXPECT_EQ(hud.hud_disabled(), 1) << "disabled once";
    EXPECT_EQ(hud.hud_draw_disabled, 1);
    host.state.level_state = 2; // the run's start is remembered while the level loads
    // Frame 100 and 4.0 seconds become the zero point of the statistics. The later values are
    // counted from it: 160 - 100 = 60 frames and 6.5 - 4.0 = 2.5 seconds.
    host.state.frame = 100;
    host.state.elapsed_seconds = 4.0f;
    hud.draw();
    // Drops whatever the loading draw printed, so that the four lines counted below belong to the
    // running level.
    host.texts.clear();
    host.state.level_state = 5;
    host.state.frame = 160;
    host.state.elapsed_seconds = 6.5f;
    // The rate comes from the last frame alone, 1000 / 20 = 50. The average over the run would be
    // 60 / 2.5 = 24.
    host.state.last_frame_ms = 20.0f;
    host.state.bench_run = 1, host.state.bench_runs = 2;
    renderer.clear();
    hud.draw();
    EXPECT_EQ(renderer.count, 0u);
    ASSERT_EQ(host.texts.size(), 4u);
    const char* const lines[4] = {"fps: 50.00", "time: 2.50", "frame: 60", "run: 1 of 2"};
    const float ys[4] = {-0.95f, -0.9f, -0.85f, -0.8f};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(host.texts[i].text, lines[i]);
        EXPECT_FLOAT_EQ(host.texts[i].x, -0.95f);
        EXPECT_FLOAT_EQ(host.texts[i].y, ys[i]);
        EXPECT_EQ(host.texts[i].colour, 0xFFFFFFFFu);
        EXPECT_EQ(host.texts[i].font, 2u);
    }
}

TEST_F(hud_frames, theCursorDrawsInCursorModeWithItsDepth) {
    hud.cursor().icon.bind_resources(str_shared("ui\\c"), str_shared("ui_base"), {0, 0, 32, 32},
                                     str_shared());
    hud.draw_cursor();
    EXPECT_EQ(renderer.count, 0u); // no UI mode, no menu
    hud.set_ui_mode(1);
    hud.prepare();
    hud.draw_cursor();
    ASSERT_EQ(renderer.count, 1u);
    EXPECT_FLOAT_EQ(renderer.quad(0).v[0].w, 10.0f);
    // A menu shown on the screen has no scene object: no depth.
    hud.set_ui_mode(0);
    hud.prepare();
    host.state.menu_active = true;
    host.state.menu_scene_object = false;
    renderer.clear();
    hud.draw_cursor();
    ASSERT_EQ(renderer.count, 1u);
    EXPECT_FLOAT_EQ(renderer.quad(0).v[0].w, 1.0f); // w -1 draws as 1
    // An active pad hides the cursor even though the menu that asked for it is still open.
    host.state.pad_active = true;
    renderer.clear();
    hud.draw_cursor();
    EXPECT_EQ(renderer.count, 0u);
}

TEST_F(hud_frames, savedStateKeepsItsKeysInOrderAndTheHitSoundTimerAsTimeLeft) {
    host.state.now_ms = 10000;
    // An absolute time on the host's clock, 400 ms ahead. The clock differs after a reload, so the
    // state stores the remainder and not the time itself.
    hud.hit_sound_timer = 10400;
    hud.panel_alt = true;
    hud.set_disp(0.07f);
    storage_ref out(memory_writer::create());
    ref_ptr<archive_stream> w =
        archive_writer_create(out.get(), archive_stream::flag_keyed | archive_stream::flag_unsized);
    hud.save_state(*w);
    w->finish();
    // Read back by name in the order the state lists.
    ref_ptr<archive_stream> r = archive_reader_create({}, out->bytes(), uint32_t(out->content_length()));
    uint8_t flags = 0, b = 0;
    int32_t i = 0;
    float f = 0;
    uint32_t left = 0;
    vec3f v{};
    // The reads follow the order of the writes. A renamed, added or moved key shows up as a failed
    // read, as a mismatch, or as bytes left at the end.
    ASSERT_TRUE(io(*r, "flags0", io_bits8(flags)));
    EXPECT_EQ(flags, 8u | 16u); // panel shown, alternative
    for (const char* k : {"_hud_disabled", "_hud_draw_disabled", "_floating"})
        ASSERT_TRUE(io(*r, k, i)) << k;
    for (const char* k : {"_ui_mode", "_ui_mode_last"})
        ASSERT_TRUE(io(*r, k, b)) << k;
    ASSERT_TRUE(io(*r, "_disp", f));
    EXPECT_FLOAT_EQ(f, 0.07f);
    for (const char* k : {"_disp_speed", "_tgt_disp"})
        ASSERT_TRUE(io(*r, k, f)) << k;
    ASSERT_TRUE(io(*r, "_timer_hit_sound", left));
    EXPECT_EQ(left, 400u);
    for (const char* k : {"_last_dir_inert", "_last_dir", "_last_pos"})
        ASSERT_TRUE(io(*r, k, v)) << k;
    ASSERT_TRUE(io(*r, "_off_ang", f));
    EXPECT_EQ(r->key_mismatches(), 0u);
    EXPECT_EQ(r->bytes_left(0), 0u);

    // Loaded: a stored 0 or 0xFFFFFFFF keeps the timer, another value is now + v, clamped.
    struct timer_case {
        uint32_t stored, now, before, after;
    };
    // With 400 stored and the clock at 500 the timer becomes 900. In the last row 0xFFFFFFF0 +
    // 0x100 would wrap to 0xF0, a time already past, so the sum stops at the largest value.
    for (const timer_case c : {timer_case{0, 500, 77, 77},
                               {0xFFFFFFFFu, 500, 77, 77},
                               {400, 500, 77, 900},
                               {0xFFFFFFF0u, 0x100, 77, 0xFFFFFFFFu}}) {
        hud_manager other;
        other.set_host(&host);
        storage_ref t(memory_writer::create());
        ref_ptr<archive_stream> wt =
            archive_writer_create(t.get(), archive_stream::flag_keyed | archive_stream::flag_unsized);
        // Writes a whole state by hand, since load_state needs each key even where the test looks
        // only at the timer.
        io(*wt, "flags0", io_bits8(flags));
        for (const char* k : {"_hud_disabled", "_hud_draw_disabled", "_floating"})
            io(*wt, k, int32_t(0));
        io(*wt, "_ui_mode", uint8_t(0));
        io(*wt, "_ui_mode_last", uint8_t(3));
        for (const char* k : {"_disp", "_disp_speed", "_tgt_disp"})
            io(*wt, k, 0.0f);
        io(*wt, "_timer_hit_sound", c.stored);
        for (const char* k : {"_last_dir_inert", "_last_dir", "_last_pos"})
            io(*wt, k, vec3f{1, 2, 3});
        io(*wt, "_off_ang", 0.5f);
        wt->finish();
        ref_ptr<archive_stream> rt = archive_reader_create({}, t->bytes(), uint32_t(t->content_length()));
        // The old timer and the clock must both be in place before the load: the first two rows
        // keep the one, and the others add to the other.
        other.hit_sound_timer = c.before;
        host.state.now_ms = c.now;
        ASSERT_TRUE(other.load_state(*rt));
        EXPECT_EQ(other.hit_sound_timer, c.after) << c.stored;
        EXPECT_FLOAT_EQ(other.last_pos.z, 3.0f);
        EXPECT_FLOAT_EQ(other.off_ang, 0.5f);
        EXPECT_EQ(other.ui_mode_last(), 3);
    }
}

TEST_F(hud_frames, aCutSavedStateIsRefusedAndChangesNothing) {
    storage_ref out(memory_writer::create());
    ref_ptr<archive_stream> w =
        archive_writer_create(out.get(), archive_stream::flag_keyed | archive_stream::flag_unsized);
    hud.save_state(*w);
    w->finish();
    // Set after the save, so the stored angle differs from the live one and a partial load would
    // be visible.
    hud.off_ang = 9.0f;
    // Created before the load so that it is listening when the refusal is logged.
    test_support::log_recorder log;
    // The cut falls at the end of the data, after most keys can still be read. Values therefore
    // have to be held back until the whole state has been read.
    ref_ptr<archive_stream> r = archive_reader_create({}, out->bytes(), uint32_t(out->content_length() - 3));
    ASSERT_TRUE(r);
    EXPECT_FALSE(hud.load_state(*r));
    EXPECT_FLOAT_EQ(hud.off_ang, 9.0f);
    EXPECT_TRUE(log.contains("! [hud] saved state refused"));
}

TEST_F(hud_frames, uiModesCountHoldsAndModeThreeCountsNothing) {
    hud.set_ui_mode(1);
    hud.set_ui_mode(1);
    hud.set_ui_mode(0);
    // Two calls with mode 1 take two holds and mode 0 releases one, which leaves 1.
    EXPECT_EQ(hud.hud_disabled(), 1);
    hud.restore_ui_mode(); // back to 1
    EXPECT_EQ(hud.hud_disabled(), 2);
    // Restoring uses up the remembered mode and leaves 3 in its place, so a second restore has no
    // earlier mode to return to.
    EXPECT_EQ(hud.ui_mode_last(), 3);
    hud.restore_ui_mode(); // mode 3: switched to, not counted
    EXPECT_EQ(hud.ui_mode(), 3);
    EXPECT_EQ(hud.hud_disabled(), 2);
}

// The update side writes and publishes while the render side draws from the published copy.
TEST(hud_manager_mt, theDrawReadsWhatTheUpdatePublishesWithoutARace) {
    recording_renderer renderer;
    recording_host host;
    // The host's state is filled in before the thread starts and left alone afterwards, so the
    // render side can read it without a lock.
    host.state.player = true;
    host.state.level_state = 5;
    host.state.map_loaded = true;
    host.state.frame_seconds = 0.01f;
    hud_manager hud;
    hud.set_host(&host);
    bind_bars(hud.crosshair());
    hud.disp_limit = vec2f{0.01f, 0.2f};
    hud.disp_speed = 5.0f;
    std::atomic<bool> stop{false};
    // Nothing between here and the join may leave the test early, an ASSERT included: destroying a
    // thread that is still joinable ends the program.
    std::thread render([&] {
        while (!stop.load()) {
            renderer.count = 0;
            hud.draw();
            hud.draw_cursor();
        }
    });
    for (int i = 0; i < 2000; ++i) {
        hud_player_aim aim;
        // The inputs change on each pass so that successive published copies differ: the weapon
        // comes and goes, the kind runs through 0 to 2 and the dispersion through 0 to 0.099.
        aim.weapon = (i & 1) != 0;
        aim.crosshair_allowed = true;
        aim.dispersion = float(i % 100) * 0.001f;
        hud.on_player_aim(true, &aim);
        hud.set_target_kind(uint32_t(i % 3));
        hud.set_aim_depth(float(i % 10));
        hud.move_cursor(1.0f, 1.0f, 0);
        hud.prepare();
    }
    stop.store(true);
    // Joined before disp() is read, because drawing is what moves that value.
    render.join();
    EXPECT_GE(hud.disp(), 0.0f);
}

} // namespace

namespace {

TEST_F(hud_frames, movingTheCursorMovesTheSystemPointerWithIt) {
    // Client area 100, 50 to 1124, 818: one pixel a unit.
    hud.set_cursor(vec2f{200, 100});
    EXPECT_EQ(host.cursor.at[0], 300);
    EXPECT_EQ(host.cursor.at[1], 150);
    hud.read_cursor();
    EXPECT_FLOAT_EQ(hud.cursor_position().x, 200.0f);
    host.cursor.active = false;
    hud.set_cursor(vec2f{10, 10});
    EXPECT_EQ(host.cursor.at[0], 300) << "an inactive window never takes the pointer";
}

// On a screen whose pixels are not whole virtual units, a pointer read back and put again stays on
// its pixel: a warp a pixel short would come back as a mouse move and walk the cursor away.
TEST_F(hud_frames, aCursorPutWhereThePointerIsLeavesThePointerAlone) {
    for (const int32_t size : {640, 800, 1280, 1366}) {
        host.cursor.rect[0] = 0, host.cursor.rect[1] = 0;
        host.cursor.rect[2] = size, host.cursor.rect[3] = size * 4 / 5;
        // Stops 4 pixels short of the edge, as does the y below. Beyond that the clamp would warp
        // the pointer by itself and hide what is being tested.
        for (int32_t x = 0; x < size - 4; x += 3) {
            host.cursor.at[0] = x, host.cursor.at[1] = (x * 7) % (size * 4 / 5 - 4);
            hud.read_cursor();
            // Taken after the read, so only a warp made by set_cursor counts. At 1366 wide, pixel
            // 3 is about 2.249 units, and scaling back may give slightly less than 3; truncating
            // that would put the pointer on pixel 2.
            const int before = host.cursor.warps;
            hud.set_cursor(hud.cursor_position());
            ASSERT_EQ(host.cursor.warps, before) << size << " wide, pixel " << x;
        }
    }
}

} // namespace

// The level's two passes over the lit image: the ticker draws in the visuals' pass alone, with the
// frame's camera, and only while it runs; the first-person pass draws nothing of the HUD's.
TEST_F(hud_frames, theTickerDrawsInTheLevelsVisualsPassWhileItRuns) {
    post_lighting_frame f;
    f.view = matrix::identity();
    // A recognisable value in the camera, to show that the frame's own view matrix is what reaches
    // the host.
    f.view.m[3][0] = 4.0f;
    // The ticker would have text to print, so the refusal that follows is because it has not been
    // started.
    host.news_characters = 7;
    EXPECT_FALSE(hud.on_render_pass(f, true, 0));
    EXPECT_EQ(host.news_draws, 0u);
    hud.news_start(weak_ref());
    EXPECT_TRUE(hud.on_render_pass(f, true, 0));
    EXPECT_FALSE(hud.on_render_pass(f, false, 0));
    EXPECT_EQ(host.news_draws, 1u);
    EXPECT_FLOAT_EQ(host.news_view.m[3][0], 4.0f);
    // Running with nothing printed this frame answers no drawing.
    host.news_characters = 0;
    EXPECT_FALSE(hud.on_render_pass(f, true, 0));
    hud.news_stop();
    host.news_characters = 7;
    EXPECT_FALSE(hud.on_render_pass(f, true, 0));
    // The second draw is the one that printed nothing: the host was still called then, and only
    // the answer was false. The pass after the stop adds no call.
    EXPECT_EQ(host.news_draws, 2u);
}

// An open shop window's price tags hang in the scene: they draw in the visuals' pass, for the open
// window only.
TEST_F(hud_frames, anOpenShopWindowsPriceTagsDrawInTheVisualsPassAlone) {
    // The least a listener must provide for the window to open. It is a local while hud outlives
    // the test body, so the window has to be closed before the body ends.
    struct no_trade final : trade_interface {
        void dialog_left() override {}
        bool charity_mode() const override { return false; }
        bool allow_exchange() const override { return true; }
        void close() override {}
    } trade;
    post_lighting_frame f;
    f.view = matrix::identity();
    // Set before the window opens, so the first refusal cannot be blamed on a lack of tags. The
    // ticker is not running either, which leaves the tags as the only source of a true answer.
    host.tags_drawn = 2;
    EXPECT_FALSE(hud.on_render_pass(f, true, 0));
    EXPECT_EQ(host.tag_draws, 0u) << "no window, no tags";
    hud.trade_deal().open(&trade, nullptr);
    EXPECT_TRUE(hud.on_render_pass(f, true, 0));
    EXPECT_FALSE(hud.on_render_pass(f, false, 0));
    EXPECT_EQ(host.tag_draws, 1u);
    // The host is handed the open window itself, seen as its weapon_dialog base.
    EXPECT_EQ(host.tag_dialog, static_cast<const weapon_dialog*>(&hud.trade_deal()));
    hud.trade_deal().close(false);
    EXPECT_FALSE(hud.on_render_pass(f, true, 0));
    EXPECT_EQ(host.tag_draws, 1u);
}

// A script's sale opens the weapons window with no trade block behind it; a number past the two
// windows opens nothing.
TEST_F(hud_frames, aSaleWithoutAListenerOpensTheWeaponsWindow) {
    // The windows are numbered 0 and 1, so 2 is the first number past them. Both are checked, as a
    // wrapped or clamped number would open one of the two.
    hud.open_trade_dialog(2, nullptr);
    EXPECT_FALSE(hud.trade_deal().is_active());
    EXPECT_FALSE(hud.bullet_exchange().is_active());
    hud.open_trade_dialog(0, nullptr);
    EXPECT_TRUE(hud.trade_deal().is_active());
    EXPECT_FALSE(hud.bullet_exchange().is_active());
    hud.close_trade_dialog(0);
    EXPECT_FALSE(hud.trade_deal().is_active());
}

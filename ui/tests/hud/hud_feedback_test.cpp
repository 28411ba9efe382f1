// The HUD's hit and pickup feedback: the timed elements' fades, the text widget and money panel,
// the hit marks' colour tables and bursts, the damage markers' sources and directions, the HUD
// sound table's choices and play parameters, and the manager's hit entry points over them.
#include "core/refs/ref_counted.h"
#include "game/session/hud_interface.h"
#include "game/session/tables/game_table_records.h"
#include "game/weapons/bullets/hit_desc.h"
#include "ui/hud/hud_element.h"
#include "ui/hud/combat/hud_hit_effects.h"
#include "ui/hud/combat/hud_hitmarker.h"
#include "ui/hud/hud_manager.h"
#include "ui/hud/hud_sound_table.h"
#include "ui/tests/hud_test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

namespace {

using hud_test::recording_host;
using hud_test::recording_renderer;

// Checks the HUD's feedback classes, some on their own and some through hud_manager, with fakes
// that record what would be drawn or played. Time is an argument or a plain field, so a test walks
// through a fade by naming milliseconds. Drawing changes state: alpha, draw and draw_mark move
// phases on and drop what has ended, so the order of calls counts as much as the times.
// widget_fixture supplies a 1024 by 768 frame, marker_fixture adds a world of sources to it, and
// manager_fixture puts a whole manager on a fake host. The fakes hold objects as bare pointers, so
// a test's own ref_ptr must keep them alive.
void bind(ui_sprite& s, float x = 100, float y = 100, float w = 20, float h = 20) {
    s.bind_resources(str_shared("ui\\hud_bar"), str_shared("ui_base"), {0, 0, 4, 16}, str_shared());
    s.set_scale_mode(3);
    s.wnd_rect[0] = x, s.wnd_rect[1] = y, s.wnd_rect[2] = w, s.wnd_rect[3] = h;
}

// ---- timed elements -------------------------------------------------------------------------

TEST(hud_element, fadesInHoldsAndFallsOffThenHidesAgain) {
    hud_element e; // 300 in, 300 shown, 50 out
    EXPECT_EQ(e.alpha(1000), 0.0f);
    EXPECT_EQ(e.state(), hud_element::hidden);
    e.show(0, 1000);
    struct step {
        uint32_t at;
        float alpha;
        // The phases as numbers: 1 appearing, 2 shown, 3 falling off, 0 hidden.
        uint8_t state;
    };
    // Shown at 1000, the element is full from 1300, starts to fall at 1600 and is gone at 1650;
    // 1625 is halfway through the 50 ms fall.
    const step steps[] = {{1000, 0.0f, 1}, {1150, 0.5f, 1}, {1300, 1.0f, 2}, {1599, 1.0f, 2},
                          {1625, 0.5f, 3}, {1650, 0.0f, 0}, {1700, 0.0f, 0}};
    for (const step& s : steps) {
        // alpha also moves the element into the phase its time falls in, so state has to be read
        // after it.
        EXPECT_NEAR(e.alpha(s.at), s.alpha, 1e-4f) << s.at;
        EXPECT_EQ(e.state(), s.state) << s.at;
    }
    EXPECT_EQ(e.shown_at, 0u);
}

TEST(hud_element, aHoldKeepsItShownUntilReleasedThenItRunsOutItsDelay) {
    hud_element e;
    e.show(1, 1000);
    // Drawn frame after frame, it stays at full opacity.
    for (uint32_t t = 1300; t <= 18300; t += 100)
        ASSERT_FLOAT_EQ(e.alpha(t), 1.0f) << t;
    const uint32_t last = 18300;
    // reset is given no time, so the delay counts from the last alpha call, at 18300: full for 300
    // ms more, at 0.5 after 325, which is 25 of the 50 ms fall, and gone from 350 on.
    e.reset(false);
    EXPECT_FLOAT_EQ(e.alpha(last + 299), 1.0f);
    EXPECT_NEAR(e.alpha(last + 325), 0.5f, 1e-3f);
    EXPECT_EQ(e.alpha(last + 400), 0.0f);
}

// A phase of length 0 has to be stepped over without dividing by it. With no fade-in the element
// is full in the millisecond it is shown; with no fade-out it goes straight from 1 at 1599 to
// hidden at 1600, where the 300 ms of fade-in and 300 ms of hold end.
TEST(hud_element, zeroDurationsSkipTheirPhases) {
    hud_element in0;
    in0.appearance = 0;
    in0.show(0, 1000);
    EXPECT_FLOAT_EQ(in0.alpha(1000), 1.0f);
    EXPECT_EQ(in0.state(), hud_element::shown);
    hud_element out0;
    out0.falloff = 0;
    out0.show(0, 1000);
    EXPECT_FLOAT_EQ(out0.alpha(1599), 1.0f);
    EXPECT_EQ(out0.alpha(1600), 0.0f);
    EXPECT_EQ(out0.state(), hud_element::hidden);
}

TEST(hud_element, aResetFadingElementStillFadesAndAReShowResumesAtTheFadedFraction) {
    hud_element e;
    e.show(0, 1000);
    // Called for its effect, not its result: it takes the element into the fall-off that began at
    // 1600, of which 10 of 50 ms are gone.
    e.alpha(1610); // falling off: 0.8 left
    // The state goes to hidden at once, but the running times stay. The next alpha therefore finds
    // the fall-off still under way, 20 of 50 ms in, and gives 0.6.
    e.reset(true);
    EXPECT_EQ(e.state(), hud_element::hidden);
    EXPECT_NEAR(e.alpha(1620), 0.6f, 1e-3f);
    EXPECT_EQ(e.state(), hud_element::falling_off);
    // 40% of the fade-out gone: back into the fade-in at 0.4.
    e.show(0, 1620);
    // The fade-in resumes from the share of the fade-out that has passed, 20 / 50 = 0.4, and not
    // from the 0.6 still visible. That is 120 ms into its 300.
    EXPECT_NEAR(e.alpha(1620), 0.4f, 1e-3f);
    EXPECT_EQ(e.state(), hud_element::appearing);
    // Re-shown while shown: the full delay starts again.
    hud_element s;
    s.show(0, 1000);
    s.alpha(1500);
    s.show(0, 1500);
    // Counted from the first show the hold would end at 1600; counted from 1500 it lasts until
    // 1800.
    EXPECT_FLOAT_EQ(s.alpha(1799), 1.0f);
}

// ---- text widget and money panel ------------------------------------------------------------

struct widget_fixture : ::testing::Test {
    recording_renderer renderer;
    recording_host host;
    hud_draw_frame frame;
    void SetUp() override {
        // The tests turn recorded positions back into pixels with this height of 768, and the
        // frame below is given the same size.
        renderer.shown.width = 1024, renderer.shown.height = 768;
        frame.out = &host;
        frame.width = 1024, frame.height = 768;
    }
};

TEST_F(widget_fixture, theValueChoosesTheColoursAndTheAmountItsSignedLine) {
    struct row {
        int32_t value, amount;
        uint32_t icon, text;
        std::vector<std::string> lines;
    };
    // A value of 0 takes the empty colours for icon and text. An amount other than 0 adds a line
    // of its own in the same text colour, with a plus sign in front when it is positive.
    const row rows[] = {{0, 0, 0xFF202020u, 0xFF808080u, {"0"}},
                        {5, 0, 0xFFFFFFFFu, 0xFF00FF00u, {"5"}},
                        {5, 3, 0xFFFFFFFFu, 0xFF00FF00u, {"5", "+3"}},
                        {5, -3, 0xFFFFFFFFu, 0xFF00FF00u, {"5", "-3"}}};
    for (const row& r : rows) {
        hud_text_widget w;
        bind(w.sprite);
        w.empty_color = 0xFF202020u, w.normal_color = 0xFFFFFFFFu;
        w.empty_text_color = 0xFF808080u, w.text_color = 0xFF00FF00u;
        // The font size is a share of the screen height, here 20 pixels of 768. That equals the
        // icon's height, which is why a lone line centred on the icon starts at its top edge, y
        // 100.
        w.font_size = 20.0f / 768.0f;
        w.set_value(r.value);
        w.set_amount(r.amount);
        // Without a fade-in the draw in the same millisecond as the show is fully opaque, so the
        // colours can be compared exactly.
        w.appearance = 0;
        w.show(0, 1000);
        frame.now = 1000;
        renderer.clear();
        host.texts.clear();
        w.draw(0, -1, frame);
        ASSERT_EQ(renderer.count, 1u);
        EXPECT_EQ(renderer.quad(0).v[0].color, r.icon) << r.value;
        ASSERT_EQ(host.texts.size(), r.lines.size());
        for (size_t i = 0; i < r.lines.size(); ++i) {
            EXPECT_EQ(host.texts[i].text, r.lines[i]);
            EXPECT_EQ(host.texts[i].colour, r.text);
        }
        // Alone the value is centred on the icon (100..120, text 20 high); with an amount the two
        // lines stand one under the other.
        const float y0 = (host.texts[0].y + 1.0f) * 0.5f * 768.0f;
        if (r.lines.size() == 1) {
            EXPECT_NEAR(y0, 100.0f, 1e-3f);
        } else {
            const float y1 = (host.texts[1].y + 1.0f) * 0.5f * 768.0f;
            EXPECT_NEAR(y1 - y0, 20.0f, 1e-3f);
        }
    }
}

TEST_F(widget_fixture, ignoredValuesDrawTheIconAloneAndTheTextFollowsTheFade) {
    hud_text_widget w;
    bind(w.sprite);
    w.set_value(7);
    w.show(0, 1000);
    frame.now = 1150; // halfway into the fade-in
    w.draw(0, -1, frame);
    ASSERT_EQ(host.texts.size(), 1u);
    // The fade scales the text's alpha: half of 255 is 127.5, cut to 127.
    EXPECT_EQ(host.texts[0].colour >> 24, 127u);
    w.ignore_values = true;
    host.texts.clear();
    renderer.clear();
    w.draw(0, -1, frame);
    EXPECT_EQ(renderer.count, 1u);
    EXPECT_TRUE(host.texts.empty());
}

TEST_F(widget_fixture, theMoneyPanelHoldsUntilReleasedAndKeepsItsTextColour) {
    hud_money_panel m;
    bind(m.sprite);
    bind(m.background);
    m.size = vec2f{120, 60};
    m.text_color = 0xC0FFFFFFu;
    m.show_money(1200, 0, 1, 0, 1000);
    // With this set the widget leaves out its own value text, so the one line found below is the
    // panel's.
    EXPECT_TRUE(m.ignore_values);
    // The loop runs far past the 600 ms that an element shown without a hold would last, so
    // staying visible to the end proves the hold.
    for (uint32_t t = 1150; t <= 90000; t += 50) {
        renderer.clear();
        host.texts.clear();
        frame.now = t;
        m.draw_panel(frame);
        ASSERT_EQ(renderer.count, 2u) << t; // the background and the icon
        ASSERT_EQ(host.texts.size(), 1u);
        EXPECT_EQ(host.texts[0].text, "1200");
        // Halfway into the fade-in too: the text keeps the configured alpha.
        ASSERT_EQ(host.texts[0].colour, 0xC0FFFFFFu) << t;
    }
    // From here the usual delay runs, counted from the last draw at 90000: the panel is still
    // there after 299 ms and gone by 400, past the 300 ms of hold and the 50 ms fall.
    m.release();
    frame.now = 90000 + 299;
    renderer.clear();
    m.draw_panel(frame);
    EXPECT_EQ(renderer.count, 2u);
    frame.now = 90000 + 400;
    renderer.clear();
    m.draw_panel(frame);
    EXPECT_EQ(renderer.count, 0u);
}

// ---- hit marks ------------------------------------------------------------------------------

hud_hit_mark mark_with(std::initializer_list<std::pair<float, uint32_t>> table) {
    hud_hit_mark m;
    bind(m.sprite);
    // Records keep the order given. The tables in these tests rise in power, and a colour is
    // blended from the two neighbours around the hit's power.
    for (const auto& [p, c] : table) {
        hit_color_key k;
        k.hit_power = p;
        k.color = c;
        m.hit_colors.push_back(k);
    }
    return m;
}

TEST_F(widget_fixture, theMarksColourFollowsThePowerBetweenTheTablesRecords) {
    hud_hit_mark m = mark_with({{0.0f, 0xFFFFFFFFu}, {1.0f, 0xFFFF0000u}});
    m.add_hit(0.5f, 1000, 7);
    // Power 0.5 lies midway between white and red: red stays at 255 while green and blue come to
    // 127.5, rounded up to 0x80. At 1400 the mark is between its fades, so its alpha is full.
    frame.now = 1400;
    ASSERT_TRUE(m.draw_mark(-1, frame, true));
    EXPECT_EQ(renderer.quad(0).v[0].color, 0xFFFF8080u);
    // Nothing while the game's interface is hidden.
    EXPECT_FALSE(m.draw_mark(-1, frame, false));
}

TEST_F(widget_fixture, aTableEndingBelowOneGainsOneTopRecordOnce) {
    hud_hit_mark m = mark_with({{0.0f, 0xFF000000u}, {0.8f, 0xFF00FF00u}});
    m.add_hit(0.2f, 1000, 1);
    // The first hit has already added a record at power 1 with the last colour, so this one finds
    // a table that reaches 1 and adds nothing. The added record gives a power of 0.9 a neighbour
    // above it, and green on both sides stays green.
    m.add_hit(0.2f, 1000, 2);
    ASSERT_EQ(m.hit_colors.size(), 3u);
    EXPECT_FLOAT_EQ(m.hit_colors[2].hit_power, 1.0f);
    EXPECT_EQ(m.hit_colors[2].color, 0xFF00FF00u);
    EXPECT_EQ(m.color_for(0.9f), 0xFF00FF00u);
}

TEST_F(widget_fixture, hitsOfTheBurstsFirstFrameAddUpLaterOnesReplaceAndNegativeIsFull) {
    hud_hit_mark m = mark_with({{0.0f, 0xFFFFFFFFu}, {1.0f, 0xFFFF0000u}});
    // The last argument is the frame number. A burst remembers the frame it began in, here 10, and
    // hits of that frame are summed: 0.3 + 0.3 = 0.6. A hit of frame 11 replaces the power even
    // with a lower one, and a negative power stands for 1.
    m.add_hit(0.3f, 1000, 10);
    m.add_hit(0.3f, 1000, 10);
    EXPECT_FLOAT_EQ(m.power, 0.6f);
    m.add_hit(0.2f, 1030, 11);
    EXPECT_FLOAT_EQ(m.power, 0.2f);
    m.add_hit(-1.0f, 1060, 12);
    EXPECT_FLOAT_EQ(m.power, 1.0f);
    // Faded out: the burst ends at the draw, and the next hit starts a new one in its own frame.
    frame.now = 5000;
    // This draw is needed for the second half of the test. Without it frame 90 would count as a
    // later frame of the burst begun in frame 10, and the two hits of 0.4 would leave 0.4 instead
    // of 0.8.
    EXPECT_FALSE(m.draw_mark(-1, frame, true));
    EXPECT_EQ(m.burst_frame, -1);
    m.add_hit(0.4f, 5000, 90);
    m.add_hit(0.4f, 5000, 90);
    EXPECT_FLOAT_EQ(m.power, 0.8f);
}

TEST_F(widget_fixture, anEmptyTableDrawsNothingAndASingleRecordGivesItsColour) {
    hud_hit_mark none = mark_with({});
    none.add_hit(0.5f, 1000, 1);
    frame.now = 1400;
    EXPECT_FALSE(none.draw_mark(-1, frame, true));
    EXPECT_EQ(renderer.count, 0u);
    // A single record has no neighbour to blend with, so its colour is used as it is, even for a
    // hit of 0.5 below the record's power of 1.
    hud_hit_mark one = mark_with({{1.0f, 0xFF0000FFu}});
    one.add_hit(0.5f, 1000, 1);
    ASSERT_TRUE(one.draw_mark(-1, frame, true));
    EXPECT_EQ(renderer.quad(0).v[0].color, 0xFF0000FFu);
}

// ---- damage markers -------------------------------------------------------------------------

class fake_world final : public hud_marker_world {
  public:
    // Being listed in alive is what makes a source a living one: tests kill it by removing it and
    // move it by changing its position. For a source that is not listed the result is false and
    // out stays as it was.
    bool source_center(const weak_ref& source, vec3f& out) override {
        for (const auto& [obj, at] : alive)
            if (source.get() == obj) {
                out = at;
                return true;
            }
        return false;
    }
    std::vector<std::pair<const ref_counted*, vec3f>> alive;
};

// Has no content of its own; the fakes tell instances apart by their address.
struct source_object : ref_object {};

// The viewer stands 1.7 above the origin and looks along +z, so a source on +z is ahead and one on
// +x to the right. With these settings the marker of a living source lasts 1000 ms and that of a
// dead or missing one 1000 * 0.5 = 500 ms.
struct marker_fixture : widget_fixture {
    fake_world world;
    hud_hitmarker markers;
    hud_marker_view view;
    void SetUp() override {
        widget_fixture::SetUp();
        bind(markers.marker, 0, 0, 24, 8);
        markers.lifetime = 1000;
        markers.dead_npc_factor = 0.5f;
        view.position = vec3f{0, 1.7f, 0};
        view.forward = vec3f{0, 0, 1};
    }
    static weak_ref ref_of(ref_object& o) {
        weak_ref r;
        r.set_object(&o);
        return r;
    }
};

TEST_F(marker_fixture, aLiveSourceRefreshesItsMarkerAndBarePositionsShareWithinATenth) {
    ref_ptr<source_object> npc(new source_object);
    world.alive.push_back({npc.get(), vec3f{0, 1, 5}});
    ASSERT_TRUE(markers.add(ref_of(*npc), vec4f{0, 1, 5, 1}, 1000, world));
    // The source is the same, so its marker is reused although the given position has moved by 3,
    // far more than the tenth within which bare positions share.
    ASSERT_TRUE(markers.add(ref_of(*npc), vec4f{3, 1, 5, 1}, 1500, world));
    EXPECT_EQ(markers.count(), 1u);
    markers.add(weak_ref(), vec4f{10, 0, 0, 1}, 1500, world);
    markers.add(weak_ref(), vec4f{10.09f, 0, 0, 1}, 1500, world);
    EXPECT_EQ(markers.count(), 2u);
    // The marker that 10.09 joined still stands at 10. Had it moved to 10.09, this position would
    // be only 0.01 away and would share it too.
    markers.add(weak_ref(), vec4f{10.1f, 0, 0, 1}, 1500, world);
    EXPECT_EQ(markers.count(), 3u);
    // The refresh moved the live source's time on: at 2400 it still shows, the bare ones (half
    // the lifetime) are gone.
    view.now = 2400;
    // The live marker runs from its refresh at 1500 to 2500; counted from the first add it would
    // have ended at 2000, as the bare ones did with 1500 + 500. The draw also removes what has
    // ended, so count falls to 1.
    EXPECT_EQ(markers.draw(view, world), 1u);
    EXPECT_EQ(markers.count(), 1u);
}

TEST_F(marker_fixture, aDeadSourceUsesTheScaledLifetimeAndZeroGoesAtTheNextDraw) {
    ref_ptr<source_object> npc(new source_object);
    world.alive.push_back({npc.get(), vec3f{0, 1, 5}});
    markers.add(ref_of(*npc), vec4f{0, 1, 5, 1}, 1000, world);
    // Each draw asks the world again whether the source lives, so a marker added for a living one
    // drops to 500 ms once the source is gone: shown at 1499, removed at 1500.
    world.alive.clear(); // it died
    view.now = 1499;
    EXPECT_EQ(markers.draw(view, world), 1u);
    view.now = 1500;
    EXPECT_EQ(markers.draw(view, world), 0u);
    EXPECT_EQ(markers.count(), 0u);
    // A factor of 0 here, and a lifetime of 0 further down, leave the marker no time at all. It is
    // drawn in the millisecond it was added, so age and lifetime are both 0, a pair that a plain
    // division would turn into NaN.
    markers.dead_npc_factor = 0.0f;
    markers.add(weak_ref(), vec4f{0, 1, 5, 1}, 2000, world);
    view.now = 2000;
    EXPECT_EQ(markers.draw(view, world), 0u);
    EXPECT_EQ(markers.count(), 0u);
    markers.dead_npc_factor = 1.0f, markers.lifetime = 0;
    markers.add(weak_ref(), vec4f{0, 1, 5, 1}, 3000, world);
    view.now = 3000;
    EXPECT_EQ(markers.draw(view, world), 0u);
    EXPECT_EQ(markers.count(), 0u);
}

TEST_F(marker_fixture, theAngleTurnsTheMarkerRoundTheCentreAndAVerticalSourceKeepsIt) {
    struct row {
        vec3f from;
        float angle;
    };
    // Angles lie in the horizontal plane and run from the view direction, +z, towards +x: 0 ahead,
    // pi / 2 to the right and -pi / 2 to the left.
    const row rows[] = {{{0, 1.7f, 5}, 0.0f},
                        {{5, 1.7f, 0}, 1.5707964f},
                        {{-5, 1.7f, 0}, -1.5707964f},
                        {{0, 1.7f, -5}, 3.1415927f}};
    for (const row& r : rows) {
        hud_hitmarker m = hud_hitmarker();
        bind(m.marker, 0, 0, 24, 8);
        m.add(weak_ref(), vec4f{r.from.x, r.from.y, r.from.z, 1}, 1000, world);
        view.now = 1100;
        renderer.clear();
        ASSERT_EQ(m.draw(view, world), 1u);
        // Straight behind may come out as pi or as -pi, which is the same direction. The sizes are
        // compared for all rows, the sign for the others alone.
        EXPECT_NEAR(std::fabs(m.last_angle(0)), std::fabs(r.angle), 1e-3f);
        if (r.angle != 3.1415927f) {
            EXPECT_NEAR(m.last_angle(0), r.angle, 1e-3f);
        }
        // The marker sits on the circle: straight behind is below the centre.
        const ui_vertex* q = renderer.quad(0).v;
        // Corners 0 and 2 lie opposite each other, so their average is the quad's centre however
        // it is turned. y grows downwards, which puts a source behind past 484 and one ahead
        // before 284, around the middle at 384.
        const float cy = (q[0].y + q[2].y) * 0.5f;
        if (r.angle > 3.0f) {
            EXPECT_GT(cy, 384.0f + 100.0f);
        }
        if (r.angle == 0.0f) {
            EXPECT_LT(cy, 384.0f - 100.0f);
        }
    }
    // From straight above: the direction of the last draw stays.
    ref_ptr<source_object> npc(new source_object);
    world.alive.push_back({npc.get(), vec3f{5, 1.7f, 0}});
    markers.add(ref_of(*npc), vec4f{5, 1.7f, 0, 1}, 1000, world);
    view.now = 1100;
    markers.draw(view, world);
    world.alive[0].second = vec3f{0, 9, 0};
    // The source is now right above the viewer, so its horizontal offset is zero and gives no
    // angle. The pi / 2 of the draw before has to stay.
    markers.draw(view, world);
    EXPECT_NEAR(markers.last_angle(0), 1.5707964f, 1e-3f);
}

// ---- HUD sounds -----------------------------------------------------------------------------

class fake_sounds final : public hud_sound_world {
  public:
    uint32_t level_state() override { return state; }
    // The check for an empty owner comes first, so while player is still null an empty owner does
    // not pass for the player.
    bool is_player(const weak_ref& owner) override { return !owner.empty() && owner.get() == player; }
    bool owner_sound(const weak_ref& owner, str_shared& bone, vec3f& position, bool& relative) override {
        for (const auto& [obj, at] : objects)
            if (owner.get() == obj) {
                bone = str_shared("bip01_head");
                position = at;
                relative = false;
                return true;
            }
        return false;
    }
    void find(sound_ref& out, const str_shared& name) override { out.name = name; }
    // Makes a new instance for each start. instances keeps it alive for the checks even when the
    // table has dropped it, and plays grows in step, so one index names the same start in both. No
    // volume is set here: the one the tests read on an instance comes from the code under test.
    void play(sound_ref& ref, const sound_params& p, const weak_ref& owner) override {
        ref_ptr<sound_instance> s(new sound_instance);
        ref.set(s.get(), owner);
        plays.push_back({std::string(ref.name.c_str()), p.flags, p.position});
        instances.push_back(s);
    }
    struct play_call {
        std::string name;
        uint32_t flags;
        vec3f position;
    };
    // The table plays in state 5; a test sets 4 to see that it stays silent.
    uint32_t state = 5;
    const ref_counted* player = nullptr;
    std::vector<std::pair<const ref_counted*, vec3f>> objects;
    std::vector<play_call> plays;
    std::vector<ref_ptr<sound_instance>> instances;
};

// Appends without looking for an id that is already there, so a test can add a duplicate on
// purpose or extend a table that was filled before.
void fill(hud_sound_table& t, fake_sounds& w,
          std::initializer_list<std::pair<const char*, std::vector<const char*>>> ids) {
    for (const auto& [id, alts] : ids) {
        hud_sound_entry e;
        e.sound_id = str_shared(id);
        for (const char* a : alts) {
            hud_sub_sound s;
            w.find(s.sound, str_shared(a));
            e.sub_sounds.push_back(static_cast<hud_sub_sound&&>(s));
        }
        t.entries.push_back(static_cast<hud_sound_entry&&>(e));
    }
}

TEST(hud_sound_table, bothAlternativesPlayAndAReplayStopsTheFirst) {
    fake_sounds w;
    hud_sound_table t;
    fill(t, w, {{"hit", {"ui\\hit_0", "ui\\hit_1"}}, {"hit", {"ui\\other"}}});
    std::map<std::string, int> chosen;
    // The table's generator starts from a fixed seed, so these 64 picks come out the same on every
    // run.
    for (int i = 0; i < 64; ++i) {
        t.play(str_shared("hit"), 1.0f, weak_ref(), 0, w);
        chosen[w.plays.back().name]++;
    }
    EXPECT_GT(chosen["ui\\hit_0"], 0);
    EXPECT_GT(chosen["ui\\hit_1"], 0);
    EXPECT_EQ(chosen.count("ui\\other"), 0u) << "a second entry of the same id is never found";
    // The generator: x 214013 + 2531011, bits 16-30, from the seed 1.
    hud_sound_table g;
    fill(g, w, {{"two", {"a", "b"}}});
    // g is a new table because t has already drawn 64 numbers. The sum is 2745024; its upper bits
    // after the shift by 16 give 41, and 41 % 2 = 1, so the first pick is the second sub-sound,
    // "b".
    const int32_t after = int32_t(1u * 214013u + 2531011u);
    EXPECT_EQ(g.pick(str_shared("two")), &g.entries[0].sub_sounds[((uint32_t(after) >> 16) & 0x7FFFu) % 2]);
    // Each restart stopped the instance before it.
    for (size_t i = 0; i + 2 < w.instances.size(); ++i)
        if (w.plays[i].name == w.plays[i + 1].name) {
            // Two starts in a row under one name use the same sub-sound, so the later one must
            // have stopped the earlier. Neighbours with different names are left out, as each has
            // a sub-sound of its own.
            EXPECT_FALSE(w.instances[i]->playing) << i;
        }
    EXPECT_FALSE(t.is_playing(str_shared("nothing")));
    EXPECT_TRUE(t.is_playing(str_shared("hit")));
}

TEST(hud_sound_table, playParametersByOwner) {
    fake_sounds w;
    ref_ptr<source_object> player(new source_object), npc(new source_object);
    w.player = player.get();
    w.objects = {{player.get(), vec3f{1, 0, 0}}, {npc.get(), vec3f{4, 1, 2}}};
    hud_sound_table t;
    fill(t, w, {{"lamp_on", {"ui\\lamp"}}});
    weak_ref pr, nr;
    pr.set_object(player.get());
    nr.set_object(npc.get());
    struct row {
        const weak_ref* owner;
        uint8_t at_object;
        uint32_t flags;
    };
    const weak_ref none;
    // Without an owner, or with the player as owner, the flags are the same. For another owner
    // they depend on at_object: 0x824 when it is set and 0x24 when it is not.
    const row rows[] = {{&none, 1, 0x26}, {&pr, 1, 0x26}, {&nr, 1, 0x824}, {&nr, 0, 0x24}};
    for (const row& r : rows) {
        t.play(str_shared("lamp_on"), 0.5f, *r.owner, r.at_object, w);
        EXPECT_EQ(w.plays.back().flags, r.flags);
        EXPECT_FLOAT_EQ(w.instances.back()->volume, 0.5f);
    }
    // Index 2 is the row with the npc and at_object set, so this must be the position that
    // owner_sound reported for the npc.
    EXPECT_FLOAT_EQ(w.plays[2].position.x, 4.0f);
    EXPECT_FLOAT_EQ(w.plays[2].position.z, 2.0f);
    // Nothing before the level runs, and nothing while another start holds the alternative.
    const size_t n = w.plays.size();
    w.state = 4;
    t.play(str_shared("lamp_on"), 1.0f, none, 0, w);
    w.state = 5;
    // The play has to give up at once. Nothing in this test resets the value, so waiting for it
    // would never end.
    t.entries[0].sub_sounds[0].busy.store(-1);
    t.play(str_shared("lamp_on"), 1.0f, none, 0, w);
    EXPECT_EQ(w.plays.size(), n);
}

// ---- the manager's hit entry points ----------------------------------------------------------

class sound_host final : public hud_host {
  public:
    explicit sound_host(fake_sounds& s) : sounds(s) {}
    // Returns a copy, so a test changes what the manager sees by writing to state before the next
    // call.
    hud_frame_state frame_state() override { return state; }
    // The pointer leads into kinds and holds until that vector changes; an id that is not listed
    // gives null.
    const hud_particles_type* particle_kind(uint32_t id) override {
        for (const hud_particles_type& k : kinds)
            if (k.id == id) return &k;
        return nullptr;
    }
    std::vector<hud_particles_type> kinds;
    void text(uint32_t, float, float, uint32_t, float, const char*) override {}
    void flush(uint32_t) override {}
    hud_cursor_system& cursor_system() override { return cursor; }
    hud_sound_world& sound_world() override { return sounds; }
    bool source_center(const weak_ref& source, vec3f& out) override {
        for (const auto& [obj, at] : alive)
            if (source.get() == obj) {
                out = at;
                return true;
            }
        return false;
    }
    fake_sounds& sounds;
    hud_frame_state state;
    hud_test::fake_cursor cursor;
    std::vector<std::pair<const ref_counted*, vec3f>> alive;
};

struct manager_fixture : ::testing::Test {
    // Members are destroyed in reverse order, so hud goes first, while the host it was given and
    // the sounds behind that host still exist.
    recording_renderer renderer;
    fake_sounds sounds;
    sound_host host{sounds};
    hud_manager hud;
    void SetUp() override {
        hud.set_host(&host);
        // Empties the table before filling it. The first entry of an id wins, so one left in place
        // would hide the entry added here.
        hud.sounds().entries.free();
        fill(hud.sounds(), sounds,
             {{"hit", {"ui\\hit_0"}}, {"friend_hit", {"ui\\friend"}}, {"attach_hit", {"ui\\attach"}}});
        // A mark with an empty colour table draws nothing, so each gets one default record.
        for (hud_hit_mark* m : {&hud.cross_mark(), &hud.attach_mark(), &hud.friend_mark()}) {
            bind(m->sprite);
            hit_color_key k;
            m->hit_colors.push_back(k);
        }
        hud.hit_sound_distance = 30.0f;
        hud.hit_sound_volume_above = 1.0f;
        hud.hit_sound_volume_below = 0.5f;
        // A clock well above 0 keeps a real show time apart from a shown_at of 0, which means not
        // shown.
        host.state.now_ms = 10000;
    }
};

TEST_F(manager_fixture, flagsChooseTheMarksAndTheSound) {
    struct row {
        uint32_t flags;
        const char* sound;
        bool cross, attach, friend_;
    };
    // Bit 1 shows the cross mark, bit 2 the friend mark and bit 4 the attach mark, and they
    // combine freely in these rows. The sounds do not: a hit makes one at most, so with 3 the
    // friend sound, and with 5 the attach sound, takes the place of the plain one.
    const row rows[] = {{1, "ui\\hit_0", true, false, false},
                        {3, "ui\\friend", true, false, true},
                        {4, "ui\\attach", false, true, false},
                        {5, "ui\\attach", true, true, false},
                        {0, nullptr, false, false, false}};
    for (const row& r : rows) {
        ++host.state.frame; // each hit a burst's later frame
        // No draw runs here to end the marks, so they are cleared by hand. A value other than 0
        // afterwards then comes from this row's hit.
        hud.cross_mark().shown_at = hud.attach_mark().shown_at = hud.friend_mark().shown_at = 0;
        const size_t before = sounds.plays.size();
        host.state.now_ms += 5000;
        hud.show_hit_mark(r.flags, 10.0f, 0.4f);
        EXPECT_EQ(hud.cross_mark().shown_at != 0, r.cross) << r.flags;
        EXPECT_EQ(hud.attach_mark().shown_at != 0, r.attach) << r.flags;
        EXPECT_EQ(hud.friend_mark().shown_at != 0, r.friend_) << r.flags;
        if (r.sound) {
            ASSERT_EQ(sounds.plays.size(), before + 1) << r.flags;
            EXPECT_EQ(sounds.plays.back().name, r.sound);
        } else {
            EXPECT_EQ(sounds.plays.size(), before);
        }
    }
    // Three rows hit the cross mark with 0.4. As the frame moves on before each, the later hits
    // replace the power; within the burst's first frame they would have added up.
    EXPECT_FLOAT_EQ(hud.cross_mark().power, 0.4f);
}

TEST_F(manager_fixture, aSingleHitSoundWaitsOutItsCoolDownAndTheVolumeFollowsTheDistance) {
    hud.single_hit_sound = true;
    hud.hit_sound_cooldown = 500;
    // The hits come every 300 ms, under the cool-down of 500. The one at 10600 is 600 ms after the
    // sound and still silent, so the cool-down counts from the last hit, even one held back, and
    // steady hits keep it running. By 20000 the last hit, at 11200, lies far enough back.
    for (uint32_t i = 0; i < 5; ++i) {
        host.state.now_ms = 10000 + i * 300;
        // The first sound ended long ago: only the cool-down holds the next ones back.
        for (auto& s : sounds.instances)
            s->state = sound_instance::state_finished;
        hud.show_hit_mark(1, 40.0f, 0.2f);
    }
    ASSERT_EQ(sounds.plays.size(), 1u);
    // Distance 40 is above the limit of 30 and takes volume 1; the later hit at 5 is below it and
    // takes 0.5.
    EXPECT_FLOAT_EQ(sounds.instances[0]->volume, 1.0f);
    host.state.now_ms = 20000;
    hud.show_hit_mark(1, 5.0f, 0.2f);
    ASSERT_EQ(sounds.plays.size(), 2u);
    EXPECT_FLOAT_EQ(sounds.instances[1]->volume, 0.5f);
}

TEST_F(manager_fixture, takenRoundsSoundByMoneyAndADeadPlayerTakesNothing) {
    fill(hud.sounds(), sounds,
         {{"take_ammo_money", {"ui\\coins"}},
          {"take_ammo_default", {"ui\\rounds"}},
          {"take_object", {"ui\\take"}}});
    struct row {
        bool player, alive, money;
        const char* sound; // null: none
    };
    // The player has to be there and alive before money counts: the third row is a money pickup
    // and still makes no sound.
    const row rows[] = {{true, true, true, "ui\\coins"},
                        {true, true, false, "ui\\rounds"},
                        {true, false, true, nullptr},
                        {false, false, false, nullptr}};
    for (const row& r : rows) {
        host.state.player = r.player, host.state.player_alive = r.alive;
        const size_t before = sounds.plays.size();
        hud.on_ammo_taken(r.money, 30);
        if (!r.sound) {
            EXPECT_EQ(sounds.plays.size(), before);
            continue;
        }
        ASSERT_EQ(sounds.plays.size(), before + 1);
        EXPECT_EQ(sounds.plays.back().name, r.sound);
        EXPECT_EQ(sounds.plays.back().flags, 0x26u) << "at the listener";
    }
    // The last row left the host without a living player, and the sound still comes: unlike
    // on_ammo_taken, this entry point does not depend on one.
    hud.on_object_taken();
    EXPECT_EQ(sounds.plays.back().name, "ui\\take");
}

TEST_F(manager_fixture, takenRoundsStackANoticeUnlessMoneyOrHeldBack) {
    struct row {
        const char* name;
        bool alive, money, reduced;
        float popup;
        uint32_t count;
        uint32_t notices;
    };
    // The first row is the one that stacks a notice. Each other row changes a single condition
    // from it, so a failing name points straight at the condition that no longer holds the notice
    // back.
    const row rows[] = {
        {"rounds", true, false, false, 0.0f, 30, 1}, {"money", true, true, false, 0.0f, 30, 0},
        {"dead", false, false, false, 0.0f, 30, 0},  {"reduced", true, false, true, 0.0f, 30, 0},
        {"popUp", true, false, false, 1.0f, 30, 0},  {"none", true, false, false, 0.0f, 0, 0}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        // Without this the first row's notice would still be counted in the rows after it.
        hud.reset_item_panels();
        host.state.player = true, host.state.player_alive = r.alive, host.state.reduced = r.reduced;
        hud.weapon_panel().popup_visibility = r.popup;
        hud.on_ammo_taken(r.money, r.count, hud_ammo_pickup{4, nullptr});
        ASSERT_EQ(hud.shells().count(), r.notices);
        if (r.notices) {
            EXPECT_EQ(hud.shells().notice(0).kind, 4u);
            EXPECT_EQ(hud.shells().notice(0).count, r.count);
        }
    }
    hud.weapon_panel().popup_visibility = 0.0f;
    host.state.reduced = false;
    hud.on_ammo_taken(false, 5, hud_ammo_pickup{4, nullptr});
    hud.reset_for_level_unload();
    EXPECT_EQ(hud.shells().count(), 0u) << "a reset clears the notices";
}

TEST_F(manager_fixture, theWeaponKeyOpensTheSelectionOnlyWhileNothingHoldsTheHud) {
    EXPECT_TRUE(hud.gpad_can_open());
    hud.open_weapon_screen(true);
    EXPECT_FALSE(hud.weapon_screen_open()) << "a preparation opens nothing";
    hud.open_weapon_screen(false);
    EXPECT_TRUE(hud.weapon_screen_open());
    // Notices wait while the screen is open.
    host.state.player = true, host.state.player_alive = true;
    hud.on_ammo_taken(false, 5, hud_ammo_pickup{4, nullptr});
    EXPECT_EQ(hud.shells().count(), 1u);
    hud.close_weapon_screen();
    EXPECT_FALSE(hud.weapon_screen_open());
    // The mode is all that changes between the answers around it, so it alone takes away the right
    // to open, and mode 0 gives it back.
    hud.set_ui_mode(1);
    EXPECT_FALSE(hud.gpad_can_open()) << "a UI mode holds the HUD";
    hud.set_ui_mode(0);
    EXPECT_TRUE(hud.gpad_can_open());
}

TEST_F(manager_fixture, aReceivedItemSoundsByItsKind) {
    fill(hud.sounds(), sounds,
         {{"knife", {"ui\\knife"}},
          {"grenade", {"ui\\grenade"}},
          {"take_object", {"ui\\take"}},
          {"arrow", {"ui\\arrow"}}});
    struct row {
        uint32_t kind;
        const char* sound; // null: none
        bool counted;
    };
    // Sound and notice are decided separately: kind 7 is counted but silent, while 15 gets
    // neither. Kinds 3, 9, 13 and 18 share the grenade sound, 10 and 14 the general one for taking
    // an object.
    const row rows[] = {{0, "ui\\knife", true},    {3, "ui\\grenade", true},  {9, "ui\\grenade", true},
                        {13, "ui\\grenade", true}, {18, "ui\\grenade", true}, {10, "ui\\take", true},
                        {14, "ui\\take", true},    {17, "ui\\arrow", true},   {15, nullptr, false},
                        {7, nullptr, true}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.kind);
        const size_t before = sounds.plays.size();
        const uint32_t notices = hud.item_received_notices;
        hud.on_item_received(r.kind, 2);
        // One call counts as one notice, although the amount passed is 2.
        EXPECT_EQ(hud.item_received_notices, notices + (r.counted ? 1u : 0u));
        if (!r.sound) {
            EXPECT_EQ(sounds.plays.size(), before);
            continue;
        }
        ASSERT_EQ(sounds.plays.size(), before + 1);
        EXPECT_EQ(sounds.plays.back().name, r.sound);
    }
}

// The last argument of particles_start ends up in the entry's view_offset as 1 or 0. Entries keep
// the order in which they were started, which the indices below rely on.
TEST_F(manager_fixture, aCameraTracksParticleKeysReachTheOverlayQueue) {
    hud.particles_start(str_shared("fx\\track"), 0, true);
    hud.particles_start(str_shared("fx\\other"), 0, false);
    ASSERT_EQ(hud.overlay_particles.count(), 2u);
    hud_particle_entry e;
    ASSERT_TRUE(hud.overlay_particles.entry(0, e));
    EXPECT_EQ(e.view_offset, 1u);
    ASSERT_TRUE(hud.overlay_particles.entry(1, e));
    EXPECT_EQ(e.view_offset, 0u);
    // A deferred stop marks the entry and leaves it in the queue, so index 0 still finds it. The
    // effect with the other name is not touched.
    hud.particles_stop(str_shared("fx\\track"), true);
    ASSERT_TRUE(hud.overlay_particles.entry(0, e));
    EXPECT_EQ(e.stop, 1u) << "a deferred stop lets the effect end its pass";
    ASSERT_TRUE(hud.overlay_particles.entry(1, e));
    EXPECT_EQ(e.stop, 0u);
}

TEST_F(manager_fixture, itemNoticesTakeTheirFlagByKindAndGoToThePopUpWithThePad) {
    const struct {
        uint32_t kind;
        bool pad;
        uint32_t flag;
    } rows[] = {{2, false, 4}, {4, true, 4}, {3, false, 2}, {0, true, 2}};
    // The kind alone decides the flag and the pad alone the popup: 2 without the pad and 4 with it
    // both give flag 4, while 3 and 0 give 2.
    for (const auto& r : rows) {
        host.state.pad_active = r.pad;
        hud.notify_item_panel(r.kind, true);
        ASSERT_FALSE(hud.item_notices.empty());
        EXPECT_EQ(hud.item_notices.back().flag, r.flag) << r.kind;
        EXPECT_EQ(hud.item_notices.back().popup, r.pad) << r.kind;
    }
    for (int i = 0; i < 40; ++i)
        hud.notify_item_panel(3, false);
    // By now 44 notices have gone in, 4 from the rows and 40 from the loop.
    EXPECT_EQ(hud.item_notices.size(), 16u) << "the record stays bounded";
}

TEST_F(manager_fixture, theGasMaskAndNightVisionKeepTheirFlagsAndTheMaskOffWipesItsParticles) {
    hud_particles_type dirt;
    dirt.id = 1, dirt.controlled = true;
    // Kind 1 is the only one the host knows, and it is marked as controlled. The blood effect's
    // kind 0 has no record, so particle_kind gives null for it and taking off the mask leaves it
    // running.
    host.kinds = {dirt};
    // hud_flags outlives the fixture, so its old value is put back at the end. The checks in
    // between use EXPECT throughout, as a failed ASSERT would leave the function before that line.
    const uint32_t before = hud_flags;
    hud_flags &= ~12u;
    hud.start_overlay_particle(str_shared("fx\\dirt"), 1, 1);
    hud.start_overlay_particle(str_shared("fx\\blood"), 0, 1);
    // Walks the queue until entry reports no such index and gives one stop value for each effect,
    // in the order they were started.
    const auto stops = [&] {
        std::vector<int> out;
        hud_particle_entry e;
        for (uint32_t i = 0; hud.overlay_particles.entry(i, e); ++i)
            out.push_back(e.stop);
        return out;
    };
    hud.set_gasmask(false);
    EXPECT_EQ(stops(), (std::vector<int>{0, 0})) << "taken off when not on: nothing happens";
    hud.set_gasmask(true);
    EXPECT_TRUE(hud.gasmask_on);
    EXPECT_EQ(hud_flags & 4u, 4u);
    hud.set_gasmask(false);
    EXPECT_FALSE(hud.gasmask_on);
    EXPECT_EQ(hud_flags & 4u, 0u);
    EXPECT_EQ(stops(), (std::vector<int>{1, 0})) << "the mask's own kind ends its pass";
    hud.set_nightvision(true);
    EXPECT_EQ(hud_flags & 8u, 8u);
    hud.set_nightvision(false);
    EXPECT_EQ(hud_flags & 8u, 0u);
    hud_flags = before;
}

TEST_F(manager_fixture, thePlayersHitsChooseTheMarkersSource) {
    ref_ptr<source_object> npc(new source_object), player(new source_object);
    host.alive = {{npc.get(), vec3f{0, 1, 10}}, {player.get(), vec3f{0, 0, 0}}};
    weak_ref npc_ref, own;
    npc_ref.set_object(npc.get());
    own.set_object(player.get());
    struct row {
        bool initiator, self;
        uint8_t type;
        uint16_t flags;
        bool shown, quiet;
        uint32_t markers;
    };
    const row rows[] = {
        {false, false, 2, 0, true, false, 0},   // no living initiator, type 2
        {true, false, 5, 0x4, true, false, 0},  // scripted
        {true, false, 5, 0, true, true, 0},     // quiet
        {true, false, 5, 0, false, false, 0},   // not shown
        {true, false, 5, 0, true, false, 1},    // from the given position
        {true, false, 101, 0, true, false, 1},  // near: the initiator's position
        {true, false, 5, 0x40, true, false, 1}, // 0x40 and far: a bare position
        {true, true, 5, 0, true, false, 1},     // the player's own
    };
    for (const row& r : rows) {
        // The rows share their sources, so a marker left over from one would be refreshed by the
        // next, and the count of 1 would hide that the row added none of its own.
        hud.hitmarker().clear();
        hit_desc h;
        if (r.initiator) h.initiator = r.self ? own : npc_ref;
        h.type = r.type;
        h.flags = r.flags;
        // The initiator travels in h and the player separately as own; in the last row both refer
        // to the same object, a hit the player dealt to himself.
        hud.on_player_hit(h, r.shown, uint32_t(-1), own, vec3f{7, 1, 3}, r.quiet, false);
        EXPECT_EQ(hud.hitmarker().count(), r.markers) << int(r.type) << " " << r.flags;
    }
    // A second hit from the same living initiator refreshes its marker.
    hud.hitmarker().clear();
    hit_desc h;
    h.initiator = npc_ref;
    h.type = 5;
    hud.on_player_hit(h, true, uint32_t(-1), own, vec3f{7, 1, 3}, false, false);
    // The two given positions are 14 apart and as bare ones would make two markers, so a count of
    // 1 shows that the marker belongs to the initiator.
    hud.on_player_hit(h, true, uint32_t(-1), own, vec3f{-7, 1, 3}, false, false);
    EXPECT_EQ(hud.hitmarker().count(), 1u);
}

// ---- hit screen particles and camera tracks ---------------------------------------------------

class fake_hit_world final : public hud_hit_world {
  public:
    uint32_t clock_ms() override { return now; }
    // The effects under test also hold sets for types 99 and 255, which draw no blood here, so
    // having a set is not enough to start particles.
    bool draws_blood(uint32_t t) override { return t == 5 || t == 120; }
    // An initiator of whatever sort counts as a monster, so a row gets the monster's particle just
    // by having one.
    bool is_monster(const weak_ref& i) override { return !i.empty(); }
    // Passes x and y through unchanged, so the start point a test reads shows the slot's own
    // offsets.
    vec3f screen_point(float x, float y) override { return vec3f{x, y, 0.1f}; }
    void start_particles(const str_shared& name, uint8_t type, const vec3f& at) override {
        particles.push_back(std::string(name.c_str()));
        types.push_back(type);
        points.push_back(at);
    }
    void precache_track(const str_shared& name) override { precached.push_back(std::string(name.c_str())); }
    // A started track plays until stop_tracks is called, as nothing here ends it by time. A query
    // under another tag is answered with false.
    bool track_playing(const str_shared& tag) override { return playing && tag == str_shared("hit_mark"); }
    void stop_tracks(const str_shared&) override {
        ++stops;
        playing = false;
    }
    bool start_track(const str_shared& name, const str_shared&, float weight, const weak_ref&) override {
        tracks.push_back(std::string(name.c_str()));
        weights.push_back(weight);
        playing = true;
        return true;
    }
    uint32_t now = 1000;
    bool playing = false;
    int stops = 0;
    std::vector<std::string> particles, precached, tracks;
    std::vector<uint8_t> types;
    std::vector<vec3f> points;
    std::vector<float> weights;
};

hud_hit_effects effects_with_blood() {
    hud_hit_effects e;
    // The sets are indexed by hit type, so the list grows until the index exists, and the types in
    // between keep default sets.
    for (uint32_t t : {5u, 99u, 120u, 255u}) {
        while (e.screen_sets.size() <= t)
            e.screen_sets.push_back(hit_screen_particle_set());
        hit_screen_particle_set& s = e.screen_sets[t];
        s.defined = 1, s.type_id = 7, s.slot_count = 2;
        s.slots[0].particle = str_shared("hud\\dirt");
        s.slots[1].particle = str_shared("hud\\blood");
        s.slots[1].particle_m = str_shared("hud\\blood_m");
        s.slots[1].particle_gm = str_shared("hud\\blood_gm");
        s.slots[1].x = int8_t(uint8_t(200)); // -56 as the file keeps it
    }
    return e;
}

TEST(hud_hit_effects, screenParticlesByTypeForceSlotAndInitiator) {
    hud_hit_effects e = effects_with_blood();
    ref_ptr<source_object> monster(new source_object);
    weak_ref m;
    m.set_object(monster.get());
    struct row {
        uint8_t type;
        bool force;
        int32_t slot;
        bool monster, variant;
        const char* expected; // null: none
    };
    const row rows[] = {
        {120, false, -1, false, false, "hud\\blood"}, {99, false, -1, false, false, nullptr},
        {255, false, -1, false, false, nullptr},      {5, false, -1, false, false, nullptr},
        {5, true, -1, false, false, "hud\\blood"},    {5, true, 0, false, false, "hud\\dirt"},
        {5, true, 1, true, false, "hud\\blood_m"},    {5, true, 1, true, true, "hud\\blood_gm"},
        {5, true, 2, false, false, nullptr},          {5, true, 1000, false, false, nullptr}};
    for (const row& r : rows) {
        fake_hit_world w;
        hit_desc h;
        h.type = r.type;
        if (r.monster) h.initiator = m;
        // Slot -1 leaves the choice to the effect, which takes the blood slot in these rows. Type
        // 5 needs force where 120 does not, a monster switches the name to particle_m and the
        // variant flag then to particle_gm. With slot_count 2, slots 2 and 1000 start nothing.
        e.play_screen_particles(h, r.force, r.slot, r.variant, w);
        if (!r.expected) {
            EXPECT_TRUE(w.particles.empty()) << int(r.type) << " slot " << r.slot;
            continue;
        }
        ASSERT_EQ(w.particles.size(), 1u) << int(r.type);
        EXPECT_EQ(w.particles[0], r.expected);
        EXPECT_EQ(w.types[0], 7);
        if (r.slot != 0) {
            // The offset is signed: read as unsigned, the stored byte would give 200. Slot 0 was
            // given no offset, so its row is left out.
            EXPECT_FLOAT_EQ(w.points[0].x, -56.0f);
        }
    }
}

TEST(hud_hit_effects, cameraTracksByPowerCoolDownAndRestart) {
    hud_hit_effects e;
    hit_camera_track_set s;
    s.defined = 1, s.depend_from_hit = 1, s.cooldown = 500;
    s.min_hit = 0, s.max_hit = 10;
    s.slot_count = 3;
    // A slot holds a name, its number of variants and the highest power it serves. The thresholds
    // rise, and the first that is high enough wins: 0.1 fits under 0.3 and takes the first slot,
    // 0.5 goes past it and takes the second.
    s.slots[0] = {str_shared("hit_shake_light"), 2, 0.3f};
    s.slots[1] = {str_shared("hit_shake"), 2, 0.6f};
    s.slots[2] = {str_shared("hit_never"), 0, 0.9f};
    while (e.track_sets.size() <= 5)
        e.track_sets.push_back(hit_camera_track_set());
    // The set is copied in, so the later changes are made to e.track_sets[5]; changing s would
    // have no effect any more.
    e.track_sets[5] = s;
    fake_hit_world w;
    hit_desc h;
    h.type = 5;
    h.power = 0.1f; // below the first threshold: the first slot
    e.play_camera_track(h, 0, weak_ref(), w);
    ASSERT_EQ(w.tracks.size(), 1u);
    // The started name is the slot's name with an underscore and a variant behind it, so only its
    // beginning is compared.
    EXPECT_EQ(w.tracks[0].rfind("hit_shake_light_", 0), 0u);
    EXPECT_FLOAT_EQ(w.weights[0], 1.0f);
    // Inside the cool-down nothing starts; after it, a playing track holds the next back.
    w.now = 1400;
    e.play_camera_track(h, 0, weak_ref(), w);
    w.now = 1600;
    // 600 ms after the start the cool-down of 500 is over, but the fake's track is still playing
    // and the set does not restart yet.
    e.play_camera_track(h, 0, weak_ref(), w);
    EXPECT_EQ(w.tracks.size(), 1u);
    // Restarting sets stop the playing one and start anew; a slot of no variants never plays,
    // and a power above the last threshold picks none.
    e.track_sets[5].force_restart = 1;
    h.power = 0.5f;
    e.play_camera_track(h, 0, weak_ref(), w);
    ASSERT_EQ(w.tracks.size(), 2u);
    EXPECT_EQ(w.stops, 1);
    EXPECT_EQ(w.tracks[1].rfind("hit_shake_", 0), 0u);
    w.now = 5000;
    // Power 0.8 falls to the third slot, which has no variants, and 0.95 goes past that slot's 0.9
    // and finds none. The clock moves far beyond the cool-down each time, so the cool-down cannot
    // be what holds these tracks back.
    h.power = 0.8f;
    e.play_camera_track(h, 0, weak_ref(), w);
    h.power = 0.95f;
    w.now = 9000;
    e.play_camera_track(h, 0, weak_ref(), w);
    EXPECT_EQ(w.tracks.size(), 2u);
    // By direction: the caller's slot, the weight mapped over the power range.
    e.track_sets[5].depend_from_direction = 1, e.track_sets[5].depend_from_hit = 0;
    e.track_sets[5].min_factor = 0.2f, e.track_sets[5].max_factor = 1.0f;
    h.power = 5.0f;
    w.now = 20000;
    e.play_camera_track(h, 1, weak_ref(), w);
    ASSERT_EQ(w.tracks.size(), 3u);
    // Power 5 is half of the range 0 to 10, so the weight is 0.2 + 0.5 * (1.0 - 0.2) = 0.6. It is
    // also above all the thresholds, so the slot can only have come from the argument 1.
    EXPECT_NEAR(w.weights[2], 0.6f, 1e-5f);
}

} // namespace

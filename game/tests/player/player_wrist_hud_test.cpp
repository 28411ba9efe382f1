// The player's first-person wrist timers and suit: the dial's four hands on their own channels, the
// faces' saved counts, the locator found once per arms skeleton, and a suit asked for twice in a
// frame put on once.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "animation/skeleton/simple_skeleton.h"
#include "animation/skeleton/skeleton.h"
#include "core/archive/archive_io.h"
#include "core/archive/archive_stream.h"
#include "core/crc/crc32.h"
#include "engine/shell/cengine.h"
#include "game/items/item_classes.h"
#include "game/level/igame_level.h"
#include "game/object/class_ids.h"
#include "game/object/game_alloc.h"
#include "game/object/object_factory.h"
#include "game/player/player_classes.h"
#include "game/session/cgame.h"
#include "game/session/net/net_session.h"
#include "game/tests/game_test_support.h"
#include "game/tests/level/recording_hud.h"
#include "testing/archive_bytes.h"
#include "urender/models/render_model.h"

namespace {

// A render model that owns its skeleton instance. get_skeleton gives null until s is filled, which
// dial_model does right after making it.
struct wrist_model : render_model {
    std::unique_ptr<skeleton_instance> s;
    skeleton_instance* get_skeleton() const override { return s.get(); }
};

// A dial with a root, a glow bone and a locator; the hands named are given a parameter and a
// looped motion each.
ref_ptr<wrist_model> dial_model(const std::vector<const char*>& hands) {
    ref_ptr<skeleton> skel(new skeleton);
    skel->add_bone("root", bone_none, matrix::identity());
    // The 0 here and on the locator is the index of the root, the first bone added, so the root
    // has to go in before them.
    skel->add_bone("light_bone", 0, matrix::identity());
    skel->add_locator(str_shared("locator_timer"), 0, matrix::identity());
    for (const char* h : hands) {
        // EXPECT and not ASSERT: gtest's fatal checks return without a value, so they cannot be
        // used in a function that returns one. A failure here is reported and the model is still
        // built.
        EXPECT_TRUE(skel->add_param(str_shared(h), 0.0f, 12.0f, 12.0f));
        skeleton::motion_keys k;
        // The motion carries the same name as the hand's parameter, so one hand name reaches both.
        k.name = h;
        k.frames = 30;
        k.flags = uint32_t(motion_flag_looped);
        // 0xFFFF is the index that stands for no motion.
        EXPECT_NE(skel->add_motion(k), 0xFFFF);
    }
    ref_ptr<wrist_model> m(new wrist_model);
    m->s = std::make_unique<skeleton_instance>(skel.get());
    return m;
}

// Counts the motions still held on a channel. A released motion can stay in the playing list for a
// while, so it is left out; otherwise a channel just stopped would still seem busy.
uint32_t motions_on(simple_skeleton& s, int32_t channel) {
    uint32_t n = 0;
    // The condition groups as (channel matches && not released) ? 1 : 0. The channel is compared
    // signed, since the visual keeps its channels signed with -1 for none.
    for (uint32_t i = 0; i < s.playing_count(); ++i)
        n += int32_t(s.playing_at(i)->channel) == channel && s.playing_at(i)->state != pm_released ? 1u : 0u;
    return n;
}

// Puts a game of its own with a quiet hud behind g_game for the length of one test, so visuals
// made in the test find both through the global.
struct wrist_hud : ::testing::Test {
    test_support::quiet_hud hud;
    cgame game;
    cgame* saved_game = nullptr;
    player_hud_params record;
    void SetUp() override {
        saved_game = g_game;
        g_game = &game;
        game.hud = &hud;
        // A fixed frame clock, so nothing in these tests depends on how long they really take.
        g_engine.timer.game_ms = 1000;
    }
    void TearDown() override {
        game.hud = nullptr;
        g_game = saved_game;
    }
};

// The hands the model has get a parameter and a channel each, no two alike; a hand it lacks is
// skipped; the clock and the count reach the parameters; the visual's end stops the channels.
TEST_F(wrist_hud, theDialsHandsTurnOnChannelsOfTheirOwnAndStopWithTheVisual) {
    // has[h] follows the visual's own hand order: seconds, minutes, hours, timer. With the hour
    // hand missing it is has[2] that is false, and the timer stays at index 3 and does not move
    // down.
    struct dial_case {
        const char* what;
        std::vector<const char*> hands;
        bool has[4];
    } cases[] = {
        {"all four hands", {"sec", "min", "hour", "timer"}, {true, true, true, true}},
        {"no hour hand", {"sec", "min", "timer"}, {true, true, false, true}},
        {"no hands", {}, {false, false, false, false}},
    };
    for (const dial_case& c : cases) {
        // Each case gets a new model, so no motion left from the case before can be counted on its
        // channels.
        ref_ptr<wrist_model> model = dial_model(c.hands);
        player_timer_ulmar_hud v(&record);
        v.model = ref_ptr<render_model>(model.get());
        ASSERT_TRUE(v.create_visual()) << c.what;
        // Taken while the visual exists, because the channels are counted on this same player
        // again after destroy_visual.
        simple_skeleton* player = v.instance->simple();
        ASSERT_NE(player, nullptr);
        std::vector<int32_t> seen;
        for (uint32_t h = 0; h < 4; ++h) {
            // A missing hand shows in two ways that must agree: parameter index 0xFFFF and channel
            // -1.
            EXPECT_EQ(v.parameter_index[h] != 0xFFFF, c.has[h]) << c.what << " hand " << h;
            EXPECT_EQ(v.channel[h] >= 0, c.has[h]) << c.what << " hand " << h;
            if (v.channel[h] < 0) continue;
            EXPECT_EQ(motions_on(*player, v.channel[h]), 1u) << c.what << " hand " << h;
            // seen holds the channels of the earlier hands, so comparing each new one with it
            // covers every pair of hands once.
            for (int32_t other : seen)
                EXPECT_NE(other, v.channel[h]) << c.what;
            seen.push_back(v.channel[h]);
        }
        // A face that has shown nothing counts up from zero: 90 s read as 1.5 minutes once settled.
        v.update(90, 0, 1000, false, 1);
        v.update(90, 0, 1000, false, 1);
        EXPECT_EQ(v.dial.face.shown_value, 90u) << c.what;
        // Hand 3 is in minutes: 90 / 60 = 1.5. It is checked for the dial with no hands too, so
        // the values must be worked out whether or not the model has a parameter to receive them.
        EXPECT_FLOAT_EQ(v.hands[3], 1.5f) << c.what;
        for (uint32_t h = 0; h < 4; ++h)
            if (c.has[h]) {
                // The values are indexed by the model's parameter, not by the hand number. The has
                // check above keeps 0xFFFF, the index of a missing hand, from being used here.
                EXPECT_FLOAT_EQ(v.anim_values[v.parameter_index[h]].as_fp32(), v.hands[h])
                    << c.what << " " << h;
            }
        // A copy, because destroy_visual sets v.channel back to -1 and the numbers are still
        // needed to see that those channels went quiet.
        const std::vector<int32_t> channels(std::begin(v.channel), std::end(v.channel));
        v.destroy_visual();
        for (int32_t ch : channels) {
            if (ch < 0) continue;
            // Zero means nothing unreleased is left on the channel; motions_on does not count one
            // that is released but still in the list.
            EXPECT_EQ(motions_on(*player, ch), 0u) << c.what << " channel " << ch;
        }
        for (int32_t ch : v.channel)
            EXPECT_EQ(ch, -1) << c.what;
    }
}

// Both faces keep their count through the visual's saved state, and a reader takes it back.
TEST_F(wrist_hud, theFacesCountsGoWithTheVisualsSavedState) {
    // One model serves both visuals in turn; each is destroyed at the end of its pass, before the
    // next is created on the same skeleton.
    ref_ptr<wrist_model> model = dial_model({"sec", "min", "hour", "timer"});
    player_timer_ulmar_hud dial(&record);
    player_timer_hud display(&record);
    // The two visuals are of different types, so both are cast to their common base to share one
    // list.
    for (timer_hud_visual* v :
         {static_cast<timer_hud_visual*>(&dial), static_cast<timer_hud_visual*>(&display)}) {
        v->model = ref_ptr<render_model>(model.get());
        ASSERT_TRUE(v->create_visual());
        // Two different numbers, so a reader that swapped the start and the shown value would
        // fail.
        v->face_values().start_value = 40;
        v->face_values().shown_value = 55;
        // io_state both writes and reads, depending on the stream it is given; the same call
        // further down reads these bytes back.
        const auto bytes = test_support::archive_bytes(0, [&](archive_stream& w) { v->io_state(w); });
        // Both counts are cleared first, so 40 and 55 can come back from nowhere but the stream.
        v->face_values().start_value = v->face_values().shown_value = timer_value_none;
        ref_ptr<archive_stream> r = test_support::archive_reader(bytes);
        ASSERT_TRUE(r);
        ASSERT_TRUE(v->io_state(*r));
        EXPECT_EQ(v->face_values().start_value, 40u);
        EXPECT_EQ(v->face_values().shown_value, 55u);
        v->destroy_visual();
    }
}

// A timer whose visual cannot be made again at a load reads its visual's saved state past whole,
// the face's two values with it: what the save holds after it is read in its place.
TEST_F(wrist_hud, aTimerWithoutItsVisualReadsTheVisualsSavedStatePast) {
    ref_ptr<wrist_model> model = dial_model({"sec"});
    player_timer_hud display(&record);
    display.model = ref_ptr<render_model>(model.get());
    ASSERT_TRUE(display.create_visual());
    display.face_values().start_value = 40;
    display.face_values().shown_value = 55;
    // A marker is written straight after the visual's state. If the skip took one field too few or
    // too many, the marker would be read from the wrong place and not match.
    const auto bytes = test_support::archive_bytes(0, [&](archive_stream& w) {
        display.io_state(w);
        uint32_t after = 0x5A5A1234u;
        io(w, "after", after);
    });
    display.destroy_visual();
    // This part never has a visual made for it, so skip_visual_state has to know the layout that
    // display.io_state wrote without a visual to ask.
    player_timer_digital part(nullptr);
    ref_ptr<archive_stream> r = test_support::archive_reader(bytes);
    ASSERT_TRUE(r);
    part.skip_visual_state(*r);
    uint32_t after = 0;
    io(*r, "after", after);
    // Catches a skip that ran past the end of the data, apart from the marker's own value.
    EXPECT_FALSE(r->failed());
    EXPECT_EQ(after, 0x5A5A1234u);
}

// The locator is found once for the arms' skeleton and again only for another skeleton or name.
TEST_F(wrist_hud, theTimersLocatorIsFoundOncePerArmsSkeleton) {
    // An empty hand list still gives the bones and locator_timer, which is all this test needs.
    // Both skeletons are built in the same order, so the locator has the same id in each.
    ref_ptr<wrist_model> arms = dial_model({});
    ref_ptr<wrist_model> other = dial_model({});
    player_timer_hud v(&record);
    const skeleton* a = arms->s->get_skeleton();
    // With no name set the answer is 0xFFFF, though this skeleton does have the locator.
    EXPECT_EQ(v.attach_locator_id(a), 0xFFFF) << "no name yet";
    v.set_attach_locator(str_shared("locator_timer"));
    const uint16_t id = v.attach_locator_id(a);
    EXPECT_EQ(id, a->find_locator(str_shared("locator_timer")));
    EXPECT_NE(id, 0xFFFF);
    // locator_skeleton is the key of the remembered id: it names the skeleton the id was found in.
    EXPECT_EQ(v.locator_skeleton, a);
    EXPECT_EQ(v.attach_locator_id(other->s->get_skeleton()), id) << "the same layout elsewhere";
    // The id alone cannot show that a second search was made, as it is equal in both skeletons;
    // the key moving to the other one does.
    EXPECT_EQ(v.locator_skeleton, other->s->get_skeleton());
    // The skeleton stays the same as in the last call, so setting a name must also drop the
    // remembered id. Otherwise the old locator would be returned for a name the skeleton lacks.
    v.set_attach_locator(str_shared("missing"));
    EXPECT_EQ(v.attach_locator_id(other->s->get_skeleton()), 0xFFFF);
    EXPECT_EQ(v.attach_locator_id(nullptr), 0xFFFF);
}

// A text at a world point lands where the camera shows it; three monitors show the view on the
// middle third; behind the eye or without a screen there is nowhere to draw.
TEST(wrist_digits, aTextLandsWhereTheCameraShowsItsPoint) {
    // x, y and size are in pixels with y growing downwards. An aspect of -1 means width / height.
    // For 400 by 200 that is 2, so the point {2, 1, 1} gives x = 200 + 200 * 2 / 2 = 400 and y =
    // 100 - 100 * 1 = 0. Across 1600 by 300 the view is the middle 533.33 pixels, so its right
    // edge is 800 + 266.67 = 1066.67.
    struct project_case {
        const char* what;
        vec3f at;
        float width, height, aspect, fov_factor;
        bool lands;
        float x, y, size;
    } cases[] = {
        // 90 degrees up and down: the tangent of the half angle is 1.
        {"straight ahead", {0, 0, 1}, 400, 200, -1, 1, true, 200, 100, 5},
        {"right edge, up", {2, 1, 1}, 400, 200, -1, 1, true, 400, 0, 5},
        {"twice as far", {0, 0, 2}, 400, 200, -1, 1, true, 200, 100, 2.5f},
        {"the camera's own aspect", {1, 0, 1}, 400, 200, 1, 1, true, 400, 100, 5},
        {"a zoomed field", {0, 0.414214f, 1}, 400, 200, -1, 0.5f, true, 200, 0, 12.07f},
        {"three monitors, centre", {0, 0, 1}, 1600, 300, -1, 1, true, 800, 150, 7.5f},
        {"three monitors, right edge",
         {533.33f / 300.0f, 0, 1},
         1600,
         300,
         5.33f,
         1,
         true,
         1066.67f,
         150,
         7.5f},
        {"behind the eye", {0, 0, -1}, 400, 200, -1, 1, false, 0, 0, 0},
        {"before the near plane", {0, 0, 0.05f}, 400, 200, -1, 1, false, 0, 0, 0},
        {"no screen", {0, 0, 1}, 0, 0, -1, 1, false, 0, 0, 0},
    };
    for (const project_case& c : cases) {
        timer_camera cam;
        // The fov factor scales the whole angle before the tangent is taken: 90 * 0.5 = 45
        // degrees, whose half angle has the tangent 0.414214. That is why the zoomed case reaches
        // the top edge at that height.
        cam.vertical_fov = 90.0f;
        cam.aspect = c.aspect;
        cam.width = c.width;
        cam.height = c.height;
        timer_text_place t;
        // 0.05 is the text's height in the world. At distance 1 on a 200 pixel screen it becomes
        // 0.05 * 100 / 1 = 5 pixels, at distance 2 it is 2.5, and zoomed it is 5 / 0.414214 =
        // 12.07.
        ASSERT_EQ(timer_project(c.at, 0.05f, cam, c.fov_factor, t), c.lands) << c.what;
        // When nothing lands, the place is not looked at; the returned false is the whole answer.
        if (!c.lands) continue;
        EXPECT_NEAR(t.x, c.x, 0.05f) << c.what;
        EXPECT_NEAR(t.y, c.y, 0.05f) << c.what;
        EXPECT_NEAR(t.size, c.size, 0.05f) << c.what;
    }
}

// The face places its four digits at their locators and the colon while it shows; below a minute of
// settled filter the digits blink off and only the colon is left to place.
TEST(wrist_digits, theFacePlacesItsDigitsAtItsLocators) {
    ref_ptr<skeleton> skel(new skeleton);
    skel->add_bone("root", bone_none, matrix::identity());
    const char* const names[5] = {"locator0", "locator1", "locator2", "locator3", "locator_text"};
    for (int i = 0; i < 5; ++i) {
        matrix at = matrix::identity();
        // The digits stand at x = -0.3, -0.1, 0.1 and 0.3, and the fifth locator, for the colon,
        // at 0 between the middle two.
        at.m[3][0] = i == 4 ? 0.0f : -0.3f + 0.2f * float(i);
        // One unit ahead, since a locator at the eye itself would be behind the near plane and
        // have no place on the screen.
        at.m[3][2] = 1.0f;
        ASSERT_TRUE(skel->add_locator(str_shared(names[i]), 0, at));
    }
    skeleton_instance k(skel.get());
    k.update();
    // Supplies what the display asks of its owner: a transform, a fov factor and a skeleton. The
    // identity transform and the factor 1 leave the locators' own positions to decide where the
    // texts land.
    struct test_face final : timer_display {
        skeleton_instance* k = nullptr;
        matrix at = matrix::identity();
        const matrix& owner_transform() const override { return at; }
        float fov_factor() const override { return 1.0f; }
        skeleton_instance* face_skeleton() const override { return k; }
    } f;
    f.k = &k;
    timer_display_params p;
    p.font_size = 0.05f;
    p.locator_text = str_shared("locator_text");
    for (int i = 0; i < 4; ++i)
        p.locators[i] = str_shared(names[i]);
    // The two colours differ so that the cases can tell which one was taken: color_vs for mode 2,
    // color for mode 1.
    p.color_vs = 0xFFFF0000u;
    p.color = 0xFF00FF00u;
    f.set_params(&p);
    timer_camera cam;
    cam.vertical_fov = 90.0f;
    cam.width = 400;
    cam.height = 200;
    // Four digits and a colon make 5 texts. In mode 2 blink takes away the colon alone, 5 or 4. In
    // mode 1, with start equal to shown and under 60, blink governs the digits as well, so the
    // count is 5 or 0. With start 10 and shown 40 the digits stay, which gives 4.
    struct place_case {
        const char* what;
        uint8_t mode, blink;
        uint32_t start, shown;
        uint32_t texts, colour;
    } cases[] = {
        {"a countdown, colon lit", 2, 1, 125, 125, 5, 0xFFFF0000u},
        {"a countdown, colon out", 2, 0, 125, 125, 4, 0xFFFF0000u},
        {"settled filter under a minute, blinking off", 1, 0, 40, 40, 0, 0xFF00FF00u},
        {"settled filter under a minute, colon lit", 1, 1, 40, 40, 5, 0xFF00FF00u},
        {"filter still counting", 1, 0, 10, 40, 4, 0xFF00FF00u},
    };
    for (const place_case& c : cases) {
        f.mode = c.mode;
        f.blink = c.blink;
        f.face.start_value = c.start;
        f.face.shown_value = c.shown;
        // Seconds first, then minutes: 125 gives 5 and 2 and reads 0205, 40 gives 40 and 0 and
        // reads 0040.
        f.set_digits(c.shown % 60, c.shown / 60);
        EXPECT_EQ(f.place_texts(cam), c.texts) << c.what;
        timer_text_place t[5];
        uint32_t argb = 0;
        // The reader must report the same count that place_texts returned, even when it is 0.
        ASSERT_EQ(f.read_placed(t, argb), c.texts) << c.what;
        EXPECT_EQ(argb, c.colour) << c.what;
        // With no texts placed, the array holds nothing to compare.
        if (c.texts < 4) continue;
        std::string digits;
        // The half width is 200 pixels and the aspect 2, so the digits land at x = 170, 190, 210
        // and 230, left to right in the order they are read.
        for (int i = 0; i < 4; ++i) {
            digits += t[i].text;
            EXPECT_NEAR(t[i].x, 200.0f + 200.0f * (-0.3f + 0.2f * float(i)) / 2.0f, 0.05f) << c.what << i;
        }
        EXPECT_EQ(digits, c.shown == 125 ? "0205" : "0040") << c.what;
        // The colon is stored after the digits, so its going out does not shift their indices.
        if (c.texts == 5) {
            EXPECT_EQ(t[4].text, ":") << c.what;
        }
    }
}

// Gives each test its own level and game behind the globals, with a table of two suits, on top of
// the object factory that create_entity needs. The globals and the survival mode are put back
// afterwards.
struct player_suit : game_test::factory_fixture {
    igame_level level;
    igame_level* saved_level = nullptr;
    cgame game;
    cgame* saved_game = nullptr;
    bool saved_mode = false;
    void SetUp() override {
        // The base goes up first and comes down last, so the factory is there for as long as this
        // fixture's own state is in place.
        factory_fixture::SetUp();
        saved_level = g_level;
        saved_game = g_game;
        saved_mode = g_net_session.survival_mode();
        g_level = &level;
        g_game = &game;
        // The numbers tell the suits apart. Suit 0 has luminocity 0.25, no locator and sounds
        // equal to their kind; suit 1 has 1.25, suit_loc and sounds from 10 up.
        for (uint32_t t = 0; t < 2; ++t) {
            suit_type s;
            s.luminocity = 0.25f + float(t);
            s.timer_locator = str_shared(t ? "suit_loc" : "");
            for (uint32_t k = 0; k < suit_type::sound_kind_count; ++k)
                s.sound_kinds[k] = 10 * t + k;
            level.tables.suit_type_table.push_back(static_cast<suit_type&&>(s));
        }
    }
    void TearDown() override {
        // The session is a global that the tests below switch, so a mode left on would reach later
        // tests.
        g_net_session.set_survival_mode(saved_mode);
        g_level = saved_level;
        g_game = saved_game;
        factory_fixture::TearDown();
    }
};

// The set saves the two timers' parts, each in a section of its name, and reads them back.
TEST_F(player_suit, theTimersStatesGoThroughTheirSections) {
    std::unique_ptr<uobject, game_test::entity_deleter> p(create_entity(make_clsid("PLAYER")));
    ASSERT_TRUE(p);
    cplayer& pl = *uobject_cast<cplayer>(p.get());
    // Different names for the two timers, so sections read into the wrong part would show.
    pl.hud_objects.timer.motion = str_shared("tick");
    pl.hud_objects.timer_ulmar.motion = str_shared("turn");
    const auto bytes = test_support::archive_bytes(0, [&](archive_stream& w) { pl.hud_objects.io_state(w); });
    // Emptied so that the names checked below must come from the stream.
    pl.hud_objects.timer.motion = pl.hud_objects.timer_ulmar.motion = str_shared();
    ref_ptr<archive_stream> r = test_support::archive_reader(bytes);
    ASSERT_TRUE(r);
    ASSERT_TRUE(pl.hud_objects.io_state(*r));
    EXPECT_STREQ(pl.hud_objects.timer.motion.c_str(), "tick");
    EXPECT_STREQ(pl.hud_objects.timer_ulmar.motion.c_str(), "turn");
}

// A suit's arms model replaces the record's by name; the same name, an empty one or no model
// changes nothing, and the visual is let go to be made again from the new model.
TEST_F(player_suit, theArmsTakeASuitsModelByItsName) {
    std::unique_ptr<uobject, game_test::entity_deleter> p(create_entity(make_clsid("PLAYER")));
    ASSERT_TRUE(p);
    cplayer& pl = *uobject_cast<cplayer>(p.get());
    player_arms& arms = pl.hud_objects.arms;
    ASSERT_NE(arms.params, nullptr);
    // The arms see their record as const. The cast lets the test give it a known model name to
    // compare the suits' names with.
    const_cast<player_hud_params*>(arms.params)->hud.visual.hud_visual_name = str_shared("arms_plain");
    ref_ptr<wrist_model> a = dial_model({}), b = dial_model({});
    const ref_ptr<render_model> ma(a.get()), mb(b.get());
    // The rows run in order on the same arms, each starting from what the last one left. The third
    // needs arms_suit already worn: it offers mb under that name and ma must stay. A null
    // shown_model means the model is not compared.
    struct suit_case {
        const char* what;
        const char* name;
        const render_model* model;
        const char* shown_name;
        const render_model* shown_model;
    } cases[] = {
        {"the record's own model", "arms_plain", ma.get(), "arms_plain", nullptr},
        {"a suit's model", "arms_suit", ma.get(), "arms_suit", ma.get()},
        {"the same name again", "arms_suit", mb.get(), "arms_suit", ma.get()},
        {"an empty name", "", mb.get(), "arms_suit", ma.get()},
        {"no model", "arms_other", nullptr, "arms_suit", ma.get()},
        {"another suit", "arms_other", mb.get(), "arms_other", mb.get()},
    };
    for (const suit_case& c : cases) {
        // An item put in as the visual, so that letting it go can be seen. held keeps a reference
        // of its own, so the item outlives its release by the arms.
        ref_ptr<chud_item> held;
        held.assign(game_new<chud_item>(16, nullptr));
        arms.visual = held;
        arms.visual_wanted = true;
        const str_shared before = arms.arms_model_name();
        arms.set_suit(str_shared(c.name), c.model == ma.get()   ? ma
                                          : c.model == mb.get() ? mb
                                                                : ref_ptr<render_model>());
        EXPECT_STREQ(arms.arms_model_name().c_str(), c.shown_name) << c.what;
        if (c.shown_model) {
            EXPECT_EQ(arms.arms_model(), c.shown_model) << c.what;
        }
        // A change of name is what counts as a change of arms: with it the visual must be gone and
        // visual_wanted down, and without it both must stay as set above.
        const bool changed = before != arms.arms_model_name();
        EXPECT_EQ(arms.visual.get() == nullptr, changed) << c.what;
        EXPECT_EQ(arms.visual_wanted, !changed) << c.what;
        arms.visual.reset();
    }
}

// "suit_visual" carries the arms' model by name: written from the suit's model they wear, read back it
// changes nothing; the record's own name takes a suit's model off, and nothing named keeps it.
TEST_F(player_suit, theArmsConfigurationNamesTheirModel) {
    std::unique_ptr<uobject, game_test::entity_deleter> p(create_entity(make_clsid("PLAYER")));
    ASSERT_TRUE(p);
    cplayer& pl = *uobject_cast<cplayer>(p.get());
    player_arms& arms = pl.hud_objects.arms;
    ASSERT_NE(arms.params, nullptr);
    const_cast<player_hud_params*>(arms.params)->hud.visual.hud_visual_name = str_shared("arms_plain");
    ref_ptr<wrist_model> a = dial_model({});
    const ref_ptr<render_model> ma(a.get());
    struct config_case {
        const char* what;
        const char* stored; // null: the name the arms write
        const char* shown;
        bool visual_kept;
    } cases[] = {
        {"its own name back", nullptr, "arms_suit", true},
        {"nothing named", "", "arms_suit", true},
        {"the record's model", "arms_plain", "arms_plain", false},
    };
    for (const config_case& c : cases) {
        // Every row must start in arms_suit. The name is tested as well because set_suit may
        // answer false when those arms are already on, as they are after the first two rows.
        ASSERT_TRUE(arms.set_suit(str_shared("arms_suit"), ma) ||
                    arms.arms_model_name() == str_shared("arms_suit"));
        const auto bytes = test_support::archive_bytes(
            archive_stream::flag_unsized | archive_stream::flag_keyed, [&](archive_stream& w) {
                // With no stored name the real writer makes the bytes. The other rows build the
                // same layout by hand: the sections arms, timer and timer_ulmar in that order, the
                // last two empty.
                if (!c.stored) {
                    pl.hud_objects.io_config(w);
                    return;
                }
                w.write_section(0, "arms");
                str_shared name(c.stored);
                io(w, "suit_visual", io_tagged(archive_string_kind::ref_model, name));
                w.write_section(0, "timer");
                w.write_section(0, "timer_ulmar");
            });
        ref_ptr<chud_item> held;
        held.assign(game_new<chud_item>(16, nullptr));
        arms.visual = held;
        // Set so that reading the configuration can be seen to clear it; it must come out empty
        // even in the rows where the visual is kept.
        arms.motion = str_shared("idle");
        ref_ptr<archive_stream> r = test_support::archive_reader(bytes);
        ASSERT_TRUE(r) << c.what;
        EXPECT_TRUE(pl.hud_objects.io_config(*r)) << c.what;
        // Keys are written with the values, so this also shows that the layout built by hand is
        // the one the reader expects.
        EXPECT_EQ(r->key_mismatches(), 0u) << c.what;
        EXPECT_STREQ(arms.arms_model_name().c_str(), c.shown) << c.what;
        EXPECT_EQ(arms.visual.get() != nullptr, c.visual_kept) << c.what;
        EXPECT_TRUE(arms.motion.empty()) << c.what;
        arms.visual.reset();
    }
}

// New arms let the carried items' first-person models go, to be made again on them; the same arms
// keep them.
TEST_F(player_suit, newArmsLetTheCarriedItemsModelsGo) {
    std::unique_ptr<uobject, game_test::entity_deleter> p(create_entity(make_clsid("PLAYER")));
    std::unique_ptr<uobject, game_test::entity_deleter> item(create_entity(make_clsid("WEAPON_ITEM")));
    ASSERT_TRUE(p && item);
    cplayer& pl = *uobject_cast<cplayer>(p.get());
    item_anim* anim = uobject_cast<inventory_item>(item.get())->item_anim_part();
    ASSERT_NE(anim, nullptr);
    // Being in the player's children is what makes the item a carried one here; it is not put
    // through any pick-up.
    weak_ref carried;
    carried.set_object(item.get());
    pl.children.push_back(carried);
    ref_ptr<wrist_model> m = dial_model({});
    // Suit 1 gets arms with a name and a model, while suit 0 keeps an empty name and so leaves the
    // arms as they are.
    level.tables.suit_type_table[1].hud_model = str_shared("arms_heavy");
    level.tables.suit_type_table[1].hud_ref = ref_ptr<render_model>(m.get());
    struct arms_case {
        const char* what;
        uint32_t suit;
        bool released;
    } cases[] = {
        {"a suit with new arms", 1, true},
        {"the same suit again", 1, false},
        {"a suit naming no arms", 0, false},
    };
    for (const arms_case& c : cases) {
        ref_ptr<chud_item> held;
        held.assign(game_new<chud_item>(16, nullptr));
        anim->visual = held;
        anim->visual_wanted = true;
        // set_suit only asks for the change. It takes place when the game's update callbacks run,
        // so the item's visual is checked after that.
        pl.set_suit(c.suit);
        game.update_callbacks().run();
        EXPECT_EQ(anim->visual.get() == nullptr, c.released) << c.what;
        // Unlike the arms' own flag, this one must stay up after a release: the item still wants
        // its model, now on the new arms.
        EXPECT_TRUE(anim->visual_wanted) << c.what;
        anim->visual.reset();
    }
    // The item is declared after the player and so destroyed before it; the list is emptied first
    // so the player no longer refers to it.
    pl.children.clear();
}

// The level player's timer of the mode: the digital one outside survival games, the analogue one in
// them; another player's, or none, is not.
TEST_F(player_suit, theTimerOfTheModeIsTheLevelPlayersWornOne) {
    // Two players, so that a timer which is worn, but not by the level's player, can be told from
    // the right one.
    std::unique_ptr<uobject, game_test::entity_deleter> p(create_entity(make_clsid("PLAYER")));
    std::unique_ptr<uobject, game_test::entity_deleter> q(create_entity(make_clsid("PLAYER")));
    std::unique_ptr<uobject, game_test::entity_deleter> digital(create_entity(make_clsid("PLAYER_TIMER")));
    std::unique_ptr<uobject, game_test::entity_deleter> dial(create_entity(make_clsid("PLAYER_TIMER_ULMAR")));
    std::unique_ptr<uobject, game_test::entity_deleter> other(create_entity(make_clsid("PLAYER_TIMER")));
    ASSERT_TRUE(p && q && digital && dial && other);
    cplayer& pl = *uobject_cast<cplayer>(p.get());
    // Each kind of timer has its own link slot. Both are filled at once, so the mode alone decides
    // which one is the answer.
    pl.attached[player_timer_link].set(digital.get());
    pl.attached[player_timer_ulmar_link].set(dial.get());
    uobject_cast<cplayer>(q.get())->attached[player_timer_link].set(other.get());
    level.set_player(p.get());
    struct mode_case {
        const char* what;
        bool survival;
        const uobject* entity;
        bool answer;
    } cases[] = {
        {"plain, the digital timer", false, digital.get(), true},
        {"plain, the dial", false, dial.get(), false},
        {"survival, the digital timer", true, digital.get(), false},
        {"survival, the dial", true, dial.get(), true},
        {"another player's timer", false, other.get(), false},
        {"none", false, nullptr, false},
    };
    for (const mode_case& c : cases) {
        g_net_session.set_survival_mode(c.survival);
        EXPECT_EQ(cplayer::is_players_timer_of_mode(c.entity), c.answer) << c.what;
    }
    // The level belongs to the fixture and outlives the entities of this body, so it must not keep
    // the player.
    level.set_player(nullptr);
}

// Two asks before an update put the last suit on once; survival games take the survival sounds; the
// suit's locator moves the timers, a type past the table changes nothing.
TEST_F(player_suit, aSuitAskedForTwiceIsPutOnOnceWithTheLastType) {
    std::unique_ptr<uobject, game_test::entity_deleter> p(create_entity(make_clsid("PLAYER")));
    ASSERT_TRUE(p);
    cplayer& pl = *uobject_cast<cplayer>(p.get());
    // Sounds come in pairs, plain then survival. For suit 1 in a plain game, sound_types[0] is
    // kind 0, or 10, and sound_types[6] is kind 12, or 22. For suit 0 in survival they are kinds 1
    // and 13. The last row keeps the values of the row before: had its first ask, suit 0 in a
    // plain game, been put on, they would be 0 and 12.
    struct suit_case {
        const char* what;
        bool survival;
        uint32_t first, last;
        float luminosity;
        uint32_t walk, loud_landing;
        const char* locator;
    } cases[] = {
        {"plain", false, 0, 1, 1.25f, 10, 22, "suit_loc"},
        {"survival", true, 1, 0, 0.25f, 1, 13, "locator_timer"},
        {"past the table", false, 0, 7, 0.25f, 1, 13, "locator_timer"},
    };
    pl.hud_objects.timer.enabled = 1;
    // The record's own locator is what the timer goes back to when the suit names none, as suit 0
    // does.
    const_cast<player_hud_params*>(pl.hud_objects.timer.params)->attach_hud_loc = str_shared("locator_timer");
    for (const suit_case& c : cases) {
        g_net_session.set_survival_mode(c.survival);
        pl.set_suit(c.first);
        pl.set_suit(c.last);
        // The second ask must find the first still waiting and not queue another.
        EXPECT_EQ(game.update_callbacks().size(), 1u) << c.what;
        // The type is stored at once, before the callback runs, and even 7, which the table does
        // not have, is kept as asked.
        EXPECT_EQ(pl.suit_type, c.last) << c.what;
        game.update_callbacks().run();
        EXPECT_EQ(game.update_callbacks().size(), 0u) << c.what;
        EXPECT_FLOAT_EQ(pl.suit_luminocity, c.luminosity) << c.what;
        EXPECT_EQ(pl.sound_types[0], c.walk) << c.what;
        EXPECT_EQ(pl.sound_types[6], c.loud_landing) << c.what;
        EXPECT_STREQ(pl.hud_objects.timer.attach_locator().c_str(), c.locator) << c.what;
    }
}

} // namespace

// The wrist timer's faces: the count that runs up to a rising value in one second and follows a
// falling one at once, the digits and their blinking, the local clock, the dial's hands, the packed
// colours, and the timer's transform taken once a frame.
#include <gtest/gtest.h>

#include <string>

#include "core/archive/archive_stream.h"
#include "engine/shell/cengine.h"
#include "game/object/param_reader.h"
#include "game/player/timers/timer_faces.h"
#include "testing/archive_bytes.h"
#include "testing/log_recorder.h"

namespace {

// The translation lies in row 3, so at(2) differs from the identity only in m[3][0], the one value
// the transform test reads back.
matrix at(float x) {
    matrix m = matrix::identity();
    m[3][0] = x;
    return m;
}

// A display whose surroundings the test sets: the owner stands at the origin, the field of view
// factor is one and the clock reads whatever was last put into clock.
struct test_display final : timer_display {
    matrix m = matrix::identity();
    timer_clock_reading clock;
    const matrix& owner_transform() const override { return m; }
    float fov_factor() const override { return 1.0f; }
    timer_clock_reading local_clock() const override { return clock; }
    // Joins the four digits around a fixed colon, whether or not the colon is lit. Digits that
    // were not filled in yet are empty strings, so a face without a reading gives just ":".
    std::string shown() {
        std::string d[4];
        read_digits(d);
        return d[0] + d[1] + ":" + d[2] + d[3];
    }
};

// A dial that records what it is asked to show, so the tests can read hand positions and count
// clock readings without a model.
struct test_dial final : timer_dial {
    matrix m = matrix::identity();
    timer_clock_reading clock;
    // The hands start below zero, so one that was not set cannot pass for a hand at twelve.
    float hands[3] = {-1, -1, -1};
    float timer_minutes = -1.0f;
    uint32_t clock_reads = 0;
    void show_clock(float s, float mi, float h) override {
        ++clock_reads;
        // The clock values arrive as floats and are cut to whole numbers, the form in which
        // timer_dial_hands takes them.
        timer_dial_hands(uint32_t(s), uint32_t(mi), uint32_t(h), hands);
    }
    void show_timer(float minutes) override { timer_minutes = minutes; }
    const matrix& owner_transform() const override { return m; }
    float fov_factor() const override { return 1.0f; }
    timer_clock_reading local_clock() const override { return clock; }
};

struct timer_faces : ::testing::Test {
    // The engine's clock is global, so it is put back to 1000 ms before each test here. The times
    // handed to update go on from that moment, as in 1016 after a frame of 16 ms.
    void SetUp() override { g_engine.timer.game_ms = 1000; }
};

// One run of a face towards a target in frames of 100 ms. Mode 1 is the filter and mode 2 the
// countdown; mode 0, the clock, has a test of its own.
struct count_case {
    const char* what;
    uint32_t settled; // the value shown and settled before; none for a fresh face
    uint8_t mode;
    uint32_t target;
    uint32_t after_first_frame; // of 100 ms
    uint32_t frames_to_settle;  // frames until start and shown both equal the target
    uint32_t ticking_frames;    // frames in which the tick may sound
};

TEST_F(timer_faces, theShownValueRunsUpInOneSecondAndFallsAtOnce) {
    // Ten frames fill the second of counting, and the eleventh leaves both start and shown at the
    // target. From 100 to 400 the first frame shows 131, about a tenth of the way; from a fresh
    // face to 120 it shows 12. A fall, or a fresh countdown, is settled after one frame and does
    // not tick.
    const count_case cases[] = {
        {"a rising filter counts up", 100, 1, 400, 131, 11, 10},
        {"a falling filter is shown at once", 100, 1, 99, 99, 1, 0},
        {"a fresh face in filter mode counts up from zero", timer_value_none, 1, 120, 12, 11, 9},
        {"a fresh face in countdown mode shows the target at once", timer_value_none, 2, 65, 65, 1, 0},
    };
    for (const count_case& c : cases) {
        test_display d;
        d.face_create();
        if (c.settled != timer_value_none) d.set_time(c.settled);
        uint32_t now = 1000, frames = 0, ticking = 0;
        // Both values must reach the target, for start_value can lag behind what is shown. The
        // limit of 40 frames ends the loop for a face that does not settle, and the frame count
        // then fails the test.
        while (frames < 40 && !(d.face.start_value == c.target && d.face.shown_value == c.target)) {
            // The step is tried on a copy with the same inputs that update gets next, so asking
            // whether the frame ticks leaves the face itself for update to move.
            timer_face_values before = d.face;
            ticking += timer_count_step(before, c.target, 0, 100, c.mode == 2) ? 1 : 0;
            d.update(c.target, 0, 100, false, c.mode, now += 100);
            if (++frames == 1) {
                EXPECT_EQ(d.face.shown_value, c.after_first_frame) << c.what;
            }
        }
        EXPECT_EQ(frames, c.frames_to_settle) << c.what;
        EXPECT_EQ(ticking, c.ticking_frames) << c.what;
        const uint32_t v = c.target;
        // Minutes and seconds in two digits each: 400 gives 6 and 40, so "06:40", and 65 gives
        // "01:05".
        const std::string want = std::to_string(v / 60 / 10) + std::to_string(v / 60 % 10) + ":" +
                                 std::to_string(v % 60 / 10) + std::to_string(v % 60 % 10);
        EXPECT_EQ(d.shown(), want) << c.what;
    }
}

TEST_F(timer_faces, theAlternateFlagAloneRestartsNoCountButChangesTheColour) {
    test_display d;
    d.face_create();
    d.set_time(200);
    // The target equals the settled value, so the flag is the only thing that changes.
    d.update(200, 1, 16, false, 1, 1016);
    EXPECT_EQ(d.face.shown_value, 200u);
    EXPECT_EQ(d.face.alt_colour, 1);
    // The colours are passed as 1 to 4, so the result tells which place was picked: the second for
    // the flag in filter mode, the fourth in mode 2 and the third in mode 0.
    EXPECT_EQ(d.colour(1, 2, 3, 4), 2u);
    d.update(200, 0, 16, false, 2, 1032);
    EXPECT_EQ(d.colour(1, 2, 3, 4), 4u);
    d.update(200, 0, 16, false, 0, 1048);
    EXPECT_EQ(d.colour(1, 2, 3, 4), 3u);
}

TEST_F(timer_faces, underAMinuteOfFilterTheSettledDigitsBlinkWithTheColon) {
    // The two values on either side of the limit: 59 blinks, 60 does not.
    for (uint32_t left : {59u, 60u}) {
        test_display d;
        d.face_create();
        d.set_time(left);
        uint32_t shown_while_dark = 0, shown_while_lit = 0;
        // Sixty frames of 50 ms make three seconds, enough for the colon to be both lit and dark
        // several times.
        for (uint32_t now = 1000; now < 4000; now += 50) {
            // The colon is looked at after update, so digits and colon are compared in the same
            // state.
            d.update(left, 0, 50, false, 1, now);
            (d.blink ? shown_while_lit : shown_while_dark) += d.digits_shown() ? 1 : 0;
        }
        // Without this a face that showed no digits at all would pass the check for 59.
        EXPECT_GT(shown_while_lit, 0u) << left;
        if (left < 60) {
            EXPECT_EQ(shown_while_dark, 0u) << "59 s blink";
        } else {
            EXPECT_GT(shown_while_dark, 0u) << "60 s stay";
        }
    }
}

// The colon changes once more than 500 ms have passed since its last change. Here that happens at
// 1600, 2200, 2800 and 3400, and the clock is read at the second and fourth of these.
TEST_F(timer_faces, clockModeShowsTheLocalHoursAndMinutesAsTheColonGoesOut) {
    test_display d;
    d.face_create();
    d.clock = {13, 7, 42};
    d.update(0, 0, 300, false, 0, 1300); // not yet past 500 ms
    EXPECT_EQ(d.shown(), ":");
    d.update(0, 0, 300, false, 0, 1600); // the colon lights: no reading
    EXPECT_EQ(d.shown(), ":");
    d.update(0, 0, 600, false, 0, 2200); // the colon goes out: the clock is read
    EXPECT_EQ(d.shown(), "13:07");
    // The clock is changed before the colon lights at 2800, so a reading taken then would show as
    // "09:05" too early. The new time also checks the leading zeros.
    d.clock = {9, 5, 0};
    d.update(0, 0, 600, false, 0, 2800);
    EXPECT_EQ(d.shown(), "13:07") << "read once a second";
    d.update(0, 0, 600, false, 0, 3400);
    EXPECT_EQ(d.shown(), "09:05");
}

TEST_F(timer_faces, theDialReadsTheClockTwiceASecondAndCountsItsTimerHandFromZero) {
    test_dial d;
    d.clock = {13, 7, 42};
    d.face_create();
    uint32_t now = 1000;
    // Twelve frames reach 2200 ms, one more than the eleven a count from zero needs to settle.
    for (int i = 0; i < 12; ++i)
        d.update(90, 0, 100, false, now += 100);
    // At 1500 and 2100 exactly 500 ms have passed, which is not enough, so the readings fall one
    // frame later. The dial reads at both changes, where the digits read at one of the two.
    EXPECT_EQ(d.clock_reads, 2u) << "at 1600 and 2200";
    // Seconds and minutes are given in hours of the dial, 12 / 60 = 0.2 for each: 42 s stands at
    // 8.4 and 7 min at 1.4.
    EXPECT_FLOAT_EQ(d.hands[0], 42 * 0.2f);
    EXPECT_FLOAT_EQ(d.hands[1], 7 * 0.2f);
    // The hour wraps at twelve and moves on with the minutes: 13:07 stands at 1 + 7/60.
    EXPECT_FLOAT_EQ(d.hands[2], 1.0f + 7.0f / 60.0f);
    EXPECT_FLOAT_EQ(d.timer_minutes, 1.5f);
    EXPECT_EQ(d.face.start_value, 90u);
}

TEST(timer_colours, fourIntegersPackAsAlphaRedGreenBlueKeepingTheirLowBytes) {
    // The arguments come as red, green, blue, alpha, but alpha takes the top byte: 7, 255, 128, 1
    // become 07 FF 80 01.
    EXPECT_EQ(timer_pack_colour(255, 128, 1, 7), 0x07FF8001u);
    // 272 is 0x110 and keeps 0x10, and -1 keeps 0xFF, so neither spills into the byte beside it.
    EXPECT_EQ(timer_pack_colour(256 + 16, -1, 0, 255), 0xFF10FF00u);
}

// Both blocks travel whole in keyed and plain records, the colours as four integers again.
TEST(timer_params, theFaceBlocksTravelWhole) {
    timer_display_params d;
    d.font_size = 0.004f;
    d.font_name = str_shared("regular");
    d.locator_text = str_shared("locator_text");
    // The four colours differ and two have an alpha below 0xFF, so swapped fields or a lost alpha
    // show up.
    d.color = 0xFF78FF78u;
    d.color_active = 0x80FFC83Cu;
    d.color_time = 0x01C8DCFFu;
    d.color_vs = 0xFFFF5A5Au;
    for (int i = 0; i < 4; ++i)
        d.locators[i] = str_shared(("locator" + std::to_string(i)).c_str());
    d.light_bone = str_shared("light_bone");
    d.snd_adj = str_shared("devices\\timer_adj");
    timer_dial_params a;
    a.light_bone = str_shared("glow");
    a.snd_adj = str_shared("devices\\dial_adj");
    for (const uint8_t flags : {uint8_t(archive_stream::flag_keyed), uint8_t(0)}) {
        const std::vector<uint8_t> bytes = test_support::archive_bytes(flags, [&](archive_stream& w) {
            d.save(w);
            a.save(w);
        });
        // One reader runs through both blocks, so they must be loaded in the order they were
        // saved: display, then dial.
        param_reader r(test_support::archive_reader(bytes), "timer");
        timer_display_params db;
        timer_dial_params ab;
        timer_display_params::load(db, r, 1);
        timer_dial_params::load(ab, r, 1);
        // Stops the test here, since the comparisons below mean nothing after a broken read.
        ASSERT_TRUE(r.ok()) << int(flags) << " stopped at " << (r.stopped_at() ?: "");
        EXPECT_FLOAT_EQ(db.font_size, d.font_size);
        EXPECT_EQ(db.font_name, d.font_name);
        EXPECT_EQ(db.locator_text, d.locator_text);
        const uint32_t colours[4] = {db.color, db.color_active, db.color_time, db.color_vs};
        const uint32_t want[4] = {d.color, d.color_active, d.color_time, d.color_vs};
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(colours[i], want[i]) << i;
            EXPECT_EQ(db.locators[i], d.locators[i]) << i;
        }
        EXPECT_EQ(db.light_bone, d.light_bone);
        EXPECT_EQ(db.snd_adj, d.snd_adj);
        EXPECT_EQ(ab.light_bone, a.light_bone);
        EXPECT_EQ(ab.snd_adj, a.snd_adj);
    }
}

// A colour component past a byte keeps its low byte; a record that ends early keeps the rest of
// the block at its defaults and says where it stopped.
TEST(timer_params, aColourKeepsItsLowBytesAndAShortRecordItsDefaults) {
    const std::vector<uint8_t> bytes = test_support::archive_bytes(0, [](archive_stream& w) {
        w.write_fp32(0, "font_size", 0.01f);
        w.write_stringz(0, "font_name", "regular");
        w.write_stringz(0, "locator_text", "colon");
        // The record ends after this colour, so the next field asked for, color_active, is the
        // first one missing.
        w.write_vec4i(0, "color", vec4i{256 + 16, -1, 0, 255});
    });
    // Must stand before the load, so that the one line reporting the early end is caught.
    const test_support::log_recorder log;
    param_reader r(test_support::archive_reader(bytes), "timer");
    timer_display_params p;
    // A mark set before loading: it is still 7 afterwards, so fields past the break are left as
    // they were rather than cleared.
    p.color_vs = 7;
    timer_display_params::load(p, r, 1);
    EXPECT_EQ(p.color, 0xFF10FF00u);
    EXPECT_FALSE(r.ok());
    EXPECT_STREQ(r.stopped_at(), "color_active");
    EXPECT_EQ(p.color_vs, 7u);
    EXPECT_TRUE(p.light_bone.empty());
    EXPECT_EQ(log.lines().size(), 1u);
}

TEST(timer_transform, theTimerTakesItsWearersTransformOnceAFrame) {
    timer_interface t;
    // The reset counts as the transform of frame 10, so the copy that follows in that frame is
    // ignored.
    t.reset_transform(10);
    t.copy_transform(at(1), 10);
    EXPECT_EQ(t.transform[3][0], 0.0f) << "the frame of the reset";
    t.copy_transform(at(2), 11);
    // A second copy within frame 11 changes nothing; the first one, with 2, stands until the frame
    // number moves on.
    t.copy_transform(at(3), 11);
    EXPECT_EQ(t.transform[3][0], 2.0f);
    t.copy_transform(at(4), 12);
    EXPECT_EQ(t.transform[3][0], 4.0f);
}

} // namespace

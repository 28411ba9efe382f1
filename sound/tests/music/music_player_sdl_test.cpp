// The streaming music player: time in bytes, the steps it plans (at most two ahead, the switch
// inside a step, the stop fade), the output ring the mixer reads (records split over blocks, stale
// ones after a suspension), the clock a resumption moves on, and the music schemes' record.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "core/archive/archive_stream.h"
#include "core/refs/ref_counted.h"
#include "core/strings/str_shared.h"
#include "sound/manager/sound_entry.h"
#include "sound/manager/sound_manager.h"
#include "sound/music/music_player.h"
#include "sound/music/music_player_sdl.h"
#include "testing/archive_bytes.h"

namespace {

// Drives the music player by hand on one thread, with a clock that moves only when a test moves
// it. A tick plans steps, a feed turns the oldest step into pieces on the output ring, and a mix
// takes those pieces off. The tests call them in that order and read the queues in between,
// because planning halts until the mixer has caught up. The fixture supplies a manager, a player
// and a scheme of two themes. The remaining tests check time and fade arithmetic and the scheme's
// record without playing anything.
class test_clock final : public sound_clock {
  public:
    uint64_t us = 1000000;
    uint64_t real_us() override { return us; }
    uint64_t game_us() override { return us; }
};

struct music_sdl : ::testing::Test {
    // Declared before the manager, which is given its address: members are destroyed in reverse
    // order, so the clock outlives the manager.
    test_clock clock;
    sound_manager sm{&clock};
    music_player_sdl* player = new music_player_sdl(sm);

    void SetUp() override {
        sm.set_music_player(player);
        auto* s = new music_scheme(str_shared("yard"));
        for (const char* name : {"calm", "tense"}) {
            sound_entry_plain* p = sm.item_pool().create();
            p->set_name(str_shared(name));
            // Stereo, 4 s.
            p->facts.bits = (2u << 29) | (4 * 44100);
            // The theme's ref_ptr holds its own reference, so the one that came with create can be
            // dropped right after.
            s->themes.push_back(music_theme{str_shared(name), ref_ptr<sound_entry>(p)});
            p->release();
        }
        ASSERT_TRUE(sm.add_music_scheme(s));
        player->resume(); // the device starts
    }
    void play(const char* theme) {
        const str_shared scheme("yard"), t(theme);
        sm.music_set_scheme(&scheme);
        sm.music_play_theme(&t);
    }
    // Ticks until the player plays and has planned what it may.
    void start(const char* theme) {
        play(theme);
        // More than one tick is needed: the player has to leave its starting state, and the steps
        // it may plan ahead have to fill up.
        for (int i = 0; i < 4; ++i)
            player->tick();
        ASSERT_EQ(player->state, music_player::playing);
    }
};

TEST(music_sdl_bytes, timeRoundsToWholeFrames) {
    // A second is 44100 frames of 8 bytes, 352800 in all, and any part of a frame is dropped.
    // 34013 ns is 1.49997 frames and gives one frame, 8 bytes; 11338 ns is just over half a frame
    // and gives 0.
    const struct {
        uint64_t ns;
        uint32_t bytes;
    } rows[] = {{1, 0}, {240000000, 84672}, {1000000000, 352800}, {34013, 8}, {22676, 8}, {11338, 0}};
    for (const auto& r : rows)
        EXPECT_EQ(music_player_sdl::time_to_bytes(r.ns), r.bytes) << r.ns << " ns";
}

TEST(music_sdl_bytes, fadesFollowTheirCurveInsideTheirWindow) {
    music_player_sdl::fade f;
    EXPECT_EQ(f.gain_at(5), 1.0f) << "no fade: full gain";
    f.on = true;
    f.start_ns = 100;
    f.end_ns = 300;
    f.curve = 3;
    f.fading_in = true;
    // Outside its window a fade holds its end values: a fade in is silent before and full after, a
    // fade out the reverse. At 200 the window from 100 to 300 is half over, where curve 3 gives
    // 0.5 and curve 2 the root of 0.5.
    EXPECT_EQ(f.gain_at(50), 0.0f);
    EXPECT_NEAR(f.gain_at(200), 0.5f, 1e-6f);
    EXPECT_EQ(f.gain_at(400), 1.0f);
    f.fading_in = false;
    f.curve = 2;
    EXPECT_NEAR(f.gain_at(200), 0.70710678f, 1e-6f);
    EXPECT_EQ(f.gain_at(400), 0.0f);
    // Start and end are equal, so there is no span to divide by, and the gain drops at 300 itself.
    f.start_ns = f.end_ns = 300;
    EXPECT_EQ(f.gain_at(299), 1.0f) << "a fade of no length is a step";
    EXPECT_EQ(f.gain_at(300), 0.0f);
}

TEST_F(music_sdl, plansAtMostTwoStepsAheadOfWhatTheMixerTook) {
    start("calm");
    for (int i = 0; i < 10; ++i)
        player->tick();
    // With two steps waiting a third is still planned; with three, further ticks add nothing.
    EXPECT_EQ(player->steps_queued(), 3u) << "planning stops once more than two steps wait";
    // The player's clock counts planned time, not elapsed time: three steps of 240 ms make 720 ms,
    // though the test clock stood still.
    EXPECT_EQ(player->clock_ns, 3 * music_player_sdl::step_ns);
    // Each step continues the theme where the last one ended.
    EXPECT_EQ(player->queued_step(0).a.position, 0u);
    EXPECT_EQ(player->queued_step(1).a.position, music_player_sdl::step_bytes);
    EXPECT_EQ(player->queued_step(2).a.position, 2 * music_player_sdl::step_bytes);
    EXPECT_FALSE(player->queued_step(0).has_b);
    player->feed();
    EXPECT_EQ(player->steps_queued(), 2u);
    // A step is 10584 frames and a piece 2646, so one feed puts four pieces on the ring.
    EXPECT_EQ(player->out_count(), music_player_sdl::pieces_per_step);
    EXPECT_EQ(player->queued_current(), music_player_sdl::pieces_per_step);
    player->tick();
    EXPECT_EQ(player->steps_queued(), 2u) << "what was fed still waits for the mixer";
}

TEST_F(music_sdl, theMixerTakesARecordOverTwoBlocksAndSkipsStaleOnes) {
    start("calm");
    player->feed();
    std::vector<float> l(2048, 9.0f), r(2048, 9.0f);
    ASSERT_TRUE(player->mix_out(l.data(), r.data(), 2048, 1.0f));
    EXPECT_EQ(player->out_count(), 4u) << "2048 of a piece's 2646 frames";
    // The second block takes the 598 frames left of the first piece and 1450 of the next. A piece
    // leaves the count only when it is used up, so three remain.
    ASSERT_TRUE(player->mix_out(l.data(), r.data(), 2048, 1.0f));
    EXPECT_EQ(player->out_count(), 3u) << "598 frames end the first piece";
    EXPECT_EQ(player->queued_current(), 3u);
    // A suspension makes everything queued stale: the next block is silence and the ring empties.
    player->feed();
    // The pieces stay on the ring but no longer count as current. The next mix therefore still
    // returns true, as it has stale pieces to drop, and the one after it returns false.
    player->suspend();
    EXPECT_EQ(player->queued_current(), 0u);
    ASSERT_TRUE(player->mix_out(l.data(), r.data(), 2048, 1.0f));
    EXPECT_EQ(player->out_count(), 0u);
    for (uint32_t k = 0; k < 2048; ++k)
        ASSERT_TRUE(l[k] == 0.0f && r[k] == 0.0f) << k;
    EXPECT_FALSE(player->mix_out(l.data(), r.data(), 2048, 1.0f)) << "nothing queued";
    EXPECT_EQ(player->steps_queued(), 0u);
    player->tick();
    EXPECT_EQ(player->steps_queued(), 0u) << "suspended: nothing is planned";
}

TEST_F(music_sdl, aResumptionMovesTheClockOnByWholeStepsOnly) {
    start("calm");
    const uint64_t before = player->clock_ns;
    player->suspend();
    clock.us += 1000000;
    // 1 s holds four whole steps of 240 ms, and the remaining 40 ms are not added, so the clock
    // stays on a step boundary.
    player->resume();
    EXPECT_EQ(player->clock_ns, before + 4 * music_player_sdl::step_ns) << "1 s away: 960 ms";
    EXPECT_EQ(player->state, music_player::starting);
    player->tick();
    EXPECT_EQ(player->state, music_player::playing);
    // Planning goes on from the moved clock. At most three steps were planned before, so the
    // position is at most 1.68 s and needs no wrap in a theme of 4 s.
    EXPECT_EQ(player->queued_step(0).a.position, music_player_sdl::time_to_bytes(before + 960000000u));
}

TEST_F(music_sdl, aSwitchInsideAStepStartsTheNewThemeAtItsOffsetPlusTheRest) {
    start("calm");
    play("tense");
    player->update(); // the change is scheduled
    ASSERT_TRUE(player->next);
    // Both times are taken before the loop, so the step found later is checked against what the
    // schedule promised.
    const int64_t next_start = player->next->start_ns;
    const uint64_t switch_ns = player->transition_start_ns;
    bool crossed = false;
    for (int i = 0; i < 40 && !crossed; ++i) {
        player->tick();
        for (uint32_t k = 0; k < player->steps_queued(); ++k) {
            const music_player_sdl::step& s = player->queued_step(k);
            // A step has a second part only when the new theme sounds in it: a is the outgoing
            // theme, b the incoming one.
            if (!s.has_b) continue;
            crossed = true;
            const uint64_t length = 4000000000u;
            EXPECT_EQ(player->switch_time_ns(), switch_ns);
            // The step can begin before the switch, which makes the difference negative, and %
            // keeps that sign in C++. Adding the length and taking the remainder again brings it
            // into range: -100 ms becomes 3900 ms of the 4 s theme.
            int64_t at = next_start + int64_t(s.start_ns) - int64_t(switch_ns);
            at = ((at % int64_t(length)) + int64_t(length)) % int64_t(length);
            EXPECT_EQ(s.b.position, music_player_sdl::time_to_bytes(uint64_t(at)));
            EXPECT_TRUE(s.a.f.on && !s.a.f.fading_in && s.b.f.on && s.b.f.fading_in);
            break;
        }
        // Without feeding and draining in each round, planning would stop at three waiting steps
        // and the switch might never be reached.
        while (player->steps_queued())
            player->feed();
        std::vector<float> l(8192), r(8192);
        while (player->mix_out(l.data(), r.data(), 8192, 1.0f) && player->out_count()) {
        }
    }
    ASSERT_TRUE(crossed);
    // Fed and taken to its end, the transition leaves the new theme playing alone.
    for (int i = 0; i < 40 && player->state != music_player::playing; ++i) {
        player->tick();
        // The mixer has to take the transition's pieces too, since the player returns to playing
        // only once they are gone.
        while (player->steps_queued())
            player->feed();
        std::vector<float> l(16384), r(16384);
        player->mix_out(l.data(), r.data(), 16384, 1.0f);
    }
    EXPECT_EQ(player->state, music_player::playing);
    ASSERT_TRUE(player->current && player->current->theme);
    EXPECT_EQ(player->current->theme->name, str_shared("tense"));
}

TEST_F(music_sdl, theStopFadeHalvesAtItsMiddleAndEndsInIdle) {
    start("calm");
    // Everything planned before the stop is fed and drained first, so the first queued step
    // afterwards is the one where the fade begins.
    while (player->steps_queued())
        player->feed();
    std::vector<float> l(65536), r(65536);
    while (player->mix_out(l.data(), r.data(), 4096, 1.0f) && player->out_count()) {
    }
    const uint64_t from = player->clock_ns;
    // 480 ms is exactly two steps: the gain falls from 1 to 0.5 over the first and from 0.5 to 0
    // over the second. Each step starts at the gain where the last one ended, so there is no jump
    // between them.
    sm.music_stop(480);
    player->tick();
    ASSERT_TRUE(player->fading_out);
    ASSERT_GE(player->steps_queued(), 2u);
    EXPECT_EQ(player->queued_step(0).start_ns, from);
    EXPECT_FLOAT_EQ(player->queued_step(0).stop_gain0, 1.0f);
    EXPECT_FLOAT_EQ(player->queued_step(0).stop_gain1, 0.5f);
    EXPECT_FLOAT_EQ(player->queued_step(1).stop_gain0, 0.5f);
    EXPECT_FLOAT_EQ(player->queued_step(1).stop_gain1, 0.0f);
    // Each round empties the steps and the ring before it ticks, because the tick can end the
    // music only when nothing waits.
    for (int i = 0; i < 10 && player->state != music_player::idle; ++i) {
        while (player->steps_queued())
            player->feed();
        while (player->mix_out(l.data(), r.data(), 4096, 1.0f) && player->out_count()) {
        }
        player->tick();
    }
    EXPECT_EQ(player->state, music_player::idle) << "stopped once nothing is queued, then idle";
    EXPECT_EQ(player->clock_ns, 0u);
}

// Serves as the library while a scheme loads: it knows one entry by its exact name and answers
// null for any other, so a theme's source is either found or left empty.
struct one_item_library final : sound_library_view {
    sound_entry* item = nullptr;
    sound_entry* find_entry(const str_shared& name) const override {
        return item && item->name() == name ? item : nullptr;
    }
};

TEST(music_scheme_record, readsBackWhatItWroteAndFindsTheFirstMatchingLink) {
    music_scheme fresh{str_shared("x")};
    const music_link_def d = fresh.defaults;
    EXPECT_EQ(d.source_bar_count, 32u);
    EXPECT_EQ(d.fade_out_time, 200u);
    EXPECT_EQ(d.fade_in_time, 200u);
    EXPECT_EQ(d.fade_out_offset, 0.0f);
    EXPECT_EQ(d.fade_in_offset, 0.0f);
    EXPECT_EQ(d.fade_out_type, 2u);
    EXPECT_EQ(d.fade_in_type, 2u);

    sound_manager sm;
    sound_entry_plain* calm = sm.item_pool().create();
    // The entry's name differs from the theme's name, calm, so the load finds it only if the
    // record carries the name of the source itself.
    calm->set_name(str_shared("music\\calm"));
    one_item_library lib;
    lib.item = calm;
    music_scheme s{str_shared("yard")};
    s.defaults.source_bar_count = 8;
    s.themes.push_back(music_theme{str_shared("calm"), ref_ptr<sound_entry>(calm)});
    s.themes.push_back(music_theme{str_shared("lost"), ref_ptr<sound_entry>()});
    // The first link leads from calm to tense and fight in 100 ms, the second from calm and lost
    // to tense in 200 ms. Calm to tense fits both, so the order decides; lost to tense fits only
    // the second; lost to fight fits neither and falls back to the defaults.
    for (uint32_t i = 0; i < 2; ++i) {
        music_scheme::link l;
        for (const char* n : {"calm", "lost"})
            if (i == 1 || n[0] == 'c') l.source_themes.push_back(str_shared(n));
        for (const char* n : {"tense", "fight"})
            if (i == 0 || n[0] == 't') l.target_themes.push_back(str_shared(n));
        l.transition.fade_in_time = 100 * (i + 1);
        s.links.push_back(static_cast<music_scheme::link&&>(l));
    }
    // The same scheme goes through the plain and the keyed form of the archive, and each must give
    // back its own bytes.
    for (uint8_t flags : {uint8_t(0), uint8_t(archive_stream::flag_keyed)}) {
        const std::vector<uint8_t> bytes =
            test_support::archive_bytes(flags, [&](archive_stream& w) { s.save(w); });
        ref_ptr<archive_stream> r = test_support::archive_reader(bytes);
        ASSERT_TRUE(r);
        music_scheme back{str_shared()};
        ASSERT_TRUE(back.load(*r, lib)) << int(flags);
        EXPECT_EQ(back.name, str_shared("yard"));
        EXPECT_EQ(back.defaults.source_bar_count, 8u);
        ASSERT_EQ(back.themes.size(), 2u);
        EXPECT_EQ(back.themes[0].source.get(), calm) << "found in the library at once";
        EXPECT_FALSE(back.themes[1].source) << "a missing item stays empty";
        ASSERT_EQ(back.links.size(), 2u);
        EXPECT_EQ(back.find_link(str_shared("calm"), str_shared("tense")).fade_in_time, 100u) << "file order";
        EXPECT_EQ(back.find_link(str_shared("lost"), str_shared("tense")).fade_in_time, 200u);
        EXPECT_EQ(back.find_link(str_shared("lost"), str_shared("fight")).source_bar_count, 8u) << "defaults";
        const std::vector<uint8_t> again =
            test_support::archive_bytes(flags, [&](archive_stream& w) { back.save(w); });
        // Equal bytes after a second save show that the load lost nothing the record holds,
        // including fields not checked one by one.
        EXPECT_EQ(again, bytes);
    }
    // Cut short, the record is refused.
    const std::vector<uint8_t> bytes = test_support::archive_bytes(0, [&](archive_stream& w) { s.save(w); });
    const std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + bytes.size() / 2);
    ref_ptr<archive_stream> r = test_support::archive_reader(cut);
    music_scheme back{str_shared()};
    // Either refusal will do: no reader for the cut bytes, or a load that fails.
    EXPECT_FALSE(r && back.load(*r, lib));
    // Drops the reference from create last, because the library hands out a bare pointer to the
    // entry during the loads above.
    calm->release();
}

} // namespace

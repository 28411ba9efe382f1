// The music player: refusals with their lines, the queue's trailing commands, the states a command
// moves the player through, the bar-synchronised transition and the fade curves, and the scheme
// and theme a save keeps.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "core/refs/ref_counted.h"
#include "core/strings/str_shared.h"
#include "sound/manager/sound_entries.h"
#include "sound/manager/sound_entry.h"
#include "sound/manager/sound_manager.h"
#include "sound/music/music_player.h"
#include "testing/archive_bytes.h"
#include "testing/log_recorder.h"

namespace {

struct music : ::testing::Test {
    sound_manager sm;
    music_player* player = new music_player(sm);

    void SetUp() override {
        sm.set_music_player(player);
        add_scheme("yard", {{"calm", 2, 8 * 44100}, {"fight", 2, 4 * 44100}, {"mono", 1, 44100}});
        add_scheme("night", {{"calm", 2, 8 * 44100}});
        // A theme whose sound is missing from the library.
        ref_ptr<music_scheme> s = sm.find_music_scheme(str_shared("yard"));
        s->themes.push_back(music_theme{str_shared("lost"), ref_ptr<sound_entry>()});
        // One whose sound is a group, not a file.
        s->themes.push_back(music_theme{str_shared("mixed"), ref_ptr<sound_entry>(new sound_group)});
    }

    struct theme_def {
        const char* name;
        uint32_t channels, frames;
    };
    void add_scheme(const char* name, std::vector<theme_def> themes) {
        auto* s = new music_scheme(str_shared(name));
        for (const theme_def& t : themes) {
            sound_entry_plain* p = sm.item_pool().create();
            p->set_name(str_shared(t.name));
            p->facts.bits = (t.channels << 29) | t.frames;
            s->themes.push_back(music_theme{str_shared(t.name), ref_ptr<sound_entry>(p)});
            p->release();
        }
        // A new object's count is 0: the manager's list holds the only reference.
        ASSERT_TRUE(sm.add_music_scheme(s));
    }
    void set(const char* scheme) {
        const str_shared n(scheme);
        sm.music_set_scheme(&n);
    }
    void play(const char* theme) {
        const str_shared n(theme);
        sm.music_play_theme(&n);
    }
    // Updates until the queue is empty or holds only kept commands.
    void drain() {
        for (int i = 0; i < 8 && player->queued(); ++i)
            player->update();
    }
    void start_playing(const char* theme) {
        set("yard");
        play(theme);
        drain();
        ASSERT_EQ(player->state, music_player::starting);
        player->deck_ready();
        ASSERT_EQ(player->state, music_player::playing);
    }
};

TEST_F(music, refusalsSayWhy) {
    struct row {
        const char* scheme; // set first (null: none)
        const char* theme;
        const char* line;
    } rows[] = {
        {"cave", nullptr, "#!MUSIC: can't set scheme 'cave' (scheme not found)"},
        {nullptr, "calm", "#!MUSIC: can't play theme 'calm' (set scheme first)"},
        {"yard", "storm", "#!MUSIC: can't play theme 'storm' (theme not found in scheme 'yard')"},
        {"yard", "lost", "#!MUSIC: can't play theme 'lost' (source not found)"},
        {"yard", "mono", "#!MUSIC: can't play theme 'mono' (non stereo sources are not supported, yet)"},
        {"yard", "mixed", "#!MUSIC: can't play theme 'mixed' (wrong source type)"},
    };
    for (const row& r : rows) {
        sound_manager fresh;
        test_support::log_recorder log;
        auto* p = new music_player(fresh);
        fresh.set_music_player(p);
        if (r.scheme) {
            // The same schemes in the fresh manager.
            ref_ptr<music_scheme> s = sm.find_music_scheme(str_shared(r.scheme));
            if (s) fresh.add_music_scheme(s.get());
            const str_shared n(r.scheme);
            fresh.music_set_scheme(&n);
        }
        const uint32_t before = p->queued();
        if (r.theme) {
            const str_shared n(r.theme);
            fresh.music_play_theme(&n);
            EXPECT_EQ(p->queued(), before) << r.line << ": nothing queued";
        }
        EXPECT_TRUE(log.has_line(r.line)) << r.line;
    }
    // A playing theme keeps its scheme.
    start_playing("calm");
    test_support::log_recorder log;
    set("night");
    EXPECT_TRUE(log.has_line("#!MUSIC: can't set scheme 'night' ('yard' is already playing)"));
    EXPECT_EQ(player->queued(), 0u);
}

TEST_F(music, trailingCommandsOfAKindCollapse) {
    set("yard");
    set("night");
    ASSERT_EQ(player->queued(), 1u) << "scheme A then B: one command";
    EXPECT_EQ(player->queued_command(0).name, str_shared("night"));
    set("yard");
    play("calm");
    play("calm");
    EXPECT_EQ(player->queued(), 2u) << "a theme twice: one command";
    sm.music_stop(300);
    ASSERT_EQ(player->queued(), 2u) << "a stop drops the theme, keeps the scheme";
    EXPECT_EQ(player->queued_command(1).kind, 2u);
    EXPECT_EQ(player->queued_command(1).value, 300u);
    EXPECT_TRUE(player->theme_name().empty());
}

TEST_F(music, stopsAtOnceOrFadesOverTheMusicClock) {
    start_playing("calm");
    EXPECT_EQ(player->active_scheme()->name, str_shared("yard"));
    ASSERT_NE(player->current, nullptr);
    EXPECT_EQ(player->current->theme->name, str_shared("calm"));
    sm.music_stop(0);
    player->update();
    EXPECT_EQ(player->state, music_player::stopped);

    player->set_state(music_player::playing);
    player->advance_clock(5 * music_player::block_ns);
    sm.music_stop(1500);
    player->update();
    EXPECT_TRUE(player->fading_out);
    EXPECT_EQ(player->fade_out_start_ns, player->clock_ns);
    EXPECT_EQ(player->fade_out_end_ns - player->fade_out_start_ns, 1500000000u);
    // While it fades, a second fading stop waits; a command of no fade (a theme) ends the fade.
    sm.music_stop(800);
    player->update();
    EXPECT_EQ(player->queued(), 1u) << "kept for later";
    EXPECT_TRUE(player->fading_out);
    player->set_state(music_player::playing);
    {
        music_player fresh(sm);
        fresh.set_state(music_player::playing);
        fresh.deck_not_ready = false;
        fresh.fading_out = true;
        fresh.play_theme(str_shared("fight")); // no scheme set on this one: refused
        EXPECT_EQ(fresh.queued(), 0u);
    }
    // Stopped, a theme waits until the device brings the player back to idle.
    player->set_state(music_player::stopped);
    player->fading_out = false;
    player->update(); // the waiting stop is taken in state 4
    EXPECT_EQ(player->queued(), 0u);
    play("fight");
    player->update();
    EXPECT_EQ(player->queued(), 1u);
    EXPECT_EQ(player->state, music_player::stopped);
}

TEST_F(music, aNewThemeComesInOnTheNextBar) {
    start_playing("calm");
    player->advance_clock(1000000000u);
    play("fight");
    player->update();
    ASSERT_NE(player->next, nullptr);
    EXPECT_EQ(player->next->theme->name, str_shared("fight"));
    // 8 s in 32 bars: 250 ms each; the clock at 1 s plus the 200 ms lead and 1 us: the bar at 1.25 s.
    const uint64_t s = 1250000000u;
    EXPECT_GE(s - player->clock_ns, 200001000u);
    EXPECT_EQ(player->current->fade_start_ns, s - 200000000u);
    EXPECT_EQ(player->current->fade_end_ns, s);
    EXPECT_EQ(player->next->fade_start_ns, s - 200000000u);
    EXPECT_EQ(player->next->fade_end_ns, s);
    EXPECT_EQ(player->transition_start_ns, s - 200000000u);
    EXPECT_EQ(player->transition_end_ns, s);
    EXPECT_EQ(player->next->start_ns, int64_t(s % 4000000000u) - 200000000);
    EXPECT_EQ(player->current->curve, 2u);
    // The same theme again changes nothing; a link of no bars still finds a bar.
    ref_ptr<music_scheme> yard = sm.find_music_scheme(str_shared("yard"));
    music_scheme::link l;
    l.source_themes.push_back(str_shared("calm"));
    l.target_themes.push_back(str_shared("fight"));
    l.transition.source_bar_count = 0;
    l.transition.fade_out_time = 0;
    l.transition.fade_in_time = 0;
    yard->links.push_back(static_cast<music_scheme::link&&>(l));
    play("fight");
    player->update();
    EXPECT_EQ(player->next->fade_start_ns, player->next->fade_end_ns) << "a fade of no length is a step";
    EXPECT_GT(player->next->fade_start_ns, player->clock_ns);
}

TEST(music_curves, sineAndRaisedCosine) {
    EXPECT_NEAR(music_player::fade_curve(3, 0.5f), 0.5f, 1e-6f);
    EXPECT_NEAR(music_player::fade_curve(2, 0.5f), 0.70710678f, 1e-6f);
    EXPECT_FLOAT_EQ(music_player::fade_curve(1, 0.25f), 0.25f);
    EXPECT_FLOAT_EQ(music_player::fade_curve(2, 2.0f), 1.0f);
    EXPECT_FLOAT_EQ(music_player::fade_curve(0, -1.0f), 0.0f);
    EXPECT_FLOAT_EQ(music_player::fade_curve(3, std::nanf("")), 0.0f);
}

TEST_F(music, aSaveReplaysSchemeAndTheme) {
    set("yard");
    play("fight");
    const std::vector<uint8_t> bytes = test_support::archive_bytes(
        archive_stream::flag_string_table, [&](archive_stream& w) { sm.save_state(w); });
    sound_manager back;
    auto* p = new music_player(back);
    back.set_music_player(p);
    back.add_music_scheme(sm.find_music_scheme(str_shared("yard")).get());
    ref_ptr<archive_stream> r = test_support::archive_reader(bytes);
    ASSERT_TRUE(r);
    ASSERT_TRUE(back.load_state(*r));
    EXPECT_EQ(*p->saved_scheme(), str_shared("yard"));
    EXPECT_EQ(p->theme_name(), str_shared("fight"));
    ASSERT_EQ(p->queued(), 2u);
    EXPECT_EQ(p->queued_command(0).kind, 0u);
    EXPECT_EQ(p->queued_command(1).kind, 1u);
}

} // namespace

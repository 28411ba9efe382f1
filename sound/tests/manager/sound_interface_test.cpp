// The sound manager's game interface: the one process-wide object and its console commands, the
// base state after construction and init, sectors, world gain, the level's bus mix, music
// forwarding, end-callback cancelling and the spoken language.
#include <gtest/gtest.h>

#include <cmath>

#include <cstring>
#include <string>
#include <vector>

#include "animation/resources/anim_resource_manager.h"
#include "core/console/console.h"
#include "core/containers/u_vector.h"
#include "core/strings/str_shared.h"
#include "sound/manager/sound_commands.h"
#include "sound/manager/sound_manager.h"
#include "testing/sound_library_fixture.h"
#include "sound/manager/sound_params.h"
#include "sound/manager/sound_ref.h"
#include "testing/log_recorder.h"

namespace {

// Time moves only when a test adds to us, in microseconds. Real and game time are the same value
// here, so the two cannot drift apart during a test.
class fixed_clock final : public sound_clock {
  public:
    uint64_t us = 0;
    uint64_t real_us() override { return us; }
    uint64_t game_us() override { return us; }
};

// Exposes the per-frame bus step without a running device.
class bus_manager : public sound_manager {
  public:
    using sound_manager::sound_manager;
    // Takes the frame length as an argument, so a blend's progress depends on the steps a test
    // makes and not on a clock.
    void step(float seconds) { update_buses(seconds); }
};

// Counts whole lines that are equal to the given one; a line that merely contains the text does
// not count.
uint32_t count_lines(const test_support::log_recorder& log, const std::string& line) {
    uint32_t n = 0;
    for (const std::string& l : log.lines())
        if (l == line) ++n;
    return n;
}

// The line has to start the text or follow a newline, and end with a carriage return and newline.
// Searching for "volume 0.50" therefore does not match inside "s_master_volume 0.50".
bool has_saved_line(const std::string& text, const std::string& line) {
    return text.find(line + "\r\n") == 0 || text.find("\n" + line + "\r\n") != std::string::npos;
}

// The console's commands are those of the process-wide manager.
TEST(sound_manager_object, aSecondRequestReturnsTheFirstObjectAndCommandsRegisterOnce) {
    sound_manager* first = sound_manager_object();
    EXPECT_EQ(sound_manager_object(), first);
    ASSERT_NE(first->commands(), nullptr) << "the first manager constructed registers the commands";
    for (const char* name : {"lang_sound", "volume", "s_master_volume", "s_music_volume", "s_effects_volume",
                             "s_dialogs_volume"})
        EXPECT_NE(console::instance()->find(name), nullptr) << name;
    {
        // Built while the process-wide manager exists and destroyed at the end of this block, so
        // the check after the block also covers what its destructor does to the console.
        sound_manager other;
        EXPECT_EQ(other.commands(), nullptr) << "a second manager registers nothing";
        // Compares addresses, not values: the console variable must still point into the first
        // manager's command object.
        EXPECT_EQ(console::instance()->find_float("s_music_volume")->value,
                  &first->commands()->s_music_volume.value[0]);
    }
    EXPECT_NE(console::instance()->find("s_master_volume"), nullptr) << "the other manager took nothing away";
}

TEST(sound_manager_object, volumeCommandsSetTheUserVolumesAndOnlyTheNamedOnesAreSaved) {
    sound_manager* m = sound_manager_object();
    console* c = console::instance();
    // Two different values through two names: reading 0.5 afterwards shows that the second command
    // wrote over the first one's value.
    c->execute_line("s_master_volume 0.7");
    c->execute_line("volume 0.5");
    EXPECT_FLOAT_EQ(m->master_volume(), 0.5f);
    EXPECT_FLOAT_EQ(m->user_volume(0), 0.5f);
    EXPECT_STREQ(c->status_of("s_master_volume"), "0.50") << "both names show the one value";
    const std::string saved = c->save_text();
    EXPECT_TRUE(has_saved_line(saved, "s_master_volume 0.50")) << saved;
    // A plain search for "volume " would also hit the end of "s_master_volume ", so the text is
    // tested for the word at the start of a line: after a newline, or at position 0.
    EXPECT_FALSE(saved.find("\nvolume ") != std::string::npos || saved.rfind("volume ", 0) == 0) << saved;

    // The rows run in order on one manager and build on each other. A refused row expects the
    // value the row before it stored: 1.002 leaves 1.0005 on bus 1, and -0.5 leaves 0.25 on bus 2.
    const struct {
        const char* line;
        uint32_t bus;
        float stored;
        bool refused;
    } cases[] = {
        {"s_music_volume 1.0005", 1, 1.0005f, false}, // within the bounds' 0.001 slack, kept as given
        {"s_music_volume 1.002", 1, 1.0005f, true},   {"s_effects_volume 0.25", 2, 0.25f, false},
        {"s_effects_volume -0.5", 2, 0.25f, true},    {"s_dialogs_volume 0", 3, 0.0f, false},
        {"s_dialogs_volume 1", 3, 1.0f, false},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.line);
        // A new recorder for each row, so the counts below cover this one command.
        test_support::log_recorder log;
        c->execute_line(k.line);
        EXPECT_FLOAT_EQ(m->user_volume(k.bus), k.stored);
        const char* name = k.bus == 1   ? "s_music_volume"
                           : k.bus == 2 ? "s_effects_volume"
                                        : "s_dialogs_volume";
        // A refused value gives two lines, the syntax complaint with the command's name and the
        // valid range; an accepted one gives neither. The range is printed as 0 to 1 although
        // 1.0005 passes.
        EXPECT_EQ(count_lines(log, std::string("~ invalid syntax in call to '") + name + "'"),
                  k.refused ? 1u : 0u);
        EXPECT_EQ(count_lines(log, "~ valid arguments: float value in range [0.000,1.000]"),
                  k.refused ? 1u : 0u);
    }
    EXPECT_FLOAT_EQ(m->music_volume(), 1.0005f);
    // The manager is process-wide and keeps its volumes after this test, so they are set again for
    // the tests that follow. The last table row already left the dialogs volume at 1.
    c->execute_line("s_music_volume 1");
    c->execute_line("s_effects_volume 1");
    c->execute_line("s_master_volume 0.7");
}

TEST(sound_manager_object, aVolumeOffersTwentyOneTips) {
    // The manager registers its commands when first asked for, whichever test asks first.
    ASSERT_NE(sound_manager_object(), nullptr);
    cmd_base* v = console::instance()->find("s_effects_volume");
    ASSERT_NE(v, nullptr);
    u_vector<str_pair> tips;
    EXPECT_EQ(v->fill_tips(tips), 21u);
    ASSERT_EQ(tips.size(), 21u);
    // The tips go up in steps of five percent, the value as a fraction and the caption as a whole
    // percentage: i = 3 gives "0.15" with caption "15", and i = 20 gives "1.00" with "100".
    for (uint32_t i = 0; i < 21; ++i) {
        char value[16], caption[16];
        snprintf(value, sizeof value, "%0.2f", double(i * 5) * 0.01);
        snprintf(caption, sizeof caption, "%u", unsigned(i * 5));
        EXPECT_STREQ(tips[i].first.c_str(), value) << i;
        EXPECT_STREQ(tips[i].second.c_str(), caption) << i;
    }
    EXPECT_STREQ(tips[0].first.c_str(), "0.00");
    EXPECT_STREQ(tips[20].second.c_str(), "100");
}

TEST(sound_manager_object, anUnsupportedSoundLanguageIsReportedOnceAndChangesNothing) {
    sound_manager* m = sound_manager_object();
    u_vector<str_shared> list;
    list.push_back(str_shared("us"));
    list.push_back(str_shared("ru"));
    m->set_supported_languages(list);
    // Held as copies of the names, because the pointers the manager returns would show its new
    // state after a change.
    const str_shared active = *m->language(), requested = *m->requested_language();
    test_support::log_recorder log;
    // The name is checked against the list as soon as the command runs: it is reported at once,
    // and neither the requested nor the active language moves.
    console::instance()->execute_line("lang_sound xx");
    EXPECT_EQ(count_lines(log, "Unsupported language: xx"), 1u);
    EXPECT_EQ(*m->language(), active);
    EXPECT_EQ(*m->requested_language(), requested);
    console::instance()->execute_line("lang_sound ru");
    EXPECT_STREQ(m->requested_language()->c_str(), "ru");
    EXPECT_EQ(*m->language(), active) << "a request takes effect when applied";
    // The command shows the requested language, which at this point still differs from the active
    // one.
    EXPECT_STREQ(console::instance()->status_of("lang_sound"), "ru");
    m->apply_language();
    EXPECT_STREQ(m->language()->c_str(), "ru");
    // Leaves the shared manager speaking "us" for later tests. The request is made and applied
    // while the list still names that language, and only then is the list emptied.
    m->set_language("us");
    m->apply_language();
    m->set_supported_languages(u_vector<str_shared>());
}

TEST(sound_manager_language, activationFallsBackToTheFirstSupportedLanguage) {
    sound_manager sm;
    sm.set_language("jp"); // any language before the library names them
    u_vector<str_shared> list;
    list.push_back(str_shared("ru"));
    list.push_back(str_shared("us"));
    sm.set_supported_languages(list);
    // Recording starts after the list is set, so the one line counted below comes from applying
    // the language.
    test_support::log_recorder log;
    // "jp" was taken while there was no list. Applying it finds it missing from the list, and both
    // the request and the active language become the first entry, "ru", by list order and not by
    // any preference for "us".
    sm.apply_language();
    EXPECT_EQ(count_lines(log, "Unsupported language: jp"), 1u);
    EXPECT_STREQ(sm.requested_language()->c_str(), "ru");
    EXPECT_STREQ(sm.language()->c_str(), "ru");
}

TEST(sound_manager_language, requestingTheActiveLanguageStopsNothing) {
    fixed_clock clock;
    sound_manager sm(&clock);
    anim_resource_manager anim;
    sm.bind_animation(&anim);
    anim.clear_sequences();
    sound_ref ref;
    sound_test::bind_sound(sm, "voice\\line", ref);
    sound_params p;
    p.flags = 0x1; // looped: only a stop ends it
    ASSERT_TRUE(sm.play(ref, p));
    // Asks for exactly the language that is already active, so applying it must be a no-op: the
    // looped sound plays on and the animation manager is not told of a change.
    sm.set_language(sm.language()->c_str());
    sm.apply_language();
    EXPECT_TRUE(ref.is_playing());
    EXPECT_FALSE(anim.speech_language_changed());
    // anim is declared after sm and so is destroyed first; unbinding here keeps sm from holding a
    // pointer to it during its own destruction.
    sm.bind_animation(nullptr);
}

// ---- base state ----

TEST(sound_manager_base, configIsWhatInitWasGiven) {
    fixed_clock clock;
    sound_manager sm(&clock);
    const sound_init_config given{64, 64, 64, 0.001f};
    sm.init(given);
    const sound_init_config* c = sm.config();
    EXPECT_EQ(c->channels, 64u);
    EXPECT_EQ(c->l1_cache_mb, 64u);
    EXPECT_EQ(c->l2_cache_mb, 64u);
    // Exact comparison is right for this float: the value is handed over and read back, with no
    // arithmetic in between.
    EXPECT_EQ(c->min_volume, 0.001f);
    sm.shutdown();
}

TEST(sound_manager_base, constructionStateSectorsAndWorldGain) {
    sound_manager sm;
    // 0xFFFF is the sector before one is set, and reset_level_mix goes back to it below. It can
    // also be set explicitly.
    EXPECT_EQ(sm.listener_sector(), 0xFFFF);
    EXPECT_FLOAT_EQ(sm.world_gain(), 1.0f);
    EXPECT_FALSE(sm.suspended());
    EXPECT_FALSE(sm.loading());
    EXPECT_FALSE(sm.muted());
    EXPECT_FLOAT_EQ(sm.ambient_fade_in(), 5.0f);
    EXPECT_FLOAT_EQ(sm.ambient_fade_out(), 5.0f);
    EXPECT_FLOAT_EQ(sm.ambient_volume(), 0.0f);
    for (uint32_t b = 0; b < sound_manager::bus_count; ++b) {
        EXPECT_FLOAT_EQ(sm.user_volume(b), 1.0f) << b;
        EXPECT_FLOAT_EQ(sm.blend_time(b), 0.0f) << b;
    }
    sm.set_listener_sector(0xFFFF);
    EXPECT_EQ(sm.listener_sector(), 0xFFFF);
    sm.set_listener_sector(7);
    EXPECT_EQ(sm.listener_sector(), 7);
    // The gain starts at 1 and is read back as given.
    sm.set_world_gain(0.25f);
    EXPECT_FLOAT_EQ(sm.world_gain(), 0.25f);
    sm.reset_level_mix();
    EXPECT_EQ(sm.listener_sector(), 0xFFFF);
    struct one_sector final : sound_sector_query {
        uint16_t sector_at(const vec3f&) override { return 3; }
        uint16_t sector_count() override { return 4; }
        void portal_value(uint16_t, float) override {}
    } query;
    sm.set_sector_query(&query);
    EXPECT_EQ(sm.sector_query(), &query);
    // The query is a local declared after sm and is destroyed before it, so the manager lets go of
    // it here. Null is a valid setting and is read back as null.
    sm.set_sector_query(nullptr);
    EXPECT_EQ(sm.sector_query(), nullptr);
}

// Records what the manager forwards.
class recording_music final : public sound_music_player {
  public:
    // Only borrows the list. The vector has to outlive the player, which is why the tests declare
    // it before the manager that holds the player.
    explicit recording_music(std::vector<std::string>* calls) : calls_(calls) {}
    void reset() override { calls_->push_back("reset"); }
    void set_scheme(const str_shared& n) override { calls_->push_back(std::string("scheme ") + n.c_str()); }
    void play_theme(const str_shared& n) override { calls_->push_back(std::string("theme ") + n.c_str()); }
    void stop(uint32_t ms) override { calls_->push_back("stop " + std::to_string(ms)); }

  private:
    std::vector<std::string>* calls_;
};

TEST(sound_manager_base, musicOperationsGoToThePlayerAndDoNothingWithoutOne) {
    fixed_clock clock;
    const str_shared scheme("yard"), theme("calm");
    std::vector<std::string> calls;
    for (bool with_player : {false, true}) {
        SCOPED_TRACE(with_player);
        calls.clear();
        sound_manager sm(&clock);
        // The player is set before init and is not deleted by the test.
        if (with_player) sm.set_music_player(new recording_music(&calls));
        sm.init(sound_init_config{0, 64, 64, 0.001f});
        sm.music_set_scheme(&scheme);
        sm.music_play_theme(&theme);
        sm.music_stop(250);
        // A null scheme is passed on purpose: with a player, the expected list ends at "stop 250",
        // so this call must not reach it.
        sm.music_set_scheme(nullptr);
        // The whole sequence is compared, so an extra, missing or reordered call fails. With a
        // player, a reset comes ahead of the forwarded calls; without one, nothing is recorded and
        // the same calls must simply return.
        const std::vector<std::string> expected =
            with_player ? std::vector<std::string>{"reset", "scheme yard", "theme calm", "stop 250"}
                        : std::vector<std::string>{};
        EXPECT_EQ(calls, expected);
        EXPECT_EQ(sm.music_player() != nullptr, with_player);
    }
}

TEST(sound_manager_base, stopAllStopsAllButTheSurvivorsAndResetsMusicAndSector) {
    fixed_clock clock;
    std::vector<std::string> calls;
    sound_manager sm(&clock);
    sm.set_music_player(new recording_music(&calls));
    sm.set_listener_sector(4);
    sound_ref plain, kept;
    sound_test::bind_sound(sm, "amb\\hum", plain);
    sound_test::bind_sound(sm, "ui\\menu", kept);
    sound_params p;
    // Both sounds loop, so neither can end by itself and only stop_all can account for the
    // difference between them.
    p.flags = 0x1;
    ASSERT_TRUE(sm.play(plain, p));
    p.flags = 0x1 | sound_params::flag_survives_stop_all;
    ASSERT_TRUE(sm.play(kept, p));
    sm.stop_all();
    EXPECT_FALSE(plain.is_playing());
    EXPECT_TRUE(kept.is_playing());
    EXPECT_EQ(sm.listener_sector(), 0xFFFF);
    // Equality with a one-element list means the music is reset exactly once.
    EXPECT_EQ(calls, std::vector<std::string>{"reset"});
}

// ---- the level's bus mix ----

TEST(sound_manager_buses, directAndBlendVolumesAreClamped) {
    // Volumes are kept within 0 to 4: 7 is stored as 4 and -1 as 0, while 0.5 and the upper bound
    // itself pass unchanged.
    const struct { float given, stored; } cases[] = {{7.0f, 4.0f}, {-1.0f, 0.0f}, {0.5f, 0.5f}, {4.0f, 4.0f}};
    for (const auto& k : cases) {
        sound_manager sm;
        sm.set_direct_volume(2, k.given);
        sm.set_blend_volume(3, k.given, 2.0f);
        EXPECT_FLOAT_EQ(sm.direct_volume(2), k.stored) << k.given;
        // The target is read here rather than the blend volume, because a two-second blend has not
        // moved before the first step.
        EXPECT_FLOAT_EQ(sm.blend_target(3), k.stored) << k.given;
        EXPECT_FLOAT_EQ(sm.blend_time(3), 2.0f);
    }
    sound_manager sm;
    sm.set_direct_volume(12, 0.0f); // past the buses: ignored
    sm.set_blend_volume(200, 0.0f, 1.0f);
    // Bus 11 still holds 1, so the index 12 was dropped and not redirected to the bus next to it.
    EXPECT_FLOAT_EQ(sm.direct_volume(11), 1.0f);
}

TEST(sound_manager_buses, aBlendRunsOverItsSecondsAndSuspensionBypassesTheLevelMix) {
    bus_manager sm;
    // A step of no length works out the bus gains without moving a blend, which makes them
    // readable below.
    sm.step(0.0f);
    EXPECT_FLOAT_EQ(sm.bus_gain(0), 0.9f) << "the master bus's headroom";
    EXPECT_FLOAT_EQ(sm.bus_gain(1), 1.0f);
    // The blend runs from the initial 1 down to 0 in two seconds. Ten steps of 0.1 make one
    // second, half the way, so the volume is 0.5.
    sm.set_blend_volume(2, 0.0f, 2.0f);
    for (int i = 0; i < 10; ++i)
        sm.step(0.1f);
    EXPECT_NEAR(sm.blend_volume(2), 0.5f, 1e-5f);
    EXPECT_NEAR(sm.bus_gain(2), 0.5f, 1e-5f);
    sm.set_suspended(true);
    sm.step(0.5f);
    EXPECT_NEAR(sm.blend_volume(2), 0.5f, 1e-5f) << "a suspended manager's blends stand still";
    EXPECT_FLOAT_EQ(sm.bus_gain(2), 1.0f) << "and its level mix is bypassed";
    sm.set_suspended(false);
    // One second of the blend is left, which ten steps would cover; the eleventh makes up for
    // rounding in the summed float steps. Exactly 0 is then expected, so the blend stops at its
    // target and does not run past it.
    for (int i = 0; i < 11; ++i)
        sm.step(0.1f);
    EXPECT_FLOAT_EQ(sm.blend_volume(2), 0.0f);
    EXPECT_FLOAT_EQ(sm.blend_time(2), 0.0f) << "a finished blend has no time left";
    // Takes effect without another step.
    sm.reset_bus_blend();
    EXPECT_FLOAT_EQ(sm.blend_volume(2), 1.0f);
}

TEST(sound_manager_buses, aBlendWithoutTimeSetsTheVolumeAtOnce) {
    // Zero, negative and not-a-number times all count as no time. The last needs its own row
    // because an ordered comparison with it is false, so a plain test for "zero or less" would
    // miss it.
    const float no_time[] = {0.0f, -1.0f, -0.5f, std::nanf("")};
    for (float seconds : no_time) {
        bus_manager sm;
        sm.step(0.0f);
        sm.set_blend_volume(2, 0.25f, seconds);
        // Read before any further step, so the volume must have been set by the call itself.
        EXPECT_FLOAT_EQ(sm.blend_volume(2), 0.25f) << seconds;
        EXPECT_FLOAT_EQ(sm.blend_time(2), 0.0f) << seconds;
        // Half a second of frames, in which a blend wrongly left running would move the volume
        // away from 0.25.
        for (int i = 0; i < 5; ++i)
            sm.step(0.1f);
        EXPECT_FLOAT_EQ(sm.blend_volume(2), 0.25f) << seconds << ": it stays there";
        EXPECT_NEAR(sm.bus_gain(2), 0.25f, 1e-6f) << seconds;
    }
}

TEST(sound_manager_buses, mutingLeavesTheMasterAndVideoBusesAndTheMusicMuteFades) {
    bus_manager sm;
    sm.mute_buses(true);
    // One frame of 0.05 seconds is enough for the muted buses to reach 0, while the way back takes
    // a full second.
    sm.step(0.05f);
    for (uint32_t b = 0; b < sound_manager::bus_count; ++b) {
        const bool kept = b == 0 || b == sound_manager::video_bus;
        EXPECT_FLOAT_EQ(sm.blend_volume(b), kept ? 1.0f : 0.0f) << b;
    }
    sm.mute_buses(false);
    sm.step(0.5f);
    EXPECT_NEAR(sm.blend_volume(5), 0.5f, 1e-5f) << "back over one second";
    // Together with the half second before, this makes 1.1 seconds, past the end of the blend; the
    // volume must stop at exactly 1.
    sm.step(0.6f);
    EXPECT_FLOAT_EQ(sm.blend_volume(5), 1.0f);

    sm.mute_music(true, false);
    // The call alone changes nothing when the second argument is false; the fade starts with the
    // next step. A quarter of a second then takes the gain from 1 to 0.75, a rate of one full fade
    // per second.
    EXPECT_FLOAT_EQ(sm.mute_gain(1), 1.0f);
    sm.step(0.25f);
    EXPECT_NEAR(sm.mute_gain(1), 0.75f, 1e-5f);
    // The mute gain is separate from the blend volume and is a factor of the bus gain: with the
    // other factors at 1, the bus shows 0.75 as well.
    EXPECT_NEAR(sm.bus_gain(1), 0.75f, 1e-5f);
    sm.mute_music(false, true);
    EXPECT_FLOAT_EQ(sm.mute_gain(1), 1.0f) << "now takes the target at once";
}

TEST(sound_manager_buses, theAmbientIsStoredAndStopped) {
    sound_manager sm;
    const str_shared rain("ambient\\rain");
    // Name, fade in, fade out and volume, in that order. The three numbers differ so that a
    // swapped pair would be noticed.
    sm.set_ambient(&rain, 0.5f, 0.75f, 0.25f);
    EXPECT_EQ(*sm.ambient(), rain);
    EXPECT_FLOAT_EQ(sm.ambient_fade_in(), 0.5f);
    EXPECT_FLOAT_EQ(sm.ambient_fade_out(), 0.75f);
    EXPECT_FLOAT_EQ(sm.ambient_volume(), 0.25f);
    // Setting the ambient only stored its values, so the test binds and starts the sound itself to
    // have something for stop_ambient to stop.
    sound_test::bind_sound(sm, "ambient\\rain", sm.ambient_sound());
    sound_params p;
    p.flags = 0x13;
    ASSERT_TRUE(sm.play(sm.ambient_sound(), p));
    sm.stop_ambient();
    EXPECT_FALSE(sm.ambient_sound().is_playing());
}

// The level's background theme plays looped at the listener on the music bus; naming another
// fades the old one out and starts the new one where the old one was, naming the same one again
// only sets its volume.
TEST(sound_manager_buses, aNewBackgroundThemeTakesOverAtTheOldOnesPlace) {
    fixed_clock clock;
    sound_manager sm(&clock);
    // Ten seconds of frames at 44100 per second, so the two-second position used below lies well
    // inside both themes.
    sound_test::library_sound(sm, "music\\a", 10u * 44100u);
    sound_test::library_sound(sm, "music\\b", 10u * 44100u);
    sm.set_background_theme(str_shared("music\\a"), 0.5f, 0.75f, 0.25f);
    sm.service_requests();
    ASSERT_TRUE(sm.ambient_sound().is_playing());
    // Holds a reference to the first instance, because the manager's ambient sound moves on to the
    // new theme below while the old one is still examined.
    ref_ptr<sound_instance> a = sm.ambient_sound().sound;
    EXPECT_EQ(a->params.flags & 0x3u, 0x3u) << "looped at the listener";
    EXPECT_EQ(a->params.bus, 1u);
    EXPECT_FLOAT_EQ(a->volume, 0.25f);
    EXPECT_FLOAT_EQ(a->params.fade_in, 0.5f);

    // Two seconds pass, and advance_sounds lets the playing theme take note of them. This is the
    // position the next theme is expected to start from.
    clock.us += 2000000;
    sm.advance_sounds();
    sm.set_background_theme(str_shared("music\\a"), 0.5f, 0.75f, 0.5f);
    // The same instance, not just the same name: the second call must not restart the theme. Its
    // new volume is set on the running sound.
    EXPECT_EQ(sm.ambient_sound().sound.get(), a.get()) << "the same theme plays on";
    EXPECT_FLOAT_EQ(a->volume, 0.5f);

    sm.set_background_theme(str_shared("music\\b"), 0.5f, 0.75f, 0.25f);
    EXPECT_FALSE(a->playing);
    EXPECT_FLOAT_EQ(a->fade_out_seconds, 0.75f) << "the old one fades out";
    ASSERT_TRUE(sm.ambient_sound().is_playing());
    EXPECT_STREQ(sm.ambient_sound().name.c_str(), "music\\b");
    // The offset is in microseconds and equals the time the old theme had played, 2000000.
    EXPECT_EQ(sm.ambient_sound().params()->start_offset_us, 2000000u) << "at the old one's place";

    sm.set_background_theme(str_shared(), 0.5f, 0.75f, 0.25f);
    EXPECT_FALSE(sm.ambient_sound().is_playing()) << "no name: the theme fades out";
}

// ---- end callbacks ----

void end_a(void*) {}
// Neither function is run by the test; the two only give the delegates different functions.
void end_b(void*) {}

TEST(sound_manager_callbacks, aCancelledKeyIsEmptiedWhereverItWaits) {
    fixed_clock clock;
    sound_manager sm(&clock);
    int owner = 0;
    const delegate a(&owner, reinterpret_cast<void*>(&end_a));
    // Shares its owner with a and differs in the function alone, so cancelling has to compare both
    // parts: matching by owner would empty b too.
    const delegate b(&owner, reinterpret_cast<void*>(&end_b));
    // The key to be cancelled is queued twice, around one that must stay, so stopping at the first
    // match would fail.
    sm.end_queue().push(a);
    sm.end_queue().push(b);
    sm.end_queue().push(a);
    sound_ref playing;
    sound_test::bind_sound(sm, "voice\\line", playing);
    sound_params p;
    p.flags = 0x1;
    ASSERT_TRUE(sm.play(playing, p));
    playing.set_end_callback(a);
    // One call has to reach both places where the key may wait: the queue of callbacks already due
    // and the delegate of a sound still playing.
    sm.cancel_end_callbacks(&a);
    EXPECT_TRUE(playing.sound->end_delegate.empty()) << "the playing sound's callback is cleared";
    u_vector<delegate> due;
    // The update hands the queued callbacks to due. Cancelled ones arrive as empty delegates in
    // their old positions, so whoever runs the list has to skip empty entries.
    sm.update(nullptr, &due);
    ASSERT_EQ(due.size(), 3u) << "the list keeps its length";
    EXPECT_TRUE(due[0].empty());
    EXPECT_TRUE(due[1] == b);
    EXPECT_TRUE(due[2].empty());
}

TEST(sound_manager_base, aSchemeIsFoundByNameAsAWeakReference) {
    sound_manager sm;
    // Created here and handed to the manager below; the test does not delete it. The reference
    // filled by the search is weak and does not keep the set alive.
    auto* set = new sound_scheme_set;
    set->name = "yard_voices";
    ASSERT_TRUE(sm.add_scheme_set(set));
    weak_ref out;
    const str_shared name("yard_voices"), other("none");
    // The search returns the address of the reference it was given, which lets a caller chain on
    // the result.
    EXPECT_EQ(sm.find_scheme(&out, &name), &out);
    EXPECT_EQ(out.get<sound_scheme_set>(), set);
    // The same reference still points at the set from the first search, so this shows that a miss
    // clears an old result and does not leave it standing.
    sm.find_scheme(&out, &other);
    EXPECT_TRUE(out.empty()) << "an unknown name empties the reference";
}

// ---- queries without occlusion data ----

TEST(sound_manager_base, withoutOpeningsSoundsTravelTheStraightWay) {
    sound_manager sm;
    const vec3f a{0, 0, 0}, b{3, 4, 0};
    // The points are 3 and 4 apart on two axes, a straight distance of 5. The occlusion distance
    // comes out 0.001 longer than the path distance.
    EXPECT_FLOAT_EQ(sm.occlusion_distance(1, 2, a, b, 100.0f, 0.0f, false), 5.001f);
    EXPECT_FLOAT_EQ(sm.path_distance(1, 2, a, b, 100.0f, 0.0f, false), 5.0f);
    sm.set_listener({1, 0, 0}, {0, 0, 1}, {0, 1, 0});
    // Filled with values no direction could have, so the checks below can tell a written result
    // from an untouched one.
    vec3f dir{9, 9, 9};
    // The listener is at (1, 0, 0) and the point at (1, 0, 2). The difference (0, 0, 2) has length
    // 2, which gives the direction (0, 0, 1). The result is false, yet the direction is written.
    EXPECT_FALSE(sm.occluded_direction(&dir, 3, {1, 0, 2}));
    EXPECT_FLOAT_EQ(dir.z, 1.0f);
    EXPECT_FLOAT_EQ(dir.x, 0.0f);
    // Here the difference has length 0 and cannot be normalized; the result is the zero vector,
    // replacing the direction left by the call before.
    EXPECT_FALSE(sm.occluded_direction(&dir, 3, {1, 0, 0}));
    EXPECT_FLOAT_EQ(dir.x, 0.0f) << "a point at the listener has no direction";
    EXPECT_FLOAT_EQ(dir.z, 0.0f);
}

} // namespace

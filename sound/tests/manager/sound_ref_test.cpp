#include "sound/manager/sound_ref.h"

#include "animation/skeleton/skeleton.h"

#include <gtest/gtest.h>

namespace {

struct counted_sound final : sound_instance {
    int stops = 0;
    void stop() override {
        ++stops;
        sound_instance::stop();
    }
};

int marker;

struct held_sound {
    ref_ptr<counted_sound> s{new counted_sound};
    sound_ref ref;
    held_sound(bool finished) {
        s->end_delegate = delegate(&marker, &marker);
        s->played_seconds = 1.25f;
        s->level = 0.5f;
        s->position = {1, 2, 3, 1};
        s->params.volume = 0.25f;
        if (finished) s->state = sound_instance::state_finished;
        ref.sound.assign(s.get());
        ref.name = str_shared("ambient\\wind");
        ref.id = 7;
    }
};

TEST(sound_ref_ops, stop_of_a_finished_sound_only_releases_it) {
    held_sound h(true);
    h.ref.stop();
    EXPECT_FALSE(h.ref.sound);
    EXPECT_EQ(h.s->stops, 0);
    EXPECT_EQ(h.s->end_delegate.object, &marker);
    EXPECT_EQ(h.ref.id, 7u); // nothing but the sound is cleared
    EXPECT_STREQ(h.ref.name.c_str(), "ambient\\wind");
}

TEST(sound_ref_ops, stop_of_a_playing_sound_empties_the_handle) {
    held_sound h(false);
    h.ref.stop();
    EXPECT_FALSE(h.ref.sound);
    EXPECT_EQ(h.s->stops, 1);
    EXPECT_EQ(h.s->end_delegate.object, nullptr);
    EXPECT_EQ(h.ref.id, 0u);
    EXPECT_TRUE(h.ref.name.empty());
}

TEST(sound_ref_ops, queries_answer_neutral_values_without_a_playing_sound) {
    for (bool finished : {false, true}) {
        held_sound h(finished);
        vec4f p{9, 9, 9, 9};
        h.ref.position(p);
        EXPECT_EQ(p.y, finished ? 0.0f : 2.0f);
        EXPECT_EQ(h.ref.start_time(), finished ? 0.0f : 1.25f);
        EXPECT_EQ(h.ref.level(), finished ? 0.0f : 0.5f);
        const sound_params* params = h.ref.params();
        EXPECT_EQ(params == nullptr, finished);
        if (params) {
            EXPECT_EQ(params->volume, 0.25f);
        }
        h.ref.set_end_callback(delegate(nullptr, &marker));
        EXPECT_EQ(h.s->end_delegate.object, finished ? &marker : nullptr);
        EXPECT_EQ(bool(h.ref.sound), !finished);
    }
    sound_ref empty;
    EXPECT_EQ(empty.start_time(), 0.0f); // a remaining time of length - start_time is the full length
    EXPECT_EQ(empty.params(), nullptr);
}

TEST(sound_ref_ops, assign_from_takes_id_name_and_the_playing_sound) {
    held_sound h(false);
    sound_ref copy;
    copy.assign_from(h.ref);
    EXPECT_EQ(copy.id, 7u);
    EXPECT_STREQ(copy.name.c_str(), "ambient\\wind");
    EXPECT_EQ(copy.sound.get(), h.s.get());
    EXPECT_EQ(h.ref.sound.get(), h.s.get()); // shared, not moved

    held_sound done(true);
    sound_ref other;
    other.assign_from(done.ref);
    EXPECT_EQ(other.id, 7u);
    EXPECT_FALSE(other.sound);
}

} // namespace

#include "sound/manager/sound_manager.h"
#include "testing/sound_library_fixture.h"
#include <string>

namespace {

TEST(sound_ref_ops, play_attaches_a_sound_that_fades_or_ends) {
    sound_manager manager;
    sound_ref ref;
    sound_params p;
    p.volume = 0.5f;
    p.fade_in = 2.0f;
    EXPECT_FALSE(manager.play(ref, p)); // no name: nothing to play
    EXPECT_FALSE(ref.sound);

    sound_test::bind_sound(manager, "ambient\\rain", ref);
    ASSERT_TRUE(manager.play(ref, p));
    ASSERT_TRUE(ref.sound);
    ASSERT_NE(ref.params(), nullptr);
    EXPECT_EQ(ref.params()->fade_in, 2.0f);
    EXPECT_EQ(ref.sound->volume, 0.5f);
    EXPECT_FLOAT_EQ(ref.length(), 0.001f) << "a sound of no frames lasts a millisecond";
    ref.sound->fade_out(3.0f);
    EXPECT_EQ(ref.sound->fade_out_seconds, 3.0f);
    EXPECT_FALSE(ref.sound->finished());
    ref.sound->cancel();
    EXPECT_EQ(ref.params(), nullptr); // a finished sound is let go
    EXPECT_FALSE(ref.sound);
    EXPECT_STREQ(ref.name.c_str(), "ambient\\rain");
}

} // namespace

TEST(sound_ref_ops, the_animation_moves_a_speech_sound_through_its_handle) {
    // The animation's mover takes the sound_ref as the handle; a finished sound is only let go.
    anim_sound_mover* mover = anim_get_sound_mover();
    ASSERT_NE(mover, nullptr);
    for (bool finished : {false, true}) {
        held_sound h(finished);
        mover->set_position(&h.ref, {4, 5, 6, 0});
        vec4f at;
        h.ref.position(at);
        EXPECT_EQ(at.x, finished ? 0.0f : 4.0f) << finished;
        EXPECT_EQ(at.z, finished ? 0.0f : 6.0f) << finished;
        EXPECT_EQ(h.s->position.x, finished ? 1.0f : 4.0f) << finished;
    }
}

namespace {

class step_clock final : public sound_clock {
  public:
    uint64_t us = 5000000;
    uint64_t real_us() override { return us; }
    uint64_t game_us() override { return us; }
};

struct end_counter {
    int calls = 0;
    void hit() { ++calls; }
    delegate call() { return make_member_delegate<&end_counter::hit>(this); }
};

// A silent sound runs on the game clock for its length: its position moves with the clock (below 0
// while its delay runs), a sound that is not looped ends there and its end reaches the game thread
// once; a looped or stopped one never reports an end.
TEST(sound_clock_run, aSoundPlaysItsLengthOnTheGameClockAndReportsItsEndOnce) {
    step_clock clock;
    sound_manager manager(&clock);
    end_counter ends;
    sound_ref plain, delayed, looped, stopped;
    for (sound_ref* r : {&plain, &delayed, &looped, &stopped})
        sound_test::bind_sound(manager, "voice\\line", *r, 44100);
    sound_params p;
    p.start_offset_us = 500000;
    ASSERT_TRUE(manager.play(plain, p));
    manager.service_requests(); // its clock starts as the request is processed
    EXPECT_FLOAT_EQ(plain.start_time(), 0.5f) << "it starts half a second in";
    p.start_offset_us = 0;
    p.delay_ms = 200;
    ASSERT_TRUE(manager.play(delayed, p));
    manager.service_requests(); // its clock starts as the request is processed
    EXPECT_FLOAT_EQ(delayed.start_time(), -0.2f);
    p.delay_ms = 0;
    p.flags = 0x1;
    ASSERT_TRUE(manager.play(looped, p));
    manager.service_requests(); // its clock starts as the request is processed
    p.flags = 0;
    ASSERT_TRUE(manager.play(stopped, p));
    manager.service_requests(); // its clock starts as the request is processed
    for (sound_ref* r : {&plain, &delayed, &looped, &stopped}) {
        EXPECT_FLOAT_EQ(r->length(), 1.0f);
        r->set_end_callback(ends.call());
    }
    stopped.sound->stop();

    clock.us += 400000;
    manager.advance_sounds();
    EXPECT_NEAR(plain.start_time(), 0.9f, 1e-5f);
    EXPECT_NEAR(delayed.start_time(), 0.2f, 1e-5f);
    EXPECT_TRUE(plain.is_playing());
    clock.us += 200000;
    manager.advance_sounds();
    ASSERT_TRUE(plain.sound);
    EXPECT_TRUE(plain.sound->finished()) << "ended at its length";
    EXPECT_TRUE(delayed.is_playing());
    EXPECT_EQ(manager.end_queue().size(), 1u);
    manager.end_queue().run();
    EXPECT_EQ(ends.calls, 1);
    clock.us += 10000000;
    manager.advance_sounds();
    manager.end_queue().run();
    EXPECT_EQ(ends.calls, 2) << "the delayed one; never the stopped or the looped one";
    EXPECT_TRUE(looped.is_playing());
    EXPECT_FALSE(delayed.is_playing());
}

// A play's handle takes what it plays from its sound: the asked duration within the sound's length
// (a millisecond at least), a start offset within that, a stereo file at the listener with a weight
// of 100, speech's weight of 10, and the bus of the sound's preset unless the play names one.
TEST(sound_handle_shape, aPlayTakesItsLengthPlaceWeightAndBusFromItsSound) {
    struct row {
        const char* what;
        uint32_t frames, channels, entry_flags;
        uint64_t duration_us, offset_us;
        uint32_t flags;
        uint8_t bus;
        float length, offset, priority;
        bool non_positional;
        uint8_t bus_played;
    };
    constexpr uint32_t preset = 5u << 10, subtitled = 2u;
    const row rows[] = {
        {"its own length", 88200, 1, preset, 0, 0, 0, 255, 2.0f, 0.0f, 1.0f, false, 3},
        {"a longer duration plays the length", 88200, 1, preset, 3000000, 0, 0, 255, 2.0f, 0.0f, 1.0f, false,
         3},
        {"a shorter duration is kept", 88200, 1, preset, 500000, 0, 0, 255, 0.5f, 0.0f, 1.0f, false, 3},
        {"a start past the end starts at the end", 88200, 1, preset, 0, 3000000, 0, 255, 2.0f, 2.0f, 1.0f,
         false, 3},
        {"no frames: a millisecond", 0, 1, preset, 0, 500000, 0, 255, 0.001f, 0.0f, 1.0f, false, 3},
        {"stereo plays at the listener", 44100, 2, preset, 0, 0, 0, 1, 1.0f, 0.0f, 100.0f, true, 1},
        {"speech", 44100, 1, preset | subtitled, 0, 0, 0, 255, 1.0f, 0.0f, 10.0f, false, 3},
        {"a named bus stays", 44100, 1, preset, 0, 0, sound_params::flag_non_positional, 2, 1.0f, 0.0f, 1.0f,
         true, 2},
    };
    sound_manager manager;
    manager.presets()[5].set_bus(3);
    int n = 0;
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        const std::string name = "shape\\" + std::to_string(n++);
        sound_entry_plain* e = sound_test::library_sound(manager, name.c_str(), r.frames);
        ASSERT_NE(e, nullptr);
        e->facts.bits = (r.channels << 29) | r.frames;
        e->flags = r.entry_flags;
        sound_ref ref;
        sound_test::bind_sound(manager, name.c_str(), ref);
        sound_params p;
        p.end_offset_us = r.duration_us;
        p.start_offset_us = r.offset_us;
        p.flags = r.flags;
        p.bus = r.bus;
        ASSERT_TRUE(manager.play(ref, p));
        EXPECT_FLOAT_EQ(ref.length(), r.length);
        EXPECT_FLOAT_EQ(float(double(ref.params()->start_offset_us) * 1e-6), r.offset);
        EXPECT_FLOAT_EQ(ref.params()->priority, r.priority);
        EXPECT_EQ((ref.params()->flags & sound_params::flag_non_positional) != 0, r.non_positional);
        EXPECT_EQ(ref.params()->bus, r.bus_played);
    }
}

// A master's slave follows its volume at its factor and its stop, fade and position.
TEST(sound_handle_shape, aSlaveFollowsItsMaster) {
    ref_ptr<sound_instance> master(new sound_instance), slave(new sound_instance);
    master->layer = slave;
    master->layer_factor = 0.5f;
    master->set_volume(0.8f);
    EXPECT_FLOAT_EQ(slave->volume, 0.4f);
    master->set_position({1.0f, 2.0f, 3.0f, 0.0f});
    EXPECT_FLOAT_EQ(slave->position.y, 2.0f);
    master->fade_out(0.25f);
    EXPECT_FLOAT_EQ(slave->fade_out_seconds, 0.25f);
    EXPECT_FALSE(slave->playing);
    ref_ptr<sound_instance> m2(new sound_instance), s2(new sound_instance);
    m2->layer = s2;
    m2->stop();
    EXPECT_FALSE(s2->playing) << "a stopped master leaves no slave playing";
}

TEST(sound_clock_run, anEndTakenBackBeforeItsCallIsNeverCalledAndAGoneOwnersSoundReportsNone) {
    step_clock clock;
    sound_manager manager(&clock);
    end_counter ends;
    sound_ref a;
    sound_test::bind_sound(manager, "voice\\line", a);
    ASSERT_TRUE(manager.play(a, sound_params{}));
    manager.service_requests(); // its clock starts as the request is processed
    a.set_end_callback(ends.call());
    clock.us += 999;
    manager.advance_sounds();
    EXPECT_EQ(manager.end_queue().size(), 0u) << "a sound of no frames still plays a millisecond";
    clock.us += 1;
    manager.advance_sounds();
    EXPECT_TRUE(manager.end_queue().remove(ends.call()));
    manager.end_queue().run();
    EXPECT_EQ(ends.calls, 0);

    // Released with its owner gone, a sound plays out but tells no one.
    sound_ref b;
    sound_test::bind_sound(manager, "voice\\line", b);
    ASSERT_TRUE(manager.play(b, sound_params{}));
    manager.service_requests(); // its clock starts as the request is processed
    ref_ptr<sound_instance> kept = b.sound;
    b.set_end_callback(ends.call());
    b.release();
    EXPECT_TRUE(kept->playing);
    clock.us += 1000;
    manager.advance_sounds();
    manager.end_queue().run();
    EXPECT_EQ(ends.calls, 0);
}

} // namespace

namespace {

struct counted_placement final : sound_placement {
    int* released;
    explicit counted_placement(int* r) : released(r) {}
    ~counted_placement() override { ++*released; }
    uint32_t time_out() const override { return 0; }
    bool is_player_owned() const override { return false; }
    void dispose(int) override { delete this; }
};

// The manager lets go of the sounds it moves on when it shuts down, placements and all.
TEST(sound_clock_run, shuttingDownLetsGoOfThePlayingSounds) {
    int released = 0;
    sound_manager manager;
    {
        sound_ref r;
        sound_test::bind_sound(manager, "ambient\\loop", r);
        sound_params p;
        p.flags = 0x1;
        ASSERT_TRUE(manager.play(r, p));
        manager.service_requests(); // its clock starts as the request is processed
        r.set_params(new counted_placement(&released));
        r.sound.reset(); // let go without stopping
    }
    EXPECT_EQ(released, 0) << "the manager still moves it on";
    manager.shutdown();
    EXPECT_EQ(released, 1);
}

} // namespace

namespace {

// Without frames the list of sounds still lets go of what stopped as more sounds play; a looped
// library sound nobody holds plays on (its request keeps it), as a handle without an owner lets its
// sound play.
TEST(sound_clock_run, stoppedSoundsAreLetGoOfAsMorePlayWithoutFrames) {
    int released = 0; // outlives the manager, which lets go of the looped ones as it goes
    sound_manager manager;
    for (int i = 0; i < 200; ++i) {
        sound_ref r;
        sound_test::bind_sound(manager, "ui\\click", r);
        ASSERT_TRUE(manager.play(r, sound_params{}));
        manager.service_requests(); // its clock starts as the request is processed
        r.set_params(new counted_placement(&released));
        if (i % 2) r.sound->stop(); // the others loop on, held by nobody
        r.sound->params.flags = 0x1;
        r.sound.reset();
    }
    EXPECT_GE(released, 50) << "at most the sounds since the last sweep are still held";
    manager.advance_sounds();
    EXPECT_EQ(released, 100) << "every stopped one is let go of; the looped ones play on";
}

} // namespace

namespace {

struct heard_record final : sound_placement {
    uint16_t kind;
    explicit heard_record(uint16_t k) : kind(k) {}
    uint32_t time_out() const override { return 5000; }
    bool is_player_owned() const override { return false; }
    uint16_t hearing_kind() const override { return kind; }
    void dispose(int) override { delete this; }
};

// A sound with a source record is heard at its start (after its delay) and once per interval of
// the record; a sound placed nowhere is heard at the listener; a sound without a record never. The
// level's exchange takes the events and the due end callbacks, and lets go of what it held.
TEST(sound_clock_run, soundsWithASourceRecordPostHearingEventsThatTheExchangeHandsOver) {
    step_clock clock;
    sound_manager manager(&clock);
    manager.set_listener({7, 8, 9}, {0, 0, 1}, {0, 1, 0});
    sound_ref placed, delayed, at_listener, silent;
    for (sound_ref* r : {&placed, &delayed, &at_listener, &silent})
        sound_test::bind_sound(manager, "world\\shot", *r);
    sound_params p;
    p.flags = 0x1 | sound_params::flag_position | sound_params::flag_sector;
    p.position = {1, 2, 3};
    p.sector = 4;
    p.volume = 0.5f;
    ASSERT_TRUE(manager.play(placed, p));
    manager.service_requests(); // its clock starts as the request is processed
    p.delay_ms = 300;
    ASSERT_TRUE(manager.play(delayed, p));
    manager.service_requests(); // its clock starts as the request is processed
    p.delay_ms = 0;
    p.flags = 0x1;
    ASSERT_TRUE(manager.play(at_listener, p));
    manager.service_requests(); // its clock starts as the request is processed
    ASSERT_TRUE(manager.play(silent, p));
    manager.service_requests(); // its clock starts as the request is processed
    ref_ptr<heard_record> shot(new heard_record(0x8011));
    placed.set_params(shot.get());
    delayed.set_params(shot.get());
    at_listener.set_params(shot.get());

    clock.us += 1000; // 5001 ms on the clock
    manager.advance_sounds();
    u_vector<sound_event> current;
    u_vector<delegate> calls;
    manager.update(&current, &calls);
    ASSERT_EQ(current.size(), 2u) << "the delayed and the silent one post nothing yet";
    const sound_event& e = current[0];
    EXPECT_EQ(e.source.get(), static_cast<ref_counted*>(shot.get()));
    EXPECT_EQ(e.kind, 0x11) << "15 bits";
    EXPECT_EQ(e.a.x, 1.0f);
    EXPECT_EQ(e.b.z, 3.0f);
    EXPECT_EQ(e.sector, 4);
    EXPECT_EQ(e.listener, 0);
    EXPECT_EQ(e.level, 0.5f);
    EXPECT_EQ(e.start_time, 5001);
    EXPECT_EQ(e.end_time, 10001);
    EXPECT_EQ(current[1].a.x, 7.0f) << "heard where the listener is";
    EXPECT_EQ(current[1].sector, 0xFFFF);
    EXPECT_EQ(current[1].listener, 1);

    clock.us += 400000;
    manager.advance_sounds();
    EXPECT_EQ(manager.pending_events(), 1u) << "the delayed one, its delay over";
    clock.us += 4600000; // 5000 ms after the first events
    manager.advance_sounds();
    EXPECT_EQ(manager.pending_events(), 1u) << "an interval is not over until it is passed";
    clock.us += 1000;
    manager.advance_sounds();
    EXPECT_EQ(manager.pending_events(), 3u);

    end_counter ends;
    ASSERT_TRUE(manager.end_queue().push(ends.call()));
    ASSERT_TRUE(manager.end_queue().push(ends.call()));
    const uint32_t held = shot->ref_count();
    manager.update(&current, &calls);
    EXPECT_EQ(current.size(), 3u);
    EXPECT_EQ(shot->ref_count(), held - 2) << "the last exchange's events are let go of";
    EXPECT_EQ(calls.size(), 2u);
    EXPECT_EQ(manager.end_queue().size(), 0u);
    manager.update(&current, nullptr);
    EXPECT_TRUE(current.empty());
    EXPECT_EQ(manager.pending_events(), 0u);
}

// A sound played at an entity's place says so in its events, so that hearers look for the entity;
// one placed without an entity, or heard at the listener, does not.
TEST(sound_clock_run, aSoundPlayedWithItsEntityPostsFollowedEvents) {
    step_clock clock;
    sound_manager manager(&clock);
    struct followed final : ref_object {
    } entity;
    struct row {
        const char* what;
        bool with_entity;
        uint32_t extra_flags;
        uint8_t follows;
    } rows[] = {
        {"with its entity", true, 0u, 1},
        {"placed alone", false, 0u, 0},
        {"with its entity, heard at the listener", true, sound_params::flag_events_at_listener, 0},
        {"with its entity, played at the listener", true, sound_params::flag_non_positional, 0},
    };
    u_vector<sound_event> current;
    for (const row& r : rows) {
        sound_ref played;
        sound_test::bind_sound(manager, "world\\shot", played);
        sound_params p;
        p.flags = 0x1 | sound_params::flag_position | r.extra_flags;
        p.position = {1, 2, 3};
        if (r.with_entity) p.entity = &entity;
        ASSERT_TRUE(manager.play(played, p)) << r.what;
        manager.service_requests();
        ref_ptr<heard_record> shot(new heard_record(7));
        played.set_params(shot.get());
        clock.us += 1000;
        manager.advance_sounds();
        manager.update(&current, nullptr);
        ASSERT_EQ(current.size(), 1u) << r.what;
        EXPECT_EQ(current[0].follows, r.follows) << r.what;
        played.stop();
    }
    manager.update(&current, nullptr);
}

} // namespace

// Without known openings a sound reaches a hearer the straight way, whatever the sectors say.
TEST(sound_occlusion, withoutOpeningsTheDistanceIsTheStraightOne) {
    sound_manager manager;
    const struct {
        uint16_t sa, sb;
        bool direct;
    } cases[] = {{1, 2, false}, {1, 1, false}, {0xFFFF, 2, false}, {1, 2, true}};
    for (const auto& c : cases)
        EXPECT_NEAR(manager.occlusion_distance(c.sa, c.sb, {0, 0, 0}, {3, 4, 0}, 100.0f, 0.3f, c.direct),
                    5.001f, 1e-5f)
            << c.sa << " " << c.sb;
}

namespace {

struct split_clock final : sound_clock {
    uint64_t real = 5000000, game = 5000000;
    uint64_t real_us() override { return real; }
    uint64_t game_us() override { return game; }
};

// A game sound stops with the game's clock (a pause); any other sound runs on real time.
TEST(sound_clock_run, gameSoundsWaitForTheGameClockAndOthersRunOnRealTime) {
    split_clock clock;
    sound_manager manager(&clock);
    sound_ref game_sound, menu_sound;
    sound_test::bind_sound(manager, "world\\door", game_sound);
    sound_test::bind_sound(manager, "ui\\click", menu_sound);
    sound_params p;
    p.flags = sound_params::flag_game_clock;
    ASSERT_TRUE(manager.play(game_sound, p));
    manager.service_requests(); // its clock starts as the request is processed
    p.flags = 0;
    ASSERT_TRUE(manager.play(menu_sound, p));
    manager.service_requests(); // its clock starts as the request is processed
    game_sound.sound->length_seconds = menu_sound.sound->length_seconds = 1.0f;
    clock.real += 2000000; // the game is paused meanwhile
    manager.advance_sounds();
    EXPECT_TRUE(game_sound.is_playing());
    EXPECT_FALSE(menu_sound.is_playing());
    clock.game += 2000000;
    manager.advance_sounds();
    EXPECT_FALSE(game_sound.is_playing());
}

} // namespace

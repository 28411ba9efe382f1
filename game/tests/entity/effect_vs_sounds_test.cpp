/*
 * Exercises the sounds that scripts play on an effect entity: which request interrupts, waits or
 * is dropped, how a sound is parked and resumed, when its start and end callbacks run, and how all
 * of it is saved and loaded. A started request gets a record in vs_sounds, a waiting one an entry
 * in vs_queue, and an interrupted one may be parked in vs_pending. A delayed check prunes finished
 * records, starts waiting requests and schedules itself again. The fixture swaps the global sound
 * manager, delayed call queue and game time for its own and puts them back afterwards. Tests move
 * time by hand, or set a sound's state and position directly.
 */
#include <gtest/gtest.h>

#include "testing/sound_library_fixture.h"

#include <limits>
#include <memory>
#include <vector>

#include "core/archive/archive_stream.h"
#include "core/callbacks/member_callback_registry.h"
#include "core/delayed/delayed_call_queue.h"
#include "core/storage/storage_data.h"
#include "engine/shell/cengine.h"
#include "game/entity/entity_classes.h"
#include "game/tests/test_entity.h"
#include "game/session/entities/entity_manager.h"
#include "sound/manager/sound_manager.h"
#include "testing/log_recorder.h"
#include "vs/u_vs_core/vs_block.h"

namespace {

// Stubs the network overrides, so that only the base class's sound handling is at work.
struct effect : uobject_effect {
    void write_net_state(archive_stream&, const vec3f&) override {}
    bool read_net_state(archive_stream&, const vec3f&, uint32_t) override { return true; }
    uint32_t class_update_mask(uint32_t) override { return 0; }
};

// Counts callback runs. The delegate points at the counter, so the counter has to outlive any
// sound or queued call that may still use it. Two delegates made by call() on one counter compare
// equal, which the tests use to recognise a callback.
struct sound_call_counter {
    int calls = 0;
    void hit() { ++calls; }
    delegate call() { return make_member_delegate<&sound_call_counter::hit>(this); }
};

struct script_sounds : ::testing::Test {
    delayed_call_queue queue;
    delayed_call_queue* saved_queue = nullptr;
    sound_test::open_library_sounds sounds;
    sound_manager* saved_sound = nullptr;
    uint32_t saved_ms = 0;
    // Records refer to requests by address. Each request is allocated on its own, so it stays put
    // while this vector grows, and it lives until the fixture goes.
    std::vector<std::unique_ptr<vs_sound_request>> requests;
    effect e;

    // Game time starts at 1000, so the due times in the tests read as 1000 plus the wait.
    void SetUp() override {
        saved_queue = delayed_call_queue::instance();
        delayed_call_queue::set_instance(&queue);
        saved_sound = g_sound;
        g_sound = &sounds;
        saved_ms = g_engine.timer.game_ms;
        g_engine.timer.game_ms = 1000;
    }
    void TearDown() override {
        // Goes first, while the fixture's queue and sound manager are still installed: destroying
        // the effect stops its sounds and takes its check off the queue.
        e.destroy();
        queue.clear();
        delayed_call_queue::set_instance(saved_queue);
        g_sound = saved_sound;
        g_engine.timer.game_ms = saved_ms;
    }
    // Makes a request owned by the fixture. The bits in flags decide whether it may wait, while
    // flags0 holds the looped and A bits.
    vs_sound_request& request(const char* sound, uint32_t importance, uint32_t flags = 0,
                              uint8_t flags0 = 0) {
        requests.push_back(std::make_unique<vs_sound_request>());
        vs_sound_request& r = *requests.back();
        sound_find(r.sound, str_shared(sound));
        r.importance = importance;
        r.flags = flags;
        r.flags0 = flags0;
        return r;
    }
    // The playing sound of the request's record, or null.
    ref_ptr<sound_instance> playing(const vs_sound_request& r) {
        // Goes by the record and not by the sound's state: a finished sound is still returned
        // until the check removes its record. The returned reference keeps the instance alive
        // after the record is gone.
        for (const auto& rec : e.vs_sounds)
            if (rec.request == &r) return rec.sound->sound;
        return {};
    }
    bool queued(const vs_sound_request& r) {
        for (const auto& q : e.vs_queue)
            if (q.request == &r) return true;
        return false;
    }
};

TEST_F(script_sounds, anUnprioritisedRequestAlwaysPlaysAndNeverBlocks) {
    vs_sound_request& a = request("amb\\wind", vs_sound_request::no_importance);
    vs_sound_request& p = request("voice\\one", 3);
    vs_sound_request& b = request("amb\\rain", vs_sound_request::no_importance);
    sound_call_counter started;
    e.vs_play_sound(a, started.call(), {});
    e.vs_play_sound(p, {}, {});
    e.vs_play_sound(b, started.call(), {});
    EXPECT_TRUE(playing(a) && playing(p) && playing(b));
    EXPECT_EQ(started.calls, 2) << "the start is called at once without a delay";
    EXPECT_TRUE(e.vs_queue.empty());
    // An equal prioritised request interrupts only its own kind.
    vs_sound_request& q = request("voice\\two", 3);
    // Importance 3 meets importance 3, so voice\one gives way, while the two unprioritised sounds
    // are left alone.
    e.vs_play_sound(q, {}, {});
    EXPECT_FALSE(playing(p));
    EXPECT_TRUE(playing(a) && playing(b) && playing(q));
    // The request keeps the name only: the record holds the playing sound.
    EXPECT_FALSE(q.sound.sound);
    EXPECT_STREQ(q.sound.name.c_str(), "voice\\two");
}

TEST_F(script_sounds, importanceAndFlagsDecideBetweenInterruptingWaitingAndDropping) {
    struct row {
        const char* what;
        uint32_t old_importance, new_importance, flags;
        bool plays, old_stopped, waits;
    };
    // Higher importance interrupts whatever the flags say. At equal importance either bit prevents
    // the interruption, and below it there is none. A request that may not interrupt waits if bit
    // 0 is set and is dropped otherwise, so bit 2 alone means neither interrupt nor wait.
    const row rows[] = {
        {"equal interrupts", 5, 5, 0, true, true, false},
        {"equal with bit 0 waits", 5, 5, 1, false, false, true},
        {"equal with bit 2 alone is dropped", 5, 5, 4, false, false, false},
        {"equal with bits 0 and 2 waits", 5, 5, 5, false, false, true},
        {"more important interrupts", 5, 7, 0, true, true, false},
        {"more important interrupts even with bit 0", 5, 7, 1, true, true, false},
        {"less important is dropped", 7, 5, 0, false, false, false},
        {"less important with bit 0 waits", 7, 5, 1, false, false, true},
    };
    for (const row& r : rows) {
        effect fresh;
        sound_call_counter ended;
        vs_sound_request& old = request("voice\\old", r.old_importance);
        vs_sound_request& next = request("voice\\new", r.new_importance, r.flags);
        fresh.vs_play_sound(old, {}, ended.call());
        // Holds the instance itself, because an interruption removes the record and the sound
        // could not be looked up afterwards.
        ref_ptr<sound_instance> old_sound = fresh.vs_sounds[0].sound->sound;
        fresh.vs_play_sound(next, {}, {});
        bool plays = false, waits = false;
        for (const auto& rec : fresh.vs_sounds)
            plays |= rec.request == &next;
        for (const auto& q : fresh.vs_queue)
            waits |= q.request == &next;
        EXPECT_EQ(plays, r.plays) << r.what;
        EXPECT_EQ(!old_sound->playing, r.old_stopped) << r.what;
        EXPECT_EQ(waits, r.waits) << r.what;
        // An interrupted sound never reports its end.
        if (r.old_stopped) {
            EXPECT_TRUE(old_sound->end_delegate.empty()) << r.what;
        }
        // The check that was scheduled refers to this effect, which dies at the end of the round.
        // It is destroyed and the queue emptied before that.
        fresh.destroy();
        queue.clear();
    }
}

TEST_F(script_sounds, anInterruptionFadesOverTheNewRequestsFalloff) {
    vs_sound_request& old = request("voice\\old", 2);
    vs_sound_request& loud = request("voice\\loud", 6);
    // The new request's falloff sets the fade of the old sound: 500 ms becomes 0.5 s.
    loud.falloff_ms = 500;
    e.vs_play_sound(old, {}, {});
    ref_ptr<sound_instance> s = e.vs_sounds[0].sound->sound;
    e.vs_play_sound(loud, {}, {});
    EXPECT_FLOAT_EQ(s->fade_out_seconds, 0.5f);
    vs_sound_request& louder = request("voice\\louder", 9);
    louder.falloff_ms = 10; // not above 10 ms: stopped at once
    // Index 0 is the loud sound by now. The interrupted one left the list at once, although its
    // fade is still to run.
    ref_ptr<sound_instance> t = e.vs_sounds[0].sound->sound;
    e.vs_play_sound(louder, {}, {});
    EXPECT_FALSE(t->playing);
    // A negative value means that no fade was set.
    EXPECT_LT(t->fade_out_seconds, 0.0f);
}

TEST_F(script_sounds, aLoopedRequestIsIgnoredWhileItsSoundLoopsAlready) {
    const uint8_t looped = vs_sound_request::looped_bit;
    vs_sound_request& first = request("amb\\fire", vs_sound_request::no_importance, 0, looped);
    // Another request with a higher importance, but the same sound and also looped. The match goes
    // by the sound and not by the request, and importance does not help it.
    vs_sound_request& again = request("amb\\fire", 4, 0, looped);
    vs_sound_request& once = request("amb\\fire", vs_sound_request::no_importance);
    vs_sound_request& other = request("amb\\water", vs_sound_request::no_importance, 0, looped);
    e.vs_play_sound(first, {}, {});
    ASSERT_TRUE(playing(first));
    EXPECT_TRUE(playing(first)->params.flags & 0x1u);
    e.vs_play_sound(again, {}, {});
    EXPECT_FALSE(playing(again));
    e.vs_play_sound(once, {}, {});
    e.vs_play_sound(other, {}, {});
    EXPECT_TRUE(playing(once)) << "not looped: the rule does not apply";
    EXPECT_TRUE(playing(other)) << "another sound";
    // A record whose loop ended still counts until the check prunes it.
    playing(first)->state = sound_instance::state_finished;
    e.vs_play_sound(again, {}, {});
    EXPECT_FALSE(playing(again));
    e.check_vs_sounds();
    // The finished loop is pruned now. The one-off amb\fire still has a record, but it is not
    // looped and so does not stand in the way.
    e.vs_play_sound(again, {}, {});
    EXPECT_TRUE(playing(again));
}

TEST_F(script_sounds, aStoppedSoundNeverReportsItsEndAndAPlainOneHasItSet) {
    sound_call_counter ended;
    vs_sound_request& r = request("voice\\a", 3);
    r.fade_seconds = 0.25f;
    // Equal importance with bit 0, so it ends up in the queue and shows what stopping the other
    // request leaves alone.
    vs_sound_request& waiting = request("voice\\b", 3, 1);
    e.vs_play_sound(r, {}, ended.call());
    e.vs_play_sound(waiting, {}, {});
    ref_ptr<sound_instance> s = playing(r);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->end_delegate, ended.call()) << "the sound system calls it when the sound ends";
    // The end is set because the request is not looped.
    EXPECT_EQ(vs_sound_request::looped_bit & r.flags0, 0);
    // Stopping one request clears its end before it can be reported, fades the sound over that
    // request's own fade_seconds and removes the record at once.
    e.vs_stop_sound(r);
    EXPECT_TRUE(s->end_delegate.empty());
    EXPECT_FLOAT_EQ(s->fade_out_seconds, 0.25f);
    EXPECT_TRUE(e.vs_sounds.empty());
    EXPECT_TRUE(queued(waiting)) << "another request's entry stays";
    // A null request means all of them, and this reaches the waiting entries too.
    EXPECT_EQ(e.stop_vs_sounds(nullptr, false, 0.0f), 0u);
    EXPECT_TRUE(e.vs_queue.empty()) << "a stop of all frees the queue";
    EXPECT_EQ(ended.calls, 0);
}

// The next check is due 100 ms after the time a sound has left, length minus position. Prioritised
// sounds are looked at first, since waiting requests depend on them.
TEST_F(script_sounds, theCheckReschedulesByWhatIsLeftToWaitFor) {
    struct sound_row {
        uint32_t importance;
        float length, position;
        bool finished;
    };
    struct row {
        const char* what;
        std::vector<sound_row> sounds;
        uint32_t due; // 0xFFFFFFFF: none
    };
    // Row one has 2.0 s and 2.5 s left, so the check falls at 1000 + 2500 + 100. In row two the
    // prioritised sound has 1.5 s left, giving 1600, although the other one still has 9 s. In the
    // last row 1 - 2 is negative and counts as no time, which leaves the plain 100 ms.
    const row rows[] = {
        {"largest unprioritised time plus 100",
         {{255, 2.0f, 0.0f, false}, {255, 3.0f, 0.5f, false}},
         1000 + 2600},
        {"a prioritised time before any other",
         {{4, 2.0f, 0.5f, false}, {255, 9.0f, 0.0f, false}},
         1000 + 1600},
        {"removed and nothing left: no check", {{4, 2.0f, 0.0f, true}}, 0xFFFFFFFFu},
        {"nothing removed and nothing to wait for: 100 ms", {}, 1000 + 100},
        {"past its length counts for nothing", {{255, 1.0f, 2.0f, false}}, 1000 + 100},
    };
    for (const row& r : rows) {
        effect fresh;
        for (const sound_row& s : r.sounds) {
            fresh.vs_play_sound(request("x\\y", s.importance), {}, {});
            // New records go at the end, so the last one belongs to the request just played.
            sound_instance* i = fresh.vs_sounds[fresh.vs_sounds.size() - 1].sound->sound.get();
            i->length_seconds = s.length;
            i->played_seconds = s.position;
            if (s.finished) i->state = sound_instance::state_finished;
        }
        // Every start scheduled a check for its own length; the check sets its own.
        fresh.cancel_vs_sounds_check();
        queue.clear();
        fresh.check_vs_sounds();
        EXPECT_EQ(fresh.vs_check_due, r.due) << r.what;
        EXPECT_EQ(queue.size(), r.due == 0xFFFFFFFFu ? 0u : 1u) << r.what;
        fresh.destroy();
        queue.clear();
    }
}

// The waiting request has equal importance and bit 0. The unprioritised sound that plays alongside
// must not hold it back.
TEST_F(script_sounds, aQueuedRequestStartsOnlyOnceNoPrioritisedSoundPlays) {
    vs_sound_request& first = request("voice\\1", 5);
    vs_sound_request& second = request("voice\\2", 5, 1);
    vs_sound_request& ambient = request("amb\\a", vs_sound_request::no_importance);
    e.vs_play_sound(first, {}, {});
    e.vs_play_sound(second, {}, {});
    e.vs_play_sound(ambient, {}, {});
    ASSERT_TRUE(queued(second));
    e.check_vs_sounds();
    EXPECT_TRUE(queued(second)) << "the first still plays";
    playing(first)->state = sound_instance::state_finished;
    // One check does both steps: it removes the finished record and then starts the waiting
    // request, since no prioritised sound is left.
    e.check_vs_sounds();
    EXPECT_FALSE(queued(second));
    EXPECT_TRUE(playing(second));
    EXPECT_FALSE(playing(first));
    // The check runs from the queue at its due time.
    playing(second)->length_seconds = 1.0f;
    playing(second)->state = sound_instance::state_finished;
    // Due at 1000 + 50 = 1050, so running the queue at 1051 reaches it.
    e.schedule_vs_sounds_check(50);
    g_engine.timer.game_ms = 1051;
    queue.run_due(1051);
    EXPECT_FALSE(playing(second));
    EXPECT_TRUE(playing(ambient));
}

TEST_F(script_sounds, aLaterCheckKeepsTheEarlierAndOnlyOneIsQueued) {
    e.schedule_vs_sounds_check(500);
    // Due at 1900, later than the 1500 already set, so it changes nothing. The 200 after it is due
    // at 1200 and replaces the queued call without adding a second.
    e.schedule_vs_sounds_check(900);
    EXPECT_EQ(e.vs_check_due, 1500u);
    e.schedule_vs_sounds_check(200);
    EXPECT_EQ(e.vs_check_due, 1200u);
    ASSERT_EQ(queue.size(), 1u);
    EXPECT_EQ(queue.entries()[0].due, 1200u);
    // Cancelling takes the call off the queue and also resets the due time; a stale time would
    // make later schedules look unnecessary.
    e.cancel_vs_sounds_check();
    EXPECT_EQ(queue.size(), 0u);
    EXPECT_EQ(e.vs_check_due, uobject_effect::no_due);
}

TEST_F(script_sounds, overwriteReplacesOnlyThePendingRecordAndResumeEndsIt) {
    sound_call_counter first_end, second_end;
    vs_sound_request& first = request("voice\\1", 5);
    vs_sound_request& second = request("voice\\2", 8);
    e.vs_play_sound(first, {}, first_end.call());
    // The arguments are fade, start again and overwrite. The sound is parked: its end moves from
    // the playing instance to vs_pending, and overwrite lets a later request take that place.
    e.interrupt_priority_sound(false, 0, 1);
    ref_ptr<sound_instance> s = playing(first);
    ASSERT_TRUE(s);
    EXPECT_TRUE(s->playing) << "without fade it plays on";
    EXPECT_TRUE(s->end_delegate.empty()) << "silently as to its end";
    EXPECT_EQ(e.vs_pending.request, &first);
    // Importance 8 would normally interrupt 5, but while an overwritable record is parked the
    // request only replaces that record and no sound starts.
    e.vs_play_sound(second, {}, second_end.call());
    EXPECT_EQ(e.vs_pending.request, &second);
    EXPECT_EQ(e.vs_pending.on_end, second_end.call());
    EXPECT_EQ(e.vs_pending.overwrite, 1);
    EXPECT_FALSE(playing(second)) << "nothing else happens";
    EXPECT_TRUE(s->playing);
    // The pending request's sound is not the one that plays, nor is it to start again: its end.
    e.resume_pending_sound();
    EXPECT_EQ(second_end.calls, 1);
    // The first request was overwritten while parked, so its end is lost for good and not
    // delivered late.
    EXPECT_EQ(first_end.calls, 0);
    EXPECT_EQ(e.vs_pending.request, nullptr);
}

TEST_F(script_sounds, resumeHandsTheEndBackOrStartsAgain) {
    sound_call_counter ended;
    vs_sound_request& r = request("voice\\1", 5);
    e.vs_play_sound(r, {}, ended.call());
    e.interrupt_priority_sound(false, 0, 0);
    // Overwriting nothing and starting nothing, the resume finds the sound still running and gives
    // it back the end that parking had taken.
    e.resume_pending_sound();
    ASSERT_TRUE(playing(r));
    EXPECT_EQ(playing(r)->end_delegate, ended.call()) << "still playing: it takes its end back";

    // Faded out by the interruption (a fade of 0.01 s or less cancels), then started again.
    r.fade_seconds = 0.005f;
    // Fade and start again are both set. The fade is too short to be heard, so the sound is
    // cancelled and a resume has to make a new one.
    e.interrupt_priority_sound(true, 1, 0);
    ref_ptr<sound_instance> cut = playing(r);
    EXPECT_TRUE(cut->finished());
    e.resume_pending_sound();
    ASSERT_EQ(e.vs_sounds.size(), 2u) << "the cut sound waits for the check";
    // Both records belong to the same request, and playing(r) would find the cut one first. The
    // new one is therefore taken by its index.
    sound_instance* again = e.vs_sounds[1].sound->sound.get();
    EXPECT_EQ(e.vs_sounds[1].request, &r);
    EXPECT_NE(again, cut.get());
    EXPECT_TRUE(again->playing);
    EXPECT_EQ(again->end_delegate, ended.call());
    EXPECT_EQ(ended.calls, 0);
}

// A script's resume reaches the parked sound unless the entity is one a saved game restores
// from the level's own record (flag 10 without the spawned-copy flag).
TEST_F(script_sounds, aScriptsResumeSkipsOnlyALevelRestoredOriginal) {
    struct flags_case {
        uint32_t flags;
        bool resumed;
    };
    // Only the second case is refused: sflag1 is set and the spawned-copy flag is not. The copy
    // flag alone, or both together, lets the resume through.
    const flags_case cases[] = {
        {0, true},
        {uobject_sflag1, false},
        {uobject_sflag1 | uobject_spawned_copy, true},
        {uobject_spawned_copy, true},
    };
    for (const flags_case& c : cases) {
        sound_call_counter ended;
        vs_sound_request& r = request("voice\\1", 5);
        const uint32_t kept = e.state_flags;
        // Replaces just the two flags under test and keeps the others as they were.
        e.state_flags = (kept & ~(uobject_sflag1 | uobject_spawned_copy)) | c.flags;
        e.vs_play_sound(r, {}, ended.call());
        // Goes through the script-facing interface, as a script would, and not through
        // resume_pending_sound() directly.
        vs_script_target& target = e;
        target.vs_interrupt_sound(false, false, false);
        EXPECT_EQ(e.vs_pending.request, &r) << c.flags;
        target.vs_resume_sound();
        EXPECT_EQ(e.vs_pending.request == nullptr, c.resumed) << c.flags;
        e.state_flags = kept;
        e.stop_all_vs_sounds();
        // In the refused case the request is still parked. Releasing it clears the parked record,
        // so the next case starts clean.
        e.vs_release_sound_request(r);
    }
}

TEST_F(script_sounds, aReleasedRequestPlaysOnUnprioritised) {
    sound_call_counter started;
    vs_sound_request& r = request("voice\\1", 5);
    r.delay_ms = 0;
    vs_sound_request& waiting = request("voice\\2", 5, 1);
    e.vs_play_sound(r, {}, {});
    e.vs_play_sound(waiting, {}, {});
    // Parks the request first, so that releasing it has to clear the parked record as well as the
    // one in vs_sounds.
    e.interrupt_priority_sound(false, 0, 0);
    e.vs_release_sound_request(waiting);
    EXPECT_TRUE(e.vs_queue.empty());
    // The sound is not stopped. Its record stays so that the check can prune it later, but it no
    // longer points at the request, whose owner may go away.
    e.vs_release_sound_request(r);
    EXPECT_EQ(e.vs_pending.request, nullptr);
    ASSERT_EQ(e.vs_sounds.size(), 1u);
    EXPECT_EQ(e.vs_sounds[0].request, nullptr);
    EXPECT_TRUE(e.vs_sounds[0].sound->is_playing());
    // No longer prioritised: an equal request neither waits for it nor stops it.
    vs_sound_request& next = request("voice\\3", 5, 1);
    e.vs_play_sound(next, started.call(), {});
    EXPECT_TRUE(playing(next));
    EXPECT_EQ(e.vs_sounds.size(), 2u);
    EXPECT_EQ(started.calls, 1);
}

TEST_F(script_sounds, aDelayedStartIsQueuedAndTheEntitysEndTakesEverything) {
    sound_call_counter started;
    vs_sound_request& first = request("voice\\1", 5);
    vs_sound_request& second = request("voice\\2", 5, 1);
    second.delay_ms = 300;
    e.vs_play_sound(first, {}, {});
    e.vs_play_sound(second, started.call(), {});
    playing(first)->state = sound_instance::state_finished;
    // Starts the waiting request, but its own 300 ms delay still applies: the sound is created
    // with that delay and the start callback goes on the queue for 1300.
    e.check_vs_sounds();
    ASSERT_TRUE(playing(second));
    EXPECT_EQ(playing(second)->params.delay_ms, 300u);
    EXPECT_EQ(started.calls, 0);
    g_engine.timer.game_ms = 1301;
    queue.run_due(1301);
    EXPECT_EQ(started.calls, 1);
    ref_ptr<sound_instance> s = playing(second);
    // Destroying the effect stops the sound, drops the records, and cancels the check, so nothing
    // on the queue still refers to it.
    e.destroy();
    EXPECT_FALSE(s->playing);
    EXPECT_TRUE(e.vs_sounds.empty());
    EXPECT_EQ(e.vs_check_due, uobject_effect::no_due);
    EXPECT_EQ(queue.size(), 0u);
}

TEST_F(script_sounds, withoutASoundSystemNothingIsRecordedAndNoCallbackRuns) {
    // TearDown puts the saved manager back, so the test does not have to.
    g_sound = nullptr;
    sound_call_counter started, ended;
    vs_sound_request& r = request("voice\\1", vs_sound_request::no_importance);
    e.vs_play_sound(r, started.call(), ended.call());
    EXPECT_TRUE(e.vs_sounds.empty());
    EXPECT_EQ(started.calls + ended.calls, 0);
}

TEST_F(script_sounds, aPlainEntityPlaysAtItsCentreAndALoopNeverTakesTheEnd) {
    // An entity that is no effect keeps no records: the sound is held by the request itself, which
    // is why the checks below look at q.sound.
    test_entity plain;
    sound_call_counter started, ended;
    struct row {
        uint8_t flags0;
        bool end_set;
        uint32_t param_flag;
    };
    // Each row changes only flags0. The looped bit keeps the end from being set, because a loop
    // has no end to report, and the A bit shows up as 0x20 in the sound's parameters.
    for (row r : {row{0, true, 0}, row{vs_sound_request::looped_bit, false, 0},
                  row{vs_sound_request::flag_a_bit, true, 0x20}}) {
        vs_sound_request& q = request("door\\creak", 3, 0, r.flags0);
        q.volume = 0.7f;
        plain.vs_play_sound(q, started.call(), ended.call());
        ASSERT_TRUE(q.sound.is_playing()) << int(r.flags0);
        EXPECT_FLOAT_EQ(q.sound.sound->volume, 0.7f);
        EXPECT_TRUE(q.sound.sound->params.flags & sound_params::flag_position);
        EXPECT_EQ(q.sound.sound->params.flags & 0x20u, r.param_flag);
        EXPECT_TRUE(q.sound.sound->placement) << "the AI hears it";
        EXPECT_EQ(!q.sound.sound->end_delegate.empty(), r.end_set) << int(r.flags0);
        // Keeps the instance for the check after the stop, when the request may have let go of it.
        ref_ptr<sound_instance> s = q.sound.sound;
        plain.vs_stop_sound(q);
        EXPECT_FALSE(s->playing);
    }
    EXPECT_EQ(started.calls, 3);
    // Each of the three sounds was stopped and did not run out, so no end is reported.
    EXPECT_EQ(ended.calls, 0);
}

// A clock in microseconds that moves only when a test adds to us. Real and game time are the same
// here.
class step_clock final : public sound_clock {
  public:
    uint64_t us = 1000000;
    uint64_t real_us() override { return us; }
    uint64_t game_us() override { return us; }
};

// The sound system ends a sound at its length and calls its end on the game thread: a stopped one
// never, and an interrupted one whose end was already on its way neither.
TEST_F(script_sounds, aFinishedSoundReportsItsEndThroughTheSoundSystemAndAStoppedOrParkedOneNever) {
    // Declared before the sound system that holds a pointer to it, so it is destroyed after it.
    step_clock clock;
    sound_test::open_library_sounds timed(&clock);
    g_sound = &timed;
    sound_call_counter ended, parked_end;
    // 255 counts as unprioritised, so both play side by side and neither interrupts the other.
    vs_sound_request& a = request("voice\\a", 255);
    vs_sound_request& b = request("voice\\b", 255);
    e.vs_play_sound(a, {}, ended.call());
    e.vs_play_sound(b, {}, ended.call());
    timed.service_requests(); // the clocks start as the requests are processed
    playing(a)->length_seconds = 1.0f;
    playing(b)->length_seconds = 1.0f;
    e.vs_stop_sound(b);
    // 1.1 s, just past the length of 1 s set on both sounds.
    clock.us += 1100000;
    timed.advance_sounds();
    // Advancing puts the ends on a queue and run() calls them. Both sounds have the same callback,
    // so a count of 1 shows that the stopped one stayed silent.
    timed.end_queue().run();
    EXPECT_EQ(ended.calls, 1);
    e.check_vs_sounds();
    EXPECT_TRUE(e.vs_sounds.empty()) << "the check prunes what ended";

    vs_sound_request& c = request("voice\\c", 4);
    e.vs_play_sound(c, {}, parked_end.call()); // a length of 0: it ends at the next advance
    timed.service_requests();
    clock.us += 1000;
    timed.advance_sounds();
    ASSERT_EQ(timed.end_queue().size(), 1u);
    // Parking comes after the end was queued and before the queue runs. The end must be dropped
    // even then.
    e.interrupt_priority_sound(false, 0, 0);
    timed.end_queue().run();
    EXPECT_EQ(parked_end.calls, 0);
    // The local sound system dies with this test while the effect lives on. Its sounds are stopped
    // first, then the global pointer goes back to the fixture's system, which TearDown needs.
    e.stop_all_vs_sounds();
    g_sound = &sounds;
}

// A block that lets go of its request goes away soon after: its sound plays out, and its end,
// bound to the block, is never called.
TEST_F(script_sounds, aReleasedRequestsSoundPlaysOutWithoutCallingTheBlocksEnd) {
    step_clock clock;
    sound_test::open_library_sounds timed(&clock);
    g_sound = &timed;
    sound_call_counter ended;
    vs_sound_request& r = request("voice\\gone", 4);
    e.vs_play_sound(r, {}, ended.call());
    timed.service_requests(); // its clock starts as the request is processed
    ref_ptr<sound_instance> s = playing(r);
    ASSERT_TRUE(s);
    s->length_seconds = 1.0f;
    e.vs_release_sound_request(r);
    EXPECT_TRUE(s->playing);
    // Two seconds pass against a length of one, so the sound runs out by itself.
    clock.us += 2000000;
    timed.advance_sounds();
    timed.end_queue().run();
    EXPECT_TRUE(s->finished());
    EXPECT_EQ(ended.calls, 0);
    // Same order as above: stop what the local system plays, then point back at the fixture's
    // system before the local one goes.
    e.stop_all_vs_sounds();
    g_sound = &sounds;
}

// ---- saved games -------------------------------------------------------------------------------

std::vector<uint8_t> vs_state_of(uobject_effect& e, uint8_t flags = 0) {
    storage_ref out(memory_writer::create());
    ref_ptr<archive_stream> w =
        archive_writer_create(out.get(), uint8_t(archive_stream::flag_unsized | flags));
    EXPECT_TRUE(e.io_vs_sounds_state(*w));
    w->finish();
    return std::vector<uint8_t>(out->bytes(), out->bytes() + out->content_length());
}

// False when no reader could be made or the state is refused. Loading works on the given effect
// and replaces what it already plays.
bool load_vs_state(uobject_effect& e, const std::vector<uint8_t>& bytes) {
    ref_ptr<archive_stream> r = archive_reader_create({}, bytes.data(), uint32_t(bytes.size()));
    return r && e.io_vs_sounds_state(*r);
}

// Finds a sound by name, since loaded records need not have a request. Null means no such record
// or a record without a sound; the pointer is borrowed from the record.
sound_instance* loaded(uobject_effect& e, const char* name) {
    for (const auto& rec : e.vs_sounds)
        if (rec.sound->name == str_shared(name)) return rec.sound->sound.get();
    return nullptr;
}

TEST_F(script_sounds, aSavedSoundStartsAgainWhereItWasOrAfterTheTimeItStillHadToWait) {
    // Three seconds of sound: a start offset past a sound's end would start at its end.
    sound_test::library_sound(sounds, "voice\\one", 3u * 44100u);
    vs_sound_request& one = request("voice\\one", 255, 0, vs_sound_request::flag_a_bit);
    vs_sound_request& two = request("voice\\two", 255);
    vs_sound_request& loop = request("ambient\\loop", 255, 0, vs_sound_request::looped_bit);
    vs_sound_request& odd = request("voice\\odd", 255);
    vs_sound_request& gone = request("voice\\gone", 255);
    for (vs_sound_request* r : {&one, &two, &loop, &odd, &gone})
        e.vs_play_sound(*r, {}, {});
    // A position of 1.5 s has to come back as a start offset of 1500000 microseconds with no
    // delay.
    playing(one)->played_seconds = 1.5f;
    playing(one)->volume = 0.5f;
    playing(one)->filter = 3;
    playing(one)->params.bus = 2;
    // A negative position is the time left before the start, so -0.2 s comes back as a delay of
    // 200 ms with no offset.
    playing(two)->played_seconds = -0.2f; // still waiting for its start
    playing(odd)->played_seconds = std::numeric_limits<float>::quiet_NaN();
    playing(gone)->state = sound_instance::state_finished;
    // Both archive layouts, keyed and not, have to restore the same state.
    for (uint8_t keyed : {uint8_t(0), uint8_t(archive_stream::flag_keyed)}) {
        const std::vector<uint8_t> bytes = vs_state_of(e, keyed);
        effect back;
        ASSERT_TRUE(load_vs_state(back, bytes)) << int(keyed);
        ASSERT_EQ(back.vs_sounds.size(), 4u) << "a finished sound is not saved";
        sound_instance* a = loaded(back, "voice\\one");
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->params.start_offset_us, 1500000u);
        EXPECT_EQ(a->params.delay_ms, 0u);
        // Bit 0x20 is flag A and bit 0x1 the loop; the mask checks both at once.
        EXPECT_EQ(a->params.flags & 0x21u, 0x20u) << "flag A kept, not looped";
        EXPECT_FLOAT_EQ(a->volume, 0.5f);
        EXPECT_EQ(a->filter, 3u);
        EXPECT_EQ(a->params.bus, 2u);
        sound_instance* b = loaded(back, "voice\\two");
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->params.start_offset_us, 0u);
        EXPECT_EQ(b->params.delay_ms, 200u);
        sound_instance* l = loaded(back, "ambient\\loop");
        ASSERT_NE(l, nullptr);
        EXPECT_EQ(l->params.flags & 0x1u, 0x1u);
        sound_instance* o = loaded(back, "voice\\odd");
        ASSERT_NE(o, nullptr);
        EXPECT_EQ(o->params.delay_ms, 100u) << "a time that is no number waits 100 ms";
        EXPECT_EQ(o->params.start_offset_us, 0u);
        for (const auto& rec : back.vs_sounds)
            EXPECT_EQ(rec.request, nullptr) << "no block named the requests";
        EXPECT_EQ(back.vs_pending.request, nullptr);
        EXPECT_EQ(back.vs_check_due, uobject_effect::no_due) << "loading schedules no check";
        back.destroy();
    }
}

// A block that owns its sound request. The request points back at the block, and sound_request()
// leads from the block to the request, so a saved record can name the request by its block and
// find it again.
struct sound_block : vs_block {
    vs_sound_request req;
    sound_block() { req.block = this; }
    vs_sound_request* sound_request() override { return &req; }
};

// The effect carries a script whose second block owns a sound request.
struct saved_script_sounds : script_sounds {
    entity_manager manager;
    sound_block* block = nullptr;
    sound_call_counter ended;
    // The base SetUp runs first. The effect then gets an id and a name and is registered, because
    // saved references to entities and blocks are resolved through the entity manager.
    void SetUp() override {
        script_sounds::SetUp();
        g_entity_manager = &manager;
        e.id = 14;
        e.name = "yard_speaker";
        // The effect is a member of the fixture and not a heap object, so the test holds a
        // reference of its own.
        e.add_ref();
        ASSERT_TRUE(manager.register_entity(&e, e.id));
        auto* c = new vs_container(&e);
        c->name = "vs_talk";
        ASSERT_TRUE(e.add_script(c));
        // A plain block comes first, so the sound's block is not at index 0 and a lost index would
        // show.
        ASSERT_TRUE(c->add_block(new vs_block));
        block = new sound_block;
        ASSERT_TRUE(c->add_block(block));
        sound_find(block->req.sound, str_shared("voice\\talk"));
        block->req.importance = 4;
    }
    void TearDown() override {
        // Unregistered while the effect still exists; the base TearDown destroys it afterwards.
        manager.unregister_entity(&e, true);
        g_entity_manager = nullptr;
        script_sounds::TearDown();
    }
};

TEST_F(saved_script_sounds, theBlocksRequestItsEndAndTheParkedRecordComeBack) {
    // Bound to the registered entity and tagged as such. A delegate to a local counter could not
    // be found again from saved data.
    const delegate end_call =
        make_member_delegate<&uobject_effect::check_vs_sounds>(&e, delegate::tag_entity);
    e.vs_play_sound(block->req, {}, end_call);
    ASSERT_EQ(e.vs_sounds.size(), 1u);
    // No fade and start again: the sound keeps its record while its end is parked, so the save
    // holds both a playing and a parked entry for one request.
    e.interrupt_priority_sound(false, 1, 0);
    ASSERT_EQ(e.vs_pending.request, &block->req);
    const std::vector<uint8_t> bytes = vs_state_of(e);

    // In place: what played stops, the saved records take their places.
    ref_ptr<sound_instance> before = playing(block->req);
    ASSERT_TRUE(load_vs_state(e, bytes));
    EXPECT_FALSE(before->playing);
    ASSERT_EQ(e.vs_sounds.size(), 1u);
    EXPECT_EQ(e.vs_sounds[0].request, &block->req);
    EXPECT_EQ(e.vs_sounds[0].on_end, end_call);
    ASSERT_TRUE(e.vs_sounds[0].sound->sound);
    EXPECT_EQ(e.vs_sounds[0].sound->sound->end_delegate, end_call) << "it reports its end as before";
    EXPECT_EQ(e.vs_pending.request, &block->req) << "by its record's index";
    EXPECT_EQ(e.vs_pending.on_end, end_call);
    EXPECT_EQ(e.vs_pending.start_again, 1u);
}

TEST_F(saved_script_sounds, aParkedRequestWithoutARecordComesBackByItsBlockAndNoneLoadsEmpty) {
    // Set directly without playing anything, so there is no record in vs_sounds whose index the
    // parked entry could be saved by.
    e.vs_pending.request = &block->req;
    e.vs_pending.overwrite = 1;
    const std::vector<uint8_t> parked = vs_state_of(e);
    e.vs_pending.clear();
    const std::vector<uint8_t> none = vs_state_of(e);
    // A leftover entry that loading the empty state has to clear. Without it the null check after
    // the load would prove nothing.
    e.vs_pending.request = &block->req;
    ASSERT_TRUE(load_vs_state(e, none));
    EXPECT_EQ(e.vs_pending.request, nullptr);
    EXPECT_EQ(e.vs_pending.overwrite, 0u);
    ASSERT_TRUE(load_vs_state(e, parked));
    EXPECT_EQ(e.vs_pending.request, &block->req);
    EXPECT_EQ(e.vs_pending.overwrite, 1u);
    EXPECT_TRUE(e.vs_sounds.empty());
}

// No model has a sound player yet: a sound saved as the model's loads as a record without a sound,
// and the next check prunes it.
TEST_F(script_sounds, aSoundSavedAsTheModelsLoadsWithoutASoundAndTheCheckPrunesIt) {
    e.vs_play_sound(request("voice\\model", 255), {}, {});
    // Marked by hand, because playing the request made an ordinary sound.
    e.vs_sounds[0].by_model = 1;
    effect back;
    ASSERT_TRUE(load_vs_state(back, vs_state_of(e)));
    ASSERT_EQ(back.vs_sounds.size(), 1u);
    EXPECT_EQ(back.vs_sounds[0].by_model, 1u);
    EXPECT_FALSE(back.vs_sounds[0].sound->sound);
    back.check_vs_sounds();
    EXPECT_TRUE(back.vs_sounds.empty());
    EXPECT_EQ(back.vs_check_due, uobject_effect::no_due) << "removed, nothing left to wait for";
}

TEST_F(script_sounds, aDamagedStateIsRefusedWithALineAndNeverReadsPastItsBytes) {
    const test_support::log_recorder log;
    e.vs_play_sound(request("voice\\one", 255), {}, {});
    e.vs_play_sound(request("voice\\two", 255), {}, {});
    const std::vector<uint8_t> bytes = vs_state_of(e);
    // Tries each proper prefix, from no bytes at all to one byte short, and each has to be
    // refused.
    for (size_t cut = 0; cut < bytes.size(); ++cut) {
        effect b;
        EXPECT_FALSE(load_vs_state(b, std::vector<uint8_t>(bytes.begin(), bytes.begin() + cut))) << cut;
        // A load that fails part of the way may already have made records, so they are taken down
        // before the effect goes.
        b.destroy();
    }
    // A count the bytes cannot hold is refused before anything is made for it.
    std::vector<uint8_t> huge = bytes;
    // The state begins with the number of records. With its first three bytes at 0xFF that number
    // is far larger than the remaining bytes could hold.
    huge[0] = huge[1] = huge[2] = 0xFF;
    effect c;
    EXPECT_FALSE(load_vs_state(c, huge));
    EXPECT_TRUE(c.vs_sounds.empty());
    EXPECT_TRUE(log.contains("saved sounds do not fit"));
}

} // namespace

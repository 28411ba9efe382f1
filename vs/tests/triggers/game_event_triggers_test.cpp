/*
 * Tests the triggers that hear the game through vs_trigger_sources: game mode, time in game, level
 * mental state, weapon state and gamepad. game_lists takes the place of the game, so starting or
 * switching a trigger puts it into a plain vector that the test can count and call. A switch on or
 * off takes effect over a frame, so the tests run the frame list of call_lists before they look at
 * the result. Fired pins lead into a fan_block, whose hits count the calls per input. Where a test
 * uses both lists, they are declared before the triggers, so that a trigger's destructor still
 * finds them.
 */
#include "vs/blocks/triggers/dialog_input_triggers.h"
#include "vs/blocks/triggers/event_triggers.h"
#include "vs/blocks/triggers/game_triggers.h"
#include "core/archive/archive_io.h"
#include "core/archive/archive_stream.h"
#include "vs/tests/vs_test_blocks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <vector>

namespace {

using vs_test::call_lists;
using vs_test::fan_block;

// Has no content of its own: its address is the key under which game_lists files weapon listeners.
struct entity : ref_object {};

// The game's lists as plain vectors, and a game clock driven by hand in fixed frames.
struct game_lists final : vs_trigger_sources {
    uint8_t mode = 0;
    uint8_t mental = 255;
    std::vector<vs_game_timer_listener*> timers;
    std::vector<vs_level_mental_listener*> mentals;
    std::vector<vs_gamepad_listener*> pads;
    std::map<const void*, std::vector<weapon_state_listener*>> holders;
    // Initialised before the constructor body runs, so it holds the sources that were set before
    // this object replaces them; the destructor puts them back.
    vs_trigger_sources* previous = vs_get_trigger_sources();
    game_lists() { vs_set_trigger_sources(this); }
    ~game_lists() { vs_set_trigger_sources(previous); }

    // Frames of frame_ms each, as the game object tells its clock list: a listener may leave it.
    void run_time(uint32_t total_ms, uint32_t frame_ms) {
        // Frames are counted whole: 35000 ms in steps of 100 gives 350 calls, and a total that is
        // no multiple of the step runs over by part of a frame.
        for (uint32_t t = 0; t < total_ms; t += frame_ms)
            for (size_t i = 0; i < timers.size();) {
                vs_game_timer_listener* l = timers[i];
                l->on_game_time(frame_ms);
                // Step on only if the slot still holds the listener just called. When it has
                // removed itself, the next one has slid into slot i and an increment would skip
                // it; when it was the last, the size check keeps the index in range.
                if (i < timers.size() && timers[i] == l) ++i;
            }
    }
    void tell_mental(uint8_t to) {
        const uint8_t from = mental;
        // Stored before the telling, so a listener that asks level_mental_state() in its callback
        // gets the new state.
        mental = to;
        // Walks a copy, because a listener that leaves during the call would invalidate iterators
        // into mentals.
        for (vs_level_mental_listener* l : std::vector(mentals))
            l->on_level_mental(from, to);
    }

    uint8_t game_mode() override { return mode; }
    void add_game_timer_listener(vs_game_timer_listener* l) override { timers.push_back(l); }
    void remove_game_timer_listener(vs_game_timer_listener* l) override { std::erase(timers, l); }
    bool level_exists() override { return true; }
    bool add_level_mental_listener(vs_level_mental_listener* l) override {
        mentals.push_back(l);
        return true;
    }
    void remove_level_mental_listener(vs_level_mental_listener* l) override { std::erase(mentals, l); }
    uint8_t level_mental_state() override { return mental; }
    void add_gamepad_listener(vs_gamepad_listener* l) override { pads.push_back(l); }
    void remove_gamepad_listener(vs_gamepad_listener* l) override { std::erase(pads, l); }
    bool add_weapon_state_listener(const weak_ref& h, weapon_state_listener* l) override {
        // Filed by the object's address; operator[] makes an empty list for a holder seen for the
        // first time.
        holders[h.get<ref_counted>()].push_back(l);
        return true;
    }
    void remove_weapon_state_listener(const weak_ref& h, weapon_state_listener* l) override {
        std::erase(holders[h.get<ref_counted>()], l);
    }

    // From here on the calls do nothing or answer empty. A test whose trigger depends on one of
    // them has to give it a body first.
    void add_save_info_listener(save_info_listener*) override {}
    void remove_save_info_listener(save_info_listener*) override {}
    void add_net_state_listener(net_state_listener*) override {}
    void remove_net_state_listener(net_state_listener*) override {}
    weak_ref entity_by_id(uint16_t) override { return {}; }
    void add_anim_event_listener(const weak_ref&, anim_event_listener*) override {}
    void remove_anim_event_listener(const weak_ref&, anim_event_listener*) override {}
    void add_signal_listener(signal_listener*) override {}
    void remove_signal_listener(signal_listener*) override {}
    bool claim_script_stop(vs_owner*, script_stop_listener*) override { return false; }
    void release_script_stop(vs_owner*, script_stop_listener*) override {}
};

// Switches a trigger on or off through its inputs and the frame that follows.
void switch_to(trigger_abstract& t, call_lists& lists, bool on) {
    on ? t.activate() : t.deactivate();
    lists.run(vs_call_lists::frame_list);
}

// An off trigger, as a script whose "active" is false makes it.
template <class T> void make_off(T& t, call_lists& lists) {
    switch_to(t, lists, false);
    // A fatal gtest assertion in a helper returns from the helper alone, so the calling test goes
    // on after a failure here.
    ASSERT_FALSE(t.is_on());
}

// A mode without a pin of its own falls back to pin 0: mode 5 fires pin 5, while 7 and 200 fire
// pin 0. The trigger is off throughout and activate() still fires, since here it asks for the mode
// instead of switching the trigger on.
TEST(game_event_triggers, theGameModeFiresItsModesPinOnEveryActivateAndLeavesTheState) {
    call_lists lists;
    game_lists game;
    struct row {
        uint8_t mode;
        uint32_t pin;
    };
    for (const row r : {row{0, 0}, row{1, 1}, row{5, 5}, row{6, 6}, row{7, 0}, row{200, 0}}) {
        trigger_game_mode t;
        make_off(t, lists);
        fan_block seen;
        // The expected pin feeds counter 0 and the others feed counter 1, as does event below, so
        // one zero check covers every wrong pin.
        for (uint32_t i = 0; i < trigger_game_mode::mode_count; ++i)
            t.modes[i].push(&seen.in[i == r.pin ? 0 : 1]);
        t.event.push(&seen.in[1]);
        game.mode = r.mode;
        t.activate();
        t.activate();
        EXPECT_EQ(seen.hits[0], 2) << int(r.mode);
        EXPECT_EQ(seen.hits[1], 0) << int(r.mode);
        // An empty frame list shows that the hits came from inside activate() and that no switch
        // to on is waiting for the next frame.
        EXPECT_EQ(lists.size(vs_call_lists::frame_list), 0u) << int(r.mode);
        EXPECT_EQ(t.state(), trigger_abstract::state_off) << int(r.mode);
    }
}

// tmode picks the unit of the limit: 0 is hours, 1 minutes, 2 seconds. A limit of 1.5 with tmode 1
// is 90000 ms, so a run of 180000 ms fires at 90000 and again at 180000: reaching the limit
// exactly is enough, and the count then starts over.
TEST(game_event_triggers, timeInGameFiresEachTimeItsCountReachesTheLimitOrOnceAndLeavesTheClock) {
    call_lists lists;
    game_lists game;
    struct row {
        uint8_t tmode;
        float limit;
        bool once;
        uint32_t run_ms, frame_ms;
        int fires;
    };
    const row rows[] = {
        {2, 10.0f, false, 35000, 100, 3},  // every ten seconds
        {2, 10.0f, true, 35000, 100, 1},   // once, then off the clock
        {2, 10.0f, false, 9990, 10, 0},    // just short of the limit
        {1, 1.5f, false, 180000, 500, 2},  // a minute and a half
        {0, 0.5f, true, 1900000, 1000, 1}, // half an hour
        {3, 0.0f, false, 5000, 100, 0},    // a mode past the three never fires
    };
    for (const row& r : rows) {
        // A new trigger per row starts with an empty count, and its destructor takes it off the
        // clock at the end of the round, which the size check of the next round needs.
        trigger_time_in_game t;
        t.tmode = r.tmode;
        t.time_in_game = r.limit;
        t.once = r.once;
        fan_block seen;
        t.more.push(&seen.in[0]);
        t.start();
        ASSERT_EQ(game.timers.size(), 1u);
        game.run_time(r.run_ms, r.frame_ms);
        EXPECT_EQ(seen.hits[0], r.fires) << int(r.tmode) << " " << r.limit << " " << r.once;
        // Only a once trigger that has fired leaves the clock. The half-hour row fires at 1800000
        // ms and is gone for the last 100000 ms.
        EXPECT_EQ(game.timers.size(), r.once && r.fires ? 0u : 1u) << int(r.tmode) << " " << r.limit;
        // Leaving the clock does not switch the trigger off.
        EXPECT_TRUE(t.is_on());
    }
}

// A record without keys is read in order: the unit comes before the limit it measures.
TEST(game_event_triggers, timeInGameRecordsItsUnitBeforeItsLimit) {
    trigger_time_in_game t;
    t.tmode = 2;
    t.time_in_game = 7.5f;
    t.once = true;
    storage_ref storage{memory_writer::create()};
    // Flag 0 writes no keys, so the fields can be found by their distance from the end of the
    // record.
    ref_ptr<archive_stream> w(archive_writer_create(storage.get(), 0));
    t.save_props(*w);
    w->finish();
    const uint8_t* b = storage->bytes();
    const uint32_t n = storage->content_length();
    ASSERT_GE(n, 6u);
    float limit = 0.0f;
    // The last six bytes are tmode at n - 6, the four bytes of the limit from n - 5 to n - 2, and
    // once at n - 1. memcpy is used because the float may sit at an unaligned address.
    std::memcpy(&limit, b + n - 5, sizeof limit);
    EXPECT_EQ(b[n - 6], 2) << "tmode";
    EXPECT_FLOAT_EQ(limit, 7.5f);
    EXPECT_EQ(b[n - 1], 1) << "once";
    trigger_time_in_game back;
    ref_ptr<archive_stream> r = archive_reader_create({}, b, n);
    back.load_props(*r, 20);
    EXPECT_FALSE(r->failed());
    EXPECT_EQ(back.tmode, 2);
    EXPECT_FLOAT_EQ(back.time_in_game, 7.5f);
}

TEST(game_event_triggers, timeInGameCountsOnlyWhileOnAndForgetsItsCountWhenSwitchedOff) {
    call_lists lists;
    game_lists game;
    trigger_time_in_game t;
    // time_in_game keeps its default here; the counts below place it above 9000 ms and at or under
    // 10000 ms for this unit.
    t.tmode = 2;
    fan_block seen;
    t.more.push(&seen.in[0]);
    make_off(t, lists);
    // start() on an off trigger must not join the clock; switching it on does that later.
    t.start();
    EXPECT_TRUE(game.timers.empty());
    switch_to(t, lists, true);
    ASSERT_EQ(game.timers.size(), 1u);
    game.run_time(9000, 100);
    EXPECT_EQ(t.full_time, 9000u);
    // Switched off and on again, the nine seconds are gone: ten more are needed.
    switch_to(t, lists, false);
    EXPECT_TRUE(game.timers.empty());
    EXPECT_EQ(t.full_time, 0u);
    switch_to(t, lists, true);
    game.run_time(9000, 100);
    EXPECT_EQ(seen.hits[0], 0);
    // 9000 + 1000 ms reaches the limit. Had the first 9000 been kept, the second run would have
    // fired already.
    game.run_time(1000, 100);
    EXPECT_EQ(seen.hits[0], 1);
    // A destroyed trigger leaves the clock.
    {
        trigger_time_in_game gone;
        gone.start();
    }
    // The one left is t, which is still on.
    EXPECT_EQ(game.timers.size(), 1u);
}

TEST(game_event_triggers, levelMentalFiresTheFrameAfterAChangeIntoItsBorderAndCheckAtOnce) {
    call_lists lists;
    game_lists game;
    trigger_level_mental t;
    t.mental_border = 30;
    fan_block seen;
    t.event.push(&seen.in[0]);
    t.start();
    ASSERT_EQ(game.mentals.size(), 1u);
    // 255 to 20 misses the border, 20 to 30 enters it. The second call queues the event, so the
    // counter stays at 0 until the frame list runs.
    game.tell_mental(20);
    game.tell_mental(30);
    EXPECT_EQ(seen.hits[0], 0);
    lists.run(vs_call_lists::frame_list);
    EXPECT_EQ(seen.hits[0], 1);
    // Told 30 again: no change, nothing.
    game.tell_mental(30);
    lists.run(vs_call_lists::frame_list);
    EXPECT_EQ(seen.hits[0], 1);
    // From none into the border counts as a change.
    game.mental = 255;
    game.tell_mental(30);
    lists.run(vs_call_lists::frame_list);
    EXPECT_EQ(seen.hits[0], 2);
    // "check" answers from the state now, at once.
    t.check();
    EXPECT_EQ(seen.hits[0], 3);
    // 40 is off the border, so neither the frame nor check() adds a hit.
    game.tell_mental(40);
    lists.run(vs_call_lists::frame_list);
    t.check();
    EXPECT_EQ(seen.hits[0], 3);
    // Off: out of the list.
    switch_to(t, lists, false);
    EXPECT_TRUE(game.mentals.empty());
    // No border: never.
    trigger_level_mental none;
    none.event.push(&seen.in[1]);
    none.start();
    // This trigger keeps its default border of 255, and the change from 40 to 255 would match it
    // if 255 were an ordinary border.
    game.tell_mental(255);
    game.tell_mental(20);
    lists.run(vs_call_lists::frame_list);
    EXPECT_EQ(seen.hits[1], 0);
}

TEST(game_event_triggers, aDestroyedLevelMentalTriggerLeavesNoQueuedCallAndNoListEntry) {
    call_lists lists;
    game_lists game;
    auto* t = new trigger_level_mental;
    t->mental_border = 10;
    t->start();
    game.tell_mental(10);
    EXPECT_EQ(lists.size(vs_call_lists::frame_list), 1u);
    // The destructor has to take back the call queued by the change to 10, or the next frame would
    // call into a deleted trigger.
    delete t;
    EXPECT_EQ(lists.size(vs_call_lists::frame_list), 0u);
    EXPECT_TRUE(game.mentals.empty());
}

TEST(game_event_triggers, weaponStateJoinsItsTargetsWhileOnAndTellsBeginAndEnd) {
    call_lists lists;
    game_lists game;
    ref_ptr<entity> player(new entity);
    // Owns the blocks added to it, hence the plain new below and no delete.
    vs_container graph(nullptr);
    auto* t = new trigger_weapon_state;
    t->weapon_state = 9;
    auto* ref = new vs_test::entity_ref_block;
    ref->entity.set_object(player.get());
    auto* seen = new fan_block;
    // The reference goes first when the script is cleared: the trigger must not walk into it.
    ASSERT_TRUE(graph.add_block(ref));
    ASSERT_TRUE(graph.add_block(t));
    ASSERT_TRUE(graph.add_block(seen));
    // Wired before start(), because the trigger finds its holder through the target pin when it
    // joins.
    t->target.push(&ref->in);
    t->event.push(&seen->in[0]);
    t->end.push(&seen->in[1]);
    t->start();
    // References into a std::map stay valid while other keys come and go, so this one can be
    // watched to the end of the test.
    auto& list = game.holders[player.get()];
    ASSERT_EQ(list.size(), 1u);
    struct step {
        uint8_t from, to;
        int begins, ends;
    };
    // begins and ends are running totals. With weapon_state 9, 0->9 begins, 9->3 ends, 3->4
    // touches neither side and 4->9 begins again.
    for (const step s : {step{0, 9, 1, 0}, step{9, 3, 1, 1}, step{3, 4, 1, 1}, step{4, 9, 2, 1}}) {
        list[0]->on_weapon_state(s.from, s.to);
        EXPECT_EQ(seen->hits[0], s.begins) << int(s.from) << "->" << int(s.to);
        EXPECT_EQ(seen->hits[1], s.ends) << int(s.from) << "->" << int(s.to);
    }
    // Started twice, listed once; off, out of the holder's list.
    t->start();
    EXPECT_EQ(list.size(), 1u);
    switch_to(*t, lists, false);
    EXPECT_TRUE(list.empty());
    switch_to(*t, lists, true);
    EXPECT_EQ(list.size(), 1u);
    // A dying trigger leaves the holder's list without its pins' blocks.
    graph.clear();
    EXPECT_TRUE(list.empty());
}

TEST(game_event_triggers, theGamepadTriggerHearsThePadOnlyWhileOn) {
    call_lists lists;
    game_lists game;
    trigger_gamepad t;
    fan_block seen;
    t.connected.push(&seen.in[0]);
    t.disconnected.push(&seen.in[1]);
    t.start();
    ASSERT_EQ(game.pads.size(), 1u);
    // Each of the two calls fires one of the pins at once, with no frame run in between.
    game.pads[0]->on_gamepad(false);
    game.pads[0]->on_gamepad(true);
    EXPECT_EQ(seen.hits[0], 1);
    EXPECT_EQ(seen.hits[1], 1);
    switch_to(t, lists, false);
    EXPECT_TRUE(game.pads.empty());
}

} // namespace

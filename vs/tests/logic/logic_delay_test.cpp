#include "core/archive/archive_io.h"
#include "core/archive/archive_stream.h"
#include "core/delayed/delayed_call_queue.h"
#include "core/math/engine_random.h"
#include "vs/blocks/logic/logic_delay.h"
#include "vs/blocks/logic/logic_delay_kinds.h"
#include "vs/tests/vs_test_blocks.h"
#include "vs/blocks/logic/logic_services.h"
#include "vs/blocks/menu_blocks.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

// The game clock and the engine's queue, both the test's own.
struct delay_fixture : ::testing::Test, vs_logic_services {
    uint32_t now = 1000;
    delayed_call_queue queue;
    // Default member initialisers run before the constructor body, so both previous pointers are
    // read before the body installs the test's own queue and services.
    delayed_call_queue* previous_queue = delayed_call_queue::instance();
    vs_logic_services* previous_services = vs_get_logic_services();

    delay_fixture() {
        delayed_call_queue::set_instance(&queue);
        vs_set_logic_services(this);
    }
    // The body runs before the members are destroyed, so the global instance no longer points at
    // queue when queue goes away.
    ~delay_fixture() override {
        vs_set_logic_services(previous_services);
        delayed_call_queue::set_instance(previous_queue);
    }
    uint32_t game_time() override { return now; }
    uint32_t frame() override { return 0; }
    uint32_t own_slot() override { return no_slot; }

    // Advances the clock and runs what fell due.
    void advance_to(uint32_t t) {
        // The clock moves before the queue runs, because a block that starts again inside its fire
        // computes the next due time from game_time().
        now = t;
        queue.run_due(t);
    }
};

struct fire_counter : vs_block {
    int fires = 0;
    // The delegate is bound to this object's address, so the counter has to stay where it was
    // built for as long as an output can reach it.
    delegate in{this, member_function<&fire_counter::hit>()};
    void hit() { ++fires; }
};

// Carries state from one block to another through bytes alone. Since from is not touched after its
// save, between may move the clock or even destroy it, which is how the tests separate the moment
// of saving from the moment of loading. The reader is given storage's own pointer and length, so
// storage is declared first and outlives it.
template <class F> void round_trip(vs_block& from, vs_block& to, F between) {
    storage_ref storage(memory_writer::create());
    ref_ptr<archive_stream> w(archive_writer_create(storage.get(), archive_stream::flag_unsized));
    from.save_state(*w);
    w->finish();
    between();
    ref_ptr<archive_stream> r = archive_reader_create({}, storage->bytes(), storage->content_length());
    to.load_state(*r);
    EXPECT_FALSE(r->failed());
}

using logic_delay_test = delay_fixture;

TEST_F(logic_delay_test, theDefaultDelayFiresAHundredMillisecondsAfterStart) {
    logic_delay d;
    fire_counter c;
    d.out.push(&c.in);
    d.start_input.invoke();
    // The clock starts at 1000 and the default delay is 100, hence 1100. The queue runs an entry
    // only once the clock has passed its due time, so 1100 does nothing and 1101 fires.
    EXPECT_EQ(d.due_time, 1100u);
    advance_to(1100);
    EXPECT_EQ(c.fires, 0) << "due, not yet past";
    advance_to(1101);
    EXPECT_EQ(c.fires, 1);
    EXPECT_FALSE(d.pending());
    advance_to(3000);
    EXPECT_EQ(c.fires, 1);
}

TEST_F(logic_delay_test, aZeroDelayFiresInsideStart) {
    logic_delay d;
    d.min = 0;
    fire_counter c;
    d.out.push(&c.in);
    static_cast<vs_block&>(d).start(); // the script starting is no "start" signal
    EXPECT_EQ(c.fires, 0);
    // With min 0 and no random part the output fires inside the call and no entry is queued. The
    // clock is never advanced here.
    d.start_timer();
    EXPECT_EQ(c.fires, 1);
    EXPECT_EQ(queue.size(), 0u);
}

TEST_F(logic_delay_test, stopCancelsAndRestartMovesTheDueTime) {
    logic_delay d;
    fire_counter c;
    d.out.push(&c.in);
    d.start_timer();
    d.stop_input.invoke();
    EXPECT_EQ(queue.size(), 0u);
    advance_to(1200);
    EXPECT_EQ(c.fires, 0);
    d.start_timer(); // due 1300
    // Sets the clock without running the queue, so the fire due at 1300 is still pending when the
    // restart comes. The new due time is 1250 + 100 = 1350, and advancing to 1301 shows that the
    // old entry is really gone.
    now = 1250;
    d.restart_input.invoke();
    EXPECT_EQ(d.due_time, 1350u);
    EXPECT_EQ(queue.size(), 1u) << "the earlier fire went";
    advance_to(1301);
    EXPECT_EQ(c.fires, 0);
    advance_to(1351);
    EXPECT_EQ(c.fires, 1);
    // Deactivated, a start does nothing until activated again.
    d.deactivate_input.invoke();
    d.start_timer();
    EXPECT_FALSE(d.pending());
    d.activate_input.invoke();
    d.start_timer();
    EXPECT_TRUE(d.pending());
}

// The delay is min plus a random draw modulo the range. A draw has fifteen bits, at most 32767, so
// a range of 100000 never yields a delay longer than 32767 ms.
TEST_F(logic_delay_test, theRandomPartIsTheFifteenBitDrawModuloTheRange) {
    logic_delay d;
    d.min = 0;
    d.max = 100000;
    uint32_t longest = 0;
    for (uint32_t seed = 0; seed < 400; ++seed) {
        // The product wraps in 32 bits, which is well defined for unsigned values and gives widely
        // spaced seeds.
        engine_random_seed(seed * 2246822519u);
        // Drops the fire of the previous seed. Otherwise pending() could be true because of an
        // older draw when the new draw was 0 and fired at once.
        d.cancel();
        d.start_timer();
        if (!d.pending()) continue; // a draw of 0 fired at once
        longest = std::max(longest, d.due_time - now);
    }
    EXPECT_LE(longest, 32767u);
    EXPECT_GT(longest, 16384u) << "the draw spreads over its range";
}

TEST_F(logic_delay_test, theNoRestartFlagIgnoresASecondStartWhilePending) {
    for (bool no_restart : {true, false}) {
        logic_delay d;
        // Without the flag a second start does not replace the first: fires due at 1100 and 1150
        // both stay queued, so the counter reaches 2. With the flag the start at 1050 is ignored
        // and only the fire at 1100 happens. Replacing a pending fire is what the restart input
        // does.
        d.no_restart_while_pending = no_restart ? 1 : 0;
        fire_counter c;
        d.out.push(&c.in);
        // The previous round left the clock at 5000, so it is set back before the new delay
        // starts.
        now = 1000;
        d.start_timer();
        now = 1050;
        d.start_timer();
        advance_to(5000);
        EXPECT_EQ(c.fires, no_restart ? 1 : 2) << no_restart;
    }
}

TEST_F(logic_delay_test, aPendingFireSurvivesSaveAndLoad) {
    // Held by pointer so that it can be destroyed between the save and the load.
    auto a = std::make_unique<logic_delay>();
    logic_delay b;
    fire_counter c;
    b.out.push(&c.in);
    a->start_timer(); // due 1100
    now = 1040;
    round_trip(*a, b, [&] {
        a.reset();
        EXPECT_EQ(queue.size(), 0u) << "a dying delay takes its fire along";
        now = 5000;
    });
    // The time left is what survives, not the absolute due time: 1100 - 1040 = 60 ms were left at
    // the save, and the load at 5000 makes that 5060. Loading also queues the fire again.
    EXPECT_EQ(b.due_time, 5060u);
    EXPECT_EQ(queue.size(), 1u);
    advance_to(5059);
    EXPECT_EQ(c.fires, 0);
    advance_to(5061);
    EXPECT_EQ(c.fires, 1);
}

// One remaining time at the save and what the loaded block must show for it.
struct saved_case {
    const char* what;
    uint32_t due_left; // 0: nothing pending
    bool pending_after;
    uint32_t due_after; // relative to the load's clock
};

// The clock jumps from 1000 to 7000 between save and load, so only a relative time can give these
// results. With 500 ms left the fire is due at 7500 and with 3 ms at 7003. With 1 or 2 ms left it
// comes back due at 7000 itself, still pending, so a near fire is not mistaken for the "nothing
// pending" mark.
TEST_F(logic_delay_test, theSavedDueTimeMarksNothingPendingAndNeverLosesANearFire) {
    const saved_case cases[] = {
        {"nothing pending", 0, false, 0},   {"far", 500, true, 500},
        {"one millisecond", 1, true, 0},    {"two milliseconds", 2, true, 0},
        {"three milliseconds", 3, true, 3},
    };
    for (const saved_case& c : cases) {
        logic_delay a, b;
        now = 1000;
        // A remaining time of 0 means the delay is not scheduled at all. Calling schedule(0) would
        // be a different case.
        if (c.due_left) a.schedule(c.due_left);
        round_trip(a, b, [&] { now = 7000; });
        EXPECT_EQ(b.pending(), c.pending_after) << c.what;
        if (c.pending_after) {
            EXPECT_EQ(b.due_time, 7000 + c.due_after) << c.what;
        }
        a.cancel();
        b.cancel();
    }
}

// Covers all four combinations of the two low bits: 2 gives an active delay that may restart, 1 an
// inactive one with no_restart_while_pending set.
TEST_F(logic_delay_test, flagsReadActiveFromBitOneAndNoRestartFromBitZero) {
    struct flags_case {
        uint8_t dflags;
        uint8_t active, no_restart;
    };
    for (const flags_case& c :
         {flags_case{0, 0, 0}, flags_case{1, 0, 1}, flags_case{2, 1, 0}, flags_case{3, 1, 1}}) {
        logic_delay d;
        storage_ref storage(memory_writer::create());
        ref_ptr<archive_stream> w(archive_writer_create(storage.get(), archive_stream::flag_unsized));
        // load_props reads the position ahead of the block's own fields, so every record has to
        // begin with one.
        vs_block::save_default_pos(*w);
        uint32_t mn = 5, mx = 9;
        uint8_t f = c.dflags;
        io(*w, "min", mn);
        io(*w, "max", mx);
        io(*w, "dflags", io_bits8(f));
        w->finish();
        ref_ptr<archive_stream> r = archive_reader_create({}, storage->bytes(), storage->content_length());
        d.load_props(*r, 20);
        EXPECT_FALSE(r->failed());
        EXPECT_EQ(d.min, 5u);
        EXPECT_EQ(d.max, 9u);
        EXPECT_EQ(d.active, c.active) << int(c.dflags);
        EXPECT_EQ(d.no_restart_while_pending, c.no_restart) << int(c.dflags);
    }
}

// Bit 0 set means locked from the beginning, so nothing passes. Bit 1 lets one signal through and
// then locks, so one of three passes. The upper four bits are masked off on load, which makes 0xF0
// behave as 0.
TEST(logic_locker, theFlagsDecideWhichSignalsPass) {
    struct locker_case {
        uint8_t flags;
        int passed; // of three
    };
    for (const locker_case& c :
         {locker_case{0, 3}, locker_case{1, 0}, locker_case{2, 1}, locker_case{0xF0, 3}}) {
        logic_locker l;
        storage_ref storage(memory_writer::create());
        ref_ptr<archive_stream> w(archive_writer_create(storage.get(), archive_stream::flag_unsized));
        vs_block::save_default_pos(*w);
        uint8_t f = c.flags;
        io(*w, "flags", io_bits8(f));
        w->finish();
        ref_ptr<archive_stream> r = archive_reader_create({}, storage->bytes(), storage->content_length());
        l.load_props(*r, 20);
        EXPECT_EQ(l.flags, c.flags & 0x0F);
        fire_counter k;
        l.out.push(&k.in);
        for (int i = 0; i < 3; ++i)
            l.in_input.invoke();
        EXPECT_EQ(k.fires, c.passed) << int(c.flags);
        // Checked after the three signals: flags 2 has locked itself by then, so only 0 and 0xF0,
        // whose two low bits are clear, are still on.
        EXPECT_EQ(l.is_on(), c.flags % 4 == 0) << int(c.flags);
    }
    logic_locker a, b;
    // A negative value shows that the sign survives the round trip.
    a.added = -3;
    round_trip(a, b, [] {});
    EXPECT_EQ(b.added, -3);
}

// Properties from a record written by fill after the zero position.
void load_props(vs_block& b, const std::function<void(archive_stream&)>& fill) {
    storage_ref storage(memory_writer::create());
    ref_ptr<archive_stream> w(archive_writer_create(storage.get(), archive_stream::flag_unsized));
    vs_block::save_default_pos(*w);
    fill(*w);
    w->finish();
    // The result of failed() is not checked here, unlike in round_trip, so a test that passes a
    // record meant to be refused looks at the block itself afterwards.
    ref_ptr<archive_stream> r = archive_reader_create({}, storage->bytes(), storage->content_length());
    b.load_props(*r, 20);
}

// Collects output names in the order the block enumerates them. The lambda captures nothing, so
// the vector travels through the user pointer, and each name is copied into a string.
std::vector<std::string> output_names(vs_block& b) {
    std::vector<std::string> names;
    b.enumerate_outputs(
        [](void* u, void*, const char* n) { static_cast<std::vector<std::string>*>(u)->push_back(n); },
        &names);
    return names;
}

// Writes the fields every delay record starts with. Derived kinds append theirs after this call,
// and the order has to match the one they are read in.
void write_delay_props(archive_stream& w, uint32_t min, uint32_t max, uint8_t dflags) {
    io(w, "min", min);
    io(w, "max", max);
    io(w, "dflags", io_bits8(dflags));
}

TEST_F(logic_delay_test, theRepeatingDelayStartsAgainWithThePeriodTheScriptScaled) {
    logic_delay_ex d;
    d.min = 200;
    d.mul_val = 3;
    d.add_val = 50;
    fire_counter c;
    d.out.push(&c.in);
    d.start_input.invoke();
    advance_to(1201);
    EXPECT_EQ(c.fires, 1);
    // The fire ran at 1201, and the next due time counts from there: 1201 + 200 = 1401, not 1200 +
    // 200.
    EXPECT_EQ(d.due_time, 1401u) << "it started again with its period";
    // Changing the period leaves the round already queued alone. It still comes due at 1401 and
    // fires at 1402, and only the following one uses 200 * 3 + 50 = 650.
    d.mul_input.invoke(); // 600
    d.inc_input.invoke(); // 650
    advance_to(1402);
    EXPECT_EQ(c.fires, 2);
    EXPECT_EQ(d.due_time, 1402u + 650u);
    // Integer division drops the remainder: 650 / 3 = 216, then 216 - 50 = 166.
    d.div_input.invoke(); // 216
    d.dec_input.invoke(); // 166
    EXPECT_EQ(d.cur_time, 166u);
    // The period is unsigned, so taking 1000 from 166 has to stop at 0 instead of wrapping to a
    // huge delay.
    d.add_val = 1000;
    d.dec_input.invoke();
    EXPECT_EQ(d.cur_time, 0u) << "never below 0";
    d.stop_input.invoke();
    advance_to(5000);
    EXPECT_EQ(c.fires, 2);
}

TEST_F(logic_delay_test, dividingThePeriodByZeroKeepsItAndDownToNothingEndsTheRepeats) {
    struct div_case {
        uint32_t period, factor, after;
    };
    // A factor of 0 leaves the period unchanged, and 1 / 2 rounds down to 0.
    const div_case cases[] = {{500, 0, 500}, {500, 2, 250}, {1, 2, 0}, {7, 1, 7}};
    for (const div_case& k : cases) {
        logic_delay_ex d;
        d.cur_time = k.period;
        d.mul_val = k.factor;
        d.div_input.invoke();
        EXPECT_EQ(d.cur_time, k.after) << k.period << " / " << k.factor;
    }
    // A one-millisecond period halved to nothing: the pending round fires, and no other follows.
    logic_delay_ex d;
    d.min = 1;
    d.mul_val = 2;
    fire_counter c;
    d.out.push(&c.in);
    d.start_input.invoke();
    d.div_input.invoke();
    advance_to(now + 2);
    EXPECT_EQ(c.fires, 1);
    // A due time of 0 means nothing is scheduled: the period was 0 when the round fired, so the
    // delay did not start again.
    EXPECT_EQ(d.due_time, 0u);
    advance_to(now + 5000);
    EXPECT_EQ(c.fires, 1);
}

TEST_F(logic_delay_test, theCountdownsNeverRestartWhateverTheirFlagsSay) {
    logic_delay_hud hud;
    logic_delay_hq hq;
    for (logic_delay* d : {static_cast<logic_delay*>(&hud), static_cast<logic_delay*>(&hq)}) {
        // The value 2 sets only the active bit. Both countdown kinds must still come out with
        // no_restart_while_pending set, since for them it does not depend on the record.
        load_props(*d, [](archive_stream& w) { write_delay_props(w, 100, 0, 2); });
        EXPECT_EQ(d->no_restart_while_pending, 1);
        EXPECT_EQ(d->active, 1);
    }
    // The respawn countdown: a lock counted, the unlock ending it at once.
    fire_counter c;
    hud.out.push(&c.in);
    hud.lock_input.invoke();
    hud.lock_input.invoke();
    EXPECT_EQ(hud.respawn_locks, 2u);
    EXPECT_EQ(hud.timer_locked, 1);
    // One unlock clears both locks instead of taking off one, and it fires although no countdown
    // had been started.
    hud.unlock_input.invoke();
    EXPECT_EQ(c.fires, 1);
    EXPECT_EQ(hud.respawn_locks, 0u);
    EXPECT_EQ(hud.timer_locked, 0);
}

TEST_F(logic_delay_test, aLongCountdownTicksASecondAtATimeAndPausesAndResumes) {
    logic_delay_hq d;
    load_props(d, [](archive_stream& w) {
        write_delay_props(w, 3500, 0, 2);
        io(w, "_add_val", uint32_t(100));
        io(w, "_draw_bar", true);
        io(w, "_start_coefficient", 2.0f);
    });
    EXPECT_FLOAT_EQ(d.start_coefficient, 2.0f);
    fire_counter c;
    d.out.push(&c.in);
    d.start_input.invoke();
    EXPECT_EQ(d.total_time, 3500u);
    EXPECT_EQ(d.due_time, 4500u) << "the state names the countdown's end";
    ASSERT_EQ(queue.size(), 1u);
    // The queue holds only the next tick, 1000 + 1000, while due_time shows the end of the whole
    // countdown.
    EXPECT_EQ(queue.entries()[0].due, 2000u) << "a tick of at most a second";
    for (uint32_t t = 1100; t <= 2100; t += 100)
        advance_to(t);
    // The tick due at 2000 runs in the first step past it, at 2100, and takes off the time really
    // elapsed: 3500 - 1100 = 2400. The coefficient of 2 from the record plays no part yet.
    EXPECT_EQ(d.delay_time, 2400u) << "the tick ran at 2100";
    d.stop_input.invoke();
    // After a stop t0 holds the time already counted, 1100 ms, and the 6900 ms spent paused do not
    // reduce what is left.
    EXPECT_EQ(d.t0, 1100u);
    advance_to(9000);
    EXPECT_EQ(c.fires, 0) << "paused";
    d.continue_input.invoke();
    EXPECT_EQ(d.delay_time, 2400u);
    // Twice the speed from now: the rest takes half the time.
    d.boost_up_input.invoke();
    EXPECT_FLOAT_EQ(d.cur_coeff, 2.0f);
    // At double speed 2400 ms last 1200, which puts the nominal end at 10200. The fire comes from
    // a queue tick, though, and ticks run only once the clock has passed them in these 100 ms
    // steps, so it is seen at 10400.
    for (uint32_t t = 9100; t <= 10300; t += 100)
        advance_to(t);
    EXPECT_EQ(c.fires, 0);
    advance_to(10400);
    EXPECT_EQ(c.fires, 1) << "2400 ms at twice the speed from 9000";
    EXPECT_FALSE(d.pending());
}

TEST_F(logic_delay_test, markedCountdownsListTheirMarksByTimeAndFireThemAsTheyPass) {
    vs_test::call_lists lists;
    logic_delay_hq_ex d;
    load_props(d, [](archive_stream& w) {
        write_delay_props(w, 2500, 0, 2);
        io(w, "_add_val", uint32_t(0));
        io(w, "_draw_bar", false);
        io(w, "_start_coefficient", 1.0f);
        // old_count says how many time_N fields follow, while count, read after them, sets the
        // number of marks. Here 2 times are given for 3 marks, so the third keeps 0. Each mark's
        // output is named by its time in decimal.
        io(w, "old_count", uint32_t(2));
        io(w, "time_0", uint32_t(500));
        io(w, "time_1", uint32_t(1000));
        io(w, "count", uint32_t(3));
        io(w, "out2timer", true);
        io(w, "delta", uint32_t(250));
        io(w, "team", uint8_t(2));
    });
    EXPECT_EQ(output_names(d), (std::vector<std::string>{"out", "target", "500", "1000", "0"}))
        << "the mark past old_count keeps time 0";
    d.marks[2].value = 2000;
    load_props(d, [](archive_stream& w) {
        write_delay_props(w, 2500, 0, 2);
        io(w, "_add_val", uint32_t(0));
        io(w, "_draw_bar", false);
        io(w, "_start_coefficient", 1.0f);
        io(w, "old_count", uint32_t(3));
        io(w, "time_0", uint32_t(500));
        io(w, "time_1", uint32_t(1000));
        io(w, "time_2", uint32_t(2000));
        io(w, "count", uint32_t(3));
        io(w, "out2timer", false);
        io(w, "delta", uint32_t(250));
        io(w, "team", uint8_t(0));
    });
    EXPECT_EQ(output_names(d), (std::vector<std::string>{"out", "target", "500", "1000", "2000"}));
    std::vector<int> order;
    struct mark_sink : vs_block {
        std::vector<int>* order;
        int id;
        delegate in{this, member_function<&mark_sink::hit>()};
        void hit() { order->push_back(id); }
    } sinks[4];
    for (int i = 0; i < 4; ++i) {
        sinks[i].order = &order;
        sinks[i].id = i;
    }
    // The last sink hangs on the countdown's own output, so the expected order also proves that
    // the marks at 500, 1000 and 2000 pass before the end at 2500.
    d.out.push(&sinks[3].in);
    for (uint32_t i = 0; i < 3; ++i)
        d.marks[i].pin.push(&sinks[i].in);
    d.start_input.invoke();
    // Small steps keep the marks apart, so each passes in a step of its own. Every step runs the
    // queue first and then the frame list, as both are needed for the countdown to progress here.
    for (uint32_t t = 1010; t <= 4000; t += 10) {
        advance_to(t);
        lists.run(vs_call_lists::frame_list);
    }
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(d.marks[1].flag, 1);

    // A count past what the marks' vector holds is refused; the marks stay.
    load_props(d, [](archive_stream& w) {
        write_delay_props(w, 2500, 0, 2);
        io(w, "_add_val", uint32_t(0));
        io(w, "_draw_bar", false);
        io(w, "_start_coefficient", 1.0f);
        // No times follow, so the count alone has to be enough for the refusal, and the three
        // marks of the previous load remain.
        io(w, "old_count", uint32_t(70000));
    });
    EXPECT_EQ(d.mark_count(), 3u);
}

// The local player as the countdowns see it, and the UI's respawn side as they tell it.
struct respawn_world : vs_entities, vs_ui_ops {
    struct thing : ref_object {};
    ref_ptr<thing> me{new thing}, other{new thing};
    weak_ref me_ref, other_ref;
    bool alive = true;
    std::vector<std::string> allowed;
    std::vector<vs_ui_ops::respawn_timer> timers;
    vs_entities* previous_entities = vs_get_entities();
    vs_ui_ops* previous_ui = vs_get_ui_ops();
    respawn_world() {
        me_ref.set_object(me.get());
        other_ref.set_object(other.get());
        vs_set_entities(this);
        vs_set_ui_ops(this);
    }
    ~respawn_world() {
        vs_set_ui_ops(previous_ui);
        vs_set_entities(previous_entities);
    }
    vs_owner* owner(uint16_t) override { return nullptr; }
    bool refused(uint16_t) override { return false; }
    weak_ref level_player() override { return me_ref; }
    // Only the local player can be alive here, so clearing the flag makes every entity dead.
    bool is_alive_entity(const weak_ref& e) override { return alive && vs_same_entity(e, me_ref); }
    bool show_menu(const str_shared&, vs_menu_listener*) override { return false; }
    void hide_menu(const str_shared&, vs_menu_listener*) override {}
    void allow_respawn(uint8_t on, const char* caller) override {
        // std::to_string widens the byte to an int, so 1 is recorded as the digit and not as a
        // character code.
        allowed.push_back(std::to_string(on) + " " + caller);
    }
    void set_respawn_timer(const respawn_timer& t) override { timers.push_back(t); }
};

TEST_F(logic_delay_test, theRespawnCountdownRunsForTheLocalPlayerAloneAndTellsTheUi) {
    respawn_world w;
    vs_test::entity_ref_block mine, theirs;
    mine.entity = w.me_ref;
    theirs.entity = w.other_ref;
    struct owner_case {
        const char* what;
        bool ctf;
        vs_test::entity_ref_block* target;
        bool runs;
    };
    // Without a target the countdown belongs to everybody, except in a flag game, where it belongs
    // to nobody. With a target, the target has to be the local player. The UI is told of a timer
    // only when the countdown runs.
    const owner_case owners[] = {{"no target", false, nullptr, true},
                                 {"no target in a flag game", true, nullptr, false},
                                 {"the local player", true, &mine, true},
                                 {"another player", false, &theirs, false}};
    for (const owner_case& c : owners) {
        logic_delay_hud d;
        d.min = 3000;
        d.ctf_logic = c.ctf;
        d.respawn_time = 1;
        if (c.target) d.target.push(&c.target->in);
        w.timers.clear();
        d.start_input.invoke();
        EXPECT_EQ(d.pending(), c.runs) << c.what;
        EXPECT_EQ(w.timers.size(), c.runs ? 1u : 0u) << c.what;
        // "stop" belongs to the local player's countdown too.
        d.stop_input.invoke();
        EXPECT_FALSE(d.pending()) << c.what;
    }

    logic_delay_hud d;
    d.min = 2000;
    d.max = 5000;
    d.delta = 1500;
    d.respawn_time = 1;
    d.buy_respawn = 1;
    d.cost_respawn = 40;
    d.buy_cost_coeff = 50.0f;
    fire_counter c;
    d.out.push(&c.in);
    // Gives the length directly, so the random part between min and max does not enter and the
    // remaining time is exactly 2000.
    d.schedule(2000);
    ASSERT_EQ(w.timers.size(), 1u);
    EXPECT_EQ(w.timers[0].remaining_ms, 2000u);
    EXPECT_FALSE(w.timers[0].finished);
    EXPECT_TRUE(w.timers[0].buyable);
    EXPECT_EQ(w.timers[0].cost, 40u);
    // The property is a percentage and the UI gets a fraction: 50 becomes 0.5.
    EXPECT_FLOAT_EQ(w.timers[0].buy_cost_coeff, 0.5f);
    EXPECT_EQ(w.timers[0].length_ms, 5000u) << "the longer bound";
    // Taking off more than remains fires at once.
    advance_to(1500);
    // At 1500 the fire due at 3000 has 1500 ms left, which is exactly delta, so nothing remains
    // and the output fires within this call.
    d.delta_down_input.invoke();
    EXPECT_EQ(c.fires, 1);
    EXPECT_TRUE(w.timers.back().finished);

    // The first lock lets a dead player respawn; a living one waits for "Allow respawn".
    struct lock_case {
        bool alive;
        std::vector<std::string> told;
    };
    const lock_case locks[] = {{false, {"1 delay hud. line 1696"}}, {true, {}}};
    for (const lock_case& l : locks) {
        logic_delay_hud h;
        w.alive = l.alive;
        w.allowed.clear();
        h.lock_input.invoke();
        // The second lock must not tell the UI again, so a dead player's list holds one entry and
        // a living player's none.
        h.lock_input.invoke();
        EXPECT_EQ(w.allowed, l.told) << l.alive;
        h.allow_input.invoke();
        EXPECT_EQ(h.respawn_allowed, 0) << "no allowance without the respawn time";
        h.respawn_time = 1;
        h.allow_input.invoke();
        EXPECT_EQ(h.respawn_allowed, 1);
        EXPECT_EQ(h.local_alive, l.alive ? 1 : 0);
        // For a living player the list was empty until now, so back() relies on the allow signal
        // above having reported to the UI.
        EXPECT_EQ(w.allowed.back(), "1 delay_hud. line 1722");
    }
}

TEST_F(logic_delay_test, aLongCountdownTakesActivationOnlyForThePlayer) {
    respawn_world w;
    vs_test::entity_ref_block mine, theirs;
    mine.entity = w.me_ref;
    theirs.entity = w.other_ref;
    for (auto [target, takes] : {std::pair{&mine, true}, std::pair{&theirs, false}}) {
        logic_delay_hq d;
        d.target.push(&target->in);
        d.deactivate_input.invoke();
        d.activate_input.invoke();
        // With another player as target, active ends at 0: the activate signal was ignored.
        EXPECT_EQ(d.active, takes ? 1 : 0);
    }
    // A countdown without a target takes activation as if it were the player's.
    logic_delay_hq untargeted;
    untargeted.deactivate_input.invoke();
    untargeted.activate_input.invoke();
    EXPECT_EQ(untargeted.active, 1);
}

} // namespace

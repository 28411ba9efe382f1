#include "core/archive/archive_io.h"
#include "core/archive/archive_stream.h"
#include "core/delayed/delayed_call_queue.h"
#include "vs/blocks/action_motion_control.h"
#include "vs/blocks/action_pieces.h"
#include "vs/blocks/net_respawn.h"
#include "vs/tests/vs_test_blocks.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

// Installs itself as the process-wide pad for its own lifetime. The member previous is initialised
// before the constructor body runs, so it holds the pad that was there before; nested pads must
// therefore die in reverse order.
struct pad final : vs_pad_vibration {
    // Starts outside the range 0 to 1, so a level that was never sent cannot pass for a sent 0.
    float got[2] = {-1.0f, -1.0f};
    int calls = 0;
    vs_pad_vibration* previous = vs_get_pad_vibration();
    pad() { vs_set_pad_vibration(this); }
    ~pad() { vs_set_pad_vibration(previous); }
    void set_pad_vibration(float a, float b) override {
        got[0] = a;
        got[1] = b;
        ++calls;
    }
};

// One step is 0.1, followed by the clamp: 0.95 + 0.1 = 1.05 becomes 1, 0.05 - 0.1 becomes 0, and
// 0.5 - 0.1 stays 0.4. The other level goes out unchanged in the same call.
TEST(action_play_vibration, stepsAreClampedAndHandedToThePad) {
    struct step_case {
        const char* input;
        float ff0, ff1;
        float expected0, expected1;
    };
    const step_case cases[] = {
        {"FF0 +", 0.95f, 0.3f, 1.0f, 0.3f},
        {"FF1 -", 0.2f, 0.05f, 0.2f, 0.0f},
        {"FF0 -", 0.5f, 0.5f, 0.4f, 0.5f},
        {"FF1 +", 0.0f, 0.0f, 0.0f, 0.1f},
    };
    for (const step_case& c : cases) {
        pad p;
        action_play_vibration b;
        b.force[0] = c.ff0;
        b.force[1] = c.ff1;
        struct find {
            const char* name;
            delegate* d;
        } f{c.input, nullptr};
        // The callback captures nothing, so the wanted name and the slot for the found pin travel
        // through the user pointer.
        b.enumerate_inputs(
            [](void* u, void* pin, const char* n) {
                auto* f = static_cast<find*>(u);
                if (std::string(n) == f->name) f->d = static_cast<delegate*>(pin);
            },
            &f);
        ASSERT_NE(f.d, nullptr) << c.input;
        f.d->invoke();
        EXPECT_FLOAT_EQ(p.got[0], c.expected0) << c.input;
        EXPECT_FLOAT_EQ(p.got[1], c.expected1) << c.input;
        EXPECT_EQ(p.calls, 1);
    }
}

// Activation sends the levels as stored, past 1 too; only the steps keep them within 0 .. 1.
TEST(action_play_vibration, activationSendsTheStoredLevelsAndDeactivationStops) {
    pad p;
    vs_test::call_lists lists;
    action_play_vibration b;
    b.force[0] = 1.5f;
    b.force[1] = 0.25f;
    b.activate_input.invoke();
    EXPECT_EQ(p.calls, 1) << "at once";
    EXPECT_FLOAT_EQ(p.got[0], 1.5f);
    EXPECT_FLOAT_EQ(p.got[1], 0.25f);
    b.step(1, true);
    EXPECT_FLOAT_EQ(p.got[0], 1.0f) << "a step clamps both";
    EXPECT_FLOAT_EQ(p.got[1], 0.35f);
    b.on_deactivate();
    EXPECT_FLOAT_EQ(p.got[0], 0.0f);
    EXPECT_FLOAT_EQ(p.got[1], 0.0f);
    EXPECT_FALSE(b.finished()) << "nothing ends";
}

TEST(action_play_vibration, activationRunsAtOnce) {
    vs_test::call_lists lists;
    action_play_vibration b;
    // The block is put into its finished state first; only then does a cleared flag prove that the
    // activation ran on_activate within the signal.
    b.finish_once();
    ASSERT_TRUE(b.finished());
    b.activate_input.invoke();
    EXPECT_FALSE(b.finished()) << "on_activate ran inside the signal";
    EXPECT_EQ(lists.size(vs_call_lists::frame_list), 0u);
}

TEST(action_motion_control, speedFactorsAreClampedAfterEachStep) {
    struct coef_case {
        bool acc;
        float coef, factor, expected;
    };
    // The product or quotient is kept within 0.01 to 10: 9 x 2 = 18 becomes 10, and 0.02 / 4 =
    // 0.005 becomes 0.01. The last two cases stay inside the range.
    for (const coef_case& c : {coef_case{true, 9.0f, 2.0f, 10.0f}, coef_case{false, 0.02f, 4.0f, 0.01f},
                               coef_case{true, 1.5f, 2.0f, 3.0f}, coef_case{false, 3.0f, 2.0f, 1.5f}}) {
        action_motion_control b;
        b.spd_coef = c.coef;
        (c.acc ? b.spd_coef_acc : b.spd_coef_decc) = c.factor;
        (c.acc ? b.acc_input : b.decc_input).invoke();
        EXPECT_FLOAT_EQ(b.spd_coef, c.expected) << c.coef << (c.acc ? " acc " : " decc ") << c.factor;
    }
}

// A dying block takes its four queued calls along and leaves another block's.
TEST(action_motion_control, deletingABlockRemovesItsQueuedCallsOnly) {
    delayed_call_queue q;
    delayed_call_queue* saved = delayed_call_queue::instance();
    delayed_call_queue::set_instance(&q);
    // On the heap, so that it can die in the middle of the test while b lives on.
    auto a = std::make_unique<action_motion_control>();
    action_motion_control b;
    for (action_motion_control* m : {a.get(), &b})
        for (delegate* d : {&m->fwd_input, &m->pause_input, &m->bwd_input, &m->stop_input})
            d->invoke();
    ASSERT_EQ(q.size(), 8u);
    a.reset();
    EXPECT_EQ(q.size(), 4u);
    for (const delayed_call_queue::entry& e : q.entries())
        EXPECT_EQ(e.call.target(), &b);
    delayed_call_queue::set_instance(saved);
}

TEST(lightning_plane_hit, takesTheNearestPositiveDistanceToThePlane) {
    struct plane_case {
        const char* what;
        vec3f origin, direction;
        float best;
        bool hit;
        float best_after;
    };
    // The plane lies at height 2, so falling from 10 gives 8, and the slanted ray covers its 2
    // units of height at 0.8 a unit, giving 2.5. A distance of 0 counts as a hit; a miss leaves
    // best as it was.
    const plane_case cases[] = {
        {"down onto the plane", {0, 10, 0}, {0, -1, 0}, 100.0f, true, 8.0f},
        {"beyond the best", {0, 10, 0}, {0, -1, 0}, 5.0f, false, 5.0f},
        {"pointing away", {0, 10, 0}, {0, 1, 0}, 100.0f, false, 100.0f},
        {"along the plane", {0, 10, 0}, {1, 0, 0}, 100.0f, false, 100.0f},
        {"on the plane", {0, 2, 0}, {0, -1, 0}, 100.0f, true, 0.0f},
        {"slanted", {0, 4, 0}, {0.6f, -0.8f, 0}, 100.0f, true, 2.5f},
    };
    for (const plane_case& c : cases) {
        float best = c.best;
        EXPECT_EQ(lightning_plane_hit(c.origin, c.direction, 2.0f, best), c.hit) << c.what;
        EXPECT_FLOAT_EQ(best, c.best_after) << c.what;
    }
}

template <class Save, class Load> bool round_trip(Save save, Load load) {
    storage_ref storage(memory_writer::create());
    ref_ptr<archive_stream> w(archive_writer_create(storage.get(), archive_stream::flag_unsized));
    save(*w);
    // The writer is finished before the reader is opened over the stored bytes, and storage
    // outlives both streams.
    w->finish();
    ref_ptr<archive_stream> r = archive_reader_create({}, storage->bytes(), storage->content_length());
    load(*r);
    return !r->failed();
}

TEST(spawn_base, coverReuseDelayAndCountFollowThePosition) {
    net_respawn_ex a, b;
    a.cover_reuse_delay = 7000;
    a.count = 3;
    EXPECT_TRUE(round_trip([&](archive_stream& w) { a.save_props(w); },
                           [&](archive_stream& r) {
                               // Preset to 1, so that the zeros checked below must have come from
                               // the archive.
                               uint16_t x = 1, y = 1;
                               io(r, "posx", x);
                               io(r, "posy", y);
                               EXPECT_EQ(x, 0);
                               EXPECT_EQ(y, 0);
                               uint32_t delay = 0;
                               uint8_t count = 0;
                               io(r, "cover_reuse_delay", delay);
                               io(r, "count", count);
                               EXPECT_EQ(delay, 7000u);
                               EXPECT_EQ(count, 3);
                           }));
    EXPECT_TRUE(round_trip([&](archive_stream& w) { a.save_props(w); },
                           [&](archive_stream& r) { b.load_props(r, 20); }));
    EXPECT_EQ(b.cover_reuse_delay, 7000u);
    EXPECT_EQ(b.count, 3);
}

TEST(io_old_results, idsRoundTripAndADamagedCountIsRefused) {
    u_vector<uint16_t> out, in;
    for (uint16_t id : {uint16_t(5), uint16_t(0xFFFF), uint16_t(300)})
        out.push_back(id);
    EXPECT_TRUE(round_trip([&](archive_stream& w) { io_old_results(w, out); },
                           [&](archive_stream& r) { EXPECT_TRUE(io_old_results(r, in)); }));
    ASSERT_EQ(in.size(), 3u);
    EXPECT_EQ(in[0], 5);
    EXPECT_EQ(in[1], 0xFFFF);
    EXPECT_EQ(in[2], 300);
    u_vector<uint16_t> damaged;
    // Only the count is written, with no ids behind it. The refusal has to show three ways: the
    // loader's false, the failed reader that makes round_trip false, and a list left empty.
    EXPECT_FALSE(round_trip(
        [&](archive_stream& w) {
            uint32_t n = 1000000;
            io(w, "_old_result_size", n);
        },
        [&](archive_stream& r) { EXPECT_FALSE(io_old_results(r, damaged)); }));
    EXPECT_EQ(damaged.size(), 0u);
}

} // namespace

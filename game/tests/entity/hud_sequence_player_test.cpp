// The sequence player's plans over the sequence graph and its channel slots, and their saved state.
#include "animation/data/sequence_set.h"
#include "animation/playback/param_values.h"
#include "animation/skeleton/simple_skeleton.h"
#include "animation/skeleton/skeleton.h"
#include "animation/skeleton/skeleton_sequence.h"
#include "core/archive/archive_io.h"
#include "testing/anim_test_clock.h"
#include "core/storage/storage_data.h"
#include "game/entity/hud_sequence_player.h"
#include "testing/log_recorder.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Sequences A, B, C, D are 0, 1, 2, 3.
struct path_case {
    const char* what;
    // Each link is source, destination and overlap, and works in that direction only. Their order
    // in the list matters when two paths are equally short.
    std::vector<sequence_link> links;
    int32_t from, to;
    // The sequence to enter and its callback offset, which is the overlap of the link leading into
    // it: link {0, 1, 0.25} gives step {1, 0.25}.
    std::vector<std::pair<int32_t, float>> steps;
    // The sequence of the first step, or -1 when the links offer no path.
    int32_t answer;
};

TEST(sequence_plans, thePathOfFewestTransitionsIsPlannedStepByStep) {
    // Overlaps do not count as length: the direct edge of 0.75 wins although 0.25 + 0.5 comes to
    // the same sum. In the tie, both routes to C have two edges, and the one through B is taken
    // because its first edge comes earlier in the list.
    const path_case cases[] = {
        {"two edges", {{0, 1, 0.25f}, {1, 2, 0.5f}}, 0, 2, {{1, 0.25f}, {2, 0.5f}}, 1},
        {"the direct edge beats two", {{0, 1, 0.25f}, {1, 2, 0.5f}, {0, 2, 0.75f}}, 0, 2, {{2, 0.75f}}, 2},
        {"the direct edge listed first", {{0, 2, 0.75f}, {0, 1, 0.25f}, {1, 2, 0.5f}}, 0, 2, {{2, 0.75f}}, 2},
        {"a tie keeps the edge found first",
         {{0, 1, 0.1f}, {0, 3, 0.2f}, {1, 2, 0.3f}, {3, 2, 0.4f}},
         0,
         2,
         {{1, 0.1f}, {2, 0.3f}},
         1},
        {"no path", {{1, 2, 0.5f}}, 0, 2, {}, -1},
        {"edges leading away only", {{2, 0, 0.5f}}, 0, 2, {}, -1},
    };
    for (const path_case& c : cases) {
        u_vector<plan_step> out;
        // The 4 is the number of sequences, A to D, though some cases leave D without a link.
        const int32_t got = find_path(c.links.data(), uint32_t(c.links.size()), 4, c.from, c.to, &out);
        EXPECT_EQ(got, c.answer) << c.what;
        ASSERT_EQ(out.size(), c.steps.size()) << c.what;
        for (uint32_t i = 0; i < out.size(); ++i) {
            EXPECT_EQ(out[i].seq_idx, c.steps[i].first) << c.what << " step " << i;
            EXPECT_FLOAT_EQ(out[i].callback_offset, c.steps[i].second) << c.what << " step " << i;
        }
    }
    // Without edges or without an end the destination is answered and nothing planned.
    u_vector<plan_step> none;
    // An empty graph differs from a graph without a fitting path: here the destination itself is
    // the answer, where the cases above give -1. A start of -1, meaning nothing is playing, is
    // treated the same way.
    EXPECT_EQ(find_path(nullptr, 0, 4, 0, 2, &none), 2);
    const sequence_link one{0, 1, 0.5f};
    EXPECT_EQ(find_path(&one, 1, 4, -1, 1, &none), 1);
    EXPECT_EQ(none.size(), 0u);
    // Without out: the next sequence from the start.
    const sequence_link two[] = {{0, 1, 0.25f}, {1, 2, 0.5f}};
    // With a null out only the first move is answered: from A towards C that is B, not C.
    EXPECT_EQ(find_path(two, 2, 4, 0, 2, nullptr), 1);
}

TEST(sequence_channels, slotsGetKeysInOrderAndAFreedSlotComesBackWithItsKey) {
    hud_sequence_player p(nullptr, nullptr);
    // Only the addresses are used, to give each taken slot a non-null blend. No real blend is
    // needed, as the player has no skeleton here.
    int blends[3];
    for (uint32_t i = 0; i < 3; ++i) {
        const uint32_t slot = p.alloc_channel();
        EXPECT_EQ(slot, i);
        // Keys start at 1, one above the slot number.
        EXPECT_EQ(p.channels[slot].key, i + 1);
        p.channels[slot].blend = &blends[i];
    }
    p.free_channel(1);
    const uint32_t again = p.alloc_channel();
    EXPECT_EQ(again, 1u);
    // The key belongs to the slot and outlives the channel, so taking the slot again uses up no
    // new key. That is why the fourth slot below gets key 4, not 5.
    EXPECT_EQ(p.channels[again].key, 2u);
    p.channels[again].blend = &blends[1];
    const uint32_t fourth = p.alloc_channel();
    EXPECT_EQ(fourth, 3u);
    EXPECT_EQ(p.channels[fourth].key, 4u);
}

TEST(sequence_channels, thePlanAndTheChannelsSurviveASaveAndALoad) {
    hud_sequence_player from(nullptr, nullptr);
    from.plan.push_back(plan_step{1, 0.25f});
    from.plan.push_back(plan_step{2, 0.5f});
    from.plan_index = 1;
    from.destination = 2;
    int blend = 0;
    for (uint32_t i = 0; i < 2; ++i) {
        const uint32_t slot = from.alloc_channel();
        from.channels[slot].blend = &blend;
        from.channels[slot].mark = 10 + i;
        from.channels[slot].action = str_shared(i ? "aim" : "recoil");
    }
    // Slot 0 is freed before saving so that the archive contains a gap. The loaded player must
    // keep slot 1 in place with key 2 and mark 11, and not move it down.
    from.free_channel(0);
    storage_ref st(memory_writer::create());
    {
        ref_ptr<archive_stream> w = archive_writer_create(st.get(), archive_stream::flag_keyed);
        // The same io_channels saves and loads, with the direction set by the stream, so both
        // sides go through the fields in one order.
        ASSERT_TRUE(from.io_channels(*w));
        w->finish();
    }
    hud_sequence_player to(nullptr, nullptr);
    ref_ptr<archive_stream> r = archive_reader_create({}, st->bytes(), st->content_length());
    ASSERT_TRUE(to.io_channels(*r));
    ASSERT_EQ(to.plan.size(), 2u);
    EXPECT_EQ(to.plan[1].seq_idx, 2);
    EXPECT_FLOAT_EQ(to.plan[0].callback_offset, 0.25f);
    EXPECT_EQ(to.plan_index, 1);
    EXPECT_EQ(to.destination, 2);
    ASSERT_EQ(to.channels.size(), 2u);
    EXPECT_EQ(to.channels[1].key, 2u);
    EXPECT_EQ(to.channels[1].mark, 11u);
    EXPECT_EQ(to.channels[1].action, str_shared("aim"));
    // Slot 0 is the free one, and two keys have been given out, so the next new key is 3. Without
    // these two values a loaded player could hand out a key already in use.
    EXPECT_EQ(to.free_hint, 0u);
    EXPECT_EQ(to.next_key, 3u);
    // A count past 65535 steps or slots is refused with a line.
    const struct {
        bool channels;
        const char* line;
    } counts[] = {{false, "! hud_sequence_player: 70000 plan steps refused"},
                  {true, "! hud_sequence_player: 70000 channels refused"}};
    for (const auto& c : counts) {
        storage_ref big(memory_writer::create());
        {
            ref_ptr<archive_stream> w = archive_writer_create(big.get(), archive_stream::flag_keyed);
            uint32_t n = 70000, none = 0;
            int32_t idx = -1;
            // Writes a bare count where a list would start, with no elements behind it. The plan
            // case stops here because reading fails at this count; the channel case needs an empty
            // plan and the two indices first, to get as far as its own count.
            io(*w, "_plan", c.channels ? none : n);
            if (c.channels) {
                io(*w, "_plan_idx", idx);
                io(*w, "_destination", idx);
                io(*w, "_channels", n);
            }
            w->finish();
        }
        // Created after the archive is written, so the recorder is there for the load, whose
        // refusal has to be logged.
        test_support::log_recorder log;
        hud_sequence_player refused(nullptr, nullptr);
        ref_ptr<archive_stream> rb = archive_reader_create({}, big->bytes(), big->content_length());
        EXPECT_FALSE(refused.io_channels(*rb)) << c.line;
        // Both lists stay empty: the count is turned down before any room is made for 70000
        // entries.
        EXPECT_EQ(refused.plan.size(), 0u) << c.line;
        EXPECT_EQ(refused.channels.size(), 0u) << c.line;
        EXPECT_TRUE(log.has_line(c.line)) << c.line;
    }
}

// A player over a real sequence object: motions a (looped), b (one-shot), c (looped) and d
// (one-shot), 1 s each, as implicit sequences 0 to 3; the test gives the graph its edges.
uint32_t g_player_now = 1000;
// The animation clock is set as a plain function, so the time it returns has to be a global that
// the fixture can move. It counts in milliseconds.
uint32_t player_clock() {
    return g_player_now;
}

struct plans : ::testing::Test {
    ref_ptr<skeleton> skel = [] {
        ref_ptr<skeleton> s(new skeleton);
        s->add_bone("root", bone_none, matrix::identity());
        for (const char* n : {"a", "b", "c", "d"}) {
            skeleton::motion_keys k;
            k.name = n;
            // Both kinds span 30 frame steps, one second at 30 frames per second. A loop closes
            // from its last frame back to its first and needs 30 frames, while a one-shot needs a
            // 31st to end on.
            k.frames = (n[0] == 'a' || n[0] == 'c') ? 30 : 31;
            k.flags = (n[0] == 'a' || n[0] == 'c') ? uint32_t(motion_flag_looped) : 0u;
            s->add_motion(k);
        }
        return s;
    }();
    skeleton_instance inst{skel.get()};
    // The player is given the address of this pointer, not the instance itself. Members are built
    // in the order of declaration, so skeleton, instance and pointer exist before the player and
    // are destroyed after it.
    skeleton_instance* bound = &inst;
    hud_sequence_player player{&bound, nullptr};
    skeleton_sequence* seq = nullptr;
    param_values values;
    // Must match the order in which the motions are added above, as implicit sequences are
    // numbered by it. SetUp checks this for c.
    enum : int32_t { A, B, C, D };

    void SetUp() override {
        // The clock comes first, so that whatever is created or updated below already runs on the
        // test's time.
        test_support::set_anim_clock(&player_clock);
        g_player_now = 1000;
        simple_skeleton* s = inst.create_simple_skeleton();
        ASSERT_NE(s, nullptr);
        seq = s->sequence();
        ASSERT_NE(seq, nullptr);
        ASSERT_EQ(seq->find_sequence(str_shared("c")), uint32_t(C));
        // Follows the creation of the sequence object, which the player needs to find. The update
        // then gives it one pass before a test asks for anything.
        player.set_visual();
        player.update(values);
    }
    void TearDown() override { test_support::set_anim_clock(nullptr); }
    void link(int32_t from, int32_t to, float overlap) {
        // Goes straight into the set the player plans over, so links have to be added before the
        // play call that should use them. The overlap comes back as callback_offset of the step
        // into the sequence named by to.
        seq->set()->links.push_back(sequence_link{uint32_t(from), uint32_t(to), overlap});
    }
    // Time moves before each update, so n frames cover n * ms milliseconds, and frames(12) is 1.2
    // s, enough to outlast any of the one-second motions.
    void frames(int n, uint32_t ms = 100) {
        for (int i = 0; i < n; ++i) {
            g_player_now += ms;
            player.update(values);
        }
    }
};

TEST_F(plans, aPathPlaysItsFirstStepAtTheCallersSpeedAndTheNextFromItsEnd) {
    link(A, B, 0.25f);
    link(B, C, 0.5f);
    player.play(A);
    frames(2);
    EXPECT_EQ(player.current_seq, A);
    EXPECT_EQ(player.plan_index, -1) << "a looped sequence's step is done once it plays";
    u_vector<plan_step> out;
    // The speed of 2 is for the first step of the plan only, and out receives a copy of the plan
    // to look at after the call.
    player.play(C, 2.0f, false, &out);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].seq_idx, B);
    EXPECT_EQ(out[0].callback_offset, 0.25f);
    EXPECT_EQ(out[1].seq_idx, C);
    EXPECT_EQ(out[1].callback_offset, 0.5f);
    EXPECT_EQ(player.current_seq, B);
    ASSERT_NE(player.current_blend, nullptr);
    EXPECT_EQ(player.current_blend->speed, 2.0f);
    EXPECT_EQ(player.current_blend->callback_offset, 0.25f);
    // B hands over at its overlap (a quarter of its second at twice the speed).
    frames(3);
    EXPECT_EQ(player.current_seq, C);
    ASSERT_NE(player.current_blend, nullptr);
    EXPECT_EQ(player.current_blend->speed, 1.0f) << "later steps at their own speed";
    EXPECT_EQ(player.destination, C);
    // Asking again for the destination does nothing.
    seq_blend* c = player.current_blend;
    player.play(C);
    EXPECT_EQ(player.current_blend, c);
}

TEST_F(plans, theFewestTransitionsWinAndNoPathPlaysTheSequenceItself) {
    struct plan_case {
        const char* what;
        std::vector<sequence_link> links;
        std::vector<std::pair<int32_t, float>> steps;
    } cases[] = {
        {"the direct edge", {{0, 1, 0.25f}, {1, 2, 0.5f}, {0, 2, 0.75f}}, {{C, 0.75f}}},
        {"no path from a", {{1, 2, 0.5f}}, {{C, 1.0f}}},
    };
    for (const plan_case& k : cases) {
        seq->set()->links.clear();
        for (const sequence_link& l : k.links)
            seq->set()->links.push_back(l);
        // The case before this one left the player on C, and asking for a sequence that is already
        // the destination does nothing. Each case therefore goes back to A first.
        player.set_visual();
        player.play(A);
        frames(1);
        u_vector<plan_step> out;
        player.play(C, 1.0f, false, &out);
        ASSERT_EQ(out.size(), k.steps.size()) << k.what;
        for (uint32_t i = 0; i < out.size(); ++i) {
            EXPECT_EQ(out[i].seq_idx, k.steps[i].first) << k.what;
            EXPECT_EQ(out[i].callback_offset, k.steps[i].second) << k.what;
        }
        EXPECT_EQ(player.current_seq, C) << k.what;
    }
}

TEST_F(plans, aOneShotEndingAsTheOnlyStepLeavesNoSequenceAndNoDestination) {
    player.play(D);
    EXPECT_EQ(player.current_seq, D);
    // 1200 ms carry the player past the end of D. With no step after it, current sequence,
    // destination and plan are all given up, and the last frame is not held as a sequence.
    frames(12);
    EXPECT_EQ(player.current_seq, -1);
    EXPECT_EQ(player.destination, -1);
    EXPECT_EQ(player.plan_index, -1);
    EXPECT_TRUE(player.plan.empty());
}

TEST_F(plans, channelsTakeSlotsWithTheirKeysAndAnEndedOneIsFreed) {
    for (int32_t i = 0; i < 3; ++i)
        EXPECT_EQ(player.start_channel(C, false, false, 7, delegate()), i);
    EXPECT_EQ(player.channels[2].key, 3u);
    EXPECT_EQ(player.channel_sequence(1), C);
    player.stop_channel(1, 1000.0f);
    // No update lies between, so the slot is free as soon as stop_channel returns with this
    // argument.
    EXPECT_EQ(player.channel_sequence(1), -1);
    EXPECT_EQ(player.start_channel(B, true, false, 9, delegate()), 1) << "the freed slot with its key";
    EXPECT_EQ(player.channels[1].key, 2u);
    EXPECT_EQ(player.find_channel(B), 1);
    // b fades at its end (flag a) and the next update frees its slot.
    frames(12);
    EXPECT_EQ(player.channels[1].blend, nullptr);
    // Slot 0 plays the looped C, which has no end, so the same 1200 ms that finish B leave it
    // running.
    EXPECT_NE(player.channels[0].blend, nullptr);
    // Slots 0 and 2 carry mark 7 and both stop with one call. The slot keeps its key, and looking
    // up that key in the sequence object below finds nothing, so the channel is gone on both
    // sides.
    player.stop_channels_by_mark(7, 1000.0f);
    EXPECT_EQ(player.channels[0].blend, nullptr);
    EXPECT_EQ(player.channels[2].blend, nullptr);
    EXPECT_EQ(seq->find_channel(player.channels[0].key), nullptr);
}

// The saved blend is the record of that index while it is in use; an index past the records, or
// none, names no blend.
TEST_F(plans, aSavedBlendIndexNamesItsRecordAndOnePastTheRecordsNone) {
    player.play(A);
    frames(1);
    seq_blend* const playing = player.current_blend;
    ASSERT_NE(playing, nullptr);
    const struct {
        const char* what;
        uint32_t index;
        bool found;
    } cases[] = {
        {"its own record", seq->index_of(playing), true},
        {"past the records", seq->index_of(playing) + 100000u, false},
        {"none", 0xFFFFFFFFu, false},
    };
    for (const auto& c : cases) {
        storage_ref st(memory_writer::create());
        {
            // Builds by hand what io_state reads, in its order: the flags, the sequence by the
            // checksum of its name, the blend's index, then the channels. An empty player writes
            // the channel part, so that its layout need not be repeated here.
            ref_ptr<archive_stream> w = archive_writer_create(st.get(), archive_stream::flag_keyed);
            uint8_t flags0 = 1;
            str_shared name("a");
            // A copy, because io takes its value by reference for reading as well as writing, and
            // the case is const.
            uint32_t index = c.index;
            io(*w, "flags0", io_bits8(flags0));
            io(*w, "_cur_seq", io_crc(name));
            io(*w, "_cur_seq_blend", index);
            hud_sequence_player empty(nullptr, nullptr);
            ASSERT_TRUE(empty.io_channels(*w));
            w->finish();
        }
        ref_ptr<archive_stream> r = archive_reader_create({}, st->bytes(), st->content_length());
        ASSERT_TRUE(player.io_state(*r)) << c.what;
        // The sequence is found by name, independently of the blend, so it is A even where the
        // saved index leads to no blend. The player loads into itself while A plays, which keeps
        // the record of the first case in use.
        EXPECT_EQ(player.current_seq, A) << c.what;
        EXPECT_EQ(player.current_blend, c.found ? playing : nullptr) << c.what;
    }
}

// A saved plan is under way at one of its steps or there is none: a step past the plan starts it
// again, no step leaves no plan, and the player plays on from either.
TEST_F(plans, aSavedPlanStepOutsideThePlanIsSettledAndPlayingGoesOn) {
    // The plan has two steps, so 0 and 1 are the valid indices. -1 discards both steps, 5 goes
    // back to 0 and keeps them, and 1 is taken as it is.
    const struct {
        const char* what;
        int32_t saved_index;
        int32_t index;
        uint32_t steps;
    } cases[] = {
        {"no step under way", -1, -1, 0}, {"a step past the plan", 5, 0, 2}, {"the second", 1, 1, 2}};
    for (const auto& c : cases) {
        hud_sequence_player from(nullptr, nullptr);
        from.plan.push_back(plan_step{B, 0.25f});
        from.plan.push_back(plan_step{D, 0.5f});
        from.plan_index = c.saved_index;
        storage_ref st(memory_writer::create());
        {
            ref_ptr<archive_stream> w = archive_writer_create(st.get(), archive_stream::flag_keyed);
            ASSERT_TRUE(from.io_channels(*w));
            w->finish();
        }
        // Renews the player before each load, so a case does not build on the plan or the playback
        // of the one before it.
        player.set_visual();
        ref_ptr<archive_stream> r = archive_reader_create({}, st->bytes(), st->content_length());
        ASSERT_TRUE(player.io_channels(*r)) << c.what;
        EXPECT_EQ(player.plan_index, c.index) << c.what;
        EXPECT_EQ(player.plan.size(), c.steps) << c.what;
        player.play(C, 1.0f, true);
        frames(1);
        // Which sequence plays is left open, since the three cases continue from different plans.
        // What matters is that a settled plan does not leave the player with nothing.
        EXPECT_NE(player.current_seq, -1) << c.what;
    }
}

} // namespace

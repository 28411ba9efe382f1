// The sequences over the simple skeleton: channel records, grid blends, phase synchronisation, fades
// and callbacks, queries and the saved state.
#include "animation/skeleton/skeleton_sequence.h"

#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <string>

#include "animation/data/sequence_set.h"
#include "animation/playback/param_values.h"
#include "animation/skeleton/simple_skeleton.h"
#include "animation/skeleton/skeleton.h"
#include "core/archive/archive_io.h"
#include "core/callbacks/member_callback_registry.h"
#include "core/crc/crc32.h"
#include "core/memory/global_heap.h"
#include "testing/anim_test_clock.h"
#include "testing/archive_bytes.h"
#include "testing/log_recorder.h"

#include <gtest/gtest.h>

namespace {

// Time stands still unless a test moves it, so several calls can be made within the same
// millisecond on purpose.
uint32_t g_now = 1000;
uint32_t test_clock() {
    return g_now;
}

// Root motions travel 1/30 m a frame along z, a metre a second at 30 frames a second. The
// assertion works here because the function returns void; 0xFFFF is the index that means the
// motion was refused.
void add_motion(skeleton& s, const char* name, uint32_t frames, uint32_t flags, float speed = 1.0f) {
    skeleton::motion_keys k;
    k.name = name;
    k.frames = frames;
    k.flags = flags;
    k.speed = speed;
    if (flags & motion_flag_root)
        for (uint32_t i = 0; i < frames; ++i) {
            k.root_q.push_back({0.0f, 0.0f, 0.0f, 1.0f});
            k.root_t.push_back({0.0f, 0.0f, float(i) / 30.0f});
        }
    ASSERT_NE(s.add_motion(k), 0xFFFF) << name;
}

// Two bones, one partition; idle 1 s, walk 2 s with a metre a second of travel, run 0.5 s, a
// one-shot wave of 1 s, six grid cells; parameters move_speed, move_yaw (cyclic) and spare.
ref_ptr<skeleton> seq_skeleton() {
    ref_ptr<skeleton> s(new skeleton);
    s->add_bone("root", bone_none, matrix::identity());
    s->add_bone("spine", 0, matrix::identity());
    // Full weight for both bones. The part's name must match the bonepart that one() writes into
    // each sequence.
    const uint8_t all[2] = {255, 255};
    s->add_bone_part("default", all);
    add_motion(*s, "idle", 30, motion_flag_looped);
    add_motion(*s, "walk", 60, motion_flag_looped | motion_flag_root);
    add_motion(*s, "run", 15, motion_flag_looped);
    // A one-shot of 31 frames has 30 intervals and so lasts 1 s, while a looped motion needs just
    // 30 frames for that, since its last frame leads back to the first.
    add_motion(*s, "wave", 31, 0);
    for (const char* n : {"g0", "g1", "g2", "g3", "g4", "g5"})
        add_motion(*s, n, 30, motion_flag_looped);
    // The order of these calls fixes the indices into param_values: 0 is move_speed, 1 move_yaw, 2
    // spare. The last number is the period, and 0 means that the parameter does not wrap.
    s->add_param(str_shared("move_speed"), 0.0f, 3.0f, 0.0f);
    s->add_param(str_shared("move_yaw"), -180.0f, 180.0f, 360.0f);
    s->add_param(str_shared("spare"), 0.0f, 1.0f, 0.0f);
    return s;
}

// An empty motion name is used for sequences that get grid cells afterwards. A rate of 0 means
// instant, for the rise (accrue) as for the falloff.
sequence_file_record one(const char* name, const char* motion, bool looped, float accrue = 0.0f,
                         float falloff = 0.0f) {
    sequence_file_record r;
    r.name = str_shared(name);
    r.motion = str_shared(motion);
    r.looped = looped;
    r.accrue = accrue;
    r.falloff = falloff;
    r.bonepart = str_shared("default");
    return r;
}

// Each call appends one axis, so the order of calls decides which axis a cell's first and second
// key belong to.
void axis(sequence_file_record& r, const char* param, std::initializer_list<float> keys) {
    sequence_file_param p;
    p.name = str_shared(param);
    for (float k : keys)
        p.keys.push_back(k);
    r.params.push_back(static_cast<sequence_file_param&&>(p));
}

void cell(sequence_file_record& r, std::initializer_list<uint32_t> keys, const char* motion) {
    sequence_file_motion m;
    for (uint32_t k : keys)
        m.keys.push_back(k);
    m.motion = str_shared(motion);
    r.grid.push_back(static_cast<sequence_file_motion&&>(m));
}

sequence_set_file seq_file() {
    sequence_set_file f;
    f.sequences.push_back(one("stand", "idle", true));
    sequence_file_record walk = one("walk_grid", "", true);
    axis(walk, "move_speed", {0.0f, 1.5f});
    cell(walk, {0}, "idle");
    cell(walk, {1}, "walk");
    // The cast moves the record into the list, so the local one must not be used after this.
    f.sequences.push_back(static_cast<sequence_file_record&&>(walk));
    sequence_file_record speed = one("speed3", "", true);
    axis(speed, "move_speed", {0.0f, 1.0f, 2.0f});
    cell(speed, {0}, "idle");
    cell(speed, {1}, "walk");
    cell(speed, {2}, "run");
    f.sequences.push_back(static_cast<sequence_file_record&&>(speed));
    sequence_file_record yaw = one("yaw", "", true);
    axis(yaw, "move_yaw", {-180.0f, 0.0f, 180.0f});
    cell(yaw, {0}, "idle");
    cell(yaw, {1}, "walk");
    cell(yaw, {2}, "run");
    f.sequences.push_back(static_cast<sequence_file_record&&>(yaw));
    sequence_file_record grid = one("grid2", "", true);
    axis(grid, "move_speed", {0.0f, 1.0f, 2.0f});
    axis(grid, "move_yaw", {-180.0f, 180.0f});
    const char* names[6] = {"g0", "g1", "g2", "g3", "g4", "g5"};
    // Speed runs fastest: g0 to g2 lie at yaw -180 and g3 to g5 at 180. For i = 4 the cell is {1,
    // 1}, that is speed 1 and yaw 180.
    for (uint32_t i = 0; i < 6; ++i)
        cell(grid, {i % 3, i / 3}, names[i]);
    f.sequences.push_back(static_cast<sequence_file_record&&>(grid));
    f.sequences.push_back(one("wave_fade", "wave", false, 0.0f, 2.0f));
    f.sequences.push_back(one("slow_in", "idle", true, 10.0f, 0.0f));
    sequence_file_record add = one("add", "idle", true);
    add.autoplay = true; // plays additively
    f.sequences.push_back(static_cast<sequence_file_record&&>(add));
    f.sequences.push_back(one("fading", "idle", true, 0.0f, 1.0f));
    f.sequences.push_back(one("wave_end", "wave", false));
    return f;
}

// The set is built by writing the file to bytes and loading them, so the tests go through the real
// reading path. One io function serves both directions and takes a non-const reference, hence the
// cast.
ref_ptr<sequence_set> make_set(const skeleton& s, const sequence_set_file& f) {
    const std::vector<uint8_t> bytes =
        test_support::archive_bytes(0, [&](archive_stream& w) { io(w, const_cast<sequence_set_file&>(f)); });
    ref_ptr<archive_stream> r = test_support::archive_reader(bytes);
    ref_ptr<sequence_set> set(new sequence_set);
    // Named before loading, since the lines logged during the load quote the set's name.
    set->name = str_shared("npc");
    set->load(r.get(), s);
    return set;
}

struct calls {
    int count = 0;
    // Starts at a value that is no sequence index, so an index found here must have come from a
    // call.
    uint32_t last = 0xFFFFFFFFu;
    void on_end(uint32_t seq) {
        ++count;
        last = seq;
    }
};

// The player belongs to the instance and the sequence object works on raw pointers to the player
// and the set, so the members are declared from owner to user.
struct sequences : ::testing::Test {
    ref_ptr<skeleton> skel = seq_skeleton();
    skeleton_instance inst{skel.get()};
    simple_skeleton* sk = nullptr;
    ref_ptr<sequence_set> set;
    std::unique_ptr<skeleton_sequence> seq;
    param_values values;

    void SetUp() override {
        // The clock goes in before the player exists, so nothing in the fixture is stamped with
        // real time.
        test_support::set_anim_clock(&test_clock);
        g_now = 1000;
        sk = inst.create_simple_skeleton();
        ASSERT_NE(sk, nullptr);
        set = make_set(*skel, seq_file());
        seq = std::make_unique<skeleton_sequence>(sk, set.get());
        // One value for each parameter that the skeleton declares.
        ASSERT_TRUE(values.resize(3));
        speed(0.0f);
        values[1].set_fp32(0.0f);
        values[2].set_fp32(0.0f);
        sk->update_tracks(g_now);
        seq->update(values); // takes the clock
    }
    void TearDown() override {
        // The sequence object goes first, while the player, the set and the test clock it works
        // with are still in place.
        seq.reset();
        test_support::set_anim_clock(nullptr);
    }
    void speed(float v) { values[0].set_fp32(v); }
    // Only the sequences are updated here; the tests rely on that to bring the motions up to the
    // new time as well.
    void step(uint32_t ms) {
        g_now += ms;
        seq->update(values);
    }
    uint32_t index(const char* name) const { return seq->find_sequence(str_shared(name)); }
    // Plays at speed 1 without taking over the progress of the channel's previous sequence; that
    // is the false in the call.
    seq_blend* start(const char* name, uint32_t channel = 0, const delegate& cb = delegate()) {
        return seq->play(channel, index(name), cb, 1.0f, false, 0.0f);
    }
    // The record's corner motions by name: weight, speed and phase.
    struct corner {
        float weight, speed, phase;
    };
    // Keyed by motion name, so two corners with the same motion would merge into one entry; the
    // grids here use different motions for their corners. Slots without a motion are left out,
    // which lets the map's size count the corners in use.
    std::map<std::string, corner> corners(const seq_blend* b) const {
        std::map<std::string, corner> out;
        for (const motion_slot& s : b->slots)
            if (s.motion)
                out[skel->motion_name(s.motion->m_id).c_str()] = {s.motion->weight, s.motion->speed,
                                                                  s.motion->time_current / s.motion->length};
        return out;
    }
};

TEST_F(sequences, theGridBlendsTheCornersOfTheCellThatTheParametersFallIn) {
    struct grid_case {
        const char* sequence;
        float speed, yaw;
        std::map<std::string, float> weights;
    } cases[] = {
        {"speed3", 1.5f, 0.0f, {{"walk", 0.5f}, {"run", 0.5f}}},
        {"speed3", 5.0f, 0.0f, {{"run", 1.0f}}},   // past the last key
        {"speed3", -1.0f, 0.0f, {{"idle", 1.0f}}}, // before the first
        // 270 wraps to -90 by the period of 360 around the range's centre.
        {"yaw", 0.0f, 270.0f, {{"idle", 0.5f}, {"walk", 0.5f}}},
        {"grid2", 0.5f, 90.0f, {{"g0", 0.125f}, {"g1", 0.125f}, {"g3", 0.375f}, {"g4", 0.375f}}},
    };
    // For grid2 at speed 0.5 and yaw 90, speed lies halfway between keys 0 and 1, and yaw lies (90
    // + 180) / 360 = 0.75 of the way up. So g0 and g1 get 0.5 x 0.25 = 0.125 each, and g3 and g4
    // get 0.5 x 0.75 = 0.375.
    for (const grid_case& c : cases) {
        speed(c.speed);
        values[1].set_fp32(c.yaw);
        seq_blend* b = start(c.sequence);
        ASSERT_NE(b, nullptr) << c.sequence;
        // Playing a grid does not yet blend it: the corner weights are read after an update.
        step(1);
        std::map<std::string, float> got;
        for (const auto& [name, k] : corners(b))
            got[name] = k.weight;
        // Checked before the weights because got[name] would quietly add a missing corner with
        // weight 0. It also shows that corners without weight hold no motion, as when speed 5
        // leaves run alone.
        ASSERT_EQ(got.size(), c.weights.size()) << c.sequence << " " << c.speed << " " << c.yaw;
        for (const auto& [name, w] : c.weights)
            EXPECT_NEAR(got[name], w, 1e-5f) << c.sequence << " " << name;
        // Stopping and updating within the same millisecond clears the player, so the next case
        // does not meet this one's motions.
        seq->stop_all();
        sk->update_tracks(g_now);
        seq->update(values);
    }
}

TEST_F(sequences, gridMotionsPlayInPhaseAtSpeedsThatGiveThemOneCycle) {
    speed(0.75f); // idle and walk at 0.5 each
    seq_blend* b = start("walk_grid");
    step(1);
    // Cycle 0.5 x 1 s + 0.5 x 2 s = 1.5 s for both.
    std::map<std::string, corner> c = corners(b);
    ASSERT_EQ(c.size(), 2u);
    EXPECT_NEAR(c["idle"].weight, 0.5f, 1e-5f);
    // A motion's speed is its own length over the common cycle: idle runs at 1 / 1.5 = 0.67 and
    // walk at 2 / 1.5 = 1.33, so both finish together.
    EXPECT_NEAR(c["idle"].speed, 1.0f / 1.5f, 1e-4f);
    EXPECT_NEAR(c["walk"].speed, 2.0f / 1.5f, 1e-4f);
    // 740 ms of a 1.5 s cycle bring the phase to about 0.49. The check above 0.1 below rules out
    // two motions that agree merely because neither moved.
    for (int i = 0; i < 20; ++i)
        step(37);
    c = corners(b);
    EXPECT_NEAR(c["idle"].phase, c["walk"].phase, 1e-3f);
    EXPECT_GT(c["idle"].phase, 0.1f);
    EXPECT_NEAR(b->progress, c["idle"].phase, 0.05f);
    // The channel's speed scales the cycle, limited to 0.001 to 4 times.
    struct limit_case {
        float factor, idle;
    } limits[] = {{100.0f, 4.0f}, {1e-6f, 0.001f}, {1.5f, 1.0f}};
    // The limit holds for the resulting motion speed, not for the factor. A factor of 100 asks
    // idle for 66.7 and gets 4; limiting the factor itself would have given 4 x 0.67 = 2.67. At
    // 1.5 the speed is 1.5 x 0.67 = 1, inside the limits.
    for (const limit_case& l : limits) {
        b->speed = l.factor;
        step(1);
        EXPECT_NEAR(corners(b)["idle"].speed, l.idle, 1e-4f) << l.factor;
    }
}

TEST_F(sequences, aChannelStartsAtTheAmountItsRatesGive) {
    struct amount_case {
        const char* sequence;
        float amount;
    } cases[] = {
        {"stand", 1.0f},      // both instant (stored as the largest rate)
        {"wave_fade", 1e-7f}, // a finite falloff cross-fades from almost nothing
        {"slow_in", 0.1f},    // accrue 10 with an instant falloff
    };
    for (const amount_case& c : cases) {
        seq_blend* b = start(c.sequence, 7);
        ASSERT_NE(b, nullptr);
        EXPECT_FLOAT_EQ(b->amount, c.amount) << c.sequence;
        // Even a channel that starts at full amount begins in the fading-in state; the next update
        // moves it on.
        EXPECT_EQ(b->state, seq_fading_in);
        // The channel number is reused by the next case, so the record is stopped to keep that
        // start from being a replacement.
        seq->stop_channel(b);
    }
    // An instant rate is stored as a tenth of the largest float, which stays finite in later
    // arithmetic.
    EXPECT_EQ(set->sequences[index("stand")].accrue, 3.4028235e37f);
}

TEST_F(sequences, theCallbackFiresOnceAsTheChannelBeginsToFade) {
    calls c;
    // The delegate points at the local counter, so the counter must live as long as the channel
    // can still call it.
    seq_blend* b = start("wave_fade", 3, make_member_delegate<&calls::on_end>(&c));
    step(10);
    EXPECT_EQ(c.count, 0);
    // The return value is the number of channels set fading. The rate given here counts, not the
    // sequence's own falloff of 2.
    EXPECT_EQ(seq->fade_out_channels(3, 1.0f), 1u);
    // At a rate of 1 a second the amount has dropped to about 0.5 after these 500 ms, so the
    // channel is still fading; the 600 ms below take it past zero. With the sequence's own rate of
    // 2 it would already be at the end here.
    for (int i = 0; i < 5; ++i)
        step(100);
    EXPECT_EQ(c.count, 1);
    EXPECT_EQ(c.last, index("wave_fade"));
    EXPECT_EQ(b->state, seq_fading_out);
    step(600);
    EXPECT_EQ(b->state, seq_free) << "faded out";
    EXPECT_EQ(c.count, 1) << "the motion's end finds the callback spent";
    // A looped sequence of looped motions never ends: its callback comes as its motions start.
    seq_blend* l = start("fading", 3, make_member_delegate<&calls::on_end>(&c));
    step(10);
    EXPECT_EQ(c.count, 2);
    // The delegate is cleared when it fires, which is what keeps it from firing again.
    EXPECT_TRUE(l->callback.empty());
}

TEST_F(sequences, aNewSequenceOnTheChannelFadesTheOldOneWithItsOwnFalloff) {
    seq_blend* old = start("stand", 2);
    step(10);
    seq_blend* now = start("fading", 2);
    // A different sequence gets a record of its own, so that the old one can fade beside it.
    ASSERT_NE(now, old);
    EXPECT_EQ(old->state, seq_fading_out);
    EXPECT_EQ(old->falloff, 1.0f) << "the new sequence's falloff";
    // An instant falloff stops the old one at once.
    seq_blend* third = start("stand", 2);
    // Checked without an update in between: the old record is freed inside the play call itself.
    EXPECT_EQ(now->state, seq_free);
    EXPECT_EQ(third->state, seq_fading_in);
}

TEST_F(sequences, playingTheSameSequenceRestartsItsRecordAndKeepProgressHandsOverTheOld) {
    seq_blend* b = start("walk_grid", 4);
    step(1);
    for (int i = 0; i < 10; ++i)
        step(50);
    const float progress = b->progress;
    ASSERT_GT(progress, 0.1f);
    // The same sequence on the same channel reuses its record, so a pointer the caller kept still
    // refers to the running channel.
    EXPECT_EQ(start("walk_grid", 4), b) << "restarted in place";
    EXPECT_EQ(corners(b).begin()->second.phase, 0.0f) << "its motions from their start";
    for (int i = 0; i < 10; ++i)
        step(50);
    const float before = b->progress;
    // The old record stops at once (the new one's falloff is instant) and its progress goes on.
    seq_blend* n = seq->play(4, index("speed3"), delegate(), 1.0f, true, 0.0f);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->seq_idx, index("speed3"));
    EXPECT_EQ(n->progress, before);
    EXPECT_EQ(seq->find_playing(index("walk_grid")), nullptr);
    // The motions start in this update. At speed 0.75, speed3 blends idle at 0.25 with walk, so
    // idle is there to be checked, and a millisecond of a 1.75 s cycle stays within the tolerance.
    step(1);
    EXPECT_NEAR(corners(n)["idle"].phase, before, 1e-3f) << "its motion starts where the old one was";
}

TEST_F(sequences, updateTwiceInOneMillisecondAdvancesNothing) {
    // This sequence rises at a finite rate from 0.1, so its amount is still below 1 after 10 ms
    // and any further advance would be visible.
    seq_blend* b = start("slow_in");
    step(10);
    const float amount = b->amount;
    seq->update(values);
    EXPECT_EQ(b->amount, amount);
    EXPECT_EQ(seq->last_update_time(), g_now);
}

TEST_F(sequences, channelQueriesSkipFreeRecordsAndRecordsRunOut) {
    EXPECT_EQ(seq->find_channel(0), nullptr);
    seq_blend* b = start("stand", 9);
    EXPECT_EQ(seq->find_channel(9), b);
    EXPECT_EQ(seq->find_playing(index("stand")), b);
    EXPECT_EQ(seq->record_at(seq->index_of(b)), b);
    seq->stop_channel(b);
    EXPECT_EQ(seq->find_channel(9), nullptr);
    EXPECT_EQ(seq->find_playing(index("stand")), nullptr);
    // The value that stands for no record is accepted and answers null.
    EXPECT_EQ(seq->record_at(skeleton_sequence::none), nullptr);
    // Each start uses a new channel number, since a repeated one would replace or restart a record
    // instead of using up another.
    for (uint32_t i = 0; i < skeleton_sequence::channel_count; ++i)
        ASSERT_NE(start("stand", 200 + i), nullptr) << i;
    // With every record in use a start fails; no running channel is pushed out to make room.
    EXPECT_EQ(seq->start_channel(300, index("stand"), delegate(), 1.0f, 0.0f), nullptr) << "all in use";
}

TEST_F(sequences, theFirstSequenceObjectOwnsThePlayerChannelsFrom100) {
    // One parameter at most in two axes: four corners a record.
    EXPECT_EQ(seq->record_at(0)->slots.size(), 4u);
    EXPECT_EQ(seq->record_at(0)->slots[0].channel, 100u);
    // Each record reserves four player channels, one a slot, so the second record begins at 100 +
    // 4.
    EXPECT_EQ(seq->record_at(1)->slots[0].channel, 104u);
    seq_blend* b = start("stand", 1);
    step(1);
    ASSERT_NE(b->slots[0].motion, nullptr);
    // The player's channel is not the sequence channel: sequence channel 1 plays its motion on one
    // of the reserved numbers, and the flag marks that motion as driven by a sequence.
    EXPECT_GE(b->slots[0].motion->channel, 100u);
    EXPECT_TRUE(b->slots[0].motion->flags & pm_sequence);
}

TEST_F(sequences, aFullPlayerStartsNoFurtherGridMotions) {
    // Fills the player with direct motions on separate channels, leaving no place for the grid's
    // two corners.
    for (uint32_t i = 0; i < simple_skeleton::max_playing; ++i)
        ASSERT_NE(sk->play(1 + i, 0xFFFF, skel->find_motion(str_shared("idle")), delegate(), 0, 1.0f, 1000.0f,
                           1000.0f),
                  nullptr);
    speed(0.75f);
    seq_blend* b = start("walk_grid");
    step(1);
    // The channel's record is still handed out; it simply has no motions in its slots.
    EXPECT_TRUE(corners(b).empty());
    EXPECT_EQ(sk->playing_count(), simple_skeleton::max_playing);
}

TEST_F(sequences, aOneShotEndsWithItsCallbackAndFadesWhenAskedTo) {
    calls c;
    seq_blend* b = start("wave_end", 0, make_member_delegate<&calls::on_end>(&c));
    // Set on the record after starting, as play takes no such option. It makes the channel fade
    // out by itself when its one-shot ends.
    b->flags |= seq_fade_at_end;
    step(1);
    EXPECT_NEAR(seq->longest_remaining_time(), 1.0f, 0.01f);
    // 1.2 s in all, enough to pass the end of the 1 s motion.
    for (int i = 0; i < 12; ++i)
        step(100);
    EXPECT_EQ(c.count, 1) << "once, at the motion's end";
    EXPECT_EQ(b->state, seq_free) << "faded out at once by its instant falloff";
    // Zero is also the answer when nothing is playing.
    EXPECT_EQ(seq->longest_remaining_time(), 0.0f);
}

// A callback that starts and fades a channel each time it is called: every pass finds a new record.
struct spawner {
    skeleton_sequence* seq = nullptr;
    uint32_t sequence = 0;
    int calls = 0;
    void on_end(uint32_t) {
        ++calls;
        // Each call takes the next channel number, so the new record does not replace the one
        // whose callback is running.
        seq_blend* b = seq->start_channel(50 + uint32_t(calls), sequence,
                                          make_member_delegate<&spawner::on_end>(this), 1.0f, 0.0f);
        // A channel fires its callback as it begins to fade, so setting this state makes the new
        // record fire in the next pass of the same update. The start may return null once the
        // records run out.
        if (b) b->state = seq_fading_out;
    }
};

TEST_F(sequences, aFourthPassInOneUpdateIsLoggedAndEndsTheUpdate) {
    // The spawner takes the player's sequences and one index; its call counter keeps its default
    // of 0.
    spawner s{seq.get(), index("wave_fade")};
    seq_blend* b = start("wave_fade", 50, make_member_delegate<&spawner::on_end>(&s));
    test_support::log_recorder log;
    // Nothing is fading yet, so this update finds no callback to run and logs nothing.
    step(1);
    EXPECT_FALSE(log.contains("too many updates"));
    // This starts the chain: pass one fires the original callback, and each later pass fires that
    // of the record started in the pass before. The record started by the fourth call has to wait,
    // which leaves the count at 4.
    seq->fade_out_channels(50, 1.0f);
    step(1);
    EXPECT_TRUE(log.has_line("!too many updates [4] for [npc]"));
    EXPECT_EQ(s.calls, 4) << "one callback a pass";
    (void)b;
}

TEST_F(sequences, queriesOnSequencesAnswerByTheirBlend) {
    speed(0.75f);
    float span = -1.0f;
    ASSERT_TRUE(seq->sequence_time_span(index("walk_grid"), 0.0f, 1.0f, values, span));
    EXPECT_NEAR(span, 0.5f * 1.0f + 0.5f * 2.0f, 1e-4f);
    quatf q;
    vec4f t;
    // Half the 2 s walk is 1 s, about 1 m of travel. Idle has no root motion, so the walk's weight
    // of 0.5 leaves about 0.49 m.
    ASSERT_TRUE(seq->sequence_root_delta(index("walk_grid"), 0.0f, 0.5f, values, q, t));
    EXPECT_NEAR(t.z, 0.5f * (1.0f - 1.0f / 60.0f) * 1.0f, 0.05f) << "half the walk's cycle, weighed by half";
    ASSERT_TRUE(seq->sequence_root_velocity(index("walk_grid"), 0.0f, 0.5f, values, q, t));
    EXPECT_GT(t.z, 0.0f);
    // A delta sequence answers nothing and clears what it was handed.
    span = 5.0f;
    // Filled with nonzero numbers first, so that the clearing can be seen.
    t = {1.0f, 1.0f, 1.0f, 1.0f};
    EXPECT_FALSE(seq->sequence_time_span(index("add"), 0.0f, 1.0f, values, span));
    EXPECT_EQ(span, 0.0f);
    EXPECT_FALSE(seq->sequence_root_delta(index("add"), 0.0f, 1.0f, values, q, t));
    EXPECT_EQ(t.x, 0.0f);
    EXPECT_EQ(q.w, 1.0f);
    // Keys: the largest of the axis, 0 for a parameter the sequence does not use.
    EXPECT_EQ(seq->max_param_key(0, index("speed3")), 2.0f);
    EXPECT_EQ(seq->max_param_key(2, index("speed3")), 0.0f);
    float key = -1.0f;
    // On a single axis the current speed of 0.75 does not matter: the answer is the key at which
    // one motion has all the weight, here the last.
    ASSERT_TRUE(seq->param_full_weight_key(0, values, index("speed3"), key));
    EXPECT_EQ(key, 2.0f);
    // Over two axes the other parameter's value counts: between keys no corner is whole.
    EXPECT_FALSE(seq->param_full_weight_key(1, values, index("grid2"), key));
    // Speed 1 lies exactly on a key, so each yaw key now has a corner with full weight.
    speed(1.0f);
    ASSERT_TRUE(seq->param_full_weight_key(1, values, index("grid2"), key));
    EXPECT_EQ(key, 180.0f);
    // No axis of this sequence uses the third parameter, so it has no such key at any value.
    EXPECT_FALSE(seq->param_full_weight_key(2, values, index("grid2"), key));
    // Names and actions.
    EXPECT_EQ(seq->find_sequence(str_shared("nothing")), skeleton_sequence::none);
    EXPECT_EQ(seq->find_sequence(seq->sequence_name(0)), 0u);
    const uint32_t last = seq->sequences().size() - 1;
    EXPECT_EQ(seq->find_sequence(seq->sequence_name(last)), last);
    EXPECT_TRUE(seq->sequence_name(last + 1).empty());
    // The search runs over the names in handle order: its first and last are found too.
    const auto& by_handle = seq->set()->name_map;
    ASSERT_GE(by_handle.size(), 2u);
    // The two ends are where a search over a sorted range most easily goes wrong by one.
    for (const auto& e : {by_handle[0], by_handle[by_handle.size() - 1]})
        EXPECT_EQ(seq->find_sequence(e.name), e.index) << e.name.c_str();
    EXPECT_FALSE(seq->has_action(str_shared("move")));
}

TEST_F(sequences, aSaveOfFreeRecordsWritesTheirZeroStates) {
    const std::vector<uint8_t> bytes =
        test_support::archive_bytes(0, [&](archive_stream& w) { seq->save_state(w); });
    ref_ptr<archive_stream> r = test_support::archive_reader(bytes);
    // The saved bytes are read back by hand, in the order in which save_state wrote them: player,
    // set, last update time, number of records, then the records. A change to that order has to be
    // made here too.
    ASSERT_TRUE(sk->io_state(*r, g_now, false));
    sequence_set scratch;
    ASSERT_TRUE(scratch.io_state(*r));
    uint32_t v = 0;
    ASSERT_TRUE(r->read_u32(0, "_update_state_last_time", v));
    ASSERT_TRUE(r->read_u32(0, "_seq_blends", v));
    EXPECT_EQ(v, 32u);
    for (uint32_t i = 0; i < 32; ++i) {
        // Starts at a value that is not expected, so that a read which stored nothing would show.
        uint8_t state = 9;
        ASSERT_TRUE(r->read_u8(0, "state", state));
        EXPECT_EQ(state, 0u);
    }
    // Nothing is left over, so a free record is saved as its state byte alone.
    EXPECT_EQ(r->bytes_left(0), 0u);
}

TEST_F(sequences, aSavedChannelComesBackWithItsMotionsAndItsCallback) {
    calls c;
    speed(0.75f);
    seq_blend* b = start("walk_grid", 5);
    step(1);
    seq_blend* w = start("wave_end", 6, make_member_delegate<&calls::on_end>(&c));
    step(100);
    const std::vector<uint8_t> bytes =
        test_support::archive_bytes(0, [&](archive_stream& a) { seq->save_state(a); });
    // Clears the player and the channels before the load, so that what is found afterwards came
    // from the saved bytes.
    seq->stop_all();
    sk->update_tracks(g_now);
    ref_ptr<archive_stream> r = test_support::archive_reader(bytes);
    ASSERT_TRUE(seq->load_state(*r));
    // A channel returns to the same record it was saved from, so the earlier pointer is valid for
    // it again.
    ASSERT_EQ(seq->find_channel(5), b);
    EXPECT_EQ(b->seq_idx, index("walk_grid"));
    std::map<std::string, corner> k = corners(b);
    ASSERT_EQ(k.size(), 2u);
    EXPECT_NEAR(k["walk"].weight, 0.5f, 1e-5f);
    ASSERT_EQ(seq->find_channel(6), w);
    for (int i = 0; i < 12; ++i)
        step(100);
    EXPECT_EQ(c.count, 0) << "a saved delegate of an unsaved object loads clear";
    // A set without the saved sequence drops the channel.
    sequence_set_file f;
    f.sequences.push_back(one("other", "idle", true));
    ref_ptr<sequence_set> other = make_set(*skel, f);
    // Works on the same player but with a set that lacks both saved sequences. The load still
    // succeeds; just the channels are left out.
    skeleton_sequence fresh(sk, other.get());
    ref_ptr<archive_stream> r2 = test_support::archive_reader(bytes);
    ASSERT_TRUE(fresh.load_state(*r2));
    EXPECT_EQ(fresh.find_channel(5), nullptr);
    EXPECT_EQ(fresh.find_channel(6), nullptr);
}

TEST_F(sequences, theEndCallbackOfALoadedChannelStillFires) {
    calls c;
    seq_blend* w = start("wave_end", 6, make_member_delegate<&calls::on_end>(&c));
    step(100);
    const std::vector<uint8_t> bytes =
        test_support::archive_bytes(0, [&](archive_stream& a) { seq->save_state(a); });
    // Unlike the test before, this one loads over a channel that is still playing.
    ref_ptr<archive_stream> r = test_support::archive_reader(bytes);
    ASSERT_TRUE(seq->load_state(*r));
    ASSERT_EQ(seq->find_channel(6), w);
    // The caller's callback is its own to save; the corner's end is attached again at load.
    w->callback = make_member_delegate<&calls::on_end>(&c);
    // The callback must come exactly once although the motion was replaced by its loaded copy in
    // the middle.
    for (int i = 0; i < 12; ++i)
        step(100);
    EXPECT_EQ(c.count, 1);
}

TEST_F(sequences, aFrameOfThirtyTwoChannelsOverFourCornerGridsTakesNothingFromTheHeap) {
    speed(0.5f);
    values[1].set_fp32(30.0f);
    // Every record is taken and the two grids alternate, so grids with one axis and with two are
    // both measured.
    for (uint32_t i = 0; i < skeleton_sequence::channel_count; ++i)
        ASSERT_NE(start(i % 2 ? "grid2" : "walk_grid", i), nullptr);
    // Two frames run before the count is taken, so that memory needed when the motions first start
    // is not charged to the later frames.
    step(16);
    step(16);
    const uint64_t before = global_heap::calls_on_this_thread();
    // The speed climbs from 0.5 to 1.4 and passes grid2's key at 1, so the change to another cell
    // falls inside the measured frames.
    for (int i = 0; i < 10; ++i) {
        speed(0.5f + 0.1f * float(i));
        step(16);
    }
    EXPECT_EQ(global_heap::calls_on_this_thread(), before);
}

// Saved delegates name the corners' end callbacks by the CRC of their names, known before any
// sequence exists.
TEST(sequence_callbacks, theCornersEndCallbacksAreFoundByTheirNames) {
    const member_callback_registry& r = member_callback_registry::instance();
    for (const char* name : {"skeleton_sequence:on_seq_end", "skeleton_sequence:on_motion_end"})
        EXPECT_NE(r.lookup(crc32(name, std::strlen(name))), nullptr) << name;
    // 28 and 31 are the lengths of the two names without the terminating zero, the same as strlen
    // gives in the loop above. The lookup is checked from code to function and from function to
    // code, since saving needs one and loading the other.
    EXPECT_EQ(r.find(crc32("skeleton_sequence:on_seq_end", 28)),
              member_function<&skeleton_sequence::on_seq_end>());
    EXPECT_EQ(r.code_of(member_function<&skeleton_sequence::on_motion_end>()),
              crc32("skeleton_sequence:on_motion_end", 31));
}

// The cell search needs two ascending keys per axis: a set keeps no axis it could not search.
TEST(sequence_set_grid, axesTheCellSearchCannotWalkAreDroppedWithALine) {
    ref_ptr<skeleton> skel = seq_skeleton();
    struct axis_case {
        std::initializer_list<float> keys;
        const char* line;
    } cases[] = {
        {{5.0f},
         "!A Sequence 'g' of set 'npc': axis 1 (1 keys) dropped, its keys must be at least two and "
         "ascending."},
        {{2.0f, 1.0f},
         "!A Sequence 'g' of set 'npc': axis 1 (2 keys) dropped, its keys must be at least two "
         "and ascending."},
        {{},
         "!A Sequence 'g' of set 'npc': axis 1 (0 keys) dropped, its keys must be at least two and "
         "ascending."},
    };
    for (const axis_case& c : cases) {
        sequence_set_file f;
        sequence_file_record g = one("g", "", true);
        // Axis 0 is valid in each case, so a dropped second axis leaves a sequence that still
        // works on one.
        axis(g, "move_speed", {0.0f, 1.0f});
        axis(g, "move_yaw", c.keys);
        cell(g, {0, 0}, "g0");
        cell(g, {1, 0}, "g1");
        // Without the second axis this cell has no place, so g2 disappears while the two cells on
        // that axis's first key remain.
        cell(g, {0, 1}, "g2"); // on the dropped axis's second key
        f.sequences.push_back(static_cast<sequence_file_record&&>(g));
        // The recorder must exist before the set is made, as the lines are written during the
        // load.
        test_support::log_recorder log;
        ref_ptr<sequence_set> set = make_set(*skel, f);
        const sequence_record& q = set->sequences[0];
        EXPECT_TRUE(log.has_line(c.line)) << c.line;
        ASSERT_EQ(q.params.size(), 1u);
        ASSERT_EQ(q.motions.size(), 2u);
        EXPECT_STREQ(q.motions[0].c_str(), "g0");
        EXPECT_STREQ(q.motions[1].c_str(), "g1");
    }
    // A key position past its axis names no cell: the motion goes, with a line.
    sequence_set_file f;
    sequence_file_record g = one("g", "", true);
    axis(g, "move_speed", {0.0f, 1.0f});
    cell(g, {1}, "g1");
    cell(g, {5}, "far");
    f.sequences.push_back(static_cast<sequence_file_record&&>(g));
    test_support::log_recorder log;
    ref_ptr<sequence_set> set = make_set(*skel, f);
    EXPECT_TRUE(log.has_line(
        "!A Sequence 'g' of set 'npc': key0 5 is past its axis's 2 keys, motion 'far' dropped."));
    // The motion table has one entry for each key position of the axis, filled or not, so it still
    // has two here and g1 stands at index 1 although no cell was given for key 0.
    ASSERT_EQ(set->sequences[0].motions.size(), 2u);
    EXPECT_STREQ(set->sequences[0].motions[1].c_str(), "g1");
}

} // namespace

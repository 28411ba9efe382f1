// The motion source: its per-object timing, its events, the node's start and queries, the two-input
// combine, and a graph animator posing bones and telling events from a source in its root state.
#include "animation/graph/sources/motion_source_node.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "animation/data/motion.h"
#include "animation/data/motion_set.h"
#include "animation/data/motion_writer.h"
#include "animation/model/model_resource.h"
#include "animation/graph/anim_node_registry.h"
#include "animation/graph/sources/motion_player_node.h"
#include "animation/graph/sources/motion_source_state.h"
#include "animation/graph/sources/signal_motion_node.h"
#include "animation/graph/state_node.h"
#include "animation/playback/graph_animator.h"
#include "animation/pose/pose_program.h"
#include "animation/skeleton/skeleton.h"
#include "animation/tests/pose/pose_fixture.h"
#include "core/archive/archive_stream.h"
#include "core/compression/half.h"
#include "core/crc/crc32.h"
#include "testing/archive_bytes.h"

#include <gtest/gtest.h>

namespace {

using pose_fixture::about;

// The defaults make a plain one-second clip: 31 frames, not looped, are 30 steps at 30 per second.
// A looped clip counts the step from its last frame back to its first as well, so 30 looped frames
// also last one second.
struct clip_desc {
    uint32_t frames = 31;
    bool looped = false;
    float accrue = 4.0f, falloff = 4.0f;
    std::vector<std::pair<const char*, float>> events;
    uint16_t phase_start = 0, phase_end = 0;
    bool root = false;
    float speed = 1.0f;
    // Four zeros ask for no root path. One nonzero frame is enough to ask for it, and then the
    // four values are handed over as they stand, zeros included.
    uint16_t path[4] = {};
};

// A motion of two bones (the second turned a quarter about z), with the clip's events and, when
// asked, a root moving 1 m/s along x over its keys.
motion* make_motion(const clip_desc& s) {
    motion_desc d;
    // Two bones, as in the skeleton that rig builds; only bone 1, the arm there, is given a track
    // below.
    d.bone_count = 2;
    d.frame_count = s.frames;
    d.flags = s.looped ? uint16_t(motion_flag_looped) : uint16_t(0);
    d.accrue = s.accrue;
    d.falloff = s.falloff;
    d.speed = s.speed;
    d.phase_start_frame = s.phase_start;
    d.phase_end_frame = s.phase_end;
    d.has_root_path = s.path[0] || s.path[1] || s.path[2] || s.path[3];
    std::memcpy(d.root_path_frames, s.path, sizeof(s.path));
    motion_bone_desc b;
    b.bone = 1;
    b.rotation.kind = track_constant;
    b.rotation.comps = 4;
    // The quarter turn is what the root state test at the end looks for in the arm's matrix, so
    // the angle and axis here and the checks there must change together.
    const quatf q = about(90, 0, 0, 1);
    for (float v : {q.x, q.y, q.z, q.w})
        b.rotation.values.push_back(v);
    d.bones.push_back(static_cast<motion_bone_desc&&>(b));
    // An event's parameter is its place in the clip counted from 1, since the size is read before
    // the push: for step_l and step_r the parameters are 1 and 2. Listeners are told this number,
    // and the tests tell events apart by it.
    for (const auto& [name, t] : s.events)
        d.events.push_back(motion_event{t, str_shared(name), uint32_t(d.events.size() + 1)});
    if (s.root) {
        d.has_root = true;
        d.root_translation.kind = track_float_keys;
        d.root_translation.comps = 3;
        // The same length rule as for the clip itself: 60 looped frames give 2 s, 31 frames that
        // do not loop give 1 s.
        const float length = float(s.looped ? s.frames : s.frames - 1) / 30.0f;
        // Keys lie half a second apart and run one past the end, so sampling at the end still has
        // a key on both sides. A 2 s clip gets keys at 0, 0.5, 1, 1.5, 2 and 2.5. These key times
        // are in seconds, and x equals the time, which makes the speed 1 m/s.
        for (float t = 0.0f; t <= length + 0.51f; t += 0.5f) {
            d.root_translation.times.push_back(t);
            for (float v : {t, 0.0f, 0.0f})
                d.root_translation.values.push_back(v);
        }
    }
    u_vector32<uint8_t> bytes;
    const char* why = nullptr;
    // EXPECT and not ASSERT here and below, because a fatal assertion returns without a value and
    // so needs a function returning void. A failed write is therefore reported with its reason and
    // the load is still tried.
    EXPECT_TRUE(motion_write(d, bytes, &why)) << (why ? why : "");
    motion* m = motion::load(bytes.data(), bytes.size(), "test motion");
    EXPECT_NE(m, nullptr);
    return m;
}

// A skeleton of two bones whose motion set holds the given motions by name.
struct rig {
    // Contexts made by this rig carry a bare pointer to the skeleton, so the rig has to outlive
    // each context and each instance started with one.
    ref_ptr<skeleton> s{new skeleton};
    rig() {
        // The order matters: root becomes bone 0, which the arm names as its parent, and the arm
        // becomes bone 1, the bone make_motion turns.
        s->add_bone("root", bone_none, {0, 0, 0, 1}, {0, 0, 0, 0});
        s->add_bone("arm", 0, {0, 0, 0, 1}, {1, 0, 0, 0});
        EXPECT_TRUE(s->create_motion_set());
    }
    // Returns the id the set gave the motion, which is what the nodes take in set_motion and what
    // events report. The motion goes to the skeleton's set and is not released by the test, unlike
    // the one in owned_motion.
    uint16_t add(const char* name, const clip_desc& clip) {
        return s->motions()->add(str_shared(name), make_motion(clip));
    }
    // No event sink, model or list of fired names is set; a test that needs one copies the context
    // and fills it in.
    anim_context context(float scale = 1.0f) const {
        anim_context c;
        c.skeleton_desc = s.get();
        c.scale = scale;
        return c;
    }
};

// Holds a motion that is in no skeleton's set, for tests that drive a track directly. Tests
// declare it before the track that plays it, so the track is gone before the motion is released.
struct owned_motion {
    motion* m;
    explicit owned_motion(const clip_desc& s) : m(make_motion(s)) {}
    ~owned_motion() { motion::release(m); }
};

// A track started at game time `now` on the motion.
motion_source_state started(const motion* m, bool looped, uint32_t now = 1000, float end = -1.0f) {
    motion_source_state t;
    // An end that is not above 0 means the motion's own length, which is why the default is -1.
    // Passing 0.5 for a one-second motion makes the play report its end halfway through.
    t.start(m, false, false, looped, false, 1.0f, 0.0f, end > 0.0f ? end : m->length(), 0.0f, 1.0f, now);
    return t;
}

} // namespace

// Drives one track by hand through its life: an empty step, a run past the end, a shift back and a
// fade to nothing, then a looped track across its end time. Game times are in milliseconds, motion
// times in seconds. The steps build on each other, so their order matters.
TEST(motion_source_state, advancesItsTimeAndWeightAndEndsWhereItMust) {
    owned_motion once(clip_desc{31, false, 0.1f, 0.1f});
    // The same game time twice changes nothing, not even the weight.
    motion_source_state t = started(once.m, false);
    // The rates of 0.1 are low on purpose: after the 1.5 s step below, the weight is still under
    // 1, which is what shows that a track can count as playing before it is fully in.
    const float w = t.amount;
    ASSERT_TRUE(t.advance(1000, 1000, anim_context{}, nullptr));
    EXPECT_EQ(t.amount, w);
    EXPECT_EQ(t.cur_time_f, 0.0f);
    // Past its length a non-looped play stops exactly there, playing cleared, and a starting track
    // counts as playing even short of full weight.
    uint32_t ended = 0;
    // 1.5 s are played on a 1 s motion, so the time is held at 1.0 and not at 1.5, and the end is
    // reported once through the last argument.
    ASSERT_TRUE(t.advance(1000, 2500, anim_context{}, &ended));
    EXPECT_EQ(ended, 1u);
    EXPECT_EQ(t.cur_time_f, t.total_time_f);
    // The previous time is moved to the end too, although the step began at 0.
    EXPECT_EQ(t.prev_time_f, t.total_time_f);
    EXPECT_FALSE(t.playing());
    EXPECT_EQ(t.state, 1);
    EXPECT_LT(t.amount, 1.0f);
    // Shifting an ended play back makes it play on.
    t.shift_time(-0.5f, nullptr, anim_context{});
    // The time was held at 1.0, so half a second back gives 0.5. Had the overrun been kept, it
    // would be 1.0 here.
    EXPECT_TRUE(t.playing());
    EXPECT_NEAR(t.cur_time_f, 0.5f, 1e-6f);
    // A fade-out that reaches exactly 0 ends the record.
    t.state = 0;
    // Half a weight fading at 1 per second over the 500 ms step leaves exactly 0. These values
    // have no rounding in binary, so this really tests the border itself and not a value just
    // under it.
    t.amount = 0.5f;
    t.falloff = 1.0f;
    EXPECT_FALSE(t.advance(2500, 3000, anim_context{}, nullptr));

    // A looped play tells every crossing of its end time, here half its length.
    owned_motion loop(clip_desc{30, true});
    motion_source_state l = started(loop.m, true, 0, 0.5f);
    struct row {
        uint32_t to;
        uint32_t ended;
    };
    // Each row goes on from where the last one stopped. The ends fall in the steps that contain
    // 0.5 s, 1.0 s and 1.5 s: 400 to 600, 900 to 1100 and 1100 to 1600. The steps to 400, 900 and
    // 1700 contain none of them and must report nothing.
    for (const row& r : {row{400, 0}, row{600, 1}, row{900, 0}, row{1100, 1}, row{1600, 1}, row{1700, 0}}) {
        uint32_t e = 0;
        ASSERT_TRUE(l.advance(l.cur_time, r.to, anim_context{}, &e));
        EXPECT_EQ(e, r.ended) << r.to;
    }
    // Several lengths in one step leave the previous time at most one length behind.
    ASSERT_TRUE(l.advance(l.cur_time, l.cur_time + 2300, anim_context{}, nullptr));
    // The span between the two times is what a step covers, so after a step of 2.3 lengths it must
    // still not exceed one length or run backwards.
    EXPECT_LE(l.cur_time_f - l.prev_time_f, l.total_time_f + 1e-6f);
    EXPECT_GE(l.cur_time_f - l.prev_time_f, 0.0f);
    // Past four lengths the whole loops go, the previous time kept at or past 0.
    ASSERT_TRUE(l.advance(l.cur_time, l.cur_time + 1000, anim_context{}, nullptr));
    EXPECT_LT(l.cur_time_f, 2.0f * l.total_time_f + 1e-6f);
    EXPECT_GE(l.prev_time_f, 0.0f);
}

TEST(motion_source_state, startsAtTheWeightItsFadeRatesGive) {
    struct row {
        float accrue, falloff, weight;
    };
    for (const row& r : {row{1000, 1000, 1.0f}, row{5, 1000, 0.05f}, row{5, 5, 1e-7f}, row{2000, 5, 1e-7f}}) {
        owned_motion m(clip_desc{31, false, r.accrue, r.falloff});
        motion_source_state t = started(m.m, false);
        EXPECT_FLOAT_EQ(t.amount, r.weight) << r.accrue << " " << r.falloff;
        EXPECT_EQ(t.state, 2);
    }
    // An absolute root comes in and goes at once.
    owned_motion m(clip_desc{});
    motion_source_state t;
    // The clip's rates are the default 4 and 4, yet the weight is 1 from the start, because an
    // absolute track does not fade in.
    t.start(m.m, true, true, false, false, 1.0f, 0.0f, 1.0f, 0.0f, 1.0f, 0);
    EXPECT_EQ(t.amount, 1.0f);
    // Only the two bits of interest are compared, so other flags may be set without failing this.
    EXPECT_EQ(t.flags & (track_absolute | track_root_wanted), track_absolute | track_root_wanted);
}

TEST(motion_source_state, marksAndFittedSpeedsKeepTheirExactEnds) {
    // A fraction is scaled to 16 bits and cut, not rounded: 0.5 of 65535 is 32767.5 and gives
    // 32767. Near the top this alone would not do, as 0.999999 comes to about 65534.9, so the
    // expected 0xFFFF shows that a value this close to 1 is taken as the end.
    for (const auto& [f, v] : {std::pair{0.0f, 0}, std::pair{1.0f, 0xFFFF}, std::pair{0.5f, 32767},
                               std::pair{0.000001f, 0}, std::pair{0.999999f, 0xFFFF}})
        EXPECT_EQ(encode_mark(f), v) << f;
    struct row {
        float length, duration, factor, speed;
    };
    // The speed is length over duration, kept between 0.001 and 4, then multiplied by the factor.
    // So 2 s in 1 s is 2, 2 s in 0.1 s would be 20 and is held at 4, and 0.0001 s in 10 s is
    // raised to 0.001. No duration counts as the upper bound, which a factor of 0.5 turns into 2.
    for (const row& r : {row{2, 2, 1, 1}, row{2, 0, 1, 4}, row{0.0001f, 10, 1, 0.001f}, row{2, 0.1f, 1, 4},
                         row{2, 1, 1, 2}, row{2, 0, 0.5f, 2}})
        EXPECT_FLOAT_EQ(fit_speed(r.length, r.duration, r.factor), r.speed)
            << r.length << " " << r.duration << " " << r.factor;
}

// Game times are stored as ages, so a save can be read back under another clock, while motion
// times are stored as they are. The clip has an event, so that the time of the next one to fire is
// also a value worth comparing.
TEST(motion_source_state, theSavedFormKeepsGameTimesRelative) {
    owned_motion m(clip_desc{30, true, 3, 3, {{"a", 0.5f}}});
    motion_source_state t = started(m.m, true, 4000);
    // Takes the track past the event at 0.5 s, so its next fire time is no longer the one it
    // started with.
    ASSERT_TRUE(t.advance(4000, 4700, anim_context{}, nullptr));
    const auto save = [](const motion_source_state& s, uint32_t now) {
        return test_support::archive_bytes(uint8_t(archive_stream::flag_unsized | archive_stream::flag_keyed),
                                           [&](archive_stream& w) { s.save(w, now); });
    };
    const std::vector<uint8_t> bytes = save(t, 5000);
    motion_source_state back;
    ref_ptr<archive_stream> r = test_support::archive_reader(bytes);
    ASSERT_TRUE(r && back.load(*r, 9000));
    // Saved at 5000, the track's time of 4700 is 300 ms old, and 300 ms before the loading time of
    // 9000 is 8700. The previous time of 4000 is 1000 ms old and becomes 8000.
    EXPECT_EQ(back.cur_time, 8700u);
    EXPECT_EQ(back.prev_time, 8000u);
    EXPECT_EQ(back.cur_time_f, t.cur_time_f);
    EXPECT_EQ(back.e_time_to_fire, t.e_time_to_fire);
    EXPECT_EQ(back.flags, t.flags);
    // The ages are the same again when saving at 9000, so the bytes must match although the game
    // times differ.
    EXPECT_EQ(save(back, 9000), bytes);
    // A truncated state fails.
    std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + bytes.size() / 2);
    ref_ptr<archive_stream> bad = test_support::archive_reader(cut);
    ASSERT_TRUE(bad);
    bad->mute_failures();
    motion_source_state none;
    // A load that runs out of data has to report it through its result; the half-read state is not
    // looked at.
    EXPECT_FALSE(none.load(*bad, 9000));
}

// Each row plays a motion in equal steps and compares the events told, by name and order, and the
// time at which the next one is due.
TEST(motion_events, fireOncePerPassInStoredOrderAndStopAtANonLoopedEnd) {
    struct row {
        const char* what;
        clip_desc clip;
        uint32_t until, step;
        std::vector<std::string> names;
        float fire_after;
    };
    // The due time counts on over the loops. In the first row e is told at 0.25, 1.25 and 2.25 s
    // and is next due at 3.25, although the length is 1 s. In the third a single step to 0.4 s
    // tells both events at 0.3, and the next pass begins at 1.3. A motion that does not loop has
    // nothing due after its last event.
    const row rows[] = {
        {"one event, looped: once a length",
         clip_desc{30, true, 4, 4, {{"e", 0.25f}}},
         3000,
         100,
         {"e", "e", "e"},
         3.25f},
        {"two at one time: both, in order",
         clip_desc{30, true, 4, 4, {{"a", 0.5f}, {"b", 0.5f}}},
         600,
         600,
         {"a", "b"},
         1.5f},
        {"first and last share a time: the wrap waits a length",
         clip_desc{30, true, 4, 4, {{"a", 0.3f}, {"b", 0.3f}}},
         400,
         400,
         {"a", "b"},
         1.3f},
        {"not looped: the last once",
         clip_desc{31, false, 4, 4, {{"x", 0.2f}, {"z", 0.9f}}},
         3000,
         100,
         {"x", "z"},
         track_no_event},
    };
    for (const row& r : rows) {
        owned_motion m(r.clip);
        motion_source_state t = started(m.m, r.clip.looped, 0);
        motion_event_sink sink;
        anim_context c;
        c.event_sink = &sink;
        // The last step ends exactly at until only if until is a multiple of step, as it is in
        // these rows; step must not be 0.
        for (uint32_t at = r.step; at <= r.until; at += r.step) {
            const uint32_t from = t.cur_time;
            ASSERT_TRUE(t.advance(from, at, c, nullptr));
        }
        std::vector<std::string> got;
        for (const motion_event_record& e : sink.records)
            got.push_back(e.name.c_str());
        EXPECT_EQ(got, r.names) << r.what;
        EXPECT_FLOAT_EQ(t.e_time_to_fire, r.fire_after) << r.what;
    }
    // One event a length: its fire time moves on by exactly one length each time.
    owned_motion one(clip_desc{30, true, 4, 4, {{"e", 0.25f}}});
    motion_source_state t = started(one.m, true, 0);
    std::vector<float> fires;
    // No sink is given in this run, yet the due time still moves on: it changes in the steps that
    // pass 0.25, 1.25 and 2.25 s, hence three changes in 3 s.
    for (uint32_t at = 50; at <= 3000; at += 50) {
        const float before = t.e_time_to_fire;
        ASSERT_TRUE(t.advance(t.cur_time, at, anim_context{}, nullptr));
        // An exact comparison is right here, because the value is left untouched in a step that
        // passes no event.
        if (t.e_time_to_fire != before) fires.push_back(t.e_time_to_fire - before);
    }
    ASSERT_EQ(fires.size(), 3u);
    for (float d : fires)
        EXPECT_NEAR(d, t.total_time_f, 1e-6f);
}

// Calls the firing function directly, so that the handler's times can be set by hand to cases that
// a normal advance would seldom give.
TEST(motion_events, recordsAreTimedFromTheStepAndALateEventFromItsStart) {
    owned_motion m(clip_desc{30, true, 4, 4, {{"e", 0.5f}}});
    motion_source_state t = started(m.m, true, 0);
    t.speed = 2.0f;
    motion_event_sink sink;
    motion_event_handler h;
    h.sink = &sink;
    h.track = &t;
    // The step starts 100 ms after the time the record offsets are counted from, so both expected
    // offsets contain these 100 ms.
    h.base_time = 1000;
    h.from = 900;
    // On time: the event lies 0.25 s of motion (125 ms at speed 2) past the previous time.
    h.prev_motion_time = 0.25f;
    // The due time and the index are set again before the second call, so that it too meets the
    // event at 0.5 s.
    float fire = 0.5f;
    uint16_t index = 0;
    fire_motion_events(0.6f, fire, index, *m.m, true, 1.0f, h);
    // After a jump the event lies before the previous time: timed from the track's time.
    h.prev_motion_time = 0.8f;
    fire = 0.5f;
    index = 0;
    fire_motion_events(0.9f, fire, index, *m.m, true, 1.0f, h);
    ASSERT_EQ(sink.records.size(), 2u);
    // 0.5 less 0.25 is 0.25 s of motion, or 125 ms at speed 2; with the 100 ms above and 1 more
    // that is 226. The second event lies before its previous time of 0.8, so nothing is added for
    // the motion and 101 is left.
    EXPECT_EQ(sink.records[0].offset, 226u);
    EXPECT_EQ(sink.records[1].offset, 101u);
    EXPECT_FLOAT_EQ(sink.records[0].phase, 0.5f);
    // Lateness is in motion time and is not divided by the speed: the call reached 0.6 and the
    // event was at 0.5.
    EXPECT_NEAR(sink.records[0].lateness, 0.1f, 1e-6f);
    EXPECT_EQ(sink.records[0].parameter, 1u);
    // A start record.
    append_start_record(&sink, str_shared("walk"), 3);
    // A time of -1 marks a start record, since an event of the motion has a time of 0 or more.
    EXPECT_EQ(sink.records[2].event_time, -1.0f);
    EXPECT_EQ(sink.records[2].motion_id, 3u);
}

// Builds a stored record by hand, loads it through both registry keys and saves it again. Equal
// bytes at the end show that neither key loses or reorders a field, including those with no check
// of their own such as the frames and the cached speed.
TEST(motion_source_node, bothKeysLoadOneClassAndItsRecordRoundTrips) {
    rig r;
    r.add("walk", clip_desc{});
    anim_node_registry reg;
    register_anim_node_classes(reg);
    const std::vector<uint8_t> bytes =
        test_support::archive_bytes(uint8_t(archive_stream::flag_unsized), [&](archive_stream& w) {
            // The common part comes first and the fields follow in the order save_config writes
            // them; the comparison with the saved bytes depends on this order.
            anim_node::save_common(w);
            w.write_tagged_string(0, "animation", archive_string_kind::animation_str, str_shared("walk"));
            w.write_u8(0, "force_looped", 2);
            w.write_fp32(0, "force_speed", 1.5f);
            w.write_u8(0, "force_first_frame", 3);
            w.write_u8(0, "force_last_frame", 20);
            w.write_fp32(0, "cached_speed", 0.75f);
            static const char* const names[8] = {"flags", "bit1", "bit2", "bit3",
                                                 "bit4",  "bit5", "bit6", "bit7"};
            // The values alternate, so a bit read one place too early or late would give a
            // different set of flags.
            const bool b[8] = {true, false, true, false, true, false, true, false};
            w.write_bool8(0, names, b);
        });
    std::vector<std::vector<uint8_t>> saved;
    for (const char* key : {"source/motion", "source/physics"}) {
        // Classes are looked up by the CRC-32 of their key without its ending zero, hence strlen
        // and not sizeof.
        anim_node_factory* f = reg.find(crc32(key, std::strlen(key)));
        ASSERT_NE(f, nullptr) << key;
        anim_node* n = f->create();
        ref_ptr<archive_stream> rd = test_support::archive_reader(bytes);
        ASSERT_TRUE(n->load_config(nullptr, *rd, r.context())) << key;
        auto* s = static_cast<motion_source_node*>(n->as_motion_source());
        ASSERT_NE(s, nullptr);
        // The record holds only the name; the id is found in the skeleton of the context while
        // loading. It is 0 because walk is the first motion in the set.
        EXPECT_EQ(s->motion_id(), 0u);
        // The record's force_looped of 2 is kept inside the flags, two bits up, next to the single
        // bits.
        EXPECT_EQ(s->flags(), source_reversed | source_looped | source_root_wanted | (2 << 2));
        EXPECT_EQ(s->flags2(), 1);
        // 1.5 has an exact half-precision form, so an exact comparison holds; a value like 1.1
        // would need a tolerance.
        EXPECT_EQ(half_to_float(s->forced_speed_half()), 1.5f);
        saved.push_back(test_support::archive_bytes(uint8_t(archive_stream::flag_unsized),
                                                    [&](archive_stream& w) { n->save_config(nullptr, w); }));
        delete n;
    }
    EXPECT_EQ(saved[0], saved[1]);
    EXPECT_EQ(saved[0], bytes);
    // A name the skeleton lacks loads as no motion and never starts; its name is still saved.
    motion_source_node unknown;
    // 0xFFFF is the id for no motion. The name is kept beside it, so a node can carry a name its
    // skeleton does not know.
    unknown.set_motion(0xFFFF, str_shared("no_such"));
    void* slot = nullptr;
    unknown.start_instance(&slot, 0, r.context(), str_shared());
    EXPECT_EQ(slot, nullptr);
    float d = 0.0f;
    EXPECT_FALSE(unknown.get_duration_static(r.context(), d));
}

// Collects the names told in each update and compares them with what that update should give, for
// a missing motion, one that ends and one that loops.
TEST(signal_motion_node, namesItsStartStopAndEveryReportedEndButNeverAnEmptyName) {
    rig r;
    const uint16_t once = r.add("once", clip_desc{31, false});
    const uint16_t loop = r.add("loop", clip_desc{31, true});
    anim_node_registry reg;
    register_anim_node_classes(reg);
    // The stored record: the motion source's, then the three names; it saves back the same.
    const std::vector<uint8_t> bytes =
        test_support::archive_bytes(uint8_t(archive_stream::flag_unsized), [&](archive_stream& w) {
            // A plain motion source writes the first part, which shows that the signal node's
            // record is that same record with the three names after it.
            motion_source_node plain;
            plain.set_motion(once, str_shared("once"));
            plain.save_config(nullptr, w);
            // Each value is its key without the first three letters: on_start stores "start",
            // on_stop "stop" and on_end "end". Three different values would show two names being
            // swapped.
            for (const char* key : {"on_start", "on_stop", "on_end"})
                w.write_stringz(0, key, str_shared(std::string(key).substr(3).c_str()));
        });
    anim_node_factory* f = reg.find(crc32("source/signal_motion", std::strlen("source/signal_motion")));
    ASSERT_NE(f, nullptr);
    auto* n = static_cast<signal_motion_node*>(f->create());
    ref_ptr<archive_stream> rd = test_support::archive_reader(bytes);
    ASSERT_TRUE(n->load_config(nullptr, *rd, r.context()));
    EXPECT_EQ(n->motion_id(), once);
    EXPECT_STREQ(n->on_end().c_str(), "end");
    EXPECT_EQ(test_support::archive_bytes(uint8_t(archive_stream::flag_unsized),
                                          [&](archive_stream& w) { n->save_config(nullptr, w); }),
              bytes);

    u_vector<str_shared> fired;
    anim_context c = r.context();
    c.fired_names = &fired;
    // Gives the names told since the last call, each followed by a space, and empties the list.
    // Each check therefore sees only its own step, and a forgotten call would carry names over
    // into the next one.
    auto names = [&] {
        std::string all;
        for (const str_shared& s : fired)
            all += std::string(s.c_str()) + " ";
        fired.clear();
        return all;
    };
    // A motion the skeleton lacks never starts, but its start is still told.
    signal_motion_node missing;
    missing.set_motion(0xFFFF, str_shared("no_such"));
    missing.set_names(str_shared("start"), str_shared("stop"), str_shared("end"));
    void* none = nullptr;
    missing.start_instance(&none, 0, c, str_shared());
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(names(), "start ");

    // Not looped, one second long: the end is told in the update reaching it and in each later one
    // while the node stays active; a stop is told unless silent.
    void* slot = nullptr;
    n->start_instance(&slot, 0, c, str_shared());
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(names(), "start ");
    std::vector<int> ends;
    // Thirteen updates at most, the last reaching 1300 ms. The loop also stops if an update clears
    // the slot, and the size check after it then makes sure that enough updates were run.
    for (uint32_t t = 0; t < 1300 && slot; t += 100) {
        uint32_t finished = 0;
        n->update(&slot, t, t + 100, c, &finished);
        const std::string step = names();
        // -1 stands for anything but one end or silence, such as an end told twice in one update,
        // and fails both comparisons below.
        ends.push_back(step == "end " ? 1 : step.empty() ? 0 : -1);
        EXPECT_EQ(finished != 0, step == "end ") << t;
    }
    ASSERT_GE(ends.size(), 11u);
    // The first nine updates reach 900 ms and must be silent. The tenth lands on 1 s itself, where
    // ten added steps of 0.1 s may come out just under or over in floating point, so it is left
    // open. From the eleventh on the end must be told.
    EXPECT_EQ(std::vector<int>(ends.begin(), ends.begin() + 9), std::vector<int>(9, 0));
    for (size_t i = 10; i < ends.size(); ++i)
        EXPECT_EQ(ends[i], 1) << "update " << i;
    ASSERT_NE(slot, nullptr);
    // The last argument is the silent flag: false tells the stop, while the other tests pass true
    // when they only want the instance gone.
    n->stop_instance(&slot, 1300, c, false);
    EXPECT_EQ(names(), "stop ");

    // Looped: the end is told once per crossing; empty names are never told.
    n->set_motion(loop, str_shared("loop"));
    n->set_flags(source_looped, 0);
    // Only the end has a name now, so a start or stop told in spite of its empty name would show
    // up as a lone space.
    n->set_names(str_shared(), str_shared(), str_shared("lap"));
    n->start_instance(&slot, 0, c, str_shared());
    ASSERT_NE(slot, nullptr);
    uint32_t laps = 0;
    for (uint32_t t = 0; t < 3000; t += 100) {
        n->update(&slot, t, t + 100, c, nullptr);
        const std::string step = names();
        EXPECT_TRUE(step.empty() || step == "lap ") << step;
        laps += step == "lap " ? 1u : 0u;
    }
    // 31 frames at 30 per second: ends at 1.033 s, 2.067 s and 3.1 s.
    EXPECT_EQ(laps, 2u);
    n->stop_instance(&slot, 3000, c, false);
    EXPECT_EQ(names(), "");
    delete n;
}

// Fills a player's record by hand, as one motion per row, and checks what starting it derives. The
// first motion has a speed of 1.5, so that falling back to the motion's own speed can be told from
// a default of 1.
TEST(motion_player_node, theRecordsSpeedLastFrameAndLoopingDecideHowItsMotionPlays) {
    rig r;
    clip_desc fast{31, true};
    fast.speed = 1.5f;
    const uint16_t looped = r.add("looped", fast);
    const uint16_t plain = r.add("plain", clip_desc{31, false});
    struct row {
        uint16_t motion;
        float speed;
        uint16_t last;
        uint8_t looping;
        bool starts;
        float want_speed, want_end;
        bool want_looped;
    };
    // Looping is 0 to follow the motion's flag, 1 to force it on and 2 to force it off. Forcing
    // changes only the wrap, not the length: plain forced to loop still ends at 30/30 s and looped
    // forced to stop at 31/30 s. A last frame of 0 means none is given.
    const row rows[] = {
        // Under 0.001 the motion's own speed; 0.0011 is a speed of its own.
        {looped, 0.0005f, 0, 0, true, 1.5f, 31 / 30.0f, true},
        {looped, 0.0011f, 0, 0, true, 0.0011f, 31 / 30.0f, true},
        {looped, -1.0f, 0, 2, true, 1.5f, 31 / 30.0f, false},
        {plain, 2.0f, 0, 1, true, 2.0f, 30 / 30.0f, true},
        // A last frame past a non-looped motion's end stops at the end; a looped one takes it.
        {plain, -1.0f, 40, 0, true, 1.0f, 30 / 30.0f, false},
        {plain, -1.0f, 10, 0, true, 1.0f, 10 / 30.0f, false},
        {looped, -1.0f, 40, 0, true, 1.5f, 40 / 30.0f, true},
        {0xFFFF, -1.0f, 0, 0, false, 0.0f, 0.0f, false},
    };
    motion_player_node player;
    for (const row& w : rows) {
        void* slot = nullptr;
        // The record is created first, then filled and only then started, because init_instance
        // reads the wishes from it and writes the resulting speed and end into it.
        player.create_instance(&slot, r.context());
        ASSERT_NE(slot, nullptr);
        auto* rec = static_cast<motion_player_state*>(slot);
        rec->play_motion = w.motion;
        rec->forced_speed = w.speed;
        rec->forced_last_frame = w.last;
        rec->forced_looping = w.looping;
        EXPECT_EQ(player.init_instance(slot, 100, r.context(), str_shared()), w.starts) << w.motion;
        // Starts as the opposite of the wanted answer, so a query that returns true without
        // writing its result is caught.
        bool is_looped = !w.want_looped;
        if (w.starts) {
            EXPECT_FLOAT_EQ(rec->speed, w.want_speed) << w.speed;
            EXPECT_FLOAT_EQ(rec->end_time_f, w.want_end) << w.last;
            EXPECT_EQ(rec->looped(), w.want_looped) << int(w.looping);
            ASSERT_TRUE(player.is_looped(slot, r.context(), is_looped));
            EXPECT_EQ(is_looped, w.want_looped);
        } else {
            EXPECT_FALSE(player.is_looped(slot, r.context(), is_looped));
        }
        // Runs in the row that does not start as well, since its record was created all the same.
        player.destroy_instance(&slot, r.context());
    }
    // Nothing of the motion is known without a record: the static queries refuse, a delta is assumed.
    float d = 0.0f;
    bool delta = false;
    EXPECT_FALSE(player.get_duration_static(r.context(), d));
    EXPECT_FALSE(player.get_cycle_duration(nullptr, r.context(), d));
    // delta starts as false, so this also shows that the query wrote its answer.
    EXPECT_TRUE(player.is_delta_static(r.context(), delta) && delta);
    EXPECT_EQ(player.as_motion_source2(), nullptr);
}

// Plays a name through a model's aliases. The three motions differ in name, and walk and limp also
// in looping, so a wrong choice shows in the id or in the looped flag.
TEST(subst_motion_node, theModelsFirstAliasOfTheNameDecidesItsMotionAndASaveNamesIt) {
    rig r;
    const uint16_t walk = r.add("walk", clip_desc{31, true});
    const uint16_t limp = r.add("limp", clip_desc{31, false});
    r.add("crawl", clip_desc{31, false});
    ref_ptr<model_resource> model(new model_resource);
    // Two pairs for "walk": the first holds.
    model->motion_aliases.push_back(motion_alias{str_shared("walk"), str_shared("limp")});
    model->motion_aliases.push_back(motion_alias{str_shared("walk"), str_shared("crawl")});
    // Two contexts over one skeleton: this one has the model with the aliases, r.context() has
    // none. The node gives a different motion for each, so its choice belongs to the context and
    // not to the node.
    anim_context with_model = r.context();
    with_model.skeleton_res = model.get();
    anim_node_registry reg;
    register_anim_node_classes(reg);
    const std::vector<uint8_t> bytes =
        test_support::archive_bytes(uint8_t(archive_stream::flag_unsized), [&](archive_stream& w) {
            anim_node::save_common(w);
            w.write_tagged_string(0, "animation", archive_string_kind::animation_str, str_shared("walk"));
        });
    anim_node_factory* f = reg.find(crc32("source/subst_motion", std::strlen("source/subst_motion")));
    ASSERT_NE(f, nullptr);
    auto* n = static_cast<subst_motion_node*>(f->create());
    ref_ptr<archive_stream> rd = test_support::archive_reader(bytes);
    // Loaded without the model, and still the alias is found later: the name is resolved when it
    // is asked for, not when the record is read.
    ASSERT_TRUE(n->load_config(nullptr, *rd, r.context()));
    EXPECT_EQ(test_support::archive_bytes(uint8_t(archive_stream::flag_unsized),
                                          [&](archive_stream& w) { n->save_config(nullptr, w); }),
              bytes);
    EXPECT_EQ(n->resolve(r.context()), walk) << "without a model the name itself";
    EXPECT_EQ(n->resolve(with_model), limp);

    void* slot = nullptr;
    n->start_instance(&slot, 0, with_model, str_shared());
    ASSERT_NE(slot, nullptr);
    auto* rec = static_cast<motion_player_state*>(slot);
    EXPECT_EQ(rec->play_motion, limp);
    // Set to true because the wanted answer is false: limp does not loop although walk, the name
    // the node holds, does.
    bool looped = true;
    ASSERT_TRUE(n->is_looped(slot, with_model, looped));
    EXPECT_FALSE(looped) << "the alias's own flag";
    n->update(&slot, 0, 300, with_model, nullptr);
    ASSERT_NE(slot, nullptr);
    // Saved, the record names its motion; read back it plays the same motion from the same time.
    anim_context at = with_model;
    // The save and the load below use the same time as the last update, so the second save can be
    // compared byte for byte with the first.
    at.now_ms = 300;
    const std::vector<uint8_t> saved =
        test_support::archive_bytes(uint8_t(archive_stream::flag_unsized),
                                    [&](archive_stream& w) { n->save_instance_state(slot, nullptr, w, at); });
    void* back = nullptr;
    ref_ptr<archive_stream> sr = test_support::archive_reader(saved);
    ASSERT_TRUE(n->load_instance_state(&back, nullptr, *sr, 0, at));
    auto* again = static_cast<motion_player_state*>(back);
    EXPECT_EQ(again->play_motion, limp);
    // The same motion object, not merely an equal one, since both records use the same skeleton's
    // set.
    EXPECT_EQ(again->mo, rec->mo);
    EXPECT_FLOAT_EQ(again->cur_time_f, rec->cur_time_f);
    EXPECT_EQ(
        test_support::archive_bytes(uint8_t(archive_stream::flag_unsized),
                                    [&](archive_stream& w) { n->save_instance_state(back, nullptr, w, at); }),
        saved);
    // The loaded record is separate from the one in slot, so each is given up on its own.
    n->destroy_instance(&back, at);
    n->stop_instance(&slot, 300, with_model, true);
    // A saved motion this skeleton lacks reads as none.
    rig other;
    other.add("run", clip_desc{});
    ref_ptr<archive_stream> sr2 = test_support::archive_reader(saved);
    // The load itself succeeds; only the motion is missing, and the record says so with 0xFFFF
    // instead of an id from the other skeleton.
    ASSERT_TRUE(n->load_instance_state(&back, nullptr, *sr2, 0, other.context()));
    EXPECT_EQ(static_cast<motion_player_state*>(back)->play_motion, 0xFFFF);
    n->destroy_instance(&back, other.context());
    // A name nothing resolves never starts.
    n->set_name(str_shared("fly"));
    n->start_instance(&slot, 0, with_model, str_shared());
    EXPECT_EQ(slot, nullptr);
    delete n;
}

// Starts a node for each row and checks the times its track was given, then checks how speed and
// scale change the durations.
TEST(motion_source_node, forcedFramesLoopingAndSpeedsDecideTheStart) {
    rig r;
    const uint16_t plain = r.add("plain", clip_desc{31, false});
    const uint16_t looped = r.add("looped", clip_desc{31, true});
    struct row {
        uint16_t motion;
        bool node_looped;
        uint8_t first, last;
        float start, end, length;
        bool track_looped;
    };
    // Frames become seconds at 30 per second. A motion that does not loop holds them at its end,
    // so frame 40 or 50 of 31 gives 1 s. A looped one keeps them, so 40 starts at 1.333 s, past
    // its length of 1.033 s. A frame of 0 means none is forced.
    const row rows[] = {
        {plain, false, 40, 0, 30 / 30.0f, 30 / 30.0f, 30 / 30.0f, false},
        {looped, true, 40, 0, 40 / 30.0f, 31 / 30.0f, 31 / 30.0f, true},
        {plain, false, 0, 50, 0.0f, 30 / 30.0f, 30 / 30.0f, false},
        {looped, true, 0, 50, 0.0f, 50 / 30.0f, 31 / 30.0f, true},
        // The node's bit decides looping, the motion's flag the length.
        {looped, false, 0, 0, 0.0f, 31 / 30.0f, 31 / 30.0f, false},
        {plain, true, 0, 0, 0.0f, 30 / 30.0f, 30 / 30.0f, true},
    };
    for (const row& w : rows) {
        motion_source_node n;
        n.set_motion(w.motion, str_shared("m"));
        n.set_frames(w.first, w.last);
        n.set_flags(w.node_looped ? source_looped : 0, 0);
        void* slot = nullptr;
        n.start_instance(&slot, 100, r.context(), str_shared());
        ASSERT_NE(slot, nullptr);
        const auto* t = static_cast<motion_source_state*>(slot);
        EXPECT_FLOAT_EQ(t->cur_time_f, w.start) << int(w.first) << " " << int(w.last);
        EXPECT_FLOAT_EQ(t->end_time_f, w.end) << int(w.first) << " " << int(w.last);
        EXPECT_FLOAT_EQ(t->total_time_f, w.length);
        EXPECT_EQ(t->looped(), w.track_looped);
        // The marks span the whole motion in each row, whatever frames were forced.
        EXPECT_EQ(t->mark_begin, 0u);
        EXPECT_EQ(t->mark_end, 0xFFFFu);
        n.stop_instance(&slot, 100, r.context(), true);
    }
    // Durations: the cycle without a record unscaled, the static one over scale x cached speed, a
    // fitted duration capped at four times the scale; a speed not above 0 plays at the motion's.
    const uint16_t two = r.add("two", clip_desc{61, false});
    motion_source_node n;
    n.set_motion(two, str_shared("two"));
    n.set_cached_speed(2.0f);
    float d = 0.0f;
    // 61 frames are 2 s. The cycle without a record stays 2 s even at scale 2, while the static
    // duration is divided by scale and cached speed: 2 / (2 x 2) = 0.5 s.
    ASSERT_TRUE(n.get_cycle_duration(nullptr, r.context(2.0f), d));
    EXPECT_FLOAT_EQ(d, 2.0f);
    ASSERT_TRUE(n.get_duration_static(r.context(2.0f), d));
    EXPECT_FLOAT_EQ(d, 0.5f);
    void* slot = nullptr;
    n.start_instance(&slot, 0, r.context(), str_shared());
    ASSERT_NE(slot, nullptr);
    EXPECT_FLOAT_EQ(static_cast<motion_source_state*>(slot)->speed, 2.0f);
    EXPECT_TRUE(n.set_cycle_duration(slot, r.context(), 0.1f));
    // Fitting 2 s into 0.1 s would need a speed of 20, which is held at 4 times the scale of 1.
    EXPECT_FLOAT_EQ(static_cast<motion_source_state*>(slot)->speed, 4.0f);
    // A duration of 0 is refused here, although fit_speed by itself answers it with the upper
    // bound.
    EXPECT_FALSE(n.set_cycle_duration(slot, r.context(), 0.0f));
    n.stop_instance(&slot, 0, r.context(), true);
    // 0.0001 is above 0 and still gives the motion's own speed, so a cached speed has to be more
    // than merely positive to count.
    for (float bad : {-1.0f, 0.0f, 0.0001f}) {
        n.set_cached_speed(bad);
        EXPECT_FLOAT_EQ(n.playing_speed(r.context(), r.s->get_motion(two)), 1.0f) << bad;
    }
}

// One looped 2 s walk serves the whole test, with a at 0.25 s, b at 0.75 s and a root moving 1
// m/s. Seeks and event distances are in seconds of the motion, and each group of checks seeks
// first, so it does not depend on where the last one left the cursor.
TEST(motion_source_node, startNoticeEventSeeksAndTheRootAcrossTheSeam) {
    rig r;
    const uint16_t id = r.add("walk", clip_desc{60, true, 4, 4, {{"a", 0.25f}, {"b", 0.75f}}, 0, 0, true});
    motion_source_node n;
    n.set_motion(id, str_shared("walk"));
    n.set_flags(source_looped, 1);
    // Without a sink the start notice is skipped; with one it is a record of the motion's name.
    void* slot = nullptr;
    n.start_instance(&slot, 0, r.context(), str_shared());
    ASSERT_NE(slot, nullptr);
    n.stop_instance(&slot, 0, r.context(), true);
    motion_event_sink sink;
    anim_context c = r.context();
    c.event_sink = &sink;
    n.start_instance(&slot, 0, c, str_shared());
    ASSERT_EQ(sink.records.size(), 1u);
    EXPECT_STREQ(sink.records[0].name.c_str(), "walk");
    EXPECT_EQ(sink.records[0].event_time, -1.0f);
    auto* t = static_cast<motion_source_state*>(slot);
    // Halfway between a and b: the equally near candidates give b. The motion is 2 s long.
    ASSERT_TRUE(n.seek(slot, c, 1.0f));
    ASSERT_TRUE(n.seek_between_events(slot, c, 0.5f, str_shared("a"), 0.5f, str_shared("b")));
    EXPECT_NEAR(t->current_time(), 0.25f, 1e-6f);
    ASSERT_TRUE(n.seek(slot, c, 0.5f));
    // Only a exists in the motion, so the cursor goes to its time and the unknown name is passed
    // over. With no name found at all, the next check expects a refusal.
    ASSERT_TRUE(n.seek_between_events(slot, c, str_shared("a"), str_shared("none")));
    EXPECT_NEAR(t->current_time(), 0.25f, 1e-6f);
    EXPECT_FALSE(n.seek_between_events(slot, c, str_shared(), str_shared("none")));
    // Around the cursor: a behind, b ahead.
    ASSERT_TRUE(n.seek(slot, c, 0.5f));
    u_vector<str_shared> names;
    float before = 0, after = 0;
    str_shared bn, an;
    ASSERT_TRUE(n.events_around(slot, c, names, before, bn, after, an));
    EXPECT_STREQ(bn.c_str(), "a");
    EXPECT_STREQ(an.c_str(), "b");
    EXPECT_NEAR(after, 0.25f, 1e-5f);
    // Distances are signed: events behind the cursor are below 0, those ahead above it.
    EXPECT_NEAR(before, -0.25f, 1e-5f);
    // Past the last event of the loop: b behind in this loop, a ahead in the next.
    ASSERT_TRUE(n.seek(slot, c, 1.9f));
    ASSERT_TRUE(n.events_around(slot, c, names, before, bn, after, an));
    EXPECT_STREQ(bn.c_str(), "b");
    EXPECT_STREQ(an.c_str(), "a");
    // b at 0.75 is 1.15 s behind 1.9. The next a is that of the following loop, at 0.25 + 2 =
    // 2.25, and so 0.35 s ahead.
    EXPECT_NEAR(before, -1.15f, 1e-5f);
    EXPECT_NEAR(after, 0.35f, 1e-5f);
    names.push_back(str_shared("b"));
    float at = 0;
    str_shared which;
    EXPECT_TRUE(n.find_synch_event_static(c, names, at, which));
    EXPECT_EQ(at, 0.75f);
    // An empty list finds nothing here, whereas events_around was first called with an empty one
    // and still gave a and b.
    EXPECT_FALSE(n.find_synch_event_static(c, u_vector<str_shared>(), at, which));
    // From 1.5 s to 0.5 s of the 2 s loop the root moves on across the seam: 1 s of walking.
    auto* src = static_cast<motion_source_interface*>(n.as_motion_source2());
    pose_triple across, first, second;
    // A start later than the end is read as a move through the loop's end. The expected way is put
    // together from its two sides, 1.5 to 2 s and 0 to 0.5 s, about half a metre each.
    ASSERT_TRUE(src->root_displacement(slot, c, across, 1.5f, 0.5f));
    motion_root_between(*t->mo, 1.5f, 2.0f, first);
    motion_root_between(*t->mo, 0.0f, 0.5f, second);
    EXPECT_NEAR(across.translation.x, first.translation.x + second.translation.x, 1e-5f);
    // The sum above would also hold if all three moves were 0, so this makes sure the root really
    // moved.
    EXPECT_GT(across.translation.x, 0.5f);
    n.stop_instance(&slot, 0, c, true);
}

// The path's points from a time: its frames at or after it, and the rest repeat the last one, so a
// caller that traces all four never reads what it left in the array.
TEST(motion_source_node, rootPathPointsFromATimeFillAllFourWithThePathsEnd) {
    rig r;
    clip_desc clip{60, true, 4, 4, {}, 0, 0, true};
    // Frames 6, 15 and 45 are 0.2, 0.5 and 1.5 s. The fourth stays 0, so this path has three
    // points and the end has to be repeated to fill the array.
    clip.path[0] = 6, clip.path[1] = 15, clip.path[2] = 45;
    const uint16_t id = r.add("walk", clip);
    motion_source_node n;
    n.set_motion(id, str_shared("walk"));
    n.set_flags(source_looped, 1);
    void* slot = nullptr;
    const anim_context c = r.context();
    n.start_instance(&slot, 0, c, str_shared());
    ASSERT_NE(slot, nullptr);
    auto* src = static_cast<motion_source_interface*>(n.as_motion_source2());
    // NaN compares unequal to everything, itself included, so a point left unwritten fails both
    // the near and the equal checks below.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    vec4f pts[4];
    for (vec4f& p : pts)
        p = {nan, nan, nan, nan};
    ASSERT_TRUE(src->root_path_points_from(slot, c, pts, 0.5f));
    const motion* m = static_cast<motion_source_state*>(slot)->mo;
    quatf q;
    vec4f at15, at45;
    motion_root_at(*m, 15.0f / 30.0f, q, at15);
    motion_root_at(*m, 45.0f / 30.0f, q, at45);
    ASSERT_LT(at15.x, at45.x) << "the root walks on along x";
    EXPECT_NEAR(pts[0].x, at15.x, 1e-5f) << "frame 15, the first not before 0.5 s";
    EXPECT_NEAR(pts[1].x, at45.x, 1e-5f) << "frame 45";
    for (int k = 2; k < 4; ++k)
        EXPECT_EQ(pts[k].x, pts[1].x) << k;
    // 1.6 s is frame 48, after the last path frame, 45. The motion loops, but the search does not
    // go on into the next loop and reports failure instead.
    EXPECT_FALSE(src->root_path_points_from(slot, c, pts, 1.6f)) << "no frame left after 48";
    n.stop_instance(&slot, 0, c, true);
}

// Joins two inputs with weights 0.7 and 0.3 for each row and looks at the command this adds to the
// pose program.
TEST(combine_inputs, picksTheCommandThatJoinsTwoInputs) {
    struct row {
        // p1 and p2 say whether an input gave a pose, d1 and d2 whether it is a delta; add_mode
        // picks which of the two functions is called.
        bool p1, d1, p2, d2, add_mode;
        int result;
        int code; // 0: none
        float operand0;
    };
    // A result of 1 says there is a pose, which is not the same as a command having been added: a
    // single full pose gives 1 and no command. When only the second input is there, its own weight
    // of 0.3 is used. With no pose from either input the result is 0 and the program stays empty.
    const row rows[] = {
        {false, false, true, false, false, 1, 0, 0},            // one full pose stands whatever its weight
        {true, true, false, true, false, 1, pose_weight, 0.7f}, // one delta is scaled by its weight
        {false, true, true, true, false, 1, pose_weight, 0.3f},
        {true, true, true, true, false, 1, pose_blend_plain, 0.7f},
        {true, true, true, true, true, 1, pose_add_local, 0.7f},
        {false, true, false, true, true, 0, 0, 0},
        {false, true, false, true, false, 0, 0, 0},
        {true, true, true, false, false, 1, pose_add_to_upper, 0.7f},
        {true, false, true, true, true, 1, pose_add_to_lower, 0.7f},
        {true, false, true, false, false, 1, pose_blend, 0.7f},
        {false, true, true, false, false, 1, 0, 0}, // a missing delta leaves the full pose alone
    };
    for (const row& r : rows) {
        pose_program p;
        const int got = r.add_mode ? combine_inputs_add_mode(0.7f, r.p1, r.d1, 0.3f, r.p2, r.d2, p)
                                   : combine_inputs(0.7f, r.p1, r.d1, 0.3f, r.p2, r.d2, p);
        // Names the failing row by its five flags, for instance 11110 for two deltas that are
        // blended.
        const std::string what = std::to_string(r.p1) + std::to_string(r.d1) + std::to_string(r.p2) +
                                 std::to_string(r.d2) + std::to_string(r.add_mode);
        EXPECT_EQ(got, r.result) << what;
        // Fatal on purpose: the checks below read command 0, which must not be done on an empty
        // program.
        ASSERT_EQ(p.size(), r.code ? 1u : 0u) << what;
        if (!r.code) continue;
        EXPECT_EQ(p.code(0), r.code) << what;
        EXPECT_FLOAT_EQ(p.operand(0).f(0), r.operand0) << what;
        // Scaling one pose takes one weight. The commands that join two poses carry both, in input
        // order whichever of them is the delta.
        if (r.code != pose_weight) {
            EXPECT_FLOAT_EQ(p.operand(0).f(1), 0.3f) << what;
        }
    }
}

namespace {

// Keeps the two numbers of each event in the order told: the event's parameter and then the id of
// its motion.
struct counted_events final : motion_event_receiver {
    std::vector<std::pair<uint32_t, uint32_t>> got;
    void on_motion_event(uint32_t e, uint32_t a) override { got.push_back({e, a}); }
};

// Services with a clock the test sets by hand, so playback depends on no real time. Deferral is
// refused and no pool is offered, the owner is visible at the origin, and there is no camera.
struct clock_services final : skeleton_services {
    uint32_t now = 10000;
    // One lock is handed out for any owner, by address, so this object has to outlive the instance
    // that uses it.
    std::atomic<uint32_t> lock{0};
    std::atomic<uint32_t>* owner_lock(const weak_ref&) override { return &lock; }
    bool forbids_deferral(const weak_ref&) override { return true; }
    bool owner_visible(const weak_ref&) override { return true; }
    bool owner_position(const weak_ref&, vec4f& out) override {
        out = {0, 0, 0, 1};
        return true;
    }
    bool camera_position(vec4f&) override { return false; }
    void update_attached(const weak_ref&) override {}
    taskpool* deferral_pool() override { return nullptr; }
    void task_begin() override {}
    void task_end(uint32_t) override {}
    uint32_t clock_ms() override { return now; }
    void motion_started(const weak_ref&) override {}
    uint32_t frame_ms() override { return 33; }
};

} // namespace

// Runs the whole chain: the animator advances the source in its root state, the source tells its
// events to the listener, and the pose ends up in the instance's bones. A save, reset and load
// then check that the state comes back.
TEST(motion_source_node, aRootStatePlaysItsSourceIntoTheBonesAndTellsItsEventsOncePerCycle) {
    rig r;
    const uint16_t id = r.add("walk", clip_desc{30, true, 6, 6, {{"step_l", 0.25f}, {"step_r", 0.75f}}});
    state_node root;
    auto* src = new motion_source_node;
    src->set_motion(id, str_shared("walk"));
    src->set_flags(source_looped, 0);
    // The source goes to the state's nodes and is not deleted by the test. It is added first and
    // only then named as the entry.
    ASSERT_TRUE(root.nodes().add(src));
    ASSERT_TRUE(root.set_entry(src));
    // Declared before the instance, so that it is destroyed after it.
    clock_services svc;
    skeleton_instance inst{r.s.get()};
    inst.set_services(&svc);
    graph_animator* g = inst.create_graph_animator(&root);
    ASSERT_NE(g, nullptr);
    counted_events heard;
    // The listener is set before activation, so that no event can be told without it.
    g->set_listeners(&heard, nullptr);
    g->activate();
    // Steps of 33 ms end at 12970, which is 2.97 s of play. The last events, at 2.25 and 2.75 s,
    // are well inside and the next, at 3.25 s, well outside, so the counts do not hang on
    // rounding.
    for (uint32_t t = 10000; t <= 13000; t += 33) {
        svc.now = t;
        ASSERT_TRUE(g->update_tracks(t));
    }
    // Bones are posed once from where the tracks now stand; the updates above are what tell the
    // events.
    g->update_pose();
    // The arm turned a quarter about z: its x axis is the model's y.
    const matrix& arm = inst.bone_matrix(1);
    // The absolute value accepts a turn in either direction, as only the axis matters here.
    EXPECT_NEAR(std::fabs(arm.m[0][1]), 1.0f, 1e-5f);
    EXPECT_NEAR(arm.m[0][0], 0.0f, 1e-5f);
    // Three seconds of a one-second cycle: each step event three times, with the motion's id.
    int left = 0, right = 0;
    for (const auto& [value, motion_id] : heard.got) {
        EXPECT_EQ(motion_id, id);
        // The values 1 and 2 are the places of step_l and step_r in the clip, given by
        // make_motion.
        left += value == 1;
        right += value == 2;
    }
    EXPECT_EQ(left, 3);
    EXPECT_EQ(right, 3);
    EXPECT_EQ(heard.got.size(), 6u);
    // The source's record goes through a save as its times.
    const std::vector<uint8_t> saved = test_support::archive_bytes(
        uint8_t(archive_stream::flag_unsized), [&](archive_stream& w) { g->save_state(w); });
    // Clears the playing state first, so that the equal bytes below can only come from what
    // load_state read. The clock stands still meanwhile, which keeps the stored ages the same.
    g->reset();
    ref_ptr<archive_stream> rd = test_support::archive_reader(saved);
    ASSERT_TRUE(rd && g->load_state(*rd, 30));
    EXPECT_EQ(saved, test_support::archive_bytes(uint8_t(archive_stream::flag_unsized),
                                                 [&](archive_stream& w) { g->save_state(w); }));
    // The animator plays the nodes of root, so it is released before the state drops its links.
    inst.release_controllers(false);
    root.release_links();
}

namespace {

// A motion of 31 frames whose locator "loc" moves from parent 2 to parent 3 between frames 10 and
// 11 (a parent key holds from the key before it: the sampler reads the first key past the time),
// and whose "still" locator is listed but not animated.
motion* locator_motion(bool delta) {
    motion_desc d;
    d.bone_count = 2;
    d.frame_count = 31;
    d.flags = delta ? uint16_t(motion_flag_delta) : uint16_t(0);
    motion_locator_desc l;
    l.name = str_shared("loc");
    l.rotation.kind = track_constant;
    l.rotation.comps = 4;
    for (float v : {0.0f, 0.0f, 0.0f, 1.0f})
        l.rotation.values.push_back(v);
    l.translation.kind = track_constant;
    l.translation.comps = 3;
    for (float v : {0.0f, 0.5f, 0.0f})
        l.translation.values.push_back(v);
    l.parent.kind = track_keys16;
    l.parent.comps = 1;
    // Times of this track are in frames, unlike the root keys in make_motion, which are in
    // seconds. At frame 5.5 the first key past the time is 11, giving parent 2. At 10.5, frame 10
    // gives 2 and frame 11 looks on to key 12 and gives 3. The first key's parent 1 is therefore
    // never the answer.
    for (const auto& [frame, parent] :
         {std::pair{0.0f, 1.0f}, std::pair{11.0f, 2.0f}, std::pair{12.0f, 3.0f}}) {
        l.parent.times.push_back(frame);
        l.parent.values.push_back(parent);
    }
    d.locators.push_back(static_cast<motion_locator_desc&&>(l));
    motion_locator_desc still;
    still.name = str_shared("still");
    // Its parent of 1 must not turn up in a result: a listed locator that is not enabled gives no
    // entry, not even the bind pose.
    still.enabled = false;
    still.parent.kind = track_constant16;
    still.parent.comps = 1;
    still.parent.values.push_back(1.0f);
    d.locators.push_back(static_cast<motion_locator_desc&&>(still));
    u_vector32<uint8_t> bytes;
    const char* why = nullptr;
    EXPECT_TRUE(motion_write(d, bytes, &why)) << (why ? why : "");
    return motion::load(bytes.data(), bytes.size(), "locator motion");
}

} // namespace

// Samples an attached locator and compares the parents of the entries it adds to the base and the
// additive list. The ordinary motion and the delta have the same keys, so a difference between
// their rows comes from the delta flag alone.
TEST(motion_key_sampling, anAttachedLocatorSwitchingParentsInAFrameGivesOneFullEntryPerParent) {
    motion* m = locator_motion(false);
    motion* dm = locator_motion(true);
    ASSERT_TRUE(m && dm);
    struct row {
        const char* what;
        const motion* mo;
        const char* locator;
        float time;
        bool looped;
        std::vector<uint16_t> base_parents, additive_parents;
    };
    // Times are written as frame / 30. The looped row is at frame 41.5, which less the 31 frames
    // of the loop is 10.5 again and so gives the same two parents as the first row.
    const row rows[] = {
        {"a switch inside the frame", m, "loc", 10.5f / 30.0f, false, {2, 3}, {}},
        {"one parent through the frame", m, "loc", 5.5f / 30.0f, false, {2}, {}},
        {"past a non-looped end: the last frame", m, "loc", 1e6f, false, {3}, {}},
        {"a looped track wraps", m, "loc", (31.0f + 10.5f) / 30.0f, true, {2, 3}, {}},
        {"not in the motion: the bind", m, "other", 0.2f, false, {7}, {}},
        {"listed but not animated: nothing", m, "still", 0.2f, false, {}, {}},
        {"a delta keeps its first parent additive", dm, "loc", 5.5f / 30.0f, false, {}, {2}},
        {"a delta's new parent is base", dm, "loc", 10.5f / 30.0f, false, {3}, {2}},
        {"a delta gives no bind", dm, "other", 0.2f, false, {}, {}},
    };
    for (const row& r : rows) {
        attached_locator_sample s;
        s.mo = r.mo;
        s.name = str_shared(r.locator);
        // No key names parent 7, so a 7 in the result can only be the bind pose on the locator's
        // own part.
        s.part = 7;
        s.bind_position = {0, 0, 1, 0};
        s.time = r.time;
        s.looped = r.looped;
        s.delta = r.mo == dm;
        pose_entry_list base, additive;
        sample_attached_locator(s, base, additive);
        std::vector<uint16_t> bp, ap;
        for (const pose_entry& e : base) {
            bp.push_back(e.parent_id);
            // When the parent switches, both entries have full weight; they are not shares adding
            // up to 1.
            EXPECT_EQ(e.weight, 1.0f) << r.what;
        }
        for (const pose_entry& e : additive)
            ap.push_back(e.parent_id);
        EXPECT_EQ(bp, r.base_parents) << r.what;
        EXPECT_EQ(ap, r.additive_parents) << r.what;
    }
    // A part that is not enabled takes nothing; a switch needs both parents enabled.
    attached_locator_sample s;
    s.mo = m;
    s.name = str_shared("loc");
    // One bit per part, 32 to a word: only part 2 is enabled. The time is that of the switch from
    // 2 to 3, and since 3 is not enabled, not even the entry for 2 is given.
    const uint32_t only_two[4] = {1u << 2, 0, 0, 0};
    s.enabled = only_two;
    s.time = 10.5f / 30.0f;
    pose_entry_list base, additive;
    EXPECT_EQ(sample_attached_locator(s, base, additive), 0u);
    // Released last, because the samples above hold bare pointers to the two motions.
    motion::release(m);
    motion::release(dm);
}

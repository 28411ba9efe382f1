/*
 * Exercises how an effect entity starts and steers its model's animation: the start-up record read
 * from stored keys, motions asked for by scripts and script blocks, activation, and animation
 * requests. The first test needs no model: it writes keys to an archive, reads them into the
 * packed start-up record and checks the bits. The others share a fixture that gives the effect a
 * one-bone skeleton with a single motion, "swing", and look at the motion that ends up playing.
 * The animation clock is replaced by one that stands still, so times can be compared exactly.
 */
#include <gtest/gtest.h>

#include <vector>

#include "testing/anim_test_clock.h"
#include "animation/skeleton/simple_skeleton.h"
#include "animation/skeleton/skeleton.h"
#include "core/archive/archive_io.h"
#include "core/storage/storage_data.h"
#include "game/entity/entity_classes.h"
#include "urender/models/render_model.h"

namespace {

// The network overrides do nothing and report success, which leaves the base class's animation
// code as the thing under test.
struct effect : uobject_effect {
    void write_net_state(archive_stream&, const vec3f&) override {}
    bool read_net_state(archive_stream&, const vec3f&, uint32_t) override { return true; }
    uint32_t class_update_mask(uint32_t) override { return 0; }
};

// Owns the skeleton instance and deletes it with the model. With s still null, get_skeleton()
// returns null.
struct skinned_model : render_model {
    skeleton_instance* s = nullptr;
    ~skinned_model() override { delete s; }
    skeleton_instance* get_skeleton() const override { return s; }
};

// No test here advances it, so a motion's time comes from where it was started and not from
// elapsed time.
uint32_t g_now = 1000;
uint32_t test_clock() {
    return g_now;
}

// The stored keys as a configuration writes them.
struct startup_keys {
    const char* motion = "swing";
    const char* part = "";
    uint16_t frame = 0;
    float speed = 0;
    bool absolute = false, freeze = false;
    uint8_t looped = 0;
};

// Writes the keys into memory and returns a copy of the bytes, so the result outlives the storage
// and the writer. The values go through locals because k is const.
std::vector<uint8_t> write_keys(const startup_keys& k) {
    storage_ref out(memory_writer::create());
    ref_ptr<archive_stream> w = archive_writer_create(out.get(), archive_stream::flag_unsized);
    str_shared motion(k.motion), part(k.part);
    uint16_t frame = k.frame;
    float speed = k.speed;
    uint8_t looped = k.looped;
    // The position decides the bit: absolute is flag 0 and freeze is flag 1, and the other six
    // stay false.
    bool flags[8] = {k.absolute, k.freeze};
    static const char* const names[8] = {
        "startup_animation_flags", "", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    io(*w, "startup_animation", io_tagged(archive_string_kind::animation_str, motion));
    io(*w, "bone_part", io_tagged(archive_string_kind::part_id, part));
    io(*w, "start_frame", frame);
    io(*w, "speed", speed);
    io_bool8(*w, 0, names, flags);
    io(*w, "force_looped", looped);
    // The stream has to be finished before its bytes are taken from the storage.
    w->finish();
    return std::vector<uint8_t>(out->bytes(), out->bytes() + out->content_length());
}

// False when no reader could be made or when io_startup refuses the stream. The reader works on
// the caller's bytes and is gone on return.
bool read_keys(effect& e, std::vector<uint8_t>& bytes) {
    ref_ptr<archive_stream> r = archive_reader_create({}, bytes.data(), uint32_t(bytes.size()));
    return r && e.io_startup(*r);
}

TEST(effect_startup, theKeysPackIntoTheRecordAndTheSpeedStopsAt500) {
    struct row {
        float speed, stored;
    };
    // Speeds are clamped to the range 0 to 500: 600 is stored as 500 and -3 as 0.
    const row rows[] = {{600, 500}, {500, 500}, {1.5f, 1.5f}, {-3, 0}, {0, 0}};
    for (const row& r : rows) {
        effect e;
        startup_keys k;
        k.speed = r.speed;
        k.frame = 12;
        k.freeze = true;
        k.looped = 7; // two bits kept
        std::vector<uint8_t> bytes = write_keys(k);
        ASSERT_TRUE(read_keys(e, bytes));
        // The speed is held in 20 bits. All of them set mean 500, so one step is about 0.0005 and
        // the tolerance covers the rounding.
        EXPECT_NEAR(uobject_effect::startup_speed(e.startup.speed_word), r.stored, 0.001f) << r.speed;
        // The speed occupies bits 7 to 26. The 7 bits below and the 5 above have to stay zero.
        EXPECT_EQ(e.startup.speed_word & ~(0xFFFFFu << 7), 0u);
        // The frame sits in the low bits and the loop value in bits 16 and 17: 7 & 3 is 3, so
        // frame 12 gives 0x3000C plus the freeze bit.
        EXPECT_EQ(e.startup.frame_word, 12u | 3u << 16 | uobject_effect::startup_freeze);
        EXPECT_STREQ(e.startup.motion.c_str(), "swing");
    }
    // What is read is written back the same way.
    effect e, back;
    startup_keys k;
    k.speed = 2.25f;
    k.absolute = true;
    k.part = "upper";
    std::vector<uint8_t> bytes = write_keys(k);
    ASSERT_TRUE(read_keys(e, bytes));
    storage_ref out(memory_writer::create());
    ref_ptr<archive_stream> w = archive_writer_create(out.get(), archive_stream::flag_unsized);
    ASSERT_TRUE(e.io_startup(*w));
    w->finish();
    std::vector<uint8_t> again(out->bytes(), out->bytes() + out->content_length());
    ASSERT_TRUE(read_keys(back, again));
    // The packed words are compared, not the floats: a second trip through the archive must land
    // on the same step.
    EXPECT_EQ(back.startup.speed_word, e.startup.speed_word);
    EXPECT_EQ(back.startup.frame_word, uobject_effect::startup_absolute);
    EXPECT_STREQ(back.startup.bone_part.c_str(), "upper");
}

// The effect holds the model, the model owns the skeleton instance, and simple points into that
// instance. It is valid only while the model lives.
struct startup_play : ::testing::Test {
    effect e;
    simple_skeleton* simple = nullptr;
    void SetUp() override {
        test_support::set_anim_clock(&test_clock);
        ref_ptr<skeleton> s(new skeleton);
        s->add_bone("root", bone_none, matrix::identity());
        const uint8_t all[1] = {255};
        s->add_bone_part("default", all);
        skeleton::motion_keys m;
        m.name = "swing";
        // Frame 15 is expected at 0.5 s below, which is 30 frames a second, so the motion lasts
        // two seconds.
        m.frames = 60;
        m.flags = motion_flag_looped;
        m.speed = 1.0f;
        s->add_motion(m);
        skinned_model* model = new skinned_model;
        model->name = "bell";
        model->s = new skeleton_instance(s.get());
        simple = model->s->create_simple_skeleton();
        e.model = ref_ptr<render_model>(model);
        // Needs the model in place with its skeleton; TearDown undoes it.
        e.bind_visual();
        simple->update_tracks(g_now);
    }
    void TearDown() override {
        e.unbind_visual();
        // The engine's clock again for the tests after this one.
        test_support::set_anim_clock(nullptr);
    }
    // Null when nothing plays. Index 0 is enough because the tests stop everything before they
    // start a motion.
    playing_motion* played() { return simple->playing_count() ? simple->playing_at(0) : nullptr; }
    // The speed play_motion itself gives the motion, before the start-up speed applies.
    float plain_speed() {
        motion_descriptor d;
        d.motion = "swing";
        d.bone_part = "default";
        d.speed = 0.0f;
        playing_motion* m = e.play_motion(d, nullptr);
        // The speed is copied before stop_all() ends the motion. -1 marks a failed start, which
        // the callers' comparisons then expose.
        const float v = m ? m->speed : -1.0f;
        simple->stop_all();
        return v;
    }
};

TEST_F(startup_play, theSpeedFreezeAndPartRules) {
    const float plain = plain_speed();
    ASSERT_GT(plain, 0.0f);
    struct row {
        const char* what;
        float speed;
        uint32_t frame_bits;
        float expected_speed, expected_time;
    };
    // A speed of 0.001 is not zero once packed, yet it is ignored and the plain speed stays. A
    // relative 2 multiplies the plain speed, an absolute 2 replaces it, and freezing gives speed 0
    // at 15 / 30 = 0.5 s.
    const row rows[] = {
        {"too slow to matter", 0.001f, 0, plain, 0.0f},
        {"relative", 2.0f, 0, 2.0f * plain, 0.0f},
        {"absolute", 2.0f, uobject_effect::startup_absolute, 2.0f, 0.0f},
        {"frozen at frame 15", 0.0f, 15u | uobject_effect::startup_freeze, 0.0f, 0.5f},
    };
    for (const row& r : rows) {
        simple->stop_all();
        // A fresh record for each row, since playing writes "default" into an empty bone part and
        // would carry over to the next row.
        e.startup = uobject_effect::startup_record{};
        e.startup.motion = "swing";
        e.startup.bone_part = str_shared("");
        e.startup.speed_word = uobject_effect::pack_startup_speed(r.speed);
        e.startup.frame_word = r.frame_bits;
        e.play_startup_animation();
        playing_motion* m = played();
        ASSERT_NE(m, nullptr) << r.what;
        EXPECT_NEAR(m->speed, r.expected_speed, 1e-3f) << r.what;
        // The time is compared only for the frozen row.
        if (r.frame_bits & uobject_effect::startup_freeze) {
            EXPECT_NEAR(m->time_current, r.expected_time, 1e-5f) << r.what;
        }
        EXPECT_STREQ(e.startup.bone_part.c_str(), "default") << "an empty part plays on the default one";
    }
    // No motion name, or no model: nothing plays.
    simple->stop_all();
    // The rest of the last row's record is left as it was, so the missing name alone keeps it from
    // playing.
    e.startup.motion = str_shared("");
    e.play_startup_animation();
    EXPECT_EQ(simple->playing_count(), 0u);
}

TEST_F(startup_play, aScriptMotionTakesItsFactorAndDirection) {
    const float plain = plain_speed();
    vs_motion_request r;
    r.motion = "swing";
    r.bone_part = "default";
    struct row {
        uint32_t factor_bits, flags2;
        float speed;
        bool backwards;
    };
    // The factor uses the same 20-bit scale as the start-up speed: 0xFFFFF / 250 is 4194 steps, or
    // about 2.0. In flags2, bit 21 makes the factor the speed itself and bit 20 reverses the
    // motion.
    const row rows[] = {
        {0, 0, plain, false},                          // no factor: as played
        {0xFFFFF, 1u << 21, 500.0f, false},            // the factor is the speed
        {0xFFFFF / 250, 1u << 20, 2.0f * plain, true}, // about twice as fast, backwards
    };
    for (const row& w : rows) {
        simple->stop_all();
        r.packed = w.factor_bits << 7;
        r.flags2 = w.flags2;
        playing_motion* m = e.vs_play_motion(r, nullptr);
        ASSERT_NE(m, nullptr);
        EXPECT_NEAR(m->speed, w.speed, 0.01f) << w.factor_bits;
        EXPECT_EQ((m->flags & pm_backwards) != 0, w.backwards) << w.factor_bits;
    }
    // An unknown motion gives null instead of some other motion.
    r.motion = "missing";
    EXPECT_EQ(e.vs_play_motion(r, nullptr), nullptr);
}

// A play block's motion: its speed scales the motion's own unless it replaces it, "inverted" plays
// it backwards, its end rides on the record once, and the block's withdrawal drops that end.
TEST_F(startup_play, aBlockMotionTakesItsSpeedAndDirectionAndItsEndUntilWithdrawn) {
    const float plain = plain_speed();
    struct block final : vs_motion_block {
        vs_block_motion m;
        void block_motion(vs_block_motion& out) const override { out = m; }
        const vs_container* motion_script() const override { return nullptr; }
        void get_motion_target(motion_target& out) override { out = motion_target(); }
        bool get_move_fail_signal(delegate&, bool&) override { return false; }
        bool sticks_to_ai_map() const override { return false; }
    } b;
    struct ends {
        int count = 0;
        void on_end() { ++count; }
    } told;
    // Bound to a local counter. Delegates compare equal by what they are bound to, which is how
    // the block's end is recognised on the motion and withdrawn later.
    const delegate on_end = make_member_delegate<&ends::on_end>(&told);
    b.m.motion = "swing";
    b.m.bone_part = "default";
    struct row {
        float speed;
        bool replace, inverted;
        float expected;
    };
    const row rows[] = {
        {0.0f, false, false, plain},       // 0 keeps the motion's own
        {2.0f, false, true, 2.0f * plain}, // doubles it, backwards
        {2.0f, true, false, 2.0f},         // plays at 2
    };
    for (const row& w : rows) {
        simple->stop_all();
        b.m.speed = w.speed;
        b.m.speed_replace = w.replace;
        b.m.inverted = w.inverted;
        ASSERT_TRUE(e.vs_play_motion(b, on_end));
        // This overload returns only success, so the motion is fetched from the skeleton.
        playing_motion* m = played();
        ASSERT_NE(m, nullptr);
        EXPECT_NEAR(m->speed, w.expected, 1e-3f) << w.speed << " " << w.replace;
        EXPECT_EQ((m->flags & pm_backwards) != 0, w.inverted);
        EXPECT_TRUE(m->callback == on_end);
    }
    e.remove_block_callbacks(on_end);
    EXPECT_TRUE(played()->callback.empty()) << "withdrawn, the motion plays on without it";
    b.m.motion = "missing";
    EXPECT_FALSE(e.vs_play_motion(b, on_end));
    // Neither the withdrawal nor the failed start may count as an end.
    EXPECT_EQ(told.count, 0);
}

TEST_F(startup_play, theSkeletonFlagAndActivationReachTheAnimation) {
    skeleton_instance* s = e.model->get_skeleton();
    e.vs_skeleton_flag(5);
    EXPECT_EQ(s->script_flag, 250);
    e.vs_set_active(0);
    EXPECT_FALSE(s->is_suspended());
    // 1 suspends the animation and 2 releases it; the 0 before them leaves it running.
    e.vs_set_active(1);
    EXPECT_TRUE(s->is_suspended()) << "a deactivated entity's animation holds";
    e.vs_set_active(2);
    EXPECT_FALSE(s->is_suspended());
    // Leaves the entity deactivated, so TearDown also unbinds a suspended animation.
    e.vs_set_active(1);
}

// A script's animation request reaches the model's animation only when something there takes it.
TEST_F(startup_play, anAnimationRequestIsHandedOverOnlyWhereItIsAccepted) {
    struct receiver : anim_request_receiver {
        bool accept = false;
        // Keeps the address, so the test can tell that the very same request was handed over.
        const anim_event_request* taken = nullptr;
        bool accepts(const anim_event_request&) override { return accept; }
        void take(const anim_event_request& r) override { taken = &r; }
    } graph;
    const anim_event_request request;
    e.vs_animation_event(request); // nothing takes requests yet
    skeleton_instance* s = e.model->get_skeleton();
    s->request_receiver = &graph;
    e.vs_animation_event(request);
    EXPECT_EQ(graph.taken, nullptr) << "refused";
    graph.accept = true;
    e.vs_animation_event(request);
    EXPECT_EQ(graph.taken, &request);
    // The receiver is a local and dies before the fixture's model, so the pointer to it is taken
    // back first.
    s->request_receiver = nullptr;
    effect bare; // no model at all
    bare.vs_animation_event(request);
}

} // namespace

// The camera manager's track control: starting by name (single starts of a fading name), fades in
// and out of the weight, stopping by name, flags and owner with the progress answered, and the
// tags the playing tracks pass.
#include <gtest/gtest.h>

#include "engine/shell/cengine.h"
#include "core/crc/crc32.h"
#include "game/object/game_alloc.h"
#include "game/session/camera/camera_manager.h"
#include "game/session/camera/camera_track_player.h"
#include "game/session/camera/camera_tracks.h"

namespace {

// Stands in for the engine's object factory: a track player for the CAM_TRACK class id, null for
// another id. The second argument is ignored.
void* make_player(uint32_t class_id, uint32_t) {
    return class_id == make_clsid("CAM_TRACK") ? game_new<camera_track_player>(16) : nullptr;
}

// Gives each test a manager over two tracks: cam_a, 4 s long with two tags at 1 s, and cam_loop, 2
// s long and looped. The create callback is global, so it is saved and put back around each test.
class manager_tracks : public ::testing::Test {
  protected:
    void SetUp() override {
        saved_ = g_engine.object_create_cb;
        g_engine.object_create_cb = &make_player;
        // The library keeps its code order.
        const bool a_first = str_shared("cam_a").crc() < str_shared("cam_loop").crc();
        // Entries are appended, not sorted in, so they must arrive in ascending order of the
        // name's crc. Exactly one of the two conditions holds, so cam_loop is added once, on the
        // correct side of cam_a.
        if (!a_first) add("cam_loop", 2.0f, camera_track_looped, {});
        add("cam_a", 4.0f, 0, {1.0f, 1.0f});
        if (a_first) add("cam_loop", 2.0f, camera_track_looped, {});
        manager_.set_library(&lib_);
    }
    void TearDown() override {
        // The players are stopped while the test's callback is still installed and the library
        // they are bound to still exists.
        manager_.stop_all();
        g_engine.object_create_cb = saved_;
    }
    // The key is the crc of the track's name, the same value the order in SetUp is decided by. A
    // failed ASSERT here returns from this helper only; SetUp goes on.
    void add(const char* name, float end, uint16_t flags, std::initializer_list<float> tags) {
        camera_track_entry e;
        e.track.name = str_shared(name);
        e.key = e.track.name.crc();
        e.track.time_end = end;
        e.track.flags = flags;
        for (float t : tags) {
            track_tag* g = e.track.tags.emplace_back();
            g->time = t;
            g->tag = str_shared("bang");
        }
        ASSERT_NE(lib_.append_by_swap(e), nullptr);
    }
    // Declared before the manager, so it is destroyed after it and outlives the tracks the manager
    // plays.
    camera_track_library lib_;
    camera_manager manager_;
    void* (*saved_)(uint32_t, uint32_t) = nullptr;
};

TEST_F(manager_tracks, stopAnswersTheProgressOrOneWhenNothingMatched) {
    EXPECT_EQ(manager_.stop_track(str_shared("cam_a"), -1.0f), 1.0f);
    // The third argument is a share of the track, not seconds: 0.5 starts the 4 s track at 2 s,
    // and the stop below answers that same 0.5.
    ASSERT_NE(manager_.start_track(str_shared("cam_a"), false, 0.5f, weak_ref(), 0, 0.0f), nullptr);
    EXPECT_FLOAT_EQ(manager_.stop_track(str_shared("cam_a"), -1.0f), 0.5f);
    EXPECT_EQ(manager_.playing_count(), 0u) << "no usable fade: gone at once";
    // An empty name and a name the library does not hold both answer null instead of a player.
    EXPECT_EQ(manager_.start_track(str_shared(), false, 0.0f, weak_ref(), 0, 0.0f), nullptr);
    EXPECT_EQ(manager_.start_track(str_shared("missing"), false, 0.0f, weak_ref(), 0, 0.0f), nullptr);
}

TEST_F(manager_tracks, aSingleStartOfAFadingNameFadesTheSamePlayerInOnlyForAUsableFade) {
    // The second argument asks for a single start: while the name still plays, later starts answer
    // this same player and add no second one.
    camera_track_player* p = manager_.start_track(str_shared("cam_loop"), true, 0.0f, weak_ref(), 0, 0.0f);
    ASSERT_NE(p, nullptr);
    manager_.stop_track(str_shared("cam_loop"), 1.0f);
    ASSERT_TRUE(p->state & camera_track_player::state_fade_out);
    EXPECT_EQ(manager_.start_track(str_shared("cam_loop"), true, 0.0f, weak_ref(), 0, 1500.0f), p);
    EXPECT_TRUE(p->state & camera_track_player::state_fade_out) << "1500 keeps it fading";
    // 500 is a usable fade, so the fade out is cancelled and the weight heads for 1 again. The
    // player is the same after both calls, so the returned pointer does not tell whether the fade
    // was turned round; the state bit does.
    EXPECT_EQ(manager_.start_track(str_shared("cam_loop"), true, 0.0f, weak_ref(), 0, 500.0f), p);
    EXPECT_FALSE(p->state & camera_track_player::state_fade_out);
    EXPECT_EQ(p->weight_target, 1.0f);
    EXPECT_EQ(manager_.playing_count(), 1u);
}

TEST_F(manager_tracks, aWeightFadeOutEndsALoopedTrackAndFadesOutsideTheRangeActAtOnce) {
    camera_track_player* p = manager_.start_track(str_shared("cam_loop"), false, 0.0f, weak_ref(), 0, 0.5f);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->weight(), 0.0f) << "fading in";
    // Ten steps make 1 s, longer than the 0.5 s fade in and shorter than the 2 s loop, so the
    // weight has reached 1 and stays there.
    for (int i = 0; i < 10; ++i)
        manager_.update(0.1f);
    EXPECT_FLOAT_EQ(p->weight(), 1.0f);
    manager_.stop_track(str_shared("cam_loop"), 0.5f);
    // Half of the 0.5 s fade out, so the weight is down from 1 to 0.5 and the player is still
    // listed.
    manager_.update(0.25f);
    EXPECT_NEAR(p->weight(), 0.5f, 1e-5f);
    ASSERT_EQ(manager_.playing_count(), 1u);
    // 0.25 + 0.3 s is past the 0.5 s fade, so the weight has run out here. The count is read after
    // one more update, which leaves open in which of the two frames the player goes.
    manager_.update(0.3f);
    manager_.update(0.1f);
    EXPECT_EQ(manager_.playing_count(), 0u) << "faded out, though it loops";
    // Zero, negative and above 1000 are not usable as fades: a start with one shows the track at
    // full weight and a stop with one removes it without blending.
    for (float fade : {0.0f, -1.0f, 1000.5f}) {
        camera_track_player* q =
            manager_.start_track(str_shared("cam_loop"), false, 0.0f, weak_ref(), 0, fade);
        ASSERT_NE(q, nullptr);
        EXPECT_EQ(q->weight(), 1.0f) << fade;
        manager_.stop_track(str_shared("cam_loop"), fade);
        EXPECT_EQ(manager_.playing_count(), 0u) << fade;
    }
}

// A weight goes to the first track of the name: at once without a blend going, only as the
// blend's target while it fades.
TEST_F(manager_tracks, aWeightGoesToTheFirstTrackOfTheName) {
    // Neither start is single, so the name plays twice; p is the first of the two.
    camera_track_player* p = manager_.start_track(str_shared("cam_a"), false, 0.0f, weak_ref(), 0, 0.0f);
    camera_track_player* q = manager_.start_track(str_shared("cam_a"), false, 0.0f, weak_ref(), 0, 0.0f);
    ASSERT_NE(p, nullptr);
    ASSERT_NE(q, nullptr);
    // No blend is running on p, the condition under which set_weight changes the shown weight
    // together with the target.
    ASSERT_EQ(p->weight_speed, 0.0f);
    const float second = q->weight_target;
    EXPECT_TRUE(manager_.set_weight(str_shared("cam_a"), 0.25f));
    EXPECT_FLOAT_EQ(p->weight_target, 0.25f);
    EXPECT_FLOAT_EQ(p->output_weight, 0.25f);
    EXPECT_FLOAT_EQ(q->weight_target, second) << "only the first";
    // Starts a fade on p, whose weight speed is now not zero. From here set_weight may move only
    // the target, so the shown weight is noted first to compare with.
    manager_.stop_track(str_shared("cam_a"), 2.0f);
    ASSERT_NE(p->weight_speed, 0.0f);
    const float shown = p->output_weight;
    EXPECT_TRUE(manager_.set_weight(str_shared("cam_a"), 0.5f));
    EXPECT_FLOAT_EQ(p->weight_target, 0.5f);
    EXPECT_FLOAT_EQ(p->output_weight, shown) << "a fading track keeps its blend";
    EXPECT_FALSE(manager_.set_weight(str_shared("cam_none"), 0.5f));
}

TEST_F(manager_tracks, aFadeLongerThanWhatIsLeftEndsJustBeforeTheEnd) {
    // Starting at 0.75 of 4 s leaves 1 s. A 2 s fade would outlast the track, so it is cut to
    // 0.999 s and the speed becomes 1 / 0.999, about 1.001 per second.
    camera_track_player* p = manager_.start_track(str_shared("cam_a"), false, 0.75f, weak_ref(), 0, 0.0f);
    ASSERT_NE(p, nullptr);
    manager_.stop_track(str_shared("cam_a"), 2.0f);
    EXPECT_NEAR(p->weight_speed, 1.0f / 0.999f, 1e-4f) << "1 s left: over 0.999 s";
    // At its very end a track cannot fade: it goes at once.
    camera_track_player* q = manager_.start_track(str_shared("cam_a"), false, 1.0f, weak_ref(), 8, 0.0f);
    ASSERT_NE(q, nullptr);
    EXPECT_FALSE(q->can_fade_out(0.5f));
    // Flag 8 belongs to q alone, so p keeps playing. The 1.0 is q's own progress, although a stop
    // that matches nothing answers the same number.
    EXPECT_FLOAT_EQ(manager_.stop_by_flags(8, 0.5f), 1.0f);
    EXPECT_EQ(manager_.find_track(str_shared("cam_a")), p);
    // A track of no length has played all of itself.
    camera_track empty;
    // A default track has no length, so progress cannot come from a division by it; the answer is
    // 1.
    camera_track_player r;
    r.bind(&empty);
    EXPECT_EQ(r.progress(), 1.0f);
}

TEST_F(manager_tracks, stopsByFlagsAndOwnerAndTagsAreCollected) {
    // The flags carry the top three bits as well as 0x5. Those three are masked off, so the state
    // shows only what the player set itself, while the low bits 0x1 and 0x4 stay for the stops
    // below.
    camera_track_player* a =
        manager_.start_track(str_shared("cam_a"), false, 0.0f, weak_ref(), 0xE0000005u, 0.0f);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->state & 0xE0000000u, camera_controller::state_started) << "the top bits are the player's";
    camera_track_player* b = manager_.start_track(str_shared("cam_loop"), false, 0.0f, weak_ref(), 2, 0.0f);
    ASSERT_NE(b, nullptr);
    // Twelve steps make 1.2 s: past both tags at 1 s, 0.3 of the way through cam_a and 0.6 through
    // cam_loop, short of its wrap.
    for (int i = 0; i < 12; ++i)
        manager_.update(0.1f);
    u_vector<str_shared> tags;
    manager_.take_tag_names(tags);
    ASSERT_EQ(tags.size(), 2u) << "two tags at 1 s, each passed once";
    EXPECT_STREQ(tags[0].c_str(), "bang");
    // 0x4 is part of cam_a's 0x5 and not of cam_loop's 0x2, so one shared bit is enough to match
    // and only cam_a stops.
    EXPECT_FLOAT_EQ(manager_.stop_by_flags(0x4, -1.0f), 0.3f);
    EXPECT_EQ(manager_.find_track(str_shared("cam_a")), nullptr);
    EXPECT_EQ(manager_.find_track(str_shared("cam_loop")), b);
    EXPECT_EQ(manager_.stop_by_flags(0x1, -1.0f), 1.0f) << "nothing else has that bit";
    // cam_loop was started with an empty owner, so an empty reference matches it. Its progress is
    // 0.6, hence not the 1 of a stop without a match.
    EXPECT_NE(manager_.stop_by_owner(weak_ref(), -1.0f), 1.0f);
    EXPECT_EQ(manager_.playing_count(), 0u);
}

// Used only for its address, as the function half of a delegate.
void ended() {}

TEST_F(manager_tracks, queriesByPlayFlagsTrackFlagsAndEndCallbacks) {
    EXPECT_FALSE(manager_.has_absolute_track());
    EXPECT_TRUE(manager_.all_with_flag(0x400)) << "true with none playing";
    EXPECT_TRUE(manager_.none_with_flag(0x10));
    // Here 0x6 and 0x1 are play flags given at the start. The looped flag asked about further down
    // belongs to the track, so cam_loop has it and cam_a does not: neither none_with_flag nor
    // all_with_flag holds.
    camera_track_player* a = manager_.start_track(str_shared("cam_a"), false, 0.0f, weak_ref(), 0x6, 0.0f);
    camera_track_player* b = manager_.start_track(str_shared("cam_loop"), false, 0.0f, weak_ref(), 0x1, 0.0f);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(manager_.find_by_flags(0x1), b);
    EXPECT_EQ(manager_.find_by_flags(0x4), a);
    EXPECT_EQ(manager_.find_by_flags(0x20000000u), nullptr) << "the player's own bits are not play flags";
    EXPECT_TRUE(manager_.has_absolute_track()) << "cam_a is neither relative nor 0x2";
    EXPECT_FALSE(manager_.none_with_flag(camera_track_looped));
    EXPECT_FALSE(manager_.all_with_flag(camera_track_looped));
    int object = 0;
    const delegate end(&object, reinterpret_cast<void*>(&ended));
    a->set_on_end(end);
    b->set_on_end(delegate(&object, nullptr));
    // Both halves must match for a callback to be cleared: a has the same object and function, b
    // the same object with a null function, so only a loses its callback.
    manager_.clear_on_end(end);
    EXPECT_EQ(a->get_on_end().function, nullptr);
    EXPECT_EQ(b->get_on_end().object, &object) << "another function stays";
}

} // namespace

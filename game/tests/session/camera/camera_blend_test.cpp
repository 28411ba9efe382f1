// The camera manager's frame: the viewed entity's camera published as the view, the playing
// tracks mixed over it (absolute and relative cameras, the effect groups, field of view, volume,
// pad motors), pause, and the listeners and end callbacks that run once the lock is free.
#include <gtest/gtest.h>

#include "testing/sound_library_fixture.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "core/console/console.h"
#include "core/crc/crc32.h"
#include "engine/input/cinput.h"
#include "engine/shell/cengine.h"
#include "game/object/game_alloc.h"
#include "game/session/camera/camera_manager.h"
#include "game/session/camera/camera_params.h"
#include "game/session/camera/camera_track_player.h"
#include "game/session/camera/camera_tracks.h"
#include "game/session/camera/dynamic_dof_effect.h"
#include "sound/manager/sound_manager.h"

namespace {

// Drives a camera manager frame by frame over a hand-made track library and reads the results from
// the view record and the manager's published values. A test queues tracks with add, turns them
// into library entries with build, starts some and calls update. Starting a track needs the
// engine's creation callback, which the fixture points here: a player for CAM_TRACK, null for
// other classes. Later tests plug in their own effect, input and listeners, and the last two
// create managers directly.
void* make_player(uint32_t class_id, uint32_t) {
    return class_id == make_clsid("CAM_TRACK") ? game_new<camera_track_player>(16) : nullptr;
}

// One constant value for a track: channel is the index into its envelopes, and build gives that
// envelope a single key.
struct channel_value {
    uint32_t channel;
    float value;
};

class camera_blend : public ::testing::Test {
  protected:
    void SetUp() override {
        saved_ = g_engine.object_create_cb;
        g_engine.object_create_cb = &make_player;
        // The library is still empty here; build fills it later, before a test starts its tracks.
        manager_.set_library(&lib_);
        manager_.set_view_record(&view_);
    }
    void TearDown() override {
        // Stopped while the fixture's library, view and callback are still in place. The pause is
        // lifted as well, because the engine is global and a test that fails midway may leave it
        // set.
        manager_.stop_all();
        g_engine.object_create_cb = saved_;
        g_engine.set_paused(false);
    }
    // Tracks go in by name; the library must stay in key order, so every test adds all of its
    // tracks before it starts one.
    void add(const char* name, uint16_t flags, std::initializer_list<channel_value> channels,
             float end = 4.0f, float tag_time = -1.0f) {
        pending_.push_back({name, flags, std::vector<channel_value>(channels), end, tag_time});
    }
    void build() {
        // Sorted by the CRC of the name, not by the name itself, because that CRC becomes the
        // entry's key.
        std::sort(pending_.begin(), pending_.end(), [](const spec_t& a, const spec_t& b) {
            return str_shared(a.name).crc() < str_shared(b.name).crc();
        });
        for (const spec_t& s : pending_) {
            camera_track_entry e;
            e.track.name = str_shared(s.name);
            e.key = e.track.name.crc();
            e.track.time_end = s.end;
            e.track.flags = s.flags;
            for (const channel_value& c : s.channels)
                e.track.envelopes[c.channel].keys.emplace_back()->value = c.value;
            // A negative time means no tag, while 0 would still place one at the very start.
            if (s.tag_time >= 0.0f) {
                track_tag* t = e.track.tags.emplace_back();
                t->time = s.tag_time;
                t->tag = str_shared("mark");
            }
            // The entry's contents are swapped into the library, so each round of the loop begins
            // with a fresh one.
            ASSERT_NE(lib_.append_by_swap(e), nullptr);
        }
        pending_.clear();
    }
    // With a fade_in of 0 the track has its full weight from the first frame. With 1, an update of
    // 0.5 leaves it at weight 0.5.
    camera_track_player* start(const char* name, float fade_in = 0.0f) {
        return manager_.start_track(str_shared(name), false, 0.0f, weak_ref(), 0, fade_in);
    }
    struct spec_t {
        const char* name;
        uint16_t flags;
        std::vector<channel_value> channels;
        float end;
        float tag_time;
    };
    std::vector<spec_t> pending_;
    camera_track_library lib_;
    camera_manager manager_;
    view_state view_;
    void* (*saved_)(uint32_t, uint32_t) = nullptr;
};

// Reads the view's raw effect values back as an accumulator so that tests can use its field names.
// This relies on both having the same layout.
camera_param_accumulator published(const view_state& v) {
    camera_param_accumulator a;
    std::memcpy(static_cast<void*>(&a), v.effects.values, sizeof(a));
    return a;
}

TEST_F(camera_blend, setViewPublishesTheAxesMatricesAndFrustumUnlessLocked) {
    manager_.aspect = 2.0f;
    // Direction and up have lengths 2 and 3, so the unit axes checked below show that set_view
    // normalises them.
    manager_.set_view({1.0f, 2.0f, 3.0f}, {0.0f, 0.0f, 2.0f}, {0.0f, 3.0f, 0.0f}, {7.0f, 0.0f, 0.0f},
                      {0.0f, 8.0f, 0.0f});
    EXPECT_FLOAT_EQ(view_.position.y, 2.0f);
    EXPECT_FLOAT_EQ(view_.direction.z, 1.0f) << "normalised";
    EXPECT_FLOAT_EQ(view_.right.x, 1.0f) << "up x direction";
    EXPECT_FLOAT_EQ(view_.normal.y, 1.0f);
    EXPECT_FLOAT_EQ(view_.point_a.x, 7.0f);
    EXPECT_FLOAT_EQ(view_.point_b.y, 8.0f);
    EXPECT_FLOAT_EQ(view_.vertical_fov, 50.625f);
    // The tangent of half the field of view: 25.3125 degrees give about 0.473. The vertical scale
    // is then about 2.11, and the horizontal one half of that at aspect 2.
    const float t = std::tan(50.625f * 3.14159265f / 360.0f);
    EXPECT_NEAR(view_.projection.m[1][1], 1.0f / t, 1e-5f);
    EXPECT_NEAR(view_.projection.m[0][0], 1.0f / t / 2.0f, 1e-5f);
    EXPECT_NEAR(view_.projection.m[3][2], -(100.0f / 99.9f) * 0.1f, 1e-6f);
    EXPECT_EQ(view_.view_matrix.m[3][2], -3.0f) << "the eye moved into the origin";
    ASSERT_EQ(view_.planes.count, 6u);
    // Seven units ahead of the eye at z = 3. The two spheres after it lie 13 units behind and 197
    // ahead, outside the near and far planes.
    EXPECT_TRUE(view_.sees_sphere({1.0f, 2.0f, 10.0f, 0.1f}));
    EXPECT_FALSE(view_.sees_sphere({1.0f, 2.0f, -10.0f, 0.1f})) << "behind the eye";
    EXPECT_FALSE(view_.sees_sphere({1.0f, 2.0f, 200.0f, 0.1f})) << "past the far distance";

    manager_.locked = true;
    manager_.set_view({9.0f, 9.0f, 9.0f}, {1.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f}, {}, {});
    EXPECT_FLOAT_EQ(view_.position.x, 1.0f) << "locked: nothing";
    // A camera pointing along its up still gets a basis, never NaNs.
    manager_.locked = false;
    // Direction and up coincide, so their cross product is zero and can't be normalised. The
    // manager must choose another axis, still perpendicular to the direction.
    manager_.set_view({0.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f}, {0.0f, 1.0f, 0.0f}, {}, {});
    EXPECT_FALSE(std::isnan(view_.view_matrix.m[0][0]) || std::isnan(view_.right.x));
    EXPECT_NEAR(dot(view_.right, view_.direction), 0.0f, 1e-6f);
}

TEST_F(camera_blend, anAbsoluteTrackOwnsTheCameraAndARelativeOneAddsOnlyBesideNone) {
    add("abs", 0, {{0, 1.0f}, {1, 2.0f}, {2, 3.0f}});
    // Flag 0x8 makes the track relative: its 10 is added to the viewed camera's 5.
    add("rel", 0x8, {{0, 10.0f}});
    build();
    manager_.set_view({5.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 1.0f}, {0.0f, 1.0f, 0.0f}, {}, {});
    ASSERT_NE(start("rel"), nullptr);
    manager_.update(0.1f);
    EXPECT_NEAR(view_.position.x, 15.0f, 1e-4f) << "relative: on top of the viewed camera";
    // Either order, the absolute camera wins and the relative one is ignored.
    ASSERT_NE(start("abs"), nullptr);
    // The last update wrote its result into the view, so the viewed camera is set again. Its 50
    // would show in x if it, or the relative 10, still had a share; the absolute track's 1 must
    // come out alone.
    manager_.set_view({50.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 1.0f}, {0.0f, 1.0f, 0.0f}, {}, {});
    manager_.update(0.1f);
    EXPECT_NEAR(view_.position.x, 1.0f, 1e-4f);
    EXPECT_NEAR(view_.position.y, 2.0f, 1e-4f);
    EXPECT_NEAR(view_.position.z, 3.0f, 1e-4f);
    EXPECT_NEAR(manager_.eye_position.z, 3.0f, 1e-4f);
    EXPECT_NEAR(view_.direction.z, 1.0f, 1e-5f) << "no rotation keys";
}

TEST_F(camera_blend, aRelativeTrackAddsTheShareItsWeightGives) {
    add("rel", 0x8, {{0, 10.0f}});
    build();
    manager_.set_view({5.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 1.0f}, {0.0f, 1.0f, 0.0f}, {}, {});
    camera_track_player* p = start("rel", 1.0f);
    ASSERT_NE(p, nullptr);
    // Half of the one-second fade has passed, so half of the 10 is added: 5 + 10 x 0.5 = 10.
    manager_.update(0.5f);
    EXPECT_NEAR(p->weight(), 0.5f, 1e-5f);
    EXPECT_NEAR(view_.position.x, 10.0f, 1e-4f);
}

TEST_F(camera_blend, withoutTracksTheNeutralEffectsAreOutAndWithOneTheUnusedGroupsNormalise) {
    add("plain", 0x8, {{14, 2.0f}});
    build();
    // With nothing playing, the start values go out as they are. Once a track plays, the groups it
    // doesn't animate take their neutral values instead, so dof[0] changes from 0 to -3000 below
    // though no track keys it.
    manager_.update(0.1f);
    camera_param_accumulator a = published(view_);
    EXPECT_EQ(a.dof[0], 0.0f) << "the start values";
    EXPECT_EQ(a.fov_factor, 1.0f);
    EXPECT_FLOAT_EQ(a.fx21[0], 1.0f / 3.0f);
    EXPECT_EQ(manager_.published.motor[0], 0.0f);
    EXPECT_TRUE(manager_.free_camera);
    EXPECT_NE(g_engine.game_view_flags & cengine::view_free_camera, 0u);
    ASSERT_NE(start("plain"), nullptr);
    manager_.update(0.1f);
    a = published(view_);
    EXPECT_EQ(a.dof[0], -3000.0f);
    EXPECT_EQ(a.dof[1], 10.0f);
    EXPECT_EQ(a.dof[2], 3000.0f);
    EXPECT_FLOAT_EQ(a.fx37, 0.1f);
    EXPECT_EQ(a.groups, 0u);
    EXPECT_FLOAT_EQ(manager_.published.average14, 2.0f);
    EXPECT_FLOAT_EQ(manager_.published.average27, 1.0f) << "none animates it";
}

TEST_F(camera_blend, effectGroupsAverageByWeightAndDepthOfFieldByWeightAndForce) {
    add("a", 0x8, {{12, 4.0f}, {9, 100.0f}, {28, 2.0f}});
    add("b", 0x8, {{12, 1.0f}, {9, 10.0f}, {15, 0.5f}});
    build();
    camera_track_player* a = start("a");
    camera_track_player* b = start("b", 1.0f);
    ASSERT_TRUE(a && b);
    // At weight 0.5 and force 2 the product is 1, the same as for a. Averages divided by weight
    // alone therefore differ from those divided by weight x force.
    b->set_force(2.0f);
    manager_.update(0.5f); // b at weight 0.5
    const camera_param_accumulator p = published(view_);
    // A group's bit is set when at least one playing track has keys in it; 12, 28 and 15 come from
    // a single track or both, and channel 9 stands for the depth of field.
    EXPECT_EQ(p.groups, camera_param_accumulator::group_fx12 | camera_param_accumulator::group_dof |
                            camera_param_accumulator::group_fx28 | camera_param_accumulator::group_fx15);
    // fx12 sums value x weight x force over the sum of weights: (4 + 1 x 0.5 x 2) / 1.5.
    EXPECT_NEAR(p.fx12, 5.0f / 1.5f, 1e-5f);
    // Depth of field over weight x force: (100 + 10 x 1) / (1 + 1); the unkeyed focus is neutral.
    EXPECT_NEAR(p.dof[0], 55.0f, 1e-4f);
    EXPECT_EQ(p.dof[1], 10.0f);
    EXPECT_FLOAT_EQ(p.fx28, 2.0f);
    // The first track of a group replaces the neutral 1: (0.5 x 2 + 1 - 1) x 0.5 / 0.5.
    EXPECT_NEAR(p.fx15[0], 1.0f, 1e-5f);
}

// A depth of field whose focus and view stand where the test puts them (none: gone).
struct placed_dof final : dynamic_dof_effect {
    // Keeps pointers to the test's locals, so those must outlive the effect. Their values are read
    // on each call, which lets the test change them while it plays.
    placed_dof(float n, float f, bool* present, const vec3f* at) : dynamic_dof_effect(weak_ref(), n, f) {
        present_ = present, at_ = at;
    }
    // The view stands at (1, 0, 0), so the expected distances are measured from there and not from
    // the origin. A false result tells the effect that its entity is gone.
    bool focus_and_view(vec3f& at, vec3f& view) const override {
        at = *at_;
        view = {1.0f, 0.0f, 0.0f};
        return *present_;
    }
    bool* present_;
    const vec3f* at_;
};

// The focus follows the entity's distance from the view with the planes that far before and
// behind it; one plays at a time until it is swept, which a gone entity or a stop brings.
TEST_F(camera_blend, theDepthOfFieldFollowsItsEntityAndEndsWhenItGoesOrIsStopped) {
    struct row {
        vec3f at;
        float near_off, far_off;
        float planes[3];
    };
    // In the second row the offset from the view is (3, 4, 0), so the focus is at 5 and the planes
    // at 5 - 0.5 and 5 + 2. In the third the focus is at 0.5 and the near plane at 0.5 - 1.5 = -1:
    // it isn't held at zero.
    const row rows[] = {
        {{1.0f, 0.0f, 5.0f}, 1.5f, 1.5f, {3.5f, 5.0f, 6.5f}},
        {{4.0f, 4.0f, 0.0f}, 0.5f, 2.0f, {4.5f, 5.0f, 7.0f}},
        {{1.0f, 0.0f, 0.5f}, 1.5f, 0.0f, {-1.0f, 0.5f, 0.5f}},
    };
    for (const row& r : rows) {
        for (bool by_stop : {false, true}) {
            bool present = true;
            vec3f at = r.at;
            // current() is shared by the whole process, so an effect left from the previous round
            // would keep this one from playing.
            ASSERT_EQ(dynamic_dof_effect::current(), nullptr);
            placed_dof* d = game_new<placed_dof>(16, r.near_off, r.far_off, &present, &at);
            ASSERT_NE(manager_.add_track(d, -1.0f, 0.0f, weak_ref()), nullptr);
            EXPECT_EQ(dynamic_dof_effect::current(), d);
            // The second frame must give the same planes as the first: the focus is worked out
            // anew, not added up.
            for (int frame = 0; frame < 2; ++frame) {
                manager_.update(0.1f);
                const camera_param_accumulator p = published(view_);
                EXPECT_NE(p.groups & camera_param_accumulator::group_dof, 0u);
                for (int i = 0; i < 3; ++i)
                    EXPECT_NEAR(p.dof[i], r.planes[i], 1e-4f) << i;
            }
            if (by_stop)
                d->request_stop();
            else
                present = false;
            // One frame may notice the end and the next sweep the effect out, so the state is
            // checked only after both.
            manager_.update(0.1f);
            manager_.update(0.1f);
            EXPECT_EQ(manager_.playing_count(), 0u) << by_stop;
            EXPECT_EQ(dynamic_dof_effect::current(), nullptr) << by_stop;
        }
    }
}

// current is the angle the view gets, and stored is what the manager keeps in yfov before
// clamping.
struct fov_case {
    float factor;
    float current, stored;
};

class camera_blend_fov : public camera_blend, public ::testing::WithParamInterface<fov_case> {};

TEST_P(camera_blend_fov, theFactorScalesTheBaseFieldOfViewAndOnlyThePublishedOneIsClamped) {
    add("fov", 0x8, {{6, GetParam().factor}});
    build();
    ASSERT_NE(start("fov"), nullptr);
    // Two frames show that the factor applies to the base each time. Factor 3 gives 3 x 50.625 =
    // 151.875 in both; applied to its own result, it would reach 455.625 in the second.
    for (int i = 0; i < 2; ++i) {
        manager_.update(0.1f);
        EXPECT_FLOAT_EQ(view_.vertical_fov, GetParam().current);
        EXPECT_FLOAT_EQ(manager_.yfov, GetParam().stored);
    }
}

// Factor 4 gives 202.5, published as 179, and factor 0 is published as 0.01. The stored angle
// keeps 202.5 and 0.
INSTANTIATE_TEST_SUITE_P(factors, camera_blend_fov,
                         ::testing::Values(fov_case{3.0f, 151.875f, 151.875f}, fov_case{4.0f, 179.0f, 202.5f},
                                           fov_case{0.0f, 0.01f, 0.0f}));

TEST_F(camera_blend, volumesMultiplyMotorsTakeTheMaximaAndAspectAverages) {
    add("a", 0x8, {{13, 0.5f}, {25, 0.25f}, {26, 0.5f}, {7, 1.0f}});
    add("b", 0x8 | 0x8000, {{13, 0.5f}, {25, 0.5f}, {7, 2.0f}});
    // No channels at all: c is there only for flag 0x800, which turns the free camera off while it
    // plays.
    add("c", 0x8 | 0x800, {});
    build();
    sound_test::open_library_sounds sounds;
    // The engine's settings come back however the test ends.
    struct restore {
        // Declared after sounds and therefore destroyed before it, so g_sound no longer points at
        // the local manager when that one goes.
        sound_manager* sound = g_sound;
        ~restore() {
            g_sound = sound;
            g_engine.network = 0;
            g_engine.volume_floor = 0.0f;
            g_engine.game_volume_factors[1] = 1.0f;
        }
    } restore_settings;
    g_sound = &sounds;
    g_engine.game_volume_factors[1] = 0.5f;
    camera_track_player* b = nullptr;
    ASSERT_NE(start("a"), nullptr);
    ASSERT_NE(b = start("b"), nullptr);
    b->set_force(0.2f);
    for (int i = 0; i < 2; ++i)
        manager_.update(0.1f);
    // b's force of 0.2 doesn't enter the product. The second frame must not multiply the volume
    // again either, which would give 0.0625.
    EXPECT_FLOAT_EQ(manager_.published.volume, 0.25f) << "0.5 twice";
    EXPECT_FLOAT_EQ(sounds.world_gain(), 0.25f * 0.5f) << "times the engine's factors";
    EXPECT_FLOAT_EQ(sounds.mix_factor(0), 1.0f) << "no track animates the mix";
    // b asks for 0.5 x 0.2 = 0.1, less than a's 0.25, so the larger value from a stands.
    EXPECT_FLOAT_EQ(manager_.published.motor[0], 0.25f) << "b's 0.5 scaled by its force";
    EXPECT_FLOAT_EQ(manager_.published.motor[1], 0.5f);
    // The plain mean of 1 and 2 scales the window's aspect; b's force has no part in it.
    EXPECT_FLOAT_EQ(manager_.aspect, g_engine.window.current_aspect * 1.5f);
    EXPECT_TRUE(manager_.free_camera);
    ASSERT_NE(start("c"), nullptr);
    g_engine.volume_floor = 0.5f;
    manager_.update(0.1f);
    EXPECT_FALSE(manager_.free_camera) << "a track asks the render option off";
    EXPECT_EQ(g_engine.game_view_flags & cengine::view_free_camera, 0u);
    // The gain of 0.125 is mapped into the range from the floor to 1: 0.5 + 0.5 x 0.125 = 0.5625.
    EXPECT_FLOAT_EQ(sounds.world_gain(), 0.5f + 0.5f * 0.125f) << "above the floor";
    g_engine.network = 1;
    manager_.update(0.1f);
    EXPECT_FLOAT_EQ(sounds.world_gain(), 1.0f) << "a network game keeps its volume";
}

// Notes the left motor's value on each call before passing it on, so a test can tell a frame that
// sent 0 from one that sent nothing.
struct motor_input : cinput {
    std::vector<float> left;
    void set_rumble_a(float l, float r) override {
        left.push_back(l);
        cinput::set_rumble_a(l, r);
    }
};

TEST_F(camera_blend, underPauseNoTrackAdvancesNorTheMotorsChangeAndWhileLockedNothingRuns) {
    add("a", 0x8, {{14, 1.0f}, {25, 0.75f}});
    build();
    motor_input input;
    // Declared after input, so g_input is put back before the local object is destroyed.
    struct restore {
        cinput* saved = g_input;
        ~restore() { g_input = saved; }
    } restore_input;
    g_input = &input;
    camera_track_player* p = start("a");
    ASSERT_NE(p, nullptr);
    g_engine.set_paused(true);
    manager_.update(0.5f);
    EXPECT_EQ(p->time(), 0.0f);
    EXPECT_TRUE(input.left.empty()) << "the motors stay";
    g_engine.set_paused(false);
    manager_.update(0.5f);
    EXPECT_FLOAT_EQ(p->time(), 0.5f);
    EXPECT_EQ(input.left, std::vector<float>{0.75f});
    manager_.stop_all();
    manager_.update(0.5f);
    EXPECT_EQ(input.left, (std::vector<float>{0.75f, 0.0f})) << "no tracks: both motors off";
    // stop_all ended the first player, so p is taken anew before its time is read again.
    p = start("a");
    ASSERT_NE(p, nullptr);
    manager_.locked = true;
    manager_.update(0.5f);
    EXPECT_EQ(p->time(), 0.0f);
    // Still the two calls from before the lock: a locked update doesn't even switch the motors
    // off.
    EXPECT_EQ(input.left.size(), 2u);
}

// Starts b from inside the tag callback, unless it is already playing, so a later tag won't add
// another.
struct starting_listener : camera_tag_listener {
    void on_track_tag(const str_shared& name) override {
        names.push_back(name.c_str());
        // Under the manager's lock this would spin for ever.
        if (manager->find_track(str_shared("b")) == nullptr)
            manager->start_track(str_shared("b"), false, 0.0f, weak_ref(), 0, 0.0f);
    }
    camera_manager* manager = nullptr;
    std::vector<std::string> names;
};

struct end_counter {
    // b is already playing when a ends. This start passes true where the others pass false, and
    // the test expects b to remain a single track.
    void on_end() {
        ++ends;
        // May start a track too.
        manager->start_track(str_shared("b"), true, 0.0f, weak_ref(), 0, 0.0f);
    }
    camera_manager* manager = nullptr;
    int ends = 0;
};

TEST_F(camera_blend, listenersAndEndCallbacksRunAfterTheLockAndMayStartTracks) {
    add("a", 0x8, {}, 1.0f, 0.5f);
    add("b", 0x8 | camera_track_looped, {}, 1.0f);
    build();
    camera_track_player* a = start("a");
    ASSERT_NE(a, nullptr);
    starting_listener l;
    l.manager = &manager_;
    manager_.add_tag_listener(&l);
    end_counter c;
    c.manager = &manager_;
    a->set_on_end(make_member_delegate<&end_counter::on_end>(&c));
    // Time 0.6 passes a's tag at 0.5 but not its end at 1. The next update reaches 1.2 and ends a,
    // while b is looped and plays on past its own end.
    manager_.update(0.6f);
    EXPECT_EQ(l.names, std::vector<std::string>{"mark"});
    ASSERT_NE(manager_.find_track(str_shared("b")), nullptr);
    manager_.update(0.6f);
    EXPECT_EQ(c.ends, 1);
    EXPECT_EQ(manager_.playing_count(), 1u) << "a gone; b started by the listener, once";
}

struct leaving_listener : camera_tag_listener {
    void on_track_tag(const str_shared& name) override {
        names.push_back(name.c_str());
        // Changes the manager's listener list while the manager is going through it.
        if (other) manager->remove_tag_listener(other);
    }
    camera_manager* manager = nullptr;
    camera_tag_listener* other = nullptr;
    std::vector<std::string> names;
};

TEST_F(camera_blend, aTagListenerRemovedWhileAnotherIsToldHearsNothingMore) {
    add("a", 0x8, {}, 1.0f, 0.5f);
    build();
    ASSERT_NE(start("a"), nullptr);
    leaving_listener first, second;
    first.manager = second.manager = &manager_;
    first.other = &second;
    // The order of adding matters: first is told first, and so can remove second before its turn
    // in the same round.
    manager_.add_tag_listener(&first);
    manager_.add_tag_listener(&second);
    manager_.update(0.6f);
    EXPECT_EQ(first.names, std::vector<std::string>{"mark"});
    EXPECT_TRUE(second.names.empty());
    EXPECT_FALSE(manager_.has_tag_listener(&second));
    // second has already left the list, so this removal must do nothing and leave first
    // registered.
    manager_.remove_tag_listener(&second);
    manager_.remove_tag_listener(&first);
    EXPECT_FALSE(manager_.has_tag_listener(&first));
}

TEST(camera_manager_create, aNewManagerLooksAlongZAtTheConsolesBaseFieldOfView) {
    console* con = console::instance();
    ASSERT_NE(con, nullptr);
    con->execute("r_base_fov 60");
    camera_manager* m = camera_manager::create();
    ASSERT_NE(m, nullptr);
    EXPECT_FLOAT_EQ(m->yfov, 60.0f);
    EXPECT_EQ(m->aspect, -1.0f);
    EXPECT_EQ(m->direction.z, 1.0f);
    EXPECT_EQ(m->right.x, 1.0f);
    EXPECT_FALSE(m->locked);
    camera_manager::destroy(m);
    // The console setting outlives this manager, and the field of view tests expect a base of
    // 50.625.
    con->execute("r_base_fov 50.625");
    EXPECT_FLOAT_EQ(view_base_fov(), 50.625f);
}

// Planes a view was given unnormalised measure distances in their own scale; a new manager
// normalises them once, so that a sphere cut by a plane counts as seen. A plane without a normal
// is left alone.
TEST(camera_manager_create, theViewsPlanesAreNormalisedOnce) {
    view_state v;
    frustum::add_plane(v.planes, {0.0f, 0.0f, 2.0f, 4.0f});
    // The normal's length is 3, so both normal and distance are divided by 3. The plane after it
    // has length 0, and dividing by that would give no usable numbers.
    frustum::add_plane(v.planes, {0.0f, -3.0f, 0.0f, -6.0f});
    frustum::add_plane(v.planes, {0.0f, 0.0f, 0.0f, -1.0f});
    frustum::select_test(v.planes);
    // Positive distances lie outside. The first plane measures 2 x -1.5 + 4 = 1, more than the
    // radius of 0.6, so the sphere is rejected. Normalised, it measures -1.5 + 2 = 0.5, and the
    // sphere reaches across the plane.
    const vec4f cut{0.0f, 0.0f, -1.5f, 0.6f};
    EXPECT_FALSE(v.sees_sphere(cut)) << "two units per unit before";
    camera_manager* m = camera_manager::create(&v);
    ASSERT_NE(m, nullptr);
    const vec4f want[3] = {{0.0f, 0.0f, 1.0f, 2.0f}, {0.0f, -1.0f, 0.0f, -2.0f}, {0.0f, 0.0f, 0.0f, -1.0f}};
    ASSERT_EQ(v.planes.count, 3u);
    for (int i = 0; i < 3; ++i) {
        const vec4f& p = v.planes.planes[i].plane;
        EXPECT_FLOAT_EQ(p.x, want[i].x) << i;
        EXPECT_FLOAT_EQ(p.y, want[i].y) << i;
        EXPECT_FLOAT_EQ(p.z, want[i].z) << i;
        EXPECT_FLOAT_EQ(p.w, want[i].w) << i;
    }
    EXPECT_TRUE(v.sees_sphere({0.0f, 0.0f, -2.5f, 0.6f}));
    EXPECT_TRUE(v.sees_sphere(cut)) << "half a unit past the plane, radius 0.6";
    camera_manager::destroy(m);
}

} // namespace

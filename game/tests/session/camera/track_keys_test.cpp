// A playing track's key stepping, the value approach of its fades, and what camera controllers
// answer the camera manager.
#include "game/session/camera/camera_controller.h"
#include "game/session/camera/camera_track_player.h"
#include "game/session/camera/camera_tracks.h"
#include "game/session/camera/track_keys.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <limits>
#include <string>
#include <vector>

namespace {

// The stepper is a template over the key type and goes by its time; id only tells the test which
// key fired.
struct key {
    float time;
    int id;
};

// due is the time the handler was given, which on later loops is the key's time plus whole loop
// lengths.
struct fired {
    int id;
    float due;
};

// Answers with the key's id, so a test can tell which call's answer step passed back.
float record(void* user, const key& k, float due, float) {
    static_cast<std::vector<fired>*>(user)->push_back({k.id, due});
    return float(k.id);
}

u_vector<key> keys_at(std::initializer_list<float> times) {
    u_vector<key> v;
    int id = 0;
    for (float t : times)
        v.push_back({t, id++});
    return v;
}

// due and index form the cursor that step moves: index is the key that comes next and due is the
// time it fires. The two must agree at the start, as in {2, 8} with due 8 and index 1.
struct step_case {
    const char* name;
    std::vector<float> times;
    bool looped;
    float due;
    uint32_t index;
    std::vector<float> steps;  // the new times, one step each
    std::vector<fired> expect; // every key fired, in order
    float due_after;
};

class key_steps : public ::testing::TestWithParam<step_case> {};

// One cursor is carried through all the steps of a case, so a key fired twice or lost between two
// steps shows up in the list.
TEST_P(key_steps, firesEveryKeyPassedInOrder) {
    const step_case& c = GetParam();
    u_vector<key> keys;
    int id = 0;
    for (float t : c.times)
        keys.push_back({t, id++});
    std::vector<fired> got;
    const camera_track_keys::handler<key> h{&got, &record};
    float due = c.due;
    uint32_t index = c.index;
    for (float now : c.steps)
        camera_track_keys::step(now, due, index, keys, c.looped, 10.0f, h);
    // An assertion and not an expectation, because the loop below indexes both lists by the size
    // of one.
    ASSERT_EQ(got.size(), c.expect.size());
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].id, c.expect[i].id) << i;
        EXPECT_FLOAT_EQ(got[i].due, c.expect[i].due) << i;
    }
    EXPECT_FLOAT_EQ(due, c.due_after);
}

// In the first case 13 passes key 1 at 8, then key 0 at 2 + 10 = 12, and stops at 8 + 10 = 18,
// which becomes the new due time. In the second case 9 fires nothing as the next due time is 13,
// while 13 itself does fire: a key is due once the time reaches it. In the third a single step to
// 5 fires both keys, and FLT_MAX then keeps the step to 50 silent.
INSTANTIATE_TEST_SUITE_P(
    camera_track_keys, key_steps,
    ::testing::Values(
        // Keys at 2 and 8 of a 10 s loop: 8 to 13 fires 8, then 2 of the next loop, due at 12.
        step_case{"loopWrapsOntoTheFirstKey", {2, 8}, true, 8, 1, {13}, {{1, 8}, {0, 12}}, 18},
        // One key at 3: once a loop.
        step_case{"oneKeyOnceALoop", {3}, true, 3, 0, {3, 9, 13, 23}, {{0, 3}, {0, 13}, {0, 23}}, 33},
        // Not looping: the last key once, then nothing is due.
        step_case{"lastKeyOnce", {1, 4}, false, 1, 0, {5, 50}, {{0, 1}, {1, 4}}, FLT_MAX},
        // Not yet due, and an empty list: nothing.
        step_case{"notDue", {6}, false, 6, 0, {5.999f}, {}, 6},
        step_case{"emptyList", {}, true, 0, 0, {5}, {}, 0}),
    [](const ::testing::TestParamInfo<step_case>& i) { return std::string(i.param.name); });

TEST(camera_track_keys, theHandlersLastAnswerIsPassedBackAndAnEmptyHandlerSkipsTheCalls) {
    u_vector<key> keys = keys_at({1, 2, 3});
    std::vector<fired> got;
    float due = 1;
    uint32_t index = 0;
    // 2.5 passes the keys at 1 and 2, whose ids are 0 and 1, so the last answer is 1 and the
    // cursor waits at index 2.
    EXPECT_FLOAT_EQ(camera_track_keys::step(2.5f, due, index, keys, false, 10.0f, {&got, &record}), 1.0f);
    EXPECT_EQ(index, 2u);
    camera_track_keys::step(3.0f, due, index, keys, false, 10.0f, camera_track_keys::handler<key>{});
    EXPECT_EQ(got.size(), 2u);
    EXPECT_EQ(due, FLT_MAX) << "the cursor moves on without a handler";
}

// step moves value by at most speed * dt, here 0.5, and returns the distance moved. From 0.9 only
// 0.1 is left, so the value lands on the target but the speed stays at 2. The speed is cleared
// when a step begins already close enough, as with 0.0005 left: the value snaps and the answer is
// 0.
TEST(value_approach, movesAtItsSpeedAndSnapsOnceCloseEnough) {
    const struct {
        float value, target, speed, dt;
        float value_after, speed_after, answer;
    } cases[] = {
        {0.0f, 1.0f, 2.0f, 0.25f, 0.5f, 2.0f, 0.5f},           // a step toward it
        {0.0f, -1.0f, 2.0f, 0.25f, -0.5f, 2.0f, 0.5f},         // downwards
        {0.9f, 1.0f, 2.0f, 0.25f, 1.0f, 2.0f, 0.1f},           // cut to what is left
        {1.0f - 0.0005f, 1.0f, 2.0f, 0.25f, 1.0f, 0.0f, 0.0f}, // 0.0005 short: arrived
        {0.0f, 1.0f, 0.0f, 0.25f, 0.0f, 0.0f, 0.0f},           // no speed: nothing
        {0.0f, 1.0f, -3e-8f, 1.0f, 0.0f, -3e-8f, 3e-8f},
    };
    for (const auto& c : cases) {
        value_approach v{c.value};
        float speed = c.speed;
        EXPECT_FLOAT_EQ(v.step(c.target, speed, c.dt), c.answer) << c.value << " to " << c.target;
        EXPECT_FLOAT_EQ(v.value, c.value_after);
        EXPECT_FLOAT_EQ(speed, c.speed_after);
    }
}

// Overrides time alone, so every other answer in the test below comes from the base class.
struct plain_camera : camera_controller {
    float time() const override { return 2.0f; }
};

TEST(camera_controller, theBaseAnswersWithItsFixedValues) {
    plain_camera c;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // A fade must be above 0 and at most 1000, with both limits tested closely. NaN has to be
    // refused as well, which a check written as a rejection of values out of range would miss.
    const struct {
        float t;
        bool ok;
    } fades[] = {{0.001f, true}, {1000.0f, true},  {0.0f, false},
                 {-1.0f, false}, {1000.5f, false}, {nan, false}};
    for (const auto& f : fades)
        EXPECT_EQ(c.accepts_fade(f.t), f.ok) << f.t;
    EXPECT_FLOAT_EQ(c.weight(), 1.0f);
    EXPECT_FLOAT_EQ(c.factor(), -1.0f);
    EXPECT_FLOAT_EQ(c.length(), 0.0f);
    EXPECT_FALSE(c.is_started());
    c.state |= camera_controller::state_started;
    EXPECT_TRUE(c.is_started());
    EXPECT_FALSE(c.owner().is_alive());
    EXPECT_FALSE(c.parent().entity.is_alive());
    EXPECT_EQ(c.parent().bone, 0u);
    EXPECT_EQ(c.channel_keys(3), 0u);
    EXPECT_FLOAT_EQ(c.channel_value(3), 0.0f);
    const str_shared fly("no_name");
    c.bind_name(&fly);
    // source keeps the address of the string it was bound to, so that string has to outlive any
    // use of source.
    EXPECT_EQ(c.source, &fly);
    EXPECT_STREQ(c.name.c_str(), "no_name");
}

TEST(camera_controller, aTrackPlayerAnswersFromItsTrackAndClocks) {
    camera_track track;
    track.time_start = 1.0f;
    track.time_end = 4.5f;
    track.envelopes[5].keys.push_back(envelope_key{});
    track.envelopes[5].keys.push_back(envelope_key{});
    camera_track_player p;
    for (uint32_t i = 0; i < camera_track_player::channel_count; ++i)
        EXPECT_EQ(p.channel_value(i), 0.0f) << "nothing is evaluated yet: channel " << i;
    EXPECT_FLOAT_EQ(p.weight(), 1.0f);
    EXPECT_FLOAT_EQ(p.length(), 0.0f) << "no track";
    p.bind(&track);
    EXPECT_EQ(p.source, &track);
    // The length is the stretch between the track's two times, 4.5 - 1, not the end time.
    EXPECT_FLOAT_EQ(p.length(), 3.5f);
    EXPECT_EQ(p.channel_keys(5), 2u);
    EXPECT_EQ(p.channel_keys(6), 0u);
    EXPECT_EQ(p.channel_keys(38), 0u);
    p.set_speed(0.5f);
    EXPECT_FLOAT_EQ(p.speed, 0.5f);
    // Before it is started the player already stands at the track's start time, not at 0.
    EXPECT_FLOAT_EQ(p.time(), 1.0f);
    // start_at takes a fraction of the length and not seconds: 1 + 0.5 * 3.5 = 2.75.
    p.start_at(0.5f);
    EXPECT_TRUE(p.is_started());
    EXPECT_FLOAT_EQ(p.time(), 2.75f);
}

TEST(camera_controller, aTrackPlayerAcceptsOnlyFadesItCanPlayOutAndItsFactorIsItsForce) {
    camera_track track;
    track.time_end = 4.0f;
    camera_track_player p;
    p.bind(&track);
    p.start_at(0.0f);
    const camera_controller& c = p;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // A fade does not have to fit in the time left: 1000 is accepted on a 4 s track. What counts
    // is that some time remains, and 0.0005 s at 3.9995 is too little.
    const struct {
        float at, fade;
        bool ok;
    } cases[] = {{0.0f, 0.5f, true},     {0.0f, 1000.0f, true},  {0.0f, 0.0f, false}, {0.0f, nan, false},
                 {0.0f, 1000.5f, false}, {3.9995f, 0.5f, false}, {4.0f, 0.5f, false}};
    for (const auto& k : cases) {
        p.track_time = k.at;
        EXPECT_EQ(c.accepts_fade(k.fade), k.ok) << "at " << k.at << " fade " << k.fade;
    }
    // The loop above leaves the player at 4.0, where the fade was just refused, so the looped flag
    // alone changes the answer.
    track.flags |= camera_track_looped;
    EXPECT_TRUE(c.accepts_fade(0.5f)) << "a looping track always has time left";
    p.set_force(0.25f);
    EXPECT_FLOAT_EQ(c.factor(), 0.25f);
    p.set_force_fade(0.8f, 2.0f);
    EXPECT_FLOAT_EQ(c.factor(), 0.8f) << "a moving force answers its target";
}

TEST(camera_controller, setTimeMovesBothClocksAndFiresThePassedKeysUnlessUnchanged) {
    camera_track track;
    track.time_end = 10.0f;
    for (float t : {0.0f, 3.0f, 6.0f}) {
        track_tag* k = track.tags.emplace_back();
        ASSERT_NE(k, nullptr);
        k->time = t;
    }
    track.envelopes[0].keys.push_back(envelope_key{});
    camera_track_player p;
    p.bind(&track);
    std::vector<float> fired;
    // The lambda captures nothing and reaches the list through the user pointer, as the handler
    // calls for a plain function.
    p.tag_handler = {&fired, [](void* u, const track_tag& k, float, float) {
                         static_cast<std::vector<float>*>(u)->push_back(k.time);
                         return 0.0f;
                     }};
    p.set_time(0.0f, 0.0f, false);
    EXPECT_TRUE(fired.empty()) << "the same time, not forced: nothing";
    // Forcing runs the step even though the time is unchanged, and the tag at 0 is due at time 0.
    p.set_time(0.0f, 0.0f, true);
    EXPECT_EQ(fired, std::vector<float>{0.0f});
    // Passes the tag at 3 but not the one at 6, and the tag at 0 does not fire again because the
    // cursor is beyond it.
    p.set_time(4.0f, 4.0f, false);
    EXPECT_EQ(fired, (std::vector<float>{0.0f, 3.0f}));
    EXPECT_FLOAT_EQ(p.time(), 4.0f);
    EXPECT_FLOAT_EQ(p.event_time, 4.0f);
    // The first time decides whether anything happens, so the event time of 7 is dropped too and
    // the tag at 6 stays unfired.
    p.set_time(4.000001f, 7.0f, false);
    EXPECT_EQ(fired.size(), 2u) << "a step within 0.00001 changes nothing";
    EXPECT_FLOAT_EQ(p.event_time, 4.0f);
}

} // namespace

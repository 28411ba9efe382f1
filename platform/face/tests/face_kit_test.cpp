// The facial-animation kit: actors read from the written bytes (and damaged bytes refused), the
// allocation policy, and instances playing keyframed tracks.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>
#include <vector>

#include "platform/face/face_kit.h"

namespace {

using namespace plat::face;

// A policy over malloc that counts the blocks handed out and not yet returned. The count is shared
// by all tests in the program, so each must bring it back to 0 for the next one's exact checks to
// hold. Only actor and instance objects show up in it, not their inner vectors.
struct counting_heap {
    static inline std::atomic<int> live{0};
    static void* allocate(void*, size_t size) {
        ++live;
        return std::malloc(size);
    }
    static void* allocate_debug(void* user, size_t size, const char*, int) { return allocate(user, size); }
    static void free(void*, void* p, size_t) {
        --live;
        std::free(p);
    }
    static alloc_policy policy() { return alloc_policy{2, &allocate, &allocate_debug, &free, nullptr}; }
};

key_desc key(float t, float x, float weight = 1.0f) {
    key_desc k;
    k.time = t;
    k.position[0] = x;
    k.weight = weight;
    return k;
}

// Two bones, of which only the jaw has a track. Its reference x of 1 differs from the track's end
// values 0 and 2, so a test can tell the reference pose from a sampled one. The groups hold
// different animation names, so looking in the wrong group fails.
actor_desc jaw_actor() {
    actor_desc d;
    bone_desc jaw;
    jaw.name = "Jaw Upper";
    jaw.rotation[0] = 0.5f; // w
    jaw.rotation[1] = 0.5f;
    jaw.rotation[2] = 0.5f;
    jaw.rotation[3] = 0.5f;
    jaw.position[0] = 1.0f;
    bone_desc lip;
    lip.name = "lip";
    d.bones = {jaw, lip};
    animation_desc open;
    open.name = "open";
    open.start_time = -0.5f;
    open.duration = 2.0f;
    track_desc t;
    t.bone = 0;
    // The keys end at 0.5 but the animation runs to 1.5 on its own clock (-0.5 + 2.0), which
    // leaves a second in which the last key must be held.
    t.keys = {key(-0.5f, 0.0f), key(0.5f, 2.0f, 0.5f)};
    open.tracks.push_back(t);
    group_desc def;
    def.name = "Default";
    def.animations.push_back(open);
    group_desc talk;
    talk.name = "talk";
    animation_desc hi;
    hi.name = "hi";
    hi.duration = 1.0f;
    talk.animations.push_back(hi);
    d.groups = {def, talk};
    return d;
}

std::vector<uint8_t> bytes_of(const actor_desc& d) {
    std::vector<uint8_t> out;
    EXPECT_TRUE(face_actor_write(d, out));
    return out;
}

TEST(face_kit, actorsReadBackWhatWasWrittenAndDamagedBytesAreRefused) {
    kit k;
    const std::vector<uint8_t> bytes = bytes_of(jaw_actor());
    EXPECT_EQ(k.load_actor(bytes.data(), bytes.size()), nullptr) << "not started";
    EXPECT_FALSE(
        k.startup(alloc_policy{1, &counting_heap::allocate, nullptr, &counting_heap::free, nullptr}));
    ASSERT_TRUE(k.startup(counting_heap::policy()));
    actor* a = k.load_actor(bytes.data(), bytes.size());
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(counting_heap::live, 1) << "the actor came from the policy";
    ASSERT_EQ(k.bone_count(a), 2u);
    EXPECT_STREQ(k.bone_name(a, 0), "Jaw Upper");
    EXPECT_EQ(k.bone_name(a, 2), nullptr);
    float q[4], p[3];
    ASSERT_TRUE(k.bone_reference(a, 0, q, p));
    EXPECT_EQ(q[0], 0.5f);
    EXPECT_EQ(p[0], 1.0f);
    EXPECT_EQ(k.bone_index(a, 1), 0xFFFFFFFFu);
    k.set_bone_index(a, 1, 7);
    EXPECT_EQ(k.bone_index(a, 1), 7u);
    EXPECT_EQ(k.find_group(a, nullptr), 0);
    EXPECT_EQ(k.find_group(a, "talk"), 1);
    EXPECT_EQ(k.find_group(a, "sing"), -1);
    float start = 0.0f;
    EXPECT_EQ(k.find_animation(a, 0, "open", &start), 0);
    EXPECT_EQ(start, -0.5f);
    EXPECT_EQ(k.find_animation(a, 1, "open", nullptr), -1);

    // Every cut, a wrong magic or version, and a track naming a bone past the list.
    for (size_t cut = 0; cut < bytes.size(); ++cut)
        EXPECT_EQ(k.load_actor(bytes.data(), cut), nullptr) << cut;
    std::vector<uint8_t> wrong = bytes;
    wrong[0] = 'X';
    EXPECT_EQ(k.load_actor(wrong.data(), wrong.size()), nullptr);
    wrong = bytes;
    // Byte 4 follows the four magic bytes and is the low byte of the version, so the file now
    // claims version 2.
    wrong[4] = 2;
    EXPECT_EQ(k.load_actor(wrong.data(), wrong.size()), nullptr);
    actor_desc bad = jaw_actor();
    bad.groups[0].animations[0].tracks[0].bone = 5;
    std::vector<uint8_t> out;
    EXPECT_FALSE(face_actor_write(bad, out)) << "the writer refuses it too";
    // Each refused load takes a block for the actor before parsing; a count still at 1 shows that
    // those blocks came back and only the first actor remains.
    EXPECT_EQ(counting_heap::live, 1) << "refused actors gave their memory back";
    k.shutdown();
    EXPECT_EQ(k.bone_count(a), 2u) << "actors outlive the kit's shutdown";
    k.destroy_actor(a);
    EXPECT_EQ(counting_heap::live, 0);
}

TEST(face_kit, instancesPlayTracksFromTheAnimationsStartAndStopAtItsEnd) {
    kit k;
    ASSERT_TRUE(k.startup(counting_heap::policy()));
    const std::vector<uint8_t> bytes = bytes_of(jaw_actor());
    actor* a = k.load_actor(bytes.data(), bytes.size());
    instance* i = k.create_instance(a);
    ASSERT_NE(i, nullptr);
    EXPECT_TRUE(k.idle(i));
    EXPECT_EQ(k.play(i, "open", "talk"), 0u) << "not in that group";
    // Sets the instance's clock to 10 before play, so the animation's own time 0 falls at 10.5.
    k.tick(i, 10.0f, nullptr, 0);
    const uint32_t id = k.play(i, "open", "");
    ASSERT_NE(id, 0u);
    EXPECT_FALSE(k.idle(i));
    EXPECT_FLOAT_EQ(k.time_offset(i, id), -0.5f) << "its clock begins at its start time";
    bone_state s[2];
    // The own clock is the row's time less 10.5. At 10.5 it is 0, halfway between the keys at -0.5
    // and 0.5, so x is 1 and the weight, going from 1 to 0.5, is 0.75. At 11.4 it is 0.9, past the
    // last key, whose values are held.
    const struct {
        float time, x, weight;
    } rows[] = {{10.0f, 0.0f, 1.0f}, {10.5f, 1.0f, 0.75f}, {11.0f, 2.0f, 0.5f}, {11.4f, 2.0f, 0.5f}};
    for (const auto& r : rows) {
        k.tick(i, r.time, s, 2);
        EXPECT_FLOAT_EQ(s[0].position[0], r.x) << r.time;
        EXPECT_FLOAT_EQ(s[0].weight, r.weight) << r.time;
        EXPECT_EQ(s[1].weight, 0.0f) << "no track drives the lip";
    }
    EXPECT_TRUE(k.is_active(i, id));
    // The own clock is now about 1.6, past the end at 1.5, so this tick drops the animation first
    // and then answers the reference pose.
    k.tick(i, 12.1f, s, 2);
    EXPECT_FALSE(k.is_active(i, id)) << "past start + duration it is done";
    EXPECT_EQ(s[0].weight, 0.0f);
    EXPECT_EQ(s[0].position[0], 1.0f) << "undriven bones answer their reference";
    EXPECT_FLOAT_EQ(s[0].rotation[3], 0.5f);
    const uint32_t again = k.play(i, "hi", "talk");
    EXPECT_TRUE(k.is_active(i, again));
    k.stop(i, again, 12.1f);
    EXPECT_TRUE(k.idle(i));
    // The instance goes first because it points into the actor.
    k.destroy_instance(i);
    k.destroy_actor(a);
    EXPECT_EQ(counting_heap::live, 0);
}

// Actors load and instances tick on several threads at once under the kit's one lock.
TEST(face_kit_mt, actorsLoadAndInstancesTickOnSeveralThreads) {
    kit k;
    ASSERT_TRUE(k.startup(counting_heap::policy()));
    const std::vector<uint8_t> bytes = bytes_of(jaw_actor());
    // Every thread plays this one actor through an instance of its own, while also loading and
    // destroying private actors.
    actor* shared = k.load_actor(bytes.data(), bytes.size());
    std::atomic<int> bad{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int round = 0; round < 50; ++round) {
                actor* own = k.load_actor(bytes.data(), bytes.size());
                instance* i = k.create_instance(shared);
                const uint32_t id = k.play(i, "open", nullptr);
                bone_state s[2];
                // The new instance's clock stands at 0, so play puts the own time 0 at 0.5. This
                // tick lands there, and the jaw's weight should be 0.75, well above the 0 of an
                // undriven bone.
                k.tick(i, 0.5f, s, 2);
                if (!own || !id || s[0].weight <= 0.0f) ++bad;
                k.destroy_instance(i);
                k.destroy_actor(own);
            }
        });
    for (std::thread& t : threads)
        t.join();
    // Read after the joins, when every thread has added its failures; the threads only count them
    // and leave the check to this one place.
    EXPECT_EQ(bad.load(), 0);
    k.destroy_actor(shared);
    EXPECT_EQ(counting_heap::live, 0);
}

} // namespace

// The environment records: the library's buckets and names, who destroys a description, the
// counting at its own place, the reset of a state and how a state starts showing a description.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>

#include "core/delayed/delayed_call_queue.h"
#include "game/level/environment/environment_records.h"
#include "game/object/game_alloc.h"

namespace {

// Tests compare this count before and after, not with a fixed number, since other objects may
// already be allocated.
uint64_t live() {
    return game_alloc_live();
}

// Makes a description with no references yet: the first environment_desc_ptr built from it takes
// ownership. The shared sky string lets a test see from its count whether the parameters were
// released.
environment_desc* described(const char* name) {
    environment_desc* d = environment_desc::create();
    EXPECT_NE(d, nullptr);
    d->name = name;
    d->params.sky_texture = "sky\\clear";
    return d;
}

TEST(environment_desc_library, aNewLibraryHasFiftyThreeEmptyBucketsItsFolderAndKind) {
    environment_desc_library lib;
    EXPECT_EQ(environment_desc_library::bucket_count, 53u);
    for (const auto& b : lib.buckets)
        EXPECT_TRUE(b.empty());
    EXPECT_STREQ(lib.folder.c_str(), "content\\environments\\");
    EXPECT_STREQ(lib.file_kind.c_str(), "environment");
    EXPECT_FALSE(lib.loaded);
}

TEST(environment_desc_library, destructionDestroysWhatItAloneHoldsAndAPendingDescriptionLivesOn) {
    const uint64_t before = live();
    const str_shared sky("sky\\clear");
    // Read while the test's own reference exists. The three descriptions add theirs later, and the
    // number must come back to this one when they are gone.
    const int32_t sky_refs = sky.entry()->count.load();
    // Declared outside the block so that it outlives the library and keeps the pending description
    // alive.
    environment_state state;
    {
        environment_desc_library lib;
        for (const char* n : {"dawn", "noon", "dusk"}) {
            environment_desc* d = described(n);
            lib.buckets[environment_desc_library::bucket_of(d->name)].emplace_back(d);
        }
        // Takes the first entry of the bucket, which is noon as long as dawn, added before it,
        // falls in another one.
        environment_desc_ptr& noon = lib.buckets[environment_desc_library::bucket_of(str_shared("noon"))][0];
        state.pending = noon;
        // One reference from the library and one from the state.
        EXPECT_EQ(noon->header.count.load(), 2);
        EXPECT_EQ(live(), before + 3);
    }
    // Three were live; the state still holds noon, so two go with the library.
    EXPECT_EQ(live(), before + 1) << "dawn and dusk went with the library";
    ASSERT_TRUE(state.pending);
    EXPECT_STREQ(state.pending->name.c_str(), "noon");
    state.pending.reset();
    EXPECT_EQ(live(), before);
    EXPECT_EQ(sky.entry()->count.load(), sky_refs) << "the parameters were released";
}

TEST(environment_desc, aDyingDescriptionGivesNullAndALostClaimKeepsIt) {
    environment_desc* d = described("storm");
    // A negative count marks a description whose destruction is already claimed. A pointer built
    // from it must come out null instead of reviving it.
    d->header.count.store(-5);
    environment_desc_ptr p(d);
    EXPECT_FALSE(p) << "a negative count gives null";
    d->header.count.store(0);

    // The release found 1, but another reference came back before the claim.
    d->header.count.store(1);
    EXPECT_TRUE(d->header.release_reached_zero());
    // The count goes back from 0 to 1, as when another thread takes a reference between the
    // release and the claim. try_destroy claims only a count that is still 0, so it refuses and
    // leaves the object whole.
    d->header.count.fetch_add(1);
    EXPECT_FALSE(environment_desc::try_destroy(d));
    EXPECT_STREQ(d->name.c_str(), "storm");
    d->header.count.store(0);
    // The claim succeeds at 0 and the description is gone, so d must not be used after this.
    EXPECT_TRUE(environment_desc::try_destroy(d));
}

TEST(environment_params, destroyOnANullBlockChangesNothing) {
    environment_params p{};
    p.destroy();
    EXPECT_TRUE(p.sky_texture.is_null() && p.flares.is_null() && p.sun_texture.is_null());
    EXPECT_EQ(p.sun_shader, nullptr);
}

// Its address serves as the function half of a delegate. The queues in these tests are inspected
// but not run, so the body does not matter.
void blend_done(void*) {}

TEST(environment_state, resetPointsBothSunsAtTheDefaultAndEmptiesNamesTimesAndThePendingBlend) {
    delayed_call_queue queue;
    delayed_call_queue* previous = delayed_call_queue::instance();
    // The state finds the queue through this global, so it has to be installed before reset can
    // cancel the call, and put back at the end.
    delayed_call_queue::set_instance(&queue);
    environment_state s;
    s.pending_call = delegate(&s, reinterpret_cast<void*>(&blend_done));
    queue.add(s.pending_call, 100);
    environment_desc* next = described("dusk");
    s.pending.assign(next);
    s.pending_ms = 2500;
    s.source_name = "dawn";
    s.target_name = "noon";
    s.blend_start = 100;
    s.blend_end = 900;
    s.weight = 0.5f;
    // Taken after the description was created, so letting it go shows as one less than this.
    const uint64_t before = live();
    s.reset();
    EXPECT_EQ(live(), before - 1) << "the pending description was let go";
    EXPECT_FALSE(s.pending);
    EXPECT_EQ(s.pending_ms, 0u);
    EXPECT_TRUE(s.source_name.empty() && s.target_name.empty());
    EXPECT_EQ(s.blend_start, 0u);
    EXPECT_EQ(s.blend_end, 0u);
    EXPECT_EQ(s.weight, 0.0f);
    // The default direction has length 1: 0.0657 + 0.0194 + 0.9149 is 1.0 within rounding.
    for (const float* v : {s.sun_dir, s.flares_dir}) {
        EXPECT_NEAR(v[0], 0.2563f, 1e-4f);
        EXPECT_NEAR(v[1], -0.1392f, 1e-4f);
        EXPECT_NEAR(v[2], -0.9565f, 1e-4f);
    }
    EXPECT_TRUE(s.pending_call.empty());
    // Built anew because s.pending_call is already empty; the queue matches a call by its object
    // and function. Finding it would mean the queue still held a call into a state that had been
    // reset.
    EXPECT_FALSE(queue.remove(delegate(&s, reinterpret_cast<void*>(&blend_done)))) << "already removed";
    delayed_call_queue::set_instance(previous);
}

// A sun shader that only counts.
struct counted_shader : ref_counted {
    // The shader is a member of the fixture, not a heap object, so running out of references must
    // not free it.
    void dispose(int) override {}
};

// Builds a manager with three presets and a private call queue. Noon alone carries the counted sun
// shader, so the shader's count tells how many parameter blocks hold noon's values.
struct blend_fixture : ::testing::Test {
    delayed_call_queue queue;
    delayed_call_queue* previous = delayed_call_queue::instance();
    environment_manager* m = environment_manager::create();
    counted_shader shader;
    void SetUp() override {
        delayed_call_queue::set_instance(&queue);
        ASSERT_NE(m, nullptr);
        for (const char* n : {"dawn", "noon", "dusk"}) {
            environment_desc* d = described(n);
            // The fog distance is the length of the name, so the 4.0 expected after showing noon
            // comes from strlen("noon").
            d->params.fog_distance = float(std::strlen(n));
            m->library.buckets[environment_desc_library::bucket_of(d->name)].emplace_back(d);
        }
        environment_desc* noon = m->library.find(str_shared("noon"));
        ASSERT_NE(noon, nullptr);
        shader.add_ref(); // the owner's own reference
        // sun_shader is a raw pointer that owns a reference, so the matching add_ref is made by
        // hand. The count is now 2: the owner's and noon's.
        noon->params.sun_shader = &shader;
        shader.add_ref();
    }
    void TearDown() override {
        // The manager goes while the fixture's queue is still the installed one. Noon's reference
        // and those of the states go with it, which leaves the owner's.
        environment_manager::destroy(m);
        delayed_call_queue::set_instance(previous);
        EXPECT_EQ(shader.ref_count(), 1) << "every copy of the sun shader was released";
    }
    environment_state& state() { return m->states[0]; }
    // Makes distinguishable calls from small numbers: 1 becomes address 16 and 2 becomes 32. These
    // addresses point at nothing, so such a delegate may be compared but must not be run.
    delegate done(uintptr_t n) {
        return delegate(reinterpret_cast<void*>(n << 4), reinterpret_cast<void*>(&blend_done));
    }
};

TEST_F(blend_fixture, theLibraryFindsANameByItsSharedStringOnly) {
    EXPECT_STREQ(m->library.find(str_shared("dusk"))->name.c_str(), "dusk");
    EXPECT_EQ(m->library.find(str_shared("Dusk")), nullptr);
    EXPECT_EQ(m->library.find(str_shared("")), nullptr);
    // The lookup comes first, so even a forced set with an unknown name returns false before any
    // field of the state is written.
    EXPECT_FALSE(m->set_by_name(str_shared("storm"), 1.0f, true, delegate(), 50));
    EXPECT_TRUE(state().target_name.is_null()) << "an unknown name changes nothing";
}

TEST_F(blend_fixture, aForcedSetShowsTheDescriptionAtOnceInAllThreeBlocks) {
    // The sun flare of what was shown before.
    const ref_ptr<flare_instance> flare(new flare_instance);
    environment_state& s = state();
    s.sky_flare = flare;
    // Leaves a completion in the queue for the forced set below to cancel.
    ASSERT_TRUE(m->set_by_name(str_shared("dawn"), 5.0f, false, done(1), 1000));
    EXPECT_EQ(queue.size(), 1u);
    EXPECT_EQ(s.sky_flare.get(), flare.get()) << "a queued set keeps the flare until the blend replaces it";
    ASSERT_TRUE(m->set_by_name(str_shared("noon"), 5.0f, true, done(2), 2000));
    EXPECT_FALSE(s.sky_flare);
    EXPECT_EQ(flare->ref_count(), 1) << "the old flare was released";
    EXPECT_EQ(queue.size(), 0u) << "the earlier completion is cancelled and a forced set schedules none";
    EXPECT_STREQ(s.source_name.c_str(), "noon");
    EXPECT_STREQ(s.target_name.c_str(), "noon");
    EXPECT_EQ(s.blend_start, 2000u);
    // A forced set ignores the 5 seconds and ends the blend one millisecond after its start, so
    // the span is not zero.
    EXPECT_EQ(s.blend_end, 2001u);
    EXPECT_FALSE(s.pending);
    EXPECT_EQ(s.pending_ms, 0u);
    for (const environment_params* p : {&s.current, &s.source, &s.target}) {
        EXPECT_EQ(p->fog_distance, 4.0f);
        EXPECT_STREQ(p->sky_texture.c_str(), "sky\\clear");
        EXPECT_EQ(p->sun_shader, &shader);
    }
    // The owner, noon's own parameters and the three blocks: 1 + 1 + 3.
    EXPECT_EQ(shader.ref_count(), 5);
    // Forcing another description lets the shader go from all three blocks.
    ASSERT_TRUE(m->set_by_name(str_shared("dusk"), 0.0f, true, delegate(), 3000));
    EXPECT_EQ(s.current.sun_shader, nullptr);
    EXPECT_EQ(shader.ref_count(), 2);
}

struct queued_case {
    const char* name;
    float seconds;
    uint32_t pending_ms;
    bool pending;
};
class queued_blend : public blend_fixture, public ::testing::WithParamInterface<queued_case> {};

TEST_P(queued_blend, aQueuedSetWaitsAsTheNextDescriptionWithItsCompletionDue) {
    const queued_case& c = GetParam();
    // Forcing dawn first gives the state a known target and leaves the queue empty, so the one
    // entry found later comes from the queued set.
    ASSERT_TRUE(m->set_by_name(str_shared("dawn"), 0.0f, true, delegate(), 100));
    ASSERT_TRUE(m->set_by_name(str_shared(c.name), c.seconds, false, done(3), 1000));
    environment_state& s = state();
    EXPECT_EQ(bool(s.pending), c.pending);
    if (c.pending) {
        EXPECT_STREQ(s.pending->name.c_str(), c.name);
    }
    EXPECT_EQ(s.pending_ms, c.pending_ms);
    EXPECT_STREQ(s.target_name.c_str(), "dawn") << "the blend step takes the pending description";
    ASSERT_EQ(queue.size(), 1u);
    // The completion is due when the blend time has passed: 2.5 s asked at 1000 gives 3500. A set
    // that has nothing to blend is due at once, at 1000.
    EXPECT_EQ(queue.entries()[0].due, 1000u + c.pending_ms);
    EXPECT_EQ(queue.entries()[0].call.object, done(3).object);
    // A new set replaces the completion still pending.
    ASSERT_TRUE(m->set_by_name(str_shared("dusk"), 1.0f, false, done(4), 1200));
    ASSERT_EQ(queue.size(), 1u);
    EXPECT_EQ(queue.entries()[0].call.object, done(4).object);
    // 1200 plus one second, counted from the new request and not from the one it replaced.
    EXPECT_EQ(queue.entries()[0].due, 2200u);
}

constexpr float nan_seconds = std::numeric_limits<float>::quiet_NaN();
// Negative times and NaN become 0. NaN fails every ordered comparison, so a changed clamp must
// still send it there. 2147483520 is the largest float below 2^31, where neighbouring floats lie
// 128 apart, so the huge time still fits a signed 32-bit count of milliseconds.
INSTANTIATE_TEST_SUITE_P(
    environment_state, queued_blend,
    ::testing::Values(queued_case{"noon", 2.5f, 2500, true}, queued_case{"noon", 10.0f, 10000, true},
                      // Already the target: only the pending one goes, the completion is due now.
                      queued_case{"dawn", 2.5f, 0, false},
                      // Times the clock cannot hold: none, or the longest.
                      queued_case{"noon", -4.0f, 0, true}, queued_case{"noon", nan_seconds, 0, true},
                      queued_case{"noon", 1e30f, 2147483520u, true}),
    [](const ::testing::TestParamInfo<queued_case>& i) { return "case" + std::to_string(i.index); });

TEST(environment_manager, theGameObjectsManagerHoldsTwoStatesAndTheLibrary) {
    const uint64_t before = live();
    environment_manager* m = environment_manager::create();
    ASSERT_NE(m, nullptr);
    // The bucket need not match the name, since nothing is looked up here. What matters is that
    // destroying the manager also frees a description its library holds.
    m->library.buckets[0].emplace_back(described("night"));
    environment_manager::destroy(m);
    EXPECT_EQ(live(), before);
}

} // namespace

// The environment records: the library's buckets and names, who destroys a description, the
// counting at its own place, and the reset of a state.
#include <gtest/gtest.h>

#include "core/delayed/delayed_call_queue.h"
#include "game/level/environment_records.h"
#include "game/object/game_alloc.h"

namespace {

uint64_t live() {
    return game_alloc_live();
}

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
    EXPECT_EQ(lib.value, 0u);
}

TEST(environment_desc_library, destructionDestroysWhatItAloneHoldsAndAPendingDescriptionLivesOn) {
    const uint64_t before = live();
    const str_shared sky("sky\\clear");
    const int32_t sky_refs = sky.entry()->count.load();
    environment_state state;
    {
        environment_desc_library lib;
        for (const char* n : {"dawn", "noon", "dusk"}) {
            environment_desc* d = described(n);
            lib.buckets[environment_desc_library::bucket_of(d->name)].emplace_back(d);
        }
        environment_desc_ptr& noon = lib.buckets[environment_desc_library::bucket_of(str_shared("noon"))][0];
        state.pending = noon;
        EXPECT_EQ(noon->header.count.load(), 2);
        EXPECT_EQ(live(), before + 3);
    }
    EXPECT_EQ(live(), before + 1) << "dawn and dusk went with the library";
    ASSERT_TRUE(state.pending);
    EXPECT_STREQ(state.pending->name.c_str(), "noon");
    state.pending.reset();
    EXPECT_EQ(live(), before);
    EXPECT_EQ(sky.entry()->count.load(), sky_refs) << "the parameters were released";
}

TEST(environment_desc, aDyingDescriptionGivesNullAndALostClaimKeepsIt) {
    environment_desc* d = described("storm");
    d->header.count.store(-5);
    environment_desc_ptr p(d);
    EXPECT_FALSE(p) << "a negative count gives null";
    d->header.count.store(0);

    // The release found 1, but another reference came back before the claim.
    d->header.count.store(1);
    EXPECT_TRUE(d->header.release_reached_zero());
    d->header.count.fetch_add(1);
    EXPECT_FALSE(environment_desc::try_destroy(d));
    EXPECT_STREQ(d->name.c_str(), "storm");
    d->header.count.store(0);
    EXPECT_TRUE(environment_desc::try_destroy(d));
}

TEST(environment_params, destroyOnANullBlockChangesNothing) {
    environment_params p{};
    p.destroy();
    EXPECT_TRUE(p.sky_texture.is_null() && p.flares.is_null() && p.sun_texture.is_null());
    EXPECT_EQ(p.sun_shader, nullptr);
}

void blend_done(void*) {}

TEST(environment_state, resetPointsBothSunsAtTheDefaultAndDropsThePendingBlendCall) {
    delayed_call_queue queue;
    delayed_call_queue* previous = delayed_call_queue::instance();
    delayed_call_queue::set_instance(&queue);
    environment_state s;
    s.pending_call = delegate(&s, reinterpret_cast<void*>(&blend_done));
    queue.add(s.pending_call, 100);
    s.reset();
    for (const float* v : {s.sun_dir, s.sun_dir_target}) {
        EXPECT_NEAR(v[0], 0.2563f, 1e-4f);
        EXPECT_NEAR(v[1], -0.1392f, 1e-4f);
        EXPECT_NEAR(v[2], -0.9565f, 1e-4f);
    }
    EXPECT_TRUE(s.pending_call.empty());
    EXPECT_FALSE(queue.remove(delegate(&s, reinterpret_cast<void*>(&blend_done)))) << "already removed";
    delayed_call_queue::set_instance(previous);
}

TEST(environment_manager, theGameObjectsManagerHoldsTwoStatesAndTheLibrary) {
    const uint64_t before = live();
    environment_manager* m = environment_manager::create();
    ASSERT_NE(m, nullptr);
    m->library.buckets[0].emplace_back(described("night"));
    environment_manager::destroy(m);
    EXPECT_EQ(live(), before);
}

} // namespace

/*
 * Checks how cloth models are read by name, cached, centred and pinned, how a prefetch pass
 * readies soft meshes for them, and how the registry lists cloths. The tests that read files write
 * a small content tree to a temporary folder and point both content_root_set and the vfs at it
 * before the cache is asked for a name. One small grid serves throughout: intact as "flag", and
 * with one bad index as "torn".
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/files/loose_file.h"
#include "core/tests/vfs_fixture.h"
#include "core/vfs/vfs.h"
#include "physics/cloth/cloth_service.h"
#include "physics/cloth/cloth_shell.h"
#include "physics/tests/desc_test_support.h"
#include "testing/log_recorder.h"

using namespace desc_test;

namespace {

// A 3 x 3 grid of particles, rows at y 2, 1.9 and 1 (the top two rows within 0.15 of each other),
// with one triangle and two trailing indices.
cloth_model grid() {
    cloth_model m;
    const float rows[] = {2.0f, 1.9f, 1.0f};
    for (float y : rows)
        for (int x = 0; x < 3; ++x) {
            cloth_vertex v;
            // The offsets of 10 in x and 5 in z put the grid away from the origin, so centring it
            // has something to do.
            v.position = {float(x) + 10, y, 5};
            m.vertices.push_back(v);
        }
    for (uint16_t i : {0, 1, 3, 4, 5})
        m.indices.push_back(i);
    return m;
}

bytes cloth_file(const cloth_model& m) {
    return write([&](binary_desc_stream& s) {
        cloth_model_write(s, m);
        s.write_u32(0, "spare");
        s.write_u32(0xC0DE, "cooked");
    });
}

TEST(cloth_models, preparedModelsAreCentredAndPinnedAlongTheirTop) {
    shared_cloth_model s;
    s.model = grid();
    cloth_model_prepare(s);
    const cloth_model& m = s.model;
    // The x positions 10 to 12 are centred to -1 to 1 and the bounds widened by 0.001 on each
    // side. The height of 1 likewise gives 0.5 + 0.001 at the top.
    EXPECT_NEAR(m.bounds_min.x, -1.001f, 1e-5f);
    EXPECT_NEAR(m.bounds_max.x, 1.001f, 1e-5f);
    EXPECT_NEAR(m.bounds_max.y, 0.501f, 1e-5f);
    EXPECT_NEAR(m.vertices[0].position.x, -1.0f, 1e-5f);
    EXPECT_NEAR(m.vertices[0].position.z, 0.0f, 1e-5f);
    ASSERT_EQ(s.pinned.size(), 6u) << "the top row and the one 0.1 below it";
    for (uint16_t i = 0; i < 6; ++i)
        EXPECT_EQ(s.pinned[i], i);
    // The triangle 0, 1, 3 has edges of 1, 0.1 and about 1.005. The 0.1 is the step between the
    // two top rows.
    EXPECT_FLOAT_EQ(m.shortest_edge, 0.1f) << "trailing indices make no triangle";
}

class cloth_model_files : public ::testing::Test {
  protected:
    void SetUp() override {
        vfx::content_tree tree;
        cloth_model bad = grid();
        // The grid has particles 0 to 8, so 9 is the smallest index that is out of range.
        bad.indices[1] = 9;
        ASSERT_TRUE(tree.add_file("content\\meshes\\flag.sftmdl331", cloth_file(grid()), nullptr));
        ASSERT_TRUE(tree.add_file("content\\meshes\\torn.sftmdl331", cloth_file(bad), nullptr));
        ASSERT_TRUE(tree.write(dir.root(), vfx::tree_options{}, nullptr));
        content_root_set(dir.root().c_str());
        vfs::instance()->set_content_root(dir.root());
    }
    void TearDown() override {
        // This runs before the members are destroyed, so the vfs lets go while the folder object
        // still exists. One test has already unmounted by then, so unmount must accept a second
        // call.
        vfs::instance()->unmount();
        content_root_set("");
    }
    vfs_fixture::temp_folder dir;
    cloth_model_cache cache;
};

TEST_F(cloth_model_files, aNameIsReadOnceAndSharedWithItsFabric) {
    shared_cloth_model* a = cache.get(str_shared("flag"));
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->model.vertices.size(), 9u);
    EXPECT_EQ(a->fabric.size(), 4u);
    EXPECT_EQ(a->pinned.size(), 6u);
    vfs::instance()->unmount(); // a second read would find nothing now
    // The same pointer comes back, so callers share one model and a change made through one of
    // them is seen by the others.
    EXPECT_EQ(cache.get(str_shared("flag")), a);
    uint16_t indices = 0, particles = 0;
    ASSERT_TRUE(cache.counts(str_shared("flag"), indices, particles));
    EXPECT_EQ(indices, 5);
    EXPECT_EQ(particles, 9);
    EXPECT_EQ(cache.size(), 1u);
}

TEST_F(cloth_model_files, missingDamagedAndOverlongNamesGiveNoCloth) {
    test_support::log_recorder log;
    shared_cloth_model* missing = cache.get(str_shared("curtain"));
    // A name with no file still gives an entry, just an empty one, so callers must look at the
    // vertices and not only at the pointer.
    ASSERT_NE(missing, nullptr);
    EXPECT_TRUE(missing->model.vertices.empty());
    EXPECT_TRUE(missing->pinned.empty());
    // With no triangles the minimum keeps its starting value, the largest float, and not 0.
    EXPECT_EQ(missing->model.shortest_edge, 3.4028235e38f);
    EXPECT_TRUE(log.lines().empty()) << "a missing cloth is not reported";

    shared_cloth_model* torn = cache.get(str_shared("torn"));
    ASSERT_NE(torn, nullptr);
    EXPECT_TRUE(torn->model.vertices.empty()) << "an index past the particles refuses the model whole";
    EXPECT_TRUE(torn->model.indices.empty());
    EXPECT_TRUE(torn->fabric.empty());
    const size_t logged = log.lines().size();
    ASSERT_GE(logged, 1u);
    EXPECT_NE(log.lines()[0].find("content\\meshes\\torn.sftmdl331"), std::string::npos) << log.lines()[0];
    // The refused model stays cached as an empty entry, so asking again neither reads the file nor
    // logs.
    cache.get(str_shared("torn"));
    EXPECT_EQ(log.lines().size(), logged) << "logged once";

    const std::string long_name(300, 'a');
    // Overlong and empty names give null, unlike a missing file, so callers have to handle both
    // answers.
    EXPECT_EQ(cache.get(str_shared(long_name.c_str())), nullptr);
    EXPECT_EQ(cache.get(str_shared("")), nullptr);
    uint16_t i = 7, p = 7;
    EXPECT_FALSE(cache.counts(str_shared(long_name.c_str()), i, p));
    // The two entries are "curtain" and "torn", both empty.
    EXPECT_EQ(cache.size(), 2u) << "a refused name is not cached";
    cache.clear();
    EXPECT_EQ(cache.size(), 0u);
}

struct soft_visual final : cloth_prefetch_target {
    str_shared soft_model_name() const override { return str_shared("flag"); }
    bool soft_mesh_ready(uint16_t i, uint16_t p) override {
        asked_indices = i, asked_particles = p;
        // Readiness depends on the number of prepare calls so far. With ready_after at 2 the
        // answer is no after 0 and 1 calls and yes after 2.
        return prepares >= ready_after;
    }
    void soft_mesh_prepare(uint16_t, uint16_t) override { ++prepares; }
    int ready_after = 2, prepares = 0;
    uint16_t asked_indices = 0, asked_particles = 0;
};

struct owner_object : ref_object {
    soft_visual visual;
};

struct visuals final : cloth_prefetch_source {
    cloth_prefetch_target* prefetch_target(const weak_ref& owner) const override {
        owner_object* o = owner.get<owner_object>();
        // The owner may have died while it waited in the queue; null tells the prefetch to skip
        // it.
        return o ? &o->visual : nullptr;
    }
};

TEST_F(cloth_model_files, prefetchReadiesTheSoftMeshForItsModelAtMostTenTimes) {
    ref_ptr<owner_object> soon(new owner_object), never(new owner_object), gone(new owner_object);
    // Far above the limit of ten, so the limit is what ends the attempts for this one.
    never->visual.ready_after = 1000;
    u_vector<weak_ref> q;
    for (owner_object* o : {soon.get(), never.get(), gone.get()}) {
        weak_ref r;
        r.set_object(o);
        q.push_back(r);
    }
    // Dropped after its weak reference was queued, so the pass meets an entry whose object is
    // gone.
    gone.reset();
    cloth_prefetch(cache, q, visuals{});
    EXPECT_EQ(soon->visual.prepares, 2);
    // The 5 indices and 9 particles are those of the "flag" model, found through the name the
    // visual gives.
    EXPECT_EQ(soon->visual.asked_indices, 5);
    EXPECT_EQ(soon->visual.asked_particles, 9);
    EXPECT_EQ(never->visual.prepares, 10);
}

TEST(cloth_registry, anUnlistedClothChangesNothingAndTheLastTakesAGonePlace) {
    struct no_mesh final : cloth_soft_mesh {
        const cloth_vertex* simulated() const override { return nullptr; }
        void reset() override {}
        void take(const cloth_vertex*, uint32_t, const uint16_t*, uint32_t, const vec3f&,
                  const vec3f&) override {}
    } mesh_object;
    cloth_registry r;
    cloth_shell first(0, 0, 0), second(0, 0, 0), third(0, 0, 0);
    cloth_shell *a = &first, *b = &second;
    cloth_soft_mesh* mesh = &mesh_object;
    EXPECT_TRUE(r.register_cloth(a, mesh));
    EXPECT_TRUE(r.register_cloth(b, mesh));
    // Registering a listed cloth again succeeds without adding a second entry.
    EXPECT_TRUE(r.register_cloth(a, mesh));
    EXPECT_EQ(r.size(), 2u) << "once per cloth";
    EXPECT_FALSE(r.register_cloth(a, nullptr));
    r.unregister_cloth(&third);
    EXPECT_EQ(r.size(), 2u);
    r.unregister_cloth(a);
    // b has moved into the place a left, so a second removal of a must find nothing and not take
    // out whatever sits there now.
    r.unregister_cloth(a);
    EXPECT_EQ(r.size(), 1u);
    // b has to be found at its new place, or it would stay listed for good.
    r.unregister_cloth(b);
    EXPECT_EQ(r.size(), 0u);
}

} // namespace

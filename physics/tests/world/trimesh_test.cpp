#include "physics/world/forms/trimesh.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>

#include "core/threading/thread.h"

namespace {

constexpr float far_away = 3.4028235e38f;

// Builds a mesh from triangle corners (nine floats each) through the grid builder.
struct mesh_fixture {
    trimesh mesh;
    explicit mesh_fixture(std::initializer_list<float> corners, trimesh_edit* edit = nullptr) {
        grid_mesh_builder b({-100, -100, -100}, {100, 100, 100}, 64, 64);
        const float* f = corners.begin();
        for (uint32_t k = 0; k + 9 <= corners.size(); k += 9)
            b.add_triangle({f[k], f[k + 1], f[k + 2]}, {f[k + 3], f[k + 4], f[k + 5]},
                           {f[k + 6], f[k + 7], f[k + 8]}, 0, k / 9);
        mesh.build(b.vertices(), b.vertex_count(), b.triangles(), b.triangle_count(), edit);
        // The build returns once its worker holds the copies; the tree is read after it is done.
        mesh.wait_built();
    }
};

uint32_t zone_of(const trimesh_hit& h) {
    return mesh_attribute_b(h.attribute);
}

TEST(trimesh, downward_nearest_ray_takes_the_higher_of_two_floors) {
    mesh_fixture f({0, 0, 0, 0, 0, 4, 4, 0, 0,       // lower floor, zone 0
                    -1, 1, -1, -1, 1, 5, 5, 1, -1}); // upper floor over it, zone 1
    trimesh_query q;
    q.ray_flags = trimesh_ray_nearest;
    trimesh_ray_query(q, f.mesh, {0.5f, 10, 0.5f, 0}, {0, -1, 0, 0}, far_away);
    ASSERT_EQ(q.results.size(), 1u);
    EXPECT_EQ(zone_of(q.results[0]), 1u);
    EXPECT_FLOAT_EQ(q.results[0].distance, 9.0f);

    // Without the nearest flag both floors answer; a short ray reaches neither.
    q.ray_flags = 0;
    trimesh_ray_query(q, f.mesh, {0.5f, 10, 0.5f, 0}, {0, -1, 0, 0}, far_away);
    EXPECT_EQ(q.results.size(), 2u);
    trimesh_ray_query(q, f.mesh, {0.5f, 10, 0.5f, 0}, {0, -1, 0, 0}, 8.5f);
    EXPECT_EQ(q.results.size(), 0u);
    // Stop-at-first ends with one result.
    q.ray_flags = trimesh_ray_first_only;
    trimesh_ray_query(q, f.mesh, {0.5f, 10, 0.5f, 0}, {0, -1, 0, 0}, far_away);
    EXPECT_EQ(q.results.size(), 1u);
    // Outside the floors nothing.
    q.ray_flags = trimesh_ray_nearest;
    trimesh_ray_query(q, f.mesh, {20, 10, 20, 0}, {0, -1, 0, 0}, far_away);
    EXPECT_EQ(q.results.size(), 0u);
}

TEST(trimesh, upward_ray_meets_an_up_facing_floor_only_two_sided) {
    // (p1 - p0) x (p2 - p0) points up for the first triangle; the second only fills the tree.
    mesh_fixture f({0, 0, 0, 0, 0, 1, 1, 0, 0, 50, 0, 50, 50, 0, 51, 51, 0, 50});
    trimesh_query q;
    q.ray_flags = trimesh_ray_one_sided;
    trimesh_ray_query(q, f.mesh, {0.2f, -5, 0.2f, 0}, {0, 1, 0, 0}, far_away);
    EXPECT_EQ(q.results.size(), 0u);
    q.ray_flags = 0;
    trimesh_ray_query(q, f.mesh, {0.2f, -5, 0.2f, 0}, {0, 1, 0, 0}, far_away);
    ASSERT_EQ(q.results.size(), 1u);
    EXPECT_EQ(q.results[0].index, 0u);
    EXPECT_FLOAT_EQ(q.results[0].distance, 5.0f);
    // From above, the one-sided test sees the front face.
    q.ray_flags = trimesh_ray_one_sided;
    trimesh_ray_query(q, f.mesh, {0.2f, 5, 0.2f, 0}, {0, -1, 0, 0}, far_away);
    ASSERT_EQ(q.results.size(), 1u);
    const trimesh_hit& h = q.results[0];
    EXPECT_FLOAT_EQ(h.corners[1].z, 1.0f);
    EXPECT_NEAR(h.u + h.v, 0.4f, 1e-6f);
}

TEST(trimesh, box_query_exact_test_drops_plane_crossing_misses) {
    mesh_fixture f({0, 0, 0, 10, 0, 0, 0, 10, 0, 60, 60, 60, 61, 60, 60, 60, 61, 60});
    trimesh_query q;
    // Beyond the hypotenuse (x + y > 11 in the box) but inside the triangle's bounds and plane.
    q.box_flags = 0;
    trimesh_box_query(q, f.mesh, {6, 6, 0}, {0.5f, 0.5f, 0.5f});
    EXPECT_EQ(q.results.size(), 1u);
    q.box_flags = trimesh_box_exact;
    trimesh_box_query(q, f.mesh, {6, 6, 0}, {0.5f, 0.5f, 0.5f});
    EXPECT_EQ(q.results.size(), 0u);
    // A box touching the triangle is found either way, with its corners and attribute.
    trimesh_box_query(q, f.mesh, {2, 2, 0}, {0.5f, 0.5f, 0.5f});
    ASSERT_EQ(q.results.size(), 1u);
    EXPECT_EQ(q.results[0].index, 0u);
    EXPECT_FLOAT_EQ(q.results[0].corners[1].x, 10.0f);
    // Off the plane: nothing.
    trimesh_box_query(q, f.mesh, {2, 2, 3}, {0.5f, 0.5f, 0.5f});
    EXPECT_EQ(q.results.size(), 0u);
}

TEST(trimesh, equal_centroids_split_in_the_middle_in_pre_order) {
    // Four copies of one triangle with different zones (attributes keep them apart).
    mesh_fixture f({0, 0, 0, 0, 0, 3, 3, 0, 0, 0, 0, 0, 0, 0, 3, 3, 0, 0,
                    0, 0, 0, 0, 0, 3, 3, 0, 0, 0, 0, 0, 0, 0, 3, 3, 0, 0});
    const aabb_noleaf_tree& t = f.mesh.tree();
    ASSERT_EQ(t.node_count, 3u);
    EXPECT_EQ(t.nodes[0].children[0], reinterpret_cast<uintptr_t>(&t.nodes[1]));
    EXPECT_EQ(t.nodes[0].children[1], reinterpret_cast<uintptr_t>(&t.nodes[2]));
    EXPECT_EQ(t.nodes[1].children[0], (0u << 1) | 1u);
    EXPECT_EQ(t.nodes[1].children[1], (1u << 1) | 1u);
    EXPECT_EQ(t.nodes[2].children[0], (2u << 1) | 1u);
    EXPECT_EQ(t.nodes[2].children[1], (3u << 1) | 1u);
    EXPECT_FLOAT_EQ(t.nodes[0].centre.x, 1.5f);
    EXPECT_FLOAT_EQ(t.nodes[0].half_extents.z, 1.5f);
    trimesh_query q;
    trimesh_ray_query(q, f.mesh, {0.5f, 1, 0.5f, 0}, {0, -1, 0, 0}, far_away);
    EXPECT_EQ(q.results.size(), 4u); // past the inline four entries would need the heap
}

TEST(trimesh, meshes_without_a_usable_tree_answer_nothing) {
    trimesh never_built;
    trimesh_query q;
    trimesh_ray_query(q, never_built, {0, 1, 0, 0}, {0, -1, 0, 0}, far_away);
    EXPECT_EQ(q.results.size(), 0u);
    EXPECT_EQ(never_built.memory_size(), 0u);

    mesh_fixture single({0, 0, 0, 0, 0, 1, 1, 0, 0});
    trimesh_ray_query(q, single.mesh, {0.2f, 1, 0.2f, 0}, {0, -1, 0, 0}, far_away);
    EXPECT_EQ(q.results.size(), 0u);
    EXPECT_EQ(single.mesh.triangle_count(), 0u);

    // A corner index past the vertices fails the build instead of reading beyond them.
    const vec3f v[3] = {{0, 0, 0}, {0, 0, 1}, {1, 0, 0}};
    const mesh_triangle tris[2] = {{0, 1, 2, 0}, {0, 1, 7, 0}};
    trimesh bad;
    bad.build(v, 3, tris, 2);
    trimesh_ray_query(q, bad, {0.2f, 1, 0.2f, 0}, {0, -1, 0, 0}, far_away);
    EXPECT_EQ(q.results.size(), 0u);
    EXPECT_EQ(bad.state(), trimesh::state_ready);
    trimesh_box_query(q, bad, {0, 0, 0}, {5, 5, 5});
    EXPECT_EQ(q.results.size(), 0u);
}

// Holds the build inside the edit step until a query from another thread has been issued.
struct slow_edit final : trimesh_edit {
    std::atomic<bool> editing{false};
    std::atomic<bool> query_started{false};
    bool on_worker = false;
    uint64_t size_while_building = 1;
    trimesh* mesh = nullptr;
    void edit(vec3f*, uint32_t, mesh_triangle* triangles, uint32_t count) override {
        on_worker = std::strcmp(thread_name(), "collision-base-construction") == 0;
        size_while_building = mesh->memory_size();
        triangles[count - 1].attribute = mesh_attribute(0, 77); // edits reach the built mesh
        editing = true;
        while (!query_started)
            thread_yield(1);
        thread_yield(30);
    }
};

struct query_job {
    trimesh* mesh;
    slow_edit* edit;
    std::atomic<int> hits{-1};
    std::atomic<uint32_t> zone{0};
    std::atomic<bool> done{false};
};

void run_query(void* arg) {
    auto* job = static_cast<query_job*>(arg);
    while (!job->edit->editing)
        thread_yield(1);
    job->edit->query_started = true;
    trimesh_query q;
    q.ray_flags = trimesh_ray_nearest;
    trimesh_ray_query(q, *job->mesh, {100.7f, 10, 9.7f, 0}, {0, -1, 0, 0}, far_away);
    job->hits = q.results.size();
    if (!q.results.empty()) job->zone = mesh_attribute_b(q.results[0].attribute);
    job->done = true;
}

TEST(trimesh_mt, a_query_during_the_build_waits_for_the_whole_answer) {
    grid_mesh_builder b({0, 0, 0}, {256, 1, 256}, 4096, 4096);
    for (int x = 0; x < 101; ++x)
        for (int z = 0; z < 10; ++z) {
            const float fx = float(x), fz = float(z);
            b.add_triangle({fx, 0, fz}, {fx, 0, fz + 1}, {fx + 1, 0, fz}, 0, 1);
            b.add_triangle({fx + 1, 0, fz}, {fx, 0, fz + 1}, {fx + 1, 0, fz + 1}, 0, 1);
        }
    slow_edit edit;
    trimesh mesh;
    edit.mesh = &mesh;
    query_job job{&mesh, &edit};
    thread_spawn(&run_query, "trimesh query", 0, &job);
    mesh.build(b.vertices(), b.vertex_count(), b.triangles(), b.triangle_count(), &edit);
    while (!job.done)
        thread_yield(1);
    EXPECT_TRUE(edit.on_worker);
    EXPECT_EQ(edit.size_while_building, 0u);
    EXPECT_EQ(job.hits.load(), 1);
    // The query point lies over the last cell's second triangle, the one the edit renamed.
    EXPECT_EQ(job.zone.load(), 77u);
    const uint32_t n = mesh.triangle_count();
    EXPECT_EQ(n, 2020u);
    EXPECT_EQ(mesh.memory_size(), uint64_t(n) * sizeof(mesh_triangle) +
                                      uint64_t(mesh.vertex_count()) * sizeof(vec3f) +
                                      uint64_t(n - 1) * sizeof(aabb_noleaf_node) + 128);
}

} // namespace

// Shared names and locks, light records and references, and convex volumes.
#include "core/math/frustum.h"
#include "urender/front/crender.h"
#include "urender/models/model_loader.h"
#include "urender/scene/convex_hull.h"
#include "urender/scene/lighting/light_desc.h"
#include "urender/settings/render_names.h"
#include "urender/tests/fake_backend.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

using namespace render_fake;

namespace {

// The ids are plain indices, so these tables pin the order as well as the names: swapping two
// entries on one side fails here. The loops run to the counts of the code under test, not to the
// size of the local tables, so an entry added there needs its row here, or the loop reads past the
// end of the array.
TEST(render_names, locksOptionNamesAndBindingsInTheirOrder) {
    const char* locks[] = {"rbackend", "reflections", "shading", "shader-cache"};
    for (uint32_t i = 0; i < render_lock_count; ++i)
        EXPECT_STREQ(render_lock(render_lock_id(i)).name(), locks[i]);
    // Re-entrant for its owner.
    named_lock& l = render_lock(render_lock_rbackend);
    // Two acquisitions by one thread need two unlocks. With one left out the lock would stay held,
    // and the next thread to ask for it would wait.
    l.lock();
    EXPECT_TRUE(l.try_lock());
    l.unlock();
    l.unlock();

    const char* options[] = {"use_lmao",     "env_from_bump", "use_bumpmap",     "use_detail",
                             "use_aux0_tex", "use_aux1_tex",  "no_parr",         "no_displ",
                             "no_tess",      "skin_shader",   "use_selflight",   "use_aref",
                             "bush_anime",   "tree_anime",    "tree_anime_weak", "grass_anime"};
    for (uint32_t i = 0; i < shader_option_count; ++i) {
        EXPECT_STREQ(shader_option_name(i).c_str(), options[i]);
        EXPECT_EQ(shader_option_name(i), str_shared(options[i])); // interned: the same entry
    }
    EXPECT_STREQ(shader_option_value().c_str(), "1");

    const char* bindings[][2] = {
        {"t_zbuffer", "$base_dsv"}, {"t_position", "$pos"},      {"t_normal", "$nrm"},
        {"t_diffuse", "$clr"},      {"t_accum", "$acc"},         {"t_smap", "$smd"},
        {"t_bloom", "$blm1"},       {"t_pl_light", "$pl_light"}, {"t_rgbnoise", "noise"},
        {"t_fractal", "fractal"},   {"t_noise3", "$rnd3"}};
    for (uint32_t i = 0; i < standard_binding_count; ++i) {
        EXPECT_STREQ(standard_binding(i).slot.c_str(), bindings[i][0]);
        EXPECT_STREQ(standard_binding(i).texture.c_str(), bindings[i][1]);
    }
}

// ---- lights ----------------------------------------------------------------------------------

TEST(light_params, defaults) {
    light_params d;
    // Pins the whole flag word, while the line after it reads only the type bits out of the same
    // word.
    EXPECT_EQ(d.flags, 0xFC2084u);
    EXPECT_EQ(d.type(), uint32_t(light_spot_normal));
    // NaN is unequal to itself, so an equality check could never pass here.
    EXPECT_TRUE(std::isnan(d.position.x));
    EXPECT_EQ(d.direction.y, -1.0f);
    // One third of pi, a full cone of 60 degrees. The extents table further down relies on this
    // default for its spot and quad rows.
    EXPECT_FLOAT_EQ(d.cone_angle, 1.0471976f);
    EXPECT_EQ(d.range, 8.0f);
    d.texture = str_shared("lamp");
    d.range = 3;
    light_params copy = d;
    EXPECT_EQ(copy.texture, d.texture);
    EXPECT_EQ(copy.range, 3.0f);
    // init puts the defaults back in place, the texture name included. The copy taken before it
    // has its own fields and is not affected.
    d.init();
    EXPECT_TRUE(d.texture.is_null());
    EXPECT_EQ(d.range, 8.0f);
    d.flags = (d.flags & ~light_flag_type_mask) | light_spot_shadowed;
    // For a shadowed spot the lower bound is 1.1 times near_size, as the render_light cases show
    // with 10 giving 11. The result 0.055 is that bound for a near_size of 0.05.
    d.set_range(0.01f);
    EXPECT_FLOAT_EQ(d.range, 0.055f);
}

// One row of the table: the type bits and range that go in, and the volume size and offset that
// must come out. Box size, elliptic scales and cone angle are the same for all rows and are set in
// the test body.
struct extents_case {
    uint32_t type;
    float range;
    vec3f size, offset;
};

class light_extents_table : public ::testing::TestWithParam<extents_case> {};

TEST_P(light_extents_table, shouldFollowTheType) {
    const extents_case& c = GetParam();
    light_params d;
    // Swaps the type bits alone, so the other default flags stay as they are in every row.
    d.flags = (d.flags & ~light_flag_type_mask) | c.type;
    d.range = c.range;
    // Only the directional rows show these two numbers: they become x and y of the size, while z
    // comes from the range.
    d.box_size = {4, 6};
    // Three different factors, so that a mixed-up axis shows: range 3 gives 3 * 1, 3 * 2 and 3 *
    // 0.5, hence 3, 6 and 1.5.
    d.elliptic_scales = {1, 2, 0.5f};
    vec3f size, offset;
    light_volume_scale(d, size, offset);
    // The expected widths are written to four decimals, so the sizes get a wider tolerance than
    // the offsets, which are exact.
    EXPECT_NEAR(size.x, c.size.x, 1e-4);
    EXPECT_NEAR(size.y, c.size.y, 1e-4);
    EXPECT_NEAR(size.z, c.size.z, 1e-4);
    EXPECT_NEAR(offset.x, c.offset.x, 1e-6);
    EXPECT_NEAR(offset.y, c.offset.y, 1e-6);
    EXPECT_NEAR(offset.z, c.offset.z, 1e-6);
}

// A spot is as wide as its cone at full range: 2 * 8 * tan(30 degrees) = 9.2376, with depth 8; the
// quad has the same width and twice the depth. A directional volume is centred half its range
// along the default downward direction, so range 10 gives an offset of -5 in y. The shadowed omni
// doubles its range, 3 to 6, where the plain one keeps 3. Type 0 falls back to the range on each
// axis.
INSTANTIATE_TEST_SUITE_P(
    types, light_extents_table,
    ::testing::Values(extents_case{light_spot_normal, 8, {9.2376f, 9.2376f, 8}, {0, 0, 0}},
                      extents_case{light_quad_ambient, 8, {9.2376f, 9.2376f, 16}, {0, 0, 0}},
                      extents_case{light_directional_normal, 10, {4, 6, 10}, {0, -5, 0}},
                      extents_case{light_directional_shadowed, 10, {4, 6, 10}, {0, -5, 0}},
                      extents_case{light_omni_normal, 3, {3, 3, 3}, {0, 0, 0}},
                      extents_case{light_omni_shadowed, 3, {6, 6, 6}, {0, 0, 0}},
                      extents_case{light_elliptic_ambient, 3, {3, 6, 1.5f}, {0, 0, 0}},
                      extents_case{light_halfomni_ambient, 2, {2, 2, 2}, {0, 0, 0}},
                      extents_case{0, 2, {2, 2, 2}, {0, 0, 0}}));

// Counts its own destructions through a pointer to the test's counter, which therefore has to
// outlive the light. The destructor overrides a virtual one, so deleting through light_instance is
// counted too.
struct counted_light : light_instance {
    explicit counted_light(int* d) : deleted(d) {}
    ~counted_light() override { ++*deleted; }
    int* deleted;
};

TEST(light_references_mt, assigningADyingInstanceStoresNoneAndReleasesTheOld) {
    int deleted = 0;
    auto* old = new counted_light(&deleted);
    auto* dying = new counted_light(&deleted);
    light_instance* slot = nullptr;
    // Assigning to an empty slot takes one reference and has nothing to release.
    light_ref_assign(slot, old);
    EXPECT_EQ(old->refs.load(), 1);
    EXPECT_FALSE(light_try_destroy(old));  // referenced: not claimed
    // A count of zero lets the claim succeed, and the call also destroys the light, so dying must
    // not be used after this line.
    ASSERT_TRUE(light_try_destroy(dying)); // claimed...
    // ...and not deleted yet by whoever claimed it: its count is negative.
    auto* claimed = new counted_light(&deleted);
    // compare_exchange_strong writes the value it found back into its first argument when it
    // fails, so the expected zero has to be a variable.
    int32_t zero = 0;
    // Read as a signed number this is -1073741827. The test plays the thread that has claimed the
    // light and holds it in that state, which a real claim passes through too quickly to observe.
    ASSERT_TRUE(claimed->refs.compare_exchange_strong(zero, int32_t(0xBFFFFFFDu)));
    // The negative count makes the assignment store null instead of the new pointer. The old light
    // is released all the same, going from 1 to 0, and is destroyed.
    light_ref_assign(slot, claimed);
    EXPECT_EQ(slot, nullptr);
    EXPECT_EQ(deleted, 2); // dying (destroyed by the claim above) and old (its last reference)
    // The faked claim made the test the owner, so it has to delete the light itself. This comes
    // after the check of the counter, which it would raise to 3.
    delete claimed;
}

TEST(light_references_mt, theLastOfTwoConcurrentReleasesDestroysOnce) {
    // One round may happen to run the threads one after the other; many rounds make a true overlap
    // likely.
    for (int round = 0; round < 200; ++round) {
        int deleted = 0;
        auto* l = new counted_light(&deleted);
        // Both references are taken before a thread starts, so the count cannot reach zero until
        // both have let go.
        l->add_ref();
        l->add_ref();
        std::atomic<int> go{0}, destroyed{0};
        auto holder = [&] {
            // A small barrier: each thread reports in and spins until the other has too, which
            // brings the two releases as close together as possible.
            go.fetch_add(1);
            while (go.load() < 2) {
            }
            // release returns true to the caller that destroyed the light. Neither thread may
            // touch l afterwards, since the other may have been the last.
            if (l->release()) destroyed.fetch_add(1);
        };
        std::thread a(holder), b(holder);
        // The joins also make the plain int deleted readable here: what a thread wrote happens
        // before its join returns.
        a.join();
        b.join();
        EXPECT_EQ(destroyed.load(), 1);
        EXPECT_EQ(deleted, 1);
    }
}

TEST(light_references_mt, rangesListsAndPointerLists) {
    int deleted = 0;
    auto* a = new counted_light(&deleted);
    auto* b = new counted_light(&deleted);
    light_list changed;
    EXPECT_TRUE(light_list_append(changed, a));
    EXPECT_TRUE(light_list_append(changed, b));
    // Duplicates are accepted and each entry holds a reference of its own, so a now counts 2.
    EXPECT_TRUE(light_list_append(changed, a));
    EXPECT_EQ(a->refs.load(), 2);
    // The walk takes a from 2 to 1, destroys b, then takes a from 1 to 0 and destroys it. Slot 0
    // keeps its old address, which may be compared with null but not dereferenced.
    light_release_range(changed.entries.begin(), changed.entries.end());
    EXPECT_EQ(deleted, 2);
    // a went with its second entry: only the slots whose release destroyed are cleared.
    EXPECT_NE(changed.entries[0], nullptr);
    EXPECT_EQ(changed.entries[1], nullptr);
    EXPECT_EQ(changed.entries[2], nullptr);

    auto* c = new counted_light(&deleted);
    auto* d = new counted_light(&deleted);
    // This vector holds bare pointers: neither the pushes nor the removal change a reference
    // count, which is why c stands at exactly 35 further down.
    u_vector<light_instance*> plain;
    plain.push_back(c), plain.push_back(d), plain.push_back(c);
    light_list_remove(plain, c); // both entries go, the order of the rest stays
    ASSERT_EQ(plain.size(), 1u);
    EXPECT_EQ(plain[0], d);

    // Seventy entries are enough to push the list out of its inline storage. Odd steps append c
    // and even ones d, so each light receives 35 references.
    light_ptr_list list;
    for (int i = 0; i < 70; ++i)
        EXPECT_TRUE(list.append_counted(i % 2 ? c : d));
    EXPECT_FALSE(list.is_inline());
    EXPECT_EQ(c->refs.load(), 35);
    // Gives back all 70 references, which destroys c and d and brings the counter from 2 to 4,
    // then returns the list to its inline storage.
    list.clear_release();
    EXPECT_TRUE(list.is_inline());
    EXPECT_EQ(deleted, 4);
}

TEST(render_light, releaseHandsItToTheLightServer) {
    render_light* l = render_front_end()->create_light();
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l->ref_count(), 1);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(l) % 16, 0u);
    EXPECT_EQ(l->params.range, 8.0f);
    // The queue is shared by the whole program and may still hold lights released by other tests,
    // so the checks compare with its size before the release.
    const uint32_t before = light_deferred_releases().size();
    // The last release queues the light instead of destroying it; destroy_all does that and
    // returns how many it destroyed.
    l->release();
    EXPECT_EQ(light_deferred_releases().size(), before + 1);
    EXPECT_EQ(light_deferred_releases().destroy_all(), before + 1);
}

TEST(render_light, theRangeKeepsToItsTypesBoundsAndTheDirectionKeepsALastSecondAxis) {
    // An omni keeps 0.01 to 600, both ends included. Too small goes to the lower bound, but too
    // large or NaN falls to 100, not to 600. A shadowed spot has 1.1 * near_size as its lower
    // bound, so 10 turns 5 into 11. That bound also wins over the fallback: with near_size 150,
    // asking for 700 gives 165 and not 100.
    const struct {
        uint32_t type;
        float near_size, asked, kept;
    } cases[] = {{light_omni_normal, 0.05f, 600.0f, 600.0f},
                 {light_omni_normal, 0.05f, 600.5f, 100.0f},
                 {light_omni_normal, 0.05f, 0.005f, 0.01f},
                 {light_omni_normal, 0.05f, 0.0f, 0.01f},
                 {light_omni_normal, 0.05f, __builtin_nanf(""), 100.0f},
                 {light_spot_shadowed, 10.0f, 5.0f, 11.0f},
                 {light_spot_shadowed, 10.0f, 700.0f, 100.0f},
                 {light_spot_shadowed, 150.0f, 700.0f, 165.0f},
                 {light_spot_shadowed, 10.0f, 50.0f, 50.0f}};
    for (const auto& c : cases) {
        // create returns a light that already counts one reference; adopt takes that one over
        // instead of adding another, so the light goes to the queue when l leaves scope.
        ref_ptr<render_light> l = ref_ptr<render_light>::adopt(render_light::create());
        ASSERT_TRUE(l);
        l->params.flags = (l->params.flags & ~light_flag_type_mask) | c.type;
        l->params.near_size = c.near_size;
        l->set_range(c.asked);
        EXPECT_FLOAT_EQ(l->params.range, c.kept)
            << "type " << c.type << ", near " << c.near_size << ", asked " << c.asked;
    }
    ref_ptr<render_light> l = ref_ptr<render_light>::adopt(render_light::create());
    ASSERT_TRUE(l);
    // Both axes are stored at unit length: (0, 0, 2) becomes (0, 0, 1) and (0, 3, 0) becomes (0,
    // 1, 0).
    l->set_direction({0, 0, 2}, {0, 3, 0});
    EXPECT_FLOAT_EQ(l->params.direction.z, 1.0f);
    EXPECT_FLOAT_EQ(l->params.second_axis.y, 1.0f);
    // A zero vector has no direction to normalize, so the stored second axis stays while the main
    // direction still changes.
    l->set_direction({4, 0, 0}, {0, 0, 0});
    EXPECT_FLOAT_EQ(l->params.direction.x, 1.0f);
    EXPECT_FLOAT_EQ(l->params.second_axis.y, 1.0f) << "a zero second axis keeps the last one";
    // Destroys the lights queued by the loop. The last l is still held here and joins the queue
    // only when the test returns.
    light_deferred_releases().destroy_all();
}

TEST(query_lists, releaseGivesEveryQueryBack) {
    // Declared before the scope object that points to it, so it is destroyed after it.
    fake_backend device;
    device_scope scope(&device);
    device.query_pool.setup_pool();
    u_vector<gpu_query*> list;
    for (int i = 0; i < 3; ++i) {
        query_handle h;
        device.query_pool.take(h);
        list.push_back(h.query);
        h.query = nullptr; // the list now holds the reference
    }
    // A fresh pool has 1536 free queries, and three are out.
    EXPECT_EQ(device.query_pool.free_count(), 1533u);
    query_list_release(&device.query_pool, list);
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(device.query_pool.free_count(), 1536u);
}

// ---- convex volumes --------------------------------------------------------------------------

void make_cube(convex_hull& h) {
    // Vertices 4 to 7 repeat 0 to 3 one unit higher in z, so vertex i + 4 lies above vertex i. The
    // faces name vertices by the order in which they were added. A failed ASSERT leaves this
    // helper only, not the test that called it.
    const vec3f v[8] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0},
                        {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};
    for (const vec3f& p : v)
        ASSERT_TRUE(h.add_vertex(p));
    // Windings of either orientation: orient sorts them out.
    const uint32_t faces[6][4] = {{0, 1, 2, 3}, {4, 5, 6, 7}, {0, 1, 5, 4},
                                  {2, 3, 7, 6}, {0, 3, 7, 4}, {1, 2, 6, 5}};
    for (const auto& f : faces)
        ASSERT_TRUE(h.add_face(f, 4));
}

// Compares all four numbers, so a plane with its sign flipped does not match: the outward side is
// part of what is tested.
bool has_plane(const u_vector<vec4f>& planes, vec4f want) {
    for (const vec4f& p : planes)
        if (std::fabs(p.x - want.x) < 1e-5f && std::fabs(p.y - want.y) < 1e-5f &&
            std::fabs(p.z - want.z) < 1e-5f && std::fabs(p.w - want.w) < 1e-5f)
            return true;
    return false;
}

TEST(convex_hull, aCubeSweptAlongZKeepsItsTopAndFourSides) {
    convex_hull h;
    make_cube(h);
    u_vector<vec4f> planes;
    // Only the face looking along the sweep is kept; the one looking the other way drops out, and
    // the outline between them adds a plane per edge: 1 + 4 = 5.
    ASSERT_TRUE(h.sweep(vec3f{0, 0, 1}, planes));
    ASSERT_EQ(planes.size(), 5u);
    EXPECT_TRUE(has_plane(planes, {0, 0, 1, -1})); // the kept face comes first
    EXPECT_FLOAT_EQ(planes[0].z, 1.0f);
    EXPECT_TRUE(has_plane(planes, {1, 0, 0, -1}));
    EXPECT_TRUE(has_plane(planes, {-1, 0, 0, 0}));
    EXPECT_TRUE(has_plane(planes, {0, 1, 0, -1}));
    EXPECT_TRUE(has_plane(planes, {0, -1, 0, 0}));
    EXPECT_TRUE(render_pool_owns(h.vertices.data()));

    // Open toward -z: a point far below is inside every plane, one above the top is not.
    frustum f;
    for (const vec4f& p : planes)
        frustum::add_plane(f, p);
    // Plane normals point outward, so a positive distance to one plane is enough to be outside.
    // The point at z = 1.5 is 0.5 above the top; the one at x = 1.5 is 0.5 past a side, however
    // far down it lies.
    auto inside = [&](vec3f q) {
        for (uint16_t i = 0; i < f.count; ++i)
            if (dot(xyz(f.planes[i].plane), q) + f.planes[i].plane.w > 0) return false;
        return true;
    };
    EXPECT_TRUE(inside({0.5f, 0.5f, -50}));
    EXPECT_FALSE(inside({0.5f, 0.5f, 1.5f}));
    EXPECT_FALSE(inside({1.5f, 0.5f, -5}));
}

TEST(convex_hull, aFrustumHullSweepsIntoAtMostElevenPlanes) {
    matrix inv = matrix::identity(); // the hull is the device cube itself
    convex_hull h;
    ASSERT_TRUE(h.build_frustum(inv));
    EXPECT_EQ(h.vertices.size(), 8u);
    EXPECT_EQ(h.faces.size(), 6u);
    // No component is zero, so the direction faces three sides of the box and the outline has six
    // edges: counted as for the cube above, 3 + 6 = 9 planes, within both bounds.
    const vec3f sun = {0.3f, -0.8f, 0.52f};
    u_vector<vec4f> planes;
    ASSERT_TRUE(h.sweep(sun, planes));
    EXPECT_LE(planes.size(), 11u);
    EXPECT_GE(planes.size(), 6u);
    h.release();
    EXPECT_EQ(h.faces.size(), 0u);
}

// Builds the box from -1 to 1 on each axis, with outward normals: x - 1 <= 0, -x - 1 <= 0, and
// likewise for y and z.
frustum unit_box_frustum() {
    frustum f;
    const vec4f p[6] = {{1, 0, 0, -1},  {-1, 0, 0, -1}, {0, 1, 0, -1},
                        {0, -1, 0, -1}, {0, 0, 1, -1},  {0, 0, -1, -1}};
    for (const vec4f& q : p)
        frustum::add_plane(f, q);
    frustum::select_test(f);
    return f;
}

TEST(convex_volumes, boxCornersAndSegmentClipping) {
    const aabb4 box = {{0, 1, 2, 0}, {3, 4, 5, 0}};
    // The corners go round the lower y face, then round the upper one in the same order, so they
    // are not a plain binary count: corner 2 has the larger z and corner 3 the smaller.
    const vec4f want[8] = {{0, 1, 2, 1}, {0, 1, 5, 1}, {3, 1, 5, 1}, {3, 1, 2, 1},
                           {0, 4, 2, 1}, {0, 4, 5, 1}, {3, 4, 5, 1}, {3, 4, 2, 1}};
    for (int k = 0; k < 8; ++k) {
        const vec4f c = box_corner(box, k);
        EXPECT_EQ(c.x, want[k].x);
        EXPECT_EQ(c.y, want[k].y);
        EXPECT_EQ(c.z, want[k].z);
    }
    // An index past 7 does not wrap: 9 & 7 is 1, and corner 1 has z = 5, yet the result is the
    // box's minimum z.
    EXPECT_EQ(box_corner(box, 9).z, 2.0f);

    const frustum f = unit_box_frustum();
    vec4f a = {-3, 0, 0, 1}, b = {3, 0.5f, 0, 1};
    // Moves both ends in place onto the planes they cross: x runs from -3 to 3 and is cut at -1
    // and 1, one third and two thirds of the way along.
    ASSERT_TRUE(clip_segment(f, a, b));
    EXPECT_FLOAT_EQ(a.x, -1.0f);
    EXPECT_FLOAT_EQ(b.x, 1.0f);
    // Both ends beyond one plane: rejected, though the segment never enters anyway.
    vec4f c = {2, -5, 0, 1}, d = {2, 5, 0, 1};
    EXPECT_FALSE(clip_segment(f, c, d));
}

TEST(convex_volumes, boxScreenBounds) {
    const frustum f = unit_box_frustum();
    const matrix m = matrix::identity();
    // Starting from inverted extremes lets the first visible box set every bound, and an untouched
    // bound can still be told apart.
    vec4f mn = {FLT_MAX, FLT_MAX, FLT_MAX, FLT_MAX}, mx = {-FLT_MAX, -FLT_MAX, -FLT_MAX, -FLT_MAX};
    // Outside: nothing changes.
    box_screen_bounds(f, mn, mx, aabb4{{5, 5, 5, 0}, {6, 6, 6, 0}}, m);
    EXPECT_EQ(mn.x, FLT_MAX);
    // Inside: its corners.
    box_screen_bounds(f, mn, mx, aabb4{{-0.5f, -0.25f, 0, 0}, {0.5f, 0.25f, 0.5f, 0}}, m);
    EXPECT_FLOAT_EQ(mn.x, -0.5f);
    EXPECT_FLOAT_EQ(mx.y, 0.25f);
    EXPECT_FLOAT_EQ(mx.z, 0.5f);
    // Crossing: the part inside, accumulated with the earlier box.
    box_screen_bounds(f, mn, mx, aabb4{{0, 0, 0, 0}, {4, 0.5f, 0.5f, 0}}, m);
    // The box reaches x = 4 but is cut at the plane x = 1. Its own minimum x is 0, so the -0.5 of
    // the earlier box stays, while the maximum y grows from 0.25 to 0.5.
    EXPECT_FLOAT_EQ(mx.x, 1.0f);
    EXPECT_FLOAT_EQ(mn.x, -0.5f);
    EXPECT_FLOAT_EQ(mx.y, 0.5f);
}

// ---- model creation -------------------------------------------------------------------------

TEST(model_creation, aModelIsNamedByTheWholeReferenceAndEveryRequestGetsItsOwn) {
    crender* r = render_front_end();
    ref_ptr<render_model> a = r->model_with_modificators("gun@camo,worn", 1);
    ref_ptr<render_model> b = r->model_with_modificators("gun@camo,worn", 3);
    ASSERT_TRUE(a);
    ASSERT_TRUE(b);
    EXPECT_STREQ(a->name.c_str(), "gun@camo,worn");
    // Equal references still give separate objects, so changing one model's state does not show in
    // the other.
    EXPECT_NE(a.get(), b.get());
    EXPECT_EQ(a->ref_count(), 1);
    EXPECT_FALSE(a->has_xform);
    EXPECT_FALSE(r->model_with_modificators("", 1));
    EXPECT_FALSE(r->model_with_modificators(nullptr, 1));
    // Game code that names a model outright goes through the front end the shell installed.
    crender* installed = g_render;
    // g_render is global, so the pointer found here is kept and put back at the end for the tests
    // that follow.
    g_render = r;
    ref_ptr<render_model> named = model_loader::load("props\\crate", 1);
    ASSERT_TRUE(named);
    EXPECT_STREQ(named->name.c_str(), "props\\crate");
    EXPECT_FALSE(model_loader::load("", 1));
    g_render = nullptr;
    EXPECT_FALSE(model_loader::load("props\\crate", 0)) << "no front end, no model";
    g_render = installed;
}

TEST(model_creation, aReplacingModelTakesTheOldOnesMatrixOrItsLackOfOne) {
    render_model old, next, other;
    matrix m = matrix::identity();
    // Marks the matrix, so that a copied one can be told from an identity default.
    m.m[3][0] = 4.0f;
    old.set_xform(&m);
    next.take_state(old);
    EXPECT_TRUE(next.has_xform);
    EXPECT_EQ(next.xform.m[3][0], 4.0f);
    other.set_xform(&m);
    // The source has no matrix, and that absence is taken over as well: the matrix set just before
    // is dropped.
    other.take_state(render_model());
    EXPECT_FALSE(other.has_xform);
    other.set_xform(nullptr);
    EXPECT_FALSE(other.has_xform);
}

} // namespace

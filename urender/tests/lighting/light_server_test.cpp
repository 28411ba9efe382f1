/*
 * Drives a light server through its edits, updates and visits, with a small scene whose sectors,
 * paths and depth tests the test sets itself. Edits are made on a render_light handle; the next
 * update carries them to the handle's light_instance, and a visit puts that instance on the
 * shadowed or unshadowed list of the current frame. The frame number has to move on before a light
 * can be listed again, and the count of shadow set-ups has to be reset with it. References let go
 * are kept until a later update, so tests with a database of their own run updates before they
 * restore the global one. Further tests cover the range limits, detail thresholds, volume meshes
 * and delayed destruction of resources.
 */
#include "urender/lighting/light_server.h"

#include "core/math/engine_random.h"
#include "core/refs/render_resource.h"
#include "core/taskpool/taskpool.h"
#include "urender/models/frame_pool.h"
#include "urender/settings/render_options.h"
#include "urender/shaders/shader_instance.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace light_server_test_cases {

// The scene around the server: named shaders made on request, a straight or a detour path, a
// depth copy that hides what the test says.
struct fake_world : light_world {
    // The shader names and bindings in the order of the requests. Tests count the entries to see
    // whether a shader was asked for again.
    std::vector<std::pair<std::string, std::string>> asked;
    bool sectors = false;
    float detour = 0.0f; // added to the straight distance
    bool hidden = false;
    // Atomic because visits from several threads reach volume_visible at the same time.
    std::atomic<uint32_t> volume_tests{0};

    shader_instance* find_light_shader(const char* name, const char* bindings) override {
        asked.emplace_back(name, bindings);
        auto* s = new shader_instance();
        // The shader carries its own name as texture string, so a test can tell from the instance
        // which request it came from. The reference added here is the one handed to the caller.
        s->texture_string = str_shared(name);
        s->add_ref();
        return s;
    }
    bool has_sectors() override { return sectors; }
    uint16_t sector_at(const vec3f&) override { return 1; }
    // The path is the straight distance plus the set detour, for any pair of sectors. The two last
    // arguments play no part.
    float path_distance(uint16_t, uint16_t, const vec3f& a, const vec3f& b, float, float) override {
        const vec3f d = a - b;
        return std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z) + detour;
    }
    bool volume_visible(const light_instance&, uint32_t, const matrix_43T&) override {
        volume_tests.fetch_add(1);
        return !hidden;
    }
    vec4f ambient_term() override { return {0.5f, 0.5f, 0.5f, 1.0f}; }
    uint32_t game_clock_ms() override { return 0; }
};

struct server_fixture : ::testing::Test {
    fake_world world;
    light_server server;
    std::vector<render_light*> handles;

    void SetUp() override {
        server.set_world(&world);
        // Starts at a frame other than 0 and with a frame time of 20 ms, from which the speed
        // tests compute.
        server.frame().number = 10;
        server.frame().seconds = 0.02f;
        lod_inputs in;
        server.lod() = render_lod_thresholds(in);
    }
    // The handles go first, and the updates then let the server drop the instances they leave
    // behind. A test that releases a handle itself must take it out of handles, or it would be
    // released twice.
    void TearDown() override {
        for (render_light* h : handles)
            h->release();
        server.update();
        server.update();
    }
    render_light* make(uint32_t type, vec3f at, float range = 4.0f) {
        render_light* h = render_light::create();
        // The type bits alone are replaced; the other default flags, among them the shadowed
        // faces, stay. Enabling queues the light, so parameters that a test writes directly
        // between make and the first update are still picked up by that update.
        h->params.flags = (h->params.flags & ~light_flag_type_mask) | type;
        h->set_enabled(true);
        h->params.position = at;
        h->params.set_range(range);
        handles.push_back(h);
        return h;
    }
    // The update applies whatever is queued, not just this light. The pointer returned is borrowed
    // from the handle.
    light_instance* applied(render_light* h) {
        server.update();
        return h->instance;
    }
    // A new frame: the visible lists empty, the set-up count starts again.
    void next_frame() {
        ++server.frame().number;
        server.update();
        server.reset_shadow_setups();
    }
};

TEST_F(server_fixture, aFirstApplyCountsAsMovedAndQueuesAShader) {
    render_light* h = make(light_omni_normal, {1, 2, 3});
    // Enabling, placing and setting the range are several edits but one queued update.
    EXPECT_EQ(server.pending_updates(), 1u);
    light_instance* l = applied(h);
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l->centre.x, 1.0f);
    EXPECT_EQ(l->radius, 4.0f);
    EXPECT_EQ(l->speed, 0.0f) << "no speed from a not-a-number start";
    EXPECT_FALSE(h->params.flags & light_flag_queued);
    ASSERT_EQ(world.asked.size(), 1u);
    EXPECT_EQ(world.asked[0].first, "accum_local/omni_normal=1");
    EXPECT_EQ(world.asked[0].second, "t_lmap=fx\\fx_gradient");
    EXPECT_FALSE(l->params.flags & light_flag_reselect);

    // A move of 2 m in a frame of 20 ms; no frame time gives no speed.
    h->begin_edit();
    h->params.position = {3, 2, 3};
    server.update();
    EXPECT_NEAR(l->speed, 100.0f, 1e-3);
    // With no frame time the distance cannot be divided, and the speed must come out as 0, not as
    // infinity.
    server.frame().seconds = 0.0f;
    h->begin_edit();
    h->params.position = {5, 2, 3};
    server.update();
    EXPECT_EQ(l->speed, 0.0f);
    EXPECT_EQ(world.asked.size(), 1u) << "the shader stays while type, texture and faces do";
}

TEST_F(server_fixture, editsFollowTheChangeRule) {
    render_light* h = make(light_omni_normal, {0, 0, 0});
    server.update();
    // A disabled light is not re-applied for edits; switching it on commits.
    h->set_enabled(false);
    server.update();
    h->begin_edit();
    // The range is stored in the handle while the light is off. Switching it on queues a commit
    // that carries this earlier write to the instance.
    h->params.range = 6.0f;
    EXPECT_EQ(server.pending_updates(), 0u);
    h->set_enabled(true);
    EXPECT_EQ(server.pending_updates(), 1u);
    h->begin_edit(); // already queued: no second commit
    EXPECT_EQ(server.pending_updates(), 1u);
    server.update();
    EXPECT_EQ(h->instance->params.range, 6.0f);
}

TEST(render_light_setters, rangeKeepsWithinTheTypesBounds) {
    // Above 600 or for a value that is not a number the range becomes 100, and below 0.01 it
    // becomes 0.01. A shadowed spot also needs 1.1 times its near size: 5 asked at near size 10
    // gives 11, and at 150 even the fallback of 100 is raised to 165. The plain spot ignores its
    // near size.
    const struct {
        uint32_t type;
        float near_size, asked, kept;
    } cases[] = {
        {light_omni_normal, 0.05f, 600.0f, 600.0f},    {light_omni_normal, 0.05f, 600.5f, 100.0f},
        {light_omni_normal, 0.05f, 0.005f, 0.01f},     {light_omni_normal, 0.05f, 0.0f, 0.01f},
        {light_omni_normal, 0.05f, -3.0f, 0.01f},      {light_omni_normal, 0.05f, NAN, 100.0f},
        {light_spot_shadowed, 10.0f, 5.0f, 11.0f},     {light_spot_shadowed, 10.0f, 700.0f, 100.0f},
        {light_spot_shadowed, 150.0f, 700.0f, 165.0f}, {light_spot_shadowed, 150.0f, NAN, 165.0f},
        {light_spot_normal, 150.0f, 5.0f, 5.0f},
    };
    for (const auto& c : cases) {
        render_light* h = render_light::create();
        h->params.flags = (h->params.flags & ~light_flag_type_mask) | c.type;
        // The near size has to be in place before set_range, which reads it for the lower bound.
        h->params.near_size = c.near_size;
        h->set_range(c.asked);
        EXPECT_NEAR(h->params.range, c.kept, 1e-4f) << c.type << " " << c.near_size << " " << c.asked;
        h->release();
        // There is no server here whose update would empty the list of put-off releases, so the
        // test does it.
        light_deferred_releases().destroy_all();
    }
}

TEST_F(server_fixture, settersMarkAnEnabledLightOnceAndADisabledOneNever) {
    render_light* h = make(light_spot_normal, {0, 0, 0});
    server.update();
    h->set_range(6.0f);
    // Both axes are stored at unit length, which is why the checks below expect 1 where 2 and 3
    // went in.
    h->set_direction({0, 0, 2}, {3, 0, 0});
    h->set_color({0.5f, 0.25f, 1.0f, 0.75f});
    h->set_falloff(0x9A);
    EXPECT_EQ(server.pending_updates(), 1u) << "four edits in a frame: one commit";
    server.update();
    EXPECT_EQ(h->instance->params.range, 6.0f);
    EXPECT_EQ(h->instance->params.colour.y, 0.25f);
    EXPECT_EQ(h->instance->params.colour.w, 0.75f);
    // The falloff sits in eight bits of the flags, next to the type, so the type is checked as
    // well after writing it.
    EXPECT_EQ((h->params.flags >> light_flag_shading_shift) & 0xFFu, 0x9Au);
    EXPECT_EQ(h->params.type(), uint32_t(light_spot_normal)) << "the falloff leaves the type alone";
    EXPECT_EQ(h->instance->params.direction.z, 1.0f);
    EXPECT_EQ(h->instance->params.second_axis.x, 1.0f);
    // A zero second axis keeps the last one.
    h->set_direction({0, -4, 0}, {0, 0, 0});
    EXPECT_EQ(h->params.direction.y, -1.0f);
    EXPECT_EQ(h->params.second_axis.x, 1.0f);
    server.update();
    h->set_enabled(false);
    server.update();
    // The four setters write to the handle of a light that is off. The new values can be read
    // there at once, but no update is queued and the light stays off.
    h->set_range(3.0f);
    h->set_direction({1, 0, 0}, {0, 1, 0});
    h->set_color({1.0f, 0.0f, 0.0f, 1.0f});
    h->set_falloff(3);
    EXPECT_EQ(server.pending_updates(), 0u) << "a dark light is only written";
    EXPECT_EQ(h->params.range, 3.0f);
    EXPECT_EQ(h->params.colour.x, 1.0f);
    EXPECT_EQ((h->params.flags >> light_flag_shading_shift) & 0xFFu, 3u);
    EXPECT_FALSE(h->params.enabled());
}
TEST_F(server_fixture, boundsFollowTheType) {
    struct row {
        uint32_t type;
        float angle;
        vec3f centre;
        float radius;
    };
    const float pi = 3.14159265f;
    // Range 4 along -y from the origin.
    const row rows[] = {
        {light_spot_normal, pi / 2, {0, -4, 0}, 4.0f}, // R tan(A/2) at the far end
        {light_quad_ambient, pi * 2 / 3, {0, -4, 0}, 4.0f * std::tan(pi / 3)},
        {light_spot_shadowed, pi / 3, {0, -8.0f / 3, 0}, 8.0f / 3}, // R / (2 cos^2(A/2))
        {light_directional_normal, 0, {0, -2, 0}, 0.5f * std::sqrt(1 + 1 + 16.0f)},
        {light_halfomni_normal, 0, {0, 0, 0}, 4.0f},
    };
    for (const row& r : rows) {
        render_light* h = make(r.type, {0, 0, 0});
        h->params.cone_angle = r.angle;
        light_instance* l = applied(h);
        EXPECT_NEAR(l->centre.y, r.centre.y, 1e-4) << r.type;
        EXPECT_NEAR(l->radius, r.radius, 1e-4) << r.type;
    }
    render_light* e = make(light_elliptic_ambient, {0, 0, 0});
    // The largest of the three scales counts: 3 times the range of 4 gives 12.
    e->params.elliptic_scales = {1, 3, 2};
    EXPECT_NEAR(applied(e)->radius, 12.0f, 1e-5);

    // A range change under 10 % of the new range keeps the bounds; a larger one does not.
    render_light* o = make(light_omni_normal, {0, 0, 0}, 10.0f);
    light_instance* l = applied(o);
    o->begin_edit();
    // From 10 to 10.9 the change is 0.9, under a tenth of 10.9, so the old radius stays. For 12.5
    // the difference to the old bounds is 2.5, well over 1.25.
    o->params.range = 10.9f;
    server.update();
    EXPECT_EQ(l->radius, 10.0f);
    o->begin_edit();
    o->params.range = 12.5f;
    server.update();
    EXPECT_EQ(l->radius, 12.5f);
}

TEST_F(server_fixture, aDisabledLightLeavesTheDatabase) {
    // The lights register with the global database, so the test puts its own in place. It has to
    // stay there until the lights are gone, since they would otherwise refer to a database whose
    // lifetime ends with the test.
    uSpatialDB db;
    uSpatialDB* saved = g_spatial_db;
    g_spatial_db = &db;
    render_light* h = make(light_omni_normal, {5, 0, 5});
    light_instance* l = applied(h);
    // Changes to the database are collected, and the node count is right after a flush.
    db.flush();
    EXPECT_TRUE(l->registered());
    EXPECT_EQ(db.node_count(), 1u);
    h->set_enabled(false);
    server.update();
    db.flush();
    EXPECT_FALSE(l->registered());
    for (render_light* x : handles)
        x->release();
    // The list is cleared so that TearDown does not release the handles again. The updates run
    // while the local database is still the global one.
    handles.clear();
    server.update();
    server.update();
    g_spatial_db = saved;
}

TEST_F(server_fixture, shaderNamesAndBindings) {
    struct row {
        uint32_t type;
        uint32_t flags;
        const char* texture;
        const char* name;
        const char* bindings;
    };
    // An empty texture binds the gradient and adds no define; a named one is bound and adds
    // enable_lmap. The occlusion flag adds mul_by_ao for the normal omni and leaves the names of
    // the ambient omni and the shadowed spot as they are. With both flags tric comes first.
    const row rows[] = {
        {light_spot_normal, 0, "", "accum_local/spot_normal=1", "t_lmap=fx\\fx_gradient"},
        {light_spot_normal, 0, "fx\\lamp", "accum_local/spot_normal=1/enable_lmap=1", "t_lmap=fx\\lamp"},
        {light_omni_normal, light_flag_mul_by_ao | light_flag_tricolour, "",
         "accum_local/omni_normal=1/tric=1/mul_by_ao=1", "t_lmap=fx\\fx_gradient"},
        {light_omni_ambient, light_flag_mul_by_ao, "", "accum_local/omni_ambient=1",
         "t_lmap=fx\\fx_gradient"},
        {light_spot_shadowed, light_flag_mul_by_ao, "", "accum_local/spot_shadowed=1",
         "t_lmap=fx\\fx_gradient"},
    };
    for (const row& r : rows) {
        world.asked.clear();
        render_light* h = make(r.type, {0, 0, 0});
        // The light is still queued from make, so this flag and the texture reach the first shader
        // request.
        h->params.flags |= r.flags;
        h->params.texture = str_shared(r.texture);
        applied(h);
        ASSERT_EQ(world.asked.size(), 1u) << r.name;
        EXPECT_EQ(world.asked[0].first, r.name);
        EXPECT_EQ(world.asked[0].second, r.bindings);
        EXPECT_STREQ(h->instance->shader->texture_string.c_str(), r.name);
    }
}

TEST_F(server_fixture, shadowedOmniFaces) {
    // All six faces shadowed: one shader, six shadowed faces.
    render_light* all = make(light_omni_shadowed, {0, 0, 3});
    light_instance* a = applied(all);
    // The extra shader for unshadowed faces is requested only when a face needs it.
    EXPECT_EQ(a->face_shader, nullptr);
    // Visiting the parent puts its faces on the lists, not the parent itself: one light makes six
    // entries.
    server.visit(*a);
    EXPECT_EQ(server.lights_shadowed().size(), 6u);
    EXPECT_EQ(server.lights_unshadowed().size(), 0u);
    for (light_instance* f : a->children) {
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->shader, a->shader);
        EXPECT_EQ(f->params.type(), uint32_t(light_omni_shadowed));
        // A face is part of its parent and not a light that is switched on by itself. Its cone is
        // a quarter turn, so six of them cover the whole sphere.
        EXPECT_FALSE(f->params.enabled());
        EXPECT_FLOAT_EQ(f->params.cone_angle, 1.5707964f);
    }
    // Face 0 looks along the second axis, face 4 along the direction.
    EXPECT_NEAR(a->children[0]->params.direction.x, 1.0f, 1e-6);
    EXPECT_NEAR(a->children[4]->params.direction.y, -1.0f, 1e-6);

    // Faces 1 and 3 unshadowed: the omni_normal variant draws them unshadowed.
    next_frame();
    world.asked.clear();
    render_light* some = make(light_omni_shadowed, {0, 0, -3});
    // Each face has one shadow bit. Clearing those of faces 1 and 3 leaves four shadowed faces and
    // moves two to the unshadowed list.
    some->params.flags &= ~((1u << (light_flag_face_shift + 1)) | (1u << (light_flag_face_shift + 3)));
    light_instance* s = applied(some);
    // The parent's own shader is asked for first and the variant for the unshadowed faces second.
    ASSERT_EQ(world.asked.size(), 2u);
    EXPECT_EQ(world.asked[1].first, "accum_local/omni_normal=1");
    server.visit(*s);
    EXPECT_EQ(server.lights_shadowed().size(), 4u);
    ASSERT_EQ(server.lights_unshadowed().size(), 2u);
    EXPECT_EQ(server.lights_unshadowed()[0], s->children[1]);
    EXPECT_EQ(s->children[1]->shader, s->face_shader);
}

TEST_F(server_fixture, visitFiltersAndSubmits) {
    struct row {
        const char* what;
        uint32_t type;
        vec3f at;
        float range;
        vec4f colour;
        size_t unshadowed, shadowed;
    };
    const float nan = std::nanf(""), inf = INFINITY;
    // The ranges and positions that are not finite must be turned away by visit. Each row ends in
    // at most one list entry, and a rejected light appears on neither list.
    const row rows[] = {
        {"drawn", light_omni_normal, {2, 0, 0}, 4, {1, 1, 1, 1}, 1, 0},
        {"shadowed", light_spot_shadowed, {2, 0, 0}, 4, {1, 1, 1, 1}, 0, 1},
        {"type 0 ignored", light_sun, {2, 0, 0}, 4, {1, 1, 1, 1}, 0, 0},
        {"too small a range", light_omni_normal, {2, 0, 0}, 0.005f, {1, 1, 1, 1}, 0, 0},
        {"black", light_omni_normal, {2, 0, 0}, 4, {0, 0, 0, 0.0005f}, 0, 0},
        {"too far to matter", light_omni_normal, {900, 0, 0}, 1, {1, 1, 1, 1}, 0, 0},
        {"not-a-number range", light_omni_normal, {2, 0, 0}, nan, {1, 1, 1, 1}, 0, 0},
        {"infinite range", light_omni_normal, {2, 0, 0}, inf, {1, 1, 1, 1}, 0, 0},
        {"not-a-number position", light_omni_normal, {nan, 0, 0}, 4, {1, 1, 1, 1}, 0, 0},
        {"infinite position", light_omni_normal, {2, inf, 0}, 4, {1, 1, 1, 1}, 0, 0},
    };
    for (const row& r : rows) {
        next_frame();
        render_light* h = make(r.type, r.at);
        // The range is written past the setter, which would replace a value that is not a number
        // by 100 and lift 0.005 to 0.01 before the server could see it.
        h->params.range = r.range;
        h->params.colour = r.colour;
        light_instance* l = applied(h);
        ASSERT_NE(l, nullptr) << r.what;
        server.visit(*l);
        // The second visit in the same frame must add nothing, so a drawn row still counts 1.
        server.visit(*l); // once a frame
        EXPECT_EQ(server.lights_unshadowed().size(), r.unshadowed) << r.what;
        EXPECT_EQ(server.lights_shadowed().size(), r.shadowed) << r.what;
    }
}

TEST_F(server_fixture, theNinetyFirstShadowedLightIsNotDrawn) {
    std::vector<light_instance*> lights;
    // 95 lights on a grid near the camera, so distance turns none of them away and the limit of 90
    // is what decides.
    for (int i = 0; i < 95; ++i)
        lights.push_back(applied(make(light_spot_shadowed, {float(i % 10), 0, float(i / 10)})));
    for (light_instance* l : lights)
        server.visit(*l);
    EXPECT_EQ(server.lights_shadowed().size(), 90u);
    EXPECT_EQ(server.lights_unshadowed().size(), 0u) << "not drawn unshadowed instead";
    // The counter stops at the limit as well; the five lights over it are not counted.
    EXPECT_EQ(server.shadow_setups(), 90u);
}

// A renderer's reference can outlive the light's handle while the light still stands in this
// frame's lists: handed back, it goes only once the next update has emptied them.
TEST_F(server_fixture, aReferenceHandedBackOutlivesTheListsThatNameItsLight) {
    render_light* h = make(light_spot_shadowed, {0, 0, 2});
    light_instance* l = applied(h);
    ASSERT_NE(l, nullptr);
    // The test takes a reference of its own, as a renderer would. It keeps the instance alive once
    // the handle's reference has gone.
    ASSERT_TRUE(l->add_ref());
    // Taken out of the list so that TearDown does not release the handle a second time.
    handles.pop_back();
    h->release();
    server.update();
    next_frame();
    server.visit(*l);
    ASSERT_EQ(server.lights_shadowed().size(), 1u);
    // Hands the test's reference to the server. From here on the server alone keeps the light
    // alive, and the list still points at it until the next update.
    server.release_later(l);
    EXPECT_EQ(server.lights_shadowed()[0]->params.type(), uint32_t(light_spot_shadowed))
        << "the light is still readable through the list";
    server.update();
    EXPECT_EQ(server.lights_shadowed().size(), 0u);
}

TEST_F(server_fixture, hiddenShadowedLightsAreTestedAgainNextFrameVisibleOnesLater) {
    light_instance* l = applied(make(light_spot_shadowed, {0, 0, 2}));
    world.hidden = true;
    server.visit(*l);
    EXPECT_EQ(server.lights_shadowed().size(), 0u);
    // A hidden light is due again in the very next frame, so it appears without delay when it
    // comes into view.
    EXPECT_EQ(l->next_occlusion_frame, server.frame().number + 1);
    world.hidden = false;
    next_frame();
    server.visit(*l);
    EXPECT_EQ(server.lights_shadowed().size(), 1u);
    // A visible one is left alone for 3 to 14 frames. The test checks the bounds and not a value,
    // because the wait varies.
    const uint32_t wait = l->next_occlusion_frame - server.frame().number;
    EXPECT_GE(wait, 3u);
    EXPECT_LE(wait, 14u);
    // In the frame after, the light is listed again on the strength of the earlier result, and the
    // count of depth tests stays the same.
    const uint32_t tests = world.volume_tests.load();
    next_frame();
    server.visit(*l);
    EXPECT_EQ(world.volume_tests.load(), tests) << "not tested again before its frame";
    EXPECT_EQ(server.lights_shadowed().size(), 1u);
}

TEST_F(server_fixture, importanceFollowsThePortalPath) {
    server.frame().camera = {0, 0, 0};
    world.sectors = true;
    // The fade distance comes from the thresholds set in SetUp, so the expected value is computed
    // from it instead of being written as a number.
    const float fade = server.lod().fade_unshadowed;
    struct row {
        const char* what;
        float distance, range, detour;
        float expected;
    };
    // m = 1 - detour / range; e = path - range; fade distance scaled by d / p.
    const row rows[] = {
        {"inside its range", 2, 4, 0, 1.0f},
        {"at its range, straight", 4, 4, 0, 1.0f},
        {"a detour of a quarter of the range", 4, 4, 1, -1.0f},
        {"a short detour from inside", 1, 4, 2, 1.0f},
        {"a detour of the range", 3, 4, 4, 0.0f},
        {"a detour longer than the range", 3, 4, 9, 0.0f},
        {"camera at the light", 0.0005f, 4, 50, 1.0f},
    };
    for (const row& r : rows) {
        world.detour = r.detour;
        render_light* h = make(light_omni_normal, {r.distance, 0, 0}, r.range);
        light_instance* l = applied(h);
        float want = r.expected;
        if (want < 0) {
            // Inside the fade: sqrt((1 - e / far') m) with far' = far d / p.
            const float p = r.distance + r.detour, m = 1.0f - r.detour / r.range;
            const float inv = (1.0f / fade) * p / r.distance, e = p - r.range;
            want = e < 0 ? 1.0f : std::sqrt(std::clamp(1.0f - inv * e, 0.0f, 1.0f) * m);
        }
        EXPECT_NEAR(server.compute_importance(*l), want, 1e-5) << r.what;
    }
    // A path that ends exactly at the range (e = 0): sqrt(m). d = 4, range 6, detour 2.
    world.detour = 2.0f;
    light_instance* l = applied(make(light_omni_normal, {4, 0, 0}, 6));
    // The path is 4 + 2 = 6, equal to the range. The distance takes nothing off then, and the root
    // of 2/3 is left, about 0.816.
    EXPECT_NEAR(server.compute_importance(*l), std::sqrt(1.0f - 2.0f / 6.0f), 1e-5);
}

TEST_F(server_fixture, farLightsAreLookedAtAgainAfterHalfToAllOfTheirDistance) {
    server.frame().camera = {0, 0, 0};
    light_instance* l = applied(make(light_omni_normal, {24, 0, 0}, 4)); // 20 m outside its range
    // The wait has a random part, so one sample would prove little. The light is 24 - 4 = 20 m
    // outside its range, and the waits lie between 11 and 20 frames.
    for (int i = 0; i < 20; ++i) {
        server.compute_importance(*l);
        const uint32_t wait = l->next_importance_update.load() - server.frame().number;
        EXPECT_GE(wait, 11u);
        EXPECT_LE(wait, 20u);
    }
}

TEST_F(server_fixture, aLightMovingInViewGetsItsImportanceFromATask) {
    // Tasks run when the test calls run_all, which lets it look at the state between queueing and
    // computing.
    taskpool pool;
    server.set_tasks(&pool);
    // A view around the origin that holds the light's sphere.
    frustum::from_matrix(server.frame().view, matrix::identity(), 0x1F);
    frustum::select_test(server.frame().view);
    server.frame().camera = {0, 0, 0};
    render_light* h = make(light_omni_normal, {0.5f, 0, 0}, 0.2f);
    light_instance* l = applied(h);
    // Runs whatever the first apply has queued, so that it cannot overwrite the marker value
    // stored next.
    pool.run_all();
    l->importance.store(7.0f); // a value no computation gives
    // Makes the importance due at once. Otherwise a wait set by the computation before could hold
    // the task back.
    l->next_importance_update.store(0);
    h->begin_edit();
    h->params.position = {0.6f, 0, 0};
    server.update();
    EXPECT_EQ(l->importance.load(), 7.0f) << "queued, not computed in the update";
    pool.run_all();
    EXPECT_FLOAT_EQ(l->importance.load(), server.compute_importance(*l));
    // Outside the view a move queues nothing.
    l->importance.store(7.0f);
    l->next_importance_update.store(0);
    h->begin_edit();
    // Due in the same way as before, but outside the view: the marker value must survive the run.
    h->params.position = {50, 0, 0};
    server.update();
    pool.run_all();
    EXPECT_EQ(l->importance.load(), 7.0f);
    // The pool ends with this test, while the server goes on to the updates in TearDown, so the
    // server has to let go of it first.
    server.set_tasks(nullptr);
}

TEST_F(server_fixture, viewModesAndTheSun) {
    struct row {
        uint32_t mode;
        bool lights;
    };
    const row rows[] = {{0, true},   {2, false}, {3, false},  {5, true},   {8, true}, {9, false},
                        {14, false}, {15, true}, {16, false}, {18, false}, {19, true}};
    for (const row& r : rows)
        EXPECT_EQ(light_server::view_mode_has_lights(r.mode), r.lights) << r.mode;
    EXPECT_FALSE(server.sun_visible()) << "no environment, no sun";

    server.frame().camera = {10, 0, 0};
    sun_source sun;
    sun.active = true;
    sun.direction = {0, -0.6f, 0.8f};
    sun.colour = {0.5f, 0.4f, 0.3f};
    // The sun is placed 500 units from the camera against its direction: -500 * (0, -0.6, 0.8)
    // gives 300 up and -400 along z. The second argument scales the colour, so 0.5 becomes 1.
    server.update_sun(sun, 2.0f);
    light_instance* s = server.sun();
    EXPECT_EQ(s->params.type(), uint32_t(light_sun));
    EXPECT_NEAR(s->params.position.y, 300.0f, 1e-3);
    EXPECT_NEAR(s->params.position.z, -400.0f, 1e-3);
    EXPECT_EQ(s->params.range, 600.0f);
    EXPECT_FLOAT_EQ(s->params.colour.x, 1.0f);
    server.frame().game_light_scale = 0.0f; // the sun is no game light
    EXPECT_TRUE(server.sun_visible());
    server.frame().view_mode = 9;
    EXPECT_FALSE(server.sun_visible());
    server.frame().view_mode = 5;
    EXPECT_TRUE(server.sun_visible());
    server.frame().sun_enabled = false; // "r_sun off"
    EXPECT_FALSE(server.sun_visible());
    server.frame().sun_enabled = true;
    // Below the horizon the sun has no colour.
    sun.direction = {0, 0.2f, 0.98f};
    server.update_sun(sun, 1.0f);
    EXPECT_EQ(s->params.colour.x, 0.0f);
    EXPECT_FALSE(server.sun_visible());
    // Just above the threshold: 0.3 r + 0.48 g + 0.22 b > 1e-5.
    sun.direction = {0, -1, 0};
    // Blue alone gives 0.22 * 5e-5 = 1.1e-5, just over the threshold. The 4e-5 further down gives
    // 0.88e-5 and falls short.
    sun.colour = {0, 0, 5e-5f};
    server.update_sun(sun, 1.0f);
    EXPECT_TRUE(server.sun_visible());
    sun.colour = {0, 0, 4e-5f};
    server.update_sun(sun, 1.0f);
    EXPECT_FALSE(server.sun_visible());
}

TEST(light_lod_thresholds, table) {
    struct row {
        uint32_t width, height, quality;
        float fov, far_plane, env;
        float scale;
    };
    // E = (sqrt(t) + 0.001) x (r_lod + 1e-7) x (fov0 / fov)^2 x N x Q.
    const row rows[] = {
        {1024, 768, 0, 67.5f, 100, 0, (std::sqrt(1.0f / 3) + 0.001f) * 786432 * 0.75f},
        {1024, 768, 3, 67.5f, 100, 100, (1.0f + 0.001f) * 786432 * 1.25f},
        {640, 480, 3, 33.75f, 100, 100, (1.0f + 0.001f) * 307200 * 4 * 1.25f},
    };
    for (const row& r : rows) {
        lod_inputs in;
        in.width = r.width, in.height = r.height, in.quality = r.quality;
        in.frame_fov = r.fov, in.far_plane = r.far_plane, in.env_a = in.env_b = r.env;
        const lod_values v = render_lod_thresholds(in);
        EXPECT_NEAR(v.scale / r.scale, 1.0f, 1e-4) << r.width;
        // The other values follow from the scale. The relative one is the root of its ratio to
        // 1024 * 768 = 786432 pixels, and it stretches the fade and shader distances.
        EXPECT_NEAR(v.relative, std::sqrt(v.scale / 786432.0f), 1e-5);
        EXPECT_NEAR(v.discard, r_lod_discard * r_lod_discard / v.scale, 1e-9);
        EXPECT_NEAR(v.fade_shadowed, r_lod_light_srange * v.relative, 1e-3);
        EXPECT_NEAR(v.fade_unshadowed * v.fade_unshadowed_inv, 1.0f, 1e-5);
        EXPECT_NEAR(v.shader_distance, r_lod_shader_range * v.relative, 1e-3);
    }
}

TEST(light_volume_meshes, countsAndOutwardWinding) {
    struct row {
        light_volume_shape shape;
        uint32_t vertices, triangles;
        vec3f inside;
    };
    // Vertices and triangles fit a closed surface: with three edges to two triangles, the sphere
    // has 92 - 270 + 180 = 2. The last column is a point inside the shape. It must not lie in the
    // plane of a face, as the product below would then be 0 and fail.
    const row rows[] = {{light_volume_sphere, 92, 180, {0, 0, 0}},
                        {light_volume_face_pyramid, 82, 160, {0, 0, 0.2f}},
                        {light_volume_hemisphere, 62, 120, {0, 0, 0.3f}},
                        {light_volume_cone, 18, 32, {0, 0, 0.5f}},
                        {light_volume_box, 8, 12, {0, 0, 0}}};
    for (const row& r : rows) {
        light_volume_mesh m;
        build_light_volume(r.shape, m);
        EXPECT_EQ(m.vertices.size(), r.vertices) << r.shape;
        ASSERT_EQ(m.indices.size(), r.triangles * 3) << r.shape;
        // Closed: every directed edge has its opposite once.
        std::map<std::pair<int, int>, int> edges;
        for (uint32_t t = 0; t < m.indices.size(); t += 3) {
            const vec3f a = m.vertices[m.indices[t]], b = m.vertices[m.indices[t + 1]],
                        c = m.vertices[m.indices[t + 2]];
            // The normal follows from the order of the indices. Its product with the way from the
            // inner point to the triangle's middle is positive when the triangle faces outwards.
            const vec3f n = cross(b - a, c - a);
            const vec3f mid = (a + b + c) * (1.0f / 3.0f) - r.inside;
            EXPECT_GT(n.x * mid.x + n.y * mid.y + n.z * mid.z, 0.0f) << r.shape << " triangle " << t / 3;
            // Counts the edges with their direction. Neighbours wound alike run along their common
            // edge in opposite directions, so a flipped triangle shows up as a count of 2 and a
            // hole as a missing opposite.
            for (int k = 0; k < 3; ++k)
                ++edges[{m.indices[t + k], m.indices[t + (k + 1) % 3]}];
        }
        for (const auto& [e, n] : edges) {
            EXPECT_EQ(n, 1) << r.shape;
            EXPECT_EQ(edges.count({e.second, e.first}), 1u) << r.shape;
        }
    }
    // The sphere has a vertex at +Y and radius 1.
    light_volume_mesh s;
    build_light_volume(light_volume_sphere, s);
    bool top = false;
    for (const vec3f& v : s.vertices) {
        EXPECT_NEAR(v.x * v.x + v.y * v.y + v.z * v.z, 1.0f, 1e-5);
        top = top || (std::fabs(v.y - 1.0f) < 1e-6f);
    }
    EXPECT_TRUE(top);
    EXPECT_EQ(light_volume_of_type(light_omni_shadowed), light_volume_face_pyramid);
    EXPECT_EQ(light_volume_of_type(light_elliptic_normal), light_volume_sphere);
}

TEST_F(server_fixture, aReleasedHandlesInstanceGoesAtTheUpdateAfterIt) {
    render_light* h = make(light_omni_normal, {0, 0, 0});
    light_instance* l = applied(h);
    l->add_ref(); // the test's, as a frame that recorded it would hold one
    // Cleared before the release, since TearDown would release the same handle again.
    handles.clear();
    h->release();
    // Releasing the handle queues it, and the next update does the work. The test's own reference
    // makes it possible to read the count afterwards, and 1 means that no other holder is left.
    EXPECT_EQ(light_deferred_releases().size(), 1u);
    server.update();
    EXPECT_EQ(light_deferred_releases().size(), 0u);
    EXPECT_EQ(l->refs.load(), 1) << "the handle's and the pending list's references went";
    l->release();
}

// A light held past its handle (a frame's shadow map keeps it) is no longer found by a traversal.
TEST_F(server_fixture, aLightHeldPastItsHandleLeavesTheDatabase) {
    uSpatialDB db;
    uSpatialDB* saved = g_spatial_db;
    g_spatial_db = &db;
    render_light* h = make(light_spot_shadowed, {5, 0, 5});
    light_instance* l = applied(h);
    db.flush();
    ASSERT_TRUE(l->registered());
    // This reference stands for a frame that still uses the light. It keeps the memory, but it
    // must not keep the light in the database.
    l->add_ref();
    handles.clear();
    h->release();
    server.update();
    db.flush();
    EXPECT_FALSE(l->registered());
    EXPECT_EQ(db.node_count(), 0u);
    // The last reference goes and one more update runs before the old database is put back, so
    // whatever the light does at its end meets the database it was registered in.
    l->release();
    server.update();
    g_spatial_db = saved;
}

// The renderer's own references handed back go without touching the light: one whose handle
// still lives stays in the database, where the next frame's traversal finds it.
TEST_F(server_fixture, aHandedBackReferenceLeavesALiveLightInTheDatabase) {
    uSpatialDB db;
    uSpatialDB* saved = g_spatial_db;
    g_spatial_db = &db;
    render_light* h = make(light_spot_shadowed, {5, 0, 5});
    light_instance* l = applied(h);
    db.flush();
    ASSERT_TRUE(l->registered());
    ASSERT_TRUE(l->add_ref());
    // This gives back one reference only. The handle still owns the light, so the update must not
    // unregister it, unlike the release of the handle further down.
    server.release_later(l);
    server.update();
    db.flush();
    EXPECT_TRUE(l->registered());
    // Now the handle itself goes, and one update with a flush empties the database.
    handles.clear();
    h->release();
    server.update();
    db.flush();
    EXPECT_EQ(db.node_count(), 0u);
    g_spatial_db = saved;
}

// ---- concurrent visits -----------------------------------------------------------------------------

struct light_server_mt : server_fixture {};

TEST_F(light_server_mt, aLightYieldedTwiceIsVisitedOnceAndSetUpsStopAtNinety) {
    // Every light yielded on two workers is visited once; four workers set up at most 90 shadows.
    std::vector<light_instance*> lights;
    // Odd numbers are shadowed spots and even ones plain omnis, 100 of each. They are applied on
    // this thread before the workers start.
    for (int i = 0; i < 200; ++i)
        lights.push_back(applied(
            make(i % 2 ? light_spot_shadowed : light_omni_normal, {float(i % 20), 0, float(i / 20)})));
    for (int round = 0; round < 3; ++round) {
        // Runs while no worker exists. It moves the frame number on and resets the set-up count,
        // which makes the same lights visitable again in each round.
        next_frame();
        std::atomic<int> go{0};
        std::vector<std::thread> workers;
        for (int w = 0; w < 4; ++w)
            workers.emplace_back([&, w] {
                // Each worker reports in and spins until all four have started, so that their
                // visits overlap as much as possible.
                go.fetch_add(1);
                while (go.load() < 4) {
                }
                // Workers 0 and 1 walk the whole list, 2 and 3 its halves: every light twice.
                const size_t from = w == 3 ? lights.size() / 2 : 0;
                const size_t to = w == 2 ? lights.size() / 2 : lights.size();
                for (size_t i = from; i < to; ++i)
                    server.visit(*lights[i]);
            });
        for (std::thread& t : workers)
            t.join();
        // The 100 omnis appear once in spite of the repeated visits. Of the 100 spots 90 get a
        // set-up, and which ones these are depends on the threads, so just the counts are
        // compared.
        EXPECT_EQ(server.lights_unshadowed().size(), 100u) << round;
        EXPECT_EQ(server.lights_shadowed().size(), 90u) << round;
        EXPECT_EQ(server.shadow_setups(), 90u) << round;
    }
}

// ---- the frame pool ---------------------------------------------------------------------------------

struct counted_resource : render_resource {
    // Writes its id to the log when it is destroyed and then deletes itself, so it has to be made
    // with new and the log must outlive it.
    explicit counted_resource(std::vector<int>* log, int id) : log(log), id(id) {}
    void destroy() override {
        log->push_back(id);
        delete this;
    }
    std::vector<int>* log;
    int id;
};

TEST(render_frame_pool_mt, releasedResourcesGoOnceInOrderAtTheNextFlush) {
    render_frame_pool pool;
    std::vector<int> gone;
    EXPECT_EQ(pool.run_deferred_destroys(), 0u) << "an empty flush changes nothing";
    EXPECT_EQ(pool.deferred_count(), 0u);
    render_resource_set_destroyer(nullptr);
    // Static because the member function of a local struct cannot use an ordinary local variable
    // of the function around it.
    static render_frame_pool* current = nullptr;
    current = &pool;
    struct to_pool_t final : render_resource_destroyer {
        void destroy_resource(render_resource* r) override { current->defer_destroy(r); }
    } to_pool;
    // From here on a resource whose count reaches zero goes to the pool instead of being destroyed
    // on the spot.
    render_resource_set_destroyer(&to_pool);
    auto* a = new counted_resource(&gone, 1);
    auto* b = new counted_resource(&gone, 2);
    // a gets two references for the two threads, b one.
    a->add_ref();
    a->add_ref();
    b->add_ref();
    // Two holders let a go before the frame begins: only the one that reached zero queues it.
    std::thread t1([&] { a->release(); });
    std::thread t2([&] { a->release(); });
    t1.join();
    t2.join();
    // Released after both threads have ended, so a is in the queue before b and the expected order
    // is 1, 2.
    b->release();
    EXPECT_EQ(pool.deferred_count(), 2u);
    EXPECT_TRUE(gone.empty()) << "kept until the frame begin";
    // The flush returns how many it destroyed and leaves the queue empty, so the next one returns
    // 0 and no resource is destroyed twice.
    EXPECT_EQ(pool.run_deferred_destroys(), 2u);
    EXPECT_EQ(gone, (std::vector<int>{1, 2}));
    EXPECT_EQ(pool.run_deferred_destroys(), 0u);
    // The destroyer and the pool are locals of this test and must not stay registered after it.
    render_resource_set_destroyer(nullptr);
}

} // namespace light_server_test_cases

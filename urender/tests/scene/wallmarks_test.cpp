// Wall marks: the pool limit, the overlap test of the distance neighbours, the random turn, the
// grid of projected marks, fading by the pool's fill, the per-frame draw limit and the vertices.
#include "urender/device/rbackend.h"
#include "urender/device/render_cmd_list.h"
#include "urender/models/visual.h"
#include "urender/scene/render_lists.h"
#include "urender/scene/scene_traversal.h"
#include "urender/scene/wallmarks.h"
#include "urender/settings/render_options.h"
#include "urender/shaders/shader_instance.h"
#include "urender/tests/bone_mark_object.h"
#include "urender/tests/fake_backend.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

using namespace render_fake;

namespace wallmarks_test_cases {

// Console values the cases change, put back afterwards.
struct settings_scope {
    int32_t limit = r_wmark_limit, rlimit = r_wmark_rlimit;
    ~settings_scope() {
        r_wmark_limit = limit;
        r_wmark_rlimit = rlimit;
    }
};

const vec4f facing_camera{0, 0, -1, 0};
const vec4f no_param{0, 0, 0, 0};

bool add_at(wallmark_manager& w, vec3f p, float size = 1.0f, vec4f n = facing_camera, float rotation = 0.0f) {
    return w.add(0, {p.x, p.y, p.z, 1}, n, size, false, nullptr, 0, rotation, no_param);
}

// Marks on the plane z = 10, three units apart, facing the camera at the origin.
void fill_grid(wallmark_manager& w, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i)
        ASSERT_TRUE(add_at(w, {float(i % 32) * 3.0f, float(i / 32) * 3.0f, 10.0f})) << i;
}

TEST(wallmarks, aFullPoolHoldsOneMarkMoreThanTheLimit) {
    settings_scope s;
    r_wmark_limit = 32;
    wallmark_manager w;
    fill_grid(w, 33);
    EXPECT_FALSE(add_at(w, {0, 90, 10}));
    EXPECT_EQ(w.static_count(), 33u);
    w.clear_static();
    EXPECT_EQ(w.static_count(), 0u);
    EXPECT_TRUE(add_at(w, {0, 90, 10}));
}

TEST(wallmarks, overlapIsTestedOnlyAgainstTheTenDistanceNeighbours) {
    // A at distance 10, then six marks at 10.1 to 10.6 in other directions.
    const vec3f dirs[6] = {{0, 1, 0},  {0, -1, 0}, {0, 0, 1},
                           {0, 0, -1}, {-1, 0, 0}, {0, 0.70710678f, 0.70710678f}};
    auto scene = [&](wallmark_manager& w, bool far_mark) {
        w.set_camera({0, 0, 0});
        ASSERT_TRUE(add_at(w, {10, 0, 0}, 2.0f, {-1, 0, 0, 0}));
        for (int i = 0; i < 6; ++i)
            ASSERT_TRUE(add_at(w, dirs[i] * (10.1f + 0.1f * float(i)), 2.0f, {0, 1, 0, 0})) << i;
        if (far_mark) {
            ASSERT_TRUE(add_at(w, {0, -30, 0}, 2.0f, {0, 1, 0, 0}));
        }
    };
    struct row {
        vec3f at;
        bool far_mark;
        bool accepted;
        const char* what;
    };
    const row rows[] = {
        {{10, 0, 0.2f}, true, false, "right behind A in distance"},
        {{10.7f, 0, 0}, true, true, "seven places behind A"},
        {{10.7f, 0, 0}, false, true, "farther than every mark"},
        {{0, 10.12f, 0.05f}, false, false, "the farthest neighbour checked is inside the window"},
    };
    for (const row& r : rows) {
        wallmark_manager w;
        scene(w, r.far_mark);
        EXPECT_EQ(add_at(w, r.at, 2.0f, {-1, 0, 0, 0}), r.accepted) << r.what;
    }
}

TEST(wallmarks, staticMarksTurnWithinThreeTimesTheRotation) {
    wallmark_manager w;
    const float rotation = 3.14159265f / 12.0f;
    float widest = 0.0f;
    for (int i = 0; i < 60; ++i)
        ASSERT_TRUE(add_at(w, {float(i) * 3.0f, 0, 0}, 1.0f, {0, 1, 0, 0}, rotation));
    for (uint32_t i = 0; i < w.static_count(); ++i) {
        const static_wallmark& m = w.static_mark(i);
        // The floor's axes: t = normalise(z x n), s = normalise(t x n).
        const vec3f t{-1, 0, 0}, s{0, 0, -1};
        const float a = std::atan2(dot(xyz(m.axis), t), dot(xyz(m.axis), s));
        EXPECT_LE(std::fabs(a), 3.14159265f / 4.0f + 1e-5f);
        EXPECT_NEAR(dot(xyz(m.axis), xyz(m.normal)), 0.0f, 1e-5f) << "the axis lies in the surface";
        widest = std::max(widest, std::fabs(a));
    }
    EXPECT_GT(widest, 3.14159265f / 6.0f) << "the angles spread over the range";
}

TEST(wallmarks, projectedMarksSnapInTheirPlaneAndTurnByQuarters) {
    wallmark_manager w;
    ASSERT_TRUE(w.add(0, {1.3f, 2.7f, 5.0f, 1}, {0, 0, 1, 0}, 1.0f, true, nullptr, 0, 0.0f, no_param));
    ASSERT_EQ(w.static_count(), 1u);
    const static_wallmark& m = w.static_mark(0);
    EXPECT_FLOAT_EQ(m.centre.x, 1.5f);
    EXPECT_FLOAT_EQ(m.centre.y, 2.5f);
    EXPECT_FLOAT_EQ(m.centre.z, 5.0f + 2.0f * r_wmark_geom_shift) << "not snapped along the normal";
    EXPECT_FLOAT_EQ(m.radius, 0.5f);
    EXPECT_NEAR(m.axis.z, 0.0f, 1e-6f);
    EXPECT_NEAR(std::fabs(m.axis.x) + std::fabs(m.axis.y), 1.0f, 1e-6f) << "a quarter turn of (0, 1)";
    // Aligned marks skip the overlap test.
    EXPECT_TRUE(w.add(0, {1.3f, 2.7f, 5.0f, 1}, {0, 0, 1, 0}, 1.0f, true, nullptr, 0, 0.0f, no_param));
}

struct target final : wallmark_target {
    uint32_t answer = 0;
    matrix m = matrix::identity();
    uint32_t wallmark_query(uint16_t, const vec4f&, const vec4f&) override { return answer; }
    matrix render_transform() override { return m; }
};

TEST(wallmarks, anAlignedTargetProjectsInItsOwnFrame) {
    wallmark_manager w;
    target t;
    t.answer = 1;
    t.m.m[3][0] = 0.25f; // moved a quarter along x: the grid moves with it
    ASSERT_TRUE(w.add(0, {1.3f, 2.7f, 5.0f, 1}, {0, 0, 1, 0}, 1.0f, true, &t, 0, 0.0f, no_param));
    EXPECT_FLOAT_EQ(w.static_mark(0).centre.x, 1.75f);
    t.answer = 0;
    EXPECT_FALSE(w.add(0, {1.3f, 2.7f, 5.0f, 1}, {0, 0, 1, 0}, 1.0f, true, &t, 0, 0.0f, no_param))
        << "a target that wants no aligned marks takes bone marks, which need a model";
}

struct draw_fixture : ::testing::Test {
    fake_backend device;
    device_scope scope{&device};
    rbackend backend;
    render_cmd_list list{backend};
    settings_scope settings;
    void SetUp() override { list.store_viewport(0, 0, 640, 360); }
    uint32_t drawn_primitives() const {
        const uint32_t* b = list.buffer();
        uint32_t prims = 0;
        for (uint32_t i = 0; i < list.position(); ++i)
            if (b[i] == rcmd_word(rcmd_draw_indexed)) prims += rcmd_draw_count(b[i + 1]);
        return prims;
    }
};

TEST_F(draw_fixture, lifeRunsDownFasterAsThePoolFills) {
    struct row {
        uint32_t marks;
        float factor;
    };
    for (const row& r : {row{1, 1.0f + 2.0f / 512.0f}, row{512, 3.0f}}) {
        wallmark_manager w;
        fill_grid(w, r.marks);
        wallmark_view v;
        v.frame_seconds = 1.0f;
        w.draw(list, v, nullptr);
        list.submit();
        for (uint32_t i = 0; i < w.static_count(); ++i)
            ASSERT_FLOAT_EQ(w.static_mark(i).life, r_wmark_lifetime - r_wmark_fade_visible * r.factor)
                << r.marks;
    }
}

TEST_F(draw_fixture, atMostTheDrawLimitIsDrawnWhileAllAge) {
    r_wmark_rlimit = 10;
    wallmark_manager w;
    fill_grid(w, 20);
    wallmark_view v;
    v.frame_seconds = 0.5f;
    EXPECT_EQ(w.draw(list, v, nullptr), 10u);
    EXPECT_EQ(drawn_primitives(), 20u);
    for (uint32_t i = 0; i < w.static_count(); ++i)
        EXPECT_LT(w.static_mark(i).life, r_wmark_lifetime);
    // Marks whose life runs out go.
    list.submit();
    v.frame_seconds = 1000.0f;
    EXPECT_EQ(w.draw(list, v, nullptr), 0u);
    EXPECT_EQ(w.static_count(), 0u);
}

TEST_F(draw_fixture, aMarkFacingAwayIsNotDrawn) {
    wallmark_manager w;
    ASSERT_TRUE(add_at(w, {0, 0, 10}, 1.0f, {0, 0, 1, 0}));
    wallmark_view v;
    v.discard_size = 1e-6f;
    EXPECT_EQ(w.draw(list, v, nullptr), 0u);
}

// The camera's decals draw with the marks: the projection's depth offset lowered while they and the
// marks draw, put back after, the list emptied; with neither decals nor marks nothing is recorded.
TEST_F(draw_fixture, decalsDrawWithTheMarksDepthOffsetBeforeTheMarks) {
    list_drawer drawer{list};
    drawer.render_mode = 2;
    ref_ptr<shader_instance> sh{new shader_instance};
    sh->techniques.push_back(shader_technique{});
    ref_ptr<visual> part = create_visual(visual_static_part);
    auto* p = static_cast<static_part*>(part.get());
    p->vertex_format = 3;
    p->vertices = 4;
    p->triangles = 2;
    part->shader = sh;
    matrix projection = matrix::identity();
    projection.m[3][2] = -0.5f;
    const struct {
        uint32_t decals, marks;
        const char* what;
    } cases[] = {
        {1, 0, "decals alone"}, {2, 1, "decals and a mark"}, {0, 1, "a mark alone"}, {0, 0, "nothing"}};
    for (const auto& k : cases) {
        list.submit();
        list.set_projection_matrix(projection);
        const uint32_t start = list.position();
        wallmark_manager w;
        for (uint32_t i = 0; i < k.marks; ++i)
            ASSERT_TRUE(add_at(w, {0, 0, 10}));
        u_vector<render_item> decals;
        for (uint32_t i = 0; i < k.decals; ++i) {
            render_item it;
            it.v = part.get();
            it.type = visual_static_part;
            it.metric = 1.0f;
            decals.push_back(it);
        }
        wallmark_view v;
        v.drawer = &drawer;
        v.decals = &decals;
        w.draw(list, v, nullptr);
        EXPECT_TRUE(decals.empty()) << k.what;
        // What the marks' draw recorded: projections (their depth offsets) and draws, in order.
        std::vector<float> offsets;
        uint32_t draws_before_marks = 0, draws = 0;
        bool marks_begun = false;
        const uint32_t* b = list.buffer();
        for (uint32_t i = start; i < list.position();) {
            if (b[i] == rcmd_pad_word) {
                ++i;
                continue;
            }
            const uint32_t op = b[i] - rcmd_base;
            ASSERT_LT(op, uint32_t(rcmd_opcode_count));
            ASSERT_GE(rcmd_payload_words[op], 0);
            if (op == rcmd_set_projection) {
                matrix m;
                std::memcpy(&m, b + i + 1, sizeof m);
                offsets.push_back(m.m[3][2]);
            }
            // The marks' techniques come from the null effect given here, the decals' from their own.
            if (op == rcmd_set_effect && !b[i + 1] && !b[i + 2]) marks_begun = true;
            if (op == rcmd_draw_indexed) ++(marks_begun ? draws : draws_before_marks);
            i += 1 + uint32_t(rcmd_payload_words[op]);
        }
        EXPECT_EQ(draws_before_marks, k.decals) << k.what;
        EXPECT_EQ(draws, k.marks) << k.what;
        if (!k.decals && !k.marks) {
            EXPECT_TRUE(offsets.empty()) << k.what;
            continue;
        }
        ASSERT_EQ(offsets.size(), 2u) << k.what;
        EXPECT_FLOAT_EQ(offsets[0], -0.5f - r_wmark_zshift) << k.what;
        EXPECT_FLOAT_EQ(offsets[1], -0.5f) << k.what;
    }
}

// The level draws first, marks or none: its pre-draw from the camera, then its near draw inside the
// depth range 0 to 0.04 over the whole viewport, which then has its full range again.
TEST_F(draw_fixture, theLevelsOwnDrawsComeFirstInsideTheNearDepthRange) {
    struct level_draws final : render_object_source {
        renderable* renderable_of(spatial_proxy&) override { return nullptr; }
        std::vector<std::string> calls;
        vec4f camera{0, 0, 0, 0};
        uint32_t near_at = 0;
        void level_pre_draw(const vec4f& c) override {
            calls.push_back("pre");
            camera = c;
        }
        void level_near_draw(const vec4f&, render_cmd_list& l) override {
            calls.push_back("near");
            near_at = l.position();
        }
    };
    for (const bool with_level : {true, false}) {
        for (const uint32_t marks : {0u, 1u}) {
            list.submit();
            const uint32_t start = list.position();
            level_draws level;
            wallmark_manager w;
            if (marks) {
                ASSERT_TRUE(add_at(w, {0, 0, 10}));
            }
            wallmark_view v;
            v.camera = {1, 2, 3};
            v.level = with_level ? &level : nullptr;
            EXPECT_EQ(w.draw(list, v, nullptr), marks);
            std::vector<std::pair<uint32_t, float>> viewports; // where, maximum depth
            const uint32_t* b = list.buffer();
            for (uint32_t i = start; i < list.position();) {
                if (b[i] == rcmd_pad_word) {
                    ++i;
                    continue;
                }
                const uint32_t op = b[i] - rcmd_base;
                ASSERT_LT(op, uint32_t(rcmd_opcode_count));
                ASSERT_GE(rcmd_payload_words[op], 0);
                if (op == rcmd_set_viewport) {
                    EXPECT_EQ(b[i + 3], 640u);
                    EXPECT_EQ(b[i + 4], 360u) << "the whole viewport";
                    viewports.push_back({i, rcmd_bits_float(b[i + 6])});
                }
                i += 1 + uint32_t(rcmd_payload_words[op]);
            }
            if (!with_level) {
                EXPECT_TRUE(viewports.empty()) << marks;
                continue;
            }
            EXPECT_EQ(level.calls, (std::vector<std::string>{"pre", "near"})) << marks;
            EXPECT_EQ(level.camera.y, 2.0f);
            EXPECT_EQ(level.camera.w, 1.0f);
            ASSERT_EQ(viewports.size(), 2u) << marks;
            EXPECT_FLOAT_EQ(viewports[0].second, 0.04f);
            EXPECT_FLOAT_EQ(viewports[1].second, 1.0f);
            EXPECT_LT(viewports[0].first, level.near_at);
            EXPECT_LE(level.near_at, viewports[1].first);
        }
    }
}

TEST(wallmarks, verticesCarryCornersLifeNormalAndClampedFrames) {
    wallmark_manager w;
    w.set_atlas(512, 256, 128, 128);
    EXPECT_FLOAT_EQ(w.scale_u(), 0.25f);
    EXPECT_FLOAT_EQ(w.scale_v(), 0.5f);
    // Column 7 and row 9 lie past a 4 x 2 atlas: held at its last frame.
    ASSERT_TRUE(w.add(0x0907, {0, 0, 10, 1}, {0, 0, -1, 0}, 2.0f, true, nullptr, 0, 0.0f, {7.9f, 0, 0, 0}));
    const static_wallmark& m = w.static_mark(0);
    EXPECT_EQ(m.column, 3);
    EXPECT_EQ(m.row, 1);
    wallmark_vertex v[4];
    wallmark_fill_vertices(m, w.scale_u(), w.scale_v(), v);
    // Full life, normal (0, 0, -1) mapped to (128, 128, 0).
    EXPECT_EQ(v[0].life_normal, 0xFF808000u);
    EXPECT_EQ(v[0].param, 7u);
    EXPECT_EQ(v[1].uv[0], int16_t(0.75f * 32767.0f));
    EXPECT_EQ(v[1].uv[1], int16_t(0.5f * 32767.0f));
    EXPECT_EQ(v[2].uv[0], 32767);
    EXPECT_EQ(v[2].uv[1], 32767) << "row + 1 of the last row is the atlas edge";
    for (const wallmark_vertex& c : v) {
        EXPECT_NEAR(std::hypot(c.position[0] - m.centre.x, c.position[1] - m.centre.y),
                    1.0f * std::sqrt(2.0f), 1e-5f);
        EXPECT_FLOAT_EQ(c.position[2], m.centre.z);
    }
}

using bone_mark_fixture::bone_object;
using bone_mark_fixture::one_object;

TEST_F(draw_fixture, boneMarksFollowTheirObjectAndGoWithIt) {
    wallmark_manager w;
    bone_object o;
    one_object objects;
    objects.o = &o;
    w.set_objects(&objects);
    // The surface faces the camera, which looks along +z from z = -10.
    ASSERT_TRUE(w.add(0x0001, {0, 0, 0, 1}, {0, 0, -1, 0}, 1.0f, false, &o, 0, 0.0f, {3, 0, 0, 0}));
    ASSERT_EQ(w.dynamic_count(), 1u);
    EXPECT_EQ(w.static_count(), 0u);
    const dynamic_wallmark& m = w.dynamic_mark(0);
    EXPECT_FLOAT_EQ(m.normal.z, 1.0f) << "the given direction negated";
    EXPECT_GE(m.size, 0.7f);
    EXPECT_LE(m.size, 1.15f);
    EXPECT_NEAR(dot(xyz(m.tangent), xyz(m.normal)), 0.0f, 1e-6f);
    EXPECT_NEAR(length(xyz(m.tangent)), 1.0f, 1e-5f);

    wallmark_view v;
    v.camera = {0, 0, -10};
    v.frame_seconds = 0.1f;
    v.view_matrix.m[3][2] = 10.0f; // the world moved 10 along the view's z
    w.draw(list, v, nullptr);
    EXPECT_EQ(w.dynamic_drawn(), 1u);
    EXPECT_EQ(drawn_primitives(), 2u);
    EXPECT_LT(w.dynamic_mark(0).life, r_wmark_lifetime) << "it ages while drawn";

    // Hidden bone: kept and aged as hidden, not drawn.
    list.submit();
    o.inst->set_bone_visible(0, false);
    w.draw(list, v, nullptr);
    EXPECT_EQ(w.dynamic_drawn(), 0u);
    EXPECT_EQ(w.dynamic_count(), 1u);
    o.inst->set_bone_visible(0, true);

    // The object takes another model: the mark goes at the next draw; so does one whose object died.
    list.submit();
    ref_ptr<bone_object::model> old = o.current;
    o.current = ref_ptr<bone_object::model>(new bone_object::model);
    o.current->k = o.inst.get();
    w.draw(list, v, nullptr);
    EXPECT_EQ(w.dynamic_count(), 0u);
    ASSERT_TRUE(w.add(0x0001, {0, 0, 0, 1}, {0, 0, -1, 0}, 1.0f, false, &o, 0, 0.0f, {3, 0, 0, 0}));
    o.self = ref_ptr<ref_object>();
    list.submit();
    w.draw(list, v, nullptr);
    EXPECT_EQ(w.dynamic_count(), 0u);
    EXPECT_EQ(w.dynamic_drawn(), 0u);
}

// The level's unload: static and bone marks both go, and the pools take marks again afterwards.
TEST(wallmarks, destroyDropsBothPools) {
    wallmark_manager w;
    bone_object o;
    ASSERT_TRUE(add_at(w, {0, 0, 10}));
    ASSERT_TRUE(w.add(0, {0, 0, 0, 1}, {0, 0, -1, 0}, 1.0f, false, &o, 0, 0.0f, no_param));
    // Both pools take their storage from the renderer's pool.
    EXPECT_TRUE(render_pool_owns(&w.static_mark(0)));
    EXPECT_TRUE(render_pool_owns(&w.dynamic_mark(0)));
    w.destroy();
    EXPECT_EQ(w.static_count(), 0u);
    EXPECT_EQ(w.dynamic_count(), 0u);
    EXPECT_TRUE(add_at(w, {0, 0, 10}));
    EXPECT_TRUE(w.add(0, {0, 0, 0, 1}, {0, 0, -1, 0}, 1.0f, false, &o, 0, 0.0f, no_param));
}

// Game threads add marks while the render thread draws: the limit holds across them (a full pool
// takes exactly one mark past it), bone marks land beside the static ones, and nothing added is
// lost while no mark ages.
using wallmarks_mt = draw_fixture;

TEST_F(wallmarks_mt, gameThreadsAddWhileTheRenderThreadDraws) {
    r_wmark_limit = 32;
    wallmark_manager w;
    bone_object o;
    one_object objects;
    objects.o = &o;
    w.set_objects(&objects);
    constexpr uint32_t threads = 4, per_thread = 20;
    std::atomic<uint32_t> statics{0}, bones{0};
    std::atomic<uint32_t> finished{0};
    std::vector<std::thread> adders;
    for (uint32_t t = 0; t < threads; ++t)
        adders.emplace_back([&, t] {
            for (uint32_t i = 0; i < per_thread; ++i) {
                // Three units apart on the plane z = 10: no two overlap.
                const vec3f p{float(t) * 3.0f, float(i) * 3.0f, 10.0f};
                statics += add_at(w, p) ? 1 : 0;
                bones += w.add(0, {0, 0, 0, 1}, {0, 0, -1, 0}, 1.0f, false, &o, 0, 0.0f, no_param) ? 1 : 0;
                // Aligned marks without a target are static marks too, under the same limit.
                statics +=
                    w.add(0, {p.x, p.y, 20.0f, 1}, {0, 0, -1, 0}, 1.0f, true, nullptr, 0, 0.0f, no_param);
            }
            ++finished;
        });
    wallmark_view v;
    v.camera = {0, 0, -10};
    while (finished.load() < threads) {
        w.set_camera(v.camera);
        w.draw(list, v, nullptr);
        list.submit();
    }
    for (std::thread& a : adders)
        a.join();
    w.draw(list, v, nullptr);
    EXPECT_EQ(statics.load(), 33u) << "one past the limit, whichever thread came first";
    EXPECT_EQ(w.static_count(), 33u);
    EXPECT_EQ(bones.load(), threads * per_thread);
    EXPECT_EQ(w.dynamic_count(), threads * per_thread);
    EXPECT_EQ(w.dynamic_drawn(), threads * per_thread);
}

} // namespace wallmarks_test_cases

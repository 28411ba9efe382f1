// The sky and its clouds: the two meshes and their winding, the update following the environment's
// skybox and clouds by name once a frame, the box drawn with the "sky" technique and the dome with
// "clouds", or nothing at all when the effect, its technique, a sky or the clouds' strength is
// missing.
#include "urender/lighting/sky_renderer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "urender/device/rbackend.h"
#include "urender/device/render_cmd_list.h"
#include "urender/device/render_words.h"
#include "urender/shaders/effect.h"
#include "urender/settings/render_options.h"
#include "urender/shaders/shader_instance.h"
#include "testing/log_recorder.h"
#include "urender/tests/fake_backend.h"
#include "urender/textures/textures.h"

using namespace render_fake;

namespace {

// Each test gets a fresh fixture, so its command list starts empty. The draw tests read what the
// renderer recorded back out of that list's words rather than from a real device.
struct sky_box : ::testing::Test {
    fake_backend device;
    device_scope scope{&device};
    rbackend backend;
    render_cmd_list list{backend};
    textures tx; // no device: a sky's cube has nowhere to stream
    effect fx;
    effect_technique* other = nullptr;
    effect_technique* sky = nullptr;

    effect_technique* clouds = nullptr;
    // These are members of the fixture, not heap objects, so each draw test swaps them for nulls
    // before its renderer is destroyed.
    counted_object box_vb{1}, box_ib{2}, dome_vb{3}, dome_ib{4};

    void SetUp() override {
        other = fx.add_technique("normal", pass_state_block{});
        sky = fx.add_technique("sky", pass_state_block{});
        clouds = fx.add_technique("clouds", pass_state_block{});
    }
    // A shader instance over the effect with the named techniques, in order.
    ref_ptr<shader_instance> instance(std::initializer_list<const char*> names) {
        ref_ptr<shader_instance> s{new shader_instance};
        for (const char* n : names) {
            shader_technique t;
            t.name = str_shared(n);
            // Any name but "sky" and "clouds" gets the "normal" technique, so an entry named
            // "simple" is a different name over the same technique.
            t.technique = std::string(n) == "sky" ? sky : std::string(n) == "clouds" ? clouds : other;
            // The position in this list matters: it is the technique index a recorded set-effect
            // command is checked against.
            s->techniques.push_back(t);
        }
        return s;
    }
    // The opcodes recorded since the start, and the primitives the plain draws asked for.
    std::vector<uint32_t> ops(uint32_t* primitives) const {
        std::vector<uint32_t> out;
        *primitives = 0;
        const uint32_t* b = list.buffer();
        for (uint32_t i = 0; i < list.position();) {
            // A pad is a single word with no payload, so it is stepped over before the word is
            // read as an opcode.
            if (b[i] == rcmd_pad_word) {
                ++i;
                continue;
            }
            // The subtraction is unsigned: a word below rcmd_base wraps to a huge value, so the
            // one upper bound below rejects words on both sides of the opcode range. That test
            // also has to come before the payload table is indexed.
            const uint32_t op = b[i] - rcmd_base;
            if (op >= uint32_t(rcmd_opcode_count) || rcmd_payload_words[op] < 0) break;
            if (op == rcmd_draw || op == rcmd_draw_indexed) *primitives += rcmd_draw_count(b[i + 1]);
            out.push_back(op);
            // One word for the opcode plus its payload leads to the next command. A negative
            // payload size gives no such step, which is why the walk stops there.
            i += 1 + uint32_t(rcmd_payload_words[op]);
        }
        return out;
    }
};

// What the update asks of the texture manager.
struct counting_textures final : sky_textures {
    // Counts skies replaced by another one; the first sky has none before it to keep.
    int kept = 0;
    std::vector<std::string> loads;
    std::vector<std::string> clouds;
    void keep_previous_sky() override { ++kept; }
    void load_skybox(const char* sky, const char* second) override {
        // A null second sky is written as "-", which keeps it distinct from an empty name.
        loads.push_back(std::string(sky) + "|" + (second ? second : "-"));
    }
    ref_ptr<texture> clouds_source(const char* name) override {
        clouds.push_back(name);
        // The draw tests run with this null texture too, so the clouds are expected to draw even
        // without a source.
        return ref_ptr<texture>();
    }
    ref_ptr<texture> clouds_alias() override { return ref_ptr<texture>(); }
};

sky_environment environment(const char* skybox, const char* clouds = "sky\\clouds_heavy",
                            float strength = 1.0f) {
    sky_environment e;
    e.active = true;
    e.skybox = skybox;
    e.clouds = clouds;
    // The strength travels as the colour's fourth component, the value the clouds test varies.
    e.clouds_color = {0.8f, 0.8f, 0.85f, strength};
    return e;
}

// Both meshes have their counts, every index in range, and each triangle's second and third
// corners' offsets from its first cross towards the centre.
TEST(sky_meshes, countsAndInwardWinding) {
    struct mesh {
        const char* name;
        const float* v;
        // The stride is in floats, not bytes: 8 for the box, whose position comes first, and 3 for
        // the dome, which has positions alone. The loops below use the 3 to recognise the dome.
        uint32_t stride, vertices;
        const uint16_t* i;
        uint32_t indices;
    };
    // Both counts are filled in by the two calls below, so they must run before the counts are
    // checked or put into the mesh list.
    uint32_t dv = 0, di = 0;
    const float* dome_v = sky_renderer::dome_vertices(dv);
    const uint16_t* dome_i = sky_renderer::dome_indices(di);
    EXPECT_EQ(dv, 91u);
    EXPECT_EQ(di, 480u);
    for (const mesh& m : {mesh{"box", sky_renderer::box_vertices(), 8, 12, sky_renderer::box_indices(), 60},
                          mesh{"dome", dome_v, 3, dv, dome_i, di}}) {
        uint32_t horizon = 0;
        for (uint32_t k = 0; k < m.vertices; ++k) {
            const float* p = m.v + k * m.stride;
            if (m.stride == 3) {
                // The dome is the upper half of a unit sphere: every vertex at distance 1 from the
                // origin and none below y = 0.
                EXPECT_NEAR(p[0] * p[0] + p[1] * p[1] + p[2] * p[2], 1.0f, 1e-4f) << m.name;
                EXPECT_GE(p[1], 0.0f) << m.name;
                horizon += p[1] < 1e-4f;
            }
        }
        if (m.stride == 3) {
            EXPECT_EQ(horizon, 20u);
        }
        for (uint32_t k = 0; k < m.indices; k += 3) {
            // These asserts leave the test before a bad index can be used to read past the
            // vertices; for the dome's 91 vertices the last valid index is 90.
            ASSERT_LT(m.i[k], m.vertices);
            ASSERT_LT(m.i[k + 1], m.vertices);
            ASSERT_LT(m.i[k + 2], m.vertices);
            const float* a = m.v + m.i[k] * m.stride;
            const float* b = m.v + m.i[k + 1] * m.stride;
            const float* c = m.v + m.i[k + 2] * m.stride;
            const vec3f p0{a[0], a[1], a[2]}, e1 = vec3f{b[0], b[1], b[2]} - p0,
                                              e2 = vec3f{c[0], c[1], c[2]} - p0;
            const vec3f centroid = p0 + (e1 + e2) * (1.0f / 3.0f);
            // The centre is the origin, so the centroid points outwards and a negative dot means
            // the normal faces in. Corners (1,0,0), (0,1,0), (0,0,1) give the cross (1,1,1) and a
            // dot of 1, which fails; swapping the last two gives -1, which passes.
            EXPECT_LT(dot(cross(e1, e2), centroid), 0.0f) << m.name << " triangle " << k / 3;
        }
    }
}

TEST(sky_update, followsTheEnvironmentOnceAFrameAndLogsEachChange) {
    sky_renderer r;
    counting_textures t;
    // The recorder has to exist before the first update, whose two changes are among the lines
    // expected below.
    test_support::log_recorder log;
    r.update(1, environment("sky\\overcast"), t);
    r.update(1, environment("sky\\clear_day"), t); // the same frame: nothing
    EXPECT_STREQ(r.sky(), "sky\\overcast");
    EXPECT_STREQ(r.clouds(), "sky\\clouds_heavy");
    r.update(2, environment("sky\\overcast"), t); // unchanged
    r.update(3, environment("sky\\clear_day", "sky\\clouds_thin"), t);
    // Names are compared with the current sky, not with earlier ones, so going back to overcast
    // loads it a second time.
    r.update(4, environment("sky\\overcast", "sky\\clouds_thin"), t);
    // Both names differ from the current ones, so following this environment by mistake would show
    // in the sky, the loads and the log.
    sky_environment off = environment("sky\\clear_day", "sky\\clouds_heavy");
    off.active = false;
    r.update(5, off, t); // an inactive environment: followed by nothing
    EXPECT_STREQ(r.sky(), "sky\\overcast");
    EXPECT_STREQ(r.previous_sky(), "sky\\clear_day");
    // Six calls over five frames: the repeat in frame 1 is not counted, while the unchanged frame
    // 2 and the inactive frame 5 are.
    EXPECT_EQ(r.updates(), 5u); // one a frame
    EXPECT_EQ(t.loads, (std::vector<std::string>{"sky\\overcast|-", "sky\\clear_day|-", "sky\\overcast|-"}));
    // Three loads but two keeps, because the change from '' has no sky to keep.
    EXPECT_EQ(t.kept, 2);
    EXPECT_EQ(t.clouds, (std::vector<std::string>{"sky\\clouds_heavy", "sky\\clouds_thin"}));
    std::vector<std::string> changes;
    // Finding the prefix at position 0 means the line starts with it; other log lines are left out
    // of the comparison.
    for (const std::string& l : log.lines())
        if (l.rfind("* skybox changed", 0) == 0 || l.rfind("* clouds changed", 0) == 0) changes.push_back(l);
    EXPECT_EQ(changes,
              (std::vector<std::string>{"* skybox changed from '' to 'sky\\overcast'",
                                        "* clouds changed from '' to 'sky\\clouds_heavy'",
                                        "* skybox changed from 'sky\\overcast' to 'sky\\clear_day'",
                                        "* clouds changed from 'sky\\clouds_heavy' to 'sky\\clouds_thin'",
                                        "* skybox changed from 'sky\\clear_day' to 'sky\\overcast'"}));
}

TEST_F(sky_box, drawsTheBoxWithTheSkyTechniqueOnceASkyIsSet) {
    sky_renderer r;
    r.adopt_buffers(&box_vb, &box_ib, &dome_vb, &dome_ib);
    counting_textures t;
    // "sky" stands second on purpose: its index is 1, so a renderer that took the first technique
    // would fail the check below.
    ref_ptr<shader_instance> s = instance({"normal", "sky"});
    const sky_view v;
    EXPECT_FALSE(r.draw_sky(list, s.get(), v, false)) << "no sky yet";
    uint32_t primitives = 0;
    EXPECT_TRUE(ops(&primitives).empty());
    r.update(1, environment("sky\\overcast"), t);
    ASSERT_TRUE(r.draw_sky(list, s.get(), v, false));
    const std::vector<uint32_t> recorded = ops(&primitives);
    ASSERT_FALSE(recorded.empty());
    // The list also holds the commands that set up the draw, so the draws are counted instead of
    // comparing the whole list.
    EXPECT_EQ(std::count(recorded.begin(), recorded.end(), uint32_t(rcmd_draw_indexed)), 1);
    EXPECT_EQ(primitives, sky_renderer::box_triangle_count);
    // The technique recorded is the sky's, by its index in the instance.
    const uint32_t* b = list.buffer();
    for (uint32_t i = 0; i < list.position(); ++i)
        if (b[i] == rcmd_word(rcmd_set_effect)) {
            EXPECT_EQ(rcmd_handle(b + i + 1), uint64_t(uintptr_t(s.get())));
            // The effect's 64-bit handle fills the two words after the opcode, which puts the
            // technique index at the third.
            EXPECT_EQ(b[i + 3], 1u);
            break;
        }
    // The refused draw before the update is not counted.
    EXPECT_EQ(r.draws(), 1u);
    r.adopt_buffers(nullptr, nullptr, nullptr, nullptr);
}

TEST_F(sky_box, recordsNothingWithoutAnEffectOrItsSkyTechnique) {
    sky_renderer r;
    r.adopt_buffers(&box_vb, &box_ib, &dome_vb, &dome_ib);
    counting_textures t;
    r.update(1, environment("sky\\clear_day"), t);
    ref_ptr<shader_instance> without = instance({"normal", "simple"});
    const sky_view v;
    EXPECT_FALSE(r.draw_sky(list, nullptr, v, false));
    EXPECT_FALSE(r.draw_sky(list, without.get(), v, false));
    uint32_t primitives = 0;
    EXPECT_TRUE(ops(&primitives).empty());
    EXPECT_EQ(r.draws(), 0u);
    r.adopt_buffers(nullptr, nullptr, nullptr, nullptr);
}

// The dome's 160 triangles in the clouds colour; none for a layer of strength 0.0005 or with
// "r_clouds" off, while the sky itself still draws.
TEST_F(sky_box, cloudsDrawByTheirStrengthAndTheSwitch) {
    ref_ptr<shader_instance> s = instance({"sky", "clouds"});
    struct row {
        float strength;
        bool switched_on, drawn;
    };
    // The flags are global, so they are saved here and put back at the end for the tests that
    // follow. Each row builds its flags from this saved value, not from the previous row's.
    const uint32_t flags = g_render_feature_flags;
    for (const row& w : {row{1.0f, true, true}, row{0.0005f, true, false}, row{1.0f, false, false}}) {
        // Each row needs its own renderer: all of them update with frame 1, which a shared
        // renderer would ignore after the first row.
        sky_renderer r;
        r.adopt_buffers(&box_vb, &box_ib, &dome_vb, &dome_ib);
        counting_textures t;
        r.update(1, environment("sky\\overcast", "sky\\clouds_heavy", w.strength), t);
        g_render_feature_flags =
            w.switched_on ? flags | render_feature_clouds : flags & ~render_feature_clouds;
        uint32_t before = 0, after = 0;
        // The rows share one list and ops counts from its start, so a row's own triangles are the
        // difference of two readings. The box's 60 indices make 20 triangles, so the rows add 180,
        // 20 and 20.
        ops(&before);
        EXPECT_TRUE(r.draw_sky(list, s.get(), sky_view{}, false));
        EXPECT_EQ(r.draw_clouds(list, s.get(), sky_view{}), w.drawn) << w.strength;
        ops(&after);
        EXPECT_EQ(after - before, sky_renderer::box_triangle_count + (w.drawn ? 160u : 0u)) << w.strength;
        r.adopt_buffers(nullptr, nullptr, nullptr, nullptr);
    }
    g_render_feature_flags = flags;
}

} // namespace

// The per-frame shared constants and the combine pass: recorded values, the variant choice and
// its cache, the prefetch, and the counted handles of the variants.
#include "urender/device/rbackend.h"
#include "urender/device/render_cmd_list.h"
#include "urender/scene/combine_pass.h"
#include "urender/scene/frame_constants.h"
#include "urender/shaders/shader_instance.h"
#include "urender/tests/fake_backend.h"
#include "testing/log_recorder.h"
#include "testing/random_sequence_scope.h"

#include <gtest/gtest.h>

#include <map>
#include <algorithm>
#include <string>
#include <vector>

using namespace render_fake;

namespace frame_constants_test_cases {

// What decode() finds in a list. The effect pointer refers into the list's own buffer, so it must
// be read before that list is recorded into again or destroyed. Constants are keyed by number and
// a later write replaces an earlier one; presence is tested with count(), because indexing would
// insert an empty entry.
struct recorded {
    std::map<uint32_t, std::vector<vec4f>> constants; // by shared number, rows in order (last write)
    std::vector<uint32_t> order;                      // opcodes in recording order
    const uint32_t* effect = nullptr;                 // payload of the last set_effect
};

// Walks the recorded words one command at a time: an opcode word, then a payload whose fixed
// length comes from a table. Commands with variable data add their extra words to that length,
// since the next opcode is found by length alone.
recorded decode(const render_cmd_list& list) {
    recorded r;
    const uint32_t* b = list.buffer();
    for (uint32_t i = 0; i < list.position();) {
        // A pad word stands alone without payload and is left out of the recorded order.
        if (b[i] == rcmd_pad_word) {
            ++i;
            continue;
        }
        // The subtraction is unsigned, so a word below rcmd_base wraps to a huge number and is
        // caught by the range check that follows. The walk stops at a bad word because its length
        // is unknown and the next command cannot be located.
        const uint32_t op = b[i] - rcmd_base;
        if (op >= rcmd_opcode_count || rcmd_payload_words[op] < 0) {
            ADD_FAILURE() << "bad word at " << i;
            break;
        }
        const uint32_t* p = b + i + 1;
        r.order.push_back(op);
        uint32_t words = uint32_t(rcmd_payload_words[op]);
        if (op == rcmd_set_constant_vector) {
            vec4f v;
            std::memcpy(&v, p + 1, 16);
            r.constants[p[0]] = {v};
        } else if (op == rcmd_set_constant_rows) {
            std::vector<vec4f> rows(p[1]);
            // The payload is the constant's number, the row count, then 16 bytes per row. Three
            // rows thus add 12 words to the table's length.
            std::memcpy(rows.data(), p + 2, 16 * p[1]);
            r.constants[p[0]] = rows;
            words += 4 * p[1];
        } else if (op == rcmd_set_clip_planes) {
            // The first payload word is the number of planes, each of which adds four floats.
            words += 4 * p[0];
        } else if (op == rcmd_set_effect) {
            r.effect = p;
        }
        i += 1 + words;
    }
    return r;
}

void expect_vec(const vec4f& v, float x, float y, float z, float w, const char* what) {
    EXPECT_FLOAT_EQ(v.x, x) << what;
    EXPECT_FLOAT_EQ(v.y, y) << what;
    EXPECT_FLOAT_EQ(v.z, z) << what;
    EXPECT_FLOAT_EQ(v.w, w) << what;
}

// Member order matters: the scope installs the fake device before the backend and the list are
// constructed, and removes it after they are gone. TEST_F uses the fixture's type name as the
// suite name, so aliases of this struct let it serve several suites.
struct list_fixture : ::testing::Test {
    fake_backend device;
    device_scope scope{&device};
    rbackend backend;
    render_cmd_list list{backend};
    void SetUp() override { list.store_viewport(0, 0, 640, 360); }
};

using frame_constants = list_fixture;

TEST_F(frame_constants, noGameObjectRecordsNothing) {
    frame_constants_writer w;
    // The position is taken first and compared afterwards, so the test does not depend on the list
    // being empty after SetUp.
    const uint32_t at = list.position();
    w.write(list, nullptr);
    EXPECT_EQ(list.position(), at);
    EXPECT_EQ(w.accumulated_time(), 0.0);
}

TEST_F(frame_constants, timersWrapDailyAdvanceByTheEnvmapWeightAndDrawNoise) {
    struct row {
        uint32_t ms;
        float x;
    };
    // The clock wraps at 86400000 ms, one day: 86401250 leaves 1250 ms, which is written as 1.25
    // s.
    const row rows[] = {{0, 0.0f}, {1500, 1.5f}, {86400000u, 0.0f}, {86401250u, 1.25f}};
    frame_constants_writer w;
    frame_constant_inputs in;
    in.frame_seconds = 0.5f;
    in.env.envmap_weight = 2.0f;
    float z = 0.0f;
    for (const row& r : rows) {
        // Reseeded for every row, so each write draws the same first number and the noise is 38 /
        // 32767 each time.
        test_support::random_sequence_scope seed(0);
        in.engine_ms = r.ms;
        w.write(list, &in);
        // One writer serves all rows, so z keeps growing by 0.5 per write and reaches 2 at the
        // last row, even though the clock in x has wrapped.
        z += 2.0f * 0.5f * 0.5f;
        const vec4f t = decode(list).constants[fc_timers][0];
        expect_vec(t, r.x, 0.5f, z, 38.0f / 32767.0f, "timers");
        list.submit();
    }
}

TEST_F(frame_constants, valuesOfTheFrame) {
    frame_constants_writer w;
    frame_constant_inputs in;
    in.width = 800;
    in.height = 400;
    in.eye = {1, 2, 3};
    in.near_distance = 0.5f;
    in.far_distance = 200.0f;
    in.env.fade_start = 10.0f;
    in.env.fade_end = 30.0f;
    in.fade_scale = 2.0f;
    in.fog_value = 0.7f;
    in.env.fog_color = {0.1f, 0.2f, 0.3f};
    in.env.fog_height = {4, 5, 6};
    in.env.sky_color = {0.25f, 0.5f, 0.125f};
    in.env.sky_value = 3.0f;
    in.env.clouds_dir = {0, 0, 1};
    in.env.clouds_value = 0.4f;
    in.env.envmap_weight = 0.75f;
    in.envmap_color = {0.5f, 1.0f, 0.25f};
    in.envmap_intensity = 2.0f;
    // Each row carries its own channel and row index, so a swap of the two shows up in the result:
    // row 2 of the second channel must read 1, 2, 0, 1.
    for (int c = 0; c < 3; ++c)
        for (int r = 0; r < 3; ++r)
            in.sh[c][r] = {float(c), float(r), 0.0f, 1.0f};
    // A view turned a quarter about y: the sun straight down the world's x.
    in.view = matrix::identity();
    // With row vectors this view takes the world's x to -z. The sun direction (2, 0, 0) becomes
    // (0, 0, -2), and the recorded constant is its normalised opposite, (0, 0, 1).
    in.view.m[0][0] = 0.0f, in.view.m[0][2] = -1.0f, in.view.m[2][0] = 1.0f, in.view.m[2][2] = 0.0f;
    in.sun_direction = {2, 0, 0};
    w.write(list, &in);
    recorded r = decode(list);
    ASSERT_GE(r.order.size(), 3u);
    EXPECT_EQ(r.order[0], uint32_t(rcmd_set_world));
    EXPECT_EQ(r.order[1], uint32_t(rcmd_set_view));
    EXPECT_EQ(r.order[2], uint32_t(rcmd_set_projection));
    expect_vec(r.constants[fc_rtdim][0], 1 / 800.0f, 1 / 400.0f, 0, 0, "rtdim");
    expect_vec(r.constants[fc_eye_position][0], 1, 2, 3, 1, "eye");
    // With near 0.5 and far 200 their product is 100, so the first value is -199.5 / 100 = -1.995.
    expect_vec(r.constants[fc_depth_xform][0], (0.5f - 200.0f) / 100.0f, 2.0f, 200.0f, 0, "depth");
    // The fade runs from 10 to 30, a span of 20: the first two values are -10 / 20 = -0.5 and 1 /
    // 20 = 0.05, so that distance x 0.05 - 0.5 goes from 0 to 1. The last is the reciprocal of the
    // far distance.
    expect_vec(r.constants[fc_fade_params][0], -0.5f, 0.05f, 1.0f / (2.4f * 2.4f), 1 / 200.0f, "fade");
    expect_vec(r.constants[fc_fog_color][0], 0.1f, 0.2f, 0.3f, 0.7f, "fog");
    expect_vec(r.constants[fc_fog_height][0], 4, 5, 6, 0, "fog height");
    // The colour is multiplied by the intensity of 2, while the weight passes through unscaled as
    // w.
    expect_vec(r.constants[fc_envmap_color][0], 1.0f, 2.0f, 0.5f, 0.75f, "envmap");
    expect_vec(r.constants[fc_sky_color][0], 0.5f, 1.0f, 0.25f, 3.0f, "sky");
    expect_vec(r.constants[fc_clouds_dir][0], 0, 0, 1, -0.4f, "clouds");
    ASSERT_EQ(r.constants[fc_sph_g].size(), 3u);
    expect_vec(r.constants[fc_sph_g][2], 1, 2, 0, 1, "sph_g row 2");
    EXPECT_EQ(r.constants.count(fc_ambient), 1u);
    expect_vec(r.constants[fc_sun_direction][0], 0, 0, 1, 0, "sun");

    // The override swaps fog and sky for the alternative set; its fog colour feeds the clouds.
    list.submit();
    // Only the colours are exchanged. The w values 0.7, 3 and -0.4 stay as they were, and the
    // alternative sky is doubled like the normal one, from 0.5 to 1.
    in.env.override_colors = true;
    in.env.alt_fog_color = {0.9f, 0.8f, 0.7f};
    in.env.alt_sky_color = {0.5f, 0.5f, 0.5f};
    w.write(list, &in);
    r = decode(list);
    expect_vec(r.constants[fc_fog_color][0], 0.9f, 0.8f, 0.7f, 0.7f, "override fog");
    expect_vec(r.constants[fc_sky_color][0], 1, 1, 1, 3.0f, "override sky");
    expect_vec(r.constants[fc_clouds_dir][0], 0.9f, 0.8f, 0.7f, -0.4f, "override clouds");
}

// Hands out instances with one technique, "combine_post", and remembers what it was asked.
struct fake_source final : combine_shader_source {
    std::vector<std::string> names, textures;
    std::vector<ref_ptr<shader_instance>> made;
    bool fail = false;
    shader_instance* shader_by_name(const char* name, const char* tex, uint32_t, int32_t,
                                    const char*) override {
        // The request is noted before the failure check, so failed requests count in names too.
        names.push_back(name);
        textures.push_back(tex);
        if (fail) return nullptr;
        ref_ptr<shader_instance> s(new shader_instance);
        shader_technique t;
        t.name = str_shared("combine_post");
        s->techniques.push_back(t);
        made.push_back(s);
        // The caller receives a raw pointer with a reference of its own. The local handle's
        // reference ends on return, which leaves two: the one in made and this one for the caller
        // to release.
        s->add_ref();
        return s.get();
    }
};

TEST(combine_variants, descriptionsByModeAndSwitches) {
    fake_source src;
    combine_variants v(src);
    struct row {
        int32_t mode;
        bool shafts, mask, gi;
        const char* text;
    };
    // The parts come in a fixed order: gas mask, shafts, the mode's own part, then nogi. Modes 4
    // and 8 give the same text and so share a variant; 19, 25 and -3 add no mode part at all.
    const row rows[] = {
        {0, false, false, true, "combine/pm_final=1"},
        {0, true, true, true, "combine/use_gasmask=1/use_lshafts=1/pm_final=1"},
        {0, false, false, false, "combine/pm_final=1/nogi=1"},
        {1, false, false, true, "combine/pm_final=1/nogi=1"},
        {4, false, true, true, "combine/use_gasmask=1/pm_accumulator=1"},
        {8, false, true, true, "combine/use_gasmask=1/pm_accumulator=1"},
        {14, false, false, true, "combine/pm_ao_ssao=1"},
        {18, false, false, true, "combine/pm_pps=1"},
        {19, true, true, true, "combine/use_gasmask=1/use_lshafts=1"},
        {20, false, false, true, "combine/pm_editor=1"},
        {25, true, false, true, "combine/use_lshafts=1"},
        {-3, false, false, true, "combine"},
    };
    for (const row& r : rows) {
        v.debug_mode = r.mode;
        v.gi_enabled = r.gi;
        EXPECT_EQ(v.description(r.shafts, r.mask), r.text) << "mode " << r.mode;
    }
    // An unlit sun takes the non-GI final image as well.
    v.debug_mode = 0;
    v.gi_enabled = true;
    // The light test needs both a colour above black and a true second argument; the two checks
    // below each vary one of them.
    v.sun_lit = sun_has_light({0, 0, 0}, true);
    EXPECT_EQ(v.description(false, false), "combine/pm_final=1/nogi=1");
    EXPECT_FALSE(sun_has_light({1, 1, 1}, false));
    EXPECT_TRUE(sun_has_light({0.001f, 0, 0}, true));
}

TEST(combine_variants, cacheReusesVariantsAndRetriesFailures) {
    fake_source src;
    combine_variants v(src);
    v.debug_mode = 4;
    v.select(false, false);
    ASSERT_NE(v.current(), nullptr);
    shader_instance* mode4 = v.current();
    EXPECT_EQ(src.names.size(), 1u);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(src.textures[0].rfind("/t_gm_base=$hud_gasmask/t_gm_dist=$hud_gasmask_dist", 0), 0u);
    EXPECT_NE(src.textures[0].find("/t_lensdirt=fx\\fx_lensdirt/t_fxaa_image=$clr/t_shr=$gi_ra"),
              std::string::npos);

    v.debug_mode = 2;
    v.select(false, false);
    EXPECT_EQ(src.names.size(), 2u);
    // Mode 8 names mode 4's variant: found in the cache, nothing asked.
    v.debug_mode = 8;
    v.select(false, false);
    EXPECT_EQ(v.current(), mode4);
    EXPECT_EQ(src.names.size(), 2u);
    EXPECT_EQ(v.cache_size(), 2u);
    EXPECT_EQ(mode4->ref_count(), 3) << "the test's, the cache's and the current one";
    v.select(false, false);
    EXPECT_EQ(mode4->ref_count(), 3) << "a matching current variant takes nothing";

    // A failure clears the current variant and adds nothing to the cache. With no failed entry
    // stored, the two selects bring the requests from 2 to 4, and the next one can succeed once
    // the source does.
    src.fail = true;
    v.select(true, false);
    EXPECT_EQ(v.current(), nullptr);
    EXPECT_EQ(v.cache_size(), 2u);
    EXPECT_EQ(mode4->ref_count(), 2) << "the old current variant was let go";
    v.select(true, false);
    EXPECT_EQ(src.names.size(), 4u) << "a failed variant is asked for again";
    src.fail = false;
    v.select(true, false);
    EXPECT_NE(v.current(), nullptr);
    EXPECT_EQ(v.cache_size(), 3u);
}

TEST(combine_variants, prefetchMakesTheFinalVariantsAndRestoresTheMode) {
    test_support::log_recorder log;
    fake_source src;
    combine_variants v(src);
    // A mode other than 0 shows that prefetch switches to the final image for its own work and
    // then puts the caller's mode back.
    v.debug_mode = 9;
    v.prefetch();
    EXPECT_EQ(v.debug_mode, 9);
    EXPECT_EQ(v.cache_size(), 4u);
    // Shafts vary fastest, then the gas mask. The fifth request is the separate ssao shader, which
    // explains five names against four cache entries.
    const std::vector<std::string> expected = {"combine/pm_final=1", "combine/use_lshafts=1/pm_final=1",
                                               "combine/use_gasmask=1/pm_final=1",
                                               "combine/use_gasmask=1/use_lshafts=1/pm_final=1", "ssao"};
    EXPECT_EQ(src.names, expected);
    EXPECT_EQ(src.textures.back(), "/t_zbuffer4x=$zbuffer4x/t_mc=$aovec");
    EXPECT_NE(v.ssao(), nullptr);
    EXPECT_TRUE(log.has_line("*** recompile_combiner_prefetch:before"));
    EXPECT_TRUE(log.has_line("*** recompile_combiner_prefetch:after"));
    v.prefetch();
    EXPECT_EQ(src.names.size(), expected.size()) << "a second prefetch finds everything made";
}

TEST(combine_variants, assignTakesTheHandleOnlyForTheCurrentVariant) {
    fake_source src;
    combine_variants v(src);
    shader_instance* handle = nullptr;
    v.assign(handle, "bloom", "/t=a", -1, "post");
    ASSERT_NE(handle, nullptr);
    shader_instance* first = handle;
    // With 3 in place of -1 the shader is still requested, but the handle keeps its old value. The
    // new instance is left with only the reference held in made.
    v.assign(handle, "bloom", "/t=a", 3, "post");
    EXPECT_EQ(handle, first);
    EXPECT_EQ(src.made.back()->ref_count(), 1) << "a looked-up variant is released at once";
    v.assign(handle, "bloom2", "/t=b", -1, "post");
    EXPECT_NE(handle, first);
    EXPECT_EQ(first->ref_count(), 1) << "the old handle's reference went";
    // The handle is a raw pointer that owns a reference, so the test has to give it back itself.
    handle->release();
}

using combine_pass = list_fixture;

TEST_F(combine_pass, withoutCameraEntityTheGasMaskConstantsCarryOnlyK) {
    fake_source src;
    combine_variants v(src);
    combine_pulse pulse;
    combine_pass_inputs in;
    // The spans are 3 - 1 = 2 and 7 - 3 = 4, which give 1 / 2 = 0.5, 3 / 4 = 0.75 and 1 / 4 =
    // 0.25.
    in.dof_near = 1, in.dof_focus = 3, in.dof_far = 7;
    in.gasmask = 0.5f;
    in.tint = {2, 2, 2, 1};
    in.pp_vector = {1, 1, 1};
    record_combine_pass(list, in, pulse, v);
    recorded r = decode(list);
    // For a gasmask of 0.5 this is 0.5125. Without a camera entity, the tint and vector set above
    // must leave no trace in xyz.
    const float k = 0.5f * 0.975f + 0.025f;
    expect_vec(r.constants[fc_pp_dof][0], 0.5f, 0.75f, 0.25f, 0.5f, "dof");
    expect_vec(r.constants[fc_pp_gasmask][0], 0, 0, 0, k, "gasmask");
    expect_vec(r.constants[fc_pp_gasmask_c][0], 0, 0, 0, k, "gasmask_c");
    ASSERT_NE(r.effect, nullptr);
    // The effect's payload starts with the shader's address in two words; the third is the
    // technique's index, 0 because the fake instance has just one.
    EXPECT_EQ(rcmd_handle(r.effect), uint64_t(uintptr_t(v.current())));
    EXPECT_EQ(r.effect[2], 0u) << "technique combine_post";
    EXPECT_EQ(r.order.back(), uint32_t(rcmd_draw));
    EXPECT_EQ(v.current_description(), "combine/pm_final=1");
    EXPECT_EQ(pulse.overlay_colour, 0u);

    // A variant that cannot be made draws nothing: the triangle would take the last effect set.
    fake_source none;
    none.fail = true;
    combine_variants nv(none);
    render_cmd_list other{backend};
    other.store_viewport(0, 0, 640, 360);
    record_combine_pass(other, in, pulse, nv);
    r = decode(other);
    EXPECT_EQ(r.effect, nullptr);
    EXPECT_EQ(std::count(r.order.begin(), r.order.end(), uint32_t(rcmd_draw)), 0);
    expect_vec(r.constants[fc_pp_gasmask][0], 0, 0, 0, k, "the constants still");
}

TEST_F(combine_pass, cameraEntityTintAmbientFloorAndPulse) {
    fake_source src;
    combine_variants v(src);
    combine_pulse pulse;
    combine_camera_entity cam;
    combine_pass_inputs in;
    in.camera = &cam;
    in.pp_vector = {1, 2, 3};
    in.tint = {1, 1, 1, 1};
    in.ambient = {0, 0.1f, 1.0f};
    in.gasmask_amount = 1.0f;
    // A negative shaft value still selects the shafts variant, as the description checked below
    // shows.
    in.light_shafts = -0.5f;
    // A view that swaps x and y.
    in.view = matrix::identity();
    in.view.m[0][0] = 0, in.view.m[0][1] = 1, in.view.m[1][0] = 1, in.view.m[1][1] = 0;
    record_combine_pass(list, in, pulse, v);
    recorded r = decode(list);
    // The vector (1, 2, 3) goes through the view, which swaps its first two parts. A gasmask left
    // at its default gives only the 0.025 offset in w.
    expect_vec(r.constants[fc_pp_gasmask][0], 2, 1, 3, 0.025f, "gasmask");
    // Ambient 0 still gives the 0.25 floor; 0.1 gives 0.4; 1.0 is held at 1.5.
    expect_vec(r.constants[fc_pp_gasmask_c][0], 0.25f, 0.4f, 1.5f, 0.025f, "gasmask_c");
    EXPECT_EQ(v.current_description(), "combine/use_gasmask=1/use_lshafts=1/pm_final=1");
    // Rate 0: the pulse at full weight, phase 0 gives red 0.5, alpha 0.99.
    EXPECT_EQ(pulse.overlay_colour, 0xFC800000u);

    // A full rate follows the smoothed colour only, with alpha 0.66.
    cam.pulse_rate = 1.0f;
    cam.colour = {1, 0, 0};
    in.frame_seconds = 0.25f;
    record_combine_pass(list, in, pulse, v);
    // The phase was still 0 after the first pass, so this is the advance of one quarter-second
    // frame, about 0.785.
    EXPECT_NEAR(pulse.phase, 0.5 * 6.283185307179586 * 0.25, 1e-9);
    EXPECT_FLOAT_EQ(pulse.smoothed.x, 0.333f);
    // One frame moves the smoothed red from 0 to 0.333. Red is then 0.333 x 255 = 84.9, rounded to
    // 85, and alpha 0.66 x 255 = 168.3, rounded to 168.
    EXPECT_EQ(pulse.overlay_colour, (168u << 24) | (85u << 16));
}

} // namespace frame_constants_test_cases

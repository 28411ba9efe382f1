/*
 * Builds the text that names a combine effect variant, keeps each variant it obtains, and records
 * the final full-screen merge with one of them. record_combine_pass writes its constants and
 * advances the camera pulse, then calls select, which compares the description with the current
 * one, searches the cache and asks the shader source last. The description also reads debug_mode,
 * gi_enabled and sun_lit, so those must be set before the pass is recorded. The current variant
 * and its cache entry hold separate references, and clear gives both back.
 */
#include "urender/scene/combine_pass.h"

#include "core/log/log.h"
#include "urender/device/render_cmd_list.h"
#include "urender/scene/frame_constants.h"
#include "urender/shaders/shader_instance.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

constexpr uint32_t combine_description_limit = 260;
constexpr uint32_t combine_textures_limit = 1024;

// gi_final matters to mode 0 alone: without it mode 0 gives the same text as mode 1, so the two
// share a cache entry. An unlisted mode such as 19 adds no option.
const char* combine_mode_option(int32_t mode, bool gi_final) {
    switch (mode) {
    case 0:
        return gi_final ? "/pm_final=1" : "/pm_final=1/nogi=1";
    case 1:
        return "/pm_final=1/nogi=1";
    case 2:
        return "/pm_diffuse=1";
    case 3:
        return "/pm_diffuse_ao=1";
    case 4:
    case 8: // the accumulator twice: both views share one variant
        return "/pm_accumulator=1";
    case 5:
        return "/pm_acc_diffuse=1";
    case 6:
        return "/pm_acc_gi=1";
    case 7:
        return "/pm_acc_specular=1";
    case 9:
        return "/pm_normals=1";
    case 10:
        return "/pm_gloss=1";
    case 11:
        return "/pm_material=1";
    case 12:
        return "/pm_ao_full=1";
    case 13:
        return "/pm_ao_static=1";
    case 14:
        return "/pm_ao_ssao=1";
    case 15:
        return "/pm_skin=1";
    case 16:
        return "/pm_vels=1";
    case 17:
        return "/pm_distort=1";
    case 18:
        return "/pm_pps=1";
    case 20:
        return "/pm_editor=1";
    default:
        return "";
    }
}

// The textures every combine variant reads, in the order its effect binds them.
std::string combine_textures() {
    static const char* const parts[] = {
        "/t_gm_base=$hud_gasmask",
        "/t_gm_dist=$hud_gasmask_dist",
        "/t_image_nomsaa_srcdof=$tmp0",
        "/t_image__nomsaa_dstdof=$nrm",
        "/t_ssao=$ssao",
        "/t_bloom=$blm1",
        "/t_bloom_n=$blm2",
        "/t_bloom_b=$blm3",
        "/t_dudv=$nrm",
        "/t_grade=$grd",
        "/t_zbuffer4x=$zbuffer4x",
        "/t_rgbnoise=noise",
        "/t_lensdirt=fx\\fx_lensdirt",
        "/t_fxaa_image=$clr",
        "/t_shr=$gi_ra",
        "/t_shg=$gi_ga",
        "/t_shb=$gi_ba",
    };
    std::string s;
    for (const char* p : parts)
        s += p;
    if (s.size() > combine_textures_limit) s.resize(combine_textures_limit);
    return s;
}

uint32_t overlay_channel(float v) {
    const float x = v * 255.0f + 0.5f;
    return x <= 0.0f ? 0u : x >= 255.0f ? 255u : uint32_t(x);
}

} // namespace

bool sun_has_light(const vec3f& c, bool enabled) {
    return enabled && c.x * 0.3f + c.y * 0.48f + c.z * 0.22f > 1e-5f;
}

void combine_variants::clear() {
    if (current_) current_->release();
    if (ssao_) ssao_->release();
    current_ = ssao_ = nullptr;
    current_text_.clear();
    for (entry* e : cache_) {
        if (e->fx) e->fx->release();
        delete e;
    }
    cache_.clear();
}

std::string combine_variants::description(bool light_shafts, bool gas_mask) const {
    std::string s = "combine";
    if (gas_mask) s += "/use_gasmask=1";
    if (light_shafts) s += "/use_lshafts=1";
    s += combine_mode_option(debug_mode, sun_lit && gi_enabled);
    if (s.size() > combine_description_limit) s.resize(combine_description_limit);
    return s;
}

void combine_variants::select(bool light_shafts, bool gas_mask) {
    const std::string text = description(light_shafts, gas_mask);
    if (current_ && text == current_text_) return;
    for (entry* e : cache_)
        if (e->text == text) {
            e->fx->add_ref();
            if (current_) current_->release();
            current_ = e->fx;
            current_text_ = text;
            return;
        }
    shader_instance* made =
        source_.shader_by_name(text.c_str(), combine_textures().c_str(), 0, -1, "unknown");
    // A failed request also drops the old variant and empties the text, so current() is null
    // rather than a variant that no longer matches.
    if (current_) current_->release();
    current_ = made;
    current_text_ = made ? text : std::string();
    // A failed request leaves no entry, so the next frame asks again.
    if (!made) return;
    // The request's reference belongs to current_; the cache entry needs its own, because the next
    // switch releases current_.
    made->add_ref();
    cache_.push_back(new entry{text, made});
}

void combine_variants::prefetch() {
    const int32_t mode = debug_mode;
    debug_mode = 0;
    log_write("*** recompile_combiner_prefetch:before");
    // Bit 0 switches light shafts and bit 2 the gas mask, so the seven steps cover four
    // combinations: 0 and 2 ask for neither, 1 and 3 for shafts, 4 and 6 for the mask, 5 for both.
    // Repeats are found in the cache if the first request succeeded. The last step asks for the
    // mask alone, and that choice stands until the next select.
    for (uint32_t i = 0; i <= 6; ++i)
        select((i & 1) != 0, (i & 4) != 0);
    if (!ssao_)
        ssao_ = source_.shader_by_name("ssao", "/t_zbuffer4x=$zbuffer4x/t_mc=$aovec", 0, -1, "unknown");
    debug_mode = mode;
    log_write("*** recompile_combiner_prefetch:after");
}

void combine_variants::assign(shader_instance*& handle, const char* name, const char* description,
                              int32_t variant, const char* tag) {
    shader_instance* s = source_.shader_by_name(name, description, 0, variant, tag);
    if (variant != -1) {
        if (s) s->release();
        return;
    }
    // The new reference came with the request, before the old one goes.
    if (handle) handle->release();
    handle = s;
}

void record_combine_pass(render_cmd_list& list, const combine_pass_inputs& in, combine_pulse& pulse,
                         combine_variants& variants) {
    const float n = in.dof_near, m = in.dof_focus, f = in.dof_far;
    // For distances 2, 10 and 50 this gives 0.25, 0.25, 0.025 and 0.125: depth * 0.125 - 0.25 runs
    // from 0 at near to 1 at focus, and depth * 0.025 - 0.25 from 0 at focus to 1 at far.
    // Neighbouring distances must differ, or the divisor is zero.
    record_shared_constant(list, fc_pp_dof, {n / (m - n), m / (f - m), 1.0f / (f - m), 1.0f / (m - n)});
    const float k = in.gasmask * 0.975f + 0.025f;

    // Without a camera both stay zero, and the pulse and overlay colour keep their last values.
    vec3f v{0, 0, 0}, t{0, 0, 0};
    if (in.camera) {
        const matrix& w = in.view;
        const vec3f& p = in.pp_vector;
        for (int c = 0; c < 3; ++c)
            (&v.x)[c] = p.x * w.m[0][c] + p.y * w.m[1][c] + p.z * w.m[2][c];
        // The 0.1 floor keeps the mean above zero for a non-negative tint, and the division makes
        // the channels average 1: tint (1, 0, 0) becomes (1, 0.1, 0.1), then (2.5, 0.25, 0.25).
        t = {in.tint.x * 0.9f + 0.1f, in.tint.y * 0.9f + 0.1f, in.tint.z * 0.9f + 0.1f};
        const float mean = (t.x + t.y + t.z) / 3.0f;
        t = {t.x / mean, t.y / mean, t.z / mean};

        // d reaches 1 at a pulse rate of about 0.33; the phase then advances half a cycle a
        // second, against two cycles at rate 0.
        const float d = std::clamp(in.camera->pulse_rate * 3.030303f, 0.0f, 1.0f), h = 1.0f - d;
        constexpr double two_pi = 6.283185307179586;
        pulse.phase += (double(d) * 0.5 * two_pi + double(h) * 2.0 * two_pi) * double(in.frame_seconds);
        vec3f& sm = pulse.smoothed;
        sm.x += (in.camera->colour.x - sm.x) * 0.333f;
        sm.y += (in.camera->colour.y - sm.y) * 0.333f;
        sm.z += (in.camera->colour.z - sm.z) * 0.333f;
        const float q = float(std::sin(pulse.phase));
        const vec3f c{sm.x + (0.5f + 0.5f * q - sm.x) * h, sm.y + (0.0f - sm.y) * h,
                      sm.z + (0.0f - sm.z) * h};
        pulse.overlay_colour = overlay_channel(0.66f + 0.33f * h) << 24 | overlay_channel(c.x) << 16 |
                               overlay_channel(c.y) << 8 | overlay_channel(c.z);
    }
    // An ambient channel of 0.1 at lumscale 1 gives 0.4; black gives the lower limit, 0.25.
    float wv[3];
    for (int i = 0; i < 3; ++i)
        wv[i] = std::clamp(std::max((&in.ambient.x)[i], 0.001f) * in.lumscale_amb * 4.0f, 0.25f, 1.5f);
    record_shared_constant(list, fc_pp_gasmask, {v.x, v.y, v.z, k});
    record_shared_constant(list, fc_pp_gasmask_c,
                           {t.x * t.x * wv[0], t.y * t.y * wv[1], t.z * t.z * wv[2], k});

    variants.select(std::fabs(in.light_shafts) >= 0.001f, in.gasmask_amount > 0.0f);
    // Without its effect the triangle would draw with whatever effect the list set last.
    if (!variants.current()) return;
    list.set_effect(variants.current(), "combine_post");
    list.draw_fullscreen_triangle();
}

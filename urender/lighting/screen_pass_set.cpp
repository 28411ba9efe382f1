/*
 * Creates the frame's render targets and effects through the host and records each stage's binds,
 * clears and full-screen draws into the host's command list. The constructor makes the fixed
 * resources and then runs create_targets, destroy gives everything back, and before_reset and
 * after_reset carry the set across a device reset. Stages go through bind, clear_colour,
 * clear_depth and fullscreen, so the recorded order is the order of the work. "$nrm", "$acc",
 * "$clr" and "$ssao" each serve more than one purpose in a frame, so a stage moved earlier can
 * overwrite data that another still has to read.
 */
#include "urender/lighting/screen_pass_set.h"

#include <algorithm>

#include <cmath>
#include <cstring>
#include <string>

#include "core/math/engine_random.h"
#include "core/math/matrix_inverse.h"
#include "urender/device/render_cmd_list.h"
#include "urender/device/render_words.h"
#include "urender/shaders/shader_instance.h"
#include "urender/textures/texture.h"

namespace {

// One Newton step on top of the plain reciprocal root tightens the rounding. x must be above 0:
// the division has no guard, so the caller tests the length first.
float refined_rsqrt(float x) {
    const float r = 1.0f / std::sqrt(x);
    return r * (1.5f - 0.5f * x * r * r);
}

// Truncates toward zero and clamps to the symmetric range -127 to 127, so opposite directions get
// opposite bytes: 0.5 gives 63.75 and so 63, 1.0 gives 127.5 and so 127, -1.0 gives -127.
int32_t kernel_byte(float v) {
    int32_t i = int32_t(v * 127.5f);
    return i < -127 ? -127 : i > 127 ? 127 : i;
}

} // namespace

// Picks points evenly on the unit sphere from points in the unit disc, then folds them to z >= 0.
// Traced for u = 0.5, v = 0: s = 0.25, root = 0.866, the direction is (0.866, 0, 0.5) and the
// texel 0x6E003F.
void screen_occlusion_kernel(uint32_t (&texels)[256]) {
    uint32_t state = 1;
    auto draw = [&] { return 2.0f * float(engine_random_step(state)) / 32767.0f - 1.0f; };
    for (uint32_t& t : texels) {
        float u = 0.0f, v = 0.0f;
        // Pairs outside the disc are drawn again: with s above 1 the root below would be taken of
        // a negative number and give NaN. The number of draws for a texel therefore varies.
        do {
            u = draw();
            v = draw();
        } while (u * u + v * v > 1.0f);
        const float s = u * u + v * v;
        const float root = std::sqrt(1.0f - s);
        float x = 2.0f * u * root, y = 2.0f * v * root, z = std::fabs(1.0f - 2.0f * s);
        const float len2 = x * x + y * y + z * z;
        const float r = len2 > 0.0f ? refined_rsqrt(len2) : 0.0f;
        x *= r, y *= r, z = std::fabs(z * r);
        // The cast to uint8_t comes before the widening, so a negative component stays within its
        // own 8 bits: -1 becomes 0xFF instead of setting all the bits above it.
        t = (uint32_t(uint8_t(kernel_byte(x))) << 16) | (uint32_t(uint8_t(kernel_byte(y))) << 8) |
            uint32_t(uint8_t(kernel_byte(z)));
    }
}

// Takes four steps a texel, 131072 in all, from the shared sequence, so whatever draws from it
// afterwards depends on this having run. When the resize fails no step is taken, and the
// constructor goes by the empty array to skip the texture.
void screen_noise_volume(u_vector32<uint32_t>& texels) {
    if (!texels.resize(32u * 32u * 32u)) return;
    for (uint32_t& t : texels) {
        // Bits 16 to 23 of each step: the low byte of what the step answers.
        const uint32_t a = engine_random_step() & 0xFFu, b = engine_random_step() & 0xFFu;
        const uint32_t c = engine_random_step() & 0xFFu, d = engine_random_step() & 0xFFu;
        // The fourth draw lands in the top byte and the first in bits 16 to 23; another order
        // would change the volume for the same sequence.
        t = d << 24 | a << 16 | b << 8 | c;
    }
}

// Leaves out untouched when it returns false, so the caller has to supply its own matrix then, as
// render_ssao does with the identity.
bool screen_occlusion_matrix(const matrix& projection, matrix& out) {
    matrix inverse;
    if (!matrix_inverse(inverse, projection)) return false;
    matrix s = matrix::identity();
    // With row vectors this takes texture coordinates to clip space and flips the vertical axis:
    // (0, 0) becomes (-1, 1) and (1, 1) becomes (1, -1).
    s.m[0][0] = 2.0f;
    s.m[1][1] = -2.0f;
    s.m[3][0] = -1.0f;
    s.m[3][1] = 1.0f;
    matrix z = matrix::identity();
    z.m[2][2] = -1.0f;
    out = matrix_mul(matrix_mul(s, inverse), z);
    return true;
}

screen_pass_set::screen_pass_set(screen_pass_host& host) : host_(host) {
    // The pass resources first: the occlusion query effect, the shadow atlas and the map targets.
    occq_ = host_.screen_effect("occq", "null");
    fetch(smd_, "$smd", screen_format_depth24_stencil8, 64);
    fetch(rsmf_, "$rsmf", screen_format_rgba8_srgb, 64);
    fetch(rsmn_, "$rsmn", screen_format_rgba8_snorm, 64);
    u_vector32<uint32_t> noise;
    screen_noise_volume(noise);
    if (!noise.empty())
        rnd3_ = host_.screen_texture("$rnd3", screen_format_rgba8_snorm, 32, 32, 32, noise.data());
    uint32_t kernel[256];
    screen_occlusion_kernel(kernel);
    aovec_ = host_.screen_texture("$aovec", screen_format_rgba8_snorm, 16, 16, 1, kernel);
    // A virtual call made during construction reaches this class's own version, so an override in
    // a derived class does not run here.
    create_targets();
}

screen_pass_set::~screen_pass_set() {
    destroy();
}

// before_reset and after_reset both decide by this function, so a change of its rule moves them
// together. API 2 gets 8-bit normals at quality 2 and 16-bit floats at quality 3.
uint32_t screen_pass_set::normal_format(int32_t api, int32_t quality) {
    return api == 0 || quality == 3 ? screen_format_rgba16f : screen_format_rgba8_snorm;
}

// The new reference is held in t before the old handle lets go, so asking again for a name that is
// already held never leaves the target without an owner in between.
void screen_pass_set::fetch(ref_ptr<texture>& handle, const char* name, uint32_t format, uint32_t size_code) {
    ref_ptr<texture> t = host_.screen_target(name, format, size_code);
    handle = t;
}

// Sizes the copy at a sixteenth of the render size on each axis, rounded down: 1920 x 1080 gives
// 120 x 67, or 8040 floats. The fill of 1.0 is the value the depth is cleared to, so until real
// depth is copied in, the buffer reads as an empty scene.
void screen_pass_set::size_cpu_depth() {
    const screen_pass_inputs in = host_.screen_inputs();
    cpu_width_ = cpu_pitch_ = in.render_width >> 4;
    cpu_height_ = in.render_height >> 4;
    cpu_depth_.clear();
    // Widened before the multiplication so that the product cannot wrap at 32 bits. If the memory
    // cannot be had, all the sizes go to 0 and agree with the empty buffer.
    const uint64_t n = uint64_t(cpu_width_) * cpu_height_;
    if (n && !cpu_depth_.resize(n)) cpu_width_ = cpu_height_ = cpu_pitch_ = 0;
    for (float& d : cpu_depth_)
        d = 1.0f;
}

void screen_pass_set::create_targets() {
    const screen_pass_inputs in = host_.screen_inputs();
    fetch(pos_, "$pos", screen_format_rgba16f, 1);
    // The format is remembered because before_reset compares it with the one the settings then ask
    // for.
    nrm_format_ = normal_format(in.api, in.quality);
    fetch(nrm_, "$nrm", nrm_format_, 1);
    fetch(clr_, "$clr", in.api < 1 ? screen_format_rgba16f : screen_format_rgba8_srgb, 1);
    fetch(tmp0_, "$tmp0", screen_format_rgba16f, 1);
    fetch(hq_frame0_, "$hq_frame0", screen_format_rgba16f, 1);
    fetch(hq_frame1_, "$hq_frame1", screen_format_rgba16f, 1);
    fetch(hq_proxy_, "$hq_proxy", screen_format_rgba16f, 1);
    // screen_effect hands over one reference, so the effect from an earlier call has to be
    // released before its pointer is overwritten; the two effects further down follow the same
    // rule.
    if (hq_screen_) hq_screen_->release();
    const std::string hq = std::string("/t_hq_frame0=") + "$hq_frame0" + "/t_hq_frame1=" + "$hq_frame1" +
                           "/t_hq_source=" + "$hq_proxy";
    hq_screen_ = host_.screen_effect("hq_screen", hq.c_str());
    fetch(acc_, "$acc", screen_format_rgba16f, 1);
    fetch(ssao_, "$ssao", screen_format_rgba8_srgb, 1);
    fetch(blm1_, "$blm1", screen_format_rgba16f, 2);
    fetch(blm2_, "$blm2", screen_format_rgba16f, 2);
    fetch(blm3_, "$blm3", screen_format_rgba16f, 2);
    fetch(blmt_, "$blmt", screen_format_rgba16f, 2);
    fetch(bx2_, "$bx2", screen_format_rgba16f, 4);
    fetch(bx2t_, "$bx2t", screen_format_rgba16f, 4);
    fetch(bx4_, "$bx4", screen_format_rgba16f, 8);
    fetch(bx4t_, "$bx4t", screen_format_rgba16f, 8);
    fetch(bx8_, "$bx8", screen_format_rgba16f, 16);
    fetch(bx8t_, "$bx8t", screen_format_rgba16f, 16);
    fetch(bx16_, "$bx16", screen_format_rgba16f, 32);
    fetch(bx16t_, "$bx16t", screen_format_rgba16f, 32);
    size_cpu_depth();
    fetch(zbuffer4x_, "$zbuffer4x", screen_format_depth32, 2);
    fetch(zbuffer16x_, "$zbuffer16x", screen_format_r32f_readable, 8);
    if (zbuffer_maps_) zbuffer_maps_->release();
    zbuffer_maps_ = host_.screen_effect("zbuffer_maps", "/t_zbuffer4x=$zbuffer4x");
    if (bloom_) bloom_->release();
    bloom_ = host_.screen_effect("bloom", bloom_bindings());
}

// Each pointer and handle is nulled as it goes, so the destructor can run this again after an
// explicit call without releasing anything twice.
void screen_pass_set::destroy() {
    cpu_depth_.free();
    cpu_width_ = cpu_height_ = cpu_pitch_ = 0;
    zbuffer16x_ = nullptr;
    zbuffer4x_ = nullptr;
    // sun_accum_ is filled from outside through sun_accum_effect(), yet its reference is given up
    // here: whoever stores an effect there passes its reference to the set.
    for (shader_instance** e : {&bloom_, &zbuffer_maps_, &hq_screen_, &sun_accum_, &occq_})
        if (*e) {
            (*e)->release();
            *e = nullptr;
        }
    for (ref_ptr<texture>* t :
         {&hq_proxy_, &hq_frame1_, &hq_frame0_, &bx16t_, &bx16_, &bx8t_, &bx8_,  &bx4t_, &bx4_,
          &bx2t_,     &bx2_,       &blmt_,      &blm3_,  &blm2_, &blm1_, &ssao_, &tmp0_, &acc_,
          &clr_,      &nrm_,       &pos_,       &aovec_, &rnd3_, &rsmn_, &rsmf_, &smd_})
        *t = nullptr;
}

// Finds a target by comparing names in a fixed table. Names left out of it, such as "$bx2" or
// "$hq_proxy", answer null although the set holds those targets, and so does a listed name whose
// handle is empty.
texture* screen_pass_set::target(const char* name) const {
    const struct {
        const char* name;
        const ref_ptr<texture>* handle;
    } all[] = {{"$pos", &pos_},
               {"$nrm", &nrm_},
               {"$clr", &clr_},
               {"$acc", &acc_},
               {"$tmp0", &tmp0_},
               {"$ssao", &ssao_},
               {"$blm1", &blm1_},
               {"$blm2", &blm2_},
               {"$blm3", &blm3_},
               {"$smd", &smd_},
               {"$rnd3", &rnd3_},
               {"$aovec", &aovec_},
               {"$zbuffer4x", &zbuffer4x_},
               {"$zbuffer16x", &zbuffer16x_}};
    for (const auto& a : all)
        if (std::strcmp(a.name, name) == 0) return a.handle->get();
    return nullptr;
}

// Frees the CPU depth and lets the normal target go only when its format has to change. The null
// handle left behind is the signal on which after_reset fetches it again.
void screen_pass_set::before_reset() {
    cpu_depth_.free();
    cpu_width_ = cpu_height_ = cpu_pitch_ = 0;
    const screen_pass_inputs in = host_.screen_inputs();
    if (nrm_ && nrm_format_ != normal_format(in.api, in.quality)) {
        // The next fetch by name makes it again in the other format.
        nrm_->drop_target();
        nrm_ = nullptr;
    }
}

void screen_pass_set::after_reset() {
    const screen_pass_inputs in = host_.screen_inputs();
    if (!nrm_) {
        nrm_format_ = normal_format(in.api, in.quality);
        fetch(nrm_, "$nrm", nrm_format_, 1);
    }
    size_cpu_depth();
}

// Nine words: the command, then four handles of two words each. All four slots are written every
// time, so a null argument replaces whatever an earlier stage had bound there.
void screen_pass_set::bind(texture* a, texture* b, texture* c, texture* depth) {
    uint32_t* w = host_.screen_commands().reserve_words(9);
    w[0] = rcmd_word(rcmd_set_targets);
    rcmd_put_handle(w + 1, a);
    rcmd_put_handle(w + 3, b);
    rcmd_put_handle(w + 5, c);
    rcmd_put_handle(w + 7, depth);
}

// Acts on the targets bound before it in the list, so it has to follow its bind. The floats are
// copied bit for bit, 16 bytes after the command word.
void screen_pass_set::clear_colour(float r, float g, float b, float a) {
    uint32_t* w = host_.screen_commands().reserve_words(5);
    w[0] = rcmd_word(rcmd_clear_color);
    const float c[4] = {r, g, b, a};
    std::memcpy(w + 1, c, 16);
}

void screen_pass_set::clear_depth(float depth, uint32_t stencil) {
    uint32_t* w = host_.screen_commands().reserve_words(3);
    w[0] = rcmd_word(rcmd_clear_depth);
    std::memcpy(w + 1, &depth, 4);
    w[2] = stencil;
}

void screen_pass_set::fullscreen(const shader_instance* effect, const char* technique) {
    // Without its effect the triangle would draw with whatever effect the list set last.
    if (!effect || effect->technique_by_name(technique) == shader_instance::no_technique) return;
    render_cmd_list& list = host_.screen_commands();
    list.set_effect(effect, technique);
    list.draw_fullscreen_triangle();
}

void screen_pass_set::begin_frame() {
    const screen_pass_inputs in = host_.screen_inputs();
    host_.screen_viewport(in.output_width, in.output_height);
    // The render size comes last because the passes that follow draw at it.
    host_.screen_viewport(in.render_width, in.render_height);
    // GL has no read-only depth view to switch back from: the depth target stays writable.
    // The surface attributes start unlit (w 0), the colour at the background the sky covers.
    bind(pos_.get(), nrm_.get(), nullptr, nullptr);
    clear_colour(0.0f, 0.0f, 0.0f, 0.0f);
    bind(clr_.get(), nullptr, nullptr, base_dsv());
    clear_colour(in.background[0], in.background[1], in.background[2], in.background[3]);
    // The first bind of the frame has no depth target, so the depth can be cleared only after the
    // second one.
    clear_depth(1.0f, 0);
}

void screen_pass_set::begin_gbuffer() {
    bind(pos_.get(), nrm_.get(), clr_.get(), base_dsv());
}

// Reduces the scene depth in two steps and queues the smaller result for readback. The order
// matters: the effect is bound to read "$zbuffer4x", which the first step fills and the second
// bind takes off the output.
void screen_pass_set::end_gbuffer() {
    bind(nullptr, nullptr, nullptr, zbuffer4x_.get());
    fullscreen(zbuffer_maps_, "downsample_zbuffer");
    bind(zbuffer16x_.get(), nullptr, nullptr, nullptr);
    fullscreen(zbuffer_maps_, "downsample_zbuffer2");
    if (zbuffer16x_ && zbuffer16x_->target_view) {
        uint32_t* w = host_.screen_commands().reserve_words(5);
        w[0] = rcmd_word(rcmd_copy_to_readback);
        rcmd_put_handle(w + 1, zbuffer16x_->target_view);
        rcmd_put_handle(w + 3, zbuffer16x_->target_view);
    }
    // Puts the colour and depth back, since the steps above left "$zbuffer16x" as the output.
    bind(clr_.get(), nullptr, nullptr, base_dsv());
}

void screen_pass_set::begin_decals() {
    // The decal shaders write colour only: an output they leave unwritten would be undefined in
    // the normal target, so the normals stay unbound.
    bind(clr_.get(), nullptr, nullptr, base_dsv());
}

void screen_pass_set::end_decals() {
    host_.screen_commands().submit();
}

void screen_pass_set::begin_shadow_page() {
    // Depth only. Every call clears "$smd", so what an earlier page left there has to be used
    // before the next one begins.
    bind(nullptr, nullptr, nullptr, smd_.get());
    clear_depth(1.0f, 0);
}

void screen_pass_set::begin_accumulation() {
    bind(acc_.get(), nullptr, nullptr, base_dsv());
    const uint32_t frame = host_.screen_inputs().frame;
    // Only the first call with a new frame number clears; later ones add to the light already
    // there. With the stamp at 6, the first call in frame 7 clears and the second does not.
    // Calling set_accumulation_stamp with the current frame suppresses the clear.
    if (frame != accumulation_stamp_) {
        accumulation_stamp_ = frame;
        clear_colour(0.0f, 0.0f, 0.0f, 0.0f);
    }
}

void screen_pass_set::begin_combine() {
    bind(tmp0_.get(), nullptr, nullptr, nullptr);
}

void screen_pass_set::end_combine() {
    // Keeps the combined image as the output and attaches the scene depth, so that what is drawn
    // next can be tested against it.
    bind(tmp0_.get(), nullptr, nullptr, base_dsv());
}

void screen_pass_set::begin_bloom() {
    bind(blm1_.get(), blm2_.get(), blm3_.get(), nullptr);
}

void screen_pass_set::begin_distortion() {
    // Reuses "$nrm" and wipes it, so every pass that reads the surface normals has to come before
    // this stage.
    bind(nrm_.get(), nullptr, nullptr, base_dsv());
    clear_colour(0.0f, 0.0f, 0.0f, 0.0f);
}

void screen_pass_set::begin_final() {
    const screen_pass_inputs in = host_.screen_inputs();
    host_.screen_viewport(in.output_width, in.output_height);
    host_.screen_viewport(in.render_width, in.render_height);
    // "$ssao" held the occlusion until now; the passes that read it must be done before the final
    // image goes over it.
    bind(ssao_.get(), nullptr, nullptr, nullptr);
}

void screen_pass_set::end_final() {
    const screen_pass_inputs in = host_.screen_inputs();
    const shader_instance* combine = host_.screen_combine();
    texture* back = host_.screen_named("$base_rtv");
    const float s = in.supersample_scale;
    // At a scale of 1 one pass goes straight to the back buffer. Otherwise the smoothed picture
    // goes into "$clr" at the render size first and a second pass fits it to the output. At 1.5
    // the HUD is drawn between the two; at 0.75 it is not drawn here.
    if (std::fabs(s - 1.0f) >= 0.00001f) {
        bind(clr_.get(), nullptr, nullptr, nullptr);
        fullscreen(combine, "resolve_fxaa");
        if (s > 1.0f && in.draw_hud) host_.screen_hud();
        host_.screen_viewport(in.output_width, in.output_height);
        bind(back, nullptr, nullptr, nullptr);
        fullscreen(combine, "resolve_ssaa");
    } else {
        bind(back, nullptr, nullptr, nullptr);
        fullscreen(combine, "resolve_fxaa");
    }
}

void screen_pass_set::begin_velocity() {
    // Takes over "$acc" without a clear, so the combine must have read the light from it by now.
    bind(acc_.get(), nullptr, nullptr, base_dsv());
}

void screen_pass_set::render_ssao() {
    const screen_pass_inputs in = host_.screen_inputs();
    // Below quality 2 nothing is recorded and "$ssao" keeps its old content; clear_occlusion is
    // there to give it a neutral one.
    if (in.quality < 2) return;
    bind(ssao_.get(), nullptr, nullptr, nullptr);
    matrix m;
    if (!screen_occlusion_matrix(host_.screen_projection(), m)) m = matrix::identity();
    host_.screen_commands().set_constant_matrix_at(13, m);
    // A pixel of occlusion for four of the screen's, in the target's top left quarter.
    host_.screen_viewport(in.render_width >> 1, in.render_height >> 1);
    fullscreen(host_.screen_ssao(), "nssao");
    // Later passes expect the render size, so the halved viewport must not outlive this one.
    host_.screen_viewport(in.render_width, in.render_height);
}

// Leaves the viewport at a quarter of the render size on each axis; the caller has to set it back.
void screen_pass_set::bind_quarter_bloom() {
    bind(blm3_.get(), nullptr, nullptr, zbuffer4x_.get());
    const screen_pass_inputs in = host_.screen_inputs();
    host_.screen_viewport(in.render_width >> 2, in.render_height >> 2);
}

// Pairs the effect's texture names with target names. A target renamed in create_targets has to be
// renamed here too.
const char* screen_pass_set::bloom_bindings() {
    return "/t_image__msaa_srcdof=$pos_rsld/t_image_nomsaa_srcdof=$tmp0/t_fx=$blm1/t_fy=$blm2/t_fb=$blm3"
           "/t_fx1=$blmt/t_fb2=$bx2/t_fb2t=$bx2t/t_fb4=$bx4/t_fb4t=$bx4t/t_fb8=$bx8/t_fb8t=$bx8t"
           "/t_fb16=$bx16/t_fb16t=$bx16t";
}

// Answers 1 + 4 x dof_passes + 2 x bloom_passes steps, plus 9 with the wide part: 1, 2 and 1 give
// 1 + 4 + 4 + 9 = 18. A missing pyramid target drops the wide part alone, while a missing bloom
// image drops the whole chain.
uint32_t screen_pass_set::record_bloom_chain(int32_t dof_passes, int32_t bloom_passes, int32_t wide) {
    if (!bloom_ || bloom_->technique_by_name("build") == shader_instance::no_technique) return 0;
    // A step without its target would draw into whatever is bound: the lit image.
    if (!blm1_ || !blm2_ || !blm3_ || !blmt_) return 0;
    if (wide > 0)
        for (const ref_ptr<texture>* t : {&bx2_, &bx2t_, &bx4_, &bx4t_, &bx8_, &bx8t_, &bx16_, &bx16t_})
            if (!*t) wide = 0;
    const screen_pass_inputs in = host_.screen_inputs();
    uint32_t steps = 0;
    // A step into one target alone, at that target's share of the render size.
    auto step = [&](texture* to, uint32_t shift, const char* technique) {
        bind(to, nullptr, nullptr, nullptr);
        // A small render size would shift down to 0, so 1 is the floor: 50 >> 6 gives 0 and is
        // drawn as 1.
        host_.screen_viewport(std::max(in.render_width >> shift, 1u),
                              std::max(in.render_height >> shift, 1u));
        fullscreen(bloom_, technique);
        ++steps;
    };
    begin_bloom();
    host_.screen_viewport(std::max(in.render_width >> 2, 1u), std::max(in.render_height >> 2, 1u));
    fullscreen(bloom_, "build");
    ++steps;
    end_bloom();
    for (int32_t i = 0; i < dof_passes; ++i) {
        // A target cannot be read while it is being drawn into, so each blur lands in "$blmt"
        // first and a second step fills the image itself.
        step(blmt_.get(), 2, "filter_x");
        step(blm1_.get(), 2, "filter_t");
        step(blmt_.get(), 2, "filter_y");
        step(blm2_.get(), 2, "filter_t");
    }
    for (int32_t i = 0; i < bloom_passes; ++i) {
        step(blmt_.get(), 2, "filter_b");
        step(blm3_.get(), 2, "filter_t");
    }
    if (wide > 0) {
        // The shift has to match the size code given in create_targets: codes 4, 8, 16 and 32 go
        // with shifts 3, 4, 5 and 6. A width of 1920 gives 240, 120, 60 and 30.
        step(bx2t_.get(), 3, "scale2");
        step(bx2_.get(), 3, "filter2");
        step(bx4t_.get(), 4, "scale4");
        step(bx4_.get(), 4, "filter4");
        step(bx8t_.get(), 5, "scale8");
        step(bx8_.get(), 5, "filter8");
        step(bx16t_.get(), 6, "scale16");
        step(bx16_.get(), 6, "filter16");
        step(blm3_.get(), 2, "upscale");
    }
    host_.screen_viewport(in.render_width, in.render_height);
    return steps;
}

void screen_pass_set::clear_occlusion() {
    bind(ssao_.get(), nullptr, nullptr, nullptr);
    clear_colour(0.0f, 0.0f, 0.0f, 0.0f);
}

// Asks only for effects that are still null, so repeated calls neither replace a working effect
// nor leak its reference. The binding strings have to stay equal to those in create_targets.
void screen_pass_set::refresh_effects() {
    if (!occq_) occq_ = host_.screen_effect("occq", "null");
    if (!bloom_) bloom_ = host_.screen_effect("bloom", bloom_bindings());
    if (!zbuffer_maps_) zbuffer_maps_ = host_.screen_effect("zbuffer_maps", "/t_zbuffer4x=$zbuffer4x");
    if (!hq_screen_) {
        const std::string hq = std::string("/t_hq_frame0=") + "$hq_frame0" + "/t_hq_frame1=" + "$hq_frame1" +
                               "/t_hq_source=" + "$hq_proxy";
        hq_screen_ = host_.screen_effect("hq_screen", hq.c_str());
    }
}

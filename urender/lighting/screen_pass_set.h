// screen_pass_set: the frame's screen targets and the stages that bind them. The geometry passes
// write the surface attributes ("$pos" view-space position, "$nrm" view-space normal with w = 1 on
// every lit pixel, "$clr" the surface colour), the lighting passes add light into "$acc", the
// combine merges them into "$tmp0", the final post-process writes "$ssao" and the resolve puts the
// anti-aliased picture into the back buffer. A pixel whose "$nrm" w stays 0 (the cleared
// background, shading the geometry did itself) passes the combine unlit.
//
// Each stage records its target binds (and at times a clear or one full-screen pass) into the
// host's command list, in the order the front end's frame enters them. The set also owns the
// occlusion kernel "$aovec", the noise volume "$rnd3", the sun shadow atlas "$smd" and the CPU copy
// of "$zbuffer16x" (a sixteenth of the render size) that the occlusion tests read one frame late.
//
// Recording thread only.
#pragma once

#include <cstdint>

#include "core/containers/u_vector.h"
#include "core/math/matrix.h"
#include "core/refs/ref_counted.h"

class render_cmd_list;
class shader_instance;
class texture;

// What the set reads of the front end each time it needs it.
struct screen_pass_inputs {
    int32_t api = 2;     // 0 DX9 class, 1 DX10, 2 DX11
    int32_t quality = 2; // 0 to 3
    uint32_t output_width = 0, output_height = 0;
    uint32_t render_width = 0, render_height = 0;
    float supersample_scale = 1.0f;                 // linear: the square root of "r_supersample"
    uint32_t frame = 0;                             // the engine's frame number
    bool draw_hud = false;                          // the game and its level run (the HUD may be drawn)
    float background[4] = {0.0f, 0.0f, 0.0f, 1.0f}; // what an undrawn pixel shows
};

// The front end's side: targets and effects by name, the command list and the frame's values.
class screen_pass_host {
  public:
    // The render target of that name (made when new) with a format code and a size code.
    virtual ref_ptr<texture> screen_target(const char* name, uint32_t format, uint32_t size_code) = 0;
    // A texture made from bytes (width x height x depth texels of a format code); null when the
    // device cannot make it.
    virtual ref_ptr<texture> screen_texture(const char* name, uint32_t format, uint32_t width,
                                            uint32_t height, int32_t depth, const void* data) = 0;
    // The device's own targets ("$base_rtv", "$base_dsv").
    virtual texture* screen_named(const char* name) = 0;
    // An effect with its binding string, one reference for the caller; null when none.
    virtual shader_instance* screen_effect(const char* name, const char* bindings) = 0;
    // The pass set's current combine effect (the resolve's techniques live there) and the
    // occlusion effect ("nssao").
    virtual const shader_instance* screen_combine() = 0;
    virtual const shader_instance* screen_ssao() = 0;
    virtual render_cmd_list& screen_commands() = 0;
    virtual screen_pass_inputs screen_inputs() = 0;
    // The viewport size the following passes draw at.
    virtual void screen_viewport(uint32_t width, uint32_t height) = 0;
    // The frame camera's projection (row vectors, depth 0 to 1).
    virtual matrix screen_projection() = 0;
    // The HUD layer at the render size (inside the resolve when supersampling).
    virtual void screen_hud() = 0;

  protected:
    ~screen_pass_host() = default;
};

// Format codes of the targets.
enum : uint32_t {
    screen_format_rgba8_snorm = 3,
    screen_format_depth24_stencil8 = 6,
    screen_format_depth32 = 7,
    screen_format_rgba16f = 9,
    screen_format_rgba8_srgb = 13,
    screen_format_r32f_readable = 16,
};

// The "$aovec" kernel (256 texels of 8-bit signed x in bits 16-23, y 8-15, z 0-7) drawn from a
// private sequence seeded with 1: the same on every run.
void screen_occlusion_kernel(uint32_t (&texels)[256]);
// The "$rnd3" volume's 32768 texels drawn from the engine's shared sequence.
void screen_noise_volume(u_vector32<uint32_t>& texels);
// m_screen of the occlusion pass: S x P^-1 x Z (row vectors), texture coordinates and depth to
// view space with the depth axis negated. False when the projection has no inverse.
bool screen_occlusion_matrix(const matrix& projection, matrix& out);

class screen_pass_set {
  public:
    explicit screen_pass_set(screen_pass_host& host);
    virtual ~screen_pass_set();
    screen_pass_set(const screen_pass_set&) = delete;
    screen_pass_set& operator=(const screen_pass_set&) = delete;

    virtual void create_targets();
    virtual void shutdown() {}
    // Every handle goes, the last declared first.
    virtual void destroy();
    virtual void before_reset();
    virtual void after_reset();
    virtual void begin_frame();
    virtual void end_frame_setup() {}
    virtual void begin_gbuffer();
    virtual void end_gbuffer();
    virtual void begin_decals();
    virtual void end_decals();
    virtual void begin_shadow_page();
    virtual void end_shadow_page() {}
    virtual void begin_accumulation();
    virtual void end_accumulation() {}
    virtual void begin_combine();
    virtual void end_combine();
    virtual void end_post_lighting() {}
    virtual void begin_bloom();
    virtual void end_bloom() {}
    virtual void begin_distortion();
    virtual void end_distortion() {}
    virtual void begin_final();
    virtual void end_final();
    virtual void begin_velocity();
    virtual void end_velocity() {}
    void render_ssao();
    void bind_quarter_bloom();
    // The bloom and depth-of-field chain over "$tmp0": the build into the three bloom images,
    // the depth-of-field blur `dof_passes` times, the bloom blur `bloom_passes` times, then the
    // wide pyramid once when `wide` is above 0. Each step one full-screen triangle; answers the
    // steps recorded (none without the bloom effect).
    uint32_t record_bloom_chain(int32_t dof_passes, int32_t bloom_passes, int32_t wide);
    static const char* bloom_bindings();
    // "$ssao" bound and cleared to no occlusion (a frame without the occlusion pass).
    void clear_occlusion();
    // Asks again for the effects a start before the shaders could not make.
    void refresh_effects();
    uint32_t screen_frame() { return host_.screen_inputs().frame; }

    // The format "$nrm" wants at that API and quality level.
    static uint32_t normal_format(int32_t api, int32_t quality);

    texture* target(const char* name) const;
    uint32_t accumulation_stamp() const { return accumulation_stamp_; }
    void set_accumulation_stamp(uint32_t frame) { accumulation_stamp_ = frame; }
    // The CPU copy of "$zbuffer16x": width x height floats, pitch floats a row.
    uint32_t cpu_depth_width() const { return cpu_width_; }
    uint32_t cpu_depth_height() const { return cpu_height_; }
    const float* cpu_depth() const { return cpu_depth_.empty() ? nullptr : cpu_depth_.data(); }
    float* cpu_depth() { return cpu_depth_.empty() ? nullptr : cpu_depth_.data(); }
    // The effects the set keeps (sun accumulation is filled by its pass).
    shader_instance* occq_effect() const { return occq_; }
    shader_instance* zbuffer_effect() const { return zbuffer_maps_; }
    shader_instance* hq_effect() const { return hq_screen_; }
    shader_instance* bloom_effect() const { return bloom_; }
    shader_instance*& sun_accum_effect() { return sun_accum_; }

  private:
    struct named_target {
        const char* name;
        ref_ptr<texture> handle;
    };
    void fetch(ref_ptr<texture>& handle, const char* name, uint32_t format, uint32_t size_code);
    void size_cpu_depth();
    // One set_targets of up to three colour targets (from the first) and a depth target.
    void bind(texture* a, texture* b, texture* c, texture* depth);
    void clear_colour(float r, float g, float b, float a);
    void clear_depth(float depth, uint32_t stencil);
    void fullscreen(const shader_instance* effect, const char* technique);
    texture* base_dsv() { return host_.screen_named("$base_dsv"); }

    screen_pass_host& host_;
    // Pass resources.
    uint32_t accumulation_stamp_ = 0;
    shader_instance* occq_ = nullptr;
    shader_instance* sun_accum_ = nullptr;
    ref_ptr<texture> smd_, rsmf_, rsmn_, rnd3_, aovec_;
    // The screen targets, in their order.
    uint32_t nrm_format_ = 0;
    ref_ptr<texture> pos_, nrm_, clr_, acc_, tmp0_, ssao_;
    ref_ptr<texture> blm1_, blm2_, blm3_, blmt_;
    ref_ptr<texture> bx2_, bx2t_, bx4_, bx4t_, bx8_, bx8t_, bx16_, bx16t_;
    ref_ptr<texture> hq_frame0_, hq_frame1_, hq_proxy_;
    shader_instance* hq_screen_ = nullptr;
    shader_instance* bloom_ = nullptr;
    shader_instance* zbuffer_maps_ = nullptr;
    ref_ptr<texture> zbuffer4x_, zbuffer16x_;
    u_vector32<float> cpu_depth_;
    uint32_t cpu_width_ = 0, cpu_height_ = 0, cpu_pitch_ = 0;
};

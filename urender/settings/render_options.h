// The render settings: the storage behind the render console variables.
//
// The variables themselves are console commands (render_options.cpp, render_commands.cpp); the
// renderer reads this storage directly. Device-level options gather in `render_options`, whose
// applied copy the front end takes at creation and at reset: the renderer reads that copy, so a
// change reaches the device only when the front end applies the options. The switches of
// `g_render_feature_flags` and the two bits of the engine's option word are read every frame.
//
// When a change takes effect: every frame for the feature switches, the sun, shadow, lighting,
// level-of-detail and wall-mark variables, r_texmipbias, r_view_distance, r_gamma, flares and
// stereo; at the front end's reset for r_res_hor, r_res_vert, r_supersample, r_vsync, r_af_level
// and r_blur_level; only at the next start for r_quality_level and r_dx11_tess (the shader package
// is chosen by them, a reset refuses to run when they changed) and r_api (read at creation).
#pragma once

#include <cstdint>

struct render_options {
    uint32_t nvperf = 0;      // "-nvperf" on the command line, set at front-end creation
    int32_t width = 1280;     // r_res_hor
    int32_t height = 720;     // r_res_vert
    int32_t api = 0;          // r_api at front-end creation; lowered when only level 10 exists
    int32_t quality = 3;      // r_quality_level
    int32_t af_level = 0;     // r_af_level
    int32_t blur_level = 1;   // r_blur_level
    int32_t tessellation = 0; // r_dx11_tess
    uint32_t vsync = 0;       // from r_vsync when the options are applied
    float supersample = 1.0f; // from r_supersample when the options are applied
};

extern render_options g_render_options;

// Render switches: 0x01 r_sun, 0x02 r_sun_focus, 0x04 r_sun_tsm, 0x20 r_props, 0x40 r_clouds;
// 0x80 (read by the sector code) has no variable.
enum : uint32_t {
    render_feature_sun = 0x01,
    render_feature_sun_focus = 0x02,
    render_feature_sun_tsm = 0x04,
    render_feature_props = 0x20,
    render_feature_clouds = 0x40,
    render_feature_sectors = 0x80,
    render_feature_initial = 0x63,
};
extern uint32_t g_render_feature_flags;

// The engine's option word: 0x04 full-screen presentation (r_fullscreen), 0x10 vertical sync
// (r_vsync), 0x20 no texture streaming (set while a level or a saved game loads, and by the switch
// r_texnostreaming), 0x40 while the map loader runs its resource phase, 0x800 the debug switch
// vok_debug, which also selects the debug wall-mark shader. The game shell's statistics and debug
// switches own further bits (engine/commands/debug_switches.h).
enum : uint32_t {
    engine_flag_fullscreen = 0x04,
    engine_flag_vsync = 0x10,
    engine_flag_loading = 0x20,
    engine_flag_streaming = 0x40,
    engine_flag_debug_wallmarks = 0x800,
    engine_flags_initial = 0x4004,
};
extern uint32_t g_engine_flags;
// While 1 on a triple-screen display, the interface lays itself out on the centre third of the
// width; menus and passes that draw over the whole width clear it around their drawing.
extern uint8_t ui_use_centre_third;

// Plain variables the device and scene code read.
extern float r_gamma;
extern float r_texmipbias;
extern int32_t r_safe_area;
// "r_wireframe": the scene's surfaces drawn as their triangles' edges (the device backend reads it).
extern int32_t r_wireframe;
extern float r_ssaa_auto;
extern int32_t r_api_value;

extern float r_sun_tsm_projection, r_sun_tsm_bias;
extern float r_sun_depth_far_scale, r_sun_depth_far_bias, r_sun_depth_near_scale, r_sun_depth_near_bias;
extern float r_smap_depth_scale, r_smap_bias;
extern float r_lumscale_sun, r_lumscale_ao, r_lumscale_amb, r_specular, r_game_light_scale;
extern float r_lod_shadow_quality;
extern float r_bloom_kernel_scale;
extern float r_flares, r_flare_area_min, r_flare_area_max;

extern float r_lod;
extern int32_t r_adaptive_ssa;
extern float r_ssa_secondary_scale, r_glodswitch_1, r_glodswitch_2, r_lod_pfade_start, r_lod_pfade_end;
extern float r_lod_light_srange, r_lod_light_urange, r_lod_discard, r_lod_shader_range;

extern float r_wmark_fade_visible, r_wmark_fade_hidden, r_wmark_lifetime;
extern int32_t r_wmark_rlimit, r_wmark_limit, r_wmark_dynamic_limit;
extern float r_wmark_geom_shift, r_wmark_zshift;

extern int32_t r_zbuffer4x, r_zbuffer4x_water, r_zbuffer4x_debug;
extern int32_t r_dbg_stereo_auto_separation, r_dbg_stereo_separation_base, r_dbg_stereo_separation_zoom;
extern int32_t r_dbg_texture_usage, r_dbg_flares_percentage;
extern float rpts;

// Registers the render console variables again (the console replaces entries under the same name,
// so a second run changes nothing); module start and the render's global start both call it.
void render_register_commands();

// The render console variables over the storage of render_options.h.
#include "urender/settings/render_options.h"

#include "core/console/console.h"
#include "urender/settings/render_commands.h"
#include "urender/settings/render_services.h"

render_options g_render_options;
// The sun, sun focus, sun TSM, clouds and props switches below share this one word, so code that
// changes it must keep the bits of the others.
uint32_t g_render_feature_flags = render_feature_initial;
uint32_t g_engine_flags = engine_flags_initial;
uint8_t ui_use_centre_third = 0;

// These variables have constant initialisers, so they hold their values before any constructor
// runs, including those of the command objects further down that take their addresses.
float r_gamma = 1.0f;
float r_texmipbias = 0.0f;
int32_t r_safe_area = 0;
int32_t r_wireframe = 0;
// cmd_enum_ssaa reads this variable directly when code 255 is chosen. Its sync goes through the
// console's r_ssaa_auto command and falls back to the variable when that command is not found.
float r_ssaa_auto = 0.0f;
int32_t r_api_value = 0;

float r_sun_tsm_projection = 0.4f, r_sun_tsm_bias = -0.05f;
float r_sun_depth_far_scale = 1.0f, r_sun_depth_far_bias = -0.000001f;
float r_sun_depth_near_scale = 1.00001f, r_sun_depth_near_bias = -0.00004f;
float r_smap_depth_scale = 1.00001f, r_smap_bias = -0.0001f;
float r_lumscale_sun = 1.0f, r_lumscale_ao = 1.0f, r_lumscale_amb = 1.0f, r_specular = 1.0f;
float r_game_light_scale = 1.0f;
float r_lod_shadow_quality = 1.0f;
float r_bloom_kernel_scale = 0.0f;
float r_flares = 0.83f, r_flare_area_min = 0.5f, r_flare_area_max = 11.81f;

float r_lod = 1.0f;
int32_t r_adaptive_ssa = 1;
float r_ssa_secondary_scale = 0.3333333f, r_glodswitch_1 = 256.0f / 3.0f, r_glodswitch_2 = 128.0f / 3.0f;
float r_lod_pfade_start = 48.0f, r_lod_pfade_end = 32.0f;
float r_lod_light_srange = 66.0f, r_lod_light_urange = 125.0f, r_lod_discard = 4.0f,
      r_lod_shader_range = 21.328f;

float r_wmark_fade_visible = 0.1f, r_wmark_fade_hidden = 1.0f, r_wmark_lifetime = 90.0f;
int32_t r_wmark_rlimit = 256, r_wmark_limit = 512, r_wmark_dynamic_limit = 512;
float r_wmark_geom_shift = 0.0045f, r_wmark_zshift = 0.0000625f;

int32_t r_zbuffer4x = 2, r_zbuffer4x_water = 1, r_zbuffer4x_debug = 0;
int32_t r_dbg_stereo_auto_separation = 1, r_dbg_stereo_separation_base = 0, r_dbg_stereo_separation_zoom = 0;
int32_t r_dbg_texture_usage = 0, r_dbg_flares_percentage = 0;
float rpts = 0.005f;

namespace {

// The float range check of cmd_float (a thousandth of slack at each end, NaN refused).
bool float_accepted(const cmd_float& c, float v) {
    // The overriding execute methods ask this after the base call, because they take no result
    // from that call. It has to stay in step with cmd_float's own check, or the view record would
    // be updated for a refused value or missed for an accepted one. With a minimum of 0.5, 0.4995
    // passes and 0.49 does not. NaN fails because comparisons with it are false.
    return v >= c.min - 0.001f && v <= c.max + 0.001f;
}

// r_view_distance: the camera's view distance. A value set from the console takes effect at once:
// the blend target follows it and the blend stops.
class cmd_view_distance : public cmd_float {
  public:
    // Runs during static initialisation, so render_view_record must already give a record then.
    // The address taken here is only a first binding, which execute, status and as_float renew.
    cmd_view_distance()
        : cmd_float("r_view_distance", &render_view_record()->distance, 1.0f, 10000.0f, cmd_var) {}
    // The record is bound first so that the base class writes into the one now in force. An
    // accepted line, say 500, leaves distance and target at 500 and speed at 0; without the last
    // two steps a running blend would keep its old target. A refused line such as 20000 leaves
    // target and speed alone, so a blend goes on undisturbed.
    void execute(const char* args) override {
        view_distance_record* r = bind();
        cmd_float::execute(args);
        if (float_accepted(*this, float(atof(args)))) {
            r->target = r->distance;
            r->speed = 0.0f;
        }
    }
    // Binding changes the value pointer, which a const method may not do, hence the cast. It is
    // well defined because r_view_distance_cmd, the object behind it, is not const.
    void status(char* buf) const override {
        const_cast<cmd_view_distance*>(this)->bind();
        cmd_float::status(buf);
    }
    // Rebinds before handing itself out, so a caller that reads value directly sees the current
    // record. An address of the float kept by the caller would still name the old record after a
    // replacement.
    cmd_float* as_float() override {
        bind();
        return this;
    }

  private:
    // The record may have been replaced (the game session installs its own).
    view_distance_record* bind() {
        view_distance_record* r = render_view_record();
        value = &r->distance;
        return r;
    }
};

// r_bloom_kernel_scale: also sets the current view's bloom kernel scale.
class cmd_bloom_kernel_scale : public cmd_float {
  public:
    cmd_bloom_kernel_scale()
        : cmd_float("r_bloom_kernel_scale", &r_bloom_kernel_scale, 0.5f, 2.0f, cmd_var) {}
    // The base call comes first because the view gets *value, the number just stored. With the
    // range 0.5 to 2, a line of 1.5 reaches both the variable and the view, while 3 leaves the
    // view as it was. Only the record current at that moment is written; one installed later does
    // not receive the scale from here.
    void execute(const char* args) override {
        cmd_float::execute(args);
        if (float_accepted(*this, float(atof(args)))) render_view_record()->bloom_kernel_scale = *value;
    }
};

// The values have to lie within the 0 to 3 of r_quality_level and among those render_value_text
// knows, or a tip would offer a value outside the bounds or show an empty text. The nameless last
// row is what stops the loop in fill_tips.
const render_token quality_tokens[] = {
    {"$low", 0}, {"$medium", 1}, {"$high", 2}, {"$very_high", 3}, {nullptr, 0}};
const render_token anisotropy_tokens[] = {{"$af_4x", 0}, {"$af_16x", 1}, {nullptr, 0}};
const render_token blur_tokens[] = {{"$blur_off", 0}, {"$blur_normal", 1}, {nullptr, 0}};

// Device and presentation.
cmd_float r_ssaa_auto_cmd("r_ssaa_auto", &r_ssaa_auto, 0.0f, 1.0f, cmd_var_saved | cmd_script_safe);
cmd_on_off_mask r_vsync_cmd("r_vsync", &g_engine_flags, engine_flag_vsync, engine_flag_vsync,
                            engine_flag_vsync, cmd_var_saved);
cmd_on_off_mask r_fullscreen_cmd("r_fullscreen", &g_engine_flags, engine_flag_fullscreen,
                                 engine_flag_fullscreen, engine_flag_fullscreen, cmd_var_saved);
cmd_integer_tokens r_quality_level_cmd("r_quality_level", &g_render_options.quality, 0, 3, quality_tokens,
                                       cmd_var_saved | cmd_script_safe);
cmd_integer_tokens r_af_level_cmd("r_af_level", &g_render_options.af_level, 0, 1, anisotropy_tokens,
                                  cmd_var_saved | cmd_script_safe);
cmd_integer_tokens r_blur_level_cmd("r_blur_level", &g_render_options.blur_level, 0, 1, blur_tokens,
                                    cmd_var_saved);
// r_enum_tess sets this variable by running a console line with 0 or 1, so the bounds must keep
// admitting both.
cmd_integer r_dx11_tess_cmd("r_dx11_tess", &g_render_options.tessellation, 0, 1,
                            cmd_var_saved | cmd_script_safe);
cmd_float r_gamma_cmd("r_gamma", &r_gamma, 0.5f, 1.5f, cmd_var_saved);
cmd_float r_texmipbias_cmd("r_texmipbias", &r_texmipbias, -3.0f, 3.0f, cmd_var);
cmd_integer r_safe_area_cmd("r_safe_area", &r_safe_area, 0, 1, cmd_var);
cmd_integer r_wireframe_cmd("r_wireframe", &r_wireframe, 0, 1, cmd_var);

// Sun, shadows and lighting.
cmd_on_off_mask r_sun_cmd("r_sun", &g_render_feature_flags, render_feature_sun, render_feature_sun,
                          render_feature_sun, cmd_var);
cmd_on_off_mask r_sun_focus_cmd("r_sun_focus", &g_render_feature_flags, render_feature_sun_focus,
                                render_feature_sun_focus, render_feature_sun_focus, cmd_var);
cmd_on_off_mask r_sun_tsm_cmd("r_sun_tsm", &g_render_feature_flags, render_feature_sun_tsm,
                              render_feature_sun_tsm, render_feature_sun_tsm, cmd_var);
cmd_float r_sun_tsm_projection_cmd("r_sun_tsm_projection", &r_sun_tsm_projection, 0.001f, 0.8f, cmd_var);
cmd_float r_sun_tsm_bias_cmd("r_sun_tsm_bias", &r_sun_tsm_bias, -0.5f, 0.5f, cmd_var);
cmd_float r_sun_depth_far_scale_cmd("r_sun_depth_far_scale", &r_sun_depth_far_scale, 0.5f, 1.5f, cmd_var);
cmd_float r_sun_depth_far_bias_cmd("r_sun_depth_far_bias", &r_sun_depth_far_bias, -0.5f, 0.5f, cmd_var);
cmd_float r_sun_depth_near_scale_cmd("r_sun_depth_near_scale", &r_sun_depth_near_scale, 0.5f, 1.5f, cmd_var);
cmd_float r_sun_depth_near_bias_cmd("r_sun_depth_near_bias", &r_sun_depth_near_bias, -0.5f, 0.5f, cmd_var);
cmd_float r_smap_depth_scale_cmd("r_smap_depth_scale", &r_smap_depth_scale, 0.5f, 1.5f, cmd_var);
cmd_float r_smap_bias_cmd("r_smap_bias", &r_smap_bias, -0.5f, 0.5f, cmd_var);
cmd_float r_lumscale_sun_cmd("r_lumscale_sun", &r_lumscale_sun, -1.0f, 3.0f, cmd_var);
cmd_float r_lumscale_ao_cmd("r_lumscale_ao", &r_lumscale_ao, 0.0f, 3.0f, cmd_var);
cmd_float r_lumscale_amb_cmd("r_lumscale_amb", &r_lumscale_amb, 0.0f, 3.0f, cmd_var);
cmd_float r_specular_cmd("r_specular", &r_specular, 0.0f, 10.0f, cmd_var);
cmd_float r_game_light_scale_cmd("r_game_light_scale", &r_game_light_scale, 0.0f, 2.0f,
                                 cmd_var | cmd_script_safe);
cmd_float r_lod_shadow_quality_cmd("r_lod_shadow_quality", &r_lod_shadow_quality, 0.001f, 2.0f, cmd_var);
cmd_on_off_mask r_clouds_cmd("r_clouds", &g_render_feature_flags, render_feature_clouds,
                             render_feature_clouds, render_feature_clouds, cmd_var);
cmd_on_off_mask r_props_cmd("r_props", &g_render_feature_flags, render_feature_props, render_feature_props,
                            render_feature_props, cmd_var);
cmd_bloom_kernel_scale r_bloom_kernel_scale_cmd;
cmd_float r_flares_cmd("r_flares", &r_flares, 0.0f, 1.0f, cmd_var);
// Its range ends at 5 and that of r_flare_area_max begins at 6, so no pair of accepted values can
// bring the minimum up to the maximum.
cmd_float r_flare_area_min_cmd("r_flare_area_min", &r_flare_area_min, 0.0f, 5.0f, cmd_var);
cmd_float r_flare_area_max_cmd("r_flare_area_max", &r_flare_area_max, 6.0f, 16.0f, cmd_var);

// Level of detail.
cmd_float r_lod_cmd("r_lod", &r_lod, 0.01f, 100.0f, cmd_var);
cmd_integer r_adaptive_ssa_cmd("r_adaptive_ssa", &r_adaptive_ssa, 0, 1, cmd_var);
cmd_float r_ssa_secondary_scale_cmd("r_ssa_secondary_scale", &r_ssa_secondary_scale, 0.0f, 2.0f, cmd_var);
cmd_float r_glodswitch_1_cmd("r_glodswitch_1", &r_glodswitch_1, 0.0f, 1024.0f, cmd_var);
cmd_float r_glodswitch_2_cmd("r_glodswitch_2", &r_glodswitch_2, 0.0f, 1024.0f, cmd_var);
cmd_float r_lod_pfade_start_cmd("r_lod_pfade_start", &r_lod_pfade_start, 32.0f, 512.0f, cmd_var);
cmd_float r_lod_pfade_end_cmd("r_lod_pfade_end", &r_lod_pfade_end, 16.0f, 128.0f, cmd_var);
cmd_float r_lod_light_srange_cmd("r_lod_light_srange", &r_lod_light_srange, 10.0f, 100.0f, cmd_var);
cmd_float r_lod_light_urange_cmd("r_lod_light_urange", &r_lod_light_urange, 10.0f, 200.0f, cmd_var);
cmd_float r_lod_discard_cmd("r_lod_discard", &r_lod_discard, 0.0f, 16.0f, cmd_var);
cmd_float r_lod_shader_range_cmd("r_lod_shader_range", &r_lod_shader_range, 5.0f, 100.0f, cmd_var);
cmd_view_distance r_view_distance_cmd;

// Wall marks.
cmd_float r_wmark_fade_visible_cmd("r_wmark_fade_visible", &r_wmark_fade_visible, 0.01f, 1.0f, cmd_var);
cmd_float r_wmark_fade_hidden_cmd("r_wmark_fade_hidden", &r_wmark_fade_hidden, 0.01f, 2.0f, cmd_var);
cmd_float r_wmark_lifetime_cmd("r_wmark_lifetime", &r_wmark_lifetime, 5.0f, 300.0f, cmd_var);
cmd_integer r_wmark_rlimit_cmd("r_wmark_rlimit", &r_wmark_rlimit, 10, 1000, cmd_var);
cmd_integer r_wmark_limit_cmd("r_wmark_limit", &r_wmark_limit, 32, 1024, cmd_var);
cmd_integer r_wmark_dynamic_limit_cmd("r_wmark_dynamic_limit", &r_wmark_dynamic_limit, 32, 1024, cmd_var);
cmd_float r_wmark_geom_shift_cmd("r_wmark_geom_shift", &r_wmark_geom_shift, -0.1f, 0.1f, cmd_var);
cmd_float r_wmark_zshift_cmd("r_wmark_zshift", &r_wmark_zshift, 0.0f, 0.01f, cmd_var);

// Depth buffer, stereo and diagnostics.
cmd_integer r_zbuffer4x_cmd("r_zbuffer4x", &r_zbuffer4x, 0, 2, cmd_var);
cmd_integer r_zbuffer4x_water_cmd("r_zbuffer4x_water", &r_zbuffer4x_water, 0, 1, cmd_var);
cmd_integer r_zbuffer4x_debug_cmd("r_zbuffer4x_debug", &r_zbuffer4x_debug, 0, 1, cmd_var);
cmd_integer r_dbg_stereo_auto_separation_cmd("r_dbg_stereo_auto_separation", &r_dbg_stereo_auto_separation, 0,
                                             1, cmd_var);
// The upper bound is INT32_MAX, the largest number the variable can hold, so in effect only
// negative values are outside the range.
cmd_integer r_dbg_stereo_separation_base_cmd("r_dbg_stereo_separation_base", &r_dbg_stereo_separation_base, 0,
                                             2147483647, cmd_var_saved);
cmd_integer r_dbg_stereo_separation_zoom_cmd("r_dbg_stereo_separation_zoom", &r_dbg_stereo_separation_zoom, 0,
                                             2147483647, cmd_var_saved);
cmd_integer r_dbg_texture_usage_cmd("r_dbg_texture_usage", &r_dbg_texture_usage, 0, 1, cmd_var);
cmd_integer r_dbg_flares_percentage_cmd("r_dbg_flares_percentage", &r_dbg_flares_percentage, 0, 1, cmd_var);
cmd_float rpts_cmd("rpts", &rpts, 0.000001f, 0.1f, cmd_var);

} // namespace

// Adds the command objects of render_commands.cpp first, then five from this file. The order does
// not matter to r_enum_ssaa and r_enum_tess, which reach r_supersample and r_dx11_tess through the
// console at the time of use. The pointers name static objects, which the caller does not own.
void render_register_commands() {
    console* c = console::instance();
    // Eleven of the 32 slots are filled at present. render_custom_commands leaves out what does
    // not fit without a message, so the array must grow before the list passes 32.
    cmd_base* custom[32];
    const uint32_t n = render_custom_commands(custom, 32);
    for (uint32_t i = 0; i < n; ++i)
        c->add(custom[i]);
    cmd_base* const own[] = {&r_view_distance_cmd, &r_bloom_kernel_scale_cmd, &r_quality_level_cmd,
                             &r_af_level_cmd, &r_blur_level_cmd};
    for (cmd_base* cmd : own)
        c->add(cmd);
}

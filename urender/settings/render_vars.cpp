#include "urender/settings/render_vars.h"

#include "core/console/cmd_base.h"

// Defaults are the values in the data; the command objects only point at them, so a line that
// runs before the renderer exists already sets what the renderer will read.
float r_dao_smooth = 1.0f;
int32_t r_dao_enable = 1;
int32_t r_gi = 1;
float r_sun_near_range = 6.0f;
float r_sun_mid_range = 16.0f;
float r_sun_ortho_offcenter = 2.0f;
float r_sun_cop_initial_offs = 1000.0f;
float r_sun_ortho_initial_offs = 750.0f;
int32_t r_sun_intracull = 1;
float r_zpass_range = 100.0f;
int32_t r_zpass_bias = 0;
float r_lmb_treshold = 0.0001f;
float r_sun_specular = 1.0f;
float r_sun_shafts = 0.333f;
float r_mblur_threshold = 1.0f;
float sick_mblur = 0.0f;
int32_t r_filter_dof_passes = 1;
int32_t r_filter_bloom_passes = 1;
int32_t r_filter_bloom_wide = 1;
float r_gi_snap_fwd = 0.33f;
int32_t r_gi_dbg_grid = 0;
int32_t r_gi_pattern = 0;
float r_gi_volume = 1.0f;
int32_t r_dvd = 1;
float r_latt_factor = 0.96f;
float r_lambient = 1.0f;
float r_lshadowed = 1.0f;
float r_ldesaturate = 0.0f;
int32_t r_lsrgb = 0;
int32_t stats_overdraw = 1;

namespace {

// One object per variable, in registration order; destroyed at exit in reverse, each removing
// itself from the console.
cmd_float r_dao_smooth_cmd("r_dao_smooth", &r_dao_smooth, 0.01f, 10.0f, cmd_var);
cmd_integer r_dao_enable_cmd("r_dao_enable", &r_dao_enable, 0, 1, cmd_var);
cmd_integer r_gi_cmd("r_gi", &r_gi, 0, 1, cmd_var);
cmd_float r_sun_near_range_cmd("r_sun_near_range", &r_sun_near_range, 1.0f, 20.0f, cmd_var);
cmd_float r_sun_mid_range_cmd("r_sun_mid_range", &r_sun_mid_range, 2.0f, 50.0f, cmd_var);
cmd_float r_sun_ortho_offcenter_cmd("r_sun_ortho_offcenter", &r_sun_ortho_offcenter, 0.0f, 3.0f, cmd_var);
cmd_float r_sun_cop_initial_offs_cmd("r_sun_cop_initial_offs", &r_sun_cop_initial_offs, 100.0f, 3000.0f,
                                     cmd_var_saved);
cmd_float r_sun_ortho_initial_offs_cmd("r_sun_ortho_initial_offs", &r_sun_ortho_initial_offs, 100.0f, 3000.0f,
                                       cmd_var_saved);
cmd_integer r_sun_intracull_cmd("r_sun_intracull", &r_sun_intracull, 0, 1, cmd_var);
cmd_float r_zpass_range_cmd("r_zpass_range", &r_zpass_range, 1.0f, 500.0f, cmd_var);
cmd_integer r_zpass_bias_cmd("r_zpass_bias", &r_zpass_bias, -16, 16, cmd_var);
cmd_float r_lmb_treshold_cmd("r_lmb_treshold", &r_lmb_treshold, 0.0f, 0.01f, cmd_var);
cmd_float r_sun_specular_cmd("r_sun_specular", &r_sun_specular, 0.5f, 10.0f, cmd_var);
cmd_float r_sun_shafts_cmd("r_sun_shafts", &r_sun_shafts, 0.001f, 10.0f, cmd_var);
cmd_float r_mblur_threshold_cmd("r_mblur_threshold", &r_mblur_threshold, 0.1f, 10.0f, cmd_var);
cmd_float sick_mblur_cmd("sick_mblur", &sick_mblur, 0.0f, 1.0f, cmd_var);
cmd_integer r_filter_dof_passes_cmd("r_filter_dof_passes", &r_filter_dof_passes, 0, 100, cmd_var);
cmd_integer r_filter_bloom_passes_cmd("r_filter_bloom_passes", &r_filter_bloom_passes, 0, 100, cmd_var);
cmd_integer r_filter_bloom_wide_cmd("r_filter_bloom_wide", &r_filter_bloom_wide, 0, 100, cmd_var);
cmd_float r_gi_snap_fwd_cmd("r_gi_snap_fwd", &r_gi_snap_fwd, 0.0f, 1.0f, cmd_var);
cmd_integer r_gi_dbg_grid_cmd("r_gi_dbg_grid", &r_gi_dbg_grid, 0, 1, cmd_var);
cmd_integer r_gi_pattern_cmd("r_gi_pattern", &r_gi_pattern, 0, 4, cmd_var);
cmd_float r_gi_volume_cmd("r_gi_volume", &r_gi_volume, 0.5f, 5.0f, cmd_var_saved);
cmd_integer r_dvd_cmd("r_dvd", &r_dvd, 0, 1, cmd_var);
cmd_float r_latt_factor_cmd("r_latt_factor", &r_latt_factor, 0.0f, 1.0f, cmd_var);
cmd_float r_lambient_cmd("r_lambient", &r_lambient, 0.0f, 3.0f, cmd_var);
cmd_float r_lshadowed_cmd("r_lshadowed", &r_lshadowed, 0.0f, 3.0f, cmd_var);
cmd_float r_ldesaturate_cmd("r_ldesaturate", &r_ldesaturate, 0.0f, 3.0f, cmd_var);
cmd_integer r_lsrgb_cmd("r_lsrgb", &r_lsrgb, 0, 1, cmd_var);
cmd_integer stats_overdraw_cmd("stats_overdraw", &stats_overdraw, 0, 1, cmd_var);

} // namespace

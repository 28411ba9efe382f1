// Render variables registered before the process entry: ambient occlusion, global illumination,
// sun shadow cascades, depth pre-pass, light-map blend, post-processing passes and light scales.
// The render code reads them directly, declaring the ones it reads extern; only console lines, the
// configuration and the options menus change them. Registered in this order.
#include "core/console/console_var.h"

// The numbers are the default and the two ends of the range. Type and name must agree with the
// extern declarations in render_vars.h and in the code that reads the variable.
CONSOLE_VAR(float, r_dao_smooth, 1.0f, 0.01f, 10.0f, cmd_var, "ambient occlusion: smoothing rate per second");
CONSOLE_VAR(int32_t, r_dao_enable, 1, 0, 1, cmd_var, "ambient occlusion measured (1) or not (0)");
CONSOLE_VAR(int32_t, r_gi, 1, 0, 1, cmd_var, "global illumination on (1) or off (0)");
// The limits of the near and middle cascades overlap: near may go up to 20 while middle may go
// down to 2. Only the defaults, 6 and 16, put them in order, so code that needs near below middle
// cannot rely on the limits for it.
CONSOLE_VAR(float, r_sun_near_range, 6.0f, 1.0f, 20.0f, cmd_var, "sun shadows: range of the near cascade");
CONSOLE_VAR(float, r_sun_mid_range, 16.0f, 2.0f, 50.0f, cmd_var, "sun shadows: range of the middle cascade");
CONSOLE_VAR(float, r_sun_ortho_offcenter, 2.0f, 0.0f, 3.0f, cmd_var,
            "sun shadows: off-centre shift of the orthographic cascade");
CONSOLE_VAR(float, r_sun_cop_initial_offs, 1000.0f, 100.0f, 3000.0f, cmd_var_saved,
            "sun shadows: initial offset of the perspective cascade's projection centre");
CONSOLE_VAR(float, r_sun_ortho_initial_offs, 750.0f, 100.0f, 3000.0f, cmd_var_saved,
            "sun shadows: initial offset of the orthographic cascade");
CONSOLE_VAR(int32_t, r_sun_intracull, 1, 0, 1, cmd_var,
            "sun shadows: skip far-cascade casters the middle cascade holds wholly (1) or not (0)");
// The lowest value is 1, so the range cannot be set to 0 to turn the pre-pass off.
CONSOLE_VAR(float, r_zpass_range, 100.0f, 1.0f, 500.0f, cmd_var, "depth pre-pass: distance it reaches");
// Signed, so the bias can go either way from the default of none.
CONSOLE_VAR(int32_t, r_zpass_bias, 0, -16, 16, cmd_var, "depth pre-pass: depth bias");
// The spelling is part of the name: console lines and the extern declarations use it as it stands,
// so changing it here alone breaks both.
CONSOLE_VAR(float, r_lmb_treshold, 0.0001f, 0.0f, 0.01f, cmd_var, "models: threshold of the light-map blend");
CONSOLE_VAR(float, r_sun_specular, 1.0f, 0.5f, 10.0f, cmd_var, "sun: specular scale");
// The lower limit is 0.001, so the shafts can be made very faint but not set to exactly 0.
CONSOLE_VAR(float, r_sun_shafts, 0.333f, 0.001f, 10.0f, cmd_var, "sun: strength of the sun shafts");
CONSOLE_VAR(float, r_mblur_threshold, 1.0f, 0.1f, 10.0f, cmd_var, "motion blur: threshold");
CONSOLE_VAR(float, sick_mblur, 0.0f, 0.0f, 1.0f, cmd_var, "motion blur: extra amount");
// The three pass counts may be 0, so a loop or a buffer swap that depends on them has to cope with
// no pass at all.
CONSOLE_VAR(int32_t, r_filter_dof_passes, 1, 0, 100, cmd_var, "depth of field: filter passes");
CONSOLE_VAR(int32_t, r_filter_bloom_passes, 1, 0, 100, cmd_var, "bloom: filter passes");
CONSOLE_VAR(int32_t, r_filter_bloom_wide, 1, 0, 100, cmd_var, "bloom: wide filter passes");
CONSOLE_VAR(float, r_gi_snap_fwd, 0.33f, 0.0f, 1.0f, cmd_var,
            "global illumination volume: forward snapping of the grid");
CONSOLE_VAR(int32_t, r_gi_dbg_grid, 0, 0, 1, cmd_var, "global illumination: debug grid shown (1) or not (0)");
// Five patterns, 0 to 4; a new one needs the upper limit raised as well.
CONSOLE_VAR(int32_t, r_gi_pattern, 0, 0, 4, cmd_var, "global illumination volume: sampling pattern");
CONSOLE_VAR(float, r_gi_volume, 1.0f, 0.5f, 5.0f, cmd_var_saved, "global illumination volume: size scale");
CONSOLE_VAR(int32_t, r_dvd, 1, 0, 1, cmd_var, "render: dvd switch; nothing but the console reads it");
CONSOLE_VAR(float, r_latt_factor, 0.96f, 0.0f, 1.0f, cmd_var, "lights: attenuation factor");
// As a scale, 1 leaves the ambient light as it is, 0 removes it and 3 triples it.
CONSOLE_VAR(float, r_lambient, 1.0f, 0.0f, 3.0f, cmd_var, "lights: ambient scale");
CONSOLE_VAR(float, r_lshadowed, 1.0f, 0.0f, 3.0f, cmd_var, "lights: scale of shadowed lights");
CONSOLE_VAR(float, r_ldesaturate, 0.0f, 0.0f, 3.0f, cmd_var, "lights: desaturation of light colours");
CONSOLE_VAR(int32_t, r_lsrgb, 0, 0, 1, cmd_var, "lights: colours taken as sRGB (1) or linear (0)");
CONSOLE_VAR(int32_t, stats_overdraw, 1, 0, 1, cmd_var,
            "render statistics: overdraw switch; nothing but the console reads it");

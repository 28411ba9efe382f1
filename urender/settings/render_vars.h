// Render variables registered before the process entry: ambient occlusion, global illumination,
// sun shadow cascades, depth pre-pass, light-map blend, post-processing passes and light scales.
// The render code reads them directly; only console lines, the configuration and the options
// menus change them. Each holds its default until the first such line.
#pragma once

#include <cstdint>

extern float r_dao_smooth;
extern int32_t r_dao_enable;
extern int32_t r_gi;
extern float r_sun_near_range;
extern float r_sun_mid_range;
extern float r_sun_ortho_offcenter;
extern float r_sun_cop_initial_offs;
extern float r_sun_ortho_initial_offs;
extern int32_t r_sun_intracull;
extern float r_zpass_range;
extern int32_t r_zpass_bias;
extern float r_lmb_treshold;
extern float r_sun_specular;
extern float r_sun_shafts;
extern float r_mblur_threshold;
extern float sick_mblur;
extern int32_t r_filter_dof_passes;
extern int32_t r_filter_bloom_passes;
extern int32_t r_filter_bloom_wide;
extern float r_gi_snap_fwd;
extern int32_t r_gi_dbg_grid;
extern int32_t r_gi_pattern;
extern float r_gi_volume;
extern int32_t r_dvd;
extern float r_latt_factor;
extern float r_lambient;
extern float r_lshadowed;
extern float r_ldesaturate;
extern int32_t r_lsrgb;
extern int32_t stats_overdraw;

// Sound variables registered before the process entry: the dynamic-range window, voice headroom,
// occlusion filtering and two debug displays. The sound code reads them directly; only console
// lines, the configuration and the options menus change them.
#pragma once

#include <cstdint>

extern float s_hdr_lmin_top;
extern float s_hdr_release_speed;
extern float s_hdr_lsize;
extern float s_hdr_cutoff;
extern float s_master_headroom;
extern int32_t s_hdr_graph;
extern int32_t s_dbg_portals;
extern int32_t s_dbg_peak_meter;
extern float s_occ_volume_power;
extern float s_occ_lpf_power;
extern float s_occ_lpf_dist;

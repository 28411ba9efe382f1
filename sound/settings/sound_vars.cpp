#include "sound/settings/sound_vars.h"

#include "core/console/cmd_base.h"

float s_hdr_lmin_top = 85.0f;
float s_hdr_release_speed = 200.0f;
float s_hdr_lsize = 75.0f;
float s_hdr_cutoff = 10.0f;
float s_master_headroom = 0.9f;
int32_t s_hdr_graph = 0;
int32_t s_dbg_portals = 0;
int32_t s_dbg_peak_meter = 0;
float s_occ_volume_power = 0.2f;
float s_occ_lpf_power = 0.4f;
float s_occ_lpf_dist = 16.0f;

namespace {

cmd_float s_hdr_lmin_top_cmd("s_hdr_lmin_top", &s_hdr_lmin_top, 0.0f, 1000.0f, cmd_var);
cmd_float s_hdr_release_speed_cmd("s_hdr_release_speed", &s_hdr_release_speed, 0.0f, 1000.0f, cmd_var);
cmd_float s_hdr_lsize_cmd("s_hdr_lsize", &s_hdr_lsize, 0.0f, 1000.0f, cmd_var);
cmd_float s_hdr_cutoff_cmd("s_hdr_cutoff", &s_hdr_cutoff, 0.0f, 1000.0f, cmd_var);
cmd_float s_master_headroom_cmd("s_master_headroom", &s_master_headroom, 0.0f, 1.0f, cmd_var);
cmd_integer s_hdr_graph_cmd("s_hdr_graph", &s_hdr_graph, 0, 1, cmd_var);
cmd_integer s_dbg_portals_cmd("s_dbg_portals", &s_dbg_portals, 0, 1, cmd_var);
cmd_integer s_dbg_peak_meter_cmd("s_dbg_peak_meter", &s_dbg_peak_meter, 0, 1, cmd_var);
cmd_float s_occ_volume_power_cmd("s_occ_volume_power", &s_occ_volume_power, 0.0f, 1.0f, cmd_var);
cmd_float s_occ_lpf_power_cmd("s_occ_lpf_power", &s_occ_lpf_power, 0.0f, 1.0f, cmd_var);
cmd_float s_occ_lpf_dist_cmd("s_occ_lpf_dist", &s_occ_lpf_dist, 0.0f, 1000.0f, cmd_var);

} // namespace

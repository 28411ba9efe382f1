// Sound variables registered before the process entry: the dynamic-range window, voice headroom,
// occlusion filtering and debug displays. The sound code reads them directly, declaring the ones it
// reads extern; only console lines, the configuration and the options menus change them. Registered
// in this order.
#include "core/console/console_var.h"

CONSOLE_VAR(float, s_hdr_lmin_top, 85.0f, 0.0f, 1000.0f, cmd_var,
            "dynamic range: loudness the window top never falls below");
CONSOLE_VAR(float, s_hdr_release_speed, 200.0f, 0.0f, 1000.0f, cmd_var,
            "dynamic range: how fast the window top falls, per second");
CONSOLE_VAR(float, s_hdr_lsize, 75.0f, 0.0f, 1000.0f, cmd_var, "dynamic range: window height in dB");
CONSOLE_VAR(float, s_hdr_cutoff, 10.0f, 0.0f, 1000.0f, cmd_var, "dynamic range: cutoff");
CONSOLE_VAR(float, s_master_headroom, 0.9f, 0.0f, 1.0f, cmd_var, "voices: master volume headroom");
CONSOLE_VAR(int32_t, s_hdr_graph, 0, 0, 1, cmd_var, "dynamic range: debug graph shown (1) or not (0)");
CONSOLE_VAR(int32_t, s_dbg_portals, 0, 0, 1, cmd_var, "sound portals: debug display shown (1) or not (0)");
CONSOLE_VAR(int32_t, s_dbg_peak_meter, 0, 0, 1, cmd_var, "peak meter shown (1) or not (0)");
CONSOLE_VAR(float, s_occ_volume_power, 0.2f, 0.0f, 1.0f, cmd_var, "occlusion: power of the volume reduction");
CONSOLE_VAR(float, s_occ_lpf_power, 0.4f, 0.0f, 1.0f, cmd_var, "occlusion: power of the low-pass filter");
CONSOLE_VAR(float, s_occ_lpf_dist, 16.0f, 0.0f, 1000.0f, cmd_var,
            "occlusion: distance of the low-pass filter");

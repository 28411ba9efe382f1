// The ambient colour as shared constant 9 (`ambient`), recorded into a command list by the passes
// that light with it. Both read the current level's environment (g_level_environment, none: black)
// on the recording thread; each channel is at least 0.001 before `r_lumscale_amb` scales it.
#pragma once

class render_cmd_list;

constexpr unsigned ambient_constant_number = 9;

// Records (r, g, b, w); w negative or not a number takes the environment's default fourth value.
// Returns the w recorded.
float record_ambient_constant(render_cmd_list& list, float w);
// Records the ambient colour plus 0.5 A + 0.5 B + 0.25 C of the environment's active colour set,
// with the default fourth value (not summed).
void record_ambient_constant_mixed(render_cmd_list& list);

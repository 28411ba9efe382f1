// The statistics pages, the frame-rate display and the debug switches: bits of the engine flags
// word (g_engine_flags) that the renderer, the HUD and the statistics drawers test every frame, and
// the two small words of the AI debug switches and the vorlan difficulty mode. Console lines change
// them; every reader takes the word as it is.
#pragma once

#include <cstdint>

enum : uint32_t {
    // The statistics display: turning a page on turns it on too, turning the page off leaves it.
    engine_flag_stats = 0x1,
    // Set while the profiler graph is hidden ("ps3_profiler_graph 0").
    engine_flag_profiler_graph_hidden = 0x2,
    engine_flag_st_sounds = 0x8,
    engine_flag_st_particles = 0x80,
    engine_flag_invert_y = 0x200,
    // Also selects the debug wall-mark shader.
    engine_flag_vok_debug = 0x800,
    engine_flag_fps = 0x1000,
    engine_flag_net_stats = 0x4000,
    engine_flag_st_physics = 0x40000,
    engine_flag_st_profiler = 0x80000,
    engine_flag_st_tracks = 0x100000,
    engine_flag_st_motions_hud = 0x200000,
    engine_flag_st_net_props = 0x400000,
    // Every bit the switches above own. Not among them: 0x20, which "r_texnostreaming" shares with
    // the loaders that turn streaming off while a level or a saved game loads (render_options.h):
    // whichever writes last wins, as the switch is a debugging aid.
    engine_flags_switches = 0x7C5A8Bu,
};

// Bit 0 "ai_dbg_feel_vision", bit 1 "ai_dbg_feel_vision_ex".
extern uint32_t g_ai_debug_flags;
// Bit 0 "vorlan_mode_game": the game's difficulty mode of that name.
extern uint32_t g_vorlan_mode;

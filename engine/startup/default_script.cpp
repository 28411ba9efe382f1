// The built-in default configuration: console lines run before the user's own configuration.
#include "engine/startup/core_globals.h"

// Feeds the console one line per entry, top to bottom, until the null pointer, which must stay
// last because both loops over the table stop only there. config_run(true) executes every entry
// with the input object, if there is one, set not live. default_bindings_run later executes a
// subset again, picked by exact prefix including the blank: "gamepad_preset 0" runs a second time,
// while "gamepad_preset_mp 0" fails the match on "gamepad_preset " and runs once. "unbindall" has
// to stand before the bind lines, or either pass would end by dropping the bindings it had just
// made.
const char* const default_script[] = {
    "_show_subtitles 0", "aim_assist 1.", "auto_aim_border 0.22", "unbindall",
    "bind menu_back kinect_go_back", "bind show_pause_menu kinect_pause", "bind hide_pause_menu kinect_play",
    "bind changemenumap kESCAPE", "bind wpn_2 k1", "bind wpn_3 k2", "bind special k3", "bind wpn_4 k4",
    "bind wpn_5 k5", "bind popup_weapons kTAB", "bind medkit kQ", "bind forward kW", "bind use kE",
    "bind wpn_reload kR", "bind filter kT", "bind time kY", "bind wpn_next kLBRACKET", "bind wpn_prev kRBRACKET",
    "bind menu_enter kRETURN", "bind crouch kLCONTROL", "bind lstrafe kA", "bind back kS", "bind rstrafe kD",
    "bind wpn_light kF", "bind gasmask kG", "bind console kGRAVE", "bind sprint kLSHIFT",
    "bind crouch_toggle kZ", "bind accel kX", "bind wpn_dynamite kC", "bind wpn_fast_knife kV",
    "bind nightvision kN", "bind map kM", "bind jump kSPACE", "bind retranslate kF5",
    "bind cam_zoom_out kSUBTRACT", "bind cam_zoom_in kADD", "bind pause kPAUSE", "bind up kUP",
    "bind left kLEFT", "bind right kRIGHT", "bind down kDOWN", "bind wpn_fire mouse0", "bind wpn_aim mouse1",
    "bind wpn_knife mouse2", "bind time kY",
    "g_autopickup on", "g_diff_start -2", "g_game_difficulty 0", "g_input_hand 0", "g_laser 1",
    "g_quick_hints 1", "g_rangefinder 0", "g_show_crosshair on", "g_swap_l1r1_l2r2 0", "gamepad_preset 0",
    "gamepad_preset_mp 0", "_gamepad_preset_sens 0", "inv_y_controller 0", "invert_y_axis off",
    "mouse_curve_coef 70.", "mouse_curve_num 1", "name player", "net_friendly_fire 1", "ph_advanced_physX 0",
    "popup_preset 0", "preset0_aim_assist 1", "preset0_auto_aim_border 0.22", "preset0_joy_sens_aiming_x 0.45",
    "preset0_joy_sens_x 0.5", "preset1_aim_assist 1", "preset1_auto_aim_border 0.25",
    "preset1_joy_sens_aiming_x 0.3", "preset1_joy_sens_x 0.4", "r_af_level 1", "r_api 2", "r_blur_level 1",
    "r_dx11_tess 1", "r_fullscreen on", "r_gamma 1.", "r_hud_weapon on", "r_quality_level 3",
    "r_res_hor 2560", "r_res_vert 1600", "r_show 0", "r_supersample 1", "r_vsync off", "r_wireframe 0", "",
    "vorlan_mode_game off", "s_dialogs_volume 1.00", "s_effects_volume 1.00", "s_master_volume 0.70",
    "s_music_volume 1.00", "sens 0.4", "sens_border 0.5", "show_game_ui 1", "stats off",
    "stats_graph 100.000000,400,5.000000,1,0.000000", "stats_graph_rect 300,200,1000,200", "stats_simple off",
    "vibration 2", "g_god off", nullptr};

/*
 * Builds and runs the collection of option items that the options screens share. add_table makes
 * the items, add gives each its name and a pointer back to the set, and the destructor deletes
 * them. Three passes then walk the list in the order of adding: reload_all has the items read
 * their variables, apply_changes puts pending steps into effect, and revert_changes takes moved
 * items back. The items work on their own variables; the set gathers their restart and
 * render-reset flags, so that a command serving the whole set runs once per pass and not once per
 * item.
 */
#include "ui/manager/option_set.h"

#include "core/console/console.h"
#include "ui/manager/option_items.h"

option_set::option_set() : name_("main") {}

option_set::~option_set() {
    // The vector holds plain pointers, so the items go before its storage does. The virtual
    // destructor of option_item lets each kind release its own members.
    for (option_item* i : items_)
        delete i;
    items_.free();
}

bool option_set::add(const char* name, option_item* item) {
    if (!item) return false;
    // The size test comes first, so a full set is not asked to grow. On either failure the item is
    // already deleted, and a caller must not touch its pointer after a false result.
    if (items_.size() >= 65535 || !items_.push_back(item)) {
        delete item;
        return false;
    }
    // Naming also clears the item's changed flag, so a new item is not pending when apply_changes
    // runs.
    item->set_name(str_shared(name ? name : ""));
    item->set_owner(this);
    return true;
}

void option_set::add_table() {
    struct choice_row {
        const char* name;
        const char* command;
        bool restart, render_reset;
    };
    // The choices of the video, game and input screens, in the order the screens expect them.
    add("resolution", new option_resolution);
    // The first string is the name find goes by, the second the console variable; the two need not
    // match.
    static const choice_row video[] = {
        {"quality", "r_quality_level", true, true},
        {"texture_filtering", "r_af_level", true, true},
        {"api", "r_api", true, true},
        {"r_dx11_tess", "r_dx11_tess", true, true},
        {"r_enum_ssaa", "r_enum_ssaa", true, true},
        {"r_vsync", "r_vsync", true, true},
        {"r_blur_level", "r_blur_level", true, true},
    };
    for (const choice_row& r : video)
        add(r.name, new option_choice(r.command, r.restart, r.render_reset));
    add("env_tessellation", new option_tessellation);
    struct slider_row {
        const char* name;
        const char* command;
    };
    static const slider_row volumes[] = {
        {"mac_video_quality", "r_supersample"},
        {"master_volume", "s_master_volume"},
        {"music_volume", "s_music_volume"},
    };
    // Twenty steps give 21 positions, 0 to 20: over a range of 0 to 1 each step is 0.05.
    for (const slider_row& r : volumes)
        add(r.name, new option_slider(r.command, 20, false));
    static const choice_row game[] = {
        {"crosshair", "g_show_crosshair", false, false},
        {"toggle_aim", "g_toggle_aim", false, false},
        {"show_hitmarks", "g_show_hitmarks", false, false},
        {"subtitles", "_show_subtitles", false, false},
        {"laser", "g_laser", false, false},
    };
    for (const choice_row& r : game)
        add(r.name, new option_choice(r.command, r.restart, r.render_reset));
    add("difficult", new option_difficulty);
    add("aim_mode", new option_aim_mode);
    add("hints", new option_choice("g_quick_hints", false, false));
    add("language_voice", new option_voice_language);
    add("language_text", new option_text_language);
    add("gamma", new option_gamma);
    add("ph_advanced_physX", new option_choice("ph_advanced_physX", true, false));
    add("invert", new option_choice("invert_y_axis", false, false));
    add("invert_controller", new option_choice("inv_y_controller", false, false));
    add("sensitivity", new option_slider("sens", 20, false));
    add("vibration", new option_choice("vibration", false, false));
    static const slider_row pad[] = {
        {"joy_sens_x", "joy_sens_x"},
        {"joy_sens_aiming_x", "joy_sens_aiming_x"},
        {"aim_assist", "aim_assist"},
        {"auto_aim_border", "auto_aim_border"},
    };
    for (const slider_row& r : pad)
        add(r.name, new option_slider(r.command, 20, false));
    static const choice_row hands[] = {
        {"left_handed", "g_input_hand", false, false},
        {"swap_l1r1_l2r2", "g_swap_l1r1_l2r2", false, false},
        {"show_game_ui", "show_game_ui", false, false},
    };
    for (const choice_row& r : hands)
        add(r.name, new option_choice(r.command, r.restart, r.render_reset));
    add("g_preset", new option_preset("gamepad_preset", false));
    add("g_preset_sens", new option_sens_preset("_gamepad_preset_sens", false));
    static const char* const buttons[] = {
        "x_back",
        "x_start",
        "x_a",
        "x_b",
        "x_x",
        "x_y",
        "x_dpad_right",
        "x_dpad_left",
        "x_dpad_up",
        "x_dpad_down",
        "x_left_thumb",
        "x_right_thumb",
        "x_left_shoulder",
        "x_right_shoulder",
        "x_left_trigger",
        "x_right_trigger",
    };
    for (const char* b : buttons)
        add(b, new option_pad_button(b));
    add("vorlan_mode_game", new option_choice("vorlan_mode_game", false, false));
    static const char* const actions[] = {
        "forward",      "back",          "lstrafe",  "rstrafe",        "crouch",    "jump",
        "sprint",       "crouch_toggle", "wpn_1",    "wpn_2",          "wpn_3",     "wpn_4",
        "wpn_5",        "wpn_next",      "wpn_prev", "wpn_aim",        "wpn_fire",  "wpn_reload",
        "special",      "gasmask",       "filter",   "wpn_light",      "map",       "medkit",
        "nightvision",  "use",           "time",     "wpn_fast_knife", "inventory", "popup_weapons",
        "wpn_dynamite",
    };
    // These are the items find_binding looks through; it passes over the rest of the table.
    for (const char* a : actions)
        add(a, new option_key_binding(a));
    add("net_game_type", new option_net_game_type(option_net_game_type::browse));
    add("net_game_type_quick", new option_net_game_type(option_net_game_type::quick));
    add("net_game_create_type", new option_net_game_type(option_net_game_type::create));
    add("net_game_rules", new option_net_game_rules);
    add("net_game_maps_join", new option_net_game_maps(true));
    add("net_game_maps", new option_net_game_maps(false));
    add("net_private_game", new option_choice("mp_private_game", false, false));
    static const slider_row fine[] = {
        {"joy_sens_x_vok", "joy_sens_x"},
        {"auto_aim_border_vok", "auto_aim_border"},
        {"auto_aim_speed_vok", "auto_aim_speed"},
        {"auto_aim_time_vok", "auto_aim_time"},
        {"joy_sens_adhersio_vok", "joy_sens_adhersion"},
        {"joy_sens_frict_vok", "joy_sens_frict"},
        {"joy_sens_aiming_x_vok", "joy_sens_aiming_x"},
        {"joy_sens_linear_vok", "joy_sens_linear"},
        {"joy_boost_speed_vok", "joy_boost_speed"},
        {"joy_boost_max_vok", "joy_boost_max"},
        {"joy_zone_boost_vok", "joy_zone_boost"},
        {"joy_sens_y_scale_vok", "joy_sens_y_scale"},
        {"joy_zone_peak_vok", "joy_zone_peak"},
        {"joy_zone_slow_vok", "joy_zone_slow"},
        {"joy_slowdown_vok", "joy_slowdown"},
    };
    // A hundred steps make these finer: 0.01 a step over a range of 0 to 1. Some share a variable
    // with an earlier slider, as joy_sens_x does; each item keeps its own index, so one follows
    // the other's step only after a load.
    for (const slider_row& r : fine)
        add(r.name, new option_slider(r.command, 100, false));
    add("ps3_profiler_graph", new option_choice("ps3_profiler_graph", false, false));
}

int option_set::apply_changes() {
    console* c = console::instance();
    // Both lines come ahead of the loop, so that they have run by the time an item writes its
    // variable.
    c->execute("r_enable_rapi_change 1");
    c->execute("r_enable_res_change 1");
    bool reset = false, restart_asked = false, applied = false;
    for (option_item* i : items_) {
        // The base apply clears the changed flag, so the test has to come before it.
        if (!i->changed()) continue;
        reset = reset || i->needs_render_reset();
        restart_asked = restart_asked || i->needs_restart();
        i->apply();
        applied = true;
    }
    // One update serves all the items applied above, so it follows the loop. The flag set with it
    // stays up until reload_all, even through later calls that change nothing.
    if (reset) {
        c->execute("r_mega_update");
        render_reset_done_ = true;
    }
    if (applied) c->execute("config_save");
    // A changed "quality" item asks for both and gives 2 | 1 = 3; a changed "crosshair" gives 0,
    // although the configuration was saved.
    return (reset ? render_reset : 0) | (restart_asked ? restart : 0);
}

void option_set::reload_all() {
    for (option_item* i : items_)
        i->load();
    render_reset_done_ = false;
}

void option_set::revert_changes() {
    bool reset = false;
    // The test compares index with previous, not the changed flag apply_changes goes by, so an
    // item already applied can still go back while the two differ. Nothing is saved here.
    for (option_item* i : items_)
        if (i->is_changed()) {
            reset = reset || i->needs_render_reset();
            i->revert();
        }
    if (reset) console::instance()->execute("r_mega_update");
}

option_item* option_set::find(const str_shared& name) const {
    for (option_item* i : items_)
        if (i->name() == name) return i;
    return nullptr;
}

// Unbound actions hold -1, so asking for -1 finds the first action without a key. The cast relies
// on option_key_binding alone answering true to is_key_binding; another class doing so would be
// read through the wrong type.
option_item* option_set::find_binding(int32_t key) const {
    for (option_item* i : items_)
        if (i->is_key_binding() && static_cast<option_key_binding*>(i)->bound_key() == key) return i;
    return nullptr;
}

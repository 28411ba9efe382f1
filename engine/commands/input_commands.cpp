// Game-shell commands of the pad and the keyboard: the pad and pop-up button layouts of the game's
// control presets, the two aiming-sensitivity presets, the default keyboard bindings; "vibration"
// sets how strongly the pad rumbles (0 off to 3 strong) and lets the player feel the new strength
// for a second; "invert_y_axis" turns the vertical view axis over (a bit of the engine flags word,
// which the input reads). Rows out of range are clamped, never refused; the commands are silent.
#include "core/console/cmd_base.h"
#include "core/console/cmd_string.h"
#include "core/console/console.h"
#include "core/containers/u_vector.h"
#include "engine/commands/debug_switches.h"
#include "engine/input/cinput.h"
#include "engine/session/game_session.h"
#include "engine/session/modules.h"
#include "engine/shell/cengine.h"
#include "urender/settings/render_options.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

class cmd_vibration : public cmd_base {
  public:
    cmd_vibration() : cmd_base("vibration", cmd_enabled | cmd_lower_case | cmd_empty_args | cmd_save) {}
    void execute(const char* args) override {
        if (!g_input) return;
        static const float scales[] = {0.0f, 0.5f, 0.75f, 1.0f};
        const char c = args ? args[0] : 0;
        if (c >= '0' && c <= '3') g_input->set_rumble_scale(scales[c - '0']);
        // The input update ends it when its second is over.
        if (g_input->live()) g_input->start_rumble_test(1000);
    }
    void status(char* buf) const override {
        if (!g_input) {
            buf[0] = 0;
            return;
        }
        const float s = g_input->rumble_scale();
        snprintf(buf, cmd_text_size, "%s", s == 0.0f ? "0" : s < 0.51f ? "1" : s < 0.76f ? "2" : "3");
    }
    uint32_t fill_tips(u_vector<str_pair>& tips) const override {
        add_tip(tips, "0", "$vibration_off") && add_tip(tips, "1", "$weak") &&
            add_tip(tips, "2", "$fairly_strong") && add_tip(tips, "3", "$strong");
        return tips.size();
    }
};

cmd_vibration vibration_cmd;

constexpr uint8_t flags_preset = cmd_enabled | cmd_lower_case | cmd_empty_args | cmd_save;

uint32_t pad_rows() {
    return g_engine.game ? g_engine.game->pad_preset_count() : 0;
}
uint32_t popup_rows() {
    return g_engine.game ? g_engine.game->popup_preset_count() : 0;
}

void bind_pairs(const key_action* pairs, uint32_t count, bool unbind_keyboard_first) {
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t action =
            g_input->action_by_name(pairs[i].action.c_str() ? pairs[i].action.c_str() : "");
        const uint32_t key = g_input->key_by_name(pairs[i].key.c_str() ? pairs[i].key.c_str() : "");
        if (unbind_keyboard_first) g_input->unbind_action(action, true);
        g_input->bind(key, action);
    }
}

// A preset row chosen by its first digit (the stored row again for an empty argument), clamped to
// the table; a row below 0 takes the last row too.
class cmd_preset_row : public cmd_string {
  public:
    cmd_preset_row(const char* name, uint32_t (*rows)(), bool apply)
        : cmd_string(name, "0", flags_preset), rows_(rows), apply_(apply) {}
    void execute(const char* args) override {
        if (!g_input) return;
        int32_t row;
        if (args && *args) {
            row = args[0] - '0';
        } else {
            const str_shared stored = get();
            row = atoi(stored.c_str() ? stored.c_str() : "");
        }
        const uint32_t count = rows_();
        if (count > 0) {
            if (row < 0 || uint32_t(row) > count - 1) row = int32_t(count - 1);
            if (apply_) {
                uint32_t n = 0;
                const key_action* pairs = g_engine.game->pad_preset(uint32_t(row), &n);
                bind_pairs(pairs, n, false);
            }
        }
        char text[16];
        snprintf(text, sizeof text, "%d", row);
        set(text);
    }
    uint32_t fill_tips(u_vector<str_pair>& tips) const override {
        const uint32_t count = rows_();
        for (uint32_t r = 0; r < count; ++r) {
            char value[16], caption[16];
            snprintf(value, sizeof value, "%u", r);
            snprintf(caption, sizeof caption, "$%u", r + 1);
            if (!add_tip(tips, value, caption)) break;
        }
        return tips.size();
    }

  private:
    uint32_t (*rows_)();
    bool apply_;
};

cmd_preset_row gamepad_preset_cmd("gamepad_preset", &pad_rows, true);
// A network game applies a row of its own at level start: another layout may suit playing with
// others.
cmd_preset_row gamepad_preset_mp_cmd("gamepad_preset_mp", &pad_rows, true);
cmd_preset_row popup_preset_cmd("popup_preset", &popup_rows, false);

// The four aiming variables a preset keeps a copy of.
const char* const aiming_vars[] = {"aim_assist", "auto_aim_border", "joy_sens_x", "joy_sens_aiming_x"};

// Runs "<prefix><name> %f" with the value of the float variable <source_prefix><name>, for each
// aiming variable there is.
void copy_aiming(const char* to_prefix, const char* from_prefix) {
    console* c = console::instance();
    for (const char* name : aiming_vars) {
        char from[64];
        snprintf(from, sizeof from, "%s%s", from_prefix, name);
        cmd_base* var = c->find(from);
        cmd_float* f = var ? var->as_float() : nullptr;
        if (!f) continue;
        c->execute("%s%s %f", to_prefix, name, double(*f->value));
    }
}

// The tuning that goes with each preset, set whole on every switch.
const char* const aiming_tuning[2][12] = {
    {"auto_aim_time 200", "auto_aim_speed 15", "joy_boost_max 1.5", "joy_boost_speed 0.99",
     "joy_sens_adhersion 0.5", "joy_sens_frict 0.4", "joy_sens_linear 0", "joy_sens_y_scale 0.75",
     "joy_slowdown 0.3", "joy_zone_boost 0.7", "joy_zone_peak 0.9", "joy_zone_slow 0.3"},
    {"auto_aim_time 500", "auto_aim_speed 15", "joy_boost_max 2.7", "joy_boost_speed 2",
     "joy_sens_adhersion 0.7", "joy_sens_frict 0.8", "joy_sens_linear 1", "joy_sens_y_scale 0.9",
     "joy_slowdown 0.3", "joy_zone_boost 0.9", "joy_zone_peak 0.9", "joy_zone_slow 0.17"},
};

// Switching keeps the user's tuning of the preset being left in its copies, so that switching back
// restores it, then loads the chosen preset's copies and its fixed tuning.
void apply_aiming_preset(int32_t preset) {
    const char* chosen = preset == 0 ? "preset0_" : "preset1_";
    const char* left = preset == 0 ? "preset1_" : "preset0_";
    copy_aiming(left, "");
    copy_aiming("", chosen);
    for (const char* line : aiming_tuning[preset == 0 ? 0 : 1])
        console::instance()->execute_line(line);
}

// The aiming variables change only from the sensitivity menu, where the player sees them.
bool sensitivity_menu_open() {
    const char* name = modules_ui().current_menu_name();
    static const char prefix[] = "gamepad_sensetivity_menu";
    return name && strncmp(name, prefix, sizeof prefix - 1) == 0;
}

class cmd_aiming_preset : public cmd_string {
  public:
    cmd_aiming_preset() : cmd_string("_gamepad_preset_sens", "0", flags_preset) {}
    void execute(const char* args) override {
        int32_t preset;
        if (args && *args) {
            preset = atoi(args);
        } else {
            const str_shared stored = get();
            preset = atoi(stored.c_str() ? stored.c_str() : "");
        }
        if (preset != 0 && preset != 1) preset = 1;
        if (sensitivity_menu_open()) apply_aiming_preset(preset);
        set(preset == 0 ? "0" : "1");
    }
    uint32_t fill_tips(u_vector<str_pair>& tips) const override {
        add_tip(tips, "0", "1") && add_tip(tips, "1", "2");
        return tips.size();
    }
};
cmd_aiming_preset aiming_preset_cmd;

// Every default pair takes its key back: the action leaves whatever keyboard key it had first.
void keyboard_defaults(const char*) {
    if (!g_input || !g_engine.game) return;
    uint32_t n = 0;
    const key_action* pairs = g_engine.game->keyboard_defaults(&n);
    bind_pairs(pairs, n, true);
}
cmd_func keyboard_defaults_cmd("keyboard_defaults", &keyboard_defaults,
                               cmd_enabled | cmd_lower_case | cmd_empty_args);
cmd_on_off_mask invert_y_axis_cmd("invert_y_axis", &g_engine_flags, engine_flag_invert_y,
                                  engine_flag_invert_y, engine_flag_invert_y,
                                  cmd_enabled | cmd_lower_case | cmd_save);

} // namespace

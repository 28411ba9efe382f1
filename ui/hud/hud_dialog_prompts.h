// hud_dialog_prompts: the input prompts of the HUD's dialog mode. A background profile, one for the
// keyboard and mouse and one for the pad (each with a confirm and a cancel label), and any number of
// named profiles, read from the HUD settings' "ui.ui_dialog_mode". The menu-mode switch shows them
// with a dialog's confirm and cancel texts, or a named profile alone ("no_icons"), and hides them;
// the HUD reads the active flag and mode value back to decide what else it draws. The HUD's draw
// pass does not draw this object.
//
// Game thread (the HUD manager's update side).
#pragma once

#include <cstdint>

#include "core/containers/u_vector.h"
#include "core/math/vec_types.h"
#include "core/strings/str_shared.h"
#include "ui/controls/ui_sprite.h"
#include "ui/controls/ui_text_control.h"

class archive_stream;

struct prompt_profile {
    prompt_profile() = default;
    ~prompt_profile() { clear(); }
    prompt_profile(const prompt_profile&) = delete;
    prompt_profile& operator=(const prompt_profile&) = delete;

    // Keys in order: "name", the arrays "icons" (sprites) and "labels" (text controls), the sections
    // "confirm_label" and "cancel_label", "exchange_hint". The labels and icons held before are
    // dropped first. False when a value could not be read.
    bool load(archive_stream& ar);
    void save(archive_stream& ar) const;
    // Destroys the labels and icons and frees their storage.
    void clear();

    str_shared name;
    u_vector<ui_text_control*> labels;
    u_vector<ui_sprite> icons;
    ui_text_control confirm_label;
    ui_text_control cancel_label;
    vec4f exchange_hint{0, 0, 0, 0};
};

class hud_dialog_prompts {
  public:
    hud_dialog_prompts();
    ~hud_dialog_prompts();
    hud_dialog_prompts(const hud_dialog_prompts&) = delete;
    hud_dialog_prompts& operator=(const hud_dialog_prompts&) = delete;

    // "alpha_rise_factor", the sections "background_profile", "xbox_profile", "pc_profile" (the
    // pad's before the PC's), then the array "profiles", appended to those held.
    bool load(archive_stream& ar);
    void save(archive_stream& ar) const;

    // A dialog's prompts: the confirm and cancel texts onto both device profiles' labels.
    void show(const str_shared& name, const choose_value& confirm, const choose_value& cancel, uint8_t value);
    // A named profile alone; the labels stay as they are.
    void show_profile(const str_shared& name, uint8_t value);
    // Empties both device profiles' labels; the profile name stays.
    void hide();
    // Drops every named profile, then hides.
    void clear_profiles();

    u_vector<prompt_profile*> profiles;
    prompt_profile background_profile;
    prompt_profile pc_profile;
    prompt_profile xbox_profile;
    str_shared profile_name;
    choose_value hint_text;
    float opacity = 0.0f;
    float alpha_rise_factor = 1.0f;
    uint8_t mode_value = 0;
    uint8_t active = 0;
    uint8_t profile_only = 0;
    // What the menu-mode switch did last (all 0 after loading).
    uint8_t switched = 0;
    uint8_t switch_value = 0;
    uint8_t switch_argument = 0;
};

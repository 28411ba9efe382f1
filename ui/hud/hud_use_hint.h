// hud_use_hint: what the aimed object can be used for, one or two action icons with a hint text
// beside them (and the item's picture once items give their inventory view). The player's update
// shows the object's two action names or clears the hint; the HUD's draw reads what is shown under
// the hint's own lock, so the two threads share nothing unlocked. An offered weapon's model is
// drawn beside the icons when the weapon gives a picture of it. A gas mask's take or replace
// shows the weapon's action icon with the mask's icon beside it; the reduced HUD ignores actions
// its list does not name.
#pragma once

#include <cstdint>

#include "core/containers/u_vector.h"
#include "core/refs/weak_link.h"
#include "core/strings/str_shared.h"
#include "core/threading/spin_lock.h"
#include "ui/controls/ui_caption.h"
#include "ui/controls/ui_sprite.h"

class archive_stream;
class item_model_view;
class shader_instance;

struct use_hint_icon {
    ui_sprite sprite;
    str_shared action_name;
};

class hud_use_hint {
  public:
    hud_use_hint();

    // The settings section's keys in order; false when a value could not be read.
    bool load(archive_stream& ar);
    void save(archive_stream& ar) const;
    // reduced: the difficulty's reduced HUD.
    void show(const str_shared& first, const str_shared& second, bool reduced = false);
    void clear(bool drop_item);
    void clear_locked(bool drop_item);
    void set_item(const weak_ref& item);
    // full: text (while "g_quick_hints" is on) and picture too, else the icons alone. The icons
    // drawn, and whether the text was.
    uint32_t draw(float w, bool full, bool quick_hints);
    // The model at (x, y) in UI units, sized (width, height) of 1024 x 768, in the lit colours or
    // the dim ones, with a black copy one unit down and right first when shadowed.
    static void draw_hud_model(item_model_view& model, shader_instance* shader, float x, float y, float width,
                               float height, float opacity, bool lit, bool shadow, float w);
    bool active() const;
    bool text_drawn() const { return text_drawn_; }
    bool has_item() const;
    bool paired() const;

    float alpha = 1.0f;
    ui_caption use_hint;
    choose_value use_hint_text;
    vec2f wpn_size{0.0f, 0.0f};
    float wpn_offset = 0.0f;
    float hint_offset = 0.0f;
    u_vector<str_shared> vorlan_icons;
    u_vector<use_hint_icon> icons;

  private:
    int32_t find(const str_shared& action) const;

    shader_instance* model_shader();

    shader_instance* model_shader_ = nullptr;
    bool model_shader_asked_ = false;
    mutable spin_lock lock_;
    uint32_t shown_[2] = {0, 0};
    uint16_t shown_count_ = 0;
    str_shared first_, second_;
    weak_ref item_;
    bool active_ = false;
    bool paired_ = false;
    bool text_drawn_ = false;
};

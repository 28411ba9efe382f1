#include "ui/hud/hud_manager.h"

#include "engine/input/cinput.h"
#include "engine/shell/cengine.h"
#include "game/level/igame_level.h"

#include <cmath>

void hud_manager::count_disabled(int32_t delta) {
    const int32_t before = hud_disabled_;
    hud_disabled_ += delta;
    if (!g_input) return;
    if (before == 0 && hud_disabled_ == 1) {
        g_input->request_release_all();
        g_input->request_resync();
    } else if (before == 1 && hud_disabled_ == 0) {
        g_input->request_resync();
    }
}

void hud_manager::set_ui_mode(uint8_t mode) {
    ui_mode_last_ = ui_mode_;
    ui_mode_ = mode;
    switch (mode) {
    case 1:
        cursor_ = vec2f{512.0f, 384.0f};
        count_disabled(1);
        break;
    case 2:
        count_disabled(1);
        break;
    case 0:
        count_disabled(-1);
        break;
    default:
        return; // no such mode: nothing counted, nothing captured
    }
    if (g_level) g_level->set_input_capture(mode);
}

void hud_manager::restore_ui_mode() {
    set_ui_mode(ui_mode_last_);
    ui_mode_last_ = 3;
}

void hud_manager::move_cursor(float dx, float dy, int32_t wheel) {
    const float w = g_engine.window.width ? float(g_engine.window.width) : 1024.0f;
    const float h = g_engine.window.height ? float(g_engine.window.height) : 768.0f;
    set_cursor(vec2f{cursor_.x + dx * 1024.0f / w, cursor_.y + dy * 768.0f / h});
    wheel_ += wheel;
}

void hud_manager::set_cursor(const vec2f& p) {
    auto clamp = [](float v, float hi) { return v < 0.0f ? 0.0f : (v > hi ? hi : v); };
    cursor_ = vec2f{clamp(p.x, 1024.0f), clamp(p.y, 768.0f)};
}

bool hud_manager::cursor_ray(vec3f* origin, vec3f* direction) const {
    if (!has_view_ || !origin || !direction) return false;
    // The cursor on the view plane at distance 1: -1..1 across, +1 at the top.
    const float t = std::tan(view_.fov * 0.5f);
    const float x = (cursor_.x / 512.0f - 1.0f) * t * view_.aspect;
    const float y = (1.0f - cursor_.y / 384.0f) * t;
    const vec3f& r = view_.right;
    const vec3f& u = view_.up;
    const vec3f& f = view_.forward;
    vec3f d{f.x + r.x * x + u.x * y, f.y + r.y * x + u.y * y, f.z + r.z * x + u.z * y};
    const float len = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
    if (!(len > 0.0f)) return false;
    *origin = view_.position;
    *direction = vec3f{d.x / len, d.y / len, d.z / len};
    return true;
}

void hud_manager::menu_start(const char* arguments, uint32_t mode) {
    menu_.active = true;
    menu_.mode = mode;
    menu_.value = 0;
    menu_.name = str_shared();
    menu_.arguments = arguments ? arguments : "";
}

void hud_manager::menu_start_named(const str_shared& name, uint32_t value, const char* argument) {
    menu_.active = true;
    menu_.mode = 0;
    menu_.value = value;
    menu_.name = name;
    menu_.arguments = argument ? argument : "";
}

void hud_manager::menu_stop() {
    menu_.active = false;
}

void hud_manager::show_hit_mark(uint32_t kind, float distance, float power) {
    ++hit_marks;
    last_kind = kind;
    last_distance = distance;
    last_power = power;
}

ihud_manager* hud_manager_make() {
    hud_manager* h = game_new<hud_manager>(16);
    if (!h) return nullptr;
    h->post_construct();
    return h;
}

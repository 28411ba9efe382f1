#include "ui/controls/ui_sprite.h"

#include "core/archive/archive_stream.h"
#include "core/memory/global_heap.h"

#include <new>

ui_sprite* ui_sprite_create() {
    void* mem = mem_alloc_aligned(sizeof(ui_sprite), 8);
    return mem ? ::new (mem) ui_sprite() : nullptr;
}

void ui_sprite_destroy(ui_sprite* s) {
    if (!s) return;
    s->~ui_sprite();
    mem_free(s);
}

void ui_sprite_destroy(ui_sprite** slot) {
    ui_sprite* s = *slot;
    if (!s) return;
    *slot = nullptr;
    ui_sprite_destroy(s);
}

namespace {
constexpr uint32_t flag_force_ready = 1, flag_flip_tc = 2, flag_rotate = 4;

void set_flag(uint32_t& flags, uint32_t bit, bool on) {
    flags = on ? (flags | bit) : (flags & ~bit);
}
} // namespace

bool ui_sprite::load(archive_stream& ar, uint64_t key) {
    bool ok = ar.read_tagged_string(key, "texture", archive_string_kind::texture, texture_name);
    ok = ar.read_tagged_string(key, "shader", archive_string_kind::shader, shader_name) && ok;
    ok = ar.read_stringz(key, "technics", frame_name) && ok;
    vec4f r{};
    if (ar.read_vec4f(key, "tex_rect", r)) {
        uv_rect[0] = r.x, uv_rect[1] = r.y, uv_rect[2] = r.z, uv_rect[3] = r.w;
    } else {
        ok = false;
    }
    if (ar.read_vec4f(key, "wnd_rect", r)) {
        rect[0] = r.x, rect[1] = r.y, rect[2] = r.z, rect[3] = r.w;
    } else {
        ok = false;
    }
    ok = ar.read_color(key, "color", color) && ok;
    ok = ar.read_fp32(key, "scale", scale) && ok;
    ok = ar.read_u8(key, "h_alignment", h_alignment) && ok;
    ok = ar.read_u8(key, "v_alignment", v_alignment) && ok;
    bool b = false;
    if (ar.read_bool(key, "force_ready", b))
        set_flag(flags, flag_force_ready, b);
    else
        ok = false;
    ok = ar.read_fp32(key, "icon_scale", icon_scale) && ok;
    ok = ar.read_fp32(key, "rotate_speed", rotate_speed) && ok;
    if (ar.read_bool(key, "flip_tc", b))
        set_flag(flags, flag_flip_tc, b);
    else
        ok = false;
    if (ar.read_bool(key, "rotate", b))
        set_flag(flags, flag_rotate, b);
    else
        ok = false;
    return ok && !ar.failed();
}

void ui_sprite::save(archive_stream& ar, uint64_t key) const {
    ar.write_tagged_string(key, "texture", archive_string_kind::texture, texture_name);
    ar.write_tagged_string(key, "shader", archive_string_kind::shader, shader_name);
    ar.write_stringz(key, "technics", frame_name);
    ar.write_vec4f(key, "tex_rect", vec4f{uv_rect[0], uv_rect[1], uv_rect[2], uv_rect[3]});
    ar.write_vec4f(key, "wnd_rect", vec4f{rect[0], rect[1], rect[2], rect[3]});
    ar.write_color(key, "color", color);
    ar.write_fp32(key, "scale", scale);
    ar.write_u8(key, "h_alignment", h_alignment);
    ar.write_u8(key, "v_alignment", v_alignment);
    ar.write_bool(key, "force_ready", (flags & flag_force_ready) != 0);
    ar.write_fp32(key, "icon_scale", icon_scale);
    ar.write_fp32(key, "rotate_speed", rotate_speed);
    ar.write_bool(key, "flip_tc", (flags & flag_flip_tc) != 0);
    ar.write_bool(key, "rotate", (flags & flag_rotate) != 0);
}

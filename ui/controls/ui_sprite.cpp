#include "ui/controls/ui_sprite.h"

#include "core/archive/archive_io.h"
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

bool ui_sprite::io_fields(archive_stream& ar, uint64_t key) {
    const bool writing = ar.is_writer();
    // A value that cannot be read leaves the rectangles and flags as they were.
    const auto rect4 = [&](const char* name, float(&v)[4]) {
        vec4f r{v[0], v[1], v[2], v[3]};
        if (!io(ar, key, name, r)) return false;
        if (!writing) v[0] = r.x, v[1] = r.y, v[2] = r.z, v[3] = r.w;
        return true;
    };
    const auto flag = [&](const char* name, uint32_t bit) {
        bool b = (flags & bit) != 0;
        if (!io(ar, key, name, b)) return false;
        if (!writing) set_flag(flags, bit, b);
        return true;
    };
    bool ok = io(ar, key, "texture", io_tagged(archive_string_kind::texture, texture_name));
    ok = io(ar, key, "shader", io_tagged(archive_string_kind::shader, shader_name)) && ok;
    ok = io(ar, key, "technics", frame_name) && ok;
    ok = rect4("tex_rect", uv_rect) && ok;
    ok = rect4("wnd_rect", rect) && ok;
    ok = io(ar, key, "color", io_color(color)) && ok;
    ok = io(ar, key, "scale", scale) && ok;
    ok = io(ar, key, "h_alignment", h_alignment) && ok;
    ok = io(ar, key, "v_alignment", v_alignment) && ok;
    ok = flag("force_ready", flag_force_ready) && ok;
    ok = io(ar, key, "icon_scale", icon_scale) && ok;
    ok = io(ar, key, "rotate_speed", rotate_speed) && ok;
    ok = flag("flip_tc", flag_flip_tc) && ok;
    ok = flag("rotate", flag_rotate) && ok;
    return ok && !ar.failed();
}

bool ui_sprite::load(archive_stream& ar, uint64_t key) {
    return io_fields(ar, key);
}

void ui_sprite::save(archive_stream& ar, uint64_t key) const {
    ui_sprite out = *this;
    out.io_fields(ar, key);
}

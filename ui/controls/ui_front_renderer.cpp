/*
 * Connects the menu controls to the running engine. Materials and textures are fetched by name on
 * first use and held until release. A quad is a pair of calls, begin_quad and end_quad, which
 * share the start position kept in first_.
 */
#include "ui/controls/ui_front_renderer.h"

#include "engine/shell/cengine.h"
#include "urender/device/render_cmd_list.h"
#include "urender/front/crender.h"
#include "urender/shaders/shader_instance.h"
#include "urender/textures/texture.h"

namespace {

// The UI's vertex format: position (four floats), colour, texture coordinates.
constexpr uint32_t ui_vertex_layout = 13;
// Triangle lists.
constexpr uint32_t triangle_list = 4;

shader_instance* make_material(void*, const char* shader, const char* definition) {
    return g_render ? g_render->shader_by_name(shader, definition, 0, -1, "unknown") : nullptr;
}

void release_material(void*, shader_instance* m) {
    m->release();
}

} // namespace

ui_front_renderer::ui_front_renderer() : materials_(&make_material, &release_material, nullptr) {}

ui_front_renderer::~ui_front_renderer() {
    release();
}

// Also run by the destructor, so it must stand being called twice. Raw texture pointers handed out
// earlier lose the reference that this object held for them.
void ui_front_renderer::release() {
    materials_.clear();
    textures_ = u_vector<held_texture>();
}

ui_display ui_front_renderer::display() const {
    ui_display d;
    // Each metric falls back on its own: a window reporting 0 by 600 is taken as 1024 by 600.
    d.width = g_engine.window.width ? g_engine.window.width : 1024u;
    d.height = g_engine.window.height ? g_engine.window.height : 768u;
    d.windowed = g_engine.window.windowed != 0;
    d.triple = g_engine.window.wide != 0;
    d.pixel_aspect = g_engine.window.horizontal_scale > 0.0f ? g_engine.window.horizontal_scale : 1.0f;
    return d;
}

uint32_t ui_front_renderer::clock_ms() const {
    return g_engine.timer.game_ms;
}

uint32_t ui_front_renderer::activity_ms() const {
    return g_engine.timer.real_ms;
}

shader_instance* ui_front_renderer::material(const str_shared& shader, const str_shared& texture_name,
                                             const char* definition) {
    return materials_.find(shader, texture_name, definition);
}

// Returns a plain pointer; the reference stays in textures_. A name that yields no texture is not
// remembered, so it is asked for again next time.
texture* ui_front_renderer::texture_by_name(const char* name) {
    if (!name || !*name || !g_render) return nullptr;
    const str_shared key(name);
    // Compares addresses, not characters: a hit depends on equal names sharing one stored text.
    for (const held_texture& h : textures_)
        if (h.name.c_str() == key.c_str()) return h.tex.get();
    ref_ptr<texture> t = g_render->texture_by_name(name);
    texture* raw = t.get();
    // If the entry can't be stored, its reference is gone with it, so raw must not be returned.
    if (raw && !textures_.push_back(held_texture{key, static_cast<ref_ptr<texture>&&>(t)})) return nullptr;
    return raw;
}

void ui_front_renderer::texture_size(const texture* t, uint32_t* w, uint32_t* h, uint32_t* resident) const {
    *w = *h = *resident = 0;
    if (t) t->dimensions(w, h, resident);
}

// Null means that nothing was reserved, and end_quad must not follow. Otherwise the caller fills
// six vertices, two triangles of three, and then calls end_quad. There is one first_, so quads
// can't be nested.
ui_vertex* ui_front_renderer::begin_quad(shader_instance* m, const char* technique) {
    if (!m || !g_render) return nullptr;
    render_cmd_list& list = render_commands();
    list.set_effect(m, technique);
    return static_cast<ui_vertex*>(list.reserve_data(6, sizeof(ui_vertex), &first_));
}

void ui_front_renderer::end_quad() {
    render_cmd_list& list = render_commands();
    list.commit_data(6, sizeof(ui_vertex));
    list.set_streams(ui_vertex_layout, list.dynamic_buffer_handle(), nullptr);
    list.draw(triangle_list, first_, 2);
}

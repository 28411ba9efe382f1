// The front end's post-lighting stage: what the deferred passes do not light, drawn over the lit
// image in "$tmp0" once the merge has run.
#include "urender/front/crender.h"

#include "core/console/console_var.h"
#include "core/log/log.h"
#include "core/seams/seam.h"
#include "urender/device/render_words.h"
#include "urender/lighting/light_server.h"
#include "urender/lighting/local_lights.h"
#include "urender/scene/frame_constants.h"
#include "urender/scene/lighting/light_desc.h"
#include "urender/shaders/shader_instance.h"
#include "urender/textures/texture.h"
#include "urender/textures/textures.h"

extern console_var<float> r_ldesaturate, r_lshadowed, r_latt_factor;

namespace {

ORVEL_SEAM(viewer_light_source, g_viewer_light, "render_viewer_light");
ORVEL_SEAM(hud_3d_items, g_hud_3d_items, "render_hud_3d_items");
ORVEL_SEAM(ui_3d_parts, g_ui_3d_parts, "render_ui_3d_parts");

// The texture manager as the lamp's projected picture sees it.
struct front_player_light_textures final : player_light_textures {
    texture* player_light_alias() override { return textures::instance().named("$pl_light"); }
    texture* projected(const char* name) override {
        texture* t = textures::instance().named(name);
        if (t) t->touch(1.0f);
        return t;
    }
};

void record_texture_filtering(render_cmd_list& list, uint32_t anisotropy, float mip_bias) {
    uint32_t* w = list.reserve_words(3);
    w[0] = rcmd_word(rcmd_set_bind_mode);
    w[1] = anisotropy;
    w[2] = rcmd_float_bits(mip_bias);
}

} // namespace

void render_set_viewer_light(viewer_light_source* s) {
    g_viewer_light.store(s);
}

viewer_light_source* render_get_viewer_light() {
    return g_viewer_light.load();
}

void render_set_hud_3d_items(hud_3d_items* h) {
    g_hud_3d_items.store(h);
}

hud_3d_items* render_get_hud_3d_items() {
    return g_hud_3d_items.load();
}

void render_set_ui_3d_parts(ui_3d_parts* u) {
    g_ui_3d_parts.store(u);
}

ui_3d_parts* render_get_ui_3d_parts() {
    return g_ui_3d_parts.load();
}

void crender::set_player_light() {
    viewer_light_source* source = render_get_viewer_light();
    ref_ptr<ref_counted> hold;
    render_light* handle = source && lights_ ? source->viewer_light(hold) : nullptr;
    light_instance* l = handle ? handle->instance : nullptr;
    // No lamp: "$pl_light" keeps its picture, but the last lamp is let go, so that it never
    // outlives the game's own hold by more than a frame.
    if (!l) {
        player_light_texture_.forget();
        return;
    }
    // Held for the stage: the game may let go of its lamp meanwhile.
    if (!l->add_ref()) {
        l->release();
        return;
    }
    lights_->refresh_importance(*l);
    player_light_inputs in;
    in.flags = l->params.flags;
    in.position = l->params.position;
    in.range = l->params.range;
    in.colour = l->color(*lights_);
    in.importance = l->importance.load(std::memory_order_relaxed);
    in.lshadowed = r_lshadowed.get();
    in.latt_factor = r_latt_factor.get();
    in.desaturate = r_ldesaturate.get();
    in.specular = r_specular;
    in.quality = uint32_t(applied_.quality);
    in.view = scene_view_;
    // The lamp's own cone, for the forward shaders' cone test and its projected picture; a lamp
    // without one (an omni) keeps its shadow projection.
    matrix cone;
    in.shadow = light_projection(l->params, 0.0f, cone) ? cone : l->shadow_view_projection;
    player_light_values v;
    if (player_light_constants(in, v)) {
        render_cmd_list& list = render_commands();
        record_shared_constant(list, player_light_position_row, v.position);
        record_shared_constant(list, player_light_colour_row, v.colour);
        list.set_constant_matrix_at(player_light_shadow_row, v.shadow);
        player_light_written_ = true;
        const bool other = player_light_texture_.last() != l;
        front_player_light_textures t;
        player_light_texture_.bind(*l, t);
        ++player_light_frames_;
        // Said once a lamp is taken and each time it is switched or its colour goes to or from
        // black: a run can tell the forward shaders had the player's lamp without reading the
        // constants back.
        const uint8_t state =
            uint8_t((l->params.enabled() ? 1u : 0u) |
                    (v.colour.x > 0.0f || v.colour.y > 0.0f || v.colour.z > 0.0f ? 2u : 0u));
        if (other || state != player_light_state_) {
            player_light_state_ = state;
            log_printf("* [render] viewer lamp %s at %.1f %.1f %.1f: range %.1f, colour %.2f %.2f %.2f",
                       (state & 1) ? "on" : "off", double(in.position.x), double(in.position.y),
                       double(in.position.z), double(in.range), double(v.colour.x), double(v.colour.y),
                       double(v.colour.z));
        }
    }
    l->release();
}

shader_instance* crender::portal_fade_effect() {
    if (!portal_fade_effect_asked_) {
        portal_fade_effect_asked_ = true;
        portal_fade_effect_ = shader_by_name("portal_fade", "", 0, -1, "unknown");
    }
    return portal_fade_effect_;
}

void crender::draw_portal_fades() {
    render_context& view = frame_.main_view;
    const uint32_t count = view.portal_query_count;
    if (!count || !level_.loaded()) return;
    view.portal_query_count = 0;
    const u_vector<portal>& portals = level_.level_sectors().all_portals();
    portal_query_entry entries[render_context::max_portal_queries];
    for (uint32_t i = 0; i < count && i < render_context::max_portal_queries; ++i)
        entries[i] = view.portal_queries[i];
    const uint32_t n =
        count < render_context::max_portal_queries ? count : render_context::max_portal_queries;
    portal_fade_sort(entries, n);
    const uint32_t vertices = portal_fade_vertex_count(entries, n, portals.data(), portals.size());
    const shader_instance* fx = portal_fade_effect();
    if (!vertices || !fx || fx->techniques.empty()) return;
    render_cmd_list& list = render_commands();
    uint32_t first = 0;
    auto* out =
        static_cast<portal_fade_vertex*>(list.reserve_data(vertices, sizeof(portal_fade_vertex), &first));
    if (!out) return;
    const vec3f ambient = post_source_ ? post_source_->ambient_colour() : vec3f{0.0f, 0.0f, 0.0f};
    const lod_values& lod = lights_->lod();
    const uint32_t written = ::portal_fade_triangles(entries, n, portals.data(), portals.size(), ambient,
                                                     lod.pfade_start, lod.pfade_end, out, vertices);
    list.commit_data(vertices, sizeof(portal_fade_vertex));
    list.set_world(matrix::identity());
    list.set_effect(fx, fx->techniques[0].name.c_str());
    list.set_streams(9, list.dynamic_buffer_handle(), nullptr);
    list.draw(rcmd_triangle_list, first, written / 3);
    ++portal_fade_draws_;
    portal_fade_triangles_ += written / 3;
}

void crender::render_post_lighting() {
    render_cmd_list& list = render_commands();
    // The deferred passes drew depth alone or into the atlas: the stage's lists draw in colour.
    drawer_.render_mode = 0;
    player_light_written_ = false;
    if (lit_) set_player_light();
    list.set_view_matrix(scene_view_);
    list.set_projection_matrix(drawer_.normal_projection);
    record_texture_filtering(list, applied_.af_level ? 16u : 4u, r_texmipbias);
    record_lighting_passes();
    record_texture_filtering(list, 1u, r_texmipbias);
    if (!lit_) return;
    // The cloud layer over the sky, both behind what the scene drew.
    if (frame_.frame_type != 20) draw_clouds();
    if (lights_) draw_portal_fades();
    // The HUD's and the UI's 3D parts last, over everything the scene drew.
    if (hud_3d_items* h = render_get_hud_3d_items()) {
        list.set_view_matrix(scene_view_);
        list.set_projection_matrix(drawer_.normal_projection);
        h->draw_3d_items(list, scene_view_, drawer_.normal_projection);
    }
    if (ui_3d_parts* u = render_get_ui_3d_parts()) {
        list.set_view_matrix(scene_view_);
        list.set_projection_matrix(drawer_.normal_projection);
        // m_screen: pixels of the render size to clip space.
        const float w = float(frame_width_ ? frame_width_ : 1), h = float(frame_height_ ? frame_height_ : 1);
        matrix screen{};
        screen.m[0][0] = 2.0f / w;
        screen.m[1][1] = -2.0f / h;
        screen.m[2][2] = 1.0f;
        screen.m[3][0] = -1.0f, screen.m[3][1] = 1.0f, screen.m[3][3] = 1.0f;
        list.set_constant_matrix_at(13, screen);
        u->draw_3d_parts(list, scene_view_, drawer_.normal_projection);
    }
}

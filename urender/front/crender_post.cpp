// The front end's post-lighting stage: what the deferred passes do not light, drawn over the lit
// image in "$tmp0" once the merge has run.
#include "urender/front/crender.h"

#include <cstring>

#include "core/console/cmd_base.h"
#include "core/console/console.h"
#include "core/console/console_var.h"
#include "core/log/log.h"
#include "core/seams/seam.h"
#include "animation/skeleton/skeleton.h"
#include "urender/device/render_words.h"
#include "urender/lighting/light_server.h"
#include "urender/lighting/local_lights.h"
#include "urender/lighting/motion_blur.h"
#include "urender/models/skinned_model.h"
#include "urender/models/visual.h"
#include "urender/scene/frame_constants.h"
#include "urender/scene/lighting/ambient_constant.h"
#include "urender/scene/lighting/light_desc.h"
#include "urender/shaders/shader_instance.h"
#include "urender/textures/texture.h"
#include "urender/textures/textures.h"

extern console_var<float> r_ldesaturate, r_lshadowed, r_latt_factor;

namespace {

CONSOLE_VAR(int32_t, r_log_post_lighting, 0, 0, 1, cmd_var,
            "log the post-lighting stage's steps whenever what it draws changes");

ORVEL_SEAM(post_lighting_hooks, g_post_hooks, "render_post_lighting_hooks");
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

void render_set_post_lighting_hooks(post_lighting_hooks* h) {
    g_post_hooks.store(h);
}

post_lighting_hooks* render_get_post_lighting_hooks() {
    return g_post_hooks.load();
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
        first_person_lamp_.position = vec4f{in.position.x, in.position.y, in.position.z, v.position.w};
        first_person_lamp_.colour = v.colour;
        first_person_lamp_.cone = in.shadow;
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

matrix crender::base_fov_projection() const {
    cmd_float* fov = console::instance() ? console::instance()->find_float("r_base_fov") : nullptr;
    const float base_fov = fov && fov->value ? *fov->value : 50.625f;
    const float aspect = float(frame_width_) / float(frame_height_ ? frame_height_ : 1);
    return distortion_projection(base_fov, view_.near_plane, aspect);
}

void crender::set_render_mode(uint32_t mode) {
    drawer_.render_mode = mode;
    uint32_t* w = render_commands().reserve_words(2);
    w[0] = rcmd_word(rcmd_set_phase);
    w[1] = mode;
}

void crender::set_screen_matrix(const matrix* m) {
    matrix screen;
    if (!m) {
        render_cmd_list::screen_projection(screen, frame_width_, frame_height_);
        m = &screen;
    }
    render_commands().set_constant_matrix_at(13, *m);
}

void crender::set_base_fov_camera(saved_camera& out) {
    out.projection = drawer_.normal_projection;
    out.near_projection = drawer_.near_projection;
    out.view_projection = frame_.view_projection;
    const matrix p = base_fov_projection();
    drawer_.normal_projection = drawer_.near_projection = p;
    frame_.view_projection = matrix_mul(scene_view_, p);
    render_commands().set_projection_matrix(p);
}

void crender::restore_camera(const saved_camera& s) {
    drawer_.normal_projection = s.projection;
    drawer_.near_projection = s.near_projection;
    frame_.view_projection = s.view_projection;
    render_commands().set_projection_matrix(s.projection);
}

bool crender::draw_late_list() {
    if (late_list_.empty()) return false;
    render_cmd_list& list = render_commands();
    record_ambient_constant_mixed(list);
    late_draws_ += late_list_.size();
    drawer_.draw_list_grouped(late_list_);
    late_list_.clear();
    record_ambient_constant(list, -1.0f);
    return true;
}

void crender::take_first_person_items() {
    first_person_.clear();
    // What the picture shades (skinned, soft and surface-less parts): drawn over the merged image,
    // neither their depth nor their colour goes through the scene's passes. Parts with a surface
    // shader of their own stay with the grouped drawer's near state: the deferred models write
    // attributes alone and have no shading of their own to draw with.
    for (render_item& it : frame_.main_view.lists[0]) {
        if (it.removed || !it.v || it.draw_state != list_drawer::state_near) continue;
        const uint8_t type = it.v->type_code();
        if (type != visual_soft && type != visual_skinned_part && has_own_surface(it)) continue;
        if (!first_person_.push_back(it)) break;
        it.removed = 1;
    }
}

uint32_t crender::draw_first_person_items() {
    if (first_person_.empty()) return 0;
    render_cmd_list& list = render_commands();
    uint32_t draws = 0;
    if (level_picture_.record_forward(list, geometry_store_, view_, frame_width_, frame_height_,
                                      first_person_lamp_)) {
        for (render_item& it : first_person_) {
            const uint8_t type = it.v->type_code();
            if (type == visual_soft) {
                if (draw_soft(list, *static_cast<soft_model*>(it.v), it.transform)) ++draws, ++soft_draws_;
            } else if (type == visual_skinned_part) {
                const auto* p = static_cast<const skinned_part*>(it.v);
                const skeleton_instance* k = p->owner ? p->owner->get_skeleton() : nullptr;
                if (k && p->bones.size() == 1 &&
                    level_picture_.record_skinned(list, geometry_store_, it.v, it.transform,
                                                  k->bone_matrix(p->bones[0])))
                    ++draws;
            } else if (it.transform &&
                       level_picture_.record_object(list, geometry_store_, it.v, it.transform)) {
                ++draws;
            }
        }
        // The stage's later draws read the engine's camera constants, which the picture leaves alone.
        list.set_view_matrix(scene_view_);
        list.set_projection_matrix(drawer_.normal_projection);
    }
    first_person_.clear();
    first_person_draws_ += draws;
    object_draws_ += draws;
    if (draws) ++first_person_frames_;
    return draws;
}

void crender::render_post_lighting() {
    render_cmd_list& list = render_commands();
    // The deferred passes drew depth alone or into the atlas: the stage's lists draw in colour,
    // with every index range and the full shading.
    front_flags_ = (front_flags_ & ~front_flag_shadows) | front_flag_colour;
    set_render_mode(0);
    player_light_written_ = false;
    first_person_lamp_ = level_lamp{};
    if (lit_) set_player_light();
    list.set_view_matrix(scene_view_);
    list.set_projection_matrix(drawer_.normal_projection);
    record_texture_filtering(list, applied_.af_level ? 16u : 4u, r_texmipbias);
    record_lighting_passes();
    record_texture_filtering(list, 1u, r_texmipbias);
    post_lighting_hooks* hooks = render_get_post_lighting_hooks();
    post_lighting_frame f;
    f.list = &list;
    f.view = scene_view_;
    f.projection = drawer_.normal_projection;
    f.late = &late_list_;
    // The cloud layer over the sky, both behind what the scene drew, with the game's two drawing
    // objects on either side of it.
    if (hooks) hooks->before_clouds(f);
    if (lit_ && frame_.frame_type != 20) draw_clouds();
    if (hooks) hooks->after_clouds(f);
    if (lit_ && lights_) draw_portal_fades();
    if (hooks) hooks->draw_visuals(f);
    // The first-person items in front of everything: the near sliver of the depth range.
    const uint32_t w = frame_width_, h = frame_height_;
    list.set_viewport(0, 0, w, h, 0.0f, first_person_depth_max);
    const uint32_t first_person = draw_first_person_items();
    if (hooks) hooks->draw_first_person(f);
    list.set_viewport(0, 0, w, h, 0.0f, 1.0f);
    const uint32_t late_first = late_list_.size();
    draw_late_list();
    // The HUD's 3D items, then what they filed drawn at the base field of view, so that a zoomed
    // camera neither stretches nor shrinks them.
    hud_3d_items* hud = render_get_hud_3d_items();
    if (hud) {
        list.set_view_matrix(scene_view_);
        list.set_projection_matrix(drawer_.normal_projection);
        hud->draw_3d_items(list, scene_view_, drawer_.normal_projection);
    }
    saved_camera camera;
    set_base_fov_camera(camera);
    const uint32_t late_second = late_list_.size();
    if (draw_late_list()) ++base_fov_late_draws_;
    restore_camera(camera);
    // The UI's parts in the frame camera, m_screen back to the render size's pixels.
    set_screen_matrix(nullptr);
    ui_3d_parts* ui = render_get_ui_3d_parts();
    if (ui) ui->draw_3d_parts(list, scene_view_, drawer_.normal_projection);
    if (r_log_post_lighting.get()) {
        // Once for each change of what the stage drew and with which projection it ended.
        const bool put_back =
            std::memcmp(&list.projection(), &drawer_.normal_projection, sizeof(matrix)) == 0;
        const uint32_t key = (hooks ? 1u : 0u) | (hud ? 2u : 0u) | (ui ? 4u : 0u) | (late_first ? 8u : 0u) |
                             (late_second ? 16u : 0u) | (put_back ? 32u : 0u) | (drawer_.render_mode << 6) |
                             (front_flags_ << 10) | (first_person << 20);
        if (key != post_lighting_logged_) {
            post_lighting_logged_ = key;
            log_printf("* [render] post-lighting: mode %u, flags 0x%X; game hooks %s, "
                       "first-person items %u at depth 0 to %.2f, HUD items %s, UI parts %s; "
                       "late %u, at the base field of view %u; projection %s; m_screen %ux%u",
                       drawer_.render_mode, front_flags_, hooks ? "on" : "none", first_person,
                       double(first_person_depth_max), hud ? "on" : "none", ui ? "on" : "none", late_first,
                       late_second, put_back ? "put back" : "left changed", w, h);
        }
    }
}

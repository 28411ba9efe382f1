// The front end's local lights: caster traversals of the shadowed lights, their atlas pages and the
// light volumes drawn into the accumulation target.
#include "urender/front/crender.h"

#include "core/console/cmd_base.h"
#include "core/console/console_var.h"
#include "core/log/log.h"
#include "core/math/matrix_inverse.h"
#include "urender/device/render_cmd_list.h"
#include "urender/lighting/local_lights.h"
#include "urender/lighting/shadow_caster_cache.h"
#include "urender/models/visual.h"
#include "urender/scene/frame_constants.h"
#include "urender/scene/lighting/light_desc.h"
#include "urender/scene/lighting/shadow_atlas.h"
#include "urender/settings/render_options.h"
#include "urender/settings/render_services.h"
#include "urender/settings/render_size.h"
#include "urender/device/render_words.h"
#include "urender/shaders/shader_instance.h"

#include <cmath>

extern console_var<float> r_ldesaturate, r_latt_factor;

namespace {

CONSOLE_VAR(int32_t, r_log_lights, 0, 0, 1, cmd_var,
            "log what the local lights drew over a level's frames when the level goes");

// The engine's row-vector matrix of a light volume's transposed 3 x 4 transform.
matrix volume_world(const matrix_43T& v) {
    matrix w = matrix::identity();
    for (int c = 0; c < 3; ++c)
        for (int r = 0; r < 3; ++r)
            w.m[c][r] = v.m[r][c];
    for (int r = 0; r < 3; ++r)
        w.m[3][r] = v.m[r][3];
    return w;
}

// A light whose reach the attenuation factor takes to nothing lights nothing (its falloff
// constant would not be finite).
bool light_reaches(const light_instance& l) {
    const float reach = r_latt_factor.get() * l.params.range;
    return reach > 0.0f && std::isfinite(1.0f / (reach * reach));
}

// Constant numbers of the light block.
enum : uint32_t {
    lc_position = 33,
    lc_colour = 34,
    lc_params = 35,
    lc_tri_colours = 36,
    lc_shadow = 37,
    lc_xform = 39,
};

} // namespace

crender::light_shadow_view* crender::shadow_view_of(const light_instance* l) {
    for (uint32_t i = 0; i < light_shadow_count_; ++i)
        if (light_shadows_[i].light == l) return &light_shadows_[i];
    return nullptr;
}

void crender::shadow_pages_ran(uint64_t self) {
    reinterpret_cast<crender*>(uintptr_t(self))->shadow_pages_run_.fetch_add(1, std::memory_order_release);
}

void crender::read_caster_predicate(uint64_t cache) {
    auto* c = reinterpret_cast<shadow_caster_cache*>(uintptr_t(cache));
    uint32_t samples = 0;
    if (!c->answered() && render_device().poll_query(c->predicate(), samples)) c->record_answer(samples);
}

void crender::settle_caster_predicates(bool all) {
    const uint32_t ran = shadow_pages_run_.load(std::memory_order_acquire);
    query_object* pool = render_device().queries;
    uint32_t kept = 0;
    for (uint32_t i = 0; i < predicate_lights_.size(); ++i) {
        predicate_light p = predicate_lights_[i];
        // The device has not run the commands that read the answer yet, or had none to give: the
        // answer waits (and the light's casters are drawn as they are meanwhile), a second at most,
        // after which the candidate counts as seen.
        const bool ready = int32_t(ran - p.frame) >= 0;
        const bool late = render_now_ms() - p.taken_ms > 1000;
        if (!all && (!ready || (!p.light->casters->answered() && !late))) {
            predicate_lights_[kept++] = p;
            continue;
        }
        // An answer that never came counts as samples seen; asking the pool for it here would wait
        // on a context this thread does not hold.
        p.light->casters->settle(!all && p.light->casters->answered() ? pool : nullptr);
        release_light_later(p.light);
    }
    while (predicate_lights_.size() > kept)
        predicate_lights_.pop_back();
}

void crender::release_light_later(light_instance* l) {
    // This frame's visible lists may name a light that only this reference keeps: the server
    // drops it once it has emptied them.
    if (lights_)
        lights_->release_later(l);
    else
        l->release();
}

void crender::setup_light_shadows() {
    release_light_shadows();
    settle_caster_predicates(false);
    if (!lights_ || !screens_ || !level_.loaded() || !lights_->view_mode_has_lights()) return;
    const int32_t atlas = int32_t(sun_atlas_size(uint32_t(applied_.quality)));
    for (light_instance* l : lights_->lights_shadowed()) {
        if (light_shadow_count_ == max_light_shadows) break;
        const bool face = l->params.type() == light_omni_shadowed;
        matrix clip;
        if (!light_projection(l->params, face ? light_cube_face_margin : 0.0f, clip)) continue;
        if (!l->add_ref()) continue;
        light_shadow_view& s = light_shadows_[light_shadow_count_];
        if (!s.view) s.view = new (std::nothrow) render_context;
        if (!s.view) {
            l->release();
            break;
        }
        s.light = l;
        s.clip = clip;
        l->shadow_flags = l->params.flags & light_flag_sliced ? light_flag_atlas_deferred : 0u;
        ++light_shadow_count_;
        const vec3f to = l->params.position - view_.eye;
        l->shadow_size =
            light_shadow_map_size(uint32_t(applied_.quality), l->importance.load(std::memory_order_relaxed),
                                  l->params.range, length(to), atlas);
        l->shadow_frame = frame_.scene.frame;
        frustum f;
        frustum::from_matrix(f, clip, 0x1F);
        frustum::select_test(f);
        const vec3f p = l->params.position;
        if (!l->casters) l->casters = new (std::nothrow) shadow_caster_cache;
        if (l->casters) l->casters->set_frame(frame_.scene.frame);
        // Every sector's geometry and the props: a caster outside the camera's view still throws its
        // shadow into it. The light's cache leaves out what it learned is hidden as the list ends.
        s.view->init(&s.hint, view_shadow, nullptr, f, clip, {p.x, p.y, p.z, 0.0f},
                     rctx_static_geometry | rctx_objects | rctx_all_sectors, 0x9, l->casters, frame_.scene);
    }
}

void crender::release_light_shadows() {
    for (uint32_t i = 0; i < light_shadow_count_; ++i) {
        light_shadow_view& s = light_shadows_[i];
        if (s.view) s.view->reset();
        if (s.light) release_light_later(s.light);
        s.light = nullptr;
    }
    light_shadow_count_ = 0;
}

void crender::render_shadow_page(light_ptr_list& page) {
    render_cmd_list& list = render_commands();
    screens_->begin_shadow_page();
    const matrix normal = drawer_.normal_projection, near = drawer_.near_projection;
    const uint32_t mode = drawer_.render_mode;
    // Depth alone, as the sun's cascades draw.
    drawer_.render_mode = 2;
    front_flags_ = (front_flags_ & ~front_flag_colour) | front_flag_shadows;
    for (light_instance* l : page) {
        light_shadow_view* s = shadow_view_of(l);
        if (!s || l->shadow_size < 4) continue;
        // The square's rim stays at the cleared depth: the filter taps at its edge read no neighbour.
        list.set_viewport(l->atlas_x + 1u, l->atlas_y + 1u, l->shadow_size - 2u, l->shadow_size - 2u, 0.0f,
                          1.0f);
        list.set_world(matrix::identity());
        list.set_view_matrix(matrix::identity());
        list.set_projection_matrix(s->clip);
        drawer_.normal_projection = drawer_.near_projection = s->clip;
        u_vector<render_item>& items = s->view->lists[0];
        for (render_item& it : items) {
            if (it.removed || !it.v) continue;
            // The surface shaders' depth technique reads neither soft nor skinned vertices.
            const uint32_t type = it.v->type_code();
            if (type == visual_soft || type == visual_skinned_part) it.removed = 1;
        }
        drawer_.draw_list_grouped(items);
        query_light_candidate(*l);
    }
    drawer_.render_mode = mode;
    drawer_.normal_projection = normal;
    drawer_.near_projection = near;
    screens_->end_shadow_page();
    const screen_pass_inputs in = screen_host_.screen_inputs();
    screen_host_.screen_viewport(in.render_width, in.render_height);
    ++light_pages_;
}

void crender::query_light_candidate(light_instance& l) {
    // One caster a frame is drawn again over the finished map, inside a predicate: none of its
    // samples passing means the others hide it from the light.
    render_item entry;
    gpu_query* const* slot = nullptr;
    // The last answer is still out: no second question before it lands.
    if (!l.casters || l.casters->holds_predicate()) return;
    if (!l.casters->query_candidate(render_device().queries, entry, slot)) return;
    predicate_light p;
    p.light = l.add_ref() ? &l : nullptr;
    if (!p.light || !predicate_lights_.push_back(p)) {
        if (p.light) l.release();
        // Nobody would read its answer: give it back at once, as a candidate that was seen.
        l.casters->settle(nullptr);
        return;
    }
    predicate_lights_.back().frame = shadow_pages_recorded_ + 1;
    predicate_lights_.back().taken_ms = render_now_ms();
    render_cmd_list& list = render_commands();
    u_vector<render_item> one;
    if (one.push_back(entry)) {
        list.query_begin(slot);
        drawer_.draw_list_grouped(one);
        list.query_end(slot);
        // The answer is read where the commands run (the device's context is current there only).
        list.call(&crender::read_caster_predicate, uint64_t(uintptr_t(l.casters)));
    }
    ++caster_queries_;
}

void crender::record_light_constants(light_instance& l, const matrix& inverse_view, const matrix* clip,
                                     bool forward) {
    render_cmd_list& list = render_commands();
    matrix shape = matrix::identity();
    light_projection(l.params, 0.0f, shape);
    const vec3f p = transform_point(l.params.position, scene_view_);
    const vec3f d = transform_dir(l.params.direction, scene_view_);
    // The light fades out a little short of its range, by the attenuation factor.
    const float reach = r_latt_factor.get() * l.params.range;
    const vec4f c = adjust_light_color(l.color(*lights_), r_ldesaturate.get());
    const float specular = light_specular_intensity(c, (l.params.flags & light_flag_specular_alpha) != 0,
                                                    uint32_t(applied_.quality));
    record_shared_constant(list, lc_position, {p.x, p.y, p.z, 1.0f / (reach * reach)});
    record_shared_constant(list, lc_colour, {c.x, c.y, c.z, forward ? c.w * specular : specular});
    // w 1: no shadow map this frame (unshadowed, or no caster in its reach).
    record_shared_constant(list, lc_params, {d.x, d.y, d.z, clip ? 0.0f : 1.0f});
    if (l.params.flags & light_flag_tricolour) {
        const light_tri_colours tri = light_tri_colour_rows(l.params, l.color_scale(*lights_),
                                                            r_ldesaturate.get(), uint32_t(applied_.quality));
        record_shared_rows(list, lc_tri_colours, tri.rows, 3);
    }
    list.set_constant_matrix_at(lc_xform, matrix_mul(inverse_view, shape));
    if (clip)
        list.set_constant_matrix_at(
            lc_shadow, light_atlas_lookup(inverse_view, *clip, l.atlas_x, l.atlas_y, l.shadow_size,
                                          sun_atlas_size(uint32_t(applied_.quality))));
}

void crender::draw_light(light_instance& l, const matrix& inverse_view, bool shadowed) {
    // A light without its effect records nothing.
    const shader_instance* fx = l.shader;
    if (!fx || !light_reaches(l)) return;
    const uint32_t type = l.params.type();
    const light_volume_mesh& m = lights_->volume_mesh(light_volume_of_type(type));
    if (!m.vertex_object || !m.index_object) return;
    const float aspect = float(frame_width_) / float(frame_height_ ? frame_height_ : 1);
    const bool inside = light_volume_touches_near_plane(l.centre, l.radius, view_.eye, view_.near_plane,
                                                        view_.vertical_fov, aspect);
    // The lighting pass draws only what the masks marked: without any of them, nothing at all.
    const light_pass_list passes = light_draw_passes(inside, lights_->frame().view_mode == 8);
    for (uint32_t i = 0; i < passes.count; ++i)
        if (fx->technique_by_name(passes.names[i]) == shader_instance::no_technique) return;
    render_cmd_list& list = render_commands();
    light_shadow_view* s = shadowed ? shadow_view_of(&l) : nullptr;
    record_light_constants(l, inverse_view, s ? &s->clip : nullptr, false);
    matrix world = volume_world(l.volume);
    if (type == light_omni_shadowed) {
        // The six faces' pyramids meet along shared edges that round differently in each: a little
        // wider, they overlap there, and the shape test keeps each pixel to one face.
        for (int r = 0; r < 2; ++r)
            for (int c = 0; c < 3; ++c)
                world.m[r][c] *= 1.02f;
    }
    list.set_world(world);
    list.set_streams(8, &m.vertex_object, &m.index_object);
    for (uint32_t i = 0; i < passes.count; ++i) {
        list.set_effect(fx, passes.names[i]);
        list.draw_indexed(rcmd_triangle_list, 0, m.vertices.size(), 0, m.indices.size() / 3);
    }
    ++light_draws_;
    if (l.params.flags & light_flag_tricolour) ++light_tri_draws_;
    light_masks_ += passes.count - 1;
    if (inside) ++light_near_masks_;
}

void crender::accumulate_local_lights() {
    if (!lights_ || !lights_->view_mode_has_lights()) {
        release_light_shadows();
        return;
    }
    ++lit_light_frames_;
    render_cmd_list& list = render_commands();
    matrix inverse_view = matrix::identity();
    matrix_inverse(inverse_view, scene_view_);
    auto begin = [&] {
        ++light_stages_;
        screens_->begin_accumulation();
        list.set_view_matrix(scene_view_);
        list.set_projection_matrix(drawer_.normal_projection);
    };
    begin();
    for (light_instance* l : lights_->lights_unshadowed())
        draw_light(*l, inverse_view, false);
    // Shadowed lights whose reach holds no caster need no square.
    light_ptr_list wanting;
    for (uint32_t i = 0; i < light_shadow_count_; ++i) {
        light_shadow_view& s = light_shadows_[i];
        s.view->wait();
        if (s.light->casters) casters_hidden_ += s.light->casters->hidden_count();
        bool casters = false;
        for (const render_item& it : s.view->lists[0])
            casters |= !it.removed && it.v;
        if (casters)
            wanting.append_counted(s.light);
        else
            draw_light(*s.light, inverse_view, false);
    }
    sort_by_shadow_size(wanting.begin(), wanting.size());
    const int32_t atlas = int32_t(sun_atlas_size(uint32_t(applied_.quality)));
    resident_shadow_page_ = 0xFFFFFFFFu;
    for (uint32_t page = 0; !wanting.empty(); ++page) {
        light_ptr_list placed;
        // The lights that also glow in the air go on the last page: its maps stay for their slices.
        const uint32_t n = fill_shadow_page(atlas, page, wanting, placed);
        // A light that fits no empty page is left out of this frame.
        if (!n) break;
        render_shadow_page(placed);
        resident_shadow_page_ = page;
        begin();
        for (light_instance* l : placed)
            draw_light(*l, inverse_view, true);
    }
    list.set_world(matrix::identity());
    // The device counts the frames whose predicates it has run, so their answers are read only then.
    if (!predicate_lights_.empty()) {
        // Answers still out are asked for again where this frame's commands run.
        for (predicate_light& p : predicate_lights_)
            if (p.frame != shadow_pages_recorded_ + 1 && !p.light->casters->answered()) {
                list.call(&crender::read_caster_predicate, uint64_t(uintptr_t(p.light->casters)));
                p.frame = shadow_pages_recorded_ + 1;
            }
        ++shadow_pages_recorded_;
        list.call(&crender::shadow_pages_ran, uint64_t(uintptr_t(this)));
    }
    release_light_shadows();
}

void crender::draw_volume_slices() {
    if (!lights_) return;
    u_vector<light_instance*>& sliced = lights_->lights_sliced();
    if (sliced.empty()) return;
    render_cmd_list& list = render_commands();
    matrix inverse_view = matrix::identity();
    matrix_inverse(inverse_view, scene_view_);
    list.set_world(matrix::identity());
    list.set_view_matrix(scene_view_);
    list.set_projection_matrix(drawer_.normal_projection);
    list.set_streams(8, list.dynamic_buffer_handle(), list.quad_index_buffer());
    for (light_instance* l : sliced)
        if (l) draw_light_slices(*l, inverse_view);
    sliced.free();
}

void crender::draw_light_slices(light_instance& l, const matrix& inverse_view) {
    const shader_instance* fx = l.shader;
    if (!fx || !light_reaches(l) || fx->technique_by_name("forward") == shader_instance::no_technique) return;
    light_slice_shape shape;
    if (!light_slice_shape_of(l.params, shape)) return;
    const light_slice_span span = light_slices_of(shape, scene_view_, view_.near_plane);
    if (!span.count) return;
    render_cmd_list& list = render_commands();
    uint32_t first = 0;
    auto* v = static_cast<vec3f*>(list.reserve_data(4 * span.count, sizeof(vec3f), &first));
    if (!v) return;
    for (uint32_t i = 0; i < span.count; ++i) {
        const float z = span.z0 + light_slice_step * float(i);
        v[4 * i + 0] = {span.lo.x, span.lo.y, z};
        v[4 * i + 1] = {span.lo.x, span.hi.y, z};
        v[4 * i + 2] = {span.hi.x, span.lo.y, z};
        v[4 * i + 3] = {span.hi.x, span.hi.y, z};
    }
    list.commit_data(4 * span.count, sizeof(vec3f));
    // Every constant row is written: a plane no point lies beyond pads a shape of four.
    vec4f planes[rcmd_max_clip_planes];
    for (uint32_t i = 0; i < rcmd_max_clip_planes; ++i)
        planes[i] = i < shape.plane_count ? shape.planes[i] : vec4f{0.0f, 1.0f, 0.0f, -1e9f};
    record_clip_planes(list, rcmd_max_clip_planes, planes);
    list.set_effect(fx, "forward");
    // Its map is still in the atlas when the last page drawn holds it.
    matrix clip;
    const bool mapped = light_type_shadowed(l.params.type()) && l.shadow_frame == frame_.scene.frame &&
                        l.atlas_page == resident_shadow_page_ && l.shadow_size >= 4 &&
                        light_projection(l.params, 0.0f, clip);
    record_light_constants(l, inverse_view, mapped ? &clip : nullptr, true);
    list.draw_indexed(rcmd_triangle_list, first, 4 * span.count, 0, 2 * span.count);
    record_clip_planes(list, 0, nullptr);
    ++light_slice_draws_;
    light_slices_ += span.count;
}

void crender::log_light_totals() {
    light_totals now;
    now.frames = lit_light_frames_;
    now.draws = light_draws_;
    now.tri_draws = light_tri_draws_;
    now.masks = light_masks_;
    now.near_masks = light_near_masks_;
    now.pages = light_pages_;
    now.queries = caster_queries_;
    now.hidden_casters = casters_hidden_;
    now.slice_draws = light_slice_draws_;
    now.slices = light_slices_;
    now.depth_copies = small_depth_copies();
    const uint32_t hidden = lights_ ? lights_->stat_hidden.load(std::memory_order_relaxed) : lights_hidden_;
    const light_totals was = light_logged_;
    light_logged_ = now;
    const uint32_t hidden_since = hidden - lights_hidden_;
    lights_hidden_ = hidden;
    if (!r_log_lights.get() || now.frames == was.frames) return;
    log_printf(
        "* [render] local lights over %u frames: %u drawn (%u tri-colour) behind %u masks (%u by the back "
        "faces), "
        "%u shadow pages, %u caster queries (casters left out %u times), %u sliced draws of %u slices, "
        "%u depth copies, %u shadowed lights hidden",
        now.frames - was.frames, now.draws - was.draws, now.tri_draws - was.tri_draws, now.masks - was.masks,
        now.near_masks - was.near_masks, now.pages - was.pages, now.queries - was.queries,
        now.hidden_casters - was.hidden_casters, now.slice_draws - was.slice_draws, now.slices - was.slices,
        now.depth_copies - was.depth_copies, hidden_since);
}

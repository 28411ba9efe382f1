#include "game/level/entity_render_source.h"

#include <cmath>
#include <cstdio>
#include <new>

#include "core/console/cmd_base.h"
#include "core/log/log.h"
#include "engine/shell/cengine.h"
#include "engine/shell/visual_record.h"
#include "game/entity/uobject/uobject.h"
#include "game/level/igame_level.h"
#include "game/player/player_classes.h"
#include "game/session/cgame.h"
#include "game/session/ihud_manager.h"
#include "urender/front/crender.h"
#include "urender/models/render_model.h"
#include "urender/models/visual.h"
#include "urender/scene/sectors.h"

namespace {

const uobject* entity_of(spatial_proxy& entry) {
    // Only entities answer a ray target, and the target is the entity itself.
    ray_entity* target = entry.ray_target();
    return target ? static_cast<const uobject*>(target) : nullptr;
}

uint8_t g_hud_log_particles = 0;
// Frames of every source draw their numbers from one count, so a thread's run kept from a source
// that went never passes for one of another source made at the same address.
std::atomic<uint32_t> g_slot_frames{0};
cmd_on_off hud_log_particles_var("hud_log_particles", &g_hud_log_particles);

} // namespace

entity_render_source::~entity_render_source() {
    delete[] slots_;
    delete[] hud_slots_;
}

void entity_render_source::begin_views() {
    if (!slots_) slots_ = new (std::nothrow) slot[capacity];
    frame_.store(g_slot_frames.fetch_add(1, std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    used_.store(0, std::memory_order_relaxed);
    if (!hud_slots_) hud_slots_ = new (std::nothrow) hud_slot[hud_capacity];
    const uint32_t held = hud_used_.exchange(0, std::memory_order_relaxed);
    for (uint32_t i = 0; hud_slots_ && i < held && i < hud_capacity; ++i)
        hud_slots_[i].model.reset();
}

void entity_render_source::add_water_surfaces() {
    if (g_level && g_render) g_level->hand_water_surfaces(*g_render);
}

void entity_render_source::add_level_visuals(render_context& c, const vec4f& camera) {
    (void)camera;
    ihud_manager* hud = g_game ? g_game->hud : nullptr;
    if (!hud || !hud_slots_ || !g_render) return;
    // The first-person items draw lit with the scene (their models write the G-buffer), in the near
    // state and never culled.
    struct item_sink {
        entity_render_source* self;
        render_context* c;
    } items{this, &c};
    hud->submit_item_visuals(
        [](void* context, const matrix_43T& transform, render_model* model) {
            auto& k = *static_cast<item_sink*>(context);
            visual* v = model->as_visual();
            if (!v) return;
            if (hud_slot* s = k.self->take_slot(transform, model))
                g_render->collect_object(*k.c, v, s->transform, true, true);
        },
        &items);
    add_hud_particles(c, *hud);
    if (!g_level) return;
    // The tracers are kept under the bullet manager's lock and collected after it.
    const uint32_t first = hud_used_.load(std::memory_order_relaxed);
    bullet_frame view;
    view.view_position = xyz(camera);
    view.view_direction = g_engine.view.direction;
    g_level->bullets.draw_tracers(
        view,
        [](void* self, render_model* model, const matrix_43T& transform) {
            static_cast<entity_render_source*>(self)->take_slot(transform, model);
        },
        this);
    struct trail_sink final : timed_visuals::sink {
        entity_render_source* self;
        explicit trail_sink(entity_render_source* s) : self(s) {}
        void draw(const timed_visual& v) override { self->take_slot(v.transform, v.visual.get()); }
    } trails(this);
    g_level->visuals.frame_pass(&trails, g_engine.timer.game_ms);
    const uint32_t last = hud_used_.load(std::memory_order_relaxed);
    for (uint32_t i = first; i < last && i < hud_capacity; ++i) {
        visual* v = hud_slots_[i].model ? hud_slots_[i].model->as_visual() : nullptr;
        if (v) g_render->collect_object(c, v, hud_slots_[i].transform, false, false);
    }
}

void entity_render_source::draw_visuals(post_lighting_frame& f) {
    if (igame_level* level = g_level) level->draw_visuals(f);
}

void entity_render_source::draw_first_person(post_lighting_frame& f) {
    if (igame_level* level = g_level) level->draw_first_person(f);
}

void entity_render_source::add_hud_particles(render_context& c, ihud_manager& hud) {
    hud_particle_list::drawn drawn[hud_particle_list::capacity];
    const uint32_t n = hud.hud_particles_drawn.copy(drawn, hud_particle_list::capacity);
    uint32_t collected = 0;
    char names[256];
    size_t used = 0;
    names[0] = 0;
    for (uint32_t i = 0; i < n; ++i) {
        visual* v = drawn[i].model ? drawn[i].model->as_visual() : nullptr;
        if (!v) continue;
        hud_slot* s = take_slot(drawn[i].transform, drawn[i].model.get());
        if (!s) break;
        // On the view: with the first-person items, in front of the scene and never culled away.
        const bool on_view = drawn[i].layer != 0;
        g_render->collect_object(c, v, s->transform, on_view, on_view);
        ++collected;
        if (used < sizeof(names))
            used += size_t(std::snprintf(names + used, sizeof(names) - used, "%s%s %s", used ? ", " : "",
                                         drawn[i].name.c_str(), on_view ? "on the view" : "in the scene"));
    }
    // One line for each change of what the HUD's particles show.
    const uint32_t changes = hud.hud_particles_drawn.changes();
    if (g_hud_log_particles && logged_particle_changes_.exchange(changes) != changes)
        log_printf("* [hud] particles drawn: %u (%s)", collected, names);
}

entity_render_source::hud_slot* entity_render_source::take_slot(const matrix_43T& transform,
                                                                render_model* model) {
    if (!model || !hud_slots_) return nullptr;
    const uint32_t at = hud_used_.fetch_add(1, std::memory_order_relaxed);
    if (at >= hud_capacity) return nullptr;
    hud_slot& s = hud_slots_[at];
    s.transform = transform;
    s.model = ref_ptr<render_model>(model);
    return &s;
}

entity_render_source::slot* entity_render_source::next_slot() {
    struct run {
        const entity_render_source* source = nullptr;
        uint32_t frame = 0, next = 0, end = 0;
    };
    thread_local run r;
    const uint32_t frame = frame_.load(std::memory_order_relaxed);
    if (r.source != this || r.frame != frame || r.next == r.end) {
        const uint32_t at = used_.fetch_add(run_slots, std::memory_order_relaxed);
        if (at >= capacity) return nullptr;
        r = run{this, frame, at, at + run_slots < capacity ? at + run_slots : capacity};
    }
    return &slots_[r.next++];
}

renderable* entity_render_source::renderable_of(spatial_proxy& entry) {
    const uobject* o = entity_of(entry);
    const visual_transforms* t = o ? o->visual_state.transforms : nullptr;
    if (!t || !t->count || !slots_) return nullptr;
    if (o->model && o->model->hidden()) return nullptr;
    slot* taken = next_slot();
    if (!taken) return nullptr;
    slot& s = *taken;
    uint32_t n = 0;
    for (uint32_t i = 0; i < t->count && i < 3; ++i) {
        // Every model an entity holds was made by the render front end, but not every one is a
        // visual: a missing model file gets a named stand-in with nothing to draw. A dying one is
        // held as null.
        visual* v = t->visuals[i] ? static_cast<render_model*>(t->visuals[i])->as_visual() : nullptr;
        if (!v) continue;
        s.parts[n].transform = t->slots[i].current;
        s.parts[n].v = v;
        ++n;
    }
    if (!n) return nullptr;
    s.r.parts = s.parts;
    s.r.part_count = n;
    s.r.next = nullptr;
    // Nothing reads the slot before the traversal hands it on: no fence.
    s.r.flags.store(0, std::memory_order_relaxed);
    // The entity's ambient word lasts from frame to frame; this frame's renderable stands for it.
    s.r.lasting_flags = &const_cast<uobject*>(o)->render_flags;
    s.r.packed_position = pack_render_position(o->centre);
    s.owner = const_cast<uobject*>(o)->get_self_ref();
    return &s.r;
}

const entity_render_source::slot* entity_render_source::slot_of(const renderable& r) const {
    if (!slots_) return nullptr;
    const uintptr_t at = reinterpret_cast<uintptr_t>(&r), first = reinterpret_cast<uintptr_t>(slots_);
    if (at < first || at >= first + sizeof(slot) * capacity) return nullptr;
    const uintptr_t i = (at - first) / sizeof(slot);
    return &r == &slots_[i].r ? &slots_[i] : nullptr;
}

void entity_render_source::seen(spatial_proxy& entry, const renderable& r) {
    (void)entry;
    if (const slot* s = slot_of(r); s && s->owner.get<uobject>()) g_engine.world_lists.add_seen(s->owner);
}

weak_ref entity_render_source::owner_of(const renderable& r) {
    const slot* s = slot_of(r);
    return s ? s->owner : weak_ref();
}

bool entity_render_source::within_range(const renderable& r, const vec3f& camera) {
    const slot* s = slot_of(r);
    const uobject* o = s ? s->owner.get<uobject>() : nullptr;
    if (!o) return false;
    const float range = o->get_range();
    const vec3f d = o->centre - camera;
    return range > 0.0f && dot(d, d) <= range * range;
}

bool entity_render_source::with_owner(const weak_ref& owner, void (*fn)(void* context, renderable& r),
                                      void* context) {
    // Held for the call: the game may let the entity go meanwhile.
    ref_ptr<uobject> hold = owner.lock<uobject>();
    uobject* o = hold.get();
    if (!o) return false;
    renderable r;
    r.lasting_flags = &o->render_flags;
    r.packed_position = pack_render_position(o->centre);
    fn(context, r);
    return true;
}

bool entity_render_source::world_box(spatial_proxy& entry, vec3f& lo, vec3f& hi) {
    const uobject* o = entity_of(entry);
    const visual_transforms* t = o ? o->visual_state.transforms : nullptr;
    if (!t || !t->count) return false;
    vec3f centre, half;
    occlusion_box(xyz(o->visual_state.bounds_min), xyz(o->visual_state.bounds_max), &t->slots[0].current,
                  matrix::identity(), centre, half);
    lo = centre - half;
    hi = centre + half;
    return true;
}

bool level_occlusion::visible(const vec3f& centre, const vec3f& half) {
    occlusion_memory memory;
    return visible_after(centre, half, memory);
}

bool level_occlusion::visible_after(const vec3f& centre, const vec3f& half, occlusion_memory& memory) {
    if (!rays_) return true;
    const vec3f d = centre - eye_;
    if (std::fabs(d.x) <= half.x && std::fabs(d.y) <= half.y && std::fabs(d.z) <= half.z) return true;
    // Corners pulled in a little, so a box standing on the floor is not hidden by the floor itself.
    const vec3f h = half * 0.9f;
    // A box behind a wall has all nine of its rays stopped by it, mostly by one of its triangles:
    // each ray tries the last one first.
    sector_collision::blocker_triangle& blocker = memory.blocker;
    for (uint32_t i = 0; i < 9; ++i) {
        vec3f p = centre;
        if (i) {
            p.x += (i & 1) ? h.x : -h.x;
            p.y += (i & 2) ? h.y : -h.y;
            p.z += (i & 4) ? h.z : -h.z; // 8 is the corner 0 would be
        }
        const vec3f to = p - eye_;
        const float far = length(to);
        if (far < 1e-4f) return true;
        // A hit just short of the point is the surface the point lies on: the ray stops before it,
        // and any hit on the way hides the point.
        const float reach = far * 0.98f - 0.02f;
        if (!(reach > 0.0f) || !rays_->blocked(eye_, to * (1.0f / far), reach, 0, &blocker)) return true;
    }
    return false;
}

render_light* entity_render_source::viewer_light(ref_ptr<ref_counted>& hold) {
    uobject* e = g_level ? g_level->view_entity() : nullptr;
    cplayer* p = uobject_cast<cplayer>(e);
    render_light* l = p ? p->torch_light() : nullptr;
    hold.assign(l);
    return hold ? l : nullptr;
}

spatial_proxy* entity_render_source::camera_entity(ref_ptr<ref_counted>& hold) {
    uobject* e = g_level ? g_level->view_entity() : nullptr;
    hold.assign(e);
    return hold ? static_cast<spatial_proxy*>(e) : nullptr;
}

// The multi-particle effect: script particle systems in slots beside the effect's own.
#include <cmath>

#include "core/memory/global_heap.h"
#include "engine/shell/visual_record.h"
#include "game/world/world_classes.h"
#include "urender/front/crender.h"
#include "urender/particles/particle_effect.h"

namespace {

// A string counts as filled only when it has a pointer and at least one character, so null and ""
// are treated alike.
bool multi_filled(const str_shared& s) {
    return s.c_str() && *s.c_str();
}

const char* multi_text(const str_shared& s) {
    return s.c_str() ? s.c_str() : "";
}

// Where a slot's emitter sits: the entity's placement, unrotated for position-only systems.
matrix multi_emitter_at(const matrix& world, bool position_only) {
    // The translation in row 3 is kept in both cases; only the upper 3x3 part is replaced by the
    // identity.
    matrix m = world;
    if (position_only)
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c)
                m.m[r][c] = r == c ? 1.0f : 0.0f;
    return m;
}

void multi_merge_box(vec4f& min, vec4f& max, const vec4f& lo, const vec4f& hi) {
    // Grows the box so it holds both, one axis at a time, and sets w to 0 whatever it was before.
    min = {std::fmin(min.x, lo.x), std::fmin(min.y, lo.y), std::fmin(min.z, lo.z), 0.0f};
    max = {std::fmax(max.x, hi.x), std::fmax(max.y, hi.y), std::fmax(max.z, hi.z), 0.0f};
}

const particle_modifier* multi_modifier_named(const particles_modifier_request& r) {
    // Null covers an empty name, no renderer, no library and an unknown modifier alike, so callers
    // need only one test.
    if (!multi_filled(r.modifier) || !g_render) return nullptr;
    const particles_library* library = g_render->particle_library();
    return library ? library->find_modifier(r.modifier) : nullptr;
}

} // namespace

uobject_effect_multi::~uobject_effect_multi() {
    for (particle_slot& s : slots)
        s.particles.reset();
    count = 0;
}

// Closes the gap by moving the later slots down, which keeps them in order of age. Removing index
// 0 of three moves 1 to 0 and 2 to 1. Pointers and indices to later slots no longer name the same
// system afterwards.
void uobject_effect_multi::remove_slot(uint32_t index) {
    if (index >= count) return;
    for (uint32_t i = index; i + 1 < count; ++i)
        slots[i] = static_cast<particle_slot&&>(slots[i + 1]);
    --count;
    // The vacated slot is overwritten with an empty one, so nothing of the removed system lingers
    // past count.
    slots[count] = particle_slot();
}

// Finds a slot by the address of the request, not by the particle name: two requests for the same
// system have separate slots, and stopping needs the very request that started it.
uobject_effect_multi::particle_slot* uobject_effect_multi::slot_for(const void* key, bool create) {
    for (uint32_t i = 0; i < count; ++i)
        if (slots[i].key == key) return &slots[i];
    if (!create) return nullptr;
    // The room depends on what the effect already shows: one slot when it has both its own
    // particles and a model, two when one of them is missing, three when it has neither. The array
    // size caps this as well.
    const uint32_t capacity = 1 + (particles_visual ? 0 : 1) + (model ? 0 : 1);
    if (count < capacity && count < slot_capacity) {
        particle_slot& s = slots[count++];
        s = particle_slot();
        s.key = key;
        return &s;
    }
    // The oldest makes room: it moves to the end, its system stopped and let go.
    particle_slot oldest = static_cast<particle_slot&&>(slots[0]);
    for (uint32_t i = 0; i + 1 < count; ++i)
        slots[i] = static_cast<particle_slot&&>(slots[i + 1]);
    particle_slot& s = slots[count - 1];
    s = static_cast<particle_slot&&>(oldest);
    if (s.particles) {
        s.particles->stop(0);
        debug_msg("~G particles in multi-particles effect [%s] is overridden [%s]", multi_text(name),
                  multi_text(s.particles->name()));
        s.particles.reset();
    }
    s.key = key;
    return &s;
}

void uobject_effect_multi::vs_play_particles(const particles_request& r, const matrix* placement) {
    // Requests for the level, or without a name, are the base effect's business. vs_stop_particles
    // has to make the same split, or it would look for a slot that was never made.
    if ((r.flags & particles_request::in_level) || !multi_filled(r.name)) {
        uobject_effect::vs_play_particles(r, placement);
        return;
    }
    particle_slot* s = slot_for(&r, true);
    if (!s) return;
    s->local_space = (r.flags & particles_request::local_space) ? 1 : 0;
    s->position_only = (r.flags & particles_request::position_only) ? 1 : 0;
    ref_ptr<particle_effect> made =
        g_render ? g_render->create_particles(r.name) : ref_ptr<particle_effect>();
    if (made) {
        vec3f velocity{0, 0, 0};
        get_velocity(velocity);
        // A system in local space is started at the identity, because get_visuals supplies its
        // placement when it is drawn. One in world space gets the entity's placement, with
        // rotation removed if it follows position only.
        const matrix at =
            s->local_space ? matrix::identity() : multi_emitter_at(world, s->position_only != 0);
        s->transform = multi_emitter_at(world, s->position_only != 0);
        made->start(at, velocity, s->local_space != 0);
        s->particles = made;
    }
    // Without a system the slot is given back. A request that already had a running system keeps
    // it when a new one cannot be made, as s->particles is then still set.
    if (!s->particles) {
        remove_slot(uint32_t(s - slots));
        return;
    }
    state_flags |= uobject_active;
    // An effect with no living parent has to enter the world by itself before it can be updated
    // and drawn.
    if (!parent.is_alive()) insert();
    schedule_world_update();
}

void uobject_effect_multi::vs_stop_particles(const particles_request& r) {
    // Looked up without creating: a request that holds no slot here goes to the base effect
    // instead.
    particle_slot* s =
        (r.flags & particles_request::in_level) || !multi_filled(r.name) ? nullptr : slot_for(&r, false);
    if (!s) {
        uobject_effect::vs_stop_particles(r);
        return;
    }
    const bool soft = (r.flags & particles_request::stop_soft) != 0;
    if (s->particles) s->particles->stop(soft ? 1u : 0u);
    // A soft stop keeps the slot until its particles report that they ended.
    if (!soft) remove_slot(uint32_t(s - slots));
}

void uobject_effect_multi::vs_play_particles_modifier(const particles_modifier_request& r) {
    if (!multi_filled(r.modifier)) return;
    uobject_effect::vs_play_particles_modifier(r);
    const particle_modifier* m = multi_modifier_named(r);
    if (!m) return;
    // With no living target named, the modifier is aimed at the effect itself.
    // vs_stop_particles_modifier picks the target by the same rule, so that the removal names the
    // same pair.
    const weak_ref target = r.target.is_alive() ? r.target : get_self_ref();
    for (uint32_t i = 0; i < count; ++i)
        if (slots[i].particles) slots[i].particles->add_modifier(m, target, r.params);
}

void uobject_effect_multi::vs_stop_particles_modifier(const particles_modifier_request& r) {
    if (!multi_filled(r.modifier)) return;
    uobject_effect::vs_stop_particles_modifier(r);
    const particle_modifier* m = multi_modifier_named(r);
    if (!m) return;
    const weak_ref target = r.target.is_alive() ? r.target : get_self_ref();
    for (uint32_t i = 0; i < count; ++i)
        if (slots[i].particles) slots[i].particles->remove_modifier(m, target);
}

void uobject_effect_multi::vs_particles_color(const vec4f& color) {
    // The effect's own particles take the colour first, then each system in a slot; it is not
    // stored for systems started later.
    uobject_effect::vs_particles_color(color);
    for (uint32_t i = 0; i < count; ++i)
        if (slots[i].particles) slots[i].particles->set_color(color);
}

void uobject_effect_multi::set_transform(const matrix& m, uint32_t option) {
    uobject_effect::set_transform(m, option);
    vec3f velocity{0, 0, 0};
    get_velocity(velocity);
    for (uint32_t i = 0; i < count; ++i) {
        particle_slot& s = slots[i];
        // Local-space systems stay at the identity and move through the matrix they are drawn
        // with. Giving them the world placement here would apply it twice.
        if (s.local_space || !s.particles) continue;
        s.particles->set_emitter(multi_emitter_at(world, s.position_only != 0), vec3f{1, 1, 1}, velocity,
                                 true);
    }
}

void uobject_effect_multi::update(uint32_t time, matrix& m) {
    uobject_effect::update(time, m);
    vec3f velocity{0, 0, 0};
    get_velocity(velocity);
    const bool free_standing = sector_sync && !parent.is_alive();
    // The index moves on only for a slot that stays. remove_slot brings the next one down to the
    // same index, which a plain increment would skip.
    for (uint32_t i = 0; i < count;) {
        particle_slot& s = slots[i];
        if (s.particles) {
            s.transform = multi_emitter_at(world, s.position_only != 0);
            s.particles->set_emitter(s.local_space ? matrix::identity() : s.transform, vec3f{1, 1, 1},
                                     velocity, free_standing);
        }
        // This is where a softly stopped system finally gives up its slot, once it reports that it
        // is no longer alive.
        if (!s.particles || !s.particles->is_alive()) {
            remove_slot(i);
            continue;
        }
        ++i;
    }
}

void uobject_effect_multi::get_visuals(void* record) {
    uobject_effect::get_visuals(record);
    // The key must outlive the next frame's batches: a shared identity, or the entity's own
    // matrices.
    static const matrix identity = matrix::identity();
    auto* r = static_cast<visual_record*>(record);
    for (uint32_t i = 0; i < count; ++i) {
        particle_slot& s = slots[i];
        render_resource* drawn = s.particles ? s.particles->drawn() : nullptr;
        if (!drawn) continue;
        // Particles in world space already have final positions and are drawn with the identity.
        // Local ones take the unrotated slot transform if they follow position only, otherwise the
        // entity's full matrix.
        const matrix* place = !s.local_space ? &identity : s.position_only ? &s.transform : &world;
        r->push(place, drawn);
    }
}

uint32_t uobject_effect_multi::update_mask(uint32_t time) {
    // While a slot is in use its bit is added to the base mask, so update() keeps running to move
    // the systems and clear out ended ones.
    return uobject_effect::update_mask(time) | (count ? 0x2u : 0u);
}

float uobject_effect_multi::get_radius() const {
    // The result is the largest radius among model, own particles and slots, not their sum: 2 and
    // 5 give 5. Without a model it starts from a tiny value above zero.
    float r = model ? uobject::get_radius() : 0.00001f;
    if (particles_visual) r = std::fmax(r, particles_visual->radius());
    for (uint32_t i = 0; i < count; ++i)
        if (slots[i].particles) r = std::fmax(r, slots[i].particles->radius());
    return r;
}

bool uobject_effect_multi::get_world_box(vec4f& min, vec4f& max) const {
    bool any = uobject_effect::get_world_box(min, max);
    for (uint32_t i = 0; i < count; ++i) {
        const particle_effect* fx = slots[i].particles.get();
        vec4f lo, hi;
        // Only systems with a box of their own count here; the others are merged in
        // get_world_box_tree, whose test is the opposite, so no system lands in both.
        if (!fx || !fx->has_own_box() || !fx->get_box(lo, hi)) continue;
        if (any) {
            multi_merge_box(min, max, lo, hi);
        } else {
            // If the base found nothing, min and max hold no box to merge with, so the first
            // system's box replaces them.
            min = lo;
            max = hi;
            any = true;
        }
    }
    return any;
}

bool uobject_effect_multi::get_world_box_tree(vec4f (&tree)[2], vec4f (*own)[2], bool* own_found) const {
    bool any = uobject_effect::get_world_box_tree(tree, own, own_found);
    for (uint32_t i = 0; i < count; ++i) {
        const particle_effect* fx = slots[i].particles.get();
        vec4f lo, hi;
        if (!fx || fx->has_own_box() || !fx->get_box(lo, hi)) continue;
        multi_merge_box(tree[0], tree[1], lo, hi);
        any = true;
    }
    return any;
}

// The particle effect an effect entity owns.
#include <cmath>

#include "engine/shell/cengine.h"
#include "engine/shell/visual_record.h"
#include "game/entity/entity_classes.h"
#include "game/level/igame_level.h"
#include "game/session/cgame.h"
#include "urender/front/crender.h"

namespace {

// Runs the particle effect an entity owns and serves the script requests that play, stop, colour
// or modify it. play_particles is the common way in; a request flagged in_level instead spawns an
// effect that the entity does not keep. Effects in local space start from identity and are drawn
// with the entity's matrix, while the others start from its world matrix and have their emitter
// moved by set_transform. The held effect also widens the entity's boxes and radius.
matrix start_transform(const uobject& e, bool local_space, bool position_only) {
    if (local_space) return matrix::identity();
    matrix m = e.world;
    if (position_only)
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c)
                m.m[r][c] = r == c ? 1.0f : 0.0f;
    return m;
}

bool name_filled(const str_shared& s) {
    return s.c_str() && *s.c_str();
}

} // namespace

void uobject_effect::play_particles(const str_shared& name, const vec3f& velocity, bool local_space,
                                    bool position_only) {
    // An empty name falls back on the stored one, while a filled one replaces it even if the
    // effect cannot be created afterwards.
    if (name_filled(name)) particles_name = name;
    state_flags = (state_flags & ~(particles_local | particles_position_only)) |
                  (local_space ? particles_local : 0u) | (position_only ? particles_position_only : 0u);
    if (name_filled(particles_name)) {
        const matrix at = start_transform(*this, local_space, position_only);
        particle_effect* playing = particles_visual.get();
        // The same effect still running is restarted in place; a finished one, or one of another
        // name, is created anew.
        if (playing && playing->is_playing() && !playing->is_finished() &&
            playing->name() == particles_name) {
            playing->restart(at);
        } else if (g_render) {
            ref_ptr<particle_effect> made = g_render->create_particles(particles_name);
            // A failed creation leaves the earlier effect held, and the steps below then go on
            // with that one.
            if (made) {
                particles_visual = made;
                made->start(at, velocity, local_space);
            }
        }
    }
    if (!particles_visual) return;
    state_flags |= uobject_active;
    // An entity without a living parent is taken out and inserted again now that the effect counts
    // in its boxes and radius. An attached one skips this.
    if (!parent.is_alive()) {
        remove(false);
        insert();
    }
    schedule_world_update();
}

void uobject_effect::play_startup_particles() {
    play_particles(particles_name, {0, 0, 0}, (state_flags & particles_local) != 0,
                   (state_flags & particles_position_only) != 0);
}

void uobject_effect::play_startup_particles_editor() {
    // The world matrix is first worked out from the parent's, so that the effect starts at the
    // attachment point. Bone 0xFFFF means no bone, hence no skeleton, and a failed computation
    // leaves world as it was.
    if (uobject* p = parent.is_alive() ? parent.get<uobject>() : nullptr) {
        const skeleton_instance* skel = parent_bone != 0xFFFF ? p->get_kinematics() : nullptr;
        matrix m;
        if (compute_attached_xform(m, p->world, skel, parent_bone, attach_offset, scale)) world = m;
    }
    play_startup_particles();
}

void uobject_effect::request_update(uint32_t flag) {
    // With no effect yet, a start may still be waiting in the update list. It is removed, or the
    // effect would begin after it had been told to stop.
    if (!particles_visual) {
        if (g_game)
            g_game->update_callbacks().remove(
                make_member_delegate<&uobject_effect::play_startup_particles>(this));
        return;
    }
    particles_visual->stop(flag);
    // Only flag 0 lets the effect go; any other value stops it but keeps it held, so it is still
    // drawn and measured.
    if (flag == 0) particles_visual.reset();
}

namespace {

void merge_box(vec4f& min, vec4f& max, const vec4f& lo, const vec4f& hi) {
    // The union takes the lower minimum and the higher maximum on each axis: x from 0 to 2 joined
    // with x from -1 to 1 gives -1 to 2. The fourth component is set to 0.
    min = {std::fmin(min.x, lo.x), std::fmin(min.y, lo.y), std::fmin(min.z, lo.z), 0.0f};
    max = {std::fmax(max.x, hi.x), std::fmax(max.y, hi.y), std::fmax(max.z, hi.z), 0.0f};
}

} // namespace

bool uobject_effect::get_world_box(vec4f& min, vec4f& max) const {
    const bool base = uobject::get_world_box(min, max);
    vec4f lo, hi;
    // Only an effect with its own box is merged here; get_world_box_tree adds the other kind, so
    // neither is counted twice.
    if (!particles_visual || !particles_visual->has_own_box() || !particles_visual->get_box(lo, hi))
        return base;
    if (base) {
        // Without a box from the base class, min and max hold nothing to merge with, so the
        // effect's box is taken as it is.
        merge_box(min, max, lo, hi);
    } else {
        min = lo;
        max = hi;
    }
    return true;
}

bool uobject_effect::get_world_box_tree(vec4f (&tree)[2], vec4f (*own)[2], bool* own_found) const {
    bool any = uobject::get_world_box_tree(tree, own, own_found);
    vec4f lo, hi;
    // An effect whose box is its own is in the entity's box already.
    if (particles_visual && !particles_visual->has_own_box() && particles_visual->get_box(lo, hi)) {
        merge_box(tree[0], tree[1], lo, hi);
        any = true;
    }
    return any;
}

void uobject_effect::vs_play_particles(const particles_request& r, const matrix* placement) {
    const bool local_space = (r.flags & particles_request::local_space) != 0;
    const bool position_only = (r.flags & particles_request::position_only) != 0;
    if (!(r.flags & particles_request::in_level)) {
        // Zero is the value passed on if get_velocity supplies none.
        vec3f velocity{0, 0, 0};
        get_velocity(velocity);
        play_particles(r.name, velocity, local_space, position_only);
        return;
    }
    if (!name_filled(r.name)) return;
    if (!placement) {
        // With no placement given, the effect is spawned at the entity, with an empty locator and
        // an identity offset.
        spawn_particles_at(this, r.name, str_shared(), matrix_43T::identity(), false, position_only);
        return;
    }
    matrix at = *placement;
    // Clearing rotation and scale in the copy leaves the translation in row 3, and the caller's
    // matrix is not touched.
    if (position_only)
        for (int row = 0; row < 3; ++row)
            for (int c = 0; c < 3; ++c)
                at.m[row][c] = row == c ? 1.0f : 0.0f;
    vec3f velocity{0, 0, 0};
    get_velocity(velocity);
    if (g_level) g_level->spawn_particles(at, velocity, r.name);
}

void uobject_effect::vs_stop_particles(const particles_request& r) {
    // The soft flag becomes 1, which keeps the stopped effect held; without it 0 is passed and the
    // effect is released at once.
    request_update((r.flags & particles_request::stop_soft) ? 1u : 0u);
}

void uobject_effect::vs_play_particles_checked(const particles_request& r, const matrix* placement) {
    // Requests without the in_level flag are ignored here, whereas vs_play_particles plays those
    // on the entity itself.
    if (r.flags & particles_request::in_level) vs_play_particles(r, placement);
}

void uobject_effect::vs_stop_particles_checked(const particles_request& r) {
    if (r.flags & particles_request::in_level) vs_stop_particles(r);
}

bool uobject_effect::vs_play_particles_at(const particles_request& r, const str_shared& locator,
                                          const matrix_43T& offset) {
    // An empty name spawns nothing, yet the method still returns true. The fifth argument tells
    // whether a locator was named.
    if (name_filled(r.name))
        spawn_particles_at(this, r.name, locator, offset, name_filled(locator),
                           (r.flags & particles_request::position_only) != 0);
    return true;
}

bool uobject_effect::vs_stop_particles_at(const particles_request& r, const str_shared&) {
    // The locator plays no part in stopping: the request acts on the effect the entity holds.
    vs_stop_particles(r);
    return true;
}

void uobject_effect::vs_particles_color(const vec4f& color) {
    if (particles_visual) particles_visual->set_color(color);
}

namespace {

// The modifier the request names, for a playing effect; null otherwise.
const particle_modifier* requested_modifier(const particle_effect* fx, const particles_modifier_request& r) {
    // Each condition ends in null, and both callers then do nothing, so a modifier is neither
    // added to nor removed from an effect that is not playing.
    if (!name_filled(r.modifier) || !fx || !fx->is_playing() || !g_render) return nullptr;
    const particles_library* library = g_render->particle_library();
    return library ? library->find_modifier(r.modifier) : nullptr;
}

} // namespace

void uobject_effect::vs_play_particles_modifier(const particles_modifier_request& r) {
    const particle_modifier* m = requested_modifier(particles_visual.get(), r);
    // A target that is no longer alive is replaced by the entity itself; removal makes the same
    // choice.
    if (m) particles_visual->add_modifier(m, r.target.is_alive() ? r.target : get_self_ref(), r.params);
}

void uobject_effect::vs_stop_particles_modifier(const particles_modifier_request& r) {
    const particle_modifier* m = requested_modifier(particles_visual.get(), r);
    if (m) particles_visual->remove_modifier(m, r.target.is_alive() ? r.target : get_self_ref());
}

void uobject_effect::set_transform(const matrix& m, uint32_t option) {
    uobject::set_transform(m, option);
    // A local effect follows through the world matrix it is drawn with, so only the others need
    // their emitter moved. The base call comes first because start_transform reads world.
    if (!particles_visual || (state_flags & particles_local)) return;
    vec3f velocity{0, 0, 0};
    get_velocity(velocity);
    particles_visual->set_emitter(start_transform(*this, false, (state_flags & particles_position_only) != 0),
                                  vec3f{1, 1, 1}, velocity, true);
}

void uobject_effect::get_visuals(void* record) {
    uobject::get_visuals(record);
    render_resource* drawn = particles_visual ? particles_visual->drawn() : nullptr;
    if (!drawn) return;
    // The key must outlive the next frame's batches: a shared identity, or the entity's matrix.
    static const matrix identity = matrix::identity();
    // Local particles are drawn with the entity's matrix. The others are already in world space,
    // and applying it would move them twice.
    static_cast<visual_record*>(record)->push((state_flags & particles_local) ? &world : &identity, drawn);
}

float uobject_effect::get_radius() const {
    const float own = uobject::get_radius();
    if (!particles_visual) return own;
    const float r = particles_visual->radius();
    // The larger of the two radii is used, not their sum: 2 for the entity and 5 for the effect
    // give 5.
    return r > own ? r : own;
}

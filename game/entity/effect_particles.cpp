// The particle effect an effect entity owns.
#include "engine/shell/cengine.h"
#include "game/entity/entity_classes.h"
#include "urender/front/crender.h"

namespace {

// Starts, restarts and stops the one particle effect an entity owns. play_particles stores the
// name and the two placement bits, then builds the starting matrix here: identity for a local
// effect, otherwise the world matrix, with its rotation and scale replaced by identity when only
// the position counts. The startup call replays what was stored, and get_radius takes account of
// the effect while it is held.
matrix start_transform(const uobject& e, bool local_space, bool position_only) {
    if (local_space) return matrix::identity();
    matrix m = e.world;
    if (position_only)
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c)
                m.m[r][c] = r == c ? 1.0f : 0.0f;
    return m;
}

bool filled(const str_shared& s) {
    return s.c_str() && *s.c_str();
}

} // namespace

void uobject_effect::play_particles(const str_shared& name, const vec3f& velocity, bool local_space,
                                    bool position_only) {
    // An empty name keeps the stored one, so a caller can start the last effect again without
    // knowing it.
    if (filled(name)) particles_name = name;
    state_flags = (state_flags & ~(particles_local | particles_position_only)) |
                  (local_space ? particles_local : 0u) | (position_only ? particles_position_only : 0u);
    if (filled(particles_name)) {
        const matrix at = start_transform(*this, local_space, position_only);
        particle_effect* playing = particles_visual.get();
        if (playing && playing->is_playing() && !playing->is_finished() &&
            playing->name() == particles_name) {
            playing->restart(at);
        } else if (g_render) {
            ref_ptr<particle_effect> made = g_render->create_particles(particles_name);
            if (made) {
                // The held effect is replaced only once the new one exists; if creation fails, the
                // earlier one stays.
                particles_visual = made;
                made->start(at, velocity, local_space);
            }
        }
    }
    if (!particles_visual) return;
    state_flags |= uobject_active;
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

void uobject_effect::request_update(uint32_t flag) {
    if (!particles_visual) return;
    particles_visual->stop(flag);
    // Flag 0 also gives up the reference; with another value the effect is stopped but still held
    // and counted in get_radius.
    if (flag == 0) particles_visual.reset();
}

float uobject_effect::get_radius() const {
    const float own = uobject::get_radius();
    if (!particles_visual) return own;
    const float r = particles_visual->radius();
    return r > own ? r : own;
}
